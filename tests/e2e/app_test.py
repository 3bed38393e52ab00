#!/usr/bin/env python3
"""End-to-end tests of the `brindlewick` program on the desktop backend, against the demo
frontend on the frontend host the test build was configured with (localhost:<port>).

  app_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port> <scenario>
"""

import argparse
import os
import signal
import stat
import subprocess
import sys

from harness import DEADLINE, SCREEN, Failure, Session, check, wait_for

ACL = "Command %s not allowed by ACL"
MARGIN = 8


def i32(v):
    return (v + 2**31) % 2**32 - 2**31


def trunc_half(v):
    return int(v / 2)  # toward zero


def expected_tray_position(icon, size):
    """Where a click on the icon puts the tray window: tray-centre placement, then the clamp of
    that placed position into the monitor, 8 pixels inside its edges."""
    placed_x = i32(icon["x"] + (trunc_half(icon["width"]) - trunc_half(size[0])))
    placed_y = icon["y"] - size[1] if icon["y"] - size[1] >= 0 else icon["y"]
    return (clamp(placed_x, size[0], SCREEN[0]), clamp(placed_y, size[1], SCREEN[1]))


def clamp(position, length, screen):
    return max(MARGIN, min(position, screen - length - MARGIN))


def check_popup(session, window):
    """The tray window is a popup of the icon: out of the task bar, the window switcher and the
    pager, a utility window, named after the product."""
    state = session.prop(window, "_NET_WM_STATE")
    for atom in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"):
        check(atom in state, "the tray window lacks %s: %s" % (atom, state.strip()))
    kind = session.prop(window, "_NET_WM_WINDOW_TYPE")
    check("_NET_WM_WINDOW_TYPE_UTILITY" in kind, "the tray window's type: %s" % kind.strip())
    name = session.prop(window, "_NET_WM_NAME")
    check('"Brindlewick"' in name, "the tray window's title: %s" % name.strip())


def second_launch(session):
    """Launches the program once more; the new process hands itself over and ends with 0."""
    second = session.spawn("second-launch", [session.args.client])
    try:
        status = second.wait(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        raise Failure("the second launch did not end")
    check(status == 0, "the second launch ended with status %s" % status)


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
    main_state = session.prop(main, "_NET_WM_STATE")
    check("SKIP_TASKBAR" not in main_state, "the main window is kept out of the task bar")
    check_popup(session, tray_window)

    # The tray page sets the window's height; then every opening lands at the same spot: the
    # tray centre kept 8 pixels inside the screen (a placement at the bottom-right icon alone
    # would hang off the right edge).
    answer = session.invoke("tray", "update_tray_window_height", {"newHeight": 600})
    check(answer["ok"] and answer["value"] is None, "update_tray_window_height: %r" % answer)
    landed = []
    for attempt in ("first", "second"):
        session.click(*centre)
        session.wait_mapped(tray_window)
        g = wait_for("the tray window 820x600", (lambda: (lambda g: g if (g["width"], g["height"]) == (820, 600)
                                                          else None)(session.geometry(tray_window))))
        expected = expected_tray_position(icon, (g["width"], g["height"]))
        wait_for("the tray window at %s on the %s opening" % (expected, attempt),
                 lambda: (lambda g: g["mapped"] and (g["x"], g["y"]) == expected)(session.geometry(tray_window)))
        wait_for("the tray window to have the focus", lambda: session.focused_window() == tray_window)
        check_popup(session, tray_window)
        session.wait_drawn(tray_window)
        session.screenshot("tray-window-" + attempt)
        landed.append(expected)
        if attempt == "second":
            # Taller than there is room for below its top: the clamp measures the new height.
            answer = session.invoke("tray", "update_tray_window_height", {"newHeight": 1000})
            check(answer["ok"], "update_tray_window_height: %r" % answer)
            pulled = (expected[0], clamp(expected[1], 1000, SCREEN[1]))
            check(pulled[1] < expected[1], "the test's icon leaves room for 1000 pixels below the window")
            wait_for("the 1000 pixels high tray window at %s" % (pulled,),
                     lambda: (lambda g: (g["x"], g["y"], g["height"]) == pulled + (1000,))(session.geometry(tray_window)))
            answer = session.invoke("tray", "update_tray_window_height", {"newHeight": 600})
            check(answer["ok"], "update_tray_window_height: %r" % answer)
        session.click(*centre)
        session.wait_mapped(tray_window, mapped=False)
        check(session.geometry(main)["mapped"], "main was hidden by closing the tray window")
    check(landed[0] == landed[1], "the two openings landed at %s" % landed)

    # Focus moving elsewhere hides the tray window.
    session.click(*centre)
    session.wait_mapped(tray_window)
    wait_for("the tray window to have the focus", lambda: session.focused_window() == tray_window)
    session.focus(main)
    session.wait_mapped(tray_window, mapped=False)

    # Close Window hides main; the program goes on; with the icon there, a new launch leaves
    # main hidden, and the icon brings it back.
    session.key("ctrl+w")
    session.wait_mapped(main, mapped=False)
    check(session.client.poll() is None, "the program ended on Close Window")
    second_launch(session)
    for _ in range(3):  # the launch's report has gone round the running program by now
        check(session.invoke("tray", "check_screen_capture_permission")["ok"], "the program stopped answering")
    check(not session.geometry(main)["mapped"], "a new launch showed the closed main window although the icon is there")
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

    # Without an icon, closing main would strand the program: a new launch brings main back.
    main = session.client_window("main")
    session.wait_mapped(main)
    session.focus(main)
    session.key("ctrl+w")
    session.wait_mapped(main, mapped=False)
    second_launch(session)
    session.wait_mapped(main)
    wait_for("main to have the focus after the new launch", lambda: session.focused_window() == main)
    session.wait_drawn(main)
    session.screenshot("main-after-second-launch")
    check(session.client.poll() is None, "the program ended")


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
