#!/usr/bin/env python3
"""The updater through the real client's bridge and dispatcher: its page commands, and an update
in real windows from the demo page, installed into a per-user install tree and restarted into.

  updater_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <program> --port <port>
      [--build <build dir> --next-program <program> --next-version <version> --secret-key <key>] <scenario>
"""

import argparse
import os
import signal
import subprocess
import sys
import tarfile

from harness import Failure, Session, check, run_main, wait_for
from app_test import started
from services_test import alive, client_pid_of_main

NO_UPDATE = "no update with the resource id %d"
RELEASE = {}  # the install scenario's build, next program and version, and signing key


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


class UpdateSession(Session):
    """A session whose demo server serves the update endpoint from a folder of the session."""

    def __init__(self, *args, **options):
        super().__init__(*args, **options)
        self.updates = os.path.join(self.dir, "updates")
        os.makedirs(self.updates)

    def spawn(self, name, command, env=None):
        if name == "server":
            command = command + ["--updates", self.updates]
        return super().spawn(name, command, env)


def release(session, out, program=None, version=None):
    """scripts/release.sh over the build: the signed .tar.gz and latest.json in `out`."""
    env = dict(os.environ, BRINDLEWICK_UPDATER_KEY=RELEASE["secret_key"],
               BRINDLEWICK_RELEASE_URL=session.frontend + "updates")
    if program:
        env.update(BRINDLEWICK_RELEASE_PROGRAM=program, BRINDLEWICK_RELEASE_VERSION=version)
    result = subprocess.run(["bash", os.path.join(session.args.source, "scripts", "release.sh"), RELEASE["build"], out],
                            env=env, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise Failure("release.sh failed (%d): %s" % (result.returncode, result.stderr[-2000:]))
    return result.stdout.strip().splitlines()[-1]


def page_text(session, element, text):
    return session.wait_report("the page to show %r in %s" % (text, element), kind="updater", element=element, text=text)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def install(session):
    # The user's own install: this build's release archive unpacked under ~/.local.
    home = os.path.join(session.dir, "home")
    session.env["HOME"] = home
    tree = os.path.join(home, ".local", "opt", "brindlewick")
    current = release(session, os.path.join(session.dir, "current"))
    with tarfile.open(current) as archive:
        archive.extractall(tree)
    old_version = read(os.path.join(tree, "VERSION")).strip()
    new_version = RELEASE["next_version"]
    package = release(session, session.updates, RELEASE["next_program"], new_version)
    size = os.path.getsize(package)
    program = os.path.join(tree, "bin", "brindlewick")
    session.args.client = program

    started(session)
    page_text(session, "updater-running", old_version)
    session.act("main", do="click", element="updater-check")
    page_text(session, "updater-status", "version %s is available (running %s)" % (new_version, old_version))
    session.act("main", do="click", element="updater-install")
    page_text(session, "updater-download", "downloading: 0 of %d bytes" % size)
    page_text(session, "updater-download", "downloaded %d of %d bytes" % (size, size))
    page_text(session, "updater-status", "version %s installed: restarting" % new_version)

    status = session.client_ended(timeout=60)
    check(status == 0, "the restart ended the first process with status %s" % status)
    session.client = None  # the next process is not our child
    session.mark()
    session.wait_report("the main page after the restart", kind="loaded", role="main")
    pid = wait_for("the restarted process's window", lambda: client_pid_of_main(session))
    try:
        check(os.path.realpath("/proc/%d/exe" % pid) == os.path.realpath(program),
              "the restarted process runs %s, not the tree's program" % os.path.realpath("/proc/%d/exe" % pid))
        page_text(session, "updater-running", new_version)
        answer = session.invoke("main", "plugin:app|version", {})
        check(answer["ok"] and answer["value"] == new_version, "the restarted program's version: %r" % answer)
        check(read(os.path.join(tree, "VERSION")).strip() == new_version, "the tree's VERSION is not the new one")
        leftovers = [n for n in os.listdir(os.path.dirname(tree)) if n != "brindlewick"]
        check(not leftovers, "the install left %r beside the tree" % leftovers)
        # No further update: the running version is the offered one.
        session.act("main", do="click", element="updater-check")
        page_text(session, "updater-status", "no update available")
        session.invoke("main", "plugin:process|exit", {"code": 0})
        wait_for("the restarted process to end", lambda: not alive(pid))
    finally:
        if alive(pid):
            os.kill(pid, signal.SIGKILL)


SCENARIOS = {"commands": commands, "install": (install, UpdateSession)}


def main():
    parser = argparse.ArgumentParser(add_help=False)
    for name in ("build", "next-program", "next-version", "secret-key"):
        parser.add_argument("--" + name)
    known, rest = parser.parse_known_args()
    RELEASE.update(build=known.build, next_program=known.next_program, next_version=known.next_version,
                   secret_key=known.secret_key)
    if "install" in rest and not all(RELEASE.values()):
        print("install needs --build, --next-program, --next-version and --secret-key", file=sys.stderr)
        return 2
    sys.argv = sys.argv[:1] + rest
    return run_main("updater", SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
