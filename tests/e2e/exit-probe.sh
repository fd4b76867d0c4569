#!/usr/bin/env bash
# Started by WebKitWebDriver in place of the program: runs it and records its exit code.
"$CORVL_E2E_BIN" "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
wait "$child"
code=$?
if kill -0 "$child" 2>/dev/null; then wait "$child"; code=$?; fi
# Written whole before it appears: the tests wait for the file, then read it.
echo "$code" > "$CORVL_E2E_EXIT_FILE.tmp" && mv "$CORVL_E2E_EXIT_FILE.tmp" "$CORVL_E2E_EXIT_FILE"
exit "$code"
