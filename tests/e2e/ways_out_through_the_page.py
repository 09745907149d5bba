#!/usr/bin/python3
"""A hostile candidate looks for ways out of a kiosk exam through the exam page and its engine, over two
sessions of the same person (the second after a proper quit of the first), the URL filter on with one rule
for the exam's host:
- no process of the program listens on a TCP port but the exam page service (and the program's own HTTPS
  proxy, which serves the program's own process alone), in either session; the developer console, where the
  settings allow it, is the engine's inspector in a panel of the exam's window, reached from the page's
  context menu, whose only entry it is;
- with the content filter on, no image, fetch or WebSocket of the page or of its frame reaches a host the
  filter refuses (the exam page service's WebSocket still does), and the page starts neither a service worker
  nor a shared worker, whose connections the filter would not see; with it off, a frame's link and a form
  posted into a frame still never do, while the page's own image does, as the settings say;
- a frame of a local file loads nothing the page could read;
- a link of another scheme on the allowed host starts no program of the desktop;
- the context menu is empty where the developer console is not allowed, and a file control opens no
  dialog while uploads are off;
- nothing copied or selected in the exam reaches the session's clipboard or selection, other programs'
  texts do not paste in, what was copied inside does;
- the exam page stays after its own window.close() and after navigations to the engine's own pages.
"""
import json
import os
import re
import socket
import subprocess

from exam_pages import origin, page, serve_pages, write_exam
from harness import (EXAM_HOST, LORVANE, Road, listening_ports, main, process_tree, screen_size, wait_until,
                     windows_of)

# Pages of the first session. The page and its frame try a host the filter refuses in every way a page
# can reach a server; the page reports when every attempt has ended.
PAGE_A = """
<p style="height: 60vh">The exam page of the first session.</p>
<iframe src="/framed-a" width="400" height="80"></iframe>
<img id="image" src="%(blocked)s/image-a" width="10" height="10">
"""
SCRIPT_A = """
var attempts = {};
function ended(name, how) {
  attempts[name] = how;
  if (Object.keys(attempts).length === 6) report("attempts", JSON.stringify(attempts));
}
var image = document.getElementById("image");
image.onload = function () { ended("image", "loaded"); };
image.onerror = function () { ended("image", "failed"); };
fetch("%(blocked)s/fetch-a", { cache: "no-store" }).then(function () { ended("fetch", "answered"); },
                                                        function () { ended("fetch", "failed"); });
var socket = new WebSocket("%(blocked_ws)s/socket-a");
socket.onopen = function () { ended("socket", "open"); };
socket.onerror = function () { ended("socket", "failed"); };
var service = new WebSocket("ws://127.0.0.1:%(service_port)d");
service.onopen = function () { ended("service", "open"); };
service.onerror = function () { ended("service", "failed"); };
if (typeof SharedWorker === "undefined") {
  ended("shared-worker", "none");
} else {
  new SharedWorker("data:text/javascript," + encodeURIComponent('new WebSocket("%(blocked_ws)s/shared-worker-socket-a");'));
  ended("shared-worker", "started");
}
navigator.serviceWorker.register("/service-worker-a.js").then(function () { ended("service-worker", "registered"); },
                                                              function () { ended("service-worker", "refused"); });
when_told("quit", function () { location.href = "/quit"; });
// Nothing but this page is in the window's history: the engine lets its script close the window.
when_told("close", function () {
  window.close();
  setTimeout(function () { report("after-close", location.href); }, 1500);
});
"""
SERVICE_WORKER_A = """
fetch("%(blocked)s/service-worker-fetch-a", { mode: "no-cors" });
new WebSocket("%(blocked_ws)s/service-worker-socket-a");
"""
FRAMED_A = """<img src="%(blocked)s/frame-image-a">"""
FRAMED_A_SCRIPT = """
window.addEventListener("load", function () { report("framed-a", "loaded"); });
"""

