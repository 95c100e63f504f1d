// DPI records, scaling and awareness over the window layer's monitor and DPI calls.
#include "windows-gui/gui/NerDpi.h"

#include <atomic>
#include <mutex>

#include "portable/base/ner-base.h"

namespace NER {

namespace {

// The cached answers: 0 not computed yet, else 1 + the answer's bits. One atomic each, so a
// reader sees either nothing or a whole answer written by one thread.
struct DpiCache {
    std::atomic<int> processAware{0};
    std::atomic<int> perMonitor{0}; // bit 0 per-monitor, bit 1 version 2, plus 4 once computed
    std::atomic<bool> ncScalingMissing{false};
    std::atomic<bool> spiForDpiMissing{false};
};

DpiCache& Cache() {
    static DpiCache c;
    return c;
}

std::mutex& PlatformLock() {
    static std::mutex m;
    return m;
}

NerDpiPlatform& PlatformRef() {
    static NerDpiPlatform p = NerDpiDefaultPlatform();
    return p;
}

NerDpiPlatform Platform() {
    std::lock_guard<std::mutex> g(PlatformLock());
    return PlatformRef();
}

int MulDiv32(int n, int num, int den) {
    if (den == 0)
        return -1;
    long long v = static_cast<long long>(n) * num;
    long long half = (den > 0 ? den : -den) / 2;
    long long r = v >= 0 ? (v + half) / den : (v - half) / den;
    return static_cast<int>(r);
}

bool MonitorDpiInto(HMONITOR monitor, NerDpiInfo& info) {
    int x = 0, y = 0;
    if (monitor == nullptr || !NerGetMonitorDpi(monitor, x, y))
        return false;
    info.dpiX = x;
    info.dpiY = y;
    info.known = true;
    return true;
}

} // namespace

NerDpiPlatform NerDpiDefaultPlatform() {
    NerDpiPlatform p;
    p.isProcessDpiAware = &::IsProcessDPIAware;
    p.getThreadDpiAwarenessContext = &::GetThreadDpiAwarenessContext;
    p.getDpiForMonitor = &::GetDpiForMonitor;
    p.systemParametersInfoForDpi = &::SystemParametersInfoForDpi;
    p.shcoreLoaded = true;
    return p;
}

void NerDpiSetPlatformForTest(const NerDpiPlatform& platform) {
    std::lock_guard<std::mutex> g(PlatformLock());
    PlatformRef() = platform;
    DpiCache& c = Cache();
    c.processAware.store(0);
    c.perMonitor.store(0);
    c.ncScalingMissing.store(false);
    c.spiForDpiMissing.store(false);
}

NerDpiInfo::NerDpiInfo() {
    if (!NerIsProcessDpiAware())
        known = true;
}

NerDpiInfo::NerDpiInfo(POINT pt) {
    if (!NerIsProcessDpiAware()) {
        known = true;
        return;
    }
    if (NerIsPerMonitorDpiAware(nullptr))
        MonitorDpiInto(MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST), *this);
}

NerDpiInfo::NerDpiInfo(HWND hwnd) {
    if (!NerIsProcessDpiAware()) {
        known = true;
        return;
    }
    if (hwnd != nullptr && IsWindow(hwnd) && NerIsPerMonitorDpiAware(nullptr))
        MonitorDpiInto(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), *this);
}

void NerDpiInfo::Resolve() {
    if (known)
        return;
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) {
        NerAssertReport(__FILE__, __LINE__, 0, u"NerWin: GetDC(NULL) failed", 0);
        return;
    }
    dpiX = GetDeviceCaps(dc, LOGPIXELSX);
    dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    known = true;
}

int NerDpiScaleX(NerDpiInfo& dpi, int n) {
    return MulDiv32(n, dpi.GetDpiX(), 96);
}
int NerDpiScale(NerDpiInfo& dpi, int n) {
    return MulDiv32(n, dpi.GetDpiY(), 96);
}
int NerDpiUnscaleX(NerDpiInfo& dpi, int n) {
    return MulDiv32(n, 96, dpi.GetDpiX());
}
int NerDpiUnscaleY(NerDpiInfo& dpi, int n) {
    return MulDiv32(n, 96, dpi.GetDpiY());
}
void NerDpiUnscaleRect(NerDpiInfo& dpi, RECT& r) {
    r.left = NerDpiUnscaleX(dpi, r.left);
    r.right = NerDpiUnscaleX(dpi, r.right);
    r.top = NerDpiUnscaleY(dpi, r.top);
    r.bottom = NerDpiUnscaleY(dpi, r.bottom);
}
int NerDpiPointsToPixels(NerDpiInfo& dpi, int n) {
    return MulDiv32(n, dpi.GetDpiY(), 72);
}

