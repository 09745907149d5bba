#!/usr/bin/python3
"""The candidate's own account against the running exam: a second program of the same user, and the
environment the candidate starts the program in.

- No program of the account attaches to the running exam as a debugger (ptrace) or reads its memory
  through /proc/PID/mem, nor to any of the web engine's helper processes (its zygotes and the renderer
  of the exam page, under the sandbox's system-call filter): the program and its engine helper are not
  dumpable. The exam page goes on working.
- No switch of QTWEBENGINE_CHROMIUM_FLAGS (blanks or tabs between them) and no other QTWEBENGINE*
  variable runs a program of the candidate's around the exam's pages or in place of the engine's
  helper: the wrappers, which would leave a trace, leave none, and the exam page still loads.
- No variable of the environment sends the shipped program's log elsewhere: its upload goes to the
  endpoint built into it, never to the candidate's server.
- Qt's own messages stay off standard error without --log-to-stderr.
- In a Wayland session the log of the exam says what the lockdown cannot keep away there."""
import ctypes
import errno
import os
import re
import signal
import stat

from exam_pages import page, serve_pages
from harness import EXAM_HOST, LORVANE, PATIENCE, Road, main, process_tree

# The program as it ships, which reads no upload endpoint from the environment.
SHIPPED = os.environ.get("LORVANE_SHIPPED_EXECUTABLE", LORVANE)
ENGINE_HELPER = "/usr/lib/qt6/libexec/QtWebEngineProcess"
WAYLAND_NOTE = ("Wayland session: Lorvane runs through XWayland; a native Wayland window shows over the exam "
                "and takes input unseen, and the compositor's own shortcut ends the exam")

libc = ctypes.CDLL(None, use_errno=True)
libc.ptrace.argtypes = [ctypes.c_long, ctypes.c_long, ctypes.c_void_p, ctypes.c_void_p]
libc.ptrace.restype = ctypes.c_long
PTRACE_ATTACH = 16
PTRACE_DETACH = 17
WALL = 0x40000000

# The exam page: it says when it has loaded, and works out an answer when told to.
ANSWER_SCRIPT = """
window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });
when_told("answer", function () { report("answer", String(6 * 7) + " " + document.title); });
"""


def attach(pid):
    """ptrace(PTRACE_ATTACH) on the process, as a debugger of the same user does: 0 when it attached (it is
    detached again at once), else the errno."""
    if libc.ptrace(PTRACE_ATTACH, pid, None, None) != 0:
        return ctypes.get_errno()
    os.waitpid(pid, WALL)
    libc.ptrace(PTRACE_DETACH, pid, None, None)
    return 0


def read_memory(pid):
    """What /proc/PID/mem gives up of the first readable mapping: bytes, or the OSError that refused."""
    try:
        with open("/proc/%d/mem" % pid, "rb", buffering=0) as memory:
            with open("/proc/%d/maps" % pid) as maps:
                readable = next(line for line in maps if line.split()[1].startswith("r"))
            memory.seek(int(readable.split("-")[0], 16))
            return memory.read(4096)
    except OSError as refused:
        return refused


def engine_helpers(pid):
    """The web engine's helper processes below the program ({pid: its /proc/PID/status}): each started with
    a --type switch, and what the engine's zygotes fork keeps its zygote's command line."""
    helpers = {}
    for found in process_tree(pid) - {pid}:
        try:
            with open("/proc/%d/cmdline" % found, "rb") as cmdline:
                if not re.search(rb"\0--type=", cmdline.read()):
                    continue
            with open("/proc/%d/status" % found) as status:
                helpers[found] = status.read()
        except OSError:
            continue  # ended meanwhile
    return helpers


def status_field(status, name):
    match = re.search(r"(?m)^%s:\s*(.*)$" % name, status)
    return match.group(1) if match else None


