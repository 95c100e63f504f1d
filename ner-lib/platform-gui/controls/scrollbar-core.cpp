// The scroll bars' values, geometry and painting (scrollbar.h), and the public calls over them:
// SetScrollInfo and its older forms, ShowScrollBar, EnableScrollBar, GetScrollBarInfo. A
// window's bars are kept in its record; a control's calls go through its messages (SBM_*), so
// a subclassed control sees them.
#include <algorithm>

#include "platform-gui/api/win32.h"
#include "platform-gui/controls/scrollbar.h"
#include "platform-gui/user/frame.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// In pixels at 96 dpi. NerScrollGeometryOf scales it to the bar's dpi, so it is 12 at 144 dpi.
constexpr int kMinThumb = 8;

bool IsFrameBar(int bar) {
    return bar == SB_HORZ || bar == SB_VERT;
}

// Everything but SB_VERT maps to WS_HSCROLL, SB_CTL included, so callers must rule out a control's
// bar first.
DWORD StyleForBar(int bar) {
    return bar == SB_VERT ? WS_VSCROLL : WS_HSCROLL;
}

int Along(const RECT& r, bool vertical) {
    return vertical ? r.bottom - r.top : r.right - r.left;
}

// A span [a, b) along the bar, as a rectangle across its full thickness.
RECT Span(const RECT& bar, bool vertical, int a, int b) {
    if (vertical)
        return RECT{bar.left, bar.top + a, bar.right, bar.top + b};
    return RECT{bar.left + a, bar.top, bar.left + b, bar.bottom};
}

// Right and bottom edges are excluded, so a pixel where an arrow meets the track belongs to one
// part only.
bool In(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Keeps the values consistent: max not below min, the page within the range, the positions
// within [min, max - max(page - 1, 0)].
void Normalise(ScrollBarState& s) {
    // An inverted range collapses to a single position: 10..5 becomes 10..10.
    if (s.max < s.min)
        s.max = s.min;
    // Taken in 64 bits because the count can exceed an int: 0..0x7FFFFFFF has 0x80000000
    // positions.
    long long range = static_cast<long long>(s.max) - s.min + 1;
    if (static_cast<long long>(s.page) > range)
        s.page = static_cast<UINT>(range);
    // The last position depends on max and page, so it is worked out after both are settled. With
    // 0..100 and page 10 it is 91, and a pos of 95 comes back as 91. It is never below min, which
    // std::clamp needs of its bounds.
    int top = NerScrollMaxPos(s);
    s.pos = std::clamp(s.pos, s.min, top);
    // Clamped too, so a range that shrinks in the middle of a drag does not leave the dragged
    // thumb past its end.
    s.trackPos = std::clamp(s.trackPos, s.min, top);
}

// False when one page covers the whole range: 0..9 with page 10 has its last position at 0, which
// is also min.
bool Scrolls(const ScrollBarState& s) {
    return NerScrollMaxPos(s) > s.min;
}

// The bar's rectangle in window coordinates, from the frame layout; false without one.
bool FrameBarRectLocked(Window* w, int bar, RECT& out) {
    // The caller holds the user lock, as the window record is read directly.
    if (!(w->style & StyleForBar(bar)))
        return false;
    // A child window has no menu bar, so its menu field must not take room in the layout.
    NerFrameLayout l = NerFrameLayoutFor(w->style, w->exStyle, w->menu != nullptr && !(w->style & WS_CHILD),
                                         w->dpi, w->window.right - w->window.left,
                                         w->window.bottom - w->window.top);
    out = bar == SB_VERT ? l.vscroll : l.hscroll;
    // The style alone is not enough: a layout that leaves the bar no room also counts as having
    // none.
    return !RectIsEmpty(out);
}

} // namespace

int NerScrollMaxPos(const ScrollBarState& s) {
    // Pages 0 and 1 both leave max reachable. The sum is in 64 bits because page is unsigned and
    // may exceed an int, and the floor at min keeps the span of positions from going negative.
    long long top = static_cast<long long>(s.max) - std::max<long long>(static_cast<long long>(s.page) - 1, 0);
    return static_cast<int>(std::max<long long>(top, s.min));
}

