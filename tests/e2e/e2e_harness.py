"""Two real `vemba` programs and the local service, as two users meet them.

Each program gets its own test desktop (Xvfb with icewm and a session D-Bus,
tests/display/start_desktop.sh), its own XDG folders, its own VEMBA_CONFIG
built from the service's client-config.json, its own ALSA devices (an
.asoundrc in its HOME) and the synthetic camera's test picture, whose bar
code a screenshot of the far end's window reads back (watch_pictures). The test drives it only
through its windows: widgets are found by what assistive technology sees of
them (e2e_atspi.py) and pressed and typed into with xdotool.

For runs in network namespaces a program is started behind an argv prefix
(`Program(..., prefix=["ip", "netns", "exec", "ns_a"])`) and the service's
client-config.json may be any file (`Service(config_path=...)`).
"""
import importlib.util
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from xml.sax.saxutils import quoteattr

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("VEMBA_SOURCE_DIR", os.path.dirname(os.path.dirname(HERE)))
PYTHON = "/usr/bin/python3"
# The synthetic camera's test picture: a moving pattern with the picture
# number as a bar code. The service agrees 480x320 pictures for two desktops,
# cut unscaled from the middle of the camera's: a 640x480 camera draws its bar
# code whole in them.
CAMERA = "pattern:640x480"
# What the service agrees for a call between two desktops, one element for
# each end (the callee reads it in its dynamic configuration; the caller gets
# its half in the session): larger software-coded pictures (480x320) and key
# frames on request.
DESKTOP_CALL_CONFIG = "".join("<extendedconfig type='result' endpoint='%s' videoenc='2' videodec='2' "
                              "dynamic_idr='1'/>" % end for end in ("callee", "caller"))

# The deployment's call tuning, as the local service serves it in the
# dynamic configuration ("name = value" lines).
CALL_TUNING_FILE = os.path.join(SOURCE_DIR, "service", "prosody", "call_tuning.txt")


def call_tuning_attributes():
    """The served call tuning as attributes of the dynamic configuration's
    "turnserver" element, for replies that stand in for the service's."""
    attributes = ""
    with open(CALL_TUNING_FILE) as f:
        for line in f:
            line = line.split("#", 1)[0]
            if "=" in line:
                name, value = (part.strip() for part in line.split("=", 1))
                if name and value:
                    attributes += " %s=%s" % (name, quoteattr(value))
    return attributes


# The media instruments (tests/e2e/media): when they are there, each program's
# sound runs through them, so that a test can play a known signal into one
# microphone and find it in the other's speaker recording.
MEDIA_DIR = os.environ.get("VEMBA_E2E_MEDIA_DIR", os.path.join(HERE, "media"))
if os.path.exists(os.path.join(MEDIA_DIR, "e2e_media.py")):
    sys.path.insert(0, MEDIA_DIR)
    import e2e_media  # noqa: E402
else:
    e2e_media = None


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, condition, seconds=60, interval=0.2):
    """Polls `condition` until it returns something true; that is returned."""
    deadline = time.monotonic() + seconds
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure("timed out after %d s waiting for %s" % (seconds, what))
        time.sleep(interval)


def load_script(path, name, argv):
    """The test script at `path` as module `name`, run with sys.argv =
    [path] + argv (the arguments it reads at its start)."""
    saved = sys.argv
    sys.argv = [path] + list(argv)
    try:
        module_spec = importlib.util.spec_from_file_location(name, path)
        module = importlib.util.module_from_spec(module_spec)
        module_spec.loader.exec_module(module)
    finally:
        sys.argv = saved
    return module


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except FileNotFoundError:
        return ""


