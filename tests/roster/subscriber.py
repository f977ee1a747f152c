#!/usr/bin/python3
"""Second account of the roster interop test, driven by slixmpp.

Logs in as the given account, asks `target` for a presence subscription and
exits 0 once `target` has both approved it ("subscribed") and asked back
("subscribe", which this script approves), and the server's roster of this
account then holds `target` with subscription "both". Exits 1 when that does
not happen within the time limit.

usage: subscriber.py jid password host port ca_file target seconds
"""
import asyncio
import ssl
import sys

import slixmpp


class Subscriber(slixmpp.ClientXMPP):
    def __init__(self, jid, password, target):
        super().__init__(jid, password)
        self.target = target
        self.seen = set()
        self.checking = False
        self.ok = False
        self.add_event_handler("session_start", self.start)
        self.add_event_handler("presence_subscribed", self.on_presence)
        self.add_event_handler("presence_subscribe", self.on_presence)

    async def start(self, _event):
        self.send_presence()
        await self.get_roster()
        self.send_presence(pto=self.target, ptype="subscribe")

    def on_presence(self, presence):
        if presence["from"].bare != self.target:
            return
        self.seen.add(presence["type"])
        if presence["type"] == "subscribe":
            self.send_presence(pto=self.target, ptype="subscribed")
        print("got", presence["type"], "from", presence["from"], flush=True)
        if {"subscribed", "subscribe"} <= self.seen and not self.checking:
            self.checking = True
            asyncio.ensure_future(self.check_roster())

    async def check_roster(self):
        # Asked after our approval went out, so the server has handled it;
        # asked again a few times in case a push is still under way. The
        # server's answer counts, not slixmpp's own bookkeeping.
        for _ in range(20):
            iq = self.Iq()
            iq["type"] = "get"
            iq.enable("roster")
            result = await iq.send()
            state = {
                slixmpp.JID(jid).bare: item["subscription"]
                for jid, item in result["roster"]["items"].items()
            }
            print("roster of", self.boundjid.bare, state, flush=True)
            if state.get(self.target) == "both":
                self.ok = True
                self.disconnect()
                return
            await asyncio.sleep(0.5)
        self.disconnect()


def main():
    jid, password, host, port, ca_file, target, seconds = sys.argv[1:8]
    client = Subscriber(jid, password, target)
    client.ssl_context = ssl.create_default_context(cafile=ca_file)
    client.connect(address=(host, int(port)))
    client.loop.call_later(float(seconds), client.disconnect)
    client.process(forever=False)
    sys.exit(0 if client.ok else 1)


if __name__ == "__main__":
    main()
