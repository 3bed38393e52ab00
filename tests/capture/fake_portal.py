#!/usr/bin/python3
"""A stand-in for the desktop portal's Screenshot on a private session bus.

  fake_portal.py --mode png|cancel|error|silent|ended [--out DIR] [--record FILE]

It owns org.freedesktop.portal.Desktop, offers org.freedesktop.portal.Screenshot (version 2) and
answers every Screenshot request as its mode says: png writes a small PNG into DIR and answers
its file URI; cancel answers "cancelled"; error fails the call with a portal error; silent never
answers; ended answers "ended some other way". Each request and each Close of a request is
appended to FILE. Prints "ready" once it owns its name.
"""

import argparse
import base64
import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
SCREENSHOT = "org.freedesktop.portal.Screenshot"
REQUEST = "org.freedesktop.portal.Request"
PROPERTIES = "org.freedesktop.DBus.Properties"
# A 1 x 1 PNG.
PNG = base64.b64decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==")


def record(args, line):
    if args.record:
        with open(args.record, "a", encoding="utf-8") as f:
            f.write(line + "\n")


class Request(dbus.service.Object):
    def __init__(self, bus, path, args):
        super().__init__(bus, path)
        self.args = args

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    @dbus.service.method(REQUEST, in_signature="", out_signature="")
    def Close(self):
        record(self.args, "close")
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, args):
        super().__init__(bus, "/org/freedesktop/portal/desktop")
        self.bus = bus
        self.args = args
        self.count = 0

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SCREENSHOT and name == "version":
            return dbus.UInt32(2)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(2)} if interface == SCREENSHOT else {}

    @dbus.service.method(SCREENSHOT, in_signature="sa{sv}", out_signature="o", sender_keyword="sender")
    def Screenshot(self, parent_window, options, sender=None):
        token = str(options.get("handle_token", "t"))
        record(self.args, "screenshot interactive=%s modal=%s" % (bool(options.get("interactive", False)),
                                                                   bool(options.get("modal", False))))
        if self.args.mode == "error":
            raise dbus.exceptions.DBusException("Screenshot not allowed here", name="org.freedesktop.portal.Error.NotAllowed")
        path = "/org/freedesktop/portal/desktop/request/%s/%s" % (sender[1:].replace(".", "_"), token)
        request = Request(self.bus, path, self.args)

        def answer():
            if self.args.mode == "png":
                self.count += 1
                picture = os.path.join(self.args.out, "Screenshot %d.png" % self.count)
                with open(picture, "wb") as f:
                    f.write(PNG)
                request.Response(dbus.UInt32(0), {"uri": dbus.String("file://" + picture.replace(" ", "%20"))})
            elif self.args.mode == "cancel":
                request.Response(dbus.UInt32(1), dbus.Dictionary({}, signature="sv"))
            elif self.args.mode == "ended":
                request.Response(dbus.UInt32(2), dbus.Dictionary({}, signature="sv"))
            return False

        if self.args.mode != "silent":
            GLib.timeout_add(20, answer)
        return dbus.ObjectPath(path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=["png", "cancel", "error", "silent", "ended"], required=True)
    parser.add_argument("--out", default=".")
    parser.add_argument("--record")
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, args)
    name = dbus.service.BusName(PORTAL, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    sys.exit(main())
