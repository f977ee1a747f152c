#!/usr/bin/env python3
"""Two `vemba` programs as new users meet them, against the local service as
./run.sh starts it.

  two_programs_test.py PROGRAM SERVICE_DIR WORK_DIR

PROGRAM is build/client_app/desktop/vemba, SERVICE_DIR a folder for the local
service (service/start.sh runs on it with --reset at the start and again for
the restart; no reply file is written), WORK_DIR a folder for the users'
files. Each step is driven through the windows only (what assistive
technology sees, xdotool's mouse and keys) and the service's files (the SMS
log for the codes, the address books the users' phones uploaded); the steps
run in order and the run ends at the first that fails, naming it.
VEMBA_E2E_KEEP=1 keeps the users' folders (logs, speaker files, screenshots)
for a look afterwards; VEMBA_E2E_HOLD_SECONDS shortens the first call's
minute for runs by hand.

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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_harness import (ELAPSED, MEDIA_DIR, Failure, Program, Service, check, e2e_media,  # noqa: E402
                         keeps_rising, log, picture_report, shows_video_page, unexpected_errors,
                         wait_for)

PROGRAM, SERVICE_DIR, WORK_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
KEEP = os.environ.get("VEMBA_E2E_KEEP") == "1"
# How long the first call holds (VEMBA_E2E_HOLD_SECONDS shortens it for a run by hand).
HOLD_SECONDS = int(os.environ.get("VEMBA_E2E_HOLD_SECONDS", "60"))
# On loopback no picture should freeze; a share over this is a stalled picture.
FROZEN_LIMIT = 0.10
# A signed-in program without use for this long goes to the background.
BACKGROUND_SECONDS = 70
# The call's modules at the levels the steps read.
LOG_CONFIG = "win_ui=debug,init=trace,jingle=debug,audio_pipeline=info"

# The registration page's texts for a refused registration and a wrong code,
# and the verification landing page's for a new number and for a number
# already registered on another device.
REGISTER_FAILED = "Can't register on Vemba, please try again later"
WRONG_CODE = "The Verification Code you entered was incorrect"
NEW_NUMBER = "You must verify the phone number to complete your Vemba registration."
OTHER_DEVICE = "We have detected this phone number is already in use on another device."
NEVER_REGISTERED = "Never registered another device?"
# A user's sign-in, and one more after a lost connection.
SIGNED_IN = "Next-State = [LoginCompletedState]"
VALIDATED = "VembaValidationHandler: SUCCESS. User logged in."
CLOSED = "Closed out from server due to"
# An idle program put in the background.
BACKGROUND = "PUT_APP_IN_BACKGROUND_TYPE"


class User:
    """What a user types at sign-up, and what the test learns of the account."""

    def __init__(self, name, first, last, digits=None, email=None):
        self.program = None
        self.name = name
        self.first = first
        self.last = last
        # A fresh number and address each run.
        self.digits = digits or "650%07d" % random.randrange(10**7)
        self.formatted = "(%s) %s-%s" % (self.digits[:3], self.digits[3:6], self.digits[6:])
        # The number as the service keys it (the US dial code first).
        self.number = "1" + self.digits
        self.email = email or "%s.%d@example.org" % (first.lower(), random.randrange(10**9))
        # The device's account name, which the program makes up at its first start.
        self.account = None

    @property
    def full_name(self):
        return "%s %s" % (self.first, self.last)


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
    """The field's text replaced by `text`, typed as a user does."""
    widget = wait_for("the %s field" % label, lambda: field(program, label), 30)
    program.click_field(widget)
    program.key("ctrl+a")
    program.type_text(text)
    return widget


def signed_in(program):
    return SIGNED_IN in program.log()


def device_account(program):
    """The account name the program made up at its first start."""
    found = re.search(r"generated username = \[([0-9a-f]+)\]", program.log())
    return found.group(1) if found else None


def dismiss(program, what, text, button="OK"):
    """A dialog showing `text` is on the window; its button closes it."""
    program.wait_widget(what, 60, contains=text)
    press(program, "the dialog's %s" % button, 30, role="push button", name=button)
    wait_for("%s closed" % what, lambda: not program.shows_text(text), 30)


