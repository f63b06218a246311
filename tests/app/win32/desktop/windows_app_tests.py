"""Desktop tests of the Windows program: the real veltrun.exe under wine64 on a private X server
with an XEmbed tray, its web view the WebView2 stand-in over a page in Chromium. The tunnel
view painted, a tunnel run from its card with its output live in the log dialog, the settings
page with Wine's own file dialog, tunnels made from the cloud's client list, close to the tray
and back, the two ways to quit, the refusals of the bridge and the web view, links handed to the
system's browser, and the ends that come from outside (taskkill, the end of the session), none
of which may leave a frpc running. Every class is one run of the program on fresh data.
Run by run_windows_app_tests.sh."""
import json
import os
import re
import struct
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "shell", "gui"))

from desktop import OutsideServer  # noqa: E402
from windows_app import (APP_ORIGIN, MAIN_TITLE, HostError, Program,  # noqa: E402
                         WindowsDesktop, read_text, wait_file, wait_for, wait_until_none,
                         windows_path)

WINE64 = VELTRUN = STANDIN = FAKE_FRPC = TRUST_CA = API_BASE_URL = OUTPUT = None
WINDOWS = None
CLOUD = None

HTTPS_SERVER = os.path.join(HERE, "..", "..", "..", "support", "https_server.py")
FILE_DIALOG_TITLE = "选择 frpc 可执行文件"
TUNNEL_VIEW = f"{APP_ORIGIN}/tunnel"
SETTINGS_VIEW = f"{APP_ORIGIN}/settings"
CLOUD_VIEW = f"{APP_ORIGIN}/api-clients"


def setUpModule():
    global WINDOWS
    WINDOWS = WindowsDesktop(WINE64, VELTRUN, STANDIN, FAKE_FRPC,
                             os.path.join(HERE, "page_host.mjs"))
    try:
        WINDOWS.start()
    except BaseException:
        WINDOWS.stop()  # tearDownModule does not run after a failed set-up
        raise


def tearDownModule():
    if CLOUD:
        CLOUD.stop()
    WINDOWS.stop()


def frpc_path():
    return windows_path(WINDOWS.fake_frpc)


class FakeRun:
    """The files one hanging fake frpc writes (its arguments, its pid) and the file it waits
    for before the lines that come after the first ones."""

    def __init__(self, directory, tunnel_id):
        os.makedirs(directory, exist_ok=True)
        self.tunnel_id = tunnel_id
        self.args_file = os.path.join(directory, f"{tunnel_id}.args")
        self.pidfile = os.path.join(directory, f"{tunnel_id}.pid")
        self.go = os.path.join(directory, f"{tunnel_id}.go")

    def ini(self, first_lines=("up",), later_lines=()):
        later = ""
        if later_lines:
            later = f"#fake await {windows_path(self.go)}\n" + "".join(
                f"#fake out {line}\\n\n" for line in later_lines)
        return ("[common]\nserver_addr = 127.0.0.1\nserver_port = 7000\n"
                f"#fake args {windows_path(self.args_file)}\n"
                f"#fake pidfile {windows_path(self.pidfile)}\n"
                + "".join(f"#fake out {line}\\n\n" for line in first_lines)
                + later + "#fake hang\n")

    def started_with(self):
        """The arguments the fake was given, once it has written its pid."""
        wait_file(self.pidfile, f"the pid of {self.tunnel_id}'s frpc")
        return read_text(self.args_file).splitlines()

    def let_go_on(self):
        with open(self.go, "w"):
            pass


def tunnel_record(tunnel_id, name, ini):
    return {"id": tunnel_id, "name": name, "source": "local", "serverAddr": "127.0.0.1",
            "serverPort": 7000, "token": None,
            "proxies": [{"name": "ssh", "type": "tcp", "localIp": "127.0.0.1", "localPort": 22,
                         "remotePort": 6000, "customDomain": None}],
            "rawIni": ini, "apiClientId": None, "createdAt": 1767225600000}


def settings_path():
    return os.path.join(WINDOWS.prefix.data_dir, "settings.json")


def write_settings(settings):
    os.makedirs(WINDOWS.prefix.data_dir, exist_ok=True)
    with open(settings_path(), "w") as file:
        json.dump(settings, file, indent=2)


def read_settings():
    return json.loads(read_text(settings_path()) or "{}")


def png_size(png):
    return struct.unpack(">II", png[16:24])


