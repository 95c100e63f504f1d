// The host window's size for its content, its place on the screen, the size rules while the
// user resizes it, and the DPI of its monitor.
#include <algorithm>

#include "windows-gui/gui/NerDpi.h"
#include "windows-gui/ui/NerUIHost.h"
#include "windows-gui/ui/NerUIVersion.h"

namespace NER {

namespace {

// Turns what the element tree measures into a window rectangle and keeps it valid as the DPI, the
// content or the user changes it. UpdateLayout is the main path: it adds the frame to the measured
// content, applies the limits, places the rectangle by anchor, owner or work area, then fits it to
// the screen before SetWindowPos. The DPI handlers store the tree's DPI in m_nTreeDpi, push the
// matching scale into the style sheet and the root element, and lay out again. The two resize
// handlers feed the same measures back into Windows' own sizing messages. Rectangles stay in
// screen coordinates until a child window has to be positioned.
int Width(const RECT& r) {
    return r.right - r.left;
}
int Height(const RECT& r) {
    return r.bottom - r.top;
}

// Bottom, right, top, left, in this order: a rectangle larger than the bounds ends at their
// top left.
void MoveRectIntoBounds(RECT& r, const RECT& b) {
    if (r.bottom > b.bottom)
        ::OffsetRect(&r, 0, b.bottom - r.bottom);
    if (r.right > b.right)
        ::OffsetRect(&r, b.right - r.right, 0);
    if (r.top < b.top)
        ::OffsetRect(&r, 0, b.top - r.top);
    if (r.left < b.left)
        ::OffsetRect(&r, b.left - r.left, 0);
}

// Takes the monitor nearest to the rectangle, so one lying off every screen still gets a work
// area. If that fails it asks for the primary monitor's, and then settles for an empty rectangle,
// which FitTopLevelIntoWorkArea and OnWindowPosChanging test for before they rely on it.
void WorkAreaOfRect(const RECT& r, RECT& out) {
    HMONITOR m = ::MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi{};
    // GetMonitorInfoW reads cbSize to learn which structure it was given and fails without it.
    mi.cbSize = sizeof(mi);
    if (m != nullptr && ::GetMonitorInfoW(m, &mi))
        out = mi.rcWork;
    else if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &out, 0))
        out = RECT{0, 0, 0, 0};
}

// One axis of the anchored fit: the wanted start and length, the bounds, the anchor's edges,
// whether the window may slide along the axis.
void FitAxis(int start, int len, int lo, int hi, int anchorLo, int anchorHi, bool slide, LONG& outLo,
             LONG& outHi) {
    int room = hi - lo;
    int roomAfter = hi - anchorHi;
    int roomBefore = anchorLo - lo;
    // Three cases: it fits as wanted, it runs past the far edge, or it starts before the near
    // edge. A span that overruns both edges is handled by the second.
    if (start >= lo && start + len <= hi) {
        outLo = start;
        outHi = start + len;
    } else if (start + len > hi) {
        // Sliding ignores the anchor: the span is pushed back against the far edge at full length,
        // or fills the bounds when it is as long as they are.
        if (slide) {
            if (len < room) {
                outLo = hi - len;
                outHi = hi;
            } else {
                outLo = lo;
                outHi = hi;
            }
        } else if (roomAfter >= roomBefore) {
            // No sliding here, as that would cover the anchor. With at least as much room after
            // the anchor as before it, the span keeps its start and is cut at the far edge.
            outLo = start;
            outHi = hi;
        } else if (roomBefore < len) {
            outLo = lo;
            outHi = anchorLo;
        } else {
            // Flips to the other side of the anchor. With bounds 0 to 1000, an anchor at 700 to
            // 730 and a length of 400 wanted at 730, there is 270 after and 700 before, so the
            // span becomes 300 to 700. A length of 800 would take the branch above and get 0 to
            // 700.
            outLo = anchorLo - len;
            outHi = anchorLo;
        }
    } else {
        if (slide) {
            outLo = lo;
            outHi = lo + (len < room ? len : room);
        } else if (roomAfter > roomBefore) {
            // The mirrored flip: an anchor at 200 to 230 and a length of 400 wanted at -200 give
            // 230 to 630 in bounds of 0 to 1000. If the room after the anchor is not the larger,
            // the span stays before it and loses the part below lo.
            outLo = anchorHi;
            outHi = roomAfter < len ? hi : anchorHi + len;
        } else {
            outLo = lo;
            outHi = start + len;
        }
    }
}

