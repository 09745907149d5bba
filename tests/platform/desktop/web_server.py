#!/usr/bin/python3
"""A loopback web server for the desktop engines' tests.

Serves HTTP and HTTPS (a certificate made for the run, trusted by nobody) on
ports of the system's choice, prints "http PORT https PORT" once both listen,
and appends one JSON line per request to the log file: the path and the header
fields as received. Pages:
  /             a document with a title, an image, a script that opens a
                WebSocket to /socket and a native call of the main engine's
                extension (when the page has it) with its globals
  /image.png    a small image
  /file.bin     an attachment of 100000 bytes ("notes.bin")
  /socket       a WebSocket handshake
  /login        a log-in (HTTP Basic, realm "Exam", user "student", password "secret")
  /private/...  a log-in of another realm ("Private", user "teacher", password "secret")
  /frames       a document with two sub-frames, /inner-allowed and /inner-refused
  /identified?TAG  a document with frames of its own host, of "localhost", "srcdoc" and "data:": it and each
                frame fetch /identifier?TAG-WHO-ID with the "frameIdentifier" global it sees
  /named-early  a document that names itself, then works a while before it asks for its image
  /workers?TAG  a document that fetches /shared-workers?TAG-KIND (KIND: what `typeof SharedWorker` says),
                starts the dedicated worker /dedicated-worker.js?TAG-dedicated, registers the service worker /TAG/service-worker.js?TAG-service and then fetches
                /service-worker-outcome?TAG-running, or /service-worker-outcome?TAG-failed when it fails
  .../*worker.js?WHO  a worker's script: it fetches /worker-fetch-refused?WHO and opens a WebSocket to
                /socket?worker-refused-WHO
  /script-dialogs  a document titled "dialogs" that, once loaded, shows an alert, a confirmation and a
                prompt, then fetches /answered?ANSWERS (the confirmation's yes or no, the prompt's text)
  anything else a small document named after its path
"""

import base64
import hashlib
import html
import http.server
import json
import os
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import zlib

LOG_LOCK = threading.Lock()
WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
DOWNLOAD_SIZE = 100000

PAGE = """<!DOCTYPE html>
<html><head><title>Lorvane test page</title></head>
<body style="margin:0;background:#3060c0;color:#ffffff;font:32px sans-serif">
<h1>Lorvane</h1>
<img src="/image.png" width="64" height="64">
<div id="text">waiting</div>
<script>
function ChangeText(text) { document.getElementById('text').textContent = text; }
var socket = new WebSocket('ws://' + location.host + '/socket');
socket.onopen = function() { document.getElementById('text').textContent = 'socket open'; };
if (window.app && app.ChangeTextInJS)
  app.ChangeTextInJS(typeof qvtSecureVariable === 'string' ? 'global ' + qvtSecureVariable : 'no global');
</script>
</body></html>
"""


