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
// Pure functions over their arguments: safe from any thread.
#pragma once

#include <string>
#include <string_view>

// The kernel's bytes for a name; a zero unit is copied like any other.
std::string NerPathToBytes(std::u16string_view name);

// The name for the kernel's bytes.
std::u16string NerPathFromBytes(std::string_view bytes);
