#!/usr/bin/env bash
# Retakes the wizard pictures shown in the README on a virtual X screen with
# a window manager (openbox), using the harness tests/gui/hide/wizard_screens.cpp.
# Needs xvfb, openbox and imagemagick.
# Usage: docs/screenshots/take.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
cmake --build "$build" --target wizard_screens >/dev/null
xvfb-run -a -s "-screen 0 900x640x24 -dpi 96" bash -c '
  openbox >/dev/null 2>&1 & wm=$!
  sleep 1
  "$0" "$1"; rc=$?
  kill $wm
  exit $rc' "$build/bin/wizard_screens" "$root/docs/screenshots"
