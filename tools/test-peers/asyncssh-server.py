#!/usr/bin/env python3
"""An SSH server made with Debian's python3-asyncssh, for what sshd does not offer: "zlib"
compression from the first exchange on, blowfish-cbc and the arcfour ciphers, and any software
version in the identification line, and logins by the test's own password check. Without
--password it grants no login; a client gets as far as the transport and the service request.

It listens on 127.0.0.1 on a port the system chooses. It first prints what this build of
asyncssh offers ("CIPHERS <names>", "COMPRESSION <names>"), then "PORT <n>", and ends at the end
of its standard input or after --idle seconds.

Options: --host-key PATH (an RSA key in PEM form), --kex, --cipher, --mac, --compression (each
a comma-separated list, else the library's defaults), --version TEXT (the software version),
--password TEXT (the password that logs any user in), --methods (a comma-separated list of
"password" and "keyboard-interactive", the methods offered), --change-password (a right
password is answered with a password-change request), --no-auth (every user is let in
without authentication), --refuse-kbd (keyboard-interactive is listed but refused before any
question). Every login attempt prints
"AUTH <method> <user> ok|bad" so that a test can count them.

SFTP (with --password): --sftp-root PATH serves SFTP on the "sftp" subsystem with PATH as its
root. --refuse-subsystem refuses the subsystem instead and runs each "exec" command with
/bin/sh in PATH, the command's output being the channel's data; --refuse-exec refuses those too.
Each request prints "SUBSYSTEM <name> ok|refused" or "EXEC <first line> ok|refused", and an exec
session prints "DATA-MAX <n>" whenever a data message is larger than every one before.
--window and --max-pktsize set the channel's window and largest data message.

Faults of the SFTP server: --drop-on NAME aborts the connection once, at the first request on a
path holding NAME ("DROP <path>"); --drop-read-at N does so at the first READ at offset N or beyond ("DROP
read <offset>"); --short-read N answers every READ with at most N bytes
("SHORT-READ <offset> <n>"); --fail-close fails the CLOSE of every file opened for writing
("FAIL-CLOSE"); --listed-name HEX adds the name of those bytes (a file of 1 byte) to every
listing, and may be given more than once; --lie-size NAME=N gives the file NAME the size N in
listings and looks (its bytes stay as they are); --long-listing N adds N names of 200 bytes
each to every listing;
--refuse-setstat refuses every SETSTAT; --refuse-fsetstat every FSETSTAT; --refuse-write every
WRITE ("REFUSE-WRITE", status failure). --log-requests prints "REQ <request> [<path> ...]" for each
OPEN, WRITE, FSETSTAT, CLOSE, RENAME, LSTAT, STAT and SETSTAT, so that a test can count them.
--password-file PATH reads the password from the file at each attempt, so a test can change it
while the server runs.
"""
import argparse
import asyncio
import os
import signal
import sys
import warnings

warnings.simplefilter("ignore")

import asyncssh  # noqa: E402


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def names(values):
    return " ".join(v.decode() if isinstance(v, bytes) else v for v in values)


def split(text):
    return [n for n in text.split(",") if n] if text else ()


class ExecSession(asyncssh.SSHServerSession):
    """A session that refuses subsystems and runs exec commands in the SFTP root."""

    def __init__(self, root, refuse_exec):
        self.root = root
        self.refuse_exec = refuse_exec
        self.chan = None
        self.command = None
        self.proc = None
        self.early = []
        self.largest = 0

    def connection_made(self, chan):
        self.chan = chan

    def subsystem_requested(self, subsystem):
        say("SUBSYSTEM %s refused" % subsystem)
        return False

    def shell_requested(self):
        return False

    def exec_requested(self, command):
        first = command.splitlines()[0] if command else ""
        say("EXEC %s %s" % (first, "refused" if self.refuse_exec else "ok"))
        if self.refuse_exec:
            return False
        self.command = command
        return True

    def session_started(self):
        asyncio.ensure_future(self.run())

    async def run(self):
        self.proc = await asyncio.create_subprocess_shell(self.command, stdin=asyncio.subprocess.PIPE,
                                                          stdout=asyncio.subprocess.PIPE, cwd=self.root)
        for data in self.early:
            self.proc.stdin.write(data)
        self.early = []
        while True:
            data = await self.proc.stdout.read(65536)
            if not data:
                break
            self.chan.write(data)
        code = await self.proc.wait()
        if code < 0:
            self.chan.exit_with_signal(signal.Signals(-code).name[3:], False, "", "")
        else:
            self.chan.exit(code)

    def data_received(self, data, datatype):
        if len(data) > self.largest:
            self.largest = len(data)
            say("DATA-MAX %d" % self.largest)
        if self.proc:
            self.proc.stdin.write(data)
        else:
            self.early.append(data)

    def eof_received(self):
        if self.proc:
            self.proc.stdin.close()

    def connection_lost(self, exc):
        if self.proc and self.proc.returncode is None:
            self.proc.kill()