class AppCase(unittest.TestCase):
    """One run of the program for the whole class on fresh data; its tests run in the order of
    their names."""
    SETTINGS = None  # settings.json as the program finds it, when not absent

    @classmethod
    def setUpClass(cls):
        WINDOWS.kill_frpc()
        WINDOWS.prefix.clear_program_data()
        cls.files = os.path.join(WINDOWS.root, cls.__name__)
        os.makedirs(cls.files)
        if cls.SETTINGS is not None:
            write_settings(cls.SETTINGS)
        cls.runs = 0
        cls.app = cls.start_program()

    @classmethod
    def start_program(cls):
        cls.runs += 1
        return Program(WINDOWS, f"{cls.__name__}-{cls.runs}").start()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()
        WINDOWS.kill_frpc()
        problems = cls.app.findings()
        if problems:
            raise AssertionError(f"the stand-in wrote down: {problems}")

    def tearDown(self):
        # Leaks count once the program has ended (tearDownClass); these count at once.
        self.assertEqual([p for p in self.app.findings() if not p.startswith("leak")], [])
        self.assertEqual(self.app.page_problems(), [])

    # --- the page

    def click(self, selector):
        self.app.locator(selector, "click")

    def wait_visible(self, selector, timeout=30):
        try:
            self.app.locator(selector, "waitFor", {"state": "visible", "timeout": timeout * 1000},
                             timeout=timeout + 10)
        except HostError as error:
            # What the page shows instead (an error box, a toast) is the first thing to know.
            try:
                shown = self.app.evaluate("location.href + ': ' + document.body.innerText")
            except HostError as unread:
                shown = f"(unread: {unread})"
            raise AssertionError(f"{selector} not visible; the page shows {shown!r}") from error

    def wait_gone(self, selector, timeout=30):
        self.app.locator(selector, "waitFor", {"state": "detached", "timeout": timeout * 1000},
                         timeout=timeout + 10)

    def text_of(self, selector):
        return self.app.locator(selector, "innerText")

    def go_to(self, label, url):
        self.click(f".el-menu-item:has-text('{label}')")
        self.app.wait_page(url)

    def card(self, name):
        return f".tunnel-card:has-text('{name}')"

    # --- frpc runs

    def add_tunnel(self, tunnel_id, name, ini):
        """The page has no form for a tunnel of one's own: it comes in through the bridge, and
        the page, reloaded, shows its card."""
        self.assertEqual(self.app.invoke("frpc_set_path", {"path": frpc_path()}), ("ok", None))
        self.assertEqual(self.app.invoke("config_add",
                                         {"config": tunnel_record(tunnel_id, name, ini)}),
                         ("ok", None))
        self.app.page("reload")
        self.app.wait_page(TUNNEL_VIEW, "document.querySelector('.tunnel-card') !== null")

    def start_hanging_tunnel(self, tunnel_id):
        run = FakeRun(self.files, tunnel_id)
        self.assertEqual(self.app.invoke("frpc_start", {"id": tunnel_id, "iniContent": run.ini()}),
                         ("ok", None))
        run.started_with()
        self.assertEqual(len(WINDOWS.frpc_processes(f"{tunnel_id}.ini")), 1)
        return run

    def assert_frpc_gone(self, marker=""):
        left = wait_until_none(lambda: WINDOWS.frpc_processes(marker))
        self.assertEqual(left, [], "frpc processes left running")

    def assert_still_running(self):
        self.assertIsNone(self.app.process.poll(), "the program ended")

    def assert_ended_cleanly(self, app=None):
        """Exit code 0, and the stand-in saw an orderly end with nothing left referenced."""
        app = app or self.app
        self.assertEqual(app.exit_code(), 0)
        app.stop()
        self.assertTrue(app.ended_normally(), "the stand-in saw no orderly end")
        self.assertEqual(app.findings(), [])


