#!/usr/bin/env python3
"""An SSH server made with Debian's python3-asyncssh, for what sshd does not offer: "zlib"
compression from the first exchange on, blowfish-cbc and the arcfour ciphers, and any software
version in the identification line. It grants no login; a client gets as far as the transport
and the service request.

It listens on 127.0.0.1 on a port the system chooses. It first prints what this build of
asyncssh offers ("CIPHERS <names>", "COMPRESSION <names>"), then "PORT <n>", and ends at the end
of its standard input or after --idle seconds.

Options: --host-key PATH (an RSA key in PEM form), --kex, --cipher, --mac, --compression (each
a comma-separated list, else the library's defaults), --version TEXT (the software version).
"""
import argparse
import asyncio
import os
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


async def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host-key", required=True)
    ap.add_argument("--kex")
    ap.add_argument("--cipher")
    ap.add_argument("--mac")
    ap.add_argument("--compression")
    ap.add_argument("--version")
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
