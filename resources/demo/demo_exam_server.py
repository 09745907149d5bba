#!/usr/bin/python3
# The demo exam server: serves a small exam on 127.0.0.1 for `bash scripts/run`.
#
#   /usr/bin/python3 demo_exam_server.py --settings-out FILE [--port N]
#                                        [--key-tool PATH | --browser-exam-key HEX]
#
# The tests of tests/e2e import it and run the same pages in their own process
# (`ExamServer`): on a host name of their choice, over http or https with a
# certificate they made, against the keys of a settings file they wrote; every
# request is kept with its header fields and can be waited for.
#
# It binds its port first (0, the default, lets the system choose a free one),
# then writes the demo exam's settings file for exactly that port (start URL
# http://127.0.0.1:PORT/, see make-demo-exam.py) and prints one line
# "demo exam server: http://127.0.0.1:PORT/" before it serves. Every request is
# logged on standard output as "request: METHOD PATH" with its header fields.
#
# Pages:
#   /          the exam page (also at /assess/..., where launch links lead):
#              the header fields this request came with, where
#              the request-hash headers are sent, links to the other pages, and
#              a script that talks to the program's exam page service
#              (WebSocket on the settings' examPageServicePort)
#   /other     a page for the program's other windows: its request-hash
#              headers, verified (the exam page's link with target="_blank"
#              loads it in the main window, without them); it loads a
#              stylesheet, a script, an image and data from /sub/ and opens a
#              WebSocket to /socket, and asks /other-done once all came
#   /sub/...   the other page's sub-resources
#   /socket    a WebSocket: it sends the verdict of its upgrade request's
#              request-hash headers and closes
#   /exam.qvt  a settings file (the exam's own, when one was given) to download
#   /requests  every request so far with its request-hash headers, verified
#   /quit      the exam's quit link (the program ends the exam when it sees it)
#   /loaded    asked by the exam page's script once the page has loaded
#   /layout    asked next, with the middle of the quit link in the window
#              ("?quit=X,Y")
#
# Request-hash headers: "X-Tarnwick-RequestHash" is the SHA-256 of the request's
# URL (without fragment) followed by the browser exam key's 64 hexadecimal
# digits; "X-Tarnwick-ConfigKeyHash" the same with the configuration key. The
# server verifies both against the keys that --key-tool (the program's
# lorvane_demo_exam_keys, run on the settings file it wrote) prints, or the first
# against the key given with --browser-exam-key; without either it shows the
# values and says it cannot verify them.
import argparse
import base64
import hashlib
import html
import http.server
import json
import importlib.util
import os
import re
import ssl
import subprocess
import tempfile
import threading
import time


