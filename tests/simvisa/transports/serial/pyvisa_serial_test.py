# SPDX-License-Identifier: MIT
"""PyVISA on pseudo-terminals: the same dialogue through libmorvenvisa.so and
through PyVISA's pure-Python backend (pyvisa-py, pyserial) must put the same
bytes on the line and read the same answers; a second process cannot take a
port a session holds.

usage: pyvisa_serial_test.py LIBRARY
"""
import os
import pty
import subprocess
import sys
import termios
import threading
import time
import unittest

import pyvisa
from pyvisa import constants, errors

LIBRARY = sys.argv.pop(1)


class Instrument(threading.Thread):
    """The far side of a pseudo-terminal: records every byte it receives and
    answers queries ended by a line feed."""

    ANSWERS = {b"*IDN?": b"MORVEN,PTY,0,1.0\n", b"MEAS?": b"+1.2345E+00\n", b"BIN?": b"#15\x00\x01\x02\x03\n\n"}

    def __init__(self):
        super().__init__(daemon=True)
        self.master, slave = pty.openpty()
        self.path = os.ttyname(slave)
        os.close(slave)
        self.received = bytearray()
        self.stop = False
        self.lock = threading.Lock()

    def run(self):
        pending = b""
        while not self.stop:
            try:
                import select
                ready, _, _ = select.select([self.master], [], [], 0.05)
                if not ready:
                    continue
                data = os.read(self.master, 4096)
            except OSError:
                time.sleep(0.05)  # no session has the port open right now
                continue
            with self.lock:
                self.received += data
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                answer = self.ANSWERS.get(line.rstrip(b"\r"))
                if answer:
                    os.write(self.master, answer)

    def take(self):
        time.sleep(0.1)
        with self.lock:
            data = bytes(self.received)
            self.received.clear()
        return data

    def baud(self):
        return termios.tcgetattr(self.master)[4]


def dialogue(rm, instrument):
    """The typical uses of a serial instrument; returns what each step saw."""
    seen = []
    inst = rm.open_resource("ASRL%s::INSTR" % instrument.path, read_termination="\n", write_termination="\n",
                            timeout=500)
    seen.append(("open", instrument.take()))
    seen.append(("query", inst.query("*IDN?"), instrument.take()))
    seen.append(("query float", inst.query_ascii_values("MEAS?"), instrument.take()))
    inst.write("VOLT 1.5")
    seen.append(("write", instrument.take()))
    try:
        inst.read()
        seen.append(("read without answer", "answered"))
    except errors.VisaIOError as e:
        seen.append(("read without answer", e.error_code))
    for baud in (19200, 115200, 9600):
        inst.baud_rate = baud
        seen.append(("baud", baud, inst.baud_rate, instrument.baud() == getattr(termios, "B%d" % baud)))
    inst.write_raw(b"RAW\x00\xff\r\n")
    seen.append(("write_raw", instrument.take()))
    inst.end_output = constants.SerialTermination.termination_char
    inst.write_termination = ""
    inst.write("TERM")
    seen.append(("end_output termchar", instrument.take()))
    inst.end_output = constants.SerialTermination.none
    inst.write_termination = "\n"
    inst.write("BIN?")
    time.sleep(0.1)
    seen.append(("bytes_in_buffer", inst.bytes_in_buffer))
    seen.append(("read_raw", inst.read_bytes(9)))
    inst.flush(constants.BufferOperation.discard_receive_buffer)
    inst.close()
    return seen


class SameTranscripts(unittest.TestCase):
    def test_our_library_and_pyvisa_py_put_the_same_bytes_on_the_line(self):
        transcripts = {}
        for backend in (LIBRARY, "@py"):
            instrument = Instrument()
            instrument.start()
            rm = pyvisa.ResourceManager(backend)
            try:
                transcripts[backend] = dialogue(rm, instrument)
            finally:
                rm.close()
                instrument.stop = True
                instrument.join()
        ours, theirs = transcripts[LIBRARY], transcripts["@py"]
        for a, b in zip(ours, theirs):
            self.assertEqual(a, b)
        self.assertEqual(len(ours), len(theirs))
        self.assertEqual(ours[1], ("query", "MORVEN,PTY,0,1.0", b"*IDN?\n"))
        self.assertEqual(ours[4], ("read without answer", constants.StatusCode.error_timeout))


class Exclusive(unittest.TestCase):
    def test_a_second_process_gets_a_clear_error(self):
        instrument = Instrument()
        rm = pyvisa.ResourceManager(LIBRARY)
        inst = rm.open_resource("ASRL%s::INSTR" % instrument.path)
        other = subprocess.run(
            [sys.executable, "-c",
             "import ctypes, pyvisa, sys\n"
             "rm = pyvisa.ResourceManager(sys.argv[1])\n"
             "try:\n"
             "    rm.open_resource(sys.argv[2])\n"
             "except pyvisa.errors.VisaIOError as e:\n"
             "    lib = ctypes.CDLL(sys.argv[1]); buf = ctypes.create_string_buffer(256)\n"
             "    lib.viStatusDesc(ctypes.c_uint32(rm.session), ctypes.c_int32(e.error_code), buf)\n"
             "    print(e.abbreviation); print(buf.value.decode())\n",
             LIBRARY, "ASRL%s::INSTR" % instrument.path],
            capture_output=True, text=True, timeout=60)
        inst.close()
        rm.close()
        lines = other.stdout.splitlines()
        self.assertEqual(lines[0], "VI_ERROR_RSRC_BUSY", other.stderr)
        self.assertIn(instrument.path + " is in use by another program", lines[1])
        os.close(instrument.master)


if __name__ == "__main__":
    unittest.main()
