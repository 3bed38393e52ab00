#!/usr/bin/env python3
"""End-to-end tests of the shell services that keep the user's data and show notifications
(store, window state, notification, resources), through the real client and the demo pages,
with a private session bus and python3-dbusmock's notification daemon.

  state_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port> <scenario>
"""

import json
import os
import sys

from app_test import start_alone
from harness import (check, mock_notification_calls, mock_notification_signal, run_main, start_mock_notifications,
                     start_session_bus, wait_for)

ACL = "Command %s not allowed by ACL"


def ok(session, command, args=None, role="main"):
    answer = session.invoke(role, command, args if args is not None else {})
    check(answer["ok"], "%s failed: %r" % (command, answer))
    return answer.get("value")


def refused(session, command, args, text):
    answer = session.invoke("main", command, args)
    check(not answer["ok"] and text in answer["error"], "%s: %r" % (command, answer))


def started(session):
    start_alone(session)
    session.wait_report("the tray page", kind="loaded", role="tray")
    return session.client_window("main")


def data_folder(session):
    return os.path.join(session.env["XDG_DATA_HOME"], "io.brindlewick.app")


def store(session):
    rid = ok(session, "plugin:store|load", {"path": "e2e/settings.json", "defaults": {"theme": "light"}})
    check(isinstance(rid, int), "load answered %r" % rid)
    session.act("tray", **{"do": "listen", "event": "store://change"})
    session.wait_report("the tray page listening", kind="listening", event="store://change", ok=True)
    check(ok(session, "plugin:store|get", {"rid": rid, "key": "theme"}) == "light", "the default is not there")
    session.mark()
    ok(session, "plugin:store|set", {"rid": rid, "key": "volume", "value": {"level": 3}})
    change = session.wait_report("the change in the tray page", kind="event", role="tray", event="store://change")
    check(change["payload"] == {"path": "e2e/settings.json", "key": "volume", "value": {"level": 3}, "exists": True},
          "change event %r" % change)
    check(ok(session, "plugin:store|has", {"rid": rid, "key": "volume"}) is True, "has")
    check(ok(session, "plugin:store|keys", {"rid": rid}) == ["theme", "volume"], "keys")
    check(ok(session, "plugin:store|values", {"rid": rid}) == ["light", {"level": 3}], "values")
    check(ok(session, "plugin:store|entries", {"rid": rid}) == [["theme", "light"], ["volume", {"level": 3}]], "entries")
    check(ok(session, "plugin:store|length", {"rid": rid}) == 2, "length")
    check(ok(session, "plugin:store|delete", {"rid": rid, "key": "volume"}) is True, "delete")
    ok(session, "plugin:store|clear", {"rid": rid})
    check(ok(session, "plugin:store|length", {"rid": rid}) == 0, "clear")
    ok(session, "plugin:store|reset", {"rid": rid})
    ok(session, "plugin:store|set", {"rid": rid, "key": "kept", "value": [1, 2, 3]})
    ok(session, "plugin:store|save", {"rid": rid})
    path = os.path.join(data_folder(session), "e2e", "settings.json")
    with open(path, encoding="utf-8") as f:
        check(json.load(f) == {"theme": "light", "kept": [1, 2, 3]}, "the store file")
    with open(path, "w", encoding="utf-8") as f:
        json.dump({"theme": "dark"}, f)
    ok(session, "plugin:store|reload", {"rid": rid})
    check(ok(session, "plugin:store|get", {"rid": rid, "key": "theme"}) == "dark", "reload")
    tray_rid = ok(session, "plugin:store|get_store", {"path": "e2e/settings.json"}, role="tray")
    check(isinstance(tray_rid, int) and tray_rid != rid, "get_store in the tray page: %r" % tray_rid)
    # Paths out of the data folder; ids of another page or closed.
    refused(session, "plugin:store|load", {"path": "../outside.json"}, "is not allowed")
    refused(session, "plugin:store|load", {"path": "/etc/passwd"}, "is not allowed: it is absolute")
    refused(session, "plugin:store|get", {"rid": tray_rid, "key": "theme"}, "is not valid")
    ok(session, "plugin:resources|close", {"rid": rid})
    refused(session, "plugin:store|get", {"rid": rid, "key": "theme"}, "is not valid")
    refused(session, "plugin:resources|close", {"rid": rid}, "is not valid")
    # The store kept at exit: a change right before Quit.
    rid = ok(session, "plugin:store|load", {"path": "e2e/settings.json"})
    ok(session, "plugin:store|set", {"rid": rid, "key": "last", "value": "before quit"})


def notification_calls(session):
    return mock_notification_calls(session).count("'Notify'")


