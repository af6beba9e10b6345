#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The exporters' round trip: a morven --headless --script session on the
simulated instruments, traced to JSON lines, exported to Python and to C;
each export run against the same simulated instruments with the library's
own trace (MORVEN_VISA_TRACE=FILE.jsonl) must make the same VISA calls, in
the same order, with the same arguments, data and statuses.

    roundtrip.py MORVEN LIBMORVENVISA INCLUDE_DIR SCRIPT WORK_DIR [CC]

Left out of the comparison: timing, threads and resource names; the
description look-ups (viStatusDesc, the panels' and the checks'); the
resource manager's open (the trace begins after it); and what PyVISA adds
on its own: viParseRsrcEx before an open, and its clean-up before a close
(viDisableEvent and viDiscardEvents of VI_ALL_ENABLED_EVENTS). PyVISA opens
a GPIB resource by its canonical name (GPIB0::5::0::INSTR); the names are
compared in that form. Sessions are compared by the order they appear in.
"""
import base64
import json
import os
import re
import subprocess
import sys


def load(path):
    with open(path, encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def canonical(name):
    return re.sub(r'^"(GPIB\d*::\d+)::INSTR"$', r'"\1::0::INSTR"', name)


HANDLE_ARGS = ("sesn", "vi", "outContext")


def calls(entries, pyvisa_made=False):
    out = []
    sessions = {}

    def session(value):
        return sessions.setdefault(value, "s%d" % (len(sessions) + 1))

    kept = []
    for e in entries:
        f = e["function"]
        if f in ("viStatusDesc", "viOpenDefaultRM"):
            continue
        if pyvisa_made and f == "viParseRsrcEx":
            continue
        if pyvisa_made and f in ("viDisableEvent", "viDiscardEvents") and \
                e["args"].startswith("eventType=VI_ALL_ENABLED_EVENTS, mechanism=65535"):
            continue
        kept.append(e)
    for e in kept:
        args = []
        for part in re.split(r", (?=[A-Za-z0-9]+=)", e["args"]) if e["args"] else []:
            name, _, value = part.partition("=")
            if name in HANDLE_ARGS and value.startswith("0x"):
                value = session(int(value, 16))
            elif name == "rsrc":
                value = canonical(value)
            args.append(name + "=" + value)
        data = base64.b64decode(e["data"]) if "data_arg" in e else None
        out.append((session(e["session"]) if e["session"] else "-", e["function"], ", ".join(args), data,
                    e.get("status")))
    return out


def run(command, env=None, **kw):
    result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=120, **kw)
    if result.returncode != 0:
        sys.exit("%s failed (%d):\n%s%s" % (command[0], result.returncode, result.stdout, result.stderr))
    return result


def compare(what, expected, got):
    if expected == got:
        print("%s: %d calls, the same" % (what, len(got)))
        return True
    print("%s: the calls differ" % what)
    for i in range(max(len(expected), len(got))):
        a = expected[i] if i < len(expected) else None
        b = got[i] if i < len(got) else None
        if a != b:
            print("  call %d:\n    trace:  %r\n    export: %r" % (i + 1, a, b))
            break
    return False


def main():
    morven, library, include, script, work = sys.argv[1:6]
    cc = sys.argv[6] if len(sys.argv) > 6 else "cc"
    os.makedirs(work, exist_ok=True)
    env = dict(os.environ, MORVEN_VISA_LIBRARY=library, MORVEN_HEADLESS_POPUP_WAIT="0",
               MORVEN_REGISTRY_ROOT=work)
    env.pop("MORVEN_VISA_TRACE", None)
    trace = os.path.join(work, "session.jsonl")
    run([morven, "--headless", "--trace", trace, "--script", script], env=env)
    original = calls(load(trace))
    assert any(c[1] == "viWrite" for c in original) and any(c[1] == "viIn16" for c in original), original

    py, c, program = (os.path.join(work, n) for n in ("session.py", "session.c", "session_c"))
    run([morven, "--export", "python", trace, "-o", py])
    run([morven, "--export", "c", trace, "-o", c])
    run([cc, "-std=c99", "-Wall", "-Wextra", "-Werror", c, "-I" + include, "-L" + os.path.dirname(library),
         "-lmorvenvisa", "-Wl,-rpath," + os.path.dirname(library), "-o", program])

    ok = True
    py_trace = os.path.join(work, "python.jsonl")
    c_trace = os.path.join(work, "c.jsonl")
    for path in (py_trace, c_trace):
        if os.path.exists(path):
            os.remove(path)
    run(["/usr/bin/python3", py], env=dict(env, PYVISA_LIBRARY=library, MORVEN_VISA_TRACE=py_trace))
    ok &= compare("Python", original, calls(load(py_trace), pyvisa_made=True))
    run([program], env=dict(env, MORVEN_VISA_TRACE=c_trace))
    ok &= compare("C", original, calls(load(c_trace)))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
