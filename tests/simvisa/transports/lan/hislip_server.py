#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A HiSLIP (IVI-6.1) instrument for the tests: synchronous and asynchronous
channels on one port, playing the small SCPI device of vxi11_server.py (the
same commands; COUNT? answers "<triggers>,<clears>,<remote>").

  hislip_server.py [--address A] [--port P] [--max-message N] [--chunk N]
                   [--prefer-overlap] [--fault F] [--log FILE] [--lifetime S]
                   [--raw]

Prints "READY <port>" once it listens; runs until its standard input closes.
With --raw it also listens on a plain TCP port (announced second) where each
line is a command of the same device and each response goes out as it is:
the same bytes without HiSLIP, for the benchmarks.
Faults: malformed (responses have a bad prologue), close-mid-read (a query
closes the synchronous channel), silent (queries are never answered), slow
(responses go out byte by byte),
drop-async (the asynchronous channel closes once the sizes are negotiated),
refuse-unlock (a lock release is answered with the error code 3 and the lock
stays), close-on-unlock (a lock release closes the asynchronous channel),
empty-data (a query is answered by empty Data messages that never end),
oversized (a query is answered by a DataEnd header one byte larger than the
client's maximum message size, and no payload).
--log appends one line per message received: "<channel> <type> <control>
<parameter as 8 hex digits> <payload as hex>".
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time


def listening_socket(address, kind):
    """A socket of the address's family; an IPv6 one takes IPv6 only."""
    if ":" in address:
        s = socket.socket(socket.AF_INET6, kind)
        s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        return s
    return socket.socket(socket.AF_INET, kind)

(INITIALIZE, INITIALIZE_RESPONSE, FATAL_ERROR, ERROR, ASYNC_LOCK, ASYNC_LOCK_RESPONSE, DATA, DATA_END,
 DEVICE_CLEAR_COMPLETE, DEVICE_CLEAR_ACKNOWLEDGE, ASYNC_REMOTE_LOCAL_CONTROL, ASYNC_REMOTE_LOCAL_RESPONSE, TRIGGER,
 INTERRUPTED, ASYNC_INTERRUPTED, ASYNC_MAXIMUM_MESSAGE_SIZE, ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE, ASYNC_INITIALIZE,
 ASYNC_INITIALIZE_RESPONSE, ASYNC_DEVICE_CLEAR, ASYNC_SERVICE_REQUEST, ASYNC_STATUS_QUERY, ASYNC_STATUS_RESPONSE,
 ASYNC_DEVICE_CLEAR_ACKNOWLEDGE, ASYNC_LOCK_INFO, ASYNC_LOCK_INFO_RESPONSE) = range(26)

HEADER = struct.Struct(">2sBBIQ")
_blocks = {}


def data_block(n):
    """n bytes counting 0..255 over and over, then LF (kept for the next ask)."""
    if n not in _blocks:
        _blocks.clear()
        _blocks[n] = (bytes(range(256)) * (n // 256 + 1))[:n] + b"\n"
    return _blocks[n]


def recv_exact(conn, n):
    buf = bytearray()
    while len(buf) < n:
        chunk = conn.recv(min(n - len(buf), 1 << 20))
        if not chunk:
            raise EOFError
        buf += chunk
    return bytes(buf)


def recv_msg(conn):
    prologue, mtype, control, param, length = HEADER.unpack(recv_exact(conn, 16))
    if prologue != b"HS":
        raise ValueError("bad prologue")
    return mtype, control, param, recv_exact(conn, length) if length else b""


class Session:
    def __init__(self, sid, sync):
        self.sid, self.sync = sid, sync
        self.async_ = None
        self.send_lock = threading.Lock()
        self.async_lock = threading.Lock()
        self.client_max = 1 << 20
        self.pending = b""


class Server:
    def __init__(self, args):
        self.args = args
        self.cond = threading.Condition()
        self.sessions = {}
        self.next_sid = 100
        self.output = {}  # sid -> (message id, response bytes)
        self.stb = 0
        self.triggers = self.clears = 0
        self.remote = False
        self.exclusive = None  # sid
        self.shared = {}       # sid -> key
        self.log_lock = threading.Lock()
        self.sock = listening_socket(args.address, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((args.address, args.port))
        self.sock.listen(16)
        threading.Thread(target=self.accept_loop, daemon=True).start()
        self.raw = None
        if args.raw:
            self.raw = listening_socket(args.address, socket.SOCK_STREAM)
            self.raw.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            self.raw.bind((args.address, 0))
            self.raw.listen(4)
            threading.Thread(target=self.raw_loop, daemon=True).start()

    def raw_loop(self):
        while True:
            conn, _ = self.raw.accept()
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.serve_raw, args=(conn,), daemon=True).start()

    def serve_raw(self, conn):
        data = b""
        with conn:
            try:
                while True:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    data += chunk
                    while b"\n" in data:
                        line, data = data.split(b"\n", 1)
                        out = self.respond(line)
                        if out:
                            conn.sendall(out)
            except OSError:
                return

    def log(self, channel, mtype, control, param, payload):
        if self.args.log:
            with self.log_lock, open(self.args.log, "a") as f:
                f.write("%s %d %d %08x %s\n" % (channel, mtype, control, param, payload.hex()))

    def send(self, conn, lock, mtype, control, param, payload=b""):
        prologue = b"XS" if self.args.fault == "malformed" and mtype in (DATA, DATA_END) else b"HS"
        message = HEADER.pack(prologue, mtype, control, param & 0xFFFFFFFF, len(payload)) + payload
        with lock:
            if self.args.fault == "slow" and mtype in (DATA, DATA_END):
                for i in range(len(message)):
                    conn.sendall(message[i:i + 1])
                    time.sleep(0.002)
            else:
                conn.sendall(message)

    def accept_loop(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()

    def serve(self, conn):
        try:
            with conn:
                mtype, control, param, payload = recv_msg(conn)
                if mtype == INITIALIZE:
                    self.log("sync", mtype, control, param, payload)
                    self.serve_sync(conn, param, payload)
                elif mtype == ASYNC_INITIALIZE:
                    self.log("async", mtype, control, param, payload)
                    self.serve_async(conn, param)
        except (EOFError, OSError, ValueError):
            pass

    def serve_sync(self, conn, param, sub):
        if sub.lower() != b"hislip0":
            conn.sendall(HEADER.pack(b"HS", FATAL_ERROR, 3, 0, 11) + b"bad address")
            return
        with self.cond:
            sid = self.next_sid
            self.next_sid += 1
            s = self.sessions[sid] = Session(sid, conn)
        self.send(conn, s.send_lock, INITIALIZE_RESPONSE, 1 if self.args.prefer_overlap else 0, (0x0100 << 16) | sid)
        try:
            while True:
                mtype, control, param, payload = recv_msg(conn)
                self.log("sync", mtype, control, param, payload if len(payload) <= 64 else payload[:64])
                if mtype in (DATA, DATA_END):
                    s.pending += payload
                    if mtype == DATA_END:
                        msg, s.pending = s.pending, b""
                        self.execute(s, param, msg)
                elif mtype == TRIGGER:
                    with self.cond:
                        self.triggers += 1
                elif mtype == DEVICE_CLEAR_COMPLETE:
                    with self.cond:
                        self.clears += 1
                        self.output.pop(sid, None)
                    s.pending = b""
                    self.send(conn, s.send_lock, DEVICE_CLEAR_ACKNOWLEDGE, control & 1, 0)
                else:
                    self.send(conn, s.send_lock, ERROR, 1, 0, b"unexpected")
        finally:
            with self.cond:
                self.sessions.pop(sid, None)
                if self.exclusive == sid:
                    self.exclusive = None
                self.shared.pop(sid, None)
                self.cond.notify_all()

    def execute(self, s, mid, msg):
        out = self.respond(msg)
        if out is None:
            return
        if self.args.fault == "close-mid-read":
            s.sync.shutdown(socket.SHUT_RDWR)
            return
        if self.args.fault == "silent":
            return
        if self.args.fault == "empty-data":
            # Empty Data messages of the query, never its end (until the
            # client goes away, or 60 s).
            end = time.monotonic() + 60
            empty = HEADER.pack(b"HS", DATA, 0, mid & 0xFFFFFFFF, 0) * 256
            try:
                while time.monotonic() < end:
                    s.sync.sendall(empty)
                    time.sleep(0.001)
            except OSError:
                pass
            return
        if self.args.fault == "oversized":
            # A DataEnd larger than the client said it takes; its payload
            # never comes.
            s.sync.sendall(HEADER.pack(b"HS", DATA_END, 0, mid & 0xFFFFFFFF, s.client_max + 1))
            return
        chunk = max(1, min(self.args.chunk, s.client_max))
        for i in range(0, len(out), chunk):
            part = out[i:i + chunk]
            last = i + chunk >= len(out)
            self.send(s.sync, s.send_lock, DATA_END if last else DATA, 0, mid, part)

    def respond(self, msg):
        """Runs one command; its response, or None."""
        text = msg.decode("latin-1").rstrip("\r\n")
        head, _, rest = text.partition(" ")
        head = head.upper()
        out = None
        with self.cond:
            if head == "*IDN?":
                out = b"MORVEN,HISLIP-TEST,0,1.0\n"
            elif head == "*STB?":
                out = b"%d\n" % self.stb
            elif head == "*CLS":
                self.stb = 0
            elif head == "SRQ":
                self.stb |= 0x40
                for other in list(self.sessions.values()):
                    if other.async_:
                        try:
                            self.send(other.async_, other.async_lock, ASYNC_SERVICE_REQUEST, self.stb, 0)
                        except OSError:
                            pass
            elif head == "DATA?":
                out = data_block(int(rest))
            elif head == "ECHO?":
                out = rest.encode("latin-1") + b"\n"
            elif head == "COUNT?":
                out = b"%d,%d,%d\n" % (self.triggers, self.clears, 1 if self.remote else 0)
        return out

    def serve_async(self, conn, sid):
        with self.cond:
            s = self.sessions.get(sid & 0xFFFF)
        if not s:
            conn.sendall(HEADER.pack(b"HS", FATAL_ERROR, 3, 0, 0))
            return
        s.async_ = conn
        self.send(conn, s.async_lock, ASYNC_INITIALIZE_RESPONSE, 0, ord("M") << 8 | ord("T"))
        while True:
            mtype, control, param, payload = recv_msg(conn)
            self.log("async", mtype, control, param, payload)
            if mtype == ASYNC_MAXIMUM_MESSAGE_SIZE:
                (s.client_max,) = struct.unpack(">Q", payload)
                self.send(conn, s.async_lock, ASYNC_MAXIMUM_MESSAGE_SIZE_RESPONSE, 0, 0,
                          struct.pack(">Q", self.args.max_message))
                if self.args.fault == "drop-async":
                    conn.shutdown(socket.SHUT_RDWR)
                    return
            elif mtype == ASYNC_STATUS_QUERY:
                with self.cond:
                    stb = self.stb
                    self.stb &= ~0x40
                self.send(conn, s.async_lock, ASYNC_STATUS_RESPONSE, stb, 0)
            elif mtype == ASYNC_DEVICE_CLEAR:
                self.send(conn, s.async_lock, ASYNC_DEVICE_CLEAR_ACKNOWLEDGE, 1 if self.args.prefer_overlap else 0, 0)
            elif mtype == ASYNC_REMOTE_LOCAL_CONTROL:
                with self.cond:
                    if control in (1, 3, 4, 5):
                        self.remote = True
                    elif control in (0, 2, 6):
                        self.remote = False
                self.send(conn, s.async_lock, ASYNC_REMOTE_LOCAL_RESPONSE, 0, 0)
            elif mtype == ASYNC_LOCK and control == 0 and self.args.fault == "close-on-unlock":
                conn.shutdown(socket.SHUT_RDWR)
                return
            elif mtype == ASYNC_LOCK:
                self.send(conn, s.async_lock, ASYNC_LOCK_RESPONSE, self.lock(s.sid, control, param, payload), 0)
            elif mtype == ASYNC_LOCK_INFO:
                with self.cond:
                    n = len(self.shared) + (1 if self.exclusive is not None else 0)
                    self.send(conn, s.async_lock, ASYNC_LOCK_INFO_RESPONSE, 1 if self.exclusive is not None else 0, n)
            else:
                self.send(conn, s.async_lock, ERROR, 1, 0, b"unexpected")

    def lock(self, sid, control, param, key):
        with self.cond:
            if control == 0 and self.args.fault == "refuse-unlock":
                return 3
            if control == 0:  # release: the exclusive lock first
                if self.exclusive == sid:
                    self.exclusive = None
                    self.cond.notify_all()
                    return 1
                if sid in self.shared:
                    del self.shared[sid]
                    self.cond.notify_all()
                    return 2
                return 3
            end = time.monotonic() + param / 1000.0

            def free():
                if key == b"":
                    return self.exclusive in (None, sid) and all(k == sid for k in self.shared)
                return self.exclusive in (None, sid) and all(v == key for v in self.shared.values())

            while not free():
                left = end - time.monotonic()
                if left <= 0:
                    return 0
                self.cond.wait(left)
            if key == b"":
                self.exclusive = sid
            else:
                self.shared[sid] = key
            return 1


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--max-message", type=int, default=1 << 20)
    ap.add_argument("--chunk", type=int, default=1 << 20)
    ap.add_argument("--prefer-overlap", action="store_true")
    ap.add_argument("--fault", default="")
    ap.add_argument("--log", default="")
    ap.add_argument("--lifetime", type=float, default=120)
    ap.add_argument("--raw", action="store_true")
    args = ap.parse_args()
    srv = Server(args)
    ports = [srv.sock.getsockname()[1]] + ([srv.raw.getsockname()[1]] if srv.raw else [])
    print("READY " + " ".join(map(str, ports)), flush=True)
    t = threading.Thread(target=lambda: sys.stdin.read(), daemon=True)
    t.start()
    t.join(args.lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()
