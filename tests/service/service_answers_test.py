#!/usr/bin/env python3
"""The local service answers the service's own requests by itself, as a real
XMPP client we did not write (slixmpp) sees them, and keeps its accounts
across a restart.

    service_answers_test.py SOURCE_DIR WORK_DIR

Starts the service in WORK_DIR/service as ./run.sh starts it (service/start.sh,
no reply file) and plays devices that register in band and then talk the
service's vocabulary: a new number, a number refused as invalid, a wrong
code, a taken e-mail address, the SMS limit, a second device of the same
number (the other-device road, linked or taking the number into an account
of its own), address books and contact search, the callee's devices, the
call configuration with the deployment's call tuning, a push to a
signed-out device through the connection manager, the call logs and missed
calls of the calls passing between the devices, and the accounts and call
logs after a restart and after --reset.
"""
import asyncio
import json
import logging
import os
import secrets
import subprocess
import sys
import traceback
import xml.etree.ElementTree as ET

import slixmpp
from slixmpp.exceptions import IqError, IqTimeout

from in_band_registration import register_in_band

NS = "xmpp:iq:vemba:1"
NS_SESSION = "http://www.google.com/session"
SOURCE_DIR, WORK_DIR = sys.argv[1], sys.argv[2]
SERVICE = os.path.join(WORK_DIR, "service")


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def q(name):
    return "{%s}%s" % (NS, name)


def service(*args):
    done = subprocess.run([os.path.join(SOURCE_DIR, "service", args[0]), *args[1:], SERVICE],
                          capture_output=True, text=True, timeout=300)
    check(done.returncode == 0, "service/%s failed:\n%s%s" % (args[0], done.stdout, done.stderr))


def read(*parts):
    try:
        with open(os.path.join(SERVICE, *parts), encoding="utf-8") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Device(slixmpp.ClientXMPP):
    """One program's XMPP account: registered in band at its first session,
    then asking the service."""

    def __init__(self, config, name=None, password=None, register=True):
        self.name = name or secrets.token_hex(16)
        self.secret = password or secrets.token_urlsafe(12)
        super().__init__("%s@%s/mobile" % (self.name, config["xmpp_domain"]), self.secret)
        self.ca_certs = config["ca_file"]
        self.started = asyncio.get_event_loop().create_future()
        register_in_band(self, force=register,
                         refused=lambda error: logging.error("%s: registration refused: %s", self.name, error))
        self.add_event_handler("session_start", lambda _: self.started.done() or self.started.set_result(True))
        self.add_event_handler("failed_auth", lambda _: self.started.done() or self.started.set_result(False))
        self.connect((config["xmpp_host"], config["xmpp_port"]))

    async def ready(self):
        check(await asyncio.wait_for(self.started, 30), "%s could not sign in" % self.name)
        self.send_presence()
        return self

    async def ask(self, text, kind="set"):
        """The service's answer to one request: its first child element (or
        None for an empty result)."""
        iq = self.Iq()
        iq["type"] = kind
        iq.append(ET.fromstring(text))
        try:
            reply = await iq.send(timeout=15)
        except IqError as error:
            raise Failure("the service refused %s: %s" % (text, error.iq))
        except IqTimeout:
            raise Failure("no answer to " + text)
        children = list(reply.xml)
        return children[0] if children else None

    async def close(self):
        self.disconnect()
        await self.disconnected


def registration(number, email, first="Ada", last="Lovelace", country="1", code=None, link=False):
    extra = (" validation_code='%s'" % code if code else "") + (" link_accounts='true'" if link else "")
    return ("<vemba_registration xmlns='%s'><contact first_name='%s' last_name='%s' country_code='%s' "
            "primary_subscriber_number='%s' primary_email='%s'%s><email>%s</email></contact>"
            "</vemba_registration>" % (NS, first, last, country, number, email, extra, email))


SEND_CODE = ("<send_validation_code xmlns='%s'><validated_device platform='3'/>"
             "<delivery_method>ANY</delivery_method></send_validation_code>" % NS)
VALIDATION = "<vemba_validation xmlns='%s' country_code='1' locale=''/>" % NS


def sms_code(device):
    codes = [line.split() for line in read("prosody", "vemba", "sms.log").splitlines()
             if "account=%s " % device.name in line + " "]
    check(codes, "no SMS for %s" % device.name)
    fields = dict(field.split("=", 1) for field in codes[-1])
    return fields["number"], fields["code"]


