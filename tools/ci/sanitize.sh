#!/usr/bin/env bash
# Builds the product and its tests with AddressSanitizer and
# UndefinedBehaviorSanitizer (g++) in build-asan and runs the whole test
# suite there. Any sanitizer report fails the run, also one from a program a
# test starts: AddressSanitizer writes its reports to log files, and the
# tests' output is searched for UndefinedBehaviorSanitizer's, which always go
# to the standard error.
#   bash tools/ci/sanitize.sh [build dir]      (ZEB_JOBS overrides the job count)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=${1:-build-asan}
JOBS=${ZEB_JOBS:-$(nproc 2>/dev/null || echo 2)}

# -O1 keeps the build and the run quick; -g1 (line tables, inlined frames)
# is all a report's stack needs, and a third less to compile than -g.
# Benchmarks and the picture tools (ZEB_SANITIZE leaves them out) are not
# part of the suite.
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DZEB_SANITIZE=ON -DZEB_BUILD_TESTS=ON -DZEB_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$JOBS"

LOGS=$(mktemp -d)
trap 'rm -rf "$LOGS"' EXIT
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:log_path=$LOGS/asan"
export LSAN_OPTIONS="suppressions=$ROOT/tools/ci/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen

status=0
ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS" || status=$?

reports=("$LOGS"/*)
if [ -e "${reports[0]}" ]; then
  for r in "${reports[@]}"; do
    echo "sanitize: report in $(basename "$r"):" >&2
    cat "$r" >&2
  done
  status=1
fi
if grep -n "runtime error:" "$BUILD/Testing/Temporary/LastTest.log" 2>/dev/null >&2; then
  echo "sanitize: UndefinedBehaviorSanitizer reports above (full output in $BUILD/Testing/Temporary/LastTest.log)" >&2
  status=1
fi
if [ "$status" -ne 0 ]; then
  echo "sanitize: FAILED" >&2
else
  echo "sanitize: no sanitizer reports"
fi
exit "$status"
