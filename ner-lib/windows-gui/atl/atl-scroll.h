// A scrolled view in the WTL shape. CScrollImpl<T> keeps the size of everything (m_sizeAll),
// the part the client shows (m_sizeClient) and the offset of that part (m_ptOffset); it sets
// the window's bars through SetScrollInfo, answers WM_VSCROLL, WM_HSCROLL and WM_MOUSEWHEEL by
// moving the offset and the pixels already drawn (ScrollWindowEx, which invalidates what comes
// into view), and paints through T::DoPaint with the viewport origin at minus the offset, so
// that DoPaint draws in the coordinates of the whole.
//
// CScrollWindowImpl<T> is a CWindowImpl with a CScrollImpl; it wants WS_HSCROLL and WS_VSCROLL.
//
// Threads: as the window.
#pragma once

#include <algorithm>

#include "windows-gui/atl/atl-gdi.h"
#include "windows-gui/atl/atl-windowimpl.h"

namespace WTL {

template <class T>
class CScrollImpl {
public:
    CPoint m_ptOffset;
    CSize m_sizeAll;
    CSize m_sizeLine{1, 1};
    CSize m_sizePage;
    CSize m_sizeClient;
    int m_zDelta = 0;        // wheel turns not yet a whole notch
    int m_nWheelLines = 3;   // lines per notch
    bool m_bLineSet = false; // SetScrollLine was called: keep the caller's line
    bool m_bPageSet = false; // SetScrollPage was called

    // The size of the whole, the offset back at the top left unless told otherwise.
    void SetScrollSize(int cx, int cy, BOOL bRedraw = TRUE, bool bResetOffset = true) {
        T* pT = static_cast<T*>(this);
        m_sizeAll = CSize(std::max(cx, 0), std::max(cy, 0));
        if (bResetOffset)
            m_ptOffset = CPoint(0, 0);
        if (!m_bLineSet)
            m_sizeLine = CSize(std::max(1, m_sizeAll.cx / 100), std::max(1, m_sizeAll.cy / 100));
        if (pT->m_hWnd != nullptr) {
            RECT rc{};
            ::GetClientRect(pT->m_hWnd, &rc);
            m_sizeClient = CSize(rc.right - rc.left, rc.bottom - rc.top);
        }
        UpdateBars();
        if (bRedraw && pT->m_hWnd != nullptr)
            ::InvalidateRect(pT->m_hWnd, nullptr, TRUE);
    }
    void SetScrollSize(SIZE size, BOOL bRedraw = TRUE, bool bResetOffset = true) {
        SetScrollSize(size.cx, size.cy, bRedraw, bResetOffset);
    }
    void GetScrollSize(SIZE& size) const { size = m_sizeAll; }

    void SetScrollLine(int cx, int cy) {
        m_sizeLine = CSize(std::max(cx, 1), std::max(cy, 1));
        m_bLineSet = true;
    }
    void SetScrollLine(SIZE size) { SetScrollLine(size.cx, size.cy); }
    void GetScrollLine(SIZE& size) const { size = m_sizeLine; }
    void SetScrollPage(int cx, int cy) {
        m_sizePage = CSize(std::max(cx, 1), std::max(cy, 1));
        m_bPageSet = true;
    }
    void SetScrollPage(SIZE size) { SetScrollPage(size.cx, size.cy); }
    void GetScrollPage(SIZE& size) const { size = PageSize(); }

    void GetScrollOffset(POINT& pt) const { pt = m_ptOffset; }
    // Moves the view to the offset (kept inside the whole); the window repaints when asked.
    void SetScrollOffset(int x, int y, BOOL bRedraw = TRUE) {
        T* pT = static_cast<T*>(this);
        m_ptOffset = CPoint(std::clamp(x, 0, MaxOffset().cx), std::clamp(y, 0, MaxOffset().cy));
        UpdateBars();
        if (bRedraw && pT->m_hWnd != nullptr)
            ::InvalidateRect(pT->m_hWnd, nullptr, TRUE);
    }
    void SetScrollOffset(POINT pt, BOOL bRedraw = TRUE) { SetScrollOffset(pt.x, pt.y, bRedraw); }

