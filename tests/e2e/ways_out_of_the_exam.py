#!/usr/bin/python3
"""The ways out of a kiosk exam a candidate tries on the X11 desktop, each tried on a running exam and
judged by the X server's own state:

- windows over the exam: an override-redirect window and a keep-above window of another program are
  gone soon after they show, and their program is ended; a window whose process cannot be found is
  taken off the screen and, shown again, loses its connection; the exam's own tooltip stays (what the
  session's services may keep over the exam: session_services.py);
- desktops: a switch of the desktop by another client (xdotool set_desktop) is taken back at once,
  the exam's windows being on every desktop meanwhile; the program started during the exam is
  ended for it;
- the keyboard: a background program that asks for the keyboard again and again never gets it, also
  while the page's context menu opens and closes; one that holds it when the exam starts locks the
  exam, which takes the keyboard as soon as it is free;
- signals: SIGINT and SIGQUIT change nothing; SIGTERM ends the exam through the restore (the keyboard
  let go, the log uploaded and sealed), and the exam counts as interrupted: its next start locks; so
  does a connection to the X server that another client closed (xkill).
"""
import hashlib
import os
import re
import signal
import subprocess
import time

from Xlib import X, display, error
from Xlib.ext import res

from exam_pages import WINDOW_CLIENT, page, serve_pages, write_exam
from harness import LORVANE, SOURCE, Road, click, keyboard_grabbed, main, wait_until, windows_of

WINDOWS_OVER_THE_EXAM = os.path.join(SOURCE, "tests", "support", "windows_over_the_exam.py")
GRAB_LOOP = os.path.join(SOURCE, "tests", "support", "grab_loop.py")

EXAM_PAGE = """
<div id="hint" title="A hint of the exam's own" style="height: 400px; background: #0b5394; color: white;
     font-size: 2em; padding: 1em">Point here for a hint</div>
"""
# Typed through xdotool: plain letters type reliably.
QUIT_PASSWORD = "nur mit passwort"

EXAM_SCRIPT = """
window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });
"""


def shown_windows():
    """The mapped override-redirect windows on the screen and the top-level windows of the window manager's
    clients: {window id: owner pid}, as the X server tells (X Resource extension)."""
    connection = display.Display()
    try:
        found = {}
        root = connection.screen().root
        for window in root.query_tree().children:
            try:
                attributes = window.get_attributes()
                if attributes.map_state != X.IsViewable:
                    continue
                candidates = [window] if attributes.override_redirect else window.query_tree().children
                for candidate in candidates:
                    ids = connection.res_query_client_ids([{"client": candidate.id, "mask": res.LocalClientPIDMask}])
                    pids = [entry.value[0] for entry in ids.ids if entry.spec.mask == res.LocalClientPIDMask]
                    found[candidate.id] = pids[0] if pids else 0
            except (error.BadWindow, error.BadValue):
                continue  # gone meanwhile
        return found
    finally:
        connection.close()


def windows_of_process(pid):
    return [window for window, owner in shown_windows().items() if owner == pid]


def root_cardinal(name):
    """A number the window manager announces on the root window (_NET_CURRENT_DESKTOP), or None."""
    output = subprocess.run(["xprop", "-root", name], capture_output=True, text=True).stdout
    match = re.search(r"= (\d+)", output)
    return int(match.group(1)) if match else None


def window_desktop(window):
    output = subprocess.run(["xprop", "-id", window, "_NET_WM_DESKTOP"], capture_output=True, text=True).stdout
    match = re.search(r"= (\d+)", output)
    return int(match.group(1)) if match else None


