#!/usr/bin/env python3
"""A scripted browser without a page engine, the $BROWSER of the sign-in tests that need no
rendering: it opens the URL (the last argument), follows redirects over http and https (trusting
the CA file of $KR_TEST_CA_FILE), and when the page it ends on offers a link to
"/choose_service?" it follows the first such link, as a user's click would. It goes to 127.0.0.1
and localhost only. Each page it ends on is appended to $KR_BROWSER_RECORD as one JSON line
{"url", "status", "body"}.
"""
import json
import os
import re
import ssl
import sys
import urllib.error
import urllib.parse
import urllib.request

LOOPBACK = ("127.0.0.1", "localhost")


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


def fetch(url, opener):
    for _ in range(10):
        host = urllib.parse.urlsplit(url).hostname
        if host not in LOOPBACK:
            return url, 0, "refused: not a loopback address"
        try:
            with opener.open(url, timeout=30) as reply:
                return url, reply.status, reply.read().decode("utf-8", "replace")
        except urllib.error.HTTPError as e:
            if e.code in (301, 302, 303, 307) and e.headers.get("Location"):
                url = urllib.parse.urljoin(url, e.headers["Location"])
                continue
            return url, e.code, e.read().decode("utf-8", "replace")
    return url, 0, "too many redirects"


def main():
    ctx = ssl.create_default_context(cafile=os.environ.get("KR_TEST_CA_FILE"))
    opener = urllib.request.build_opener(NoRedirect(), urllib.request.HTTPSHandler(context=ctx))
    url = sys.argv[-1]
    pages = []
    url, status, body = fetch(url, opener)
    pages.append({"url": url, "status": status, "body": body})
    link = re.search(r"href='(/choose_service\?[^']*)'", body)
    if link:
        target = urllib.parse.urljoin(url, link.group(1).replace("&amp;", "&").replace("&#39;", "'"))
        url, status, body = fetch(target, opener)
        pages.append({"url": url, "status": status, "body": body})
    record = os.environ.get("KR_BROWSER_RECORD")
    if record:
        with open(record, "a") as f:
            for p in pages:
                f.write(json.dumps(p) + "\n")


if __name__ == "__main__":
    main()
