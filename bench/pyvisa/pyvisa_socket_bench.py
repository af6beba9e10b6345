#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""PyVISA on libmorvenvisa.so against PyVISA's pure-Python backend (pyvisa-py):
10,000 short queries (query("*IDN?")) to a SOCKET resource on a loopback
server, each library in an interpreter of its own, in five rounds; in each
round the two take turns in pieces of 1,000 queries (who starts alternates). Printed: each round's
times, pyvisa-py's time / ours, and the verdict; goal: at least 1.1 in every
round.

  pyvisa_socket_bench.py [--server PROGRAM] LIBRARY [--rounds 5] [--queries 10000] [--profile] [--layers]

The server is PROGRAM (bench/pyvisa/socket_server.cpp: it prints its port and
runs until its standard input closes), or without --server a Python server
in a process of its own (slower: its own time is then most of a query).

--profile runs one more client on our library under cProfile and prints
the calls it spent its time in (the ctypes path: how many library calls a
query makes).

--layers then times the same queries layer by layer in both clients, taking
turns as the rounds do: for us the library's viWrite and viRead called
through plain ctypes (a buffer made once), then through PyVISA's ctypes
wrapper (visalib.write and visalib.read), then inst.query; for pyvisa-py
the same exchange on a Python socket of its own to the same server, then
through pyvisa-py's backend, then inst.query. Printed: the time a query of
each layer and what each layer adds.
"""
import argparse
import os
import socket
import subprocess
import sys
import threading

GOAL = 1.1
REPLY = b"MORVEN,SOCKET-SIM,0,1.0\n"


def serve(listener):
    """The instrument: every line is answered with REPLY, one thread a connection."""
    def answer(conn):
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        with conn:
            while True:
                data = conn.recv(4096)
                if not data:
                    return
                conn.sendall(REPLY * data.count(b"\n"))
    while True:
        try:
            conn, _ = listener.accept()
        except OSError:
            return
        threading.Thread(target=answer, args=(conn,), daemon=True).start()


CLIENT = r"""
import sys, time, pyvisa
backend, resource, profile = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
rm = pyvisa.ResourceManager(backend)
inst = rm.open_resource(resource, read_termination="\n", write_termination="\n", timeout=5000)
for _ in range(200):
    inst.query("*IDN?")
def run(queries):
    for _ in range(queries):
        if inst.query("*IDN?") != "MORVEN,SOCKET-SIM,0,1.0":
            raise SystemExit("a wrong reply")
def layer_runs():
    # The same exchange through each layer, bottom first.
    import ctypes, socket
    message = b"*IDN?\n"
    vl, session = inst.visalib, inst.session
    if backend == "@py":
        host, port = resource.split("::")[1:3]
        conn = socket.create_connection((host, int(port)))
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        def bottom():
            conn.sendall(message)
            data = conn.recv(4096)
            while not data.endswith(b"\n"):
                data += conn.recv(4096)
    else:
        lib = ctypes.CDLL(backend)
        for f in (lib.viWrite, lib.viRead):
            f.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)]
        buf = ctypes.create_string_buffer(inst.chunk_size)
        count = ctypes.c_uint32()
        def bottom():
            lib.viWrite(session, message, len(message), ctypes.byref(count))
            lib.viRead(session, buf, len(buf), ctypes.byref(count))
    def backend_layer():
        vl.write(session, message)
        vl.read(session, inst.chunk_size)
    return [bottom, backend_layer, lambda: inst.query("*IDN?")]
layers = None
print("ready", flush=True)
# Each line read is a number of queries to run; the answer is the seconds they took.
# "L n": n exchanges through each layer; the answer is the seconds of each.
for line in sys.stdin:
    if line.startswith("L "):
        layers = layers or layer_runs()
        queries, spent = int(line[2:]), []
        for f in layers:
            for _ in range(100):
                f()
            start = time.perf_counter()
            for _ in range(queries):
                f()
            spent.append(time.perf_counter() - start)
        print(" ".join(map(str, spent)), flush=True)
        continue
    queries = int(line)
    if profile:
        import cProfile, pstats
        p = cProfile.Profile()
        p.runcall(run, queries)
        pstats.Stats(p, stream=sys.stderr).sort_stats("tottime").print_stats(25)
    start = time.perf_counter()
    run(queries)
    print(time.perf_counter() - start, flush=True)
