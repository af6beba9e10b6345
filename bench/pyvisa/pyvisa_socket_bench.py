#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""PyVISA on libmorvenvisa.so against PyVISA's pure-Python backend (pyvisa-py):
10,000 short queries (query("*IDN?")) to a SOCKET resource on a loopback
server, each library in an interpreter of its own, in five rounds; in each
round the two take turns in pieces of 1,000 queries (who starts alternates). Printed: each round's
times, pyvisa-py's time / ours, and the verdict; goal: at least 1.1 in every
round.

  pyvisa_socket_bench.py [--server PROGRAM] LIBRARY [--rounds 5] [--queries 10000] [--profile]

The server is PROGRAM (bench/pyvisa/socket_server.cpp: it prints its port and
runs until its standard input closes), or without --server a Python server
in a process of its own (slower: its own time is then most of a query).

--profile runs one more client on our library under cProfile and prints
the calls it spent its time in (the ctypes path: how many library calls a
query makes).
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
print("ready", flush=True)
# Each line read is a number of queries to run; the answer is the seconds they took.
for line in sys.stdin:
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
        self.proc.stdin.write("%d\n" % queries)
        self.proc.stdin.flush()
        answer = self.proc.stdout.readline()
        if not answer:
            raise SystemExit("the %s client failed" % self.name)
        return float(answer)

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


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("library")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--queries", type=int, default=10000)
    parser.add_argument("--profile", action="store_true")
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
