#!/usr/bin/env python3
"""The app against the bare web view, figure by figure, run by hand:

    bench/run.py [--build DIR] [--runs N] [--only GROUP,...] [--skip GROUP,...] [--calls N]
                 [--idle-seconds S] [--tunnels N,...] [--records-only]

Builds nothing. DIR (default build-bench) must hold an automation build with the benchmarks,
best optimised, e.g.:

    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTRUN_AUTOMATION=ON \
        -DVELTRUN_BENCH=ON
    cmake --build build-bench -j2

from which it runs DIR/veltrun (the app), DIR/bench/reference/veltrun_bare_webview (the bare
web view with the app's settings, one-line page and echo handler) and
DIR/bench/records/records_bench. Needs what the desktop tests need (Xvfb, dbus-run-session,
WebKitWebDriver, xdotool; scripts/deps.sh gui).

The app and the reference run interleaved, N runs each, every other run in the opposite order,
in figure groups (--only and --skip pick them; all by default):
  - startup (bench/startup): exec -> first frame, CPU of all processes until then, PSS of the
    UI and WebKit processes after load; also of the stack's floor, the reference serving
    dist-floor (what the front end's entry installs, mounting one box; scripts/web.sh builds
    it), so that the app's own share shows apart from the stack's; and exec -> tunnel list
    painted, the app started with 3 stored tunnels, until the start view shows their cards;
  - idle (bench/shell/idle_cost.py): CPU and context switches of each process over S seconds
    (--idle-seconds, 60) with the window shown, then as long hidden (closed to the tray with
    "minimise to tray" on), the app with 0 and with 3 quiet tunnels (frpc children printing one
    line per 10 s each), the reference beside them, shown and hidden alike, and the reference
    serving bench/reference/ticking (three lines of text changing once a second, as the quiet
    tunnels' running times do: the engine's own cost of that change);
  - many (bench/shell/many_tunnels.py): the app started with N stored tunnels (--tunnels,
    2000; several counts show how the cost grows): exec -> first card, -> store loaded (status
    and log of each tunnel), then the web process's RSS; the reference's page load and RSS;
  - bridge (bench/shell): a small command ("frpc_status", a pool task in the app; echoed at
    once by the reference) through window.__VELTRUN_IPC__.invoke, one call at a time
    (median, p99 over every call of every run) and 8 in flight (time per call);
  - logs: frpc log lines per second reaching the page (bench/shell/log_throughput.py), with the
    longest frame gap, the longest answer of a loop call and the longest answer of the event
    loop alone to a window ping meanwhile, log dialog closed and open; the app only;
  - records (bench/records): ours against each peer, as that program prints it, the
    repetitions of every reader and writer in one random order so that ours and each peer's
    share the machine's moods. The serde_json peer is a Rust program that the build makes
    when it finds cargo (scripts/deps.sh test); without it the table says it was not measured.
Each run's figures go to standard error as they come; at the end one table: app, reference and
app / reference, medians over the runs. With --runs 2 every group takes about 20 minutes, most
of it the idle stretches (8 per run).

--records-only (the same as --only records) runs the records alone, which needs nothing but
records_bench: a build without the shell will do (-DVELTRUN_SHELL=OFF), and no desktop."""
import argparse
import itertools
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
import idle_cost  # noqa: E402
import log_throughput  # noqa: E402
import many_tunnels  # noqa: E402
from desktop import Desktop  # noqa: E402  (bridge_round_trip put the desktop tests' path)

BRIDGE_CALL = ("frpc_status", {"id": "bench"})
IN_FLIGHT = 8
LISTED_TUNNELS = 3
QUIET_TUNNELS = 3
# Three lines of text changing once a second, as the quiet tunnels' running times do.
TICKING_PAGE = os.path.join(ROOT, "bench", "reference", "ticking")
TICKING = "reference, 3 lines ticking"
GROUPS = ("startup", "idle", "bridge", "logs", "many", "records")
NONE = "—"


