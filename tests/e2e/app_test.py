#!/usr/bin/env python3
"""End-to-end tests of the `brindlewick` program on the desktop backend, against the demo
frontend on the frontend host the test build was configured with (localhost:<port>).

  app_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port> <scenario>
"""

import argparse
import os
import signal
import stat
import sys

from harness import SCREEN, Failure, Session, check, wait_for

ACL = "Command %s not allowed by ACL"
MARGIN = 8


def i32(v):
    return (v + 2**31) % 2**32 - 2**31


def trunc_half(v):
    return int(v / 2)  # toward zero


def expected_tray_position(before, icon, size):
    """Where a click on the icon leaves the hidden tray window: tray-centre placement, then the
    clamp to the monitor; the clamp measures the window where it stood before the click (moves
    take effect after the click's handling), and a clamp's move, requested last, stays."""
    placed_x = i32(icon["x"] + (trunc_half(icon["width"]) - trunc_half(size[0])))
    placed_y = icon["y"] - size[1] if icon["y"] - size[1] >= 0 else icon["y"]

    def clamp(position, length, screen):
        return max(MARGIN, min(position, screen - length - MARGIN))

    clamped = (clamp(before[0], size[0], SCREEN[0]), clamp(before[1], size[1], SCREEN[1]))
    return clamped if clamped != tuple(before) else (placed_x, placed_y)


# The program's single-instance socket, in the session's own runtime folder: while another
# instance holds it, a new one only hands over its arguments and ends.
INSTANCE_SOCKET = "io_brindlewick_app_si.sock"
LISTENING = 0x10000  # the listening flag of a socket in /proc/net/unix


def instance_running(session):
    """Whether an instance listens on the session's socket: the socket file is there and a
    listening socket was bound for it. Read from the kernel's table of bound sockets, since
    connecting would count as a second launch. The listener is bound in a private staging
    folder beside the socket ("." + name + ".XXXXXX/s") and then moved to its place, so the
    table names the staging path."""
    runtime = session.env["XDG_RUNTIME_DIR"]
    try:
        if not stat.S_ISSOCK(os.lstat(os.path.join(runtime, INSTANCE_SOCKET)).st_mode):
            return False
    except FileNotFoundError:
        return False
    staging = os.path.join(runtime, "." + INSTANCE_SOCKET + ".")
    with open("/proc/net/unix", encoding="utf-8") as table:
        next(table)  # the heading
        for line in table:
            fields = line.split()
            if len(fields) >= 8 and int(fields[3], 16) & LISTENING and fields[7].startswith(staging):
                return True
    return False


def start_alone(session):
    """Starts the program once no other instance runs; the main page's load report."""
    for _ in range(5):
        wait_for("no other brindlewick in this session (%s)" % INSTANCE_SOCKET,
                 lambda: not instance_running(session), timeout=240)
        session.start_client([session.args.client])
        try:
            return session.wait_report("the main page", kind="loaded", role="main")
        except Failure:
            # Another instance started at the same moment and took this launch as its second one.
            if session.client.poll() != 0:
                raise
    raise Failure("another brindlewick kept taking this one's launch")


def started(session):
    main = start_alone(session)
    tray = session.wait_report("the tray page", kind="loaded", role="tray")
    check(main["url"] == session.frontend, "main opened %s, not the frontend URL" % main["url"])
    check(tray["url"] == session.frontend + "tray", "the tray window opened %s" % tray["url"])
    check(main["bridge"] and tray["bridge"], "a page has no bridge")
    return main, tray


def app(session):
    main_page, _ = started(session)
    check((main_page["width"], main_page["height"]) == (1500, 900), "main viewport %sx%s" % (main_page["width"],
                                                                                          main_page["height"]))
    main = session.client_window("main")
    g = session.wait_mapped(main)
    check((g["width"], g["height"]) == (1500, 900), "main window is %dx%d" % (g["width"], g["height"]))
    check(g["depth"] == 32, "main is not transparent (depth %d)" % g["depth"])
    check("= 0x2, 0x0, 0x0" in session.prop(main, "_MOTIF_WM_HINTS"), "main window asks for decorations")
    tray_window = session.client_window("tray-window")
    check(not session.geometry(tray_window)["mapped"], "the tray window is shown at start")
    check("Icon (33 x 33)" in session.prop(tray_window, "_NET_WM_ICON"), "the tray window lacks the default icon")

    # The program's commands, from both windows' pages.
    cases = [
        ("main", "check_screen_capture_permission", {}, True, True),
        ("tray", "request_screen_capture_permission", {}, True, True),
        ("main", "handle_auth_callback", {"code": "c", "authState": "s"}, False, "Backend URL not configured"),
        ("main", "initialize_auth_config", {"backendUrl": session.frontend + "api", "redirectUri": "brindlewick://auth"},
         True, None),
        ("tray", "update_current_space_url", {"newSpaceUrl": "acme"}, True, None),
        ("main", "navigate_inside_main_window", {}, False,
         "invalid args `newUrl` for command `navigate_inside_main_window`: "
         "command navigate_inside_main_window missing required key newUrl"),
        ("main", "Start_oauth_flow", {}, False, "Command Start_oauth_flow not found"),
    ]
    for role, command, args, ok, expected in cases:
        session.mark()
        answer = session.invoke(role, command, args)
        got = answer.get("value") if answer["ok"] else answer.get("error")
        check(answer["ok"] == ok and got == expected,
              "%s from %s: expected %r, got %s %r" % (command, role, expected, "value" if answer["ok"] else "error", got))
        if command == "update_current_space_url":
            # The tray window shows the space's tray page from now on.
            session.wait_report("the space's tray page", kind="loaded", role="tray", url=session.frontend + "acme/tray")

    # Events reach the pages of both windows.
    session.mark()
    answer = session.invoke("tray", "navigate_inside_main_window", {"newUrl": "/projects/42"})
    check(answer["ok"], "navigate_inside_main_window: %r" % answer)
    for role in ("main", "tray"):
        event = session.wait_report("navigate-to in " + role, kind="event", role=role, event="navigate-to")
        check(event["payload"] == "/projects/42", "%s heard %r" % (role, event))
    session.mark()
    session.act("main", **{"do": "emit", "event": "notification-click", "payload": {"id": "n-1"}})
    for role in ("main", "tray"):
        session.wait_report("custom-notification-click in " + role, kind="event", role=role,
                            event="custom-notification-click")

    # Pages of another origin: a frame inside the main page, and the main window navigated away.
    foreign = session.foreign + "foreign?commands=navigate_inside_main_window"
    session.mark()
    session.act("main", **{"do": "iframe", "src": foreign})
    refused(session, framed=True)
    session.wait_drawn(main)
    session.screenshot("main-window")

    tray(session, main, tray_window)

    session.mark()
    session.act("main", **{"do": "navigate", "url": foreign})
    refused(session, framed=False)
    session.key("ctrl+q")
    status = session.client_ended()
    check(status == 0, "Quit ended the program with status %s" % status)