async def sign_up(device, number, email, expected="code_required_device", link=False, first="Ada"):
    """A device's road from the form to an accepted code; the account id
    from the next validation."""
    answer = await device.ask(registration(number, email, first=first))
    check(answer.get("type") == expected, "a registration of %s: %s" % (number, ET.tostring(answer)))
    sent = await device.ask(SEND_CODE)
    check(sent.get("type") == "ok", "the code was not sent: %s" % ET.tostring(sent))
    _, code = sms_code(device)
    answer = await device.ask(registration(number, email, first=first, code=code, link=link))
    check(answer.get("type") == "accepted", "the SMS's code was not accepted: %s" % ET.tostring(answer))
    validation = await device.ask(VALIDATION, "get")
    account = validation.get("account_id")
    check(account and validation.get("account_status") == "0", "no account after the code: %s"
          % ET.tostring(validation))
    return account


async def new_users(config):
    """New numbers, refusals, the other-device road, contacts and calls."""
    ada_number = "650%07d" % secrets.randbelow(10**7)
    bo_number = "650%07d" % secrets.randbelow(10**7)
    ada_email, bo_email = "ada.%s@example.org" % secrets.token_hex(4), "bo.%s@example.org" % secrets.token_hex(4)
    # What Bo's phone uploaded: Ada's number.
    books = os.path.join(SERVICE, "prosody", "vemba", "address_books")
    os.makedirs(books, exist_ok=True)
    with open(os.path.join(books, "1" + bo_number + ".xml"), "w") as f:
        f.write("<contact first_name='Ada' last_name='Lovelace'><phone_number country_code='1' "
                "subscriber_number='(%s) %s-%s'/></contact>" % (ada_number[:3], ada_number[3:6], ada_number[6:]))

    ada = await Device(config).ready()
    validation = await ada.ask(VALIDATION, "get")
    check(validation.get("account_status") == "0" and validation.get("account_id") is None,
          "a new device's validation: %s" % ET.tostring(validation))
    queued = await ada.ask("<vemba_registration xmlns='%s'><contact/></vemba_registration>" % NS)
    check(queued.get("type") == "required", "a registration without a number: %s" % ET.tostring(queued))
    for number, what in (("123", "too short"), ("650555012", "nine digits in the US"),
                         ("65055501234567", "too long")):
        answer = await ada.ask(registration(number, ada_email))
        check(answer.get("type") == "failed" and answer.get("reason"), "an invalid number (%s): %s"
              % (what, ET.tostring(answer)))
    answer = await ada.ask(registration("(%s) %s-%s" % (ada_number[:3], ada_number[3:6], ada_number[6:]),
                                        ada_email))
    check(answer.get("type") == "code_required_device", "a new number: %s" % ET.tostring(answer))
    await ada.ask(SEND_CODE)
    number, code = sms_code(ada)
    check(number == "+1" + ada_number, "the SMS went to %s" % number)
    wrong = "%04d" % ((int(code) + 1) % 10000)
    answer = await ada.ask(registration(ada_number, ada_email, code=wrong))
    check(answer.get("type") == "failed", "a wrong code: %s" % ET.tostring(answer))
    answer = await ada.ask(registration(ada_number, ada_email, code=code))
    check(answer.get("type") == "accepted", "the right code after a wrong one: %s" % ET.tostring(answer))
    ada_account = (await ada.ask(VALIDATION, "get")).get("account_id")
    check(ada_account and len(ada_account) not in (32, 60), "Ada's account id: %s" % ada_account)
    again = await ada.ask(registration(ada_number, ada_email))
    check(again.get("type") == "none" and again.get("account_id") == ada_account,
          "a registered device's registration: %s" % ET.tostring(again))

    bo = await Device(config).ready()
    answer = await bo.ask(registration(bo_number, ada_email, first="Bo"))
    check(answer.get("type") == "failed", "Ada's e-mail address for Bo's number: %s" % ET.tostring(answer))
    bo_account = await sign_up(bo, bo_number, bo_email, first="Bo")
    check(bo_account != ada_account, "Bo and Ada share an account")
    for _ in range(4):
        await bo.ask(SEND_CODE)
    limited = await bo.ask(SEND_CODE)
    check(limited.get("type") == "rateLimited", "a sixth SMS in five minutes: %s" % ET.tostring(limited))

    # Bo's second device: the number is another device's; the code links it.
    bo2 = await Device(config).ready()
    check(await sign_up(bo2, bo_number, bo_email, expected="code_required", link=True, first="Bo") == bo_account,
          "the second device did not join Bo's account")
    devices = await ada.ask("<filter_contact_by_account_id xmlns='%s' account_id='%s'/>" % (NS, bo_account))
    check(sorted(d.text for d in devices) == sorted([bo.name, bo2.name]), "Bo's devices: %s"
          % ET.tostring(devices))

    status = await bo2.ask("<vemba_linking_status xmlns='%s'><contact country_code='1' "
                           "primary_subscriber_number='%s'/></vemba_linking_status>" % (NS, bo_number), "get")
    check(status.get("status") == "SELF", "the linking status of Bo's own number: %s" % ET.tostring(status))

    # A device whose user never registered another one takes the number
    # into an account of its own.
    taker = await Device(config).ready()
    taken = await sign_up(taker, ada_number, "taker.%s@example.org" % secrets.token_hex(4),
                          expected="code_required", link=False)
    check(taken != ada_account, "the number stayed in Ada's account without linking")
    found = await bo.ask("<contact_search xmlns='%s'><phone_number country_id='1' subscriber_number='%s'/>"
                         "</contact_search>" % (NS, ada_number))
    check(found.find(q("account_info")).get("account_id") == taken, "the number's account after it was "
          "taken: %s" % ET.tostring(found))
    await taker.close()

    # Bo's address book finds the number's account; a search finds Bo by
    # number and address.
    book = await bo2.ask("<address_book_sync xmlns='%s' type='request' offset='0' account_id='0' "
                         "request_id='7'/>" % NS, "get")
    contacts = book.find(q("contacts"))
    check(book.get("type") == "standalone" and book.get("request_id") == "7" and contacts is not None
          and [c.get("account_id") for c in contacts] == [taken], "Bo's address book: %s"
          % ET.tostring(book))
    for search in ("<email>%s</email>" % bo_email,
                   "<phone_number country_id='1' subscriber_number='%s'/>" % bo_number):
        found = await ada.ask("<contact_search xmlns='%s'>%s</contact_search>" % (NS, search))
        info = found.find(q("account_info"))
        check(found.find(q("status")).get("code") == "0" and info is not None
              and info.get("account_id") == bo_account and info.get("first_name") == "Bo",
              "a search for Bo: %s" % ET.tostring(found))
        # Searching for oneself finds no account to add: the service says so.
        own = await bo2.ask("<contact_search xmlns='%s'>%s</contact_search>" % (NS, search))
        status = own.find(q("status"))
        check(status.get("code") == "1" and own.find(q("account_info")) is None
              and (status.findtext(q("msg")) or "").strip(), "Bo's search for himself: %s" % ET.tostring(own))
    missing = await ada.ask("<contact_search xmlns='%s'><email>nobody@example.org</email></contact_search>" % NS)
    check(missing.find(q("status")).get("code") not in ("0", "1"), "a search for nobody: %s" % ET.tostring(missing))

    # The call configuration: the bundled TURN server and wideband sound.
    turn = json.loads(read("coturn", "credentials.json"))
    cfg = await ada.ask("<dynamic_cfg xmlns='%s' caller='0'><extendedconfig audio='0,1,2' videoenc='0,2' "
                        "videodec='0,2' dynamic_idr='1'/></dynamic_cfg>" % NS)
    relay = cfg.find(q("turnserver"))
    check(relay is not None and relay.get("turnserver").endswith(":%d," % turn["turn_port"])
          and relay.get("turnauth") == "%s:%s" % (turn["username"], turn["password"]),
          "the relay of the call configuration: %s" % ET.tostring(cfg))
    # The deployment's call tuning rides on the relay's element.
    with open(os.path.join(SOURCE_DIR, "service", "prosody", "call_tuning.txt"), encoding="utf-8") as f:
        tuning = dict(tuple(part.strip() for part in line.split("#", 1)[0].split("=", 1))
                      for line in f if "=" in line.split("#", 1)[0])
    check(all(relay.get(name) == value for name, value in tuning.items()),
          "the call tuning %s in the call configuration: %s" % (tuning, ET.tostring(cfg)))
    agreed = {e.get("endpoint"): e.attrib for e in cfg.findall(q("extendedconfig"))}
    for end in ("callee", "caller"):
        check(agreed.get(end, {}).get("audio") == "1" and agreed[end].get("videoenc") == "2",
              "the %s's call configuration: %s" % (end, ET.tostring(cfg)))

    # A call to a signed-out device is pushed through the connection manager.
    await bo2.close()
    await ada.ask("<oob_notification xmlns='%s'><recipient caller='Ada' uniqueid='77' session_id='s1'>"
                  "%s@%s</recipient><payload xmlns=''/></oob_notification>" % (NS, bo2.name, config["xmpp_domain"]))
    packets = [json.loads(line) for line in read("conmanager", "packets.log").splitlines()]
    check({"user": bo2.name, "event": "held", "call_id": "77"} in packets,
          "no push for the signed-out device: %s" % packets[-5:])
    # Ada gives up on the pushed call, then calls Bo's signed-in device.
    await ada.ask("<vemba_call_terminate xmlns='%s' call_from='%s' call_to='%s' call_id='77' session_id='s1' "
                  "cancel_push='2'/>" % (NS, ada.name, bo2.name))
    devices = {"ada": ada, "bo": bo}
    for _, steps in CALLS:
        for sender, kind, call_id in steps:
            other = bo if sender == "ada" else ada
            await session_stanza(devices[sender], other, kind, ada, call_id)
    ids = ["c3", "c4", "c2", "c1", "c0", "77"]
    await check_call_logs(bo, ada, ada_account, list(zip("011101", ids)))
    await check_call_logs(ada, bo, bo_account, list(zip("233323", ids)), peers=[bo.name] * 5 + [bo2.name])
    # The declined call is no unread missed call; the log shown without
    # clearing the badge leaves the count as it was.
    unread = await unread_missed_calls(bo)
    check(unread[0] == 3, "Bo's unread missed calls: %s" % (unread,))
    part = await bo.ask("<call_log xmlns='%s' length='2' clear_badge='false'/>" % NS)
    check([c.get("callid") for c in part] == ids[:2], "the newest two calls: %s" % ET.tostring(part))
    check((await unread_missed_calls(bo)) == unread, "a log shown without clearing cleared the badge")
    for device in (ada, bo):
        await device.close()
    return {"ada": (ada.name, ada.secret, ada_account), "bo": (bo.name, bo.secret, bo_account),
            "unread": unread}


