#!/usr/bin/python3
"""An SMTP server for the tests of the mail sender, on aiosmtpd (Debian's python3-aiosmtpd, so it
runs under the system's python3).

It listens on 127.0.0.1 on a port the system chooses, prints "PORT <n>" as its first line, and
stores every message it accepts as <folder>/msg-<n>.eml (the data as received, the SMTP
transparency removed), telling each on a line "MESSAGE <path> from=<sender> rcpt=<a>,<b>".
It ends at the end of its standard input.

  --folder DIR          where the messages go (required)
  --cert F --key F      TLS: offered by STARTTLS, or from the first byte with --implicit-tls
  --require-starttls    refuse MAIL before STARTTLS
  --user U --password P AUTH LOGIN (and PLAIN) with that account is required; each attempt is told
                        on a line "AUTH <login> ok|refused"
  --drop-quit           a QUIT gets no reply: the connection is closed at once
Every connection is told on a line "CONNECTION", every command on a line "COMMAND <line>" (the
AUTH exchange's secrets excepted).
"""
import argparse
import asyncio
import logging
import os
import socket
import ssl
import sys
import threading
import warnings

from aiosmtpd.smtp import SMTP, AuthResult

warnings.filterwarnings("ignore")
logging.getLogger("mail.log").setLevel(logging.CRITICAL)

ARGS = None
COUNT = [0]


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Handler:
    async def handle_DATA(self, server, session, envelope):
        COUNT[0] += 1
        path = os.path.join(ARGS.folder, "msg-%d.eml" % COUNT[0])
        with open(path, "wb") as f:
            f.write(envelope.original_content)
        say("MESSAGE %s from=%s rcpt=%s" % (path, envelope.mail_from, ",".join(envelope.rcpt_tos)))
        return "250 Message accepted for delivery"


def authenticate(server, session, envelope, mechanism, auth_data):
    login = auth_data.login.decode("utf-8", "replace")
    ok = login == ARGS.user and auth_data.password.decode("utf-8", "replace") == ARGS.password
    say("AUTH %s %s" % (login, "ok" if ok else "refused"))
    return AuthResult(success=ok, handled=False)


class Server(SMTP):
    async def smtp_QUIT(self, arg):
        if ARGS.drop_quit:
            say("COMMAND QUIT (dropped)")
            self.transport.close()
            return
        await super().smtp_QUIT(arg)


def log_commands(cls):
    """Tells every command line before aiosmtpd handles it."""
    for name in dir(cls):
        if not name.startswith("smtp_") or name == "smtp_QUIT":
            continue
        original = getattr(cls, name)

        def wrapper(self, arg, _original=original, _name=name[5:]):
            say("COMMAND %s %s" % (_name, arg if _name != "AUTH" else arg.split(" ")[0]))
            return _original(self, arg)

        setattr(cls, name, wrapper)
    return cls


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--implicit-tls", action="store_true")
    parser.add_argument("--require-starttls", action="store_true")
    parser.add_argument("--user")
    parser.add_argument("--password")
    parser.add_argument("--drop-quit", action="store_true")
    ARGS = parser.parse_args()

    context = None
    if ARGS.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(ARGS.cert, ARGS.key)
    log_commands(Server)

    def factory():
        say("CONNECTION")
        options = dict(hostname="smtp.test", decode_data=False, ident="kr-test-smtp")
        if ARGS.user:
            options.update(authenticator=authenticate, auth_required=True, auth_require_tls=False)
        if context is not None and not ARGS.implicit_tls:
            options.update(tls_context=context, require_starttls=ARGS.require_starttls)
        return Server(Handler(), **options)

    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(
        loop.create_server(factory, sock=sock, ssl=context if ARGS.implicit_tls else None))
    say("PORT %d" % sock.getsockname()[1])

    def watch_stdin():
        try:
            while sys.stdin.buffer.read(4096):
                pass
        except OSError:
            pass
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    loop.run_forever()
    server.close()


if __name__ == "__main__":
    main()
