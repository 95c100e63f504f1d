// Blits between DCs: BitBlt and StretchBlt with the ternary raster operations and the stretch
// modes, MaskBlt, TransparentBlt, AlphaBlend with constant and per-pixel alpha, GradientFill.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform-gui/gdi/raster.h"
#include "platform-gui/gdi/recorder.h"
#include "platform/errors.h"

namespace NER::gui {

namespace {

// For each destination column (or row) of a blit, the source column it takes in the source's
// target coordinates, and the source span it stands for when shrinking.
struct AxisMap {
    std::vector<int> target; // destination target coordinate per step
    std::vector<int> pick;   // source target coordinate of the nearest source pixel
    std::vector<int> first;  // source target coordinate of the first source pixel
    std::vector<int> count;  // source pixels collapsed into this step (>= 1)
};

// Destination logical [d, d + dn) against source logical [s, s + sn); negative sizes mirror.
// toDst and toSrc take a logical coordinate to a target one.
template <class ToDst, class ToSrc>
AxisMap MapAxis(int d, int dn, int s, int sn, ToDst toDst, ToSrc toSrc) {
    // The four vectors grow in step, one entry per destination pixel, so index i means the same
    // step in each of them. Callers must rule out dn == 0 themselves only if they need a step;
    // with it the loop does not run and nothing is divided by zero.
    AxisMap m;
    // Two negative sizes cancel out: the picture is mirrored only when exactly one of the two
    // sides runs backwards.
    bool flip = (dn < 0) != (sn < 0);
    int adn = std::abs(dn), asn = std::abs(sn);
    // A negative size is turned into its lowest coordinate, so d = 10 with dn = -4 covers 6 to 9.
    // The mirroring itself is left to flip.
    int d0 = dn < 0 ? d + dn : d;
    int s0 = sn < 0 ? s + sn : s;
    for (int i = 0; i < adn; ++i) {
        int j = flip ? adn - 1 - i : i;
        // Source pixels lo to hi - 1 fall on step j, computed in 64 bits so the product cannot
        // overflow. Shrinking 8 to 4, step 1 gets lo = 2, hi = 4 and mid = 12 * 2 / 8 = 3, so it
        // collapses two pixels and its nearest is the second.
        int lo = static_cast<int>(static_cast<long long>(j) * asn / adn);
        int hi = static_cast<int>(static_cast<long long>(j + 1) * asn / adn);
        int mid = static_cast<int>((static_cast<long long>(j) * 2 + 1) * asn / (2LL * adn));
        m.target.push_back(toDst(d0 + i));
        m.pick.push_back(toSrc(s0 + mid));
        m.first.push_back(toSrc(s0 + lo));
        // When stretching, a step can have hi == lo: from 4 to 8, step 2 gives 1 and 1. The
        // minimum of 1 keeps a pixel to read there and keeps the averages in SampleSource from
        // dividing by zero.
        m.count.push_back(std::max(1, hi - lo));
    }
    return m;
}

// The source pixels a blit reads, copied first so a blit within one surface reads what was
// there before it.
struct SourceCopy {
    // Rows of box from top to bottom, without padding, as At computes its index.
    std::vector<uint32_t> px;
    // The copied area in the source's target coordinates, right and bottom exclusive. The empty
    // default makes At return black for any coordinate.
    RECT box{0, 0, 0, 0};
    int bpp = 32;
    COLORREF bk = 0xFFFFFF;
    // On a mirrored source a span runs towards smaller x, so CopySource and SampleSource both walk
    // it leftwards from its first pixel.
    bool mirrored = false;
    uint32_t At(int x, int y) const {
        // Steps may point outside the source surface or outside what was copied; those read as
        // opaque black instead of indexing past px.
        if (x < box.left || y < box.top || x >= box.right || y >= box.bottom)
            return 0xFF000000u;
        return px[static_cast<size_t>(y - box.top) * (box.right - box.left) + (x - box.left)];
    }
};

// Finds the smallest box that holds all pixels the two maps can ask for, cuts it to the surface
// and copies it. Returns false, leaving out at its defaults, when a map has no steps.
bool CopySource(const DrawScope& src, const AxisMap& mx, const AxisMap& my, SourceCopy& out) {
    int minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (size_t i = 0; i < mx.first.size(); ++i) {
        // b is the far end of the span. With first = 20 and count = 3 it is 22, or 18 on a
        // mirrored source.
        int a = mx.first[i], b = mx.first[i] + (src.Mirrored() ? -(mx.count[i] - 1) : mx.count[i] - 1);
        minX = std::min({minX, a, b, mx.pick[i]});
        maxX = std::max({maxX, a, b, mx.pick[i]});
    }
    for (size_t i = 0; i < my.first.size(); ++i) {
        minY = std::min({minY, my.first[i], my.pick[i]});
        maxY = std::max({maxY, my.first[i] + my.count[i] - 1, my.pick[i]});
    }
    if (minX > maxX || minY > maxY)
        return false;
    const PixelView& v = src.Pixels();
    // maxX and maxY are inclusive, hence the + 1 for the exclusive edges. The maps still hold
    // uncut coordinates; At deals with those that fall outside.
    out.box =
        RECT{std::max(minX, 0), std::max(minY, 0), std::min(maxX + 1, v.width), std::min(maxY + 1, v.height)};
    // A source wholly off the surface gives an inverted box, such as left 50 and right 40 on a
    // surface 40 wide. Without the reset w would be -10 and the resize below would ask for a huge
    // size.
    if (RectIsEmpty(out.box))
        out.box = RECT{0, 0, 0, 0};
    int w = out.box.right - out.box.left;
    out.px.resize(static_cast<size_t>(w) * (out.box.bottom - out.box.top));
    for (int y = out.box.top; y < out.box.bottom; ++y)
        std::copy_n(v.Row(y) + out.box.left, w, out.px.data() + static_cast<size_t>(y - out.box.top) * w);
    // Depth and background colour are taken along because ConvertForDest decides by them and does
    // not see the source DC.
    out.bpp = src.TargetBpp();
    out.bk = src.Attrs().bkColor;
    out.mirrored = src.Mirrored();
    return true;
}

// Reads one destination step's source pixel, collapsing shrunk spans by the stretch mode.
uint32_t SampleSource(const SourceCopy& src, const AxisMap& mx, const AxisMap& my, size_t ix, size_t iy,
                      int mode) {
    // ix and iy are step numbers of the maps, not coordinates.
    int x0 = mx.first[ix], y0 = my.first[iy];
    int nx = mx.count[ix], ny = my.count[iy];
    int step = src.mirrored ? -1 : 1;
    // COLORONCOLOR drops all but the nearest pixel. A step that stands for a single pixel takes
    // the same path in the other modes, so the mode matters only where something shrinks.
    if (mode == COLORONCOLOR || (nx == 1 && ny == 1))
        return src.At(mx.pick[ix], my.pick[iy]);
    // HALFTONE takes the plain mean of the span, alpha included, rounded down: 10 and 13 give 11.
    // Pixels of the span beyond the source's edge count as opaque black.
    if (mode == HALFTONE) {
        uint32_t a = 0, r = 0, g = 0, b = 0, n = 0;
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) {
                uint32_t p = src.At(x0 + i * step, y0 + j);
                a += p >> 24;
                r += (p >> 16) & 0xFF;
                g += (p >> 8) & 0xFF;
                b += p & 0xFF;
                ++n;
            }
        return ((a / n) << 24) | ((r / n) << 16) | ((g / n) << 8) | (b / n);
    }
    // BLACKONWHITE keeps dark pixels (AND), WHITEONBLACK light ones (OR).
    uint32_t acc = mode == WHITEONBLACK ? 0 : 0xFFFFFFFFu;
    // Any mode not handled above ends here and is combined with AND unless it is WHITEONBLACK. The
    // start value is neutral for its operation: all ones for AND, zero for OR.
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            uint32_t p = src.At(x0 + i * step, y0 + j);
            acc = mode == WHITEONBLACK ? (acc | p) : (acc & p);
        }
    return acc;
}

