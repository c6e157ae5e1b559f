#!/usr/bin/python3
"""The log of lumivo-cli serve under a flood of requests from one address.

  log_flood.py --cli PATH [--requests 2313] [--seconds 4] [--path-bytes 61440]
               [--threads 8] [--read-stdout]

Starts `lumivo-cli serve` on a free port with a scratch folder and its
standard output on a pipe that nobody reads while the flood lasts (a terminal
on hold, a stalled remote session), so that its log queue fills. From
127.0.0.1, --requests plain requests for missing files whose paths are about
--path-bytes long are sent within --seconds; halfway through, a real fetch of a
1 MiB file is made from 127.0.0.2. Then the pipe is read to its end, the server
is stopped with SIGTERM, and the script prints what the log kept: the lines of
each address, the lines the server said it dropped for each, and whether the
real fetch's three lines (demand, sending, byte count) are all there. With
--read-stdout the pipe is read all along instead.
"""

import argparse
import os
import re
import signal
import socket
import subprocess
import tempfile
import threading
import time


def request(port, source, folder, path):
    with socket.socket() as s:
        s.settimeout(30)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(f"{folder}\r\n0\r\n{path}\r\n".encode())
        reply = b""
        try:
            while chunk := s.recv(65536):
                reply += chunk
        except OSError:
            pass
    return reply


def flood_path(folder, length):
    """A path inside the folder naming a missing file, about `length` bytes long,
    in components of at most 200 bytes."""
    parts = []
    size = len(folder)
    while size < length:
        part = "f" * min(200, max(1, length - size - 1))
        parts.append(part)
        size += len(part) + 1
    return folder + "/" + "/".join(parts)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--requests", type=int, default=2313)
    parser.add_argument("--seconds", type=float, default=4.0)
    parser.add_argument("--path-bytes", type=int, default=61440)
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--read-stdout", action="store_true")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as folder:
        real = os.path.join(folder, "real.bin")
        content = os.urandom(1 << 20)
        with open(real, "wb") as f:
            f.write(content)
        server = subprocess.Popen([os.path.abspath(args.cli), "serve", "--folder", folder, "--port", "0", "--bind",
                                   "127.0.0.1"], cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        port = int(server.stderr.readline().decode().strip().rsplit(":", 1)[1])
        output = []
        reader = threading.Thread(target=lambda: output.append(server.stdout.read()))
        if args.read_stdout:
            reader.start()

        path = flood_path(folder, args.path_bytes)
        start = time.monotonic()
        sent = [0]
        lock = threading.Lock()

        def flooder():
            while True:
                with lock:
                    n = sent[0]
                    if n >= args.requests:
                        return
                    sent[0] += 1
                # Paced: request n leaves no earlier than its share of the time.
                delay = start + args.seconds * n / args.requests - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                request(port, "127.0.0.1", folder, path)

        threads = [threading.Thread(target=flooder) for _ in range(args.threads)]
        for t in threads:
            t.start()
        time.sleep(args.seconds / 2)
        fetch_start = time.monotonic()
        fetched = request(port, "127.0.0.2", folder, real)
        fetch_ms = (time.monotonic() - fetch_start) * 1000
        for t in threads:
            t.join()
        flood_s = time.monotonic() - start

        if not args.read_stdout:
            reader.start()
        time.sleep(1)  # the log queue empties into the pipe
        server.send_signal(signal.SIGTERM)
        server.wait(30)
        reader.join()
        log = output[0].decode("utf-8", "replace").splitlines()

    flood_lines = sum(1 for line in log if line.endswith(" 127.0.0.1") and "dropped" not in line)
    dropped = {m.group(2): int(m.group(1)) for line in log
               if (m := re.match(r"(\d+) log lines? of (\S+) (?:was|were) dropped", line))}
    real_lines = [line for line in log
                  if line == "The demand was received from 127.0.0.2"
                  or line == f"Sending {real} to 127.0.0.2"
                  or line == f"Sending {len(content)}bytes"]
    print(f"flood: {args.requests} requests with {len(path)}-byte paths from 127.0.0.1 in {flood_s:.1f} s"
          f" (standard output {'read' if args.read_stdout else 'not read'} meanwhile)")
    print(f"flooder 127.0.0.1: {flood_lines} lines logged, {dropped.get('127.0.0.1', 0)} told as dropped")
    print(f"real fetch from 127.0.0.2: {'whole' if fetched == content else 'NOT whole'} in {fetch_ms:.1f} ms;"
          f" {len(real_lines)} of 3 lines logged, {dropped.get('127.0.0.2', 0)} told as dropped")
    print(f"log: {len(log)} lines, {sum(len(line) + 1 for line in log)} bytes")
    return 0 if len(real_lines) == 3 and fetched == content else 1


if __name__ == "__main__":
    raise SystemExit(main())