class TunnelViewTest(AppCase):
    """First start: no data files, no frpc."""

    def test_1_paints_the_tunnel_view_with_its_chinese_texts(self):
        # The warning and the empty panel come once the list and the frpc check have answered;
        # two animation frames after that, the view has been laid out and painted.
        self.app.wait_page(TUNNEL_VIEW, "document.querySelector('.tunnel-page__empty') !== null")
        self.app.evaluate("new Promise((r) => requestAnimationFrame(() => "
                          "requestAnimationFrame(() => r(true))))")
        text = self.app.evaluate("document.body.innerText")
        for expected in ("隧道管理", "云端配置", "设置", "暂无隧道配置", "frpc 未配置"):
            self.assertIn(expected, text)
        self.assertEqual(self.app.evaluate("document.title"), "Veltrun")
        # The page is the whole program: no browser's extras in its web view.
        self.assertEqual(self.app.host.call("host", "settings"), {
            "AreDevToolsEnabled": False, "AreBrowserAcceleratorKeysEnabled": False,
            "IsStatusBarEnabled": False, "IsZoomControlEnabled": False})
        png = self.app.screenshot()
        self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
        # The page fills window "main"'s client area, which is 960 x 640 at 96 dpi.
        self.assertEqual(png_size(png), (960, 640))
        os.makedirs(OUTPUT, exist_ok=True)
        with open(os.path.join(OUTPUT, "tunnel-view.png"), "wb") as shot:
            shot.write(png)

    def test_2_a_tunnel_runs_from_its_card_with_its_output_live_then_stops_and_goes(self):
        name = "家里的 NAS"
        run = FakeRun(self.files, "t1")
        ini = run.ini(first_lines=["你好 frpc"], later_lines=["after the dialog opened"])
        self.add_tunnel("t1", name, ini)

        self.click(f"{self.card(name)} button:has-text('启动')")
        started_with = run.started_with()
        self.assertEqual(started_with[0], "-c")
        ini_path = WINDOWS.prefix.unix_path(started_with[1])
        self.assertEqual(ini_path, os.path.join(WINDOWS.prefix.configs_dir, "t1.ini"))
        self.assertEqual(read_text(ini_path), ini)
        self.assertEqual(len(WINDOWS.frpc_processes("t1.ini")), 1)
        self.wait_visible(f".tunnel-card.is-running:has-text('{name}')")
        self.assertIn("运行中", self.text_of(self.card(name)))

        self.click(f"{self.card(name)} button:has-text('日志')")
        log = ".el-dialog:has-text('运行日志') .log-container"
        wait_for(lambda: "你好 frpc" in self.text_of(log), what="the first line in the dialog")
        # The later line is only written now, so it can only reach the dialog while it is open.
        self.assertNotIn("after the dialog opened", self.text_of(log))
        run.let_go_on()
        wait_for(lambda: "after the dialog opened" in self.text_of(log),
                 what="the later line in the open dialog")
        self.click(".el-dialog:has-text('运行日志') .el-dialog__headerbtn")

        self.click(f"{self.card(name)} button:has-text('停止')")
        self.wait_gone(f".tunnel-card.is-running:has-text('{name}')")
        self.assert_frpc_gone("t1.ini")
        self.assertEqual(self.app.invoke("frpc_status", {"id": "t1"}), ("ok", "stopped"))

        self.click(f"{self.card(name)} button:has-text('删除')")
        self.click(".el-message-box button:has-text('确定')")
        self.wait_gone(self.card(name))
        self.assertEqual(self.app.invoke("config_list"), ("ok", []))