def report(line):
    print(f"  {line}", file=sys.stderr, flush=True)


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
    """commands: {name: ([program, argument...], stored tunnels)}."""
    def measure(command, counted=True):
        (program, *args), tunnels = command
        run = startup_bench.one_run(program, x11, env, scratch, args, tunnels)
        listed = f", tunnel list {run.listed * 1000:.0f} ms" if run.listed else ""
        if counted:
            report(f"{' '.join(command[0])}: first frame {run.painted * 1000:.0f} ms, CPU "
                   f"{run.cpu * 1000:.0f} ms, PSS "
                   f"{sum(v[1] for v in run.memory.values()) / 1024:.1f} MiB{listed}")
        return run

    with startup_bench.private_display() as (x11, env, scratch):
        for command in commands.values():
            measure(command, counted=False)  # warms the file cache
        return interleaved(runs, commands, measure)


def interleaved_on_desktop(runs, programs, measure, tray=False):
    """interleaved() with measure(desktop, program) on a test desktop of its own."""
    desktop = Desktop().start(tray=tray)
    try:
        return interleaved(runs, programs, lambda program: measure(desktop, program))
    finally:
        desktop.stop()


def bridge(programs, runs, calls):
    command, args = BRIDGE_CALL

    def measure(desktop, path):
        with bridge_round_trip.running(desktop, path) as session:
            figures = (bridge_round_trip.call_times(session, command, args, calls),
                       bridge_round_trip.in_flight_time(session, command, args, calls, IN_FLIGHT))
        report(f"{path}: one at a time median {statistics.median(figures[0]):.3f} ms, "
               f"{IN_FLIGHT} in flight {figures[1]:.3f} ms per call")
        return figures

    return interleaved_on_desktop(runs, programs, measure)


def idle(programs, fake_frpc, runs, seconds):
    """{name: [idle_cost.measure() of each run]} of the app with 0 and with some quiet tunnels
    and of the reference."""
    configurations = {"app, 0 tunnels": (programs["app"], 0, ()),
                      f"app, {QUIET_TUNNELS} quiet tunnels": (programs["app"], QUIET_TUNNELS, ()),
                      "reference": (programs["reference"], 0, ("--close-hides",)),
                      TICKING: (programs["reference"], 0,
                                ("--close-hides", "--page", TICKING_PAGE))}
    names = {value: name for name, value in configurations.items()}
    numbers = itertools.count()

    def measure(desktop, configuration):
        path, tunnels, args = configuration
        figures = idle_cost.measure(desktop, path, fake_frpc, tunnels, seconds,
                                    f"idle-{next(numbers)}", args)
        report(f"{names[configuration]}: {idle_cost.format_figures(figures)}")
        return figures

    return interleaved_on_desktop(runs, configurations, measure, tray=True)


def many(programs, fake_frpc, runs, counts):
    """{name: [many_tunnels.measure() of each run]} of the app with each count of tunnels and of
    the reference."""
    configurations = {f"app, {count:,} tunnels": (programs["app"], count) for count in counts}
    configurations["reference"] = (programs["reference"], 0)
    numbers = itertools.count()

    def measure(desktop, configuration):
        path, count = configuration
        figures = many_tunnels.measure(desktop, path, fake_frpc, count, f"many-{next(numbers)}",
                                       reference=path == programs["reference"])
        report(f"{count:,} tunnels {path}: " + ", ".join(
            f"{name} {value:,.3f} s" if name != "web RSS" else f"{name} {value / 1024:,.0f} MiB"
            for name, value in figures.items() if value is not None))
        return figures

    return interleaved_on_desktop(runs, configurations, measure)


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
    print(f"{figure:58} {text(app):>14} {text(reference):>14} {ratio:>8}")


def group_list(text):
    chosen = [name for name in text.split(",") if name]
    unknown = sorted(set(chosen) - set(GROUPS))
    if unknown:
        raise argparse.ArgumentTypeError(f"no such group: {', '.join(unknown)} "
                                         f"(groups: {', '.join(GROUPS)})")
    return chosen


