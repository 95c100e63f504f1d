#!/usr/bin/env python3
"""The Microsoft drive fake of the cloud harness: OneDrive, Microsoft Graph and a SharePoint
team-site library in memory, with the sign-in endpoints they need, written from the public
interfaces as the msdrive:// backend uses them.

Like cloudfake.py (whose connection reader, request parser, recorder and fault switch it shares)
it listens on 127.0.0.1 on a port the system chooses and prints "PORT <n>"; a second port serves
the pre-authenticated download URLs and is printed as "DLPORT <n>". With --cert and --key both
speak TLS. It ends at the end of its standard input.

Drives, one store each, chosen by the API prefix of the request path:
  /_api/v2.0/me   a personal drive ("driveType": "personal"), current item format
  /v1.0           a business drive ("driveType": "business"), current item format, and the
                  Graph discovery calls /v1.0/me/drives, /v1.0/sites/root,
                  /v1.0/sites/root/sharepointIds/siteUrl and /v1.0/me/followedSites
  /_api/v1.0      a team-site library ("@odata.type": "#Microsoft.FileServices.Drive"), the
                  older item format (/drive/files/...), and the web API uploads under /_api/web
Item calls: /drive, /drive/root, /drive/root:<path>[:/children|:/content|:/upload.createSession|
:/action.copy], /drive/root/children, /drive/items/<id>[/children|/content|:/<name>:/content|
/copy], GET, POST (folders), PATCH (name, parentReference, fileSystemInfo; "if-match" checked
against the eTag unless "*"), DELETE; listings in pages of "top" ("$top") items with an absolute
"@odata.nextLink" on this host; upload sessions at /upload/<id> (fragments must be multiples of
327,680 bytes but the last; 202 with "nextExpectedRanges", 201 with the item at the end; GET
reports the state, DELETE ends it); copies answered 202 with a "Location" at /monitor/<id>,
which reports "inProgress" --copy-polls times, then "completed" (or "failed" by a fault).
Every call but the sign-in pages, the redirect page and the download port needs "Authorization:
Bearer <token>" with a token this fake issued; others get 401 InvalidAuthenticationToken.
Download URLs ("@content.downloadUrl") refuse any request with an Authorization header (401).

Sign-in: GET /common/oauth2/v2.0/authorize, /oauth20_authorize.srf and /common/oauth2/authorize
answer 302 to the redirect_uri with "code" and "state" as given; POST /common/oauth2/v2.0/token,
/oauth20_token.srf and /common/oauth2/token take the authorization_code and refresh_token grants
of --client "<id>:<secret>" (repeatable), else 400 invalid_client / invalid_grant. GET
/oauth2_redir forwards the browser to --callback with the query unchanged.

Commands on standard input, each answered "OK" (LIST ends with "END"):
  FAULT <json>   as cloudfake.py ("after": n lets the first n matching requests pass); kinds: status (with "code"/"message" as a Graph error body and
                 "retry_after"), cut, cut_body, oversize, hostile (the listing holds the names
                 "../x", "\n../x", "", "a/b", ".." and "ok"), bad_sha1 (items report a sha1Hash
                 that is not their content's), empty_ranges (a 202 fragment reply with an empty
                 "nextExpectedRanges"), copy_failed, copy_stuck (the monitor never completes),
                 expire (the request's token is refused once as expired)
  CLEAR          drops every fault
  PUT <drive> <path> <hex>   stores a file (drive: personal, business or teamsite); folders on
                 the way are made
  MKDIR <drive> <path>
  MANY <drive> <path> <n> [<size>]   n files f000000.dat ... of size bytes in a folder (made if need be)
  TOKEN <access> <refresh>   a token pair as if signed in
  EXPIRE         every access token issued so far is refused from now on
  REVOKE         every refresh token issued so far is refused (invalid_grant)
  SITE <json>    replaces the followed sites' list ([{"name":..,"webUrl":..}, ...])
  LIST           "ITEM <drive> <path> <size> <sha1>" for each file, "DIR <drive> <path>" for each
                 folder, then "END"
"""
import argparse
import base64
import datetime
import hashlib
import json
import os
import socket
import ssl
import sys
import threading
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cloudfake import LOCK, Closed, Conn, Request, say  # noqa: E402

FRAGMENT = 327680
KINDS = {"/_api/v2.0/me": "personal", "/v1.0": "business", "/_api/v1.0": "teamsite"}


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def parse_iso(text):
    text = text.split(".")[0].rstrip("Z")
    return int(datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S")
               .replace(tzinfo=datetime.timezone.utc).timestamp())


