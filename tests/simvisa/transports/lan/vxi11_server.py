#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A VXI-11 instrument for the tests: portmapper, core, abort and interrupt
channels, playing a small SCPI device with a status byte and service requests.

  vxi11_server.py [--address A] [--portmap-port P] [--fault F] [--log FILE]
                  [--max-recv N] [--lifetime S]

Prints "READY <portmapper port> <core port> <abort port>" once it listens and
runs until its standard input closes (or --lifetime seconds pass). Port 0 (the
default for the portmapper) lets the system choose. The portmapper also
answers on UDP (the broadcast look-up of discovery).

Commands (one per message, ended by END; a trailing LF or CR LF is dropped):
  *IDN?            MORVEN,VXI11-TEST,0,1.0
  *STB?            the status byte in decimal
  *CLS             clears the status byte and the output queue
  SRQ              sets bit 6 (RQS) and requests service on the interrupt channel
  DATA? N          N bytes of 0..255 repeating, then LF
  ECHO? TEXT       TEXT
  DELAY? MS        DONE, MS milliseconds later
  COUNT?           "<triggers>,<clears>,<remote>" (remote 1/0)
  anything else    no response

Faults (--fault): close-mid-read (a read closes the connection), silent (a
read is never answered), bad-xid (a read is answered with another
transaction id), slow (every reply goes out byte by byte), drop-intr (the
interrupt channel is closed right after it is made), silent-portmap (the
portmapper takes calls over TCP and never answers), refuse-unlock
(device_unlock answers "no lock held by this link" and the lock stays),
close-on-unlock (device_unlock closes the connection), empty-fragments (a
read is answered by zero-length fragments that never end the record),
huge-fragment (a read is answered by a fragment header of almost 2 GiB and
nothing more), truncated (a read is answered by a record of 100 bytes of
which 10 come).

--log appends one line per core call, the transcript the tests compare.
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

CORE_PROG, ASYNC_PROG, INTR_PROG = 0x0607AF, 0x0607B0, 0x0607B1
PMAP_PROG = 100000

ERR_NONE, ERR_INVALID_LINK, ERR_PARAM, ERR_NOT_SUPPORTED = 0, 4, 5, 8
ERR_LOCKED, ERR_NO_LOCK, ERR_TIMEOUT, ERR_ABORT = 11, 12, 15, 23

FLAG_WAITLOCK, FLAG_END, FLAG_TERMCHR = 1, 8, 128
REASON_REQCNT, REASON_CHR, REASON_END = 1, 2, 4


class Xdr:
    def __init__(self, data=b""):
        self.data, self.pos = data, 0

    def u32(self):
        if self.pos + 4 > len(self.data):
            raise ValueError("short")
        (v,) = struct.unpack_from(">I", self.data, self.pos)
        self.pos += 4
        return v

    def opaque(self):
        n = self.u32()
        if self.pos + n > len(self.data):
            raise ValueError("short")
        v = self.data[self.pos:self.pos + n]
        self.pos += (n + 3) & ~3
        return v


_blocks = {}


