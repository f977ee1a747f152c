#!/usr/bin/env python3
"""A second start written apart from the program: connects to the first
instance's socket, sends as the mode says and prints how the connection ended.

  whole TEXT     the message in two segments 100 ms apart
  huge           announces 1 MiB and sends a little of it
  silent         sends nothing
"""
import socket
import struct
import sys
import time

path, mode = sys.argv[1], sys.argv[2]
sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
sock.connect(path)
if mode == "whole":
    payload = sys.argv[3].encode("utf-16-be")
    frame = struct.pack(">I", len(payload)) + payload
    sock.sendall(frame[:3])
    time.sleep(0.1)
    sock.sendall(frame[3:])
elif mode == "huge":
    sock.sendall(struct.pack(">I", 1 << 20) + b"\0a" * 100)
print("sent", flush=True)
sock.settimeout(60)
try:
    data = sock.recv(1)
    print("closed" if data == b"" else "answered", flush=True)
except (ConnectionResetError, socket.timeout) as error:
    print("closed" if isinstance(error, ConnectionResetError) else "timeout", flush=True)