def notifications(session):
    check(ok(session, "plugin:notification|permission_state") == "granted", "permission_state")
    check(ok(session, "plugin:notification|is_permission_granted") is True, "is_permission_granted")
    check(ok(session, "plugin:notification|request_permission") == "granted", "request_permission")
    check(ok(session, "plugin:notification|check_permissions") == {"display": "granted"}, "check_permissions")
    check(ok(session, "plugin:notification|register_listener", {"event": "actionPerformed"})
          == "notification://action-performed", "register_listener")
    ok(session, "plugin:notification|register_action_types",
       {"types": [{"id": "reply", "actions": [{"id": "open", "title": "Open it"}]}]})
    ok(session, "plugin:notification|create_channel", {"id": "builds", "name": "Builds", "importance": 4, "sound": "bell"})
    check([c["id"] for c in ok(session, "plugin:notification|list_channels")] == ["builds"], "list_channels")
    first = ok(session, "plugin:notification|notify", {"title": "Build done", "body": "All green",
                                                       "actionTypeId": "reply", "channelId": "builds"})
    calls = mock_notification_calls(session)
    check("Build done" in calls and "Open it" in calls and "bell" in calls, "the daemon got %s" % calls[-2000:])
    server_id = notification_calls(session)
    check([n["id"] for n in ok(session, "plugin:notification|get_active")] == [first], "get_active")
    session.mark()
    mock_notification_signal(session, "ActionInvoked", "us", "[<uint32 %d>, <'open'>]" % server_id)
    event = session.wait_report("the action in the page", kind="event", role="main",
                                event="notification://action-performed")
    check(event["payload"]["id"] == first and event["payload"]["actionId"] == "open", "action event %r" % event)
    shown = ok(session, "plugin:notification|show", {"title": "Shown", "body": "through show"})
    ids = ok(session, "plugin:notification|batch", {"notifications": [{"title": "One"}, {"title": "Two"}]})
    check(len(ids) == 2, "batch answered %r" % ids)
    ok(session, "plugin:notification|remove_active", {"ids": [shown]})
    check("CloseNotification" in mock_notification_calls(session), "remove_active closed nothing")
    later = ok(session, "plugin:notification|notify", {"title": "Later", "schedule": {"in": 3600000}})
    check([n["id"] for n in ok(session, "plugin:notification|get_pending")] == [later], "get_pending")
    ok(session, "plugin:notification|cancel", {"ids": [later]})
    check(ok(session, "plugin:notification|get_pending") == [], "cancel")
    ok(session, "plugin:notification|delete_channel", {"id": "builds"})
    check(ok(session, "plugin:notification|list_channels") == [], "delete_channel")
    refused(session, "plugin:notification|notify", {"body": "no title"}, "invalid args `title`")

    # The page's own web Notification API: granted to the local page, its click reaches the page.
    session.mark()
    action_id = session.act("main", **{"do": "webNotification", "title": "Web note", "body": "from the page"})
    answer = session.wait_report("the web notification permission", kind="web-notification", id=action_id)
    check(answer["permission"] == "granted", "Notification.requestPermission(): %r" % answer)
    wait_for("the web notification at the daemon", lambda: "Web note" in mock_notification_calls(session))
    web_id = notification_calls(session)
    mock_notification_signal(session, "ActionInvoked", "us", "[<uint32 %d>, <'default'>]" % web_id)
    session.wait_report("the click on the web notification", kind="web-notification-click", id=action_id)


def window_state(session):
    check(ok(session, "plugin:window-state|filename") == ".window-state.json", "filename")
    ok(session, "plugin:window-state|save_window_state")
    path = os.path.join(data_folder(session), ".window-state.json")
    with open(path, encoding="utf-8") as f:
        saved = json.load(f)
    check({"main", "tray-window"} <= set(saved), "saved windows: %r" % saved)
    check("decorations" not in saved["main"], "decorations were saved")
    ok(session, "plugin:window-state|restore_state", {"label": "main"})
    refused(session, "plugin:window-state|restore_state", {"label": "nowhere"}, "window not found: nowhere")


def other_origins(session):
    commands = ["plugin:store|load", "plugin:notification|notify", "plugin:window-state|filename",
                "plugin:resources|close"]
    session.mark()
    session.act("main", **{"do": "iframe", "src": session.foreign + "foreign?commands=" + ",".join(commands)})
    for command in commands:
        answer = session.wait_report("%s from another origin" % command, kind="foreign-answer", command=command)
        check(not answer["ok"] and answer["error"] == ACL % command, "%s from another origin: %r" % (command, answer))


def quit_program(session, main):
    session.focus(main)
    session.key("ctrl+q")
    status = session.client_ended()
    check(status == 0, "Quit ended the program with status %s" % status)


def services(session):
    start_session_bus(session)
    start_mock_notifications(session)
    main = started(session)
    store(session)
    notifications(session)
    window_state(session)
    other_origins(session)
    quit_program(session, main)
    with open(os.path.join(data_folder(session), "e2e", "settings.json"), encoding="utf-8") as f:
        check(json.load(f).get("last") == "before quit", "the change before Quit was not saved")


def restart(session):
    """The main window comes back where the user left it, with its size."""
    main = started(session)
    session.wait_mapped(main)
    session.x("xdotool", "windowsize", "--sync", str(main), "900", "640")
    session.x("xdotool", "windowmove", "--sync", str(main), "150", "120")
    moved = wait_for("the main window moved", lambda: (lambda g: g if (g["x"], g["y"]) == (150, 120) else None)(
        session.geometry(main)))
    quit_program(session, main)
    with open(os.path.join(data_folder(session), ".window-state.json"), encoding="utf-8") as f:
        saved = json.load(f)["main"]
    check((saved["x"], saved["y"], saved["width"], saved["height"]) == (150, 120, 900, 640), "saved %r" % saved)

    session.mark()
    main = started(session)
    g = session.wait_mapped(main)
    check((g["x"], g["y"], g["width"], g["height"]) == (moved["x"], moved["y"], 900, 640),
          "the main window came back at %r" % g)
    # A saved position on no connected monitor is not used.
    quit_program(session, main)
    path = os.path.join(data_folder(session), ".window-state.json")
    with open(path, encoding="utf-8") as f:
        state = json.load(f)
    state["main"].update({"x": 5000, "y": 5000})
    with open(path, "w", encoding="utf-8") as f:
        json.dump(state, f)
    session.mark()
    main = started(session)
    g = session.wait_mapped(main)
    check(g["x"] < 1920 and g["y"] < 1080 and (g["width"], g["height"]) == (900, 640), "off-screen position used: %r" % g)
    quit_program(session, main)


SCENARIOS = {"services": services, "restart": restart}


def main():
    return run_main("state", SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
