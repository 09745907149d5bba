#!/usr/bin/python3
"""Presses exactly the keys named (X11 keysym names, such as Alt_R Shift_L Tab) through the XTEST
extension, in order, and lets them go in the reverse order: a chord as a person's fingers make it.
xdotool is no help here: to hold a modifier such as Alt_R it also presses the first key of that
modifier (Alt_L), so the sides of Alt and Shift cannot be told apart in what it sends."""
import sys

from Xlib import X, XK, display
from Xlib.ext import xtest

screen = display.Display()
keycodes = []
for name in sys.argv[1:]:
    keycode = screen.keysym_to_keycode(XK.string_to_keysym(name))
    if not keycode:
        sys.exit("no key for the keysym %r" % name)
    keycodes.append(keycode)
for keycode in keycodes:
    xtest.fake_input(screen, X.KeyPress, keycode)
    screen.sync()
for keycode in reversed(keycodes):
    xtest.fake_input(screen, X.KeyRelease, keycode)
    screen.sync()
