// The failure report and the trace line. Every broken precondition or exhausted resource in
// the system ends in NerAssertReport, which never stops the program and never throws: it hands
// the facts to the installed hook, or writes one trace line, and returns to the caller.
//
// Any thread may report. The trace line is built on the caller's stack (about 125 KB: every
// thread the system starts has a stack of at least 1 MB); only the sink takes a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/types.h"
#include "portable/base/ner-format.h"

namespace NER {

// The report hook: file, line, error code, expression text (may be null), level. A nonzero
// answer means the hook dealt with the report and no trace line is written.
using NerAssertHook = int (*)(const char* file, int line, int err, const char16_t* expr, int level);

int NerAssertReport(const char* file, int line, int err, const char16_t* expr, int level);
int AtlThrow(HRESULT code, const char* file, int line);
void NerSetAssertHook(NerAssertHook hook);

extern std::atomic<bool> g_bTraceEnabled;
extern std::atomic<uint32_t> g_nTraceOptions; // bit 0: short time-of-day prefix

// Size of the trace line buffer: a line of at most 64,000 characters, the overflow mark and
// the terminator.
constexpr int kNerTraceLineChars = 64000;

void NerTraceV(const char16_t* format, NerArgList args);
template <class... A>
inline void NerTrace(const char16_t* format, const A&... a) {
    if (!g_bTraceEnabled.load(std::memory_order_relaxed))
        return;
    auto slots = NerPackFormatArgs(a...);
    NerTraceV(format, NerArgListOf(slots));
}

// Writes the "date-time: t=id: " prefix and a terminator; buffer holds char16_t units when
// wide is true, bytes otherwise. Returns the characters written (0 for a size of 0 or less).
int NerTraceLinePrefix(void* buffer, bool wide, int size);
int NerTraceLinePrefixW(char16_t* buffer, int size);

// The trace sink. Lines go nowhere, unless the environment variable KR_TRACE_FILE names a
// file, to which each line is appended in UTF-8 for diagnosis.
void NerTraceOutput(const char16_t* line);

} // namespace NER

using NER::AtlThrow;
using NER::NerAssertReport;
