#!/usr/bin/env python3
"""A scripted SMTP server on raw sockets, for replies a well-behaved server
does not give: refused authentication, refused recipients, a close in the
middle of a reply, silence, an unready greeting, an overlong reply line, a
greeting that drips a byte at a time, a held greeting, bytes in the clear
behind the answer to STARTTLS.

    scripted_smtp_server.py SCENARIO TRANSCRIPT [ADDRESS]

Prints its port (on ADDRESS, loopback by default), then serves each
connection on a thread of its own and appends every line it receives to
TRANSCRIPT. The "held" scenario sends its greeting once the file
TRANSCRIPT.release exists."""
import os
import socket
import sys
import threading
import time

EHLO = (b"250-scripted.test greets you\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n"
        b"250-AUTH LOGIN PLAIN\r\n250 HELP\r\n")

# Replies that differ from a willing server's, by scenario and step.
SCENARIOS = {
    "willing": {},
    "no_auth": {"AUTH": b"502 5.5.1 Command not implemented\r\n"},
    "bad_password": {"PASSWORD": b"535 5.7.8 Authentication credentials invalid\r\n"},
    "auth_unavailable": {"PASSWORD": b"454 4.7.0 Temporary authentication failure\r\n"},
    "first_rcpt_refused": {"RCPT1": b"550 5.1.1 No such user\r\n"},
    "all_rcpt_refused": {"RCPT": b"550 5.1.1 No such user\r\n"},
    "close_mid_reply": {"EHLO": b"250-scripted.test greets you\r\n250-AUT"},
    "silent": {"GREETING": None},
    "not_ready": {"GREETING": b"421 4.3.2 Service not available\r\n"},
    "long_line": {"GREETING": b"220 " + b"x" * 20000 + b"\r\n"},
    "drip": {"GREETING": "DRIP"},
    "held": {"GREETING": "HELD"},
    # Offers STARTTLS and answers it with more than its 220: a network
    # attacker's lines that a client must not take as coming under TLS.
    "starttls_inject": {"EHLO": EHLO.replace(b"250-PIPELINING", b"250-STARTTLS"),
                        "STARTTLS": b"220 2.0.0 Ready to start TLS\r\n250 injected\r\n"},
    "starttls_refused": {"EHLO": EHLO.replace(b"250-PIPELINING", b"250-STARTTLS"),
                         "STARTTLS": b"454 4.7.0 TLS not available\r\n"},
}


class Session:
    def __init__(self, conn, script, transcript):
        self.conn = conn
        self.script = script
        self.transcript = transcript
        self.rfile = conn.makefile("rb")
        self.rcpt = 0

    def reply(self, step, default):
        text = self.script.get(step, default)
        if text is None:
            return False
        self.conn.sendall(text)
        # A reply cut short ends the connection.
        return text.endswith(b"\r\n")

    def line(self):
        data = self.rfile.readline()
        if data:
            with open(self.transcript, "ab") as t:
                t.write(data)
        return data

    def greet(self):
        greeting = self.script.get("GREETING", b"220 scripted.test ESMTP\r\n")
        if greeting == "DRIP":
            # A byte every 20 ms, for ever: never silent for long, never done.
            try:
                for byte in b"220-" + b"x" * 1000000:
                    self.conn.sendall(bytes([byte]))
                    time.sleep(0.02)
            except OSError:
                pass
            return False
        if greeting == "HELD":
            while not os.path.exists(self.transcript + ".release"):
                time.sleep(0.01)
            self.conn.sendall(b"220 scripted.test ESMTP\r\n")
            return True
        return self.reply("GREETING", greeting)

    def run(self):
        if not self.greet():
            self.rfile.read()  # silent: until the client goes
            return
        while True:
            data = self.line()
            if not data:
                return
            word = data.split(b" ")[0].strip().upper()
            if word == b"EHLO":
                ok = self.reply("EHLO", EHLO)
            elif data.strip().upper() == b"AUTH LOGIN":
                ok = self.reply("AUTH", b"334 VXNlcm5hbWU6\r\n")
                if ok:
                    self.line()
                    ok = self.reply("LOGIN", b"334 UGFzc3dvcmQ6\r\n")
                if ok:
                    self.line()
                    ok = self.reply("PASSWORD", b"235 2.7.0 Authentication successful\r\n")
            elif word.startswith(b"MAIL"):
                ok = self.reply("MAIL", b"250 2.1.0 Ok\r\n")
            elif word.startswith(b"RCPT"):
                self.rcpt += 1
                step = "RCPT%d" % self.rcpt
                ok = self.reply(step if step in self.script else "RCPT", b"250 2.1.5 Ok\r\n")
            elif word == b"DATA":
                ok = self.reply("DATA", b"354 End data with <CR><LF>.<CR><LF>\r\n")
                while ok:
                    data = self.line()
                    if not data:
                        return
                    if data == b".\r\n":
                        ok = self.reply("END", b"250 2.0.0 Ok: queued\r\n")
                        break
            elif word == b"STARTTLS":
                ok = self.reply("STARTTLS", b"454 4.7.0 TLS not available\r\n")
            elif word == b"QUIT":
                self.reply("QUIT", b"221 2.0.0 Bye\r\n")
                return
            else:
                ok = self.reply("OTHER", b"500 5.5.2 Error: command not recognized\r\n")
            if not ok:
                return


def serve(conn, script, transcript):
    try:
        Session(conn, script, transcript).run()
    except OSError:
        pass
    finally:
        conn.close()


def main():
    script = SCENARIOS[sys.argv[1]]
    transcript = sys.argv[2]
    address = sys.argv[3] if len(sys.argv) > 3 else "127.0.0.1"
    server = socket.socket()
    server.bind((address, 0))
    server.listen(8)
    print(server.getsockname()[1], flush=True)
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, script, transcript), daemon=True).start()


if __name__ == "__main__":
    main()
