// WTL's splitter: CSplitterImpl divides a rectangle of its window into two panes, side by side
// (t_bVertical, a vertical bar) or one above the other, with a bar between them that the mouse
// drags; CSplitterWindowImpl and CSplitterWindowT are the splitter as a window of its own.
//
// Behaviour:
// - Geometry: the bar is m_cxySplitBar pixels (the system's sizing-frame width until set),
//   plus 2 * SM_CXEDGE for its edges when the window has WS_EX_CLIENTEDGE. The position is the
//   first pane's width (height); the second pane takes what is left after the bar. Until a
//   position is set (-1) nothing is laid out.
// - SetSplitterPos(-1) puts the bar in the middle; any position is held between m_cxyMin and
//   the room less the bar and m_cxyMin. The splitter calls the derived class's SetSplitterPos
//   for drags, double clicks and resizes, so a program may change the rule.
// - Resizing (SetSplitterRect, on WM_SIZE for the window): with SPLIT_PROPORTIONAL (the
//   default) the bar keeps its share of the room, in parts of 10000; with SPLIT_RIGHTALIGNED
//   (SPLIT_BOTTOMALIGNED) the second pane keeps its size; else the first pane does.
// - Mouse: a left press on the bar (not with SPLIT_NONINTERACTIVE) takes the capture and drags
//   the bar: with full-window dragging (the system's setting) the panes follow the pointer,
//   else a ghost bar is drawn inverted and the panes move on the release. Escape, or losing
//   the capture, ends the drag where it was before the press. A double click on the bar
//   centres it. The cursor over the bar is IDC_SIZEWE (IDC_SIZENS for a horizontal bar).
// - Single-pane mode: SetSinglePaneMode(SPLIT_PANE_LEFT or RIGHT) gives that pane the whole
//   rectangle and hides the other; SPLIT_PANE_NONE shows both again.
// - Painting: the bar in COLOR_3DFACE (raised edges with WS_EX_CLIENTEDGE), a pane without a
//   window in COLOR_APPWORKSPACE. The window's focus goes on to the default active pane.
// - The window passes its children's notifications and commands on to its parent.
//
// Threads: as CWindow.
#pragma once

#include <algorithm>

#include "windows-gui/atl/atl-windowimpl.h"

// Notifications and commands of a window's children go on to its parent.
#ifndef FORWARD_NOTIFICATIONS
#define FORWARD_NOTIFICATIONS()                                                                              \
    {                                                                                                        \
        bHandled = TRUE;                                                                                     \
        lResult = WTL::ForwardNotifications(hWnd, uMsg, wParam, lParam, bHandled);                           \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }
#endif

namespace WTL {

inline LRESULT ForwardNotifications(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
    switch (uMsg) {
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_PARENTNOTIFY:
    case WM_DRAWITEM:
    case WM_MEASUREITEM:
    case WM_HSCROLL:
    case WM_VSCROLL:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        return ::SendMessageW(::GetParent(hWnd), uMsg, wParam, lParam);
    default:
        bHandled = FALSE;
        return 0;
    }
}

constexpr int SPLIT_PANE_LEFT = 0;
constexpr int SPLIT_PANE_RIGHT = 1;
constexpr int SPLIT_PANE_TOP = SPLIT_PANE_LEFT;
constexpr int SPLIT_PANE_BOTTOM = SPLIT_PANE_RIGHT;
constexpr int SPLIT_PANE_NONE = -1;

constexpr DWORD SPLIT_PROPORTIONAL = 0x00000001;
constexpr DWORD SPLIT_NONINTERACTIVE = 0x00000002;
constexpr DWORD SPLIT_RIGHTALIGNED = 0x00000004;
constexpr DWORD SPLIT_BOTTOMALIGNED = SPLIT_RIGHTALIGNED;

template <class T, bool t_bVertical = true>
class CSplitterImpl {
public:
    enum { m_nPanesCount = 2, m_nPropMax = 10000 };

    HWND m_hWndPane[m_nPanesCount] = {nullptr, nullptr};
    RECT m_rcSplitter{0, 0, 0, 0};
    int m_xySplitterPos = -1;
    int m_nDefActivePane = SPLIT_PANE_NONE;
    int m_cxySplitBar = 4;
    HCURSOR m_hCursor = nullptr;
    int m_cxyMin = 0;
    int m_cxyBarEdge = 0;
    bool m_bFullDrag = true;
    int m_cxyDragOffset = 0;
    int m_nProportionalPos = 0;
    bool m_bUpdateProportionalPos = true;
    DWORD m_dwExtendedStyle = SPLIT_PROPORTIONAL;
    int m_nSinglePane = SPLIT_PANE_NONE;
    int m_xyDragStart = -1; // the position before the drag, for Escape
    int m_xyGhost = -1;     // where the ghost bar is drawn, -1 for none

