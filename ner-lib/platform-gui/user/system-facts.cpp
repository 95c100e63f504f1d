// System facts as fixed tables: the metrics and colours of Windows 10 at 96 DPI (metrics scale
// with the DPI asked for), SystemParametersInfoW with the message font, the work area and high
// contrast off, version 10.0 and common controls 6.0.
#include <algorithm>
#include <cstring>

#include "platform-gui/user/user-state.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// Answers queries for metrics, colours, parameters and versions mostly from constants, taking the
// user lock only where monitor records or the work area are read. A metric is looked up in the
// table first, and an index missing there is worked out from the monitors. The calls without a DPI
// add the system's and share the code of those with one. SystemParametersInfoW and
// SystemParametersInfoForDpi call each other, each passing on just the actions the other answers
// itself, which keeps them from looping.
struct MetricEntry {
    int index;
    // Must not be negative: MetricForDpi keeps -1 for an index that is not in the table.
    int value;
    // False for values that stay the same at any DPI, such as flags, the button count and the
    // one-pixel borders.
    bool scales;
};

// Values at 96 DPI.
constexpr MetricEntry kMetrics[] = {
    {SM_CXVSCROLL, 17, true},
    {SM_CYHSCROLL, 17, true},
    {SM_CYCAPTION, 23, true},
    {SM_CXBORDER, 1, false},
    {SM_CYBORDER, 1, false},
    {SM_CXDLGFRAME, 3, true},
    {SM_CYDLGFRAME, 3, true},
    {SM_CYVTHUMB, 17, true},
    {SM_CXHTHUMB, 17, true},
    {SM_CXICON, 32, true},
    {SM_CYICON, 32, true},
    {SM_CXCURSOR, 32, true},
    {SM_CYCURSOR, 32, true},
    {SM_CYMENU, 20, true},
    {SM_CYKANJIWINDOW, 0, false},
    {SM_MOUSEPRESENT, 1, false},
    {SM_CYVSCROLL, 17, true},
    {SM_CXHSCROLL, 17, true},
    {SM_DEBUG, 0, false},
    {SM_SWAPBUTTON, 0, false},
    {SM_CXMIN, 136, true},
    {SM_CYMIN, 39, true},
    {SM_CXSIZE, 36, true},
    {SM_CYSIZE, 22, true},
    {SM_CXFRAME, 4, true},
    {SM_CYFRAME, 4, true},
    {SM_CXMINTRACK, 136, true},
    {SM_CYMINTRACK, 39, true},
    {SM_CXDOUBLECLK, 4, false},
    {SM_CYDOUBLECLK, 4, false},
    {SM_CXICONSPACING, 75, true},
    {SM_CYICONSPACING, 75, true},
    {SM_MENUDROPALIGNMENT, 0, false},
    {SM_CMOUSEBUTTONS, 3, false},
    {SM_CXEDGE, 2, true},
    {SM_CYEDGE, 2, true},
    {SM_CXSMICON, 16, true},
    {SM_CYSMICON, 16, true},
    {SM_CYSMCAPTION, 23, true},
    {SM_CXSMSIZE, 22, true},
    {SM_CYSMSIZE, 22, true},
    {SM_CXMENUSIZE, 19, true},
    {SM_CYMENUSIZE, 19, true},
    {SM_CXMINIMIZED, 160, true},
    {SM_CYMINIMIZED, 28, true},
    {SM_CLEANBOOT, 0, false},
    {SM_CXDRAG, 4, false},
    {SM_CYDRAG, 4, false},
    {SM_CXMENUCHECK, 15, true},
    {SM_CYMENUCHECK, 15, true},
    {SM_MOUSEWHEELPRESENT, 1, false},
    {SM_SAMEDISPLAYFORMAT, 1, false},
    {SM_REMOTESESSION, 0, false},
    {SM_CXFOCUSBORDER, 1, false},
    {SM_CYFOCUSBORDER, 1, false},
    {SM_CXPADDEDBORDER, 4, true},
};

