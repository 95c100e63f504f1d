// A small PNG and APNG encoder for tests: just enough chunks to feed the program's decoder the
// files a test means, well formed or not.
//
// Test code only.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kr_png_test {

using Bytes = std::string;

inline void Put32(Bytes& b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        b.push_back(static_cast<char>((v >> s) & 0xff));
}
inline void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<char>((v >> 8) & 0xff));
    b.push_back(static_cast<char>(v & 0xff));
}

inline Bytes Chunk(const char* type, const Bytes& data, bool goodCrc = true) {
    Bytes out;
    Put32(out, static_cast<uint32_t>(data.size()));
    const Bytes body = std::string(type, 4) + data;
    out += body;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
    Put32(out, goodCrc ? static_cast<uint32_t>(crc) : static_cast<uint32_t>(crc ^ 0xdeadbeef));
    return out;
}

inline const Bytes kSig("\x89PNG\r\n\x1a\n", 8);

inline Bytes Ihdr(uint32_t w, uint32_t h, int depth, int colour, int interlace = 0, int compression = 0,
                  int filter = 0) {
    Bytes d;
    Put32(d, w);
    Put32(d, h);
    d.push_back(static_cast<char>(depth));
    d.push_back(static_cast<char>(colour));
    d.push_back(static_cast<char>(compression));
    d.push_back(static_cast<char>(filter));
    d.push_back(static_cast<char>(interlace));
    return Chunk("IHDR", d);
}

inline Bytes Zlib(const Bytes& raw) {
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 9);
    out.resize(size);
    return out;
}

// Rows of raw sample bytes, each behind filter byte 0.
inline Bytes Unfiltered(const std::vector<Bytes>& rows) {
    Bytes out;
    for (const Bytes& r : rows)
        out += '\0' + r;
    return out;
}

inline Bytes Actl(uint32_t frames, uint32_t plays) {
    Bytes d;
    Put32(d, frames);
    Put32(d, plays);
    return Chunk("acTL", d);
}

inline Bytes Fctl(uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint32_t num, uint32_t den,
                  int dispose, int blend) {
    Bytes d;
    Put32(d, seq);
    Put32(d, w);
    Put32(d, h);
    Put32(d, x);
    Put32(d, y);
    Put16(d, num);
    Put16(d, den);
    d.push_back(static_cast<char>(dispose));
    d.push_back(static_cast<char>(blend));
    return Chunk("fcTL", d);
}

inline Bytes Fdat(uint32_t seq, const Bytes& z) {
    Bytes d;
    Put32(d, seq);
    return Chunk("fdAT", d + z);
}

inline const Bytes kIend = Chunk("IEND", "");

inline Bytes Rgba(int r, int g, int b, int a) {
    return Bytes{static_cast<char>(r), static_cast<char>(g), static_cast<char>(b), static_cast<char>(a)};
}

} // namespace kr_png_test
