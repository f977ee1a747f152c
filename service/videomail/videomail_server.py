#!/usr/bin/python3
"""The local video-mail service: an HTTP/1.1 server on 127.0.0.1 that logs
every request and answers from reply files.

    videomail_server.py DIR

Binds a free port and, once it serves, writes DIR/port and DIR/url
("http://127.0.0.1:PORT").

A request's key is its path with the query; for a POST whose body is a JSON
object with "account_id", the key is the path, "#" and that id, so that
tests running side by side keep apart. File names are the key percent-encoded
(urllib.parse.quote with no safe characters).

Every request is appended as one JSON line to DIR/requests/<name>.jsonl:
{"line": request line, "headers": [[name, value], ...] in the order received,
"body": the body as text (latin-1)}.

The reply is DIR/replies/<name>.json, read at each request, a JSON object:
  "status" (default 200) and "body" (text), or
  "mode": "silent" (keep the connection open, never answer),
          "close" (close without answering),
          "oversize" (a 200 whose body is "size" bytes, default 2 MiB).
Without a reply file: 404 with an empty body. Ends on SIGTERM or SIGINT."""
import json
import os
import signal
import socket
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ports  # noqa: E402

# The address to listen on: loopback unless the service runs in a network
# namespace of its own (service/start.sh).
ADDRESS = os.environ.get("VEMBA_SERVICE_ADDRESS", "127.0.0.1")

FOLDER = None
LOCK = threading.Lock()
MAX_BODY = 1 << 20


def file_name(key):
    return urllib.parse.quote(key, safe="")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(min(length, MAX_BODY)) if length > 0 else b""
        key = self.path
        if self.command == "POST":
            try:
                account = json.loads(body).get("account_id")
                if isinstance(account, str):
                    key = self.path + "#" + account
            except (ValueError, AttributeError):
                pass
        name = file_name(key)
        entry = {"line": self.requestline, "headers": [[k, v] for k, v in self.headers.items()],
                 "body": body.decode("latin-1")}
        with LOCK:
            with open(os.path.join(FOLDER, "requests", name + ".jsonl"), "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
        try:
            with open(os.path.join(FOLDER, "replies", name + ".json"), encoding="utf-8") as f:
                reply = json.load(f)
        except (OSError, ValueError):
            reply = {"status": 404, "body": ""}
        mode = reply.get("mode")
        if mode == "silent":
            self.close_connection = True
            threading.Event().wait(120)
            return
        if mode == "close":
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if mode == "oversize":
            data = b" " * int(reply.get("size", 2 << 20))
            status = 200
        else:
            data = reply.get("body", "").encode("utf-8")
            status = int(reply.get("status", 200))
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    do_GET = handle_any
    do_POST = handle_any


def main():
    global FOLDER
    FOLDER = sys.argv[1]
    for sub in ("requests", "replies"):
        os.makedirs(os.path.join(FOLDER, sub), exist_ok=True)
    server = ports.bind(FOLDER, lambda port: ThreadingHTTPServer((ADDRESS, port), Handler))
    server.daemon_threads = True
    port = server.server_address[1]
    ports.keep(FOLDER, port)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    for name, text in (("port", "%d\n" % port), ("url", "http://%s:%d\n" % (ADDRESS, port))):
        tmp = os.path.join(FOLDER, name + ".tmp")
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, os.path.join(FOLDER, name))
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