def fill_form(program, user, number, email):
    type_into(program, "Mobile", number)
    type_into(program, "First Name", user.first)
    type_into(program, "Last Name", user.last)
    type_into(program, "Email", email)


def submit_refused(service, user, number, email, what):
    """The form submitted with a number or address the service refuses: the
    registration page says so and keeps the form."""
    program = user.program
    fill_form(program, user, number, email)
    before = len(service.requests(child="vemba_registration"))
    press(program, "Submit", role="push button", name="Submit")
    wait_for("the registration request with %s" % what,
             lambda: len(service.requests(child="vemba_registration")) > before, 30)
    dismiss(program, "the Register Failed dialog for %s" % what, REGISTER_FAILED)


def latest_code(service, user):
    codes = wait_for("%s's SMS in the service's log" % user.name,
                     lambda: [c for c in service.sms_codes() if c[0] == user.account], 30)
    account, number, code = codes[-1]
    check(number == "+" + user.number, "the SMS went to %s, not +%s" % (number, user.number))
    return code, len(codes)


def enter_code(program, code):
    code_field = wait_for("the field for the code", lambda: [w for w in program.widgets() if w.role == "text"], 30)[0]
    program.click_field(code_field)
    program.key("ctrl+a")
    program.type_text(code)
    program.key("Return")


def step_sign_up(service, user, landing=NEW_NUMBER, refusals=(), wrong_code_first=False):
    """A user's road from the form to the Contacts tab: the tips, the form,
    the verification landing page (`landing`: its text for a new number or
    for one registered on another device), Send Code and the dialog's Send,
    the code from the SMS, signed in. `refusals` are (number, e-mail, what)
    the service refuses first; with wrong_code_first a wrong code is typed
    before the SMS's."""
    program = user.program
    program.start()
    user.account = wait_for("%s's device account" % user.name, lambda: device_account(program), 60)
    press(program, "the tips' OK", role="push button", name="OK")
    program.wait_widget("the registration form", role="push button", name="Submit")
    for number, email, what in refusals:
        submit_refused(service, user, number, email, what)
    fill_form(program, user, user.digits, user.email)
    wait_for("the number formatted as it is typed",
             lambda: (field(program, "Mobile") and field(program, "Mobile").text == user.formatted), 30)
    press(program, "Submit", role="push button", name="Submit")
    wait_for("the registration request with the form",
             lambda: [r for r in service.requests(user.account, "vemba_registration")
                      if "primary_email='%s'" % user.email in r
                      and "primary_subscriber_number='%s'" % user.formatted in r], 30)

    # The verification landing page: the number is new, or another device's.
    program.wait_widget("the verification landing page", 30, contains=landing)
    if landing == OTHER_DEVICE:
        check(program.shows_text(NEVER_REGISTERED), "the landing page offers no road for a number never "
              "registered:\n" + program.describe())
    press(program, "Send Code", role="push button", starts="Send Code")
    program.wait_widget("the verification dialog", contains="Account Verification")
    press(program, "the dialog's Send", role="push button", name="Send")
    code, sent_codes = latest_code(service, user)
    log("%s's SMS code is %s" % (user.name, code))

    if wrong_code_first:
        enter_code(program, "%04d" % ((int(code) + 1) % 10000))
        program.wait_widget("the wrong code's text", 30, contains=WRONG_CODE)
    enter_code(program, code)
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
    service knows the number as the other's account."""
    program = user.program
    name = other.full_name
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
    return shows_video_page(program.widgets())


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


SSRC = re.compile(r"new ssrc ([0-9A-F]{8})")


def check_wideband(programs, since):
    """Both ends started the call's sound at 16 kHz, as the service's call
    configuration agrees (the stream's SSRC ends in the clock rate / 8000)."""
    for program in programs:
        text = program.log()[since[program.name]:]
        check("AudioMediaPipeline using extendedconfig AUDIO = 1" in text,
              "%s did not take the agreed wideband sound:\n%s" % (program.name, "\n".join(
                  line for line in text.splitlines() if "audio_pipeline" in line)[-3000:]))
        first = SSRC.search(text)
        check(first and first.group(1).endswith("02"), "%s's first sound stream is not at 16 kHz: %s"
              % (program.name, first and first.group(0)))


