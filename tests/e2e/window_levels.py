#!/usr/bin/python3
"""The program's windows in a running exam with raised window levels, as the X server stacks them.

The browser windows stay on the screen when another program asks the window manager to minimise them, and
the exam locks, as for any change another program makes to its windows. Every window
the candidate and the supervisor meet in an exam is opened the way they open it: the dock's
quit and back-to-start buttons (password dialogs), F3 then F6 (the administrator's password dialog), a
settings link the exam refuses (an alert) and one it allows (the temporary settings window, whose link
opens an additional browser window), a stop of the program (the lock screen) and the unlock (the info
panel, closed with its button). After each step the stacking is read from the X server
(_NET_CLIENT_LIST_STACKING and the root window's children, which also hold override-redirect windows):
every window of a higher level stands above every window of a lower level, whatever the window manager
raised when it focused a window, and a dialog that takes the keyboard is the active window, on top.
Screenshots of the quit-password dialog and of the info panel must show their text.

The exam runs in a window (the settings' default) and full screen; openbox runs as configured by default
and told not to focus new windows (<focusNew>no</focusNew>).
"""
import hashlib
import os
import signal
import subprocess
import time

from exam_pages import WINDOW_CLIENT, page, serve_pages
from harness import EXAM_HOST, LORVANE, Road, main, wait_until
from stacking import Desktop

# Typed through xdotool, which sends letters outside the keyboard map by remapping a key for a moment:
# plain letters type reliably.
QUIT_PASSWORD = "genug fuer heute"
ADMIN_PASSWORD = "aufsicht"

# The levels of a raised-level exam, by window kind (the windows' role); the browser windows by what they are.
LEVELS = {"CapView": 26, "QVTDockWindow": 30, "Alert": 30, "PasswordDialog": 30, "HUDPanel": 30,
          "CapWindow": 1000, "AboutWindow": 29, "ProcessListWindow": 29}
MAIN_WINDOW_LEVEL = 27
TEMPORARY_WINDOW_TITLE, ADDITIONAL_WINDOW_TITLE = "The temporary settings window", "An additional window"

EXAM_SCRIPT = """window.addEventListener("load", function () { fetch("/loaded", { cache: "no-store" }); });"""
# The temporary settings window's page: one big link that asks for a new window.
WINDOW_PAGE = """<a class="big" style="height: 70vh" href="/linked" target="_blank">Open the linked page</a>"""


def openbox_without_focusing_new_windows(folder):
    """openbox's own configuration with new windows left unfocused; its path."""
    with open("/etc/xdg/openbox/rc.xml") as configuration:
        text = configuration.read()
    assert "<focusNew>yes</focusNew>" in text
    path = os.path.join(folder, "rc.xml")
    with open(path, "w") as output:
        output.write(text.replace("<focusNew>yes</focusNew>", "<focusNew>no</focusNew>"))
    return path


def glyph_shapes(png, area, bright, threshold="50%"):
    """The shapes in the area ("WxH+X+Y") of the screenshot the size of letters drawn at the desktop's font,
    in the text's colour (bright or dark) against its background: separate shapes 2 to 24 pixels wide and 5
    to 24 high. A one-pixel line (a border, a field's caret), a filled area or an even background has none;
    a line of text has about one per letter. The text is what is brighter than `threshold` of the grey (the
    text's colour made bright): one between the text's and the background's."""
    negate = [] if bright else ["-negate"]
    result = subprocess.run(["convert", png, "-crop", area, "+repage", "-colorspace", "Gray", *negate,
                             "-threshold", threshold, "-define", "connected-components:verbose=true",
                             "-define", "connected-components:area-threshold=0", "-connected-components", "8",
                             "null:"], capture_output=True, text=True, check=True)
    shapes = 0
    for line in result.stdout.splitlines()[1:]:
        fields = line.split()
        width, height = (int(value) for value in fields[1].split("+")[0].split("x"))
        if fields[-1] == "gray(255)" and 2 <= width <= 24 and 5 <= height <= 24 and int(fields[3]) >= 8:
            shapes += 1
    return shapes


