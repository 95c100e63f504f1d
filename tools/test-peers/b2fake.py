#!/usr/bin/env python3
"""The B2 service of the cloud test harness: the native API (version 1) of Backblaze B2 in memory,
written from the published interface as the backend uses it.

Like the other fakes of the harness (cloudfake.py, whose connection reader and recorder it
shares) it listens on 127.0.0.1 on a port the system chooses, prints "PORT <n>" first, speaks TLS
with --cert and --tls-key, serves each connection on a thread of its own and ends at the end of
its standard input. Every request is printed as
  REQUEST <method> <target> <hex of the head> <length of the body>
(not with --no-recorder), which is how the tests count b2_authorize_account and
b2_cancel_large_file calls; each account token issued is printed as "TOKEN <token>", so a test
can look for it where it must not be.
With --timing each request answered is also printed as
  TIMING <method> <last word of its path> part=<X-Bz-Part-Number> reads=<socket reads of it>
         tls_kind=<protocol/cipher> conn= tls= wait= head= body= handled= sent=
with the times (seconds since the epoch) at which its connection was accepted and its TLS set up,
the fake began waiting for it, had its head, had its body, had its answer and had sent it: what a
benchmark lines up against the client's own times to see who waits for whom.

The account is --account with the application key --key. The URLs it hands out name hosts below
--host-suffix on its own port: "api.<suffix>" for the API, "f001.<suffix>" for downloads and
"pod.<suffix>" for uploads (a certificate for "*.<suffix>" covers them all).

Calls: b2_authorize_account (HTTP Basic), b2_list_buckets, b2_create_bucket, b2_delete_bucket
(refused while files are in it), b2_list_file_names (prefix, delimiter, startFileName,
maxFileCount, pages of --page-size names by default), b2_get_upload_url and uploads with their
X-Bz-Content-Sha1 checked, b2_start_large_file, b2_get_upload_part_url and parts with their SHA-1
checked, b2_finish_large_file with the part SHA-1 list checked against the parts, b2_cancel_large_file,
b2_hide_file, and downloads by name below /file/<bucket>/ with X-Bz-Content-Sha1. Errors are
B2's error object {"status", "code", "message"}. Account tokens and upload tokens are checked on
every call (401 bad_auth_token or expired_auth_token).

Lines on standard input, each answered with "OK" (LIST ends with "END"):
  FAULT <json>   the next "count" (default 1) requests that match "method", "path" (a
                 substring of the target) and "part" (the X-Bz-Part-Number of a part) meet the
                 fault of "kind":
    status      "status" with the error object of "code" and "message" and a Retry-After of
                "retry_after" when given (429 too_many_requests, 503 service_unavailable,
                403 cap_exceeded ...)
    cut         the request read, the connection closed without an answer
    hostile     a listing whose names are "../x", "" and "ok" below the prefix
    oversize    a 200 whose Content-Length is past every in-memory limit, then the close
    truncated   the JSON reply cut right after a comma between members
    wrong_sha1  a download answered with an X-Bz-Content-Sha1 that is not its body's
    expire      every account token issued so far expires before the request is looked at
  CLEAR          drops every fault.
  PUT <bucket> <name> <hex>    stores a file directly (the bucket made when missing).
  FILL <bucket> <name> <size>  stores a file of that size (byte i is i % 251).
  MANY <bucket> <prefix> <n>   stores n files of 4 bytes, "<prefix>%07d".
  LIST           "OBJECT <bucket> <name, URL-escaped> <size> <sha1>" for each file, then "END".
  LARGE          "LARGE <fileId> <name, URL-escaped> <parts>" for each unfinished large file, then "END".
"""
import argparse
import base64
import hashlib
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cloudfake import Closed, Conn, Request, say  # noqa: E402

LOCK = threading.RLock()
API = "/b2api/v1/"


class Fault(Exception):
    def __init__(self, status, code, message, headers=None):
        super().__init__(message)
        self.status, self.code, self.message, self.headers = status, code, message, headers or []


