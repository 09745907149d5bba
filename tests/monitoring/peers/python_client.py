"""Talks to the server under test with Debian's python3-websockets.

Usage: python_client.py PORT. Prints one line per check ("ok NAME" or
"FAIL NAME: DETAIL") and exits with 1 when any check failed.
"""
import asyncio
import sys

import websockets

PORT = int(sys.argv[1])
URI = f"ws://127.0.0.1:{PORT}/"
SIZES = [125, 126, 65535, 65536, 1048576]
failures = []


def check(name, condition, detail=""):
    print(("ok " if condition else "FAIL ") + name + ("" if condition else ": " + detail), flush=True)
    if not condition:
        failures.append(name)


def text_of_size(size):
    """UTF-8 text of exactly `size` bytes, with characters of 1 to 4 bytes."""
    pattern = "aé€𝄞"
    text, length = "", 0
    while True:
        for character in pattern:
            width = len(character.encode())
            if length + width > size:
                return text + "x" * (size - length)
            text += character
            length += width


async def expect_silence(ws, name):
    try:
        message = await asyncio.wait_for(ws.recv(), 0.3)
        check(name, False, f"unexpected message of {len(message)} characters")
    except asyncio.TimeoutError:
        check(name, True)


async def echoes_and_pings():
    # Compression is offered (the library's default); the server names no
    # extension, so the client goes on without it.
    async with websockets.connect(URI, max_size=None) as ws:
        check("no extension negotiated", ws.extensions == [], repr(ws.extensions))
        for size in SIZES:
            text = text_of_size(size)
            await ws.send(text)
            reply = await asyncio.wait_for(ws.recv(), 30)
            check(f"echo of {size} bytes", reply == text,
                  f"got {len(reply.encode()) if isinstance(reply, str) else reply!r} bytes")
        await ws.send("")
        pong = await ws.ping(b"after the empty message")
        await asyncio.wait_for(pong, 10)
        check("pong after an empty message", True)
        await expect_silence(ws, "an empty message gets no reply")
        pong = await ws.ping(b"p" * 125)
        await asyncio.wait_for(pong, 10)
        check("ping of 125 bytes answered", True)
        await ws.send(b"binary")
        await expect_silence(ws, "a binary message gets no reply")
        await ws.send("after binary")
        check("text after binary echoed", await asyncio.wait_for(ws.recv(), 10) == "after binary")
        await ws.close()
        # The server answers a close with an empty close frame: no status (1005),
        # not an abnormal end (1006).
        check("clean close answered", ws.close_code == 1005, f"close code {ws.close_code}")


async def abrupt_closes():
    ws = await websockets.connect(URI)
    await ws.send("hello")
    check("echo before an abrupt close", await asyncio.wait_for(ws.recv(), 10) == "hello")
    ws.transport.abort()

    # Half a frame, then the connection goes.
    reader, writer = await asyncio.open_connection("127.0.0.1", PORT)
    writer.write(b"GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
    head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), 10)
    check("raw handshake", head.startswith(b"HTTP/1.1 101 "), head.decode(errors="replace"))
    writer.write(bytes([0x81, 0xFE, 0x01, 0x00, 1, 2, 3, 4]) + b"partial")
    await writer.drain()
    writer.transport.abort()

    # The server is still there for the next client.
    async with websockets.connect(URI) as ws:
        await ws.send("after the abrupt ones")
        check("served after abrupt closes", await asyncio.wait_for(ws.recv(), 10) == "after the abrupt ones")


async def main():
    await echoes_and_pings()
    await abrupt_closes()


asyncio.run(main())
sys.exit(1 if failures else 0)
