#!/usr/bin/python3
"""The local service's servers keep their ports across restarts: each binds
the port it had at its last start in its folder (<folder>/<name>.last) when
that port is free, else a free one. Programs configured with the service's
addresses (client-config.json) so find it again after a restart.

As a module: `bind(folder, make, name)` calls make(port) with the last port,
then, when that raises OSError, with 0; `keep(folder, port, name)` records
the port bound.

    ports.py free ADDRESS FOLDER [NAME] [udp]
prints a port free on ADDRESS for TCP (and UDP with "udp"): the last one of
FOLDER/NAME.last when it is free, else one the system picks. The caller
records the port it then binds with `ports.py keep FOLDER PORT [NAME]`."""
import os
import socket
import sys


def last(folder, name="port"):
    try:
        with open(os.path.join(folder, name + ".last")) as f:
            return int(f.read().strip() or 0)
    except (OSError, ValueError):
        return 0


def keep(folder, port, name="port"):
    tmp = os.path.join(folder, name + ".last.tmp")
    with open(tmp, "w") as f:
        f.write("%d\n" % port)
    os.replace(tmp, os.path.join(folder, name + ".last"))


def bind(folder, make, name="port"):
    """make(port) with the last port, or with 0 when that one is taken."""
    port = last(folder, name)
    if port:
        try:
            return make(port)
        except OSError:
            pass
    return make(0)


def _probe(address, port, udp):
    """The port bound on address (TCP, with UDP on the same number when
    asked), or raises OSError."""
    tcp = socket.socket()
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        tcp.bind((address, port))
        port = tcp.getsockname()[1]
        if udp:
            datagram = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                datagram.bind((address, port))
            finally:
                datagram.close()
        return port
    finally:
        tcp.close()


def free(address, folder, name="port", udp=False):
    for _ in range(20):
        try:
            return bind(folder, lambda port: _probe(address, port, udp), name)
        except OSError:
            # A free TCP port whose UDP twin is taken: pick again.
            continue
    raise OSError("no free port on %s" % address)


def main(argv):
    if len(argv) >= 4 and argv[1] == "free":
        name = argv[4] if len(argv) > 4 and argv[4] != "udp" else "port"
        print(free(argv[2], argv[3], name, udp="udp" in argv[4:]))
    elif len(argv) >= 4 and argv[1] == "keep":
        keep(argv[2], int(argv[3]), argv[4] if len(argv) > 4 else "port")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
