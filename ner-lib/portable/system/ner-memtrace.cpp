#include "portable/system/ner-memtrace.h"

#include <cstring>

#include "portable/base/ner-base.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-textconv.h"

namespace NER {

// The ring keeps an exported name and a fixed marker before it, so that a dump reader can find
// it without the program's symbols.
extern "C" {
struct NerMemTraceRing {
    char marker[16];
    char16_t chars[kNerMemTraceChars];
};
NerMemTraceRing g_NerMemTraceRing = {
    {'K', 'r', 'M', 'e', 'm', 'T', 'r', 'a', 'c', 'e', 'R', 'i', 'n', 'g', '!', 0}, {}};
}

namespace {

CNerCriticalSection& RingLock() {
    static CNerCriticalSection lock;
    return lock;
}

bool g_bRingUsed = false;
size_t g_nRingPos = 0;
bool g_bRingWrapped = false;

// Fills line (kNerMemTraceChars units) and returns its length.
int FormatLine(char16_t* line, const char16_t* format, NerArgList args) {
    constexpr int kRoom = kNerMemTraceChars;
    int p = NerTraceLinePrefixW(line, kRoom);
    if (p <= 0) {
        static const char16_t kBadPrefix[] = u"!!!badfmt1 ";
        p = 0;
        for (const char16_t* s = kBadPrefix; *s; ++s)
            line[p++] = *s;
    }
    const int room = kRoom - p;
    const char16_t* stop = nullptr;
    int r = NerVsnprintfW(line + p, room, format ? format : u"", args, &stop);
    if (r < 0) {
        static const char16_t kBadFormat[] = u"!!!badfmt2\n";
        int n = 0;
        for (const char16_t* s = kBadFormat; *s; ++s)
            line[p + n++] = *s;
        return p + n;
    }
    if (r >= room || stop != nullptr) {
        line[kRoom - 2] = u'\n';
        line[kRoom - 1] = u'|';
        return kRoom;
    }
    return p + r;
}

} // namespace

void NerMemTraceV(const char16_t* format, NerArgList args) {
    CNerLockGuard guard(&RingLock());
    static char16_t line[kNerMemTraceChars];
    std::memset(line, 0, sizeof(line));
    const int length = FormatLine(line, format, args);
    NerScrambleBytes(line, length * 2);
    char16_t* ring = g_NerMemTraceRing.chars;
    if (!g_bRingUsed) {
        std::memset(ring, 0, sizeof(g_NerMemTraceRing.chars));
        g_nRingPos = 0;
        g_bRingWrapped = false;
        g_bRingUsed = true;
    }
    for (int i = 0; i < length; ++i) {
        if (g_nRingPos >= static_cast<size_t>(kNerMemTraceChars)) {
            g_nRingPos = 0;
            g_bRingWrapped = true;
        }
        ring[g_nRingPos++] = line[i];
    }
}

NerMemTraceState NerMemTraceSnapshot() {
    CNerLockGuard guard(&RingLock());
    return {g_bRingUsed ? g_NerMemTraceRing.chars : nullptr, g_nRingPos, g_bRingWrapped};
}

} // namespace NER
