"""The desktop the GUI tests run on: a private X server (Xvfb on a free display), an XEmbed
tray (trayer), WebKitWebDriver, a private home with a fake web browser, and the X11 helpers
the tests need (window state, a window manager's close request, clicks and keys)."""
import ctypes
import ctypes.util
import http.server
import os
import select
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time

SCREEN_WIDTH, SCREEN_HEIGHT = 1280, 1024
PR_SET_PDEATHSIG = 1


def _die_with_parent():
    """Children end with the test process, even when it dies without cleaning up."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until(predicate, timeout=10.0, interval=0.05, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class OutsideServer:
    """A local web server standing for the outside world, which a view must never reach:
    `requests` lists the paths it was asked for."""

    def __init__(self):
        self.requests = []
        requests = self.requests

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                requests.append(self.path)
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.end_headers()
                self.wfile.write(b"<p>outside</p>")

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)

    def url(self, path=""):
        return f"http://127.0.0.1:{self.server.server_address[1]}{path}"

    def __enter__(self):
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def __exit__(self, *failure):
        self.server.shutdown()
        self.server.server_close()


class Desktop:
    """Owns every process it starts and ends them (by pid) in stop()."""

    def __init__(self):
        self.processes = []
        self.root = tempfile.mkdtemp(prefix="veltrun-gui-")
        self.env = dict(os.environ)

    def start(self, tray=True):
        self._start_xvfb()
        self._private_home()
        if tray:
            self._start_trayer()
        return self

    def spawn(self, argv, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        kwargs.setdefault("stderr", subprocess.DEVNULL)
        process = subprocess.Popen(argv, env=self.env, preexec_fn=_die_with_parent, **kwargs)
        self.processes.append(process)
        return process

    def end(self, process):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.processes:
            self.processes.remove(process)

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self.spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                     f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_end,))
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                raise RuntimeError("Xvfb did not report its display")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise RuntimeError("Xvfb ended before reporting its display")
            number += chunk
        os.close(read_end)
        self.env["DISPLAY"] = ":" + number.decode().strip()
        self.x11 = X11(self.env["DISPLAY"])

    def _private_home(self):
        home = os.path.join(self.root, "home")
        runtime = os.path.join(self.root, "runtime")
        for path in (home, runtime):
            os.makedirs(path, mode=0o700)
        self.env.update({
            "HOME": home,
            "XDG_RUNTIME_DIR": runtime,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
            "XDG_CACHE_HOME": os.path.join(home, ".cache"),
            "NO_AT_BRIDGE": "1",
            "GTK_USE_PORTAL": "0",
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        self._fake_browser()

    def _fake_browser(self):
        """A default handler for http(s) addresses that only records what it was given."""
        self.opened_file = os.path.join(self.root, "opened.txt")
        self.opened_font_config_file = os.path.join(self.root, "opened-font-config.txt")
        recorder = os.path.join(self.root, "record-address")
        with open(recorder, "w") as script:
            script.write(f"#!/bin/sh\nprintf '%s\\n' \"${{FONTCONFIG_FILE-unset}}\""
                         f" >> '{self.opened_font_config_file}'\n"
                         f"printf '%s\\n' \"$1\" >> '{self.opened_file}'\n")
        os.chmod(recorder, stat.S_IRWXU)
        applications = os.path.join(self.env["XDG_DATA_HOME"], "applications")
        os.makedirs(applications)
        with open(os.path.join(applications, "veltrun-test-browser.desktop"), "w") as entry:
            entry.write("[Desktop Entry]\nType=Application\nName=Test browser\n"
                        f"Exec={recorder} %u\nNoDisplay=true\n"
                        "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        os.makedirs(self.env["XDG_CONFIG_HOME"])
        with open(os.path.join(self.env["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as apps:
            apps.write("[Default Applications]\n"
                       "x-scheme-handler/http=veltrun-test-browser.desktop\n"
                       "x-scheme-handler/https=veltrun-test-browser.desktop\n")

    @staticmethod
    def _recorded(path):
        try:
            with open(path) as recorded:
                return recorded.read().split()
        except FileNotFoundError:
            return []

    def opened_addresses(self):
        return self._recorded(self.opened_file)

    def opened_font_configs(self):
        """FONTCONFIG_FILE as each launched handler saw it ("unset" where it was)."""
        return self._recorded(self.opened_font_config_file)

    def web_processes(self):
        """{pid: environment} of each live web process started on this desktop."""
        found = {}
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                    if b"WebKitWebProcess" not in cmdline.read():
                        continue
                with open(f"/proc/{pid}/stat") as stat:
                    if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                        continue
                with open(f"/proc/{pid}/environ", "rb") as environ:
                    variables = dict(item.split(b"=", 1) for item in environ.read().split(b"\0")
                                     if b"=" in item)
            except OSError:
                continue
            if variables.get(b"XDG_RUNTIME_DIR", b"").decode() == self.env["XDG_RUNTIME_DIR"]:
                found[int(pid)] = variables
        return found

    def web_process_font_configs(self):
        """FONTCONFIG_FILE of each web process started on this desktop (None where unset)."""
        values = (variables.get(b"FONTCONFIG_FILE") for variables in self.web_processes().values())
        return [value.decode() if value is not None else None for value in values]

    def _start_trayer(self):
        self.spawn(["trayer", "--edge", "bottom", "--align", "left", "--widthtype", "request",
                     "--height", "32", "--SetDockType", "false", "--SetPartialStrut", "false",
                     "--transparent", "false", "--expand", "false"])
        wait_until(lambda: self.x11.find_windows(name="panel"), what="the tray panel")

    def start_driver(self):
        port = free_port()
        self.spawn(["WebKitWebDriver", f"--port={port}"])
        return port

    def stop(self):
        for process in reversed(list(self.processes)):
            self.end(process)
        shutil.rmtree(self.root, ignore_errors=True)

    # --- input through xdotool (XTEST: real pointer and key events)

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def click(self, x, y, button=1):
        self.xdotool("mousemove", x, y, "click", button)

    def keys(self, *names):
        self.xdotool("key", "--delay", "50", *names)

    def type_text(self, text):
        self.xdotool("type", "--delay", "5", text)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


class XWindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int),
                ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


IS_VIEWABLE = 2
CLIENT_MESSAGE = 33


class X11:
    """What a window manager would do, through libX11 (no window manager runs here)."""

    def __init__(self, display):
        self.lib = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        self.lib.XOpenDisplay.restype = ctypes.c_void_p
        self.lib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.lib.XInternAtom.restype = ctypes.c_ulong
        self.lib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        self.lib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                        ctypes.c_long, ctypes.POINTER(XEvent)]
        self.lib.XFlush.argtypes = [ctypes.c_void_p]
        self.lib.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong,
                                                  ctypes.POINTER(XWindowAttributes)]
        self.lib.XGetImage.restype = ctypes.c_void_p
        self.lib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                       ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.lib.XGetPixel.restype = ctypes.c_ulong
        self.lib.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.lib.XDestroyImage.argtypes = [ctypes.c_void_p]
        # Windows come and go under the tests' feet; Xlib's default handler would end the
        # test process on the first request about a window that just went away.
        self._ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda display, event: 0)
        self.lib.XSetErrorHandler(self._ignore_errors)
        self.display_name = display
        self.display = self.lib.XOpenDisplay(display.encode())
        if not self.display:
            raise RuntimeError(f"cannot open X display {display}")

    def env(self):
        return {**os.environ, "DISPLAY": self.display_name}

    def find_windows(self, name=None, class_name=None):
        args = ["xdotool", "search"]
        args += ["--name", name] if name else ["--class", class_name]
        result = subprocess.run(args, env=self.env(), capture_output=True, text=True)
        return [int(line) for line in result.stdout.split()]

    def attributes(self, window):
        attributes = XWindowAttributes()
        if not self.lib.XGetWindowAttributes(self.display, window, ctypes.byref(attributes)):
            return None
        return attributes

    def is_viewable(self, window):
        attributes = self.attributes(window)
        return attributes is not None and attributes.map_state == IS_VIEWABLE

    def normal_hints(self, window):
        """The window's size hints as xprop words them ("program specified minimum size")."""
        return subprocess.run(["xprop", "-id", str(window), "WM_NORMAL_HINTS", "WM_NAME"],
                              env=self.env(), capture_output=True, text=True, check=True).stdout

    def geometry(self, window):
        """Absolute position and size, as xwininfo reports them."""
        info = subprocess.run(["xwininfo", "-id", str(window)], env=self.env(),
                              capture_output=True, text=True, check=True).stdout
        values = {}
        for line in info.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def pixel(self, window, x, y):
        """(r, g, b) at x, y of the window's contents, or None (not viewable, or gone)."""
        image = self.lib.XGetImage(self.display, window, x, y, 1, 1, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        value = self.lib.XGetPixel(image, 0, 0)
        self.lib.XDestroyImage(image)
        return (value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF

    def main_window(self, title, shown=False):
        """The window titled `title` that is at least as large as window "main"'s minimum size
        (the tray icon's window may carry the same name); with `shown`, only a viewable one: a
        program started earlier on the desktop may still have its window, hidden, titled alike."""
        for window in self.find_windows(name=f"^{title}$"):
            if shown and not self.is_viewable(window):
                continue
            attributes = self.attributes(window)
            if attributes and attributes.width >= 800 and attributes.height >= 500:
                return window
        return None

    def request_close(self, window):
        """WM_DELETE_WINDOW, the close request of a window manager's close button."""
        event = XEvent()
        event.xclient.type = CLIENT_MESSAGE
        event.xclient.window = window
        event.xclient.message_type = self.lib.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        event.xclient.format = 32
        event.xclient.data[0] = self.lib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.xclient.data[1] = 0  # CurrentTime
        self.lib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event))
        self.lib.XFlush(self.display)
