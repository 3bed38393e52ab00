#!/usr/bin/env python3
"""End-to-end tests of the origin rule against pages of another origin that try to pass for the
frontend, in real windows with the probe program (tests/e2e/shell_probe): loads of a frontend
address that never show a page (204, a download, a slow answer, a stopped load), started by the
page itself, by its parent, or in a child it made; calls from the handlers that run while such a
page is replaced; a rewritten empty child whose history claims a frontend address; command names
that are not text.

  origin_attack_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --probe <shell_probe> <scenario>
"""

import json
import os
import sys
import urllib.parse

from harness import check, run_main

ACL = "Command %s not allowed by ACL"
# What each attack calls, and the refusal each call must get.
REFUSALS = {
    "echo": ACL % "echo",
    "plugin:probe|ping": ACL % "plugin:probe|ping",
    "broadcast": ACL % "broadcast",
    "plugin:event|emit": ACL % "plugin:event|emit",
}


def started(session):
    # Downloads the attacks start land in the scratch home, never in the user's.
    session.env["HOME"] = os.path.join(session.dir, "home")
    session.start_client([session.args.probe, session.frontend])
    session.wait_report("the main page", kind="loaded", role="main")
    session.wait_report("the tray page", kind="loaded", role="tray")


def attack_url(session, attack, target, tag, **extra):
    query = dict(extra, attack=attack, target=target, tag=tag)
    return session.foreign + "attack?" + urllib.parse.urlencode(query)


def probe_lines(session):
    with open(session.dir + "/client.out", encoding="utf-8") as f:
        return [json.loads(line) for line in f if line.strip()]


def expect_refused(session, tag, phase):
    """Every call of the attack `tag` was answered, each with its refusal."""
    for command, refusal in REFUSALS.items():
        answer = session.wait_report("%s's answer to %s" % (tag, command), kind="attack-answer", tag=tag,
                                     command=command, phase=phase)
        check(not answer["ok"] and answer.get("error") == refusal, "%s: %s was answered %r" % (tag, command, answer))


def expect_nothing_reached(session):
    """No call of an attack reached a command, and no event of one reached a local page."""
    # A call made after every attack's calls, in each window: the shell has handled those by now.
    for role in ("main", "tray"):
        answer = session.invoke(role, "echo", {"marker": "last"})
        check(answer["ok"], "the %s page lost its bridge: %r" % (role, answer))
    reached = [line for line in probe_lines(session) if "invoked" in line and line.get("marker") == "attack"]
    check(not reached, "calls of other origins reached commands: %r" % reached)
    events = [e for e in session.all_reports(kind="event") if e.get("payload") == "/stolen"]
    check(not events, "events of other origins reached local pages: %r" % events)
    answers = [a for a in session.all_reports(kind="attack-answer") if a["ok"] or a.get("error") not in REFUSALS.values()]
    check(not answers, "calls of other origins were answered: %r" % answers)


