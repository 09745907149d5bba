#!/usr/bin/python3
"""Another client changes one of a program's windows, or the window manager's frame around it, as a
candidate's program might (python3-xlib), and looks at what the X server shows afterwards through a connection
of its own.

    change_windows.py PID ROLE CHANGE [ALSO,...]

Finds the viewable window of the process PID (_NET_WM_PID) whose role (WM_WINDOW_ROLE) is ROLE and the frame
the window manager put it in (its parent, when that is not the root window), notes the colour the screen shows
10 pixels inside the window's top-left corner, and makes the CHANGE:

    shape-window    an empty bounding and input shape on the window (the Shape extension)
    shape-frame     the same on its frame
    destroy-frame   XDestroyWindow of the frame (which destroys the window inside it)
    iconic-frame    WM_STATE Iconic written on the window, then its frame unmapped
    minimise        the window manager asked to minimise it (WM_CHANGE_STATE Iconic)
    transparent     _NET_WM_WINDOW_OPACITY 0 written on the window and on its frame

Then it prints "shown ROLE 0xID SECONDS" once a window of the process with that role (the same or one made
anew) is whole on the screen again: viewable in a viewable top-level, no shape on it or its frame, no opacity
below full on either, SECONDS after the change; and "picture ROLE SECONDS" once the screen, watched from the
change on, shows the colour of before there (or one of the colours ALSO, "rrggbb": the lock screen that a change
of the exam's window brings, the colour of a stand-in for a window destroyed). "meanwhile ROLE rrggbb SECONDS"
for each other colour shown there first, "afterwards ROLE rrggbb SECONDS" for each shown after the picture, until
the window is whole again. "gone ROLE" or "no-picture ROLE" when that does not come within 10 seconds; "none"
when no such window was found. The looks are the X server's own answers, a few milliseconds apart; the screen is
watched on a connection and a thread of its own, whatever the looks at the windows take."""
import sys
import threading
import time

from Xlib import X, Xatom, display, error
from Xlib.ext import shape
from Xlib.protocol import event

from take_windows_away import windows_of

PATIENCE = 10
OPAQUE = 0xFFFFFFFF
ICONIC = 3


def window_of(connection, pid, role):
    """The process's viewable window with the role, anywhere under the root, or None."""
    return next(iter(windows_of(connection, pid, [role])), None)


def frame_of(connection, window):
    parent = window.query_tree().parent
    return None if parent.id == connection.screen().root.id else parent


def whole(window):
    """No shape cuts into the window: each kind's rectangles cover it (the server answers the window's whole
    rectangle for a kind without a shape)."""
    geometry = window.get_geometry()
    for kind in (shape.SK.Bounding, shape.SK.Input):
        rectangles = window.shape_get_rectangles(kind).rectangles
        if not any(r.x <= 0 and r.y <= 0 and r.x + r.width >= geometry.width and r.y + r.height >= geometry.height
                   for r in rectangles):
            return False
    return True


def opaque(connection, window):
    value = window.get_full_property(connection.intern_atom("_NET_WM_WINDOW_OPACITY"), X.AnyPropertyType)
    return value is None or (len(value.value) and value.value[0] == OPAQUE)


def on_the_screen(connection, window):
    """Whether the window is whole on the screen."""
    try:
        frame = frame_of(connection, window)
        for part in [window] + ([frame] if frame else []):
            if part.get_attributes().map_state != X.IsViewable or not whole(part) or not opaque(connection, part):
                return False
        return True
    except error.XError:
        return False  # changed between the looks


def corner(connection, window):
    """The root coordinates of the point 10 pixels inside the window's top-left corner."""
    place = connection.screen().root.translate_coords(window, 10, 10)
    return place.x, place.y


def screen_colour(connection, x, y):
    """The colour the screen shows there (the root window's picture, as a screenshot reads it)."""
    picture = connection.screen().root.get_image(x, y, 1, 1, X.ZPixmap, 0xFFFFFFFF).data
    # Blue, green, red, unused.
    return bytes(reversed(picture[:3])).hex()


