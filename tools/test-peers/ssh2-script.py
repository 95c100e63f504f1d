#!/usr/bin/env python3
"""A scripted SSH-2 server transport, for the tests of the client's transport.

Written from RFC 4253 (version exchange, binary packets, key exchange and key derivation),
RFC 4419 (group exchange), RFC 8731 (curve25519-sha256) and RFC 8332 (rsa-sha2-256), with
python3-cryptography for the primitives. It does the server's side of the transport and then
follows a script, so a test can make it do what a real server never does on purpose: garbled
lengths, wrong MACs, overlong banners, groups and host keys of the wrong size, guessed packets.
It has no login: a client gets SERVICE_ACCEPT for any SERVICE_REQUEST and nothing more.

It listens on 127.0.0.1 on a port the system chooses, prints "PORT <n>" first, serves one
connection, and ends after it, at the end of its standard input, or after --idle seconds.
Events go to standard output, one a line: "GOT <type> <hex payload>" for each packet received
after the first exchange, "KEX <n> DONE" after each exchange, "CLOSED", "DONE".

Options:
  --rsa-key PATH     the RSA host key in PEM form (else one of --rsa-bits is made)
  --rsa-bits N       the size of the host key made here
  --kex NAME         offered key exchange: curve25519-sha256@libssh.org (default),
                     diffie-hellman-group14-sha256, diffie-hellman-group-exchange-sha256 or
                     -sha1 ("GEX <min> <preferred> <max>" tells the sizes the client asked for)
  --hostkey-alg NAME rsa-sha2-256 (default) or ssh-rsa
  --cipher NAME      aes128-ctr (default), aes256-ctr, arcfour128, des-cbc (only offered)
  --mac NAME         hmac-sha2-256 (default) or hmac-sha1
  --version TEXT     the software version (default "ScriptPeer_1.0")
  --banner-lines N   lines sent before the version line
  --gex-bits N       the prime of the group exchange: 1024 (Oakley group 2), 2048 (group 14),
                     or 512 (a prime this short); --gex-g N its generator
  --guess            sets first_kex_packet_follows and sends a wrongly guessed packet
  --bad-signature    signs another exchange hash
  --f-one            sends f = 1 in the group exchange
  --script JSON      steps after the first exchange:
      ["ignore", n]              IGNORE with n bytes      ["debug", "text"]
      ["unimplemented", seq]     ["disconnect", code, "text"]
      ["send", type, "hex"]      any message ("SENT <type> <sequence number>")
      ["bad-mac"]                a packet with a wrong MAC
      ["garbled-length", n]      a header claiming n bytes, correctly encrypted
      ["rekey"]                  a re-exchange started here
      ["flood", bytes]           IGNOREs of 30000 bytes, answering a client's re-exchange
      ["expect", type]           reads until a packet of the type
      ["sleep", ms]              ["close"]
"""
import argparse
import hashlib
import hmac
import json
import os
import socket
import struct
import sys
import threading
import time

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa, x25519
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import ARC4
except ImportError:  # older cryptography
    ARC4 = algorithms.ARC4

GROUP2 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)
GROUP14 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA48361C55D39A69163FA8FD24CF5F"
    "83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
    "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6955817183995497CEA956AE515D2261898FA0510"
    "15728E5A8AACAA68FFFFFFFFFFFFFFFF", 16)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def u32(v):
    return struct.pack(">I", v)


def string(b):
    if isinstance(b, str):
        b = b.encode()
    return u32(len(b)) + b