async def after_restart(config, known):
    """The accounts, call logs and missed calls are the service's after a
    restart; a log shown with the badge cleared leaves no unread call, and
    the user deletes calls from the own log only."""
    signed_in = {}
    for who in ("ada", "bo"):
        name, password, account = known[who]
        device = signed_in[who] = await Device(config, name, password, register=False).ready()
        validation = await device.ask(VALIDATION, "get")
        check(validation.get("account_id") == account, "after the restart %s has %s, not %s"
              % (name, validation.get("account_id"), account))
    ada, bo = signed_in["ada"], signed_in["bo"]
    check(await unread_missed_calls(bo) == known["unread"], "the unread missed calls after the restart")
    logged = await bo.ask("<call_log xmlns='%s' length='30' clear_badge='true'/>" % NS)
    check([c.get("callid") for c in logged] == ["c3", "c4", "c2", "c1", "c0", "77"],
          "Bo's calls after the restart: %s" % ET.tostring(logged))
    unread = await unread_missed_calls(bo)
    check(unread[0] == 0 and unread[1] > known["unread"][1], "the unread missed calls after the log was "
          "shown: %s, before %s" % (unread, known["unread"]))
    # Calls are named by peer and start time: the pushed call is the only
    # one with Bo's second device.
    pushed = [c for c in await ada.ask("<call_log xmlns='%s' length='30'/>" % NS) if c.get("callid") == "77"]
    check(len(pushed) == 1, "the pushed call in Ada's log")
    for request, left in (
            ("<call_log xmlns='%s' type='delete_and_query' length='30'><call peerid='%s/mobile' starttime='%s'/>"
             "</call_log>" % (NS, pushed[0].get("peerid"), pushed[0].get("starttime")),
             ["c3", "c4", "c2", "c1", "c0"]),
            ("<call_log xmlns='%s' type='clear'/>" % NS, [])):
        reply = await ada.ask(request)
        check(reply.get("success") == "1" and [c.get("callid") for c in reply] == left,
              "%s left %s" % (request, ET.tostring(reply)))
    check(os.path.isdir(os.path.join(SERVICE, "prosody", "data", "vemba%2etest", "vemba_call_logs")),
          "no call logs in the service's storage")
    others = await bo.ask("<call_log xmlns='%s' length='30' clear_badge='false'/>" % NS)
    check(len(others) == 6, "Ada's deletions reached Bo's log: %s" % ET.tostring(others))
    for device in (ada, bo):
        await device.close()


