#!/usr/bin/python3
"""Decrypts the stored tree of an encrypted side without the library: hashlib for the key
derivation (OpenSSL's EVP_BytesToKey with SHA-1 and 1024 rounds), python3-cryptography for
AES-256-CBC, and the openssl command as a second, separate decryption of every body.

    decrypt_encr.py <stored folder> <password> <plain folder>

Every stored name and body is checked against its format as it is read (check bytes, lengths,
the zero fill); the plain tree is written below <plain folder>, and one line per file, its
plain relative path, goes to standard output. The folder's check file of its password, at its
top, must hold its text; it is no file of the tree. Any deviation ends the script with an error.

    decrypt_encr.py --put <stored folder> <password> <plain relative path> <local file>

writes the local file into the stored tree the other way round, as another program holding the
password would: each component of the path under its stored name (the folders must exist), the
body encrypted with a fresh salt. The stored path goes to standard output.
"""
import base64
import hashlib
import os
import subprocess
import sys

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

NAME_SALT_STEP = 7
# The folder's check file of its password: at its top under this plain name, a body of this text.
CHECK_NAME = b".korvelan-encryption-check"
CHECK_TEXT = b"Korvelan encrypted folder check\n"


def bytes_to_key(salt, password, rounds=1024):
    out = b""
    prev = b""
    while len(out) < 48:
        h = hashlib.sha1(prev + password + salt).digest()
        for _ in range(rounds - 1):
            h = hashlib.sha1(h).digest()
        out += h
        prev = h
    return out[:32], out[32:48]


def check_byte(data):
    v = 0
    for b in data:
        v = ((v >> 1) | (v << 7)) & 0xFF
        v = (v + b) & 0xFF
    return v


def cbc_decrypt(key, iv, data):
    dec = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    padded = dec.update(data) + dec.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return unpadder.update(padded) + unpadder.finalize()


def openssl_decrypt(key, iv, data):
    return subprocess.run(["openssl", "enc", "-d", "-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex()],
                          input=data, capture_output=True, check=True).stdout


def decrypt_name(stored, password):
    text = stored.decode("ascii").replace("-", "+").replace("_", "/")
    blob = base64.b64decode(text + "=" * (-len(text) % 4))
    seed = blob[-1]
    salt = bytes((seed + NAME_SALT_STEP * i) & 0xFF for i in range(8))
    key, iv = bytes_to_key(salt, password)
    plain = cbc_decrypt(key, iv, blob[:-1])
    if check_byte(plain) != seed:
        raise SystemExit("name %r: check byte %d, seed %d" % (stored, check_byte(plain), seed))
    if len(blob) - 1 != 16 * (len(plain) // 16) + 16:
        raise SystemExit("name %r: cipher text of %d bytes for %d" % (stored, len(blob) - 1, len(plain)))
    return plain


def decrypt_body(data, password, where):
    if len(data) < 32:
        raise SystemExit("%s: %d bytes, shorter than any body" % (where, len(data)))
    header = bytearray(data[:16])
    check = header[8]
    header[8] = 0
    if check_byte(header) != check:
        raise SystemExit("%s: header check byte" % where)
    length = int.from_bytes(header[8:16], "big")
    if len(data) != length + 32:
        raise SystemExit("%s: %d stored bytes for %d plain" % (where, len(data), length))
    cipher_len = 16 * (length // 16) + 16
    if data[16 + cipher_len:] != b"\0" * (length % 16):
        raise SystemExit("%s: the fill is not zero bytes" % where)
    key, iv = bytes_to_key(bytes(header[:8]), password)
    plain = cbc_decrypt(key, iv, data[16:16 + cipher_len])
    if len(plain) != length:
        raise SystemExit("%s: %d plain bytes for %d" % (where, len(plain), length))
    if openssl_decrypt(key, iv, data[16:16 + cipher_len]) != plain:
        raise SystemExit("%s: openssl enc -d gives other bytes" % where)
    return plain


def encrypt_name(plain, password):
    seed = check_byte(plain)
    salt = bytes((seed + NAME_SALT_STEP * i) & 0xFF for i in range(8))
    key, iv = bytes_to_key(salt, password)
    blob = cbc_encrypt(key, iv, plain) + bytes([seed])
    return base64.b64encode(blob).decode("ascii").rstrip("=").replace("+", "-").replace("/", "_").encode()


def cbc_encrypt(key, iv, data):
    padder = padding.PKCS7(128).padder()
    padded = padder.update(data) + padder.finalize()
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(padded) + enc.finalize()


def encrypt_body(plain, password):
    header = bytearray(os.urandom(8) + len(plain).to_bytes(8, "big"))
    header[8] = 0
    header[8] = check_byte(header)
    key, iv = bytes_to_key(bytes(header[:8]), password)
    return bytes(header) + cbc_encrypt(key, iv, plain) + b"\0" * (len(plain) % 16)


def put(stored_root, password, plain_path, local_file):
    parts = [encrypt_name(p, password) for p in plain_path.split(b"/") if p]
    target = os.path.join(stored_root, *parts)
    with open(local_file, "rb") as f:
        body = encrypt_body(f.read(), password)
    with open(target, "wb") as f:
        f.write(body)
    sys.stdout.buffer.write(b"/".join(parts) + b"\n")


def main():
    if sys.argv[1] == "--put":
        put(os.fsencode(sys.argv[2]), sys.argv[3].encode("utf-8"), os.fsencode(sys.argv[4]),
            os.fsencode(sys.argv[5]))
        return
    stored_root = os.fsencode(sys.argv[1])
    password = sys.argv[2].encode("utf-8")
    plain_root = os.fsencode(sys.argv[3])
    for folder, dirs, files in os.walk(stored_root):
        rel = os.path.relpath(folder, stored_root)
        parts = [] if rel == b"." else rel.split(b"/")
        plain_parts = [decrypt_name(p, password) for p in parts]
        out_folder = os.path.join(plain_root, *plain_parts) if plain_parts else plain_root
        os.makedirs(out_folder, exist_ok=True)
        for name in sorted(files):
            if not parts and name == CHECK_NAME:
                with open(os.path.join(folder, name), "rb") as f:
                    text = decrypt_body(f.read(), password, os.path.join(folder, name))
                if text != CHECK_TEXT:
                    sys.exit("the check file holds %r" % text)
                continue
            plain_name = decrypt_name(name, password)
            with open(os.path.join(folder, name), "rb") as f:
                body = decrypt_body(f.read(), password, os.path.join(folder, name))
            with open(os.path.join(out_folder, plain_name), "wb") as f:
                f.write(body)
            sys.stdout.buffer.write(b"/".join(plain_parts + [plain_name]) + b"\n")


if __name__ == "__main__":
    main()
