# SPDX-License-Identifier: MIT
"""SIGTERM, SIGINT and SIGHUP while morven runs a script with sessions open
on the VXI-11 and HiSLIP test servers (tests/simvisa/transports/lan): morven closes
every session as Quit answered Yes does and exits with status 0. The
VXI-11 server sees each link destroyed; the trace shows the HiSLIP
session's viClose. A second signal while the first one's quit waits (a read
of a HiSLIP device that never answers holds the UI thread) ends morven at
once, with 128 + the signal.

Run: python3 signal_test.py PATH/morven PATH/libmorvenvisa.so
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
LAN = os.path.join(HERE, "..", "simvisa", "transports", "lan")
sys.path.insert(0, LAN)
from morven_script_test import start  # noqa: E402  (the servers' start, READY and ports)

WATCHDOG_S = 30
MODES = [["--headless"], ["--headless", "--caller-thread"], [], ["--caller-thread"]]


def wait_for(predicate, what):
    deadline = time.monotonic() + WATCHDOG_S
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise SystemExit("timed out waiting for " + what)


def read(path):
    try:
        with open(path) as f:
            return f.read()
    except FileNotFoundError:
        return ""


def run_until(tmp, env, mode, script_text, ready, signals, settle=0.0):
    """Runs the script, waits until ready(stdout text) holds, sends the
    signals one after the other; returns (status, stdout, stderr)."""
    script, out, err = (os.path.join(tmp, n) for n in ("script.txt", "out.txt", "err.txt"))
    with open(script, "w") as f:
        f.write(script_text)
    with open(out, "w") as o, open(err, "w") as e:
        proc = subprocess.Popen([MORVEN, *mode, "--trace", os.path.join(tmp, "trace.txt"), "--script", script],
                                env=env, stdout=o, stderr=e)
    try:
        wait_for(lambda: ready(read(out)) or proc.poll() is not None, "the script's sessions")
        time.sleep(settle)
        for i, s in enumerate(signals):
            if i:
                time.sleep(0.2)  # a signal sent while one of its kind is pending is merged into it
            proc.send_signal(s)
        status = proc.wait(WATCHDOG_S)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    return status, read(out), read(err)


def main():
    failures = []
    with tempfile.TemporaryDirectory() as tmp:
        vlog, hlog, slog = (os.path.join(tmp, n) for n in ("vxi11.log", "hislip.log", "silent.log"))
        vxi11, vports = start("vxi11_server.py", "--log", vlog)
        hislip, hports = start("hislip_server.py", "--log", hlog)
        silent, sports = start("hislip_server.py", "--log", slog, "--fault", "silent")
        vxi11_name = "TCPIP0::127.0.0.1::inst0::INSTR"
        hislip_name = "TCPIP0::127.0.0.1::hislip0,%d::INSTR" % hports[0]
        silent_name = "TCPIP0::127.0.0.1::hislip0,%d::INSTR" % sports[0]
        env = dict(os.environ, MORVEN_VXI11_PORTMAPPER_PORT=str(vports[0]), MORVEN_VISA_LIBRARY=LIBRARY,
                   MORVEN_HEADLESS_POPUP_WAIT="0", QT_QPA_PLATFORM="offscreen", MORVEN_REGISTRY_ROOT=tmp,
                   MORVEN_LAN_DISCOVERY="off")
        opened = "open %s\nopen %s\n" % (vxi11_name, hislip_name)
        both_open = lambda out: out.count("-> 1") == 2  # noqa: E731
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            for mode in MODES:
                case = "%s %s" % (sig.name, " ".join(mode) or "(windows)")
                open(vlog, "w").close()
                status, out, err = run_until(tmp, env, mode, opened + "wait 60000\n", both_open, [sig])
                log = read(vlog)
                trace = read(os.path.join(tmp, "trace.txt"))
                hislip_closed = [l for l in trace.splitlines() if "viClose" in l and "hislip0" in l]
                if status != 0:
                    failures.append("%s: status %s\n%s%s" % (case, status, out, err[-2000:]))
                if log.count("create_link") != 1 or log.count("destroy_link") != 1:
                    failures.append("%s: the VXI-11 server saw\n%s" % (case, log))
                if len(hislip_closed) != 1 or "VI_SUCCESS" not in hislip_closed[0]:
                    failures.append("%s: the HiSLIP session's viClose in the trace: %r" % (case, hislip_closed))

        # The second signal: the first one's quit waits behind reads the
        # silent device never answers (each until its time-out).
        stuck = ("open %s\nset WRITE DATA *IDN?\\n\ncommit WRITE EXECUTE\n" % silent_name
                 + "commit READ EXECUTE\n" * 5)
        for mode in (["--headless"], ["--headless", "--caller-thread"]):
            open(slog, "w").close()
            reading = lambda out: "-> 1" in out and " 7 " in read(slog)  # noqa: E731  (DataEnd reached the device)
            status, out, err = run_until(tmp, env, mode, stuck, reading, [signal.SIGTERM, signal.SIGTERM],
                                         settle=0.3)  # the read under way
            if status != 128 + signal.SIGTERM:
                failures.append("second SIGTERM %s: status %s\n%s%s" % (" ".join(mode), status, out, err[-2000:]))

        for proc in (vxi11, hislip, silent):
            proc.stdin.close()
            proc.wait(10)
    for f in failures:
        sys.stderr.write(f + "\n")
    return 1 if failures else 0


if __name__ == "__main__":
    MORVEN, LIBRARY = sys.argv[1], sys.argv[2]
    sys.exit(main())