def change(connection, window, frame, what):
    root = connection.screen().root
    outer = frame if frame is not None else window
    if what in ("shape-window", "shape-frame"):
        target = window if what == "shape-window" else outer
        for kind in (shape.SK.Bounding, shape.SK.Input):
            target.shape_rectangles(shape.SO.Set, kind, X.Unsorted, 0, 0, [])
    elif what == "destroy-frame":
        outer.destroy()
    elif what == "iconic-frame":
        state = connection.intern_atom("WM_STATE")
        window.change_property(state, state, 32, [ICONIC, 0])
        outer.unmap()
    elif what == "minimise":
        request = event.ClientMessage(window=window, client_type=connection.intern_atom("WM_CHANGE_STATE"),
                                      data=(32, [ICONIC, 0, 0, 0, 0]))
        root.send_event(request, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
    elif what == "transparent":
        opacity = connection.intern_atom("_NET_WM_WINDOW_OPACITY")
        for target in [window] + ([frame] if frame is not None else []):
            target.change_property(opacity, Xatom.CARDINAL, 32, [0])
    else:
        raise SystemExit("unknown change " + what)
    connection.sync()


class ScreenWatch(threading.Thread):
    """The colour the screen shows at a spot, read a few milliseconds apart on a connection and a thread of its
    own, so that the looks at the windows (a walk through every window takes long on a busy machine) never leave
    the screen unwatched meanwhile."""

    def __init__(self, spot):
        super().__init__(daemon=True)
        self.spot = spot
        self.connection = display.Display()
        self.lock = threading.Lock()
        # (seconds when the read was asked, seconds when it was answered, colour) of every read.
        self.reads = []
        self.stopped = threading.Event()

    def run(self):
        while not self.stopped.is_set():
            asked = time.monotonic()
            colour = screen_colour(self.connection, *self.spot)
            with self.lock:
                self.reads.append((asked, time.monotonic(), colour))
            self.stopped.wait(0.003)

    def since(self, start):
        """Each colour the screen showed from start on, read by reads asked from then on (which show all the X
        server did before), in the order shown, with the time its first read was answered."""
        with self.lock:
            reads = [(answered, colour) for asked, answered, colour in self.reads if asked >= start]
        return [(answered, colour) for index, (answered, colour) in enumerate(reads)
                if index == 0 or reads[index - 1][1] != colour]

    def stop(self):
        self.stopped.set()
        self.join()
        self.connection.close()


def main(arguments):
    pid, role, what = int(arguments[0]), arguments[1], arguments[2]
    also = arguments[3].split(",") if len(arguments) > 3 else []
    connection = display.Display()
    window = window_of(connection, pid, role)
    if window is None:
        print("none", flush=True)
        return
    frame = frame_of(connection, window)
    geometry = window.get_geometry()
    spot = corner(connection, window)
    before = screen_colour(connection, *spot)
    screen = ScreenWatch(spot)
    screen.start()
    change(connection, window, frame, what)
    changed = time.monotonic()
    shown = picture = None
    # The window itself is looked at, a few milliseconds apart; once it is gone, the window made anew in its
    # place is looked for, less often (a walk through every window).
    searched = 0
    while time.monotonic() - changed < PATIENCE and (shown is None or picture is None):
        if picture is None:
            picture = next((at - changed for at, colour in screen.since(changed) if colour in [before] + also), None)
        if shown is None:
            try:
                window.get_attributes()
            except error.XError:
                if time.monotonic() - searched > 0.05:
                    searched = time.monotonic()
                    window = window_of(connection, pid, role) or window
            if on_the_screen(connection, window):
                shown = time.monotonic() - changed
                print("shown %s 0x%x %.3f" % (role, window.id, shown), flush=True)
        time.sleep(0.005)
    screen.stop()
    # What showed instead first, for the reader of a failure; what showed after the picture came back.
    back = False
    for at, colour in screen.since(changed):
        back = back or colour in [before] + also
        if colour not in [before] + also:
            print("%s %s %s %.3f" % ("afterwards" if back else "meanwhile", role, colour, at - changed), flush=True)
    if shown is None:
        print("gone %s" % role, flush=True)
    if picture is None:
        print("no-picture %s %s (before %s)" % (role, screen_colour(connection, *spot), before), flush=True)
    else:
        print("picture %s %.3f" % (role, picture), flush=True)
    print("size %dx%d" % (geometry.width, geometry.height), flush=True)
    print("done", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
