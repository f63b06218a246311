#!/usr/bin/env python3
"""Start-up benchmark of the program, run by hand (nothing builds or installs it):

    bench/startup/startup_bench.py [VELTRUN] [--runs N] [--tunnels N]

VELTRUN defaults to build-app/veltrun (scripts/run.sh builds it, Release). Needs Xvfb,
dbus-run-session and xdotool (scripts/deps.sh gui).

Each run starts the program on a private X server with a fresh, empty data directory and
measures, from just before exec:
  - window: until window "main" is mapped;
  - first frame: until the window's own pixels show the front end's sidebar colour, i.e. the
    first frame that the web view painted with the mounted application in it (read back from
    the X server with XGetImage, polled every millisecond);
  - tunnel list painted (with --tunnels N, N stored tunnels): until the first tunnel card's
    white shows where the start view lists the tunnels;
then, two seconds after that frame, the resident and proportional memory (Rss, Pss from
/proc/PID/smaps_rollup) of the UI process and of each WebKit process below it. One unmeasured
run first warms the file cache. Prints the median over the runs, with min and max."""
import argparse
import collections
import contextlib
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "shell", "gui"))
from desktop import X11  # noqa: E402  (the X server's view of a window, shared with the tests)
sys.path.insert(0, os.path.join(ROOT, "bench", "shell"))
import bench_profile  # noqa: E402
SIDEBAR_RGB = (0x1D, 0x1E, 0x1F)  # the front end's sidebar background
SIDEBAR_POINT = (90, 400)         # inside the sidebar, below its menu items
CARD_RGB = (0xFF, 0xFF, 0xFF)     # a tunnel card's background (the page's own is #f5f7fa)
CARD_POINT = (215, 150)           # inside the first card, left of its text, with or without a header
SETTLE_SECONDS = 2.0
TIMEOUT_SECONDS = 30.0


def start_xvfb():
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], 10)
        if not ready:
            raise RuntimeError("Xvfb did not report its display")
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb ended before reporting its display")
        number += chunk
    os.close(read_end)
    return xvfb, ":" + number.decode().strip()


