"""The fakes' output: one JSON object per line on standard output; and the
loop of a fake that serves a bus name and takes commands on standard input.

Event lines ({"event": ...}) also carry "t", the time they were written in
milliseconds on the monotonic clock (CLOCK_MONOTONIC, the benchmarks' one
clock; the wall clock may be slewed), for latency figures.
"""
import json
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402


def out(obj):
    if "event" in obj:
        obj = {**obj, "t": time.monotonic() * 1000}
    sys.stdout.write(json.dumps(obj, default=lambda v: list(v) if isinstance(v, (bytes, bytearray)) else str(v)) + "\n")
    sys.stdout.flush()


def serve(bus, name, on_command):
    """Owns `name` on `bus` and announces it ({"event": "ready", "unique_name": ...}),
    then hands each line of standard input, split at white space, to
    `on_command` until standard input closes (or the name is lost)."""
    loop = GLib.MainLoop()

    def on_name(conn, _name):
        out({"event": "ready", "unique_name": bus.get_unique_name()})

    Gio.bus_own_name_on_connection(bus, name, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, on_name, lambda *a: loop.quit())

    def on_stdin(channel, condition):
        line = channel.readline()
        if not line:
            loop.quit()
            return False
        on_command(line.split())
        return True

    channel = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(channel, GLib.PRIORITY_DEFAULT, GLib.IOCondition.IN | GLib.IOCondition.HUP, on_stdin)
    loop.run()
