"""The Windows program on the test desktop: a private Wine prefix, the page host that shows the
program's page in Chromium, and one run of veltrun.exe beside the WebView2 stand-in, driven
through its page (Playwright's own API over the host's control channel) and through the X
windows Wine makes for it."""
import base64
import json
import os
import shutil
import signal
import subprocess
import threading

from desktop import Desktop, wait_until

IDENTIFIER = "com.qelvo.veltrun"
MAIN_TITLE = "Veltrun"
APP_ORIGIN = "http://veltrun.localhost"
RUNTIME_KEY = r"HKCU\SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
# winebrowser, which Wine's ShellExecute hands web addresses to, starts the first program of
# this list that runs.
BROWSER_KEY = r"HKCU\Software\Wine\WineBrowser"


def windows_path(path):
    """The Windows name of a Unix path: Z: is / in a fresh prefix."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as text:
            return text.read()
    except FileNotFoundError:
        return ""


class WinePrefix:
    """One prefix for the whole suite (its first start takes long); cases clear what the
    program keeps in it."""

    def __init__(self, desktop, wine64):
        self.desktop = desktop
        self.wine64 = wine64
        self.path = os.path.join(desktop.root, "wine-prefix")
        desktop.env.update({"WINEPREFIX": self.path, "WINEDEBUG": "-all",
                            "WINEDLLOVERRIDES": "mscoree,mshtml="})

    def start(self, browser):
        """Sets the prefix up, with `browser` as the program web addresses go to."""
        self.run("cmd", "/c", "exit", timeout=300)
        self.run("reg", "add", RUNTIME_KEY, "/v", "pv", "/d", "120.0.0.0", "/f")
        self.run("reg", "add", BROWSER_KEY, "/v", "Browsers", "/d", browser, "/f")
        # Where the program keeps its data, its web view's profile and its ini files (Wine's
        # %TEMP% is not under %LOCALAPPDATA%).
        folders = self.run("cmd", "/c", "echo %APPDATA%&echo %LOCALAPPDATA%&echo %TEMP%")
        roaming, local, temp = map(self.unix_path, folders.stdout.splitlines())
        self.data_dir = os.path.join(roaming, IDENTIFIER)
        self.web_data_dir = os.path.join(local, IDENTIFIER)
        self.configs_dir = os.path.join(temp, "veltrun-configs")

    def run(self, *args, timeout=60):
        done = subprocess.run([self.wine64, *args], env=self.desktop.env, capture_output=True,
                              text=True, timeout=timeout)
        if done.returncode != 0:
            raise AssertionError(f"wine64 {' '.join(args)} ended with {done.returncode}: "
                                 f"{done.stdout}{done.stderr}")
        return done

    def unix_path(self, path):
        """The Unix name of a C: or Z: path (the prefix's own names match in letter case)."""
        drive, rest = path[:2].upper(), path[2:].replace("\\", "/")
        if drive == "Z:":
            return rest
        if drive == "C:":
            return os.path.join(self.path, "drive_c") + rest
        raise ValueError(f"no Unix name for {path}")

    def clear_program_data(self):
        """What a run of the program leaves: data files, ini files, the web view's profile."""
        for path in (self.data_dir, self.configs_dir, self.web_data_dir):
            shutil.rmtree(path, ignore_errors=True)

    def end_session(self):
        """The end of the Windows session: every top-level window hears WM_QUERYENDSESSION and
        WM_ENDSESSION, then Wine ends the programs those windows belong to. A process without
        a window (a frpc on its own) is left running."""
        self.run("wineboot", "--end-session", timeout=120)

    def stop(self):
        wineserver = os.path.join(os.path.dirname(self.wine64), "wineserver")
        subprocess.run([wineserver, "-k"], env=self.desktop.env, check=False)


class HostError(Exception):
    """A control request the page host answered with an error."""


class PageHost:
    """node page_host.mjs: the end of the stand-in's channel, and Playwright for the test."""

    def __init__(self, desktop, script):
        self.desktop = desktop
        self.script = script
        self.events = []
        self.answers = {}
        self.changed = threading.Condition()
        self.next_id = 0
        self.process = None

    def start(self):
        self.process = self.desktop.spawn(["node", self.script], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=None)
        threading.Thread(target=self._read, daemon=True).start()
        self.port = self.wait_event("listening", timeout=60)["port"]
        return self

    def _read(self):
        for line in self.process.stdout:
            message = json.loads(line)
            with self.changed:
                if "event" in message:
                    self.events.append(message)
                else:
                    self.answers[message["id"]] = message
                self.changed.notify_all()

    def mark(self):
        """A place in the event list: wait_event(after=mark) sees only what came later."""
        with self.changed:
            return len(self.events)

    def wait_event(self, name, after=0, timeout=30):
        def found():
            return next((e for e in self.events[after:] if e["event"] == name), None)
        with self.changed:
            if not self.changed.wait_for(found, timeout=timeout):
                raise AssertionError(f"the page host reported no {name!r} event in {timeout} s")
            return found()

    def events_named(self, name, after=0):
        with self.changed:
            return [e for e in self.events[after:] if e["event"] == name]

    def send(self, target, method, *args):
        """Sends a control request without waiting for its answer; answers its id."""
        with self.changed:
            self.next_id += 1
            request_id = self.next_id
        request = {"id": request_id, "target": target, "method": method, "args": list(args)}
        self.process.stdin.write((json.dumps(request) + "\n").encode())
        self.process.stdin.flush()
        return request_id

    def result(self, request_id, timeout=60):
        with self.changed:
            if not self.changed.wait_for(lambda: request_id in self.answers, timeout=timeout):
                raise AssertionError(f"the page host did not answer request {request_id} "
                                     f"in {timeout} s")
            answer = self.answers.pop(request_id)
        if not answer["ok"]:
            raise HostError(answer["error"])
        return answer["value"]

    def call(self, target, method, *args, timeout=60):
        return self.result(self.send(target, method, *args), timeout)

    def stop(self):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=20)
            except subprocess.TimeoutExpired:
                pass
        self.desktop.end(self.process)
        self.process.stdout.close()


