#!/usr/bin/python3
"""The session's services against a running exam with a quit password, judged by the X server's own state:

- the candidate's own /usr/bin/dbus-daemon with a library of theirs preloaded (tests/support/notes_preload.c)
  is no service of the session: its window of notes over the exam goes and the process is ended;
- the session's real notification daemon shows whatever any program asks (`notify-send`): its notifications
  never stay over the exam (taken off as they show), and the daemon itself is never ended.
"""
import hashlib
import os
import re
import time

from Xlib import X, display, error
from Xlib.ext import res

import ways_out_of_the_exam as ways
from harness import Road, main, wait_until

NOTES_PRELOAD = os.environ.get("LORVANE_NOTES_PRELOAD", "")
NOTIFICATION_DAEMON = "/usr/lib/notification-daemon/notification-daemon"
QUIT_PASSWORD = "nur mit passwort"
# A window taken off as it shows may still be seen for a moment by a look that comes at once.
LONGEST_GLIMPSE = 0.25


def windows_of_client(pid):
    """The windows the X server names the process as the client of (X Resource extension), among the top-level
    windows and those inside the window manager's frames: {id: whether it shows (viewable)}."""
    connection = display.Display()
    try:
        found = {}
        for top in connection.screen().root.query_tree().children:
            try:
                for window in [top] + list(top.query_tree().children):
                    ids = connection.res_query_client_ids([{"client": window.id, "mask": res.LocalClientPIDMask}])
                    if any(entry.spec.mask == res.LocalClientPIDMask and entry.value[0] == pid for entry in ids.ids):
                        found[window.id] = window.get_attributes().map_state == X.IsViewable
            except (error.BadWindow, error.BadValue):
                continue  # gone meanwhile
        return found
    finally:
        connection.close()


class SessionServices(Road):
    road = "session-services"

    start_exam = ways.WaysOutOfTheExam.start_exam

    def exam(self):
        return self.start_exam(hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest())

    def test_a_preloaded_message_bus_of_the_candidates_is_ended_for_its_window(self):
        self.assertTrue(os.path.exists(NOTES_PRELOAD), "LORVANE_NOTES_PRELOAD names no library")
        server, program = self.exam()
        bus = self.start(["/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         env=dict(self.candidate, LD_PRELOAD=NOTES_PRELOAD))
        shown = bus.output.wait_for(r"^notes window (0x[0-9a-f]+)$")
        self.assertIsNotNone(shown, bus.output.text)
        notes = int(shown.group(1), 16)
        self.assertIsNotNone(bus.wait(), "the message bus with the candidate's library was not ended")
        self.assertTrue(wait_until(lambda: notes not in ways.shown_windows()), "its window of notes stayed")
        self.assertIsNotNone(program.output.wait_for(
            r"is no service of the desktop session: %s is loaded into it" % re.escape(os.path.realpath(NOTES_PRELOAD))),
            program.output.text[-4000:])
        self.assertIsNone(program.process.poll())
        self.shot("after-the-preloaded-bus", least_colours=20)

    def test_notifications_of_the_session_never_stay_over_the_exam(self):
        bus = self.start(["/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1"])
        address = bus.output.wait_for(r"^(unix:\S+)$")
        self.assertIsNotNone(address, bus.output.text)
        self.candidate["DBUS_SESSION_BUS_ADDRESS"] = address.group(1)
        daemon = self.start([NOTIFICATION_DAEMON])
        server, program = self.exam()
        before = set(windows_of_client(daemon.pid))
        daemon_windows_at_start = set(before)

        for text in ("NOTES: answer 3: 42", "NOTES: answer 4: 17"):
            self.run_program(["notify-send", "--expire-time=0", "Reminder", text])
            # Sampled from the moment it was asked for: the longest any window of the daemon showed at a stretch.
            showing_since, longest, made = {}, 0.0, set()
            asked = time.monotonic()
            while time.monotonic() - asked < 3:
                now = time.monotonic()
                for window, viewable in windows_of_client(daemon.pid).items():
                    if window not in before:
                        made.add(window)
                    if not viewable:
                        showing_since.pop(window, None)
                        continue
                    longest = max(longest, now - showing_since.setdefault(window, now))
                time.sleep(0.01)
            print("%r: a window of the daemon showed for %.3f s at most" % (text, longest))
            self.assertLessEqual(longest, LONGEST_GLIMPSE, "the notification stayed over the exam")
            self.assertFalse(any(windows_of_client(daemon.pid).values()), "a window of the daemon shows")
            before |= made
        self.assertTrue(before - daemon_windows_at_start, "the daemon made no window:\n" + daemon.output.text)

        self.assertTrue(ways.running(daemon.pid), "the notification daemon was ended")
        self.assertIsNotNone(program.output.wait_for(r"A service of the session \(notification-daemon, PID %d\) "
                                                     r"showed a window" % daemon.pid), program.output.text[-4000:])
        self.assertIsNone(program.process.poll())
        self.shot("after-the-notifications", least_colours=20)


if __name__ == "__main__":
    main()
