#!/usr/bin/env python3
# A scripted FTP server over python3-pyftpdlib for the FTP client's tests: a real server on a
# free port of 127.0.0.1, rooted in the test's folder, with the faults the real servers of the
# tests do not show switched on by options. Prints "PORT <n>" when it listens, then one line
# "CMD <hex of the command's bytes>" per command it receives, and ends when its standard input
# closes.
#
#   --root DIR --user NAME --password TEXT     a login (also --anonymous for a read-write guest)
#   --password-hex HEX                         the password's exact bytes (commands are read as
#                                              Latin-1 then, so every byte is seen as it came)
#   --tls CERT KEY                             AUTH TLS with this certificate (PEM files)
#   --refuse-prot-p                            PROT P answered 534
#   --pasv-address A                           PASV names A (the data port is still 127.0.0.1's)
#   --no-mlst                                  no MLSD and MLST in FEAT or as commands
#   --list-file FILE                           LIST of the root sends FILE's bytes as they are
#   --mdtm-500                                 MDTM answered 500
#   --mdtm-garbage NAME                        MDTM of a file of that name answered "213" with
#                                              no time in it
#   --size-550                                 SIZE answered 550
#   --mfmt-shift                               MFMT answers 213 but stores the time an hour later
#   --rnto-refuse-existing                     RNTO onto an existing name answered 553
#   --rnto-refuse-all                          every RNTO answered 550
#   --421-after-retr                           the end of a RETR is "421" and the control
#                                              connection closes
#   --drop-after-stor                          the control connection closes without a reply
#                                              at the end of a STOR
#   --drop-and-remove-after-stor               the same, and the stored file is removed first
#   --drop-after-retr                          the control connection closes without a reply
#                                              at the end of a RETR
#   --wrong-peer-first                         after PORT, a connection from 127.0.0.2 comes first
#   --mlsd-file FILE                           MLSD of the root sends FILE's bytes as they are
#   --listing-of DIR                           the folder (below the root) that --list-file,
#                                              --mlsd-file and --endless-listing list instead
#   --endless-listing                          LIST and MLSD of the root never end
#   --lie-size NAME=N                          listings, MLST and SIZE give the file NAME N bytes
#   --retr-cut N                               RETR sends at most N bytes of a file, then ends as
#                                              usual ("226")
#   --retr-cut-426                             ... and ends with "426" instead
#   --drop-reply VERB                          the first VERB command runs, then the control
#                                              connection closes before its reply
#   --drop-instead VERB                        the first VERB command closes the control
#                                              connection and does not run
#   --stall-reply VERB                         the first VERB command runs, and its reply never
#                                              comes (the connection stays open)
#   --then-put REL=TEXT                        after such a drop, another client's TEXT is
#                                              written to REL below the root
import argparse
import os
import socket
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

ap = argparse.ArgumentParser()
ap.add_argument("--root", required=True)
ap.add_argument("--user", default="alice")
ap.add_argument("--password", default="secret")
ap.add_argument("--password-hex")
ap.add_argument("--anonymous", action="store_true")
ap.add_argument("--tls", nargs=2)
ap.add_argument("--refuse-prot-p", action="store_true")
ap.add_argument("--pasv-address")
ap.add_argument("--no-mlst", action="store_true")
ap.add_argument("--list-file")
ap.add_argument("--mdtm-500", action="store_true")
ap.add_argument("--mdtm-garbage")
ap.add_argument("--size-550", action="store_true")
ap.add_argument("--mfmt-shift", action="store_true")
ap.add_argument("--rnto-refuse-existing", action="store_true")
ap.add_argument("--rnto-refuse-all", action="store_true")
ap.add_argument("--421-after-retr", dest="x421_after_retr", action="store_true")
ap.add_argument("--drop-after-stor", action="store_true")
ap.add_argument("--drop-and-remove-after-stor", action="store_true")
ap.add_argument("--drop-after-retr", action="store_true")
ap.add_argument("--wrong-peer-first", action="store_true")
ap.add_argument("--mlsd-file")
ap.add_argument("--listing-of", default="")
ap.add_argument("--endless-listing", action="store_true")
ap.add_argument("--lie-size", action="append", default=[])
ap.add_argument("--retr-cut", type=int)
ap.add_argument("--retr-cut-426", action="store_true")
ap.add_argument("--drop-reply")
ap.add_argument("--drop-instead")
ap.add_argument("--stall-reply")
ap.add_argument("--then-put")
args = ap.parse_args()
LISTED = os.path.realpath(os.path.join(args.root, args.listing_of))
LIES = {name: int(size) for name, size in (item.split("=", 1) for item in args.lie_size)}

