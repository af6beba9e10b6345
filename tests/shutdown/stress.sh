#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs `MORVEN --script SCRIPT` RUNS times at once, the scripts taken in turn;
# fails unless every run exits 0, and then shows the output of each run that
# did not.
#   stress.sh MORVEN RUNS SCRIPT...
morven=$1 runs=$2
shift 2
dir=$(mktemp -d) || exit 1
i=0
while [ "$i" -lt "$runs" ]; do
  eval "script=\${$((i % $# + 1))}"
  ("$morven" --script "$script" >"$dir/out.$i" 2>&1; echo $? >"$dir/status.$i") &
  i=$((i + 1))
done
wait
failed=0
i=0
while [ "$i" -lt "$runs" ]; do
  status=$(cat "$dir/status.$i")
  if [ "$status" != 0 ]; then
    echo "run $i: exit status $status"
    cat "$dir/out.$i"
    failed=$((failed + 1))
  fi
  i=$((i + 1))
done
rm -rf "$dir"
echo "$failed of $runs runs failed"
[ "$failed" = 0 ]
