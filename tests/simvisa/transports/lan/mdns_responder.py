#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""An mDNS (DNS-SD) responder for the discovery tests: answers every query
that reaches its UDP port with PTR, SRV and A records of one instrument per
service type (_vxi-11._tcp, _hislip._tcp, _scpi-raw._tcp), all on
127.0.0.1, by unicast to the asker (as to a one-shot query). Two more
HiSLIP services name their sub-address in a TXT record (as morven-serve's
shares do): one a valid one on port hislip-port + 1, one a name that is no
sub-address on hislip-port + 2.

  mdns_responder.py [--address A] [--hislip-port P] [--socket-port P]

Prints "READY <port>"; runs until its standard input closes.
"""
import argparse
import os
import socket
import struct
import sys
import threading


def name(text):
    out = b""
    for label in text.split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


def record(rname, rtype, rdata):
    return name(rname) + struct.pack(">HHIH", rtype, 0x8001, 120, len(rdata)) + rdata


def answer(qid, hislip_port, socket_port):
    records = []
    txts = []
    for service, inst, port, txt in (("_vxi-11._tcp.local", "Scope", 1024, None),
                                     ("_hislip._tcp.local", "Analyser", hislip_port, None),
                                     ("_hislip._tcp.local", "Counter", hislip_port + 1, ["txtvers=1", "Share=hislip3"]),
                                     ("_hislip._tcp.local", "Rogue", hislip_port + 2, ["share=inst0::INSTR"]),
                                     ("_scpi-raw._tcp.local", "Supply", socket_port, None)):
        instance = "%s.%s" % (inst, service)
        if txt:
            txts.append(record(instance, 16, b"".join(bytes([len(t)]) + t.encode() for t in txt)))
        records.append(record(service, 12, name(instance)))
        records.append(record(instance, 33, struct.pack(">HHH", 0, 0, port) + name("bench-%s.local" % inst.lower())))
        records.append(record("bench-%s.local" % inst.lower(), 1, socket.inet_aton("127.0.0.1")))
    # Answers first, then the records that help (as additional records).
    answers = [r for i, r in enumerate(records) if i % 3 == 0]
    extra = [r for i, r in enumerate(records) if i % 3 != 0] + txts
    head = struct.pack(">HHHHHH", qid, 0x8400, 0, len(answers), 0, len(extra))
    return head + b"".join(answers) + b"".join(extra)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--address", default="127.0.0.1")
    ap.add_argument("--hislip-port", type=int, default=4880)
    ap.add_argument("--socket-port", type=int, default=5025)
    args = ap.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((args.address, 0))

    def serve():
        while True:
            data, peer = sock.recvfrom(9000)
            if len(data) >= 12 and not (data[2] & 0x80):
                sock.sendto(answer(struct.unpack(">H", data[:2])[0], args.hislip_port, args.socket_port), peer)

    threading.Thread(target=serve, daemon=True).start()
    print("READY %d" % sock.getsockname()[1], flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
