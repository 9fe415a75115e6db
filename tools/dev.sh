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
    bash tools/setup.sh --test
    build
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
