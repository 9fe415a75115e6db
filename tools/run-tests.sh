#!/usr/bin/env bash
# Runs the test suite of a build tree under CTest on the offscreen platform.
set -euo pipefail
BUILD=${1:-build}
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc 2>/dev/null || echo 2)"