def main_window(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Veltrun$"],
                           env=env, capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else None


def descendants(pid):
    """(pid, name) of every process below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                text = stat.read()
        except OSError:
            continue
        name = text[text.index("(") + 1:text.rindex(")")]
        parent = int(text[text.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child[0])
    return found


def cpu_seconds(pid):
    """Seconds of CPU (user + system) that `pid` and every process below it have spent, their
    children that have ended and been waited for included."""
    total = 0
    for process in [pid, *(child for child, _ in descendants(pid))]:
        try:
            with open(f"/proc/{process}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue  # ended meanwhile
        total += sum(int(value) for value in fields[11:15])  # utime stime cutime cstime
    return total / os.sysconf("SC_CLK_TCK")


def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        for line in rollup:
            key, _, rest = line.partition(":")
            if key in ("Rss", "Pss"):
                values[key] = int(rest.split()[0])
    return values["Rss"], values["Pss"]


Run = collections.namedtuple("Run", "mapped painted cpu memory listed")
Run.__doc__ = """Seconds from exec to window mapped and to the first frame, CPU seconds of the
whole process tree at that frame, {process name: (Rss, Pss) KiB} after it, seconds from exec to
the tunnel list painted (None without tunnels)."""


def wait_for_colour(x11, window, point, rgb, start, what):
    while True:
        pixel = x11.pixel(window, *point)
        if pixel and all(abs(a - b) <= 2 for a, b in zip(pixel, rgb)):
            return time.monotonic() - start
        if time.monotonic() - start > TIMEOUT_SECONDS:
            raise RuntimeError(f"{what} was not painted (pixel {pixel})")
        time.sleep(0.001)


def one_run(binary, x11, base_env, scratch, args=(), tunnels=0):
    home = tempfile.mkdtemp(dir=scratch)
    env = dict(base_env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), TMPDIR=home)
    if tunnels:
        data_dir = os.path.join(env["XDG_DATA_HOME"], bench_profile.DATA_DIR_NAME)
        os.makedirs(data_dir)
        with open(os.path.join(data_dir, "tunnels.json"), "w") as stored:
            json.dump([bench_profile.tunnel(f"tunnel-{n + 1}") for n in range(tunnels)], stored)
    start = time.monotonic()
    program = subprocess.Popen([binary, *args], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        window = None
        while window is None:
            window = main_window(env)
            if time.monotonic() - start > TIMEOUT_SECONDS or program.poll() is not None:
                raise RuntimeError("window main did not appear")
        mapped = time.monotonic() - start
        painted = wait_for_colour(x11, window, SIDEBAR_POINT, SIDEBAR_RGB, start, "the front end")
        cpu = cpu_seconds(program.pid)
        listed = (wait_for_colour(x11, window, CARD_POINT, CARD_RGB, start, "the tunnel list")
                  if tunnels else None)
        time.sleep(SETTLE_SECONDS)
        memory = {"veltrun (UI)": memory_kib(program.pid)}
        for pid, name in descendants(program.pid):
            if name.startswith("WebKit"):
                memory[name] = tuple(a + b for a, b in zip(memory.get(name, (0, 0)),
                                                           memory_kib(pid)))
        return Run(mapped, painted, cpu, memory, listed)
    finally:
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(timeout=5)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait()


def in_session_bus():
    """Runs this script again inside a session bus of its own, as a desktop session has,
    unless it already is."""
    if "VELTRUN_BENCH_BUS" not in os.environ:
        os.environ["VELTRUN_BENCH_BUS"] = "1"
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable, *sys.argv])


@contextlib.contextmanager
def private_display():
    """(x11, env, scratch): a private X server, the environment to start programs on it and a
    scratch directory for their homes; all gone afterwards."""
    xvfb, display = start_xvfb()
    scratch = tempfile.mkdtemp(prefix="veltrun-startup-")
    try:
        env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", GTK_USE_PORTAL="0")
        env.pop("WAYLAND_DISPLAY", None)
        yield X11(display), env, scratch
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)


def summary(values, unit, scale=1.0):
    values = [v * scale for v in values]
    return (f"median {statistics.median(values):8.1f} {unit}   "
            f"min {min(values):8.1f}   max {max(values):8.1f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("binary", nargs="?", default=os.path.join(ROOT, "build-app", "veltrun"))
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--tunnels", type=int, default=0, help="stored tunnels at each start")
    options = parser.parse_args()
    if not os.access(options.binary, os.X_OK):
        sys.exit(f"no program at {options.binary} (scripts/run.sh builds build-app/veltrun)")
    in_session_bus()
    with private_display() as (x11, env, scratch):
        one_run(options.binary, x11, env, scratch)  # warms the file cache; not counted
        runs = [one_run(options.binary, x11, env, scratch, tunnels=options.tunnels)
                for _ in range(options.runs)]

    print(f"{options.binary}, {options.runs} runs")
    print(f"exec -> window mapped      {summary([r.mapped for r in runs], 'ms', 1000)}")
    print(f"exec -> first frame        {summary([r.painted for r in runs], 'ms', 1000)}")
    if options.tunnels:
        print(f"exec -> tunnel list        {summary([r.listed for r in runs], 'ms', 1000)}")
    names = sorted({name for r in runs for name in r.memory},
                   key=lambda n: (n != "veltrun (UI)", n))
    print(f"memory {SETTLE_SECONDS:.0f} s after the first frame (MiB):")
    for name in names:
        rss = [r.memory[name][0] for r in runs if name in r.memory]
        pss = [r.memory[name][1] for r in runs if name in r.memory]
        print(f"  {name:22} Rss {summary(rss, 'MiB', 1 / 1024)}")
        print(f"  {'':22} Pss {summary(pss, 'MiB', 1 / 1024)}")
    total_pss = [sum(v[1] for v in r.memory.values()) for r in runs]
    print(f"  {'all together':22} Pss {summary(total_pss, 'MiB', 1 / 1024)}")


if __name__ == "__main__":
    main()
