#!/usr/bin/env python3
"""End-to-end test of the screen capture through the desktop portal: the real client on a
private session bus with the fake screenshot portal (tests/capture/fake_portal.py), called from
the demo frontend's main page.

  capture_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port> <scenario>
"""

import base64
import os
import sys

from app_test import start_alone
from harness import Failure, check, run_main, wait_for

SYSTEM_PYTHON = "/usr/bin/python3"  # Debian's own, with the D-Bus bindings
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:dir=%s</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>
<allow own="*"/></policy></busconfig>
"""


def start_session_bus(session):
    """A private session bus without service activation; the client and the portal use it."""
    bus_dir = os.path.join(session.dir, "bus")
    os.makedirs(bus_dir)
    config = os.path.join(bus_dir, "bus.conf")
    with open(config, "w", encoding="utf-8") as f:
        f.write(BUS_CONFIG % bus_dir)
    daemon = session.spawn("dbus", ["dbus-daemon", "--config-file=" + config, "--nofork", "--print-address=1"])
    out = os.path.join(session.dir, "dbus.out")
    address = wait_for("the session bus", lambda: (lambda t: t.strip() if t.endswith("\n") else None)(
        open(out, encoding="utf-8").read()))
    check(daemon.poll() is None, "dbus-daemon ended")
    session.env["DBUS_SESSION_BUS_ADDRESS"] = address


def start_portal(session, mode):
    pictures = os.path.join(session.dir, "Pictures")
    os.makedirs(pictures, exist_ok=True)
    record = os.path.join(session.dir, "portal-record.log")
    session.spawn("portal-" + mode, [SYSTEM_PYTHON, os.path.join(session.args.source, "tests", "capture", "fake_portal.py"),
                                     "--mode", mode, "--out", pictures, "--record", record])
    out = os.path.join(session.dir, "portal-%s.out" % mode)
    wait_for("the fake portal", lambda: "ready" in open(out, encoding="utf-8").read())
    return pictures, record


def portal_png(session):
    start_session_bus(session)
    pictures, record = start_portal(session, "png")
    start_alone(session)
    main = session.client_window("main")
    session.wait_mapped(main)
    tray_window = session.client_window("tray-window")

    answer = session.invoke("main", "start_native_capture")
    check(answer["ok"], "start_native_capture failed: %r" % answer)
    check(answer["value"] == "data:image/png;base64," + base64.b64encode(PNG).decode(),
          "the answer is not the portal's picture: %r" % (answer["value"] or "")[:120])
    with open(record, encoding="utf-8") as f:
        check(f.read() == "screenshot interactive=True modal=True\n", "the portal was not asked once, interactively")
    check(os.listdir(pictures) == [], "the portal's picture was left behind: %r" % os.listdir(pictures))
    # The windows are back: main (it was visible) and the tray window, opened at the icon.
    session.wait_mapped(main)
    session.wait_mapped(tray_window)
    try:
        session.wait_drawn(main)  # only for the screenshot: being mapped is what the test asks
    except Failure:
        pass
    session.screenshot("after-capture")

    answer = session.invoke("main", "check_screen_capture_permission")
    check(answer["ok"] and answer["value"] is True, "the permission check says %r" % answer)

    # A capture and a quick call made in the same turn: the quick one is answered without
    # waiting for the capture, which the user takes in their own time.
    action = session.act("main", do="together", commands=["start_native_capture", "plugin:app|version"])
    order = session.wait_report("the answers to the calls made together", kind="together", id=action)["order"]
    check([entry["command"] for entry in order] == ["plugin:app|version", "start_native_capture"]
          and all(entry["ok"] for entry in order), "the calls made together were answered as %r" % order)


SCENARIOS = {"portal_png": portal_png}


def main():
    return run_main("capture", SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
