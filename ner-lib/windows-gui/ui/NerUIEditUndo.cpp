// The edit's copy of the control's text and selection, the changes it records in the host's
// undo queue and their replay, the edit styles, the overwrite caret, the automatic scroll bars
// and the dialog codes; the host's undo step and the value records of the other families.
#include "windows-gui/ui/NerUIEditUndo.h"

#include <vector>

#include "portable/base/ner-base.h"
#include "portable/ui/ner-ui-undo.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/ui/NerUIHost.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

namespace {

// ES_RIGHT, ES_MULTILINE, ES_PASSWORD, ES_AUTOVSCROLL, ES_AUTOHSCROLL, ES_NOHIDESEL,
// ES_READONLY, ES_WANTRETURN, ES_NUMBER, WS_HSCROLL and WS_VSCROLL.
constexpr DWORD kEditStyleKept = 0xFFCFC619;

SIZE ExtentIn(HWND hWnd, HFONT font, const char16_t* text, int count) {
    SIZE size{0, 0};
    HDC dc = ::GetDC(hWnd);
    if (dc == nullptr)
        return size;
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
    ::GetTextExtentPoint32W(dc, text, count, &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(hWnd, dc);
    return size;
}

bool ScrollInfoNeedsBar(HWND hWnd, int bar) {
    SCROLLINFO info{};
    info.cbSize = sizeof info;
    info.fMask = SIF_ALL;
    if (!::GetScrollInfo(hWnd, bar, &info))
        return false;
    return info.nMax - info.nMin >= static_cast<int>(info.nPage) || info.nPos != 0;
}

} // namespace

// ---- the element's copy of the control ----

CStringW CNerUIEdit::GetControlText() {
    return NerGetWindowText(m_hElementWindow);
}

bool CNerUIEdit::PullText(bool bChanged) {
    if (m_hElementWindow == nullptr)
        return false;
    bool changed = bChanged || ::SendMessageW(m_hElementWindow, EM_GETMODIFY, 0, 0) != 0;
    if (!changed)
        changed = GetBoolProperty(NerUIProp::Number);
    if (changed) {
        m_sText = GetControlText();
        ::SendMessageW(m_hElementWindow, EM_SETMODIFY, FALSE, 0);
        if (GetBoolProperty(NerUIProp::NeedUpdateAfterChange))
            Refresh(NerUIRefresh::Sizes);
    }
    if (!m_bSelectionPending && IsVisible()) {
        DWORD start = 0;
        DWORD end = 0;
        ::SendMessageW(m_hElementWindow, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                       reinterpret_cast<LPARAM>(&end));
        const int s = static_cast<int>(start);
        const int e = static_cast<int>(end);
        SetRawProperty(NerUIProp::TextSelectionStart, s);
        SetRawProperty(NerUIProp::TextSelectionEnd, e);
        if (s == e)
            m_nCaret = s;
        else if (s != m_nCaret && e != m_nCaret)
            m_nCaret = -1;
    }
    if (changed)
        UpdateScrollBars();
    return changed;
}

void CNerUIEdit::RememberSelection() {
    m_nPrevStart = GetSelStart();
    m_nPrevEnd = GetSelEnd();
}

void CNerUIEdit::CommitPendingEdit(bool bChanged) {
    const CStringW old = m_sText;
    if (PullText(bChanged))
        RecordEditUndo(old);
    RememberSelection();
}

void CNerUIEdit::RecordEditUndo(const CStringW& sOldText) {
    CNerUIUndoQueue* queue = GetUndoQueue();
    if (queue == nullptr || GetBoolProperty(NerUIProp::Protected))
        return;
    queue->AddEditRecord(GetHostWindow(), this, sOldText, m_nPrevStart, m_nPrevEnd, m_sText, GetSelStart(),
                         GetSelEnd());
}

void CNerUIEdit::SetSel(int nStart, int nEnd, bool bNoScroll) {
    const int len = m_sText.GetLength();
    const int anchor = nStart < 0 || nStart > len ? len : nStart;
    const int caret = nEnd < 0 || nEnd > len ? len : nEnd;
    SetRawProperty(NerUIProp::TextSelectionStart, anchor < caret ? anchor : caret);
    SetRawProperty(NerUIProp::TextSelectionEnd, anchor < caret ? caret : anchor);
    if (m_hElementWindow != nullptr && IsRectSet()) {
        CChangeScope change(this);
        NerSetEditSel(m_hElementWindow, anchor, caret, bNoScroll);
        m_nCaret = caret;
        m_bSelectionPending = false;
    } else {
        m_bSelectionPending = true;
    }
    RememberSelection();
}

void CNerUIEdit::ReplaceSel(const CStringW& sText) {
    PullText();
    int start = GetSelStart();
    int end = GetSelEnd();
    const int len = m_sText.GetLength();
    if (start < 0 || start > len)
        start = len;
    if (end < 0 || end > len)
        end = len;
    if (end < start)
        std::swap(start, end);
    m_sText = m_sText.Left(start) + sText + m_sText.Mid(end);
    SetRawProperty(NerUIProp::TextSelectionEnd, start);
    m_nCaret = start;
    if (m_hElementWindow != nullptr) {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(sText.GetString()));
        ::SendMessageW(m_hElementWindow, EM_SETMODIFY, FALSE, 0);
        if (GetBoolProperty(NerUIProp::NeedUpdateAfterChange))
            Refresh(NerUIRefresh::Sizes);
        if (GetBoolProperty(NerUIProp::AutoHScrollBar) || GetBoolProperty(NerUIProp::AutoVScrollBar))
            UpdateScrollBars();
    }
    RememberSelection();
}

