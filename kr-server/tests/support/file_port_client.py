#!/usr/bin/env python3
# A raw client of the file port that sends what the protocol client never would: paths that
# climb out, control characters, a "user" header for another account, delegated requests,
# resent sequence numbers, more sessions than an account may hold. Talks to 127.0.0.1 only.
#
#   file_port_client.py <port> <cases.json>
#
# The file holds a list of cases; each is a list of requests sent in order on one connection:
#   {"verb": ..., "uri": ..., "session": ..., "seq": n, "auth": "user:password" or "",
#    "headers": {...}, "body": "...", "show": true}
# For every request with "show" one line goes out: "<name> <status> <reason header> <body md5>".
# A request's body may be given as "fill": [byte, count] instead; "md5" adds the body's digest
# header ("good") or one that does not match it ("bad"). A case with "pipelined": true sends all
# its requests before it reads any answer; answers that never come read as status 0.
import base64
import hashlib
import http.client
import json
import socket
import sys


def body_of(req):
    if "fill" in req:
        byte, count = req["fill"]
        return bytes([byte]) * count
    return req.get("body", "").encode("latin-1")


def headers_of(req, case):
    headers = {"x-ner-session": req.get("session", case["name"]),
               "x-ner-seqno": str(req.get("seq", 1)),
               "uri": req.get("uri", "")}
    auth = req.get("auth", case.get("auth", ""))
    if auth:
        headers["Authorization"] = "Basic " + base64.b64encode(auth.encode()).decode()
    if "user" not in req.get("headers", {}) and auth:
        headers["user"] = auth.split(":", 1)[0]
    headers.update(req.get("headers", {}))
    body = body_of(req)
    if req.get("md5") == "good":
        headers["x-ner-content-md5"] = hashlib.md5(body).hexdigest()
    elif req.get("md5") == "bad":
        headers["x-ner-content-md5"] = hashlib.md5(body + b"x").hexdigest()
    return headers, body


def read_answer(f):
    line = f.readline()
    if not line:
        return 0, "closed", b""
    status = int(line.split()[1])
    reason, length = "", 0
    while True:
        h = f.readline().rstrip(b"\r\n")
        if not h:
            break
        name, _, value = h.decode("latin-1").partition(":")
        if name.lower() == "content-length":
            length = int(value.strip())
        elif name.lower() == "reason":
            reason = value.strip()
    data = f.read(length) if length else b""
    return status, reason, data


def run_pipelined(port, case):
    sock = socket.create_connection(("127.0.0.1", port), timeout=60)
    out = b""
    for req in case["requests"]:
        headers, body = headers_of(req, case)
        target = req.get("target", "/" + req.get("verb", ""))
        head = "%s %s HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n" % (
            req.get("method", "POST"), target, len(body))
        head += "".join("%s: %s\r\n" % (k, v) for k, v in headers.items()) + "\r\n"
        out += head.encode("latin-1") + body
    try:
        sock.sendall(out)
    except ConnectionError:
        pass
    f = sock.makefile("rb")
    closed = False
    for req in case["requests"]:
        status, reason, data = 0, "closed", b""
        if not closed:
            try:
                status, reason, data = read_answer(f)
            except (ConnectionError, socket.timeout):
                pass
            closed = status == 0
        if req.get("show", False):
            print("%s %d %s | %s" % (case["name"], status, reason, hashlib.md5(data).hexdigest()))
            sys.stdout.flush()
    sock.close()


def main():
    port = int(sys.argv[1])
    with open(sys.argv[2]) as f:
        cases = json.load(f)
    for case in cases:
        if case.get("pipelined", False):
            run_pipelined(port, case)
            continue
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        for req in case["requests"]:
            headers, body = headers_of(req, case)
            method = req.get("method", "POST")
            target = req.get("target", "/" + req.get("verb", ""))
            try:
                conn.request(method, target, body=body if body else None, headers=headers)
                resp = conn.getresponse()
                data = resp.read()
                status = resp.status
                reason = resp.getheader("reason", "")
            except (ConnectionError, http.client.HTTPException) as e:
                status, reason, data = 0, type(e).__name__, b""
                conn.close()
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            if req.get("show", False):
                print("%s %d %s | %s" % (case["name"], status, reason, hashlib.md5(data).hexdigest()))
                sys.stdout.flush()
        conn.close()


if __name__ == "__main__":
    main()
