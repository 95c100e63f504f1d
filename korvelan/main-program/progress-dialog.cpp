#include "korvelan/main-program/progress-dialog.h"

#include <cstddef>

namespace NER {

namespace {

// The template as 16-bit words, little end first, DWORD-aligned by its storage. Head: dlgVer 1,
// signature 0xFFFF, help id 0, extended style 0, style WS_POPUP | WS_VISIBLE | WS_CAPTION |
// WS_SYSMENU | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS (0x90C800C8), one item, at (0, 0),
// 312 x 70; no menu, the dialog class; the caption; 8 points, weight 0, not italic, character
// set 1, "MS Shell Dlg", a word of padding. The item, on the next DWORD: help id 0, extended style 0, style
// WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_GROUP (0x56020000), at (7, 6),
// 198 x 56, id 101; the class atom 0x0082 (Static); its text; no creation data.
alignas(4) constexpr uint16_t kTemplate[] = {
    1,      0xFFFF, 0,    0,    0,    0,    0x00C8, 0x90C8, 1,      0,      0,    312,  70,   0,
    0,      u'P',   u'r', u'e', u'p', u'a', u'r',   u'i',   u'n',   u'g',   u' ', u'f', u'i', u'l',
    u'e',   u' ',   u'f', u'o', u'r', u' ', u'S',   u'u',   u'p',   u'p',   u'o', u'r', u't', u' ',
    u'T',   u'i',   u'c', u'k', u'e', u't', 0,      8,      0,      0x0100, u'M', u'S', u' ', u'S',
    u'h',   u'e',   u'l', u'l', u' ', u'D', u'l',   u'g',   0,      0,      0,    0,    0,    0,
    0x0000, 0x5602, 7,    6,    198,  56,   101,    0,      0xFFFF, 0x0082, u'P', u'r', u'o', u'g',
    u'r',   u'e',   u's', u's', u' ', u'm', u'e',   u's',   u's',   u'a',   u'g', u'e', 0,    0,
};

// The item's head lies on a DWORD boundary of the template: an even count of words before it.
constexpr size_t kItemStart = 15 + 34 + 16 + 1;
static_assert(kItemStart % 2 == 0 && kTemplate[kItemStart + 5] == 0x5602, "the item begins at a DWORD");

} // namespace

CProgressDlg::~CProgressDlg() {
    if (m_hWnd != nullptr && ::IsWindow(m_hWnd))
        ::DestroyWindow(m_hWnd);
}

HWND CProgressDlg::Create(HWND hWndParent) {
    return CreateIndirect(Template(), hWndParent, 0);
}

LPCDLGTEMPLATEW CProgressDlg::Template() {
    return reinterpret_cast<LPCDLGTEMPLATEW>(kTemplate);
}

size_t CProgressDlg::TemplateSize() {
    return sizeof kTemplate;
}

BOOL CProgressDlg::ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM, LPARAM, LRESULT& lResult, DWORD) {
    if (uMsg != WM_INITDIALOG)
        return FALSE;
    // The parent's window, or the screen when there is none.
    ATL::CWindow(hWnd).CenterWindow(::GetParent(hWnd));
    lResult = TRUE;
    return TRUE;
}

} // namespace NER
