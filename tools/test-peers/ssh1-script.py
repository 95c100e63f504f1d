#!/usr/bin/env python3
"""A scripted SSH-1 server, for the tests of the client's SSH-1 packets (no SSH-1 server is
packaged any more). Written from the description of protocol 1.5: the identification lines, the
packet (32-bit length, 1 to 8 bytes of padding, type, data, CRC-32 started at 0 and not
inverted, everything after the length encrypted), the server's PUBLIC_KEY (cookie, server key,
host key, masks), the client's SESSION_KEY (the 32-byte session key, its first 16 bytes XORed
with the session id MD5(host modulus || server modulus || cookie), encrypted with the smaller
RSA key and then the larger, PKCS#1 v1.5 each), and the session ciphers: 3DES as three CBC
stages (encrypt, decrypt, encrypt) of their own, single DES in CBC, and Blowfish in CBC with the
words of each block in little-endian order. python3-cryptography provides the primitives.

After the session key it sends SUCCESS, answers STDIN_DATA (16) with STDOUT_DATA (17) of the
same string, and follows the script. It listens on 127.0.0.1 on a port the system chooses,
prints "PORT <n>" first and "GOT <type> <hex>" for each packet after the session key, serves one
connection and ends after it or at the end of its standard input.

Options: --version TEXT (the protocol and software version, "1.5-ScriptPeer1" by default),
--script JSON with steps
    ["ignore", "text"]   ["debug", "text"]   ["disconnect", "text"]   ["send", type, "hex"]
    ["bad-crc"]          a packet whose CRC is off by one bit
    ["attack"]           a packet of cipher blocks arranged so that their CRC terms cancel
    ["length", n]        a length field of n and nothing more
    ["expect", type]     reads until a packet of the type        ["sleep", ms]
--password PW and --rsa-user PUBFILE (an OpenSSH .pub of an RSA key): the user login after the
session key. USER (4) is answered FAILURE; AUTH_PASSWORD (9) SUCCESS when it equals PW, else
FAILURE; AUTH_RSA (6) with the modulus of PUBFILE gets a challenge (a random 32-byte number under
PKCS#1 v1.5) and AUTH_RSA_RESPONSE (8) SUCCESS when it is MD5(challenge || session id), other
moduli FAILURE. Each attempt prints "AUTH <method> <user> ok|bad" (IGNORE packets "IGNORED <n>").
--tis RESPONSE and --ccard RESPONSE offer TIS (mask bit 5) and CryptoCard (bit 16): AUTH_TIS (39)
is answered with TIS_CHALLENGE (40) carrying --challenge TEXT, and TIS_RESPONSE (41) SUCCESS when
it equals RESPONSE, else FAILURE; CryptoCard the same with 70, 71 and 72. A RESPONSE of "-"
offers the method but refuses the request with FAILURE. Each answer prints
"AUTH tis|ccard <user> ok|bad|refused".
--session: after the login, the session: REQUEST_PTY (10) prints "PTY <type> <rows> <cols> <modes
hex>" and is refused unless --pty; REQUEST_COMPRESSION (37) prints "COMPRESSION <level>" and is
taken (zlib, each packet flushed) only with --compress; EXEC_CMD (13) and EXEC_SHELL (12) print
"EXEC <command>" (line feeds as \\n) and run it by /bin/sh in --exec-root, its standard input fed from STDIN_DATA
(16) (each printed "STDIN <n>"), its output sent as STDOUT_DATA (17) and STDERR_DATA (18), its end as EXITSTATUS (20),
which the client's EXIT_CONFIRMATION (33) answers ("EXIT-CONFIRMED"). --exit-status N sends
that status at once instead of running anything.
"""
import argparse
import hashlib
import json
import os
import selectors
import socket
import struct
import subprocess
import sys
import threading
import time
import warnings
import zlib

warnings.simplefilter("ignore")

from cryptography.hazmat.primitives.asymmetric import padding, rsa  # noqa: E402
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import Blowfish, TripleDES
except ImportError:
    Blowfish, TripleDES = algorithms.Blowfish, algorithms.TripleDES

