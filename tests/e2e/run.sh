#!/usr/bin/env bash
# End-to-end tests: the built program in a real window under Xvfb, driven by WebKitWebDriver,
# with its own HOME and XDG folders and a private D-Bus session with an unlocked keyring.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
if [ -z "${CORVL_E2E_INNER:-}" ]; then
  export CORVL_E2E_INNER=1
  export CORVL_E2E_BIN="${CORVL_E2E_BIN:-$root/${BUILD_DIR:-build}/corvelline}"
  export CORVL_E2E_ARTIFACTS="${CORVL_E2E_ARTIFACTS:-$root/test-artifacts/e2e}"
  [ -x "$CORVL_E2E_BIN" ] || { echo "e2e: $CORVL_E2E_BIN is not built" >&2; exit 1; }
  # With cores to spare, the files run in groups side by side, each with its own display, D-Bus
  # session and keyring (CORVL_E2E_GROUPS overrides; given files run in one group).
  groups=${CORVL_E2E_GROUPS:-$(( $(nproc) >= 6 ? 2 : 1 ))}
  if [ $# -gt 0 ] || [ "$groups" -le 1 ]; then
    exec "$root/tests/with-keyring.sh" "$root/tests/e2e/run.sh" "$@"
  fi
  # Each file to the group with the fewest bytes so far, largest first: a rough balance by length.
  declare -a members sizes
  for ((g = 0; g < groups; g++)); do members[g]=""; sizes[g]=0; done
  while read -r size file; do
    best=0
    for ((g = 1; g < groups; g++)); do [ "${sizes[g]}" -lt "${sizes[best]}" ] && best=$g; done
    members[best]+="$file "
    sizes[best]=$((sizes[best] + size))
  done < <(stat -c '%s %n' "$root"/tests/e2e/*.test.mjs | sort -rn)
  logs=$(mktemp -d)
  pids=()
  for ((g = 0; g < groups; g++)); do
    # shellcheck disable=SC2086
    CORVL_E2E_SERVERNUM=$((99 + 10 * g)) "$root/tests/with-keyring.sh" "$root/tests/e2e/run.sh" ${members[g]} \
      >"$logs/$g.log" 2>&1 &
    pids+=($!)
  done
  rc=0
  for ((g = 0; g < groups; g++)); do
    wait "${pids[g]}" || rc=1
    echo "==== real-window tests, group $((g + 1)) of $groups: ${members[g]//$root\/tests\/e2e\//}"
    cat "$logs/$g.log"
  done
  rm -rf "$logs"
  exit $rc
fi
export NO_AT_BRIDGE=1 XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
shopt -s nullglob
tests=("$@")  # the given test files, else all of them
[ ${#tests[@]} -gt 0 ] || tests=("$root"/tests/e2e/*.test.mjs)
# A file's process ends once its tests have, whatever handles are left; every process group it
# started ends with it (children.mjs). cleanup.test.mjs runs a runner with these same options.
# The runner's limit holds for a whole file; a shared-window test has its own (harness.mjs).
export CORVL_E2E_RUNNER_OPTIONS="--test --test-concurrency=1 --test-force-exit"
# shellcheck disable=SC2086
exec xvfb-run -a -n "${CORVL_E2E_SERVERNUM:-99}" -s "-screen 0 1280x900x24 -nolisten tcp" \
  node $CORVL_E2E_RUNNER_OPTIONS --test-timeout=3600000 "${tests[@]}"