class B2:
    def __init__(self, args, port):
        self.args = args
        self.port = port
        self.buckets = {}  # name -> {"id", "type", "files": {name: record}}
        self.large = {}  # fileId -> {"bucket", "name", "parts": {n: (data, sha1)}, "info"}
        self.faults = []
        self.tokens = set()
        self.expired = set()
        self.upload_tokens = set()
        self.serial = 0
        self.now = 1700000000000

    def url(self, host):
        return "https://%s.%s:%d" % (host, self.args.host_suffix, self.port)

    def next_id(self, kind):
        self.serial += 1
        return "%s_%012d" % (kind, self.serial)

    def add_bucket(self, name):
        if name not in self.buckets:
            self.buckets[name] = {"id": self.next_id("bkt"), "type": "allPrivate", "files": {}}
        return self.buckets[name]

    def store(self, bucket, name, data, info=None):
        self.now += 1000
        self.add_bucket(bucket)["files"][name] = {
            "data": data, "sha1": hashlib.sha1(data).hexdigest(), "id": self.next_id("file"),
            "ts": self.now, "info": info or {}}
        return self.buckets[bucket]["files"][name]

    def bucket_by_id(self, bucket_id):
        for name, b in self.buckets.items():
            if b["id"] == bucket_id:
                return name, b
        raise Fault(400, "bad_request", "Invalid bucketId: %s" % bucket_id)

    def take_fault(self, req):
        with LOCK:
            for f in self.faults:
                if f.get("method") and f["method"] != req.method:
                    continue
                if f.get("path") and f["path"] not in req.target:
                    continue
                if f.get("part") and req.header("X-Bz-Part-Number") != str(f["part"]):
                    continue
                if f.get("count", 1) <= 0:
                    continue
                f["count"] = f.get("count", 1) - 1
                return f
        return None

    @staticmethod
    def file_json(name, rec, bucket_id):
        info = dict(rec["info"])
        return {"accountId": "", "action": "upload", "bucketId": bucket_id, "contentLength": len(rec["data"]),
                "contentSha1": rec["sha1"], "contentType": "application/octet-stream", "fileId": rec["id"],
                "fileInfo": info, "fileName": name, "uploadTimestamp": rec["ts"]}

    # -- checks
    def account_token(self, req):
        tok = req.header("Authorization")
        if tok not in self.tokens:
            if tok in self.expired:
                raise Fault(401, "expired_auth_token", "Authorization token has expired")
            raise Fault(401, "bad_auth_token", "Invalid authorization token")

    def body_json(self, req):
        try:
            return json.loads(req.body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError):
            raise Fault(400, "bad_json", "the request body is no JSON object")

    # -- the calls
    def handle(self, req, fault):
        path = req.path
        if fault and fault["kind"] == "expire":
            self.expired |= self.tokens
            self.tokens = set()
        if path == API + "b2_authorize_account":
            auth = req.header("Authorization") or ""
            want = "Basic " + base64.b64encode(("%s:%s" % (self.args.account, self.args.key)).encode()).decode()
            if auth != want:
                raise Fault(401, "unauthorized", "invalid application key")
            tok = "acct-" + self.next_id("tok")
            self.tokens.add(tok)
            say("TOKEN " + tok)
            return {"accountId": self.args.account, "authorizationToken": tok, "apiUrl": self.url("api"),
                    "downloadUrl": self.url("f001"), "minimumPartSize": 5000000, "recommendedPartSize": 100000000,
                    "absoluteMinimumPartSize": 5000000, "allowed": {"capabilities": ["listFiles"]}}
        if path.startswith("/file/"):
            return self.download(req, fault)
        if path.startswith(API + "b2_upload_file/") or path.startswith(API + "b2_upload_part/"):
            return self.upload(req)
        self.account_token(req)
        call = path[len(API):] if path.startswith(API) else path
        if call == "b2_list_buckets":
            if req.query.get("accountId") != self.args.account:
                raise Fault(400, "bad_request", "accountId invalid")
            return {"buckets": [{"accountId": self.args.account, "bucketId": b["id"], "bucketName": n,
                                 "bucketType": b["type"], "bucketInfo": {}, "revision": 1}
                                for n, b in sorted(self.buckets.items())]}
        if call == "b2_get_upload_url":
            self.bucket_by_id(req.query.get("bucketId", ""))
            tok = "up-" + self.next_id("tok")
            self.upload_tokens.add(tok)
            return {"bucketId": req.query["bucketId"], "authorizationToken": tok,
                    "uploadUrl": self.url("pod") + API + "b2_upload_file/" + req.query["bucketId"]}
        if call == "b2_get_upload_part_url":
            fid = req.query.get("fileId", "")
            if fid not in self.large:
                raise Fault(400, "bad_request", "no such large file: %s" % fid)
            tok = "up-" + self.next_id("tok")
            self.upload_tokens.add(tok)
            return {"fileId": fid, "authorizationToken": tok, "uploadUrl": self.url("pod") + API + "b2_upload_part/" + fid}
        if req.method != "POST":
            raise Fault(405, "method_not_allowed", "POST only")
        body = self.body_json(req)
        if call == "b2_create_bucket":
            name = body.get("bucketName", "")
            if body.get("accountId") != self.args.account:
                raise Fault(400, "bad_request", "accountId invalid")
            if name in self.buckets:
                raise Fault(400, "duplicate_bucket_name", "Bucket name is already in use.")
            b = self.add_bucket(name)
            b["type"] = body.get("bucketType", "allPrivate")
            return {"accountId": self.args.account, "bucketId": b["id"], "bucketName": name, "bucketType": b["type"]}
        if call == "b2_delete_bucket":
            name, b = self.bucket_by_id(body.get("bucketId", ""))
            if b["files"]:
                raise Fault(400, "cannot_delete_non_empty_bucket", "Cannot delete non-empty bucket")
            del self.buckets[name]
            return {"accountId": self.args.account, "bucketId": b["id"], "bucketName": name, "bucketType": b["type"]}
        if call == "b2_list_file_names":
            return self.listing(body, fault)
        if call == "b2_hide_file":
            _, b = self.bucket_by_id(body.get("bucketId", ""))
            rec = b["files"].pop(body.get("fileName", ""), None)
            if rec is None:
                raise Fault(400, "no_such_file", "File not present: %s" % body.get("fileName", ""))
            return {"action": "hide", "fileId": rec["id"], "fileName": body["fileName"], "contentLength": 0,
                    "uploadTimestamp": self.now}
        if call == "b2_start_large_file":
            bname, _ = self.bucket_by_id(body.get("bucketId", ""))
            fid = self.next_id("large")
            self.large[fid] = {"bucket": bname, "name": body.get("fileName", ""), "parts": {},
                               "info": body.get("fileInfo", {})}
            return {"bucketId": body["bucketId"], "fileId": fid, "fileName": body.get("fileName", ""),
                    "action": "start", "fileInfo": body.get("fileInfo", {})}
        if call == "b2_finish_large_file":
            fid = body.get("fileId", "")
            lf = self.large.get(fid)
            if lf is None:
                raise Fault(400, "bad_request", "no such large file: %s" % fid)
            order = sorted(lf["parts"])
            if order != list(range(1, len(order) + 1)):
                raise Fault(400, "bad_request", "parts missing: %s" % order)
            if body.get("partSha1Array") != [lf["parts"][n][1] for n in order]:
                raise Fault(400, "bad_request", "partSha1Array does not match the parts")
            del self.large[fid]
            rec = self.store(lf["bucket"], lf["name"], b"".join(lf["parts"][n][0] for n in order), lf["info"])
            return self.file_json(lf["name"], rec, self.buckets[lf["bucket"]]["id"])
        if call == "b2_cancel_large_file":
            fid = body.get("fileId", "")
            lf = self.large.pop(fid, None)
            if lf is None:
                raise Fault(400, "bad_request", "no such large file: %s" % fid)
            return {"fileId": fid, "fileName": lf["name"], "bucketId": self.buckets[lf["bucket"]]["id"]}
        raise Fault(400, "bad_request", "unknown call %s" % call)

    def listing(self, body, fault):
        _, b = self.bucket_by_id(body.get("bucketId", ""))
        prefix = body.get("prefix", "") or ""
        delim = body.get("delimiter") or ""
        start = body.get("startFileName") or ""
        count = int(body.get("maxFileCount") or self.args.page_size)
        entries = {}
        if fault and fault["kind"] == "hostile":
            for name in ("../x", "", "ok"):
                entries[prefix + name] = ("file", prefix + name)
        else:
            for name in b["files"]:
                if not name.startswith(prefix):
                    continue
                rest = name[len(prefix):]
                if delim and delim in rest:
                    folder = prefix + rest[: rest.index(delim) + 1]
                    entries[folder] = ("folder", folder)
                else:
                    entries[name] = ("file", name)
        keys = [k for k in sorted(entries) if k >= start]
        page, more = keys[:count], keys[count:]
        files = []
        for k in page:
            kind, name = entries[k]
            if kind == "folder":
                files.append({"action": "folder", "fileId": None, "fileName": name, "contentLength": 0,
                              "uploadTimestamp": 0, "fileInfo": {}})
            else:
                rec = b["files"].get(name) or {"data": b"xyz", "sha1": hashlib.sha1(b"xyz").hexdigest(),
                                               "id": "file_hostile", "ts": self.now, "info": {}}
                files.append(self.file_json(name, rec, b["id"]))
        return {"files": files, "nextFileName": more[0] if more else None}

    def upload(self, req):
        tok = req.header("Authorization")
        if tok not in self.upload_tokens:
            raise Fault(401, "bad_auth_token", "Invalid upload authorization token")
        sha1 = req.header("X-Bz-Content-Sha1") or ""
        if hashlib.sha1(req.body).hexdigest() != sha1:
            raise Fault(400, "bad_request", "Sha1 did not match data received")
        if req.path.startswith(API + "b2_upload_part/"):
            fid = req.path[len(API + "b2_upload_part/"):]
            lf = self.large.get(fid)
            if lf is None:
                raise Fault(400, "bad_request", "no such large file: %s" % fid)
            n = int(req.header("X-Bz-Part-Number") or "0")
            if n < 1 or n > 10000:
                raise Fault(400, "bad_request", "bad part number %d" % n)
            lf["parts"][n] = (req.body, sha1)
            return {"fileId": fid, "partNumber": n, "contentLength": len(req.body), "contentSha1": sha1}
        bucket_id = req.path[len(API + "b2_upload_file/"):]
        bname, _ = self.bucket_by_id(bucket_id)
        name = urllib.parse.unquote(req.header("X-Bz-File-Name") or "")
        if not name:
            raise Fault(400, "bad_request", "no file name")
        info = {}
        for k, v in req.headers:
            if k.lower().startswith("x-bz-info-"):
                info[k[len("x-bz-info-"):]] = v
        rec = self.store(bname, name, req.body, info)
        return self.file_json(name, rec, bucket_id)

    def download(self, req, fault):
        self.account_token(req)
        rest = urllib.parse.unquote(req.path[len("/file/"):])
        bname, _, name = rest.partition("/")
        b = self.buckets.get(bname)
        rec = b["files"].get(name) if b else None
        if rec is None:
            raise Fault(404, "not_found", "File with such name does not exist.")
        sha1 = rec["sha1"]
        if fault and fault["kind"] == "wrong_sha1":
            sha1 = hashlib.sha1(rec["data"] + b"!").hexdigest()
        return ("raw", rec["data"], [("Content-Type", "application/octet-stream"), ("X-Bz-Content-Sha1", sha1),
                                     ("X-Bz-File-Name", urllib.parse.quote(name)), ("X-Bz-File-Id", rec["id"])])


