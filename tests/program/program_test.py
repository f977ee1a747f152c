#!/usr/bin/env python3
"""The desktop program run as a user runs it, on the test desktop.

  program_test.py PROGRAM DESKTOP_DIR CASE

PROGRAM is the program to start, DESKTOP_DIR the folder of the test display
fixture (its "display" and "dbus_address" files), CASE one of the cases below.
Every start gets private XDG folders, so runs never meet each other's lock,
settings or logs.
"""
import ctypes
import ctypes.util
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

PROGRAM, DESKTOP, CASE = sys.argv[1], sys.argv[2], sys.argv[3]
# The local service's client configuration, for the cases that sign in.
SERVICE_CONFIG = sys.argv[4] if len(sys.argv) > 4 else None
LOGIND = os.path.join(os.environ["VEMBA_SOURCE_DIR"], "platform", "desktop", "logind_standin.py")
RUN_LOG_CONTROL = "vemba://logenable/q?all=warn"


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().strip()


class Profile:
    """One user's folders and environment."""

    def __init__(self, service_config=None, registered=True, account=None):
        self.root = tempfile.mkdtemp(prefix="vemba_program_")
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.runtime, 0o700)
        config = os.path.join(self.root, "config.json")
        if service_config is None:
            # Every server name stays on this machine, and nothing answers there.
            settings = {"jabber": {"server": "127.0.0.1", "port": 9, "domain": "vemba.test"},
                        "conmanager": {"server": "127.0.0.1"}, "reachability": {"server": "127.0.0.1"},
                        "stats_collector": {"server": "127.0.0.1"}, "stun": {"server": "127.0.0.1"}}
        else:
            # The local service, with a fresh account the client knows as signed up.
            with open(service_config) as f:
                settings = json.load(f)
            if registered:
                settings["device"] = {"username": "p%d" % random.randrange(10**12),
                                      "password": "Pw-%d" % random.randrange(10**12), "registered": "true"}
            elif account is not None:
                # A new device whose account name the service's answers are
                # filed under (the program would make one up otherwise).
                settings["userinfo"] = {"username": account}
        # Debug lines of the shell and of the core's state machine.
        settings["log"] = {"config": "win_ui=debug,init=trace,jingle=debug"}
        with open(config, "w") as f:
            json.dump(settings, f)
        self.env = dict(os.environ)
        self.env.update({
            # The keyboard case starts a desktop of its own instead.
            "DISPLAY": read(os.path.join(DESKTOP, "display")) if os.path.exists(DESKTOP) else "",
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "HOME": self.root,
            "VEMBA_CONFIG": config,
            "QT_QPA_PLATFORM": "xcb",
            # No system bus here: the sleep notices stay off.
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/vemba-test",
            "PULSE_SERVER": "unix:/nonexistent/vemba-no-sound-server",
        })
        bus = os.path.join(DESKTOP, "dbus_address")
        if os.path.exists(bus):
            self.env["DBUS_SESSION_BUS_ADDRESS"] = read(bus)
        self.logs = []

    def start(self, *args, program=PROGRAM):
        log = os.path.join(self.root, "out%d.txt" % len(self.logs))
        self.logs.append(log)
        with open(log, "wb") as out:
            return subprocess.Popen([program, *args], env=self.env, stdout=out, stderr=subprocess.STDOUT)

    def log(self, index):
        return read(self.logs[index])

    def socket_ready(self):
        return any(not name.endswith("-lockfile") for name in os.listdir(self.runtime))

    def cleanup(self):
        shutil.rmtree(self.root, ignore_errors=True)


