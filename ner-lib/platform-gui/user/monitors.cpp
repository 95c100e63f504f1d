// Monitors with their own DPI, from the backend (one 1280 x 1024 monitor at 96 DPI without
// one), and the DPI of windows. A top-level that moves onto a monitor of another DPI gets
// WM_DPICHANGED (winpos.cpp); a change of the monitors reaches every top-level on its thread.
#include <algorithm>

#include "platform-gui/api/win-gdi.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// The thread's awareness as its number (-1 unaware ... -4 per-monitor v2).
thread_local intptr_t t_awareness = -4;

// Area shared by two rectangles, in square pixels. The width is widened first, so the product is
// computed in 64 bits: 65536 x 65536 would not fit in 32.
int64_t Overlap(const RECT& a, const RECT& b) {
    RECT i = RectIntersect(a, b);
    return static_cast<int64_t>(i.right - i.left) * (i.bottom - i.top);
}

// Squared distance from a point to the nearest pixel of a rectangle, 0 inside it. The right and
// bottom edges are exclusive, hence the + 1: for a rectangle from 0 to 1280, x = 1279 gives 0, x =
// 1280 gives 1 and x = -3 gives 3, which is squared to 9.
int64_t Distance(const RECT& r, POINT p) {
    int64_t dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
    int64_t dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

} // namespace

// Fills the monitor table on first use and returns at once while it is loaded. The caller holds
// the user lock. The functions below call it before they read the table, so none of them depends
// on an earlier call.
void LoadMonitorsLocked() {
    UserState& st = State();
    if (st.monitorsLoaded)
        return;
    std::vector<NerMonitorDesc> list;
    if (st.backend != nullptr) {
        // Asked with the lock let go would let two threads load at once; the backends answer
        // from what they hold without calling back.
        st.backend->GetMonitors(list);
    }
    // Reached both without a backend and with a backend that reports nothing, so the table holds
    // at least one monitor after a load.
    if (list.empty()) {
        NerMonitorDesc d;
        d.rect = RECT{0, 0, 1280, 1024};
        d.work = d.rect;
        d.dpi = 96;
        d.primary = true;
        d.device = u"\\\\.\\DISPLAY1";
        list.push_back(d);
    }
    std::vector<uintptr_t> old;
    // The handles are gathered first so that the table is not changed while it is being walked.
    // Deleting the records ends the life of any MonitorRec pointer taken before the reload; such
    // pointers must not be kept once the lock is released.
    st.monitors.ForEach([&](uintptr_t h, MonitorRec*) { old.push_back(h); });
    for (uintptr_t h : old)
        delete st.monitors.Remove(h);
    // Exactly the case of no flagged monitor is repaired: the first in the list becomes primary.
    // The system DPI, the primary work area and MONITOR_DEFAULTTOPRIMARY look for that flag.
    bool primary = std::any_of(list.begin(), list.end(), [](const NerMonitorDesc& d) { return d.primary; });
    for (size_t i = 0; i < list.size(); ++i) {
        auto* m = new MonitorRec{list[i]};
        if (!primary && i == 0)
            m->desc.primary = true;
        st.monitors.Add(m);
    }
    st.monitorsLoaded = true;
}

UINT SystemDpiLocked() {
    LoadMonitorsLocked();
    UINT dpi = USER_DEFAULT_SCREEN_DPI;
    State().monitors.ForEach([&](uintptr_t, MonitorRec* m) {
        if (m->desc.primary)
            dpi = m->desc.dpi;
    });
    return dpi;
}

// One walk gathers three candidates: the largest overlap, the primary, and the monitor nearest to
// the rectangle's centre. An overlap wins whatever the flags say; the flags choose only when
// nothing overlaps, and MONITOR_DEFAULTTONULL then falls through to null.
HMONITOR MonitorForRectLocked(const RECT& r, DWORD flags) {
    LoadMonitorsLocked();
    uintptr_t best = 0, primary = 0, nearest = 0;
    int64_t bestArea = 0, nearestDist = -1;
    POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    State().monitors.ForEach([&](uintptr_t h, MonitorRec* m) {
        int64_t a = Overlap(r, m->desc.rect);
        // The strict comparison leaves a tie with the monitor visited first, and an overlap of 0
        // is not a match.
        if (a > bestArea) {
            bestArea = a;
            best = h;
        }
        if (m->desc.primary)
            primary = h;
        int64_t d = Distance(m->desc.rect, centre);
        // A distance of -1 means that no monitor has been measured yet, so the first one is taken
        // however far away it is.
        if (nearestDist < 0 || d < nearestDist) {
            nearestDist = d;
            nearest = h;
        }
    });
    // A point (an empty rectangle) lies in the monitor that contains it.
    if (best == 0 && r.left == r.right && r.top == r.bottom) {
        // An empty rectangle has no area, so the walk above cannot have found it a monitor.
        // PtInRect excludes the right and bottom edges: with monitors meeting at x = 1280, that
        // column belongs to the right one.
        State().monitors.ForEach([&](uintptr_t h, MonitorRec* m) {
            if (best == 0 && PtInRect(&m->desc.rect, POINT{r.left, r.top}))
                best = h;
        });
    }
    if (best != 0)
        return reinterpret_cast<HMONITOR>(best);
    if (flags == MONITOR_DEFAULTTOPRIMARY)
        return reinterpret_cast<HMONITOR>(primary);
    if (flags == MONITOR_DEFAULTTONEAREST)
        return reinterpret_cast<HMONITOR>(nearest);
    return nullptr;
}

