# SPDX-License-Identifier: MIT
"""PyVISA on the VXI-11 test server: with libmorvenvisa.so, and with PyVISA's
pure-Python backend (pyvisa-py), whose transcript ours must equal.

Run: python3 pyvisa_lan_test.py PATH/libmorvenvisa.so

pyvisa-py asks the portmapper on port 111, so that part binds port 111 of a
loopback address of its own (127.77.x.y) and is skipped where it may not.
"""
import os
import random
import subprocess
import sys
import time
import tempfile
import unittest

import pyvisa
from pyvisa import constants, errors

LIBRARY = sys.argv.pop(1) if len(sys.argv) > 1 else "libmorvenvisa.so"
HERE = os.path.dirname(os.path.abspath(__file__))


class Vxi11Server:
    def __init__(self, *args, address="127.0.0.1", portmap_port=0):
        self.log = tempfile.NamedTemporaryFile(prefix="morven_vxi11_", suffix=".log", delete=False).name
        self.address = address
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "vxi11_server.py"), "--address", address, "--portmap-port",
             str(portmap_port), "--log", self.log, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if not line or line[0] != "READY":
            self.proc.wait(5)
            raise OSError(self.proc.stderr.read())
        self.portmap_port = int(line[1])

    def transcript(self):
        with open(self.log) as f:
            return [line.rstrip("\n") for line in f if not line.startswith(("create_link", "destroy_link"))]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(10)
        self.proc.stdout.close()
        self.proc.stderr.close()
        os.unlink(self.log)


def session_script(inst):
    """What a person does with an instrument; returns what came back."""
    out = [inst.query("*IDN?")]
    out.append(inst.read_stb())
    inst.write("SRQ")
    out.append(inst.read_stb())
    inst.assert_trigger()
    inst.clear()
    out.append(inst.query("COUNT?"))
    inst.write("DATA? 50000")
    out.append(len(inst.read_bytes(50001)))
    inst.timeout = 300
    try:
        inst.read()
        out.append("no timeout")
    except errors.VisaIOError as e:
        out.append(e.error_code)
    inst.lock_excl()
    inst.unlock()
    return out


class PyVisaLan(unittest.TestCase):
    def test_our_library_on_the_vxi11_server(self):
        srv = Vxi11Server()
        self.addCleanup(srv.close)
        os.environ["MORVEN_VXI11_PORTMAPPER_PORT"] = str(srv.portmap_port)
        rm = pyvisa.ResourceManager(LIBRARY)
        self.addCleanup(rm.close)
        inst = rm.open_resource("TCPIP::127.0.0.1::inst0::INSTR", read_termination="\n")
        self.assertEqual(inst.resource_name, "TCPIP0::127.0.0.1::inst0::INSTR")
        self.assertEqual(inst.interface_type, constants.InterfaceType.tcpip)
        got = session_script(inst)
        self.assertEqual(got, ["MORVEN,VXI11-TEST,0,1.0", 0, 0x40, "1,1,0", 50001, constants.StatusCode.error_timeout])
        # A service request through the event queue.
        inst.enable_event(constants.EventType.service_request, constants.EventMechanism.queue)
        inst.write("SRQ")
        ev = inst.wait_on_event(constants.EventType.service_request, 3000)
        self.assertEqual(ev.event.event_type, constants.EventType.service_request)
        inst.close()

    def test_our_library_on_the_hislip_server(self):
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, "hislip_server.py")], stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, text=True)
        port = int(proc.stdout.readline().split()[1])

        def stop():
            proc.stdin.close()
            proc.wait(10)
            proc.stdout.close()

        self.addCleanup(stop)
        # The library named the way a user names it to PyVISA once for all.
        os.environ["PYVISA_LIBRARY"] = LIBRARY
        self.addCleanup(os.environ.pop, "PYVISA_LIBRARY", None)
        rm = pyvisa.ResourceManager()
        self.addCleanup(rm.close)
        inst = rm.open_resource("TCPIP::127.0.0.1::hislip0,%d::INSTR" % port, read_termination="\n")
        self.assertEqual(inst.query("*IDN?"), "MORVEN,HISLIP-TEST,0,1.0")
        self.assertEqual(len(inst.query_binary_values("DATA? 1000", datatype="B", header_fmt="empty",
                                                      expect_termination=True, data_points=1000)), 1000)
        inst.write("SRQ")
        # The status query goes over the other channel and may overtake the
        # message that sets the bit: ask until it shows (a read clears it).
        deadline = time.monotonic() + 5
        while not inst.read_stb() & 0x40:
            self.assertLess(time.monotonic(), deadline, "the service request bit never showed")
            time.sleep(0.01)
        inst.lock_excl()
        inst.unlock()
        inst.clear()
        inst.close()

    def test_same_transcript_as_pyvisa_py(self):
        try:
            import pyvisa_py  # noqa: F401
        except ImportError:
            self.skipTest("pyvisa-py is not installed")
        results, transcripts = [], []
        for backend in ("@py", LIBRARY):
            # A fresh instrument for each, on a loopback address of its own.
            address = "127.77.%d.%d" % (random.randint(0, 255), random.randint(2, 254))
            try:
                srv = Vxi11Server(address=address, portmap_port=111)
            except OSError as e:
                self.skipTest("port 111 of a loopback address cannot be bound here: %s" % e)
            os.environ.pop("MORVEN_VXI11_PORTMAPPER_PORT", None)
            rm = pyvisa.ResourceManager(backend)
            inst = rm.open_resource("TCPIP0::%s::inst0::INSTR" % address, read_termination="\n")
            results.append(session_script(inst))
            inst.close()
            rm.close()
            transcripts.append(srv.transcript())
            srv.close()
        self.assertEqual(results[0], results[1])
        self.assertEqual(transcripts[0], transcripts[1])
        self.assertGreater(len(transcripts[0]), 10)


if __name__ == "__main__":
    unittest.main()
