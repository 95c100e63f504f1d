// NerCmdLineArgs: a command line as its list of arguments with a current index, which the
// programs' command-line parsers walk with GetCurrent and GetNext. The list is filled once by the
// command-line splitter (NerSplitCommandLine of the windows library); walking past the end is
// harmless, every further call gives an empty string.
//
// Threads: a value on the stack of the parser that walks it; no lock.
#pragma once

#include <cstdint>

#include "portable/collections/ner-array.h"
#include "portable/base/ner-string.h"

namespace NER {

class NerCmdLineArgs {
public:
    // The argument at the current index, empty past the end.
    CStringW GetCurrent() const { return m_nCurrent < m_args.GetCount() ? m_args[m_nCurrent] : CStringW(); }
    // Steps to the next argument and gives it.
    CStringW GetNext() {
        if (m_nCurrent < m_args.GetCount())
            ++m_nCurrent;
        return GetCurrent();
    }

    CNerArray<CStringW> m_args;
    uint32_t m_nCurrent = 0;
};

} // namespace NER

using NER::NerCmdLineArgs;
