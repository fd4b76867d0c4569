#!/usr/bin/env bash
# Start-up benchmark (not a test): time from process start to the page's first paint, and the
# resident memory of the process with its web processes once idle, for the program and for a
# bare reference window (corvl_startup_reference: GTK, one web view, a small page from a custom
# scheme, compositing off as in the program), run alternately, with medians and the program's
# figures against the reference's. WebKit's compositing overrides are cleared from the
# environment, so each side runs with its own (the same) policy.
#   scripts/bench-startup.sh [runs]     (default 7)
# BUILD_DIR selects the build, SETTLE_MS the idle pause before memory is read (default 3000),
# PAINT_TIMEOUT_S how long a run may take to paint (default 60). A run that does not paint is
# reported and left out of the medians; the benchmark itself never fails on a slow run.
# Each run gets a fresh HOME under Xvfb (started here when there is no DISPLAY).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=${1:-7}
build="$root/${BUILD_DIR:-build}"
program="${CORVL_BENCH_BIN:-$build/corvelline}"
reference="${CORVL_BENCH_REFERENCE:-$build/corvl_startup_reference}"
settle_ms=${SETTLE_MS:-3000}
paint_timeout_s=${PAINT_TIMEOUT_S:-60}
for bin in "$program" "$reference"; do
  [ -x "$bin" ] || { echo "bench: $bin is not built (run scripts/build.sh)" >&2; exit 1; }
done
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$0" "$@"
fi

# kB of VmRSS and Pss (smaps_rollup) of a process.
mem_of() {
  local pid=$1 rss pss
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || true)
  echo "${rss:-0} ${pss:-0}"
}

# The process and all its descendants.
tree_of() {
  local pids=("$1") i=0 child
  while [ $i -lt ${#pids[@]} ]; do
    for child in $(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null); do pids+=("$child"); done
    i=$((i + 1))
  done
  echo "${pids[@]}"
}

# True while the process exists and is not a zombie.
alive() {
  local state
  state=$(awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true)
  [ -n "$state" ] && [ "$state" != Z ]
}

# Ends the process tree and waits until every member has gone, so nothing still writes into
# the run's HOME (a web process saves its shader cache on the way out) when it is removed.
stop_tree() {
  local pid=$1 members p sig
  members=$(tree_of "$pid")
  for sig in TERM KILL; do
    kill -"$sig" "$pid" 2>/dev/null || true
    for _ in $(seq 1 200); do
      local left=0
      for p in $(tree_of "$pid") $members; do alive "$p" && left=1 && break; done
      [ $left = 0 ] && break
      sleep 0.05
    done
    for p in $members; do alive "$p" && kill -"$sig" "$p" 2>/dev/null || true; done
  done
  wait "$pid" 2>/dev/null || true
}

# One start of $2 (labelled $1): prints "paint_ms rss_kb pss_kb processes", or "none".
measure() {
  local label=$1 bin=$2 home out start_ns pid paint="" deadline
  home=$(mktemp -d)
  out="$home/out.txt"
  start_ns=$(date +%s%N)
  env -u WEBKIT_DISABLE_COMPOSITING_MODE -u WEBKIT_FORCE_COMPOSITING_MODE \
    HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    NO_AT_BRIDGE=1 CORVL_STARTUP_PROBE=1 "$bin" >"$out" 2>/dev/null &
  pid=$!
  deadline=$(($(date +%s) + paint_timeout_s))
  while [ "$(date +%s)" -lt "$deadline" ]; do
    paint=$(awk '/^first-paint-epoch-ms / {print $2; exit}' "$out")
    [ -n "$paint" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.02
  done
  if [ -z "$paint" ]; then
    stop_tree "$pid"
    rm -rf "$home"
    echo none
    return
  fi
  sleep "$(awk -v m="$settle_ms" 'BEGIN {print m / 1000}')"
  local rss=0 pss=0 n=0 p r s
  for p in $(tree_of "$pid"); do
    read -r r s < <(mem_of "$p")
    rss=$((rss + r)) pss=$((pss + s)) n=$((n + 1))
  done
  stop_tree "$pid"
  rm -rf "$home"
  awk -v p="$paint" -v s="$start_ns" -v r="$rss" -v q="$pss" -v n="$n" 'BEGIN {printf "%.1f %d %d %d\n", p - s / 1e6, r, q, n}'
}

results=$(mktemp)
trap 'rm -f "$results"' EXIT
for run in $(seq 1 "$runs"); do
  # Alternate the order so neither side always runs on a warmer machine.
  if [ $((run % 2)) = 1 ]; then order="reference program"; else order="program reference"; fi
  for label in $order; do
    if [ "$label" = program ]; then bin=$program; else bin=$reference; fi
    m=$(measure "$label" "$bin")
    if [ "$m" = none ]; then
      printf 'run %d: %-9s no first paint within %d s\n' "$run" "$label" "$paint_timeout_s"
      continue
    fi
    read -r paint rss pss n <<<"$m"
    printf 'run %d: %-9s first paint %7.1f ms | RSS %6.1f MiB | PSS %6.1f MiB (%d processes)\n' \
      "$run" "$label" "$paint" "$(awk -v k="$rss" 'BEGIN{print k/1024}')" "$(awk -v k="$pss" 'BEGIN{print k/1024}')" "$n"
    echo "$label $paint $rss $pss" >>"$results"
  done
done

# Median of column $2 of the lines of label $1.
median() {
  awk -v l="$1" -v c="$2" '$1 == l {print $c}' "$results" | sort -g | awk '{a[NR]=$1} END {
    if (NR == 0) { print "nan"; exit }
    print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2 }'
}
echo
printf '%-10s %22s %16s %16s %6s\n' "" "first paint (median)" "RSS (median)" "PSS (median)" "runs"
for label in reference program; do
  count=$(awk -v l="$label" '$1 == l' "$results" | wc -l)
  printf '%-10s %19.1f ms %12.1f MiB %12.1f MiB %6d\n' "$label" "$(median "$label" 2)" \
    "$(awk -v k="$(median "$label" 3)" 'BEGIN{print k/1024}')" "$(awk -v k="$(median "$label" 4)" 'BEGIN{print k/1024}')" "$count"
done
awk -v pp="$(median program 2)" -v rp="$(median reference 2)" -v pr="$(median program 3)" -v rr="$(median reference 3)" \
    -v ps="$(median program 4)" -v rs="$(median reference 4)" 'BEGIN {
  if (pp == "nan" || rp == "nan") { print "program against reference: not enough runs painted"; exit }
  printf "program against reference: first paint %.2fx, RSS %+.1f MiB, PSS %+.1f MiB\n", pp / rp, (pr - rr) / 1024, (ps - rs) / 1024 }'
