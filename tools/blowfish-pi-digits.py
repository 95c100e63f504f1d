#!/usr/bin/python3
"""Prints ner-lib/ssh/keys/blowfish-pi.cpp: the 1042 words of pi's hexadecimal fraction that
Blowfish starts from (18 subkeys, then four S-boxes of 256 words), by Machin's formula
pi = 16 atan(1/5) - 4 atan(1/239) in exact integer arithmetic."""

WORDS = 18 + 4 * 256
DIGITS = WORDS * 8
BITS = DIGITS * 4 + 64  # guard bits against the truncation of the series


def arctan_inv(x, one):
    total, term, n, sign = 0, one // x, 1, 1
    while term:
        total += sign * (term // n)
        term //= x * x
        n += 2
        sign = -sign
    return total


def main():
    one = 1 << BITS
    pi = 4 * (4 * arctan_inv(5, one) - arctan_inv(239, one))
    fraction = (pi - (3 << BITS)) >> (BITS - DIGITS * 4)
    hexdigits = format(fraction, "x").rjust(DIGITS, "0")
    words = [hexdigits[i * 8:(i + 1) * 8] for i in range(WORDS)]
    print("// Blowfish starts from the hexadecimal digits of pi's fraction: the first 18 words are the")
    print("// subkeys, the next 1024 the four S-boxes. Made by tools/blowfish-pi-digits.py (Machin's")
    print("// formula in exact integer arithmetic); do not edit by hand.")
    print('#include "ssh/keys/bcrypt-pbkdf.h"')
    print()
    print("const uint32_t kBlowfishPiWords[kBlowfishPiWordCount] = {")
    for i in range(0, WORDS, 6):
        print("    " + " ".join("0x%s," % w for w in words[i:i + 6]))
    print("};")


if __name__ == "__main__":
    main()
