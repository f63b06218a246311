"""The Windows program's start-up under wine64: the WebView2 runtime check and what follows it.
There is no WebView2 runtime here, so a start past the check ends where the web view's
environment is to be created, with the failure on standard error and in a box titled "Veltrun".
Each case starts from a prefix without any of the runtime's keys.
Run by run_startup_tests.sh."""
import getpass
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "shell", "gui"))

from desktop import Desktop, wait_until  # noqa: E402

WINE64 = None
VELTRUN = None
DESKTOP = None

MISSING_TITLE = "WebView2 运行时缺失"
CLIENT = r"Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
RUNTIME_KEYS = [
    r"HKLM\SOFTWARE" + "\\" + CLIENT,
    r"HKLM\SOFTWARE\WOW6432Node" + "\\" + CLIENT,
    r"HKCU\SOFTWARE" + "\\" + CLIENT,
    r"HKCU\SOFTWARE\WOW6432Node" + "\\" + CLIENT,
]
BUILD_FAILED = re.compile(
    r"^failed to build the application: cannot create the WebView2 environment: .+\n$")
LOADER_MISSING = re.compile(
    r"^failed to build the application: cannot load WebView2Loader\.dll: .+\n$")
FAILURE_TITLE = "^Veltrun$"
# Wine's trace of the text a message box is given, the one way to read it from outside: the
# box's static text is no X11 property. The text is in Wine's debugstr_w form.
BOX_TRACE = re.compile(r'^[0-9a-f]+:trace:msgbox:MSGBOX_OnInit L"((?:[^"\\]|\\.)*)"(\.\.\.)?',
                       re.M)
TRACE_LINE = re.compile(r"^[0-9a-f]+:trace:msgbox:.*\n", re.M)


def setUpModule():
    global DESKTOP
    DESKTOP = Desktop().start(tray=False)
    DESKTOP.env.update({"WINEPREFIX": os.path.join(DESKTOP.root, "wine-prefix"),
                        "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="})
    # The prefix's first start sets it up, which takes a while; the cases time their own starts.
    wine("cmd", "/c", "exit", timeout=180)


def tearDownModule():
    subprocess.run([os.path.join(os.path.dirname(WINE64), "wineserver"), "-k"], env=DESKTOP.env,
                   check=False)
    DESKTOP.stop()


def wine(*args, timeout=60):
    return subprocess.run([WINE64, *args], env=DESKTOP.env, capture_output=True, timeout=timeout)


def data_dir():
    """The per-user data directory that set-up creates first: while it is absent, set-up has not
    run, so no store was read and no frpc started."""
    return os.path.join(DESKTOP.env["WINEPREFIX"], "drive_c", "users", getpass.getuser(),
                        "AppData", "Roaming", "com.qelvo.veltrun")


def undo_debugstr(text):
    escapes = {"n": "\n", "r": "\r", "t": "\t", '"': '"', "\\": "\\"}
    return re.sub(r"\\([0-9a-f]{4}|.)",
                  lambda m: escapes.get(m[1]) or chr(int(m[1], 16)), text)


def program_windows():
    return [w for w in DESKTOP.x11.find_windows(name=".")
            if DESKTOP.xdotool("getwindowname", w).strip() not in ("", "Default IME")]


class StartUp(unittest.TestCase):
    def start(self, exe=None, box_trace=False):
        env = DESKTOP.env
        if box_trace:
            env = {**env, "WINEDEBUG": "-all,+msgbox"}
        return subprocess.Popen([WINE64, exe or VELTRUN], env=env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

    def expect_failure_box(self, program):
        """Waits for the failure box of a program started with box_trace, checks that the
        program waits for it, dismisses it and returns the program's exit code, standard output
        and standard error (Wine's trace taken out) and the box's text."""
        # A start on a loaded machine has been seen to take over a minute to reach the box.
        try:
            box = wait_until(lambda: DESKTOP.x11.find_windows(name=FAILURE_TITLE), timeout=180,
                             what="the failure box")[0]
        except AssertionError:
            program.kill()
            out, err = program.communicate(timeout=30)
            raise AssertionError(f"no failure box; the program's exit code {program.returncode},"
                                 f" its output {out!r} {err!r}") from None
        time.sleep(0.5)
        self.assertIsNone(program.poll(), "the program did not wait for the box")
        DESKTOP.xdotool("key", "--window", box, "Return")
        out, err = program.communicate(timeout=30)
        shown = BOX_TRACE.search(err)
        self.assertIsNotNone(shown, err)
        self.assertIsNone(shown[2], "the box's text is longer than Wine's trace shows")
        return program.returncode, out, TRACE_LINE.sub("", err), undo_debugstr(shown[1])

    def assert_nothing_began(self):
        self.assertFalse(os.path.exists(data_dir()), "the data directory was created")
        self.assertEqual(program_windows(), [])

    def test_without_the_runtime_the_message_box_waits_then_exit_code_1(self):
        program = self.start()
        box = wait_until(lambda: DESKTOP.x11.find_windows(name=MISSING_TITLE), timeout=60,
                         what="the message box")[0]
        time.sleep(0.5)
        self.assertIsNone(program.poll(), "the program did not wait for the box")
        self.assertFalse(os.path.exists(data_dir()), "the data directory was created")
        DESKTOP.xdotool("key", "--window", box, "Return")
        out, err = program.communicate(timeout=30)
        self.assertEqual(program.returncode, 1, err)
        self.assertEqual((out, err), ("", ""))
        self.assert_nothing_began()

    def test_any_of_the_four_keys_passes_the_check_to_the_build_failure_and_its_box(self):
        for key in RUNTIME_KEYS:
            with self.subTest(key=key):
                self.assertEqual(wine("reg", "add", key, "/f").returncode, 0)
                program = self.start(box_trace=True)
                try:
                    code, out, err, text = self.expect_failure_box(program)
                finally:
                    program.kill()
                    wine("reg", "delete", key, "/f")
                self.assertEqual(code, 101, err)
                self.assertRegex(err, BUILD_FAILED)
                self.assertEqual(text + "\n", err)
                self.assertEqual(out, "")
                self.assertEqual(DESKTOP.x11.find_windows(name=MISSING_TITLE), [])
                self.assert_nothing_began()

    def test_without_the_loader_beside_it_the_box_tells_so_then_exit_code_101(self):
        self.assertEqual(wine("reg", "add", RUNTIME_KEYS[2], "/f").returncode, 0)
        alone = tempfile.mkdtemp(dir=DESKTOP.root)
        program = self.start(shutil.copy(VELTRUN, alone), box_trace=True)
        try:
            code, out, err, text = self.expect_failure_box(program)
        finally:
            program.kill()
            wine("reg", "delete", RUNTIME_KEYS[2], "/f")
            shutil.rmtree(alone, ignore_errors=True)
        self.assertEqual(code, 101, err)
        self.assertRegex(err, LOADER_MISSING)
        self.assertEqual(text + "\n", err)
        self.assertEqual(out, "")
        self.assert_nothing_began()


if __name__ == "__main__":
    WINE64, VELTRUN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
