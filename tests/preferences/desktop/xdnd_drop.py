#!/usr/bin/python3
"""Drops files on an X11 window the way a file manager does: as the source of
an XDND drag (version 5), offering the files as text/uri-list with the copy
action, at a point of the window.

    xdnd_drop.py WINDOW-ID X Y FILE...

X and Y are in the window's own coordinates. Prints "accepted" or "refused"
(what the target's XdndFinished says, or "refused" when it answered with a
status that takes nothing) and exits with 0 either way; exits with 1 when the
target never answered.
"""

import sys
import time
import urllib.parse

from Xlib import X, Xatom, display
from Xlib.protocol import event

XDND_VERSION = 5
TIMEOUT = 10.0


def main():
    target_id = int(sys.argv[1], 0)
    x, y = int(sys.argv[2]), int(sys.argv[3])
    paths = sys.argv[4:]
    uris = "".join("file://" + urllib.parse.quote(path) + "\r\n" for path in paths).encode()

    d = display.Display()
    root = d.screen().root
    atom = lambda name: d.intern_atom(name)
    target = d.create_resource_object("window", target_id)
    source = root.create_window(0, 0, 1, 1, 0, X.CopyFromParent, X.InputOutput,
                                event_mask=X.PropertyChangeMask)
    uri_list = atom("text/uri-list")
    selection = atom("XdndSelection")

    # A server timestamp: the time of a property change on our own window.
    source.change_property(atom("LORVANE_XDND_TIME"), Xatom.STRING, 8, b"t")
    d.flush()
    stamp = X.CurrentTime
    while True:
        e = d.next_event()
        if e.type == X.PropertyNotify:
            stamp = e.time
            break
    source.set_selection_owner(selection, stamp)

    on_root = root.translate_coords(target, x, y)
    root_x, root_y = on_root.x, on_root.y

    def send(name, data):
        message = event.ClientMessage(window=target, client_type=atom(name),
                                      data=(32, (data + [0] * 5)[:5]))
        target.send_event(message)
        d.flush()

    send("XdndEnter", [source.id, XDND_VERSION << 24, uri_list, 0, 0])
    send("XdndPosition", [source.id, 0, (root_x << 16) | root_y, stamp, atom("XdndActionCopy")])

    deadline = time.monotonic() + TIMEOUT
    dropped = False
    while time.monotonic() < deadline:
        if not d.pending_events():
            time.sleep(0.01)
            continue
        e = d.next_event()
        if e.type == X.ClientMessage and e.client_type == atom("XdndStatus"):
            if not dropped:
                if not e.data[1][1] & 1:
                    send("XdndLeave", [source.id, 0])
                    print("refused")
                    return 0
                send("XdndDrop", [source.id, 0, stamp])
                dropped = True
        elif e.type == X.SelectionRequest:
            requested = e.property if e.property != X.NONE else e.target
            if e.target == uri_list:
                e.requestor.change_property(requested, uri_list, 8, uris)
            else:
                requested = X.NONE
            notify = event.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                           target=e.target, property=requested)
            e.requestor.send_event(notify)
            d.flush()
        elif e.type == X.ClientMessage and e.client_type == atom("XdndFinished"):
            print("accepted" if e.data[1][1] & 1 else "refused")
            return 0
    print("no answer")
    return 1


if __name__ == "__main__":
    sys.exit(main())
