#!/usr/bin/env python3
"""A fake of Amazon Cloud Drive and Login with Amazon, for the tests of the amazoncd backend.

The service's own interface is gone; this fake follows only the requests and replies the backend
is written for. Four listeners on 127.0.0.1, ports chosen by the system, TLS with --cert/--key
(the tests' CA, tools/test-peers/test-ca.sh), told on standard output as
  PORT <api>  METADATA <port>  CONTENT <port>  DOWNLOAD <port>
It ends at the end of its standard input.

api       GET  /ap/oa?client_id&redirect_uri&state...   the consent: 302 to redirect_uri with a
                                                        fresh code and the state
          GET  /oauth2_redir?code&state                 the maker's page: 302 to
                                                        http://localhost:12339/?code&state
          POST /auth/o2/token                           authorization_code and refresh_token
                                                        grants of --client ID:SECRET; a refusal
                                                        is 400 {"error":"invalid_grant", ...}
          GET  /drive/v1/account/endpoint               {"metadataUrl","contentUrl"} naming the
                                                        metadata and content listeners
metadata  (below /drive/v1)  GET account/quota, GET nodes?filters=isRoot:true,
          GET nodes/<id>, GET nodes/<id>/children[?startToken=] in pages of --page-size,
          PATCH nodes/<id> {"name"}, PUT|DELETE nodes/<parent>/children/<id>, PUT trash/<id>,
          POST nodes {"name","kind":"FOLDER","parents"}
content   (below /cdproxy/v1)  POST nodes?suppress=deduplication (multipart metadata + content),
          PUT nodes/<id>/content (multipart content), GET nodes/<id>/content: 302 to the
          download listener (with --redirect-self to the content listener itself)
download  GET /dl/<id>: the bytes; any request with an Authorization header is refused (403)

Every metadata and content request needs "Authorization: Bearer <token>" of a token this fake
issued and did not expire: else 401 {"message": "Token has expired"}. A name taken in a folder
(case ignored) is 409 {"code":"NAME_ALREADY_EXISTS","message":..,"info":{"nodeId":..}}.
Other errors are {"message": ..} with the status.

Recorder: "REQUEST <listener> <method> <target> <1 if Authorization was sent, else 0>".

Standard input, each line answered with "OK" (LIST ends with "END"):
  FAULT <json>  for the next "count" (default 1) requests matching "method", "path" (a
                substring of the target) and "body_has" (a substring of the request body):
     status     "status" with "retry_after" and "body" when given
     cut        the connection closed without an answer
     cut_body   the head and half of the body, then the close (a download: half the bytes, for
                "repeat" requests of the storage host)
     hostile    a listing holding nodes named "../x" and "" besides one named "ok"
     oversize   a 200 node list of 17 MiB
     truncated  a node list that ends right after a comma
     wrong_md5  a download whose bytes are not the node's
     expire     every access token expires; "refuse_refresh": true also drops refresh tokens
     wrong_state, no_state   the consent page sends another state back, or none
     hold       a download sends half of the bytes, then waits for RELEASE (30 s at most)
  CLEAR                       drops every fault
  LAG <n>                     each node made from now on is left out of its folder's listings
                              (name-filtered ones too) for the first n of them
  GRANT                       "GRANT <refresh token>": a refresh token as a consent would give
  FILL <path> <size>          a file of that size (byte i is i % 251) at the path, folders made;
                              "FILLED <node id>"
  LIST                        "NODE <path> <kind> <size> <md5>" for each live node, then "END"
  MANY <folder> <n>           n empty files f000000.dat... in the folder; "MANY <folder id>"
  RECEIVED                    "RECEIVED <n>": the body bytes of the latest request read so far
  CONNS                       "CONNS content=<n> download=<n>": connections accepted so far
  HELD                        "HELD 1" while a download is held, else "HELD 0"
  RELEASE                     the held download goes on
"""
import argparse
import hashlib
import http.server
import json
import secrets
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