// The low four bits choose which edge of the window is aligned, the next four which edge of the
// anchor it meets. Opposite edges exclude each other and both groups need a bit: 0x84 (window top
// at anchor bottom) passes, 0x4 alone does not, and UpdateLayout then places the window as if it
// had no anchor.
bool PlacementFlagsConsistent(int f) {
    if ((f & 0x1) && (f & 0x2))
        return false;
    if ((f & 0x4) && (f & 0x8))
        return false;
    if ((f & 0x40) && (f & 0x80))
        return false;
    if ((f & 0x10) && (f & 0x20))
        return false;
    return (f & 0xF) != 0 && (f & 0xF0) != 0;
}

// Without permission to change in a direction, an axis keeps its current length: 0x4 and 0x8 allow
// a smaller width and height, 0x10 and 0x20 a larger one. With only 0x10 and a current width of
// 400, a wanted 300 becomes 400 and a wanted 500 stays. These are layout flags, numbered apart
// from the placement flags.
void ApplyShrinkGrow(int flags, const RECT& current, LONG& cx, LONG& cy) {
    if (!(flags & 0x4) && cx < Width(current))
        cx = Width(current);
    else if (!(flags & 0x10) && cx > Width(current))
        cx = Width(current);
    if (!(flags & 0x8) && cy < Height(current))
        cy = Height(current);
    else if (!(flags & 0x20) && cy > Height(current))
        cy = Height(current);
}

} // namespace

// The stored DPI wins once a DPI change has set it. Before that it is worked back from the root's
// own Scale, counted in 256ths: 256 gives 96 and 384 gives 144. A root with no Scale of its own
// counts as 96.
int CNerUIElementPopupWindowImpl::RootPaneDpi() {
    if (m_nTreeDpi != 0)
        return m_nTreeDpi;
    CNerUIElementBase* root = NerUIElementBaseOf(m_pElement.p);
    const CNerUIVariant* own = root != nullptr ? root->GetOwnStyle().Find(NerUIProp::Scale) : nullptr;
    if (own == nullptr)
        return 96;
    return own->GetInt() * 96 / 256;
}

void CNerUIElementPopupWindowImpl::DpiChangedPopup(WPARAM wParam, LPARAM lParam) {
    int newDpi = HIWORD(wParam);
    // Read before m_nTreeDpi is overwritten, since RootPaneDpi returns that field first and the
    // listeners would otherwise be told of a change from the new DPI to itself.
    int oldDpi = RootPaneDpi();
    m_nTreeDpi = newDpi;
    int scale = NerUIScaleForDpi(newDpi);
    m_styleSheet.BeginRule("__TOP__").Set(NerUIProp::Scale, scale);
    // The style sheet has the new scale even when there is no tree yet. An existing tree gets it
    // directly, and before the delegates run, so listeners find the root already rescaled.
    if (m_bElementInitialized && m_pElement != nullptr) {
        m_pElement->SetProperty(NerUIProp::Scale, scale);
        m_pElement->OnCreated();
        CNerUIDpiChange change{oldDpi, newDpi};
        NerInvokeDelegates<const CNerUIDpiChange&>(m_dpiChanged, change, false);
    }
    HWND h = m_hWndHost;
    if (h == nullptr)
        return;
    if (lParam != 0) {
        // The suggested rectangle is in screen coordinates, while SetWindowPos expects a child's
        // position relative to its parent, hence the mapping of a local copy.
        RECT r = *reinterpret_cast<const RECT*>(lParam);
        if (::GetWindowLongW(h, GWL_STYLE) & WS_CHILD)
            ::MapWindowPoints(nullptr, ::GetParent(h), reinterpret_cast<POINT*>(&r), 2);
        ::SetWindowPos(h, nullptr, r.left, r.top, Width(r), Height(r), SWP_NOZORDER | SWP_NOACTIVATE);
    }
    if (m_pElement != nullptr)
        m_pElement->Refresh(0x103);
    RECT rc;
    if (::GetClientRect(h, &rc))
        LayoutClient(rc);
}

int CNerUIWindowImpl::CurrentDpi() {
    NerDpiInfo dpi(m_hWndHost);
    return dpi.GetDpiX();
}

