#!/usr/bin/env python3
"""The report endpoint stub for the tests of the crash report upload.

It listens on 127.0.0.1 over TLS (--cert, --key: a leaf of the test CA) on a port the system
chooses, prints "PORT <n>" as its first line and serves each connection on a thread of its own,
request after request. It ends at the end of its standard input or after --idle quiet seconds.

Every request prints "REQUEST <method> <target> <n>" with the number of the request (1 and up).
A POST to --path must carry a multipart/form-data body exactly as the client writes it:

  --B CRLF content-disposition: form-data; name="name" CRLF Content-Type: text/plain CRLF CRLF
  <name> CRLF
  --B CRLF content-disposition: form-data; name="dump"; filename="<file>" CRLF
  Content-Type: application/octet-stream CRLF Content-Transfer-Encoding: binary CRLF CRLF
  <zip bytes> CRLF
  --B-- CRLF CRLF

with B the boundary of the Content-Type header and the Content-Length the body's exact size.
A body that matches prints "UPLOAD ok name=<name> filename=<file> size=<n> md5=<hex>" and, with
--save FOLDER, is kept there as <file>; one that does not prints "UPLOAD bad <why>" and gets a
400. The answers, by the request's number:

  --retry N   the first N requests: 200 with an x-ner-content-md5 header that does not match
              the body, which the client takes for a transfer that failed on the way
  --busy N    the first N requests: 503 with "Retry-After: 1", the server asking for the
              request again
  --full      every request: 507, the server's disk is full (a failure not worth repeating)
  --redirect  every request: 302 to another place, which a streamed upload does not follow
  --answer T  otherwise: 200 with the body T
  otherwise   200 with the body "http://127.0.0.1/ticket/<n>"
"""

import argparse
import hashlib
import os
import socket
import ssl
import sys
import threading

lock = threading.Lock()
count = 0


def say(text):
    with lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def read_head(sock, buf):
    while b"\r\n\r\n" not in buf:
        data = sock.recv(65536)
        if not data:
            return None, buf
        buf += data
    head, _, rest = buf.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def check_body(body, boundary):
    b = boundary.encode("latin-1")
    part1 = (b"--" + b + b"\r\ncontent-disposition: form-data; name=\"name\"\r\n"
             b"Content-Type: text/plain\r\n\r\n")
    if not body.startswith(part1):
        return None, "part 1 head"
    at = body.find(b"\r\n", len(part1))
    if at < 0:
        return None, "part 1 end"
    name = body[len(part1):at].decode("latin-1")
    rest = body[at + 2:]
    start = b"--" + b + b"\r\ncontent-disposition: form-data; name=\"dump\"; filename=\""
    if not rest.startswith(start):
        return None, "part 2 head"
    end = rest.find(b"\"\r\n", len(start))
    filename = rest[len(start):end].decode("latin-1")
    tail = (b"\"\r\nContent-Type: application/octet-stream\r\n"
            b"Content-Transfer-Encoding: binary\r\n\r\n")
    if rest[end:end + len(tail)] != tail:
        return None, "part 2 header lines"
    data = rest[end + len(tail):]
    closing = b"\r\n--" + b + b"--\r\n\r\n"
    if not data.endswith(closing):
        return None, "closing delimiter"
    return (name, filename, data[:-len(closing)]), None


def answer(sock, code, reason, body=b"", extra=()):
    lines = ["HTTP/1.1 %d %s" % (code, reason), "Content-Length: %d" % len(body)]
    lines += list(extra)
    sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("latin-1") + body)


def serve(sock, args):
    global count
    buf = b""
    try:
        while True:
            head, buf = read_head(sock, buf)
            if head is None:
                return
            lines = head.split("\r\n")
            method, target = lines[0].split(" ")[0:2]
            headers = {}
            for line in lines[1:]:
                key, _, value = line.partition(":")
                headers[key.strip().lower()] = value.strip()
            length = int(headers.get("content-length", "0"))
            while len(buf) < length:
                data = sock.recv(65536)
                if not data:
                    say("UPLOAD bad short body %d of %d" % (len(buf), length))
                    return
                buf += data
            body, buf = buf[:length], buf[length:]
            with lock:
                count += 1
                n = count
            say("REQUEST %s %s %d" % (method, target, n))
            if method != "POST" or target != args.path:
                answer(sock, 404, "Not Found")
                continue
            ctype = headers.get("content-type", "")
            prefix = "multipart/form-data; boundary="
            if not ctype.startswith(prefix):
                say("UPLOAD bad content type " + ctype)
                answer(sock, 400, "Bad Request")
                continue
            parts, why = check_body(body, ctype[len(prefix):])
            if why:
                say("UPLOAD bad " + why)
                answer(sock, 400, "Bad Request")
                continue
            name, filename, data = parts
            say("UPLOAD ok name=%s filename=%s size=%d md5=%s" %
                (name, filename, len(data), hashlib.md5(data).hexdigest()))
            if args.save and "/" not in filename and filename not in ("", ".", ".."):
                with open(os.path.join(args.save, filename), "wb") as out:
                    out.write(data)
            if n <= args.retry:
                answer(sock, 200, "OK", b"ok", ["x-ner-content-md5: " + "0" * 32])
            elif n <= args.busy:
                answer(sock, 503, "Service Unavailable", b"", ["Retry-After: 1"])
            elif args.redirect:
                answer(sock, 302, "Found", b"", ["Location: https://127.0.0.1:1/elsewhere"])
            elif args.full:
                answer(sock, 507, "Insufficient Storage", b"disk full")
            elif args.answer is not None:
                answer(sock, 200, "OK", args.answer.encode())
            else:
                answer(sock, 200, "OK", ("http://127.0.0.1/ticket/%d" % n).encode())
    except (OSError, ssl.SSLError, ValueError):
        pass
    finally:
        sock.close()


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--path", default="/php/error-kr.php")
    parser.add_argument("--save")
    parser.add_argument("--retry", type=int, default=0)
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--full", action="store_true")
    parser.add_argument("--redirect", action="store_true")
    parser.add_argument("--answer")
    parser.add_argument("--idle", type=float, default=120.0)
    args = parser.parse_args()

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    server.settimeout(args.idle)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    say("PORT %d" % server.getsockname()[1])
    threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        try:
            sock, _ = server.accept()
        except socket.timeout:
            break
        sock.settimeout(args.idle)
        try:
            sock = context.wrap_socket(sock, server_side=True)
        except (OSError, ssl.SSLError):
            # A client that refuses the certificate ends here.
            say("TLS refused")
            sock.close()
            continue
        threading.Thread(target=serve, args=(sock, args), daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
