// Surfaces as X windows: made with the properties desktops read (protocols, no decorations,
// class, title, type, owner), shown, moved, stacked, shaped, given icons and cursors, activated,
// and their moves and sizes handed to a window manager.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform-x11/x11/x11-internal.h"
#include "platform-x11/x11/x11-selection.h"

#include <X11/extensions/shape.h>

namespace NER::gui {

namespace {

constexpr long kEventMask = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask |
                            ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask | FocusChangeMask | PropertyChangeMask;

// _NET_WM_MOVERESIZE's directions for WMSZ_LEFT ... WMSZ_BOTTOMRIGHT, and its move.
constexpr long kMoveResizeEdge[] = {-1, 7, 3, 1, 0, 2, 5, 6, 4};
constexpr long kMoveResizeMove = 8;

bool Managed(const X11Surface& s) {
    return s.kind == NerSurfaceKind::TopLevel;
}

// The surfaces that take the keyboard when the layer activates them: a window manager's windows,
// and a popup the layer makes active (a balloon shown with its activation), which no window
// manager manages and so none gives the keyboard. Left where it was, the keyboard stayed with the
// popup's owner while the layer sent the keys to the popup, and a window manager activating the
// owner again changed nothing on the server, so the layer never heard of it.
bool TakesFocus(const X11Surface& s) {
    return s.kind == NerSurfaceKind::TopLevel || s.kind == NerSurfaceKind::Popup;
}

// The ConfigureNotify the server answers the request about to be made with carries the place
// last asked for; it is the server's echo, not a change to tell the layer of.
void ExpectEcho(Display* d, X11Surface& s, bool move) {
    const RECT& r = s.rect;
    s.requested.push_back(X11PlaceRequest{NextRequest(d),
                                          RECT{r.left, r.top, r.left + std::max<int>(1, r.right - r.left),
                                               r.top + std::max<int>(1, r.bottom - r.top)},
                                          move});
    while (s.requested.size() > 32)
        s.requested.pop_front();
}

// WM_NORMAL_HINTS: where the layer put the window, for a window manager placing it, and the
// sizes the window keeps within once the layer told them, for one sizing it.
void SetNormalHints(Display* d, const X11Surface& s) {
    XSizeHints size{};
    size.flags = USPosition | USSize | PPosition | PSize;
    size.x = s.rect.left;
    size.y = s.rect.top;
    size.width = std::max<int>(1, s.rect.right - s.rect.left);
    size.height = std::max<int>(1, s.rect.bottom - s.rect.top);
    if (s.sizeLimits) {
        size.flags |= PMinSize | PMaxSize;
        size.min_width = s.minTrack.cx;
        size.min_height = s.minTrack.cy;
        size.max_width = s.maxTrack.cx;
        size.max_height = s.maxTrack.cy;
    }
    XSetWMNormalHints(d, s.window, &size);
}

// Whether the limits differ from the surface's; taken as its own then.
bool TakeSizeLimits(X11Surface& s, SIZE minTrack, SIZE maxTrack) {
    SIZE least{std::max<LONG>(1, minTrack.cx), std::max<LONG>(1, minTrack.cy)};
    SIZE most{std::max(maxTrack.cx, least.cx), std::max(maxTrack.cy, least.cy)};
    if (s.sizeLimits && least.cx == s.minTrack.cx && least.cy == s.minTrack.cy && most.cx == s.maxTrack.cx &&
        most.cy == s.maxTrack.cy)
        return false;
    s.sizeLimits = true;
    s.minTrack = least;
    s.maxTrack = most;
    return true;
}

void SetAtomProperty(Display* d, ::Window w, Atom property, const std::vector<Atom>& values) {
    std::vector<long> items(values.begin(), values.end());
    XChangeProperty(d, w, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(items.data()), static_cast<int>(items.size()));
}

void SetTitle(CNerX11Backend::Impl& m, ::Window w, const std::u16string& title) {
    std::string utf8 = X11Utf8(title);
    XChangeProperty(m.display, w, m.atoms.netWmName, m.atoms.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    XChangeProperty(m.display, w, m.atoms.netWmIconName, m.atoms.utf8String, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
    // WM_NAME is Latin-1 for those who read no other.
    std::string latin;
    for (char16_t c : title)
        latin.push_back(c < 0x100 ? static_cast<char>(c) : '?');
    XChangeProperty(m.display, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(latin.data()), static_cast<int>(latin.size()));
}

// An owned window is a dialog in front of its owner, for the window manager to keep it there.
void SetOwnerProperties(CNerX11Backend::Impl& m, X11Surface& s, NerSurfaceId ownerId) {
    X11Surface* owner = m.Find(ownerId);
    if (owner != nullptr)
        XSetTransientForHint(m.display, s.window, owner->window);
    else
        XDeleteProperty(m.display, s.window, m.atoms.wmTransientFor);
    SetAtomProperty(m.display, s.window, m.atoms.netWmWindowType,
                    {owner != nullptr ? m.atoms.netWmWindowTypeDialog : m.atoms.netWmWindowTypeNormal});
}

// The state a window manager gives a managed window when it is mapped from withdrawn.
void SetInitialState(Display* d, ::Window w, bool iconic) {
    XWMHints wm{};
    wm.flags = InputHint | StateHint;
    wm.input = True;
    wm.initial_state = iconic ? IconicState : NormalState;
    XSetWMHints(d, w, &wm);
}

// What a window manager reads of a managed window before it maps it.
void SetManagedProperties(CNerX11Backend::Impl& m, X11Surface& s, const NerSurfaceDesc& desc) {
    Display* d = m.display;
    Atom protocols[] = {m.atoms.wmDeleteWindow, m.atoms.netWmPing};
    XSetWMProtocols(d, s.window, protocols, 2);
    // No decorations: the layer draws the window's frame itself.
    long motif[5] = {2 /* decorations given */, 0, 0 /* none */, 0, 0};
    XChangeProperty(d, s.window, m.atoms.motifWmHints, m.atoms.motifWmHints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    std::string cls = X11Utf8(desc.className);
    XClassHint hint{const_cast<char*>(m.programName.c_str()), const_cast<char*>(cls.c_str())};
    XSetClassHint(d, s.window, &hint);
    SetNormalHints(d, s);
    SetInitialState(d, s.window, false);
    char host[256] = "";
    if (gethostname(host, sizeof host - 1) == 0) {
        XChangeProperty(d, s.window, m.atoms.wmClientMachine, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(host),
                        static_cast<int>(strnlen(host, sizeof host)));
    }
    long pid = static_cast<long>(getpid());
    XChangeProperty(d, s.window, m.atoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    SetOwnerProperties(m, s, desc.owner);
    if (desc.topmost)
        SetAtomProperty(d, s.window, m.atoms.netWmState, {m.atoms.netWmStateAbove});
}

} // namespace

void CNerX11Backend::Impl::AskFocus(X11Surface& s, bool mapping) {
    for (auto& [id, other] : surfaces) {
        if (id == s.id)
            continue;
        if (other.wantFocus && Managed(other) && !other.mapped && ManagerRuns()) {
            other.focusYielded = true;
            other.yieldFence = AskFence();
        }
        other.wantFocus = false;
    }
    s.focusYielded = false;
    focusAsked = s.id;
    focusAskedSerial = 0;
    if (s.mapped && !mapping) {
        Focus(s);
    } else {
        s.wantFocus = true;
    }
}

bool CNerX11Backend::Impl::FocusSuperseded(X11Surface& s, unsigned long serial) {
    const bool yielded = s.focusYielded;
    s.focusYielded = false;
    if (focusAsked == 0 || focusAsked == s.id)
        return false;
    X11Surface* asked = Find(focusAsked);
    if (asked == nullptr || !asked->shown || asked->minimized)
        return false;
    if (asked->wantFocus || serial < focusAskedSerial)
        return true;
    if (!yielded)
        return false;
    // The window manager focused the window it took the map of after the layer's ask was
    // carried out, so the keyboard left the window asked for: it is asked again (the record of
    // the keyboard cleared, as the server no longer gives it to that window).
    if (asked->mapped) {
        focus = 0;
        Focus(*asked);
    }
    return true;
}

namespace {

// The widths fences take in turn: a width names the last fence asked with it, as fewer than
// that many are ever out at once.
constexpr unsigned long kFenceWidths = 1024;

int FenceWidth(unsigned long fence) {
    return 1 + static_cast<int>(fence % kFenceWidths);
}

} // namespace

unsigned long CNerX11Backend::Impl::AskFence() {
    if (fenceWindow == 0) {
        XSetWindowAttributes a{};
        a.event_mask = StructureNotifyMask;
        a.override_redirect = False;
        fenceWindow = XCreateWindow(display, root, -1, -1, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                    CWEventMask | CWOverrideRedirect, &a);
    }
    ++fencesAsked;
    XResizeWindow(display, fenceWindow, static_cast<unsigned>(FenceWidth(fencesAsked)), 1);
    XFlush(display);
    return fencesAsked;
}

void CNerX11Backend::Impl::FenceAnswered(int width) {
    // The window manager takes the requests in their order: the latest fence of the width is
    // answered, and every one before it.
    for (unsigned long fence = fencesAsked; fence > fencesAnswered && fencesAsked - fence < kFenceWidths;
         --fence) {
        if (FenceWidth(fence) != width)
            continue;
        fencesAnswered = fence;
        for (auto& [id, s] : surfaces)
            if (s.focusYielded && s.yieldFence <= fence)
                s.focusYielded = false;
        return;
    }
}

void CNerX11Backend::Impl::Focus(X11Surface& s) {
    s.wantFocus = false;
    focusAsked = s.id;
    focusAskedSerial = NextRequest(display);
    if (focus == s.id)
        return;
    if (Managed(s) && ManagerSupports(atoms.netActiveWindow)) {
        // The window manager decides; it is told that the program asks (source 1).
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = s.window;
        e.xclient.message_type = atoms.netActiveWindow;
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;
        e.xclient.data.l[1] = static_cast<long>(userTime);
        e.xclient.data.l[2] = 0;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        X11Trap(display, [&]() { XSetInputFocus(display, s.window, RevertToParent, CurrentTime); });
    }
    XFlush(display);
}

void CNerX11Backend::Impl::AskState(X11Surface& s, long state, bool byMap) {
    s.awaiting = s.awaiting || s.wmState != state;
    s.asked = state;
    s.askedByMap = byMap;
    s.askedSerial = NextRequest(display);
}

void CNerX11Backend::Impl::FreeShm(X11Surface& s) {
    if (s.shmImage == nullptr)
        return;
    if (s.shmBusy)
        XSync(display, False);
    XShmDetach(display, &s.shm);
    s.shmImage->data = nullptr;
    XDestroyImage(s.shmImage);
    shmdt(s.shm.shmaddr);
    s.shmImage = nullptr;
    s.shm = XShmSegmentInfo{};
    s.shmBusy = false;
}

bool CNerX11Backend::CreateSurface(NerSurfaceId id, const NerSurfaceDesc& desc) {
    if (!m->OnThread("CreateSurface") || m->Find(id) != nullptr)
        return false;
    Display* d = m->display;
    X11Surface s;
    s.id = id;
    s.kind = desc.kind;
    s.rect = desc.rect;
    s.parent = m->root;
    XSetWindowAttributes a{};
    a.background_pixmap = None; // the presents fill it; nothing flashes in between
    a.bit_gravity = NorthWestGravity;
    a.border_pixel = 0;
    a.event_mask = kEventMask;
    a.override_redirect = Managed(s) ? False : True;
    a.save_under = Managed(s) ? False : True;
    unsigned long mask =
        CWBackPixmap | CWBitGravity | CWBorderPixel | CWEventMask | CWOverrideRedirect | CWSaveUnder;
    s.window = XCreateWindow(d, m->root, desc.rect.left, desc.rect.top,
                             static_cast<unsigned>(std::max<int>(1, desc.rect.right - desc.rect.left)),
                             static_cast<unsigned>(std::max<int>(1, desc.rect.bottom - desc.rect.top)), 0,
                             m->depth, InputOutput, m->visual, mask, &a);
    if (s.window == 0)
        return false;
    if (s.kind == NerSurfaceKind::TrayIcon) {
        if (!m->TrayCreate(s, desc)) {
            XDestroyWindow(d, s.window);
            return false;
        }
    } else if (Managed(s)) {
        SetManagedProperties(*m, s, desc);
        if (m->selection != nullptr)
            m->selection->MarkDropAware(s.window);
    } else {
        SetAtomProperty(d, s.window, m->atoms.netWmWindowType,
                        {s.kind == NerSurfaceKind::Tooltip ? m->atoms.netWmWindowTypeTooltip
                                                           : m->atoms.netWmWindowTypePopupMenu});
    }
    SetTitle(*m, s.window, desc.title);
    m->byWindow[s.window] = id;
    m->surfaces[id] = s;
    XFlush(d);
    return true;
}

void CNerX11Backend::DestroySurface(NerSurfaceId id) {
    if (!m->OnThread("DestroySurface"))
        return;
    X11Surface* s = m->Find(id);
    if (s == nullptr)
        return;
    m->FreeShm(*s);
    XDestroyWindow(m->display, s->window);
    m->byWindow.erase(s->window);
    if (m->focus == id)
        m->focus = 0;
    // The server ends a grab whose window goes; the record goes with it.
    if (m->grab == id)
        m->grab = 0;
    m->surfaces.erase(id);
    XFlush(m->display);
}

void CNerX11Backend::SetSurfaceTitle(NerSurfaceId id, const std::u16string& title) {
    if (!m->OnThread("SetSurfaceTitle"))
        return;
    if (X11Surface* s = m->Find(id)) {
        SetTitle(*m, s->window, title);
        XFlush(m->display);
    }
}

void CNerX11Backend::ShowSurface(NerSurfaceId id, bool show, bool activate) {
    if (!m->OnThread("ShowSurface"))
        return;
    X11Surface* s = m->Find(id);
    if (s == nullptr)
        return;
    if (s->kind == NerSurfaceKind::TrayIcon) {
        m->TrayShow(*s, show);
        return;
    }
    if (show) {
        if (Managed(*s) && !activate) {
            // A window shown without activation asks the window manager not to focus it.
            long zero = 0;
            XChangeProperty(m->display, s->window, m->atoms.netWmUserTime, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&zero), 1);
        }
        // Where the layer put it meanwhile, for a window manager placing it.
        if (Managed(*s))
            SetNormalHints(m->display, *s);
        s->shown = true;
        s->wantFocus = false;
        if (activate && TakesFocus(*s) && !s->minimized)
            m->AskFocus(*s, true);
        const bool managerRuns = Managed(*s) && m->ManagerRuns();
        if (s->minimized && Managed(*s)) {
            // A window manager shows it as its minimised windows; without one nothing does.
            if (managerRuns) {
                SetInitialState(m->display, s->window, true);
                m->AskState(*s, IconicState, true);
                XMapWindow(m->display, s->window);
            }
        } else {
            if (managerRuns)
                m->AskState(*s, NormalState);
            XMapWindow(m->display, s->window);
        }
    } else {
        s->shown = false;
        s->wantFocus = false;
        if (Managed(*s)) {
            if (m->ManagerRuns())
                m->AskState(*s, WithdrawnState);
            XWithdrawWindow(m->display, s->window, m->screen);
        } else {
            XUnmapWindow(m->display, s->window);
        }
    }
    XFlush(m->display);
}

void CNerX11Backend::MinimizeSurface(NerSurfaceId id, bool minimized) {
    if (!m->OnThread("MinimizeSurface"))
        return;
    X11Surface* s = m->Find(id);
    if (s == nullptr || !Managed(*s) || s->minimized == minimized)
        return;
    s->minimized = minimized;
    if (minimized) {
        s->wantFocus = false;
        if (s->shown) {
            if (m->ManagerRuns()) {
                m->AskState(*s, IconicState);
                XIconifyWindow(m->display, s->window, m->screen);
            } else {
                XUnmapWindow(m->display, s->window);
            }
        }
    } else {
        // Mapped again, it comes back from the window manager's icon as from nowhere; a later
        // map from withdrawn shows it as it is.
        SetInitialState(m->display, s->window, false);
        if (s->shown) {
            if (m->ManagerRuns())
                m->AskState(*s, NormalState);
            XMapWindow(m->display, s->window);
        }
    }
    XFlush(m->display);
}

void CNerX11Backend::MoveSurface(NerSurfaceId id, RECT rect) {
    if (!m->OnThread("MoveSurface"))
        return;
    X11Surface* s = m->Find(id);
    if (s == nullptr)
        return;
    // The tray places and sizes its icons itself.
    if (s->kind == NerSurfaceKind::TrayIcon) {
        s->rect = rect;
        return;
    }
    // The place the server last told or was last asked for: a request for it again would change
    // nothing and have no answer, and would undo a change of another client's still on its way.
    if (rect.left == s->rect.left && rect.top == s->rect.top && rect.right == s->rect.right &&
        rect.bottom == s->rect.bottom)
        return;
    s->rect = rect;
    int w = std::max<int>(1, rect.right - rect.left), h = std::max<int>(1, rect.bottom - rect.top);
    ExpectEcho(m->display, *s, true);
    XMoveResizeWindow(m->display, s->window, rect.left, rect.top, static_cast<unsigned>(w),
                      static_cast<unsigned>(h));
    XFlush(m->display);
}

void CNerX11Backend::RaiseSurface(NerSurfaceId id, NerSurfaceId above) {
    if (!m->OnThread("RaiseSurface"))
        return;
    X11Surface* s = m->Find(id);
    if (s == nullptr)
        return;
    // A restack is answered with the place the window has at that point of the request stream,
    // which moves asked before it may already have changed: that is no move of the user's.
    if (s->kind != NerSurfaceKind::TrayIcon)
        ExpectEcho(m->display, *s, false);
    X11Surface* below = m->Find(above);
    if (below != nullptr && below->parent == m->root && s->parent == m->root) {
        XWindowChanges c{};
        c.sibling = below->window;
        c.stack_mode = Above;
        XReconfigureWMWindow(m->display, s->window, m->screen, CWSibling | CWStackMode, &c);
    } else {
        XRaiseWindow(m->display, s->window);
    }
    XFlush(m->display);
}

void CNerX11Backend::SetSurfaceShape(NerSurfaceId id, const std::vector<RECT>& rects) {
    if (!m->OnThread("SetSurfaceShape") || !m->shapeAvailable)
        return;
    X11Surface* s = m->Find(id);
    if (s == nullptr)
        return;
    if (rects.empty()) {
        XShapeCombineMask(m->display, s->window, ShapeBounding, 0, 0, None, ShapeSet);
    } else {
        std::vector<XRectangle> xr;
        for (const RECT& r : rects) {
            if (r.right <= r.left || r.bottom <= r.top)
                continue;
            xr.push_back(XRectangle{static_cast<short>(std::clamp<LONG>(r.left, -32768, 32767)),
                                    static_cast<short>(std::clamp<LONG>(r.top, -32768, 32767)),
                                    static_cast<unsigned short>(std::min<LONG>(r.right - r.left, 65535)),
                                    static_cast<unsigned short>(std::min<LONG>(r.bottom - r.top, 65535))});
        }
        // Rectangles that are all empty leave nothing visible.
        XShapeCombineRectangles(m->display, s->window, ShapeBounding, 0, 0, xr.data(),
                                static_cast<int>(xr.size()), ShapeSet, Unsorted);
    }
    XFlush(m->display);
}

void CNerX11Backend::SetSurfaceCursor(NerSurfaceId id, NerCursorShape shape) {
    if (!m->OnThread("SetSurfaceCursor"))
        return;
    X11Surface* s = m->Find(id);
    if (s == nullptr || (s->cursorSet && s->cursor == shape && s->cursorImage == 0))
        return;
    Cursor c = m->CursorFor(shape);
    if (c == None)
        return;
    XDefineCursor(m->display, s->window, c);
    s->cursor = shape;
    s->cursorImage = 0;
    s->cursorSet = true;
    XFlush(m->display);
}

void CNerX11Backend::SetSurfaceCursorImage(NerSurfaceId id, const NerCursorImage& image) {
    if (!m->OnThread("SetSurfaceCursorImage"))
        return;
    X11Surface* s = m->Find(id);
    if (s == nullptr || (s->cursorSet && s->cursorImage == image.key))
        return;
    Cursor c = m->CursorFor(image);
    if (c == None)
        return;
    XDefineCursor(m->display, s->window, c);
    s->cursorImage = image.key;
    s->cursorSet = true;
    XFlush(m->display);
}

void CNerX11Backend::ActivateSurface(NerSurfaceId id) {
    if (!m->OnThread("ActivateSurface"))
        return;
    X11Surface* s = m->Find(id);
    // A minimised window may be the active one; asking for it would restore it.
    if (s == nullptr || !TakesFocus(*s) || s->minimized)
        return;
    m->AskFocus(*s, false);
}

void CNerX11Backend::SetSurfaceOwner(NerSurfaceId id, NerSurfaceId owner) {
    if (!m->OnThread("SetSurfaceOwner"))
        return;
    X11Surface* s = m->Find(id);
    if (s == nullptr || !Managed(*s))
        return;
    SetOwnerProperties(*m, *s, owner);
    XFlush(m->display);
}

void CNerX11Backend::SetSurfaceIcon(NerSurfaceId id, const std::vector<NerIconImage>& images) {
    if (!m->OnThread("SetSurfaceIcon"))
        return;
    X11Surface* s = m->Find(id);
    if (s == nullptr)
        return;
    // _NET_WM_ICON: width, height and the ARGB pixels of each image, one after another.
    std::vector<long> data;
    for (const NerIconImage& i : images) {
        if (i.width <= 0 || i.height <= 0 || i.argb.size() != static_cast<size_t>(i.width) * i.height)
            continue;
        data.push_back(i.width);
        data.push_back(i.height);
        data.insert(data.end(), i.argb.begin(), i.argb.end());
    }
    if (data.empty())
        XDeleteProperty(m->display, s->window, m->atoms.netWmIcon);
    else
        XChangeProperty(m->display, s->window, m->atoms.netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    XFlush(m->display);
}

bool CNerX11Backend::BeginSurfaceMoveResize(NerSurfaceId id, POINT screen, int edge, SIZE minTrack,
                                            SIZE maxTrack) {
    if (!m->OnThread("BeginSurfaceMoveResize"))
        return false;
    X11Surface* s = m->Find(id);
    if (s == nullptr || !Managed(*s) || edge < 0 || edge > 8 || !m->ManagerSupports(m->atoms.netWmMoveResize))
        return false;
    ::Window rootOut = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(m->display, m->root, &rootOut, &child, &rx, &ry, &wx, &wy, &buttons) ||
        !(buttons & Button1Mask))
        return false;
    // The window manager sizes it within the window's limits.
    if (edge != 0 && minTrack.cx > 0 && minTrack.cy > 0 && TakeSizeLimits(*s, minTrack, maxTrack))
        SetNormalHints(m->display, *s);
    // The press's grab is ours; the window manager takes the pointer after it is let go.
    XUngrabPointer(m->display, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = s->window;
    e.xclient.message_type = m->atoms.netWmMoveResize;
    e.xclient.format = 32;
    e.xclient.data.l[0] = screen.x;
    e.xclient.data.l[1] = screen.y;
    e.xclient.data.l[2] = edge == 0 ? kMoveResizeMove : kMoveResizeEdge[edge];
    e.xclient.data.l[3] = 1; // the left button
    e.xclient.data.l[4] = 1; // asked by a program
    XSendEvent(m->display, m->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(m->display);
    return true;
}

void CNerX11Backend::SetSurfaceSizeLimits(NerSurfaceId id, SIZE minTrack, SIZE maxTrack) {
    if (!m->OnThread("SetSurfaceSizeLimits"))
        return;
    X11Surface* s = m->Find(id);
    if (s == nullptr || !Managed(*s) || !TakeSizeLimits(*s, minTrack, maxTrack))
        return;
    SetNormalHints(m->display, *s);
    XFlush(m->display);
}

bool CNerX11Backend::IsSurfaceMoveResizeActive(NerSurfaceId id) {
    if (!m->OnThread("IsSurfaceMoveResizeActive"))
        return false;
    ::Window rootOut = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned int buttons = 0;
    return m->Find(id) != nullptr &&
           XQueryPointer(m->display, m->root, &rootOut, &child, &rx, &ry, &wx, &wy, &buttons) &&
           (buttons & Button1Mask);
}

// A menu's pointer grab: the program's own windows get their events as usual (owner events),
// a press anywhere else comes to the popup, so the menu closes instead of the desktop taking it.
bool CNerX11Backend::GrabPointer(NerSurfaceId id) {
    if (!m->OnThread("GrabPointer"))
        return false;
    X11Surface* s = m->Find(id);
    if (s == nullptr)
        return false;
    int r = XGrabPointer(m->display, s->window, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                         GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    XFlush(m->display);
    if (r != GrabSuccess)
        return false;
    m->grab = id;
    return true;
}

void CNerX11Backend::UngrabPointer(NerSurfaceId id) {
    if (!m->OnThread("UngrabPointer") || m->grab != id)
        return;
    m->grab = 0;
    XUngrabPointer(m->display, CurrentTime);
    XFlush(m->display);
}

} // namespace NER::gui
