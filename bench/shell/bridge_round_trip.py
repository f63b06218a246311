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
Three figures:
  - loop:      "plugin:event|unlisten", answered at once on the event-loop thread: the bridge alone;
  - worker:    "echo" with a small object, answered from another thread as the program's commands
               are;
  - worker x8: the same with 8 calls in flight at once (a new one starts whenever one is
               answered): the time per call, so the figure shows how well answers overlap.
Prints each round's median and, per host and figure, the median of the round medians
(microseconds). run() does the same for another script and answers the figures."""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "shell", "gui"))

from app import AppUnderTest  # noqa: E402
from desktop import Desktop  # noqa: E402

# figure: (command, arguments, calls in flight)
KINDS = {
    "loop": ("plugin:event|unlisten", {"event": "bench:none", "eventId": 1}, 1),
    "worker": ("echo", {"seq": 1, "text": "行"}, 1),
    "worker x8": ("echo", {"seq": 1, "text": "行"}, 8),
}
WARM_UP = 200
SETTLE_SECONDS = 2.0

TIMED_CALLS = """
const [command, args, warmUp, blocks, block, width] = arguments;
const ipc = window.__VELTRUN_IPC__;
// `count` calls with `width` of them in flight at any time.
async function calls(count) {
  let started = 0;
  const lane = async () => {
    while (started < count) {
      ++started;
      await ipc.invoke(command, args);
    }
  };
  await Promise.all(Array.from({ length: width }, lane));
}
(async () => {
  await calls(warmUp);
  const times = [];
  // A block of the wide figure is `width` times as long, so that filling and draining the
  // lanes at its ends weigh little.
  const size = block * width;
  for (let b = 0; b < blocks; ++b) {
    const start = performance.now();
    await calls(size);
    times.push((performance.now() - start) / size);
  }
  return times;
})().then(done, (error) => done(String(error)));
"""


def measure(desktop, host, calls, block):
    """{kind: median microseconds} of one run of the host."""
    app = AppUnderTest(desktop, host, ("--no-tray",)).start()
    time.sleep(SETTLE_SECONDS)  # the page's start-up and the last host's exit are over
    try:
        app.session.set_script_timeout(600_000)
        medians = {}
        for kind, (command, args, width) in KINDS.items():
            times = app.session.execute_async(TIMED_CALLS, command, args, WARM_UP,
                                               calls // block, block, width)
            if not isinstance(times, list):
                raise RuntimeError(f"{host}: {kind} calls failed: {times}")
            medians[kind] = statistics.median(times) * 1000.0
        return medians
    finally:
        app.stop()


def run(hosts, calls=2000, block=50, rounds=5, report=print):
    """{host: {figure: median of the round medians, microseconds}}; `report` gets each round."""
    desktop = Desktop().start(tray=False)
    results = {host: {kind: [] for kind in KINDS} for host in hosts}
    try:
        for round_number in range(1, rounds + 1):
            # Every other round in the opposite order, so no host always follows another's
            # shutdown.
            order = hosts if round_number % 2 else list(reversed(hosts))
            for host in order:
                medians = measure(desktop, host, calls, block)
                for kind, value in medians.items():
                    results[host][kind].append(value)
                report(f"round {round_number} {host}: " +
                       ", ".join(f"{kind} {value:.1f} us" for kind, value in medians.items()))
    finally:
        desktop.stop()
    return {host: {kind: statistics.median(values) for kind, values in kinds.items()}
            for host, kinds in results.items()}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("hosts", nargs="+")
    parser.add_argument("--calls", type=int, default=2000)
    parser.add_argument("--block", type=int, default=50)
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()

    figures = run(options.hosts, options.calls, options.block, options.rounds,
                  lambda line: print(line, flush=True))
    print(f"\nmedian of {options.rounds} round medians, {options.calls} calls each:")
    for host, kinds in figures.items():
        print(f"  {host}: " + ", ".join(f"{kind} {value:.1f} us" for kind, value in kinds.items()))


if __name__ == "__main__":
    main()
