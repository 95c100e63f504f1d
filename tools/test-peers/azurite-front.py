#!/usr/bin/env python3
"""A front before azurite (the pinned npm Azure storage emulator) for the tests of the Azure blob
backend.

Azurite refuses SharedKeyLite for blobs and names the account in the path. The front listens on
127.0.0.1 on a port the system chooses and prints "PORT <n>" as its first line; every request
must carry a valid SharedKeyLite signature of --account with the Base64 key --key, checked by
the published scheme (a bad one is answered 403 AuthenticationFailed and "SIGFAIL" is printed)
and a Host of "<account>.<--host-suffix>". Then the request goes on to azurite on
127.0.0.1:--azurite-port in its path style ("/<account>/container/blob"), the copy source
rewritten the same way, signed anew with SharedKey (the full scheme), and azurite's answer comes
back as it stands. A request that carries no Authorization but a shared access signature in its
query ("sig=") goes on unsigned, for azurite to check the signature itself (the benchmarks'
curl uploads). The front ends at the end of its standard input.
"""
import argparse
import base64
import hashlib
import hmac
import http.client
import os
import socket
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cloudfake  # noqa: E402  (the request reader and the SharedKeyLite check)

HOP = ("connection", "keep-alive", "transfer-encoding", "host", "authorization", "content-length")


def shared_key_string(method, headers, path, query, account):
    """The string the full SharedKey scheme signs (version 2015-02-21 and later)."""
    def h(name):
        for k, v in headers:
            if k.lower() == name:
                return v
        return ""
    length = h("content-length")
    if length == "0":
        length = ""
    ms = sorted((k.lower(), " ".join(v.split())) for k, v in headers if k.lower().startswith("x-ms-"))
    canon_headers = "".join("%s:%s\n" % (k, v) for k, v in ms)
    resource = "/" + account + path
    params = {}
    for part in query.split("&") if query else []:
        k, _, v = part.partition("=")
        params.setdefault(urllib.parse.unquote(k).lower(), []).append(urllib.parse.unquote(v))
    for k in sorted(params):
        resource += "\n%s:%s" % (k, ",".join(sorted(params[k])))
    date = "" if h("x-ms-date") else h("date")
    fields = [method, h("content-encoding"), h("content-language"), length, h("content-md5"), h("content-type"),
              date, h("if-modified-since"), h("if-match"), h("if-none-match"), h("if-unmodified-since"),
              h("range")]
    return "\n".join(fields) + "\n" + canon_headers + resource


class Front:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()

    def say(self, text):
        with self.lock:
            sys.stdout.write(text + "\n")
            sys.stdout.flush()

    @staticmethod
    def send(sock, status, reason, headers, body):
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        for k, v in headers:
            head += "%s: %s\r\n" % (k, v)
        head += "Content-Length: %d\r\n\r\n" % len(body)
        sock.sendall(head.encode("latin-1") + body)

    def refuse(self, sock, status, code, message):
        body = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>%s</Code><Message>%s</Message></Error>"
                % (code, message)).encode()
        self.send(sock, status, "Refused", [("Content-Type", "application/xml")], body)

    def forward(self, req, sas=False):
        a = self.args
        path = "/" + a.account + req.path
        headers = [(k, v) for k, v in req.headers if k.lower() not in HOP]
        out = []
        for k, v in headers:
            if k.lower() == "x-ms-copy-source":
                src = urllib.parse.urlparse(v)
                v = "http://127.0.0.1:%d/%s%s" % (a.azurite_port, a.account, src.path)
            out.append((k, v))
        out.append(("Content-Length", str(len(req.body))))
        if sas:
            return self.relay(req, path, out)
        sts = shared_key_string(req.method, out, path, req.rawquery, a.account)
        sig = base64.b64encode(hmac.new(base64.b64decode(a.key), sts.encode(), hashlib.sha256).digest()).decode()
        out.append(("Authorization", "SharedKey %s:%s" % (a.account, sig)))
        return self.relay(req, path, out)

    def relay(self, req, path, out):
        a = self.args
        conn = http.client.HTTPConnection("127.0.0.1", a.azurite_port, timeout=60)
        conn.putrequest(req.method, path + ("?" + req.rawquery if req.rawquery else ""), skip_host=True,
                        skip_accept_encoding=True)
        conn.putheader("Host", "127.0.0.1:%d" % a.azurite_port)
        for k, v in out:
            conn.putheader(k, v)
        conn.endheaders(req.body)
        resp = conn.getresponse()
        body = resp.read()
        conn.close()
        kept = [(k, v) for k, v in resp.getheaders() if k.lower() not in HOP]
        return resp.status, resp.reason, kept, body, resp.getheader("Content-Length") or "0"

    def serve(self, sock):
        conn = cloudfake.Conn(sock)
        a = self.args
        try:
            while True:
                raw = conn.head()
                req0 = cloudfake.Request(raw, b"")
                n = int(req0.header("Content-Length") or "0")
                req = cloudfake.Request(raw, conn.exact(n) if n else b"")
                host = (req.header("Host") or "").split(":")[0].lower()
                auth = req.header("Authorization") or ""
                if host != (a.account + "." + a.host_suffix).lower():
                    self.refuse(sock, 400, "InvalidUri", "the host names no account of this service")
                    continue
                if not auth and "sig" in req.query:
                    status, reason, headers, body, length = self.forward(req, sas=True)
                    self.send(sock, status, reason, headers, body)
                    continue
                if not auth.startswith("SharedKeyLite " + a.account + ":"):
                    self.refuse(sock, 403, "AuthenticationFailed", "no SharedKeyLite signature")
                    continue
                sts = cloudfake.azure_string_to_sign(req, a.account)
                if cloudfake.azure_sign(sts, a.key) != auth.split(":", 1)[1]:
                    self.say("SIGFAIL sharedkeylite " + sts.encode().hex())
                    self.refuse(sock, 403, "AuthenticationFailed", "signature mismatch")
                    continue
                status, reason, headers, body, length = self.forward(req)
                if req.method == "HEAD":
                    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
                    for k, v in headers:
                        head += "%s: %s\r\n" % (k, v)
                    # A HEAD answer keeps the length of the blob it describes.
                    head += "Content-Length: %s\r\n\r\n" % length
                    sock.sendall(head.encode("latin-1"))
                else:
                    self.send(sock, status, reason, headers, body)
        except (cloudfake.Closed, ConnectionError, OSError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--account", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--azurite-port", type=int, required=True)
    ap.add_argument("--host-suffix", default="blob.localhost")
    args = ap.parse_args()
    front = Front(args)
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(64)
    front.say("PORT %d" % lsock.getsockname()[1])

    def stdin_watch():
        for _ in sys.stdin:
            pass
        os._exit(0)
    threading.Thread(target=stdin_watch, daemon=True).start()
    while True:
        sock, _ = lsock.accept()
        threading.Thread(target=front.serve, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    main()
