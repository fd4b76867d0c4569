#!/usr/bin/env bash
# Installs everything, builds, starts the sandbox network and then the program against it.
# The program finds the sandbox only through its settings: the directory base addresses, the
# CA file and the relay address (environment), and the built-in server address (built in).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
# Only the sandbox and the program with the sandbox relay as its built-in server; the tests are
# built by scripts/test.sh.
./scripts/build.sh corvl-sandbox corvelline-sandboxed
BUILD_DIR=${BUILD_DIR:-build}

env_file=$(mktemp -u "${TMPDIR:-/tmp}/corvl-sandbox-env.XXXXXX")
"./$BUILD_DIR/corvl-sandbox" --env-file "$env_file" &
sandbox_pid=$!
trap 'kill "$sandbox_pid" 2>/dev/null || true; rm -f "$env_file"' EXIT
for _ in $(seq 1 100); do
  [ -s "$env_file" ] && break
  kill -0 "$sandbox_pid" 2>/dev/null || { echo "the sandbox did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$env_file" ] || { echo "the sandbox did not start" >&2; exit 1; }
set -a
# shellcheck disable=SC1090
. "$env_file"
set +a
"./$BUILD_DIR/corvelline-sandboxed" "$@"