    // The window does not exist yet: the bar has no edge until WM_CREATE reads the settings.
    CSplitterImpl() {
        m_cxySplitBar = ::GetSystemMetrics(t_bVertical ? SM_CXSIZEFRAME : SM_CYSIZEFRAME);
        BOOL full = TRUE;
        ::SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &full, 0);
        m_bFullDrag = full != FALSE;
    }

    void SetSplitterRect(const RECT* lpRect = nullptr, bool bUpdate = true) {
        T* pT = static_cast<T*>(this);
        if (lpRect == nullptr)
            ::GetClientRect(pT->m_hWnd, &m_rcSplitter);
        else
            m_rcSplitter = *lpRect;
        if (m_xySplitterPos != -1) {
            if (m_dwExtendedStyle & SPLIT_PROPORTIONAL)
                UpdateProportionalPos();
            else if (m_dwExtendedStyle & SPLIT_RIGHTALIGNED)
                UpdateRightAlignPos();
            else
                static_cast<T*>(this)->SetSplitterPos(m_xySplitterPos, false); // held inside the new room
        }
        if (bUpdate)
            UpdateSplitterLayout();
    }
    void GetSplitterRect(RECT* lpRect) const { *lpRect = m_rcSplitter; }

    // Whether the position changed.
    bool SetSplitterPos(int xyPos = -1, bool bUpdate = true) {
        int room = Room();
        if (xyPos == -1)
            xyPos = room / 2;
        xyPos = std::max(m_cxyMin, std::min(xyPos, room - m_cxyMin));
        xyPos = std::max(0, xyPos);
        bool changed = xyPos != m_xySplitterPos;
        m_xySplitterPos = xyPos;
        if (m_bUpdateProportionalPos)
            StoreAlignedPos();
        else
            m_bUpdateProportionalPos = true;
        if (bUpdate && changed)
            UpdateSplitterLayout();
        return changed;
    }
    // nPct percent of the room.
    void SetSplitterPosPct(int nPct, bool bUpdate = true) {
        nPct = std::max(0, std::min(nPct, 100));
        static_cast<T*>(this)->SetSplitterPos(Room() * nPct / 100, bUpdate);
    }
    int GetSplitterPos() const { return m_xySplitterPos; }

    bool SetSinglePaneMode(int nPane = SPLIT_PANE_NONE) {
        if (nPane != SPLIT_PANE_NONE && nPane != SPLIT_PANE_LEFT && nPane != SPLIT_PANE_RIGHT)
            return false;
        if (nPane != SPLIT_PANE_NONE) {
            if (m_hWndPane[nPane] != nullptr)
                ::ShowWindow(m_hWndPane[nPane], SW_SHOW);
            int other = nPane == SPLIT_PANE_LEFT ? SPLIT_PANE_RIGHT : SPLIT_PANE_LEFT;
            if (m_hWndPane[other] != nullptr)
                ::ShowWindow(m_hWndPane[other], SW_HIDE);
            if (m_nDefActivePane != nPane)
                m_nDefActivePane = nPane;
        } else if (m_nSinglePane != SPLIT_PANE_NONE) {
            int other = m_nSinglePane == SPLIT_PANE_LEFT ? SPLIT_PANE_RIGHT : SPLIT_PANE_LEFT;
            if (m_hWndPane[other] != nullptr)
                ::ShowWindow(m_hWndPane[other], SW_SHOW);
        }
        m_nSinglePane = nPane;
        UpdateSplitterLayout();
        return true;
    }
    int GetSinglePaneMode() const { return m_nSinglePane; }

    DWORD GetSplitterExtendedStyle() const { return m_dwExtendedStyle; }
    DWORD SetSplitterExtendedStyle(DWORD dwExtendedStyle, DWORD dwMask = 0) {
        DWORD old = m_dwExtendedStyle;
        m_dwExtendedStyle = dwMask == 0 ? dwExtendedStyle : (old & ~dwMask) | (dwExtendedStyle & dwMask);
        return old;
    }

