// Raster operations, brush patterns, fills through masks, GDI lines and Cairo coverage masks.
#include "platform-gui/gdi/raster.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace NER::gui {

// Computes the pixels of GDI drawing: bitwise raster operations, brush colours by position,
// clipped fills and pen lines. A BrushPaint is built from an open DrawScope, and the two brush
// fills then ask it for a colour pixel by pixel. Wide lines are stroked into a CoverageMask, whose
// bytes Take() copies out for PaintMask(), while thin lines are plotted point by point. Masks are
// packed rows as wide as their bounds, so the two must be passed on together, and painted areas
// are reported through Touch().
uint32_t Rop3(uint32_t p, uint32_t s, uint32_t d, uint8_t index) {
    uint32_t r = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if (!(index & (1 << bit)))
            continue;
        // The index is a truth table whose bit number is pattern * 4 + source * 2 + destination; m
        // marks the pixel bits that match this row. Index 0x5A has rows 1, 3, 4 and 6, which
        // together give p ^ d.
        uint32_t m = ((bit & 4) ? p : ~p) & ((bit & 2) ? s : ~s) & ((bit & 1) ? d : ~d);
        r |= m;
    }
    return r | 0xFF000000u;
}

// Compares the table rows with source bit 0 against those with source bit 1. Index 0xCC gives 0x33
// against 0, so the source counts; 0xF0 gives 0x30 on both sides.
bool RopUsesSource(uint8_t index) {
    return ((index >> 2) & 0x33) != (index & 0x33);
}

// Compares the rows for pattern 1 with those for pattern 0: 0xF0 gives 15 against 0, 0x55 gives 5
// on both sides.
bool RopUsesPattern(uint8_t index) {
    return ((index >> 4) & 0x0F) != (index & 0x0F);
}

uint32_t Rop2(uint32_t pen, uint32_t d, int rop2) {
    uint32_t r;
    switch (rop2) {
    case R2_BLACK:
        r = 0;
        break;
    case R2_NOTMERGEPEN:
        r = ~(pen | d);
        break;
    case R2_MASKNOTPEN:
        r = ~pen & d;
        break;
    case R2_NOTCOPYPEN:
        r = ~pen;
        break;
    case R2_MASKPENNOT:
        r = pen & ~d;
        break;
    case R2_NOT:
        r = ~d;
        break;
    case R2_XORPEN:
        r = pen ^ d;
        break;
    case R2_NOTMASKPEN:
        r = ~(pen & d);
        break;
    case R2_MASKPEN:
        r = pen & d;
        break;
    case R2_NOTXORPEN:
        r = ~(pen ^ d);
        break;
    // Returns early so that the target keeps its own alpha; the other operations, except the plain
    // copy, are made opaque below.
    case R2_NOP:
        return d;
    case R2_MERGENOTPEN:
        r = ~pen | d;
        break;
    case R2_MERGEPENNOT:
        r = pen | ~d;
        break;
    case R2_MERGEPEN:
        r = pen | d;
        break;
    case R2_WHITE:
        r = 0xFFFFFFu;
        break;
    case R2_COPYPEN:
    default:
        return pen;
    }
    return r | 0xFF000000u;
}

namespace {

// The six hatches as 8 x 8 bit rows (bit 7 the left pixel).
const uint8_t kHatches[6][8] = {
    {0x00, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x00, 0x00}, // horizontal
    {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08}, // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01}, // forward diagonal
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80}, // backward diagonal
    {0x08, 0x08, 0x08, 0x08, 0xFF, 0x08, 0x08, 0x08}, // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81}, // diagonal cross
};

// Remainder from 0 to m - 1 for a positive m. Since % keeps the sign of a, -3 % 8 is -3 and
// becomes 5, which keeps points left of the origin inside the tile.
int Mod(int a, int m) {
    int r = a % m;
    return r < 0 ? r + m : r;
}

} // namespace

