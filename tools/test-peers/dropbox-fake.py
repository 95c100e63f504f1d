#!/usr/bin/env python3
"""A Dropbox API v2 fake on the cloud test harness (cloudfake.py's connection and request
readers), for the tests of the Dropbox backend.

Three listeners on 127.0.0.1, ports chosen by the system, all over TLS with --cert/--tls-key
(the tests' CA): the API host, told first as "PORT <n>" (the RPC calls and the token endpoint
"/oauth2/token"), then the content host as "CONTENT <n>" (uploads and downloads), then the
authorisation host as "AUTH <n>" (the consent page "/oauth2/authorize", which redirects the
browser at once to the redirect URI with a code and the state it was given).

The app is --app-key/--app-secret. Tokens never expire; --token TOKEN is valid from the start,
and every code exchanged gives a fresh one. A call without a valid bearer token gets 401 with
"invalid_access_token/". The store is in memory, paths compared ignoring case as the service
does; --quota is the allocation in bytes; --page-size the entries of one listing page.

Calls (POST; RPC arguments as a JSON body, content arguments in "Dropbox-API-Arg"):
  API      /2/users/get_current_account, /2/users/get_space_usage, /2/files/list_folder,
           /2/files/list_folder/continue, /2/files/get_metadata, /2/files/create_folder,
           /2/files/delete, /2/files/move, /2/files/copy
  content  /2/files/upload, /2/files/upload_session/start, /2/files/upload_session/append_v2
           (409 "incorrect_offset/" with the correct offset when the offset is not the session's
           length), /2/files/upload_session/finish, /2/files/download (Range answered with 206
           and Content-Range, or 416 past the end; the metadata in "dropbox-api-result")
Errors are 409 with {"error_summary": ...}: "path/not_found/", "path_lookup/not_found/",
"from_lookup/not_found/", "path/conflict/folder/", "to/conflict/file/",
"path/insufficient_space/", "path/malformed_path/" (a name of more than 255 bytes).

Each code it makes is told as "CODE <code>", each token it issues as "ISSUED <token>", so a test
can look for them where they must not be.

Recorder: "REQUEST <host kind> <path> <hex of the Dropbox-API-Arg or the JSON body> <body length>"
for each request, then "HEADER <hex of the head>", before it is answered.

Standard input, each line answered with "OK" (LIST ends with "END"):
  FAULT <json>  as in cloudfake.py: the next "count" requests (default 1) whose path holds "path",
                after the first "skip" of them, get the fault "kind":
      status      "status" (429, 503 ...) with Retry-After "retry_after" when given
      cut         the request read, the connection closed without an answer
      cut_after   the request carried out, the connection closed without an answer
      cut_body    the head of the answer and half its body, then the close
      hostile     a listing whose names are "../x", "a/b", "" and "ok"
      oversize    a 200 whose Content-Length is past every in-memory limit
      truncated   the JSON answer cut right after a comma that follows a member
      wrong_hash  a download whose "dropbox-api-result" names another content hash
      short_range a ranged download answered with the first half of the range (and says so)
      token       401 invalid_access_token whatever the token
      wrong_state the consent redirect brings another state back
  CLEAR                  drops every fault
  PUT <path> <hex>       stores a file (path percent-encoded)
  FILL <path> <size>     stores a file of that size (byte i is i % 251)
  MKDIR <path>           makes a folder
  MANY <folder> <n> <size>  makes the folder with n files f000000.dat ... of that many zero bytes
  LIST                   "ITEM <path> <size or -1 for a folder> <sha256 hex>" for each, then "END"
"""
import argparse
import base64
import datetime
import hashlib
import json
import os
import secrets
import socket
import ssl
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cloudfake import LOCK, Closed, Conn, Request, say  # noqa: E402

BLOCK = 4 * 1024 * 1024


def content_hash(data):
    blocks = b"".join(hashlib.sha256(data[i:i + BLOCK]).digest() for i in range(0, len(data), BLOCK))
    return hashlib.sha256(blocks).hexdigest()


def iso(t):
    return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")


