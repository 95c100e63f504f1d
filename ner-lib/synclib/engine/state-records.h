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

// The folders a state file names: its own side's folder (the URL the job gives it, and for a
// folder a connection holds open its identity, a local folder's "device:inode") and the other
// side's folder of the job that wrote it. Empty where nothing is named: in the files of older
// writers and in those of nested state roots.
struct KrStatePair {
    CStringW m_sSide;
    CStringW m_sOther;
    CStringW m_sSideId;
    bool IsEmpty() const { return m_sSide.IsEmpty() && m_sOther.IsEmpty() && m_sSideId.IsEmpty(); }
};

// Whether a state file whose header names `found` holds the state of the folder `here` names.
// Several jobs may synchronise one folder, each with another other side, so only the file's own
// folder counts: the same URL, or the same identity where both know one (the folder reached by
// another name). A file that names no folder of its own is this folder's, as is every file when
// `here` names none.
bool KrStateNamesThisFolder(const KrStatePair& found, const KrStatePair& here);

// A moment on the clock that stamps files: whole seconds since 1970 and the nanoseconds within;
// 0 seconds: none.
struct KrStateMoment {
    uint32_t m_nSeconds = 0;
    uint32_t m_nNanoseconds = 0;
    bool IsKnown() const { return m_nSeconds != 0; }
    // The moment comes after the time (seconds, nanoseconds).
    bool IsLaterThan(uint32_t t, uint32_t ns) const {
        return t < m_nSeconds || (t == m_nSeconds && ns < m_nNanoseconds);
    }
};

// The header record: "[", "1" and "2" two 16-bit numbers, "w" a narrow text, then, when folders
// are named, "p" and "o" the two folders' URLs and, when it is known, "d" the identity of the
// side's folder, as UTF-8 texts, then, when it is known, "s" and "u" the moment the side's state
// was taken (its seconds and nanoseconds as unsigned numbers), "]". The state file writes it
// after "^" with 4, 1 and a text of the job; readers that know none of "p", "o", "d", "s" and "u"
// pass them over.
struct KrStateHeader {
    uint16_t m_nVersion = 4;
    uint16_t m_nRevision = 1;
    CStringA m_sJobText;
    KrStatePair m_pair;
    KrStateMoment m_taken;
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
using NER::KrStateMoment;
using NER::KrStateNamesThisFolder;
using NER::KrStatePair;
using NER::KrWriteGenerationList;
using NER::KrWriteSizePair;
using NER::KrWriteStateHeader;
using NER::KrWriteTimeRecord;