// A source pixel as the destination's format takes it: monochrome sources become the
// destination's text (0) and background (1) colours, colour sources going to monochrome are
// white where they have the source's background colour.
uint32_t ConvertForDest(uint32_t p, const SourceCopy& src, const DrawScope& dst) {
    // Runs after SampleSource, so it sees the collapsed pixel. With HALFTONE, a mean of background
    // and other pixels generally differs from the background colour and so turns black on a
    // monochrome destination.
    bool srcMono = src.bpp == 1, dstMono = dst.TargetBpp() == 1;
    if (srcMono && !dstMono)
        return ArgbForTarget((p & 0xFFFFFFu) != 0 ? dst.Attrs().bkColor : dst.Attrs().textColor, dst);
    if (!srcMono && dstMono)
        return ColorOf(p) == src.bk ? 0xFFFFFFFFu : 0xFF000000u;
    return p;
}

// Logical coordinates and sizes as the caller gave them; negative sizes are allowed here and
// resolved by MapAxis.
struct BlitArgs {
    int x, y, w, h, sx, sy, sw, sh;
    DWORD rop;
};

// The loop shared by the blits that read a source. For each visible destination pixel it calls
// pixel(ds, d, s, tx, ty, ix, iy): d is the stored pixel to change in place, s the converted
// source pixel, tx and ty target coordinates, ix and iy the steps from the logical left and top.
template <class Pixel>
bool RunBlit(HDC dst, HDC src, const BlitArgs& a, Pixel pixel) {
    DrawScope ds(dst);
    if (!ds.Valid())
        return false;
    // Nothing to draw counts as success. This comes before the source is opened, so an invalid
    // source is not noticed in that case.
    if (a.w == 0 || a.h == 0 || !ds.Ok())
        return true;
    DrawScope ss(src, false);
    if (!ss.Valid())
        return false;
    bool keepOrientation =
        (a.rop & NOMIRRORBITMAP) || (ds.Attrs().layout & LAYOUT_BITMAPORIENTATIONPRESERVED);
    // Each axis is mapped with the other coordinate at 0, which relies on x and y being
    // independent of each other in the DC's mapping.
    auto toDstX = [&](int lx) { return ds.ToTarget(POINT{lx, 0}).x; };
    auto toDstY = [&](int ly) { return ds.ToTarget(POINT{0, ly}).y; };
    auto toSrcX = [&](int lx) { return ss.ToTarget(POINT{lx, 0}).x; };
    auto toSrcY = [&](int ly) { return ss.ToTarget(POINT{0, ly}).y; };
    AxisMap mx = MapAxis(a.x, a.w, a.sx, a.sw, toDstX, toSrcX);
    AxisMap my = MapAxis(a.y, a.h, a.sy, a.sh, toDstY, toSrcY);
    // On a mirrored destination the targets run right to left. Reversing the source side alone
    // puts the picture back in its own orientation: targets 9, 8, 7 with picks 0, 1, 2 become
    // picks 2, 1, 0, so the leftmost pixel 7 gets source column 0. All three vectors must turn
    // together or the spans no longer fit their picks.
    if (keepOrientation && ds.Mirrored() && !ss.Mirrored()) {
        std::reverse(mx.pick.begin(), mx.pick.end());
        std::reverse(mx.first.begin(), mx.first.end());
        std::reverse(mx.count.begin(), mx.count.end());
    }
    SourceCopy copy;
    // The copy must be finished before the first destination pixel is written; otherwise an
    // overlapping blit within one surface would read its own output. If it is skipped, each source
    // pixel reads as black.
    if (ss.Ok() || ss.IsMemory())
        CopySource(ss, mx, my, copy);
    const PixelView& v = ds.Pixels();
    const Region& clip = ds.ClipRegion();
    for (size_t iy = 0; iy < my.target.size(); ++iy) {
        int ty = my.target[iy];
        if (ty < 0 || ty >= v.height)
            continue;
        uint32_t* row = v.Row(ty);
        for (size_t ix = 0; ix < mx.target.size(); ++ix) {
            int tx = mx.target[ix];
            // Hidden steps are skipped one by one rather than cut from the range, so ix still
            // counts from the blit's edge. The test also comes before sampling, which saves
            // collapsing spans that are not shown.
            if (tx < 0 || tx >= v.width || !clip.Contains(tx, ty))
                continue;
            uint32_t s = ConvertForDest(SampleSource(copy, mx, my, ix, iy, ds.Attrs().stretchMode), copy, ds);
            pixel(ds, row[tx], s, tx, ty, ix, iy);
            ds.Touch(RECT{tx, ty, tx + 1, ty + 1});
        }
    }
    return true;
}

