#!/usr/bin/env python3
"""Owns org.gnome.ScreenSaver on the session bus and says the screen locked
(ActiveChanged true), as GNOME's screensaver does; prints "sent" and ends."""
from gi.repository import Gio, GLib

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
reply = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                      'RequestName', GLib.Variant('(su)', ('org.gnome.ScreenSaver', 4)),
                      GLib.VariantType('(u)'), Gio.DBusCallFlags.NONE, 5000, None)
if reply.unpack()[0] != 1:
    raise SystemExit('org.gnome.ScreenSaver is taken')
bus.emit_signal(None, '/org/gnome/ScreenSaver', 'org.gnome.ScreenSaver', 'ActiveChanged',
                GLib.Variant('(b)', (True,)))
bus.flush_sync(None)
print('sent', flush=True)