class Item:
    def __init__(self, name, parent, folder, data=b"", now=1700000000):
        self.id = uuid.uuid4().hex.upper()
        self.guid = str(uuid.uuid4()).upper()
        self.name = name
        self.parent = parent
        self.folder = folder
        self.data = data
        self.ctime = now
        self.mtime = now
        self.version = 1

    @property
    def etag(self):
        return "\"{%s},%d\"" % (self.guid, self.version)


class Drive:
    def __init__(self, kind):
        self.kind = kind
        self.root = Item("root", None, True)
        self.items = {self.root.id: self.root}
        # Bumped by every change of names or places; a folder's sorted children are kept until
        # then, so that paging through a large folder does not sort it once a page.
        self.gen = 0
        self.kids = {}
        self.names = {}

    def children(self, folder):
        kept = self.kids.get(folder.id)
        if kept is not None and kept[0] == self.gen:
            return kept[1]
        out = sorted((i for i in self.items.values() if i.parent is folder), key=lambda i: i.name.lower())
        self.kids[folder.id] = (self.gen, out)
        return out

    def child(self, folder, name):
        return self.names.get((folder.id, name.lower()))

    # The name index: the first item of a name in a folder, as a walk over the items finds it.
    def index(self, item):
        if item.parent is not None:
            self.names.setdefault((item.parent.id, item.name.lower()), item)

    def unindex(self, item):
        if item.parent is None:
            return
        key = (item.parent.id, item.name.lower())
        if self.names.get(key) is item:
            del self.names[key]
            for i in self.items.values():
                if i is not item and i.parent is item.parent and i.name.lower() == key[1]:
                    self.names[key] = i
                    break

    def by_path(self, path):
        node = self.root
        for part in [p for p in path.split("/") if p]:
            node = self.child(node, part) if node.folder else None
            if node is None:
                return None
        return node

    def path_of(self, item):
        parts = []
        while item is not None and item is not self.root:
            parts.append(item.name)
            item = item.parent
        return "/" + "/".join(reversed(parts))

    def make(self, parent, name, folder, data=b""):
        old = self.child(parent, name)
        if old is not None and not folder and not old.folder:
            old.data, old.version, old.mtime = data, old.version + 1, old.mtime
            return old
        item = Item(name, parent, folder, data)
        self.items[item.id] = item
        self.index(item)
        self.gen += 1
        return item

    def ensure(self, path, folder=True):
        node = self.root
        for part in [p for p in path.split("/") if p]:
            nxt = self.child(node, part)
            if nxt is None:
                nxt = self.make(node, part, folder=True)
            node = nxt
        return node

    def remove(self, item):
        for c in self.children(item):
            self.remove(c)
        if self.items.pop(item.id, None) is not None:
            self.unindex(item)
        self.gen += 1