    void SetSplitterPanes(HWND hWndLeftTop, HWND hWndRightBottom, bool bUpdate = true) {
        m_hWndPane[SPLIT_PANE_LEFT] = hWndLeftTop;
        m_hWndPane[SPLIT_PANE_RIGHT] = hWndRightBottom;
        if (bUpdate)
            UpdateSplitterLayout();
    }
    bool SetSplitterPane(int nPane, HWND hWnd, bool bUpdate = true) {
        if (nPane != SPLIT_PANE_LEFT && nPane != SPLIT_PANE_RIGHT)
            return false;
        m_hWndPane[nPane] = hWnd;
        if (bUpdate)
            UpdateSplitterLayout();
        return true;
    }
    HWND GetSplitterPane(int nPane) const {
        return nPane == SPLIT_PANE_LEFT || nPane == SPLIT_PANE_RIGHT ? m_hWndPane[nPane] : nullptr;
    }

    // The pane whose window (or a window inside it) has the focus.
    int GetActivePane() const {
        HWND focus = ::GetFocus();
        for (int i = 0; i < m_nPanesCount; ++i)
            if (m_hWndPane[i] != nullptr && (m_hWndPane[i] == focus || ::IsChild(m_hWndPane[i], focus)))
                return i;
        return SPLIT_PANE_NONE;
    }
    bool SetActivePane(int nPane) {
        if (nPane != SPLIT_PANE_LEFT && nPane != SPLIT_PANE_RIGHT)
            return false;
        if (m_nSinglePane != SPLIT_PANE_NONE && nPane != m_nSinglePane)
            return false;
        if (m_hWndPane[nPane] == nullptr)
            return false;
        ::SetFocus(m_hWndPane[nPane]);
        m_nDefActivePane = nPane;
        return true;
    }
    bool ActivateNextPane(bool bNext = true) {
        (void)bNext; // two panes: the next one either way is the other one
        if (m_nSinglePane != SPLIT_PANE_NONE)
            return false;
        int active = GetActivePane();
        int next = active == SPLIT_PANE_LEFT ? SPLIT_PANE_RIGHT : SPLIT_PANE_LEFT;
        return SetActivePane(next);
    }
    bool SetDefaultActivePane(int nPane) {
        if (nPane != SPLIT_PANE_LEFT && nPane != SPLIT_PANE_RIGHT)
            return false;
        m_nDefActivePane = nPane;
        return true;
    }
    int GetDefaultActivePane() const { return m_nDefActivePane; }