def answer_call(caller, callee, ring_seconds=60):
    """Caller calls callee from the contacts; the callee's window shows the
    caller and rings within ring_seconds; the callee answers; both show the
    call page."""
    a, b = caller.program, callee.program
    a.click(contact_row(a, callee.full_name))
    answer = b.wait_widget("the incoming call's Answer", ring_seconds, role="push button", name="Answer")
    check(b.shows_text(caller.full_name), "the incoming call does not name the caller:\n" + b.describe())
    wait_for("%s's ring" % b.name, b.call_sounds_playing, 30)
    b.click(answer)
    started = time.monotonic()
    for program in (a, b):
        wait_for("%s's call page with the running time" % program.name,
                 lambda: call_time(program) is not None, 60)
    return started


def hang_up(caller, callee):
    a, b = caller.program, callee.program
    a.click(a.wait_widget("the End button", 30, name="End"))
    for program in (a, b):
        wait_for("%s back from the call page" % program.name,
                 lambda: call_time(program) is None and not on_video_page(program), 60)


def step_call(service, caller, callee, hold_seconds):
    """Caller calls callee from the contacts; the callee's window shows the
    call and rings; the callee answers; both on the call page, their sound at
    16 kHz; the caller turns video on with the page's Video, the callee its
    own camera with the video page's Video; sound and pictures flow both ways
    for hold_seconds; the caller hangs up. Returns the call's length in
    seconds."""
    check(e2e_media is not None, "the media instruments (%s) are missing: no test signal, no bar code reader"
          % MEDIA_DIR)
    a, b = caller.program, callee.program
    since = {p.name: len(p.log()) for p in (a, b)}
    started = answer_call(caller, callee)
    log("both on the call page")
    try:
        wait_for("the ring to stop", lambda: b.call_sounds_playing() == 0, 30)
    except Failure:
        raise Failure("%s still plays a sound in the call:\n%s" % (b.name, b.sound_streams()))
    check_wideband((a, b), since)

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
            # The next look in 5 s, or at once when both watches are over.
            next_look = time.monotonic() + 5
            for thread in threads:
                thread.join(max(0.0, next_look - time.monotonic()))
    finally:
        for thread in threads:
            thread.join()
    check(not errors, "the pictures were not watched: %s" % "; ".join(errors))
    mic_samples, speaker_samples = heard.stop(), played.stop()
    # What the windows showed at the watch's end, for a look after a failure.
    for program in (a, b):
        program.screenshot(os.path.join(program.root, "video_page.png"))
    hang_up(caller, callee)
    length = time.monotonic() - started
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
    check(at_mic.found, "%s's microphone did not get the test signal" % a.name)
    # Each stretch of the signal on its own: the jitter buffer may move its
    # delay while the call runs.
    pieces = e2e_media.signal_pieces(reference, speaker_samples)
    heard_pieces = [p for p in pieces if p.match.found]
    log("%s's test signal in %s's speaker, by 2 s stretch: %s" % (a.name, b.name, ", ".join(
        "%.2f at %d ms" % (p.match.strength, p.match.delay_ms - p.offset_ms) for p in pieces)))
    check(len(heard_pieces) >= 0.6 * len(pieces),
          "%s's speaker played %d of %d stretches of %s's test signal"
          % (b.name, len(heard_pieces), len(pieces), a.name))
    delays = sorted(played.time_of(p.match.delay_ms) - heard.time_of(at_mic.delay_ms + p.offset_ms)
                    for p in heard_pieces)
    log("%s's test signal in %s's speaker: mouth to ear %d ms (from %d to %d ms)"
        % (a.name, b.name, delays[len(delays) // 2], delays[0], delays[-1]))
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
        name = other.full_name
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
    a.click(contact_row(a, callee.full_name))
    decline = b.wait_widget("the incoming call's Decline", 60, role="push button", name="Decline")
    b.click(decline)
    wait_for("%s idle after declining" % b.name, lambda: idle(b), 60)
    wait_for("%s's call ended by the refusal" % a.name, lambda: call_time(a) is None and not a.find(name="End"), 60)
    wait_for("%s told that %s did not answer" % (a.name, callee.first),
             lambda: a.shows_text("%s did not answer" % callee.full_name), 30)
    dismiss_dialogs(a)
    wait_for("%s idle after the refusal" % a.name, lambda: idle(a), 60)


def step_missed_call(caller, callee):
    a, b = caller.program, callee.program
    on_contacts(a)
    on_contacts(b)
    a.click(contact_row(a, callee.full_name))
    b.wait_widget("the incoming call's Answer", 60, role="push button", name="Answer")
    # Nobody answers: the call gives up on its own.
    wait_for("the unanswered call to end at %s" % b.name, lambda: idle(b), 180, 2)
    wait_for("%s told that %s did not answer" % (a.name, callee.first),
             lambda: a.shows_text("%s did not answer" % callee.full_name), 30)
    dismiss_dialogs(a)
    wait_for("%s idle after no answer" % a.name, lambda: idle(a), 60)
    wait_for("the missed-call badge on %s's Recents tab" % b.name,
             lambda: [w for w in b.find(role="push button", name="Recents") if w.node["description"] == "1"], 30)
    show_recents(b)
    wait_for("the missed call in %s's Recents" % b.name,
             lambda: [r for r in recent_calls(b) if r == (caller.full_name, None)], 30)
    on_contacts(b)


def step_restart(service, users):
    """The whole service stopped and started again on its folder: the
    programs' connections close. Returns where each log stood before the
    restart."""
    marks = {user.name: len(user.program.log()) for user in users}
    service.restart()
    for user in users:
        wait_for("%s's connection closed by the restart" % user.name,
                 lambda: CLOSED in user.program.log()[marks[user.name]:], 60)
    return marks


def step_call_by_push(service, caller, callee):
    """With the callee's program quit, a call to the callee waits for it: the
    service wakes it through the connection manager when the program starts
    again, and the program shows the call."""
    a, b = caller.program, callee.program
    code = b.quit_from_tray()
    check(code == 0, "%s's program did not quit cleanly: exit %s" % (b.name, code))
    pushes_before = len(service.requests(caller.account, "oob_notification"))
    on_contacts(a)
    a.click(contact_row(a, callee.full_name))
    wait_for("%s's push request for the call" % a.name,
             lambda: service.requests(caller.account, "oob_notification")[pushes_before:], 60)
    b.start()
    b.wait_widget("the pushed call's Answer", 90, role="push button", name="Answer")
    # The caller is one of the callee's contacts: the just-started program
    # names it once the sign-in's address-book sync comes in, if not at once.
    wait_for("the pushed call showing %s" % caller.full_name, lambda: b.shows_text(caller.full_name), 30)
    check([p for p in service.conmanager_packets() if p.get("user") == callee.account
           and p.get("event") in ("held", "held call")], "the service did not push the call to %s" % b.name)
    # Press Answer where it is now: a name that came in since may have moved it.
    b.click(b.wait_widget("the pushed call's Answer", 30, role="push button", name="Answer"))
    for program in (a, b):
        wait_for("%s's call page" % program.name, lambda: call_time(program) is not None, 60)
    hang_up(caller, callee)


def step_second_device(service, user, device, contact):
    """The user on a second device: the same number and address; the service
    knows the number on another device and sends the code to it; once
    verified the device is the account's, with its contacts; the device's
    program then quits."""
    step_sign_up(service, device, landing=OTHER_DEVICE)
    device.program.wait_widget("%s among the second device's contacts" % contact.full_name, 90,
                               contains=contact.full_name)
    code = device.program.quit_from_tray()
    check(code == 0, "the second device's program did not quit cleanly: exit %s" % code)


def step_call_in_background(service, caller, callee, since):
    """Both programs, signed out by the restart and left alone past the
    background time-out: a call from one signs it in again, the service
    wakes the other by push through the connection manager, which signs in
    again too; the call rings and connects."""
    for user in (caller, callee):
        wait_for("%s in the background" % user.name,
                 lambda: BACKGROUND in user.program.log()[since[user.name]:], BACKGROUND_SECONDS + 60, 2)
        # The push link comes back with the connector's back-off (up to a
        # minute after the restart).
        wait_for("%s's push link back after the restart" % user.name,
                 lambda: [p for p in service.conmanager_packets() if p.get("user") == user.account], 60, 1)
    signed_in = {user.name: user.program.log().count(VALIDATED) for user in (caller, callee)}
    pushes = len([p for p in service.conmanager_packets() if p.get("user") == callee.account])
    answer_call(caller, callee, 90)
    check(len([p for p in service.conmanager_packets() if p.get("user") == callee.account]) > pushes,
          "%s rang without a push" % callee.name)
    for user in (caller, callee):
        check(user.program.log().count(VALIDATED) > signed_in[user.name], "%s rang without signing in again"
              % user.name)
    hang_up(caller, callee)


STEPS = [
    ("1 harness: the service as ./run.sh starts it, two programs with their own desktops, folders, devices",
     None),
    ("2 sign-up of both users through the registration page and the SMS code; an invalid number, a taken "
     "e-mail address and a wrong code refused with their texts", "sign_up"),
    ("3 each finds the other among the contacts, from the address book", "contacts"),
    ("4 A calls B, B answers, both at 16 kHz, both turn video on; sound and pictures both ways, A hangs up; "
     "call logs and reports", "call"),
    ("5a B declines a second call", "rejected"),
    ("5b a third call goes unanswered: a missed call with the badge on B's Recents tab", "missed"),
    ("6 with B's program quit, a call reaches B by push when the program starts again", "push"),
    ("7 the service restarts: both programs' connections close", "restart"),
    ("8 B on a second device: the other-device road to B's account and contacts", "second device"),
    ("9 both left alone past the background time-out, their push links back: a call signs both in again, "
     "rings by push and connects", "background"),
    ("10 neither program logged an ERROR line that a healthy run does not log", "errors"),
]


def run_steps(service, users, steps, body):
    """Runs body(passed), which appends the name of each of the steps (name,
    key) as it passes; a failure is reported with the step it stopped at and
    each running program's window, last log lines and a screenshot. The
    programs are closed (their folders kept after a failure or with
    VEMBA_E2E_KEEP=1) and the service stopped. Returns the exit status."""
    passed = []
    failed = None
    try:
        body(passed)
    except Exception as error:  # every failure is reported with the step it stopped
        failed = error
        traceback.print_exc()
        for user in users:
            if user.program is not None and user.program.logs and user.program.running():
                print("---- %s's window:\n%s" % (user.name, user.program.describe()))
                print("---- %s's log (last lines):\n%s" % (user.name, user.program.log_tail(40)))
                user.program.screenshot(os.path.join(user.program.root, "failure.png"))
    finally:
        for user in users:
            if user.program is not None:
                user.program.close(keep=KEEP or failed is not None)
        service.stop()
    print("passed steps:")
    for name in passed:
        print("  " + name)
    if failed is not None:
        remaining = [name for name, _ in steps if name not in passed]
        print("failed at: %s: %s" % (remaining[0] if remaining else "?", failed))
        return 1
    print("ok")
    return 0


def main():
    os.makedirs(WORK_DIR, exist_ok=True)
    service = Service.start(SERVICE_DIR, reset=True)
    a = User("A", "Ada", "Lovelace")
    b = User("B", "Bo", "Byron")
    b2 = User("B2", b.first, b.last, b.digits, b.email)
    users = (a, b, b2)

    def steps(passed):
        for user in users:
            user.program = Program(user.name, PROGRAM, service, WORK_DIR, extra_config={"log": {"config": LOG_CONFIG}})
            log("%s on display %s, folders under %s" % (user.name, user.program.desktop.display,
                                                       user.program.root))
        passed.append(STEPS[0][0])
        # What the users' phones uploaded, for their numbers.
        for user, other in ((a, b), (b, a)):
            service.store_address_book(user.number, [(other.first, other.last, [("1", other.digits)])])
        step_sign_up(service, a, refusals=[("123", a.email, "an invalid number")], wrong_code_first=True)
        step_sign_up(service, b, refusals=[(b.digits, a.email, "A's e-mail address")])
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
        marks = step_restart(service, (a, b))
        passed.append(STEPS[7][0])
        step_second_device(service, b, b2, a)
        passed.append(STEPS[8][0])
        step_call_in_background(service, a, b, marks)
        passed.append(STEPS[9][0])
        for user in users:
            errors = unexpected_errors(user.program.all_logs())
            check(not errors, "%s logged:\n%s" % (user.name, "\n".join(errors[:20])))
        passed.append(STEPS[10][0])

    return run_steps(service, users, STEPS, steps)


if __name__ == "__main__":
    sys.exit(main())
