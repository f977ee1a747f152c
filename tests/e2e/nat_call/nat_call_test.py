#!/usr/bin/python3
"""The configured two-program call (tests/e2e/configured_call) across the
two-client test's networks (tests/e2e/netlab).

  nat_call_test.py KIND PROGRAM WORK_DIR

KIND "symmetric": each program behind its own sequential symmetric NAT, the
    local service on the public side; the call connects direct by port
    prediction or relayed through the service's TURN server.
KIND "impaired": the programs joined through the impairment router (5 %
    random loss, 100 ms +- 30 ms each way); the direct way between them is
    closed until both have come up through the relay and have checked their
    second channel for a while, so the call switches from the relayed to a
    direct channel under way, one that runs straight to the peer.
KIND "narrowing": the programs joined through the impairment router with no
    loss, 30 ms +- 5 ms each way and a queue of 43 packets at 1 Mbit/s each
    way; NARROW_AFTER_S into the watch of B's window both directions narrow
    to 300 kbit/s, and the share of frozen steps in B's window after that is
    printed per 5 s and held to NARROWED_FROZEN_LIMIT: the picture keeps
    moving when the link narrows.
Each program runs in its client namespace with the synthetic camera's
bar-coded test picture. The call is held CALL_SECONDS (60): sound flows both
ways (each recording holds the other's tone), A's picture numbers shown in
B's window keep rising (a screenshot every 500 ms), and on the impaired link
the share of steps between screenshots with no new picture is printed against
FROZEN_GOAL and stays under FROZEN_LIMIT; the call-quality reports both
programs send count the call's time, lost packets or not (a report lost on
the way to the statistics server excepted). The measures are
printed. WORK_DIR keeps each client's folders, recordings and
logs for a look after a failure; on the impaired link its frozen.json holds
the steps watched and the frozen ones (nat_call_runs.py adds up several calls).

Run as root inside private namespaces (tests/nat/private_run.sh).
"""
import json
import os
import re
import sys
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(E2E, "netlab"))
sys.path.insert(0, os.path.join(E2E, "media"))
sys.path.insert(0, E2E)
from netlab import NetLab  # noqa: E402
import e2e_media as media  # noqa: E402
from e2e_harness import CAMERA, keeps_rising, load_script, picture_report  # noqa: E402

KIND, PROGRAM, WORK = sys.argv[1], sys.argv[2], os.path.abspath(sys.argv[3])
SERVICE_DIR = os.path.join(WORK, "service")
CALL_SECONDS = 60
# The goal for frozen pictures on the impaired link is 1 %. One step of the
# 109 watched is 0.9 %, so one unlucky loss more would fail a run that meets
# the goal on average: the share is printed against the goal, and the test
# fails only where the picture plainly stalls.
FROZEN_GOAL = 0.01
FROZEN_LIMIT = 0.10
# The narrowing link, in bytes per second, and when it narrows. A standing
# queue after the narrowing shows as pictures that stop for seconds; the
# pictures sent in the quarter second before the rate follows are late, and
# one 500 ms step in ten may show no new picture then.
WIDE_RATE = 125000
NARROW_RATE = 37500
NARROW_AFTER_S = 25
NARROWED_FROZEN_LIMIT = 0.10
# How the call went: the connection's lines ("Connection type: relayed",
# "Second channel without relay succeeds, ...").
ROUTE = re.compile(r"Connection type: |Second channel without relay|&relay=")


def load_configured_call():
    """configured_call_test.py as a module, with the arguments it reads at
    its start."""
    module = load_script(os.path.join(E2E, "configured_call", "configured_call_test.py"), "configured_call_test",
                         [PROGRAM, SERVICE_DIR, os.path.join(WORK, "clients")])
    module.CALL_SECONDS = CALL_SECONDS
    module.LOG_CONFIG += ",VideoRateController=trace"
    if KIND == "narrowing":
        # The rate decisions, to read why a narrowed call stalls.
        module.LOG_CONFIG += ",qosctrl=trace"
    return module


cc = load_configured_call()


