# SPDX-License-Identifier: MIT
"""What the simulator's own tests check, against libmorvenvisa.so.

PyVISA's simulator (pyvisa-sim) ships tests of its device-file format; this
file checks the same behaviour of our library through PyVISA, on our own
device file (devices.yaml beside this file) of the same kinds of
instruments. Left out, as they test the simulator's Python internals: the
values its fixed random seed gives (only their count and range are checked
here), its debug log text, its input-buffer object after a write, the
unit tests of its parser, channel and component classes, and its reading
of a serial stream without termination characters by the queries it finds
in it (here a message without termination ends with the write's END).

Run: python3 simcompat_test.py PATH/libmorvenvisa.so
"""
import os
import subprocess
import sys
import tempfile
import unittest

import pyvisa
from pyvisa import constants, errors

LIBRARY = sys.argv.pop(1) if len(sys.argv) > 1 else "libmorvenvisa.so"
DEVICES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "devices.yaml")
os.environ["MORVEN_SIM_DEVICES"] = DEVICES


def terminations(name):
    return {"read_termination": "\n", "write_termination": "\r\n" if name.startswith("ASRL") else "\n"}


class SimulatorFormat(unittest.TestCase):
    def setUp(self):
        self.rm = pyvisa.ResourceManager(LIBRARY)

    def tearDown(self):
        self.rm.close()

    def open(self, name, **kw):
        inst = self.rm.open_resource(name, **(kw or terminations(name)))
        self.addCleanup(inst.close)
        return inst

    def test_lists_every_resource_by_its_canonical_name(self):
        listed = set(self.rm.list_resources("?*"))
        # (The simulator writes a USB name's interface number, ::0::, even when
        # the file does not; our canonical name has it only where given.)
        for name in ("ASRL1::INSTR", "TCPIP0::localhost::inst0::INSTR", "TCPIP0::localhost::10001::SOCKET",
                     "TCPIP0::localhost:2222::inst0::INSTR", "USB0::0x1111::0x2222::0x1234::INSTR",
                     "USB0::0x1111::0x2222::0x4445::RAW", "GPIB0::8::INSTR", "GPIB0::10::INSTR"):
            self.assertIn(name, listed)

    def test_dialogues_properties_and_errors_on_every_interface(self):
        steps = [("WHO?", "Acme source 7"), ("F?", "50.00"), ("F 10.3", "ACK"), ("F?", "10.30"),
                 ("L?", "2.00"), ("L 3.8", "ACK"), ("L?", "3.80"), ("S?", "0"), ("S 2", "ACK"), ("S?", "2"),
                 ("ZERO", "ACK"),
                 # a listed value not in the list, out of range both ways, the setter's own error, no such command
                 ("S 23", "NAK"), ("L -1.0", "NAK"), ("L 11.0", "NAK"), ("F 0.0", "F_RANGE"), ("NO_SUCH", "NAK"),
                 ("L?", "3.80")]
        for name in ("ASRL1::INSTR", "GPIB0::8::INSTR", "TCPIP0::localhost::inst0::INSTR",
                     "TCPIP0::localhost::10001::SOCKET", "USB0::0x1111::0x2222::0x1234::0::INSTR",
                     "USB0::0x1111::0x2222::0x4445::0::RAW"):
            with self.subTest(name):
                inst = self.open(name)
                for q, r in steps:
                    self.assertEqual(inst.query(q), r, q)

    def test_error_response_and_status_register(self):
        for name in ("ASRL3::INSTR", "GPIB0::10::INSTR", "TCPIP0::localhost:3333::inst0::INSTR",
                     "USB0::0x1111::0x2222::0x3692::0::INSTR"):
            with self.subTest(name):
                inst = self.open(name)
                self.assertEqual(inst.query("FAKE"), "BAD_COMMAND")
                self.assertEqual(int(inst.query("*ESR?")), 32)

    def test_status_register_without_error_response(self):
        for name in ("ASRL2::INSTR", "GPIB0::9::INSTR", "TCPIP0::localhost:2222::inst0::INSTR",
                     "USB0::0x1111::0x2222::0x2468::0::INSTR"):
            with self.subTest(name):
                inst = self.open(name)
                for command, esr in (("FAKE", 32), ("VOLT 2.00", 0), ("VOLT 0.5", 32), ("VOLT 8.5", 32)):
                    inst.write(command)
                    self.assertEqual(int(inst.query("*ESR?")), esr, command)
                self.assertEqual(inst.query("VOLT?"), "+2.00000000E+00")

    def test_read_with_nothing_to_read_times_out(self):
        for name in ("ASRL3::INSTR", "GPIB0::10::INSTR", "TCPIP0::localhost:3333::inst0::INSTR",
                     "USB0::0x1111::0x2222::0x3692::0::INSTR"):
            with self.subTest(name):
                inst = self.open(name, timeout=100)
                with self.assertRaises(errors.VisaIOError) as caught:
                    inst.read()
                self.assertEqual(caught.exception.error_code, constants.StatusCode.error_timeout)

    def test_error_queue(self):
        for name in ("ASRL4::INSTR", "GPIB0::4::INSTR", "TCPIP0::localhost:4444::inst0::INSTR",
                     "USB0::0x1111::0x2222::0x4444::0::INSTR"):
            with self.subTest(name):
                inst = self.open(name)
                self.assertEqual(inst.query("ERR?"), "0, none")
                inst.write("FAKE COMMAND")
                self.assertEqual(inst.query("ERR?"), "-100, command")
                inst.write("VOLT 0")
                self.assertEqual(inst.query("ERR?"), "-100, command")
                self.assertEqual(inst.query("ERR?"), "0, none")

    def test_random_replies_and_faulty_directives(self):
        for name in ("ASRL5::INSTR", "GPIB0::5::INSTR", "TCPIP::localhost:5555::INSTR",
                     "USB0::0x1111::0x2222::0x5555::INSTR"):
            with self.subTest(name):
                inst = self.open(name, timeout=200, **terminations(name))
                for q, count, low, high in (("MEAS?", 1, 0, 10.5), ("SWEEP?", 5, 0, 10.5), ("VOLT?", 1, -5, 5)):
                    values = [float(v) for v in inst.query(q).split(", ")]
                    self.assertEqual(len(values), count, q)
                    self.assertTrue(all(low <= v <= high for v in values), values)
                # A faulty directive: no made-up reply, an entry in the error queue.
                for q in ("BAD:OUTSIDE?", "BAD:INSIDE?"):
                    with self.assertRaises(errors.VisaIOError, msg=q):
                        inst.query(q)
                    self.assertEqual(inst.query("ERR?"), "-100, command")
                self.assertEqual(inst.query("ERR?"), "0, none")

    def test_faulty_directives_are_said_after_open(self):
        session, status = self.rm.visalib.open_default_resource_manager()
        try:
            self.assertEqual(status, constants.StatusCode.warning_configuration_not_loaded)
            desc, _ = self.rm.visalib.status_description(session, status)
            self.assertIn(DEVICES + ":104: dialogue r 'RANDOM(0, 10.5, 5){:.2f}'", desc)
            self.assertIn("outside a {} field", desc)
        finally:
            self.rm.visalib.close(session)

    def test_serial_end_by_last_bit_without_end(self):
        inst = self.open("ASRL4::INSTR")
        inst.set_visa_attribute(constants.ResourceAttribute.asrl_end_out, constants.SerialTermination.last_bit)
        inst.set_visa_attribute(constants.ResourceAttribute.send_end_enabled, constants.VI_FALSE)
        inst.write("ERR?")
        self.assertEqual(inst.read(), "0, none")

    def test_serial_messages_ended_by_end(self):
        # Without termination characters a write with END is one message.
        cases = [
            (("*IDN?", "*ESR?", "*STB?"), b"Acme,BARE,0,1" + b"32" + b"255"),
            ((":CURR 2.0", ":CURR?"), b"+2.00000000E+00"),
            ((":CURR?", ":CURR 1.2345", ":CURR?"), b"+2.00000000E+00" + b"+1.23450000E+00"),
            ((":CURR 1.0", ":CURR 2.0", ":CURR 3.0", ":CURR?", ":CURR 4.0"), b"+3.00000000E+00"),
        ]
        inst = self.open("ASRL7::INSTR", write_termination="", read_termination=None,
                         end_input=constants.SerialTermination.none,
                         end_output=constants.SerialTermination.none, send_end=True, timeout=500)
        for writes, wanted in cases:
            with self.subTest(writes):
                for w in writes:
                    inst.write(w)
                self.assertEqual(inst.read_bytes(len(wanted)), wanted)

    def test_binary_dialogues(self):
        packet = b"\xa5\x5a\x00\x03\x10\x02\xe7\n"
        for name in ("ASRL6::INSTR", "TCPIP0::binhost::INSTR"):
            with self.subTest(name):
                inst = self.open(name, timeout=500)
                inst.write_raw(packet)
                self.assertEqual(inst.read_raw(), packet)
                inst.write_raw(b"NAME?\n")
                self.assertEqual(inst.read_raw(), "\u6e2c\u5b9a".encode("utf-8") + b"\n")
                inst.write_raw(b"MIX?\n")
                self.assertEqual(inst.read_raw(), b"\xfe2\n")
                inst.write_raw(b"\xff\n")
                self.assertEqual(inst.read_raw(), b"NAK\n")


class FaultyDirectiveTrace(unittest.TestCase):
    def test_trace_says_the_faults(self):
        with tempfile.TemporaryDirectory() as tmp:
            trace = os.path.join(tmp, "trace.txt")
            env = dict(os.environ, MORVEN_VISA_TRACE=trace)
            code = "import sys, pyvisa; pyvisa.ResourceManager(sys.argv[1]).close()"
            subprocess.run([sys.executable, "-W", "ignore", "-c", code, LIBRARY], env=env, check=True, timeout=60)
            with open(trace, encoding="utf-8", errors="replace") as f:
                text = f.read()
        self.assertIn("VI_WARN_CONFIG_NLOADED", text)
        self.assertIn("viStatusDesc", text)
        self.assertIn(DEVICES + ":104:", text)
        self.assertIn("outside a {} field", text)


if __name__ == "__main__":
    unittest.main()