class RefusalTest(AppCase):
    """What the program refuses: commands without a grant, documents that are not its own,
    navigations away from its content."""

    def test_1_ungranted_and_unknown_commands_are_refused(self):
        cases = [
            ("config_list", {}, ("ok", [])),
            ("plugin:window|set_title", {"value": "x"},
             ("err", "Command plugin:window|set_title not allowed by ACL")),
            ("config_lisT", {}, ("err", "Command config_lisT not found")),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.app.invoke(command, args), expected)
        # Raw bytes in place of the arguments cross the web view's message channel inside the
        # call's text: a command without arguments takes no notice, one that reads a key is told
        # the call used a bytes payload.
        self.assertEqual(self.app.evaluate(
            "Promise.all([['config_list', new Uint8Array([1, 2, 3])],"
            " ['frpc_stop', new Uint8Array([1, 2, 3]).buffer]].map(([command, bytes]) =>"
            " window.__VELTRUN_IPC__.invoke(command, bytes).then((v) => ['ok', v],"
            " (e) => ['err', e])))"),
            [["ok", []], ["err", "invalid args `id` for command `frpc_stop`: command frpc_stop "
                                 "expected a value for key id but the IPC call used a bytes "
                                 "payload"]])
        self.assertEqual(WINDOWS.desktop.xdotool("getwindowname", self.app.window).strip(),
                         MAIN_TITLE)

    def test_2_a_navigation_away_is_cancelled_and_the_page_stays(self):
        with OutsideServer() as outside:
            with self.assertRaisesRegex(HostError, "ERR_ABORTED"):
                self.app.page("goto", outside.url("/goto"))
            # The page's own navigation: the request it makes is the one that fails.
            failed = self.app.host.send("page", "waitForEvent", "requestfailed")
            self.app.evaluate(f"location.href = {json.dumps(outside.url('/link'))}; true")
            self.app.host.result(failed)
            self.assertEqual(outside.requests, [])
        self.assertEqual(self.app.page("url"), TUNNEL_VIEW)
        self.assertEqual(self.app.invoke("config_list"), ("ok", []))

    def test_3_a_document_that_is_not_the_apps_is_refused_every_call(self):
        # A document that came in without the program's say: its calls carry its own address.
        self.app.page("goto", "data:text/html,<p>not the app</p>")
        self.assertTrue(self.app.evaluate("!!window.__VELTRUN_IPC__"))
        for command in ("config_list", "settings_get", "plugin:dialog|open"):
            with self.subTest(command=command):
                self.assertEqual(self.app.invoke(command, {}),
                                 ("err", f"Command {command} not allowed by ACL"))
        self.app.page("goto", f"{APP_ORIGIN}/")
        self.app.wait_page(TUNNEL_VIEW)
        self.assertEqual(self.app.invoke("config_list"), ("ok", []))


    def test_4_frames_go_nowhere_else_and_get_no_bridge(self):
        with OutsideServer() as outside:
            mark = self.app.host.mark()
            self.app.evaluate(
                "const away = document.createElement('iframe'); away.id = 'away';"
                f"away.src = {json.dumps(outside.url('/frame'))}; document.body.append(away);"
                "const own = document.createElement('iframe'); own.id = 'own';"
                "own.src = '/index.html'; document.body.append(own); true")
            self.app.host.wait_event("reply", mark)  # the first frame's navigation, judged
            wait_for(lambda: any(e["frameNavigation"] and e["action"] == "abort"
                                 for e in self.app.host.events_named("reply", mark)),
                     what="the outside frame's navigation to be cancelled")
            self.assertEqual(outside.requests, [])
        # The app's own document in a frame: WebView2 runs the page scripts there too, but
        # the bridge has no transport in it.
        frame = "document.getElementById('own').contentWindow"
        wait_for(lambda: self.app.evaluate(f"!!{frame}.__VELTRUN_IPC__"), what="the own frame")
        self.assertEqual(tuple(self.app.evaluate(
            f"{frame}.__VELTRUN_IPC__.invoke('config_list').then((v) => ['ok', v],"
            " (e) => ['err', e])")), ("err", "the native bridge is not available"))
        self.app.evaluate("document.getElementById('away').remove();"
                          " document.getElementById('own').remove(); true")

    def test_5_calls_in_flight_together_each_get_their_own_answer_or_refusal(self):
        # Worker answers that settle together reach the page together, the refusals of the
        # loop among them; each still settles its own call.
        calls = [("frpc_status", {"id": f"t{n}"}) for n in range(40)] + [
            ("frpc_status", {}), ("config_lisT", {}), ("config_list", {})]
        outcomes = self.app.evaluate(
            f"Promise.all({json.dumps(calls)}.map(([command, args]) => window.__VELTRUN_IPC__"
            ".invoke(command, args).then((v) => ['ok', v], (e) => ['err', e])))")
        self.assertEqual(outcomes, [["ok", "stopped"]] * 40 + [
            ["err", "invalid args `id` for command `frpc_status`: "
                    "command frpc_status missing required key id"],
            ["err", "Command config_lisT not found"], ["ok", []]])


class FailClosedTest(AppCase):
    """The runtime cannot hand the program a request's address: the program still answers
    every request of its origin itself (500), so none goes to the network, where anyone
    listening on the loopback's port 80 would serve the app's origin with the bridge."""

    @classmethod
    def start_program(cls):
        cls.runs += 1
        env = {"VELTRUN_STANDIN_FAIL": "ICoreWebView2WebResourceRequest::get_Uri"}
        return Program(WINDOWS, f"{cls.__name__}-{cls.runs}", env).start(wait_for_page=False)

    def test_requests_of_the_apps_origin_are_answered_with_500(self):
        document = wait_for(lambda: next((e for e in self.app.host.events_named("reply",
                                                                               self.app.mark)
                                          if e["navigation"]), None),
                            what="the answer to the page's document")
        self.assertEqual((document["action"], document.get("status")), ("fulfill", 500))
        own = [e for e in self.app.host.events_named("reply", self.app.mark)
               if e["url"].startswith(APP_ORIGIN)]
        self.assertEqual([e for e in own if e["action"] != "fulfill"], [])


