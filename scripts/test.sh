#!/usr/bin/env bash
# Installs everything, builds, and runs every test: C++ (ctest), page modules (node --test), the
# real window under Xvfb through WebKitWebDriver, and the checked builds (sanitizers and fuzzing).
# Prints the time of each stage at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
timings=()
stage() {
  local name=$1 start=$SECONDS rc=0
  shift
  "$@" || rc=$?
  timings+=("$(printf '%-22s %4d s' "$name" $((SECONDS - start)))")
  return $rc
}
report() {
  local t
  echo "---- stage times ----"
  for t in "${timings[@]}"; do echo "$t"; done
}
trap report EXIT

page_tests() {
  shopt -s globstar nullglob
  local files=(public/**/*.test.mjs)
  if [ ${#files[@]} -gt 0 ]; then node --test "${files[@]}"; fi
}
page_fuzz() {
  if [ -f public/fuzz/run.mjs ]; then node public/fuzz/run.mjs --seconds "${FUZZ_SECONDS:-10}"; fi
}

stage "install" ./scripts/install-deps.sh
stage "build" ./scripts/build.sh
stage "core tests" bash -c "cd '$BUILD_DIR' && ctest --output-on-failure -j '$(nproc)'"
stage "page tests" page_tests

# The checked builds (sanitizers and fuzzing, build-checked/) run beside the real-window tests, at
# the lowest priority: they use the cores the window leaves idle, and the window's tests must hold
# on a loaded machine anyway. The core tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# then every fuzz target for FUZZ_SECONDS (default 10) over its seeds and fresh inputs, then the
# page's own fuzz runner.
checked() {
  local start=$SECONDS
  ./scripts/test-sanitized.sh && echo "sanitized tests: $((SECONDS - start)) s" &&
    ./scripts/fuzz.sh && page_fuzz && echo "checked builds and fuzz: $((SECONDS - start)) s"
}
mkdir -p "${CHECKED_BUILD_DIR:-build-checked}"
checked_log="${CHECKED_BUILD_DIR:-build-checked}/checked.log"
rm -f "$checked_log.rc"
checked_start=$SECONDS
# Its exit code and its own time (in seconds since it began) end up in the .rc file.
setsid nice -n 19 bash -c "$(declare -f checked page_fuzz); checked >'$checked_log' 2>&1; echo \$? \$SECONDS >'$checked_log.rc'" &
checked_pid=$!
trap 'kill -- -$checked_pid 2>/dev/null || true; report' EXIT
e2e_rc=0
stage "real-window tests" tests/e2e/run.sh || e2e_rc=$?
wait "$checked_pid" || true
trap report EXIT
checked_rc=1 checked_secs=$((SECONDS - checked_start))
[ -f "$checked_log.rc" ] && read -r checked_rc checked_secs <"$checked_log.rc"
timings+=("$(printf '%-22s %4d s' "checked (beside)" "$checked_secs")")
grep -E "^(sanitized tests|checked builds|fuzz |100% tests passed|[0-9]+% tests passed)" "$checked_log" || true
if [ "$checked_rc" != 0 ]; then
  echo "---- the checked builds failed (log: $checked_log) ----"
  tail -n 200 "$checked_log"
fi
[ "$e2e_rc" = 0 ] && [ "$checked_rc" = 0 ]
