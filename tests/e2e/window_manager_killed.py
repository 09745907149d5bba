#!/usr/bin/python3
"""The candidate's window manager killed (kill -9) during an exam with a quit password: the exam locks, and
an ordinary window another program shows afterwards (which no window manager lists any more) is gone and
its program ended, judged by the X server's own state."""
import hashlib
import os
import signal

from Xlib import display
from Xlib.ext import res

import ways_out_of_the_exam as ways
from harness import Road, main, wait_until

QUIT_PASSWORD = "nur mit passwort"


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


if __name__ == "__main__":
    main()