class Service:
    """The local service in a folder (the prosody fixture's, or one started
    with `Service.start`, as ./run.sh starts it): its client configuration,
    the service module's request log, SMS log and reply files, the
    statistics listener's and the connection manager's logs."""

    def __init__(self, fixture_dir, config_path=None):
        self.dir = fixture_dir
        self.config_path = config_path or os.path.join(fixture_dir, "client-config.json")
        check(os.path.exists(self.config_path),
              "the prosody fixture wrote no %s: is the service started?" % self.config_path)
        with open(self.config_path) as f:
            self.config = json.load(f)
        self.vemba_dir = os.path.join(fixture_dir, "prosody", "vemba")
        self.domain = self.config["xmpp_domain"]

    @classmethod
    def start(cls, folder, reset=False):
        """service/start.sh on `folder`, as ./run.sh runs it on build/service."""
        cls.run_script("start.sh", ["--reset"] if reset else [], folder)
        return cls(folder)

    @staticmethod
    def run_script(name, args, folder):
        done = subprocess.run([os.path.join(SOURCE_DIR, "service", name), *args, folder],
                              capture_output=True, text=True, timeout=300)
        check(done.returncode == 0, "service/%s failed:\n%s%s" % (name, done.stdout, done.stderr))

    def stop(self):
        self.run_script("stop.sh", [], self.dir)

    def restart(self):
        """The whole service stopped and started again on its folder; it
        keeps its accounts and addresses."""
        self.stop()
        self.run_script("start.sh", [], self.dir)
        with open(self.config_path) as f:
            config = json.load(f)
        check(config == self.config, "the restarted service changed its addresses:\n%s\n%s"
              % (self.config, config))

    def requests(self, account=None, child=None):
        """The module's recorded requests (one line of XML each), of one
        account and one request child when given."""
        lines = read_text(os.path.join(self.vemba_dir, "requests.log")).splitlines()
        return [line for line in lines
                if (account is None or "from='%s@" % account in line)
                and (child is None or "<%s " % child in line or "<%s>" % child in line)]

    def answer(self, account, child, reply):
        """The module's answer to `child` requests of `account`: "result",
        "error" or "silent" on the first line, the reply's elements after."""
        folder = os.path.join(self.vemba_dir, "replies", account)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, child), "w") as f:
            f.write(reply)

    def store_address_book(self, account, contacts):
        """The address book the user's phone uploaded to the service, for the
        account of a number (its digits with the dial code, "16505550123")
        or of a device: `contacts` are (first name, last name, [(country
        code, subscriber number)])."""
        folder = os.path.join(self.vemba_dir, "address_books")
        os.makedirs(folder, exist_ok=True)
        entries = []
        for first, last, phones in contacts:
            numbers = "".join("<phone_number country_code=%s subscriber_number=%s/>"
                              % (quoteattr(code), quoteattr(number)) for code, number in phones)
            entries.append("<contact first_name=%s last_name=%s>%s</contact>"
                           % (quoteattr(first), quoteattr(last), numbers))
        with open(os.path.join(folder, account + ".xml"), "w") as f:
            f.write("\n".join(entries))

    def sms_codes(self):
        """The codes the module sent as SMS: (account, number, code) each."""
        codes = []
        for line in read_text(os.path.join(self.vemba_dir, "sms.log")).splitlines():
            fields = dict(field.split("=", 1) for field in line.split() if "=" in field)
            if "code" in fields:
                codes.append((fields.get("account"), fields.get("number"), fields["code"]))
        return codes

    def conmanager_command(self, command):
        """One command on the connection manager's control port (see
        service/conmanager/conmanager.py); its answer line."""
        port = int(read_text(os.path.join(self.dir, "conmanager", "control_port")).strip())
        with socket.create_connection(("127.0.0.1", port), timeout=30) as link:
            link.sendall((json.dumps(command) + "\n").encode())
            answer = b""
            while not answer.endswith(b"\n"):
                chunk = link.recv(4096)
                if not chunk:
                    break
                answer += chunk
        return answer.decode(errors="replace").strip()

    def stats_lines(self):
        return read_text(os.path.join(self.dir, "stats", "stats.log")).splitlines()

    def conmanager_packets(self):
        packets = []
        for line in read_text(os.path.join(self.dir, "conmanager", "packets.log")).splitlines():
            try:
                packets.append(json.loads(line))
            except ValueError:
                pass
        return packets


