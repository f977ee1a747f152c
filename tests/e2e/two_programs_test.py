#!/usr/bin/env python3
"""Two `vemba` programs as two new users meet them, against the local service.

  two_programs_test.py PROGRAM FIXTURE_DIR WORK_DIR

PROGRAM is build/client_app/desktop/vemba, FIXTURE_DIR the prosody fixture's
folder (build/service/fixture), WORK_DIR a folder for the users' files. Each
step is driven through the windows only (what assistive technology sees,
xdotool's mouse and keys) and the service's files; the steps run in order
and the run ends at the first that fails, naming it. VEMBA_E2E_KEEP=1 keeps
the users' folders (logs, speaker files, screenshots) for a look afterwards;
VEMBA_E2E_HOLD_SECONDS shortens the first call's minute for runs by hand.

Each program's camera is the synthetic camera's test picture, whose bar code
carries the picture number. In the first call both users turn video on
through their windows; for the call's minute both windows are screenshot
twice a second and read for the far end's picture numbers, which must keep
rising (the figures and the share of frozen steps are printed), while A's
test signal is found in B's speaker.
"""
import os
import random
import re
import sys
import threading
import time
import traceback
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (DESKTOP_CALL_CONFIG, MEDIA_DIR, Failure, Program, Service, check, e2e_media,  # noqa: E402
                         keeps_rising, log, picture_report, unexpected_errors, wait_for)

PROGRAM, FIXTURE_DIR, WORK_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
KEEP = os.environ.get("VEMBA_E2E_KEEP") == "1"
# How long the first call holds (VEMBA_E2E_HOLD_SECONDS shortens it for a run by hand).
HOLD_SECONDS = int(os.environ.get("VEMBA_E2E_HOLD_SECONDS", "60"))
# On loopback no picture should freeze; a share over this is a stalled picture.
FROZEN_LIMIT = 0.10


class User:
    """What a user types at sign-up, and what the test learns of the account."""

    def __init__(self, name, first, last):
        self.program = None
        self.name = name
        self.first = first
        self.last = last
        # A fresh number and address each run: the service keeps its accounts.
        self.digits = "650%07d" % random.randrange(10**7)
        self.formatted = "(%s) %s-%s" % (self.digits[:3], self.digits[3:6], self.digits[6:])
        self.email = "%s.%d@example.org" % (first.lower(), random.randrange(10**9))
        # The service module answers per account, from files written before
        # the program's first request: the device's account name, which the
        # program would make up at its first start, is given in its
        # configuration instead.
        self.account = uuid.uuid4().hex


def field(program, label):
    """The text field on the row of `label` (the form's fields are labelled
    by the label beside them)."""
    widgets = program.widgets()
    labels = [w for w in widgets if w.role == "label" and w.name == label and w.node["h"] > 0]
    for lab in labels:
        middle = lab.node["y"] + lab.node["h"] // 2
        for w in widgets:
            if w.role in ("text", "password text") and w.node["y"] <= middle <= w.node["y"] + w.node["h"]:
                return w
    return None


def press(program, what, seconds=60, **match):
    widget = program.wait_widget(what, seconds, **match)
    program.click(widget)
    return widget


def type_into(program, label, text):
    widget = wait_for("the %s field" % label, lambda: field(program, label), 30)
    program.click(widget)
    program.type_text(text)
    return widget


def signed_in(program):
    return "Next-State = [LoginCompletedState]" in program.log()