class WindowLevels(Road):
    road = "window-levels"

    def setUp(self):
        super().setUp()
        self.desktop = Desktop()

    def tearDown(self):
        self.desktop.close()
        super().tearDown()

    # Reading the desktop --------------------------------------------------------------------------------

    def level_of(self, window):
        if window.role == "QVTBrowserWindow":
            # Told apart by their pages' titles; the exam's window has none of them.
            if TEMPORARY_WINDOW_TITLE in window.name:
                return self.level_of_title(TEMPORARY_WINDOW_TITLE)
            if ADDITIONAL_WINDOW_TITLE in window.name:
                return self.level_of_title(ADDITIONAL_WINDOW_TITLE)
            return MAIN_WINDOW_LEVEL
        return LEVELS.get(window.role)

    def level_of_title(self, title):
        """Over a full-screen exam's window the other browser windows stand one level higher; the temporary
        settings window one above them."""
        others = MAIN_WINDOW_LEVEL + (1 if self.full_screen else 0)
        return others + 1 if title == TEMPORARY_WINDOW_TITLE else others

    def problems(self, stacking, active=None):
        """What is wrong with the stacking (bottom to top): windows of unknown level, a window of a higher
        level below one of a lower level, the managed windows in another order than the window manager
        says, the dialog that should have the keyboard not active or not on top."""
        found = []
        for window in stacking:
            if self.level_of(window) is None:
                found.append("no level known for %s" % window)
        known = [window for window in stacking if self.level_of(window) is not None]
        for index, below in enumerate(known):
            for above in known[index + 1:]:
                if self.level_of(below) > self.level_of(above):
                    found.append("%s (level %d) below %s (level %d)" % (below, self.level_of(below), above,
                                                                         self.level_of(above)))
        managed = [window.id for window in stacking if not window.override_redirect]
        listed = [window for window in self.desktop.managed_stacking() if window in managed]
        if listed != managed:
            found.append("the window manager lists %s, the X server stacks %s" % (
                ["0x%x" % window for window in listed], ["0x%x" % window for window in managed]))
        if active is not None:
            if self.desktop.active() != active.id:
                found.append("%s is not the active window (0x%x is)" % (active, self.desktop.active()))
            same_or_higher = [window for window in known if self.level_of(window) >= self.level_of(active)]
            if same_or_higher and same_or_higher[-1].id != active.id:
                found.append("%s is not on top of its level" % active)
        return found

    def check_stacking(self, program, step, active_role=None, expect_roles=()):
        """Waits until the program's windows show the roles expected and stand in the order of their levels
        (the active window of `active_role` on top of its level); the stacking, bottom to top."""
        last = {}

        def settled():
            stacking = self.desktop.stacking(program.pid)
            last["stacking"] = stacking
            roles = [window.role for window in stacking]
            if any(role not in roles for role in expect_roles):
                last["problems"] = ["no window of %s yet" % [role for role in expect_roles if role not in roles]]
                return None
            active = None
            if active_role:
                candidates = [window for window in stacking if window.role == active_role]
                active = candidates[-1] if candidates else None
                if active is None:
                    last["problems"] = ["no %s" % active_role]
                    return None
            last["problems"] = self.problems(stacking, active)
            return stacking if not last["problems"] else None

        stacking = wait_until(settled)
        self.assertIsNotNone(stacking, "%s: %s\nstacking, bottom to top:\n  %s\n%s" % (
            step, "\n".join(last.get("problems", [])), "\n  ".join(map(repr, last.get("stacking", []))),
            program.output.text[-3000:]))
        return stacking

    def only(self, stacking, role):
        windows = [window for window in stacking if window.role == role]
        self.assertEqual(len(windows), 1, "%s: %s" % (role, stacking))
        return windows[0]

    def browser_window(self, program, title):
        """The browser window showing the page of that title (None: the exam's window)."""
        def found():
            for window in self.desktop.stacking(program.pid):
                if window.role == "QVTBrowserWindow" and self.level_of(window) == (
                        MAIN_WINDOW_LEVEL if title is None else self.level_of_title(title)):
                    return window
            return None
        window = wait_until(found)
        self.assertIsNotNone(window, "no browser window %r: %s" % (title, self.desktop.stacking(program.pid)))
        return window

    def gone(self, program, role):
        self.assertTrue(wait_until(lambda: role not in [w.role for w in self.desktop.stacking(program.pid)]),
                        "the %s stayed: %s\n%s" % (role, self.desktop.stacking(program.pid),
                                                    program.output.text[-4000:]))

    def stays_when_minimised(self, program, title, step, expect_roles=()):
        """Another program's request to the window manager to minimise the browser window (None: the exam's)
        is undone: the window stands where it stood, as large, full screen if it was, in the order of the
        levels; as any change of the exam's windows by another program, it locks the exam. The password
        lifts the lock; the info panel that tells of it is closed."""
        window = self.browser_window(program, title)
        if title is None and self.full_screen:
            self.assertIn("FULLSCREEN", window.states, window)
        start = len(program.output.text)
        self.run_program(["xdotool", "windowminimize", "%d" % window.id])
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: Exam Window Changed Locked QVT!",
                                                     start=start), program.output.text[-3000:])
        self.check_stacking(program, step + ": lock screen after the minimise request", active_role="CapWindow")
        last = {}

        def as_before():
            shown = last["shown"] = self.browser_window(program, title)
            return (shown.id == window.id and "HIDDEN" not in shown.states
                    and ("FULLSCREEN" in shown.states) == ("FULLSCREEN" in window.states)
                    and (shown.x, shown.y, shown.width, shown.height) == (window.x, window.y, window.width,
                                                                          window.height))
        self.assertTrue(wait_until(as_before), "%s: before the minimise request %s, after it %s" % (
            step, window, last.get("shown")))
        self.unlock(program, step + " after the minimise request", start)
        self.check_stacking(program, step + " after the minimise request", expect_roles=expect_roles)

    def unlock(self, program, step, start, shot=None):
        """The quit password typed into the lock screen: the info panel, in front of the exam, until its Close
        button closes it. `shot` names the screenshots of the lock screen and of the panel, which must show
        the panel's white text on its dark background."""
        if shot:
            self.shot(shot + "-lock-screen", least_colours=20)
        self.type_into_focus(QUIT_PASSWORD)
        self.assertIsNotNone(program.output.wait_for(r"Opening info HUD: QVT was locked", start=start),
                             program.output.text[-4000:])
        stacking = self.check_stacking(program, step + ": info panel", expect_roles=("HUDPanel",))
        panel = self.settled(program, self.only(stacking, "HUDPanel"))
        if shot:
            self.shows_text(shot + "-info-panel", program, panel, "QVT was locked (exam interrupted) for",
                            bright_text=True)
            # The exam's window taking the focus leaves the panel in front.
            self.activate(lambda: self.browser_window(program, None))
            self.check_stacking(program, step + ": info panel over the active exam", expect_roles=("HUDPanel",))
        self.click(panel.x + panel.width - 16 - 45, panel.y + panel.height - 16 - 14)
        self.gone(program, "HUDPanel")

    def click(self, x, y):
        self.run_program(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])

    def activate(self, find):
        """Asks the window manager to activate the window `find` gives, as a taskbar or a click does, and waits
        until it was active (the program may hand the focus on at once). Qt may give the window a new X11
        window meanwhile: it is found again."""
        def activated():
            window = find()
            if subprocess.run(["xdotool", "windowactivate", "%d" % window.id], capture_output=True).returncode:
                return False
            return wait_until(lambda: self.desktop.active() == window.id, timeout=5, interval=0.01) or True
        self.assertTrue(wait_until(activated), "the window never took the focus")

    def press(self, *keys):
        for key in keys:
            self.run_program(["xdotool", "key", key])

    def settled(self, program, window):
        """The window as it stands once the window manager placed it (two looks a moment apart agree)."""
        def look():
            return next(((w.x, w.y, w.width, w.height, w) for w in self.desktop.stacking(program.pid)
                         if w.id == window.id), None)
        looks = []

        def agree():
            looks.append(look())
            return len(looks) > 1 and looks[-1] is not None and looks[-1][:4] == looks[-2][:4] and looks[-1][4]
        placed = wait_until(agree, interval=0.2)
        self.assertTrue(placed, "the window %s went or never stood still" % window)
        return placed

    def shows_text(self, name, program, window, text, bright_text):
        """A screenshot of the window showing its text: the upper half of the window's own area (the text
        and a field; the buttons are at the bottom right) holds shapes the size of letters, at least one for
        every second letter of `text`, while its lower left quarter (empty in the program's dialogs and
        panels) holds none. Checks what is on the screen, not what the program meant to draw; it does not
        read the letters."""
        window = self.settled(program, window)
        path = self.shot(name, least_colours=20, crop="%dx%d+%d+%d" % (window.width, window.height, window.x,
                                                                       window.y))
        text_area = "%dx%d+%d+%d" % (window.client_width - 4, window.client_height // 2, window.client_x + 2,
                                     window.client_y)
        blank_area = "%dx%d+%d+%d" % (window.client_width // 3, window.client_height // 2 - 4,
                                      window.client_x + 2, window.client_y + window.client_height // 2 + 2)
        least = sum(1 for letter in text if not letter.isspace()) // 2
        counted = {}

        def drawn():
            # The window may still be painting: the screen is looked at again until the text shows.
            if subprocess.run(["import", "-window", "root", path], capture_output=True).returncode:
                return False
            counted["text"] = glyph_shapes(path, text_area, bright_text)
            counted["blank"] = glyph_shapes(path, blank_area, bright_text)
            return counted["text"] >= least and counted["blank"] == 0
        self.assertTrue(wait_until(drawn), "%s: %s letter shapes in the text's area %s (at least %d wanted), %s in "
                        "the empty area %s (%s)" % (path, counted.get("text"), text_area, least,
                                                    counted.get("blank"), blank_area, window))
        return path

    # The road --------------------------------------------------------------------------------------------

    def run_exam(self, name, browser_view_mode):
        self.full_screen = browser_view_mode == 1
        server = self.exam_server()
        # Each exam of the road in a settings file of its own name.
        previous = os.path.join(self.folder, "Exam of Monday.qvt")
        if os.path.exists(previous):
            os.rename(previous, os.path.join(self.folder, "%s.qvt" % time.monotonic()))
        settings_file, _ = self.write_exam(
            server, hashedQuitPassword=hashlib.sha256(QUIT_PASSWORD.encode()).hexdigest(),
            hashedAdminPassword=hashlib.sha256(ADMIN_PASSWORD.encode()).hexdigest(), allowPreferencesWindow=True,
            browserViewMode=browser_view_mode, showBackToStartButton=True, restartExamUseStartURL=True,
            restartExamPasswordProtected=True, examSessionReconfigureAllow=True,
            examSessionReconfigureConfigURL="*://%s:%d/w*" % (EXAM_HOST, server.port))
        serve_pages(server, {"/": page("An exam with raised window levels", "<p>The exam runs.</p>", EXAM_SCRIPT),
                             "/window": page(TEMPORARY_WINDOW_TITLE, WINDOW_PAGE),
                             "/linked": page(ADDITIONAL_WINDOW_TITLE, "<p>Opened by a link.</p>")})
        server.start()
        program = self.start([LORVANE, settings_file])
        self.wait_for_request(server, r"^/loaded$", program)

        # The exam: its window, the covering window under it, the dock above it.
        stacking = self.check_stacking(program, name + ": exam",
                                       expect_roles=("CapView", "QVTBrowserWindow", "QVTDockWindow"))
        self.shot(name + "-exam", least_colours=20)
        dock = self.only(stacking, "QVTDockWindow")
        # The exam's window cannot be minimised (a titled window by its button or the window manager's
        # request, a full-screen one by the request). Compared before and after the request, once the start
        # is over: the kiosk mode reinforced after the start makes the exam's windows anew.
        after_start = program.output.wait_for(r"Performing after start actions")
        self.assertIsNotNone(after_start, program.output.text[-3000:])
        self.assertIsNotNone(program.output.wait_for(r"Keyboard grabbed: process switching is off",
                                                     start=after_start.end()), program.output.text[-3000:])
        self.stays_when_minimised(program, None, name + ": exam",
                                  expect_roles=("CapView", "QVTBrowserWindow", "QVTDockWindow"))
        middle = dock.y + dock.height // 2

        # The dock's quit button: the quit password's dialog, in front with the keyboard; Escape cancels it.
        self.click(dock.x + dock.width - 24, middle)
        stacking = self.check_stacking(program, name + ": quit password", active_role="PasswordDialog")
        self.shows_text(name + "-quit-password-dialog", program, self.only(stacking, "PasswordDialog"),
                        "Enter quit password:", bright_text=False)
        self.press("Escape")
        self.gone(program, "PasswordDialog")

        # The dock's back-to-start button, protected by the quit password.
        self.click(dock.x + dock.width - 64, middle)
        self.check_stacking(program, name + ": back to start", active_role="PasswordDialog")
        self.shot(name + "-back-to-start-dialog", least_colours=20)
        self.press("Escape")
        self.gone(program, "PasswordDialog")

        # F3, then F6 in the exam's window: the administrator's password for the preferences. Keys typed
        # while the focus moves between the program's windows may go astray: a person presses them again.
        def ask_for_the_preferences():
            self.activate(lambda: self.browser_window(program, None))
            self.press("F3", "F6")
            return wait_until(lambda: "PasswordDialog" in [w.role for w in self.desktop.stacking(program.pid)],
                              timeout=10)
        self.assertTrue(any(ask_for_the_preferences() for _ in range(3)), program.output.text[-3000:])
        self.check_stacking(program, name + ": administrator password", active_role="PasswordDialog")
        self.shot(name + "-administrator-dialog", least_colours=20)
        self.press("Escape")
        self.gone(program, "PasswordDialog")

        # A settings link the exam does not allow: the refusal's alert; Return answers it.
        self.run_program([LORVANE, "qvt://%s:%d/refused" % (EXAM_HOST, server.port)])
        self.check_stacking(program, name + ": refusal alert", active_role="Alert")
        self.shot(name + "-alert", least_colours=20)
        self.press("Return")
        self.gone(program, "Alert")

        # A settings link it allows: the temporary settings window, and an additional window of its link.
        self.run_program([LORVANE, "qvt://%s:%d/window" % (EXAM_HOST, server.port)])
        self.wait_for_request(server, r"^/window$", program)
        temporary = self.browser_window(program, TEMPORARY_WINDOW_TITLE)
        self.check_stacking(program, name + ": temporary settings window")
        self.activate(lambda: self.browser_window(program, TEMPORARY_WINDOW_TITLE))
        self.click(temporary.x + temporary.width // 2, temporary.y + temporary.height // 3)
        self.wait_for_request(server, r"^/linked$", program)
        self.browser_window(program, ADDITIONAL_WINDOW_TITLE)
        self.check_stacking(program, name + ": additional window")
        # Neither of them can be minimised.
        self.stays_when_minimised(program, TEMPORARY_WINDOW_TITLE, name + ": temporary settings window")
        self.stays_when_minimised(program, ADDITIONAL_WINDOW_TITLE, name + ": additional window")
        # The candidate brings the additional window, then the exam's, to the front.
        self.activate(lambda: self.browser_window(program, ADDITIONAL_WINDOW_TITLE))
        self.check_stacking(program, name + ": additional window activated")
        self.activate(lambda: self.browser_window(program, None))
        self.check_stacking(program, name + ": exam's window activated")
        self.shot(name + "-browser-windows", least_colours=20)

        # A stop of the program longer than its check allows (3 s): the lock screen, above everything, with
        # the keyboard.
        start = len(program.output.text)
        os.kill(program.pid, signal.SIGSTOP)
        time.sleep(4)
        os.kill(program.pid, signal.SIGCONT)
        self.assertIsNotNone(program.output.wait_for(r"setLockdownAlertTitle: QVT Process Was Stopped!", start=start),
                             program.output.text[-4000:])
        self.check_stacking(program, name + ": lock screen", active_role="CapWindow")
        # The right password: the info panel, in front of the exam, until its Close button closes it.
        self.unlock(program, name, start, shot=name)
        program.end()

    def test_levels_with_openbox_focusing_new_windows(self):
        self.run_exam("window", 0)
        self.run_exam("full-screen", 1)

    def test_levels_with_openbox_not_focusing_new_windows(self):
        checking = lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                                          text=True).stdout
        before = checking()
        openbox = self.start(["openbox", "--replace", "--sm-disable", "--config-file",
                              openbox_without_focusing_new_windows(self.folder)], env=dict(os.environ))
        # The new window manager has taken over once it announces a check window of its own.
        self.assertTrue(wait_until(lambda: "window id" in checking() and checking() != before),
                        openbox.output.text)
        # A window mapped now does not take the focus.
        client = self.start([WINDOW_CLIENT, "unfocused"])
        shown = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^unfocused$"],
                                                  capture_output=True, text=True).stdout.split())
        self.assertTrue(shown, client.output.text)
        self.assertNotEqual(self.desktop.active(), int(shown[0]))
        client.end()
        self.run_exam("window-focus-new-no", 0)
        self.run_exam("full-screen-focus-new-no", 1)


if __name__ == "__main__":
    main()
