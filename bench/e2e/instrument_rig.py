"""A rig for e2e_bench.py without the program, to check the bench's
instruments: each side is a private Xvfb display, and a "call" carries each
side's camera (the synthetic camera's test picture, through
tests/e2e/media/camera_stream) to ffplay on the other side's display, and its
microphone to the other side's speaker (pacat both ways). Its
processes are the Xvfb servers, so the memory and processor numbers it gives
say nothing; the delays are those of ffplay and the pacat relays.

    bench/e2e/e2e_bench.py --rig bench/e2e/instrument_rig.py --calls 2
"""
import fcntl
import os
import re
import shlex
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))), "tests", "e2e", "media"))
import e2e_media as media  # noqa: E402

F_SETPIPE_SZ = 1031



def pulse_device(home, name):
    """(server socket, device) of ALSA device `name` in the .asoundrc that
    e2e_media.asoundrc_text wrote (one line a device)."""
    with open(os.path.join(home, ".asoundrc")) as f:
        for line in f:
            if line.startswith(f"pcm.{name} "):
                found = re.search(r'server "unix:([^"]+)"; device "([^"]+)"', line)
                if found:
                    return found.group(1), found.group(2)
    raise RuntimeError(f"{home}/.asoundrc puts {name} on no PulseAudio device")


class SoundRelay:
    """Carries one PulseAudio source to another server's sink (pacat both
    ways), dropping what the player cannot take at once rather than letting
    it wait in a pipe."""

    def __init__(self, source, sink):
        fmt = ["--raw", "--rate=8000", "--channels=1", "--format=s16le", "--latency-msec=30"]
        self.recorder = subprocess.Popen(["pacat", "--record", "-d", source[1]] + fmt,
                                         env=dict(os.environ, PULSE_SERVER=f"unix:{source[0]}"),
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.player = subprocess.Popen(["pacat", "--playback", "-d", sink[1]] + fmt,
                                       env=dict(os.environ, PULSE_SERVER=f"unix:{sink[0]}"),
                                       stdin=subprocess.PIPE, stderr=subprocess.DEVNULL)
        fd = self.player.stdin.fileno()
        fcntl.fcntl(fd, F_SETPIPE_SZ, 4096)  # 256 ms of sound at most
        os.set_blocking(fd, False)
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        source, sink = self.recorder.stdout.fileno(), self.player.stdin.fileno()
        while True:
            data = os.read(source, 4096)  # whole: a pipe write of 4096 or less is all or nothing
            if not data:
                return
            try:
                os.write(sink, data)
            except (BlockingIOError, BrokenPipeError):
                pass

    def stop(self):
        for process in (self.recorder, self.player):
            process.terminate()
            process.wait(10)
        self.thread.join()
        self.recorder.stdout.close()
        self.player.stdin.close()


class Side:
    def __init__(self, name, work, prepare):
        self.name = name
        self.home = os.path.join(work, f"rig_{name}")
        self.env = dict(os.environ)
        self.env["HOME"] = self.home
        prepare(name, self.home, self.env)
        self.xvfb, self.display = media.start_xvfb("800x600")
        self.env["DISPLAY"] = self.display
        self.pid = self.xvfb.pid

    def log_text(self):
        return ""

    def window(self):
        return None


class Pair:
    def __init__(self, work, prepare, options):
        self.build = options.build
        self.a = Side("A", work, prepare)
        self.b = Side("B", work, prepare)
        self.links = []
        self.relays = []

    def _carry(self, talker, listener):
        stream = os.path.join(self.build, "tests", "e2e", "media", "camera_stream")
        video = (f"{shlex.quote(stream)} 3600 2>/dev/null | DISPLAY={listener.display} "
                 "SDL_AUDIODRIVER=dummy ffplay -loglevel error -f rawvideo -pixel_format bgr24 "
                 "-video_size 640x480 -framerate 30 -fflags nobuffer -flags low_delay -framedrop "
                 f"-window_title far_{talker.name} -i -")
        self.links.append(subprocess.Popen(video, shell=True, env=talker.env,
                                           start_new_session=True, stderr=subprocess.DEVNULL))
        self.relays.append(SoundRelay(pulse_device(talker.home, "vemba_mic"),
                                      pulse_device(listener.home, "vemba_speaker")))

    def call(self, video=False):
        # The carrying starts as a program's Answer (and camera) would.
        self.answered_ms = self.video_clicked_ms = media.now_ms()
        self._carry(self.a, self.b)
        self._carry(self.b, self.a)
        for side, far in ((self.b, "A"), (self.a, "B")):
            for _ in range(100):
                if subprocess.run(["xdotool", "search", "--name", f"far_{far}"], env=side.env,
                                  capture_output=True).returncode == 0:
                    break
                time.sleep(0.1)
            else:
                raise RuntimeError(f"the picture of {far} did not show on {side.name}'s display")

    def hang_up(self):
        for relay in self.relays:
            relay.stop()
        self.relays = []
        for link in self.links:
            try:
                os.killpg(link.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            link.wait(10)
        self.links = []

    def close(self):
        self.hang_up()
        for side in (self.a, self.b):
            side.xvfb.terminate()
            side.xvfb.wait(10)


def open_pair(work_dir, prepare, options):
    return Pair(work_dir, prepare, options)
