#!/usr/bin/env python3
"""The cloud test harness: REST fakes of the object stores for the tests of the cloud backends.

It listens on 127.0.0.1 (or ::1 with --ipv6) on a port the system chooses, prints "PORT <n>" as
its first line and serves every connection on a thread of its own, request after request. With
--cert and --key (the tests' CA, tools/test-peers/test-ca.sh) it speaks TLS. It ends at the end
of its standard input.

Services (--service):
  s3   an S3 store in memory: the bucket list, buckets, objects and folder markers, one level
       listings with delimiter, prefix, marker and pages of --page-size keys, server-side copy
       (x-amz-copy-source, x-amz-copy-source-range), multipart uploads, ranged GETs with
       If-Match, HEAD. Both path-style ("/bucket/key") and host-style ("bucket.<host>") names.
       Every request must carry a valid Version 2 or Version 4 signature of --key/--secret,
       checked here by the published schemes (hashlib, hmac); a bad one is refused with 403
       SignatureDoesNotMatch. Version 4 scopes must name --region. With --no-v2 every Version 2
       signature is refused as the service refuses the older scheme (400 InvalidRequest).

  gdrive  a Google Drive v3 account with its OAuth2 endpoints (gdrivefake.py, which lists its
       own faults and commands); --key and --secret are the client id and secret.

  azure  an Azure blob service in memory for the account --key with the Base64 key --secret:
       the container list, containers, block blobs and folder markers, listings without a
       delimiter by prefix and marker in pages of --page-size names, Put Block and Put Block
       List, server-side copy (x-ms-copy-source), ranged GETs with If-Match, HEAD, and the
       blob's Content-MD5 of a single Put Blob. Hosts are "<account>.<--host-suffix>". Every
       request must carry a valid SharedKeyLite signature, checked here by the published
       scheme; a bad one is refused with 403 AuthenticationFailed. The S3 faults apply;
       "wrong_etag" answers a GET with a Content-MD5 that is not its body's, "hostile" lists
       "../x", "./y", "/z" and "ok" below the prefix.

  azurefiles  an Azure Files service in memory for the account --key with the Base64 key
       --secret (API version 2017-04-17): List Shares in pages of --page-size with markers,
       Create and Delete Share, Create, Delete and HEAD of directories, List Directories and
       Files in pages, Create File at its length, Put Range, ranged Get File, HEAD and Delete
       File, and Copy File from an https source URL of the account. Every request must carry a
       SharedKeyLite signature that matches the one computed here. Error replies carry the
       message as their reason phrase, as the service does. Its own faults:
    copy_pending  the next copy stays "pending" for "polls" HEAD requests of its destination,
                  then turns "outcome" ("success", default, or "failed": the destination
                  keeps no data and reads x-ms-copy-status-description "copy failed by fault")
    hostile       a directory listing holding "../x", "..", "a\\b" and "ok"
    empty_name    a directory listing holding a file with an empty name, and "ok"
    short_range   a ranged Get File answers one byte fewer than asked

The recorder: each request is printed as
  REQUEST <method> <target> <hex of the head> <length of the body>
before it is answered (not with --no-recorder, for long runs whose output nobody reads).

Faults, switched by lines on standard input, each answered with "OK":
  FAULT <json>   adds a fault; it applies to the next "count" requests (default 1) that match
                 "method" and "path" (a substring of the target), when given. Kinds ("kind"):
    status      the "status" (reason phrase "reason", default "Fault") with a Retry-After of "retry_after" when given, S3 error "code"
                and "message" in the body when given (status 503, code SlowDown ...)
    cut         the request read, the connection closed without an answer
    cut_body    the head of a normal answer and half its body, then the connection closed
    hostile     a listing whose keys are "../x", "a/b", ".", "" and "ok" (under the prefix)
    oversize    a 200 whose Content-Length is past every in-memory limit, then the close
    wrong_etag  a part upload or a GET answers with an ETag that is no MD5 of its bytes
    credential  403 with code "code" (ExpiredToken, InvalidAccessKeyId, AccessDenied)
    region      403 AuthorizationHeaderMalformed naming "region" as the right one, for every
                Version 4 request signed for another region (count ignored; "once": true
                answers only the first)
    redirect    301 PermanentRedirect
    replace     after the request is answered, the object of "path" is replaced by "data"
  CLEAR          drops every fault.
  PUT <bucket> <key> <hex of the data>   stores an object directly.
  FILL <bucket> <key> <size>             stores an object of that size (byte i is i % 251).
  LIST           prints "OBJECT <bucket> <key> <size> <md5>" for each object, then "END".
"""
import argparse
import base64
import datetime
import hashlib
import hmac
import json
import os
import socket
import ssl
import sys
import threading
import urllib.parse
import uuid
from xml.sax.saxutils import escape

LOCK = threading.RLock()
NS = "http://s3.amazonaws.com/doc/2006-03-01/"


