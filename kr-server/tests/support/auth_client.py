#!/usr/bin/env python3
# A client of the server's HTTP authentication that writes its own Authorization headers, so
# that a test can send what curl and wget never would: a replayed header, a nonce count used
# twice, an answer made for another target, an answer without qop, the system's nermd5 scheme,
# malformed Basic credentials. Talks to 127.0.0.1 only.
#
#   auth_client.py <port> <user> <password> <step>...
#
# Prints one line "<step> <status>" for each step, in order.
import base64
import hashlib
import http.client
import re
import sys

REALM = "Korvelan Server"


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def request(port, path, header=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    headers = {"Connection": "close"}
    if header is not None:
        headers["Authorization"] = header
    # A session, so that the file port takes the request to its login.
    headers["x-ner-session"] = "auth-client"
    conn.request("GET", path, headers=headers)
    resp = conn.getresponse()
    resp.read()
    challenges = resp.msg.get_all("WWW-Authenticate") or []
    conn.close()
    return resp.status, challenges


def challenge(port, path):
    status, challenges = request(port, path)
    for line in challenges:
        if line.startswith("Digest "):
            nonce = re.search(r'nonce="([^"]*)"', line).group(1)
            opaque = re.search(r'opaque="([^"]*)"', line).group(1)
            return nonce, opaque
    raise SystemExit("no Digest challenge: %d %r" % (status, challenges))


def digest(user, password, method, uri, nonce, opaque, nc=None, cnonce="0a4f113b"):
    ha1 = md5("%s:%s:%s" % (user, REALM, password))
    ha2 = md5("%s:%s" % (method, uri))
    if nc is None:
        response = md5("%s:%s:%s" % (ha1, nonce, ha2))
        return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", response="%s", opaque="%s"'
                % (user, REALM, nonce, uri, response, opaque))
    response = md5("%s:%s:%s:%s:auth:%s" % (ha1, nonce, nc, cnonce, ha2))
    return ('Digest username="%s", realm="%s", nonce="%s", uri="%s", qop=auth, nc=%s, cnonce="%s", '
            'response="%s", opaque="%s", algorithm=MD5' % (user, REALM, nonce, uri, nc, cnonce, response, opaque))


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    for step in sys.argv[4:]:
        if step == "challenges":
            status, challenges = request(port, "/c")
            kinds = ",".join(c.split(" ", 1)[0] for c in challenges)
            print("%s %d %s" % (step, status, kinds))
            continue
        if step == "nermd5":
            status, _ = request(port, "/m", "nermd5 %s:%s" % (user, md5(password)))
        elif step == "basic-no-colon":
            status, _ = request(port, "/b", "Basic " + base64.b64encode((user + password).encode()).decode())
        elif step == "qop-replayed":
            nonce, opaque = challenge(port, "/q")
            header = digest(user, password, "GET", "/q", nonce, opaque, nc="00000001")
            first, _ = request(port, "/q", header)
            again, _ = request(port, "/q", header)
            status = again if first == 200 else 1000 + first
        elif step == "nc-lower":
            nonce, opaque = challenge(port, "/n")
            first, _ = request(port, "/n", digest(user, password, "GET", "/n", nonce, opaque, nc="00000002"))
            lower, _ = request(port, "/n", digest(user, password, "GET", "/n", nonce, opaque, nc="00000001"))
            status = lower if first == 200 else 1000 + first
        elif step == "nc-next":
            nonce, opaque = challenge(port, "/n")
            first, _ = request(port, "/n", digest(user, password, "GET", "/n", nonce, opaque, nc="00000001"))
            second, _ = request(port, "/n", digest(user, password, "GET", "/n", nonce, opaque, nc="00000002"))
            status = second if first == 200 else 1000 + first
        elif step == "wrong-uri":
            nonce, opaque = challenge(port, "/u")
            status, _ = request(port, "/other", digest(user, password, "GET", "/u", nonce, opaque, nc="00000001"))
        elif step == "no-qop":
            nonce, opaque = challenge(port, "/r")
            status, _ = request(port, "/r", digest(user, password, "GET", "/r", nonce, opaque))
        elif step == "no-qop-replayed":
            nonce, opaque = challenge(port, "/r")
            header = digest(user, password, "GET", "/r", nonce, opaque)
            first, _ = request(port, "/r", header)
            again, _ = request(port, "/r", header)
            status = again if first == 200 else 1000 + first
        elif step.startswith("expire:"):
            # The nonce is answered after its life: the file is the fake clock of the server.
            nonce, opaque = challenge(port, "/e")
            with open(step[len("expire:"):], "w") as clock:
                clock.write("+1201s\n")
            status, challenges = request(port, "/e", digest(user, password, "GET", "/e", nonce, opaque,
                                                             nc="00000001"))
            print("expire %d %s" % (status, "stale" if any("stale=true" in c for c in challenges) else "-"))
            continue
        elif step == "stale":
            # A nonce the server never gave.
            status, challenges = request(port, "/s", digest(user, password, "GET", "/s", "0" * 32, "1" * 32,
                                                             nc="00000001"))
            print("%s %d %s" % (step, status, "stale" if any("stale=true" in c for c in challenges) else "-"))
            continue
        else:
            raise SystemExit("unknown step " + step)
        print("%s %d" % (step, status))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
