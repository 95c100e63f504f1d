// ScrollWindowEx and ScrollWindow: the pixels of a window's scroll rectangle move on its
// top-level's surface, what they uncover (and what came from outside the scroll rectangle or
// from a hidden part of the window) is the region left to paint, the pending update region
// moves along, and children may move with the pixels.
#include <algorithm>

#include "platform-gui/api/win32.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

struct ScrollPlan {
    RECT scroll{}; // client coordinates, within the client area
    RECT area{};   // the scroll rectangle within the clip: the pixels that may change
    Region invalid;
    std::vector<std::pair<HWND, RECT>> children; // the children to move, and their new places
    bool visible = false;
    bool clipChildren = false;
};

// Works out what scrolling changes; false for a bad window.
bool Plan(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, UINT flags, ScrollPlan& p) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr)
        return false;
    RECT client{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
    p.scroll = scroll != nullptr ? RectIntersect(*scroll, client) : client;
    RECT c = clip != nullptr ? RectIntersect(*clip, client) : client;
    p.area = RectIntersect(p.scroll, c);
    p.visible = IsVisibleLocked(w);
    p.clipChildren = (w->style & WS_CLIPCHILDREN) != 0;
    // The pixels that are there to move: the scroll rectangle where the window shows.
    Region source(p.scroll);
    if (p.visible) {
        Region shown = VisibleRegionLocked(w, true, p.clipChildren);
        POINT s = SurfaceOriginLocked(w);
        POINT o = ClientOriginScreenLocked(w);
        shown.Offset(s.x - o.x, s.y - o.y);
        source.Intersect(shown);
    } else {
        source.Clear();
    }
    source.Offset(dx, dy);
    source.Intersect(Region(p.area));
    p.invalid = Region(p.area);
    p.invalid.Subtract(source);
    // The part of the update region in the scroll rectangle goes with the pixels.
    if (!w->update.IsEmpty() && (dx != 0 || dy != 0)) {
        Region moving = w->update;
        moving.Intersect(Region(p.scroll));
        moving.Offset(dx, dy);
        moving.Intersect(Region(p.area));
        w->update.Subtract(Region(p.area));
        w->update.Union(moving);
    }
    if (flags & SW_SCROLLCHILDREN) {
        for (HWND ch : w->children) {
            Window* cw = WindowOf(ch);
            if (cw == nullptr)
                continue;
            if (scroll != nullptr && RectIsEmpty(RectIntersect(cw->window, p.scroll)))
                continue;
            p.children.emplace_back(ch, RectOffset(cw->window, dx, dy));
        }
    }
    return true;
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip, HRGN updateRgn,
                   RECT* updateRect, UINT flags) {
    ScrollPlan p;
    if (!Plan(hwnd, dx, dy, scroll, clip, flags, p))
        return 0; // ERROR
    if (p.visible && (dx != 0 || dy != 0) && !RectIsEmpty(p.area)) {
        if (HDC hdc = GetDCEx(hwnd, nullptr, DCX_CACHE)) {
            IntersectClipRect(hdc, p.area.left, p.area.top, p.area.right, p.area.bottom);
            BitBlt(hdc, p.scroll.left + dx, p.scroll.top + dy, p.scroll.right - p.scroll.left,
                   p.scroll.bottom - p.scroll.top, hdc, p.scroll.left, p.scroll.top, SRCCOPY);
            ReleaseDC(hwnd, hdc);
        }
    }
    // Children whose pixels went along with the blit need no paint of their own; behind a
    // WS_CLIPCHILDREN parent they were left out of it and are drawn again where they land.
    UINT move = SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | (p.clipChildren ? 0 : SWP_NOREDRAW);
    for (const auto& [child, at] : p.children)
        SetWindowPos(child, nullptr, at.left, at.top, 0, 0, move);
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return 0;
        if ((flags & SW_INVALIDATE) && !p.invalid.IsEmpty())
            InvalidateLocked(w, &p.invalid,
                             RDW_INVALIDATE | ((flags & SW_ERASE) ? RDW_ERASE : 0) |
                                 ((flags & SW_SCROLLCHILDREN) ? RDW_ALLCHILDREN : 0));
        if (updateRgn != nullptr) {
            if (Region* r = State().regions.Get(HandleValue(updateRgn)))
                *r = p.invalid;
        }
    }
    if (updateRect != nullptr)
        *updateRect = p.invalid.IsEmpty() ? RECT{0, 0, 0, 0} : p.invalid.Box();
    return p.invalid.Kind();
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* rect, const RECT* clip) {
    UINT flags = SW_INVALIDATE | SW_ERASE | (rect == nullptr ? SW_SCROLLCHILDREN : 0);
    return ScrollWindowEx(hwnd, dx, dy, rect, clip, nullptr, nullptr, flags) != 0 ? TRUE : FALSE;
}
