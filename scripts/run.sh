#!/usr/bin/env bash
# Installs everything, builds, and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
exec ./"${BUILD_DIR:-build}"/corvelline "$@"
