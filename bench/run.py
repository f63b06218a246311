#!/usr/bin/env python3
"""The app against the bare web view, figure by figure, run by hand:

    bench/run.py [--build DIR] [--runs N] [--calls N] [--records-only]

Builds nothing. DIR (default build-bench) must hold an automation build with the benchmarks,
best optimised, e.g.:

    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRUN_AUTOMATION=ON \
        -DVELTRUN_BENCH=ON
    cmake --build build-bench -j2

from which it runs DIR/veltrun (the app), DIR/bench/reference/veltrun_bare_webview (the bare
web view with the app's settings, one-line page and echo handler) and
DIR/bench/records/records_bench. Needs what the desktop tests need (Xvfb, dbus-run-session,
WebKitWebDriver, xdotool; scripts/deps.sh gui).

The app and the reference run interleaved, N runs each, every other run in the opposite order:
  - start-up (bench/startup): exec -> first frame, CPU of all processes until then, PSS of the
    UI and WebKit processes after load; also of the stack's floor, the reference serving
    dist-floor (what the front end's entry installs, mounting one box; scripts/web.sh builds
    it), so that the app's own share shows apart from the stack's;
  - bridge (bench/shell): a small command ("frpc_status", a pool task in the app; echoed at
    once by the reference) through window.__VELTRUN_IPC__.invoke, one call at a time
    (median, p99 over every call of every run) and 8 in flight (time per call);
  - frpc log lines per second reaching the page (bench/shell/log_throughput.py), with the
    longest frame gap, the longest answer of a loop call and the longest answer of the event
    loop alone to a window ping meanwhile, log dialog closed and open; the app only;
  - records (bench/records): ours against each peer, as that program prints it, the
    repetitions of every reader and writer in one random order so that ours and each peer's
    share the machine's moods. The serde_json peer is a Rust program that the build makes
    when it finds cargo (scripts/deps.sh test); without it the table says it was not measured.
Prints one table: app, reference and app / reference, medians over the runs.

--records-only runs the records alone, which needs nothing but records_bench: a build without
the shell will do (-DVELTRUN_SHELL=OFF), and no desktop."""
import argparse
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
import log_throughput  # noqa: E402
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


def start_up(commands, runs):
    """commands: {name: [program, argument...]}."""
    def measure(command):
        return startup_bench.one_run(command[0], x11, env, scratch, command[1:])

    with startup_bench.private_display() as (x11, env, scratch):
        for command in commands.values():
            measure(command)  # warms the file cache; not counted
        return interleaved(runs, commands, measure)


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


RATIO_LINE = re.compile(r"^(?P<what>.+?):\s+ours\s+(?P<ours>[\d.]+) ms\s+(?P<peer>\S+)\s+"
                        r"(?P<theirs>[\d.]+) ms\s+ours / ")


NOT_MEASURED = re.compile(r"^(?P<peer>\S+): not measured: (?P<why>.+)$")


def records(binary, runs):
    """[(what, peer, ours ms, theirs ms)] as the records benchmark prints them, and
    {peer: why} for each peer it could not measure."""
    output = subprocess.run([binary, f"--benchmark_repetitions={runs}",
                             "--benchmark_report_aggregates_only=true",
                             "--benchmark_enable_random_interleaving=true"],
                            check=True, capture_output=True, text=True).stdout
    lines = output.splitlines()
    figures = [(m["what"], m["peer"], float(m["ours"]), float(m["theirs"]))
               for m in map(RATIO_LINE.match, lines) if m]
    if not figures:
        sys.exit(f"{binary} printed no ratio of ours to a peer:\n{output}")
    return figures, {m["peer"]: m["why"] for m in map(NOT_MEASURED.match, lines) if m}