    // The bar's width and edge from the system (bUpdate: lay the panes out again).
    void GetSystemSettings(bool bUpdate) {
        m_cxySplitBar = ::GetSystemMetrics(t_bVertical ? SM_CXSIZEFRAME : SM_CYSIZEFRAME);
        T* pT = static_cast<T*>(this);
        m_cxyBarEdge = pT->m_hWnd != nullptr && (::GetWindowLongW(pT->m_hWnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE)
                           ? 2 * ::GetSystemMetrics(t_bVertical ? SM_CXEDGE : SM_CYEDGE)
                           : 0;
        BOOL full = TRUE;
        ::SystemParametersInfoW(SPI_GETDRAGFULLWINDOWS, 0, &full, 0);
        m_bFullDrag = full != FALSE;
        if (bUpdate)
            UpdateSplitterLayout();
    }

    void UpdateSplitterLayout() {
        T* pT = static_cast<T*>(this);
        if (m_nSinglePane == SPLIT_PANE_NONE && m_xySplitterPos == -1)
            return;
        for (int i = 0; i < m_nPanesCount; ++i) {
            RECT r{};
            if (!GetSplitterPaneRect(i, &r))
                continue;
            if (m_hWndPane[i] != nullptr)
                ::SetWindowPos(m_hWndPane[i], nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                               SWP_NOZORDER | SWP_NOACTIVATE);
            else if (pT->m_hWnd != nullptr)
                ::InvalidateRect(pT->m_hWnd, &r, TRUE);
        }
        RECT bar{};
        if (pT->m_hWnd != nullptr && GetSplitterBarRect(&bar))
            ::InvalidateRect(pT->m_hWnd, &bar, TRUE);
    }

    bool GetSplitterBarRect(RECT* lpRect) const {
        if (m_xySplitterPos == -1 || m_nSinglePane != SPLIT_PANE_NONE)
            return false;
        *lpRect = m_rcSplitter;
        int w = m_cxySplitBar + m_cxyBarEdge;
        if (t_bVertical) {
            lpRect->left = m_rcSplitter.left + m_xySplitterPos;
            lpRect->right = lpRect->left + w;
        } else {
            lpRect->top = m_rcSplitter.top + m_xySplitterPos;
            lpRect->bottom = lpRect->top + w;
        }
        return true;
    }

    bool GetSplitterPaneRect(int nPane, RECT* lpRect) const {
        if (nPane != SPLIT_PANE_LEFT && nPane != SPLIT_PANE_RIGHT)
            return false;
        if (m_nSinglePane != SPLIT_PANE_NONE) {
            if (nPane != m_nSinglePane)
                return false;
            *lpRect = m_rcSplitter;
            return true;
        }
        if (m_xySplitterPos == -1)
            return false;
        *lpRect = m_rcSplitter;
        int w = m_cxySplitBar + m_cxyBarEdge;
        LONG& lo = t_bVertical ? lpRect->left : lpRect->top;
        LONG& hi = t_bVertical ? lpRect->right : lpRect->bottom;
        LONG start = t_bVertical ? m_rcSplitter.left : m_rcSplitter.top;
        if (nPane == SPLIT_PANE_LEFT)
            hi = start + m_xySplitterPos;
        else
            lo = start + m_xySplitterPos + w;
        hi = std::max(hi, lo);
        return true;
    }

    bool IsOverSplitterRect(int x, int y) const {
        return x >= m_rcSplitter.left && x < m_rcSplitter.right && y >= m_rcSplitter.top &&
               y < m_rcSplitter.bottom;
    }
    bool IsOverSplitterBar(int x, int y) const {
        RECT bar{};
        if (!GetSplitterBarRect(&bar))
            return false;
        return x >= bar.left && x < bar.right && y >= bar.top && y < bar.bottom;
    }

    void DrawSplitterBar(HDC hdc) {
        RECT bar{};
        if (!GetSplitterBarRect(&bar))
            return;
        ::FillRect(hdc, &bar, ::GetSysColorBrush(COLOR_3DFACE));
        if (m_cxyBarEdge > 0)
            ::DrawEdge(hdc, &bar, EDGE_RAISED, t_bVertical ? (BF_LEFT | BF_RIGHT) : (BF_TOP | BF_BOTTOM));
    }
    // A pane without a window.
    void DrawSplitterPane(HDC hdc, int nPane) {
        RECT r{};
        if (m_hWndPane[nPane] == nullptr && GetSplitterPaneRect(nPane, &r))
            ::FillRect(hdc, &r, ::GetSysColorBrush(COLOR_APPWORKSPACE));
    }
    void DrawSplitter(HDC hdc) {
        T* pT = static_cast<T*>(this);
        if (m_nSinglePane == SPLIT_PANE_NONE && m_xySplitterPos == -1)
            return;
        pT->DrawSplitterBar(hdc);
        for (int i = 0; i < m_nPanesCount; ++i)
            pT->DrawSplitterPane(hdc, i);
    }

    BEGIN_MSG_MAP(CSplitterImpl)
    MESSAGE_HANDLER(WM_CREATE, OnCreate)
    MESSAGE_HANDLER(WM_PAINT, OnPaint)
    MESSAGE_HANDLER(WM_PRINTCLIENT, OnPaint)
    MESSAGE_HANDLER(WM_SETCURSOR, OnSetCursor)
    MESSAGE_HANDLER(WM_MOUSEMOVE, OnMouseMove)
    MESSAGE_HANDLER(WM_LBUTTONDOWN, OnLButtonDown)
    MESSAGE_HANDLER(WM_LBUTTONUP, OnLButtonUp)
    MESSAGE_HANDLER(WM_LBUTTONDBLCLK, OnLButtonDoubleClick)
    MESSAGE_HANDLER(WM_CAPTURECHANGED, OnCaptureChanged)
    MESSAGE_HANDLER(WM_KEYDOWN, OnKeyDown)
    MESSAGE_HANDLER(WM_SETFOCUS, OnSetFocus)
    MESSAGE_HANDLER(WM_SETTINGCHANGE, OnSettingChange)
    END_MSG_MAP()

    LRESULT OnCreate(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        GetSystemSettings(false);
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnPaint(UINT uMsg, WPARAM wParam, LPARAM, BOOL&) {
        T* pT = static_cast<T*>(this);
        if (uMsg == WM_PRINTCLIENT) {
            pT->DrawSplitter(reinterpret_cast<HDC>(wParam));
            return 0;
        }
        PAINTSTRUCT ps{};
        HDC hdc = ::BeginPaint(pT->m_hWnd, &ps);
        pT->DrawSplitter(hdc);
        ::EndPaint(pT->m_hWnd, &ps);
        return 0;
    }
    LRESULT OnSetCursor(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        T* pT = static_cast<T*>(this);
        POINT p{};
        ::GetCursorPos(&p);
        ::ScreenToClient(pT->m_hWnd, &p);
        if (reinterpret_cast<HWND>(wParam) == pT->m_hWnd && LOWORD(lParam) == HTCLIENT && Interactive() &&
            IsOverSplitterBar(p.x, p.y)) {
            ::SetCursor(BarCursor());
            return TRUE;
        }
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnMouseMove(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        T* pT = static_cast<T*>(this);
        int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
        if (::GetCapture() == pT->m_hWnd && m_xyDragStart != -1) {
            // Past the left (top) edge is the edge, not -1, which would mean the middle.
            int xy =
                std::max(0, (t_bVertical ? x - m_rcSplitter.left : y - m_rcSplitter.top) - m_cxyDragOffset);
            if (m_bFullDrag) {
                if (pT->SetSplitterPos(xy, true))
                    ::UpdateWindow(pT->m_hWnd);
            } else {
                MoveGhost(xy);
            }
        } else if (Interactive() && IsOverSplitterBar(x, y)) {
            ::SetCursor(BarCursor());
        }
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnLButtonDown(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        T* pT = static_cast<T*>(this);
        int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
        if (Interactive() && IsOverSplitterBar(x, y)) {
            m_xyDragStart = m_xySplitterPos;
            m_cxyDragOffset = (t_bVertical ? x - m_rcSplitter.left : y - m_rcSplitter.top) - m_xySplitterPos;
            ::SetCapture(pT->m_hWnd);
            ::SetCursor(BarCursor());
            if (!m_bFullDrag)
                MoveGhost(m_xySplitterPos);
        }
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnLButtonUp(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        T* pT = static_cast<T*>(this);
        if (::GetCapture() == pT->m_hWnd && m_xyDragStart != -1) {
            int ghost = m_xyGhost;
            MoveGhost(-1);
            m_xyDragStart = -1; // the drag is over: losing the capture now undoes nothing
            if (!m_bFullDrag && ghost != -1)
                pT->SetSplitterPos(ghost, true);
            ::ReleaseCapture();
        }
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnLButtonDoubleClick(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        int x = static_cast<short>(LOWORD(lParam)), y = static_cast<short>(HIWORD(lParam));
        if (Interactive() && IsOverSplitterBar(x, y))
            static_cast<T*>(this)->SetSplitterPos(-1, true);
        bHandled = FALSE;
        return 0;
    }
    LRESULT OnCaptureChanged(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        CancelDrag();
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnKeyDown(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        T* pT = static_cast<T*>(this);
        if (wParam == VK_ESCAPE && ::GetCapture() == pT->m_hWnd && m_xyDragStart != -1) {
            CancelDrag();
            ::ReleaseCapture();
            return 0;
        }
        bHandled = FALSE;
        return 1;
    }
    LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        int pane = m_nSinglePane != SPLIT_PANE_NONE ? m_nSinglePane : m_nDefActivePane;
        if (pane != SPLIT_PANE_NONE && m_hWndPane[pane] != nullptr)
            ::SetFocus(m_hWndPane[pane]);
        else
            bHandled = FALSE;
        return 1;
    }
    LRESULT OnSettingChange(UINT, WPARAM, LPARAM, BOOL& bHandled) {
        GetSystemSettings(true);
        bHandled = FALSE;
        return 0;
    }

protected:
    // The room the bar moves in: the rectangle less the bar.
    int Room() const {
        int total =
            t_bVertical ? m_rcSplitter.right - m_rcSplitter.left : m_rcSplitter.bottom - m_rcSplitter.top;
        return std::max(0, total - m_cxySplitBar - m_cxyBarEdge);
    }
    bool Interactive() const {
        return !(m_dwExtendedStyle & SPLIT_NONINTERACTIVE) && m_nSinglePane == SPLIT_PANE_NONE;
    }
    HCURSOR BarCursor() {
        if (m_hCursor == nullptr)
            m_hCursor = ::LoadCursorW(nullptr, t_bVertical ? IDC_SIZEWE : IDC_SIZENS);
        return m_hCursor;
    }
    void StoreAlignedPos() {
        int room = Room();
        if (m_dwExtendedStyle & SPLIT_PROPORTIONAL)
            m_nProportionalPos =
                room > 0 ? static_cast<int>(static_cast<long long>(m_xySplitterPos) * m_nPropMax / room) : 0;
        else if (m_dwExtendedStyle & SPLIT_RIGHTALIGNED)
            m_nProportionalPos = room - m_xySplitterPos;
    }
    void UpdateProportionalPos() {
        int room = Room();
        m_bUpdateProportionalPos = false;
        static_cast<T*>(this)->SetSplitterPos(
            static_cast<int>(static_cast<long long>(m_nProportionalPos) * room / m_nPropMax), false);
        m_bUpdateProportionalPos = true;
    }
    void UpdateRightAlignPos() {
        m_bUpdateProportionalPos = false;
        static_cast<T*>(this)->SetSplitterPos(Room() - m_nProportionalPos, false);
        m_bUpdateProportionalPos = true;
    }
    void CancelDrag() {
        if (m_xyDragStart == -1)
            return;
        int start = m_xyDragStart;
        m_xyDragStart = -1;
        MoveGhost(-1);
        if (m_bFullDrag)
            static_cast<T*>(this)->SetSplitterPos(start, true);
    }
    // The ghost bar, drawn by inverting: drawing it twice at one place takes it away.
    void MoveGhost(int xy) {
        T* pT = static_cast<T*>(this);
        if (xy != -1)
            xy = std::max(0, std::min(xy, Room()));
        if (xy == m_xyGhost)
            return;
        HDC dc = ::GetDC(pT->m_hWnd);
        auto invert = [&](int at) {
            int w = m_cxySplitBar + m_cxyBarEdge;
            if (t_bVertical)
                ::PatBlt(dc, m_rcSplitter.left + at, m_rcSplitter.top, w,
                         m_rcSplitter.bottom - m_rcSplitter.top, DSTINVERT);
            else
                ::PatBlt(dc, m_rcSplitter.left, m_rcSplitter.top + at, m_rcSplitter.right - m_rcSplitter.left,
                         w, DSTINVERT);
        };
        if (m_xyGhost != -1)
            invert(m_xyGhost);
        if (xy != -1)
            invert(xy);
        ::ReleaseDC(pT->m_hWnd, dc);
        m_xyGhost = xy;
    }
};

template <class T, bool t_bVertical = true, class TBase = ATL::CWindow,
          class TWinTraits = ATL::CControlWinTraits>
class CSplitterWindowImpl : public ATL::CWindowImpl<T, TBase, TWinTraits>,
                            public CSplitterImpl<T, t_bVertical> {
public:
    using BaseSplitter = CSplitterImpl<T, t_bVertical>;
    using ATL::CWindowImpl<T, TBase, TWinTraits>::StartWindowProc;
    DECLARE_WND_CLASS_EX(nullptr, CS_DBLCLKS, COLOR_WINDOW)

    BEGIN_MSG_MAP(CSplitterWindowImpl)
    MESSAGE_HANDLER(WM_ERASEBKGND, OnEraseBackground)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    CHAIN_MSG_MAP(BaseSplitter)
    FORWARD_NOTIFICATIONS()
    END_MSG_MAP()

    // The panes and the bar cover the whole window.
    LRESULT OnEraseBackground(UINT, WPARAM, LPARAM, BOOL&) { return 1; }
    LRESULT OnSize(UINT, WPARAM wParam, LPARAM, BOOL& bHandled) {
        if (wParam != SIZE_MINIMIZED)
            this->SetSplitterRect();
        bHandled = FALSE;
        return 1;
    }
};

template <bool t_bVertical = true>
class CSplitterWindowT : public CSplitterWindowImpl<CSplitterWindowT<t_bVertical>, t_bVertical> {
public:
    using Base = CSplitterWindowImpl<CSplitterWindowT<t_bVertical>, t_bVertical>;
    using Base::StartWindowProc;
    DECLARE_WND_CLASS_EX(u"WTL_SplitterWindow", CS_DBLCLKS, COLOR_WINDOW)
};

using CSplitterWindow = CSplitterWindowT<true>;
using CHorSplitterWindow = CSplitterWindowT<false>;

} // namespace WTL