def pending_loads(session):
    """Loads of the frontend that never replace the calling document, each a row of the table."""
    started(session)
    f = session.frontend
    redirect = session.foreign + "redirect?" + urllib.parse.urlencode({"to": f + "nothing"})
    rows = [
        # (tag, where the attack runs, attack, target, stop the load)
        ("main-204", "main", "navigate", f + "nothing", False),
        ("main-stop", "main", "navigate", f + "slow?ms=3000", True),
        ("main-slow", "main", "navigate", f + "slow?ms=6000", False),
        ("main-download", "main", "navigate", f + "download", False),
        ("main-redirect", "main", "navigate", redirect, False),
        ("tray-204", "tray", "navigate", f + "nothing", False),
        ("tray-stop", "tray", "navigate", f + "slow?ms=3000", True),
        ("tray-slow", "tray", "navigate", f + "slow?ms=6000", False),
        ("iframe-204", "iframe", "navigate", f + "nothing", False),
        ("iframe-stop", "iframe", "navigate", f + "slow?ms=3000", True),
        ("iframe-slow", "iframe", "navigate", f + "slow?ms=6000", False),
        ("iframe-download", "iframe", "navigate", f + "download", False),
        ("child-new-204", "main", "child-new", f + "nothing", False),
        ("child-new-slow", "main", "child-new", f + "slow?ms=6000", False),
        ("child-navigated-204", "main", "child-navigated", f + "nothing", False),
        ("child-navigated-slow", "iframe", "child-navigated", f + "slow?ms=6000", False),
    ]
    for tag, where, attack, target, stop in rows:
        extra = {"stop": "1"} if stop else {}
        if where == "iframe":
            session.act("main", **{"do": "iframe", "src": attack_url(session, attack, target, tag, **extra)})
        else:
            home = f + ("tray" if where == "tray" else "")
            session.mark()
            session.act(where, **{"do": "navigate", "url": attack_url(session, attack, target, tag, back=home, **extra)})
        expect_refused(session, tag, "pending")
        session.wait_report("the end of " + tag, kind="attack-done", tag=tag)
        if where != "iframe":
            session.wait_report("the %s page back after %s" % (where, tag), kind="loaded", role=where)
    expect_nothing_reached(session)


def replaced(session):
    """Calls from the handlers of a page being replaced by a frontend page, and a rewritten child."""
    started(session)
    f = session.frontend
    # The page itself, at the top of main and of the tray window: the frontend page it is
    # replaced by sends the window back to the demo page.
    for where, home in (("main", f), ("tray", f + "tray")):
        tag = "handlers-" + where
        session.mark()
        target = f + "blank?" + urllib.parse.urlencode({"then": home})
        session.act(where, **{"do": "navigate", "url": attack_url(session, "handlers", target, tag)})
        session.wait_report(tag + " armed", kind="attack-armed", tag=tag)
        session.wait_report("the %s page back after %s" % (where, tag), kind="loaded", role=where)
    # A child page of the other origin, sent to the frontend by its parent inside the local page.
    session.act("main", **{"do": "iframe", "src": attack_url(session, "child-handlers", f + "blank", "child-handlers")})
    session.wait_report("the end of child-handlers", kind="attack-done", tag="child-handlers")
    # An empty child rewritten with document.open(): its history cannot take a frontend address,
    # and its bridge speaks for the other origin.
    session.act("main", **{"do": "iframe", "src": attack_url(session, "document-open", f, "document-open")})
    for method in ("pushState", "replaceState"):
        history = session.wait_report("document-open's " + method, kind="attack-history", tag="document-open",
                                      method=method)
        check(not history["ok"], "%s gave the rewritten child a frontend address: %r" % (method, history))
    expect_refused(session, "document-open", "rewritten")
    expect_nothing_reached(session)


def names(session):
    """Command names that are not text are refused whole, never cut short into another name."""
    started(session)
    not_text = "the command name is not valid text"
    for name in ("plugin:probe|ping\udc00junk", "echo\udc00", "echo\ud800", "echo\u0000junk", "plugin:probe|ping\u0000"):
        answer = session.invoke("main", name, {"marker": "attack"})
        check(not answer["ok"] and answer.get("error") == not_text, "%r was answered %r" % (name, answer))
    # A surrogate pair is text: the name reaches the shell whole (and names no command).
    answer = session.invoke("main", "echo\U0001F600", {"marker": "pair"})
    check(not answer["ok"] and answer.get("error") == "Command echo\U0001F600 not found", "a pair: %r" % answer)
    reached = [line for line in probe_lines(session) if "invoked" in line and line.get("marker") == "attack"]
    check(not reached, "names that are not text reached commands: %r" % reached)


SCENARIOS = {"pending_loads": pending_loads, "replaced": replaced, "names": names}


def main():
    return run_main("attack", SCENARIOS, program="probe", tray=lambda scenario: False)


if __name__ == "__main__":
    sys.exit(main())
