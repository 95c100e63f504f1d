/*
 * Puts the small records of the state file onto a stream and decides whether a header read back
 * belongs to a given folder. The writers chain their puts with short-circuit tests, so the first
 * failure ends the record and returns false with eErr and sErr as that put left them. What was
 * already put stays in the stream, so a false result means an incomplete record.
 */
#include "synclib/engine/state-records.h"

#include "portable/formats/ner-stream.h"
#include "synclib/engine/sync-tree.h"

namespace NER {

bool KrWriteSizePair(CNerStream& s, uint16_t high, uint32_t low, DWORD& eErr, CStringW& sErr) {
    return s.PutChar('[', eErr, sErr) && s.PutTicUInt16('h', high, eErr, sErr) &&
           s.PutTicUInt32('l', low, eErr, sErr) && s.PutChar(']', eErr, sErr);
}

bool KrWriteTimeRecord(CNerStream& s, uint32_t t, DWORD& eErr, CStringW& sErr) {
    return s.PutChar('[', eErr, sErr) && s.PutTicUInt32('t', t, eErr, sErr) && s.PutChar(']', eErr, sErr);
}

bool KrWriteGenerationList(CNerStream& s, const KrTagList& gens, DWORD& eErr, CStringW& sErr) {
    // The count goes out ahead of the stamps, so it must equal the number of groups the loop
    // writes: two stamps give 2, then two groups, the last also ending in "|".
    if (!s.PutString("[a", eErr, sErr) || !s.PutTicUInt32('{', gens.GetCount(), eErr, sErr))
        return false;
    for (int i = 0; i < gens.GetCount(); ++i) {
        if (!s.PutChar('[', eErr, sErr) || !s.PutTicUInt32('y', gens.GetAt(i), eErr, sErr) ||
            !s.PutString("]|", eErr, sErr))
            return false;
    }
    return s.PutString("}]", eErr, sErr);
}

bool KrWriteStateHeader(CNerStream& s, const KrStateHeader& header, DWORD& eErr, CStringW& sErr) {
    if (!s.PutChar('[', eErr, sErr) || !s.PutTicUInt16('1', header.m_nVersion, eErr, sErr) ||
        !s.PutTicUInt16('2', header.m_nRevision, eErr, sErr) || !s.PutChar('w', eErr, sErr) ||
        !s.PutTicStringA(header.m_sJobText, eErr, sErr))
        return false;
    // A pair holding only an identity still gets "p" and "o", with empty texts.
    if (!header.m_pair.IsEmpty() &&
        (!s.PutChar('p', eErr, sErr) || !s.PutTicStringW(header.m_pair.m_sSide, eErr, sErr) ||
         !s.PutChar('o', eErr, sErr) || !s.PutTicStringW(header.m_pair.m_sOther, eErr, sErr)))
        return false;
    if (!header.m_pair.m_sSideId.IsEmpty() &&
        (!s.PutChar('d', eErr, sErr) || !s.PutTicStringW(header.m_pair.m_sSideId, eErr, sErr)))
        return false;
    // With 0 seconds both fields are left out, even if nanoseconds are set.
    if (header.m_taken.IsKnown() && (!s.PutTicUInt32('s', header.m_taken.m_nSeconds, eErr, sErr) ||
                                     !s.PutTicUInt32('u', header.m_taken.m_nNanoseconds, eErr, sErr)))
        return false;
    return s.PutChar(']', eErr, sErr);
}

bool KrStateNamesThisFolder(const KrStatePair& found, const KrStatePair& here) {
    // A header naming only the other side's folder counts as naming none.
    if (here.IsEmpty() || (found.m_sSide.IsEmpty() && found.m_sSideId.IsEmpty()))
        return true;
    if (!found.m_sSide.IsEmpty() && found.m_sSide == here.m_sSide)
        return true;
    // The emptiness test keeps two unknown identities from matching as equal texts.
    return !found.m_sSideId.IsEmpty() && found.m_sSideId == here.m_sSideId;
}

} // namespace NER
