#!/usr/bin/env bash
# Builds the core tests and the fuzz targets with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-checked/ (CHECKED_BUILD_DIR overrides) and runs the tests under ctest; any finding
# stops the test that made it. The fuzz targets are run by scripts/fuzz.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CHECKED_BUILD_DIR:-build-checked}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVL_FUZZ=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)" --target corvl_tests corvl_fuzz
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Half the cores for the tests: each one runs a sandbox network beside the checked core, and the
# real-window tests run beside them (CHECKED_TEST_JOBS overrides).
jobs=${CHECKED_TEST_JOBS:-$(( ($(nproc) + 1) / 2 ))}
(cd "$build" && ctest --output-on-failure -j "$jobs")
