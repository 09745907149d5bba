#!/usr/bin/python3
"""What the exam runs on and beside, against a hostile candidate of the same account, in an exam with a quit
password:

- a widget style of the candidate's named through the toolkit's environment (QT_PLUGIN_PATH and
  QT_STYLE_OVERRIDE) never runs in the program, and neither the program nor the web engine's helper processes
  get the variables that name code to load (the log names them);
- a library preloaded into the program (LD_PRELOAD) stops the exam before its page opens, with an alert and a log
  line that say why;
- an exam on a display whose screen is a window of another display (Xephyr) does not open, and says why;
- ten stops of half a second each lock the exam, however short each is; the program starved on a busy core, at
  the lowest priority, for longer than any pause a slow machine makes, does not;
- the renderer of the exam page killed (SIGKILL) is logged with how it ended, and the page comes back.
"""
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import time

from exam_pages import harmless_program, page, prohibited, serve_pages, write_exam
from harness import LORVANE, Road, main, process_file, process_tree, wait_until

QUIT_PASSWORD = "genug fuer heute"
MARK_STYLE = os.environ.get("LORVANE_MARK_STYLE", "")
MARK_PRELOAD = os.environ.get("LORVANE_MARK_PRELOAD", "")
CODE_VARIABLES = ("QT_PLUGIN_PATH", "QT_STYLE_OVERRIDE", "LD_LIBRARY_PATH", "GTK_MODULES")
# A name of the road's own for the prohibited program whose end shows that the process watcher has looked.
WITNESS = "notes-witness"
BUSY_SECONDS = 10

# The exam page says when it has loaded, each time it loads.
LOADED_SCRIPT = """
window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });
"""


def engine_helpers(pid):
    """The web engine's helper processes below the program ({pid: its parent's pid}): each started with a --type
    switch; what the engine's zygotes fork (the renderers) keeps its zygote's command line."""
    helpers = {}
    for found in process_tree(pid) - {pid}:
        try:
            with open("/proc/%d/cmdline" % found, "rb") as cmdline:
                if not any(argument.startswith(b"--type=") for argument in cmdline.read().split(b"\0")):
                    continue
            with open("/proc/%d/status" % found) as status:
                helpers[found] = int(re.search(r"(?m)^PPid:\s*(\d+)", status.read()).group(1))
        except OSError:
            continue  # ended meanwhile
    return helpers


def renderers(pid):
    """The pids of the renderers below the program: the processes a zygote of the engine forked."""
    helpers = engine_helpers(pid)
    return sorted(helper for helper, parent in helpers.items() if parent in helpers)


def marks(folder):
    """The marks the candidate's code left in its folder: {pid: command line of the process it was loaded into}."""
    found = {}
    for name in os.listdir(folder):
        if name.startswith("loaded-"):
            with open(os.path.join(folder, name)) as mark:
                found[int(name[len("loaded-"):])] = mark.read()
    return found


