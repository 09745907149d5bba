"""What the roads about dialogs check on the desktop, as a mixin of a harness Road: that a dialog is the
program's top-most window, has the keyboard and shows its text, read from the X server (stacking.Desktop) and
from screenshots (the letter-shapes check of window_levels)."""
import subprocess

import window_levels
from harness import wait_until
from stacking import Desktop


def program_ended(program):
    """Whether the program (a process the road started, or one xdg-open started) has ended."""
    return program.ended() if hasattr(program, "ended") else program.process.poll() is not None


class DialogChecks:
    """Mixed into a Road: `self.desktop` reads the X server while the road runs."""

    # As window_levels finds a window as it stands once placed.
    settled = window_levels.WindowLevels.settled

    def setUp(self):
        super().setUp()
        self.desktop = Desktop()

    def tearDown(self):
        self.desktop.close()
        super().tearDown()

    def press(self, *keys):
        for key in keys:
            self.run_program(["xdotool", "key", key])

    def click(self, x, y):
        self.run_program(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"])

    def windows(self, program, role):
        return [window for window in self.desktop.stacking(program.pid) if window.role == role]

    def on_top_with_keyboard(self, program, role, step, text, bright_text=False, threshold="50%", whole=False,
                             panels=()):
        """Waits until the program's top-most window is one of `role` that has the keyboard (the window
        manager's active window and the X server's input focus), above every other window of the program but
        its panels of the roles `panels` (the dock, kept above the program's windows by its level); then checks
        that it shows its text (shows_its_text). The window."""
        last = {}

        def settled():
            # A program that ended shows nothing any more: no need to wait.
            if program_ended(program):
                last["problem"] = "the program ended"
                return "ended"
            stacking = last["stacking"] = self.desktop.stacking(program.pid)
            candidates = [window for window in stacking if window.role == role]
            if not candidates:
                last["problem"] = "no %s" % role
                return None
            window = candidates[-1]
            if [w for w in stacking if w.role not in panels][-1].id != window.id:
                last["problem"] = "%s is not the top-most window of the program" % window
                return None
            if self.desktop.active() != window.id:
                last["problem"] = "%s is not the active window (0x%x is)" % (window, self.desktop.active())
                return None
            if self.desktop.focus() != window.id:
                last["problem"] = "%s does not have the keyboard focus (0x%x has)" % (window, self.desktop.focus())
                return None
            return window

        window = wait_until(settled)
        self.assertTrue(window and window != "ended", "%s: %s\nstacking, bottom to top:\n  %s\n%s" % (
            step, last.get("problem"), "\n  ".join(map(repr, last.get("stacking", []))), program.output.text[-3000:]))
        self.shows_its_text(step, program, window, text, bright_text, threshold, whole)
        return window

    def shows_its_text(self, step, program, window, text, bright_text, threshold, whole):
        """A screenshot of the window showing its text: at least one letter shape (window_levels.glyph_shapes)
        for every second letter of `text` where the text is, none where nothing is drawn. A window covering
        the whole screen (the lock screen) has its text in its upper half; a dialog has its texts above its
        row of buttons, whose left third (the buttons stand at the right) is empty."""
        window = self.settled(program, window)
        path = self.shot(step, least_colours=8)
        width, height, x, y = window.client_width, window.client_height, window.client_x, window.client_y
        if whole:
            text_area, blank_area = "%dx%d+%d+%d" % (width, height // 2, x, y), None
        else:
            text_area = "%dx%d+%d+%d" % (width - 4, height - 56, x + 2, y)
            blank_area = "%dx%d+%d+%d" % (width // 3, 48, x + 2, y + height - 52)
        least = sum(1 for letter in text if not letter.isspace()) // 2
        counted = {}

        def drawn():
            # The window may still be painting: the screen is looked at again until the text shows.
            if subprocess.run(["import", "-window", "root", path], capture_output=True).returncode:
                return False
            counted["text"] = window_levels.glyph_shapes(path, text_area, bright_text, threshold)
            counted["blank"] = window_levels.glyph_shapes(path, blank_area, bright_text, threshold) if blank_area else 0
            return counted["text"] >= least and counted["blank"] == 0
        self.assertTrue(wait_until(drawn), "%s: %s letter shapes in the text's area %s (at least %d wanted), %s in "
                        "the empty area %s (%s)" % (path, counted.get("text"), text_area, least, counted.get("blank"),
                                                    blank_area, window))

    def gone(self, program, window):
        self.assertTrue(wait_until(lambda: window.id not in [w.id for w in self.desktop.stacking(program.pid)]),
                        "%s stayed: %s" % (window, self.desktop.stacking(program.pid)))

    def screen_components(self, path, area):
        """The white shapes of the screenshot's area ("WxH+X+Y"): (x, y, width, height) within the area."""
        result = subprocess.run(["convert", path, "-crop", area, "+repage", "-fuzz", "8%", "-fill", "black",
                                 "+opaque", "white", "-colorspace", "Gray", "-threshold", "50%",
                                 "-define", "connected-components:verbose=true",
                                 "-define", "connected-components:area-threshold=0", "-connected-components", "8",
                                 "null:"], capture_output=True, text=True, check=True)
        shapes = []
        for line in result.stdout.splitlines()[1:]:
            fields = line.split()
            if fields[-1] != "gray(255)":
                continue
            size, x, y = fields[1].split("+")
            width, height = size.split("x")
            shapes.append((int(x), int(y), int(width), int(height)))
        return shapes
