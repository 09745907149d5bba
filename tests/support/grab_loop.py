#!/usr/bin/python3
"""A background program that asks the X server for the keyboard again and again (Xlib through ctypes), as
a candidate's program might to take every key: prints "trying" once it runs and "won" when a grab
succeeded; it then keeps the keyboard until it is ended."""
import time

from xlib_keyboard import grab_keyboard, sync

print("trying", flush=True)
while grab_keyboard() != 0:
    time.sleep(0.001)
print("won", flush=True)
# Keeps talking to the server, so that it ends (Xlib's I/O error) when the server goes.
while True:
    sync()
    time.sleep(0.2)
