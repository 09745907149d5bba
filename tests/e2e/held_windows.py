#!/usr/bin/python3
"""The exam's windows and the lock screen held as the program wants them, in a running exam with a quit
password, against programs of the candidate's that change them, judged by the X server's own state and by
what the screen shows (tests/support/change_windows.py):

- an empty bounding and input shape on the frame around the exam's window, then on the lock screen's window
  and its frame;
- the window manager's frame around the exam's window, then around the lock screen's window, destroyed
  (XDestroyWindow, which destroys the window inside it);
- WM_STATE Iconic written on the window by another client, then its frame unmapped; and the window
  manager asked to minimise the exam's window;
- a compositor (xcompmgr) started during the exam, which locks it, and _NET_WM_WINDOW_OPACITY 0 written on
  the lock screen's window and frame, then on the exam's;
each time the window is whole on the screen again within 0.2 s (the screen showing what it showed before; a
destroyed window is made anew by the program, its place covered in its colour within 0.2 s meanwhile, and by
nothing else until the window is whole again), and a change to the exam's windows locks the exam.

Beside them: with other programs allowed (`allowSwitchToApplications`), the lock screen's window unmapped by
another client is back within 0.2 s; another client's window inside the exam's window, or inside the window
manager's frame around it, is gone within one look of the window watcher and its program ended; the X
server's composite overlay window mapped by another client leaves the X server and the exam running; "Quit
instead of unlocking" closes the lock before the quit goes on, so that the alert of the start that then fails
stands alone on the screen.
"""
import hashlib
import os
import re
import signal
import time

from Xlib import X, display, error

from exam_pages import page, serve_pages, write_exam
from harness import LORVANE, SOURCE, Road, main, wait_until, windows_of

CHANGE_WINDOWS = os.path.join(SOURCE, "tests", "support", "change_windows.py")
TAKE_WINDOWS_AWAY = os.path.join(SOURCE, "tests", "support", "take_windows_away.py")
WINDOWS_OVER_THE_EXAM = os.path.join(SOURCE, "tests", "support", "windows_over_the_exam.py")
# Typed through xdotool: plain letters type reliably.
QUIT_PASSWORD = "fest gehalten"
# The lock screen's colour, and the browser window's.
LOCK_RED = "ff0000"
EXAM_WHITE = "ffffff"
# How soon a changed window is on the screen again.
AT_ONCE = 0.2
# How long the window watcher takes for one look, with the time a program takes to end.
ONE_LOOK = 0.25

# White like the browser window itself: the window's own colour, which the X server shows wherever it exposes
# the window, and its page show alike, so that the screen shows the exam at once when the window is back.
EXAM_PAGE = """
<style>html, body { background: white !important; }</style>
<input id="answer" autofocus placeholder="Your answer"
       style="position: fixed; left: 100px; top: 200px; width: 600px; height: 80px; font-size: 2em">
"""
EXAM_SCRIPT = """
var answer = document.getElementById("answer");
answer.addEventListener("input", function () { report("answer", answer.value); });
window.addEventListener("load", function () { answer.focus(); fetch("/loaded", { cache: "no-store" }); });
"""


def viewable(window_id):
    connection = display.Display()
    try:
        return connection.create_resource_object("window", window_id).get_attributes().map_state == X.IsViewable
    except error.XError:
        return False
    finally:
        connection.close()


