#!/usr/bin/env python3
"""Drops files on an X window as a file manager does, through the XDND
protocol: offers them as text/uri-list at a point over the window, drops
them once the window accepts, hands the list over when the window asks for
it, and waits until the window says it has finished. Exits 0 once the drop
was accepted and finished, 1 otherwise (within 30 seconds).

Usage: drop-files.py WINDOW_ID ROOT_X ROOT_Y FILE...   (DISPLAY names the server)
"""
import ctypes
import os
import sys
import time
import urllib.parse

CLIENT_MESSAGE = 33
SELECTION_REQUEST = 30
SELECTION_NOTIFY = 31
PROP_MODE_REPLACE = 0
XDND_VERSION = 5


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class SelectionRequest(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("owner", ctypes.c_ulong), ("requestor", ctypes.c_ulong),
                ("selection", ctypes.c_ulong), ("target", ctypes.c_ulong), ("property", ctypes.c_ulong),
                ("time", ctypes.c_ulong)]


class SelectionNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong)]


class Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", ClientMessage), ("xselectionrequest", SelectionRequest),
                ("xselection", SelectionNotify), ("pad", ctypes.c_long * 24)]


def load_x11():
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                        ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
    x11.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                    ctypes.c_int, ctypes.c_char_p, ctypes.c_int]
    x11.XPending.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    target = int(sys.argv[1], 0)
    x, y = int(sys.argv[2]), int(sys.argv[3])
    uris = "".join("file://" + urllib.parse.quote(os.path.abspath(name)) + "\r\n" for name in sys.argv[4:])

    x11 = load_x11()
    display = x11.XOpenDisplay(None)
    if not display:
        sys.exit("drop-files.py: cannot open the display")

    def atom(name):
        return x11.XInternAtom(display, name.encode(), 0)

    uri_list = atom("text/uri-list")
    selection = atom("XdndSelection")
    copy = atom("XdndActionCopy")
    source = x11.XCreateSimpleWindow(display, x11.XDefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0)
    x11.XSetSelectionOwner(display, selection, source, 0)

    def send(message, data):
        event = Event()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = target
        event.xclient.message_type = atom(message)
        event.xclient.format = 32
        for i, value in enumerate(data):
            event.xclient.data[i] = value
        x11.XSendEvent(display, target, 0, 0, ctypes.byref(event))
        x11.XFlush(display)

    def position():
        send("XdndPosition", [source, 0, (x << 16) | y, 0, copy])

    send("XdndEnter", [source, XDND_VERSION << 24, uri_list, 0, 0])
    position()

    accepted = dropped = finished = False
    deadline = time.monotonic() + 30
    last_position = time.monotonic()
    event = Event()
    while not finished and time.monotonic() < deadline:
        if not x11.XPending(display):
            # A window still starting may refuse the first offer: offer again now and then.
            if not accepted and time.monotonic() - last_position > 0.5:
                position()
                last_position = time.monotonic()
            time.sleep(0.01)
            continue
        x11.XNextEvent(display, ctypes.byref(event))
        if event.type == CLIENT_MESSAGE:
            name = event.xclient.message_type
            if name == atom("XdndStatus") and not dropped:
                accepted = bool(event.xclient.data[1] & 1)
                if accepted:
                    send("XdndDrop", [source, 0, 0, 0, 0])
                    dropped = True
            elif name == atom("XdndFinished"):
                finished = True
        elif event.type == SELECTION_REQUEST:
            request = event.xselectionrequest
            reply = Event()
            reply.xselection.type = SELECTION_NOTIFY
            reply.xselection.requestor = request.requestor
            reply.xselection.selection = request.selection
            reply.xselection.target = request.target
            reply.xselection.time = request.time
            reply.xselection.property = 0
            if request.target == uri_list:
                data = uris.encode()
                x11.XChangeProperty(display, request.requestor, request.property, uri_list, 8, PROP_MODE_REPLACE,
                                    data, len(data))
                reply.xselection.property = request.property
            x11.XSendEvent(display, request.requestor, 0, 0, ctypes.byref(reply))
            x11.XFlush(display)
    x11.XCloseDisplay(display)
    if not finished:
        sys.exit("drop-files.py: the window %s" % ("never finished the drop" if dropped else "accepted no drop"))


if __name__ == "__main__":
    main()
