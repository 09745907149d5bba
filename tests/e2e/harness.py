#!/usr/bin/python3
"""The end-to-end harness: the built program on a desktop of its own, driven as people use it.

Every road (one test) runs under tests/platform/desktop/with-desktop (Xvfb and openbox), as an ordinary user
with everything it starts (the account lorvane-candidate when the suite runs as root; see tests/e2e/README.md),
and gets a `Road`: a folder of its own with the home and XDG folders of the administrator and the candidate
(settings store, logs, key store, desktop entries), so roads run in parallel and never touch the
developer's files. The road's servers run in the test's own process: the exam server
(resources/demo/demo_exam_server.py, on the host name "exam.localhost", which the engine resolves
to 127.0.0.1 itself) and a log-upload server. Input goes in through xdotool; the road waits for
events (log lines of the program, server requests, windows appearing), never for long sleeps; every
step leaves a screenshot in LORVANE_TEST_ARTIFACTS (build/test/test-artifacts/e2e/<road>/).

Environment (set by tests/e2e/CMakeLists.txt): LORVANE_EXECUTABLE, LORVANE_DEMO_EXAM_KEYS,
LORVANE_SOURCE_DIR, LORVANE_TEST_ARTIFACTS, DISPLAY.
"""
import faulthandler
import hashlib
import http.server
import importlib.util
import json
import os
import random
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from process_files import listening_ports, process_file, process_tree  # noqa: E402,F401
from started_programs import PATIENCE, Started, colours_of, refuse_root  # noqa: E402,F401

