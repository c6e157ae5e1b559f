#!/usr/bin/env python3
"""Time to the first byte of an encrypted reply, for bench/fetch_end_to_end.sh.

Sends the request lines of an encrypted request (folder, "1", path, exponent,
modulus), takes the time until the first reply byte arrives, then resets the
connection, so that the server ends that request's encryption. Prints the
median of RUNS such requests in seconds.

Usage: first_byte.py PORT FOLDER FILE RUNS   (on 127.0.0.1, with the public key 13 / 571301)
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
    port, folder, file, runs = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
    times = []
    for _ in range(runs):
        times.append(first_byte(port, folder, file))
        time.sleep(0.05)
    print(f"{statistics.median(times):.6f}")


if __name__ == "__main__":
    main()
