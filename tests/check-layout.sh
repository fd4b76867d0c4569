#!/usr/bin/env bash
# Include layout: the shared runtime and common code include no subsystem, and only the entry
# point includes the start-up folder (the one place that knows every subsystem).
set -uo pipefail
cd "$(dirname "$0")/.."
fail=0
bad() { printf '%s\n' "$1"; fail=1; }
while IFS= read -r line; do bad "runtime includes a subsystem: $line"; done < <(
  grep -Hn '#include "' src/runtime/*.hpp src/runtime/*.cpp | grep -v '_test\.cpp:' | grep -Ev '"(common|runtime)/')
while IFS= read -r line; do bad "common includes a subsystem: $line"; done < <(
  grep -Hn '#include "' src/common/*.hpp src/common/*.cpp | grep -v '_test\.cpp:' | grep -Ev '"common/')
while IFS= read -r line; do bad "a subsystem includes start-up: $line"; done < <(
  grep -rHn '#include "startup/' src libs sandbox | grep -Ev '^src/(startup/|main\.cpp)')
[ "$fail" -eq 0 ] && echo "include layout ok"
exit "$fail"
