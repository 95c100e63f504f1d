// Shaped regions: the rounded rectangle and the polygon, built row by row from the pixels whose
// centres lie inside the shape, so that they meet the rectangle regions edge to edge.
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "platform-gui/api/win-gdi.h"
#include "platform-gui/user/region-impl.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"

namespace NER::gui {
namespace {

// Each shape is cut into rows one pixel high; the exact places where the outline crosses a row's
// centre line become whole pixel columns, which are united into a Region. The region is built
// without the user lock, and only Adopt takes it, to file the finished result in the shared handle
// table. Refused arguments set the last error and give a null handle, while an empty shape still
// gets a handle.
constexpr int kAlternate = 1;
constexpr int kWinding = 2;
// A shape taller than this is refused rather than walked row by row.
constexpr int kMaxRows = 1 << 16;

HRGN Adopt(Region* r) {
    UserLock lock;
    return reinterpret_cast<HRGN>(State().regions.Add(r));
}

void AddRow(Region& out, int y, int x0, int x1) {
    if (x1 > x0)
        out.Union(Region(RECT{x0, y, x1, y + 1}));
}

// The first pixel whose centre is at or right of x.
int FirstPixelFrom(double x) {
    // Both ends of a span use this rule, so the right end is exclusive and neighbours neither
    // overlap nor leave a gap: 2.5 gives 2, 2.6 gives 3.
    return static_cast<int>(std::ceil(x - 0.5));
}

} // namespace
} // namespace NER::gui

using namespace NER::gui;

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipseWidth, int ellipseHeight) {
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    if (bottom - top > kMaxRows) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const double a = std::min(std::abs(ellipseWidth), right - left) / 2.0;
    const double b = std::min(std::abs(ellipseHeight), bottom - top) / 2.0;
    auto* r = new Region();
    for (int y = top; y < bottom; ++y) {
        const double yc = y + 0.5;
        double dy = 0;
        if (yc < top + b)
            dy = top + b - yc;
        else if (yc > bottom - b)
            dy = yc - (bottom - b);
        double inset = 0;
        if (b > 0 && a > 0 && dy > 0) {
            // With a = b = 10 and left = top = 0, row 0 has dy = 9.5 and q = 0.95, so the inset is
            // about 6.88 and the row starts at pixel 7.
            const double q = std::min(1.0, dy / b);
            inset = a - a * std::sqrt(1.0 - q * q);
        }
        AddRow(*r, y, FirstPixelFrom(left + inset), FirstPixelFrom(right - inset));
    }
    return Adopt(r);
}

HRGN CreatePolygonRgn(const POINT* points, int count, int fillMode) {
    if (points == nullptr || count < 0 || (fillMode != kAlternate && fillMode != kWinding)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* r = new Region();
    // This also keeps points[0] from being read when count is 0.
    if (count < 3)
        return Adopt(r);
    int minY = points[0].y, maxY = points[0].y;
    for (int i = 1; i < count; ++i) {
        minY = std::min(minY, static_cast<int>(points[i].y));
        maxY = std::max(maxY, static_cast<int>(points[i].y));
    }
    if (maxY - minY > kMaxRows) {
        delete r;
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    struct Crossing {
        double x;
        int dir;
    };
    std::vector<Crossing> xs;
    for (int y = minY; y < maxY; ++y) {
        const double yc = y + 0.5;
        xs.clear();
        for (int i = 0; i < count; ++i) {
            const POINT& p = points[i];
            const POINT& q = points[(i + 1) % count];
            if (p.y == q.y)
                continue;
            const bool down = q.y > p.y;
            const double y0 = down ? p.y : q.y, y1 = down ? q.y : p.y;
            // Vertices have whole coordinates and yc lies halfway between them, so no row runs
            // through a vertex and level edges can be left out.
            if (yc < y0 || yc >= y1)
                continue;
            const double x = p.x + (yc - p.y) * (q.x - p.x) / static_cast<double>(q.y - p.y);
            xs.push_back(Crossing{x, down ? 1 : -1});
        }
        std::sort(xs.begin(), xs.end(), [](const Crossing& l, const Crossing& m) { return l.x < m.x; });
        int winding = 0;
        for (size_t k = 0; k + 1 < xs.size(); ++k) {
            winding += xs[k].dir;
            // Alternate fills every other gap between crossings; winding fills wherever the
            // directions summed so far do not cancel out.
            const bool inside = fillMode == kAlternate ? (k % 2 == 0) : winding != 0;
            if (inside)
                AddRow(*r, y, FirstPixelFrom(xs[k].x), FirstPixelFrom(xs[k + 1].x));
        }
    }
    return Adopt(r);
}
