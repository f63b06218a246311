#!/usr/bin/env python3
"""Round trip of one page call through the shell bridge, run by hand (nothing builds it):

    dbus-run-session -- bench/shell/bridge_round_trip.py HOST [HOST ...] [--calls N] [--rounds R]

HOST is the shell's test host of an automation build (build/tests/shell/veltrun_shell_test_host);
give two to compare them: their runs alternate, so both see the same machine load. Needs what
the desktop tests need (Xvfb, WebKitWebDriver; scripts/deps.sh gui).

Each round starts the host on a private X server and, inside its page, makes N calls of
window.__VELTRUN_IPC__.invoke one at a time (each awaited before the next), after 200 unmeasured
ones. The page's clock ticks in whole milliseconds, shorter than one call takes, so the calls are
timed in blocks of --block consecutive calls: a call's time is its block's time over the block
size (a resolution of 1 ms / block), and the figure is the median over the N / block blocks.
Two kinds of call:
  - loop:   "plugin:event|unlisten", answered at once on the event-loop thread: the bridge alone;
  - worker: "echo" with a small object, answered from another thread as the program's commands are.
Prints each round's median and, per host and kind, the median of the round medians (microseconds)."""
import argparse
import contextlib
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "shell", "gui"))

from app import AppUnderTest  # noqa: E402
from desktop import Desktop  # noqa: E402

KINDS = {
    "loop": ("plugin:event|unlisten", {"event": "bench:none", "eventId": 1}),
    "worker": ("echo", {"seq": 1, "text": "行"}),
}
WARM_UP = 200
SETTLE_SECONDS = 2.0

TIMED_CALLS = """
const [command, args, warmUp, blocks, block] = arguments;
const ipc = window.__VELTRUN_IPC__;
(async () => {
  for (let i = 0; i < warmUp; ++i) await ipc.invoke(command, args);
  const times = [];
  for (let b = 0; b < blocks; ++b) {
    const start = performance.now();
    for (let i = 0; i < block; ++i) await ipc.invoke(command, args);
    times.push((performance.now() - start) / block);
  }
  return times;
})().then(done, (error) => done(String(error)));
"""

# Each call timed alone, finer than the page's whole-millisecond clock: a call
# starts just as the clock ticks; after its answer the page spins to the next tick, and the
# turns that spin took, over the turns of a whole millisecond, are the part of that tick to take
# off. The next call starts at that tick. So each call finds the processes idle for up to a
# millisecond, as a page's calls do, and the spins never overlap a call. Every tenth call is
# followed by a whole millisecond's spin to count its turns; only ticks of exactly one
# millisecond count (a spin that lost the processor would tell too few turns).
INTERPOLATED_CALLS = """
const [command, args, warmUp, calls] = arguments;
const ipc = window.__VELTRUN_IPC__;
const toTick = () => {
  const from = performance.now();
  let now, turns = 0;
  while ((now = performance.now()) === from) ++turns;
  return [now, turns, now - from];
};
(async () => {
  for (let i = 0; i < warmUp; ++i) await ipc.invoke(command, args);
  const spans = [], whole = [];
  let [start] = toTick();
  for (let i = 0; i < calls; ++i) {
    await ipc.invoke(command, args);
    const [end, rest] = toTick();
    spans.push([end - start, rest]);
    start = end;
    if (i % 10 === 9) {
      const [next, turns, ms] = toTick();
      if (ms === 1) whole.push(turns);
      start = next;
    }
  }
  return [spans, whole];
})().then(done, (error) => done(String(error)));
"""

IN_FLIGHT = """
const [command, args, warmUp, calls, width] = arguments;
const ipc = window.__VELTRUN_IPC__;
(async () => {
  for (let i = 0; i < warmUp; ++i) await ipc.invoke(command, args);
  let started = 0;
  const lane = async () => {
    while (started < calls) {
      ++started;
      await ipc.invoke(command, args);
    }
  };
  const start = performance.now();
  await Promise.all(Array.from({ length: width }, lane));
  return (performance.now() - start) / calls;
})().then(done, (error) => done(String(error)));
"""


@contextlib.contextmanager
def running(desktop, host, args=()):
    """The host started under WebDriver with `args`, its start-up over; its session."""
    app = AppUnderTest(desktop, host, args).start()
    time.sleep(SETTLE_SECONDS)  # the page's start-up and the last host's exit are over
    try:
        app.session.set_script_timeout(600_000)
        yield app.session
    finally:
        app.stop()


def _page_result(session, script, *args):
    result = session.execute_async(script, *args)
    if isinstance(result, str):
        raise RuntimeError(f"calls failed: {result}")
    return result


def block_times(session, command, args, calls, block):
    """Milliseconds per call of each block of `block` consecutive calls."""
    return _page_result(session, TIMED_CALLS, command, args, WARM_UP, calls // block, block)


def call_times(session, command, args, calls):
    """Milliseconds of each of `calls` calls made one at a time."""
    spans, whole = _page_result(session, INTERPOLATED_CALLS, command, args, WARM_UP, calls)
    turns_per_ms = statistics.median(whole)
    return [ticks - rest / turns_per_ms for ticks, rest in spans]


def in_flight_time(session, command, args, calls, width):
    """Milliseconds per call of `calls` calls made `width` at a time."""
    return _page_result(session, IN_FLIGHT, command, args, WARM_UP, calls, width)


def measure(desktop, host, calls, block):
    """{kind: median microseconds} of one run of the host."""
    with running(desktop, host, ("--no-tray",)) as session:
        medians = {}
        for kind, (command, args) in KINDS.items():
            try:
                times = block_times(session, command, args, calls, block)
            except RuntimeError as error:
                raise RuntimeError(f"{host}: {kind} {error}") from None
            medians[kind] = statistics.median(times) * 1000.0
        return medians


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("hosts", nargs="+")
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--block", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()

    desktop = Desktop().start(tray=False)
    results = {host: {kind: [] for kind in KINDS} for host in options.hosts}
    try:
        for round_number in range(1, options.rounds + 1):
            # Every other round in the opposite order, so no host always follows another's
            # shutdown.
            order = options.hosts if round_number % 2 else list(reversed(options.hosts))
            for host in order:
                medians = measure(desktop, host, options.calls, options.block)
                for kind, value in medians.items():
                    results[host][kind].append(value)
                print(f"round {round_number} {host}: " +
                      ", ".join(f"{kind} {value:.1f} us" for kind, value in medians.items()),
                      flush=True)
    finally:
        desktop.stop()

    print(f"\nmedian of {options.rounds} round medians, {options.calls} calls each:")
    for host, kinds in results.items():
        print(f"  {host}: " + ", ".join(
            f"{kind} {statistics.median(values):.1f} us" for kind, values in kinds.items()))


if __name__ == "__main__":
    main()