// Works along the bar's axis in pixels from its start and lets Span turn each stretch into a
// rectangle. The early returns leave the thumb empty, which the hit test, the painting and
// GetScrollBarInfo take to mean there is no thumb.
NerScrollGeometry NerScrollGeometryOf(const RECT& bar, bool vertical, const ScrollBarState& s, UINT dpi) {
    NerScrollGeometry g;
    g.vertical = vertical;
    g.bar = bar;
    int length = std::max(Along(bar, vertical), 0);
    int arrow = MetricForDpi(vertical ? SM_CYVSCROLL : SM_CXHSCROLL, dpi);
    // On a short bar the arrows share the length: with 20 pixels and a 17 pixel arrow each gets 10
    // and the track is empty.
    g.arrowLength = std::min(arrow, length / 2);
    g.arrowBefore = Span(bar, vertical, 0, g.arrowLength);
    g.arrowAfter = Span(bar, vertical, length - g.arrowLength, length);
    g.track = Span(bar, vertical, g.arrowLength, length - g.arrowLength);
    // Both bits are needed; with one arrow off, the thumb and the rest of the bar still work.
    g.disabled = (s.arrowsOff & ESB_DISABLE_BOTH) == ESB_DISABLE_BOTH;
    int trackLength = length - 2 * g.arrowLength;
    // Scrolls also guarantees that the last position is above min, so the division by span below
    // never meets zero.
    if (g.disabled || !Scrolls(s) || trackLength <= 0)
        return g;
    long long range = static_cast<long long>(s.max) - s.min + 1;
    // A 200 pixel bar with 17 pixel arrows has a track of 166; for 0..99 and page 10 the thumb is
    // 166 * 10 / 100 = 16 pixels. Without a page there is no proportion to show, so the system's
    // thumb metric is used.
    int thumb = s.page == 0 ? MetricForDpi(vertical ? SM_CYVTHUMB : SM_CXHTHUMB, dpi)
                            : static_cast<int>(trackLength * static_cast<long long>(s.page) / range);
    thumb = std::max(thumb, MulDivDpi(kMinThumb, dpi, 96));
    // When even the shortest thumb does not fit, the bar keeps its arrows and goes without one.
    if (thumb > trackLength)
        return g;
    // During a drag pos keeps its old value until the application sets it, so the thumb must be
    // drawn from trackPos to follow the pointer.
    int at = s.tracking ? s.trackPos : s.pos;
    long long span = static_cast<long long>(NerScrollMaxPos(s)) - s.min;
    // Maps min..last position onto the free part of the track. In the example above the last
    // position is 90 and the free part 150, so position 45 gives 45 * 150 / 90 = 75 and the thumb
    // starts at 17 + 75 = 92. At the last position the thumb ends exactly at the far arrow.
    int offset = static_cast<int>((static_cast<long long>(at) - s.min) * (trackLength - thumb) / span);
    g.thumbLength = thumb;
    g.thumbStart = g.arrowLength + offset;
    g.thumb = Span(bar, vertical, g.thumbStart, g.thumbStart + thumb);
    return g;
}

NerScrollPart NerScrollPartAt(const NerScrollGeometry& g, POINT pt) {
    if (!In(g.bar, pt))
        return kScrollNone;
    if (In(g.arrowBefore, pt))
        return kScrollArrowBefore;
    if (In(g.arrowAfter, pt))
        return kScrollArrowAfter;
    if (RectIsEmpty(g.thumb))
        return In(g.track, pt) ? kScrollPageAfter : kScrollNone;
    if (In(g.thumb, pt))
        return kScrollThumb;
    // Arrows and thumb are ruled out by now, so the point is on the track and only its side of the
    // thumb is left to decide.
    int along = g.vertical ? pt.y : pt.x;
    int thumbAt = g.vertical ? g.thumb.top : g.thumb.left;
    return along < thumbAt ? kScrollPageBefore : kScrollPageAfter;
}