def reply(status, body, headers=None, reason="OK"):
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for k, v in headers or []:
        head += "%s: %s\r\n" % (k, v)
    head += "Content-Length: %d\r\n\r\n" % len(body)
    return head.encode() + body


def json_reply(status, obj, headers=None):
    return reply(status, json.dumps(obj).encode(), [("Content-Type", "application/json")] + (headers or []),
                 "OK" if status == 200 else "Error")


class RecvCounter:
    """The socket as the connection reader sees it, counting its reads."""

    def __init__(self, sock):
        self.sock = sock
        self.reads = 0

    def recv(self, n):
        self.reads += 1
        return self.sock.recv(n)


def serve(server, sock, ctx):
    t_open = time.time()
    if ctx:
        try:
            sock.settimeout(10)
            sock = ctx.wrap_socket(sock, server_side=True)
            sock.settimeout(None)
        except (ssl.SSLError, OSError):
            sock.close()
            return
    reader = RecvCounter(sock)
    conn = Conn(reader if server.args.timing else sock)
    t_tls = time.time()
    tls_text = "%s/%s" % (sock.version(), sock.cipher()[0]) if ctx else "plain"
    try:
        while True:
            t_wait = time.time()
            reader.reads = 0
            raw = conn.head()
            t_head = time.time()
            n = int(Request(raw, b"").header("Content-Length") or "0")
            req = Request(raw, conn.exact(n) if n else b"")
            t_body = time.time()
            if not server.args.no_recorder:
                say("REQUEST %s %s %s %d" % (req.method, req.target, raw.hex(), len(req.body)))
            fault = server.take_fault(req)
            kind = fault["kind"] if fault else None
            if kind == "cut":
                break
            if kind == "oversize":
                sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                             b"Content-Length: 300000000\r\n\r\n{\"files\": [")
                break
            if kind == "status":
                headers = [("Retry-After", str(fault["retry_after"]))] if "retry_after" in fault else []
                out = json_reply(fault["status"], {"status": fault["status"], "code": fault.get("code", "x"),
                                                   "message": fault.get("message", "")}, headers)
            else:
                try:
                    with LOCK:
                        result = server.handle(req, fault)
                    if isinstance(result, tuple):
                        out = reply(200, result[1], result[2])
                    elif kind == "truncated":
                        text = json.dumps(result)
                        cut = text.find(", ")
                        out = reply(200, text[: cut + 1].encode(), [("Content-Type", "application/json")])
                    else:
                        out = json_reply(200, result)
                except Fault as f:
                    out = json_reply(f.status, {"status": f.status, "code": f.code, "message": f.message}, f.headers)
            t_handled = time.time()
            sock.sendall(out)
            if server.args.timing:
                word = req.target.partition("?")[0].rsplit("/", 1)[-1][:24]
                say("TIMING %s %s part=%s reads=%d tls_kind=%s conn=%.6f tls=%.6f wait=%.6f head=%.6f body=%.6f"
                    " handled=%.6f sent=%.6f" % (req.method, word, req.header("X-Bz-Part-Number"), reader.reads,
                                                 tls_text, t_open, t_tls, t_wait, t_head, t_body, t_handled,
                                                 time.time()))
    except (Closed, ConnectionError, ssl.SSLError, OSError):
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def commands(server):
    for line in sys.stdin:
        line = line.strip()
        words = line.split(" ")
        with LOCK:
            if words[0] == "FAULT":
                server.faults.append(json.loads(line[6:]))
            elif words[0] == "CLEAR":
                server.faults = []
            elif words[0] == "PUT":
                _, b, k, data = (line.split(" ", 3) + [""])[:4]
                server.store(b, urllib.parse.unquote(k), bytes.fromhex(data))
            elif words[0] == "FILL":
                data = bytes(range(251)) * (int(words[3]) // 251 + 1)
                server.store(words[1], urllib.parse.unquote(words[2]), data[: int(words[3])])
            elif words[0] == "MANY":
                for i in range(int(words[3])):
                    server.store(words[1], "%s%07d" % (urllib.parse.unquote(words[2]), i), b"four")
            elif words[0] == "LIST":
                for b in sorted(server.buckets):
                    for k, rec in sorted(server.buckets[b]["files"].items()):
                        say("OBJECT %s %s %d %s" % (b, urllib.parse.quote(k), len(rec["data"]), rec["sha1"]))
                say("END")
                continue
            elif words[0] == "LARGE":
                for fid, lf in sorted(server.large.items()):
                    say("LARGE %s %s %d" % (fid, urllib.parse.quote(lf["name"]), len(lf["parts"])))
                say("END")
                continue
        say("OK")
    os._exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--account", default="acct0001")
    ap.add_argument("--key", default="K001appkeytest")
    ap.add_argument("--cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--host-suffix", default="b2.localhost")
    ap.add_argument("--page-size", type=int, default=100)
    ap.add_argument("--bucket", action="append", default=[])
    ap.add_argument("--no-recorder", action="store_true")
    ap.add_argument("--timing", action="store_true")
    args = ap.parse_args()
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(64)
    server = B2(args, lsock.getsockname()[1])
    for b in args.bucket:
        server.add_bucket(b)
    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.tls_key)
    say("PORT %d" % server.port)
    threading.Thread(target=commands, args=(server,), daemon=True).start()
    while True:
        sock, _ = lsock.accept()
        threading.Thread(target=serve, args=(server, sock, ctx), daemon=True).start()


if __name__ == "__main__":
    main()
