#!/usr/bin/env python3
"""An http.server that ends its bodies by closing the connection (HTTP/1.0,
no Content-Length). Prints its loopback port, serves until killed."""
import http.server

BODY = b"close-delimited body\n" * 200


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.end_headers()
        self.wfile.write(BODY)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
