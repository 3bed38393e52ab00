#!/usr/bin/env python3
"""The desktop benchmark: the client against the least WebKitGTK program that shows the same page.

In one run it measures, for each program, on an Xvfb display and the demo server:
  - start-up: from exec to the main page's load event (the page's own clock, the same wall clock);
  - memory: resident set of the program's process once the main page has loaded (its web and
    network processes are reported beside it);
  - round trip: the bridge's answer to a command answered at once, called many times in a row
    (the client: `invoke` of a command answered on the main thread, of one answered by a
    task on a runtime worker, and of a window getter; the floor: a bare script message with a
    reply), median and 99th percentile; and the window getter against the first, near no-op
    command. Both programs run side by side and take turns, batch by batch.
The floor (floor.c) is built here with the system's compiler.

  run.py --build <build dir> [--client <program>] [--runs N] [--calls N]

The client is the build's `brindlewick` unless given; the build must be a demo or test build
(frontend host localhost:<port>, the demo certificate trusted), as scripts/test.sh makes.
"""

import argparse
import json
import os
import re
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
GOALS = {"start-up": 1.15, "memory": 1.2, "round trip": 1.5}
# The commands timed, each answered at once: on the main thread (a shell-service command through
# the access check), and as a task on a runtime worker (one of the program's own).
COMMANDS = [
    ("plugin:event|unlisten", {"event": "bench", "eventId": 1}, "main thread"),
    ("check_screen_capture_permission", {}, "runtime task"),
    ("plugin:window|inner_size", {}, "main thread, a window getter"),
]
# A window getter against the near no-op invoke (the first command), both in the client.
GETTER_GOAL = 1.2


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.split("=", 1)[1].strip()
    return ""


def build_floor(out):
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "webkit2gtk-4.1"], check=True, capture_output=True,
                           text=True).stdout.split()
    floor = os.path.join(out, "floor")
    subprocess.run(["cc", "-O2", "-o", floor, os.path.join(HERE, "floor.c")] + flags, check=True)
    return floor


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))
    except (OSError, AttributeError):
        return 0


def descendants(pid):
    out = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                for child in f.read().split():
                    out.append(int(child))
                    out += descendants(int(child))
    except OSError:
        pass
    return out


