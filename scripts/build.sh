#!/usr/bin/env bash
# Configures and builds into build/ (BUILD_DIR overrides): the given targets, else all of them.
# Idempotent: a built tree is reused.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
BUILD_TYPE=${BUILD_TYPE:-RelWithDebInfo}

# The C++ compiler a folder was configured with, as CMake recorded it (empty when none is).
configured_compiler() {
  local f
  for f in "$BUILD_DIR"/CMakeFiles/*/CMakeCXXCompiler.cmake; do
    [ -f "$f" ] || continue
    sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$f"
    return
  done
}

# A folder configured with another compiler starts afresh: CMake reads CXX (or picks clang,
# see CMakeLists.txt) only when it configures a new folder.
want=$(printf '%s\n' ${CMAKE_ARGS:-} | sed -n 's/^-DCMAKE_CXX_COMPILER\(:[A-Z]*\)\{0,1\}=//p' | tail -n 1)
want=${want:-${CXX:-$(command -v clang++-14 || command -v clang++ || true)}}
have=$(configured_compiler)
if [ -n "$want" ] && [ -n "$have" ] &&
   [ "$(readlink -f "$(command -v "$want" || echo "$want")")" != "$(readlink -f "$have")" ]; then
  rm -rf "$BUILD_DIR"
fi
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" ${CMAKE_ARGS:-} >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j "$(nproc)" "${targets[@]}"
