#!/usr/bin/env bash
# The test command as a fresh Debian 12 machine of few cores runs it, in a
# throwaway root:
#   sudo bash tools/ci/fresh-root.sh ROOT [BRANCH] [CORES]   (main, 0,1)
# ROOT (new or empty) gets debootstrap's minimal system with only git and
# ca-certificates added (what a newcomer has), the package sources of a
# stock Debian 12 cloud image (deb and deb-src), and a clone of BRANCH of
# this repository; no caches. Then, as root and pinned to CORES,
# `CI=true bash .ci/run`, every line with its time (UTC), and at the end
# the run's wall and CPU time. ROOT is left unmounted, for a look or a
# second run (remove it with rm -rf). Needs debootstrap (apt-get install
# debootstrap) and the network to the mirror (MIRROR, deb.debian.org).
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: sudo bash tools/ci/fresh-root.sh ROOT [BRANCH] [CORES]" >&2; exit 2; }
repo=$(cd "$(dirname "$0")/../.." && pwd)
ROOT=$1
BRANCH=${2:-main}
CORES=${3:-0,1}
MIRROR=${MIRROR:-http://deb.debian.org/debian}
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh: needs root (debootstrap, chroot, mount)" >&2; exit 1; }
command -v debootstrap >/dev/null || { echo "fresh-root.sh: needs debootstrap" >&2; exit 1; }
if [ -e "$ROOT" ] && [ -n "$(ls -A "$ROOT")" ]; then
  echo "fresh-root.sh: $ROOT is not empty" >&2
  exit 1
fi

mkdir -p "$ROOT"
ROOT=$(cd "$ROOT" && pwd)
debootstrap --variant=minbase --include=git,ca-certificates --arch=amd64 bookworm "$ROOT" "$MIRROR" >/dev/null
rm -f "$ROOT/etc/apt/sources.list"
mirror_security=${MIRROR%/debian}/debian-security
cat >"$ROOT/etc/apt/sources.list.d/debian.sources" <<SRC
Types: deb deb-src
URIs: $MIRROR
Suites: bookworm bookworm-updates bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb deb-src
URIs: $mirror_security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
rm -rf "$ROOT/var/lib/apt/lists/"*
cp /etc/resolv.conf "$ROOT/etc/resolv.conf"
git clone -q --no-hardlinks --branch "$BRANCH" "$repo" "$ROOT/src/zeb00400"
echo "fresh-root: $(git -C "$ROOT/src/zeb00400" log -1 --format='%h %s')"

# PostgreSQL, Xvfb and Wine need these; /dev/shm is the root's own.
mounted=()
trap 'for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount "${mounted[i]}" || true; done' EXIT
mnt() { mount "$@"; mounted+=("${*: -1}"); }
mnt -t proc proc "$ROOT/proc"
mnt -t sysfs sysfs "$ROOT/sys"
mnt --bind /dev "$ROOT/dev"
mnt --bind /dev/pts "$ROOT/dev/pts"
mnt -t tmpfs -o mode=1777 shm "$ROOT/dev/shm"

TIMEFORMAT='fresh-root: wall %0R s, CPU %0U s user + %0S s system'
set +e
time (taskset -c "$CORES" chroot "$ROOT" /usr/bin/env -i CI=true HOME=/root TERM=dumb \
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  bash -c 'cd /src/zeb00400 && bash .ci/run' </dev/null 2>&1 |
  while IFS= read -r line; do TZ=UTC printf '%(%H:%M:%S)T %s\n' -1 "$line"; done
  exit "${PIPESTATUS[0]}")
rc=$?
# A fresh machine starts Debian's own PostgreSQL cluster when the package
# is installed; in the root nothing stops it.
for p in /proc/[0-9]*; do
  [ "$(readlink "$p/root" 2>/dev/null)" = "$ROOT" ] && kill "${p#/proc/}" 2>/dev/null
done
sleep 2
exit "$rc"
