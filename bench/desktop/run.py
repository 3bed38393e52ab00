#!/usr/bin/env python3
"""The desktop benchmark: the client against the least WebKitGTK programs that show the same pages.

  run.py --build <build dir> [--runs N] [--json FILE] [--smoke]

Three programs run on one Xvfb display against the demo server, each under a session bus of its
own (dbus-run-session) and with a private HOME, XDG folders, XDG_RUNTIME_DIR and TMPDIR, so that
neither pays a bus autolaunch and no instance running elsewhere can take the launch:
  - client: the build's `brindlewick` (main window and hidden tray window);
  - floor-1: floor.c with one window and one web view;
  - floor-2: floor.c with a second, hidden web view on "/tray", as the client's tray window.
For each, per run:
  - start-up: from the exec of the program to the main page's load event (the page's own wall
    clock), on a page without COOP/COEP;
  - memory: PSS and USS summed over the program's whole process tree (UI, web and network
    processes, and anything its bus started for it; /proc/<pid>/smaps_rollup), a second after
    the last page load (the hidden page included) and once no process comes or goes;
then the main page moves to a cross-origin isolated copy of itself (for its finer clock) and
times, in turns that go round the programs:
  - round trips: a command answered on the main thread, one answered by a runtime task and a
    window getter (the floors: a bare script message with a reply);
  - 1 MiB and 10 MiB: a JSON argument (records as an application keeps them) answered small, a
    JSON answer (the client: the store's `get`), a raw-byte argument; the floors: the bare
    message of the same size, one text of as many bytes, there or back;
  - 10,000 concurrent invokes, each with an answer of its own: all must come back, each once;
  - 10,000 events to both windows' pages (the client: the page's emits; the floors: 10,000
    scripts pushed into each page), until the last page has the last one.
Each figure is a run's median; the table gives min / median / max over the runs, and the ratios
of the client to each floor within the same run. The build must be a demo or test build
(frontend host localhost:<port>, the demo certificate trusted), as scripts/test.sh makes.
Exit status: 2 when a check of answers or events failed, 1 when a goal was missed (not with
--smoke, which only checks that everything runs and answers), else 0.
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
MIB = 1024

# Writes the wall-clock time into a file, then becomes the program: start-up counts from here,
# after the session bus is up.
EXEC_STAMP = "import os, sys, time; open(sys.argv[1], 'w').write(repr(time.time())); os.execv(sys.argv[2], sys.argv[2:])"


class Row:
    def __init__(self, key, label, unit, fmt, goal=None, kind="calls"):
        self.key, self.label, self.unit, self.fmt, self.goal, self.kind = key, label, unit, fmt, goal, kind


def rows_for(count, sizes):
    n = "{:,}".format(count)
    rows = [
        Row("start-up", "start-up: exec to the main page's load event", "s", "%.3f", 1.05, "launch"),
        Row("pss", "memory, settled: PSS of the process tree", "MiB", "%.1f", 1.10, "launch"),
        Row("uss", "memory, settled: USS of the process tree", "MiB", "%.1f", None, "launch"),
        Row("main-thread", "round trip, answered on the main thread (event|unlisten)", "ms", "%.3f", 1.5),
        Row("runtime-task", "round trip, answered by a runtime task (event|emit)", "ms", "%.3f"),
        Row("window-getter", "round trip, a window getter (window|inner_size)", "ms", "%.3f"),
    ]
    for size in sizes:
        rows.append(Row("json-argument-" + size, "%s MiB JSON argument, answered null" % size, "ms", "%.2f",
                        2.0 if size == "10" else None))
    for size in sizes:
        rows.append(Row("json-answer-" + size, "%s MiB JSON answer (client: store|get)" % size, "ms", "%.2f"))
    for size in sizes:
        rows.append(Row("bytes-argument-" + size, "%s MiB raw-byte argument (client: its argument error)" % size,
                        "ms", "%.2f"))
    rows += [
        Row("concurrent", "%s concurrent invokes (path|normalize), all answered" % n, "ms", "%.1f", None, "concurrent"),
        Row("events", "%s events to every page, until the last arrival" % n, "ms", "%.1f", 1.5, "events"),
    ]
    return rows


# Ratios within the client: (label, row, against row, goal).
WITHIN_CLIENT = [
    ("runtime task against the main-thread command", "runtime-task", "main-thread", 1.15),
    ("window getter against the main-thread command", "window-getter", "main-thread", 1.2),
]


class Program:
    def __init__(self, name, command, pages, description):
        self.name, self.command, self.pages, self.description = name, command, pages, description


class Failure(Exception):
    pass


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


def children(pid):
    out = []
    try:
        for task in os.listdir("/proc/%d/task" % pid):
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                out += [int(child) for child in f.read().split()]
    except OSError:
        pass
    return out


def descendants(pid):
    out = []
    for child in children(pid):
        out.append(child)
        out += descendants(child)
    return out


def command_name(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return os.path.basename(f.read().split(b"\0")[0].decode(errors="replace"))
    except OSError:
        return ""


def smaps_rollup(pid):
    """(PSS, USS) of one process in KiB; None when it is gone."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            text = f.read()
    except OSError:
        return None
    fields = dict((m.group(1), int(m.group(2))) for m in re.finditer(r"^(\w+):\s+(\d+) kB", text, re.M))
    uss = fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0) + fields.get("Private_Hugetlb", 0)
    return fields.get("Pss", 0), uss


