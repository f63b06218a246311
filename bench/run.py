#!/usr/bin/env python3
"""The app against the bare web view, figure by figure, run by hand:

    bench/run.py [--build DIR] [--runs N] [--calls N]

Builds nothing. DIR (default build-bench) must hold an automation build with the benchmarks,
best optimised, e.g.:

    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRUN_AUTOMATION=ON
    cmake --build build-bench -j2

from which it runs DIR/veltrun (the app), DIR/bench/reference/veltrun_bare_webview (the bare
web view with the app's settings, one-line page and echo handler) and
DIR/bench/records/records_bench. Needs what the desktop tests need (Xvfb, dbus-run-session,
WebKitWebDriver, xdotool; scripts/deps.sh gui).

The app and the reference run interleaved, N runs each, every other run in the opposite order:
  - start-up (bench/startup): exec -> first frame, CPU of all processes until then, PSS of the
    UI and WebKit processes after load;
  - bridge (bench/shell): a small command ("frpc_status", a pool task in the app; echoed at
    once by the reference) through window.__VELTRUN_IPC__.invoke, one call at a time
    (median, p99 over every call of every run) and 8 in flight (time per call);
  - frpc log lines per second reaching the page (bench/shell/log_throughput.py, when present:
    its bench_figures(build_dir, runs) answers {"closed": lines/s, "open": lines/s,
    "open_gap_ms": largest frame gap}); the app only;
  - records (bench/records): ours against each peer, as that program prints it.
Prints one table: app, reference and app / reference, medians over the runs."""
import argparse
import importlib.util
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(HERE, "startup"))
sys.path.insert(0, os.path.join(HERE, "shell"))

import startup_bench  # noqa: E402
import bridge_round_trip  # noqa: E402
from desktop import Desktop  # noqa: E402  (bridge_round_trip put the desktop tests' path)

BRIDGE_CALL = ("frpc_status", {"id": "bench"})
IN_FLIGHT = 8
NONE = "—"


def interleaved(runs, programs, measure):
    """{name: [measure(path) of each run]}, the programs taking turns."""
    results = {name: [] for name in programs}
    for run in range(runs):
        order = list(programs.items())
        for name, path in order if run % 2 == 0 else reversed(order):
            results[name].append(measure(path))
            print(f"  {name} run {run + 1}/{runs}", file=sys.stderr, flush=True)
    return results


def start_up(programs, runs):
    with startup_bench.private_display() as (x11, env, scratch):
        for path in programs.values():
            startup_bench.one_run(path, x11, env, scratch)  # warms the file cache; not counted
        return interleaved(runs, programs,
                           lambda path: startup_bench.one_run(path, x11, env, scratch))


def bridge(programs, runs, calls):
    command, args = BRIDGE_CALL

    def measure(path):
        with bridge_round_trip.running(desktop, path) as session:
            return (bridge_round_trip.call_times(session, command, args, calls),
                    bridge_round_trip.in_flight_time(session, command, args, calls, IN_FLIGHT))

    desktop = Desktop().start(tray=False)
    try:
        return interleaved(runs, programs, measure)
    finally:
        desktop.stop()


def log_throughput_module():
    """bench/shell/log_throughput.py, or None while nothing measures the log figures."""
    path = os.path.join(HERE, "shell", "log_throughput.py")
    if not os.path.exists(path):
        return None
    spec = importlib.util.spec_from_file_location("log_throughput", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    if not hasattr(module, "bench_figures"):
        sys.exit(f"{path} has no bench_figures(build_dir, runs) for this command to call")
    return module


RATIO_LINE = re.compile(r"^(?P<what>.+?):\s+ours\s+(?P<ours>[\d.]+) ms\s+(?P<peer>\S+)\s+"
                        r"(?P<theirs>[\d.]+) ms\s+ours / ")


def records(binary, runs):
    """[(what, peer, ours ms, theirs ms)] as the records benchmark prints them."""
    output = subprocess.run([binary, f"--benchmark_repetitions={runs}",
                             "--benchmark_report_aggregates_only=true"],
                            check=True, capture_output=True, text=True).stdout
    figures = [(m["what"], m["peer"], float(m["ours"]), float(m["theirs"]))
               for m in map(RATIO_LINE.match, output.splitlines()) if m]
    if not figures:
        sys.exit(f"{binary} printed no ratio of ours to a peer:\n{output}")
    return figures


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(fraction * len(ordered)))]


def row(figure, app, reference=None, unit="", digits=1):
    def text(value):
        return NONE if value is None else f"{value:,.{digits}f} {unit}".strip()
    ratio = f"{app / reference:.2f}" if app is not None and reference else NONE
    print(f"{figure:48} {text(app):>14} {text(reference):>14} {ratio:>8}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--calls", type=int, default=2000, help="bridge calls per run and kind")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    programs = {"app": os.path.join(build, "veltrun"),
                "reference": os.path.join(build, "bench", "reference", "veltrun_bare_webview")}
    records_bench = os.path.join(build, "bench", "records", "records_bench")
    missing = [p for p in (*programs.values(), records_bench) if not os.access(p, os.X_OK)]
    if missing:
        sys.exit(f"not built: {', '.join(missing)} (see bench/run.py --help)")
    startup_bench.in_session_bus()
    logs_module = log_throughput_module()

    print(f"start-up, {options.runs} runs each", file=sys.stderr)
    started = start_up(programs, options.runs)
    print(f"bridge, {options.runs} runs each", file=sys.stderr)
    bridged = bridge(programs, options.runs, options.calls)
    print("log throughput", file=sys.stderr)
    logs = logs_module.bench_figures(build, options.runs) if logs_module else {}
    print("records", file=sys.stderr)
    peers = records(records_bench, options.runs)

    def median(results, figure):
        return {name: statistics.median(figure(r) for r in runs)
                for name, runs in results.items()}

    load = os.getloadavg()[0]
    print(f"\n{options.runs} runs each, medians; build {build}; load {load:.1f}\n")
    print(f"{'figure':48} {'app':>14} {'reference':>14} {'ratio':>8}")
    painted = median(started, lambda r: r.painted * 1000)
    row("exec -> first frame", painted["app"], painted["reference"], "ms", 0)
    cpu = median(started, lambda r: r.cpu * 1000)
    row("CPU to first frame, all processes", cpu["app"], cpu["reference"], "ms", 0)
    pss = median(started, lambda r: sum(v[1] for v in r.memory.values()) / 1024)
    row("PSS of all processes after load", pss["app"], pss["reference"], "MiB")
    calls = {name: [t for times, _ in runs for t in times] for name, runs in bridged.items()}
    row("bridge round trip, one call at a time: median", statistics.median(calls["app"]),
        statistics.median(calls["reference"]), "ms", 3)
    row("bridge round trip, one call at a time: p99", percentile(calls["app"], 0.99),
        percentile(calls["reference"], 0.99), "ms", 3)
    flight = median(bridged, lambda r: r[1])
    row(f"{IN_FLIGHT} calls in flight, time per call", flight["app"], flight["reference"],
        "ms", 3)
    row("frpc lines/s to the page, log dialog closed", logs.get("closed"), digits=0)
    row("frpc lines/s to the page, log dialog open", logs.get("open"), digits=0)
    row("  largest frame gap, log dialog open", logs.get("open_gap_ms"), unit="ms", digits=0)
    for what, peer, ours, theirs in peers:
        row(f"records {what} (ours vs {peer})", ours, theirs, "ms", 2)
    if logs_module is None:
        print("\n(no bench/shell/log_throughput.py: the log figures are not measured yet)")


if __name__ == "__main__":
    main()
