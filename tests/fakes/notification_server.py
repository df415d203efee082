#!/usr/bin/python3
"""A notification service (org.freedesktop.Notifications) for tests.

Runs on the session bus named by DBUS_SESSION_BUS_ADDRESS. Writes one JSON
line per event to standard output:
  {"event": "ready", "unique_name": ":1.5"}
  {"event": "notify", "id": 1, "app_name": ..., "summary": ..., "body": ...,
   "actions": [...], "hints": {...}, "expire_timeout": -1, "sender": ":1.7"}
  {"event": "emitted", "id": 1, "action": "default"}   (after a click command)
and reads commands, one per line, from standard input:
  click ID [ACTION]      emit ActionInvoked(ID, ACTION or "default")
  close ID               emit NotificationClosed(ID, 2)
Options: --caps a,b,c  the capabilities to advertise (default actions,body,sound).
It ends when standard input closes.
Every event line also carries "t", the time it was written in milliseconds
on the monotonic clock.
"""
import argparse

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from jsonlines import out, serve  # noqa: E402

IFACE = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
XML = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--caps", default="actions,body,sound")
    args = parser.parse_args()
    caps = [c for c in args.caps.split(",") if c]

    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    next_id = [1]

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (caps,)))
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("fake", "velbrook-tests", "1", "1.2")))
        elif method == "Notify":
            app, replaces, icon, summary, body, actions, hints, timeout = params.unpack()
            nid = next_id[0]
            next_id[0] += 1
            out({"event": "notify", "id": nid, "app_name": app, "replaces_id": replaces, "app_icon": icon,
                 "summary": summary, "body": body, "actions": actions, "hints": hints,
                 "expire_timeout": timeout, "sender": sender})
            invocation.return_value(GLib.Variant("(u)", (nid,)))
        elif method == "CloseNotification":
            invocation.return_value(None)

    bus.register_object(PATH, node.interfaces[0], on_call, None, None)

    def on_command(parts):
        if parts and parts[0] == "click":
            nid, action = int(parts[1]), parts[2] if len(parts) > 2 else "default"
            bus.emit_signal(None, PATH, IFACE, "ActionInvoked", GLib.Variant("(us)", (nid, action)))
            bus.flush_sync(None)
            out({"event": "emitted", "id": nid, "action": action})
        elif parts and parts[0] == "close":
            bus.emit_signal(None, PATH, IFACE, "NotificationClosed", GLib.Variant("(uu)", (int(parts[1]), 2)))
            bus.flush_sync(None)
            out({"event": "emitted", "id": int(parts[1]), "signal": "closed"})

    serve(bus, IFACE, on_command)


if __name__ == "__main__":
    main()
