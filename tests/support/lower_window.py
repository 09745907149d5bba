#!/usr/bin/python3
"""Another client puts a window of a program below a window of its own, as a candidate's program might
(python3-xlib), and looks at the X server's stack afterwards.

    lower_window.py WINDOW [--from-beside]

Shows a window of its own over WINDOW's place, puts it below WINDOW, then asks for WINDOW to be lowered
(a restacking request, which the window manager carries out on WINDOW's frame). Prints "lowered" once WINDOW
stood below its window, then "raised again SECONDS" once WINDOW stands above it again, or "stayed below"
when it does not within 10 seconds; ends then, its window going with it.

With --from-beside its window starts beside WINDOW's place, below WINDOW, and is raised above WINDOW there,
where it shows over none of it: it prints "above beside" when WINDOW stays below it for half a second, or
"raised though beside" when WINDOW is raised over it. Then it moves its window over WINDOW's place, prints
"lowered", and goes on as above."""
import sys
import time

from Xlib import X, Xutil, display, error

PATIENCE = 10


def top_level(connection, window):
    """The child of the root window that holds `window` (its frame, or itself)."""
    root = connection.screen().root
    while True:
        parent = window.query_tree().parent
        if parent.id == root.id:
            return window
        window = parent


def above(connection, upper, lower):
    """Whether `upper` stands above `lower` among the root window's children."""
    stack = [child.id for child in connection.screen().root.query_tree().children]
    return stack.index(top_level(connection, upper).id) > stack.index(top_level(connection, lower).id)


def wait(predicate):
    deadline = time.monotonic() + PATIENCE
    while time.monotonic() < deadline:
        try:
            if predicate():
                return True
        except error.XError:
            pass  # a window in between frames
        time.sleep(0.005)
    return False


def main(arguments):
    connection = display.Display()
    screen = connection.screen()
    target = connection.create_resource_object("window", int(arguments[0], 0))
    place = target.get_geometry()
    corner = target.translate_coords(screen.root, 0, 0)
    beside = "--from-beside" in arguments[1:]
    # Its corner on the root window, and one beside it that shares no pixel with it.
    x, y = -corner.x, -corner.y
    start_x = x + place.width + 2 * place.border_width + 40 if beside else x
    own = screen.root.create_window(start_x, y, place.width, place.height, 0, screen.root_depth,
                                    X.InputOutput, X.CopyFromParent, background_pixel=screen.white_pixel)
    # Where it is put, as a person placing it asks for: the window manager frames it there.
    own.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize, x=start_x, y=y, width=place.width,
                            height=place.height)
    own.set_wm_name("lower window")
    own.map()
    connection.sync()
    wait(lambda: own.get_attributes().map_state == X.IsViewable)
    own.configure(stack_mode=X.Below)
    connection.sync()
    wait(lambda: above(connection, target, own))
    if beside:
        own.configure(stack_mode=X.Above)
        connection.sync()
        wait(lambda: above(connection, own, target))
        # WINDOW raised over it again comes within milliseconds: half a second of it staying below is enough.
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline and above(connection, own, target):
            time.sleep(0.005)
        print("above beside" if above(connection, own, target) else "raised though beside", flush=True)
        own.configure(x=x, y=y)
        connection.sync()
        lowered = time.monotonic()
        print("lowered", flush=True)
    else:
        lowered = lower(connection, target)
    if wait(lambda: above(connection, target, own)):
        print("raised again %.3f" % (time.monotonic() - lowered), flush=True)
    else:
        print("stayed below", flush=True)


def lower(connection, target):
    """Asks for `target` to be lowered; prints whether its frame was restacked. The time it asked."""
    # The window manager restacks WINDOW's frame: its restackings are heard, however briefly it stays low.
    frame = top_level(connection, target)
    frame.change_attributes(event_mask=X.StructureNotifyMask)
    target.configure(stack_mode=X.Below)
    connection.sync()
    lowered = time.monotonic()
    deadline = lowered + PATIENCE
    while time.monotonic() < deadline and not connection.pending_events():
        time.sleep(0.005)
    restacked = False
    while connection.pending_events():
        event = connection.next_event()
        restacked = restacked or (event.type == X.ConfigureNotify and event.window.id == frame.id)
    print("lowered" if restacked else "not restacked", flush=True)
    return lowered


if __name__ == "__main__":
    main(sys.argv[1:])
