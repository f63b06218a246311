"""The data directory a benchmark run starts the program with: its stored tunnels and settings,
and the program's processes on the test desktop, so their CPU, context switches and memory can
be read from /proc."""
import json
import os
import signal
import time

DATA_DIR_NAME = "com.qelvo.veltrun"
QUIET_INI = "#fake every 10000 out [I] [service.go:295] quiet tunnel, still up\\n\n"


def tunnel(tunnel_id):
    return {"id": tunnel_id, "name": tunnel_id, "source": "manual", "serverAddr": "127.0.0.1",
            "serverPort": 7000, "token": None, "proxies": [], "rawIni": "[common]\n",
            "apiClientId": None, "createdAt": 1700000000000}


def prepare(desktop, name, fake_frpc, tunnels, minimize_to_tray=False):
    """A data directory of its own under the desktop for the next program started on it."""
    data_home = os.path.join(desktop.root, name, "data")
    data_dir = os.path.join(data_home, DATA_DIR_NAME)
    os.makedirs(data_dir)
    with open(os.path.join(data_dir, "tunnels.json"), "w") as stored:
        json.dump(list(tunnels), stored)
    with open(os.path.join(data_dir, "settings.json"), "w") as settings:
        json.dump({"frpcPath": fake_frpc, "minimizeToTray": minimize_to_tray, "frpToken": None},
                  settings)
    desktop.env["XDG_DATA_HOME"] = data_home


def _read(path):
    try:
        with open(path, "rb") as opened:
            return opened.read()
    except OSError:
        return None


def _fields(stat):
    """The fields of a /proc stat line after the command name: state, parent, ..."""
    return stat.rsplit(b")", 1)[1].split()


def processes(desktop, binary):
    """{"UI": pid, "web": pid, "network": pid} of the program at `binary` started last on this
    desktop and of its own WebKit helpers (its children), by the desktop's private runtime
    directory: a program of an earlier run that has not ended yet must not stand in for it."""
    runtime = ("XDG_RUNTIME_DIR=" + desktop.env["XDG_RUNTIME_DIR"]).encode()
    program = os.path.realpath(binary)
    programs, helpers = [], []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        environ, stat = _read(f"/proc/{pid}/environ"), _read(f"/proc/{pid}/stat")
        if environ is None or stat is None or runtime not in environ.split(b"\0"):
            continue
        fields = _fields(stat)
        if fields[0] == b"Z":
            continue
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
        except OSError:
            continue
        parent, started = int(fields[1]), int(fields[19])
        if exe == program:
            programs.append((started, int(pid)))
        elif exe.endswith(("/WebKitWebProcess", "/WebKitNetworkProcess")):
            helpers.append((parent, exe, int(pid)))
    if not programs:
        return {}
    ui = max(programs)[1]
    found = {"UI": ui}
    for parent, exe, pid in helpers:
        if parent == ui:
            found["web" if exe.endswith("/WebKitWebProcess") else "network"] = pid
    return found


def end(pid, patience=10):
    """Ends `pid` (a program that a closed WebDriver session left running) and waits for it."""
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        return
    deadline = time.monotonic() + patience
    while time.monotonic() < deadline:
        stat = _read(f"/proc/{pid}/stat")
        if stat is None or _fields(stat)[0] == b"Z":
            return
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)


def cpu_ticks(pid):
    """User + system clock ticks of every thread of `pid`, ended threads included."""
    stat = _read(f"/proc/{pid}/stat")
    if stat is None:
        return 0
    fields = _fields(stat)
    return int(fields[11]) + int(fields[12])


def switches(pid):
    """{thread id: voluntary + involuntary context switches} of each live thread of `pid`."""
    counts = {}
    try:
        threads = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return counts
    for tid in threads:
        status = _read(f"/proc/{pid}/task/{tid}/status")
        if status is None:
            continue
        total = 0
        for line in status.splitlines():
            if line.startswith((b"voluntary_ctxt_switches:", b"nonvoluntary_ctxt_switches:")):
                total += int(line.split()[1])
        counts[tid] = total
    return counts


def rss_kib(pid):
    rollup = _read(f"/proc/{pid}/smaps_rollup") or b""
    for line in rollup.splitlines():
        if line.startswith(b"Rss:"):
            return int(line.split()[1])
    return 0
