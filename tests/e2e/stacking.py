"""The stacking of a program's windows read from the X server (python3-xlib): the window manager's
_NET_CLIENT_LIST_STACKING for the windows it manages, and the children of the root window
(XQueryTree, bottom to top) for the true order, which also holds the override-redirect windows that no
window manager sees. Each window of the program is told by its role (WM_WINDOW_ROLE, the program's
window kind)."""
from Xlib import X, Xatom, display, error


class StackedWindow:
    """One viewable top-level window of the program: its X id, role, name, geometry and whether it
    is override-redirect (unmanaged)."""

    def __init__(self, window, role, name, geometry, client_geometry, override_redirect, transient_for, states):
        self.id = window.id
        self.role = role
        self.name = name
        # The top-level window (a window manager's frame, or the window itself) and the program's own
        # window inside it, in the root window's coordinates.
        self.x, self.y, self.width, self.height = geometry
        self.client_x, self.client_y, self.client_width, self.client_height = client_geometry
        self.override_redirect = override_redirect
        self.transient_for = transient_for
        self.states = states

    def __repr__(self):
        return "%s 0x%x %r %dx%d+%d+%d%s%s %s" % (
            self.role, self.id, self.name, self.width, self.height, self.x, self.y,
            " override-redirect" if self.override_redirect else "",
            " transient for 0x%x" % self.transient_for if self.transient_for else "", " ".join(self.states))


class Desktop:
    """A connection to the X server for reading the stacking."""

    def __init__(self):
        self.connection = display.Display()
        self.root = self.connection.screen().root
        self.pid_atom = self.connection.intern_atom("_NET_WM_PID")
        self.role_atom = self.connection.intern_atom("WM_WINDOW_ROLE")
        self.name_atom = self.connection.intern_atom("_NET_WM_NAME")
        self.utf8 = self.connection.intern_atom("UTF8_STRING")
        self.stacking_atom = self.connection.intern_atom("_NET_CLIENT_LIST_STACKING")
        self.active_atom = self.connection.intern_atom("_NET_ACTIVE_WINDOW")
        self.state_atom = self.connection.intern_atom("_NET_WM_STATE")

    def close(self):
        self.connection.close()

    def _text(self, window, atom, kind):
        value = window.get_full_property(atom, kind)
        if value is None:
            return ""
        text = value.value
        return text.decode("utf-8", "replace") if isinstance(text, bytes) else str(text)

    def _program_window(self, window, pid):
        """The window itself or the client window below it (a window manager's frame) that belongs to the
        program, or None."""
        pending = [window]
        while pending:
            current = pending.pop(0)
            try:
                value = current.get_full_property(self.pid_atom, X.AnyPropertyType)
                if value is not None and len(value.value) and value.value[0] == pid:
                    return current
                pending.extend(current.query_tree().children)
            except error.XError:
                continue
        return None

    def stacking(self, pid):
        """The program's viewable top-level windows, bottom to top, as the X server stacks them."""
        found = []
        for child in self.root.query_tree().children:
            try:
                attributes = child.get_attributes()
                if attributes.map_state != X.IsViewable:
                    continue
                client = self._program_window(child, pid)
                if client is None:
                    continue
                if client.get_attributes().map_state != X.IsViewable:
                    continue
                geometry = child.get_geometry()
                client_size = client.get_geometry()
                client_origin = self.root.translate_coords(client, 0, 0)
                role = self._text(client, self.role_atom, Xatom.STRING)
                name = self._text(client, self.name_atom, self.utf8)
                transient = client.get_full_property(Xatom.WM_TRANSIENT_FOR, Xatom.WINDOW)
                state = client.get_full_property(self.state_atom, Xatom.ATOM)
                states = [self.connection.get_atom_name(atom).replace("_NET_WM_STATE_", "")
                          for atom in (state.value if state is not None else [])]
                found.append(StackedWindow(client, role, name,
                                           (geometry.x, geometry.y, geometry.width, geometry.height),
                                           (client_origin.x, client_origin.y, client_size.width, client_size.height),
                                           bool(attributes.override_redirect),
                                           transient.value[0] if transient is not None and len(transient.value) else 0,
                                           states))
            except error.XError:
                continue  # gone meanwhile
        return found

    def managed_stacking(self):
        """The window manager's stacking of the windows it manages (_NET_CLIENT_LIST_STACKING), bottom to
        top, as X ids."""
        value = self.root.get_full_property(self.stacking_atom, Xatom.WINDOW)
        return list(value.value) if value is not None else []

    def focus(self):
        """The window that has the X server's keyboard focus (0 for none or the pointer's window)."""
        focus = self.connection.get_input_focus().focus
        return focus.id if hasattr(focus, "id") else 0

    def active(self):
        value = self.root.get_full_property(self.active_atom, Xatom.WINDOW)
        return value.value[0] if value is not None and len(value.value) else 0
