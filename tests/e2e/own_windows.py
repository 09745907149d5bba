#!/usr/bin/python3
"""The exam's own windows against another program of the candidate, in a running exam with a quit password,
judged by the X server's own state:

- another client unmaps every window of the exam at once (the page's window, the covering window behind it,
  the dock): each is shown again, and the exam locks ("Exam Window Changed Locked QVT!") with what happened in
  its lock log;
- another client unmaps the lock screen's window: it is shown again within 0.2 s, the exam stays locked, and
  what is typed then goes to the lock screen, never to the page;
- once the quit password opened the lock, keys another client sends to the page's window (XSendEvent) never
  reach the page, while keys typed at the keyboard do.
"""
import hashlib
import os
import re

from exam_pages import page, serve_pages, write_exam
from harness import LORVANE, SOURCE, Road, click, main, screen_size, wait_until, windows_of

TAKE_WINDOWS_AWAY = os.path.join(SOURCE, "tests", "support", "take_windows_away.py")
SEND_KEYS = os.path.join(SOURCE, "tests", "support", "send_keys.py")
# Typed through xdotool: plain letters type reliably.
QUIT_PASSWORD = "bleibt gesperrt"

EXAM_PAGE = """
<input id="answer" autofocus placeholder="Your answer"
       style="position: fixed; left: 0; top: 150px; width: 100%; height: 300px; font-size: 3em">
"""
# Every change of the answer goes to the server: what reached the page, in order.
EXAM_SCRIPT = """
var answer = document.getElementById("answer");
answer.addEventListener("input", function () { report("answer", answer.value); });
window.addEventListener("load", function () { answer.focus(); fetch("/loaded", { cache: "no-store" }); });
"""


class OwnWindows(Road):
    road = "own-windows"

    def take_away(self, program, *roles):
        """Another client unmaps the program's windows of these roles at once: {role: seconds until it showed
        again, or None}."""
        taken = self.run_program(["/usr/bin/python3", TAKE_WINDOWS_AWAY, str(program.pid)] + list(roles))
        lines = taken.stdout.decode().splitlines()
        self.assertNotIn("none", lines, "no window of %s to take away" % (roles,))
        back = {}
        for line in lines:
            found = re.match(r"^back (\S+) \S+ ([\d.]+)$", line)
            if found:
                back[found.group(1)] = float(found.group(2))
            found = re.match(r"^gone (\S+) ", line)
            if found:
                back[found.group(1)] = None
        return back

    def shown_roles(self, program):
        """{role: window id} of the program's viewable windows."""
        roles = {}
        for window in windows_of(program.pid):
            role = re.search(r'= "(.*)"', self.run_program(["xprop", "-id", window.id, "WM_WINDOW_ROLE"],
                                                          check=False).stdout.decode())
            if role:
                roles[role.group(1)] = window.id
        return roles

    def answers(self, server):
        return server.reports.all("answer")

    def test_windows_taken_away_come_back_locked_and_sent_keys_never_reach_the_page(self):
        server = self.exam_server()
        settings_file = write_exam(self, server, hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest())
        serve_pages(server, {"/": page("An exam", EXAM_PAGE, EXAM_SCRIPT)})
        server.start()
        program = self.start([LORVANE, settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        self.assertIsNotNone(program.output.wait_for(r"Performing after start actions"), program.output.text[-4000:])
        self.assertIsNotNone(program.output.wait_for(r"Keyboard grabbed"), program.output.text[-4000:])
        self.shot("exam-running", least_colours=20)

        # Every window of the exam taken away at once: all of them show again, and the exam locks.
        back = self.take_away(program, "QVTBrowserWindow", "CapView", "QVTDockWindow")
        self.assertEqual(sorted(back), ["CapView", "QVTBrowserWindow", "QVTDockWindow"], back)
        self.assertNotIn(None, back.values(), "a window of the exam stayed off the screen: %s" % back)
        print("the exam's windows showed again after %s s" % back)
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: Exam Window Changed Locked QVT!"),
                             program.output.text[-4000:])
        self.assertIsNotNone(program.output.wait_for(
            r"Another program took the window \"(QVTBrowserWindow|CapView|QVTDockWindow)\" off the screen"),
            program.output.text[-4000:])
        self.assertTrue(wait_until(lambda: {"CapWindow", "CapView", "QVTBrowserWindow", "QVTDockWindow"}
                                   <= set(self.shown_roles(program))), self.shown_roles(program))
        self.shot("locked-after-the-windows-were-taken", least_colours=10)

        # The lock screen's own window taken away: back at once, still locked; what is typed goes to the lock
        # screen (a wrong password), never to the page.
        back = self.take_away(program, "CapWindow")
        self.assertIsNotNone(back.get("CapWindow"), "the lock screen stayed off the screen")
        print("the lock screen showed again after %.3f s" % back["CapWindow"])
        self.assertLess(back["CapWindow"], 0.2)
        start = len(program.output.text)
        self.type_into_focus("leak")
        self.assertIsNotNone(program.output.wait_for(r"Wrong quit/unlock password entered", start=start),
                             program.output.text[-4000:])
        self.assertNotIn("Correct password entered", program.output.text)
        self.shot("lock-screen-shown-again", least_colours=10)

        width, _ = screen_size()
        self.type_into_focus(QUIT_PASSWORD)
        self.assertIsNotNone(program.output.wait_for(r"Correct password entered, closing lockdown windows"),
                             program.output.text[-4000:])
        self.assertTrue(wait_until(lambda: "CapWindow" not in self.shown_roles(program)), "the lock stayed")

        # Keys another client sends to the page's window never reach it; typed ones do.
        exam = wait_until(lambda: self.shown_roles(program).get("QVTBrowserWindow"))
        self.assertTrue(exam, "the exam's window is not shown")
        click(width // 2, 300)
        self.run_program(["/usr/bin/python3", SEND_KEYS, exam, "sent"])
        self.run_program(["xdotool", "type", "--delay", "20", "typed"])
        self.assertTrue(wait_until(lambda: any(a.endswith("typed") for a in self.answers(server))),
                        "typing never reached the page: %s" % self.answers(server))
        self.assertEqual([a for a in self.answers(server) if "sent" in a or "leak" in a], [], self.answers(server))
        self.assertTrue(any(a == "typed" for a in self.answers(server)), self.answers(server))
        self.shot("exam-after-the-sent-keys", least_colours=20)


if __name__ == "__main__":
    main()
