// The paint cycle: update regions, invalidation and validation with the RedrawWindow flags,
// WM_PAINT for the windows whose update region is not empty (when the queue has nothing
// else), BeginPaint with WM_NCPAINT and WM_ERASEBKGND, EndPaint, and the damage that reaches
// the backend as rectangles of the top-level's surface.
#include <algorithm>

#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// The client area moved to 0,0, the coordinates in which update regions are kept.
RECT ClientBox(Window* w) {
    return RECT{0, 0, w->client.right - w->client.left, w->client.bottom - w->client.top};
}

// Any one of the three makes a paint due, even with an empty update region. BeginPaint clears all
// three, which is what stops the window from being found again.
bool NeedsPaint(Window* w) {
    return !w->update.IsEmpty() || w->internalPaint || w->ncPaint;
}

// Depth first, a parent before its children. A hidden window ends the search of its whole subtree.
// Windows of other threads are passed over but still descended into, since a child may belong to
// the wanted thread.
HWND FindInTreeLocked(Window* w, HWND filter, bool inFilter, DWORD tid) {
    if (w == nullptr || !(w->style & WS_VISIBLE))
        return nullptr;
    // Once the filter window is met the flag stays set on the way down, so its descendants match
    // too.
    bool inside = inFilter || filter == nullptr || w->handle == filter;
    if (inside && w->threadId == tid && NeedsPaint(w))
        return w->handle;
    for (HWND c : w->children)
        if (HWND h = FindInTreeLocked(WindowOf(c), filter, inside, tid))
            return h;
    return nullptr;
}

// Gathers handles, parents first, so that the caller can release the lock and survive windows
// being destroyed while it sends messages.
void CollectTreeLocked(Window* w, bool children, std::vector<HWND>& out) {
    if (w == nullptr)
        return;
    out.push_back(w->handle);
    if (!children)
        return;
    for (HWND c : w->children)
        CollectTreeLocked(WindowOf(c), children, out);
}

} // namespace

// Adds to or takes from the update region of a window and, as the flags allow, of its children.
// The region is in client coordinates and null means the whole client area. The caller holds the
// lock. On a window that is not visible nothing is recorded.
void InvalidateLocked(Window* w, const Region* rgn, UINT flags) {
    if (w == nullptr || !IsVisibleLocked(w))
        return;
    Region r(ClientBox(w));
    if (rgn != nullptr)
        r.Intersect(*rgn);
    if (flags & RDW_INVALIDATE) {
        w->update.Union(r);
        if (flags & RDW_ERASE)
            w->erase = true;
        if (flags & RDW_FRAME)
            w->ncPaint = true;
        if (flags & RDW_INTERNALPAINT)
            w->internalPaint = true;
    }
    if (flags & RDW_VALIDATE) {
        w->update.Subtract(r);
        // With no damage left there is no background to erase, so the request goes even without
        // RDW_NOERASE.
        if ((flags & RDW_NOERASE) || w->update.IsEmpty())
            w->erase = false;
        if (flags & RDW_NOFRAME)
            w->ncPaint = false;
        if (flags & RDW_NOINTERNALPAINT)
            w->internalPaint = false;
    }
    // RDW_ALLCHILDREN forces the descent and RDW_NOCHILDREN alone prevents it. With neither, the
    // parent's WS_CLIPCHILDREN decides, because a parent that clips does not draw over its
    // children.
    bool children = (flags & RDW_ALLCHILDREN) || (!(flags & RDW_NOCHILDREN) && !(w->style & WS_CLIPCHILDREN));
    if (children) {
        for (HWND c : w->children) {
            Window* cw = WindowOf(c);
            if (cw == nullptr || !(cw->style & WS_VISIBLE))
                continue;
            Region part = r;
            // A child's window and client rectangles are both in the parent's client coordinates.
            // Take a child with window {10, 10, 110, 60} and client {12, 12, 108, 58}, and damage
            // {0, 0, 50, 50}: the part is {10, 10, 50, 50}, and its strip outside the client area
            // asks for the frame.
            part.Intersect(Region(cw->window));
            if (part.IsEmpty())
                continue;
            // A parent that does not clip its children paints over their frames too: a child
            // whose border, edge or scroll bar lies in the damage paints its frame again.
            UINT childFlags = flags & ~RDW_FRAME;
            Region frame = part;
            frame.Subtract(Region(cw->client));
            if ((flags & RDW_INVALIDATE) && !frame.IsEmpty())
                childFlags |= RDW_FRAME;
            // Into the child's own client coordinates: the part above becomes {-2, -2, 38, 38},
            // and the recursive call cuts it to {0, 0, 38, 38}.
            part.Offset(-cw->client.left, -cw->client.top);
            InvalidateLocked(cw, &part, childFlags);
        }
    }
    WakeLocked(*w->queue);
}