class Store:
    def __init__(self):
        self.items = {"": {"path": "", "folder": True}}  # lower path -> item
        self.now = 1700000000
        self.sessions = {}

    def parent_ok(self, lower):
        parent = lower.rsplit("/", 1)[0]
        return parent in self.items and self.items[parent]["folder"]

    def put(self, path, data):
        self.now += 1
        parts = path.strip("/").split("/")
        for i in range(1, len(parts)):
            p = "/" + "/".join(parts[:i])
            if p.lower() not in self.items:
                self.items[p.lower()] = {"path": p, "folder": True}
        self.items[path.lower()] = {"path": path, "folder": False, "data": data, "mtime": self.now,
                                    "hash": content_hash(data)}

    def used(self):
        return sum(len(i["data"]) for i in self.items.values() if not i["folder"])

    def meta(self, item):
        name = item["path"].rsplit("/", 1)[-1]
        if item["folder"]:
            return {".tag": "folder", "name": name, "path_lower": item["path"].lower(),
                    "path_display": item["path"], "id": "id:" + hashlib.md5(item["path"].lower().encode()).hexdigest()}
        return {".tag": "file", "name": name, "path_lower": item["path"].lower(), "path_display": item["path"],
                "id": "id:" + hashlib.md5(item["path"].lower().encode()).hexdigest(),
                "client_modified": iso(item["mtime"]), "server_modified": iso(item["mtime"]),
                "rev": "%x" % item["mtime"], "size": len(item["data"]), "content_hash": item["hash"]}

    def subtree(self, lower):
        return [k for k in self.items if k == lower or k.startswith(lower + "/")]