LOCK = threading.RLock()
ARGS = None
PORTS = {}
ROOT = "root-0000"
NODES = {}   # id -> {"id","name","kind","parents":[..],"status","data","created","modified"}
FAULTS = []
# Listings a new node is still left out of (the service shows new items late).
LAG = {"n": 0}
TOKENS = {"codes": {}, "access": set(), "refresh": set()}
# The body bytes of the request being read, and a download held half-way until RELEASE.
STREAM = {"received": 0, "held": False, "release": threading.Event()}


def say(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def iso(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S.123Z", time.gmtime(t))


def new_node(name, kind, parent, data=b""):
    now = time.time()
    nid = "n" + secrets.token_hex(8)
    NODES[nid] = {"id": nid, "name": name, "kind": kind, "parents": [parent] if parent else [],
                  "status": "AVAILABLE", "created": now, "modified": now, "hidden": LAG["n"]}
    set_data(NODES[nid], data)
    touched()
    return NODES[nid]


def set_data(n, data):
    n["data"] = data
    n["md5"] = hashlib.md5(data).hexdigest()


# The sorted children of a folder, kept until the tree changes (listings of big folders page
# through them many times).
KIDS = {}
# Connections accepted by each listener.
CONNS = {}


def touched():
    KIDS.clear()


def node_json(n):
    out = {"id": n["id"], "name": n["name"], "kind": n["kind"], "parents": n["parents"],
           "status": n["status"], "createdDate": iso(n["created"]), "modifiedDate": iso(n["modified"]),
           "version": 1, "labels": [], "isRoot": n["id"] == ROOT}
    if n["id"] == ROOT:
        del out["name"]
    if n["kind"] == "FILE":
        out["contentProperties"] = {"size": len(n["data"]), "md5": n["md5"],
                                    "contentType": "application/octet-stream", "version": 1}
    return out


def children(pid):
    return [n for n in NODES.values() if pid in n["parents"] and n["status"] == "AVAILABLE"]


def sibling(pid, name, but=None):
    for n in children(pid):
        if n["name"].lower() == name.lower() and n["id"] != but:
            return n
    return None


def path_of(n):
    parts = []
    while n["id"] != ROOT:
        parts.append(n["name"])
        n = NODES[n["parents"][0]]
    return "/" + "/".join(reversed(parts))


def take_fault(listener, method, target, data=b""):
    with LOCK:
        for f in FAULTS:
            if f.get("body_has") and f["body_has"].encode() not in data:
                continue
            if f.get("method") and f["method"] != method:
                continue
            if f.get("path") and f["path"] not in target:
                continue
            if f.get("listener") and f["listener"] != listener:
                continue
            if f.get("count", 1) <= 0:
                continue
            f["count"] = f.get("count", 1) - 1
            return f
    return None


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    listener = "api"

    def log_message(self, *args):
        pass

    def setup(self):
        with LOCK:
            CONNS[self.listener] = CONNS.get(self.listener, 0) + 1
        super().setup()

    def send(self, status, body=b"", ctype="application/json", headers=(), cut=False):
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        elif isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in headers:
            self.send_header(k, v)
        self.end_headers()
        if cut:
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(body)

    def error(self, status, message, extra=None):
        body = {"message": message}
        if extra:
            body.update(extra)
        self.send(status, body)

    def body(self):
        # Read in pieces, so that RECEIVED can tell how much of a body has come while it comes.
        n = int(self.headers.get("Content-Length") or 0)
        buf = bytearray(n)
        view = memoryview(buf)
        got = 0
        with LOCK:
            STREAM["received"] = 0
        while got < n:
            step = self.rfile.readinto(view[got:min(n, got + (1 << 20))])
            if not step:
                break
            got += step
            STREAM["received"] = got
        view.release()
        if got < n:
            del buf[got:]
        return buf

    def handle_any(self, method):
        target = self.path
        auth = self.headers.get("Authorization")
        if not ARGS.no_recorder:
            say("REQUEST %s %s %s %d" % (self.listener, method, target, 1 if auth else 0))
        data = self.body()
        if len(data) < int(self.headers.get("Content-Length") or 0):
            # The client gave the request up half-way: nothing is made of it.
            self.close_connection = True
            return None
        url = urllib.parse.urlsplit(target)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        fault = take_fault(self.listener, method, target, data)
        if fault is not None:
            kind = fault["kind"]
            if kind == "status":
                hs = [("Retry-After", str(fault["retry_after"]))] if "retry_after" in fault else []
                return self.send(fault["status"], fault.get("body", {"message": "fault %d" % fault["status"]}),
                                 headers=hs)
            if kind == "cut":
                self.close_connection = True
                self.connection.shutdown(2)
                return None
            if kind == "expire":
                with LOCK:
                    TOKENS["access"].clear()
                    if fault.get("refuse_refresh"):
                        TOKENS["refresh"].clear()
        try:
            if self.listener == "api":
                return self.api(method, url.path, query, data, fault)
            if self.listener == "download":
                return self.download(url.path, auth, fault)
            if auth is None or not auth.startswith("Bearer ") or auth[7:] not in TOKENS["access"]:
                return self.error(401, "Token has expired")
            if self.listener == "content" and url.path.startswith("/dl/"):
                return self.download(url.path, None, fault)
            prefix = "/drive/v1/" if self.listener == "metadata" else "/cdproxy/v1/"
            if not url.path.startswith(prefix):
                return self.error(404, "no such resource")
            with LOCK:
                return self.drive(method, url.path[len(prefix):].split("/"), query, data, fault)
        except (BrokenPipeError, ConnectionResetError):
            return None

    do_GET = lambda self: self.handle_any("GET")
    do_PUT = lambda self: self.handle_any("PUT")
    do_POST = lambda self: self.handle_any("POST")
    do_PATCH = lambda self: self.handle_any("PATCH")
    do_DELETE = lambda self: self.handle_any("DELETE")

    # --- Login with Amazon and the account endpoint -------------------------------------------
    def api(self, method, path, query, data, fault):
        client_id, _, secret = ARGS.client.partition(":")
        if path == "/ap/oa":
            if query.get("client_id") != client_id:
                return self.error(400, "unknown client")
            code = "code+" + secrets.token_urlsafe(8)
            with LOCK:
                TOKENS["codes"][code] = query.get("redirect_uri", "")
            back = {"code": code, "state": query.get("state", "")}
            if fault is not None and fault["kind"] == "wrong_state":
                back["state"] = secrets.token_hex(16)
            if fault is not None and fault["kind"] == "no_state":
                del back["state"]
            loc = query.get("redirect_uri", "") + "?" + urllib.parse.urlencode(back)
            return self.send(302, "", headers=[("Location", loc)])
        if path == "/oauth2_redir":
            loc = "http://localhost:12339/?" + urllib.parse.urlencode(query)
            return self.send(302, "", headers=[("Location", loc)])
        if path == "/auth/o2/token" and method == "POST":
            form = dict(urllib.parse.parse_qsl(data.decode(), keep_blank_values=True))
            say("TOKEN " + form.get("grant_type", ""))
            if form.get("client_id") != client_id or form.get("client_secret") != secret:
                return self.send(400, {"error": "invalid_client", "error_description": "bad client"})
            with LOCK:
                if form.get("grant_type") == "authorization_code":
                    if TOKENS["codes"].pop(form.get("code", ""), None) is None:
                        return self.send(400, {"error": "invalid_grant", "error_description": "bad code"})
                    refresh = "Atzr|" + secrets.token_urlsafe(12)
                    TOKENS["refresh"].add(refresh)
                elif form.get("grant_type") == "refresh_token":
                    refresh = form.get("refresh_token", "")
                    if refresh not in TOKENS["refresh"]:
                        return self.send(400, {"error": "invalid_grant",
                                               "error_description": "The request has an invalid grant parameter"})
                else:
                    return self.send(400, {"error": "unsupported_grant_type"})
                access = "Atza|" + secrets.token_urlsafe(12)
                TOKENS["access"].add(access)
            return self.send(200, {"access_token": access, "refresh_token": refresh, "token_type": "bearer",
                                   "expires_in": 3600})
        if path == "/drive/v1/account/endpoint":
            auth = self.headers.get("Authorization") or ""
            if auth[7:] not in TOKENS["access"]:
                return self.error(401, "Token has expired")
            return self.send(200, {"customerExists": True,
                                   "metadataUrl": "https://127.0.0.1:%d/drive/v1/" % PORTS["metadata"],
                                   "contentUrl": "https://127.0.0.1:%d/cdproxy/" % PORTS["content"]})
        return self.error(404, "no such resource")

    def download(self, path, auth, fault):
        if auth is not None:
            return self.error(403, "Authorization not accepted here")
        n = NODES.get(path[len("/dl/"):])
        if n is None or n["kind"] != "FILE":
            return self.error(404, "node not found")
        data = n["data"]
        if fault is not None and fault["kind"] == "wrong_md5" and data:
            data = bytes([data[0] ^ 1]) + data[1:]
        if fault is not None and fault["kind"] == "hold":
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            with LOCK:
                STREAM["held"] = True
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            STREAM["release"].wait(30)
            with LOCK:
                STREAM["held"] = False
                STREAM["release"].clear()
            self.wfile.write(data[len(data) // 2:])
            return None
        self.send(200, data, ctype="application/octet-stream",
                  cut=fault is not None and fault["kind"] == "cut_body")

    # --- the drive, under LOCK -----------------------------------------------------------------
    def conflict(self, other):
        return self.send(409, {"code": "NAME_ALREADY_EXISTS", "message": "Node with the name %s already exists"
                               % other["name"], "info": {"nodeId": other["id"]}})

    def reply_node(self, status, n, fault):
        cut = fault is not None and fault["kind"] == "cut_body"
        return self.send(status, node_json(n), cut=cut)

    def drive(self, method, parts, query, data, fault):
        fkind = fault["kind"] if fault else None
        if parts == ["account", "quota"] and method == "GET":
            used = sum(len(n["data"]) for n in NODES.values())
            return self.send(200, {"quota": ARGS.quota, "available": ARGS.quota - used,
                                   "lastCalculated": iso(time.time())})
        if parts == ["nodes"] and method == "GET":
            if query.get("filters") == "isRoot:true":
                return self.send(200, {"count": 1, "data": [node_json(NODES[ROOT])]})
            return self.error(400, "filter needed")
        if parts[0] == "nodes" and len(parts) == 3 and parts[2] == "children" and method == "GET":
            p = NODES.get(parts[1])
            if p is None:
                return self.error(404, "node not found")
            kids = KIDS.get(p["id"])
            if kids is None:
                kids = KIDS[p["id"]] = sorted(children(p["id"]), key=lambda n: n["id"])
            flt = query.get("filters", "")
            if flt.startswith('name:"') and flt.endswith('"'):
                kids = [n for n in kids if n["name"] == flt[6:-1]]
            if not query.get("startToken"):
                shown = []
                for n in kids:
                    if n.get("hidden", 0) > 0:
                        n["hidden"] -= 1
                    else:
                        shown.append(n)
                kids = shown
            start = int(query.get("startToken") or 0)
            page = [node_json(n) for n in kids[start:start + ARGS.page_size]]
            body = {"count": len(kids), "data": page}
            if start + ARGS.page_size < len(kids):
                body["nextToken"] = str(start + ARGS.page_size)
            if fkind == "hostile":
                for name in ("../x", "", "ok"):
                    fake = {"id": "h" + secrets.token_hex(4), "name": name, "kind": "FOLDER",
                            "parents": [p["id"]], "status": "AVAILABLE", "data": b"", "created": 0, "modified": 0}
                    body["data"].append(node_json(fake))
            text = json.dumps(body)
            if fkind == "oversize":
                text = json.dumps({"pad": "x" * (17 << 20), "data": []})
            if fkind == "truncated":
                text = text[: text.rindex(",") + 1]
            return self.send(200, text, cut=fkind == "cut_body")
        if parts[0] == "nodes" and len(parts) == 2 and method == "GET" and parts[1] in NODES:
            return self.reply_node(200, NODES[parts[1]], fault)
        if parts[0] == "nodes" and len(parts) == 2 and method == "PATCH":
            n = NODES.get(parts[1])
            if n is None:
                return self.error(404, "node not found")
            name = json.loads(data or b"{}").get("name")
            for pid in n["parents"]:
                other = sibling(pid, name, n["id"])
                if other is not None:
                    return self.conflict(other)
            n["name"] = name
            n["modified"] = time.time()
            touched()
            return self.reply_node(200, n, fault)
        if parts[0] == "nodes" and len(parts) == 4 and parts[2] == "children" and method in ("PUT", "DELETE"):
            p, n = NODES.get(parts[1]), NODES.get(parts[3])
            if p is None or n is None:
                return self.error(404, "node not found")
            if method == "PUT":
                other = sibling(p["id"], n["name"], n["id"])
                if other is not None:
                    return self.conflict(other)
                if p["id"] not in n["parents"]:
                    n["parents"].append(p["id"])
                    touched()
            else:
                if p["id"] not in n["parents"]:
                    return self.error(404, "not a child")
                n["parents"].remove(p["id"])
                touched()
            return self.reply_node(200, n, fault)
        if parts[0] == "trash" and len(parts) == 2 and method == "PUT":
            n = NODES.get(parts[1])
            if n is None or n["id"] == ROOT:
                return self.error(404 if n is None else 400, "cannot trash")
            n["status"] = "TRASH"
            touched()
            return self.reply_node(200, n, fault)
        if parts == ["nodes"] and method == "POST" and self.listener == "metadata":
            req = json.loads(data or b"{}")
            pid = (req.get("parents") or [""])[0]
            if pid not in NODES:
                return self.error(400, "parent not found")
            other = sibling(pid, req.get("name", ""))
            if other is not None:
                return self.conflict(other)
            return self.reply_node(201, new_node(req["name"], "FOLDER", pid), fault)
        if self.listener == "content":
            return self.content(method, parts, query, data, fault)
        return self.error(404, "no such resource")

    def content(self, method, parts, query, data, fault):
        ctype = self.headers.get("Content-Type") or ""
        if method in ("POST", "PUT"):
            boundary = ctype.partition("boundary=")[2].encode()
            meta, body = parse_multipart(data, boundary)
            if body is None:
                return self.error(400, "bad multipart body")
        if parts == ["nodes"] and method == "POST":
            if meta is None:
                return self.error(400, "metadata part missing")
            pid = (meta.get("parents") or [""])[0]
            if pid not in NODES:
                return self.error(400, "parent not found")
            other = sibling(pid, meta.get("name", ""))
            if other is not None:
                return self.conflict(other)
            return self.reply_node(201, new_node(meta["name"], "FILE", pid, body), fault)
        if parts[0] == "nodes" and len(parts) == 3 and parts[2] == "content":
            n = NODES.get(parts[1])
            if n is None or n["kind"] != "FILE":
                return self.error(404, "node not found")
            if method == "PUT":
                set_data(n, body)
                n["modified"] = time.time()
                return self.reply_node(200, n, fault)
            if method == "GET":
                port = PORTS["content"] if ARGS.redirect_self else PORTS["download"]
                loc = "https://127.0.0.1:%d/dl/%s?sig=%s" % (port, n["id"], secrets.token_hex(4))
                if fault is not None and fault["kind"] in ("wrong_md5", "cut_body", "hold"):
                    FAULTS.append({"kind": fault["kind"], "path": "/dl/" + n["id"], "count": fault.get("repeat", 1)})
                return self.send(302, "", headers=[("Location", loc)])
        return self.error(404, "no such resource")


def parse_multipart(data, boundary):
    """(metadata dict or None, content bytes or None); the content is sliced out once."""
    if not boundary:
        return None, None
    delim = b"--" + boundary
    end = b"\r\n" + delim + b"--\r\n"
    if not data.startswith(delim) or not data.endswith(end):
        return None, None
    meta, content = None, None
    pos, stop = len(delim), len(data) - len(end)
    while pos < stop:
        if data.startswith(b"\r\n", pos):
            pos += 2
        hend = data.find(b"\r\n\r\n", pos, stop)
        if hend < 0:
            return None, None
        head = bytes(data[pos:hend])
        vstart = hend + 4
        nxt = data.find(b"\r\n" + delim, vstart, stop)
        vend = stop if nxt < 0 else nxt
        if b'name="metadata"' in head:
            meta = json.loads(bytes(data[vstart:vend]).rstrip(b"\r\n") or b"{}")
        elif b'name="content"' in head:
            content = bytes(data[vstart:vend])
        pos = stop if nxt < 0 else nxt + 2 + len(delim)
    return meta, content


def fill(path, size):
    parent = ROOT
    names = [p for p in path.split("/") if p]
    for name in names[:-1]:
        n = sibling(parent, name)
        parent = (n or new_node(name, "FOLDER", parent))["id"]
    return new_node(names[-1], "FILE", parent, bytes(i % 251 for i in range(size)))["id"]


def serve(name, context):
    handler = type("H_" + name, (Handler,), {"listener": name})
    server = socketserver.ThreadingTCPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    if context is not None:
        server.socket = context.wrap_socket(server.socket, server_side=True)
    PORTS[name] = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()


def main():
    global ARGS, ROOT
    ap = argparse.ArgumentParser()
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--client", default="amzn1.application-oa2-client.0123456789abcdef0123456789abcdef:"
                    + "ab" * 32)
    ap.add_argument("--page-size", type=int, default=200)
    ap.add_argument("--quota", type=int, default=5 << 30)
    ap.add_argument("--redirect-self", action="store_true")
    ap.add_argument("--root", default=ROOT, help="the root folder's node id")
    ap.add_argument("--no-recorder", action="store_true", help="no REQUEST lines (benchmarks)")
    ARGS = ap.parse_args()
    ROOT = ARGS.root
    context = None
    if ARGS.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
    now = time.time()
    NODES[ROOT] = {"id": ROOT, "name": "", "kind": "FOLDER", "parents": [], "status": "AVAILABLE", "data": b"",
                   "created": now, "modified": now}
    socketserver.ThreadingTCPServer.allow_reuse_address = True
    for name in ("api", "metadata", "content", "download"):
        serve(name, context)
    say("PORT %d" % PORTS["api"])
    say("METADATA %d\nCONTENT %d\nDOWNLOAD %d" % (PORTS["metadata"], PORTS["content"], PORTS["download"]))
    for line in sys.stdin:
        word, _, rest = line.strip().partition(" ")
        with LOCK:
            if word == "FAULT":
                FAULTS.append(json.loads(rest))
            elif word == "GRANT":
                refresh = "Atzr|" + secrets.token_urlsafe(12)
                TOKENS["refresh"].add(refresh)
                say("GRANT " + refresh)
            elif word == "RECEIVED":
                say("RECEIVED %d" % STREAM["received"])
            elif word == "CONNS":
                say("CONNS " + " ".join("%s=%d" % (k, CONNS.get(k, 0)) for k in ("content", "download")))
            elif word == "HELD":
                say("HELD %d" % (1 if STREAM["held"] else 0))
            elif word == "RELEASE":
                STREAM["release"].set()
            elif word == "CLEAR":
                FAULTS.clear()
            elif word == "LAG":
                LAG["n"] = int(rest)
            elif word == "MANY":
                p, _, count = rest.rpartition(" ")
                parent = ROOT
                for name in [x for x in p.split("/") if x]:
                    n = sibling(parent, name)
                    parent = (n or new_node(name, "FOLDER", parent))["id"]
                for i in range(int(count)):
                    nid = "m%08d" % i
                    NODES[nid] = {"id": nid, "name": "f%06d.dat" % i, "kind": "FILE", "parents": [parent],
                                  "status": "AVAILABLE", "created": 0, "modified": 0, "data": b"",
                                  "md5": hashlib.md5(b"").hexdigest()}
                touched()
                say("MANY " + parent)
            elif word == "FILL":
                p, _, size = rest.rpartition(" ")
                say("FILLED " + fill(p, int(size)))
            elif word == "LIST":
                for n in sorted(NODES.values(), key=lambda n: n["id"]):
                    if n["id"] != ROOT and n["status"] == "AVAILABLE" and n["parents"]:
                        md5 = n["md5"] if n["kind"] == "FILE" else "-"
                        say("NODE %s %s %d %s" % (path_of(n), n["kind"], len(n["data"]), md5))
                say("END")
                continue
        say("OK")


if __name__ == "__main__":
    main()
