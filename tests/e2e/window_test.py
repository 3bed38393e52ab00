#!/usr/bin/env python3
"""End-to-end tests of the window, webview, app, path and positioner commands in the real client,
under Xvfb with a window manager (openbox): the demo page's own title bar moves, maximizes,
minimizes and closes the frameless main window; the getters agree with what the X server says;
a page creates a window and a child web view.

  window_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port>
"""

import os
import sys

from app_test import start_alone
from harness import check, run_main, start_window_manager, wait_for, window_state

ACL = "Command %s not allowed by ACL"


def answer_of(session, role, command, args=None):
    session.mark()
    answer = session.invoke(role, command, args or {})
    return answer


def expect(session, role, command, args, ok, expected):
    answer = answer_of(session, role, command, args)
    got = answer.get("value") if answer["ok"] else answer.get("error")
    check(answer["ok"] == ok and got == expected,
          "%s %r from %s: expected %s %r, got %s %r" % (command, args, role, "value" if ok else "error", expected,
                                                      "value" if answer["ok"] else "error", got))
    return got


def window_info(session):
    session.mark()
    action = session.act("main", **{"do": "windowInfo"})
    return session.wait_report("the window getters", kind="window-info", id=action)["info"]


def title_bar(session, main):
    session.mark()
    action = session.act("main", **{"do": "titlebar"})
    bar = session.wait_report("the title bar's place", kind="titlebar", id=action)
    g = session.geometry(main)

    def centre(name):
        r = bar[name]
        return int(g["x"] + r["x"] + r["width"] / 2), int(g["y"] + r["y"] + r["height"] / 2)
    return {name: centre(name) for name in ("drag", "minimize", "maximize", "close")}


def getters_agree(session, main):
    info = window_info(session)
    g = session.geometry(main)
    for key in ("inner_position", "outer_position"):
        check(info[key] == {"x": g["x"], "y": g["y"]}, "%s %r, the X server says %r" % (key, info[key], g))
    for key in ("inner_size", "outer_size"):
        check(info[key] == {"width": g["width"], "height": g["height"]}, "%s %r, the X server says %r" % (key, info[key], g))
    name = session.x("xdotool", "getwindowname", str(main)).strip()
    check(info["title"] == name == "Brindlewick", "title %r, the X server says %r" % (info["title"], name))
    mouse = dict(part.split(":") for part in session.x("xdotool", "getmouselocation").split()[:2])
    check(info["cursor_position"] == {"x": int(mouse["x"]), "y": int(mouse["y"])},
          "cursor_position %r, xdotool says %r" % (info["cursor_position"], mouse))
    screen = {"width": 1920, "height": 1080}
    check(info["current_monitor"]["size"] == screen and info["primary_monitor"] == info["current_monitor"] and
          info["available_monitors"] == [info["current_monitor"]], "monitors %r" % info["available_monitors"])
    expected = {"scale_factor": 1.0, "is_fullscreen": False, "is_maximized": False, "is_minimized": False,
                "is_decorated": False, "is_resizable": True, "is_maximizable": True, "is_minimizable": True,
                "is_closable": True, "is_visible": True, "is_enabled": True, "is_always_on_top": False,
                "theme": "light", "get_all_windows": ["main", "tray-window"], "activity_name": None,
                "scene_identifier": None}
    for key, value in expected.items():
        check(info[key] == value, "%s is %r, expected %r" % (key, info[key], value))
    check(info["is_focused"] == (session.focused_window() == main), "is_focused %r" % info["is_focused"])
    return info


def drag(session, main):
    parts = title_bar(session, main)
    before = session.geometry(main)
    x, y = parts["drag"]
    x -= 200  # on the bar's text-free part, away from the buttons
    session.mark()
    session.x("xdotool", "mousemove", str(x), str(y), "mousedown", "1")
    started = session.wait_report("start_dragging's answer", kind="dragging")
    check(started["ok"], "start_dragging: %r" % started)
    for step in range(1, 11):
        session.x("xdotool", "mousemove", str(x + 15 * step), str(y + 8 * step))
    session.x("xdotool", "mouseup", "1")
    wait_for("the window dragged by (150, 80)",
             lambda: (lambda g: (g["x"], g["y"]) == (before["x"] + 150, before["y"] + 80))(session.geometry(main)))


