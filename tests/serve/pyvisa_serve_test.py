# SPDX-License-Identifier: MIT
"""PyVISA with libmorvenvisa.so against morven-serve over TLS with a SCRAM
login, on loopback: the simulated GPIB0::5::INSTR answers *IDN?; a wrong
password is refused; neither password reaches the library's trace
(MORVEN_VISA_TRACE) or the server's log.

Run: python3 pyvisa_serve_test.py PATH/libmorvenvisa.so PATH/morven-serve
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

LIBRARY = sys.argv.pop(1)
SERVE = sys.argv.pop(1)
PASSWORD = "c0rrect-Horse-battery"
WRONG = "Wr0ng-Horse-staple"


class PyvisaOverTls(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="morven_pyvisa_serve_")
        d = self.dir
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-days", "2", "-subj", "/CN=morven-test", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", f"{d}/server.key", "-out", f"{d}/server.pem"], check=True, capture_output=True)
        subprocess.run([SERVE, "--add-user", "alice", "--users", f"{d}/users"], input=PASSWORD + "\n", text=True,
                       check=True, capture_output=True)
        with open(f"{d}/serve.yaml", "w") as f:
            f.write('listen: ["127.0.0.1:0"]\ntls: {cert: server.pem, key: server.key}\nrequire_encryption: true\n'
                    'users: users\nshares:\n  hislip0: {resource: "GPIB0::5::INSTR", users: [alice]}\n')
        for name, password in (("good", PASSWORD), ("wrong", WRONG)):
            path = f"{d}/{name}"
            with open(path, "w") as f:
                f.write(f"machine 127.0.0.1\n  login alice\n  password {password}\n")
            os.chmod(path, 0o600)
        self.log = open(f"{d}/serve.log", "w+")
        self.server = subprocess.Popen([SERVE, "--config", f"{d}/serve.yaml"], stderr=self.log)
        self.port = None
        for _ in range(500):
            self.log.seek(0)
            m = re.search(r"listening on 127\.0\.0\.1:(\d+)", self.log.read())
            if m:
                self.port = int(m.group(1))
                break
            time.sleep(0.02)
        self.assertIsNotNone(self.port, "morven-serve did not start")

    def tearDown(self):
        self.server.terminate()
        self.server.wait(10)
        self.log.close()
        shutil.rmtree(self.dir)

    def test_query_over_tls_and_no_password_in_trace_or_log(self):
        d = self.dir
        trace = f"{d}/trace.txt"
        env = dict(os.environ, MORVEN_VISA_CA_FILE=f"{d}/server.pem", MORVEN_VISA_CREDENTIALS=f"{d}/good",
                   MORVEN_VISA_TRACE=trace)
        # The client in a process of its own: the library reads the trace setting when it loads.
        client = subprocess.run([sys.executable, "-c", CLIENT, LIBRARY, str(self.port), f"{d}/wrong"], env=env,
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(client.returncode, 0, client.stdout + client.stderr)
        self.assertIn("IDN MORVEN,SIM-DMM,0,1.0", client.stdout)
        self.assertIn("MECH SCRAM-SHA-256", client.stdout)
        self.assertIn("ENCRYPTED True", client.stdout)
        self.assertIn("WRONG 0xbfff00a8", client.stdout)  # VI_ERROR_NPERMISSION
        with open(trace, errors="replace") as f:
            traced = f.read()
        self.assertIn("viOpen", traced)
        self.log.seek(0)
        logged = self.log.read()
        self.assertIn("logged in as alice (SCRAM-SHA-256)", logged)
        self.assertIn("login failed for user alice", logged)
        for secret in (PASSWORD, WRONG):
            self.assertNotIn(secret, traced)
            self.assertNotIn(secret, logged)
            self.assertNotIn(secret, client.stdout + client.stderr)


CLIENT = r"""
import ctypes, os, sys
import pyvisa
from pyvisa import constants, errors
library, port, wrong = sys.argv[1], sys.argv[2], sys.argv[3]
rm = pyvisa.ResourceManager(library)
name = f"TCPIP0::127.0.0.1::hislip0,{port}::INSTR"
inst = rm.open_resource(name)
print("IDN", inst.query("*IDN?").strip())
# Attributes this PyVISA does not know yet, through the library itself.
lib = rm.visalib.lib
text = ctypes.create_string_buffer(256)
flag = ctypes.c_uint16(0)
lib.viGetAttribute(inst.session, ctypes.c_uint32(0xBFFF0274), text)  # VI_ATTR_TCPIP_SASL_MECHANISM
lib.viGetAttribute(inst.session, ctypes.c_uint32(0x3FFF0304), ctypes.byref(flag))  # VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN
print("MECH", text.value.decode())
print("ENCRYPTED", bool(flag.value))
inst.close()
os.environ["MORVEN_VISA_CREDENTIALS"] = wrong
try:
    rm.open_resource(name)
    print("WRONG opened")
except errors.VisaIOError as e:
    print("WRONG", hex(e.error_code & 0xFFFFFFFF))
rm.close()
"""

if __name__ == "__main__":
    unittest.main()
