#!/usr/bin/env bash
# Fetches Debian's qt6-base and sqlite3 source packages into SRCDIR (once),
# unpacks qtbase into WORK, applies Debian's patches and puts the SQLite
# amalgamation (with Debian's patches) where qtbase expects its bundled copy
# (the DFSG tarball has none).
#   prepare-sources.sh SRCDIR WORK      -> WORK/qtbase-everywhere-src-6.4.2
set -euo pipefail
SRCDIR=$1
WORK=$2
QTVER=6.4.2
mkdir -p "$SRCDIR" "$WORK"
SRCDIR=$(cd "$SRCDIR" && pwd)
WORK=$(cd "$WORK" && pwd)

have_sources() {
  compgen -G "$SRCDIR/qt6-base_${QTVER}+dfsg.orig.tar.xz" >/dev/null &&
    compgen -G "$SRCDIR/qt6-base_${QTVER}+dfsg-*.debian.tar.xz" >/dev/null &&
    compgen -G "$SRCDIR/sqlite3_*.orig.tar.xz" >/dev/null &&
    compgen -G "$SRCDIR/sqlite3_*.debian.tar.xz" >/dev/null
}

if ! have_sources; then
  # A private deb-src list, so the machine's apt set-up stays as it is.
  uri=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
  [ -n "$uri" ] || uri=http://deb.debian.org/debian
  mkdir -p "$SRCDIR/apt/lists/partial" "$SRCDIR/apt/parts" "$SRCDIR/apt/cache"
  cat > "$SRCDIR/apt/parts/src.sources" <<SRC
Types: deb-src
URIs: $uri
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$SRCDIR/apt/parts"
            -o Dir::State::Lists="$SRCDIR/apt/lists" -o Dir::Cache="$SRCDIR/apt/cache")
  # As root apt downloads as _apt, which cannot enter a private home folder.
  [ "$(id -u)" -eq 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
  apt-get "${apt_opts[@]}" -q update
  (cd "$SRCDIR" && apt-get "${apt_opts[@]}" -q source --download-only qt6-base sqlite3)
  have_sources
fi

qtorig=$(ls "$SRCDIR"/qt6-base_${QTVER}+dfsg.orig.tar.xz)
qtdeb=$(ls "$SRCDIR"/qt6-base_${QTVER}+dfsg-*.debian.tar.xz | sort -V | tail -n1)
sqorig=$(ls "$SRCDIR"/sqlite3_*.orig.tar.xz | sort -V | tail -n1)

cd "$WORK"
rm -rf "qtbase-everywhere-src-$QTVER" debian sqlite
tar xf "$qtorig"
tar xf "$qtdeb"
cd "qtbase-everywhere-src-$QTVER"
for p in $(grep -v '^#' ../debian/patches/series | grep .); do
  patch -p1 -s < "../debian/patches/$p"
done
# Nothing shipped for Windows uses the minimal platform or the framebuffer
# helpers (linuxfb, eglfs and vnc do): not built.
sed -i 's/^    add_subdirectory(minimal)$/    # add_subdirectory(minimal)/' src/plugins/platforms/CMakeLists.txt
sed -i -e 's/^add_subdirectory(devicediscovery)$/# &/' -e 's/^add_subdirectory(fbconvenience)$/# &/' \
  src/platformsupport/CMakeLists.txt
grep -q '^    # add_subdirectory(minimal)$' src/plugins/platforms/CMakeLists.txt
grep -q '^# add_subdirectory(fbconvenience)$' src/platformsupport/CMakeLists.txt
# MinGW's emulated TLS frees a thread's storage before that thread's
# thread_local destructors run, so a thread that had matched a regular
# expression (Qt's plug-in loader matches "*.dll") crashed as it ended, in
# the JIT stack's unique_ptr. A plain pointer has no destructor; the JIT
# stack, made only for very deep matches, is left to the process.
sed -i 's/^static thread_local std::unique_ptr<pcre2_jit_stack_16, PcreJitStackFree> jitStacks;$/struct JitStackPointer {\n    pcre2_jit_stack_16 *p;\n    pcre2_jit_stack_16 *get() const { return p; }\n    void reset(pcre2_jit_stack_16 *s) { p = s; }\n    explicit operator bool() const { return p != nullptr; }\n};\nQ_CONSTINIT static thread_local JitStackPointer jitStacks = {nullptr};/' \
  src/corelib/text/qregularexpression.cpp
grep -q '^Q_CONSTINIT static thread_local JitStackPointer jitStacks' src/corelib/text/qregularexpression.cpp

mkdir -p "$WORK/sqlite/bld"
cd "$WORK/sqlite"
tar xf "$sqorig"
# Debian's own fixes (CVEs among them), as in the system's libsqlite3.
sqdeb=$(ls "$SRCDIR"/sqlite3_*.debian.tar.xz | sort -V | tail -n1)
tar xf "$sqdeb"
(cd sqlite3-*/ && for p in $(grep -v '^#' ../debian/patches/series | grep .); do
  patch -p1 -s < "../debian/patches/$p"
done)
cd bld
../sqlite3-*/configure --disable-tcl >/dev/null
make -j"$(nproc)" sqlite3.c >/dev/null
mkdir -p "$WORK/qtbase-everywhere-src-$QTVER/src/3rdparty/sqlite"
cp sqlite3.c sqlite3.h sqlite3ext.h "$WORK/qtbase-everywhere-src-$QTVER/src/3rdparty/sqlite/"