class WebViewSetUpFailureTest(unittest.TestCase):
    """A web view that cannot be connected or cannot load its page ends the start: the line on
    standard error, the same text in an error box (nobody reads a GUI program's standard
    error), exit code 101 once it is dismissed."""
    CASES = [
        ("ICoreWebView2::add_WebMessageReceived", "cannot connect the web view: HRESULT 0x80004005"),
        ("ICoreWebView2::Navigate", "cannot load the window's page: HRESULT 0x80004005"),
    ]

    @staticmethod
    def error_box():
        """The box titled as the program, not window "main" (made, then undone, before it)."""
        x11 = WINDOWS.desktop.x11
        for window in x11.find_windows(name=f"^{MAIN_TITLE}$"):
            if x11.is_viewable(window) and x11.attributes(window).width < 800:
                return window
        return None

    def test_the_start_fails_with_its_text_in_a_box(self):
        for number, (failing, text) in enumerate(self.CASES):
            with self.subTest(failing):
                WINDOWS.prefix.clear_program_data()
                app = Program(WINDOWS, f"{type(self).__name__}-{number}",
                              {"VELTRUN_STANDIN_FAIL": failing})
                try:
                    app.start(wait_for_page=False)
                    box = wait_for(self.error_box, what="the error box")
                    self.assertIsNone(app.process.poll(), "the program did not wait for its box")
                    # Without a window manager the keyboard goes where the pointer is.
                    WINDOWS.desktop.xdotool("mousemove", "--window", box, 10, 10)
                    WINDOWS.desktop.xdotool("key", "--window", box, "Return")
                    self.assertEqual(app.exit_code(), 101)
                finally:
                    app.stop()
                self.assertEqual(read_text(app.output_path),
                                 f"Failed to create window main: {text}\n")
                self.assertEqual(app.findings(), [])


class RecoveryTest(AppCase):
    """The web view's processes die under a running tunnel: the page comes back and reads the
    native state back, and events reach it again."""

    def start_tunnel(self, name):
        run = FakeRun(self.files, "t1")
        ini = run.ini()
        self.add_tunnel("t1", name, ini)
        self.click(f"{self.card(name)} button:has-text('启动')")
        run.started_with()
        self.wait_visible(f".tunnel-card.is-running:has-text('{name}')")

    def assert_page_back_with_the_running_tunnel(self, name):
        self.app.wait_page(TUNNEL_VIEW, "window.__old_page === undefined &&"
                           " document.querySelector('.tunnel-card.is-running') !== null")
        self.assertEqual(self.app.invoke("frpc_status", {"id": "t1"}), ("ok", "running"))
        self.assertEqual(len(WINDOWS.frpc_processes("t1.ini")), 1)

    def test_1_a_crashed_renderer_gives_a_reloaded_page(self):
        name = "重启后仍在"
        self.start_tunnel(name)
        self.app.evaluate("window.__old_page = true")
        mark = self.app.host.mark()
        self.app.host.call("host", "crash")
        self.app.host.wait_event("processFailed", mark)
        self.assert_page_back_with_the_running_tunnel(name)

    def test_2_a_lost_browser_gives_a_new_web_view(self):
        name = "重启后仍在"
        self.app.evaluate("window.__old_page = true")
        mark = self.app.host.mark()
        self.app.host.call("host", "crashBrowser")
        self.app.host.wait_event("opened", mark, timeout=60)
        self.assert_page_back_with_the_running_tunnel(name)
        # Events reach the new page: the stop it asks for turns its card back.
        self.click(f"{self.card(name)} button:has-text('停止')")
        self.wait_gone(f".tunnel-card.is-running:has-text('{name}')")
        self.assert_frpc_gone("t1.ini")


