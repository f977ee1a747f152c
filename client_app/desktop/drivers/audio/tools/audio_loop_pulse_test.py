#!/usr/bin/env python3
"""audio_loop on a private PulseAudio (tests/sound/pulse_start.sh: a null
sink, its monitor as the microphone): a click each second is played, comes
back through the monitor, and OUT (captured) lags REF (the playback frame
handed out last at each captured buffer, the echo canceller's reference) by
the delay the buffer-delay driver reports, within 40 ms (the median lag: on a
busy machine the devices take and give buffers in bursts, which moves single
clicks of REF by a frame or more and drops some from it).

    audio_loop_pulse_test.py AUDIO_LOOP SOURCE_DIR WORK_DIR RATE
"""
import os
import shutil
import statistics
import struct
import subprocess
import sys
import wave

CLICKS = 10
TOLERANCE_MS = 40


def samples(path):
    with wave.open(path) as w:
        n = w.getnframes()
        return list(struct.unpack(f"<{n}h", w.readframes(n)))


def onsets(x, rate):
    """Where each click starts: a loud sample after half a second of quiet."""
    found, last_loud = [], -rate
    for i, v in enumerate(x):
        if abs(v) > 8000:
            if i - last_loud > rate // 2:
                found.append(i)
            last_loud = i
    return found


def main():
    program, source_dir, work, rate = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    work = os.path.join(work, str(rate))
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    scripts = os.path.join(source_dir, "tests", "sound")
    subprocess.run([os.path.join(scripts, "pulse_start.sh"), work, str(rate)], check=True)
    try:
        played = os.path.join(work, "in.wav")
        click = [20000] * (rate // 200) + [-20000] * (rate // 200)  # 10 ms
        signal = []
        for _ in range(CLICKS):
            signal += [0] * (rate - len(click)) + click
        signal += [0] * (rate // 2)  # the last click comes back too
        with wave.open(played, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(2)
            w.setframerate(rate)
            w.writeframes(struct.pack(f"<{len(signal)}h", *signal))
        env = dict(os.environ, HOME=os.path.join(work, "home"),
                   PULSE_SERVER="unix:" + os.path.join(work, "run", "native"),
                   XDG_DATA_HOME=os.path.join(work, "data"),
                   XDG_CONFIG_HOME=os.path.join(work, "config"))
        out, ref = os.path.join(work, "out.wav"), os.path.join(work, "ref.wav")
        run = subprocess.run([program, "--rate", str(rate), played, out, ref], env=env,
                             capture_output=True, text=True, timeout=120)
        print(run.stdout, run.stderr[-2000:])
        if run.returncode != 0:
            sys.exit("audio_loop failed")
        delay = int(next(l for l in run.stdout.splitlines() if l.startswith("delay_ms="))[9:])
    finally:
        subprocess.run([os.path.join(scripts, "pulse_stop.sh"), work])

    captured, reference = onsets(samples(out), rate), onsets(samples(ref), rate)
    # REF keeps one playback frame per captured buffer, so it may miss a
    # click; each click it has is paired with the next one captured.
    lags = []
    for r in reference:
        later = [o for o in captured if o > r]
        if later and later[0] - r < rate // 2:
            lags.append((later[0] - r) * 1000 / rate)
    print(f"delay_ms={delay} lags_ms={lags}")
    if len(lags) < 3:
        sys.exit(f"only {len(lags)} clicks came back (out {captured}, ref {reference})")
    lag = statistics.median(lags)
    if abs(lag - delay) > TOLERANCE_MS:
        sys.exit(f"OUT lags REF by {lag} ms (median of {lags}), the driver reports {delay} ms")


if __name__ == "__main__":
    main()
