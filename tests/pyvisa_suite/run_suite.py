#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Runs PyVISA's own test suite (pyvisa.testsuite) against libmorvenvisa.so.

usage: run_suite.py LIBRARY DEVICE_FILE [PYTEST_ARGS...]

The keysight_assisted_tests talk to a virtual instrument that keeps the
message following RECEIVE and answers it to SEND.  DEVICE_FILE plays it on
TCPIP::127.0.0.1::INSTR; a loopback server started here plays it on
TCPIP::127.0.0.1::5025::SOCKET.

Tests that depend on a vendor's own configuration are deselected
(VENDOR_CONFIGURATION); tests failing for a known fault of the library are
marked as expected failures (KNOWN_FAULTS).  Exit status is pytest's, except
that "no tests collected" (5) counts as a failure.
"""
import fcntl
import os
import socket
import subprocess
import sys
import threading
import time

PORT = 5025  # fixed in pyvisa/testsuite/keysight_assisted_tests/__init__.py
KA = "pyvisa/testsuite/keysight_assisted_tests/"

# Test ids end with these; value: the reason.
TM = "keysight_assisted_tests/test_tcpip_resources.py::"
SH = "keysight_assisted_tests/test_shell.py::TestVisaShell::"
RM = "keysight_assisted_tests/test_resource_manager.py::TestResourceManager::"

VENDOR_CONFIGURATION = {
    TM + "TestTCPIPInstr::test_timeout":
        "expects the vendor's rounding of a 0 ms time-out to 1 ms",
    TM + "TestTCPIPInstr::test_attribute_handling":
        "expects the vendor's rounding of a 0 ms time-out to 1 ms",
    TM + "TestTCPIPSocket::test_timeout":
        "expects the vendor's rounding of a 0 ms time-out to 1 ms",
    TM + "TestTCPIPSocket::test_attribute_handling":
        "expects the vendor's rounding of a 0 ms time-out to 1 ms",
    SH + "test_complete_open":
        "expects the alias 'tcpip' defined in the vendor's set-up tool",
    SH + "test_list":
        "expects the alias 'tcpip' defined in the vendor's set-up tool",
    SH + "test_read_write":
        "expects the vendor's name in the virtual instrument's *IDN? reply",
    TM + "TestTCPIPSocket::test_stb":
        "expects '*STB?' sent on a socket with the default protocol; the "
        "library sends it only with VI_ATTR_IO_PROT = VI_PROT_4882_STRS",
    RM + "test_list_resource":
        "expects the socket resource configured in the vendor's set-up tool "
        "to be listed; an unlisted socket connects for real and is not found",
}

KNOWN_FAULTS = {}


class EchoServer(threading.Thread):
    """RECEIVE: keep the next LF-ended message; SEND: send it back."""

    def __init__(self):
        super().__init__(daemon=True)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # The run before may still be letting go of the port.
        for attempt in range(100):
            try:
                self.sock.bind(("127.0.0.1", PORT))
                break
            except OSError:
                if attempt == 99:
                    raise
                time.sleep(0.1)
        self.sock.listen(16)

    def run(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    @staticmethod
    def serve(conn):
        buf = b""
        receiving = False
        kept = b""
        with conn:
            while True:
                try:
                    data = conn.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                buf += data
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    msg = line + b"\n"
                    if receiving:
                        kept, receiving = msg, False
                    elif line.strip() == b"RECEIVE":
                        receiving = True
                    elif line.strip() == b"SEND":
                        try:
                            conn.sendall(kept)
                        except OSError:
                            return
                    elif line.strip() == b"*IDN?":
                        conn.sendall(b"MORVEN,ECHO,0,1.0\n")


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    library, devices = (os.path.abspath(a) for a in sys.argv[1:3])
    # The port is fixed by the suite: runs from other build folders on this
    # machine wait for each other instead of failing to bind.
    lock = open(os.path.join("/tmp", "morven-pyvisa-suite-%d.lock" % os.getuid()), "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    server = EchoServer()
    server.start()
    conftest_dir = os.path.dirname(os.path.abspath(__file__))
    env = dict(os.environ,
               PYVISA_LIBRARY=library,
               PYVISA_KEYSIGHT_VIRTUAL_INSTR="1",
               MORVEN_SIM_DEVICES=devices,
               PYTHONDONTWRITEBYTECODE="1")
    args = [sys.executable, "-m", "pytest", "-p", "no:cacheprovider",
            "-o", "console_output_style=classic", "-rfExX",
            "--rootdir", conftest_dir, "-p", "suite_marks",
            "--pyargs", "pyvisa.testsuite"] + sys.argv[3:]
    env["PYTHONPATH"] = conftest_dir + os.pathsep + env.get("PYTHONPATH", "")
    rc = subprocess.call(args, env=env, cwd=conftest_dir)
    # shutdown wakes the accept the server thread is blocked in, so the port
    # is free before the lock goes (close alone leaves it listening).
    try:
        server.sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass
    server.sock.close()
    server.join(5)
    if rc == 5:
        print("run_suite: pytest collected no tests", file=sys.stderr)
        return 1
    return rc


if __name__ == "__main__":
    sys.exit(main())
