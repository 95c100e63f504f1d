// Device contexts as the window manager sees them: where a window's drawing lands on its
// top-level's surface (the origin) and what it may touch (the visible region of the window,
// less what a clip region excludes). Coordinates kept here are surface coordinates.
#include <algorithm>

#include "platform-gui/api/win-gdi.h"
#include "platform-gui/gdi/gdi-internal.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// Creates device context records for windows, keeps them in a handle table and answers the clip,
// viewport and save calls on them. A caller's coordinates go from logical to device through the
// viewport and the DC's attributes, then to the surface through the origin. What may be drawn is
// the visible region fixed at creation, cut by an optional clip. MakeDcLocked and FreeDcLocked
// form the two ends of a record's life, and the exported calls take UserLock before they look a
// handle up.
DcRec* DcOf(HDC hdc) {
    return State().dcs.Get(HandleValue(hdc));
}

// A logical rectangle of the caller as surface coordinates.
Region LogicalRectRegion(const DcRec& dc, int left, int top, int right, int bottom) {
    return Region(DeviceRectToSurface(dc, LogicalRectToDevice(dc, RECT{left, top, right, bottom})));
}

// Works on a copy, so the visible region stays whole when the clip changes later. The flag matters
// because an empty clip lets nothing through, while having no clip sets no limit.
Region EffectiveClip(const DcRec& dc) {
    Region r = dc.visible;
    if (dc.hasClip)
        r.Intersect(dc.clip);
    return r;
}

} // namespace

// Computes in screen coordinates and moves to surface coordinates only at the end, since all the
// window rectangles come in screen coordinates. The region is the window or client rectangle, cut
// by window shapes and by the ancestors' client areas, less visible children and overlapping
// siblings where asked.
Region VisibleRegionLocked(Window* w, bool client, bool clipChildren) {
    RECT r = client ? ScreenClientRectLocked(w) : ScreenWindowRectLocked(w);
    Region v(r);
    // A window region (window coordinates) clips the window and what lies in it.
    for (Window* a = w; a != nullptr; a = WindowOf(a->parent)) {
        if (!a->hasShape)
            continue;
        // A copy, as Offset would otherwise move the stored shape. In a window at (100, 100), a
        // shape from (0, 0) to (50, 50) becomes (100, 100) to (150, 150).
        Region shape = a->shape;
        RECT ar = ScreenWindowRectLocked(a);
        shape.Offset(ar.left, ar.top);
        v.Intersect(shape);
    }
    for (Window* a = WindowOf(w->parent); a != nullptr; a = WindowOf(a->parent))
        v.Intersect(Region(ScreenClientRectLocked(a)));
    if (clipChildren) {
        // A child shows only inside this window's client area, so only that part of it is taken
        // out: a child that reaches under the frame or a scroll bar leaves them to be drawn.
        const RECT inner = ScreenClientRectLocked(w);
        for (HWND c : w->children) {
            Window* cw = WindowOf(c);
            if (cw == nullptr || !(cw->style & WS_VISIBLE))
                continue;
            Region covered(ScreenWindowRectLocked(cw));
            covered.Intersect(Region(inner));
            v.Subtract(covered);
        }
    }
    if (w->style & WS_CLIPSIBLINGS) {
        std::vector<HWND>& sibs = SiblingsLocked(w);
        for (HWND s : sibs) {
            // Only siblings listed before this window lie above it, so the walk ends at its own
            // entry.
            if (s == w->handle)
                break;
            Window* sw = WindowOf(s);
            if (sw != nullptr && (sw->style & WS_VISIBLE) && w->parent != nullptr)
                v.Subtract(Region(ScreenWindowRectLocked(sw)));
        }
    }
    POINT o = SurfaceOriginLocked(w);
    v.Offset(-o.x, -o.y);
    return v;
}

// Returns a handle to a new record that the table holds until FreeDcLocked deletes it. An optional
// clip narrows the visible region itself, so SelectClipRgn with null cannot widen the DC past it.
HDC MakeDcLocked(Window* w, bool windowDc, bool paint, const Region* clip) {
    auto* dc = new DcRec;
    dc->hwnd = w->handle;
    dc->windowDc = windowDc;
    dc->paint = paint;
    POINT s = SurfaceOriginLocked(w);
    RECT r = windowDc ? ScreenWindowRectLocked(w) : ScreenClientRectLocked(w);
    // The DC's (0, 0) on the surface: with a surface at (100, 100) and a client area from (118,
    // 151), the origin is (18, 51).
    dc->origin = POINT{r.left - s.x, r.top - s.y};
    dc->extent = SIZE{r.right - r.left, r.bottom - r.top};
    dc->visible = VisibleRegionLocked(w, !windowDc, (w->style & WS_CLIPCHILDREN) != 0);
    InitDcAttrsLocked(dc->attrs);
    // Applied after InitDcAttrsLocked has given the attributes their starting values, and before
    // the clip is converted, since the conversion reads this record.
    if (w->exStyle & WS_EX_LAYOUTRTL)
        dc->attrs.layout = LAYOUT_RTL;
    if (clip != nullptr) {
        // The clip comes in the window's client coordinates (mirrored with the window).
        dc->visible.Intersect(DeviceRegionToSurface(*dc, *clip));
    }
    return reinterpret_cast<HDC>(State().dcs.Add(dc));
}

