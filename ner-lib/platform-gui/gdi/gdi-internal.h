// The GDI's objects and the coordinate rules of its device contexts. Internal to platform-gui.
//
// Objects live in handle tables of their own kinds (pens, brushes, fonts, bitmaps) beside the
// window manager's regions; every table and every DC is guarded by the layer's lock. A
// bitmap's pixels are shared with the drawing in progress (shared_ptr), so a bitmap deleted
// while another thread blits from it stays whole until that blit ends.
//
// Coordinates: logical (what the caller passes) minus the window origin plus the viewport origin
// gives device coordinates of the DC; a LAYOUT_RTL DC then mirrors x inside its extent (a point
// x becomes width - 1 - x, a span [l, r) becomes [width - r, width - l)); the DC's origin on its
// surface is added last.
#pragma once

#include <memory>
#include <vector>

#include "platform-gui/api/win-gdi-draw.h"
#include "platform-gui/api/win-gdi-text.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

struct FontFace; // fonts/font-face.h

// A bitmap's bits in the layout its format gives: rows of stride bytes, bottom-up unless
// topDown; 1, 4 and 8 bits index the palette, 24 bits are BGR, 32 bits BGRA (premultiplied for
// what the layer draws).
struct BitmapData {
    int width = 0;
    int height = 0;
    int bpp = 32;
    bool topDown = true;
    int stride = 0;
    bool dib = false;
    std::vector<uint8_t> bits;
    std::vector<RGBQUAD> palette;

    uint8_t* Row(int y) { return bits.data() + static_cast<size_t>(topDown ? y : height - 1 - y) * stride; }
    const uint8_t* Row(int y) const {
        return bits.data() + static_cast<size_t>(topDown ? y : height - 1 - y) * stride;
    }
};

// The largest bitmap the layer makes: 16384 x 16384 and 1 GiB of bits.
constexpr int kMaxBitmapSide = 16384;
constexpr size_t kMaxBitmapBytes = size_t{1} << 30;
int StrideFor(int width, int bpp);
// A bitmap of the size and format, its palette for 1, 4 and 8 bits the given one or grey steps.
std::shared_ptr<BitmapData> MakeBitmapData(int width, int height, int bpp, bool topDown);

struct PenRec {
    UINT style = PS_SOLID;
    int width = 1;
    COLORREF color = 0;
    bool stock = false;
    bool dcPen = false; // takes the DC's pen colour
};

struct BrushRec {
    UINT style = BS_SOLID;
    COLORREF color = 0;
    int hatch = 0;
    std::shared_ptr<BitmapData> pattern;
    bool stock = false;
    int sysColor = -1;
    bool dcBrush = false; // takes the DC's brush colour
};

struct FontRec {
    LOGFONTW lf{}; // a stock font's at 96 DPI
    bool stock = false;
    std::shared_ptr<const FontFace> face; // resolved on first use
    UINT faceDpi = 0;                     // the system DPI a stock font's face was resolved at
};

// The font's LOGFONTW as the programs see it: a stock font's height at the system's DPI, as the
// system makes its stock fonts for the displays it starts on.
LOGFONTW FontLogLocked(const FontRec& f);

struct BitmapRec {
    std::shared_ptr<BitmapData> data;
    HDC selectedIn = nullptr;
    bool stock = false;
    SIZE dimension{0, 0};
};

struct GdiTables {
    HandleTable<PenRec> pens{HandleKind::Pen};
    HandleTable<BrushRec> brushes{HandleKind::Brush};
    HandleTable<FontRec> fonts{HandleKind::Font};
    HandleTable<BitmapRec> bitmaps{HandleKind::Bitmap};
    HGDIOBJ stock[20]{};
    HBRUSH sysBrushes[31]{};
    HBITMAP stockBitmap = nullptr; // the 1 x 1 monochrome bitmap of a new memory DC
};

// The tables, with the stock objects made on first use. The caller holds the layer's lock.
GdiTables& GdiLocked();
void InitDcAttrsLocked(DcAttrs& attrs);
HBRUSH SysColorBrushLocked(int index);

inline PenRec* PenOf(HPEN h) {
    return GdiLocked().pens.Get(HandleValue(h));
}
inline BrushRec* BrushOf(HBRUSH h) {
    return GdiLocked().brushes.Get(HandleValue(h));
}
inline FontRec* FontOf(HFONT h) {
    return GdiLocked().fonts.Get(HandleValue(h));
}
inline BitmapRec* BitmapOf(HBITMAP h) {
    return GdiLocked().bitmaps.Get(HandleValue(h));
}
inline DcRec* DcOfLocked(HDC hdc) {
    return State().dcs.Get(HandleValue(hdc));
}

// --- coordinates ---
inline bool IsMirrored(const DcRec& dc) {
    return (dc.attrs.layout & LAYOUT_RTL) != 0;
}
POINT LogicalToDevice(const DcRec& dc, POINT p);
POINT DeviceToLogical(const DcRec& dc, POINT p);
// A rectangle of logical coordinates (ordered) as device coordinates, mirrored when the DC is.
RECT LogicalRectToDevice(const DcRec& dc, RECT r);
RECT DeviceRectToLogical(const DcRec& dc, RECT r);
inline RECT DeviceRectToSurface(const DcRec& dc, const RECT& r) {
    return RectOffset(r, dc.origin.x, dc.origin.y);
}
// A region of device coordinates placed on the surface (mirrored when the DC is).
Region DeviceRegionToSurface(const DcRec& dc, const Region& r);
Region SurfaceRegionToDevice(const DcRec& dc, const Region& r);
Region MirrorRegion(const Region& r, int width);
RECT NormalizeRect(RECT r);

// Sets the visible part and extent of a memory DC from the bitmap selected into it.
void SetMemoryDcBitmapLocked(DcRec& dc, HBITMAP bitmap);

} // namespace NER::gui