class Bench:
    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="bench-desktop-")
        self.helpers = []
        self.running = []

    def close(self):
        self.stop()
        for p in reversed(self.helpers):
            if p.poll() is None:
                p.terminate()
                p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)

    def start(self, port, cert, key):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten",
                                 "tcp"], pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.helpers.append(xvfb)
        with os.fdopen(read_end) as pipe:
            display = ":" + pipe.readline().strip()
        self.log = os.path.join(self.dir, "reports.log")
        ports = os.path.join(self.dir, "ports.json")
        config = json.dumps({"commands": [{"command": c, "args": a} for c, a, _ in COMMANDS], "warmup": 200})
        self.helpers.append(subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "demo", "server.py"), "--cert", cert, "--key", key, "--port",
             str(port), "--log", self.log, "--ports-file", ports, "--root-page", os.path.join(HERE, "bench.html"),
             "--bench-config", config], stderr=subprocess.DEVNULL))
        self.wait("the demo server", lambda: os.path.exists(ports))
        self.url = "https://localhost:%d/" % port
        self.tls = ssl.create_default_context(cafile=cert)
        self.env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
        self.env.pop("WAYLAND_DISPLAY", None)

    def wait(self, what, probe, timeout=60):
        end = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            if time.monotonic() > end:
                raise RuntimeError("timed out waiting for " + what)
            time.sleep(0.005)

    def reports(self, since):
        with open(self.log, encoding="utf-8") as f:
            lines = f.readlines()[since:]
        out = []
        for line in lines:
            if not line.endswith("\n"):
                break
            try:
                out.append(json.loads(line))
            except ValueError:
                break  # caught while the server wrote it: read again next time
        return out

    def complete_lines(self):
        return len(self.reports(0))

    def launch(self, who, command):
        """Starts one program; returns it once its main page has loaded and warmed up, with its
        start-up time and resident memory."""
        since = self.count()
        home = tempfile.mkdtemp(dir=self.dir)
        env = dict(self.env, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                   XDG_CONFIG_HOME=home + "/config")
        exec_at = time.time()
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.running.append(process)
        loaded = self.wait_report(process, since, kind="loaded", who=who, role="main")
        own = rss_kib(process.pid)
        children = sum(rss_kib(c) for c in descendants(process.pid))
        self.wait_report(process, since, kind="ready", who=who)
        return process, {"start-up": loaded["loadedAt"] / 1000.0 - exec_at, "memory": own, "children": children}

    def batch(self, process, who, command, calls):
        since = self.count()
        action = self.act("bench-" + who, {"do": "batch", "command": command, "calls": calls})
        return self.wait_report(process, since, kind="batch", id=action)["times"]

    def stop(self):
        for process in self.running:
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.running = []

    def count(self):
        return self.complete_lines() if os.path.exists(self.log) else 0

    def wait_report(self, process, since, **match):
        def probe():
            if process.poll() is not None:
                raise RuntimeError("%s ended with status %s" % (process.args[0], process.returncode))
            for r in self.reports(since):
                if all(r.get(k) == v for k, v in match.items()):
                    return r
            return None
        return self.wait("a report %s" % match, probe, timeout=120)

    def act(self, role, action):
        request = urllib.request.Request(self.url + "control/action", method="POST",
                                         data=json.dumps({"role": role, "action": action}).encode())
        with urllib.request.urlopen(request, context=self.tls, timeout=10) as response:
            return json.load(response)["id"]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(len(ordered) * fraction))]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True, help="a demo or test build directory")
    parser.add_argument("--client", help="the client program (default: the build's brindlewick)")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--calls", type=int, default=2000, help="round trips per program and run")
    parser.add_argument("--batches", type=int, default=10, help="turns per run in which the calls are made")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    host = cache_value(build, "BRINDLEWICK_FRONTEND_HOST")
    cert = cache_value(build, "BRINDLEWICK_DEMO_CA_FILE")
    match = re.fullmatch(r"localhost:(\d+)", host)
    if not match or not cert:
        sys.exit("the build %s is not a demo or test build (frontend host %r, certificate %r)" % (build, host, cert))
    client = os.path.abspath(args.client or os.path.join(build, "src", "brindlewick"))
    client_args = [client]
    subprocess.run(["bash", os.path.join(SOURCE, "demo", "make-cert.sh"), os.path.dirname(cert)], check=True)

    bench = Bench(args)
    try:
        floor = build_floor(bench.dir)
        bench.start(int(match.group(1)), cert, os.path.join(os.path.dirname(cert), "key.pem"))
        if os.path.basename(client) == "shell_probe":
            client_args.append(bench.url)
        results = {"floor": [], "client": []}
        trips = {(who, i): [] for who in ("floor", "client") for i in range(len(COMMANDS))}
        commands = {"floor": [floor, bench.url, cert], "client": client_args}
        for run in range(args.runs):
            # Each program starts on a quiet machine; the order changes from run to run. Then
            # both answer calls in turns of one batch, so that both see the same machine.
            order = ["floor", "client"] if run % 2 == 0 else ["client", "floor"]
            processes = {}
            for who in order:
                processes[who], figures = bench.launch(who, commands[who])
                results[who].append(figures)
            for _ in range(args.batches):
                for command in range(len(COMMANDS)):
                    for who in order:
                        trips[who, command] += bench.batch(processes[who], who, command, args.calls // args.batches)
            bench.stop()
    finally:
        bench.close()

    def figure(who, key):
        if isinstance(key, tuple):
            kind, command = key
            # The floor does the same for every command: all its round trips count.
            times = trips[who, command] if who == "client" else sum((trips[who, i] for i in range(len(COMMANDS))), [])
            return statistics.median(times) if kind == "median" else percentile(times, 0.99)
        return statistics.median(r[key] for r in results[who])

    rows = [("start-up", "start-up: exec to the main page's load event", "s", "start-up", "%.3f"),
            ("memory", "resident memory after load", "MiB", "memory", "%.1f")]
    for i, (command, _, how) in enumerate(COMMANDS):
        rows.append(("round trip" if i == 0 else None, "round trip, %s (%s): median" % (how, command), "ms",
                     ("median", i), "%.3f"))
        rows.append((None, "  99th percentile", "ms", ("p99", i), "%.3f"))
    rows.append((None, "its web and network processes", "MiB", "children", "%.1f"))

    print("desktop benchmark: %s against the WebKitGTK floor (%d runs; %d round trips per command and run;"
          " the floor's are bare script messages)" % (os.path.basename(client), args.runs, args.calls))
    print("%-68s %-4s %9s %9s %7s %6s" % ("measure", "unit", "floor", "client", "ratio", "goal"))
    failed = False
    for goal_name, label, unit, key, fmt in rows:
        scale = 1 / 1024 if unit == "MiB" else 1
        f, c = figure("floor", key) * scale, figure("client", key) * scale
        ratio = c / f if f else float("inf")
        goal = GOALS.get(goal_name)
        verdict = "%.2fx" % goal if goal else ""
        if goal:
            failed |= ratio > goal
        print("%-68s %-4s %9s %9s %6.2fx %6s" % (label, unit, fmt % f, fmt % c, ratio, verdict))
    noop, getter = figure("client", ("median", 0)), figure("client", ("median", 2))
    ratio = getter / noop if noop else float("inf")
    failed |= ratio > GETTER_GOAL
    print("%-68s %-4s %9.3f %9.3f %6.2fx %5.2fx" % ("window getter against the no-op invoke, both in the client: median",
                                                   "ms", noop, getter, ratio, GETTER_GOAL))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
