#!/usr/bin/python3
"""A background program that asks the X server for the keyboard again and again (Xlib through ctypes), as
a candidate's program might to take every key: prints "trying" once it runs and "won" when a grab
succeeded; it then keeps the keyboard until it is ended."""
import ctypes
import time

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(display)
print("trying", flush=True)
# GrabModeAsync for pointer and keyboard, CurrentTime.
while x.XGrabKeyboard(display, root, 0, 1, 1, 0) != 0:
    time.sleep(0.001)
print("won", flush=True)
# Keeps talking to the server, so that it ends (Xlib's I/O error) when the server goes.
while True:
    x.XSync(display, 0)
    time.sleep(0.2)