void FreeDcLocked(HDC hdc) {
    // Remove takes the record out of the table and returns it, so the delete here matches the new
    // in MakeDcLocked.
    delete State().dcs.Remove(HandleValue(hdc));
}

} // namespace NER::gui

using namespace NER::gui;

HDC GetDC(HWND hwnd) {
    return GetDCEx(hwnd, nullptr, 0);
}

HDC GetWindowDC(HWND hwnd) {
    return GetDCEx(hwnd, nullptr, DCX_WINDOW);
}

// A null window means the desktop. The region is only read, and it counts only together with one
// of the two region flags; if both are set, intersecting wins.
HDC GetDCEx(HWND hwnd, HRGN clip, DWORD flags) {
    UserLock lock;
    UserState& st = State();
    if (hwnd == nullptr)
        hwnd = st.desktop;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return nullptr;
    Region* extra = clip != nullptr ? st.regions.Get(HandleValue(clip)) : nullptr;
    // No clip is passed, because MakeDcLocked expects client coordinates and this region comes in
    // screen coordinates; it is applied below. Children are left out here by the window's own
    // WS_CLIPCHILDREN style.
    HDC hdc = MakeDcLocked(w, (flags & DCX_WINDOW) != 0, false, nullptr);
    DcRec* dc = DcOf(hdc);
    // A DC for drawing over a window and its children (a drag image) clips them only when asked.
    if (flags & DCX_LOCKWINDOWUPDATE)
        dc->visible = VisibleRegionLocked(w, (flags & DCX_WINDOW) == 0, (flags & DCX_CLIPCHILDREN) != 0);
    if (extra != nullptr && (flags & (DCX_INTERSECTRGN | DCX_EXCLUDERGN))) {
        // The region is in screen coordinates.
        Region r = *extra;
        POINT o = SurfaceOriginLocked(w);
        r.Offset(-o.x, -o.y);
        if (flags & DCX_INTERSECTRGN)
            dc->visible.Intersect(r);
        else
            dc->visible.Subtract(r);
    }
    return hdc;
}

// The window argument is not used. Paint and memory DCs are refused with 0 and stay alive; 1 means
// the record was freed.
int ReleaseDC(HWND, HDC hdc) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr || dc->paint || dc->memory)
        return 0;
    FreeDcLocked(hdc);
    return 1;
}

HWND WindowFromDC(HDC hdc) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    return dc == nullptr ? nullptr : dc->hwnd;
}

int GetClipBox(HDC hdc, RECT* rect) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr || rect == nullptr)
        return ERROR_REGION;
    // An empty region is answered with a zero rectangle without conversion, which would shift it
    // by the origin and viewport. Otherwise the box goes from surface to device to logical
    // coordinates.
    Region r = EffectiveClip(*dc);
    *rect = RectIsEmpty(r.Box()) ? RECT{0, 0, 0, 0}
                                 : DeviceRectToLogical(*dc, SurfaceRegionToDevice(*dc, r).Box());
    return r.Kind();
}

// Gives -1 for a bad handle, 0 when no clip is set, with the target region untouched, and 1 when
// it was filled. Only the selected clip is copied out, in device coordinates, not the visible
// region.
int GetClipRgn(HDC hdc, HRGN rgn) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    Region* dst = State().regions.Get(HandleValue(rgn));
    if (dc == nullptr || dst == nullptr)
        return -1;
    if (!dc->hasClip)
        return 0;
    *dst = SurfaceRegionToDevice(*dc, dc->clip);
    return 1;
}

int SelectClipRgn(HDC hdc, HRGN rgn) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr)
        return ERROR_REGION;
    // A null region removes the clip, and the visible region alone counts again.
    if (rgn == nullptr) {
        dc->hasClip = false;
        dc->clip.Clear();
        return dc->visible.Kind();
    }
    Region* src = State().regions.Get(HandleValue(rgn));
    if (src == nullptr)
        return ERROR_REGION;
    // Stores a converted copy, so the caller may change or delete the region afterwards. It comes
    // in device coordinates and skips the logical step that the rectangle calls below take.
    dc->clip = DeviceRegionToSurface(*dc, *src);
    dc->hasClip = true;
    return EffectiveClip(*dc).Kind();
}

