#!/usr/bin/env python3
"""A paced line between two programs, for the transfer benchmarks.

Each program gets one end of its own pseudo-terminal; the relay carries the
bytes between the two masters at the line's speed (10 bits a byte), holding
at most --buffer bytes of its own per direction, so the pty's kernel buffer
is what a fast writer fills. Optional faults: bits flipped at --ber per bit,
bytes dropped at --drop per byte, from a fixed --seed; a slower return line
(--bps-ba, b to a, where --bps is a to b); a one-way delay each way
(--delay-ms: bytes reach the far end that long after they crossed, the line
carrying more meanwhile); and impulse noise (--burst-rate bursts a second at
random, each --burst-ms long, within which each byte is garbled with
probability --burst-garble), the bursts' times from the seed as well.

The line is handed to a program as VORN_COMFD (its output goes to a log file,
or with --inherit-a to our terminal),
or as standard input and output with --stdio-a/--stdio-b (sz, rz).
Prints one line per program: its exit status and seconds from start to exit.
"""
import argparse
import collections
import os
import pty
import random
import select
import shlex
import subprocess
import sys
import time
import tty


def open_line():
    master, slave = pty.openpty()
    tty.setraw(slave)
    tty.setraw(master)
    os.set_blocking(master, False)
    return master, slave


def spawn(command, cwd, slave, stdio, log_path, inherit=False):
    env = dict(os.environ)
    if inherit:
        env["VORN_COMFD"] = str(slave)
        return subprocess.Popen(shlex.split(command), cwd=cwd, env=env, pass_fds=[slave], close_fds=True)
    if stdio:
        return subprocess.Popen(shlex.split(command), cwd=cwd, stdin=slave, stdout=slave,
                                stderr=open(log_path, "wb"), env=env, close_fds=True)
    env["VORN_COMFD"] = str(slave)
    log = open(log_path, "wb")
    return subprocess.Popen(shlex.split(command), cwd=cwd, stdin=subprocess.DEVNULL, stdout=log,
                            stderr=subprocess.STDOUT, env=env, pass_fds=[slave], close_fds=True)


class Bursts:
    """Impulse noise on one direction: bursts start at random (rate a second)
    and last length seconds; a byte crossing within one is garbled with
    probability garble."""

    def __init__(self, rate, length, garble, rng):
        self.rate, self.length, self.garble, self.rng = rate, length, garble, rng
        self.start = self.rng.expovariate(rate) if rate > 0 else float("inf")
        self.bursts = 0
        self.garbled = 0

    def hits(self, t):
        while t >= self.start + self.length:
            self.start += self.length + self.rng.expovariate(self.rate)
            self.bursts += 1
        return t >= self.start

    def fault(self, data, t_end, byte_s):
        """data crossed the line one byte every byte_s seconds, the last at t_end."""
        out = bytearray(data)
        n = len(out)
        if t_end < self.start:
            return out
        for i in range(n):
            if self.hits(t_end - (n - 1 - i) * byte_s) and self.rng.random() < self.garble:
                out[i] = self.rng.randrange(256)
                self.garbled += 1
        return out


