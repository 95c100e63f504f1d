// Controls that follow the size of their dialog, in the WTL shape. The class lists its
// controls in a map:
//
//     BEGIN_DLGRESIZE_MAP(CMyDlg)
//         DLGRESIZE_CONTROL(IDC_LIST, DLSZ_SIZE_X | DLSZ_SIZE_Y)
//         BEGIN_DLGRESIZE_GROUP()
//             DLGRESIZE_CONTROL(IDOK, DLSZ_MOVE_X | DLSZ_MOVE_Y)
//             DLGRESIZE_CONTROL(IDCANCEL, DLSZ_MOVE_X | DLSZ_MOVE_Y)
//         END_DLGRESIZE_GROUP()
//     END_DLGRESIZE_MAP()
//
// calls DlgResize_Init from WM_INITDIALOG and chains CDialogResize<T> in its message map. Every
// control's rectangle is computed afresh from the one it had at DlgResize_Init and the change of
// the client size since then: DLSZ_SIZE_X / _Y move the right or bottom edge by the change,
// DLSZ_MOVE_X / _Y move the whole control by it, DLSZ_CENTER_X / _Y by half of it, DLSZ_REPAINT
// repaints the control after the move. In a group the controls share the change: an edge at a
// fraction f of the group's extent (their bounding rectangle at the start) moves by f times the
// change, so side by side controls that all size keep dividing the space between them, and
// controls that all move keep their places relative to the group's right or bottom edge.
//
// DlgResize_Init adds a size grip at the bottom right corner (it moves with the corner) and
// takes the size at the start as the smallest the user can give a top-level window.
//
// Threads: as the window.
#pragma once

#include <algorithm>
#include <vector>

#include "windows-gui/atl/atl-gdi.h"
#include "windows-gui/atl/atl-window.h"

namespace WTL {

constexpr DWORD DLSZ_SIZE_X = 0x00000001;
constexpr DWORD DLSZ_SIZE_Y = 0x00000002;
constexpr DWORD DLSZ_MOVE_X = 0x00000004;
constexpr DWORD DLSZ_MOVE_Y = 0x00000008;
constexpr DWORD DLSZ_REPAINT = 0x00000010;
constexpr DWORD DLSZ_CENTER_X = 0x00000020;
constexpr DWORD DLSZ_CENTER_Y = 0x00000040;

// An entry of the map; an id of -1 with a group flag opens or closes a group, with 0 ends.
struct CDlgResizeMapEntry {
    int m_nCtlID;
    DWORD m_dwResizeFlags;
};
constexpr DWORD DLSZ_GROUP_BEGIN_ = 0x10000000;
constexpr DWORD DLSZ_GROUP_END_ = 0x20000000;

// The id of the size grip DlgResize_Init adds.
constexpr int ATL_IDW_DLGRESIZE_GRIP = 0xE802;

template <class T>
class CDialogResize {
public:
    struct Item {
        int id;
        DWORD flags;
        CRect start; // in the client coordinates of the dialog at DlgResize_Init
        int group;   // index into m_groups, -1 for none
    };

    std::vector<Item> m_items;
    std::vector<CRect> m_groups;
    CSize m_sizeDialog;
    POINT m_ptMinTrackSize{-1, -1};
    bool m_bGripper = false;
    HWND m_hWndGrip = nullptr;

    BEGIN_MSG_MAP(CDialogResize<T>)
    MESSAGE_HANDLER(WM_SIZE, OnSize)
    MESSAGE_HANDLER(WM_GETMINMAXINFO, OnGetMinMaxInfo)
    END_MSG_MAP()

