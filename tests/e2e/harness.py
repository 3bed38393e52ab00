"""What the end-to-end tests run on: an Xvfb display, optionally a system tray (trayer), the demo
frontend server, and the client under test; plus the means to watch and drive them.

Tests wait for the thing itself with a deadline: a report of a page in the server's log, a window
state on the X server, a line of the client's output. Nothing waits for a fixed time.
"""

import argparse
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

DEADLINE = 30.0  # seconds for any one thing to happen
SCREEN = (1920, 1080)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(what, probe, timeout=DEADLINE, interval=0.05):
    """Calls probe() until it returns something truthy, which is returned; fails at the deadline."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(interval)


def ensure_certificate(source, cert):
    """The demo certificate the client under test trusts, made if missing (the key lies beside it)."""
    subprocess.run(["bash", os.path.join(source, "demo", "make-cert.sh"), os.path.dirname(cert)], check=True)
    return cert, os.path.join(os.path.dirname(cert), "key.pem")


class Session:
    """One display with one client on it. Use as a context manager; everything stops at the end."""

    def __init__(self, args, name, tray=True, frontend_port=0):
        self.args = args
        self.name = name
        self.want_tray = tray
        self.frontend_port = frontend_port
        self.dir = tempfile.mkdtemp(prefix="e2e-%s-" % name)
        self.processes = []
        self.client = None
        self.log_path = os.path.join(self.dir, "reports.log")
        self.seen = 0
        self.artifacts = os.path.join(args.artifacts, name)
        shutil.rmtree(self.artifacts, ignore_errors=True)
        os.makedirs(self.artifacts, exist_ok=True)

    # -- start and stop --------------------------------------------------------------------------

    def __enter__(self):
        try:
            self.start_display()
            if self.want_tray:
                self.start_tray()
            self.start_server()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        return self

    def __exit__(self, kind, value, trace):
        failed = kind is not None
        if failed:
            try:
                self.screenshot("at-failure")
            except Exception:
                pass
        for process in reversed(self.processes):
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        for name in os.listdir(self.dir):
            if name.endswith((".log", ".out", ".err")):
                shutil.copy(os.path.join(self.dir, name), self.artifacts)
        if failed:
            for name in ("client.err", "client.out", "reports.log"):
                path = os.path.join(self.dir, name)
                if os.path.exists(path):
                    with open(path, encoding="utf-8", errors="replace") as f:
                        tail = f.read()[-4000:]
                    print("---- %s ----\n%s" % (name, tail), file=sys.stderr)
        shutil.rmtree(self.dir, ignore_errors=True)
        return False

    def spawn(self, name, command, env=None):
        out = open(os.path.join(self.dir, name + ".out"), "w")
        err = open(os.path.join(self.dir, name + ".err"), "w")
        process = subprocess.Popen(command, stdout=out, stderr=err, env=env or self.env, cwd=self.dir)
        self.processes.append(process)
        return process

    def start_display(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp",
             "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        self.processes.append(xvfb)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        check(number.isdigit(), "Xvfb did not start")
        home = os.path.join(self.dir, "home")
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": ":" + number,
            "NO_AT_BRIDGE": "1",
            "GSETTINGS_BACKEND": "memory",
            "XDG_DATA_HOME": os.path.join(home, "data"),
            "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_RUNTIME_DIR": os.path.join(home, "runtime"),
        })
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("DBUS_SESSION_BUS_ADDRESS", None)

    def start_tray(self):
        self.spawn("trayer", ["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "120",
                              "--heighttype", "pixel", "--height", "24", "--SetDockType", "true"])
        # trayer owns the tray selection before it shows its panel.
        wait_for("the system tray", lambda: self.x_windows(name="^panel$", visible=True))

    def start_server(self):
        cert, key = ensure_certificate(self.args.source, self.args.cert)
        ports_file = os.path.join(self.dir, "ports.json")
        self.spawn("server", [sys.executable, os.path.join(self.args.source, "demo", "server.py"), "--cert", cert,
                              "--key", key, "--port", str(self.frontend_port), "--log", self.log_path,
                              "--ports-file", ports_file])
        wait_for("the demo server", lambda: os.path.exists(ports_file))
        with open(ports_file, encoding="utf-8") as f:
            ports = json.load(f)
        self.port, self.foreign_port = ports["frontend"], ports["foreign"]
        self.frontend = "https://localhost:%d/" % self.port
        self.foreign = "https://localhost:%d/" % self.foreign_port
        self.tls = ssl.create_default_context(cafile=cert)

    def start_client(self, command):
        self.client = self.spawn("client", command)
        return self.client

    def client_ended(self, timeout=DEADLINE):
        try:
            return self.client.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the client did not end")

    # -- the pages -------------------------------------------------------------------------------

    def reports(self):
        if not os.path.exists(self.log_path):
            return []
        out = []
        with open(self.log_path, encoding="utf-8") as f:
            for line in f:
                try:
                    out.append(json.loads(line))
                except ValueError:
                    break  # caught while the server wrote it: read again next time
        return out

    def wait_report(self, what, **match):
        """The first report (after those already waited for) whose fields have the given values."""
        def probe():
            # Whether the client has ended is asked first, the reports read after: a report made
            # just before the client ended (the answer to an exit) is still found.
            ended = self.client is not None and self.client.poll() is not None
            for index, entry in enumerate(self.reports()[self.seen:], start=self.seen):
                if all(entry.get(k) == v for k, v in match.items()):
                    return index, entry
            if ended:
                raise Failure("the client ended (status %s) while waiting for %s" % (self.client.returncode, what))
            return None
        index, entry = wait_for(what, probe)
        return entry

    def all_reports(self, **match):
        return [e for e in self.reports() if all(e.get(k) == v for k, v in match.items())]

    def mark(self):
        """Later waits look only at reports made from now on."""
        self.seen = len(self.reports())

    def act(self, role, **action):
        body = json.dumps({"role": role, "action": action}).encode()
        request = urllib.request.Request(self.frontend + "control/action", data=body, method="POST",
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, context=self.tls, timeout=10) as response:
            return json.load(response)["id"]

    def invoke(self, role, command, args=None):
        """Has the page of `role` call `command`; returns its answer report."""
        action_id = self.act(role, **{"do": "invoke", "command": command, "args": args if args is not None else {}})
        return self.wait_report("the answer to %s in %s" % (command, role), kind="answer", id=action_id)

    # -- the X server ----------------------------------------------------------------------------

    def x(self, *command, check_status=True):
        result = subprocess.run(list(command), env=self.env, capture_output=True, text=True, timeout=20)
        if check_status and result.returncode != 0:
            raise Failure("%s failed: %s" % (" ".join(command), result.stderr.strip()))
        return result.stdout

    def x_windows(self, name=None, pid=None, visible=False):
        command = ["xdotool", "search", "--all"]
        if visible:
            command.append("--onlyvisible")
        if pid is not None:
            command += ["--pid", str(pid)]
        command += ["--name", name or ""]
        return [int(w) for w in self.x(*command, check_status=False).split()]

    def geometry(self, window):
        info = self.x("xwininfo", "-id", str(window))
        field = lambda label: re.search(label + r":\s+(-?\d+)", info)
        return {
            "x": int(field("Absolute upper-left X").group(1)),
            "y": int(field("Absolute upper-left Y").group(1)),
            "width": int(field("Width").group(1)),
            "height": int(field("Height").group(1)),
            "depth": int(field("Depth").group(1)),
            "mapped": "IsViewable" in info,
        }

    def prop(self, window, name):
        return self.x("xprop", "-id", str(window), name, check_status=False)

    def client_window(self, role):
        """The top-level window of the client whose role (the shell's window label) is `role`."""
        def probe():
            for window in self.x_windows(pid=self.client.pid):
                if ('"%s"' % role) in self.prop(window, "WM_WINDOW_ROLE"):
                    return window
            return None
        return wait_for("the window " + role, probe)

    def wait_mapped(self, window, mapped=True):
        return wait_for("window %d to be %s" % (window, "shown" if mapped else "hidden"),
                        lambda: (lambda g: g if g["mapped"] == mapped else None)(self.geometry(window)))

    def tray_icon(self):
        """The client's icon in the system tray, once embedded: a small viewable window."""
        def probe():
            for window in self.x_windows(pid=self.client.pid, visible=True):
                g = self.geometry(window)
                if g["mapped"] and g["width"] <= 64 and g["height"] <= 64 and g["width"] > 1:
                    return window, g
            return None
        return wait_for("the menu-bar icon in the tray", probe)

    def click(self, x, y, button=1):
        self.x("xdotool", "mousemove", str(x), str(y), "click", str(button))

    def focus(self, window):
        self.x("xdotool", "windowfocus", "--sync", str(window))

    def key(self, keys):
        self.x("xdotool", "key", "--clearmodifiers", keys)

    def focused_window(self):
        return int(self.x("xdotool", "getwindowfocus", check_status=False).strip() or 0)

    def pixel(self, x, y):
        out = self.x("import", "-window", "root", "-crop", "1x1+%d+%d" % (x, y), "-depth", "8", "txt:-")
        match = re.search(r"\((\d+),(\d+),(\d+)", out.splitlines()[-1])
        return tuple(int(v) for v in match.groups()) if match else None

    def wait_drawn(self, window):
        """Until the page of `window` has reached the screen: its panel is drawn, not black."""
        g = self.geometry(window)
        return wait_for("window %d to be drawn" % window,
                        lambda: self.pixel(g["x"] + 40, g["y"] + 40) not in (None, (0, 0, 0)))

    def screenshot(self, name):
        path = os.path.join(self.artifacts, name + ".png")
        self.x("import", "-window", "root", path)
        return path


# -- desktop services on a private session bus -----------------------------------------------------

def start_session_bus(session):
    """A private session bus for everything started in the session from now on (the client too)."""
    read_end, write_end = os.pipe()
    bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write_end],
                           pass_fds=[write_end], env=session.env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    os.close(write_end)
    session.processes.append(bus)
    with os.fdopen(read_end) as pipe:
        address = pipe.readline().strip()
    check(address.startswith("unix:"), "the session bus did not start")
    session.env["DBUS_SESSION_BUS_ADDRESS"] = address
    return address


