#!/usr/bin/python3
"""Another local program against a WebSocket server on 127.0.0.1, as a candidate might run one against the
exam page service:

    websocket_crowd.py PORT FRAMES FRAME_BYTES PROGRAMS CONNECTIONS

First it sends FRAMES text frames of FRAME_BYTES bytes each (a request whose handler name fills the frame)
on one connection, reading what comes back, and prints "sent N". Then it starts PROGRAMS processes, each
opening CONNECTIONS connections that complete their handshake and then stay silent, and prints
"held N of M" (N handshakes completed of M connections tried) once every process has tried; each process
keeps its connections until the server closes them or this program ends. It prints "closed N" whenever
the count of held connections the server has closed changes, and runs until it is ended."""
import base64
import os
import select
import socket
import struct
import sys


def handshake(port):
    """A connection whose opening handshake completed, or None when the server closed or refused it."""
    try:
        connection = socket.create_connection(("127.0.0.1", port), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        connection.sendall(("GET / HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = connection.recv(4096)
            if not chunk:
                connection.close()
                return None
            head += chunk
        if not head.startswith(b"HTTP/1.1 101"):
            connection.close()
            return None
        connection.settimeout(None)
        return connection
    except OSError:
        return None


def text_frame(payload):
    """A masked client text frame."""
    mask = os.urandom(4)
    length = len(payload)
    if length <= 125:
        header = struct.pack("!BB", 0x81, 0x80 | length)
    elif length <= 65535:
        header = struct.pack("!BBH", 0x81, 0x80 | 126, length)
    else:
        header = struct.pack("!BBQ", 0x81, 0x80 | 127, length)
    key = (mask * (length // 4 + 1))[:length]
    masked = (int.from_bytes(payload, "big") ^ int.from_bytes(key, "big")).to_bytes(length, "big")
    return header + mask + masked


def flood(port, frames, frame_bytes):
    """Sends the frames, reading the replies meanwhile; the number sent."""
    connection = handshake(port)
    if connection is None:
        return 0
    # A request whose handler name, once its escapes are read, holds line breaks and forged lines.
    prefix = b'{"Handler":"'
    line = b"\\n2038-01-19 03:14:07 [Error] forged log line"
    request = prefix + line * ((frame_bytes - len(prefix) - 2) // len(line))
    request += b"x" * (frame_bytes - len(request) - 2) + b'"}'
    frame = text_frame(request)
    sent = 0
    connection.setblocking(False)
    for _ in range(frames):
        view = memoryview(frame)
        while view:
            readable, writable, _ = select.select([connection], [connection], [], 10)
            if readable:
                try:
                    if not connection.recv(1 << 20):
                        return sent
                except BlockingIOError:
                    pass
            if writable:
                try:
                    view = view[connection.send(view):]
                except BlockingIOError:
                    pass
            if not readable and not writable:
                return sent
        sent += 1
    connection.close()
    return sent


def hold(port, count, report):
    """One process: opens `count` connections, tells how many completed their handshake, and keeps them
    until the server closes them or the parent ends (its end of `report` closes)."""
    held = [connection for connection in (handshake(port) for _ in range(count)) if connection is not None]
    os.write(report, b"%d %d\n" % (len(held), count))
    while True:
        readable, _, _ = select.select(held + [sys.stdin], [], [])
        for connection in readable:
            if connection is sys.stdin:
                os._exit(0)
            try:
                if connection.recv(4096):
                    continue
            except OSError:
                pass
            held.remove(connection)
            os.write(report, b"closed\n")


def main(port, frames, frame_bytes, programs, connections):
    print("sent %d" % flood(port, frames, frame_bytes), flush=True)
    reading, writing = os.pipe()
    # The children watch a pipe whose other end is this process's: they end with it.
    alive_reading, alive_writing = os.pipe()
    for _ in range(programs):
        if os.fork() == 0:
            os.close(reading)
            os.close(alive_writing)
            sys.stdin = os.fdopen(alive_reading)
            hold(port, connections, writing)
    os.close(writing)
    os.close(alive_reading)
    held = tried = reported = closed = 0
    for line in os.fdopen(reading):
        if line.strip() == "closed":
            closed += 1
            if reported == programs:
                print("closed %d" % closed, flush=True)
            continue
        done, attempted = line.split()
        held += int(done)
        tried += int(attempted)
        reported += 1
        if reported == programs:
            print("held %d of %d" % (held, tried), flush=True)
            if closed:
                print("closed %d" % closed, flush=True)


if __name__ == "__main__":
    main(*[int(argument) for argument in sys.argv[1:6]])