def step_sign_up(service, user):
    """The new user's road: the form, the SMS code, signed in."""
    program = user.program
    # The service knows the device as new and wants the form.
    service.answer(user.account, "vemba_validation", "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' "
                   "account_status='0' timestamp='1765500000'/>")
    service.answer(user.account, "vemba_registration",
                   "result\n<vemba_registration xmlns='xmpp:iq:vemba:1' type='required'/>")
    service.answer(user.account, "send_validation_code",
                   "result\n<send_validation_code xmlns='xmpp:iq:vemba:1' type='ok'/>")
    # The service's call configuration: the local TURN server and its credential.
    stun = service.config["stun"]
    # "host:port," names the relay with its port (and no TCP proxy after the comma).
    turn = "127.0.0.1:%d," % stun["turn_port"]
    auth = "%s:%s" % (stun["username"], stun["password"])
    # With it, what the service agrees for a call between two desktops.
    service.answer(user.account, "dynamic_cfg",
                   "result\n<dynamic_cfg xmlns='xmpp:iq:vemba:1'><turnserver turnserver='%s' turnauth='%s' "
                   "port='%d'/><audio_config/>%s</dynamic_cfg>"
                   % (turn, auth, stun["turn_port"], DESKTOP_CALL_CONFIG))
    service.answer(user.account, "turnserver",
                   "result\n<turnserver xmlns='xmpp:iq:vemba:1' turnserver='%s' turnauth='%s'/>" % (turn, auth))
    program.start()

    # The form, its one-time tips first.
    press(program, "the tips' OK", role="push button", name="OK")
    program.wait_widget("the registration form", role="push button", name="Submit")
    type_into(program, "Mobile", user.digits)
    wait_for("the number formatted as it is typed",
             lambda: (field(program, "Mobile") and field(program, "Mobile").text == user.formatted), 30)
    type_into(program, "First Name", user.first)
    type_into(program, "Last Name", user.last)
    type_into(program, "Email", user.email)
    # The form's number is new to the service: it wants it verified.
    service.answer(user.account, "vemba_registration",
                   "result\n<vemba_registration xmlns='xmpp:iq:vemba:1' type='code_required'/>")
    press(program, "Submit", role="push button", name="Submit")
    sent = wait_for("the registration request with the form",
                    lambda: [r for r in service.requests(user.account, "vemba_registration")
                             if "primary_email='%s'" % user.email in r], 30)
    check("primary_subscriber_number='%s'" % user.formatted in sent[0], "the number did not go: " + sent[0])

    # The service wants the number verified: Send Code, then the dialog's Send.
    press(program, "Send Code", role="push button", starts="Send Code")
    program.wait_widget("the verification dialog", contains="Account Verification")
    press(program, "the dialog's Send", role="push button", name="Send")
    codes = wait_for("the SMS in the service's log",
                     lambda: [c for c in service.sms_codes() if c[0] == user.account], 30)
    account, number, code = codes[-1]
    check(number == user.formatted.replace(" ", ""), "the SMS went to %s, not %s" % (number, user.formatted))
    log("%s's SMS code is %s" % (user.name, code))

    # The code as the SMS said; Return sends it.
    service.answer(user.account, "vemba_registration",
                   "result\n<vemba_registration xmlns='xmpp:iq:vemba:1' type='accepted'/>")
    code_field = wait_for("the field for the code",
                          lambda: [w for w in program.widgets() if w.role == "text"], 30)[0]
    program.click(code_field)
    program.type_text(code)
    program.key("Return")
    wait_for("the registration request with the code",
             lambda: [r for r in service.requests(user.account, "vemba_registration")
                      if "validation_code='%s'" % code in r], 30)
    # Signed in, on the main page's Contacts tab.
    wait_for("%s signed in" % user.name, lambda: signed_in(program), 60)
    program.wait_widget("the main page's Contacts tab", role="label", name="Contacts")
    check("Could not create pixmap" not in program.log(), "the window misses images:\n" + "\n".join(
        line for line in program.log().splitlines() if "Could not create pixmap" in line))
    program.screenshot(os.path.join(program.root, "signed_in.png"))


def step_contacts(service, user, other):
    """The other user among the contacts who use the service: the address
    book the service keeps for the user lists the other's number, and the
    service's directory knows the number as the other's."""
    program = user.program
    name = "%s %s" % (other.first, other.last)
    # Brought back to the front, the window asks for its contacts again.
    program.minimize_and_restore()
    try:
        program.wait_widget("%s among the contacts" % name, 60, contains=name)
    except Failure:
        program.minimize_and_restore()
        program.wait_widget("%s among the contacts" % name, 60, contains=name)
    check(service.requests(user.account, "address_book_sync"), "no address-book sync from %s" % user.name)


