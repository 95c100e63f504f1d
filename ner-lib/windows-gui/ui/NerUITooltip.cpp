/*
 * Decides when a host's tooltip appears, moves on and goes, and shows it either as text in the
 * tracking control or as an element in a popup window. Tracking passes enter through
 * AfterTrackPass, which notes the element and starts a timer; the timer comes back through
 * ProcessMessage and leads to ShowToolTip. HideToolTip undoes all of it: timers, popup and
 * control. m_bShown, m_bSuppressed and m_pElement carry the state between these calls, and
 * m_pElement outlives a hide so that the next pass can tell whether the cursor is still on the
 * same element.
 */
#include "windows-gui/ui/NerUITooltip.h"

#include <vector>

#include "windows-gui/ui/NerUIHost.h"
#include "windows-gui/ui/NerUIMouse.h"
#include "windows-gui/ui/NerUIVersion.h"
#include "windows-gui/ui/NerUIWindow.h"

namespace NER {

namespace {

constexpr UINT kPopupHideMs = 1000;
constexpr int kDefaultCursorOffset = 8;
constexpr UINT_PTR kToolId = 1;

// The control finds a tool by its window and id together, so every message about the tip has to
// carry this same pair.
TOOLINFOW ToolOf(HWND hWndHost) {
    TOOLINFOW ti{};
    ti.cbSize = sizeof(ti);
    ti.hwnd = hWndHost;
    ti.uId = kToolId;
    return ti;
}

// IsChild does not count a window as its own child, hence the separate comparison. The null tests
// matter when no popup is shown: two null handles would otherwise compare equal.
bool IsWindowOrBelow(HWND hWnd, HWND hTop) {
    return hWnd != nullptr && hTop != nullptr && (hWnd == hTop || ::IsChild(hTop, hWnd));
}

// The lowest row of a mask holding a pixel that is not white, -1 when there is none.
int LowestShapeRow(HBITMAP hMask, int nWidth, int nRows) {
    if (nWidth <= 0 || nRows <= 0)
        return -1;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = nWidth;
    // The negative height asks for rows from the top down, so row 0 is the top one and the search
    // below starts at the bottom. At 32 bits a pixel the rows have no padding, and y * nWidth + x
    // finds the pixel.
    bi.bmiHeader.biHeight = -nRows;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> bits(static_cast<size_t>(nWidth) * static_cast<size_t>(nRows));
    HDC hdc = ::GetDC(nullptr);
    if (hdc == nullptr)
        return -1;
    const int got = ::GetDIBits(hdc, hMask, 0, static_cast<UINT>(nRows), bits.data(), &bi, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, hdc);
    if (got <= 0)
        return -1;
    for (int y = nRows - 1; y >= 0; --y)
        for (int x = 0; x < nWidth; ++x)
            if ((bits[static_cast<size_t>(y) * static_cast<size_t>(nWidth) + static_cast<size_t>(x)] &
                 0xFFFFFFu) != 0xFFFFFFu)
                return y;
    return -1;
}

} // namespace

int NerUICursorOffset() {
    HCURSOR hCursor = ::GetCursor();
    ICONINFO info{};
    if (hCursor == nullptr || !::GetIconInfo(reinterpret_cast<HICON>(hCursor), &info))
        return kDefaultCursorOffset;
    int offset = kDefaultCursorOffset;
    BITMAP bm{};
    if (info.hbmMask != nullptr &&
        ::GetObjectW(reinterpret_cast<HGDIOBJ>(info.hbmMask), sizeof(bm), &bm) != 0) {
        // A monochrome cursor keeps its AND and XOR masks one above the other.
        const int rows = info.hbmColor == nullptr ? bm.bmHeight / 2 : bm.bmHeight;
        const int row = LowestShapeRow(info.hbmMask, bm.bmWidth, rows);
        const int hot = static_cast<int>(info.yHotspot);
        // With the lowest shape row at 20 and the hot spot at 4 the offset is 20 - 4 + 1 = 17, the
        // first row below the visible cursor.
        offset = row > 0 ? row - hot + 1 : hot + 1;
    }
    // GetIconInfo makes new bitmaps that belong to the caller, so both are deleted whether or not
    // the measuring worked.
    if (info.hbmMask != nullptr)
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(info.hbmMask));
    if (info.hbmColor != nullptr)
        ::DeleteObject(reinterpret_cast<HGDIOBJ>(info.hbmColor));
    return offset;
}

// The rich tooltip's window: a top-level host of the answered element, owned by the host that
// shows it and never activated.
class CNerUITooltipPopup : public CNerUIWindowT<CNerUITooltipPopup> {};

CNerUIHostTooltip::~CNerUIHostTooltip() {
    ClosePopup();
}

HWND CNerUIHostTooltip::HostWindow() const {
    return m_pHost->m_hWndHost;
}

