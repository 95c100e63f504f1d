#!/usr/bin/env python3
"""An HTTP/1.1 server stub for the tests and benchmarks of the HTTP client.

It listens on 127.0.0.1 (or ::1 with --ipv6) on a port the system chooses, prints "PORT <n>" as
its first line, and serves every connection on a thread of its own, request after request
(keep-alive), until the client closes, --close-after responses were sent on it, or a route
ends it. With --cert and --key it speaks TLS. It ends at the end of its standard input or when
nothing happened for --idle seconds.

The body of n bytes is always the same: byte i is "a" + i % 26.

Routes (the path; parameters in the query):
  /bytes?n=N             200 with Content-Length N
  /chunked?n=N&piece=K   200 chunked, pieces of K bytes (1000)
  /close?n=N             200 without a length, "Connection: close", then the close
  /md5?n=N&good=0|1      200 with an x-ner-content-md5 header, right or wrong
  /short?n=N             Content-Length N, half of it, then the close
  /truncated?n=N         chunked: one chunk that announces N bytes, half of them, the close
  /range?from=A&to=B&total=T  206 with "Content-Range: bytes A-B/T" and B-A+1 bytes
  /status?code=C&name=V  that status with the other parameters as header lines, empty body
  /echo                  200, the body "<method> <target> <body length> <body md5>"
  /continue?send100=1    after an "Expect: 100-continue" head, "100 Continue" first (with
                         send100=1), then as /echo
  /cut                   the request read, the connection closed without an answer
  /reset                 the request read, the connection reset without an answer
  /secrets               200 with a Set-Cookie and a "password" header
  /cookies[/...]?c=LINE...  200 with one Set-Cookie line per c, the body the request's Cookie value
  /basic?user=U&pass=P   401 with a Basic challenge unless the request carries those credentials
  /digest?user=U&pass=P&realm=R&qop=auth|none&algorithm=MD5|MD5-sess&stale=K
                         401 with a Digest challenge (a fresh nonce) unless the request answers
                         a nonce of this stub rightly with a count above the last one; the
                         first K right answers under one route get a new nonce with stale=true;
                         the body of the success is "digest ok nc=<count>"
  /basic and /digest take redirect=URL and code=C: the success is that redirect instead, and
                         passhex=HEX in place of pass (a password that is not to show in targets)
  /upgrade               426 over plain text, 200 "tls ok" over TLS (with --detect-tls)
  /once?key=K&code=C&... the status C with the other parameters as headers the first time K
                         is asked for, then 200 "done"
  /gzip?kind=ok|truncated|bomb&n=N  200 gzip-encoded: the n bytes of the body, the same cut in
                         the middle of its stream, or 1 GiB of zeros (about 1 MiB on the wire)
A HEAD request gets the head of the GET without its body. With --proxy-auth, a request for an
absolute URI (as to an HTTP proxy) without those Basic proxy credentials gets a 407.

Events go to standard output, one a line: "ACCEPTED", "REQUEST <method> <target>",
"RAWHEAD <hex of the request head>", "ECHOED <the /echo reply's text>", "CLOSED".
"""
import argparse
import hashlib
import os
import socket
import ssl
import struct
import sys
import threading
import urllib.parse
import base64
import gzip
import re
import secrets
import zlib

PATTERN = bytes(ord("a") + i % 26 for i in range(26 * 4096))
LOCK = threading.Lock()


