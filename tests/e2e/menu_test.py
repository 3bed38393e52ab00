#!/usr/bin/env python3
"""End-to-end tests of the image and menu commands in the real client, under Xvfb with a window
manager: an image round-trips through from_bytes, rgba and size; a context menu that the page
opened is clicked with xdotool and the page hears the item; a window menu bar's accelerator
works while the window has the focus; every image and menu command is called through the
bridge; 10,000 menus and images made and closed leave the client's memory flat, and 100 menus shown
and closed its X windows too.

  menu_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port>
"""

import os
import struct
import sys
import zlib

from app_test import start_alone
from harness import check, run_main, start_window_manager, wait_for

CLICK = "menu://item-click"


def png(width, height, rgba):
    """A PNG file of 8-bit RGBA pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    rows = b"".join(b"\0" + bytes(rgba[y * width * 4:(y + 1) * width * 4]) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def call(session, command, args=None, ok=True):
    session.mark()
    answer = session.invoke("main", command, args or {})
    check(answer["ok"] == ok, "%s %r: expected %s, got %r" % (command, args, "an answer" if ok else "an error", answer))
    return answer.get("value") if ok else answer.get("error")


def listen(session, event):
    session.mark()
    action = session.act("main", **{"do": "listen", "event": event})
    check(session.wait_report("listening to " + event, kind="listening", id=action)["ok"], "cannot listen to " + event)


def wait_click(session, item_id):
    entry = session.wait_report("the page to hear %s chosen" % item_id, kind="event", event=CLICK)
    check(entry["payload"]["id"] == item_id, "the page heard %r, not %s" % (entry["payload"], item_id))
    return entry["payload"]


def images(session):
    pixels = [(i * 37) % 256 if i % 4 != 3 else 255 for i in range(3 * 2 * 4)]
    rid = call(session, "plugin:image|from_bytes", {"bytes": list(png(3, 2, pixels))})
    check(call(session, "plugin:image|rgba", {"rid": rid}) == pixels, "from_bytes -> rgba changed the pixels")
    check(call(session, "plugin:image|size", {"rid": rid}) == {"width": 3, "height": 2}, "from_bytes -> size")
    raw = call(session, "plugin:image|new", {"rgba": pixels, "width": 2, "height": 3})
    check(call(session, "plugin:image|size", {"rid": raw}) == {"width": 2, "height": 3}, "new -> size")
    path = os.path.join(session.dir, "picture.png")
    with open(path, "wb") as f:
        f.write(png(3, 2, pixels))
    from_file = call(session, "plugin:image|from_path", {"path": path})
    check(call(session, "plugin:image|rgba", {"rid": from_file}) == pixels, "from_path -> rgba")
    error = call(session, "plugin:image|new", {"rgba": [1, 2, 3], "width": 1, "height": 1}, ok=False)
    check(error == "the RGBA data has 3 bytes, but a 1 x 1 image needs 4", "new with too few bytes: %r" % error)
    return raw


def popup_window(session, main_ids, near):
    """The client's visible X window that opened at `near` (the popup menu)."""
    def probe():
        for window in session.x_windows(pid=session.client.pid, visible=True):
            if window in main_ids:
                continue
            g = session.geometry(window)
            if g["mapped"] and abs(g["x"] - near[0]) <= 24 and abs(g["y"] - near[1]) <= 24 and g["height"] > 10:
                return window, g
        return None
    return wait_for("the context menu on the screen", probe)


