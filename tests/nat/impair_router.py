#!/usr/bin/env python3
"""The user-space impairment router: this kernel has no netem, so delay,
jitter, loss and rate caps of one direction of a link come from here.

   impair_router.py --tun NAME [--rate BYTES_PER_S] [--queue PACKETS]
                    [--delay MS] [--jitter MS] [--loss PERCENT]
                    [--burst MEAN_RUN] [--seed N]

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
    print("impair_router: %s ready" % args.tun, flush=True)
    try:
        route(fd, args, rng, loss, counts)
    finally:
        print("impair_router: %s %s" % (args.tun, counts), file=sys.stderr, flush=True)


def route(fd, args, rng, loss, counts):
    queue_free_at = []  # times at which the queued packets leave the queue
    last_departure = 0.0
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
        if args.rate > 0:
            while queue_free_at and queue_free_at[0] <= now:
                queue_free_at.pop(0)
            if len(queue_free_at) >= args.queue:
                counts["overflow"] += 1
                continue
            departure = max(now, last_departure) + len(packet) / args.rate
            last_departure = departure
            queue_free_at.append(departure)
        extra = args.delay + (rng.uniform(-args.jitter, args.jitter) if args.jitter else 0)
        order += 1
        heapq.heappush(held, (departure + max(0.0, extra) / 1000.0, order, packet))


if __name__ == "__main__":
    sys.exit(main())
