// A ring of recent trace lines kept only in the process's memory. Handlers that swallow an
// exception record a short line here, so that a crash dump with data segments shows what went
// wrong shortly before; nothing in the program reads the ring back. Lines are stored
// scrambled (NerScrambleBytes), so a dump does not show them as plain text to a casual reader.
// Any thread may record; one process-wide lock keeps lines whole and in order.
#pragma once

#include <cstddef>

#include "portable/base/ner-format.h"

namespace NER {

// Ring size in UTF-16 units (32,768 bytes), and the longest line recorded.
constexpr int kNerMemTraceChars = 16384;

void NerMemTraceV(const char16_t* format, NerArgList args);
template <class... A>
inline void NerMemTrace(const char16_t* format, const A&... a) {
    auto slots = NerPackFormatArgs(a...);
    NerMemTraceV(format, NerArgListOf(slots));
}

// What a dump reader or a test sees: the ring's start, the next write position (an index into
// the ring) and whether the position has gone back to the start at least once. The ring is
// null before the first line.
struct NerMemTraceState {
    const char16_t* ring;
    size_t position;
    bool wrapped;
};
NerMemTraceState NerMemTraceSnapshot();

} // namespace NER

using NER::kNerMemTraceChars;
using NER::NerMemTrace;
using NER::NerMemTraceSnapshot;
using NER::NerMemTraceState;
using NER::NerMemTraceV;