out_lock = threading.Lock()
# One drop in the server's life: the command sent again on the next connection gets its reply.
dropped = []


def say(text):
    with out_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


authorizer = DummyAuthorizer()
password = args.password
if args.password_hex is not None:
    password = bytes.fromhex(args.password_hex).decode("latin-1")
authorizer.add_user(args.user, password, args.root, perm="elradfmwMT")
if args.anonymous:
    authorizer.add_anonymous(args.root, perm="elradfmwMT")

Base = TLS_FTPHandler if args.tls else FTPHandler


class LyingFS(AbstractedFS):
    """Says the files of --lie-size have another size than their bytes."""

    def lie(self, path, st):
        size = LIES.get(os.path.basename(path))
        if size is None:
            return st
        values = list(st)
        values[6] = size  # st_size
        return os.stat_result(values)

    def stat(self, path):
        return self.lie(path, super().stat(path))

    def lstat(self, path):
        return self.lie(path, super().lstat(path))

    def getsize(self, path):
        return LIES.get(os.path.basename(path), super().getsize(path))


class Cut:
    """A file that ends after the first --retr-cut bytes."""

    def __init__(self, f, left):
        self.f, self.left = f, left
        self.name = f.name
        self.closed = False

    def read(self, n=-1):
        n = self.left if n < 0 else min(n, self.left)
        data = self.f.read(n)
        self.left -= len(data)
        return data

    def close(self):
        self.closed = True
        self.f.close()


class Endless:
    """A listing producer that never runs dry."""

    def __init__(self, mlsd):
        self.mlsd, self.n = mlsd, 0

    def more(self):
        lines = []
        for _ in range(500):
            self.n += 1
            if self.mlsd:
                lines.append("type=file;size=5;modify=20190305000000; file%08d\r\n" % self.n)
            else:
                lines.append("-rw-r--r-- 1 u g 5 Mar  5  2019 file%08d\r\n" % self.n)
        return "".join(lines).encode()


