// CEdit: the edit control's messages as members, over CWindow (or any base with m_hWnd), in
// the shape of WTL's wrapper. Each member is one message to the control; what the control does
// with it is its behaviour note's (platform-gui/controls/edit-control.h).
//
// Threads: as the control, on the thread that owns it.
#pragma once

#include <string>

#include "windows-gui/atl/atl-window.h"

namespace WTL {

// Turns calls into messages to an edit control, with the private Send as the common route for
// nearly all of them. The object's own code keeps no state beyond the inherited m_hWnd, so text,
// selection and limits are read from the control at each call. Constructing from or assigning a
// handle only stores it; nothing in this class destroys the window. The work done here is mostly
// packing arguments and unpacking results, where the 16-bit halves of some messages set the range
// a caller can rely on.
template <class TBase>
class CEditT : public TBase {
public:
    CEditT(HWND hWnd = nullptr) { this->m_hWnd = hWnd; }
    CEditT& operator=(HWND hWnd) {
        this->m_hWnd = hWnd;
        return *this;
    }

    static LPCWSTR GetWndClassName() { return u"Edit"; }

    // Hides the base's Create and supplies the class name. For a child window the menu argument
    // carries the control's id, hence the cast of nID.
    HWND Create(HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr, DWORD dwStyle = 0,
                DWORD dwExStyle = 0, UINT nID = 0, LPVOID lpCreateParam = nullptr) {
        return TBase::Create(GetWndClassName(), hWndParent, rect, szWindowName, dwStyle, dwExStyle,
                             reinterpret_cast<HMENU>(static_cast<UINT_PTR>(nID)), lpCreateParam);
    }

    // --- selection ---
    DWORD GetSel() const { return static_cast<DWORD>(Send(EM_GETSEL)); }
    // The control writes both ends as full 32-bit values, so this form also serves text beyond
    // 65535 characters, which the packed result of the other GetSel cannot express.
    void GetSel(int& nStartChar, int& nEndChar) const {
        DWORD a = 0, b = 0;
        Send(EM_GETSEL, reinterpret_cast<WPARAM>(&a), reinterpret_cast<LPARAM>(&b));
        nStartChar = static_cast<int>(a);
        nEndChar = static_cast<int>(b);
    }
    // The caret goes into view unless bNoScroll.
    void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE) {
        Send(EM_SETSEL, static_cast<WPARAM>(nStartChar), nEndChar);
        if (!bNoScroll)
            Send(EM_SCROLLCARET);
    }
    // Takes the packed form that GetSel() returns, start in the low word and end in the high word:
    // 0x00050002 selects from 2 to 5. The halves are unsigned, so the special value -1 needs the
    // two-int overload.
    void SetSel(DWORD dwSelection, BOOL bNoScroll = FALSE) {
        SetSel(LOWORD(dwSelection), HIWORD(dwSelection), bNoScroll);
    }
    // An end of -1 stands for the end of the text; in SetSelNone a start of -1 removes the
    // selection.
    void SetSelAll(BOOL bNoScroll = FALSE) { SetSel(0, -1, bNoScroll); }
    void SetSelNone(BOOL bNoScroll = FALSE) { SetSel(-1, 0, bNoScroll); }
    void ReplaceSel(LPCWSTR lpszNewText, BOOL bCanUndo = FALSE) {
        Send(EM_REPLACESEL, static_cast<WPARAM>(bCanUndo), reinterpret_cast<LPARAM>(lpszNewText));
    }
    // Puts the text at the end, with the caret after it.
    void AppendText(LPCWSTR lpstrText, BOOL bNoScroll = FALSE, BOOL bCanUndo = FALSE) {
        // An empty selection at the end makes ReplaceSel insert without replacing anything: with 5
        // characters present, the selection is 5 to 5.
        int len = ::GetWindowTextLengthW(this->m_hWnd);
        SetSel(len, len, bNoScroll);
        ReplaceSel(lpstrText, bCanUndo);
    }