// Zero means the DPI the host window has now. Unlike DpiChangedPopup this leaves the window's size
// alone and only lays the content out again in the present client area.
void CNerUIWindowImpl::Rescale(int dpi) {
    if (!m_bElementInitialized)
        return;
    if (dpi == 0)
        dpi = CurrentDpi();
    int oldDpi = RootPaneDpi();
    int scale = NerUIScaleForDpi(dpi);
    // Compares scales and not DPIs, so a change that ends in the same scale costs no rebuild and
    // sends no notification.
    if (NerUIScaleForDpi(oldDpi) == scale)
        return;
    m_nTreeDpi = dpi;
    m_styleSheet.BeginRule("__TOP__").Set(NerUIProp::Scale, scale);
    if (m_pElement == nullptr)
        return;
    m_pElement->SetProperty(NerUIProp::Scale, scale);
    m_pElement->OnCreated();
    CNerUIDpiChange change{oldDpi, dpi};
    NerInvokeDelegates<const CNerUIDpiChange&>(m_dpiChanged, change, false);
    m_pElement->Refresh(0x103);
    RECT rc;
    if (::GetClientRect(m_hWndHost, &rc))
        LayoutClient(rc);
}

void CNerUIWindowImpl::OnDpiChanged(WPARAM wParam, LPARAM lParam) {
    // A resizable window simply takes the suggested rectangle. A fixed one has WS_THICKFRAME for
    // the length of the change and is then sized again from its content.
    if (m_bResizable) {
        DpiChangedPopup(wParam, lParam);
        return;
    }
    HWND h = m_hWndHost;
    LONG style = ::GetWindowLongW(h, GWL_STYLE);
    ::SetWindowLongW(h, GWL_STYLE, style | WS_THICKFRAME);
    DpiChangedPopup(wParam, lParam);
    ::SetWindowLongW(h, GWL_STYLE, ::GetWindowLongW(h, GWL_STYLE) & ~static_cast<LONG>(WS_THICKFRAME));
    // Runs after the style is restored: GetFrameSize reads the live style, so measuring earlier
    // would count the frame of a resizable window.
    UpdateLayoutKeepPlace();
}

// Adjusting an empty rectangle leaves just the frame: -8, -31, 8, 8 gives 16 by 39. A live window
// is asked for its current styles and DPI; before it exists the stored styles and 96 DPI stand in.
// No menu is counted.
SIZE CNerUIWindowImpl::GetFrameSize() {
    RECT r{0, 0, 0, 0};
    DWORD style = m_dwStyle, exStyle = m_dwExStyle;
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    if (m_hWndHost != nullptr && ::IsWindow(m_hWndHost)) {
        style = static_cast<DWORD>(::GetWindowLongW(m_hWndHost, GWL_STYLE));
        exStyle = static_cast<DWORD>(::GetWindowLongW(m_hWndHost, GWL_EXSTYLE));
        dpi = ::GetDpiForWindow(m_hWndHost);
    }
    // The frame at the window's own DPI: at 96 DPI's frame a window at 192 got less client
    // area than its content asked for, and a page that fits scrolled by the difference.
    ::AdjustWindowRectExForDpi(&r, style, FALSE, exStyle, dpi);
    return SIZE{Width(r), Height(r)};
}

SIZE CNerUIWindowImpl::GetMinWindowSize() {
    SIZE frame = GetFrameSize();
    CNerUISize s = m_pElement != nullptr ? m_pElement->CalcMinSize() : CNerUISize();
    return SIZE{s.cx + frame.cx, s.cy + frame.cy};
}

// GetCachedSize overwrites the size it is handed, so it works on a copy and the calculated size
// survives when it returns false. The frame is added before the limits, which apply to whole
// window sizes.
SIZE CNerUIWindowImpl::GetPreferredWindowSize() {
    SIZE frame = GetFrameSize();
    CNerUISize s;
    if (m_pElement != nullptr) {
        m_pElement->CalcPreferredSize(s);
        CNerUISize fit = s;
        if (m_pElement->GetCachedSize(fit))
            s = fit;
    }
    SIZE size{s.cx + frame.cx, s.cy + frame.cy};
    ApplySizeLimits(size);
    return size;
}