async def after_reset(config, known):
    """--reset forgets the XMPP accounts and the service's: the name is free
    to register again, and the device is new to the service."""
    name, password, _ = known["ada"]
    device = await Device(config, name, password).ready()
    validation = await device.ask(VALIDATION, "get")
    check(validation.get("account_id") is None, "the account outlived --reset: %s" % ET.tostring(validation))
    logged = await device.ask("<call_log xmlns='%s' length='30' clear_badge='false'/>" % NS)
    check(logged is None, "a device without an account got a call log: %s"
          % (logged is not None and ET.tostring(logged)))
    check(not os.path.exists(os.path.join(SERVICE, "prosody", "data", "vemba%2etest", "vemba_call_logs")),
          "the call logs outlived --reset")
    await device.close()


# Ada's calls to Bo: (what happens, the call-session stanzas as (sender, type,
# call id)).
CALLS = [
    ("answered and hung up", [("ada", "initiate", "c0"), ("bo", "accept", "c0"), ("ada", "terminate", "c0")]),
    ("given up before an answer", [("ada", "initiate", "c1"), ("ada", "terminate", "c1")]),
    ("declined", [("ada", "initiate", "c2"), ("bo", "reject", "c2")]),
    ("turned down by a device in another call, which the callee ends",
     [("ada", "initiate", "c3"), ("bo", "accept", "c3"), ("ada", "initiate", "c4"), ("bo", "reject", "c4"),
      ("bo", "terminate", "c3")]),
]


