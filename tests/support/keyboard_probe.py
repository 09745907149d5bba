#!/usr/bin/python3
"""Asks the X server for the keyboard through Xlib (ctypes) and lets go of a grab it got; prints "grabbed"
when another client holds the keyboard (AlreadyGrabbed), "free" when it does not."""
from xlib_keyboard import grab_keyboard, ungrab_keyboard

status = grab_keyboard()
ungrab_keyboard()
print("grabbed" if status == 1 else "free" if status == 0 else "status %d" % status)