def count_list(text):
    try:
        counts = [int(count) for count in text.split(",")]
    except ValueError:
        raise argparse.ArgumentTypeError(f"not a list of counts: {text}") from None
    if not counts or min(counts) < 1:
        raise argparse.ArgumentTypeError(f"not a list of counts: {text}")
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", type=group_list, default=list(GROUPS),
                        help=f"figure groups to run, comma-separated ({', '.join(GROUPS)})")
    parser.add_argument("--skip", type=group_list, default=[], help="figure groups to leave out")
    parser.add_argument("--calls", type=int, default=2000, help="bridge calls per run and kind")
    parser.add_argument("--idle-seconds", type=float, default=60.0,
                        help="length of each idle stretch")
    parser.add_argument("--tunnels", type=count_list, default=[2000],
                        help="stored tunnels of the many-tunnel runs, comma-separated counts")
    parser.add_argument("--records-only", action="store_true",
                        help="run only the records benchmark (no app, no desktop)")
    options = parser.parse_args()
    groups = ["records"] if options.records_only else [
        group for group in GROUPS if group in options.only and group not in options.skip]
    build = os.path.abspath(options.build)
    records_bench = os.path.join(build, "bench", "records", "records_bench")
    if groups == ["records"]:
        if not os.access(records_bench, os.X_OK):
            sys.exit(f"not built: {records_bench} (see bench/run.py --help)")
        peers, unmeasured = records(records_bench, options.runs)
        load = os.getloadavg()[0]
        print(f"\n{options.runs} repetitions each, medians; build {build}; load {load:.1f}\n")
        print(f"{'figure':58} {'ours':>14} {'peer':>14} {'ratio':>8}")
        records_rows(peers, unmeasured)
        return
    programs = {"app": os.path.join(build, "veltrun"),
                "reference": os.path.join(build, "bench", "reference", "veltrun_bare_webview")}
    fake_frpc = os.path.join(build, "tests", "fixtures", "fake_frpc")
    needed = [*programs.values(), fake_frpc] + ([records_bench] if "records" in groups else [])
    missing = [p for p in needed if not os.access(p, os.X_OK)]
    if missing:
        sys.exit(f"not built: {', '.join(missing)} (see bench/run.py --help)")
    startup_bench.in_session_bus()

    loads = {}

    def begin(group, what):
        loads[group] = os.getloadavg()
        print(f"{what}; load {' '.join(f'{value:.2f}' for value in loads[group])}",
              file=sys.stderr, flush=True)

    measured = {}
    if "startup" in groups:
        commands = {name: ([path], 0) for name, path in programs.items()}
        floor = os.path.join(ROOT, "dist-floor")
        if os.path.isfile(os.path.join(floor, "index.html")):
            commands["floor"] = ([programs["reference"], "--page", floor], 0)
        else:
            print(f"stack floor not measured: {floor} not built (scripts/web.sh build)",
                  file=sys.stderr)
        commands["listed"] = ([programs["app"]], LISTED_TUNNELS)
        begin("startup", f"start-up, {options.runs} runs each")
        measured["startup"] = start_up(commands, options.runs)
    if "idle" in groups:
        begin("idle", f"idle, {options.runs} runs each of {options.idle_seconds:.0f} s shown "
                      "and hidden")
        measured["idle"] = idle(programs, fake_frpc, options.runs, options.idle_seconds)
    if "bridge" in groups:
        begin("bridge", f"bridge, {options.runs} runs each")
        measured["bridge"] = bridge(programs, options.runs, options.calls)
    if "logs" in groups:
        begin("logs", "log throughput")
        logs = log_throughput.run([programs["app"]], fake_frpc, rounds=options.runs,
                                  report=report)
        measured["logs"] = logs[programs["app"]]
    if "many" in groups:
        begin("many", f"many tunnels, {options.runs} runs each")
        measured["many"] = many(programs, fake_frpc, options.runs, options.tunnels)
    if "records" in groups:
        begin("records", "records")
        measured["records"] = records(records_bench, options.runs)

    load = os.getloadavg()
    print(f"\n{options.runs} runs each, medians; build {build}; load at the end "
          f"{' '.join(f'{value:.2f}' for value in load)}; at each group's start: " +
          ", ".join(f"{group} {value[0]:.2f}" for group, value in loads.items()) + "\n")
    print(f"{'figure':58} {'app':>14} {'reference':>14} {'ratio':>8}")
    if "startup" in measured:
        startup_rows(measured["startup"])
    if "idle" in measured:
        idle_rows(measured["idle"], options.idle_seconds)
    if "bridge" in measured:
        bridge_rows(measured["bridge"])
    if "logs" in measured:
        log_rows(measured["logs"])
    if "many" in measured:
        many_rows(measured["many"])
    if "records" in measured:
        records_rows(*measured["records"])


