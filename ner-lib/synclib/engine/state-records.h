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

// The folder pair a state file belongs to: the folder of its own side and the folder of the
// other side, as the job names them (their URLs). Empty where nothing is named: in the files
// of older writers and in those of nested state roots.
struct KrStatePair {
    CStringW m_sSide;
    CStringW m_sOther;
    bool IsEmpty() const { return m_sSide.IsEmpty() && m_sOther.IsEmpty(); }
    bool operator==(const KrStatePair& o) const { return m_sSide == o.m_sSide && m_sOther == o.m_sOther; }
};

// The header record: "[", "1" and "2" two 16-bit numbers, "w" a narrow text, then, when a pair is
// named, "p" and "o" the two folders as UTF-8 texts, "]". The state file writes it after "^" with
// 4, 1 and a text of the job; readers that know no "p" and "o" pass them over.
struct KrStateHeader {
    uint16_t m_nVersion = 4;
    uint16_t m_nRevision = 1;
    CStringA m_sJobText;
    KrStatePair m_pair;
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
using NER::KrStatePair;
using NER::KrWriteGenerationList;
using NER::KrWriteSizePair;
using NER::KrWriteStateHeader;
using NER::KrWriteTimeRecord;
