#!/usr/bin/python3
"""The local connection manager for push: a TCP server on 127.0.0.1 that
speaks the push link (push_codec.py) with any number of clients.

    conmanager.py DIR

Binds a free port for clients (written to DIR/port) and one for control
(DIR/control_port). Every packet a client sends is appended to
DIR/packets.log as one JSON line: {"conn": n, "user": name, "type": t,
"size": body size, "message": {...}} or, when it does not parse,
{..., "error": "..."}; connections and their ends are logged as
{"conn": n, "event": "connect" | "close"}; a call held for a user without a
connection as {"user": U, "event": "held", "call_id": C}, and its delivery
as {"conn": n, "user": U, "event": "held call", "call_id": C}. A presence
request is answered with a presence response echoing its request_id, unless
withheld.

A client is known by the user name of its last presence. The control port
takes one JSON object per line and answers "ok" or "error <why>" per line:
  {"cmd": "presence", "user": U, "answer": false}   withhold (true: answer)
  {"cmd": "call", "user": U, "id": N, "from": F, "call_id": C, "session_id": S,
   "kind": 0, "hold": T}                             push a call notification;
                                                     with "hold", a user without
                                                     a connection gets it at its
                                                     next presence within T s
  {"cmd": "cancel", "user": U, "call_id": C}        drop a held call
  {"cmd": "alert", "user": U, "id": N, "title": T, "message": M,
   "value_4": 1}                                     push an alert (fields optional)
  {"cmd": "raw", "user": U, "hex": H}               send bytes as they are
  {"cmd": "close", "user": U}                       end the user's connection
Ends on SIGTERM or SIGINT."""
import asyncio
import json
import os
import signal
import struct
import sys
import time

import push_codec

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ports  # noqa: E402

# The address to listen on: loopback unless the service runs in a network
# namespace of its own (service/start.sh).
ADDRESS = os.environ.get("VEMBA_SERVICE_ADDRESS", "127.0.0.1")


