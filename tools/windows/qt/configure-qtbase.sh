#!/usr/bin/env bash
# Configures qtbase for win32-g++ (shared, Release) with the host's Qt tools.
#   configure-qtbase.sh SOURCE BUILD PREFIX TOOLCHAIN
# No tablet events (the DFSG tarball lacks wintab.h); FreeType stays on for
# the offscreen platform plugin. Only what dist/windows and the tests under
# Wine use is built: no Concurrent, no image format plug-ins (PNG is in
# QtGui), no direct2d plug-in, no TUIO; prepare-sources.sh drops the minimal
# platform and the framebuffer helpers, which no Windows plug-in links.
set -euo pipefail
SRC=$1 BLD=$2 PREFIX=$3 TOOLCHAIN=$4
cmake -G Ninja -S "$SRC" -B "$BLD" \
  -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$PREFIX" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
  -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_opengl=OFF -DINPUT_opengl=no \
  -DFEATURE_dbus=OFF \
  -DFEATURE_printsupport=OFF \
  -DFEATURE_concurrent=OFF \
  -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=OFF \
  -DFEATURE_sql_odbc=ON -DFEATURE_sql_psql=OFF -DFEATURE_sql_mysql=OFF \
  -DFEATURE_sql_oci=OFF -DFEATURE_sql_db2=OFF -DFEATURE_sql_ibase=OFF \
  -DFEATURE_xml=ON -DFEATURE_network=ON \
  -DFEATURE_schannel=ON -DFEATURE_openssl=OFF \
  -DFEATURE_freetype=ON -DFEATURE_system_freetype=OFF \
  -DFEATURE_harfbuzz=ON -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_pcre2=OFF -DFEATURE_system_doubleconversion=OFF \
  -DFEATURE_zstd=OFF \
  -DFEATURE_imageformatplugin=OFF -DFEATURE_gif=OFF -DFEATURE_ico=OFF -DFEATURE_jpeg=OFF \
  -DFEATURE_tabletevent=OFF \
  -DFEATURE_androiddeployqt=OFF \
  -DFEATURE_testlib=ON \
  -DFEATURE_direct2d1_1=OFF -DFEATURE_tuiotouch=OFF
