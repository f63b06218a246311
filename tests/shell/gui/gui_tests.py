"""Desktop tests of the shell engine through its test host: the page bridge, events, the
command authority, navigation, link opening, the file dialog, window close and the tray.
Run by run_gui_tests.sh inside a private D-Bus session."""
import os
import queue
import re
import stat
import subprocess
import sys
import threading
import time
import unittest

from app import AppUnderTest
from desktop import Desktop, OutsideServer, wait_until

HOST = None
WATCHER = None
DESKTOP = None


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop().start(tray=True)


def tearDownModule():
    DESKTOP.stop()


class HostTestCase(unittest.TestCase):
    args = ()

    @classmethod
    def setUpClass(cls):
        cls.log = os.path.join(DESKTOP.root, f"{cls.__name__}.log")
        cls.app = AppUnderTest(DESKTOP, HOST, cls.args, log=cls.log).start()

    @classmethod
    def tearDownClass(cls):
        cls.app.stop()


class BridgeTest(HostTestCase):
    def test_bridge_is_one_frozen_object_before_page_scripts(self):
        self.assertEqual(self.app.session.execute(
            "const ipc = window.__VELTRUN_IPC__;"
            "return [Object.isFrozen(ipc), Object.keys(ipc).sort(), window.moduleLoaded];"),
            [True, ["invoke", "transformCallback", "unregisterCallback", "unregisterListener"],
             True])

    def test_command_round_trip(self):
        cases = [
            ("echo", {"text": "二", "list": [1, None, True], "nested": {"a": 1.5}},
             ("ok", {"text": "二", "list": [1, None, True], "nested": {"a": 1.5}})),
            ("echo", None, ("ok", {})),
            ("fail", {"text": "frpc 路径未设置"}, ("err", "frpc 路径未设置")),
            ("Echo", {}, ("err", "Command Echo not found")),
            ("drop", {}, ("err", "Command drop ended without an answer")),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.app.invoke(command, args), expected)

    def test_undefined_members_drop_out(self):
        self.assertEqual(self.app.session.execute_async(
            "window.__VELTRUN_IPC__.invoke('echo', {a: undefined, b: null}).then(done);"),
            {"b": None})

    def test_answers_arrive_in_their_own_order(self):
        order = self.app.session.execute_async(
            "const ipc = window.__VELTRUN_IPC__; const seen = [];"
            "const slow = ipc.invoke('delay', {ms: 300, name: 'slow'}).then((v) => seen.push(v.name));"
            "const fast = ipc.invoke('delay', {ms: 0, name: 'fast'}).then((v) => seen.push(v.name));"
            "Promise.all([slow, fast]).then(() => done(seen));")
        self.assertEqual(order, ["fast", "slow"])

    def test_worker_answers_in_flight_together_settle_each_call_wave_after_wave(self):
        # Each wave's answers share the loop's turns; a wave after a quiet spell must wake the
        # loop again.
        waves = self.app.session.execute_async(
            "const ipc = window.__VELTRUN_IPC__;"
            "const wave = (w) => Promise.all(Array.from({length: 100}, (_, i) =>"
            "  ipc.invoke('echo', {w, i}).then((v) => v.w === w && v.i === i)));"
            "(async () => { const seen = [];"
            "  for (let w = 0; w < 3; ++w) {"
            "    seen.push((await wave(w)).every(Boolean));"
            "    await new Promise((r) => setTimeout(r, 50)); }"
            "  return seen; })().then(done);")
        self.assertEqual(waves, [True, True, True])

    def test_plugin_calls_are_checked(self):
        cases = [
            ("plugin:window|set_title", {"value": "x"},
             ("err", "Command plugin:window|set_title not allowed by ACL")),
            ("plugin:dialog|confirm", {"message": "?"},
             ("err", "Command plugin:dialog|confirm not allowed by ACL")),
            ("plugin:app|version", {}, ("err", "Command plugin:app|version not found")),
            ("plugin:event|listen", {"event": "x", "target": {"kind": "Any"}},
             ("err", "invalid args `handler` for command `listen`: "
                     "command listen missing required key handler")),
            ("plugin:shell|open", {"path": "https://a"},
             ("err", "address not allowed by the open scope: https://a")),
            ("plugin:shell|open", {"path": "file:///etc/passwd"},
             ("err", "address not allowed by the open scope: file:///etc/passwd")),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command, args=args):
                self.assertEqual(self.app.invoke(command, args), expected)
        for command in ("execute", "spawn", "kill", "stdin_write"):
            with self.subTest(command=command):
                status, text = self.app.invoke(f"plugin:shell|{command}",
                                               {"program": "sh", "args": ["-c", "true"]})
                self.assertEqual(status, "err")
                self.assertIn("no program is in the shell scope", text)

    def test_events_reach_every_listener_in_order(self):
        # 600 events from a worker thread: more than one batch; two listeners each get all.
        result = self.app.session.execute_async("""
            const ipc = window.__VELTRUN_IPC__;
            const got = {a: [], b: []};
            const listen = (name) => ipc.invoke('plugin:event|listen', {
                event: 'host:ping', target: {kind: 'Any'},
                handler: ipc.transformCallback((e) => got[name].push([e.event, e.payload.seq]))});
            Promise.all([listen('a'), listen('b')]).then(([idA, idB]) =>
              ipc.invoke('emit_events', {event: 'host:ping', count: 600}).then(() => {
                const check = () => got.a.length === 600 && got.b.length === 600
                    ? done({idA, idB, a: got.a, b: got.b}) : setTimeout(check, 20);
                check();
              }));""")
        expected = [["host:ping", i] for i in range(600)]
        self.assertNotEqual(result["idA"], result["idB"])
        self.assertEqual(result["a"], expected)
        self.assertEqual(result["b"], expected)

    def test_unlistened_listener_hears_nothing_more(self):
        result = self.app.session.execute_async("""
            const ipc = window.__VELTRUN_IPC__;
            const got = {kept: 0, dropped: 0};
            const listen = (name) => ipc.invoke('plugin:event|listen', {
                event: 'host:drop', target: {kind: 'Any'},
                handler: ipc.transformCallback(() => got[name]++)});
            Promise.all([listen('kept'), listen('dropped')]).then(([kept, dropped]) => {
              ipc.unregisterListener('host:drop', dropped);
              return ipc.invoke('plugin:event|unlisten', {event: 'host:drop', eventId: dropped});
            }).then((unlistened) => ipc.invoke('emit_events', {event: 'host:drop', count: 5})
              .then(() => setTimeout(() => done([unlistened, got]), 200)));""")
        self.assertEqual(result, [None, {"kept": 5, "dropped": 0}])

    def test_page_emit_reaches_its_listeners(self):
        payload = self.app.session.execute_async("""
            const ipc = window.__VELTRUN_IPC__;
            ipc.invoke('plugin:event|listen', {event: 'page:note', target: {kind: 'Any'},
                handler: ipc.transformCallback((e) => done(e.payload), true)})
              .then(() => ipc.invoke('plugin:event|emit', {event: 'page:note',
                                                          payload: {text: '你好'}}));""")
        self.assertEqual(payload, {"text": "你好"})

    def test_deeply_nested_calls_are_refused_and_the_host_lives_on(self):
        # A 400 KB message of 200,000 nested arrays, for an own command, an unknown one and
        # an event from the page. The page's own JSON.stringify gives up on such a value, so
        # the text goes to the bridge's message channel as it is.
        result = self.app.session.execute_async("""
            const channel = window.webkit.messageHandlers.veltrunIpc;
            const deep = '['.repeat(200000) + ']'.repeat(200000);
            const send = (id, command, args) => channel.postMessage(
                '[' + id + ',' + JSON.stringify(command) + ',' + args + ']').then(JSON.parse);
            Promise.all([
              send(1e15 + 1, 'echo', deep),
              send(1e15 + 2, 'nope', deep),
              send(1e15 + 3, 'plugin:event|emit', '{"event":"page:deep","payload":' + deep + '}'),
            ]).then((refused) => window.__VELTRUN_IPC__.invoke('echo', {after: 1})
              .then((after) => done([refused, after])));""")
        refusal = "invalid IPC message: nesting deeper than 128"
        self.assertEqual(result, [[[10**15 + n, False, refusal] for n in (1, 2, 3)],
                                  {"after": 1}])
        # Deep, but not too deep for the page: the bridge's own call is refused to its caller.
        self.assertEqual(self.app.session.execute_async("""
            let deep = [];
            for (let i = 0; i < 200; ++i) deep = [deep];
            window.__VELTRUN_IPC__.invoke('echo', {deep}).then(
                () => done('resolved'), (error) => done(error));"""), refusal)

    def test_navigation_away_is_refused(self):
        with OutsideServer() as outside:
            self.app.session.execute(
                "const frame = document.createElement('iframe'); frame.src = arguments[0] + '/frame';"
                "document.body.appendChild(frame);"
                "window.open(arguments[0] + '/popup');"
                "document.getElementById('same').href = arguments[0] + '/link';"
                "document.getElementById('same').click();"
                "setTimeout(() => { location.href = arguments[0] + '/page'; }, 100);", outside.url())
            time.sleep(1.0)
            self.assertEqual(outside.requests, [])
            self.assertTrue(self.app.session.url().startswith("veltrun://localhost/"))
        # The app's own routes still load, through the history API and by address.
        self.app.session.execute("history.pushState({}, '', '/tunnel');")
        wait_until(lambda: self.app.session.url() == "veltrun://localhost/tunnel", timeout=2)
        self.assertEqual(self.app.session.url(), "veltrun://localhost/tunnel")
        self.app.session.execute("location.reload();")
        wait_until(lambda: self.app.session.execute(
            "return document.readyState === 'complete' && !!window.__VELTRUN_IPC__"
            " && document.getElementById('title') !== null"), what="the reloaded route")
        self.assertEqual(self.app.session.url(), "veltrun://localhost/tunnel")
        self.assertEqual(self.app.invoke("echo", {"after": "reload"}), ("ok", {"after": "reload"}))

    def test_blank_links_open_in_the_default_handler(self):
        before = len(DESKTOP.opened_addresses())
        self.app.session.execute("document.getElementById('inside').click();")
        wait_until(lambda: len(DESKTOP.opened_addresses()) > before, what="the handler to run")
        self.assertEqual(DESKTOP.opened_addresses()[-1], "https://example.org/docs")
        self.assertTrue(self.app.session.url().startswith("veltrun://localhost/"))
        # The web process has the program's font rules; the user's browser gets none of them.
        rules = os.path.join(DESKTOP.env["XDG_RUNTIME_DIR"], "com.qelvo.veltrun-fonts.conf")
        self.assertIn(rules, DESKTOP.web_process_font_configs())
        self.assertEqual(DESKTOP.opened_font_configs()[-1],
                         DESKTOP.env.get("FONTCONFIG_FILE", "unset"))

    def test_other_clicks_keep_their_normal_course(self):
        # Not "_blank", another scheme, an app path, no address, and a label inside an anchor
        # that is not "_blank" although its own enclosing anchor is: the walk stops at the first
        # anchor. None of them is cancelled or reaches the default handler; the qualifying
        # link clicked last is, and only it.
        before = len(DESKTOP.opened_addresses())
        kept = self.app.session.execute("""
            const anchor = (href, target, parent) => {
              const a = document.createElement('a');
              if (href !== null) a.setAttribute('href', href);
              if (target) a.target = target;
              a.textContent = 'link';
              (parent || document.body).appendChild(a);
              return a;
            };
            const outer = anchor('https://example.org/outer', '_blank');
            const label = document.createElement('span');
            anchor('https://example.org/inner', '', outer).appendChild(label);
            const targets = [anchor('https://example.org/plain', ''),
                             anchor('https://example.org/self', '_self'),
                             anchor('ftp://example.org/file', '_blank'),
                             anchor('/settings', '_blank'),
                             anchor(null, '_blank'),
                             label,
                             document.getElementById('inside')];
            return targets.map((element) => element.dispatchEvent(
                new MouseEvent('click', {bubbles: true, cancelable: true})));""")
        self.assertEqual(kept, [True, True, True, True, True, True, False])
        wait_until(lambda: len(DESKTOP.opened_addresses()) > before, what="the handler to run")
        time.sleep(0.3)  # a wrongly opened address would have been recorded by now
        self.assertEqual(DESKTOP.opened_addresses()[before:], ["https://example.org/docs"])
        self.assertTrue(self.app.session.url().startswith("veltrun://localhost/"))


