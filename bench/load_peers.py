#!/usr/bin/python3
"""Helpers of bench/load.sh that the shell cannot do well (Debian's python3 alone).

  load_peers.py keys N
      N distinct key settings, one "P Q E" line each: distinct primes P and Q
      whose product lies in 256..2^21, E a prime below (P-1)(Q-1) that shares
      no factor with it (what LUMIVO_RSA_P/Q/E must hold).

  load_peers.py probe --port P --folder F --file NAME --expect PATH
                      --probes N --idle M --server-pid PID [--peers K] [--timeout S]
      Latency of a plain request for NAME (compared byte for byte with PATH),
      N times one after another with no other connection, then again while M
      connections that send nothing are held open, from K peer addresses in
      turn (127.0.0.2 on; 127.0.0.1, the probes' own, when K is 0), since the
      server takes only so many connections from one address. The idle
      connections are opened no faster than the server accepts them, and the
      second round starts once the server holds a descriptor for every one of
      them, so that they are accepted and parked, not queued. Prints key=value
      lines: latencies in milliseconds and the server's resident memory in KiB.
"""

import argparse
import math
import os
import socket
import sys
import time


def primes_between(low, high):
    sieve = bytearray([1]) * (high + 1)
    sieve[0:2] = b"\x00\x00"
    for n in range(2, int(high ** 0.5) + 1):
        if sieve[n]:
            sieve[n * n :: n] = bytearray(len(sieve[n * n :: n]))
    return [n for n in range(low, high + 1) if sieve[n]]


def keys(count):
    primes = primes_between(300, 1440)  # any two multiply to less than 2^21
    exponents = primes_between(3, 200)
    lines = []
    for i in range(count):
        p, q = primes[2 * i], primes[2 * i + 1]
        phi = (p - 1) * (q - 1)
        # A different exponent from client to client as well.
        for e in exponents[i % 20 :] + exponents:
            if e < phi and math.gcd(e, phi) == 1:
                break
        lines.append(f"{p} {q} {e}")
    if len(set(lines)) != count:
        sys.exit("keys: not enough distinct primes")
    print("\n".join(lines))


def fetch_once(port, request, expected, timeout):
    start = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.sendall(request)
        reply = bytearray()
        while True:
            piece = s.recv(65536)
            if not piece:
                break
            reply += piece
    elapsed = (time.perf_counter() - start) * 1000.0
    if reply != expected:
        raise RuntimeError(f"reply of {len(reply)} bytes differs from the {len(expected)} expected")
    return elapsed


def percentile(values, fraction):
    ordered = sorted(values)
    index = max(0, math.ceil(fraction * len(ordered)) - 1)
    return ordered[index]


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def memory_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def probe(args):
    with open(args.expect, "rb") as f:
        expected = f.read()
    folder = args.folder.encode()
    request = folder + b"\r\n0\r\n" + folder + args.file.encode() + b"\r\n"
    deadline = time.monotonic() + args.timeout

    def round_of_probes():
        return [fetch_once(args.port, request, expected, args.timeout) for _ in range(args.probes)]

    base_fds = descriptors(args.server_pid)  # no connection yet
    fetch_once(args.port, request, expected, args.timeout)  # warm-up
    alone = round_of_probes()
    # The server closes its side of the last probe a moment after the reply.
    while descriptors(args.server_pid) > base_fds:
        if time.monotonic() > deadline:
            raise RuntimeError("the server keeps descriptors of finished requests")
        time.sleep(0.01)

    started = time.perf_counter()
    idle = []
    try:
        for _ in range(args.idle):
            # A burst beyond the listen queue loses its SYNs and waits a second
            # for each resend. Open no faster than the server accepts.
            while len(idle) - (descriptors(args.server_pid) - base_fds) >= 4:
                if time.monotonic() > deadline:
                    raise RuntimeError("the server stopped accepting")
                time.sleep(0.0005)
            source = None
            if args.peers > 0:
                peer = 2 + len(idle) % args.peers
                source = (f"127.0.{peer // 256}.{peer % 256}", 0)
            s = socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout,
                                         source_address=source)
            idle.append(s)
            if time.monotonic() > deadline:
                raise RuntimeError("opening the idle connections took too long")
        while descriptors(args.server_pid) < base_fds + args.idle:
            if time.monotonic() > deadline:
                raise RuntimeError(
                    f"the server holds {descriptors(args.server_pid) - base_fds} of {args.idle} idle connections")
            time.sleep(0.05)
        opened = (time.perf_counter() - started) * 1000.0
        rss_idle = memory_kib(args.server_pid, "VmRSS")
        busy = round_of_probes()
        # Every idle connection must still be open (no silent drop on the way).
        still_open = 0
        for s in idle:
            s.setblocking(False)
            try:
                still_open += 1 if s.recv(1) != b"" else 0
            except BlockingIOError:
                still_open += 1
        held_fds = descriptors(args.server_pid) - base_fds
    finally:
        for s in idle:
            s.close()

    print(f"probes={args.probes}")
    print(f"alone_p50_ms={percentile(alone, 0.50):.3f}")
    print(f"alone_p99_ms={percentile(alone, 0.99):.3f}")
    print(f"alone_max_ms={max(alone):.3f}")
    print(f"idle_connections={args.idle}")
    print(f"idle_peers={args.peers}")
    print(f"idle_open_ms={opened:.0f}")
    print(f"idle_still_open={still_open}")
    print(f"idle_held_by_server={held_fds}")
    print(f"busy_p50_ms={percentile(busy, 0.50):.3f}")
    print(f"busy_p99_ms={percentile(busy, 0.99):.3f}")
    print(f"busy_max_ms={max(busy):.3f}")
    print(f"server_rss_idle_kib={rss_idle}")
    print(f"server_peak_kib={memory_kib(args.server_pid, 'VmHWM')}")


def main():
    if len(sys.argv) >= 2 and sys.argv[1] == "keys":
        keys(int(sys.argv[2]))
        return
    parser = argparse.ArgumentParser(prog="load_peers.py probe")
    parser.add_argument("command", choices=["probe"])
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--file", required=True)
    parser.add_argument("--expect", required=True)
    parser.add_argument("--probes", type=int, default=200)
    parser.add_argument("--idle", type=int, default=2000)
    parser.add_argument("--server-pid", type=int, required=True)
    parser.add_argument("--peers", type=int, default=0)
    parser.add_argument("--timeout", type=float, default=60.0)
    probe(parser.parse_args())


if __name__ == "__main__":
    main()
