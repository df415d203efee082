#!/usr/bin/python3
"""Closes a window the way a window manager does when the user clicks its close
button: a WM_PROTOCOLS / WM_DELETE_WINDOW client message to the window, which
the application may honour as it likes. Refuses windows that do not take part
in that protocol.

    /usr/bin/python3 tests/fakes/wm_delete.py XID
"""
import ctypes
import sys

x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XGetWMProtocols.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                              ctypes.POINTER(ctypes.c_int)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XFree.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]

CLIENT_MESSAGE = 33


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]


def main():
    window = int(sys.argv[1], 0)
    dpy = x.XOpenDisplay(None)
    if not dpy:
        sys.exit("cannot open the display")
    protocols_atom = x.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    delete_atom = x.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    protocols = ctypes.POINTER(ctypes.c_ulong)()
    count = ctypes.c_int(0)
    supported = False
    if x.XGetWMProtocols(dpy, window, ctypes.byref(protocols), ctypes.byref(count)):
        supported = any(protocols[i] == delete_atom for i in range(count.value))
        x.XFree(protocols)
    if not supported:
        sys.exit("window does not take WM_DELETE_WINDOW")
    ev = XEvent()
    ev.xclient.type = CLIENT_MESSAGE
    ev.xclient.window = window
    ev.xclient.message_type = protocols_atom
    ev.xclient.format = 32
    ev.xclient.data[0] = delete_atom
    ev.xclient.data[1] = 0  # CurrentTime
    x.XSendEvent(dpy, window, 0, 0, ctypes.byref(ev))
    x.XSync(dpy, 0)
    x.XCloseDisplay(dpy)


if __name__ == "__main__":
    main()