// The next window of the queue's thread that is due a WM_PAINT, or null. A filter of -1 asks for
// thread messages only, so no window qualifies.
HWND FindPaintWindowLocked(Queue& q, HWND filter) {
    if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1)))
        return nullptr;
    for (HWND top : State().topLevels)
        if (HWND h = FindInTreeLocked(WindowOf(top), filter, false, q.threadId))
            return h;
    return nullptr;
}

// Turns a client rectangle into surface coordinates, whose origin is the top-level's window
// corner. With that corner at 100,100 on the screen and the client origin at 110,130, {0, 0, 50,
// 20} becomes {10, 30, 60, 50}. The result is cut to the window's size.
void AddDamageLocked(Window* w, const RECT& clientRect) {
    Window* top = WindowOf(TopLevelOfLocked(w->handle));
    if (top == nullptr || top->surface == 0 || RectIsEmpty(clientRect))
        return;
    POINT o = ClientOriginScreenLocked(w);
    RECT r = RectOffset(clientRect, o.x - top->window.left, o.y - top->window.top);
    r = RectIntersect(r,
                      RECT{0, 0, top->window.right - top->window.left, top->window.bottom - top->window.top});
    // Damage is one bounding box: {0, 0, 10, 10} joined with {90, 90, 100, 100} gives {0, 0, 100,
    // 100}.
    top->damage = RectUnion(top->damage, r);
}

// As AddDamageLocked, but the rectangle is already in surface coordinates and needs no offset.
void AddSurfaceDamageLocked(HWND hwnd, const RECT& surfaceRect) {
    Window* top = WindowOf(TopLevelOfLocked(hwnd));
    if (top == nullptr || top->surface == 0 || RectIsEmpty(surfaceRect))
        return;
    RECT r = RectIntersect(
        surfaceRect, RECT{0, 0, top->window.right - top->window.left, top->window.bottom - top->window.top});
    top->damage = RectUnion(top->damage, r);
}

void FlushDamage(Queue& q) {
    std::vector<std::pair<NerSurfaceId, RECT>> presents;
    {
        UserLock lock;
        for (HWND t : State().topLevels) {
            Window* w = WindowOf(t);
            if (w == nullptr || w->threadId != q.threadId || w->surface == 0 || RectIsEmpty(w->damage))
                continue;
            presents.emplace_back(w->surface, w->damage);
            // Cleared in the same locked step that copies it, so damage added while the backend is
            // presenting is kept for the next flush.
            w->damage = RECT{0, 0, 0, 0};
        }
    }
    for (auto& [id, r] : presents) {
        // Named copies are captured by value, so the call does not refer to the list.
        RECT rect = r;
        NerSurfaceId sid = id;
        BackendCall([sid, rect](INerGuiBackend& b) { b.PresentSurface(sid, std::vector<RECT>{rect}); });
    }
}

// Works in two stages: under the lock it changes the update regions and gathers the windows to
// serve, then it sends their messages with the lock released. A region takes precedence over a
// rectangle; with neither, the whole client area is meant.
static bool RedrawInternal(HWND hwnd, const RECT* rect, HRGN rgn, UINT flags) {
    std::vector<HWND> tree;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return false;
        if (w->flags & kWinDesktop)
            return true;
        Region r;
        const Region* pr = nullptr;
        if (rgn != nullptr) {
            Region* src = State().regions.Get(HandleValue(rgn));
            if (src == nullptr) {
                NerSetLastError(ERROR_INVALID_HANDLE);
                return false;
            }
            r = *src;
            pr = &r;
        } else if (rect != nullptr) {
            r.Set(*rect);
            pr = &r;
        }
        if (flags & (RDW_INVALIDATE | RDW_VALIDATE))
            InvalidateLocked(w, pr, flags);
        if (flags & (RDW_UPDATENOW | RDW_ERASENOW)) {
            if (w->threadId != NerPlatformThreadId()) {
                NerSetLastError(ERROR_ACCESS_DENIED);
                return false;
            }
            // Unlike in InvalidateLocked, WS_CLIPCHILDREN has no say here: children are served
            // unless RDW_NOCHILDREN is given alone.
            bool children = (flags & RDW_ALLCHILDREN) || !(flags & RDW_NOCHILDREN);
            CollectTreeLocked(w, children, tree);
        }
    }
    for (HWND h : tree) {
        bool paint = false, nc = false, erase = false;
        {
            UserLock lock;
            // Looked up afresh for each handle, as the handlers of earlier windows may have
            // destroyed or hidden this one.
            Window* w = WindowOf(h);
            if (w == nullptr || !IsVisibleLocked(w))
                continue;
            paint = NeedsPaint(w);
            nc = w->ncPaint;
            erase = w->erase;
        }
        // WM_PAINT is enough by itself, because BeginPaint sends the frame and erase messages. The
        // other branch sends just those two and leaves the update region in place, so a WM_PAINT
        // is still due.
        if ((flags & RDW_UPDATENOW) && paint) {
            Deliver(h, WM_PAINT, 0, 0, 0);
        } else if (flags & RDW_ERASENOW) {
            if (nc) {
                {
                    UserLock lock;
                    // Cleared before the message, so that a frame invalidated by the handler is
                    // not lost. The wParam of 1 stands for the whole frame.
                    if (Window* w = WindowOf(h))
                        w->ncPaint = false;
                }
                Deliver(h, WM_NCPAINT, 1, 0, 0);
            }
            if (erase) {
                HDC hdc;
                {
                    UserLock lock;
                    Window* w = WindowOf(h);
                    if (w == nullptr)
                        continue;
                    w->erase = false;
                    hdc = MakeDcLocked(w, false, false, &w->update);
                }
                Deliver(h, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0, 0);
                UserLock lock;
                FreeDcLocked(hdc);
            }
        }
    }
    return true;
}

} // namespace NER::gui

