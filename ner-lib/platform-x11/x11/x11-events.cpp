// The server's events, as the layer's sink hears them: exposes and configures of the surfaces
// (the server's echoes of the layer's own moves left out), the window manager's close and ping,
// focus, the pointer with its buttons, wheel and crossings, keys through xkbcommon, and changes
// of the monitor (size, work area, Xft.dpi) and of the keymap.
#include <unistd.h>

#include <algorithm>

#include "platform-x11/x11/x11-internal.h"
#include "platform-x11/x11/x11-selection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>

namespace NER::gui {

namespace {

bool Same(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Root coordinates are the layer's screen coordinates: one screen, its origin at 0,0.
POINT Root(int x, int y) {
    return POINT{x, y};
}

void OnConfigure(CNerX11Backend::Impl& m, X11Surface& s, const XConfigureEvent& e) {
    int x = e.x, y = e.y;
    if (!e.send_event && s.parent != m.root) {
        // Inside a window manager's frame: the place on the screen, asked of the server.
        ::Window child = 0;
        XTranslateCoordinates(m.display, s.window, m.root, 0, 0, &x, &y, &child);
    }
    RECT r{x, y, x + e.width, y + e.height};
    // The answer to a request the server has carried out: those before it had theirs. It stays
    // until a later answer comes, as a window manager may answer one request twice (the real
    // event and its own).
    auto& pending = s.requested;
    auto echo = std::find_if(pending.begin(), pending.end(), [&](const X11PlaceRequest& q) {
        return q.serial <= e.serial && Same(q.rect, r);
    });
    if (echo != pending.end()) {
        pending.erase(pending.begin(), echo);
        return;
    }
    // A move of the layer's that the server had not carried out yet takes the window where it
    // asked, whatever this was; its own answer tells where the window went.
    bool superseded = std::any_of(pending.begin(), pending.end(),
                                  [&](const X11PlaceRequest& q) { return q.move && q.serial > e.serial; });
    // The requests carried out by now whose answer this is not had theirs already, or had none
    // (they changed nothing), or a window manager answered them with another place: an answer
    // that still matched one of them would be another client's change.
    std::erase_if(pending, [&](const X11PlaceRequest& q) { return q.serial <= e.serial; });
    if (superseded || Same(r, s.rect))
        return;
    s.rect = r;
    // What a window manager tells of a window it minimised is the place of its icon, if any;
    // taken as the window's own, the layer sized the window to it, within its least size, and
    // kept that as its normal size.
    if (s.wmState == IconicState)
        return;
    if (m.sink != nullptr)
        m.sink->OnConfigure(s.id, r);
}

} // namespace

long CNerX11Backend::Impl::WindowState(const X11Surface& s) {
    std::vector<long> state;
    return X11ReadLongs(display, s.window, atoms.wmState, atoms.wmState, state) && !state.empty() ? state[0]
                                                                                                  : 0;
}

namespace {

void OnClientMessage(CNerX11Backend::Impl& m, X11Surface& s, XClientMessageEvent& e) {
    if (e.message_type != m.atoms.wmProtocols || e.format != 32)
        return;
    auto protocol = static_cast<Atom>(e.data.l[0]);
    if (protocol == m.atoms.wmDeleteWindow) {
        if (m.sink != nullptr)
            m.sink->OnClose(s.id);
    } else if (protocol == m.atoms.netWmPing) {
        // Answered to the root, so the window manager knows the program lives.
        XEvent reply{};
        reply.xclient = e;
        reply.xclient.window = m.root;
        XSendEvent(m.display, m.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &reply);
        XFlush(m.display);
    }
}

void OnButton(CNerX11Backend::Impl& m, X11Surface& s, const XButtonEvent& e, bool down) {
    m.userTime = e.time;
    if (m.sink == nullptr)
        return;
    // A docked icon moves with its tray, which tells it nothing: its place is asked first.
    if (s.kind == NerSurfaceKind::TrayIcon)
        m.TrayRefreshPlace(s);
    POINT p = Root(e.x_root, e.y_root);
    switch (e.button) {
    case Button1:
        m.sink->OnMouseButton(s.id, p, NerMouseButton::Left, down);
        break;
    case Button2:
        m.sink->OnMouseButton(s.id, p, NerMouseButton::Middle, down);
        break;
    case Button3:
        m.sink->OnMouseButton(s.id, p, NerMouseButton::Right, down);
        break;
    case Button4:
    case Button5:
        if (down)
            m.sink->OnMouseWheel(s.id, p, e.button == Button4 ? 120 : -120, false);
        break;
    case 6:
    case 7:
        if (down)
            m.sink->OnMouseWheel(s.id, p, e.button == 6 ? -120 : 120, true);
        break;
    case 8:
    case 9:
        m.sink->OnMouseButton(s.id, p, e.button == 8 ? NerMouseButton::X1 : NerMouseButton::X2, down);
        break;
    default:
        break;
    }
}

void OnKey(CNerX11Backend::Impl& m, const XKeyEvent& e, bool down) {
    m.userTime = e.time;
    NerX11Key key = m.keyboard.Translate(e.keycode, e.state, down);
    if (e.keycode < m.keysDown.size())
        m.keysDown[e.keycode] = down;
    if (key.vk != 0 && m.sink != nullptr)
        m.sink->OnKey(key.vk, key.scan, key.extended, down, key.text);
}

// A key released while no window of the program had the focus (the window its press closed was
// gone) sent its release nowhere: the release is handed on when a window takes the focus, else
// the key's next press would count as a repeat of the old one.
void HandOnReleasesMissed(CNerX11Backend::Impl& m) {
    if (m.keysDown.none())
        return;
    char keymap[32] = {};
    XQueryKeymap(m.display, keymap);
    for (unsigned code = 0; code < m.keysDown.size(); ++code) {
        if (!m.keysDown[code] || (keymap[code / 8] & (1 << (code % 8))) != 0)
            continue;
        m.keysDown[code] = false;
        NerX11Key key = m.keyboard.Translate(code, 0, false);
        if (key.vk != 0 && m.sink != nullptr)
            m.sink->OnKey(key.vk, key.scan, key.extended, false, std::u16string());
    }
}

void OnFocus(CNerX11Backend::Impl& m, X11Surface& s, const XFocusChangeEvent& e, bool in) {
    if (in)
        HandOnReleasesMissed(m);
    // Focus moving inside the window, or to the pointer's window, or grabs: not the window's.
    if (e.detail == NotifyInferior || e.detail == NotifyPointer || e.detail == NotifyPointerRoot ||
        e.detail == NotifyDetailNone || e.mode == NotifyGrab || e.mode == NotifyUngrab)
        return;
    // A focus the server or a window manager gave before the layer's last ask was carried out
    // (an owner's map answered after the popup shown with it had asked): the window has it for
    // a moment only, and activating it again would take the activation from the asker.
    if (in && m.FocusSuperseded(s, e.serial))
        return;
    if (in) {
        m.focus = s.id;
    } else if (m.focus == s.id) {
        m.focus = 0;
    } else {
        return;
    }
    if (m.sink != nullptr)
        m.sink->OnFocus(s.id, in);
}

void ReloadKeymap(CNerX11Backend::Impl& m) {
    std::string error;
    if (!m.keyboard.LoadFromServer(XGetXCBConnection(m.display), error))
        std::fprintf(stderr, "x11 backend: the changed keymap was not read: %s\n", error.c_str());
}

void OnRootEvent(CNerX11Backend::Impl& m, XEvent& e) {
    bool changed = false;
    if (e.type == PropertyNotify)
        changed = e.xproperty.atom == m.atoms.resourceManager || e.xproperty.atom == m.atoms.netWorkarea;
    else if (e.type == ConfigureNotify)
        changed = true;
    else
        changed = m.TakeMonitorEvent(e);
    if (!changed)
        return;
    m.LoadMonitors();
    if (m.sink != nullptr)
        m.sink->OnMonitorsChanged();
}

// The last of the pointer moves waiting for one window (the layer wants where it is, not where
// it was).
void SkipToLastMotion(Display* d, XEvent& e) {
    while (XEventsQueued(d, QueuedAlready) > 0) {
        XEvent next;
        XPeekEvent(d, &next);
        if (next.type != MotionNotify || next.xmotion.window != e.xmotion.window)
            break;
        XNextEvent(d, &e);
    }
}

} // namespace

void CNerX11Backend::Impl::Handle(XEvent& e) {
    if (xkbEventBase >= 0 && e.type == xkbEventBase) {
        int kind = reinterpret_cast<XkbAnyEvent*>(&e)->xkb_type;
        if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify)
            ReloadKeymap(*this);
        return;
    }
    if (e.type == MappingNotify) {
        XRefreshKeyboardMapping(&e.xmapping);
        if (e.xmapping.request != MappingPointer)
            ReloadKeymap(*this);
        return;
    }
    if (shmCompletion >= 0 && e.type == shmCompletion)
        return;
    if (selection != nullptr && selection->Handle(e))
        return;
    if (TrayHandle(e))
        return;
    if (e.xany.window == root) {
        OnRootEvent(*this, e);
        return;
    }
    if (fenceWindow != 0 && e.xany.window == fenceWindow) {
        if (e.type == ConfigureNotify)
            FenceAnswered(e.xconfigure.width);
        return;
    }
    X11Surface* s = FindWindow(e.xany.window);
    if (s == nullptr)
        return;
    switch (e.type) {
    case Expose:
        if (sink != nullptr)
            sink->OnExpose(s->id, RECT{e.xexpose.x, e.xexpose.y, e.xexpose.x + e.xexpose.width,
                                       e.xexpose.y + e.xexpose.height});
        break;
    case ConfigureNotify:
        if (e.xconfigure.window == s->window)
            OnConfigure(*this, *s, e.xconfigure);
        break;
    case ReparentNotify:
        s->parent = e.xreparent.parent;
        break;
    case MapNotify:
        s->mapped = true;
        // Under a window manager only it maps the window: the restore or show asked is done, or
        // the window shown minimised shows as a normal one, which its normal state, told before
        // or after, makes a restore.
        if (s->awaiting && e.xmap.serial >= s->askedSerial &&
            (s->asked == NormalState || (s->asked == IconicState && s->askedByMap))) {
            s->awaiting = false;
            if (s->wmState == NormalState && s->minimized && s->shown && sink != nullptr)
                sink->OnRestored(s->id);
        }
        if (s->wantFocus)
            Focus(*s);
        break;
    case UnmapNotify:
        s->mapped = false;
        if (s->awaiting && e.xunmap.serial >= s->askedSerial) {
            if (s->asked == IconicState) {
                s->awaiting = false;
            } else if (s->asked == NormalState && s->shown && !s->minimized && ManagerRuns()) {
                // The window manager took down a window the layer had asked back since: the
                // restore reached it while the window still showed, before the minimise asked
                // ahead of it was carried out, and changed nothing. It is asked again.
                AskState(*s, NormalState);
                XMapWindow(display, s->window);
                XFlush(display);
            }
        }
        break;
    case PropertyNotify:
        if (e.xproperty.atom == atoms.wmState) {
            const long state = e.xproperty.state == PropertyNewValue ? WindowState(*s) : WithdrawnState;
            const bool wasIconic = s->wmState == IconicState;
            s->wmState = state;
            if (s->awaiting) {
                // Read before the window manager answered the layer's last request, this tells
                // of the state it had before (an icon made of a window shown minimised, read
                // after its restore was asked, is no minimise of the window manager's).
                if (state == s->asked)
                    s->awaiting = false;
            } else if (state == NormalState && s->minimized && s->shown && sink != nullptr) {
                // The window manager gave the minimised window back its normal state itself, or
                // minimised a shown window the layer had not.
                sink->OnRestored(s->id);
            } else if (state == IconicState && !wasIconic && !s->minimized && s->shown && sink != nullptr) {
                sink->OnMinimized(s->id);
            }
        }
        break;
    case ClientMessage:
        OnClientMessage(*this, *s, e.xclient);
        break;
    case FocusIn:
    case FocusOut:
        OnFocus(*this, *s, e.xfocus, e.type == FocusIn);
        break;
    case KeyPress:
    case KeyRelease:
        OnKey(*this, e.xkey, e.type == KeyPress);
        break;
    case ButtonPress:
    case ButtonRelease:
        OnButton(*this, *s, e.xbutton, e.type == ButtonPress);
        break;
    case MotionNotify:
        SkipToLastMotion(display, e);
        // The layer finds the window under the pointer by its place: a docked icon's is asked
        // first, as for a click (its tray moves it and tells it nothing), or the pointer resting
        // on it would be taken for resting beside it and its tip never shown.
        if (s->kind == NerSurfaceKind::TrayIcon)
            TrayRefreshPlace(*s);
        if (sink != nullptr)
            sink->OnMouseMove(s->id, Root(e.xmotion.x_root, e.xmotion.y_root));
        break;
    case EnterNotify:
        if (s->kind == NerSurfaceKind::TrayIcon)
            TrayRefreshPlace(*s);
        if (sink != nullptr && e.xcrossing.mode != NotifyGrab)
            sink->OnMouseMove(s->id, Root(e.xcrossing.x_root, e.xcrossing.y_root));
        break;
    case LeaveNotify:
        // Leaving for a window inside, or because of a grab, is no leaving.
        if (sink != nullptr && e.xcrossing.mode == NotifyNormal && e.xcrossing.detail != NotifyInferior) {
            // Where the pointer went: X reports no motion outside the program's windows, and
            // GetCursorPos must not keep answering the last point inside them.
            sink->OnMouseMove(s->id, Root(e.xcrossing.x_root, e.xcrossing.y_root));
            sink->OnMouseLeftSurfaces();
        }
        break;
    default:
        break;
    }
}

void CNerX11Backend::PumpEvents() {
    if (!m->OnThread("PumpEvents"))
        return;
    uint64_t v = 0;
    (void)!::read(m->wakeFd, &v, sizeof v);
    // What the sink does may make requests and read more events; each is taken as it comes.
    while (XPending(m->display) > 0) {
        XEvent e;
        XNextEvent(m->display, &e);
        m->Handle(e);
    }
}

} // namespace NER::gui
