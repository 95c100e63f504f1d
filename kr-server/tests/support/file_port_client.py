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
import base64
import hashlib
import http.client
import json
import sys


def main():
    port = int(sys.argv[1])
    with open(sys.argv[2]) as f:
        cases = json.load(f)
    for case in cases:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        for req in case["requests"]:
            headers = {"x-ner-session": req.get("session", case["name"]),
                       "x-ner-seqno": str(req.get("seq", 1)),
                       "uri": req.get("uri", "")}
            auth = req.get("auth", case.get("auth", ""))
            if auth:
                headers["Authorization"] = "Basic " + base64.b64encode(auth.encode()).decode()
            if "user" not in req.get("headers", {}) and auth:
                headers["user"] = auth.split(":", 1)[0]
            headers.update(req.get("headers", {}))
            body = req.get("body", "").encode("latin-1")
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
