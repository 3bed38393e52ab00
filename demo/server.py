#!/usr/bin/env python3
"""The demo frontend: a small local HTTPS server standing in for the hosted web application.

It serves the pages the client opens ("/", "/tray", "/<space>/tray") on the frontend port, and a
page of another origin ("/foreign") on a second port. Loads that never show a page of the
frontend ("/nothing": 204, "/slow?ms=N", "/download") and a page without scripts ("/blank")
are there for the pages of another origin that try to pass for it ("/attack", "/redirect?to="). Pages report what they saw with
POST /report; every report is appended as one JSON line to the log file. A test hands a page
something to do with POST /control/action; the page fetches it with GET /actions (a long poll).
Both ports listen on the loopback interface only.
"""

import argparse
import html
import json
import os
import re
import ssl
import sys
import threading
import time
import uuid
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

PAGES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pages")
MAX_BODY = 1 << 20
POLL_SECONDS = 20

STATIC = {
    "/static/app.js": ("app.js", "text/javascript"),
    "/static/app.css": ("app.css", "text/css"),
    "/static/foreign.js": ("foreign.js", "text/javascript"),
    "/static/attack.js": ("attack.js", "text/javascript"),
    "/static/cookies.js": ("cookies.js", "text/javascript"),
    "/static/opener.js": ("opener.js", "text/javascript"),
    "/static/notification.js": ("notification.js", "text/javascript"),
    "/static/window-state.js": ("window-state.js", "text/javascript"),
    "/static/store.js": ("store.js", "text/javascript"),
    "/static/window.js": ("window.js", "text/javascript"),
    "/static/updater.js": ("updater.js", "text/javascript"),
    "/static/tray.js": ("tray.js", "text/javascript"),
    "/static/menu.js": ("menu.js", "text/javascript"),
    "/static/payload.js": ("payload.js", "text/javascript"),
}
TRAY_PATH = re.compile(r"^/(?:[^/]+/)?tray$")


class Board:
    """Reports in order, and the actions waiting for each page role."""

    def __init__(self, log_path):
        self.lock = threading.Condition()
        # One write of a whole line per report, so that a reader never sees half of one.
        self.log = os.open(log_path, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644) if log_path else None
        self.actions = {}
        self.pages = {}  # role -> the page instance that polled last: only it gets actions
        self.last_action = 0

    def report(self, entry):
        entry["received"] = time.time()
        line = json.dumps(entry, sort_keys=True)
        with self.lock:
            # A page that has just loaded replaces the one before it in its role, whose poll
            # may still be waiting here after that page went away.
            if entry.get("kind") == "loaded" and isinstance(entry.get("role"), str):
                self.pages[entry["role"]] = entry.get("instance")
                self.lock.notify_all()
            if self.log is not None:
                os.write(self.log, (line + "\n").encode("utf-8"))
            else:
                print(line, flush=True)

    def queue(self, role, action):
        with self.lock:
            self.last_action += 1
            action = dict(action, id=self.last_action)
            self.actions.setdefault(role, []).append(action)
            self.lock.notify_all()
            return action["id"]

    def take(self, role, instance, timeout):
        deadline = time.monotonic() + timeout
        with self.lock:
            if self.pages.get(role) != instance:
                self.pages[role] = instance
                self.lock.notify_all()
            while not self.actions.get(role):
                remaining = deadline - time.monotonic()
                if remaining <= 0 or self.pages.get(role) != instance:
                    return []
                self.lock.wait(remaining)
            taken, self.actions[role] = self.actions[role], []
            return taken