class Desktop:
    """A test display of its own (own display number) with icewm and a
    session D-Bus, which also carries the accessibility bus."""

    def __init__(self, folder):
        self.dir = folder
        started = subprocess.run([os.path.join(SOURCE_DIR, "tests", "display", "start_desktop.sh"), folder],
                                 capture_output=True, text=True, timeout=60)
        check(started.returncode == 0, "the test desktop did not start:\n" + started.stdout + started.stderr)
        self.display = read_text(os.path.join(folder, "display")).strip()
        self.bus = read_text(os.path.join(folder, "dbus_address")).splitlines()[0].strip()
        # The accessibility bus of this desktop alone: started here with a
        # runtime folder of its own (an activated one would share its socket
        # under HOME with every other desktop's).
        runtime = os.path.join(folder, "a11y")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        env = dict(os.environ)
        env.update(self.env())
        env.update({"XDG_RUNTIME_DIR": runtime, "HOME": runtime})
        self.a11y = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)

    def env(self):
        return {"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus}

    def stop(self):
        if self.a11y.poll() is None:
            # Its bus daemon and registry are in its process group.
            os.killpg(self.a11y.pid, signal.SIGTERM)
            self.a11y.wait()
        subprocess.run([os.path.join(SOURCE_DIR, "tests", "display", "stop_desktop.sh"), self.dir],
                       capture_output=True, timeout=60)


class Widget:
    def __init__(self, node):
        self.node = node
        self.role = node["role"]
        self.name = node["name"]
        self.text = node["text"]
        self.enabled = node["enabled"]
        self.focused = node["focused"]

    def centre(self):
        return self.node["x"] + self.node["w"] // 2, self.node["y"] + self.node["h"] // 2

    def __repr__(self):
        return "<%s %r %r at %d,%d %dx%d>" % (self.role, self.name, self.text, self.node["x"],
                                              self.node["y"], self.node["w"], self.node["h"])


def showing_widgets(pid, env):
    """The showing widgets of the process's windows, in tree order, as the
    accessibility bus of env's desktop tells them; none while it cannot."""
    result = subprocess.run([PYTHON, os.path.join(HERE, "e2e_atspi.py"), str(pid)],
                            env=env, capture_output=True, text=True, timeout=60)
    if result.returncode != 0:
        return []
    try:
        return [Widget(node) for node in json.loads(result.stdout or "[]")]
    except ValueError:
        return []


# The call page's running time, "mm:ss".
ELAPSED = re.compile(r"^\d\d:\d\d$")


def shows_video_page(widgets):
    """The video call page shows: its bar's End and Video, and no running
    time (the audio call page shows the time beside its own Video)."""
    return (any(w.name == "End" for w in widgets) and any(w.name == "Video" for w in widgets)
            and not any(w.role == "label" and ELAPSED.match(w.name) for w in widgets))


class Program:
    """One user's `vemba`: folders, configuration, devices, desktop, process."""

    def __init__(self, name, program, service, work_dir, prefix=(), extra_config=None):
        self.name = name
        self.program = program
        self.service = service
        self.prefix = list(prefix)
        self.root = tempfile.mkdtemp(prefix="vemba_e2e_%s_" % name, dir=work_dir)
        self.desktop = Desktop(os.path.join(self.root, "desktop"))
        self.runtime = os.path.join(self.root, "run")
        os.mkdir(self.runtime, 0o700)
        self.data_home = os.path.join(self.root, "data")
        self.speaker_file = os.path.join(self.root, "speaker.raw")
        self.config_path = os.path.join(self.root, "config.json")
        settings = dict(service.config)
        # Debug lines of the shell, the core's states and the call path.
        settings["log"] = {"config": "win_ui=debug,init=trace,jingle=debug"}
        settings.update(extra_config or {})
        with open(self.config_path, "w") as f:
            json.dump(settings, f, indent=1)
        self.write_asoundrc()
        # The call sounds (Qt's QSound) play to a private PulseAudio with a
        # null sink, where a playing sound shows as an uncorked stream. With a
        # PulseAudio running, ALSA's pulse hook takes the default device over
        # the .asoundrc's: the call's own sound goes to that null sink too.
        self.pulse_dir = os.path.join(self.root, "call_sounds")
        self.sound = None
        if e2e_media is not None:
            # The media instruments' devices on that PulseAudio: the speaker
            # recorded to speaker_file from now on, a microphone to play into.
            self.sound = e2e_media.ProgramSound(self.root, speaker_file=self.speaker_file,
                                                pulse_folder=self.pulse_dir)
            self.pulse_server = self.sound.env()["PULSE_SERVER"]
        else:
            started = subprocess.run([os.path.join(SOURCE_DIR, "tests", "sound", "pulse_start.sh"),
                                      self.pulse_dir, "16000"], capture_output=True, text=True, timeout=60)
            check(started.returncode == 0, "PulseAudio did not start:\n" + started.stdout + started.stderr)
            self.pulse_server = "unix:" + os.path.join(self.pulse_dir, "run", "native")
        self.env = dict(os.environ)
        self.env.update(self.desktop.env())
        self.env.update({
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_HOME": self.data_home,
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "XDG_CACHE_HOME": os.path.join(self.root, "cache"),
            "HOME": self.root,
            "VEMBA_CONFIG": self.config_path,
            "VEMBA_SYNTHETIC_CAMERA": CAMERA,
            "QT_QPA_PLATFORM": "xcb",
            # Qt speaks AT-SPI on the desktop's bus without a screen reader asking.
            "QT_ACCESSIBILITY": "1",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/vemba-test",
            "PULSE_SERVER": self.pulse_server,
            "LANG": "en_US.UTF-8", "LC_ALL": "en_US.UTF-8",
        })
        self.process = None
        self.logs = []

    def write_asoundrc(self, text=None):
        """The program's ALSA devices (an .asoundrc in its HOME). By default
        the speaker writes a raw file and the microphone reads silence (but see
        the PulseAudio note in __init__); the
        device carries a hint, so that it heads the program's device list
        as the system's default does."""
        if text is None:
            text = ("pcm.!default {\n  type asym\n"
                    "  playback.pcm { type file slave.pcm \"null\" file \"%s\" format \"raw\" }\n"
                    "  capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \"/dev/zero\""
                    " format \"raw\" }\n"
                    "  hint { show on description \"Test sound files\" }\n}\n" % self.speaker_file)
        with open(os.path.join(self.root, ".asoundrc"), "w") as f:
            f.write(text)

    # ---- the process ----

    def start(self, *args):
        log = os.path.join(self.root, "out%d.txt" % len(self.logs))
        self.logs.append(log)
        with open(log, "wb") as out:
            self.process = subprocess.Popen(self.prefix + [self.program, *args], env=self.env,
                                            stdout=out, stderr=subprocess.STDOUT)
        return self.process

    def running(self):
        return self.process is not None and self.process.poll() is None

    def log(self, index=-1):
        return read_text(self.logs[index]) if self.logs else ""

    def all_logs(self):
        """Every run's log, the first run's first."""
        return "".join(read_text(path) for path in self.logs)

    def log_tail(self, lines=60):
        return "\n".join(self.log().splitlines()[-lines:])

    def tray_icon(self):
        """The centre of the program's icon in the task bar's tray."""
        tree = subprocess.run(["xwininfo", "-root", "-tree"], env=self.env, capture_output=True, text=True,
                              timeout=30).stdout
        for line in tree.splitlines():
            if '("%s"' % os.path.basename(self.program) in line and " 24x24+" in line:
                x, y = line.rsplit("+", 2)[-2:]
                return int(x) + 12, int(y) + 12
        return None

    def showing_windows(self):
        """The ids of the program's windows that show."""
        return set(self.xdotool("search", "--onlyvisible", "--pid", str(self.process.pid)).stdout.split())

    def quit_from_tray(self):
        """Quit as a user does: the tray icon's menu, its last entry."""
        for _ in range(5):
            x, y = wait_for("%s's tray icon" % self.name, self.tray_icon, 30)
            before = self.showing_windows()
            self.xdotool("mousemove", "--sync", str(x), str(y), "click", "3")
            # The menu is a window of the program's own that shows.
            try:
                wait_for("%s's tray menu" % self.name, lambda: self.showing_windows() - before, 10)
            except Failure:
                continue
            self.xdotool("key", "Up")
            self.xdotool("key", "Return")
            try:
                return self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.xdotool("key", "Escape")
        raise Failure("Quit in the tray menu did not end %s's program" % self.name)

    def close(self, keep=False):
        if self.running():
            self.process.kill()
            self.process.wait()
        self.desktop.stop()
        if self.sound is not None:
            self.sound.stop()
        else:
            subprocess.run([os.path.join(SOURCE_DIR, "tests", "sound", "pulse_stop.sh"), self.pulse_dir],
                           capture_output=True, timeout=60)
        if not keep:
            shutil.rmtree(self.root, ignore_errors=True)

    # ---- the windows, as assistive technology and the user see them ----

    def widgets(self):
        """The showing widgets of the program's windows, in tree order."""
        if not self.running():
            raise Failure("%s is not running (exit %s):\n%s" % (self.name, self.process and self.process.poll(),
                                                                 self.log_tail()))
        return showing_widgets(self.process.pid, self.env)

    def find(self, role=None, name=None, text=None, contains=None, starts=None):
        found = []
        for widget in self.widgets():
            if role is not None and widget.role != role:
                continue
            if name is not None and widget.name != name:
                continue
            if starts is not None and not widget.name.startswith(starts):
                continue
            if text is not None and widget.text != text:
                continue
            if contains is not None and contains not in (widget.name or "") + "\n" + (widget.text or ""):
                continue
            if widget.node["w"] <= 0 or widget.node["h"] <= 0:
                continue
            found.append(widget)
        return found

    def wait_widget(self, what, seconds=60, **match):
        return wait_for("%s in %s's window (%s)" % (what, self.name, match),
                        lambda: (self.find(**match) or [None])[0], seconds, 0.5)

    def shows_text(self, piece):
        return any(piece in (w.name or "") or piece in (w.text or "") for w in self.widgets())

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True, timeout=60)

    def pointer(self):
        """Where the pointer stands on the program's display, (x, y)."""
        shell = dict(line.split("=", 1) for line in
                     self.xdotool("getmouselocation", "--shell").stdout.split() if "=" in line)
        return int(shell.get("X", -1)), int(shell.get("Y", -1))

    def click(self, widget):
        x, y = widget.centre()
        # --sync waits for the pointer to leave where it stands: on the spot
        # already (the same button as the last click, say the next call's
        # Answer) it waits out xdotool's whole retry limit, 15-35 s on a busy
        # display, before the click goes.
        if self.pointer() != (x, y):
            self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", "1")

    def click_field(self, field):
        """A click into a text field, waited on until the field has the
        keyboard focus: keys sent before would go where the focus was."""
        self.click(field)
        x, y = field.centre()
        wait_for("the focus in %s's %s" % (self.name, field),
                 lambda: any(w.focused and w.centre() == (x, y) for w in self.widgets()), 30)

    # Keys go to the focused widget in the order they are sent.
    def type_text(self, text):
        self.xdotool("type", "--delay", "60", text)

    def key(self, *keys):
        self.xdotool("key", *keys)

    def sound_streams(self):
        return subprocess.run(["pactl", "--server", self.pulse_server, "list", "sink-inputs"],
                              capture_output=True, text=True, timeout=30).stdout

    def call_sounds_playing(self):
        """How many call sounds (ring tone, ring-back: Qt's samples) the
        program plays now, as uncorked PulseAudio streams."""
        playing = 0
        for stream in self.sound_streams().split("Sink Input #")[1:]:
            if "Corked: no" in stream and "QtPulseSample" in stream:
                playing += 1
        return playing

    def main_window(self):
        # "Vemba", or "Vemba – " and the account once signed up or in.
        ids = self.xdotool("search", "--onlyvisible", "--pid", str(self.process.pid), "--name", "^Vemba( |$)").stdout.split()
        return ids[0] if ids else None

    def minimize_and_restore(self):
        """What a user does through the task bar: the window iconified, then
        brought back to the front."""
        window = wait_for("%s's main window" % self.name, self.main_window, 30)
        inactive, restored = "isActiveWindow=0, isMinimized:1", "restore window, refresh contacts"
        before = self.log().count(inactive)
        self.xdotool("windowminimize", "--sync", window)
        wait_for("%s's window to know it is iconified" % self.name,
                 lambda: self.log().count(inactive) > before, 30)
        before = self.log().count(restored)
        self.xdotool("windowactivate", "--sync", window)
        wait_for("%s's window back in front" % self.name, lambda: self.log().count(restored) > before, 30)

    def screenshot(self, path):
        """The whole display as a PNG (ffmpeg's X11 grabber)."""
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", self.desktop.display,
                        "-frames:v", "1", path], env=self.env, capture_output=True, timeout=60)
        return path

    def watch_pictures(self, seconds, spacing_ms=500):
        """The far end's picture numbers in the main window, a screenshot
        every spacing_ms for `seconds` (e2e_media.watch_pictures)."""
        check(e2e_media is not None, "the media instruments (%s) are missing: no bar code reader" % MEDIA_DIR)
        window = wait_for("%s's main window" % self.name, self.main_window, 30)
        return e2e_media.watch_pictures(self.desktop.display, window, seconds, spacing_ms)

    def describe(self):
        """The visible widgets, for failure messages."""
        try:
            return "\n".join(repr(w) for w in self.widgets() if w.name or w.text)
        except Failure as error:
            return str(error)


