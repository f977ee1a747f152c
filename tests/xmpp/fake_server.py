#!/usr/bin/env python3
"""A scripted XMPP server for the login's error paths.

Usage: fake_server.py SCENARIO CERT KEY
Listens on 127.0.0.1 at a free port, prints the port, serves one client
through the scenario, and exits. Every wait is bounded.
"""
import re
import socket
import ssl
import sys

NS_HEADER = ("<stream:stream xmlns='jabber:client' "
             "xmlns:stream='http://etherx.jabber.org/streams' from='xmpp.test' id='f1'")
HEADER = NS_HEADER + " version='1.0'>"
TLS_FEATURES = ("<stream:features><starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
                "</stream:features>")
SASL_FEATURES = ("<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
                 "<mechanism>PLAIN</mechanism></mechanisms></stream:features>")

# The registration request's refusals (XEP-0077): the user name is taken, or
# the request is refused for another reason.
REGISTRATION_ERRORS = {
    "registration_conflict": "<error type='cancel'><conflict "
                             "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
    "registration_refused": "<error type='modify'><not-acceptable "
                            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error>",
}


class Peer:
    def __init__(self, conn):
        self.conn = conn
        self.buf = b""

    def until(self, marker):
        """Reads until `marker` arrived; returns what came, or None at the end."""
        marker = marker.encode()
        while marker not in self.buf:
            try:
                data = self.conn.recv(4096)
            except (OSError, ssl.SSLError):
                return None
            if not data:
                return None
            self.buf += data
        at = self.buf.index(marker) + len(marker)
        got, self.buf = self.buf[:at], self.buf[at:]
        return got.decode(errors="replace")

    def send(self, text):
        self.conn.sendall(text.encode())

    def header(self):
        return self.until("xmlns=\"jabber:client\">") is not None

    def starttls(self, cert, key):
        if self.until("<starttls") is None:
            return False
        self.until("/>")
        self.send("<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.conn = context.wrap_socket(self.conn, server_side=True)
        self.buf = b""
        return True

    def drain(self):
        self.until("\0never\0")


def run(scenario, peer, cert, key):
    if not peer.header():
        return
    if scenario == "no_tls":
        peer.send(HEADER + "<stream:features/>")
        if peer.until("<starttls") is not None:
            peer.send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-tls'/></stream:stream>")
        return
    if scenario == "no_version":
        peer.send(NS_HEADER + ">" + TLS_FEATURES)
        peer.drain()
        return
    peer.send(HEADER + TLS_FEATURES)
    if not peer.starttls(cert, key) or not peer.header():
        return
    peer.send(HEADER + SASL_FEATURES)
    if scenario in REGISTRATION_ERRORS:
        request = peer.until("</iq>")
        if request is None:
            return
        iq_id = re.search(r'id="([^"]*)"', request).group(1)
        peer.send("<iq type='error' id='%s'>%s</iq>" % (iq_id, REGISTRATION_ERRORS[scenario]))
        peer.drain()
        return
    if peer.until("</auth>") is None:
        return
    if scenario == "sasl_failure":
        peer.send("<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/>"
                  "</failure>")
        peer.drain()
        return
    if scenario == "no_bind":
        peer.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")
        if not peer.header():
            return
        peer.send(HEADER + "<stream:features><session "
                  "xmlns='urn:ietf:params:xml:ns:xmpp-session'/></stream:features>")
        peer.drain()


def main():
    scenario, cert, key = sys.argv[1:4]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(60)
    print(listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(60)
    try:
        run(scenario, Peer(conn), cert, key)
    finally:
        conn.close()


if __name__ == "__main__":
    main()