def data_block(n):
    """n bytes counting 0..255 over and over, then LF (kept for the next ask)."""
    if n not in _blocks:
        _blocks.clear()
        _blocks[n] = (bytes(range(256)) * (n // 256 + 1))[:n] + b"\n"
    return _blocks[n]


def p32(*vals):
    return b"".join(struct.pack(">I", v & 0xFFFFFFFF) for v in vals)


def popaque(b):
    return p32(len(b)) + b + b"\0" * ((4 - len(b) % 4) % 4)


def recv_exact(conn, n):
    buf = b""
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            raise EOFError
        buf += chunk
    return buf


def recv_record(conn):
    body = b""
    while True:
        (mark,) = struct.unpack(">I", recv_exact(conn, 4))
        body += recv_exact(conn, mark & 0x7FFFFFFF)
        if mark & 0x80000000:
            return body


def parse_call(body):
    x = Xdr(body)
    xid, mtype, rpcvers, prog, vers, proc = (x.u32() for _ in range(6))
    x.u32(); x.opaque(); x.u32(); x.opaque()
    return xid, prog, vers, proc, x


def reply(xid, results=b"", accept=0):
    return p32(xid, 1, 0, 0, 0, accept) + results


class Device:
    """The instrument shared by every link."""

    def __init__(self, args):
        self.args = args
        self.cond = threading.Condition()
        self.output = b""           # response waiting to be read (one message) ...
        self.out_pos = 0            # ... from here on
        self.stb = 0
        self.triggers = self.clears = 0
        self.remote = False
        self.lock_owner = None
        self.next_lid = 1
        self.links = {}             # lid -> Link
        self.intr = None            # (socket, lock) to the client's interrupt server
        self.srq_handles = {}       # lid -> handle
        self.pending_write = {}     # lid -> bytes
        self.log_lock = threading.Lock()

    def log(self, line):
        if self.args.log:
            with self.log_lock, open(self.args.log, "a") as f:
                f.write(line + "\n")

    def pending(self):
        return len(self.output) - self.out_pos

    def drop_output(self):
        self.output, self.out_pos = b"", 0

    def execute(self, msg):
        text = msg.decode("latin-1")
        for ending in ("\r\n", "\n"):
            if text.endswith(ending):
                text = text[: -len(ending)]
                break
        head, _, rest = text.partition(" ")
        head = head.upper()
        out = None
        if head == "*IDN?":
            out = b"MORVEN,VXI11-TEST,0,1.0\n"
        elif head == "*STB?":
            out = b"%d\n" % self.stb
        elif head == "*CLS":
            self.stb = 0
            self.drop_output()
        elif head == "SRQ":
            self.stb |= 0x40
            self.request_service()
        elif head == "DATA?":
            out = data_block(int(rest))
        elif head == "ECHO?":
            out = rest.encode("latin-1") + b"\n"
        elif head == "DELAY?":
            time.sleep(int(rest) / 1000.0)
            out = b"DONE\n"
        elif head == "COUNT?":
            out = b"%d,%d,%d\n" % (self.triggers, self.clears, 1 if self.remote else 0)
        if out is not None:
            self.output = self.output[self.out_pos:] + out
            self.out_pos = 0
            self.cond.notify_all()

    def request_service(self):
        intr = self.intr
        if not intr:
            return
        sock, lock = intr
        for handle in list(self.srq_handles.values()):
            call = p32(0x5EED, 0, 2, INTR_PROG, 1, 30, 0, 0, 0, 0) + popaque(handle)
            try:
                with lock:
                    sock.sendall(p32(0x80000000 | len(call)) + call)
            except OSError:
                self.intr = None
                return


class Server:
    def __init__(self, args):
        self.args = args
        self.dev = Device(args)
        self.aborts = {}  # lid -> threading.Event
        self.core = self._listen(0)
        self.abort = self._listen(0)
        self.pmap = self._listen(args.portmap_port)
        self.pmap_udp = listening_socket(args.address, socket.SOCK_DGRAM)
        self.pmap_udp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.pmap_udp.bind((args.address, self.pmap.getsockname()[1]))
        for sock, fn in ((self.core, self.serve_core), (self.abort, self.serve_abort), (self.pmap, self.serve_pmap)):
            threading.Thread(target=self.accept_loop, args=(sock, fn), daemon=True).start()
        threading.Thread(target=self.serve_pmap_udp, daemon=True).start()

    def _listen(self, port):
        s = listening_socket(self.args.address, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((self.args.address, port))
        s.listen(16)
        return s

    def accept_loop(self, sock, fn):
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._run, args=(conn, fn), daemon=True).start()

    def _run(self, conn, fn):
        with conn:
            try:
                fn(conn)
            except (EOFError, OSError, ValueError):
                pass

    def send(self, conn, body):
        rec = p32(0x80000000 | len(body)) + body
        if self.args.fault == "slow":
            for i in range(len(rec)):
                conn.sendall(rec[i:i + 1])
                time.sleep(0.002)
        else:
            conn.sendall(rec)

    def pmap_answer(self, body):
        xid, prog, vers, proc, x = parse_call(body)
        if prog != PMAP_PROG:
            return reply(xid, accept=1)
        if proc == 0:
            return reply(xid)
        if proc == 3:
            qprog, qvers, qprot, _ = x.u32(), x.u32(), x.u32(), x.u32()
            port = self.core.getsockname()[1] if (qprog == CORE_PROG and qprot == 6) else 0
            return reply(xid, p32(port))
        return reply(xid, accept=3)

    def serve_pmap(self, conn):
        if self.args.fault == "silent-portmap":
            while conn.recv(4096):
                pass
            return
        while True:
            self.send(conn, self.pmap_answer(recv_record(conn)))

    def serve_pmap_udp(self):
        while True:
            try:
                data, peer = self.pmap_udp.recvfrom(2048)
                self.pmap_udp.sendto(self.pmap_answer(data), peer)
            except (OSError, ValueError):
                if self.pmap_udp.fileno() < 0:
                    return

    def serve_abort(self, conn):
        while True:
            xid, prog, vers, proc, x = parse_call(recv_record(conn))
            if prog == ASYNC_PROG and proc == 1:
                lid = x.u32()
                self.dev.log("abort")
                ev = self.aborts.get(lid)
                if ev:
                    ev.set()
                self.send(conn, reply(xid, p32(ERR_NONE if ev else ERR_INVALID_LINK)))
            else:
                self.send(conn, reply(xid, accept=3))

    def locked_out(self, lid, flags, lock_timeout):
        """Waits for the lock (with waitlock) under dev.cond; True when another link keeps it."""
        dev = self.dev
        end = time.monotonic() + lock_timeout / 1000.0
        while dev.lock_owner not in (None, lid):
            left = end - time.monotonic()
            if not (flags & FLAG_WAITLOCK) or left <= 0:
                return True
            dev.cond.wait(left)
        return False

    def serve_core(self, conn):
        dev, args = self.dev, self.args
        my_links = []
        try:
            while True:
                xid, prog, vers, proc, x = parse_call(recv_record(conn))
                if prog != CORE_PROG:
                    self.send(conn, reply(xid, accept=1))
                    continue
                res = self.core_call(conn, xid, proc, x, my_links)
                if res is None:
                    continue
                if res == "close":
                    return
                self.send(conn, reply(xid ^ 0x5A5A0000 if (args.fault == "bad-xid" and proc == 12) else xid, res))
        finally:
            with dev.cond:
                for lid in my_links:
                    if dev.lock_owner == lid:
                        dev.lock_owner = None
                    dev.srq_handles.pop(lid, None)
                    self.aborts.pop(lid, None)
                dev.cond.notify_all()

    def core_call(self, conn, xid, proc, x, my_links):
        dev, args = self.dev, self.args
        if proc == 10:  # create_link
            _client, lock_device, lock_timeout, name = x.u32(), x.u32(), x.u32(), x.opaque()
            with dev.cond:
                if name.lower() not in (b"inst0", b"inst1", b"gpib0,5"):
                    return p32(3, 0, 0, 0)
                lid = dev.next_lid
                dev.next_lid += 1
                my_links.append(lid)
                self.aborts[lid] = threading.Event()
                if lock_device and self.locked_out(lid, FLAG_WAITLOCK, lock_timeout):
                    return p32(ERR_LOCKED, 0, 0, 0)
                if lock_device:
                    dev.lock_owner = lid
            dev.log("create_link %s" % name.decode())
            return p32(ERR_NONE, lid, self.abort.getsockname()[1], args.max_recv)
        if proc == 11:  # device_write
            lid, io_timeout, lock_timeout, flags, data = x.u32(), x.u32(), x.u32(), x.u32(), x.opaque()
            if lid not in my_links:
                return p32(ERR_INVALID_LINK, 0)
            with dev.cond:
                if self.locked_out(lid, flags, lock_timeout):
                    return p32(ERR_LOCKED, 0)
                if len(data) > args.max_recv:
                    return p32(ERR_PARAM, 0)
                msg = dev.pending_write.get(lid, b"") + data
                dev.log("write %r end=%d" % (data, 1 if flags & FLAG_END else 0))
                if flags & FLAG_END:
                    dev.pending_write.pop(lid, None)
                    dev.drop_output()  # a new command drops an unread response
                    dev.execute(msg)
                else:
                    dev.pending_write[lid] = msg
            return p32(ERR_NONE, len(data))
        if proc == 12:  # device_read
            lid, size, io_timeout, lock_timeout, flags, term = (x.u32() for _ in range(6))
            if args.fault == "close-mid-read":
                conn.shutdown(socket.SHUT_RDWR)
                return "close"
            if args.fault == "silent":
                return None
            if args.fault == "empty-fragments":
                # Zero-length fragments that never end the record, until
                # the client goes away (or 60 s).
                end = time.monotonic() + 60
                try:
                    while time.monotonic() < end:
                        conn.sendall(p32(0) * 256)
                        time.sleep(0.001)
                except OSError:
                    pass
                return "close"
            if args.fault == "huge-fragment":
                conn.sendall(p32(0x80000000 | 0x7FFFFFF0))
                return None
            if args.fault == "truncated":
                conn.sendall(p32(0x80000000 | 100) + b"\0" * 10)
                return None
            if lid not in my_links:
                return p32(ERR_INVALID_LINK, 0) + popaque(b"")
            ev = self.aborts[lid]
            ev.clear()
            end = time.monotonic() + io_timeout / 1000.0
            with dev.cond:
                if self.locked_out(lid, flags, lock_timeout):
                    return p32(ERR_LOCKED, 0) + popaque(b"")
                while not dev.pending():
                    if ev.is_set():
                        dev.log("read aborted")
                        return p32(ERR_ABORT, 0) + popaque(b"")
                    left = end - time.monotonic()
                    if left <= 0:
                        dev.log("read timeout")
                        return p32(ERR_TIMEOUT, 0) + popaque(b"")
                    dev.cond.wait(min(left, 0.02))
                chunk = dev.output[dev.out_pos:dev.out_pos + min(size, args.read_chunk)]
                reason = 0
                if flags & FLAG_TERMCHR:
                    i = chunk.find(bytes([term & 0xFF]))
                    if i >= 0:
                        chunk = chunk[:i + 1]
                        reason |= REASON_CHR
                dev.out_pos += len(chunk)
                if not dev.pending():
                    reason |= REASON_END
                if len(chunk) == size:
                    reason |= REASON_REQCNT
            dev.log("read %r reason=%d" % (chunk if len(chunk) <= 64 else b"<%d bytes>" % len(chunk), reason))
            return p32(ERR_NONE, reason) + popaque(chunk)
        if proc in (13, 14, 15, 16, 17):  # readstb trigger clear remote local
            lid, flags, lock_timeout, io_timeout = x.u32(), x.u32(), x.u32(), x.u32()
            if lid not in my_links:
                return p32(ERR_INVALID_LINK) + (p32(0) if proc == 13 else b"")
            with dev.cond:
                if self.locked_out(lid, flags, lock_timeout):
                    return p32(ERR_LOCKED) + (p32(0) if proc == 13 else b"")
                if proc == 13:
                    stb = dev.stb | (0x10 if dev.pending() else 0)
                    dev.stb &= ~0x40  # the serial poll takes the request back
                    dev.log("readstb 0x%02x" % stb)
                    return p32(ERR_NONE, stb)
                if proc == 14:
                    dev.triggers += 1
                elif proc == 15:
                    dev.clears += 1
                    dev.drop_output()
                    dev.pending_write.pop(lid, None)
                else:
                    dev.remote = proc == 16
                dev.log({14: "trigger", 15: "clear", 16: "remote", 17: "local"}[proc])
            return p32(ERR_NONE)
        if proc == 18:  # device_lock
            lid, flags, lock_timeout = x.u32(), x.u32(), x.u32()
            with dev.cond:
                if self.locked_out(lid, flags, lock_timeout):
                    return p32(ERR_LOCKED)
                dev.lock_owner = lid
            dev.log("lock")
            return p32(ERR_NONE)
        if proc == 19:  # device_unlock
            lid = x.u32()
            if args.fault == "close-on-unlock":
                conn.shutdown(socket.SHUT_RDWR)
                return "close"
            with dev.cond:
                if dev.lock_owner != lid or args.fault == "refuse-unlock":
                    return p32(ERR_NO_LOCK)
                dev.lock_owner = None
                dev.cond.notify_all()
            dev.log("unlock")
            return p32(ERR_NONE)
        if proc == 20:  # device_enable_srq
            lid, enable, handle = x.u32(), x.u32(), x.opaque()
            with dev.cond:
                if enable:
                    dev.srq_handles[lid] = handle
                else:
                    dev.srq_handles.pop(lid, None)
            return p32(ERR_NONE)
        if proc == 23:  # destroy_link
            lid = x.u32()
            with dev.cond:
                if lid not in my_links:
                    return p32(ERR_INVALID_LINK)
                my_links.remove(lid)
                if dev.lock_owner == lid:
                    dev.lock_owner = None
                dev.srq_handles.pop(lid, None)
                dev.cond.notify_all()
            dev.log("destroy_link")
            return p32(ERR_NONE)
        if proc == 25:  # create_intr_chan
            addr, port, prog, vers, family = (x.u32() for _ in range(5))
            try:
                s = socket.create_connection((socket.inet_ntoa(struct.pack(">I", addr)), port), timeout=2)
            except OSError:
                return p32(6)
            if args.fault == "drop-intr":
                s.close()
            else:
                dev.intr = (s, threading.Lock())
                threading.Thread(target=self.drain, args=(s,), daemon=True).start()
            return p32(ERR_NONE)
        if proc == 26:  # destroy_intr_chan
            intr, dev.intr = dev.intr, None
            if intr:
                intr[0].close()
            return p32(ERR_NONE)
        return p32(ERR_NOT_SUPPORTED)

    def drain(self, s):
        # The client's answers to device_intr_srq are read and dropped.
        try:
            while s.recv(4096):
                pass
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--portmap-port", type=int, default=0)
    ap.add_argument("--fault", default="")
    ap.add_argument("--log", default="")
    ap.add_argument("--max-recv", type=int, default=4096)
    ap.add_argument("--read-chunk", type=int, default=1 << 16)
    ap.add_argument("--lifetime", type=float, default=120)
    args = ap.parse_args()
    srv = Server(args)
    print("READY %d %d %d" % (srv.pmap.getsockname()[1], srv.core.getsockname()[1], srv.abort.getsockname()[1]),
          flush=True)
    # Ends when the parent closes our standard input or the lifetime passes.
    t = threading.Thread(target=lambda: sys.stdin.read(), daemon=True)
    t.start()
    t.join(args.lifetime)
    os._exit(0)


if __name__ == "__main__":
    main()
