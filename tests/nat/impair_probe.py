#!/usr/bin/env python3
"""Sends COUNT numbered datagrams of SIZE bytes, GAP ms apart, to a UDP echo
peer and prints what came back as one JSON line: the numbers in arrival
order, each round trip and each arrival time since the first send, and how
long the sending took, in ms.
   impair_probe.py ADDRESS PORT COUNT SIZE GAP_MS WAIT_MS"""
import json
import socket
import struct
import sys
import time

address, port = sys.argv[1], int(sys.argv[2])
count, size, gap, wait = (int(v) for v in sys.argv[3:7])
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 20)
sent_at = {}
arrived, rtts, at = [], [], []
start = time.monotonic()


def collect(until):
    while True:
        left = until - time.monotonic()
        if left <= 0:
            return
        s.settimeout(left)
        try:
            data = s.recv(65535)
        except socket.timeout:
            return
        number = struct.unpack("!I", data[:4])[0]
        arrived.append(number)
        now = time.monotonic()
        rtts.append((now - sent_at[number]) * 1000.0)
        at.append((now - start) * 1000.0)


for number in range(count):
    sent_at[number] = time.monotonic()
    s.sendto(struct.pack("!I", number).ljust(size, b"x"), (address, port))
    collect(time.monotonic() + gap / 1000.0)
sending = (time.monotonic() - start) * 1000.0
collect(time.monotonic() + wait / 1000.0)
print(json.dumps({"arrived": arrived, "rtts": rtts, "at": at, "sending": [sending]}))
