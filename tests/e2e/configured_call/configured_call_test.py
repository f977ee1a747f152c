#!/usr/bin/env python3
"""A call between two real programs on loopback, each with an account
configured beforehand and the other in its contacts.

  configured_call_test.py PROGRAM SERVICE_DIR WORK_DIR [--popup | --hold [--on-this-display]]

PROGRAM is the desktop program, SERVICE_DIR the folder service/start.sh ran on
(its client-config.json and the service module's reply files), WORK_DIR where
each client's folders, sound files, screenshots and logs go (kept after the
run). Each client gets its own XDG folders, its own display with icewm
(tests/display/start_desktop.sh), its own PulseAudio (the microphone a sine
source, the speaker a null sink recorded to a file, ALSA's default device
routed to both through the client's ~/.asoundrc) and the synthetic camera.
A calls B through A's window, B answers through its window; for CALL_SECONDS
sound flows both ways (each recording holds the other's tone) and B's window
shows moving pictures; A hangs up and both leave the call page.
With --popup B is at work in another window when A calls: B answers with
Return in the incoming call's pop-up, which carries the program's icon, and
A hangs up once both are in the call.
With --hold both clients are brought up, signed in and left running for a
call by hand until the script is interrupted; with --on-this-display too,
both windows open on $DISPLAY instead of displays of their own.
"""
import json
import math
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import wave

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from e2e_harness import (DESKTOP_CALL_CONFIG, Desktop, call_tuning_attributes, showing_widgets,  # noqa: E402
                         shows_video_page, unexpected_errors)

