#!/usr/bin/env bash
# check-install.sh CMAKE BUILD_DIR C_HOST_DIR [CFLAGS]
# Installs BUILD_DIR into a temporary prefix, makes the prefix read-only and
# runs the installed demo host and zebquery from it with a fresh HOME; builds
# the C example host in C_HOST_DIR against the prefix, with pkg-config and
# with find_package, and runs it. CFLAGS go to those builds (sanitizers).
set -uo pipefail
CMAKE=$1
BUILD=$2
C_HOST=$3
HOST_CFLAGS=${4:-}

failures=0
passed=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { passed=$((passed + 1)); }
check() { # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then pass; else fail "$what"; fi
}

TMP=$(mktemp -d)
PREFIX=$TMP/prefix
cleanup() { chmod -R u+w "$TMP" 2>/dev/null; rm -rf "$TMP"; }
trap cleanup EXIT

if ! "$CMAKE" --install "$BUILD" --prefix "$PREFIX" >"$TMP/install.log" 2>&1; then
  cat "$TMP/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

# What goes where: Debian's multiarch library folder, as in the packages, the
# module's own libraries in a folder of their own under it.
LIB=lib/$(cc -print-multiarch 2>/dev/null)
LIB=${LIB%/}
for f in bin/zebhost bin/zebquery bin/zebcds \
         $LIB/libzeb00400.so.1 $LIB/libzeb00400.so \
         $LIB/zeb00400/libhostlib.so $LIB/zeb00400/libhux00002.so $LIB/zeb00400/libzebplatform.so \
         share/zeb00400/zebsample.db share/zeb00400/PARAMETROSQEL.example.json \
         share/doc/zeb00400/README.md share/doc/zeb00400/architecture.md share/doc/zeb00400/install.md \
         share/doc/zeb00400/screen.png \
         share/man/man1/zebhost.1.gz share/man/man1/zebquery.1.gz share/man/man1/zebcds.1.gz \
         include/zeb00400/zeb00400.h include/zeb00400/zeb00400_qt.h $LIB/pkgconfig/zeb00400.pc \
         $LIB/cmake/Zeb00400/Zeb00400Config.cmake $LIB/cmake/Zeb00400/Zeb00400ConfigVersion.cmake; do
  check "$f installed" test -f "$PREFIX/$f"
done
# Only the programs, libraries and package files above: no tests, benchmarks
# or build tools.
extra=$(cd "$PREFIX" && find bin lib -type f |
  grep -Ev "^(bin/(zebhost|zebquery|zebcds)|$LIB/libzeb00400\.so\.1\.[0-9.]+|$LIB/zeb00400/lib(hostlib|hux00002|zebplatform)\.so|$LIB/pkgconfig/zeb00400\.pc|$LIB/cmake/Zeb00400/Zeb00400[A-Za-z-]*\.cmake)\$")
check "the module's SONAME is libzeb00400.so.1" \
  bash -c "readelf -d '$PREFIX/$LIB/libzeb00400.so.1' | grep -q 'SONAME.*\[libzeb00400\.so\.1\]'"
check "nothing else under bin/ and lib/ (found: $extra)" test -z "$extra"

