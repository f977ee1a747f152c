#!/usr/bin/env python3
"""Two voice calls between two real programs on loopback, with accounts
configured beforehand (tests/e2e/configured_call): the first with the
service's usual call configuration, which has no "audio", the second with
"audio" 2.

  ilbc_call_test.py PROGRAM SERVICE_DIR WORK_DIR

PROGRAM is the desktop program, SERVICE_DIR the folder service/start.sh ran on
(its client-config.json and the service module's reply files), WORK_DIR where
each client's folders, sound and logs go (kept after the run).

In the first call both programs code their sound with Speex at 8 kHz: each
logs "speex/8000", sends under an SSRC ending in 01 and opens its microphone
at 8000 Hz; a train of chirps played into A's microphone turns up, stretch by
stretch, in B's speaker (the correlation the two-client test measures), each
stretch at most MOUTH_TO_EAR_LIMIT_MS after it was played (both timed by
recorders on the sinks). B talks from before it answers: the first of it A
hears was said at most FIRST_WORDS_LIMIT_MS after B's Answer. In the second
call both code with iLBC at 8 kHz, log "iLBC/8000", and B's speaker plays the
same train as soon. A hangs up each call from its call page. The sound
devices' sinks are kept running (ProgramSound.keep_sinks_running), as a sound
card runs.
"""
import os
import re
import shutil
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(E2E, "media"))
sys.path.insert(0, E2E)
import e2e_media as media  # noqa: E402
from e2e_harness import load_script  # noqa: E402

PROGRAM, SERVICE_DIR, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
# How long the chirps play into A's microphone in each call.
SIGNAL_SECONDS = 10
# The share of 2 s stretches of the chirps that B's speaker must play (as in
# the two-client test).
HEARD_SHARE = 0.6
# From A's microphone to B's speaker: 0.35 s in a steady call (the jitter
# buffer, the grouping of five frames, the player's ring of 200 ms).
MOUTH_TO_EAR_LIMIT_MS = 900
# B's words from before the Answer on: the first that A hears were said this
# soon after the Answer (the program opens its devices in 30 to 70 ms).
FIRST_WORDS_SECONDS = 60
FIRST_WORDS_LIMIT_MS = 300
ACCEPTED = "event_user_accept_call"
SSRC = re.compile(r"new ssrc ([0-9A-F]{8})")
CODEC = re.compile(r"init_codecs using (\S+)")


cc = load_script(os.path.join(E2E, "configured_call", "configured_call_test.py"), "configured_call_test",
                 [PROGRAM, SERVICE_DIR, WORK])


class VoiceClient(cc.Client):
    """A configured-call client whose microphone and speaker are the media
    instruments' PulseAudio sinks at 8 kHz (e2e_media.ProgramSound): a known
    signal is played into the microphone, the speaker is recorded with the
    time of each sample."""

    def start_sound(self):
        self.voice = media.ProgramSound(self.home, pulse_folder=self.sound)
        self.voice.keep_sinks_running()
        self.pulse_env = dict(self.voice.pulse.env)

    def start_recording(self):
        pass

    def stop_recording(self):
        pass

    def stop(self):
        super().stop()
        if hasattr(self, "voice"):
            self.voice.stop()

    def capture_rates(self):
        """The sample rates of the recordings PulseAudio serves now (the
        program's microphone)."""
        listed = cc.subprocess.run(["pactl", "list", "source-outputs"], env=self.pulse_env,
                                   capture_output=True, text=True, timeout=30).stdout
        return re.findall(r"Sample Specification: \S+ \S+ (\d+)Hz", listed)


def write_replies(a, b, service, audio):
    """The configured call's service answers for both, with "audio" in the
    extended configuration of both ends when given."""
    folders = [cc.service_replies(a, b, service), cc.service_replies(b, a, service)]
    if audio is not None:
        for folder in folders:
            path = os.path.join(folder, "dynamic_cfg")
            with open(path) as f:
                text = f.read()
            changed = text.replace("<extendedconfig ", "<extendedconfig audio='%s' " % audio)
            cc.check(changed != text, "no extended configuration in %s" % path)
            with open(path, "w") as f:
                f.write(changed)
    return folders


def logged_at_ms(text, line):
    """media.now_ms() when the program logged the last line holding `line`
    (its log stamps are this machine's wall clock, to the millisecond)."""
    stamped = [l for l in text.splitlines() if line in l]
    cc.check(stamped, "no %r logged" % line)
    wall = time.mktime(time.strptime(stamped[-1][:19], "%Y %m %d %H:%M:%S")) + float(stamped[-1][19:23])
    return wall * 1000 - (time.time() * 1000 - media.now_ms())


