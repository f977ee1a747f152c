#!/usr/bin/python3
"""The local update server: an HTTP/1.1 server on 127.0.0.1 that serves the
files a test puts under DIR/files (version documents, installers).

    update_server.py DIR

Binds a free port and, once it serves, writes DIR/port and DIR/url
("http://127.0.0.1:PORT"). Every request line is appended to
DIR/requests.log; so is "END /a/b sent" or "END /a/b gone" when a slow
answer has been sent whole or its client went away.

GET /a/b answers DIR/files/a/b (404 when there is none). DIR/modes/a/b.json,
read at each request, changes how:
  {"mode": "slow", "bytes": N}   the headers and the first N bytes, then the
                                 rest only once DIR/modes/a/b.release exists
                                 (or never, if the client goes away first);
  {"mode": "cut", "bytes": N}    the headers with the whole length and the
                                 first N bytes, then the connection closes;
  "length": L in either announces L bytes instead of the whole length;
  {"mode": "error", "status": S} status S with an empty body;
  {"mode": "status", "status": S} status S with the file as its body (and,
                                 for a 3xx, a Location naming the file);
  {"mode": "stream", "bytes": N} N bytes (the file over and over) without a
                                 length: the body ends with the connection.
Ends on SIGTERM or SIGINT."""
import json
import mimetypes
import os
import posixpath
import signal
import socket
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import ports  # noqa: E402

# The address to listen on: loopback unless the service runs in a network
# namespace of its own (service/start.sh).
ADDRESS = os.environ.get("VEMBA_SERVICE_ADDRESS", "127.0.0.1")

FOLDER = None
LOCK = threading.Lock()


def local_path(root, url_path):
    """The file below root for a URL path, or None when it would leave root."""
    path = posixpath.normpath(urllib.parse.unquote(url_path))
    parts = [p for p in path.split("/") if p]
    if any(p in (".", "..") for p in parts) or not parts:
        return None
    return os.path.join(root, *parts)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def record(self, line):
        with LOCK:
            with open(os.path.join(FOLDER, "requests.log"), "a", encoding="utf-8") as log:
                log.write(line + "\n")

    def do_GET(self):
        self.record(self.requestline)
        url_path = urllib.parse.urlsplit(self.path).path
        path = local_path(os.path.join(FOLDER, "files"), url_path)
        mode_path = local_path(os.path.join(FOLDER, "modes"), url_path)
        mode = {}
        if mode_path and os.path.isfile(mode_path + ".json"):
            with open(mode_path + ".json", encoding="utf-8") as f:
                mode = json.load(f)
        if mode.get("mode") == "error":
            self.answer(int(mode.get("status", 500)), b"")
            return
        if not path or not os.path.isfile(path):
            self.answer(404, b"")
            return
        with open(path, "rb") as f:
            body = f.read()
        kind = mode.get("mode")
        if kind == "stream":
            self.stream(body, int(mode.get("bytes", len(body))))
            return
        if kind == "status":
            status = int(mode.get("status", 200))
            self.answer(status, body, {"Location": url_path} if 300 <= status < 400 else {})
            return
        if kind not in ("slow", "cut"):
            self.answer(200, body, {"Content-Type": mimetypes.guess_type(path)[0]
                                    or "application/octet-stream"})
            return
        first = max(0, min(int(mode.get("bytes", len(body) // 2)), len(body)))
        end = "END %s " % url_path
        try:
            self.start_answer(body[:first], int(mode.get("length", len(body))))
            if kind == "cut":
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if not self.slow(mode_path + ".release"):
                self.record(end + "gone")  # the client went away
                return
            self.wfile.write(body[first:])
            self.wfile.flush()
        except OSError:
            # The client may leave at any point, even before the headers
            # are out: a slow answer's end is recorded all the same.
            self.close_connection = True
            if kind == "slow":
                self.record(end + "gone")
            return
        self.record(end + "sent")

    def start_answer(self, first_bytes, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.write(first_bytes)
        self.wfile.flush()

    def slow(self, release):
        """Waits for the release file: False when the client went away first."""
        self.connection.setblocking(False)
        while not os.path.exists(release):
            try:
                if self.connection.recv(1, socket.MSG_PEEK) == b"":
                    return False
            except BlockingIOError:
                pass
            time.sleep(0.05)
        self.connection.setblocking(True)
        return True

    def stream(self, piece, size):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        piece = piece or b"x"
        piece = piece * max(1, 65536 // len(piece))
        try:
            while size > 0:
                self.wfile.write(piece[:size])
                size -= min(size, len(piece))
        except OSError:
            self.record("END %s gone" % urllib.parse.urlsplit(self.path).path)

    def answer(self, status, body, headers=None):
        self.send_response(status)
        headers = dict(headers or {})
        headers.setdefault("Content-Type", "text/plain")
        for name, value in headers.items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def write_atomically(path, text):
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


def main():
    global FOLDER
    FOLDER = os.path.abspath(sys.argv[1])
    os.makedirs(os.path.join(FOLDER, "files"), exist_ok=True)
    os.makedirs(os.path.join(FOLDER, "modes"), exist_ok=True)
    server = ports.bind(FOLDER, lambda port: ThreadingHTTPServer((ADDRESS, port), Handler))
    server.daemon_threads = True
    port = server.server_address[1]
    ports.keep(FOLDER, port)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    write_atomically(os.path.join(FOLDER, "port"), str(port))
    write_atomically(os.path.join(FOLDER, "url"), "http://%s:%d" % (ADDRESS, port))
    server.serve_forever()


if __name__ == "__main__":
    main()