def bus_call(session, dest, path, method, *args):
    """A method call on the session's bus (gdbus); its reply as gdbus prints it."""
    return session.x("gdbus", "call", "--session", "--dest", dest, "--object-path", path, "--method", method, *args)


def start_mock_notifications(session):
    """python3-dbusmock's notification daemon on the session's bus: it records every call."""
    session.spawn("notifications", ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"])
    wait_for("the notification daemon on the bus", lambda: "true" in bus_call(
        session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
        "org.freedesktop.Notifications"))


def mock_notification_calls(session):
    return bus_call(session, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                    "org.freedesktop.DBus.Mock.GetCalls")


def mock_notification_signal(session, name, signature, args):
    """Has the mock daemon send one of its signals (ActionInvoked, NotificationClosed)."""
    bus_call(session, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
             "org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.Notifications", name, signature, args)


# -- a window manager --------------------------------------------------------------------------------

def start_window_manager(session):
    """Runs openbox on the session's display (moves, maximizing, minimizing need a window
    manager) and waits until it manages the screen."""
    session.spawn("openbox", ["openbox", "--sm-disable"])
    wait_for("the window manager", lambda: "window id" in session.x("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                                                    check_status=False))


def window_state(session, window):
    """The window manager's state atoms of `window` (_NET_WM_STATE), as a set of names."""
    text = session.prop(window, "_NET_WM_STATE")
    return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", text))


# -- the command line of a test script ---------------------------------------------------------------

def run_main(name, scenarios, program="client", tray=lambda scenario: True, session_type=None):
    """Reads a test script's command line (--source, --cert, --artifacts, --<program>, --port for a
    client, and the scenario when there are several), runs the scenario in a session named
    `name` + "-" + scenario (just `name` for a script of one unnamed scenario) and answers the
    exit status. A scenario is a function of the session, or (function, session type)."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--" + program, required=True)
    if program == "client":
        parser.add_argument("--port", type=int, required=True)
    single = None in scenarios
    if not single:
        parser.add_argument("scenario", choices=sorted(scenarios))
    args = parser.parse_args()
    setattr(args, program, os.path.abspath(getattr(args, program)))
    scenario = None if single else args.scenario
    run = scenarios[scenario]
    kind = session_type or Session
    if isinstance(run, tuple):
        run, kind = run
    options = {"tray": tray(scenario)}
    if program == "client":
        options["frontend_port"] = args.port
    try:
        with kind(args, name if scenario is None else "%s-%s" % (name, scenario), **options) as session:
            run(session)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("passed")
    return 0
