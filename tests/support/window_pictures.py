"""Pictures of a program's windows taken straight from the X server (python3-xlib), for windows that show
only briefly: the test polls in its own process every few milliseconds instead of starting a tool per look,
so a window on screen for a second or two is caught even on a loaded machine."""
import array
import subprocess
import time

from Xlib import X, display, error


def _windows_of(connection, pid):
    """Every window under the root that carries the program's _NET_WM_PID."""
    pid_atom = connection.intern_atom("_NET_WM_PID")
    found = []
    pending = [connection.screen().root]
    while pending:
        window = pending.pop()
        try:
            pending.extend(window.query_tree().children)
            value = window.get_full_property(pid_atom, X.AnyPropertyType)
        except error.XError:
            continue  # gone meanwhile
        if value is not None and len(value.value) and value.value[0] == pid:
            found.append(window)
    return found


def _picture_of(window, width, height):
    """The window's pixels (32-bit, 0x00RRGGBB) when it is viewable at the size, else None."""
    try:
        if window.get_attributes().map_state != X.IsViewable:
            return None
        geometry = window.get_geometry()
        if (geometry.width, geometry.height) != (width, height):
            return None
        return window.get_image(0, 0, width, height, X.ZPixmap, 0xFFFFFFFF).data
    except error.XError:
        return None  # unmapped or destroyed between the looks


def capture_window(pid, width, height, path, least_colours, timeout):
    """Waits for a viewable window of the program of the size to show at least `least_colours` colours and
    saves that picture as PNG at `path`. The number of colours of the best picture seen (0 when no such
    window was seen)."""
    connection = display.Display()
    try:
        best = 0
        deadline = time.monotonic() + timeout
        known = []
        last_search = 0.0
        while time.monotonic() < deadline:
            # Looking for new windows costs a walk of the tree: done every half second, the known ones
            # looked at every few milliseconds.
            if time.monotonic() - last_search > 0.5:
                known = _windows_of(connection, pid)
                last_search = time.monotonic()
            for window in known:
                data = _picture_of(window, width, height)
                if data is None:
                    continue
                colours = len(set(array.array("I", data)))
                best = max(best, colours)
                if colours >= least_colours:
                    subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-depth", "8", "bgra:-",
                                    "-alpha", "off", path], input=data, check=True)
                    return colours
            time.sleep(0.005)
        return best
    finally:
        connection.close()
