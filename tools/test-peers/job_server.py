#!/usr/bin/env python3
"""A fake job server for the tests of the runner's job-server client.

It listens on 127.0.0.1 on a port the system chooses (HTTPS with --cert and --key, else plain
HTTP), prints "PORT <n>" as its first line, serves keep-alive connections, and ends at the end
of its standard input or after --idle seconds without a request.

What it answers comes from the JSON file --answers, read again for every request, so a test
may change it between requests:
  {
    "auth": {"user": "U", "password": "P"},   optional: every path but "/api/new-user",
                                              "/api/upload-job" and "/api/upload-accounts"
                                              wants these Basic credentials (401 otherwise)
    "paths": {"/api/get-jobs": ANSWER or [ANSWER, ...], ...}
  }
An ANSWER is a text (status 200, that body) or {"status": N, "body": TEXT, "type": MIME}. A list
is answered in order, one element per request of that path; its last element repeats. A path
without an answer gets 404.

Every request that passed the login goes to standard output as one line,
  REQUEST <path> <user> <password> <body>
the last three in hex ("-" when empty), and every new connection as "ACCEPTED".
"""
import argparse
import base64
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

counters = {}
counters_lock = threading.Lock()
last_activity = [time.monotonic()]
OPEN_PATHS = ("/api/new-user", "/api/upload-job", "/api/upload-accounts")


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def load_answers(path):
    try:
        with open(path, "r", encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def pick(path, answers):
    entry = answers.get("paths", {}).get(path)
    if entry is None:
        return {"status": 404, "body": "no such path"}
    if isinstance(entry, list):
        with counters_lock:
            n = counters.get(path, 0)
            counters[path] = n + 1
        entry = entry[min(n, len(entry) - 1)] if entry else ""
    if isinstance(entry, str):
        return {"status": 200, "body": entry}
    return entry


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        emit("ACCEPTED")

    def send(self, status, body, mime="text/plain; charset=utf-8", extra=None):
        data = body.encode("utf-8") if isinstance(body, str) else body
        self.send_response(status)
        self.send_header("Content-Type", mime)
        self.send_header("Content-Length", str(len(data)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        last_activity[0] = time.monotonic()
        length = int(self.headers.get("Content-Length", "0") or "0")
        raw = self.rfile.read(length) if length > 0 else b""
        path = urllib.parse.urlsplit(self.path).path
        user, password = "", ""
        auth = self.headers.get("Authorization", "")
        if auth.lower().startswith("basic "):
            try:
                user, _, password = base64.b64decode(auth[6:]).decode("utf-8").partition(":")
            except (ValueError, UnicodeDecodeError):
                pass
        answers = load_answers(self.server.answers_path)
        wanted = answers.get("auth")
        if wanted and path not in OPEN_PATHS and (user, password) != (wanted.get("user"), wanted.get("password")):
            self.send(401, "login", extra={"WWW-Authenticate": 'Basic realm="jobs"'})
            return
        def hx(b):
            return b.hex() if b else "-"
        emit("REQUEST %s %s %s %s" % (path, hx(user.encode("utf-8")), hx(password.encode("utf-8")), hx(raw)))
        answer = pick(path, answers)
        self.send(int(answer.get("status", 200)), answer.get("body", ""),
                  answer.get("type", "text/plain; charset=utf-8"))

    do_GET = do_POST


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--answers", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--idle", type=float, default=120)
    args = ap.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    server.answers_path = args.answers
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    emit("PORT %d" % server.server_address[1])
    threading.Thread(target=server.serve_forever, daemon=True).start()

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    while time.monotonic() - last_activity[0] < args.idle:
        time.sleep(0.5)
    os._exit(0)


if __name__ == "__main__":
    main()
