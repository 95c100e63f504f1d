#!/usr/bin/env python3
# Talks to the web UI on one kept-alive connection, answering its Digest challenge itself, so a
# test can see what curl hides: a second request served without credentials, and a connection
# the server ends after a refusal. 127.0.0.1 only.
#
#   web_ui_client.py <port> <user> <password> <path>...
#
# Logs in with the first path, then asks for the others on the same connection without an
# Authorization header. Prints "<path> <status>" per request, then "closed" when the server ended
# the connection after the last answer, else "open".
import hashlib
import http.client
import re
import sys


def md5(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def digest_header(challenge, user, password, method, uri):
    fields = dict(re.findall(r'(\w+)="([^"]*)"', challenge))
    realm, nonce, opaque = fields["realm"], fields["nonce"], fields.get("opaque", "")
    cnonce, nc = "0a4f113b", "00000001"
    ha1 = md5(f"{user}:{realm}:{password}")
    ha2 = md5(f"{method}:{uri}")
    response = md5(f"{ha1}:{nonce}:{nc}:{cnonce}:auth:{ha2}")
    return (f'Digest username="{user}", realm="{realm}", nonce="{nonce}", uri="{uri}", qop=auth, '
            f'nc={nc}, cnonce="{cnonce}", response="{response}", opaque="{opaque}"')


def main():
    port, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    paths = sys.argv[4:]
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("GET", paths[0])
    first = conn.getresponse()
    first.read()
    challenge = first.getheader("WWW-Authenticate", "")
    conn.request("GET", paths[0], headers={"Authorization": digest_header(challenge, user, password, "GET", paths[0])})
    answer = conn.getresponse()
    answer.read()
    print(paths[0], answer.status)
    closed = answer.will_close
    for path in paths[1:]:
        if closed or answer.status == 401:
            break
        conn.request("GET", path)
        answer = conn.getresponse()
        answer.read()
        print(path, answer.status)
        closed = answer.will_close
    if not closed:
        # The server may also end the connection without saying so: a read tells.
        conn.sock.settimeout(2)
        try:
            closed = conn.sock.recv(1) == b""
        except ConnectionError:
            closed = True
        except TimeoutError:
            closed = False
    print("closed" if closed else "open")


main()