class WindowAndTrayTest(HostTestCase):
    def test_window_main_opens_as_configured(self):
        hints = DESKTOP.x11.normal_hints(self.app.window)
        self.assertIn("program specified minimum size: 800 by 500", hints)
        self.assertNotIn("maximum size", hints)
        self.assertRegex(hints, r'WM_NAME\(\w+\) = "Veltrun"')
        attributes = DESKTOP.x11.attributes(self.app.window)
        self.assertEqual((attributes.width, attributes.height), (960, 640))
        self.assertEqual((attributes.x, attributes.y), (0, 0))  # not centred

    def tray_icon_center(self):
        plugs = [w for w in DESKTOP.x11.find_windows(class_name="main-tray")
                 if DESKTOP.x11.is_viewable(w)]
        self.assertTrue(plugs, "no tray icon embedded in the tray")
        x, y, width, height = DESKTOP.x11.geometry(plugs[0])
        return x + width // 2, y + height // 2

    def close_to_tray(self):
        DESKTOP.x11.request_close(self.app.window)
        wait_until(lambda: not self.app.window_viewable(), what="the window to hide")

    def test_close_hides_and_tray_click_brings_back(self):
        self.close_to_tray()
        self.app.wait_log("close-requested main")
        self.assertNotIn("exit-requested none", self.app.log_lines())
        # The page lives on while hidden. Its events wait until it is shown again, but a full
        # batch (4,096 events) still goes, so what waits stays small whatever tunnels log.
        self.assertEqual(self.app.invoke("echo", {"hidden": True}), ("ok", {"hidden": True}))
        heard_hidden = self.app.session.execute_async("""
            const ipc = window.__VELTRUN_IPC__; const seqs = window.__seqs = [];
            ipc.invoke('plugin:event|listen', {event: 'host:hidden', target: {kind: 'Any'},
                handler: ipc.transformCallback((e) => seqs.push(e.payload.seq))})
              .then(() => ipc.invoke('emit_events', {event: 'host:hidden', count: 4200}))
              .then(() => {
                const check = () => seqs.length >= 4096
                  ? setTimeout(() => done(seqs.length), 500) : setTimeout(check, 20);
                check();
              });""")
        self.assertEqual(heard_hidden, 4096)
        self.assertFalse(self.app.window_viewable())

        x, y = self.tray_icon_center()
        DESKTOP.click(x, y, button=1)
        wait_until(self.app.window_viewable, what="the window to come back")
        lines = self.app.log_lines()
        self.assertLess(lines.index("tray click left down"), lines.index("tray click left up"))
        heard = self.app.session.execute_async("""
            const check = () => window.__seqs.length >= 4200
              ? done(window.__seqs) : setTimeout(check, 20);
            check();""")
        self.assertEqual(heard, list(range(4200)))

    def test_right_click_opens_the_menu_and_show_brings_back(self):
        self.close_to_tray()
        x, y = self.tray_icon_center()
        DESKTOP.click(x, y, button=3)
        self.app.wait_log("tray click right down")
        self.assertFalse(self.app.window_viewable())
        DESKTOP.keys("Down", "Return")  # the first item: 显示主窗口
        self.app.wait_log("menu show")
        wait_until(self.app.window_viewable, what="the window to come back")

    def open_file_dialog(self, title):
        self.app.session.execute(
            "window.__dialogResult = undefined;"
            "window.__VELTRUN_IPC__.invoke('plugin:dialog|open', {options: {multiple: false,"
            " title: arguments[0]}}).then((v) => window.__dialogResult = ['ok', v],"
            " (e) => window.__dialogResult = ['err', e]);", title)
        dialog = wait_until(lambda: DESKTOP.x11.find_windows(name=f"^{title}$"),
                            what="the file chooser")[0]
        wait_until(lambda: DESKTOP.x11.is_viewable(dialog), what="the file chooser to map")
        x, y, width, height = DESKTOP.x11.geometry(dialog)
        DESKTOP.xdotool("mousemove", x + width // 2, y + height // 2)
        DESKTOP.xdotool("windowfocus", "--sync", dialog)
        return dialog

    def dialog_result(self, dialog):
        try:
            return wait_until(lambda: self.app.session.execute("return window.__dialogResult;"),
                              what="the dialog's answer")
        finally:
            if DESKTOP.x11.is_viewable(dialog):
                DESKTOP.keys("Escape")

    def test_file_dialog_answers_the_chosen_path_or_null(self):
        # ASCII only: xdotool drops characters it has to map onto spare keycodes.
        chosen = os.path.join(DESKTOP.root, "frpc-chosen")
        with open(chosen, "w"):
            pass
        dialog = self.open_file_dialog("选择 frpc 可执行文件")
        DESKTOP.keys("ctrl+l")
        DESKTOP.type_text(chosen)
        time.sleep(0.5)  # the location entry completes what was typed before it takes Return
        DESKTOP.keys("Return")
        self.assertEqual(self.dialog_result(dialog), ["ok", chosen])

        dialog = self.open_file_dialog("取消")
        DESKTOP.keys("Escape")
        self.assertEqual(self.dialog_result(dialog), ["ok", None])


class QuitTest(HostTestCase):
    def test_tray_quit_ends_the_program_with_code_zero(self):
        self.close_to_tray_and_quit()
        self.assertEqual(self.app.exit_code(), 0)
        lines = self.app.log_lines()
        self.assertLess(lines.index("menu quit"), lines.index("exit-requested 0"))

    def close_to_tray_and_quit(self):
        DESKTOP.x11.request_close(self.app.window)
        wait_until(lambda: not self.app.window_viewable(), what="the window to hide")
        plugs = [w for w in DESKTOP.x11.find_windows(class_name="main-tray")
                 if DESKTOP.x11.is_viewable(w)]
        x, y, width, height = DESKTOP.x11.geometry(plugs[0])
        DESKTOP.click(x + width // 2, y + height // 2, button=3)
        self.app.wait_log("tray click right down")
        DESKTOP.keys("Down", "Down", "Return")  # the second item: 退出
        self.app.wait_log("menu quit")


class CloseQuitsTest(HostTestCase):
    args = ("--close-quits",)

    def test_close_that_is_let_through_ends_with_code_zero(self):
        DESKTOP.x11.request_close(self.app.window)
        self.assertEqual(self.app.exit_code(), 0)
        lines = self.app.log_lines()
        self.assertLess(lines.index("close-requested main"), lines.index("exit-requested none"))


class LineReader:
    """The lines a child prints, readable with a timeout."""

    def __init__(self, stream):
        self.lines = queue.Queue()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        for line in stream:
            self.lines.put(line.rstrip("\n"))

    def next(self, timeout=10):
        return self.lines.get(timeout=timeout)


def gdbus(*args):
    result = subprocess.run(["gdbus", "call", "--session", *args], env=DESKTOP.env,
                            capture_output=True, text=True)
    if result.returncode != 0:
        raise AssertionError(f"gdbus call {' '.join(args)}: {result.stderr.strip()}")
    return result.stdout


class IndicatorTrayTest(HostTestCase):
    """Where a StatusNotifierWatcher owns its name, the tray is an indicator, and only that."""

    @classmethod
    def setUpClass(cls):
        cls.watcher = DESKTOP.spawn([WATCHER], stdout=subprocess.PIPE, text=True)
        cls.watcher_lines = LineReader(cls.watcher.stdout)
        assert cls.watcher_lines.next() == "ready"
        super().setUpClass()
        _, sender, service = cls.watcher_lines.next().split(" ")
        cls.item = (sender, service) if service.startswith("/") else (service, "/StatusNotifierItem")

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        try:
            cls.app.wait_exit(0)
            leftovers = [name for name in os.listdir(DESKTOP.env["XDG_RUNTIME_DIR"])
                         if "-tray-" in name]
            assert not leftovers, f"tray icon directories left behind: {leftovers}"
        finally:
            DESKTOP.end(cls.watcher)

    def item_property(self, name):
        destination, path = self.item
        return gdbus("--dest", destination, "--object-path", path, "--method",
                     "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name)

    def test_indicator_replaces_the_xembed_icon(self):
        self.assertFalse([w for w in DESKTOP.x11.find_windows(class_name="main-tray")
                          if DESKTOP.x11.is_viewable(w)])
        directory = re.search(r"'([^']*)'", self.item_property("IconThemePath")).group(1)
        name = re.search(r"'([^']*)'", self.item_property("IconName")).group(1)
        self.assertEqual(os.path.dirname(directory), DESKTOP.env["XDG_RUNTIME_DIR"])
        self.assertEqual(stat.S_IMODE(os.stat(directory).st_mode), 0o700)
        with open(os.path.join(directory, name + ".png"), "rb") as icon:
            self.assertEqual(icon.read(8), b"\x89PNG\r\n\x1a\n")

    def test_menu_show_brings_the_window_back(self):
        DESKTOP.x11.request_close(self.app.window)
        wait_until(lambda: not self.app.window_viewable(), what="the window to hide")
        destination, _ = self.item
        menu = re.search(r"'([^']*)'", self.item_property("Menu")).group(1)
        layout = gdbus("--dest", destination, "--object-path", menu, "--method",
                       "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "@as []")
        items = {label: int(item) for item, label in
                 re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)}
        self.assertEqual(list(items), ["显示主窗口", "退出"])
        gdbus("--dest", destination, "--object-path", menu, "--method",
              "com.canonical.dbusmenu.Event", str(items["显示主窗口"]), "clicked", "<0>", "0")
        self.app.wait_log("menu show")
        wait_until(self.app.window_viewable, what="the window to come back")


class RealFrontEndTest(HostTestCase):
    """The application's own window, embedded front end and command authority in the shell."""
    args = ("--app-context",)

    def setUp(self):
        if self.app.session.execute(
                "return !!document.querySelector('script[src*=\"placeholder\"]');"):
            self.skipTest("the embedded front end is the placeholder (build web/ first)")

    def test_front_end_starts_on_its_tunnel_route_with_its_bridge(self):
        wait_until(lambda: self.app.session.execute(
            "return location.href === 'veltrun://localhost/tunnel' && !!window.frpcApi;"),
            what="the tunnel view with the bridge")
        self.assertEqual(self.app.session.execute("return document.title;"), "Veltrun")

    def test_the_web_process_gets_the_rules_for_the_front_ends_missing_fonts(self):
        rules = os.path.join(DESKTOP.env["XDG_RUNTIME_DIR"], "com.qelvo.veltrun-fonts.conf")
        self.assertIn(rules, DESKTOP.web_process_font_configs())
        with open(rules) as text:
            # No machine has the first family of the page's list: a Mac's system font.
            self.assertIn("<string>-apple-system</string>", text.read())

    def test_the_compiled_in_grants_decide_plugin_calls(self):
        cases = [
            ("plugin:window|set_title", {"value": "x"},
             ("err", "Command plugin:window|set_title not allowed by ACL")),
            ("plugin:dialog|confirm", {"message": "?"},
             ("err", "Command plugin:dialog|confirm not allowed by ACL")),
            ("plugin:event|unlisten", {"event": "tunnel:log", "eventId": 999}, ("ok", None)),
            ("config_lisT", {}, ("err", "Command config_lisT not found")),
        ]
        for command, args, expected in cases:
            with self.subTest(command=command):
                self.assertEqual(self.app.invoke(command, args), expected)
        status, text = self.app.invoke("plugin:shell|spawn", {"program": "sh"})
        self.assertEqual(status, "err")
        self.assertIn("no program is in the shell scope", text)


class SessionEndTest(HostTestCase):
    def test_end_of_the_webdriver_session_quits_with_code_zero(self):
        self.app.stop()
        self.app.wait_log("exit 0")
        lines = self.app.log_lines()
        self.assertLess(lines.index("automation-close"), lines.index("exit-requested 0"))


if __name__ == "__main__":
    HOST, WATCHER = sys.argv.pop(1), sys.argv.pop(1)
    unittest.main(verbosity=2)
