#!/usr/bin/python3
"""An HTTPS server for the interception layer's tests, on 127.0.0.1 only.

  server.py CERT KEY
  server.py               (plain HTTP)

CERT holds the server's certificate, then any chain certificates (PEM). Prints the port
it listens on as the first line of standard output. Paths:
  /page            an HTML page
  /sub/N           the text "sub N"
  /redirect        302 to /page;  /loop: 302 to /loop
  /basic, /digest, /ntlm   a log-in of that method; user "candidate", password "secret"
                   (NTLM checks the user name of the last message only)
  /big?size=N      N bytes
  /stall           announces 100000 bytes, sends 10 and stalls for 60 seconds
  /echo            the request's method and body
  /upload          (POST) {"length", "sha256"} of the body, read as it comes (Content-Length or
                   chunks); /upload?login wants the log-in of /basic first, and refuses a request
                   that announces its body ("Expect: 100-continue") before the body is sent
  /headers         the request's header fields, one per line
  /ws              a WebSocket that echoes one text message
  /bench?N        a page with 50 images /pixel?N&K, each a 1x1 GIF
  /app             a page that fetches five sub-resources and talks to /ws; its title tells
  /plainws?HOST    a page that talks to ws://HOST/ws (plain); its title tells
  /to?STATUS&URL   a redirect of that status to URL (percent-decoded), also for a POST
  /chunked         "chunked body" in three chunks, then a trailer field
  /unframed        "until the end" without a length: the body ends as the connection closes
  /count           {"connections", "requests", "bodies"}: what the server saw besides its /count
                   requests (each on a connection of its own); bodies: requests that carried one
"""

import base64
import hashlib
import http.server
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import urllib.parse

