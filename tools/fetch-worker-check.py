#!/usr/bin/env python3
"""Runs the HTTP worker (velbrook-fetch) once, as the application does, and
checks its framed reply: a 200 head, the expected body, the end frame.

    python3 tools/fetch-worker-check.py WORKER URL EXPECTED_BODY_TEXT
"""
import json
import struct
import subprocess
import sys

worker, url, expected = sys.argv[1:4]
request = {
    "method": "GET", "url": url, "headers": [["Accept", "*/*"]], "body": None,
    "protocols": "http,https", "redirectProtocols": "", "maxRedirects": 0,
    "connectSeconds": 10, "totalSeconds": 30, "lowSpeedLimit": 0, "lowSpeedSeconds": 0, "extraCaFile": None,
}
head = json.dumps(request).encode()
out = subprocess.run([worker], input=struct.pack(">I", len(head)) + head, capture_output=True, timeout=60).stdout
frames = []
while out:
    (length,) = struct.unpack(">I", out[1:5])
    frames.append((out[0:1], out[5:5 + length]))
    out = out[5 + length:]
assert frames and frames[0][0] == b"H", frames
assert json.loads(frames[0][1])["status"] == 200, frames
body = b"".join(payload for kind, payload in frames if kind == b"B")
assert body.decode().strip() == expected, body
assert frames[-1] == (b"E", b""), frames
print("velbrook-fetch: one exchange, framed as expected")
