#!/usr/bin/python3
"""The networks of the two-client test: each client in a network namespace of
its own, the local service in a third, built from the NAT tests' laboratories
(tests/nat). Run as root, best inside private namespaces
(tests/nat/private_run.sh), so whatever a run leaves dies with it.

  "symmetric": each client behind its own symmetric NAT that gives every new
      UDP destination the next port of 40000..40099 (nftables `numgen inc`,
      so port prediction can work), the service on the public side
      (tests/nat/ice_lab.sh, kind "sequential"):
        NAME-a 198.19.1.2 - NAME-nata 198.18.1.254 - 198.18.1.1 NAME-srv
        NAME-b 198.19.2.2 - NAME-natb 198.18.2.254 - 198.18.2.1 NAME-srv
  "impaired": the clients joined through the user-space impairment router,
      each direction between them with LOSS % random loss and DELAY ms
      +- JITTER ms delay (5 %, 100 ms, 30 ms unless told); what a client
      sends to the service crosses its router once too
      (tests/nat/impair_lab.sh):
        NAME-a 198.19.1.2 - NAME-r - 198.19.2.2 NAME-b
                                   - 198.19.3.2 NAME-s (and 198.19.3.3)

Commands run in a namespace through its argv prefix (`service_prefix`,
`client_prefix(i)`). The service runs there with `start_service(folder)`
(service/start.sh with VEMBA_SERVICE_ADDRESS, and a classic STUN server): its
client-config.json names `service_address`, which both clients reach;
`stun_settings` is the "stun" server and ports to add to a client's
configuration.

X displays and session buses: a client in a namespace of its own reaches only
filesystem sockets, not abstract ones (those belong to a network namespace).
libxcb tries the abstract socket of ":N" first and then the file
/tmp/.X11-unix/XN, so an Xvfb started by the test (tests/display/
start_desktop.sh, inside private_run.sh's private /tmp) serves DISPLAY=":N" in
every namespace; dbus-daemon's session configuration listens on a file under
/tmp ("unix:path=..."). `check_desktop(env)` proves both from every client
namespace; an address with "unix:abstract=" is refused.
"""
import os
import random
import subprocess
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
NAT_TESTS = os.path.join(SOURCE, "tests", "nat")
SERVICE = os.path.join(SOURCE, "service")


class NetLabError(RuntimeError):
    pass


def run(argv, timeout=120, check=True, env=None):
    """Runs argv; its completed process (text). A failure raises with the output."""
    done = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, env=env)
    if check and done.returncode != 0:
        raise NetLabError("%s failed (%d):\n%s%s" % (" ".join(argv), done.returncode, done.stdout,
                                                     done.stderr))
    return done