using namespace NER::gui;

BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN rgn, UINT flags) {
    return RedrawInternal(hwnd, rect, rgn, flags) ? TRUE : FALSE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    return RedrawWindow(hwnd, rect, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL InvalidateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    return RedrawWindow(hwnd, nullptr, rgn, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

// Children are left out, so damage of their own stays pending.
BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    return RedrawWindow(hwnd, rect, nullptr, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL ValidateRgn(HWND hwnd, HRGN rgn) {
    return RedrawWindow(hwnd, nullptr, rgn, RDW_VALIDATE | RDW_NOCHILDREN);
}

// Paints without waiting for the queue. The window and its descendants are visited, and those with
// nothing pending get no message.
BOOL UpdateWindow(HWND hwnd) {
    return RedrawWindow(hwnd, nullptr, nullptr, RDW_UPDATENOW);
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase) {
    bool eraseNow = false;
    bool any;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return FALSE;
        if (rect != nullptr)
            *rect = w->update.Box();
        any = !w->update.IsEmpty();
        // Erasing is asked for only on the window's own thread, as RedrawInternal refuses it
        // elsewhere. The answer is taken before the erase, so it matches the rectangle returned.
        eraseNow = erase && w->erase && w->threadId == NerPlatformThreadId();
    }
    if (eraseNow)
        RedrawWindow(hwnd, nullptr, nullptr, RDW_ERASENOW | RDW_NOCHILDREN);
    return any ? TRUE : FALSE;
}

int GetUpdateRgn(HWND hwnd, HRGN rgn, BOOL erase) {
    bool eraseNow;
    int kind;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        // The destination region must already exist; its contents are replaced. An unknown window
        // or region gives 0.
        Region* dst = State().regions.Get(HandleValue(rgn));
        if (w == nullptr || dst == nullptr)
            return 0;
        *dst = w->update;
        kind = dst->Kind();
        eraseNow = erase && w->erase && w->threadId == NerPlatformThreadId();
    }
    if (eraseNow)
        RedrawWindow(hwnd, nullptr, nullptr, RDW_ERASENOW | RDW_NOCHILDREN);
    return kind;
}

// Takes the lock twice: first to claim the frame request, then, after WM_NCPAINT has run without
// the lock, to claim the update region. The window is checked again in between because the handler
// may have destroyed it.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
    if (ps == nullptr)
        return nullptr;
    bool nc;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return nullptr;
        if (w->threadId != NerPlatformThreadId()) {
            NerSetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        nc = w->ncPaint;
        w->ncPaint = false;
    }
    if (nc)
        Deliver(hwnd, WM_NCPAINT, 1, 0, 0);
    HDC hdc;
    bool erase;
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return nullptr;
        // The region is copied for the DC and then cleared before any drawing, so what is
        // invalidated during the paint starts a new cycle instead of being wiped.
        Region rgn = w->update;
        erase = w->erase;
        w->update.Clear();
        w->erase = false;
        w->internalPaint = false;
        hdc = MakeDcLocked(w, false, true, &rgn);
        *ps = PAINTSTRUCT{};
        ps->hdc = hdc;
        ps->rcPaint = rgn.Box();
        // Hides the caret while its window is being painted; EndPaint takes the count back.
        if (w->queue->caret.hwnd == hwnd)
            ++w->queue->caret.hideCount;
    }
    ps->fErase = erase ? TRUE : FALSE;
    // A nonzero answer means that the handler erased the background. Otherwise fErase stays TRUE
    // and tells the caller to do it.
    if (erase && Deliver(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0, 0) != 0)
        ps->fErase = FALSE;
    return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
    if (ps == nullptr)
        return FALSE;
    UserLock lock;
    if (Window* w = ValidWindow(hwnd)) {
        // The whole bounding box handed out by BeginPaint counts as drawn; FlushDamage later
        // passes it to the backend.
        AddDamageLocked(w, ps->rcPaint);
        // The check for a positive count keeps it from going below zero if the caret came to this
        // window after BeginPaint.
        if (w->queue->caret.hwnd == hwnd && w->queue->caret.hideCount > 0)
            --w->queue->caret.hideCount;
    }
    // Outside the window check, so the DC is released even when the window was destroyed during
    // the paint.
    FreeDcLocked(ps->hdc);
    return TRUE;
}

BOOL LockWindowUpdate(HWND) {
    return TRUE;
}
