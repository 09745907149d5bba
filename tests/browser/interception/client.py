#!/usr/bin/python3
"""The web engine's part in the interception layer's tests: https through a proxy.

  client.py PROXY_PORT CA_FILE get URL [METHOD BODY]
      one request; prints {"status", "headers", "body"} or {"error"}
  client.py PROXY_PORT CA_FILE upload URL SIZE FRAMING
      a POST of SIZE bytes (byte i is i % 251), made while it is sent, framed by "length" or
      "chunked"; prints {"status", "body", "sha256"} (the body's SHA-256) or {"error"}
  client.py PROXY_PORT CA_FILE follow URL MAX
      GETs, following Location (each hop a request of its own through the proxy) at most MAX
      times; prints the last answer's {"status", "body"} and "hops", or {"error"}
  client.py PROXY_PORT CA_FILE parallel COUNT URL
      COUNT loads at once; every second one closes its connection after 1000 body bytes;
      prints {"complete", "cancelled", "errors"}
  client.py PROXY_PORT CA_FILE ws URL TEXT
      a WebSocket through the proxy; prints {"reply"} or {"error"}
  client.py PROXY_PORT - raw HOST PORT
      a CONNECT and a plain-text exchange; prints {"reply"}
  client.py PROXY_PORT CA_FILE together COUNT URL
      COUNT GETs at once, each read whole; prints {"answers": [{"status", "body"} or {"error"}]}
  client.py PROXY_PORT - sequence REQUESTS
      plain http requests through the proxy, one after the other on one connection while it stays
      open; REQUESTS is a JSON list of [METHOD, URL] or [METHOD, URL, BODY]; prints
      {"answers": [{"status", "headers", "body"} or {"error"}]}
  client.py PROXY_PORT - wsplain URL TEXT
      a plain WebSocket (ws://) through a CONNECT tunnel; prints {"reply"} or {"error"}
  client.py - - direct URL
      a plain http GET straight to the server; prints {"status", "body"} or {"error"}

CA_FILE holds the certificates the client trusts (PEM).
"""

import base64
import hashlib
import http.client
import json
import os
import socket
import ssl
import sys
import threading
import urllib.parse

proxy_port = int(sys.argv[1]) if sys.argv[1] != "-" else 0
ca_file = sys.argv[2]
command = sys.argv[3]


def connection(url):
    parts = urllib.parse.urlsplit(url)
    context = ssl.create_default_context(cafile=ca_file)
    conn = http.client.HTTPSConnection("127.0.0.1", proxy_port, context=context, timeout=30)
    conn.set_tunnel(parts.hostname, parts.port or 443)
    path = parts.path + ("?" + parts.query if parts.query else "")
    return conn, path


def read_head(sock, closed):
    """An answer's head, byte by byte so that nothing after it is read; `closed` is the error when the
    connection ends first."""
    head = b""
    while b"\r\n\r\n" not in head:
        piece = sock.recv(1)
        if not piece:
            raise ConnectionError(closed)
        head += piece
    return head


def get(url, method="GET", body=None):
    try:
        conn, path = connection(url)
        conn.request(method, path, body=body.encode() if body is not None else None)
        response = conn.getresponse()
        data = response.read()
        return {"status": response.status, "headers": response.getheaders(), "body": data.decode("latin-1")}
    except Exception as error:
        return {"error": "%s: %s" % (type(error).__name__, error)}


def upload(url, size, framing):
    block = bytes(range(251)) * 4177  # 1 MiB less a few bytes, whole repetitions
    digest = hashlib.sha256()

    def pieces():
        left = size
        while left > 0:
            piece = block[:min(left, len(block))]
            digest.update(piece)
            left -= len(piece)
            yield piece

    try:
        conn, path = connection(url)
        if framing == "chunked":
            conn.request("POST", path, body=pieces(), encode_chunked=True,
                         headers={"Transfer-Encoding": "chunked"})
        else:
            conn.request("POST", path, body=pieces(), headers={"Content-Length": str(size)})
        response = conn.getresponse()
        data = response.read()
        return {"status": response.status, "body": data.decode("latin-1"), "sha256": digest.hexdigest()}
    except Exception as error:
        return {"error": "%s: %s" % (type(error).__name__, error)}


if command == "get":
    method = sys.argv[5] if len(sys.argv) > 5 else "GET"
    body = sys.argv[6] if len(sys.argv) > 6 else None
    print(json.dumps(get(sys.argv[4], method, body)))
elif command == "upload":
    print(json.dumps(upload(sys.argv[4], int(sys.argv[5]), sys.argv[6])))