def voice_call(a, b, codec, reference, signal_path, first_words=None):
    """A calls B, B answers; both code with `codec` at 8 kHz; the chirps in
    A's microphone are found in B's speaker; A hangs up. With first_words (a
    gapless train, written to first_words[1]), B says it from before the
    Answer on, and the first of it that A hears must have been said at most
    FIRST_WORDS_LIMIT_MS after the Answer."""
    def logs():
        return "\n--- A: %s\n--- B: %s" % (a.log_path, b.log_path)

    since = {c.name: len(c.log()) for c in (a, b)}

    def new_log(client):
        return client.log()[since[client.name]:]

    a.press("B's row in A's contacts", logs, b.display_name, role="table cell")
    cc.wait_for("B's incoming call", lambda: "Next-State = [CallReceivedState]" in new_log(b)
                or "action_callee_ui_call_received_and_ring" in new_log(b), 60, logs)
    if first_words:
        b_said = media.TimedRecorder(b.voice.pulse, "vemba_mic.monitor")
        a_heard = media.TimedRecorder(a.voice.pulse, "vemba_speaker.monitor")
        playing = b.voice.pulse.streams("sink-inputs")
        b_talk = b.voice.play_microphone(first_words[1])
        b.voice.pulse.wait_for_streams("sink-inputs", playing + 1)
        time.sleep(0.5)  # past the player's own buffering
    b.press("the incoming call's Answer", logs, "Answer", role="push button")
    for client in (a, b):
        cc.wait_for(client.name + " in the call", lambda c=client: any(s in new_log(c) for s in cc.IN_CALL),
                    60, logs)
    for client in (a, b):
        cc.wait_for(client.name + "'s sound stream", lambda c=client: SSRC.search(new_log(c)), 30, logs)
    for client in (a, b):
        text = new_log(client)
        codecs = CODEC.findall(text)
        print("%s codes with %s, SSRC %s" % (client.name, codecs, SSRC.findall(text)), flush=True)
        cc.check(codecs and set(codecs) == {codec}, "%s did not code with %s: %s%s"
                 % (client.name, codec, codecs, logs()))
        cc.check(all(s.endswith("01") for s in SSRC.findall(text)),
                 "%s's sound stream is not at 8 kHz: %s" % (client.name, SSRC.findall(text)))
        cc.check("AudioMediaPipeline using extendedconfig AUDIO" not in text,
                 "%s took the wideband setting%s" % (client.name, logs()))
        rates = cc.wait_for(client.name + "'s microphone", client.capture_rates, 30, logs)
        cc.check(set(rates) == {"8000"}, "%s's microphone is open at %s Hz" % (client.name, rates))
    said = media.TimedRecorder(a.voice.pulse, "vemba_mic.monitor")
    heard = media.TimedRecorder(b.voice.pulse, "vemba_speaker.monitor")
    player = a.voice.play_microphone(signal_path)
    player.wait(timeout=SIGNAL_SECONDS + 30)
    # The jitter buffer, grouping and pacing hold some of it back.
    cc.time.sleep(2)
    played, spoken = heard.stop(), said.stop()
    if first_words:
        b_talk.terminate()
        first_heard_ms = first_words_heard(first_words[0], b_said, a_heard,
                                           logged_at_ms(new_log(b), ACCEPTED))
        shown = None if first_heard_ms is None else "%.0f" % first_heard_ms
        print("%s: B's first words after the Answer that A heard were said %s ms after it (load %s)"
              % (codec, shown, load()), flush=True)
        cc.check(first_heard_ms is not None and first_heard_ms <= FIRST_WORDS_LIMIT_MS,
                 "A heard B's words from %s ms after the Answer on (%s)" % (shown, a.log_path))
    for client in (a, b):
        cc.check(client.alive(), "%s ended during the call%s" % (client.name, logs()))
    a.press("the call page's End", logs, "End")
    for client in (a, b):
        cc.wait_for(client.name + " back from the call",
                    lambda c=client: new_log(c).rfind(cc.SIGNED_IN) > max(new_log(c).rfind(s) for s in cc.IN_CALL),
                    60, logs)
    for client in (a, b):
        cc.wait_for(client.name + "'s contacts after the call",
                    lambda c=client: back_on_contacts(new_log(c)) or not c.alive(), 60, logs)
        cc.check(client.alive(), "%s ended after the call%s" % (client.name, logs()))
    pieces = media.signal_pieces(reference, played)
    found = [p for p in pieces if p.match.found]
    at_mouth = media.signal_delay(reference, spoken)
    cc.check(at_mouth.found, "A's microphone did not carry the chirps (%s)" % (at_mouth,))
    # Each stretch from A's microphone to B's speaker, both timed on this
    # machine's clock.
    delays = [heard.time_of(p.match.delay_ms) - said.time_of(at_mouth.delay_ms + p.offset_ms)
              for p in found]
    print("%s: A's chirps in B's speaker, by 2 s stretch: %s; mouth to ear %s ms (load %s)" % (
        codec, ", ".join("%.2f at %d ms" % (p.match.strength, p.match.delay_ms - p.offset_ms) for p in pieces),
        ", ".join("%.0f" % d for d in delays), load()), flush=True)
    cc.check(len(found) >= HEARD_SHARE * len(pieces), "with %s B's speaker played %d of %d stretches of A's "
             "chirps (%s)" % (codec, len(found), len(pieces), b.log_path))
    cc.check(max(delays) <= MOUTH_TO_EAR_LIMIT_MS, "with %s A's chirps took up to %.0f ms from A's microphone "
             "to B's speaker (%s)" % (codec, max(delays), b.log_path))
    for client in (a, b):
        errors = cc.unexpected_errors(new_log(client))
        cc.check(not errors, "%s logged:\n%s" % (client.name, "\n".join(errors[:20])))


