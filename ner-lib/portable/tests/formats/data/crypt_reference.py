#!/usr/bin/env python3
"""Reference outputs of the deterministic stored-password formats, made without the library:
hashlib for the digests and the key derivation, the openssl command for AES-256-CBC.

When a case is added, run it from the repository root and format the result:
    python3 ner-lib/portable/tests/formats/data/crypt_reference.py > ner-lib/portable/tests/formats/crypt_known_answers.h
    clang-format -i ner-lib/portable/tests/formats/crypt_known_answers.h
"""
import base64
import hashlib
import subprocess
import zlib

FIXED_SALT = b"Rw8kepHZ"


def bytes_to_key(salt, data, rounds):
    """OpenSSL's EVP_BytesToKey with SHA-1 for a 32-byte key and a 16-byte IV."""
    out = b""
    prev = b""
    while len(out) < 48:
        h = hashlib.sha1(prev + data + salt).digest()
        for _ in range(rounds - 1):
            h = hashlib.sha1(h).digest()
        out += h
        prev = h
    return out[:32], out[32:48]


def aes_cbc(key, iv, data):
    return subprocess.run(
        ["openssl", "enc", "-aes-256-cbc", "-K", key.hex(), "-iv", iv.hex()],
        input=data, capture_output=True, check=True).stdout


def check_byte(data, start=0):
    v = start
    for b in data:
        v = ((v >> 1) | (v << 7)) & 0xFF
        v = (v + b) & 0xFF
    return v


def string_text(plain, password):
    """The string encryption: UTF-8, its CRC-32 as %08x, AES under 10 rounds, Base64."""
    if not plain:
        return ""
    data = plain.encode("utf-8")
    data += b"%08x" % zlib.crc32(data)
    key, iv = bytes_to_key(FIXED_SALT, password.encode("utf-8"), 10)
    return base64.b64encode(aes_cbc(key, iv, data)).decode()


def repeatable(data, password):
    """Repeatable AES: the salt steps by 7 from the check byte, 1024 rounds, check byte last."""
    c = check_byte(data)
    salt = bytes((c + 7 * i) & 0xFF for i in range(8))
    key, iv = bytes_to_key(salt, password, 1024)
    return aes_cbc(key, iv, data) + bytes([c])


def block(data, password, rounds, padding):
    """The versioned block with the fixed salt."""
    header = (1).to_bytes(2, "little") + rounds.to_bytes(2, "little") + padding.to_bytes(2, "little") + FIXED_SALT
    record = hashlib.sha1(data).digest()[:8] + len(data).to_bytes(4, "little") + data
    key, iv = bytes_to_key(FIXED_SALT, password, rounds)
    body = header + aes_cbc(key, iv, record)
    return body + zlib.crc32(body).to_bytes(4, "little")


def c_wide(text):
    out = ""
    for ch in text:
        out += ch if 32 <= ord(ch) < 127 and ch not in '"\\' else "\\u%04x" % ord(ch)
    return 'u"' + out + '"'


def c_bytes(data):
    return '"' + "".join("\\x%02x" % b for b in data) + '"'


STRING_CASES = [
    ("secret", "master"),
    ("12345678", "k"),
    ("p\u00e4ss w\u00f6rd \u20ac", "k\u00e9y \u00df"),
    ("The quick brown fox jumps over the lazy dog", "Jefe"),
    ("a", ""),
]
REPEATABLE_CASES = [
    (b"folder", b"pw"),
    (b"", b"pw"),
    ("Dokumente \u00fcber".encode("utf-8"), b"geheim"),
    (b"0123456789abcdef", b"sixteen"),
]
BLOCK_CASES = [
    (b"folder password", b"job pass", 10, 64),
    (b"", b"x", 10, 64),
    (b"\x00\xff\x10 binary", b"k", 1, 7),
]


def main():
    print("// Made by tests/formats/data/crypt_reference.py from hashlib and the openssl command; do not edit.")
    print("#pragma once\n")
    print("namespace cryptref {\n")
    print("struct StringCase {\n    const char16_t* plain;\n    const char16_t* password;\n    const char* text;\n};")
    print("inline const StringCase kStringCases[] = {")
    for plain, password in STRING_CASES:
        print("    {%s, %s, \"%s\"}," % (c_wide(plain), c_wide(password), string_text(plain, password)))
    print("};\n")
    print("struct BytesCase {\n    const char* input;\n    int inputLength;\n    const char* password;\n"
          "    const char* output;\n    int outputLength;\n};")
    print("inline const BytesCase kRepeatableCases[] = {")
    for data, password in REPEATABLE_CASES:
        out = repeatable(data, password)
        print("    {%s, %d, %s,\n     %s, %d}," % (c_bytes(data), len(data), c_bytes(password), c_bytes(out), len(out)))
    print("};\n")
    print("struct BlockCase {\n    const char* data;\n    int dataLength;\n    const char* password;\n"
          "    int rounds;\n    int padding;\n    const char* standard;\n    const char* fileNameSafe;\n};")
    print("inline const BlockCase kBlockCases[] = {")
    for data, password, rounds, padding in BLOCK_CASES:
        out = block(data, password, rounds, padding)
        std = base64.b64encode(out).decode()
        safe = base64.urlsafe_b64encode(out).decode().rstrip("=")
        print("    {%s, %d, %s, %d, %d,\n     \"%s\",\n     \"%s\"}," % (
            c_bytes(data), len(data), c_bytes(password), rounds, padding, std, safe))
    print("};\n")
    print("} // namespace cryptref")


if __name__ == "__main__":
    main()