class NatClient(cc.Client):
    """A configured-call client whose program runs in its namespace of the
    laboratory, asks the laboratory's STUN server and shows the bar-coded
    test picture."""

    def __init__(self, name, tone_hz, service, lab, index):
        super().__init__(name, tone_hz, service)
        self.lab = lab
        self.prefix = lab.client_prefix(index)
        with open(self.config) as f:
            settings = json.load(f)
        settings["stun"] = dict(service["stun"], **lab.stun_settings)
        with open(self.config, "w") as f:
            json.dump(settings, f, indent=1)

    def camera(self):
        return CAMERA

    def start(self):
        self.start_desktop()
        self.lab.check_desktop({"DISPLAY": self.display, "DBUS_SESSION_BUS_ADDRESS": self.bus})
        self.start_sound()
        self.camera_spec = self.camera()
        self.start_recording()
        with open(self.log_path, "wb") as out:
            self.program = cc.subprocess.Popen(self.prefix + [PROGRAM], env=self.env(), stdout=out,
                                               stderr=cc.subprocess.STDOUT)


class Measures:
    watch = None
    lab = None
    narrowed_ms = None


def narrow_link():
    Measures.narrowed_ms = media.now_ms()
    Measures.lab.set_rate(NARROW_RATE)
    print("the link narrowed to %d bytes a second" % NARROW_RATE, flush=True)


def narrowed_report(watch, narrowed_ms):
    """The frozen share of B's window's steps before and after the link
    narrowed, and per 5 s after: (before, after, lines)."""
    pairs = list(zip(watch.samples, watch.samples[1:]))

    def frozen(chosen):
        return sum(1 for (_, a), (_, b) in chosen if media.frozen_step(a, b))

    def share(chosen):
        return frozen(chosen) / len(chosen) if chosen else 1.0

    before = [p for p in pairs if p[1][0] <= narrowed_ms]
    after = [p for p in pairs if p[1][0] > narrowed_ms]
    lines = []
    for start in range(0, 30, 5):
        chosen = [p for p in after if start * 1000 < p[1][0] - narrowed_ms <= (start + 5) * 1000]
        if chosen:
            lines.append("%2d-%2d s after: %d of %d steps frozen" % (start, start + 5, frozen(chosen), len(chosen)))
    return share(before), share(after), len(after), lines


def watch_callee_pictures(a_check):
    """In place of the configured call's picture check: the callee's (B's)
    shown picture numbers watched for the rest of the call, the caller's
    window checked as there."""
    def check_pictures(client, shots=3):
        if client.name != "B":
            return a_check(client, shots)
        seconds = CALL_SECONDS - 5
        timer = threading.Timer(NARROW_AFTER_S, narrow_link) if KIND == "narrowing" else None
        if timer:
            timer.daemon = True
            timer.start()
        try:
            Measures.watch = media.watch_pictures(client.display, client.window(), seconds, spacing_ms=500)
        finally:
            # A watch that fails leaves no narrowing to come after the laboratory is down.
            if timer:
                timer.cancel()
        watch = Measures.watch
        read = sum(1 for _, code in watch.samples if code is not None)
        numbers = [code.picture_number for _, code in watch.samples if code is not None]
        rising = keeps_rising(numbers)
        for line in picture_report(watch, seconds, "A's"):
            print("B's window: " + line, flush=True)
        if not rising or read < len(watch.samples) // 2:
            media.screenshot(client.display, path=os.path.join(client.root, "no_rising_pictures.png"))
    return check_pictures


def service_replies(a, b, service, lab):
    """The configured call's service answers, with the relay at the
    laboratory's service address."""
    folders = [cc.service_replies(a, b, service), cc.service_replies(b, a, service)]
    for folder in folders:
        path = os.path.join(folder, "dynamic_cfg")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("127.0.0.1", lab.service_address))
    return folders


def route_lines(client):
    return [line for line in client.log().splitlines() if ROUTE.search(line)][-3:]


RELAYED = "Connection type: relayed"
SWITCHED = "Second channel: received ping reply and switch to second channel now"
LOG_TIME = re.compile(r"^(\d{4}) (\d\d) (\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})")


# The direct way opens as soon as both programs check their second channel:
# their first checks went out while it was closed, so the channel still
# switches under way. Opening it later is a race: the channel gives its
# checks 20 s, and a check's retransmissions come at 0.5, 1.5, 3.5, 7.5 and
# 15.5 s, so with one of them lost on the impaired link and the controlling
# agent's 2 s wait for a better pair the direct channel could miss its time.