// The replay changes the control under the change count, so its notifications are not pulled
// and recorded again: stepping never adds records.
bool CNerUIEdit::ApplyUndoRecord(const CNerUIUndoRecord& record, bool bUndo) {
    CChangeScope change(this);
    if (record.m_enKind == CNerUIUndoRecord::enPiece) {
        const CStringW& out = bUndo ? record.m_sInserted : record.m_sRemoved;
        const CStringW& in = bUndo ? record.m_sRemoved : record.m_sInserted;
        SetSel(record.m_nPos, record.m_nPos + out.GetLength(), true);
        ReplaceSel(in);
        const int caret = record.m_nPos + in.GetLength();
        SetSel(caret, caret, false);
    } else if (record.m_enKind == CNerUIUndoRecord::enText) {
        SetEditText(bUndo ? record.m_sOldText : record.m_sNewText);
        const int start = bUndo ? record.m_nOldStart : record.m_nNewStart;
        const int end = bUndo ? record.m_nOldEnd : record.m_nNewEnd;
        if (start >= 0)
            SetSel(start, end, false);
    } else {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
        return false;
    }
    RememberSelection();
    return true;
}

// ---- texts given by text ids ----

void CNerUIEdit::SetEditTextById(CNerUITextID text) {
    SetEditText(text.GetText());
    m_nTextId = text.GetID();
    m_sTextFromId = m_sText;
}

void CNerUIEdit::SetCueTextById(CNerUITextID text) {
    m_sCue = text.GetText();
    m_nCueTextId = text.GetID();
    SendCueBanner();
}

void CNerUIEdit::SendCueBanner() {
    if (m_hElementWindow == nullptr)
        return;
    CChangeScope change(this);
    ::SendMessageW(m_hElementWindow, EM_SETCUEBANNER, 0, reinterpret_cast<LPARAM>(m_sCue.GetString()));
}

void CNerUIEdit::LayoutChildren() {
    CNerUIControl::LayoutChildren();
    if (m_nTextId == 0 && m_nCueTextId == 0)
        return;
    // What the user typed is taken over first: it is never replaced by the id's text.
    PullText();
    if (m_nTextId != 0) {
        if (m_sText != m_sTextFromId) {
            m_nTextId = 0;
            m_sTextFromId.Empty();
        } else {
            // A fresh value: the id is translated again, in the language now in use.
            SetEditText(CNerUITextID(m_nTextId).GetText());
            m_sTextFromId = m_sText;
        }
    }
    if (m_nCueTextId != 0) {
        m_sCue = CNerUITextID(m_nCueTextId).GetText();
        SendCueBanner();
    }
}

// ---- styles and dialog codes ----