def png():
    width, height = 8, 8
    rows = b"".join(b"\x00" + b"\xff\x80\x00" * width for _ in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        entry = {"scheme": self.server.scheme, "path": self.path, "headers": dict(self.headers.items())}
        with LOG_LOCK, open(self.server.log_path, "a") as log:
            log.write(json.dumps(entry) + "\n")

    def send_body(self, status, content_type, body, extra=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        for name, value in extra:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record()
        path = self.path.split("?")[0]
        if path == "/":
            self.send_body(200, "text/html; charset=utf-8", PAGE.encode())
        elif path == "/image.png":
            self.send_body(200, "image/png", png())
        elif path == "/file.bin":
            self.send_body(200, "application/octet-stream", bytes(i % 251 for i in range(DOWNLOAD_SIZE)),
                           [("Content-Disposition", 'attachment; filename="notes.bin"')])
        elif path == "/socket" and self.headers.get("Upgrade", "").lower() == "websocket":
            key = self.headers.get("Sec-WebSocket-Key", "")
            accept = base64.b64encode(hashlib.sha1((key + WEBSOCKET_GUID).encode()).digest()).decode()
            self.send_response(101)
            self.send_header("Upgrade", "websocket")
            self.send_header("Connection", "Upgrade")
            self.send_header("Sec-WebSocket-Accept", accept)
            self.end_headers()
            self.wfile.flush()
            self.close_connection = True
        elif path == "/login" or path.startswith("/private/"):
            user, realm = (b"student", "Exam") if path == "/login" else (b"teacher", "Private")
            expected = "Basic " + base64.b64encode(user + b":secret").decode()
            if self.headers.get("Authorization") == expected:
                self.send_body(200, "text/html", b"<html><head><title>Welcome</title></head><body>in</body></html>")
            else:
                self.send_body(401, "text/html", b"<html><body>who are you?</body></html>",
                               [("WWW-Authenticate", 'Basic realm="%s"' % realm)])
        elif path.startswith("/realm/"):
            # A realm of the path's own: the engine keeps credentials by realm.
            expected = "Basic " + base64.b64encode(b"student:secret").decode()
            if self.headers.get("Authorization") == expected:
                self.send_body(200, "text/html", b"<html><head><title>Welcome</title></head><body>in</body></html>")
            else:
                self.send_body(401, "text/html", b"<html><body>who are you?</body></html>",
                               [("WWW-Authenticate", 'Basic realm="%s"' % path[len("/realm/"):])])
        elif path == "/named-early":
            body = ('<!DOCTYPE html><html><head><title>Named early</title></head><body>'
                    '<script>var end = Date.now() + 300; while (Date.now() < end) {}\n'
                    'document.write(\'<img src="/image.png?named-early">\');</script></body></html>')
            self.send_body(200, "text/html; charset=utf-8", body.encode())
        elif path == "/frames":
            # The frames carry the page's query: each test's frames are its own.
            query = "?" + self.path.split("?", 1)[1] if "?" in self.path else ""
            body = ('<!DOCTYPE html><html><head><title>frames</title></head><body>'
                    '<iframe src="/inner-allowed%s"></iframe><iframe src="/inner-refused%s"></iframe></body></html>'
                    % (query, query))
            self.send_body(200, "text/html; charset=utf-8", body.encode())
        elif path == "/identified" or path == "/identified-frame":
            tag = self.path.split("?", 1)[1] if "?" in self.path else "identified"
            origin = "%s://127.0.0.1:%d" % (self.server.scheme, self.server.server_address[1])
            tell = ('<script>fetch("%s/identifier?%s-WHO-" + window.frameIdentifier, { mode: "no-cors" });</script>'
                    % (origin, tag))
            if path == "/identified-frame":
                body = tell.replace("WHO", "frame-" + self.headers.get("Host", "").split(":")[0])
            else:
                port = self.server.server_address[1]
                data = "data:text/html," + urllib.parse.quote(tell.replace("WHO", "data"))
                body = ('<!DOCTYPE html><html><head><title>identified</title></head><body>%s'
                        '<iframe src="/identified-frame?%s"></iframe>'
                        '<iframe src="%s://localhost:%d/identified-frame?%s"></iframe>'
                        '<iframe srcdoc="%s"></iframe><iframe src="%s"></iframe></body></html>'
                        % (tell.replace("WHO", "page"), tag, self.server.scheme, port, tag,
                           html.escape(tell.replace("WHO", "srcdoc")), html.escape(data)))
            self.send_body(200, "text/html; charset=utf-8", body.encode())
        elif path == "/workers":
            tag = self.path.split("?", 1)[1] if "?" in self.path else "workers"
            body = ('<!DOCTYPE html><html><head><title>workers</title></head><body><script>'
                    'fetch("/shared-workers?%s-" + typeof SharedWorker);'
                    'new Worker("/dedicated-worker.js?%s-dedicated");'
                    'navigator.serviceWorker.register("/%s/service-worker.js?%s-service").then('
                    'function () { fetch("/service-worker-outcome?%s-running"); },'
                    'function () { fetch("/service-worker-outcome?%s-failed"); });'
                    '</script></body></html>' % (tag, tag, tag, tag, tag, tag))
            self.send_body(200, "text/html; charset=utf-8", body.encode())
        elif path.endswith("worker.js"):
            who = self.path.split("?", 1)[1] if "?" in self.path else "worker"
            body = ('fetch("/worker-fetch-refused?%s", { mode: "no-cors" });'
                    'new WebSocket("ws://" + location.host + "/socket?worker-refused-%s");' % (who, who))
            self.send_body(200, "text/javascript", body.encode())
        elif path == "/script-dialogs":
            body = ('<!DOCTYPE html><html><head><title>dialogs</title></head><body><script>'
                    'window.addEventListener("load", function () { alert("hello");'
                    'fetch("/answered?" + (confirm("sure?") ? "yes" : "no") + "-" + prompt("name?", "x")); });'
                    '</script></body></html>')
            self.send_body(200, "text/html; charset=utf-8", body.encode())
        elif path == "/favicon.ico":
            self.send_body(404, "text/plain", b"none")
        else:
            title = path.strip("/") or "page"
            body = "<!DOCTYPE html><html><head><title>%s</title></head><body>%s</body></html>" % (title, title)
            self.send_body(200, "text/html; charset=utf-8", body.encode())


def serve(scheme, log_path, context=None):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.scheme = scheme
    server.log_path = log_path
    if context:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


def main():
    log_path = sys.argv[1]
    folder = tempfile.mkdtemp(prefix="lorvane-web-server-")
    certificate = os.path.join(folder, "certificate.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", certificate, "-days", "1", "-subj", "/CN=127.0.0.1",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    http_port = serve("http", log_path)
    https_port = serve("https", log_path, context)
    print("http %d https %d %s" % (http_port, https_port, certificate), flush=True)
    # Runs until the test closes its end of stdin.
    sys.stdin.read()


if __name__ == "__main__":
    main()
