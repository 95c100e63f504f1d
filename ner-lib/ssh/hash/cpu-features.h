// Whether the processor has the SHA extensions (with SSSE3 and SSE4.1, which their code uses);
// asked once and kept.
#pragma once

namespace sshhash {

bool CpuHasShaExtensions();

} // namespace sshhash

#include <cstddef>
#include <cstdint>

namespace sshhash {

// The portable compressions, which the tests hold against the processor's.
void Sha1CompressPortable(uint32_t h[5], const unsigned char* blocks, size_t nblocks);
void Sha256CompressPortable(uint32_t h[8], const unsigned char* blocks, size_t nblocks);

} // namespace sshhash