class WindowsDesktop:
    """The test desktop with the tray, the prefix, the program's folder (veltrun.exe with the
    stand-in as its WebView2Loader.dll), a fake frpc of its own path and the page host."""

    def __init__(self, wine64, veltrun, standin, fake_frpc, host_script):
        self.wine64 = wine64
        self.desktop = Desktop().start(tray=True)
        self.root = self.desktop.root
        self.prefix = WinePrefix(self.desktop, wine64)
        folder = os.path.join(self.root, "program")
        os.makedirs(folder)
        self.program = os.path.join(folder, "veltrun.exe")
        shutil.copy2(veltrun, self.program)
        shutil.copy2(standin, os.path.join(folder, "WebView2Loader.dll"))
        self.fake_frpc = os.path.join(self.root, "frpc", "fake_frpc.exe")
        os.makedirs(os.path.dirname(self.fake_frpc))
        shutil.copy2(fake_frpc, self.fake_frpc)
        self.host = PageHost(self.desktop, host_script)

    def start(self):
        # The desktop's recorder of opened addresses (the desktop suites' browser) is ours too.
        self.prefix.start(browser=os.path.join(self.root, "record-address"))
        self.host.start()
        return self

    def frpc_processes(self, marker=""):
        """The running fake frpc processes (Unix pids), those whose command line also names
        `marker` when given."""
        return [pid for pid in live_processes(windows_path(self.fake_frpc))
                if marker.lower() in read_text(f"/proc/{pid}/cmdline").lower()]

    def kill_frpc(self):
        for pid in self.frpc_processes():
            os.kill(pid, signal.SIGKILL)

    def tray_icon_center(self):
        """Wine's explorer docks each tray icon in the XEmbed tray as a window of its own."""
        panel = self.desktop.x11.geometry(self.desktop.x11.find_windows(name="^panel$")[0])

        def icons():
            found = []
            for window in self.desktop.x11.find_windows(class_name="explorer.exe"):
                if not self.desktop.x11.is_viewable(window):
                    continue
                x, y, width, height = self.desktop.x11.geometry(window)
                inside = (panel[0] <= x and x + width <= panel[0] + panel[2]
                          and panel[1] <= y and y + height <= panel[1] + panel[3])
                if inside and width >= 16 and height >= 16:
                    found.append((x + width // 2, y + height // 2))
            return found
        return wait_for(icons, "the tray icon")[0]

    def stop(self):
        self.host.stop()
        self.kill_frpc()
        self.prefix.stop()
        self.desktop.stop()


class Program:
    """One run of veltrun.exe from its folder, with the stand-in as its loader."""

    def __init__(self, windows, name, env=None):
        """`env`: more of the program's environment (the stand-in's VELTRUN_STANDIN_FAIL)."""
        self.extra_env = env or {}
        self.suite = windows
        self.desktop = windows.desktop
        self.host = windows.host
        self.report_path = os.path.join(windows.root, f"{name}-standin.jsonl")
        self.process = None

    def start(self, wait_for_page=True):
        self.mark = self.host.mark()
        env = dict(self.desktop.env, VELTRUN_STANDIN_PORT=str(self.host.port),
                   VELTRUN_STANDIN_REPORT=windows_path(self.report_path), **self.extra_env)
        self.output_path = self.report_path + ".out"
        self.output = open(self.output_path, "w")
        self.process = subprocess.Popen([self.suite.wine64, self.suite.program], env=env,
                                        stdout=self.output, stderr=subprocess.STDOUT)
        try:
            self.pid = self.host.wait_event("connected", self.mark, timeout=120)["pid"]
            self.host.wait_event("opened", self.mark, timeout=60)
            if not wait_for_page:
                return self
            self.wait_page(f"{APP_ORIGIN}/tunnel", "!!window.frpcApi && "
                           "document.querySelector('.tunnel-page') !== null")
            self.window = wait_for(lambda: self.desktop.x11.main_window(MAIN_TITLE),
                                   "window main")
        except AssertionError as error:
            raise AssertionError(f"{error}; the program's exit code: {self.process.poll()}, "
                                 f"its output: {read_text(self.output_path)!r}") from None
        return self

    # --- the page

    def page(self, method, *args, **kwargs):
        return self.host.call("page", method, *args, **kwargs)

    def locator(self, selector, method, *args, **kwargs):
        return self.host.call({"locator": selector}, method, *args, **kwargs)

    def evaluate(self, expression):
        return self.page("evaluate", expression)

    def wait_page(self, url, condition="true", timeout=60):
        expression = (f"location.href === {json.dumps(url)} && document.readyState === 'complete'"
                      f" && !!window.__VELTRUN_IPC__ && ({condition})")

        def ready():
            try:
                return self.evaluate(expression)
            except HostError:
                return False  # between two documents
        wait_for(ready, f"the page at {url}", timeout)

    def invoke(self, command, args=None):
        """('ok', value) or ('err', rejection) of the bridge's invoke, as the page sees it."""
        call = json.dumps(command) + ("" if args is None else ", " + json.dumps(args))
        return tuple(self.evaluate(
            f"window.__VELTRUN_IPC__.invoke({call}).then((v) => ['ok', v === undefined ? null"
            " : v], (e) => ['err', e])"))

    def screenshot(self):
        return base64.b64decode(self.page("screenshot"))

    # --- the window

    def window_viewable(self):
        return self.desktop.x11.is_viewable(self.window)

    def close_window(self):
        self.desktop.x11.request_close(self.window)

    # --- the process

    def exit_code(self, timeout=60):
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program did not end within {timeout} s") from None

    def ended_normally(self):
        """Whether the stand-in saw the program end normally (it writes its leak count then)."""
        return any(json.loads(line).get("end") for line in read_text(self.report_path).splitlines())

    def findings(self):
        """What the stand-in wrote down against this run: calls it does not emulate, calls off
        the environment's thread, and objects left referenced when the program ended normally."""
        problems = []
        for line in read_text(self.report_path).splitlines():
            record = json.loads(line)
            for kind in ("notEmulated", "wrongThread"):
                if kind in record:
                    problems.append(f"{kind}: {record[kind]}")
            if record.get("end"):
                problems += [f"leak: {leak['type']} ({leak['references']} references)"
                             for leak in record.get("leaks", [])]
        return problems

    def page_problems(self):
        """What the host saw go wrong since this run began: its own errors, uncaught
        exceptions of the page."""
        return [event for name in ("hostError", "pageError")
                for event in self.host.events_named(name, self.mark)]

    def stop(self):
        """Ends the program if a test left it running (Wine closes its frpc jobs then)."""
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        self.output.close()
        # What the host makes of the channel's end belongs to this run, not to the next.
        if self.host.events_named("connected", self.mark):
            self.host.wait_event("disconnected", self.mark)


def live_processes(marker):
    """Unix pids of the running (not zombie) processes whose command line names `marker`:
    a Wine process's command line is the Windows one."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                words = cmdline.read().decode(errors="replace")
            with open(f"/proc/{pid}/stat") as stat:
                state = stat.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if marker.lower() in words.lower() and state != "Z":
            found.append(int(pid))
    return found


def wait_for(predicate, what, timeout=30):
    """wait_until with a time-out that only guards: a loaded machine runs Wine slowly."""
    return wait_until(predicate, timeout=timeout, interval=0.1, what=what)


def wait_file(path, what):
    return wait_for(lambda: read_text(path), what)


def wait_until_none(listing, timeout=30):
    """Waits for `listing` to become empty; answers what it lists then (empty when it did)."""
    try:
        wait_for(lambda: not listing(), "", timeout)
    except AssertionError:
        pass
    return listing()
