// Fills, frames, lines, rectangles with the pen and brush, round rectangles, ellipses, polygons,
// single pixels and pattern blits.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform-gui/gdi/raster.h"
#include "platform-gui/gdi/recorder.h"
#include "platform-gui/gdi/shapes.h"
#include "platform/errors.h"

namespace NER::gui {

// Carries out the GDI calls for fills, frames, shapes, lines and pixels. Typically a call records
// itself, checks its arguments, opens a DrawScope, turns logical coordinates into target ones and
// hands the work to the fills, masks and pen lines. Rectangle and region fills with a given brush
// meet in FillTargetRect(), while curves and polygons go through FillAndOutline(). In the shape
// and fill calls a scope that isn't Valid() means failure, but a valid one that isn't Ok() means
// success with nothing painted.
bool ResolveBrush(HDC hdc, HBRUSH brush, BrushRec& out) {
    UserLock lock;
    uintptr_t v = HandleValue(brush);
    // (HBRUSH)(COLOR_* + 1) names a system colour, as the reference allows.
    if (v >= 1 && v <= 31)
        brush = SysColorBrushLocked(static_cast<int>(v - 1));
    BrushRec* b = BrushOf(brush);
    if (b == nullptr)
        return false;
    // Copied while the lock is held, since the record in the table may change once it is released.
    out = *b;
    if (out.dcBrush)
        if (DcRec* dc = DcOfLocked(hdc))
            out.color = dc->attrs.dcBrushColor;
    return true;
}

// A null brush means the DC's own, as PaintRgn uses it; FillRect and the others refuse null before
// they get here.
bool FillTargetRect(HDC hdc, const RECT& logical, HBRUSH brush, uint8_t rop) {
    BrushRec b;
    if (brush != nullptr && !ResolveBrush(hdc, brush, b))
        return false;
    DrawScope s(hdc);
    if (!s.Valid())
        return false;
    if (!s.Ok())
        return true;
    const BrushRec& use = brush != nullptr ? b : s.Brush();
    FillWithBrush(s, s.RectToTarget(logical), BrushPaint(s, use), rop);
    return true;
}

namespace {

Region* RegionOfLocked(HRGN rgn) {
    return State().regions.Get(HandleValue(rgn));
}

// Callers work on a copy, so they can paint rectangle by rectangle without holding the lock and
// can change the region, as FrameRgn does.
bool CopyRegion(HRGN rgn, Region& out) {
    UserLock lock;
    Region* r = RegionOfLocked(rgn);
    if (r == nullptr)
        return false;
    out = *r;
    return true;
}

// Fills the interior of a closed shape given as a Cairo path (target coordinates) with the
// DC's brush, then outlines it with the pen.
template <class Path>
void FillAndOutline(DrawScope& s, const RECT& bounds, Path path, bool outline) {
    // path is called with false for the fill and true for the stroke, so it can shift its outline
    // by half a pixel. The interior goes first and the pen then covers its rim.
    BrushPaint brush(s, s.Brush());
    if (!brush.IsNull()) {
        CoverageMask m(bounds);
        if (!m.Empty()) {
            path(m.Cr(), false);
            cairo_set_fill_rule(m.Cr(), s.Attrs().polyFillMode == WINDING ? CAIRO_FILL_RULE_WINDING
                                                                          : CAIRO_FILL_RULE_EVEN_ODD);
            cairo_fill(m.Cr());
            FillMaskWithBrush(s, bounds, m.Take(), brush, s.Attrs().rop2);
        }
    }
    if (!outline || s.Pen().style == PS_NULL)
        return;
    // The stroke reaches half the pen width past the shape, so this mask is larger than the one
    // for the fill.
    CoverageMask m(RECT{bounds.left - s.Pen().width, bounds.top - s.Pen().width, bounds.right + s.Pen().width,
                        bounds.bottom + s.Pen().width});
    if (m.Empty())
        return;
    path(m.Cr(), true);
    // A pen of width 0 is drawn 1 pixel wide.
    cairo_set_line_width(m.Cr(), std::max(1, s.Pen().width));
    cairo_stroke(m.Cr());
    PaintMask(s, m.Bounds(), m.Take(), ArgbForTarget(s.Pen().color, s), s.Attrs().rop2, false);
}

void RoundedPath(cairo_t* cr, double l, double t, double r, double b, double rx, double ry) {
    // A radius can't exceed half the side: on a shape 12 wide, rx 10 becomes 6 and the two arcs
    // meet.
    rx = std::min(rx, (r - l) / 2);
    ry = std::min(ry, (b - t) / 2);
    // Scaling by 0 would put the Cairo context into an error state, so square corners take the
    // plain path.
    if (rx <= 0 || ry <= 0) {
        cairo_rectangle(cr, l, t, r - l, b - t);
        return;
    }
    cairo_new_sub_path(cr);
    // Draws a unit circle arc stretched to rx by ry. The matrix is restored before the caller
    // strokes, so the pen itself isn't stretched.
    auto corner = [&](double cx, double cy, double a0, double a1) {
        cairo_save(cr);
        cairo_translate(cr, cx, cy);
        cairo_scale(cr, rx, ry);
        cairo_arc(cr, 0, 0, 1, a0, a1);
        cairo_restore(cr);
    };
    // The order matters: cairo_arc joins an arc to the previous one with a straight line, which
    // makes the sides.
    corner(r - rx, t + ry, -M_PI / 2, 0);
    corner(r - rx, b - ry, 0, M_PI / 2);
    corner(l + rx, b - ry, M_PI / 2, M_PI);
    corner(l + rx, t + ry, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

int FillRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    GdiRecordCall rec("FillRect", hdc, [&](CNerGdiArgs& a) {
        a.Rect(rect);
        uintptr_t v = HandleValue(brush);
        // Such a value is no handle, so it is written by number: 6 becomes COLOR_5+1.
        if (v >= 1 && v <= 31)
            a.Word(("COLOR_" + std::to_string(v - 1) + "+1").c_str());
        else
            a.Object(brush);
    });
    if (rect == nullptr || brush == nullptr)
        return 0;
    return FillTargetRect(hdc, *rect, brush, 0xF0) ? 1 : 0;
}

int FrameRect(HDC hdc, const RECT* rect, HBRUSH brush) {
    GdiRecordCall rec("FrameRect", hdc, [&](CNerGdiArgs& a) { a.Rect(rect).Object(brush); });
    if (rect == nullptr || brush == nullptr)
        return 0;
    RECT r = NormalizeRect(*rect);
    // An empty rectangle counts as drawn; without this the strips below could paint outside it.
    if (RectIsEmpty(r))
        return 1;
    // Top and bottom take the full width and the sides leave out those rows. For {0,0,4,3} the
    // strips cover rows 0 and 2, then columns 0 and 3 of row 1.
    bool ok = FillTargetRect(hdc, RECT{r.left, r.top, r.right, r.top + 1}, brush, 0xF0) &&
              FillTargetRect(hdc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, brush, 0xF0) &&
              FillTargetRect(hdc, RECT{r.left, r.top + 1, r.left + 1, r.bottom - 1}, brush, 0xF0) &&
              FillTargetRect(hdc, RECT{r.right - 1, r.top + 1, r.right, r.bottom - 1}, brush, 0xF0);
    return ok ? 1 : 0;
}

BOOL InvertRect(HDC hdc, const RECT* rect) {
    GdiRecordCall rec("InvertRect", hdc, [&](CNerGdiArgs& a) { a.Rect(rect); });
    if (rect == nullptr)
        return FALSE;
    DrawScope s(hdc);
    if (!s.Valid())
        return FALSE;
    // DSTINVERT ignores the pattern, so the brush just fills the parameter and a null brush
    // doesn't stop the inversion.
    if (s.Ok())
        FillWithBrush(s, s.RectToTarget(*rect), BrushPaint(s, s.Brush()), RopIndex(DSTINVERT));
    return TRUE;
}

BOOL PatBlt(HDC hdc, int x, int y, int width, int height, DWORD rop) {
    GdiRecordCall rec("PatBlt", hdc, [&](CNerGdiArgs& a) {
        a.Int(x).Int(y).Int(width).Int(height).Rop(rop);
        if (RopUsesPattern(RopIndex(rop)))
            a.UsesBrush();
    });
    DrawScope s(hdc);
    if (!s.Valid())
        return FALSE;
    // There is no source here and FillWithBrush would use 0 for it, so SRCCOPY, for instance, is
    // refused.
    if (RopUsesSource(RopIndex(rop))) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (s.Ok())
        FillWithBrush(s, s.RectToTarget(RECT{x, y, x + width, y + height}), BrushPaint(s, s.Brush()),
                      RopIndex(rop));
    return TRUE;
}

BOOL FillRgn(HDC hdc, HRGN rgn, HBRUSH brush) {
    GdiRecordCall rec("FillRgn", hdc, [&](CNerGdiArgs& a) { a.Object(rgn).Object(brush); });
    Region r;
    if (!CopyRegion(rgn, r) || brush == nullptr)
        return FALSE;
    // Stops at the first failure; rectangles already painted stay.
    for (const RECT& rc : r.Rects())
        if (!FillTargetRect(hdc, rc, brush, 0xF0))
            return FALSE;
    return TRUE;
}

BOOL PaintRgn(HDC hdc, HRGN rgn) {
    GdiRecordCall rec("PaintRgn", hdc, [&](CNerGdiArgs& a) { a.Object(rgn).UsesBrush(); });
    Region r;
    if (!CopyRegion(rgn, r))
        return FALSE;
    for (const RECT& rc : r.Rects())
        if (!FillTargetRect(hdc, rc, nullptr, 0xF0))
            return FALSE;
    return TRUE;
}

BOOL InvertRgn(HDC hdc, HRGN rgn) {
    GdiRecordCall rec("InvertRgn", hdc, [&](CNerGdiArgs& a) { a.Object(rgn); });
    Region r;
    if (!CopyRegion(rgn, r))
        return FALSE;
    // Relies on rectangles that don't overlap, since a pixel inverted twice is back to its old
    // value. While recording, each InvertRect adds its own indented line.
    for (const RECT& rc : r.Rects())
        InvertRect(hdc, &rc);
    return TRUE;
}

BOOL FrameRgn(HDC hdc, HRGN rgn, HBRUSH brush, int width, int height) {
    GdiRecordCall rec("FrameRgn", hdc,
                      [&](CNerGdiArgs& a) { a.Object(rgn).Object(brush).Int(width).Int(height); });
    Region r;
    if (!CopyRegion(rgn, r) || brush == nullptr || width < 0 || height < 0)
        return FALSE;
    // The frame is the region less its erosion by the frame's width and height.
    Region inner = r;
    // A pixel stays in inner if its neighbours at the given distance are in the region too. For
    // {0,0,10,10} with width 2 and height 1, inner becomes {2,1,8,9} and the frame is what lies
    // around it.
    for (int dx : {-width, width}) {
        Region shifted = r;
        shifted.Offset(dx, 0);
        inner.Intersect(shifted);
    }
    for (int dy : {-height, height}) {
        Region shifted = r;
        shifted.Offset(0, dy);
        inner.Intersect(shifted);
    }
    r.Subtract(inner);
    for (const RECT& rc : r.Rects())
        if (!FillTargetRect(hdc, rc, brush, 0xF0))
            return FALSE;
    return TRUE;
}

BOOL Rectangle(HDC hdc, int left, int top, int right, int bottom) {
    GdiRecordCall rec("Rectangle", hdc, [&](CNerGdiArgs& a) {
        a.Int(left).Int(top).Int(right).Int(bottom).UsesPen().UsesBrush().UsesRop2();
    });
    DrawScope s(hdc);
    if (!s.Valid())
        return FALSE;
    if (!s.Ok())
        return TRUE;
    RECT t = s.RectToTarget(RECT{left, top, right, bottom});
    // A thin pen's outline sits on the border pixels, so the fill leaves them out: {0,0,10,10} is
    // filled from 1 to 8 and outlined at 0 and 9.
    bool pen = s.Pen().style != PS_NULL;
    // Without a pen the fill ends one pixel short on the right and bottom, as on Windows.
    RECT fill = pen ? RECT{t.left + 1, t.top + 1, t.right - 1, t.bottom - 1}
                    : RECT{t.left, t.top, t.right - 1, t.bottom - 1};
    BrushPaint brush(s, s.Brush());
    if (!RectIsEmpty(fill)) {
        // FillWithBrush knows nothing of ROP2, so other modes go through a mask that covers the
        // whole rectangle.
        if (s.Attrs().rop2 == R2_COPYPEN) {
            FillWithBrush(s, fill, brush, 0xF0);
        } else {
            std::vector<uint8_t> mask(static_cast<size_t>(fill.right - fill.left) * (fill.bottom - fill.top),
                                      255);
            FillMaskWithBrush(s, fill, mask, brush, s.Attrs().rop2);
        }
    }
    if (pen) {
        if (s.Pen().width <= 1 || s.Pen().style == PS_ALTERNATE) {
            DrawPenChain(s,
                         {POINT{t.left, t.top}, POINT{t.right - 1, t.top}, POINT{t.right - 1, t.bottom - 1},
                          POINT{t.left, t.bottom - 1}},
                         true, s.Pen());
        } else {
            int w = s.Pen().width;
            // PS_INSIDEFRAME moves the path in by half the pen, so with width 4 and left 10 the
            // stroke covers 10 to 13; other pens are centred on the border pixels.
            double inset = s.Pen().style == PS_INSIDEFRAME ? w / 2.0 : 0.5;
            CoverageMask m(RECT{t.left - w, t.top - w, t.right + w, t.bottom + w});
            if (!m.Empty()) {
                cairo_rectangle(m.Cr(), t.left + inset, t.top + inset, t.right - t.left - 2 * inset,
                                t.bottom - t.top - 2 * inset);
                cairo_set_line_width(m.Cr(), w);
                cairo_set_line_join(m.Cr(), CAIRO_LINE_JOIN_MITER);
                cairo_stroke(m.Cr());
                PaintMask(s, m.Bounds(), m.Take(), ArgbForTarget(s.Pen().color, s), s.Attrs().rop2, false);
            }
        }
    }
    return TRUE;
}

BOOL RoundRect(HDC hdc, int left, int top, int right, int bottom, int width, int height) {
    GdiRecordCall rec("RoundRect", hdc, [&](CNerGdiArgs& a) {
        a.Int(left).Int(top).Int(right).Int(bottom).Int(width).Int(height).UsesPen().UsesBrush().UsesRop2();
    });
    DrawScope s(hdc);
    if (!s.Valid())
        return FALSE;
    if (!s.Ok())
        return TRUE;
    RECT t = s.RectToTarget(RECT{left, top, right, bottom});
    double rx = width / 2.0, ry = height / 2.0;
    FillAndOutline(
        s, t,
        [&](cairo_t* cr, bool stroke) {
            // The stroke runs through the centres of the border pixels.
            double o = stroke ? 0.5 : 0.0;
            RoundedPath(cr, t.left + o, t.top + o, t.right - o, t.bottom - o, rx, ry);
        },
        true);
    return TRUE;
}

BOOL Ellipse(HDC hdc, int left, int top, int right, int bottom) {
    GdiRecordCall rec("Ellipse", hdc, [&](CNerGdiArgs& a) {
        a.Int(left).Int(top).Int(right).Int(bottom).UsesPen().UsesBrush().UsesRop2();
    });
    DrawScope s(hdc);
    if (!s.Valid())
        return FALSE;
    if (!s.Ok())
        return TRUE;
    RECT t = s.RectToTarget(RECT{left, top, right, bottom});
    FillAndOutline(
        s, t,
        [&](cairo_t* cr, bool stroke) {
            double o = stroke ? 0.5 : 0.0;
            double w = (t.right - t.left) - 2 * o, h = (t.bottom - t.top) - 2 * o;
            // A zero scale would break the Cairo context; such an ellipse adds no path, and so
            // nothing is painted.
            if (w <= 0 || h <= 0)
                return;
            cairo_save(cr);
            cairo_translate(cr, t.left + o + w / 2, t.top + o + h / 2);
            cairo_scale(cr, w / 2, h / 2);
            cairo_new_sub_path(cr);
            cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
            // Restored before the stroke, so the pen keeps the same width all round the ellipse.
            cairo_restore(cr);
        },
        true);
    return TRUE;
}

BOOL Polygon(HDC hdc, const POINT* points, int count) {
    GdiRecordCall rec("Polygon", hdc,
                      [&](CNerGdiArgs& a) { a.Points(points, count).UsesPen().UsesBrush().UsesRop2(); });
    if (points == nullptr || count < 2)
        return FALSE;
    // Recorded above, since PolyPolygon writes no line of its own.
    INT n = count;
    return PolyPolygon(hdc, points, &n, 1);
}

BOOL PolyPolygon(HDC hdc, const POINT* points, const INT* counts, int polygons) {
    if (points == nullptr || counts == nullptr || polygons <= 0)
        return FALSE;
    DrawScope s(hdc);
    if (!s.Valid())
        return FALSE;
    if (!s.Ok())
        return TRUE;
    std::vector<std::vector<POINT>> shapes;
    RECT box{0, 0, 0, 0};
    bool first = true;
    const POINT* p = points;
    for (int i = 0; i < polygons; ++i) {
        // Shapes are collected before anything is painted, so a bad count part-way leaves the
        // target as it was.
        if (counts[i] < 2 || counts[i] > 1000000)
            return FALSE;
        std::vector<POINT> shape;
        for (int k = 0; k < counts[i]; ++k) {
            POINT t = s.ToTarget(p[k]);
            shape.push_back(t);
            box = first ? RECT{t.x, t.y, t.x + 1, t.y + 1}
                        : RECT{std::min(box.left, t.x), std::min(box.top, t.y), std::max(box.right, t.x + 1),
                               std::max(box.bottom, t.y + 1)};
            first = false;
        }
        p += counts[i];
        shapes.push_back(std::move(shape));
    }
    FillAndOutline(
        s, box,
        [&](cairo_t* cr, bool stroke) {
            if (stroke)
                return;
            // The shapes form one path, so the fill mode decides about overlaps: with the even-odd
            // rule an inner shape becomes a hole.
            for (auto& shape : shapes) {
                cairo_move_to(cr, shape[0].x, shape[0].y);
                for (size_t k = 1; k < shape.size(); ++k)
                    cairo_line_to(cr, shape[k].x, shape[k].y);
                cairo_close_path(cr);
            }
        },
        false);
    // Outlined by the pen code rather than by Cairo's stroke in FillAndOutline, so thin pens keep
    // their dash styles.
    for (auto& shape : shapes)
        DrawPenChain(s, shape, true, s.Pen());
    return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* points, int count) {
    GdiRecordCall rec("Polyline", hdc, [&](CNerGdiArgs& a) { a.Points(points, count).UsesPen().UsesRop2(); });
    if (points == nullptr || count < 2)
        return FALSE;
    DrawScope s(hdc);
    if (!s.Valid())
        return FALSE;
    if (!s.Ok())
        return TRUE;
    std::vector<POINT> chain;
    for (int i = 0; i < count; ++i)
        chain.push_back(s.ToTarget(points[i]));
    DrawPenChain(s, chain, false, s.Pen());
    return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
    GdiRecordCall rec("LineTo", hdc, [&](CNerGdiArgs& a) { a.Int(x).Int(y).UsesPen().UsesRop2(); });
    POINT from{};
    {
        UserLock lock;
        DcRec* dc = DcOfLocked(hdc);
        if (dc == nullptr)
            return FALSE;
        from = dc->attrs.position;
        // The position moves even if nothing is painted below, and the next LineTo starts there. A
        // thin line leaves out its end, which that next line then paints.
        dc->attrs.position = POINT{x, y};
    }
    DrawScope s(hdc);
    if (s.Ok())
        DrawPenLine(s, s.ToTarget(from), s.ToTarget(POINT{x, y}), s.Pen());
    return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF color) {
    GdiRecordCall rec("SetPixel", hdc, [&](CNerGdiArgs& a) { a.Int(x).Int(y).Color(color); });
    DrawScope s(hdc);
    if (!s.Ok())
        return CLR_INVALID;
    POINT t = s.ToTarget(POINT{x, y});
    // Row() is indexed directly, so the point must be checked against the pixels as well as the
    // clip. A point outside changes nothing and gives CLR_INVALID.
    if (t.x < 0 || t.y < 0 || t.x >= s.Pixels().width || t.y >= s.Pixels().height ||
        !s.ClipRegion().Contains(t.x, t.y))
        return CLR_INVALID;
    uint32_t p = ArgbForTarget(color, s);
    s.Pixels().Row(t.y)[t.x] = p;
    s.Touch(RECT{t.x, t.y, t.x + 1, t.y + 1});
    // Converted back from the stored pixel, so the caller gets the colour really set.
    return ColorOf(p);
}

BOOL SetPixelV(HDC hdc, int x, int y, COLORREF color) {
    return SetPixel(hdc, x, y, color) != CLR_INVALID ? TRUE : FALSE;
}

COLORREF GetPixel(HDC hdc, int x, int y) {
    DrawScope s(hdc, false);
    if (!s.Ok())
        return CLR_INVALID;
    POINT t = s.ToTarget(POINT{x, y});
    // Pixels outside the clip read as CLR_INVALID, even where the target has them.
    if (t.x < 0 || t.y < 0 || t.x >= s.Pixels().width || t.y >= s.Pixels().height ||
        !s.ClipRegion().Contains(t.x, t.y))
        return CLR_INVALID;
    return ColorOf(s.Pixels().Row(t.y)[t.x]);
}