def contact_row(program, name):
    return program.wait_widget("%s's row" % name, 30, role="table cell", name=name)


ELAPSED = re.compile(r"^\d\d:\d\d$")


def call_time(program):
    """The call page's running time in seconds, or None when the call page
    is not showing (the page shows the time and its End button)."""
    widgets = program.widgets()
    if not any(w.name == "End" for w in widgets):
        return None
    for w in widgets:
        if w.role == "label" and ELAPSED.match(w.name):
            minutes, seconds = w.name.split(":")
            return int(minutes) * 60 + int(seconds)
    return None


def on_video_page(program):
    """The video call page shows: its bar's End and Video, and no running
    time (the audio call page shows the time beside its own Video)."""
    widgets = program.widgets()
    return (any(w.name == "End" for w in widgets) and any(w.name == "Video" for w in widgets)
            and not any(w.role == "label" and ELAPSED.match(w.name) for w in widgets))


def watch_pictures(programs, seconds):
    """Both windows watched at once for the far end's bar code, one thread
    each (each watch holds its own display connection): {name: PictureWatch}."""
    watches, errors = {}, []

    def watch(program):
        try:
            watches[program.name] = program.watch_pictures(seconds)
        except Exception as error:  # reported by the caller
            errors.append("%s: %s" % (program.name, error))

    threads = [threading.Thread(target=watch, args=(program,)) for program in programs]
    for thread in threads:
        thread.start()
    return threads, watches, errors


