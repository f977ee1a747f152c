#!/usr/bin/env python3
"""A device asks the local service for an SMS code, as the program does at
sign-up: it registers ACCOUNT in band (or signs in with it again), asks to
register NUMBER (a US number of ten digits) and to send the code. The service writes the
SMS to its sms.log; this prints nothing and ends 0 once the service said it
sent it. A real XMPP client we did not write (slixmpp).

    ask_sms_code.py CLIENT_CONFIG ACCOUNT NUMBER
"""
import asyncio
import json
import logging
import sys
import xml.etree.ElementTree as ET

import slixmpp

from in_band_registration import register_in_band

NS = "xmpp:iq:vemba:1"


class Device(slixmpp.ClientXMPP):
    def __init__(self, config, account):
        # The same password at every start: a second start signs in again.
        super().__init__("%s@%s/desktop" % (account, config["xmpp_domain"]), "Pw-" + account)
        self.ca_certs = config["ca_file"]
        self.started = asyncio.get_event_loop().create_future()
        # An account taken at an earlier start: signing in tells.
        register_in_band(self)
        self.add_event_handler("session_start", lambda _: self.started.done() or self.started.set_result(True))
        self.add_event_handler("failed_auth", lambda _: self.started.done() or self.started.set_result(False))
        self.connect((config["xmpp_host"], config["xmpp_port"]))

    async def ask(self, text):
        iq = self.Iq()
        iq["type"] = "set"
        iq.append(ET.fromstring(text))
        reply = await iq.send(timeout=30)
        return list(reply.xml)[0]


async def ask_code(config, account, number):
    device = Device(config, account)
    if not await asyncio.wait_for(device.started, 60):
        raise SystemExit("%s could not sign in" % account)
    answer = await device.ask(
        "<vemba_registration xmlns='%s'><contact first_name='Ada' last_name='Lovelace' country_code='1' "
        "primary_subscriber_number='%s' primary_email='%s@example.org'><email>%s@example.org</email>"
        "</contact></vemba_registration>" % (NS, number, account, account))
    if answer.get("type") not in ("code_required_device", "code_required"):
        raise SystemExit("the registration of %s: %s" % (number, ET.tostring(answer)))
    sent = await device.ask("<send_validation_code xmlns='%s'><validated_device platform='3'/>"
                            "<delivery_method>ANY</delivery_method></send_validation_code>" % NS)
    if sent.get("type") != "ok":
        raise SystemExit("the code was not sent: %s" % ET.tostring(sent))
    device.disconnect()
    await device.disconnected


def main():
    logging.basicConfig(level=logging.CRITICAL)
    with open(sys.argv[1], encoding="utf-8") as f:
        config = json.load(f)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    try:
        loop.run_until_complete(ask_code(config, sys.argv[2], sys.argv[3]))
    finally:
        pending = asyncio.all_tasks(loop)
        for task in pending:
            task.cancel()
        loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))
        loop.close()


if __name__ == "__main__":
    main()
