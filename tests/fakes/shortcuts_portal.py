#!/usr/bin/python3
"""A desktop's global-shortcuts portal backend
(org.freedesktop.impl.portal.GlobalShortcuts) for tests, behind the real
xdg-desktop-portal frontend.

Owns the name given as its argument on the session bus named by
DBUS_SESSION_BUS_ADDRESS. It binds every shortcut asked for at its preferred
trigger and describes the trigger as a desktop would show it ("CTRL+SHIFT+t"
is "Ctrl+Shift+T"). Writes one JSON line per event to standard output:
  {"event": "ready", "unique_name": ":1.5"}
  {"event": "create", "session": PATH, "app_id": "..."}
  {"event": "bind", "session": PATH, "shortcuts": [[ID, {"description": ..., "preferred_trigger": ...}]]}
  {"event": "close", "session": PATH}
  {"event": "emitted", "signal": "Activated", "session": PATH, "id": ID}
and reads commands, one per line, from standard input:
  answer ok|cancel|error|never   how BindShortcuts answers from now on:
                          bind, decline as a user who cancels the desktop's
                          dialog, fail with a D-Bus error, or never answer
  activate SESSION ID     emit Activated(SESSION, ID) and Deactivated after it
  rebound SESSION ID WORDS   emit ShortcutsChanged(SESSION, [(ID, WORDS)]), as
                          when the user picks another key in the desktop's settings
It ends when standard input closes.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from jsonlines import out, serve  # noqa: E402

PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.impl.portal.GlobalShortcuts"
XML = """
<node>
  <interface name="org.freedesktop.impl.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/><arg type="a(sa{sv})" direction="in"/>
      <arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" direction="in"/><arg type="o" direction="in"/>
      <arg type="u" direction="out"/><arg type="a{sv}" direction="out"/>
    </method>
    <signal name="Activated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="Deactivated"><arg type="o"/><arg type="s"/><arg type="t"/><arg type="a{sv}"/></signal>
    <signal name="ShortcutsChanged"><arg type="o"/><arg type="a(sa{sv})"/></signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
SESSION_XML = """
<node>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""
WORDS = {"CTRL": "Ctrl", "ALT": "Alt", "SHIFT": "Shift", "LOGO": "Super", "NUM": "NumLock"}


def describe(trigger):
    """The trigger as a desktop shows it to its user."""
    return "+".join(WORDS.get(p, p.upper() if len(p) == 1 else p) for p in trigger.split("+"))


def main():
    name = sys.argv[1]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    session_iface = Gio.DBusNodeInfo.new_for_xml(SESSION_XML).interfaces[0]
    state = {"answer": "ok", "sessions": {}, "pending": []}

    def on_session_call(conn, sender, path, iface, method, params, invocation):
        if method == "Close":
            out({"event": "close", "session": path})
            conn.unregister_object(state["sessions"].pop(path))
            invocation.return_value(None)

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "CreateSession":
            _handle, session, app_id, _options = params.unpack()
            state["sessions"][session] = conn.register_object(
                session, session_iface, on_session_call, lambda *a: GLib.Variant("u", 1), None
            )
            out({"event": "create", "session": session, "app_id": app_id})
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
        elif method == "BindShortcuts":
            _handle, session, shortcuts, _parent, _options = params.unpack()
            out({"event": "bind", "session": session, "shortcuts": shortcuts, "answer": state["answer"]})
            if state["answer"] == "error":
                invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "the desktop refuses shortcuts")
            elif state["answer"] == "cancel":
                invocation.return_value(GLib.Variant("(ua{sv})", (1, {})))
            elif state["answer"] == "never":
                state["pending"].append(invocation)  # kept, never answered
            else:
                bound = [
                    (sid, {"description": GLib.Variant("s", props.get("description", "")),
                           "trigger_description": GLib.Variant("s", describe(props.get("preferred_trigger", "")))})
                    for sid, props in shortcuts
                ]
                invocation.return_value(GLib.Variant("(ua{sv})", (0, {"shortcuts": GLib.Variant("a(sa{sv})", bound)})))
        elif method == "ListShortcuts":
            invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))

    bus.register_object(PATH, node.interfaces[0], on_call, lambda *a: GLib.Variant("u", 1), None)

    def on_command(parts):
        if parts and parts[0] == "answer":
            state["answer"] = parts[1]
            out({"reply": "answer", "answer": parts[1]})
        elif parts and parts[0] == "activate":
            session, sid = parts[1], parts[2]
            now = GLib.get_monotonic_time() // 1000
            for signal in ("Activated", "Deactivated"):
                bus.emit_signal(None, PATH, IFACE, signal, GLib.Variant("(osta{sv})", (session, sid, now, {})))
            bus.flush_sync(None)
            out({"event": "emitted", "signal": "Activated", "session": session, "id": sid})
            out({"reply": "activate"})
        elif parts and parts[0] == "rebound":
            session, sid, words = parts[1], parts[2], parts[3]
            changed = [(sid, {"description": GLib.Variant("s", ""), "trigger_description": GLib.Variant("s", words)})]
            bus.emit_signal(None, PATH, IFACE, "ShortcutsChanged", GLib.Variant("(oa(sa{sv}))", (session, changed)))
            bus.flush_sync(None)
            out({"reply": "rebound"})

    serve(bus, name, on_command)

if __name__ == "__main__":
    main()
