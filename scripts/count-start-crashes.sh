#!/usr/bin/env bash
# Counts the starts whose page's web process ended (not a test): starts the program N times, each
# with a fresh HOME against one sandbox network, in a real window under Xvfb with a private
# keyring, and waits for the page's first paint and SETTLE_MS more. A start counts when its error
# output has the engine's fatal error or the program's "web process ended" line.
#   scripts/count-start-crashes.sh [starts]     (default 100)
# PIN (a core list for taskset, e.g. 0,1) pins the program with its web processes; BUILD_DIR selects
# the build; SETTLE_MS (default 4000) is the wait after the first paint; PAINT_TIMEOUT_S (default
# 60) bounds a start. The error output of each counted start is kept in KEEP_DIR (default a new
# folder under /tmp).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ -z "${CORVL_IN_KEYRING:-}" ]; then exec "$root/tests/with-keyring.sh" "$0" "$@"; fi
if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" "$0" "$@"; fi
starts=${1:-100}
build=${BUILD_DIR:-build}
[[ $build = /* ]] || build="$root/$build"
program="$build/corvelline-sandboxed"
settle_ms=${SETTLE_MS:-4000}
paint_timeout_s=${PAINT_TIMEOUT_S:-60}
keep=${KEEP_DIR:-$(mktemp -d /tmp/corvl-start-crashes.XXXXXX)}
mkdir -p "$keep"
pin=()
[ -n "${PIN:-}" ] && pin=(taskset -c "$PIN")
for bin in "$program" "$build/corvl-sandbox"; do
  [ -x "$bin" ] || { echo "count: $bin is not built (run scripts/build.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
sandbox_pid=
trap '[ -n "$sandbox_pid" ] && kill "$sandbox_pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
"$build/corvl-sandbox" --env-file "$work/sandbox.env" 2>"$work/sandbox.log" &
sandbox_pid=$!
for _ in $(seq 1 300); do
  [ -s "$work/sandbox.env" ] && break
  kill -0 "$sandbox_pid" 2>/dev/null || { echo "count: the sandbox did not start" >&2; exit 1; }
  sleep 0.1
done
set -a
# shellcheck disable=SC1091
. "$work/sandbox.env"
set +a

# Ends the process group $1 (the program and its web processes) and waits until it has gone.
stop_group() {
  local sig
  for sig in TERM KILL; do
    kill -"$sig" -- "-$1" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 -- "-$1" 2>/dev/null || break
      sleep 0.05
    done
  done
  wait "$1" 2>/dev/null || true
}

# One start: prints "ended" when its web process ended, "ok" when it painted and stayed, else "none".
one_start() {
  local n=$1 home="$work/home" pid deadline painted=0
  rm -rf "$home"
  mkdir -p "$home/data"
  HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
    NO_AT_BRIDGE=1 CORVL_STARTUP_PROBE=1 setsid "${pin[@]}" "$program" >"$work/out" 2>"$work/err" &
  pid=$!
  deadline=$(($(date +%s) + paint_timeout_s))
  while [ "$(date +%s)" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
    if grep -q '^first-paint-epoch-ms ' "$work/out"; then painted=1; break; fi
    sleep 0.05
  done
  [ $painted = 1 ] && sleep "$(awk -v m="$settle_ms" 'BEGIN {print m / 1000}')"
  stop_group "$pid"
  if grep -qE 'fatal error|web process ended' "$work/err"; then
    cp "$work/err" "$keep/start-$n.err"
    echo ended
  elif [ $painted = 1 ]; then
    echo ok
  else
    cp "$work/err" "$keep/start-$n.err"
    echo none
  fi
}

ended=0 none=0
for n in $(seq 1 "$starts"); do
  r=$(one_start "$n")
  case $r in
    ended) ended=$((ended + 1)); echo "start $n: web process ended ($(grep -m1 -oE 'fatal error.{0,60}|web process ended.*' "$keep/start-$n.err"))" ;;
    none) none=$((none + 1)); echo "start $n: no first paint within $paint_timeout_s s" ;;
  esac
done
echo "starts: $starts, web process ended: $ended, no first paint: $none (pinned: ${PIN:-no}; logs of counted starts: $keep)"
