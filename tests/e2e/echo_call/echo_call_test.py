#!/usr/bin/env python3
"""Echo and double talk in a call between two real programs.

  echo_call_test.py PROGRAM SERVICE_DIR WORK_DIR [--video] [--seconds N] [--goal]
                    [--busy-sinks] [--sink-rate HZ] [--echo-only] [--drifting-loop]

The configured call's rig (configured_call_test.py: each program on its own
display and private PulseAudio, accounts configured beforehand), without its
tones: speech (espeak-ng, a voice for each) is played into the
microphones phase by phase, and both microphones and both speakers are
recorded on one clock. With --video both ends turn their cameras on first
(the call's sound then runs at 8 kHz; without, at 16 kHz).

With --busy-sinks the sinks run at 8 kHz (or --sink-rate) and each is
recorded at 5 ms latency from before the program starts (bench/e2e's sound
sides): the devices run in short blocks from the start, as a sound card
another program holds at low latency does, and the echo comes some 50 ms
later than the program's own buffers tell. With --echo-only the call has the echo
phases alone: the echo of speech, the echo of a gapless chirp train, and
B talking for the gain from B's microphone to A's ear. With --drifting-loop
the loop keeps the loopback's own rate adjustment, whose lag drifts.

Phases, N seconds each (30 by default) after 2 s for the echo canceller:
  echo           B's speaker is heard by B's microphone from now on (a
                 PulseAudio loopback, 30 ms, -20 dB: a laptop's loudspeaker);
                 A talks, B is silent: how far below what it would be
                 without echo handling A's voice comes back to A's ear.
                 The loopback keeps the latency it started with: a laptop's
                 speaker and microphone run on one clock, so its echo's
                 delay holds, where the loopback's own rate adjustment
                 moved it 2 to 6 ms in 30 s (printed as loop_drift).
  B talks        A silent: the gain from B's microphone to A's ear, which
                 turns the loop's level at B's microphone into what A would
                 hear without echo handling.
  double talk    the loop stays; both talk: each talker at the other's ear,
                 against its level when it talked alone.
  both talk      the loop is gone; both talk at once: the share of the 20 ms
                 blocks in which one speaks that are lost at the other's ear.
The call's first half minute is left to the echo phases: the sound's start
(the jitter buffers filling) is not what the share of lost blocks is about.
The figures are printed; the checks hold them to the goals: echo at least
25 dB below, A within 6 dB at B's ear while both talk (B's voice at A's ear
then, through B's canceller at work, is printed), and at most 1.5 % of
blocks lost while both talk, with --goal 1 %, as with one talker: a
canceller that mutes the first 20 to 60 ms of the near end's words while the
far end talks loses 0.3 to 2 %, one that mutes the near end outright 10 %
and more (a brief call has some 300 such blocks: three read 1 %). A block
is lost when the ear is silent for it, at the lag it came with: not when
noise suppression or gain control only weakened it, nor when a jitter buffer
moved it by a frame.

Each client's folder keeps its recordings (mic.raw, ear.raw: raw 16-bit mono
at 48 kHz) and logs; VEMBA_ECHO_DUMPS=1 adds the audio pipeline's raw dumps
(reference and microphone, "plyrec.pcm16", and the stages after it) in its
data/Vemba folder.
"""
import os
import re
import subprocess
import sys
import time

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from e2e_harness import e2e_media, load_script, log, shows_video_page  # noqa: E402

PROGRAM, SERVICE_DIR, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
OPTIONS = sys.argv[4:]
VIDEO = "--video" in OPTIONS
BUSY_SINKS = "--busy-sinks" in OPTIONS
ECHO_ONLY = "--echo-only" in OPTIONS
DRIFTING_LOOP = "--drifting-loop" in OPTIONS
SECONDS = int(OPTIONS[OPTIONS.index("--seconds") + 1]) if "--seconds" in OPTIONS else 30
LOST_LIMIT = 0.01 if "--goal" in OPTIONS else 0.015
cc = load_script(os.path.join(os.path.dirname(HERE), "configured_call", "configured_call_test.py"),
                 "configured_call", [PROGRAM, SERVICE_DIR, WORK])
if os.environ.get("VEMBA_ECHO_DUMPS"):
    cc.LOG_CONFIG += ",audioInDump=trace,audioOutDump=trace,audioNSDump=trace,audioAGCDump=trace"