PROGRAM, SERVICE_DIR, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
HOLD = "--hold" in sys.argv[4:]
ON_THIS_DISPLAY = HOLD and "--on-this-display" in sys.argv[4:]
POPUP = "--popup" in sys.argv[4:]
CALL_SECONDS = int(os.environ.get("VEMBA_CALL_SECONDS", "30"))
RATE = 48000
# The debug lines of the call's modules; the rest at info.
LOG_CONFIG = ("all=info,init=trace,win_ui=debug,jingle=debug,win_phone=debug,call_state=debug,"
              "network=debug,connectivity=debug,pj=debug,audio_pipeline=debug,acapture=debug,"
              "video_pipeline_capture=debug,video_pipeline_render=debug,engine_capture=debug,"
              "engine_render=debug,vcapture=debug,camera_mgr=debug,pipeline=debug")


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def wait_for(what, condition, seconds=60, log=None):
    """The condition's first true value."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what + ("\n" + log() if log else ""))


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class Client:
    """One user: folders, display, sound, camera and the program."""

    def __init__(self, name, tone_hz, service):
        self.name = name
        self.tone_hz = tone_hz
        self.root = os.path.join(WORK, name)
        shutil.rmtree(self.root, ignore_errors=True)
        self.home = os.path.join(self.root, "home")
        self.runtime = os.path.join(self.root, "run")
        self.desktop = os.path.join(self.root, "desktop")
        self.sound = os.path.join(self.root, "sound")
        for folder in (self.home, self.runtime, self.desktop, self.sound):
            os.makedirs(folder)
        os.chmod(self.runtime, 0o700)
        self.user = "e2e%s%d" % (name.lower(), random.randrange(10**10))
        self.password = "Pw-%d" % random.randrange(10**12)
        self.display_name = {"A": "Ada Caller", "B": "Bo Callee"}[name]
        settings = dict(service)
        settings["device"] = {"username": self.user, "password": self.password, "registered": "true"}
        settings["log"] = {"config": LOG_CONFIG}
        # The local TURN server also answers STUN: the NAT type detection asks it.
        turn_port = service["stun"]["turn_port"]
        settings["stun"] = dict(service["stun"], server="127.0.0.1", port=turn_port, port2=turn_port)
        self.config = os.path.join(self.root, "config.json")
        with open(self.config, "w") as f:
            json.dump(settings, f, indent=1)
        self.number = "650555%04d" % random.randrange(10**4)
        self.write_personal_info()
        self.log_path = os.path.join(self.root, "vemba.out")
        self.speaker_wav = os.path.join(self.root, "speaker.wav")
        self.processes = []
        self.program = None
        self.recorder = None

    def write_personal_info(self):
        """The name and number a sign-up would have stored, so that the
        window (its title) tells the two users apart."""
        first, last = self.display_name.split()
        folder = os.path.join(self.root, "data", "Vemba")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "userinfo.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="utf-8"?>\n<lastname>%s</lastname><firstname>%s</firstname>'
                    "<countrycode>1</countrycode><isocountrycode>us</isocountrycode>"
                    "<countrycodename>United States</countrycodename><countryid>1</countryid>"
                    "<phonenumber>(%s) %s-%s</phonenumber>"
                    % (last, first, self.number[:3], self.number[3:6], self.number[6:]))

    # --- the environment -------------------------------------------------

    def start_desktop(self):
        if ON_THIS_DISPLAY:
            self.display = os.environ["DISPLAY"]
            self.bus = os.environ.get("DBUS_SESSION_BUS_ADDRESS", "")
            return
        # With an accessibility bus of its own: the widgets to press are
        # found there once they show.
        self.desktop_session = Desktop(self.desktop)
        self.display = self.desktop_session.display
        self.bus = self.desktop_session.bus

    def start_sound(self):
        """A private PulseAudio with two null sinks: "speaker", and "mic"
        into which a test tone at tone_hz plays, recorded through its
        monitor. Both run on PulseAudio's clock, so the program's capture
        and playback go at the pace of a real sound card."""
        socket = os.path.join(self.sound, "native")
        env = dict(os.environ, HOME=self.home, XDG_RUNTIME_DIR=self.sound, PULSE_RUNTIME_PATH=self.sound)
        # Off any session bus: two servers there would ask for the same name.
        for name in ("DBUS_SESSION_BUS_ADDRESS", "DISPLAY"):
            env.pop(name, None)
        self.pulse = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
             "--use-pid-file=no", "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % socket,
             "-L", "module-null-sink sink_name=speaker rate=%d channels=1 format=s16le" % RATE,
             "-L", "module-null-sink sink_name=mic rate=%d channels=1 format=s16le" % RATE,
             "--log-target=file:" + os.path.join(self.sound, "pulseaudio.log")],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(self.pulse)
        wait_for("PulseAudio of " + self.name, lambda: os.path.exists(socket), 20)
        with open(os.path.join(self.home, ".asoundrc"), "w") as f:
            f.write('pcm.vemba_speaker { type pulse; server "unix:%s"; device "speaker" }\n'
                    'pcm.vemba_mic { type pulse; server "unix:%s"; device "mic.monitor" }\n'
                    'pcm.!default { type asym; playback.pcm "vemba_speaker"; capture.pcm "vemba_mic" }\n'
                    'ctl.!default { type pulse; server "unix:%s"; sink "speaker"; source "mic.monitor" }\n'
                    % (socket, socket, socket))
        self.pulse_env = dict(env, PULSE_SERVER="unix:" + socket)
        # The speaker is what plays by default, as on a desktop.
        for what, name in (("sink", "speaker"), ("source", "mic.monitor")):
            subprocess.run(["pactl", "set-default-" + what, name], env=self.pulse_env, check=True,
                           stdout=subprocess.DEVNULL, timeout=30)

    def start_tone(self):
        """The test tone into the microphone's sink, as PulseAudio takes it:
        a second of tone and a second of silence, over and over, A's tone in
        B's silence and the other way round, so that neither side talks over
        the other (an echo canceller rightly holds back a microphone while
        the far end talks)."""
        pad = "0 1" if self.name == "A" else "1 0"
        tone = subprocess.Popen(["sox", "-q", "-n", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                                 "-c", "1", "-", "synth", "1", "sine", str(self.tone_hz), "vol", "0.3",
                                 "pad", *pad.split(), "repeat", "1800"],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        player = subprocess.Popen(["pacat", "--playback", "--device=mic", "--raw", "--rate=%d" % RATE,
                                   "--channels=1", "--format=s16le", "--latency-msec=20"],
                                  stdin=tone.stdout, env=self.pulse_env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        tone.stdout.close()
        self.processes += [player, tone]

    def start_recording(self):
        self.recorder = subprocess.Popen(
            ["parecord", "--device=speaker.monitor", "--rate=%d" % RATE, "--channels=1",
             "--format=s16le", "--file-format=wav", self.speaker_wav],
            env=self.pulse_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.processes.append(self.recorder)

    def recorded_seconds(self):
        return (os.path.getsize(self.speaker_wav) - 44) / 2 / RATE

    def stop_recording(self):
        if self.recorder is not None and self.recorder.poll() is None:
            self.recorder.send_signal(signal.SIGINT)
            self.recorder.wait(timeout=10)

    def camera(self):
        clip = os.path.join(self.root, "camera-640x480.bgr")
        # A pattern that moves all over (its colours turn), different on each side.
        pattern = "testsrc" if self.name == "A" else "testsrc2"
        subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "%s=size=640x480:rate=30,hue=H=2*PI*t" % pattern, "-frames:v", "60", "-f", "rawvideo",
                        "-pix_fmt", "bgr24", clip], check=True)
        return clip + ":640x480"

    def env(self):
        env = dict(os.environ)
        env.update({
            "DISPLAY": self.display,
            "DBUS_SESSION_BUS_ADDRESS": self.bus,
            "XDG_RUNTIME_DIR": self.runtime,
            "XDG_DATA_HOME": os.path.join(self.root, "data"),
            "XDG_CONFIG_HOME": os.path.join(self.root, "config"),
            "HOME": self.home,
            "VEMBA_CONFIG": self.config,
            "VEMBA_SYNTHETIC_CAMERA": self.camera_spec,
            "QT_QPA_PLATFORM": "xcb",
            # Qt speaks AT-SPI on the desktop's bus without a screen reader asking.
            "QT_ACCESSIBILITY": "1",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "DBUS_SYSTEM_BUS_ADDRESS": "unix:path=/nonexistent/vemba-test",
        })
        # As on a desktop, the program's own sounds (Qt's) reach PulseAudio too.
        env["PULSE_SERVER"] = self.pulse_env["PULSE_SERVER"]
        return env

    def start(self):
        self.start_desktop()
        self.start_sound()
        self.camera_spec = self.camera()
        self.start_recording()
        with open(self.log_path, "wb") as out:
            self.program = subprocess.Popen([PROGRAM], env=self.env(), stdout=out, stderr=subprocess.STDOUT)

    def log(self):
        return read(self.log_path)

    def alive(self):
        return self.program is not None and self.program.poll() is None

    # --- the window -----------------------------------------------------

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True, timeout=30)

    def window(self):
        # Both conditions (xdotool takes either by default): the two programs
        # may share a display.
        ids = self.xdotool("search", "--all", "--onlyvisible", "--pid", str(self.program.pid), "--name", "^Vemba")
        found = ids.stdout.split()
        return found[0] if found else None

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", window).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def showing(self, name, role=None, page=lambda widgets: True):
        """The first showing, enabled widget of that name (and role) while the
        page shows, or None."""
        widgets = showing_widgets(self.program.pid, self.env())
        if not page(widgets):
            return None
        for widget in widgets:
            if (widget.name == name and (role is None or widget.role == role) and widget.enabled
                    and widget.node["w"] > 0 and widget.node["h"] > 0):
                return widget
        return None

    def press(self, what, logs, name, role=None, page=lambda widgets: True):
        """Clicks the widget once it shows and takes clicks."""
        widget = wait_for(what, lambda: self.showing(name, role, page), 60, logs)
        x, y = widget.centre()
        self.xdotool("mousemove", str(x), str(y), "click", "1")

    def screenshot(self, path=None):
        """The whole screen as (width, height, rgb bytes); also a PNG at path."""
        raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-f", "x11grab", "-i", self.display,
                              "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                             env=self.env(), capture_output=True, timeout=30).stdout
        if path:
            subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-i", self.display,
                            "-frames:v", "1", path], env=self.env(), capture_output=True, timeout=30)
        return 1280, 1024, raw

    def stop(self):
        """Ends everything; the program's exit status: 0, or the end by the
        terminate signal sent here."""
        self.exit_status = self.program.poll() if self.program is not None else None
        if self.program is not None and self.exit_status is None:
            self.program.terminate()
            try:
                self.program.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.program.kill()
                self.program.wait()
            self.exit_status = self.program.returncode
        self.stop_recording()
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if not ON_THIS_DISPLAY:
            self.desktop_session.stop()


def service_replies(caller, callee, service):
    """The service module's answers for `caller`: its address book holds the
    callee as a user of the service, whose account resolves to its device."""
    folder = os.path.join(SERVICE_DIR, "prosody", "vemba", "replies", caller.user)
    os.makedirs(folder, exist_ok=True)
    first, last = callee.display_name.split()
    replies = {
        "vemba_validation":
            "result\n<vemba_validation xmlns='xmpp:iq:vemba:1' account_status='0' account_id='acct-%s' "
            "timestamp='1765500000'/>" % caller.user,
        "address_book_sync":
            "result\n<address_book_sync xmlns='xmpp:iq:vemba:1' type='standalone' version='1'>"
            "<contacts xmlns='xmpp:iq:vemba:1'><contact first_name='%s' last_name='%s' account_id='acct-%s'/>"
            "</contacts></address_book_sync>" % (first, last, callee.user),
        # The relay is the local service's TURN server, with the call tuning
        # it serves; the extended configuration is what the service agrees
        # for two desktops.
        "dynamic_cfg":
            "result\n<dynamic_cfg xmlns='xmpp:iq:vemba:1'><turnserver turnserver='127.0.0.1:%d,' "
            "turnauth='%s:%s' port='%d'%s/><audio_config/>%s</dynamic_cfg>"
            % (service["stun"]["turn_port"], service["stun"]["username"], service["stun"]["password"],
               service["stun"]["turn_port"], call_tuning_attributes(), DESKTOP_CALL_CONFIG),
        "filter_contact_by_account_id":
            "result\n<filter_contact_by_account_id xmlns='xmpp:iq:vemba:1'><device>%s</device>"
            "</filter_contact_by_account_id>" % callee.user,
    }
    for child, text in replies.items():
        with open(os.path.join(folder, child), "w") as f:
            f.write(text)
    return folder


def goertzel(chunk, hz, rate):
    """The power of chunk at hz, on the scale of its energy."""
    coefficient = 2 * math.cos(2 * math.pi * hz / rate)
    s1 = s2 = 0.0
    for v in chunk:
        s1, s2 = v + coefficient * s1 - s2, s1
    return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) * 2 / len(chunk)


def tone_share(path, hz, other_hz, start_seconds, end_seconds):
    """The share of the recording's 100 ms blocks between the two times that
    carry hz: at least half of the block's energy, and ten times what
    other_hz (the listener's own tone, come back as an echo) carries."""
    with wave.open(path) as w:
        rate = w.getframerate()
        data = w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(data) // 2), data)
    block = rate // 10
    hits = total = 0
    for offset in range(int(start_seconds * rate), min(len(samples), int(end_seconds * rate)) - block, block):
        chunk = samples[offset:offset + block]
        energy = sum(v * v for v in chunk)
        total += 1
        if energy == 0:
            continue
        power = goertzel(chunk, hz, rate)
        if power > 0.5 * energy and power > 10 * goertzel(chunk, other_hz, rate):
            hits += 1
    return hits / max(total, 1)


# Places in the program's window, from its top-left corner (the window is of
# fixed size; its pages put these controls there).
VIDEO_AREA = (40, 140, 300, 500)  # left, top, right, bottom of the picture
IN_CALL = ("Next-State = [AudioInProgState]", "Next-State = [AudioVideoInProgState]",
           "Next-State = [Audio2WayVideoInProgState]")
SIGNED_IN = "Next-State = [LoginCompletedState]"
BACK_ON_CONTACTS = "VQContactsTab::on_switched_to()"


def area(client, picture):
    """The video area of the client's window from a screenshot."""
    width, _, raw = picture
    wx, wy, _, _ = client.geometry(client.window())
    left, top, right, bottom = VIDEO_AREA
    return [raw[((wy + y) * width + wx + left) * 3:((wy + y) * width + wx + right) * 3]
            for y in range(top, bottom)]


def moving_pictures(client, shots=3):
    """Screenshots a second apart: each differs from the one before in a good
    part of the video area, and none is (nearly) black."""
    pictures = []
    for index in range(shots):
        pictures.append(area(client, client.screenshot(
            os.path.join(client.root, "video%d.png" % index))))
        time.sleep(1)
    for index, rows in enumerate(pictures):
        pixels = b"".join(rows)
        check(not black(pixels), "%s's video area is black in video%d.png" % (client.name, index))
        if index:
            before = b"".join(pictures[index - 1])
            changed = sum(1 for i in range(0, len(pixels), 3) if pixels[i:i + 3] != before[i:i + 3])
            check(changed > len(pixels) // 3 // 20,
                  "%s's picture did not move between video%d.png and video%d.png (%d pixels changed)"
                  % (client.name, index - 1, index, changed))


def black(pixels):
    """Whether (nearly) all of the RGB pixels are dark."""
    bright = sum(1 for v in pixels[::3] if v > 40) + sum(1 for v in pixels[1::3] if v > 40)
    return bright <= len(pixels) // 30


def showing_pictures(client):
    return not black(b"".join(area(client, client.screenshot())))


def heard(listener, talker):
    """The share of 100 ms blocks of the listener's recording, from the call
    on, in which the talker's tone dominates."""
    listener.stop_recording()
    # The call's first seconds are left out: the far end's pipeline starts.
    return tone_share(listener.speaker_wav, talker.tone_hz, listener.tone_hz, listener.call_offset + 3,
                      listener.end_offset)


def call(a, b):
    def logs():
        return "\n--- A: %s\n--- B: %s" % (a.log_path, b.log_path)

    for client in (a, b):
        wait_for(client.name + "'s window", lambda c=client: c.window() is not None, 60, logs)
    # A's contact list fills once the service answered the address-book sync.
    wait_for("A's contact list", lambda: "return full name: " + b.display_name in a.log(), 60, logs)
    a.press("B's row in A's contacts", logs, b.display_name, role="table cell")
    wait_for("B's incoming call", lambda: "Next-State = [CallReceivedState]" in b.log()
             or "action_callee_ui_call_received_and_ring" in b.log(), 60, logs)
    b.press("the incoming call's Answer", logs, "Answer", role="push button")
    for client in (a, b):
        wait_for(client.name + " in the call", lambda c=client: any(s in c.log() for s in IN_CALL), 60, logs)
    # Where the call starts in the recordings, for the tone check.
    for client in (a, b):
        client.call_offset = client.recorded_seconds()
    # A turns its camera on from the audio call page, B from its video page.
    a.press("the call page's Video", logs, "Video", role="check box")
    wait_for("B showing A's video", lambda: "Next-State = [AudioVideoInProgState]" in b.log(), 60, logs)
    b.press("the video page's Video", logs, "Video", page=shows_video_page)
    started = time.monotonic()
    for client in (b, a):
        wait_for(client.name + "'s pictures", lambda c=client: showing_pictures(c), 60, logs)
    moving_pictures(b)
    moving_pictures(a)
    left = CALL_SECONDS - (time.monotonic() - started)
    if left > 0:
        time.sleep(left)
    for client in (a, b):
        check(client.alive(), "%s ended during the call (exit %s)%s" % (client.name, client.program.poll(), logs()))
    for client in (a, b):
        client.end_offset = client.recorded_seconds()
    a.press("the video page's End", logs, "End", page=shows_video_page)
    for client in (a, b):
        wait_for(client.name + " back from the call",
                 lambda c=client: c.log().rfind(SIGNED_IN) > max(c.log().rfind(s) for s in IN_CALL), 60, logs)
    # The call page slides out and the contacts come back: the call's end is
    # behind each program, which has to live through it.
    for client in (a, b):
        wait_for(client.name + "'s contacts after the call",
                 lambda c=client: c.log().find(BACK_ON_CONTACTS, c.log().rfind(SIGNED_IN)) >= 0
                 or not c.alive(), 60, logs)
    for client in (a, b):
        check(client.alive(), "%s ended after the call%s" % (client.name, logs()))
    b_heard, a_heard = heard(b, a), heard(a, b)
    print("B heard A's %d Hz in %.0f%% of the call, A heard B's %d Hz in %.0f%%"
          % (a.tone_hz, 100 * b_heard, b.tone_hz, 100 * a_heard))
    # A tone sounds half of the time.
    check(b_heard > 0.35, "B's speaker did not play A's tone (%.0f%%): %s" % (100 * b_heard, b.speaker_wav))
    check(a_heard > 0.35, "A's speaker did not play B's tone (%.0f%%): %s" % (100 * a_heard, a.speaker_wav))
    check_ssrcs(a, b)
    for client in (a, b):
        errors = unexpected_errors(client.log())
        check(not errors, "%s logged:\n%s" % (client.name, "\n".join(errors[:20])))


def popup_window(client):
    """The incoming call's pop-up (300 x 100) of the client's program, or None."""
    found = client.xdotool("search", "--all", "--onlyvisible", "--pid", str(client.program.pid), "--name", ".*")
    for window in found.stdout.split():
        if client.geometry(window)[2:] == (300, 100):
            return window
    return None


def popup_call(a, b):
    """B works in another window when A calls: the pop-up comes with the
    keyboard, its task-bar entry has the program's icon, and Return answers."""
    def logs():
        return "\n--- A: %s\n--- B: %s" % (a.log_path, b.log_path)

    for client in (a, b):
        wait_for(client.name + "'s window", lambda c=client: c.window() is not None, 60, logs)
    wait_for("A's contact list", lambda: "return full name: " + b.display_name in a.log(), 60, logs)
    # Another program's window takes B's desktop: B's window is up but not active.
    other = subprocess.Popen(["xmessage", "-geometry", "+0+0", "another program"], env=b.env(),
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    b.processes.append(other)
    inactive = b.log().count("isActiveWindow=0")
    other_window = wait_for("the other window", lambda: b.xdotool(
        "search", "--onlyvisible", "--pid", str(other.pid), "--name", ".*").stdout.split(), 30, logs)[0]
    b.xdotool("windowactivate", "--sync", other_window)
    wait_for("B's window inactive", lambda: b.log().count("isActiveWindow=0") > inactive, 30, logs)
    a.press("B's row in A's contacts", logs, b.display_name, role="table cell")
    popup = wait_for("B's pop-up", lambda: popup_window(b), 60, logs)
    icon = subprocess.run(["xprop", "-id", popup, "_NET_WM_ICON"], env=b.env(), capture_output=True, text=True,
                          timeout=30).stdout
    check("_NET_WM_ICON(CARDINAL) = " in icon, "the pop-up has no icon of its own: " + icon[:200])
    # The pop-up has the keyboard once it shows (the window manager gives a
    # new window the focus); Return is the key its focused Answer answers.
    wait_for("the pop-up's keyboard", lambda: b.xdotool("getwindowfocus").stdout.strip() == popup, 30, logs)
    b.screenshot(os.path.join(b.root, "popup.png"))
    b.xdotool("key", "--clearmodifiers", "Return")
    for client in (a, b):
        wait_for(client.name + " in the call", lambda c=client: any(s in c.log() for s in IN_CALL), 60, logs)
    check(popup_window(b) is None, "the pop-up stayed after the answer")
    a.press("the call page's End", logs, "End")
    for client in (a, b):
        wait_for(client.name + " back from the call",
                 lambda c=client: c.log().rfind(SIGNED_IN) > max(c.log().rfind(s) for s in IN_CALL), 60, logs)
    for client in (a, b):
        check(client.alive(), "%s ended after the call%s" % (client.name, logs()))


def check_ssrcs(a, b):
    """The two programs send their sound and pictures under SSRCs of their
    own (the last call's, as each logs them)."""
    sent = {}
    for client in (a, b):
        log = client.log()
        audio = re.findall(r"new ssrc ([0-9A-F]{8})", log)
        video = re.findall(r"ssrc\[1\]=(\d+) ssrc\[2\]=(\d+)", log)
        check(audio and video, "%s logged no SSRCs" % client.name)
        sent[client.name] = (audio[-1], video[-1])
    print("SSRCs: A audio %s video %s, B audio %s video %s" % (sent["A"] + sent["B"]))
    check(sent["A"][0] != sent["B"][0], "both programs send sound with the SSRC %s" % sent["A"][0])
    check(sent["A"][1] != sent["B"][1], "both programs send pictures with the SSRCs %s and %s" % sent["A"][1])


def main():
    # A terminated run cleans up as an interrupted one does.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    with open(os.path.join(SERVICE_DIR, "client-config.json")) as f:
        service = json.load(f)
    os.makedirs(WORK, exist_ok=True)
    a, b = Client("A", 440, service), Client("B", 1000, service)
    folders = [service_replies(a, b, service), service_replies(b, a, service)]
    try:
        for client in (b, a):
            client.start()
        # Both tones start together, so that they take turns.
        for client in (b, a):
            client.start_tone()
        for client in (b, a):
            wait_for(client.name + " signed in", lambda c=client: SIGNED_IN in c.log(), 120, client.log)
        if HOLD:
            if ON_THIS_DISPLAY:
                # Side by side, not one on top of the other.
                windows = [wait_for(c.name + "'s window", c.window, 60, c.log) for c in (a, b)]
                _, y, width, _ = a.geometry(windows[0])
                for client, window, x in ((a, windows[0], 20), (b, windows[1], 40 + width)):
                    # The window manager may still be placing a new window.
                    wait_for(client.name + "'s window moved", lambda: client.xdotool(
                        "windowmove", "--sync", window, str(x), str(y)) and client.geometry(window)[0] == x, 30)
            print("A: DISPLAY=%s  B: DISPLAY=%s  (folders under %s); Ctrl-C ends" % (a.display, b.display, WORK))
            try:
                while a.alive() and b.alive():
                    time.sleep(1)
            except KeyboardInterrupt:
                return  # the way a run by hand ends
            for client in (a, b):
                if not client.alive():
                    print("%s ended with status %s: %s" % (client.name, client.program.returncode, client.log_path))
            return
        if POPUP:
            popup_call(a, b)
        else:
            call(a, b)
    finally:
        for client in (a, b):
            client.stop()
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    for client in (a, b):
        check(client.exit_status in (0, -signal.SIGTERM),
              "%s ended with status %s: %s" % (client.name, client.exit_status, client.log_path))


if __name__ == "__main__":
    main()
    print("ok")
