#!/usr/bin/env python3
"""A recording fake of kr-server's file port for the tests of the own protocol's client.

It listens on 127.0.0.1 (or ::1 with --ipv6) on a port the system chooses, prints "PORT <n>" as
its first line and serves every connection on a thread of its own, request after request
(keep-alive). With --cert and --key it speaks TLS. It ends at the end of its standard input or
after --idle seconds without a request.

Every request is recorded on standard output as one line:
  REQUEST <verb> <seqno> <hex of the whole request, head and body>
and every connection as "ACCEPTED" and "CLOSED".

Replies come from rules the test writes to standard input, one JSON object a line; the fake
answers each command line with "OK". Commands:
  {"rule": {...}}        add a rule (see below)
  {"server_id": "X"}     the server id of the default replies from now on
  {"clear": true}        drop every rule
  {"store": {"path": "<hex of bytes>"}}  files of the block verbs' store (see below)
A rule: "verb" (required), "times" (how many requests it answers; 1 by default, -1 always),
"status" (200), "reason" (the status line's text and a "reason" header when not 2xx),
"headers" (an object; a value null leaves the header out, even "server-id"), "body" (text, taken
as Latin-1 bytes) or "body_hex", "md5" ("good" adds a right x-ner-content-md5, "bad" a wrong one),
"delay" (seconds before the reply, while the connection's next request waits unread),
"trickle" (the reply in four pieces, cut inside the head and the body, with these seconds
between them), "action": "cut" (the request read, the connection closed without a reply),
"cut-mid" (the head and half of the body, then the close), "after" (that many requests of the
verb pass to the default answer before the rule takes one), "basic" or "digest" (a 401
challenge unless the request carries an Authorization line of that scheme). The oldest rule of the verb with answers left is
used; without one the default reply is sent: 200 with "server-id", for "Connect" also the
g-root-folder (the request's uri), g-server-info and g-home-folder headers, for "SetRootDir" the
body "#26=1".

The block verbs run against an in-memory store of files keyed by path: "OpenFile" /
"OpenFileEx" (a write mode with creation bits makes the file empty), "CloseFile", "ReadBufPosn",
"ReadBuf", "WriteBufPosn", "WriteBuf", "GetInfo", "ReadBufCrcPosn" (the MD5 of the block in
upper-case hexadecimal), "SetFileLength", under the request's "dix" numbers, when no rule answers
them. "DUMP <path>" lines are printed for the test on {"dump": "<path>"}: the file's bytes in hex.
"""
import argparse
import hashlib
import json
import queue
import socket
import ssl
import sys
import threading
import time
import urllib.parse

lock = threading.Lock()
rules = []
state = {"server_id": "SRV-A", "last": time.time()}
files = {}


output = queue.Queue()


def emit(line):
    # The test reads the output only between its calls: a writer of its own keeps a full pipe
    # from stopping the replies.
    output.put(line + "\n")


def writer():
    while True:
        line = output.get()
        sys.stdout.write(line)
        if output.empty():
            sys.stdout.flush()


def take_rule(verb):
    with lock:
        for rule in rules:
            if rule.get("verb") == verb and rule.get("times", 1) != 0:
                if rule.get("after", 0) > 0:
                    rule["after"] -= 1
                    continue
                if rule.get("times", 1) > 0:
                    rule["times"] = rule.get("times", 1) - 1
                return dict(rule)
    return None


