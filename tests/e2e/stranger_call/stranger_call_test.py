#!/usr/bin/env python3
"""A stranger calls a user of the local service, as a careful attacker
would, and the user's `vemba` program is driven through its windows:

  stranger_call_test.py PROGRAM SERVICE_DIR WORK_DIR

A and B are contacts of each other; the stranger is an account of its own,
registered in band on the service as anyone may (stranger.py). It rings B
under A's name, plain, turned around with a right-to-left override or made
of zero-width joiners, and under markup that names a file; then a call of
its B answers fails, and A's call after it must end as a call ends. Each
step names what it checks; the run ends at the first that fails.
VEMBA_E2E_KEEP=1 keeps the users' folders for a look afterwards.
"""
import os
import random
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_harness import Failure, Program, Service, check, log, wait_for  # noqa: E402
from two_programs_test import (LOG_CONFIG, User, call_time, contact_row, idle, on_contacts,  # noqa: E402
                               press, recent_calls, run_steps, show_recents, step_contacts,
                               step_sign_up)

PROGRAM, SERVICE_DIR, WORK_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
HERE = os.path.dirname(os.path.abspath(__file__))
NOT_A_CONTACT = "Not a contact: "
LOW_NETWORK = "Your network connection is too low to Vemba right now"


class Stranger:
    """stranger.py ringing `target` once, its lines read as they come."""

    def __init__(self, service, user, target, name, seconds=120):
        config = service.config
        self.address = "%s@%s" % (user, service.domain)
        self.out = os.path.join(WORK_DIR, "%s-%d.txt" % (user, time.monotonic_ns()))
        with open(self.out, "w") as out:
            self.process = subprocess.Popen(
                ["/usr/bin/python3", os.path.join(HERE, "stranger.py"), config["xmpp_host"],
                 str(config["xmpp_port"]), config["ca_file"], service.domain, user, "Pw-" + user,
                 target, str(seconds), urllib.parse.quote(name)],
                stdout=out, stderr=subprocess.STDOUT)

    def lines(self):
        with open(self.out) as f:
            return f.read().splitlines()

    def wait(self, line, seconds=60):
        wait_for("the stranger's \"%s\"" % line, lambda: line in self.lines(), seconds)

    def finish(self):
        try:
            self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def texts(program, role=None):
    return [(w.name or "") + "\n" + (w.text or "") for w in program.widgets()
            if role is None or w.role == role]


def inactive(program):
    """Whether the main window last told that it is not the active one."""
    changes = [line for line in program.log().splitlines() if "VQMainDialog::changeEvent()" in line]
    return bool(changes) and "isActiveWindow=0" in changes[-1]