// Carries out a ternary raster operation, as a brush fill if the source plays no part and through
// RunBlit otherwise.
bool RopBlit(HDC dst, HDC src, const BlitArgs& a) {
    uint8_t index = RopIndex(a.rop);
    // Operations such as PATBLT or BLACKNESS end up here. The source DC is never opened, so it may
    // be null.
    if (!RopUsesSource(index)) {
        DrawScope ds(dst);
        if (!ds.Valid())
            return false;
        if (ds.Ok())
            FillWithBrush(ds, ds.RectToTarget(RECT{a.x, a.y, a.x + a.w, a.y + a.h}),
                          BrushPaint(ds, ds.Brush()), index);
        return true;
    }
    bool usesPattern = RopUsesPattern(index);
    // Made at the first pixel that needs it, since the DrawScope it is built from exists only
    // inside RunBlit, and then kept for the rest of the blit.
    std::unique_ptr<BrushPaint> brush;
    return RunBlit(dst, src, a, [&](DrawScope& ds, uint32_t& d, uint32_t s, int tx, int ty, size_t, size_t) {
        // 0xCC is the index of SRCCOPY (0x00CC0020), where the result is just the source. The
        // shortcut avoids Rop3 and stores the source pixel with its alpha byte as it is.
        if (index == 0xCC) {
            d = s;
            return;
        }
        uint32_t p = 0;
        if (usesPattern) {
            if (!brush)
                brush = std::make_unique<BrushPaint>(ds, ds.Brush());
            // Where the brush yields no colour for this pixel, the pattern operand is 0.
            if (!brush->At(tx, ty, p))
                p = 0;
        }
        d = Rop3(p, s, d, index);
    });
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

// The source size equals the destination size, so MapAxis gives one source pixel per step and the
// stretch mode has no effect.
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
    GdiRecordCall rec("BitBlt", dst, [&](CNerGdiArgs& a) {
        a.Int(x).Int(y).Int(width).Int(height).Dc(src).Int(srcX).Int(srcY).Rop(rop);
    });
    return RopBlit(dst, src, BlitArgs{x, y, width, height, srcX, srcY, width, height, rop}) ? TRUE : FALSE;
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, DWORD rop) {
    GdiRecordCall rec("StretchBlt", dst, [&](CNerGdiArgs& a) {
        a.Int(x).Int(y).Int(width).Int(height).Dc(src).Int(srcX).Int(srcY).Int(srcWidth).Int(srcHeight).Rop(
            rop);
    });
    // An empty source is an error only if the operation reads it; a PATBLT with source size 0
    // still fills.
    if (RopUsesSource(RopIndex(rop)) && (srcWidth == 0 || srcHeight == 0))
        return FALSE;
    return RopBlit(dst, src, BlitArgs{x, y, width, height, srcX, srcY, srcWidth, srcHeight, rop}) ? TRUE
                                                                                                  : FALSE;
}

