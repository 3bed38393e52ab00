#!/usr/bin/env python3
"""Tests of the program as a user installs it: `cmake --install` into a tree of one's own, the
packages cpack makes (a Debian package and a relocatable archive), the installed program run
from such a tree, and the demo script's word on a taken port.

  package_test.py --source <repo> --build <build dir> --cert <cert.pem> --artifacts <dir> [--port <port>] <scenario>
"""

import argparse
import glob
import os
import shutil
import socket
import subprocess
import sys
import tarfile
import tempfile

from harness import Failure, Session, check, wait_for

# What an installed tree holds, relative to its prefix.
TREE = [
    "bin/brindlewick",
    "lib/brindlewick/web-process/libshell_gtk_bridge.so",
    "share/brindlewick/audio/notification.mp3",
    "share/applications/brindlewick.desktop",
] + ["share/icons/hicolor/%dx%d/apps/brindlewick.png" % (s, s) for s in (16, 22, 24, 32, 48, 64, 128, 256, 512)]
MODULE = "lib/brindlewick/web-process/libshell_gtk_bridge.so"


def run(command, **options):
    result = subprocess.run(command, capture_output=True, text=True, **options)
    if result.returncode != 0:
        raise Failure("%s failed (%d): %s%s" % (" ".join(command), result.returncode, result.stdout[-2000:],
                                                result.stderr[-2000:]))
    return result.stdout


def sections(binary):
    return run(["readelf", "-S", "-W", binary])


def check_tree(prefix):
    for path in TREE:
        check(os.path.isfile(os.path.join(prefix, path)), "the installed tree lacks %s" % path)
    for binary in ("bin/brindlewick", MODULE):
        listing = sections(os.path.join(prefix, binary))
        check(".debug_info" not in listing, "%s is installed with its debug information" % binary)
    # Nothing that names the place the tree was built or installed for: it can move.
    check(not glob.glob(os.path.join(prefix, "lib", "shell-web-process")), "a generic web-process folder is installed")


def check_desktop_database(applications):
    cache = os.path.join(applications, "mimeinfo.cache")
    check(os.path.isfile(cache), "no desktop database in %s" % applications)
    with open(cache, encoding="utf-8") as f:
        check("x-scheme-handler/brindlewick=brindlewick.desktop" in f.read(),
              "the desktop database of %s does not know the brindlewick: handler" % applications)


def install(args):
    entry = os.path.join(args.source, "packaging", "brindlewick.desktop")
    run(["desktop-file-validate", entry])
    scratch = tempfile.mkdtemp(prefix="install-")
    try:
        # --prefix: the desktop database of that tree.
        prefix = os.path.join(scratch, "prefix")
        run(["cmake", "--install", args.build, "--prefix", prefix])
        check_tree(prefix)
        check_desktop_database(os.path.join(prefix, "share", "applications"))
        # DESTDIR: the database under DESTDIR, not the one of the prefix on this machine.
        destdir = os.path.join(scratch, "destdir")
        run(["cmake", "--install", args.build, "--prefix", "/opt/brindlewick"], env=dict(os.environ, DESTDIR=destdir))
        check_tree(os.path.join(destdir, "opt", "brindlewick"))
        check_desktop_database(os.path.join(destdir, "opt", "brindlewick", "share", "applications"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def installed_program_runs(session, prefix):
    """Runs <prefix>/bin/brindlewick: its page loads with the bridge of the module in the tree,
    and its notification sound is found."""
    session.mark()
    session.start_client([os.path.join(prefix, "bin", "brindlewick")])
    page = session.wait_report("the main page of the installed program", kind="loaded", role="main")
    check(page["bridge"], "the installed program's page has no bridge")
    module = os.path.realpath(os.path.join(prefix, MODULE))

    def module_loaded():
        for maps in glob.glob("/proc/[0-9]*/maps"):
            try:
                with open(maps, encoding="utf-8", errors="replace") as f:
                    if module in f.read():
                        return True
            except OSError:
                pass
        return False
    wait_for("a web process with the module of %s" % prefix, module_loaded)
    answer = session.invoke("main", "play_notification_sound")
    check(answer["ok"] or answer.get("error") != "unknown path",
          "the installed program does not find its sound: %r" % answer)
    session.focus(session.client_window("main"))
    session.key("ctrl+q")
    check(session.client_ended() == 0, "the installed program did not quit cleanly")


def packages(args):
    out = tempfile.mkdtemp(prefix="cpack-")
    try:
        run(["cpack", "--config", os.path.join(args.build, "CPackConfig.cmake"), "-B", out])
        debs = glob.glob(os.path.join(out, "*.deb"))
        archives = glob.glob(os.path.join(out, "*.tar.gz"))
        check(len(debs) == 1 and len(archives) == 1, "cpack made %s" % os.listdir(out))
        depends = run(["dpkg-deb", "-f", debs[0], "Depends"])
        check("libwebkit2gtk-4.1-0" in depends and "libgtk-3-0" in depends,
              "the package declares the dependencies %r" % depends)
        contents = run(["dpkg-deb", "-c", debs[0]])
        check("mimeinfo.cache" not in contents, "the package carries a desktop database")

        root = os.path.join(out, "root")
        run(["dpkg", "-x", debs[0], root])
        check_tree(os.path.join(root, "usr"))

        moved = os.path.join(out, "moved", "somewhere else")
        os.makedirs(moved)
        with tarfile.open(archives[0]) as archive:
            archive.extractall(moved)
        tops = os.listdir(moved)
        check(len(tops) == 1, "the archive has the top folders %s" % tops)
        tree = os.path.join(moved, tops[0])
        check_tree(tree)
        check(sorted(os.listdir(tree)) == ["bin", "lib", "share"], "the archive's tree holds %s" % os.listdir(tree))

        with Session(args, "package", tray=False, frontend_port=args.port) as session:
            installed_program_runs(session, os.path.join(root, "usr"))
            installed_program_runs(session, tree)
    finally:
        shutil.rmtree(out, ignore_errors=True)


def run_port_taken(args):
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        result = subprocess.run(["bash", os.path.join(args.source, "scripts", "run.sh")], capture_output=True, text=True,
                                timeout=60, env=dict(os.environ, BRINDLEWICK_DEMO_PORT=str(port),
                                                     BRINDLEWICK_BUILD_DIR=os.path.join(tempfile.gettempdir(), "unused")))
    lines = (result.stdout + result.stderr).splitlines()
    check(result.returncode != 0, "run.sh went on with a taken port")
    check(len(lines) == 1 and str(port) in lines[0] and "BRINDLEWICK_DEMO_PORT" in lines[0],
          "run.sh said %r" % lines)
    check("Traceback" not in result.stderr, "run.sh printed a traceback")


SCENARIOS = {"install": install, "packages": packages, "run_port_taken": run_port_taken}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    try:
        SCENARIOS[args.scenario](args)
    except Failure as failure:
        print("FAILED: %s" % failure, file=sys.stderr)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
