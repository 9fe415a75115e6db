#!/usr/bin/env bash
# Installs the Debian packages the build, the screen and the tests need.
# Packages are checked by the names dpkg-query reports (never a virtual
# name, which is never "installed"), so when all are present this makes no
# network call and needs no root. Missing ones: apt-get as root, sudo otherwise.
set -euo pipefail

PACKAGES=(
  g++ cmake make git ca-certificates pkg-config python3
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6sql6-odbc libqt6sql6-psql qt6-svg-dev libgl-dev
  libsqlite3-dev sqlite3 libbenchmark-dev fonts-liberation fonts-liberation2
  unixodbc-dev
)
# The Windows cross build (tools/windows/): MinGW-w64, Wine to run the tests,
# what building Qt from Debian's source package needs, and Free Pascal with
# its sources and fpcmake for the Pascal host's Windows run-time units (the
# source package of the compiler's own version, which the units must match).
WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev wine wine64
  ninja-build perl tcl patch xz-utils
  fp-compiler fp-utils fpc-source-3.2.2
)
# The Windows setup program is made with NSIS.
WINDOWS_PACKAGES+=(nsis)
if [ "${1:-}" = "--test" ]; then
  PACKAGES+=(postgresql odbc-postgresql unixodbc libpq-dev clang libclang-rt-14-dev)
  # The example hosts on a throwaway X server, driven by xdotool; the Free
  # Pascal host needs only the compiler and its run-time units.
  PACKAGES+=(xvfb xdotool x11-utils fp-compiler fp-units-rtl)
  # The Debian packages: CPack's dpkg-shlibdeps (dpkg-dev), file and readelf
  # (binutils) to find the binaries in them, lintian to check them.
  PACKAGES+=(dpkg-dev file binutils lintian)
  PACKAGES+=("${WINDOWS_PACKAGES[@]}")
fi
if [ "${1:-}" = "--windows" ]; then
  PACKAGES+=("${WINDOWS_PACKAGES[@]}")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
