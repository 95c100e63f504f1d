// The pixel work under the GDI calls: raster operations, brush patterns, solid and patterned
// fills of rectangles and of coverage masks, GDI lines, and Cairo masks for curves, polygons and
// wide pens. Everything here works in target coordinates on an open DrawScope and clips to its
// clip. Internal to platform-gui.
#pragma once

#include <cstdint>
#include <vector>

#include "platform-gui/gdi/draw-scope.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace NER::gui {

// The 256 ternary raster operations over pattern, source and destination bits (the operation
// index is bits 16..23 of the ROP code). The result is opaque.
uint32_t Rop3(uint32_t pattern, uint32_t source, uint32_t dest, uint8_t index);
inline uint8_t RopIndex(DWORD rop) {
    return static_cast<uint8_t>((rop >> 16) & 0xFF);
}
// True when the operation reads the source, the pattern, the destination.
bool RopUsesSource(uint8_t index);
bool RopUsesPattern(uint8_t index);
// The binary raster operations of pens and brushes (R2_*).
uint32_t Rop2(uint32_t pen, uint32_t dest, int rop2);

// A brush as pixels: solid, hatched or patterned, aligned to the brush origin.
class BrushPaint {
public:
    BrushPaint(const DrawScope& s, const BrushRec& b);
    bool IsNull() const { return m_null; }
    bool IsSolid() const { return m_solid; }
    uint32_t Solid() const { return m_color; }
    // The pixel at a target point; false where a hatched brush leaves the destination alone.
    bool At(int x, int y, uint32_t& out) const;

private:
    bool m_null = false;
    bool m_solid = true;
    uint32_t m_color = 0;
    uint32_t m_back = 0;
    bool m_backOpaque = true;
    int m_hatch = -1;
    std::vector<uint32_t> m_pattern;
    int m_pw = 0, m_ph = 0;
    POINT m_org{0, 0};
};

// Fills a target rectangle (clipped here) with the brush through a raster operation.
void FillWithBrush(DrawScope& s, const RECT& r, const BrushPaint& b, uint8_t ropIndex = 0xF0);
// Fills the pixels a binary mask covers with the brush (ROP2 of the DC applied to solid brushes).
void FillMaskWithBrush(DrawScope& s, const RECT& bounds, const std::vector<uint8_t>& mask,
                       const BrushPaint& b, int rop2);
// Paints a colour through a coverage mask: binary masks through the ROP2, grey masks blended.
void PaintMask(DrawScope& s, const RECT& bounds, const std::vector<uint8_t>& mask, uint32_t color, int rop2,
               bool blend);

// A one-byte-per-pixel coverage mask of target bounds, drawn with Cairo (no antialiasing unless
// asked). Coordinates given to Cr() are target coordinates.
class CoverageMask {
public:
    explicit CoverageMask(const RECT& bounds, bool antialias = false);
    ~CoverageMask();
    CoverageMask(const CoverageMask&) = delete;
    CoverageMask& operator=(const CoverageMask&) = delete;
    cairo_t* Cr() { return m_cr; }
    const RECT& Bounds() const { return m_bounds; }
    // The coverage, width x height bytes (values 0 to 255).
    std::vector<uint8_t> Take();
    bool Empty() const { return m_cr == nullptr; }

private:
    RECT m_bounds;
    cairo_surface_t* m_surface = nullptr;
    cairo_t* m_cr = nullptr;
};

// A GDI line from a to b (target coordinates), the last point left out, in the pen's style and
// the DC's ROP2 and background mode.
void DrawPenLine(DrawScope& s, POINT a, POINT b, const PenRec& pen);
// Outlines with the pen: a closed or open chain of target points.
void DrawPenChain(DrawScope& s, const std::vector<POINT>& points, bool closed, const PenRec& pen);

} // namespace NER::gui
