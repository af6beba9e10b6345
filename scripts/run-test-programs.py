#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs every GoogleTest program of a build whole, in one process: once in
its own order and once shuffled, in parallel across programs.

CTest starts a process per test case, so a test that leaves state behind
(preferences, a queued popup, an environment variable, a runtime still
stopping) passes there and breaks the next test only in a whole run. This
runner takes each program's command line, environment and working folder
from CTest's registration (`ctest --show-only=json-v1`), so a program runs
here as it does under CTest.

    scripts/run-test-programs.py [BUILD_DIR] [--seed N] [--jobs N]
                                 [--timeout S] [-R REGEX]

The shuffle seed is random unless --seed (or MORVEN_TEST_SEED) names one;
it is printed, with the command line that replays a failing run.
"""
import argparse
import json
import os
import random
import re
import shlex
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor


def programs(build_dir):
    """The GoogleTest programs CTest knows, as runs: {(path, args, env, cwd): [test, ...]}.

    A program whose tests are all registered alike runs whole; one whose
    tests are registered with different command lines, environments or
    folders (a test of a library's absence beside those of its presence)
    runs once for each way, with a filter naming that way's tests.
    """
    out = subprocess.run(["ctest", "--test-dir", build_dir, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    found = {}
    for test in json.loads(out)["tests"]:
        cmd = test.get("command") or []
        filters = [a for a in cmd[1:] if a.startswith("--gtest_filter=")]
        if not filters:
            continue
        props = {p["name"]: p["value"] for p in test.get("properties", [])}
        args = tuple(a for a in cmd[1:] if not a.startswith("--gtest_filter="))
        env = tuple(props.get("ENVIRONMENT", []))
        cwd = props.get("WORKING_DIRECTORY", build_dir)
        found.setdefault((cmd[0], args, env, cwd), []).append(filters[0][len("--gtest_filter="):])
    ways = {}
    for prog, *_ in found:
        ways[prog] = ways.get(prog, 0) + 1
    return {key: (tests if ways[key[0]] > 1 else None) for key, tests in found.items()}


def replay_line(prog, args, env, cwd):
    return " ".join(["cd", shlex.quote(cwd), "&&", "env"] + [shlex.quote(e) for e in env] +
                    [shlex.quote(prog)] + [shlex.quote(a) for a in args])


def run(prog, args, env, cwd, timeout):
    full_env = dict(os.environ)
    for e in env:
        name, _, value = e.partition("=")
        full_env[name] = value
    start = time.monotonic()
    try:
        done = subprocess.run([prog, *args], env=full_env, cwd=cwd, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout)
        status, output = done.returncode, done.stdout
    except subprocess.TimeoutExpired as e:
        status, output = f"timed out after {timeout} s", e.stdout or b""
    return status, output.decode(errors="replace"), time.monotonic() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_dir", nargs="?", default="build")
    parser.add_argument("--seed", type=int, default=os.environ.get("MORVEN_TEST_SEED"))
    parser.add_argument("--jobs", type=int,
                        default=int(os.environ.get("CTEST_PARALLEL_LEVEL") or os.cpu_count() or 1))
    parser.add_argument("--timeout", type=int, default=900, help="seconds per program run")
    parser.add_argument("-R", dest="regex", help="only programs whose name matches")
    opts = parser.parse_args()
    build_dir = os.path.abspath(opts.build_dir)
    seed = int(opts.seed) if opts.seed is not None else random.randint(1, 99999)

    progs = programs(build_dir)
    if opts.regex:
        progs = {k: t for k, t in progs.items() if re.search(opts.regex, os.path.basename(k[0]))}
    if not progs:
        sys.exit(f"no GoogleTest programs registered in {build_dir}")
    print(f"{len(progs)} GoogleTest programs, each run whole and shuffled with "
          f"--gtest_random_seed={seed}, {opts.jobs} at a time", flush=True)

    runs = []
    for (prog, args, env, cwd), tests in sorted(progs.items()):
        if tests:
            args = args + ("--gtest_filter=" + ":".join(tests),)
        runs.append((prog, args, env, cwd, "whole"))
        runs.append((prog, args + ("--gtest_shuffle", f"--gtest_random_seed={seed}"), env, cwd,
                     f"shuffled, seed {seed}"))
    failed = []
    with ThreadPoolExecutor(max_workers=max(1, opts.jobs)) as pool:
        futures = [(r, pool.submit(run, *r[:4], opts.timeout)) for r in runs]
        for (prog, args, env, cwd, how), future in futures:
            status, output, seconds = future.result()
            name = os.path.relpath(prog, build_dir)
            skipped = len(re.findall(r"^\[  SKIPPED \] \S+\.\S+ \(", output, re.M))
            note = f", {skipped} skipped" if skipped else ""
            if status == 0:
                print(f"  ok      {name} ({how}) {seconds:.1f} s{note}", flush=True)
                continue
            failed.append(name)
            print(f"  FAILED  {name} ({how}): exit status {status}{note}")
            print("\n".join("    | " + line for line in output.splitlines()[-60:]))
            print(f"    replay: {replay_line(prog, args, env, cwd)}", flush=True)
    if failed:
        print(f"{len(failed)} of {len(runs)} whole-program runs failed (seed {seed}); again: "
              f"MORVEN_TEST_SEED={seed} {sys.argv[0]} {shlex.quote(opts.build_dir)}")
        return 1
    print(f"all {len(runs)} whole-program runs passed (seed {seed})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
