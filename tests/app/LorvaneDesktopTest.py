#!/usr/bin/python3
# The built program on a desktop of its own (run by CTest under
# tests/platform/desktop/with-desktop: Xvfb and openbox, as an ordinary user):
# the demo exam's page in the main window, its renderers in the engine's
# sandbox, the about window, a later start handing its file to the
# running program, and a "qvts" link opened through the desktop's scheme
# handler (xdg-open) reaching it, a start in a Wayland session (through
# XWayland, saying so); and the demo exam server's check of the request-hash
# header. Screenshots go to $LORVANE_TEST_ARTIFACTS.
#
# Environment: LORVANE_EXECUTABLE (the program), LORVANE_DEMO_DIR
# (resources/demo), LORVANE_DEMO_EXAM_KEYS (tools/demo-exam-keys),
# LORVANE_TEST_ARTIFACTS, DISPLAY.
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from process_files import process_file, process_tree  # noqa: E402
from started_programs import PATIENCE, Started, colours_of, refuse_root  # noqa: E402
from window_pictures import capture_window  # noqa: E402

LORVANE = os.environ["LORVANE_EXECUTABLE"]
DEMO_DIR = os.environ["LORVANE_DEMO_DIR"]
DEMO_EXAM_KEYS = os.environ["LORVANE_DEMO_EXAM_KEYS"]
ARTIFACTS = os.environ.get("LORVANE_TEST_ARTIFACTS", tempfile.gettempdir())
# The about window's size in pixels (Xvfb's 96 dpi: one point is one pixel).
ABOUT_WIDTH, ABOUT_HEIGHT = 420, 280