bool NerIsProcessDpiAware() {
    DpiCache& c = Cache();
    int v = c.processAware.load(std::memory_order_acquire);
    if (v != 0)
        return v == 2;
    NerDpiPlatform p = Platform();
    // Without the function the process counts as DPI aware.
    bool aware = p.isProcessDpiAware == nullptr || p.isProcessDpiAware() != FALSE;
    c.processAware.store(aware ? 2 : 1, std::memory_order_release);
    return aware;
}

bool NerIsPerMonitorDpiAware(bool* version2) {
    DpiCache& c = Cache();
    int v = c.perMonitor.load(std::memory_order_acquire);
    if (v == 0) {
        NerDpiPlatform p = Platform();
        bool pm = false, v2 = false;
        if (p.getThreadDpiAwarenessContext != nullptr) {
            DPI_AWARENESS_CONTEXT ctx = p.getThreadDpiAwarenessContext();
            v2 = ctx == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2;
            pm = v2 || ctx == DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE;
        }
        v = 4 | (pm ? 1 : 0) | (v2 ? 2 : 0);
        // Every thread computes the same answer; the first store stands.
        int expected = 0;
        c.perMonitor.compare_exchange_strong(expected, v, std::memory_order_acq_rel);
        v = c.perMonitor.load(std::memory_order_acquire);
    }
    if (version2 != nullptr)
        *version2 = (v & 2) != 0;
    return (v & 1) != 0;
}

bool NerGetMonitorDpi(HMONITOR monitor, int& dpiX, int& dpiY) {
    NerDpiPlatform p = Platform();
    if (!p.shcoreLoaded || p.getDpiForMonitor == nullptr)
        return false;
    UINT x = 0, y = 0;
    if (p.getDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y) < 0)
        return false;
    dpiX = static_cast<int>(x);
    dpiY = static_cast<int>(y);
    return true;
}

bool NerGetDpiAtPoint(POINT pt, int& dpiX, int& dpiY) {
    HMONITOR m = MonitorFromPoint(pt, MONITOR_DEFAULTTONEAREST);
    return m != nullptr && NerGetMonitorDpi(m, dpiX, dpiY);
}

bool NerEnableNonClientDpiScaling(HWND hwnd) {
    // The layer scales every frame to its monitor's DPI by itself: nothing to switch on, so the
    // answer is whether the window is one.
    DpiCache& c = Cache();
    if (c.ncScalingMissing.load(std::memory_order_acquire))
        return false;
    return IsWindow(hwnd) != FALSE;
}

bool NerSystemParametersInfoForDpi(UINT action, UINT uiParam, void* pvParam, UINT winIni, UINT dpi) {
    if (action == SPI_GETNONCLIENTMETRICS) {
        if (!SystemParametersInfoW(action, uiParam, pvParam, winIni))
            return false;
        auto* m = static_cast<NONCLIENTMETRICSW*>(pvParam);
        NerDpiInfo sys;
        auto scale = [&](int v) { return MulDiv32(NerDpiUnscaleX(sys, v), static_cast<int>(dpi), 96); };
        for (int* v :
             {&m->iBorderWidth, &m->iScrollWidth, &m->iScrollHeight, &m->iCaptionWidth, &m->iCaptionHeight,
              &m->iSmCaptionWidth, &m->iSmCaptionHeight, &m->iMenuWidth, &m->iMenuHeight})
            *v = scale(*v);
        for (LOGFONTW* f :
             {&m->lfCaptionFont, &m->lfSmCaptionFont, &m->lfMenuFont, &m->lfStatusFont, &m->lfMessageFont})
            if (f->lfHeight < 0)
                f->lfHeight = scale(f->lfHeight);
        return true;
    }
    constexpr UINT kGetIconMetrics = 0x002D;
    if (action == kGetIconMetrics) {
        DpiCache& c = Cache();
        NerDpiPlatform p = Platform();
        if (!c.spiForDpiMissing.load(std::memory_order_acquire)) {
            if (p.systemParametersInfoForDpi == nullptr) {
                c.spiForDpiMissing.store(true, std::memory_order_release);
            } else if (p.systemParametersInfoForDpi(action, uiParam, pvParam, winIni, dpi)) {
                return true;
            }
        }
    }
    return SystemParametersInfoW(action, uiParam, pvParam, winIni) != FALSE;
}

bool NerIsHighContrast() {
    HIGHCONTRASTW hc{};
    hc.cbSize = sizeof hc;
    if (!SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof hc, &hc, 0))
        return false;
    return (hc.dwFlags & HCF_HIGHCONTRASTON) != 0;
}

} // namespace NER
