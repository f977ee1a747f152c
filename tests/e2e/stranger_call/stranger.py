#!/usr/bin/python3
"""A stranger on the local service: an account of its own, registered in
band as anyone may, that calls `target` under a name of its choosing.

  stranger.py HOST PORT CA_FILE DOMAIN USER PASSWORD TARGET SECONDS NAME [CANDIDATES]

Registers USER (a taken name is fine: the account is then its own from an
earlier run), signs in, and sends TARGET (a full address) a call initiate
whose `identification` is NAME, percent-decoded so that any bytes pass; the
caller's candidates are CANDIDATES (a candidate description) or text that
names none. Answers every session stanza TARGET sends. Prints one line per
step: "signed in", "acknowledged", then "accepted", "rejected" or
"terminated" as TARGET answers, and exits 0 at a terminate or reject, 1 when
none came within SECONDS.
"""
import os
import ssl
import sys
import urllib.parse
import xml.etree.ElementTree as ET

import slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "service"))
from in_band_registration import register_in_band  # noqa: E402

SESSION_NS = "http://www.google.com/session"
BODY = (
    "<description xmlns='http://www.google.com/session/phone'>"
    "<payload-type id='1' name='PCMU' clockrate='10'/></description>"
    "<transport xmlns='http://www.vemba.com/transport' xmlns:t='http://www.vemba.com/transport' "
    "xmlns:c='cfg' c:ip='127.0.0.1' t:candidates='%s'/>"
)


class Stranger(slixmpp.ClientXMPP):
    def __init__(self, jid, password, target, name, candidates):
        super().__init__(jid, password)
        self.target = target
        self.name = name
        self.candidates = candidates
        self.ended = False
        # A taken name is ours from an earlier run.
        register_in_band(self)
        self.add_event_handler("session_start", self.start)
        self.register_handler(Callback("session", MatchXPath("{jabber:client}iq/{%s}session" % SESSION_NS),
                                       self.on_session))

    async def start(self, _event):
        print("signed in", flush=True)
        self.send_presence()
        iq = self.make_iq_set(ito=self.target)
        session = ET.fromstring(
            "<session xmlns='%s' type='initiate' id='%s' initiator='%s'>%s</session>"
            % (SESSION_NS, "s%d" % (id(self) % 100000), self.boundjid.full, BODY % self.candidates))
        session.set("identification", self.name)
        session.set("call_id", "9%d" % (id(self) % 1000000))
        iq.xml.append(session)
        iq.send(callback=lambda answer: print(
            "acknowledged" if answer["type"] == "result" else "answered " + answer["type"], flush=True))

    def on_session(self, iq):
        if iq["type"] != "set":
            return
        iq.reply().send()
        session = iq.xml.find("{%s}session" % SESSION_NS)
        kind = session.get("type") if session is not None else ""
        if kind == "accept":
            print("accepted", flush=True)
        elif kind in ("reject", "terminate"):
            print("rejected" if kind == "reject" else "terminated", flush=True)
            self.ended = True
            self.disconnect()


def main():
    host, port, ca_file, domain, user, password, target, seconds, name = sys.argv[1:10]
    candidates = sys.argv[10] if len(sys.argv) > 10 else "none"
    client = Stranger("%s@%s/desk" % (user, domain), password, target, urllib.parse.unquote(name),
                      candidates)
    client.ssl_context = ssl.create_default_context(cafile=ca_file)
    client.connect(address=(host, int(port)))
    client.loop.call_later(float(seconds), client.disconnect)
    client.process(forever=False)
    sys.exit(0 if client.ended else 1)


if __name__ == "__main__":
    main()
