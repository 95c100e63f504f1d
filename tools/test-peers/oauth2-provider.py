#!/usr/bin/env python3
"""A stand-in for an OAuth2 provider, for the tests of the consent and the token requests.

Two listeners on 127.0.0.1, on ports the system chooses: the token endpoint over HTTPS with the
certificate and key given (made by the test CA), told first as "PORT <n>", and the consent page
over plain HTTP, told next as "CONSENT <n>". It ends at the end of its standard input or when
nothing happened for --idle seconds.

The client it knows is --client ID:SECRET. Codes and tokens it issues hold "+", "/", "=" and
"&" on purpose: a client that does not encode its form values sends something else.

Consent page (HTTP):
  GET /authorize?client_id=..&redirect_uri=..&state=..[&code_challenge=..&code_challenge_method=S256]
      a page with the links "allow", "deny", "nocode" and "badstate"; each leads to /decide
  GET /decide?answer=allow|deny|nocode|badstate&ticket=..
      302 to the redirect URI: allow gives a fresh code and the state; deny gives
      "error=access_denied" (with --describe TEXT also "error_description") and the state;
      nocode gives the state alone; badstate a code with another state

Token endpoint (HTTPS), form-encoded POST:
  /token   grant_type=authorization_code: the code must be one of this stub (or --code CODE),
           used once, with the client's id and secret and the redirect URI of its consent; a
           code made with a challenge needs the code_verifier whose S256 digest it is. The
           reply: {"access_token", "refresh_token", "expires_in": 3600 (a number),
           "token_type"}. grant_type=refresh_token: a refresh token of this stub gives a new
           access token and, with --rotate, a new refresh token. A refusal is 400 with
           {"error": "invalid_grant"} or {"error": "invalid_client"}.
  /canned?status=N&body=B64URL   that status with that body, whatever was sent

What it got is told on standard output, one line each, as JSON after a word:
  AUTHORIZE {query}      TOKEN {"path": .., "form": {..}, "raw": ..}      ISSUED {"code": ..}
"""
import argparse
import base64
import hashlib
import html
import http.server
import json
import os
import secrets
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()
STATE = {"codes": {}, "refresh": set(), "tickets": {}, "last": time.monotonic()}
ARGS = None


def say(word, value):
    with LOCK:
        sys.stdout.write(word + " " + json.dumps(value, sort_keys=True) + "\n")
        sys.stdout.flush()