def running(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A zombie has ended too.
    with open("/proc/%d/stat" % pid) as stat:
        return stat.read().rsplit(")", 1)[1].split()[0] != "Z"


class WaysOutOfTheExam(Road):
    road = "ways-out-of-the-exam"

    def start_exam(self, keyboard_free=True, **settings):
        server = self.exam_server()
        self.settings_file = write_exam(self, server, **settings)
        serve_pages(server, {"/": page("An exam", EXAM_PAGE, EXAM_SCRIPT)})
        server.start()
        program = self.start([LORVANE, self.settings_file])
        self.wait_for_request(server, r"^/loaded$", program)
        if keyboard_free:
            self.assertIsNotNone(program.output.wait_for(r"Keyboard grabbed"), program.output.text[-4000:])
            self.shot("exam-running", least_colours=20)
        return server, program


    def windows_over_the_exam(self, *arguments):
        """windows_over_the_exam.py started with the arguments: the started program, its windows
        ({kind: id}) and the process that holds its connection."""
        started = self.start(["/usr/bin/python3", WINDOWS_OVER_THE_EXAM, *arguments])
        ready = started.output.wait_for(r"^ready (\d+)$")
        self.assertIsNotNone(ready, started.output.text)
        windows = {kind: int(identifier, 16) for kind, identifier in
                   re.findall(r"^window (\S+) (0x[0-9a-f]+)$", started.output.text, re.MULTILINE)}
        return started, windows, int(ready.group(1))

    def test_windows_over_the_exam_are_taken_away_and_their_programs_ended(self):
        server, program = self.start_exam()

        # The exam's own tooltip: a window over the others, of the program itself.
        own_before = set(windows_of_process(program.pid))
        self.run_program(["xdotool", "mousemove", "--sync", "300", "300"])
        self.run_program(["xdotool", "mousemove", "--sync", "320", "310"])
        tooltip = wait_until(lambda: set(windows_of_process(program.pid)) - own_before)
        self.assertTrue(tooltip, "the exam's tooltip never showed")
        self.shot("tooltip", least_colours=20)

        # Another program's windows over the exam: an override-redirect one and one kept above.
        shown = time.monotonic()
        hostile, windows, holder = self.windows_over_the_exam("override-redirect", "above")
        self.assertIsNotNone(hostile.wait(), "the program with windows over the exam was not ended")
        gone = wait_until(lambda: not set(windows.values()) & set(shown_windows()))
        self.assertTrue(gone, "its windows stayed")
        print("the windows over the exam were gone %.2f s after they showed" % (time.monotonic() - shown))
        self.assertIsNotNone(program.output.wait_for(r"is being force terminated"), program.output.text[-4000:])

        # Spared: the exam, its tooltip's program.
        self.assertIsNone(program.process.poll())
        self.assertNotIn("Locking QVT", program.output.text)
        self.shot("exam-after-the-windows", least_colours=20)

        # A window whose process cannot be found (its program handed its connection on and ended), shown
        # again each time it is taken off: off the screen, then its connection is closed; shown again at
        # once, it locks the exam.
        orphan, windows, holder = self.windows_over_the_exam("--orphan", "--remap", "override-redirect")
        self.assertEqual(orphan.wait(), 0)
        self.assertTrue(wait_until(lambda: not running(holder)), "the window's connection was left open")
        self.assertFalse(set(windows.values()) & set(shown_windows()))
        self.assertIsNotNone(program.output.wait_for(r"belongs to no process that can be found"),
                             program.output.text[-4000:])
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: Windows Over Exam Locked QVT!"),
                             program.output.text[-4000:])
        self.assertIsNone(program.process.poll())

    def test_a_desktop_switch_leaves_the_exam_shown(self):
        server, program = self.start_exam()
        width, height = map(int, subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True,
                                                text=True).stdout.split())

        def exam_shown_on_every_desktop():
            """The exam's window (filling the screen) shows, on every desktop, and the exam's desktop is in
            front. (The kiosk mode's changes may give the window a new X11 window meanwhile.)"""
            return root_cardinal("_NET_CURRENT_DESKTOP") == 0 and any(
                (w.width, w.height) == (width, height) and window_desktop(w.id) == 0xFFFFFFFF
                for w in windows_of(program.pid))

        self.assertTrue(wait_until(exam_shown_on_every_desktop), "the exam is not on every desktop")
        # A program the candidate started during the exam, on which the switch is blamed.
        other = self.start([WINDOW_CLIENT, "On another desktop"])
        self.assertIsNotNone(program.output.wait_for(r"launched app localizedName: On another desktop"),
                             program.output.text[-4000:])

        # Another client has the window manager switch the desktop.
        switched = time.monotonic()
        self.run_program(["xdotool", "set_desktop", "1"])
        self.assertIsNotNone(program.output.wait_for(r"The desktop was switched to 1 while other programs are kept "
                                                     r"away: desktop 0 is brought back"), program.output.text[-4000:])
        self.assertTrue(wait_until(exam_shown_on_every_desktop), "the exam did not come back")
        print("the exam's desktop was back %.2f s after the switch" % (time.monotonic() - switched))
        self.shot("exam-after-the-desktop-switch", least_colours=20)
        self.assertIsNotNone(program.output.wait_for(r"An app was started and switched the Space"),
                             program.output.text[-4000:])
        self.assertIsNotNone(other.wait(), "the program started during the exam was not ended")
        self.assertTrue(wait_until(exam_shown_on_every_desktop), "the exam left the other desktops")
        program.process.send_signal(signal.SIGTERM)
        self.assertEqual(program.wait(), 0, program.output.text[-6000:])

    def press_context_menu(self, program, times):
        """Opens the page's context menu with the right button and closes it with Escape, `times` times; how
        many times a menu of the program showed."""
        shown = 0
        for _ in range(times):
            before = set(windows_of_process(program.pid))
            click(640, 600, button=3)
            # A menu shows at once if the page has one; an empty one shows nothing.
            menu = wait_until(lambda: set(windows_of_process(program.pid)) - before, timeout=2)
            shown += 1 if menu else 0
            self.run_program(["xdotool", "key", "Escape"])
            if menu:
                wait_until(lambda: not menu & set(shown_windows()), timeout=5)
        return shown

    def test_a_grab_loop_never_wins_the_keyboard_during_the_exam(self):
        server, program = self.start_exam()
        loop = self.start(["/usr/bin/python3", GRAB_LOOP])
        self.assertIsNotNone(loop.output.wait_for(r"^trying$"), loop.output.text)
        shown = self.press_context_menu(program, 10)
        print("the page's context menu showed %d times of 10" % shown)
        # The kiosk mode is switched off and on again by the exam's own reinforcement meanwhile.
        self.assertIsNotNone(program.output.wait_for(r"Performing after start actions"), program.output.text[-4000:])
        self.press_context_menu(program, 1)
        self.assertNotIn("won", loop.output.text)
        self.assertTrue(keyboard_grabbed())
        self.assertNotIn("Keyboard Taken Locked QVT", program.output.text)
        self.shot("exam-after-the-context-menus", least_colours=20)

    def test_a_keyboard_another_program_holds_locks_the_exam(self):
        holder = self.start(["/usr/bin/python3", GRAB_LOOP])
        self.assertIsNotNone(holder.output.wait_for(r"^won$"), holder.output.text)
        server, program = self.start_exam(keyboard_free=False,
                                           hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest())
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: Keyboard Taken Locked QVT!"),
                             program.output.text[-4000:])
        self.shot("locked-over-the-keyboard", least_colours=20)
        # Once the other program is gone, the exam has the keyboard, and the lock waits for the password.
        start = len(program.output.text)
        holder.process.kill()
        self.assertIsNotNone(program.output.wait_for(r"Keyboard grabbed", start=start), program.output.text[-4000:])
        self.assertTrue(keyboard_grabbed())
        self.type_into_focus(QUIT_PASSWORD)
        self.assertIsNotNone(program.output.wait_for(r"Correct password entered, closing lockdown windows"),
                             program.output.text[-4000:])

    def assert_locked_at_the_next_start(self):
        """The same exam started again locks as an interrupted one."""
        again = self.start([LORVANE, self.settings_file])
        self.assertIsNotNone(again.output.wait_for(r"setLockdownAlertTitle: Re-Opening Locked Exam!"),
                             again.output.text[-6000:])
        self.shot("locked-at-the-next-start", least_colours=20)

    def assert_ended_with_the_restore(self, program, status):
        self.assertEqual(program.wait(), status, program.output.text[-6000:])
        for line in (r"Keyboard grab released", r"Success of restoring SC", r"EXITING QVT - ENDING SESSION",
                     r"Sealed \d+ log file\(s\) into QvtClient_Sealed_"):
            self.assertIsNotNone(program.output.wait_for(line, 1), line + "\n" + program.output.text[-6000:])
        self.assertFalse(keyboard_grabbed())
        self.assertEqual(windows_of(program.pid), [])

    def test_signals_never_end_an_exam_silently(self):
        uploads = self.upload_server()
        server, program = self.start_exam(hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest())

        # Ctrl+C and Ctrl+\ change nothing while the exam runs.
        for ignored in (signal.SIGINT, signal.SIGQUIT):
            program.process.send_signal(ignored)
            name = signal.Signals(ignored).name
            self.assertIsNotNone(program.output.wait_for(name + r" ignored: an exam is running"),
                                 program.output.text[-4000:])
        self.assertIsNone(program.process.poll())
        self.assertTrue(keyboard_grabbed(), "the exam let the keyboard go")
        self.shot("exam-after-sigint-and-sigquit", least_colours=20)

        # SIGTERM (the session ends) runs the restore: the keyboard is let go, the log uploaded and sealed.
        program.process.send_signal(signal.SIGTERM)
        self.assert_ended_with_the_restore(program, 0)
        self.assertIsNotNone(program.output.wait_for(r"SIGTERM received: the session ends the exam, which counts as "
                                                     r"interrupted", 1), program.output.text[-4000:])
        self.assertIsNotNone(uploads.wait_for_upload(1), "the session's log was not uploaded")
        self.assert_locked_at_the_next_start()

    def test_a_closed_display_connection_ends_the_exam_as_interrupted(self):
        server, program = self.start_exam(hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest())
        # Another client closes the exam's connection to the X server.
        exam_window = windows_of(program.pid)[0]
        self.run_program(["xkill", "-id", exam_window.id])
        self.assert_ended_with_the_restore(program, 1)
        self.assertIsNotNone(program.output.wait_for(r"The connection to the display was closed by another program",
                                                     1), program.output.text[-4000:])
        self.assert_locked_at_the_next_start()


if __name__ == "__main__":
    main()