CIPHER_DES, CIPHER_3DES, CIPHER_BLOWFISH = 2, 3, 6


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def crc32_ssh1(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ (0xEDB88320 if crc & 1 else 0)
    return crc


def mp(n):
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return struct.pack(">H", n.bit_length()) + b


def string(b):
    if isinstance(b, str):
        b = b.encode()
    return struct.pack(">I", len(b)) + b


def swap_words(data):
    return b"".join(data[i:i + 4][::-1] for i in range(0, len(data), 4))


class Stages:
    """One direction's session cipher."""

    def __init__(self, kind, key, encrypt):
        iv = bytes(8)
        if kind == CIPHER_3DES:
            ks = [key[0:8], key[8:16], key[16:24]]
            ctx = [Cipher(TripleDES(k * 3), modes.CBC(iv)) for k in ks]
            if encrypt:
                self.stages = [ctx[0].encryptor(), ctx[1].decryptor(), ctx[2].encryptor()]
            else:
                self.stages = [ctx[2].decryptor(), ctx[1].encryptor(), ctx[0].decryptor()]
            self.swap = False
        elif kind == CIPHER_DES:
            c = Cipher(TripleDES(key[0:8] * 3), modes.CBC(iv))
            self.stages = [c.encryptor() if encrypt else c.decryptor()]
            self.swap = False
        else:
            c = Cipher(Blowfish(key), modes.CBC(iv))
            self.stages = [c.encryptor() if encrypt else c.decryptor()]
            self.swap = True

    def run(self, data):
        if self.swap:
            data = swap_words(data)
        for s in self.stages:
            data = s.update(data)
        return swap_words(data) if self.swap else data


class Connection:
    def __init__(self, sock, args):
        self.sock, self.args = sock, args
        self.buf = b""
        self.out = self.inp = None
        self.comp = self.decomp = None

    def recv_bytes(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError()
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def build(self, ptype, data, bad_crc=False):
        payload = bytes([ptype]) + data
        if self.comp:
            payload = self.comp.compress(payload) + self.comp.flush(zlib.Z_SYNC_FLUSH)
        length = len(payload) + 4
        pad = 8 - length % 8
        body = os.urandom(pad) + payload
        crc = crc32_ssh1(body) ^ (1 if bad_crc else 0)
        body += struct.pack(">I", crc)
        if self.out:
            body = self.out.run(body)
        return struct.pack(">I", length) + body

    def send(self, ptype, data=b"", **kw):
        self.sock.sendall(self.build(ptype, data, **kw))

    def recv(self):
        length = struct.unpack(">I", self.recv_bytes(4))[0]
        pad = 8 - length % 8
        body = self.recv_bytes(length + pad)
        if self.inp:
            body = self.inp.run(body)
        if crc32_ssh1(body[:-4]) != struct.unpack(">I", body[-4:])[0]:
            raise ValueError("bad CRC from the client")
        payload = body[pad:-4]
        if self.decomp:
            payload = self.decomp.decompress(payload)
        return payload[0], payload[1:]

    def session(self):
        """The SSH-1 session after the login: terminal, compression, then one command."""
        while True:
            ptype, data = self.recv()
            if ptype == 10:
                n = struct.unpack(">I", data[:4])[0]
                term = data[4:4 + n].decode()
                rows, cols = struct.unpack(">II", data[4 + n:12 + n])
                say("PTY %s %d %d %s" % (term, rows, cols, data[20 + n:].hex()))
                self.send(14 if self.args.pty else 15)
            elif ptype == 37:
                say("COMPRESSION %d" % struct.unpack(">I", data[:4])[0])
                self.send(14 if self.args.compress else 15)
                if self.args.compress:
                    self.comp = zlib.compressobj(6)
                    self.decomp = zlib.decompressobj()
            elif ptype in (12, 13):
                command = data[4:4 + struct.unpack(">I", data[:4])[0]].decode() if ptype == 13 else "/bin/sh"
                say("EXEC %s" % command.replace("\n", "\\n"))
                self.run_command(command)
                return
            else:
                say("GOT %d %s" % (ptype, data.hex()))

    def take_input(self, proc):
        ptype, data = self.recv()
        if ptype == 16:
            say("STDIN %d" % struct.unpack(">I", data[:4])[0])
            if not proc.stdin.closed:
                proc.stdin.write(data[4:4 + struct.unpack(">I", data[:4])[0]])
                proc.stdin.flush()
        elif ptype == 19:
            proc.stdin.close()
        else:
            say("GOT %d %s" % (ptype, data.hex()))

    def run_command(self, command):
        if self.args.exit_status is not None:
            self.send(20, struct.pack(">I", self.args.exit_status))
            code = None
        else:
            proc = subprocess.Popen(["/bin/sh", "-c", command], cwd=self.args.exec_root or None,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            sel = selectors.DefaultSelector()
            sel.register(self.sock, selectors.EVENT_READ, "sock")
            sel.register(proc.stdout, selectors.EVENT_READ, 17)
            sel.register(proc.stderr, selectors.EVENT_READ, 18)
            open_pipes = 2
            while open_pipes:
                if self.buf:
                    self.take_input(proc)
                    continue
                for key, _ in sel.select(timeout=self.args.idle):
                    if key.data == "sock":
                        self.take_input(proc)
                        continue
                    chunk = os.read(key.fileobj.fileno(), 32768)
                    if not chunk:
                        sel.unregister(key.fileobj)
                        open_pipes -= 1
                        continue
                    self.send(key.data, string(chunk))
            code = proc.wait()
            self.send(20, struct.pack(">I", code))
        while True:
            ptype, data = self.recv()
            if ptype == 33:
                say("EXIT-CONFIRMED")
                return
            if ptype not in (16, 19):
                say("GOT %d %s" % (ptype, data.hex()))

    def login(self):
        host = rsa.generate_private_key(public_exponent=65537, key_size=1024)
        server = rsa.generate_private_key(public_exponent=65537, key_size=768)
        hn, sn = host.public_key().public_numbers(), server.public_key().public_numbers()
        cookie = os.urandom(8)
        mask = (1 << CIPHER_DES) | (1 << CIPHER_3DES) | (1 << CIPHER_BLOWFISH)
        auth_mask = 1 << 3
        if self.args.tis:
            auth_mask |= 1 << 5
        if self.args.ccard:
            auth_mask |= 1 << 16
        self.send(2, cookie + struct.pack(">I", 768) + mp(sn.e) + mp(sn.n) + struct.pack(">I", 1024) + mp(hn.e) +
                  mp(hn.n) + struct.pack(">III", 0, mask, auth_mask))
        ptype, data = self.recv()
        if ptype != 3:
            raise ValueError("expected SESSION_KEY, got %d" % ptype)
        kind = data[0]
        if data[1:9] != cookie:
            raise ValueError("the cookie came back changed")
        bits = struct.unpack(">H", data[9:11])[0]
        value = int.from_bytes(data[11:11 + (bits + 7) // 8], "big")
        # The larger key's layer is the outer one.
        big, small = (host, server) if hn.n > sn.n else (server, host)
        inner = big.decrypt(value.to_bytes(big.key_size // 8, "big"), padding.PKCS1v15())
        inner = inner.rjust(small.key_size // 8, b"\0")
        key = bytearray(small.decrypt(inner, padding.PKCS1v15()))
        session_id = hashlib.md5(hn.n.to_bytes((hn.n.bit_length() + 7) // 8, "big") +
                                 sn.n.to_bytes((sn.n.bit_length() + 7) // 8, "big") + cookie).digest()
        for i in range(16):
            key[i] ^= session_id[i]
        key = bytes(key)
        self.out, self.inp = Stages(kind, key, True), Stages(kind, key, False)
        self.session_id = session_id
        say("CIPHER %d" % kind)
        self.send(14)

    def user_login(self):
        """The login after the session key: password and RSA challenge, until one succeeds."""
        from cryptography.hazmat.primitives.serialization import load_ssh_public_key
        user_key = None
        if self.args.rsa_user:
            with open(self.args.rsa_user, "rb") as f:
                user_key = load_ssh_public_key(f.read())
        user, challenge = "", None
        while True:
            ptype, data = self.recv()
            if ptype == 4:
                user = data[4:4 + struct.unpack(">I", data[:4])[0]].decode()
                say("USER %s" % user)
                self.send(15)
            elif ptype == 32:
                say("IGNORED %d" % struct.unpack(">I", data[:4])[0])
            elif ptype == 9:
                n = struct.unpack(">I", data[:4])[0]
                given = data[4:4 + n]
                say("PASSWORD %d %s" % (n, "zero-ended" if b"\0" in given else "plain"))
                # A length-padded password ends at its zero byte.
                ok = self.args.password is not None and given.split(b"\0")[0] == self.args.password.encode()
                say("AUTH password %s %s" % (user, "ok" if ok else "bad"))
                self.send(14 if ok else 15)
                if ok:
                    return
            elif ptype == 6:
                bits = struct.unpack(">H", data[:2])[0]
                modulus = int.from_bytes(data[2:2 + (bits + 7) // 8], "big")
                if user_key is None or modulus != user_key.public_numbers().n:
                    say("AUTH rsa %s unknown" % user)
                    self.send(15)
                    continue
                challenge = os.urandom(32)
                value = int.from_bytes(user_key.encrypt(challenge, padding.PKCS1v15()), "big")
                self.send(7, mp(value))
            elif ptype in (39, 70):
                name, expected = ("tis", self.args.tis) if ptype == 39 else ("ccard", self.args.ccard)
                if not expected or expected == "-":
                    say("AUTH %s %s refused" % (name, user))
                    self.send(15)
                    continue
                self.send(ptype + 1, string(self.args.challenge.encode()))
            elif ptype in (41, 72):
                name, expected = ("tis", self.args.tis) if ptype == 41 else ("ccard", self.args.ccard)
                n = struct.unpack(">I", data[:4])[0]
                ok = expected not in (None, "-") and data[4:4 + n] == expected.encode()
                say("AUTH %s %s %s" % (name, user, "ok" if ok else "bad"))
                self.send(14 if ok else 15)
                if ok:
                    return
            elif ptype == 8:
                ok = challenge is not None and data[:16] == hashlib.md5(challenge + self.session_id).digest()
                say("AUTH rsa %s %s" % (user, "ok" if ok else "bad"))
                self.send(14 if ok else 15)
                if ok:
                    return
            else:
                say("GOT %d %s" % (ptype, data.hex()))

    def attack(self):
        """Forty cipher blocks of which a subset whose CRC terms cancel holds one block."""
        n = 40
        terms = []
        for i in range(n):
            words = b"".join((b"\x01\0\0\0" if j == i else bytes(4)) + bytes(4) for j in range(n))
            terms.append(crc32_ssh1(words))
        basis, cancel = [], 0
        for i in range(n):
            v, m = terms[i], 1 << i
            for b, bm in basis:
                if v ^ b < v:
                    v, m = v ^ b, m ^ bm
            if v == 0:
                cancel = m
                break
            basis.append((v, m))
        blocks = [os.urandom(8) for _ in range(n)]
        for i in range(n):
            if cancel >> i & 1:
                blocks[i] = b"SAMEBLK!"
        self.sock.sendall(struct.pack(">I", n * 8 - 4) + b"".join(blocks))

    def handle(self, ptype, data):
        say("GOT %d %s" % (ptype, data.hex()))
        if ptype == 32 and len(data) >= 4:
            say("IGNORED %d" % struct.unpack(">I", data[:4])[0])
        if ptype == 16:
            self.send(17, data)
        return ptype

    def run(self, script):
        self.sock.sendall(("SSH-%s\n" % self.args.version).encode())
        line = b""
        while not line.endswith(b"\n"):
            line += self.recv_bytes(1)
        if not self.args.version.startswith("2"):
            self.login()
            if self.args.password is not None or self.args.rsa_user or self.args.tis or self.args.ccard:
                self.user_login()
            if self.args.session:
                self.session()
        for s in script:
            op = s[0]
            if op == "ignore":
                self.send(32, string(s[1]))
            elif op == "debug":
                self.send(36, string(s[1]))
            elif op == "disconnect":
                self.send(1, string(s[1]))
            elif op == "send":
                self.send(s[1], bytes.fromhex(s[2]))
            elif op == "bad-crc":
                self.send(32, string("x"), bad_crc=True)
            elif op == "attack":
                self.attack()
            elif op == "length":
                self.sock.sendall(struct.pack(">I", s[1]))
            elif op == "expect":
                while self.handle(*self.recv()) != s[1]:
                    pass
            elif op == "sleep":
                time.sleep(s[1] / 1000.0)
        while True:
            self.handle(*self.recv())


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    os._exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--version", default="1.5-ScriptPeer1")
    ap.add_argument("--script", default="[]")
    ap.add_argument("--idle", type=float, default=60)
    ap.add_argument("--password")
    ap.add_argument("--rsa-user")
    ap.add_argument("--tis")
    ap.add_argument("--ccard")
    ap.add_argument("--challenge", default="Challenge 4711")
    ap.add_argument("--session", action="store_true")
    ap.add_argument("--pty", action="store_true")
    ap.add_argument("--compress", action="store_true")
    ap.add_argument("--exec-root")
    ap.add_argument("--exit-status", type=int)
    args = ap.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(args.idle)
    say("PORT %d" % listener.getsockname()[1])
    threading.Thread(target=watch_stdin, daemon=True).start()
    try:
        sock, _ = listener.accept()
    except socket.timeout:
        say("DONE")
        return
    sock.settimeout(args.idle)
    try:
        Connection(sock, args).run(json.loads(args.script))
    except (EOFError, OSError, ValueError) as e:
        say("CLOSED %s" % e)
    say("DONE")


if __name__ == "__main__":
    main()