BOOL MaskBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, HBITMAP mask,
             int maskX, int maskY, DWORD rop4) {
    GdiRecordCall rec("MaskBlt", dst, [&](CNerGdiArgs& a) {
        a.Int(x)
            .Int(y)
            .Int(width)
            .Int(height)
            .Dc(src)
            .Int(srcX)
            .Int(srcY)
            .Object(mask)
            .Int(maskX)
            .Int(maskY)
            .Hex(rop4);
    });
    // The low three bytes hold the foreground operation, the top byte the index of the background
    // one. 0xAACC0020 splits into 0x00CC0020 and 0x00AA0000: copy the source where the mask is
    // set, leave the destination where it is not.
    DWORD fore = rop4 & 0x00FFFFFFu;
    DWORD back = ((rop4 >> 8) & 0x00FF0000u);
    // Without a mask each pixel is foreground, so the background operation is dropped.
    if (mask == nullptr)
        return BitBlt(dst, x, y, width, height, src, srcX, srcY, fore);
    std::shared_ptr<BitmapData> m;
    {
        UserLock lock;
        BitmapRec* b = BitmapOf(mask);
        if (b == nullptr || b->data->bpp != 1)
            return FALSE;
        // The shared pointer keeps the mask's data alive after the lock is released, even if the
        // bitmap is deleted while the blit runs.
        m = b->data;
    }
    uint8_t fi = RopIndex(fore), bi = static_cast<uint8_t>(back >> 16);
    std::unique_ptr<BrushPaint> brush;
    // RunBlit looks at the operation only for the NOMIRRORBITMAP flag; SRCCOPY fills the slot, and
    // the callback applies the real operation for each pixel.
    return RunBlit(dst, src, BlitArgs{x, y, width, height, srcX, srcY, width, height, SRCCOPY},
                   [&](DrawScope& ds, uint32_t& d, uint32_t s, int tx, int ty, size_t ix, size_t iy) {
                       // The mask is read by step, unscaled. Pixels beyond its edges count as not
                       // set: an 8 wide mask with maskX = 4 covers steps 0 to 3, and later steps
                       // get the background operation.
                       int mx = maskX + static_cast<int>(ix), my = maskY + static_cast<int>(iy);
                       bool on = mx >= 0 && my >= 0 && mx < m->width && my < m->height &&
                                 (ReadBitmapPixel(*m, mx, my) & 0xFFFFFFu) != 0;
                       uint8_t index = on ? fi : bi;
                       uint32_t p = 0;
                       if (RopUsesPattern(index)) {
                           if (!brush)
                               brush = std::make_unique<BrushPaint>(ds, ds.Brush());
                           if (!brush->At(tx, ty, p))
                               p = 0;
                       }
                       d = index == 0xCC ? s : Rop3(p, s, d, index);
                   })
               ? TRUE
               : FALSE;
}

