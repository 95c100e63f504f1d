#!/usr/bin/python3
"""Prints ner-lib/portable/system/ner-precompose-tables.cpp: the mark set, the second-character
table and the pair table of the canonical composition, from the Unicode 3.2 data that python3
carries (unicodedata.ucd_3_2_0)."""

import sys
import unicodedata

UCD = unicodedata.ucd_3_2_0


def mark_set():
    # Composition is tried after these: the combining marks, U+06DD (END OF AYAH, an enclosing
    # sign that Unicode 3.2 files as a format character) and the Hangul vowels and finals, which
    # compose arithmetically.
    marks = set()
    for c in range(0x300, 0x10000):
        if UCD.category(chr(c)) in ("Mn", "Mc", "Me"):
            marks.add(c)
    marks.add(0x06DD)
    marks.update(range(0x1161, 0x1176))
    marks.update(range(0x11A8, 0x11C3))
    return marks


def pairs():
    # The primary composites: a canonical decomposition into two BMP characters that NFC
    # composes back (the composition exclusions and singletons stay out). Hangul is arithmetic.
    found = []
    for c in range(0x10000):
        if 0xAC00 <= c <= 0xD7A3:
            continue
        d = UCD.decomposition(chr(c))
        if not d or d.startswith("<"):
            continue
        parts = [int(x, 16) for x in d.split()]
        if len(parts) != 2 or max(parts) > 0xFFFF:
            continue
        if UCD.normalize("NFC", chr(parts[0]) + chr(parts[1])) != chr(c):
            continue
        found.append((parts[1], parts[0], c))
    found.sort()
    return found


def main():
    marks = mark_set()
    blocks, index = [], []
    for hi in range(256):
        members = [c for c in range(hi << 8, (hi + 1) << 8) if c in marks]
        if not members:
            index.append(0)
        elif len(members) == 256:
            index.append(255)
        else:
            bitmap = [0] * 32
            for c in members:
                bitmap[(c & 0xFF) // 8] |= 1 << (c & 7)
            blocks.append(bitmap)
            index.append(len(blocks))
    if len(blocks) >= 255:
        sys.exit("too many mark blocks for a one-byte index")
    table = pairs()
    seconds = []
    for i, (second, _, _) in enumerate(table):
        if not seconds or seconds[-1][0] != second:
            seconds.append([second, i, 0])
        seconds[-1][2] += 1

    out = []
    out.append("// The tables of the canonical composition: the mark set (%d characters), the %d second"
               % (len(marks), len(seconds)))
    out.append("// characters and the %d pairs. Made by tools/precompose-tables.py from python3's"
               % len(table))
    out.append("// unicodedata.ucd_3_2_0; do not edit by hand.")
    out.append('#include "portable/system/ner-precompose-tables.h"')
    out.append("")
    out.append("namespace NER::precompose {")
    out.append("")
    out.append("// clang-format off")
    out.append("const unsigned char kMarkSet[256 + %d * 32] = {" % len(blocks))
    for row in range(0, 256, 16):
        out.append("    " + " ".join("%d," % v for v in index[row:row + 16]))
    for bitmap in blocks:
        for row in range(0, 32, 16):
            out.append("    " + " ".join("0x%02X," % v for v in bitmap[row:row + 16]))
    out.append("};")
    out.append("")
    out.append("const SecondChar kSecondChars[%d] = {" % len(seconds))
    for second, start, count in seconds:
        out.append("    {0x%04X, %d, %d}," % (second, start, count))
    out.append("};")
    out.append("")
    out.append("const ComposedPair kPairs[%d] = {" % len(table))
    for _, first, composite in table:
        out.append("    {0x%04X, 0x%04X}," % (first, composite))
    out.append("};")
    out.append("// clang-format on")
    out.append("")
    out.append("} // namespace NER::precompose")
    print("\n".join(out))


if __name__ == "__main__":
    main()
