#!/usr/bin/env bash
# Retakes the main window, About and preview panel pictures of the README
# under a virtual X screen with a window manager (openbox), using the
# harness tests/gui/shell/screens.cpp. Needs xvfb and imagemagick; openbox
# (apt-get install openbox) draws the title bars.
# Usage: docs/screenshots/take-shell.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../../build}
cmake --build "$build" --target tovi_screens >/dev/null
shot() {  # output-name harness-argument
  xvfb-run -a -s "-screen 0 900x640x24 -dpi 96" bash -c '
    # Without openbox the windows show no title bars.
    if command -v openbox >/dev/null; then openbox >/dev/null 2>&1 & sleep 1; fi
    "$0" "$1" >/dev/null 2>&1 & pid=$!
    sleep 3
    import -window root "$2"
    kill $pid' "$build/bin/tovi_screens" "$2" "/tmp/tovi-shot-$1.png"
  convert "/tmp/tovi-shot-$1.png" -bordercolor black -border 1 -fuzz 2% -trim +repage "$here/$1.png"
}
shot shell-main main
shot shell-focus focus
shot shell-about about
shot panel-picture picture
shot panel-sound sound