void CNerUIEdit::ApplyEditStyle() {
    m_dwStyle &= kEditStyleKept;
    if (GetBoolProperty(NerUIProp::ReadOnly))
        m_dwStyle |= ES_READONLY;
    if (GetBoolProperty(NerUIProp::Protected))
        m_dwStyle |= ES_PASSWORD;
    if (GetBoolProperty(NerUIProp::NoHideSel))
        m_dwStyle |= ES_NOHIDESEL;
    if (GetBoolProperty(NerUIProp::Number))
        m_dwStyle |= ES_NUMBER | ES_RIGHT;
    const bool multiline = GetBoolProperty(NerUIProp::Multiline);
    if (multiline)
        m_dwStyle |= ES_MULTILINE | ES_AUTOVSCROLL;
    // A multi-line edit that wraps its lines, at words or at any character, does not scroll
    // sideways.
    if (!multiline || !(GetBoolProperty(NerUIProp::WordWrap) || GetBoolProperty(NerUIProp::CharWrap)))
        m_dwStyle |= ES_AUTOHSCROLL;
    if (GetBoolProperty(NerUIProp::VScroll))
        m_dwStyle |= WS_VSCROLL;
    if (GetBoolProperty(NerUIProp::HScroll))
        m_dwStyle |= WS_HSCROLL;
    if (m_hElementWindow == nullptr)
        return;
    CChangeScope change(this);
    ::SendMessageW(m_hElementWindow, EM_LIMITTEXT,
                   static_cast<WPARAM>(GetProperty(NerUIProp::MaxTextLength).GetInt()), 0);
    SendCueBanner();
    UpdateOverwriteCaret(false);
}

void CNerUIEdit::ApplyChangedStyleToWindow(const CNerList<int>& ids) {
    bool styleChanged = false;
    for (POSITION pos = ids.GetHeadPosition(); pos != nullptr;) {
        const int id = ids.GetNext(pos);
        styleChanged = styleChanged || id == NerUIProp::Protected || id == NerUIProp::ReadOnly ||
                       id == NerUIProp::Number || id == NerUIProp::MaxTextLength;
    }
    if (!styleChanged)
        return;
    const DWORD before = static_cast<DWORD>(::GetWindowLongW(m_hElementWindow, GWL_STYLE));
    ApplyEditStyle();
    CChangeScope change(this);
    if ((before & ES_PASSWORD) != (m_dwStyle & ES_PASSWORD))
        ::SendMessageW(m_hElementWindow, EM_SETPASSWORDCHAR, (m_dwStyle & ES_PASSWORD) ? u'*' : 0, 0);
    if ((before & ES_READONLY) != (m_dwStyle & ES_READONLY))
        ::SendMessageW(m_hElementWindow, EM_SETREADONLY, (m_dwStyle & ES_READONLY) ? TRUE : FALSE, 0);
    constexpr DWORD kNumber = ES_NUMBER | ES_RIGHT;
    const DWORD now = static_cast<DWORD>(::GetWindowLongW(m_hElementWindow, GWL_STYLE));
    if ((now & kNumber) != (m_dwStyle & kNumber))
        ::SetWindowLongW(m_hElementWindow, GWL_STYLE, static_cast<LONG>((now & ~kNumber) | (m_dwStyle & kNumber)));
    InvalidateOwnArea();
}

bool CNerUIEdit::GetControlDialogCode(WPARAM wParam, LPARAM lParam, LRESULT& lResult) {
    if (!GetBoolProperty(NerUIProp::Multiline) || m_hElementWindow == nullptr)
        return false;
    LRESULT code = CallControlProc(WM_GETDLGCODE, wParam, lParam);
    if (GetBoolProperty(NerUIProp::SelectAllOnFocus))
        code |= DLGC_HASSETSEL;
    else
        code &= ~static_cast<LRESULT>(DLGC_HASSETSEL);
    code &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
    if (GetBoolProperty(NerUIProp::ReadOnly))
        code &= ~static_cast<LRESULT>(DLGC_WANTCHARS | DLGC_WANTTAB);
    lResult = code;
    return true;
}

// ---- overwrite caret ----