// Width is settled before height because wrapped text makes the height depend on it. The limits
// are stored in 96 DPI units, so a minimum of 400 is 600 pixels at 144 DPI. A maximum of zero or
// less means none.
bool CNerUIWindowImpl::ApplySizeLimits(SIZE& size) {
    NerDpiInfo dpi(m_hWndHost);
    int dpiX = dpi.GetDpiX(), dpiY = dpi.GetDpiY();
    RECT current{};
    if (m_hWndHost != nullptr)
        ::GetWindowRect(m_hWndHost, &current);
    int minW = NerUIMulDiv(m_nMinWidth, dpiX, 96);
    if (size.cx < minW)
        size.cx = minW;
    if (m_nMaxWidth > 0) {
        int maxW = NerUIMulDiv(m_nMaxWidth, dpiX, 96);
        // The maximum does not act on a window that is getting narrower but is still above it:
        // with a maximum of 600 and a current width of 800, a proposed 700 stays, while 800
        // becomes 600.
        if (size.cx > maxW && size.cx >= Width(current))
            size.cx = maxW;
    }
    SIZE frame = GetFrameSize();
    if (m_pElement != nullptr) {
        CNerUISize fit(size.cx - frame.cx, size.cy - frame.cy);
        // A measure narrower than the proposal is ignored and the size stays as proposed. A wider
        // one is taken even beyond the maximum width, as the width limits have already run.
        if (m_pElement->GetCachedSize(fit) && fit.cx + frame.cx >= size.cx) {
            // A measure within the height proposed squeezes the rows that fill to hold a text
            // that wraps at this width: the window grows instead by what the content needs at
            // the width, asked with no limit. It never shrinks below the proposal so: rows that
            // fill ask for no more than their content there, which is how a tree gets no height.
            CNerUISize need(fit.cx, kNerUIUnbounded);
            if (m_pElement->GetCachedSize(need) && !NerUIIsUnbounded(need.cy) && need.cy > fit.cy)
                fit.cy = need.cy;
            size.cx = fit.cx + frame.cx;
            size.cy = fit.cy + frame.cy;
        }
    }
    // The height limits come after the measure, so they also bound the height the content has just
    // asked for.
    int minH = NerUIMulDiv(m_nMinHeight, dpiY, 96);
    if (size.cy < minH)
        size.cy = minH;
    if (m_nMaxHeight > 0) {
        int maxH = NerUIMulDiv(m_nMaxHeight, dpiY, 96);
        if (size.cy > maxH && size.cy >= Height(current))
            size.cy = maxH;
    }
    return true;
}

bool CNerUIWindowImpl::PlaceAnchored(RECT& rc, RECT& bounds) {
    const int f = m_nPlacementFlags;
    const RECT& a = m_rcAnchor;
    WorkAreaOfRect(a, bounds);
    // The window lies beside the anchor when its edge meets the opposite edge of the anchor, as
    // with its top at the anchor's bottom. It may then slide only along the shared edge: a window
    // below moves sideways but flips or is cut vertically. With no such pair it may slide both
    // ways.
    bool below = (f & 0x4) && (f & 0x80);
    bool above = (f & 0x8) && (f & 0x40);
    bool right = (f & 0x1) && (f & 0x20);
    bool left = (f & 0x2) && (f & 0x10);
    bool beside = below || above || right || left;
    bool slideH = !beside || below || above;
    bool slideV = !beside || right || left;
    // An axis with no edge chosen uses the middle. Flags 0x84 with an anchor from 100 to 180 and a
    // width of 200 give a reference of 140 and a left edge of 40.
    int refX = (f & 0x10) ? a.left : (f & 0x20) ? a.right : (a.left + a.right) / 2;
    int refY = (f & 0x40) ? a.top : (f & 0x80) ? a.bottom : (a.top + a.bottom) / 2;
    int w = Width(rc), h = Height(rc);
    int x = (f & 0x1) ? refX : (f & 0x2) ? refX - w : refX - w / 2;
    int y = (f & 0x4) ? refY : (f & 0x8) ? refY - h : refY - h / 2;
    FitAxis(x, w, bounds.left, bounds.right, a.left, a.right, slideH, rc.left, rc.right);
    FitAxis(y, h, bounds.top, bounds.bottom, a.top, a.bottom, slideV, rc.top, rc.bottom);
    return true;
}

