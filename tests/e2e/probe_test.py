#!/usr/bin/env python3
"""End-to-end tests of the shell's desktop backend with the probe program (tests/e2e/shell_probe):
real windows, the command bridge in real web views, the origin rule on real frames, events, and
the menu-bar icon in a real XEmbed tray.

  probe_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --probe <shell_probe> <scenario>
"""

import json
import sys

from harness import check, run_main, wait_for

ACL = "Command %s not allowed by ACL"


def started(session):
    session.start_client([session.args.probe, session.frontend])
    main = session.wait_report("the main page", kind="loaded", role="main")
    tray = session.wait_report("the tray page", kind="loaded", role="tray")
    return main, tray


def windows(session):
    main, tray = started(session)
    check(main["bridge"] and tray["bridge"], "a page has no bridge")
    check(main["url"] == session.frontend, "main opened %s" % main["url"])
    check(tray["url"] == session.frontend + "tray", "the tray window opened %s" % tray["url"])
    check((main["width"], main["height"]) == (1500, 900), "main page viewport %sx%s" % (main["width"], main["height"]))

    window = session.client_window("main")
    g = session.wait_mapped(window)
    check((g["width"], g["height"]) == (1500, 900), "main window is %dx%d" % (g["width"], g["height"]))
    check(g["depth"] == 32, "a transparent window has a 32-bit visual, not %d bits" % g["depth"])
    # Motif hints: flags 0x2 (decorations given), decorations 0x0.
    hints = session.prop(window, "_MOTIF_WM_HINTS")
    check("= 0x2, 0x0, 0x0" in hints, "main window asks for decorations: " + hints.strip())
    check("Icon (33 x 33)" in session.prop(window, "_NET_WM_ICON"), "main window lacks the 33 x 33 default icon")

    tray_window = session.client_window("tray-window")
    g = session.geometry(tray_window)
    check(not g["mapped"], "the tray window is shown at start")
    check((g["width"], g["height"]) == (820, 780), "tray window is %dx%d" % (g["width"], g["height"]))
    check("Icon (33 x 33)" in session.prop(tray_window, "_NET_WM_ICON"), "tray window lacks the default icon")

    state = session.invoke("main", "window", {"label": "main"})["value"]
    check(state["visible"] and state["inner"] == [1500, 900] and state["outer"] == [1500, 900],
          "the shell reports main as %s" % json.dumps(state))
    check(state["monitor"] == [0, 0, 1920, 1080], "main is on monitor %s" % state["monitor"])
    tray_state = session.invoke("main", "window", {"label": "tray-window"})["value"]
    check(not tray_state["visible"] and tray_state["outer"] == [820, 780],
          "the shell reports the tray window as %s" % json.dumps(tray_state))
    # A focus request leaves a hidden window hidden.
    check(session.invoke("main", "focus", {"label": "tray-window"})["ok"], "the focus request failed")
    tray_state = session.invoke("main", "window", {"label": "tray-window"})["value"]
    check(not tray_state["visible"] and not tray_state["focused"], "focus showed the hidden tray window")
    check(not session.geometry(tray_window)["mapped"], "focus mapped the hidden tray window")
    session.wait_drawn(window)
    session.screenshot("main-window")


def bridge(session):
    started(session)
    cases = [
        # (role, command, args, expected ok, expected value or error text)
        ("main", "echo", {"text": "grüße", "list": [1, 2.5, None, True], "nested": {"a": {}}}, True,
         {"text": "grüße", "list": [1, 2.5, None, True], "nested": {"a": {}}}),
        ("tray", "echo", {"from": "tray"}, True, {"from": "tray"}),
        ("main", "fail", {}, False, "failed on purpose"),
        ("main", "later", {"n": 7}, True, {"n": 7}),
        ("main", "nope", {}, False, "Command nope not found"),
        ("main", "plugin:probe|ping", {}, True, "pong"),
        ("tray", "plugin:probe|ping", {}, True, "pong"),
        ("main", "plugin:probe|nope", {}, False, ACL % "plugin:probe|nope"),
        ("main", "plugin:probe|ping ", {}, False, ACL % "plugin:probe|ping "),
    ]
    for role, command, args, ok, expected in cases:
        answer = session.invoke(role, command, args)
        got = answer.get("value") if answer["ok"] else answer.get("error")
        check(answer["ok"] == ok and got == expected,
              "%s from %s: expected %s %r, got %s %r" % (command, role, "value" if ok else "error", expected,
                                                         "value" if answer["ok"] else "error", got))
    # A body of raw bytes instead of JSON arguments.
    action_id = session.act("main", **{"do": "invoke", "command": "echo", "bytes": 300})
    answer = session.wait_report("the answer to a bytes body", kind="answer", id=action_id)
    check(answer["ok"] and answer["value"] == {"bytes": 300}, "a bytes body was answered %r" % answer)
    # Many calls at once, each answered once and to its own caller.
    ids = [session.act("main", **{"do": "invoke", "command": "later", "args": {"i": i}}) for i in range(20)]
    for i, action_id in enumerate(ids):
        answer = session.wait_report("answer %d" % i, kind="answer", id=action_id)
        check(answer["ok"] and answer["value"] == {"i": i}, "call %d was answered %r" % (i, answer))


