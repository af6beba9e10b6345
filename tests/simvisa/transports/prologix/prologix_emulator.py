# SPDX-License-Identifier: MIT
"""A Prologix-style GPIB adapter of our own, on a pseudo-terminal or a
loopback TCP port, with instruments behind it, for the tests of the
library's prologix transport.

usage: prologix_emulator.py (--pty | --tcp) [--log FILE] [--mode MODE]
  prints "READY <pty path | tcp port>" once it listens; ends when its
  standard input closes.
  MODE normal (default); silent (never answers); garbage (answers ++ver
  with bytes that are no version line).

The host side of the adapter: lines end at an unescaped CR or LF; ESC
makes the next byte data; a line that begins with "++" is a command, any
other line is data for the addressed instrument (EOI with its last byte
when ++eoi 1, then what ++eos appends). ++read sends what the instrument
answers, until EOI (or the given character), then the ++eot_char when
++eot_enable 1 and EOI was seen; nothing when it has nothing within
++read_tmo_ms.

Instruments: primary 22 (no secondary address) and primary 5 secondary 3
(++addr 5 99). Each takes messages ended by EOI (or by LF without EOI):
  *IDN?        "MORVEN,EMU<primary>[-<secondary>],0,1.0\\n"
  ECHO <bytes> answers <bytes> as they came
  SRQ          sets the request bit (0x40) of its status byte and SRQ
  CLR? TRG?    how many device clears / triggers it got ("<n>\\n")
  REN?         REMOTE, LOCAL or LOCKOUT: the state the message found (a
               message makes a LOCAL instrument REMOTE)
  VANISH       the adapter goes away in the middle of the next answer
Every command line is written to the log as it came ("++addr 22").
"""
import argparse
import os
import pty
import select
import socket
import sys
import threading
import time
import tty

ESC, CR, LF = 27, 13, 10


class Instrument:
    def __init__(self, name):
        self.name = name
        self.out = bytearray()  # the answer not read yet (EOI after its last byte)
        self.stb = 0
        self.clears = 0
        self.triggers = 0
        self.remote = "LOCAL"
        self.was = "LOCAL"
        self.partial = bytearray()
        self.vanish = False

    def message(self, data):
        if data.startswith(b"ECHO "):
            self.out = bytearray(data[5:])
            return
        text = data.strip()
        if text == b"*IDN?":
            self.out = bytearray(b"MORVEN,EMU%s,0,1.0\n" % self.name.encode())
        elif text == b"SRQ":
            self.stb |= 0x40
        elif text == b"CLR?":
            self.out = bytearray(b"%d\n" % self.clears)
        elif text == b"TRG?":
            self.out = bytearray(b"%d\n" % self.triggers)
        elif text == b"REN?":
            self.out = bytearray(self.was.encode() + b"\n")
        elif text == b"VANISH":
            self.vanish = True
            self.out = bytearray(b"partial answer that never ends" * 10)

    def receive(self, data, eoi):
        if not self.partial:
            self.was = self.remote  # the state the message found
        if self.remote == "LOCAL":
            self.remote = "REMOTE"
        self.partial += data
        if eoi or (self.partial.endswith(b"\n")):
            msg, self.partial = bytes(self.partial), bytearray()
            self.message(msg)


