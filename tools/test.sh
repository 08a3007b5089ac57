#!/usr/bin/env bash
# Installs what the tests need; builds the page (WebAssembly); cross-builds pakex for Windows
# and runs its tests under wine; builds pakex plainly (its tests then also compare the Windows
# build's listings and edits, and the page's and its module's, with its own), under
# AddressSanitizer and UndefinedBehaviorSanitizer, and under ThreadSanitizer (the encoder searches
# large inputs on several threads), and runs every test in each build; makes and checks the
# Debian package; builds the benchmarks; then runs the fuzz targets for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash tools/install-deps.sh --test

# The page: the WebAssembly build, whose module and page the plain build's tests hold against
# its own pakex-image, under Node and in headless Chromium.
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j"$jobs"

cmake --preset windows -DPAKEX_WEB_BUILD_DIR="$PWD/build-wasm" >/dev/null
cmake --build --preset windows -j"$jobs"
# Now and then wine fails to start one of many programs started at once: status 1, nothing
# printed, in a hundredth of a second (about one start in 150 with 30 at once here). Such a test
# is run again, up to three times in all; a test that fails on its own fails every time.
ctest --preset windows -j"$jobs" --repeat until-pass:3

cmake --preset default -DPAKEX_WINDOWS_BUILD_DIR="$PWD/build-windows" -DPAKEX_WEB_BUILD_DIR="$PWD/build-wasm" >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build -j"$jobs" --output-on-failure

# The Debian package as the release preset makes it (with the page), and as the plain build
# makes it: lintian finds no error, the programs run, the man pages render and the page loads.
cmake --preset release -DPAKEX_WEB_BUILD_DIR="$PWD/build-wasm" >/dev/null
cmake --build build-release -j"$jobs"
bash tools/check-package.sh build-release
bash tools/check-package.sh build

cmake --preset sanitize >/dev/null
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize -j"$jobs" --output-on-failure

cmake --preset tsan >/dev/null
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -j"$jobs" --output-on-failure

# The benchmarks are built (not timed) so that they keep compiling.
cmake --preset bench >/dev/null
cmake --build build-bench -j"$jobs"

bash fuzz/run.sh "${PAKEX_FUZZ_SECONDS:-60}"