def origins(session):
    started(session)
    foreign_page = session.foreign + "foreign?commands=echo,plugin:probe%7Cping"

    # A cross-origin frame inside the local page.
    session.mark()
    session.act("main", **{"do": "iframe", "src": foreign_page})
    parent = session.wait_report("the frame's view of its parent", kind="foreign-parent")
    check(not parent["reachable"], "a cross-origin frame reached its parent's bridge")
    expect_refusals(session, framed=True)

    # Documents the local page makes: about:blank, srcdoc, data: and blob:.
    session.mark()
    session.act("main", **{"do": "frames", "command": "echo"})
    for frame in ("about", "srcdoc", "data", "blob"):
        answer = session.wait_report("the %s frame's answer" % frame, kind="frame-answer", frame=frame)
        check(not answer["ok"] and answer["error"] == ACL % "echo", "%s frame: %r" % (frame, answer))

    # The main window navigated to another origin; that page keeps a bridge of a frame that it
    # then sends to the local page, and tries it.
    session.mark()
    session.act("main", **{"do": "navigate", "url": foreign_page + "&stale=" + session.frontend + "tray"})
    loaded = session.wait_report("the page of another origin", kind="foreign-loaded", framed=False)
    check(loaded["bridge"], "pages of any origin have the bridge object (the shell refuses their calls)")
    expect_refusals(session, framed=False)
    stale = session.wait_report("the stale bridge's answer", kind="stale-answer")
    check(not stale["ok"] and stale["error"] == ACL % "echo", "a bridge of a gone document was answered: %r" % stale)


def expect_refusals(session, framed):
    for command, text in [("echo", ACL % "echo"), ("plugin:probe|ping", ACL % "plugin:probe|ping"),
                          ("listen", ACL % "plugin:event|listen"), ("emit", ACL % "plugin:event|emit")]:
        answer = session.wait_report("%s from the other origin" % command, kind="foreign-answer", command=command,
                                     framed=framed)
        check(not answer["ok"] and answer["error"] == text, "%s from the other origin: %r" % (command, answer))


def events(session):
    started(session)
    # From the program, through one window's page: both pages hear it.
    session.mark()
    answer = session.invoke("tray", "broadcast", {"event": "navigate-to", "payload": "/projects/7"})
    check(answer["ok"], "broadcast failed: %r" % answer)
    for role in ("main", "tray"):
        event = session.wait_report("navigate-to in %s" % role, kind="event", role=role, event="navigate-to")
        check(event["payload"] == "/projects/7", "%s heard %r" % (role, event))
    # From a page: every subscribed page hears it, with its payload.
    session.mark()
    for role in ("main", "tray"):
        session.act(role, **{"do": "listen", "event": "probe-ping"})
        session.wait_report("the subscription in " + role, kind="listening", role=role, event="probe-ping", ok=True)
    session.act("main", **{"do": "emit", "event": "probe-ping", "payload": {"b": 2, "a": [1]}})
    for role in ("main", "tray"):
        event = session.wait_report("probe-ping in %s" % role, kind="event", role=role, event="probe-ping")
        check(event["payload"] == {"a": [1], "b": 2}, "%s heard %r" % (role, event))
    # Unlistened in the tray page: only main hears the next one.
    session.act("tray", **{"do": "unlisten", "event": "probe-ping"})
    session.wait_report("the unsubscription", kind="unlistened", role="tray")
    session.mark()
    session.act("main", **{"do": "emit", "event": "probe-ping", "payload": "second"})
    session.wait_report("the second probe-ping in main", kind="event", role="main", event="probe-ping",
                        payload="second")
    # The tray page has heard its events in order; once main has the next broadcast, so has it.
    session.invoke("main", "broadcast", {"event": "navigate-to", "payload": "/after"})
    session.wait_report("navigate-to after", kind="event", role="tray", event="navigate-to", payload="/after")
    check(not session.all_reports(kind="event", role="tray", event="probe-ping", payload="second"),
          "the tray page heard an event after it stopped listening")


