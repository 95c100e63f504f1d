#!/usr/bin/env python3
"""Hostile HTTP clients against a server of the system on 127.0.0.1, one row at a time.

  http-hostile.py PLAIN_PORT TLS_ONLY_PORT

PLAIN_PORT serves plain connections only (with a short receive time-out), TLS_ONLY_PORT TLS
only. Each row prints "ROW <name> <result>": the status code the server answered (with
"closed" when it ended the connection after it), "closed" for a connection ended without an
answer, or "timeout" when neither came within the bound. Rows that check more say so in their
result. Every wait is bounded; the script ends by itself.
"""
import socket
import ssl
import sys
import threading
import time

HOST = "127.0.0.1"
BOUND = 15


def connect(port):
    s = socket.create_connection((HOST, port), timeout=BOUND)
    return s


def read_response(s, want_close=False):
    """The status of one response (or None), whether the server closed, and the head lines."""
    data = b""
    deadline = time.time() + BOUND
    status, lines, closed = None, [], False
    try:
        while time.time() < deadline:
            if b"\r\n\r\n" in data:
                head, rest = data.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                status = int(lines[0].split(" ")[1])
                length = 0
                for line in lines[1:]:
                    if line.lower().startswith("content-length:"):
                        length = int(line.split(":", 1)[1])
                if len(rest) >= length and not want_close:
                    return status, False, lines
            chunk = s.recv(65536)
            if not chunk:
                closed = True
                break
            data += chunk
    except (ConnectionResetError, BrokenPipeError):
        closed = True
    except socket.timeout:
        pass
    if status is None and b"\r\n\r\n" in data:
        head = data.split(b"\r\n\r\n", 1)[0]
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
    return status, closed, lines


def result(status, closed):
    if status is None:
        return "closed" if closed else "timeout"
    return "%d%s" % (status, " closed" if closed else "")


def send_all(s, data):
    try:
        s.sendall(data)
    except (ConnectionResetError, BrokenPipeError):
        pass


def row_long_head(plain, tls):
    s = connect(plain)
    head = b"GET /hello HTTP/1.1\r\n"
    for i in range(3):
        head += b"x-pad%d: %s\r\n" % (i, b"p" * 30000)
    send_all(s, head + b"\r\n")
    status, closed, _ = read_response(s, True)
    return result(status, closed)


def row_big_body_refused(plain, tls):
    s = connect(plain)
    send_all(s, b"POST /refuse HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n")
    status, closed, lines = read_response(s, True)
    return result(status, closed)


def row_many_lines(plain, tls):
    s = connect(plain)
    head = b"GET /hello HTTP/1.1\r\n" + b"".join(b"x-%d: v\r\n" % i for i in range(10000))
    send_all(s, head + b"\r\n")
    status, closed, _ = read_response(s, True)
    return result(status, closed)


def row_reason_crlf(plain, tls):
    s = connect(plain)
    send_all(s, b"GET /inject HTTP/1.1\r\nHost: a\r\n\r\n")
    status, closed, lines = read_response(s)
    injected = [l for l in lines if l.lower().startswith("set-cookie") or l.lower().startswith("x-evil")]
    return result(status, closed) + (" injected" if injected else " safe")


def row_bare_lf(plain, tls):
    s = connect(plain)
    send_all(s, b"GET /hello HTTP/1.1\nHost: a\n\n")
    status, closed, _ = read_response(s)
    return result(status, closed)


def row_slow_client(plain, tls):
    slow = connect(plain)
    served = []

    def other():
        time.sleep(1.5)
        s = connect(plain)
        send_all(s, b"GET /hello HTTP/1.1\r\nHost: a\r\n\r\n")
        served.append(read_response(s)[0])
        s.close()

    helper = threading.Thread(target=other)
    helper.start()
    for byte in b"GET /hel":
        send_all(slow, bytes([byte]))
        time.sleep(1)
    helper.join()
    # Silent from now on: the server's receive time-out ends the connection.
    status, closed, _ = read_response(slow, True)
    return ("served-meanwhile " if served == [200] else "starved ") + result(status, closed)


def row_tls_on_plain(plain, tls):
    s = connect(plain)
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    try:
        t = context.wrap_socket(s, server_hostname="localhost")
        t.sendall(b"GET /hello HTTP/1.1\r\n\r\n")
        status, closed, _ = read_response(t)
        return "tls " + result(status, closed)
    except (ssl.SSLError, OSError):
        return "closed"


def row_plain_on_tls(plain, tls):
    s = connect(tls)
    send_all(s, b"GET /hello HTTP/1.1\r\nHost: a\r\n\r\n")
    status, closed, _ = read_response(s, True)
    return result(status, closed)


def row_still_up(plain, tls):
    s = connect(plain)
    send_all(s, b"GET /hello HTTP/1.1\r\nHost: a\r\n\r\n")
    status, closed, _ = read_response(s)
    return result(status, closed)


ROWS = [
    ("long-head", row_long_head),
    ("big-body-refused", row_big_body_refused),
    ("many-lines", row_many_lines),
    ("reason-crlf", row_reason_crlf),
    ("bare-lf", row_bare_lf),
    ("slow-client", row_slow_client),
    ("tls-on-plain", row_tls_on_plain),
    ("plain-on-tls", row_plain_on_tls),
    ("still-up", row_still_up),
]


def main():
    plain, tls = int(sys.argv[1]), int(sys.argv[2])
    for name, row in ROWS:
        try:
            outcome = row(plain, tls)
        except Exception as error:  # a row that breaks says how, the next row still runs
            outcome = "error " + type(error).__name__
        print("ROW %s %s" % (name, outcome), flush=True)


if __name__ == "__main__":
    main()
