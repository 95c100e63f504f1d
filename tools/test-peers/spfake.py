#!/usr/bin/env python3
"""A SharePoint 2013 server in memory, on the cloud test harness (cloudfake.py), for the tests of
the sharepoint:// backend, written from the SharePoint 2013 REST interface with verbose OData
replies and the Azure AD version 1 sign-in endpoints, as that backend uses them.

One listener on 127.0.0.1 on a port the system chooses, told as "PORT <n>" on the first line;
with --cert and --tls-key (the tests' CA, tools/test-peers/test-ca.sh) it speaks TLS. It ends at
the end of its standard input.

Sites: the root site collection ("") and the sites of --site PATH=TITLE (repeatable; default
"/sites/team=Team"), each a web on its own path below this one host. Files and folders live in
one tree of server-relative paths; a web answers only for the paths below its own (a site
matches at a "/" boundary), any other path is refused with 400 "The URL is not in this web", as
a real web does. Each site starts with the folders "Shared Documents", "_catalogs", "Lists" and
"Forms".

Sign-in (no bearer token needed):
  GET  /common/oauth2/authorize?response_type=code&client_id&redirect_uri&resource&state
       302 to redirect_uri with a fresh code and the state ("AUTHORIZE <query>" is printed)
  POST /common/oauth2/token   grant_type=authorization_code (code) or refresh_token, with the
       --client ID:SECRET; {"token_type", "access_token", "refresh_token", "expires_in"}; a
       refused grant is 400 {"error": "invalid_grant"}; refresh tokens stay good
  GET  /oauth2_redir   302 to --callback with the query unchanged
Web calls, each "<site>/_api/..." with "Authorization: Bearer <live token>", else 401:
  POST web/currentuser                              SP.User (LoginName, Title)
  POST search/query?querytext='contentclass:sts_web' | 'contentclass:sts_site'
                                                    the sites as search rows (Title, Path)
  GET  web/GetFileByServerRelativeUrl('p')          SP.File, 404 when missing
  GET  web/GetFolderByServerRelativeUrl('p')        SP.Folder, 404 when missing
  GET  web/GetFolderByServerRelativeUrl('p')?$expand=Folders,Files   with Files and Folders
  GET  web/GetFileByServerRelativeUrl('p')/$value   the bytes
  POST web/GetFileById('id')/moveto(newurl='p',flags=1)   overwrites with flags=1
  POST web/GetFileByServerRelativeUrl('p')/recycle()   500 "... does not exist." when missing
  POST web/GetFolderByServerRelativeUrl('p')/recycle()
  POST web/GetFolderByServerRelativeUrl('p')/folders/add(url='n')
  POST web/GetFolderByServerRelativeUrl('p')/files/add(url='n',overwrite=true)  the body streamed
Quoted arguments are percent-decoded, then "''" is one apostrophe. Errors are the OData error
object {"error": {"code", "message": {"lang", "value"}}}.

Faults, on standard input as in cloudfake.py (FAULT <json>, CLEAR), with the harness's kinds
(status with "code"/"message" as an OData error and "retry_after", cut, cut_body, oversize) and:
  save_conflict   409 with the body's message "Save Conflict. Your changes conflict ..."
  hostile         a listing whose files are named "../x", "" and "ok"
  truncated       a 200 listing cut right after a comma
  expire          every access token issued so far dies (the request then gets 401)
  refuse_refresh  the next refresh grant is refused with invalid_grant
  delay           the answer waits "seconds" (default 2) first, other requests going on meanwhile
Other commands:
  GRANT                   "TOKEN <access> <refresh>", a fresh pair as a consent would give
  MKDIR <path>            "OK"; PUTFILE <path> <hex> "OK"; FILLFILE <path> <size> "OK"
  LIST                    "ITEM <path> <folder|file> <size> <sha1>" per item, then "END"
  STATS                   "REFRESHES <n> GRANTS <n>"
Paths in commands are percent-encoded server-relative paths.
"""
import argparse
import datetime
import email.utils
import hashlib
import json
import os
import re
import secrets
import socket
import ssl
import sys
import threading
import time
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cloudfake  # noqa: E402
from cloudfake import LOCK, say  # noqa: E402