    void DlgResize_Init(bool bAddGripper = true, bool bUseMinTrackSize = true,
                        DWORD dwForceStyle = WS_CLIPCHILDREN) {
        T* pT = static_cast<T*>(this);
        HWND hWnd = pT->m_hWnd;
        DWORD style = static_cast<DWORD>(::GetWindowLongW(hWnd, GWL_STYLE));
        if ((style & dwForceStyle) != dwForceStyle)
            ::SetWindowLongW(hWnd, GWL_STYLE, static_cast<LONG>(style | dwForceStyle));
        style |= dwForceStyle;

        RECT rc{};
        ::GetClientRect(hWnd, &rc);
        m_sizeDialog = CSize(rc.right - rc.left, rc.bottom - rc.top);
        m_items.clear();
        m_groups.clear();

        // A child dialog (a page) has no frame for the user to drag: no grip.
        m_bGripper = bAddGripper && (style & WS_CHILD) == 0;
        if (m_bGripper && m_hWndGrip == nullptr) {
            int cx = ::GetSystemMetrics(SM_CXVSCROLL), cy = ::GetSystemMetrics(SM_CYHSCROLL);
            m_hWndGrip = ::CreateWindowExW(
                0, u"ScrollBar", nullptr,
                WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SBS_SIZEBOX | SBS_SIZEGRIP |
                    SBS_SIZEBOXBOTTOMRIGHTALIGN,
                rc.right - cx, rc.bottom - cy, cx, cy, hWnd,
                reinterpret_cast<HMENU>(static_cast<intptr_t>(ATL_IDW_DLGRESIZE_GRIP)), nullptr, nullptr);
        }
        if (m_hWndGrip != nullptr)
            Add(ATL_IDW_DLGRESIZE_GRIP, DLSZ_MOVE_X | DLSZ_MOVE_Y, -1);

        if (bUseMinTrackSize) {
            if ((style & WS_CHILD) != 0) {
                m_ptMinTrackSize = POINT{m_sizeDialog.cx, m_sizeDialog.cy};
            } else {
                RECT wr{};
                ::GetWindowRect(hWnd, &wr);
                m_ptMinTrackSize = POINT{wr.right - wr.left, wr.bottom - wr.top};
            }
        }

        int group = -1;
        for (const CDlgResizeMapEntry* e = T::GetDlgResizeMap();
             !(e->m_nCtlID == 0 && e->m_dwResizeFlags == 0); ++e) {
            if (e->m_nCtlID == -1) {
                if (e->m_dwResizeFlags & DLSZ_GROUP_BEGIN_) {
                    group = static_cast<int>(m_groups.size());
                    m_groups.push_back(CRect());
                } else if (e->m_dwResizeFlags & DLSZ_GROUP_END_) {
                    group = -1;
                }
                continue;
            }
            Add(e->m_nCtlID, e->m_dwResizeFlags, group);
        }
        // The extent of each group is the bounding rectangle of its controls.
        for (const Item& item : m_items) {
            if (item.group < 0)
                continue;
            CRect& g = m_groups[static_cast<size_t>(item.group)];
            if (g.IsRectNull())
                g = item.start;
            else
                g |= item.start;
        }
    }

