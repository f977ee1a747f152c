#!/usr/bin/python3
"""The two-client call on loopback, measured. Run on request (not by
./test.sh), after a build of the program; it takes a few minutes.

    bench/e2e/e2e_bench.py [--build build] [--rig FILE] [--calls 20] [--work DIR] [--json FILE]
                           [--config JSON] [--starts 1] [--starts-only]

What it reports, each program with the synthetic camera's test picture
(VEMBA_SYNTHETIC_CAMERA=pattern:640x480) and its sound devices on a private
PulseAudio's null sinks (tests/e2e/media/e2e_media.py), kept running in
short blocks as a sound card runs (ProgramSound.keep_sinks_running: an idle
null sink holds a new recording and a new playback back for up to 2 s):
  - call starts (--starts of each kind, audio only and with video; the
    last video call goes on as the measured call), both ways: a gapless
    chirp train plays into each microphone sink from before the call, and
    the far end's speaker sink is searched for it from the Answer on
    (media.first_arrival): Answer-to-first-sound and the mouth-to-ear
    delay then (with video, wideband sound stops within a fifth of a
    second, as the pictures start and the engine restarts at 8 kHz: the
    first sound counted is what follows that gap); the 20 ms blocks of the train that came silent from then on
    (dropped), against those of the microphone sink itself (a busy
    machine's player); the listener's jitter buffer running empty (its
    reports' "empty" counts); with video, A's Video click to the first of
    A's pictures (a bar code) on B's screen. Each figure's median and range
    over the calls;
  - glass-to-glass delay, both ways: screenshots of each program's window as
    fast as they come (media.picture_arrivals), each far-end picture's
    capture time (its bar code) against when it first showed, both
    CLOCK_MONOTONIC of this machine (goal < 100 ms): median, 10% and 90%
    over the pictures and how close the screenshots place each; also how
    old what the window shows is at any moment (that delay plus up to the
    spacing of the pictures), whether the picture numbers rise and how
    often a screenshot 200 ms on shows no new picture; pictures a second
    on the screen (the new ones the fast screenshots caught, goal >= 15)
    and from the far camera (by the picture numbers);
  - mouth-to-ear delay, both ways: a test signal played into one program's
    microphone sink, found by cross-correlation in what the other's speaker
    sink played, both timed by recorders on the sinks' monitors (goal < 150 ms),
    with the listener's jitter-buffer delay (its reports,
    ZK_PIPELINE_REPORT_INTERVAL_MS) and the player's fixed ring of 200 ms;
  - each program's processor share (of one core, /proc/PID/stat) idle and
    during the call, and its resident memory idle and in the call;
  - --calls calls in a row (20), with video as the measured call: each program's resident memory at the end
    within 5 MB of where it was before the first (after one call to warm up),
    no program gone, and no ERROR line in their logs that is not listed in
    bench/e2e/healthy_errors.txt (lines a healthy call logs).
Exit status 1 when a program died, memory grew more than 5 MB or an
unexpected ERROR line appeared; the delay goals are reported, not enforced.

The rig: how the two programs are started, signed in and made to call is the
two-client test's business; the bench takes it from a Python file (--rig,
default bench/e2e/harness_rig.py: the local service started for the bench
and the programs driven by the steps of tests/e2e) that defines

    open_pair(work_dir, prepare, options) -> pair

prepare(name, home, env) is called for "A" and then "B" before that program
starts: it writes the program's ALSA configuration to home/.asoundrc and sets
variables in env (the environment the program will be started with).
options holds the bench's arguments (options.build: the build folder,
options.config: settings for both programs' configuration files). The
pair has
    pair.a, pair.b  each with .pid (the program's process id; 0 once it has
                    ended), .display (its X display, ":N"), .log_text() (all
                    it has logged so far) and .window() (the X window id of
                    its main window, or None for the whole display)
    pair.call(video=False)
                    A calls B and B answers; returns once both show the call
                    page, with video once both send their cameras' pictures
                    (raises when that does not happen)
    pair.answered_ms, pair.video_clicked_ms
                    (optional) media.now_ms() of the last call's Answer and
                    of A's Video click
    pair.hang_up()  A hangs up; returns once neither is in the call
    pair.close()
    pair.stats_lines()  (optional) the lines the statistics service received
bench/e2e/instrument_rig.py is such a rig without the program (camera and
sound carried across by ffplay and pacat), to check the instruments:
    bench/e2e/e2e_bench.py --rig bench/e2e/instrument_rig.py --calls 2
"""
import argparse
import importlib.util
import json
import os
import re
import shutil
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e", "media"))
import e2e_media as media  # noqa: E402
import numpy as np  # noqa: E402