class ConnectionManager:
    def __init__(self, folder):
        self.folder = folder
        self.codec = push_codec.Codec(folder)
        self.log = open(os.path.join(folder, "packets.log"), "a", encoding="utf-8")
        self.next_conn = 0
        self.writers = {}        # user -> writer of the connection that presented last
        self.withheld = set()    # users whose presences get no response
        self.held = {}           # user -> [(deadline, call_id, packet)] for its next presence

    def record(self, entry):
        self.log.write(json.dumps(entry, sort_keys=True) + "\n")
        self.log.flush()

    async def client(self, reader, writer):
        conn = self.next_conn
        self.next_conn += 1
        user = None
        self.record({"conn": conn, "event": "connect"})
        try:
            while True:
                header = await reader.readexactly(4)
                (length,) = struct.unpack(">I", header)
                if length > push_codec.MAX_BODY:
                    self.record({"conn": conn, "event": "too long", "size": length})
                    break
                data = await reader.readexactly(length)
                entry = {"conn": conn, "user": user, "size": length}
                try:
                    msg_type, message_bytes = push_codec.split_body(data)
                    entry["type"] = msg_type
                    message = self.codec.parse(msg_type, message_bytes)
                    entry["message"] = push_codec.to_dict(message)
                except ValueError as e:
                    entry["error"] = str(e)
                    self.record(entry)
                    continue
                if msg_type == push_codec.PRESENCE_REQUEST:
                    user = message.username
                    entry["user"] = user
                    self.writers[user] = writer
                self.record(entry)
                if msg_type == push_codec.PRESENCE_REQUEST and user not in self.withheld:
                    response = self.codec.master.ClientMessageResponse()
                    response.kind = self.codec.master.PRESENCE
                    response.value_2 = 0
                    response.request_id = message.request_id
                    writer.write(push_codec.packet(push_codec.PRESENCE_RESPONSE,
                                                   response.SerializeToString()))
                    for call_id, data in self.take_held(user):
                        self.record({"conn": conn, "user": user, "event": "held call", "call_id": call_id})
                        writer.write(data)
                    await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError):
            pass
        finally:
            if user is not None and self.writers.get(user) is writer:
                del self.writers[user]
            self.record({"conn": conn, "event": "close"})
            writer.close()

    def send(self, user, data, hold=None, call_id=""):
        writer = self.writers.get(user)
        if writer is None:
            if not hold:
                raise ValueError("no connection of user %s" % user)
            now = time.monotonic()
            # Calls that stopped ringing are dropped as new ones come.
            held = [h for h in self.held.get(user, []) if h[0] > now]
            self.held[user] = held + [(now + float(hold), call_id, data)]
            self.record({"user": user, "event": "held", "call_id": call_id})
            return
        writer.write(data)

    def take_held(self, user):
        """The calls held for user that are still ringing, oldest first."""
        now = time.monotonic()
        return [(call_id, data) for deadline, call_id, data in self.held.pop(user, []) if deadline > now]

    def command(self, c):
        cmd, user = c.get("cmd"), c.get("user")
        if cmd == "presence":
            if c.get("answer", True):
                self.withheld.discard(user)
            else:
                self.withheld.add(user)
        elif cmd == "call":
            n = self.codec.notification(str(c.get("id", "")), c.get("kind", 0), c.get("from", ""),
                                        [("uniqueid", c.get("call_id", "")),
                                         ("sessionid", c.get("session_id", ""))])
            self.send(user, push_codec.packet(push_codec.PUSH_NOTIFICATION, n.SerializeToString()),
                      c.get("hold"), c.get("call_id", ""))
        elif cmd == "cancel":
            call_id = c.get("call_id", "")
            self.held[user] = [h for h in self.held.get(user, []) if h[1] != call_id]
        elif cmd == "alert":
            props = [(k, c[k]) for k in ("title", "message") if k in c]
            n = self.codec.notification(str(c.get("id", "")), 1, c.get("from", ""), props,
                                        c.get("value_4"), c.get("value_5"))
            self.send(user, push_codec.packet(push_codec.PUSH_NOTIFICATION, n.SerializeToString()))
        elif cmd == "raw":
            self.send(user, bytes.fromhex(c["hex"]))
        elif cmd == "close":
            writer = self.writers.pop(user, None)
            if writer is None:
                raise ValueError("no connection of user %s" % user)
            writer.close()
        else:
            raise ValueError("unknown command %s" % cmd)

    async def control(self, reader, writer):
        try:
            while True:
                line = await reader.readline()
                if not line:
                    break
                try:
                    self.command(json.loads(line))
                    reply = "ok"
                except (ValueError, KeyError, TypeError) as e:
                    reply = "error %s" % e
                writer.write((reply + "\n").encode())
                await writer.drain()
        except ConnectionError:
            pass
        finally:
            writer.close()


def write_atomically(path, text):
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


async def ports_bind(folder, callback, name):
    last = ports.last(folder, name)
    server = None
    if last:
        try:
            server = await asyncio.start_server(callback, ADDRESS, last)
        except OSError:
            server = None
    if server is None:
        server = await asyncio.start_server(callback, ADDRESS, 0)
    ports.keep(folder, server.sockets[0].getsockname()[1], name)
    return server


async def serve(folder):
    manager = ConnectionManager(folder)
    # Both ports kept across restarts: the programs' push links come back to
    # the same address, and the service module finds the control port.
    clients = await ports_bind(folder, manager.client, "port")
    control = await ports_bind(folder, manager.control, "control_port")
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    write_atomically(os.path.join(folder, "control_port"),
                     "%d\n" % control.sockets[0].getsockname()[1])
    write_atomically(os.path.join(folder, "port"), "%d\n" % clients.sockets[0].getsockname()[1])
    await stop.wait()
    clients.close()
    control.close()


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    asyncio.run(serve(os.path.abspath(sys.argv[1])))


if __name__ == "__main__":
    main()