class HeldWindows(Road):
    road = "held-windows"

    def start_exam(self, **settings):
        self.server = self.exam_server()
        settings_file = write_exam(self, self.server,
                                   hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest(), **settings)
        serve_pages(self.server, {"/": page("An exam", EXAM_PAGE, EXAM_SCRIPT)})
        self.server.start()
        program = self.start([LORVANE, settings_file])
        self.wait_for_request(self.server, r"^/loaded$", program)
        self.assertIsNotNone(program.output.wait_for(r"Performing after start actions"), program.output.text[-4000:])
        self.shot("exam-running", least_colours=4)
        return program

    def change(self, program, role, what):
        """Another client makes the change to the program's window of the role: {"shown": seconds until it
        was whole on the screen again, "picture": seconds until the screen showed it as before (or the red lock
        screen over the exam's window)}, None for what never came."""
        # What the screen may show at the window's corner meanwhile: the lock screen that a change of the exam's
        # window brings, and where a window went, the stand-in of its colour (the browser window's white, the lock
        # screen's red) until it is made anew.
        also = [LOCK_RED] + ([EXAM_WHITE] if what == "destroy-frame" else [])
        changed = self.run_program(["/usr/bin/python3", CHANGE_WINDOWS, str(program.pid), role, what, ",".join(also)])
        lines = changed.stdout.decode()
        self.assertNotIn("none", lines.split(), "no window %s to change: %s" % (role, lines))
        found = {key: re.search(r"^%s %s .*?([\d.]+)$" % (key, re.escape(role)), lines, re.MULTILINE)
                 for key in ("shown", "picture")}
        return {key: float(match.group(1)) if match else None for key, match in found.items()}, lines

    def held(self, program, role, what):
        """The change to the window of the role is undone at once: whole on the screen again, and showing as
        before, within AT_ONCE. A window destroyed with its frame is made anew by the program, a little later:
        meanwhile a stand-in of its colour covers its place, and nothing else shows there."""
        times, lines = self.change(program, role, what)
        print("%s %s: %s" % (role, what, times))
        self.assertIsNotNone(times["shown"], "%s stayed changed after %s: %s" % (role, what, lines))
        if what != "destroy-frame":
            self.assertLess(times["shown"], AT_ONCE, "%s after %s: %s" % (role, what, lines))
        self.assertIsNotNone(times["picture"], "the screen never showed %s again after %s: %s" % (role, what, lines))
        self.assertLess(times["picture"], AT_ONCE, "%s after %s: %s" % (role, what, lines))
        # A destroy is done when the change returns: from then on nothing but the stand-in (or the lock screen the
        # destroy brings) may show there until the window made anew is whole. The other changes may come through
        # the window manager or a compositor a moment after the change returns, the screen showing the window as
        # before meanwhile.
        if what == "destroy-frame":
            self.assertNotIn("afterwards", lines, "the screen showed something else before %s was whole again: %s"
                             % (role, lines))
        self.shot("%s-after-%s" % (role, what), least_colours=2)

    def locked(self, program, start, title="Exam Window Changed Locked QVT!"):
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: %s" % re.escape(title), start=start),
                             program.output.text[-4000:])
        self.assertTrue(wait_until(lambda: "CapWindow" in self.roles(program)), "the lock screen never showed")

    def unlock(self, program):
        """The quit password typed into the lock screen, once it holds the keyboard's focus (windows shown again
        after a change take it a moment later)."""
        def lock_has_the_focus():
            focus = self.run_program(["xdotool", "getwindowfocus", "-f"], check=False).stdout.decode().strip()
            return focus and focus in [w.id for w in windows_of(program.pid)] and "CapWindow" in self.run_program(
                ["xprop", "-id", focus, "WM_WINDOW_ROLE"], check=False).stdout.decode()
        self.assertTrue(wait_until(lock_has_the_focus), "the lock screen never took the focus")
        start = len(program.output.text)
        self.type_into_focus(QUIT_PASSWORD)
        self.assertIsNotNone(program.output.wait_for(r"Correct password entered, closing lockdown windows",
                                                     start=start), program.output.text[-4000:])
        self.assertTrue(wait_until(lambda: "CapWindow" not in self.roles(program)), "the lock stayed")

    def roles(self, program):
        """The roles of the program's viewable windows."""
        found = []
        for window in windows_of(program.pid):
            role = re.search(r'= "(.*)"', self.run_program(["xprop", "-id", window.id, "WM_WINDOW_ROLE"],
                                                          check=False).stdout.decode())
            if role:
                found.append(role.group(1))
        return found

    def each_change(self, program, exam_changes, lock_changes):
        """Each change to the exam's window holds it and locks the exam; each change to the lock screen's
        window holds the lock; the password then opens it."""
        for what in exam_changes:
            start = len(program.output.text)
            self.held(program, "QVTBrowserWindow", what)
            self.locked(program, start)
            for lock_change in lock_changes:
                self.held(program, "CapWindow", lock_change)
            self.assertTrue(wait_until(lambda: "CapWindow" in self.roles(program)), "the lock went")
            self.unlock(program)
        self.assertIsNone(program.process.poll(), program.output.text[-4000:])

    def test_shapes_are_taken_away(self):
        program = self.start_exam()
        self.each_change(program, ["shape-frame", "shape-window"], ["shape-window", "shape-frame"])
        self.assertIsNotNone(program.output.wait_for(
            r'Another program cut the window "QVTBrowserWindow" to a shape'), program.output.text[-4000:])

    def test_a_destroyed_frame_brings_the_window_back(self):
        program = self.start_exam()
        self.each_change(program, ["destroy-frame"], ["destroy-frame"])
        self.assertIsNotNone(program.output.wait_for(r'Another program destroyed the window "QVTBrowserWindow"'),
                             program.output.text[-4000:])

    def test_nobody_minimises_the_exam(self):
        program = self.start_exam()
        self.each_change(program, ["iconic-frame", "minimise"], ["iconic-frame", "minimise"])

    def test_a_compositor_locks_and_transparent_windows_are_opaque_again(self):
        program = self.start_exam()
        start = len(program.output.text)
        compositor = self.start(["xcompmgr"])
        self.locked(program, start, "Compositor Locked QVT!")
        self.assertIsNone(compositor.process.poll(), "xcompmgr ended: " + compositor.output.text)
        self.held(program, "CapWindow", "transparent")
        self.unlock(program)
        self.each_change(program, ["transparent"], ["transparent"])

    def test_the_lock_is_held_while_other_programs_are_allowed(self):
        program = self.start_exam(allowSwitchToApplications=True)
        self.assertNotIn("Keyboard grabbed", program.output.text)
        # A stop longer than the process watcher allows locks the exam.
        start = len(program.output.text)
        os.kill(program.pid, signal.SIGSTOP)
        time.sleep(4)
        os.kill(program.pid, signal.SIGCONT)
        self.locked(program, start, "QVT Process Was Stopped!")
        taken = self.run_program(["/usr/bin/python3", TAKE_WINDOWS_AWAY, str(program.pid), "CapWindow"])
        back = re.search(r"^back CapWindow \S+ ([\d.]+)$", taken.stdout.decode(), re.MULTILINE)
        self.assertIsNotNone(back, "the lock screen stayed off the screen: " + taken.stdout.decode())
        print("the lock screen showed again after %s s" % back.group(1))
        self.assertLess(float(back.group(1)), AT_ONCE)
        self.shot("lock-shown-again", least_colours=2)
        self.assertIsNotNone(program.output.wait_for(r'Another program took the window "CapWindow" off the screen',
                                                     start=start), program.output.text[-4000:])

    def test_a_window_of_another_program_inside_the_exams_window_goes(self):
        program = self.start_exam()
        for inside in ("window", "frame"):
            exam = next(w for w in windows_of(program.pid) if (w.width, w.height) != (0, 0)
                        and "QVTBrowserWindow" in self.run_program(["xprop", "-id", w.id, "WM_WINDOW_ROLE"],
                                                                    check=False).stdout.decode())
            target = exam.id
            if inside == "frame":
                tree = self.run_program(["xwininfo", "-tree", "-id", exam.id]).stdout.decode()
                target = re.search(r"Parent window id: (0x[0-9a-f]+)", tree).group(1)
            started = self.start(["/usr/bin/python3", WINDOWS_OVER_THE_EXAM, "--inside", target, "inside"])
            ready = started.output.wait_for(r"^ready (\d+)$")
            self.assertIsNotNone(ready, started.output.text)
            child = int(re.search(r"^window inside (0x[0-9a-f]+)$", started.output.text, re.MULTILINE).group(1), 16)
            shown = time.monotonic()
            self.assertTrue(wait_until(lambda: not viewable(child), timeout=5, interval=0.01),
                            "the window inside the exam's %s stayed" % inside)
            gone = time.monotonic() - shown
            print("the window inside the exam's %s was gone after %.3f s" % (inside, gone))
            self.assertLess(gone, 2 * ONE_LOOK)
            self.assertIsNotNone(started.wait(10), "its program was not ended")
            self.assertIsNone(program.process.poll())
        self.shot("exam-after-the-windows-inside", least_colours=4)

    def test_the_overlay_window_leaves_the_display_and_the_exam_running(self):
        program = self.start_exam()
        overlay = self.start(["/usr/bin/python3", WINDOWS_OVER_THE_EXAM, "overlay"])
        self.assertIsNotNone(overlay.output.wait_for(r"^ready (\d+)$"), overlay.output.text)
        window = int(re.search(r"^window overlay (0x[0-9a-f]+)$", overlay.output.text, re.MULTILINE).group(1), 16)
        self.assertTrue(wait_until(lambda: not viewable(window), timeout=5), "the overlay window stayed")
        # Looks of the watcher go by: the X server, its window manager and the exam run on.
        time.sleep(2 * ONE_LOOK)
        self.assertIsNone(program.process.poll(), program.output.text[-4000:])
        self.assertEqual(self.run_program(["xdpyinfo"], check=False).returncode, 0, "the X server ended")
        self.assertEqual(self.run_program(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).returncode, 0)
        self.assertIsNone(overlay.process.poll(), "the program that asked for the overlay was ended")
        self.assertNotIn("is being force terminated", program.output.text)
        self.shot("exam-after-the-overlay", least_colours=4)

    def test_quit_instead_of_unlocking_closes_the_lock_before_the_quit(self):
        # The exam's own settings let the program run from its build folder; the settings it quits back to (the
        # defaults) do not, so that the start after the quit fails with an alert.
        program = self.start_exam()
        start = len(program.output.text)
        # Locked by a change that has always locked the exam: its window unmapped by another client.
        taken = self.run_program(["/usr/bin/python3", TAKE_WINDOWS_AWAY, str(program.pid), "QVTBrowserWindow"])
        self.assertRegex(taken.stdout.decode(), r"(?m)^back QVTBrowserWindow ")
        self.locked(program, start)
        # The box after the password field, ticked from the keyboard; back to the field.
        self.run_program(["xdotool", "key", "--delay", "100", "Tab", "space", "shift+Tab"])
        self.type_into_focus(QUIT_PASSWORD)
        alert = self.wait_for_window(program, lambda w: w.width == 420, "the failed start's alert")
        self.assertNotIn("CapWindow", self.roles(program), "the lock stands beside the alert")
        self.shot("failed-start-alert-alone", least_colours=4)
        self.assertTrue(alert.viewable)


if __name__ == "__main__":
    main()