    // Places every control for a client of cx by cy.
    void DlgResize_UpdateLayout(int cx, int cy) {
        T* pT = static_cast<T*>(this);
        int dx = cx - m_sizeDialog.cx, dy = cy - m_sizeDialog.cy;
        for (const Item& item : m_items) {
            HWND ctl = ::GetDlgItem(pT->m_hWnd, item.id);
            if (ctl == nullptr)
                continue;
            CRect r = Place(item, dx, dy);
            ::SetWindowPos(ctl, nullptr, r.left, r.top, r.Width(), r.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
            if (item.flags & DLSZ_REPAINT)
                ::InvalidateRect(ctl, nullptr, TRUE);
        }
    }

    LRESULT OnSize(UINT, WPARAM wParam, LPARAM lParam, BOOL& bHandled) {
        bHandled = FALSE;
        if (wParam == SIZE_MINIMIZED || m_sizeDialog == CSize())
            return 0;
        static_cast<T*>(this)->DlgResize_UpdateLayout(LOWORD(lParam), HIWORD(lParam));
        // The grip shows only while the window can be sized by its frame.
        if (m_hWndGrip != nullptr)
            ::ShowWindow(m_hWndGrip, wParam == SIZE_MAXIMIZED ? SW_HIDE : SW_SHOW);
        return 0;
    }

    LRESULT OnGetMinMaxInfo(UINT, WPARAM, LPARAM lParam, BOOL& bHandled) {
        if (m_ptMinTrackSize.x < 0) {
            bHandled = FALSE;
            return 0;
        }
        reinterpret_cast<MINMAXINFO*>(lParam)->ptMinTrackSize = m_ptMinTrackSize;
        return 0;
    }

private:
    void Add(int id, DWORD flags, int group) {
        HWND hWnd = static_cast<T*>(this)->m_hWnd;
        HWND ctl = ::GetDlgItem(hWnd, id);
        if (ctl == nullptr)
            return;
        RECT r{};
        ::GetWindowRect(ctl, &r);
        ::MapWindowPoints(nullptr, hWnd, reinterpret_cast<POINT*>(&r), 2);
        m_items.push_back(Item{id, flags, CRect(r), group});
    }

    // One axis: the edges a, b of a control on a change d, in a group spanning [g0, g1] or none.
    static void Axis(LONG& a, LONG& b, int d, bool size, bool move, bool center, bool grouped, LONG g0,
                     LONG g1) {
        if (!grouped) {
            if (center) {
                a += d / 2;
                b += d / 2;
            } else if (move) {
                a += d;
                b += d;
            } else if (size) {
                b += d;
            }
            return;
        }
        long span = std::max<long>(1, g1 - g0);
        auto share = [&](LONG edge) {
            return static_cast<LONG>(static_cast<long long>(edge - g0) * d / span);
        };
        LONG da = share(a), db = share(b);
        if (size) {
            a += da;
            b += db;
        } else if (move || center) {
            // The control keeps its extent and goes with its far edge (half of it, centred).
            LONG shift = center ? db / 2 : db;
            a += shift;
            b += shift;
        }
    }

    CRect Place(const Item& item, int dx, int dy) const {
        CRect r = item.start;
        bool grouped = item.group >= 0;
        CRect g = grouped ? m_groups[static_cast<size_t>(item.group)] : CRect();
        Axis(r.left, r.right, dx, item.flags & DLSZ_SIZE_X, item.flags & DLSZ_MOVE_X,
             item.flags & DLSZ_CENTER_X, grouped, g.left, g.right);
        Axis(r.top, r.bottom, dy, item.flags & DLSZ_SIZE_Y, item.flags & DLSZ_MOVE_Y,
             item.flags & DLSZ_CENTER_Y, grouped, g.top, g.bottom);
        return r;
    }
};

} // namespace WTL

#define BEGIN_DLGRESIZE_MAP(thisClass)                                                                       \
    static const WTL::CDlgResizeMapEntry* GetDlgResizeMap() {                                                \
        static const WTL::CDlgResizeMapEntry theMap[] = {
#define END_DLGRESIZE_MAP()                                                                                  \
    { 0, 0 }                                                                                                 \
    }                                                                                                        \
    ;                                                                                                        \
    return theMap;                                                                                           \
    }
#define DLGRESIZE_CONTROL(id, flags) {(id), (flags)},
#define BEGIN_DLGRESIZE_GROUP() {-1, WTL::DLSZ_GROUP_BEGIN_},
#define END_DLGRESIZE_GROUP() {-1, WTL::DLSZ_GROUP_END_},

using WTL::CDialogResize;
using WTL::DLSZ_CENTER_X;
using WTL::DLSZ_CENTER_Y;
using WTL::DLSZ_MOVE_X;
using WTL::DLSZ_MOVE_Y;
using WTL::DLSZ_REPAINT;
using WTL::DLSZ_SIZE_X;
using WTL::DLSZ_SIZE_Y;