// Flag 0x80 takes the bounds from the owner, 0x40 centres the window in them. Adding 0x100 to both
// makes the owner's own rectangle the bounds, so UpdateLayout later keeps the window inside the
// owner and not just on its monitor. Without 0x40 only the bounds are set and the rectangle stays
// where it is.
void CNerUIWindowImpl::PlaceUnanchored(RECT& rc, RECT& bounds, int nFlags) {
    HWND owner = m_hWndOwner != nullptr ? m_hWndOwner : ::GetParent(m_hWndHost);
    RECT ownerRect{};
    if ((nFlags & 0x80) && owner != nullptr && ::GetWindowRect(owner, &ownerRect)) {
        if ((nFlags & 0x40) && (nFlags & 0x100))
            bounds = ownerRect;
        else
            WorkAreaOfRect(ownerRect, bounds);
    } else {
        GetWindowWorkArea(m_hWndHost, bounds);
    }
    if (nFlags & 0x40) {
        int w = Width(rc), h = Height(rc);
        int cx = (bounds.left + bounds.right) / 2, cy = (bounds.top + bounds.bottom) / 2;
        rc.left = cx - w / 2;
        rc.top = cy - h / 2;
        rc.right = rc.left + w;
        rc.bottom = rc.top + h;
    }
}

void CNerUIWindowImpl::FitTopLevelIntoWorkArea(RECT& rc, bool bMayMoveX, bool bMayMoveY) {
    HWND h = m_hWndHost;
    if (h == nullptr || (::GetWindowLongW(h, GWL_STYLE) & WS_CHILD))
        return;
    RECT work;
    WorkAreaOfRect(rc, work);
    if (Width(work) <= 0 || Height(work) <= 0)
        return;
    // The room from where the window must stay to the work area's far edges, or all of it.
    const LONG roomX = bMayMoveX ? Width(work) : work.right - std::max(rc.left, work.left);
    // Measured from the later of the window's start and the work area's start. A window fixed at
    // 1500 in a work area ending at 1920 has 420 left; one starting past the end has a negative
    // room, which is raised to 1 below.
    const LONG roomY = bMayMoveY ? Height(work) : work.bottom - std::max(rc.top, work.top);
    if (Width(rc) <= roomX && Height(rc) <= roomY && rc.left >= work.left && rc.top >= work.top &&
        rc.right <= work.right && rc.bottom <= work.bottom)
        return;
    // The content gets the width there is, where its texts wrap, and the height it takes
    // there, at most the height there is: its own layout keeps the buttons in what it gets.
    LONG w = std::min<LONG>(Width(rc), std::max<LONG>(roomX, 1)), hgt = Height(rc);
    if (w < Width(rc) && m_pElement != nullptr) {
        SIZE frame = GetFrameSize();
        // The measure is offered at least the work area's height, so text that wraps at the
        // smaller width can ask for more lines. A result that still needs more than the given
        // width is dropped and the old height kept.
        CNerUISize fit(w - frame.cx, std::max<LONG>(hgt, Height(work)) - frame.cy);
        if (m_pElement->GetCachedSize(fit) && fit.cx + frame.cx <= w)
            hgt = std::max<LONG>(fit.cy + frame.cy, 0);
    }
    hgt = std::min<LONG>(hgt, std::max<LONG>(roomY, 1));
    rc.right = rc.left + w;
    rc.bottom = rc.top + hgt;
    // An axis that may not move is still moved when it starts before the work area. The near edge
    // is corrected last, so the top left corner stays visible.
    if (bMayMoveX || rc.left < work.left) {
        if (rc.right > work.right)
            ::OffsetRect(&rc, work.right - rc.right, 0);
        if (rc.left < work.left)
            ::OffsetRect(&rc, work.left - rc.left, 0);
    }
    if (bMayMoveY || rc.top < work.top) {
        if (rc.bottom > work.bottom)
            ::OffsetRect(&rc, 0, work.bottom - rc.bottom);
        if (rc.top < work.top)
            ::OffsetRect(&rc, 0, work.top - rc.top);
    }
}

