#!/usr/bin/python3
"""The program started as a person starts it (no --log-to-stderr) runs a whole exam, from the settings
file to the quit link, and its standard error carries nothing of its log: no log line, no address of the
exam, no lock or quit reason, and none of the web engine's own log lines (its helper processes write them
to the standard error they got from the program). The log is where it belongs: in the protected log
folder, sealed at the end, the engine's lines in it. (Standard error of a program started from the
desktop ends in the user's journal or ~/.xsession-errors, which the candidate can read.)"""
import os
import re

from harness import EXAM_HOST, LORVANE, PATIENCE, Road, click, keyboard_grabbed, main, wait_until

# A line of the program's log as its terminal logger ("2025-01-02 03:04:05:678 lorvane[4711:1a03] ...") or its
# console ("2025-01-02 03:04:05.678 lorvane[4711:1a03] ...", what is logged before the log exists) writes it.
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[:.]\d{3} lorvane\[\d+:[0-9a-f]+\] ", re.MULTILINE)
# A line of the web engine's own log ("[4711:4711:0102/030405.678901:ERROR:zygote_linux.cc(123)] ...").
ENGINE_LINE = re.compile(r"^\[\d+:\d+:\d{4}/\d{6}\.\d+:(VERBOSE\d*|INFO|WARNING|ERROR|FATAL):", re.MULTILINE)
LOG_PASSWORD = "Protokoll-Schlüssel 7"


class LogOffStandardError(Road):
    road = "log-off-standard-error"

    def test_a_whole_exam_writes_nothing_of_its_log_to_standard_error(self):
        server = self.exam_server()
        settings_file, keys = self.write_exam(server, browserViewMode=1, logEncryptionPassword=LOG_PASSWORD)
        server.start(settings_file, keys)

        program = self.start([LORVANE, settings_file], log_to_stderr=False)
        self.wait_for_request(server, r"^/loaded$", program)
        layout = self.wait_for_request(server, r"^/layout", program)
        # The exam runs: it holds the keyboard.
        self.assertTrue(wait_until(keyboard_grabbed), "the exam never held the keyboard")
        self.shot("exam-page", least_colours=1000)

        x, y = map(int, re.search(r"quit=(\d+),(\d+)", layout["path"]).groups())
        # While the kiosk mode settles its covering windows may take a click: clicked again until the
        # program ends.
        def click_ended():
            click(x, y)
            return program.wait(2) is not None
        self.assertTrue(wait_until(click_ended, 60, 0), "the quit link did not end the program")
        self.assertEqual(program.wait(PATIENCE), 0)
        program.output.thread.join(PATIENCE)

        output = program.output.text
        self.assertIsNone(LOG_LINE.search(output), output[-4000:])
        self.assertIsNone(ENGINE_LINE.search(output), output[-4000:])
        for secret in (EXAM_HOST, "Quit URL", "EXITING QVT", "Performing after start actions"):
            self.assertNotIn(secret, output)

        # The log went to the protected log folder, sealed at the quit.
        logs = os.path.join(self.candidate["XDG_STATE_HOME"], "lorvane", "logs")
        sealed = [name for name in os.listdir(logs) if re.match(r"QvtClient_Sealed_\d{8}_\d{6}\.zip$", name)]
        self.assertEqual(len(sealed), 1, os.listdir(logs))
        # What went to standard error is in the log, marked as such.
        log = self.run_program(["7z", "x", "-so", "-p" + LOG_PASSWORD, os.path.join(logs, sealed[0])]).stdout
        with open(os.path.join(self.artifacts, "sealed-log.txt"), "wb") as kept:
            kept.write(log)
        self.assertIn(b"STARTING UP QVT", log)
        # The engine cannot raise its renderers' out-of-memory score (their own processes do) and says so.
        self.assertRegex(log, rb"stderr: \[\d+:\d+:\d{4}/\d{6}\.\d+:ERROR:[^\]]*\] Failed to adjust OOM score")


if __name__ == "__main__":
    main()
