#include "portable/ui/ner-ui-undo.h"

namespace NER {

namespace {
void Report(int line, const char16_t* text) {
    NerAssertReport("stables2", line, 0, text, 1);
}
int Min(int a, int b) {
    return a < b ? a : b;
}
} // namespace

void CNerUIUndoQueue::Append(CNerUIUndoRecord&& record) {
    if (!m_pQueue)
        m_pQueue.Attach(new CQueue());
    CQueue& q = *m_pQueue;
    q.m_records.resize(static_cast<size_t>(q.m_nPosition));
    if (record.m_enKind == CNerUIUndoRecord::enPiece && record.m_sRemoved.IsEmpty() &&
        record.m_sInserted.GetLength() == 1 && q.m_nPosition > 0) {
        CNerUIUndoRecord& last = q.m_records[static_cast<size_t>(q.m_nPosition - 1)];
        if (last.m_enKind == CNerUIUndoRecord::enPiece && last.m_pElement == record.m_pElement &&
            last.m_pOwner == record.m_pOwner && last.m_sRemoved.IsEmpty() &&
            record.m_nPos == last.m_nPos + last.m_sInserted.GetLength()) {
            last.m_sInserted += record.m_sInserted;
            return;
        }
    }
    q.m_records.push_back(std::move(record));
    q.m_nPosition = q.GetLength();
}

// The replaced piece lies between the common start and the common end of the two texts; the
// selections place it where the texts alone could not tell (typing "a" into "aa").
void CNerUIUndoQueue::AddEditRecord(const void* pOwner, INerUIElement* pElement, const CStringW& sOldValue,
                                    int nOldStart, int nOldEnd, const CStringW& sNewValue, int nNewStart,
                                    int nNewEnd) {
    if (nOldStart < 0 || nNewStart < 0) {
        AddTextEditRecord(pOwner, pElement, sOldValue, nOldStart < 0 ? 0 : nOldStart,
                          nOldStart < 0 ? 0 : nOldEnd, sNewValue, nNewStart < 0 ? 0 : nNewStart,
                          nNewStart < 0 ? 0 : nNewEnd);
        return;
    }
    const int oldLen = sOldValue.GetLength();
    const int newLen = sNewValue.GetLength();
    if (nOldEnd < nOldStart)
        nOldEnd = oldLen;
    if (nNewEnd < nNewStart)
        nNewEnd = newLen;
    if (!(nOldEnd <= oldLen)) {
        Report(7410, u"nOldEnd<=sOldValue.GetLength()");
        return;
    }
    if (!(nNewEnd <= newLen)) {
        Report(7411, u"nNewEnd<=sNewValue.GetLength()");
        return;
    }
    int prefix = 0;
    while (prefix < oldLen && prefix < newLen && sOldValue[prefix] == sNewValue[prefix])
        ++prefix;
    const int pos = Min(Min(nOldStart, nNewStart), prefix);
    int suffixLimit = Min(oldLen, newLen) - pos;
    suffixLimit = Min(suffixLimit, oldLen - nOldEnd);
    suffixLimit = Min(suffixLimit, newLen - nNewEnd);
    int suffix = 0;
    while (suffix < suffixLimit && sOldValue[oldLen - 1 - suffix] == sNewValue[newLen - 1 - suffix])
        ++suffix;
    CNerUIUndoRecord record;
    record.m_pOwner = pOwner;
    record.m_pElement = pElement;
    record.m_enKind = CNerUIUndoRecord::enPiece;
    record.m_nPos = pos;
    record.m_sRemoved = sOldValue.Mid(pos, oldLen - suffix - pos);
    record.m_sInserted = sNewValue.Mid(pos, newLen - suffix - pos);
    if (record.m_sRemoved.IsEmpty() && record.m_sInserted.IsEmpty())
        return;
    Append(std::move(record));
}

void CNerUIUndoQueue::AddTextEditRecord(const void* pOwner, INerUIElement* pElement, const CStringW& sOldText,
                                        int nOldStart, int nOldEnd, const CStringW& sNewText, int nNewStart,
                                        int nNewEnd) {
    CNerUIUndoRecord record;
    record.m_pOwner = pOwner;
    record.m_pElement = pElement;
    record.m_enKind = CNerUIUndoRecord::enText;
    record.m_sOldText = sOldText;
    record.m_nOldStart = nOldStart;
    record.m_nOldEnd = nOldEnd;
    record.m_sNewText = sNewText;
    record.m_nNewStart = nNewStart;
    record.m_nNewEnd = nNewEnd;
    Append(std::move(record));
}

void CNerUIUndoQueue::AddValueRecord(const void* pOwner, INerUIElement* pElement, int nOldValue,
                                     int nNewValue) {
    CNerUIUndoRecord record;
    record.m_pOwner = pOwner;
    record.m_pElement = pElement;
    record.m_enKind = CNerUIUndoRecord::enValue;
    record.m_nOldValue = nOldValue;
    record.m_nNewValue = nNewValue;
    Append(std::move(record));
}

bool CNerUIUndoQueue::CanStep(bool bUndo) const {
    if (!m_pQueue) {
        Report(7450, u"m_pQueue!=NULL");
        return false;
    }
    return bUndo ? m_pQueue->m_nPosition > 0 : m_pQueue->m_nPosition < m_pQueue->GetLength();
}

void CNerUIUndoQueue::MovePosition(bool bAfterUndoNotRedo) {
    if (!m_pQueue) {
        Report(7460, u"m_pQueue!=NULL");
        return;
    }
    CQueue& q = *m_pQueue;
    if (!(bAfterUndoNotRedo ? q.m_nPosition > 0 : q.m_nPosition < q.GetLength())) {
        Report(7462, u"bAfterUndoNotRedo ? nPosition>0 : nPosition<m_pQueue->GetLength()");
        return;
    }
    q.m_nPosition += bAfterUndoNotRedo ? -1 : 1;
}

bool CNerUIUndoQueue::TakeRecord(bool bForUndoNotRedo, CNerUIUndoRecord& record) const {
    if (!m_pQueue) {
        Report(7470, u"m_pQueue!=NULL");
        return false;
    }
    const CQueue& q = *m_pQueue;
    if (!(bForUndoNotRedo ? q.m_nPosition > 0 : q.m_nPosition < q.GetLength())) {
        Report(7472, u"bForUndoNotRedo ? nPosition>0 : nPosition<m_pQueue->GetLength()");
        return false;
    }
    record = q.m_records[static_cast<size_t>(bForUndoNotRedo ? q.m_nPosition - 1 : q.m_nPosition)];
    return true;
}

bool CNerUIUndoQueue::Step(bool bUndo) {
    if (!m_pQueue || !CanStep(bUndo))
        return false;
    CNerUIUndoRecord record;
    if (!TakeRecord(bUndo, record))
        return false;
    MovePosition(bUndo);
    if (record.m_pElement)
        record.m_pElement->ApplyUndoRecord(record, bUndo);
    return true;
}

} // namespace NER
