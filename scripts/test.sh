#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
#   scripts/test.sh [BUILD_DIR] [extra cmake options...]
# MORVEN_GENERATOR names the CMake generator, as for scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
dir=${1:-build}
shift || true
scripts/build.sh "$dir" "$@"
export QT_QPA_PLATFORM=offscreen
# Tests never wait for LAN instruments to answer discovery (the tests of
# discovery switch it on against responders of their own).
export MORVEN_LAN_DISCOVERY=off
# The tests never read the user's own visa.yaml (aliases and real GPIB
# boards of the machine); those of the configuration file make their own.
export MORVEN_VISA_CONFIG=/dev/null
ctest --test-dir "$dir" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 300