void CNerUIEdit::UpdateOverwriteCaret(bool bForce) {
    const bool overwrite = GetBoolProperty(NerUIProp::Overwrite);
    if (m_hElementWindow == nullptr || (!overwrite && !bForce) || ::GetFocus() != m_hElementWindow)
        return;
    HFONT font = GetFont();
    SIZE size{0, ExtentIn(m_hElementWindow, font, u" ", 1).cy};
    PullText();
    if (overwrite) {
        const int start = GetSelStart();
        const int line = static_cast<int>(::SendMessageW(m_hElementWindow, EM_LINEFROMCHAR, start, 0));
        const int lineStart = static_cast<int>(::SendMessageW(m_hElementWindow, EM_LINEINDEX, line, 0));
        const int lineLength =
            static_cast<int>(::SendMessageW(m_hElementWindow, EM_LINELENGTH, lineStart, 0));
        if (start != GetSelEnd() || lineStart + lineLength == start) {
            size.cx = 3;
        } else {
            // EM_GETLINE takes the buffer's size in its first character.
            std::vector<char16_t> buffer(static_cast<size_t>(lineLength) + 2, 0);
            buffer[0] = static_cast<char16_t>(lineLength + 1 > 0xFFFF ? 0xFFFF : lineLength + 1);
            const int got = static_cast<int>(
                ::SendMessageW(m_hElementWindow, EM_GETLINE, line, reinterpret_cast<LPARAM>(buffer.data())));
            const int at = start - lineStart;
            if (at >= 0 && at < got)
                size = ExtentIn(m_hElementWindow, font, &buffer[static_cast<size_t>(at)], 1);
            else
                size.cx = 3;
        }
    }
    if (!bForce && size.cx == m_caretSize.cx && size.cy == m_caretSize.cy)
        return;
    m_caretSize = size;
    ::DestroyCaret();
    ::HideCaret(m_hElementWindow);
    ::CreateCaret(m_hElementWindow, nullptr, size.cx, size.cy);
    ::ShowCaret(m_hElementWindow);
}

// ---- automatic scroll bars ----

bool CNerUIEdit::NeedsVerticalBar(const RECT& area, bool bShown) {
    if (bShown)
        return ScrollInfoNeedsBar(m_hElementWindow, SB_VERT);
    if (::SendMessageW(m_hElementWindow, EM_GETFIRSTVISIBLELINE, 0, 0) >= 2)
        return true;
    const int lineHeight = ExtentIn(m_hElementWindow, GetFont(), u" ", 1).cy;
    if (lineHeight < 1) {
        NerAssertReport(__FILE__, __LINE__, 0, u"nLineHeight>0", 0);
        return false;
    }
    const int lines = static_cast<int>(::SendMessageW(m_hElementWindow, EM_GETLINECOUNT, 0, 0));
    return (area.bottom - area.top) / lineHeight < lines;
}