class Fake:
    def __init__(self, args):
        self.args = args
        self.store = Store()
        self.faults = []
        self.tokens = set([args.token]) if args.token else set()
        self.codes = {}

    def take_fault(self, path):
        with LOCK:
            for f in self.faults:
                if f.get("path") and f["path"] not in path:
                    continue
                if f.get("count", 1) <= 0:
                    continue
                if f.get("skip", 0) > 0:
                    f["skip"] -= 1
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

    def json_reply(self, obj, status=200, fault=None):
        text = json.dumps(obj)
        if fault and fault["kind"] == "truncated":
            at = text.find(", ")
            text = text[:at + 1] if at > 0 else text
        return self.reply(status, text.encode(), [("Content-Type", "application/json")],
                          "OK" if status == 200 else "Error")

    def error(self, status, summary, extra=None):
        obj = {"error_summary": summary, "error": extra or {".tag": summary.split("/")[0]}}
        return self.reply(status, json.dumps(obj).encode(), [("Content-Type", "application/json")], "Error")

    @staticmethod
    def too_long(args):
        paths = [args.get("path"), args.get("to_path"), (args.get("commit") or {}).get("path")]
        return any(p and any(len(part.encode()) > 255 for part in p.split("/")) for p in paths
                   if isinstance(p, str))

    # -- the hosts
    def handle(self, kind, req, args, fault):
        if kind == "auth":
            return self.authorize(req, fault)
        if req.path == "/oauth2/token":
            return self.token(req)
        auth = req.header("Authorization") or ""
        if (fault and fault["kind"] == "token") or not auth.startswith("Bearer ") or auth[7:] not in self.tokens:
            return self.error(401, "invalid_access_token/", {".tag": "invalid_access_token"})
        if self.too_long(args):
            return self.error(409, "path/malformed_path/")
        with LOCK:
            if kind == "api":
                return self.api(req, args, fault)
            return self.content(req, args, fault)

    def authorize(self, req, fault):
        q = req.query
        if req.path != "/oauth2/authorize" or q.get("client_id") != self.args.app_key or \
                q.get("response_type") != "code":
            return self.reply(400, b"bad consent request", [("Content-Type", "text/plain")], "Bad Request")
        code = secrets.token_urlsafe(12)
        with LOCK:
            self.codes[code] = q.get("redirect_uri", "")
        say("CODE " + code)
        state = q.get("state", "")
        if fault and fault["kind"] == "wrong_state":
            state = "x" + state
        target = q.get("redirect_uri", "") + "?" + urllib.parse.urlencode({"code": code, "state": state})
        return self.reply(302, b"", [("Location", target)], "Found")

    def token(self, req):
        form = dict(urllib.parse.parse_qsl(req.body.decode()))
        if form.get("client_id") != self.args.app_key or form.get("client_secret") != self.args.app_secret:
            return self.json_reply({"error": "invalid_client"}, 400)
        with LOCK:
            redirect = self.codes.pop(form.get("code", ""), None)
            if form.get("grant_type") != "authorization_code" or redirect is None or \
                    redirect != form.get("redirect_uri"):
                return self.json_reply({"error": "invalid_grant"}, 400)
            tok = "sl." + secrets.token_urlsafe(24)
            self.tokens.add(tok)
        say("ISSUED " + tok)
        return self.json_reply({"access_token": tok, "token_type": "bearer", "account_id": "dbid:AAtest",
                                "uid": "12345"})

    def api(self, req, args, fault):
        s = self.store
        p = req.path
        if p == "/2/users/get_current_account":
            return self.json_reply({"account_id": "dbid:AAtest", "name": {"given_name": "Test",
                                    "display_name": "Test User", "familiar_name": "Test"},
                                    "email": "test@example.invalid"}, fault=fault)
        if p == "/2/users/get_space_usage":
            return self.json_reply({"used": s.used(), "allocation": {".tag": "individual",
                                    "allocated": self.args.quota}}, fault=fault)
        if p == "/2/files/list_folder" or p == "/2/files/list_folder/continue":
            if p.endswith("/continue"):
                cur = json.loads(base64.b64decode(args["cursor"]))
                path, offset = cur["path"], cur["offset"]
            else:
                path, offset = args["path"], 0
            lower = path.lower()
            if lower not in s.items:
                return self.error(409, "path/not_found/")
            if fault and fault["kind"] == "hostile":
                names = ["../x", "a/b", "", "ok"]
                entries = [{".tag": "file", "name": n, "server_modified": iso(s.now), "size": 1,
                            "content_hash": "0" * 64} for n in names]
                return self.json_reply({"entries": entries, "cursor": "", "has_more": False})
            kids = sorted(k for k in s.items if k and k.rsplit("/", 1)[0] == lower)
            size = min(self.args.page_size, int(args.get("limit", self.args.page_size)))
            page = kids[offset:offset + size]
            more = offset + len(page) < len(kids)
            cursor = base64.b64encode(json.dumps({"path": path, "offset": offset + len(page)}).encode()).decode()
            return self.json_reply({"entries": [s.meta(s.items[k]) for k in page], "cursor": cursor,
                                    "has_more": more}, fault=fault)
        if p == "/2/files/get_metadata":
            item = s.items.get(args["path"].lower())
            if item is None or not args["path"]:
                return self.error(409, "path/not_found/")
            return self.json_reply(s.meta(item), fault=fault)
        if p == "/2/files/create_folder":
            lower = args["path"].lower()
            if lower in s.items:
                return self.error(409, "path/conflict/folder/" if s.items[lower]["folder"] else "path/conflict/file/")
            if not s.parent_ok(lower):
                s.put(args["path"] + "/x", b"")
                del s.items[lower + "/x"]
            s.items[lower] = {"path": args["path"], "folder": True}
            # Without ".tag": the caller's default kind stands in.
            meta = s.meta(s.items[lower])
            del meta[".tag"]
            return self.json_reply(meta)
        if p == "/2/files/delete":
            lower = args["path"].lower()
            if lower not in s.items or not lower:
                return self.error(409, "path_lookup/not_found/")
            meta = s.meta(s.items[lower])
            for k in s.subtree(lower):
                del s.items[k]
            return self.json_reply(meta)
        if p in ("/2/files/move", "/2/files/copy"):
            src, dst = args["from_path"].lower(), args["to_path"].lower()
            if src not in s.items or not src:
                return self.error(409, "from_lookup/not_found/")
            if dst in s.items and dst != src:
                return self.error(409, "to/conflict/file/")
            if dst.startswith(src + "/"):
                return self.error(409, "to/duplicated_or_nested_paths/")
            moved = {}
            for k in s.subtree(src):
                item = dict(s.items[k])
                item["path"] = args["to_path"] + item["path"][len(src):]
                moved[item["path"].lower()] = item
            if p.endswith("move"):
                for k in s.subtree(src):
                    del s.items[k]
            if not s.parent_ok(dst):
                s.put(args["to_path"] + "/x", b"")
                del s.items[dst + "/x"]
            s.items.update(moved)
            return self.json_reply(s.meta(s.items[dst]))
        return self.error(400, "unknown call " + p)

    def content(self, req, args, fault):
        s = self.store
        p = req.path
        if p == "/2/files/upload" or p == "/2/files/upload_session/finish":
            if p.endswith("finish"):
                sess = s.sessions.get(args["cursor"]["session_id"])
                if sess is None:
                    return self.error(409, "lookup_failed/not_found/")
                if args["cursor"]["offset"] != len(sess):
                    return self.error(409, "lookup_failed/incorrect_offset/",
                                      {".tag": "lookup_failed", "lookup_failed": {".tag": "incorrect_offset",
                                                                                   "correct_offset": len(sess)}})
                data, path = bytes(sess), args["commit"]["path"]
                del s.sessions[args["cursor"]["session_id"]]
            else:
                data, path = req.body, args["path"]
            old = s.items.get(path.lower())
            if s.used() + len(data) - (len(old["data"]) if old and not old["folder"] else 0) > self.args.quota:
                return self.error(409, "path/insufficient_space/")
            if old and old["folder"]:
                return self.error(409, "path/conflict/folder/")
            s.put(path, data)
            return self.json_reply(s.meta(s.items[path.lower()]), fault=fault)
        if p == "/2/files/upload_session/start":
            sid = "sess-" + secrets.token_hex(8)
            s.sessions[sid] = bytearray(req.body)
            return self.json_reply({"session_id": sid})
        if p == "/2/files/upload_session/append_v2":
            sess = s.sessions.get(args["cursor"]["session_id"])
            if sess is None:
                return self.error(409, "not_found/")
            if args["cursor"]["offset"] != len(sess):
                return self.error(409, "incorrect_offset/", {".tag": "incorrect_offset", "correct_offset": len(sess)})
            sess.extend(req.body)
            return self.reply(200, b"null", [("Content-Type", "application/json")])
        if p == "/2/files/download":
            item = s.items.get(args["path"].lower())
            if item is None:
                return self.error(409, "path/not_found/")
            if item["folder"]:
                return self.error(409, "path/not_file/")
            meta = s.meta(item)
            if fault and fault["kind"] == "wrong_hash":
                meta["content_hash"] = content_hash(item["data"] + b"!")
            data = item["data"]
            headers = [("dropbox-api-result", json.dumps(meta)), ("Content-Type", "application/octet-stream")]
            rng = req.header("Range")
            if rng and rng.startswith("bytes="):
                a, _, b = rng[6:].partition("-")
                a, b = int(a), min(int(b), len(data) - 1)
                if fault and fault["kind"] == "short_range":
                    b = a + max((b - a + 1) // 2, 1) - 1
                if a >= len(data):
                    return self.reply(416, b"", headers + [("Content-Range", "bytes */%d" % len(data))],
                                      "Range Not Satisfiable")
                headers.append(("Content-Range", "bytes %d-%d/%d" % (a, b, len(data))))
                return self.reply(206, data[a:b + 1], headers, "Partial Content")
            return self.reply(200, data, headers)
        return self.error(400, "unknown call " + p)

    def serve(self, kind, sock):
        conn = Conn(sock)
        try:
            while True:
                raw = conn.head()
                req0 = Request(raw, b"")
                n = int(req0.header("Content-Length") or "0")
                body = conn.exact(n) if n else b""
                req = Request(raw, body)
                argtext = req.header("Dropbox-API-Arg")
                ascii_arg = argtext is None or all(ord(c) < 0x80 for c in argtext)
                if argtext is None and (req.header("Content-Type") or "").startswith("application/json"):
                    argtext = body.decode("utf-8", "replace")
                if not self.args.no_recorder:
                    say("REQUEST %s %s %s %d" % (kind, req.path, (argtext or "").encode().hex(), len(body)))
                    say("HEADER " + raw.hex())
                fault = self.take_fault(req.path)
                fk = fault["kind"] if fault else None
                if fk == "cut":
                    break
                if fk == "oversize":
                    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                 b"Content-Length: 300000000\r\n\r\n{\"entries\": [")
                    break
                if fk == "status":
                    headers = [("Retry-After", str(fault["retry_after"]))] if "retry_after" in fault else []
                    head, data = self.reply(fault["status"], b"busy", headers + [("Content-Type", "text/plain")],
                                            "Fault")
                else:
                    try:
                        args = json.loads(argtext) if argtext else {}
                    except ValueError:
                        args = None
                    if not ascii_arg:
                        head, data = self.reply(400, b"Error in call to API function: Dropbox-API-Arg is not "
                                                b"header-safe JSON", [("Content-Type", "text/plain")], "Bad Request")
                    elif args is None:
                        head, data = self.reply(400, b"Error in call: bad JSON", [("Content-Type", "text/plain")],
                                                "Bad Request")
                    else:
                        try:
                            head, data = self.handle(kind, req, args, fault)
                        except (KeyError, TypeError, ValueError) as e:
                            head, data = self.reply(400, ("Error in call: %r" % e).encode(),
                                                    [("Content-Type", "text/plain")], "Bad Request")
                if fk == "cut_after":
                    break
                if fk == "cut_body":
                    sock.sendall(head + data[: len(data) // 2])
                    break
                sock.sendall(head + data)
        except (Closed, ConnectionError, ssl.SSLError, OSError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass


def commands(fake):
    for line in sys.stdin:
        line = line.strip()
        if line.startswith("FAULT "):
            with LOCK:
                fake.faults.append(json.loads(line[6:]))
            say("OK")
        elif line == "CLEAR":
            with LOCK:
                fake.faults = []
            say("OK")
        elif line.startswith("PUT ") or line.startswith("FILL "):
            word, path, value = (line.split(" ", 2) + [""])[:3]
            if word == "PUT":
                data = bytes.fromhex(value)
            else:
                data = (bytes(range(251)) * (int(value) // 251 + 1))[: int(value)]
            with LOCK:
                fake.store.put(urllib.parse.unquote(path), data)
            say("OK")
        elif line.startswith("MANY "):
            _, folder, n, size = line.split(" ", 3)
            folder = urllib.parse.unquote(folder)
            with LOCK:
                fake.store.put(folder + "/x", b"")
                del fake.store.items[folder.lower() + "/x"]
                data = bytes(int(size))
                h = content_hash(data)
                for i in range(int(n)):
                    path = "%s/f%06d.dat" % (folder, i)
                    fake.store.items[path.lower()] = {"path": path, "folder": False, "data": data,
                                                      "mtime": fake.store.now, "hash": h}
            say("OK")
        elif line.startswith("MKDIR "):
            path = urllib.parse.unquote(line[6:])
            with LOCK:
                fake.store.put(path + "/x", b"")
                del fake.store.items[path.lower() + "/x"]
            say("OK")
        elif line == "LIST":
            with LOCK:
                for k in sorted(fake.store.items):
                    item = fake.store.items[k]
                    if not k:
                        continue
                    if item["folder"]:
                        say("ITEM %s -1 -" % urllib.parse.quote(item["path"]))
                    else:
                        say("ITEM %s %d %s" % (urllib.parse.quote(item["path"]), len(item["data"]),
                                               hashlib.sha256(item["data"]).hexdigest()))
            say("END")
    os._exit(0)


def listen():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("127.0.0.1", 0))
    s.listen(64)
    return s


def accept_loop(fake, kind, lsock, ctx):
    while True:
        sock, _ = lsock.accept()
        # An answer's last segment goes out at once, as a service's front end sends it: held
        # back for the reader's delayed acknowledgement, every ranged download would wait
        # 40 ms a range.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            sock = ctx.wrap_socket(sock, server_side=True)
        except (ssl.SSLError, OSError):
            sock.close()
            continue
        threading.Thread(target=fake.serve, args=(kind, sock), daemon=True).start()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert", required=True)
    ap.add_argument("--tls-key", required=True)
    ap.add_argument("--app-key", default="kr0app0key0test")
    ap.add_argument("--app-secret", default="kr0app0secret00")
    ap.add_argument("--token", default="")
    ap.add_argument("--quota", type=int, default=1 << 40)
    ap.add_argument("--page-size", type=int, default=500)
    ap.add_argument("--no-recorder", action="store_true")
    args = ap.parse_args()
    fake = Fake(args)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.tls_key)
    socks = {kind: listen() for kind in ("api", "content", "auth")}
    say("PORT %d" % socks["api"].getsockname()[1])
    say("CONTENT %d" % socks["content"].getsockname()[1])
    say("AUTH %d" % socks["auth"].getsockname()[1])
    threading.Thread(target=commands, args=(fake,), daemon=True).start()
    for kind in ("content", "auth"):
        threading.Thread(target=accept_loop, args=(fake, kind, socks[kind], ctx), daemon=True).start()
    accept_loop(fake, "api", socks["api"], ctx)


if __name__ == "__main__":
    main()
