# SPDX-License-Identifier: MIT
"""Aliases of visa.yaml through PyVISA (open_resource, list_resources_info)
and through `morven --headless --script` (open by alias); a faulty file
reported with its line in the library's trace.

usage: pyvisa_config_test.py LIBRARY MORVEN
"""
import os
import subprocess
import sys
import tempfile
import unittest

LIBRARY = sys.argv.pop(1)
MORVEN = sys.argv.pop(1)

ALIASES = "aliases:\n  dmm: GPIB0::5::INSTR\n  counter: GPIB0::7::INSTR\n"


class Aliases(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.config = os.path.join(self.tmp.name, "visa.yaml")
        with open(self.config, "w") as f:
            f.write(ALIASES)
        self.env = dict(os.environ, MORVEN_VISA_CONFIG=self.config)

    def tearDown(self):
        self.tmp.cleanup()

    def python(self, code):
        return subprocess.run([sys.executable, "-c", code, LIBRARY], env=self.env, capture_output=True, text=True,
                              timeout=60)

    def test_pyvisa_opens_and_lists_by_alias(self):
        r = self.python(
            "import sys, pyvisa\n"
            "rm = pyvisa.ResourceManager(sys.argv[1])\n"
            "print(rm.open_resource('dmm', write_termination='\\n').query('*IDN?').strip())\n"
            "info = rm.list_resources_info()\n"
            "print(sorted((k, v.alias) for k, v in info.items() if k.startswith('GPIB')))\n"
            "print(rm.resource_info('counter').resource_name)\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        lines = r.stdout.splitlines()
        self.assertEqual(lines[0], "MORVEN,TEST-DMM,0,1.0")
        self.assertEqual(lines[1], "[('GPIB0::5::INSTR', 'dmm'), ('GPIB0::7::INSTR', 'counter')]")
        self.assertEqual(lines[2], "GPIB0::7::INSTR")

    def test_fault_in_status_and_trace(self):
        with open(self.config, "w") as f:
            f.write("aliases:\n  dmm: nothing\n")
        trace = os.path.join(self.tmp.name, "trace.txt")
        self.env["MORVEN_VISA_TRACE"] = trace
        r = self.python(
            "import sys, pyvisa\n"
            "try:\n"
            "    pyvisa.ResourceManager(sys.argv[1])\n"
            "except pyvisa.errors.VisaIOError as e:\n"
            "    print(e.error_code == pyvisa.constants.StatusCode.error_invalid_setup)\n")
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.strip(), "True")
        with open(trace) as f:
            text = f.read()
        self.assertIn(self.config + ":2: alias", text)

    def test_morven_script_opens_by_alias(self):
        script = os.path.join(self.tmp.name, "alias.txt")
        with open(script, "w") as f:
            f.write("open dmm\npage Basic I/O\npage viWrite\nset WRITE DATA *IDN?\\n\ncommit WRITE EXECUTE\n"
                    "settle\npage viRead\ncommit READ EXECUTE\nsettle\nget READ DATA\n")
        env = dict(self.env, MORVEN_VISA_LIBRARY=LIBRARY, MORVEN_HEADLESS_POPUP_WAIT="0",
                   QT_QPA_PLATFORM="offscreen", MORVEN_REGISTRY_ROOT=self.tmp.name, MORVEN_LAN_DISCOVERY="off")
        r = subprocess.run([MORVEN, "--headless", "--script", script], env=env, capture_output=True, text=True,
                           timeout=100)
        self.assertEqual(r.returncode, 0, r.stderr[-2000:])
        self.assertIn("open dmm -> 1\n", r.stdout)
        self.assertIn('READ.DATA = "MORVEN,TEST-DMM,0,1.0\\\\n\\n"\n', r.stdout)


if __name__ == "__main__":
    unittest.main()