class LorvaneDesktopTest(unittest.TestCase):
    def setUp(self):
        refuse_root()
        self.folder = tempfile.mkdtemp(prefix="lorvane-desktop-run.")
        self.env = dict(os.environ)
        for name in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"):
            path = os.path.join(self.folder, name.lower())
            os.makedirs(path)
            self.env[name] = path
        runtime = os.path.join(self.folder, "run")
        os.makedirs(runtime, mode=0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        self.started = []
        self.settings = os.path.join(self.folder, "demo-exam.qvt")
        self.server = self.start(["/usr/bin/python3", os.path.join(DEMO_DIR, "demo_exam_server.py"),
                                  "--settings-out", self.settings])
        match = self.server.output.wait_for(r"^demo exam server: (http://127\.0\.0\.1:\d+/)$", 30)
        self.assertIsNotNone(match, self.server.output.text)
        self.start_url = match.group(1)

    def tearDown(self):
        for started in reversed(self.started):
            started.end()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, arguments):
        started = Started(arguments, self.env)
        self.started.append(started)
        return started

    def start_lorvane(self):
        # Its log on standard error, where the tests wait for its lines.
        program = self.start([LORVANE, "--log-to-stderr", self.settings])
        self.assertIsNotNone(program.output.wait_for(r"\[CEFBrowser\] CEF Browser starting - URL: " +
                                                     re.escape(self.start_url) + "$"), program.output.text)
        return program

    def wait_until_loaded(self, program):
        """Waits until the exam page's script has told the server it loaded. When it never does, the
        failure keeps a picture of the screen and says how each side ended."""
        if self.server.output.wait_for(r"^request: GET /loaded$") is not None:
            return
        path = os.path.join(ARTIFACTS, "never-loaded.png")
        os.makedirs(ARTIFACTS, exist_ok=True)
        subprocess.run(["import", "-window", "root", path], capture_output=True)
        self.fail("the exam page never said it loaded (screen: %s)\n-- the program's log, its end:\n%s\n"
                  "-- the server:\n%s" % (path, program.output.text[-8000:], self.server.output.text[-4000:]))

    def screenshot_until_drawn(self, name, window="root", least_colours=8):
        """Takes screenshots of the window until one shows content (not one flat colour); its path."""
        path = os.path.join(ARTIFACTS, name)
        os.makedirs(ARTIFACTS, exist_ok=True)
        deadline = time.monotonic() + PATIENCE
        colours = 0
        while time.monotonic() < deadline:
            if subprocess.run(["import", "-window", window, path], capture_output=True).returncode == 0:
                colours = colours_of(path)
                if colours >= least_colours:
                    return path
            time.sleep(0.5)
        self.fail("%s never showed content (%d colours)" % (name, colours))

    def test_the_exam_page_shows_in_the_main_window(self):
        program = self.start_lorvane()
        self.wait_until_loaded(program)
        page_request = re.search(r"^request: GET /\n((?:  .*\n)*)", self.server.output.text, re.MULTILINE)
        self.assertIsNotNone(page_request, self.server.output.text)
        fields = page_request.group(1)
        self.assertIn("QtWebEngine", fields)
        # The main page's engine sends no request-hash headers: the other windows do.
        self.assertNotIn("X-Tarnwick-RequestHash", fields)
        self.assertNotIn("X-Tarnwick-ConfigKeyHash", fields)
        # The window and its frame alone have a few hundred colours; the drawn page's
        # text and buttons bring well over a thousand.
        self.screenshot_until_drawn("exam-page.png", least_colours=1000)
        # The desktop was chosen: the engine is Qt WebEngine's, not the simulated machine's.
        self.assertNotIn("runs on the simulated machine", program.output.text)

    def test_the_pages_run_in_the_engines_sandbox(self):
        # An ordinary user, as a candidate is: the engine keeps its sandbox on (as root it must be off). The
        # page's renderer, forked below its sandboxed zygote (keeping its command line), runs under the
        # sandbox's system-call filter. The zygote builds no namespaces: the user would hold every capability
        # in them, and any program of the user could attach to what runs there, not dumpable or not.
        program = self.start_lorvane()
        self.wait_until_loaded(program)

        def status(pid, field):
            return re.search(r"(?m)^%s:\s+(.*)$" % field, process_file(pid, "status")).group(1).split()

        zygote = next((pid for pid in process_tree(program.pid) if status(pid, "PPid") == [str(program.pid)] and
                       "--type=zygote" in (arguments := process_file(pid, "cmdline").split("\0")) and
                       "--no-zygote-sandbox" not in arguments), None)
        self.assertIsNotNone(zygote, program.output.text[-4000:])
        self.assertEqual(len(status(zygote, "NSpid")), 1, "the zygote runs in a process namespace of the user's")
        filtered = [pid for pid in process_tree(zygote) if status(pid, "Seccomp") == ["2"]]
        self.assertTrue(filtered, "no process of the engine runs under the sandbox's system-call filter")

    def test_under_a_wayland_session_it_runs_through_xwayland_and_says_what_is_not_guarded(self):
        self.env["WAYLAND_DISPLAY"] = "wayland-lorvane-test"
        self.env["XDG_SESSION_TYPE"] = "wayland"
        program = self.start_lorvane()
        self.assertIsNotNone(program.output.wait_for(r"Wayland session: Lorvane runs through XWayland; a native "
                                                     r"Wayland window shows over the exam and takes input unseen, "
                                                     r"and the compositor's own shortcut ends the exam"),
                             program.output.text)
        self.wait_until_loaded(program)

    def test_the_about_window_shows_at_start(self):
        program = self.start([LORVANE, "--log-to-stderr", self.settings])
        # The about window stays two seconds: it is the program's window of the about window's size
        # (the engine may map other windows, small helpers and the main window, beside it), and its
        # picture is taken straight from the X server as soon as it shows more than its background.
        path = os.path.join(ARTIFACTS, "about-window.png")
        os.makedirs(ARTIFACTS, exist_ok=True)
        colours = capture_window(program.pid, ABOUT_WIDTH, ABOUT_HEIGHT, path, least_colours=2, timeout=PATIENCE)
        self.assertGreaterEqual(colours, 2, program.output.text)
        self.assertIsNotNone(program.output.wait_for(r"orderFront About Window"), program.output.text)

    def test_a_later_start_hands_its_file_to_the_running_program(self):
        program = self.start_lorvane()
        other = os.path.join(self.folder, "another exam.qvt")
        shutil.copyfile(self.settings, other)
        later = subprocess.run([LORVANE, "another exam.qvt"], cwd=self.folder, env=self.env, capture_output=True,
                               text=True, timeout=PATIENCE)
        self.assertEqual(later.returncode, 0, later.stdout + later.stderr)
        self.assertIn("handed over to the running Lorvane", later.stderr)
        self.assertIsNotNone(program.output.wait_for(r"A later start of Lorvane handed over 1 argument"),
                             program.output.text)
        # The running program received the file by its absolute path.
        self.assertIsNotNone(program.output.wait_for(re.escape(other)), program.output.text)

    def test_a_qvts_link_opened_by_the_desktop_reaches_the_running_programs_settings_links(self):
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "org.tarnwick.Lorvane.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Lorvane\nExec=%s --log-to-stderr %%u\nTerminal=false\n"
                        "MimeType=application/qvt;x-scheme-handler/qvt;x-scheme-handler/qvts;"
                        "x-scheme-handler/qvtx;\n" % LORVANE)
        subprocess.run(["xdg-mime", "default", "org.tarnwick.Lorvane.desktop", "x-scheme-handler/qvts"],
                       env=self.env, check=True, timeout=30)
        program = self.start_lorvane()
        link = "qvts://exams.example.org/exam.qvt"
        opened = subprocess.run(["xdg-open", link], env=self.env, capture_output=True, text=True,
                                timeout=PATIENCE)
        self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
        self.assertIsNotNone(program.output.wait_for(r"A later start of Lorvane handed over 1 argument"),
                             program.output.text)
        # The link goes to the browser's settings links, which refuse it: an exam is running.
        self.assertIsNotNone(program.output.wait_for("Settings link: " + re.escape(link)), program.output.text)
        self.assertIsNotNone(program.output.wait_for(re.escape(link) + " may not replace the running exam's"),
                             program.output.text)


