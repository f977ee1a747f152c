#!/usr/bin/env python3
"""Peer for the packet connection tests: length-prefixed packets over TCP.

Usage: packet_peer.py big|little
Listens on a free loopback port, prints it, serves one connection. Every
packet received is answered with a packet holding the 4 length bytes as they
came on the wire followed by the payload (a payload too long for that is sent
back alone). Two payloads are commands:
b"send-oversize" is answered with a 10241-byte packet instead, and
b"send-empty" with an empty packet followed by the packet b"after-empty".
"""
import socket
import struct
import sys

MAX_PACKET = 10240
order = ">I" if sys.argv[1] == "big" else "<I"

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(1)
print(listener.getsockname()[1], flush=True)
conn, _ = listener.accept()
conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


def read_exact(n):
    data = b""
    while len(data) < n:
        piece = conn.recv(n - len(data))
        if not piece:
            sys.exit(0)
        data += piece
    return data


def send_packet(payload):
    conn.sendall(struct.pack(order, len(payload)) + payload)


while True:
    header = read_exact(4)
    (length,) = struct.unpack(order, header)
    if length > MAX_PACKET:
        sys.exit("peer: length %d exceeds the maximum" % length)
    payload = read_exact(length)
    if payload == b"send-oversize":
        conn.sendall(struct.pack(order, MAX_PACKET + 1) + b"x" * (MAX_PACKET + 1))
    elif payload == b"send-empty":
        send_packet(b"")
        send_packet(b"after-empty")
    elif len(payload) + 4 <= MAX_PACKET:
        send_packet(header + payload)
    else:
        send_packet(payload)
