#!/usr/bin/env python3
"""A UDP peer for the tests of the server's datagram socket.

It binds 127.0.0.1 on a port the system chooses and prints "PORT <n>" as its first line. Every
datagram it receives is printed as "GOT <port> <hex>" (the sender's port, the bytes in hex, "-"
for none). Commands on its standard input, one a line:
  send <port> <hex>     sends the bytes ("-" for none) to 127.0.0.1:<port>
  reply <hex>           sends the bytes to the sender of the last datagram received
It ends at the end of its standard input or after --idle seconds without anything happening.
"""
import argparse
import select
import socket
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle", type=float, default=60.0)
    options = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print("PORT %d" % sock.getsockname()[1], flush=True)
    last = None
    while True:
        ready, _, _ = select.select([sock, sys.stdin], [], [], options.idle)
        if not ready:
            return
        if sock in ready:
            data, sender = sock.recvfrom(70000)
            last = sender
            print("GOT %d %s" % (sender[1], data.hex() or "-"), flush=True)
        if sys.stdin in ready:
            line = sys.stdin.readline()
            if not line:
                return
            words = line.split()
            if len(words) == 3 and words[0] == "send":
                payload = b"" if words[2] == "-" else bytes.fromhex(words[2])
                sock.sendto(payload, ("127.0.0.1", int(words[1])))
            elif len(words) == 2 and words[0] == "reply" and last is not None:
                payload = b"" if words[1] == "-" else bytes.fromhex(words[1])
                sock.sendto(payload, last)
            print("DONE", flush=True)


if __name__ == "__main__":
    main()
