#!/usr/bin/python3
"""Inside a running exam: a prohibited program started by the candidate is killed; the exam page
may not leave for a host the URL filter does not allow (refused and recorded); a pop-up of the
exam page loads into its own main frame; a window of the other engine, opened by a settings link
the exam allows, follows its link to a new window as the settings say; a settings file downloaded
there reconfigures the exam only when its address is one the exam allows; and a stopped program
locks itself: the lock screen shows, a wrong quit password leaves it locked, the right one opens it.
"""
import hashlib
import json
import os
import signal
import subprocess
import time

from exam_pages import (exam_settings, harmless_program, origin, page, prohibited, serve_pages,
                        write_exam)
from harness import EXAM_HOST, LORVANE, Road, main, wait_until, windows_of

# Typed through xdotool, which sends letters outside the keyboard map by remapping a key for a moment:
# plain letters type reliably.
QUIT_PASSWORD = "genug fuer heute"
# A process name nothing else on the machine has (the kernel keeps 15 characters of it).
FORBIDDEN = "e2e-forbidden"

MAIN_PAGE = """<p>The exam's start page.</p>"""
MAIN_SCRIPT = """
window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });
when_told("leave", function () { location.href = "%(blocked)s"; });
when_told("pop-up", function () { window.open("/popped-up", "_blank"); });
"""
POPPED_UP_SCRIPT = """
report("popped-up", JSON.stringify({ opener: window.opener !== null, top: window.top === window,
                                    url: location.href }));
"""
# The page of the other engine's window: one big link that asks for a new window.
WINDOW_PAGE = """<a class="big" style="height: 80vh" href="/linked" target="_blank">Open the linked page</a>"""
LINKED_SCRIPT = """
when_told("refused", function () { location.href = "/refused.qvt"; });
when_told("welcome", function () { location.href = "/welcome.qvt"; });
"""
RECONFIGURED_SCRIPT = """
window.addEventListener("load", function () { fetch("/reconfigured-loaded", { cache: "no-store" }); });
"""


def active_window():
    """The window that has the focus (decimal id, as xdotool gives it)."""
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()