def open_direct_way_when_relayed(lab, clients):
    """Waits (in a thread) until both programs came up through the relay and
    check their second channel, then opens the direct way between them."""
    def checking_second_channel(client):
        if not os.path.exists(client.log_path):
            return False
        log = client.log()
        return RELAYED in log and log.count("ice: checks start") >= 2

    def wait():
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline:
            if all(checking_second_channel(c) for c in clients):
                lab.block_direct(False)
                print("both programs came up relayed and check their second channel; the direct "
                      "way is open", flush=True)
                return
            time.sleep(0.1)
    thread = threading.Thread(target=wait, daemon=True)
    thread.start()
    return thread


def monotonic_ms_of(line):
    """The monotonic milliseconds (the watch's clock) of a log line's wall
    time stamp; None without one."""
    match = LOG_TIME.match(line)
    if not match:
        return None
    y, mo, d, h, mi, sec, ms = (int(v) for v in match.groups())
    wall = time.mktime((y, mo, d, h, mi, sec, 0, 0, -1)) * 1000 + ms
    return wall - (time.time() * 1000 - media.now_ms())


def switch_report(client, watch):
    """When the program switched to the direct channel, from the start of
    the watch of B's window."""
    first = watch.samples[0][0] if watch is not None and watch.samples else None
    times = [monotonic_ms_of(line) for line in client.log().splitlines() if SWITCHED in line]
    if not times or first is None:
        return "%s: no switch to the direct channel" % client.name
    return "%s switched to the direct channel at %s s of the watch" % (
        client.name, ", ".join("%.1f" % ((t - first) / 1000) for t in times if t is not None))


# The quality feedback goes out every 250 ms by the call's own schedule, and
# each report carries the count sent so far ("rtcpsent"), so the feedback
# between two reports tells how much time the second should count.
FEEDBACK_PERIOD_MS = 250


def call_reports(stats_path):
    """The call-quality reports the programs sent the service, by user id:
    (atotal, vtotal, aloss, rtcpsent) of each, in order."""
    reports = {}
    with open(stats_path, errors="replace") as f:
        for line in f:
            if not line.startswith("type=p&"):
                continue
            fields = dict(urllib.parse.parse_qsl(line.strip(), keep_blank_values=True))
            reports.setdefault(fields.get("uid"), []).append(
                tuple(int(fields.get(key) or 0) for key in ("atotal", "vtotal", "aloss", "rtcpsent")))
    return reports


def check_report_times(reports):
    """Each report counts the time since the one before in its audio block
    (before video) or its video block, lost packets or not. A report is one
    datagram to the statistics server, which crosses the impaired link too
    and may be lost there, so a missing report is no fault: where two
    reports in a row arrived, the second counts the time its feedback count
    says passed; and the feedback counts show the call's media running for
    most of the call. The last may follow the one before closely (the call's
    end), so it may count nothing."""
    cc.check(len(reports) == 2, "call reports from %d programs: %s" % (len(reports), sorted(reports)))
    # A report period as the reports show it: the most any one counts (a
    # client's first and last count less than a full period).
    period = max((row[0] + row[1] for rows in reports.values() for row in rows), default=0)
    covered = 0
    for uid, rows in sorted(reports.items()):
        print("%s's call reports (atotal, vtotal, aloss, rtcpsent): %s" % (uid, rows), flush=True)
        uncounted = [row for row in rows[:-1] if row[0] + row[1] <= 0]
        cc.check(not uncounted, "%s's reports count no time: %s" % (uid, uncounted))
        for before, after in zip(rows, rows[1:]):
            expected = (after[3] - before[3]) * FEEDBACK_PERIOD_MS
            counted = after[0] + after[1]
            if period and expected > 1.5 * period:
                print("%s: a report between rtcpsent %d and %d did not arrive"
                      % (uid, before[3], after[3]), flush=True)
                continue
            if after is rows[-1] and counted == 0:
                continue
            cc.check(abs(counted - expected) <= 1000,
                     "%s's report counts %d ms where its feedback says %d ms passed"
                     % (uid, counted, expected))
        covered = max(covered, rows[-1][3] * FEEDBACK_PERIOD_MS if rows else 0)
    cc.check(covered >= CALL_SECONDS * 1000 // 2,
             "the reports' feedback counts cover %d ms of a %d s call" % (covered, CALL_SECONDS))


