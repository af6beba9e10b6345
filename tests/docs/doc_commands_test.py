#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs the shell commands of README.md and docs/*.md as written.

Usage: doc_commands_test.py SOURCE_DIR BUILD_DIR

A command block is a fenced code block whose info string is `sh`:

    ```sh
    cmake --install build --prefix ~/.local
    ```

`sh no-run` marks a block this test leaves out: one that needs a display,
apt-get or sudo, or runs the whole build or test suite. Every other `sh`
block runs, in the order of its file, with `bash -e` in a workspace of the
file's own, all of a file's blocks in one shell (a variable set or a folder
entered in one block stays for the next, as in a terminal): a folder
holding a link to each top-level entry of SOURCE_DIR,
`build` linked to BUILD_DIR, and the fixture files below; HOME is a fresh
folder in it (so `~/.local`, `~/.config` and `~/.pyvisarc` are the test's),
/usr/bin comes first on PATH (the system's python3, with PyVISA), the
bundled device file is the library's own (MORVEN_SIM_DEVICES unset) and
LAN discovery stays off.

Fixtures: `my_tool.c`, the C client tests/install/client.c (it asks the
simulated GPIB0::5::INSTR for its identity).
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

TIMEOUT_S = 240


def command_blocks(text):
    """(line number, runs, body) of every ```sh block."""
    blocks, lines, i = [], text.split("\n"), 0
    while i < len(lines):
        m = re.match(r"^```sh(?:\s+(\S.*))?\s*$", lines[i])
        if m:
            start, body, i = i + 1, [], i + 1
            while i < len(lines) and not lines[i].startswith("```"):
                body.append(lines[i])
                i += 1
            flags = (m.group(1) or "").split()
            unknown = [f for f in flags if f != "no-run"]
            if unknown:
                raise SystemExit(f"line {start}: unknown marker {unknown} (only no-run)")
            blocks.append((start, "no-run" not in flags, "\n".join(body) + "\n"))
        i += 1
    return blocks


def workspace(root, src_dir, build_dir):
    os.makedirs(os.path.join(root, "home"))
    for entry in os.listdir(src_dir):
        if entry in ("build", ".git") or entry.startswith("build-"):
            continue
        os.symlink(os.path.join(src_dir, entry), os.path.join(root, entry))
    os.symlink(build_dir, os.path.join(root, "build"))
    shutil.copy(os.path.join(src_dir, "tests", "install", "client.c"), os.path.join(root, "my_tool.c"))


def main():
    src_dir, build_dir = (os.path.abspath(a) for a in sys.argv[1:3])
    docs = [os.path.join(src_dir, "README.md")] + sorted(glob.glob(os.path.join(src_dir, "docs", "*.md")))
    failures, ran, skipped = [], 0, 0
    for doc in docs:
        name = os.path.relpath(doc, src_dir)
        with open(doc, encoding="utf-8") as f:
            blocks = command_blocks(f.read())
        if not any(runs for _, runs, _ in blocks):
            skipped += len(blocks)
            continue
        with tempfile.TemporaryDirectory() as tmp:
            root = os.path.join(tmp, "repo")
            os.makedirs(root)
            workspace(root, src_dir, build_dir)
            env = {k: v for k, v in os.environ.items()
                   if k not in ("MORVEN_SIM_DEVICES", "MORVEN_VISA_LIBRARY", "PYVISA_LIBRARY",
                                "XDG_CONFIG_HOME", "PKG_CONFIG_PATH", "LD_LIBRARY_PATH")}
            env.update(HOME=os.path.join(root, "home"), MORVEN_LAN_DISCOVERY="off",
                       QT_QPA_PLATFORM="offscreen", PATH="/usr/bin:/bin:" + os.environ.get("PATH", ""))
            # One shell for the file, as a reader types its blocks into one
            # terminal: a variable set or a folder entered stays for the next.
            script, shown = [], []
            for line, runs, body in blocks:
                if not runs:
                    skipped += 1
                    continue
                ran += 1
                script.append(f"echo '@@ block {line}' >&2\n{body}echo '@@ done {line}' >&2\n")
                shown.append((line, body))
            try:
                r = subprocess.run(["bash", "-e", "-c", "".join(script)], cwd=root, env=env, capture_output=True,
                                   text=True, timeout=TIMEOUT_S)
            except subprocess.TimeoutExpired:
                failures.append(f"{name}: timed out after {TIMEOUT_S} s")
                continue
            done = set(int(m) for m in re.findall(r"^@@ done (\d+)$", r.stderr, re.M))
            for line, body in shown:
                if line in done:
                    print(f"ok {name}:{line}")
                    continue
                failures.append(f"{name}:{line}: exit {r.returncode}:\n{body}--- stdout:\n"
                                f"{r.stdout[-2000:]}\n--- stderr:\n{r.stderr[-3000:]}")
                break
    # The blocks this test exists for must still be found.
    if ran == 0:
        failures.append("no ```sh block found to run")
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    print(f"{ran} blocks run, {skipped} marked no-run, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