// The inverse of the offset computed in NerScrollGeometryOf. With 150 free pixels and a span of
// 90, position 1 is drawn at offset 1, and (1 * 90 + 75) / 150 gives 1 again, where plain division
// would give 0.
int NerScrollPosForThumb(const NerScrollGeometry& g, const ScrollBarState& s, int offset) {
    int room = Along(g.track, g.vertical) - g.thumbLength;
    // A thumb that fills the track cannot move, and dividing by room would fail.
    if (room <= 0)
        return s.min;
    // A pointer dragged past either end holds the thumb at the first or last position.
    offset = std::clamp(offset, 0, room);
    long long span = static_cast<long long>(NerScrollMaxPos(s)) - s.min;
    // Rounded to the nearest position, so the thumb comes back where it was dropped.
    return s.min + static_cast<int>((offset * span + room / 2) / room);
}

void NerPaintScrollBar(HDC hdc, const NerScrollGeometry& g, const ScrollBarState& s, bool enabled) {
    if (RectIsEmpty(g.bar))
        return;
    // A disabled window and a bar with both arrows off look the same: grey arrows and a plain
    // track.
    bool off = !enabled || g.disabled;
    auto arrow = [&](const RECT& r, UINT kind, bool arrowOff, NerScrollPart part) {
        if (RectIsEmpty(r))
            return;
        // DrawFrameControl takes a pointer to a non-const rectangle, so it gets a copy.
        RECT b = r;
        DrawFrameControl(hdc, &b, DFC_SCROLL,
                         kind | (arrowOff ? DFCS_INACTIVE : 0) |
                             (!arrowOff && s.pressed == part ? DFCS_PUSHED | DFCS_FLAT : 0));
    };
    arrow(g.arrowBefore, g.vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT,
          off || (s.arrowsOff & ESB_DISABLE_LTUP), kScrollArrowBefore);
    arrow(g.arrowAfter, g.vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT,
          off || (s.arrowsOff & ESB_DISABLE_RTDN), kScrollArrowAfter);
    if (RectIsEmpty(g.track))
        return;
    // System colour brushes belong to the system and must not be deleted here.
    HBRUSH ground = GetSysColorBrush(COLOR_SCROLLBAR);
    HBRUSH held = GetSysColorBrush(COLOR_3DDKSHADOW);
    if (RectIsEmpty(g.thumb) || off) {
        FillRect(hdc, &g.track, ground);
        return;
    }
    // The track is filled as two pieces around the thumb so that only the piece being pressed
    // turns dark. A piece is empty when the thumb sits at that end.
    RECT before = g.vertical ? RECT{g.track.left, g.track.top, g.track.right, g.thumb.top}
                             : RECT{g.track.left, g.track.top, g.thumb.left, g.track.bottom};
    RECT after = g.vertical ? RECT{g.track.left, g.thumb.bottom, g.track.right, g.track.bottom}
                            : RECT{g.thumb.right, g.track.top, g.track.right, g.track.bottom};
    if (!RectIsEmpty(before))
        FillRect(hdc, &before, s.pressed == kScrollPageBefore ? held : ground);
    if (!RectIsEmpty(after))
        FillRect(hdc, &after, s.pressed == kScrollPageAfter ? held : ground);
    RECT thumb = g.thumb;
    // BF_MIDDLE fills the face as well; the track fills above leave the thumb's area unpainted.
    DrawEdge(hdc, &thumb, EDGE_RAISED, BF_RECT | BF_MIDDLE);
}

