#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Runs every PyVISA example of README.md and docs/*.md as written, against the
bundled default device file: each must end with exit status 0 in time.

Usage: doc_examples_test.py SOURCE_DIR LIBRARY

An example is a shell line `python3 -c "..."` (backslash-newline continued)
that mentions pyvisa, in a fenced or indented code block, or a ```python block
that imports pyvisa (in a ```sh block, only those that name the build's
library). The library path written in the docs
(build/bin/libmorvenvisa.so) is replaced by LIBRARY and `python3` by this
interpreter; nothing else is changed.
"""
import glob
import os
import re
import shlex
import subprocess
import sys
import tempfile

DOC_LIBRARY = "build/bin/libmorvenvisa.so"
TIMEOUT_S = 60


def code_blocks(text):
    """(language, lines) of every fenced and indented code block."""
    blocks, lines, i = [], text.split("\n"), 0
    while i < len(lines):
        line = lines[i]
        m = re.match(r"^\s*```(\w*)", line)
        if m:
            body, i = [], i + 1
            while i < len(lines) and not re.match(r"^\s*```", lines[i]):
                body.append(lines[i])
                i += 1
            blocks.append((m.group(1), body))
        elif line.startswith("    ") and (i == 0 or lines[i - 1].strip() == ""):
            body = []
            while i < len(lines) and (lines[i].startswith("    ") or lines[i].strip() == ""):
                body.append(lines[i][4:])
                i += 1
            blocks.append(("", body))
            continue
        i += 1
    return blocks


def examples(path):
    found = []
    with open(path, encoding="utf-8") as f:
        text = f.read()
    for lang, body in code_blocks(text):
        if lang == "python":
            src = "\n".join(body)
            if re.search(r"^\s*(import|from) pyvisa", src, re.M):
                found.append(("python", src))
            continue
        # Shell: join continued lines, keep the python3 -c commands.
        logical, cur = [], ""
        for line in body:
            if line.endswith("\\"):
                cur += line + "\n"
                continue
            logical.append(cur + line)
            cur = ""
        if cur:
            logical.append(cur)
        for cmd in logical:
            cmd = re.sub(r"^\s*\$\s+", "", cmd).strip()
            if cmd.startswith("python3 -c") and "pyvisa" in cmd:
                # A ```sh block's example that finds the library without
                # its build path (PYVISA_LIBRARY, ~/.pyvisarc) runs as
                # written in tests/docs/doc_commands_test.py.
                if lang == "sh" and DOC_LIBRARY not in cmd:
                    continue
                found.append(("sh", cmd))
    return found


def main():
    src_dir, library = sys.argv[1], os.path.abspath(sys.argv[2])
    env = dict(os.environ)
    env.pop("MORVEN_SIM_DEVICES", None)  # the docs use the bundled default file
    docs = [os.path.join(src_dir, "README.md")] + sorted(glob.glob(os.path.join(src_dir, "docs", "*.md")))
    failures, count, per_file = [], 0, {}
    with tempfile.TemporaryDirectory() as tmp:
        for doc in docs:
            name = os.path.relpath(doc, src_dir)
            for kind, code in examples(doc):
                if DOC_LIBRARY not in code:
                    failures.append(f"{name}: example does not name {DOC_LIBRARY}:\n{code}")
                    continue
                code = code.replace(DOC_LIBRARY, library)
                count += 1
                per_file[name] = per_file.get(name, 0) + 1
                if kind == "sh":
                    # A sanitizer runtime preloaded into the shell itself
                    # (ThreadSanitizer's) crashes it: only the interpreter
                    # gets it.
                    python = sys.executable
                    if env.get("LD_PRELOAD"):
                        python = f"env LD_PRELOAD={shlex.quote(env['LD_PRELOAD'])} {python}"
                    shell_env = {k: v for k, v in env.items() if k != "LD_PRELOAD"}
                    argv = ["bash", "-c", re.sub(r"^python3\b", lambda _: python, code)]
                else:
                    script = os.path.join(tmp, f"example{count}.py")
                    with open(script, "w", encoding="utf-8") as f:
                        f.write(code)
                    argv = [sys.executable, script]
                try:
                    r = subprocess.run(argv, cwd=tmp, env=shell_env if kind == "sh" else env, capture_output=True, text=True, timeout=TIMEOUT_S)
                except subprocess.TimeoutExpired:
                    failures.append(f"{name}: timed out after {TIMEOUT_S} s:\n{code}")
                    continue
                if r.returncode != 0:
                    failures.append(f"{name}: exit {r.returncode}:\n{code}\n--- stderr:\n{r.stderr[-2000:]}")
                else:
                    print(f"ok {name}: {r.stdout.strip()[-200:]}")
    # The examples this test exists for must still be found.
    for must in ("README.md", os.path.join("docs", "visa-library.md")):
        if per_file.get(must, 0) == 0:
            failures.append(f"{must}: no PyVISA example found")
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    print(f"{count} examples, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