def wait_for(what, condition, seconds=60):
    """The condition's first true value."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], env=PROFILE.env, capture_output=True, text=True,
                          timeout=60)


def keys(*names):
    """Key presses, as xdotool names them, to the window with the focus."""
    for name in names:
        result = xdotool("key", "--clearmodifiers", name)
        check(result.returncode == 0, "xdotool key %s: %s" % (name, result.stderr))


def case_second_starts():
    first = PROFILE.start()
    try:
        wait_for("the first instance to listen", PROFILE.socket_ready)
        for args, expected in (((), "receive run vemba"),
                               ((RUN_LOG_CONTROL,), "receive Run Vemba from URL:" + RUN_LOG_CONTROL),
                               (("-r",), None)):
            second = PROFILE.start(*args)
            code = second.wait(timeout=30)
            check(code == 0, "second start %s exited %d" % (args, code))
            if expected:
                wait_for(expected, lambda: expected in PROFILE.log(0), 30)
            if args == (RUN_LOG_CONTROL,):
                # The address reached the log reporter: logging into its file began.
                log_file = os.path.join(PROFILE.root, "data", "Vemba", "vemba.log")
                wait_for(log_file, lambda: os.path.exists(log_file), 30)
        # "-r" sent nothing: two texts arrived, no third.
        time.sleep(1)
        check(PROFILE.log(0).count("QtSingleApplication::receive_message(): receive") == 2,
              "a second start with -r handed something over:\n" + PROFILE.log(0))
        check("Next-State" in PROFILE.log(0) and "30086" in PROFILE.log(0),
              "bringing the window to the front did not tell the core:\n" + PROFILE.log(0))
    finally:
        first.kill()
        first.wait()
    # The first died without cleaning up: the next start is first again.
    again = PROFILE.start()
    try:
        wait_for("the next start to listen", lambda: "receive" not in PROFILE.log(-1)
                 and PROFILE.socket_ready() and again.poll() is None, 60)
        # A first instance shows its window; a second one hands over and ends.
        wait_for("the next start's window", lambda: window_of(again.pid) or again.poll() is not None, 60)
        check(again.poll() is None, "the start after a crash did not become the first instance")
    finally:
        again.kill()
        again.wait()


def tray_icon():
    """The absolute centre of the program's icon in the task bar's tray."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], env=PROFILE.env, capture_output=True,
                          text=True, timeout=30).stdout
    for line in tree.splitlines():
        if '("%s"' % os.path.basename(PROGRAM) in line and " 24x24+" in line:
            x, y = line.rsplit("+", 2)[-2:]
            return int(x) + 12, int(y) + 12
    return None


def showing_windows(program):
    """The ids of the program's windows that show."""
    return set(xdotool("search", "--onlyvisible", "--pid", str(program.pid)).stdout.split())


def case_quit_from_tray():
    first = PROFILE.start()
    try:
        wait_for("the first instance to listen", PROFILE.socket_ready)
        wait_for("the tray icon", lambda: tray_icon() is not None, 30)
        # The tray menu: Show, then Quit as its last entry. Other tests'
        # windows on the shared desktop may take the menu's focus: try again.
        code = None
        for _ in range(5):
            x, y = tray_icon()
            before = showing_windows(first)
            xdotool("mousemove", str(x), str(y), "click", "3")
            # The menu is a window of the program's own that shows.
            try:
                wait_for("the tray menu", lambda: showing_windows(first) - before, 10)
            except AssertionError:
                continue
            xdotool("key", "Up")
            xdotool("key", "Return")
            try:
                code = first.wait(timeout=12)
                break
            except subprocess.TimeoutExpired:
                xdotool("key", "Escape")
        check(code is not None, "Quit from the tray did not end the program:\n" + PROFILE.log(0))
        check(code == 0, "exit code %d after Quit:\n%s" % (code, PROFILE.log(0)))
        log = PROFILE.log(0)
        check_shut_down(log)
        check("still registered" not in log and "leaking" not in log, "left registered:\n" + log)
    finally:
        if first.poll() is None:
            first.kill()
            first.wait()


def window_state(pid):
    """"Normal", "Iconic" or None for the program's top-level window."""
    ids = xdotool("search", "--pid", str(pid), "--name", "Vemba").stdout.split()
    for window in ids:
        state = subprocess.run(["xprop", "-id", window, "WM_STATE"], env=PROFILE.env,
                               capture_output=True, text=True, timeout=30).stdout
        for name in ("Normal", "Iconic"):
            if "window state: " + name in state:
                return name
    return None