class InsideTheExam(Road):
    road = "inside-the-exam"

    def tell(self, server, word):
        server.told.append(word)

    def click_middle(self, window):
        """A click into the window's upper middle, as a person with a mouse; the window is brought to the
        front and given the focus first."""
        subprocess.run(["xdotool", "windowactivate", "--sync", window.id], capture_output=True, timeout=30)
        self.run_program(["xdotool", "mousemove", "--sync", str(window.x + window.width // 2),
                          str(window.y + window.height // 3), "click", "1"])

    def test_inside_the_exam_the_guards_filter_windows_and_lock_act_as_the_settings_say(self):
        server = self.exam_server()
        blocked = "http://blocked.localhost:%d/elsewhere" % server.port
        common = {
            "hashedQuitPassword": hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest(),
            "URLFilterEnable": True,
            "URLFilterRules": [{"action": 1, "active": True, "expression": EXAM_HOST, "regex": False}],
            "prohibitedProcesses": [prohibited(FORBIDDEN)],
            "examSessionReconfigureAllow": True,
            # The other engine's window and the welcome settings file are allowed, nothing else.
            "examSessionReconfigureConfigURL": "*://%s:%d/w*" % (EXAM_HOST, server.port),
        }
        settings_file = write_exam(self, server, **common)
        _, welcome = exam_settings(server, startURL=origin(server) + "/reconfigured", **common)
        qvt = "application/qvt"
        serve_pages(server, {
            "/": page("Inside the exam", MAIN_PAGE, MAIN_SCRIPT % {"blocked": blocked}),
            "/popped-up": page("Popped up", "<p>The pop-up's page.</p>", POPPED_UP_SCRIPT),
            "/window": page("A window of the other engine", WINDOW_PAGE),
            "/linked": page("The linked page", "<p>Opened by a link asking for a new window.</p>", LINKED_SCRIPT),
            "/refused.qvt": (welcome, qvt, {"Content-Disposition": 'attachment; filename="refused.qvt"'}),
            "/welcome.qvt": (welcome, qvt, {"Content-Disposition": 'attachment; filename="welcome.qvt"'}),
            "/reconfigured": page("Reconfigured", "<p>The exam of the downloaded settings.</p>",
                                  RECONFIGURED_SCRIPT),
        })
        server.start()

        program = self.start([LORVANE, settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        self.shot("exam-page", least_colours=50)

        # A prohibited program started during the exam is killed.
        forbidden = self.start([harmless_program(self, FORBIDDEN), "600"])
        self.assertEqual(forbidden.wait(), -signal.SIGKILL, program.output.text[-4000:])

        # The exam page may not leave for a host the filter does not allow: refused and recorded.
        self.tell(server, "leave")
        self.assertIsNotNone(program.output.wait_for("URL filter: the exam page may not load " + blocked),
                             program.output.text[-4000:])
        self.assertEqual(server.exam.seen(r"^/elsewhere"), [])

        # A pop-up of the exam page loads into the main frame: no window of its own.
        self.tell(server, "pop-up")
        popped = server.reports.wait_for("popped-up")
        self.assertIsNotNone(popped, program.output.text[-4000:])
        self.assertEqual(json.loads(popped), {"opener": False, "top": True, "url": origin(server) + "/popped-up"})
        self.shot("pop-up-in-the-main-window", least_colours=20)

        # A settings link the exam allows opens a window of the other engine on its page.
        before = {window.id for window in windows_of(program.pid)}
        self.run_program([LORVANE, "qvt://%s:%d/window" % (EXAM_HOST, server.port)])
        self.wait_for_request(server, r"^/window$", program)
        other = self.wait_for_window(program, lambda w: w.id not in before and 300 < w.width < 1200,
                                     "the other engine's window")
        self.shot("other-engine-window", least_colours=20)

        # Its link asking for a new window opens one (the default: "open in new window").
        before = {window.id for window in windows_of(program.pid)}
        self.click_middle(other)
        self.wait_for_request(server, r"^/linked$", program)
        self.wait_for_window(program, lambda w: w.id not in before and w.width > 300, "the linked page's window")
        self.shot("linked-page-in-a-new-window", least_colours=20)

        # The program stopped for longer than its check allows (3 s) locks itself, wherever the stop lands.
        os.kill(program.pid, signal.SIGSTOP)
        time.sleep(4)
        os.kill(program.pid, signal.SIGCONT)
        locked = program.output.wait_for(r"setLockdownAlertTitle: QVT Process Was Stopped!", timeout=20)
        self.assertIsNotNone(locked, program.output.text[-4000:])
        self.shot("lock-screen", least_colours=20)
        start = len(program.output.text)
        self.type_into_focus("falsches Passwort")
        self.assertIsNotNone(program.output.wait_for(r"Wrong quit/unlock password entered", start=start),
                             program.output.text[-4000:])
        self.assertNotIn("Correct password entered", program.output.text)
        self.shot("wrong-password-still-locked", least_colours=20)
        self.type_into_focus(QUIT_PASSWORD)
        self.assertIsNotNone(program.output.wait_for(r"Correct password entered, closing lockdown windows"),
                             program.output.text[-4000:])
        self.shot("unlocked", least_colours=20)

        # A settings file from an address the exam does not allow is refused; the exam goes on.
        start = len(program.output.text)
        before = {window.id for window in windows_of(program.pid)}
        self.tell(server, "refused")
        self.wait_for_request(server, r"^/refused\.qvt$", program)
        self.assertIsNotNone(program.output.wait_for(r"Settings from .*/refused\.qvt may not replace the running "
                                                     r"exam's", start=start), program.output.text[-4000:])
        # The refusal's alert shows in front, with the keyboard; Return answers it.
        # (Other small windows of the program may show meanwhile: the alert is the new one that holds the keyboard.)
        alert = self.wait_for_window(program, lambda w: w.id not in before and w.width < 800 and
                                     w.id == active_window(), "the refusal's alert, active")
        self.shot("refused-settings", least_colours=20)
        self.run_program(["xdotool", "key", "Return"])
        self.assertTrue(wait_until(lambda: alert.id not in {w.id for w in windows_of(program.pid)}),
                        "the refusal's alert stayed")
        # One from an address it allows reconfigures the exam: its start page loads.
        self.tell(server, "welcome")
        self.wait_for_request(server, r"^/welcome\.qvt$", program)
        self.wait_for_request(server, r"^/reconfigured-loaded$", program)
        self.shot("reconfigured-exam", least_colours=20)


if __name__ == "__main__":
    main()