inst.close()
rm.close()
"""


class Client:
    """A client interpreter on one backend, kept for the whole run."""

    def __init__(self, backend, resource, profile=False):
        self.name = backend
        self.proc = subprocess.Popen([sys.executable, "-c", CLIENT, backend, resource, "1" if profile else "0"],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise SystemExit("the %s client did not start" % backend)

    def run(self, queries):
        return self.ask("%d" % queries)[0]

    def layers(self, queries):
        return self.ask("L %d" % queries)

    def ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise SystemExit("the %s client failed" % self.name)
        return [float(x) for x in answer.split()]

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=60)


def server_process(program):
    """Runs the server in a process of its own (not under the clients' GIL)."""
    if program:
        proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        return proc, int(proc.stdout.readline())
    code = ("import socket, sys\n"
            "sys.path.insert(0, %r)\n"
            "import pyvisa_socket_bench as b\n"
            "l = socket.socket(); l.bind(('127.0.0.1', 0)); l.listen(8)\n"
            "print(l.getsockname()[1], flush=True)\n"
            "b.serve(l)\n") % os.path.dirname(os.path.abspath(__file__))
    proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, text=True)
    port = int(proc.stdout.readline())
    return proc, port


def print_layers(ours, theirs, queries):
    """Times a query layer by layer in both clients (pieces in turn, as the rounds)."""
    piece = max(1, queries // 10)
    spent = {ours: [0.0] * 3, theirs: [0.0] * 3}
    for turn in range(10):
        for c in ([ours, theirs] if turn % 2 == 0 else [theirs, ours]):
            spent[c] = [a + b for a, b in zip(spent[c], c.layers(piece))]
    us = {c: [t / (piece * 10) * 1e6 for t in spent[c]] for c in spent}
    names = {ours: ("the library through plain ctypes", "PyVISA's ctypes wrapper", "PyVISA's resource (query)"),
             theirs: ("a Python socket", "pyvisa-py's backend", "PyVISA's resource (query)")}
    print("\nlayers, us a query (each layer's total, and what it adds to the one below):")
    for c, label in ((ours, "ours"), (theirs, "pyvisa-py")):
        below = 0.0
        for name, t in zip(names[c], us[c]):
            print("  %-10s %-34s %6.1f   +%5.1f" % (label, name, t, t - below))
            below = t


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("library")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--queries", type=int, default=10000)
    parser.add_argument("--profile", action="store_true")
    parser.add_argument("--layers", action="store_true")
    parser.add_argument("--server", help="the server program (default: a Python server)")
    args = parser.parse_args()
    server, port = server_process(args.server)
    resource = "TCPIP0::127.0.0.1::%d::SOCKET" % port
    ours_backend = os.path.abspath(args.library)
    clients = []
    try:
        if args.profile:
            profiled = Client(ours_backend, resource, profile=True)
            profiled.run(args.queries)
            profiled.close()
        ours = Client(ours_backend, resource)
        theirs = Client("@py", resource)
        clients = [ours, theirs]
        ratios = []
        # Each round: the queries in pieces of a tenth, the two clients taking
        # turns piece by piece (who starts alternates), so that the machine's
        # drift falls on both alike.
        piece = max(1, args.queries // 10)
        for r in range(args.rounds):
            times = {ours: 0.0, theirs: 0.0}
            done = 0
            turn = r
            while done < args.queries:
                n = min(piece, args.queries - done)
                pair = [ours, theirs] if turn % 2 == 0 else [theirs, ours]
                for c in pair:
                    times[c] += c.run(n)
                done += n
                turn += 1
            ratio = times[theirs] / times[ours]
            ratios.append(ratio)
            print("round %d: ours %.1f us a query, pyvisa-py %.1f us a query: pyvisa-py / ours %.3f" %
                  (r + 1, times[ours] / args.queries * 1e6, times[theirs] / args.queries * 1e6, ratio), flush=True)
        if args.layers:
            print_layers(ours, theirs, args.queries)
    finally:
        for c in clients:
            c.close()
        server.kill()
        server.wait()
    worst = min(ratios)
    median = sorted(ratios)[len(ratios) // 2]
    met = all(x >= GOAL for x in ratios)
    print("\ngoal  PyVISA, %d short queries on a loopback SOCKET, pyvisa-py's time / ours, worst of %d rounds: "
          "%.3f x (anchor: pyvisa-py in the same rounds; median %.3f x); goal at least %.1f x in every round: %s"
          % (args.queries, args.rounds, worst, median, GOAL, "met" if met else "missed"))
    print("goals: %d met, %d missed" % (1 if met else 0, 0 if met else 1))


if __name__ == "__main__":
    main()