LORVANE = os.environ.get("LORVANE_EXECUTABLE", "")
DEMO_EXAM_KEYS = os.environ.get("LORVANE_DEMO_EXAM_KEYS", "")
SOURCE = os.environ.get("LORVANE_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))
ARTIFACTS = os.environ.get("LORVANE_TEST_ARTIFACTS", os.path.join(tempfile.gettempdir(), "lorvane-e2e"))
# The exam's host: every name under "localhost" is the loopback address, for the engine and for curl.
EXAM_HOST = "exam.localhost"


def load(name, path):
    """A Python file of the project as a module (the demo exam server, the fixture scripts)."""
    spec = importlib.util.spec_from_file_location(name, os.path.join(SOURCE, path))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


demo_server = load("demo_exam_server", "resources/demo/demo_exam_server.py")
settings_writer = load("make_demo_exam", "resources/demo/make-demo-exam.py")


def free_port():
    """A port free at this moment (for settings that name a port the program listens on), taken below the
    kernel's range of ports for binding to port 0: a port from that range, free now, may go to another
    test's listener before the program binds it, and the exam page, which keeps retrying its service's
    port, would then talk to that test's server."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            lowest_ephemeral = int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        lowest_ephemeral = 0
    candidates = list(range(10000, lowest_ephemeral))
    random.shuffle(candidates)
    for port in candidates[:200]:
        if port == 8706:  # the exam page service's default port
            continue
        with socket.socket() as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
            return port
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(predicate, timeout=PATIENCE, interval=0.1):
    """The predicate's first true value, or None when the time ran out (it is asked again every interval)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def machine_wide_guards_off():
    """Settings that keep an exam's machine-wide guards off the other programs of a test machine: the
    traffic monitor would end the user's busiest programs (other tests among them), the preset
    prohibited processes the developer's programs."""
    return {"disableProcessDataTransmissionMonitor": True,
            "prohibitedProcesses": settings_writer.switched_off_presets()}


class OpenedProgram:
    """The program as another program (xdg-open) started it: its pid, and the output it shares with its
    starter. It is not this process's child: it is held through a pidfd, so that its signals never reach
    another process that took its pid after it ended (the machine reuses pids quickly)."""

    def __init__(self, pid, starter):
        self.pid = pid
        self.pidfd = os.pidfd_open(pid)
        self.output = starter.output
        self.starter = starter

    def ended(self):
        # A pidfd becomes readable when its process ends.
        return bool(select.select([self.pidfd], [], [], 0)[0])

    def wait(self, timeout=PATIENCE):
        """Whether the program ended within the timeout."""
        return bool(select.select([self.pidfd], [], [], timeout)[0])

    def end(self):
        if not self.ended():
            signal.pidfd_send_signal(self.pidfd, signal.SIGTERM)
            if not self.wait(30):
                signal.pidfd_send_signal(self.pidfd, signal.SIGKILL)
                self.wait(30)
        os.close(self.pidfd)


class Window:
    """A top-level X11 window as the window manager shows it."""

    def __init__(self, identifier):
        self.id = identifier
        info = subprocess.run(["xwininfo", "-id", identifier], capture_output=True, text=True).stdout
        number = lambda label: int(re.search(label + r":\s+(-?\d+)", info).group(1)) if label in info else 0
        self.x, self.y = number("Absolute upper-left X"), number("Absolute upper-left Y")
        self.width, self.height = number("Width"), number("Height")
        self.viewable = "IsViewable" in info
        properties = subprocess.run(["xprop", "-id", identifier, "_NET_WM_NAME", "_NET_FRAME_EXTENTS",
                                     "_NET_WM_STATE"], capture_output=True, text=True).stdout
        name = re.search(r'_NET_WM_NAME\(UTF8_STRING\) = "(.*)"', properties)
        self.name = name.group(1) if name else ""
        frame = re.search(r"_NET_FRAME_EXTENTS\(CARDINAL\) = ([\d, ]+)", properties)
        self.frame = [int(value) for value in frame.group(1).split(",")] if frame else [0, 0, 0, 0]
        state = re.search(r"_NET_WM_STATE\(ATOM\) = (.*)", properties)
        self.states = [value.strip() for value in state.group(1).split(",")] if state else []

    def __repr__(self):
        return "window %s %r %dx%d+%d+%d frame %s %s" % (self.id, self.name, self.width, self.height, self.x,
                                                        self.y, self.frame, self.states)


def screen_size():
    dimensions = subprocess.run(["xdpyinfo"], capture_output=True, text=True).stdout
    width, height = re.search(r"dimensions:\s+(\d+)x(\d+)", dimensions).groups()
    return int(width), int(height)


def windows_of(pid):
    """The viewable top-level windows of the process."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                           text=True).stdout.split()
    return [window for window in map(Window, found) if window.viewable]


def close_window(window):
    """Asks the window manager to close the window as its close button does (_NET_CLOSE_WINDOW, which openbox
    turns into WM_DELETE_WINDOW): no keyboard focus needed, so no key goes astray on a loaded machine."""
    from Xlib import X, display, protocol
    connection = display.Display()
    try:
        root = connection.screen().root
        request = protocol.event.ClientMessage(
            window=connection.create_resource_object("window", int(window.id, 0)),
            client_type=connection.intern_atom("_NET_CLOSE_WINDOW"), data=(32, [X.CurrentTime, 2, 0, 0, 0]))
        root.send_event(request, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        connection.sync()
    finally:
        connection.close()


def click(x, y, button=1, repeat=1):
    """Moves the pointer to (x, y) and clicks there. xdotool's synchronous move waits until the pointer has
    moved, for up to 15 s, so it is asked for only when the pointer stands elsewhere: a second click on the
    same spot clicks at once."""
    location = subprocess.run(["xdotool", "getmouselocation", "--shell"], capture_output=True, text=True,
                              check=True, timeout=PATIENCE).stdout
    there = re.search(r"^X=(\d+)$", location, re.MULTILINE), re.search(r"^Y=(\d+)$", location, re.MULTILINE)
    move = [] if all(there) and (int(there[0].group(1)), int(there[1].group(1))) == (x, y) else [
        "mousemove", "--sync", str(x), str(y)]
    subprocess.run(["xdotool", *move, "click", "--repeat", str(repeat), str(button)], check=True, timeout=PATIENCE)


def keyboard_grabbed():
    """Whether some client holds the keyboard grab: a grab of the probe's own is refused then."""
    probe = subprocess.run(["/usr/bin/python3", os.path.join(SOURCE, "tests", "support", "keyboard_probe.py")],
                           capture_output=True, text=True)
    return probe.stdout.strip() == "grabbed"


class UploadServer:
    """The log-upload server on 127.0.0.1: keeps the body of every PUT and POST with its path."""

    def __init__(self):
        self.condition = threading.Condition()
        self.uploads = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, format, *args):
                pass

            def receive(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                with outer.condition:
                    outer.uploads.append({"method": self.command, "path": self.path, "body": body,
                                          "contentType": self.headers.get("Content-Type", "")})
                    outer.condition.notify_all()
                self.send_response(201)
                self.send_header("Content-Length", "0")
                self.end_headers()

            do_PUT = receive
            do_POST = receive

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.url = "http://127.0.0.1:%d/Uploaded" % self.server.server_address[1]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def wait_for_upload(self, timeout=PATIENCE):
        deadline = time.monotonic() + timeout
        with self.condition:
            while not self.uploads and time.monotonic() < deadline:
                self.condition.wait(deadline - time.monotonic())
            return self.uploads[0] if self.uploads else None

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


def multipart_file(upload):
    """The first file part of a multipart body: (file name, bytes)."""
    boundary = re.search(r"boundary=\"?([^\";]+)", upload["contentType"])
    if not boundary:
        return None, upload["body"]
    for part in upload["body"].split(b"--" + boundary.group(1).encode()):
        head, _, content = part.partition(b"\r\n\r\n")
        name = re.search(rb'filename="([^"]*)"', head)
        if name:
            return name.group(1).decode(), content[:-2] if content.endswith(b"\r\n") else content
    return None, upload["body"]


class Road(unittest.TestCase):
    """A road: its own folders, servers and programs, all ended at its end; screenshots of every step."""

    road = "road"

    def setUp(self):
        refuse_root()
        self.folder = tempfile.mkdtemp(prefix="lorvane-e2e-%s." % self.road)
        self.artifacts = ARTIFACTS
        # The folder stays (with-desktop, started by root, made it for the account that runs the road);
        # what an earlier run left in it goes.
        os.makedirs(self.artifacts, exist_ok=True)
        for entry in os.scandir(self.artifacts):
            if entry.is_dir(follow_symlinks=False):
                shutil.rmtree(entry.path)
            else:
                os.unlink(entry.path)
        self.step = 0
        self.started = []
        self.servers = []
        self.candidate = self.person("candidate")
        self.administrator = self.person("administrator")

    def tearDown(self):
        for started in reversed(self.started):
            started.end()
        for server in self.servers:
            server.stop()
        # What the programs said stays beside the screenshots.
        for index, started in enumerate(self.started):
            if isinstance(started, Started):
                with open(os.path.join(self.artifacts, "process-%d.log" % index), "w") as log:
                    log.write(" ".join(started.process.args) + "\n" + started.output.text)
        shutil.rmtree(self.folder, ignore_errors=True)

    def person(self, name):
        """The environment of someone using this machine: a home and XDG folders of their own."""
        env = {key: value for key, value in os.environ.items() if not key.startswith("XDG_")}
        env["DISPLAY"] = os.environ.get("DISPLAY", "")
        home = os.path.join(self.folder, name)
        for variable, relative in (("HOME", ""), ("XDG_CONFIG_HOME", ".config"), ("XDG_DATA_HOME", ".local/share"),
                                   ("XDG_STATE_HOME", ".local/state"), ("XDG_CACHE_HOME", ".cache")):
            path = os.path.join(home, relative)
            os.makedirs(path, exist_ok=True)
            env[variable] = path
        runtime = os.path.join(self.folder, name + "-run")
        os.makedirs(runtime, mode=0o700)
        env["XDG_RUNTIME_DIR"] = runtime
        # No road's program sends its log off the machine: a road without an upload server of its own
        # (upload_server) has its uploads refused by a closed loopback port.
        env["LORVANE_LOG_UPLOAD_URL"] = "http://127.0.0.1:9/Uploaded"
        return env

    # Processes ------------------------------------------------------------------------------------

    def start(self, arguments, env=None, cwd=None, log_to_stderr=True):
        """A program started for the road, ended at its end. The program under test writes its log to
        standard error only when asked to (--log-to-stderr), which the roads are, since they wait for
        its lines; `log_to_stderr` False starts it as a person does."""
        if log_to_stderr and arguments[:1] == [LORVANE] and arguments[1:2] != ["settings"]:
            arguments = [LORVANE, "--log-to-stderr"] + list(arguments[1:])
        started = Started(arguments, env or self.candidate, cwd)
        self.started.append(started)
        return started

    def opened_program(self, starter):
        """The built program that `starter` (xdg-open) started, ended at the road's end before its starter."""
        pid = program_below(starter.pid)
        self.assertIsNotNone(pid, "the program was not started:\n" + starter.output.text)
        program = OpenedProgram(pid, starter)
        self.started.append(program)
        refuse_root(pid)
        return program

    def run_program(self, arguments, env=None, input=None, check=True):
        """A program run to its end (the settings front end, xdg-open, 7z ...)."""
        result = subprocess.run(arguments, env=env or self.candidate, input=input, capture_output=True,
                                timeout=PATIENCE)
        if check:
            self.assertEqual(result.returncode, 0, "%s:\n%s%s" % (arguments, result.stdout.decode("utf-8", "replace"),
                                                                  result.stderr.decode("utf-8", "replace")))
        return result

    def settings(self, *steps, input=None):
        """`lorvane settings STEP...` as the administrator runs it; its standard output."""
        return self.run_program([LORVANE, "settings", *steps], env=self.administrator,
                                input=input.encode() if input else None).stdout.decode()

    def file_keys(self, settings_file, password_file=None):
        """The browser exam key and configuration key of a settings file, as the administrator's front end
        shows them."""
        steps = ["open", settings_file] + (["--password-file", password_file] if password_file else []) + ["keys"]
        printed = self.settings(*steps)
        keys = dict(line.split(" ", 1) for line in printed.splitlines() if " " in line)
        self.assertTrue(all(len(keys.get(name, "")) == 64 for name in ("browserExamKey", "configKey")), printed)
        return keys

    def write_exam(self, server, password_file=None, **settings):
        """The administrator's exam for the exam server, written with `lorvane settings`: its start URL and
        quit link on the server, what a development machine needs (a virtual machine, the program in its
        build folder), a free exam page service port, and the given settings (JSON values). Encrypted with
        the password in `password_file` when there is one. Its path and keys; the server is told the exam
        page service's port."""
        origin = "%s://%s:%d" % (server.exam.scheme, EXAM_HOST, server.port)
        values = {"startURL": origin + "/", "quitURL": origin + "/quit", "quitURLConfirm": False,
                  "allowVirtualMachine": True, "forceAppFolderInstall": False,
                  **machine_wide_guards_off(),
                  # Named here, the download folder is the same for the administrator and the candidate.
                  "downloadDirectoryOSX": "~/Downloads", "examPageServicePort": free_port()}
        values.update(settings)
        # Without a password the administrator answers the warning: an unencrypted file is wanted.
        steps = [] if password_file else ["--answer", "No Encryption Credentials Chosen=Save unencrypted"]
        for key, value in values.items():
            steps += ["set", key, value if isinstance(value, str) else json.dumps(value)]
        settings_file = os.path.join(self.folder, "Exam of Monday.qvt")
        steps += ["save", settings_file, "--purpose", "0"] + (["--password-file", password_file] if password_file
                                                              else [])
        self.settings(*steps)
        server.exam.service_port = values["examPageServicePort"]
        return settings_file, self.file_keys(settings_file, password_file)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        with open(path, "w") as output:
            output.write(text)
        return path

    # Servers ---------------------------------------------------------------------------------------

    def exam_server(self, certificate=None, key=None):
        server = demo_server.ExamServer(certificate, key)
        self.servers.append(server)
        return server

    def upload_server(self):
        server = UploadServer()
        self.servers.append(server)
        self.candidate["LORVANE_LOG_UPLOAD_URL"] = server.url
        return server

    def exam_url(self, server, path="/"):
        return "%s://%s:%d%s" % (server.exam.scheme, EXAM_HOST, server.port, path)

    def wait_for_request(self, server, pattern, program=None):
        entry = server.exam.wait_for(pattern, PATIENCE)
        self.assertIsNotNone(entry, "no request %s reached the exam server, which saw %s; the program said:\n%s" % (
            pattern, " ".join(seen["path"] for seen in server.exam.seen("")),
            program.output.text[-6000:] if program else ""))
        return entry

    # The desktop -----------------------------------------------------------------------------------

    def register_desktop_entry(self, env=None):
        """The program's desktop entry and MIME type for ".qvt" in the person's own XDG_DATA_HOME, as a
        package installs them system-wide, the desktop entry's command naming the built program (with
        --log-to-stderr, for the road's waits); the entry handles ".qvt" files and the "qvt", "qvts"
        and "qvtx" links."""
        env = env or self.candidate
        data = env["XDG_DATA_HOME"]
        desktop = os.path.join(SOURCE, "resources", "desktop")
        applications = os.path.join(data, "applications")
        packages = os.path.join(data, "mime", "packages")
        os.makedirs(applications, exist_ok=True)
        os.makedirs(packages, exist_ok=True)
        with open(os.path.join(desktop, "org.tarnwick.Lorvane.desktop")) as entry:
            text = re.sub(r"^Exec=lorvane ", "Exec=%s --log-to-stderr " % LORVANE, entry.read(), flags=re.MULTILINE)
        with open(os.path.join(applications, "org.tarnwick.Lorvane.desktop"), "w") as entry:
            entry.write(text)
        shutil.copy(os.path.join(desktop, "org.tarnwick.Lorvane.xml"), packages)
        self.run_program(["update-mime-database", os.path.join(data, "mime")], env=env)
        self.run_program(["update-desktop-database", applications], env=env)
        for kind in ("application/qvt", "x-scheme-handler/qvt", "x-scheme-handler/qvts", "x-scheme-handler/qvtx"):
            self.run_program(["xdg-mime", "default", "org.tarnwick.Lorvane.desktop", kind], env=env)

    def xdg_open(self, target, env=None):
        """Opens a file or link the way a file manager or another program does (xdg-open); xdg-open itself
        is started, not waited for: it may wait for the program it started."""
        return self.start(["xdg-open", target], env=env)

    def shot(self, name, window="root", least_colours=2, crop=None):
        """A screenshot of the step, taken again until it shows at least that many colours (in the area
        `crop`, "WxH+X+Y"); its path."""
        self.step += 1
        path = os.path.join(self.artifacts, "%02d-%s.png" % (self.step, name))
        colours = 0
        deadline = time.monotonic() + PATIENCE
        while time.monotonic() < deadline:
            if subprocess.run(["import", "-window", window, path], capture_output=True).returncode == 0:
                colours = colours_of(path, crop)
                if colours >= least_colours:
                    return path
            time.sleep(0.5)
        self.fail("the screenshot %s never showed %d colours (%d)" % (path, least_colours, colours))

    def wait_for_window(self, program, predicate, what):
        """The first viewable window of the program the predicate takes."""
        found = wait_until(lambda: next((w for w in windows_of(program.pid) if predicate(w)), None))
        self.assertIsNotNone(found, "%s never showed: %s\n%s" % (what, windows_of(program.pid),
                                                                 program.output.text[-4000:]))
        return found

    def type_into(self, window, text):
        """Types the text and Return into the window, as a person at the keyboard: the window is given the
        focus first, and the keys go to the focus only once it holds it."""
        deadline = time.monotonic() + PATIENCE
        while True:
            subprocess.run(["xdotool", "windowactivate", "--sync", window.id], capture_output=True, timeout=30)
            focus = subprocess.run(["xdotool", "getwindowfocus", "-f"], capture_output=True, text=True,
                                   timeout=30).stdout.strip()
            if focus == window.id or time.monotonic() > deadline:
                break
            time.sleep(0.1)
        self.assertEqual(focus, window.id, "the window %s never took the focus" % window)
        self.type_into_focus(text)

    def type_into_focus(self, text):
        """Types the text and Return into whatever holds the focus, as a person at the keyboard."""
        self.run_program(["xdotool", "type", "--delay", "20", text])
        self.run_program(["xdotool", "key", "Return"])

    def log_lines(self, program, pattern):
        return re.findall(pattern, program.output.text, re.MULTILINE)


def request_hash(url, key):
    """The request-hash header of a URL for a key, as the exam server computes it."""
    return hashlib.sha256((url.split("#")[0] + key).encode()).hexdigest()


def program_below(pid, timeout=PATIENCE):
    """The pid of the built program started by the process (xdg-open runs it as its child, naming it by its
    path), or None. It is told by its command line, which every process may read: its executable's link in
    /proc is closed to the test once the program is not dumpable."""
    def is_program(candidate):
        try:
            with open("/proc/%d/cmdline" % candidate, "rb") as cmdline:
                program = cmdline.read().split(b"\0", 1)[0].decode("utf-8", "replace")
        except OSError:
            return False
        return os.path.isabs(program) and os.path.realpath(program) == os.path.realpath(LORVANE)

    return wait_until(lambda: next((found for found in process_tree(pid) - {pid} if is_program(found)), None),
                      timeout)


def main():
    # A road that hangs shows where, before CTest's time-out ends it without a word.
    faulthandler.dump_traceback_later(380, exit=True)
    unittest.main(module="__main__", verbosity=2)

