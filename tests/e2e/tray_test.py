#!/usr/bin/env python3
"""End-to-end tests of the tray service in the real client under Xvfb: a page's own menu-bar icon
in an XEmbed system tray (trayer) and at a StatusNotifierItem host on a private session bus; a
click on it (xdotool) reaches the page as "tray://event"; each command through the real bridge;
and icons made and closed thousands of times leave the display's windows, the bus and the
client's memory as they were.

  tray_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port> <scenario>
"""

import os
import re
import subprocess
import sys
import time

from app_test import start_alone
from harness import check, run_main, start_session_bus, wait_for
from sni_test import icon_box, registered_items, start_host

EVENT = "tray://event"
CYCLES = int(os.environ.get("TRAY_CYCLES", "10000"))


def red_icon(side=22):
    return {"width": side, "height": side, "rgba": [220, 30, 30, 255] * (side * side)}


def expect_ok(session, command, args=None, role="main"):
    session.mark()
    answer = session.invoke(role, command, args or {})
    check(answer["ok"], "%s %r: %s" % (command, args, answer.get("error")))
    return answer.get("value")


def expect_error(session, command, args, error, role="main"):
    session.mark()
    answer = session.invoke(role, command, args)
    check(not answer["ok"] and answer.get("error") == error,
          "%s %r: expected the error %r, got %r" % (command, args, error, answer))


def listen(session, role="main"):
    session.mark()
    action = session.act(role, **{"do": "listen", "event": EVENT})
    check(session.wait_report("the page listening", kind="listening", id=action)["ok"], "listen failed")


def tray_event(session, **fields):
    def probe():
        for entry in session.all_reports(kind="event", event=EVENT):
            payload = entry.get("payload") or {}
            if all(payload.get(k) == v for k, v in fields.items()):
                return entry
        return None
    return wait_for("the page's tray event %r" % fields, probe)


def small_windows(session):
    """The client's mapped windows of icon size: its icons in the X11 tray."""
    out = []
    for window in session.x_windows(pid=session.client.pid, visible=True):
        g = session.geometry(window)
        if g["mapped"] and 1 < g["width"] <= 64 and g["height"] <= 64:
            out.append((window, g))
    return out


# The X server hands each client its ids from a base of its own, below this mask.
CLIENT_ID_MASK = 0x1fffff


def client_windows(session, own_window):
    """The windows that the client's connection holds on the display (the tray's own sockets,
    which the tray may keep for icons gone before it embedded them, are the tray's)."""
    base = own_window & ~CLIENT_ID_MASK
    ids = [int(w, 16) for w in re.findall(r"^\s+(0x[0-9a-f]+)", session.x("xwininfo", "-root", "-tree"), re.M)]
    return len([w for w in ids if w & ~CLIENT_ID_MASK == base])


def resident_kib(session):
    with open("/proc/%d/status" % session.client.pid) as f:
        return int(re.search(r"VmRSS:\s+(\d+)", f.read()).group(1))


def cycles(session, count):
    session.mark()
    action = session.act("main", **{"do": "trayCycles", "count": count})
    done = wait_for("%d icons made and closed" % count,
                    lambda: next(iter(session.all_reports(kind="tray-cycles", id=action)), None), timeout=600)
    check(done["ok"], "the cycles failed: %s" % done.get("error"))


def every_command(session, rid, icon_id):
    """Each command once through the bridge, on the icon the page made."""
    check(expect_ok(session, "plugin:tray|get_by_id", {"id": icon_id}) == rid, "get_by_id does not find the icon")
    expect_ok(session, "plugin:tray|set_icon", {"rid": rid, "icon": red_icon(16)})
    expect_ok(session, "plugin:tray|set_icon_as_template", {"rid": rid, "asTemplate": True})
    expect_ok(session, "plugin:tray|set_icon_with_as_template", {"rid": rid, "icon": red_icon(), "asTemplate": False})
    expect_ok(session, "plugin:tray|set_menu", {"rid": rid, "menu": None})
    expect_ok(session, "plugin:tray|set_show_menu_on_left_click", {"rid": rid, "onLeft": False})
    expect_ok(session, "plugin:tray|set_temp_dir_path", {"rid": rid, "path": "/tmp"})
    expect_ok(session, "plugin:tray|set_title", {"rid": rid, "title": "E2E"})
    expect_ok(session, "plugin:tray|set_tooltip", {"rid": rid, "tooltip": "the page's icon"})
    # The program's own icon is not the page's; another page cannot touch this one.
    check(expect_ok(session, "plugin:tray|get_by_id", {"id": "tray-icon-1"}) is None, "a page found the program's icon")
    expect_error(session, "plugin:tray|remove_by_id", {"id": "tray-icon-1"},
                 "no tray icon with id `tray-icon-1` belongs to this page")
    expect_error(session, "plugin:tray|set_title", {"rid": rid, "title": "x"},
                 "resource id %d is not valid (unknown, closed or of another web view)" % rid, role="tray")


