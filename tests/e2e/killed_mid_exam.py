#!/usr/bin/python3
"""The program is killed (SIGKILL) in the middle of an exam that has a quit password. Nothing it
held stays held: the keyboard is free again and none of its windows is left. The next start of the
same exam reports the interrupted exam: the lock screen "Re-Opening Locked Exam!" with the lock log
of the killed session; a wrong quit password leaves it locked, the right one opens it and the
information panel says that an interrupted exam was re-opened. Once that exam ends through its
quit link, a further start runs it without a lock."""
import hashlib
import signal
import subprocess

from exam_pages import page, serve_pages, write_exam
from harness import LORVANE, Road, keyboard_grabbed, main, screen_size, wait_until, windows_of

def active_window():
    """The window that has the focus (decimal id, as xdotool gives it)."""
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()


# Typed through xdotool, which sends letters outside the keyboard map by remapping a key for a moment:
# plain letters type reliably.
QUIT_PASSWORD = "genug fuer heute"

EXAM_PAGE = """
<p>The exam runs. <a class="big" href="/quit">Finish the exam</a></p>
"""

EXAM_SCRIPT = """
window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });
when_told("finish", function () { location.href = "/quit"; });
"""


class KilledMidExam(Road):
    road = "killed-mid-exam"

    def test_a_killed_exam_leaves_nothing_changed_and_is_reported_at_the_next_start(self):
        server = self.exam_server()
        settings_file = write_exam(self, server, hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest())
        serve_pages(server, {"/": page("An exam with a quit password", EXAM_PAGE, EXAM_SCRIPT)})
        server.start()
        self.assertFalse(keyboard_grabbed(), "the keyboard is grabbed before the exam")

        program = self.start([LORVANE, settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        self.assertIsNotNone(program.output.wait_for(r"Keyboard grabbed"), program.output.text[-4000:])
        self.assertTrue(keyboard_grabbed(), "the exam runs without the keyboard")
        self.shot("exam-running", least_colours=50)

        program.process.send_signal(signal.SIGKILL)
        self.assertEqual(program.wait(), -signal.SIGKILL)
        # Nothing of the killed program stays: the keyboard is free, no window is left.
        self.assertTrue(wait_until(lambda: not keyboard_grabbed()), "the keyboard stayed grabbed")
        self.assertEqual(windows_of(program.pid), [])
        # The bare desktop: one colour.
        self.shot("after-the-kill", least_colours=1)

        # The next start of the same exam reports the interrupted exam on the lock screen.
        loads = len(server.exam.seen(r"^/loaded$"))
        again = self.start([LORVANE, settings_file])
        self.assertIsNotNone(again.output.wait_for(r"setLockdownAlertTitle: Re-Opening Locked Exam!"),
                             again.output.text[-6000:])
        self.assertIsNotNone(again.output.wait_for(r"Attempting to start an exam .* which is on the list"),
                             again.output.text[-6000:])
        # Nothing the killed run changed waited to be put back: it changed nothing it could not take back.
        self.assertNotIn("were not restored", again.output.text)
        # The lock screen is in front and has the focus.
        width, height = screen_size()
        self.wait_for_window(again, lambda w: (w.width, w.height) == (width, height) and w.id == active_window(),
                             "the lock screen with the focus")
        self.shot("lock-screen-of-the-interrupted-exam", least_colours=20)

        start = len(again.output.text)
        self.type_into_focus("falsches Passwort")
        self.assertIsNotNone(again.output.wait_for(r"Wrong quit/unlock password entered", start=start),
                             again.output.text[-4000:])
        self.shot("wrong-password-still-locked", least_colours=20)
        self.assertNotIn("Correct password entered", again.output.text)

        self.type_into_focus(QUIT_PASSWORD)
        self.assertIsNotNone(again.output.wait_for(r"Correct password entered, closing lockdown windows"),
                             again.output.text[-4000:])
        self.assertIsNotNone(again.output.wait_for(r"Opening info HUD: .*\n+Previously interrupted exam was re-opened!"), again.output.text[-4000:])
        wait_until(lambda: len(server.exam.seen(r"^/loaded$")) > loads)
        self.shot("unlocked-exam", least_colours=50)

        # The exam ends properly through its quit link: it is no longer an interrupted exam.
        server.told.append("finish")
        self.assertEqual(again.wait(), 0, again.output.text[-6000:])
        server.told.remove("finish")
        loads = len(server.exam.seen(r"^/loaded$"))
        third = self.start([LORVANE, settings_file])
        self.assertTrue(wait_until(lambda: len(server.exam.seen(r"^/loaded$")) > loads), third.output.text[-4000:])
        self.assertNotIn("Re-Opening Locked Exam", third.output.text)
        self.shot("next-start-runs-without-a-lock", least_colours=50)


if __name__ == "__main__":
    main()
