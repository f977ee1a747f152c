#!/usr/bin/python3
"""The local statistics server: a UDP listener on 127.0.0.1 (or
$VEMBA_SERVICE_ADDRESS) that appends every datagram it receives as one line to
DIR/stats.log.

    stats_listener.py DIR

Binds a free port and writes it to DIR/port once it receives. A line is the
datagram's bytes with backslash, control and non-ASCII bytes escaped
(\\\\, \\n, \\r, \\xNN), so that one datagram is always one line; each line is
written and flushed whole. Ends on SIGTERM or SIGINT."""
import os
import signal
import socket
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ports  # noqa: E402

# The address to listen on: loopback unless the service runs in a network
# namespace of its own (service/start.sh).
ADDRESS = os.environ.get("VEMBA_SERVICE_ADDRESS", "127.0.0.1")


def escape(data):
    return data.decode("latin-1").encode("unicode_escape").decode("ascii")


def main():
    folder = sys.argv[1]
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ports.bind(folder, lambda port: sock.bind((ADDRESS, port)))
    port = sock.getsockname()[1]
    ports.keep(folder, port)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(os.path.join(folder, "stats.log"), "a", encoding="ascii") as log:
        tmp = os.path.join(folder, "port.tmp")
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, os.path.join(folder, "port"))
        try:
            while True:
                data = sock.recv(65536)
                log.write(escape(data) + "\n")
                log.flush()
        except KeyboardInterrupt:
            pass


if __name__ == "__main__":
    main()
