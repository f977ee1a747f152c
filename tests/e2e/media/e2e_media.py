"""Media instruments of the two-client test and of bench/e2e: a known sound for
the microphone and where it turns up in a recording, ALSA devices of files
for one program, the bar codes of the synthetic camera's test picture
(platform/camera/synthetic/test_pattern.h) in a screenshot, and what a program
costs (processor share, resident memory).

Times are milliseconds of CLOCK_MONOTONIC (now_ms), the clock the camera
stamps its pictures with; both programs run on this machine.

Sound on a machine without a sound card: alsa-lib's "null" device runs as fast
as it is asked, so a program whose microphone read a file through it would get
a minute of sound in a blink. The devices here go through a private
PulseAudio's null sinks instead (PulseServer), which take and give sound in
real time: ProgramSound gives one program its microphone and speaker there
(what works whether or not the program talks to PulseAudio itself);
asoundrc_text also puts alsa-lib's file plugins in front of them for a
program that does not.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import threading
import time
from collections import namedtuple

import numpy as np

# The rate the call's audio path opens its devices at with video (speex/8000).
RATE = 8000
# The bar code's payloads are the low 24 bits.
CODE_MASK = 0xFFFFFF
CODE_CELLS = 40
_START_GUARD = (1, 0, 1, 0)
_END_GUARD = (0, 1, 0, 1)


def now_ms():
    """Milliseconds of CLOCK_MONOTONIC, as the camera stamps its pictures."""
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1_000_000


# --- sound -----------------------------------------------------------------

def test_signal(seconds, rate=RATE, seed=1, gaps=True):
    """A train of chirps of different lengths, bands and gaps (none repeats,
    so the correlation with a recording has one clear peak), in the voice band
    a speech codec keeps; int16 samples, at most half of full scale. Without
    gaps the chirps follow each other at once: sound in every stretch, to
    tell when a path starts carrying it."""
    rng = np.random.default_rng(seed)
    total = int(seconds * rate)
    out = np.zeros(total, dtype=np.float64)
    pos = int(0.1 * rate)
    while pos < total:
        length = int(rng.uniform(0.15, 0.35) * rate)
        f0, f1 = rng.uniform(300, 900), rng.uniform(1200, min(3200, rate * 0.4))
        if rng.random() < 0.5:
            f0, f1 = f1, f0
        t = np.arange(length) / rate
        phase = 2 * np.pi * (f0 * t + (f1 - f0) * t * t / (2 * t[-1] if length > 1 else 1))
        if gaps:
            envelope = np.hanning(length)
        else:  # short ramps: no quiet stretch where two chirps meet
            ramp = min(length // 2, int(0.005 * rate))
            envelope = np.ones(length)
            envelope[:ramp] = np.linspace(0.2, 1, ramp)
            envelope[length - ramp:] = np.linspace(1, 0.2, ramp)
        burst = np.sin(phase) * envelope
        end = min(total, pos + length)
        out[pos:end] = burst[:end - pos]
        pos = end + (int(rng.uniform(0.1, 0.4) * rate) if gaps else 0)
    return (out * 16000).astype(np.int16)


def write_test_signal(path, seconds, rate=RATE, lead_ms=0, seed=1, gaps=True):
    """Writes test_signal as raw signed 16-bit little-endian mono (what the
    file plugin's microphone reads), after lead_ms of silence; returns the
    signal without the silence."""
    sig = test_signal(seconds, rate, seed, gaps)
    lead = np.zeros(int(lead_ms * rate / 1000), dtype=np.int16)
    with open(path, "wb") as f:
        f.write(lead.astype("<i2").tobytes())
        f.write(sig.astype("<i2").tobytes())
    return sig


def read_raw(path):
    """Raw signed 16-bit little-endian mono samples of a file (an odd last
    byte is left out)."""
    with open(path, "rb") as f:
        data = f.read()
    return np.frombuffer(data[:len(data) // 2 * 2], dtype="<i2").astype(np.int16)


SignalMatch = namedtuple("SignalMatch", "found delay_ms strength")


def signal_delay(reference, recorded, rate=RATE, min_strength=0.3, min_overlap_ms=500):
    """Where `reference` turns up in `recorded` (sample arrays at `rate`):
    delay_ms is the position in `recorded` of the reference's first sample
    (negative when the recording began after it), strength the correlation
    coefficient of the overlapping parts at that delay (1 for a copy, at any
    level). found when the strength reaches min_strength over at least
    min_overlap_ms of overlap."""
    ref = np.asarray(reference, dtype=np.float64)
    rec = np.asarray(recorded, dtype=np.float64)
    if len(ref) == 0 or len(rec) == 0 or not ref.any() or not rec.any():
        return SignalMatch(False, 0.0, 0.0)
    n = len(ref) + len(rec) - 1
    size = 1 << (n - 1).bit_length()
    corr = np.fft.irfft(np.fft.rfft(rec, size) * np.conj(np.fft.rfft(ref, size)), size)
    # corr[k] pairs rec[i + k] with ref[i]; negative k wrap to the end.
    lags = np.concatenate([np.arange(0, len(rec)), np.arange(-(len(ref) - 1), 0)])
    values = np.concatenate([corr[:len(rec)], corr[size - (len(ref) - 1):]])
    # Normalise by the energy of the overlaps, so that a partial overlap at
    # the edge does not beat the full one, and a loud stretch does not win.
    ref_energy = np.concatenate([[0.0], np.cumsum(ref * ref)])
    rec_energy = np.concatenate([[0.0], np.cumsum(rec * rec)])
    ref_lo = np.clip(-lags, 0, len(ref))
    ref_hi = np.clip(len(rec) - lags, 0, len(ref))
    e_ref = ref_energy[ref_hi] - ref_energy[ref_lo]
    e_rec = rec_energy[ref_hi + lags] - rec_energy[ref_lo + lags]
    overlap = ref_hi - ref_lo
    min_overlap = int(min_overlap_ms * rate / 1000)
    denom = np.sqrt(e_ref * e_rec)
    score = np.where((denom > 0) & (overlap >= min(min_overlap, len(ref))),
                     values / np.where(denom > 0, denom, 1), 0.0)
    best = int(np.argmax(score))
    lag = int(lags[best])
    lo, hi = ref_lo[best], ref_hi[best]
    a, b = ref[lo:hi], rec[lo + lag:hi + lag]
    strength = 0.0
    if hi - lo > 1 and a.std() > 0 and b.std() > 0:
        strength = float(np.corrcoef(a, b)[0, 1])
    found = strength >= min_strength and (hi - lo) >= min(min_overlap, len(ref))
    return SignalMatch(bool(found), lag * 1000.0 / rate, strength)


def holds_whole_signal(reference, recorded, rate=RATE):
    """Whether `recorded` holds all of `reference`: found, and recorded on
    past its last sample."""
    match = signal_delay(reference, recorded, rate)
    return match.found and match.delay_ms * rate / 1000 + len(reference) <= len(recorded)


def wait_for_whole_signal(reference, recording, seconds=10, rate=RATE):
    """Until recording() (samples that grow as they arrive) holds all of
    `reference`, or `seconds` have passed: what arrives late is judged by
    the caller."""
    deadline = time.monotonic() + seconds
    while not holds_whole_signal(reference, recording(), rate) and time.monotonic() < deadline:
        time.sleep(0.1)


SoundArrival = namedtuple("SoundArrival", "at_ms delay_ms")


def _best_match(ref, ref_energy, piece, lo, hi):
    """The best normalised correlation of `piece` with a window of ref[lo:hi],
    and where in ref that window starts (ref_energy: the running sum of ref's
    squares, from 0); (-1, lo) when there is nothing to compare."""
    window = len(piece)
    norm = np.sqrt(np.dot(piece, piece))
    if norm == 0 or hi - lo < window:
        return -1.0, lo
    energies = ref_energy[lo + window:hi + 1] - ref_energy[lo:hi - window + 1]
    scores = np.correlate(ref[lo:hi], piece, "valid") / (norm * np.sqrt(np.maximum(energies, 1e-9)))
    best = int(np.argmax(scores))
    return float(scores[best]), lo + best


def first_arrival(reference, recorded, reference_start_ms, search_from_ms, rate=RATE,
                  window_ms=60, step_ms=20, min_strength=0.6, max_delay_ms=2000, confirm=10,
                  confirm_share=0.8, follow_ms=160):
    """When `reference` first turns up in `recorded`, on the recording's own
    time line (its first sample at 0 ms) from search_from_ms on, where the
    reference's first sample was played at reference_start_ms: the first
    window of window_ms (in steps of step_ms) that correlates with some
    stretch of the reference played up to max_delay_ms before it, and whose
    next `confirm` windows mostly (confirm_share of them) correlate with the
    reference at a delay within follow_ms of the one before. A player
    starting up on a busy machine plays its first words late and then drops
    what it holds back to catch up (the delay falls 80-120 ms at once), and a
    jitter buffer moves its delay a frame at a time.
    at_ms is where that window begins, delay_ms how long after its playing
    it came; None when nothing came. Other sounds (a ring tone, noise,
    another train) match no stretch of the train for long."""
    ref = np.asarray(reference, dtype=np.float64)
    rec = np.asarray(recorded, dtype=np.float64)
    per_ms = rate / 1000
    window = int(window_ms * per_ms)
    ref_energy = np.concatenate([[0.0], np.cumsum(ref * ref)])
    reach = int(follow_ms * per_ms)
    i = max(0, int(search_from_ms * per_ms))
    while i + window <= len(rec):
        at_ms = i / per_ms
        lo = max(0, int((at_ms - max_delay_ms - reference_start_ms) * per_ms))
        hi = min(len(ref), int((at_ms - reference_start_ms) * per_ms) + window)
        score, start = _best_match(ref, ref_energy, rec[i:i + window], lo, hi)
        if score >= min_strength:
            # Samples from the reference's time line to the recording's,
            # followed from window to window.
            lag, held = i - start, 0
            for k in range(1, confirm + 1):
                j = i + k * window
                if j + window > len(rec):
                    break
                near = max(0, j - lag - reach), min(len(ref), j - lag + reach + window)
                next_score, next_start = _best_match(ref, ref_energy, rec[j:j + window], *near)
                if next_score >= min_strength:
                    held += 1
                    lag = j - next_start
            if held >= confirm_share * confirm:
                return SoundArrival(at_ms, at_ms - (reference_start_ms + start / per_ms))
        i += int(step_ms * per_ms)
    return None


PieceMatch = namedtuple("PieceMatch", "offset_ms match")


def signal_pieces(reference, recorded, rate=RATE, piece_ms=2000):
    """signal_delay of each piece_ms stretch of `reference` on its own, with
    the stretch's offset into the reference. A receiver's jitter buffer may
    move its playout delay during a call, which spoils one correlation over
    the whole signal though every stretch is heard."""
    ref = np.asarray(reference)
    step = int(piece_ms * rate / 1000)
    return [PieceMatch(start * 1000.0 / rate,
                       signal_delay(ref[start:start + step], recorded, rate))
            for start in range(0, len(ref) - step + 1, step)]


class PulseServer:
    """A private PulseAudio in `folder` whose sinks are null sinks (mono,
    signed 16-bit, `rate`): they take what is played and give silence (their
    monitors: what was played) in real time. Stops with the object or stop()."""

    def __init__(self, folder, sinks=("vemba_mic", "vemba_speaker"), rate=RATE):
        self.folder = os.path.abspath(folder)
        self.sinks = tuple(sinks)
        run = os.path.join(self.folder, "run")
        os.makedirs(run, exist_ok=True)
        os.chmod(run, 0o700)
        self.socket = os.path.join(run, "native")
        if os.path.exists(self.socket):
            os.unlink(self.socket)
        args = ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit",
                "--use-pid-file=no",
                "-L", f"module-native-protocol-unix socket={self.socket} auth-anonymous=1"]
        for sink in self.sinks:
            args += ["-L", f"module-null-sink sink_name={sink} rate={rate} channels=1 "
                           "format=s16le"]
        args += [f"--log-target=file:{os.path.join(self.folder, 'pulseaudio.log')}"]
        self.env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=run, PULSE_RUNTIME_PATH=run,
                        PULSE_SERVER=f"unix:{self.socket}")
        self._process = subprocess.Popen(args, env=self.env, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(self.socket) and subprocess.run(
                    ["pactl", "info"], env=self.env, capture_output=True).returncode == 0:
                return
            if self._process.poll() is not None:
                break
            time.sleep(0.1)
        self.stop()
        raise RuntimeError(f"PulseAudio did not come up; see {self.folder}/pulseaudio.log")

    def streams(self, kind):
        """How many streams of the kind ("source-outputs": recordings,
        "sink-inputs": playbacks) the server has now."""
        listed = subprocess.run(["pactl", "list", "short", kind], env=self.env, capture_output=True,
                                text=True, timeout=30).stdout
        return len(listed.splitlines())

    def wait_for_streams(self, kind, count, seconds=30):
        """Until the server has at least `count` streams of the kind."""
        deadline = time.monotonic() + seconds
        while self.streams(kind) < count:
            if time.monotonic() > deadline:
                raise AssertionError(f"fewer than {count} {kind} after {seconds} s")
            time.sleep(0.05)

    def stop(self):
        if self._process.poll() is None:
            self._process.terminate()
            try:
                self._process.wait(5)
            except subprocess.TimeoutExpired:
                self._process.kill()
                self._process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def asoundrc_text(mic_file, speaker_file, pulse=None, mic_sink="vemba_mic",
                  speaker_sink="vemba_speaker"):
    """The .asoundrc of one program: its default capture device (the
    microphone) gives mic_file (raw signed 16-bit little-endian mono, then
    silence once it ends) and its default playback device (the speaker) writes
    all it plays to speaker_file, raw in the format it opened with.

    With `pulse` (a PulseServer) both go through that server's null sinks,
    which pace them in real time: the microphone reads mic_sink's monitor
    (nothing plays there, so it is silence the file's sound replaces), the
    speaker plays into speaker_sink. A None file leaves that device on the
    sink alone, for measurements at the sink (TimedRecorder, play_into).
    Without `pulse`, alsa-lib's null device: no pacing (files at once).

    The default device carries a hint, so that the program lists it. It is
    the .asoundrc's only while no PulseAudio answers the program (no
    PULSE_SERVER): otherwise alsa-lib's pulse hook puts it on that server
    (ProgramSound works either way)."""
    if pulse is None:
        mic_slave = speaker_slave = '"null"'
    else:
        server = f'server "unix:{pulse.socket}"'
        mic_slave = f'{{ type pulse; {server}; device "{mic_sink}.monitor" }}'
        speaker_slave = f'{{ type pulse; {server}; device "{speaker_sink}" }}'
    if mic_file is None:
        capture = mic_slave
    else:
        capture = (f'{{ type file; slave.pcm {mic_slave}; file "/dev/null"; '
                   f'infile "{mic_file}"; format "raw" }}')
    if speaker_file is None:
        playback = speaker_slave
    else:
        playback = (f'{{ type file; slave.pcm {speaker_slave}; file "{speaker_file}"; '
                    f'format "raw" }}')
    text = (f"pcm.vemba_mic {capture}\n"
            f"pcm.vemba_speaker {playback}\n"
            'pcm.!default { type asym; playback.pcm "vemba_speaker"; capture.pcm "vemba_mic"; '
            'hint { show on; description "Test sound devices" } }\n')
    if pulse is not None:
        text += (f'ctl.!default {{ type pulse; server "unix:{pulse.socket}"; '
                 f'sink "{speaker_sink}"; source "{mic_sink}.monitor" }}\n')
    return text


class ProgramSound:
    """One program's sound devices, for a program whose HOME is `home`: a
    PulseServer of its own (in pulse_folder, default home/pulse) whose
    default sink is the speaker ("vemba_speaker") and default source the
    microphone ("vemba_mic.monitor": what is played into "vemba_mic"), and an
    .asoundrc in home with ALSA's default device on them. Start the program
    with env() in its environment: with a PulseAudio answering, alsa-lib's
    pulse hook puts the default device on that server, so both ways the
    program's sound goes through these sinks in real time.

    speaker_file, when given, gets all the speaker plays (raw signed 16-bit
    mono at `rate`) from now on; mic_file, when given, is played into the
    microphone at once (play_microphone plays one later). stop() (or the end
    of a with block) stops it all."""

    def __init__(self, home, mic_file=None, speaker_file=None, pulse_folder=None, rate=RATE):
        os.makedirs(home, exist_ok=True)
        self.rate = rate
        self.pulse = PulseServer(pulse_folder or os.path.join(home, "pulse"),
                                 sinks=("vemba_speaker", "vemba_mic"), rate=rate)
        self._processes = []
        try:
            subprocess.run(["pactl", "set-default-source", "vemba_mic.monitor"], env=self.pulse.env,
                           check=True, capture_output=True, timeout=30)
            with open(os.path.join(home, ".asoundrc"), "w") as f:
                f.write(asoundrc_text(None, None, self.pulse))
            if speaker_file is not None:
                with open(speaker_file, "wb") as out:
                    self._processes.append(subprocess.Popen(
                        ["pacat", "--record", "-d", "vemba_speaker.monitor", "--raw",
                         f"--rate={rate}", "--channels=1", "--format=s16le"],
                        env=self.pulse.env, stdout=out, stderr=subprocess.DEVNULL))
            if mic_file is not None:
                self.play_microphone(mic_file)
        except BaseException:
            self.stop()
            raise

    def env(self):
        """What the program's environment needs."""
        return {"PULSE_SERVER": f"unix:{self.pulse.socket}"}

    def keep_sinks_running(self):
        """Records each sink's monitor from now on at a low latency (and
        drops it), so that the sinks run in short blocks. A null sink nobody
        records or plays into renders in blocks of up to 2 s, and takes on a
        new stream's lower latency only when its current block ends: a
        program's microphone opened then gets nothing, and its speaker plays
        nothing, for up to 2 s. The sinks are in short blocks 2 s from now."""
        for sink in self.pulse.sinks:
            self._processes.append(subprocess.Popen(
                ["pacat", "--record", "-d", f"{sink}.monitor", "--raw", f"--rate={self.rate}",
                 "--channels=1", "--format=s16le", "--latency-msec=5"],
                env=self.pulse.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

    def play_microphone(self, path):
        """Plays a raw file (signed 16-bit mono at the rate) into the
        microphone; the process is returned (and stopped with the rest)."""
        player = play_into(self.pulse, "vemba_mic", path, self.rate)
        self._processes.append(player)
        return player

    def stop(self):
        for process in self._processes:
            if process.poll() is None:
                process.send_signal(signal.SIGINT)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self._processes = []
        self.pulse.stop()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class TimedRecorder:
    """Records a PulseAudio source (e.g. "vemba_speaker.monitor") from now
    until stop(), and keeps when each sample arrived: time_of(i) is when
    sample i was taken, in now_ms, to the few milliseconds of the recording's
    own latency (the same for every TimedRecorder, so it cancels in a
    difference of two)."""

    def __init__(self, pulse, source, rate=RATE):
        self.rate = rate
        self._chunks = []
        self._origin = None  # now_ms of sample 0
        self._process = subprocess.Popen(
            ["pacat", "--record", "-d", source, "--raw", f"--rate={rate}", "--channels=1",
             "--format=s16le", "--latency-msec=5"],
            env=pulse.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        fd = self._process.stdout.fileno()
        samples = 0
        while True:
            data = os.read(fd, 4096)
            if not data:
                return
            arrived = time.clock_gettime_ns(time.CLOCK_MONOTONIC) / 1e6
            self._chunks.append(data)
            samples += len(data) // 2
            # The earliest arrival for its position is the least delayed one.
            origin = arrived - samples * 1000.0 / self.rate
            if self._origin is None or origin < self._origin:
                self._origin = origin

    def samples(self):
        """The samples recorded so far (int16)."""
        data = b"".join(list(self._chunks))
        return np.frombuffer(data[:len(data) // 2 * 2], dtype="<i2").astype(np.int16)

    def stop(self):
        """The samples recorded (int16)."""
        self._process.send_signal(signal.SIGINT)
        try:
            self._process.wait(5)
        except subprocess.TimeoutExpired:
            self._process.kill()
            self._process.wait()
        self._thread.join()
        self._process.stdout.close()
        return self.samples()

    def time_of(self, sample_ms):
        """now_ms at which the sample sample_ms into the recording was taken."""
        if self._origin is None:
            raise RuntimeError("the recording received nothing")
        return self._origin + sample_ms


def play_into(pulse, sink, path, rate=RATE):
    """Plays a raw file (mono signed 16-bit) into a sink; returns the process
    (wait for it, or terminate it). Its latency is generous, so that a busy
    machine does not cut gaps into the sound: a TimedRecorder on the sink's
    monitor tells when it was played."""
    return subprocess.Popen(["pacat", "--playback", "-d", sink, "--raw", f"--rate={rate}",
                             "--channels=1", "--format=s16le", "--latency-msec=200", path],
                            env=pulse.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --- pictures --------------------------------------------------------------

Barcode = namedtuple("Barcode", "picture_number capture_ms x y cell")


def _crc8(line, payload):
    crc = 0
    for byte in (line, payload >> 16 & 0xFF, payload >> 8 & 0xFF, payload & 0xFF):
        crc ^= byte
        for _ in range(8):
            crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
    return crc


def load_rgb(image):
    """An RGB picture (height x width x 3, uint8) from an array, a Screenshot
    or any picture file ffmpeg reads (PNG, PPM ...)."""
    if isinstance(image, Screenshot):
        return image.rgb
    if isinstance(image, np.ndarray):
        return image
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=width,height", "-of", "csv=p=0", str(image)],
                           capture_output=True, text=True, check=True)
    width, height = (int(v) for v in probe.stdout.strip().split(",")[:2])
    raw = subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", str(image),
                          "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, dtype=np.uint8).reshape(height, width, 3)


def _read_line(luma_row, x0, x1):
    """(line, payload) of the code line from x0 to x1 on one pixel row, or
    None when its guards or check do not hold."""
    cell = (x1 - x0) / CODE_CELLS
    bits = []
    for k in range(CODE_CELLS):
        a = int(round(x0 + (k + 0.25) * cell))
        b = max(a + 1, int(round(x0 + (k + 0.75) * cell)))
        bits.append(1 if luma_row[a:b].mean() < 128 else 0)
    if tuple(bits[:4]) != _START_GUARD or tuple(bits[-4:]) != _END_GUARD:
        return None
    value = 0
    for bit in bits[4:36]:
        value = value << 1 | bit
    payload, check = value >> 8, value & 0xFF
    for line in (0, 1):
        if _crc8(line, payload) == check:
            return line, payload
    return None


def _read_row(luma_row, black):
    """Code lines found along one pixel row: (line, payload, x0, x1)."""
    width = len(black)
    edges = np.flatnonzero(black[1:] != black[:-1]) + 1
    if len(edges) < 8:
        return []
    bounds = np.concatenate([[0], edges, [width]])
    runs = np.diff(bounds)
    run_black = black[bounds[:-1]]
    hits = []
    # A start guard: a black run after white, then white, black of about the
    # same width.
    for j in np.flatnonzero(run_black[1:-3]) + 1:
        r = runs[j:j + 3]
        unit = r.mean()
        if unit < 1.5 or r.min() < 0.6 * unit or r.max() > 1.4 * unit or runs[j - 1] < 1.2 * unit:
            continue
        x0 = bounds[j]
        want = x0 + CODE_CELLS * unit
        # The end: a black run's end followed by the white quiet zone; the
        # nearest to where the start guard's width puts it that reads.
        ends = []
        for k in range(j + 3, len(runs) - 1):
            end = bounds[k + 1]
            if end > want + 6 * unit:
                break
            if run_black[k] and end >= want - 6 * unit and runs[k + 1] >= 1.2 * unit:
                ends.append(end)
        for end in sorted(ends, key=lambda e: abs(e - want)):
            code = _read_line(luma_row, x0, end)
            if code is not None:
                hits.append(code + (float(x0), float(end)))
                break
    return hits


def read_barcodes(image):
    """The test picture's bar codes in a picture (path, RGB array or
    Screenshot): Barcode(picture_number, capture_ms, x, y, cell) for every
    code both of whose lines read on at least two pixel rows, the biggest
    (the far end's picture, not the inset of one's own) first. Pictures shown
    mirrored or upside down read too. Numbers and times are the low 24 bits
    (CODE_MASK)."""
    rgb = load_rgb(image).astype(np.float32)
    luma = 0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]
    black = luma < 128
    width = luma.shape[1]
    groups = {}  # (mirrored, line, payload, x0 bucket) -> [(row, x0, cell)]
    for row in range(luma.shape[0]):
        # A picture shown mirrored (as one's own often is) reads from the right.
        for mirrored, step in ((False, 1), (True, -1)):
            for line, payload, x0, x1 in _read_row(luma[row, ::step], black[row, ::step]):
                cell = (x1 - x0) / CODE_CELLS
                left = width - x1 if mirrored else x0
                key = (mirrored, line, payload, int(left // max(4.0, 2 * cell)))
                groups.setdefault(key, []).append((row, left, cell))
    lines = {0: [], 1: []}
    for (mirrored, line, payload, _), rows in groups.items():
        if len(rows) >= 2:
            r = np.array(rows)
            lines[line].append((mirrored, payload, float(np.median(r[:, 0])),
                                float(np.median(r[:, 1])), float(np.median(r[:, 2]))))
    found = []
    for mirrored, number, row0, x0, cell in lines[0]:
        # Line 1 lies next to line 0, about six cells away (a line is a
        # twelfth of the picture's height, the code 3/5 of it wide).
        partners = [(abs(row1 - row0), ms)
                    for mirrored1, ms, row1, x1, cell1 in lines[1]
                    if mirrored1 == mirrored and abs(x1 - x0) < 2 * cell
                    and 0 < abs(row1 - row0) < 12 * cell and abs(cell1 - cell) < 0.2 * cell]
        if partners:
            found.append((mirrored, Barcode(number, min(partners)[1], x0, row0, cell)))
    # Where a code reads as drawn, what its reversed cells happen to give is
    # no code; and a code whose rows fell into two groups is one code.
    codes = []
    for mirrored, code in sorted(found, key=lambda f: f[0]):
        if not any(abs(c.x - code.x) < 2 * c.cell and abs(c.y - code.y) < 12 * c.cell
                   and (mirrored or c.picture_number == code.picture_number) for c in codes):
            codes.append(code)
    codes.sort(key=lambda c: -c.cell)
    return codes


def code_age_ms(shot_ms, capture_ms):
    """How long before shot_ms (now_ms) a picture stamped capture_ms (its low
    24 bits) was taken."""
    return (int(shot_ms) - int(capture_ms)) & CODE_MASK


# shot_ms: halfway through the read; grab_ms: how long the read took (the
# screen may have changed at any moment of it).
Screenshot = namedtuple("Screenshot", "rgb shot_ms grab_ms", defaults=(0,))


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_uint8)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int),
                ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong),
                ("green_mask", ctypes.c_ulong), ("blue_mask", ctypes.c_ulong)]


_x11 = None


def _xlib():
    global _x11
    if _x11 is None:
        lib = ctypes.CDLL("libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                     ctypes.POINTER(ctypes.c_ulong)] + \
            [ctypes.POINTER(ctypes.c_int)] * 2 + [ctypes.POINTER(ctypes.c_uint)] * 4
        lib.XTranslateCoordinates.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong,
                                              ctypes.c_int, ctypes.c_int,
                                              ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_int),
                                              ctypes.POINTER(ctypes.c_ulong)]
        lib.XGetImage.restype = ctypes.POINTER(_XImage)
        lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        lib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        _x11 = lib
    return _x11


def screenshot(display, window=None, path=None):
    """What X display `display` (":12") shows: the whole screen, or the part
    of it where `window` (an id, as xdotool gives it) is. Read straight from
    the server, so shot_ms (now_ms, halfway through the read) is within a few
    milliseconds of what was on the screen. Also written to `path` (PNG) when
    given."""
    x = _xlib()
    dpy = x.XOpenDisplay(display.encode())
    if not dpy:
        raise RuntimeError(f"cannot open X display {display}")
    try:
        root = x.XDefaultRootWindow(dpy)
        child = ctypes.c_ulong()
        ix, iy = ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = (ctypes.c_uint() for _ in range(4))
        x.XGetGeometry(dpy, root, ctypes.byref(child), ctypes.byref(ix), ctypes.byref(iy),
                       ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth))
        left, top, width, height = 0, 0, w.value, h.value
        if window is not None:
            x.XGetGeometry(dpy, int(window), ctypes.byref(child), ctypes.byref(ix),
                           ctypes.byref(iy), ctypes.byref(w), ctypes.byref(h),
                           ctypes.byref(border), ctypes.byref(depth))
            ox, oy = ctypes.c_int(), ctypes.c_int()
            x.XTranslateCoordinates(dpy, int(window), root, 0, 0, ctypes.byref(ox),
                                    ctypes.byref(oy), ctypes.byref(child))
            # The part on the screen.
            x0, y0 = max(0, ox.value), max(0, oy.value)
            x1, y1 = min(width, ox.value + w.value), min(height, oy.value + h.value)
            if x1 <= x0 or y1 <= y0:
                raise RuntimeError(f"window {window} is not on the screen")
            left, top, width, height = x0, y0, x1 - x0, y1 - y0
        before = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        image = x.XGetImage(dpy, root, left, top, width, height, ctypes.c_ulong(-1).value, 2)
        after = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        if not image:
            raise RuntimeError("XGetImage failed")
        try:
            img = image.contents
            if img.bits_per_pixel != 32:
                raise RuntimeError(f"{img.bits_per_pixel} bits a pixel are not read")
            raw = np.ctypeslib.as_array(img.data, shape=(img.height * img.bytes_per_line,))
            pixels = raw.reshape(img.height, img.bytes_per_line)[:, :img.width * 4]
            pixels = pixels.reshape(img.height, img.width, 4)
            rgb = np.ascontiguousarray(pixels[..., [2, 1, 0]])  # B, G, R, X in memory
        finally:
            x.XDestroyImage(image)
    finally:
        x.XCloseDisplay(dpy)
    shot = Screenshot(rgb, (before + after) // 2 // 1_000_000, (after - before) / 1e6)
    if path is not None:
        write_png(path, rgb)
    return shot


PictureWatch = namedtuple("PictureWatch", "samples rising frozen_share ages_ms grabs_ms",
                          defaults=((),))


def frozen_step(before, after):
    """Whether a step between two screenshots' codes (None: none read) shows
    no new picture."""
    return before is None or after is None or before.picture_number == after.picture_number


def watch_pictures(display, window=None, seconds=10, spacing_ms=500):
    """Screenshots of `display` (or of `window` on it) every spacing_ms for
    `seconds`, each read for the biggest bar code (the far end's picture):
    samples is [(shot_ms, Barcode or None)]; rising whether the picture
    numbers read kept rising (allowing for the wrap at 2^24); frozen_share
    the share of steps from one screenshot to the next with no new picture
    (no code read counts as no new picture); ages_ms the pictures' ages
    (code_age_ms), each within half of its screenshot's read time (grabs_ms,
    one for each sample). The camera sends at least 5 pictures a second, so a
    picture still shown after 500 ms is frozen."""
    samples = []
    grabs = []
    end = now_ms() + seconds * 1000
    while True:
        started = now_ms()
        shot = screenshot(display, window)
        codes = read_barcodes(shot)
        samples.append((shot.shot_ms, codes[0] if codes else None))
        grabs.append(shot.grab_ms)
        if started + spacing_ms >= end:
            break
        time.sleep(max(0.0, (started + spacing_ms - now_ms()) / 1000))
    numbers = [code.picture_number for _, code in samples if code is not None]
    steps = [(b - a) & CODE_MASK for a, b in zip(numbers, numbers[1:])]
    rising = len(numbers) >= 2 and all(0 < step < CODE_MASK // 2 for step in steps)
    pairs = list(zip(samples, samples[1:]))
    frozen = sum(1 for (_, a), (_, b) in pairs if frozen_step(a, b))
    ages = [code_age_ms(t, code.capture_ms) for t, code in samples if code is not None]
    return PictureWatch(samples, rising, frozen / len(pairs) if pairs else 1.0, ages, grabs)


Arrival = namedtuple("Arrival", "picture_number capture_ms delay_ms within_ms")


def _signed_age_ms(at_ms, capture_ms):
    """at_ms (now_ms, with its fraction) less capture_ms (low 24 bits):
    negative for a moment before the capture."""
    age = code_age_ms(at_ms, capture_ms)
    if age > CODE_MASK // 2:
        age -= CODE_MASK + 1
    return age + at_ms % 1


def picture_arrivals(display, window=None, seconds=10, spacing_ms=5):
    """When each of the far end's pictures first showed on `display` (or in
    `window`): screenshots as fast as the server gives them (spacing_ms
    apart) for `seconds`, each kept when it differs from the one before and
    read for its bar codes afterwards (reading takes longer than a picture
    shows). A picture number first read in a kept screenshot came on the
    screen after the start of the screenshot before it (which did not show
    it yet), after its capture and before the end of its own screenshot:
    Arrival's delay_ms is the middle of that span less the capture time,
    within_ms half of its length.
    Pictures whose screenshot before read no code are left out (no telling
    when they came)."""
    kept = []  # (start of the screenshot before, start, end, rgb)
    previous_start = None
    last = None
    end = now_ms() + seconds * 1000
    while now_ms() < end:
        started = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        shot = screenshot(display, window)
        ended = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        if last is None or shot.rgb.shape != last.shape or not np.array_equal(shot.rgb, last):
            kept.append((previous_start, started, ended, shot.rgb))
        last = shot.rgb
        previous_start = started
        time.sleep(spacing_ms / 1000)
    arrivals = []
    seen = set()
    shown = None
    for before, started, ended, rgb in kept:
        codes = read_barcodes(rgb)
        code = codes[0] if codes else None
        if code is not None and code.picture_number not in seen:
            seen.add(code.picture_number)
            if shown is not None and before is not None:
                # Ages at both ends of the span; a picture shows no sooner
                # than it was taken.
                earliest = max(0.0, _signed_age_ms(before / 1e6, code.capture_ms))
                latest = max(earliest, _signed_age_ms(ended / 1e6, code.capture_ms))
                arrivals.append(Arrival(code.picture_number, code.capture_ms,
                                        (earliest + latest) / 2, (latest - earliest) / 2))
        shown = code
    return arrivals


def _owns_display(xvfb, number):
    """Whether this server listens on the display's socket: of two servers
    that picked the same number, the loser exits and the winner listens."""
    listening = subprocess.run(["ss", "-xlpH", f"src @/tmp/.X11-unix/X{number}"],
                               capture_output=True, text=True).stdout
    return f"pid={xvfb.pid}," in listening


def start_xvfb(size="1024x768", seconds=20):
    """A private Xvfb on a free display: (process, ":N"). Two servers that
    start at once may pick the same number, and the loser exits: it is
    started again."""
    for _ in range(5):
        read_fd, write_fd = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                 f"{size}x24", "-nolisten", "tcp"], pass_fds=(write_fd,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.read(16).strip()
        display = f":{number}"
        deadline = time.monotonic() + seconds
        while number.isdigit() and xvfb.poll() is None and time.monotonic() < deadline:
            if _owns_display(xvfb, number) and subprocess.run(
                    ["xdotool", "getdisplaygeometry"], env=dict(os.environ, DISPLAY=display),
                    capture_output=True).returncode == 0:
                return xvfb, display
            time.sleep(0.05)
        if xvfb.poll() is None:
            xvfb.terminate()
        xvfb.wait()
    raise RuntimeError("Xvfb did not start")


def write_png(path, rgb):
    height, width = rgb.shape[:2]
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "rawvideo",
                    "-pix_fmt", "rgb24", "-s", f"{width}x{height}", "-i", "-", "-frames:v", "1",
                    str(path)], input=np.ascontiguousarray(rgb).tobytes(), check=True)


# --- what a program costs --------------------------------------------------

def cpu_seconds(pid):
    """Processor time (user and system) process `pid` has used, in seconds."""
    with open(f"/proc/{pid}/stat") as f:
        # The name in parentheses may hold spaces: count fields after it.
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class CpuShare:
    """The share of one processor process `pid` uses from start to share()
    (0.5: half of one core)."""

    def __init__(self, pid):
        self.pid = pid
        self._cpu = cpu_seconds(pid)
        self._wall = time.monotonic()

    def share(self):
        return (cpu_seconds(self.pid) - self._cpu) / max(1e-6, time.monotonic() - self._wall)


def resident_kb(pid):
    """Resident memory of process `pid` (VmRSS), in KiB."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"process {pid} reports no resident memory")


def tool_missing(*names):
    """The first of the named programs that is not installed, or None."""
    for name in names:
        if shutil.which(name) is None:
            return name
    return None
