#include "windows-gui/gui/KrListViewEdit.h"

#include <algorithm>
#include <vector>

#include "platform/thread.h"
#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerGui.h"

namespace NER {

WTL::CAppModule& KrGuiAppModule() {
    static WTL::CAppModule module;
    return module;
}

CKrListViewEdit::~CKrListViewEdit() {
    if (m_hBkBrush != nullptr)
        DeleteObject(NerGdiObj(m_hBkBrush));
    if (m_bFiltered)
        if (WTL::CMessageLoop* loop = KrGuiAppModule().GetMessageLoop())
            loop->RemoveMessageFilter(this);
}

BOOL CKrListViewEdit::ProcessWindowMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                           DWORD dwMsgMapID) {
    if (dwMsgMapID != 0)
        return FALSE;
    switch (uMsg) {
    case WM_CREATE: {
        // Without a loop of the thread the editor works on, its keys reaching it as messages.
        if (WTL::CMessageLoop* loop = KrGuiAppModule().GetMessageLoop()) {
            loop->AddMessageFilter(this);
            m_bFiltered = true;
        } else if (m_bReportNoLoop) {
            NerAssertReport(__FILE__, __LINE__, 0, u"ListViewCtrl: pLoop != NULL", 0);
        }
        m_bNotified = false;
        m_bNavigate = true;
        if (m_hBkBrush == nullptr)
            m_hBkBrush = CreateSolidBrush(GetSysColor(COLOR_WINDOW));
        m_rcBorder = RECT{};
        m_rcMargins = RECT{};
        return FALSE;
    }
    case WM_DESTROY:
        if (m_bFiltered)
            if (WTL::CMessageLoop* loop = KrGuiAppModule().GetMessageLoop())
                loop->RemoveMessageFilter(this);
        m_bFiltered = false;
        if (m_hBkBrush != nullptr) {
            DeleteObject(NerGdiObj(m_hBkBrush));
            m_hBkBrush = nullptr;
        }
        return FALSE;
    case WM_KILLFOCUS: {
        HWND to = reinterpret_cast<HWND>(wParam);
        HWND list = GetParent();
        Commit();
        // Hiding the editor on the commit hands the focus to the list; the window the user
        // chose gets it back.
        if (to != list && to != nullptr && ::IsWindow(to) && ::GetFocus() != to)
            ::SetFocus(to);
        if (to != list) {
            m_bNotified = false;
            Notify(LVEN_FOCUSLOST, u"", 0);
        }
        // The edit class still takes its caret down.
        lResult = DefWindowProc(uMsg, wParam, lParam);
        return TRUE;
    }
    case WM_SHOWWINDOW:
        if (wParam)
            m_bNotified = false;
        return FALSE;
    case WM_NCHITTEST:
        lResult = DefWindowProc(uMsg, wParam, lParam);
        if (lResult == HTNOWHERE)
            lResult = HTTRANSPARENT;
        return TRUE;
    case WM_NCCALCSIZE:
        lResult = OnNcCalcSize(wParam, lParam);
        return TRUE;
    case WM_ERASEBKGND:
        lResult = 1;
        return TRUE;
    case WM_NCPAINT:
        OnNcPaint(wParam, lParam);
        lResult = 0;
        return TRUE;
    case WM_KEYDOWN:
        if (HandleKey(static_cast<UINT>(wParam))) {
            lResult = 0;
            return TRUE;
        }
        return FALSE;
    default:
        return FALSE;
    }
}

BOOL CKrListViewEdit::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message != WM_KEYDOWN || pMsg->hwnd != m_hWnd || m_hWnd == nullptr)
        return FALSE;
    return HandleKey(static_cast<UINT>(pMsg->wParam)) ? TRUE : FALSE;
}

std::u16string CKrListViewEdit::ReadText() const {
    // However long the name: a fixed buffer would commit a cut text without a word.
    std::vector<char16_t> buf(static_cast<size_t>(std::max(0, GetWindowTextLengthW(m_hWnd))) + 1, 0);
    int n = GetWindowTextW(m_hWnd, buf.data(), static_cast<int>(buf.size()));
    return std::u16string(buf.data(), static_cast<size_t>(n > 0 ? n : 0));
}

