#!/usr/bin/env bash
# The newcomer's two commands:
#   bash tools/dev.sh run      set up, build, open the screen on the sample database
#   bash tools/dev.sh test     set up, build, run every test
# and the Windows build:
#   bash tools/dev.sh windows  set up, build Qt for Windows once, cross-build,
#                              lay out dist/windows/, run the tests under Wine
set -euo pipefail
cd "$(dirname "$0")/.."

cmd=${1:-}
BUILD=${BUILD:-build}
JOBS=$(nproc 2>/dev/null || echo 2)

# build [TARGET...]: everything, or only the given targets and what they need.
build() {
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  local targets=()
  [ $# -gt 0 ] && targets=(--target "$@")
  cmake --build "$BUILD" -j "$JOBS" "${targets[@]}"
}

case "$cmd" in
  run)
    bash tools/setup.sh
    # The demo host, the module (with its libraries and the sample database).
    build zebhost zeb00400
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
      echo "No display found: the screen needs a desktop session (or set QT_QPA_PLATFORM)." >&2
      echo "A picture of the screen is in docs/screen.png." >&2
      exit 1
    fi
    shift
    exec "$BUILD/bin/zebhost" "$@"
    ;;
  test)
    # run-tests.sh prints these times with its own and the total.
    ZEB_CI_START=$(date +%s)
    export ZEB_CI_START
    bash tools/setup.sh --test
    ZEB_CI_SETUP_S=$(($(date +%s) - ZEB_CI_START))
    export ZEB_CI_SETUP_S
    echo "==== set-up: $ZEB_CI_SETUP_S s"
    # Qt for Windows, when not cached, builds at the lowest priority beside
    # the native build and the Linux suites, on the cores their waits on
    # timers, displays and servers leave idle; the Windows step waits for it
    # (the script's lock) and reuses it.
    if [ ! -e "$(bash tools/windows/build-qt.sh --prefix)/.zeb-complete" ]; then
      mkdir -p "$BUILD"
      echo "==== Qt for Windows: building in the background (log $BUILD/winqt-background.log)"
      setsid nice -n 19 bash tools/windows/build-qt.sh >"$BUILD/winqt-background.log" 2>&1 </dev/null &
      qtpid=$!
      # A failed native build ends the run: the Qt build goes with it.
      trap 'kill -- -"$qtpid" 2>/dev/null || true' EXIT
    fi
    start=$(date +%s)
    build
    ZEB_CI_BUILD_S=$(($(date +%s) - start))
    export ZEB_CI_BUILD_S
    echo "==== build: $ZEB_CI_BUILD_S s"
    bash tools/run-tests.sh "$BUILD"
    ;;
  windows)
    bash tools/setup.sh --windows
    # The native tree gives the glyph renderer, the sample database and the
    # zebhost.ini template.
    build zebglyphs zebsample zebhost-ini
    bash tools/windows/build.sh "$BUILD"
    bash tools/windows/wine-tests.sh build-windows
    ;;
  *)
    echo "usage: bash tools/dev.sh run|test|windows" >&2
    exit 2
    ;;
esac
