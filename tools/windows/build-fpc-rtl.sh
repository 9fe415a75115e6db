#!/usr/bin/env bash
# Builds Free Pascal's run-time units for Windows x86-64 from Debian's
# fpc-source (Debian ships only the Linux ones) into a cache folder beside
# the Qt for Windows cache, once per version of this script: a change to it
# gives a new folder, an unchanged one reuses the folder it built before.
#   bash tools/windows/build-fpc-rtl.sh            build if missing; last line is the units folder
#   bash tools/windows/build-fpc-rtl.sh --units    only print the units folder
# ZEB_FPC_CACHE: cache root (default: fpc-win64 beside the Qt cache root,
# ~/.cache/zeb00400/fpc-win64)
set -euo pipefail
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
qtroot=${ZEB_WINQT_CACHE:-${XDG_CACHE_HOME:-$home/.cache}/zeb00400/winqt}
root=${ZEB_FPC_CACHE:-$(dirname "$qtroot")/fpc-win64}
fpc_version=$(ppcx64 -iV 2>/dev/null || echo unknown)
hash=$( (cat "$self"; echo "$fpc_version") | sha256sum | cut -c1-16)
dir=$root/$hash
units=$dir/units/x86_64-win64
stamp=$dir/.zeb-complete

if [ "${1:-}" = "--units" ]; then
  echo "$units"
  exit 0
fi

src=/usr/share/fpcsrc/$fpc_version/rtl
for tool in ppcx64 fpcmake make; do
  command -v "$tool" >/dev/null || { echo "Free Pascal for Windows: $tool is missing (bash tools/setup.sh --windows)" >&2; exit 1; }
done
[ -d "$src" ] || { echo "Free Pascal for Windows: no $src (bash tools/setup.sh --windows)" >&2; exit 1; }

mkdir -p "$root"
# Two builds of the same cache would trample each other.
exec 9>"$root/.lock"
flock 9

if [ -e "$stamp" ]; then
  echo "Free Pascal for Windows: cached ($hash)" >&2
  echo "$units"
  exit 0
fi

start=$SECONDS
work=$dir/work
log=$dir/build.log
rm -rf "$work" "$dir/units"
mkdir -p "$work"
echo "Free Pascal for Windows: building the run-time units into $dir (log $log)" >&2
cp -a "$src" "$work/rtl"
if ! (
  cd "$work/rtl"
  fpcmake -Tall -r
  # Debian's source lacks this generated file; win64 needs no more than this.
  printf 'CPU_UNITS=x86 cpu\nCPU_UNITS_DEFINED=1\n' >x86_64/makefile.cpu
  make OS_TARGET=win64 CPU_TARGET=x86_64 FPC=/usr/bin/ppcx64 -j "${ZEB_JOBS:-4}" all
) >"$log" 2>&1; then
  echo "Free Pascal for Windows: failed" >&2
  tail -n 30 "$log" >&2
  exit 1
fi
mkdir -p "$dir/units"
mv "$work/rtl/units/x86_64-win64" "$units"
rm -rf "$work"
touch "$stamp"
echo "Free Pascal for Windows: built in $((SECONDS - start)) s" >&2
echo "$units"
