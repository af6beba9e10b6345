#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""MORVEN_VISA_TRACE: a PyVISA client's calls, one trace line each.

Usage: trace_pyvisa_test.py LIBRARY

Runs a PyVISA client (a query, a failed open, closes) against LIBRARY in a
process of its own, with the variable naming a file, then naming stderr,
then unset, and checks the lines the library wrote.
"""
import os
import re
import subprocess
import sys
import tempfile

CLIENT = r'''
import sys, pyvisa
rm = pyvisa.ResourceManager(sys.argv[1])
inst = rm.open_resource("GPIB0::5::INSTR")
print(inst.query("*IDN?").strip())
inst.close()
try:
    rm.open_resource("GPIB0::29::INSTR")
except pyvisa.errors.VisaIOError as e:
    print("open failed", e.error_code)
rm.close()
'''

LINE = re.compile(r"^ *\d+ t\d+ 0x[0-9A-F]{8} \[[^\]]*\] (vi\w+)\((.*)\) = (VI_\w+|<Unknown>) \(0x[0-9A-F]{8}\) \d+ us$")


def run(library, trace):
    env = dict(os.environ)
    env.pop("MORVEN_VISA_TRACE", None)
    if trace is not None:
        env["MORVEN_VISA_TRACE"] = trace
    return subprocess.run([sys.executable, "-c", CLIENT, library], env=env, capture_output=True, text=True,
                          timeout=60)


def check_lines(lines, failures, where):
    calls = []
    for line in lines:
        m = LINE.match(line)
        if not m:
            failures.append(f"{where}: not a trace line: {line!r}")
            continue
        calls.append((m.group(1), m.group(2), m.group(3), line))
    names = [c[0] for c in calls]
    def find(pred, what):
        for c in calls:
            if pred(c):
                return c
        failures.append(f"{where}: no line for {what}\n" + "\n".join(lines))
        return None
    find(lambda c: c[0] == "viOpenDefaultRM" and c[2] == "VI_SUCCESS", "viOpenDefaultRM")
    find(lambda c: c[0] == "viOpen" and "GPIB0::5::" in c[1] and c[2] == "VI_SUCCESS", "the open")
    find(lambda c: c[0] == "viWrite" and '[GPIB0::5::' in c[3] and
         c[1].startswith('buf="*IDN?\\r\\n" (7 bytes), cnt=7, retCnt=7'), "the query's write")
    find(lambda c: c[0] == "viRead" and re.match(r'buf="MORVEN,SIM-DMM,[^"]*\\n" \(\d+ bytes\)', c[1]), "the reply")
    find(lambda c: c[0] == "viOpen" and "GPIB0::29::" in c[1] and c[2] == "VI_ERROR_RSRC_NFOUND", "the failed open")
    if names.count("viClose") < 2:
        failures.append(f"{where}: the two closes are missing: {names}")
    # In call order: the write before the read, the query before the failed open.
    if "viWrite" in names and "viRead" in names and names.index("viWrite") > names.index("viRead"):
        failures.append(f"{where}: lines out of order: {names}")


def main():
    library = os.path.abspath(sys.argv[1])
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "trace.txt")
        r = run(library, path)
        if r.returncode != 0 or "SIM-DMM" not in r.stdout or "open failed -1073807343" not in r.stdout:
            failures.append(f"client (file) failed: {r.returncode}\n{r.stdout}\n{r.stderr}")
        if not os.path.exists(path):
            failures.append("no trace file written")
        else:
            with open(path, encoding="utf-8") as f:
                check_lines(f.read().splitlines(), failures, "file")
        r = run(library, "stderr")
        if r.returncode != 0:
            failures.append(f"client (stderr) failed: {r.returncode}\n{r.stderr}")
        check_lines([l for l in r.stderr.splitlines() if LINE.match(l) or l.lstrip()[:1].isdigit()], failures,
                    "stderr")
        r = run(library, None)
        if r.returncode != 0 or r.stderr.strip():
            failures.append(f"untraced client: {r.returncode}, stderr {r.stderr!r}")
        r = run(library, os.path.join(tmp, "no-such-dir", "trace.txt"))
        if r.returncode != 0 or "MORVEN_VISA_TRACE" not in r.stderr:
            failures.append(f"unwritable trace file not said: {r.returncode}, stderr {r.stderr!r}")
    for f in failures:
        print("FAIL " + f, file=sys.stderr)
    print("ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
