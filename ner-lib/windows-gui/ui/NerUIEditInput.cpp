// The edit's own gestures, decided before the control sees the input so that every edit of
// every program moves and deletes by words, types over, selects words and keeps a selection
// under a press alike: each change goes through the element, which records it for undo.
#include "portable/base/ner-chartraits.h"
#include "windows-gui/gui/NerWinUtil.h"
#include "windows-gui/ui/NerUIControls.h"

namespace NER {

namespace {

bool IsWhite(char16_t c) {
    return (c >= 9 && c <= 13) || c == 0x20 || c == 0xA0 || (c >= 0x2000 && c <= 0x200B) || c == 0x3000 ||
           c == 0xFEFF;
}

bool IsWord(char16_t c) {
    return c == u'_' || NerIsAlnum(c);
}

// The terminator counts as a character that is not a word character.
bool IsWordAt(const CStringW& s, int i) {
    return i >= 0 && i < s.GetLength() && IsWord(s[i]);
}

enum ERun { enWhite, enWord, enPunct };

// A punctuation run also crosses "_", so that "__" between signs goes with them.
bool InRun(ERun run, char16_t c) {
    switch (run) {
    case enWhite:
        return IsWhite(c);
    case enWord:
        return IsWord(c);
    default:
        return !IsWhite(c) && (c == u'_' || !NerIsAlnum(c));
    }
}

ERun RunOf(char16_t c) {
    return IsWhite(c) ? enWhite : (IsWord(c) ? enWord : enPunct);
}

bool IsCharEvent(const CNerUIEvent& e) {
    return e.m_nType == NerUIEvent::Key && e.m_nChar != 0;
}

bool IsButton(const CNerUIEvent& e) {
    return e.m_nType == NerUIEvent::Mouse && e.m_nMouseKind == NerUIEvent::MouseButton;
}

bool IsLeftRelease(const CNerUIEvent& e) {
    return IsButton(e) && e.m_nButton == 1 && !e.m_bDown;
}

} // namespace

bool CNerUIEdit::OnPlainEditEvent(CNerUIEvent& event) {
    if ((event.m_nType == NerUIEvent::Mouse &&
         (event.m_nMouseKind == NerUIEvent::MouseLeave || event.m_nMouseKind == NerUIEvent::MouseButton)) ||
        event.m_nType == NerUIEvent::Key)
        CommitPendingEdit();
    if (event.m_nType == NerUIEvent::RawKey && event.m_pData != nullptr && m_hElementWindow != nullptr) {
        const MSG& msg = *static_cast<const MSG*>(event.m_pData);
        if (msg.message == WM_KEYDOWN && (msg.wParam == VK_TAB || msg.wParam == VK_RETURN) &&
            GetBoolProperty(NerUIProp::Multiline) && !GetBoolProperty(NerUIProp::ReadOnly) &&
            ::GetKeyState(VK_SHIFT) >= 0) {
            const int len = m_sText.GetLength();
            const bool allSelected = len > 0 && GetSelStart() == 0 && GetSelEnd() == len;
            const bool several = ::SendMessageW(m_hElementWindow, EM_GETLINECOUNT, 0, 0) != 1;
            const char16_t* insert = nullptr;
            if (!allSelected && msg.wParam == VK_TAB && several)
                insert = u"\t";
            else if (!allSelected && msg.wParam == VK_RETURN)
                insert = u"\r\n";
            if (insert != nullptr) {
                ::SendMessageW(m_hElementWindow, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(insert));
                ::SendMessageW(m_hElementWindow, EM_SCROLLCARET, 0, 0);
                CommitPendingEdit();
                if (!RaiseElementEvent(NerUIEvent::Change, true))
                    Refresh(NerUIRefresh::Sizes);
                return true;
            }
        }
    }
    return CNerUIControl::OnEvent(event);
}

bool CNerUIEdit::OnEvent(CNerUIEvent& event) {
    CNerRefPtr<INerUIElement> keep(this);
    if (IsLeftRelease(event) && event.m_nType == NerUIEvent::Mouse && m_bPressInSelection) {
        m_bPressInSelection = false;
        if (m_hElementWindow != nullptr) {
            const LRESULT r =
                ::SendMessageW(m_hElementWindow, EM_CHARFROMPOS, 0, MAKELPARAM(event.m_ptX, event.m_ptY));
            const int index = static_cast<int16_t>(LOWORD(r));
            SetSel(index, index, true);
        }
    }
    if (event.m_nType == NerUIEvent::Focus || event.m_nType == NerUIEvent::Blur)
        m_bPressInSelection = false;
    // Only a drag that begins at a press kept inside the selection drags text; any other drag
    // begin is not the edit's.
    bool bOwnDragBegin = false;
    if (event.m_nType == NerUIEvent::Mouse && event.m_nMouseKind == 5) {
        if (event.m_bFromDescendant)
            return false;
        bOwnDragBegin = m_bPressInSelection;
        m_bPressInSelection = false;
        if (!bOwnDragBegin)
            return false;
    }
    // The caret of overwrite mode is made again whenever the edit takes the focus: the system
    // made a normal one.
    if (event.m_nType == NerUIEvent::Focus)
        UpdateOverwriteCaret(GetBoolProperty(NerUIProp::Overwrite));
    if (event.m_nType != NerUIEvent::MousePreDispatch && OnPlainEditEvent(event))
        return true;
    if (bOwnDragBegin && (m_nEditOptions & TextDragOut) && !GetBoolProperty(NerUIProp::Protected))
        return OnDragOut();
    if (event.m_nType == NerUIEvent::Mouse && event.m_pData != nullptr && (m_nEditOptions & TextDropIn) &&
        (event.m_nMouseKind == 6 || event.m_nMouseKind == 8 || event.m_nMouseKind == 9) && OnDragIn(event))
        return true;
    if (event.m_nType == NerUIEvent::MousePreDispatch && event.m_nMouseKind == NerUIEvent::MouseButton &&
        event.m_nButton == 1 && event.m_bDown && m_hElementWindow != nullptr &&
        ::GetFocus() == m_hElementWindow) {
        const int start = GetSelStart();
        const int end = GetSelEnd();
        if (start >= 0 && end >= 0 && start != end) {
            // The control does not see the press, so the selection survives for a drag.
            m_bPressInSelection = true;
            return true;
        }
    }
    if (IsLeftRelease(event) && event.m_nType == NerUIEvent::Mouse && event.m_bDoubleClick)
        return OnDoubleClick(event);
    if (event.m_nType == NerUIEvent::Key && event.m_bDown && event.m_nModifiers == NerUIEvent::ModCtrl) {
        if (event.m_nVirtualKey == 'A')
            SetSel(0, -1, true);
        else if (event.m_nVirtualKey == VK_BACK || event.m_nVirtualKey == VK_DELETE)
            return OnWordDelete(event);
    }
    if (event.m_nType == NerUIEvent::Key && event.m_nChar == 0 &&
        (event.m_nVirtualKey == VK_LEFT || event.m_nVirtualKey == VK_RIGHT) &&
        (event.m_nModifiers & NerUIEvent::ModCtrl) && !GetBoolProperty(NerUIProp::Protected) &&
        !GetBoolProperty(NerUIProp::Multiline))
        return OnWordKey(event);
    if (IsCharEvent(event) && event.m_nChar > 31 && GetBoolProperty(NerUIProp::Overwrite) &&
        m_hElementWindow != nullptr)
        OnOverwriteChar();
    if (IsButton(event) || (event.m_nType == NerUIEvent::Key && event.m_nChar == 0))
        UpdateOverwriteCaret(false);
    return false;
}

bool CNerUIEdit::OnDoubleClick(CNerUIEvent& event) {
    if (m_hElementWindow == nullptr || !NerIsEditControl(m_hElementWindow, nullptr))
        return true;
    const LRESULT r =
        ::SendMessageW(m_hElementWindow, EM_CHARFROMPOS, 0, MAKELPARAM(event.m_ptX, event.m_ptY));
    if (LOWORD(r) == 0xFFFF && HIWORD(r) == 0xFFFF)
        return true;
    if (GetBoolProperty(NerUIProp::Protected) || (m_nEditOptions & DoubleClickSelectsAll)) {
        SetSel(0, -1, true);
        return true;
    }
    PullText();
    const CStringW& text = m_sText;
    const int len = text.GetLength();
    int index = static_cast<int16_t>(LOWORD(r));
    if (index >= len)
        index = len - 1;
    int start = index < 0 ? 0 : index;
    int end = start;
    if (index >= 0) {
        const ERun run = RunOf(text[index]);
        while (end < len && InRun(run, text[end]))
            ++end;
        while (start > 0 && InRun(run, text[start - 1]))
            --start;
    }
    CommitPendingEdit();
    SetRawProperty(NerUIProp::TextSelectionStart, start);
    SetRawProperty(NerUIProp::TextSelectionEnd, end);
    ::SendMessageW(m_hElementWindow, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
    ::SendMessageW(m_hElementWindow, EM_SCROLLCARET, 0, 0);
    m_nCaret = end;
    return true;
}

bool CNerUIEdit::OnWordDelete(CNerUIEvent& event) {
    int start = GetSelStart();
    int end = GetSelEnd();
    if (m_hElementWindow == nullptr || start < 0 || end < 0)
        return true;
    const CStringW old = m_sText;
    const int len = old.GetLength();
    if (start == end) {
        if (event.m_nVirtualKey == VK_BACK) {
            if (start == 0)
                return true;
            end = start;
            --start;
            while (start > 0 && IsWord(old[start - 1]))
                --start;
        } else {
            if (start >= len)
                return true;
            ++end;
            while (end < len && IsWord(old[end]))
                ++end;
        }
    } else if (start > end) {
        std::swap(start, end);
    }
    if (end > len)
        end = len;
    CommitPendingEdit();
    m_sText = old.Left(start) + old.Mid(end);
    SetRawProperty(NerUIProp::TextSelectionStart, start);
    SetRawProperty(NerUIProp::TextSelectionEnd, start);
    {
        CChangeScope change(this);
        ::SendMessageW(m_hElementWindow, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
        ::SendMessageW(m_hElementWindow, EM_SCROLLCARET, 0, 0);
        ::SendMessageW(m_hElementWindow, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u""));
        ::SendMessageW(m_hElementWindow, EM_SETMODIFY, FALSE, 0);
    }
    m_nCaret = start;
    if (GetBoolProperty(NerUIProp::NeedUpdateAfterChange))
        Refresh(NerUIRefresh::Sizes);
    if (GetBoolProperty(NerUIProp::AutoHScrollBar) || GetBoolProperty(NerUIProp::AutoVScrollBar))
        UpdateScrollBars();
    RaiseElementEvent(NerUIEvent::Change, true);
    RecordEditUndo(old);
    RememberSelection();
    return true;
}

bool CNerUIEdit::OnWordKey(CNerUIEvent& event) {
    if (!event.m_bDown || m_hElementWindow == nullptr)
        return true;
    int start = GetSelStart();
    int end = GetSelEnd();
    if (start < 0 || end < 0)
        return true;
    const bool moveStart = start == m_nCaret;
    const int p = moveStart ? start : end;
    const CStringW& text = m_sText;
    const int len = text.GetLength();
    int to = p;
    if (event.m_nVirtualKey == VK_LEFT) {
        if (p < 1)
            return true;
        bool word = IsWordAt(text, p);
        int i = p - 1;
        if (IsWordAt(text, p) != IsWordAt(text, p - 1)) {
            i = p - 2;
            word = true;
        }
        while (i >= 0 && IsWordAt(text, i) == word)
            --i;
        to = i + 1;
    } else {
        if (p >= len)
            return true;
        const bool word = IsWordAt(text, p + 1);
        int j = p + 2;
        while (j < len && IsWordAt(text, j) == word)
            ++j;
        to = j < len ? j : len;
    }
    int fixed = moveStart ? end : start;
    if (!(event.m_nModifiers & NerUIEvent::ModShift))
        fixed = to;
    CommitPendingEdit();
    SetRawProperty(NerUIProp::TextSelectionStart, fixed < to ? fixed : to);
    SetRawProperty(NerUIProp::TextSelectionEnd, fixed < to ? to : fixed);
    ::SendMessageW(m_hElementWindow, EM_SETSEL, static_cast<WPARAM>(fixed), static_cast<LPARAM>(to));
    ::SendMessageW(m_hElementWindow, EM_SCROLLCARET, 0, 0);
    m_nCaret = to;
    return true;
}

// The typed character then replaces the removed one in the control: the next commit records
// the two as one step, as the element text still holds the character removed here.
void CNerUIEdit::OnOverwriteChar() {
    CommitPendingEdit();
    const int start = GetSelStart();
    if (start < 0 || start != GetSelEnd() || start >= m_sText.GetLength())
        return;
    CChangeScope change(this);
    ::SendMessageW(m_hElementWindow, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(start + 1));
    ::SendMessageW(m_hElementWindow, EM_SCROLLCARET, 0, 0);
    ::SendMessageW(m_hElementWindow, EM_REPLACESEL, 0, reinterpret_cast<LPARAM>(u""));
    m_nCaret = start;
}

} // namespace NER
