// The system tray on X: the manager is the owner of the _NET_SYSTEM_TRAY_S<screen> selection;
// a tray icon is an XEmbed client (its _XEMBED_INFO says version 0 and whether it wants to be
// mapped) that asks the manager with SYSTEM_TRAY_REQUEST_DOCK to take it, and the manager
// reparents, sizes and maps it. Clicks on it are the server's own, as on any of our windows. A
// new manager announces itself with a MANAGER message on the root; a manager's window going
// means the tray went.
#include <algorithm>

#include "platform-x11/x11/x11-internal.h"

namespace NER::gui {

namespace {

constexpr long kRequestDock = 0;
constexpr unsigned long kXembedMapped = 1;

void WatchOwner(CNerX11Backend::Impl& m) {
    m.trayOwner = XGetSelectionOwner(m.display, m.traySelection);
    if (m.trayOwner != 0) {
        // Its end is a DestroyNotify on it; a manager gone meanwhile is no tray.
        if (!X11Trap(m.display, [&] { XSelectInput(m.display, m.trayOwner, StructureNotifyMask); }))
            m.trayOwner = 0;
    }
    m.trayPresent.store(m.trayOwner != 0, std::memory_order_release);
}

void SetXembedInfo(CNerX11Backend::Impl& m, ::Window w, bool mapped) {
    unsigned long info[2] = {0, mapped ? kXembedMapped : 0};
    XChangeProperty(m.display, w, m.xembedInfo, m.xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
}

} // namespace

void CNerX11Backend::Impl::TrayInit() {
    std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    X11InternAtoms(display, {{name.c_str(), &traySelection},
                             {"_NET_SYSTEM_TRAY_OPCODE", &trayOpcode},
                             {"MANAGER", &trayManager},
                             {"_XEMBED_INFO", &xembedInfo}});
    WatchOwner(*this);
}

bool CNerX11Backend::Impl::TrayHandle(XEvent& e) {
    if (e.type == ClientMessage && e.xclient.window == root && e.xclient.message_type == trayManager &&
        e.xclient.format == 32 && static_cast<Atom>(e.xclient.data.l[1]) == traySelection) {
        WatchOwner(*this);
        if (trayOwner != 0 && sink != nullptr)
            sink->OnSystemTrayChanged(true);
        return true;
    }
    if (e.type == DestroyNotify && trayOwner != 0 && e.xdestroywindow.window == trayOwner) {
        trayOwner = 0;
        trayPresent.store(false, std::memory_order_release);
        // The server gave our docked icons back to the root, shown: they are hidden there until
        // the program docks them again.
        for (auto& [id, s] : surfaces)
            if (s.kind == NerSurfaceKind::TrayIcon) {
                s.parent = root;
                XUnmapWindow(display, s.window);
            }
        XFlush(display);
        if (sink != nullptr)
            sink->OnSystemTrayChanged(false);
        return true;
    }
    return false;
}

void CNerX11Backend::Impl::TrayRefreshPlace(X11Surface& s) {
    int x = 0, y = 0;
    ::Window child = 0;
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, s.window, &a) ||
        !XTranslateCoordinates(display, s.window, root, 0, 0, &x, &y, &child))
        return;
    RECT r{x, y, x + a.width, y + a.height};
    if (r.left == s.rect.left && r.top == s.rect.top && r.right == s.rect.right && r.bottom == s.rect.bottom)
        return;
    s.rect = r;
    if (sink != nullptr)
        sink->OnConfigure(s.id, r);
}

bool CNerX11Backend::Impl::TrayCreate(X11Surface& s, const NerSurfaceDesc& desc) {
    // The embedder, not a window manager, places it.
    XSetWindowAttributes a{};
    a.override_redirect = False;
    XChangeWindowAttributes(display, s.window, CWOverrideRedirect, &a);
    // Trays size their icons by these (without them some give one pixel).
    XSizeHints size{};
    size.flags = PMinSize | PBaseSize;
    size.min_width = size.base_width = std::max<int>(1, desc.rect.right - desc.rect.left);
    size.min_height = size.base_height = std::max<int>(1, desc.rect.bottom - desc.rect.top);
    XSetWMNormalHints(display, s.window, &size);
    SetXembedInfo(*this, s.window, false);
    return true;
}

void CNerX11Backend::Impl::TrayShow(X11Surface& s, bool show) {
    SetXembedInfo(*this, s.window, show);
    // Inside the tray the icon maps itself; on the root it waits to be docked.
    if (s.parent != root) {
        if (show)
            XMapWindow(display, s.window);
        else
            XUnmapWindow(display, s.window);
    }
    XFlush(display);
}

bool CNerX11Backend::HasSystemTray() {
    return m->trayPresent.load(std::memory_order_acquire);
}

bool CNerX11Backend::DockTrayIcon(NerSurfaceId id, RECT& placed) {
    if (!m->OnThread("DockTrayIcon"))
        return false;
    X11Surface* s = m->Find(id);
    if (s == nullptr || s->kind != NerSurfaceKind::TrayIcon)
        return false;
    // The owner may have gone since it was last seen.
    WatchOwner(*m);
    if (m->trayOwner == 0)
        return false;
    SetXembedInfo(*m, s->window, true);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = m->trayOwner;
    e.xclient.message_type = m->trayOpcode;
    e.xclient.format = 32;
    e.xclient.data.l[0] = CurrentTime;
    e.xclient.data.l[1] = kRequestDock;
    e.xclient.data.l[2] = static_cast<long>(s->window);
    bool sent = X11Trap(m->display, [&] { XSendEvent(m->display, m->trayOwner, False, NoEventMask, &e); });
    XFlush(m->display);
    placed = RECT{};
    return sent;
}

} // namespace NER::gui
