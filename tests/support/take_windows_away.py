#!/usr/bin/python3
"""Another client takes a program's windows off the screen, as a candidate's program might (python3-xlib), and
looks at what the X server shows afterwards through a connection of its own.

    take_windows_away.py PID ROLE...

Finds the viewable top-level windows of the process PID (_NET_WM_PID) whose role (WM_WINDOW_ROLE) is one of
the ROLEs, unmaps all of them at once (XUnmapWindow), then prints for each "back ROLE 0xID SECONDS" once it is
viewable again (SECONDS after the unmap) or "gone ROLE 0xID" when it is not within 10 seconds; "none" when no
such window was found. The looks are the X server's own answers, a few milliseconds apart."""
import sys
import time

from Xlib import X, Xatom, display, error

PATIENCE = 10


def windows_of(connection, pid, roles):
    """{window: role} of the process's viewable windows with one of the roles, anywhere under the root."""
    pid_atom = connection.intern_atom("_NET_WM_PID")
    role_atom = connection.intern_atom("WM_WINDOW_ROLE")
    found = {}
    pending = [connection.screen().root]
    while pending:
        window = pending.pop()
        try:
            pending.extend(window.query_tree().children)
            owner = window.get_full_property(pid_atom, Xatom.CARDINAL)
            role = window.get_full_property(role_atom, Xatom.STRING)
            if (owner is None or not len(owner.value) or owner.value[0] != pid or role is None
                    or window.get_attributes().map_state != X.IsViewable):
                continue
        except error.XError:
            continue  # gone meanwhile
        name = role.value.decode() if isinstance(role.value, bytes) else str(role.value)
        if name in roles:
            found[window] = name
    return found


def viewable(window):
    try:
        return window.get_attributes().map_state == X.IsViewable
    except error.XError:
        return False


def main(arguments):
    pid, roles = int(arguments[0]), set(arguments[1:])
    connection = display.Display()
    windows = windows_of(connection, pid, roles)
    if not windows:
        print("none", flush=True)
        return
    for window in windows:
        window.unmap()
    connection.sync()
    taken = time.monotonic()
    waiting = dict(windows)
    while waiting and time.monotonic() - taken < PATIENCE:
        for window in [window for window in waiting if viewable(window)]:
            print("back %s 0x%x %.3f" % (waiting.pop(window), window.id, time.monotonic() - taken), flush=True)
        time.sleep(0.002)
    for window, role in waiting.items():
        print("gone %s 0x%x" % (role, window.id), flush=True)
    print("done", flush=True)


if __name__ == "__main__":
    main(sys.argv[1:])
