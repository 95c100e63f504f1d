#!/usr/bin/env python3
"""A stand-in for the mediator service, for the tests of its clients.

It speaks HTTPS with the certificate and key given (made by the test CA) on 127.0.0.1 on a port
the system chooses, prints "PORT <n>" as its first line, and serves each connection on a thread
of its own, request after request. It ends at the end of its standard input or when nothing
happened for --idle seconds.

Its state starts from the JSON file of --state (all keys optional):
  {"create": ["user", "password"],           the account-creation credentials (else --create)
   "accounts": {"<user id>": {"hash": "<pass-hash>", "email": "...", "name": "...",
                              "otp": "<code>", "otp_prompt": "<text>"}},
   "shared": {"<user id>": [{"U": "...", "c": "...", "p": "...", "T": "...", "t": "...",
                            "f": "...", "n": "...", "r": false}]},
   "shared_raw": {"<user id>": "<reply body as it stands>"},
   "disco": {"<user id>": "<reply body of /disco>"},
   "registered": {"<user id>": {"ticket": "...", "ipaddr_ext": "...", "med_ip": "..."}},
                                              the answer headers of /disco
   "fail": {"<path>": [status, "reason", "x-ner-err or empty"]},
   "tickets": {"<user id>": ["<ticket>", ...]},  the tickets /check-ticket accepts per user
   "granted": {"<ticket>": "<reply body of /server-check-auth>"},
   "arrange": {"<to-user>.<to-comp>": [{"<header>": "<value>", ...}, ...]},
                                              the answers of /arrange-connect in turn, the
                                              last one repeated; "status" and "reason" set a
                                              failure, "offer" (a session descriptor) is also
                                              sent as PICKUPSESSION to that user's receiver
                                              (given as a dict of its letters, it gets the
                                              caller's x-ner-session and x-ner-seqno as s, S),
                                              "record" ({"<letter>": text, number or flag})
                                              is the reply's body as one Tic record
   "medback": true}                           whether MEDPING gets MEDBACK (default true)

With --udp it also binds a UDP socket on 127.0.0.1 and prints "UDP <n>" after the port line. A
MEDPING datagram ("MEDPING" first line, then header lines, "user" among them) is answered
with MEDBACK and remembers its sender as that user's receiver; each is told on standard
output as "MEDPING <user> <seq> <slmb> <port> <ticket>". A line "OFFER <user> <descriptor>" on
standard input sends PICKUPSESSION with that descriptor to the user's receiver, a line
"FORGE <user> <port> <descriptor>" sends it from another socket of the given port (0: any),
"PICKUPSESSACK <user>" is told when the receiver acknowledges, and a line
"ARRANGE <to-user>.<to-comp> <JSON list>" replaces that key's /arrange-connect answers (told as
"ARRANGED <key>").

Authentication is Digest in the realm "Pelgrove Lanterns": an account's key is its pass-hash,
which is what the clients send as the hash of the password, so the stub never needs a
password. An account with "otp" answers an authenticated retrieve-acct without the right
"otp-value" with 401 and its "otp-prompt".

Routes (the path; the request method is POST but for the three shared-folder requests, whose
method is their verb): /new-acct (creation credentials), /update-acct, /delete-acct,
/retrieve-acct, /translate-acct (no credentials), /get-shared, /add-shared, /delete-shared,
/disco, /godown, /report-conn, /check-ticket (no credentials), /server-check-auth (the server's
account), /arrange-connect (the client's account). A failure carries "reason" and "x-ner-err" headers.

Every request is told on standard output: a line "REQUEST <method> <path> <user>" (the user it
authenticated as, "-" for none), one line "HEADER <name>: <value>" per header line in the
order sent, and a line "END". A request that gets a challenge is told as "CHALLENGED <path>".
"""
import argparse
import hashlib
import json
import os
import re
import secrets
import socket
import ssl
import sys
import threading

REALM = "Pelgrove Lanterns"
LOCK = threading.Lock()
NONCES = {}
STATE = {}


class Closed(Exception):
    pass