def refused(session, framed):
    for command, text in [("navigate_inside_main_window", ACL % "navigate_inside_main_window"),
                          ("listen", ACL % "plugin:event|listen")]:
        answer = session.wait_report("%s from another origin" % command, kind="foreign-answer", command=command,
                                     framed=framed)
        check(not answer["ok"] and answer["error"] == text, "%s from another origin: %r" % (command, answer))
    check(not session.all_reports(kind="event", payload="/stolen"), "a page of another origin navigated the program")


def tray(session, main, tray_window):
    _, icon = session.tray_icon()
    centre = (icon["x"] + icon["width"] // 2, icon["y"] + icon["height"] // 2)

    for attempt in ("first", "second"):
        before = session.geometry(tray_window)
        session.mark()
        session.click(*centre)
        expected = expected_tray_position((before["x"], before["y"]), icon, (before["width"], before["height"]))
        wait_for("the tray window at %s on the %s opening" % (expected, attempt),
                 lambda: (lambda g: g["mapped"] and (g["x"], g["y"]) == expected)(session.geometry(tray_window)))
        wait_for("the tray window to have the focus", lambda: session.focused_window() == tray_window)
        if attempt == "first":
            session.wait_drawn(tray_window)
            session.screenshot("tray-window")
            # The tray page sets the window's height.
            answer = session.invoke("tray", "update_tray_window_height", {"newHeight": 600})
            check(answer["ok"] and answer["value"] is None, "update_tray_window_height: %r" % answer)
            wait_for("the tray window 600 high", lambda: session.geometry(tray_window)["height"] == 600)
        session.click(*centre)
        session.wait_mapped(tray_window, mapped=False)
        check(session.geometry(main)["mapped"], "main was hidden by closing the tray window")

    # Focus moving elsewhere hides the tray window.
    session.click(*centre)
    session.wait_mapped(tray_window)
    wait_for("the tray window to have the focus", lambda: session.focused_window() == tray_window)
    session.focus(main)
    session.wait_mapped(tray_window, mapped=False)

    # Close Window hides main; the program goes on; the icon brings main back.
    session.key("ctrl+w")
    session.wait_mapped(main, mapped=False)
    check(session.client.poll() is None, "the program ended on Close Window")
    session.click(*centre)
    session.wait_mapped(tray_window)
    session.click(*centre)
    session.wait_mapped(tray_window, mapped=False)
    session.wait_mapped(main)
    session.focus(main)


def space_at_start(session):
    # The main page reports a space while the tray window's first page is still on its way:
    # the tray window ends on that space's page.
    start_alone(session)
    answer = session.invoke("main", "update_current_space_url", {"newSpaceUrl": "acme"})
    check(answer["ok"], "update_current_space_url: %r" % answer)
    session.seen = 0
    session.wait_report("the space's tray page", kind="loaded", role="tray", url=session.frontend + "acme/tray")


def no_tray(session):
    started(session)
    answer = session.invoke("main", "check_screen_capture_permission")
    check(answer["ok"] and answer["value"] is True, "the program does not answer: %r" % answer)
    check(not [w for w in session.x_windows(pid=session.client.pid, visible=True)
               if session.geometry(w)["width"] <= 64], "an icon window is shown without a tray")
    check(session.client.poll() is None, "the program ended without a tray")


def stop_signal(session):
    # Log-out sends SIGTERM: the program ends as after a Quit, with status 0, and takes its
    # single-instance socket with it, so that the next start becomes the instance.
    started(session)
    check(instance_running(session), "the running program does not show as the instance")
    session.client.send_signal(signal.SIGTERM)
    check(session.client_ended() == 0, "the program did not end with status 0 on SIGTERM")
    check(not os.path.lexists(os.path.join(session.env["XDG_RUNTIME_DIR"], INSTANCE_SOCKET)),
          "the single-instance socket file is left behind")
    check(not instance_running(session), "an instance still listens")


SCENARIOS = {"app": app, "space_at_start": space_at_start, "no_tray": no_tray, "stop_signal": stop_signal}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--client", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    args.client = os.path.abspath(args.client)
    try:
        with Session(args, "app-" + args.scenario, tray=args.scenario != "no_tray", frontend_port=args.port) as session:
            SCENARIOS[args.scenario](session)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
