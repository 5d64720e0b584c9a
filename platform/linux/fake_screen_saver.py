#!/usr/bin/python3
# A fake screen saver on the session bus for the keep-awake tests.
# Usage: fake_screen_saver.py BUS_NAME LOG_FILE
# Inhibit answers cookie 7; every call is appended to LOG_FILE as one line.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

IFACE = "org.freedesktop.ScreenSaver"


class Saver(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/ScreenSaver")
        self.log = log

    def note(self, line):
        with open(self.log, "a") as f:
            f.write(line + "\n")

    @dbus.service.method(IFACE, in_signature="ss", out_signature="u")
    def Inhibit(self, application, reason):
        self.note("Inhibit " + application + " / " + reason)
        return dbus.UInt32(7)

    @dbus.service.method(IFACE, in_signature="u")
    def UnInhibit(self, cookie):
        self.note("UnInhibit " + str(int(cookie)))


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(sys.argv[1], bus)
    saver = Saver(bus, sys.argv[2])
    GLib.MainLoop().run()
    del name, saver


main()