int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr)
        return ERROR_REGION;
    Region r = LogicalRectRegion(*dc, left, top, right, bottom);
    // Without a clip the rectangle itself becomes the clip. It may reach past the visible region,
    // since EffectiveClip cuts it again on each use.
    if (dc->hasClip)
        dc->clip.Intersect(r);
    else
        dc->clip = r;
    dc->hasClip = true;
    return EffectiveClip(*dc).Kind();
}

int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr)
        return ERROR_REGION;
    // Subtracting needs something to take from, so the visible region serves as the first clip.
    // From a visible 0 to 100 less 0 to 50, a clip of 50 to 100 remains.
    if (!dc->hasClip)
        dc->clip = dc->visible;
    dc->clip.Subtract(LogicalRectRegion(*dc, left, top, right, bottom));
    dc->hasClip = true;
    return EffectiveClip(*dc).Kind();
}

BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* old) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr)
        return FALSE;
    if (old != nullptr)
        *old = dc->viewport;
    // Affects only later conversions: a clip already set is kept in surface coordinates and does
    // not move.
    dc->viewport = POINT{x, y};
    return TRUE;
}

BOOL GetViewportOrgEx(HDC hdc, POINT* pt) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr || pt == nullptr)
        return FALSE;
    *pt = dc->viewport;
    return TRUE;
}

BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* old) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr)
        return FALSE;
    // Read before the shift, so the caller can put the former origin back.
    if (old != nullptr)
        *old = dc->viewport;
    dc->viewport.x += dx;
    dc->viewport.y += dy;
    return TRUE;
}

BOOL GetDCOrgEx(HDC hdc, POINT* pt) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr || pt == nullptr)
        return FALSE;
    // Adds back the surface position that MakeDcLocked took off: (100, 100) + (18, 51) = (118,
    // 151) on the screen. A memory DC has no window and so reports its origin alone.
    POINT s{0, 0};
    if (Window* w = dc->memory ? nullptr : WindowOf(dc->hwnd))
        s = SurfaceOriginLocked(w);
    *pt = POINT{s.x + dc->origin.x, s.y + dc->origin.y};
    return TRUE;
}

BOOL PtVisible(HDC hdc, int x, int y) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr)
        return FALSE;
    // The clip is in surface coordinates, so the origin is added after the logical step: a device
    // point (15, 5) with origin (18, 51) is tested at (33, 56).
    POINT d = LogicalToDevice(*dc, POINT{x, y});
    return EffectiveClip(*dc).Contains(d.x + dc->origin.x, d.y + dc->origin.y);
}

// True as soon as part of the rectangle meets the clip; it need not lie wholly inside.
BOOL RectVisible(HDC hdc, const RECT* rect) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr || rect == nullptr)
        return FALSE;
    return EffectiveClip(*dc).Touches(
        LogicalRectRegion(*dc, rect->left, rect->top, rect->right, rect->bottom).Box());
}

int SaveDC(HDC hdc) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr)
        return 0;
    // The visible region is not saved, so restoring does not bring an older one back. The result
    // is the new depth, from 1, which RestoreDC accepts as its argument.
    dc->saved.push_back(DcSaved{dc->viewport, dc->clip, dc->hasClip, dc->attrs});
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int saved) {
    UserLock lock;
    DcRec* dc = DcOf(hdc);
    if (dc == nullptr || dc->saved.empty())
        return FALSE;
    int n = static_cast<int>(dc->saved.size());
    // Negative counts back from the newest state, positive is the number SaveDC gave. With 3
    // states saved, -1 and 3 both pick index 2, and 1 picks index 0; 0 and -4 both give -1 and are
    // refused.
    int target = saved < 0 ? n + saved : saved - 1;
    if (target < 0 || target >= n)
        return FALSE;
    DcSaved& s = dc->saved[static_cast<size_t>(target)];
    dc->viewport = s.viewport;
    dc->clip = s.clip;
    dc->hasClip = s.hasClip;
    // Kept because the next line overwrites it, and the bitmap has to be told that it is no longer
    // selected here.
    HBITMAP before = dc->attrs.bitmap;
    dc->attrs = s.attrs;
    if (dc->memory && dc->attrs.bitmap != before) {
        // The bitmap selected when the state was saved comes back, if it still exists.
        if (BitmapRec* old = BitmapOf(before); old != nullptr && old->selectedIn == hdc)
            old->selectedIn = nullptr;
        BitmapRec* b = BitmapOf(dc->attrs.bitmap);
        // A bitmap that is gone or is now selected into another DC cannot come back, so the stock
        // bitmap takes its place.
        if (b == nullptr || (b->selectedIn != nullptr && b->selectedIn != hdc))
            dc->attrs.bitmap = GdiLocked().stockBitmap;
        SetMemoryDcBitmapLocked(*dc, dc->attrs.bitmap);
    }
    // Drops the restored state and those saved after it. This must come last, as s refers to an
    // element of this list.
    dc->saved.resize(static_cast<size_t>(target));
    return TRUE;
}