def case_window_and_sign_in():
    first = PROFILE.start()
    try:
        wait_for("the window shown", lambda: window_state(first.pid) == "Normal", 60)
        wait_for("the tray icon", lambda: tray_icon() is not None, 30)
        # In front: the window system made it the active window, which the
        # core hears as the application coming to the foreground (30086).
        # Other tests' windows on the shared desktop may take the focus later.
        wait_for("the window activated", lambda: "Message-Id = [30086]" in PROFILE.log(0), 30)
        signed_in = "Next-State = [LoginCompletedState]"
        wait_for("signing in at the local service", lambda: signed_in in PROFILE.log(0), 90)
        check("ERROR" not in PROFILE.log(0), "an ERROR line while signing in:\n" + PROFILE.log(0))
        check("the skin's picture did not load" not in PROFILE.log(0),
              "the window's pictures are missing:\n" + PROFILE.log(0))
    finally:
        first.terminate()
        first.wait(timeout=30)
    for entry in os.listdir(PROFILE.runtime):
        os.unlink(os.path.join(PROFILE.runtime, entry))
    # "-r" starts it iconified, still signing in.
    second = PROFILE.start("-r")
    try:
        wait_for("the window iconified", lambda: window_state(second.pid) == "Iconic", 60)
        wait_for("signing in once more", lambda: "Next-State = [LoginCompletedState]" in PROFILE.log(-1), 90)
    finally:
        second.kill()
        second.wait()


