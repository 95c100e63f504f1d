#!/usr/bin/env python3
"""A $BROWSER for the OAuth2 tests that needs no real browser: it fetches the consent page (the
last argument), which must answer with a redirect, and follows the redirects (at most four, as
through a provider's own forwarding page) to the local callback, as a browser would after the
user allowed the access.

The consent page is fetched over HTTPS trusting the file named by $KR_CONSENT_CA (the tests'
CA); every address must be a loopback one (127.0.0.1, ::1 or localhost), whatever a page names.
What the callback answered is written to $KR_CONSENT_RECORD when it is set, as JSON: {"status",
"location", "callback_status", "callback_body", "error"}.
"""
import http.client
import json
import os
import ssl
import sys
import urllib.parse

LOOPBACK = ("127.0.0.1", "::1", "localhost")


def fetch(url):
    parts = urllib.parse.urlsplit(url)
    if parts.hostname not in LOOPBACK:
        raise RuntimeError("not a loopback address: " + url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    if parts.scheme == "https":
        ctx = ssl.create_default_context(cafile=os.environ.get("KR_CONSENT_CA") or None)
        conn = http.client.HTTPSConnection(parts.hostname, parts.port or 443, context=ctx, timeout=30)
    else:
        host = "127.0.0.1" if parts.hostname == "localhost" else parts.hostname
        conn = http.client.HTTPConnection(host, parts.port or 80, timeout=30)
    conn.request("GET", target or "/")
    resp = conn.getresponse()
    body = resp.read()
    conn.close()
    return resp.status, resp.getheader("Location"), body


def main():
    record = {"status": 0, "location": None, "callback_status": 0, "callback_body": "", "error": ""}
    try:
        status, location, _ = fetch(sys.argv[-1])
        record["status"], record["location"] = status, location
        if status not in (301, 302, 303, 307) or not location:
            raise RuntimeError("the consent page did not redirect (status %d)" % status)
        cstatus, forward, body = fetch(location)
        for _ in range(3):
            if cstatus not in (301, 302, 303, 307) or not forward:
                break
            cstatus, forward, body = fetch(forward)
        record["callback_status"], record["callback_body"] = cstatus, body.decode("utf-8", "replace")
    except Exception as e:  # the test reads the reason from the record
        record["error"] = str(e)
    out = os.environ.get("KR_CONSENT_RECORD")
    if out:
        with open(out, "w") as f:
            json.dump(record, f)
    return 0 if not record["error"] else 1


if __name__ == "__main__":
    sys.exit(main())
