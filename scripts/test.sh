#!/usr/bin/env bash
# Installs everything, builds, and runs every test: C++ (ctest), page modules (node --test),
# and the real window under Xvfb through WebKitWebDriver.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
BUILD_DIR=${BUILD_DIR:-build}
(cd "$BUILD_DIR" && ctest --output-on-failure -j "$(nproc)")
shopt -s globstar nullglob
page_tests=(public/**/*.test.mjs)
if [ ${#page_tests[@]} -gt 0 ]; then node --test "${page_tests[@]}"; fi
if [ -x tests/e2e/run.sh ]; then tests/e2e/run.sh; fi

# ---- Checked builds: sanitizers and fuzzing (build-checked/) ----
# The core tests under AddressSanitizer and UndefinedBehaviorSanitizer, then every fuzz target for
# FUZZ_SECONDS (default 10) over its seeds and fresh inputs, then the page's own fuzz runner.
./scripts/test-sanitized.sh
./scripts/fuzz.sh
if [ -f public/fuzz/run.mjs ]; then node public/fuzz/run.mjs --seconds "${FUZZ_SECONDS:-10}"; fi
# ---- end of checked builds ----