def records_rows(peers, unmeasured):
    for what, peer, ours, theirs in peers:
        row(f"records {what} (ours vs {peer})", ours, theirs, "ms", 2)
    for peer, why in unmeasured.items():
        print(f"records (ours vs {peer}): not measured: {why}")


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
    parser.add_argument("--records-only", action="store_true",
                        help="run only the records benchmark (no app, no desktop)")
    options = parser.parse_args()
    build = os.path.abspath(options.build)
    records_bench = os.path.join(build, "bench", "records", "records_bench")
    if options.records_only:
        if not os.access(records_bench, os.X_OK):
            sys.exit(f"not built: {records_bench} (see bench/run.py --help)")
        peers, unmeasured = records(records_bench, options.runs)
        load = os.getloadavg()[0]
        print(f"\n{options.runs} repetitions each, medians; build {build}; load {load:.1f}\n")
        print(f"{'figure':48} {'ours':>14} {'peer':>14} {'ratio':>8}")
        records_rows(peers, unmeasured)
        return
    programs = {"app": os.path.join(build, "veltrun"),
                "reference": os.path.join(build, "bench", "reference", "veltrun_bare_webview")}
    fake_frpc = os.path.join(build, "tests", "fixtures", "fake_frpc")
    missing = [p for p in (*programs.values(), records_bench, fake_frpc)
               if not os.access(p, os.X_OK)]
    if missing:
        sys.exit(f"not built: {', '.join(missing)} (see bench/run.py --help)")
    startup_bench.in_session_bus()

    commands = {name: [path] for name, path in programs.items()}
    floor = os.path.join(ROOT, "dist-floor")
    if os.path.isfile(os.path.join(floor, "index.html")):
        commands["floor"] = [programs["reference"], "--page", floor]
    else:
        print(f"stack floor not measured: {floor} not built (scripts/web.sh build)",
              file=sys.stderr)
    print(f"start-up, {options.runs} runs each", file=sys.stderr)
    started = start_up(commands, options.runs)
    print(f"bridge, {options.runs} runs each", file=sys.stderr)
    bridged = bridge(programs, options.runs, options.calls)
    print("log throughput", file=sys.stderr)
    logs = log_throughput.run([programs["app"]], fake_frpc, rounds=options.runs,
                              report=lambda line: print(f"  {line}", file=sys.stderr, flush=True))
    logs = logs[programs["app"]]
    print("records", file=sys.stderr)
    peers, unmeasured = records(records_bench, options.runs)

    def median(results, figure):
        return {name: statistics.median(figure(r) for r in runs)
                for name, runs in results.items()}

    load = os.getloadavg()[0]
    print(f"\n{options.runs} runs each, medians; build {build}; load {load:.1f}\n")
    print(f"{'figure':48} {'app':>14} {'reference':>14} {'ratio':>8}")
    start_up_figures = (
        ("exec -> first frame", lambda r: r.painted * 1000, "ms", 0),
        ("CPU to first frame, all processes", lambda r: r.cpu * 1000, "ms", 0),
        ("PSS of all processes after load",
         lambda r: sum(v[1] for v in r.memory.values()) / 1024, "MiB", 1),
    )
    for figure, value, unit, digits in start_up_figures:
        medians = median(started, value)
        row(figure, medians["app"], medians["reference"], unit, digits)
        if "floor" in medians:
            row("  stack floor (app column) vs reference", medians["floor"],
                medians["reference"], unit, digits)
            row("  app vs stack floor (reference column)", medians["app"], medians["floor"],
                unit, digits)
    calls = {name: [t for times, _ in runs for t in times] for name, runs in bridged.items()}
    row("bridge round trip, one call at a time: median", statistics.median(calls["app"]),
        statistics.median(calls["reference"]), "ms", 3)
    row("bridge round trip, one call at a time: p99", percentile(calls["app"], 0.99),
        percentile(calls["reference"], 0.99), "ms", 3)
    flight = median(bridged, lambda r: r[1])
    row(f"{IN_FLIGHT} calls in flight, time per call", flight["app"], flight["reference"],
        "ms", 3)
    for case, figures in logs.items():
        row(f"frpc lines/s to the page, {case}", figures["lines/s"], digits=0)
        row("  longest frame gap meanwhile", figures["frame gap ms"], unit="ms", digits=0)
        row("  longest loop call answer meanwhile", figures["loop answer ms"], unit="ms", digits=0)
        row("  longest UI loop answer (window ping)", figures["UI loop answer ms"], unit="ms")
    records_rows(peers, unmeasured)


if __name__ == "__main__":
    main()