// Copies colours and origin, so later DC changes don't reach this object. A null brush keeps
// m_solid true with colour 0, so IsNull() must be asked before IsSolid().
BrushPaint::BrushPaint(const DrawScope& s, const BrushRec& b) {
    m_org = s.BrushOrigin();
    switch (b.style) {
    case BS_NULL:
        m_null = true;
        break;
    case BS_HATCHED:
        m_solid = false;
        m_hatch = std::clamp(b.hatch, 0, 5);
        m_color = ArgbForTarget(b.color, s);
        m_back = ArgbForTarget(s.Attrs().bkColor, s);
        m_backOpaque = s.Attrs().bkMode == OPAQUE;
        break;
    case BS_PATTERN:
    case BS_DIBPATTERN:
        if (b.pattern == nullptr) {
            m_null = true;
            break;
        }
        m_solid = false;
        m_pw = b.pattern->width;
        m_ph = b.pattern->height;
        m_pattern.resize(static_cast<size_t>(m_pw) * m_ph);
        for (int y = 0; y < m_ph; ++y) {
            for (int x = 0; x < m_pw; ++x) {
                uint32_t p = ReadBitmapPixel(*b.pattern, x, y);
                if (b.pattern->bpp == 1) {
                    // A monochrome pattern takes the DC's colours: 0 the text colour, 1 the background.
                    bool one = (p & 0xFFFFFFu) != 0;
                    p = ArgbForTarget(one ? s.Attrs().bkColor : s.Attrs().textColor, s);
                }
                m_pattern[static_cast<size_t>(y) * m_pw + x] = p | 0xFF000000u;
            }
        }
        break;
    default:
        m_color = ArgbForTarget(b.color, s);
        break;
    }
}

bool BrushPaint::At(int x, int y, uint32_t& out) const {
    if (m_null)
        return false;
    if (m_solid) {
        out = m_color;
        return true;
    }
    int px = x - m_org.x, py = y - m_org.y;
    if (m_hatch >= 0) {
        // One pixel left of the origin px is -1, Mod gives 7, the shift is 0 and the tile's right
        // column is read.
        bool on = (kHatches[m_hatch][Mod(py, 8)] >> (7 - Mod(px, 8))) & 1;
        if (on) {
            out = m_color;
            return true;
        }
        if (!m_backOpaque)
            return false;
        out = m_back;
        return true;
    }
    out = m_pattern[static_cast<size_t>(Mod(py, m_ph)) * m_pw + Mod(px, m_pw)];
    return true;
}

void FillWithBrush(DrawScope& s, const RECT& r, const BrushPaint& b, uint8_t rop) {
    // This must precede the solid shortcut, which would paint a null brush as colour 0. Operations
    // without a pattern, such as DSTINVERT, still run.
    if (b.IsNull() && RopUsesPattern(rop))
        return;
    const PixelView& v = s.Pixels();
    for (const RECT& c : s.ClipTo(r)) {
        s.Touch(c);
        for (int y = c.top; y < c.bottom; ++y) {
            uint32_t* row = v.Row(y);
            if (b.IsSolid() && rop == 0xF0) {
                std::fill(row + c.left, row + c.right, b.Solid());
                continue;
            }
            for (int x = c.left; x < c.right; ++x) {
                uint32_t p = 0;
                // An operation that ignores the pattern skips At(), so the gaps of a transparent
                // hatch don't stop an inversion.
                if (RopUsesPattern(rop) && !b.At(x, y, p))
                    continue;
                // The source is 0 here, so callers must refuse operations that read one, as PatBlt
                // does.
                row[x] = Rop3(p, 0, row[x], rop);
            }
        }
    }
}

void FillMaskWithBrush(DrawScope& s, const RECT& bounds, const std::vector<uint8_t>& mask,
                       const BrushPaint& b, int rop2) {
    if (b.IsNull())
        return;
    const PixelView& v = s.Pixels();
    int w = bounds.right - bounds.left;
    for (const RECT& c : s.ClipTo(bounds)) {
        bool any = false;
        for (int y = c.top; y < c.bottom; ++y) {
            uint32_t* row = v.Row(y);
            // The offset lets target x index the mask directly. With left 10, top 5 and width 4,
            // pixel (11, 6) reads byte 4 - 10 + 11 = 5: row 1, column 1.
            const uint8_t* m = mask.data() + static_cast<size_t>(y - bounds.top) * w - bounds.left;
            for (int x = c.left; x < c.right; ++x) {
                if (m[x] < 128)
                    continue;
                uint32_t p;
                if (!b.At(x, y, p))
                    continue;
                row[x] = Rop2(p, row[x], rop2);
                any = true;
            }
        }
        if (any)
            s.Touch(c);
    }
}