def reply(conn, status, reason, headers, body, trickle=0):
    head = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for name, value in headers.items():
        if value is not None:
            head += "%s: %s\r\n" % (name, value)
    head += "Content-Length: %d\r\n\r\n" % len(body)
    data = head.encode("latin-1") + body
    if trickle <= 0:
        conn.sendall(data)
        return
    # Four pieces, cut inside the head and inside the body, a pause before each but the first.
    cuts = [0, len(head) // 2, len(head) + len(body) // 2, len(data) - 1, len(data)]
    for i in range(4):
        if i > 0:
            time.sleep(trickle)
        conn.sendall(data[cuts[i]:cuts[i + 1]])


def tic_text(raw):
    return b":%d:%s|" % (len(raw), raw)


def info_record(name, size):
    return b"[n" + tic_text(name.encode("utf-8")) + b"a=128|s=%d|f=1|F=0|L=0|r=1|]" % size


class Session:
    def __init__(self):
        self.handles = {}

    def block_verb(self, verb, headers, body):
        """The in-memory store's answer: (status, headers, body) or None when the verb is not one."""
        uri = urllib.parse.unquote_to_bytes(headers.get("uri", "")).decode("utf-8", "replace")
        dix = int(headers.get("dix", "0") or 0)
        if verb in ("OpenFile", "OpenFileEx", "OpenLockedFile"):
            mode = int(headers.get("rws-mode", "8"))
            creation = mode & 0xFC
            with lock:
                if mode & 3 != 0 and creation in (32, 64):
                    files[uri] = bytearray()
                elif mode & 3 != 0 and creation in (4, 16) and uri not in files:
                    files[uri] = bytearray()
                if uri not in files:
                    return 404, {"x-ner-err": "17", "reason": "not found"}, b""
                size = len(files[uri])
            self.handles[dix] = [uri, 0]
            # "OpenFileEx" answers with the opened file's record when its info mode asks.
            record = b""
            if verb == "OpenFileEx" and int(headers.get("info-mode", "0") or 0) & 1:
                record = info_record(uri.rsplit("/", 1)[-1], size)
            return 200, ({"locked-length": str(size)} if verb == "OpenLockedFile" else {}), record
        if verb == "GetInfo":
            with lock:
                if uri not in files:
                    return 200, {"not-found": "1"}, b""
                return 200, {}, info_record(uri.rsplit("/", 1)[-1], len(files[uri]))
        if verb in BLOCK_VERBS:
            return self.block_transfer(verb, headers, body)
        if verb not in ("CloseFile", "SetFilePosn", "ReadBufPosn", "ReadBuf", "WriteBufPosn", "WriteBuf", "ReadBufCrcPosn",
                        "SetFileLength"):
            return None
        if dix not in self.handles:
            return 500, {"x-ner-err": "6", "reason": "bad handle"}, b""
        handle = self.handles[dix]
        with lock:
            data = files[handle[0]]
            if verb == "CloseFile":
                del self.handles[dix]
                return 200, {}, b""
            if verb == "SetFilePosn":
                handle[1] = int(headers["position"])
                return 200, {}, b""
            if verb == "SetFileLength":
                length = int(headers["length"])
                del data[length:]
                data.extend(b"\0" * (length - len(data)))
                return 200, {}, b""
            if "position" in headers:
                handle[1] = int(headers["position"])
            pos = handle[1]
            if verb in ("WriteBufPosn", "WriteBuf"):
                if len(data) < pos:
                    data.extend(b"\0" * (pos - len(data)))
                data[pos:pos + len(body)] = body
                handle[1] = pos + len(body)
                return 200, {}, b""
            chunk = bytes(data[pos:pos + int(headers["length"])])
            handle[1] = pos + len(chunk)
            if verb == "ReadBufCrcPosn":
                return 200, {"read": str(len(chunk)), "crc": hashlib.md5(chunk).hexdigest().upper()}, b""
            return 200, {"read": str(len(chunk))}, chunk


BLOCK_VERBS = ("DownloadFileBlock", "UploadFileBlock-CompareCRC", "UploadFileBlock-SendBlocks")


def md5_text(data):
    return hashlib.md5(data).hexdigest().upper()


def piece_lines(body, with_marker):
    """(marker, offset, length, checksum, data) of a block body; data follows a "!" line when sent."""
    at = 0
    while at < len(body):
        eol = body.find(b"\n", at)
        if eol < 0:
            eol = len(body)
        text = body[at:eol].decode("latin-1")
        at = eol + 1
        if not text:
            return
        marker = ""
        if with_marker:
            marker, text = text[0], text[1:]
        offset, length, checksum = text.split(" ")[:3]
        offset, length = int(offset, 16), int(length, 16)
        data = b""
        if with_marker and marker == "!":
            data = body[at:at + length]
            at += length
        yield marker, offset, length, checksum, data


def block_transfer(self, verb, headers, body):
    """The three block verbs on the open files 0 (source or basis) and 1 (a second output)."""
    with lock:
        if 0 not in self.handles:
            return 500, {"x-ner-err": "6", "reason": "no open file 0"}, b""
        basis = files[self.handles[0][0]]
        out = b""
        if verb == "DownloadFileBlock":
            for _, offset, length, checksum, _ in piece_lines(body, False):
                data = bytes(basis[offset:offset + length])
                if not data:
                    out += b"!%X 0 00\n" % offset
                    break
                same = len(data) == length and md5_text(data) == checksum.upper()
                out += b"%s%X %X %s\n" % (b"=" if same else b"!", offset, len(data), md5_text(data).encode())
                if not same:
                    out += data
            return 200, {}, out
        if verb == "UploadFileBlock-CompareCRC":
            for _, offset, length, checksum, _ in piece_lines(body, False):
                data = bytes(basis[offset:offset + length])
                same = len(data) == length and md5_text(data) == checksum.upper()
                out += b"%s%X %X %s\n" % (b"=" if same else b"!", offset, length, checksum.encode())
            return 200, {}, out
        one_file = headers.get("same-old-new") == "1"
        target = basis if one_file else files[self.handles[1][0]]
        for marker, offset, length, checksum, data in piece_lines(body, True):
            if marker == "=":
                if not one_file:
                    piece = bytes(basis[offset:offset + length])
                    target[offset:offset + len(piece)] = piece
            elif marker == "!":
                if md5_text(data) != checksum.upper():
                    return 500, {"x-ner-err": "9", "reason": "data of a block does not match its checksum"}, b""
                if len(target) < offset:
                    target.extend(b"\0" * (offset - len(target)))
                target[offset:offset + length] = data
        return 200, {}, b""


Session.block_transfer = block_transfer


def read_request(f):
    head = b""
    while not head.endswith(b"\r\n\r\n"):
        line = f.readline()
        if not line:
            return None
        head += line
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    body = f.read(int(headers.get("content-length", "0")))
    return lines[0], headers, head + body, body


def serve(conn):
    emit("ACCEPTED")
    f = conn.makefile("rb")
    session = Session()
    try:
        while True:
            got = read_request(f)
            if got is None:
                break
            state["last"] = time.time()
            first, headers, raw, body = got
            target = first.split(" ")[1] if " " in first else ""
            verb = headers.get("verb") or target.lstrip("/")
            emit("REQUEST %s %s %s" % (verb, headers.get("x-ner-seqno", "-"), raw.hex()))
            rule = take_rule(verb)
            if rule is None:
                out = session.block_verb(verb, headers, body)
                if out is None:
                    rule = {"verb": verb}
                else:
                    status, extra, data = out
                    extra.setdefault("server-id", state["server_id"])
                    reply(conn, status, "OK" if status == 200 else extra.get("reason", "Error"), extra, data)
                    continue
            action = rule.get("action")
            if action == "cut":
                break
            if action in ("basic", "digest"):
                auth = headers.get("authorization", "")
                if not auth.lower().startswith(action):
                    challenge = 'Basic realm="kr"' if action == "basic" else \
                        'Digest realm="kr", nonce="n%d", qop="auth"' % int(time.time() * 1000)
                    reply(conn, 401, "Unauthorized", {"www-authenticate": challenge}, b"")
                    continue
            status = rule.get("status", 200)
            reason = rule.get("reason", "OK" if status < 300 else "Error")
            out = {"server-id": state["server_id"]}
            if verb == "Connect" and status == 200:
                out.update({"g-root-folder": headers.get("uri", ""), "g-server-info": "fake",
                            "g-home-folder": "/home"})
            if status >= 300 and "reason" in rule:
                out["reason"] = reason
            out.update(rule.get("headers", {}))
            data = bytes.fromhex(rule["body_hex"]) if "body_hex" in rule else \
                rule.get("body", "#26=1\n" if verb == "SetRootDir" and status == 200 else "").encode("latin-1")
            if rule.get("md5") == "good":
                out["x-ner-content-md5"] = hashlib.md5(data).hexdigest()
            elif rule.get("md5") == "bad":
                out["x-ner-content-md5"] = hashlib.md5(data + b"x").hexdigest()
            if action == "cut-mid":
                head = "HTTP/1.1 %d %s\r\n" % (status, reason)
                for name, value in out.items():
                    if value is not None:
                        head += "%s: %s\r\n" % (name, value)
                head += "Content-Length: %d\r\n\r\n" % len(data)
                conn.sendall(head.encode("latin-1") + data[:len(data) // 2])
                break
            time.sleep(rule.get("delay", 0))
            reply(conn, status, reason, out, data, rule.get("trickle", 0))
    except (OSError, ValueError, KeyError):
        pass
    except Exception as error:  # a fault of the fake itself: said, and the connection ends
        emit("FAULT %r" % error)
    finally:
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()
        emit("CLOSED")


def commands():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        command = json.loads(line)
        with lock:
            if "rule" in command:
                rules.append(command["rule"])
            if "server_id" in command:
                state["server_id"] = command["server_id"]
            if command.get("clear"):
                rules.clear()
            for path, data in command.get("store", {}).items():
                files[path] = bytearray(bytes.fromhex(data))
            if "dump" in command:
                output.put("DUMP %s %s\n" % (command["dump"], bytes(files.get(command["dump"], b"")).hex()))
        emit("OK")
    state["stdin_closed"] = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ipv6", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--idle", type=float, default=120)
    args = parser.parse_args()
    family = socket.AF_INET6 if args.ipv6 else socket.AF_INET
    server = socket.socket(family, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("::1" if args.ipv6 else "127.0.0.1", 0))
    server.listen(16)
    server.settimeout(0.2)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    threading.Thread(target=writer, daemon=True).start()
    emit("PORT %d" % server.getsockname()[1])
    threading.Thread(target=commands, daemon=True).start()
    while not state.get("stdin_closed") and time.time() - state["last"] < args.idle:
        try:
            conn, _ = server.accept()
        except socket.timeout:
            continue
        conn.settimeout(args.idle)
        if context is not None:
            try:
                conn = context.wrap_socket(conn, server_side=True)
            except (ssl.SSLError, OSError):
                conn.close()
                emit("TLSFAIL")
                continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
