#!/usr/bin/env python3
"""The user-space impairment router: this kernel has no netem, so delay,
jitter, loss and rate caps of one direction of a link come from here.

   impair_router.py --tun NAME [--rate BYTES_PER_S] [--queue PACKETS]
                    [--delay MS] [--jitter MS] [--loss PERCENT]
                    [--burst MEAN_RUN] [--seed N]
                    [--rate-file PATH] [--wait-log PATH]

It reads the IP packets the kernel routes into the existing TUN device NAME
and writes each one back into it, late or never; the kernel then routes it on
(impair_lab.sh sets up the policy routing that makes this one direction).

- Rate cap: packets leave one after the other at RATE bytes per second; at
  most QUEUE packets wait, later ones are dropped (a bounded queue).
- Delay and jitter: after leaving the queue a packet is held DELAY ms plus a
  uniform draw in [-JITTER, +JITTER] ms (never less than 0); jitter may
  reorder packets.
- Loss: PERCENT of the packets are dropped before the queue, each on its own
  draw, or, with --burst, in runs of MEAN_RUN packets on average (a two-state
  Gilbert model with the same long-run loss).
- Every draw comes from one generator seeded with N, so a run is repeatable.
- --rate-file: whenever the file PATH changes, the number in it becomes the
  rate cap (bytes per second) for the packets that arrive from then on; a
  test changes the capacity mid-run by writing it.
- --wait-log: for every packet that reaches the rate cap's queue a line
  "TIME WAIT_MS BYTES" (TIME in CLOCK_MONOTONIC seconds, WAIT_MS the time it
  spends in the queue including its own sending, -1 when the full queue
  drops it), and "# rate BYTES_PER_S TIME" whenever the cap changes.
"""
import argparse
import fcntl
import heapq
import os
import random
import select
import signal
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


class Loss:
    def __init__(self, percent, mean_run, rng):
        self.p = percent / 100.0
        self.rng = rng
        self.bad = False
        self.mean_run = mean_run
        if mean_run and mean_run > 1 and 0 < self.p < 1:
            self.enter = self.p / (mean_run * (1 - self.p))
            self.stay = 1 - 1.0 / mean_run
        else:
            self.mean_run = None

    def drop(self):
        if self.p <= 0:
            return False
        if self.mean_run is None:
            return self.rng.random() < self.p
        self.bad = self.rng.random() < (self.stay if self.bad else self.enter)
        return self.bad


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tun", required=True)
    parser.add_argument("--rate", type=float, default=0)
    parser.add_argument("--queue", type=int, default=1000)
    parser.add_argument("--delay", type=float, default=0)
    parser.add_argument("--jitter", type=float, default=0)
    parser.add_argument("--loss", type=float, default=0)
    parser.add_argument("--burst", type=float, default=0)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rate-file")
    parser.add_argument("--wait-log")
    args = parser.parse_args()
    if args.queue < 1 or args.rate < 0 or args.delay < 0 or args.jitter < 0 or \
            not 0 <= args.loss <= 100:
        print("impair_router: bad option values", file=sys.stderr)
        return 2

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    fd = open_tun(args.tun)
    rng = random.Random(args.seed)
    loss = Loss(args.loss, args.burst, rng)
    counts = {"in": 0, "lost": 0, "overflow": 0, "out": 0}
    waits = open(args.wait_log, "w", buffering=1) if args.wait_log else None
    print("impair_router: %s ready" % args.tun, flush=True)
    try:
        route(fd, args, rng, loss, counts, waits)
    finally:
        if waits:
            waits.close()
        print("impair_router: %s %s" % (args.tun, counts), file=sys.stderr, flush=True)


class RateFile:
    """The rate cap a test writes into a file while the router runs."""

    def __init__(self, path):
        self.path = path
        self.stamp = None

    def changed_rate(self):
        """The new rate when the file changed since the last look, else None."""
        if not self.path:
            return None
        try:
            info = os.stat(self.path)
        except OSError:
            return None
        stamp = (info.st_mtime_ns, info.st_size)
        if stamp == self.stamp:
            return None
        self.stamp = stamp
        try:
            with open(self.path) as f:
                rate = float(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            print("impair_router: unreadable rate file %s" % self.path, file=sys.stderr, flush=True)
            return None
        return rate if rate > 0 else None


def route(fd, args, rng, loss, counts, waits=None):
    queue_free_at = []  # times at which the queued packets leave the queue
    last_departure = 0.0
    rate_file = RateFile(args.rate_file)
    if waits and args.rate > 0:
        waits.write("# rate %g %.4f\n" % (args.rate, time.monotonic()))
    held = []  # (release time, order, packet)
    order = 0
    while True:
        now = time.monotonic()
        while held and held[0][0] <= now:
            _, _, packet = heapq.heappop(held)
            os.write(fd, packet)
            counts["out"] += 1
        timeout = max(0.0, held[0][0] - now) if held else None
        readable, _, _ = select.select([fd], [], [], timeout)
        if not readable:
            continue
        packet = os.read(fd, 65535)
        now = time.monotonic()
        counts["in"] += 1
        if loss.drop():
            counts["lost"] += 1
            continue
        departure = now
        new_rate = rate_file.changed_rate()
        if new_rate is not None and args.rate > 0:
            args.rate = new_rate
            if waits:
                waits.write("# rate %g %.4f\n" % (new_rate, now))
        if args.rate > 0:
            while queue_free_at and queue_free_at[0] <= now:
                queue_free_at.pop(0)
            if len(queue_free_at) >= args.queue:
                counts["overflow"] += 1
                if waits:
                    waits.write("%.4f -1 %d\n" % (now, len(packet)))
                continue
            departure = max(now, last_departure) + len(packet) / args.rate
            last_departure = departure
            queue_free_at.append(departure)
            if waits:
                waits.write("%.4f %.2f %d\n" % (now, (departure - now) * 1000, len(packet)))
        extra = args.delay + (rng.uniform(-args.jitter, args.jitter) if args.jitter else 0)
        order += 1
        heapq.heappush(held, (departure + max(0.0, extra) / 1000.0, order, packet))


if __name__ == "__main__":
    sys.exit(main())