// A window takes the DPI of the monitor its centre is on (the nearest one when the centre is
// off every monitor), so that it changes once, when the centre crosses, whichever way it moves.
UINT DpiOfRectLocked(const RECT& r) {
    POINT c{r.left + (r.right - r.left) / 2, r.top + (r.bottom - r.top) / 2};
    // The centre is passed as an empty rectangle, so overlap plays no part: the monitor containing
    // the point is taken, or else the nearest.
    HMONITOR m = MonitorForRectLocked(RECT{c.x, c.y, c.x, c.y}, MONITOR_DEFAULTTONEAREST);
    MonitorRec* rec = State().monitors.Get(HandleValue(m));
    return rec != nullptr ? rec->desc.dpi : USER_DEFAULT_SCREEN_DPI;
}

// The bounding box of the monitors in screen coordinates. Left or top can be negative: {-1920, 0,
// 0, 1080} and {0, 0, 1280, 1024} give {-1920, 0, 1280, 1080}.
RECT VirtualScreenLocked() {
    LoadMonitorsLocked();
    RECT virt{0, 0, 0, 0};
    State().monitors.ForEach([&](uintptr_t, MonitorRec* m) { virt = RectUnion(virt, m->desc.rect); });
    return virt;
}

RECT PrimaryWorkLocked() {
    LoadMonitorsLocked();
    RECT work{0, 0, 1280, 1024};
    State().monitors.ForEach([&](uintptr_t, MonitorRec* m) {
        if (m->desc.primary)
            work = m->desc.work;
    });
    return work;
}

// Leaves info untouched when the handle is unknown. It does not write cbSize, which
// GetMonitorInfoW reads again afterwards.
bool MonitorInfoLocked(HMONITOR monitor, MONITORINFO& info) {
    LoadMonitorsLocked();
    MonitorRec* m = State().monitors.Get(HandleValue(monitor));
    if (m == nullptr)
        return false;
    info.rcMonitor = m->desc.rect;
    info.rcWork = m->desc.work;
    info.dwFlags = m->desc.primary ? MONITORINFOF_PRIMARY : 0;
    return true;
}

// The backend's monitors changed: load them again and tell the windows whose DPI changed.
void MonitorsChanged() {
    // Filled under the lock and used after it is released, since the messages run window
    // procedures. Handles are kept rather than Window pointers because a window may be gone by
    // then.
    std::vector<std::pair<HWND, std::pair<UINT, UINT>>> changed;
    std::vector<HWND> tops;
    {
        UserLock lock;
        // Without clearing the flag the load would return early and keep the old monitors.
        State().monitorsLoaded = false;
        LoadMonitorsLocked();
        for (HWND t : State().topLevels) {
            Window* w = WindowOf(t);
            if (w == nullptr)
                continue;
            tops.push_back(t);
            UINT dpi = DpiOfRectLocked(w->window);
            if (dpi != w->dpi)
                changed.push_back({t, {w->dpi, dpi}});
        }
    }
    for (HWND t : tops)
        PostMessageW(t, WM_DISPLAYCHANGE, 32, 0);
    for (const auto& change : changed) {
        const HWND h = change.first;
        const UINT oldDpi = change.second.first, newDpi = change.second.second;
        // The rest runs on the window's own thread, where its procedure belongs. The window is
        // looked up again there, as it may have been destroyed since the list was made.
        NerGuiRunOnWindowThread(h, [h, oldDpi, newDpi]() {
            RECT r;
            {
                UserLock lock;
                Window* w = ValidWindow(h);
                if (w == nullptr)
                    return;
                // Stored before the message goes out, so a handler that calls GetDpiForWindow on
                // this top-level gets the new value.
                w->dpi = newDpi;
                r = w->window;
            }
            // The top left corner stays and the size is scaled: 800 x 600 going from 96 to 144 DPI
            // becomes 1200 x 900. The rectangle is a local whose address travels in lParam, so it
            // is valid only during the message.
            RECT suggested{r.left, r.top, r.left + MulDivDpi(r.right - r.left, newDpi, oldDpi),
                           r.top + MulDivDpi(r.bottom - r.top, newDpi, oldDpi)};
            Deliver(h, WM_DPICHANGED, MAKEWPARAM(static_cast<WORD>(newDpi), static_cast<WORD>(newDpi)),
                    reinterpret_cast<LPARAM>(&suggested), 0);
        });
    }
}

} // namespace NER::gui

