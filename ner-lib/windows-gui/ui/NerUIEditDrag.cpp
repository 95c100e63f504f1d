// Text dragged out of an edit and dropped into one. The selected text leaves as a copy only, so
// the source edit never loses text to a drop elsewhere; a drop goes in at the point under the
// cursor (or replaces the whole text when the application asks so) and is one undo step.
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDrop.h"

namespace NER {

bool CNerUIEdit::OnDragOut() {
    PullText();
    const int len = m_sText.GetLength();
    int start = GetSelStart();
    int end = GetSelEnd();
    if (end < start)
        std::swap(start, end);
    if (len == 0 || start < 0 || start == end || start >= len)
        return true;
    if (end > len)
        end = len;
    // The edit's own window is the drag source while the modal drag runs, so that this edit
    // can tell a drop of its own text.
    NerUIDragTextFrom(m_hElementWindow, GetTextDragSource(), m_sText.Mid(start, end - start));
    return true;
}

bool CNerUIEdit::OnDragIn(CNerUIEvent& event) {
    auto* data = static_cast<CNerUIDragData*>(event.m_pData);
    if (GetBoolProperty(NerUIProp::ReadOnly) ||
        (m_hElementWindow != nullptr && NerUIGetDragSourceWindow() == m_hElementWindow &&
         !(m_nEditOptions & DropFromSameEdit))) {
        data->Refuse();
        return true;
    }
    if (event.m_nMouseKind != 9) {
        if (!data->HasDraggedText())
            return false;
        data->Accept(DROPEFFECT_COPY);
        return true;
    }
    CStringW text;
    if (!data->GetDraggedText(text))
        return false;
    data->Accept(DROPEFFECT_COPY);
    if (m_hElementWindow != nullptr)
        ::SetFocus(m_hElementWindow);
    if (m_nEditOptions & DropReplacesText)
        ReplaceWithDroppedText(text);
    else if (!InsertDroppedText(event, text)) {
        data->Refuse();
        return false;
    }
    const CStringW before = m_sText;
    RaiseElementEvent(NerUIEvent::Change, true);
    if (m_sText != before)
        RecordEditUndo(before);
    RememberSelection();
    UpdateOverwriteCaret(false);
    return true;
}

void CNerUIEdit::ReplaceWithDroppedText(const CStringW& sText) {
    PullText();
    const CStringW old = m_sText;
    m_nPrevStart = 0;
    m_nPrevEnd = old.GetLength();
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(sText.GetString()));
        ::SendMessageW(m_hElementWindow, EM_SETSEL, 0, -1);
    }
    m_nCaret = -1;
    SetRawProperty(NerUIProp::TextSelectionStart, 0);
    SetRawProperty(NerUIProp::TextSelectionEnd, sText.GetLength());
    m_sText = sText;
    if (m_hElementWindow != nullptr)
        ::SendMessageW(m_hElementWindow, EM_SETMODIFY, FALSE, 0);
    if (GetBoolProperty(NerUIProp::NeedUpdateAfterChange))
        Refresh(NerUIRefresh::Sizes);
    UpdateScrollBars();
    // The whole text changed, so undo brings the whole old one back; a password edit records
    // nothing.
    CNerUIUndoQueue* queue = GetUndoQueue();
    if (queue != nullptr && !GetBoolProperty(NerUIProp::Protected))
        queue->AddTextRecord(GetHostWindow(), this, old, sText);
    RememberSelection();
}

bool CNerUIEdit::InsertDroppedText(const CNerUIEvent& event, const CStringW& sText) {
    bool bRich = false;
    if (m_hElementWindow == nullptr || !NerIsEditControl(m_hElementWindow, &bRich)) {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
        RememberSelection();
        UpdateOverwriteCaret(false);
        return false;
    }
    int index = 0;
    if (bRich) {
        POINTL pt{event.m_ptX, event.m_ptY};
        index = static_cast<int>(
            ::SendMessageW(m_hElementWindow, EM_CHARFROMPOS, 0, reinterpret_cast<LPARAM>(&pt)));
    } else {
        index =
            LOWORD(::SendMessageW(m_hElementWindow, EM_CHARFROMPOS, 0, MAKELPARAM(event.m_ptX, event.m_ptY)));
    }
    {
        CChangeScope change(this);
        NerSetEditSel(m_hElementWindow, index, index, true);
        m_nPrevStart = index;
        m_nPrevEnd = index;
        ::SendMessageW(m_hElementWindow, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(sText.GetString()));
        NerSetEditSel(m_hElementWindow, index, index + sText.GetLength(), true);
    }
    m_nCaret = index + sText.GetLength();
    SetRawProperty(NerUIProp::TextSelectionStart, index);
    SetRawProperty(NerUIProp::TextSelectionEnd, m_nCaret);
    // The control marked itself modified, so the commit takes the text over and records the
    // drop as one step from the text before it.
    CommitPendingEdit();
    return true;
}

} // namespace NER
