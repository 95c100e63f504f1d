// The CRC-32 of SSH-1 packets: the reflected CRC with the polynomial 0xEDB88320 (that of ISO
// 3309 and ITU-T V.42), but started at 0 and not inverted at the end.
//
// Threads: the table is built at compile time; no state.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t crc32_ssh1(const void* bytes, size_t count);
uint32_t crc32_ssh1_update(uint32_t crc, const void* bytes, size_t count);