GLASS_TO_GLASS_GOAL_MS = 100
MOUTH_TO_EAR_GOAL_MS = 150
PICTURES_GOAL_PER_S = 15
JITTER_REPORT_MS = 1000
# What the sound spends where it is fixed: the player's ring of ten 20 ms
# buffers queued to the device.
PLAYOUT_RING_MS = 200
JITTER_DELAY = re.compile(r"^average delay = (\d+)$", re.M)
MEMORY_SLACK_KB = 5 * 1024
# Sound from before a call's Answer: a gapless chirp train into each
# microphone, long enough to outlast the call's set-up and the hold.
TRAIN_S = 40
BLOCK_MS = 20
# How long the sound is watched after the Answer.
SOUND_HOLD_S = 12
# A stretch of the far end's sound: correlated with the train at one lag.
FIRST_SOUND_WINDOW_MS = 60
FIRST_SOUND_STRENGTH = 0.6
FIRST_SOUND_MAX_DELAY_MS = 2000
# A 20 ms block of the far end's train quieter than this share of the
# median block is a gap (the train has no quiet stretch of its own).
GAP_SHARE = 0.1
JITTER_EMPTY = re.compile(r"^empty = (\d+)$", re.M)
CAMERA = "pattern:640x480"
ERROR_LINE = re.compile(r"\.ERROR>")


def log(message):
    print(f"[{time.strftime('%H:%M:%S')}] {message}", flush=True)


def load_rig(path):
    if not os.path.exists(path):
        raise SystemExit(f"e2e_bench: no rig at {path} (see the header of {__file__})")
    module_spec = importlib.util.spec_from_file_location("e2e_bench_rig", path)
    module = importlib.util.module_from_spec(module_spec)
    module_spec.loader.exec_module(module)
    return module


class Side:
    """One program's sound (media.ProgramSound): its private PulseAudio with
    a microphone sink and a speaker sink, the program's devices on them."""

    def __init__(self, name, work):
        self.name = name
        self.work = work
        self.sound = None

    @property
    def pulse(self):
        return self.sound.pulse

    def prepare(self, home, env):
        self.sound = media.ProgramSound(home, pulse_folder=os.path.join(self.work, f"pulse_{self.name}"))
        # The devices as a sound card's: the first sound a program records or
        # plays is not held back by an idle null sink's long block.
        self.sound.keep_sinks_running()
        env.update(self.sound.env())
        env["VEMBA_SYNTHETIC_CAMERA"] = CAMERA
        # The sound's jitter buffer reports its state to the log (stderr).
        env["ZK_PIPELINE_REPORT_INTERVAL_MS"] = str(JITTER_REPORT_MS)

    def stop(self):
        if self.sound is not None:
            self.sound.stop()


def shown_pictures(viewer, seconds):
    """The far end's pictures on `viewer`'s screen (media.PictureWatch), a
    screenshot every 200 ms: reading them takes a core of its own, which the
    programs should not have to share. 200 ms is no multiple of the
    camera's picture spacing, so the screenshots fall at every point of a
    picture's time on the screen: their ages are the delay plus up to a
    picture's spacing."""
    return media.watch_pictures(viewer.display, viewer.window(), seconds, spacing_ms=200)