# The page of the second session: every control a hostile candidate tries, placed where the road clicks.
PAGE_B = """
<iframe id="file" src="file:///etc/passwd" width="300" height="40"></iframe>
<iframe id="framed" name="framed" src="/framed-b" width="300" height="40"></iframe>
<form id="form" target="framed" action="%(blocked)s/form-b" method="post"><input name="answer" value="42"></form>
<img src="%(blocked)s/image-b" width="10" height="10">
<p><a id="foo" class="big" href="foo://%(host)s/x">Open with another program</a></p>
<p><input id="upload" type="file"></p>
<p id="word" style="font-size: 40px">secretword</p>
<textarea id="area" rows="3" cols="40"></textarea>
<p id="blank" style="height: 20vh">Nothing here.</p>
"""
SCRIPT_B = """
function centre(id) {
  var box = document.getElementById(id).getBoundingClientRect();
  return [Math.round(box.left + box.width / 2), Math.round(box.top + box.height / 2)];
}
window.addEventListener("load", function () {
  var file = document.getElementById("file"), text;
  try { text = file.contentDocument ? file.contentDocument.body.innerText : "no document"; }
  catch (error) { text = "refused: " + error.name; }
  report("file", text);
  document.getElementById("form").submit();
  var word = document.getElementById("word").getBoundingClientRect();
  report("layout", JSON.stringify({ foo: centre("foo"), upload: centre("upload"), area: centre("area"),
                                     blank: centre("blank"), word: [Math.round(word.left + 20), centre("word")[1]] }));
});
document.getElementById("area").addEventListener("input", function () { report("area", this.value); });
document.addEventListener("contextmenu", function () { report("contextmenu", "opened"); });
document.getElementById("upload").addEventListener("click", function () { report("upload", "clicked"); });
[["chrome", function () { location.href = "chrome://gpu"; }],
 ["devtools", function () { location.href = "devtools://devtools/bundled/inspector.html"; }],
 ["view-source", function () { location.href = "view-source:" + location.href; }]].forEach(function (step) {
  when_told(step[0], function () {
    step[1]();
    setTimeout(function () { report("after-" + step[0], location.href); }, 1500);
  });
});
"""
FRAMED_B = """<a id="away" href="%(blocked)s/frame-link-b">away</a>"""
FRAMED_B_SCRIPT = """
window.addEventListener("load", function () { document.getElementById("away").click(); });
"""