def window_of(pid):
    """The program's shown window (xdotool matches any one condition unless
    told --all)."""
    ids = xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", "Vemba").stdout.split()
    return ids[0] if ids else None


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def ask_window_to_close(window):
    """What a window manager's close button sends: the WM_DELETE_WINDOW
    message of the ICCCM, here from no window manager at all."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(PROFILE.env["DISPLAY"].encode())
    check(display, "cannot open the display " + PROFILE.env["DISPLAY"])
    try:
        event = XEvent()
        event.xclient.type = 33  # ClientMessage
        event.xclient.window = int(window)
        event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", False)
        event.xclient.format = 32
        event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", False)
        event.xclient.data[1] = 0  # CurrentTime
        check(x11.XSendEvent(display, int(window), False, 0, ctypes.byref(event)) != 0,
              "the close message was not sent")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


SHUT_DOWN_ORDER = ["stopping the core", "Destroying the drivers", "Shutting the core and the runtime down",
                   "client::shutdown()", "common::shutdown() calling pr::shutdown()"]


def check_shut_down(log):
    places = [log.find(line) for line in SHUT_DOWN_ORDER]
    check(all(p >= 0 for p in places) and places == sorted(places), "shut-down out of order %s:\n%s" % (places, log))


def case_no_tray():
    # No window manager, so no tray: the window alone, which signs in and
    # quits, in the shut-down order, when asked to close.
    program = PROFILE.start()
    try:
        wait_for("signing in at the local service",
                 lambda: "Next-State = [LoginCompletedState]" in PROFILE.log(0), 90)
        log = PROFILE.log(0)
        check("No system tray found: the window alone" in log, "no word of the missing tray:\n" + log)
        check(not xdotool("search", "--name", "^Error$").stdout.strip(), "an error box came up")
        window = window_of(program.pid)
        check(window is not None, "no window:\n" + log)
        check(program.poll() is None, "the program ended:\n" + log)
        ask_window_to_close(window)
        code = program.wait(timeout=60)
        log = PROFILE.log(0)
        check(code == 0, "exit code %d after the window closed:\n%s" % (code, log))
        check("no system tray; closing the window quits" in log, "the close was not the quit:\n" + log)
        check_shut_down(log)
    finally:
        if program.poll() is None:
            program.kill()


class ServiceModule:
    """The local service's module: the answers it gives an account, the
    requests it recorded and the SMS codes it sent."""

    def __init__(self, service_config, account):
        self.dir = os.path.join(os.path.dirname(service_config), "prosody", "vemba")
        self.account = account

    def answer(self, child, reply):
        folder = os.path.join(self.dir, "replies", self.account)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, child), "w") as f:
            f.write(reply)

    def requests(self, child):
        path = os.path.join(self.dir, "requests.log")
        lines = read(path).splitlines() if os.path.exists(path) else []
        return [line for line in lines if "from='%s@" % self.account in line and "<%s " % child in line]

    def sms_codes(self):
        """The codes texted to this account, oldest first."""
        path = os.path.join(self.dir, "sms.log")
        codes = []
        for line in read(path).splitlines() if os.path.exists(path) else []:
            fields = dict(field.split("=", 1) for field in line.split() if "=" in field)
            if fields.get("account") == self.account and "code" in fields:
                codes.append(fields["code"])
        return codes

    def sms_code(self):
        codes = self.sms_codes()
        return codes[-1] if codes else None


def start_desktop(folder, *options):
    """A desktop of this test's own (Xvfb, icewm, session bus): its keys go
    to this program's window and no other test's."""
    script = os.path.join(os.environ["VEMBA_SOURCE_DIR"], "tests", "display", "start_desktop.sh")
    started = subprocess.run([script, folder, *options], capture_output=True, text=True, timeout=90)
    check(started.returncode == 0, "the desktop did not start:\n" + started.stdout + started.stderr)
    PROFILE.env["DISPLAY"] = read(os.path.join(folder, "display"))
    PROFILE.env["DBUS_SESSION_BUS_ADDRESS"] = read(os.path.join(folder, "dbus_address")).splitlines()[0]


def stop_desktop(folder):
    script = os.path.join(os.environ["VEMBA_SOURCE_DIR"], "tests", "display", "stop_desktop.sh")
    subprocess.run([script, folder], capture_output=True, timeout=60)


def check_keys_quit(program, key):
    """`key` ends the program cleanly, in the shut-down order."""
    keys(key)
    code = program.wait(timeout=60)
    check(code == 0, "exit code %d after %s:\n%s" % (code, key, PROFILE.log(0)))
    check_shut_down(PROFILE.log(0))


def end_on_own_desktop(program, folder):
    if program is not None and program.poll() is None:
        program.kill()
        program.wait()
    stop_desktop(folder)


def case_keyboard():
    """A new user signs up with the keys alone: Return answers the tips, Tab
    walks the form, Return submits it, sends the code and, typed, submits
    the code; Escape closes the verification question on the way; Ctrl+Q
    quits once signed in."""
    service = ServiceModule(SERVICE_CONFIG, ACCOUNT)
    service.answer("vemba_validation", "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' "
                   "account_status='0' timestamp='1765500000'/>")
    service.answer("vemba_registration", "result\n<vemba_registration xmlns='xmpp:iq:vemba:1' type='required'/>")
    service.answer("send_validation_code",
                   "result\n<send_validation_code xmlns='xmpp:iq:vemba:1' type='ok'/>")
    digits = "650%07d" % random.randrange(10**7)
    email = "kay.%d@example.org" % random.randrange(10**9)
    folder = os.path.join(PROFILE.root, "desktop")
    start_desktop(folder)
    program = None
    try:
        program = PROFILE.start()
        log = lambda: PROFILE.log(0)  # noqa: E731
        dialogs = lambda title: log().count("create dialog, title=" + title)  # noqa: E731
        window = wait_for("the window", lambda: window_of(program.pid), 60)
        xdotool("windowactivate", "--sync", window)

        def typed(text):
            result = xdotool("type", "--delay", "40", text)
            check(result.returncode == 0, "xdotool type: " + result.stderr)

        # The form's tips first: Return is their OK.
        wait_for("the tips", lambda: dialogs("Tips") == 1, 60)
        closed = log().count("~VQConfirmDialog")
        keys("Return")
        wait_for("the tips answered", lambda: log().count("~VQConfirmDialog") > closed, 30)
        # The number field has the keys; Tab to each next field.
        typed(digits)
        keys("Tab")
        typed("Kay")
        keys("Tab")
        typed("Board")
        keys("Tab")
        typed(email)
        service.answer("vemba_registration",
                       "result\n<vemba_registration xmlns='xmpp:iq:vemba:1' type='code_required'/>")
        keys("Return")
        sent = wait_for("the registration request with the form",
                        lambda: [r for r in service.requests("vemba_registration") if email in r], 30)
        check("first_name='Kay'" in sent[0] and "last_name='Board'" in sent[0],
              "the names did not reach their fields: " + sent[0])
        # The verification page: Return on its Send Code asks first; Escape
        # takes the question back, and the page's button has the keys again.
        wait_for("the verification page",
                 lambda: "VQVerifyLandingPage::handle_validation_code_required" in log(), 60)
        for answer in ("Escape", "Return"):
            asked = dialogs("Account Verification")
            keys("Return")
            wait_for("the question before the code is sent",
                     lambda: dialogs("Account Verification") > asked, 30)
            closed = log().count("~VQConfirmDialog")
            keys(answer)
            wait_for("the question gone after " + answer,
                     lambda: log().count("~VQConfirmDialog") > closed, 30)
        code = wait_for("the SMS in the service's log", service.sms_code, 30)
        # The client's requests travel in order on its one stream: a code sent
        # on Escape would have reached the service before the one sent on Return.
        check(len(service.sms_codes()) == 1, "Escape sent the code: %s" % service.sms_codes())
        service.answer("vemba_registration",
                       "result\n<vemba_registration xmlns='xmpp:iq:vemba:1' type='accepted'/>")
        # The code field has the keys: the code, then Return.
        wait_for("the page for the code", lambda: "VQVerifyEnterCodePage::handle_code_input" in log(), 60)
        typed(code)
        keys("Return")
        wait_for("the registration request with the code",
                 lambda: [r for r in service.requests("vemba_registration") if "validation_code='%s'" % code in r],
                 30)
        wait_for("signing in", lambda: "Next-State = [LoginCompletedState]" in log(), 90)
        check_keys_quit(program, "ctrl+q")
    finally:
        end_on_own_desktop(program, folder)


def signed_in_window(program):
    """The program's window, signed in and active."""
    window = wait_for("the window", lambda: window_of(program.pid), 60)
    wait_for("signing in at the local service",
             lambda: "Next-State = [LoginCompletedState]" in PROFILE.log(0), 90)
    xdotool("windowactivate", "--sync", window)
    return window