if "--sink-rate" in OPTIONS:
    cc.RATE = int(OPTIONS[OPTIONS.index("--sink-rate") + 1])
elif BUSY_SINKS:
    cc.RATE = 8000
RATE = cc.RATE
CONVERGE = 2
LOOP_DB, LOOP_MS = -20, 30
# Between phases: the echo of the last sound (over a second late) dies away.
PAUSE = 3
BLOCK = RATE // 50
# What the talkers say: a sentence of its own in every stretch of a phase
# (a stretch found at the far end must not match another one nearby).
SENTENCES = [
    "The quick brown fox jumps over the lazy dog, twice a day.",
    "A large fawn jumped quickly over white zinc boxes at noon.",
    "Seven silent sailors sold salty sardines beside the sea.",
    "We will meet again at the old station when the train comes in.",
    "Please call me back after lunch, I am waiting for your answer.",
    "The weather turned cold and windy just before the evening.",
    "My brother bought a green bicycle with a small red bell.",
    "Every morning she walks the dog along the river bank.",
    "Turn left at the bakery and the house is the third on the right.",
    "They painted the kitchen yellow and the hall a pale blue.",
    "How many apples did you pick from the tree behind the barn?",
    "The concert starts at eight, so do not be late again.",
    "Heavy rain flooded the roads near the northern hills.",
    "Our neighbours keep chickens, two goats and a lazy cat.",
    "I left my keys on the table next to the window yesterday.",
    "The children laughed loudly at the clown in the market square.",
    "Bring a warm coat, the mountains are colder than you think.",
    "He fixed the old clock and now it rings every single hour.",
    "Fresh bread smells wonderful early on a Sunday morning.",
    "The letter arrived three weeks late with a torn envelope.",
]
VOICES = {"A": "en-us", "B": "en+f3"}


