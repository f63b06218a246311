"""How long a GTK program's event loop takes to answer, seen from outside: the window manager's
_NET_WM_PING, which GDK answers on the loop thread as it handles the window's X events. No page
takes part, so this is the loop alone (plus the X server's trip, well under a millisecond).

    with LoopPinger(display, window) as pinger:
        ...                      # the program works meanwhile
    pinger.longest               # seconds, the slowest answer
"""
import ctypes
import ctypes.util
import select
import threading
import time

from desktop import CLIENT_MESSAGE, XEvent

SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
EVERY_SECONDS = 0.004
TIMEOUT_SECONDS = 5.0


class LoopPinger:
    """Pings `window` every few milliseconds from a thread of its own, on a connection of its
    own, until the block ends; `longest` and `count` tell the answers."""

    def __init__(self, display_name, window):
        lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        lib.XOpenDisplay.restype = ctypes.c_void_p
        lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        lib.XDefaultRootWindow.restype = ctypes.c_ulong
        lib.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        lib.XInternAtom.restype = ctypes.c_ulong
        lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        lib.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                   ctypes.POINTER(XEvent)]
        lib.XFlush.argtypes = [ctypes.c_void_p]
        lib.XPending.argtypes = [ctypes.c_void_p]
        lib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        lib.XConnectionNumber.argtypes = [ctypes.c_void_p]
        lib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.display = lib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError(f"cannot open X display {display_name}")
        self.window = window
        self.protocols = lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.ping = lib.XInternAtom(self.display, b"_NET_WM_PING", 0)
        # GDK sends the answer to the root window.
        lib.XSelectInput(self.display, lib.XDefaultRootWindow(self.display),
                         SUBSTRUCTURE_NOTIFY_MASK)
        self.longest = 0.0
        self.count = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._serial = 0

    def __enter__(self):
        self.round_trip()  # the window answers at all: otherwise every figure would mean nothing
        self.longest, self.count = 0.0, 0
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.lib.XCloseDisplay(self.display)

    def _run(self):
        while not self._stop.is_set():
            self.longest = max(self.longest, self.round_trip())
            self.count += 1
            self._stop.wait(EVERY_SECONDS)

    def round_trip(self):
        """Seconds from the ping to its answer."""
        self._serial += 1
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = self.window
        event.xclient.message_type = self.protocols
        event.xclient.format = 32
        event.xclient.data[0] = self.ping
        event.xclient.data[1] = self._serial  # the "timestamp" the answer carries back
        event.xclient.data[2] = self.window
        start = time.monotonic()
        self.lib.XSendEvent(self.display, self.window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)
        fd = self.lib.XConnectionNumber(self.display)
        answer = XEvent()
        while time.monotonic() - start < TIMEOUT_SECONDS:
            while self.lib.XPending(self.display):
                self.lib.XNextEvent(self.display, ctypes.byref(answer))
                message = answer.xclient
                if (message.type == CLIENT_MESSAGE and message.message_type == self.protocols
                        and message.data[0] == self.ping and message.data[1] == self._serial):
                    return time.monotonic() - start
            select.select([fd], [], [], 0.05)
        raise RuntimeError(f"window {self.window:#x} did not answer _NET_WM_PING")
