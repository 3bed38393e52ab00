#!/usr/bin/env python3
"""End-to-end tests of what the `brindlewick` program keeps and how it recovers: cookies across a
restart, and a frontend that cannot be reached (server down, untrusted certificate) until it
comes back.

  recovery_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port> <scenario>
"""

import os
import re
import subprocess
import sys
import time

from app_test import start_alone
from harness import Failure, Session, check, run_main, wait_for

# The background of the program's own page for a load that failed.
FAILURE_PAGE_BACKGROUND = (243, 244, 246)
RETRY_BLUE = (37, 99, 235)
# Retries back off up to a minute; a few of them fit into this.
RECOVERY_DEADLINE = 100.0


class ServerLaterSession(Session):
    """A session whose frontend server is not there at first."""

    def __enter__(self):
        try:
            self.start_display()
            if self.want_tray:
                self.start_tray()
        except BaseException:
            self.__exit__(*sys.exc_info())
            raise
        self.frontend = "https://localhost:%d/" % self.frontend_port
        return self


def client_errors(session):
    path = os.path.join(session.dir, "client.err")
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read().splitlines()


def failure_lines(session, window, kind):
    pattern = re.compile(r'window "%s" could not load (\S+) \(%s\): .*; trying again in \d+ s$' % (re.escape(window),
                                                                                               re.escape(kind)))
    return [line for line in client_errors(session) if pattern.search(line)]


def wait_failure_line(session, window, kind, after=0):
    def probe():
        if session.client.poll() is not None:
            raise Failure("the client ended (status %s)" % session.client.returncode)
        lines = failure_lines(session, window, kind)
        return lines if len(lines) > after else None
    return wait_for("a %s failure of %s on standard error" % (kind, window), probe, timeout=RECOVERY_DEADLINE)


def wait_failure_page(session, window):
    """Until the main window shows the program's page for a failed load; its geometry."""
    g = session.wait_mapped(window)
    def probe():
        pixel = session.pixel(g["x"] + 10, g["y"] + 10)
        return pixel is not None and all(abs(a - b) <= 6 for a, b in zip(pixel, FAILURE_PAGE_BACKGROUND))
    wait_for("the page for a failed load in the main window", probe)
    return g


def find_retry_button(session, g):
    """The centre of the Retry button on the page for a failed load: the blue below the middle."""
    x, top = g["x"] + g["width"] // 2, g["y"] + g["height"] // 2
    column = session.x("import", "-window", "root", "-crop", "1x%d+%d+%d" % (g["height"] // 2, x, top), "-depth", "8",
                       "txt:-")
    for line in column.splitlines():
        match = re.match(r"\s*0,(\d+):\s*\((\d+),(\d+),(\d+)", line)
        if match and all(abs(int(v) - b) <= 12 for v, b in zip(match.groups()[1:], RETRY_BLUE)):
            return x, top + int(match.group(1)) + 6
    raise Failure("no Retry button on the page for a failed load")


def untrusted_certificate(session):
    folder = os.path.join(session.dir, "untrusted")
    os.makedirs(folder, exist_ok=True)
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost", "-keyout", key, "-out", cert],
                   check=True, capture_output=True)
    return cert, key


def unreachable(session):
    # Nothing listens on the frontend port: the main window shows why, standard error says so.
    session.start_client([session.args.client])
    main = session.client_window("main")
    lines = wait_failure_line(session, "main", "unreachable")
    check(lines[0].split(" could not load ")[1].startswith(session.frontend), "the failure names %r" % lines[0])
    wait_failure_line(session, "tray-window", "unreachable")
    wait_failure_page(session, main)
    session.screenshot("server-down")

    # A server whose certificate the program does not trust is a failure too, with no way on.
    cert, key = untrusted_certificate(session)
    before = len(failure_lines(session, "main", "TLS"))
    impostor = session.spawn("impostor", [sys.executable, os.path.join(session.args.source, "demo", "server.py"),
                                          "--cert", cert, "--key", key, "--port", str(session.frontend_port)])
    wait_failure_line(session, "main", "TLS", after=before)
    wait_failure_page(session, main)
    session.screenshot("untrusted-certificate")
    check(not session.all_reports(kind="loaded"), "a page loaded from the server with the untrusted certificate")
    impostor.terminate()
    impostor.wait(timeout=10)

    # A server that answers with a server error is down for the user too.
    before = len(failure_lines(session, "main", "HTTP"))
    failing = session.spawn("failing", [sys.executable, os.path.join(session.args.source, "demo", "server.py"),
                                        "--cert", session.args.cert, "--key",
                                        os.path.join(os.path.dirname(session.args.cert), "key.pem"),
                                        "--port", str(session.frontend_port), "--answer-status", "503"])
    lines = wait_failure_line(session, "main", "HTTP", after=before)
    check("HTTP status 503" in lines[-1], "the server error is told as %r" % lines[-1])
    g = wait_failure_page(session, main)
    session.screenshot("server-error")
    # Retry tries at once, before the next attempt of the program's own.
    pause = int(re.search(r"trying again in (\d+) s$", lines[-1]).group(1))
    retry = find_retry_button(session, g)
    before = len(failure_lines(session, "main", "HTTP"))
    clicked = time.monotonic()
    session.click(*retry)
    wait_failure_line(session, "main", "HTTP", after=before)
    check(time.monotonic() - clicked < pause, "Retry did not try again before the next attempt (%d s)" % pause)
    failing.terminate()
    failing.wait(timeout=10)

    # The real server comes up: both windows load their pages without anybody doing anything.
    session.start_server()
    end = time.monotonic() + RECOVERY_DEADLINE
    for role in ("main", "tray"):
        wait_for("the %s page once the server is up" % role,
                 lambda: session.all_reports(kind="loaded", role=role), timeout=max(1.0, end - time.monotonic()))
    session.wait_drawn(main)
    session.screenshot("recovered")
    page = session.all_reports(kind="loaded", role="main")[0]
    check(page["url"] == session.frontend and page["bridge"], "the main page after recovery: %r" % page)
    answer = session.invoke("main", "check_screen_capture_permission")
    check(answer["ok"], "the recovered page cannot call the program: %r" % answer)
    # One line per failed load, each with its cause.
    for line in client_errors(session):
        if "could not load" in line:
            check(re.search(r"\((unreachable|TLS|offline|DNS|HTTP)\): ", line), "a failure line without its cause: %r" % line)


def cookies(session):
    # A cookie set by the server (header) and one set by the page's script...
    start_alone(session)
    first = session.all_reports(kind="request", path="/")
    check(first and first[0]["cookie"] == "", "the first start sent cookies: %r" % first[:1])
    answer = session.invoke("main", "check_screen_capture_permission")
    check(answer["ok"], "the program does not answer: %r" % answer)
    main = session.client_window("main")
    session.focus(main)
    session.key("ctrl+q")
    status = session.client_ended()
    check(status == 0, "Quit ended the program with status %s" % status)

    # ...are both sent with the very first request after a new start.
    session.mark()
    start_alone(session)
    requests = session.reports()[session.seen:]
    first = [r for r in requests if r.get("kind") == "request" and r.get("path") == "/"]
    check(first, "no request for the main page after the restart")
    cookie = first[0]["cookie"]
    check("demo_visitor=" in cookie and "demo_script=" in cookie,
          "the first request after a restart carried the cookies %r" % cookie)
    session.focus(session.client_window("main"))
    session.key("ctrl+q")
    check(session.client_ended() == 0, "the second Quit failed")


SCENARIOS = {"unreachable": (unreachable, ServerLaterSession), "cookies": (cookies, Session)}


def main():
    return run_main("recovery", SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
