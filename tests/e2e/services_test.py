#!/usr/bin/env python3
"""End-to-end tests of the shell services os, process, opener (and its page-link script), login
item and file system, called from the demo frontend's pages in the real client.

  services_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port> <scenario>

A stand-in `xdg-open` first on PATH records what the client opened; the Downloads folder, the
autostart folder and the session bus are the test's own.
"""

import os
import platform
import signal
import subprocess
import sys

from harness import check, run_main, wait_for

ACL = "Command %s not allowed by ACL"
DBUSMOCK_PYTHON = "/usr/bin/python3"  # Debian's python3-dbusmock lives there


def prepare(session):
    """Scratch Downloads and home, a stand-in opener, a known locale. Returns (downloads, opened)."""
    home = os.path.join(session.dir, "home")
    downloads = os.path.join(home, "Saved Files")
    os.makedirs(downloads)
    os.makedirs(session.env["XDG_CONFIG_HOME"], exist_ok=True)
    with open(os.path.join(session.env["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write('XDG_DOWNLOAD_DIR="%s"\n' % downloads)
    bin_dir = os.path.join(session.dir, "bin")
    os.makedirs(bin_dir)
    opened = os.path.join(session.dir, "opened.txt")
    with open(os.path.join(bin_dir, "xdg-open"), "w", encoding="utf-8") as f:
        f.write('#!/bin/sh\nprintf "%%s\\n" "$*" >> "%s"\n' % opened)
    os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
    session.env["PATH"] = bin_dir + ":" + session.env["PATH"]
    session.env["HOME"] = home
    session.env["LANG"] = "en_GB.UTF-8"
    session.env.pop("LC_ALL", None)
    session.env.pop("LC_MESSAGES", None)
    return downloads, opened


def read(path):
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8") as f:
        return f.read()


def opened_lines(path):
    return read(path).splitlines()


def start(session):
    session.start_client([session.args.client])
    main = session.wait_report("the main page", kind="loaded", role="main")
    session.wait_report("the tray page", kind="loaded", role="tray")
    return main


def expect(session, role, command, args, ok, expected):
    session.mark()
    answer = session.invoke(role, command, args)
    got = answer.get("value") if answer["ok"] else answer.get("error")
    check(answer["ok"] == ok and got == expected,
          "%s %r from %s: expected %r, got %s %r" % (command, args, role, expected,
                                                    "value" if answer["ok"] else "error", got))


def os_release_version():
    for path in ("/etc/os-release", "/usr/lib/os-release"):
        if os.path.exists(path):
            for line in read(path).splitlines():
                if line.startswith("VERSION_ID="):
                    return line.split("=", 1)[1].strip().strip('"').strip("'")
            return "unknown"
    return "unknown"


def check_os(session):
    arch = {"amd64": "x86_64", "arm64": "aarch64"}.get(platform.machine(), platform.machine())
    for role in ("main", "tray"):
        for command, value in [("arch", arch), ("exe_extension", ""), ("family", "unix"), ("locale", "en-GB"),
                               ("os_type", "linux"), ("platform", "linux"), ("version", os_release_version())]:
            expect(session, role, "plugin:os|" + command, {}, True, value)
    expect(session, "main", "plugin:os|hostname", {}, False, ACL % "plugin:os|hostname")


def check_autostart(session):
    entry = os.path.join(session.env["XDG_CONFIG_HOME"], "autostart", "Brindlewick.desktop")
    expect(session, "main", "plugin:autostart|is_enabled", {}, True, False)
    expect(session, "main", "plugin:autostart|enable", {}, True, None)
    text = read(entry)
    exec_line = "Exec=%s --flag1 --flag2" % os.path.realpath(session.args.client)
    check(exec_line in text.splitlines(), "the autostart entry lacks %r:\n%s" % (exec_line, text))
    check("[Desktop Entry]" in text and "Type=Application" in text, "not a desktop entry:\n" + text)
    expect(session, "tray", "plugin:autostart|is_enabled", {}, True, True)
    expect(session, "tray", "plugin:autostart|disable", {}, True, None)
    check(not os.path.exists(entry), "disable left the entry")
    expect(session, "main", "plugin:autostart|is_enabled", {}, True, False)


def check_fs(session, downloads):
    home = os.path.dirname(downloads)
    note = os.path.join(downloads, "note.txt")
    expect(session, "main", "plugin:fs|write_text_file", {"path": note, "contents": "first"}, True, None)
    expect(session, "tray", "plugin:fs|write_text_file", {"path": note, "contents": "second ✓\n"}, True, None)
    check(read(note) == "second ✓\n", "note.txt holds %r" % read(note))

    outside = os.path.join(home, "outside.txt")
    with open(outside, "w", encoding="utf-8") as f:
        f.write("untouched")
    os.symlink(outside, os.path.join(downloads, "link-out"))
    os.makedirs(os.path.join(downloads, "sub"))
    os.makedirs(os.path.join(home, "SAVED FILES"))
    rows = [
        ("..", os.path.join(downloads, "..", "escaped.txt")),
        ("%2e%2e", os.path.join(downloads, "%2e%2e", "escaped.txt")),
        ("a subfolder", os.path.join(downloads, "sub", "a.txt")),
        ("a dotfile", os.path.join(downloads, ".profile")),
        ("the folder's name in capitals", os.path.join(home, "SAVED FILES", "a.txt")),
        ("a link in Downloads pointing out", os.path.join(downloads, "link-out")),
        ("a path outside", outside),
        ("a relative path", "note.txt"),
    ]
    for name, path in rows:
        session.mark()
        answer = session.invoke("main", "plugin:fs|write_text_file", {"path": path, "contents": "stolen"})
        check(not answer["ok"] and answer.get("error") == "forbidden path: " + path,
              "%s (%s): %r" % (name, path, answer))
    check(read(outside) == "untouched", "a refused write reached outside.txt")
    check(not os.path.exists(os.path.join(home, "escaped.txt")), "a write escaped Downloads")
    check(not os.listdir(os.path.join(home, "SAVED FILES")), "a write reached the other folder")
    expect(session, "main", "plugin:fs|write_text_file", {"path": note}, False,
           "invalid args `contents` for command `write_text_file`: command write_text_file missing required key contents")
    check(read(note) == "second ✓\n", "a bad call changed note.txt")
    leftovers = [n for n in os.listdir(downloads) if n.endswith(".tmp")]
    check(not leftovers, "temporary files left: %r" % leftovers)


def check_open_url(session, opened):
    expect(session, "tray", "plugin:opener|open_url", {"url": "https://example.org/from-tray?q=1"}, True, None)
    expect(session, "main", "plugin:opener|open_url", {"url": "mailto:someone@example.org"}, True, None)
    check(opened_lines(opened) == ["https://example.org/from-tray?q=1", "mailto:someone@example.org"],
          "opened: %r" % opened_lines(opened))
    for args, text in [
        ({"url": "file:///etc/passwd"}, "Not allowed to open url file:///etc/passwd"),
        ({"url": "smb://server/share"}, "Not allowed to open url smb://server/share"),
        ({"url": "HTTP://EXAMPLE.ORG/"}, "Not allowed to open url HTTP://EXAMPLE.ORG/"),
        ({"url": "javascript:alert(1)"}, "Not allowed to open url javascript:alert(1)"),
        ({"url": "https://example.org/", "with": "firefox"}, "Not allowed to open url https://example.org/ with firefox"),
    ]:
        expect(session, "main", "plugin:opener|open_url", args, False, text)
    check(len(opened_lines(opened)) == 2, "a refused URL was opened: %r" % opened_lines(opened))


def check_reveal(session, downloads, opened):
    note = os.path.join(downloads, "note.txt")
    # No session bus yet: the folder opens with the default handler.
    before = len(opened_lines(opened))
    expect(session, "main", "plugin:opener|reveal_item_in_dir", {"path": note}, True, None)
    check(opened_lines(opened)[before:] == [downloads], "reveal without a file manager opened %r"
          % opened_lines(opened)[before:])

    # A file manager on a private session bus at the user's runtime folder.
    bus_path = os.path.join(session.env["XDG_RUNTIME_DIR"], "bus")
    address = "unix:path=" + bus_path
    session.spawn("dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address])
    wait_for("the session bus", lambda: os.path.exists(bus_path))
    bus_env = dict(session.env, DBUS_SESSION_BUS_ADDRESS=address)
    calls = os.path.join(session.dir, "file-manager.log")
    session.spawn("file-manager", [DBUSMOCK_PYTHON, "-m", "dbusmock", "-l", calls, "org.freedesktop.FileManager1",
                                   "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"], env=bus_env)

    def add_method():
        result = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.FileManager1",
                                 "--object-path", "/org/freedesktop/FileManager1", "--method",
                                 "org.freedesktop.DBus.Mock.AddMethod", "", "ShowItems", "ass", "", ""],
                                env=bus_env, capture_output=True, text=True, timeout=10)
        return result.returncode == 0
    wait_for("the stand-in file manager", add_method)
    before = len(opened_lines(opened))
    expect(session, "tray", "plugin:opener|reveal_item_in_dir", {"path": note}, True, None)
    uri = "file://" + note.replace(" ", "%20")
    wait_for("ShowItems of the note", lambda: "ShowItems" in read(calls) and uri in read(calls))
    check(len(opened_lines(opened)) == before, "the folder was opened although the file manager answered")
    expect(session, "main", "plugin:opener|reveal_item_in_dir", {"path": os.path.join(downloads, "missing")}, False,
           "Failed to reveal %s: No such file or directory" % os.path.join(downloads, "missing"))


def click_element(session, window, element, modifier=None, shadow=None, button=1):
    session.mark()
    action = {"do": "rect", "element": element}
    if shadow:
        action["shadow"] = shadow
    action_id = session.act("main", **action)
    rect = session.wait_report("where %s is" % element, kind="rect", id=action_id)
    g = session.geometry(window)
    x = int(g["x"] + rect["x"] + min(rect["width"] / 2, 20))
    y = int(g["y"] + rect["y"] + rect["height"] / 2)
    command = ["xdotool", "mousemove", str(x), str(y)]
    click = ["click", str(button)]
    command += ["keydown", modifier] + click + ["keyup", modifier] if modifier else click
    session.x(*command)


def check_links(session, opened):
    main = session.client_window("main")
    session.wait_mapped(main)
    session.wait_drawn(main)
    before = len(opened_lines(opened))
    # Links that must not reach the opener first; then the ones that must, in order.
    click_element(session, main, "js-link")
    click_element(session, main, "file-link")
    click_element(session, main, "cancelled-link")
    click_element(session, main, "blank-link", modifier="alt")
    click_element(session, main, "blank-link", button=2)
    click_element(session, main, "blank-link")
    click_element(session, main, "ctrl-link", modifier="ctrl")
    click_element(session, main, "shadow-link", shadow="shadow-link-host")
    session.mark()
    session.act("main", **{"do": "click", "element": "window-open"})
    expected = ["https://example.org/", "https://example.org/ctrl", "https://example.org/shadow",
                "https://example.org/window-open"]
    wait_for("the links in the default handler", lambda: len(opened_lines(opened)) >= before + len(expected))
    got = opened_lines(opened)[before:]
    check(sorted(got) == sorted(expected), "the link script opened %r" % got)
    check(not [line for line in got if line.startswith(("javascript:", "file:"))], "a javascript: or file: link was opened")
    # The page is still the demo page: none of the links navigated the window.
    expect(session, "main", "plugin:os|family", {}, True, "unix")


def check_foreign(session):
    commands = ["plugin:os|arch", "plugin:process|exit", "plugin:opener|open_url", "plugin:autostart|enable",
                "plugin:fs|write_text_file"]
    session.mark()
    session.act("main", **{"do": "iframe", "src": session.foreign + "foreign?commands=" + ",".join(commands)})
    for command in commands:
        answer = session.wait_report("%s from a frame of another origin" % command, kind="foreign-answer",
                                     command=command, framed=True)
        check(not answer["ok"] and answer["error"] == ACL % command, "%s from another origin: %r" % (command, answer))
    check(not os.path.exists(os.path.join(session.env["XDG_CONFIG_HOME"], "autostart", "Brindlewick.desktop")),
          "a page of another origin enabled the login item")


def client_pid_of_main(session):
    """The process that shows a window with the role "main" on this display (ours alone)."""
    for window in session.x_windows():
        if '"main"' in session.prop(window, "WM_WINDOW_ROLE"):
            value = session.prop(window, "_NET_WM_PID").split("=")[-1].strip()
            if value.isdigit():
                return int(value)
    return None


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid, encoding="utf-8") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def check_restart(session, first_main):
    expect(session, "main", "plugin:process|restart", {}, True, None)
    status = session.client_ended()
    check(status == 0, "restart ended the first process with status %s" % status)
    session.client = None  # the next process is not our child
    page = session.wait_report("the main page after the restart", kind="loaded", role="main")
    check(page["instance"] != first_main["instance"], "no new main page")
    pid = wait_for("the restarted process's window", lambda: client_pid_of_main(session))
    try:
        check(alive(pid), "the restarted process ended (taken for a second launch?)")
        session.wait_report("the tray page after the restart", kind="loaded", role="tray")
        # It is the running instance: it listens on the single-instance socket.
        socket_path = os.path.join(session.env["XDG_RUNTIME_DIR"], "io_brindlewick_app_si.sock")
        check(os.path.exists(socket_path), "the restarted process does not hold the instance socket")
        expect(session, "main", "plugin:os|platform", {}, True, "linux")
        expect(session, "main", "plugin:process|exit", {"code": 0}, True, None)
        wait_for("the restarted process to end", lambda: not alive(pid))
    finally:
        if alive(pid):
            os.kill(pid, signal.SIGKILL)


def services(session):
    downloads, opened = prepare(session)
    first_main = start(session)
    check_os(session)
    check_autostart(session)
    check_fs(session, downloads)
    check_open_url(session, opened)
    check_reveal(session, downloads, opened)
    check_links(session, opened)
    check_foreign(session)
    check_restart(session, first_main)


def exit_code(session):
    prepare(session)
    start(session)
    expect(session, "tray", "plugin:process|exit", {"code": 3.5}, False,
           "invalid args `code` for command `exit`: expected a 32-bit integer, got 3.5")
    expect(session, "main", "plugin:process|exit", {"code": 3}, True, None)
    status = session.client_ended()
    check(status == 3, "exit {code: 3} ended the program with status %s" % status)


SCENARIOS = {"services": services, "exit_code": exit_code}


def main():
    return run_main("services", SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
