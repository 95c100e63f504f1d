/*
 * Asks the processor through CPUID for the needed instruction sets and caches the answer; on other
 * architectures the answer is false.
 */
#include "ssh/hash/cpu-features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace sshhash {

namespace {

bool Detect() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return false;
    // Taken out now because the next query overwrites c.
    const bool ssse3 = (c >> 9) & 1, sse41 = (c >> 19) & 1;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
        return false;
    const bool sha = (b >> 29) & 1;
    return ssse3 && sse41 && sha;
#else
    return false;
#endif
}

} // namespace

bool CpuHasShaExtensions() {
    static const bool s_has = Detect();
    return s_has;
}

} // namespace sshhash