    void ScrollLineDown() { DoScroll(SB_VERT, SB_LINEDOWN); }
    void ScrollLineUp() { DoScroll(SB_VERT, SB_LINEUP); }
    void ScrollPageDown() { DoScroll(SB_VERT, SB_PAGEDOWN); }
    void ScrollPageUp() { DoScroll(SB_VERT, SB_PAGEUP); }
    void ScrollTop() { DoScroll(SB_VERT, SB_TOP); }
    void ScrollBottom() { DoScroll(SB_VERT, SB_BOTTOM); }
    void ScrollLineRight() { DoScroll(SB_HORZ, SB_LINERIGHT); }
    void ScrollLineLeft() { DoScroll(SB_HORZ, SB_LINELEFT); }
    void ScrollPageRight() { DoScroll(SB_HORZ, SB_PAGERIGHT); }
    void ScrollPageLeft() { DoScroll(SB_HORZ, SB_PAGELEFT); }
    void ScrollAllLeft() { DoScroll(SB_HORZ, SB_LEFT); }
    void ScrollAllRight() { DoScroll(SB_HORZ, SB_RIGHT); }

    // What a class overrides: the painting of the whole, the offset already in the viewport.
    void DoPaint(HDC) {}

    BEGIN_MSG_MAP(CScrollImpl<T>)
    MESSAGE_HANDLER(WM_VSCROLL, OnVScroll)
    MESSAGE_HANDLER(WM_HSCROLL, OnHScroll)
    MESSAGE_HANDLER(WM_MOUSEWHEEL, OnMouseWheel)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    END_MSG_MAP()

