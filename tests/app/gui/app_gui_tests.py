"""Desktop tests of the real program: the embedded front end painted in window "main", commands
and events through the page's bridge, the command authority, close to tray and back, the two
ways to quit, and the ends the session or the system brings about (signals, a killed program,
a lost display), each of which must leave no frpc behind. Every case runs the program with its
own data and temporary directories under the private home.
Run by run_app_gui_tests.sh inside a private D-Bus session."""
import base64
import json
import os
import shutil
import signal
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "shell", "gui"))

from app import AppUnderTest  # noqa: E402
from desktop import Desktop, wait_until  # noqa: E402

VELTRUN = None
FAKE_FRPC = None
OUTPUT = None
DESKTOP = None

SHIPPED_FRPC = os.path.join("binaries", "qelvo_frpc_win-x86")


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop().start(tray=True)


def tearDownModule():
    DESKTOP.stop()


def process_alive(pid):
    """True while `pid` runs (a zombie has ended: only its exit status is left)."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def read_text(path):
    try:
        with open(path) as text:
            return text.read()
    except FileNotFoundError:
        return ""


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as stat:
        return int(stat.read().rsplit(")", 1)[1].split()[1])


def hanging_frpc_ini(pidfile, line, forked_pidfile=None):
    """A fake frpc that writes its pid and `line` (and with `forked_pidfile` starts a child
    that keeps its pipes), then runs until it is killed."""
    fork = f"#fake fork {forked_pidfile}\n" if forked_pidfile else ""
    return (f"[common]\nserver_addr = 127.0.0.1\n{fork}#fake pidfile {pidfile}\n"
            f"#fake out {line}\\n\n#fake hang\n")


def wait_pid(pidfile, what):
    return int(wait_until(lambda: read_text(pidfile).strip(), what=what))


class Profile:
    """One case's data directory (XDG_DATA_HOME) and temporary directory (TMPDIR)."""

    def __init__(self, name, desktop=None):
        self.desktop = desktop or DESKTOP
        self.root = os.path.join(self.desktop.root, name)
        self.data_home = os.path.join(self.root, "data")
        self.tmp = os.path.join(self.root, "tmp")
        self.data_dir = os.path.join(self.data_home, "com.qelvo.veltrun")
        os.makedirs(self.data_home)
        os.makedirs(self.tmp)

    def activate(self):
        """Programs the desktop starts from now on (the driver, and so the app) use these."""
        self.desktop.env["XDG_DATA_HOME"] = self.data_home
        self.desktop.env["TMPDIR"] = self.tmp

    @property
    def settings_path(self):
        return os.path.join(self.data_dir, "settings.json")

    def write_settings(self, text):
        os.makedirs(self.data_dir, exist_ok=True)
        with open(self.settings_path, "w") as settings:
            settings.write(text)

    def read_settings(self):
        with open(self.settings_path) as settings:
            return settings.read()

    def pidfile(self, tunnel_id):
        return os.path.join(self.tmp, f"frpc-{tunnel_id}.pid")


