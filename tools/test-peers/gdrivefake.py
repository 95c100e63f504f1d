"""The Drive v3 service of the cloud harness (cloudfake.py --service gdrive), written from the
public REST interface as the gdrive:// backend uses it.

One account in memory: a root folder, files and folders by id with several parents allowed,
the changes feed (every write appends a change; removals carry only the file id), the storage
quota, and the uploads (multipart, media, and resumable sessions that answer 308 with the Range
they hold). The OAuth2 side serves a consent page (/o/oauth2/auth, which redirects the browser
straight back to the redirect address with a code and the state it was given) and the token
endpoint (/o/oauth2/token: authorization_code with PKCE when a challenge was sent, refresh_token,
"invalid_grant" for a refresh token that was revoked). Every Drive request must carry
"Authorization: Bearer" with a token the endpoint issued and not expired, else 401 "Invalid
Credentials". Errors are the service's JSON error form.

Extra faults of this service (FAULT lines of cloudfake.py):
  status      with "code" the error's reason and "message" its message (403 "User Rate Limit
              Exceeded", 429 with "retry_after", 5xx ...)
  cut_after   the request is handled (an upload chunk is kept), then the connection closed
              without an answer
  hostile     a files.list page that also holds items named "../x", "" and "a/b"
  wrong_md5   an alt=media download whose body differs from the file's md5Checksum
  slow        the answer is sent "ms" milliseconds late (default 100), the other connections
              answered meanwhile
  then        once the request is answered, a file is made as DFILE makes it, from "folder",
              "name" and "hex" (someone else's change landing between two requests)
Team drives: the account's team drives (/drive/v3/teamdrives, in pages of 10 or --page-size),
each a root folder of its own whose items the calls reach only with supportsTeamDrives=true (a
team drive item asked for without it is "not found", as the service answers); files.list and
the changes feed with corpora=teamDrive, includeTeamDriveItems=true and teamDriveId give one
team drive's items and changes, the account's own listing and feed leave team drive items out.
Native documents export (/drive/v3/files/<id>/export?mimeType=) to the office type of their kind
(document .docx, spreadsheet .xlsx, presentation .pptx, drawing .svg); an upload whose metadata
names a native type and whose content is the office type of that kind is converted (the bytes
become what the export gives back); a drawing is never imported.
  nodelete    (item marked with DNODELETE) DELETE answers 403 insufficientFilePermissions; a
              permission delete then takes the item off the account
Extra commands:
  DTEAM <name>     makes a team drive, printing "TEAM <id>"
  DNODELETE <id>   the item cannot be deleted by this user (see above)
  DEXPORT <id> <count>  the native document's export is count bytes (byte i is i % 251)
  FINDID <path>    prints "ID <id>" of the item at the path (team drives as "/@<name>/...")
  DTIME <path> [<seconds>]  prints "TIME <seconds>", the item's modification time; with seconds
                   sets it first, as another client's edit (a change in the feed)
  Paths of DFILE, DNATIVE and DFILL that begin with "/@<name>" are inside that team drive.
  EXPIRE           every access token issued so far is refused from now on
  REVOKE           every refresh token is refused ("invalid_grant")
  DFILE <parent path> <name> <hex>   makes a file (folders of the path made as needed)
  DNATIVE <parent path> <name> <mime>  makes a native document (no size, no checksum)
  LIST             prints "OBJECT <path> <size> <md5>" for every item, then "END"
  ISSUE <token>    the token endpoint accepts that refresh token
  DQUOTA <limit> <usage>  sets the storage quota (limit -1: unlimited)
  DFILL <count>    makes count files of 3 bytes in folders of 1000 (for benchmarks)
"""
import base64
import hashlib
import json
import socket
import threading
import time
import urllib.parse

import cloudfake
from cloudfake import LOCK, Closed, Conn, Request, say

