#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz and runs each for a bounded time
# on a copy of its seed corpus, as many at once as there are cores (each then
# gets a whole core for its time, on a 2-core machine as on a big one). A crash, a leak, a timeout, an
# out-of-memory or any sanitizer report fails the run; the inputs that did it
# are kept under <build>/fuzz-artifacts/. The committed corpus never grows.
#   bash tools/ci/fuzz.sh [seconds per target]   (default 60; ZEB_JOBS: build jobs)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=${ZEB_FUZZ_BUILD:-build-fuzz}
TIME=${1:-60}
JOBS=${ZEB_JOBS:-$(nproc 2>/dev/null || echo 2)}
TARGETS=(fuzz_packet fuzz_settings fuzz_cepanswer fuzz_cinterface)

# Line tables (-g1) are all a report's stack needs.
cmake -S fuzz -B "$BUILD" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g1" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build "$BUILD" -j "$JOBS" --target "${TARGETS[@]}"

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
ARTIFACTS=$ROOT/$BUILD/fuzz-artifacts
rm -rf "$ARTIFACTS"
# The settings target writes its file under TMPDIR.
export TMPDIR=$WORK
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Leaks inside third-party libraries only, as in the sanitizer run.
export LSAN_OPTIONS="suppressions=$ROOT/tools/ci/lsan.supp:print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

CORES=$(nproc 2>/dev/null || echo 2)
pids=()
for t in "${TARGETS[@]}"; do
  # A free core first: wait for the oldest running target.
  if [ ${#pids[@]} -ge "$CORES" ]; then
    wait "${pids[$((${#pids[@]} - CORES))]}" || true
  fi
  mkdir -p "$WORK/$t/corpus" "$WORK/$t/artifacts"
  cp "fuzz/corpus/$t/"* "$WORK/$t/corpus/"
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=(-dict="fuzz/$t.dict")
  # The exit status goes to a file: a target waited for above is no child
  # to wait for again.
  ( rc=0
    "$BUILD/bin/$t" -max_total_time="$TIME" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 "${dict[@]}" \
      -artifact_prefix="$WORK/$t/artifacts/" "$WORK/$t/corpus" >"$WORK/$t/log" 2>&1 || rc=$?
    echo "$rc" >"$WORK/$t/rc" ) &
  pids+=($!)
done

status=0
for i in "${!TARGETS[@]}"; do
  t=${TARGETS[$i]}
  wait "${pids[$i]}" 2>/dev/null || true
  rc=$(cat "$WORK/$t/rc" 2>/dev/null || echo "?")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$WORK/$t/log")
  if [ "$rc" != 0 ] || [ -n "$(ls -A "$WORK/$t/artifacts")" ]; then
    echo "fuzz: $t FAILED (exit $rc)" >&2
    tail -n 60 "$WORK/$t/log" >&2
    mkdir -p "$ARTIFACTS/$t"
    cp -r "$WORK/$t/artifacts/." "$ARTIFACTS/$t/"
    echo "fuzz: failing inputs in $ARTIFACTS/$t" >&2
    status=1
  else
    echo "fuzz: $t passed, ${runs:-?} inputs in ${TIME} s"
  fi
done
exit "$status"
