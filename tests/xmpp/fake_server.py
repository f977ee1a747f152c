#!/usr/bin/env python3
"""A scripted XMPP server for the login's error paths.

Usage: fake_server.py SCENARIO CERT KEY
Listens on 127.0.0.1 at a free port, prints the port, serves one client
through the scenario, and exits. Every wait is bounded.
A scenario "stall_<step>" stops answering after that login step (connect,
header, starttls, tls, auth or bind), prints "stalled", keeps the connection
until the client leaves, and then serves the client's next connection a
whole login.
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


# What a network attacker writes in the clear right behind the server's
# <proceed/>: a whole fake stream that would bind the client to an account of
# its choosing and hand it a message.
INJECTED = (HEADER + SASL_FEATURES + "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>" +
            HEADER + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
            "</stream:features><iq type='result' id='0'><bind "
            "xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>mallory@xmpp.test/x</jid></bind></iq>"
            "<iq type='result' id='1'/><message from='mallory@xmpp.test/x' id='injected'>"
            "<body>injected</body></message>")
PROCEED = "<proceed xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>"
# The client reads at most this many bytes at a time.
CLIENT_READ = 4096


def hostile_starttls(scenario, peer, cert, key):
    """Scenarios of a server (or a network attacker) after the client's
    STARTTLS; True when the scenario is one of them."""
    if scenario not in ("inject_after_proceed", "inject_at_read_end", "stalled_handshake"):
        return False
    peer.send(HEADER + TLS_FEATURES)
    if peer.until("<starttls") is None:
        return True
    peer.until("/>")
    if scenario == "stalled_handshake":
        # The client's ClientHello gets no answer.
        peer.send(PROCEED)
        peer.drain()
        return True
    if scenario == "inject_after_proceed":
        peer.send(PROCEED + INJECTED)
    else:
        # Whitespace that makes <proceed/> end exactly where one read of the
        # client ends: the injected bytes come with the next read.
        peer.send(" " * (CLIENT_READ - len(PROCEED)) + PROCEED + INJECTED)
    # Then the real server's side of the handshake, for a client that went on.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    try:
        peer.conn = context.wrap_socket(peer.conn, server_side=True)
        peer.buf = b""
        if peer.header():
            peer.send(HEADER + SASL_FEATURES)
        peer.drain()
    except (OSError, ssl.SSLError):
        pass
    return True


def login(peer, cert, key, stall_at=None):
    """A whole login with TLS, SASL and bind, or one that stalls after the
    step `stall_at`; either way it then waits until the client leaves."""
    def stalled(step):
        if step != stall_at:
            return False
        print("stalled", flush=True)
        peer.drain()
        return True

    if stalled("connect") or not peer.header():
        return
    peer.send(HEADER)
    if stalled("header"):
        return
    peer.send(TLS_FEATURES)
    if peer.until("<starttls") is None or peer.until("/>") is None:
        return
    if stalled("starttls"):
        return
    peer.send(PROCEED)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    peer.conn = context.wrap_socket(peer.conn, server_side=True)
    peer.buf = b""
    if stalled("tls") or not peer.header():
        return
    peer.send(HEADER + SASL_FEATURES)
    if peer.until("</auth>") is None or stalled("auth"):
        return
    peer.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")
    if not peer.header():
        return
    peer.send(HEADER + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
              "</stream:features>")
    request = peer.until("</iq>")
    if request is None or stalled("bind"):
        return
    iq_id = re.search(r'id="([^"]*)"', request).group(1)
    peer.send("<iq type='result' id='%s'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
              "<jid>alice@xmpp.test/desk</jid></bind></iq>" % iq_id)
    peer.drain()


def run(scenario, peer, cert, key):
    if not peer.header():
        return
    if hostile_starttls(scenario, peer, cert, key):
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
    if scenario == "registration_echo":
        # A whole login, then every request comes back as an error that
        # carries the request's payload (RFC 6120 8.3.1 allows it).
        peer.send("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>")
        if not peer.header():
            return
        peer.send(HEADER + "<stream:features><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
                  "</stream:features>")
        request = peer.until("</iq>")
        if request is None:
            return
        iq_id = re.search(r'id="([^"]*)"', request).group(1)
        peer.send("<iq type='result' id='%s'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'>"
                  "<jid>alice@xmpp.test/desk</jid></bind></iq>" % iq_id)
        while True:
            request = peer.until("</iq>")
            if request is None:
                return
            body = request[request.index(">") + 1:request.rindex("</iq>")]
            iq_id = re.search(r'id="([^"]*)"', request).group(1)
            peer.send("<iq type='error' id='%s'>%s<error type='cancel'><bad-request "
                      "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>" % (iq_id, body))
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
        if scenario.startswith("stall_"):
            login(Peer(conn), cert, key, scenario[len("stall_"):])
        else:
            run(scenario, Peer(conn), cert, key)
    except (OSError, ssl.SSLError):
        pass
    finally:
        conn.close()
    if scenario.startswith("stall_"):
        conn, _ = listener.accept()
        conn.settimeout(60)
        try:
            login(Peer(conn), cert, key)
        except (OSError, ssl.SSLError):
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()
