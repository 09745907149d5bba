#!/usr/bin/python3
"""An exam with a quit password killed in the middle (SIGKILL) keeps its mark of an interrupted exam until
it ends properly, whatever the candidate does in between:

- started again while a prohibited program runs, and quit by closing the running-processes window before
  the exam's page opened: that quit ended no exam, so the next start still locks ("Re-Opening Locked
  Exam!");
- the settings store deleted after the kill (~/.config/lorvane/*.plist, where the list of interrupted exams
  lives): the next start finds the exam in the log the killed run left unsealed, puts it back on the list
  and locks; also when the exam's settings name a log password of their own (`logEncryptionPassword`), under
  which the killed run wrote its log.
"""
import glob
import hashlib
import os
import signal

from exam_pages import harmless_program, page, prohibited, serve_pages, write_exam
from harness import LORVANE, Road, close_window, main

QUIT_PASSWORD = "nie ohne passwort"
# A name of the road's own (a process name has at most 15 characters).
LEFT_OPEN = "E2eMark%06d" % (os.getpid() % 1000000)
TITLE = "Prohibited Processes Are Running"
LOCKED = r"setLockdownAlertTitle: Re-Opening Locked Exam!"

EXAM_SCRIPT = """
window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });
"""


class MarksOfInterruptedExams(Road):
    road = "marks-of-interrupted-exams"

    def exam(self, **settings):
        server = self.exam_server()
        settings_file = write_exam(self, server, hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest(),
                                   **settings)
        serve_pages(server, {"/": page("An exam with a quit password", "<p>The exam runs.</p>", EXAM_SCRIPT)})
        server.start()
        return server, settings_file

    def killed_mid_exam(self, server, settings_file):
        program = self.start([LORVANE, settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        self.assertIsNotNone(program.output.wait_for(r"Interrupted-exam mark set"), program.output.text[-4000:])
        program.process.send_signal(signal.SIGKILL)
        self.assertEqual(program.wait(), -signal.SIGKILL)

    def starts_locked(self, settings_file, *also):
        again = self.start([LORVANE, settings_file])
        for pattern in (LOCKED,) + also:
            self.assertIsNotNone(again.output.wait_for(pattern), again.output.text[-6000:])
        self.shot("locked-again", least_colours=20)
        again.process.send_signal(signal.SIGKILL)
        again.wait()

    def test_a_quit_before_the_exam_opened_keeps_the_mark(self):
        server, settings_file = self.exam(prohibitedProcesses=[prohibited(LEFT_OPEN, strong_kill=False)])
        self.killed_mid_exam(server, settings_file)

        left_open = self.start([harmless_program(self, LEFT_OPEN), "600"])
        program = self.start([LORVANE, settings_file])
        window = self.wait_for_window(program, lambda w: w.name == TITLE, "the running-processes window")
        self.shot("running-processes-window", window=window.id, least_colours=8)
        close_window(window)
        self.assertEqual(program.wait(), 0, program.output.text[-4000:])
        self.assertEqual(len(server.exam.seen(r"^/loaded$")), 1, "the exam's page never opened again")
        left_open.process.terminate()
        left_open.wait()

        self.starts_locked(settings_file)

    def test_a_deleted_settings_store_still_leaves_the_mark_in_the_log(self):
        self.deleted_settings_store_still_locks()

    def test_the_mark_is_found_under_the_exams_own_log_password(self):
        self.deleted_settings_store_still_locks(logEncryptionPassword="Protokoll der Prüfung")

    def deleted_settings_store_still_locks(self, **settings):
        server, settings_file = self.exam(**settings)
        self.killed_mid_exam(server, settings_file)
        stores = glob.glob(os.path.join(self.candidate["XDG_CONFIG_HOME"], "lorvane", "*.plist"))
        self.assertTrue(stores, "the settings store was not where the candidate looks")
        for store in stores:
            os.remove(store)

        self.starts_locked(settings_file, r"the log of an earlier session marks it as interrupted")


if __name__ == "__main__":
    main()
