#!/usr/bin/env bash
# Runs the screen mode of each example host (C, Python, Free Pascal) on a
# throwaway X server and drives it with real key and pointer events from
# xdotool (tools/ci/screen-scenario.sh): once a street is typed, a
# neighbourhood picked in its lookup list, F2 pressed and the success message
# answered; once Escape; and on the C host once more with every tap that
# opens or closes a window doubled. The printed result and address packet
# are checked.
# The Windows build gets the same under Wine: tools/ci/windows-display-tests.sh.
#   bash tools/ci/display-tests.sh [build dir]
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=$(cd "${1:-build}" && pwd)

for tool in Xvfb xdotool fpc python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash tools/setup.sh --test)"; exit 1; }
done

# The rest runs on a throwaway X server of its own.
if [ -z "${ZEB_ON_XVFB:-}" ]; then
  ZEB_ON_XVFB=1 exec bash "$ROOT/tests/support/on-display.sh" bash "$ROOT/tools/ci/display-tests.sh" "$BUILD"
fi

TMP=$(mktemp -d)
HOST_PID=
cleanup() {
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export ZEB_SAMPLE_DB=$BUILD/share/zeb00400/zebsample.db
export ZEB_MODULE=$BUILD/lib/libzeb00400.so

source "$ROOT/tools/ci/screen-scenario.sh"
host_windows() { xdotool search --onlyvisible --pid "$HOST_PID" 2>/dev/null; }
# Without a window manager a Qt window that becomes active takes the X focus.
has_keys() { [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ]; }

mkdir -p "$TMP/pascal"
if fpc -O2 -FE"$TMP/pascal" -FU"$TMP/pascal" "$ROOT/examples/pascal-host/host.pas" >"$TMP/fpc.log" 2>&1; then
  pass
else
  fail "the Pascal host builds: $(tail -5 "$TMP/fpc.log")"
fi

# open_screen WHAT OUT COMMAND...: the host's screen mode for the sample
# consumer, on a host folder of its own (OUT.host), its output in OUT and
# OUT.err. FORM: the form's window; empty, and counted as a failure, when
# the screen did not open.
open_screen() {
  local what=$1 out=$2
  shift 2
  mkdir -p "$out.host/Dados/Cadastros"
  ZEB_HOST_DIR=$out.host "$@" screen 1 1 1234 "Maria da Silva" >"$out" 2>"$out.err" &
  HOST_PID=$!
  FORM=$(timeout 30 xdotool search --sync --onlyvisible --pid "$HOST_PID" --name 'de Entrega' 2>/dev/null | head -1)
  if [ -z "$FORM" ]; then
    fail "$what: the screen did not open ($(cat "$out.err"))"
    wait_host 1
  fi
}

# drive NAME confirm|escape COMMAND...
drive() {
  local name=$1 scenario=$2
  shift 2
  local out=$TMP/$name-$scenario.out
  open_screen "$name $scenario" "$out" "$@"
  local form=$FORM
  [ -n "$form" ] || return
  if ! "scenario_$scenario" "$form"; then
    fail "$name $scenario: $SCENARIO_FAILURE"
  fi
  wait_host 30
  local rc=$?
  check "$name $scenario: exits 0 (rc $rc: $(cat "$out.err"))" test $rc -eq 0
  if [ "$scenario" = escape ]; then
    check "$name $scenario: prints SAIR" grep -qx 'result: SAIR' "$out"
    check "$name $scenario: prints no address" grep -qx 'address: null' "$out"
  else
    check "$name $scenario: prints the order number" grep -qx 'result: 1234' "$out"
    check "$name $scenario: the address has the typed street" grep -q '"Rua das Flores 12"' "$out"
    check "$name $scenario: the address has the neighbourhood of code 2" grep -q '"Bela Vista"' "$out"
  fi
  [ "$failures" -eq 0 ] || { echo "--- $name $scenario output:"; cat "$out" "$out.err"; }
}

for scenario in confirm escape; do
  drive c "$scenario" "$BUILD/bin/c-host"
  drive python "$scenario" python3 "$ROOT/examples/python-host/host.py"
  [ -x "$TMP/pascal/host" ] && drive pascal "$scenario" "$TMP/pascal/host"
done
# The guard against a quick second tap lives in the libraries: one host.
drive c ghosts "$BUILD/bin/c-host"

# ---------------------------------------------------------------- special keys
# The on-screen keyboard alone, by real clicks on the C host: Shift, S, the
# special-keys toggle, ã, o and º make the street "Sãoº"; the toggle again
# shows the digits, and 3 follows. Form coordinates: the keyboard panel lies at 20,345; its
# keys on a 54 x 45 grid; the special keys spread 17 over the digit row.
special_keys() {
  local out=$TMP/special-keys.out
  open_screen "special keys" "$out" "$BUILD/bin/c-host"
  local form=$FORM
  [ -n "$form" ] || return
  touch_at() { xdotool mousemove --window "$form" "$1" "$2" click 1; sleep 0.15; }
  touch_at 575 140 # the street field (empty when the screen opens)
  touch_at 72 547  # Shift
  touch_at 99 457  # s
  touch_at 615 371 # Teclas Especiais
  touch_at 161 367 # ã (fifth special key)
  touch_at 477 412 # o
  touch_at 447 367 # º (fourteenth special key)
  touch_at 615 371 # the digits again
  touch_at 153 367 # 3, on the digit row once more
  xdotool mousemove --window "$form" 191 266 click 1
  sleep 0.2
  xdotool type --delay 40 2
  xdotool key Return F2
  local box=
  for _ in $(seq 200); do
    box=$(xdotool search --onlyvisible --pid "$HOST_PID" 2>/dev/null | grep -vx "$form" | head -1)
    [ -n "$box" ] && break
    sleep 0.1
  done
  if [ -z "$box" ]; then
    fail "special keys: no success message"
  elif keys_to "$box" 10; then
    xdotool key Return
  else
    fail "special keys: the success message did not take the keys"
  fi
  wait_host 30
  local rc=$?
  check "special keys: exits 0 (rc $rc: $(cat "$out.err"))" test $rc -eq 0
  check "special keys: the street typed on the screen's keys" grep -q '"Sãoº3"' "$out"
  [ "$failures" -eq 0 ] || { echo "--- special keys output:"; cat "$out" "$out.err"; }
}
special_keys

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
