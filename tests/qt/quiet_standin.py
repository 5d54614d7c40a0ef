#!/usr/bin/env python3
"""Stand-ins for the desktop services that say "quiet" where Debian has no service to run
without its whole desktop: KDE's notification server (Inhibited), logind (a session's
LockedHint, on a system bus of the test's own) and a screen saver (ActiveChanged).

usage: quiet_standin.py kde|logind|screensaver
The test sets the state with a method of its own: dbus-send ... test.Brimlet.Set boolean:true
"""
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PROPERTIES = "org.freedesktop.DBus.Properties"
CONTROL = "test.Brimlet"


class Properties(dbus.service.Object):
    """An object with one boolean property, told through PropertiesChanged."""

    def __init__(self, bus, path, interface, name):
        super().__init__(bus, path)
        self.interface, self.name, self.value = interface, name, False

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface != self.interface or name != self.name:
            raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")
        return dbus.Boolean(self.value)

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass

    @dbus.service.method(CONTROL, in_signature="b")
    def Set(self, value):
        self.value = bool(value)
        self.PropertiesChanged(self.interface, {self.name: dbus.Boolean(self.value)}, [])


class Manager(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="u", out_signature="o")
    def GetSessionByPID(self, pid):
        return dbus.ObjectPath("/org/freedesktop/login1/session/test")

    @dbus.service.method("org.freedesktop.login1.Manager", in_signature="s", out_signature="o")
    def GetSession(self, session):
        return dbus.ObjectPath("/org/freedesktop/login1/session/test")


class ScreenSaver(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.active = False

    @dbus.service.method("org.freedesktop.ScreenSaver", out_signature="b")
    def GetActive(self):
        return self.active

    @dbus.service.signal("org.freedesktop.ScreenSaver", signature="b")
    def ActiveChanged(self, active):
        pass

    @dbus.service.method(CONTROL, in_signature="b")
    def Set(self, value):
        self.active = bool(value)
        self.ActiveChanged(self.active)


def main():
    DBusGMainLoop(set_as_default=True)
    role = sys.argv[1]
    if role == "logind":
        bus = dbus.SystemBus()
        name = dbus.service.BusName("org.freedesktop.login1", bus)
        Manager(bus, "/org/freedesktop/login1")
        Properties(bus, "/org/freedesktop/login1/session/test", "org.freedesktop.login1.Session", "LockedHint")
    elif role == "kde":
        bus = dbus.SessionBus()
        name = dbus.service.BusName("org.freedesktop.Notifications", bus)
        Properties(bus, "/org/freedesktop/Notifications", "org.freedesktop.Notifications", "Inhibited")
    else:
        bus = dbus.SessionBus()
        name = dbus.service.BusName("org.freedesktop.ScreenSaver", bus)
        ScreenSaver(bus, "/org/freedesktop/ScreenSaver")
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name


if __name__ == "__main__":
    main()