SAVE_CONFLICT = ("Save Conflict.\n\nYour changes conflict with those made concurrently by another user. "
                 "If you want your changes to be applied, click Back in your Web browser, refresh the page, "
                 "and resubmit your changes.")


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


def parent_of(p):
    return p.rsplit("/", 1)[0] if "/" in p else ""


class Tree:
    """Server-relative paths ("/sites/team/Shared Documents/a.txt") to items."""

    def __init__(self, sites):
        self.now = 1700000000
        self.items = {}
        self.sites = sites
        for site in sites:
            self.mkdir(site)
            for name in ("Shared Documents", "_catalogs", "Lists", "Forms"):
                self.mkdir(site + "/" + name)

    def key(self, p):
        return p.lower().rstrip("/")

    def get(self, p):
        return self.items.get(self.key(p))

    def mkdir(self, p):
        self.now += 1
        item = self.get(p)
        if item is None:
            item = {"path": p.rstrip("/"), "folder": True, "data": b"", "created": self.now,
                    "modified": self.now, "id": str(uuid.uuid4())}
            self.items[self.key(p)] = item
        return item

    def put(self, p, data):
        self.now += 1
        parent = parent_of(p)
        if parent and self.get(parent) is None:
            self.mkdir_all(parent)
        item = self.get(p)
        if item is None:
            item = {"path": p, "folder": False, "created": self.now, "id": str(uuid.uuid4())}
            self.items[self.key(p)] = item
        item["data"], item["modified"] = data, self.now
        return item

    def mkdir_all(self, p):
        # Only below the web: the levels above a site ("/sites") are no folders of any web.
        site = self.web_of(p)
        parts = p[len(site):].strip("/").split("/")
        for i in range(1, len(parts) + 1):
            self.mkdir(site + "/" + "/".join(parts[:i]))

    def children(self, p):
        k = self.key(p) + "/"
        return sorted((i for key, i in self.items.items() if key.startswith(k) and "/" not in key[len(k):]),
                      key=lambda i: i["path"])

    def remove(self, p):
        k = self.key(p)
        for key in [key for key in self.items if key == k or key.startswith(k + "/")]:
            del self.items[key]

    def by_id(self, iid):
        for i in self.items.values():
            if i["id"] == iid:
                return i
        return None

    def web_of(self, p):
        """The site whose web holds the path: the longest site path at a "/" boundary."""
        best = ""
        low = p.lower()
        for site in self.sites:
            s = site.lower()
            if s and (low == s or low.startswith(s + "/")) and len(s) > len(best):
                best = site
        return best