void NerPaintFrameScrollBars(HWND hwnd, HDC hdc) {
    NerFrameLayout l;
    ScrollBarState horz, vert;
    bool enabled;
    UINT dpi;
    {
        // Layout, values and state are copied under the lock and painted after it is released, so
        // no drawing call runs with the lock held.
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr || !(w->style & (WS_HSCROLL | WS_VSCROLL)))
            return;
        l = NerFrameLayoutFor(w->style, w->exStyle, w->menu != nullptr && !(w->style & WS_CHILD), w->dpi,
                              w->window.right - w->window.left, w->window.bottom - w->window.top);
        horz = w->scrollBars[SB_HORZ];
        vert = w->scrollBars[SB_VERT];
        enabled = !(w->style & WS_DISABLED);
        dpi = w->dpi;
    }
    // A bar the layout gives no room has an empty rectangle, which NerPaintScrollBar skips.
    NerPaintScrollBar(hdc, NerScrollGeometryOf(l.vscroll, true, vert, dpi), vert, enabled);
    NerPaintScrollBar(hdc, NerScrollGeometryOf(l.hscroll, false, horz, dpi), horz, enabled);
    if (!RectIsEmpty(l.sizeBox))
        FillRect(hdc, &l.sizeBox, GetSysColorBrush(COLOR_3DFACE));
}

void NerRedrawScrollBar(HWND hwnd, int bar) {
    DWORD owner = 0;
    bool visible = false;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return;
        owner = w->threadId;
        visible = IsVisibleLocked(w);
    }
    // A window that is not visible has nothing on screen to update.
    if (!visible)
        return;
    if (bar == SB_CTL) {
        // The control draws its bar in its client area, so an ordinary repaint without erasing is
        // enough.
        InvalidateRect(hwnd, nullptr, FALSE);
        return;
    }
    // Another thread's window is only marked for a frame redraw, leaving the painting to the
    // thread that owns it.
    if (owner != NerPlatformThreadId()) {
        RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE | RDW_NOCHILDREN);
        return;
    }
    // A window DC has its origin at the window's corner, which matches the coordinates of the
    // frame layout.
    if (HDC hdc = GetWindowDC(hwnd)) {
        NerPaintFrameScrollBars(hwnd, hdc);
        ReleaseDC(hwnd, hdc);
    }
}

// Changes the values under the lock, notes what must follow on screen, and acts on it once the
// lock is released, because ShowScrollBar takes the lock itself and can send messages to the
// window.
int NerSetScrollInfoDirect(HWND hwnd, int bar, const SCROLLINFO& info, bool redraw) {
    bool show = false, hide = false, repaint = false;
    int pos;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        ScrollBarState& s = w->scrollBars[bar];
        ScrollBarState before = s;
        // Values whose bit is missing from fMask stay as they are; Normalise then fits them to the
        // new ones.
        if (info.fMask & SIF_RANGE) {
            s.min = info.nMin;
            s.max = info.nMax;
        }
        if (info.fMask & SIF_PAGE)
            s.page = info.nPage;
        if (info.fMask & SIF_POS)
            s.pos = info.nPos;
        // From here on NerGetScrollInfoDirect answers for this bar even while its style is off.
        s.set = true;
        Normalise(s);
        pos = s.pos;
        // A new position alone never shows or hides a bar, and a control's visibility is never
        // touched here.
        if (IsFrameBar(bar) && (info.fMask & (SIF_RANGE | SIF_PAGE))) {
            bool has = (w->style & StyleForBar(bar)) != 0;
            if (Scrolls(s)) {
                // offForNoScroll marks arrows greyed by the branch below. Only those are enabled
                // again when the range scrolls; arrows turned off through EnableScrollBar stay
                // off.
                if (s.offForNoScroll) {
                    s.arrowsOff = ESB_ENABLE_BOTH;
                    s.offForNoScroll = false;
                }
                show = !has;
            } else if (info.fMask & SIF_DISABLENOSCROLL) {
                // Arrows that are already both off are left unmarked, so a disabling by the
                // application is not undone later.
                if (s.arrowsOff != ESB_DISABLE_BOTH) {
                    s.arrowsOff = ESB_DISABLE_BOTH;
                    s.offForNoScroll = true;
                }
                show = !has;
            } else {
                hide = has;
            }
        }
        // Compared after Normalise, so a request that is clamped back to the current values causes
        // no redraw.
        repaint = s.min != before.min || s.max != before.max || s.page != before.page || s.pos != before.pos ||
                  s.arrowsOff != before.arrowsOff;
    }
    // Showing or hiding changes the frame's layout, so it happens even when redraw is false. If
    // only hide is set, show is false and the bar goes away.
    if (show || hide)
        ShowScrollBar(hwnd, bar, show);
    else if (redraw && repaint)
        NerRedrawScrollBar(hwnd, bar);
    return pos;
}

