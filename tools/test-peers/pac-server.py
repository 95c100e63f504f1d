#!/usr/bin/env python3
"""Serves one proxy auto-config file for the tests of the HTTP client's system proxy settings.

It listens on 127.0.0.1 on a port the system chooses and prints "PORT <n>" as its first line.
Every GET, whatever its path, is answered with the file named by --file (read anew for each
request, so a test may change it), as application/x-ns-proxy-autoconfig; each request is told
on standard output as "GET <path>". It ends at the end of its standard input.
"""
import argparse
import http.server
import sys
import threading


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--file", required=True)
    args = parser.parse_args()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            print("GET " + self.path, flush=True)
            with open(args.file, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *unused):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
