#!/usr/bin/python3
"""An honest request while many addresses take the shared budgets of lumivo-cli serve.

  fair_shares.py --cli PATH lines [--addresses 8] [--per-address 64] [--line 65535]
  fair_shares.py --cli PATH slots [--addresses 4] [--file-mib 1024]

Starts `lumivo-cli serve` on a free port with a scratch folder as its working
directory and share, then attacks from --addresses loopback addresses
(127.0.0.10 on) and makes --honest requests (10) from addresses of their own
(127.0.0.200 on), one after another, while the attack lasts.

lines: each address holds --per-address connections, each with an unfinished
request line of --line bytes (no LF), plus 23 one-byte lines; connections the
server resets are opened again (the attack renews itself). Each honest
request is a plain one for a small file: its time to the whole reply.

slots: each address holds one connection with an encrypted request for a
sparse file of --file-mib MiB, its receive buffer small, reading 64 KiB every
5 s (the trickle). Each honest request is an encrypted one for a 100 KB file:
its time to the first byte and to the whole reply. Also the server's resident
memory before and during the trickle, per trickling connection.

Prints one line per figure (name=value); times in milliseconds.
"""

import argparse
import os
import resource
import socket
import statistics
import subprocess
import tempfile
import threading
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def attacker(i):
    return f"127.0.0.{10 + i}"


def honest(i):
    return f"127.0.0.{200 + i % 50}"


def exchange(port, source, lines, timeout=30.0):
    """Sends the request lines; returns (first byte ms, whole reply ms, bytes)."""
    start = time.monotonic()
    first = None
    reply = b""
    with socket.socket() as s:
        s.settimeout(timeout)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall("".join(line + "\r\n" for line in lines).encode())
        try:
            while chunk := s.recv(65536):
                if first is None:
                    first = time.monotonic()
                reply += chunk
        except OSError:
            pass
    end = time.monotonic()
    return ((first or end) - start) * 1000, (end - start) * 1000, reply


def hold_lines(port, source, line, stop, held, resets):
    """Keeps unfinished lines open from `source`, opening again what the server
    resets; counts the resets in resets[0]."""
    sockets = []
    while not stop.is_set():
        alive = []
        for s in sockets:
            try:
                s.setblocking(False)
                if s.recv(1) == b"":
                    s.close()
                    resets[0] += 1
                    continue
            except BlockingIOError:
                alive.append(s)
                continue
            except OSError:
                s.close()
                resets[0] += 1
                continue
            alive.append(s)
        sockets = alive
        while len(sockets) < held and not stop.is_set():
            s = socket.socket()
            try:
                s.bind((source, 0))
                s.connect(("127.0.0.1", port))
                s.settimeout(0.5)
                s.sendall(line)
            except OSError:
                s.close()
                break
            sockets.append(s)
        stop.wait(0.5)
    for s in sockets:
        s.close()


def trickle(port, source, folder, path, stop):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind((source, 0))
    s.connect(("127.0.0.1", port))
    s.sendall("".join(line + "\r\n" for line in (folder, "1", path, "13", "571301")).encode())
    s.settimeout(1.0)
    while not stop.is_set():
        got = 0
        try:
            while got < 65536:
                chunk = s.recv(65536 - got)
                if not chunk:
                    return
                got += len(chunk)
        except OSError:
            pass
        stop.wait(5)
    s.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("mode", choices=["lines", "slots"])
    parser.add_argument("--addresses", type=int, default=None)
    parser.add_argument("--per-address", type=int, default=64)
    parser.add_argument("--line", type=int, default=65535)
    parser.add_argument("--file-mib", type=int, default=1024)
    parser.add_argument("--honest", type=int, default=10)
    args = parser.parse_args()
    addresses = args.addresses or (8 if args.mode == "lines" else 4)
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "a.txt"), "w") as f:
            f.write("honest")
        small = os.urandom(100_000)
        with open(os.path.join(folder, "small.bin"), "wb") as f:
            f.write(small)
        with open(os.path.join(folder, "large.bin"), "wb") as f:
            f.truncate(args.file_mib << 20)
        server = subprocess.Popen(
            [os.path.abspath(args.cli), "serve", "--folder", folder, "--port", "0", "--bind", "127.0.0.1"],
            cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        port = int(server.stderr.readline().strip().rsplit(":", 1)[1])
        before = rss_kib(server.pid)
        stop = threading.Event()
        threads = []
        resets = [0]
        for a in range(addresses):
            if args.mode == "lines":
                work = lambda a=a: hold_lines(port, attacker(a), b"x" * args.line, stop, args.per_address, resets)
            else:
                work = lambda a=a: trickle(port, attacker(a), folder, os.path.join(folder, "large.bin"), stop)
            threads.append(threading.Thread(target=work, daemon=True))
            threads[-1].start()
        if args.mode == "lines":
            ones = []
            for i in range(23):
                s = socket.create_connection(("127.0.0.1", port), source_address=(attacker(i % addresses), 0))
                s.sendall(b"x")
                ones.append(s)
        time.sleep(5)
        during = rss_kib(server.pid)
        firsts, wholes, served = [], [], 0
        for i in range(args.honest):
            if args.mode == "lines":
                first, whole, reply = exchange(port, honest(i), (folder, "0", os.path.join(folder, "a.txt")))
                served += reply == b"honest"
            else:
                first, whole, reply = exchange(port, honest(i), (folder, "1", os.path.join(folder, "small.bin"),
                                                                  "13", "571301"))
                served += len(reply) > 0
            firsts.append(first)
            wholes.append(whole)
            time.sleep(0.2)
        stop.set()
        for thread in threads:
            thread.join(10)
        server.terminate()
        server.wait(10)
        print(f"mode={args.mode}")
        print(f"attacking_addresses={addresses}")
        print(f"honest_served={served}/{args.honest}")
        if args.mode == "lines":
            print(f"attacking_lines_reset={resets[0]}")
        if args.mode == "slots":
            print(f"first_byte_ms_median={statistics.median(firsts):.1f}")
            print(f"first_byte_ms_max={max(firsts):.1f}")
        print(f"whole_reply_ms_median={statistics.median(wholes):.1f}")
        print(f"whole_reply_ms_max={max(wholes):.1f}")
        print(f"rss_before_kib={before}")
        print(f"rss_during_kib={during}")
        if args.mode == "slots":
            print(f"rss_per_trickling_connection_kib={(during - before) / addresses:.0f}")


if __name__ == "__main__":
    main()
