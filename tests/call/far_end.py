#!/usr/bin/python3
"""The far end of the call live test, driven by slixmpp.

Logs in as `jid` and does one of two things with `target` (the client under
test), printing one line per step and exiting 0 when the step's answer came:

  presence VERSION  sends `target` a directed available presence carrying
                    vemba_version=VERSION and an empty status, prints "sent",
                    then waits for a presence from `target` and prints
                    "got <its vemba_version attribute>".
  initiate reject   sends `target` a call initiate and waits for the reject,
                    printing "rejected".
  initiate ack      sends `target` a call initiate and waits for the server's
                    relay of its acknowledgement, printing "acknowledged".
  initiate refused  sends `target` a call initiate and waits for an answer
                    other than an acknowledgement, printing "answered <type>".

The initiate's session element carries `account_id`, `identification` (the
caller's name) and `call_id` when they are given and not "-"; each is
percent-decoded first, so that any bytes pass the command line.

Exits 1 when the answer does not come within `seconds`.

usage: far_end.py jid password host port ca_file target seconds MODE ARGUMENT
                  [ACCOUNT_ID [IDENTIFICATION [CALL_ID]]]
"""
import ssl
import sys
import urllib.parse
import xml.etree.ElementTree as ET

import slixmpp
from slixmpp.xmlstream.handler import Callback
from slixmpp.xmlstream.matcher import MatchXPath

SESSION_NS = "http://www.google.com/session"
# What an initiate carries: the phone description, a video description and
# the transport with the caller's candidates.
INITIATE_BODY = (
    "<description xmlns='http://www.google.com/session/phone'>"
    "<payload-type id='1' name='PCMU' clockrate='10'/></description>"
    "<video-description xmlns='http://www.vemba.com/video' "
    "xmlns:v='http://www.vemba.com/video' v:action='start' v:codecs='H264' v:sender='peer'/>"
    "<transport xmlns='http://www.vemba.com/transport' xmlns:t='http://www.vemba.com/transport' "
    "xmlns:c='cfg' c:ip='10.0.0.1' t:candidates='peer-list'/>"
)


class FarEnd(slixmpp.ClientXMPP):
    def __init__(self, jid, password, target, mode, version, claims):
        # `version`: the presence's version, or what the initiate waits for;
        # `claims`: the initiate's extra session attributes.
        super().__init__(jid, password)
        self.target = target
        self.mode = mode
        self.version = version
        self.claims = claims
        self.ok = False
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("presence_available", self.on_presence)
        self.register_handler(
            Callback(
                "session",
                MatchXPath("{jabber:client}iq/{%s}session" % SESSION_NS),
                self.on_session,
            )
        )

    async def start(self, _event):
        if self.mode == "presence":
            presence = self.make_presence(pto=self.target)
            presence.xml.set("vemba_version", self.version)
            ET.SubElement(presence.xml, "{jabber:client}status")
            presence.send()
            print("sent", flush=True)
        else:
            iq = self.make_iq_set(ito=self.target)
            session = ET.fromstring(
                "<session xmlns='%s' type='initiate' id='77' initiator='%s'>%s</session>"
                % (SESSION_NS, self.boundjid.full, INITIATE_BODY)
            )
            for name, value in self.claims.items():
                session.set(name, value)
            iq.xml.append(session)
            iq.send(callback=self.on_initiate_answer)

    def on_initiate_answer(self, answer):
        if answer["type"] != "result":
            print("answered", answer["type"], flush=True)
            if self.version == "refused":
                self.ok = True
                self.disconnect()
            return
        print("acknowledged", flush=True)
        if self.version == "ack":
            self.ok = True
            self.disconnect()

    def on_presence(self, presence):
        if presence["from"].full != self.target:
            return
        print("got", presence.xml.get("vemba_version", ""), flush=True)
        self.ok = True
        self.disconnect()

    def on_session(self, iq):
        if iq["from"].full != self.target or iq["type"] != "set":
            return
        iq.reply().send()
        session = iq.xml.find("{%s}session" % SESSION_NS)
        if session is not None and session.get("type") == "reject" and self.version == "reject":
            print("rejected", flush=True)
            self.ok = True
            self.disconnect()


def main():
    jid, password, host, port, ca_file, target, seconds, mode = sys.argv[1:9]
    version = sys.argv[9] if len(sys.argv) > 9 else ""
    claims = {
        name: urllib.parse.unquote(value)
        for name, value in zip(("account_id", "identification", "call_id"), sys.argv[10:13])
        if value != "-"
    }
    client = FarEnd(jid, password, target, mode, version, claims)
    client.ssl_context = ssl.create_default_context(cafile=ca_file)
    client.connect(address=(host, int(port)))
    client.loop.call_later(float(seconds), client.disconnect)
    client.process(forever=False)
    sys.exit(0 if client.ok else 1)


if __name__ == "__main__":
    main()
