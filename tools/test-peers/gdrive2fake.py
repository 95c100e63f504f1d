#!/usr/bin/python3
"""The Drive v2 service of the cloud harness, written from the public v2 REST interface as the
gdrive2:// backend uses it, with the export ("Docs") host on a second loopback port.

  gdrive2fake.py --key CLIENT_ID --secret CLIENT_SECRET --cert CHAIN --tls-key KEY
                 [--page-size N] [--docs-port-file PATH]

It prints "PORT <api port>" once both ports listen, and "CONNECTION api" or "CONNECTION docs" for
each connection it takes; the Docs port is written to the file named by
--docs-port-file before that. Both speak TLS with the same certificate. The OAuth2 side (consent
page, token endpoint, EXPIRE, REVOKE, ISSUE) is the Drive v3 fake's (gdrivefake.py).

One account in memory: a root folder "root0", items by id with title, mimeType, parents, dates,
data (none for folders and native documents) and an owner flag; a change counter that every write
raises (about?fields=largestChangeId). Served: files list by '"<id>" in parents' (optionally
"AND trashed=false") in pages of --page-size with an absolute nextLink; files get (fields
downloadUrl, mimeType), root id, root permissions (display name), about (largestChangeId, user
permissionId, quotaBytesTotal/Used); copy, insert (folders), PATCH of modifiedDate
(setModifiedDate=true), DELETE (with the folder's content; a file owned by someone else answers
403 "Insufficient permissions for this file"), permission DELETE (the user leaves the file);
uploads: multipart and media, with convert=true turning an office file into a native document
and newRevision, resumable sessions (POST new, PUT existing) answering 308 with "Range:
bytes=0-N"; of a chunk that overlaps what the session holds only the new bytes are taken;
downloads at the downloadUrl; on the Docs host, the export of each native kind: HEAD answers the
length, GET the body (spreadsheets are sent chunked, without a length, as the service does).
Every request must carry a bearer token the endpoint issued and not expired.

Faults (FAULT lines, as the harness's): status (with "retry_after"), cut, cut_after, cut_body,
oversize, and of this service: short_chunk (a chunk kept short of its last byte, answered 308 with
that range), hostile (a listing that also holds items titled "..", "." and
"../x"), wrong_md5 (a download whose body differs from its md5Checksum).

Commands: DFILE <path> <title> <hex> [<modified>], DNATIVE <path> <title> <mime>, DSHARED <path>
<title> <hex> (owned by another account), DTRASHED <path> <title> <hex> (in the trash), LIST
("OBJECT <path> <size> <md5|-> <mime>" per item, then "END"), and the OAuth2 commands.
"""
import argparse
import datetime
import hashlib
import json
import os
import socket
import ssl
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cloudfake  # noqa: E402
sys.modules.setdefault("cloudfake", cloudfake)
import gdrivefake  # noqa: E402
from cloudfake import LOCK, say  # noqa: E402

FOLDER = "application/vnd.google-apps.folder"
OFFICE = {
    "application/vnd.openxmlformats-officedocument.wordprocessingml.document": "application/vnd.google-apps.document",
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet": "application/vnd.google-apps.spreadsheet",
    "application/vnd.openxmlformats-officedocument.presentationml.presentation":
        "application/vnd.google-apps.presentation",
}
EXPORTS = {  # export path on the Docs host -> (native mime, format)
    "/feeds/download/documents/export/Export": ("application/vnd.google-apps.document", "docx"),
    "/spreadsheets/export": ("application/vnd.google-apps.spreadsheet", "xlsx"),
    "/feeds/download/drawings/Export": ("application/vnd.google-apps.drawing", "svg"),
    "/feeds/download/presentations/Export": ("application/vnd.google-apps.presentation", "pptx"),
}


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z")


def parse_iso(text):
    t = datetime.datetime.strptime(text[:19], "%Y-%m-%dT%H:%M:%S")
    return int(t.replace(tzinfo=datetime.timezone.utc).timestamp())


