// The host's undo queue: records of text and value changes of its elements, with a position.
// Records before the position can be undone, records from the position on redone; adding a
// record drops those that could be redone. A one-character insertion right behind the text the
// newest undoable record of the same element inserted (itself a pure insertion) joins that
// record, so typing a word undoes as one step.
//
// Threads: the UI thread of the host.
#pragma once

#include <vector>

#include "portable/collections/ner-ref.h"
#include "portable/ui/ner-ui-element.h"

namespace NER {

struct CNerUIUndoRecord {
    enum EKind { enPiece, enText, enValue };

    // The subject: the host that recorded it (an opaque key) and the element.
    const void* m_pOwner = nullptr;
    CNerRefPtr<INerUIElement> m_pElement;
    EKind m_enKind = enPiece;
    // enPiece: at m_nPos, m_sRemoved was replaced by m_sInserted.
    int m_nPos = 0;
    CStringW m_sRemoved;
    CStringW m_sInserted;
    // enText: the whole texts and selections before and after.
    CStringW m_sOldText;
    int m_nOldStart = -1;
    int m_nOldEnd = -1;
    CStringW m_sNewText;
    int m_nNewStart = -1;
    int m_nNewEnd = -1;
    // enValue: the two values (a drop-down list's index).
    int m_nOldValue = 0;
    int m_nNewValue = 0;
};

class CNerUIUndoQueue {
public:
    struct CQueue {
        std::vector<CNerUIUndoRecord> m_records;
        int m_nPosition = 0;
        int GetLength() const { return static_cast<int>(m_records.size()); }
    };

    // Selection ends below their start stand for the text's length; an end beyond the text is
    // reported and nothing is recorded. A negative start on either side records the whole texts.
    void AddEditRecord(const void* pOwner, INerUIElement* pElement, const CStringW& sOldValue, int nOldStart,
                       int nOldEnd, const CStringW& sNewValue, int nNewStart, int nNewEnd);
    void AddTextEditRecord(const void* pOwner, INerUIElement* pElement, const CStringW& sOldText,
                           int nOldStart, int nOldEnd, const CStringW& sNewText, int nNewStart, int nNewEnd);
    void AddTextRecord(const void* pOwner, INerUIElement* pElement, const CStringW& sOldText,
                       const CStringW& sNewText) {
        AddTextEditRecord(pOwner, pElement, sOldText, -1, -1, sNewText, -1, -1);
    }
    void AddValueRecord(const void* pOwner, INerUIElement* pElement, int nOldValue, int nNewValue);

    bool CanStep(bool bUndo) const;
    void MovePosition(bool bAfterUndoNotRedo);
    // The record to apply: before the position for undo, at it for redo; false (reported) when
    // the queue cannot step that way.
    bool TakeRecord(bool bForUndoNotRedo, CNerUIUndoRecord& record) const;
    // Takes the record, has its element apply it and moves the position; false when nothing to do.
    bool Step(bool bUndo);

    const CQueue* GetQueue() const { return m_pQueue.Get(); }
    void Clear() { m_pQueue.Free(); }

private:
    void Append(CNerUIUndoRecord&& record);

    CNerAutoPtr<CQueue> m_pQueue;
};

} // namespace NER

using NER::CNerUIUndoQueue;
using NER::CNerUIUndoRecord;
