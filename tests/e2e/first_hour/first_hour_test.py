#!/usr/bin/env python3
"""A new user's first hour with two `vemba` programs, against the local
service as ./run.sh starts it: what a person meets after signing up.

  first_hour_test.py PROGRAM SERVICE_DIR WORK_DIR

Each step is driven through the windows only (what assistive technology
sees, xdotool's mouse and keys) and the service's files; the steps run in
order and the run ends at the first that fails, naming it.
VEMBA_E2E_KEEP=1 keeps the users' folders for a look afterwards.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2e_harness import Failure, Program, Service, check, wait_for  # noqa: E402
from two_programs_test import (LOG_CONFIG, User, call_time, contact_row, dismiss, idle,  # noqa: E402
                               on_contacts, press, run_steps, step_sign_up, type_into)

PROGRAM, SERVICE_DIR, WORK_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
FOUND_SELF = "You searched for yourself."


def window_titles(program):
    """The titles of the program's windows that show, as the task bar reads
    them."""
    titles = []
    for window in program.showing_windows():
        name = subprocess.run(["xdotool", "getwindowname", window], env=program.env, capture_output=True,
                              text=True, timeout=30).stdout.strip()
        if name:
            titles.append(name)
    return titles


def step_title(user):
    """Right after the sign-up the window names the account."""
    program = user.program
    wait_for("%s's window titled with the account" % user.name,
             lambda: any(t.startswith("Vemba \u2013 ") and user.full_name in t and user.digits[-4:] in t
                         for t in window_titles(program)), 30)


def open_search(program):
    press(program, "the Invite tab", role="push button", name="Invite")
    program.wait_widget("the search form", 30, role="push button", name="Search")


def search(program, label, text):
    """Types `text` into the form's field `label` and presses Search."""
    type_into(program, label, text)
    wait_for("Search enabled", lambda: [w for w in program.find(role="push button", name="Search")
                                        if w.enabled], 30)
    press(program, "Search", role="push button", name="Search")


def step_search(user, other):
    """Searching for oneself by number and by address says so each time,
    even before the program knows its own account; a search for another user
    right after finds them."""
    program = user.program
    open_search(program)
    search(program, "Mobile:", user.digits)
    dismiss(program, "the box for one's own number", FOUND_SELF)
    search(program, "Email:", user.email)
    dismiss(program, "the box for one's own address", FOUND_SELF)
    search(program, "Mobile:", other.digits)
    program.wait_widget("the result for %s" % other.full_name, 60,
                        contains="%s is on Vemba!" % other.full_name)
    check(not program.shows_text(FOUND_SELF), "the box for oneself came up for another user")


def step_unknown_caller(caller, callee):
    """The caller adds the callee from the search result and calls; the
    callee, who does not know the caller, sees the caller marked as no
    contact, by the address the service vouches for, with the caller's name
    beside it, on the incoming call and on the call page: an account id
    shows only as that address, never as a name."""
    a, b = caller.program, callee.program
    press(a, "Add to Contacts", role="push button", name="Add to Contacts")
    on_contacts(a)
    a.click(contact_row(a, callee.full_name))
    b.wait_widget("the incoming call's Answer", 60, role="push button", name="Answer")
    # Long names show cut short: the start of an id gives it away.
    ids = [u.account[:12] for u in (caller, callee) if u.account]

    def names_the_caller():
        texts = [(w.name or "") + " " + (w.text or "") for w in b.widgets()]
        check(not [t for t in texts for i in ids if i in t and "Not a contact: " not in t],
              "the call shows an account id as a name:\n" + b.describe())
        return any(caller.full_name in t and "Not a contact: " in t for t in texts)
    wait_for("the incoming call naming %s" % caller.full_name, names_the_caller, 30)
    press(b, "Answer", role="push button", name="Answer")
    wait_for("%s's call page" % b.name, lambda: call_time(b) is not None, 60)
    wait_for("the call page naming %s" % caller.full_name, names_the_caller, 30)
    press(a, "End", name="End")
    for program in (a, b):
        wait_for("%s idle after the call" % program.name, lambda: idle(program), 60)


def tab_to(program, name):
    """Tab until the widget `name` has the keyboard focus."""
    for _ in range(20):
        program.key("Tab")
        try:
            wait_for("the focus to move", lambda: [w for w in program.widgets() if w.focused], 5)
        except Failure:
            continue
        if [w for w in program.widgets() if w.focused and w.name == name]:
            return
    raise Failure("Tab never reached %s in %s's window:\n%s" % (name, program.name, program.describe()))


def step_call_by_keys(caller, callee):
    """The callee answers and hangs up with the keyboard alone: Return does
    nothing until Tab reaches a button; Tab reaches End on the call page,
    and Return on it ends the call on both sides."""
    a, b = caller.program, callee.program
    on_contacts(a)
    a.click(contact_row(a, callee.full_name))
    b.wait_widget("the incoming call's Answer", 60, role="push button", name="Answer")
    check(not [w for w in b.widgets() if w.focused and w.name in ("Answer", "Decline")],
          "a button of the incoming call has the focus before any key:\n" + b.describe())
    tab_to(b, "Answer")
    b.key("Return")
    wait_for("%s's call page" % b.name, lambda: call_time(b) is not None, 60)
    tab_to(b, "End")
    b.key("Return")
    for program in (a, b):
        wait_for("%s idle after the hang-up by keys" % program.name, lambda: idle(program), 60)


STEPS = [
    ("1 sign-up of both users through the registration page and the SMS code", "sign_up"),
    ("2 the window names the account right after the sign-up", "title"),
    ("3 searches for oneself by number and address get the box; one for the other user finds them",
     "search"),
    ("4 a call from a caller the callee does not know names the caller", "unknown caller"),
    ("5 the callee answers and hangs up with the keyboard alone", "keys"),
]


def main():
    os.makedirs(WORK_DIR, exist_ok=True)
    service = Service.start(SERVICE_DIR, reset=True)
    a = User("A", "Ada", "Lovelace")
    b = User("B", "Bo", "Byron")
    users = (a, b)

    def steps(passed):
        for user in users:
            user.program = Program(user.name, PROGRAM, service, WORK_DIR,
                                   extra_config={"log": {"config": LOG_CONFIG}})
        for user in users:
            step_sign_up(service, user)
        passed.append(STEPS[0][0])
        step_title(a)
        passed.append(STEPS[1][0])
        step_search(a, b)
        passed.append(STEPS[2][0])
        step_unknown_caller(a, b)
        passed.append(STEPS[3][0])
        step_call_by_keys(a, b)
        passed.append(STEPS[4][0])

    return run_steps(service, users, STEPS, steps)


if __name__ == "__main__":
    sys.exit(main())
