#!/usr/bin/python3
"""The dialogs a person meets in a running exam show on top of the program's windows, with the keyboard, their
text drawn (dialog_checks: read from the X server and from screenshots):
- the exam page's confirm() is the program's own alert, titled by the page, in its list of open alerts: a
  settings file handed over while it is open is refused and opens no second alert;
- the preferences window's alerts ("No Encryption Credentials Chosen", "Unconfirmed Password", "Settings for
  Starting Exam", "Saving Settings Failed", "Opening Settings Failed", "Unsaved Changes" after a close) are
  sheets on it: the X server stacks the preferences window directly under its sheet, above the exam, and once
  the sheet is answered (a close cancelled) the preferences window is the program's top-most window with the
  keyboard;
- the lock screen, whose password field keeps the keyboard when a check box is ticked with the mouse: the
  password typed then unlocks, and ends the exam's session as the check box says (the client's start page
  opens);
- the log-in a server of the exam page asks for (plain http, Basic): the program's log-in sheet, never an empty
  user name and password sent on the candidate's behalf; the name and password typed, Return sends them.
"""
import base64
import hashlib
import json
import os
import signal
import time
import types
import unittest

from dialog_checks import DialogChecks
from exam_pages import origin, page, serve_pages, write_exam
from harness import LORVANE, Road, close_window, machine_wide_guards_off, main, wait_until

QUIT_PASSWORD = "genug fuer heute"
ADMIN_PASSWORD = "aufsicht"
# The dock: a strip at the bottom of the screen that the program keeps above its windows (by its level).
PANELS = ("QVTDockWindow",)
LOADED = 'window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });'
CONFIRM = 'when_told("confirm", function () { report("confirmed", String(confirm("Hand in your answers now?"))); });'
LOG_IN = 'when_told("log in", function () { location.href = "/private"; });'
CANDIDATE = ("candidate", "geheim 42")


def serve_log_in(server):
    """/private on the (not yet started) exam server: a page behind HTTP Basic for CANDIDATE."""
    base = server.server.RequestHandlerClass
    expected = "Basic " + base64.b64encode(("%s:%s" % CANDIDATE).encode()).decode()

    class LogInHandler(base):
        def do_GET(self):
            if self.path.split("?")[0] != "/private":
                return base.do_GET(self)
            self.exam.record("GET", self.path, self.headers)
            if self.headers.get("Authorization") == expected:
                self.reply(200, page("Private", "<p>Logged in.</p>"))
            else:
                self.reply(401, "Who are you?", fields={"WWW-Authenticate": 'Basic realm="Exam"'})

    server.server.RequestHandlerClass = LogInHandler
    return expected


