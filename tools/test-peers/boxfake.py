#!/usr/bin/env python3
"""A Box account in memory, on the cloud test harness (cloudfake.py), for the Box backend's tests.

Three listeners on 127.0.0.1, on ports the system chooses, told on the first lines as
  PORT <api port>      the API host: authorisation page, token endpoint and the /2.0 calls
  UPLOAD <port>        the upload host: multipart uploads below /api/2.0/files
  DOWNLOAD <port>      the download host the content calls redirect to; it refuses (403) every
                       request that carries an Authorization header
With --cert and --tls-key (the tests' CA, tools/test-peers/test-ca.sh) all three speak TLS.
It ends at the end of its standard input.

The account: one user (--user-id, --user-name), a quota of --quota bytes, the client
--client ID:SECRET. Items live in a tree below the root folder "0"; ids are decimal texts.

API host:
  GET  /api/oauth2/authorize?response_type=code&client_id&redirect_uri&state
       302 to redirect_uri with a fresh code and the state ("AUTHORIZE <query>" is printed)
  POST /oauth2/token   form grant_type=authorization_code (code, client_id, client_secret,
       redirect_uri) or grant_type=refresh_token: {"access_token", "refresh_token",
       "expires_in", "token_type": "bearer"}. Refresh tokens rotate: each is good once.
       A refusal is 400 {"error": "invalid_grant"|"invalid_client", "error_description"}.
  GET  /2.0/users/me
  GET  /2.0/folders/<id>/items?usemarker=true&limit=N[&marker=M]   pages of --page-size at most
  GET  /2.0/folders/<id>, /2.0/files/<id>
  POST /2.0/folders {"name", "parent": {"id"}}                      201, 409 item_name_in_use
  PUT  /2.0/files/<id>, /2.0/folders/<id> {"name"?, "parent"?: {"id"}}  move and rename
  POST /2.0/files/<id>/copy, /2.0/folders/<id>/copy {"parent": {"id"}, "name"?}
  DELETE /2.0/files/<id>; DELETE /2.0/folders/<id>[?recursive=true]  (400 folder_not_empty)
  OPTIONS /2.0/files/content {"name", "parent": {"id"}, "size"}    the preflight check
  GET  /2.0/files/<id>/content   302, "location" on the download host
Upload host:
  POST /api/2.0/files/content, /api/2.0/files/<id>/content (If-Match)  multipart/form-data
       with the part "attributes" ({"name", "parent": {"id"}}) before the part "file":
       201 {"total_count": 1, "entries": [file]}
Every /2.0 and upload call needs "Authorization: Bearer <a live access token>", else 401.
Errors are Box error objects {"type": "error", "status", "code", "message", "request_id"}.

Faults, on standard input as in cloudfake.py (FAULT <json>, CLEAR), with the harness's kinds
(status, cut, cut_body, oversize) and these of Box:
  hostile     a listing page whose entries are named "../x", "", "a/b" and "ok"
  truncated   a 200 whose JSON body is cut right after a comma
  wrong_sha1  the download host sends the file with its first byte changed
  expire      every access token issued so far dies (the request then gets 401)
  refuse_refresh  the next refresh grant is refused with invalid_grant
  delay       the answer waits "seconds" (default 2) first, other requests going on meanwhile
Other commands, each answered as shown:
  GRANT                      "TOKEN <access> <refresh>", a fresh pair as a consent would give
  MKDIR <path>               "OK"; PUTFILE <path> <hex>  "OK"; FILLFILE <path> <size> "OK"
  MANY <folder> <n>          "OK": the folder made with n empty files f000000.dat ... in it
  LIST                       "ITEM <path> <type> <size> <sha1>" per item, then "END"
  STATS                      "REFRESHES <n> GRANTS <n>"
  CONNS                      "CONNS <api> <upload> <download>": the connections each host accepted
"""
import argparse
import datetime
import hashlib
import json
import os
import secrets
import socket
import ssl
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cloudfake  # noqa: E402
from cloudfake import LOCK, say  # noqa: E402