def say(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def body_bytes(n, offset=0):
    """n bytes of the body from offset on."""
    out = bytearray()
    while len(out) < n:
        start = (offset + len(out)) % 26
        take = min(n - len(out), len(PATTERN) - start)
        out += PATTERN[start:start + take]
    return bytes(out)


class Closed(Exception):
    pass


class Conn:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise Closed()
        self.buf += data

    def line(self):
        while b"\n" not in self.buf:
            if len(self.buf) > 1 << 20:
                raise Closed()
            self.fill()
        at = self.buf.index(b"\n") + 1
        text, self.buf = self.buf[:at], self.buf[at:]
        return text

    def exact(self, n):
        while len(self.buf) < n:
            self.fill()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def head(self):
        raw = b""
        while True:
            text = self.line()
            raw += text
            if text in (b"\r\n", b"\n"):
                return raw

    def body(self, headers):
        if headers.get("transfer-encoding", "").lower() == "chunked":
            data = b""
            while True:
                size = int(self.line().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    self.line()
                    return data
                data += self.exact(size)
                self.line()
        return self.exact(int(headers.get("content-length", "0") or "0"))


def parse_head(raw):
    lines = raw.decode("latin-1").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    return method, target, headers


def response(status, reason, headers, body, head_only):
    out = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for name, value in headers:
        out += "%s: %s\r\n" % (name, value)
    out += "\r\n"
    return out.encode("latin-1") + (b"" if head_only else body)


def send_chunked(sock, n, piece, head_only):
    sock.sendall(response(200, "OK", [("Transfer-Encoding", "chunked")], b"", True))
    if head_only:
        return
    sent = 0
    while sent < n:
        take = min(piece, n - sent)
        sock.sendall(b"%x\r\n" % take + body_bytes(take, sent) + b"\r\n")
        sent += take
    sock.sendall(b"0\r\n\r\n")


NONCES = {}  # nonce -> the last count answered under it
STALE_LEFT = {}  # route key -> the right answers still to be called stale
BOMB = []
ONCE = set()


def gzip_bomb():
    with LOCK:
        if not BOMB:
            packer = zlib.compressobj(9, zlib.DEFLATED, 31)
            zeros = bytes(1 << 20)
            pieces = [packer.compress(zeros) for _ in range(1024)]
            pieces.append(packer.flush())
            BOMB.append(b"".join(pieces))
        return BOMB[0]


def auth_params(value):
    out = {}
    for m in re.finditer(r'([A-Za-z0-9_-]+)=("((?:[^"\\]|\\.)*)"|[^,\s]*)', value):
        raw = m.group(3) if m.group(3) is not None else m.group(2)
        out[m.group(1)] = re.sub(r"\\(.)", r"\1", raw) if m.group(3) is not None else raw
    return out


def md5hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def digest_verdict(method, target, query, headers):
    """'ok:<nc>', 'stale' or 'challenge'."""
    value = headers.get("authorization", "")
    if not value.lower().startswith("digest "):
        return "challenge"
    p = auth_params(value[7:])
    user, password, realm = query.get("user", ""), query.get("pass", ""), query.get("realm", "stub")
    nonce = p.get("nonce", "")
    with LOCK:
        if nonce not in NONCES:
            return "challenge"
        last = NONCES[nonce]
    if p.get("username") != user or p.get("realm") != realm or p.get("uri") != target:
        return "challenge"
    ha1 = md5hex("%s:%s:%s" % (user, realm, password))
    if query.get("algorithm", "MD5").lower() == "md5-sess":
        ha1 = md5hex("%s:%s:%s" % (ha1, nonce, p.get("cnonce", "")))
    ha2 = md5hex("%s:%s" % (method, target))
    if query.get("qop", "auth") == "none":
        if "qop" in p or "nc" in p or "cnonce" in p:
            return "challenge"
        expected, count = md5hex("%s:%s:%s" % (ha1, nonce, ha2)), 0
    else:
        if p.get("qop") != "auth" or not re.fullmatch(r"[0-9a-f]{8}", p.get("nc", "")):
            return "challenge"
        count = int(p["nc"], 16)
        if count <= last:
            return "challenge"
        expected = md5hex("%s:%s:%s:%s:auth:%s" % (ha1, nonce, p["nc"], p.get("cnonce", ""), ha2))
    if p.get("response") != expected:
        return "challenge"
    with LOCK:
        NONCES[nonce] = count
        key = urllib.parse.urlsplit(target).query
        left = STALE_LEFT.setdefault(key, int(query.get("stale", "0")))
        if left > 0:
            STALE_LEFT[key] = left - 1
            return "stale"
    return "ok:%d" % count


def digest_challenge(query, stale):
    nonce = secrets.token_hex(16)
    with LOCK:
        NONCES[nonce] = 0
    text = 'Digest realm="%s", nonce="%s", opaque="stub-opaque"' % (query.get("realm", "stub"), nonce)
    if query.get("qop", "auth") != "none":
        text += ', qop="auth"'
    if query.get("algorithm"):
        text += ", algorithm=%s" % query["algorithm"]
    if stale:
        text += ", stale=true"
    return text


def auth_success(sock, query, text, head_only):
    if query.get("redirect"):
        sock.sendall(response(int(query.get("code", "302")), "Moved",
                              [("Location", query["redirect"]), ("Content-Length", 0)], b"", head_only))
    else:
        sock.sendall(response(200, "OK", [("Content-Length", len(text))], text.encode(), head_only))


def serve_request(conn, args):
    """One request; False when the connection is to end."""
    raw = conn.head()
    method, target, headers = parse_head(raw)
    say("REQUEST %s %s" % (method, target))
    say("RAWHEAD " + raw.hex())
    url = urllib.parse.urlsplit(target)
    path = url.path
    if args.proxy_auth and url.scheme == "http":
        # Acting as an HTTP proxy that serves every absolute URI itself, after its own login.
        if headers.get("proxy-authorization", "") != "Basic " + base64.b64encode(args.proxy_auth.encode()).decode():
            conn.body(headers)
            conn.sock.sendall(response(407, "Proxy Authentication Required",
                                       [("Proxy-Authenticate", 'Basic realm="stub proxy"'), ("Content-Length", 0)],
                                       b"", method == "HEAD"))
            return True
    query = dict(urllib.parse.parse_qsl(url.query))
    if "passhex" in query:
        query["pass"] = bytes.fromhex(query.pop("passhex")).decode("utf-8")
    n = int(query.get("n", "0"))
    head_only = method == "HEAD"
    sock = conn.sock

    if path == "/continue":
        if headers.get("expect", "").lower() == "100-continue" and query.get("send100") == "1":
            sock.sendall(b"HTTP/1.1 100 Continue\r\n\r\n")
        path = "/echo"
    if path in ("/cut", "/reset"):
        conn.body(headers)
        if path == "/reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        return False
    body = conn.body(headers)

    if path == "/echo":
        text = "%s %s %d %s" % (method, target, len(body), hashlib.md5(body).hexdigest())
        say("ECHOED " + text)
        sock.sendall(response(200, "OK", [("Content-Length", len(text))], text.encode(), head_only))
    elif path == "/bytes":
        sock.sendall(response(200, "OK", [("Content-Length", n)], body_bytes(n), head_only))
    elif path == "/chunked":
        send_chunked(sock, n, int(query.get("piece", "1000")), head_only)
    elif path == "/close":
        sock.sendall(response(200, "OK", [("Connection", "close")], body_bytes(n), head_only))
        return False
    elif path == "/md5":
        data = body_bytes(n)
        digest = hashlib.md5(data).hexdigest().upper() if query.get("good") == "1" else "0" * 32
        sock.sendall(response(200, "OK", [("Content-Length", n), ("x-ner-content-md5", digest)], data, head_only))
    elif path == "/short":
        sock.sendall(response(200, "OK", [("Content-Length", n)], body_bytes(n // 2), head_only))
        return False
    elif path == "/truncated":
        sock.sendall(response(200, "OK", [("Transfer-Encoding", "chunked")], b"", True))
        sock.sendall(b"%x\r\n" % n + body_bytes(n // 2))
        return False
    elif path == "/range":
        first, last, total = int(query["from"]), int(query["to"]), query["total"]
        size = last - first + 1
        sock.sendall(response(206, "Partial Content",
                              [("Content-Range", "bytes %d-%d/%s" % (first, last, total)), ("Content-Length", size)],
                              body_bytes(size, first), head_only))
    elif path == "/status":
        code = int(query.pop("code"))
        extra = [(name, value) for name, value in query.items() if name != "n"]
        sock.sendall(response(code, "Stub Status", extra + [("Content-Length", 0)], b"", head_only))
    elif path == "/cookies" or path.startswith("/cookies/"):
        lines = [v for k, v in urllib.parse.parse_qsl(url.query) if k == "c"]
        text = headers.get("cookie", "").encode("latin-1")
        sock.sendall(response(200, "OK", [("Set-Cookie", v) for v in lines] + [("Content-Length", len(text))],
                              text, head_only))
    elif path == "/basic":
        wanted = "Basic " + base64.b64encode(("%s:%s" % (query.get("user", ""), query.get("pass", ""))).encode()).decode()
        if headers.get("authorization", "") == wanted:
            auth_success(sock, query, "basic ok", head_only)
        else:
            sock.sendall(response(401, "Unauthorized", [("WWW-Authenticate", 'Basic realm="stub"'),
                                                        ("Content-Length", 0)], b"", head_only))
    elif path == "/digest":
        verdict = digest_verdict(method, target, query, headers)
        if verdict.startswith("ok:"):
            auth_success(sock, query, "digest ok nc=%s" % verdict[3:], head_only)
        else:
            sock.sendall(response(401, "Unauthorized",
                                  [("WWW-Authenticate", digest_challenge(query, verdict == "stale")),
                                   ("Content-Length", 0)], b"", head_only))
    elif path == "/gzip":
        kind = query.get("kind", "ok")
        data = gzip_bomb() if kind == "bomb" else gzip.compress(body_bytes(n))
        if kind == "truncated":
            data = data[:len(data) // 2]
        sock.sendall(response(200, "OK", [("Content-Encoding", "gzip"), ("Content-Length", len(data))], data,
                              head_only))
    elif path == "/upgrade":
        if isinstance(sock, ssl.SSLSocket):
            sock.sendall(response(200, "OK", [("Content-Length", 6)], b"tls ok", head_only))
        else:
            sock.sendall(response(426, "Upgrade Required", [("Upgrade", "TLS/1.2, HTTP/1.1"), ("Content-Length", 0)],
                                  b"", head_only))
    elif path == "/once":
        # The status of the query the first time a key is asked for, then 200.
        key = query.pop("key", "")
        with LOCK:
            first = key not in ONCE
            ONCE.add(key)
        if first:
            code = int(query.pop("code"))
            extra = [(name, value) for name, value in query.items() if name != "n"]
            sock.sendall(response(code, "Stub Status", extra + [("Content-Length", 0)], b"", head_only))
        else:
            sock.sendall(response(200, "OK", [("Content-Length", 4)], b"done", head_only))
    elif path == "/secrets":
        sock.sendall(response(200, "OK", [("Set-Cookie", "session=stub-cookie-value; Path=/"),
                                          ("password", "stub-password-value"), ("Content-Length", 2)],
                              b"ok", head_only))
    else:
        sock.sendall(response(404, "Not Found", [("Content-Length", 0)], b"", head_only))
    return True


def serve(sock, args):
    say("ACCEPTED")
    conn = Conn(sock)
    answered = 0
    try:
        while True:
            if not serve_request(conn, args):
                break
            answered += 1
            if args.close_after and answered >= args.close_after:
                break
    except (Closed, OSError, ValueError, KeyError, ssl.SSLError):
        pass
    try:
        sock.close()
    except OSError:
        pass
    say("CLOSED")


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ipv6", action="store_true")
    parser.add_argument("--idle", type=float, default=120.0)
    parser.add_argument("--close-after", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--proxy-auth", help="USER:PASSWORD a request with an absolute URI must carry")
    parser.add_argument("--detect-tls", action="store_true",
                        help="with --cert: a connection whose first byte is no TLS record stays plain")
    args = parser.parse_args()

    family, host = (socket.AF_INET6, "::1") if args.ipv6 else (socket.AF_INET, "127.0.0.1")
    server = socket.socket(family, socket.SOCK_STREAM)
    server.bind((host, 0))
    server.listen(64)
    server.settimeout(args.idle)
    context = None
    if args.cert:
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
        if context is not None and args.detect_tls:
            try:
                first = sock.recv(1, socket.MSG_PEEK)
            except OSError:
                first = b""
            plain = first != b"\x16"
        else:
            plain = False
        if context is not None and not plain:
            try:
                sock = context.wrap_socket(sock, server_side=True)
            except (OSError, ssl.SSLError):
                sock.close()
                continue
        threading.Thread(target=serve, args=(sock, args), daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