class Fake:
    def __init__(self, args):
        self.args = args
        self.drives = {k: Drive(k) for k in KINDS.values()}
        self.faults = []
        self.access = {}   # token -> valid
        self.refresh = {}  # token -> valid
        self.codes = {}
        self.sessions = {}
        self.monitors = {}
        self.clients = dict(c.split(":", 1) for c in args.client)
        self.dlport = 0
        self.sites = [{"name": "Team Site", "webUrl": "https://127.0.0.1:%d/teamlib" % args.port}]

    # -- shared pieces
    def take_fault(self, req):
        with LOCK:
            for f in self.faults:
                if f.get("method") and f["method"] != req.method:
                    continue
                if f.get("path") and f["path"] not in req.target:
                    continue
                if f.get("count", 1) <= 0:
                    continue
                if f.get("after", 0) > 0:
                    f["after"] -= 1
                    continue
                f["count"] = f.get("count", 1) - 1
                return f
        return None

    @staticmethod
    def reply(status, body=b"", headers=None, reason="OK"):
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        for k, v in (headers or []):
            head += "%s: %s\r\n" % (k, v)
        if not any(k.lower() == "content-length" for k, _ in (headers or [])):
            head += "Content-Length: %d\r\n" % len(body)
        return head.encode() + b"\r\n", body

    def json(self, status, obj, headers=None):
        return self.reply(status, json.dumps(obj).encode(), [("Content-Type", "application/json")] + (headers or []))

    def error(self, status, code, message, headers=None):
        return self.json(status, {"error": {"code": code, "message": message}}, headers)

    def base(self, req):
        return "https://" + (req.header("Host") or "127.0.0.1")

    # -- item bodies
    def item_json(self, drive, item, req, fault):
        if drive.kind == "teamsite":
            out = {"type": "Folder" if item.folder else "File", "id": item.id, "name": item.name,
                   "eTag": item.etag, "dateTimeCreated": iso(item.ctime),
                   "dateTimeLastModified": iso(item.mtime), "size": 0 if item.folder else len(item.data),
                   "webUrl": self.base(req) + "/teamlib" + urllib.parse.quote(drive.path_of(item))}
            if item.folder:
                out["childCount"] = len(drive.children(item))
            else:
                out["contentUrl"] = self.base(req) + "/_api/v1.0/drive/files/%s/content" % item.id
            return out
        out = {"id": item.id, "name": item.name, "eTag": item.etag, "cTag": item.etag,
               "createdDateTime": iso(item.ctime), "lastModifiedDateTime": iso(item.mtime),
               "fileSystemInfo": {"createdDateTime": iso(item.ctime), "lastModifiedDateTime": iso(item.mtime)},
               "size": sum(len(i.data) for i in drive.items.values() if self.below(i, item)) if item.folder
               else len(item.data),
               "parentReference": {"id": item.parent.id if item.parent else "",
                                   "path": "/drive/root:" + (drive.path_of(item.parent) if item.parent else "")}}
        if item.folder:
            out["folder"] = {"childCount": len(drive.children(item))}
        else:
            sha1 = hashlib.sha1(item.data).hexdigest().upper()
            if fault and fault["kind"] == "bad_sha1":
                sha1 = hashlib.sha1(item.data + b"x").hexdigest().upper()
            # Business drives name their content by a 28-character Base64 hash, not by SHA-1.
            hashes = {"quickXorHash": base64.b64encode(bytes.fromhex(sha1)).decode()} \
                if drive.kind == "business" else {"sha1Hash": sha1}
            out["file"] = {"mimeType": "application/octet-stream", "hashes": hashes}
            out["@content.downloadUrl"] = "https://127.0.0.1:%d/dl/%s?sig=%s" % (self.dlport, item.id, uuid.uuid4().hex)
        if drive.kind == "business":
            del out["fileSystemInfo"]["createdDateTime"]
        return out

    @staticmethod
    def below(item, folder):
        while item is not None:
            if item.parent is folder:
                return True
            item = item.parent
        return False

    def hostile_items(self, drive, req):
        out = []
        for name in ("../x", "\n../x", "", "a/b", "..", "ok"):
            it = Item(name, drive.root, False, b"hostile")
            out.append(self.item_json(drive, it, req, None))
        return out

    def drive_json(self, drive, req):
        used = sum(len(i.data) for i in drive.items.values())
        out = {"id": "drive-" + drive.kind, "driveType": drive.kind if drive.kind != "teamsite" else "documentLibrary",
               "name": {"personal": "OneDrive", "business": "OneDrive", "teamsite": "Documents"}[drive.kind],
               "owner": {"user": {"id": "user-1", "displayName": "Test User"}},
               "quota": {"total": self.args.quota, "remaining": self.args.quota - used, "used": used},
               "webUrl": self.base(req) + ("/teamlib" if drive.kind == "teamsite" else "/personal/test")}
        if drive.kind == "teamsite":
            out["@odata.type"] = "#Microsoft.FileServices.Drive"
        return out

    # -- the sign-in endpoints
    def signin(self, req):
        p = req.path
        if req.method == "GET" and p in ("/common/oauth2/v2.0/authorize", "/oauth20_authorize.srf",
                                         "/common/oauth2/authorize"):
            cid = req.query.get("client_id", "")
            if cid not in self.clients:
                return self.reply(400, b"unknown client_id", [("Content-Type", "text/plain")], "Bad Request")
            code = "code-" + uuid.uuid4().hex
            self.codes[code] = cid
            q = {"code": code}
            if "state" in req.query:
                q["state"] = req.query["state"]
            target = req.query.get("redirect_uri", "") + "?" + urllib.parse.urlencode(q)
            return self.reply(302, b"", [("Location", target)], "Found")
        if req.method == "POST" and p in ("/common/oauth2/v2.0/token", "/oauth20_token.srf",
                                          "/common/oauth2/token"):
            form = dict(urllib.parse.parse_qsl(req.body.decode("latin-1")))
            cid = form.get("client_id", "")
            if cid not in self.clients or self.clients[cid] != form.get("client_secret"):
                return self.json(401, {"error": "invalid_client", "error_description": "bad client"})
            grant = form.get("grant_type")
            if grant == "authorization_code":
                if self.codes.pop(form.get("code", ""), None) != cid:
                    return self.json(400, {"error": "invalid_grant", "error_description": "bad code"})
            elif grant == "refresh_token":
                if not self.refresh.get(form.get("refresh_token", "")):
                    return self.json(400, {"error": "invalid_grant",
                                           "error_description": "The refresh token has expired."})
            else:
                return self.json(400, {"error": "unsupported_grant_type"})
            access, refresh = "acc-" + uuid.uuid4().hex, "ref-" + uuid.uuid4().hex
            self.access[access] = True
            self.refresh[refresh] = True
            return self.json(200, {"token_type": "Bearer", "expires_in": 3600, "access_token": access,
                                   "refresh_token": refresh, "user_id": "user-1"})
        if req.method == "GET" and p == "/oauth2_redir":
            return self.reply(302, b"", [("Location", self.args.callback + "?" + req.rawquery)], "Found")
        return None

    def authorised(self, req, fault):
        auth = req.header("Authorization") or ""
        if not auth.startswith("Bearer "):
            return False
        if fault and fault["kind"] == "expire":
            return False
        return self.access.get(auth[7:], False)

    # -- the API
    def handle(self, req, fault):
        done = self.signin(req)
        if done:
            return done
        if not self.authorised(req, fault):
            return self.error(401, "InvalidAuthenticationToken", "Access token has expired or is not yet valid.",
                              [("WWW-Authenticate", "Bearer")])
        p = req.path
        if p.startswith("/upload/"):
            return self.session_call(req, p[8:], fault)
        if p.startswith("/monitor/"):
            return self.monitor(req, p[9:])
        if p.startswith("/_api/web/"):
            return self.webapi(req, p[len("/_api/web/"):])
        if p.startswith("/v1.0/me/drives"):
            return self.json(200, {"value": [self.drive_json(self.drives["business"], req)]})
        if p == "/v1.0/sites/root":
            return self.json(200, {"id": "site-root", "name": "Root", "webUrl": self.base(req) + "/"})
        if p == "/v1.0/sites/root/sharepointIds/siteUrl":
            return self.json(200, {"value": self.base(req) + "/"})
        if p == "/v1.0/me/followedSites":
            return self.json(200, {"value": self.sites})
        for prefix in ("/_api/v2.0/me", "/_api/v1.0", "/v1.0"):
            if p.startswith(prefix + "/drive"):
                drive = self.drives[KINDS[prefix]]
                rest = p[len(prefix) + 6:]
                if drive.kind == "teamsite":
                    return self.files_call(drive, req, rest, fault)
                return self.drive_call(drive, req, rest, fault)
        return self.error(404, "itemNotFound", "no such call")

    def listing(self, drive, req, folder, fault):
        if fault and fault["kind"] == "hostile":
            return self.json(200, {"value": self.hostile_items(drive, req)})
        kids = drive.children(folder)
        top = min(self.args.page_size, int(req.query.get("top", req.query.get("$top", "1000"))))
        skip = int(req.query.get("$skiptoken", "0"))
        page = kids[skip: skip + top]
        out = {"value": [self.item_json(drive, i, req, fault) for i in page]}
        if skip + top < len(kids):
            q = dict(req.query)
            q["$skiptoken"] = str(skip + top)
            out["@odata.nextLink"] = self.base(req) + req.path + "?" + urllib.parse.urlencode(q, safe=",@$")
        return self.json(200, out)

    def resolve(self, drive, rest):
        """(item or None, the action after the item, the path inside the drive)"""
        if rest in ("", "/root"):
            return drive.root, "", "/"
        if rest.startswith("/root/"):
            return drive.root, rest[6:], "/"
        if rest.startswith("/root:"):
            tail = rest[6:]
            path, sep, action = tail.partition(":/")
            if not sep and path.endswith(":"):
                path = path[:-1]
            path = urllib.parse.unquote(path)
            return drive.by_path(path), action, path
        if rest.startswith("/items/"):
            tail = rest[7:]
            ident, _, action = tail.partition("/")
            if ":" in ident:
                ident, _, more = ident.partition(":")
                action = ":" + more + ("/" + action if action else "")
            return drive.items.get(ident), action, None
        return None, None, None

    def body_json(self, req):
        try:
            return json.loads(req.body.decode("utf-8") or "{}")
        except ValueError:
            return None

    def drive_call(self, drive, req, rest, fault):
        if rest == "" and req.method == "GET":
            return self.json(200, self.drive_json(drive, req))
        item, action, path = self.resolve(drive, rest)
        if action is None:
            return self.error(400, "invalidRequest", "bad item address")
        # A new file by parent and name: items/<id>:/<name>:/content, root:/<path>:/content.
        if req.method == "PUT" and (action == "content" or action.startswith(":")):
            if action.startswith(":"):
                name = urllib.parse.unquote(action[1:].split(":")[0].strip("/"))
                parent = item
            else:
                parent = drive.by_path(path.rsplit("/", 1)[0]) if path else None
                name = path.rsplit("/", 1)[-1] if path else ""
            if parent is None or not parent.folder:
                return self.error(404, "itemNotFound", "parent not found")
            old = drive.child(parent, name)
            if old is not None and old.folder:
                return self.error(409, "nameAlreadyExists", "a folder of that name exists")
            new = drive.make(parent, name, False, req.body)
            return self.json(201 if old is None else 200, self.item_json(drive, new, req, fault))
        if req.method == "POST" and action in ("upload.createSession", "createUploadSession"):
            parent_path, _, name = path.rpartition("/")
            parent = drive.by_path(parent_path)
            if parent is None or not parent.folder:
                return self.error(404, "itemNotFound", "parent not found")
            sid = uuid.uuid4().hex
            self.sessions[sid] = {"drive": drive, "parent": parent, "name": name, "data": bytearray(), "total": None}
            return self.json(200, {"uploadUrl": self.base(req) + "/upload/" + sid,
                                   "expirationDateTime": iso(1900000000), "nextExpectedRanges": ["0-"]})
        if item is None:
            return self.error(404, "itemNotFound", "The resource could not be found.")
        if req.method == "GET" and action == "children":
            if not item.folder:
                return self.error(400, "invalidRequest", "not a folder")
            return self.listing(drive, req, item, fault)
        if req.method == "GET" and action == "content":
            return self.reply(302, b"", [("Location", self.item_json(drive, item, req, fault)["@content.downloadUrl"])],
                              "Found")
        if req.method == "GET" and action == "":
            return self.json(200, self.item_json(drive, item, req, fault))
        if req.method == "POST" and action == "children":
            body = self.body_json(req)
            if body is None or not body.get("name"):
                return self.error(400, "invalidRequest", "bad body")
            if drive.child(item, body["name"]) is not None:
                return self.error(409, "nameAlreadyExists", "The specified item name already exists.")
            return self.json(201, self.item_json(drive, drive.make(item, body["name"], "folder" in body), req, fault))
        if req.method == "DELETE" and action == "":
            if item is drive.root:
                return self.error(403, "accessDenied", "the root stays")
            drive.remove(item)
            return self.reply(204)
        if req.method == "PATCH" and action == "":
            return self.patch(drive, req, item, fault)
        if req.method == "POST" and action in ("action.copy", "copy"):
            return self.copy(drive, req, item)
        return self.error(400, "invalidRequest", "unknown call")

    def patch(self, drive, req, item, fault):
        match = req.header("if-match")
        if match and match != "*" and match != item.etag:
            return self.error(412, "resourceModified", "ETag does not match current item's value")
        body = self.body_json(req)
        if body is None:
            return self.error(400, "invalidRequest", "bad body")
        parent = item.parent
        ref = body.get("parentReference")
        if isinstance(ref, dict):
            if "id" in ref:
                parent = drive.items.get(ref["id"])
            elif "path" in ref:
                path = ref["path"]
                path = path[len("/drive/root:"):] if path.startswith("/drive/root:") else path
                parent = drive.by_path(urllib.parse.unquote(path))
            if parent is None or not parent.folder:
                return self.error(404, "itemNotFound", "destination folder not found")
        name = body.get("name", item.name)
        other = drive.child(parent, name)
        if other is not None and other is not item:
            return self.error(409, "nameAlreadyExists", "The specified item name already exists.")
        if parent is not item.parent and self.below(parent, item) or parent is item:
            return self.error(400, "invalidRequest", "a folder cannot move into itself")
        fsi = body.get("fileSystemInfo")
        if isinstance(fsi, dict):
            if "createdDateTime" in fsi:
                item.ctime = parse_iso(fsi["createdDateTime"])
            if "lastModifiedDateTime" in fsi:
                item.mtime = parse_iso(fsi["lastModifiedDateTime"])
        drive.unindex(item)
        item.name, item.parent = name, parent
        drive.index(item)
        drive.gen += 1
        item.version += 1
        return self.json(200, self.item_json(drive, item, req, fault))

    def copy(self, drive, req, item):
        body = self.body_json(req) or {}
        ref = body.get("parentReference") or {}
        dest = drive.items.get(ref.get("id", "")) if "id" in ref else drive.items.get(body.get("destFolderId", ""))
        if dest is None or not dest.folder:
            return self.error(400, "invalidRequest", "destination folder not found")
        name = body.get("name") or body.get("newName") or item.name
        if drive.child(dest, name) is not None:
            return self.error(409, "nameAlreadyExists", "The specified item name already exists.")
        mid = uuid.uuid4().hex
        self.monitors[mid] = {"drive": drive, "source": item, "dest": dest, "name": name, "polls": 0}
        if drive.kind == "teamsite":
            self.finish_copy(self.monitors.pop(mid))
            return self.json(201, self.item_json(drive, drive.child(dest, name), req, None))
        return self.reply(202, b"", [("Location", self.base(req) + "/monitor/" + mid)], "Accepted")

    def finish_copy(self, m):
        drive = m["drive"]

        def clone(src, parent, name):
            new = drive.make(parent, name, src.folder, bytes(src.data))
            new.ctime, new.mtime = src.ctime, src.mtime
            for c in drive.children(src):
                clone(c, new, c.name)
            return new
        return clone(m["source"], m["dest"], m["name"])

    def monitor(self, req, mid):
        m = self.monitors.get(mid)
        if m is None:
            return self.error(404, "itemNotFound", "no such operation")
        if m.get("failed"):
            return self.json(200, {"operation": "itemCopy", "status": "failed", "percentageComplete": 0})
        m["polls"] += 1
        if m.get("stuck") or m["polls"] <= self.args.copy_polls:
            return self.json(202, {"operation": "itemCopy", "status": "inProgress",
                                   "percentageComplete": 50.0})
        new = self.finish_copy(m)
        self.monitors.pop(mid)
        return self.json(200, {"operation": "itemCopy", "status": "completed", "percentageComplete": 100.0,
                               "resourceId": new.id})

    def session_call(self, req, sid, fault):
        s = self.sessions.get(sid)
        if s is None:
            return self.error(404, "itemNotFound", "The upload session was not found.")
        if req.method == "DELETE":
            self.sessions.pop(sid)
            return self.reply(204)
        have = len(s["data"])
        if req.method == "GET":
            return self.json(200, {"nextExpectedRanges": ["%d-" % have]})
        if req.method != "PUT":
            return self.error(400, "invalidRequest", "unknown session call")
        rng = (req.header("Content-Range") or "")
        try:
            unit, _, spec = rng.partition(" ")
            span, _, total = spec.partition("/")
            first, _, last = span.partition("-")
            first, last, total = int(first), int(last), int(total)
        except ValueError:
            return self.error(400, "invalidRange", "bad Content-Range")
        if unit != "bytes" or first != have or last - first + 1 != len(req.body) or last >= total:
            return self.error(416, "invalidRange", "The uploaded fragment does not fit the expected range.")
        if last + 1 < total and len(req.body) % FRAGMENT:
            return self.error(400, "invalidRange", "fragments must be multiples of 320 KiB")
        s["data"] += req.body
        if last + 1 < total:
            ranges = [] if fault and fault["kind"] == "empty_ranges" else ["%d-" % (last + 1)]
            return self.json(202, {"expirationDateTime": iso(1900000000), "nextExpectedRanges": ranges})
        self.sessions.pop(sid)
        drive, parent = s["drive"], s["parent"]
        old = drive.child(parent, s["name"])
        if old is not None and old.folder:
            return self.error(409, "nameAlreadyExists", "a folder of that name exists")
        new = drive.make(parent, s["name"], False, bytes(s["data"]))
        return self.json(201 if old is None else 200, self.item_json(drive, new, req, fault))

    # -- the older format of team sites
    def files_call(self, drive, req, rest, fault):
        if rest == "" and req.method == "GET":
            return self.json(200, self.drive_json(drive, req))
        if not rest.startswith("/files"):
            return self.error(400, "invalidRequest", "team sites answer under /drive/files")
        tail = rest[6:]
        item, action = None, ""
        if tail == "/root" or tail.startswith("/root/"):
            item, action = drive.root, tail[6:]
        elif tail.lower().startswith("/getbypath('"):
            inner = urllib.parse.unquote(tail[len("/getByPath('"):])
            end = 0
            while end < len(inner) and (inner[end] != "'" or inner[end:end + 2] == "''"):
                end += 2 if inner[end:end + 2] == "''" else 1
            if inner[end:end + 2] != "')":
                return self.error(400, "invalidRequest", "unterminated getByPath")
            path, action = inner[:end].replace("''", "'"), inner[end + 3:]
            item = drive.by_path(path)
            if item is None and req.method == "PUT" and action == "content":
                parent_path, _, name = path.rpartition("/")
                parent = drive.by_path(parent_path)
                if parent is None or not parent.folder:
                    return self.error(404, "itemNotFound", "parent not found")
                new = drive.make(parent, name, False, req.body)
                return self.json(201, self.item_json(drive, new, req, fault))
        elif tail.startswith("/"):
            ident, _, action = tail[1:].partition("/")
            item = drive.items.get(ident)
        if item is None:
            return self.error(404, "itemNotFound", "The resource could not be found.")
        if req.method == "GET" and action == "children":
            return self.listing(drive, req, item, fault)
        if req.method == "GET" and action == "content":
            return self.reply(200, item.data, [("Content-Type", "application/octet-stream")])
        if req.method == "PUT" and action == "content":
            if item.folder:
                return self.error(409, "nameAlreadyExists", "a folder of that name exists")
            item.data, item.version = req.body, item.version + 1
            return self.json(200, self.item_json(drive, item, req, fault))
        if req.method == "GET" and action == "":
            return self.json(200, self.item_json(drive, item, req, fault))
        if req.method == "POST" and action == "children":
            body = self.body_json(req) or {}
            if not body.get("name"):
                return self.error(400, "invalidRequest", "bad body")
            if drive.child(item, body["name"]) is not None:
                return self.error(409, "nameAlreadyExists", "The specified item name already exists.")
            folder = str(body.get("type", "")).lower() == "folder"
            return self.json(201, self.item_json(drive, drive.make(item, body["name"], folder), req, fault))
        if req.method == "DELETE" and action == "":
            drive.remove(item)
            return self.reply(204)
        if req.method == "PATCH" and action == "":
            return self.patch(drive, req, item, fault)
        if req.method == "POST" and action == "copy":
            return self.copy(drive, req, item)
        return self.error(400, "invalidRequest", "unknown call")

    def webapi(self, req, rest):
        """StartUpload, ContinueUpload, FinishUpload, CancelUpload and addStub by server-relative URL."""
        drive = self.drives["teamsite"]
        stub = "getFolderByServerRelativeUrl(@folder)/files/addStub(@file)"
        if rest.startswith(stub):
            # The folder by its server-relative path, the file by its name; a StartUpload after
            # the stub opens an upload with the request's body as its first block.
            folder_arg = urllib.parse.unquote(req.query.get("@folder", "")).strip("'")
            if not folder_arg.startswith("/teamlib"):
                return self.error(400, "invalidRequest", "not a path of the library")
            folder = drive.by_path(folder_arg[len("/teamlib"):])
            name = urllib.parse.unquote(req.query.get("@file", "")).strip("'")
            if folder is None or not folder.folder:
                return self.error(404, "itemNotFound", "folder not found")
            if not name or "/" in name:
                return self.error(400, "invalidRequest", "bad file name")
            item = drive.make(folder, name, False, b"")
            tail = urllib.parse.unquote(rest[len(stub):])
            if tail.startswith("/StartUpload("):
                uid = tail[len("/StartUpload("):].rstrip(")").replace("guid", "").strip("'")
                self.sessions[uid] = {"item": item, "data": bytearray(req.body)}
                return self.json(200, {"value": str(len(req.body))})
            return self.json(200, self.item_json(drive, item, req, None))
        arg = urllib.parse.unquote(req.query.get("@file", req.query.get("@folder", ""))).strip("'")
        if not arg.startswith("/teamlib"):
            return self.error(400, "invalidRequest", "not a path of the library")
        path = arg[len("/teamlib"):]
        if not rest.startswith("getFileByServerRelativeUrl(@file)/"):
            return self.error(400, "invalidRequest", "unknown web call")
        call = urllib.parse.unquote(rest[len("getFileByServerRelativeUrl(@file)/"):])
        verb, _, inner = call.partition("(")
        fields = dict(kv.split("=", 1) if "=" in kv else ("uploadId", kv) for kv in inner.rstrip(")").split(","))
        uid = fields.get("uploadId", "").replace("guid", "").strip("'")
        offset = int(fields.get("fileOffset", "'0'").strip("'") or 0)
        item = drive.by_path(path)
        if item is None or item.folder:
            return self.error(404, "itemNotFound", "file not found")
        if verb == "StartUpload":
            self.sessions[uid] = {"item": item, "data": bytearray(req.body)}
            return self.json(200, {"value": str(len(req.body))})
        s = self.sessions.get(uid)
        if s is None or s["item"] is not item:
            return self.error(404, "itemNotFound", "no such upload")
        if verb == "CancelUpload":
            self.sessions.pop(uid)
            return self.reply(204)
        if offset != len(s["data"]):
            return self.error(400, "invalidRange", "offset does not match")
        s["data"] += req.body
        if verb == "ContinueUpload":
            return self.json(200, {"value": str(len(s["data"]))})
        if verb == "FinishUpload":
            self.sessions.pop(uid)
            item.data, item.version = bytes(s["data"]), item.version + 1
            return self.json(200, self.item_json(drive, item, req, None))
        return self.error(400, "invalidRequest", "unknown upload call")

    # -- the download port
    def download(self, req):
        if req.header("Authorization") is not None:
            return self.error(401, "unauthenticated", "pre-authenticated URLs take no Authorization")
        if not req.path.startswith("/dl/"):
            return self.error(404, "itemNotFound", "no such download")
        item = None
        for d in self.drives.values():
            item = item or d.items.get(req.path[4:])
        if item is None or item.folder:
            return self.error(404, "itemNotFound", "no such download")
        data = item.data
        rng = req.header("Range")
        if rng and rng.startswith("bytes="):
            first, _, last = rng[6:].partition("-")
            first = int(first)
            last = int(last) if last else len(data) - 1
            return self.reply(206, data[first:last + 1], [("Content-Range", "bytes %d-%d/%d" % (first, last, len(data)))],
                              "Partial Content")
        return self.reply(200, data, [("Content-Type", "application/octet-stream")])

    def serve(self, sock, downloads):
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
                    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: 300000000\r\n\r\n{\"value\":[")
                    break
                if kind == "status":
                    headers = [("Retry-After", str(fault["retry_after"]))] if "retry_after" in fault else []
                    head, data = self.error(fault["status"], fault.get("code", "serviceNotAvailable"),
                                            fault.get("message", "fault"), headers)
                else:
                    with LOCK:
                        if kind == "copy_failed" or kind == "copy_stuck":
                            for m in self.monitors.values():
                                m["failed" if kind == "copy_failed" else "stuck"] = True
                        head, data = self.download(req) if downloads else self.handle(req, fault)
                if req.method == "HEAD":
                    data = b""
                if kind == "cut_body":
                    sock.sendall(head + data[: len(data) // 2])
                    break
                sock.sendall(head + data)
        except (Closed, ConnectionError, ssl.SSLError, OSError, ValueError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass


def commands(fake):
    for line in sys.stdin:
        line = line.rstrip("\n")
        word, _, rest = line.partition(" ")
        with LOCK:
            if word == "FAULT":
                fake.faults.append(json.loads(rest))
            elif word == "CLEAR":
                fake.faults = []
            elif word == "PUT":
                kind, path, data = (rest.split(" ", 2) + [""])[:3]
                drive = fake.drives[kind]
                path = urllib.parse.unquote(path)
                parent = drive.ensure(path.rsplit("/", 1)[0])
                drive.make(parent, path.rsplit("/", 1)[-1], False, bytes.fromhex(data))
            elif word == "MANY":
                kind, path, count, size = (rest.split(" ") + ["0"])[:4]
                drive = fake.drives[kind]
                folder = drive.ensure(urllib.parse.unquote(path))
                data = b"m" * int(size)
                for n in range(int(count)):
                    item = Item("f%06d.dat" % n, folder, False, data)
                    drive.items[item.id] = item
                    drive.index(item)
                drive.gen += 1
            elif word == "MKDIR":
                kind, path = rest.split(" ", 1)
                fake.drives[kind].ensure(urllib.parse.unquote(path))
            elif word == "TOKEN":
                access, refresh = rest.split(" ", 1)
                fake.access[access] = True
                fake.refresh[refresh] = True
            elif word == "EXPIRE":
                fake.access = {k: False for k in fake.access}
            elif word == "REVOKE":
                fake.refresh = {k: False for k in fake.refresh}
            elif word == "SITE":
                fake.sites = json.loads(rest)
            elif word == "LIST":
                for kind, drive in sorted(fake.drives.items()):
                    for item in sorted(drive.items.values(), key=drive.path_of):
                        if item is drive.root:
                            continue
                        if item.folder:
                            say("DIR %s %s" % (kind, urllib.parse.quote(drive.path_of(item))))
                        else:
                            say("ITEM %s %s %d %s" % (kind, urllib.parse.quote(drive.path_of(item)), len(item.data),
                                                      hashlib.sha1(item.data).hexdigest()))
                say("END")
                continue
            else:
                say("UNKNOWN " + word)
                continue
        say("OK")
    os._exit(0)


def listen():
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(64)
    return lsock


def accept_loop(lsock, ctx, fake, downloads):
    while True:
        sock, _ = lsock.accept()
        # A service's front end sends each reply's tail at once; held back for an ACK (Nagle),
        # every ranged reply would wait on the client's delayed ACK.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if ctx:
            try:
                sock = ctx.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                sock.close()
                continue
        threading.Thread(target=fake.serve, args=(sock, downloads), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--client", action="append", default=[], help="<client id>:<secret>, repeatable")
    ap.add_argument("--callback", default="http://127.0.0.1:12339/")
    ap.add_argument("--page-size", type=int, default=200)
    ap.add_argument("--copy-polls", type=int, default=2)
    ap.add_argument("--quota", type=int, default=1 << 40)
    ap.add_argument("--no-recorder", action="store_true")
    args = ap.parse_args()
    main_sock, dl_sock = listen(), listen()
    args.port = main_sock.getsockname()[1]
    fake = Fake(args)
    fake.dlport = dl_sock.getsockname()[1]
    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
    say("PORT %d" % args.port)
    say("DLPORT %d" % fake.dlport)
    threading.Thread(target=commands, args=(fake,), daemon=True).start()
    threading.Thread(target=accept_loop, args=(dl_sock, ctx, fake, True), daemon=True).start()
    accept_loop(main_sock, ctx, fake, False)


if __name__ == "__main__":
    main()