class SettingsTest(AppCase):
    """The settings page: Wine's file dialog, the close behaviour, the cloud token, links."""
    TOKEN = "tok-用户-42"

    def open_settings(self):
        self.go_to("设置", SETTINGS_VIEW)
        self.wait_visible(".settings-page")

    def test_1_the_frpc_chosen_in_the_file_dialog_is_used_and_saved(self):
        self.open_settings()
        self.click(".settings-page button:has-text('浏览')")
        x11 = WINDOWS.desktop.x11
        dialog = wait_for(lambda: x11.find_windows(name=f"^{FILE_DIALOG_TITLE}$"),
                          what="Wine's file dialog")[0]
        wait_for(lambda: x11.is_viewable(dialog), what="the file dialog to map")
        # With no window manager the dialog is activated by a click on a spot of its own; the
        # file name field has the focus then. ASCII only: xdotool drops what needs spare keys.
        x, y, _, height = x11.geometry(dialog)
        WINDOWS.desktop.click(x + 60, y + height - 40)
        WINDOWS.desktop.type_text(frpc_path())
        WINDOWS.desktop.keys("Return")
        wait_for(lambda: read_settings().get("frpcPath") == frpc_path(),
                 what="the chosen frpc in settings.json")
        self.assertFalse(x11.is_viewable(dialog))
        self.assertEqual(self.app.locator(".frpc-path-row input", "inputValue"), frpc_path())
        self.wait_visible(".el-tag:has-text('frpc 已配置')")
        self.assertEqual(self.app.invoke("frpc_get_path"), ("ok", frpc_path()))

    def test_2_the_close_behaviour_switch_is_saved(self):
        self.assertTrue(read_settings()["minimizeToTray"])
        self.click(".settings-page .el-switch")
        wait_for(lambda: read_settings()["minimizeToTray"] is False,
                 what="minimizeToTray off in settings.json")
        self.assertIn("直接退出应用", self.text_of(".settings-page"))
        self.assertEqual(read_settings()["frpcPath"], frpc_path())

    def test_3_a_saved_token_is_sealed_on_disk_and_read_back_after_a_restart(self):
        self.app.locator(".settings-page input[type=password]", "fill", self.TOKEN)
        self.click(".settings-page button:has-text('保存 API 设置')")
        wait_for(lambda: isinstance(read_settings().get("frpToken"), str),
                 what="the token in settings.json")
        stored = read_text(settings_path())
        self.assertNotIn(self.TOKEN, stored)
        self.assertNotIn(json.dumps(self.TOKEN), stored)
        self.assertTrue(read_settings()["frpToken"].startswith("veltrun-protected:v1:"))

        # minimizeToTray is off now: closing the window ends the program.
        self.app.close_window()
        self.assert_ended_cleanly()
        type(self).app = self.start_program()
        status, settings = self.app.invoke("settings_get")
        self.assertEqual((status, settings["frpToken"]), ("ok", self.TOKEN))
        self.open_settings()
        wait_for(lambda: self.app.locator(".settings-page input[type=password]",
                                          "inputValue") == self.TOKEN,
                 what="the token in its field")

    def test_4_a_link_goes_to_the_systems_browser_not_the_web_view(self):
        before = len(WINDOWS.desktop.opened_addresses())
        mark = self.app.host.mark()
        self.click(".settings-page a:has-text('GitHub Releases')")
        wait_for(lambda: len(WINDOWS.desktop.opened_addresses()) > before,
                 what="the system's browser to be started")
        self.assertEqual(WINDOWS.desktop.opened_addresses()[before:],
                         ["https://github.com/fatedier/frp/releases"])
        self.assertEqual(self.app.page("url"), SETTINGS_VIEW)
        self.assertEqual(self.app.host.events_named("opened", mark), [])


