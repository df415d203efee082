#!/usr/bin/python3
"""A tray for tests: the StatusNotifierWatcher (org.kde.StatusNotifierWatcher)
that status notifier items register with, and a host that reads an item's
properties and its exported menu (com.canonical.dbusmenu) and clicks items.

Runs on the session bus named by DBUS_SESSION_BUS_ADDRESS. Standard output
carries one JSON line per event or answer:
  {"event": "ready"}
  {"event": "registered", "service": ":1.9", "path": "/org/ayatana/..."}
  {"event": "unregistered", "service": ":1.9"}
  {"reply": "props", "props": {...}}                  for "props"
  {"reply": "layout", "items": [{"id", "label", "visible", "enabled", "type", "shortcut"}]}
  {"reply": "click", "id": 3, "label": "Settings"}    for "click LABEL"
  {"reply": CMD, "error": "..."}                      when a command fails
Commands on standard input, one per line: "props", "layout", "click LABEL".
Commands act on the last registered item. It ends when standard input closes.
Every event line also carries "t", the time it was written in milliseconds
on the monotonic clock.
"""
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

from jsonlines import out  # noqa: E402

NAME = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"
XML = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""
TIMEOUT_MS = 5000


def main():
    loop = GLib.MainLoop()
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    items = []  # (service, path), newest last
    watches = {}

    def item_key(service, path):
        return service + path

    def on_vanished(conn, name):
        items[:] = [i for i in items if i[0] != name]
        bus.emit_signal(None, PATH, NAME, "StatusNotifierItemUnregistered", GLib.Variant("(s)", (name,)))
        out({"event": "unregistered", "service": name})

    def on_call(conn, sender, path, iface, method, params, invocation):
        if method == "RegisterStatusNotifierItem":
            (arg,) = params.unpack()
            # Items pass either their bus name or just their object path.
            service, obj = (sender, arg) if arg.startswith("/") else (arg, "/StatusNotifierItem")
            items.append((service, obj))
            if service not in watches:
                watches[service] = Gio.bus_watch_name_on_connection(
                    bus, service, Gio.BusNameWatcherFlags.NONE, None, on_vanished)
            bus.emit_signal(None, PATH, NAME, "StatusNotifierItemRegistered",
                            GLib.Variant("(s)", (item_key(service, obj),)))
            out({"event": "registered", "service": service, "path": obj})
        invocation.return_value(None)

    def on_get(conn, sender, path, iface, prop):
        if prop == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", [item_key(s, p) for s, p in items])
        if prop == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if prop == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    bus.register_object(PATH, node.interfaces[0], on_call, on_get, None)
    Gio.bus_own_name_on_connection(bus, NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE,
                                   lambda *a: out({"event": "ready"}), lambda *a: loop.quit())

    def call(service, path, iface, method, args, reply_type):
        return bus.call_sync(service, path, iface, method, args, GLib.VariantType(reply_type),
                             Gio.DBusCallFlags.NO_AUTO_START, TIMEOUT_MS, None).unpack()

    def props():
        service, path = items[-1]
        (all_props,) = call(service, path, "org.freedesktop.DBus.Properties", "GetAll",
                            GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")
        return all_props

    def layout():
        service, _ = items[-1]
        menu = props()["Menu"]
        _, root = call(service, menu, "com.canonical.dbusmenu", "GetLayout",
                       GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        result = []

        def walk(entry):
            item_id, p, children = entry
            if item_id != 0:
                result.append({"id": item_id, "label": p.get("label", ""), "visible": p.get("visible", True),
                               "enabled": p.get("enabled", True), "type": p.get("type", "standard"),
                               "shortcut": p.get("shortcut", [])})
            for c in children:
                walk(c)

        walk(root)
        return result

    def click(label):
        service, _ = items[-1]
        menu = props()["Menu"]
        matches = [i for i in layout() if i["label"] == label]
        if len(matches) != 1:
            raise RuntimeError("no single item labelled %r" % label)
        item_id = matches[0]["id"]
        # Asynchronous: an item may end the application before it answers.
        bus.call(service, menu, "com.canonical.dbusmenu", "Event",
                 GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), 0)),
                 None, Gio.DBusCallFlags.NO_AUTO_START, TIMEOUT_MS, None, None)
        bus.flush_sync(None)
        return item_id

    def on_stdin(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        cmd, _, arg = line.rstrip("\n").partition(" ")
        try:
            if not items:
                raise RuntimeError("no item registered")
            if cmd == "props":
                out({"reply": cmd, "props": props()})
            elif cmd == "layout":
                out({"reply": cmd, "items": layout()})
            elif cmd == "click":
                out({"reply": cmd, "id": click(arg), "label": arg})
            else:
                raise RuntimeError("unknown command " + cmd)
        except Exception as e:  # every command gets exactly one answer
            out({"reply": cmd, "error": str(e)})
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
    loop.run()


if __name__ == "__main__":
    main()