class PasswordServer(asyncssh.SSHServer):
    def __init__(self, password, methods, change, no_auth, refuse_kbd, exec_session=None):
        self.exec_session = exec_session
        self.password_file = None
        self.refuse_kbd = refuse_kbd
        self.password = password
        self.methods = methods
        self.change = change
        self.no_auth = no_auth

    def session_requested(self):
        return self.exec_session() if self.exec_session else True

    def begin_auth(self, username):
        return not self.no_auth

    def password_auth_supported(self):
        return "password" in self.methods

    def validate_password(self, username, password):
        if self.password_file:
            with open(self.password_file) as f:
                self.password = f.read().strip()
        ok = password == self.password
        say("AUTH password %s %s" % (username, "ok" if ok else "bad"))
        if ok and self.change:
            raise asyncssh.PasswordChangeRequired("Your password has expired")
        return ok

    def change_password(self, username, old_password, new_password):
        say("CHANGE %s" % username)
        return False

    def kbdint_auth_supported(self):
        return "keyboard-interactive" in self.methods

    def get_kbdint_challenge(self, username, lang, submethods):
        if self.refuse_kbd:
            say("AUTH keyboard-interactive %s refused" % username)
            return False
        return "", "Answer the question", "", [("Password: ", False)]

    def validate_kbdint_response(self, username, responses):
        ok = len(responses) == 1 and responses[0] == self.password
        say("AUTH keyboard-interactive %s %s" % (username, "ok" if ok else "bad"))
        return ok


def report_signatures():
    """Prints the algorithm of every signed public-key login request: "SIGNED <algorithm>"."""
    original = asyncssh.connection.SSHServerConnection.validate_public_key

    async def validate(self, username, key_data, msg, signature):
        if signature and len(signature) >= 4:
            n = int.from_bytes(signature[:4], "big")
            say("SIGNED " + signature[4:4 + n].decode("ascii", "replace"))
        return await original(self, username, key_data, msg, signature)

    asyncssh.connection.SSHServerConnection.validate_public_key = validate