def step_call(service, caller, callee, hold_seconds):
    """Caller calls callee from the contacts; the callee's window shows the
    call and rings; the callee answers; both on the call page; the caller
    turns video on with the page's Video, the callee its own camera with the
    video page's Video; sound and pictures flow both ways for hold_seconds;
    the caller hangs up. Returns the call's length in seconds."""
    check(e2e_media is not None, "the media instruments (%s) are missing: no test signal, no bar code reader"
          % MEDIA_DIR)
    a, b = caller.program, callee.program
    a.click(contact_row(a, "%s %s" % (callee.first, callee.last)))
    answer = b.wait_widget("the incoming call's Answer", 60, role="push button", name="Answer")
    check(b.shows_text("%s %s" % (caller.first, caller.last)), "the incoming call does not name the caller:\n"
          + b.describe())
    wait_for("%s's ring" % b.name, b.call_sounds_playing, 30)
    b.click(answer)
    started = time.monotonic()
    for program in (a, b):
        wait_for("%s's call page with the running time" % program.name,
                 lambda: call_time(program) is not None, 60)
    log("both on the call page")
    try:
        wait_for("the ring to stop", lambda: b.call_sounds_playing() == 0, 30)
    except Failure:
        raise Failure("%s still plays a sound in the call:\n%s" % (b.name, b.sound_streams()))

    # Video as users turn it on: A with the call page's Video; B's window
    # then shows A's picture on the video page, where B turns its own camera
    # on with the page's Video.
    press(a, "the call page's Video", 30, role="check box", name="Video")
    wait_for("%s's video page" % b.name, lambda: on_video_page(b), 60)
    camera = wait_for("%s's Video enabled on the video page" % b.name,
                      lambda: [w for w in b.find(name="Video") if w.enabled], 30)[0]
    b.click(camera)
    wait_for("%s's video page" % a.name, lambda: on_video_page(a), 60)
    log("both on the video page")

    # A known sound into A's microphone, to be found in B's speaker; timed
    # recordings of A's microphone and B's speaker give the delay.
    signal_path = os.path.join(a.root, "test_signal.raw")
    reference = e2e_media.write_test_signal(signal_path, min(20, max(5, hold_seconds - 15)))
    heard = e2e_media.TimedRecorder(a.sound.pulse, "vemba_mic.monitor")
    played = e2e_media.TimedRecorder(b.sound.pulse, "vemba_speaker.monitor")
    a.sound.play_microphone(signal_path)
    # The call holds, both on the video page, while both windows are watched
    # for the far end's picture numbers.
    watching = time.monotonic()
    threads, watches, errors = watch_pictures((a, b), hold_seconds)
    try:
        while any(thread.is_alive() for thread in threads):
            for program in (a, b):
                check(on_video_page(program), "%s left the video page after %d s:\n%s"
                      % (program.name, time.monotonic() - watching, program.describe()))
            time.sleep(5)
    finally:
        for thread in threads:
            thread.join()
    check(not errors, "the pictures were not watched: %s" % "; ".join(errors))
    mic_samples, speaker_samples = heard.stop(), played.stop()
    # What the windows showed at the watch's end, for a look after a failure.
    for program in (a, b):
        program.screenshot(os.path.join(program.root, "video_page.png"))
    a.click(a.wait_widget("the End button", 30, name="End"))
    length = time.monotonic() - started
    for program in (a, b):
        wait_for("%s back from the call page" % program.name,
                 lambda: call_time(program) is None and not on_video_page(program), 60)
    for program, other in ((b, a), (a, b)):
        watch = watches[program.name]
        for line in picture_report(watch, hold_seconds, "%s's" % other.name):
            log("%s's window: %s" % (program.name, line))
        numbers = [code.picture_number for _, code in watch.samples if code is not None]
        check(keeps_rising(numbers), "%s's picture numbers in %s's window did not keep rising (see %s): %s"
              % (other.name, program.name, os.path.join(program.root, "video_page.png"),
                 [code.picture_number if code else None for _, code in watch.samples]))
        check(watch.frozen_share <= FROZEN_LIMIT, "%.2f %% of %s's pictures in %s's window were frozen "
              "(at most %.0f %% allowed)" % (100 * watch.frozen_share, other.name, program.name,
                                             100 * FROZEN_LIMIT))
    at_mic = e2e_media.signal_delay(reference, mic_samples)
    at_speaker = e2e_media.signal_delay(reference, speaker_samples)
    check(at_mic.found, "%s's microphone did not get the test signal" % a.name)
    check(at_speaker.found, "%s's speaker did not play %s's test signal (best correlation %.2f)"
          % (b.name, a.name, at_speaker.strength))
    delay_ms = played.time_of(at_speaker.delay_ms) - heard.time_of(at_mic.delay_ms)
    log("%s's test signal in %s's speaker: correlation %.2f, mouth to ear %d ms"
        % (a.name, b.name, at_speaker.strength, delay_ms))
    for program in (a, b):
        errors = unexpected_errors(program.log())
        check(not errors, "%s logged in a healthy call:\n%s" % (program.name, "\n".join(errors[:20])))
    return length


DURATION = re.compile(r"^(?:(\d+):)?(\d+):(\d\d)$")


def recent_calls(program):
    """The Recents tab's rows as (name, duration in seconds or None)."""
    rows = []
    for w in program.find(role="table cell"):
        lines = w.name.split("\n")
        if len(lines) == 1 and not w.name.strip():
            continue
        seconds = None
        if len(lines) > 1:
            match = DURATION.match(lines[1].strip())
            if match:
                hours, minutes, secs = match.groups()
                seconds = int(hours or 0) * 3600 + int(minutes) * 60 + int(secs)
        rows.append((lines[0], seconds))
    return rows


def show_recents(program):
    program.click(program.wait_widget("the Recents tab", 30, role="push button", name="Recents"))