// Windows 10's default colours, indexed by COLOR_*.
constexpr COLORREF kColors[] = {
    0xC8C8C8, 0x000000, 0xD1B499, 0xDBCDBF, 0xF0F0F0, 0xFFFFFF, 0x646464, 0x000000,
    0x000000, 0x000000, 0xB4B4B4, 0xFCF7F4, 0xABABAB, 0xD77800, 0xFFFFFF, 0xF0F0F0,
    0xA0A0A0, 0x6D6D6D, 0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000,
    0xE1FFFF, 0x000000, 0xCC6600, 0xEAD1B9, 0xF2E4D7, 0xFF9933, 0xF0F0F0,
};

// The height is negative, which in a LOGFONTW asks for a character height and not a cell height:
// -12 at 96 DPI, -18 at 144.
LOGFONTW MessageFont(UINT dpi) {
    LOGFONTW lf{};
    lf.lfHeight = -MulDivDpi(12, dpi, 96);
    lf.lfWeight = 400;
    lf.lfCharSet = 1; // DEFAULT_CHARSET
    lf.lfQuality = 5; // CLEARTYPE_QUALITY
    // The array's size counts the terminating zero, so the copy ends the name too.
    const char16_t face[] = u"Segoe UI";
    std::copy(face, face + sizeof(face) / sizeof(face[0]), lf.lfFaceName);
    return lf;
}

// Takes two sizes of the structure, the full one and the one that ends before iPaddedBorderWidth;
// any other fails with ERROR_INVALID_PARAMETER.
bool FillNonClientMetrics(NONCLIENTMETRICSW* m, UINT dpi) {
    if (m == nullptr || (m->cbSize != sizeof(NONCLIENTMETRICSW) &&
                         m->cbSize != offsetof(NONCLIENTMETRICSW, iPaddedBorderWidth))) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    UINT size = m->cbSize;
    // Filled in a local of full size, because the caller's structure may have no room for the last
    // field.
    NONCLIENTMETRICSW n{};
    n.cbSize = size;
    n.iBorderWidth = 1;
    n.iScrollWidth = MetricForDpi(SM_CXVSCROLL, dpi);
    n.iScrollHeight = MetricForDpi(SM_CYHSCROLL, dpi);
    n.iCaptionWidth = MetricForDpi(SM_CXSIZE, dpi);
    n.iCaptionHeight = MetricForDpi(SM_CYSIZE, dpi);
    n.lfCaptionFont = MessageFont(dpi);
    n.iSmCaptionWidth = MetricForDpi(SM_CXSMSIZE, dpi);
    n.iSmCaptionHeight = MetricForDpi(SM_CYSMSIZE, dpi);
    n.lfSmCaptionFont = MessageFont(dpi);
    n.iMenuWidth = MetricForDpi(SM_CXMENUSIZE, dpi);
    n.iMenuHeight = MetricForDpi(SM_CYMENUSIZE, dpi);
    n.lfMenuFont = MessageFont(dpi);
    n.lfStatusFont = MessageFont(dpi);
    n.lfMessageFont = MessageFont(dpi);
    n.iPaddedBorderWidth = MetricForDpi(SM_CXPADDEDBORDER, dpi);
    // Copies just the bytes the caller declared, so the shorter form is not written past its end.
    // cbSize is among them, which is why n.cbSize was set to the caller's value.
    std::memcpy(m, &n, size);
    return true;
}

} // namespace

// Scales an entry from 96 DPI: SM_CXVSCROLL gives 17 at 96 and 34 at 192, while SM_CXBORDER stays
// 1. It takes no lock, so it can be called with the user lock held.
int MetricForDpi(int index, UINT dpi) {
    for (const MetricEntry& e : kMetrics)
        if (e.index == index)
            return e.scales ? MulDivDpi(e.value, dpi, 96) : e.value;
    return -1;
}

} // namespace NER::gui

using namespace NER::gui;