def case_skin_change_quit():
    """The skin chosen with the keys on the Skins page of Settings, then
    Ctrl+Q: the program ends cleanly with the window the skin put up."""
    folder = os.path.join(PROFILE.root, "desktop")
    start_desktop(folder)
    program = None
    try:
        program = PROFILE.start()
        signed_in_window(program)
        log = lambda: PROFILE.log(0)  # noqa: E731
        # Settings (Ctrl+4) with the keys on its first row; six Tabs on to
        # its Skins row, Return; on the Skins page one Tab to "Standard
        # Windows", Return.
        keys("ctrl+4")
        wait_for("the settings tab", lambda: "settings page showed" in log(), 30)
        slides = log().count("sliding animation finished")
        keys(*["Tab"] * 6, "Return")
        wait_for("the Skins page", lambda: log().count("sliding animation finished") > slides, 30)
        keys("Tab", "Return")
        wait_for("the skin chosen", lambda: "select skin [0](0)" in log(), 30)
        wait_for("the new window", lambda: log().count("vemba_qt::VQMainDialog::VQMainDialog") == 2, 30)
        window = wait_for("the new window shown", lambda: window_of(program.pid), 30)
        xdotool("windowactivate", "--sync", window)
        check_keys_quit(program, "ctrl+q")
    finally:
        end_on_own_desktop(program, folder)


def store_skin(skin):
    """The skin the program starts with, as the Skins page stores it."""
    folder = os.path.join(PROFILE.env["XDG_DATA_HOME"], "Vemba")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "vcfg.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<vcfg><skin_id>%d</skin_id></vcfg>' % skin)


def case_standard_skin_without_tray():
    """The Standard Windows skin on a desktop whose task bar has no tray:
    the window manager offers Close, and Alt+F4 quits."""
    folder = os.path.join(PROFILE.root, "desktop")
    start_desktop(folder, "--no-tray")
    store_skin(0)
    program = None
    try:
        program = PROFILE.start()
        window = signed_in_window(program)
        log = lambda: PROFILE.log(0)  # noqa: E731
        check("No system tray found: the window alone" in log(), "the desktop has a tray:\n" + log())
        actions = subprocess.run(["xprop", "-id", window, "_NET_WM_ALLOWED_ACTIONS"], env=PROFILE.env,
                                 capture_output=True, text=True, timeout=30).stdout
        check("_NET_WM_ACTION_CLOSE" in actions, "the window manager offers no Close: " + actions)
        check_keys_quit(program, "alt+F4")
        check("no system tray; closing the window quits" in log(), "the close was not the quit:\n" + log())
    finally:
        end_on_own_desktop(program, folder)


