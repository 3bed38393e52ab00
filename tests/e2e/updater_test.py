#!/usr/bin/env python3
"""The updater's page commands through the real client's bridge and dispatcher."""

import sys

from harness import check, run_main
from app_test import started

NO_UPDATE = "no update with the resource id %d"


def commands(session):
    started(session)
    cases = [
        ("main", "plugin:updater|check", {"headers": {"bad name": "x"}}, "invalid HTTP header name: bad name"),
        ("main", "plugin:updater|check", {"timeout": "soon"}, "`timeout` must be a number of milliseconds"),
        ("main", "plugin:updater|download", {},
         "invalid args `rid` for command `download`: command download missing required key rid"),
        ("tray", "plugin:updater|download", {"rid": 99}, NO_UPDATE % 99),
        ("main", "plugin:updater|download_and_install", {"rid": 7}, NO_UPDATE % 7),
        ("main", "plugin:updater|install", {"rid": 3}, NO_UPDATE % 3),
    ]
    # The test build's update endpoint is the demo server's, which has no release: no update.
    answer = session.invoke("main", "plugin:updater|check", {"timeout": 20000})
    check(answer["ok"] and answer.get("value") is None, "check without a release answered %r" % answer)
    for role, command, args, expected in cases:
        answer = session.invoke(role, command, args)
        got = answer.get("value") if answer["ok"] else answer.get("error")
        check(not answer["ok"] and got == expected,
              "%s %r from %s: expected the error %r, got %r" % (command, args, role, expected, got))


SCENARIOS = {"commands": commands}


def main():
    return run_main("updater", SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
