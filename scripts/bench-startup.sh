#!/usr/bin/env bash
# Start-up benchmark (not a test): time from process start to the page's first paint, and the
# resident memory of the program with its web processes a moment after that.
#   scripts/bench-startup.sh [runs]        (default 5; BUILD_DIR selects the build, SETTLE_MS the pause)
# Each run starts the built program with a fresh HOME under Xvfb (started here when no DISPLAY).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=${1:-5}
bin="${CORVL_BENCH_BIN:-$root/${BUILD_DIR:-build}/corvelline}"
settle_ms=${SETTLE_MS:-1500}
[ -x "$bin" ] || { echo "bench: $bin is not built (run scripts/build.sh)" >&2; exit 1; }
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$0" "$@"
fi

# kB of VmRSS and Pss (smaps_rollup) of a process.
mem_of() {
  local pid=$1 rss pss
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
  pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
  echo "${rss:-0} ${pss:-0}"
}

# The process and all its descendants.
tree_of() {
  local pids=("$1") i=0
  while [ $i -lt ${#pids[@]} ]; do
    for child in $(cat /proc/"${pids[$i]}"/task/*/children 2>/dev/null); do pids+=("$child"); done
    i=$((i + 1))
  done
  echo "${pids[@]}"
}

paints=()
report=()
for run in $(seq 1 "$runs"); do
  home=$(mktemp -d)
  out="$home/out.txt"
  start_ns=$(date +%s%N)
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    NO_AT_BRIDGE=1 CORVL_STARTUP_PROBE=1 "$bin" >"$out" 2>/dev/null &
  pid=$!
  paint=""
  for _ in $(seq 1 300); do
    paint=$(awk '/^first-paint-epoch-ms / {print $2; exit}' "$out")
    [ -n "$paint" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$paint" ]; then
    echo "run $run: no first paint within 15 s" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$home"
    exit 1
  fi
  paint_ms=$(awk -v p="$paint" -v s="$start_ns" 'BEGIN {printf "%.1f", p - s / 1e6}')
  sleep "$(awk -v m="$settle_ms" 'BEGIN {print m / 1000}')"
  own_rss=0 own_pss=0 web_rss=0 web_pss=0 nproc=0
  for p in $(tree_of "$pid"); do
    read -r rss pss < <(mem_of "$p")
    if [ "$p" = "$pid" ]; then own_rss=$rss own_pss=$pss; else web_rss=$((web_rss + rss)) web_pss=$((web_pss + pss)); fi
    nproc=$((nproc + 1))
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$home"
  paints+=("$paint_ms")
  line=$(printf 'run %d: first paint %7.1f ms | RSS program %6.1f MiB + web processes %6.1f MiB = %6.1f MiB (%d processes) | PSS total %6.1f MiB' \
    "$run" "$paint_ms" "$(awk -v k="$own_rss" 'BEGIN{print k/1024}')" "$(awk -v k="$web_rss" 'BEGIN{print k/1024}')" \
    "$(awk -v k="$((own_rss + web_rss))" 'BEGIN{print k/1024}')" "$nproc" \
    "$(awk -v k="$((own_pss + web_pss))" 'BEGIN{print k/1024}')")
  echo "$line"
  report+=("$((own_rss + web_rss)) $((own_pss + web_pss))")
done

printf '%s\n' "${paints[@]}" | sort -n | awk '{a[NR]=$1} END {
  m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2
  printf "first paint: median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n", m, a[1], a[NR], NR }'
printf '%s\n' "${report[@]}" | sort -n | awk '{r[NR]=$1; p[NR]=$2} END {
  i = int((NR+1)/2)
  printf "resident memory after start (median run): RSS %.1f MiB, PSS %.1f MiB (program and its web processes)\n", r[i]/1024, p[i]/1024 }'
