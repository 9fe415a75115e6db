#!/usr/bin/env bash
# Runs a test program on a throwaway X server (real window-system events for
# xdotool). Without Xvfb or xdotool the test is skipped (exit 77).
#   bash on-display.sh PROGRAM [ARGS...]
# ZEB_XVFB_FBDIR: a folder where the server keeps its screen as an XWD file
# (Xvfb_screen0), for screenshots.
set -uo pipefail
for tool in Xvfb xdotool; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing (bash tools/setup.sh --test)"; exit 77; }
done
TMP=$(mktemp -d)
XVFB_PID=
cleanup() {
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT
# Xvfb picks a free display number itself and writes it to descriptor 3.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp ${ZEB_XVFB_FBDIR:+-fbdir "$ZEB_XVFB_FBDIR"} 3>"$TMP/display" 2>"$TMP/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 300); do
  [ -s "$TMP/display" ] && break
  sleep 0.1
done
if [ ! -s "$TMP/display" ]; then
  echo "FAIL: Xvfb did not start"
  cat "$TMP/xvfb.log"
  exit 1
fi
export DISPLAY=":$(tr -d '[:space:]' <"$TMP/display")"
export QT_QPA_PLATFORM=xcb
unset WAYLAND_DISPLAY
"$@"
