# SPDX-License-Identifier: MIT
"""PyVISA uses libmorvenvisa.so as it would any VISA library.

Run: python3 pyvisa_test.py PATH/libmorvenvisa.so  (MORVEN_SIM_DEVICES names
the core tests' device file). Only loopback is used for the socket part.
"""
import socket
import sys
import threading
import unittest

import pyvisa
from pyvisa import constants, errors

LIBRARY = sys.argv.pop(1) if len(sys.argv) > 1 else "libmorvenvisa.so"


class EchoServer:
    """Answers each line with ECHO:line; stops by itself after 20 s."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(20)
        self.port = self.sock.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        conn.settimeout(20)
        data = b""
        with conn:
            while True:
                try:
                    chunk = conn.recv(4096)
                except OSError:
                    return
                if not chunk:
                    return
                data += chunk
                while b"\n" in data:
                    line, data = data.split(b"\n", 1)
                    conn.sendall(b"ECHO:" + line + b"\n")

    def close(self):
        self.sock.close()
        self.thread.join(5)


class PyVisaOnMorven(unittest.TestCase):
    def setUp(self):
        self.rm = pyvisa.ResourceManager(LIBRARY)

    def tearDown(self):
        self.rm.close()

    def test_lists_resources(self):
        found = self.rm.list_resources()
        self.assertIn("GPIB0::5::INSTR", found)
        self.assertIn("ASRL1::INSTR", found)
        self.assertEqual(len(found), 9)  # every INSTR resource of the file
        self.assertEqual(self.rm.list_resources("GPIB?*"), ("GPIB0::5::INSTR", "GPIB0::7::INSTR"))
        info = self.rm.resource_info("GPIB::5::INSTR")
        self.assertEqual(info.interface_type, constants.InterfaceType.gpib)
        self.assertEqual(info.resource_name, "GPIB0::5::INSTR")

    def test_queries_dialogues_and_properties(self):
        inst = self.rm.open_resource("GPIB0::5::INSTR", read_termination="\n", write_termination="\n")
        self.assertEqual(inst.query("*IDN?"), "MORVEN,TEST-DMM,0,1.0")
        inst.write("VOLT 4.5")
        self.assertAlmostEqual(float(inst.query("VOLT?")), 4.5)
        self.assertEqual(inst.query_ascii_values("LIST?", converter="d"), [1, 2, 3])
        inst.write("NOT A COMMAND")
        self.assertEqual(inst.query("SYST:ERR?"), '-113,"Undefined header"')
        self.assertEqual(inst.read_stb() & 0x04, 0)
        inst.clear()
        inst.close()

    def test_times_out_on_an_empty_read(self):
        inst = self.rm.open_resource("GPIB0::7::INSTR")
        inst.timeout = 200
        with self.assertRaises(errors.VisaIOError) as caught:
            inst.read()
        self.assertEqual(caught.exception.error_code, constants.StatusCode.error_timeout)

    def test_reads_and_sets_attributes(self):
        inst = self.rm.open_resource("GPIB0::5::INSTR")
        inst.timeout = 1234
        self.assertEqual(inst.get_visa_attribute(constants.VI_ATTR_TMO_VALUE), 1234)
        self.assertEqual(inst.get_visa_attribute(constants.VI_ATTR_GPIB_PRIMARY_ADDR), 5)
        self.assertEqual(inst.get_visa_attribute(constants.VI_ATTR_RSRC_NAME), "GPIB0::5::INSTR")
        self.assertEqual(inst.interface_type, constants.InterfaceType.gpib)
        inst.set_visa_attribute(constants.VI_ATTR_TERMCHAR, ord(","))
        self.assertEqual(inst.get_visa_attribute(constants.VI_ATTR_TERMCHAR), ord(","))
        with self.assertRaises(errors.VisaIOError) as caught:
            inst.set_visa_attribute(constants.VI_ATTR_INTF_NUM, 3)
        self.assertEqual(caught.exception.error_code, constants.StatusCode.error_attribute_read_only)

        serial = self.rm.open_resource("ASRL1::INSTR", read_termination="\n", write_termination="\r\n")
        self.assertEqual(serial.baud_rate, 19200)  # from the device file
        serial.baud_rate = 9600
        self.assertEqual(serial.baud_rate, 9600)
        self.assertEqual(serial.query("*IDN?"), "MORVEN,TEST-PSU,0,1.0")

    def test_binds_every_memory_function(self):
        # PyVISA binds each function of the standard it knows; none may be missing.
        self.assertEqual(getattr(self.rm.visalib.lib, "_functions_failed", None), [])

    def test_extended_register_access(self):
        inst = self.rm.open_resource("VXI0::2::INSTR")
        a32 = constants.AddressSpace.a32
        inst.write_memory(a32, 0x10, 0x1122334455667788, 64, extended=True)
        self.assertEqual(inst.read_memory(a32, 0x10, 64, extended=True), 0x1122334455667788)
        self.assertEqual(inst.read_memory(a32, 0x10, 16, extended=True), 0x7788)
        self.assertEqual(inst.move_in(a32, 0x10, 2, 32, extended=True), [0x55667788, 0x11223344])
        inst.move_out(a32, 0x20, 3, [1, 2, 3], 8, extended=True)
        self.assertEqual(inst.move_in(a32, 0x20, 3, 8), [1, 2, 3])
        inst.close()

    def test_talks_to_a_tcp_server(self):
        server = EchoServer()
        try:
            inst = self.rm.open_resource(
                "TCPIP0::127.0.0.1::%d::SOCKET" % server.port, read_termination="\n", write_termination="\n"
            )
            inst.timeout = 2000
            self.assertEqual(inst.query("HELLO"), "ECHO:HELLO")
            self.assertEqual(inst.query("AGAIN"), "ECHO:AGAIN")
            self.assertEqual(inst.get_visa_attribute(constants.VI_ATTR_TCPIP_PORT), server.port)
            inst.close()
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