class Talker(cc.Client):
    """A client whose microphone gets the phases' signals, and whose
    microphone and speaker are recorded with the times of their samples."""

    def start_tone(self):
        pass

    def start_sound(self):
        super().start_sound()
        if not BUSY_SINKS:
            return
        for sink in ("speaker", "mic"):
            self.processes.append(subprocess.Popen(
                ["pacat", "--record", "-d", sink + ".monitor", "--raw", "--rate=%d" % RATE,
                 "--channels=1", "--format=s16le", "--latency-msec=5"],
                env=self.pulse_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        # The sinks in short blocks before the program opens its devices.
        time.sleep(2)

    def pactl(self, *args):
        return subprocess.run(["pactl", *args], env=self.pulse_env, capture_output=True, text=True,
                              check=True, timeout=30).stdout

    def loop(self):
        """What the speaker plays comes back into the microphone, at a lag
        that holds (adjust_time=0: no rate adjustment) unless --drifting-loop."""
        adjust = [] if DRIFTING_LOOP else ["adjust_time=0"]
        module = self.pactl("load-module", "module-loopback", "source=speaker.monitor", "sink=mic",
                            "latency_msec=%d" % LOOP_MS, *adjust, "source_dont_move=true",
                            "sink_dont_move=true").strip()
        inputs = self.pactl("list", "sink-inputs")
        for block in inputs.split("Sink Input #")[1:]:
            if re.search(r"Owner Module: %s\b" % module, block):
                self.pactl("set-sink-input-volume", block.split()[0], "%ddB" % LOOP_DB)
                self.loop_module = module
                return
        raise AssertionError("%s's loop has no sink input:\n%s" % (self.name, inputs))

    def unloop(self):
        self.pactl("unload-module", self.loop_module)

    def record(self):
        pulse = type("Pulse", (), {"env": self.pulse_env})
        self.mic = e2e_media.TimedRecorder(pulse, "mic.monitor", RATE)
        self.ear = e2e_media.TimedRecorder(pulse, "speaker.monitor", RATE)

    def stop_records(self):
        """The recordings, kept as raw files beside the client's logs."""
        for what in ("mic", "ear"):
            samples = getattr(self, what).stop()
            samples.astype("<i2").tofile(os.path.join(self.root, what + ".raw"))
            setattr(self, what + "_samples", samples.astype(np.float64))

    def say(self, phase, signal):
        path = os.path.join(self.root, "%s.raw" % phase)
        with open(path, "wb") as f:
            f.write(signal.astype("<i2").tobytes())
        player = e2e_media.play_into(type("Pulse", (), {"env": self.pulse_env}), "mic", path, RATE)
        self.processes.append(player)
        return player


def speech(talker, seconds, first):
    """Sentences from SENTENCES (the first-th on, round) in the talker's
    voice, one after another with a short breath between, for `seconds`
    at RATE: int16 at about a third of full scale, in the band that speech
    coded at 8 kHz keeps (a hiss above it would count as lost at the ear)."""
    out, k = [], first
    folder = os.path.join(talker.root, "speech")
    os.makedirs(folder, exist_ok=True)
    while sum(len(x) for x in out) < seconds * RATE:
        wav, raw = os.path.join(folder, "s.wav"), os.path.join(folder, "s.raw")
        subprocess.run(["espeak-ng", "-v", VOICES[talker.name], "-w", wav,
                        SENTENCES[k % len(SENTENCES)]], check=True, timeout=60)
        subprocess.run(["sox", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer",
                        "-t", "raw", raw, "sinc", "-3400", "norm", "-10"], check=True, timeout=60)
        out.append(np.fromfile(raw, dtype="<i2"))
        out.append(np.zeros(RATE // 5, dtype=np.int16))
        k += 1
    return np.concatenate(out)[:seconds * RATE]


def index(recorder, at_ms):
    """The sample of a TimedRecorder's recording taken at now_ms at_ms."""
    return int(round((at_ms - recorder.time_of(0)) * RATE / 1000))


class Said:
    """A signal one client said: where it lies in its own microphone's
    recording, and its times."""

    def __init__(self, talker, signal):
        self.talker, self.signal = talker, signal.astype(np.float64)
        found = e2e_media.signal_delay(signal, talker.mic_samples, RATE)
        if not found.found:
            raise AssertionError("%s's microphone did not get its signal" % talker.name)
        self.start = int(round(found.delay_ms * RATE / 1000))
        self.start_ms = talker.mic.time_of(found.delay_ms)

    def span(self, skip_s, seconds):
        """Its samples in the microphone from skip_s on, for `seconds`."""
        lo = self.start + int(skip_s * RATE)
        return self.talker.mic_samples[lo:lo + int(seconds * RATE)]


def power(x):
    return float(np.mean(np.square(x))) if len(x) else 0.0


def db(ratio):
    return 10 * np.log10(max(ratio, 1e-12))


def heard(said, listener, skip_s, seconds, piece_s=2):
    """How strongly `said` reaches the listener's ear: per piece of piece_s,
    the ear's part that follows the piece as said into the microphone (a
    least-squares gain at the piece's best delay, so that other sound at
    the ear does not count), as a power ratio to the piece at the
    microphone; the median over the pieces, and the median delay in ms."""
    ear, ratios, delays = listener.ear_samples, [], []
    lo = index(listener.ear, said.start_ms)
    for k in range(int(seconds // piece_s)):
        at = int((skip_s + k * piece_s) * RATE)
        piece = said.talker.mic_samples[said.start + at:said.start + at + piece_s * RATE]
        # The piece arrives within 3 s of its time at the microphone.
        window = ear[max(0, lo + at):max(0, lo + at) + int((piece_s + 3) * RATE)]
        if power(piece) == 0 or len(window) < len(piece):
            continue
        match = e2e_media.signal_delay(piece, window, RATE, min_strength=0.2)
        shift = int(round(match.delay_ms * RATE / 1000))
        part = window[max(0, shift):max(0, shift) + len(piece)]
        if not match.found or shift < 0 or len(part) < len(piece):
            ratios.append(0.0)
            continue
        gain = float(np.dot(part, piece) / np.dot(piece, piece))
        ratios.append(gain * gain)
        delays.append(match.delay_ms)
    return (float(np.median(ratios)) if ratios else 0.0,
            float(np.median(delays)) if delays else None)


def lost_blocks(said, listener, skip_s, seconds, piece_s=2):
    """The share of the 20 ms blocks in which `said` speaks that the
    listener's ear lost: piece by piece at the piece's delay and gain there,
    each fifth of a second of it found again near that delay (the jitter
    buffers move it in steps of 20 ms), a block counts as lost only when the
    ear is silent for it: more than 30 dB below the block as said (times the
    piece's gain) at its fifth's lag or its neighbours' (the block's middle,
    2 ms in from each end, as the lag found may be a sample or two out).
    A block merely weakened (noise suppression, gain control) or moved with
    the lag is not lost. A piece not found at all is lost whole."""
    ear, lost, total = listener.ear_samples, 0, 0
    energy = np.concatenate([[0.0], np.cumsum(np.square(ear))])
    lo = index(listener.ear, said.start_ms)
    near, sub = int(0.002 * RATE), RATE // 5
    for k in range(int(seconds // piece_s)):
        at = int((skip_s + k * piece_s) * RATE)
        piece = said.talker.mic_samples[said.start + at:said.start + at + piece_s * RATE]
        blocks = [power(piece[i:i + BLOCK]) for i in range(0, len(piece) - BLOCK + 1, BLOCK)]
        if not blocks or max(blocks) == 0:
            continue
        # Blocks in which the talker speaks: within 20 dB of the loudest.
        speaking = [i for i, b in enumerate(blocks) if b > max(blocks) / 100]
        total += len(speaking)
        start = max(0, lo + at)
        window = ear[start:start + int((piece_s + 3) * RATE)]
        match = e2e_media.signal_delay(piece, window, RATE, min_strength=0.2)
        shift = int(round(match.delay_ms * RATE / 1000))
        part = window[max(0, shift):max(0, shift) + len(piece)]
        if not match.found or shift < 0 or len(part) < len(piece):
            lost += len(speaking)
            continue
        gain = float(np.dot(part, piece) / np.dot(piece, piece))
        # Each fifth's own lag, within 100 ms of the piece's.
        lags = []
        for h in range(0, len(piece), sub):
            base = start + shift + h - 5 * BLOCK
            found = e2e_media.signal_delay(piece[h:h + sub], ear[max(0, base):base + sub + 10 * BLOCK],
                                           RATE, min_strength=0.2, min_overlap_ms=150)
            lags.append(shift + int(round(found.delay_ms * RATE / 1000)) - 5 * BLOCK
                        if found.found and base >= 0 else shift)
        for i in speaking:
            j = i * BLOCK // sub
            loudest = 0.0
            for lag in set(lags[max(0, j - 1):j + 2]):
                first = start + lag + i * BLOCK + near
                last = first + BLOCK - 2 * near
                if first < 0 or last >= len(energy):
                    continue
                loudest = max(loudest, (energy[last] - energy[first]) / (BLOCK - 2 * near))
            lost += int(loudest < gain * gain * blocks[i] / 1000)
    return lost / max(total, 1)


def loop_lag(client, at_ms, piece_s=2):
    """The lag of the loop from the client's speaker to its microphone at
    now_ms at_ms (what the speaker played from then on, found in the
    microphone), in ms; None where the speaker was silent."""
    e, m = index(client.ear, at_ms), index(client.mic, at_ms)
    piece = client.ear_samples[max(0, e):max(0, e) + piece_s * RATE]
    window = client.mic_samples[max(0, m):max(0, m) + int((piece_s + 0.5) * RATE)]
    if power(piece) == 0 or len(window) < len(piece):
        return None
    found = e2e_media.signal_delay(piece, window, RATE, min_strength=0.5)
    return found.delay_ms if found.found else None


def clock_rate(client):
    ssrcs = re.findall(r"new ssrc ([0-9A-F]{8})", client.log())
    return {"01": 8000, "02": 16000}.get(ssrcs[-1][-2:], 0) if ssrcs else 0


def establish(a, b):
    def logs():
        return "\n--- A: %s\n--- B: %s" % (a.log_path, b.log_path)

    for client in (a, b):
        cc.wait_for(client.name + "'s window", lambda c=client: c.window() is not None, 60, logs)
    cc.wait_for("A's contact list", lambda: "return full name: " + b.display_name in a.log(), 60, logs)
    a.press("B's row in A's contacts", logs, b.display_name, role="table cell")
    cc.wait_for("B's incoming call", lambda: "Next-State = [CallReceivedState]" in b.log()
                or "action_callee_ui_call_received_and_ring" in b.log(), 60, logs)
    b.press("the incoming call's Answer", logs, "Answer", role="push button")
    for client in (a, b):
        cc.wait_for(client.name + " in the call", lambda c=client: any(s in c.log() for s in cc.IN_CALL),
                    60, logs)
    if VIDEO:
        a.press("the call page's Video", logs, "Video", role="check box")
        cc.wait_for("B showing A's video", lambda: "Next-State = [AudioVideoInProgState]" in b.log(), 60, logs)
        b.press("the video page's Video", logs, "Video", page=shows_video_page)
        for client in (b, a):
            cc.wait_for(client.name + "'s pictures", lambda c=client: cc.showing_pictures(c), 60, logs)
    # The sound engines start (and with video restart at 8 kHz).
    time.sleep(4)
    return logs


def phase(name, talks):
    """Plays each (talker, signal) at once and waits for them all."""
    log("phase %s (%d s)" % (name, max(len(s) for _, s in talks) // RATE))
    players = [talker.say(name, signal) for talker, signal in talks]
    for player in players:
        player.wait(timeout=len(talks[0][1]) // RATE + 60)
    time.sleep(PAUSE)


def echo_below(a, b, said, gain_ba, what):
    """How far below what it would be without echo handling `said` (A's,
    over B's loop) comes back to A's ear, in dB, and how far the loop's lag
    moved over the phase (ms); the figures are logged."""
    at_mic = power(said.span(CONVERGE, SECONDS))
    # The loop as B's microphone takes it.
    b_mic = type("Ear", (), {"ear_samples": b.mic_samples, "ear": b.mic})
    loop_at_b, _ = heard(said, b_mic, CONVERGE, SECONDS)
    back_start = index(a.ear, said.start_ms) + int(CONVERGE * RATE)
    echo_back, echo_delay = heard(said, a, CONVERGE, SECONDS)
    # All that reaches A's ear while only A talks, echo or not, over the
    # same stretch a second and a bit later.
    shift = int((echo_delay if echo_delay else 1200) * RATE / 1000)
    at_ear = power(a.ear_samples[back_start + shift:back_start + shift + SECONDS * RATE]) / at_mic
    without = loop_at_b * gain_ba
    below = db(without / max(at_ear, 1e-12))
    # The loop's own lag over the phase: the canceller follows a path whose
    # delay holds, less well one that drifts.
    first_ms = said.start_ms + (CONVERGE + 1) * 1000
    lags = [loop_lag(b, first_ms + k * 2000) for k in range(SECONDS // 2 - 1)]
    lags = [lag for lag in lags if lag is not None]
    drift = lags[-1] - lags[0] if len(lags) > 1 else 0.0
    log("the loop's lag at B over the %s phase: %s ms" % (what, " ".join("%.1f" % lag for lag in lags)))
    log("%s: the loop at B's microphone %.1f dB, B's microphone to A's ear %+.1f dB: without echo "
        "handling A would hear itself at %.1f dB; it hears %.1f dB (%.1f dB of it its own sound, %s ms "
        "late): %.1f dB below" % (what, db(loop_at_b), db(gain_ba), db(without), db(at_ear),
                                  db(echo_back), "%.0f" % echo_delay if echo_delay else "-", below))
    return below, drift


def run(a, b):
    logs = establish(a, b)
    seconds = CONVERGE + SECONDS
    talk_a, echo_a, both_a = (speech(a, seconds, k) for k in (0, 6, 12))
    talk_b, alone_b, both_b = (speech(b, seconds, k) for k in (3, 9, 15))
    chirps_a = e2e_media.test_signal(seconds, RATE, seed=7, gaps=False)
    for client in (a, b):
        client.record()
    time.sleep(1)
    b.loop()
    phase("echo", [(a, echo_a)])
    if ECHO_ONLY:
        phase("echo-chirps", [(a, chirps_a)])
    phase("b-talks", [(b, alone_b)])
    if not ECHO_ONLY:
        phase("double-talk", [(a, both_a), (b, both_b)])
        b.unloop()
        phase("both-talk", [(a, talk_a), (b, talk_b)])
    for client in (a, b):
        client.stop_records()
        cc.check(client.alive(), "%s ended during the call%s" % (client.name, logs()))
    a.press("the End button", logs, "End")
    rate = clock_rate(a), clock_rate(b)
    kind = "video" if VIDEO else "audio-only"
    log("%s call, sound at %s Hz (A) and %s Hz (B), sinks at %d Hz%s; load %s"
        % (kind, rate[0], rate[1], RATE, " kept running" if BUSY_SINKS else "", os.getloadavg()))

    # Echo: A's sound back at A's ear against what would come back without
    # echo handling (the loop at B's microphone, times B's microphone to A's ear).
    said = Said(a, echo_a)
    gain_ba, _ = heard(Said(b, alone_b), a, CONVERGE, SECONDS)
    below, drift = echo_below(a, b, said, gain_ba, "echo")
    failures = []
    if below < 25:
        failures.append("the echo only %.1f dB below what it would be without echo handling" % below)
    if ECHO_ONLY:
        chirps_below, chirps_drift = echo_below(a, b, Said(a, chirps_a), gain_ba, "chirps' echo")
        print("figures: call=%s sinks=%s echo_below=%.1fdB chirps_echo_below=%.1fdB "
              "loop_drift=%+.1fms/%+.1fms" % (kind, "busy" if BUSY_SINKS else "idle", below,
                                               chirps_below, drift, chirps_drift), flush=True)
        if chirps_below < 25:
            failures.append("the chirps' echo only %.1f dB below what it would be without echo "
                            "handling" % chirps_below)
        cc.check(not failures, "; ".join(failures) + "\n(recordings and logs under %s)" % WORK)
        return

    # Both talk, no loop: lost blocks each way.
    lost_ab = lost_blocks(Said(a, talk_a), b, CONVERGE, SECONDS)
    lost_ba = lost_blocks(Said(b, talk_b), a, CONVERGE, SECONDS)
    log("both talking: %.2f %% of A's 20 ms blocks lost at B's ear, %.2f %% of B's at A's ear"
        % (100 * lost_ab, 100 * lost_ba))

    # Double talk with the loop: each talker at the other's ear against
    # when it talked alone.
    a_alone, _ = heard(said, b, CONVERGE, SECONDS)
    a_both, _ = heard(Said(a, both_a), b, CONVERGE, SECONDS)
    b_both, _ = heard(Said(b, both_b), a, CONVERGE, SECONDS)
    drop_a, drop_b = db(a_alone / max(a_both, 1e-12)), db(gain_ba / max(b_both, 1e-12))
    log("double talk: A at B's ear %.1f dB below A alone, B at A's ear %.1f dB below B alone"
        % (drop_a, drop_b))
    print("figures: call=%s sinks=%s lost_a_at_b=%.2f%% lost_b_at_a=%.2f%% echo_below=%.1fdB "
          "double_talk_a_drop=%.1fdB double_talk_b_drop=%.1fdB loop_drift=%+.1fms"
          % (kind, "busy" if BUSY_SINKS else "idle", 100 * lost_ab, 100 * lost_ba, below, drop_a,
             drop_b, drift), flush=True)
    if max(lost_ab, lost_ba) > LOST_LIMIT:
        failures.append("more than %.0f %% of the blocks lost while both talk" % (100 * LOST_LIMIT))
    if drop_a > 6:
        failures.append("A's voice %.1f dB weaker at B's ear when both talk" % drop_a)
    cc.check(not failures, "; ".join(failures) + "\n(recordings and logs under %s)" % WORK)


def main():
    import json
    import shutil
    import signal
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    with open(os.path.join(SERVICE_DIR, "client-config.json")) as f:
        service = json.load(f)
    os.makedirs(WORK, exist_ok=True)
    a, b = Talker("A", 440, service), Talker("B", 1000, service)
    folders = [cc.service_replies(a, b, service), cc.service_replies(b, a, service)]
    # Wideband speech, as the local service agrees for two desktops.
    for folder in folders:
        path = os.path.join(folder, "dynamic_cfg")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("<extendedconfig ", "<extendedconfig audio='1' "))
    try:
        for client in (b, a):
            client.start()
        for client in (b, a):
            cc.wait_for(client.name + " signed in", lambda c=client: cc.SIGNED_IN in c.log(), 120,
                        client.log)
        run(a, b)
    finally:
        for client in (a, b):
            client.stop()
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
    print("ok")