def back_on_contacts(text):
    """Whether the contacts showed once the call ended: after the first
    signed-in state that followed the call (every message handled in that
    state logs it again)."""
    ended = text.find(cc.SIGNED_IN, max(text.rfind(s) for s in cc.IN_CALL))
    return ended >= 0 and text.find(cc.BACK_ON_CONTACTS, ended) >= 0


def first_words_heard(reference, said, heard, answered_ms):
    """Milliseconds from the Answer to when the first stretch of `reference`
    that `heard` carried was said into `said` (TimedRecorders), or None."""
    spoken, carried = said.stop(), heard.stop()
    at_mouth = media.signal_delay(reference, spoken)
    if not at_mouth.found or not len(carried):
        return None
    train_start = said.time_of(at_mouth.delay_ms)
    first = media.first_arrival(reference, carried, train_start - heard.time_of(0),
                                answered_ms - heard.time_of(0))
    if first is None:
        return None
    return heard.time_of(first.at_ms) - first.delay_ms - answered_ms


def load():
    return "%.2f" % os.getloadavg()[0]


def main():
    # A terminated run cleans up as an interrupted one does.
    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    with open(os.path.join(SERVICE_DIR, "client-config.json")) as f:
        service = cc.json.load(f)
    os.makedirs(WORK, exist_ok=True)
    a, b = VoiceClient("A", 440, service), VoiceClient("B", 1000, service)
    signal_path = os.path.join(WORK, "chirps.raw")
    reference = media.write_test_signal(signal_path, SIGNAL_SECONDS)
    words_path = os.path.join(WORK, "first_words.raw")
    words = media.write_test_signal(words_path, FIRST_WORDS_SECONDS, seed=4, gaps=False)
    folders = write_replies(a, b, service, None)
    started = []
    try:
        for client in (b, a):
            client.start()
            started.append(client)
        for client in (b, a):
            cc.wait_for(client.name + " signed in", lambda c=client: cc.SIGNED_IN in c.log(), 120, client.log)
        for client in (a, b):
            cc.wait_for(client.name + "'s window", lambda c=client: c.window() is not None, 60, client.log)
        cc.wait_for("A's contact list", lambda: "return full name: " + b.display_name in a.log(), 60, a.log)
        # Speex first: the instruments and the call path as the other calls
        # have them, before the codec changes.
        voice_call(a, b, "speex/8000", reference, signal_path, first_words=(words, words_path))
        folders = write_replies(a, b, service, "2")
        voice_call(a, b, "iLBC/8000", reference, signal_path)
    finally:
        for client in started:
            client.stop()
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)
    for client in (a, b):
        cc.check(client.exit_status in (0, -signal.SIGTERM),
                 "%s ended with status %s: %s" % (client.name, client.exit_status, client.log_path))


if __name__ == "__main__":
    main()
    print("ok")
