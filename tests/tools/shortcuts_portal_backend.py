#!/usr/bin/python3
"""A desktop's side of the global-shortcuts portal for the tests: the real
xdg-desktop-portal frontend talks to this on the test's session bus.

Usage: shortcuts_portal_backend.py BUS_NAME MODE
MODE: "bind"   binds what is asked, describing the trigger in its own words;
      "error"  answers every request with the error code;
      "silent" never answers CreateSession;
      "slow:MS" binds like "bind", answering BindShortcuts after MS ms.
A test drives it through org.zilt.test.ShortcutsControl on /control:
Fire(s id) sends Activated for the newest session, PreferredTrigger() tells
what the app last asked for, EndSession() closes the newest session from the
desktop's side, Sessions() tells how many were created.
"""
import sys

from gi.repository import Gio, GLib

IMPL = """
<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

CONTROL = """
<node>
  <interface name="org.zilt.test.ShortcutsControl">
    <method name="Fire"><arg type="s" name="id" direction="in"/></method>
    <method name="PreferredTrigger"><arg type="s" name="trigger" direction="out"/></method>
    <method name="EndSession"/>
    <method name="Sessions"><arg type="s" name="count" direction="out"/></method>
  </interface>
</node>
"""

SESSION = """
<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

bus_name, mode = sys.argv[1], sys.argv[2]
delay_ms = int(mode.split(":")[1]) if mode.startswith("slow:") else 0
state = {"session": "", "trigger": "", "sessions": 0, "registration": 0}


def describe(trigger):
    return "Test desktop: " + trigger.replace("+", " + ") if trigger else ""


def on_impl_call(conn, sender, path, iface, method, params, invocation):
    if mode == "silent" and method == "CreateSession":
        invocation_keep.append(invocation)  # never answered
        return
    if mode == "error":
        invocation.return_value(GLib.Variant("(ua{sv})", (2, {})))
        return
    if method == "CreateSession":
        export_session(conn, params[1])
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
    elif method == "BindShortcuts":
        bound = []
        for shortcut_id, props in params[2]:
            trigger = props.get("preferred_trigger", "")
            state["trigger"] = trigger
            bound.append((shortcut_id, {
                "description": GLib.Variant("s", props.get("description", "")),
                "trigger_description": GLib.Variant("s", describe(trigger)),
            }))
        answer = GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", bound)}))
        if delay_ms:
            GLib.timeout_add(delay_ms, lambda: invocation.return_value(answer) and False)
        else:
            invocation.return_value(answer)
    else:
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", [])})))


def export_session(conn, path):
    if state["registration"]:
        conn.unregister_object(state["registration"])
    state["session"] = path
    state["sessions"] += 1

    def on_session_call(conn, sender, path, iface, method, params, invocation):
        invocation.return_value(None)

    info = Gio.DBusNodeInfo.new_for_xml(SESSION).interfaces[0]
    state["registration"] = conn.register_object(path, info, on_session_call,
                                                 lambda *_: GLib.Variant("u", 1), None)


def on_impl_property(conn, sender, path, iface, prop):
    return GLib.Variant("u", 1)


def on_control_call(conn, sender, path, iface, method, params, invocation):
    if method == "Fire":
        conn.emit_signal(None, "/org/freedesktop/portal/desktop", "org.freedesktop.impl.portal.GlobalShortcuts",
                         "Activated", GLib.Variant("(osta{sv})", (state["session"] or "/", params[0], 0, {})))
        invocation.return_value(None)
    elif method == "EndSession":
        conn.emit_signal(None, state["session"], "org.freedesktop.impl.portal.Session", "Closed", None)
        invocation.return_value(None)
    elif method == "Sessions":
        invocation.return_value(GLib.Variant("(s)", (str(state["sessions"]),)))
    else:
        invocation.return_value(GLib.Variant("(s)", (state["trigger"],)))


invocation_keep = []
loop = GLib.MainLoop()


def on_bus(conn, name):
    impl = Gio.DBusNodeInfo.new_for_xml(IMPL).interfaces[0]
    conn.register_object("/org/freedesktop/portal/desktop", impl, on_impl_call, on_impl_property, None)
    control = Gio.DBusNodeInfo.new_for_xml(CONTROL).interfaces[0]
    conn.register_object("/control", control, on_control_call, None, None)


def on_name(conn, name):
    print("ready", flush=True)


# Held here so that the frontend does not start the document portal, which
# would mount a FUSE file system in the test's runtime folder.
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Documents", Gio.BusNameOwnerFlags.NONE,
                 None, None, None)
Gio.bus_own_name(Gio.BusType.SESSION, bus_name, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 lambda *_: loop.quit())
loop.run()