def rss_mb(program):
    with open("/proc/%d/status" % program.process.pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
    return 0


def ring(service, callee, stranger_user, name):
    """The stranger rings the callee under `name`; returns the stranger once
    the callee's window shows the call's Answer."""
    target = "%s@%s/mobile" % (callee.account, service.domain)
    stranger = Stranger(service, stranger_user, target, name)
    stranger.wait("acknowledged")
    callee.program.wait_widget("the incoming call's Answer", 60, role="push button", name="Answer")
    return stranger


def step_stranger_under_contacts_name(service, a, b, stranger_user):
    """Under A's name (plain, reversed, padded with invisible characters,
    with a Cyrillic letter, with A's number) or a name of nothing visible,
    the stranger rings as its address, marked, never as A; the call log says
    the same."""
    address = "%s@%s" % (stranger_user, service.domain)
    names = [a.full_name, "\u202e" + a.full_name[::-1], " " + a.full_name + "\u200b ",
             "\u0410" + a.full_name[1:], "%s (+1 %s)" % (a.full_name, a.digits), "\u200d\u200d"]
    for name in names:
        log("the stranger rings as %r" % name)
        stranger = ring(service, b, stranger_user, name)
        shown = wait_for("the call naming the stranger's address, marked",
                         lambda: [t for t in texts(b.program) if address in t and NOT_A_CONTACT in t], 30)
        check(not [t for t in texts(b.program, "label") if t.split("\n")[0].strip() == a.full_name],
              "the stranger's call shows A's name alone:\n" + b.program.describe())
        check(not [t for t in shown if "\u202e" in t or "\u200d" in t or "\u200b" in t],
              "a bidi control or an invisible character is shown: %r" % shown)
        own = name.replace("\u200b", "").strip()
        if own.strip("\u200d") and "\u202e" not in name:
            check([t for t in shown if "\u201c%s\u201d" % own in t],
                  "the stranger's own name is not beside its address: %r" % shown)
        b.program.screenshot(os.path.join(WORK_DIR, "stranger_%d.png" % names.index(name)))
        press(b.program, "Decline", role="push button", name="Decline")
        stranger.wait("rejected")
        stranger.finish()
        wait_for("B idle after the decline", lambda: idle(b.program), 60)
    show_recents(b.program)
    rows = wait_for("the stranger's calls in B's Recents",
                    lambda: [r for r in recent_calls(b.program) if address in r[0]], 60)
    check(all(NOT_A_CONTACT in r[0] for r in rows), "a Recents row of the stranger is not marked: %r" % rows)
    check(not [r for r in recent_calls(b.program) if r[0].strip() == a.full_name],
          "B's Recents show A for a call A never made: %r" % recent_calls(b.program))
    b.program.screenshot(os.path.join(WORK_DIR, "stranger_recents.png"))
    on_contacts(b.program)


def step_markup_drawn_as_text(service, b, stranger_user):
    """Markup in the name, once while another window is in front (a
    minimised window signs out and takes calls by push), then with B's
    window in front: the pop-up and the page show the tags as text, and the
    program reads no file for them."""
    program = b.program
    other = subprocess.Popen(["xmessage", "-geometry", "300x100+0+0", "another window"], env=program.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = wait_for("the other window", lambda: program.xdotool(
            "search", "--onlyvisible", "--pid", str(other.pid), "--name", ".").stdout.split(), 30)[0]
        for name, popup in (("<img src=/dev/zero>", True), ("<b>Bo</b><br><h1>x</h1>&amp;", False)):
            log("the stranger rings as %r, %s" % (name, "another window in front" if popup else "B's in front"))
            if popup:
                program.xdotool("windowactivate", "--sync", window)
                wait_for("B's window to know another is in front", lambda: inactive(program), 30)
            time.sleep(1)
            before = rss_mb(program)
            stranger = ring(service, b, stranger_user, name)
            if popup:
                wait_for("the pop-up beside the page",
                         lambda: len(program.find(role="push button", name="Answer")) >= 2, 30)
            shown = wait_for("the name's tags shown as text", lambda: [t for t in texts(program) if name in t], 30)
            time.sleep(3)
            check(program.running(), "the program ended on a name of markup:\n" + program.log_tail())
            grown = rss_mb(program) - before
            log("resident memory %d MB before the ring, %+d MB with it; shown as %r" % (before, grown, shown))
            check(grown < 100, "the program took %d MB more for a name of markup" % grown)
            program.screenshot(os.path.join(WORK_DIR, "markup_%d.png" % len(name)))
            press(program, "Decline", role="push button", name="Decline")
            stranger.wait("rejected")
            stranger.finish()
            wait_for("B idle after the decline", lambda: idle(program), 60)
    finally:
        other.kill()
        other.wait()


def step_failed_call_leaves_nothing(service, a, b, stranger_user):
    """A stranger's call B answers fails and its error is left up; A's call
    then connects and ends, and B comes back to its contacts without the
    old error, as it does after any call."""
    stranger = ring(service, b, stranger_user, "Eve")
    press(b.program, "Answer", role="push button", name="Answer")
    b.program.wait_widget("the failed call's error", 120, contains=LOW_NETWORK)
    stranger.finish()
    b.program.screenshot(os.path.join(WORK_DIR, "failed_call.png"))
    # The error stays up; A calls.
    on_contacts(a.program)
    a.program.click(contact_row(a.program, b.full_name))
    press(b.program, "Answer", 60, role="push button", name="Answer")
    for program in (a.program, b.program):
        wait_for("%s's call page" % program.name, lambda: call_time(program) is not None, 60)
    time.sleep(3)
    press(a.program, "End", name="End")
    since = len(b.program.log())
    wait_for("B idle after A's call", lambda: idle(b.program), 60)
    time.sleep(5)
    check(not b.program.shows_text(LOW_NETWORK), "the old error came back after A's call:\n"
          + b.program.describe())
    wait_for("B's contacts after the call", lambda: b.program.find(role="table cell", name=a.full_name), 30)
    check("to CallErrorState" not in b.program.log()[since:],
          "B's engine went back to the old error:\n" + b.program.log_tail())
    b.program.screenshot(os.path.join(WORK_DIR, "after_the_call.png"))


STEPS = [
    ("1 sign-up of A and B, each among the other's contacts", "sign_up"),
    ("2 a stranger under A's name rings and stays in Recents as its address, marked", "contact name"),
    ("3 a name of markup shows as text on the pop-up and the page, and reads no file", "markup"),
    ("4 a failed call's error is not shown again after the next call", "failed call"),
]


def main():
    os.makedirs(WORK_DIR, exist_ok=True)
    service = Service.start(SERVICE_DIR, reset=True)
    a = User("A", "Ada", "Lovelace")
    b = User("B", "Bo", "Byron")
    users = (a, b)
    stranger_user = "stranger%d" % random.randrange(10**6)

    def steps(passed):
        for user in users:
            user.program = Program(user.name, PROGRAM, service, WORK_DIR,
                                   extra_config={"log": {"config": LOG_CONFIG}})
        for user, other in ((a, b), (b, a)):
            service.store_address_book(user.number, [(other.first, other.last, [("1", other.digits)])])
        for user in users:
            step_sign_up(service, user)
        for user, other in ((a, b), (b, a)):
            step_contacts(service, user, other)
        passed.append(STEPS[0][0])
        step_stranger_under_contacts_name(service, a, b, stranger_user)
        passed.append(STEPS[1][0])
        step_markup_drawn_as_text(service, b, stranger_user)
        passed.append(STEPS[2][0])
        step_failed_call_leaves_nothing(service, a, b, stranger_user)
        passed.append(STEPS[3][0])

    return run_steps(service, users, STEPS, steps)


if __name__ == "__main__":
    sys.exit(main())