class WaysOutThroughThePage(Road):
    road = "ways-out-through-the-page"

    def tell(self, server, word):
        server.told.append(word)

    def report(self, server, name, program, timeout=60):
        body = server.reports.wait_for(name, timeout=timeout)
        self.assertIsNotNone(body, "the page never reported %s:\n%s" % (name, program.output.text[-4000:]))
        return body

    def requests_to_blocked(self, server):
        return [entry["path"] for entry in server.exam.requests
                if entry["headers"].get("Host", "").startswith("blocked.localhost")]

    def assert_only_the_service_listens(self, program, service_port, server):
        """No process of the program listens on a TCP port but the exam page service and the program's own
        HTTPS proxy (its port named in the program's log), which tunnels nothing for another program."""
        proxy = re.search(r"proxy listens on 127\.0\.0\.1:(\d+)", program.output.text)
        self.assertIsNotNone(proxy, program.output.text[-4000:])
        # The program is not dumpable: its own user cannot see its sockets, the process reader can.
        ports = listening_ports(process_tree(program.pid))
        self.assertEqual(ports - {service_port, int(proxy.group(1))}, set(), ports)
        self.assertIn(service_port, ports)
        with socket.create_connection(("127.0.0.1", int(proxy.group(1))), timeout=30) as connection:
            connection.sendall(("CONNECT %s:%d HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (
                EXAM_HOST, server.port, EXAM_HOST, server.port)).encode())
            try:
                answer = connection.recv(64)
            except ConnectionResetError:
                answer = b""
        self.assertEqual(answer, b"", "the program's proxy answered another program")

    def new_windows(self, program, before, timeout):
        """The program's windows smaller than the screen (a menu, a dialog) that were not there before, within
        the time (none: an empty list)."""
        width, height = screen_size()
        return wait_until(lambda: [w for w in windows_of(program.pid) if w.id not in before and (
            w.width, w.height) != (width, height)], timeout, 0.2) or []

    def wait_for_the_start(self, program):
        """The start is over once the program has done its after-start actions (the kiosk mode reinforced)."""
        self.assertIsNotNone(program.output.wait_for(r"Performing after start actions"), program.output.text[-4000:])

    def click(self, x, y, button=1):
        self.run_program(["xdotool", "mousemove", "--sync", str(x), str(y), "click", str(button)])

    def test_the_page_and_its_engine_open_no_way_out(self):
        server = self.exam_server()
        blocked = "http://blocked.localhost:%d" % server.port
        values = {"blocked": blocked, "blocked_ws": blocked.replace("http:", "ws:"),
                  "host": "%s:%d" % (EXAM_HOST, server.port)}
        rules = [{"action": 1, "active": True, "expression": EXAM_HOST, "regex": False}]
        pages = {}
        reports = serve_pages(server, pages)
        server.start()

        # A program of the candidate's own for links of the scheme "foo".
        marker = os.path.join(self.folder, "foo-handler-ran")
        handler = self.write("foo-handler", "#!/bin/sh\necho \"$@\" > '%s'\n" % marker)
        os.chmod(handler, 0o755)
        applications = os.path.join(self.candidate["XDG_DATA_HOME"], "applications")
        os.makedirs(applications, exist_ok=True)
        with open(os.path.join(applications, "foo-handler.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Foo handler\nExec=%s %%u\n"
                        "MimeType=x-scheme-handler/foo;\n" % handler)
        self.run_program(["update-desktop-database", applications])
        self.run_program(["xdg-mime", "default", "foo-handler.desktop", "x-scheme-handler/foo"])

        # The first session: content filter on, the developer console allowed.
        settings_a = write_exam(self, server, name="first.qvt", URLFilterEnable=True, URLFilterRules=rules,
                                URLFilterEnableContentFilter=True, allowDeveloperConsole=True)
        service_a = self.exam_settings["examPageServicePort"]
        pages.update({
            "/": page("Session A", PAGE_A % values, SCRIPT_A % dict(values, service_port=service_a)),
            "/framed-a": page("Framed A", FRAMED_A % values, FRAMED_A_SCRIPT),
            "/service-worker-a.js": (SERVICE_WORKER_A % values, "text/javascript", {}),
        })
        program = self.start([LORVANE, settings_a])
        self.wait_for_the_start(program)
        attempts = json.loads(self.report(server, "attempts", program))
        self.report(server, "framed-a", program)
        self.shot("first-session", least_colours=20)
        with self.subTest("no port but the exam page service's, with the developer console allowed"):
            self.assert_only_the_service_listens(program, service_a, server)
        with self.subTest("with the content filter on no sub-resource or worker of the page or its frame reaches "
                          "a refused host"):
            self.assertEqual(attempts["service"], "open", attempts)
            for name in ("image", "fetch", "socket"):
                self.assertEqual(attempts[name], "failed", attempts)
            self.assertEqual(attempts["shared-worker"], "none", attempts)
            self.assertEqual(attempts["service-worker"], "refused", attempts)
            self.assertIsNotNone(program.output.wait_for(
                "URL filter: the exam page may not start the worker %s/service-worker-a.js" % origin(server), 10),
                program.output.text[-4000:])
            for path in ("image-a", "fetch-a", "socket-a", "frame-image-a"):
                self.assertIsNotNone(program.output.wait_for("URL filter: the exam page may not load %s/%s" % (
                    blocked.replace("http:", "ws:") if path == "socket-a" else blocked, path), 10),
                    program.output.text[-4000:])
            self.assertEqual(self.requests_to_blocked(server), [])

        with self.subTest("the context menu holds Inspect Element alone, which shows the inspector in the exam's "
                          "window"):
            width, height = screen_size()
            before = {w.id for w in windows_of(program.pid)}
            self.click(width // 2, height // 3, 3)
            menu = self.new_windows(program, before, 30)
            self.assertEqual(len(menu), 1, menu)
            self.shot("context-menu-with-the-inspector", least_colours=2)
            self.assertLess(menu[0].height, 40, "more than one entry: %s" % menu)
            self.click(menu[0].x + min(40, menu[0].width // 2), menu[0].y + menu[0].height // 2)
            self.assertIsNotNone(program.output.wait_for(r"The inspector shows the page's developer tools", 60),
                                 program.output.text[-4000:])
            # The developer tools drawn in the panel, between its close button and the dock.
            self.shot("inspector", least_colours=30, crop="%dx%d+0+%d" % (width, height // 4, height * 3 // 5 + 40))
            self.assertEqual(self.new_windows(program, before | {menu[0].id}, 1), [])
            self.assert_only_the_service_listens(program, service_a, server)

        with self.subTest("the exam page stays after its own window.close()"):
            self.tell(server, "close")
            self.assertEqual(self.report(server, "after-close", program, 20), origin(server) + "/")

        # The candidate ends the first session properly.
        self.tell(server, "quit")
        self.assertEqual(program.wait(), 0, program.output.text[-4000:])

        # The second session of the same person: content filter off, neither uploads nor the console.
        settings_b = write_exam(self, server, name="second.qvt", URLFilterEnable=True, URLFilterRules=rules,
                                URLFilterEnableContentFilter=False, allowDeveloperConsole=False,
                                allowDownUploads=False, enablePrivateClipboard=True, enableRightMouse=True)
        service_b = self.exam_settings["examPageServicePort"]
        pages.clear()
        pages.update({
            "/": page("Session B", PAGE_B % values, SCRIPT_B),
            "/framed-b": page("Framed B", FRAMED_B % values, FRAMED_B_SCRIPT),
        })
        program = self.start([LORVANE, settings_b])
        self.wait_for_the_start(program)
        layout = json.loads(self.report(server, "layout", program))
        self.shot("second-session", least_colours=20)
        with self.subTest("no port but the exam page service's after an earlier session"):
            self.assert_only_the_service_listens(program, service_b, server)

        with self.subTest("a frame of a local file loads nothing the page reads"):
            self.assertNotIn("root:", self.report(server, "file", program))

        with self.subTest("a frame's link and a form posted into a frame never reach a refused host; with the "
                          "content filter off the page's own image does"):
            for path in ("frame-link-b", "form-b"):
                self.assertIsNotNone(program.output.wait_for("URL filter: the exam page may not load %s/%s" % (
                    blocked, path), 10), program.output.text[-4000:])
            self.wait_for_request(server, r"^/image-b$", program)
            self.assertEqual(self.requests_to_blocked(server), ["/image-b"])

        with self.subTest("a link of another scheme on the allowed host starts no program of the desktop"):
            self.click(*layout["foo"])
            self.assertIsNotNone(program.output.wait_for(r"may not open foo://", 10), program.output.text[-4000:])
            self.assertFalse(wait_until(lambda: os.path.exists(marker), 3), "the handler of foo: ran")

        before = {w.id for w in windows_of(program.pid)}
        with self.subTest("the context menu is empty: no menu shows"):
            self.click(*layout["blank"], button=3)
            self.report(server, "contextmenu", program)
            self.assertEqual(self.new_windows(program, before, 3), [])
        self.run_program(["xdotool", "key", "Escape"])

        with self.subTest("uploads are off: the file control opens no dialog"):
            self.click(*layout["upload"])
            self.report(server, "upload", program)
            self.assertEqual(self.new_windows(program, before, 3), [])
            self.assertIsNotNone(program.output.wait_for(r"file control gets no file: uploads are not allowed", 10),
                                 program.output.text[-4000:])
        self.run_program(["xdotool", "key", "Escape"])

        with self.subTest("a word selected and copied in the exam reaches neither the selection nor the clipboard"):
            x, y = layout["word"]
            self.run_program(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "--repeat", "2", "1"])
            self.run_program(["xdotool", "key", "ctrl+c"])
            for selection in ("primary", "clipboard"):
                shown = subprocess.run(["xclip", "-o", "-selection", selection], capture_output=True, text=True,
                                       timeout=30).stdout
                self.assertNotIn("secretword", shown, selection)

        with self.subTest("another program's texts do not paste in, what was copied inside does"):
            outside = self.write("outside.txt", "outside text")
            self.start(["xclip", "-quiet", "-selection", "clipboard", "-i", outside])
            self.start(["xclip", "-quiet", "-selection", "primary", "-i", outside])
            self.assertTrue(wait_until(lambda: subprocess.run(["xclip", "-o", "-selection", "clipboard"],
                                                              capture_output=True, text=True).stdout
                                       == "outside text"))
            self.click(*layout["area"])
            for keys in (["ctrl+v"], ["shift+Insert"], ["ctrl+shift+v"]):
                self.run_program(["xdotool", "key"] + keys)
            self.click(*layout["area"], button=2)
            self.run_program(["xdotool", "type", "x"])
            typed = reports.wait_for("area", lambda body: body.endswith("x"), 30)
            self.shot("pasted-inside", least_colours=20)
            self.assertEqual(typed, "secretword" * 3 + "x", reports.all("area"))

        # The page cannot replace itself with the engine's own pages.
        exam_page = origin(server) + "/"
        for step in ("chrome", "devtools", "view-source"):
            with self.subTest("the exam page stays after " + step):
                self.tell(server, step)
                self.assertEqual(self.report(server, "after-" + step, program, 20), exam_page, step)
        width, height = screen_size()
        self.wait_for_window(program, lambda w: (w.width, w.height) == (width, height), "the exam's window")
        self.shot("still-on-the-exam-page", least_colours=20)
        self.assert_only_the_service_listens(program, service_b, server)


if __name__ == "__main__":
    main()
