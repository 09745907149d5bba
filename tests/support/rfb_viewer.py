#!/usr/bin/python3
"""A VNC viewer of the least kind, for tests: connects to HOST PORT (trying again until the server listens,
at most 60 s), does the RFB 3.8 handshake without a password, reads the server's screen size and the header
of one framebuffer update, and prints "served WIDTHxHEIGHT" then; it prints "closed" when the server ends
the connection."""
import socket
import struct
import sys
import time


def exactly(connection, count):
    data = b""
    while len(data) < count:
        chunk = connection.recv(count - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def main():
    host, port = sys.argv[1], int(sys.argv[2])
    deadline = time.monotonic() + 60
    while True:
        try:
            connection = socket.create_connection((host, port), timeout=60)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    try:
        version = exactly(connection, 12)
        if not version.startswith(b"RFB "):
            raise SystemExit("not an RFB server: %r" % version)
        connection.sendall(b"RFB 003.008\n")
        types = exactly(connection, exactly(connection, 1)[0])
        if 1 not in types:
            raise SystemExit("the server wants a password: %r" % types)
        connection.sendall(b"\x01")
        if struct.unpack(">I", exactly(connection, 4))[0] != 0:
            raise SystemExit("the server refused the handshake")
        connection.sendall(b"\x01")  # shared
        width, height = struct.unpack(">HH", exactly(connection, 4))
        exactly(connection, 16)  # pixel format
        exactly(connection, struct.unpack(">I", exactly(connection, 4))[0])  # the desktop's name
        connection.sendall(struct.pack(">BBHHHH", 3, 0, 0, 0, width, height))
        if exactly(connection, 1)[0] != 0:
            raise SystemExit("no framebuffer update came")
        print("served %dx%d" % (width, height), flush=True)
        while connection.recv(65536):
            pass
    except EOFError:
        pass
    except OSError:
        pass
    print("closed", flush=True)


if __name__ == "__main__":
    main()
