#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds, and runs every test: CTest's run (a
# process per test case), then every GoogleTest program run whole, in its
# own order and shuffled (scripts/run-test-programs.py; the seed is printed,
# MORVEN_TEST_SEED sets it).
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
# Test processes run side by side on the same simulated resources: VISA
# locks stay within each process, and no lock folder is made in /tmp or
# XDG_RUNTIME_DIR (the tests of locks across processes make their own).
export MORVEN_VISA_LOCK_DIR=off
# The offscreen platform is a display: no real-window test may skip.
export MORVEN_REQUIRE_DISPLAY=1
# Both runs, whatever the first gives; either failing fails the script.
status=0
ctest --test-dir "$dir" --output-on-failure --parallel "${CTEST_PARALLEL_LEVEL:-$(nproc)}" --timeout 300 || status=$?
scripts/run-test-programs.py "$dir" || status=$?
exit "$status"
