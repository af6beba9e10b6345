# SPDX-License-Identifier: MIT
"""`morven --headless --script` on the LAN test servers: runs
lan_request.txt with the servers' resource names put in and compares the
transcript with lan_request.expected (the same names put in), and checks
in the servers' logs that the locks taken in the windows reached the devices.

Run: python3 morven_script_test.py PATH/morven PATH/libmorvenvisa.so [--caller-thread]
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def start(script, *args):
    proc = subprocess.Popen([sys.executable, os.path.join(HERE, script), *args], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline().split()
    if not line or line[0] != "READY":
        raise SystemExit("%s did not start" % script)
    return proc, [int(p) for p in line[1:]]


# What the servers saw of the locks, from the lock on: the first window's
# exclusive lock and its release, the second window's write (refused in the
# process while locked, so it reaches the device only after the release),
# then the second window's own exclusive lock and release.
DEVICE_LOCKS = {
    "vxi11": ["lock", "unlock", "write", "lock", "unlock"],
    "hislip": ["lock exclusive", "release", "write", "lock exclusive", "release"],
}


def vxi11_lock_line(line):
    word = line.split(" ", 1)[0]
    return word if word in ("lock", "unlock", "write") else None


def hislip_lock_line(line):
    # "<channel> <type> <control> <parameter> <payload>": AsyncLock is type
    # 4 (control 1 a request, its payload empty for an exclusive lock;
    # control 0 a release), DataEnd type 7.
    f = line.split()
    if f[1] == "4":
        return "release" if f[2] == "0" else ("lock exclusive" if len(f) < 5 else "lock shared")
    return "write" if f[1] == "7" else None


def device_locks(log, pick):
    """The log's lock events from its first lock on, as pick names them."""
    events = []
    with open(log) as f:
        for line in f:
            e = pick(line.rstrip("\n"))
            if e and (events or e.startswith("lock")):
                events.append(e)
    return events


def main():
    morven, library, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
    with tempfile.TemporaryDirectory() as tmp:
        vlog, hlog = os.path.join(tmp, "vxi11.log"), os.path.join(tmp, "hislip.log")
        vxi11, vports = start("vxi11_server.py", "--log", vlog)
        hislip, hports = start("hislip_server.py", "--log", hlog)
        names = {"@VXI11@": "TCPIP0::127.0.0.1::inst0::INSTR",
                 "@HISLIP@": "TCPIP0::127.0.0.1::hislip0,%d::INSTR" % hports[0]}

        def fill(text):
            for k, v in names.items():
                text = text.replace(k, v)
            return text

        script = os.path.join(tmp, "lan_request.txt")
        with open(os.path.join(HERE, "lan_request.txt")) as f, open(script, "w") as out:
            out.write(fill(f.read()))
        env = dict(os.environ, MORVEN_VXI11_PORTMAPPER_PORT=str(vports[0]), MORVEN_VISA_LIBRARY=library,
                   MORVEN_HEADLESS_POPUP_WAIT="0", QT_QPA_PLATFORM="offscreen", MORVEN_REGISTRY_ROOT=tmp,
                   MORVEN_LAN_DISCOVERY="off")
        r = subprocess.run([morven, "--headless", *extra, "--script", script], env=env, capture_output=True,
                           text=True, timeout=100)
        for proc in (vxi11, hislip):
            proc.stdin.close()
            proc.wait(10)
        seen = {"vxi11": device_locks(vlog, vxi11_lock_line), "hislip": device_locks(hlog, hislip_lock_line)}
    with open(os.path.join(HERE, "lan_request.expected")) as f:
        expected = fill(f.read())
    failed = r.returncode != 0 or r.stdout != expected
    if failed:
        sys.stderr.write("status %d\n--- expected\n%s--- got\n%s--- stderr\n%s" % (r.returncode, expected, r.stdout,
                                                                                 r.stderr[-3000:]))
    if seen != DEVICE_LOCKS:
        sys.stderr.write("locks the servers saw: %r\nexpected: %r\n" % (seen, DEVICE_LOCKS))
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
