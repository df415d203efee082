#!/usr/bin/python3
"""The application's accessibility tree as a screen reader reads it (AT-SPI).

  atspi.py tree PID WINDOW     prints the accessibles of the window titled
                               WINDOW of process PID, one JSON object a line:
                               {"depth", "role", "name", "states"}
  atspi.py watch PID TEXT      prints "ready", then, for the first text
                               containing TEXT said by a live region, one
                               JSON line {"text", "live", "shown": [windows
                               of process PID shown at that moment]}; exits 1
                               after 30 s

Run with the session bus of the application; AT-SPI finds its own bus there.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def states(node):
    found = node.get_state_set().get_states()
    return sorted(Atspi.StateType(s).value_nick for s in found)


def walk(node, depth, out):
    out.append({"depth": depth, "role": node.get_role_name(), "name": node.get_name(), "states": states(node)})
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            walk(child, depth + 1, out)


def shown_windows(pid):
    app = application(pid)
    shown = []
    for i in range(app.get_child_count() if app else 0):
        frame = app.get_child_at_index(i)
        if frame is not None and frame.get_state_set().contains(Atspi.StateType.SHOWING):
            shown.append(frame.get_name())
    return shown


def tree(pid, window):
    app = application(pid)
    if app is None:
        sys.exit(f"no accessible application with process id {pid}")
    for i in range(app.get_child_count()):
        frame = app.get_child_at_index(i)
        if frame is not None and frame.get_name() == window:
            out = []
            walk(frame, 0, out)
            for line in out:
                print(json.dumps(line, ensure_ascii=False))
            return
    sys.exit(f"no window {window!r} among {[app.get_child_at_index(i).get_name() for i in range(app.get_child_count())]}")


def live_setting(node):
    """The politeness of the live region holding `node`, or None outside one."""
    while node is not None:
        try:
            attributes = node.get_attributes() or {}
        except GLib.Error:
            return None
        live = attributes.get("container-live") or attributes.get("live")
        if live:
            return live
        node = node.get_parent()
    return None


def watch(pid, text):
    loop_result = {"code": 1}

    def said(node, inserted):
        if text not in inserted:
            return
        print(json.dumps({"text": inserted, "live": live_setting(node), "shown": shown_windows(pid)}, ensure_ascii=False))
        sys.stdout.flush()
        loop_result["code"] = 0
        Atspi.event_quit()

    # The page's accessibles live in the web process, not in PID: any process
    # on this private bus counts (only the application is there).
    def on_event(event):
        try:
            if event.type.startswith("object:text-changed:insert"):
                said(event.source, event.any_data or "")
            elif event.type.startswith("object:children-changed:add"):
                child = event.any_data
                if isinstance(child, Atspi.Accessible):
                    content = child.get_name() or ""
                    if "Text" in child.get_interfaces():
                        content += Atspi.Text.get_text(child, 0, -1)
                    said(child, content)
        except GLib.Error:
            pass

    listener = Atspi.EventListener.new(on_event)
    listener.register("object:text-changed:insert")
    listener.register("object:children-changed:add")
    GLib.timeout_add_seconds(30, lambda: Atspi.event_quit() or False)
    print("ready")
    sys.stdout.flush()
    Atspi.event_main()
    sys.exit(loop_result["code"])


def main():
    Atspi.init()
    command, pid, arg = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if command == "tree":
        tree(pid, arg)
    elif command == "watch":
        watch(pid, arg)
    else:
        sys.exit(f"unknown command {command}")


if __name__ == "__main__":
    main()
