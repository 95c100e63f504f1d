// A region as a list of disjoint rectangles in bands (rectangles of one band share their top
// and bottom; bands go down, rectangles within a band go right). The window manager's update
// regions and clip regions are these; HRGN handles wrap one.
#pragma once

#include <vector>

#include "platform-gui/api/win-base.h"

namespace NER::gui {

class Region {
public:
    Region() = default;
    explicit Region(const RECT& r) { Set(r); }

    void Set(const RECT& r);
    void Clear() { m_rects.clear(); }
    bool IsEmpty() const { return m_rects.empty(); }
    const std::vector<RECT>& Rects() const { return m_rects; }
    RECT Box() const;
    // ERROR_REGION (0), NULLREGION, SIMPLEREGION or COMPLEXREGION.
    int Kind() const;

    void Union(const Region& other);
    void Intersect(const Region& other);
    void Subtract(const Region& other);
    void Xor(const Region& other);
    void Offset(int dx, int dy);
    bool Contains(int x, int y) const;
    bool Touches(const RECT& r) const;
    bool operator==(const Region& other) const;

private:
    // Rebuilds from any set of rectangles by the rule keep(in a, in b).
    template <class Keep>
    void Combine(const Region& other, Keep keep);

    std::vector<RECT> m_rects;
};

bool RectIsEmpty(const RECT& r);
RECT RectIntersect(const RECT& a, const RECT& b);
RECT RectUnion(const RECT& a, const RECT& b);
RECT RectOffset(const RECT& r, int dx, int dy);

} // namespace NER::gui
