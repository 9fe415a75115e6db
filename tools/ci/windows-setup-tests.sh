#!/usr/bin/env bash
# The Windows setup program under Wine, run silently as a chain pushes it:
#   bash tools/ci/windows-setup-tests.sh [WINDOWS_BUILD]
# Installs dist/zeb00400-VERSION-win64-setup.exe into a fresh folder and
# checks the files, the registered uninstaller, the installed zebhost.exe and
# the Free Pascal host against the installed DLL; installs an older version
# (its own setup, with one program file more) into a second folder, changes
# the counter's files there, upgrades it and checks that the program files
# were replaced and the counter's files kept; uninstalls it and checks that
# only the counter's files are left.
set -uo pipefail
cd "$(dirname "$0")/../.."
winbuild=${1:-build-windows}
version=$(sed -n 's/^ *project(zeb00400 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
setup=$PWD/dist/zeb00400-$version-win64-setup.exe
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\ZEB00400'

source tools/ci/checks.sh
[ -f "$setup" ] || { echo "FAIL: no $setup (bash tools/windows/build.sh)"; exit 1; }
ls -l "$setup" | awk '{ print "setup: " $5 " bytes" }'

unset DISPLAY WAYLAND_DISPLAY ZEB_SAMPLE_DB ZEB_HOST_DIR ZEB_TEST_DATA
source tools/windows/wine-prefix.sh
wine_prefix "$winbuild"
wine_start
TMP=$(mktemp -d)
trap 'wineserver -k 2>/dev/null; rm -rf "$TMP"' EXIT
wine_out() { wine "$@" </dev/null 2>"$TMP/wine.err" | tr -d '\r'; }
win() { winepath -w "$1" 2>/dev/null; }
reg_value() { wine reg query "$key" /v "$1" </dev/null 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *REG_[A-Z]* *//p"; }
# The uninstaller runs from a copy of itself and returns at once: wait for
# it to have removed itself.
wait_gone() {
  local i
  for i in $(seq 1 120); do
    [ -e "$1" ] || return 0
    sleep 0.5
  done
  return 1
}
files_of() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

# 1. A fresh folder, as /D= names it.
A=$TMP/fresh/POS
mkdir -p "$TMP/fresh"
wine "$setup" /S /D="$(win "$A")" </dev/null >/dev/null 2>&1
rc=$?
check "silent setup exits 0 (rc $rc)" test $rc -eq 0
dist_files=$(files_of dist/windows | grep -v '^zebhost.ini$')
missing=$(comm -23 <(echo "$dist_files") <(files_of "$A"))
check "every file of dist/windows installed (missing: $missing)" test -z "$missing"
for f in zebhost.ini uninstall-zeb00400.exe; do
  check "$f installed" test -f "$A/$f"
done
check "zebhost.ini is the commented template" cmp -s "$A/zebhost.ini" dist/windows/zebhost.ini
check "Dados\\Cadastros and Dados\\Cache created" test -d "$A/Dados/Cadastros" -a -d "$A/Dados/Cache"
check "registered with its version (is: $(reg_value DisplayVersion))" test "$(reg_value DisplayVersion)" = "$version"
check "registered with its publisher" test -n "$(reg_value Publisher)"
check "registered uninstaller is the installed one" \
  grep -qF "$(win "$A")\\uninstall-zeb00400.exe" <<<"$(reg_value UninstallString)"

out=$(wine_out "$A/zebhost.exe" --query getPais "" T)
check "installed zebhost.exe --query getPais lists Brasil ($(cat "$TMP/wine.err"))" grep -q '"Brasil"' <<<"$out"
if [ -f "$winbuild/bin/pascal-host.exe" ]; then
  # The Pascal host in the host folder, loading zeb00400.dll by its default name.
  cp "$winbuild/bin/pascal-host.exe" "$A/host.exe"
  out=$(wine_out "$A/host.exe" query getEstado "" 0055 T)
  check "Pascal host answers from the installed DLL ($(cat "$TMP/wine.err"))" grep -q '"Minas Gerais"' <<<"$out"
else
  fail "no $winbuild/bin/pascal-host.exe"
fi

# 2. An older version with one program file the new one lacks, in use at a
# counter, then the upgrade.
B=$TMP/upgrade/POS
mkdir -p "$TMP/upgrade" "$TMP/old"
cp -a dist/windows "$TMP/old/windows"
echo "old" >"$TMP/old/windows/zebold.dll"
ZEB_SETUP_VERSION=0.9.0 ZEB_SETUP_COMPRESSOR=zlib bash tools/windows/make-setup.sh "$TMP/old/windows" "$TMP/old/setup.exe" >"$TMP/old.log" 2>&1 ||
  { cat "$TMP/old.log"; fail "older setup made"; }
wine "$TMP/old/setup.exe" /S /D="$(win "$B")" </dev/null >/dev/null 2>&1
check "older version installed (is: $(reg_value DisplayVersion))" test -f "$B/zebold.dll" -a "$(reg_value DisplayVersion)" = 0.9.0
printf '[Database]\r\nConnectionString=C:\\POS\\Dados\\loja.db\r\n' >"$B/zebhost.ini"
echo "the counter's cache" >"$B/Dados/Cache/cep.sqlite"
echo "the counter's settings" >"$B/PARAMETROSQEL.CDS"
echo "the counter's log" >"$B/zeb00400.log"
cp "$B/zebhost.ini" "$TMP/zebhost.ini.counter"
wine "$setup" /S /D="$(win "$B")" </dev/null >/dev/null 2>&1
rc=$?
check "silent upgrade exits 0 (rc $rc)" test $rc -eq 0
check "upgrade: the older version's program file gone" test ! -e "$B/zebold.dll"
check "upgrade: registered as $version (is: $(reg_value DisplayVersion))" test "$(reg_value DisplayVersion)" = "$version"
check "upgrade: zebhost.exe is the new one" cmp -s "$B/zebhost.exe" dist/windows/zebhost.exe
check "upgrade: zebhost.ini kept" cmp -s "$B/zebhost.ini" "$TMP/zebhost.ini.counter"
check "upgrade: Dados\\Cache\\cep.sqlite kept" grep -q "the counter's cache" "$B/Dados/Cache/cep.sqlite"
check "upgrade: PARAMETROSQEL.CDS kept" grep -q "the counter's settings" "$B/PARAMETROSQEL.CDS"
check "upgrade: zeb00400.log kept" grep -q "the counter's log" "$B/zeb00400.log"
missing=$(comm -23 <(echo "$dist_files") <(files_of "$B"))
check "upgrade: every file of dist/windows there (missing: $missing)" test -z "$missing"

# 3. The silent uninstaller: the counter's four are left, nothing else.
wine "$B/uninstall-zeb00400.exe" /S </dev/null >/dev/null 2>&1
check "uninstaller ran to its end" wait_gone "$B/uninstall-zeb00400.exe"
left=$(files_of "$B" | tr '\n' ' ')
check "uninstall: only the counter's files left (left: $left)" \
  test "$left" = "Dados/Cache/cep.sqlite PARAMETROSQEL.CDS zeb00400.log zebhost.ini "
check "uninstall: Dados\\Cadastros kept" test -d "$B/Dados/Cadastros"
check "uninstall: no longer registered" test -z "$(reg_value DisplayVersion)"

checks_done "windows setup checks"