def step_call_logs(service, users, call_seconds):
    """Both call logs show the call with its length; the statistics stand-in
    has one finished-call report from each side, for the same call."""
    for user, other in users:
        program = user.program
        show_recents(program)
        name = "%s %s" % (other.first, other.last)
        rows = wait_for("the call with %s in %s's Recents" % (name, user.name),
                        lambda: [r for r in recent_calls(program) if r[0] == name and r[1] is not None], 30)
        check(len(rows) == 1, "%s's Recents show %s" % (user.name, recent_calls(program)))
        length = rows[0][1]
        check(abs(length - call_seconds) <= 10, "%s's Recents give the call %d s, the call page %d s"
              % (user.name, length, call_seconds))
        program.click(program.wait_widget("the Contacts tab", 30, role="push button", name="Contacts"))
    calls = {}
    for user, _ in users:
        finished = [line for line in service.stats_lines()
                    if "uid=%s&" % user.account in line and "finished=1" in line and "callid=" in line]
        check(len(finished) == 1, "%d finished-call reports from %s:\n%s"
              % (len(finished), user.name, "\n".join(finished)))
        calls[user.name] = re.search(r"callid=(\d+)", finished[0]).group(1)
    check(len(set(calls.values())) == 1, "the two reports name different calls: %s" % calls)


def on_contacts(program):
    program.click(program.wait_widget("the Contacts tab", 30, role="push button", name="Contacts"))


def idle(program):
    """Neither calling nor called: no call page, no Answer."""
    return call_time(program) is None and not program.find(role="push button", name="Answer") \
        and not program.find(name="End")


def dismiss_dialogs(program):
    for button in ("OK", "Dismiss"):
        for widget in program.find(role="push button", name=button):
            program.click(widget)


def step_rejected_call(caller, callee):
    a, b = caller.program, callee.program
    on_contacts(a)
    a.click(contact_row(a, "%s %s" % (callee.first, callee.last)))
    decline = b.wait_widget("the incoming call's Decline", 60, role="push button", name="Decline")
    b.click(decline)
    wait_for("%s idle after declining" % b.name, lambda: idle(b), 60)
    wait_for("%s's call ended by the refusal" % a.name, lambda: call_time(a) is None and not a.find(name="End"), 60)
    wait_for("%s told that %s did not answer" % (a.name, callee.first),
             lambda: a.shows_text("%s %s did not answer" % (callee.first, callee.last)), 30)
    dismiss_dialogs(a)
    wait_for("%s idle after the refusal" % a.name, lambda: idle(a), 60)


def step_missed_call(caller, callee):
    a, b = caller.program, callee.program
    on_contacts(a)
    on_contacts(b)
    a.click(contact_row(a, "%s %s" % (callee.first, callee.last)))
    b.wait_widget("the incoming call's Answer", 60, role="push button", name="Answer")
    # Nobody answers: the call gives up on its own.
    wait_for("the unanswered call to end at %s" % b.name, lambda: idle(b), 180, 2)
    wait_for("%s told that %s did not answer" % (a.name, callee.first),
             lambda: a.shows_text("%s %s did not answer" % (callee.first, callee.last)), 30)
    dismiss_dialogs(a)
    wait_for("%s idle after no answer" % a.name, lambda: idle(a), 60)
    wait_for("the missed-call badge on %s's Recents tab" % b.name,
             lambda: [w for w in b.find(role="push button", name="Recents") if w.node["description"] == "1"], 30)
    show_recents(b)
    name = "%s %s" % (caller.first, caller.last)
    wait_for("the missed call in %s's Recents" % b.name,
             lambda: [r for r in recent_calls(b) if r == (name, None)], 30)


