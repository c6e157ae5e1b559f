#!/usr/bin/python3
"""Memory of lumivo-cli serve under many unfinished request lines.

  unfinished_lines.py --cli PATH [--addresses 100] [--per-address 64] [--line 65535]

Starts `lumivo-cli serve` on a free port with a scratch folder, then opens
--per-address connections from each of --addresses loopback addresses
(127.0.1.1 on), each sending a request line of --line bytes with no LF, and
prints the server's resident memory before and while they are held (KiB), how
many of them the server still held, and whether an honest request from a
further address was then served (with its latency in milliseconds).
"""

import argparse
import os
import resource
import socket
import subprocess
import tempfile
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def request(port, source, folder, path, timeout=10.0):
    start = time.monotonic()
    with socket.socket() as s:
        s.settimeout(timeout)
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(f"{folder}\r\n0\r\n{path}\r\n".encode())
        reply = b""
        try:
            while chunk := s.recv(65536):
                reply += chunk
        except OSError:
            pass
    return reply, (time.monotonic() - start) * 1000


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--addresses", type=int, default=100)
    parser.add_argument("--per-address", type=int, default=64)
    parser.add_argument("--line", type=int, default=65535)
    args = parser.parse_args()
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "a.txt"), "w") as f:
            f.write("honest")
        server = subprocess.Popen([os.path.abspath(args.cli), "serve", "--folder", folder, "--port", "0", "--bind", "127.0.0.1"],
                                  cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        port = int(server.stderr.readline().strip().rsplit(":", 1)[1])
        before = rss_kib(server.pid)
        held = []
        payload = b"x" * args.line
        for a in range(args.addresses):
            source = f"127.0.1.{a + 1}"
            for _ in range(args.per_address):
                s = socket.socket()
                s.setblocking(True)
                s.bind((source, 0))
                try:
                    s.connect(("127.0.0.1", port))
                    s.settimeout(0.5)
                    s.sendall(payload)
                except OSError:
                    pass
                held.append(s)
        time.sleep(2)
        most = rss_kib(server.pid)
        alive = 0
        for s in held:
            try:
                s.setblocking(False)
                if s.recv(1) == b"":
                    continue
            except BlockingIOError:
                alive += 1
            except OSError:
                continue
        reply, latency = request(port, "127.0.2.1", folder, os.path.join(folder, "a.txt"))
        for s in held:
            s.close()
        time.sleep(1)
        after = rss_kib(server.pid)
        server.terminate()
        server.wait(10)
        print(f"connections_opened={len(held)}")
        print(f"connections_held={alive}")
        print(f"rss_before_kib={before}")
        print(f"rss_held_kib={most}")
        print(f"rss_after_close_kib={after}")
        print(f"honest_served={reply == b'honest'}")
        print(f"honest_latency_ms={latency:.1f}")


if __name__ == "__main__":
    main()