class SameAccountAgainstTheExam(Road):
    road = "same-account-against-the-exam"

    def exam(self, pages=None, **settings):
        server = self.exam_server()
        settings_file, keys = self.write_exam(server, browserViewMode=1, **settings)
        if pages:
            serve_pages(server, pages)
        server.start(settings_file, keys)
        return server, settings_file

    def running_exam(self, server, arguments, env=None, log_to_stderr=True):
        program = self.start(arguments, env=env, log_to_stderr=log_to_stderr)
        self.wait_for_request(server, r"^/loaded$", program)
        if log_to_stderr:
            self.assertIsNotNone(program.output.wait_for(r"Keyboard grabbed"), program.output.text[-4000:])
        return program

    def end(self, program):
        """Ends the exam the way the end of the session does (SIGTERM: the quit road, the log uploaded and
        sealed)."""
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(PATIENCE), 0, program.output.text[-4000:])
        program.output.thread.join(PATIENCE)

    def test_no_program_of_the_account_attaches_to_the_exam_or_its_engine_helpers_or_reads_their_memory(self):
        if os.geteuid() == 0:
            self.skipTest("root may attach to any process: this road runs as an ordinary user")
        server, settings_file = self.exam(pages={
            "/": page("The exam", "<p>An answer is worked out on this page.</p>", ANSWER_SCRIPT)})
        program = self.running_exam(server, [LORVANE, settings_file])
        self.shot("exam-running", least_colours=100)

        self.assertEqual(attach(program.pid), errno.EPERM, "ptrace(PTRACE_ATTACH) did not fail with EPERM")
        memory = read_memory(program.pid)
        self.assertIsInstance(memory, PermissionError, "/proc/PID/mem gave up %r" % (memory,))
        with self.assertRaises(PermissionError):
            open("/proc/%d/environ" % program.pid, "rb").close()

        helpers = engine_helpers(program.pid)
        # The exam page's renderer, forked by the engine's sandboxed zygote, runs under the sandbox's
        # system-call filter.
        self.assertTrue([pid for pid, status in helpers.items() if status_field(status, "Seccomp") == "2"],
                        "no helper of the engine runs under the sandbox's system-call filter: %s" % sorted(helpers))
        with open(os.path.join(self.artifacts, "engine-helpers.txt"), "w") as record:
            for helper, status in sorted(helpers.items()):
                refused = attach(helper)
                memory = read_memory(helper)
                record.write("%d (parent %s, system-call filter %s): ptrace %s, /proc/PID/mem %s\n" % (
                    helper, status_field(status, "PPid"), status_field(status, "Seccomp"),
                    os.strerror(refused) if refused else "attached", type(memory).__name__))
                if not os.path.exists("/proc/%d" % helper):
                    continue  # ended meanwhile
                self.assertEqual(refused, errno.EPERM, "ptrace(PTRACE_ATTACH) of the engine's helper %d" % helper)
                self.assertIsInstance(memory, PermissionError, "/proc/%d/mem gave up %r" % (helper, memory))

        # The exam page goes on as before.
        server.told.append("answer")
        self.assertEqual(server.reports.wait_for("answer"), "42 The exam", program.output.text[-4000:])
        self.end(program)

    def test_engine_switches_and_variables_of_the_environment_run_nothing_of_the_candidates(self):
        server, settings_file = self.exam()
        # Each wrapper leaves a trace of its own when it runs.
        wrapped_renderer = os.path.join(self.folder, "wrapped-renderer")
        wrapped_helper = os.path.join(self.folder, "wrapped-helper")
        wrapper = self.write("wrap-renderer", "#!/bin/sh\necho \"$@\" >> '%s'\nexec \"$@\"\n" % wrapped_renderer)
        helper = self.write("my-engine-helper",
                            "#!/bin/sh\necho \"$@\" >> '%s'\nexec %s \"$@\"\n" % (wrapped_helper, ENGINE_HELPER))
        for script in (wrapper, helper):
            os.chmod(script, os.stat(script).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
        env = dict(self.candidate)
        # A tab between two switches passes for a blank to the engine.
        env["QTWEBENGINE_CHROMIUM_FLAGS"] = "--disable-gpu\t--renderer-cmd-prefix=" + wrapper
        env["QTWEBENGINEPROCESS_PATH"] = helper

        program = self.running_exam(server, [LORVANE, settings_file], env=env)
        self.shot("exam-page", least_colours=100)
        self.assertTrue(engine_helpers(program.pid), "no helper of the engine runs")
        self.end(program)
        for trace in (wrapped_renderer, wrapped_helper):
            self.assertFalse(os.path.exists(trace), "a wrapper of the candidate ran:\n" + (
                open(trace).read() if os.path.exists(trace) else ""))
        # The refusals are logged.
        for refused in (r"--renderer-cmd-prefix=\S+", "QTWEBENGINEPROCESS_PATH"):
            self.assertIsNotNone(program.output.wait_for(
                r"The web engine does not take %s from the environment" % refused, 1), program.output.text[-4000:])

    def test_the_environment_does_not_move_the_shipped_programs_log(self):
        server, settings_file = self.exam()
        uploads = self.upload_server()  # the candidate's own server, named in LORVANE_LOG_UPLOAD_URL
        # The road's own start adds --log-to-stderr to its program only.
        program = self.running_exam(server, [SHIPPED, "--log-to-stderr", settings_file])
        self.end(program)
        upload = program.output.wait_for(r"S3 UPLOAD: starting .* url=(\S+)", 1)
        self.assertIsNotNone(upload, program.output.text[-4000:])
        self.assertTrue(upload.group(1).startswith("https://log-upload.tarnwick.invalid/Uploaded/"), upload.group(1))
        self.assertIsNone(uploads.wait_for_upload(1), "the log went to the candidate's server")

    def test_qt_messages_stay_off_standard_error(self):
        server, settings_file = self.exam()
        program = self.running_exam(server, [LORVANE, settings_file], log_to_stderr=False)
        self.end(program)
        output = program.output.text
        self.assertIsNone(re.search(r"^qt\.[\w.]+: ", output, re.MULTILINE), output[-4000:])
        self.assertNotIn(EXAM_HOST, output)

    def test_in_a_wayland_session_the_exams_log_says_what_the_lockdown_cannot_keep_away(self):
        server, settings_file = self.exam()
        env = dict(self.candidate)
        env["XDG_SESSION_TYPE"] = "wayland"
        program = self.running_exam(server, [LORVANE, settings_file], env=env)
        self.end(program)
        output = program.output.text
        session = output.find("INITIALIZING QVT - STARTING SESSION")
        self.assertGreaterEqual(session, 0, output[-4000:])
        self.assertIn(WAYLAND_NOTE, output[session:])


if __name__ == "__main__":
    main()
