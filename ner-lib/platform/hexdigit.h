// The value of one hexadecimal digit, for every layer that reads hex escapes or hex texts.
// Pure and constexpr; safe from any thread.
#pragma once

// 0-15 for "0"-"9", "a"-"f" and "A"-"F", else -1. The comparisons are on the value as given, so
// that signed bytes, unsigned bytes and UTF-16 units are each taken as they stand: a byte at or
// above 0x80 is never a digit, whatever the signedness of its type.
template <class T>
constexpr int NerHexDigitValue(T c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}
