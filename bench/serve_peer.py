#!/usr/bin/env python3
"""The peer of bench/serve_bench.sh: a minimal asyncio server of the plain
request protocol (folder, flag and path lines; the file's bytes; close), with
the same listen queue of 5. No encryption, no containment check, no log.

Usage: serve_peer.py FOLDER   (prints "listening on 127.0.0.1:PORT" on stderr)
"""
import asyncio
import sys


async def main(folder: bytes) -> None:
    async def serve(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> None:
        try:
            lines = [(await reader.readuntil(b"\n")).rstrip(b"\n").removesuffix(b"\r") for _ in range(3)]
            if lines[0] == folder:
                with open(lines[2], "rb") as file:
                    while piece := file.read(32768):
                        writer.write(piece)
                        await writer.drain()
        except (OSError, asyncio.IncompleteReadError, asyncio.LimitOverrunError):
            pass
        finally:
            writer.close()

    server = await asyncio.start_server(serve, "127.0.0.1", 0, backlog=5, limit=65536)
    port = server.sockets[0].getsockname()[1]
    print(f"listening on 127.0.0.1:{port}", file=sys.stderr, flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1].encode()))
