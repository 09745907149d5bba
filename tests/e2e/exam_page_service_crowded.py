#!/usr/bin/python3
"""Another local program against the exam page service during an exam (tests/support/websocket_crowd.py):
twelve requests of 1 MiB each whose handler name is full of line breaks and forged log lines, then nine
processes of it each trying to hold 16 silent connections, more than the service's 128 places. The exam's
log keeps the file that holds the start (nothing rolls it away) and no line of the log carries more than a
bounded excerpt of what the program sent; one process holds no more than its share, and the exam page,
asking only once the places are all taken, connects and gets its answer."""
import glob
import os
import re
import sys

from exam_pages import page, serve_pages, write_exam
from harness import LORVANE, Road, main

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
CROWD = os.path.join(SUPPORT, "websocket_crowd.py")

FRAMES = 12
FRAME_BYTES = 1024 * 1024
PROGRAMS = 9
CONNECTIONS = 16
PLACES = 128

ASKING_SCRIPT = """
report("loaded", "yes");
when_told("ask", function () {
  var socket = new WebSocket("ws://127.0.0.1:%(port)d");
  socket.onmessage = function (message) { report("answer", message.data); };
  socket.onerror = function () { report("error", "the WebSocket failed"); };
  socket.onclose = function (event) { report("closed", String(event.code)); };
  socket.onopen = function () { socket.send(JSON.stringify({ Handler: "MacAddress" })); };
});
"""


class ExamPageServiceCrowded(Road):
    road = "exam-page-service-crowded"

    def log_files(self):
        logs = os.path.join(self.candidate["XDG_STATE_HOME"], "lorvane", "logs")
        return sorted(os.path.basename(path) for path in glob.glob(os.path.join(logs, "*.log")))

    def test_a_crowd_of_another_programs_connections_neither_rolls_the_log_nor_keeps_the_exam_page_out(self):
        server = self.exam_server()
        settings_file = write_exam(self, server)
        port = self.exam_settings["examPageServicePort"]
        serve_pages(server, {"/": page("The exam", "<p>The exam runs.</p>", ASKING_SCRIPT % {"port": port})})
        reports = server.reports
        server.start()

        program = self.start([LORVANE, settings_file])
        self.assertIsNotNone(reports.wait_for("loaded"), program.output.text[-4000:])
        self.assertIsNotNone(program.output.wait_for(r"WebSocket server listening on ws://localhost:%d" % port))
        at_start = self.log_files()
        self.assertTrue(at_start, "no log file when the exam runs")

        crowd = self.start([sys.executable, CROWD, str(port), str(FRAMES), str(FRAME_BYTES), str(PROGRAMS),
                            str(CONNECTIONS)])
        self.assertIsNotNone(crowd.output.wait_for(r"^sent %d$" % FRAMES), crowd.output.text)
        held = crowd.output.wait_for(r"^held (\d+) of (\d+)$")
        self.assertIsNotNone(held, crowd.output.text)
        self.assertEqual((int(held.group(1)), int(held.group(2))), (PLACES, PROGRAMS * CONNECTIONS),
                         "one process holds no more than its share, all of them no more than the places")

        # Every place is taken by the other program: the exam page asks now, and is answered.
        server.told.append("ask")
        answer = reports.wait_for("answer")
        self.assertIsNotNone(answer, "%s\n%s" % (reports.all("error") + reports.all("closed"),
                                                 program.output.text[-4000:]))
        self.assertIn('"Handler":"MacAddress"', answer)
        # One silent connection of the other program made room for the exam page's.
        self.assertIsNotNone(crowd.output.wait_for(r"^closed 1$"), crowd.output.text)

        # The log kept its files: nothing was rolled away, the start's file is still there.
        after = self.log_files()
        for name in at_start:
            self.assertIn(name, after, "the log file that holds the start was removed")
        self.assertEqual(len(after), len(at_start), "the log rolled: %s -> %s" % (at_start, after))
        # What the program sent is in the log only as an excerpt, on lines of their own.
        lines = program.output.text.splitlines()
        # (Lines of the program's own may be long, as the list of the machine's processes is on a busy
        # machine: what is bounded is what carries the other program's bytes.)
        carrying = [line for line in lines if "forged log line" in line]
        self.assertTrue(carrying, program.output.text[-4000:])
        longest = max(carrying, key=len)
        self.assertLess(len(longest), 2000, longest[:2400])
        self.assertFalse([line for line in lines if line.startswith("2038-01-19 03:14:07")],
                         "a forged line reached the log")
        self.assertTrue([line for line in lines if re.search(r"Exam page service received: .*\.\.\. \(1048576 bytes\)",
                                                             line)], program.output.text[-4000:])


if __name__ == "__main__":
    main()
