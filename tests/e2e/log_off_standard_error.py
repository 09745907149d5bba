#!/usr/bin/python3
"""The program started as a person starts it (no --log-to-stderr) runs a whole exam, from the settings
file to the quit link, and its standard error carries nothing of its log: no log line, no address of the
exam, no lock or quit reason. The log is where it belongs: in the protected log folder, sealed at the
end. (Standard error of a program started from the desktop ends in the user's journal or
~/.xsession-errors, which the candidate can read.)"""
import os
import re

from harness import EXAM_HOST, LORVANE, PATIENCE, Road, click, keyboard_grabbed, main, wait_until

# A line of the program's log as its terminal logger ("2025-01-02 03:04:05:678 lorvane[4711:1a03] ...") or its
# console ("2025-01-02 03:04:05.678 lorvane[4711:1a03] ...", what is logged before the log exists) writes it.
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d[:.]\d{3} lorvane\[\d+:[0-9a-f]+\] ", re.MULTILINE)


class LogOffStandardError(Road):
    road = "log-off-standard-error"

    def test_a_whole_exam_writes_nothing_of_its_log_to_standard_error(self):
        server = self.exam_server()
        settings_file, keys = self.write_exam(server, browserViewMode=1)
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
        for secret in (EXAM_HOST, "Quit URL", "EXITING QVT", "Performing after start actions"):
            self.assertNotIn(secret, output)

        # The log went to the protected log folder, sealed at the quit.
        logs = os.path.join(self.candidate["XDG_STATE_HOME"], "lorvane", "logs")
        sealed = [name for name in os.listdir(logs) if re.match(r"QvtClient_Sealed_\d{8}_\d{6}\.zip$", name)]
        self.assertEqual(len(sealed), 1, os.listdir(logs))


if __name__ == "__main__":
    main()
