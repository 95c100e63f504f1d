/*
 * Turns changes recorded under local paths into changes relative to the watched root, in one pass
 * that rewrites records in the taken list and appends copies to the result in the same order, so a
 * rename's two halves stay together.
 */
#include "krfilesys/core/KrChangedItem.h"

#include "portable/system/ner-error.h"

namespace NER {

bool KrChangesBelowRoot(CNerList<ChangedItem>& taken, const CStringW& root, CNerList<ChangedItem>& changes,
                        DWORD& eErr, CStringW& sErr) {
    const int n = root.GetLength();
    for (POSITION pos = taken.GetHeadPosition(); pos;) {
        ChangedItem& rec = taken.GetNext(pos);
        switch (rec.m_nKind) {
        case kKrChangeLost:
        case kKrChangeQueueOverflow:
            rec.m_sPath.Empty();
            break;
        case kKrChangeNetworkError:
            eErr = kNerErrKindNetwork;
            sErr = rec.m_sPath;
            return false;
        default:
            // Names are case-sensitive: the root is matched exactly, by whole components, so
            // "/data/a2" is not below "/data/a".
            if (rec.m_sPath == root) {
                rec.m_sPath.Empty();
            } else if (rec.m_sPath.GetLength() > n && rec.m_sPath[n] == u'/' &&
                       rec.m_sPath.StartsWith(root.GetString())) {
                // The slash at position n stays: with root "/data/a", n is 7 and "/data/a/x.txt"
                // becomes "/x.txt".
                rec.m_sPath = rec.m_sPath.Mid(n);
            } else {
                // The message needs the path as it was recorded, so this record is left unchanged;
                // earlier ones in taken are already rewritten.
                eErr = kNerErrKindGeneral;
                sErr = CStringW(u"GetChangedItems: Bad Changed URL: ") + rec.m_sPath + u" on: " + root;
                return false;
            }
            break;
        }
        changes.AddTail(rec);
    }
    return true;
}

} // namespace NER
