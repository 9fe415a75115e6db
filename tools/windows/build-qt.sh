#!/usr/bin/env bash
# Builds Qt 6.4.2 (qtbase) for Windows x86-64 from Debian's source package
# into a cache folder outside the clone, once per version of the recipe
# (the toolchain file and the scripts in qt/): a change to any of them gives
# a new folder; an unchanged recipe reuses the folder it built before.
#   bash tools/windows/build-qt.sh               build if missing; last line is the prefix
#   bash tools/windows/build-qt.sh --prefix      only print the prefix
# ZEB_WINQT_CACHE: cache root (default ~/.cache/zeb00400/winqt)
# ZEB_WINQT_JOBS:  parallel compile jobs (default: every core)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
root=${ZEB_WINQT_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/zeb00400/winqt}
recipe=("$here/mingw-w64-x86_64.cmake" "$here/qt/prepare-sources.sh" "$here/qt/configure-qtbase.sh")
hash=$(cat "${recipe[@]}" | sha256sum | cut -c1-16)
dir=$root/$hash
prefix=$dir/prefix
stamp=$prefix/.zeb-complete

if [ "${1:-}" = "--prefix" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$root"
# Two builds of the same cache would trample each other.
exec 9>"$root/.lock"
flock 9

if [ -e "$stamp" ]; then
  echo "Qt for Windows: cached ($hash)"
  echo "$prefix"
  exit 0
fi

jobs=${ZEB_WINQT_JOBS:-$(nproc 2>/dev/null || echo 2)}
work=$dir/work
log=$dir/build.log
rm -rf "$prefix" "$work"
mkdir -p "$work"
: > "$log"
echo "Qt for Windows: building into $dir ($jobs jobs, log $log)"
start=$SECONDS
run() {
  if ! "$@" >>"$log" 2>&1; then
    echo "Qt for Windows: failed: $*" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
}
run bash "$here/qt/prepare-sources.sh" "$root/src" "$work"
echo "Qt for Windows: sources ready ($((SECONDS - start)) s)"
run bash "$here/qt/configure-qtbase.sh" "$work/qtbase-everywhere-src-6.4.2" "$work/build" \
    "$prefix" "$here/mingw-w64-x86_64.cmake"
echo "Qt for Windows: configured ($((SECONDS - start)) s)"
run ninja -C "$work/build" -j "$jobs"
run ninja -C "$work/build" install
# The build tree is 1.4 GB and never used again; the prefix is about 90 MB.
rm -rf "$work"
echo "built in $((SECONDS - start)) s with $jobs jobs on $(date -u +%FT%TZ)" > "$dir/build-time.txt"
touch "$stamp"
echo "Qt for Windows: built in $((SECONDS - start)) s"
echo "$prefix"
