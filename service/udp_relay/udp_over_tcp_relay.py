#!/usr/bin/env python3
"""The stand-in UDP-over-TCP relay: each TCP client gets a UDP socket of its
own; every packet the client sends (4-byte length, least significant byte
first, then a 4-byte IPv4 address and 2-byte port in network byte order, then
the datagram) goes out of that socket to the address and port, and every
datagram the socket receives comes back to the client in the same framing
with its source address and port.

    udp_over_tcp_relay.py LISTEN_IP PORT
"""
import selectors
import socket
import struct
import sys

MAX_PACKET = 10240


def main():
    listen_ip, port = sys.argv[1], int(sys.argv[2])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((listen_ip, port))
    server.listen(16)
    sel = selectors.DefaultSelector()
    sel.register(server, selectors.EVENT_READ, ("accept", None))
    while True:
        for key, _ in sel.select():
            kind, peer = key.data
            if kind == "accept":
                conn, _ = server.accept()
                udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                udp.bind((listen_ip, 0))
                state = {"conn": conn, "udp": udp, "pending": b""}
                sel.register(conn, selectors.EVENT_READ, ("tcp", state))
                sel.register(udp, selectors.EVENT_READ, ("udp", state))
            elif kind == "tcp":
                data = peer["conn"].recv(65536)
                if not data:
                    sel.unregister(peer["conn"])
                    sel.unregister(peer["udp"])
                    peer["conn"].close()
                    peer["udp"].close()
                    continue
                peer["pending"] += data
                while len(peer["pending"]) >= 4:
                    (length,) = struct.unpack("<I", peer["pending"][:4])
                    if length > MAX_PACKET:
                        peer["pending"] = b""
                        break
                    if len(peer["pending"]) < 4 + length:
                        break
                    body = peer["pending"][4:4 + length]
                    peer["pending"] = peer["pending"][4 + length:]
                    if length < 6:
                        continue
                    ip = socket.inet_ntoa(body[:4])
                    (dport,) = struct.unpack("!H", body[4:6])
                    peer["udp"].sendto(body[6:], (ip, dport))
            else:
                datagram, (ip, sport) = peer["udp"].recvfrom(65535)
                body = socket.inet_aton(ip) + struct.pack("!H", sport) + datagram
                peer["conn"].sendall(struct.pack("<I", len(body)) + body)


if __name__ == "__main__":
    main()
