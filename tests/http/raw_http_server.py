#!/usr/bin/env python3
"""A scripted HTTP server on raw sockets, for responses no well-behaved server
sends: heads and bodies cut into pieces, oversized heads, malformed chunks,
early closes, answers that come before the request body is read. Prints its
loopback port, then serves each connection on a thread of its own; the
request path picks the script."""
import socket
import threading
import time

PAUSE = 0.05
TINY_CHUNKS = 1000000


def read_head(conn):
    """The request head and the body bytes that came with it, or None."""
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            return None
        data += piece
    head, _, body = data.partition(b"\r\n\r\n")
    return head, body


def read_body(conn, head, body):
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    body = bytearray(body)
    while len(body) < length:
        piece = conn.recv(1 << 20)
        if not piece:
            break
        body += piece
    return bytes(body)


def pieces(conn, *parts):
    for part in parts:
        conn.sendall(part)
        time.sleep(PAUSE)


def serve(conn):
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    got = read_head(conn)
    if got is None:
        conn.close()
        return
    head, body = got
    path = head.split(b" ")[1].decode().split("?")[0]
    ok = b"HTTP/1.1 200 OK\r\n"
    # These two answer before they read the request body.
    if path == "/flood":
        # Never ends: bytes until the client goes.
        try:
            while True:
                conn.sendall(b"x" * 65536)
        except OSError:
            pass
        conn.close()
        return
    if path == "/early-tiny-chunks":
        conn.sendall(ok + b"Transfer-Encoding: chunked\r\n\r\n" + b"1\r\nx\r\n" * TINY_CHUNKS
                     + b"0\r\n\r\n")
    request = head + b"\r\n\r\n" + read_body(conn, head, body)
    if path == "/echo-request":
        conn.sendall(ok + b"Content-Length: %d\r\n\r\n" % len(request) + request)
    elif path == "/split-head":
        pieces(conn, b"HTTP/1.1 20", b"0 OK\r\nContent-", b"Length: 5\r\n", b"\r", b"\nhel", b"lo")
    elif path == "/body-bytes":
        pieces(conn, ok + b"Content-Length: 5\r\n\r\n", *[bytes([c]) for c in b"hello"])
    elif path == "/chunked-bytes":
        body = b"5\r\nhello\r\n0\r\n\r\n"
        pieces(conn, ok + b"Transfer-Encoding: chunked\r\n\r\n", *[bytes([c]) for c in body])
    elif path == "/chunked-trailer":
        conn.sendall(ok + b"transfer-encoding: Chunked\r\n\r\n"
                     b"3;name=value\r\nabc\r\n2\r\nde\r\n0\r\nX-Trailer: 1\r\n\r\n")
    elif path == "/lower-case-length":
        conn.sendall(ok + b"content-length: 5\r\n\r\nhello")
    elif path == "/extra-bytes":
        conn.sendall(ok + b"Content-Length: 5\r\n\r\nhelloEXTRA")
    elif path == "/short-body":
        conn.sendall(ok + b"Content-Length: 10\r\n\r\nhello")
    elif path == "/head-too-big":
        conn.sendall(ok + b"X-Filler: " + b"f" * 2100 + b"\r\n")
    elif path == "/bad-chunk-size":
        conn.sendall(ok + b"Transfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n")
    elif path == "/huge-chunk-size":
        conn.sendall(ok + b"Transfer-Encoding: chunked\r\n\r\nffffffffff\r\nhello\r\n")
    elif path == "/gzip-chunked":
        conn.sendall(ok + b"Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
    elif path == "/gzip-field-then-chunked":
        conn.sendall(ok + b"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n"
                     b"5\r\nhello\r\n0\r\n\r\n")
    elif path == "/chunked-list":
        conn.sendall(ok + b"Transfer-Encoding: , chunked ,\r\n\r\n5\r\nhello\r\n0\r\n\r\n")
    elif path == "/short-chunked":
        conn.sendall(ok + b"Transfer-Encoding: chunked\r\n\r\n5\r\nhel")
    elif path == "/garbage":
        conn.sendall(b"garbage\r\n\r\n")
    elif path == "/unauthorized":
        conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: 4\r\n\r\nnope")
    elif path == "/continue":
        # Interim answers before the final one (RFC 9110 section 15.2).
        pieces(conn, b"HTTP/1.1 100 Continue\r\n\r\n",
               b"HTTP/1.1 102 Processing\r\nX-Note: 1\r\n\r\n" + ok,
               b"Content-Length: 5\r\n\r\nhello")
    elif path == "/continue-together":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n" + ok + b"Content-Length: 5\r\n\r\nhello")
    elif path == "/endless-interim":
        conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n" * 1000)
    elif path == "/two-lengths":
        conn.sendall(ok + b"Content-Length: 5\r\nContent-Length: 10\r\n\r\nhelloworld")
    elif path == "/length-list":
        conn.sendall(ok + b"Content-Length: 10, 5\r\n\r\nhelloworld")
    elif path == "/same-lengths":
        conn.sendall(ok + b"Content-Length: 5\r\nContent-Length: 5, 5\r\n\r\nhello")
    elif path == "/nul-in-header":
        conn.sendall(ok + b"X-Evil: a\0b\r\nContent-Length: 5\r\n\r\nhello")
    elif path == "/nul-in-status":
        conn.sendall(b"HTTP/1.1 200 O\0K\r\nContent-Length: 5\r\n\r\nhello")
    elif path == "/silent":
        # Holds the connection without answering until the client goes.
        conn.recv(1)
    # "/close-now" and anything else: close without a response.
    time.sleep(PAUSE)
    conn.close()


listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
while True:
    c, _ = listener.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