def median(results, figure):
    return {name: statistics.median(figure(r) for r in runs) for name, runs in results.items()}


def startup_rows(started):
    listed = started.pop("listed")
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
    reference = median(started, lambda r: r.painted * 1000)["reference"]
    row(f"exec -> tunnel list painted ({LISTED_TUNNELS} tunnels)",
        statistics.median(r.listed * 1000 for r in listed), reference, "ms", 0)


def idle_rows(idled, seconds):
    zero, quiet = (name for name in idled if not name.startswith("reference"))

    def figure(name, state, role, index):
        """Median over the runs; None where a process was not there."""
        values = [(idle_cost.ui_and_web(run[state]) if role == "UI + web"
                   else run[state].get(role, (None, None)))[index] for run in idled[name]]
        return statistics.median(values) if None not in values else None

    for state in idle_cost.STATES:
        for index, what in enumerate(("CPU", "context switches")):
            unit = "ms" if index == 0 else ""
            for name in (zero, quiet):
                tunnels = name.removeprefix("app, ")
                for role in ("UI + web", *idle_cost.ROLES):
                    label = (f"idle {seconds:.0f} s {state}, {tunnels}: {what}, {role}"
                             if role == "UI + web" else f"  {role}")
                    row(label, figure(name, state, role, index),
                        figure("reference", state, role, index), unit, 0)
            row(f"  {quiet.removeprefix('app, ')} (app column) vs 0 tunnels",
                figure(quiet, state, "UI + web", index), figure(zero, state, "UI + web", index),
                unit, 0)
            if state == "shown":  # the ticking page does not stop while hidden, as the app does
                row(f"  {quiet.removeprefix('app, ')} (app column) vs "
                    f"{TICKING.removeprefix('reference, ')}",
                    figure(quiet, state, "UI + web", index),
                    figure(TICKING, state, "UI + web", index), unit, 0)


def bridge_rows(bridged):
    calls = {name: [t for times, _ in runs for t in times] for name, runs in bridged.items()}
    row("bridge round trip, one call at a time: median", statistics.median(calls["app"]),
        statistics.median(calls["reference"]), "ms", 3)
    row("bridge round trip, one call at a time: p99", percentile(calls["app"], 0.99),
        percentile(calls["reference"], 0.99), "ms", 3)
    flight = median(bridged, lambda r: r[1])
    row(f"{IN_FLIGHT} calls in flight, time per call", flight["app"], flight["reference"],
        "ms", 3)


def log_rows(logs):
    for case, figures in logs.items():
        row(f"frpc lines/s to the page, {case}", figures["lines/s"], digits=0)
        row("  longest frame gap meanwhile", figures["frame gap ms"], unit="ms", digits=0)
        row("  longest loop call answer meanwhile", figures["loop answer ms"], unit="ms", digits=0)
        row("  longest UI loop answer (window ping)", figures["UI loop answer ms"], unit="ms")


def many_rows(started):
    reference = started.pop("reference")
    page = statistics.median(r["page loaded"] for r in reference) * 1000
    rss = statistics.median(r["web RSS"] for r in reference) / 1024
    for name, runs in started.items():
        row(f"{name.removeprefix('app, ')}: exec -> first card (ref: page loaded)",
            statistics.median(r["first card"] for r in runs) * 1000, page, "ms", 0)
        row("  exec -> store loaded (status and log of each)",
            statistics.median(r["store loaded"] for r in runs) * 1000, page, "ms", 0)
        row("  web process RSS after load", statistics.median(r["web RSS"] for r in runs) / 1024,
            rss, "MiB", 0)


if __name__ == "__main__":
    main()
