// The drawing scope of one GDI call, the coordinate rules of DCs and the conversions between
// bitmap formats and the ARGB32 pixels drawing works on.
#include "platform-gui/gdi/draw-scope.h"

#include <cairo.h>

#include <algorithm>
#include <climits>

namespace NER::gui {

// Offsets first, then mirroring across the DC's extent. With window origin 10, viewport 5 and
// extent 100, x = 30 becomes 25, or 100 - 1 - 25 = 74 when mirrored. The result is relative to the
// DC; the surface origin is not included.
POINT LogicalToDevice(const DcRec& dc, POINT p) {
    POINT d{p.x - dc.attrs.windowOrg.x + dc.viewport.x, p.y - dc.attrs.windowOrg.y + dc.viewport.y};
    if (IsMirrored(dc))
        d.x = dc.extent.cx - 1 - d.x;
    return d;
}

// Undoes LogicalToDevice in reverse order, so the mirroring comes off first: 74 goes back to 25,
// then to 25 - 5 + 10 = 30.
POINT DeviceToLogical(const DcRec& dc, POINT d) {
    if (IsMirrored(dc))
        d.x = dc.extent.cx - 1 - d.x;
    return POINT{d.x - dc.viewport.x + dc.attrs.windowOrg.x, d.y - dc.viewport.y + dc.attrs.windowOrg.y};
}

RECT NormalizeRect(RECT r) {
    if (r.left > r.right)
        std::swap(r.left, r.right);
    if (r.top > r.bottom)
        std::swap(r.top, r.bottom);
    return r;
}

// Edges are mirrored without the - 1 used for points, because right and bottom are exclusive. In
// an extent of 100, the span 10 to 20 becomes 80 to 90, whose last pixel, 89, is the mirror of
// pixel 10. Left and right trade places so that the result stays normalised.
RECT LogicalRectToDevice(const DcRec& dc, RECT r) {
    r = NormalizeRect(r);
    int dx = dc.viewport.x - dc.attrs.windowOrg.x;
    int dy = dc.viewport.y - dc.attrs.windowOrg.y;
    RECT d{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    if (IsMirrored(dc)) {
        int w = dc.extent.cx;
        d = RECT{w - d.right, d.top, w - d.left, d.bottom};
    }
    return d;
}

// The mirroring comes off before the offsets, the reverse of LogicalRectToDevice. The input is not
// normalised here.
RECT DeviceRectToLogical(const DcRec& dc, RECT d) {
    if (IsMirrored(dc)) {
        int w = dc.extent.cx;
        d = RECT{w - d.right, d.top, w - d.left, d.bottom};
    }
    int dx = dc.viewport.x - dc.attrs.windowOrg.x;
    int dy = dc.viewport.y - dc.attrs.windowOrg.y;
    return RECT{d.left - dx, d.top - dy, d.right - dx, d.bottom - dy};
}

Region MirrorRegion(const Region& r, int width) {
    Region out;
    for (const RECT& rc : r.Rects()) {
        Region part(RECT{width - rc.right, rc.top, width - rc.left, rc.bottom});
        out.Union(part);
    }
    return out;
}

// Mirroring must come before the offset, since the extent it reflects across is measured from the
// DC's own left edge and not from the surface's.
Region DeviceRegionToSurface(const DcRec& dc, const Region& r) {
    Region out = IsMirrored(dc) ? MirrorRegion(r, dc.extent.cx) : r;
    out.Offset(dc.origin.x, dc.origin.y);
    return out;
}

// Takes the surface origin off first, so that the mirroring works in the DC's own coordinates.
Region SurfaceRegionToDevice(const DcRec& dc, const Region& r) {
    Region out = r;
    out.Offset(-dc.origin.x, -dc.origin.y);
    return IsMirrored(dc) ? MirrorRegion(out, dc.extent.cx) : out;
}

// Must run whenever the selected bitmap changes: clipping uses the visible region and mirroring
// uses the extent. A handle with no bitmap record counts as 1 by 1.
void SetMemoryDcBitmapLocked(DcRec& dc, HBITMAP bitmap) {
    BitmapRec* b = BitmapOf(bitmap);
    int w = b != nullptr ? b->data->width : 1;
    int h = b != nullptr ? b->data->height : 1;
    dc.extent = SIZE{w, h};
    dc.visible = Region(RECT{0, 0, w, h});
}

// Least squared distance in RGB. Ties keep the lowest index, and an empty palette gives 0. With
// black and white entries, grey 0x808080 is 3 * 128 * 128 = 49152 from black and 3 * 127 * 127 =
// 48387 from white, so it becomes white.
int NearestPaletteIndex(const std::vector<RGBQUAD>& palette, COLORREF c) {
    int best = 0;
    long bestD = LONG_MAX;
    for (size_t i = 0; i < palette.size(); ++i) {
        long dr = static_cast<long>(palette[i].rgbRed) - GetRValue(c);
        long dg = static_cast<long>(palette[i].rgbGreen) - GetGValue(c);
        long db = static_cast<long>(palette[i].rgbBlue) - GetBValue(c);
        long d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
            bestD = d;
            best = static_cast<int>(i);
        }
    }
    return best;
}

uint32_t ReadBitmapPixel(const BitmapData& b, int x, int y) {
    const uint8_t* row = b.Row(y);
    switch (b.bpp) {
    case 32:
        return reinterpret_cast<const uint32_t*>(row)[x];
    case 24:
        // The bytes are stored blue, green, red. The format has no alpha, so the pixel is made
        // opaque.
        return 0xFF000000u | (uint32_t{row[x * 3 + 2]} << 16) | (uint32_t{row[x * 3 + 1]} << 8) | row[x * 3];
    default: {
        // Packed formats keep the leftmost pixel in the highest bits. At 4 bits, x = 3 is the low
        // half of byte 1; at 1 bit, x = 10 is byte 1 shifted right by 7 - 2 = 5.
        int index = 0;
        if (b.bpp == 8)
            index = row[x];
        else if (b.bpp == 4)
            index = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF;
        else
            index = (row[x / 8] >> (7 - (x & 7))) & 1;
        // A palette may hold fewer entries than the depth can index; an index past its end reads
        // as opaque black.
        if (index >= static_cast<int>(b.palette.size()))
            return 0xFF000000u;
        const RGBQUAD& q = b.palette[static_cast<size_t>(index)];
        return 0xFF000000u | (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
    }
    }
}

// The output is packed with no padding between rows, which is why DrawScope gives its scratch view
// a stride equal to the width.
void BitmapToArgb(const BitmapData& b, std::vector<uint32_t>& out) {
    out.resize(static_cast<size_t>(b.width) * static_cast<size_t>(b.height));
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            out[static_cast<size_t>(y) * b.width + x] = ReadBitmapPixel(b, x, y);
}

// Rewrites every pixel of the bitmap, not only the drawn ones, and expects in to be laid out as
// BitmapToArgb leaves it. Alpha survives only in the 32-bit format.
void ArgbToBitmap(const std::vector<uint32_t>& in, BitmapData& b) {
    for (int y = 0; y < b.height; ++y) {
        uint8_t* row = b.Row(y);
        const uint32_t* src = in.data() + static_cast<size_t>(y) * b.width;
        for (int x = 0; x < b.width; ++x) {
            uint32_t p = src[x];
            switch (b.bpp) {
            case 32:
                reinterpret_cast<uint32_t*>(row)[x] = p;
                break;
            case 24:
                row[x * 3] = static_cast<uint8_t>(p);
                row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
                row[x * 3 + 2] = static_cast<uint8_t>(p >> 16);
                break;
            default: {
                int index = NearestPaletteIndex(b.palette, ColorOf(p));
                if (b.bpp == 8) {
                    row[x] = static_cast<uint8_t>(index);
                } else if (b.bpp == 4) {
                    int shift = (x & 1) ? 0 : 4;
                    // The neighbour sharing the byte must survive, so only this pixel's half is
                    // cleared before the new index goes in: for x = 2 and index 5 the high half
                    // becomes 0x50.
                    row[x / 2] = static_cast<uint8_t>((row[x / 2] & ~(0xF << shift)) | (index << shift));
                } else {
                    int bit = 7 - (x & 7);
                    row[x / 8] = static_cast<uint8_t>((row[x / 8] & ~(1 << bit)) | (index << bit));
                }
                break;
            }
            }
        }
    }
}

// Reduces the colour before drawing, so that pixels on a palette bitmap already hold an exact
// palette colour and the write-back finds it at distance 0.
uint32_t ArgbForTarget(COLORREF c, const DrawScope& s) {
    const BitmapData* b = s.TargetBitmap();
    if (b != nullptr && b->bpp <= 8) {
        const RGBQUAD& q = b->palette[static_cast<size_t>(NearestPaletteIndex(b->palette, c))];
        return 0xFF000000u | (uint32_t{q.rgbRed} << 16) | (uint32_t{q.rgbGreen} << 8) | q.rgbBlue;
    }
    return ArgbOf(c);
}

// Works in two phases: the DC is copied under the layer's lock, then that lock is dropped before
// the pixel lock is taken, to keep the lock order. Changes made to the DC afterwards do not affect
// this call.
DrawScope::DrawScope(HDC hdc, bool write) : m_write(write), m_hdc(hdc) {
    NerSurfaceId surface = 0;
    int sw = 0, sh = 0;
    {
        UserLock lock;
        DcRec* dc = DcOfLocked(hdc);
        if (dc == nullptr)
            return;
        GdiTables& t = GdiLocked();
        m_dc.hwnd = dc->hwnd;
        m_dc.windowDc = dc->windowDc;
        m_dc.memory = dc->memory;
        m_dc.origin = dc->origin;
        m_dc.viewport = dc->viewport;
        m_dc.extent = dc->extent;
        m_dc.attrs = dc->attrs;
        // The effective clip is the visible region cut by the application's clip, if one is set.
        // It is kept here and not in m_dc, whose own clip fields are not filled in.
        m_clipRegion = dc->visible;
        if (dc->hasClip)
            m_clipRegion.Intersect(dc->clip);
        PenRec* pen = PenOf(dc->attrs.pen);
        // The pen is copied by value, so the call does not depend on the record once the lock is
        // gone. A handle without a record falls back to the stock black pen.
        m_pen = pen != nullptr ? *pen : *PenOf(reinterpret_cast<HPEN>(t.stock[BLACK_PEN]));
        // The DC colour goes into the copy only, so the pen's shared record stays unchanged for
        // other DCs.
        if (m_pen.dcPen)
            m_pen.color = dc->attrs.dcPenColor;
        BrushRec* brush = BrushOf(dc->attrs.brush);
        m_brush = brush != nullptr ? *brush : *BrushOf(reinterpret_cast<HBRUSH>(t.stock[WHITE_BRUSH]));
        if (m_brush.dcBrush)
            m_brush.color = dc->attrs.dcBrushColor;
        if (dc->memory) {
            BitmapRec* b = BitmapOf(dc->attrs.bitmap);
            if (b == nullptr)
                b = BitmapOf(t.stockBitmap);
            // Sharing ownership keeps the bitmap's data alive after the layer's lock is released.
            m_bitmap = b->data;
        } else if (Window* w = WindowOf(dc->hwnd)) {
            // A child window has no surface of its own here: drawing goes to its top-level
            // window's surface, and the damage is reported against that window too.
            Window* top = WindowOf(TopLevelOfLocked(w->handle));
            if (top != nullptr && top->surface != 0) {
                surface = top->surface;
                sw = top->window.right - top->window.left;
                sh = top->window.bottom - top->window.top;
                m_damageWindow = top->handle;
            }
        }
    }
    // Set before any pixels are found. A DC whose window has no surface is thus valid but not ok,
    // and a caller can succeed while drawing nothing.
    m_valid = true;
    m_pixelLock = std::unique_lock<std::recursive_mutex>(PixelLock());
    if (m_bitmap != nullptr) {
        m_bpp = m_bitmap->bpp;
        // Only this format can be drawn in place; the stride goes from bytes to pixels. Any other
        // is drawn in m_scratch, and a non-empty m_scratch later tells the destructor to convert
        // back.
        if (m_bitmap->bpp == 32 && m_bitmap->topDown) {
            m_view = PixelView{reinterpret_cast<uint32_t*>(m_bitmap->bits.data()), m_bitmap->width,
                               m_bitmap->height, m_bitmap->stride / 4};
        } else {
            BitmapToArgb(*m_bitmap, m_scratch);
            m_view = PixelView{m_scratch.data(), m_bitmap->width, m_bitmap->height, m_bitmap->width};
        }
    } else if (surface != 0) {
        NerSurfacePixels px;
        if (!SurfacePixelsOfSize(surface, sw, sh, px))
            return;
        m_view = PixelView{reinterpret_cast<uint32_t*>(px.data), px.width, px.height, px.stride / 4};
    } else {
        return;
    }
    // Cutting the clip to the view keeps each clip rectangle inside the pixel buffer, so code that
    // stays within the clip cannot index outside it.
    m_clipRegion.Intersect(Region(RECT{0, 0, m_view.width, m_view.height}));
    m_clip = m_clipRegion.Rects();
    m_ok = !m_clip.empty();
}

// The Cairo surface wraps the pixels themselves, with no copy. Each successful call needs one
// EndCairo, because it saves the context's state and the clip would otherwise carry over.
cairo_t* DrawScope::BeginCairo(const RECT* extra) {
    if (!m_ok)
        return nullptr;
    if (m_cairo == nullptr) {
        m_cairoSurface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(m_view.data),
                                                             CAIRO_FORMAT_ARGB32, m_view.width, m_view.height,
                                                             m_view.stride * 4);
        m_cairo = cairo_create(m_cairoSurface);
    }
    // The pixels may have been written directly since the last flush, so Cairo must be told to
    // drop what it has cached about them.
    cairo_surface_mark_dirty(m_cairoSurface);
    cairo_save(m_cairo);
    cairo_new_path(m_cairo);
    std::vector<RECT> rects = extra != nullptr ? ClipTo(*extra) : m_clip;
    for (const RECT& r : rects)
        cairo_rectangle(m_cairo, r.left, r.top, r.right - r.left, r.bottom - r.top);
    // With no rectangle left, an empty one makes the clip empty, so Cairo draws nothing.
    if (rects.empty())
        cairo_rectangle(m_cairo, 0, 0, 0, 0);
    cairo_clip(m_cairo);
    return m_cairo;
}

// Restoring drops the clip set by BeginCairo; the flush makes Cairo's drawing visible to direct
// pixel access. The context itself is kept for the next BeginCairo.
void DrawScope::EndCairo() {
    if (m_cairo == nullptr)
        return;
    cairo_restore(m_cairo);
    cairo_surface_flush(m_cairoSurface);
}

// Cairo's objects go first, as they point into the pixels. The write-back then runs while the
// pixel lock is still held. It depends on m_damage: drawing into a scratch buffer without a call
// to Touch is lost.
DrawScope::~DrawScope() {
    if (m_cairo != nullptr) {
        cairo_destroy(m_cairo);
        cairo_surface_destroy(m_cairoSurface);
    }
    bool wrote = m_write && m_ok && !RectIsEmpty(m_damage);
    if (wrote && m_bitmap != nullptr && !m_scratch.empty())
        ArgbToBitmap(m_scratch, *m_bitmap);
    if (m_pixelLock.owns_lock())
        m_pixelLock.unlock();
    // Damage is added only after this scope has let go of its pixel lock, and under the layer's
    // lock, which guards the window.
    if (wrote && m_damageWindow != nullptr) {
        UserLock lock;
        AddSurfaceDamageLocked(m_damageWindow, m_damage);
    }
}

POINT DrawScope::ToTarget(POINT logical) const {
    POINT d = LogicalToDevice(m_dc, logical);
    return POINT{d.x + m_dc.origin.x, d.y + m_dc.origin.y};
}

RECT DrawScope::RectToTarget(RECT logical) const {
    return DeviceRectToSurface(m_dc, LogicalRectToDevice(m_dc, logical));
}

// Takes device points that have not been mirrored yet. A result of LogicalToDevice is mirrored
// already and would be flipped back.
POINT DrawScope::DeviceToTarget(POINT d) const {
    if (Mirrored())
        d.x = m_dc.extent.cx - 1 - d.x;
    return POINT{d.x + m_dc.origin.x, d.y + m_dc.origin.y};
}

POINT DrawScope::BrushOrigin() const {
    // The brush origin is in device coordinates of the DC's window, not mirrored.
    return POINT{m_dc.attrs.brushOrg.x + m_dc.origin.x, m_dc.attrs.brushOrg.y + m_dc.origin.y};
}

// Keeps one bounding rectangle, cut to the bounding box of the clip, so the damage can cover more
// than was drawn. Every drawing path must call this, or its pixels are neither written back nor
// reported.
void DrawScope::Touch(const RECT& r) {
    RECT c = RectIntersect(r, m_clipRegion.Box());
    m_damage = RectUnion(m_damage, c);
}

// Keeps the order of the clip's rectangles and leaves out empty pieces; the result is empty when r
// misses the clip.
std::vector<RECT> DrawScope::ClipTo(const RECT& r) const {
    std::vector<RECT> out;
    for (const RECT& c : m_clip) {
        RECT i = RectIntersect(c, r);
        if (!RectIsEmpty(i))
            out.push_back(i);
    }
    return out;
}

} // namespace NER::gui
