#!/usr/bin/python3
"""Latency of plain requests while encryptions run, side by side in one run.

  plain_during_encryptions.py --cli PATH [--probes 200] [--encryptions 4] [--mib 64]

Starts `lumivo-cli serve` on a free port with a scratch folder, then times
--probes plain requests for a 13-byte file from 127.0.0.3, first with nothing
else running, then while --encryptions encrypted fetches of a --mib MiB file
from 127.0.0.2 are read as fast as they come, each by a process of its own
(so that the readers never hold up the timing process). Prints p50, p99 and
max in milliseconds for both rounds, the ratio of the two p99s, and the cipher
text the readers received meanwhile (MiB/s), so that a faster plain reply
bought by starving the encryptions shows.
"""

import argparse
import multiprocessing
import os
import socket
import subprocess
import tempfile
import time


def plain(port, folder, path):
    start = time.monotonic()
    with socket.socket() as s:
        s.bind(("127.0.0.3", 0))
        s.connect(("127.0.0.1", port))
        s.sendall(f"{folder}\r\n0\r\n{path}\r\n".encode())
        reply = b""
        while chunk := s.recv(65536):
            reply += chunk
    return (time.monotonic() - start) * 1000, reply


def encrypted(port, folder, path, stop, received):
    while not stop.is_set():
        with socket.socket() as s:
            s.bind(("127.0.0.2", 0))
            s.connect(("127.0.0.1", port))
            s.sendall(f"{folder}\r\n1\r\n{path}\r\n13\r\n571301\r\n".encode())
            try:
                while not stop.is_set() and (chunk := s.recv(1 << 20)):
                    with received.get_lock():
                        received.value += len(chunk)
            except OSError:
                pass


def percentiles(values):
    values = sorted(values)
    return values[len(values) // 2], values[min(len(values) - 1, int(len(values) * 0.99))], values[-1]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--probes", type=int, default=200)
    parser.add_argument("--encryptions", type=int, default=4)
    parser.add_argument("--mib", type=int, default=64)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        small = os.path.join(folder, "small.txt")
        with open(small, "wb") as f:
            f.write(b"13 bytes here")
        large = os.path.join(folder, "large.bin")
        with open(large, "wb") as f:
            f.write(os.urandom(args.mib << 20))
        server = subprocess.Popen([os.path.abspath(args.cli), "serve", "--folder", folder, "--port", "0", "--bind",
                                   "127.0.0.1"], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        port = int(server.stderr.readline().strip().rsplit(":", 1)[1])
        rounds = {}
        for name, load in (("none", 0), ("encrypting", args.encryptions)):
            stop = multiprocessing.Event()
            received = multiprocessing.Value("q", 0)
            workers = [multiprocessing.Process(target=encrypted, args=(port, folder, large, stop, received))
                       for _ in range(load)]
            for w in workers:
                w.start()
            time.sleep(0.5 if load else 0)
            start, before = time.monotonic(), received.value
            times = []
            for _ in range(args.probes):
                ms, reply = plain(port, folder, small)
                assert reply == b"13 bytes here", reply
                times.append(ms)
            rate = (received.value - before) / (time.monotonic() - start) / (1 << 20)
            stop.set()
            for w in workers:
                w.join()
            rounds[name] = percentiles(times)
            print(f"{name:11s} p50 {rounds[name][0]:7.2f} ms  p99 {rounds[name][1]:7.2f} ms  max {rounds[name][2]:7.2f} ms"
                  + (f"  cipher text {rate:6.1f} MiB/s" if load else ""))
        server.terminate()
        server.wait(10)
        print(f"p99 encrypting / none = {rounds['encrypting'][1] / rounds['none'][1]:.1f}")


if __name__ == "__main__":
    main()
