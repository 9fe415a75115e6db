#!/usr/bin/env bash
# Makes the Windows setup program from dist/windows with NSIS (makensis):
#   bash tools/windows/make-setup.sh [DIST] [OUT]
# DIST defaults to dist/windows, OUT to dist/zeb00400-VERSION-win64-setup.exe.
# Everything in DIST is installed except the host's own files (zebhost.ini,
# written only where none exists, and Dados\, created); the uninstaller
# removes exactly the files installed. ZEB_PUBLISHER names the publisher;
# ZEB_SETUP_VERSION gives another version and ZEB_SETUP_COMPRESSOR another
# compressor than solid LZMA (the upgrade test's older one: zlib, quicker).
set -euo pipefail
cd "$(dirname "$0")/../.."
dist=$(cd "${1:-dist/windows}" && pwd)
version=${ZEB_SETUP_VERSION:-$(sed -n 's/^ *project(zeb00400 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)}
out=${2:-dist/zeb00400-$version-win64-setup.exe}
publisher=${ZEB_PUBLISHER:-ZEB00400 maintainers}
command -v makensis >/dev/null || { echo "setup: makensis is missing (bash tools/setup.sh --windows)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
lists=$work/files
# Names with a quote or a dollar would need NSIS escapes; there are none.
files=$(cd "$dist" && find . -type f ! -name zebhost.ini ! -path './Dados/*' | sed 's|^\./||' | LC_ALL=C sort)
if grep -q '["$`]' <<<"$files"; then
  echo "setup: a file name in $dist needs quoting" >&2
  exit 1
fi
{
  current=
  while IFS= read -r f; do
    dir=$(dirname "$f")
    if [ "$dir" != "$current" ]; then
      win=${dir//\//\\}
      [ "$dir" = . ] && echo 'SetOutPath "$INSTDIR"' || echo "SetOutPath \"\$INSTDIR\\$win\""
      current=$dir
    fi
    echo "File \"$dist/$f\""
  done <<<"$files"
} >"$lists.install.nsh"
{
  while IFS= read -r f; do
    echo "Delete \"\$INSTDIR\\${f//\//\\}\""
  done <<<"$files"
  # Deepest folders first; RMDir removes a folder only when it is empty.
  (cd "$dist" && find . -mindepth 1 -type d ! -path ./Dados ! -path './Dados/*' | sed 's|^\./||' |
     awk -F/ '{ print NF "\t" $0 }' | LC_ALL=C sort -rn | cut -f2-) |
    while IFS= read -r d; do echo "RMDir \"\$INSTDIR\\${d//\//\\}\""; done
} >"$lists.uninstall.nsh"

mkdir -p "$(dirname "$out")"
compressor=()
[ -n "${ZEB_SETUP_COMPRESSOR:-}" ] && compressor=(-DCOMPRESSOR="$ZEB_SETUP_COMPRESSOR")
makensis -V2 -INPUTCHARSET UTF8 "${compressor[@]}" -DDIST="$dist" -DVERSION="$version" -DPUBLISHER="$publisher" \
  -DOUTFILE="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")" -DFILES="$lists" tools/windows/setup.nsi
echo "setup: $out ($(du -h "$out" | cut -f1))"