async def session_stanza(sender, receiver, kind, initiator, call_id):
    """One call-session stanza between two devices, through the service."""
    iq = sender.Iq()
    iq["type"] = "set"
    iq["to"] = receiver.boundjid.full
    iq.append(ET.fromstring("<session xmlns='%s' type='%s' id='%s1' initiator='%s' call_id='%s' "
                            "account_id='' identification='Ada Lovelace'/>"
                            % (NS_SESSION, kind, call_id, initiator.boundjid.full, call_id)))
    try:
        await iq.send(timeout=15)
    except IqError:
        pass  # the receiver knows no call sessions; the service has seen the stanza


async def check_call_logs(device, peer, peer_account, calls, peers=None):
    """The device's call log: (call type, call id) newest first, each with
    the peer's device and account."""
    logged = await device.ask("<call_log xmlns='%s' length='30' clear_badge='false'/>" % NS)
    check(logged.tag == q("call_log") and logged.get("success") == "1"
          and [(c.get("call_type"), c.get("callid")) for c in logged] == calls,
          "%s's call log: %s" % (device.name, ET.tostring(logged)))
    for entry, name in zip(logged, peers or [peer.name] * len(calls)):
        check(entry.get("peerid") == "%s@%s" % (name, peer.boundjid.domain)
              and entry.get("accountid") == peer_account and entry.get("first_name")
              and int(entry.get("starttime")) > 0 and entry.get("duration", "").isdigit(),
              "a call in %s's log: %s" % (device.name, ET.tostring(entry)))


async def unread_missed_calls(device):
    """The count and its stamp, which only the stamp in no namespace gives."""
    unread = await device.ask("<unread_missed_call_number xmlns='%s' type='query'/>" % NS)
    number, stamp = unread.find(q("number")), unread.find("timestamp")
    check(number is not None and stamp is not None, "the unread missed calls: %s" % ET.tostring(unread))
    return int(number.text), int(stamp.text)


def run(step, *args):
    with open(os.path.join(SERVICE, "client-config.json"), encoding="utf-8") as f:
        config = json.load(f)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    try:
        return loop.run_until_complete(step(config, *args))
    finally:
        # The clients' own tasks end with the loop.
        pending = asyncio.all_tasks(loop)
        for task in pending:
            task.cancel()
        loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))
        loop.close()


def main():
    logging.basicConfig(level=logging.CRITICAL)
    os.makedirs(WORK_DIR, exist_ok=True)
    try:
        service("start.sh", "--reset")
        with open(os.path.join(SERVICE, "client-config.json"), encoding="utf-8") as f:
            first_config = json.load(f)
        known = run(new_users)
        service("stop.sh")
        service("start.sh")
        with open(os.path.join(SERVICE, "client-config.json"), encoding="utf-8") as f:
            check(json.load(f) == first_config, "the restarted service changed its addresses")
        run(after_restart, known)
        service("start.sh", "--reset")
        run(after_reset, known)
    except Exception:
        traceback.print_exc()
        return 1
    finally:
        service("stop.sh")
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
