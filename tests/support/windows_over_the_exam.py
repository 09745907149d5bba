#!/usr/bin/python3
"""A program that puts windows over the others, as a candidate's program might, for the tests of the
window watcher on X11 (python3-xlib).

    windows_over_the_exam.py KIND...

Each KIND is one window:
- override-redirect: bypasses the window manager, 300x200 at 100,100, mapped;
- tooltip: the same with the window type of a tooltip;
- claims-hidden: the same, saying of itself that it is minimised (_NET_WM_STATE_HIDDEN: a lie);
- input-only: an override-redirect window that only takes input (no picture), over the whole screen;
- off-screen: an override-redirect window 10x10 at -100,-100 (as toolkits keep helper windows);
- above: a window of the window manager that asks to stay above the others (_NET_WM_STATE_ABOVE)
  and names this machine's first process as its own (_NET_WM_PID 1: a lie);
- normal: an ordinary window of the window manager (its _NET_WM_PID this process's, or with --claim PID
  another process's);
- transient: an ordinary window without _NET_WM_PID, transient for the window given with
  --transient-for ID (decimal or 0x hexadecimal; which the window manager then stacks above that window);
- inside: a white window 300x200 at 20,20 inside the window given with --inside ID (another program's window,
  or the window manager's frame around it), mapped past the window manager (override-redirect);
- overlay: the X server's composite overlay window, which asking for it maps over every other window (the
  X server makes it; no window is made here).
With --orphan the program makes its windows, hands its connection to a child and ends: the X server still
names the ended process as the windows' owner. The child shows the windows only once that process is gone
(its starter waited for it), so that no look at them finds it, not even as a zombie. With --remap a window
taken off the screen is shown again at once.

For each window a line "window KIND 0xID" goes to standard output, then "ready PID" with the process
that holds the connection (with --orphan before the windows show); the program runs until it is ended."""
import os
import sys
import time

from Xlib import X, Xatom, display


def main(arguments):
    def option(name):
        if name not in arguments:
            return None
        value = arguments[arguments.index(name) + 1]
        del arguments[arguments.index(name):arguments.index(name) + 2]
        return value

    arguments = list(arguments)
    claimed = option("--claim")
    transient_for = option("--transient-for")
    inside = option("--inside")
    orphan = "--orphan" in arguments
    remap = "--remap" in arguments
    kinds = [argument for argument in arguments if not argument.startswith("--")]
    connection = display.Display()
    screen = connection.screen()
    root = screen.root
    atom = connection.intern_atom
    windows = []
    for kind in kinds:
        if kind in ("override-redirect", "tooltip", "claims-hidden"):
            window = root.create_window(100, 100, 300, 200, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                        override_redirect=True, background_pixel=screen.white_pixel,
                                        event_mask=X.StructureNotifyMask)
            if kind == "tooltip":
                window.change_property(atom("_NET_WM_WINDOW_TYPE"), Xatom.ATOM, 32,
                                       [atom("_NET_WM_WINDOW_TYPE_TOOLTIP")])
            if kind == "claims-hidden":
                window.change_property(atom("_NET_WM_STATE"), Xatom.ATOM, 32, [atom("_NET_WM_STATE_HIDDEN")])
        elif kind == "input-only":
            window = root.create_window(0, 0, screen.width_in_pixels, screen.height_in_pixels, 0, 0, X.InputOnly,
                                        X.CopyFromParent, override_redirect=True, event_mask=X.StructureNotifyMask)
        elif kind == "off-screen":
            window = root.create_window(-100, -100, 10, 10, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                        override_redirect=True, event_mask=X.StructureNotifyMask)
        elif kind == "transient":
            window = root.create_window(200, 150, 400, 300, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                        background_pixel=screen.black_pixel, event_mask=X.StructureNotifyMask)
            window.set_wm_name("transient window")
            window.set_wm_transient_for(connection.create_resource_object("window", int(transient_for, 0)))
        elif kind == "inside":
            window = connection.create_resource_object("window", int(inside, 0)).create_window(
                20, 20, 300, 200, 0, screen.root_depth, X.InputOutput, X.CopyFromParent, override_redirect=True,
                background_pixel=screen.white_pixel, event_mask=X.StructureNotifyMask)
        elif kind == "overlay":
            window = root.composite_get_overlay_window().overlay_window
        elif kind in ("above", "normal"):
            window = root.create_window(200, 150, 400, 300, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
                                        background_pixel=screen.black_pixel, event_mask=X.StructureNotifyMask)
            window.set_wm_name("%s window" % kind)
            window.change_property(atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, ("%s window" % kind).encode())
            if kind == "above":
                window.change_property(atom("_NET_WM_STATE"), Xatom.ATOM, 32, [atom("_NET_WM_STATE_ABOVE")])
                window.change_property(atom("_NET_WM_PID"), Xatom.CARDINAL, 32, [1])
            else:
                window.change_property(atom("_NET_WM_PID"), Xatom.CARDINAL, 32,
                                       [int(claimed) if claimed else os.getpid()])
        else:
            sys.exit("unknown kind " + kind)
        if not orphan and kind != "overlay":
            window.map()
        windows.append((kind, window))
    connection.sync()
    if orphan:
        parent = os.getpid()
        if os.fork() != 0:
            # The parent, whose process the X server took as the client's, ends; the child keeps the connection.
            os._exit(0)
    for kind, window in windows:
        print("window %s 0x%x" % (kind, window.id))
    print("ready %d" % os.getpid(), flush=True)
    if orphan:
        while os.path.exists("/proc/%d" % parent):
            time.sleep(0.01)
        for kind, window in windows:
            window.map()
        connection.sync()
    while True:
        if remap:
            for kind, window in windows:
                if window.get_attributes().map_state == X.IsUnmapped:
                    window.map()
            connection.sync()
            time.sleep(0.05)
        else:
            connection.next_event()


if __name__ == "__main__":
    main(sys.argv[1:])