class Handler(Base):
    def decode(self, raw):
        if args.password_hex is not None:
            return raw.decode("latin-1")
        return super().decode(raw)

    def pre_process_command(self, line, cmd, arg):
        raw = line.encode("latin-1") if args.password_hex is not None else line.encode("utf8", "surrogateescape")
        say("CMD " + raw.hex())
        self._script_last = cmd
        if args.drop_instead == cmd and not dropped:
            self.drop_connection()
            return
        return super().pre_process_command(line, cmd, arg)

    def drop_connection(self):
        dropped.append(True)
        say("DROPPED " + self._script_last)
        if args.then_put:
            rel, text = args.then_put.split("=", 1)
            with open(os.path.join(args.root, rel), "w") as f:
                f.write(text)
        self.close()

    def respond(self, resp, *a, **kw):
        last = getattr(self, "_script_last", "")
        if args.drop_reply == last and not dropped and resp[:1] in ("1", "2"):
            self.drop_connection()
            return
        if args.stall_reply == last and not dropped and resp[:1] in ("1", "2"):
            dropped.append(True)
            say("DROPPED " + last + " (stalled)")
            return
        if resp.startswith("226"):
            stored = getattr(self, "_script_stored", None)
            if last == "RETR" and args.retr_cut_426:
                return super().respond("426 Connection closed; transfer aborted.", *a, **kw)
            if last == "RETR" and args.x421_after_retr:
                super().respond("421 Service not available, closing control connection.")
                self.close_when_done()
                return
            if (last == "RETR" and args.drop_after_retr) or (
                last == "STOR" and (args.drop_after_stor or args.drop_and_remove_after_stor)
            ):
                if last == "STOR" and args.drop_and_remove_after_stor and stored:
                    try:
                        os.remove(stored)
                    except OSError:
                        pass
                # Later: the data channel still finishes its own close through this channel.
                self.ioloop.call_later(0.1, self.close)
                return
        return super().respond(resp, *a, **kw)

    def ftp_STOR(self, file, mode="w"):
        self._script_stored = file
        return super().ftp_STOR(file, mode)

    def ftp_PROT(self, line):
        if args.refuse_prot_p and line.upper() == "P":
            self.respond("534 Protected data connections are not offered here.")
            return
        return super().ftp_PROT(line)

    def ftp_RETR(self, file):
        if args.retr_cut is None:
            return super().ftp_RETR(file)
        opened = self.fs.open
        self.fs.open = lambda name, mode: Cut(opened(name, mode), args.retr_cut)
        try:
            return super().ftp_RETR(file)
        finally:
            del self.fs.open

    def ftp_MLSD(self, path):
        is_root = os.path.realpath(path) == LISTED
        if args.endless_listing and is_root:
            self.push_dtp_data(Endless(True), isproducer=True, cmd="MLSD")
            return path
        if args.mlsd_file and is_root:
            with open(args.mlsd_file, "rb") as f:
                data = f.read()
            self.push_dtp_data(data, isproducer=False, cmd="MLSD")
            return path
        return super().ftp_MLSD(path)

    def ftp_LIST(self, path):
        if args.endless_listing and os.path.realpath(path) == LISTED:
            self.push_dtp_data(Endless(False), isproducer=True, cmd="LIST")
            return path
        if args.list_file and os.path.realpath(path) == LISTED:
            with open(args.list_file, "rb") as f:
                data = f.read()
            self.push_dtp_data(data, isproducer=False, cmd="LIST")
            return path
        return super().ftp_LIST(path)

    def ftp_MDTM(self, path):
        if args.mdtm_500:
            self.respond("500 MDTM not understood.")
            return
        if args.mdtm_garbage and os.path.basename(path) == args.mdtm_garbage:
            self.respond("213 sometime yesterday")
            return
        return super().ftp_MDTM(path)

    def ftp_SIZE(self, path):
        if args.size_550:
            self.respond("550 SIZE refused here.")
            return
        return super().ftp_SIZE(path)

    def ftp_MFMT(self, path, timeval):
        result = super().ftp_MFMT(path, timeval)
        if args.mfmt_shift and result:
            later = os.stat(path).st_mtime + 3600
            os.utime(path, (later, later))
        return result

    def ftp_RNTO(self, path):
        if args.rnto_refuse_all:
            self._rnfr = None
            self.respond("550 Rename refused by policy.")
            return
        if args.rnto_refuse_existing and os.path.exists(path):
            self._rnfr = None
            self.respond("553 Target exists.")
            return
        return super().ftp_RNTO(path)

    def ftp_PORT(self, line):
        if args.wrong_peer_first:
            try:
                parts = [int(x) for x in line.split(",")]
                host = "%d.%d.%d.%d" % tuple(parts[:4])
                port = parts[4] * 256 + parts[5]
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.bind(("127.0.0.2", 0))
                s.connect((host, port))
                s.sendall(b"not the server's data\r\n")
                self._script_wrong = s
                say("WRONG-PEER connected")
            except OSError as e:
                say("WRONG-PEER failed %s" % e)
        return super().ftp_PORT(line)


if args.tls:
    Handler.certfile = args.tls[0]
    Handler.keyfile = args.tls[1]
if args.pasv_address:
    Handler.masquerade_address = args.pasv_address
if args.no_mlst:
    Handler.proto_cmds = {k: v for k, v in Base.proto_cmds.items() if k not in ("MLSD", "MLST")}
Handler.authorizer = authorizer
Handler.abstracted_fs = LyingFS
if args.retr_cut is not None:
    Handler.use_sendfile = False
Handler.permit_foreign_addresses = False
Handler.passive_ports = None
Handler.banner = "Korvelan test server ready."

server = FTPServer(("127.0.0.1", 0), Handler)
say("PORT %d" % server.socket.getsockname()[1])

threading.Thread(target=server.serve_forever, kwargs={"timeout": 0.2}, daemon=True).start()
sys.stdin.read()
server.close_all()