CURRENT = threading.local()  # the role of the listener that took the connection of this thread


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class Account:
    def __init__(self):
        self.items = {"0": {"type": "folder", "id": "0", "name": "All Files", "parent": None,
                            "data": b"", "created": 1600000000, "modified": 1600000000}}
        self.next_id = 100
        self.now = 1700000000

    def new_id(self):
        self.next_id += 1
        return str(self.next_id)

    def children(self, fid):
        return sorted((i for i in self.items.values() if i["parent"] == fid), key=lambda i: i["id"])

    def child_named(self, fid, name):
        for i in self.items.values():
            if i["parent"] == fid and i["name"].lower() == name.lower():
                return i
        return None

    def add(self, kind, name, parent, data=b""):
        self.now += 1
        item = {"type": kind, "id": self.new_id(), "name": name, "parent": parent, "data": data,
                "created": self.now, "modified": self.now}
        self.items[item["id"]] = item
        return item

    def path_of(self, item):
        parts = []
        while item["parent"] is not None:
            parts.append(item["name"])
            item = self.items[item["parent"]]
        return "/" + "/".join(reversed(parts))

    def make_path(self, path, kind, data=b""):
        fid = "0"
        names = [n for n in path.split("/") if n]
        for n in names[:-1]:
            c = self.child_named(fid, n) or self.add("folder", n, fid)
            fid = c["id"]
        old = self.child_named(fid, names[-1])
        if old:
            old["data"] = data
            return old
        return self.add(kind, names[-1], fid, data)

    def remove(self, item):
        for c in self.children(item["id"]):
            self.remove(c)
        del self.items[item["id"]]

    def copy(self, item, parent, name):
        new = self.add(item["type"], name, parent, item["data"])
        for c in self.children(item["id"]):
            self.copy(c, new["id"], c["name"])
        return new

    def is_below(self, fid, ancestor):
        while fid is not None:
            if fid == ancestor:
                return True
            fid = self.items[fid]["parent"]
        return False

    def json_of(self, item):
        out = {"type": item["type"], "id": item["id"], "etag": "0", "name": item["name"],
               "item_status": "active", "created_at": iso(item["created"]),
               "modified_at": iso(item["modified"]),
               "parent": {"type": "folder", "id": item["parent"]} if item["parent"] else None}
        if item["type"] == "file":
            out["size"] = len(item["data"])
            out["sha1"] = hashlib.sha1(item["data"]).hexdigest()
        else:
            out["size"] = sum(len(i["data"]) for i in self.items.values() if self.is_below(i["id"], item["id"]))
        return out


