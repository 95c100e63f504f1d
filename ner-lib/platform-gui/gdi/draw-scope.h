// One drawing call's view of its device context: a snapshot of the DC (attributes, the selected
// pen, brush and font, the transform and the effective clip) taken under the layer's lock, and
// the pixels it draws into held under the pixel lock for the call. Internal to platform-gui.
//
// Pixels are 32-bit premultiplied ARGB rows, top-down, in "target" coordinates: the surface of
// a window DC, the bitmap of a memory DC. A bitmap of another format is converted into a scratch
// buffer and written back when the scope ends, if anything was drawn.
//
// The pixel lock is recursive (a blit holds its source and its destination). Lock order: the
// pixel lock first, then the layer's lock or the text lock; never the pixel lock under either.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform-gui/gdi/gdi-internal.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace NER::gui {

std::recursive_mutex& PixelLock();

// An ARGB32 view of pixels in target coordinates.
struct PixelView {
    uint32_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0; // in pixels
    uint32_t* Row(int y) const { return data + static_cast<ptrdiff_t>(y) * stride; }
};

class DrawScope {
public:
    // write: the call changes pixels (damage and write-back follow).
    DrawScope(HDC hdc, bool write = true);
    ~DrawScope();
    DrawScope(const DrawScope&) = delete;
    DrawScope& operator=(const DrawScope&) = delete;

    // Valid: the DC exists. Ok: it has pixels under a non-empty clip (else the call draws nothing).
    bool Valid() const { return m_valid; }
    bool Ok() const { return m_ok; }
    const PixelView& Pixels() const { return m_view; }
    // The clip in target coordinates, inside the target.
    const std::vector<RECT>& Clip() const { return m_clip; }
    const Region& ClipRegion() const { return m_clipRegion; }
    bool Mirrored() const { return (m_dc.attrs.layout & LAYOUT_RTL) != 0; }
    const DcAttrs& Attrs() const { return m_dc.attrs; }
    const DcRec& Dc() const { return m_dc; }
    const PenRec& Pen() const { return m_pen; }
    const BrushRec& Brush() const { return m_brush; }
    std::shared_ptr<const FontFace> Font() const { return m_font; }
    HDC Handle() const { return m_hdc; }
    bool IsMemory() const { return m_dc.memory; }
    // The DC's bitmap format (32 for window DCs), for colour reduction.
    int TargetBpp() const { return m_bpp; }
    const BitmapData* TargetBitmap() const { return m_bitmap.get(); }

    POINT ToTarget(POINT logical) const;
    RECT RectToTarget(RECT logical) const; // normalised, mirrored when the DC is
    // Device coordinates (after window and viewport origins, before mirroring) to target.
    POINT DeviceToTarget(POINT device) const;
    // The brush's pattern origin in target coordinates.
    POINT BrushOrigin() const;
    // Reports a drawn rectangle (target coordinates) as damage of the window's surface.
    void Touch(const RECT& r);

    // The clip rectangles met by r, cut to r.
    std::vector<RECT> ClipTo(const RECT& r) const;
    // A Cairo context over the pixels (made on first use, kept for the scope), its clip the
    // scope's clip cut to extra (target coordinates) when given. Between Cairo's drawing and
    // the scope's own pixel work the surface is flushed and marked dirty by these calls.
    cairo_t* BeginCairo(const RECT* extra);
    void EndCairo();

private:
    bool m_valid = false;
    bool m_ok = false;
    bool m_write = true;
    HDC m_hdc = nullptr;
    DcRec m_dc;
    PenRec m_pen;
    BrushRec m_brush;
    std::shared_ptr<const FontFace> m_font;
    std::unique_lock<std::recursive_mutex> m_pixelLock;
    PixelView m_view;
    std::vector<RECT> m_clip;
    Region m_clipRegion;
    std::shared_ptr<BitmapData> m_bitmap; // the memory DC's bitmap
    std::vector<uint32_t> m_scratch;      // its pixels when not 32-bit top-down
    int m_bpp = 32;
    HWND m_damageWindow = nullptr;
    RECT m_damage{0, 0, 0, 0};
    cairo_surface_t* m_cairoSurface = nullptr;
    cairo_t* m_cairo = nullptr;
};

// Conversions between a bitmap's format and ARGB32. Colours of palette formats go to the nearest
// palette entry; 32-bit pixels pass through.
void BitmapToArgb(const BitmapData& b, std::vector<uint32_t>& out);
void ArgbToBitmap(const std::vector<uint32_t>& in, BitmapData& b);
uint32_t ReadBitmapPixel(const BitmapData& b, int x, int y);
int NearestPaletteIndex(const std::vector<RGBQUAD>& palette, COLORREF c);

// COLORREF (0x00BBGGRR) to an opaque ARGB pixel and back.
inline uint32_t ArgbOf(COLORREF c) {
    return 0xFF000000u | ((c & 0xFFu) << 16) | (c & 0xFF00u) | ((c >> 16) & 0xFFu);
}
inline COLORREF ColorOf(uint32_t p) {
    return ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16);
}
// A COLORREF as it lands on a target of the given depth (monochrome targets keep black or
// white).
uint32_t ArgbForTarget(COLORREF c, const DrawScope& s);

} // namespace NER::gui
