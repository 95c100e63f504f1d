// The toolkit's version tests and work area.
#include "windows-gui/ui/NerUIVersion.h"

namespace NER {

namespace {

// The version flags and the style mask are cached apart, each with its own computed flag, because
// FilterExStyleForOS does not go through Compute.
struct VersionFacts {
    bool computed = false;
    bool cc6 = false;
    bool vista = false;
    bool win7 = false;
    bool win8 = false;
    bool maskComputed = false;
    DWORD mask = 0xFFFFFFFF;
};

VersionFacts g_facts;
DWORD g_testMajor = 0;
DWORD g_testMinor = 0;

bool ReadVersion(DWORD& major, DWORD& minor) {
    // A test major of 0 means no override, so the test minor counts only beside a major that is
    // not 0.
    if (g_testMajor != 0) {
        major = g_testMajor;
        minor = g_testMinor;
        return true;
    }
    OSVERSIONINFOEXW info{};
    info.dwOSVersionInfoSize = sizeof(info);
    if (!::GetVersionExW(&info)) {
        major = minor = 0;
        return false;
    }
    major = info.dwMajorVersion;
    minor = info.dwMinorVersion;
    return true;
}

void Compute() {
    if (g_facts.computed)
        return;
    // Set before the version is read, so a failed read is not tried again and the three Windows
    // flags stay false.
    g_facts.computed = true;
    // The layer's common controls are version 6.0.
    g_facts.cc6 = true;
    DWORD major = 0, minor = 0;
    if (!ReadVersion(major, minor))
        return;
    g_facts.vista = major > 5;
    // Version 6.1 sets win7 but not win8, 6.2 sets both, and 10.0 passes on its major number
    // alone.
    g_facts.win7 = major > 6 || (major == 6 && minor >= 1);
    g_facts.win8 = major > 6 || (major == 6 && minor >= 2);
}

} // namespace

bool IsCommonControls6() {
    Compute();
    return g_facts.cc6;
}
bool IsVistaOrLater() {
    Compute();
    return g_facts.vista;
}
bool IsWin7OrLater() {
    Compute();
    return g_facts.win7;
}
bool IsWin8OrLater() {
    Compute();
    return g_facts.win8;
}

DWORD FilterExStyleForOS(DWORD dwExStyle) {
    if (!g_facts.maskComputed) {
        g_facts.maskComputed = true;
        DWORD major = 0, minor = 0;
        ReadVersion(major, minor); // a failure leaves 0.0, which takes the bit away too
        g_facts.mask = 0xFFFFFFFF;
        // 5.1 and 6.1 keep the bit; 5.0 and 6.0 lose it.
        if (major < 5 || (major == 5 && minor == 0) || (major == 6 && minor == 0))
            g_facts.mask &= ~static_cast<DWORD>(WS_EX_COMPOSITED);
    }
    return dwExStyle & g_facts.mask;
}

void GetWindowWorkArea(HWND hwnd, RECT& rc) {
    RECT wr{};
    if (hwnd != nullptr && ::GetWindowRect(hwnd, &wr)) {
        // The nearest monitor is taken even when the window lies outside all of them.
        HMONITOR m = ::MonitorFromRect(&wr, MONITOR_DEFAULTTONEAREST);
        MONITORINFO mi{};
        mi.cbSize = sizeof(mi);
        if (m != nullptr && ::GetMonitorInfoW(m, &mi)) {
            rc = mi.rcWork;
            return;
        }
    }
    if (::SystemParametersInfoW(SPI_GETWORKAREA, 0, &rc, 0))
        return;
    rc = RECT{0, 0, 0, 0};
}

void NerUISetVersionForTest(DWORD dwMajor, DWORD dwMinor) {
    g_testMajor = dwMajor;
    g_testMinor = dwMinor;
    // Drops both caches, so the next question is answered from the new version.
    g_facts = VersionFacts{};
}

} // namespace NER