def case_log_file_beside_program():
    folder = os.path.join(PROFILE.root, "bin")
    os.mkdir(folder)
    program = shutil.copy(PROGRAM, folder)
    log_file = os.path.join(PROFILE.root, "debug.log")
    with open(os.path.join(folder, "logconf.txt"), "w") as f:
        f.write("writer=%s,all=debug" % log_file)  # no line break after it
    first = PROFILE.start(program=program)
    try:
        wait_for("the core's debug lines in " + log_file,
                 lambda: os.path.exists(log_file) and "DEBUG" in read(log_file))
    finally:
        first.kill()
        first.wait()
    # An unreadable file only adds its DEBUG line.
    os.unlink(os.path.join(folder, "logconf.txt"))
    os.symlink("/nonexistent/logconf.txt", os.path.join(folder, "logconf.txt"))
    os.unlink(log_file)
    for entry in os.listdir(PROFILE.runtime):
        os.unlink(os.path.join(PROFILE.runtime, entry))
    second = PROFILE.start(program=program)
    try:
        line = "Cannot open file '%s/logconf.txt' for reading" % folder
        wait_for(line, lambda: line in PROFILE.log(-1))
        check(not os.path.exists(log_file), "a writer was added from an unreadable file")
    finally:
        second.kill()
        second.wait()