HWND CNerUIHostTooltip::GetPopupWindow() const {
    return m_pPopup != nullptr ? m_pPopup->m_hWnd : nullptr;
}

void CNerUIHostTooltip::ClosePopup() {
    CNerUITooltipPopup* popup = m_pPopup;
    if (popup == nullptr)
        return;
    // Cleared before Close, so a call that comes back here while the window is closing finds null
    // and returns. Release then gives up the reference ShowPopup took.
    m_pPopup = nullptr;
    popup->Close();
    popup->Release();
}

bool CNerUIHostTooltip::PopupIsInteractive() const {
    HWND h = GetPopupWindow();
    if (h == nullptr || !::IsWindow(h))
        return false;
    return m_pPopup->HasFocusableElement();
}

bool CNerUIHostTooltip::CursorOverPopup() const {
    POINT pt;
    if (!::GetCursorPos(&pt))
        return false;
    return IsWindowOrBelow(::WindowFromPoint(pt), GetPopupWindow());
}

bool CNerUIHostTooltip::FocusInPopup() const {
    return IsWindowOrBelow(::GetFocus(), GetPopupWindow());
}

bool CNerUIHostTooltip::IsCursorInClient() {
    HWND host = HostWindow();
    POINT pt;
    RECT rc;
    if (host == nullptr || !::GetCursorPos(&pt) || !::ScreenToClient(host, &pt) ||
        !::GetClientRect(host, &rc))
        return false;
    return ::PtInRect(&rc, pt) != FALSE;
}

void CNerUIHostTooltip::AfterTrackPass(INerUIElement* pFound) {
    HWND host = HostWindow();
    if (!m_bShown) {
        // Every pass that finds an element sets the timer again, and setting the same id restarts
        // it, so the delay counts from the last pass and not from the first.
        if (pFound != nullptr && !m_bSuppressed) {
            if (host != nullptr)
                ::SetTimer(host, NerUIHostTimer::TipShow, static_cast<UINT>(m_pHost->m_nTipInitial), nullptr);
            m_pElement = pFound;
        } else if (pFound == nullptr) {
            m_pElement = nullptr;
        }
        // Differs only while suppressed, when m_pElement still holds its earlier value. Finding
        // the clicked element again keeps the tip off; finding another one lifts the block here,
        // and the pass after that starts the timer.
        if (m_pElement.p != pFound)
            m_bSuppressed = false;
        return;
    }
    if (pFound == m_pElement.p && pFound != nullptr)
        return;
    if (pFound != nullptr) {
        // An interactive popup is not replaced at once when the cursor crosses another element on
        // its way. The hide timer gives it time to arrive, and OnHoverPoll stops that timer once
        // the cursor is over the popup.
        if (m_pPopup != nullptr && PopupIsInteractive()) {
            if (!CursorOverPopup() && !FocusInPopup() && host != nullptr)
                ::SetTimer(host, NerUIHostTimer::TipHide, kPopupHideMs, nullptr);
            return;
        }
        m_pElement = pFound;
        // Must come before the reshow timer is set, since it kills all three tip timers. It also
        // clears m_bShown, without which the timer would show nothing.
        HideToolTip();
        if (host != nullptr)
            ::SetTimer(host, NerUIHostTimer::TipReshow, static_cast<UINT>(m_pHost->m_nTipReshow), nullptr);
        return;
    }
    if (m_pPopup == nullptr || !FocusInPopup())
        HideToolTip();
}

void CNerUIHostTooltip::OnButtonMessage() {
    if (!m_bShown)
        return;
    HideToolTip();
    m_bSuppressed = true;
}

void CNerUIHostTooltip::OnHoverPoll() {
    if (!m_bShown)
        return;
    if (m_pPopup != nullptr && PopupIsInteractive() && CursorOverPopup()) {
        if (HostWindow() != nullptr)
            ::KillTimer(HostWindow(), NerUIHostTimer::TipHide);
        return;
    }
    if (!IsCursorInClient() && (m_pPopup == nullptr || !FocusInPopup()))
        HideToolTip();
}

