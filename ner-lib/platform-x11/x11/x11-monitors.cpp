// The monitors: XRandR 1.5's list (the screen as one monitor when the server has none), each
// with its work area (the monitor within the window manager's _NET_WORKAREA) and its DPI
// (the options' DPI for that monitor, else Xft.dpi, else the screen's size in millimetres). A changed screen,
// work area or resource database loads the list again (x11-events.cpp tells the layer).
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstdlib>

#include "platform-x11/x11/x11-internal.h"

#include <X11/extensions/Xrandr.h>

namespace NER::gui {

namespace {

bool DpiInRange(long dpi) {
    return dpi >= 24 && dpi <= 1000;
}

std::string Trimmed(const std::string& s) {
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// The work area the window manager keeps (its first desktop's), or an empty rectangle.
RECT NetWorkarea(Display* d, ::Window root, Atom netWorkarea) {
    std::vector<long> area;
    if (!X11ReadLongs(d, root, netWorkarea, XA_CARDINAL, area) || area.size() < 4 || area[2] <= 0 ||
        area[3] <= 0)
        return RECT{0, 0, 0, 0};
    return RECT{static_cast<LONG>(area[0]), static_cast<LONG>(area[1]), static_cast<LONG>(area[0] + area[2]),
                static_cast<LONG>(area[1] + area[3])};
}

// Without Xft.dpi, the DPI the screen's size in millimetres gives (what Xvfb -dpi and a
// server told the display's size set), to the nearest quarter of 96 as displays are scaled,
// and 96 when the size is missing or beyond what displays have.
UINT ScreenSizeDpi(int pixels, int millimetres) {
    if (pixels <= 0 || millimetres <= 0)
        return 96;
    double dpi = pixels * 25.4 / millimetres;
    if (!DpiInRange(std::lround(dpi)))
        return 96;
    long quarters = std::lround(dpi / 24.0);
    return static_cast<UINT>(std::max(4L, quarters) * 24);
}

} // namespace

bool CNerX11Backend::ParseMonitorDpi(const std::string& text, std::map<std::string, UINT>& out,
                                     std::string& error) {
    out.clear();
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        std::string entry = Trimmed(text.substr(at, end - at));
        at = end + 1;
        if (entry.empty())
            continue;
        size_t eq = entry.find('=');
        std::string name = eq == std::string::npos ? std::string() : Trimmed(entry.substr(0, eq));
        std::string value = eq == std::string::npos ? std::string() : Trimmed(entry.substr(eq + 1));
        char* stop = nullptr;
        errno = 0;
        long dpi = value.empty() ? 0 : std::strtol(value.c_str(), &stop, 10);
        if (name.empty() || value.empty() || errno != 0 || stop == nullptr || *stop != 0 ||
            !DpiInRange(dpi)) {
            error = "\"" + entry + "\" is no monitor DPI: NAME=DPI with a DPI from 24 to 1000";
            out.clear();
            return false;
        }
        out[name] = static_cast<UINT>(dpi);
    }
    return true;
}

void CNerX11Backend::Impl::OpenMonitors() {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase) && XRRQueryVersion(display, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        randrEventBase = eventBase;
        // Monitors set with RRSetMonitor, outputs and modes all end in a screen change notice.
        XRRSelectInput(display, root,
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    }
    LoadMonitors();
}

bool CNerX11Backend::Impl::TakeMonitorEvent(XEvent& e) {
    if (randrEventBase < 0)
        return false;
    if (e.type == randrEventBase + RRScreenChangeNotify) {
        // Xlib's idea of the screen's size follows only through this.
        XRRUpdateConfiguration(&e);
        return true;
    }
    return e.type == randrEventBase + RRNotify;
}

void CNerX11Backend::Impl::LoadMonitors() {
    struct Found {
        RECT rect;
        bool primary;
        std::string name;
    };
    std::vector<Found> found;
    if (randrEventBase >= 0) {
        int count = 0;
        XRRMonitorInfo* list = XRRGetMonitors(display, root, True, &count);
        for (int i = 0; list != nullptr && i < count; ++i) {
            const XRRMonitorInfo& mi = list[i];
            if (mi.width <= 0 || mi.height <= 0)
                continue;
            std::string name;
            if (char* n = mi.name != 0 ? XGetAtomName(display, mi.name) : nullptr) {
                name = n;
                XFree(n);
            }
            found.push_back({RECT{mi.x, mi.y, mi.x + mi.width, mi.y + mi.height}, mi.primary != 0, name});
        }
        if (list != nullptr)
            XRRFreeMonitors(list);
    }
    if (found.empty())
        found.push_back(
            {RECT{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)}, true, ""});
    // The primary monitor comes first, as the layer's first monitor and DISPLAY1.
    for (size_t i = 1; i < found.size(); ++i)
        if (found[i].primary && !found[0].primary)
            std::swap(found[0], found[i]);
    found[0].primary = true;

    RECT area = NetWorkarea(display, root, atoms.netWorkarea);
    UINT xft = X11XftDpi(display, root, atoms.resourceManager);
    if (xft == 0)
        xft = ScreenSizeDpi(DisplayWidth(display, screen), DisplayWidthMM(display, screen));
    std::vector<NerMonitorDesc> descs;
    for (size_t i = 0; i < found.size(); ++i) {
        NerMonitorDesc d;
        d.rect = found[i].rect;
        d.work = d.rect;
        if (area.right > area.left) {
            RECT w{std::max(d.rect.left, area.left), std::max(d.rect.top, area.top),
                   std::min(d.rect.right, area.right), std::min(d.rect.bottom, area.bottom)};
            // A work area that leaves nothing of this monitor says nothing about it.
            if (w.left < w.right && w.top < w.bottom)
                d.work = w;
        }
        d.primary = i == 0 && found[i].primary;
        std::string device = "DISPLAY" + std::to_string(i + 1);
        d.device = u"\\\\.\\";
        for (char c : device)
            d.device.push_back(static_cast<char16_t>(c));
        d.dpi = xft != 0 ? xft : 96;
        auto byName = options.monitorDpi.find(found[i].name);
        auto byDevice = options.monitorDpi.find(device);
        if (!found[i].name.empty() && byName != options.monitorDpi.end())
            d.dpi = byName->second;
        else if (byDevice != options.monitorDpi.end())
            d.dpi = byDevice->second;
        descs.push_back(d);
    }
    std::lock_guard<std::mutex> g(monitorLock);
    monitors = std::move(descs);
}

} // namespace NER::gui
