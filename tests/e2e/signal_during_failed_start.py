#!/usr/bin/python3
"""A start that fails (the settings require the program to be installed under /usr or /opt, and this build
runs from its build folder) explains itself in an alert before the quit's restore. SIGTERM while that alert
is up, as the end of the session sends it, closes the alert: the restore runs, the log folder is sealed and
the program ends, with nobody answering the alert. So does the alert of a settings file that failed the
start ("Opening Settings Failed"), and the program ends with the failed start's status."""
import glob
import os
import signal

from exam_pages import page, serve_pages, write_exam
from harness import LORVANE, Road, keyboard_grabbed, main, wait_until, windows_of

ALERT = "QVT Not Installed in /usr or /opt!"


class SignalDuringFailedStart(Road):
    road = "signal-during-failed-start"

    def sigterm_during_the_alert(self, program, shot, status):
        """SIGTERM while the failed start's alert waits for an answer: the program ends with `status`
        after the quit's restore, no window of it is left and the log folder, which it answers, holds a
        sealed archive."""
        # The alerts are 420 pixels wide.
        alert = self.wait_for_window(program, lambda w: w.width == 420, "the failed start's alert")
        self.shot(shot, window=alert.id, least_colours=4)
        self.assertIsNone(program.process.poll(), "the alert waits for an answer")

        start = len(program.output.text)
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(), status, program.output.text[-4000:])
        self.assertIsNotNone(program.output.wait_for(r"SIGTERM received while an alert of the quit is open", start=start),
                             program.output.text[-4000:])
        self.assertIsNotNone(program.output.wait_for(r"EXITING QVT - ENDING SESSION", start=start))
        self.assertEqual(windows_of(program.pid), [])
        logs = os.path.join(self.candidate["XDG_STATE_HOME"], "lorvane", "logs")
        self.assertTrue(glob.glob(os.path.join(logs, "QvtClient_Sealed_*.zip")), os.listdir(logs))
        return logs

    def test_sigterm_closes_the_failed_start_alert_and_the_restore_seals_the_log(self):
        server = self.exam_server()
        settings_file = write_exam(self, server, forceAppFolderInstall=True)
        serve_pages(server, {"/": page("The exam", "<p>The exam runs.</p>")})
        server.start()

        program = self.start([LORVANE, settings_file])
        self.assertIsNotNone(program.output.wait_for(r"require QVT to be installed in an Applications folder"),
                             program.output.text[-4000:])
        logs = self.sigterm_during_the_alert(program, "failed-start-alert", status=0)
        self.assertTrue(wait_until(lambda: not keyboard_grabbed()), "the keyboard stayed grabbed")
        self.assertEqual(glob.glob(os.path.join(logs, "*.log")), [], "every log went into the sealed archive")

    def test_sigterm_closes_the_alert_of_a_settings_file_that_failed_the_start(self):
        # A settings file that is none: its alert ("Opening Settings Failed") ends the start once it is
        # answered. SIGTERM while it is up closes it, and the program ends with the failed start's status.
        settings_file = os.path.join(self.folder, "exam.qvt")
        with open(settings_file, "wb") as corrupt:
            corrupt.write(b"not a settings file")
        program = self.start([LORVANE, settings_file])
        self.assertIsNotNone(program.output.wait_for(r"Opening Settings Failed"), program.output.text[-4000:])
        self.sigterm_during_the_alert(program, "settings-failed-alert", status=1)


if __name__ == "__main__":
    main()
