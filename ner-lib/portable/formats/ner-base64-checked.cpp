#include "portable/formats/ner-base64-checked.h"

#include <cstdint>
#include <string>

namespace NER {

namespace {

int ValueOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+' || c == '-')
        return 62;
    if (c == '/' || c == '_')
        return 63;
    return -1;
}

} // namespace

bool NerBase64DecodeChecked(const CStringA& text, CStringA& bytes) {
    const char* p = text.GetString();
    int length = text.GetLength();
    int padding = 0;
    while (length > 0 && p[length - 1] == '=' && padding < 2) {
        --length;
        ++padding;
    }
    const int rest = length % 4;
    // Padding completes a group to four characters; a single character holds no whole byte.
    if (rest == 1 || (padding > 0 && rest + padding != 4))
        return false;
    std::string out;
    out.reserve(static_cast<size_t>(length / 4 * 3 + 2));
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < length; ++i) {
        const int v = ValueOf(p[i]);
        if (v < 0)
            return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    bytes = CStringA(out.data(), static_cast<int>(out.size()));
    return true;
}

} // namespace NER