void PaintMask(DrawScope& s, const RECT& bounds, const std::vector<uint8_t>& mask, uint32_t color, int rop2,
               bool blend) {
    const PixelView& v = s.Pixels();
    int w = bounds.right - bounds.left;
    uint32_t cr = (color >> 16) & 0xFF, cg = (color >> 8) & 0xFF, cb = color & 0xFF;
    for (const RECT& c : s.ClipTo(bounds)) {
        bool any = false;
        for (int y = c.top; y < c.bottom; ++y) {
            uint32_t* row = v.Row(y);
            const uint8_t* m = mask.data() + static_cast<size_t>(y - bounds.top) * w - bounds.left;
            for (int x = c.left; x < c.right; ++x) {
                uint32_t a = m[x];
                if (a == 0)
                    continue;
                any = true;
                if (!blend) {
                    if (a >= 128)
                        row[x] = Rop2(color, row[x], rop2);
                    continue;
                }
                if (a == 255) {
                    row[x] = color;
                    continue;
                }
                // Premultiplied "over": the colour at coverage a over what is there.
                uint32_t d = row[x];
                // The 127 rounds the division by 255. White at coverage 128 over opaque black
                // gives (255 * 128 + 127) / 255 = 128 per colour channel and alpha 128 + 127 =
                // 255, so an opaque target stays opaque.
                uint32_t na = 255 - a;
                uint32_t oa = a + (((d >> 24) & 0xFF) * na + 127) / 255;
                uint32_t orr = (cr * a + ((d >> 16) & 0xFF) * na + 127) / 255;
                uint32_t og = (cg * a + ((d >> 8) & 0xFF) * na + 127) / 255;
                uint32_t ob = (cb * a + (d & 0xFF) * na + 127) / 255;
                row[x] = (oa << 24) | (orr << 16) | (og << 8) | ob;
            }
        }
        if (any)
            s.Touch(c);
    }
}