def say(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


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

    def head(self):
        while b"\r\n\r\n" not in self.buf:
            if len(self.buf) > 1 << 20:
                raise Closed()
            self.fill()
        at = self.buf.index(b"\r\n\r\n") + 4
        raw, self.buf = self.buf[:at], self.buf[at:]
        return raw

    def exact(self, n):
        # Chunks joined once: a body of many megabytes is not copied again with every read.
        parts, have = [self.buf], len(self.buf)
        while have < n:
            data = self.sock.recv(1 << 20)
            if not data:
                raise Closed()
            parts.append(data)
            have += len(data)
        whole = b"".join(parts)
        data, self.buf = whole[:n], whole[n:]
        return data


class Request:
    def __init__(self, raw, body):
        lines = raw.decode("latin-1").split("\r\n")
        self.method, self.target, _ = lines[0].split(" ", 2)
        self.headers = []
        for line in lines[1:]:
            if not line:
                continue
            name, _, value = line.partition(":")
            self.headers.append((name.strip(), value.strip()))
        self.raw = raw
        self.body = body
        path, _, query = self.target.partition("?")
        self.path = path
        self.rawquery = query
        self.query = {}
        for part in query.split("&") if query else []:
            k, _, v = part.partition("=")
            self.query[urllib.parse.unquote(k)] = urllib.parse.unquote(v)

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None


# --- signatures, by the published schemes ----------------------------------------------------------

V2_SUBRESOURCES = ("acl", "location", "logging", "partNumber", "policy", "requestPayment", "torrent",
                   "uploadId", "uploads", "versionId", "versioning", "versions", "website", "delete",
                   "lifecycle", "tagging", "cors", "restore")


def v2_string_to_sign(req, bucket_in_host):
    amz = sorted((k.lower(), v) for k, v in req.headers if k.lower().startswith("x-amz-"))
    amz_text = "".join("%s:%s\n" % (k, v) for k, v in amz)
    resource = req.path
    if bucket_in_host:
        resource = "/" + bucket_in_host + req.path
    subs = sorted(k for k in req.query if k in V2_SUBRESOURCES)
    if subs:
        resource += "?" + "&".join(k + ("=" + req.query[k] if req.query[k] else "") for k in subs)
    return "\n".join([req.method, req.header("Content-MD5") or "", req.header("Content-Type") or "",
                      req.header("Date") or ""]) + "\n" + amz_text + resource


def v4_check(req, secret, region):
    """None when the Version 4 signature is right, else the reason."""
    auth = req.header("Authorization") or ""
    fields = {}
    for part in auth[len("AWS4-HMAC-SHA256 "):].split(","):
        k, _, v = part.strip().partition("=")
        fields[k] = v
    cred = fields.get("Credential", "").split("/")
    if len(cred) != 5:
        return "bad credential"
    signed = fields.get("SignedHeaders", "").split(";")
    if "host" not in signed:
        return "host not signed"
    for k, _ in req.headers:
        lk = k.lower()
        if lk.startswith("x-amz-") and lk not in signed and lk != "x-amz-content-sha256":
            return "unsigned header " + lk
    amzdate = req.header("x-amz-date") or ""
    payload = req.header("x-amz-content-sha256") or ""
    if payload != hashlib.sha256(req.body).hexdigest():
        return "payload hash"
    uri = urllib.parse.quote(urllib.parse.unquote(req.path), safe="/-_.~")
    q = sorted((urllib.parse.quote(k, safe="-_.~"), urllib.parse.quote(v, safe="-_.~"))
               for k, v in req.query.items())
    cq = "&".join(k + "=" + v for k, v in q)
    hs = []
    for name in signed:
        values = [v for k, v in req.headers if k.lower() == name]
        if not values:
            return "signed header missing " + name
        hs.append((name, ",".join(" ".join(v.split()) for v in values)))
    ch = "".join(k + ":" + v + "\n" for k, v in hs)
    cr = "\n".join([req.method, uri, cq, ch, ";".join(signed), payload])
    scope = "/".join(cred[1:])
    sts = "\n".join(["AWS4-HMAC-SHA256", amzdate, scope, hashlib.sha256(cr.encode()).hexdigest()])
    k = ("AWS4" + secret).encode()
    for m in (cred[1], cred[2], cred[3], cred[4]):
        k = hmac.new(k, m.encode(), hashlib.sha256).digest()
    want = hmac.new(k, sts.encode(), hashlib.sha256).hexdigest()
    if want != fields.get("Signature"):
        return "signature"
    return None


# --- the store -----------------------------------------------------------------------------------

class Store:
    def __init__(self):
        self.buckets = {}  # name -> {key: (data, mtime, etag)}
        self.created = {}
        self.uploads = {}  # id -> (bucket, key, {part: data})


def etag_of(data):
    return '"' + hashlib.md5(data).hexdigest() + '"'


def http_date(t):
    return datetime.datetime.utcfromtimestamp(t).strftime("%a, %d %b %Y %H:%M:%S GMT")


def iso_date(t):
    return datetime.datetime.utcfromtimestamp(t).strftime("%Y-%m-%dT%H:%M:%S.000Z")


class Server:
    def __init__(self, args):
        self.args = args
        self.store = Store()
        self.faults = []
        self.now = 1700000000

    def take_fault(self, req):
        with LOCK:
            for f in self.faults:
                if f.get("method") and f["method"] != req.method:
                    continue
                if f.get("path") and f["path"] not in req.target:
                    continue
                if f["kind"] == "region":
                    if f.get("used") and f.get("once"):
                        continue
                    auth = req.header("Authorization") or ""
                    if "AWS4-HMAC-SHA256" in auth and ("/%s/s3/" % f["region"]) not in auth:
                        f["used"] = True
                        return f
                    continue
                if f.get("count", 1) <= 0:
                    continue
                f["count"] = f.get("count", 1) - 1
                return f
        return None

    def bucket_and_key(self, req):
        host = (req.header("Host") or "").split(":")[0].lower()
        suffix = "." + self.args.host_suffix if self.args.host_suffix else None
        if suffix and host.endswith(suffix) and host != self.args.host_suffix:
            return host[: -len(suffix)], urllib.parse.unquote(req.path[1:]), host[: -len(suffix)]
        parts = req.path[1:].split("/", 1)
        bucket = urllib.parse.unquote(parts[0]) if parts[0] else ""
        key = urllib.parse.unquote(parts[1]) if len(parts) > 1 else ""
        return bucket, key, None

    # -- answers
    @staticmethod
    def reply(status, body=b"", headers=None, reason="OK"):
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        for k, v in (headers or []):
            head += "%s: %s\r\n" % (k, v)
        if not any(k.lower() == "content-length" for k, _ in (headers or [])):
            head += "Content-Length: %d\r\n" % len(body)
        return head.encode() + b"\r\n", body

    def error(self, status, code, message, extra=b"", headers=None):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>%s</Code><Message>%s</Message>"
                % (escape(code), escape(message))).encode() + extra + b"<RequestId>1</RequestId></Error>"
        return self.reply(status, body, [("Content-Type", "application/xml")] + (headers or []), "Error")

    def check_auth(self, req, bucket_in_host):
        auth = req.header("Authorization") or ""
        if auth.startswith("AWS ") and self.args.no_v2:
            return self.error(400, "InvalidRequest", "The authorization mechanism you have provided is not "
                              "supported. Please use AWS4-HMAC-SHA256.")
        if auth.startswith("AWS "):
            key, _, sig = auth[4:].partition(":")
            if key != self.args.key:
                return self.error(403, "InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist")
            sts = v2_string_to_sign(req, bucket_in_host)
            want = base64.b64encode(hmac.new(self.args.secret.encode(), sts.encode(), hashlib.sha1).digest())
            if want.decode() != sig:
                say("SIGFAIL v2 " + sts.encode().hex())
                return self.error(403, "SignatureDoesNotMatch", "The request signature we calculated does not "
                                  "match the signature you provided.")
            return None
        if auth.startswith("AWS4-HMAC-SHA256 "):
            if ("Credential=" + self.args.key + "/") not in auth:
                return self.error(403, "InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist")
            why = v4_check(req, self.args.secret, self.args.region)
            if why:
                say("SIGFAIL v4 " + why)
                return self.error(403, "SignatureDoesNotMatch", "The request signature we calculated does not "
                                  "match the signature you provided (%s)." % why)
            return None
        return self.error(403, "AccessDenied", "Access Denied")

    def listing(self, bucket, req, hostile=False):
        objs = self.store.buckets[bucket]
        prefix = req.query.get("prefix", "")
        delim = req.query.get("delimiter", "")
        marker = req.query.get("marker", "")
        keys = sorted(objs)
        contents, prefixes = [], []
        if hostile:
            for name in ("../x", "a/b", ".", "", "ok"):
                contents.append(prefix + name)
        else:
            for k in keys:
                if not k.startswith(prefix) or (marker and k <= marker):
                    continue
                rest = k[len(prefix):]
                if delim and delim in rest:
                    p = prefix + rest[: rest.index(delim) + 1]
                    if p not in prefixes and (not marker or p > marker):
                        prefixes.append(p)
                    continue
                contents.append(k)
        entries = sorted([(k, "C") for k in contents] + [(p, "P") for p in prefixes])
        page = entries[: self.args.page_size]
        truncated = len(entries) > len(page)
        out = ["<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "<ListBucketResult xmlns=\"%s\">" % NS,
               "<Name>%s</Name><Prefix>%s</Prefix><Marker>%s</Marker><MaxKeys>1000</MaxKeys>"
               % (escape(bucket), escape(prefix), escape(marker)),
               "<IsTruncated>%s</IsTruncated>" % ("true" if truncated else "false")]
        if truncated:
            out.append("<NextMarker>%s</NextMarker>" % escape(page[-1][0]))
        for name, kind in page:
            if kind == "C":
                data, mtime, etag = objs.get(name, (b"xyz", self.now, etag_of(b"xyz")))
                out.append("<Contents><Key>%s</Key><LastModified>%s</LastModified><ETag>%s</ETag><Size>%d</Size>"
                           "<StorageClass>STANDARD</StorageClass></Contents>"
                           % (escape(name), iso_date(mtime), escape(etag), len(data)))
            else:
                out.append("<CommonPrefixes><Prefix>%s</Prefix></CommonPrefixes>" % escape(name))
        out.append("</ListBucketResult>")
        return self.reply(200, "\n".join(out).encode(), [("Content-Type", "application/xml")])

    def put_object(self, bucket, key, data):
        self.now += 1
        self.store.buckets[bucket][key] = (data, self.now, etag_of(data))

    def handle(self, req, fault):
        bucket, key, bucket_in_host = self.bucket_and_key(req)
        refused = self.check_auth(req, bucket_in_host)
        if refused:
            return refused
        if fault and fault["kind"] == "region":
            region = fault["region"]
            return self.error(400, "AuthorizationHeaderMalformed",
                              "The authorization header is malformed; the region '%s' is wrong; expecting '%s'"
                              % (self.args.wrong_region_named, region),
                              ("<Region>%s</Region>" % region).encode() if region else b"")
        store = self.store
        m = req.method
        if not bucket:
            if m == "GET":
                items = "".join("<Bucket><Name>%s</Name><CreationDate>%s</CreationDate></Bucket>"
                                % (escape(b), iso_date(store.created[b])) for b in sorted(store.buckets))
                body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListAllMyBucketsResult xmlns=\"%s\"><Owner>"
                        "<ID>o</ID></Owner><Buckets>%s</Buckets></ListAllMyBucketsResult>" % (NS, items))
                return self.reply(200, body.encode(), [("Content-Type", "application/xml")])
            return self.error(405, "MethodNotAllowed", "not allowed")
        if bucket not in store.buckets:
            if m == "PUT" and not key:
                store.buckets[bucket] = {}
                self.now += 1
                store.created[bucket] = self.now
                return self.reply(200)
            return self.error(404, "NoSuchBucket", "The specified bucket does not exist")
        objs = store.buckets[bucket]
        if not key:
            if "location" in req.query:
                body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LocationConstraint xmlns=\"%s\">%s"
                        "</LocationConstraint>" % (NS, self.args.location) if self.args.location else
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<LocationConstraint xmlns=\"%s\"/>" % NS)
                return self.reply(200, body.encode(), [("Content-Type", "application/xml")])
            if m == "GET":
                return self.listing(bucket, req, bool(fault and fault["kind"] == "hostile"))
            if m == "DELETE":
                if objs:
                    return self.error(409, "BucketNotEmpty", "The bucket you tried to delete is not empty")
                del store.buckets[bucket]
                return self.reply(204)
            if m == "PUT":
                return self.error(409, "BucketAlreadyOwnedByYou", "already yours")
            return self.error(405, "MethodNotAllowed", "not allowed")
        if m == "POST" and "uploads" in req.query:
            uid = uuid.uuid4().hex
            store.uploads[uid] = (bucket, key, {})
            body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><InitiateMultipartUploadResult xmlns=\"%s\"><Bucket>%s"
                    "</Bucket><Key>%s</Key><UploadId>%s</UploadId></InitiateMultipartUploadResult>"
                    % (NS, escape(bucket), escape(key), uid))
            return self.reply(200, body.encode(), [("Content-Type", "application/xml")])
        if "uploadId" in req.query:
            uid = req.query["uploadId"]
            if uid not in store.uploads:
                return self.error(404, "NoSuchUpload", "The specified upload does not exist")
            parts = store.uploads[uid][2]
            if m == "PUT":
                n = int(req.query.get("partNumber", "0"))
                src = req.header("x-amz-copy-source")
                if src:
                    data = self.copy_source(src, req.header("x-amz-copy-source-range"))
                    if data is None:
                        return self.error(404, "NoSuchKey", "The specified key does not exist.")
                    parts[n] = data
                    body = ("<CopyPartResult><LastModified>%s</LastModified><ETag>%s</ETag></CopyPartResult>"
                            % (iso_date(self.now), escape(etag_of(data))))
                    return self.reply(200, body.encode())
                parts[n] = req.body
                etag = etag_of(req.body + b"!") if fault and fault["kind"] == "wrong_etag" else etag_of(req.body)
                return self.reply(200, b"", [("ETag", etag)])
            if m == "DELETE":
                del store.uploads[uid]
                return self.reply(204)
            if m == "POST":
                order = sorted(parts)
                data = b"".join(parts[i] for i in order)
                self.put_object(bucket, key, data)
                digest = hashlib.md5(b"".join(hashlib.md5(parts[i]).digest() for i in order)).hexdigest()
                objs[key] = (data, self.now, '"%s-%d"' % (digest, len(order)))
                del store.uploads[uid]
                body = ("<CompleteMultipartUploadResult><Key>%s</Key><ETag>%s</ETag></CompleteMultipartUploadResult>"
                        % (escape(key), escape(objs[key][2])))
                return self.reply(200, body.encode())
        if m == "PUT":
            src = req.header("x-amz-copy-source")
            if src:
                data = self.copy_source(src, None)
                if data is None:
                    return self.error(404, "NoSuchKey", "The specified key does not exist.")
                self.put_object(bucket, key, data)
                body = ("<CopyObjectResult><LastModified>%s</LastModified><ETag>%s</ETag></CopyObjectResult>"
                        % (iso_date(self.now), escape(objs[key][2])))
                return self.reply(200, body.encode())
            self.put_object(bucket, key, req.body)
            return self.reply(200, b"", [("ETag", objs[key][2])])
        if m == "DELETE":
            objs.pop(key, None)
            return self.reply(204)
        if m in ("GET", "HEAD"):
            if key not in objs:
                if m == "HEAD":
                    return self.reply(404, b"", reason="Not Found")
                return self.error(404, "NoSuchKey", "The specified key does not exist.")
            data, mtime, etag = objs[key]
            if fault and fault["kind"] == "wrong_etag":
                etag = etag_of(data + b"!")
            match = req.header("If-Match")
            if match and match != etag:
                return self.error(412, "PreconditionFailed", "At least one of the pre-conditions you specified "
                                  "did not hold")
            headers = [("ETag", etag), ("Last-Modified", http_date(mtime)), ("Accept-Ranges", "bytes")]
            rng = req.header("Range")
            status = 200
            if rng and rng.startswith("bytes="):
                a, _, b = rng[6:].partition("-")
                a, b = int(a), min(int(b), len(data) - 1)
                headers.append(("Content-Range", "bytes %d-%d/%d" % (a, b, len(data))))
                data = data[a:b + 1]
                status = 206
            if m == "HEAD":
                return self.reply(status, b"", headers + [("Content-Length", str(len(data)))])
            return self.reply(status, data, headers)
        return self.error(405, "MethodNotAllowed", "not allowed")

    def copy_source(self, src, rng):
        src = urllib.parse.unquote(src)
        b, _, k = src.lstrip("/").partition("/")
        if b not in self.store.buckets or k not in self.store.buckets[b]:
            return None
        data = self.store.buckets[b][k][0]
        if rng:
            a, _, e = rng.split("=", 1)[1].partition("-")
            data = data[int(a):int(e) + 1]
        return data

    def serve(self, sock):
        conn = Conn(sock)
        try:
            while True:
                raw = conn.head()
                req0 = Request(raw, b"")
                n = int(req0.header("Content-Length") or "0")
                body = conn.exact(n) if n else b""
                req = Request(raw, body)
                if not self.args.no_recorder:
                    say("REQUEST %s %s %s %d" % (req.method, req.target, raw.hex(), len(body)))
                fault = self.take_fault(req)
                kind = fault["kind"] if fault else None
                if kind == "cut":
                    break
                if kind == "oversize":
                    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\n"
                                 b"Content-Length: 300000000\r\n\r\n<?xml")
                    break
                if kind == "status":
                    headers = [("Retry-After", str(fault["retry_after"]))] if "retry_after" in fault else []
                    if fault.get("code"):
                        head, data = self.error(fault["status"], fault["code"], fault.get("message", ""),
                                                headers=headers)
                    else:
                        head, data = self.reply(fault["status"], b"", headers, fault.get("reason", "Fault"))
                elif kind == "credential":
                    head, data = self.error(403, fault.get("code", "ExpiredToken"), "The provided token has expired.")
                elif kind == "redirect":
                    head, data = self.error(301, "PermanentRedirect", "The bucket you are attempting to access "
                                            "must be addressed using the specified endpoint.")
                else:
                    with LOCK:
                        head, data = self.handle(req, fault)
                if req.method == "HEAD":
                    data = b""
                if kind == "cut_body":
                    sock.sendall(head + data[: len(data) // 2])
                    break
                sock.sendall(head + data)
                if kind == "replace":
                    b, _, k = fault["path"].lstrip("/").partition("/")
                    with LOCK:
                        self.put_object(b, k, bytes.fromhex(fault.get("data", "")))
        except (Closed, ConnectionError, ssl.SSLError, OSError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass


AZURE_NS = ""


def azure_string_to_sign(req, account):
    """The string SharedKeyLite signs for a Blob service request, by the published scheme."""
    ms = sorted((k.lower(), " ".join(v.split())) for k, v in req.headers if k.lower().startswith("x-ms-"))
    canon_headers = "".join("%s:%s\n" % (k, v) for k, v in ms)
    resource = "/" + account + req.path
    if "comp" in req.query:
        resource += "?comp=" + req.query["comp"]
    date = "" if req.header("x-ms-date") else (req.header("Date") or "")
    return "\n".join([req.method, req.header("Content-MD5") or "", req.header("Content-Type") or "", date]) + \
        "\n" + canon_headers + resource


def azure_sign(sts, key_b64):
    return base64.b64encode(hmac.new(base64.b64decode(key_b64), sts.encode(), hashlib.sha256).digest()).decode()


class AzureServer(Server):
    def __init__(self, args):
        Server.__init__(self, args)
        self.md5s = {}    # (container, blob) -> Base64 Content-MD5
        self.blocks = {}  # (container, blob) -> {id: data}

    def error(self, status, code, message, extra=b"", headers=None):
        body = ("\ufeff<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>%s</Code><Message>%s\n"
                "RequestId:1\nTime:2026-01-01T00:00:00.0000000Z</Message></Error>"
                % (escape(code), escape(message))).encode()
        return self.reply(status, body, [("Content-Type", "application/xml")] + (headers or []), "Error")

    def bucket_and_key(self, req):
        parts = req.path[1:].split("/", 1)
        container = urllib.parse.unquote(parts[0]) if parts[0] else ""
        blob = urllib.parse.unquote(parts[1]) if len(parts) > 1 else ""
        return container, blob, None

    def check_auth(self, req, _):
        auth = req.header("Authorization") or ""
        host = (req.header("Host") or "").split(":")[0].lower()
        if host != (self.args.key + "." + self.args.host_suffix).lower():
            return self.error(400, "InvalidUri", "the host names no account of this service")
        if req.header("x-ms-version") != "2016-05-31":
            return self.error(400, "InvalidHeaderValue", "x-ms-version")
        if not auth.startswith("SharedKeyLite " + self.args.key + ":"):
            return self.error(403, "AuthenticationFailed", "Server failed to authenticate the request.")
        sts = azure_string_to_sign(req, self.args.key)
        if azure_sign(sts, self.args.secret) != auth.split(":", 1)[1]:
            say("SIGFAIL sharedkeylite " + sts.encode().hex())
            return self.error(403, "AuthenticationFailed", "Server failed to authenticate the request. Make sure "
                              "the value of Authorization header is formed correctly including the signature.")
        return None

    def put_object(self, bucket, key, data, md5=True):
        self.now += 1
        self.store.buckets[bucket][key] = (data, self.now, '"0x%X"' % (self.now * 7919 + len(data)))
        if md5:
            self.md5s[(bucket, key)] = base64.b64encode(hashlib.md5(data).digest()).decode()
        else:
            self.md5s.pop((bucket, key), None)

    def page(self, names, marker):
        names = [n for n in sorted(names) if not marker or n > marker]
        page = names[: self.args.page_size]
        more = len(names) > len(page)
        return page, (page[-1] if more and page else "")

    def handle(self, req, fault):
        container, blob, _ = self.bucket_and_key(req)
        refused = self.check_auth(req, None)
        if refused:
            return refused
        store = self.store
        m = req.method
        q = req.query
        xml = [("Content-Type", "application/xml")]
        if not container:
            if m == "GET" and q.get("comp") == "list":
                names, nxt = self.page(store.buckets, q.get("marker", ""))
                items = "".join("<Container><Name>%s</Name><Properties><Last-Modified>%s</Last-Modified>"
                                "<Etag>\"0x1\"</Etag></Properties></Container>"
                                % (escape(c), http_date(store.created[c])) for c in names)
                body = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ServiceEndpoint=\"x\">"
                        "<Containers>%s</Containers><NextMarker>%s</NextMarker></EnumerationResults>"
                        % (items, escape(nxt)))
                return self.reply(200, body.encode(), xml)
            return self.error(400, "InvalidQueryParameterValue", "not a service request")
        if q.get("restype") == "container" and q.get("comp") != "list":
            if m == "PUT":
                if container in store.buckets:
                    return self.error(409, "ContainerAlreadyExists", "The specified container already exists.")
                store.buckets[container] = {}
                self.now += 1
                store.created[container] = self.now
                return self.reply(201)
            if container not in store.buckets:
                if m == "HEAD":
                    return self.reply(404, b"", reason="The specified container does not exist.")
                return self.error(404, "ContainerNotFound", "The specified container does not exist.")
            if m == "HEAD":
                return self.reply(200, b"", [("Last-Modified", http_date(store.created[container]))])
            if m == "DELETE":
                del store.buckets[container]
                return self.reply(202)
            return self.error(405, "UnsupportedHttpVerb", "not allowed")
        if container not in store.buckets:
            if m == "HEAD":
                return self.reply(404, b"", reason="The specified container does not exist.")
            return self.error(404, "ContainerNotFound", "The specified container does not exist.")
        objs = store.buckets[container]
        if q.get("comp") == "list":
            prefix = q.get("prefix", "")
            if fault and fault["kind"] == "hostile":
                names, nxt = [prefix + n for n in ("../x", "./y", "/z", "ok")], ""
            else:
                names, nxt = self.page([k for k in objs if k.startswith(prefix)], q.get("marker", ""))
            items = []
            for n in names:
                data, mtime, etag = objs.get(n, (b"xyz", self.now, '"0x1"'))
                md5 = self.md5s.get((container, n))
                items.append("<Blob><Name>%s</Name><Properties><Last-Modified>%s</Last-Modified><Etag>%s</Etag>"
                             "<Content-Length>%d</Content-Length><Content-Type>application/octet-stream"
                             "</Content-Type>%s<BlobType>BlockBlob</BlobType></Properties></Blob>"
                             % (escape(n), http_date(mtime), etag, len(data),
                                "<Content-MD5>%s</Content-MD5>" % md5 if md5 else "<Content-MD5 />"))
            body = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ServiceEndpoint=\"x\" "
                    "ContainerName=\"%s\"><Prefix>%s</Prefix><Blobs>%s</Blobs><NextMarker>%s</NextMarker>"
                    "</EnumerationResults>" % (escape(container), escape(prefix), "".join(items), escape(nxt)))
            return self.reply(200, body.encode(), xml)
        if not blob:
            return self.error(400, "InvalidUri", "no blob")
        if m == "PUT" and q.get("comp") == "block":
            self.blocks.setdefault((container, blob), {})[q.get("blockid", "")] = req.body
            return self.reply(201)
        if m == "PUT" and q.get("comp") == "blocklist":
            staged = self.blocks.get((container, blob), {})
            ids = [x.split("</Latest>")[0] for x in req.body.decode().split("<Latest>")[1:]]
            if any(i not in staged for i in ids):
                return self.error(400, "InvalidBlockList", "The specified block list is invalid.")
            self.put_object(container, blob, b"".join(staged[i] for i in ids), md5=False)
            self.blocks.pop((container, blob), None)
            return self.reply(201, b"", [("ETag", objs[blob][2])])
        if m == "PUT":
            src = req.header("x-ms-copy-source")
            if src:
                path = urllib.parse.urlparse(src).path
                c, _, k = urllib.parse.unquote(path).lstrip("/").partition("/")
                if c not in store.buckets or k not in store.buckets[c]:
                    return self.error(404, "CannotVerifyCopySource", "The specified blob does not exist.")
                self.put_object(container, blob, store.buckets[c][k][0])
                if (c, k) not in self.md5s:
                    self.md5s.pop((container, blob), None)
                return self.reply(202, b"", [("x-ms-copy-status", "success"), ("ETag", objs[blob][2])])
            if req.header("x-ms-blob-type") != "BlockBlob":
                return self.error(400, "MissingRequiredHeader", "x-ms-blob-type")
            self.put_object(container, blob, req.body)
            return self.reply(201, b"", [("ETag", objs[blob][2]), ("Content-MD5", self.md5s[(container, blob)])])
        if m == "DELETE":
            if blob not in objs:
                return self.error(404, "BlobNotFound", "The specified blob does not exist.")
            del objs[blob]
            self.md5s.pop((container, blob), None)
            return self.reply(202)
        if m in ("GET", "HEAD"):
            if blob not in objs:
                if m == "HEAD":
                    return self.reply(404, b"", reason="The specified blob does not exist.")
                return self.error(404, "BlobNotFound", "The specified blob does not exist.")
            data, mtime, etag = objs[blob]
            match = req.header("If-Match")
            if match and match != etag:
                return self.error(412, "ConditionNotMet", "The condition specified using HTTP conditional "
                                  "header(s) is not met.")
            headers = [("ETag", etag), ("Last-Modified", http_date(mtime)), ("Accept-Ranges", "bytes"),
                       ("x-ms-blob-type", "BlockBlob")]
            md5 = self.md5s.get((container, blob))
            if fault and fault["kind"] == "wrong_etag":
                md5 = base64.b64encode(hashlib.md5(data + b"!").digest()).decode()
            rng = req.header("x-ms-range") or req.header("Range")
            status = 200
            if rng and rng.startswith("bytes="):
                a, _, b = rng[6:].partition("-")
                a, b = int(a), min(int(b), len(data) - 1)
                headers.append(("Content-Range", "bytes %d-%d/%d" % (a, b, len(data))))
                data = data[a:b + 1]
                status = 206
            elif md5:
                headers.append(("Content-MD5", md5))
            if m == "HEAD":
                return self.reply(status, b"", headers + [("Content-Length", str(len(data)))])
            return self.reply(status, data, headers)
        return self.error(405, "UnsupportedHttpVerb", "not allowed")


def azfiles_string_to_sign(req, account):
    """The string SharedKeyLite signs for a File service request, computed independently of the
    client: verb, empty Content-MD5, Content-Type, Date, the x-ms- headers sorted by name as
    "name:value" lines without spaces, and the account's resource with a "comp" parameter."""
    ms = sorted((k.lower(), v.replace(" ", "")) for k, v in req.headers if k.lower().startswith("x-ms-"))
    canon = "".join("%s:%s\n" % (k, v) for k, v in ms)
    resource = "/" + account + req.path
    if req.rawquery.startswith("comp"):
        resource += "?" + req.rawquery.split("&", 1)[0]
    return "\n".join([req.method, "", req.header("Content-Type") or "", req.header("Date") or ""]) + "\n" + \
        canon + resource


class AzureFilesServer(Server):
    def __init__(self, args):
        Server.__init__(self, args)
        self.dirs = {}    # share -> {directory path: mtime}
        self.copies = {}  # (share, path) -> {"polls": n, "outcome": text, "data": bytes}
        self.pending_fault = None

    def error(self, status, code, message, extra=b"", headers=None):
        body = ("\ufeff<?xml version=\"1.0\" encoding=\"utf-8\"?><Error><Code>%s</Code><Message>%s\n"
                "RequestId:1\nTime:2026-01-01T00:00:00.0000000Z</Message></Error>"
                % (escape(code), escape(message))).encode()
        # The reason phrase is the message's first line, as the service sends it.
        return self.reply(status, body, [("Content-Type", "application/xml")] + (headers or []),
                          message.split("\n")[0])

    def check_auth(self, req, _):
        host = (req.header("Host") or "").split(":")[0].lower()
        if host != (self.args.key + "." + self.args.host_suffix).lower():
            return self.error(400, "InvalidUri", "the host names no account of this service")
        if req.header("x-ms-version") != "2017-04-17":
            return self.error(400, "InvalidHeaderValue", "The value for one of the HTTP headers is not in the "
                              "correct format.")
        auth = req.header("Authorization") or ""
        if not auth.startswith("SharedKeyLite " + self.args.key + ":"):
            return self.error(403, "AuthenticationFailed", "Server failed to authenticate the request.")
        sts = azfiles_string_to_sign(req, self.args.key)
        if azure_sign(sts, self.args.secret) != auth.split(":", 1)[1]:
            say("SIGFAIL sharedkeylite " + sts.encode().hex())
            return self.error(403, "AuthenticationFailed", "Server failed to authenticate the request. Make sure "
                              "the value of Authorization header is formed correctly including the signature.")
        return None

    def put_object(self, share, path, data):
        self.now += 1
        self.store.buckets.setdefault(share, {})
        self.store.created.setdefault(share, self.now)
        dirs = self.dirs.setdefault(share, {})
        parts = path.split("/")[:-1]
        for i in range(1, len(parts) + 1):
            dirs.setdefault("/".join(parts[:i]), self.now)
        self.store.buckets[share][path] = (bytearray(data), self.now, '"0x%X"' % self.now)

    def split(self, req):
        parts = urllib.parse.unquote(req.path[1:]).split("/", 1)
        return parts[0], (parts[1] if len(parts) > 1 else "")

    def page(self, names, marker):
        names = [n for n in sorted(names) if not marker or n > marker]
        page = names[: self.args.page_size]
        return page, (page[-1] if len(names) > len(page) and page else "")

    def take_fault(self, req):
        # A copy fault waits for a copy request, whatever else matches its path first.
        with LOCK:
            if not req.header("x-ms-copy-source"):
                held = [f for f in self.faults if f["kind"] == "copy_pending"]
                self.faults = [f for f in self.faults if f["kind"] != "copy_pending"]
                try:
                    return Server.take_fault(self, req)
                finally:
                    self.faults += held
            return Server.take_fault(self, req)

    def copy_state(self, share, path):
        c = self.copies.get((share, path))
        if not c:
            return []
        if c["polls"] > 0:
            c["polls"] -= 1
            return [("x-ms-copy-status", "pending"), ("x-ms-copy-id", c["id"])]
        if c["outcome"] == "success":
            if "data" in c:
                self.put_object(share, path, c.pop("data"))
            return [("x-ms-copy-status", "success"), ("x-ms-copy-id", c["id"])]
        return [("x-ms-copy-status", c["outcome"]), ("x-ms-copy-id", c["id"]),
                ("x-ms-copy-status-description", "copy failed by fault")]

    def handle(self, req, fault):
        refused = self.check_auth(req, None)
        if refused:
            return refused
        share, path = self.split(req)
        store, m, q = self.store, req.method, req.query
        xml = [("Content-Type", "application/xml")]
        if not share:
            if m == "GET" and q.get("comp") == "list":
                names, nxt = self.page(store.buckets, q.get("marker", ""))
                items = "".join("<Share><Name>%s</Name><Properties><Last-Modified>%s</Last-Modified>"
                                "<Etag>\"0x1\"</Etag><Quota>5120</Quota></Properties></Share>"
                                % (escape(s), http_date(store.created[s])) for s in names)
                body = ("<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ServiceEndpoint=\"x\">"
                        "<Shares>%s</Shares><NextMarker>%s</NextMarker></EnumerationResults>" % (items, escape(nxt)))
                return self.reply(200, body.encode(), xml)
            return self.error(400, "InvalidQueryParameterValue", "not a service request")
        if not path and q.get("restype") == "share":
            if m == "PUT":
                if share in store.buckets:
                    return self.error(409, "ShareAlreadyExists", "The specified share already exists.")
                self.now += 1
                store.buckets[share] = {}
                store.created[share] = self.now
                self.dirs[share] = {}
                return self.reply(201, b"", [("Last-Modified", http_date(self.now))])
            if share not in store.buckets:
                return self.error(404, "ShareNotFound", "The specified share does not exist.")
            if m == "DELETE":
                del store.buckets[share]
                self.dirs.pop(share, None)
                return self.reply(202)
            if m in ("HEAD", "GET"):
                return self.reply(200, b"", [("Last-Modified", http_date(store.created[share]))])
            return self.error(405, "UnsupportedHttpVerb", "The resource doesn't support the specified HTTP verb.")
        if share not in store.buckets:
            return self.error(404, "ShareNotFound", "The specified share does not exist.")
        files = store.buckets[share]
        dirs = self.dirs.setdefault(share, {})
        parent = path.rsplit("/", 1)[0] if "/" in path else ""
        if q.get("restype") == "directory":
            if q.get("comp") == "list":
                if path and path not in dirs:
                    return self.error(404, "ResourceNotFound", "The specified resource does not exist.")
                pre = path + "/" if path else ""
                if fault and fault["kind"] in ("hostile", "empty_name"):
                    names = ["../x", "..", "a\\b", "ok"] if fault["kind"] == "hostile" else ["", "ok"]
                    entries = [(n, "F", 3) for n in names]
                    nxt = ""
                else:
                    kids = {}
                    for f, (data, _, _) in files.items():
                        if f.startswith(pre) and "/" not in f[len(pre):]:
                            kids[f[len(pre):]] = ("F", len(data))
                    for d in dirs:
                        if d.startswith(pre) and d != path and "/" not in d[len(pre):]:
                            kids[d[len(pre):]] = ("D", 0)
                    names, nxt = self.page(kids, q.get("marker", ""))
                    entries = [(n, kids[n][0], kids[n][1]) for n in names]
                items = "".join("<File><Name>%s</Name><Properties><Content-Length>%d</Content-Length></Properties>"
                                "</File>" % (escape(n), size) if kind == "F" else
                                "<Directory><Name>%s</Name><Properties /></Directory>" % escape(n)
                                for n, kind, size in entries)
                body = ("\ufeff<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults ServiceEndpoint=\"x\" "
                        "ShareName=\"%s\" DirectoryPath=\"%s\"><Marker>%s</Marker><Entries>%s</Entries>"
                        "<NextMarker>%s</NextMarker></EnumerationResults>"
                        % (escape(share), escape(path), escape(q.get("marker", "")), items, escape(nxt)))
                return self.reply(200, body.encode(), xml)
            if m == "PUT":
                if path in dirs or path in files:
                    return self.error(409, "ResourceAlreadyExists", "The specified resource already exists.")
                if parent and parent not in dirs:
                    return self.error(404, "ParentNotFound", "The specified parent path does not exist.")
                self.now += 1
                dirs[path] = self.now
                return self.reply(201, b"", [("Last-Modified", http_date(self.now))])
            if not path:
                if m in ("HEAD", "GET"):
                    return self.reply(200, b"", [("Last-Modified", http_date(store.created[share]))])
                return self.error(400, "InvalidUri", "the share's root directory")
            if path not in dirs:
                return self.error(404, "ResourceNotFound", "The specified resource does not exist.")
            if m == "DELETE":
                pre = path + "/"
                if any(f.startswith(pre) for f in files) or any(d.startswith(pre) for d in dirs):
                    return self.error(409, "DirectoryNotEmpty", "The specified directory is not empty.")
                del dirs[path]
                return self.reply(202)
            if m in ("HEAD", "GET"):
                return self.reply(200, b"", [("Last-Modified", http_date(dirs[path]))])
            return self.error(405, "UnsupportedHttpVerb", "The resource doesn't support the specified HTTP verb.")
        if not path:
            return self.error(400, "InvalidUri", "no file")
        if m == "PUT" and q.get("comp") == "range":
            if path not in files:
                return self.error(404, "ResourceNotFound", "The specified resource does not exist.")
            rng = req.header("x-ms-range") or ""
            if req.header("x-ms-write") != "update" or not rng.startswith("bytes="):
                return self.error(400, "MissingRequiredHeader", "An HTTP header that's mandatory for this request "
                                  "is not specified.")
            a, _, b = rng[6:].partition("-")
            a, b = int(a), int(b)
            data = files[path][0]
            if b < a or b >= len(data) or len(req.body) != b - a + 1:
                return self.error(416, "InvalidRange", "The range specified is invalid for the current size of "
                                  "the resource.")
            data[a:b + 1] = req.body
            self.now += 1
            files[path] = (data, self.now, '"0x%X"' % self.now)
            return self.reply(201, b"", [("Last-Modified", http_date(self.now))])
        if m == "PUT":
            if parent and parent not in dirs:
                return self.error(404, "ParentNotFound", "The specified parent path does not exist.")
            if path in dirs:
                return self.error(409, "ResourceAlreadyExists", "The specified resource already exists.")
            src = req.header("x-ms-copy-source")
            if src:
                u = urllib.parse.urlparse(src)
                if u.scheme != "https" or u.hostname != (self.args.key + "." + self.args.host_suffix).lower():
                    return self.error(400, "InvalidHeaderValue", "The value for one of the HTTP headers is not in "
                                      "the correct format.")
                s, _, k = urllib.parse.unquote(u.path).lstrip("/").partition("/")
                if s not in store.buckets or k not in store.buckets[s]:
                    return self.error(404, "CannotVerifyCopySource", "The specified resource does not exist.")
                data = bytes(store.buckets[s][k][0])
                cid = uuid.uuid4().hex
                if fault and fault["kind"] == "copy_pending":
                    # The destination exists at once, empty, with its copy still running.
                    self.put_object(share, path, b"")
                    self.copies[(share, path)] = {"polls": fault.get("polls", 3), "id": cid,
                                                  "outcome": fault.get("outcome", "success"), "data": data}
                    return self.reply(202, b"", [("x-ms-copy-status", "pending"), ("x-ms-copy-id", cid)])
                self.copies.pop((share, path), None)
                self.put_object(share, path, data)
                return self.reply(202, b"", [("x-ms-copy-status", "success"), ("x-ms-copy-id", cid)])
            if req.header("x-ms-type") != "file" or req.header("x-ms-content-length") is None:
                return self.error(400, "MissingRequiredHeader", "An HTTP header that's mandatory for this request "
                                  "is not specified.")
            self.copies.pop((share, path), None)
            self.now += 1
            files[path] = (bytearray(int(req.header("x-ms-content-length"))), self.now, '"0x%X"' % self.now)
            return self.reply(201, b"", [("Last-Modified", http_date(self.now))])
        if path not in files:
            return self.error(404, "ResourceNotFound", "The specified resource does not exist.")
        if m == "DELETE":
            del files[path]
            self.copies.pop((share, path), None)
            return self.reply(202)
        if m in ("GET", "HEAD"):
            extra = self.copy_state(share, path) if m == "HEAD" else []
            data, mtime, etag = files[path]
            headers = [("ETag", etag), ("Last-Modified", http_date(mtime)), ("x-ms-type", "File")] + extra
            rng = req.header("x-ms-range") or req.header("Range")
            status = 200
            if rng and rng.startswith("bytes=") and m == "GET":
                a, _, b = rng[6:].partition("-")
                a, b = int(a), min(int(b), len(data) - 1)
                if a >= len(data):
                    return self.error(416, "InvalidRange", "The range specified is invalid for the current size "
                                      "of the resource.")
                headers.append(("Content-Range", "bytes %d-%d/%d" % (a, b, len(data))))
                data = data[a:b + 1]
                if fault and fault["kind"] == "short_range":
                    data = data[:-1]
                status = 206
            if m == "HEAD":
                return self.reply(status, b"", headers + [("Content-Length", str(len(data)))])
            return self.reply(status, bytes(data), headers)
        return self.error(405, "UnsupportedHttpVerb", "The resource doesn't support the specified HTTP verb.")


def commands(server):
    for line in sys.stdin:
        line = line.strip()
        own = getattr(server, "command", None)
        if own is not None:
            with LOCK:
                if own(line):
                    continue
        if line.startswith("FAULT "):
            with LOCK:
                server.faults.append(json.loads(line[6:]))
            say("OK")
        elif line == "CLEAR":
            with LOCK:
                server.faults = []
            say("OK")
        elif line.startswith("PUT "):
            _, b, k, data = (line.split(" ", 3) + [""])[:4]
            with LOCK:
                server.store.buckets.setdefault(b, {})
                server.store.created.setdefault(b, server.now)
                server.put_object(b, urllib.parse.unquote(k), bytes.fromhex(data))
            say("OK")
        elif line.startswith("FILL "):
            _, b, k, n = line.split(" ", 3)
            data = bytes(range(251)) * (int(n) // 251 + 1)
            with LOCK:
                server.store.buckets.setdefault(b, {})
                server.put_object(b, urllib.parse.unquote(k), data[: int(n)])
            say("OK")
        elif line == "LIST":
            with LOCK:
                for b in sorted(server.store.buckets):
                    for k, (data, _, _) in sorted(server.store.buckets[b].items()):
                        say("OBJECT %s %s %d %s" % (b, urllib.parse.quote(k), len(data), hashlib.md5(data).hexdigest()))
            say("END")
    os._exit(0)  # the accept loop of the main thread ends with the process


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--service", default="s3")
    ap.add_argument("--ipv6", action="store_true")
    ap.add_argument("--cert")
    ap.add_argument("--key", default="AKIDTEST")
    ap.add_argument("--secret", default="secret/key+test")
    ap.add_argument("--tls-key")
    ap.add_argument("--region", default="us-east-1")
    ap.add_argument("--location", default="", help="the LocationConstraint text; empty: us-east-1")
    ap.add_argument("--wrong-region-named", default="us-east-1")
    ap.add_argument("--host-suffix", default="s3.localhost")
    ap.add_argument("--page-size", type=int, default=1000)
    ap.add_argument("--bucket", action="append", default=[])
    ap.add_argument("--no-v2", action="store_true", help="refuse every Version 2 signature")
    ap.add_argument("--no-recorder", action="store_true", help="print no REQUEST lines (long runs nobody reads)")
    args = ap.parse_args()
    if args.service == "gdrive":
        sys.modules.setdefault("cloudfake", sys.modules[__name__])
        import gdrivefake
        server = gdrivefake.GDriveServer(args)
    else:
        server = {"azure": AzureServer, "azurefiles": AzureFilesServer}.get(args.service, Server)(args)
    for b in args.bucket:
        server.store.buckets[b] = {}
        server.store.created[b] = server.now
    family = socket.AF_INET6 if args.ipv6 else socket.AF_INET
    lsock = socket.socket(family, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("::1" if args.ipv6 else "127.0.0.1", 0))
    lsock.listen(64)
    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.tls_key)
    say("PORT %d" % lsock.getsockname()[1])
    threading.Thread(target=commands, args=(server,), daemon=True).start()
    while True:
        sock, _ = lsock.accept()
        if ctx:
            try:
                sock = ctx.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                sock.close()
                continue
        threading.Thread(target=server.serve, args=(sock,), daemon=True).start()


if __name__ == "__main__":
    main()
