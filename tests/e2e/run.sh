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
  exec "$root/tests/with-keyring.sh" "$root/tests/e2e/run.sh" "$@"
fi
export NO_AT_BRIDGE=1 XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
shopt -s nullglob
tests=("$@")  # the given test files, else all of them
[ ${#tests[@]} -gt 0 ] || tests=("$root"/tests/e2e/*.test.mjs)
# A file's process ends once its tests have, whatever handles are left; every process group it
# started ends with it (children.mjs). cleanup.test.mjs runs a runner with these same options.
export CORVL_E2E_RUNNER_OPTIONS="--test --test-concurrency=1 --test-force-exit"
# shellcheck disable=SC2086
exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" \
  node $CORVL_E2E_RUNNER_OPTIONS --test-timeout=600000 "${tests[@]}"