class DemoExamServerTest(unittest.TestCase):
    """The demo exam server's check of the request-hash header against the browser exam key."""

    KEY = "0123456789abcdef" * 4

    def test_the_request_hash_is_verified_against_the_browser_exam_key(self):
        folder = tempfile.mkdtemp(prefix="lorvane-demo-server.")
        server = Started(["/usr/bin/python3", os.path.join(DEMO_DIR, "demo_exam_server.py"), "--settings-out",
                          os.path.join(folder, "demo-exam.qvt"), "--browser-exam-key", self.KEY.upper()],
                         dict(os.environ))
        try:
            match = server.output.wait_for(r"^demo exam server: (http://127\.0\.0\.1:\d+/)$", 30)
            self.assertIsNotNone(match, server.output.text)
            url = match.group(1) + "other?q=1"

            def verdict(header):
                request = urllib.request.Request(url, headers={} if header is None else
                                                 {"X-Tarnwick-RequestHash": header})
                with urllib.request.urlopen(request, timeout=30) as reply:
                    return re.search(r"Request-hash header: <span[^>]*>([^<]*)<", reply.read().decode()).group(1)

            right = hashlib.sha256((url + self.KEY).encode()).hexdigest()
            self.assertEqual(verdict(right), "verified")
            self.assertEqual(verdict(right.upper()), "verified")
            self.assertEqual(verdict(hashlib.sha256(url.encode()).hexdigest()), "does not match the browser exam key")
            self.assertEqual(verdict(None), "none sent")
            self.assertTrue(os.path.getsize(os.path.join(folder, "demo-exam.qvt")) > 0)
        finally:
            server.end()
            shutil.rmtree(folder, ignore_errors=True)

    def test_with_the_key_tool_both_headers_are_verified_against_the_keys_of_the_settings_file(self):
        folder = tempfile.mkdtemp(prefix="lorvane-demo-server.")
        settings = os.path.join(folder, "demo-exam.qvt")
        server = Started(["/usr/bin/python3", os.path.join(DEMO_DIR, "demo_exam_server.py"), "--settings-out",
                          settings, "--key-tool", DEMO_EXAM_KEYS], dict(os.environ))
        try:
            match = server.output.wait_for(r"^demo exam server: (http://127\.0\.0\.1:\d+/)$", PATIENCE)
            self.assertIsNotNone(match, server.output.text)
            home = os.path.join(folder, "home")
            os.makedirs(home)
            env = {name: value for name, value in os.environ.items() if not name.startswith("XDG_")}
            env.update({"HOME": home, "XDG_RUNTIME_DIR": home})
            printed = subprocess.run([DEMO_EXAM_KEYS, settings], env=env, capture_output=True, text=True,
                                     check=True).stdout
            keys = dict(line.split(" ", 1) for line in printed.splitlines())
            url = match.group(1) + "other"
            headers = {"X-Tarnwick-RequestHash": hashlib.sha256((url + keys["browserExamKey"]).encode()).hexdigest(),
                       "X-Tarnwick-ConfigKeyHash": hashlib.sha256((url + keys["configKey"]).encode()).hexdigest()}
            with urllib.request.urlopen(urllib.request.Request(url, headers=headers), timeout=30) as reply:
                page = reply.read().decode()
            self.assertEqual(re.findall(r"hash header: <span[^>]*>([^<]*)<", page), ["verified", "verified"], page)
        finally:
            server.end()
            shutil.rmtree(folder, ignore_errors=True)

    def test_the_demo_exam_neither_ends_nor_switches_off_what_a_developer_runs(self):
        folder = tempfile.mkdtemp(prefix="lorvane-demo-settings.")
        try:
            env = {name: value for name, value in os.environ.items() if not name.startswith("XDG_")}
            env.update({"HOME": folder, "XDG_RUNTIME_DIR": folder})

            def setting(key):
                printed = subprocess.run([LORVANE, "settings", "open", os.path.join(DEMO_DIR, "demo-exam.qvt"),
                                          "get", key], env=env, capture_output=True, text=True, check=True)
                return json.loads(printed.stdout)

            # Every process the program prohibits of itself stays allowed, whatever joins its list.
            processes = setting("prohibitedProcesses")
            self.assertTrue(processes)
            self.assertEqual([entry["executable"] for entry in processes if entry["active"]], [])
            self.assertTrue(setting("disableProcessDataTransmissionMonitor"))
            self.assertEqual([setting(key) for key in ("disableBluetooth", "blockMoreThanOneCamera", "blockObsCamera")],
                             [False, False, False])
            self.assertEqual(setting("browserViewMode"), 1)
        finally:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    unittest.main(verbosity=2)