def awkward(prefix):
    return prefix + "+" + secrets.token_urlsafe(6) + "/x=y&z"


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).rstrip(b"=").decode("ascii")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, ctype="application/json", headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)

    def touch(self):
        STATE["last"] = time.monotonic()

    # --- the consent page -------------------------------------------------------------------
    def do_GET(self):
        self.touch()
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if url.path == "/authorize":
            say("AUTHORIZE", query)
            ticket = secrets.token_urlsafe(8)
            with LOCK:
                STATE["tickets"][ticket] = query
            links = "".join(
                '<p><a id="%s" href="/decide?answer=%s&amp;ticket=%s">%s</a></p>' % (a, a, ticket, a)
                for a in ("allow", "deny", "nocode", "badstate"))
            self.reply(200, "<html><head><title>Consent</title></head><body><h1>Allow %s?</h1>%s</body></html>"
                       % (html.escape(query.get("client_id", "")), links), "text/html")
        elif url.path == "/decide":
            with LOCK:
                consent = STATE["tickets"].pop(query.get("ticket", ""), None)
            if consent is None or "redirect_uri" not in consent:
                self.reply(400, "no such consent", "text/plain")
                return
            answer = query.get("answer", "")
            state = consent.get("state", "")
            params = []
            if answer in ("allow", "badstate"):
                code = awkward("code")
                with LOCK:
                    STATE["codes"][code] = consent
                say("ISSUED", {"code": code})
                params.append(("code", code))
                params.append(("state", "not-" + state if answer == "badstate" else state))
            elif answer == "deny":
                params.append(("error", "access_denied"))
                if ARGS.describe:
                    params.append(("error_description", ARGS.describe))
                params.append(("state", state))
            else:
                params.append(("state", state))
            target = consent["redirect_uri"] + "?" + urllib.parse.urlencode(params)
            self.reply(302, "", "text/plain", [("Location", target)])
        else:
            self.reply(404, "not here", "text/plain")

    # --- the token endpoint -----------------------------------------------------------------
    def do_POST(self):
        self.touch()
        length = int(self.headers.get("Content-Length", "0"))
        raw = self.rfile.read(length).decode("utf-8", "replace")
        url = urllib.parse.urlsplit(self.path)
        form = dict(urllib.parse.parse_qsl(raw, keep_blank_values=True))
        say("TOKEN", {"path": url.path, "form": form, "raw": raw,
                      "type": self.headers.get("Content-Type", "")})
        if url.path == "/canned":
            query = dict(urllib.parse.parse_qsl(url.query))
            body = base64.urlsafe_b64decode(query.get("body", "") + "===").decode("utf-8")
            self.reply(int(query.get("status", "200")), body)
            return
        if url.path != "/token":
            self.reply(404, "{}")
            return
        client_id, _, secret = ARGS.client.partition(":")
        if form.get("client_id") != client_id or form.get("client_secret") != secret:
            self.reply(401, json.dumps({"error": "invalid_client"}))
            return
        grant = form.get("grant_type")
        if grant == "authorization_code":
            with LOCK:
                consent = STATE["codes"].pop(form.get("code", ""), None)
            if consent is None:
                self.reply(400, json.dumps({"error": "invalid_grant", "error_description": "unknown code"}))
                return
            if consent.get("redirect_uri", form.get("redirect_uri")) != form.get("redirect_uri"):
                self.reply(400, json.dumps({"error": "invalid_grant", "error_description": "redirect_uri"}))
                return
            challenge = consent.get("code_challenge")
            if challenge is not None and (consent.get("code_challenge_method") != "S256"
                                          or s256(form.get("code_verifier", "")) != challenge):
                self.reply(400, json.dumps({"error": "invalid_grant", "error_description": "code_verifier"}))
                return
            refresh = awkward("rt")
            with LOCK:
                STATE["refresh"].add(refresh)
            self.reply(200, json.dumps({"access_token": awkward("at"), "refresh_token": refresh,
                                        "expires_in": 3600, "token_type": "Bearer"}))
        elif grant == "refresh_token":
            old = form.get("refresh_token", "")
            with LOCK:
                known = old in STATE["refresh"]
            if not known:
                self.reply(400, json.dumps({"error": "invalid_grant"}))
                return
            reply = {"access_token": awkward("at2"), "expires_in": "3599", "token_type": "Bearer"}
            if ARGS.rotate:
                reply["refresh_token"] = awkward("rt2")
                with LOCK:
                    STATE["refresh"].discard(old)
                    STATE["refresh"].add(reply["refresh_token"])
            self.reply(200, json.dumps(reply))
        else:
            self.reply(400, json.dumps({"error": "unsupported_grant_type"}))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


def watch_idle():
    while True:
        time.sleep(1)
        if time.monotonic() - STATE["last"] > ARGS.idle:
            os._exit(0)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--client", default="kr-client:kr-secret")
    parser.add_argument("--code", action="append", default=[])
    parser.add_argument("--refresh", action="append", default=[])
    parser.add_argument("--describe", default="")
    parser.add_argument("--rotate", action="store_true")
    parser.add_argument("--idle", type=float, default=120.0)
    ARGS = parser.parse_args()
    for code in ARGS.code:
        STATE["codes"][code] = {}
    STATE["refresh"].update(ARGS.refresh)

    tokens = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(ARGS.cert, ARGS.key)
    tokens.socket = context.wrap_socket(tokens.socket, server_side=True)
    consent = Server(("127.0.0.1", 0), Handler)
    sys.stdout.write("PORT %d\n" % tokens.server_address[1])
    sys.stdout.write("CONSENT %d\n" % consent.server_address[1])
    sys.stdout.flush()
    threading.Thread(target=watch_stdin, daemon=True).start()
    threading.Thread(target=watch_idle, daemon=True).start()
    threading.Thread(target=consent.serve_forever, daemon=True).start()
    tokens.serve_forever()


if __name__ == "__main__":
    main()
