"""The Windows program's start-up under wine64: the WebView2 runtime check and what follows it.
There is no WebView2 runtime here, so a start past the check ends where the web view's
environment is to be created. Each case starts from a prefix without any of the runtime's keys.
Run by run_startup_tests.sh."""
import getpass
import os
import re
import subprocess
import sys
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


def program_windows():
    return [w for w in DESKTOP.x11.find_windows(name=".")
            if DESKTOP.xdotool("getwindowname", w).strip() not in ("", "Default IME")]


class StartUp(unittest.TestCase):
    def start(self):
        return subprocess.Popen([WINE64, VELTRUN], env=DESKTOP.env, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)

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

    def test_any_of_the_four_keys_passes_the_check(self):
        for key in RUNTIME_KEYS:
            with self.subTest(key=key):
                self.assertEqual(wine("reg", "add", key, "/f").returncode, 0)
                try:
                    program = self.start()
                    out, err = program.communicate(timeout=60)
                finally:
                    wine("reg", "delete", key, "/f")
                self.assertEqual(program.returncode, 101, err)
                self.assertRegex(err, BUILD_FAILED)
                self.assertEqual(out, "")
                self.assertEqual(DESKTOP.x11.find_windows(name=MISSING_TITLE), [])
                self.assert_nothing_began()


if __name__ == "__main__":
    WINE64, VELTRUN = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0], "-v"])
