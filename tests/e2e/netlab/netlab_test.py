#!/usr/bin/python3
"""The two-client test's networks (netlab.py), proved with real traffic.

  netlab_test.py CASE [PROGRAM]

symmetric_sign_in: behind the two symmetric NATs each new UDP destination
    gets the next port of 40000..40099 on the NAT's own outside address; a
    display and session bus started outside the laboratory serve both client
    namespaces; two real programs (PROGRAM), one in each client namespace,
    sign in at the local service in the service namespace, which sees them
    come from the NATs' outside addresses, and each finds its NAT symmetric
    against the service's two STUN ports.
impaired_path: two real programs sign in through the impairment router;
    datagrams from one client to an echo in the other come back with both
    directions' loss and delay, those to an echo at the service with one
    direction's (the router's 5 %, 100 ms +- 30 ms); the measures are
    printed.

Run as root inside private namespaces (tests/nat/private_run.sh).
"""
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from netlab import NAT_TESTS, SOURCE, NetLab, run  # noqa: E402

SIGNED_IN = "Next-State = [LoginCompletedState]"
SYMMETRIC_RESULT = re.compile(r"nat_type_detector: result: symm_type (\d+), port1 (\d+), port2 (\d+)")
DISPLAY_TESTS = os.path.join(SOURCE, "tests", "display")


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def read(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


class Desktop:
    """The test desktop (tests/display/start_desktop.sh: Xvfb, icewm with its
    tray, a session bus), started in the test's own namespace."""

    def __init__(self, folder):
        self.folder = folder
        run([os.path.join(DISPLAY_TESTS, "start_desktop.sh"), folder], timeout=60)
        self.env = {"DISPLAY": read(os.path.join(folder, "display")).strip(),
                    "DBUS_SESSION_BUS_ADDRESS": read(os.path.join(folder, "dbus_address")).strip()}

    def stop(self):
        run([os.path.join(DISPLAY_TESTS, "stop_desktop.sh"), self.folder], timeout=60)


class Program:
    """One user's program in a client namespace, with private XDG folders and
    a fresh account at the service that the client knows as signed up."""

    def __init__(self, program, prefix, service_config, stun_settings, desktop_env, folder):
        self.folder = folder
        runtime = os.path.join(folder, "run")
        os.makedirs(runtime, mode=0o700)
        with open(service_config) as f:
            settings = json.load(f)
        settings["device"] = {"username": "n%d" % random.randrange(10**12),
                              "password": "Pw-%d" % random.randrange(10**12), "registered": "true"}
        settings["stun"].update(stun_settings)
        settings["log"] = {"config": "win_ui=debug,init=trace,jingle=debug,network=debug"}
        config = os.path.join(folder, "config.json")
        with open(config, "w") as f:
            json.dump(settings, f)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_DATA_HOME=os.path.join(folder, "data"),
                   XDG_CONFIG_HOME=os.path.join(folder, "config"), HOME=folder, VEMBA_CONFIG=config,
                   QT_QPA_PLATFORM="xcb", DBUS_SYSTEM_BUS_ADDRESS="unix:path=/nonexistent/vemba-test",
                   PULSE_SERVER="unix:/nonexistent/vemba-no-sound-server", **desktop_env)
        self.log_path = os.path.join(folder, "out.txt")
        with open(self.log_path, "wb") as out:
            self.process = subprocess.Popen(prefix + [program], env=env, stdout=out,
                                            stderr=subprocess.STDOUT)

    def log(self):
        return read(self.log_path)

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# Ports of the service namespace that the NAT check sends to.
OBSERVED_PORTS = (7101, 7102, 7103)

# In the service namespace: the source of one datagram to each port, as JSON.
OBSERVER = """
import json, socket, sys
address, ports = sys.argv[1], [int(p) for p in sys.argv[2:]]
socks = []
for port in ports:
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((address, port))
    s.settimeout(20)
    socks.append(s)
print("ready", flush=True)
print(json.dumps([list(s.recvfrom(100)[1]) for s in socks]), flush=True)
"""