class AppCase(unittest.TestCase):
    """One run of the program for the whole class; its tests run in the order of their names."""

    @classmethod
    def prepare(cls, profile):
        """Files the case needs before the program starts; answers the binary to run."""
        return VELTRUN

    @classmethod
    def setUpClass(cls):
        cls.profile = Profile(cls.__name__)
        binary = cls.prepare(cls.profile)
        cls.profile.activate()
        cls.started_pids = []
        cls.app = AppUnderTest(DESKTOP, binary).start()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        # A frpc that a failed test left running must not outlive the run.
        for pid in cls.started_pids:
            if process_alive(pid):
                os.kill(pid, signal.SIGKILL)

    # --- the page

    def run_script(self, script, *args):
        return self.app.session.execute_async(script, *args)

    def screenshot(self):
        """The page as drawn, as PNG bytes. WebKitWebDriver takes it at the page's next drawn
        frame, and a page drawn without compositing (the shell turns it off) that has nothing
        left to draw gives it none: the page draws a change no one can see until it is taken."""
        self.app.session.execute(
            "document.body.style.outline = '1px solid transparent';"
            "window.__keepDrawing = setInterval(() => { const s = document.body.style;"
            " s.outlineColor = s.outlineColor === 'transparent' ? 'rgba(0, 0, 0, 0.004)'"
            " : 'transparent'; }, 50);")
        try:
            return base64.b64decode(self.app.session._call("GET", "/screenshot"))
        finally:
            self.app.session.execute(
                "clearInterval(window.__keepDrawing); document.body.style.outline = '';")

    def wait_tunnel_view(self):
        wait_until(lambda: self.app.session.execute(
            "return location.href === 'veltrun://localhost/tunnel' && !!window.frpcApi"
            " && document.querySelector('.tunnel-page__empty') !== null;"),
            what="the tunnel view")

    # --- frpc runs

    def start_hanging_tunnel(self, tunnel_id, line):
        """A fake frpc that writes its pid and `line`, then runs until it is killed."""
        pidfile = self.profile.pidfile(tunnel_id)
        ini = hanging_frpc_ini(pidfile, line)
        self.assertEqual(self.app.invoke("frpc_start", {"id": tunnel_id, "iniContent": ini}),
                         ("ok", None))
        pid = wait_pid(pidfile, f"the pid of {tunnel_id}'s frpc")
        self.started_pids.append(pid)
        self.assertTrue(process_alive(pid))
        return pid

    def assert_all_frpc_gone(self):
        left = [pid for pid in self.started_pids if process_alive(pid)]
        self.assertEqual(left, [], "frpc processes left running")

    # --- the window and the tray

    def window_viewable(self):
        return DESKTOP.x11.is_viewable(self.app.window)

    def close_window(self):
        DESKTOP.x11.request_close(self.app.window)

    def tray_icon_center(self):
        plugs = wait_until(lambda: [w for w in DESKTOP.x11.find_windows(class_name="main-tray")
                                    if DESKTOP.x11.is_viewable(w)], what="the tray icon")
        x, y, width, height = DESKTOP.x11.geometry(plugs[0])
        return x + width // 2, y + height // 2

    def choose_tray_item(self, position):
        """Opens the tray menu (right click) and picks its item at `position` (1 = first)."""
        def visible_windows():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ".*"],
                                   env=DESKTOP.env, capture_output=True, text=True).stdout
            return set(found.split())
        before = visible_windows()
        x, y = self.tray_icon_center()
        DESKTOP.click(x, y, button=3)
        wait_until(lambda: visible_windows() - before, what="the tray menu")
        DESKTOP.keys(*["Down"] * position, "Return")

    def assert_still_running(self):
        with self.assertRaises(AssertionError):
            self.app.exit_code(timeout=0.3)