def mpint(n):
    if n == 0:
        return u32(0)
    b = n.to_bytes((n.bit_length() + 8) // 8, "big")
    return string(b)


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def byte(self):
        self.at += 1
        return self.data[self.at - 1]

    def u32(self):
        self.at += 4
        return struct.unpack(">I", self.data[self.at - 4:self.at])[0]

    def string(self):
        n = self.u32()
        self.at += n
        return self.data[self.at - n:self.at]

    def mpint(self):
        return int.from_bytes(self.string(), "big")


class Direction:
    """The cipher, MAC and sequence number of one direction."""

    def __init__(self):
        self.seq = 0
        self.crypt = None
        self.block = 8
        self.mac_key = None
        self.mac_hash = None
        self.mac_len = 0

    def set_keys(self, cipher, enc_key, iv, mac, mac_key, encrypt):
        if cipher.startswith("aes"):
            c = Cipher(algorithms.AES(enc_key), modes.CTR(iv))
            self.block = 16
        else:
            c = Cipher(ARC4(enc_key), mode=None)
            self.block = 8
        self.crypt = c.encryptor() if encrypt else c.decryptor()
        if cipher.startswith("arcfour"):
            self.crypt.update(bytes(1536))
        self.mac_hash = hashlib.sha256 if mac == "hmac-sha2-256" else hashlib.sha1
        self.mac_len = self.mac_hash().digest_size
        self.mac_key = mac_key[:self.mac_len]

    def mac(self, data):
        if not self.mac_key:
            return b""
        return hmac.new(self.mac_key, u32(self.seq) + data, self.mac_hash).digest()


KEY_BYTES = {"aes128-ctr": 16, "aes256-ctr": 32, "arcfour128": 16, "des-cbc": 8}


class Connection:
    def __init__(self, sock, args, hostkey):
        self.sock, self.args, self.hostkey = sock, args, hostkey
        self.out, self.inp = Direction(), Direction()
        self.buf = b""
        self.session_id = None
        self.kexes = 0
        self.client_version = None
        self.server_version = ("SSH-2.0-" + args.version).encode()

    # --- raw bytes ------------------------------------------------------------------------
    def recv_bytes(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError()
            self.buf += chunk
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def recv_line(self):
        line = b""
        while not line.endswith(b"\n"):
            line += self.recv_bytes(1)
        return line

    # --- packets --------------------------------------------------------------------------
    def build(self, payload, bad_mac=False, claim=None):
        block = max(self.out.block, 8)
        pad = 4 + (block - (5 + len(payload) + 4) % block) % block
        length = 1 + len(payload) + pad if claim is None else claim
        packet = u32(length) + bytes([pad]) + payload + os.urandom(pad)
        mac = self.out.mac(packet)
        if bad_mac and mac:
            mac = bytes([mac[0] ^ 1]) + mac[1:]
        self.out.seq = (self.out.seq + 1) & 0xFFFFFFFF
        if self.out.crypt:
            packet = self.out.crypt.update(packet)
        return packet + mac

    def send(self, payload, **kw):
        self.sock.sendall(self.build(payload, **kw))

    def recv(self):
        block = max(self.inp.block, 8)
        first = self.recv_bytes(block)
        if self.inp.crypt:
            first = self.inp.crypt.update(first)
        length = struct.unpack(">I", first[:4])[0]
        rest = self.recv_bytes(length + 4 - block)
        if self.inp.crypt:
            rest = self.inp.crypt.update(rest)
        packet = first + rest
        mac = self.recv_bytes(self.inp.mac_len)
        if self.inp.mac_key and not hmac.compare_digest(mac, self.inp.mac(packet)):
            raise ValueError("bad MAC from the client")
        self.inp.seq = (self.inp.seq + 1) & 0xFFFFFFFF
        pad = packet[4]
        return packet[5:4 + length - pad]

    # --- the key exchange -----------------------------------------------------------------
    def kexinit(self):
        a = self.args
        payload = bytes([20]) + os.urandom(16)
        for names in (a.kex, a.hostkey_alg, a.cipher, a.cipher, a.mac, a.mac, "none", "none", "", ""):
            payload += string(names)
        payload += bytes([1 if a.guess else 0]) + u32(0)
        return payload

    def sign(self, h):
        alg = self.args.hostkey_alg
        digest = hashes.SHA256() if alg == "rsa-sha2-256" else hashes.SHA1()
        if self.args.bad_signature:
            h = bytes([h[0] ^ 1]) + h[1:]
        sig = self.hostkey.sign(h, padding.PKCS1v15(), digest)
        return string(string(alg) + string(sig))

    def host_blob(self):
        n = self.hostkey.public_key().public_numbers()
        return string("ssh-rsa") + mpint(n.e) + mpint(n.n)

    def exchange(self, client_kexinit=None):
        """One key exchange; the client's KEXINIT when it has already come."""
        ours = self.kexinit()
        self.send(ours)
        theirs = client_kexinit if client_kexinit is not None else self.recv()
        if theirs[0] != 20:
            raise ValueError("expected KEXINIT, got %d" % theirs[0])
        if self.args.guess:
            # A guessed packet for a method the client does not put first: it must drop it.
            self.send(bytes([30]) + string(b"\x00" * 40))
        kex = self.args.kex
        hash_fn = hashlib.sha1 if kex.endswith("sha1") else hashlib.sha256
        H = hash_fn()
        for part in (self.client_version, self.server_version, theirs, ours):
            H.update(string(part))
        blob = self.host_blob()
        if kex.startswith("curve25519"):
            init = self.recv()
            q_c = Reader(init[1:]).string()
            key = x25519.X25519PrivateKey.generate()
            q_s = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
            K = int.from_bytes(key.exchange(x25519.X25519PublicKey.from_public_bytes(q_c)), "big")
            H.update(string(blob) + string(q_c) + string(q_s) + mpint(K))
            h = H.digest()
            self.send(bytes([31]) + string(blob) + string(q_s) + self.sign(h))
        else:
            if kex.startswith("diffie-hellman-group-exchange-"):
                req = Reader(self.recv()[1:])
                lo, want, hi = req.u32(), req.u32(), req.u32()
                say("GEX %d %d %d" % (lo, want, hi))
                p = {512: (1 << 511) + 0x6F, 1024: GROUP2, 2048: GROUP14}[self.args.gex_bits]
                g = self.args.gex_g
                self.send(bytes([31]) + mpint(p) + mpint(g))
                init = self.recv()
                prefix = u32(lo) + u32(want) + u32(hi) + mpint(p) + mpint(g)
                reply_type = 33
            else:
                p, g = GROUP14, 2
                init = self.recv()
                prefix = b""
                reply_type = 31
            e = Reader(init[1:]).mpint()
            y = int.from_bytes(os.urandom(32), "big") | 1
            f = 1 if self.args.f_one else pow(g, y, p)
            K = pow(e, y, p)
            H.update(string(blob) + prefix + mpint(e) + mpint(f) + mpint(K))
            h = H.digest()
            self.send(bytes([reply_type]) + string(blob) + mpint(f) + self.sign(h))
        if self.session_id is None:
            self.session_id = h
        self.send(bytes([21]))
        newkeys = self.recv()
        if newkeys[0] != 21:
            raise ValueError("expected NEWKEYS, got %d" % newkeys[0])

        def derive(letter, n):
            k = mpint(K)
            out = hash_fn(k + h + letter + self.session_id).digest()
            while len(out) < n:
                out += hash_fn(k + h + out).digest()
            return out[:n]

        nkey = KEY_BYTES[self.args.cipher]
        self.out.set_keys(self.args.cipher, derive(b"D", nkey), derive(b"B", 16), self.args.mac, derive(b"F", 32), True)
        self.inp.set_keys(self.args.cipher, derive(b"C", nkey), derive(b"A", 16), self.args.mac, derive(b"E", 32), False)
        self.kexes += 1
        say("KEX %d DONE" % self.kexes)

    # --- after the exchange ---------------------------------------------------------------
    def handle(self, payload):
        """A packet of the client: answered where the transport answers it."""
        t = payload[0]
        if t == 20:
            self.exchange(client_kexinit=payload)
            return t
        say("GOT %d %s" % (t, payload[1:].hex()))
        if t == 5:
            self.send(bytes([6]) + string(Reader(payload[1:]).string()))
        return t

    def poll(self):
        """Handles what the client sent, without waiting."""
        self.sock.setblocking(False)
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    raise EOFError()
                self.buf += chunk
        except BlockingIOError:
            pass
        finally:
            self.sock.setblocking(True)
        while len(self.buf) >= max(self.inp.block, 8):
            self.handle(self.recv())

    def step(self, s):
        op = s[0]
        if op == "ignore":
            self.send(bytes([2]) + string(b"i" * s[1]))
        elif op == "debug":
            self.send(bytes([4, 1]) + string(s[1]) + string(""))
        elif op == "unimplemented":
            self.send(bytes([3]) + u32(s[1]))
        elif op == "disconnect":
            self.send(bytes([1]) + u32(s[1]) + string(s[2]) + string(""))
        elif op == "send":
            say("SENT %d %d" % (s[1], self.out.seq))
            self.send(bytes([s[1]]) + bytes.fromhex(s[2]))
        elif op == "bad-mac":
            self.send(bytes([2]) + string(b"x"), bad_mac=True)
        elif op == "garbled-length":
            self.send(bytes([2]) + string(b"x"), claim=s[1])
        elif op == "rekey":
            self.exchange()
        elif op == "flood":
            sent = 0
            while sent < s[1]:
                self.send(bytes([2]) + string(b"f" * 30000))
                sent += 30000
                self.poll()
        elif op == "expect":
            while self.handle(self.recv()) != s[1]:
                pass
        elif op == "sleep":
            time.sleep(s[1] / 1000.0)
        elif op == "close":
            self.sock.close()
            raise EOFError()

    def run(self, script):
        for i in range(self.args.banner_lines):
            self.sock.sendall(b"banner line %d\r\n" % i)
        self.sock.sendall(self.server_version + b"\r\n")
        line = self.recv_line()
        self.client_version = line.rstrip(b"\r\n")
        self.exchange()
        for s in script:
            self.step(s)
        # Then answers until the client goes.
        while True:
            self.handle(self.recv())


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    os._exit(0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rsa-key")
    ap.add_argument("--rsa-bits", type=int, default=2048)
    ap.add_argument("--kex", default="curve25519-sha256@libssh.org")
    ap.add_argument("--hostkey-alg", default="rsa-sha2-256")
    ap.add_argument("--cipher", default="aes128-ctr")
    ap.add_argument("--mac", default="hmac-sha2-256")
    ap.add_argument("--version", default="ScriptPeer_1.0")
    ap.add_argument("--banner-lines", type=int, default=0)
    ap.add_argument("--gex-bits", type=int, default=2048)
    ap.add_argument("--gex-g", type=int, default=2)
    ap.add_argument("--guess", action="store_true")
    ap.add_argument("--bad-signature", action="store_true")
    ap.add_argument("--f-one", action="store_true")
    ap.add_argument("--script", default="[]")
    ap.add_argument("--idle", type=float, default=60)
    args = ap.parse_args()
    if args.rsa_key:
        with open(args.rsa_key, "rb") as f:
            hostkey = serialization.load_pem_private_key(f.read(), password=None)
    else:
        hostkey = rsa.generate_private_key(public_exponent=65537, key_size=args.rsa_bits)
    script = json.loads(args.script)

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
        Connection(sock, args, hostkey).run(script)
    except (EOFError, OSError, ValueError) as e:
        say("CLOSED %s" % e)
    say("DONE")


if __name__ == "__main__":
    main()
