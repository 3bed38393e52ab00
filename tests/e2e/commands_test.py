#!/usr/bin/env python3
"""End-to-end calls of each of the program's own commands from the demo frontend's pages,
through the real bridge and dispatcher of the `brindlewick` program: every command answers, and
the program still answers the next one (a sign-in start once ended the process).

  commands_test.py --source <repo> --cert <cert.pem> --artifacts <dir> --client <brindlewick> --port <port> commands
"""

import base64
import json
import os
import re
import shlex
import ssl
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from app_test import expected_tray_position, started
from harness import check, ensure_certificate, run_main, wait_for

UUID_V4 = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")


def write_script(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    os.chmod(path, 0o700)
    return path


class TokenBackend:
    """The product's backend for the token exchange: answers every POST to /auth/exchange with a
    sign-in token and keeps the request bodies."""

    def __init__(self, cert, key):
        self.bodies = []
        backend = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
                backend.bodies.append((self.path, body.decode("utf-8", "replace")))
                reply = json.dumps({"sign_in_token": "tok-e2e", "error": None}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.url = "https://localhost:%d" % self.server.server_address[1]

    def close(self):
        self.server.shutdown()


def commands(session):
    cert, key = ensure_certificate(session.args.source, session.args.cert)
    backend = TokenBackend(cert, key)
    try:
        run_commands(session, backend)
    finally:
        backend.close()


def run_commands(session, backend):
    # A stand-in browser, which the desktop's opener (xdg-open, outside any desktop session)
    # starts through $BROWSER, and a stand-in capture tool on the search path.
    opened = os.path.join(session.dir, "browser-opened.txt")
    session.env["BROWSER"] = write_script(os.path.join(session.dir, "browser"),
                                          "#!/bin/sh\nprintf '%%s\\n' \"$1\" >> %s\n" % shlex.quote(opened))
    for name in ("XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                 "KDE_FULL_SESSION"):
        session.env.pop(name, None)
    tools = os.path.join(session.dir, "bin")
    os.makedirs(tools)
    picture = os.path.join(session.args.source, "icons", "32x32.png")
    write_script(os.path.join(tools, "screencapture"),
                 "#!/bin/sh\n# screencapture -i -o <file>\ncp %s \"$3\"\n" % shlex.quote(picture))
    session.env["PATH"] = tools + os.pathsep + session.env.get("PATH", "")

    started(session)
    main = session.client_window("main")
    tray_window = session.client_window("tray-window")

    def call(role, command, args=None):
        session.mark()
        answer = session.invoke(role, command, args)
        check(session.client.poll() is None, "the program ended after %s (status %s)" % (command,
                                                                                       session.client.returncode))
        return answer

    def expect(role, command, args, value):
        answer = call(role, command, args)
        check(answer["ok"] and answer.get("value") == value,
              "%s from %s: expected %r, got %r" % (command, role, value, answer))
        return answer

    expect("main", "check_screen_capture_permission", {}, True)
    expect("tray", "request_screen_capture_permission", {}, True)
    expect("main", "initialize_auth_config", {"backendUrl": backend.url, "redirectUri": "brindlewick://auth"}, None)

    # The sign-in start: the state comes back, the browser got the authorize address, and the
    # program answers the next calls (twice, for the frame of the first task is gone by then).
    states = []
    for attempt in range(2):
        answer = call("main", "start_oauth_flow",
                      {"clerkHost": "https://clerk.example", "clientId": "client-e2e", "redirectUri": "brindlewick://auth"})
        check(answer["ok"] and isinstance(answer.get("value"), str) and UUID_V4.fullmatch(answer["value"]),
              "start_oauth_flow: %r" % answer)
        states.append(answer["value"])
        expect("main", "check_screen_capture_permission", {}, True)
    check(states[0] != states[1], "two sign-ins had the same state")
    with open(opened, encoding="utf-8") as f:
        urls = f.read().split()
    check(urls == ["https://clerk.example/oauth/authorize?client_id=client-e2e&redirect_uri=brindlewick://auth"
                   "&response_type=code&scope=openid%20email%20profile&state=" + state for state in states],
          "the browser opened %r" % urls)

    # The callback with the state of the last start: the token, to the caller and to every page.
    expect("tray", "handle_auth_callback", {"code": "c0de", "authState": states[-1]}, {"sign_in_token": "tok-e2e"})
    for role in ("main", "tray"):
        event = session.wait_report("auth-success in " + role, kind="event", role=role, event="auth-success")
        check(event["payload"] == {"sign_in_token": "tok-e2e"}, "%s heard %r" % (role, event))
    check(len(backend.bodies) == 1 and backend.bodies[0][0] == "/auth/exchange", "the backend got %r" % backend.bodies)
    sent = json.loads(backend.bodies[0][1])
    check((sent.get("code"), sent.get("state"), sent.get("redirect_uri")) == ("c0de", states[-1], "brindlewick://auth"),
          "the exchange sent %r" % sent)

    expect("tray", "update_current_space_url", {"newSpaceUrl": "acme"}, None)
    session.wait_report("the space's tray page", kind="loaded", role="tray", url=session.frontend + "acme/tray")

    expect("main", "navigate_inside_main_window", {"newUrl": "/projects/7"}, None)
    for role in ("main", "tray"):
        event = session.wait_report("navigate-to in " + role, kind="event", role=role, event="navigate-to")
        check(event["payload"] == "/projects/7", "%s heard %r" % (role, event))

    expect("main", "play_notification_sound", {}, None)
    wait_for("the sound's first line", lambda: "Attempting to play audio from: " in read(session, "client.out"))

    expect("main", "update_tray_window_height", {"newHeight": 600}, None)

    # The capture: both windows step aside and come back, the tray window at the icon's spot
    # (the pointer over the icon records where it is).
    _, icon = session.tray_icon()
    session.x("xdotool", "mousemove", str(icon["x"] + icon["width"] // 2), str(icon["y"] + icon["height"] // 2))
    session.x("xdotool", "mousemove_relative", "1", "0")
    answer = call("main", "start_native_capture", {})
    with open(picture, "rb") as f:
        data_url = "data:image/png;base64," + base64.b64encode(f.read()).decode()
    check(answer["ok"] and answer.get("value") == data_url, "start_native_capture: %r" % (answer if not answer["ok"]
                                                                                          else answer["value"][:60]))
    session.wait_mapped(main)
    session.wait_mapped(tray_window)
    wait_for("the tray window 820x600", lambda: (lambda g: (g["width"], g["height"]) == (820, 600))(
        session.geometry(tray_window)))
    expected = expected_tray_position(icon, (820, 600))
    wait_for("the tray window put back at %s" % (expected,),
             lambda: (lambda g: g["mapped"] and (g["x"], g["y"]) == expected)(session.geometry(tray_window)))

    # Still there for the next call, and Quit ends it normally.
    expect("main", "check_screen_capture_permission", {}, True)
    session.focus(main)
    session.key("ctrl+q")
    status = session.client_ended()
    check(status == 0, "Quit ended the program with status %s" % status)
    err = read(session, "client.err")
    check("free(): invalid pointer" not in err and "AddressSanitizer" not in err, "the client's errors: %s" % err[-2000:])


def read(session, name):
    path = os.path.join(session.dir, name)
    if not os.path.exists(path):
        return ""
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


SCENARIOS = {"commands": commands}


def main():
    return run_main("commands", SCENARIOS)


if __name__ == "__main__":
    sys.exit(main())
