"""Pages and settings of the roads inside an exam, on top of the harness's exam server.

- `serve_pages(server, pages)`: the exam server also serves the given pages ({path: html}); a page
  reports what its script found with `report(name, text)` (a POST to /report/NAME), which the road
  waits for with `server.reports.wait_for(name)`; `when_told(word, script)` runs the script once the
  road put the word into `server.told` (the page asks /told for them).
- `write_exam(road, server, **settings)`, `exam_settings(server, **settings)`: an exam's settings
  file (not encrypted) for the exam server, with what a development machine needs and with every
  guard that would end or switch off a developer's own programs and devices off, unless the road
  names the setting itself.
- `harmless_program(road, name)`: a copy of sleep(1) under a name of the road's choice, for the
  prohibited-process rules (a name nothing else on the machine has).
"""
import gzip
import json
import os
import plistlib
import re
import shutil
import threading
import time

from harness import EXAM_HOST, PATIENCE, demo_server, free_port, settings_writer

# A program with one window titled by its argument (tests/platform/desktop/WindowClient.cpp).
WINDOW_CLIENT = os.environ.get("LORVANE_WINDOW_CLIENT", "")

# A page's script reports to the server with report(name, text).
REPORT_SCRIPT = """
function report(name, text) {
  return fetch("/report/" + encodeURIComponent(name), { method: "POST", body: text, cache: "no-store" });
}
// One question at a time, and the action once: on a loaded machine the answers of several questions asked
// before the word came would otherwise each run it (a navigation started several times over).
function when_told(word, action) {
  var asking = false, done = false;
  var timer = setInterval(function () {
    if (asking || done)
      return;
    asking = true;
    fetch("/told", { cache: "no-store" }).then(function (reply) { return reply.json(); }).then(function (told) {
      asking = false;
      if (!done && told.indexOf(word) >= 0) {
        done = true;
        clearInterval(timer);
        action();
      }
    }, function () { asking = false; });
  }, 200);
}
"""


class Reports:
    """What the pages reported, by name; reports can be waited for."""

    def __init__(self):
        self.condition = threading.Condition()
        self.entries = []

    def add(self, name, body):
        with self.condition:
            self.entries.append((name, body))
            self.condition.notify_all()

    def all(self, name):
        with self.condition:
            return [body for entry, body in self.entries if entry == name]

    def wait_for(self, name, predicate=lambda body: True, timeout=PATIENCE):
        """The first report of that name the predicate takes, or None when the time ran out."""
        deadline = time.monotonic() + timeout
        with self.condition:
            while True:
                for entry, body in self.entries:
                    if entry == name and predicate(body):
                        return body
                remaining = deadline - time.monotonic()
                if remaining <= 0:
                    return None
                self.condition.wait(remaining)


def serve_pages(server, pages):
    """Adds pages ({path: html text, or (bytes, content type, {header: value})}) and the report
    endpoint to the (not yet started) exam server."""
    reports = Reports()
    told = []
    base = server.server.RequestHandlerClass

    class PagesHandler(base):
        def do_GET(self):
            path = self.path.split("?")[0]
            if path in pages:
                self.exam.record("GET", self.path, self.headers)
                content = pages[path]
                if isinstance(content, tuple):
                    self.reply(200, *content)
                else:
                    self.reply(200, content)
            elif path == "/told":
                self.reply(200, json.dumps(list(told)), "application/json")
            else:
                base.do_GET(self)

        def do_POST(self):
            self.exam.record("POST", self.path, self.headers)
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace")
            match = re.match(r"^/report/([^?]+)", self.path)
            if match:
                reports.add(match.group(1), body)
            self.send_response(204)
            self.end_headers()

    server.server.RequestHandlerClass = PagesHandler
    server.reports = reports
    server.told = told
    return reports


def page(title, body, script=""):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'><title>%s</title>"
            "<style>body { font-family: sans-serif; margin: 2em; background: #f4f6f8; color: #1b2733; }"
            "a.big { display: block; padding: 2em; margin: 1em 0; background: #0b5394; color: white; "
            "font-size: 1.5em; text-decoration: none; }</style></head><body><h1>%s</h1>%s"
            "<script>%s%s</script></body></html>" % (title, title, body, REPORT_SCRIPT, script))


def origin(server):
    return "%s://%s:%d" % (server.exam.scheme, EXAM_HOST, server.port)


def exam_settings(server, **overrides):
    """The settings of an exam on the exam server (start page "/", quit link "/quit"): those of
    make-demo-exam.py (a development machine, a developer's programs and devices left alone) with
    `overrides` replacing or adding settings; as a settings file's bytes (not encrypted)."""
    settings = settings_writer.settings(server.port)
    settings.update({
        "startURL": origin(server) + "/",
        "quitURL": origin(server) + "/quit",
        "examPageServicePort": free_port(),
    })
    settings.update(overrides)
    xml = plistlib.dumps(settings, fmt=plistlib.FMT_XML, sort_keys=True)
    return settings, gzip.compress(b"plnd" + gzip.compress(xml, mtime=0), mtime=0)


def write_exam(road, server, name="exam.qvt", **overrides):
    """The settings file of `exam_settings` in the road's folder; its path. The settings are kept as
    `road.exam_settings`."""
    road.exam_settings, data = exam_settings(server, **overrides)
    path = os.path.join(road.folder, name)
    with open(path, "wb") as output:
        output.write(data)
    return path


def prohibited(name, strong_kill=True):
    """A prohibited-process rule for an executable name."""
    return {"active": True, "currentUser": True, "description": "", "executable": name, "identifier": "",
            "ignoreInAAC": True, "os": 0, "strongKill": strong_kill, "user": ""}


def harmless_program(road, name):
    """A copy of sleep(1) named `name` in the road's folder; its path."""
    path = os.path.join(road.folder, "bin", name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    shutil.copy(shutil.which("sleep"), path)
    return path
