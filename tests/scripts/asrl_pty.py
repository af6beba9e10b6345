"""Runs asrl_pty.txt through `morven --headless --script` against a real
serial port: a pseudo-terminal whose far side this driver plays (it answers
*IDN? and records what it receives). The transcript must match
asrl_pty.expected (with @PORT@ the port's path), the far side must have
received exactly the request, and its termios must have shown the
session's line settings (9600 baud) while the port was open.

usage: asrl_pty.py MORVEN SCRIPT EXPECTED [morven args...]
"""
import os
import pty
import select
import subprocess
import sys
import tempfile
import termios
import threading

morven, script, expected = sys.argv[1:4]
args = sys.argv[4:]

master, slave = pty.openpty()
port = os.ttyname(slave)
os.close(slave)
received = bytearray()
bauds = set()  # the far side's baud rates seen while the script ran
done = threading.Event()


def instrument():
    pending = b""
    while not done.is_set():
        bauds.add(termios.tcgetattr(master)[4])
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            data = os.read(master, 4096)
        except OSError:  # no session has the port open
            done.wait(0.05)
            continue
        received.extend(data)
        pending += data
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if line == b"*IDN?":
                os.write(master, b"MORVEN,PTY-DMM,0,1.0\n")


threading.Thread(target=instrument, daemon=True).start()
with open(script) as f:
    text = f.read().replace("@PORT@", port)
with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
    f.write(text)
    script_file = f.name
try:
    run = subprocess.run([morven, *args, "--script", script_file], capture_output=True, text=True, timeout=50)
finally:
    os.unlink(script_file)
    done.set()
with open(expected) as f:
    want = f.read().replace("@PORT@", port)
failures = []
if run.returncode != 0:
    failures.append("exit status %d" % run.returncode)
if run.stdout != want:
    failures.append("transcript differs\n--- expected\n%s--- got\n%s--- stderr\n%s" % (want, run.stdout, run.stderr))
if bytes(received) != b"*IDN?\n":
    failures.append("the far side received %r" % bytes(received))
if termios.B9600 not in bauds:
    failures.append("the far side never ran at 9600 baud (seen: %r)" % sorted(bauds))
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("1 passed, 0 failed")