void CNerUIEdit::UpdateScrollBars() {
    const bool autoV = GetBoolProperty(NerUIProp::AutoVScrollBar);
    const bool autoH = GetBoolProperty(NerUIProp::AutoHScrollBar);
    const bool fixedV = GetBoolProperty(NerUIProp::VScroll);
    const bool fixedH = GetBoolProperty(NerUIProp::HScroll);
    if (m_hElementWindow == nullptr || !GetBoolProperty(NerUIProp::Multiline) ||
        !(autoV || autoH || fixedV || fixedH))
        return;
    const DWORD style = static_cast<DWORD>(::GetWindowLongW(m_hElementWindow, GWL_STYLE));
    const bool shownV = (style & WS_VSCROLL) != 0;
    const bool shownH = (style & WS_HSCROLL) != 0;
    RECT area{};
    ::SendMessageW(m_hElementWindow, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
    if (shownV)
        area.right += ::GetSystemMetrics(SM_CXVSCROLL);
    if (shownH)
        area.bottom += ::GetSystemMetrics(SM_CYHSCROLL);
    bool needV = fixedV || (autoV && NeedsVerticalBar(area, shownV));
    if (needV)
        area.right -= ::GetSystemMetrics(SM_CXVSCROLL);
    bool needH = fixedH;
    if (!needH && autoH) {
        if (shownH) {
            needH = ScrollInfoNeedsBar(m_hElementWindow, SB_HORZ);
        } else {
            const int width = area.right - area.left;
            int from = 0;
            const int len = m_sText.GetLength();
            while (from <= len && !needH) {
                int to = m_sText.Find(u"\r\n", from);
                if (to < 0)
                    to = len;
                if (CalcTextExtent(GetFont(), m_sText.Mid(from, to - from), false).cx > width)
                    needH = true;
                from = to + 2;
            }
        }
    }
    if (needH && !needV) {
        area.bottom -= ::GetSystemMetrics(SM_CYHSCROLL);
        if (autoV && !shownV && NeedsVerticalBar(area, false))
            needV = true;
    }
    bool shown = false;
    bool hidden = false;
    if (needV != shownV) {
        ::ShowScrollBar(m_hElementWindow, SB_VERT, needV);
        (needV ? shown : hidden) = true;
    }
    if (needH != shownH) {
        ::ShowScrollBar(m_hElementWindow, SB_HORZ, needH);
        (needH ? shown : hidden) = true;
    }
    if (shown)
        ::SendMessageW(m_hElementWindow, EM_SCROLLCARET, 0, 0);
    else if (hidden && ::IsAppThemed())
        ::SetWindowTheme(m_hElementWindow, u"SCROLLBAR", nullptr);
}

// ---- the other families ----

void NerUIRecordValueUndo(CNerUIControlNative* pControl, INerUIElement* pElement, int nOldValue,
                          int nNewValue) {
    CNerUIUndoQueue* queue = pControl->GetUndoQueue();
    if (queue != nullptr && nOldValue != nNewValue)
        queue->AddValueRecord(pControl->GetHostWindow(), pElement, nOldValue, nNewValue);
}

void CNerUIComboBox::SyncComboEdit() {
    HWND edit = EditField();
    if (edit == nullptr)
        return;
    const CStringW old = m_sText;
    const CStringW now = NerGetWindowText(edit);
    if (::SendMessageW(edit, EM_GETMODIFY, 0, 0) == 0 && now == old)
        return;
    m_sText = now;
    ::SendMessageW(edit, EM_SETMODIFY, FALSE, 0);
    CNerUIUndoQueue* queue = GetUndoQueue();
    if (queue == nullptr)
        return;
    const LRESULT sel = ::SendMessageW(m_hElementWindow, CB_GETEDITSEL, 0, 0);
    const int start = LOWORD(sel);
    const int end = HIWORD(sel);
    queue->AddTextEditRecord(GetHostWindow(), this, old, m_nPrevEditStart, m_nPrevEditEnd, m_sText, start,
                             end);
    m_nPrevEditStart = start;
    m_nPrevEditEnd = end;
}

CNerUIUndoQueue* CNerUIComboBox::QueueForRecord(int nLine) {
    CNerUIUndoQueue* queue = GetUndoQueue();
    if (queue == nullptr)
        NerAssertReport("windows\\stables2win", nLine, 0, u"m_pUndoQueue", 0);
    return queue;
}

void CNerUIComboBox::RecordComboTextUndo(const CStringW& sOldText) {
    CNerUIUndoQueue* queue = QueueForRecord(11765);
    if (queue != nullptr && sOldText != m_sText)
        queue->AddTextRecord(GetHostWindow(), this, sOldText, m_sText);
}

void CNerUIComboBox::RecordComboSelectionUndo(int nOldIndex) {
    CNerUIUndoQueue* queue = QueueForRecord(11822);
    if (queue != nullptr && nOldIndex != m_nCurSel)
        queue->AddValueRecord(GetHostWindow(), this, nOldIndex, m_nCurSel);
}

// ---- the host's step ----

bool CNerUIElementPopupWindowImpl::UndoRedoStep(bool bUndo) {
    // A password edit's undo keys do nothing: no step may put a text into it or take one out.
    if (m_pFocused != nullptr && m_pFocused->GetProperty(NerUIProp::Protected).GetBool())
        return true;
    CNerUIUndoQueue* queue = GetUndoQueue();
    if (queue == nullptr || queue->GetQueue() == nullptr || !queue->CanStep(bUndo))
        return false;
    CNerUIUndoRecord record;
    if (!queue->TakeRecord(bUndo, record))
        return false;
    if (record.m_pElement != nullptr) {
        CNerRefPtr<INerUIElement> element = record.m_pElement;
        element->SetFocusEx(false, false, false);
        element->ApplyUndoRecord(record, bUndo);
        CNerUIEvent event(bUndo ? NerUIEvent::Undone : NerUIEvent::Redone, false);
        element->OnEvent(event);
    }
    queue->MovePosition(bUndo);
    return true;
}

} // namespace NER