def step_call_by_push(service, caller, callee):
    """With the callee's program quit, a call to the callee waits for it; the
    service pushes the call to the program when it starts again, and the
    program shows the call."""
    a, b = caller.program, callee.program
    code = b.quit_from_tray()
    check(code == 0, "%s's program did not quit cleanly: exit %s" % (b.name, code))
    pushes_before = len(service.requests(caller.account, "oob_notification"))
    on_contacts(a)
    a.click(contact_row(a, "%s %s" % (callee.first, callee.last)))
    request = wait_for("%s's push request for the call" % a.name,
                       lambda: service.requests(caller.account, "oob_notification")[pushes_before:], 60)[0]
    call_id = re.search(r"uniqueid='([^']*)'", request).group(1)
    session_id = re.search(r"session_id='([^']*)'", request).group(1)
    connections = len([p for p in service.conmanager_packets() if p.get("user") == callee.account])
    b.start()
    # The program's push link is up once the connection manager hears its presence.
    wait_for("%s's push link" % b.name,
             lambda: len([p for p in service.conmanager_packets() if p.get("user") == callee.account])
             > connections, 60)
    answer = service.conmanager_command({"cmd": "call", "user": callee.account, "id": 1, "from": caller.account,
                                         "call_id": call_id, "session_id": session_id, "kind": 0})
    check(answer == "ok", "the connection manager did not push the call: " + answer)
    answer_button = b.wait_widget("the pushed call's Answer", 90, role="push button", name="Answer")
    check(b.shows_text("%s %s" % (caller.first, caller.last)) or b.shows_text("Unknown Caller"),
          "the pushed call shows no caller:\n" + b.describe())
    b.click(answer_button)
    for program in (a, b):
        wait_for("%s's call page" % program.name, lambda: call_time(program) is not None, 60)
    a.click(a.wait_widget("the End button", 30, name="End"))
    for program in (a, b):
        wait_for("%s back from the call page" % program.name, lambda: call_time(program) is None, 60)


STEPS = [
    ("1 harness: service, two programs with their own desktops, folders, devices", None),
    ("2 sign-up of both users through the registration page and the SMS code", "sign_up"),
    ("3 each finds the other among the contacts, from the address book", "contacts"),
    ("4 A calls B, B answers, both turn video on; sound and pictures both ways, A hangs up; call logs and "
     "reports", "call"),
    ("5a B declines a second call", "rejected"),
    ("5b a third call goes unanswered: a missed call with the badge on B's Recents tab", "missed"),
    ("5c with B's program quit, a call reaches B by push when the program starts again", "push"),
    ("6 neither program logged an ERROR line that a healthy run does not log", "errors"),
]


def main():
    service = Service(FIXTURE_DIR)
    os.makedirs(WORK_DIR, exist_ok=True)
    a = User("A", "Ada", "Lovelace")
    b = User("B", "Bo", "Byron")
    passed = []
    failed = None
    try:
        for user in (a, b):
            user.program = Program(user.name, PROGRAM, service, WORK_DIR,
                                   extra_config={"userinfo": {"username": user.account}})
            log("%s on display %s, folders under %s" % (user.name, user.program.desktop.display,
                                                       user.program.root))
        passed.append(STEPS[0][0])
        for user, other in ((a, b), (b, a)):
            service.store_address_book(user.account, [(other.first, other.last, [("1", other.digits)])])
        for user in (a, b):
            step_sign_up(service, user)
        passed.append(STEPS[1][0])
        for user, other in ((a, b), (b, a)):
            step_contacts(service, user, other)
        passed.append(STEPS[2][0])
        length = step_call(service, a, b, HOLD_SECONDS)
        step_call_logs(service, ((a, b), (b, a)), length)
        passed.append(STEPS[3][0])
        step_rejected_call(a, b)
        passed.append(STEPS[4][0])
        step_missed_call(a, b)
        passed.append(STEPS[5][0])
        step_call_by_push(service, a, b)
        passed.append(STEPS[6][0])
        for user in (a, b):
            errors = unexpected_errors(user.program.all_logs())
            check(not errors, "%s logged:\n%s" % (user.name, "\n".join(errors[:20])))
        passed.append(STEPS[7][0])
    except Exception as error:  # every failure is reported with the step it stopped
        failed = error
        traceback.print_exc()
        for user in (a, b):
            if user.program is not None and user.program.logs:
                print("---- %s's window:\n%s" % (user.name, user.program.describe()))
                print("---- %s's log (last lines):\n%s" % (user.name, user.program.log_tail(40)))
                user.program.screenshot(os.path.join(user.program.root, "failure.png"))
    finally:
        for user in (a, b):
            if user.program is not None:
                user.program.close(keep=KEEP or failed is not None)
    print("passed steps:")
    for name in passed:
        print("  " + name)
    if failed is not None:
        remaining = [name for name, _ in STEPS if name not in passed]
        print("failed at: %s: %s" % (remaining[0] if remaining else "?", failed))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