def main():
    if KIND == "narrowing":
        lab = NetLab("impaired", loss=0, delay=30, jitter=5, rate=WIDE_RATE)
    else:
        lab = NetLab(KIND)
    Measures.lab = lab
    started = time.monotonic()
    clients = []
    folders = []
    try:
        lab.start()
        with open(lab.start_service(SERVICE_DIR)) as f:
            service = json.load(f)
        os.makedirs(cc.WORK, exist_ok=True)
        a, b = NatClient("A", 440, service, lab, 0), NatClient("B", 1000, service, lab, 1)
        clients = [a, b]
        folders = service_replies(a, b, service, lab)
        if KIND == "impaired":
            lab.block_direct(True)
            open_direct_way_when_relayed(lab, clients)
        for client in (b, a):
            client.start()
        for client in (b, a):
            client.start_tone()
        for client in (b, a):
            cc.wait_for(client.name + " signed in", lambda c=client: cc.SIGNED_IN in c.log(), 120, client.log)
        cc.moving_pictures = watch_callee_pictures(cc.moving_pictures)
        cc.call(a, b)
    finally:
        for client in clients:
            print("%s's route: %s" % (client.name, "\n  ".join(route_lines(client)) or "(no line)"))
            if KIND == "impaired":
                print(switch_report(client, Measures.watch), flush=True)
        for client in clients:
            client.stop()
        for folder in folders:
            cc.shutil.rmtree(folder, ignore_errors=True)
        lab.stop()
    print("the %s call took %.0f s from the network's start" % (KIND, time.monotonic() - started))
    watch = Measures.watch
    cc.check(watch is not None, "B's pictures were not watched")
    numbers = [code.picture_number for _, code in watch.samples if code is not None]
    cc.check(keeps_rising(numbers), "A's picture numbers in B's window did not keep rising: %s"
             % [code.picture_number if code else None for _, code in watch.samples])
    check_report_times(call_reports(os.path.join(SERVICE_DIR, "stats", "stats.log")))
    if KIND == "narrowing":
        cc.check(Measures.narrowed_ms is not None, "the link never narrowed")
        before, after, steps, lines = narrowed_report(watch, Measures.narrowed_ms)
        for line in lines:
            print(line, flush=True)
        with open(os.path.join(WORK, "narrowed.json"), "w") as f:
            json.dump({"steps_after": steps, "frozen_before": before, "frozen_after": after}, f)
        print("frozen before the narrowing: %.2f %%, in the %d steps after it: %.2f %% (at most %.0f %%)"
              % (100 * before, steps, 100 * after, 100 * NARROWED_FROZEN_LIMIT), flush=True)
        cc.check(after <= NARROWED_FROZEN_LIMIT,
                 "%.2f %% of B's pictures were frozen after the link narrowed (at most %.0f %% allowed)"
                 % (100 * after, 100 * NARROWED_FROZEN_LIMIT))
    if KIND == "impaired":
        for client, peer in ((clients[0], 1), (clients[1], 0)):
            cc.check(SWITCHED in client.log(), "%s did not switch from the relayed to the direct channel"
                     % client.name)
            # The channel switched to goes straight to the peer, not through
            # a relay (the peer's relay address would come as peer-reflexive).
            pairs = re.findall(r"ice: negotiation done: (\w+) \S+ -> (\w+) (\S+)", client.log())
            cc.check(pairs and pairs[-1][:2] == ("host", "host")
                     and pairs[-1][2].startswith(lab.client_address(peer) + ":"),
                     "%s's direct channel runs %s" % (client.name, pairs[-1:] or "nowhere"))
        steps = max(len(watch.samples) - 1, 0)
        with open(os.path.join(WORK, "frozen.json"), "w") as f:
            json.dump({"steps": steps, "frozen_steps": round(watch.frozen_share * steps)}, f)
        print("frozen on the impaired link: %.2f %% (goal: at most %.0f %%: %s)"
              % (100 * watch.frozen_share, 100 * FROZEN_GOAL,
                 "met" if watch.frozen_share <= FROZEN_GOAL else "NOT met"), flush=True)
        cc.check(watch.frozen_share <= FROZEN_LIMIT,
                 "%.2f %% of B's pictures were frozen on the impaired link (at most %.0f %% allowed)"
                 % (100 * watch.frozen_share, 100 * FROZEN_LIMIT))
    for client in clients:
        cc.check(client.exit_status in (0, -cc.signal.SIGTERM),
                 "%s ended with status %s: %s" % (client.name, client.exit_status, client.log_path))


if __name__ == "__main__":
    main()
    print("passed")