    LRESULT OnVScroll(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        // A bar control of the view's own sends its requests to its parent: not ours.
        if (lParam != 0) {
            bHandled = FALSE;
            return 0;
        }
        DoScroll(SB_VERT, LOWORD(wParam));
        return 0;
    }
    LRESULT OnHScroll(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        if (lParam != 0) {
            bHandled = FALSE;
            return 0;
        }
        DoScroll(SB_HORZ, LOWORD(wParam));
        return 0;
    }
    // Whole notches scroll m_nWheelLines lines, up for a turn away from the user; the rest of a
    // fine turn waits for the next one. A view that cannot scroll down scrolls across.
    LRESULT OnMouseWheel(UINT, WPARAM wParam, LPARAM, BOOL&) {
        m_zDelta += GET_WHEEL_DELTA_WPARAM(wParam);
        int notches = m_zDelta / WHEEL_DELTA;
        m_zDelta -= notches * WHEEL_DELTA;
        if (notches == 0)
            return 0;
        bool vertical = MaxOffset().cy > 0 || MaxOffset().cx == 0;
        int line = vertical ? m_sizeLine.cy : m_sizeLine.cx;
        int step = -notches * m_nWheelLines * line;
        if (vertical)
            ScrollTo(m_ptOffset.x, m_ptOffset.y + step);
        else
            ScrollTo(m_ptOffset.x + step, m_ptOffset.y);
        return 0;
    }
    LRESULT OnSize(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        m_sizeClient = CSize(LOWORD(lParam), HIWORD(lParam));
        // The offset stays inside the whole when the window grows.
        m_ptOffset =
            CPoint(std::min<int>(m_ptOffset.x, MaxOffset().cx), std::min<int>(m_ptOffset.y, MaxOffset().cy));
        UpdateBars();
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnPaint(UINT uMsg, WPARAM wParam, LPARAM, BOOL&) {
        T* pT = static_cast<T*>(this);
        if (uMsg == WM_PRINTCLIENT || wParam != 0) {
            CDCHandle dc(reinterpret_cast<HDC>(wParam));
            POINT old{};
            dc.SetViewportOrg(-m_ptOffset.x, -m_ptOffset.y, &old);
            pT->DoPaint(dc);
            dc.SetViewportOrg(old);
            return 0;
        }
        CPaintDC dc(pT->m_hWnd);
        dc.SetViewportOrg(-m_ptOffset.x, -m_ptOffset.y);
        pT->DoPaint(dc.m_hDC);
        return 0;
    }

    // One request of a bar.
    void DoScroll(int bar, int code) {
        T* pT = static_cast<T*>(this);
        bool vert = bar == SB_VERT;
        int pos = vert ? m_ptOffset.y : m_ptOffset.x;
        int line = vert ? m_sizeLine.cy : m_sizeLine.cx;
        int page = vert ? PageSize().cy : PageSize().cx;
        int max = vert ? MaxOffset().cy : MaxOffset().cx;
        switch (code) {
        case SB_TOP:
            pos = 0;
            break;
        case SB_BOTTOM:
            pos = max;
            break;
        case SB_LINEUP:
            pos -= line;
            break;
        case SB_LINEDOWN:
            pos += line;
            break;
        case SB_PAGEUP:
            pos -= page;
            break;
        case SB_PAGEDOWN:
            pos += page;
            break;
        case SB_THUMBTRACK:
        case SB_THUMBPOSITION: {
            SCROLLINFO si{};
            si.cbSize = sizeof si;
            si.fMask = SIF_TRACKPOS;
            if (::GetScrollInfo(pT->m_hWnd, bar, &si))
                pos = si.nTrackPos;
            break;
        }
        default:
            return;
        }
        if (vert)
            ScrollTo(m_ptOffset.x, pos);
        else
            ScrollTo(pos, m_ptOffset.y);
    }

protected:
    CSize PageSize() const {
        if (m_bPageSet)
            return m_sizePage;
        return CSize(std::max<int>(m_sizeClient.cx, 1), std::max<int>(m_sizeClient.cy, 1));
    }
    CSize MaxOffset() const {
        return CSize(std::max<int>(0, m_sizeAll.cx - m_sizeClient.cx),
                     std::max<int>(0, m_sizeAll.cy - m_sizeClient.cy));
    }

    // Moves the view and the pixels already drawn; only what comes into view is painted again.
    void ScrollTo(int x, int y) {
        T* pT = static_cast<T*>(this);
        pT->AdjustScrollOffset(x, y);
        CPoint next(x, y);
        if (next == m_ptOffset)
            return;
        CSize delta = m_ptOffset - next;
        m_ptOffset = next;
        UpdateBars();
        pT->ScrollWindowEx(delta.cx, delta.cy, nullptr, nullptr, nullptr, nullptr,
                           SW_INVALIDATE | SW_ERASE | SW_SCROLLCHILDREN);
    }

public:
    // What a view overrides to move more than the pixels (a hosted tree moves its elements).
    int ScrollWindowEx(int dx, int dy, const RECT* scroll, const RECT* clip, HRGN update, RECT* updateRect,
                       UINT flags) {
        return ::ScrollWindowEx(static_cast<T*>(this)->m_hWnd, dx, dy, scroll, clip, update, updateRect,
                                flags);
    }
    // A view that scrolls only one way keeps the other offset at 0.
    bool AdjustScrollOffset(int& x, int& y) {
        int nx = std::clamp(x, 0, MaxOffset().cx);
        int ny = std::clamp(y, 0, MaxOffset().cy);
        bool changed = nx != x || ny != y;
        x = nx;
        y = ny;
        return changed;
    }

protected:
    void UpdateBars() {
        T* pT = static_cast<T*>(this);
        if (pT->m_hWnd == nullptr)
            return;
        SCROLLINFO si{};
        si.cbSize = sizeof si;
        si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
        si.nMin = 0;
        si.nMax = m_sizeAll.cx - 1;
        si.nPage = static_cast<UINT>(std::max<int>(m_sizeClient.cx, 0));
        si.nPos = m_ptOffset.x;
        ::SetScrollInfo(pT->m_hWnd, SB_HORZ, &si, TRUE);
        si.nMax = m_sizeAll.cy - 1;
        si.nPage = static_cast<UINT>(std::max<int>(m_sizeClient.cy, 0));
        si.nPos = m_ptOffset.y;
        ::SetScrollInfo(pT->m_hWnd, SB_VERT, &si, TRUE);
    }
};

template <class T, class TBase = ATL::CWindow, class TWinTraits = ATL::CControlWinTraits>
class CScrollWindowImpl : public ATL::CWindowImpl<T, TBase, TWinTraits>, public CScrollImpl<T> {
public:
    BEGIN_MSG_MAP(CScrollWindowImpl)
    CHAIN_MSG_MAP(CScrollImpl<T>)
    END_MSG_MAP()
};

} // namespace WTL

using WTL::CScrollImpl;
using WTL::CScrollWindowImpl;
