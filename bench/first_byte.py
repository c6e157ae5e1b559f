#!/usr/bin/env python3
"""Time to the first byte of an encrypted reply, for bench/fetch_end_to_end.sh.

Sends the request lines of an encrypted request (folder, "1", path, exponent,
modulus), takes the time until the first reply byte arrives, then resets the
connection, so that the server ends that request's encryption. The files take
turns, so that each sees the same moments of a shared machine; prints the
median for each file in seconds, one per line, in the order given.

Usage: first_byte.py PORT FOLDER RUNS FILE...   (on 127.0.0.1, with the public key 13 / 571301)
"""
import socket
import statistics
import struct
import sys
import time


def first_byte(port: int, folder: str, file: str) -> float:
    request = "".join(line + "\r\n" for line in (folder, "1", folder + file, "13", "571301")).encode()
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        start = time.perf_counter()
        connection.sendall(request)
        if not connection.recv(1):
            raise SystemExit(f"no reply for {file}")
        took = time.perf_counter() - start
        # A reset: the server sees the client gone at its next chunk.
        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    return took


def main() -> None:
    port, folder, runs, files = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), sys.argv[4:]
    times = {file: [] for file in files}
    for _ in range(runs):
        for file in files:
            times[file].append(first_byte(port, folder, file))
            time.sleep(0.02)
    for file in files:
        print(f"{statistics.median(times[file]):.6f}")


if __name__ == "__main__":
    main()
