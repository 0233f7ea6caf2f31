#!/usr/bin/env python3
"""One side of a call on a vornmodem line, then a transfer program on it.

  modemcall.py PATH dial NUMBER [--stdio] [--log FILE] [--cwd DIR] -- PROGRAM ARGS...
  modemcall.py PATH answer      [--stdio] [--log FILE] [--cwd DIR] -- PROGRAM ARGS...

Opens the modem at PATH, dials NUMBER (ATDT) or waits for RING and answers
(ATA), waits for CONNECT, then runs the program with the line as VORN_COMFD
(its output to --log) or, with --stdio, as its standard input and output
(sz, rz). Prints "connected" and "status N seconds S" (from CONNECT to the
program's end) on standard output.
"""
import argparse
import os
import subprocess
import sys
import termios
import time
import tty


def wait_for(fd, words, limit):
    seen = b""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            chunk = os.read(fd, 256)
        except BlockingIOError:
            time.sleep(0.01)
            continue
        seen += chunk
        for w in words:
            if w in seen:
                return w
    return None


def main():
    p = argparse.ArgumentParser()
    p.add_argument("path")
    p.add_argument("mode", choices=["dial", "answer"])
    p.add_argument("number", nargs="?")
    p.add_argument("--stdio", action="store_true")
    p.add_argument("--log", default="/dev/null")
    p.add_argument("--cwd", default=".")
    argv = sys.argv[1:]
    if "--" not in argv:
        p.error("no program after --")
    cut = argv.index("--")
    a = p.parse_args(argv[:cut])
    command = argv[cut + 1:]

    fd = os.open(a.path, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    tty.setraw(fd)
    os.write(fd, b"ATE0\r")
    wait_for(fd, [b"OK"], 5)
    if a.mode == "dial":
        os.write(fd, b"ATDT" + a.number.encode() + b"\r")
    else:
        if wait_for(fd, [b"RING"], 60) is None:
            print("no ring", flush=True)
            return 1
        os.write(fd, b"ATA\r")
    if wait_for(fd, [b"CONNECT"], 60) is None:
        print("no connect", flush=True)
        return 1
    time.sleep(0.05)
    termios.tcflush(fd, termios.TCIFLUSH)
    print("connected", flush=True)
    os.set_blocking(fd, True)
    start = time.monotonic()
    log = open(a.log, "wb")
    if a.stdio:
        proc = subprocess.Popen(command, cwd=a.cwd, stdin=fd, stdout=fd, stderr=log)
    else:
        env = dict(os.environ, VORN_COMFD=str(fd))
        proc = subprocess.Popen(command, cwd=a.cwd, stdin=subprocess.DEVNULL, stdout=log,
                                stderr=subprocess.STDOUT, env=env, pass_fds=[fd])
    status = proc.wait()
    print(f"status {status} seconds {time.monotonic() - start:.2f}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
