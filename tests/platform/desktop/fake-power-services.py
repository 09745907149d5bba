#!/usr/bin/python3
"""Stand-ins for the desktop's screen saver and for logind on a private bus.

Serves org.freedesktop.ScreenSaver (Inhibit, UnInhibit, ActiveChanged emitted
on request), the org.freedesktop.login1 manager (Inhibit returning a pipe's
read end, PrepareForSleep emitted on request, GetSessionByPID) and one login
session (Lock, Unlock and its Active property changing on request) on the bus
of DBUS_SESSION_BUS_ADDRESS.
Every call is appended to the log file named on the command line, one line
each; "ready" is written once both names are owned. Each inhibitor's pipe
is watched: "released <what>" is logged when the program closes it.
"""
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

log_path = sys.argv[1]


def log(line):
    with open(log_path, "a") as log_file:
        log_file.write(line + "\n")


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/ScreenSaver")
        self.next_cookie = 7

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="ss", out_signature="u")
    def Inhibit(self, application, reason):
        cookie = self.next_cookie
        self.next_cookie += 1
        log("screensaver inhibit %s %s %d" % (application, reason, cookie))
        return dbus.UInt32(cookie)

    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="u", out_signature="")
    def UnInhibit(self, cookie):
        log("screensaver uninhibit %d" % cookie)

    @dbus.service.signal("org.freedesktop.ScreenSaver", signature="b")
    def ActiveChanged(self, active):
        pass

    # For the test: the screen saver starts (true) or ends (false).
    @dbus.service.method("org.freedesktop.ScreenSaver", in_signature="b", out_signature="")
    def AnnounceActive(self, active):
        log("announce screensaver %s" % ("on" if active else "off"))
        self.ActiveChanged(active)


SESSION_PATH = "/org/freedesktop/login1/session/_31"


class Session(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, SESSION_PATH)

    @dbus.service.signal("org.freedesktop.login1.Session", signature="")
    def Lock(self):
        pass

    @dbus.service.signal("org.freedesktop.login1.Session", signature="")
    def Unlock(self):
        pass

    @dbus.service.signal("org.freedesktop.DBus.Properties", signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    # For the test: "lock", "unlock", "inactive" (another session took the
    # seat) or "active".
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="s", out_signature="")
    def Announce(self, what):
        log("announce session %s" % what)
        if what == "lock":
            self.Lock()
        elif what == "unlock":
            self.Unlock()
        else:
            changed = dbus.Dictionary({"Active": dbus.Boolean(what == "active")}, signature="sv")
            self.PropertiesChanged("org.freedesktop.login1.Session", changed, dbus.Array([], signature="s"))


class Logind(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/org/freedesktop/login1")

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        log("logind inhibit %s %s %s" % (what, mode, who))
        read_end, write_end = os.pipe()

        def closed(fd, condition):
            log("released %s %s" % (what, mode))
            os.close(fd)
            return False

        GLib.io_add_watch(write_end, GLib.IO_ERR | GLib.IO_HUP, closed)
        # The message carries a copy; the program's is then the only read end.
        handed = dbus.types.UnixFd(read_end)
        os.close(read_end)
        return handed

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        log("session of %d" % pid)
        return dbus.ObjectPath(SESSION_PATH)

    @dbus.service.signal("org.freedesktop.login1.Manager", signature="b")
    def PrepareForSleep(self, start):
        pass

    # For the test: makes logind announce a sleep (true) or the wake-up (false).
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="b", out_signature="")
    def AnnounceSleep(self, start):
        log("announce %s" % ("sleep" if start else "wake"))
        self.PrepareForSleep(start)


DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
names = [
    dbus.service.BusName("org.freedesktop.ScreenSaver", bus),
    dbus.service.BusName("org.freedesktop.login1", bus),
]
services = [ScreenSaver(bus), Logind(bus), Session(bus)]
log("ready")
GLib.MainLoop().run()
