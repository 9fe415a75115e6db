#!/usr/bin/env bash
# The Windows build's screen under Wine, on a throwaway X server with Wine's
# own window system (the windows platform) in a Wine desktop, driven as
# display-tests.sh drives the Linux hosts (tools/ci/screen-scenario.sh):
# zebhost.exe and the C and Free Pascal example hosts built for Windows, each
# once to a confirmed address and once with Escape, and zebhost.exe and the
# C host once more with every closing or opening tap doubled, run from a copy of
# dist/windows as on a counter. The printed result and address are checked.
# The run also takes the screen as it opens, into WINDOWS_BUILD/screen-windows.png;
# ZEB_REFRESH_SCREENSHOT=1 copies it over docs/screen-windows.png.
#   bash tools/ci/windows-display-tests.sh [WINDOWS_BUILD]
# Needs tools/windows/build.sh to have built WINDOWS_BUILD and dist/windows.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
WINBUILD=$(cd "${1:-build-windows}" && pwd)
DIST=$ROOT/dist/windows

for tool in Xvfb xdotool xwininfo wine python3; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (bash tools/setup.sh --test)"; exit 1; }
done
for f in "$DIST/zebhost.exe" "$WINBUILD/bin/c-host.exe" "$WINBUILD/bin/pascal-host.exe"; do
  [ -e "$f" ] || { echo "FAIL: $f is missing (bash tools/windows/build.sh)"; exit 1; }
done

# The rest runs on a throwaway X server of its own, which keeps its screen
# in a file for the screenshot.
if [ -z "${ZEB_ON_XVFB:-}" ]; then
  fbdir=$(mktemp -d)
  ZEB_ON_XVFB=1 ZEB_XVFB_FBDIR=$fbdir bash "$ROOT/tests/support/on-display.sh" \
    bash "$ROOT/tools/ci/windows-display-tests.sh" "$WINBUILD"
  status=$?
  rm -rf "$fbdir"
  exit "$status"
fi

TMP=$(mktemp -d)
HOST_PID=
cleanup() {
  [ -n "$HOST_PID" ] && kill "$HOST_PID" 2>/dev/null
  wineserver -k 2>/dev/null
  wait 2>/dev/null
  rm -rf "$TMP"
}
trap cleanup EXIT

source "$ROOT/tools/windows/wine-prefix.sh"
wine_prefix "$WINBUILD"
wine_start

# The counter: the folder a user copies, with the example hosts a host's
# developer puts beside the DLLs (the Pascal one loads zeb00400.dll by its
# default name).
COUNTER=$TMP/counter
cp -a "$DIST" "$COUNTER"
cp "$WINBUILD/bin/c-host.exe" "$COUNTER/"
cp "$WINBUILD/bin/pascal-host.exe" "$COUNTER/host.exe"

source "$ROOT/tools/ci/screen-scenario.sh"
DESKTOP=$(timeout 60 xdotool search --sync --onlyvisible --name ' - Wine desktop$' 2>/dev/null | head -1)
if [ -z "$DESKTOP" ]; then
  echo "FAIL: the Wine desktop did not open"
  exit 1
fi
# The desktop has the keyboard, as a user's session gives it to the
# Windows desktop; Wine hands keys on to its active window.
xdotool windowfocus --sync "$DESKTOP"
host_windows() { xdotool search --onlyvisible --class '\.exe$' 2>/dev/null | grep -vx "$DESKTOP"; }
# Wine hands the keys on to its active window out of X's sight: a short
# pause stands for the wait.
has_keys() { sleep 0.3; }