class WhatTheExamRunsOn(Road):
    road = "what-the-exam-runs-on"

    def exam(self, **settings):
        server = self.exam_server()
        settings_file = write_exam(self, server, hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest(),
                                   **settings)
        serve_pages(server, {"/": page("The exam", "<p>Question 1: what is 6 times 7?</p>", LOADED_SCRIPT)})
        server.start()
        return server, settings_file

    def running_exam(self, env=None):
        server, settings_file = self.exam()
        program = self.start([LORVANE, settings_file], env=env)
        self.wait_for_request(server, r"^/loaded$", program)
        self.assertIsNotNone(program.output.wait_for(r"Keyboard grabbed"), program.output.text[-4000:])
        return server, program

    def candidates_copy(self, built, *folders):
        """A copy of a library built for the road in a folder of the candidate's; its path."""
        self.assertTrue(built and os.path.exists(built), "the road's library %r was not built" % built)
        folder = os.path.join(self.folder, *folders)
        os.makedirs(folder, exist_ok=True)
        copy = os.path.join(folder, os.path.basename(built))
        shutil.copy(built, copy)
        return copy

    def test_a_style_named_through_the_environment_never_runs_in_the_program(self):
        style = self.candidates_copy(MARK_STYLE, "plugins", "styles")
        plugins = os.path.dirname(os.path.dirname(style))
        env = dict(self.candidate)
        env.update({"QT_PLUGIN_PATH": plugins, "QT_STYLE_OVERRIDE": "lorvanemark",
                    "LD_LIBRARY_PATH": os.path.join(self.folder, "lib"), "GTK_MODULES": "notes"})
        server, program = self.running_exam(env)
        self.shot("exam-page", least_colours=50)

        self.assertEqual(marks(os.path.dirname(style)), {}, "the candidate's style ran inside the program")
        said = program.output.wait_for(r"The program does not take (.*) from the environment: they name code", 1)
        self.assertIsNotNone(said, program.output.text[-4000:])
        for name in CODE_VARIABLES:
            self.assertIn(name, said.group(1))
        # The engine's helper processes inherit none of them.
        helpers = engine_helpers(program.pid)
        self.assertTrue(helpers, "no helper of the engine runs")
        for helper in sorted(helpers):
            try:
                environment = process_file(helper, "environ")
            except ProcessLookupError:
                continue  # ended meanwhile
            names = {entry.split("=", 1)[0] for entry in environment.split("\0") if entry}
            self.assertFalse(names & set(CODE_VARIABLES), "helper %d inherited %s" % (helper, names & set(CODE_VARIABLES)))
        self.assertEqual(marks(os.path.dirname(style)), {})

    def test_a_preloaded_library_stops_the_exam_with_its_reason(self):
        library = self.candidates_copy(MARK_PRELOAD, "preload")
        env = dict(self.candidate)
        env["LD_PRELOAD"] = library
        server, settings_file = self.exam()
        program = self.start([LORVANE, settings_file], env=env)

        reason = program.output.wait_for(r"SERIOUS SECURITY ISSUE DETECTED: code from outside the system's folders "
                                         r"and the program's own is mapped into it: (.*)\. QVT will therefore quit!")
        self.assertIsNotNone(reason, program.output.text[-4000:])
        self.assertIn(library, reason.group(1))
        # The alert says why; it is the program's only window (420 pixels wide, as every alert).
        alert = self.wait_for_window(program, lambda w: w.width == 420, "the alert of the refused start")
        self.shot("refused-start", window=alert.id, least_colours=4)
        self.assertIsNotNone(program.output.wait_for(
            r"QVT closing reason: Code from outside the system and QVT runs inside QVT", 5), program.output.text[-4000:])
        self.assertEqual(server.exam.seen(r"^/$"), [], "the exam page was asked for")
        # The library ran in the program alone, where the candidate put it: nothing the program starts gets it.
        loaded = marks(os.path.dirname(library))
        self.assertEqual(set(loaded), {program.pid}, loaded)

        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(), 0, program.output.text[-4000:])
        self.assertEqual(set(marks(os.path.dirname(library))), {program.pid})

    def test_an_exam_on_a_nested_display_is_refused_with_its_reason(self):
        # The candidate's Xephyr: a display whose screen is a window of the desktop's. It writes the number of
        # the display it took to the file once it listens.
        number_file = os.path.join(self.folder, "nested-display")
        nested = self.start(["sh", "-c", 'exec Xephyr -displayfd 3 -screen 1024x700 -nolisten tcp -noreset 3>"$0"',
                             number_file])
        def taken_display():
            try:
                with open(number_file) as written:
                    return written.read().strip()
            except FileNotFoundError:
                return ""
        number = wait_until(taken_display)
        self.assertTrue(number and number.isdigit(), "Xephyr gave no display: " + nested.output.text)
        shown = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "^Xephyr$"],
                                                  capture_output=True, text=True).stdout.split())
        self.assertTrue(shown, "Xephyr shows no window on the desktop")
        env = dict(self.candidate)
        env["DISPLAY"] = ":" + number

        server, settings_file = self.exam()
        program = self.start([LORVANE, settings_file], env=env)
        reason = program.output.wait_for(r"SERIOUS SECURITY ISSUE DETECTED: QVT's display shows as a window of "
                                         r"another display: (.*)\. QVT will therefore quit!")
        self.assertIsNotNone(reason, program.output.text[-4000:])
        self.assertIn("Xephyr", reason.group(1))
        self.assertIsNotNone(program.output.wait_for(
            r"QVT closing reason: The display is shown as a window of another display", 5), program.output.text[-4000:])
        # The alert that says why shows on the nested display, inside Xephyr's window on the desktop.
        alert = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                                                  env=env, capture_output=True, text=True).stdout.split())
        self.assertTrue(alert, "the refused start shows no alert on the nested display")
        self.shot("refused-on-the-nested-display", window=shown[0], least_colours=4)
        self.assertEqual(server.exam.seen(r"^/$"), [], "the exam page was asked for")

        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(), 0, program.output.text[-4000:])
        self.assertEqual(server.exam.seen(r"^/$"), [])

    def test_ten_stops_of_half_a_second_lock_the_exam(self):
        server, program = self.running_exam()
        for _ in range(10):
            os.kill(program.pid, signal.SIGSTOP)
            time.sleep(0.5)
            os.kill(program.pid, signal.SIGCONT)
            time.sleep(0.1)
        locked = program.output.wait_for(r"setLockdownAlertTitle: QVT Process Was Stopped!")
        self.assertIsNotNone(locked, program.output.text[-4000:])
        # Each stop is told with who continued the program (this road).
        stops = re.findall(r"Detected SIGSTOP! QVT was stopped for [\d.]+ seconds \(it was continued by SIGCONT "
                           r"from PID %d" % os.getpid(), program.output.text)
        self.assertTrue(stops, program.output.text[-4000:])
        self.shot("locked", least_colours=20)

    def test_a_machine_busy_on_every_core_it_may_use_is_no_stop(self):
        server, settings_file = self.exam(prohibitedProcesses=[prohibited(WITNESS)])
        program = self.start([LORVANE, settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        self.assertIsNotNone(program.output.wait_for(r"Keyboard grabbed"), program.output.text[-4000:])
        start = len(program.output.text)
        # The program starved harder than a whole machine's load at its own priority would starve it: every
        # thread of it at the lowest priority there is (SCHED_IDLE) on one core, which two busy loops hold for
        # BUSY_SECONDS, over three times the longest pause between the watcher's looks that a slow machine
        # ever made a stop of. A stop is a SIGCONT, never a pause: a longer load proves nothing more.
        core = min(os.sched_getaffinity(program.pid))
        busy = [self.start([sys.executable, "-c", "import os, time\nos.sched_setaffinity(0, {%d})\n"
                                                  "end = time.monotonic() + %d\n"
                                                  "while time.monotonic() < end: pass" % (core, BUSY_SECONDS)])
                for _ in range(2)]
        starved = 0
        for task in os.listdir("/proc/%d/task" % program.pid):
            try:
                os.sched_setaffinity(int(task), {core})
                os.sched_setscheduler(int(task), os.SCHED_IDLE, os.sched_param(0))
                starved += 1
            except ProcessLookupError:
                continue  # the thread ended meanwhile
        self.assertGreater(starved, 1, "no thread of the program was starved")
        for loop in busy:
            self.assertEqual(loop.process.wait(BUSY_SECONDS + 60), 0, "a busy loop did not run its time")
        # The process watcher has looked since the load (it ended the prohibited program started after it),
        # and the stop measure beats on the same queue.
        witness = self.start([harmless_program(self, WITNESS), "600"])
        self.assertIsNotNone(witness.wait(), "the process watcher never ended the prohibited program")
        self.assertIsNone(program.process.poll(), program.output.text[-4000:])
        output = program.output.text[start:]
        self.assertNotIn("Detected SIGSTOP", output)
        self.assertNotIn("QVT Process Was Stopped", output)
        self.assertNotIn("setLockdownAlertTitle", output)

    def test_a_killed_renderer_is_logged_and_the_page_comes_back(self):
        server, program = self.running_exam()
        killed = renderers(program.pid)
        self.assertTrue(killed, "no renderer of the engine runs")
        loads = len(server.exam.seen(r"^/loaded$"))
        for renderer in killed:
            os.kill(renderer, signal.SIGKILL)
        told = program.output.wait_for(r"The exam page's renderer (was killed|crashed|ended abnormally) \(exit code "
                                       r"(-?\d+)\): the page is loaded again")
        self.assertIsNotNone(told, program.output.text[-4000:])
        self.assertTrue(wait_until(lambda: len(server.exam.seen(r"^/loaded$")) > loads),
                        "the exam page did not come back:\n" + program.output.text[-4000:])
        self.assertTrue(set(renderers(program.pid)) - set(killed), "no new renderer runs")
        self.shot("page-back", least_colours=50)


if __name__ == "__main__":
    main()