def listens_for_sleep(bus_address):
    """Whether a client of the bus has asked for logind's sleep notices."""
    rules = subprocess.run(["dbus-send", "--bus=" + bus_address, "--print-reply",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.Debug.Stats.GetAllMatchRules"],
                           capture_output=True, text=True, timeout=30).stdout
    return "member='PrepareForSleep'" in rules


def case_sleep_and_resume():
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE, text=True)
    logind = first = None
    try:
        address = bus.stdout.readline().strip()
        check(address, "dbus-daemon gave no address")
        logind = subprocess.Popen(["/usr/bin/python3", LOGIND, address], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        check(logind.stdout.readline().strip() == "ready", "the logind stand-in did not start")
        PROFILE.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        first = PROFILE.start()
        wait_for("the first instance to listen", PROFILE.socket_ready)
        wait_for("the window in the foreground", lambda: "Message-Id = [30086]" in PROFILE.log(0))
        wait_for("the program listening for sleep notices", lambda: listens_for_sleep(address), 30)
        foreground = PROFILE.log(0).count("Message-Id = [30086]")

        def tell(command):
            logind.stdin.write(command + "\n")
            logind.stdin.flush()
            check(logind.stdout.readline().strip() == "done", "the logind stand-in did not answer")

        # The main window hears of the sleep (it puts the application in the
        # background) and of the resume (back in the foreground, which the
        # core's state machine logs).
        tell("sleep")
        wait_for("the window told of the sleep", lambda: "sleep VQMaindialog" in PROFILE.log(0), 30)
        tell("wake")
        wait_for("the window told of the resume",
                 lambda: "vemba_qt::VQMainDialog::wakeup" in PROFILE.log(0)
                 and PROFILE.log(0).count("Message-Id = [30086]") > foreground, 30)
    finally:
        for process in (first, logind, bus):
            if process is not None and process.poll() is None:
                process.kill()
                process.wait()


def case_server_restart():
    """The program signs in at a prosody of its own, which then stops and
    starts again: the program signs in again by itself."""
    prosody = os.path.join(os.environ["VEMBA_SOURCE_DIR"], "service", "prosody")
    folder = os.path.join(PROFILE.root, "prosody")
    subprocess.run([os.path.join(prosody, "start.sh"), folder], check=True, capture_output=True)
    config = os.path.join(PROFILE.root, "config.json")
    with open(config) as f:
        settings = json.load(f)
    settings["jabber"]["port"] = int(read(os.path.join(folder, "port")))
    settings["jabber"]["ca_file"] = os.path.join(folder, "certs", "ca.pem")
    with open(config, "w") as f:
        json.dump(settings, f)
    validated = "vemba validated OK"
    program = PROFILE.start()
    try:
        wait_for("signing in at the server", lambda: validated in PROFILE.log(0), 90)
        subprocess.run([os.path.join(prosody, "stop.sh"), folder], check=True)
        wait_for("the loss noticed", lambda: "Closed out from server" in PROFILE.log(0), 30)
        subprocess.run([os.path.join(prosody, "start.sh"), folder], check=True, capture_output=True)
        back = time.monotonic()
        wait_for("signing in again", lambda: PROFILE.log(0).count(validated) >= 2, 60)
        check(time.monotonic() - back <= 30, "signed in again only %.1f s after the server's return"
              % (time.monotonic() - back))
    finally:
        program.kill()
        program.wait()
        subprocess.run([os.path.join(prosody, "stop.sh"), folder])


def window_title(window):
    return xdotool("getwindowname", window).stdout.strip()


def case_forgotten_account():
    """A device signed up with an account the service does not know (the
    service forgot it): the program says it is signed out and shows the
    sign-up form, titled with no account; signing up again from there
    reaches the service."""
    service = ServiceModule(SERVICE_CONFIG, ACCOUNT)
    service.answer("vemba_validation", "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' "
                   "account_status='0' timestamp='1765500000'/>")
    service.answer("vemba_registration",
                   "result\n<vemba_registration xmlns='xmpp:iq:vemba:1' type='code_required'/>")
    # What a sign-up stored: the account's credentials, signed up, and a name.
    email = "old.%d@example.org" % random.randrange(10**9)
    store = os.path.join(PROFILE.env["XDG_DATA_HOME"], "Vemba")
    os.makedirs(store, exist_ok=True)
    with open(os.path.join(store, "userinfo.xml"), "w") as f:
        f.write('<?xml version="1.0" encoding="utf-8"?>\n<username>%s</username>'
                "<password>Pw-%d</password><registered>true</registered>"
                "<firstname>Old</firstname><lastname>Account</lastname>"
                "<countrycode>1</countrycode><phonenumber>(650) 555-0100</phonenumber>"
                "<email>%s</email>" % (ACCOUNT, random.randrange(10**12), email))
    folder = os.path.join(PROFILE.root, "desktop")
    start_desktop(folder)
    program = None
    try:
        program = PROFILE.start()
        log = lambda: PROFILE.log(0)  # noqa: E731
        window = wait_for("the window", lambda: window_of(program.pid), 60)
        xdotool("windowactivate", "--sync", window)
        wait_for("the refusal", lambda: "rejected credentials" in log(), 60)
        wait_for("the user told of the sign-out", lambda: "create dialog, title=Signed Out" in log(), 30)
        check("Next-State = [RegisterUserState]" in log(), "no sign-up form:\n" + log())
        check("Next-State = [LoginCompletedState]" not in log(), "the window signed in:\n" + log())
        wait_for("the title without the old account", lambda: window_title(window) == "Vemba", 30)
        # The notice and the form's tips, each answered with Return; then
        # Return walks the form, filled from the old account, and submits it.
        wait_for("the tips", lambda: "create dialog, title=Tips" in log(), 30)
        closed = log().count("~VQConfirmDialog")
        for answered in (1, 2):
            keys("Return")
            wait_for("the dialogs answered", lambda: log().count("~VQConfirmDialog") >= closed + answered, 30)
        keys("Return", "Return", "Return", "Return")
        wait_for("the sign-up at the service",
                 lambda: [r for r in service.requests("vemba_registration") if email in r], 60)
    finally:
        end_on_own_desktop(program, folder)


# The keyboard case signs up a new account; the others sign in with one.
ACCOUNT = uuid.uuid4().hex
PROFILE = Profile(SERVICE_CONFIG, registered=CASE not in ("keyboard", "forgotten_account"), account=ACCOUNT)
try:
    {"window_and_sign_in": case_window_and_sign_in, "second_starts": case_second_starts, "no_tray": case_no_tray,
     "keyboard": case_keyboard, "forgotten_account": case_forgotten_account,
     "log_file_beside_program": case_log_file_beside_program,
     "sleep_and_resume": case_sleep_and_resume, "quit_from_tray": case_quit_from_tray,
     "server_restart": case_server_restart, "skin_change_quit": case_skin_change_quit,
     "standard_skin_without_tray": case_standard_skin_without_tray}[CASE]()
except Exception:
    # What the programs logged last, to tell why.
    for index in range(len(PROFILE.logs)):
        print("---- program log %d (last lines)" % index)
        print("\n".join(PROFILE.log(index).splitlines()[-40:]))
    raise
finally:
    PROFILE.cleanup()
print("ok")
