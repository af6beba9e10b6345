"""`morven --headless --script` on the LAN test servers: runs
lan_request.txt with the servers' resource names put in and compares the
transcript with lan_request.expected (the same names put in).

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


def main():
    morven, library, extra = sys.argv[1], sys.argv[2], sys.argv[3:]
    vxi11, vports = start("vxi11_server.py")
    hislip, hports = start("hislip_server.py")
    names = {"@VXI11@": "TCPIP0::127.0.0.1::inst0::INSTR",
             "@HISLIP@": "TCPIP0::127.0.0.1::hislip0,%d::INSTR" % hports[0]}

    def fill(text):
        for k, v in names.items():
            text = text.replace(k, v)
        return text

    with tempfile.TemporaryDirectory() as tmp:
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
    with open(os.path.join(HERE, "lan_request.expected")) as f:
        expected = fill(f.read())
    if r.returncode != 0 or r.stdout != expected:
        sys.stderr.write("status %d\n--- expected\n%s--- got\n%s--- stderr\n%s" % (r.returncode, expected, r.stdout,
                                                                                 r.stderr[-3000:]))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
