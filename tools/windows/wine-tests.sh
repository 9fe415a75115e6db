#!/usr/bin/env bash
# Runs the Windows build's tests under Wine on the offscreen platform:
#   bash tools/windows/wine-tests.sh [WINDOWS_BUILD] [ctest options...]
# In the build tree's own Wine prefix (tools/windows/wine-prefix.sh), with
# no display: nothing of it shows on the screen of whoever runs it.
set -euo pipefail
cd "$(dirname "$0")/../.."
winbuild=${1:-build-windows}
shift || true
unset DISPLAY WAYLAND_DISPLAY
source tools/windows/wine-prefix.sh
wine_prefix "$winbuild"
wine_start
status=0
ctest --test-dir "$winbuild" --output-on-failure -j "${ZEB_JOBS:-4}" "$@" || status=$?
wineserver -k || true
exit "$status"
