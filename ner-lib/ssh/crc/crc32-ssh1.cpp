/*
 * Computes a reflected CRC-32 bytewise through a 256-entry table; the update form takes the
 * previous result, so a message may be fed in pieces.
 */
#include "ssh/crc/crc32-ssh1.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        // Entry 128, for example, shifts down to 1 in seven steps, and the eighth gives
        // 0xEDB88320.
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

} // namespace

uint32_t crc32_ssh1_update(uint32_t crc, const void* bytes, size_t count) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < count; ++i)
        crc = (crc >> 8) ^ kTable[(crc ^ p[i]) & 0xFF];
    return crc;
}

uint32_t crc32_ssh1(const void* bytes, size_t count) {
    return crc32_ssh1_update(0, bytes, count);
}
