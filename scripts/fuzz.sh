#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/, libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer)
# into build-checked/ (beside the sanitized tests, see test-sanitized.sh) and runs each for a short while over its seeds and fresh inputs, several at a
# time. A target that finds a fault fails the run; its input is kept in build-checked/fuzz-findings/.
#   FUZZ_SECONDS   seconds per target (default 10)
#   FUZZ_MAX_LEN   largest input in bytes (default 8192)
#   CHECKED_BUILD_DIR build folder (default build-checked)
#   arguments      target names (e.g. strict_json), default all
set -euo pipefail
cd "$(dirname "$0")/.."
build=${CHECKED_BUILD_DIR:-build-checked}
seconds=${FUZZ_SECONDS:-10}
max_len=${FUZZ_MAX_LEN:-8192}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVL_FUZZ=ON ${CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j "$(nproc)" --target corvl_fuzz

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do
    name=$(basename "$src" .cpp)
    targets+=("${name%_fuzz}")
  done
fi

logs="$build/fuzz-logs"
findings="$build/fuzz-findings"
mkdir -p "$logs" "$findings"
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
  local name=$1 fresh="$build/fuzz-corpus/$1"
  mkdir -p "$fresh"
  # New inputs go to the scratch corpus first; the seeds in fuzz/corpus are only read.
  "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$findings/$name-" -print_final_stats=1 "$fresh" "fuzz/corpus/$name" >"$logs/$name.log" 2>&1
  echo $? >"$logs/$name.rc"
}

failed=()
running=0
for name in "${targets[@]}"; do
  [ -x "$build/fuzz/${name}_fuzz" ] || { echo "no fuzz target $name" >&2; exit 2; }
  rm -f "$logs/$name.rc"
  (set +e; run_one "$name") &
  running=$((running + 1))
  if [ "$running" -ge "$(nproc)" ]; then wait -n || true; running=$((running - 1)); fi
done
wait
for name in "${targets[@]}"; do
  if [ "$(cat "$logs/$name.rc" 2>/dev/null)" = 0 ]; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$logs/$name.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz $name: ok, $runs inputs in ${seconds} s"
  else
    failed+=("$name")
    echo "fuzz $name: FAILED (log: $logs/$name.log)"
    grep -E 'ERROR: |invariant broken|SUMMARY: |runtime error|Test unit written' "$logs/$name.log" | head -20 || true
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz targets that found a fault: ${failed[*]}"; exit 1; }