elif command == "follow":
    url = sys.argv[4]
    limit = int(sys.argv[5])
    hops = 0
    while True:
        answer = get(url)
        location = [value for name, value in answer.get("headers", []) if name.lower() == "location"]
        if "error" in answer or not location or hops == limit:
            break
        url = urllib.parse.urljoin(url, location[0])
        hops += 1
    answer.pop("headers", None)
    answer["hops"] = hops
    print(json.dumps(answer))
elif command == "parallel":
    count = int(sys.argv[4])
    url = sys.argv[5]
    results = {"complete": 0, "cancelled": 0, "errors": []}
    lock = threading.Lock()

    def load(index):
        try:
            conn, path = connection(url)
            conn.request("GET", path)
            response = conn.getresponse()
            if index % 2:
                response.read(1000)
                conn.sock.shutdown(socket.SHUT_RDWR)
                conn.close()
                key = "cancelled"
            else:
                data = response.read()
                expected = int(response.getheader("Content-Length"))
                if len(data) != expected:
                    raise ValueError("%d of %d bytes" % (len(data), expected))
                key = "complete"
            with lock:
                results[key] += 1
        except Exception as error:
            with lock:
                results["errors"].append("%s: %s" % (type(error).__name__, error))

    threads = [threading.Thread(target=load, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(json.dumps(results))
elif command == "together":
    count = int(sys.argv[4])
    answers = [None] * count

    def load(index):
        answer = get(sys.argv[5])
        answer.pop("headers", None)
        answers[index] = answer

    threads = [threading.Thread(target=load, args=(index,)) for index in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(json.dumps({"answers": answers}))
elif command == "sequence":
    conn = http.client.HTTPConnection("127.0.0.1", proxy_port, timeout=30)
    answers = []
    for request in json.loads(sys.argv[4]):
        try:
            body = request[2].encode() if len(request) > 2 else None
            conn.request(request[0], request[1], body=body)
            response = conn.getresponse()
            data = response.read()
            answers.append({"status": response.status, "headers": response.getheaders(),
                            "body": data.decode("latin-1")})
        except Exception as error:
            answers.append({"error": "%s: %s" % (type(error).__name__, error)})
            conn.close()
    print(json.dumps({"answers": answers}))
elif command == "direct":
    try:
        parts = urllib.parse.urlsplit(sys.argv[4])
        conn = http.client.HTTPConnection(parts.hostname, parts.port, timeout=30)
        conn.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
        response = conn.getresponse()
        print(json.dumps({"status": response.status, "body": response.read().decode("latin-1")}))
    except Exception as error:
        print(json.dumps({"error": "%s: %s" % (type(error).__name__, error)}))
elif command in ("ws", "wsplain"):
    try:
        if command == "ws":
            conn, path = connection(sys.argv[4])
            conn.connect()
            sock = conn.sock
        else:
            parts = urllib.parse.urlsplit(sys.argv[4])
            path = parts.path + ("?" + parts.query if parts.query else "")
            sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=30)
            sock.sendall(("CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (
                parts.hostname, parts.port or 80, parts.hostname, parts.port or 80)).encode())
            answer = read_head(sock, "closed before the tunnel was answered")
            if b" 200 " not in answer.split(b"\r\n")[0]:
                raise ConnectionError(answer.decode("latin-1").splitlines()[0])
        key = base64.b64encode(os.urandom(16)).decode()
        host = urllib.parse.urlsplit(sys.argv[4]).netloc
        sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, host, key)).encode())
        head = read_head(sock, "closed during the handshake")
        if not head.startswith(b"HTTP/1.1 101"):
            raise ConnectionError(head.decode("latin-1").splitlines()[0])
        text = sys.argv[5].encode()
        mask = os.urandom(4)
        sock.sendall(bytes([0x81, 0x80 | len(text)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(text)))
        header = sock.recv(2)
        reply = b""
        while len(reply) < header[1]:
            reply += sock.recv(header[1] - len(reply))
        print(json.dumps({"reply": reply.decode()}))
    except Exception as error:
        print(json.dumps({"error": "%s: %s" % (type(error).__name__, error)}))
elif command == "raw":
    sock = socket.create_connection(("127.0.0.1", proxy_port), timeout=30)
    sock.sendall(("CONNECT %s:%s HTTP/1.1\r\nHost: %s:%s\r\n\r\n" % (sys.argv[4], sys.argv[5], sys.argv[4], sys.argv[5])).encode())
    reply = b""
    while True:
        try:
            piece = sock.recv(65536)
        except ConnectionResetError:
            break  # closed unanswered
        if not piece:
            break
        reply += piece
        if b"\r\n\r\n" in reply:
            break
    print(json.dumps({"reply": reply.decode("latin-1")}))
