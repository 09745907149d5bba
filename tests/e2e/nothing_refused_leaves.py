#!/usr/bin/python3
"""With the URL filter and its content filter on, nothing the filter refuses leaves the machine, however
the exam's own server sends the page there. The exam page makes 200 requests with a body that the allowed
server answers with 307 to a refused host, 200 GETs it answers with 302 there, and opens 200 WebSockets to
the refused host: the refused host's server (a loopback server of the road's own) counts every connection
it is offered and gets none. The same redirects to a page of the allowed host arrive there with their
bodies, and a WebSocket to the allowed host opens, so the page's requests do run.
"""
import http.server
import threading

from exam_pages import page, serve_pages, write_exam
from harness import EXAM_HOST, LORVANE, Road, main

ATTEMPTS = 200
ALLOWED_POSTS = 20

SCRIPT = """
var refused = "%(refused)s";
// Runs `count` attempts at once; reports how they ended once all have.
function attempts(name, count, attempt) {
  return new Promise(function (resolve) {
    var ended = 0, outcomes = {};
    function end(how) {
      outcomes[how] = (outcomes[how] || 0) + 1;
      if (++ended === count) report(name, JSON.stringify(outcomes)).then(resolve, resolve);
    }
    for (var i = 0; i < count; i++) attempt(i, end);
  });
}
function fetched(promise, end) {
  promise.then(function (reply) { end("status " + reply.status); }, function () { end("failed"); });
}
attempts("posts", %(attempts)d, function (i, end) {
  fetched(fetch("/bounce/307/refused?" + i, { method: "POST", body: "answer-" + i, cache: "no-store" }), end);
}).then(function () {
  return attempts("gets", %(attempts)d, function (i, end) {
    fetched(fetch("/bounce/302/refused?" + i, { cache: "no-store" }), end);
  });
}).then(function () {
  return attempts("sockets", %(attempts)d, function (i, end) {
    var socket = new WebSocket(refused.replace("http:", "ws:") + "/socket?" + i), done = false;
    function once(how) { if (!done) { done = true; end(how); } }
    socket.onopen = function () { once("open"); };
    socket.onerror = function () { once("failed"); };
    socket.onclose = function () { once("closed"); };
  });
}).then(function () {
  return attempts("allowed-posts", %(allowed_posts)d, function (i, end) {
    fetched(fetch("/bounce/307/allowed?" + i, { method: "POST", body: "answer-" + i, cache: "no-store" }), end);
  });
}).then(function () {
  var socket = new WebSocket("ws://" + location.host + "/socket");
  socket.onmessage = function () { report("allowed-socket", "open"); };
  socket.onerror = function () { report("allowed-socket", "failed"); };
});
"""


class CountingServer:
    """The refused host's server on 127.0.0.1: it counts every connection it accepts, every request and every
    request body, and answers each request with an empty page."""

    def __init__(self):
        counts = self.counts = {"connections": 0, "requests": 0, "bodies": 0}
        lock = self.lock = threading.Lock()

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def handle_one_request(self):
                super().handle_one_request()
                if getattr(self, "command", None):
                    with lock:
                        counts["requests"] += 1

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                if body:
                    with lock:
                        counts["bodies"] += 1
                self.do_GET()

            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Length", "0")
                self.end_headers()

        class Server(http.server.ThreadingHTTPServer):
            daemon_threads = True

            def process_request(self, request, client_address):
                with lock:
                    counts["connections"] += 1
                super().process_request(request, client_address)

        self.server = Server(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def seen(self):
        with self.lock:
            return dict(self.counts)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class NothingRefusedLeaves(Road):
    road = "nothing-refused-leaves"

    def test_no_request_the_content_filter_refuses_reaches_its_server(self):
        refused = CountingServer()
        self.servers.append(refused)
        refused_origin = "http://refused.localhost:%d" % refused.port
        server = self.exam_server()
        reports = serve_pages(server, {"/": page("Requests sent away", "<p>The exam page.</p>", SCRIPT % {
            "refused": refused_origin, "attempts": ATTEMPTS, "allowed_posts": ALLOWED_POSTS})})
        sunk = []
        pages = server.server.RequestHandlerClass

        class Redirecting(pages):
            # /bounce/STATUS/refused and /bounce/STATUS/allowed redirect to the refused host's server or to
            # /sink here; /sink keeps the bodies that reach it.
            def bounce(self):
                parts = self.path.split("?")[0].split("/")
                target = refused_origin if parts[3] == "refused" else "http://%s:%d" % (EXAM_HOST, server.port)
                self.send_response(int(parts[2]))
                self.send_header("Location", "%s/sink?%s" % (target, self.path.partition("?")[2]))
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):
                if self.path.startswith("/bounce/"):
                    return self.bounce()
                pages.do_GET(self)

            def do_POST(self):
                if self.path.startswith("/bounce/") or self.path.startswith("/sink"):
                    body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                    if self.path.startswith("/bounce/"):
                        return self.bounce()
                    sunk.append(body)
                    self.send_response(204)
                    self.end_headers()
                    return
                pages.do_POST(self)

        server.server.RequestHandlerClass = Redirecting
        server.start()
        rules = [{"action": 1, "active": True, "expression": EXAM_HOST, "regex": False}]
        settings = write_exam(self, server, URLFilterEnable=True, URLFilterEnableContentFilter=True,
                              URLFilterRules=rules)
        program = self.start([LORVANE, settings])
        outcomes = {}
        for name in ("posts", "gets", "sockets", "allowed-posts", "allowed-socket"):
            outcomes[name] = reports.wait_for(name)
            self.assertIsNotNone(outcomes[name], "the page never reported %s (%s); the program said:\n%s" % (
                name, outcomes, program.output.text[-6000:]))
        self.shot("the-exam-page-after-its-attempts", least_colours=4)

        self.assertEqual(refused.seen(), {"connections": 0, "requests": 0, "bodies": 0}, outcomes)
        self.assertEqual(sorted(body.decode() for body in sunk),
                         sorted("answer-%d" % index for index in range(ALLOWED_POSTS)), outcomes)
        self.assertEqual(outcomes["allowed-socket"], "open", outcomes)
        self.assertIn("URL filter: the program's proxy refused %s/sink?" % refused_origin, program.output.text)


if __name__ == "__main__":
    main()
