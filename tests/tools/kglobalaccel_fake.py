#!/usr/bin/python3
"""KDE's global shortcut service as far as the tests need it (KDE does not
run here): doRegister, setShortcutKeys, getComponent and the component's
globalShortcutPressed signal.

Usage: kglobalaccel_fake.py [--slow=MS | --silent] [TAKEN_KEY...]
  TAKEN_KEY: Qt key codes another program holds; --slow=MS answers each
  KGlobalAccel call MS milliseconds late, --silent never answers them.
A test presses through org.zilt.test.KdeControl.Press(s component, s action) on /control.
"""
import sys

from gi.repository import Gio, GLib

SERVICE = """
<node><interface name="org.kde.KGlobalAccel">
  <method name="doRegister"><arg type="as" direction="in"/></method>
  <method name="setShortcutKeys"><arg type="as" direction="in"/><arg type="a(ai)" direction="in"/>
    <arg type="u" direction="in"/><arg type="a(ai)" direction="out"/></method>
  <method name="getComponent"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
</interface></node>
"""
COMPONENT = """
<node><interface name="org.kde.kglobalaccel.Component">
  <signal name="globalShortcutPressed"><arg type="s"/><arg type="s"/><arg type="x"/></signal>
</interface></node>
"""
CONTROL = """
<node><interface name="org.zilt.test.KdeControl">
  <method name="Press"><arg type="s" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>
"""

options = [a for a in sys.argv[1:] if a.startswith("--")]
taken = {int(k) for k in sys.argv[1:] if not k.startswith("--")}
registered = set()
delay_ms = next((int(o.split("=", 1)[1]) for o in options if o.startswith("--slow=")), 0)
silent = "--silent" in options
unanswered = []  # held so that they are never answered, not even with an error


def path_of(component):
    return "/component/" + "".join(c if c.isalnum() else "_" for c in component)


def on_call(conn, sender, path, iface, method, params, invocation):
    if iface == "org.kde.KGlobalAccel" and silent:
        unanswered.append(invocation)
    elif iface == "org.kde.KGlobalAccel" and delay_ms:
        def late():
            answer(conn, method, params, invocation)
            return GLib.SOURCE_REMOVE
        GLib.timeout_add(delay_ms, late)
    else:
        answer(conn, method, params, invocation)


def answer(conn, method, params, invocation):
    if method == "doRegister":
        registered.add(params[0][0])
        invocation.return_value(None)
    elif method == "setShortcutKeys":
        keys = [k for k in params[1] if k[0] and k[0][0] not in taken]
        invocation.return_value(GLib.Variant("(a(ai))", (keys,)))
    elif method == "getComponent":
        if params[0] not in registered:
            invocation.return_dbus_error("org.kde.kglobalaccel.NoSuchComponent", params[0])
            return
        invocation.return_value(GLib.Variant("(o)", (path_of(params[0]),)))
    elif method == "Press":
        conn.emit_signal(None, path_of(params[0]), "org.kde.kglobalaccel.Component", "globalShortcutPressed",
                         GLib.Variant("(ssx)", (params[0], params[1], 0)))
        invocation.return_value(None)


loop = GLib.MainLoop()


def on_bus(conn, name):
    conn.register_object("/kglobalaccel", Gio.DBusNodeInfo.new_for_xml(SERVICE).interfaces[0], on_call, None, None)
    conn.register_object("/control", Gio.DBusNodeInfo.new_for_xml(CONTROL).interfaces[0], on_call, None, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.kglobalaccel", Gio.BusNameOwnerFlags.NONE, on_bus,
                 lambda *_: print("ready", flush=True), lambda *_: loop.quit())
loop.run()
