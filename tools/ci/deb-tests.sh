#!/usr/bin/env bash
# The Debian packages of a built tree, as an integrator installs them:
#   bash tools/ci/deb-tests.sh [build dir]
# Makes them (cmake --build BUILD --target package), runs lintian on them
# (any error fails), installs the three into a throwaway root with dpkg
# --root, runs the installed zebquery and zebhost from there, builds the C
# example host against the -dev package with pkg-config and runs it, then
# removes the packages again and checks that nothing of them is left.
set -uo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=$(cd "${1:-build}" && pwd)
version=$(sed -n 's/^ *project(zeb00400 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
multiarch=$(cc -print-multiarch)

source tools/ci/checks.sh

TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT

rm -f "$BUILD"/*.deb
if ! cmake --build "$BUILD" --target package >"$TMP/cpack.log" 2>&1; then
  cat "$TMP/cpack.log"
  echo "FAIL: cmake --build $BUILD --target package"
  exit 1
fi
debs=("$BUILD/libzeb00400-1_${version}_$arch.deb" "$BUILD/libzeb00400-dev_${version}_$arch.deb"
      "$BUILD/zeb00400-tools_${version}_$arch.deb")
for d in "${debs[@]}"; do
  check "$(basename "$d") written" test -f "$d"
done
[ "$failures" -eq 0 ] || exit 1
ls -l "${debs[@]}" | awk '{ print "deb: " $9 " " $5 " bytes" }' | sed "s|$BUILD/||"

# What goes where.
contents() { dpkg-deb -c "$1" | awk '{ print $6 }' | sed 's|^\./|/|'; }
lib=/usr/lib/$multiarch
for f in $lib/libzeb00400.so.1 $lib/libzeb00400.so.$version $lib/zeb00400/libhostlib.so \
         $lib/zeb00400/libhux00002.so $lib/zeb00400/libzebplatform.so \
         /usr/share/zeb00400/zebsample.db /usr/share/zeb00400/PARAMETROSQEL.example.json \
         /usr/share/doc/libzeb00400-1/copyright; do
  check "libzeb00400-1 has $f" grep -qx "$f" <(contents "${debs[0]}")
done
for f in $lib/libzeb00400.so /usr/include/zeb00400/zeb00400.h $lib/pkgconfig/zeb00400.pc \
         $lib/cmake/Zeb00400/Zeb00400Config.cmake /usr/share/doc/libzeb00400-dev/copyright; do
  check "libzeb00400-dev has $f" grep -qx "$f" <(contents "${debs[1]}")
done
for f in /usr/bin/zebhost /usr/bin/zebquery /usr/bin/zebcds /usr/share/man/man1/zebquery.1.gz \
         /usr/share/doc/zeb00400-tools/copyright; do
  check "zeb00400-tools has $f" grep -qx "$f" <(contents "${debs[2]}")
done
dpkg-deb -x "${debs[0]}" "$TMP/unpacked"
soname=$(readelf -d "$TMP/unpacked$lib/libzeb00400.so.$version" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
runpath=$(readelf -d "$TMP/unpacked$lib/libzeb00400.so.$version" | sed -n 's/.*RUNPATH.*\[\(.*\)\]/\1/p')
check "the module reaches its libraries by RUNPATH \$ORIGIN/zeb00400 (is: $runpath)" test "$runpath" = '$ORIGIN/zeb00400'
check "shlibs names the package" grep -qx "libzeb00400 1 libzeb00400-1 (>= $version)" \
  <(dpkg-deb --ctrl-tarfile "${debs[0]}" | tar -xO ./shlibs)
check "SONAME libzeb00400.so.1 (is: $soname)" test "$soname" = libzeb00400.so.1
depends=$(dpkg-deb -f "${debs[0]}" Depends)
check "libzeb00400-1 depends on Qt (is: $depends)" grep -q 'libqt6widgets6' <<<"$depends"
for d in "${debs[1]}" "${debs[2]}"; do
  depends=$(dpkg-deb -f "$d" Depends)
  check "$(basename "$d") depends on this libzeb00400-1 (is: $depends)" \
    grep -q "libzeb00400-1 (= $version)" <<<"$depends"
done

# lintian: errors fail, warnings are printed.
lintian --fail-on error --tag-display-limit 0 "${debs[@]}" >"$TMP/lintian.log" 2>&1
rc=$?
sed 's/^/lintian: /' "$TMP/lintian.log"
check "lintian reports no error (rc $rc)" test $rc -eq 0

# A throwaway root with dpkg's database of its own; Qt and the C library
# come from this machine, so the packages' dependencies are not checked here.
R=$TMP/root
mkdir -p "$R/var/lib/dpkg/info" "$R/var/lib/dpkg/updates" "$R/usr/bin"
: >"$R/var/lib/dpkg/status"
: >"$R/var/lib/dpkg/available"
force=(--force-depends --force-script-chrootless)
[ "$(id -u)" -eq 0 ] || force+=(--force-not-root)
dpkg_root() { dpkg --root="$R" --log=/dev/null "${force[@]}" "$@"; }
if dpkg_root -i "${debs[@]}" >"$TMP/dpkg.log" 2>&1; then
  passed=$((passed + 1))
else
  cat "$TMP/dpkg.log"
  fail "dpkg -i of the three packages"
fi

run() {
  env -u ZEB_SAMPLE_DB -u ZEB_HOST_DIR -u LD_LIBRARY_PATH HOME="$TMP/home" QT_QPA_PLATFORM=offscreen "$@"
}
mkdir -p "$TMP/home"
out=$(run "$R/usr/bin/zebquery" getPais "" T 2>"$TMP/err")
rc=$?
check "installed zebquery getPais exits 0 (rc $rc: $(cat "$TMP/err"))" test $rc -eq 0
check "installed zebquery lists Brasil" grep -q '"Brasil"' <<<"$out"
out=$(run "$R/usr/bin/zebhost" --query getEstado MG 0055 F 2>"$TMP/err")
rc=$?
check "installed zebhost --query exits 0 (rc $rc: $(cat "$TMP/err"))" test $rc -eq 0
check "installed zebhost answers Minas Gerais" grep -q '"Minas Gerais"' <<<"$out"
check "installed zebhost names the installed example in its template" \
  grep -q "$R/usr/share/zeb00400/PARAMETROSQEL.example.json" "$TMP/home/.local/share/zeb00400/zebhost.ini"

# The C example host against the -dev package, through pkg-config.
export PKG_CONFIG_PATH=$R$lib/pkgconfig
flags=$(pkg-config --cflags --libs zeb00400 2>"$TMP/err")
check "pkg-config finds the -dev package's zeb00400 ($(cat "$TMP/err"))" test -n "$flags"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -pedantic -Werror -o "$TMP/c-host" examples/c-host/main.c $flags \
   -Wl,-rpath,"$R$lib" >"$TMP/cc.log" 2>&1
check "C host builds against the -dev package ($(cat "$TMP/cc.log"))" test -x "$TMP/c-host"
if [ -x "$TMP/c-host" ]; then
  out=$(run "$TMP/c-host" query getMunicipio 5030 SP 0055 "" 2>"$TMP/err")
  rc=$?
  check "C host query exits 0 (rc $rc: $(cat "$TMP/err"))" test $rc -eq 0
  check "C host lists São Paulo" grep -q '"São Paulo"' <<<"$out"
fi

if dpkg_root --purge zeb00400-tools libzeb00400-dev libzeb00400-1 >"$TMP/dpkg.log" 2>&1; then
  passed=$((passed + 1))
else
  cat "$TMP/dpkg.log"
  fail "dpkg --purge of the three packages"
fi
left=$(cd "$R" && find . -path ./var -prune -o ! -type d -print)
check "nothing of the packages left (found: $left)" test -z "$left"

checks_done "deb"