class BoxServer(cloudfake.Server):
    def __init__(self, args):
        super().__init__(args)
        self.acct = Account()
        self.client_id, _, self.client_secret = args.client.partition(":")
        self.codes = {}
        self.access = set()
        self.refresh = set()
        self.refreshes = 0
        self.grants = 0
        self.accepted = {"api": 0, "upload": 0, "download": 0}
        self.downloads = {}
        self.ports = {}

    def take_fault(self, req):
        fault = super().take_fault(req)
        # A slow answer holds no lock while it waits: other requests go on meanwhile.
        if fault and fault["kind"] == "delay":
            time.sleep(float(fault.get("seconds", 2)))
            return None
        return fault

    # -- answers
    def error(self, status, code, message, extra=b"", headers=None):
        body = json.dumps({"type": "error", "status": status, "code": code, "message": message,
                           "request_id": "r1"}).encode()
        return self.reply(status, body, [("Content-Type", "application/json")] + (headers or []), "Error")

    def js(self, status, obj):
        return self.reply(status, json.dumps(obj).encode(), [("Content-Type", "application/json")])

    def issue(self):
        access, refresh = "acc+" + secrets.token_hex(8), "ref/" + secrets.token_hex(8)
        self.access.add(access)
        self.refresh.add(refresh)
        return access, refresh

    def item_or_404(self, iid, kind=None):
        item = self.acct.items.get(iid)
        if item is None or (kind and item["type"] != kind):
            return None, self.error(404, "not_found", "Item is trashed or not found")
        return item, None

    def conflict(self, existing):
        return self.error(409, "item_name_in_use", "Item with the same name already exists",
                          json.dumps({"conflicts": [self.acct.json_of(existing)]}).encode())

    # -- the three hosts
    def handle(self, req, fault):
        role = getattr(CURRENT, "role", "api")
        kind = fault["kind"] if fault else None
        if kind == "expire":
            self.access.clear()
        if kind == "truncated":
            return self.reply(200, b'{"total_count":3,"entries":[{"type":"folder","id":"5",',
                              [("Content-Type", "application/json")])
        if role == "download":
            return self.download(req, kind)
        path = req.path
        if role == "api" and path == "/api/oauth2/authorize":
            return self.authorize(req)
        if role == "api" and path == "/oauth2/token" and req.method == "POST":
            return self.token(req, kind)
        auth = req.header("Authorization") or ""
        if not auth.startswith("Bearer ") or auth[7:] not in self.access:
            return self.reply(401, b"", [("WWW-Authenticate", 'Bearer realm="Service", error="invalid_token"')],
                              "Unauthorized")
        if role == "upload":
            return self.upload(req)
        try:
            body = json.loads(req.body.decode() or "{}") if req.method in ("POST", "PUT", "OPTIONS") else {}
        except ValueError:
            return self.error(400, "bad_request", "Invalid JSON")
        parts = path.split("/")[1:]
        if parts[:1] != ["2.0"]:
            return self.error(404, "not_found", "no such call")
        parts = parts[1:]
        if parts == ["users", "me"]:
            used = sum(len(i["data"]) for i in self.acct.items.values())
            return self.js(200, {"type": "user", "id": self.args.user_id, "name": self.args.user_name,
                                 "login": "user@example.test", "space_amount": float(self.args.quota),
                                 "space_used": used, "max_upload_size": 1 << 40, "status": "active"})
        if parts == ["files", "content"] and req.method == "OPTIONS":
            return self.preflight(body)
        if len(parts) >= 2 and parts[0] in ("files", "folders"):
            return self.item_call(req, parts, body, kind)
        if parts == ["folders"] and req.method == "POST":
            return self.make_folder(body)
        return self.error(404, "not_found", "no such call")

    def authorize(self, req):
        q = req.query
        say("AUTHORIZE " + json.dumps(q))
        if q.get("client_id") != self.client_id or q.get("response_type") != "code":
            return self.error(400, "invalid_client", "unknown client")
        code = "code/" + secrets.token_hex(6)
        self.codes[code] = q.get("redirect_uri", "")
        target = q.get("redirect_uri", "") + ("&" if "?" in q.get("redirect_uri", "") else "?") + \
            urllib.parse.urlencode({"code": code, "state": q.get("state", "")})
        return self.reply(302, b"", [("Location", target)], "Found")

    def token(self, req, kind):
        form = dict(urllib.parse.parse_qsl(req.body.decode()))
        if form.get("client_id") != self.client_id or form.get("client_secret") != self.client_secret:
            return self.js(400, {"error": "invalid_client", "error_description": "The client credentials are invalid"})
        grant = form.get("grant_type")
        if grant == "authorization_code":
            if self.codes.pop(form.get("code", ""), None) is None:
                return self.js(400, {"error": "invalid_grant", "error_description": "Auth code doesn't exist or is invalid"})
            self.grants += 1
        elif grant == "refresh_token":
            rt = form.get("refresh_token", "")
            if kind == "refuse_refresh" or rt not in self.refresh:
                return self.js(400, {"error": "invalid_grant", "error_description": "Invalid refresh token"})
            self.refresh.discard(rt)
            self.refreshes += 1
        else:
            return self.js(400, {"error": "unsupported_grant_type", "error_description": "bad grant"})
        access, refresh = self.issue()
        return self.js(200, {"access_token": access, "refresh_token": refresh, "expires_in": 3600,
                             "restricted_to": [], "token_type": "bearer"})

    def listing(self, req, fid, hostile):
        limit = max(1, min(int(req.query.get("limit", "100") or 100), 1000, self.args.page_size))
        kids = self.acct.children(fid)
        marker = req.query.get("marker", "")
        start = 0
        if marker:
            start = next((n for n, k in enumerate(kids) if k["id"] > marker), len(kids))
        page = kids[start: start + limit]
        entries = [self.acct.json_of(k) for k in page]
        if hostile:
            for n, name in enumerate(("../x", "", "a/b", "ok")):
                entries.append({"type": "file", "id": "9%03d" % n, "name": name, "item_status": "active",
                                "size": 1, "sha1": "00" * 20, "created_at": iso(self.acct.now),
                                "modified_at": iso(self.acct.now)})
        out = {"entries": entries, "limit": limit}
        if start + limit < len(kids):
            out["next_marker"] = page[-1]["id"]
        return self.js(200, out)

    def item_call(self, req, parts, body, kind):
        kindname = "file" if parts[0] == "files" else "folder"
        item, err = self.item_or_404(parts[1], kindname)
        if err:
            return err
        rest = parts[2:]
        if kindname == "folder" and rest == ["items"] and req.method == "GET":
            return self.listing(req, item["id"], kind == "hostile")
        if rest == [] and req.method == "GET":
            return self.js(200, self.acct.json_of(item))
        if rest == ["content"] and req.method == "GET" and kindname == "file":
            ticket = secrets.token_hex(8)
            self.downloads[ticket] = item["id"]
            scheme = "https" if self.args.cert else "http"
            return self.reply(302, b"", [("Location", "%s://127.0.0.1:%d/d/%s/file?x=1"
                                          % (scheme, self.download_port, ticket))], "Found")
        if rest == [] and req.method == "PUT":
            parent = (body.get("parent") or {}).get("id", item["parent"])
            name = body.get("name", item["name"])
            if parent not in self.acct.items or self.acct.items[parent]["type"] != "folder":
                return self.error(404, "not_found", "parent not found")
            if kindname == "folder" and self.acct.is_below(parent, item["id"]):
                return self.error(400, "bad_request", "cannot move a folder into itself")
            other = self.acct.child_named(parent, name)
            if other and other is not item:
                return self.conflict(other)
            item["parent"], item["name"] = parent, name
            return self.js(200, self.acct.json_of(item))
        if rest == ["copy"] and req.method == "POST":
            parent = (body.get("parent") or {}).get("id")
            name = body.get("name", item["name"])
            if parent not in self.acct.items:
                return self.error(404, "not_found", "parent not found")
            other = self.acct.child_named(parent, name)
            if other:
                return self.conflict(other)
            return self.js(201, self.acct.json_of(self.acct.copy(item, parent, name)))
        if rest == [] and req.method == "DELETE":
            if item["id"] == "0":
                return self.error(403, "access_denied_insufficient_permissions", "root")
            if kindname == "folder" and self.acct.children(item["id"]) and req.query.get("recursive") != "true":
                return self.error(400, "folder_not_empty", "Cannot delete - folder not empty")
            self.acct.remove(item)
            return self.reply(204, b"", [], "No Content")
        return self.error(405, "method_not_allowed", "Method Not Allowed")

    def make_folder(self, body):
        name, parent = body.get("name", ""), (body.get("parent") or {}).get("id")
        if parent not in self.acct.items or self.acct.items[parent]["type"] != "folder":
            return self.error(404, "not_found", "parent not found")
        if not name or name in (".", "..") or "/" in name or "\\" in name:
            return self.error(400, "bad_request", "bad name")
        other = self.acct.child_named(parent, name)
        if other:
            return self.conflict(other)
        return self.js(201, self.acct.json_of(self.acct.add("folder", name, parent)))

    def preflight(self, body):
        size = int(body.get("size", 0))
        used = sum(len(i["data"]) for i in self.acct.items.values())
        if used + size > self.args.quota:
            return self.error(403, "storage_limit_exceeded", "Account storage limit reached")
        parent = (body.get("parent") or {}).get("id")
        if parent not in self.acct.items:
            return self.error(404, "not_found", "parent not found")
        other = self.acct.child_named(parent, body.get("name", ""))
        if other:
            return self.conflict(other)
        return self.js(200, {"upload_url": "https://upload.example.test/api/2.0/files/content", "upload_token": "t"})

    def upload(self, req):
        parts = req.path.split("/")[1:]
        if req.method != "POST" or parts[:3] != ["api", "2.0", "files"] or parts[-1] != "content":
            return self.error(404, "not_found", "no such call")
        ctype = req.header("Content-Type") or ""
        boundary = ctype.partition("boundary=")[2].strip('"')
        if not ctype.startswith("multipart/form-data") or not boundary:
            return self.error(400, "bad_request", "multipart form expected")
        fields = {}
        for part in req.body.split(b"--" + boundary.encode())[1:]:
            if part.startswith(b"--"):
                break
            head, _, data = part.partition(b"\r\n\r\n")
            if data.endswith(b"\r\n"):
                data = data[:-2]
            hd = head.decode("latin-1")
            name = hd.partition('name="')[2].partition('"')[0]
            fields[name] = data
        if "attributes" not in fields or "file" not in fields:
            return self.error(400, "bad_request", "attributes and file parts expected")
        if req.body.find(b'name="attributes"') > req.body.find(b'name="file"'):
            return self.error(400, "bad_request", "attributes must come before the file")
        attrs = json.loads(fields["attributes"].decode())
        data = fields["file"]
        used = sum(len(i["data"]) for i in self.acct.items.values())
        if used + len(data) > self.args.quota:
            return self.error(403, "storage_limit_exceeded", "Account storage limit reached")
        if len(parts) == 5:  # a new version of the file parts[3]
            item, err = self.item_or_404(parts[3], "file")
            if err:
                return err
            item["data"] = data
            self.acct.now += 1
            item["modified"] = self.acct.now
        else:
            parent = (attrs.get("parent") or {}).get("id")
            if parent not in self.acct.items or self.acct.items[parent]["type"] != "folder":
                return self.error(404, "not_found", "parent not found")
            other = self.acct.child_named(parent, attrs.get("name", ""))
            if other:
                return self.conflict(other)
            item = self.acct.add("file", attrs.get("name", ""), parent, data)
        return self.js(201, {"total_count": 1, "entries": [self.acct.json_of(item)]})

    def download(self, req, kind):
        if req.header("Authorization") is not None:
            say("DOWNLOAD-AUTH-REFUSED")
            return self.error(403, "access_denied", "this host takes no Authorization header")
        parts = req.path.split("/")
        iid = self.downloads.get(parts[2]) if len(parts) > 2 and parts[1] == "d" else None
        if iid is None or iid not in self.acct.items:
            return self.error(404, "not_found", "no such download")
        data = self.acct.items[iid]["data"]
        if kind == "wrong_sha1" and data:
            data = bytes([data[0] ^ 0xFF]) + data[1:]
        return self.reply(200, data, [("Content-Type", "application/octet-stream")])

    def serve_as(self, sock, role):
        CURRENT.role = role
        self.serve(sock)