class SftpServer(asyncssh.SFTPServer):
    """The library's SFTP server rooted in the test's folder, with the faults the options ask for."""

    faults = {}
    dropped = set()

    def __init__(self, chan, chroot=None):
        super().__init__(chan, chroot=chroot)
        self.writing = set()

    def drop_on(self, path):
        name = self.faults.get("drop_on")
        if name and name.encode() in path and name not in SftpServer.dropped:
            SftpServer.dropped.add(name)
            say("DROP %s" % path.decode(errors="replace"))
            self.connection.abort()
            raise asyncssh.SFTPError(asyncssh.FX_CONNECTION_LOST, "dropped")

    def log(self, request, *paths):
        if self.faults.get("log_requests"):
            say(" ".join(["REQ", request] + [p.decode(errors="replace") for p in paths]))

    def lstat(self, path):
        self.log("lstat", path)
        self.drop_on(path)
        return self.lie(path, super().lstat(path))

    def stat(self, path):
        self.log("stat", path)
        self.drop_on(path)
        return self.lie(path, super().stat(path))

    def open(self, path, pflags, attrs):
        self.log("open", path)
        self.drop_on(path)
        f = super().open(path, pflags, attrs)
        if pflags & asyncssh.FXF_WRITE:
            self.writing.add(id(f))
        return f

    def read(self, file_obj, offset, size):
        at = self.faults.get("drop_read_at")
        if at is not None and offset >= at and "read" not in SftpServer.dropped:
            SftpServer.dropped.add("read")
            say("DROP read %d" % offset)
            self.connection.abort()
            raise asyncssh.SFTPError(asyncssh.FX_CONNECTION_LOST, "dropped")
        short = self.faults.get("short_read")
        if short and size > short:
            say("SHORT-READ %d %d" % (offset, short))
            size = short
        return super().read(file_obj, offset, size)

    def write(self, file_obj, offset, data):
        self.log("write")
        if self.faults.get("refuse_write"):
            say("REFUSE-WRITE")
            raise asyncssh.SFTPError(asyncssh.FX_FAILURE, "no space left")
        return super().write(file_obj, offset, data)

    def fsetstat(self, file_obj, attrs):
        self.log("fsetstat")
        if self.faults.get("refuse_fsetstat"):
            raise asyncssh.SFTPError(asyncssh.FX_OP_UNSUPPORTED, "fsetstat refused")
        return super().fsetstat(file_obj, attrs)

    def rename(self, oldpath, newpath):
        self.log("rename", oldpath, newpath)
        return super().rename(oldpath, newpath)

    def close(self, file_obj):
        self.log("close")
        written = id(file_obj) in self.writing
        self.writing.discard(id(file_obj))
        super().close(file_obj)
        if written and self.faults.get("fail_close"):
            say("FAIL-CLOSE")
            raise asyncssh.SFTPError(asyncssh.FX_FAILURE, "write failed at close")

    def lie(self, path, st):
        size = self.faults.get("lies", {}).get(os.path.basename(path))
        if size is None:
            return st if isinstance(st, asyncssh.SFTPAttrs) or not self.faults.get("lies") \
                else asyncssh.SFTPAttrs.from_local(st)
        attrs = asyncssh.SFTPAttrs.from_local(st)
        attrs.size = size
        return attrs

    def listdir(self, path):
        names = list(super().listdir(path))
        if self.faults.get("lies"):
            names = [asyncssh.SFTPName(n, b"", self.lstat(os.path.join(path, n))) if isinstance(n, bytes) else n
                     for n in names]
        for raw in self.faults.get("listed_names") or []:
            names.append(asyncssh.SFTPName(raw, b"", asyncssh.SFTPAttrs(permissions=0o100644, size=1)))
        for n in range(self.faults.get("long_listing") or 0):
            attrs = asyncssh.SFTPAttrs(permissions=0o100644, size=1)
            names.append(asyncssh.SFTPName(b"%08d" % n + b"x" * 192, b"", attrs))
        return names

    def setstat(self, path, attrs):
        self.log("setstat", path)
        if self.faults.get("refuse_setstat"):
            raise asyncssh.SFTPError(asyncssh.FX_OP_UNSUPPORTED, "setstat refused")
        return super().setstat(path, attrs)


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host-key", required=True)
    ap.add_argument("--kex")
    ap.add_argument("--cipher")
    ap.add_argument("--mac")
    ap.add_argument("--compression")
    ap.add_argument("--version")
    ap.add_argument("--password")
    ap.add_argument("--methods", default="password,keyboard-interactive")
    ap.add_argument("--change-password", action="store_true")
    ap.add_argument("--no-auth", action="store_true")
    ap.add_argument("--refuse-kbd", action="store_true")
    ap.add_argument("--authorized-keys")
    ap.add_argument("--signature-algs")
    ap.add_argument("--sftp-root")
    ap.add_argument("--refuse-subsystem", action="store_true")
    ap.add_argument("--refuse-exec", action="store_true")
    ap.add_argument("--password-file")
    ap.add_argument("--drop-on")
    ap.add_argument("--drop-read-at", type=int)
    ap.add_argument("--short-read", type=int)
    ap.add_argument("--fail-close", action="store_true")
    ap.add_argument("--lie-size", action="append", default=[])
    ap.add_argument("--long-listing", type=int)
    ap.add_argument("--listed-name", action="append", default=[])
    ap.add_argument("--refuse-setstat", action="store_true")
    ap.add_argument("--refuse-fsetstat", action="store_true")
    ap.add_argument("--refuse-write", action="store_true")
    ap.add_argument("--log-requests", action="store_true")
    ap.add_argument("--window", type=int)
    ap.add_argument("--max-pktsize", type=int)
    ap.add_argument("--idle", type=float, default=60)
    args = ap.parse_args()

    say("CIPHERS " + names(asyncssh.encryption.get_encryption_algs()))
    say("COMPRESSION " + names(asyncssh.compression.get_compression_algs()))

    options = {"server_host_keys": [args.host_key]}
    for key, value in (("kex_algs", args.kex), ("encryption_algs", args.cipher), ("mac_algs", args.mac),
                       ("compression_algs", args.compression)):
        if value:
            options[key] = split(value)
    if args.version:
        options["server_version"] = args.version
    if args.authorized_keys:
        options["authorized_client_keys"] = args.authorized_keys
        report_signatures()
    if args.signature_algs:
        options["signature_algs"] = split(args.signature_algs)
    if args.password is not None:
        methods = split(args.methods)
        exec_session = None
        if args.sftp_root and args.refuse_subsystem:
            exec_session = lambda: ExecSession(args.sftp_root, args.refuse_exec)
            options["encoding"] = None
        elif args.sftp_root:
            root = args.sftp_root
            options["sftp_factory"] = lambda chan: SftpServer(chan, chroot=root)
        SftpServer.faults = {"drop_on": args.drop_on, "short_read": args.short_read, "drop_read_at": args.drop_read_at, "fail_close": args.fail_close,
                             "refuse_setstat": args.refuse_setstat,
                             "lies": {n.encode(): int(v) for n, v in (x.split("=", 1) for x in args.lie_size)},
                             "long_listing": args.long_listing,
                             "listed_names": [bytes.fromhex(x) for x in args.listed_name],
                             "refuse_fsetstat": args.refuse_fsetstat, "refuse_write": args.refuse_write,
                             "log_requests": args.log_requests}

        def make_server():
            server = PasswordServer(args.password, methods, args.change_password, args.no_auth, args.refuse_kbd,
                                    exec_session)
            server.password_file = args.password_file
            return server

        options["server_factory"] = make_server
        for key, value in (("window", args.window), ("max_pktsize", args.max_pktsize)):
            if value is not None:
                options[key] = value
        options["login_timeout"] = 30
    server = await asyncssh.listen("127.0.0.1", 0, **options)
    say("PORT %d" % server.sockets[0].getsockname()[1])

    loop = asyncio.get_running_loop()
    done = asyncio.Event()
    loop.add_reader(sys.stdin.fileno(), lambda: os.read(sys.stdin.fileno(), 4096) or done.set())
    try:
        await asyncio.wait_for(done.wait(), args.idle)
    except asyncio.TimeoutError:
        pass
    server.close()
    say("DONE")


if __name__ == "__main__":
    asyncio.run(main())