BOOL TransparentBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                    int srcHeight, UINT transparent) {
    GdiRecordCall rec("TransparentBlt", dst, [&](CNerGdiArgs& a) {
        a.Int(x).Int(y).Int(width).Int(height).Dc(src).Int(srcX).Int(srcY).Int(srcWidth).Int(srcHeight).Color(
            transparent);
    });
    // Unlike StretchBlt, negative sizes are refused, so this call cannot mirror by sign, and a
    // zero size is a failure rather than an empty success.
    if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0)
        return FALSE;
    // Only the three colour bytes take part in the comparison with ColorOf.
    COLORREF key = transparent & 0xFFFFFF;
    return RunBlit(dst, src, BlitArgs{x, y, width, height, srcX, srcY, srcWidth, srcHeight, SRCCOPY},
                   [&](DrawScope&, uint32_t& d, uint32_t s, int, int, size_t, size_t) {
                       // The key is compared after sampling and conversion. A monochrome source on
                       // a colour destination is therefore matched by the destination's text or
                       // background colour, and averaged edge pixels do not normally match the
                       // key. Copied pixels are made opaque.
                       if (ColorOf(s) != key)
                           d = s | 0xFF000000u;
                   })
               ? TRUE
               : FALSE;
}

BOOL AlphaBlend(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                int srcHeight, BLENDFUNCTION blend) {
    GdiRecordCall rec("AlphaBlend", dst, [&](CNerGdiArgs& a) {
        a.Int(x).Int(y).Int(width).Int(height).Dc(src).Int(srcX).Int(srcY).Int(srcWidth).Int(srcHeight);
        a.Int(blend.SourceConstantAlpha).Word(blend.AlphaFormat & AC_SRC_ALPHA ? "AC_SRC_ALPHA" : "constant");
    });
    // Zero sizes pass this check; with a zero destination size RunBlit then reports success
    // without drawing.
    if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0 || blend.BlendOp != AC_SRC_OVER) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        // The source rectangle must lie inside the source surface, as the reference requires.
        UserLock lock;
        // The lock is held just for this check and is released before RunBlit opens its own
        // scopes.
        DcRec* s = DcOfLocked(src);
        if (s == nullptr)
            return FALSE;
        // Only memory DCs are checked. A rectangle may end exactly at the extent: srcX = 10 with
        // srcWidth = 30 fits an extent of 40.
        if (s->memory &&
            (srcX < 0 || srcY < 0 || srcX + srcWidth > s->extent.cx || srcY + srcHeight > s->extent.cy)) {
            NerSetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
    }
    uint32_t sca = blend.SourceConstantAlpha;
    bool perPixel = (blend.AlphaFormat & AC_SRC_ALPHA) != 0;
    return RunBlit(dst, src, BlitArgs{x, y, width, height, srcX, srcY, srcWidth, srcHeight, SRCCOPY},
                   [&](DrawScope&, uint32_t& d, uint32_t s, int, int, size_t, size_t) {
                       uint32_t out = 0;
                       if (!perPixel) {
                           // All four bytes, alpha included, are weighted by the constant; + 127
                           // rounds to nearest. Source 200 over 100 with a constant of 128 gives
                           // (25600 + 12700 + 127) / 255 = 150.
                           for (int sh = 0; sh < 32; sh += 8) {
                               uint32_t sc = (s >> sh) & 0xFF, dc = (d >> sh) & 0xFF;
                               out |= ((sc * sca + dc * (255 - sca) + 127) / 255) << sh;
                           }
                       } else {
                           // The source is premultiplied; the constant scales all of it first.
                           uint32_t sp[4], sa;
                           for (int k = 0; k < 4; ++k)
                               sp[k] = (((s >> (8 * k)) & 0xFF) * sca + 127) / 255;
                           // Byte 3 is the alpha after scaling, so the destination's share grows
                           // as the constant falls. With alpha, colour and constant all 128, sp
                           // and sa become 64; over a destination of 255 the result is 64 + 191 =
                           // 255.
                           sa = sp[3];
                           for (int k = 0; k < 4; ++k) {
                               uint32_t dc = (d >> (8 * k)) & 0xFF;
                               // The cap matters when a colour byte exceeds its alpha, that is
                               // when the source is not really premultiplied. 200 with alpha 0
                               // over 255 would sum to 455 and spill into the next byte.
                               out |= std::min<uint32_t>(255, sp[k] + (dc * (255 - sa) + 127) / 255)
                                      << (8 * k);
                           }
                       }
                       d = out;
                   })
               ? TRUE
               : FALSE;
}

