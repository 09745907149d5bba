#!/usr/bin/python3
"""The dock in a running exam: every item shows, each button with a picture of its own; the pointer
over a button shows its label; a right click and a long press on the program's button open the menu of
the exam's open windows (the exam keeps the keyboard when it closes); choosing a window there brings it
to the front, as the X server stacks them; a click into a window makes it the one the dock's reload
reloads (the pages count their loads at the exam server); the battery shows the charging picture as
soon as the power adapter is plugged in (a tree imitating the kernel's power-supply files).
"""
import os
import subprocess
import time

from Xlib import X, display

from exam_pages import page, serve_pages, write_exam
from harness import EXAM_HOST, LORVANE, Road, keyboard_grabbed, main, screen_size, wait_until, windows_of

BAR = 40
# The buttons' places in the bar (of height 40: icons of 32 points, 8 points apart): the program's on
# the left; from the right edge quit, the battery (40 wide), back to start, reload, then the clock.
ICON = 32

# The notes page's links ask for windows of their own.
NOTES_PAGE = """
<a class="big" href="/help" target="_blank"
   style="position: absolute; left: 0; top: 40px; width: 300px; height: 150px; margin: 0">Help</a>
<a class="big" href="/hints" target="_blank"
   style="position: absolute; left: 0; top: 240px; width: 300px; height: 150px; margin: 0">Hints</a>
"""
# Every page tells the exam server each time it has loaded.
LOADED = """window.addEventListener("load", function () { fetch("%s", { cache: "no-store" }); });"""


def stacking():
    """The managed windows bottom to top, as the window manager stacks them (decimal ids)."""
    text = subprocess.run(["xprop", "-root", "_NET_CLIENT_LIST_STACKING"], capture_output=True, text=True).stdout
    return [str(int(part.strip().rstrip(","), 16)) for part in text.split("#", 1)[-1].split() if part.strip()]


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.strip()