def say(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def md5hex(text):
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def tic_string(tag, value):
    data = value.encode("utf-8")
    return tag.encode() + b":%d:" % len(data) + data + b"|"


def tic_record(fields):
    out = b"["
    for tag, value in fields.items():
        if isinstance(value, bool):
            out += b"%s=%d|" % (tag.encode(), 1 if value else 0)
        elif isinstance(value, int):
            out += b"%s=%d|" % (tag.encode(), value)
        else:
            out += tic_string(tag, str(value))
    return out + b"]"


def shared_body(user):
    raw = STATE.get("shared_raw", {}).get(user)
    if raw is not None:
        return raw.encode("utf-8")
    out = b""
    for record in STATE.get("shared", {}).get(user, []):
        out += b"["
        for tag in "UcpTtfn":
            if tag in record:
                out += tic_string(tag, record[tag])
        if "r" in record:
            out += b"r=%d|" % (1 if record["r"] else 0)
        out += b"]"
    return out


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
        while len(self.buf) < n:
            self.fill()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data


def auth_params(value):
    out = {}
    for m in re.finditer(r'([A-Za-z0-9_-]+)=("((?:[^"\\]|\\.)*)"|[^,\s]*)', value):
        raw = m.group(3) if m.group(3) is not None else m.group(2)
        out[m.group(1)] = re.sub(r"\\(.)", r"\1", raw) if m.group(3) is not None else raw
    return out


def authenticated(method, target, headers, keys):
    """The user whose Digest answer is right, keys mapping users to their keys (HA1); or None."""
    value = headers.get("authorization", "")
    if not value.lower().startswith("digest "):
        return None
    p = auth_params(value[7:])
    user, nonce = p.get("username", ""), p.get("nonce", "")
    with LOCK:
        if nonce not in NONCES or user not in keys:
            return None
        last = NONCES[nonce]
    if p.get("realm") != REALM or p.get("uri") != target or p.get("qop") != "auth":
        return None
    if not re.fullmatch(r"[0-9a-f]{8}", p.get("nc", "")) or int(p["nc"], 16) <= last:
        return None
    ha2 = md5hex("%s:%s" % (method, target))
    expected = md5hex("%s:%s:%s:%s:auth:%s" % (keys[user], nonce, p["nc"], p.get("cnonce", ""), ha2))
    if p.get("response") != expected:
        return None
    with LOCK:
        NONCES[nonce] = int(p["nc"], 16)
    return user


def challenge():
    nonce = secrets.token_hex(16)
    with LOCK:
        NONCES[nonce] = 0
    return 'Digest realm="%s", nonce="%s", qop="auth", opaque="mediator"' % (REALM, nonce)


def reply(sock, status, headers=(), body=b""):
    out = "HTTP/1.1 %d %s\r\n" % (status, "OK" if status < 300 else "Failed")
    for name, value in list(headers) + [("Content-Length", str(len(body)))]:
        out += "%s: %s\r\n" % (name, value)
    sock.sendall(out.encode("utf-8") + b"\r\n" + body)


def failure(sock, status, reason, code, extra=()):
    headers = [("reason", reason)] + ([("x-ner-err", code)] if code else []) + list(extra)
    reply(sock, status, headers)


def account_keys():
    return {user: record.get("hash", "") for user, record in STATE.get("accounts", {}).items()}


def serve_request(conn):
    raw = conn.head()
    lines = raw.decode("utf-8", "replace").split("\r\n")
    method, target, _ = lines[0].split(" ", 2)
    ordered, headers = [], {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            ordered.append([name.strip(), value.strip()])
            headers[name.strip().lower()] = value.strip()
    conn.exact(int(headers.get("content-length", "0") or "0"))
    path = target.split("?", 1)[0]
    sock = conn.sock

    if path == "/new-acct":
        create = STATE.get("create", ["", ""])
        keys = {create[0]: md5hex("%s:%s:%s" % (create[0], REALM, create[1]))} if create[0] else {}
    elif path in ("/translate-acct", "/report-conn", "/check-ticket"):
        keys = None
    else:
        keys = account_keys()
    user = ""
    if keys is not None:
        user = authenticated(method, target, headers, keys)
        if user is None:
            say("CHALLENGED " + path)
            reply(sock, 401, [("WWW-Authenticate", challenge())])
            return True
    say("\n".join(["REQUEST %s %s %s" % (method, path, user or "-")] +
                  ["HEADER %s: %s" % (name, value) for name, value in ordered] + ["END"]))

    fail = STATE.get("fail", {}).get(path)
    if fail:
        failure(sock, fail[0], fail[1], fail[2])
        return True
    accounts = STATE.setdefault("accounts", {})
    if path == "/new-acct":
        new = headers.get("user", "")
        if new in accounts:
            failure(sock, 409, "Account already exists", "20")
            return True
        accounts[new] = {"hash": headers.get("pass-hash", ""), "email": headers.get("email", ""),
                         "name": headers.get("name", "")}
        reply(sock, 200, [("userid", new)])
    elif path == "/update-acct":
        record = accounts[user]
        for key in ("name", "email"):
            if key in headers:
                record[key] = headers[key]
        if "pass-hash" in headers:
            record["hash"] = headers["pass-hash"]
        reply(sock, 200)
    elif path == "/delete-acct":
        del accounts[user]
        reply(sock, 200)
    elif path == "/retrieve-acct":
        record = accounts[user]
        code = record.get("otp")
        if code and headers.get("otp-value") != code:
            prompt = record.get("otp_prompt", "Enter the one-time code")
            failure(sock, 401, "one-time code needed", "3", [("otp-prompt", prompt)])
            return True
        reply(sock, 200, [("email", record.get("email", "")), ("name", record.get("name", ""))])
    elif path == "/translate-acct":
        wanted = headers.get("email", "")
        found = [u for u, r in accounts.items() if r.get("email", "").lower() == wanted]
        if not found:
            failure(sock, 404, "No account with this e-mail", "17")
        else:
            reply(sock, 200, [("userid", found[0])])
    elif path == "/get-shared":
        reply(sock, 200, [("Content-Type", "text/plain")], shared_body(user))
    elif path == "/add-shared":
        STATE.setdefault("shared", {}).setdefault(user, []).append(
            {"U": user, "c": headers.get("fr-comp", ""), "p": headers.get("fr-folder", ""),
             "t": headers.get("to-email", ""), "n": headers.get("to-folder", ""),
             "r": headers.get("read-only") == "1"})
        reply(sock, 200)
    elif path == "/delete-shared":
        records = STATE.setdefault("shared", {}).get(user, [])
        keep = [r for r in records if not (r.get("c") == headers.get("fr-comp", "")
                                           and r.get("p") == headers.get("fr-folder", ""))]
        STATE["shared"][user] = keep
        reply(sock, 200)
    elif path == "/disco":
        registered = STATE.get("registered", {}).get(user, {})
        extra = [(name, registered[key]) for key, name in (("ticket", "ticket"), ("ipaddr_ext", "ipaddr-ext"),
                                                         ("med_ip", "med-ip")) if key in registered]
        reply(sock, 200, [("Content-Type", "text/plain")] + extra,
              STATE.get("disco", {}).get(user, "").encode("utf-8"))
    elif path == "/godown":
        reply(sock, 200)
    elif path == "/report-conn":
        reply(sock, 200)
    elif path == "/check-ticket":
        if headers.get("ticket", "") in STATE.get("tickets", {}).get(headers.get("user", ""), []):
            reply(sock, 200)
        else:
            failure(sock, 403, "Ticket not valid for this user", "9")
    elif path == "/server-check-auth":
        ticket = headers.get("ticket", "")
        if ticket not in STATE.get("tickets", {}).get(headers.get("fr-user", ""), []):
            failure(sock, 403, "Ticket not valid for this user", "9")
        else:
            reply(sock, 200, [("Content-Type", "text/plain")],
                  STATE.get("granted", {}).get(ticket, "").encode("utf-8"))
    elif path == "/arrange-connect":
        key = "%s.%s" % (headers.get("to-user", ""), headers.get("to-comp", ""))
        with LOCK:
            answers = STATE.get("arrange", {}).get(key, [])
            answer = dict(answers.pop(0) if len(answers) > 1 else (answers[0] if answers else {}))
        if not answer:
            failure(sock, 404, "Computer not registered", "9")
            return True
        offer = answer.pop("offer", None)
        if isinstance(offer, dict):
            # A descriptor's letters: the session is the caller's own, as the real service does.
            offer = dict(offer, s=headers.get("x-ner-session", ""), S=int(headers.get("x-ner-seqno", "1") or "1"))
            offer = tic_record(offer).decode("utf-8")
        if offer is not None:
            send_offer(headers.get("to-user", ""), offer)
        record = answer.pop("record", None)
        status = int(answer.pop("status", "200"))
        if status != 200:
            failure(sock, status, answer.pop("reason", "Failed"), answer.pop("x-ner-err", "9"),
                    list(answer.items()))
        else:
            reply(sock, 200, list(answer.items()), tic_record(record) if record is not None else b"")
    else:
        failure(sock, 404, "Unknown request", "9")
    return True


def serve(sock):
    conn = Conn(sock)
    try:
        while serve_request(conn):
            pass
    except (Closed, OSError, ValueError, KeyError, ssl.SSLError):
        pass
    try:
        sock.close()
    except OSError:
        pass


UDP = {"sock": None, "receivers": {}}


def datagram_headers(data):
    lines = data.decode("utf-8", "replace").split("\r\n")
    out = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            out[name.strip().lower()] = value.strip()
    return lines[0], out


def send_offer(user, descriptor, source=None):
    with LOCK:
        target = UDP["receivers"].get(user)
    if target is None or UDP["sock"] is None:
        say("NORECEIVER " + user)
        return
    data = ("PICKUPSESSION\r\nto: %s\r\n\r\n" % descriptor).encode("utf-8")
    if source is None:
        UDP["sock"].sendto(data, target)
    else:
        forged = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        forged.bind(("127.0.0.1", source))
        forged.sendto(data, target)
        forged.close()


def serve_udp(sock):
    while True:
        try:
            data, sender = sock.recvfrom(2048)
        except OSError:
            return
        first, headers = datagram_headers(data)
        user = headers.get("user", "")
        if first == "MEDPING":
            with LOCK:
                UDP["receivers"][user] = sender
            say("MEDPING %s %s %s %d %s" % (user, headers.get("seq", ""), headers.get("slmb", ""), sender[1],
                                             headers.get("ticket", "")))
            if STATE.get("medback", True):
                sock.sendto(b"MEDBACK\r\n\r\n", sender)
        elif first == "PICKUPSESSACK":
            say("PICKUPSESSACK " + user)


def watch_stdin():
    try:
        for raw in sys.stdin.buffer:
            parts = raw.decode("utf-8", "replace").rstrip("\r\n").split(" ", 3)
            if parts[0] == "OFFER" and len(parts) >= 3:
                send_offer(parts[1], " ".join(parts[2:]))
            elif parts[0] == "FORGE" and len(parts) == 4:
                send_offer(parts[1], parts[3], int(parts[2]))
            elif parts[0] == "ARRANGE" and len(parts) >= 3:
                with LOCK:
                    STATE.setdefault("arrange", {})[parts[1]] = json.loads(" ".join(parts[2:]))
                say("ARRANGED " + parts[1])
    except OSError:
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--state")
    parser.add_argument("--create", help="USER:PASSWORD, the creation credentials unless the state names them")
    parser.add_argument("--idle", type=float, default=120.0)
    parser.add_argument("--udp", action="store_true", help="also answer the receivers' datagrams")
    args = parser.parse_args()
    if args.state:
        with open(args.state, encoding="utf-8") as f:
            STATE.update(json.load(f))
    if args.create and "create" not in STATE:
        STATE["create"] = args.create.split(":", 1)

    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(64)
    server.settimeout(args.idle)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    say("PORT %d" % server.getsockname()[1])
    if args.udp:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind(("127.0.0.1", 0))
        UDP["sock"] = udp
        say("UDP %d" % udp.getsockname()[1])
        threading.Thread(target=serve_udp, args=(udp,), daemon=True).start()
    threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        try:
            sock, _ = server.accept()
        except socket.timeout:
            break
        sock.settimeout(args.idle)
        try:
            sock = context.wrap_socket(sock, server_side=True)
        except (OSError, ssl.SSLError):
            sock.close()
            continue
        threading.Thread(target=serve, args=(sock,), daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
