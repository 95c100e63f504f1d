#!/usr/bin/env python3
"""An independent reader of the token cache files, for the tests.

It parses the Tic form itself (no code of the program) and opens the sealed tokens with the
user's protected-data key file and python3-cryptography:

    token-cache-reader.py KEYFILE CACHEFILE

prints one JSON object per line, one per entry, in file order:
    {"u": key, "a": access token, "r": refresh token, "x": ..., "t": ...,
     "sealed": {"a": true/false, "r": true/false}}
A sealed value is "encrd:" and Base64 of: format byte 0xB1, scope byte, 12-byte nonce,
AES-256-GCM ciphertext and 16-byte tag, the two leading bytes authenticated; the plain text
ends with a zero byte, which is dropped. Exit status 2 with a message on stderr when the file
does not parse or a sealed value does not open.
"""
import base64
import json
import sys

from cryptography.hazmat.primitives.ciphers.aead import AESGCM

FORMAT = 0xB1


class Bad(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self):
        if self.pos >= len(self.data):
            raise Bad("data ends at %d" % self.pos)
        c = self.data[self.pos:self.pos + 1]
        self.pos += 1
        return c

    def expect(self, c):
        got = self.take()
        if got != c:
            raise Bad("at %d: %r where %r expected" % (self.pos, got, c))

    def string(self):
        self.expect(b":")
        digits = b""
        while True:
            c = self.take()
            if c == b":":
                break
            if not c.isdigit():
                raise Bad("at %d: bad count" % self.pos)
            digits += c
        n = int(digits)
        value = self.data[self.pos:self.pos + n]
        if len(value) != n:
            raise Bad("string cut at %d" % self.pos)
        self.pos += n
        self.expect(b"|")
        return value


def parse(data):
    r = Reader(data)
    r.expect(b"[")
    r.expect(b"m")
    r.expect(b"(")
    entries = []
    while True:
        c = r.take()
        if c == b")":
            break
        if c != b"\n":
            raise Bad("at %d: %r before an entry" % (r.pos, c))
        r.expect(b"[")
        entry = {}
        while True:
            tag = r.take()
            if tag == b"]":
                break
            entry[tag.decode()] = r.string()
        entries.append(entry)
    r.expect(b"]")
    if r.pos != len(data):
        raise Bad("%d bytes after the object" % (len(data) - r.pos))
    return entries


def unseal(key, stored):
    blob = base64.b64decode(stored[len(b"encrd:"):], validate=True)
    if len(blob) < 2 + 12 + 16 or blob[0] != FORMAT:
        raise Bad("not a sealed value")
    plain = AESGCM(key).decrypt(blob[2:14], blob[14:], blob[:2])
    if not plain.endswith(b"\0"):
        raise Bad("sealed text without its zero")
    return plain[:-1]


def main():
    with open(sys.argv[1], "rb") as f:
        key = f.read()
    with open(sys.argv[2], "rb") as f:
        data = f.read()
    try:
        for entry in parse(data):
            out = {"sealed": {}}
            for tag, value in entry.items():
                if tag in ("a", "r"):
                    sealed = value.lower().startswith(b"encrd:")
                    out["sealed"][tag] = sealed
                    if sealed:
                        value = unseal(key, value)
                out[tag] = value.decode("utf-8")
            print(json.dumps(out, sort_keys=True))
    except Exception as e:  # any failure to read is the test's finding
        print("token-cache-reader: %s" % e, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
