#!/usr/bin/env python3
"""An HTTP/1.1 server that asks for NTLM and checks every message the client sends.

It listens on 127.0.0.1 on a port the system chooses, prints "PORT <n>" as its first line, and
serves each connection on a thread of its own, request after request, until the client closes.
It ends at the end of its standard input or after --idle seconds without a connection.

The dialogue, on one connection:
  no Authorization         401 "WWW-Authenticate: NTLM"
  "NTLM <type 1>"          the negotiate message must be exactly the 32 bytes of the client
                           (signature, type 1, flags 0xA0000207, empty domain and workstation);
                           401 with the challenge --challenge (hex) and target name --target
  "NTLM <type 3>"          every security buffer must lie within the message, the flags be
                           0x201, the session key empty, the LM field equal to the NT field (no
                           LM response), the NT response equal to --expect-nt (hex) when given;
                           200 "ntlm ok" on success, else 401 "WWW-Authenticate: NTLM"
Every fault is told on a line "FAULT <text>"; each type 3 on a line
"TYPE3 domain=<d> user=<u> workstation=<w> lm=<hex> nt=<hex>".
"""
import argparse
import base64
import os
import socket
import struct
import sys
import threading

LOCK = threading.Lock()


def say(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def read_head(sock, buf):
    while b"\r\n\r\n" not in buf:
        data = sock.recv(65536)
        if not data:
            return None, b""
        buf += data
    at = buf.index(b"\r\n\r\n") + 4
    head, rest = buf[:at], buf[at:]
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0") or "0")
    while len(rest) < length:
        data = sock.recv(65536)
        if not data:
            return None, b""
        rest += data
    return headers, rest[length:]


def answer(sock, status, extra, body):
    reason = {200: "OK", 401: "Unauthorized"}[status]
    head = "HTTP/1.1 %d %s\r\n%sContent-Length: %d\r\n\r\n" % (status, reason, extra, len(body))
    sock.sendall(head.encode("latin-1") + body)


def challenge_message(challenge, target):
    name = target.encode("utf-16-le")
    flags = 0x00010201 | 0x00800000  # NTLM, UNICODE, TARGET_TYPE_DOMAIN, TARGET_INFO
    message = b"NTLMSSP\0" + struct.pack("<I", 2)
    message += struct.pack("<HHI", len(name), len(name), 48)
    message += struct.pack("<I", flags) + challenge + b"\0" * 8
    message += struct.pack("<HHI", 0, 0, 48 + len(name))
    return message + name


def check_type1(message):
    expected = b"NTLMSSP\0" + struct.pack("<II", 1, 0xA0000207) + b"\0" * 16
    if message != expected:
        say("FAULT type 1 is " + message.hex())
        return False
    return True


def field(message, at):
    length, maximum, offset = struct.unpack_from("<HHI", message, at)
    if length != maximum or offset + length > len(message) or offset < 64:
        raise ValueError("security buffer at %d: %d %d %d" % (at, length, maximum, offset))
    return message[offset:offset + length]


def check_type3(message, args):
    try:
        if message[:12] != b"NTLMSSP\0" + struct.pack("<I", 3):
            raise ValueError("signature or type")
        lm, nt = field(message, 12), field(message, 20)
        domain = field(message, 28).decode("utf-16-le")
        user = field(message, 36).decode("utf-16-le")
        workstation = field(message, 44).decode("utf-16-le")
        session = field(message, 52)
        flags = struct.unpack_from("<I", message, 60)[0]
    except (ValueError, struct.error, UnicodeDecodeError) as error:
        say("FAULT type 3: %s" % error)
        return False
    say("TYPE3 domain=%s user=%s workstation=%s lm=%s nt=%s" % (domain, user, workstation, lm.hex(), nt.hex()))
    faults = []
    if flags != 0x201:
        faults.append("flags 0x%x" % flags)
    if session:
        faults.append("a session key")
    if len(nt) != 24:
        faults.append("NT response of %d bytes" % len(nt))
    if lm != nt:
        faults.append("an LM field that is not the NT response")
    if args.expect_nt and nt.hex() != args.expect_nt.lower():
        faults.append("a wrong NT response")
    for fault in faults:
        say("FAULT type 3 has " + fault)
    return not faults


def serve(sock, args):
    buf = b""
    try:
        while True:
            headers, buf = read_head(sock, buf)
            if headers is None:
                break
            auth = headers.get("authorization", "")
            if not auth.startswith("NTLM "):
                answer(sock, 401, "WWW-Authenticate: NTLM\r\n", b"")
                continue
            message = base64.b64decode(auth[5:])
            kind = struct.unpack_from("<I", message, 8)[0] if len(message) >= 12 else 0
            if kind == 1 and check_type1(message):
                blob = base64.b64encode(challenge_message(bytes.fromhex(args.challenge), args.target))
                answer(sock, 401, "WWW-Authenticate: NTLM %s\r\n" % blob.decode(), b"")
            elif kind == 3 and check_type3(message, args):
                answer(sock, 200, "", b"ntlm ok")
            else:
                answer(sock, 401, "WWW-Authenticate: NTLM\r\n", b"")
    except OSError:
        pass
    sock.close()


def watch_stdin():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--idle", type=float, default=60.0)
    parser.add_argument("--challenge", default="0123456789abcdef")
    parser.add_argument("--target", default="Domain")
    parser.add_argument("--expect-nt", default="")
    args = parser.parse_args()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    server.settimeout(args.idle)
    say("PORT %d" % server.getsockname()[1])
    threading.Thread(target=watch_stdin, daemon=True).start()
    while True:
        try:
            sock, _ = server.accept()
        except socket.timeout:
            break
        sock.settimeout(args.idle)
        threading.Thread(target=serve, args=(sock, args), daemon=True).start()
    os._exit(0)


if __name__ == "__main__":
    main()
