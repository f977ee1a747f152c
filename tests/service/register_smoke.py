#!/usr/bin/env python3
"""Smoke test of the local XMPP service with a real peer (slixmpp).

Checks that a plain stream offers only a required STARTTLS, registers a
fresh account in band over TLS (verifying the server certificate
against the service's private CA and the virtual host's name), logs in
with it again in a second connection, and sees a wrong password refused.

    register_smoke.py <client-config.json>
"""
import asyncio
import json
import logging
import re
import secrets
import socket
import sys

import slixmpp

from in_band_registration import register_in_band


class Client(slixmpp.ClientXMPP):
    def __init__(self, jid, password, config, register):
        super().__init__(jid, password)
        self.ca_certs = config["ca_file"]
        self.registered = False
        self.session_started = False
        self.encrypted = False
        self.auth_failed = False
        self.add_event_handler("session_start", self.on_session_start)
        self.add_event_handler("failed_auth", self.on_failed_auth)
        self.add_event_handler("disconnected", lambda _: None)
        if register:
            register_in_band(self, registered=self.on_registered, refused=self.on_refused)

    def on_registered(self):
        self.registered = True

    def on_refused(self, error):
        logging.error("registration refused: %s", error)
        self.disconnect()

    async def on_session_start(self, _):
        self.session_started = True
        self.encrypted = self.transport.get_extra_info("ssl_object") is not None
        self.disconnect()

    def on_failed_auth(self, _):
        self.auth_failed = True
        self.disconnect()


def run(config, jid, password, register):
    client = Client(jid, password, config, register)
    finished = client.disconnected
    client.connect((config["xmpp_host"], config["xmpp_port"]))
    try:
        client.loop.run_until_complete(asyncio.wait_for(finished, 30))
    except asyncio.TimeoutError:
        logging.error("no end of the session within 30 s")
    return client


def offers_only_starttls(config):
    """Before TLS the server must offer nothing but a required STARTTLS."""
    with socket.create_connection((config["xmpp_host"], config["xmpp_port"]), timeout=10) as sock:
        sock.sendall(("<?xml version='1.0'?><stream:stream to='%s' version='1.0' "
                      "xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>"
                      % config["xmpp_domain"]).encode())
        received = b""
        while b"</stream:features>" not in received:
            chunk = sock.recv(4096)
            if not chunk:
                break
            received += chunk
    features = received.decode("utf-8", "replace")
    return (re.search(r"<starttls[^>]*>\s*<required\s*/>", features) is not None
            and "mechanisms" not in features and "jabber:iq:register" not in features)


def main():
    logging.basicConfig(level=logging.WARNING)
    # slixmpp leaves its filter tasks pending at exit; that is not our failure.
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    asyncio.set_event_loop(asyncio.new_event_loop())
    with open(sys.argv[1], encoding="utf-8") as f:
        config = json.load(f)
    if not offers_only_starttls(config):
        print("the server offers more than a required STARTTLS on a plain stream")
        return 1

    jid = "smoke-%s@%s/test" % (secrets.token_hex(6), config["xmpp_domain"])
    password = secrets.token_urlsafe(12)

    first = run(config, jid, password, register=True)
    if not (first.registered and first.session_started and first.encrypted):
        print("in-band registration failed: registered=%s session=%s tls=%s"
              % (first.registered, first.session_started, first.encrypted))
        return 1

    second = run(config, jid, password, register=False)
    if not (second.session_started and second.encrypted):
        print("login with the registered account failed (auth_failed=%s)" % second.auth_failed)
        return 1

    wrong = run(config, jid, password + "x", register=False)
    if wrong.session_started or not wrong.auth_failed:
        print("a wrong password was not refused")
        return 1
    print("registered and logged in as", jid.split("/")[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
