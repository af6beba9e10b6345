#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""morven --plot on a JSON-lines trace: a read of a 1,000,000-point int16
definite-length block and one of a 10,000-value comma-separated reply, each
written as CSV and compared with the values put in (every value, not a
sample), and drawn as PNG and SVG; a write, an entry that is not there and
a bad type refused.

    plot_cli.py MORVEN WORK_DIR
"""
import base64
import json
import math
import os
import random
import struct
import subprocess
import sys


def entry(seq, function, data):
    return json.dumps({
        "format": 1, "seq": seq, "time_us": seq * 10, "thread": 1, "kind": "call", "session": 65538,
        "resource": "GPIB0::5::INSTR", "function": function,
        "args": "cnt=%d, retCnt=%d" % (len(data), len(data)), "data_arg": "buf",
        "data": base64.b64encode(data).decode(), "data_total": len(data), "count": len(data),
        "ret_count": len(data), "status": 0, "status_name": "VI_SUCCESS", "duration_us": 1})


def run(args, status=0):
    result = subprocess.run(args, capture_output=True, text=True, timeout=120)
    if result.returncode != status:
        sys.exit("%r: status %d, not %d\n%s" % (args, result.returncode, status, result.stderr))
    return result


def read_csv(path):
    with open(path) as f:
        lines = f.read().splitlines()
    assert lines[0] == "index,value", lines[0]
    values = []
    for i, line in enumerate(lines[1:]):
        index, value = line.split(",")
        assert int(index) == i, line
        values.append(float(value))
    return values


def main():
    morven, work = sys.argv[1:3]
    os.makedirs(work, exist_ok=True)
    rng = random.Random(23)
    points = [int(20000 * math.sin(i / 5000.0)) + rng.randint(-500, 500) for i in range(1000000)]
    payload = struct.pack("<%dh" % len(points), *points)
    length = str(len(payload)).encode()
    block = b"#" + str(len(length)).encode() + length + payload + b"\n"
    sweep = [rng.uniform(-1e3, 1e3) for _ in range(10000)]
    csv_reply = ",".join("%.9E" % v for v in sweep).encode() + b"\n"
    trace = os.path.join(work, "plot.jsonl")
    with open(trace, "w") as f:
        f.write(entry(1, "viWrite", b"CURV?\n") + "\n")
        f.write(entry(2, "viRead", block) + "\n")
        f.write(entry(3, "viRead", csv_reply) + "\n")

    out = os.path.join(work, "block.csv")
    run([morven, "--plot", trace, "--entry", "2", "--as", "int16", "-o", out])
    assert read_csv(out) == points, "the block's values differ"
    guessed = run([morven, "--plot", trace, "--entry", "2", "-o", out])
    assert "plotted as int16le (guessed)" in guessed.stderr, guessed.stderr
    assert read_csv(out) == points

    out = os.path.join(work, "sweep.csv")
    guessed = run([morven, "--plot", trace, "--entry", "3", "-o", out])
    assert "plotted as ascii (guessed)" in guessed.stderr, guessed.stderr
    assert read_csv(out) == [float("%.9E" % v) for v in sweep], "the sweep's values differ"

    for name in ("block.png", "block.svg"):
        path = os.path.join(work, name)
        if os.path.exists(path):
            os.remove(path)
        run([morven, "--plot", trace, "--entry", "2", "--as", "int16", "-o", path])
        with open(path, "rb") as f:
            head = f.read(512)
        assert head.startswith(b"\x89PNG") if name.endswith(".png") else b"<svg" in head, name

    refused = run([morven, "--plot", trace, "--entry", "1", "-o", out], status=2)
    assert "plot.jsonl:1: viWrite is not a read: it cannot be plotted" in refused.stderr, refused.stderr
    refused = run([morven, "--plot", trace, "--entry", "9", "-o", out], status=2)
    assert "has no entry on line 9" in refused.stderr, refused.stderr
    refused = run([morven, "--plot", trace, "--entry", "2", "--as", "int12", "-o", out], status=2)
    assert "unknown type int12" in refused.stderr, refused.stderr
    print("plot: the CSV holds every value; PNG and SVG drawn; the refusals right")


if __name__ == "__main__":
    main()
