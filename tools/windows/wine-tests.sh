#!/usr/bin/env bash
# Runs the Windows build's tests under Wine on the offscreen platform:
#   bash tools/windows/wine-tests.sh [WINDOWS_BUILD] [ctest options...]
# The Wine prefix lives in the Qt cache's folder, made once and reused; runs
# that share it take turns.
set -euo pipefail
cd "$(dirname "$0")/../.."
winbuild=${1:-build-windows}
shift || true
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
root=${ZEB_WINQT_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/zeb00400/winqt}
export WINEPREFIX=${ZEB_WINEPREFIX:-$root/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko installers: nothing here needs them.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
mkdir -p "$root"
exec 8>"$root/.wine-lock"
flock 8

if [ ! -e "$WINEPREFIX/.zeb-ready" ]; then
  echo "wine: making the prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  wine wineboot -i </dev/null >/dev/null 2>&1
  # Wine reports Windows 7 by default; Qt 6 wants 10.
  wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f </dev/null >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.zeb-ready"
fi

# Wine's background processes inherit the output of whoever starts them
# first; started here with theirs sent away, CTest's pipes close on time.
wineserver -p
wine wineboot </dev/null >/dev/null 2>&1
status=0
ctest --test-dir "$winbuild" --output-on-failure -j "${ZEB_JOBS:-4}" "$@" || status=$?
wineserver -k || true
exit "$status"
