#!/usr/bin/env python3
"""Slow clients for the server benchmark, on loopback only, bounded in time:
    trickle.py PORT SECONDS [--addresses 30] [--per-address 10] [--every 3]
Opens PER-ADDRESS connections from each of ADDRESSES local addresses (127.0.0.2 and up),
sends the start of a request head on each and then one more header byte every EVERY
seconds, never finishing the head. A connection the server closes is opened again at
once, as an attacker would. Prints how many were open and how often they were reopened."""
import argparse
import socket
import time

parser = argparse.ArgumentParser()
parser.add_argument("port", type=int)
parser.add_argument("seconds", type=float)
parser.add_argument("--addresses", type=int, default=30)
parser.add_argument("--per-address", type=int, default=10)
parser.add_argument("--every", type=float, default=3.0)
args = parser.parse_args()

START = b"POST /report HTTP/1.1\r\nHost: bench\r\nX-Slow: "


def connect(source):
    s = socket.socket()
    try:
        s.bind((source, 0))
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", args.port))
        return s
    except OSError:
        s.close()
        return None


conns = []
for a in range(args.addresses):
    for _ in range(args.per_address):
        conns.append(["127.0.0.%d" % (2 + a), None, False])
reopened = 0
end = time.monotonic() + args.seconds
while time.monotonic() < end:
    for c in conns:
        if c[1] is None:
            c[1], c[2] = connect(c[0]), False
        if c[1] is None:
            continue
        try:
            c[1].send(b"a" if c[2] else START)
            c[2] = True
        except OSError:
            c[1].close()
            c[1] = None
            reopened += 1
    time.sleep(min(args.every, max(0.0, end - time.monotonic())))
print("trickle: %d connections from %d addresses, one byte every %.0f s, %d reopened"
      % (sum(1 for c in conns if c[1] is not None), args.addresses, args.every, reopened))
for c in conns:
    if c[1] is not None:
        c[1].close()