class Cloud:
    """The local HTTPS server as the build's cloud, its CA trusted in the prefix."""

    def __init__(self, port, route):
        self.route = route
        self.dir = os.path.join(WINDOWS.root, "cloud")
        os.makedirs(os.path.join(self.dir, "replies"))
        # The port is the build's, fixed: another run of this suite on the machine may hold it
        # for a while, so a start that finds it taken is tried again.
        deadline = time.monotonic() + 300
        while True:
            self.process = WINDOWS.desktop.spawn(
                [sys.executable, HTTPS_SERVER, "--port", str(port), self.dir],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            ready = self.process.stdout.readline()
            if ready.startswith("READY "):
                break
            error = self.process.stderr.read()
            WINDOWS.desktop.end(self.process)
            if "Address already in use" not in error or time.monotonic() > deadline:
                raise AssertionError(f"the HTTPS server did not start on port {port}: {error}")
            time.sleep(2)
        done = subprocess.run([WINE64, TRUST_CA, windows_path(os.path.join(self.dir, "ca.pem"))],
                              env=WINDOWS.desktop.env, capture_output=True, text=True, timeout=60)
        if done.returncode != 0:
            raise AssertionError(f"trust_ca failed: {done.stderr}")

    def reply(self, status, body):
        with open(os.path.join(self.dir, "replies", self.route), "w") as reply:
            reply.write(f"{status}\n{json.dumps(body)}")

    def requests(self):
        return [json.loads(line) for line in
                read_text(os.path.join(self.dir, "requests", self.route)).splitlines()]

    def stop(self):
        self.process.stdin.close()
        WINDOWS.desktop.end(self.process)
        self.process.stdout.close()
        self.process.stderr.close()


CLOUD_CLIENT = {
    "id": 42, "serverId": 7, "token": "a1b2c3d4e5f6", "portCount": 2, "expireTime": 0,
    "costPerDay": 1, "costDays": 30, "status": 1, "createTime": 1700000000,
    "server": {"id": 7, "name": "上海", "description": "华东", "domain": "sh.frp.example.net",
               "serverPort": 7000, "costPerDay": 1, "costDays": 30, "portCount": 10},
    "proxies": [
        {"id": 3, "name": "web", "type": "http", "port": 6080, "status": 1,
         "createTime": 1700000001},
        {"id": 4, "name": "ssh", "type": "tcp", "port": 6022, "status": 0,
         "createTime": 1700000002},
    ],
}


def cloud_address():
    """(port, route) of a build whose cloud is https://localhost:PORT/ROUTE/..., else None."""
    found = re.match(r"^https://localhost:(\d+)/([^/?#]+)/", API_BASE_URL or "")
    return (int(found.group(1)), found.group(2)) if found else None


class CloudTest(AppCase):
    """A token in the settings and the cloud's list of one client with an active and an
    inactive proxy."""
    TOKEN = "cloud-token-一"

    @classmethod
    def setUpClass(cls):
        global CLOUD
        address = cloud_address()
        if address is None:
            raise unittest.SkipTest(
                f"the build's cloud is {API_BASE_URL}, not a localhost address: configure "
                "build-win64 with -DAPI_BASE_URL=https://localhost:47843/cloud/api/v2/frp")
        if CLOUD is None:
            CLOUD = Cloud(*address)
        CLOUD.reply(200, {"success": True, "code": 0, "msg": "ok", "data": [CLOUD_CLIENT]})
        cls.SETTINGS = {"frpcPath": frpc_path(), "minimizeToTray": True, "frpToken": cls.TOKEN}
        cls.requests_before = len(CLOUD.requests())
        super().setUpClass()

    def test_1_the_client_list_comes_from_the_cloud_with_the_token(self):
        self.go_to("云端配置", CLOUD_VIEW)
        self.wait_visible(".client-card:has-text('ID: 42')")
        card = self.text_of(".client-card")
        for expected in ("上海", "sh.frp.example.net:7000", "代理数: 1/2", "HTTP :6080"):
            self.assertIn(expected, card)
        request = CLOUD.requests()[self.requests_before]
        self.assertEqual(request["target"].split("?")[0],
                         f"/{CLOUD.route}/api/v2/frp/client/list")
        self.assertEqual(request["query"], {"frp_token": [self.TOKEN]})

    def test_2_a_tunnel_made_from_a_client_with_a_mapping_starts(self):
        self.click(".client-card button:has-text('创建隧道')")
        dialog = ".el-dialog:has-text('代理映射配置')"
        self.wait_visible(dialog)
        self.click(f"{dialog} .el-switch")  # 创建后自动启动
        port = f"{dialog} .proxy-mapping-row:has-text('web') .el-input-number input"
        self.app.locator(port, "fill", "8080")
        self.app.locator(port, "press", "Tab")
        self.click(f"{dialog} .el-dialog__footer button:has-text('创建')")
        self.wait_visible(".el-message:has-text('隧道 \"上海\" 已创建并启动')")

        status, tunnels = self.app.invoke("config_list")
        self.assertEqual(status, "ok")
        self.assertEqual([(t["source"], t["apiClientId"], t["name"]) for t in tunnels],
                         [("api", 42, "上海")])
        ini = os.path.join(WINDOWS.prefix.configs_dir, f"{tunnels[0]['id']}.ini")
        self.assertEqual(read_text(ini), "\n".join([
            "[common]", "server_addr = sh.frp.example.net", "server_port = 7000",
            "login_fail_exit = false", "user = a1b2c3d4e5f6", "",
            "[web]", "type = http", "local_ip = 127.0.0.1", "local_port = 8080",
            "remote_port = 6080"]))
        # The fake frpc finds nothing to do in a cloud ini and ends; its end is reported.
        wait_for(lambda: self.app.invoke("frpc_status", {"id": tunnels[0]["id"]})
                 == ("ok", "stopped"), what="the cloud tunnel's frpc to end")


class TrayTest(AppCase):
    """minimizeToTray on, the fake frpc saved as the frpc."""

    @classmethod
    def setUpClass(cls):
        cls.SETTINGS = {"frpcPath": frpc_path(), "minimizeToTray": True, "frpToken": None}
        super().setUpClass()

    def test_1_close_hides_the_window_and_frpc_keeps_running(self):
        self.start_hanging_tunnel("t1")
        self.app.evaluate("window.__kept = 'page state'")
        # A tunnel that logs every 100 ms, heard by the page.
        self.assertTrue(self.app.evaluate(
            "(window.__ticks = 0, window.frpcApi.onTunnelLog((id) => id === 'ticker'"
            " && window.__ticks++).then(() => true))"))
        self.assertEqual(self.app.invoke("frpc_start", {
            "id": "ticker", "iniContent": "#fake every 100 out tick\\n\n"}), ("ok", None))
        wait_for(lambda: self.app.evaluate("window.__ticks") > 0, what="the page to hear a tick")
        self.app.close_window()
        wait_for(lambda: not self.app.window_viewable(), what="the window to hide")
        wait_for(lambda: self.app.host.call("host", "visible") is False,
                 what="the web view to be told it is hidden")
        self.assert_still_running()
        self.assertEqual(len(WINDOWS.frpc_processes("t1.ini")), 1)  # hiding stops nothing
        # Nobody sees the page: its lines wait (some 15 would have reached it meanwhile).
        heard = self.app.evaluate("window.__ticks")
        time.sleep(1.5)
        self.assertEqual(self.app.evaluate("window.__ticks"), heard)

    def test_2_a_left_click_on_the_tray_icon_brings_it_back(self):
        x, y = WINDOWS.tray_icon_center()
        WINDOWS.desktop.click(x, y, button=1)
        wait_for(self.app.window_viewable, what="the window to come back")
        wait_for(lambda: self.app.host.call("host", "visible") is True,
                 what="the web view to be told it is shown")
        self.assertEqual(self.app.evaluate("window.__kept"), "page state")
        self.assertEqual(self.app.invoke("frpc_status", {"id": "t1"}), ("ok", "running"))
        # Shown again, the page hears every line written while it was hidden.
        status, logs = self.app.invoke("frpc_logs", {"id": "ticker"})
        self.assertEqual(status, "ok")
        wait_for(lambda: self.app.evaluate("window.__ticks") >= len(logs),
                 what="the page to hear the lines written while hidden")

    def test_3_quit_from_the_tray_menu_stops_every_frpc_and_exits_with_zero(self):
        x, y = WINDOWS.tray_icon_center()
        WINDOWS.desktop.click(x, y, button=3)
        x11 = WINDOWS.desktop.x11
        wait_for(lambda: [w for w in x11.find_windows(class_name="veltrun.exe")
                          if x11.is_viewable(w) and w != self.app.window],
                 what="the tray menu")
        WINDOWS.desktop.keys("Down", "Down", "Return")  # the second item: 退出
        self.assert_ended_cleanly()
        self.assert_frpc_gone()


class CloseQuitsTest(AppCase):
    """minimizeToTray off, the fake frpc saved as the frpc."""

    @classmethod
    def setUpClass(cls):
        cls.SETTINGS = {"frpcPath": frpc_path(), "minimizeToTray": False, "frpToken": None}
        super().setUpClass()

    def test_closing_the_window_stops_both_frpc_and_exits_with_zero(self):
        self.start_hanging_tunnel("first")
        self.start_hanging_tunnel("second")
        self.app.close_window()
        self.assert_ended_cleanly()
        self.assert_frpc_gone()


class OutsideEndTest(unittest.TestCase):
    """Ends that come from outside the program, each on a run of its own with one frpc running.
    taskkill without /F posts WM_CLOSE to every top-level window of the program, the hidden one
    that carries its tasks too: a quit, exit code 0. At the end of the session Wine ends the
    program itself once its windows have heard of it, but not a frpc, which has no window: what
    ends the frpc is the program's own doing (its quit, or the job it keeps its frpc in)."""
    CASES = [
        # name, how it ends, the exit code (None: not the program's to choose)
        ("taskkill without /F",
         lambda app: WINDOWS.prefix.run("taskkill", "/PID", str(app.pid)), 0),
        ("the end of the session", lambda app: WINDOWS.prefix.end_session(), None),
    ]

    def test_no_frpc_outlives_the_program(self):
        for number, (name, end, code) in enumerate(self.CASES):
            with self.subTest(name):
                self.run_case(f"OutsideEnd{number}", end, code)

    def run_case(self, name, end, code):
        WINDOWS.kill_frpc()
        WINDOWS.prefix.clear_program_data()
        write_settings({"frpcPath": frpc_path(), "minimizeToTray": True, "frpToken": None})
        app = Program(WINDOWS, name).start()
        try:
            run = FakeRun(os.path.join(WINDOWS.root, name), "t1")
            self.assertEqual(app.invoke("frpc_start", {"id": "t1", "iniContent": run.ini()}),
                             ("ok", None))
            run.started_with()
            self.assertEqual(len(WINDOWS.frpc_processes("t1.ini")), 1)
            end(app)
            exit_code = app.exit_code()
            self.assertEqual(wait_until_none(WINDOWS.frpc_processes), [],
                             "frpc processes left running")
            if code is not None:
                self.assertEqual(exit_code, code)
                self.assertTrue(app.ended_normally(), "the stand-in saw no orderly end")
            self.assertEqual(app.findings(), [])
        finally:
            app.stop()
            WINDOWS.kill_frpc()


if __name__ == "__main__":
    (WINE64, VELTRUN, STANDIN, FAKE_FRPC, TRUST_CA, API_BASE_URL, OUTPUT) = sys.argv[1:8]
    del sys.argv[1:8]
    unittest.main(verbosity=2)
