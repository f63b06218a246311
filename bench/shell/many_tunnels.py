"""The program's start with many stored tunnels, seen through WebDriver. Used by bench/run.py.

From just before WebDriver is asked for the session (which starts the program) until:
  - first card: the tunnel page shows a tunnel card (seen by a poll every POLL_SECONDS, answered
    after the next animation frame, so the card has been laid out and painted);
  - store loaded: the tunnel store holds every tunnel's status and log (its initialized flag);
then, SETTLE_SECONDS later, the resident memory of the web process. The reference (the bare
web view) has no tunnels: its figure is the time until its page has loaded, and its memory."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "shell", "gui"))

import bench_profile  # noqa: E402
from app import RECORD_EXIT  # noqa: E402
from webdriver import Driver, WebDriverError  # noqa: E402

POLL_SECONDS = 0.02
SETTLE_SECONDS = 2.0
TIMEOUT_SECONDS = 600.0

FIRST_CARD = """
if (!document.querySelector('.tunnel-card')) return done(false);
requestAnimationFrame(() => setTimeout(() => done(true)));
"""
STORE_LOADED = """
const app = document.querySelector('#app')?.__vue_app__;
return !!app?.config.globalProperties.$pinia?.state.value.tunnel?.initialized;
"""
PAGE_LOADED = "return document.readyState === 'complete';"


def _seconds_until(session, start, script, asynchronous=False):
    while True:
        try:
            seen = (session.execute_async(script) if asynchronous else session.execute(script))
        except WebDriverError:
            seen = False  # the page is still being loaded
        now = time.monotonic()
        if seen:
            return now - start
        if now - start > TIMEOUT_SECONDS:
            raise RuntimeError(f"not seen in {TIMEOUT_SECONDS:.0f} s: {script.strip()}")
        time.sleep(POLL_SECONDS)


def measure(desktop, binary, fake_frpc, count, run_name, reference=False):
    """{"first card" (or "page loaded"), "store loaded" (app only): seconds, "web RSS": KiB}."""
    bench_profile.prepare(desktop, run_name, fake_frpc,
                          (bench_profile.tunnel(f"tunnel-{n + 1:05}") for n in range(count)))
    driver = Driver(desktop.start_driver())
    driver.wait_ready()
    start = time.monotonic()
    session = driver.new_session(RECORD_EXIT, [os.path.join(desktop.root, f"exit-{run_name}"),
                                               binary, "--automation"])
    try:
        session.set_script_timeout(int(TIMEOUT_SECONDS * 1000))
        if reference:
            figures = {"page loaded": _seconds_until(session, start, PAGE_LOADED)}
        else:
            figures = {"first card": _seconds_until(session, start, FIRST_CARD, True),
                       "store loaded": _seconds_until(session, start, STORE_LOADED)}
        time.sleep(SETTLE_SECONDS)
        web = bench_profile.processes(desktop, binary).get("web")
        figures["web RSS"] = bench_profile.rss_kib(web) if web else None
        return figures
    finally:
        session.close()
