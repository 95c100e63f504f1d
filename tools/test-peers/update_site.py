#!/usr/bin/env python3
"""The update site stub: serves the files of a folder over HTTPS (or plain HTTP without --cert).

It listens on 127.0.0.1 on a port the system chooses, prints "PORT <n>" as its first line and
one line "REQUEST <target>" for every request, and answers a GET of /<name> with the file of
that name in --root (404 when there is none; names with a slash below the top are refused).
It ends at the end of its standard input.
"""
import argparse
import http.server
import os
import ssl
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            print("REQUEST " + self.path, flush=True)
            name = self.path.split("?", 1)[0].lstrip("/")
            path = os.path.join(args.root, name)
            if not name or "/" in name or name in (".", "..") or not os.path.isfile(path):
                self.send_response(404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            with open(path, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            self.wfile.write(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