FOLDER = "application/vnd.google-apps.folder"
# Native kinds that export, with the office type they export to and import from.
EXPORTS = {
    "application/vnd.google-apps.document": "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
    "application/vnd.google-apps.spreadsheet": "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
    "application/vnd.google-apps.presentation":
        "application/vnd.openxmlformats-officedocument.presentationml.presentation",
    "application/vnd.google-apps.drawing": "image/svg+xml",
}
FIELDS = ("id", "name", "mimeType", "trashed", "parents", "md5Checksum", "createdTime", "modifiedTime", "size")


def iso(t):
    import datetime
    return datetime.datetime.utcfromtimestamp(t).strftime("%Y-%m-%dT%H:%M:%S.000Z")


class Drive:
    def __init__(self):
        self.items = {"root0": {"id": "root0", "name": "My Drive", "mimeType": FOLDER, "parents": [],
                                "t": 1700000000}}
        self.data = {}
        self.changes = []  # (file id, removed)
        self.next = 1
        self.sessions = {}
        self.digests = {}  # file id -> (content, its MD5)
        self.limit, self.usage = 15 * 2 ** 30, 0
        self.teams = []  # ids in the order the list gives them
        self.exports = {}  # native document id -> its export body
        self.nodelete = set()

    def new_id(self):
        self.next += 1
        return "id%05d" % self.next

    def touch(self, fid, removed=False, td=None):
        # A removal names the team drive the item was in (it is gone from the table by then).
        it = self.items.get(fid)
        self.changes.append((fid, removed, it.get("td") if it else td))

    def team_of(self, fid):
        it = self.items.get(fid)
        return it.get("td") if it else None

    def resource(self, it):
        out = {"id": it["id"], "name": it["name"], "mimeType": it["mimeType"], "trashed": False,
               "parents": list(it["parents"]), "createdTime": iso(it.get("c", it["t"])),
               "modifiedTime": iso(it["t"])}
        if it.get("td"):
            out["teamDriveId"] = it["td"]
        if it["mimeType"] != FOLDER and it["id"] in self.data:
            d = self.data[it["id"]]
            out["size"] = str(len(d))
            # The digest of a large file is taken once per content (every listing would hash it).
            known = self.digests.get(it["id"])
            if known is None or known[0] is not d:
                known = (d, hashlib.md5(d).hexdigest())
                self.digests[it["id"]] = known
            out["md5Checksum"] = it.get("md5") or known[1]
        return out

    def children(self, pid):
        return [it for it in self.items.values() if pid in it["parents"]]

    def path_of(self, it):
        parts = []
        while it["parents"]:
            parts.append(it["name"])
            it = self.items[it["parents"][0]]
        if it.get("td"):
            parts.append("@" + it["name"])
        return "/" + "/".join(reversed(parts))

    def item_at(self, path):
        cur = self.items["root0"]
        parts = [p for p in path.split("/") if p]
        if parts and parts[0].startswith("@"):
            cur = [self.items[t] for t in self.teams if self.items[t]["name"] == parts[0][1:]][0]
            parts = parts[1:]
        for part in parts:
            found = [c for c in self.children(cur["id"]) if c["name"] == part]
            if not found:
                return None
            cur = found[0]
        return cur

    def folder_at(self, path):
        cur = self.items["root0"]
        parts = [p for p in path.split("/") if p]
        if parts and parts[0].startswith("@"):
            cur = [self.items[t] for t in self.teams if self.items[t]["name"] == parts[0][1:]][0]
            parts = parts[1:]
        for part in parts:
            found = [c for c in self.children(cur["id"]) if c["name"] == part and c["mimeType"] == FOLDER]
            if found:
                cur = found[0]
            else:
                fid = self.new_id()
                self.items[fid] = {"id": fid, "name": part, "mimeType": FOLDER, "parents": [cur["id"]],
                                   "t": 1700000000, "td": cur.get("td")}
                self.touch(fid)
                cur = self.items[fid]
        return cur

    def put(self, parent, name, mime, data, t=1700000000):
        fid = self.new_id()
        self.items[fid] = {"id": fid, "name": name, "mimeType": mime, "parents": [parent], "t": t,
                           "td": self.team_of(parent)}
        if data is not None:
            self.data[fid] = data
        elif mime in EXPORTS:
            self.exports[fid] = ("export of %s as %s" % (name, EXPORTS[mime])).encode()
        self.touch(fid)
        return self.items[fid]