def viewable_top_levels(session):
    out = session.x("xwininfo", "-root", "-children")
    return {w for w in re.findall(r"^\s+(0x[0-9a-f]+)", out, re.M)
            if "IsViewable" in session.x("xwininfo", "-id", w, check_status=False)}


def menu_on_right_click(session, rid, click):
    """A right click shows the icon's menu (a menu of the menu service); its item reaches the page."""
    session.mark()
    action = session.act("main", **{"do": "listen", "event": "menu://item-click"})
    check(session.wait_report("the page listening", kind="listening", id=action)["ok"], "listen failed")
    made = expect_ok(session, "plugin:menu|new", {"kind": "Menu", "options": {
        "items": [{"kind": "MenuItem", "id": "tray-item", "text": "Tray item"}]}})
    expect_ok(session, "plugin:tray|set_menu", {"rid": rid, "menu": made["rid"]})
    before = viewable_top_levels(session)
    click(3)
    wait_for("the tray icon's menu on the screen", lambda: viewable_top_levels(session) - before, timeout=10)
    session.key("Down")
    session.key("Return")

    def chosen():
        for entry in session.all_reports(kind="event", event="menu://item-click"):
            if (entry.get("payload") or {}).get("id") == "tray-item":
                return entry
        return None
    wait_for("the page hearing of the tray menu's item", chosen)
    expect_ok(session, "plugin:tray|set_menu", {"rid": rid, "menu": None})


