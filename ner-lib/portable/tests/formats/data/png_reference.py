#!/usr/bin/env python3
"""Writes reference PNG and APNG files with nothing but zlib and struct, for the decoder's tests.

usage: png_reference.py OUTPUT_FOLDER
  still.png     3x2 RGBA, 8 bits, filter 0 on every row
  grey16.png    2x1 greyscale 16 bits
  anim.png      2x1 RGB, animated: 3 frames (100 ms, 250 ms, 1/3 s), 0 plays (loop forever);
                frame 2 covers only the right pixel and blends over
"""
import os
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def ihdr(w, h, depth, colour):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, colour, 0, 0, 0))


def rows(data_rows):
    return zlib.compress(b"".join(b"\x00" + r for r in data_rows), 9)


def fctl(seq, w, h, x, y, num, den, dispose, blend):
    return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, num, den, dispose, blend))


SIG = b"\x89PNG\r\n\x1a\n"
IEND = chunk(b"IEND", b"")


def main(folder):
    still = SIG + ihdr(3, 2, 8, 6) + chunk(b"IDAT", rows([
        bytes([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0]),
        bytes([200, 100, 50, 128, 255, 255, 255, 255, 10, 20, 30, 40]),
    ])) + IEND
    grey16 = SIG + ihdr(2, 1, 16, 0) + chunk(b"IDAT", rows([bytes([0x12, 0x34, 0xAB, 0xCD])])) + IEND
    anim = (SIG + ihdr(2, 1, 8, 2) + chunk(b"acTL", struct.pack(">II", 3, 0)) +
            fctl(0, 2, 1, 0, 0, 1, 10, 0, 0) +
            chunk(b"IDAT", rows([bytes([10, 20, 30, 40, 50, 60])])) +
            fctl(1, 1, 1, 1, 0, 25, 100, 0, 1) +
            chunk(b"fdAT", struct.pack(">I", 2) + rows([bytes([90, 80, 70])])) +
            fctl(3, 2, 1, 0, 0, 1, 3, 0, 0) +
            chunk(b"fdAT", struct.pack(">I", 4) + rows([bytes([1, 2, 3, 4, 5, 6])])) + IEND)
    for name, data in (("still.png", still), ("grey16.png", grey16), ("anim.png", anim)):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