// Flags 0x1 and 0x2 allow the window to move horizontally and vertically; the others steer size
// and placement in the helpers. An element tree that is not initialised is reported and not
// measured.
void CNerUIWindowImpl::UpdateLayout(int nFlags) {
    HWND h = m_hWndHost;
    if (h == nullptr || !::IsWindow(h))
        return;
    if (m_pElement != nullptr && !m_pElement->IsInitialized()) {
        NerAssertReport("windows\\stables2win", 0, 0, u"FALSE", 0);
        return;
    }
    RECT current;
    ::GetWindowRect(h, &current);
    SIZE size = GetPreferredWindowSize();
    ApplyShrinkGrow(nFlags, current, size.cx, size.cy);
    // Limits again, because keeping the current size in the step before may have brought back a
    // length outside them.
    ApplySizeLimits(size);
    RECT rc{current.left, current.top, current.left + size.cx, current.top + size.cy};
    RECT bounds{};
    if (m_bAnchored && PlacementFlagsConsistent(m_nPlacementFlags))
        PlaceAnchored(rc, bounds);
    else
        PlaceUnanchored(rc, bounds, nFlags);
    LONG cx = Width(rc), cy = Height(rc);
    // Anchored placement can cut or lengthen the rectangle, so the permission to shrink or grow is
    // checked once more on its result.
    ApplyShrinkGrow(nFlags, current, cx, cy);
    rc.right = rc.left + cx;
    rc.bottom = rc.top + cy;
    MoveRectIntoBounds(rc, bounds);
    // MoveRectIntoBounds favours the top left. A window that has grown past the bounds is instead
    // aligned to the far edge here: 1200 high in bounds of 0 to 1000 goes from 0 to 1200 to -200
    // to 1000. A top-level window is still fitted afterwards.
    if ((nFlags & 0x20) && Height(rc) > Height(current) && rc.bottom > bounds.bottom)
        ::OffsetRect(&rc, 0, bounds.bottom - rc.bottom);
    if ((nFlags & 0x10) && Width(rc) > Width(current) && rc.right > bounds.right)
        ::OffsetRect(&rc, bounds.right - rc.right, 0);
    // With nothing to move or size, SetWindowPos is skipped, so the content, which may have
    // changed, is laid out directly.
    if (::EqualRect(&rc, &current)) {
        RECT client;
        ::GetClientRect(h, &client);
        LayoutClient(client);
        return;
    }
    UINT swp = SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER;
    // Placement has run freely up to here; an axis that may not move now gets its old position
    // back, with the new size kept.
    if (!(nFlags & 0x1))
        ::OffsetRect(&rc, current.left - rc.left, 0);
    if (!(nFlags & 0x2))
        ::OffsetRect(&rc, 0, current.top - rc.top);
    // A window the layout changes stays inside the work area; where it may not move, it grows
    // only as far as the work area reaches.
    if (!::EqualRect(&rc, &current))
        FitTopLevelIntoWorkArea(rc, (nFlags & 0x1) != 0, (nFlags & 0x2) != 0);
    if (rc.left == current.left && rc.top == current.top)
        swp |= SWP_NOMOVE;
    if (Width(rc) == Width(current) && Height(rc) == Height(current))
        swp |= SWP_NOSIZE;
    // Only the copy is mapped to the parent, since the centres compared below need screen
    // coordinates.
    RECT placed = rc;
    if (::GetWindowLongW(h, GWL_STYLE) & WS_CHILD)
        ::MapWindowPoints(nullptr, ::GetParent(h), reinterpret_cast<POINT*>(&placed), 2);
    ::SetWindowPos(h, nullptr, placed.left, placed.top, Width(placed), Height(placed), swp);
    POINT oldCentre{(current.left + current.right) / 2, (current.top + current.bottom) / 2};
    POINT newCentre{(rc.left + rc.right) / 2, (rc.top + rc.bottom) / 2};
    // A moved centre may lie on a monitor with another DPI. The root's own scale is compared with
    // the scale at that point, and Rescale(0) then reads the DPI from the window itself. A root
    // without its own Scale is left alone.
    if (oldCentre.x != newCentre.x || oldCentre.y != newCentre.y) {
        NerDpiInfo at(newCentre);
        CNerUIElementBase* root = NerUIElementBaseOf(m_pElement.p);
        const CNerUIVariant* own = root != nullptr ? root->GetOwnStyle().Find(NerUIProp::Scale) : nullptr;
        if (own != nullptr && own->GetInt() != NerUIScaleForDpi(at.GetDpiX()))
            Rescale(0);
    }
    ::UpdateWindow(h);
}

// Track sizes are whole window sizes, so the frame is added. The preferred size serves as the
// largest size the user can drag to, without the configured limits of GetPreferredWindowSize.
void CNerUIWindowImpl::OnGetMinMaxInfo(MINMAXINFO* pInfo) {
    if (pInfo == nullptr)
        return;
    if (m_bLimitByMinimum) {
        SIZE s = GetMinWindowSize();
        pInfo->ptMinTrackSize = POINT{s.cx, s.cy};
    }
    if (m_bLimitByPreferred) {
        SIZE frame = GetFrameSize();
        CNerUISize s;
        if (m_pElement != nullptr) {
            m_pElement->CalcPreferredSize(s);
            CNerUISize fit = s;
            if (m_pElement->GetCachedSize(fit))
                s = fit;
        }
        pInfo->ptMaxTrackSize = POINT{s.cx + frame.cx, s.cy + frame.cy};
    }
}

