// The small Tic records of the state file `_file_state_v4._kr`: a size as its 16-bit high and
// 32-bit low parts, a time, a generation list, and the header that follows the file's "^". The
// side record that holds them, and the reader of the whole file, are the state file's own.
//
// Threads: plain writers over a stream that one thread uses.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class CNerStream;
class KrTagList;

// The header record: "[", "1" and "2" two 16-bit numbers, "w" a narrow text, "]". The state
// file writes it after "^" with 4, 1 and a text of the job.
struct KrStateHeader {
    uint16_t m_nVersion = 4;
    uint16_t m_nRevision = 1;
    CStringA m_sJobText;
};

// "[", "h" the 16-bit high part, "l" the unsigned low part, "]".
bool KrWriteSizePair(CNerStream& s, uint16_t high, uint32_t low, DWORD& eErr, CStringW& sErr);
// "[", "t" the unsigned time, "]".
bool KrWriteTimeRecord(CNerStream& s, uint32_t t, DWORD& eErr, CStringW& sErr);
// "[", "a", "{" with the count as an unsigned number, each stamp as "[", "y" unsigned, "]" and
// "|", then "}", "]".
bool KrWriteGenerationList(CNerStream& s, const KrTagList& gens, DWORD& eErr, CStringW& sErr);
bool KrWriteStateHeader(CNerStream& s, const KrStateHeader& header, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrStateHeader;
using NER::KrWriteGenerationList;
using NER::KrWriteSizePair;
using NER::KrWriteStateHeader;
using NER::KrWriteTimeRecord;
