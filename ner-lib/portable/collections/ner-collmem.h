// Block memory of the container templates: every list, array and tree block is one zero-filled
// heap allocation taken here, so that the out-of-memory path of each container can be walked in
// a test without exhausting the machine.
//
// The failure seam is one counter per thread: a test on one thread never makes another
// thread's allocation fail. With the counter at -1 (its starting value) nothing fails; at n >= 0
// the next n allocations succeed and every one after them fails until the counter is set back
// to -1. Block sizes whose byte count would not fit a signed pointer-sized number are refused
// before the heap is asked, so a runaway count is a failed allocation, never an overflowed one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace NER {

inline thread_local int64_t g_nNerCollAllocsBeforeFailure = -1;

// True when the seam says this allocation is to fail; counts the allocation otherwise.
inline bool NerCollAllocMustFail() {
    int64_t& left = g_nNerCollAllocsBeforeFailure;
    if (left < 0)
        return false;
    if (left == 0)
        return true;
    --left;
    return false;
}

// nCount * nElemSize bytes plus nHeader, zero-filled; null when the size does not fit or the
// heap (or the seam) refuses.
inline void* NerCollAllocZero(size_t nHeader, size_t nCount, size_t nElemSize) {
    const size_t kLimit = static_cast<size_t>(PTRDIFF_MAX);
    if (nElemSize != 0 && nCount > (kLimit - nHeader) / nElemSize)
        return nullptr;
    if (NerCollAllocMustFail())
        return nullptr;
    size_t bytes = nHeader + nCount * nElemSize;
    return std::calloc(1, bytes == 0 ? 1 : bytes);
}

// The block at p resized to nCount * nElemSize bytes, its bytes kept up to the smaller size
// (a large block may grow in place, without a copy); the new bytes are not filled. Null, with
// the block at p untouched, when the size does not fit or the heap (or the seam) refuses.
inline void* NerCollRealloc(void* p, size_t nCount, size_t nElemSize) {
    const size_t kLimit = static_cast<size_t>(PTRDIFF_MAX);
    if (nElemSize != 0 && nCount > kLimit / nElemSize)
        return nullptr;
    if (NerCollAllocMustFail())
        return nullptr;
    size_t bytes = nCount * nElemSize;
    return std::realloc(p, bytes == 0 ? 1 : bytes);
}

inline void NerCollFree(void* p) {
    std::free(p);
}

} // namespace NER
