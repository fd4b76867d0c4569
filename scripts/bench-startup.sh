#!/usr/bin/env bash
# Start-up benchmark (not a test): time from process start to the page's first paint, and the
# resident memory of the process with its web processes once idle, for the program and for a
# bare reference window (corvl_startup_reference: GTK, one web view, a small page from a custom
# scheme, compositing off as in the program), run alternately, with medians and the program's
# figures against the reference's. WebKit's compositing overrides are cleared from the
# environment, so each side runs with its own (the same) policy.
# Memory is read twice in each run: SETTLE_MS after the first paint, and IDLE_S after the start,
# once the OCR worker the start began has gone unused (it ends after two minutes). The program
# runs with default settings and with picture scanning off (stored in its page settings before
# the start, the same run otherwise); a driven window (scripts/bench-startup-window.mjs) gives the
# memory 10 s and 30 s after picture scanning is turned off while its worker is loaded.
#   scripts/bench-startup.sh [runs]     (default 7)
# BUILD_DIR selects the build, SETTLE_MS the idle pause before memory is read (default 3000),
# IDLE_S the time after the start of the second reading (default 180; 0 leaves it out, and the
# driven window), PAINT_TIMEOUT_S how long a run may take to paint (default 60). A run that does
# not paint is reported and left out of the medians; the benchmark itself never fails on a slow run.
# Each run gets a fresh HOME under Xvfb (started here when there is no DISPLAY).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs=${1:-7}
build="$root/${BUILD_DIR:-build}"
program="${CORVL_BENCH_BIN:-$build/corvelline}"
reference="${CORVL_BENCH_REFERENCE:-$build/corvl_startup_reference}"
settle_ms=${SETTLE_MS:-3000}
idle_s=${IDLE_S:-180}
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

# The memory of the process tree: "rss_kb pss_kb processes".
tree_memory() {
  local rss=0 pss=0 n=0 p r s
  for p in $(tree_of "$1"); do
    read -r r s < <(mem_of "$p")
    rss=$((rss + r)) pss=$((pss + s)) n=$((n + 1))
  done
  echo "$rss $pss $n"
}

# One start of $1, in a fresh HOME with the page data of $2 (a folder, or empty for none):
# prints "paint_ms rss_kb pss_kb processes idle_rss_kb idle_pss_kb", or "none".
measure() {
  local bin=$1 seed=$2 home out start_ns pid paint="" deadline
  home=$(mktemp -d)
  out="$home/out.txt"
  if [ -n "$seed" ]; then mkdir -p "$home/data" && cp -a "$seed" "$home/data/"; fi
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
  local rss pss n irss=0 ipss=0 left
  read -r rss pss n < <(tree_memory "$pid")
  if [ "$idle_s" -gt 0 ]; then
    left=$(awk -v s="$start_ns" -v now="$(date +%s%N)" -v i="$idle_s" 'BEGIN {l = i - (now - s) / 1e9; print (l > 0) ? l : 0}')
    sleep "$left"
    read -r irss ipss _ < <(tree_memory "$pid")
    # Gone before the second reading: left out of its median.
    [ "$irss" = 0 ] && irss=nan ipss=nan
  fi
  stop_tree "$pid"
  rm -rf "$home"
  awk -v p="$paint" -v s="$start_ns" -v r="$rss" -v q="$pss" -v n="$n" -v ir="$irss" -v iq="$ipss" \
    'BEGIN {printf "%.1f %d %d %d %s %s\n", p - s / 1e6, r, q, n, ir, iq}'
}

mib() { awk -v k="$1" 'BEGIN {print k / 1024}'; }

# The page settings with picture scanning off, stored once by a driven window; without the driver
# the runs with scanning off are left out.
driven=0
off_seed=""
if [ "$idle_s" -gt 0 ] && command -v WebKitWebDriver >/dev/null && command -v node >/dev/null; then
  prepared=$(mktemp -d)
  if node "$root/scripts/bench-startup-window.mjs" prepare "$prepared" "$program" >/dev/null 2>&1 &&
    [ -d "$prepared/data/com.corvelline.app/webview" ]; then
    off_seed=$(mktemp -d)/com.corvelline.app
    mkdir -p "$off_seed" && cp -a "$prepared/data/com.corvelline.app/webview" "$off_seed/"
    driven=1
  else
    echo "bench: the driven window did not start; the runs with picture scanning off are left out" >&2
  fi
  rm -rf "$prepared"
fi

