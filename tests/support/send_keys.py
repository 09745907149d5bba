#!/usr/bin/python3
"""Sends key presses to a window as another client of the session may (XSendEvent, python3-xlib): synthetic
events, which the X server marks as sent, unlike input made through the XTEST extension.

    send_keys.py WINDOW TEXT

Each character of TEXT (letters, digits, blanks) goes to WINDOW as a KeyPress and a KeyRelease of its key,
with Shift for a capital letter, as if the window had the focus."""
import sys
import time

from Xlib import X, XK, display, protocol


def main(arguments):
    connection = display.Display()
    window = connection.create_resource_object("window", int(arguments[0], 0))
    root = connection.screen().root
    for character in arguments[1]:
        keysym = XK.string_to_keysym("space" if character == " " else character)
        keycode = connection.keysym_to_keycode(keysym)
        if not keycode:
            sys.exit("no key for %r" % character)
        state = X.ShiftMask if character.isupper() else 0
        for kind in (protocol.event.KeyPress, protocol.event.KeyRelease):
            event = kind(time=X.CurrentTime, root=root, window=window, same_screen=1, child=X.NONE, root_x=0,
                         root_y=0, event_x=1, event_y=1, state=state, detail=keycode)
            window.send_event(event, propagate=True)
        connection.sync()
        time.sleep(0.02)  # as a person types: the receiver sees one key after the other


if __name__ == "__main__":
    main(sys.argv[1:])