SENDER = """
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 5000))
for port in sys.argv[2:]:
    s.sendto(b"x", (sys.argv[1], int(port)))
"""


def nat_mappings(lab, index):
    """The outside address and port of client `index`'s one local port
    towards each of OBSERVED_PORTS."""
    observer = subprocess.Popen(lab.service_prefix + ["python3", "-c", OBSERVER, lab.service_address,
                                                      *map(str, OBSERVED_PORTS)],
                                stdout=subprocess.PIPE, text=True)
    check(observer.stdout.readline().strip() == "ready", "the observer did not start")
    run(lab.client_prefix(index) + ["python3", "-c", SENDER, lab.service_address,
                                    *map(str, OBSERVED_PORTS)])
    line = observer.stdout.readline()
    observer.wait(timeout=30)
    return [tuple(pair) for pair in json.loads(line)]


class SignedIn:
    """The service in the laboratory's service namespace, the test desktop,
    and a real program in each client namespace, signed in."""

    def __init__(self, lab, program, folder):
        self.lab = lab
        self.desktop = None
        self.programs = []
        config = lab.start_service(os.path.join(folder, "service"))
        with open(config) as f:
            self.xmpp_port = json.load(f)["xmpp_port"]
        self.desktop = Desktop(os.path.join(folder, "desktop"))
        lab.check_desktop(self.desktop.env)
        for index in (0, 1):
            home = os.path.join(folder, "user%d" % index)
            os.mkdir(home)
            self.programs.append(Program(program, lab.client_prefix(index), config, lab.stun_settings,
                                         self.desktop.env, home))
        for index, user in enumerate(self.programs):
            wait_for("client %d signing in" % index, lambda: SIGNED_IN in user.log(), 120)
            check(user.process.poll() is None, "client %d ended:\n%s" % (index, user.log()))
            check("ERROR" not in user.log(), "an ERROR line while signing in:\n" + user.log())

    def check_connections(self):
        """The service sees each client come from its public address."""
        lab = self.lab
        connections = run(lab.service_prefix + ["ss", "-Htn", "state", "established", "src %s:%d" %
                                                (lab.service_address, self.xmpp_port)]).stdout
        print("the service's client connections:\n" + connections)
        for index in (0, 1):
            check(lab.public_address(index) + ":" in connections,
                  "no connection from %s:\n%s" % (lab.public_address(index), connections))

    def print_outputs(self):
        for index, user in enumerate(self.programs):
            print("---- client %d's output:\n%s" % (index, user.log()))

    def stop(self):
        for user in self.programs:
            user.stop()
        if self.desktop:
            self.desktop.stop()


def with_programs(lab, program, before, after=None):
    """Builds the laboratory, runs before() on the bare network, signs a
    program in from each client namespace, runs after(signed_in) and takes
    everything down."""
    folder = tempfile.mkdtemp(prefix="netlab_test_")
    signed_in = None
    try:
        lab.start()
        before()
        signed_in = SignedIn(lab, program, folder)
        signed_in.check_connections()
        if after:
            after(signed_in)
    except BaseException:
        if signed_in:
            signed_in.print_outputs()
        raise
    finally:
        if signed_in:
            signed_in.stop()
        lab.stop()
        shutil.rmtree(folder, ignore_errors=True)