    // --- lines and places ---
    int GetLineCount() const { return static_cast<int>(Send(EM_GETLINECOUNT)); }
    // Gives the index of the line's first character; -1 asks for the line with the caret, and a
    // line past the last one gives -1.
    int LineIndex(int nLine = -1) const {
        return static_cast<int>(Send(EM_LINEINDEX, static_cast<WPARAM>(nLine)));
    }
    // nChar is a character index and not a line number; pass a line through LineIndex first, as
    // the string form of GetLine does.
    int LineLength(int nChar = -1) const {
        return static_cast<int>(Send(EM_LINELENGTH, static_cast<WPARAM>(nChar)));
    }
    int LineFromChar(int nIndex = -1) const {
        return static_cast<int>(Send(EM_LINEFROMCHAR, static_cast<WPARAM>(nIndex)));
    }
    // The line's characters, cut to nMaxLength; not terminated by the control, terminated here
    // when there is room.
    int GetLine(int nIndex, LPWSTR lpszBuffer, int nMaxLength) const {
        if (lpszBuffer == nullptr || nMaxLength <= 0)
            return 0;
        // EM_GETLINE reads the buffer's capacity from its first WORD, so the size is capped at
        // 65535 and written there before the message is sent.
        WORD room = static_cast<WORD>(nMaxLength > 0xFFFF ? 0xFFFF : nMaxLength);
        std::copy_n(reinterpret_cast<const BYTE*>(&room), sizeof room, reinterpret_cast<BYTE*>(lpszBuffer));
        int n = static_cast<int>(
            Send(EM_GETLINE, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(lpszBuffer)));
        // When the line fills the buffer there is no terminator, so callers must go by the
        // returned count. A count of 0 puts the zero over the capacity word.
        if (n < nMaxLength)
            lpszBuffer[n] = 0;
        return n;
    }
    std::u16string GetLine(int nIndex) const {
        int n = LineLength(LineIndex(nIndex));
        // One more than the line's length leaves room for the terminator, and the minimum of 2
        // keeps the buffer usable for an empty line. A line of 10 characters gets 11 places,
        // GetLine returns 10 and the resize drops the spare one.
        std::u16string s(static_cast<size_t>(n < 1 ? 1 : n) + 1, u'\0');
        n = GetLine(nIndex, s.data(), static_cast<int>(s.size()));
        s.resize(static_cast<size_t>(n));
        return s;
    }
    int GetFirstVisibleLine() const { return static_cast<int>(Send(EM_GETFIRSTVISIBLELINE)); }
    // The character nearest the point; its line in *pLine when asked.
    int CharFromPos(POINT pt, int* pLine = nullptr) const {
        DWORD r = static_cast<DWORD>(Send(EM_CHARFROMPOS, 0, MAKEPOINTLPARAM(pt.x, pt.y)));
        if (pLine != nullptr)
            *pLine = HIWORD(r);
        return LOWORD(r);
    }
    POINT PosFromChar(int nChar) const {
        DWORD r = static_cast<DWORD>(Send(EM_POSFROMCHAR, static_cast<WPARAM>(nChar)));
        // The casts to SHORT keep the sign, since a character scrolled out of view can lie at a
        // negative place: 0xFFF0 becomes -16.
        return POINT{static_cast<SHORT>(LOWORD(r)), static_cast<SHORT>(HIWORD(r))};
    }
    void GetRect(RECT* lpRect) const { Send(EM_GETRECT, 0, reinterpret_cast<LPARAM>(lpRect)); }
    void SetRect(const RECT* lpRect) { Send(EM_SETRECT, 0, reinterpret_cast<LPARAM>(lpRect)); }
    BOOL LineScroll(int nLines, int nChars = 0) {
        // The message takes its arguments the other way round from this method: characters in
        // wParam, lines in lParam.
        return static_cast<BOOL>(Send(EM_LINESCROLL, static_cast<WPARAM>(nChars), nLines));
    }
    void ScrollCaret() { Send(EM_SCROLLCARET); }

    // --- state ---
    BOOL GetModify() const { return static_cast<BOOL>(Send(EM_GETMODIFY)); }
    void SetModify(BOOL bModified = TRUE) { Send(EM_SETMODIFY, static_cast<WPARAM>(bModified)); }
    void SetLimitText(UINT nMax) { Send(EM_SETLIMITTEXT, nMax); }
    void LimitText(int nChars = 0) { Send(EM_LIMITTEXT, static_cast<WPARAM>(nChars)); }
    UINT GetLimitText() const { return static_cast<UINT>(Send(EM_GETLIMITTEXT)); }
    BOOL SetReadOnly(BOOL bReadOnly = TRUE) {
        return static_cast<BOOL>(Send(EM_SETREADONLY, static_cast<WPARAM>(bReadOnly)));
    }
    void SetPasswordChar(WCHAR ch) { Send(EM_SETPASSWORDCHAR, ch); }
    WCHAR GetPasswordChar() const { return static_cast<WCHAR>(Send(EM_GETPASSWORDCHAR)); }
    BOOL SetCueBannerText(LPCWSTR lpstrText, BOOL bKeepWithFocus = FALSE) {
        return static_cast<BOOL>(
            Send(EM_SETCUEBANNER, static_cast<WPARAM>(bKeepWithFocus), reinterpret_cast<LPARAM>(lpstrText)));
    }
    BOOL GetCueBannerText(LPWSTR lpstrText, int cchText) const {
        return static_cast<BOOL>(Send(EM_GETCUEBANNER, reinterpret_cast<WPARAM>(lpstrText), cchText));
    }
    // wFlags picks which of the two widths the control applies; with EC_LEFTMARGIN alone, nRight
    // is ignored.
    void SetMargins(UINT nLeft, UINT nRight, WORD wFlags = EC_LEFTMARGIN | EC_RIGHTMARGIN) {
        Send(EM_SETMARGINS, wFlags, MAKELPARAM(static_cast<WORD>(nLeft), static_cast<WORD>(nRight)));
    }
    DWORD GetMargins() const { return static_cast<DWORD>(Send(EM_GETMARGINS)); }
    void SetWordBreakProc(EDITWORDBREAKPROCW ewbprc) {
        Send(EM_SETWORDBREAKPROC, 0, reinterpret_cast<LPARAM>(ewbprc));
    }
    EDITWORDBREAKPROCW GetWordBreakProc() const {
        return reinterpret_cast<EDITWORDBREAKPROCW>(Send(EM_GETWORDBREAKPROC));
    }

    // --- editing ---
    BOOL CanUndo() const { return static_cast<BOOL>(Send(EM_CANUNDO)); }
    BOOL Undo() { return static_cast<BOOL>(Send(EM_UNDO)); }
    void EmptyUndoBuffer() { Send(EM_EMPTYUNDOBUFFER); }
    void Clear() { Send(WM_CLEAR); }
    void Copy() { Send(WM_COPY); }
    void Cut() { Send(WM_CUT); }
    void Paste() { Send(WM_PASTE); }

private:
    // Const so that the getters can use it: a message may change the control, but not this object.
    // SendMessageW returns only after the control has handled the message, so pointers to locals,
    // as in GetSel, are valid throughout.
    LRESULT Send(UINT msg, WPARAM wp = 0, LPARAM lp = 0) const {
        return ::SendMessageW(this->m_hWnd, msg, wp, lp);
    }
};

using CEdit = CEditT<ATL::CWindow>;

} // namespace WTL