def export_body(it, fmt):
    # The exported bytes of a document: its id, title and format, repeated to a few hundred bytes.
    seed = ("%s|%s|%s|" % (it["id"], it["title"], fmt)).encode()
    return (seed * (400 // len(seed) + 1))[:400 + len(it["title"])]


class Drive:
    def __init__(self):
        self.items = {"root0": {"id": "root0", "title": "My Drive", "mimeType": FOLDER, "parents": [],
                                "t": 1700000000, "c": 1700000000}}
        self.data = {}
        self.next = 1
        self.change = 100
        self.sessions = {}

    def new_id(self):
        self.next += 1
        return "v2id%04d" % self.next

    def touch(self):
        self.change += 1

    def resource(self, it, host):
        out = {"kind": "drive#file", "id": it["id"], "title": it["title"], "mimeType": it["mimeType"],
               "createdDate": iso(it["c"]), "modifiedDate": iso(it["t"]),
               "labels": {"trashed": bool(it.get("trashed"))},
               "parents": [{"id": p} for p in it["parents"]]}
        if it["id"] in self.data:
            d = self.data[it["id"]]
            out["fileSize"] = str(len(d))
            out["md5Checksum"] = hashlib.md5(d).hexdigest()
            out["downloadUrl"] = "https://%s/download/%s" % (host, it["id"])
        return out

    def children(self, pid):
        return [it for it in self.items.values() if pid in it["parents"]]

    def path_of(self, it):
        parts = []
        while it["parents"]:
            parts.append(it["title"])
            it = self.items[it["parents"][0]]
        return "/" + "/".join(reversed(parts))

    def folder_at(self, path):
        cur = self.items["root0"]
        for part in [p for p in path.split("/") if p]:
            found = [c for c in self.children(cur["id"]) if c["title"] == part and c["mimeType"] == FOLDER]
            if found:
                cur = found[0]
            else:
                cur = self.put(cur["id"], part, FOLDER, None)
        return cur

    def put(self, parent, title, mime, data, t=1700000000):
        if parent == "root":  # the interface's name of the root folder
            parent = "root0"
        fid = self.new_id()
        self.items[fid] = {"id": fid, "title": title, "mimeType": mime, "parents": [parent], "t": t, "c": t}
        if data is not None:
            self.data[fid] = data
        self.touch()
        return self.items[fid]

    def remove(self, fid):
        for c in self.children(fid):
            self.remove(c["id"])
        self.items.pop(fid, None)
        self.data.pop(fid, None)
        self.touch()


def parent_clause(q):
    # '"<id>" in parents' (spaces may come as "+"), optionally followed by "AND trashed=false".
    q = q.replace("+", " ").strip()
    if q[:1] not in "\"'":
        return None, False
    end = q.index(q[0], 1)
    return q[1:end], "trashed=false" in q.replace(" ", "")


class GDrive2Server(gdrivefake.GDriveServer):
    def __init__(self, args):
        super().__init__(args)
        self.v2 = Drive()

    def host(self, req):
        return req.header("Host") or "127.0.0.1"

    def handle(self, req, fault):
        p = req.path
        if p == "/o/oauth2/token" and req.method == "POST":
            return self.token(req)
        if p == "/o/oauth2/auth":
            return self.consent(req)
        if not self.authorized(req):
            return self.error(401, "authError", "Invalid Credentials")
        if p in EXPORTS:
            return self.export(req, p)
        d = self.v2
        q = req.query
        host = self.host(req)
        if p == "/drive/v2/about":
            fields = q.get("fields", "")
            if fields == "largestChangeId":
                return self.json({"largestChangeId": str(d.change)})
            if fields == "user":
                return self.json({"user": {"permissionId": "perm-me", "displayName": "Test User"}})
            used = sum(len(v) for v in d.data.values())
            return self.json({"quotaBytesTotal": str(15 * 2 ** 30), "quotaBytesUsed": str(used)})
        if p == "/drive/v2/files" and req.method == "GET":
            return self.listing(req, fault)
        if p == "/drive/v2/files" and req.method == "POST":
            meta = json.loads(req.body or b"{}")
            it = d.put(meta["parents"][0]["id"], meta["title"], meta.get("mimeType") or "application/octet-stream",
                       None if meta.get("mimeType") == FOLDER else b"")
            return self.json(d.resource(it, host))
        if p.startswith("/download/") and req.method == "GET":
            fid = p[len("/download/"):]
            if fid not in d.data:
                return self.error(404, "notFound", "File not found: %s" % fid)
            body = d.data[fid]
            if fault and fault["kind"] == "wrong_md5" and body:
                body = body[:-1] + bytes([body[-1] ^ 1])
            return self.reply(200, body, [("Content-Type", "application/octet-stream")])
        if p.startswith("/drive/v2/files/"):
            rest = urllib.parse.unquote(p[len("/drive/v2/files/"):])
            fid, _, sub = rest.partition("/")
            if fid == "root":
                if sub == "permissions":
                    return self.json({"items": [{"name": "Test User"}]})
                return self.json({"id": "root0"})
            it = d.items.get(fid)
            if it is None:
                return self.error(404, "notFound", "File not found: %s" % fid)
            if sub == "copy" and req.method == "POST":
                meta = json.loads(req.body or b"{}")
                new = d.put(meta["parents"][0]["id"], meta["title"], it["mimeType"], d.data.get(fid), it["t"])
                return self.json(d.resource(new, host))
            if sub.startswith("permissions/") and req.method == "DELETE":
                if sub != "permissions/perm-me":
                    return self.error(404, "notFound", "Permission not found")
                d.remove(fid)
                return self.reply(204)
            if req.method == "GET":
                res = d.resource(it, host)
                fields = q.get("fields")
                if fields:
                    res = {k: res[k] for k in fields.split(",") if k in res}
                return self.json(res)
            if req.method == "DELETE":
                if it.get("shared"):
                    return self.error(403, "insufficientFilePermissions",
                                      "Insufficient permissions for this file")
                d.remove(fid)
                return self.reply(204)
            if req.method == "PATCH":
                meta = json.loads(req.body or b"{}")
                if "modifiedDate" in meta and q.get("setModifiedDate") == "true":
                    it["t"] = parse_iso(meta["modifiedDate"])
                if "title" in meta:
                    it["title"] = meta["title"]
                d.touch()
                return self.json({"modifiedDate": iso(it["t"])})
        if p == "/upload/drive/v2/files" and req.method == "POST":
            return self.upload_new(req)
        if p.startswith("/upload/drive/v2/files/") and req.method == "PUT":
            fid = p[len("/upload/drive/v2/files/"):]
            it = d.items.get(fid)
            if it is None:
                return self.error(404, "notFound", "File not found: %s" % fid)
            if q.get("uploadType") == "media":
                mime = req.header("Content-Type") or ""
                if q.get("convert") == "true" and mime in OFFICE:
                    d.data.pop(fid, None)
                    it["mimeType"] = OFFICE[mime]
                else:
                    d.data[fid] = req.body
                it["t"] += 1
                d.touch()
                return self.json(d.resource(it, host))
            if q.get("uploadType") == "resumable" and "upload_id" not in q:
                return self.session(req, {"overwrite": fid})
            if "upload_id" in q:
                return self.chunk(req, q["upload_id"], fault)
        if p == "/upload/drive/v2/files" and req.method == "PUT" and "upload_id" in q:
            return self.chunk(req, q["upload_id"], fault)
        return self.error(404, "notFound", "Not Found")

    def listing(self, req, fault):
        d = self.v2
        q = req.query
        pid, untrashed = parent_clause(q.get("q", ""))
        if pid is None:
            return self.error(400, "invalid", "Invalid query")
        if pid == "root":
            pid = "root0"
        items = sorted((it for it in d.items.values() if pid in it["parents"]), key=lambda it: it["id"])
        if untrashed:
            items = [it for it in items if not it.get("trashed")]
        start = int(q.get("pageToken", "0"))
        size = self.args.page_size
        page = items[start:start + size]
        host = self.host(req)
        out = [d.resource(it, host) for it in page]
        if fault and fault["kind"] == "hostile":
            for n in ("..", ".", "../x"):
                out.append({"id": "h" + hashlib.md5(n.encode()).hexdigest()[:6], "title": n,
                            "mimeType": "text/plain", "fileSize": "1", "md5Checksum": hashlib.md5(b"x").hexdigest(),
                            "createdDate": iso(1700000000), "modifiedDate": iso(1700000000),
                            "labels": {"trashed": False}, "parents": [{"id": pid}]})
        reply = {"kind": "drive#fileList", "items": out}
        if start + size < len(items):
            reply["nextLink"] = "https://%s/drive/v2/files?pageToken=%d" % (host, start + size)
        return self.json(reply)

    def export(self, req, path):
        d = self.v2
        mime, fmt = EXPORTS[path]
        it = d.items.get(req.query.get("id", ""))
        if it is None or it["mimeType"] != mime or req.query.get("exportFormat") != fmt:
            return self.error(404, "notFound", "Export not found")
        body = export_body(it, fmt)
        if fmt == "xlsx" and req.method == "GET":
            chunked = b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body)
            return self.reply(200, chunked, [("Content-Type", "application/octet-stream"),
                                             ("Transfer-Encoding", "chunked"), ("Content-Length", None)])
        return self.reply(200, body, [("Content-Type", "application/octet-stream")])

    @staticmethod
    def reply(status, body=b"", headers=None, reason="OK"):
        # A header given as None is left out (a chunked body has no length).
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        for k, v in (headers or []):
            if v is not None:
                head += "%s: %s\r\n" % (k, v)
        if not any(k.lower() == "content-length" for k, _ in (headers or [])):
            head += "Content-Length: %d\r\n" % len(body)
        return head.encode() + b"\r\n", body

    def multipart(self, req):
        ctype = req.header("Content-Type") or ""
        boundary = ctype.split("boundary=", 1)[1].strip('"').encode()
        parts = req.body.split(b"--" + boundary)
        meta = json.loads(parts[1].split(b"\r\n\r\n", 1)[1].strip())
        head, data = parts[2].split(b"\r\n\r\n", 1)
        if not data.endswith(b"\r\n") or parts[3][:2] != b"--":
            raise ValueError("malformed multipart body")
        mime = ""
        for line in head.decode().split("\r\n"):
            if line.lower().startswith("content-type:"):
                mime = line.split(":", 1)[1].strip()
        return meta, mime, data[:-2]

    def upload_new(self, req):
        d = self.v2
        q = req.query
        ut = q.get("uploadType")
        if ut == "multipart":
            try:
                meta, mime, data = self.multipart(req)
            except (ValueError, IndexError):
                return self.error(400, "badRequest", "Malformed multipart body.")
            if q.get("convert") == "true" and mime in OFFICE:
                it = d.put(meta["parents"][0]["id"], meta["title"], OFFICE[mime], None)
            else:
                it = d.put(meta["parents"][0]["id"], meta["title"], meta.get("mimeType") or mime, data)
            return self.json(d.resource(it, self.host(req)))
        if ut == "resumable":
            return self.session(req, {"meta": json.loads(req.body or b"{}")})
        return self.error(400, "badRequest", "Bad uploadType")

    def session(self, req, what):
        d = self.v2
        sid = "s%d" % (len(d.sessions) + 1)
        what["total"] = int(req.header("X-Upload-Content-Length") or "-1")
        what["mime"] = req.header("X-Upload-Content-Type") or "application/octet-stream"
        what["data"] = b""
        d.sessions[sid] = what
        loc = "https://%s/upload/drive/v2/files?uploadType=resumable&upload_id=%s" % (self.host(req), sid)
        return self.reply(200, b"", [("Location", loc)])

    def chunk(self, req, sid, fault=None):
        d = self.v2
        s = d.sessions.get(sid)
        if s is None:
            return self.error(404, "notFound", "Upload session not found")
        cr = req.header("Content-Range") or ""
        spec, _, total = cr[6:].partition("/")
        have = len(s["data"])
        first, _, last = spec.partition("-")
        first, last = int(first), int(last)
        if last - first + 1 != len(req.body):
            return self.error(400, "badRequest", "Range mismatch: have %d, got %s" % (have, cr))
        if first > have:
            return self.error(400, "badRequest", "Range mismatch: have %d, got %s" % (have, cr))
        if last + 1 > have:
            # A chunk that overlaps what the session holds adds only its new bytes.
            s["data"] += req.body[have - first:]
        if fault and fault["kind"] == "short_chunk" and len(s["data"]) > have:
            s["data"] = s["data"][:-1]
            return self.reply(308, b"", [("Range", "bytes=0-%d" % (len(s["data"]) - 1))], "Resume Incomplete")
        if len(s["data"]) < int(total):
            return self.reply(308, b"", [("Range", "bytes=0-%d" % (len(s["data"]) - 1))], "Resume Incomplete")
        if s.get("done"):
            return self.json(d.resource(d.items[s["done"]], self.host(req)))
        if "overwrite" in s:
            it = d.items[s["overwrite"]]
            d.data[it["id"]] = s["data"]
            it["t"] += 1
            d.touch()
        else:
            meta = s["meta"]
            it = d.put(meta["parents"][0]["id"], meta["title"], s["mime"], s["data"])
        s["done"] = it["id"]
        return self.json(d.resource(it, self.host(req)))

    def command(self, line):
        d = self.v2
        word = line.split(" ", 1)[0]
        if word in ("DFILE", "DSHARED", "DTRASHED"):
            parts = line.split(" ")
            path, title, data = urllib.parse.unquote(parts[1]), urllib.parse.unquote(parts[2]), bytes.fromhex(parts[3])
            t = int(parts[4]) if len(parts) > 4 else 1700000000
            it = d.put(d.folder_at(path)["id"], title, "application/octet-stream", data, t)
            it["shared"] = word == "DSHARED"
            it["trashed"] = word == "DTRASHED"
        elif word == "DNATIVE":
            _, path, title, mime = line.split(" ", 3)
            d.put(d.folder_at(urllib.parse.unquote(path))["id"], urllib.parse.unquote(title), mime, None)
        elif line == "LIST":
            for it in sorted(d.items.values(), key=lambda it: (d.path_of(it), it["id"])):
                if it["id"] == "root0":
                    continue
                data = d.data.get(it["id"])
                say("OBJECT %s %d %s %s" % (urllib.parse.quote(d.path_of(it)), -1 if data is None else len(data),
                                           "-" if data is None else hashlib.md5(data).hexdigest(), it["mimeType"]))
            say("END")
            return True
        elif word in ("EXPIRE", "ISSUE", "REVOKE"):
            return super().command(line)
        else:
            return False
        say("OK")
        return True


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    return s


def accept_loop(lsock, ctx, server, name):
    while True:
        sock, _ = lsock.accept()
        say("CONNECTION %s" % name)
        try:
            sock = ctx.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError):
            sock.close()
            continue
        threading.Thread(target=server.serve, args=(sock,), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--key", required=True)
    ap.add_argument("--secret", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--tls-key", required=True)
    ap.add_argument("--page-size", type=int, default=100)
    ap.add_argument("--docs-port-file")
    ap.add_argument("--no-recorder", action="store_true")
    args = ap.parse_args()
    server = GDrive2Server(args)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.tls_key)
    api, docs = listen(), listen()
    if args.docs_port_file:
        with open(args.docs_port_file + ".tmp", "w") as f:
            f.write("%d\n" % docs.getsockname()[1])
        os.replace(args.docs_port_file + ".tmp", args.docs_port_file)
    threading.Thread(target=accept_loop, args=(docs, ctx, server, "docs"), daemon=True).start()
    say("PORT %d" % api.getsockname()[1])
    threading.Thread(target=cloudfake.commands, args=(server,), daemon=True).start()
    accept_loop(api, ctx, server, "api")


if __name__ == "__main__":
    main()
