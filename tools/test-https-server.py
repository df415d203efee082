#!/usr/bin/env python3
"""A small HTTPS (or plain HTTP) server for native tests.

Serves canned replies from a routes file and records every request.

  test-https-server.py --routes routes.json --log requests.jsonl --port-file port
                       [--cert server.pem --key server.key] [--host 127.0.0.1]

routes.json (re-read for every request, so a test may change it):
  {"/path": {"status": 200,
             "headers": [["Content-Type", "application/json"]],
             "body": "text" | "body_file": "/abs/file",
             "chunked": false,
             "endless": false,        # chunks of zeros until the client hangs up
             "stall_after": null}}    # send this many body bytes, then nothing
"{port}" in header values and bodies is replaced by the server's port.
Unknown paths get 404. The query string is ignored for matching.

requests.jsonl: one JSON object per request:
  {"method", "path", "headers": [[name, value], ...], "body": base64}
The port (bound on an ephemeral port) is written to --port-file once listening.
"""
import argparse
import base64
import http.server
import json
import os
import ssl
import threading
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--host", default="127.0.0.1")
    args = ap.parse_args()
    lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        disable_nagle_algorithm = True  # headers and body leave at once

        def log_message(self, *a):
            pass

        def handle_any(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length) if length else b""
            with lock, open(args.log, "a") as log:
                log.write(json.dumps({
                    "method": self.command,
                    "path": self.path,
                    "headers": [[k, v] for k, v in self.headers.items()],
                    "body": base64.b64encode(body).decode(),
                }) + "\n")
            try:
                with open(args.routes) as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(self.path.split("?", 1)[0])
            if route is None:
                route = {"status": 404, "body": "not found"}
            port = str(self.server.server_address[1])
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    payload = f.read()
            else:
                payload = route.get("body", "").replace("{port}", port).encode()
            self.send_response(route.get("status", 200))
            for k, v in route.get("headers", []):
                self.send_header(k, v.replace("{port}", port))
            endless = route.get("endless", False)
            stall_after = route.get("stall_after")
            chunked = route.get("chunked", False) or endless
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            if self.command == "HEAD":
                return
            if endless:
                block = b"\0" * 65536
                try:
                    while True:
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(block), block))
                except OSError:
                    return
            if stall_after is not None:
                self.wfile.write(payload[:stall_after])
                self.wfile.flush()
                time.sleep(600)  # silent; the server is stopped with its test
                return
            if chunked:
                step = max(1, len(payload) // 4)
                for i in range(0, len(payload), step):
                    part = payload[i:i + step]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
                    self.wfile.flush()
                self.wfile.write(b"0\r\n\r\n")
            else:
                self.wfile.write(payload)

        do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = handle_any

    server = http.server.ThreadingHTTPServer((args.host, 0), Handler)
    server.daemon_threads = True
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(tmp, args.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
