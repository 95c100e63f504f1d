// The codec between the system's UTF-16 file names and the byte names of the Linux kernel.
// Every path handed to or received from the kernel passes through here, and nowhere else.
//
// Bytes to UTF-16 to bytes gives back every byte string exactly, valid UTF-8 or not, so a file
// listed from disk can always be opened, renamed or deleted again under its own name:
// - valid UTF-8 decodes to UTF-16 as usual;
// - every byte of an invalid sequence decodes to the lone low surrogate U+DC80 + (byte - 0x80)
//   (bytes below 0x80 are always valid), and that surrogate encodes back to the same byte;
// - any other lone surrogate encodes to its (invalid) three-byte form and decodes back to
//   itself.
// UTF-16 to bytes to UTF-16 gives back every text that decoding can produce, in particular
// every well-formed UTF-16 text and every text whose lone surrogates lie outside
// U+DC80..U+DCFF. Byte escapes written by hand so that together they spell valid UTF-8 (U+DCC3
// U+DCA9 encodes to the bytes of "é") come back as that UTF-8: no byte string could stand for
// both.
//
// A name holding a zero unit has no kernel form: the kernel reads a name up to its first zero
// byte, so "keep\0.tmp" would reach it as "keep". NerPathToKernel, the form every path to the
// kernel takes, refuses such a name; NerPathToBytes is the plain codec for names that are
// escaped further before they become file names (registry keys, named objects).
//
// Pure functions over their arguments: safe from any thread.
#pragma once

#include <string>
#include <string_view>

// The kernel's bytes for a name; a zero unit is copied like any other.
std::string NerPathToBytes(std::u16string_view name);

// The kernel's bytes for a path, or false (bytes empty) when it holds a zero unit.
bool NerPathToKernel(std::u16string_view path, std::string& bytes);

// The name for the kernel's bytes.
std::u16string NerPathFromBytes(std::string_view bytes);
