#!/usr/bin/python3
"""The media instruments of e2e_media.py against real peers: aplay and arecord
through the ALSA configuration it writes (over a private PulseAudio), bar
codes drawn by the synthetic camera's test picture (also as the capture
driver crops and turns it for a call), coded by h264enc at 300 kbit/s,
decoded by h264dec, turned and scaled as the far end shows them, read from the
files and from screenshots of a private Xvfb, where ffplay also shows the
live synthetic camera.

    e2e_media_test.py --work DIR --pattern-frames EXE --camera-stream EXE --capture-probe EXE
                      --h264enc EXE --h264dec EXE
"""
import argparse
import itertools
import os
import shutil
import subprocess
import sys
import time
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import e2e_media as media  # noqa: E402

ARGS = None
RATE = media.RATE


def work_dir(name):
    path = os.path.join(ARGS.work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, **kwargs)


class SignalDelayTest(unittest.TestCase):
    def test_finds_the_signal_where_it_is_and_nothing_elsewhere(self):
        ref = media.test_signal(3).astype(np.float64)
        rng = np.random.default_rng(7)
        silence = np.zeros(2000)
        cases = [
            # name, recording, found, delay_ms
            ("copy after 250 ms", np.concatenate([silence, ref, silence]), True, 250.0),
            ("recording begins 500 ms in", ref[4000:], True, -500.0),
            ("quieter, with noise", np.concatenate([silence, 0.2 * ref + rng.normal(0, 300, len(ref))]),
             True, 250.0),
            ("another train", media.test_signal(3, seed=2), False, None),
            ("noise", rng.normal(0, 3000, 30000), False, None),
            ("silence", np.zeros(30000), False, None),
            ("only 100 ms of it", ref[:800], False, None),
        ]
        for name, recording, found, delay in cases:
            with self.subTest(name):
                match = media.signal_delay(ref, recording)
                self.assertEqual(match.found, found, match)
                if found:
                    self.assertAlmostEqual(match.delay_ms, delay, delta=0.2)
                    self.assertGreater(match.strength, 0.5)

    def test_first_arrival_of_a_gapless_train_after_other_sounds(self):
        # The train plays from 0 ms; the path opens at 1000 ms and carries it
        # 300 ms late. What may come before: silence, a ring tone, noise.
        ref = media.test_signal(6, seed=3, gaps=False).astype(np.float64)
        rng = np.random.default_rng(5)
        t = np.arange(8000) / RATE
        before = {"silence": np.zeros(8000), "ring tone": 8000 * np.sin(2 * np.pi * 440 * t),
                  "noise": rng.normal(0, 3000, 8000)}
        carried = 0.3 * ref[int(0.7 * RATE):int(4.7 * RATE)]
        # A player that starts late drops 120 ms 300 ms in, to catch up.
        catching_up = 0.3 * np.concatenate([ref[int(0.7 * RATE):RATE], ref[int(1.12 * RATE):int(4.7 * RATE)]])
        for (name, lead), path in itertools.product(before.items(), (carried, catching_up)):
            with self.subTest(name, catching_up=path is catching_up):
                arrival = media.first_arrival(ref, np.concatenate([lead, path]), 0, 0)
                self.assertIsNotNone(arrival)
                self.assertAlmostEqual(arrival.at_ms, 1000, delta=60)
                self.assertAlmostEqual(arrival.delay_ms, 300, delta=1)
        for name, recording in (("another train", media.test_signal(5, seed=4, gaps=False)),
                                ("noise", rng.normal(0, 3000, 40000)), ("silence", np.zeros(40000))):
            with self.subTest(name):
                self.assertIsNone(media.first_arrival(ref, recording, 0, 0))

    def test_a_gapless_train_has_no_quiet_stretch(self):
        ref = media.test_signal(10, seed=3, gaps=False).astype(np.float64)[int(0.1 * RATE):]
        blocks = ref[:len(ref) // 160 * 160].reshape(-1, 160)
        levels = np.sqrt((blocks * blocks).mean(axis=1))
        self.assertGreater(levels.min(), 0.5 * np.median(levels))

    def test_each_stretch_of_the_signal_is_unlike_the_others(self):
        # A recording of any 2 s of the train places them where they were.
        ref = media.test_signal(20)
        for start_s in (1, 7.5, 15):
            piece = ref[int(start_s * RATE):int((start_s + 2) * RATE)]
            match = media.signal_delay(ref, piece)
            self.assertTrue(match.found)
            self.assertAlmostEqual(match.delay_ms, -start_s * 1000, delta=0.2)

    def test_stretches_are_found_where_the_playout_delay_moves(self):
        # A receiver that stretches its buffer by 40 ms halfway through: the
        # whole signal matches at neither delay, each 2 s stretch at its own.
        ref = media.test_signal(12).astype(np.float64)
        half = len(ref) // 2
        recording = np.concatenate([np.zeros(2000), ref[:half], np.zeros(320), ref[half:]])
        self.assertLess(media.signal_delay(ref, recording).strength, 0.8)
        pieces = media.signal_pieces(ref, recording)
        self.assertEqual(len(pieces), 6)
        for piece in pieces:
            with self.subTest(offset_ms=piece.offset_ms):
                self.assertTrue(piece.match.found, piece)
                moved = 40.0 if piece.offset_ms >= 6000 else 0.0
                self.assertAlmostEqual(piece.match.delay_ms - piece.offset_ms, 250.0 + moved, delta=0.2)


class AlsaDevicesTest(unittest.TestCase):
    """arecord and aplay, real ALSA clients, on the devices asoundrc_text
    gives a program."""

    def test_microphone_plays_the_file_and_speaker_records_in_real_time(self):
        folder = work_dir("alsa")
        mic, speaker, got = (os.path.join(folder, n) for n in ("mic.raw", "speaker.raw", "got.raw"))
        media.write_test_signal(mic, 2, lead_ms=250)
        home = os.path.join(folder, "home")
        os.makedirs(home)
        with media.PulseServer(os.path.join(folder, "pulse")) as pulse:
            with open(os.path.join(home, ".asoundrc"), "w") as f:
                f.write(media.asoundrc_text(mic, speaker, pulse))
            env = dict(os.environ, HOME=home)
            env.pop("PULSE_SERVER", None)
            fmt = ["-q", "-f", "S16_LE", "-r", str(RATE), "-c", "1", "-t", "raw"]
            hints = run(["aplay", "-L"], env=env, text=True).stdout
            self.assertIn("\ndefault\n    Test sound devices\n", hints)
            started = time.monotonic()
            run(["arecord"] + fmt + ["-d", "3", got], env=env, timeout=60)
            # Paced: three seconds of sound take three seconds.
            self.assertGreater(time.monotonic() - started, 2.8)
            run(["aplay"] + fmt + [got], env=env, timeout=60)
        wanted = read_bytes(mic)
        recorded = read_bytes(got)
        self.assertEqual(len(recorded), 3 * RATE * 2)
        self.assertEqual(recorded[:len(wanted)], wanted, "the microphone gave the file")
        self.assertEqual(recorded[len(wanted):], bytes(len(recorded) - len(wanted)),
                         "then silence")
        self.assertEqual(read_bytes(speaker)[:len(recorded)], recorded,
                         "the speaker's file holds what was played")
        match = media.signal_delay(media.test_signal(2), media.read_raw(speaker))
        self.assertTrue(match.found)
        self.assertAlmostEqual(match.delay_ms, 250, delta=0.2)

    def test_program_sound_with_and_without_the_pulseaudio_in_the_environment(self):
        # Either way the default device is on the program's own sinks: by
        # the .asoundrc, or by alsa-lib's pulse hook when the server answers.
        for with_server in (False, True):
            with self.subTest(f"PULSE_SERVER {'set' if with_server else 'unset'}"):
                folder = work_dir(f"program_sound_{with_server}")
                home = os.path.join(folder, "home")
                mic, speaker, got = (os.path.join(folder, n)
                                     for n in ("mic.raw", "speaker.raw", "got.raw"))
                ref = media.write_test_signal(mic, 2)
                fmt = ["-q", "-f", "S16_LE", "-r", str(RATE), "-c", "1", "-t", "raw"]
                with media.ProgramSound(home, speaker_file=speaker) as sound:
                    env = dict(os.environ, HOME=home)
                    env.pop("PULSE_SERVER", None)
                    if with_server:
                        env.update(sound.env())
                    recording = sound.pulse.streams("source-outputs")
                    recorder = subprocess.Popen(["arecord"] + fmt + ["-d", "4", got], env=env)
                    sound.pulse.wait_for_streams("source-outputs", recording + 1)
                    sound.play_microphone(mic).wait(30)
                    recorder.wait(30)
                    run(["aplay"] + fmt + [mic], env=env, timeout=60)
                    media.wait_for_whole_signal(ref, lambda: media.read_raw(speaker))
                heard = media.signal_delay(ref, media.read_raw(got))
                played = media.signal_delay(ref, media.read_raw(speaker))
                self.assertTrue(heard.found, heard)
                self.assertTrue(played.found, played)
                self.assertGreater(played.strength, 0.5)

    def test_timed_recorders_measure_the_delay_of_a_program_between_the_sinks(self):
        # The program: arecord from the microphone's sink into aplay to the
        # speaker's, with 200 ms of buffer on the way.
        folder = work_dir("timed")
        source = os.path.join(folder, "signal.raw")
        ref = media.write_test_signal(source, 3)
        home = os.path.join(folder, "home")
        os.makedirs(home)
        with media.PulseServer(os.path.join(folder, "pulse")) as pulse:
            with open(os.path.join(home, ".asoundrc"), "w") as f:
                f.write(media.asoundrc_text(None, None, pulse))
            env = dict(os.environ, HOME=home)
            fmt = ["-q", "-f", "S16_LE", "-r", str(RATE), "-c", "1", "-t", "raw"]
            mouth = media.TimedRecorder(pulse, "vemba_mic.monitor")
            ear = media.TimedRecorder(pulse, "vemba_speaker.monitor")
            recording, playing = pulse.streams("source-outputs"), pulse.streams("sink-inputs")
            program = subprocess.Popen(
                f"arecord {' '.join(fmt)} --buffer-time=50000 | "
                f"aplay {' '.join(fmt)} --buffer-time=200000",
                shell=True, env=env, start_new_session=True)
            # Its recorder and its player are both on.
            pulse.wait_for_streams("source-outputs", recording + 1)
            pulse.wait_for_streams("sink-inputs", playing + 1)
            player = media.play_into(pulse, "vemba_mic", source)
            player.wait(30)
            for recorder in (mouth, ear):
                media.wait_for_whole_signal(ref, recorder.samples)
            os.killpg(program.pid, 15)
            program.wait(10)
            said, heard = mouth.stop(), ear.stop()
        at_mouth = media.signal_delay(ref, said)
        at_ear = media.signal_delay(ref, heard)
        self.assertTrue(at_mouth.found, at_mouth)
        self.assertTrue(at_ear.found, at_ear)
        delay = ear.time_of(at_ear.delay_ms) - mouth.time_of(at_mouth.delay_ms)
        print(f"arecord | aplay: {delay:.0f} ms from mouth to ear")
        self.assertGreater(delay, 50)
        self.assertLess(delay, 1000)


class BarcodeTest(unittest.TestCase):
    """The synthetic camera's test picture through our encoder at 300 kbit/s
    and decoder, turned and scaled as the far end shows it."""

    FIRST, FIRST_MS, STEP_MS, COUNT = 16777200, 16777000, 33, 45  # both wrap at 2^24
    # The capture driver's sizes of a call: what it is asked for, what it
    # hands the encoder (a centred portrait crop, turned).
    CALL_SIZES = {"320x240": "288x192", "480x320": "480x320"}

    @classmethod
    def setUpClass(cls):
        cls.folder = work_dir("barcode")
        cls.decoded = {}
        f = lambda n: os.path.join(cls.folder, n)  # noqa: E731
        run([ARGS.pattern_frames, f("drawn.bgr"), "640x480", str(cls.COUNT), str(cls.FIRST),
             str(cls.FIRST_MS), str(cls.STEP_MS)])
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgr24",
             "-s", "640x480", "-i", f("drawn.bgr"), "-f", "rawvideo", "-pix_fmt", "yuv420p",
             f("drawn.yuv")])
        cls.decoded["drawn"] = ("640x480", cls.code("640x480", f("drawn.yuv"), f("drawn")))
        env = dict(os.environ, VEMBA_SYNTHETIC_CAMERA="pattern:640x480")
        for asked, sent in cls.CALL_SIZES.items():
            run([ARGS.capture_probe, "--size", asked, "--rotation", "0", "--frames",
                 str(cls.COUNT), f(asked + ".yuv")], env=env, timeout=120)
            cls.decoded[asked] = (sent, cls.code(sent, f(asked + ".yuv"), f(asked)))

    @staticmethod
    def code(size, yuv, name):
        run([ARGS.h264enc, "--size", size, "--fps", "30", "--kbps", "300", "--idr", "300",
             yuv, name + ".264"])
        run([ARGS.h264dec, name + ".264", name + ".decoded.yuv"])
        return name + ".decoded.yuv"

    def frames(self, source, shown, turn=False):
        """The decoded pictures of `source` (turned a quarter clockwise, as the
        far end's renderer does) scaled to `shown`, as RGB."""
        size, path = self.decoded[source]
        w, h = (int(v) for v in shown.split("x"))
        filters = ("transpose=1," if turn else "") + f"scale={shown}"
        raw = run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt",
                   "yuv420p", "-s", size, "-i", path, "-vf", filters,
                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]).stdout
        return np.frombuffer(raw, dtype=np.uint8).reshape(-1, h, w, 3)

    def expected(self, k):
        return ((self.FIRST + k) & media.CODE_MASK, (self.FIRST_MS + k * self.STEP_MS) & media.CODE_MASK)

    def test_every_drawn_picture_reads_back_at_every_scale(self):
        for shown in ("640x480", "1024x768", "480x360"):
            with self.subTest(f"shown at {shown}"):
                frames = self.frames("drawn", shown)
                self.assertEqual(len(frames), self.COUNT)
                for k, frame in enumerate(frames):
                    codes = media.read_barcodes(frame)
                    self.assertEqual([(c.picture_number, c.capture_ms) for c in codes],
                                     [self.expected(k)], f"picture {k}")

    def test_the_cameras_pictures_read_back_through_the_capture_driver(self):
        # What the far end shows of the driver's crop: numbers and capture
        # times rising picture by picture.
        for asked, sent in self.CALL_SIZES.items():
            w, h = (int(v) for v in sent.split("x"))
            for scale in (1, 2):
                with self.subTest(f"{asked} sent as {sent}, shown {scale}x"):
                    frames = self.frames(asked, f"{h * scale}x{w * scale}", turn=True)
                    self.assertEqual(len(frames), self.COUNT)
                    read = []
                    for frame in frames:
                        codes = media.read_barcodes(frame)
                        self.assertEqual(len(codes), 1, f"picture {len(read)}")
                        read.append((codes[0].picture_number, codes[0].capture_ms))
                    for (n0, t0), (n1, t1) in zip(read, read[1:]):
                        self.assertGreater(n1, n0)
                        self.assertGreater(t1, t0)

    def test_the_far_ends_picture_comes_before_the_inset_and_a_png_reads_too(self):
        big = self.frames("drawn", "1024x768")
        small = self.frames("drawn", "480x360")
        canvas = np.zeros((900, 1200, 3), dtype=np.uint8)
        canvas[100:868, 100:1124] = big[10]
        canvas[500:860, 110:590] = small[30]
        path = os.path.join(self.folder, "window.png")
        media.write_png(path, canvas)
        codes = media.read_barcodes(path)
        self.assertEqual([(c.picture_number, c.capture_ms) for c in codes],
                         [self.expected(10), self.expected(30)])
        self.assertGreater(codes[0].cell, 1.5 * codes[1].cell)

    def test_pictures_shown_mirrored_or_upside_down_read_too(self):
        frames = self.frames("drawn", "640x480")
        for name, turn in (("mirrored", lambda f: f[:, ::-1]), ("upside down", lambda f: f[::-1]),
                           ("turned half round", lambda f: f[::-1, ::-1])):
            with self.subTest(name):
                for k in (0, 20, 44):
                    codes = media.read_barcodes(np.ascontiguousarray(turn(frames[k])))
                    self.assertEqual([(c.picture_number, c.capture_ms) for c in codes],
                                     [self.expected(k)])

    def test_a_picture_without_the_code_reads_nothing(self):
        for args in (["-f", "lavfi", "-i", "testsrc=size=640x480"],
                     ["-f", "lavfi", "-i", "mandelbrot=size=640x480"]):
            raw = run(["ffmpeg", "-nostdin", "-loglevel", "error"] + args +
                      ["-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"]).stdout
            self.assertEqual(media.read_barcodes(
                np.frombuffer(raw, dtype=np.uint8).reshape(480, 640, 3)), [])

    def test_code_age_counts_across_the_wrap(self):
        self.assertEqual(media.code_age_ms(1000 + (5 << 24), 900), 100)
        self.assertEqual(media.code_age_ms(50 + (1 << 24), media.CODE_MASK - 49), 100)


