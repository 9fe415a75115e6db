#!/usr/bin/env bash
# Cross-builds the module, its libraries, the demo host, the tools and the
# tests for Windows x86-64, lays out dist/windows/ and makes the setup
# program dist/zeb00400-VERSION-win64-setup.exe from it:
#   bash tools/windows/build.sh NATIVE_BUILD [WINDOWS_BUILD]
# NATIVE_BUILD is a Linux build tree of the same sources with the zebglyphs,
# zebsample and zebhost-ini targets built (the glyph PNGs, the sample database
# and the zebhost.ini template come from there). Qt for Windows comes from
# tools/windows/build-qt.sh's cache, Free Pascal's Windows run-time units
# (for the Pascal example host) from tools/windows/build-fpc-rtl.sh's.
set -euo pipefail
cd "$(dirname "$0")/../.."
native=$(cd "${1:?usage: build.sh NATIVE_BUILD [WINDOWS_BUILD]}" && pwd)
winbuild=${2:-build-windows}
dist=dist/windows
jobs=${ZEB_JOBS:-$(nproc 2>/dev/null || echo 2)}

qt=$(bash tools/windows/build-qt.sh | tail -n1)
export ZEB_WINQT_PREFIX=$qt
fpc_units=$(bash tools/windows/build-fpc-rtl.sh | tail -n1)

start=$SECONDS
# A tree configured against another build of Qt (its recipe changed) keeps
# that Qt's package folders in its cache: start it again.
cache=$winbuild/CMakeCache.txt
if [ -f "$cache" ] && ! grep -q "^Qt6Core_DIR:PATH=$qt/" "$cache"; then
  echo "windows: Qt for Windows changed; configuring $winbuild again"
  rm -rf "$winbuild/CMakeCache.txt" "$winbuild/CMakeFiles"
fi
cmake -G Ninja -S . -B "$winbuild" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/tools/windows/mingw-w64-x86_64.cmake" \
  -DZEB_WINQT_PREFIX="$qt" -DCMAKE_PREFIX_PATH="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine \
  -DZEB_HOST_BUILD_DIR="$native" -DZEB_FPC_WIN64_UNITS="$fpc_units" >/dev/null
cmake --build "$winbuild" -j "$jobs"
echo "windows: built in $((SECONDS - start)) s"

# The folder a user copies to the counter: a fresh one on every build, so
# nothing of an older layout lingers.
rm -rf "$dist"
cmake --install "$winbuild" --prefix "$dist" --strip >/dev/null
echo "windows: $dist laid out ($(du -sh "$dist" | cut -f1))"
# The setup program a technician runs at the counter, from that folder.
bash tools/windows/make-setup.sh "$dist"