results=$(mktemp)
trap 'rm -f "$results"; [ -n "$off_seed" ] && rm -rf "$(dirname "$off_seed")"' EXIT
labels="reference program"
[ "$driven" = 1 ] && labels="reference program scan-off"
for run in $(seq 1 "$runs"); do
  # Alternate the order so neither side always runs on a warmer machine.
  order=$labels
  [ $((run % 2)) = 0 ] && order=$(echo "$labels" | awk '{for (i = NF; i > 0; i--) printf "%s%s", $i, (i > 1 ? " " : "\n")}')
  for label in $order; do
    case $label in
      reference) m=$(measure "$reference" "") ;;
      program) m=$(measure "$program" "") ;;
      scan-off) m=$(measure "$program" "$off_seed") ;;
    esac
    if [ "$m" = none ]; then
      printf 'run %d: %-9s no first paint within %d s\n' "$run" "$label" "$paint_timeout_s"
      continue
    fi
    read -r paint rss pss n irss ipss <<<"$m"
    printf 'run %d: %-9s first paint %7.1f ms | RSS %6.1f MiB | PSS %6.1f MiB (%d processes)' \
      "$run" "$label" "$paint" "$(mib "$rss")" "$(mib "$pss")" "$n"
    if [ "$irss" = nan ]; then printf ' | ended before %d s' "$idle_s"
    elif [ "$idle_s" -gt 0 ]; then printf ' | at %d s: RSS %6.1f MiB, PSS %6.1f MiB' "$idle_s" "$(mib "$irss")" "$(mib "$ipss")"; fi
    printf '\n'
    echo "$label $paint $rss $pss $irss $ipss" >>"$results"
  done
  if [ "$driven" = 1 ]; then
    home=$(mktemp -d)
    if m=$(SETTLE_MS=$settle_ms node "$root/scripts/bench-startup-window.mjs" running-off "$home" "$program" 2>/dev/null); then
      read -r rss pss rss10 pss10 rss30 pss30 <<<"$m"
      printf 'run %d: scanning turned off in a running window: PSS %6.1f MiB before, %6.1f MiB 10 s after, %6.1f MiB 30 s after (RSS %6.1f, %6.1f, %6.1f)\n' \
        "$run" "$(mib "$pss")" "$(mib "$pss10")" "$(mib "$pss30")" "$(mib "$rss")" "$(mib "$rss10")" "$(mib "$rss30")"
      echo "running 0 $rss $pss $rss10 $pss10 $rss30 $pss30" >>"$results"
    else
      printf 'run %d: the driven window failed\n' "$run"
    fi
    rm -rf "$home"
  fi
done

# Median of column $2 of the lines of label $1.
median() {
  awk -v l="$1" -v c="$2" '$1 == l && $c != "nan" {print $c}' "$results" | sort -g | awk '{a[NR]=$1} END {
    if (NR == 0) { print "nan"; exit }
    print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2 }'
}
echo
printf '%-10s %22s %16s %16s' "" "first paint (median)" "RSS (median)" "PSS (median)"
[ "$idle_s" -gt 0 ] && printf ' %18s %18s' "RSS at $idle_s s" "PSS at $idle_s s"
printf ' %6s\n' "runs"
for label in $labels; do
  count=$(awk -v l="$label" '$1 == l' "$results" | wc -l)
  printf '%-10s %19.1f ms %12.1f MiB %12.1f MiB' "$label" "$(median "$label" 2)" "$(mib "$(median "$label" 3)")" "$(mib "$(median "$label" 4)")"
  [ "$idle_s" -gt 0 ] && printf ' %14.1f MiB %14.1f MiB' "$(mib "$(median "$label" 5)")" "$(mib "$(median "$label" 6)")"
  printf ' %6d\n' "$count"
done
awk -v pp="$(median program 2)" -v rp="$(median reference 2)" -v pr="$(median program 3)" -v rr="$(median reference 3)" \
    -v ps="$(median program 4)" -v rs="$(median reference 4)" 'BEGIN {
  if (pp == "nan" || rp == "nan") { print "program against reference: not enough runs painted"; exit }
  printf "program against reference: first paint %.2fx, RSS %+.1f MiB, PSS %+.1f MiB\n", pp / rp, (pr - rr) / 1024, (ps - rs) / 1024 }'
if [ "$idle_s" -gt 0 ]; then
  for label in program scan-off; do
    awk -v l="$label" -v t="$idle_s" -v p="$(median "$label" 6)" -v r="$(median reference 6)" 'BEGIN {
      if (p == "nan" || r == "nan") exit
      d = (p - r) / 1024
      printf "%s against reference %d s after the start: PSS %+.1f MiB (goal for default settings: within 45 MiB)\n", l, t, d }'
  done
  awk -v b="$(median running 4)" -v t="$(median running 6)" -v h="$(median running 8)" -v r="$(median reference 6)" 'BEGIN {
    if (b == "nan") exit
    printf "scanning turned off in a running window: PSS %.1f MiB before, %.1f MiB 10 s after (%+.1f), %.1f MiB 30 s after (%+.1f; %+.1f MiB against the idle reference)\n",
      b / 1024, t / 1024, (t - b) / 1024, h / 1024, (h - b) / 1024, (h - r) / 1024 }'
fi
