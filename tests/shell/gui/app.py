"""A program under test, started by WebKitWebDriver on the test desktop: the shell's test host
now, the real application with its data directory later (same class, other arguments)."""
import os
import subprocess
import time

from desktop import wait_until
from webdriver import Driver

MAIN_TITLE = "Veltrun"


RECORD_EXIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "record_exit.sh")


class AppUnderTest:
    """`binary` runs with "--automation" and `args`; `log` (test host only) adds --log=PATH.
    The driver starts it through record_exit.sh, so exit_code() tells how it ended."""

    def __init__(self, desktop, binary, args=(), log=None):
        self.desktop = desktop
        self.binary = binary
        self.args = list(args)
        self.log_path = log
        self.session = None
        self.exit_file = os.path.join(desktop.root, f"exit-{id(self)}")

    def start(self):
        args = [self.exit_file, self.binary, "--automation", *self.args]
        if self.log_path:
            args.append(f"--log={self.log_path}")
        self.driver = Driver(self.desktop.start_driver())
        self.driver.wait_ready()
        self.session = self.driver.new_session(RECORD_EXIT, args)
        wait_until(lambda: self.session.execute(
            "return document.readyState === 'complete' && !!window.__VELTRUN_IPC__"),
            what="the page and its bridge")
        self.window = wait_until(lambda: self.desktop.x11.main_window(MAIN_TITLE, shown=True),
                                 what="window main")
        return self

    def invoke(self, command, args=None):
        """('ok', value) or ('err', rejection) of window.__VELTRUN_IPC__.invoke."""
        outcome = self.session.execute_async(
            "window.__VELTRUN_IPC__.invoke(arguments[0], arguments[1] === null ? undefined"
            " : arguments[1]).then((v) => done(['ok', v]), (e) => done(['err', e]));",
            command, args)
        return tuple(outcome)

    def log_lines(self):
        try:
            with open(self.log_path) as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def wait_log(self, line, timeout=10):
        wait_until(lambda: line in self.log_lines(), timeout=timeout, what=f"log line {line!r}")

    def window_viewable(self):
        return self.desktop.x11.is_viewable(self.window)

    def stop(self):
        if self.session:
            self.session.close()
            self.session = None

    def wait_exit(self, code=0):
        """The host logs its exit code as its last act."""
        self.wait_log(f"exit {code}")

    def exit_code(self, timeout=10):
        def recorded():
            try:
                with open(self.exit_file) as recorded_file:
                    return recorded_file.read().strip()
            except FileNotFoundError:
                return None
        return int(wait_until(recorded, timeout=timeout, what="the program's exit code"))
