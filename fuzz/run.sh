#!/bin/sh
# SPDX-License-Identifier: MIT
# Fuzzes every target of a MORVEN_FUZZ=ON build for a while, all at once.
#   fuzz/run.sh BUILD_DIR [SECONDS [MAX_LEN]]
# Each target starts from its seed corpus (fuzz/corpus/<name>/) and keeps
# what it finds in BUILD_DIR/fuzz-work/<name>/; crashes, leaks and time-outs
# land there as crash-*, leak-*, timeout-* (minimise one with
#   BUILD_DIR/bin/fuzz_<name> -minimize_crash=1 -runs=10000 FILE).
set -eu
build=${1:?usage: fuzz/run.sh BUILD_DIR [SECONDS [MAX_LEN]]}
seconds=${2:-180}
maxlen=${3:-2048}
here=$(cd "$(dirname "$0")" && pwd)
pids=""
for exe in "$build"/bin/fuzz_*; do
  name=${exe##*/fuzz_}
  work="$build/fuzz-work/$name"
  mkdir -p "$work/corpus"
  dict=""
  [ -f "$here/dict/$name.dict" ] && dict="-dict=$here/dict/$name.dict"
  "$exe" -max_total_time="$seconds" -max_len="$maxlen" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="$work/" $dict "$work/corpus" "$here/corpus/$name" >"$work/log" 2>&1 &
  pids="$pids $!"
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
for log in "$build"/fuzz-work/*/log; do
  printf '%s: %s\n' "${log%/log}" "$(grep -E '^(Done|==[0-9]+==ERROR|SUMMARY)' "$log" | head -2 | tr '\n' ' ')"
done
exit $status