class ScreenshotTest(unittest.TestCase):
    def test_a_window_on_a_private_display_shows_the_code(self):
        folder = work_dir("screen")
        xvfb, display = media.start_xvfb()
        player = None
        try:
            frames = os.path.join(folder, "pattern.bgr")
            now = media.now_ms()
            run([ARGS.pattern_frames, frames, "640x480", "1", "4242", str(now), "0"])
            picture = os.path.join(folder, "picture.png")
            run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "rawvideo", "-pix_fmt", "bgr24",
                 "-s", "640x480", "-i", frames, "-vf", "scale=720x540", picture])
            env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
            player = subprocess.Popen(["ffplay", "-loglevel", "error", "-noborder", "-left", "100",
                                       "-top", "50", "-loop", "0", "-window_title", "vemba-shot",
                                       picture], env=env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
            window = None
            for _ in range(100):
                found = subprocess.run(["xdotool", "search", "--name", "vemba-shot"], env=env,
                                       capture_output=True, text=True)
                if found.returncode == 0 and found.stdout.split():
                    window = found.stdout.split()[0]
                    codes = media.read_barcodes(media.screenshot(display, window))
                    if codes:
                        break
                time.sleep(0.1)
            self.assertIsNotNone(window, "ffplay showed no window")
            whole = media.screenshot(display, path=os.path.join(folder, "shot.png"))
            self.assertEqual(whole.rgb.shape, (768, 1024, 3))
            self.assertGreaterEqual(whole.shot_ms, now)
            self.assertLess(whole.shot_ms, media.now_ms() + 1)
            for shot in (whole, media.screenshot(display, window),
                         os.path.join(folder, "shot.png")):
                codes = media.read_barcodes(shot)
                self.assertEqual([(c.picture_number, c.capture_ms) for c in codes],
                                 [(4242, now & media.CODE_MASK)])
            codes = media.read_barcodes(whole)
            self.assertGreater(codes[0].x, 100)
            self.assertGreater(codes[0].y, 50)
            self.assertLess(media.code_age_ms(whole.shot_ms, codes[0].capture_ms), 60000)
            still = media.watch_pictures(display, window, seconds=1.2, spacing_ms=400)
            self.assertEqual(len(still.samples), 3)
            self.assertFalse(still.rising)
            self.assertEqual(still.frozen_share, 1.0)
            self.assertEqual(len(still.grabs_ms), 3)
            # A picture already showing when the watch starts has no arrival.
            self.assertEqual(media.picture_arrivals(display, window, seconds=0.5), [])
        finally:
            if player is not None:
                player.terminate()
                player.wait(10)
            xvfb.terminate()
            xvfb.wait(10)


    def test_the_live_camera_shows_rising_pictures_of_a_young_age(self):
        # The synthetic camera as the program selects it, shown by ffplay.
        xvfb, display = media.start_xvfb()
        player = None
        try:
            env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy",
                       VEMBA_SYNTHETIC_CAMERA="pattern:640x480")
            player = subprocess.Popen(
                f"{ARGS.camera_stream} 60 2>/dev/null | ffplay -loglevel error -f rawvideo "
                "-pixel_format bgr24 -video_size 640x480 -framerate 30 -fflags nobuffer "
                "-framedrop -window_title vemba-live -i -", shell=True, env=env,
                start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if media.read_barcodes(media.screenshot(display)):
                    break
                time.sleep(0.1)
            watch = media.watch_pictures(display, seconds=3, spacing_ms=500)
            # One screenshot each 500 ms at most; a busy machine reads fewer
            # (how fast the screenshots come is bench/e2e's measure).
            self.assertGreaterEqual(len(watch.samples), 2, watch.samples)
            self.assertLessEqual(len(watch.samples), 6, watch.samples)
            self.assertTrue(watch.rising, watch.samples)
            self.assertLess(watch.frozen_share, 0.5, watch.samples)
            # Young: the pictures' capture times are of this clock (not a
            # timed bound: a few seconds on the busiest machine).
            self.assertTrue(all(age < 5000 for age in watch.ages_ms), watch.ages_ms)
            # Each new picture once, in order, after its capture.
            arrivals = media.picture_arrivals(display, seconds=2)
            self.assertGreater(len(arrivals), 3, arrivals)
            numbers = [a.picture_number for a in arrivals]
            self.assertEqual(numbers, sorted(set(numbers)), arrivals)
            for arrival in arrivals:
                self.assertGreater(arrival.within_ms, 0, arrival)
                self.assertGreater(arrival.delay_ms + arrival.within_ms, 0, arrival)
                self.assertLess(arrival.delay_ms, 5000, arrival)
        finally:
            if player is not None:
                os.killpg(player.pid, 15)
                player.wait(10)
            xvfb.terminate()
            xvfb.wait(10)


class ProcessCostTest(unittest.TestCase):
    def test_processor_share_and_resident_memory_of_a_child(self):
        # The child counts its own processor time around half a second of
        # busy loop, then waits idle: what it counted is what /proc tells,
        # however busy the machine (which only stretches the wall time).
        busy_seconds = 0.5
        child = subprocess.Popen(
            [sys.executable, "-c",
             "import sys, time\n"
             "block = bytearray(64 << 20)\n"
             "for i in range(0, len(block), 4096): block[i] = 1\n"
             "start = time.process_time()\n"
             "print('ready', start, flush=True)\n"
             f"while time.process_time() < start + {busy_seconds}: pass\n"
             "print('busy', time.process_time(), flush=True)\n"
             "sys.stdin.readline()\n"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            word, start = child.stdout.readline().split()
            self.assertEqual(word, "ready")
            before = time.monotonic()
            first_cpu = media.cpu_seconds(child.pid)
            share = media.CpuShare(child.pid)
            word, end = child.stdout.readline().split()
            self.assertEqual(word, "busy")
            busy = share.share()
            after = time.monotonic()
            used = media.cpu_seconds(child.pid) - first_cpu
            # Clock ticks of 10 ms, and the little the child did around its loop.
            self.assertAlmostEqual(media.cpu_seconds(child.pid), float(end), delta=0.05)
            self.assertAlmostEqual(used, float(end) - float(start), delta=0.05)
            # The share's wall span lies within before..after: at least the
            # processor time used over that span, never above one core.
            self.assertGreaterEqual(busy, 0.9 * used / (after - before))
            self.assertLess(busy, 1.1)
            self.assertGreater(media.resident_kb(child.pid), 64 << 10)
            # Waiting on its input, the child uses next to nothing.
            idle = media.CpuShare(child.pid)
            time.sleep(0.2)
            self.assertGreaterEqual(idle.share(), 0)
            self.assertLess(idle.share(), 0.5)
        finally:
            child.kill()
            child.wait()
            child.stdin.close()
            child.stdout.close()
        with self.assertRaises(OSError):
            media.resident_kb(child.pid)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--work", "--pattern-frames", "--camera-stream", "--capture-probe", "--h264enc",
                 "--h264dec"):
        parser.add_argument(name, required=True)
    ARGS, rest = parser.parse_known_args()
    missing = media.tool_missing("pulseaudio", "pacat", "pactl", "aplay", "arecord", "ffmpeg",
                                 "ffprobe", "ffplay", "Xvfb", "xdotool")
    if missing:
        print(f"FAIL: {missing} is not installed (tools/install-deps.sh)")
        return 1
    os.makedirs(ARGS.work, exist_ok=True)
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