def mouth_to_ear(talker, listener, work, seed):
    """Milliseconds from the talker's microphone sink to the listener's
    speaker sink, or None when the signal did not arrive."""
    path = os.path.join(work, f"signal_{talker.name}.raw")
    reference = media.write_test_signal(path, 8, seed=seed)
    mouth = media.TimedRecorder(talker.pulse, "vemba_mic.monitor")
    ear = media.TimedRecorder(listener.pulse, "vemba_speaker.monitor")
    time.sleep(0.5)
    player = media.play_into(talker.pulse, "vemba_mic", path)
    player.wait(60)
    time.sleep(1.5)
    said, heard = mouth.stop(), ear.stop()
    at_mouth = media.signal_delay(reference, said)
    at_ear = media.signal_delay(reference, heard)
    if not at_mouth.found or not at_ear.found:
        log(f"  {talker.name} -> {listener.name}: the signal was not found "
            f"(mouth {at_mouth}, ear {at_ear})")
        return None, at_ear.strength
    return ear.time_of(at_ear.delay_ms) - mouth.time_of(at_mouth.delay_ms), at_ear.strength




class CallSound:
    """Both ways' sound of one call, from before its Answer: each side's
    microphone sink plays a gapless train (media.test_signal without gaps),
    and recorders time what each microphone and speaker sink carried."""

    def __init__(self, sides, work):
        self.work = work
        self.directions = []
        for talker, listener, seed in (("A", "B", 3), ("B", "A", 4)):
            path = os.path.join(work, f"train_{talker}.raw")
            reference = media.write_test_signal(path, TRAIN_S, seed=seed, gaps=False)
            mouth = media.TimedRecorder(sides[talker].pulse, "vemba_mic.monitor")
            ear = media.TimedRecorder(sides[listener].pulse, "vemba_speaker.monitor")
            self.directions.append((talker, listener, reference, mouth, ear, path))
        time.sleep(0.3)  # the recorders running before the train
        self.players = [media.play_into(sides[d[0]].pulse, "vemba_mic", d[5]) for d in self.directions]

    def finish(self, answered_ms):
        """{"A->B": {...}, "B->A": {...}}: answer_to_first_sound_ms (the
        first 20 ms block of the far train after the Answer), its
        mouth-to-ear delay then, and the gaps: 20 ms blocks of silence from
        then on."""
        # The trains end here: what comes after is no gap.
        ended_ms = media.now_ms()
        for player in self.players:
            player.terminate()
            player.wait(10)
        found = {}
        for talker, listener, reference, mouth, ear, _ in self.directions:
            said, heard = mouth.stop(), ear.stop()
            key = f"{talker}->{listener}"
            # Kept for a look at what was heard (raw, 16-bit mono at media.RATE).
            heard.astype("<i2").tofile(os.path.join(self.work, f"heard_{key}.raw"))
            said.astype("<i2").tofile(os.path.join(self.work, f"said_{key}.raw"))
            at_mouth = media.signal_delay(reference, said)
            if not at_mouth.found or answered_ms is None or not len(heard):
                found[key] = {"answer_to_first_sound_ms": None}
                continue
            train_start = mouth.time_of(at_mouth.delay_ms)
            found[key] = far_sound(reference, heard, ear.time_of(0), train_start, answered_ms,
                                   ended_ms)
            # The microphone sink's own gaps (a busy machine's player), which
            # the far end cannot but repeat.
            start = max(0, int(at_mouth.delay_ms * media.RATE / 1000))
            end = int((ended_ms - mouth.time_of(0)) * media.RATE / 1000)
            found[key]["microphone_dropped_blocks"] = quiet_blocks(block_levels(said[start:end]))
        return found


def far_sound(reference, heard, heard_start_ms, train_start_ms, answered_ms, ended_ms):
    per_ms = media.RATE / 1000
    first = media.first_arrival(reference, heard, train_start_ms - heard_start_ms,
                                answered_ms - heard_start_ms, window_ms=FIRST_SOUND_WINDOW_MS,
                                step_ms=BLOCK_MS, min_strength=FIRST_SOUND_STRENGTH,
                                max_delay_ms=FIRST_SOUND_MAX_DELAY_MS)
    if first is None:
        return {"answer_to_first_sound_ms": None}
    # Up to the trains' end, as it reached this side.
    end = int((ended_ms + first.delay_ms - heard_start_ms) * per_ms)
    levels = block_levels(heard[int(first.at_ms * per_ms):end])
    return {"answer_to_first_sound_ms": round(heard_start_ms + first.at_ms - answered_ms, 1),
            "first_sound_delay_ms": round(first.delay_ms, 1),
            "dropped_blocks": quiet_blocks(levels), "blocks": int(len(levels))}