def meta_time(meta, default):
    """The modification time a metadata object sets (whole seconds, UTC), else the default."""
    if "modifiedTime" not in meta:
        return default
    import datetime
    t = datetime.datetime.strptime(meta["modifiedTime"][:19], "%Y-%m-%dT%H:%M:%S")
    return int(t.replace(tzinfo=datetime.timezone.utc).timestamp())


def query_parent(q):
    # '"<id>" in parents' or "'<id>' in parents", then name = "..." and trashed=false
    q = q.strip()
    pid = name = None
    if q[:1] in "\"'":
        end = q.index(q[0], 1)
        pid = q[1:end]
    at = q.find("name = ")
    if at < 0:
        at = q.find("name=")
    if at >= 0:
        rest = q[at:].split("=", 1)[1].strip()
        quote = rest[0]
        out, i = "", 1
        while rest[i] != quote:
            if rest[i] == "\\":
                i += 1
            out += rest[i]
            i += 1
        name = out
    return pid, name


class GDriveServer(cloudfake.Server):
    def __init__(self, args):
        super().__init__(args)
        self.drive = Drive()
        self.access = set()
        self.expired = set()
        self.refresh = set()
        self.revoked = False
        self.codes = {}
        self.counter = 0

    def error(self, status, code, message, extra=b"", headers=None):
        body = json.dumps({"error": {"errors": [{"domain": "global", "reason": code or "backendError",
                                                 "message": message}],
                                     "code": status, "message": message}}).encode()
        return self.reply(status, body, [("Content-Type", "application/json; charset=UTF-8")] + (headers or []),
                          "Error")

    def json(self, obj, status=200, headers=None):
        return self.reply(status, json.dumps(obj).encode(), [("Content-Type", "application/json")] + (headers or []))

    # -- OAuth2
    def take_fault(self, req):
        # "skip": that many matching requests pass before the fault applies.
        with LOCK:
            for f in self.faults:
                if f.get("method") and f["method"] != req.method:
                    continue
                if f.get("path") and f["path"] not in req.target:
                    continue
                if f.get("count", 1) <= 0:
                    continue
                if f.get("skip", 0) > 0:
                    f["skip"] -= 1
                    continue
                f["count"] = f.get("count", 1) - 1
                return f
        return None

    def token(self, req):
        form = dict(urllib.parse.parse_qsl(req.body.decode()))
        if form.get("client_id") != self.args.key or form.get("client_secret") != self.args.secret:
            return self.json({"error": "invalid_client"}, 401)
        self.counter += 1
        if form.get("grant_type") == "authorization_code":
            entry = self.codes.pop(form.get("code", ""), None)
            if entry is None:
                return self.json({"error": "invalid_grant", "error_description": "Bad code"}, 400)
            challenge = entry.get("code_challenge")
            if challenge:
                verifier = form.get("code_verifier", "")
                want = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
                if want != challenge:
                    return self.json({"error": "invalid_grant", "error_description": "Bad verifier"}, 400)
            rt = "1//rt-%d-%s" % (self.counter, hashlib.md5(str(self.counter).encode()).hexdigest()[:8])
            self.refresh.add(rt)
        elif form.get("grant_type") == "refresh_token":
            rt = form.get("refresh_token", "")
            if self.revoked or rt not in self.refresh:
                return self.json({"error": "invalid_grant", "error_description": "Token has been expired or revoked."},
                                 400)
        else:
            return self.json({"error": "unsupported_grant_type"}, 400)
        at = "ya29.at-%d-%s" % (self.counter, hashlib.md5(b"a%d" % self.counter).hexdigest()[:10])
        self.access.add(at)
        say("TOKEN %s" % form.get("grant_type"))
        reply = {"access_token": at, "expires_in": 3599, "token_type": "Bearer"}
        if form.get("grant_type") == "authorization_code":
            reply["refresh_token"] = rt
        return self.json(reply)

    def consent(self, req):
        q = req.query
        if q.get("client_id") != self.args.key:
            return self.reply(400, b"unknown client")
        self.counter += 1
        code = "4/code-%d" % self.counter
        self.codes[code] = {"code_challenge": q.get("code_challenge")}
        say("CONSENT %s" % json.dumps(sorted(q.keys())))
        target = q.get("redirect_uri", "") + "?" + urllib.parse.urlencode(
            {"state": q.get("state", ""), "code": code, "scope": q.get("scope", "")})
        return self.reply(302, b"", [("Location", target)], "Found")

    def authorized(self, req):
        auth = req.header("Authorization") or ""
        tok = auth[7:] if auth.startswith("Bearer ") else ""
        return tok in self.access and tok not in self.expired

    # -- Drive
    def handle(self, req, fault):
        p = req.path
        if p == "/o/oauth2/token" and req.method == "POST":
            return self.token(req)
        if p == "/o/oauth2/auth":
            return self.consent(req)
        if not self.authorized(req):
            return self.error(401, "authError", "Invalid Credentials")
        d = self.drive
        q = req.query
        team_ok = q.get("supportsTeamDrives") == "true"
        if p == "/drive/v3/teamdrives" and req.method == "GET":
            return self.team_list(req, fault)
        if p in ("/drive/v3/files", "/drive/v3/changes", "/drive/v3/changes/startPageToken"):
            bad = self.corpus_error(q, p != "/drive/v3/changes/startPageToken")
            if bad:
                return self.error(400, "badRequest", bad)
        if p == "/drive/v3/about":
            if q.get("fields") == "user":
                return self.json({"user": {"permissionId": "perm1", "displayName": "Test User"}})
            quota = {"usage": str(d.usage + sum(len(v) for v in d.data.values()))}
            if d.limit >= 0:
                quota["limit"] = str(d.limit)
            return self.json({"storageQuota": quota})
        if p == "/drive/v3/changes/startPageToken":
            return self.json({"startPageToken": str(len(d.changes) + 1)})
        if p == "/drive/v3/changes":
            start = int(q.get("pageToken", "1"))
            size = self.args.page_size if self.args.page_size < 1000 else 100
            page = d.changes[start - 1: start - 1 + size]
            td = q.get("teamDriveId")
            wide = q.get("includeTeamDriveItems") == "true" and team_ok
            page = [c for c in page if (c[2] == td if td else (wide or c[2] is None))]
            out = []
            for fid, removed, _ in page:
                if removed or fid not in d.items:
                    out.append({"type": "file", "fileId": fid, "removed": True})
                else:
                    out.append({"type": "file", "fileId": fid, "removed": False, "file": d.resource(d.items[fid])})
            reply = {"changes": out}
            if start - 1 + size < len(d.changes):
                reply["nextPageToken"] = str(start + size)
            else:
                reply["newStartPageToken"] = str(len(d.changes) + 1)
            return self.json(reply)
        if p == "/drive/v3/files" and req.method == "GET":
            return self.listing(req, fault)
        if p == "/drive/v3/files" and req.method == "POST":
            meta = json.loads(req.body or b"{}")
            if d.team_of(meta["parents"][0]) and not team_ok:
                return self.error(404, "notFound", "File not found: %s." % meta["parents"][0])
            it = d.put(meta["parents"][0], meta["name"], meta.get("mimeType") or "application/octet-stream",
                       None if meta.get("mimeType") == FOLDER else b"")
            return self.json(d.resource(it))
        if p.startswith("/drive/v3/files/"):
            rest = urllib.parse.unquote(p[len("/drive/v3/files/"):])
            fid, _, sub = rest.partition("/")
            if fid == "root":
                fid = "root0"
            it = d.items.get(fid)
            if it is None or (it.get("td") and not team_ok):
                return self.error(404, "notFound", "File not found: %s." % fid)
            if sub == "export" and req.method == "GET":
                if it["mimeType"] not in EXPORTS:
                    return self.error(403, "fileNotExportable", "Export only supports Docs Editors files.")
                if q.get("mimeType") != EXPORTS[it["mimeType"]]:
                    return self.error(400, "badRequest", "The requested conversion is not supported.")
                return self.reply(200, d.exports.get(fid, b""), [("Content-Type", q["mimeType"])])
            if sub == "copy" and req.method == "POST":
                meta = json.loads(req.body or b"{}")
                if d.team_of(meta["parents"][0]) and not team_ok:
                    return self.error(404, "notFound", "File not found: %s." % meta["parents"][0])
                # A native document has no content of its own: the copy exports what the source does.
                new = d.put(meta["parents"][0], meta["name"], it["mimeType"],
                            d.data.get(fid), it["t"])
                if fid in d.exports:
                    d.exports[new["id"]] = d.exports[fid]
                return self.json(d.resource(new))
            if sub.startswith("permissions/") and req.method == "DELETE":
                if fid in d.nodelete:
                    # The user's access goes: the item leaves the account's view.
                    del d.items[fid]
                    d.touch(fid, True, it.get("td"))
                return self.reply(204)
            if req.method == "GET" and q.get("alt") == "media":
                if it["mimeType"] == FOLDER or fid not in d.data:
                    return self.error(403, "fileNotDownloadable", "Only files with binary content can be downloaded")
                body = d.data[fid]
                if fault and fault["kind"] == "wrong_md5" and body:
                    body = body[:-1] + bytes([body[-1] ^ 1])
                return self.reply(200, body, [("Content-Type", "application/octet-stream")])
            if req.method == "GET":
                res = d.resource(it)
                if fid == "root0" and "permissions" in q.get("fields", ""):
                    res = {"id": "root0", "permissions": [{"displayName": "Owner One"}, {"displayName": "Test User"}]}
                return self.json(res)
            if req.method == "DELETE":
                if fid in d.nodelete:
                    return self.error(403, "insufficientFilePermissions",
                                      "The user does not have sufficient permissions for this file.")
                del d.items[fid]
                d.data.pop(fid, None)
                d.touch(fid, True, it.get("td"))
                for c in list(d.items.values()):
                    if fid in c["parents"]:
                        del d.items[c["id"]]
                        d.touch(c["id"], True, c.get("td"))
                return self.reply(204)
            if req.method == "PATCH":
                meta = json.loads(req.body or b"{}") if req.body.strip() else {}
                if q.get("removeParents"):
                    it["parents"] = [x for x in it["parents"] if x not in q["removeParents"].split(",")]
                if q.get("addParents"):
                    if any(d.team_of(x) != it.get("td") for x in q["addParents"].split(",")):
                        return self.error(403, "teamDrivesParentLimit", "A team drive item cannot move there.")
                    it["parents"] += [x for x in q["addParents"].split(",") if x not in it["parents"]]
                if "name" in meta:
                    it["name"] = meta["name"]
                if "modifiedTime" in meta:
                    it["t"] = meta_time(meta, it["t"])
                d.touch(fid)
                return self.json(d.resource(it))
        if p == "/upload/drive/v3/files" and req.method == "POST":
            return self.upload_new(req)
        if p.startswith("/upload/drive/v3/files/") and req.method == "PATCH":
            fid = p[len("/upload/drive/v3/files/"):]
            it = d.items.get(fid)
            if it is None or (it.get("td") and not team_ok):
                return self.error(404, "notFound", "File not found: %s." % fid)
            if q.get("uploadType") == "media" and it["mimeType"] in EXPORTS:
                ctype = (req.header("Content-Type") or "").split(";")[0].strip()
                bad = self.conversion_error(it["mimeType"], ctype, True)
                if bad:
                    return self.error(400, "badRequest", bad)
                d.exports[fid] = req.body
                it["t"] += 1
                d.touch(fid)
                return self.json(d.resource(it))
            if q.get("uploadType") == "media":
                d.data[fid] = req.body
                it.pop("md5", None)
                it["t"] += 1
                d.touch(fid)
                return self.json(d.resource(it))
            return self.session(req, {"overwrite": fid})
        if p.startswith("/upload/session/") and req.method == "PUT":
            return self.chunk(req, p[len("/upload/session/"):])
        return self.error(404, "notFound", "Not Found")

    def team_list(self, req, fault):
        d = self.drive
        size = min(int(req.query.get("pageSize", "10")), self.args.page_size)
        start = int(req.query.get("pageToken", "0"))
        teams = [{"kind": "drive#teamDrive", "id": t, "name": d.items[t]["name"]} for t in d.teams]
        page = teams[start:start + size]
        if fault and fault["kind"] == "hostile":
            page += [{"id": "0ATbad%d" % i, "name": n} for i, n in enumerate(("../x", "", "a/b", ".."))]
            page.append({"id": "../0AT", "name": "Bad id"})
        reply = {"kind": "drive#teamDriveList", "teamDrives": page}
        if start + size < len(teams):
            reply["nextPageToken"] = str(start + size)
        return self.json(reply)

    def corpus_error(self, q, listing):
        # The parameters the service asks for before it shows one team drive's items.
        td = q.get("teamDriveId")
        if not td and q.get("corpora") != "teamDrive":
            return None
        if q.get("supportsTeamDrives") != "true":
            return "The teamDriveId parameter is only supported with supportsTeamDrives=true."
        if listing and (q.get("corpora") != "teamDrive" or q.get("includeTeamDriveItems") != "true" or not td):
            return "corpora=teamDrive needs teamDriveId and includeTeamDriveItems=true."
        if td not in self.drive.teams:
            return "Team Drive not found: %s." % td
        return None

    @staticmethod
    def conversion_error(native, ctype, overwrite=False):
        if native == "application/vnd.google-apps.drawing":
            return "Drawings cannot be imported."
        if native not in EXPORTS:
            return "This kind of document cannot be imported."
        if ctype != EXPORTS[native] and not (overwrite and ctype == native):
            return "Cannot convert %s to %s." % (ctype or "nothing", native)
        return None

    def listing(self, req, fault):
        d = self.drive
        q = req.query
        pid, name = query_parent(q.get("q", "")) if q.get("q") else (None, None)
        items = sorted(d.items.values(), key=lambda it: it["id"])
        td = q.get("teamDriveId")
        wide = q.get("includeTeamDriveItems") == "true" and q.get("supportsTeamDrives") == "true"
        items = [it for it in items if (it.get("td") == td if td else (wide or not it.get("td")))]
        if pid is not None:
            items = [it for it in items if pid in it["parents"]]
        else:
            items = [it for it in items if it["id"] != "root0" and it["id"] not in d.teams]
        if name is not None:
            items = sorted([it for it in items if it["name"] == name], key=lambda it: -it["t"])
        size = min(int(q.get("pageSize", "100")), self.args.page_size)
        start = int(q.get("pageToken", "0"))
        page = items[start:start + size]
        files = [d.resource(it) for it in page]
        if fault and fault["kind"] == "hostile":
            parent = pid or td or "root0"
            for n in ("../x", "", "a/b", ".."):
                files.append({"id": "h" + hashlib.md5(n.encode()).hexdigest()[:6], "name": n,
                              "mimeType": "text/plain", "parents": [parent], "size": "1",
                              "md5Checksum": hashlib.md5(b"x").hexdigest(), "modifiedTime": iso(1700000000)})
        reply = {"files": files, "incompleteSearch": False}
        if start + size < len(items):
            reply["nextPageToken"] = str(start + size)
        return self.json(reply)

    def upload_new(self, req):
        d = self.drive
        ut = req.query.get("uploadType")
        if ut == "multipart":
            ctype = req.header("Content-Type") or ""
            boundary = ctype.split("boundary=", 1)[1].encode()
            parts = req.body.split(b"--" + boundary)
            meta_part, data_part = parts[1], parts[2]
            meta = json.loads(meta_part.split(b"\r\n\r\n", 1)[1].strip())
            data = data_part.split(b"\r\n\r\n", 1)[1]
            if not data.endswith(b"\r\n"):
                return self.error(400, "badRequest", "Malformed multipart body.")
            data = data[:-2]
            ptype = data_part.split(b"\r\n\r\n", 1)[0].decode()
            ptype = ptype.split("Content-Type:", 1)[1].strip() if "Content-Type:" in ptype else ""
            return self.create(req, meta, ptype, data)
        if ut == "resumable":
            meta = json.loads(req.body or b"{}")
            if d.team_of(meta["parents"][0]) and req.query.get("supportsTeamDrives") != "true":
                return self.error(404, "notFound", "File not found: %s." % meta["parents"][0])
            if meta.get("mimeType") in EXPORTS or (meta.get("mimeType") or "").startswith("application/vnd.google-apps."):
                bad = self.conversion_error(meta["mimeType"], req.header("X-Upload-Content-Type") or "")
                if bad:
                    return self.error(400, "badRequest", bad)
            return self.session(req, {"meta": meta})
        return self.error(400, "badRequest", "Bad uploadType")

    def create(self, req, meta, ctype, data):
        d = self.drive
        mime = meta.get("mimeType") or "application/octet-stream"
        if d.team_of(meta["parents"][0]) and req.query.get("supportsTeamDrives") != "true":
            return self.error(404, "notFound", "File not found: %s." % meta["parents"][0])
        if mime.startswith("application/vnd.google-apps.") and mime != FOLDER:
            bad = self.conversion_error(mime, ctype.split(";")[0].strip())
            if bad:
                return self.error(400, "badRequest", bad)
            it = d.put(meta["parents"][0], meta["name"], mime, None)
            d.exports[it["id"]] = data
            return self.json(d.resource(it))
        it = d.put(meta["parents"][0], meta["name"], mime, data, meta_time(meta, 1700000000))
        return self.json(d.resource(it))

    def session(self, req, what):
        sid = "s%d" % (len(self.drive.sessions) + 1)
        what["total"] = int(req.header("X-Upload-Content-Length") or "-1")
        what["data"] = bytearray()  # grows by each chunk without copying what came before
        self.drive.sessions[sid] = what
        host = req.header("Host") or "127.0.0.1"
        return self.reply(200, b"", [("Location", "https://%s/upload/session/%s" % (host, sid))])

    def chunk(self, req, sid):
        d = self.drive
        s = d.sessions.get(sid)
        if s is None:
            return self.error(404, "notFound", "Upload session not found")
        cr = req.header("Content-Range") or ""
        spec, _, total = cr[6:].partition("/")
        have = len(s["data"])
        if spec == "*":
            if have == s["total"] and s.get("done"):
                return self.json(d.resource(d.items[s["done"]]))
            return self.reply(308, b"", [("Range", "bytes=0-%d" % (have - 1))] if have else [], "Resume Incomplete")
        first, _, last = spec.partition("-")
        first, last = int(first), int(last)
        if first != have or last - first + 1 != len(req.body):
            return self.error(400, "badRequest", "Range mismatch: have %d, got %s" % (have, cr))
        s["data"] += req.body
        if len(s["data"]) < int(total):
            return self.reply(308, b"", [("Range", "bytes=0-%d" % (len(s["data"]) - 1))], "Resume Incomplete")
        if "overwrite" in s:
            it = d.items[s["overwrite"]]
            d.data[it["id"]] = bytes(s["data"])
            it.pop("md5", None)
            it["t"] += 1
            d.touch(it["id"])
        else:
            meta = s["meta"]
            mime = meta.get("mimeType") or "application/octet-stream"
            data = bytes(s["data"])
            it = d.put(meta["parents"][0], meta["name"], mime, None if mime in EXPORTS else data,
                       meta_time(meta, 1700000000))
            if mime in EXPORTS:
                d.exports[it["id"]] = data
        s["done"] = it["id"]
        return self.json(d.resource(it))

    def serve(self, sock):
        # A reply's last short segment is sent at once, not held until the client acknowledges
        # the one before (which it may put off for 40 ms).
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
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
                if kind == "slow":
                    # Held outside the lock: the other connections are answered meanwhile.
                    time.sleep(fault.get("ms", 100) / 1000.0)
                    fault, kind = None, None
                if kind == "cut":
                    break
                if kind == "oversize":
                    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: 300000000\r\n\r\n{\"files\": [")
                    break
                if kind == "status":
                    headers = [("Retry-After", str(fault["retry_after"]))] if "retry_after" in fault else []
                    head, data = self.error(fault["status"], fault.get("code", ""), fault.get("message", "fault"),
                                            headers=headers)
                else:
                    with LOCK:
                        head, data = self.handle(req, fault)
                if kind == "cut_after":
                    break
                if req.method == "HEAD":
                    data = b""
                if kind == "cut_body":
                    sock.sendall(head + data[: len(data) // 2])
                    break
                sock.sendall(head + data)
                if kind == "then":
                    with LOCK:
                        d = self.drive
                        d.put(d.folder_at(fault["folder"])["id"], fault["name"], "application/octet-stream",
                              bytes.fromhex(fault.get("hex", "")))
        except (Closed, ConnectionError, OSError):
            pass
        except Exception:  # a fault of the fake itself: told, and the connection closed
            import traceback
            say("FAKE-ERROR " + traceback.format_exc().replace("\n", " | "))
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def command(self, line):
        d = self.drive
        if line == "EXPIRE":
            self.expired |= self.access
        elif line.startswith("ISSUE "):
            self.refresh.add(line[6:])
        elif line == "REVOKE":
            self.revoked = True
        elif line.startswith("DFILE "):
            _, path, name, data = (line.split(" ", 3) + [""])[:4]
            d.put(d.folder_at(urllib.parse.unquote(path))["id"], urllib.parse.unquote(name), "application/octet-stream",
                  bytes.fromhex(data))
        elif line.startswith("DTEAM "):
            fid = "0AT%04d" % (len(d.teams) + 1)
            d.items[fid] = {"id": fid, "name": urllib.parse.unquote(line[6:]), "mimeType": FOLDER, "parents": [],
                            "t": 1700000000, "td": fid}
            d.teams.append(fid)
            say("TEAM %s" % fid)
        elif line.startswith("DNODELETE "):
            d.nodelete.add(line[10:])
        elif line.startswith("DEXPORT "):
            _, fid, count = line.split(" ")
            d.exports[fid] = bytes(i % 251 for i in range(int(count)))
        elif line.startswith("FINDID "):
            it = d.item_at(urllib.parse.unquote(line[7:]))
            say("ID %s" % (it["id"] if it else "-"))
        elif line.startswith("DTIME "):
            words = line.split(" ")
            it = d.item_at(urllib.parse.unquote(words[1]))
            if it is not None and len(words) > 2:
                it["t"] = int(words[2])
                d.touch(it["id"])
            say("TIME %s" % (it["t"] if it else "-"))
        elif line.startswith("DNATIVE "):
            _, path, name, mime = line.split(" ", 3)
            d.put(d.folder_at(urllib.parse.unquote(path))["id"], urllib.parse.unquote(name), mime, None)
        elif line.startswith("DQUOTA "):
            _, limit, usage = line.split(" ")
            d.limit, d.usage = int(limit), int(usage)
        elif line.startswith("DFILL "):
            words = line.split(" ")
            count = int(words[1])
            base = urllib.parse.unquote(words[2]) if len(words) > 2 else ""
            folder = None
            for i in range(count):
                if i % 1000 == 0:
                    folder = d.folder_at(base + "/fill/f%04d" % (i // 1000))
                d.put(folder["id"], "n%06d" % i, "application/octet-stream", b"abc")
        elif line == "LIST":
            for it in sorted(d.items.values(), key=lambda it: d.path_of(it)):
                if it["id"] == "root0" or it["id"] in d.teams:
                    continue
                data = d.data.get(it["id"])
                say("OBJECT %s %d %s" % (urllib.parse.quote(d.path_of(it)), -1 if data is None else len(data),
                                        "-" if data is None else hashlib.md5(data).hexdigest()))
            say("END")
            return True
        else:
            return False
        say("OK")
        return True