USER = "candidate"
PASSWORD = "secret"
REALM = "exam"
NONCE = "0123456789abcdef"


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A reply goes out in one write: written in pieces it would wait for
    # the client's delayed acknowledgements.
    wbufsize = -1

    def log_message(self, *args):
        pass

    def parse_request(self):
        parsed = super().parse_request()
        if parsed and not self.path.startswith("/count"):
            with self.server.lock:
                self.server.requests += 1
                if int(self.headers.get("Content-Length", "0") or "0") > 0 or "chunked" in self.headers.get(
                        "Transfer-Encoding", ""):
                    self.server.bodies += 1
        return parsed

    def setup(self):
        # The TLS handshake runs here, on the connection's own thread: a client
        # that stalls in it holds up no other connection.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def challenge(self, value):
        self.reply(401, b"log in first", [("WWW-Authenticate", value), ("Content-Type", "text/plain")])

    def digest_ok(self, value):
        fields = {}
        for part in value[len("Digest "):].split(","):
            if "=" in part:
                key, _, item = part.strip().partition("=")
                fields[key] = item.strip('"')
        if fields.get("username") != USER:
            return False
        ha1 = md5("%s:%s:%s" % (USER, REALM, PASSWORD))
        ha2 = md5("%s:%s" % (self.command, fields.get("uri", "")))
        if "qop" in fields:
            expected = md5("%s:%s:%s:%s:%s:%s" % (ha1, fields.get("nonce"), fields.get("nc"), fields.get("cnonce"), fields.get("qop"), ha2))
        else:
            expected = md5("%s:%s:%s" % (ha1, fields.get("nonce"), ha2))
        return fields.get("response") == expected

    def do_HEAD(self):
        self.do_GET()

    def authorized(self):
        expected = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        return self.headers.get("Authorization") == expected

    def handle_expect_100(self):
        if self.path.startswith("/upload?login") and not self.authorized():
            self.challenge('Basic realm="%s"' % REALM)
            self.close_connection = True
            return False
        accepted = super().handle_expect_100()
        # The writer is buffered (wbufsize): the interim answer goes out now.
        self.wfile.flush()
        return accepted

    def upload(self):
        digest = hashlib.sha256()
        length = 0

        def take(count):
            nonlocal length
            while count > 0:
                piece = self.rfile.read(min(count, 1 << 20))
                if not piece:
                    raise ConnectionError("the body ended early")
                digest.update(piece)
                length += len(piece)
                count -= len(piece)

        if "chunked" in self.headers.get("Transfer-Encoding", ""):
            while True:
                size = int(self.rfile.readline().split(b";")[0], 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    break
                take(size)
                self.rfile.readline()
        else:
            take(int(self.headers.get("Content-Length", "0")))
        if "login" in self.path and not self.authorized():
            return self.challenge('Basic realm="%s"' % REALM)
        self.reply(200, json.dumps({"length": length, "sha256": digest.hexdigest()}).encode(),
                   [("Content-Type", "application/json")])

    def do_POST(self):
        if self.path.startswith("/upload"):
            return self.upload()
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path.startswith("/basic"):
            return self.basic(body)
        if self.path.startswith("/to?"):
            return self.redirect()
        self.reply(200, self.command.encode() + b" " + body, [("Content-Type", "text/plain")])

    def basic(self, body=b""):
        expected = "Basic " + base64.b64encode(("%s:%s" % (USER, PASSWORD)).encode()).decode()
        if self.headers.get("Authorization") == expected:
            return self.reply(200, b"welcome basic" + (b" " + body if body else b""), [("Content-Type", "text/plain")])
        return self.challenge('Basic realm="%s"' % REALM)

    def redirect(self):
        status, _, location = self.path.partition("?")[2].partition("&")
        self.reply(int(status), b"moved", [("Location", urllib.parse.unquote(location))])

    def do_GET(self):
        path, _, query = self.path.partition("?")
        authorization = self.headers.get("Authorization", "")
        if path == "/count":
            with self.server.lock:
                self.server.counting += 1
                counts = {"connections": self.server.connections - self.server.counting,
                          "requests": self.server.requests, "bodies": self.server.bodies}
            return self.reply(200, json.dumps(counts).encode(), [("Content-Type", "application/json")])
        if path == "/to":
            return self.redirect()
        if path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.send_header("Trailer", "X-Checked")
            self.end_headers()
            for piece in (b"chunked", b" ", b"body"):
                self.wfile.write(b"%x;piece\r\n%s\r\n" % (len(piece), piece))
                self.wfile.flush()
            self.wfile.write(b"0\r\nX-Checked: yes\r\n\r\n")
            return
        if path == "/unframed":
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            self.wfile.write(b"until the end")
            self.close_connection = True
            return
        if path == "/page":
            page = b"<html><body><h1>Exam</h1>" + b"".join(b"<img src='/sub/%d'>" % n for n in range(3)) + b"</body></html>"
            return self.reply(200, page, [("Content-Type", "text/html"), ("Set-Cookie", "a=1"), ("Set-Cookie", "b=2")])
        if path == "/bench":
            page = b"<html><body>" + b"".join(b"<img src='/pixel?%s&%d'>" % (query.encode(), n) for n in range(50)) + b"</body></html>"
            return self.reply(200, page, [("Content-Type", "text/html"), ("Cache-Control", "no-store")])
        if path == "/pixel":
            gif = base64.b64decode("R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7")
            return self.reply(200, gif, [("Content-Type", "image/gif"), ("Cache-Control", "no-store")])
        if path == "/app":
            page = (b"<html><body style='background:#3060c0;color:white'><h1 id='s'>loading</h1><script>"
                    b"Promise.all([0,1,2,3,4].map(n => fetch('/sub/' + n).then(r => r.text()))).then(texts => {"
                    b" const ws = new WebSocket('wss://' + location.host + '/ws');"
                    b" ws.onopen = () => ws.send('hi');"
                    b" ws.onmessage = e => { document.title = 'ok ' + texts.join(',') + ' ' + e.data;"
                    b"   document.getElementById('s').textContent = document.title; };"
                    b" ws.onerror = () => { document.title = 'websocket failed'; };"
                    b"}).catch(() => { document.title = 'fetch failed'; });"
                    b"</script></body></html>")
            return self.reply(200, page, [("Content-Type", "text/html")])
        if path == "/plainws":
            page = (b"<html><body><script>"
                    b"try { const ws = new WebSocket('ws://" + query.encode() + b"/ws');"
                    b" ws.onopen = () => ws.send('hi');"
                    b" ws.onmessage = e => { document.title = 'plain ' + e.data; };"
                    b" ws.onerror = () => { document.title = 'plain websocket failed'; };"
                    b"} catch (e) { document.title = 'plain websocket refused'; }"
                    b"</script></body></html>")
            return self.reply(200, page, [("Content-Type", "text/html")])
        if path.startswith("/sub/"):
            return self.reply(200, ("sub " + path[5:]).encode(), [("Content-Type", "text/plain")])
        if path == "/redirect":
            return self.reply(302, b"moved", [("Location", "/page")])
        if path == "/loop":
            return self.reply(302, b"", [("Location", "/loop")])
        if path == "/basic":
            return self.basic()
        if path == "/digest":
            if authorization.startswith("Digest ") and self.digest_ok(authorization):
                return self.reply(200, b"welcome digest", [("Content-Type", "text/plain")])
            return self.challenge('Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5' % (REALM, NONCE))
        if path == "/ntlm":
            if authorization.startswith("NTLM "):
                message = base64.b64decode(authorization[5:])
                kind = struct.unpack("<I", message[8:12])[0]
                if kind == 1:
                    challenge = (b"NTLMSSP\0" + struct.pack("<I", 2) + struct.pack("<HHI", 0, 0, 48)
                                 + struct.pack("<I", 0x00000201) + os.urandom(8) + b"\0" * 8 + struct.pack("<HHI", 0, 0, 48))
                    return self.reply(401, b"", [("WWW-Authenticate", "NTLM " + base64.b64encode(challenge).decode())])
                if kind == 3:
                    length, _, offset = struct.unpack("<HHI", message[36:44])
                    user = message[offset:offset + length]
                    if user in (USER.encode("utf-16-le"), USER.encode()):
                        return self.reply(200, b"welcome ntlm", [("Content-Type", "text/plain")])
            return self.challenge("NTLM")
        if path == "/big":
            size = int(query.partition("=")[2] or "0")
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            block = b"x" * 65536
            sent = 0
            try:
                while sent < size:
                    piece = block[:min(len(block), size - sent)]
                    self.wfile.write(piece)
                    sent += len(piece)
            except OSError:
                pass
            return
        if path == "/stall":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(60)
            return
        if path == "/headers":
            text = "".join("%s: %s\n" % (name, value) for name, value in self.headers.items())
            return self.reply(200, text.encode(), [("Content-Type", "text/plain")])
        if path == "/ws":
            key = self.headers.get("Sec-WebSocket-Key", "")
            accept = base64.b64encode(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
            self.send_response(101)
            self.send_header("Upgrade", "websocket")
            self.send_header("Connection", "Upgrade")
            self.send_header("Sec-WebSocket-Accept", accept)
            self.end_headers()
            self.wfile.flush()
            header = self.rfile.read(2)
            length = header[1] & 0x7f
            if length == 126:
                length = struct.unpack(">H", self.rfile.read(2))[0]
            mask = self.rfile.read(4)
            payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self.rfile.read(length)))
            reply = b"echo " + payload
            self.wfile.write(bytes([0x81, len(reply)]) + reply)
            self.wfile.flush()
            self.close_connection = True
            return
        self.reply(404, b"missing")


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128
    lock = threading.Lock()
    connections = 0
    # The connections that asked for /count, each one of its own.
    counting = 0
    requests = 0
    bodies = 0

    def process_request(self, request, client_address):
        with self.lock:
            self.connections += 1
        super().process_request(request, client_address)

    def handle_error(self, request, client_address):
        # A client that broke off (a refused certificate, a closed connection)
        # is no fault of the server's; the tests see what the client got.
        pass


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 2:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
print(server.server_address[1], flush=True)
server.serve_forever()