def context_menu(session, main):
    g = session.geometry(main)
    menu = call(session, "plugin:menu|new", {"kind": "Menu", "options": {"items": [
        {"kind": "MenuItem", "id": "first", "text": "First item"},
        {"kind": "MenuItem", "id": "second", "text": "Second item"}]}})
    others = set(session.x_windows(pid=session.client.pid))
    check(call(session, "plugin:menu|popup", {"rid": menu["rid"], "at": {"x": 60, "y": 80}}) is None, "popup answers null")
    window, pg = popup_window(session, others, (g["x"] + 60, g["y"] + 80))
    session.screenshot("context-menu")
    session.mark()
    # The second of two items: three quarters down the menu.
    session.click(pg["x"] + pg["width"] // 2, pg["y"] + pg["height"] * 3 // 4)
    wait_click(session, "second")
    wait_for("the context menu to close", lambda: window not in session.x_windows(pid=session.client.pid, visible=True))
    return menu


def menu_bar(session, main):
    bar = call(session, "plugin:menu|new", {"kind": "Menu", "options": {"items": [
        {"kind": "Submenu", "text": "Tools", "items": [
            {"kind": "MenuItem", "id": "by-key", "text": "By key", "accelerator": "CmdOrCtrl+Shift+K"},
            {"kind": "Check", "id": "toggle", "text": "Toggle", "accelerator": "Ctrl+Shift+J"}]}]}})
    call(session, "plugin:menu|set_as_window_menu", {"rid": bar["rid"]})
    session.focus(main)
    session.mark()
    session.key("ctrl+shift+k")
    wait_click(session, "by-key")
    session.mark()
    session.key("ctrl+shift+j")
    check(wait_click(session, "toggle").get("checked") is True, "the check item did not turn on")
    session.screenshot("menu-bar")
    return bar


def every_command(session, menu, image):
    rid = menu["rid"]
    item = call(session, "plugin:menu|new", {"kind": "MenuItem", "options": {"id": "extra", "text": "Extra"}})
    check(call(session, "plugin:menu|append", {"rid": rid, "items": [item["rid"]]}) is None, "append")
    check(call(session, "plugin:menu|prepend", {"rid": rid, "items": {"kind": "Predefined", "item": "Separator", "id": "sep"}}) is None, "prepend")
    check(call(session, "plugin:menu|insert", {"rid": rid, "items": {"kind": "Check", "id": "chk", "text": "C"}, "position": 1}) is None, "insert")
    ids = [i["id"] for i in call(session, "plugin:menu|items", {"rid": rid})]
    check(ids == ["sep", "chk", "first", "second", "extra"], "items: %r" % ids)
    chk = call(session, "plugin:menu|get", {"rid": rid, "id": "chk"})
    check(chk["kind"] == "Check", "get: %r" % chk)
    check(call(session, "plugin:menu|remove", {"rid": rid, "item": item["rid"]}) is None, "remove")
    check(call(session, "plugin:menu|remove_at", {"rid": rid, "position": 0})["id"] == "sep", "remove_at")
    call(session, "plugin:menu|set_text", {"rid": chk["rid"], "text": "Checked"})
    check(call(session, "plugin:menu|text", {"rid": chk["rid"]}) == "Checked", "text")
    call(session, "plugin:menu|set_enabled", {"rid": chk["rid"], "enabled": False})
    check(call(session, "plugin:menu|is_enabled", {"rid": chk["rid"]}) is False, "is_enabled")
    call(session, "plugin:menu|set_checked", {"rid": chk["rid"], "checked": True})
    check(call(session, "plugin:menu|is_checked", {"rid": chk["rid"]}) is True, "is_checked")
    check(call(session, "plugin:menu|set_accelerator", {"rid": item["rid"], "accelerator": "Alt+F5"}) is None, "set_accelerator")
    icon = call(session, "plugin:menu|new", {"kind": "Icon", "options": {"text": "Picture"}})
    check(call(session, "plugin:menu|set_icon", {"rid": icon["rid"], "icon": image}) is None, "set_icon")
    default = call(session, "plugin:menu|create_default")
    texts = [call(session, "plugin:menu|text", {"rid": s["rid"]}) for s in call(session, "plugin:menu|items", {"rid": default["rid"]})]
    check(texts == ["Brindlewick", "File", "Edit", "View", "Window", "Help"], "create_default: %r" % texts)
    check(call(session, "plugin:menu|set_as_app_menu", {"rid": default["rid"]}) is None, "set_as_app_menu")
    help_menu = call(session, "plugin:menu|new", {"kind": "Submenu", "options": {"text": "Help"}})
    for command in ("plugin:menu|set_as_help_menu_for_nsapp", "plugin:menu|set_as_windows_menu_for_nsapp"):
        check(call(session, command, {"rid": help_menu["rid"]}) is None, command)
    check(call(session, "plugin:resources|close", {"rid": item["rid"]}) is None, "close")
    error = call(session, "plugin:menu|text", {"rid": item["rid"]}, ok=False)
    check("is not valid" in error, "a closed item: %r" % error)


def x_window_count(session):
    tree = session.x("xwininfo", "-root", "-tree")
    return sum(1 for line in tree.splitlines() if line.strip().startswith("0x"))


def rss_kib(session):
    with open("/proc/%d/status" % session.client.pid, encoding="utf-8") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cycles(session, count, popup):
    session.mark()
    action = session.act("main", **{"do": "menuCycles", "count": count, "popup": popup})
    done = wait_for("%d menu cycles" % count,
                    lambda: (session.all_reports(kind="menu-cycles", id=action) or [None])[0], timeout=300, interval=0.5)
    check(done["error"] is None, "the cycles failed: %s" % done["error"])
    print("%d cycles%s in %.0f ms" % (count, " with popups" if popup else "", done["ms"]))
    return done


def settled_count(session):
    """The number of X windows once it stops changing (the last menu closed and destroyed)."""
    seen = []

    def probe():
        seen.append(x_window_count(session))
        return seen[-1] if len(seen) >= 3 and seen[-1] == seen[-2] == seen[-3] else None
    return wait_for("the X windows to settle", probe, interval=0.3)


def flat(session):
    """Menus made and closed leave the client's memory flat; shown ones, its X windows too."""
    cycles(session, 300, False)  # warm-up: caches and pools
    rss = rss_kib(session)
    cycles(session, 10000, False)
    after = rss_kib(session)
    print("RSS over 10,000 menus and images made and closed: %d -> %d KiB" % (rss, after))
    check(after < rss + 16 * 1024, "the client grew from %d to %d KiB over 10,000 menus" % (rss, after))

    # Each menu shown closes the one before it: with one open at either end, the count of X
    # windows must be the same.
    cycles(session, 100, True)  # warm-up: the first menus' windows
    windows, rss = settled_count(session), rss_kib(session)
    cycles(session, 100, True)
    after_windows, after = settled_count(session), rss_kib(session)
    session.key("Escape")
    print("over 100 menus shown and closed: X windows %d -> %d, RSS %d -> %d KiB" % (windows, after_windows, rss, after))
    check(after_windows <= windows, "the X windows grew from %d to %d over 100 menus shown" % (windows, after_windows))
    check(after < rss + 16 * 1024, "the client grew from %d to %d KiB over 100 menus shown" % (rss, after))


def menus(session):
    start_window_manager(session)
    start_alone(session)
    session.wait_report("the tray page", kind="loaded", role="tray")
    main = session.client_window("main")
    session.wait_mapped(main)
    session.wait_drawn(main)
    listen(session, CLICK)
    image = images(session)
    menu = context_menu(session, main)
    menu_bar(session, main)
    every_command(session, menu, image)
    flat(session)
    session.key("ctrl+q")
    status = session.client_ended()
    check(status == 0, "Quit ended the program with status %s" % status)


def main():
    return run_main("menu", {None: menus})


if __name__ == "__main__":
    sys.exit(main())
