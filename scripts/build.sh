#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Configures and builds Morven into a build folder (default: build).
#   scripts/build.sh [BUILD_DIR] [extra cmake options...]
# MORVEN_GENERATOR names the CMake generator, for example "Unix Makefiles";
# unset, a new folder gets Ninja and a configured one keeps its own.
# CMAKE_BUILD_PARALLEL_LEVEL, when set, bounds the build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
generator=()
if [ -n "${MORVEN_GENERATOR:-}" ]; then
  generator=(-G "$MORVEN_GENERATOR")
elif [ ! -f "$dir/CMakeCache.txt" ]; then
  generator=(-G Ninja)
fi
cmake -S . -B "$dir" "${generator[@]}" "$@"
cmake --build "$dir" --parallel "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