class Dock(Road):
    road = "dock"

    def pointer_to(self, x, y):
        self.run_program(["xdotool", "mousemove", "--sync", str(x), str(y)])

    def new_window(self, program, before, what, predicate=lambda w: True):
        return self.wait_for_window(program, lambda w: w.id not in before and predicate(w), what)

    def menu_above_dock(self, program, before, top, what):
        """The menu of open windows that opened above the dock, whose top is at `top`; `what` names it."""
        return self.new_window(program, before, what,
                               lambda w: w.y + w.height <= top + 8 and w.x < 300 and w.height > 10)

    def shot_of_menu(self, name, menu):
        self.shot(name, least_colours=4, crop="%dx%d+%d+%d" % (menu.width, menu.height, menu.x, menu.y))

    def gone(self, program, window):
        return wait_until(lambda: window.id not in {w.id for w in windows_of(program.pid)})

    def loads(self, server, path):
        return len(server.exam.seen("^%s$" % path))

    def crop(self, shot, name, width, height, x, y):
        path = os.path.join(self.artifacts, "%s.png" % name)
        self.run_program(["convert", shot, "-crop", "%dx%d+%d+%d" % (width, height, x, y), "+repage", path])
        return path

    def test_the_docks_items_labels_menu_and_reload_follow_the_candidate(self):
        power = os.path.join(self.folder, "sys", "class", "power_supply")
        for supply, files in {"BAT0": {"type": "Battery", "present": "1", "capacity": "57", "status": "Discharging"},
                              "AC": {"type": "Mains", "online": "0"}}.items():
            os.makedirs(os.path.join(power, supply))
            for name, text in files.items():
                self.write(os.path.join(power, supply, name), text + "\n")
        server = self.exam_server()
        settings_file = write_exam(self, server, showMenuBar=False, restartExamUseStartURL=True,
                                   newBrowserWindowByLinkWidth="700", newBrowserWindowByLinkHeight="450",
                                   newBrowserWindowByLinkPositioning=0, examSessionReconfigureAllow=True,
                                   examSessionReconfigureConfigURL="*://%s:%d/notes*" % (EXAM_HOST, server.port))
        serve_pages(server, {
            "/": page("The exam", "<p>The exam's start page.</p>", LOADED % "/loaded"),
            "/notes": page("Notes", NOTES_PAGE, LOADED % "/notes-loaded"),
            "/help": page("Help", "<p>How the exam works.</p>", LOADED % "/help-loaded"),
            "/hints": page("Hints", "<p>Hints for the second task.</p>", LOADED % "/hints-loaded"),
        })
        server.start()
        env = dict(self.candidate)
        env["LORVANE_POWER_SUPPLY_SYS"] = os.path.join(self.folder, "sys")
        program = self.start([LORVANE, settings_file], env=env)
        self.wait_for_request(server, r"^/loaded$", program)
        width, height = screen_size()
        top = height - BAR
        bar = self.wait_for_window(program, lambda w: w.height == BAR and w.width == width and w.y == top, "the dock")
        middle = top + BAR // 2
        buttons = {"program": 8 + ICON // 2, "quit": width - 8 - ICON // 2,
                   "back to start": width - 8 - ICON - 8 - 40 - 8 - ICON // 2,
                   "reload": width - 8 - ICON - 8 - 40 - 8 - ICON - 8 - ICON // 2}
        battery = (width - 8 - ICON - 8 - 40, top + (BAR - 20) // 2)
        self.pointer_to(width // 2, height // 3)

        # Every item shows, and no two buttons look alike.
        dock = self.shot("dock-every-item", least_colours=20, crop="%dx%d+0+%d" % (width, BAR, top))
        pictures = {name: self.crop(dock, "button-" + name.replace(" ", "-"), ICON, ICON, x - ICON // 2,
                                    top + (BAR - ICON) // 2) for name, x in buttons.items()}
        pictures["battery"] = self.crop(dock, "battery", 40, 20, *battery)
        pictures["clock"] = self.crop(dock, "clock", 60, 20, battery[0] - 8 - ICON - 8 - ICON - 8 - 60, battery[1])
        for name, path in pictures.items():
            colours = subprocess.run(["convert", path, "-format", "%k", "info:"], capture_output=True,
                                     text=True).stdout.strip()
            self.assertGreaterEqual(int(colours or 0), 3, "%s shows nothing: %s" % (name, path))
        names = list(buttons)
        for i, first in enumerate(names):
            for second in names[i + 1:]:
                difference = subprocess.run(["compare", "-metric", "AE", pictures[first], pictures[second], "null:"],
                                            capture_output=True, text=True).stderr.strip()
                self.assertNotEqual(difference, "0", "%s and %s look alike" % (first, second))

        # The pointer over each button shows its label (the program's) or its tool tip.
        for name, x in buttons.items():
            before = {w.id for w in windows_of(program.pid)}

            def label_shown():
                # The pointer rests on the button, moving a little as a hand does: a tool tip shows once
                # the pointer stayed a moment after a move.
                for offset in (0, 1, -1, 2, -2) * 6:
                    self.pointer_to(x + offset, middle)
                    found = wait_until(lambda: next((w for w in windows_of(program.pid) if w.id not in before
                                                      and w.height < BAR and w.y < top + BAR // 2
                                                      and abs(w.x + w.width // 2 - x) < 250), None), timeout=2)
                    if found:
                        return found
                return None

            label = label_shown()
            self.assertIsNotNone(label, "the label of %s never showed" % name)
            self.shot("hover-" + name.replace(" ", "-"), least_colours=4,
                      crop="%dx%d+%d+%d" % (label.width, label.height, label.x, label.y))
            self.pointer_to(width // 2, height // 3)
            self.assertTrue(self.gone(program, label), "the label of %s stayed" % name)

        # A right click on the program's button opens the menu of open windows above it; the exam keeps the
        # keyboard when it closes.
        before = {w.id for w in windows_of(program.pid)}
        self.pointer_to(buttons["program"], middle)
        self.run_program(["xdotool", "click", "3"])
        menu = self.menu_above_dock(program, before, top, "the menu of open windows (right click)")
        self.shot_of_menu("menu-by-right-click", menu)
        self.run_program(["xdotool", "key", "Escape"])
        self.assertTrue(self.gone(program, menu), "the menu stayed")
        self.assertTrue(wait_until(keyboard_grabbed), "the exam lost the keyboard to the menu")

        # A long press opens it too.
        before = {w.id for w in windows_of(program.pid) if w.id != menu.id}
        self.run_program(["xdotool", "mousedown", "1"])
        menu = self.menu_above_dock(program, before, top, "the menu of open windows (long press)")
        self.run_program(["xdotool", "mouseup", "1"])
        self.shot_of_menu("menu-by-long-press", menu)
        self.run_program(["xdotool", "key", "Escape"])
        self.assertTrue(self.gone(program, menu), "the menu stayed")
        self.pointer_to(width // 2, height // 3)

        # More windows: a settings link the exam allows opens the notes page in a window of the other
        # engine; its links open the help and the hints in windows of their own, the hints in front.
        windows = {}
        before = {w.id for w in windows_of(program.pid)}
        self.run_program([LORVANE, "qvt://%s:%d/notes" % (EXAM_HOST, server.port)], env=env)
        self.wait_for_request(server, r"^/notes-loaded$", program)
        windows["notes"] = self.new_window(program, before, "the notes window", lambda w: 300 < w.width < width)
        for name, y in (("help", 120), ("hints", 320)):
            before = {w.id for w in windows_of(program.pid)}
            notes = windows["notes"]
            subprocess.run(["xdotool", "windowactivate", "--sync", notes.id], capture_output=True, timeout=30)
            self.run_program(["xdotool", "mousemove", "--sync", str(notes.x + 150), str(notes.y + y), "click", "1"])
            self.wait_for_request(server, r"^/%s-loaded$" % name, program)
            windows[name] = self.new_window(program, before, "the %s window" % name, lambda w: 300 < w.width < width)
        self.shot("more-windows", least_colours=20)
        self.assertGreater(stacking().index(windows["hints"].id), stacking().index(windows["help"].id))

        # Choosing the help window from the menu (the newest window first, the exam's last) brings it
        # in front of the hints and makes it the one reload reloads.
        before = {w.id for w in windows_of(program.pid)}
        self.pointer_to(buttons["program"], middle)
        self.run_program(["xdotool", "click", "3"])
        menu = self.menu_above_dock(program, before, top, "the menu of four windows")
        self.shot_of_menu("menu-of-four-windows", menu)
        self.run_program(["xdotool", "key", "Down", "Down", "Return"])
        self.assertTrue(self.gone(program, menu), "the menu stayed")
        self.assertTrue(wait_until(lambda: stacking().index(windows["help"].id) > stacking().index(windows["hints"].id)),
                        "the help window stayed behind: %s" % stacking())
        self.assertTrue(wait_until(lambda: active_window() == windows["help"].id),
                        "the help window is not active: %s of %s" % (active_window(), windows))
        self.shot("help-chosen", least_colours=20)
        self.assertTrue(wait_until(keyboard_grabbed), "the exam lost the keyboard to the menu")

        def reload_reloads(path):
            counts = {p: self.loads(server, p) for p in ("/loaded", "/notes-loaded", "/help-loaded", "/hints-loaded")}
            self.pointer_to(buttons["reload"], middle)
            self.run_program(["xdotool", "click", "1"])
            self.assertIsNotNone(server.exam.wait_for(path, 30) and wait_until(
                lambda: self.loads(server, path) == counts[path] + 1), "reload did not reload %s" % path)
            self.pointer_to(width // 2, height - 100)
            for other, count in counts.items():
                if other != path:
                    self.assertEqual(self.loads(server, other), count, "reload reloaded %s too" % other)

        reload_reloads("/help-loaded")

        # A click into the exam's window makes it the active one: reload reloads the exam page; a click
        # into the notes window, and reload reloads the notes.
        # The exam's window: the full-screen one in front of the covering window.
        exam_window = max((w for w in windows_of(program.pid) if w.width == width and w.height == height),
                          key=lambda w: stacking().index(w.id))
        self.run_program(["xdotool", "mousemove", "--sync", str(width - 60), str(height // 2), "click", "1"])
        self.assertTrue(wait_until(lambda: active_window() == exam_window.id), "the exam's window did not take the focus")
        reload_reloads("/loaded")
        notes = windows["notes"]
        self.run_program(["xdotool", "mousemove", "--sync", str(notes.x + notes.width - 60),
                          str(notes.y + notes.height // 2), "click", "1"])
        self.assertTrue(wait_until(lambda: active_window() == notes.id), "the notes window did not take the focus")
        reload_reloads("/notes-loaded")

        # The adapter plugged in: the battery shows the charging picture within a second.
        screen = display.Display()
        root = screen.screen().root

        def battery_pixels():
            return root.get_image(battery[0], battery[1], 40, 20, X.ZPixmap, 0xffffffff).data

        unplugged = battery_pixels()
        with open(os.path.join(power, "AC", "online"), "w") as online:
            online.write("1\n")
        plugged_in = time.monotonic()
        changed = wait_until(lambda: battery_pixels() != unplugged, timeout=10, interval=0.02)
        seen_after = time.monotonic() - plugged_in
        self.assertTrue(changed, "the battery never changed its picture")
        print("battery picture changed %.3f s after the adapter was plugged in" % seen_after)
        self.assertLess(seen_after, 1.0, "the battery changed its picture only after %.3f s" % seen_after)
        dock = self.shot("dock-charging", least_colours=20, crop="%dx%d+0+%d" % (width, BAR, top))
        charging = self.crop(dock, "battery-charging", 40, 20, *battery)
        difference = subprocess.run(["compare", "-metric", "AE", pictures["battery"], charging, "null:"],
                                    capture_output=True, text=True).stderr.strip()
        self.assertNotEqual(difference, "0")
        self.assertEqual(bar.id, [w for w in windows_of(program.pid) if w.height == BAR][0].id)


if __name__ == "__main__":
    main()