// Forwards to AlphaBlend, so the call is recorded under that name.
BOOL GdiAlphaBlend(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, int srcWidth,
                   int srcHeight, BLENDFUNCTION blend) {
    return AlphaBlend(dst, x, y, width, height, src, srcX, srcY, srcWidth, srcHeight, blend);
}

namespace {

// Keeps the high byte of each 16-bit channel, so 0xFF00 becomes 0xFF. Only the recorder's
// arguments use it; the fills interpolate at full precision.
uint32_t VertexColor(const TRIVERTEX& v) {
    return (uint32_t{static_cast<uint32_t>(v.Alpha >> 8)} << 24) |
           (uint32_t{static_cast<uint32_t>(v.Red >> 8)} << 16) |
           (uint32_t{static_cast<uint32_t>(v.Green >> 8)} << 8) | (v.Blue >> 8);
}

// Colour at num / den of the way from a to b, interpolated in 16 bits and cut to 8 at the end.
// From 0 to 0xFF00 at 1 / 4 the value is 0x3FC0, stored as 0x3F.
uint32_t Mix(const TRIVERTEX& a, const TRIVERTEX& b, long long num, long long den) {
    auto ch = [&](COLOR16 ca, COLOR16 cb) {
        // The signed 64-bit difference is needed because a channel may fall from a to b while
        // COLOR16 is unsigned.
        long long v = ca + (static_cast<long long>(cb) - ca) * num / (den == 0 ? 1 : den);
        return static_cast<uint32_t>(std::clamp<long long>(v, 0, 0xFFFF) >> 8);
    };
    return (ch(a.Alpha, b.Alpha) << 24) | (ch(a.Red, b.Red) << 16) | (ch(a.Green, b.Green) << 8) |
           ch(a.Blue, b.Blue);
}

// The vertices may be any two opposite corners; the rectangle is normalized and the colours follow
// the vertices' own order along the gradient's axis.
void GradientRect(DrawScope& s, const TRIVERTEX& a, const TRIVERTEX& b, bool vertical) {
    const TRIVERTEX& tl = a;
    RECT logical = NormalizeRect(RECT{a.x, a.y, b.x, b.y});
    RECT t = s.RectToTarget(logical);
    const PixelView& v = s.Pixels();
    for (const RECT& c : s.ClipTo(t)) {
        s.Touch(c);
        for (int y = c.top; y < c.bottom; ++y) {
            uint32_t* row = v.Row(y);
            for (int x = c.left; x < c.right; ++x) {
                long long pos, len;
                if (vertical) {
                    // Positions are measured from the whole rectangle t, not from the clip piece
                    // c, so a partly hidden gradient keeps its colours. The end colour itself is
                    // not reached: a length of 4 gives 0, 1/4, 1/2 and 3/4.
                    pos = y - t.top;
                    len = t.bottom - t.top;
                } else {
                    // Mirrored DCs run the gradient from the logical left, now on the right.
                    pos = s.Mirrored() ? (t.right - 1 - x) : (x - t.left);
                    len = t.right - t.left;
                }
                // Picks the vertex with the smaller logical coordinate as the start. With a.x =
                // 100 and b.x = 20 the gradient runs from b to a.
                bool forward = vertical ? (a.y <= b.y) : (a.x <= b.x);
                const TRIVERTEX& from = forward ? tl : b;
                const TRIVERTEX& to = forward ? b : tl;
                row[x] = Mix(from, to, pos, std::max<long long>(1, len));
            }
        }
    }
}

void GradientTriangle(DrawScope& s, const TRIVERTEX& v0, const TRIVERTEX& v1, const TRIVERTEX& v2) {
    POINT p[3] = {s.ToTarget(POINT{v0.x, v0.y}), s.ToTarget(POINT{v1.x, v1.y}),
                  s.ToTarget(POINT{v2.x, v2.y})};
    const TRIVERTEX* vs[3] = {&v0, &v1, &v2};
    // Twice the signed area in target coordinates; the sign tells the winding, which a mirrored DC
    // can turn round.
    long long area = static_cast<long long>(p[1].x - p[0].x) * (p[2].y - p[0].y) -
                     static_cast<long long>(p[2].x - p[0].x) * (p[1].y - p[0].y);
    // Vertices on one line enclose nothing, and the interpolation below would divide by zero.
    if (area == 0)
        return;
    // The + 1 takes in the rightmost and lowest vertices, because the inside test counts the edges
    // as part of the triangle.
    RECT box{std::min({p[0].x, p[1].x, p[2].x}), std::min({p[0].y, p[1].y, p[2].y}),
             std::max({p[0].x, p[1].x, p[2].x}) + 1, std::max({p[0].y, p[1].y, p[2].y}) + 1};
    const PixelView& v = s.Pixels();
    for (const RECT& c : s.ClipTo(box)) {
        for (int y = c.top; y < c.bottom; ++y) {
            for (int x = c.left; x < c.right; ++x) {
                long long w[3];
                for (int k = 0; k < 3; ++k) {
                    const POINT& a = p[(k + 1) % 3];
                    const POINT& b = p[(k + 2) % 3];
                    // The weight of vertex k, from the edge opposite it. For (0,0), (4,0), (0,4)
                    // the area value is 16, and the point (1,1) gets 8, 4 and 4: half of the first
                    // vertex's colour and a quarter of each other.
                    w[k] = static_cast<long long>(b.x - a.x) * (y - a.y) -
                           static_cast<long long>(b.y - a.y) * (x - a.x);
                    // Makes the weights positive inside for either winding, so one test serves
                    // both.
                    if (area < 0)
                        w[k] = -w[k];
                }
                // A weight of 0 lies on an edge and is drawn. Triangles that share an edge both
                // write it, and the later one stays.
                if (w[0] < 0 || w[1] < 0 || w[2] < 0)
                    continue;
                long long total = std::llabs(area);
                uint32_t out = 0;
                // sh is a byte number here, not a bit shift as in AlphaBlend: 0 to 3 are blue,
                // green, red and alpha, the order of a stored pixel from its low byte up.
                for (int sh = 0; sh < 4; ++sh) {
                    auto chan = [&](const TRIVERTEX& t) -> long long {
                        switch (sh) {
                        case 0:
                            return t.Blue;
                        case 1:
                            return t.Green;
                        case 2:
                            return t.Red;
                        default:
                            return t.Alpha;
                        }
                    };
                    // The weights add up to total, so the division yields their weighted mean
                    // without a separate normalization.
                    long long val = (chan(*vs[0]) * w[0] + chan(*vs[1]) * w[1] + chan(*vs[2]) * w[2]) / total;
                    out |= static_cast<uint32_t>(std::clamp<long long>(val, 0, 0xFFFF) >> 8) << (8 * sh);
                }
                v.Row(y)[x] = out;
                s.Touch(RECT{x, y, x + 1, y + 1});
            }
        }
    }
}

} // namespace