class Direction:
    def __init__(self, src, dst, rate, buffer, ber, drop, rng, delay=0.0, bursts=None):
        self.src, self.dst = src, dst
        self.rate, self.buffer = rate, buffer
        self.ber, self.drop, self.rng = ber, drop, rng
        self.delay, self.bursts = delay, bursts
        self.queue = bytearray()
        self.flight = collections.deque()  # (due, bytes) that crossed and are still on their way
        self.out = bytearray()  # paced bytes the far pty has not taken yet
        self.allowance = 0.0
        self.moved = 0
        self.closed = False  # the writing program has gone: its end reads EIO for ever
        self.next_flip = self.gap(ber * 8)
        self.next_drop = self.gap(drop)

    def gap(self, rate):
        return int(self.rng.expovariate(rate)) + 1 if rate > 0 else 1 << 62

    def fault(self, data):
        out = bytearray()
        for c in data:
            self.next_drop -= 1
            if self.next_drop <= 0:
                self.next_drop = self.gap(self.drop)
                continue
            self.next_flip -= 1
            if self.next_flip <= 0:
                self.next_flip = self.gap(self.ber * 8)
                c ^= 1 << self.rng.randrange(8)
            out.append(c)
        return out

    def pull(self):
        room = self.buffer - len(self.queue)
        if room <= 0:
            return
        try:
            data = os.read(self.src, room)
        except BlockingIOError:
            return
        except OSError:
            self.closed = True
            return
        self.queue += data

    def push(self, dt, now):
        self.allowance = min(self.allowance + self.rate * dt, self.rate * 0.05)
        n = min(int(self.allowance), len(self.queue))
        if n > 0:
            chunk = bytes(self.queue[:n])
            del self.queue[:n]
            self.allowance -= n
            self.moved += n
            if self.bursts:
                chunk = self.bursts.fault(chunk, now, 1.0 / self.rate)
            chunk = self.fault(chunk) if (self.ber or self.drop) else chunk
            if self.delay > 0:
                self.flight.append((now + self.delay, chunk))
            else:
                self.out += chunk
        while self.flight and self.flight[0][0] <= now:
            self.out += self.flight.popleft()[1]
        if self.out:
            try:
                w = os.write(self.dst, self.out)
                del self.out[:w]
            except (BlockingIOError, OSError):
                pass


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bps", type=int, default=115200, help="the line's speed, a to b (and b to a unless --bps-ba)")
    p.add_argument("--bps-ba", type=int, help="the speed from b to a, when it is another")
    p.add_argument("--delay-ms", type=float, default=0.0, help="one-way delay, each way")
    p.add_argument("--burst-rate", type=float, default=0.0, help="noise bursts a second, each way")
    p.add_argument("--burst-ms", type=float, default=20.0, help="length of a noise burst")
    p.add_argument("--burst-garble", type=float, default=0.5, help="share of bytes a burst garbles")
    p.add_argument("--buffer", type=int, default=4096)
    p.add_argument("--ber", type=float, default=0.0)
    p.add_argument("--drop", type=float, default=0.0)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--timeout", type=float, default=1800)
    p.add_argument("--a", required=True)
    p.add_argument("--b", required=True)
    p.add_argument("--cwd-a", default=".")
    p.add_argument("--cwd-b", default=".")
    p.add_argument("--log-a", default="a.log")
    p.add_argument("--log-b", default="b.log")
    p.add_argument("--stdio-a", action="store_true")
    p.add_argument("--stdio-b", action="store_true")
    p.add_argument("--inherit-a", action="store_true", help="program a keeps our terminal")
    p.add_argument("--report", help="write the results here instead of standard output")
    args = p.parse_args()

    rng = random.Random(args.seed)
    ma, sa = open_line()
    mb, sb = open_line()
    delay = args.delay_ms / 1000.0

    def bursts(way):
        # A stream of their own, so that the other faults stay as they were.
        if args.burst_rate <= 0:
            return None
        return Bursts(args.burst_rate, args.burst_ms / 1000.0, args.burst_garble, random.Random(f"{args.seed}-{way}"))

    ab = Direction(ma, mb, args.bps / 10.0, args.buffer, args.ber, args.drop, rng, delay, bursts("ab"))
    ba = Direction(mb, ma, (args.bps_ba or args.bps) / 10.0, args.buffer, args.ber, args.drop, rng, delay,
                   bursts("ba"))
    start = time.monotonic()
    procs = {"a": spawn(args.a, args.cwd_a, sa, args.stdio_a, args.log_a, args.inherit_a),
             "b": spawn(args.b, args.cwd_b, sb, args.stdio_b, args.log_b)}
    os.close(sa)
    os.close(sb)
    ended = {}
    last = time.monotonic()
    while len(ended) < 2 and time.monotonic() - start < args.timeout:
        # A closed end would wake the wait at once, for ever.
        select.select([d.src for d in (ab, ba) if not d.closed], [], [], 0.002)
        now = time.monotonic()
        for d in (ab, ba):
            d.pull()
            d.push(now - last, now - start)
        last = now
        for name, proc in procs.items():
            if name not in ended and proc.poll() is not None:
                ended[name] = (proc.returncode, now - start)
    for name, proc in procs.items():
        if name not in ended:
            proc.kill()
            ended[name] = (-9, time.monotonic() - start)
    out = open(args.report, "w") if args.report else sys.stdout
    for name in ("a", "b"):
        status, secs = ended[name]
        print(f"{name} status {status} seconds {secs:.2f}", file=out)
    print(f"line bytes a->b {ab.moved} b->a {ba.moved}", file=out)
    for name, d in (("a->b", ab), ("b->a", ba)):
        if d.bursts:
            print(f"bursts {name} {d.bursts.bursts} garbled {d.bursts.garbled}", file=out)
    out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
