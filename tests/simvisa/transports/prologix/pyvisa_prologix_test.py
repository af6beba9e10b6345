# SPDX-License-Identifier: MIT
"""A GPIB board on the Prologix adapter emulator of this folder (on a
pseudo-terminal) through PyVISA with libmorvenvisa.so, and through
`morven --headless --script`, with an alias of visa.yaml for the instrument.

Debian's pyvisa-py (0.5) has no Prologix backend, so there is no second
transcript through it.

usage: pyvisa_prologix_test.py LIBRARY MORVEN
"""
import os
import subprocess
import sys
import tempfile
import unittest

LIBRARY = sys.argv.pop(1)
MORVEN = sys.argv.pop(1)
HERE = os.path.dirname(os.path.abspath(__file__))


class OnEmulator(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.emulator = subprocess.Popen([sys.executable, os.path.join(HERE, "prologix_emulator.py"), "--pty"],
                                         stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self.emulator.stdout.readline().split()
        self.assertEqual(ready[0], "READY")
        self.config = os.path.join(self.tmp.name, "visa.yaml")
        with open(self.config, "w") as f:
            f.write("aliases:\n  dmm: GPIB0::22::INSTR\n"
                    "gpib:\n  - board: 0\n    prologix: ASRL%s::INSTR\n" % ready[1])
        self.env = dict(os.environ, MORVEN_VISA_CONFIG=self.config)

    def tearDown(self):
        self.emulator.stdin.close()
        self.emulator.wait(10)
        self.emulator.stdout.close()
        self.tmp.cleanup()

    def test_pyvisa(self):
        code = (
            "import sys, pyvisa\n"
            "rm = pyvisa.ResourceManager(sys.argv[1])\n"
            "print(rm.list_resources('GPIB?*'))\n"
            "dmm = rm.open_resource('dmm', write_termination='\\n', read_termination='\\n')\n"
            "print(dmm.query('*IDN?'))\n"
            "dmm.write('SRQ')\n"
            "print(dmm.read_stb())\n"
            "dmm.clear()\n"
            "dmm.assert_trigger()\n"
            "print(dmm.query('CLR?'), dmm.query('TRG?'))\n"
            "block = bytes(range(256)) * 16\n"
            "dmm.write_raw(b'ECHO ' + block)\n"
            "print(dmm.read_bytes(len(block)) == block)\n")
        r = subprocess.run([sys.executable, "-c", code, LIBRARY], env=self.env, capture_output=True, text=True,
                           timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        self.assertEqual(r.stdout.splitlines(),
                         ["('GPIB0::22::INSTR',)", "MORVEN,EMU22,0,1.0", "64", "1 1", "True"])

    def test_morven_script(self):
        script = os.path.join(self.tmp.name, "gpib.txt")
        with open(script, "w") as f:
            f.write("open dmm\npage Basic I/O\npage viWrite\nset WRITE DATA *IDN?\\n\ncommit WRITE EXECUTE\n"
                    "settle\nget WRITE STATUS\npage viRead\ncommit READ EXECUTE\nsettle\nget READ DATA\n"
                    "get READ STATUS\n")
        env = dict(self.env, MORVEN_VISA_LIBRARY=LIBRARY, MORVEN_HEADLESS_POPUP_WAIT="0",
                   QT_QPA_PLATFORM="offscreen", MORVEN_REGISTRY_ROOT=self.tmp.name, MORVEN_LAN_DISCOVERY="off")
        r = subprocess.run([MORVEN, "--headless", "--script", script], env=env, capture_output=True, text=True,
                           timeout=100)
        self.assertEqual(r.returncode, 0, r.stderr[-3000:])
        self.assertIn("open dmm -> 1\n", r.stdout)
        self.assertIn("WRITE.STATUS = 0\n", r.stdout)
        self.assertIn('READ.DATA = "MORVEN,EMU22,0,1.0\\\\n\\n"\n', r.stdout)
        self.assertIn("READ.STATUS = 0\n", r.stdout)


if __name__ == "__main__":
    unittest.main()