void CNerUIHostTooltip::ShowPopup(INerUIElement* pPopup, POINT ptCursor, int nOffset) {
    HWND host = HostWindow();
    // Closes an earlier popup first, so m_pPopup is the one reference to give back. A failed
    // Create below returns it the same way.
    ClosePopup();
    auto* popup = new CNerUITooltipPopup;
    popup->AddRef();
    m_pPopup = popup;
    popup->GetRootPane()->AddPage(pPopup);
    DWORD exStyle = WS_EX_TOPMOST | WS_EX_TOOLWINDOW;
    if ((::GetWindowLongW(host, GWL_EXSTYLE) & WS_EX_LAYOUTRTL) != 0)
        exStyle |= WS_EX_LAYOUTRTL;
    // Created empty, because the preferred size is asked of the finished window; it is then placed
    // and shown without taking the activation.
    RECT start{0, 0, 0, 0};
    if (popup->Create(host, &start, u"", WS_POPUP | WS_BORDER, FilterExStyleForOS(exStyle)) == nullptr) {
        ClosePopup();
        return;
    }
    const SIZE size = popup->GetPreferredWindowSize();
    RECT work{};
    GetWindowWorkArea(host, work);
    // A popup too wide for the space is pushed left: with the work area ending at 1920, x 1800 and
    // width 200 give 1720. One too tall flips above the cursor: with the bottom at 1040, cursor
    // 1000, offset 17 and height 100 it would end at 1117, so y becomes 900.
    int x = ptCursor.x;
    if (work.right < x + size.cx)
        x = work.right - size.cx;
    int y = ptCursor.y + nOffset;
    if (work.bottom < y + size.cy)
        y = ptCursor.y - size.cy;
    ::SetWindowPos(popup->m_hWnd, nullptr, x, y, size.cx, size.cy, SWP_NOACTIVATE | SWP_NOZORDER);
    ::ShowWindow(popup->m_hWnd, SW_SHOWNOACTIVATE);
}

void CNerUIHostTooltip::ShowToolTip() {
    POINT pt;
    if (m_pElement == nullptr || !::GetCursorPos(&pt))
        return;
    // A reference of its own keeps the element alive through GetTooltip, even if m_pElement
    // changes meanwhile.
    CNerRefPtr<INerUIElement> element(m_pElement);
    HWND host = HostWindow();
    const POINT own = NerUIScreenToElement(element.p, pt, host);
    const CNerUIRect rc = element->GetRect();
    CStringW text;
    CNerRefPtr<INerUIElement> popup;
    // The point is passed in the coordinates GetRect uses: 5 pixels into an element whose left is
    // 40 is handed over as 45. An answer of false shows nothing and leaves m_bShown as it was.
    if (!element->GetTooltip(own.x + rc.left, own.y + rc.top, text, &popup))
        return;
    const int offset = NerUICursorOffset();
    HWND tip = m_pHost->m_hWndTooltip;
    if (popup != nullptr) {
        ShowPopup(popup.p, pt, offset);
    } else if (tip != nullptr && ::IsWindow(tip)) {
        ::SendMessageW(tip, TTM_TRACKPOSITION, 0, MAKELPARAM(pt.x, pt.y + offset));
        // Position and text are sent before the activation, so the tip appears in its place with
        // the new text.
        TOOLINFOW ti = ToolOf(host);
        ti.lpszText = const_cast<LPWSTR>(text.GetString());
        ::SendMessageW(tip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&ti));
        TOOLINFOW on = ToolOf(host);
        ::SendMessageW(tip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&on));
    }
    m_bShown = true;
}

void CNerUIHostTooltip::HideToolTip() {
    HWND host = HostWindow();
    // The host window may already be gone; then the timers and the control are skipped, but the
    // popup is still closed and the state reset.
    const bool bHost = host != nullptr && ::IsWindow(host);
    if (bHost) {
        ::KillTimer(host, NerUIHostTimer::TipReshow);
        ::KillTimer(host, NerUIHostTimer::TipShow);
        ::KillTimer(host, NerUIHostTimer::TipHide);
    }
    ClosePopup();
    HWND tip = m_pHost->m_hWndTooltip;
    if (bHost && tip != nullptr && ::IsWindow(tip)) {
        TOOLINFOW ti = ToolOf(host);
        ::SendMessageW(tip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
    }
    m_bShown = false;
}

BOOL CNerUIHostTooltip::ProcessMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM, LRESULT& lResult) {
    switch (uMsg) {
    case WM_TIMER:
        // Window timers repeat until killed, so a tip timer is killed as it is handled to make it
        // fire once. The cursor may have left during the delay, hence the client area test before
        // showing.
        if (wParam == NerUIHostTimer::TipShow || wParam == NerUIHostTimer::TipReshow) {
            if (!m_bShown) {
                ::KillTimer(hWnd, wParam);
                if (IsCursorInClient())
                    ShowToolTip();
            }
        } else if (wParam == NerUIHostTimer::TipHide) {
            ::KillTimer(hWnd, wParam);
            HideToolTip();
        } else {
            // Other timers of the host are left for its own handling.
            return FALSE;
        }
        lResult = 0;
        return TRUE;
    case NerUIHostMsg::CloseTooltip:
        ClosePopup();
        lResult = 0;
        return TRUE;
    case WM_DESTROY:
        // The timers and the popup go while the host window still exists. FALSE lets the host do
        // its own work for the message.
        HideToolTip();
        return FALSE;
    default:
        return FALSE;
    }
}

} // namespace NER
