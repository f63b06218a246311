#!/usr/bin/env python3
"""frpc output through the real program to its page, run by hand (nothing builds it):

    dbus-run-session -- bench/shell/log_throughput.py FAKE_FRPC APP [APP ...] [--lines N]

APP is the program of an automation build (build/veltrun), FAKE_FRPC the tests' stand-in for
frpc (build/tests/fixtures/fake_frpc); give several programs to compare them: their runs
alternate, so all see the same machine load. Needs what the desktop tests need (Xvfb, trayer,
WebKitWebDriver; scripts/deps.sh gui).

Each run starts the program with one stored tunnel on a private X server; the tunnel page
listens to its events as always. A fake frpc then writes N lines of --length bytes as fast as
it can, and the page measures:
  - lines/s: lines reaching a listener of "tunnel:log" from the first to the last;
  - frame gap: the longest time between two animation frames while lines arrive;
  - loop answer: the longest round trip of a call answered on the event-loop thread, made
    every few milliseconds meanwhile (bounds the longest time the loop was busy, plus the page);
  - UI loop answer: the longest answer of the program's event loop alone to a window manager's
    ping (_NET_WM_PING, loop_ping.py), sent every few milliseconds while the page measures.
Twice per round: with the log dialog closed (the store takes the lines) and open on the tunnel.
Prints each run and, per program and case, the median over the rounds. run() does the same for
another script and answers the figures."""
import argparse
import os
import statistics
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "shell", "gui"))

import bench_profile  # noqa: E402
from app import AppUnderTest  # noqa: E402
from desktop import Desktop, wait_until  # noqa: E402
from loop_ping import LoopPinger  # noqa: E402

TUNNEL = bench_profile.tunnel("bench")
CASES = ("dialog closed", "dialog open")

OPEN_DIALOG = """
const button = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '日志');
if (!button) return done(false);
button.click();
setTimeout(() => done(!!document.querySelector('.log-container')), 500);
"""

MEASURE = """
const [lines, ini] = arguments;
const ipc = window.__VELTRUN_IPC__;
(async () => {
  let count = 0, first = 0, last = 0;
  const unlisten = await window.frpcApi.onTunnelLog((id) => {
    if (id !== 'bench') return;
    last = performance.now();
    if (count++ === 0) first = last;
  });
  let running = true, frameGap = 0, loopAnswer = 0;
  let previous = performance.now();
  const onFrame = (now) => {
    if (count > 0) frameGap = Math.max(frameGap, now - previous);
    previous = now;
    if (running) requestAnimationFrame(onFrame);
  };
  requestAnimationFrame(onFrame);
  const probe = async () => {
    while (running) {
      const start = performance.now();
      await ipc.invoke('plugin:event|unlisten', { event: 'tunnel:log', eventId: 999999 });
      if (count > 0) loopAnswer = Math.max(loopAnswer, performance.now() - start);
      await new Promise((resolve) => setTimeout(resolve, 4));
    }
  };
  const probing = probe();
  await ipc.invoke('frpc_start', { id: 'bench', iniContent: ini });
  const deadline = performance.now() + 120000;
  while (count < lines && performance.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  running = false;
  await probing;
  await unlisten();
  await ipc.invoke('frpc_stop', { id: 'bench' });
  return { count, seconds: (last - first) / 1000, frameGap, loopAnswer };
})().then(done, (error) => done(String(error)));
"""


def measure(desktop, app_path, fake_frpc, run_name, lines, length):
    """{case: {"lines/s", "frame gap ms", "loop answer ms"}} of one run of the program."""
    bench_profile.prepare(desktop, run_name, fake_frpc, [TUNNEL])
    app = AppUnderTest(desktop, app_path).start()
    try:
        session = app.session
        session.set_script_timeout(180_000)
        wait_until(lambda: session.execute(
            "return !!document.querySelector('.tunnel-card, .el-card');"), timeout=20,
            what="the tunnel card")
        ini = f"#fake lines out {lines} {length}\n#fake hang\n"
        figures = {}
        for case in CASES:
            if case == "dialog open" and not session.execute_async(OPEN_DIALOG):
                raise RuntimeError(f"{app_path}: the log dialog did not open")
            with LoopPinger(desktop.x11.display_name, app.window) as pinger:
                result = session.execute_async(MEASURE, lines, ini)
            if not isinstance(result, dict):
                raise RuntimeError(f"{app_path}: {case}: {result}")
            if result["count"] < lines:
                raise RuntimeError(f"{app_path}: {case}: {result['count']} of {lines} lines")
            figures[case] = {
                "lines/s": (lines - 1) / result["seconds"] if result["seconds"] > 0 else 0.0,
                "frame gap ms": result["frameGap"],
                "loop answer ms": result["loopAnswer"],
                "UI loop answer ms": pinger.longest * 1000,
            }
        return figures
    finally:
        app.stop()


def run(apps, fake_frpc, lines=200_000, length=100, rounds=3, report=print):
    """{app: {case: {figure: median over the rounds}}}; `report` gets each run."""
    desktop = Desktop().start(tray=True)
    results = {app: {case: [] for case in CASES} for app in apps}
    try:
        for round_number in range(1, rounds + 1):
            order = apps if round_number % 2 else list(reversed(apps))
            for index, app in enumerate(order):
                figures = measure(desktop, app, fake_frpc, f"run-{round_number}-{index}", lines,
                                  length)
                for case, values in figures.items():
                    results[app][case].append(values)
                    report(f"round {round_number} {app} {case}: " + format_figures(values))
    finally:
        desktop.stop()
    return {app: {case: {name: statistics.median(run[name] for run in runs) for name in runs[0]}
                  for case, runs in cases.items()}
            for app, cases in results.items()}


def format_figures(values):
    return (f"{values['lines/s']:,.0f} lines/s, frame gap {values['frame gap ms']:.0f} ms, "
            f"loop answer {values['loop answer ms']:.0f} ms, "
            f"UI loop answer {values['UI loop answer ms']:.1f} ms")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("fake_frpc")
    parser.add_argument("apps", nargs="+")
    parser.add_argument("--lines", type=int, default=200_000)
    parser.add_argument("--length", type=int, default=100)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()

    figures = run([os.path.abspath(app) for app in options.apps],
                  os.path.abspath(options.fake_frpc), options.lines, options.length,
                  options.rounds, lambda line: print(line, flush=True))
    print(f"\nmedian of {options.rounds} rounds, {options.lines:,} lines of {options.length} bytes:")
    for app, cases in figures.items():
        for case, values in cases.items():
            print(f"  {app} {case}: {format_figures(values)}")


if __name__ == "__main__":
    main()