class SharePointServer(cloudfake.Server):
    def __init__(self, args):
        super().__init__(args)
        self.titles = {"": "Root"}
        for spec in args.site or ["/sites/team=Team"]:
            path, _, title = spec.partition("=")
            self.titles[path.rstrip("/")] = title or path
        self.tree = Tree(list(self.titles))
        self.client_id, _, self.client_secret = args.client.partition(":")
        self.codes = set()
        self.access = set()
        self.refresh = set()
        self.refreshes = 0
        self.grants = 0
        self.refuse_next_refresh = False

    def take_fault(self, req):
        fault = super().take_fault(req)
        # A slow answer holds no lock while it waits: other requests go on meanwhile.
        if fault and fault["kind"] == "delay":
            time.sleep(float(fault.get("seconds", 2)))
            return None
        return fault

    # -- answers
    def error(self, status, code, message, extra=b"", headers=None):
        body = json.dumps({"error": {"code": code, "message": {"lang": "en-US", "value": message}}}).encode()
        return self.reply(status, body, [("Content-Type", "application/json;odata=verbose;charset=utf-8")]
                          + (headers or []), "Error")

    def js(self, status, obj):
        return self.reply(status, json.dumps(obj).encode(),
                          [("Content-Type", "application/json;odata=verbose;charset=utf-8")])

    def issue(self):
        access, refresh = "eyJ0eXAi." + secrets.token_hex(12), "AQABAAAA" + secrets.token_hex(12)
        self.access.add(access)
        self.refresh.add(refresh)
        return access, refresh

    def base_url(self):
        return "https://127.0.0.1:%d" % self.port

    def item_json(self, item):
        name = item["path"].rsplit("/", 1)[-1]
        out = {"__metadata": {"id": "Web/x", "uri": "x", "type": "SP.Folder" if item["folder"] else "SP.File"},
               "Name": name, "ServerRelativeUrl": item["path"], "UniqueId": item["id"],
               "TimeCreated": iso(item["created"]), "TimeLastModified": iso(item["modified"])}
        if item["folder"]:
            out["ItemCount"] = len(self.tree.children(item["path"]))
        else:
            out["Length"] = str(len(item["data"]))
            out["ETag"] = "\"{%s},1\"" % item["id"]
        return out

    def not_found(self, what):
        return self.error(404, "-2147024894, System.IO.FileNotFoundException", "%s Not Found." % what)

    # -- sign-in
    def signin(self, req):
        p = req.path
        if req.method == "GET" and p == "/common/oauth2/authorize":
            if req.query.get("client_id") != self.client_id:
                return self.reply(400, b"unknown client_id", [("Content-Type", "text/plain")], "Bad Request")
            say("AUTHORIZE %s" % req.rawquery)
            code = "OAQABAAIA" + secrets.token_hex(10)
            self.codes.add(code)
            q = {"code": code, "session_state": "s1"}
            if "state" in req.query:
                q["state"] = req.query["state"]
            return self.reply(302, b"", [("Location", req.query.get("redirect_uri", "") + "?" +
                                          urllib.parse.urlencode(q))], "Found")
        if req.method == "POST" and p == "/common/oauth2/token":
            form = dict(urllib.parse.parse_qsl(req.body.decode("latin-1")))
            if form.get("client_id") != self.client_id or form.get("client_secret") != self.client_secret:
                return self.js(401, {"error": "invalid_client", "error_description": "AADSTS70002: bad client"})
            grant = form.get("grant_type")
            if grant == "authorization_code":
                if form.get("code") not in self.codes:
                    return self.js(400, {"error": "invalid_grant", "error_description": "AADSTS70000: bad code"})
                self.codes.discard(form.get("code"))
                self.grants += 1
            elif grant == "refresh_token":
                if self.refuse_next_refresh or form.get("refresh_token") not in self.refresh:
                    self.refuse_next_refresh = False
                    return self.js(400, {"error": "invalid_grant",
                                         "error_description": "AADSTS70008: The refresh token has expired."})
                self.refreshes += 1
            else:
                return self.js(400, {"error": "unsupported_grant_type"})
            access, refresh = self.issue()
            return self.js(200, {"token_type": "Bearer", "expires_in": "3599", "resource": form.get("resource", ""),
                                 "access_token": access, "refresh_token": refresh})
        if req.method == "GET" and p == "/oauth2_redir":
            return self.reply(302, b"", [("Location", self.args.callback + "?" + req.rawquery)], "Found")
        return None

    # -- the webs
    def handle(self, req, fault):
        kind = fault["kind"] if fault else None
        if kind == "expire":
            self.access.clear()
        if kind == "refuse_refresh":
            self.refuse_next_refresh = True
        if kind == "save_conflict":
            return self.error(409, "-2130575305, Microsoft.SharePoint.SPException", SAVE_CONFLICT)
        answer = self.signin(req)
        if answer is not None:
            return answer
        target = urllib.parse.unquote(req.target)
        site, sep, rest = target.partition("/_api/")
        if not sep:
            return self.error(404, "NotFound", "no such page")
        if site.rstrip("/") not in self.titles:
            return self.error(404, "-2147024894, System.IO.FileNotFoundException", "no web at " + site)
        auth = req.header("Authorization") or ""
        if not auth.startswith("Bearer ") or auth[7:] not in self.access:
            return self.reply(401, b"{\"error_description\":\"Invalid JWT token.\"}",
                              [("WWW-Authenticate", "Bearer realm=\"x\""), ("Content-Type", "application/json")],
                              "Unauthorized")
        if kind == "truncated":
            return self.js_raw(b'{"d":{"Files":{"results":[{"__metadata":{"type":"SP.File"},"Name":"a",')
        if rest == "web/currentuser":
            return self.js(200, {"d": {"__metadata": {"type": "SP.User"}, "Id": 9, "Title": self.args.user_title,
                                       "LoginName": "i:0#.f|membership|" + self.args.user_login,
                                       "Email": self.args.user_login}})
        if rest.startswith("search/query"):
            return self.search(req)
        if not rest.startswith("web/"):
            return self.error(400, "-1, Microsoft.SharePoint.Client.InvalidClientQueryException", "bad call")
        return self.web_call(req, site.rstrip("/"), rest[4:], kind)

    def js_raw(self, body):
        return self.reply(200, body, [("Content-Type", "application/json;odata=verbose;charset=utf-8")])

    def search(self, req):
        q = req.query.get("querytext", "")
        rows = []
        for path, title in self.titles.items():
            if ("sts_site" in q) == (path == "" or path.count("/") == 2):
                rows.append({"Cells": {"results": [
                    {"Key": "Rank", "Value": "16.5", "ValueType": "Edm.Double"},
                    {"Key": "Title", "Value": title, "ValueType": "Edm.String"},
                    {"Key": "Path", "Value": self.base_url() + path, "ValueType": "Edm.String"}]}})
        # A web on another host is the search index's, not this server's.
        rows.append({"Cells": {"results": [{"Key": "Title", "Value": "Elsewhere"},
                                           {"Key": "Path", "Value": "https://other.invalid/sites/far"}]}})
        return self.js(200, {"d": {"query": {
            "__metadata": {"type": "Microsoft.Office.Server.Search.REST.SearchResult"},
            "ElapsedTime": 10,
            "PrimaryQueryResult": {"RelevantResults": {"RowCount": len(rows), "Table": {"Rows": {"results": rows}}}}}}})

    ARG = r"'((?:[^']|'')*)'"

    def web_call(self, req, site, rest, kind):
        def unq(s):
            return s.replace("''", "'")

        def in_web(p):
            return self.tree.web_of(p) == site

        m = re.fullmatch(r"(GetFileByServerRelativeUrl|GetFolderByServerRelativeUrl|GetFileById)\(" + self.ARG +
                         r"\)(.*)", rest, re.S)
        if not m:
            return self.error(400, "-1, Microsoft.SharePoint.Client.InvalidClientQueryException", "bad call")
        call, arg, tail = m.group(1), unq(m.group(2)), m.group(3)
        query = ""
        if "?" in tail:
            tail, _, query = tail.partition("?")
        if call == "GetFileById":
            item = self.tree.by_id(arg)
            mv = re.fullmatch(r"/moveto\(newurl=" + self.ARG + r",flags=(\d+)\)", tail)
            if req.method != "POST" or not mv:
                return self.error(400, "-1, InvalidClientQueryException", "bad call")
            if item is None or item["folder"] or not in_web(item["path"]):
                return self.not_found("File")
            dest, flags = unq(mv.group(1)), int(mv.group(2))
            if not in_web(dest):
                return self.error(400, "-2147024809, System.ArgumentException", "The URL is not in this web")
            dparent = self.tree.get(parent_of(dest))
            if dparent is None or not dparent["folder"]:
                return self.error(500, "-2147024893, System.IO.DirectoryNotFoundException",
                                  "The folder %s does not exist." % parent_of(dest))
            other = self.tree.get(dest)
            if other is not None and other is not item:
                if other["folder"] or flags & 1 == 0:
                    return self.error(500, "-2130575257, Microsoft.SharePoint.SPException",
                                      "A file with the name %s already exists." % dest)
                self.tree.remove(dest)
            del self.tree.items[self.tree.key(item["path"])]
            item["path"] = dest
            self.tree.items[self.tree.key(dest)] = item
            return self.js(200, {"d": {"MoveTo": None}})
        if not in_web(arg) and arg.rstrip("/") != site:
            return self.error(400, "-2147024809, System.ArgumentException", "The URL is not in this web")
        item = self.tree.get(arg)
        is_file = call == "GetFileByServerRelativeUrl"
        if tail == "" and req.method == "GET":
            if item is None or item["folder"] == is_file:
                return self.not_found("File" if is_file else "Folder")
            out = self.item_json(item)
            if not is_file and "$expand=Folders,Files" in query:
                kids = self.tree.children(item["path"])
                files = [self.item_json(i) for i in kids if not i["folder"]]
                folders = [self.item_json(i) for i in kids if i["folder"]]
                if kind == "hostile":
                    for name in ("../x", "", "ok"):
                        h = {"path": item["path"] + "/" + name, "folder": False, "data": b"h",
                             "created": self.tree.now, "modified": self.tree.now, "id": str(uuid.uuid4())}
                        files.append(self.item_json(h))
                        files[-1]["Name"] = name
                out["Files"] = {"results": files}
                out["Folders"] = {"results": folders}
            return self.js(200, {"d": out})
        if is_file and tail == "/$value" and req.method == "GET":
            if item is None or item["folder"]:
                return self.not_found("File")
            return self.reply(200, item["data"], [("Content-Type", "application/octet-stream"),
                                                  ("Last-Modified", email.utils.formatdate(item["modified"], usegmt=True))])
        if tail == "/recycle()" and req.method == "POST":
            if (req.header("If-Match") or "") != "*":
                return self.error(412, "-1, Microsoft.SharePoint.Client.ClientServiceException", "If-Match needed")
            if item is None or item["folder"] == is_file:
                return self.error(500, "-2130575338, Microsoft.SharePoint.SPException",
                                  "The %s %s does not exist." % ("file" if is_file else "folder", arg))
            self.tree.remove(item["path"])
            return self.js(200, {"d": {"Recycle": str(uuid.uuid4())}})
        if is_file or req.method != "POST":
            return self.error(400, "-1, InvalidClientQueryException", "bad call")
        if item is None or not item["folder"]:
            return self.error(500, "-2147024893, System.IO.DirectoryNotFoundException",
                              "The folder %s does not exist." % arg)
        fa = re.fullmatch(r"/folders/add\(url=" + self.ARG + r"\)", tail)
        if fa:
            name = unq(fa.group(1))
            other = self.tree.get(item["path"] + "/" + name)
            if other is not None and not other["folder"]:
                return self.error(500, "-2130575257, Microsoft.SharePoint.SPException",
                                  "A file with the name %s already exists." % name)
            return self.js(200, {"d": self.item_json(self.tree.mkdir(item["path"] + "/" + name))})
        up = re.fullmatch(r"/files/add\(url=" + self.ARG + r",overwrite=(true|false)\)", tail)
        if up:
            name = unq(up.group(1))
            dest = item["path"] + "/" + name
            other = self.tree.get(dest)
            if other is not None and (other["folder"] or up.group(2) == "false"):
                return self.error(500, "-2130575257, Microsoft.SharePoint.SPException",
                                  "A file with the name %s already exists." % dest)
            if (req.header("Content-Type") or "") != "application/octet-stream":
                return self.error(400, "-1, InvalidClientQueryException", "the body must be octet-stream")
            return self.js(200, {"d": self.item_json(self.tree.put(dest, req.body))})
        return self.error(400, "-1, InvalidClientQueryException", "bad call")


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
                server.tree.mkdir_all(urllib.parse.unquote(rest))
                say("OK")
            elif word == "PUTFILE":
                p, _, hexdata = rest.partition(" ")
                server.tree.put(urllib.parse.unquote(p), bytes.fromhex(hexdata))
                say("OK")
            elif word == "FILLFILE":
                p, _, n = rest.partition(" ")
                data = (bytes(range(251)) * (int(n) // 251 + 1))[: int(n)]
                server.tree.put(urllib.parse.unquote(p), data)
                say("OK")
            elif word == "LIST":
                for item in sorted(server.tree.items.values(), key=lambda i: i["path"]):
                    say("ITEM %s %s %d %s" % (urllib.parse.quote(item["path"]), "folder" if item["folder"] else "file",
                                              len(item["data"]), hashlib.sha1(item["data"]).hexdigest()))
                say("END")
            elif word == "STATS":
                say("REFRESHES %d GRANTS %d" % (server.refreshes, server.grants))
    os._exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--client", default="00000000-0000-0000-0000-0000000000aa:c2VjcmV0LXNlY3JldC1zZWNyZXQtc2VjcmV0LXNlYw=")
    ap.add_argument("--site", action="append")
    ap.add_argument("--user-title", default="Ann Example")
    ap.add_argument("--user-login", default="ann@example.test")
    ap.add_argument("--callback", default="http://localhost:12339/")
    ap.add_argument("--no-recorder", action="store_true")
    args = ap.parse_args()
    server = SharePointServer(args)
    ctx = None
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.tls_key)
    lsock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    lsock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(64)
    server.port = lsock.getsockname()[1]
    say("PORT %d" % server.port)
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
