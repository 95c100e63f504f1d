// Memory DCs and the drawing attributes of every DC: colours, modes, the logical origin and the
// conversions between logical and device points, the layout, the device capabilities.
#include <functional>

#include "platform-gui/gdi/gdi-internal.h"
#include "platform-gui/gdi/recorder.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// Runs f on the DC's attributes under the lock; false for a handle that is no DC.
bool WithDc(HDC hdc, const std::function<void(DcRec&)>& f) {
    // The lock is held until f returns, so f sees and changes the record as one step, and dc is
    // never used after the lock is released.
    UserLock lock;
    DcRec* dc = DcOfLocked(hdc);
    if (dc == nullptr) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    f(*dc);
    return true;
}

// Serves getters and setters alike: f's value comes back through result, and since WithDc does not
// run f for a bad handle, result then still holds fail. Each caller picks a fail value that a real
// attribute cannot take.
template <class T>
T SetAttr(HDC hdc, T fail, const std::function<T(DcAttrs&)>& f) {
    T result = fail;
    WithDc(hdc, [&](DcRec& dc) { result = f(dc.attrs); });
    return result;
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

HDC CreateCompatibleDC(HDC hdc) {
    UserLock lock;
    // A null hdc is accepted, while a non-null one must be a live DC. It is only checked: nothing
    // is copied from it into the new DC.
    if (hdc != nullptr && DcOfLocked(hdc) == nullptr) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    auto* dc = new DcRec;
    dc->memory = true;
    InitDcAttrsLocked(dc->attrs);
    // A new memory DC starts with the stock bitmap selected. SetMemoryDcBitmapLocked must follow
    // the assignment, because the extent and visible region are derived from the bitmap.
    dc->attrs.bitmap = GdiLocked().stockBitmap;
    SetMemoryDcBitmapLocked(*dc, dc->attrs.bitmap);
    return reinterpret_cast<HDC>(State().dcs.Add(dc));
}

// Takes memory DCs only; a window DC is refused with the same error as an unknown handle.
BOOL DeleteDC(HDC hdc) {
    UserLock lock;
    DcRec* dc = DcOfLocked(hdc);
    if (dc == nullptr || !dc->memory) {
        NerSetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The bitmap outlives the DC, so its back reference is cleared, but only if it names this DC.
    // This comes before FreeDcLocked because it still reads dc.
    if (BitmapRec* b = BitmapOf(dc->attrs.bitmap); b != nullptr && b->selectedIn == hdc)
        b->selectedIn = nullptr;
    FreeDcLocked(hdc);
    return TRUE;
}

// The size is copied out under the lock and the switch works on the copies. A memory DC reports
// its bitmap's size, any other DC the virtual screen's. A bad handle gives 0 without setting the
// last error.
int GetDeviceCaps(HDC hdc, int index) {
    UINT dpi = GetDpiForSystem();
    int width = 1280, height = 1024;
    bool memory = false;
    {
        UserLock lock;
        DcRec* dc = DcOfLocked(hdc);
        if (dc == nullptr)
            return 0;
        memory = dc->memory;
        if (memory) {
            width = dc->extent.cx;
            height = dc->extent.cy;
        } else {
            RECT v = VirtualScreenLocked();
            width = v.right - v.left;
            height = v.bottom - v.top;
        }
    }
    switch (index) {
    case LOGPIXELSX:
    case LOGPIXELSY:
        return static_cast<int>(dpi);
    case HORZRES:
        return width;
    case VERTRES:
        return height;
    case HORZSIZE:
        // Millimetres from pixels, at 25.4 per inch, with both sides scaled by ten to stay in
        // integers: 1920 pixels at 96 dpi give 1920 * 254 / 960 = 508.
        return width * 254 / static_cast<int>(dpi * 10);
    case VERTSIZE:
        return height * 254 / static_cast<int>(dpi * 10);
    case BITSPIXEL:
        return 32;
    case PLANES:
        return 1;
    // By GDI convention, -1 stands for a device with more than 8 bits per pixel.
    case NUMCOLORS:
        return -1;
    case TECHNOLOGY:
        return DT_RASDISPLAY;
    case RASTERCAPS:
        return RC_BITBLT | RC_STRETCHBLT | RC_DI_BITMAP;
    case SHADEBLENDCAPS:
        return SB_CONST_ALPHA | SB_PIXEL_ALPHA;
    default:
        return 0;
    }
}

// Only the low 24 bits are stored, so a colour set here can never equal CLR_INVALID and the
// failure value stays unambiguous.
COLORREF SetTextColor(HDC hdc, COLORREF color) {
    return SetAttr<COLORREF>(hdc, CLR_INVALID, [&](DcAttrs& a) {
        COLORREF old = a.textColor;
        a.textColor = color & 0xFFFFFF;
        return old;
    });
}

COLORREF GetTextColor(HDC hdc) {
    return SetAttr<COLORREF>(hdc, CLR_INVALID, [](DcAttrs& a) { return a.textColor; });
}

COLORREF SetBkColor(HDC hdc, COLORREF color) {
    return SetAttr<COLORREF>(hdc, CLR_INVALID, [&](DcAttrs& a) {
        COLORREF old = a.bkColor;
        a.bkColor = color & 0xFFFFFF;
        return old;
    });
}

COLORREF GetBkColor(HDC hdc) {
    return SetAttr<COLORREF>(hdc, CLR_INVALID, [](DcAttrs& a) { return a.bkColor; });
}

// The mode is checked before the handle, and a bad mode returns 0 without setting the last error.
// No valid mode is 0, so 0 can only mean failure.
int SetBkMode(HDC hdc, int mode) {
    if (mode != OPAQUE && mode != TRANSPARENT)
        return 0;
    return SetAttr<int>(hdc, 0, [&](DcAttrs& a) {
        int old = a.bkMode;
        a.bkMode = mode;
        return old;
    });
}

int GetBkMode(HDC hdc) {
    return SetAttr<int>(hdc, 0, [](DcAttrs& a) { return a.bkMode; });
}

// The raster operations are contiguous from R2_BLACK (1) to R2_WHITE (16), so a range test is
// enough and 0 is free to mean failure.
int SetROP2(HDC hdc, int rop2) {
    if (rop2 < R2_BLACK || rop2 > R2_WHITE)
        return 0;
    return SetAttr<int>(hdc, 0, [&](DcAttrs& a) {
        int old = a.rop2;
        a.rop2 = rop2;
        return old;
    });
}

int GetROP2(HDC hdc) {
    return SetAttr<int>(hdc, 0, [](DcAttrs& a) { return a.rop2; });
}

int SetStretchBltMode(HDC hdc, int mode) {
    if (mode < BLACKONWHITE || mode > HALFTONE)
        return 0;
    return SetAttr<int>(hdc, 0, [&](DcAttrs& a) {
        int old = a.stretchMode;
        a.stretchMode = mode;
        return old;
    });
}

int GetStretchBltMode(HDC hdc) {
    return SetAttr<int>(hdc, 0, [](DcAttrs& a) { return a.stretchMode; });
}

int SetPolyFillMode(HDC hdc, int mode) {
    if (mode != ALTERNATE && mode != WINDING)
        return 0;
    return SetAttr<int>(hdc, 0, [&](DcAttrs& a) {
        int old = a.polyFillMode;
        a.polyFillMode = mode;
        return old;
    });
}

int GetPolyFillMode(HDC hdc) {
    return SetAttr<int>(hdc, 0, [](DcAttrs& a) { return a.polyFillMode; });
}

// The colour is kept whichever brush is selected. DrawScope applies it only when the selected
// brush's record has dcBrush set, so it may be set before or after that brush is selected.
COLORREF SetDCBrushColor(HDC hdc, COLORREF color) {
    return SetAttr<COLORREF>(hdc, CLR_INVALID, [&](DcAttrs& a) {
        COLORREF old = a.dcBrushColor;
        a.dcBrushColor = color & 0xFFFFFF;
        return old;
    });
}

COLORREF GetDCBrushColor(HDC hdc) {
    return SetAttr<COLORREF>(hdc, CLR_INVALID, [](DcAttrs& a) { return a.dcBrushColor; });
}

COLORREF SetDCPenColor(HDC hdc, COLORREF color) {
    return SetAttr<COLORREF>(hdc, CLR_INVALID, [&](DcAttrs& a) {
        COLORREF old = a.dcPenColor;
        a.dcPenColor = color & 0xFFFFFF;
        return old;
    });
}

COLORREF GetDCPenColor(HDC hdc) {
    return SetAttr<COLORREF>(hdc, CLR_INVALID, [](DcAttrs& a) { return a.dcPenColor; });
}

// An alignment of 0 is valid, so failure is reported as GDI_ERROR instead.
UINT SetTextAlign(HDC hdc, UINT align) {
    return SetAttr<UINT>(hdc, GDI_ERROR, [&](DcAttrs& a) {
        UINT old = a.textAlign;
        a.textAlign = align;
        return old;
    });
}

UINT GetTextAlign(HDC hdc) {
    return SetAttr<UINT>(hdc, GDI_ERROR, [](DcAttrs& a) { return a.textAlign; });
}

// Zero and small negative spacings are legitimate, so the failure value is the lowest int,
// 0x80000000.
int SetTextCharacterExtra(HDC hdc, int extra) {
    return SetAttr<int>(hdc, static_cast<int>(0x80000000u), [&](DcAttrs& a) {
        int old = a.charExtra;
        a.charExtra = extra;
        return old;
    });
}

int GetTextCharacterExtra(HDC hdc) {
    return SetAttr<int>(hdc, static_cast<int>(0x80000000u), [](DcAttrs& a) { return a.charExtra; });
}

// With MM_TEXT as the only accepted mode, one logical unit is one pixel, and the point conversions
// need only offsets and mirroring, no scale.
int SetMapMode(HDC hdc, int mode) {
    if (mode != MM_TEXT) {
        NerSetLastError(ERROR_NOT_SUPPORTED);
        return 0;
    }
    return SetAttr<int>(hdc, 0, [&](DcAttrs& a) {
        int old = a.mapMode;
        a.mapMode = mode;
        return old;
    });
}

int GetMapMode(HDC hdc) {
    return SetAttr<int>(hdc, 0, [](DcAttrs& a) { return a.mapMode; });
}

// The window origin is the logical point that lands on the viewport origin: with origin x = 10 and
// a zero viewport, logical x = 10 becomes device x = 0.
BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* old) {
    return WithDc(hdc, [&](DcRec& dc) {
        if (old != nullptr)
            *old = dc.attrs.windowOrg;
        dc.attrs.windowOrg = POINT{x, y};
    });
}

BOOL GetWindowOrgEx(HDC hdc, POINT* pt) {
    if (pt == nullptr)
        return FALSE;
    return WithDc(hdc, [&](DcRec& dc) { *pt = dc.attrs.windowOrg; });
}

// Adds to the current origin, so calls accumulate. Raising it by 5 moves later drawing 5 pixels
// towards the left in an unmirrored DC.
BOOL OffsetWindowOrgEx(HDC hdc, int dx, int dy, POINT* old) {
    return WithDc(hdc, [&](DcRec& dc) {
        if (old != nullptr)
            *old = dc.attrs.windowOrg;
        dc.attrs.windowOrg.x += dx;
        dc.attrs.windowOrg.y += dy;
    });
}

// Converts in place, with one lock around the whole array so that all points use the same origins.
// A count of zero or less converts nothing, even with a null array, and the result still tells
// whether the handle is a DC.
BOOL LPtoDP(HDC hdc, POINT* points, int count) {
    if (points == nullptr && count > 0)
        return FALSE;
    return WithDc(hdc, [&](DcRec& dc) {
        for (int i = 0; i < count; ++i)
            points[i] = LogicalToDevice(dc, points[i]);
    });
}

BOOL DPtoLP(HDC hdc, POINT* points, int count) {
    if (points == nullptr && count > 0)
        return FALSE;
    return WithDc(hdc, [&](DcRec& dc) {
        for (int i = 0; i < count; ++i)
            points[i] = DeviceToLogical(dc, points[i]);
    });
}

// The brush origin is in device units: LogicalToDevice ignores it, and DrawScope::BrushOrigin adds
// only the surface origin to it.
BOOL SetBrushOrgEx(HDC hdc, int x, int y, POINT* old) {
    return WithDc(hdc, [&](DcRec& dc) {
        if (old != nullptr)
            *old = dc.attrs.brushOrg;
        dc.attrs.brushOrg = POINT{x, y};
    });
}

BOOL GetBrushOrgEx(HDC hdc, POINT* pt) {
    if (pt == nullptr)
        return FALSE;
    return WithDc(hdc, [&](DcRec& dc) { *pt = dc.attrs.brushOrg; });
}

// Bits other than these two are dropped silently. A layout of 0 is valid, so a bad handle is
// reported as GDI_ERROR.
DWORD SetLayout(HDC hdc, DWORD layout) {
    DWORD old = GDI_ERROR;
    WithDc(hdc, [&](DcRec& dc) {
        old = dc.attrs.layout;
        dc.attrs.layout = layout & (LAYOUT_RTL | LAYOUT_BITMAPORIENTATIONPRESERVED);
    });
    return old;
}

DWORD GetLayout(HDC hdc) {
    DWORD layout = GDI_ERROR;
    WithDc(hdc, [&](DcRec& dc) { layout = dc.attrs.layout; });
    return layout;
}

BOOL GdiFlush() {
    // Every call has drawn its pixels when it returns.
    return TRUE;
}

// The position is stored in logical units, unconverted, so a later change of the window origin
// also changes the pixel it stands for.
BOOL MoveToEx(HDC hdc, int x, int y, POINT* old) {
    GdiRecordCall rec("MoveToEx", hdc, [&](CNerGdiArgs& a) { a.Int(x).Int(y); });
    return WithDc(hdc, [&](DcRec& dc) {
        if (old != nullptr)
            *old = dc.attrs.position;
        dc.attrs.position = POINT{x, y};
    });
}

BOOL GetCurrentPositionEx(HDC hdc, POINT* pt) {
    if (pt == nullptr)
        return FALSE;
    return WithDc(hdc, [&](DcRec& dc) { *pt = dc.attrs.position; });
}
