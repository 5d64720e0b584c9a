#!/usr/bin/python3
# A fake MPRIS player on the session bus for the media-session tests.
# Usage: fake_mpris_player.py BUS_SUFFIX IDENTITY
# It plays one song, paused at 12.5 s; Play, Pause, Next and SetPosition change its state.
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

ROOT = "org.mpris.MediaPlayer2"
PLAYER = "org.mpris.MediaPlayer2.Player"
PROPS = "org.freedesktop.DBus.Properties"
TRACK = "/org/lvx/track/1"


class Player(dbus.service.Object):
    def __init__(self, bus, identity):
        super().__init__(bus, "/org/mpris/MediaPlayer2")
        self.identity = identity
        self.status = "Paused"
        self.position = 12_500_000
        self.track = TRACK
        self.title = "Song Title"

    def metadata(self):
        return dbus.Dictionary({
            "mpris:trackid": dbus.ObjectPath(self.track),
            "mpris:length": dbus.Int64(215_250_000),
            "xesam:title": self.title,
            "xesam:artist": dbus.Array(["First Artist", "Second"], signature="s"),
            "xesam:album": "Album Name",
        }, signature="sv")

    def player_props(self):
        return dbus.Dictionary({
            "PlaybackStatus": self.status,
            "Position": dbus.Int64(self.position),
            "Metadata": self.metadata(),
            "CanPlay": True, "CanPause": True, "CanGoNext": True, "CanSeek": True,
            "CanControl": True,
        }, signature="sv")

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == ROOT:
            return dbus.Dictionary({"Identity": self.identity, "CanQuit": False}, signature="sv")
        if interface == PLAYER:
            return self.player_props()
        raise dbus.exceptions.DBusException("no such interface", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method(PLAYER)
    def Play(self):
        self.status = "Playing"

    @dbus.service.method(PLAYER)
    def Pause(self):
        self.status = "Paused"

    @dbus.service.method(PLAYER)
    def Next(self):
        self.title = "Next Song"
        self.track = "/org/lvx/track/2"
        self.position = 0

    @dbus.service.method(PLAYER, in_signature="ox")
    def SetPosition(self, track, position):
        if track == self.track and position >= 0:
            self.position = int(position)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(ROOT + "." + sys.argv[1], bus)
    player = Player(bus, sys.argv[2])
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