BOOL GradientFill(HDC hdc, TRIVERTEX* vertices, ULONG count, void* mesh, ULONG meshCount, ULONG mode) {
    GdiRecordCall rec("GradientFill", hdc, [&](CNerGdiArgs& a) {
        a.Int(count).Int(meshCount).Int(mode);
        // Recording comes before the arguments are checked, hence the null test here. At most
        // eight vertices are written to keep the record short.
        for (ULONG i = 0; vertices != nullptr && i < count && i < 8; ++i)
            a.Point(POINT{vertices[i].x, vertices[i].y}).Hex(VertexColor(vertices[i]));
    });
    if (vertices == nullptr || mesh == nullptr || count == 0 || mode > GRADIENT_FILL_TRIANGLE)
        return FALSE;
    DrawScope s(hdc);
    if (!s.Valid())
        return FALSE;
    if (!s.Ok())
        return TRUE;
    // Elements are drawn in order and checked one at a time. A bad vertex index ends the call with
    // FALSE, but what earlier elements drew stays on the surface; a mesh count of 0 draws nothing
    // and succeeds.
    for (ULONG i = 0; i < meshCount; ++i) {
        if (mode == GRADIENT_FILL_TRIANGLE) {
            const auto& t = static_cast<const GRADIENT_TRIANGLE*>(mesh)[i];
            if (t.Vertex1 >= count || t.Vertex2 >= count || t.Vertex3 >= count)
                return FALSE;
            GradientTriangle(s, vertices[t.Vertex1], vertices[t.Vertex2], vertices[t.Vertex3]);
        } else {
            const auto& r = static_cast<const GRADIENT_RECT*>(mesh)[i];
            if (r.UpperLeft >= count || r.LowerRight >= count)
                return FALSE;
            GradientRect(s, vertices[r.UpperLeft], vertices[r.LowerRight], mode == GRADIENT_FILL_RECT_V);
        }
    }
    return TRUE;
}