void CKrListViewEdit::Commit() {
    std::u16string text = ReadText();
    Notify(LVN_ENDLABELEDITW, text.c_str(), 0);
}

bool CKrListViewEdit::HandleKey(UINT vk) {
    switch (vk) {
    case VK_RETURN:
        Commit();
        return true;
    case VK_ESCAPE:
        Notify(LVN_ENDLABELEDITW, nullptr, -1);
        return true;
    case VK_UP:
    case VK_DOWN:
        if (m_bNavigate) {
            Commit();
            m_bNotified = false;
            Notify(vk == VK_UP ? LVEN_PREVROW : LVEN_NEXTROW, nullptr, -1);
        }
        return true;
    default:
        return false;
    }
}

LRESULT CKrListViewEdit::Notify(UINT code, const char16_t* text, int item) {
    if (m_bNotified || m_hWnd == nullptr)
        return 0;
    m_bNotified = true;
    NMLVDISPINFOW di{};
    di.hdr.hwndFrom = m_hWnd;
    di.hdr.code = code;
    di.item.iItem = item;
    di.item.pszText = const_cast<LPWSTR>(text);
    di.item.cchTextMax = text != nullptr ? static_cast<int>(std::char_traits<char16_t>::length(text)) : 0;
    return ::SendMessageW(GetParent(), WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&di));
}

void CKrListViewEdit::HideQuietly() {
    if (m_hWnd == nullptr)
        return;
    // The focus that leaves with the hidden editor must not commit.
    m_bNotified = true;
    ShowWindow(SW_HIDE);
}

LRESULT CKrListViewEdit::OnNcCalcSize(WPARAM wParam, LPARAM lParam) {
    LRESULT result = DefWindowProc(WM_NCCALCSIZE, wParam, lParam);
    if (!wParam)
        return result;
    auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
    RECT& rc = params->rgrc[0];
    HDC dc = ::GetWindowDC(m_hWnd);
    HFONT font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    HGDIOBJ old = font != nullptr ? SelectObject(dc, NerGdiObj(font)) : nullptr;
    RECT m{0, 0, 0, 0};
    DrawTextW(dc, u"M", 1, &m, DT_CALCRECT | DT_SINGLELINE);
    if (old != nullptr)
        SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
    int h = m.bottom - m.top;
    if (GetExStyle() & WS_EX_CLIENTEDGE) {
        int cx = GetSystemMetrics(SM_CXEDGE), cy = GetSystemMetrics(SM_CYEDGE);
        m_rcBorder = RECT{cx, cy, cx, cy};
    } else {
        m_rcBorder = RECT{};
    }
    rc.left += m_rcMargins.left;
    rc.right -= m_rcMargins.right;
    int height = rc.bottom - rc.top;
    if (h < height) {
        int d = height - h;
        m_rcMargins.top = d / 2;
        m_rcMargins.bottom = d - d / 2;
        rc.top += m_rcMargins.top;
        rc.bottom -= m_rcMargins.bottom;
    } else {
        m_rcMargins.top = m_rcMargins.bottom = 0;
    }
    return result;
}

void CKrListViewEdit::OnNcPaint(WPARAM wParam, LPARAM lParam) {
    RECT w{};
    GetWindowRect(&w);
    int width = w.right - w.left, height = w.bottom - w.top;
    HDC dc = ::GetWindowDC(m_hWnd);
    if (m_hBkBrush != nullptr) {
        RECT top{m_rcBorder.left + m_rcMargins.left, m_rcBorder.top,
                 width - m_rcMargins.right - m_rcBorder.right, m_rcBorder.top + m_rcMargins.top};
        RECT bottom{top.left, height - m_rcBorder.bottom - m_rcMargins.bottom, top.right,
                    height - m_rcBorder.bottom};
        FillRect(dc, &top, m_hBkBrush);
        FillRect(dc, &bottom, m_hBkBrush);
    }
    ::ReleaseDC(m_hWnd, dc);
    DefWindowProc(WM_NCPAINT, wParam, lParam);
}

} // namespace NER