using namespace NER::gui;

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    // An invalid window is treated as the point 0,0, except that MONITOR_DEFAULTTONULL gives null.
    if (w == nullptr)
        return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorForRectLocked(RECT{0, 0, 0, 0}, flags);
    // A child's stored rectangle is relative to its parent, so the screen rectangle is needed to
    // compare it with the monitors.
    return MonitorForRectLocked(ScreenWindowRectLocked(w), flags);
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
    UserLock lock;
    return MonitorForRectLocked(RECT{pt.x, pt.y, pt.x, pt.y}, flags);
}

HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
    if (rect == nullptr)
        return nullptr;
    UserLock lock;
    return MonitorForRectLocked(*rect, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
    // cbSize tells which of the two structures the caller passed, and so whether there is room for
    // the device name.
    if (info == nullptr || (info->cbSize != sizeof(MONITORINFO) && info->cbSize != sizeof(MONITORINFOEXW))) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    UserLock lock;
    if (!MonitorInfoLocked(monitor, *info)) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (info->cbSize == sizeof(MONITORINFOEXW)) {
        auto* ex = static_cast<MONITORINFOEXW*>(info);
        // The lookup cannot fail here: MonitorInfoLocked has just found the same handle and the
        // lock is still held.
        const std::u16string& d = State().monitors.Get(HandleValue(monitor))->desc.device;
        // szDevice has 32 characters; a longer name is cut to 31 to leave room for the terminator.
        size_t n = std::min<size_t>(d.size(), 31);
        std::copy_n(d.data(), n, ex->szDevice);
        ex->szDevice[n] = 0;
    }
    return TRUE;
}

BOOL EnumDisplayMonitors(HDC, const RECT* clip, MONITORENUMPROC proc, LPARAM lParam) {
    if (proc == nullptr)
        return FALSE;
    // The list is copied under the lock and the callback runs without it, so the callback may call
    // back into this layer. It receives the part of the monitor inside clip, and monitors wholly
    // outside clip are skipped. A callback that returns FALSE ends the walk and makes the result
    // FALSE.
    std::vector<std::pair<HMONITOR, RECT>> list;
    {
        UserLock lock;
        LoadMonitorsLocked();
        State().monitors.ForEach([&](uintptr_t h, MonitorRec* m) {
            RECT r = m->desc.rect;
            if (clip != nullptr)
                r = RectIntersect(r, *clip);
            if (!RectIsEmpty(r))
                list.emplace_back(reinterpret_cast<HMONITOR>(h), r);
        });
    }
    for (auto& [m, r] : list)
        if (!proc(m, nullptr, &r, lParam))
            return FALSE;
    return TRUE;
}

// Both axes get the same number, and the requested DPI type makes no difference.
HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE, UINT* dpiX, UINT* dpiY) {
    if (dpiX == nullptr || dpiY == nullptr)
        return E_INVALIDARG;
    UserLock lock;
    LoadMonitorsLocked();
    MonitorRec* m = State().monitors.Get(HandleValue(monitor));
    if (m == nullptr)
        return E_INVALIDARG;
    *dpiX = *dpiY = m->desc.dpi;
    return S_OK;
}

// Returns 0 for an invalid window. The climb ends at the first window that is not a child, or
// whose parent no longer resolves.
UINT GetDpiForWindow(HWND hwnd) {
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    // A child is drawn at its top-level's DPI, which follows the monitor and the display's
    // setting after the child was made.
    while (w != nullptr && (w->style & WS_CHILD) && WindowOf(w->parent) != nullptr)
        w = WindowOf(w->parent);
    return w == nullptr ? 0 : w->dpi;
}

UINT GetDpiForSystem() {
    UserLock lock;
    return SystemDpiLocked();
}

DPI_AWARENESS_CONTEXT GetThreadDpiAwarenessContext() {
    return reinterpret_cast<DPI_AWARENESS_CONTEXT>(t_awareness);
}

DPI_AWARENESS_CONTEXT SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT context) {
    intptr_t v = reinterpret_cast<intptr_t>(context);
    // Contexts are small negative numbers carried in a handle. -1 to -5 are accepted; null, being
    // 0, is refused and leaves the thread's value as it was.
    if (v > -1 || v < -5) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    intptr_t old = t_awareness;
    t_awareness = v;
    return reinterpret_cast<DPI_AWARENESS_CONTEXT>(old);
}

BOOL IsProcessDPIAware() {
    return TRUE;
}