class FreshStartTest(AppCase):
    """First start: no data files, no shipped frpc."""

    def test_1_paints_the_tunnel_view_with_its_chinese_texts(self):
        self.wait_tunnel_view()
        # Two animation frames after the view exists: it has been laid out and painted.
        self.run_script("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        text = self.app.session.execute("return document.body.innerText;")
        for expected in ("隧道管理", "云端配置", "设置", "暂无隧道配置", "frpc 未配置"):
            self.assertIn(expected, text)
        png = self.screenshot()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        # The view fills window "main" at its configured size.
        self.assertEqual((int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")),
                         (960, 640))
        os.makedirs(OUTPUT, exist_ok=True)
        with open(os.path.join(OUTPUT, "tunnel-view.png"), "wb") as shot:
            shot.write(png)

    def test_2_commands_round_trip_and_unknown_or_ungranted_ones_are_refused(self):
        cases = [
            ("config_list", {}, ("ok", [])),
            ("settings_get", None,
             ("ok", {"frpcPath": "", "minimizeToTray": True, "frpToken": None})),
            ("frpc_get_path", None, ("ok", None)),
            ("frpc_status", {"id": "nothing"}, ("ok", "stopped")),
            ("config_lisT", {}, ("err", "Command config_lisT not found")),
            ("frpc_stop", {}, ("err", "invalid args `id` for command `frpc_stop`: "
                                      "command frpc_stop missing required key id")),
            ("plugin:window|set_title", {"value": "x"},
             ("err", "Command plugin:window|set_title not allowed by ACL")),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.app.invoke(command, args), expected)
        # Raw bytes in place of the arguments: a command without arguments takes no notice, one
        # that reads a key is told the call used a bytes payload.
        self.assertEqual(self.run_script("""
            const settle = (p) => p.then((v) => ['ok', v], (e) => ['err', e]);
            const ipc = window.__VELTRUN_IPC__;
            Promise.all([settle(ipc.invoke('config_list', new Uint8Array([1, 2, 3]))),
                         settle(ipc.invoke('frpc_stop', new Uint8Array([1, 2, 3]).buffer))])
              .then(done);"""),
            [["ok", []], ["err", "invalid args `id` for command `frpc_stop`: command frpc_stop "
                                 "expected a value for key id but the IPC call used a bytes "
                                 "payload"]])
        self.assertEqual(self.app.session.execute("return document.title;"), "Veltrun")
        self.assertFalse(os.path.exists(self.profile.settings_path))

    def test_3_a_started_tunnel_reports_its_status_and_output_as_events(self):
        self.assertEqual(self.app.invoke("frpc_set_path", {"path": FAKE_FRPC}), ("ok", None))
        self.assertEqual(self.app.invoke("frpc_check_binary"), ("ok", True))
        self.run_script("""
            window.__seen = [];
            Promise.all([
              window.frpcApi.onTunnelStatus((id, status) => window.__seen.push(['status', id, status])),
              window.frpcApi.onTunnelLog((id, log) => window.__seen.push(['log', id, log.message])),
            ]).then(() => done(true));""")
        self.start_hanging_tunnel("t1", "你好 frpc")
        def seen_line():
            seen = self.app.session.execute("return window.__seen;")
            return seen if ["log", "t1", "你好 frpc"] in seen else None
        seen = wait_until(seen_line, what="the tunnel's events")
        self.assertEqual(seen[0], ["status", "t1", "running"])
        self.assertEqual(self.app.invoke("frpc_status", {"id": "t1"}), ("ok", "running"))
        status, logs = self.app.invoke("frpc_logs", {"id": "t1"})
        self.assertEqual([entry["message"] for entry in logs], ["你好 frpc"])

    def test_4_close_hides_to_the_tray_and_a_left_click_brings_it_back(self):
        self.app.session.execute("window.__kept = 'page state';")
        self.close_window()
        wait_until(lambda: not self.window_viewable(), what="the window to hide")
        self.assert_still_running()
        self.assertTrue(all(process_alive(pid) for pid in self.started_pids))  # hiding stops nothing

        x, y = self.tray_icon_center()
        DESKTOP.click(x, y, button=1)
        wait_until(self.window_viewable, what="the window to come back")
        self.assertEqual(self.app.session.execute("return window.__kept;"), "page state")
        self.assertEqual(self.app.invoke("frpc_status", {"id": "t1"}), ("ok", "running"))

    def test_5_quit_from_the_tray_stops_every_frpc_and_exits_with_zero(self):
        self.choose_tray_item(2)  # 退出
        self.assertEqual(self.app.exit_code(), 0)
        self.assert_all_frpc_gone()


class CloseQuitsTest(AppCase):
    """minimizeToTray off, a saved frpc path that is gone, and a shipped frpc beside the program."""

    @classmethod
    def prepare(cls, profile):
        install = os.path.join(profile.root, "install")
        os.makedirs(os.path.join(install, "binaries"))
        binary = os.path.join(install, "veltrun")
        try:
            os.link(VELTRUN, binary)  # the resource directory is where the executable lies
        except OSError:
            shutil.copy2(VELTRUN, binary)
        cls.shipped = os.path.join(install, SHIPPED_FRPC)
        shutil.copy2(FAKE_FRPC, cls.shipped)
        profile.write_settings(json.dumps(
            {"frpcPath": os.path.join(profile.root, "gone", "frpc"), "minimizeToTray": False,
             "frpToken": None}, indent=2))
        return binary

    def test_1_the_shipped_frpc_replaces_a_saved_path_that_is_gone(self):
        self.assertEqual(self.app.invoke("frpc_get_path"), ("ok", self.shipped))
        self.assertEqual(self.app.invoke("frpc_resolve_bundled"), ("ok", self.shipped))
        self.assertEqual(json.loads(self.profile.read_settings()),
                         {"frpcPath": self.shipped, "minimizeToTray": False, "frpToken": None})

    def test_2_closing_the_window_stops_both_frpc_and_exits_with_zero(self):
        self.start_hanging_tunnel("first", "one")
        self.start_hanging_tunnel("second", "two")
        self.close_window()
        self.assertEqual(self.app.exit_code(), 0)
        self.assert_all_frpc_gone()


class DamagedSettingsTest(AppCase):
    """A settings.json that is not JSON: the program starts, hides on close, leaves the file."""
    DAMAGED = '{"frpcPath": "/x", "minimizeToTray": fal'

    @classmethod
    def prepare(cls, profile):
        profile.write_settings(cls.DAMAGED)
        return VELTRUN

    def test_1_starts_and_shows_the_tunnel_view(self):
        self.wait_tunnel_view()
        status, _ = self.app.invoke("settings_get")
        self.assertEqual(status, "err")
        self.assertEqual(self.app.invoke("frpc_get_path"), ("ok", None))
        self.assertEqual(self.profile.read_settings(), self.DAMAGED)

    def test_2_close_hides_when_the_settings_cannot_be_read(self):
        self.close_window()
        wait_until(lambda: not self.window_viewable(), what="the window to hide")
        self.assert_still_running()

    def test_3_the_end_of_the_webdriver_session_quits_and_stops_every_frpc(self):
        self.assertEqual(self.app.invoke("frpc_set_path", {"path": FAKE_FRPC}), ("ok", None))
        self.start_hanging_tunnel("t1", "running while hidden")
        self.app.stop()
        self.assertEqual(self.app.exit_code(), 0)
        self.assert_all_frpc_gone()
        self.assertEqual(self.profile.read_settings(), self.DAMAGED)


def blocked_in_a_fifo_open(pid):
    """True while a thread of `pid` waits in open() for the other end of a FIFO."""
    tasks = f"/proc/{pid}/task"
    return any(read_text(os.path.join(tasks, tid, "wchan")) == "wait_for_partner"
               for tid in os.listdir(tasks))


class StuckFileQuit:
    """tunnels.json becomes a FIFO that nobody writes: a config_list blocks in it for good,
    holding the store's one lock. Quitting still stops the frpc and ends the program with 0,
    the FIFO still without a writer. Each case below quits its own way (`quit`)."""

    def test_quitting_ends_the_program_while_a_command_hangs_in_a_file(self):
        self.wait_tunnel_view()
        self.assertEqual(self.app.invoke("frpc_set_path", {"path": FAKE_FRPC}), ("ok", None))
        frpc = self.start_hanging_tunnel("t1", "up")
        app_pid = parent_of(frpc)
        fifo = os.path.join(self.profile.data_dir, "tunnels.json")
        os.mkfifo(fifo)
        try:
            self.app.session.execute(
                "window.__VELTRUN_IPC__.invoke('config_list', {}); return true;")
            wait_until(lambda: blocked_in_a_fifo_open(app_pid), what="config_list in the FIFO")
            self.quit(app_pid)
            self.assertEqual(self.app.exit_code(timeout=60), 0)
            self.assert_all_frpc_gone()
        finally:
            # Whatever happened, a program still waiting in the FIFO is let go.
            try:
                os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            except OSError:
                pass


class StuckFileSigtermTest(StuckFileQuit, AppCase):
    def quit(self, app_pid):
        os.kill(app_pid, signal.SIGTERM)


class StuckFileTrayQuitTest(StuckFileQuit, AppCase):
    def quit(self, app_pid):
        self.choose_tray_item(2)  # 退出


def is_dark(rgb):
    return rgb is not None and max(rgb) < 80


class WebProcessCrashTest(AppCase):
    """The web process dies under a running tunnel: the page comes back, the tunnel runs on."""

    def test_a_killed_web_process_is_replaced_by_a_page_that_reads_the_state_back(self):
        self.wait_tunnel_view()
        self.assertEqual(self.app.invoke("frpc_set_path", {"path": FAKE_FRPC}), ("ok", None))
        frpc = self.start_hanging_tunnel("t1", "before the crash")
        # WebDriver ends its session with the page, so the window's pixels tell: the new page
        # paints the dark sidebar where a dead page leaves the view blank.
        sidebar = (20, 400)
        self.assertTrue(is_dark(DESKTOP.x11.pixel(self.app.window, *sidebar)))
        crashed = DESKTOP.web_processes()
        self.assertTrue(crashed, "no web process found")
        for pid in crashed:
            os.kill(pid, signal.SIGKILL)
        self.app.session = None  # gone with the page
        wait_until(lambda: set(DESKTOP.web_processes()) - set(crashed), timeout=30,
                   what="a new web process")
        wait_until(lambda: is_dark(DESKTOP.x11.pixel(self.app.window, *sidebar)), timeout=30,
                   what="the new page to paint")
        # The program lived on under it: its tunnel runs, and its quit still stops every frpc.
        self.assertTrue(process_alive(frpc))
        os.kill(parent_of(frpc), signal.SIGTERM)
        self.assertEqual(self.app.exit_code(), 0)
        wait_until(lambda: not process_alive(frpc), what="the frpc to end")


def kill_x_server(desktop, app_pid):
    xvfb = next(p for p in desktop.processes if p.args[0] == "Xvfb")
    xvfb.kill()
    xvfb.wait()


def send(sig):
    return lambda desktop, app_pid: os.kill(app_pid, sig)


class SessionEndTest(unittest.TestCase):
    """Ends that come from outside the program, each on a desktop of its own (one of them
    kills the X server). Orderly ends stop every frpc together with what it forked, and a
    signal's quit exits with 0; a program killed outright takes its frpc along all the same
    (what that frpc forked is out of its reach then)."""
    CASES = [
        # name, how it ends, exit code recorded, whether what frpc forked ends too
        ("SIGTERM", send(signal.SIGTERM), 0, True),
        ("SIGHUP", send(signal.SIGHUP), 0, True),
        ("SIGINT", send(signal.SIGINT), 0, True),
        ("SIGKILL", send(signal.SIGKILL), 128 + signal.SIGKILL, False),
        ("the X server killed", kill_x_server, 1, True),
    ]

    def test_no_frpc_outlives_the_program(self):
        for number, (name, end, code, forked_ends) in enumerate(self.CASES):
            with self.subTest(name):
                self.run_case(f"SessionEnd{number}", end, code, forked_ends)

    def run_case(self, name, end, code, forked_ends):
        desktop = Desktop().start(tray=True)
        pids = []
        app = None
        try:
            profile = Profile(name, desktop)
            profile.activate()
            app = AppUnderTest(desktop, VELTRUN).start()
            self.assertEqual(app.invoke("frpc_set_path", {"path": FAKE_FRPC}), ("ok", None))
            forked_pidfile = os.path.join(profile.tmp, "forked.pid")
            ini = hanging_frpc_ini(profile.pidfile("t1"), "up", forked_pidfile)
            self.assertEqual(app.invoke("frpc_start", {"id": "t1", "iniContent": ini}),
                             ("ok", None))
            frpc = wait_pid(profile.pidfile("t1"), "the pid of the frpc")
            pids.append(frpc)
            pids.append(wait_pid(forked_pidfile, "the pid of what frpc forked"))

            end(desktop, parent_of(frpc))
            self.assertEqual(app.exit_code(), code)
            wait_until(lambda: not process_alive(frpc), what="the frpc to end")
            if forked_ends:
                wait_until(lambda: not process_alive(pids[1]), what="what frpc forked to end")
        finally:
            for pid in pids:
                if process_alive(pid):
                    os.kill(pid, signal.SIGKILL)
            if app:
                app.stop()
            desktop.stop()


if __name__ == "__main__":
    VELTRUN, FAKE_FRPC, OUTPUT = sys.argv.pop(1), sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
