#!/usr/bin/env python3
"""An SSH agent that holds one SSH-1 RSA key, for the tests of the client's SSH-1 login (OpenSSH's
agent has no SSH-1 keys any more). Written from the agent protocol: every message a 32-bit length
and a type. It answers REQUEST_RSA_IDENTITIES (1) with its key (2: count, then bits, exponent and
modulus as SSH-1 numbers, comment), RSA_CHALLENGE (3) with RSA_RESPONSE (4: MD5 of the 32 low
bytes of the decrypted challenge and the session id), REQUEST_IDENTITIES (11) with no SSH-2 keys
(12), anything else with FAILURE (5). Options: --socket PATH --key PEM. Prints "READY" once it
listens and "REQUEST <type>" for each request; ends at the end of its standard input.
"""
import argparse
import hashlib
import os
import socket
import struct
import sys
import threading

from cryptography.hazmat.primitives.serialization import load_pem_private_key


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def mp(n):
    return struct.pack(">H", n.bit_length()) + n.to_bytes((n.bit_length() + 7) // 8, "big")


def read_mp(data, at):
    bits = struct.unpack(">H", data[at:at + 2])[0]
    end = at + 2 + (bits + 7) // 8
    return int.from_bytes(data[at + 2:end], "big"), end


def answer(data, key):
    pub = key.public_key().public_numbers()
    d = key.private_numbers().d
    kind = data[0]
    say("REQUEST %d" % kind)
    if kind == 1:
        comment = b"ssh1-test-key"
        return bytes([2]) + struct.pack(">II", 1, pub.n.bit_length()) + mp(pub.e) + mp(pub.n) + \
            struct.pack(">I", len(comment)) + comment
    if kind == 3:
        at = 5
        _, at = read_mp(data, at)
        n, at = read_mp(data, at)
        challenge, at = read_mp(data, at)
        session_id = data[at:at + 16]
        if n != pub.n:
            return bytes([5])
        plain = pow(challenge, d, pub.n).to_bytes((pub.n.bit_length() + 7) // 8, "big")
        return bytes([4]) + hashlib.md5(plain[-32:] + session_id).digest()
    if kind == 11:
        return bytes([12]) + struct.pack(">I", 0)
    return bytes([5])


def serve(conn, key):
    with conn:
        buf = b""
        while True:
            while len(buf) < 4 or len(buf) < 4 + struct.unpack(">I", buf[:4])[0]:
                chunk = conn.recv(65536)
                if not chunk:
                    return
                buf += chunk
            n = struct.unpack(">I", buf[:4])[0]
            reply = answer(buf[4:4 + n], key)
            buf = buf[4 + n:]
            conn.sendall(struct.pack(">I", len(reply)) + reply)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--socket", required=True)
    ap.add_argument("--key", required=True)
    args = ap.parse_args()
    with open(args.key, "rb") as f:
        key = load_pem_private_key(f.read(), None)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(args.socket)
    listener.listen(4)
    say("READY")

    def accept():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn, key), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    os._exit(0)


if __name__ == "__main__":
    main()