bool NerGetScrollInfoDirect(HWND hwnd, int bar, SCROLLINFO& info) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return false;
    const ScrollBarState& s = w->scrollBars[bar];
    // The error is kept for a frame bar that has neither the style nor values ever set.
    if (IsFrameBar(bar) && !s.set && !(w->style & StyleForBar(bar))) {
        NerSetLastError(ERROR_NO_SCROLLBARS);
        return false;
    }
    if (!(info.fMask & SIF_ALL))
        return false;
    if (info.fMask & SIF_RANGE) {
        info.nMin = s.min;
        info.nMax = s.max;
    }
    if (info.fMask & SIF_PAGE)
        info.nPage = s.page;
    if (info.fMask & SIF_POS)
        info.nPos = s.pos;
    // Outside a drag trackPos may be stale, so the current position is reported instead.
    if (info.fMask & SIF_TRACKPOS)
        info.nTrackPos = s.tracking ? s.trackPos : s.pos;
    return true;
}

bool NerEnableScrollBarDirect(HWND hwnd, int bar, UINT arrows) {
    bool changed = false;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return false;
        ScrollBarState& s = w->scrollBars[bar];
        UINT next = arrows & ESB_DISABLE_BOTH;
        changed = s.arrowsOff != next;
        s.arrowsOff = next;
        // An explicit call takes over the arrow state, so a later range change no longer enables
        // the arrows by itself.
        s.offForNoScroll = false;
    }
    if (changed)
        NerRedrawScrollBar(hwnd, bar);
    return changed;
}

bool NerGetScrollBarInfoDirect(HWND hwnd, int bar, SCROLLBARINFO& info) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return false;
    RECT r{};
    // The bar is laid out in local coordinates and origin moves only rcScrollBar to the screen;
    // the thumb's ends stay relative to the bar's start.
    POINT origin{};
    bool vertical = true, shown = true;
    if (bar == SB_CTL) {
        RECT sc = ScreenClientRectLocked(w);
        r = RECT{0, 0, sc.right - sc.left, sc.bottom - sc.top};
        origin = POINT{sc.left, sc.top};
        vertical = (w->style & SBS_VERT) != 0;
        shown = IsVisibleLocked(w);
    } else {
        vertical = bar == SB_VERT;
        // A bar that is absent still yields a filled structure and true, with the invisible state
        // telling the caller.
        shown = FrameBarRectLocked(w, bar, r);
        RECT sw = ScreenWindowRectLocked(w);
        origin = POINT{sw.left, sw.top};
    }
    const ScrollBarState& s = w->scrollBars[bar];
    NerScrollGeometry g = NerScrollGeometryOf(r, vertical, s, w->dpi);
    info.rcScrollBar = RectOffset(r, origin.x, origin.y);
    info.dxyLineButton = g.arrowLength;
    info.xyThumbTop = RectIsEmpty(g.thumb) ? 0 : g.thumbStart;
    info.xyThumbBottom = RectIsEmpty(g.thumb) ? 0 : g.thumbStart + g.thumbLength;
    info.reserved = 0;
    bool off = g.disabled || (w->style & WS_DISABLED);
    // Entry 0 describes the bar as a whole; the others are indexed by NerScrollPart.
    info.rgstate[0] = (shown ? 0 : STATE_SYSTEM_INVISIBLE) | (off ? STATE_SYSTEM_UNAVAILABLE : 0);
    info.rgstate[kScrollArrowBefore] = (off || (s.arrowsOff & ESB_DISABLE_LTUP)) ? STATE_SYSTEM_UNAVAILABLE : 0;
    info.rgstate[kScrollArrowAfter] = (off || (s.arrowsOff & ESB_DISABLE_RTDN)) ? STATE_SYSTEM_UNAVAILABLE : 0;
    bool thumb = !RectIsEmpty(g.thumb);
    // Without a thumb there are no separate page areas either, so all three parts are reported
    // invisible.
    info.rgstate[kScrollPageBefore] = thumb ? 0 : STATE_SYSTEM_INVISIBLE;
    info.rgstate[kScrollThumb] = thumb ? 0 : STATE_SYSTEM_INVISIBLE;
    info.rgstate[kScrollPageAfter] = thumb ? 0 : STATE_SYSTEM_INVISIBLE;
    // Added last, since the assignments above would overwrite it. The test keeps kScrollNone from
    // marking entry 0, the whole bar, as pressed.
    if (s.pressed != kScrollNone)
        info.rgstate[s.pressed] |= STATE_SYSTEM_PRESSED;
    return true;
}

} // namespace NER::gui

