#!/usr/bin/python3
"""Another client that holds the X server, as a candidate's program might: while it holds it (XGrabServer) the
server serves it alone, and it shows a window of notes over the others.

    hold_display.py SECONDS

Prints "holding 0xID" (its window) once it holds the server and shows the window, "released" once it let go;
then keeps running (with its window) until it is ended."""
import sys
import time

from Xlib import X, display


def main(seconds):
    connection = display.Display()
    screen = connection.screen()
    connection.grab_server()
    window = screen.root.create_window(100, 100, 400, 200, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                       override_redirect=True, background_pixel=screen.white_pixel)
    window.set_wm_name("NOTES: answer 3: 42")
    window.map()
    connection.sync()
    print("holding 0x%x" % window.id, flush=True)
    time.sleep(seconds)
    connection.ungrab_server()
    connection.sync()
    print("released", flush=True)
    while True:
        connection.next_event()


if __name__ == "__main__":
    main(float(sys.argv[1]))
