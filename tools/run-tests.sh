#!/usr/bin/env bash
# Runs every test of the project on a built tree:
#   1. the test suite under CTest (offscreen), in the given build tree;
#   2. the C, Python and Free Pascal example hosts on a throwaway X server,
#      driven by real key and pointer events;
#   3. the data-service tests again on a throwaway PostgreSQL server over ODBC;
#   4. the CEP lookup at a chain's scale: 20 counter processes, a throwaway
#      PostgreSQL, two loopback services (tools/ci/cep-load.sh);
#   5. the whole suite in a second tree under AddressSanitizer and UBSan;
#   6. the fuzz targets for a bounded time;
#   7. the Debian packages: made, checked by lintian, installed into a
#      throwaway root, used and removed (tools/ci/deb-tests.sh);
#   8. the Windows cross build and its tests under Wine (Qt for Windows is
#      built once into a cache outside the clone; see docs/windows.md);
#   9. the Windows screen under Wine on a throwaway X server: zebhost.exe and
#      the C and Pascal example hosts for Windows, driven as in step 2;
#  10. the Windows setup program under Wine: installed, upgraded and
#      removed silently (tools/ci/windows-setup-tests.sh).
# Each step runs whatever happened to the one before; the last line counts them.
#   bash tools/run-tests.sh [build dir]    (ZEB_FUZZ_SECONDS: seconds per fuzz target, default 60)
set -uo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
export QT_QPA_PLATFORM=offscreen
JOBS=$(nproc 2>/dev/null || echo 2)

passed=0
failed=0
failures=()
step() {
  local name=$1
  shift
  echo
  echo "==== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "==== $name: passed ($((SECONDS - start)) s)"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "==== $name: FAILED ($((SECONDS - start)) s)"
  fi
}

step "unit and screen tests" ctest --test-dir "$BUILD" --output-on-failure -j "$JOBS"
step "example hosts on a display" bash tools/ci/display-tests.sh "$BUILD"
step "PostgreSQL over ODBC" bash tools/ci/pg-tests.sh "$BUILD"
step "CEP lookups at a chain's scale" bash tools/ci/cep-load.sh "$BUILD"
step "sanitizers" bash tools/ci/sanitize.sh build-asan
step "fuzzing" bash tools/ci/fuzz.sh "${ZEB_FUZZ_SECONDS:-60}"
step "Debian packages" bash tools/ci/deb-tests.sh "$BUILD"
windows() {
  cmake --build "$BUILD" --target zebglyphs zebsample zebhost-ini >/dev/null &&
    bash tools/windows/build.sh "$BUILD" && bash tools/windows/wine-tests.sh build-windows
}
step "Windows build, tests under Wine" windows
step "Windows screen under Wine" bash tools/ci/windows-display-tests.sh build-windows
step "Windows setup program under Wine" bash tools/ci/windows-setup-tests.sh build-windows

echo
# The whole run's time, with the set-up and build of tools/dev.sh test.
if [ -n "${ZEB_CI_START:-}" ]; then
  echo "time: set-up ${ZEB_CI_SETUP_S:-?} s, build ${ZEB_CI_BUILD_S:-?} s, tests $SECONDS s," \
    "total $(($(date +%s) - ZEB_CI_START)) s"
else
  echo "time: tests $SECONDS s"
fi
[ "$failed" -eq 0 ] || echo "failed: ${failures[*]}"
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
