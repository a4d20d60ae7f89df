#!/usr/bin/env bash
# Sets up a Debian machine, builds, and either starts the installer on the demo package or runs
# the test suite. Safe to run again: it installs and rebuilds only what is missing or changed.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$(pwd)
BUILD=${ZINDRA_BUILD:-$ROOT/build}
ASAN_BUILD=${ZINDRA_ASAN_BUILD:-$ROOT/build-asan}
FUZZ_BUILD=${ZINDRA_FUZZ_BUILD:-$ROOT/build-fuzz}
TSAN_BUILD=${ZINDRA_TSAN_BUILD:-$ROOT/build-tsan}

PACKAGES=(build-essential cmake pkg-config qt6-base-dev libgl-dev libarchive-dev libarchive-tools libssl-dev
  libgtest-dev googletest fonts-liberation fonts-dejavu fonts-terminus xvfb xauth xdotool unar clang
  libclang-rt-14-dev x11-utils x11-apps imagemagick patchelf lintian)

setup() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Configures every time with the build's own options, so a folder configured by another command
# (or by hand) is brought back to them; an unchanged configuration rebuilds nothing.
build() {
  local dir=$1
  shift
  cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
}

# Without ../shared/fixtures the tests that read it skip; counts them in a test folder's last run
# (gtest prints the skip message and then "[  SKIPPED ]" in each such test's output).
fixture_skips() {
  awk '/^[0-9]+\/[0-9]+ Test: / { n += fixture && skipped; fixture = 0; skipped = 0 }
       /shared (RAR )?fixture/ && /not found|not present|not available|absent/ { fixture = 1 }
       /\[  SKIPPED \]/ { skipped = 1 }
       END { print n + (fixture && skipped) }' "$1/Testing/Temporary/LastTest.log" 2>/dev/null || echo 0
}

case "${1:-}" in
  demo)
    setup
    build "$BUILD" -DZINDRA_SANITIZE=OFF -DZINDRA_FUZZ=OFF
    exec "$BUILD/demo-package/zindra-installer"
    ;;
  test)
    setup
    status=0
    build "$BUILD" -DZINDRA_WERROR=ON -DZINDRA_SANITIZE=OFF -DZINDRA_FUZZ=OFF
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" || status=1

    # The same suite under AddressSanitizer and UndefinedBehaviorSanitizer; any report fails the
    # test that made it. The build lists each test program's tests by running it, so the options
    # hold for the build as well. The end-to-end run under Xvfb is left to the build above.
    export ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:check_initialization_order=1:strict_init_order=1
    export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
    export LSAN_OPTIONS=suppressions=$ROOT/tests/sanitizer/lsan.supp:print_suppressions=0
    build "$ASAN_BUILD" -DZINDRA_WERROR=ON -DZINDRA_SANITIZE=ON -DZINDRA_FUZZ=OFF
    QT_QPA_PLATFORM=offscreen ctest --test-dir "$ASAN_BUILD" --output-on-failure -j"$(nproc)" \
      -E '^EndToEnd\.' || status=1

    # The archive layer writes on a thread of its own: its extraction tests under ThreadSanitizer
    # (a build of that layer and those tests alone).
    build "$TSAN_BUILD" -DZINDRA_WERROR=ON -DZINDRA_TSAN=ON -DZINDRA_SANITIZE=OFF -DZINDRA_FUZZ=OFF
    TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$TSAN_BUILD" --output-on-failure -j"$(nproc)" || status=1

    # The fuzz targets, built with clang: their seeds and kept findings, then a short mutation run.
    build "$FUZZ_BUILD" -DZINDRA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++
    ctest --test-dir "$FUZZ_BUILD" --output-on-failure -j"$(nproc)" || status=1

    if [ ! -d "$ROOT/../shared/fixtures" ]; then
      echo "../shared/fixtures is absent: $(fixture_skips "$BUILD") tests skipped for it in $BUILD," \
        "$(fixture_skips "$ASAN_BUILD") in $ASAN_BUILD"
    fi
    exit $status
    ;;
  *)
    echo "usage: $0 demo|test" >&2
    exit 2
    ;;
esac