void CNerUIWindowImpl::OnWindowPosChanging(WINDOWPOS* pPos) {
    if (pPos == nullptr || (pPos->flags & SWP_NOSIZE))
        return;
    HWND h = m_hWndHost;
    // The content's own sizes raise what was asked for, never past the work area of the
    // window's monitor (a maximised window keeps the size it was given).
    const SIZE asked{pPos->cx, pPos->cy};
    RECT work{0, 0, 0, 0};
    const bool topLevel = h != nullptr && !(::GetWindowLongW(h, GWL_STYLE) & WS_CHILD);
    if (topLevel) {
        RECT at{pPos->x, pPos->y, pPos->x + pPos->cx, pPos->y + pPos->cy};
        // With SWP_NOMOVE the x and y in the structure are not used by Windows, so the window's
        // present corner decides which monitor counts.
        if (pPos->flags & SWP_NOMOVE) {
            RECT wr;
            ::GetWindowRect(h, &wr);
            at = RECT{wr.left, wr.top, wr.left + pPos->cx, wr.top + pPos->cy};
        }
        WorkAreaOfRect(at, work);
    }
    if (m_bLimitByMinimum && m_pElement != nullptr) {
        RECT wr, cr;
        ::GetWindowRect(h, &wr);
        ::GetClientRect(h, &cr);
        // The difference between the real window and client rectangles covers everything outside
        // the client area. A shown status item lies within the client area but takes height from
        // the content, so it is added too.
        int dx = Width(wr) - Width(cr), dy = Height(wr) - Height(cr);
        if (m_nStatusItem != 0 && m_bShowStatusItem) {
            if (HWND item = ::GetDlgItem(h, m_nStatusItem)) {
                RECT ir;
                ::GetWindowRect(item, &ir);
                dy += Height(ir);
            }
        }
        CNerUISize fit(pPos->cx - dx, pPos->cy - dy);
        if (m_pElement->GetCachedSize(fit)) {
            if (fit.cx + dx > pPos->cx)
                pPos->cx = fit.cx + dx;
            if (fit.cy + dy > pPos->cy)
                pPos->cy = fit.cy + dy;
        }
    }
    // Here the preferred size is a floor, whereas OnGetMinMaxInfo uses it as a ceiling.
    if (m_bLimitByPreferred) {
        SIZE pref = GetPreferredWindowSize();
        if (pref.cx > pPos->cx)
            pPos->cx = pref.cx;
        if (pref.cy > pPos->cy)
            pPos->cy = pref.cy;
    }
    if (topLevel && Width(work) > 0 && Height(work) > 0) {
        // The cap is the work area or the size asked for, whichever is larger. With a work width
        // of 1920, a request for 1000 that the content raised to 2200 ends at 1920, while a
        // request for 2500 stays 2500.
        pPos->cx = std::min<int>(pPos->cx, std::max<int>(asked.cx, Width(work)));
        pPos->cy = std::min<int>(pPos->cy, std::max<int>(asked.cy, Height(work)));
        // Grown by its content, it moves back into the work area instead of reaching past it;
        // a minimised window keeps the layer's place for it, far off every screen.
        const bool minimised = (::GetWindowLongW(h, GWL_STYLE) & WS_MINIMIZE) != 0;
        if (!minimised && (pPos->cx > asked.cx || pPos->cy > asked.cy)) {
            RECT at{pPos->x, pPos->y, pPos->x + pPos->cx, pPos->y + pPos->cy};
            if (pPos->flags & SWP_NOMOVE) {
                RECT wr;
                ::GetWindowRect(h, &wr);
                at = RECT{wr.left, wr.top, wr.left + pPos->cx, wr.top + pPos->cy};
            }
            RECT inside = at;
            MoveRectIntoBounds(inside, work);
            if (inside.left != at.left || inside.top != at.top) {
                pPos->x = inside.left;
                pPos->y = inside.top;
                // Without clearing this flag Windows would ignore the corrected x and y.
                pPos->flags &= ~static_cast<UINT>(SWP_NOMOVE);
            }
        }
    }
}

} // namespace NER
