#!/usr/bin/env bash
# Retakes the main window, About and preview panel pictures of the README
# under a virtual X screen with a window manager (openbox), using the
# harness tests/gui/shell/screens.cpp. Needs xvfb and imagemagick; openbox
# (apt-get install openbox) draws the title bars, and xdotool drives the
# check that a minimised wizard comes back on "Add Files".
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
# A wizard opened through a picture is a window of its own beside the main
# window: not transient for it (openbox would keep it above the main window
# and minimise the two together), and minimising it leaves the main window
# shown. Checked with xprop and xdotool, then photographed.
beside() {  # on a laptop-sized screen, where the two fit side by side
  xvfb-run -a -s "-screen 0 1366x768x24 -dpi 96" bash -c '
    openbox >/dev/null 2>&1 & wm=$!
    sleep 1
    "$0" beside >/dev/null 2>&1 & pid=$!
    sleep 3
    main=$(xdotool search --name "^Tovi Steganography" | head -1)
    wizard=$(xdotool search --name "^Add file to image\$" | head -1)
    import -window root "$1"
    fail=0
    if [ -z "$main" ] || [ -z "$wizard" ]; then echo "windows not found" >&2; fail=1; fi
    if [ $fail = 0 ]; then
      xprop -id "$wizard" WM_TRANSIENT_FOR _NET_WM_WINDOW_TYPE _MOTIF_WM_HINTS _NET_WM_ALLOWED_ACTIONS >&2
      if xprop -id "$wizard" WM_TRANSIENT_FOR | grep -q "window id"; then
        echo "the wizard is transient for another window" >&2; fail=1
      fi
      xdotool windowminimize "$wizard"; sleep 1
      if ! xwininfo -id "$main" | grep -q IsViewable; then
        echo "minimising the wizard hid the main window" >&2; fail=1
      fi
      # "Add Files" brings the minimised wizard back, raised and focused,
      # and leaves the main window as it was.
      xdotool mousemove --window "$main" 245 42 click 1; sleep 1
      if ! xwininfo -id "$wizard" | grep -q IsViewable; then
        echo "Add Files did not bring the minimised wizard back" >&2; fail=1
      fi
      if [ "$(xdotool getactivewindow)" != "$wizard" ]; then
        echo "the wizard brought back has no focus" >&2; fail=1
      fi
      import -window root /tmp/tovi-shot-shell-raised.png
    fi
    kill $pid $wm
    exit $fail' "$build/bin/tovi_screens" "/tmp/tovi-shot-shell-beside.png"
  convert /tmp/tovi-shot-shell-beside.png -bordercolor black -border 1 -fuzz 2% -trim +repage "$here/shell-beside.png"
}
beside
shot shell-main main
shot shell-focus focus
shot shell-about about
shot panel-picture picture
shot panel-sound sound