class DialogsInTheExam(DialogChecks, Road):
    road = "dialogs-in-the-exam"

    def start_exam(self, script="", client=False, log_in=False):
        """An exam with a quit password and the preferences window behind an administrator password, started
        and holding the keyboard, on a computer configured as a client whose start page is "/client" when
        asked; the program and the pages' reports."""
        server = self.exam_server()
        reports = serve_pages(server, {"/": page("The exam", "<p>The exam runs.</p>", LOADED + script),
                                       "/client": page("The client", "<p>The client runs.</p>")})
        if log_in:
            self.expected_log_in = serve_log_in(server)
        self.settings_file = write_exam(
            self, server, hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest(),
            hashedAdminPassword=hashlib.sha256(ADMIN_PASSWORD.encode()).hexdigest(), allowPreferencesWindow=True)
        server.start()
        if client:
            self.configure_client(origin(server) + "/client")
        program = self.start([LORVANE, self.settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        self.assertIsNotNone(program.output.wait_for(r"Keyboard grabbed: process switching is off"),
                             program.output.text[-3000:])
        self.server = server
        return program, reports

    def test_the_exam_pages_confirmation_is_the_programs_alert(self):
        program, reports = self.start_exam(CONFIRM)
        other = write_exam(self, self.server, name="another exam.qvt")
        self.server.told.append("confirm")
        alert = self.on_top_with_keyboard(program, "Alert", "page-confirm", "The exam")
        start = len(program.output.text)
        self.run_program([LORVANE, other])
        self.assertIsNotNone(program.output.wait_for(r"Modal window\(s\) displayed, aborting before opening new "
                                                     r"settings", start=start), program.output.text[start:])
        self.assertEqual(len(self.windows(program, "Alert")), 1, self.desktop.stacking(program.pid))
        self.press("Return")
        self.assertEqual(reports.wait_for("confirmed"), "true")
        self.gone(program, alert)

    def test_the_exam_pages_log_in_is_the_programs_sheet_and_return_confirms_it(self):
        program, _ = self.start_exam(LOG_IN, log_in=True)
        self.server.told.append("log in")
        self.wait_for_request(self.server, r"^/private$", program)
        sheet = self.on_top_with_keyboard(program, "UsernamePasswordDialog", "log-in-sheet", "To proceed")
        # Nothing was sent for the candidate meanwhile: the one request came without a log-in.
        self.assertEqual([entry["headers"].get("Authorization") for entry in self.server.exam.seen(r"^/private$")],
                         [None], "the exam server saw %s" % [(entry["path"], entry["headers"].get("Authorization"))
                                                               for entry in self.server.exam.seen("")])
        # The user name field has the keyboard; Return in the password field confirms.
        self.run_program(["xdotool", "type", "--delay", "20", CANDIDATE[0]])
        self.press("Tab")
        self.type_into_focus(CANDIDATE[1])
        self.assertTrue(wait_until(lambda: any(
            entry["headers"].get("Authorization") == self.expected_log_in
            for entry in self.server.exam.seen(r"^/private$"))), program.output.text[-3000:])
        self.gone(program, sheet)
        sent = [entry["headers"].get("Authorization") for entry in self.server.exam.seen(r"^/private$")]
        self.assertNotIn("Basic " + base64.b64encode(b":").decode(), sent)

    def open_preferences(self, program):
        """F3, then F6: the administrator's password, then the preferences window; the window as it stands
        once placed. Keys typed while the focus moves between the program's windows may go astray: a person
        presses them again."""
        def ask_for_the_preferences():
            self.press("F3", "F6")
            return wait_until(lambda: self.windows(program, "PasswordDialog"), timeout=10)
        self.assertTrue(any(ask_for_the_preferences() for _ in range(3)), program.output.text[-3000:])
        self.on_top_with_keyboard(program, "PasswordDialog", "administrator-password", "Enter administrator")
        self.type_into_focus(ADMIN_PASSWORD)
        self.assertTrue(wait_until(lambda: self.windows(program, "PreferencesWindow")), program.output.text[-3000:])
        return self.in_front(program, "preferences-window")

    def in_front(self, program, step):
        """The preferences window as the program's top-most window with the keyboard, above the exam."""
        preferences = self.on_top_with_keyboard(program, "PreferencesWindow", step, "Start URL", whole=True,
                                                panels=PANELS)
        roles = [window.role for window in self.desktop.stacking(program.pid)]
        self.assertGreater(roles.index("PreferencesWindow"), roles.index("QVTBrowserWindow"),
                           "the preferences window went behind the exam: %s" % roles)
        return preferences

    def settings_menu(self, program, preferences, item):
        """The preferences window's settings menu (the button at the right end of its toolbar), then its
        item'th item: 1 Open Settings..., 2 Save Settings, 3 Save Settings As..."""
        before = {window.id for window in self.desktop.stacking(program.pid)}
        self.click(preferences.client_x + preferences.client_width - 8 - 16, preferences.client_y + 20)
        self.assertTrue(wait_until(lambda: {window.id for window in self.desktop.stacking(program.pid)} - before),
                        "the settings menu did not open: %s" % self.desktop.stacking(program.pid))
        self.press(*(["Down"] * item), "Return")

    def sheet_on_the_preferences(self, program, step, text, whole=False):
        """The alert that is the program's top-most window with the keyboard, a sheet on the preferences
        window: the X server stacks the preferences window directly under it, above the exam."""
        alert = self.on_top_with_keyboard(program, "Alert", step, text, whole=whole, panels=PANELS)
        stacking = [window for window in self.desktop.stacking(program.pid) if window.role not in PANELS]
        roles = [window.role for window in stacking]
        self.assertEqual(roles[-2:], ["PreferencesWindow", "Alert"],
                         "the preferences window is not directly under its sheet: %s" % stacking)
        self.assertGreater(roles.index("PreferencesWindow"), roles.index("QVTBrowserWindow"),
                           "the preferences window went behind the exam: %s" % stacking)
        return alert

    def answered(self, program, alert, key, step):
        """The alert answered with a key: it goes, and the preferences window stays in front with the
        keyboard."""
        self.press(key)
        self.gone(program, alert)
        return self.in_front(program, step)

    def save_unencrypted(self, program):
        """Answers "No Encryption Credentials Chosen" with its second button, "Save unencrypted", left of
        "OK" (82 points wide) at the right end of its row of buttons, 20 points in from the edges."""
        alert = self.sheet_on_the_preferences(program, "no-encryption-credentials", "No Encryption Credentials")
        self.click(alert.client_x + alert.client_width - 20 - 82 - 12 - 24, alert.client_y + alert.client_height - 36)
        self.gone(program, alert)

    def file_dialog(self, program, title, path):
        """Types the path into the file dialog of that title and takes it, as a person does."""
        dialog = self.wait_for_window(program, lambda w: w.name == title, "the file dialog " + title)
        self.shot("file-dialog-" + title.lower(), least_colours=8)
        self.run_program(["xdotool", "windowactivate", "--sync", dialog.id])
        self.run_program(["xdotool", "key", "ctrl+a"])
        self.type_into_focus(path)

    def test_the_preferences_windows_alert_keeps_it_in_front_of_the_exam(self):
        program, _ = self.start_exam()
        preferences = self.open_preferences(program)
        # Save Settings: the exam's settings have no password, so the program asks before saving them
        # unprotected.
        self.settings_menu(program, preferences, 2)
        alert = self.sheet_on_the_preferences(program, "no-encryption-credentials", "No Encryption Credentials")
        self.answered(program, alert, "Return", "after-no-encryption-credentials")

    def test_an_unconfirmed_password_is_a_sheet_on_the_preferences_window(self):
        program, _ = self.start_exam()
        preferences = self.open_preferences(program)
        # The administrator password (the field after the start URL, which has the keyboard), typed once.
        self.press("Tab", "ctrl+a")
        self.run_program(["xdotool", "type", "--delay", "20", "typed once"])
        self.settings_menu(program, preferences, 2)
        alert = self.sheet_on_the_preferences(program, "unconfirmed-password", "Unconfirmed Password")
        self.answered(program, alert, "Return", "after-unconfirmed-password")

    def test_settings_saved_for_starting_an_exam_is_a_sheet_on_the_preferences_window(self):
        program, _ = self.start_exam()
        preferences = self.open_preferences(program)
        self.settings_menu(program, preferences, 3)
        self.save_unencrypted(program)
        target = os.path.join(self.folder, "saved exam.qvt")
        self.file_dialog(program, "Save", target)
        alert = self.sheet_on_the_preferences(program, "settings-for-starting-exam", "Settings for Starting Exam")
        self.assertTrue(os.path.exists(target))
        self.answered(program, alert, "Return", "after-settings-for-starting-exam")

    def test_a_failed_save_is_a_sheet_on_the_preferences_window(self):
        program, _ = self.start_exam()
        preferences = self.open_preferences(program)
        self.settings_menu(program, preferences, 3)
        self.save_unencrypted(program)
        # A folder the candidate may not write to.
        self.file_dialog(program, "Save", "/usr/exam.qvt")
        alert = self.sheet_on_the_preferences(program, "saving-settings-failed", "Saving Settings Failed")
        self.assertIsNotNone(program.output.wait_for(r"Saving settings to /usr/exam.qvt failed: .*Permission denied"),
                             program.output.text[-3000:])
        self.answered(program, alert, "Return", "after-saving-settings-failed")

    def test_a_file_that_fails_to_open_is_a_sheet_on_the_preferences_window(self):
        program, _ = self.start_exam()
        preferences = self.open_preferences(program)
        empty = os.path.join(self.folder, "empty.qvt")
        open(empty, "wb").close()
        self.settings_menu(program, preferences, 1)
        self.file_dialog(program, "Open", empty)
        alert = self.sheet_on_the_preferences(program, "opening-settings-failed", "Opening Settings Failed")
        self.answered(program, alert, "Return", "after-opening-settings-failed")

    def test_a_cancelled_close_leaves_the_preferences_window_in_front(self):
        program, _ = self.start_exam()
        preferences = self.open_preferences(program)
        # The start URL (the field that has the keyboard) edited, then the window closed as its close button does:
        # the program asks about the unsaved change, and Escape cancels.
        self.press("End")
        self.run_program(["xdotool", "type", "--delay", "20", "edited"])
        self.press("Tab")
        close_window(types.SimpleNamespace(id=hex(preferences.id)))
        alert = self.sheet_on_the_preferences(program, "unsaved-changes", "Unsaved Changes", whole=True)
        self.answered(program, alert, "Escape", "after-close-cancelled")

    def first_check_box(self, lock):
        """The middle of the lock screen's first check box (the topmost small white square of its window),
        found in a screenshot."""
        path = self.shot("lock-screen-check-box", least_colours=8)
        boxes = sorted((y, x, width, height) for x, y, width, height in
                       self.screen_components(path, "%dx%d+%d+%d" % (lock.width, lock.height, lock.x, lock.y))
                       if 8 <= width <= 18 and 8 <= height <= 18 and abs(width - height) <= 3)
        self.assertTrue(boxes, "no check box on the lock screen (%s)" % path)
        y, x, width, height = boxes[0]
        return lock.x + x + width // 2, lock.y + y + height // 2

    def configure_client(self, start_url):
        """The candidate's computer configured as a client (`lorvane settings ... configure-client`), with
        what a development machine needs and its start page on the exam server."""
        values = {"startURL": start_url, "allowVirtualMachine": True, "forceAppFolderInstall": False,
                  "allowPreferencesWindow": True,
                  **machine_wide_guards_off()}
        steps = []
        for key, value in values.items():
            steps += ["set", key, value if isinstance(value, str) else json.dumps(value)]
        self.run_program([LORVANE, "settings", *steps, "configure-client"])

    def test_the_lock_screens_password_field_keeps_the_keyboard(self):
        program, _ = self.start_exam(client=True)
        # A stop of the program longer than its check allows (3 s): the lock screen.
        start = len(program.output.text)
        os.kill(program.pid, signal.SIGSTOP)
        time.sleep(4)
        os.kill(program.pid, signal.SIGCONT)
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: QVT Process Was Stopped!", start=start),
                             program.output.text[start:])
        # Black text on red: the text is what is darker than the red.
        lock = self.on_top_with_keyboard(program, "CapWindow", "lock-screen", "QVT Process Was Stopped!",
                                         threshold="85%", whole=True)
        # "Quit instead of unlocking", ticked with the mouse. A password typed into a check box holding the
        # keyboard would toggle it at its blanks, and Return would do nothing.
        self.click(*self.first_check_box(lock))
        self.type_into_focus(QUIT_PASSWORD)
        self.assertIsNotNone(program.output.wait_for(r"Lockdown alert: Correct password entered", start=start),
                             program.output.text[start:])
        # Ticked: the exam's session ends, and the client's start page opens.
        self.wait_for_request(self.server, r"^/client$", program)
        self.gone(program, lock)


if __name__ == "__main__":
    main()
