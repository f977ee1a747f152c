#!/usr/bin/env python3
"""A loopback stand-in of the video-mail server's upload-token address.

    upload_token_server.py MODE RECORD_FILE

Prints the port it listens on, then answers each request by MODE: "ok" (200
with a token), "error" (500 with a JSON body naming a video mail), "garbage"
(200 with a body that is not JSON) or "stall" (reads the request and never
answers). Every request is written to RECORD_FILE as JSON: the request line,
the headers in order and the body.
"""
import json
import socket
import sys
import threading
import time


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = [line.split(":", 1) for line in lines[1:]]
    headers = [[name, value.strip()] for name, value in headers]
    length = int(dict((n.lower(), v) for n, v in headers).get("content-length", "0"))
    while len(body) < length:
        chunk = conn.recv(4096)
        if not chunk:
            break
        body += chunk
    return {"line": lines[0], "headers": headers, "body": body.decode("utf-8", "replace")}


def answer(mode):
    if mode == "ok":
        body = json.dumps({"video_mail_id": "vm-7", "video_mail_url": "http://store/vm-7",
                           "code": 0})
        return "200 OK", body
    if mode == "error":
        return "500 Internal Server Error", json.dumps({"video_mail_id": "vm-500"})
    return "200 OK", "this is not JSON {"


def serve(conn, mode, record_file):
    with conn:
        request = read_request(conn)
        if request is None:
            return
        with open(record_file, "w") as f:
            json.dump(request, f)
        if mode == "stall":
            time.sleep(60)
            return
        status, body = answer(mode)
        data = body.encode()
        conn.sendall(("HTTP/1.1 %s\r\nContent-Type: application/json\r\n"
                      "Content-Length: %d\r\nConnection: close\r\n\r\n" % (status, len(data))
                      ).encode() + data)


def main():
    mode, record_file = sys.argv[1], sys.argv[2]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, mode, record_file), daemon=True).start()


if __name__ == "__main__":
    main()