# The form as it opened, cropped from the server's screen file, with the
# pointer out of the way.
screenshot() {
  local form=$1 x y
  xdotool mousemove 0 0
  sleep 0.5
  x=$(xwininfo -id "$form" | sed -n 's/.*Absolute upper-left X: *//p')
  y=$(xwininfo -id "$form" | sed -n 's/.*Absolute upper-left Y: *//p')
  check "the screenshot is taken" python3 "$ROOT/tools/ci/xwd-to-png.py" "$ZEB_XVFB_FBDIR/Xvfb_screen0" \
    "$WINBUILD/screen-windows.png" "$x" "$y" 800 600
  # The tree's picture changes only when asked: a test run leaves the clone as it was.
  if ! cmp -s "$WINBUILD/screen-windows.png" "$ROOT/docs/screen-windows.png"; then
    if [ "${ZEB_REFRESH_SCREENSHOT:-}" = 1 ]; then
      cp "$WINBUILD/screen-windows.png" "$ROOT/docs/screen-windows.png"
      echo "note: docs/screen-windows.png refreshed"
    else
      echo "note: the screen differs from docs/screen-windows.png; ZEB_REFRESH_SCREENSHOT=1 refreshes it"
    fi
  fi
}

# drive NAME confirm|escape|ghosts PROGRAM ARG...: PROGRAM runs under Wine from the
# counter folder with a host folder of its own.
drive() {
  local name=$1 scenario=$2 program=$3
  shift 3
  local out=$TMP/$name-$scenario.out
  local hostdir=$TMP/$name-$scenario.host
  mkdir -p "$hostdir/Dados/Cadastros"
  ZEB_HOST_DIR="Z:${hostdir//\//\\}" wine "$COUNTER/$program" "$@" >"$out.crlf" 2>"$out.err" </dev/null &
  HOST_PID=$!

  local form
  form=$(timeout 30 xdotool search --sync --onlyvisible --name 'de Entrega' 2>/dev/null | head -1)
  if [ -z "$form" ]; then
    fail "$name $scenario: the screen did not open ($(cat "$out.err"))"
    wait_host 1
    return
  fi
  [ "$name$scenario" = zebhostconfirm ] && screenshot "$form"
  if ! "scenario_$scenario" "$form"; then
    fail "$name $scenario: $SCENARIO_FAILURE"
  fi
  wait_host 30
  local rc=$?
  tr -d '\r' <"$out.crlf" >"$out"
  check "$name $scenario: exits 0 (rc $rc: $(cat "$out.err"))" test $rc -eq 0
  if [ "$name" = zebhost ]; then
    check "$name $scenario: prints the result" grep -q "\"result\":\"$([ "$scenario" = escape ] && echo SAIR || echo 1234)\"" "$out"
  elif [ "$scenario" = escape ]; then
    check "$name $scenario: prints SAIR" grep -qx 'result: SAIR' "$out"
  else
    check "$name $scenario: prints the order number" grep -qx 'result: 1234' "$out"
  fi
  if [ "$scenario" = escape ]; then
    check "$name $scenario: prints no address" grep -Eq '^(address: null|"record":null\})$' "$out"
  else
    check "$name $scenario: the address has the typed street" grep -q '"Rua das Flores 12"' "$out"
    check "$name $scenario: the address has the picked neighbourhood" grep -q '"Bela Vista"' "$out"
  fi
  [ "$failures" -eq 0 ] || { echo "--- $name $scenario output:"; cat "$out" "$out.err"; }
}

start=$SECONDS
for scenario in confirm escape; do
  drive zebhost "$scenario" zebhost.exe --customer 1 --consumer 1 --order 1234
  drive c "$scenario" c-host.exe screen 1 1 1234 "Maria da Silva"
  drive pascal "$scenario" host.exe screen 1 1 1234 "Maria da Silva"
done
# The guard against a quick second tap lives in the libraries: under Wine
# the input's clock and the double-click interval are Windows' own.
drive zebhost ghosts zebhost.exe --customer 1 --consumer 1 --order 1234
drive c ghosts c-host.exe screen 1 1 1234 "Maria da Silva"

echo "$passed passed, $failures failed ($((SECONDS - start)) s on the screen)"
[ "$failures" -eq 0 ]