def commands(server):
    for line in sys.stdin:
        line = line.strip()
        word, _, rest = line.partition(" ")
        with LOCK:
            if word == "FAULT":
                server.faults.append(json.loads(rest))
                say("OK")
            elif word == "CLEAR":
                server.faults = []
                say("OK")
            elif word == "GRANT":
                say("TOKEN %s %s" % server.issue())
            elif word == "MKDIR":
                server.acct.make_path(urllib.parse.unquote(rest), "folder")
                say("OK")
            elif word == "PUTFILE":
                p, _, hexdata = rest.partition(" ")
                server.acct.make_path(urllib.parse.unquote(p), "file", bytes.fromhex(hexdata))
                say("OK")
            elif word == "MANY":
                p, _, n = rest.partition(" ")
                folder = server.acct.make_path(urllib.parse.unquote(p), "folder")
                for i in range(int(n)):
                    server.acct.add("file", "f%06d.dat" % i, folder["id"])
                say("OK")
            elif word == "FILLFILE":
                p, _, n = rest.partition(" ")
                data = (bytes(range(251)) * (int(n) // 251 + 1))[: int(n)]
                server.acct.make_path(urllib.parse.unquote(p), "file", data)
                say("OK")
            elif word == "LIST":
                for item in sorted(server.acct.items.values(), key=server.acct.path_of):
                    if item["id"] != "0":
                        say("ITEM %s %s %d %s" % (urllib.parse.quote(server.acct.path_of(item)), item["type"],
                                                  len(item["data"]), hashlib.sha1(item["data"]).hexdigest()))
                say("END")
            elif word == "STATS":
                say("REFRESHES %d GRANTS %d" % (server.refreshes, server.grants))
            elif word == "CONNS":
                say("CONNS %d %d %d" % (server.accepted["api"], server.accepted["upload"], server.accepted["download"]))
    os._exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--client", default="boxclientid0000000000000000000001:boxsecret00000000000000000000001")
    ap.add_argument("--user-id", default="2001")
    ap.add_argument("--user-name", default="Test User")
    ap.add_argument("--quota", type=int, default=1 << 40)
    ap.add_argument("--page-size", type=int, default=1000)
    ap.add_argument("--no-recorder", action="store_true")
    args = ap.parse_args()
    server = BoxServer(args)
    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.tls_key)
    socks = []
    for role in ("api", "upload", "download"):
        lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        lsock.bind(("127.0.0.1", 0))
        lsock.listen(64)
        server.ports[lsock.getsockname()[1]] = role
        socks.append(lsock)
    server.download_port = socks[2].getsockname()[1]
    say("PORT %d" % socks[0].getsockname()[1])
    say("UPLOAD %d" % socks[1].getsockname()[1])
    say("DOWNLOAD %d" % socks[2].getsockname()[1])
    threading.Thread(target=commands, args=(server,), daemon=True).start()

    def accept(lsock):
        port = lsock.getsockname()[1]
        while True:
            sock, _ = lsock.accept()
            # An answer's last segment goes out at once, as a service's front end sends it.
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with LOCK:
                server.accepted[server.ports[port]] += 1
            if ctx:
                try:
                    sock = ctx.wrap_socket(sock, server_side=True)
                except (ssl.SSLError, OSError):
                    sock.close()
                    continue
            threading.Thread(target=server.serve_as, args=(sock, server.ports[port]), daemon=True).start()

    for lsock in socks[1:]:
        threading.Thread(target=accept, args=(lsock,), daemon=True).start()
    accept(socks[0])


if __name__ == "__main__":
    main()
