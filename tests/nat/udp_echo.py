#!/usr/bin/env python3
"""A UDP echo peer: sends every datagram back to where it came from.
   udp_echo.py ADDRESS PORT"""
import socket
import sys

s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind((sys.argv[1], int(sys.argv[2])))
while True:
    data, peer = s.recvfrom(65535)
    s.sendto(data, peer)