class Running:
    """One program under its own dbus-run-session."""

    def __init__(self, program, session, folder):
        self.program, self.session, self.folder = program, session, folder

    def bus_daemons(self):
        return {pid for pid in children(self.session.pid) if command_name(pid) == "dbus-daemon"}

    def processes(self):
        """The program's tree and whatever its bus started, without the bus itself."""
        daemons = self.bus_daemons()
        return sorted(pid for pid in descendants(self.session.pid) if pid not in daemons)

    def main_pid(self):
        daemons = self.bus_daemons()
        pids = [pid for pid in children(self.session.pid) if pid not in daemons]
        return pids[0] if pids else None


class Bench:
    def __init__(self, args):
        self.args = args
        self.dir = tempfile.mkdtemp(prefix="bench-desktop-")
        self.helpers = []
        self.running = {}
        self.entries = []
        self.offset = 0
        self.last_action = 0

    def close(self):
        self.stop_all()
        for p in reversed(self.helpers):
            if p.poll() is None:
                p.terminate()
                p.wait()
        if self.args.keep:
            print("kept the benchmark's folder: %s" % self.dir, file=sys.stderr)
        else:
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
        config = json.dumps({"warmup": self.args.warmup, "bigWarmup": self.args.big_warmup, "sizes": self.args.sizes})
        self.helpers.append(subprocess.Popen(
            [sys.executable, os.path.join(SOURCE, "demo", "server.py"), "--cert", cert, "--key", key, "--port",
             str(port), "--log", self.log, "--ports-file", ports, "--root-page", os.path.join(HERE, "bench.html"),
             "--bench-config", config], stderr=subprocess.DEVNULL))
        self.wait("the demo server", lambda: os.path.exists(ports), timeout=30)
        self.url = "https://localhost:%d/" % port
        self.tls = ssl.create_default_context(cafile=cert)
        self.env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE="1", GSETTINGS_BACKEND="memory")
        for name in ("WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(name, None)

    def wait(self, what, probe, timeout=120):
        end = time.monotonic() + timeout
        while True:
            value = probe()
            if value:
                return value
            if time.monotonic() > end:
                raise Failure("timed out waiting for " + what)
            time.sleep(0.01)

    # -- the pages' reports ------------------------------------------------------------------

    def read_reports(self):
        if not os.path.exists(self.log):
            return
        with open(self.log, "rb") as f:
            f.seek(self.offset)
            data = f.read()
        end = data.rfind(b"\n") + 1
        for line in data[:end].splitlines():
            self.entries.append(json.loads(line))
        self.offset += end

    def count(self):
        self.read_reports()
        return len(self.entries)

    def wait_report(self, running, since, timeout=120, **match):
        def probe():
            if running.session.poll() is not None:
                raise Failure("%s ended with status %s%s" % (running.program.name, running.session.returncode,
                                                             self.output_tail(running)))
            self.read_reports()
            for r in self.entries[since:]:
                if r.get("kind") == "failed" and r.get("program") == running.program.name:
                    raise Failure("%s's %s page: %s" % (running.program.name, r.get("role"), r.get("error")))
                if all(r.get(k) == v for k, v in match.items()):
                    return r
            return None
        return self.wait("%s: a report %s" % (running.program.name, match), probe, timeout)

    def output_tail(self, running):
        try:
            with open(os.path.join(running.folder, "output"), encoding="utf-8", errors="replace") as f:
                return "\n---- its output ----\n" + f.read()[-3000:]
        except OSError:
            return ""

    def act(self, role, action):
        request = urllib.request.Request(self.url + "control/action", method="POST",
                                         data=json.dumps({"role": role, "action": action}).encode())
        with urllib.request.urlopen(request, context=self.tls, timeout=30) as response:
            return json.load(response)["id"]

    # -- the programs --------------------------------------------------------------------------

    def launch(self, program):
        """Starts one program; returns its start-up time and settled memory."""
        folder = tempfile.mkdtemp(dir=self.dir, prefix=program.name + "-")
        home = os.path.join(folder, "home")
        env = dict(self.env, HOME=home, XDG_DATA_HOME=home + "/data", XDG_CACHE_HOME=home + "/cache",
                   XDG_CONFIG_HOME=home + "/config", XDG_STATE_HOME=home + "/state",
                   XDG_RUNTIME_DIR=folder + "/runtime", TMPDIR=folder + "/tmp")
        for name in ("XDG_RUNTIME_DIR", "TMPDIR", "HOME"):
            os.makedirs(env[name], mode=0o700)
        stamp = os.path.join(folder, "exec-at")
        since = self.count()
        with open(os.path.join(folder, "output"), "w") as output:
            session = subprocess.Popen(["dbus-run-session", "--", sys.executable, "-c", EXEC_STAMP, stamp]
                                       + program.command, env=env, stdout=output, stderr=subprocess.STDOUT,
                                       start_new_session=True, cwd=folder)
        running = Running(program, session, folder)
        self.running[program.name] = running
        loaded = {page: self.wait_report(running, since, kind="loaded", program=program.name, role=page)
                  for page in program.pages}
        with open(stamp, encoding="utf-8") as f:
            exec_at = float(f.read())
        # Settled: a second after the last page load, and no process comes or goes meanwhile.
        last = max(r["received"] for r in loaded.values())
        time.sleep(max(0.0, last + 1.0 - time.time()))
        for _ in range(20):
            before = running.processes()
            figures = [smaps_rollup(pid) for pid in before]
            if before == running.processes() and None not in figures:
                break
            time.sleep(0.5)
        names = sorted(command_name(pid) for pid in before)
        return running, {"start-up": loaded["main"]["loadedAt"] / 1000.0 - exec_at,
                         "pss": sum(f[0] for f in figures) / MIB, "uss": sum(f[1] for f in figures) / MIB,
                         "processes": names}

    def isolate(self, running):
        """Moves the main page to its cross-origin isolated copy and waits until it is ready."""
        name = running.program.name
        since = self.count()
        self.act(name + "-main", {"do": "isolate"})
        loaded = self.wait_report(running, since, kind="loaded", program=name, role="main")
        if not loaded.get("isolated"):
            print("warning: %s's page is not cross-origin isolated: its clock is coarse" % name, file=sys.stderr)
        self.wait_report(running, since, timeout=300, kind="ready", program=name, role="main")

    def calls(self, running, row, calls):
        since = self.count()
        action = self.act(running.program.name + "-main", {"do": "calls", "name": row, "calls": calls})
        return self.wait_report(running, since, kind="batch", id=action)["times"]

    def concurrent(self, running, count):
        since = self.count()
        action = self.act(running.program.name + "-main", {"do": "concurrent", "count": count,
                                                           "timeoutMs": self.args.burst_timeout * 1000})
        r = self.wait_report(running, since, timeout=self.args.burst_timeout + 60, kind="batch", id=action)
        problems = []
        if not r["finished"] or r["answered"] != count:
            problems.append("%d of %d calls answered" % (r["answered"], count))
        for key, what in (("wrong", "answered with another call's answer"), ("rejected", "rejected"),
                          ("missing", "never answered"), ("twice", "answered twice")):
            if r.get(key):
                problems.append("%d %s" % (r[key], what))
        return r["times"][0], problems

    def events(self, running, count, burst):
        name = running.program.name
        since = self.count()
        for page in running.program.pages:
            action = self.act(name + "-" + page, {"do": "arm", "burst": burst, "count": count,
                                                  "timeoutMs": self.args.burst_timeout * 1000})
            self.wait_report(running, since, kind="armed", id=action)
        action = self.act(name + "-main", {"do": "events", "count": count})
        sent = self.wait_report(running, since, timeout=self.args.burst_timeout + 60, kind="batch", id=action)
        received = {page: self.wait_report(running, since, timeout=self.args.burst_timeout + 60, kind="received",
                                           id=burst, program=name, role=page) for page in running.program.pages}
        problems, disorder = [], {}
        for page, r in received.items():
            if not r["complete"]:
                problems.append("the %s page heard %d of %d events" % (page, r["received"], count))
            if r["twice"]:
                problems.append("the %s page heard %d events twice" % (page, r["twice"]))
            if r["foreign"]:
                problems.append("the %s page heard %d events it was not sent" % (page, r["foreign"]))
            disorder[page] = r["outOfOrder"]
        return max(r["end"] for r in received.values()) - sent["start"], problems, disorder

    def stop_all(self):
        for running in self.running.values():
            pid = running.main_pid()
            if pid:
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            try:
                running.session.wait(timeout=15)
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(running.session.pid, signal.SIGKILL)  # what is left of this run's group
            except ProcessLookupError:
                pass
            running.session.wait()
        self.running = {}


def spread(total, turns):
    """`total` calls in `turns` turns, as even as can be."""
    turns = max(1, min(turns, total))
    return [total // turns + (1 if i < total % turns else 0) for i in range(turns)]


def triple(values):
    return (min(values), statistics.median(values), max(values)) if values else None


def main():
    parser = argparse.ArgumentParser(description="The client against the least WebKitGTK programs.")
    parser.add_argument("--build", required=True, help="a demo or test build directory")
    parser.add_argument("--client", help="the client program (default: the build's brindlewick)")
    parser.add_argument("--runs", type=int, default=5, help="interleaved runs (default 5)")
    parser.add_argument("--calls", type=int, default=2000, help="round trips per small command, program and run")
    parser.add_argument("--batches", type=int, default=10, help="turns in which a run makes its round trips")
    parser.add_argument("--sizes", default="1,10", help="big payloads in MiB (default 1,10)")
    parser.add_argument("--big-calls", type=int, default=6,
                        help="calls per run with the biggest payload (the smaller ones: twice as many)")
    parser.add_argument("--bursts", type=int, default=3, help="bursts of concurrent invokes and of events per run")
    parser.add_argument("--count", type=int, default=10000, help="calls or events in a burst (default 10000)")
    parser.add_argument("--warmup", type=int, default=200, help="calls of each small command before timing")
    parser.add_argument("--big-warmup", type=int, default=2, help="calls of each big payload before timing")
    parser.add_argument("--burst-timeout", type=int, default=60, help="seconds a burst may take before it fails")
    parser.add_argument("--json", help="also write the figures to this file")
    parser.add_argument("--keep", action="store_true", help="keep the folder with the reports and outputs")
    parser.add_argument("--smoke", action="store_true",
                        help="a quick self-check: one run, few calls, bursts in full; goals do not count")
    args = parser.parse_args()
    if args.smoke:
        args.runs, args.calls, args.batches, args.big_calls, args.bursts = 1, 20, 2, 1, 1
        args.warmup, args.big_warmup, args.sizes = 10, 1, "0.25,1"
    args.sizes = [size.strip() for size in args.sizes.split(",") if size.strip()]
    for size in args.sizes:
        if not re.fullmatch(r"\d+(\.\d+)?", size) or not 0 < float(size) <= 32:
            sys.exit("--sizes: %r is not a size in MiB (above 0, at most 32)" % size)

    build = os.path.abspath(args.build)
    host = cache_value(build, "BRINDLEWICK_FRONTEND_HOST")
    cert = cache_value(build, "BRINDLEWICK_DEMO_CA_FILE")
    match = re.fullmatch(r"localhost:(\d+)", host)
    if not match or not cert:
        sys.exit("the build %s is not a demo or test build (frontend host %r, certificate %r)" % (build, host, cert))
    client = os.path.abspath(args.client or os.path.join(build, "src", "brindlewick"))
    subprocess.run(["bash", os.path.join(SOURCE, "demo", "make-cert.sh"), os.path.dirname(cert)], check=True,
                   stdout=subprocess.DEVNULL)
    rows = rows_for(args.count, args.sizes)
    load_before = open("/proc/loadavg").read().split()[:3]

    bench = Bench(args)
    problems = []
    disorder = {}
    try:
        floor = build_floor(bench.dir)
        bench.start(int(match.group(1)), cert, os.path.join(os.path.dirname(cert), "key.pem"))
        client_command = [client] + ([bench.url] if os.path.basename(client) == "shell_probe" else [])
        programs = [
            Program("client", client_command, ["main", "tray"], "%s: main window and hidden tray window"
                    % os.path.basename(client)),
            Program("floor-1", [floor, bench.url + "?program=floor-1", cert], ["main"],
                    "floor.c: one window, one web view"),
            Program("floor-2", [floor, bench.url + "?program=floor-2", cert, bench.url + "tray?program=floor-2"],
                    ["main", "tray"], "floor.c: and a hidden second web view on /tray, like the tray window"),
        ]
        values = {p.name: {r.key: [] for r in rows} for p in programs}
        processes = {}
        turns = {"main-thread": spread(args.calls, args.batches), "runtime-task": spread(args.calls, args.batches),
                 "window-getter": spread(args.calls, args.batches), "concurrent": [1] * args.bursts,
                 "events": [1] * args.bursts}
        biggest = max(args.sizes, key=float)
        for size in args.sizes:
            calls = args.big_calls * (1 if size == biggest else 2)
            for kind in ("json-argument", "json-answer", "bytes-argument"):
                turns[kind + "-" + size] = [1] * calls
        burst = 0
        for run in range(args.runs):
            # Each program starts while the others idle; the order turns from run to run. Then
            # they take turns of one batch, so that all see the same machine.
            order = programs[run % len(programs):] + programs[:run % len(programs)]
            started = {}
            for program in order:
                started[program.name], figures = bench.launch(program)
                for key in ("start-up", "pss", "uss"):
                    values[program.name][key].append(figures[key])
                processes[program.name] = figures["processes"]
            for program in order:
                bench.isolate(started[program.name])
            times = {(p.name, key): [] for p in programs for key in turns}
            for turn in range(max(len(t) for t in turns.values())):
                for key, counts in turns.items():
                    if turn >= len(counts):
                        continue
                    for program in order:
                        running = started[program.name]
                        if key == "concurrent":
                            figure, found = bench.concurrent(running, args.count)
                            times[program.name, key].append(figure)
                        elif key == "events":
                            burst += 1
                            figure, found, pages = bench.events(running, args.count, burst)
                            times[program.name, key].append(figure)
                            for page, n in pages.items():
                                disorder.setdefault((program.name, page), []).append(n)
                        else:
                            found = []
                            times[program.name, key] += bench.calls(running, key, counts[turn])
                        problems += ["run %d, %s, %s: %s" % (run + 1, program.name, key, p) for p in found]
            for (name, key), got in times.items():
                if got:
                    values[name][key].append(statistics.median(got))
            bench.stop_all()
            print("run %d of %d done" % (run + 1, args.runs), file=sys.stderr)
    except Failure as failure:
        print("desktop benchmark FAILED: %s" % failure, file=sys.stderr)
        return 2
    finally:
        bench.close()
    load_after = open("/proc/loadavg").read().split()[:3]

    # -- the table -----------------------------------------------------------------------------
    def per_run_ratios(key, floor_name):
        return [c / f for c, f in zip(values["client"][key], values[floor_name][key]) if f]

    def show(t, fmt):
        return " ".join(fmt % v for v in t) if t else "-"

    print()
    print("desktop benchmark: %d interleaved run%s on %d CPUs; load average %s before, %s after"
          % (args.runs, "" if args.runs == 1 else "s", os.cpu_count(), " ".join(load_before), " ".join(load_after)))
    for p in programs:
        print("  %-8s %s; processes: %s" % (p.name, p.description, ", ".join(processes.get(p.name, []))))
    print("  figures: min median max over the runs of each run's median; ratios: the client to the floor in the"
          " same run; goals against floor-2")
    head = "%-58s %-3s %-23s %-23s %-23s %-16s %-16s %s"
    print(head % ("measure", "", "client", "floor-1", "floor-2", "client/floor-1", "client/floor-2", "goal"))
    missed = []
    report = {"runs": args.runs, "load_before": load_before, "load_after": load_after, "cpus": os.cpu_count(),
              "programs": {p.name: {"description": p.description, "processes": processes.get(p.name)}
                           for p in programs}, "rows": {}, "within_client": {}, "problems": problems,
              "events_out_of_order": {"%s %s" % k: v for k, v in disorder.items()}}
    for row in rows:
        ratios = {f: per_run_ratios(row.key, f) for f in ("floor-1", "floor-2")}
        goal = ""
        if row.goal and ratios["floor-2"]:
            ok = statistics.median(ratios["floor-2"]) <= row.goal
            goal = "%.2fx %s" % (row.goal, "ok" if ok else "MISSED")
            if not ok:
                missed.append(row.label)
        print(head % (row.label, row.unit, show(triple(values["client"][row.key]), row.fmt),
                      show(triple(values["floor-1"][row.key]), row.fmt),
                      show(triple(values["floor-2"][row.key]), row.fmt),
                      show(triple(ratios["floor-1"]), "%.2f"), show(triple(ratios["floor-2"]), "%.2f"), goal))
        report["rows"][row.key] = {"label": row.label, "unit": row.unit, "goal": row.goal,
                                   "values": {name: values[name][row.key] for name in values},
                                   "ratios": ratios}
    print("within the client (ratio per run):")
    for label, key, against, goal in WITHIN_CLIENT:
        ratios = [a / b for a, b in zip(values["client"][key], values["client"][against]) if b]
        ok = bool(ratios) and statistics.median(ratios) <= goal
        if not ok:
            missed.append(label)
        print("  %-56s %-23s %.2fx %s" % (label, show(triple(ratios), "%.2f"), goal, "ok" if ok else "MISSED"))
        report["within_client"][key] = {"label": label, "ratios": ratios, "goal": goal}
    if any(any(v) for v in disorder.values()):
        print("events heard out of the order emitted (per burst): " + "; ".join(
            "%s %s %s" % (name, page, v) for (name, page), v in sorted(disorder.items())))
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            json.dump(report, f, indent=1)
    if problems:
        print("\nFAILED: answers or events went missing or wrong:", file=sys.stderr)
        for p in problems:
            print("  " + p, file=sys.stderr)
        return 2
    if missed and not args.smoke:
        print("goals missed: " + "; ".join(missed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
