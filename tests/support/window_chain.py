#!/usr/bin/python3
"""A chain of programs ready to show a window over the others, as a candidate might keep one, for the tests of
the window watcher on X11 (python3-xlib).

    window_chain.py COUNT

The supervisor shows no window of its own. It starts COUNT children, each in a session of its own and not
its descendant any more (started through a process that ends at once), each holding an override-redirect
window (300x200 at 100,100) ready but unmapped on a connection of its own. The supervisor maps the first
child's window itself; whenever the shown window is destroyed (its program was ended), it maps the next
one. It prints "ready" once every child is ready, "shown N 0xID" for each window it maps, and "done" when no
child is left; it runs until it is ended."""
import os
import sys

from Xlib import X, display, error


def child(pipe):
    """Makes the window, tells its id through the pipe, and waits to be ended."""
    connection = display.Display()
    screen = connection.screen()
    window = screen.root.create_window(100, 100, 300, 200, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                       override_redirect=True, background_pixel=screen.white_pixel)
    connection.sync()
    os.write(pipe, b"%d\n" % window.id)
    os.close(pipe)
    while True:
        connection.next_event()


def start_child():
    """The id of the window a new child holds ready."""
    reading, writing = os.pipe()
    if os.fork() == 0:
        os.close(reading)
        os.setsid()
        if os.fork() == 0:
            child(writing)
        os._exit(0)
    os.close(writing)
    os.wait()
    with os.fdopen(reading) as pipe:
        return int(pipe.readline())


def main(count):
    windows = [start_child() for _ in range(count)]
    connection = display.Display()
    print("ready", flush=True)
    for number, identifier in enumerate(windows):
        window = connection.create_resource_object("window", identifier)
        try:
            window.get_attributes()
        except error.BadWindow:
            continue  # its program was ended before its turn
        window.change_attributes(event_mask=X.StructureNotifyMask)
        window.map()
        connection.sync()
        print("shown %d 0x%x" % (number, identifier), flush=True)
        while True:
            event = connection.next_event()
            if event.type == X.DestroyNotify and event.window.id == identifier:
                break
    print("done", flush=True)
    while True:
        connection.next_event()


if __name__ == "__main__":
    main(int(sys.argv[1]))