using namespace NER::gui;

namespace {

// SB_BOTH is refused because these calls work on one set of values; ShowScrollBar and
// EnableScrollBar, which accept it, do their own checks.
bool ValidBar(int bar) {
    if (bar == SB_HORZ || bar == SB_VERT || bar == SB_CTL)
        return true;
    NerSetLastError(ERROR_INVALID_PARAMETER);
    return false;
}

// The class name must match exactly, so a window of a class registered under another name is
// refused even if it acts as a scroll bar. The lock ends on return, before the caller sends its
// message.
bool IsControl(HWND hwnd) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return false;
    if (w->cls == nullptr || w->cls->name != u"ScrollBar") {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

} // namespace

int SetScrollInfo(HWND hwnd, int bar, LPCSCROLLINFO info, BOOL redraw) {
    if (info == nullptr || !ValidBar(bar) || !IsWindow(hwnd)) {
        if (info == nullptr)
            NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // SendMessageW returns only after the message is handled, so the caller's structure can travel
    // by pointer.
    if (bar == SB_CTL)
        return IsControl(hwnd) ? static_cast<int>(SendMessageW(hwnd, SBM_SETSCROLLINFO, redraw,
                                                               reinterpret_cast<LPARAM>(info)))
                               : 0;
    return NerSetScrollInfoDirect(hwnd, bar, *info, redraw != FALSE);
}

BOOL GetScrollInfo(HWND hwnd, int bar, LPSCROLLINFO info) {
    if (info == nullptr || !ValidBar(bar) || !IsWindow(hwnd)) {
        if (info == nullptr)
            NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (bar == SB_CTL)
        return IsControl(hwnd) && SendMessageW(hwnd, SBM_GETSCROLLINFO, 0, reinterpret_cast<LPARAM>(info)) != 0;
    return NerGetScrollInfoDirect(hwnd, bar, *info) ? TRUE : FALSE;
}

int SetScrollPos(HWND hwnd, int bar, int pos, BOOL redraw) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    // A failed read does not stop the change while the window exists: a bar without values yet
    // reports 0 as its previous position and is then set.
    if (!GetScrollInfo(hwnd, bar, &si) && bar != SB_CTL && !IsWindow(hwnd))
        return 0;
    int previous = si.nPos;
    // The mask is set again because the structure has been through GetScrollInfo, which for a
    // control hands it to the window procedure.
    si.fMask = SIF_POS;
    si.nPos = pos;
    SetScrollInfo(hwnd, bar, &si, redraw);
    return previous;
}

int GetScrollPos(HWND hwnd, int bar) {
    SCROLLINFO si{sizeof si, SIF_POS, 0, 0, 0, 0, 0};
    // 0 is returned both for position 0 and for failure.
    return GetScrollInfo(hwnd, bar, &si) ? si.nPos : 0;
}

BOOL SetScrollRange(HWND hwnd, int bar, int minPos, int maxPos, BOOL redraw) {
    // Subtracted in 64 bits, as the difference itself can overflow: -2000000000..2000000000 spans
    // 4000000000 and is refused, while 0..0x7FFFFFFF just passes.
    if (static_cast<long long>(maxPos) - minPos > 0x7FFFFFFFLL) {
        NerSetLastError(ERROR_INVALID_SCROLLBAR_RANGE);
        return FALSE;
    }
    // Checked here because SetScrollInfo returns a position, from which failure cannot be told.
    if (!ValidBar(bar) || !IsWindow(hwnd))
        return FALSE;
    SCROLLINFO si{sizeof si, SIF_RANGE, minPos, maxPos, 0, 0, 0};
    SetScrollInfo(hwnd, bar, &si, redraw);
    return TRUE;
}

BOOL GetScrollRange(HWND hwnd, int bar, int* minPos, int* maxPos) {
    if (minPos == nullptr || maxPos == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SCROLLINFO si{sizeof si, SIF_RANGE, 0, 0, 0, 0, 0};
    if (!GetScrollInfo(hwnd, bar, &si)) {
        *minPos = *maxPos = 0;
        return FALSE;
    }
    *minPos = si.nMin;
    *maxPos = si.nMax;
    return TRUE;
}

BOOL ShowScrollBar(HWND hwnd, int bar, BOOL show) {
    // ShowWindow reports the earlier visibility, not success, so its result is dropped. SW_SHOWNA
    // shows the control without activating it.
    if (bar == SB_CTL)
        return IsControl(hwnd) ? (ShowWindow(hwnd, show ? SW_SHOWNA : SW_HIDE), TRUE) : FALSE;
    DWORD bits = bar == SB_BOTH ? (WS_HSCROLL | WS_VSCROLL) : bar == SB_VERT ? WS_VSCROLL
                                                         : bar == SB_HORZ    ? WS_HSCROLL
                                                                             : 0;
    if (bits == 0) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    bool changed;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return FALSE;
        DWORD next = show ? (w->style | bits) : (w->style & ~bits);
        changed = next != w->style;
        w->style = next;
    }
    // Changing the style bits does not resize the client area; SWP_FRAMECHANGED makes the window
    // recompute its frame. It runs after the lock is released, and the zero position and size are
    // ignored because of the other flags.
    if (changed)
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return TRUE;
}

BOOL EnableScrollBar(HWND hwnd, UINT bar, UINT arrows) {
    if (bar == static_cast<UINT>(SB_CTL))
        return IsControl(hwnd) && SendMessageW(hwnd, SBM_ENABLE_ARROWS, arrows, 0) != 0;
    if (bar != SB_HORZ && bar != SB_VERT && bar != SB_BOTH) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!IsWindow(hwnd))
        return FALSE;
    bool changed = false;
    // The |= always evaluates its right side, so with SB_BOTH the second bar is updated even when
    // the first has already changed. The result is true if either did.
    if (bar == SB_HORZ || bar == SB_BOTH)
        changed |= NerEnableScrollBarDirect(hwnd, SB_HORZ, arrows);
    if (bar == SB_VERT || bar == SB_BOTH)
        changed |= NerEnableScrollBarDirect(hwnd, SB_VERT, arrows);
    return changed ? TRUE : FALSE;
}

BOOL GetScrollBarInfo(HWND hwnd, LONG object, PSCROLLBARINFO info) {
    // The size must match exactly; a caller that leaves cbSize unset is refused.
    if (info == nullptr || info->cbSize != sizeof(SCROLLBARINFO)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // OBJID_CLIENT means that hwnd is itself a scroll bar control; the other two name a bar in the
    // window's frame.
    if (object == OBJID_CLIENT)
        return IsControl(hwnd) && SendMessageW(hwnd, SBM_GETSCROLLBARINFO, 0, reinterpret_cast<LPARAM>(info)) != 0;
    if (object != OBJID_HSCROLL && object != OBJID_VSCROLL) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return NerGetScrollBarInfoDirect(hwnd, object == OBJID_VSCROLL ? SB_VERT : SB_HORZ, *info) ? TRUE : FALSE;
}