def load_settings_writer():
    # The settings writer lives beside this script in make-demo-exam.py.
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-demo-exam.py")
    spec = importlib.util.spec_from_file_location("make_demo_exam", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


REQUEST_HASH = "X-Tarnwick-RequestHash"
CONFIG_KEY_HASH = "X-Tarnwick-ConfigKeyHash"

PAGE_STYLE = """
body { font-family: sans-serif; margin: 2em; background: #f4f6f8; color: #1d2733; }
h1 { color: #0b5394; }
table { border-collapse: collapse; background: white; }
td, th { border: 1px solid #c8d0d8; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }
.ok { color: #1a7f37; font-weight: bold; }
.bad { color: #b42318; font-weight: bold; }
.note { background: #fff8e1; border-left: 4px solid #f0b400; padding: 0.6em 1em; max-width: 60em; }
a.button { display: inline-block; margin: 0.3em 0.6em 0.3em 0; padding: 0.5em 1em; background: #0b5394;
           color: white; text-decoration: none; border-radius: 4px; }
"""

SERVICE_SCRIPT = """
<script>
// Tells the server that the page has loaded and run its script (scripts/run and the tests wait for it),
// then where the quit link lies in the window (its middle, in pixels), for tests that click it.
window.addEventListener("load", function () {
  fetch("/loaded", { cache: "no-store" }).then(function () {
    var quit = document.getElementById("quit").getBoundingClientRect();
    fetch("/layout?quit=" + Math.round(quit.left + quit.width / 2) + "," + Math.round(quit.top + quit.height / 2),
          { cache: "no-store" });
  });
});
(function () {
  var status = document.getElementById("service");
  var port = %(port)d;
  var tries = 0;
  function connect() {
    tries += 1;
    var socket;
    try { socket = new WebSocket("ws://127.0.0.1:" + port); } catch (e) { retry(); return; }
    socket.onopen = function () {
      status.textContent = "connected on port " + port + ", asking for QVTVersion ...";
      socket.send(JSON.stringify({ Handler: "QVTVersion", Opts: {} }));
    };
    socket.onmessage = function (message) {
      status.textContent = "answered: " + message.data;
      status.className = "ok";
    };
    socket.onerror = function () { };
    socket.onclose = function (event) { if (!status.className) retry(); };
  }
  function retry() {
    status.textContent = "does not answer on port " + port + " (yet), attempt " + tries + "; trying again";
    if (tries < 60) setTimeout(connect, 2000);
    else status.textContent = "does not answer on port " + port + "; this version may not start it";
  }
  connect();
})();
</script>
"""


class DemoExam:
    """The exam's keys and every request the server saw, with their verdicts; requests can be waited for."""

    def __init__(self, port, service_port, browser_exam_key, config_key=None, scheme="http"):
        self.port = port
        self.scheme = scheme
        self.service_port = service_port
        self.browser_exam_key = browser_exam_key.lower() if browser_exam_key else None
        self.config_key = config_key.lower() if config_key else None
        self.settings_file = None
        self.condition = threading.Condition()
        self.requests = []

    def url(self, path):
        return "%s://127.0.0.1:%d%s" % (self.scheme, self.port, path)

    def request_url(self, path, headers):
        """The URL the client asked for: its host as it named it, "ws" or "wss" for a WebSocket upgrade."""
        scheme = self.scheme
        if headers.get("Upgrade", "").lower() == "websocket":
            scheme = "wss" if scheme == "https" else "ws"
        host = headers.get("Host") or "127.0.0.1:%d" % self.port
        return "%s://%s%s" % (scheme, host, path)

    def check(self, url, sent, key, name):
        if sent is None:
            return "none sent"
        if not key:
            return "sent, not verified: the server was started without the %s" % name
        expected = hashlib.sha256((url.split("#")[0] + key).encode()).hexdigest()
        return "verified" if sent.lower() == expected else "does not match the %s" % name

    def record(self, method, path, headers):
        url = self.request_url(path, headers)
        entry = {"method": method, "path": path, "url": url,
                 "verdict": self.check(url, headers.get(REQUEST_HASH), self.browser_exam_key, "browser exam key"),
                 "configVerdict": self.check(url, headers.get(CONFIG_KEY_HASH), self.config_key,
                                             "configuration key"),
                 "requestHash": headers.get(REQUEST_HASH), "configKeyHash": headers.get(CONFIG_KEY_HASH),
                 "userAgent": headers.get("User-Agent"), "headers": dict(headers.items())}
        with self.condition:
            self.requests.append(entry)
            self.condition.notify_all()
        return entry

    def seen(self, pattern):
        """The requests so far whose path matches the regular expression."""
        with self.condition:
            return [entry for entry in self.requests if re.search(pattern, entry["path"])]

    def wait_for(self, pattern, timeout):
        """The first request whose path matches the regular expression, or None when the time ran out."""
        deadline = time.monotonic() + timeout
        with self.condition:
            while True:
                for entry in self.requests:
                    if re.search(pattern, entry["path"]):
                        return entry
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self.condition.wait(remaining)


def header_table(headers):
    rows = "".join("<tr><th>%s</th><td>%s</td></tr>" % (html.escape(name), html.escape(value))
                   for name, value in headers.items())
    return "<table>%s</table>" % rows


def verdict_html(verdict):
    css = "ok" if verdict == "verified" else ("bad" if "match" in verdict else "")
    return '<span class="%s">%s</span>' % (css, html.escape(verdict))


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "DemoExam/1"
    exam = None
    # Whether requests are logged on standard output (the tests keep them in `exam` alone).
    echo = True

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        exam = self.exam
        path = self.path
        fields = "".join("\n  %s: %s" % (name, value) for name, value in self.headers.items())
        if self.echo:
            print("request: GET %s%s" % (path, fields), flush=True)
        entry = exam.record("GET", path, self.headers)
        if path == "/" or path.startswith(("/?", "/assess/")):
            self.reply(200, self.exam_page())
        elif path in ("/loaded", "/favicon.ico") or path.startswith(("/other-done", "/layout")):
            self.send_response(204)
            self.end_headers()
        elif path.startswith("/other"):
            self.reply(200, self.other_page(entry))
        elif path.startswith("/sub/"):
            self.sub_resource(path[len("/sub/"):].split("?")[0])
        elif path == "/socket" and self.headers.get("Upgrade", "").lower() == "websocket":
            self.web_socket(entry)
        elif path == "/exam.qvt" and exam.settings_file:
            with open(exam.settings_file, "rb") as settings:
                self.reply(200, settings.read(), "application/qvt",
                           {"Content-Disposition": 'attachment; filename="exam.qvt"'})
        elif path.startswith("/requests"):
            self.reply(200, self.requests_page())
        elif path.startswith("/quit"):
            self.reply(200, "<html><body><h1>Quit link reached the server</h1><p>The program did not stop this "
                            "navigation: it did not recognise its quit link.</p></body></html>")
        else:
            self.reply(404, "<html><body><h1>Not found</h1></body></html>")

    def sub_resource(self, name):
        kinds = {"style.css": ("text/css", "h1 { color: #7a1f5c; } #subresources { font-weight: bold; }"),
                 "script.js": ("text/javascript", "window.scriptLoaded = true;"),
                 "data.json": ("application/json", '{"answer": 42}'),
                 "image.svg": ("image/svg+xml", '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40">'
                                                '<rect width="120" height="40" fill="#2f8f4e"/></svg>')}
        if name not in kinds:
            self.reply(404, "not found", "text/plain")
            return
        kind, body = kinds[name]
        self.reply(200, body, kind)

    def web_socket(self, entry):
        """Completes the upgrade, sends the verdicts of its request-hash headers as one text message, closes."""
        accept = base64.b64encode(hashlib.sha1((self.headers.get("Sec-WebSocket-Key", "") +
                                                "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest()).decode()
        # Browsers take an upgrade only in an HTTP/1.1 status line.
        self.protocol_version = "HTTP/1.1"
        self.send_response(101)
        self.send_header("Upgrade", "websocket")
        self.send_header("Connection", "Upgrade")
        self.send_header("Sec-WebSocket-Accept", accept)
        self.end_headers()
        message = json.dumps({"verdict": entry["verdict"], "configVerdict": entry["configVerdict"]}).encode()
        self.wfile.write(bytes([0x81, len(message)]) + message + bytes([0x88, 0x02, 0x03, 0xE8]))
        self.wfile.flush()
        self.close_connection = True

    def reply(self, status, text, kind="text/html; charset=utf-8", fields=None):
        body = text.encode("utf-8") if isinstance(text, str) else text
        self.send_response(status)
        self.send_header("Content-Type", kind)
        for name, value in (fields or {}).items():
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

    def page(self, title, content):
        return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title><style>%s</style></head>"
                "<body>%s</body></html>") % (html.escape(title), PAGE_STYLE, content)

    def exam_page(self):
        exam = self.exam
        hashes = [name for name in (REQUEST_HASH, CONFIG_KEY_HASH) if name in self.headers]
        sent = ("This page's request carried %s: unexpected for the main page." % ", ".join(hashes)
                if hashes else "This page's request carried no request-hash headers, as expected for the main page.")
        content = """
<h1>Lorvane demo exam</h1>
<p>This is the exam's start page, shown in the program's main window by its main page engine.</p>
<p>
  <a class="button" href="/other" target="_blank">Follow a link that asks for a new window</a>
  <a class="button" href="/requests">Requests seen so far</a>
  <a class="button" id="quit" href="/quit">Quit the exam</a>
</p>
<h2>Request-hash headers</h2>
<div class="note">
  <p>The program sends the request-hash headers <code>%(rh)s</code> and <code>%(ch)s</code> from the exam's
  <b>other windows</b> (pages opened in additional browser windows), never from the main page. %(sent)s
  A link of this page that asks for a new window loads in the main window itself, so its page comes
  without the headers too.</p>
  <p>Each is the SHA-256 of the request's URL without its fragment followed by the browser exam key (or the
  configuration key) in 64 hexadecimal digits. This server verifies the first when such requests come:
  see <a href="/requests">the requests</a>. %(key)s</p>
</div>
<h2>Exam page service</h2>
<p>WebSocket on port %(service)d: <span id="service">connecting ...</span></p>
<h2>What the program sent for this page</h2>
%(table)s
%(script)s
""" % {"rh": REQUEST_HASH, "ch": CONFIG_KEY_HASH, "sent": html.escape(sent), "service": exam.service_port,
       "key": ("It verifies them against the keys of the settings file it wrote." if exam.browser_exam_key else
               "It was started without the browser exam key, so it shows the values without verifying them: "
               "start it with --key-tool or --browser-exam-key to verify."),
       "table": header_table(self.headers), "script": SERVICE_SCRIPT % {"port": exam.service_port}}
        return self.page("Lorvane demo exam", content)

    def other_page(self, entry):
        content = """
<link rel="stylesheet" href="/sub/style.css">
<h1>Another window of the exam</h1>
<p>Request-hash header: %s</p>
<p>Configuration-key hash header: %s</p>
<p>Sub-resources: <img src="/sub/image.svg" alt="image"> <span id="subresources">loading ...</span></p>
<p><a class="button" href="/">Back to the start page</a></p>
<h2>What the program sent for this page</h2>
%s
<script src="/sub/script.js"></script>
<script>
// Data and a WebSocket of this page's own server; /other-done says what came back.
(function () {
  var status = document.getElementById("subresources");
  fetch("/sub/data.json", { cache: "no-store" }).then(function (reply) { return reply.json(); }).then(function (data) {
    var socket = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/socket");
    socket.onmessage = function (message) {
      status.textContent = "script " + (window.scriptLoaded ? "ran" : "missing") + ", data " + data.answer +
        ", socket " + message.data;
      fetch("/other-done?socket=" + encodeURIComponent(message.data), { cache: "no-store" });
    };
    socket.onerror = function () { status.textContent = "the WebSocket failed"; fetch("/other-done?socket=failed"); };
  });
})();
</script>
""" % (verdict_html(entry["verdict"]), verdict_html(entry["configVerdict"]), header_table(self.headers))
        return self.page("Another window", content)

    def requests_page(self):
        with self.exam.condition:
            requests = [{name: value for name, value in entry.items() if name != "headers"}
                        for entry in self.exam.requests]
        rows = "".join("<tr><td>%s %s</td><td>%s<br><code>%s</code></td><td>%s<br><code>%s</code></td></tr>" % (
            html.escape(r["method"]), html.escape(r["path"]), verdict_html(r["verdict"]),
            html.escape(r["requestHash"] or "-"), verdict_html(r["configVerdict"]),
            html.escape(r["configKeyHash"] or "-")) for r in requests)
        content = """
<h1>Requests seen so far</h1>
<p><a class="button" href="/">Back to the start page</a></p>
<table><tr><th>Request</th><th>%s</th><th>%s</th></tr>%s</table>
<pre>%s</pre>
""" % (REQUEST_HASH, CONFIG_KEY_HASH, rows, html.escape(json.dumps(requests, indent=1)))
        return self.page("Requests", content)


def file_keys(tool, settings_file):
    """The keys the program computes for the settings file (the tool runs on a settings store of its own)."""
    with tempfile.TemporaryDirectory(prefix="lorvane-demo-keys.") as home:
        env = {name: value for name, value in os.environ.items() if not name.startswith("XDG_")}
        env.update({"HOME": home, "XDG_RUNTIME_DIR": home})
        result = subprocess.run([tool, settings_file], env=env, capture_output=True, text=True, check=True)
    keys = dict(line.split(" ", 1) for line in result.stdout.splitlines() if " " in line)
    if not all(len(keys.get(name, "")) == 64 for name in ("browserExamKey", "configKey")):
        raise SystemExit("demo exam server: the key tool gave no keys: " + result.stdout + result.stderr)
    return keys


# The exam page service's port of the settings the demo writes.
EXAM_PAGE_SERVICE_PORT = load_settings_writer().EXAM_PAGE_SERVICE_PORT


class ExamServer:
    """The exam's pages on 127.0.0.1 in this process, on a thread of their own, over https when given a
    certificate; `exam` holds the keys to verify against and every request."""

    def __init__(self, certificate=None, key=None, port=0, service_port=EXAM_PAGE_SERVICE_PORT, echo=False):
        self.exam = DemoExam(0, service_port, None, scheme="https" if certificate else "http")
        handler = type("ExamHandler", (Handler,), {"exam": self.exam, "echo": echo})
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        self.server.daemon_threads = True
        if certificate:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(certificate, key)
            self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.port = self.exam.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)

    def start(self, settings_file=None, keys=None):
        """Serves the settings file at /exam.qvt and verifies against its keys ({"browserExamKey", "configKey"})."""
        keys = keys or {}
        self.exam.settings_file = settings_file
        self.exam.browser_exam_key = (keys.get("browserExamKey") or "").lower() or None
        self.exam.config_key = (keys.get("configKey") or "").lower() or None
        self.thread.start()

    def stop(self):
        if self.thread.is_alive():
            self.server.shutdown()
        self.server.server_close()


def main():
    parser = argparse.ArgumentParser(description="Serves the demo exam on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=0, help="0 (the default): a free port the system chooses")
    parser.add_argument("--settings-out", required=True, help="where to write the settings file for the port")
    parser.add_argument("--key-tool", help="the program's lorvane_demo_exam_keys, which prints the settings file's keys")
    parser.add_argument("--browser-exam-key", help="the browser exam key (64 hexadecimal digits) to verify against")
    options = parser.parse_args()
    writer = load_settings_writer()
    server = ExamServer(port=options.port, service_port=writer.EXAM_PAGE_SERVICE_PORT, echo=True)
    with open(options.settings_out, "wb") as output:
        output.write(writer.settings_file(server.port))
    keys = file_keys(options.key_tool, options.settings_out) if options.key_tool else {}
    server.start(options.settings_out, {"browserExamKey": keys.get("browserExamKey", options.browser_exam_key),
                                        "configKey": keys.get("configKey")})
    print("demo exam server: http://127.0.0.1:%d/" % server.port, flush=True)
    try:
        server.thread.join()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