class Adapter:
    def __init__(self, write, log, mode):
        self.write = write
        self.log = log
        self.mode = mode
        self.instruments = {(22, None): Instrument("22"), (5, 99): Instrument("5-3")}
        self.addr = (10, None)
        self.eoi = 1
        self.eos = 0
        self.eot_enable = 0
        self.eot_char = 0
        self.read_tmo = 0.5
        self.line = bytearray()
        self.escaped = False
        self.data_line = False

    def device(self, addr=None):
        return self.instruments.get(addr or self.addr)

    def feed(self, data):
        """Takes bytes from the host; False when the adapter is to vanish."""
        for b in data:
            if self.escaped:
                self.line.append(b)
                self.escaped = False
                self.data_line = True
            elif b == ESC:
                self.escaped = True
            elif b in (CR, LF):
                if not self.end_line():
                    return False
            else:
                self.line.append(b)
        return True

    def end_line(self):
        line, data_line = bytes(self.line), self.data_line
        self.line, self.data_line = bytearray(), False
        if not data_line and line.startswith(b"++"):
            return self.command(line[2:].decode("latin-1"))
        if not line and not data_line:
            return True
        dev = self.device()
        if dev:
            tail = {0: b"\r\n", 1: b"\r", 2: b"\n", 3: b""}[self.eos]
            dev.receive(line + tail, self.eoi == 1)
        return True

    def answer(self, text):
        self.write(text.encode() + b"\r\n")

    def command(self, text):
        if self.log:
            self.log.write("++" + text + "\n")
            self.log.flush()
        if self.mode == "silent":
            return True
        words = text.split()
        if not words:
            return True
        cmd, args = words[0], words[1:]
        if cmd == "ver":
            if self.mode == "garbage":
                self.write(b"\xff\xfe\x00\x01garbage\x02")
            else:
                self.answer("Prologix GPIB-USB Controller version 6.107 (Morven test emulator)")
        elif cmd in ("eoi", "eos", "eot_enable", "eot_char") and args:
            setattr(self, cmd, int(args[0]))
        elif cmd == "read_tmo_ms" and args:
            self.read_tmo = int(args[0]) / 1000.0
        elif cmd == "addr":
            if args:
                self.addr = (int(args[0]), int(args[1]) if len(args) > 1 else None)
            else:
                self.answer(str(self.addr[0]) + ("" if self.addr[1] is None else " %d" % self.addr[1]))
        elif cmd == "read":
            return self.read(args)
        elif cmd == "spoll":
            addr = (int(args[0]), int(args[1]) if len(args) > 1 else None) if args else self.addr
            dev = self.device(addr)
            if dev is None:
                time.sleep(self.read_tmo)  # nobody answers the poll
                return True
            self.answer(str(dev.stb))
            dev.stb &= ~0x40
        elif cmd == "srq":
            self.answer("1" if any(d.stb & 0x40 for d in self.instruments.values()) else "0")
        elif cmd == "clr":
            dev = self.device()
            if dev:
                dev.clears += 1
                dev.out = bytearray()
        elif cmd == "trg":
            addrs = [(int(args[0]), int(args[1]) if len(args) > 1 else None)] if args else [self.addr]
            for a in addrs:
                if self.device(a):
                    self.device(a).triggers += 1
        elif cmd == "loc":
            if self.device():
                self.device().remote = "LOCAL"
        elif cmd == "llo":
            for d in self.instruments.values():
                d.remote = "LOCKOUT"
        elif cmd == "ifc":
            pass
        return True

    def read(self, args):
        dev = self.device()
        until = None
        if args and args[0] != "eoi":
            until = int(args[0])
        if dev is None or not dev.out:
            time.sleep(self.read_tmo)
            return True
        if dev.vanish:
            self.write(bytes(dev.out[:40]))
            return False
        data = bytes(dev.out)
        eoi = True
        if until is not None and until in data:
            cut = data.index(until) + 1
            eoi = cut == len(data)
            data = data[:cut]
        dev.out = dev.out[len(data):]
        if eoi and self.eot_enable:
            data += bytes([self.eot_char])
        self.write(data)
        return True


def serve(read, write, adapter_args, stop):
    adapter = Adapter(write, *adapter_args)
    while not stop.is_set():
        data = read()
        if data is None:
            continue
        if not data:
            return True
        if not adapter.feed(data):
            return False
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pty", action="store_true")
    ap.add_argument("--tcp", action="store_true")
    ap.add_argument("--log")
    ap.add_argument("--mode", default="normal")
    opts = ap.parse_args()
    log = open(opts.log, "a") if opts.log else None
    stop = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        stop.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    if opts.pty:
        master, slave = pty.openpty()
        tty.setraw(slave)
        path = os.ttyname(slave)
        print("READY", path, flush=True)

        def read():
            ready, _, _ = select.select([master], [], [], 0.05)
            if not ready:
                return None
            try:
                return os.read(master, 65536)
            except OSError:
                time.sleep(0.02)  # no host has the port open right now
                return None

        def write(data):
            view = memoryview(data)
            while view:
                n = os.write(master, view)
                view = view[n:]

        # One adapter for the port's whole life; VANISH closes it.
        if not serve(read, write, (log, opts.mode), stop):
            os.close(master)
            os.close(slave)
            stop.wait()
        return
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(4)
    print("READY", server.getsockname()[1], flush=True)
    while not stop.is_set():
        ready, _, _ = select.select([server], [], [], 0.05)
        if not ready:
            continue
        conn, _ = server.accept()
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def read():
            ready, _, _ = select.select([conn], [], [], 0.05)
            if not ready:
                return None
            try:
                return conn.recv(65536)
            except OSError:
                return b""

        serve(read, conn.sendall, (log, opts.mode), stop)
        conn.close()


if __name__ == "__main__":
    main()
