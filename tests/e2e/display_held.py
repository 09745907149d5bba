#!/usr/bin/python3
"""Another client holds the X server (XGrabServer) for 10 s during an exam with a quit password: the server
serves that client alone meanwhile, which shows a window of notes over the exam, and every call of the
program to the display waits. Once the display answers again, the exam locks and tells how long the display
was held; the window of notes goes, its program ended."""
import hashlib
import os

import ways_out_of_the_exam as ways
from harness import PATIENCE, SOURCE, Road, main, wait_until

HOLD_DISPLAY = os.path.join(SOURCE, "tests", "support", "hold_display.py")
QUIT_PASSWORD = "nur mit passwort"
HELD_SECONDS = 10


class DisplayHeld(Road):
    road = "display-held"

    start_exam = ways.WaysOutOfTheExam.start_exam

    def test_a_held_display_locks_the_exam_once_it_answers_again(self):
        server, program = self.start_exam(hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest())
        holder = self.start(["/usr/bin/python3", HOLD_DISPLAY, str(HELD_SECONDS)])
        holding = holder.output.wait_for(r"^holding (0x[0-9a-f]+)$")
        self.assertIsNotNone(holding, holder.output.text)
        notes = int(holding.group(1), 16)

        told = program.output.wait_for(r"Another program held the display for (\d+):(\d+) \(minutes:seconds\), "
                                       r"locking QVT", timeout=PATIENCE + HELD_SECONDS)
        self.assertIsNotNone(told, program.output.text[-4000:])
        held = int(told.group(1)) * 60 + int(told.group(2))
        print("the display was told held for %d s (held for %d s)" % (held, HELD_SECONDS))
        self.assertGreaterEqual(held, HELD_SECONDS - 1)
        self.assertLessEqual(held, HELD_SECONDS + 2)
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: Display Held Locked QVT!"),
                             program.output.text[-4000:])
        self.assertTrue(wait_until(lambda: notes not in ways.shown_windows()), "the window of notes stayed")
        self.assertIsNotNone(holder.wait(), "the program that held the display was not ended")
        self.assertIsNone(program.process.poll())
        self.shot("locked-after-the-held-display", least_colours=2)


if __name__ == "__main__":
    main()
