# SPDX-License-Identifier: MIT
"""Runs asrl_pty.txt through `morven --headless --script` against a real
serial port: a pseudo-terminal whose far side this driver plays (it answers
*IDN? and records what it receives, and its termios as each request
comes). The transcript must match asrl_pty.expected (with @PORT@ the port's
path, and @DATA_BITS_STATUS@ and @DATA_BITS@ what a change to 7 data bits
gives on this machine's pseudo-terminals: taken, or refused with the 8 kept),
the far side must have received exactly the two requests, the first at the
session's opening settings (9600 baud, 8 data bits) and the second at the
ones the script set on the Set Attribute page (19200 baud, and 7 data bits
when the port takes them).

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

VI_ERROR_NSUP_ATTR_STATE = -1073807330


def pty_takes_seven_data_bits():
    probe_master, probe_slave = pty.openpty()
    try:
        t = termios.tcgetattr(probe_slave)
        t[2] = (t[2] & ~termios.CSIZE) | termios.CS7
        termios.tcsetattr(probe_slave, termios.TCSANOW, t)
        return (termios.tcgetattr(probe_master)[2] & termios.CSIZE) == termios.CS7
    except termios.error:
        return False
    finally:
        os.close(probe_slave)
        os.close(probe_master)


seven = pty_takes_seven_data_bits()
master, slave = pty.openpty()
port = os.ttyname(slave)
os.close(slave)
received = bytearray()
requests = []  # (line, the far side's baud rate and data bits as it came)
done = threading.Event()


def instrument():
    pending = b""
    while not done.is_set():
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
            t = termios.tcgetattr(master)
            requests.append((line, t[4], t[2] & termios.CSIZE))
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
want = want.replace("@DATA_BITS_STATUS@", "0" if seven else str(VI_ERROR_NSUP_ATTR_STATE))
want = want.replace("@DATA_BITS@", "7" if seven else "8")
failures = []
if run.returncode != 0:
    failures.append("exit status %d" % run.returncode)
if run.stdout != want:
    failures.append("transcript differs\n--- expected\n%s--- got\n%s--- stderr\n%s" % (want, run.stdout, run.stderr))
if bytes(received) != b"*IDN?\n*IDN?\n":
    failures.append("the far side received %r" % bytes(received))
want_requests = [(b"*IDN?", termios.B9600, termios.CS8),
                 (b"*IDN?", termios.B19200, termios.CS7 if seven else termios.CS8)]
if requests != want_requests:
    failures.append("the far side's line settings as the requests came: %r, not %r" % (requests, want_requests))
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("1 passed, 0 failed")
