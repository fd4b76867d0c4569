#!/usr/bin/env bash
# Conversation view benchmark (not a test): a Send in long conversations, opening them, and a long
# answer typed out, in the real window under Xvfb with its own keyring (tests/e2e/thread.bench.mjs).
#   scripts/bench-thread.sh        SIZES=10,100,1000 SENDS=5 OPENS=3 by default
# BUILD_DIR selects the build.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
export CORVL_E2E_BIN="${CORVL_E2E_BIN:-$root/${BUILD_DIR:-build}/corvelline}"
[ -x "$CORVL_E2E_BIN" ] || { echo "bench: $CORVL_E2E_BIN is not built (run scripts/build.sh)" >&2; exit 1; }
if [ -z "${CORVL_IN_KEYRING:-}" ]; then exec "$root/tests/with-keyring.sh" "$0" "$@"; fi
export NO_AT_BRIDGE=1 XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_STATE_HOME="$HOME/.local/state"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
exec xvfb-run -a -s "-screen 0 1280x900x24 -nolisten tcp" node "$root/tests/e2e/thread.bench.mjs"
