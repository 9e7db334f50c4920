#!/usr/bin/env python3
"""The session's lock signals for the end-to-end tests.

  lock_signals.py screensaver   owns org.gnome.ScreenSaver on the session bus,
                                says the screen locked (ActiveChanged true),
                                prints "sent" and ends.
  lock_signals.py logind        owns org.freedesktop.login1 on the system bus
                                (a private one: logind itself does not run
                                here), answers GetSessionByPID, prints "ready";
                                each "sleep" line on its input sends
                                PrepareForSleep(true) and prints "sent".
"""
import sys

from gi.repository import Gio, GLib

MANAGER_XML = """<node><interface name="org.freedesktop.login1.Manager">
  <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  <signal name="PrepareForSleep"><arg type="b"/></signal>
</interface></node>"""


def own(bus, name):
    reply = bus.call_sync('org.freedesktop.DBus', '/org/freedesktop/DBus', 'org.freedesktop.DBus',
                          'RequestName', GLib.Variant('(su)', (name, 4)), GLib.VariantType('(u)'),
                          Gio.DBusCallFlags.NONE, 5000, None)
    if reply.unpack()[0] != 1:
        raise SystemExit(f'{name} is taken')


def screensaver():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    own(bus, 'org.gnome.ScreenSaver')
    bus.emit_signal(None, '/org/gnome/ScreenSaver', 'org.gnome.ScreenSaver', 'ActiveChanged',
                    GLib.Variant('(b)', (True,)))
    bus.flush_sync(None)
    print('sent', flush=True)


def logind():
    bus = Gio.bus_get_sync(Gio.BusType.SYSTEM, None)
    node = Gio.DBusNodeInfo.new_for_xml(MANAGER_XML)

    def call(_conn, _sender, _path, _iface, method, _params, invocation):
        if method == 'GetSessionByPID':
            invocation.return_value(GLib.Variant('(o)', ('/org/freedesktop/login1/session/_31',)))

    bus.register_object('/org/freedesktop/login1', node.interfaces[0], call, None, None)
    own(bus, 'org.freedesktop.login1')
    print('ready', flush=True)
    loop = GLib.MainLoop()

    def line(channel, _condition):
        text = channel.readline()
        if not text:
            loop.quit()
            return False
        if text.strip() == 'sleep':
            bus.emit_signal(None, '/org/freedesktop/login1', 'org.freedesktop.login1.Manager',
                            'PrepareForSleep', GLib.Variant('(b)', (True,)))
            bus.flush_sync(None)
            print('sent', flush=True)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, line)
    loop.run()


{'screensaver': screensaver, 'logind': logind}[sys.argv[1]]()
