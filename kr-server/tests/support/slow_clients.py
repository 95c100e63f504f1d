#!/usr/bin/env python3
# Clients that never finish their request head: each connects to 127.0.0.1 from a loopback
# address of the caller's choosing and sends one byte of "GET / HTTP/1.1..." every few seconds. The
# script keeps the number of connections it tries up at the count, opening new ones for those the
# server ended, and after every round prints how many the server still holds open:
#
#   slow_clients.py <port> <count> <source addresses> <seconds between bytes>
#   (the source addresses joined by ","; the connections take them in turn)
#   -> "HELD <n> OLDEST <seconds> TRIED <m>" once a second, until its standard input closes: the
#      connections the server holds, how long the oldest of them has been held, and how many
#      connections were tried in all.
#
# Talks to 127.0.0.1 only; the source address is one of the loopback block (127.0.0.2 ...).
import errno
import select
import socket
import sys
import time

HEAD = b"GET /slow HTTP/1.1\r\nHost: x\r\nX-Pad: " + b"a" * 60000


def open_one(port, source):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setblocking(False)
    s.bind((source, 0))
    try:
        s.connect(("127.0.0.1", port))
    except BlockingIOError:
        pass
    return s


def alive(s):
    try:
        data = s.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT)
        return len(data) > 0  # the server answered something: it still holds it
    except BlockingIOError:
        return True
    except OSError:
        return False


def main():
    port, count, interval = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[4])
    sources = sys.argv[3].split(",")
    conns = {}  # socket -> bytes sent
    opened = {}  # socket -> when it connected
    tried = 0
    next_byte = time.monotonic()
    while True:
        readable, _, _ = select.select([sys.stdin], [], [], 0)
        if readable and not sys.stdin.readline():
            break
        for s in [c for c in conns if not alive(c)]:
            del conns[s]
            del opened[s]
            s.close()
        while len(conns) < count:
            try:
                s = open_one(port, sources[tried % len(sources)])
                conns[s] = 0
                opened[s] = time.monotonic()
                tried += 1
            except OSError as e:
                if e.errno in (errno.EMFILE, errno.ENFILE, errno.EADDRNOTAVAIL):
                    break
                raise
        if time.monotonic() >= next_byte:
            next_byte = time.monotonic() + interval
            for s, sent in list(conns.items()):
                try:
                    if s.send(HEAD[sent:sent + 1]) == 1:
                        conns[s] = sent + 1
                except OSError:
                    pass
        time.sleep(1.0)
        held = [c for c in conns if alive(c)]
        now = time.monotonic()
        oldest = max([now - opened[c] for c in held], default=0.0)
        print("HELD %d OLDEST %d TRIED %d" % (len(held), int(oldest), tried))
        sys.stdout.flush()
    for s in conns:
        s.close()


if __name__ == "__main__":
    main()