# Run paths stay inside the prefix: the programs reach the module and its
# libraries, the module its libraries, they each other.
if command -v readelf >/dev/null; then
  for f in bin/zebhost:"\$ORIGIN/../$LIB:\$ORIGIN/../$LIB/zeb00400" bin/zebquery:"\$ORIGIN/../$LIB:\$ORIGIN/../$LIB/zeb00400" \
           bin/zebcds:"\$ORIGIN/../$LIB:\$ORIGIN/../$LIB/zeb00400" $LIB/libzeb00400.so.1:'$ORIGIN/zeb00400' \
           $LIB/zeb00400/libhux00002.so:'$ORIGIN' $LIB/zeb00400/libhostlib.so:'$ORIGIN'; do
    want=${f#*:}
    f=${f%%:*}
    runpath=$(readelf -d "$PREFIX/$f" | grep -E 'RUNPATH|RPATH' | sed 's/.*\[\(.*\)\]/\1/')
    check "$f run path is $want (is: $runpath)" test "$runpath" = "$want"
  done
fi

chmod -R a-w "$PREFIX"

# A clean environment: no overrides of the host folder or the database, a
# fresh HOME, and no leftovers of the build tree on the library path.
run() {
  env -u ZEB_SAMPLE_DB -u ZEB_HOST_DIR -u XDG_DATA_HOME -u LD_LIBRARY_PATH \
      HOME="$TMP/home" QT_QPA_PLATFORM=offscreen "$@"
}
mkdir -p "$TMP/home"

# The query mode of the installed demo host on the installed sample database.
out=$(run "$PREFIX/bin/zebhost" --query getPais "" T 2>"$TMP/err")
rc=$?
check "zebhost --query exits 0 (rc $rc: $(cat "$TMP/err"))" test $rc -eq 0
check "zebhost lists Brasil with code 0055" grep -q '"0055"' <<<"$out"
check "zebhost lists Brasil by name" grep -q '"Brasil"' <<<"$out"

# Its host folder is the per-user folder under HOME, not the prefix.
USERDIR=$TMP/home/.local/share/zeb00400
check "per-user Dados/Cadastros created" test -d "$USERDIR/Dados/Cadastros"
check "per-user zebhost.ini template written" test -f "$USERDIR/zebhost.ini"
check "template sets no key" bash -c "! grep -Ev '^[[:space:]]*(;|#|\[|$)' '$USERDIR/zebhost.ini'"
check "template names the installed example" \
  grep -q "$PREFIX/share/zeb00400/PARAMETROSQEL.example.json" "$USERDIR/zebhost.ini"
# Each commented setting shows its default: with every one uncommented the
# host answers as before.
cp "$USERDIR/zebhost.ini" "$TMP/template.ini"
sed -i -E 's/^;([A-Za-z][A-Za-z0-9_]*=)/\1/' "$USERDIR/zebhost.ini"
out2=$(run "$PREFIX/bin/zebhost" --query getPais "" T 2>"$TMP/err")
rc=$?
check "uncommented template: zebhost --query exits 0 (rc $rc: $(cat "$TMP/err"))" test $rc -eq 0
check "uncommented template: same answer" test "$out" = "$out2"
cp "$TMP/template.ini" "$USERDIR/zebhost.ini"
leftovers=$(find "$PREFIX" -name Dados -o -name zebhost.ini -o -name PARAMETROSQEL.CDS)
check "nothing written into the prefix (found: $leftovers)" test -z "$leftovers"

# The user's settings are read and never overwritten by a later run: a
# connection string to a database that is not there makes the query fail.
printf '[Database]\nConnectionString=%s\n' "$TMP/home/missing-folder/none.db" >"$USERDIR/zebhost.ini"
run "$PREFIX/bin/zebhost" --query getPais "" T >/dev/null 2>&1
rc=$?
check "user's zebhost.ini is read (rc $rc)" test $rc -ne 0
check "user's zebhost.ini kept" grep -q "missing-folder" "$USERDIR/zebhost.ini"
rm "$USERDIR/zebhost.ini"

# ZEB_HOST_DIR wins over the per-user folder.
run env ZEB_HOST_DIR="$TMP/hostdir" "$PREFIX/bin/zebhost" --query getEstado MG 0055 F >/dev/null 2>"$TMP/err"
rc=$?
check "zebhost with ZEB_HOST_DIR exits 0 (rc $rc: $(cat "$TMP/err"))" test $rc -eq 0
check "ZEB_HOST_DIR folder set up" test -d "$TMP/hostdir/Dados/Cadastros"
check "ZEB_HOST_DIR gets no template" test ! -e "$TMP/hostdir/zebhost.ini"
check "per-user folder not touched when ZEB_HOST_DIR is set" test ! -e "$USERDIR/zebhost.ini"

# zebquery from the prefix, on the installed sample database.
out=$(run "$PREFIX/bin/zebquery" getMunicipio "" MG 0055 T 2>"$TMP/err")
rc=$?
check "zebquery exits 0 (rc $rc: $(cat "$TMP/err"))" test $rc -eq 0
check "zebquery lists Belo Horizonte" grep -q '"Belo Horizonte"' <<<"$out"

# zebcds from the prefix turns the installed example into a settings file.
run "$PREFIX/bin/zebcds" build "$PREFIX/share/zeb00400/PARAMETROSQEL.example.json" "$TMP/PARAMETROSQEL.CDS" 2>"$TMP/err"
rc=$?
check "zebcds build exits 0 (rc $rc: $(cat "$TMP/err"))" test $rc -eq 0
check "zebcds dump reads it back" bash -c "'$PREFIX/bin/zebcds' dump '$TMP/PARAMETROSQEL.CDS' | grep -q IDESQUEMA"

# The C example host built against the prefix, once through pkg-config and
# once through find_package(Zeb00400).
pc_flags=$(PKG_CONFIG_PATH="$PREFIX/$LIB/pkgconfig" pkg-config --cflags --libs zeb00400 2>"$TMP/err")
check "pkg-config knows zeb00400 ($(cat "$TMP/err"))" test -n "$pc_flags"
check "pkg-config version is the module's" \
  test "$(PKG_CONFIG_PATH="$PREFIX/$LIB/pkgconfig" pkg-config --modversion zeb00400)" = \
       "$(sed -n 's/^ *project(zeb00400 VERSION \([0-9.]*\).*/\1/p' "$C_HOST/../../CMakeLists.txt")"
# shellcheck disable=SC2086
cc -std=c99 -Wall -Wextra -pedantic -Werror $HOST_CFLAGS -o "$TMP/c-host-pc" "$C_HOST/main.c" $pc_flags \
   -Wl,-rpath,"$PREFIX/$LIB" >"$TMP/cc.log" 2>&1
check "C host builds with pkg-config ($(cat "$TMP/cc.log"))" test -x "$TMP/c-host-pc"

"$CMAKE" -S "$C_HOST" -B "$TMP/c-host-build" -DCMAKE_PREFIX_PATH="$PREFIX" -DCMAKE_C_FLAGS="$HOST_CFLAGS" \
  >"$TMP/cmake.log" 2>&1 && "$CMAKE" --build "$TMP/c-host-build" >>"$TMP/cmake.log" 2>&1
check "C host builds with find_package ($(tail -20 "$TMP/cmake.log"))" test -x "$TMP/c-host-build/c-host"

for host in "$TMP/c-host-pc" "$TMP/c-host-build/c-host"; do
  [ -x "$host" ] || continue
  name=$(basename "$host")
  out=$(run "$host" query getMunicipio 5030 SP 0055 "" 2>"$TMP/err")
  rc=$?
  check "$name query exits 0 (rc $rc: $(cat "$TMP/err"))" test $rc -eq 0
  check "$name query prints the packet as JSON" grep -q '"São Paulo"' <<<"$out"
  # No display and no QApplication: queries still answer, the screen says why not.
  out=$(run env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$host" query getPais 0055 "" 2>"$TMP/err")
  rc=$?
  check "$name query without a display exits 0 (rc $rc: $(cat "$TMP/err"))" test $rc -eq 0
  check "$name query without a display answers" grep -q '"Brasil"' <<<"$out"
  run env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY "$host" screen 1 1 1234 >/dev/null 2>"$TMP/err"
  rc=$?
  check "$name screen without a display fails (rc $rc)" test $rc -eq 2
  check "$name screen without a display says so" grep -q DISPLAY "$TMP/err"
done

echo "$passed passed, $failures failed"
[ "$failures" -eq 0 ]