// Bounds that are empty or too large leave m_cr null; callers must check Empty() before they use
// Cr().
CoverageMask::CoverageMask(const RECT& bounds, bool antialias) : m_bounds(bounds) {
    int w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
    if (w <= 0 || h <= 0 || w > kMaxBitmapSide || h > kMaxBitmapSide)
        return;
    m_surface = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    // Cairo reports failure through an error surface, not a null pointer.
    if (cairo_surface_status(m_surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(m_surface);
        m_surface = nullptr;
        return;
    }
    m_cr = cairo_create(m_surface);
    cairo_set_antialias(m_cr, antialias ? CAIRO_ANTIALIAS_GRAY : CAIRO_ANTIALIAS_NONE);
    // Lets callers draw in target coordinates although the surface starts at 0, 0.
    cairo_translate(m_cr, -bounds.left, -bounds.top);
    cairo_set_source_rgba(m_cr, 0, 0, 0, 1);
}

CoverageMask::~CoverageMask() {
    if (m_cr != nullptr)
        cairo_destroy(m_cr);
    if (m_surface != nullptr)
        cairo_surface_destroy(m_surface);
}

std::vector<uint8_t> CoverageMask::Take() {
    int w = m_bounds.right - m_bounds.left, h = m_bounds.bottom - m_bounds.top;
    std::vector<uint8_t> out;
    if (m_surface == nullptr)
        return out;
    // Cairo requires a flush before its pixels are read directly.
    cairo_surface_flush(m_surface);
    out.resize(static_cast<size_t>(w) * h);
    const unsigned char* data = cairo_image_surface_get_data(m_surface);
    // Cairo pads its rows, so a width of 5 has a stride of 8; copying row by row drops the
    // padding.
    int stride = cairo_image_surface_get_stride(m_surface);
    for (int y = 0; y < h; ++y)
        std::copy_n(data + static_cast<size_t>(y) * stride, w, out.data() + static_cast<size_t>(y) * w);
    return out;
}

namespace {

// On and off runs of the cosmetic pen styles, in pixels.
const std::vector<int>& StyleRuns(UINT style) {
    // Even entries are painted and odd ones are gaps, so a list needs an even length to alternate
    // when it wraps round. Solid has no entries.
    static const std::vector<int> kSolid;
    static const std::vector<int> kDash{18, 6};
    static const std::vector<int> kDot{3, 3};
    static const std::vector<int> kDashDot{9, 6, 3, 6};
    static const std::vector<int> kDashDotDot{9, 3, 3, 3, 3, 3};
    static const std::vector<int> kAlternate{1, 1};
    switch (style) {
    case PS_DASH:
        return kDash;
    case PS_DOT:
        return kDot;
    case PS_DASHDOT:
        return kDashDot;
    case PS_DASHDOTDOT:
        return kDashDotDot;
    case PS_ALTERNATE:
        return kAlternate;
    default:
        return kSolid;
    }
}

void PlotPixel(DrawScope& s, int x, int y, uint32_t color, int rop2) {
    const PixelView& v = s.Pixels();
    if (x < 0 || y < 0 || x >= v.width || y >= v.height || !s.ClipRegion().Contains(x, y))
        return;
    uint32_t* p = v.Row(y) + x;
    *p = Rop2(color, *p, rop2);
    s.Touch(RECT{x, y, x + 1, y + 1});
}

void WidePenLine(DrawScope& s, const std::vector<POINT>& pts, bool closed, const PenRec& pen) {
    // Half the pen width plus 2 spare pixels, so the stroke isn't cut off at the mask's edge:
    // width 5 gives 4.
    int half = pen.width / 2 + 2;
    RECT box{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (POINT p : pts)
        box = RECT{std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x),
                   std::max(box.bottom, p.y)};
    box = RECT{box.left - half, box.top - half, box.right + half + 1, box.bottom + half + 1};
    CoverageMask m(box);
    if (m.Empty())
        return;
    cairo_t* cr = m.Cr();
    cairo_set_line_width(cr, pen.width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    // Adding 0.5 puts the path through pixel centres.
    cairo_move_to(cr, pts[0].x + 0.5, pts[0].y + 0.5);
    for (size_t i = 1; i < pts.size(); ++i)
        cairo_line_to(cr, pts[i].x + 0.5, pts[i].y + 0.5);
    if (closed)
        cairo_close_path(cr);
    cairo_stroke(cr);
    PaintMask(s, box, m.Take(), ArgbForTarget(pen.color, s), s.Attrs().rop2, false);
}

} // namespace

void DrawPenLine(DrawScope& s, POINT a, POINT b, const PenRec& pen) {
    if (pen.style == PS_NULL)
        return;
    // Wide pens are stroked solid, whatever their dash style, and their round caps cover the end
    // point too.
    if (pen.width > 1 && pen.style != PS_ALTERNATE) {
        WidePenLine(s, {a, b}, false, pen);
        return;
    }
    uint32_t color = ArgbForTarget(pen.color, s);
    uint32_t back = ArgbForTarget(s.Attrs().bkColor, s);
    bool backOpaque = s.Attrs().bkMode == OPAQUE;
    int rop2 = s.Attrs().rop2;
    const std::vector<int>& runs = StyleRuns(pen.style);
    int run = 0, left = runs.empty() ? 0 : runs[0];
    // Bresenham with dy negative. From (0,0) to (3,1) err starts at 3 - 1 = 2 and the points
    // (0,0), (1,0) and (2,1) are plotted.
    int dx = std::abs(b.x - a.x), dy = -std::abs(b.y - a.y);
    int sx = a.x < b.x ? 1 : -1, sy = a.y < b.y ? 1 : -1;
    int err = dx + dy;
    int x = a.x, y = a.y;
    // Stops before b is plotted, so a line from a point to itself paints nothing.
    while (x != b.x || y != b.y) {
        bool on = runs.empty() || (run % 2) == 0;
        if (on)
            PlotPixel(s, x, y, color, rop2);
        else if (backOpaque)
            PlotPixel(s, x, y, back, rop2);
        if (!runs.empty() && --left == 0) {
            run = (run + 1) % static_cast<int>(runs.size());
            left = runs[static_cast<size_t>(run)];
        }
        int e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

// Since thin segments leave out their end, a corner is plotted once, by the segment that starts
// there; otherwise R2_XORPEN would undo it. The dash pattern restarts at each corner.
void DrawPenChain(DrawScope& s, const std::vector<POINT>& points, bool closed, const PenRec& pen) {
    if (points.size() < 2 || pen.style == PS_NULL)
        return;
    if (pen.width > 1 && pen.style != PS_ALTERNATE) {
        WidePenLine(s, points, closed, pen);
        return;
    }
    for (size_t i = 0; i + 1 < points.size(); ++i)
        DrawPenLine(s, points[i], points[i + 1], pen);
    if (closed)
        DrawPenLine(s, points.back(), points.front(), pen);
}

} // namespace NER::gui