int GetSystemMetricsForDpi(int index, UINT dpi) {
    // Zero is a real answer (SM_DEBUG, SM_REMOTESESSION), so only a negative value leads on to the
    // monitors.
    int v = MetricForDpi(index, dpi);
    if (v >= 0)
        return v;
    UserLock lock;
    LoadMonitorsLocked();
    // primary stays empty when no record is marked primary, and the screen sizes are then 0.
    RECT virt{0, 0, 0, 0}, primary{0, 0, 0, 0}, work = PrimaryWorkLocked();
    int count = 0;
    State().monitors.ForEach([&](uintptr_t, MonitorRec* m) {
        virt = RectUnion(virt, m->desc.rect);
        if (m->desc.primary)
            primary = m->desc.rect;
        ++count;
    });
    switch (index) {
    case SM_CXSCREEN:
        return primary.right - primary.left;
    case SM_CYSCREEN:
        return primary.bottom - primary.top;
    case SM_CXFULLSCREEN:
        return work.right - work.left;
    case SM_CYFULLSCREEN:
        // The work area's height less a caption: 1040 rows at 96 DPI give 1040 - 23 = 1017. The
        // monitor part is not scaled by dpi, the caption is.
        return work.bottom - work.top - MetricForDpi(SM_CYCAPTION, dpi);
    case SM_XVIRTUALSCREEN:
        return virt.left;
    case SM_YVIRTUALSCREEN:
        return virt.top;
    case SM_CXVIRTUALSCREEN:
        return virt.right - virt.left;
    case SM_CYVIRTUALSCREEN:
        return virt.bottom - virt.top;
    case SM_CMONITORS:
        return count;
    // The whole virtual screen plus a frame and padding on both sides: at 96 DPI a width of 1920
    // gives 1920 + 2 * (4 + 4) = 1936. The heights use SM_CXPADDEDBORDER as well, since the table
    // has one padding value for both directions.
    case SM_CXMAXTRACK:
        return (virt.right - virt.left) +
               2 * (MetricForDpi(SM_CXFRAME, dpi) + MetricForDpi(SM_CXPADDEDBORDER, dpi));
    case SM_CYMAXTRACK:
        return (virt.bottom - virt.top) +
               2 * (MetricForDpi(SM_CYFRAME, dpi) + MetricForDpi(SM_CXPADDEDBORDER, dpi));
    case SM_CXMAXIMIZED:
        return (work.right - work.left) +
               2 * (MetricForDpi(SM_CXFRAME, dpi) + MetricForDpi(SM_CXPADDEDBORDER, dpi));
    case SM_CYMAXIMIZED:
        return (work.bottom - work.top) +
               2 * (MetricForDpi(SM_CYFRAME, dpi) + MetricForDpi(SM_CXPADDEDBORDER, dpi));
    // An index known neither to the table nor here gives 0, with no error set.
    default:
        return 0;
    }
}

int GetSystemMetrics(int index) {
    return GetSystemMetricsForDpi(index, GetDpiForSystem());
}

// Valid indexes are 0 to 30, the bounds coming from the table's own size.
DWORD GetSysColor(int index) {
    if (index < 0 || index >= static_cast<int>(sizeof(kColors) / sizeof(kColors[0])))
        return 0;
    return kColors[index];
}

// Answers the two actions whose result depends on the DPI and hands the others to
// SystemParametersInfoW. For the non-client metrics uiParam is not looked at: the structure's
// cbSize decides.
BOOL SystemParametersInfoForDpi(UINT action, UINT uiParam, LPVOID pv, UINT, UINT dpi) {
    switch (action) {
    case SPI_GETNONCLIENTMETRICS:
        return FillNonClientMetrics(static_cast<NONCLIENTMETRICSW*>(pv), dpi) ? TRUE : FALSE;
    case SPI_GETICONTITLELOGFONT:
        if (pv == nullptr || uiParam != sizeof(LOGFONTW))
            break;
        *static_cast<LOGFONTW*>(pv) = MessageFont(dpi);
        return TRUE;
    default:
        break;
    }
    // Reached by a refused icon font request. It has to end here: passed on, it would come
    // straight back from SystemParametersInfoW, without end.
    if (action == SPI_GETNONCLIENTMETRICS || action == SPI_GETICONTITLELOGFONT) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return SystemParametersInfoW(action, uiParam, pv, 0);
}