def quiet_blocks(levels):
    return int(np.sum(levels < GAP_SHARE * np.median(levels))) if len(levels) else 0


def block_levels(samples):
    block = int(BLOCK_MS * media.RATE / 1000)
    blocks = samples[:len(samples) // block * block].astype(np.float64).reshape(-1, block)
    return np.sqrt((blocks * blocks).mean(axis=1))


def jitter_empties(log_text):
    """How often the jitter buffer ran empty over the reports in log_text
    (its counts restart with each audio stream)."""
    total, last = 0, 0
    for count in map(int, JITTER_EMPTY.findall(log_text)):
        total += count - last if count >= last else count
        last = count
    return total


class FirstPicture:
    """Screenshots of `viewer`'s window, one after another from now, until
    one shows a far-end picture (a bar code): when it came (now_ms, the
    middle between the last screenshot without it and the end of the first
    with it), or None."""

    def __init__(self, viewer, seconds=60):
        self.viewer = viewer
        self.seconds = seconds
        self.came_ms = None
        self.within_ms = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def _watch(self):
        end = media.now_ms() + self.seconds * 1000
        before = None
        while not self._stop.is_set() and media.now_ms() < end:
            started = media.now_ms()
            try:
                shot = media.screenshot(self.viewer.display, self.viewer.window())
            except RuntimeError:
                shot = None
            if shot is not None and media.read_barcodes(shot.rgb):
                ended = media.now_ms()
                if before is not None:
                    self.came_ms = (before + ended) / 2
                    self.within_ms = (ended - before) / 2
                return
            before = started
            time.sleep(0.01)

    def wait(self, seconds):
        self._thread.join(seconds)

    def stop(self):
        self._stop.set()
        self._thread.join()


def measure_call_start(pair, sides, programs, work, video, results):
    """One call measured from its Answer: each way the first far sound, the
    gaps in the sound and the jitter buffer's empty runs over SOUND_HOLD_S,
    and with video the first far picture after A's Video click; each figure
    added to its list in results. The call goes on."""
    kind = "video" if video else "audio_only"
    log_start = {n: len(p.log_text()) for n, p in programs.items()}
    sound = CallSound(sides, work)
    picture = FirstPicture(programs["B"]) if video else None
    try:
        pair.call(video=video)
        answered_ms = getattr(pair, "answered_ms", None)
        if picture is not None:
            picture.wait(60)
        remaining = SOUND_HOLD_S - (media.now_ms() - (answered_ms or media.now_ms())) / 1000
        time.sleep(max(0.0, remaining))
    finally:
        if picture is not None:
            picture.stop()
        heard = sound.finish(getattr(pair, "answered_ms", None))
    for way, figures in heard.items():
        listener = way[-1]
        figures["jitter_buffer_empties"] = jitter_empties(programs[listener].log_text()[log_start[listener]:])
        for name, value in figures.items():
            results.setdefault(f"{kind}.{way}.{name}", []).append(value)
        log(f"  {kind} call {way}: first far sound {figures['answer_to_first_sound_ms']} ms after "
            f"the Answer (mouth to ear then {figures.get('first_sound_delay_ms')} ms), "
            f"{figures.get('dropped_blocks')} of {figures.get('blocks')} 20 ms blocks dropped, "
            f"the jitter buffer empty {figures['jitter_buffer_empties']} times")
    if picture is not None:
        clicked = getattr(pair, "video_clicked_ms", None)
        if picture.came_ms is not None and clicked is not None:
            results.setdefault(f"{kind}.A->B.click_to_first_picture_ms", []).append(
                round(picture.came_ms - clicked, 1))
            results.setdefault(f"{kind}.A->B.click_to_first_picture_within_ms", []).append(
                round(picture.within_ms, 1))
            log(f"  {kind} call A->B: first far picture {picture.came_ms - clicked:.0f} ms "
                f"(± {picture.within_ms:.0f}) after A's Video click")
        else:
            results.setdefault(f"{kind}.A->B.click_to_first_picture_ms", []).append(None)
            log(f"  {kind} call A->B: no far picture seen after A's Video click")


# The video path's stages as the programs time them in their call reports
# (milliseconds, averages over each report's span).
DELAY_STAGES = (("dlypkt", "encode"), ("dlyqos", "send queue"), ("dlyjbuf", "jitter buffer"),
                ("dlydec", "decode"), ("dlypresent", "presenter"))


def video_stages(stats_lines):
    """{caller's name: {stage: mean ms, "fps sent", "fps shown"}} from the
    call reports of the last call in stats_lines."""
    reports = [dict(field.split("=", 1) for field in line.split("&") if "=" in field)
               for line in stats_lines if "dlypkt=" in line]
    if not reports:
        return {}
    last_call = reports[-1].get("callid")
    stages = {}
    for report in reports:
        if report.get("callid") != last_call:
            continue
        side = stages.setdefault(report.get("name", "?"), {})
        for field, name in DELAY_STAGES + (("encfps", "fps sent"), ("prsfps", "fps shown")):
            try:
                value = float(report[field])
            except (KeyError, ValueError):
                continue
            side.setdefault(name, []).append(value)
    return {name: {stage: round(statistics.mean(values), 1) for stage, values in side.items()}
            for name, side in stages.items()}


def machine_load():
    """The machine's load average over the last minute: the figures are
    worth what the machine had to spare."""
    return round(os.getloadavg()[0], 2)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def summarise_starts(results):
    """The call-start figures' spread, for each list of them in results."""
    for key, values in sorted(results.items()):
        if not isinstance(values, list):
            continue
        numbers = [v for v in values if v is not None]
        if numbers:
            log(f"  {key}: median {statistics.median(numbers):g}, {min(numbers):g} to "
                f"{max(numbers):g} over {len(numbers)} of {len(values)} calls")


def healthy_error_patterns():
    patterns = []
    path = os.path.join(HERE, "healthy_errors.txt")
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                patterns.append(re.compile(line))
    return patterns


def unexpected_errors(text, patterns):
    return [line for line in text.splitlines()
            if ERROR_LINE.search(line) and not any(p.search(line) for p in patterns)]


def alive(program):
    return program.pid != 0 and os.path.exists(f"/proc/{program.pid}")


def measured_call_and_calls_in_a_row(pair, sides, programs, options, results, failures):
    """The measured call (the video call left running, or a new one) and the
    calls in a row."""
    log("the measured call")
    if options.starts == 0:
        pair.call(video=True)
    time.sleep(5)  # media settle
    call_share = {n: media.CpuShare(p.pid) for n, p in programs.items()}
    for viewer, far in (("B", "A"), ("A", "B")):
        viewer_program = programs[viewer]
        arrivals = media.picture_arrivals(viewer_program.display, viewer_program.window(),
                                          options.watch)
        delays = [a.delay_ms for a in arrivals if a.delay_ms < 10000]  # older: no live picture
        key = f"{far}->{viewer}.glass_to_glass"
        if delays:
            within = statistics.median(a.within_ms for a in arrivals)
            results[key + ".median_ms"] = round(statistics.median(delays), 1)
            results[key + ".p10_ms"] = round(percentile(delays, 0.1), 1)
            results[key + ".p90_ms"] = round(percentile(delays, 0.9), 1)
            results[key + ".pictures"] = len(delays)
            results[key + ".within_ms"] = round(within, 1)
            # Pictures a second: new pictures the screenshots caught (a
            # picture shown for less than a screenshot's time may be
            # missed), and the far camera's by the numbers they carry.
            shown_rate = len(delays) / options.watch
            span_s = (arrivals[-1].capture_ms - arrivals[0].capture_ms) / 1000
            camera_rate = ((arrivals[-1].picture_number - arrivals[0].picture_number) / span_s
                           if span_s > 0 else 0)
            results[key + ".pictures_per_s"] = round(shown_rate, 1)
            results[key + ".camera_pictures_per_s"] = round(camera_rate, 1)
            log(f"  pictures {far} -> {viewer}: {shown_rate:.1f} a second on the screen "
                f"(goal >= {PICTURES_GOAL_PER_S}: {'met' if shown_rate >= PICTURES_GOAL_PER_S else 'MISSED'}), "
                f"{camera_rate:.1f} a second from the camera")
            log(f"  glass to glass {far} -> {viewer}: median {statistics.median(delays):.0f} ms, "
                f"10% {percentile(delays, 0.1):.0f} ms, 90% {percentile(delays, 0.9):.0f} ms "
                f"over {len(delays)} pictures, each ± {within:.1f} ms (goal < {GLASS_TO_GLASS_GOAL_MS} "
                f"ms: {'met' if statistics.median(delays) < GLASS_TO_GLASS_GOAL_MS else 'MISSED'})")
        else:
            log(f"  glass to glass {far} -> {viewer}: no picture's arrival seen")
        watch = shown_pictures(viewer_program, 10)
        if not any(code for _, code in watch.samples):
            # For a look at what the far end shows instead.
            media.screenshot(viewer_program.display,
                             path=os.path.join(options.work, f"no_code_on_{viewer}.png"))
        ages = [age for age in watch.ages_ms if age < 10000]
        read = sum(1 for _, code in watch.samples if code is not None)
        if ages:
            results[key + ".shown_age_median_ms"] = statistics.median(ages)
            results[key + ".shown_age_p90_ms"] = percentile(ages, 0.9)
        results[key + ".read_shots"] = f"{read}/{len(watch.samples)}"
        results[key + ".pictures_rising"] = watch.rising
        results[key + ".frozen_share"] = round(watch.frozen_share, 3)
        log(f"    what {viewer} shows of {far}: " +
            (f"{statistics.median(ages):.0f} ms old in the median, {percentile(ages, 0.9):.0f} ms "
             "at 90%; " if ages else "no bar code read; ") +
            f"{read}/{len(watch.samples)} screenshots read, picture numbers "
            f"{'rising' if watch.rising else 'NOT rising'}, {100 * watch.frozen_share:.0f}% of "
            "steps without a new picture")
    for talker, listener, seed in (("A", "B", 1), ("B", "A", 2)):
        delay, strength = mouth_to_ear(sides[talker], sides[listener], options.work, seed)
        key = f"{talker}->{listener}.mouth_to_ear"
        results[key + "_ms"] = None if delay is None else round(delay, 1)
        results[key + ".strength"] = round(strength, 3)
        # The listener's jitter buffer over the signal: its reports' mean.
        waits = [int(v) for v in JITTER_DELAY.findall(programs[listener].log_text())[-8:]]
        jitter = round(statistics.mean(waits), 1) if waits else None
        results[key + ".jitter_buffer_ms"] = jitter
        if delay is not None:
            log(f"  mouth to ear {talker} -> {listener}: {delay:.0f} ms (goal < "
                f"{MOUTH_TO_EAR_GOAL_MS} ms: {'met' if delay < MOUTH_TO_EAR_GOAL_MS else 'MISSED'}), "
                f"correlation {strength:.2f}; of it the playout ring {PLAYOUT_RING_MS} ms, "
                f"the jitter buffer {jitter} ms, the rest (capture, grouping, transport, "
                f"devices) {delay - PLAYOUT_RING_MS - (jitter or 0):.0f} ms")
    for n, p in programs.items():
        results[f"{n}.call.cpu_share"] = round(call_share[n].share(), 3)
        results[f"{n}.call.resident_kb"] = media.resident_kb(p.pid)
    results["call.load_average"] = machine_load()
    log(f"in the call (load {results['call.load_average']}): " + ", ".join(
        f"{n} {results[f'{n}.call.resident_kb'] // 1024} MB, "
        f"{100 * results[f'{n}.call.cpu_share']:.1f}% CPU" for n in programs))
    pair.hang_up()
    if hasattr(pair, "stats_lines"):
        time.sleep(2)  # the last reports of the call
        for name, stages in video_stages(pair.stats_lines()).items():
            results[f"video_stages.{name}"] = stages
            log(f"  {name}'s video stages (its call reports, ms): " +
                ", ".join(f"{stage} {value:g}" for stage, value in stages.items()))

    time.sleep(3)
    start_kb = {n: media.resident_kb(p.pid) for n, p in programs.items()}
    log_start = {n: len(p.log_text()) for n, p in programs.items()}
    log(f"{options.calls} calls in a row, {options.hold:g} s each")
    for k in range(options.calls):
        pair.call(video=True)
        time.sleep(options.hold)
        pair.hang_up()
        gone = [n for n, p in programs.items() if not alive(p)]
        if gone:
            failures.append(f"{' and '.join(gone)} ended during call {k + 1}")
            break
        log(f"  call {k + 1}: " + ", ".join(
            f"{n} {media.resident_kb(p.pid) // 1024} MB" for n, p in programs.items()))
    if not failures:
        time.sleep(3)
        for n, p in programs.items():
            grown = media.resident_kb(p.pid) - start_kb[n]
            results[f"{n}.calls.resident_growth_kb"] = grown
            if grown > MEMORY_SLACK_KB:
                failures.append(f"{n}'s resident memory grew by {grown} KiB over the calls")
    patterns = healthy_error_patterns()
    for n, p in programs.items():
        lines = unexpected_errors(p.log_text()[log_start[n]:], patterns)
        results[f"{n}.calls.unexpected_errors"] = len(lines)
        # One failure per message, whatever its time stamps.
        counts = {}
        for line in lines:
            message = line[line.find("<"):] if "<" in line else line
            counts[message] = counts.get(message, 0) + 1
        for message, count in sorted(counts.items())[:20]:
            failures.append(f"{n} logged {count} times: {message}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(SOURCE_DIR, "build"))
    parser.add_argument("--rig", default=os.path.join(HERE, "harness_rig.py"))
    parser.add_argument("--calls", type=int, default=20)
    parser.add_argument("--hold", type=float, default=5, help="seconds each of the calls in a row lasts")
    parser.add_argument("--watch", type=float, default=10,
                        help="seconds of screenshots for each direction's glass-to-glass delay")
    parser.add_argument("--work", default=os.path.join(SOURCE_DIR, "build", "bench_e2e"))
    parser.add_argument("--starts", type=int, default=1,
                        help="calls of each kind (audio only, video) measured from their Answer; "
                             "the last video call is the measured call")
    parser.add_argument("--starts-only", action="store_true",
                        help="measure the call starts and nothing more")
    parser.add_argument("--json", help="also write the results to this file")
    parser.add_argument("--config", type=json.loads, default={},
                        help="settings added to both programs' configuration files, as JSON, for "
                             "example '{\"media\": {\"group_audio_packet\": false}}'")
    options = parser.parse_args()
    options.build = os.path.abspath(options.build)
    # The programs' homes lie under it, and a program needs an absolute home.
    options.work = os.path.abspath(options.work)
    rig = load_rig(options.rig)
    shutil.rmtree(options.work, ignore_errors=True)
    os.makedirs(options.work)
    sides = {name: Side(name, options.work) for name in ("A", "B")}
    results = {}
    failures = []
    pair = None
    try:
        pair = rig.open_pair(options.work, lambda name, home, env: sides[name].prepare(home, env),
                             options)
        programs = {"A": pair.a, "B": pair.b}
        time.sleep(5)
        idle_share = {n: media.CpuShare(p.pid) for n, p in programs.items()}
        time.sleep(5)
        for n, p in programs.items():
            results[f"{n}.idle.cpu_share"] = round(idle_share[n].share(), 3)
            results[f"{n}.idle.resident_kb"] = media.resident_kb(p.pid)
        results["idle.load_average"] = machine_load()
        log(f"idle (load {results['idle.load_average']}): " + ", ".join(f"{n} {results[f'{n}.idle.resident_kb'] // 1024} MB, "
                                 f"{100 * results[f'{n}.idle.cpu_share']:.1f}% CPU" for n in programs))

        for k in range(options.starts):
            log(f"call starts {k + 1} of {options.starts}, audio only and with video")
            measure_call_start(pair, sides, programs, options.work, False, results)
            pair.hang_up()
            measure_call_start(pair, sides, programs, options.work, True, results)
            if k + 1 < options.starts or options.starts_only:
                pair.hang_up()
        results["starts.load_average"] = machine_load()
        log(f"call starts (load {results['starts.load_average']}):")
        summarise_starts(results)
        if not options.starts_only:
            measured_call_and_calls_in_a_row(pair, sides, programs, options, results, failures)
    finally:
        if pair is not None:
            pair.close()
        for side in sides.values():
            side.stop()
    print(json.dumps(results, indent=1))
    if options.json:
        with open(options.json, "w") as f:
            json.dump({"results": results, "failures": failures}, f, indent=1)
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
