#!/usr/bin/env python3
"""A TCP peer that follows a script, for the tests of the socket layer and its callers.

It listens on 127.0.0.1 (or ::1 with --ipv6) on a port the system chooses, prints "PORT <n>"
as its first line, and runs the script on each connection it accepts, one after the other
(--connections, 0 for no limit). It ends at the end of its standard input, after the last
connection, or when nothing happened for --idle seconds.

The script is a JSON list of steps:
  ["send", "text"]            the text's characters as bytes (U+0000 to U+00FF)
  ["send-hex", "0d0a"]        bytes written in hexadecimal
  ["send-repeat", "a", 40000] one byte, repeated
  ["sleep", 250]              milliseconds
  ["recv", 10]                reads that many bytes (fewer when the client closes)
  ["recv-line"]               reads up to and with a line feed
  ["recv-all"]                reads until the client closes
  ["report"]                  prints "GOT <hex>" of what the connection received so far
  ["shutdown-write"]          ends the sending direction (the client reads the end)
  ["close"]                   closes the connection
  ["reset"]                   closes with a reset (linger 0)
  ["hold"]                    reads and drops until the client closes
  ["echo"]                    sends back what it reads until the client closes
Events go to standard output, one a line: "ACCEPTED", "GOT <hex>", "CLOSED", "DONE".
"""
import argparse
import json
import os
import socket
import struct
import sys
import threading


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def watch_stdin():
    # The test that started the peer closes its input when it ends: so does the peer.
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    os._exit(0)


def run(conn, steps, idle):
    conn.settimeout(idle)
    got = bytearray()

    def read(n):
        data = conn.recv(n)
        got.extend(data)
        return data

    for step in steps:
        op = step[0]
        if op == "send":
            conn.sendall(step[1].encode("latin-1"))
        elif op == "send-hex":
            conn.sendall(bytes.fromhex(step[1]))
        elif op == "send-repeat":
            conn.sendall(step[1].encode("latin-1") * int(step[2]))
        elif op == "sleep":
            threading.Event().wait(step[1] / 1000.0)
        elif op == "recv":
            left = int(step[1])
            while left > 0:
                data = read(min(left, 65536))
                if not data:
                    break
                left -= len(data)
        elif op == "recv-line":
            while not got.endswith(b"\n"):
                if not read(1):
                    break
        elif op in ("recv-all", "hold"):
            while read(65536):
                pass
        elif op == "echo":
            while True:
                data = read(65536)
                if not data:
                    break
                conn.sendall(data)
        elif op == "report":
            say("GOT " + got.hex())
        elif op == "shutdown-write":
            conn.shutdown(socket.SHUT_WR)
        elif op == "close":
            conn.close()
            return
        elif op == "reset":
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            conn.close()
            return
        else:
            raise ValueError("unknown step " + op)
    conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ipv6", action="store_true")
    parser.add_argument("--idle", type=float, default=60.0)
    parser.add_argument("--connections", type=int, default=1)
    parser.add_argument("script")
    args = parser.parse_args()
    steps = json.loads(args.script)

    family, host = (socket.AF_INET6, "::1") if args.ipv6 else (socket.AF_INET, "127.0.0.1")
    server = socket.socket(family, socket.SOCK_STREAM)
    server.bind((host, 0))
    server.listen(16)
    server.settimeout(args.idle)
    say("PORT %d" % server.getsockname()[1])
    threading.Thread(target=watch_stdin, daemon=True).start()

    served = 0
    while args.connections == 0 or served < args.connections:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            break
        served += 1
        say("ACCEPTED")
        try:
            run(conn, steps, args.idle)
        except (OSError, socket.timeout):
            pass
        say("CLOSED")
    say("DONE")
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
