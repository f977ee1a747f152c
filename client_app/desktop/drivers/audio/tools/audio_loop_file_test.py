#!/usr/bin/env python3
"""audio_loop through alsa-lib's file plugin with null slaves (byte-exact,
unpaced): the played file is 10 silent frames, then IN; what the program
captured is what the capture device delivered, from the start.

    audio_loop_file_test.py AUDIO_LOOP WORK_DIR RATE
"""
import os
import shutil
import subprocess
import sys
import wave


def frames(path):
    with wave.open(path) as w:
        return w.readframes(w.getnframes())


def main():
    program, work, rate = sys.argv[1], sys.argv[2], int(sys.argv[3])
    work = os.path.join(work, str(rate))
    shutil.rmtree(work, ignore_errors=True)
    home = os.path.join(work, "home")
    os.makedirs(home)
    played, captured = os.path.join(work, "played.raw"), os.path.join(work, "captured.raw")
    source = os.path.join(work, "source.raw")
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write(f"""
pcm.vemba_play {{
  type file
  slave.pcm "null"
  file "{played}"
  format "raw"
}}
pcm.vemba_rec {{
  type file
  slave.pcm "null"
  file "{captured}"
  infile "{source}"
  format "raw"
}}
pcm.!default {{
  type asym
  playback.pcm "vemba_play"
  capture.pcm "vemba_rec"
}}
""")
    played_in = os.path.join(work, "in.wav")
    # Known signals: noise to play, a sweep for the microphone to deliver.
    subprocess.run(["sox", "-n", "-r", str(rate), "-b", "16", "-c", "1", played_in,
                    "synth", "1.3", "whitenoise", "vol", "0.5"], check=True)
    subprocess.run(["sox", "-n", "-r", str(rate), "-b", "16", "-c", "1", "-t", "raw", source,
                    "synth", "4", "sine", "300-900"], check=True)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(work, "data"),
               XDG_CONFIG_HOME=os.path.join(work, "config"))
    out, ref = os.path.join(work, "out.wav"), os.path.join(work, "ref.wav")
    run = subprocess.run([program, "--rate", str(rate), played_in, out, ref], env=env,
                         capture_output=True, text=True, timeout=120)
    print(run.stdout, run.stderr[-2000:])
    if run.returncode != 0:
        return "audio_loop failed"
    problems = []
    frame = rate // 50 * 2
    wanted = frames(played_in)
    got = open(played, "rb").read()
    if got[:10 * frame] != bytes(10 * frame):
        problems.append("the first 10 played frames are not silent")
    if got[10 * frame:10 * frame + len(wanted)] != wanted:
        problems.append("IN was not played whole and in order after the silence")
    captured_out = frames(out)
    if len(captured_out) != len(wanted):
        problems.append(f"OUT holds {len(captured_out)} bytes, not {len(wanted)}")
    if open(captured, "rb").read()[:len(captured_out)] != captured_out:
        problems.append("OUT differs from what the capture device delivered")
    if open(source, "rb").read()[:len(captured_out)] != captured_out:
        problems.append("OUT differs from the microphone's signal")
    if len(frames(ref)) != len(captured_out):
        problems.append("REF and OUT differ in length")
    if "delay_ms=" not in run.stdout:
        problems.append("no delay_ms line")
    return "; ".join(problems) or None


if __name__ == "__main__":
    error = main()
    if error:
        print("FAIL:", error)
        sys.exit(1)
