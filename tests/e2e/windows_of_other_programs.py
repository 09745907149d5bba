#!/usr/bin/python3
"""Windows of the candidate's other programs over a running exam with a quit password, judged by the X
server's own state (its stack and map state, sampled):

- a window without _NET_WM_PID that names the lock screen's window in WM_TRANSIENT_FOR, which the window
  manager stacks above the lock, is gone and its program ended within one look of the window watcher;
- a chain of 20 programs, each holding an override-redirect window ready, shown one after the other by a
  supervisor with no window (the next as soon as the shown one's program is ended), is on the screen for
  less than 5 % of 10 s, and the exam locks;
- a window that claims another process's id (_NET_WM_PID) is its own program's: a desktop switch ends
  that program and leaves the claimed process alone.
"""
import hashlib
import os
import re
import signal
import time

from Xlib import X, display, error

import ways_out_of_the_exam as ways
from harness import SOURCE, Road, main, screen_size, wait_until, windows_of

WINDOW_CHAIN = os.path.join(SOURCE, "tests", "support", "window_chain.py")
QUIT_PASSWORD = "nur mit passwort"
# The window watcher looks four times a second.
WATCHER_INTERVAL = 0.25


class Sampler:
    """Asks the X server whether windows show (mapped and viewable), on a connection of its own."""

    def __init__(self):
        self.connection = display.Display()

    def viewable(self, identifier):
        try:
            window = self.connection.create_resource_object("window", identifier)
            return window.get_attributes().map_state == X.IsViewable
        except (error.BadWindow, error.BadDrawable):
            return False

    def exists(self, identifier):
        try:
            self.connection.create_resource_object("window", identifier).get_attributes()
            return True
        except (error.BadWindow, error.BadDrawable):
            return False

    def close(self):
        self.connection.close()


class WindowsOfOtherPrograms(Road):
    road = "windows-of-other-programs"

    start_exam = ways.WaysOutOfTheExam.start_exam
    windows_over_the_exam = ways.WaysOutOfTheExam.windows_over_the_exam

    def exam_with_quit_password(self):
        return self.start_exam(hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest())

    def test_a_window_transient_for_the_lock_goes_with_its_program_within_one_look(self):
        server, program = self.exam_with_quit_password()
        width = screen_size()[0]
        before = {window.id for window in windows_of(program.pid)}
        # A stop of the program longer than its check allows (3 s) locks the exam.
        os.kill(program.pid, signal.SIGSTOP)
        time.sleep(4)
        os.kill(program.pid, signal.SIGCONT)
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: QVT Process Was Stopped!"),
                             program.output.text[-4000:])
        lock = self.wait_for_window(program, lambda w: w.id not in before and w.width == width, "the lock's window")
        self.shot("locked", least_colours=2)

        sampler = Sampler()
        try:
            hostile, windows, holder = self.windows_over_the_exam("--transient-for", lock.id, "transient")
            # Mapped (and the mapping seen by the X server) before the program said it was ready.
            mapped = time.monotonic()
            window = windows["transient"]
            gone = wait_until(lambda: not sampler.exists(window) and time.monotonic(), timeout=5, interval=0.005)
        finally:
            sampler.close()
        self.assertTrue(gone, "the window over the lock stayed")
        print("the window over the lock was gone %.3f s after it was mapped" % (gone - mapped))
        self.assertLess(gone - mapped, WATCHER_INTERVAL)
        self.assertIsNotNone(hostile.wait(5), "its program was not ended")
        self.assertIsNone(program.process.poll())
        self.shot("lock-after-the-window", least_colours=2)

    def test_a_chain_of_ready_windows_barely_shows_and_locks_the_exam(self):
        server, program = self.exam_with_quit_password()
        chain = self.start(["/usr/bin/python3", WINDOW_CHAIN, "20"])
        self.assertIsNotNone(chain.output.wait_for(r"^ready$"), chain.output.text)
        sampler = Sampler()
        samples = covered = 0
        try:
            end = time.monotonic() + 10
            while time.monotonic() < end:
                shown = [int(identifier, 16) for identifier in re.findall(r"^shown \d+ (0x[0-9a-f]+)$",
                                                                           chain.output.text, re.MULTILINE)]
                samples += 1
                covered += 1 if shown and sampler.viewable(shown[-1]) else 0
                time.sleep(0.01)
        finally:
            sampler.close()
        print("the chain was on the screen in %d of %d samples" % (covered, samples))
        self.assertLess(covered, 0.05 * samples)
        self.assertIsNotNone(chain.output.wait_for(r"^done$", 5), "the chain did not come to its end:\n" +
                             chain.output.text)
        self.assertEqual(len(re.findall(r"^shown ", chain.output.text, re.MULTILINE)), 20)
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: Windows Over Exam Locked QVT!", 5),
                             program.output.text[-4000:])
        self.assertIsNone(program.process.poll())
        self.shot("locked-over-the-chain", least_colours=2)

    def test_a_window_that_claims_another_process_ends_its_own_program(self):
        claimed = self.start(["sleep", "600"])
        server, program = self.exam_with_quit_password()
        claimer, windows, holder = self.windows_over_the_exam("--claim", str(claimed.pid), "normal")
        self.assertIsNotNone(program.output.wait_for(r"launched app localizedName: normal window"),
                             program.output.text[-4000:])
        self.run_program(["xdotool", "set_desktop", "1"])
        self.assertIsNotNone(program.output.wait_for(r"An app was started and switched the Space"),
                             program.output.text[-4000:])
        self.assertIsNotNone(claimer.wait(10), "the window's own program was not ended")
        self.assertTrue(ways.running(claimed.pid), "the process the window claimed was ended")
        self.assertIsNone(program.process.poll())


if __name__ == "__main__":
    main()