def keeps_rising(numbers):
    """The picture numbers read never go back and rise over the watch; a
    picture shown in two screenshots in a row is frozen, counted apart
    (PictureWatch.frozen_share)."""
    steps = [(b - a) & e2e_media.CODE_MASK for a, b in zip(numbers, numbers[1:])]
    return len(numbers) >= 2 and all(step < e2e_media.CODE_MASK // 2 for step in steps) and any(steps)


def picture_report(watch, seconds, whose):
    """What a watch of one window saw (e2e_media.watch_pictures), as lines to
    print: the screenshots, how many read `whose` bar code, the picture
    numbers, the frozen share and when the picture froze."""
    numbers = [code.picture_number for _, code in watch.samples if code is not None]
    lines = ["%d screenshots in %d s, %d with %s bar code, picture numbers %s%s, "
             "%.2f %% of the steps between screenshots frozen (no new picture)"
             % (len(watch.samples), seconds, len(numbers), whose,
                "rising" if keeps_rising(numbers) else "NOT rising",
                " (%d to %d)" % (numbers[0], numbers[-1]) if numbers else "", 100 * watch.frozen_share)]
    first_ms = watch.samples[0][0] if watch.samples else 0
    frozen = ["%.1f s (%s)" % ((t - first_ms) / 1000, b.picture_number if b else "no code")
              for (_, a), (t, b) in zip(watch.samples, watch.samples[1:]) if e2e_media.frozen_step(a, b)]
    if frozen:
        lines.append("frozen steps, from the watch's start: " + ", ".join(frozen[:20])
                     + (" ... (%d in all)" % len(frozen) if len(frozen) > 20 else ""))
    return lines


# Lines a healthy run logs at ERROR or FATAL (a fresh profile's missing
# stores are INFO lines).
HEALTHY_ERRORS = ()


def unexpected_errors(text, healthy=HEALTHY_ERRORS):
    """The ERROR and FATAL lines of a program's log that a healthy run does
    not log."""
    return [line for line in text.splitlines()
            if ".ERROR>" in line or ".FATAL>" in line
            if not any(expected in line for expected in healthy)]


def log(message):
    print("[%s] %s" % (time.strftime("%H:%M:%S"), message), flush=True)
    sys.stdout.flush()
