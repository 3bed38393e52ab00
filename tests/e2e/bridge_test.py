#!/usr/bin/env python3
"""End-to-end calls with large bodies through the real bridge of the `brindlewick` program: big
and small calls made back to back reach the program in the order the page made them and are
each answered once, big and small answers reach their own calls whole, a big payload arrives
whole, from the main and the tray page; an emit is answered after its event has arrived; a call
refused on its way leaves the others of its turn alone; a large raw-byte body still goes
through; both windows' pages live in one web process.

  bridge_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port>
"""

import os
import sys

from app_test import started
from harness import check, run_main

MIB = 1 << 20


def descendants(pid):
    out = []
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            continue
        for child in children:
            out += [child] + descendants(child)
    return out


def command_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


def payloads(session):
    started(session)
    for role, size in (("main", 3 * MIB), ("tray", 2 * MIB)):
        count = 7
        action = session.act(role, do="payloads", bytes=size, count=count)
        report = session.wait_report("the %s page's payload calls" % role, kind="payloads", id=action)
        check(report["order"] == list(range(count)), "%s: the program took the calls in the order %s"
              % (role, report["order"]))
        # Each call has its own answer; a big one is written off the main thread, so it may
        # come after smaller ones made later.
        check(sorted(report["answered"], key=str) == sorted(range(count), key=str),
              "%s: big and small answers came as %s" % (role, report["answered"][:count]))
        check(report["heard"] == [size], "%s: an emitted payload of %d bytes arrived as %s" % (role, size, report["heard"]))

    # Emits made together: each one's event reaches the page before the emit is answered.
    count = 500
    action = session.act("main", do="emitOrder", count=count)
    seen = session.wait_report("the answers to emits made together", kind="emitOrder", id=action)["seen"]
    early = [n for n in range(count) if seen[n] is None or seen[n] < n + 1]
    check(not early, "%d emits were answered before their event arrived, the first %s" % (len(early), early[:5]))

    # A call refused on its way leaves the calls made with it in the same turn alone.
    long_name = "plugin:app|" + "x" * 2000
    action = session.act("main", do="together", commands=["plugin:app|version", long_name, "plugin:app|version"])
    answers = session.wait_report("the answers to calls made together", kind="together", id=action)["order"]
    refused = [a for a in answers if a["command"] == long_name]
    check(len(answers) == 3 and refused == [{"command": long_name, "ok": False, "error": "command name too long"}],
          "a call with a long name and two others were answered %s" % [(a["command"][:20], a["ok"]) for a in answers])
    check(all(a["ok"] for a in answers if a["command"] != long_name), "the calls around it: %s" % answers)

    # A raw-byte body of several MiB reaches the command, which says what it got.
    action = session.act("main", do="invoke", command="plugin:event|unlisten", bytes=4 * MIB)
    answer = session.wait_report("the answer to the raw-byte call", kind="answer", id=action)
    check(not answer["ok"] and "bytes payload" in answer["error"], "the raw-byte call was answered %s" % answer)

    # The tray window's page shares the main window's web process.
    web = [p for p in descendants(session.client.pid) if command_name(p).startswith("WebKitWebProces")]
    check(len(web) == 1, "the two windows' pages run in %d web processes" % len(web))


def main():
    return run_main("bridge", {None: payloads})


if __name__ == "__main__":
    sys.exit(main())
