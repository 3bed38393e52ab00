#!/usr/bin/env python3
"""End-to-end test of the menu-bar icon as a StatusNotifierItem: the real `brindlewick` program
under Xvfb on a private session bus with Debian's StatusNotifierItem watcher and a standalone
tray host, against the demo frontend.

  sni_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port>
"""

import argparse
import os
import re
import subprocess
import sys
import time

from harness import SCREEN, Failure, Session, check, wait_for

WATCHER = "org.kde.StatusNotifierWatcher"


def start_bus(session):
    """A session bus of the test's own; the client and the tray host find it in the environment."""
    out = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1", "--print-pid=1"],
                         capture_output=True, text=True, check=True, env=session.env).stdout.split()
    address, pid = out[0], int(out[1])
    session.env["DBUS_SESSION_BUS_ADDRESS"] = address
    return pid


def registered_items(session):
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=" + WATCHER, "/StatusNotifierWatcher",
                          "org.freedesktop.DBus.Properties.Get", "string:" + WATCHER,
                          "string:RegisteredStatusNotifierItems"],
                         capture_output=True, text=True, env=session.env).stdout
    return re.findall(r'string "([^"]+)"', out)


def start_host(session):
    watcher = session.spawn("watcher", ["status-notifier-watcher"])
    wait_for("the StatusNotifierItem watcher", lambda: watcher.poll() is None and "boolean true" in subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", "string:" + WATCHER], capture_output=True, text=True,
        env=session.env).stdout)
    host = session.spawn("host", ["gtk-sni-tray-standalone", "--bottom"])
    wait_for("the tray host's panel", lambda: session.x_windows(name="^gtk-sni-tray-standalone$", visible=True))
    return watcher, host


def icon_box(session, panel):
    """Where the host drew something on its panel: the icon's bounding box in screen pixels."""
    g = session.geometry(panel)
    path = os.path.join(session.dir, "panel.png")
    session.x("import", "-window", "root", "-crop", "%dx%d+%d+%d" % (g["width"], g["height"], g["x"], g["y"]), path)
    info = session.x("convert", path, "-fuzz", "10%", "-trim", "info:")
    match = re.search(r" (\d+)x(\d+) \d+x\d+\+(\d+)\+(\d+)", info)
    if not match or (int(match.group(1)), int(match.group(2))) == (g["width"], g["height"]):
        return None
    w, h, x, y = (int(v) for v in match.groups())
    return {"x": g["x"] + x, "y": g["y"] + y, "width": w, "height": h}


def run(session):
    bus = start_bus(session)
    try:
        start_host(session)
        session.start_client([session.args.client])
        session.wait_report("the main page", kind="loaded", role="main")
        session.wait_report("the tray page", kind="loaded", role="tray")
        wait_for("the program's item at the watcher",
                 lambda: any(name.startswith("org.kde.StatusNotifierItem-%d-" % session.client.pid)
                             for name in registered_items(session)))
        panel = session.x_windows(name="^gtk-sni-tray-standalone$", visible=True)[0]
        icon = wait_for("the icon on the host's panel", lambda: icon_box(session, panel))
        session.screenshot("status-notifier-host")
        check(icon["width"] <= 64 and icon["height"] <= 64, "the icon is %dx%d" % (icon["width"], icon["height"]))

        tray_window = session.client_window("tray-window")
        centre = (icon["x"] + icon["width"] // 2, icon["y"] + icon["height"] // 2)
        session.click(*centre)
        g = session.wait_mapped(tray_window)
        # Placed at the icon: above it and across its centre, kept inside the screen.
        check(g["x"] <= centre[0] <= g["x"] + g["width"] and g["y"] + g["height"] <= centre[1] + 16,
              "the tray window at %r is not at the icon %r" % (g, icon))
        check(g["x"] >= 0 and g["y"] >= 0 and g["x"] + g["width"] <= SCREEN[0], "the tray window leaves the screen")
        # The host takes two clicks within the double-click time as a double click, which
        # activates nothing: the second click comes as a user's would, later.
        time.sleep(1)
        session.click(*centre)
        session.wait_mapped(tray_window, mapped=False)

        check(session.client.poll() is None, "the program ended")
    finally:
        subprocess.run(["kill", str(bus)], check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    args.client = os.path.abspath(args.client)
    try:
        with Session(args, "app-sni", tray=False, frontend_port=args.port) as session:
            run(session)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