def xembed(session):
    start_alone(session)
    program_icon = wait_for("the program's icon in the tray", lambda: (lambda w: w if len(w) == 1 else None)(
        small_windows(session)))[0][0]
    listen(session)
    made = expect_ok(session, "plugin:tray|new", {"id": "e2e", "icon": red_icon(), "tooltip": "e2e", "menuOnLeftClick": False})
    rid = made["rid"]
    check(made["id"] == "e2e", "new answered %r" % made)
    icons = wait_for("the page's icon in the tray", lambda: (lambda w: w if len(w) == 2 else None)(small_windows(session)))
    window, g = [w for w in icons if w[0] != program_icon][0]
    session.screenshot("page-icon")
    centre = (g["x"] + g["width"] // 2, g["y"] + g["height"] // 2)
    session.click(*centre)
    event = tray_event(session, type="Click", buttonState="Up", button="Left", id="e2e")["payload"]
    check(event["rid"] == rid and event["rect"]["size"]["width"] >= 16, "the event %r" % event)
    r = event["rect"]
    check(r["position"]["x"] <= centre[0] <= r["position"]["x"] + r["size"]["width"], "the event's rectangle %r" % r)
    tray_event(session, type="Enter", id="e2e")
    # The page's click opens no tray window: that is the program's icon's.
    check(not session.geometry(session.client_window("tray-window"))["mapped"], "the page's icon opened the tray window")
    every_command(session, rid, "e2e")
    menu_on_right_click(session, rid, lambda button: session.click(*centre, button=button))

    expect_ok(session, "plugin:tray|set_visible", {"rid": rid, "visible": False})
    wait_for("the page's icon hidden", lambda: len(small_windows(session)) == 1)
    expect_ok(session, "plugin:tray|set_visible", {"rid": rid, "visible": True})
    wait_for("the page's icon back", lambda: len(small_windows(session)) == 2)
    expect_ok(session, "plugin:tray|remove_by_id", {"id": "e2e"})
    wait_for("the page's icon gone", lambda: len(small_windows(session)) == 1)
    expect_error(session, "plugin:tray|set_visible", {"rid": rid, "visible": True},
                 "resource id %d is not valid (unknown, closed or of another web view)" % rid)

    # A reload takes the page's icons with it.
    expect_ok(session, "plugin:tray|new", {"id": "reload"})
    wait_for("the icon before the reload", lambda: len(small_windows(session)) == 2)
    session.mark()
    session.act("main", **{"do": "navigate", "url": session.frontend})
    session.wait_report("the main page again", kind="loaded", role="main")
    wait_for("the icon gone with its page", lambda: len(small_windows(session)) == 1)

    # Made and closed again and again: the client's windows and the memory stay as they were.
    cycles(session, 300)
    time.sleep(1)
    windows, memory = client_windows(session, program_icon), resident_kib(session)
    cycles(session, CYCLES)
    wait_for("the client's windows back to %d" % windows, lambda: client_windows(session, program_icon) <= windows,
             timeout=20)
    grown = resident_kib(session) - memory
    print("after %d icons: the client has %d windows (%d before), resident memory %+d KiB"
          % (CYCLES, client_windows(session, program_icon), windows, grown))
    check(grown < 40 * 1024, "the client's resident memory grew by %d KiB" % grown)
    check(len(small_windows(session)) == 1, "icons were left in the tray")
    check(session.client.poll() is None, "the program ended")


def bus_names(session):
    out = session.x("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus.ListNames")
    return re.findall(r'string "([^"]+)"', out)


def status_notifier(session):
    start_session_bus(session)
    start_host(session)
    start_alone(session)
    own = "org.kde.StatusNotifierItem-%d-" % session.client.pid
    wait_for("the program's item at the watcher", lambda: [n for n in registered_items(session) if n.startswith(own)])
    listen(session)
    made = expect_ok(session, "plugin:tray|new", {"id": "sni", "icon": red_icon(32), "tooltip": "sni",
                                                  "menuOnLeftClick": False})
    rid = made["rid"]
    wait_for("two items of the program at the watcher",
             lambda: len([n for n in registered_items(session) if n.startswith(own)]) == 2)
    panel = session.x_windows(name="^gtk-sni-tray-standalone$", visible=True)[0]
    box = wait_for("both icons on the host's panel",
                   lambda: (lambda b: b if b and b["width"] >= 2 * b["height"] - 8 else None)(icon_box(session, panel)))
    session.screenshot("status-notifier-page-icon")
    # The host puts the newer item after the older one: the page's icon is the right half.
    centre = (box["x"] + box["width"] * 3 // 4, box["y"] + box["height"] // 2)
    session.click(*centre)
    event = tray_event(session, type="Click", buttonState="Up", button="Left", id="sni")["payload"]
    check(event["rid"] == rid, "the event %r" % event)
    every_command(session, rid, "sni")
    expect_ok(session, "plugin:tray|set_visible", {"rid": rid, "visible": False})
    wait_for("the hidden item off the watcher's list",
             lambda: len([n for n in registered_items(session) if n.startswith(own)]) == 1)
    expect_ok(session, "plugin:tray|set_visible", {"rid": rid, "visible": True})
    wait_for("the item back at the watcher", lambda: len([n for n in registered_items(session) if n.startswith(own)]) == 2)
    expect_ok(session, "plugin:tray|remove_by_id", {"id": "sni"})
    wait_for("the item gone", lambda: len([n for n in registered_items(session) if n.startswith(own)]) == 1)

    names = len(bus_names(session))
    cycles(session, CYCLES)
    wait_for("the bus's names back to %d" % names, lambda: len(bus_names(session)) <= names, timeout=30)
    # Every item's name has gone from the bus. (This watcher keeps on its list some names whose
    # registration reached it only after they went; hosts find nothing there.)
    ours = [n for n in bus_names(session) if n.startswith(own)]
    check(len(ours) == 1, "items were left on the bus: %r" % ours)
    check(session.client.poll() is None, "the program ended")


if __name__ == "__main__":
    sys.exit(run_main("tray", {"xembed": xembed, "status_notifier": status_notifier},
                      tray=lambda scenario: scenario == "xembed"))