def case_symmetric_sign_in(program):
    lab = NetLab("symmetric")

    def nat_behaviour():
        # Each new destination of one local port gets the next port of the
        # range on the NAT's own outside address.
        for index in (0, 1):
            mappings = nat_mappings(lab, index)
            print("client %d's port 5000 seen as %s" % (index, mappings))
            check({address for address, _ in mappings} == {lab.public_address(index)},
                  "client %d not behind its NAT: %s" % (index, mappings))
            ports = [port for _, port in mappings]
            check(all(port in NetLab.NAT_PORTS for port in ports), "ports outside the NAT's range")
            check(all(b == a + 1 for a, b in zip(ports, ports[1:])),
                  "not the next port for each new destination: %s" % ports)

    def detections(signed_in):
        # Each program finds its NAT symmetric, with two ports of the NAT's
        # range: what port prediction starts from.
        for index, user in enumerate(signed_in.programs):
            wait_for("client %d's symmetric NAT detection" % index,
                     lambda: SYMMETRIC_RESULT.search(user.log()), 60)
            found = SYMMETRIC_RESULT.search(user.log())
            print("client %d: %s" % (index, found.group(0)))
            ports = [int(found.group(2)), int(found.group(3))]
            check(found.group(1) == "6" and ports[0] != ports[1] and
                  all(port in NetLab.NAT_PORTS for port in ports),
                  "client %d did not find its NAT symmetric: %s" % (index, found.group(0)))

    with_programs(lab, program, nat_behaviour, detections)


def echo_round_trips(lab, prefix, address, count=1000, gap_ms=5):
    """Round trips of `count` datagrams from client 0 to an echo at `address`
    in the namespace of `prefix`: (share lost, round trips in ms, in order)."""
    echo = subprocess.Popen(prefix + ["python3", os.path.join(NAT_TESTS, "udp_echo.py"), address, "7000"])
    try:
        wait_for("the echo", lambda: run(prefix + ["ss", "-Hlun", "src %s:7000" % address]).stdout.strip(),
                 20)
        done = run(lab.client_prefix(0) + ["python3", os.path.join(NAT_TESTS, "impair_probe.py"),
                                           address, "7000", str(count), "100", str(gap_ms), "1500"],
                   timeout=120)
    finally:
        echo.terminate()
        echo.wait(timeout=30)
    result = json.loads(done.stdout)
    return 1.0 - len(result["arrived"]) / count, result["rtts"], result["arrived"]


def case_impaired_path(program):
    lab = NetLab("impaired")

    def measures():
        # Each row: where the echo runs, how many router passes a round trip
        # takes, the bounds of the loss share.
        paths = [
            ("the other client", lab.client_prefix(1), lab.client_address(1), 2, 0.06, 0.14),
            ("the service", lab.service_prefix, lab.service_address, 1, 0.025, 0.08),
        ]
        for what, prefix, address, passes, low, high in paths:
            lost, rtts, arrived = echo_round_trips(lab, prefix, address)
            mean, spread = statistics.mean(rtts), statistics.pstdev(rtts)
            print("to %s: %.1f %% lost, round trip %.1f ms on average, %.1f to %.1f ms, "
                  "standard deviation %.1f ms, %s" %
                  (what, 100 * lost, mean, min(rtts), max(rtts), spread,
                   "reordered" if arrived != sorted(arrived) else "in order"))
            # One pass loses 5 %; two lose 1 - 0.95^2.
            check(low <= lost <= high, "loss %.3f outside [%.3f, %.3f]" % (lost, low, high))
            # Each pass holds a packet 70..130 ms; the spread of a sum of
            # uniform draws of +-30 ms is 30/sqrt(3) per pass.
            check(min(rtts) >= passes * (lab.delay - lab.jitter) - 1, "a round trip shorter than "
                  "the router's least delay: %.1f ms" % min(rtts))
            check(passes * lab.delay - 5 <= mean <= passes * lab.delay + 40,
                  "mean round trip %.1f ms far from %d ms" % (mean, passes * lab.delay))
            expected_spread = lab.jitter / 3 ** 0.5 * passes ** 0.5
            check(0.7 * expected_spread <= spread <= 1.6 * expected_spread,
                  "spread %.1f ms, not the jitter's %.1f ms" % (spread, expected_spread))
            check(arrived != sorted(arrived), "jitter of +-30 ms at 5 ms spacing reorders")

    with_programs(lab, program, measures)


CASES = {"symmetric_sign_in": case_symmetric_sign_in, "impaired_path": case_impaired_path}

if __name__ == "__main__":
    CASES[sys.argv[1]](*sys.argv[2:])
    print("passed")
