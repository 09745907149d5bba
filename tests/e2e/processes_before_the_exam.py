#!/usr/bin/python3
"""A prohibited program (not to be killed unasked) runs when the candidate opens an exam: the start waits
in the running-processes window, which lists it. Closed through the window manager (its close
button's request) while the program still runs, it ends the program before the exam ever started. Opened
again, the window goes by itself once the prohibited program ended, and the exam starts."""

import os

from exam_pages import harmless_program, page, prohibited, serve_pages, write_exam
from harness import LORVANE, Road, close_window, main, wait_until, windows_of

# The name of the prohibited program, the road's own so that no other run's copy counts (a process name has
# at most 15 characters).
LEFT_OPEN = "E2eOpen%06d" % (os.getpid() % 1000000)
TITLE = "Prohibited Processes Are Running"

EXAM_SCRIPT = """
window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });
"""


class ProcessesBeforeTheExam(Road):
    road = "processes-before-the-exam"

    def running_processes_window(self, program):
        window = self.wait_for_window(program, lambda w: w.name == TITLE, "the running-processes window")
        self.assertIsNotNone(program.output.wait_for(r"Prohibited Processes Are Running: 0 applications, 1 processes"),
                             program.output.text[-4000:])
        return window

    def test_the_start_waits_for_a_prohibited_program_and_closing_its_window_quits(self):
        server = self.exam_server()
        settings_file = write_exam(self, server, prohibitedProcesses=[prohibited(LEFT_OPEN, strong_kill=False)])
        serve_pages(server, {"/": page("The exam", "<p>The exam runs.</p>", EXAM_SCRIPT)})
        server.start()
        # The session's log goes to a server of the road's own, not to the default address.
        self.upload_server()
        left_open = self.start([harmless_program(self, LEFT_OPEN), "600"])

        # Closed while the program runs: the program ends, the exam never started.
        program = self.start([LORVANE, settings_file])
        window = self.running_processes_window(program)
        self.shot("running-processes-window", window=window.id, least_colours=8)
        close_window(window)
        self.assertEqual(program.wait(), 0, program.output.text[-4000:])
        self.assertEqual(server.exam.seen(r"^/loaded$"), [])
        self.assertIsNone(left_open.process.poll(), "the prohibited program was left running, as the rule says")

        # Opened again: once the prohibited program ended, the window goes and the exam starts.
        again = self.start([LORVANE, settings_file])
        self.running_processes_window(again)
        left_open.process.terminate()
        left_open.wait()
        self.wait_for_request(server, r"^/loaded$", again)
        self.assertTrue(wait_until(lambda: not [w for w in windows_of(again.pid) if w.name == TITLE]),
                        windows_of(again.pid))
        self.shot("exam-after-the-window", least_colours=20)


if __name__ == "__main__":
    main()
