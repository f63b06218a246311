"""What the program costs while nobody uses it: CPU and context switches of each of its
processes over a quiet stretch, window shown and then hidden. Used by bench/run.py.

A run starts the program under WebDriver with "minimise to tray" on and N stored tunnels,
starts each, once the tunnel page has loaded, with the tests' fake frpc printing one line every
10 s (a quiet tunnel), lets the page settle, measures a stretch with the window shown, closes it
to the tray (the desktop runs a tray host), lets it settle again and measures a stretch hidden.
The reference takes the same steps with no tunnels: bench/reference's bare web view with
--close-hides hides on a close request as the app does. WebDriver is attached throughout, to both
alike, and idle meanwhile.

CPU is user + system time of each process (its threads, ended ones included); context switches
are voluntary + involuntary ones of its threads, summed over the threads alive at the stretch's
end (a thread that ends within the stretch takes its count along)."""
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "shell", "gui"))

import bench_profile  # noqa: E402
from app import AppUnderTest  # noqa: E402
from desktop import wait_until  # noqa: E402

SETTLE_SECONDS = 5.0
# The tunnel page offers its actions once it has loaded, and then listens for each tunnel's events.
PAGE_FOLLOWS = "return !!document.querySelector('.tunnel-page__header .el-button--primary');"
STATES = ("shown", "hidden")
ROLES = ("UI", "web", "network")


def _sample(pids):
    return {role: (bench_profile.cpu_ticks(pid), bench_profile.switches(pid))
            for role, pid in pids.items()}


def _cost(before, after):
    """{role: (CPU ms, context switches)} between two samples."""
    tick_ms = 1000 / os.sysconf("SC_CLK_TCK")
    cost = {}
    for role, (ticks, threads) in after.items():
        ticks_before, threads_before = before[role]
        cost[role] = ((ticks - ticks_before) * tick_ms,
                      sum(count - threads_before.get(tid, 0) for tid, count in threads.items()))
    return cost


def quiet_stretch(pids, seconds):
    before = _sample(pids)
    time.sleep(seconds)
    return _cost(before, _sample(pids))


def measure(desktop, binary, fake_frpc, tunnels, seconds, run_name, args=()):
    """{"shown"|"hidden": {role: (CPU ms, context switches)}} of one run."""
    ids = [f"quiet-{n + 1}" for n in range(tunnels)]
    bench_profile.prepare(desktop, run_name, fake_frpc, map(bench_profile.tunnel, ids),
                          minimize_to_tray=True)
    app = AppUnderTest(desktop, binary, args).start()
    pids = {}
    try:
        if ids:
            # Started as a user starts them, once the page has loaded: it then follows each start
            # and shows each tunnel's running time. Started sooner, a tunnel would be found
            # running without one, and the stretch would measure a page with less on it.
            wait_until(lambda: app.session.execute(PAGE_FOLLOWS), what="the tunnel page to load")
        for tunnel_id in ids:
            outcome = app.invoke("frpc_start", {"id": tunnel_id,
                                                "iniContent": bench_profile.QUIET_INI})
            if outcome[0] != "ok":
                raise RuntimeError(f"{binary}: frpc_start {tunnel_id}: {outcome}")
        time.sleep(SETTLE_SECONDS)
        pids = bench_profile.processes(desktop, binary)
        if "UI" not in pids or "web" not in pids:
            raise RuntimeError(f"{binary}: its processes were not found ({pids})")
        figures = {"shown": quiet_stretch(pids, seconds)}
        desktop.x11.request_close(app.window)
        wait_until(lambda: not app.window_viewable(), what="the window to hide")
        time.sleep(SETTLE_SECONDS)
        figures["hidden"] = quiet_stretch(pids, seconds)
        for tunnel_id in ids:
            app.invoke("frpc_stop", {"id": tunnel_id})
        return figures
    finally:
        app.stop()
        # The reference hides on the session's close request, as it would on the user's, and
        # stays: a program left hidden would be the next run's load (and its window its double).
        if "UI" in pids:
            bench_profile.end(pids["UI"])


def ui_and_web(cost):
    """(CPU ms, context switches) of the UI and the web process together."""
    return tuple(cost["UI"][i] + cost["web"][i] for i in (0, 1))


def format_figures(figures):
    parts = []
    for state in STATES:
        cost = figures[state]
        cpu, switched = ui_and_web(cost)
        each = ", ".join(f"{role} {cost[role][0]:.0f} ms / {cost[role][1]}"
                         for role in ROLES if role in cost)
        parts.append(f"{state}: UI + web {cpu:.0f} ms / {switched} switches ({each})")
    return "; ".join(parts)
