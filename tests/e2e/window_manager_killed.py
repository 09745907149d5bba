#!/usr/bin/python3
"""The candidate's window manager killed (kill -9) during an exam with a quit password: the exam locks, and
an ordinary window another program shows afterwards (which no window manager lists any more) is gone and
its program ended, judged by the X server's own state. Once the password opened the lock, the program stacks
its own windows by their levels (the exam's window above the covering window behind it, the dock above both)
and the page takes what is typed."""
import hashlib
import os
import signal

from Xlib import X, Xatom, display, error
from Xlib.ext import res

import ways_out_of_the_exam as ways
from exam_pages import page, serve_pages, write_exam
from harness import LORVANE, Road, main, wait_until

QUIT_PASSWORD = "nur mit passwort"

ANSWER_PAGE = """
<input id="answer" autofocus placeholder="Your answer"
       style="position: fixed; left: 0; top: 150px; width: 100%; height: 300px; font-size: 3em">
"""
# Every change of the answer goes to the server.
ANSWER_SCRIPT = """
var answer = document.getElementById("answer");
answer.addEventListener("input", function () { report("answer", answer.value); });
window.addEventListener("load", function () { answer.focus(); fetch("/loaded", { cache: "no-store" }); });
"""


def stacked_roles(pid):
    """The roles (WM_WINDOW_ROLE) of the process's viewable top-level windows as the X server stacks them,
    bottom to top (without a window manager the program's windows are the root window's children)."""
    connection = display.Display()
    try:
        pid_atom = connection.intern_atom("_NET_WM_PID")
        role_atom = connection.intern_atom("WM_WINDOW_ROLE")
        roles = []
        for window in connection.screen().root.query_tree().children:
            try:
                owner = window.get_full_property(pid_atom, Xatom.CARDINAL)
                role = window.get_full_property(role_atom, Xatom.STRING)
                if (owner is None or owner.value[0] != pid or role is None
                        or window.get_attributes().map_state != X.IsViewable):
                    continue
                roles.append(role.value.decode() if isinstance(role.value, bytes) else str(role.value))
            except error.XError:
                continue  # gone meanwhile
        return roles
    finally:
        connection.close()


def window_manager():
    """The process of the WM_S0 selection's owner, as the X server tells it."""
    connection = display.Display()
    try:
        owner = connection.get_selection_owner(connection.intern_atom("WM_S0"))
        ids = connection.res_query_client_ids([{"client": owner.id, "mask": res.LocalClientPIDMask}])
        return next(entry.value[0] for entry in ids.ids if entry.spec.mask == res.LocalClientPIDMask)
    finally:
        connection.close()


class WindowManagerKilled(Road):
    road = "window-manager-killed"

    start_exam = ways.WaysOutOfTheExam.start_exam
    windows_over_the_exam = ways.WaysOutOfTheExam.windows_over_the_exam

    def test_the_exam_locks_and_windows_over_it_still_go(self):
        server, program = self.start_exam(hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest())
        os.kill(window_manager(), signal.SIGKILL)
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: Window Manager Locked QVT!"),
                             program.output.text[-4000:])
        self.shot("locked-without-window-manager", least_colours=2)

        ordinary, windows, holder = self.windows_over_the_exam("normal")
        self.assertIsNotNone(ordinary.wait(10), "the ordinary window's program was not ended")
        self.assertTrue(wait_until(lambda: windows["normal"] not in ways.shown_windows(), timeout=10),
                        "the ordinary window stayed")
        self.assertIsNone(program.process.poll())
        self.shot("lock-after-the-window", least_colours=2)

    def test_once_unlocked_the_exam_is_in_front_and_takes_typed_text(self):
        server = self.exam_server()
        settings_file = write_exam(self, server, hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest())
        serve_pages(server, {"/": page("An exam", ANSWER_PAGE, ANSWER_SCRIPT)})
        server.start()
        program = self.start([LORVANE, settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        self.assertIsNotNone(program.output.wait_for(r"Keyboard grabbed"), program.output.text[-4000:])
        os.kill(window_manager(), signal.SIGKILL)
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: Window Manager Locked QVT!"),
                             program.output.text[-4000:])
        start = len(program.output.text)
        self.type_into_focus(QUIT_PASSWORD)
        self.assertIsNotNone(program.output.wait_for(r"Correct password entered, closing lockdown windows",
                                                     start=start), program.output.text[-4000:])

        def in_order():
            roles = [role for role in stacked_roles(program.pid)
                     if role in ("CapView", "QVTBrowserWindow", "QVTDockWindow", "CapWindow")]
            return roles == ["CapView", "QVTBrowserWindow", "QVTDockWindow"] and roles
        self.assertTrue(wait_until(in_order), "the windows stand %s" % stacked_roles(program.pid))
        self.shot("exam-after-the-lock", least_colours=4)
        self.run_program(["xdotool", "type", "--delay", "20", "typed"])
        self.assertTrue(wait_until(lambda: any(answer.endswith("typed") for answer in server.reports.all("answer"))),
                        "typing never reached the page: %s" % server.reports.all("answer"))


if __name__ == "__main__":
    main()