BOOL SystemParametersInfoW(UINT action, UINT uiParam, LPVOID pv, UINT winIni) {
    // Writes through pv as the type of the value given, so the type at each call below sets how
    // many bytes the caller's variable receives. A null pv gives FALSE.
    auto put = [pv](auto value) {
        if (pv == nullptr)
            return FALSE;
        *static_cast<decltype(value)*>(pv) = value;
        return TRUE;
    };
    switch (action) {
    case SPI_GETNONCLIENTMETRICS:
    case SPI_GETICONTITLELOGFONT:
        return SystemParametersInfoForDpi(action, uiParam, pv, winIni, GetDpiForSystem());
    case SPI_GETWORKAREA: {
        // PrimaryWorkLocked needs the lock; the braces of the case limit it to this answer.
        UserLock lock;
        return put(PrimaryWorkLocked());
    }
    case SPI_GETHIGHCONTRAST: {
        auto* hc = static_cast<HIGHCONTRASTW*>(pv);
        // A wrong size leaves the switch for the shared error return, with the structure
        // untouched.
        if (hc == nullptr || hc->cbSize != sizeof(HIGHCONTRASTW))
            break;
        hc->dwFlags = 0;
        hc->lpszDefaultScheme = nullptr;
        return TRUE;
    }
    case SPI_GETBORDER:
        return put(INT{1});
    case SPI_GETKEYBOARDDELAY:
        return put(INT{1});
    case SPI_GETKEYBOARDSPEED:
        return put(DWORD{31});
    case SPI_GETKEYBOARDCUES:
    case SPI_GETFLATMENU:
        return put(BOOL{FALSE});
    case SPI_GETDRAGFULLWINDOWS:
    case SPI_GETCLIENTAREAANIMATION:
        return put(BOOL{TRUE});
    case SPI_GETMOUSEHOVERWIDTH:
    case SPI_GETMOUSEHOVERHEIGHT:
        return put(UINT{4});
    case SPI_GETMOUSEHOVERTIME:
        return put(UINT{400});
    case SPI_GETWHEELSCROLLLINES:
    case SPI_GETWHEELSCROLLCHARS:
        return put(UINT{3});
    case SPI_GETMENUSHOWDELAY:
        return put(DWORD{400});
    case SPI_GETFOCUSBORDERWIDTH:
    case SPI_GETFOCUSBORDERHEIGHT:
    case SPI_GETCARETWIDTH:
        return put(UINT{1});
    // Actions that set a parameter have no case above, so they fail here like unknown ones.
    default:
        break;
    }
    NerSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL GetVersionExW(OSVERSIONINFOEXW* info) {
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOEXW)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Kept aside because the reset below clears the whole structure, its size field included. The
    // reset also leaves the fields not set here, such as the service pack, at zero.
    DWORD size = info->dwOSVersionInfoSize;
    *info = OSVERSIONINFOEXW{};
    info->dwOSVersionInfoSize = size;
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = 2; // VER_PLATFORM_WIN32_NT
    info->wProductType = 1; // VER_NT_WORKSTATION
    return TRUE;
}

// Accepts a larger structure too, as long as it begins with DLLVERSIONINFO; cbSize and anything
// beyond the base fields are left as they were. Failure is told by the HRESULT alone, not by the
// last error.
HRESULT NerGetCommonControlsVersion(DLLVERSIONINFO* info) {
    if (info == nullptr || info->cbSize < sizeof(DLLVERSIONINFO))
        return E_INVALIDARG;
    info->dwMajorVersion = 6;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 0;
    info->dwPlatformID = 2; // DLLVER_PLATFORM_NT
    return S_OK;
}
