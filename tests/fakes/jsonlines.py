"""The fakes' output: one JSON object per line on standard output.

Event lines ({"event": ...}) also carry "t", the time they were written in
milliseconds on the monotonic clock (CLOCK_MONOTONIC, the benchmarks' one
clock; the wall clock may be slewed), for latency figures.
"""
import json
import sys
import time


def out(obj):
    if "event" in obj:
        obj = {**obj, "t": time.monotonic() * 1000}
    sys.stdout.write(json.dumps(obj, default=lambda v: list(v) if isinstance(v, (bytes, bytearray)) else str(v)) + "\n")
    sys.stdout.flush()