def buttons(session, main):
    # Maximize, and back.
    session.click(*title_bar(session, main)["maximize"])
    wait_for("main maximized", lambda: session.geometry(main)["width"] == 1920)
    check("_NET_WM_STATE_MAXIMIZED_HORZ" in window_state(session, main), "the window manager did not maximize main")
    wait_for("is_maximized", lambda: answer_of(session, "tray", "plugin:window|is_maximized", {"label": "main"})["value"])
    session.click(*title_bar(session, main)["maximize"])
    wait_for("main restored", lambda: session.geometry(main)["width"] == 1500)
    # Minimize; the window manager brings it back.
    session.click(*title_bar(session, main)["minimize"])
    wait_for("main minimized", lambda: "_NET_WM_STATE_HIDDEN" in window_state(session, main))
    expect(session, "tray", "plugin:window|is_minimized", {"label": "main"}, True, True)
    session.x("xdotool", "windowactivate", "--sync", str(main))
    wait_for("main back", lambda: "_NET_WM_STATE_HIDDEN" not in window_state(session, main))
    # Close: the program hides the window and goes on.
    session.mark()
    session.click(*title_bar(session, main)["close"])
    session.wait_mapped(main, mapped=False)
    session.wait_report("close-requested in the page", kind="window-event", event="window://close-requested")
    check(session.client.poll() is None, "the program ended on the close button")
    expect(session, "tray", "plugin:window|is_visible", {"label": "main"}, True, False)
    expect(session, "tray", "plugin:window|show", {"label": "main"}, True, None)
    session.wait_mapped(main)
    expect(session, "tray", "plugin:window|set_focus", {"label": "main"}, True, None)
    wait_for("main focused", lambda: session.focused_window() == main)


def changers(session, main):
    expect(session, "main", "plugin:window|set_always_on_top", {"value": True}, True, None)
    wait_for("main above", lambda: "_NET_WM_STATE_ABOVE" in window_state(session, main))
    expect(session, "main", "plugin:window|is_always_on_top", {}, True, True)
    expect(session, "main", "plugin:window|set_always_on_top", {"value": False}, True, None)
    wait_for("main no longer above", lambda: "_NET_WM_STATE_ABOVE" not in window_state(session, main))
    expect(session, "tray", "plugin:window|hide", {"label": "main"}, True, None)
    session.wait_mapped(main, mapped=False)
    expect(session, "tray", "plugin:window|show", {"label": "main"}, True, None)
    session.wait_mapped(main)
    expect(session, "main", "plugin:window|start_dragging", {}, False, "no pointer button is held down in the window")
    expect(session, "main", "plugin:window|inner_size", {"label": "nope"}, False, "window not found: nope")
    expect(session, "main", "plugin:window|monitor_from_point", {"x": 5000, "y": 0}, True, None)
    expect(session, "main", "plugin:window|center", {}, False, ACL % "plugin:window|center")
    # Toggled twice: back where it was.
    for _ in range(2):
        expect(session, "main", "plugin:window|toggle_maximize", {}, True, None)
    expect(session, "main", "plugin:window|internal_toggle_maximize", {}, True, None)
    wait_for("main maximized by the double-click command", lambda: session.geometry(main)["width"] == 1920)
    expect(session, "main", "plugin:window|internal_toggle_maximize", {}, True, None)
    wait_for("main restored", lambda: session.geometry(main)["width"] == 1500)


