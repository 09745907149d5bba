#!/usr/bin/python3
"""Asks the X server for the keyboard through Xlib (ctypes) and lets go of a grab it got; prints "grabbed"
when another client holds the keyboard (AlreadyGrabbed), "free" when it does not."""
import ctypes

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
display = x.XOpenDisplay(None)
status = x.XGrabKeyboard(display, x.XDefaultRootWindow(display), 0, 1, 1, 0)
x.XUngrabKeyboard(display, 0)
print("grabbed" if status == 1 else "free" if status == 0 else "status %d" % status)
