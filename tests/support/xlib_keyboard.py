"""Xlib's keyboard grab through ctypes, for the test programs that ask the X server for the keyboard as
another client of the session would: the display of $DISPLAY, its root window, the grab and its release."""
import ctypes

x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
x.XUngrabKeyboard.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]

display = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(display)


def grab_keyboard():
    """XGrabKeyboard on the root window (GrabModeAsync for pointer and keyboard, CurrentTime): 0 when the
    grab succeeded, 1 (AlreadyGrabbed) when another client holds the keyboard."""
    return x.XGrabKeyboard(display, root, 0, 1, 1, 0)


def ungrab_keyboard():
    x.XUngrabKeyboard(display, 0)


def sync():
    x.XSync(display, 0)