class NetLab:
    KINDS = ("symmetric", "impaired")
    # The NATs of the symmetric laboratory map to these ports (nat_lab.sh).
    NAT_PORTS = range(40000, 40100)

    def __init__(self, kind, loss=5.0, delay=100.0, jitter=30.0, seed=None, rate=0, queue=43):
        if kind not in self.KINDS:
            raise ValueError("unknown network kind %r (%s)" % (kind, ", ".join(self.KINDS)))
        self.kind = kind
        self.loss, self.delay, self.jitter = loss, delay, jitter
        # A rate cap (bytes per second) of each direction, 0 for none; with
        # one, set_rate() changes it under way.
        self.rate, self.queue = rate, queue
        self.seed = seed if seed is not None else random.randrange(1, 1 << 30)
        # Unique among parallel runs, whose PID namespaces all number from 1.
        self.name = "e2%08x" % random.getrandbits(32)
        self._services = []
        self.stun_settings = None
        self._stund = None
        self._up = False

    # The namespaces and addresses.
    def _ns(self, role):
        return "%s-%s" % (self.name, role)

    @property
    def service_namespace(self):
        return self._ns("srv" if self.kind == "symmetric" else "s")

    def client_namespace(self, index):
        return self._ns(("a", "b")[index])

    @property
    def service_prefix(self):
        return ["ip", "netns", "exec", self.service_namespace]

    def client_prefix(self, index):
        return ["ip", "netns", "exec", self.client_namespace(index)]

    @property
    def service_address(self):
        return "198.18.1.1" if self.kind == "symmetric" else "198.19.3.2"

    def client_address(self, index):
        """The client's own address, in its namespace."""
        return ("198.19.1.2", "198.19.2.2")[index]

    def public_address(self, index):
        """The address the service sees client `index` come from."""
        if self.kind == "symmetric":
            return ("198.18.1.254", "198.18.2.254")[index]
        return self.client_address(index)

    def impairment(self):
        """The impairment router's options of one direction."""
        options = "--loss %g --delay %g --jitter %g" % (self.loss, self.delay, self.jitter)
        if self.rate:
            options += " --rate %g --queue %d --rate-file %s" % (self.rate, self.queue, self._rate_path())
        return options

    def _rate_path(self):
        # Both directions' routers read it.
        return "/tmp/impair_lab.%s.rate" % self.name

    def set_rate(self, rate):
        """Caps both directions at `rate` bytes per second from now on."""
        if not self.rate:
            raise NetLabError("this network has no rate cap to change")
        with open(self._rate_path(), "w") as f:
            f.write("%d\n" % rate)

    # Building and taking down.
    def _script(self):
        return os.path.join(NAT_TESTS, "ice_lab.sh" if self.kind == "symmetric" else "impair_lab.sh")

    def start(self):
        if self.kind == "symmetric":
            argv = [self._script(), "up", self.name, "sequential"]
        else:
            argv = [self._script(), "up", self.name, "%s --seed %d" % (self.impairment(), self.seed),
                    "%s --seed %d" % (self.impairment(), self.seed + 1)]
        try:
            run(argv, timeout=120)
        except (NetLabError, subprocess.TimeoutExpired) as error:
            raise NetLabError("the %s network could not be built (run as root?): %s" %
                              (self.kind, error))
        self._up = True
        return self

    def stop(self):
        """Stops the services started here and takes the namespaces down."""
        errors = []
        if self._stund is not None:
            self._stund.terminate()
            self._stund.wait(timeout=30)
            self._stund = None
        for folder in reversed(self._services):
            done = run(self.service_prefix + [os.path.join(SERVICE, "stop.sh"), folder],
                       check=False, timeout=120)
            if done.returncode != 0:
                errors.append(done.stdout + done.stderr)
        self._services = []
        if self._up:
            run([self._script(), "down", self.name], check=False, timeout=60)
            self._up = False
        if self.rate and os.path.exists(self._rate_path()):
            os.remove(self._rate_path())
        if errors:
            raise NetLabError("stopping the service failed:\n" + "\n".join(errors))

    def __enter__(self):
        return self.start()

    def __exit__(self, *_):
        self.stop()

    def block_direct(self, blocked):
        """On the impaired network: drops (True) or lets through again (False)
        UDP between the two clients; what they send to the service (and the
        relay between them) still passes."""
        router = ["ip", "netns", "exec", self._ns("r"), "nft"]
        if not blocked:
            run(router + ["delete", "table", "inet", "direct_block"])
            return
        run(router + ["add", "table", "inet", "direct_block"])
        run(router + ["add", "chain", "inet", "direct_block", "forward",
                      "{ type filter hook forward priority 0; }"])
        for a, b in ((0, 1), (1, 0)):
            run(router + ["add", "rule", "inet", "direct_block", "forward", "ip", "saddr", self.client_address(a),
                          "ip", "daddr", self.client_address(b), "meta", "l4proto", "udp", "drop"])

    # The service.
    @property
    def service_second_address(self):
        """A second address of the service namespace, for the classic STUN
        server's changed address."""
        return "198.18.2.1" if self.kind == "symmetric" else "198.19.3.3"

    def start_service(self, folder):
        """service/start.sh in the service namespace, listening on
        `service_address`, and beside it a classic STUN server (stund) on
        both service addresses, ports 3478 and 3479: the program's NAT type
        test changes address and port, its symmetric NAT detection asks two
        ports of one server. The path of the service's client-config.json;
        `stun_settings` then holds the client's "stun" server and ports."""
        os.makedirs(folder, exist_ok=True)
        self._services.append(folder)
        env = dict(os.environ, VEMBA_SERVICE_ADDRESS=self.service_address)
        run(self.service_prefix + [os.path.join(SERVICE, "start.sh"), folder], timeout=180, env=env)
        with open(os.path.join(folder, "stund.log"), "wb") as log:
            self._stund = subprocess.Popen(self.service_prefix +
                                           ["stund", "-h", self.service_address, "-a",
                                            self.service_second_address, "-p", "3478", "-o", "3479"],
                                           stdout=log, stderr=subprocess.STDOUT)
        for address in (self.service_address, self.service_second_address):
            self.wait_listening(address, 3479, protocol="u")
        self.stun_settings = {"server": self.service_address, "port": 3478, "port2": 3479}
        return os.path.join(folder, "client-config.json")

    # The desktop's sockets.
    def check_desktop(self, env):
        """Raises unless every client namespace reaches the X display of
        env["DISPLAY"] and, when named, the session bus of
        env["DBUS_SESSION_BUS_ADDRESS"]."""
        bus = env.get("DBUS_SESSION_BUS_ADDRESS")
        if bus and "unix:path=" not in bus:
            raise NetLabError("the session bus %s has no filesystem socket: a client in another "
                              "network namespace cannot reach it" % bus)
        for index in (0, 1):
            done = run(self.client_prefix(index) + ["xdpyinfo"], check=False, env=env, timeout=30)
            if done.returncode != 0:
                raise NetLabError("display %s unreachable from %s: %s" %
                                  (env.get("DISPLAY"), self.client_namespace(index), done.stderr))
            if bus:
                run(self.client_prefix(index) +
                    ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"], env=env, timeout=30)

    def wait_listening(self, address, port, protocol="t", seconds=20):
        """Waits until something in the service namespace listens on address:port."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            done = run(self.service_prefix + ["ss", "-Hl" + protocol + "n", "src %s:%d" % (address, port)],
                       check=False)
            if done.stdout.strip():
                return
            time.sleep(0.05)
        raise NetLabError("nothing listens on %s:%d in %s" % (address, port, self.service_namespace))