def probe_lines(session):
    with open(session.dir + "/client.out", encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def wait_line(session, what, **match):
    return wait_for(what, lambda: next((l for l in probe_lines(session) if all(l.get(k) == v for k, v in match.items())),
                                       None))


def tray(session):
    started(session)
    created = wait_line(session, "the menu-bar icon", **{"tray-icon": "created"})
    check(created, "no icon")
    icon, g = session.tray_icon()
    main = session.client_window("main")
    tray_window = session.client_window("tray-window")

    # A click: press and release of the left button, with the icon's rectangle.
    session.mark()
    session.click(g["x"] + g["width"] // 2, g["y"] + g["height"] // 2)
    session.wait_mapped(tray_window)
    up = wait_line(session, "the release", tray="click", button="left", state="up")
    wait_line(session, "the press", tray="click", button="left", state="down")
    check(up["rect"] == [g["x"], g["y"], g["width"], g["height"]], "icon rectangle %s, X says %s" % (up["rect"], g))
    wait_for("the tray window to have the focus", lambda: session.focused_window() == tray_window)
    session.wait_drawn(tray_window)
    session.screenshot("tray-window")
    # Hovering shows up as enter and move.
    wait_line(session, "the pointer entering the icon", tray="enter")

    # A second click hides it.
    session.click(g["x"] + g["width"] // 2, g["y"] + g["height"] // 2)
    session.wait_mapped(tray_window, mapped=False)

    # Focus moving to another window hides it too.
    session.click(g["x"] + g["width"] // 2, g["y"] + g["height"] // 2)
    session.wait_mapped(tray_window)
    wait_for("the tray window to have the focus", lambda: session.focused_window() == tray_window)
    session.focus(main)
    session.wait_mapped(tray_window, mapped=False)

    # The application menu: Ctrl+W closes (here: hides) the window it is pressed in; the process
    # lives on. Ctrl+Q quits with status 0.
    session.key("ctrl+w")
    wait_line(session, "the close request", window="main", event="close-requested")
    session.wait_mapped(main, mapped=False)
    check(session.client.poll() is None, "the client ended on Ctrl+W")
    # Hide (Ctrl+H) hides every window of the program.
    session.click(g["x"] + g["width"] // 2, g["y"] + g["height"] // 2)
    session.wait_mapped(tray_window)
    check(session.invoke("tray", "show", {"label": "main"})["ok"], "showing main failed")
    session.wait_mapped(main)
    wait_for("the tray window to have the focus", lambda: session.focused_window() == tray_window)
    session.key("ctrl+h")
    session.wait_mapped(tray_window, mapped=False)
    session.wait_mapped(main, mapped=False)
    session.click(g["x"] + g["width"] // 2, g["y"] + g["height"] // 2)
    session.wait_mapped(tray_window)
    wait_for("the tray window to have the focus", lambda: session.focused_window() == tray_window)
    session.key("ctrl+q")
    status = session.client_ended()
    check(status == 0, "Ctrl+Q ended the client with status %s" % status)


def no_tray(session):
    started(session)
    failed = wait_line(session, "the menu-bar icon's failure", **{"tray-icon": "failed"})
    check("no system tray" in failed["error"], "unexpected error %r" % failed["error"])
    answer = session.invoke("main", "echo", {"still": "working"})
    check(answer["ok"] and answer["value"] == {"still": "working"}, "the bridge stopped: %r" % answer)


SCENARIOS = {"windows": windows, "bridge": bridge, "origins": origins, "events": events, "tray": tray,
             "no_tray": no_tray}


def main():
    return run_main("probe", SCENARIOS, program="probe", tray=lambda scenario: scenario != "no_tray")


if __name__ == "__main__":
    sys.exit(main())
