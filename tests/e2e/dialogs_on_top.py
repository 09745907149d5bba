#!/usr/bin/python3
"""The dialogs of a running client and of the running-processes window show on top of the program's windows,
with the keyboard, their text drawn (dialog_checks): read from the X server, each is the top-most of the
program's windows, the X server gives it the keyboard focus, and a screenshot of it holds letter shapes where
its text is. The dialogs:
- the "QVT Re-Configured" alert of client settings handed to the running client (after the start and later),
  and the alert of a handed-over settings file the client cannot open (an identity this computer lacks);
- both alerts of the running-processes window: the Force Quit confirmation and, when a process cannot be ended
  (the window manager, which the program never ends), the failure.
"""
import os

from dialog_checks import DialogChecks
from exam_pages import page, prohibited, serve_pages, write_exam
from harness import LORVANE, SOURCE, Road, close_window, main

LOADED = 'window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });'
# A settings file of an identity nobody installed on this computer.
FOREIGN_IDENTITY_FILE = os.path.join(SOURCE, "tests", "fixtures", "settings-files", "exam-pkhs-plnd.qvt")
PROCESS_LIST_TITLE = "Prohibited Processes Are Running"


class DialogsOnTop(DialogChecks, Road):
    road = "dialogs-on-top"

    # Client settings handed to the running client ---------------------------------------------------------------

    def test_the_running_clients_alerts_are_on_top(self):
        server = self.exam_server()
        serve_pages(server, {"/": page("The client's start page", "<p>The client runs.</p>", LOADED)})
        server.start()
        first = write_exam(self, server, name="client.qvt", qvtConfigPurpose=1)
        second = write_exam(self, server, name="other client.qvt", qvtConfigPurpose=1)
        program = self.start([LORVANE, first])
        self.wait_for_request(server, r"^/loaded$", program)
        # Configured while it started: told once the start is over.
        alert = self.on_top_with_keyboard(program, "Alert", "reconfigured-at-start", "QVT Re-Configured")
        self.press("Return")
        self.gone(program, alert)

        # A settings file of an identity this computer does not have: the reader's error, and the client goes on.
        start = len(program.output.text)
        self.run_program([LORVANE, FOREIGN_IDENTITY_FILE])
        alert = self.on_top_with_keyboard(program, "Alert", "identity-missing", "Error Decrypting Settings")
        self.press("Return")
        self.gone(program, alert)
        self.assertIsNone(program.process.poll(), program.output.text[start:])

        # Client settings handed over: stored, then the alert that asks whether to go on.
        start = len(program.output.text)
        self.run_program([LORVANE, second])
        alert = self.on_top_with_keyboard(program, "Alert", "reconfigured", "QVT Re-Configured")
        self.press("Return")
        self.gone(program, alert)
        self.assertIsNotNone(program.output.wait_for(r"RESTARTING QVT SESSION", start=start),
                             program.output.text[start:])

    # The running-processes window -------------------------------------------------------------------------------

    def test_the_running_processes_windows_alerts_are_on_top(self):
        server = self.exam_server()
        serve_pages(server, {"/": page("The exam", "<p>The exam runs.</p>", LOADED)})
        server.start()
        # The window manager is prohibited: the start waits for it in the running-processes window, and the
        # program never ends it (a service of the desktop session).
        settings_file = write_exam(self, server, prohibitedProcesses=[prohibited("openbox", strong_kill=False)])
        program = self.start([LORVANE, settings_file])
        window = self.wait_for_window(program, lambda w: w.name == PROCESS_LIST_TITLE, "the running-processes window")
        placed = self.settled(program, self.windows(program, "ProcessListWindow")[0])
        # Its "Force Quit All Processes" button, at its bottom right.
        self.click(placed.client_x + placed.client_width - 20 - 110, placed.client_y + placed.client_height - 20 - 14)
        alert = self.on_top_with_keyboard(program, "Alert", "force-quit-confirmation", "Force Quit All Processes")
        self.press("Return")
        self.gone(program, alert)
        # The window manager is still there a second later.
        alert = self.on_top_with_keyboard(program, "Alert", "force-quit-failed", "Force Quitting Processes Failed")
        self.press("Return")
        self.gone(program, alert)
        close_window(window)
        self.assertIsNotNone(program.wait(), program.output.text[-3000:])
        self.assertEqual(server.exam.seen(r"^/loaded$"), [])


if __name__ == "__main__":
    main()