def handler_for(board, origin_name, root_page, bench_config, answer_status=None, updates=None):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "BrindlewickDemo/1"

        def log_message(self, *args):
            pass

        def send(self, status, body, content_type="text/plain; charset=utf-8", extra=None):
            data = body if isinstance(body, bytes) else body.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Cache-Control", "no-store")
            for name, value in (extra or {}).items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(data)

        def page(self, name):
            with open(os.path.join(PAGES, name), "rb") as f:
                self.send(200, f.read(), "text/html; charset=utf-8")

        def do_GET(self):
            url = urlsplit(self.path)
            path = url.path
            if answer_status:
                self.send(answer_status, "the demo server answers everything with %d" % answer_status)
            elif path in STATIC:
                name, kind = STATIC[path]
                with open(os.path.join(PAGES, name), "rb") as f:
                    self.send(200, f.read(), kind + "; charset=utf-8")
            elif path == "/foreign":
                self.page("foreign.html")
            elif path == "/attack":
                self.page("attack.html")
            elif path == "/redirect":
                self.send(302, "", extra={"Location": parse_qs(url.query).get("to", ["/"])[0]})
            elif origin_name != "frontend":
                self.send(404, "not found")
            elif path == "/" or TRAY_PATH.match(path):
                # A benchmark page asked for with ?isolated=1 is cross-origin isolated, for the
                # finer clock that brings; the page it starts on is not, as a product page is not.
                isolated = bench_config and parse_qs(url.query).get("isolated") == ["1"]
                extra = {"Cross-Origin-Opener-Policy": "same-origin",
                         "Cross-Origin-Embedder-Policy": "require-corp"} if isolated else {}
                # The visitor cookie a hosted application would keep its session in; each
                # request for a page says which cookies it carried.
                cookies = self.headers.get("Cookie") or ""
                board.report({"kind": "request", "path": path, "cookie": cookies})
                if "demo_visitor=" not in cookies:
                    extra["Set-Cookie"] = ("demo_visitor=%s; Max-Age=31536000; Path=/; Secure; HttpOnly; SameSite=Lax"
                                           % uuid.uuid4().hex)
                with open(root_page, "rb") as f:
                    self.send(200, f.read(), "text/html; charset=utf-8", extra=extra)
            elif path == "/nothing":
                self.send(204, b"")
            elif path == "/api/latest-release-meta-data":
                # The update endpoint: the release description in the updates folder, or none.
                latest = os.path.join(updates, "latest.json") if updates else None
                if latest and os.path.isfile(latest):
                    with open(latest, "rb") as f:
                        self.send(200, f.read(), "application/json")
                else:
                    self.send(204, b"")
            elif path.startswith("/updates/") and updates:
                name = os.path.basename(path)
                file = os.path.join(updates, name)
                if name and not name.startswith(".") and os.path.isfile(file):
                    with open(file, "rb") as f:
                        self.send(200, f.read(), "application/gzip")
                else:
                    self.send(404, "not found")
            elif path == "/slow":
                time.sleep(min(30000, int(parse_qs(url.query).get("ms", ["3000"])[0])) / 1000)
                self.send(200, "<!doctype html><title>Slow</title><p>late", "text/html; charset=utf-8")
            elif path == "/download":
                self.send(200, b"\0" * 64, "application/octet-stream",
                          extra={"Content-Disposition": 'attachment; filename="data.bin"'})
            elif path == "/blank":
                # A frontend page without scripts; `then` sends the window on after a moment.
                then = parse_qs(url.query).get("then", [""])[0]
                refresh = '<meta http-equiv="refresh" content="1;url=%s">' % html.escape(then) if then else ""
                self.send(200, "<!doctype html><title>Blank</title>%s<p>blank" % refresh, "text/html; charset=utf-8")
            elif path == "/bench-config" and bench_config is not None:
                self.send(200, bench_config, "application/json")
            elif path == "/actions":
                query = parse_qs(url.query)
                role = query.get("role", [""])[0]
                instance = query.get("instance", [""])[0]
                self.send(200, json.dumps(board.take(role, instance, POLL_SECONDS)), "application/json")
            else:
                self.send(404, "not found")

        def read_json(self):
            length = int(self.headers.get("Content-Length") or 0)
            if length <= 0 or length > MAX_BODY:
                return None
            try:
                return json.loads(self.rfile.read(length))
            except ValueError:
                return None

        def do_POST(self):
            path = urlsplit(self.path).path
            entry = self.read_json()
            # Documents of opaque origin (data:, sandboxed frames) report too.
            cors = {"Access-Control-Allow-Origin": "*"}
            if not isinstance(entry, dict):
                self.send(400, "expected a JSON object", extra=cors)
            elif path == "/report":
                entry["origin"] = origin_name
                board.report(entry)
                self.send(204, b"", extra=cors)
            elif path == "/control/action" and origin_name == "frontend":
                role = entry.get("role")
                action = entry.get("action")
                if not isinstance(role, str) or not isinstance(action, dict):
                    self.send(400, "expected {role, action}")
                else:
                    self.send(200, json.dumps({"id": board.queue(role, action)}), "application/json")
            else:
                self.send(404, "not found", extra=cors)

    return Handler


def serve(port, handler, context):
    server = ThreadingHTTPServer(("127.0.0.1", port), handler)
    server.daemon_threads = True
    server.socket = context.wrap_socket(server.socket, server_side=True)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    return server


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True, help="certificate (PEM)")
    parser.add_argument("--key", required=True, help="private key (PEM)")
    parser.add_argument("--port", type=int, default=8443, help="frontend port (0: any free port)")
    parser.add_argument("--foreign-port", type=int, default=0, help="port of the other origin (0: any)")
    parser.add_argument("--log", help="report log (JSON lines); default: standard output")
    parser.add_argument("--ports-file", help="write {frontend, foreign} ports here once listening")
    parser.add_argument("--root-page", default=os.path.join(PAGES, "app.html"),
                        help="the page served for / and the tray pages (default: the demo page)")
    parser.add_argument("--updates", help="folder of the update endpoint: latest.json and the packages it names")
    parser.add_argument("--bench-config", help="JSON text served at /bench-config (benchmark runs)")
    parser.add_argument("--answer-status", type=int, help="answer every page request with this HTTP status (tests)")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    board = Board(args.log)
    try:
        frontend = serve(args.port, handler_for(board, "frontend", args.root_page, args.bench_config,
                                               args.answer_status, args.updates), context)
        foreign = serve(args.foreign_port, handler_for(board, "foreign", args.root_page, None), context)
    except OSError as error:
        print("demo server: cannot listen on port %d or %d: %s" % (args.port, args.foreign_port, error.strerror),
              file=sys.stderr, flush=True)
        sys.exit(1)
    ports = {"frontend": frontend.server_address[1], "foreign": foreign.server_address[1]}
    if args.ports_file:
        with open(args.ports_file + ".tmp", "w", encoding="utf-8") as f:
            json.dump(ports, f)
        os.replace(args.ports_file + ".tmp", args.ports_file)
    print("demo frontend on https://localhost:%(frontend)d/ (other origin on port %(foreign)d)" % ports,
          file=sys.stderr, flush=True)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