def placement(session, main):
    info = window_info(session)
    area = info["current_monitor"]["workArea"]
    size = info["outer_size"]
    for position, expected in [
        ("TopLeft", (area["position"]["x"], area["position"]["y"])),
        ("BottomRight", (area["position"]["x"] + area["size"]["width"] - size["width"],
                         area["position"]["y"] + area["size"]["height"] - size["height"])),
        ("Center", (area["position"]["x"] + (area["size"]["width"] - size["width"]) // 2,
                    area["position"]["y"] + (area["size"]["height"] - size["height"]) // 2)),
    ]:
        command = "plugin:positioner|move_window" if position != "Center" else "plugin:positioner|move_window_constrained"
        expect(session, "main", command, {"position": position}, True, None)
        wait_for("main at %s %r" % (position, expected),
                 lambda: (lambda g: (g["x"], g["y"]) == expected)(session.geometry(main)))
    expect(session, "main", "plugin:positioner|move_window", {"position": "TrayCenter"}, False, "Tray position not set")


def created_window(session):
    expect(session, "main", "plugin:window|create",
           {"options": {"label": "extra", "url": "/?role=extra", "title": "Extra", "width": 500, "height": 400}},
           True, None)
    session.wait_report("the created window's page", kind="loaded", role="extra")
    extra = session.client_window("extra")
    g = session.wait_mapped(extra)
    check((g["width"], g["height"]) == (500, 400), "the created window is %dx%d" % (g["width"], g["height"]))
    check(session.x("xdotool", "getwindowname", str(extra)).strip() == "Extra", "the created window's title")
    check("Icon (33 x 33)" in session.prop(extra, "_NET_WM_ICON"), "the created window lacks the default icon")
    expect(session, "extra", "plugin:window|inner_size", {}, False, ACL % "plugin:window|inner_size")
    expect(session, "extra", "check_screen_capture_permission", {}, True, True)
    expect(session, "main", "plugin:window|create", {"options": {"label": "extra"}}, False,
           "a window or web view with label `extra` already exists")
    expect(session, "main", "plugin:window|get_all_windows", {}, True, ["extra", "main", "tray-window"])
    # Its close button's request hides it, as the program does for every window.
    expect(session, "main", "plugin:window|close", {"label": "extra"}, True, None)
    session.wait_mapped(extra, mapped=False)
    check(session.client.poll() is None, "the program ended when the created window was closed")


def child_webview(session, main):
    expect(session, "main", "plugin:webview|create_webview",
           {"label": "child", "url": "/?role=child", "x": 900, "y": 120, "width": 400, "height": 300}, True, None)
    page = session.wait_report("the child web view's page", kind="loaded", role="child")
    check((page["width"], page["height"]) == (400, 300), "the child page's viewport is %sx%s" % (page["width"], page["height"]))
    check(page["bridge"], "the child web view has no bridge")
    # Its pages are the main window's: the window's grant applies.
    info = window_info(session)
    expect(session, "child", "plugin:window|inner_size", {}, True, info["inner_size"])
    expect(session, "main", "plugin:webview|webview_position", {"label": "child"}, True, {"x": 900, "y": 120})
    expect(session, "main", "plugin:webview|webview_size", {"label": "child"}, True, {"width": 400, "height": 300})
    expect(session, "main", "plugin:webview|webview_size", {}, True, info["inner_size"])
    expect(session, "main", "plugin:webview|get_all_webviews", {}, True,
           [{"label": "extra", "windowLabel": "extra"}, {"label": "main", "windowLabel": "main"},
            {"label": "child", "windowLabel": "main"}, {"label": "tray-window", "windowLabel": "tray-window"}])
    g = session.geometry(main)
    session.wait_drawn(main)
    wait_for("the child web view drawn", lambda: session.pixel(g["x"] + 900 + 40, g["y"] + 120 + 40) not in (None, (0, 0, 0)))
    session.screenshot("child-webview")
    # A test build has the web inspector.
    expect(session, "child", "plugin:webview|internal_toggle_devtools", {}, True, None)
    expect(session, "child", "plugin:webview|internal_toggle_devtools", {}, True, None)


def app_and_path(session):
    home = os.environ.get("HOME", "/")
    data = session.env["XDG_DATA_HOME"]
    cases = [
        ("plugin:app|name", {}, True, "Brindlewick"),
        ("plugin:app|version", {}, True, "0.1.9"),
        ("plugin:app|identifier", {}, True, "io.brindlewick.app"),
        ("plugin:app|supports_multiple_windows", {}, True, True),
        ("plugin:app|bundle_type", {}, True, None),  # a build tree
        ("plugin:app|register_listener", {"event": "exit-requested", "handler": 41}, True, None),
        ("plugin:app|remove_listener", {"event": "exit-requested", "handler": 41}, True, None),
        ("plugin:path|resolve_directory", {"directory": "download", "path": "report.txt"}, True,
         os.path.join(home, "Downloads", "report.txt")),
        ("plugin:path|resolve_directory", {"directory": "appData"}, True, os.path.join(data, "io.brindlewick.app")),
        ("plugin:path|resolve_directory", {"directory": "nowhere"}, False, "unknown base directory `nowhere`"),
        ("plugin:path|join", {"paths": ["/a", "b", "../c"]}, True, "/a/c"),
        ("plugin:path|resolve", {"paths": ["/a", "b", "/c", "d"]}, True, "/c/d"),
        ("plugin:path|normalize", {"path": "/a//b/../c/"}, True, "/a/c/"),
        ("plugin:path|dirname", {"path": "/a/b/c.txt"}, True, "/a/b"),
        ("plugin:path|basename", {"path": "/a/b/c.txt", "ext": ".txt"}, True, "c"),
        ("plugin:path|extname", {"path": "/a/b/c.tar.gz"}, True, ".gz"),
        ("plugin:path|is_absolute", {"path": "a/b"}, True, False),
    ]
    for command, args, ok, value in cases:
        expect(session, "main", command, args, ok, value)
    version = expect(session, "tray", "plugin:app|toolkit_version", {}, True, answer_of(
        session, "main", "plugin:app|toolkit_version")["value"])
    check(isinstance(version, str) and version.count(".") == 2, "toolkit_version %r" % version)


def window(session):
    start_window_manager(session)
    start_alone(session)
    session.wait_report("the tray page", kind="loaded", role="tray")
    main = session.client_window("main")
    session.wait_mapped(main)
    session.wait_drawn(main)
    session.screenshot("title-bar")
    getters_agree(session, main)
    drag(session, main)
    getters_agree(session, main)
    buttons(session, main)
    changers(session, main)
    placement(session, main)
    app_and_path(session)
    created_window(session)
    child_webview(session, main)
    session.key("ctrl+q")
    status = session.client_ended()
    check(status == 0, "Quit ended the program with status %s" % status)


def main():
    return run_main("window", {None: window})


if __name__ == "__main__":
    sys.exit(main())
