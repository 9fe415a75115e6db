#!/usr/bin/env bash
# check-windows-install.sh CMAKE BUILD_DIR NATIVE_BUILD_DIR C_HOST_DIR TOOLCHAIN QT_PREFIX [PASCAL_HOST]
# Installs the Windows build as a user copies it to a counter and runs the
# installed programs from there under Wine, with no test settings in the
# environment: the layout alone must find its DLLs, plug-ins and sample
# database. Their answers must match the native build's. Builds the C example
# host against the installed package and checks that it answers the same too,
# as does the Free Pascal host (PASCAL_HOST, built for Windows), put beside
# the DLLs and loading the module by its default name.
set -uo pipefail
CMAKE=$1
BUILD=$2
NATIVE=$3
C_HOST=$4
TOOLCHAIN=$5
QT_PREFIX=$6
PASCAL_HOST=${7:-}
unset ZEB_SAMPLE_DB ZEB_HOST_DIR ZEB_TEST_DATA

source "$(dirname "$0")/../../tools/ci/checks.sh"
# Windows programs end their lines with CR LF.
wine_out() { wine "$@" </dev/null 2>"$TMP/wine.err" | tr -d '\r'; }

TMP=$(mktemp -d)
trap '[ -n "${KEEP:-}" ] || rm -rf "$TMP"' EXIT
DIST=$TMP/dist
if ! "$CMAKE" --install "$BUILD" --prefix "$DIST" --strip >"$TMP/install.log" 2>&1; then
  cat "$TMP/install.log"
  echo "FAIL: cmake --install"
  exit 1
fi

for f in zebhost.exe zebquery.exe zebcds.exe zeb00400.dll hostlib.dll hux00002.dll zebplatform.dll \
         Qt6Core.dll libstdc++-6.dll qt.conf zebhost.ini platforms/qwindows.dll sqldrivers/qsqlite.dll \
         share/zeb00400/zebsample.db share/zeb00400/PARAMETROSQEL.example.json \
         fonts/LiberationSans-Regular.ttf fonts/LiberationSans-Bold.ttf fonts/LICENSE.txt; do
  check "installed $f" test -e "$DIST/$f"
done
# Test-only pieces stay in the build tree.
for f in Qt6Test.dll platforms/qoffscreen.dll; do
  check "not installed: $f" test ! -e "$DIST/$f"
done
check "Dados/Cadastros ready" test -d "$DIST/Dados/Cadastros"

native_out() { ZEB_SAMPLE_DB="$NATIVE/share/zeb00400/zebsample.db" "$@" </dev/null 2>/dev/null; }

query=(getMunicipio "" MG 0055 T)
native_out "$NATIVE/bin/zebquery" "${query[@]}" >"$TMP/native.json"
wine_out "$DIST/zebquery.exe" "${query[@]}" >"$TMP/windows.json"
check "zebquery answers as on Linux" cmp -s "$TMP/native.json" "$TMP/windows.json"
[ -s "$TMP/windows.json" ] || cat "$TMP/wine.err"

# The host folder is the program's folder: its Dados/Cadastros comes back.
rm -rf "$DIST/Dados"
wine_out "$DIST/zebhost.exe" --query getPais 0055 F >"$TMP/pais.json"
check "zebhost --query from the installation" grep -q '"0055"' "$TMP/pais.json"
check "host folder is the program's folder" test -d "$DIST/Dados/Cadastros"

# ZEB_HOST_DIR as Windows writes it: drive letter, backslashes, a blank.
mkdir -p "$TMP/host dir"
winhost="Z:$(echo "$TMP/host dir" | tr / '\\')\\"
ZEB_HOST_DIR=$winhost wine_out "$DIST/zebhost.exe" --query getPais 0055 F >/dev/null
check "ZEB_HOST_DIR with a drive and backslashes" test -d "$TMP/host dir/Dados/Cadastros"

# The C example host, built against the installed package as a Windows
# host's developer would, answers as the native one. A cross build finds
# packages only under its root folders, so the package's folder is named.
if "$CMAKE" -S "$C_HOST" -B "$TMP/c-host" -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
     -DZEB_WINQT_PREFIX="$QT_PREFIX" -DZeb00400_DIR="$DIST/lib/cmake/Zeb00400" -DCMAKE_BUILD_TYPE=Release \
     >"$TMP/c-host.log" 2>&1 && "$CMAKE" --build "$TMP/c-host" >>"$TMP/c-host.log" 2>&1; then
  cp "$TMP/c-host/c-host.exe" "$DIST/"
  native_out "$NATIVE/bin/c-host" query "${query[@]}" >"$TMP/c-native.json"
  wine_out "$DIST/c-host.exe" query "${query[@]}" >"$TMP/c-windows.json"
  check "C host answers as on Linux" cmp -s "$TMP/c-native.json" "$TMP/c-windows.json"
  check "C host answer not empty" test -s "$TMP/c-windows.json"
else
  cat "$TMP/c-host.log"
  fail "C host built against the installed package"
fi

# pascal_answers WHAT FUNCTION ARG...
pascal_answers() {
  local what=$1; shift
  native_out "$NATIVE/bin/c-host" query "$@" >"$TMP/p-native.json"
  wine_out "$DIST/host.exe" query "$@" >"$TMP/p-windows.json"
  check "Pascal host answers $what as on Linux" cmp -s "$TMP/p-native.json" "$TMP/p-windows.json"
  check "Pascal host answer to $what not empty" test -s "$TMP/p-windows.json"
}
if [ -n "$PASCAL_HOST" ]; then
  cp "$PASCAL_HOST" "$DIST/host.exe"
  pascal_answers getEstado getEstado "" 0055 T
  pascal_answers getMunicipio "${query[@]}"
fi

checks_done "windows install checks"
