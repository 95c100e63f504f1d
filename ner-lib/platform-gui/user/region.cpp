// Regions as banded rectangle lists, and the region and rectangle calls.
#include <algorithm>
#include <mutex>

#include "platform-gui/api/win-gdi.h"
#include "platform-gui/user/region-impl.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"

namespace NER::gui {

// Region algebra runs through one routine, Combine, with the set operations differing in the
// membership rule they pass to it. The list it leaves holds no empty rectangles and has one form
// for a given set of pixels, which Kind and the equality test count on. The HRGN calls take the
// user lock, find the Region in the shared handle table and work on it while the lock is held. The
// RECT calls at the end need neither lock nor table. Throughout, the left and top edges belong to
// a rectangle and the right and bottom edges do not.
bool RectIsEmpty(const RECT& r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Rectangles that miss each other would leave reversed edges, such as left 20 and right 10 for
// 0..10 against 20..30; these become all zeros instead.
RECT RectIntersect(const RECT& a, const RECT& b) {
    RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
           std::min(a.bottom, b.bottom)};
    if (RectIsEmpty(r))
        return RECT{0, 0, 0, 0};
    return r;
}

// An empty rectangle is passed over, not stretched to. Box relies on this when it starts from
// zeros: a region at 50..60 gets the box 50..60, not 0..60.
RECT RectUnion(const RECT& a, const RECT& b) {
    if (RectIsEmpty(a))
        return b;
    if (RectIsEmpty(b))
        return a;
    return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                std::max(a.bottom, b.bottom)};
}

RECT RectOffset(const RECT& r, int dx, int dy) {
    return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

// An empty or reversed rectangle leaves the region empty, so IsEmpty and Kind can go by the length
// of the list alone.
void Region::Set(const RECT& r) {
    m_rects.clear();
    if (!RectIsEmpty(r))
        m_rects.push_back(r);
}

RECT Region::Box() const {
    RECT box{0, 0, 0, 0};
    for (const RECT& r : m_rects)
        box = RectUnion(box, r);
    return box;
}

int Region::Kind() const {
    if (m_rects.empty())
        return NULLREGION;
    return m_rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

template <class Keep>
void Region::Combine(const Region& other, Keep keep) {
    // The edges of both regions cut the plane into cells; a cell belongs to the result when
    // keep() says so for the two memberships. Cells are joined into runs along x, and runs of
    // equal extent in vertically adjacent bands are merged, which gives the banded form.
    std::vector<LONG> ys;
    // Both lists are only read until the result is moved in at the end, so other may be this same
    // region.
    const std::vector<RECT>* sets[2] = {&m_rects, &other.m_rects};
    for (const std::vector<RECT>* set : sets) {
        for (const RECT& r : *set) {
            ys.push_back(r.top);
            ys.push_back(r.bottom);
        }
    }
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    std::vector<RECT> out;
    size_t prevBandStart = 0, prevBandEnd = 0;
    // Uniting (0,0)-(10,10) with (5,5)-(15,15) gives the cuts 0, 5, 10, 15 and three bands: 0..10
    // for rows 0 to 5, 0..15 for rows 5 to 10, and 5..15 for rows 10 to 15.
    for (size_t i = 0; i + 1 < ys.size(); ++i) {
        LONG top = ys[i], bottom = ys[i + 1];
        std::vector<std::pair<LONG, LONG>> a, b;
        // Since bands are cut at every top and bottom, a rectangle either spans a band from top to
        // bottom or misses it; there is no partial case.
        for (const RECT& r : m_rects)
            if (r.top <= top && r.bottom >= bottom)
                a.emplace_back(r.left, r.right);
        for (const RECT& r : other.m_rects)
            if (r.top <= top && r.bottom >= bottom)
                b.emplace_back(r.left, r.right);
        std::vector<LONG> xs;
        for (auto& s : a) {
            xs.push_back(s.first);
            xs.push_back(s.second);
        }
        for (auto& s : b) {
            xs.push_back(s.first);
            xs.push_back(s.second);
        }
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
        std::vector<std::pair<LONG, LONG>> runs;
        for (size_t j = 0; j + 1 < xs.size(); ++j) {
            // The left edge can stand for the whole cell, because every edge in this band is in xs
            // and membership cannot change between two neighbours. Gaps between rectangles are
            // asked about too, so keep(false, false) must be false.
            LONG mid = xs[j];
            auto in = [mid](const std::vector<std::pair<LONG, LONG>>& v) {
                for (auto& s : v)
                    if (s.first <= mid && mid < s.second)
                        return true;
                return false;
            };
            if (!keep(in(a), in(b)))
                continue;
            if (!runs.empty() && runs.back().second == xs[j])
                runs.back().second = xs[j + 1];
            else
                runs.emplace_back(xs[j], xs[j + 1]);
        }
        // The band markers stay as they were, but the next band will not start where the old one
        // ended, so the test on bottom == top stops a merge across the gap.
        if (runs.empty())
            continue;
        // Same runs as the band just above and touching it: extend that band downwards.
        bool same = prevBandEnd - prevBandStart == runs.size() && prevBandEnd > prevBandStart &&
                    out[prevBandStart].bottom == top;
        for (size_t k = 0; same && k < runs.size(); ++k)
            same = out[prevBandStart + k].left == runs[k].first &&
                   out[prevBandStart + k].right == runs[k].second;
        if (same) {
            for (size_t k = prevBandStart; k < prevBandEnd; ++k)
                out[k].bottom = bottom;
            // The markers still point at the extended band, so a third equal band is joined to it
            // as well.
            continue;
        }
        prevBandStart = out.size();
        for (auto& run : runs)
            out.push_back(RECT{run.first, top, run.second, bottom});
        prevBandEnd = out.size();
    }
    m_rects = std::move(out);
}

void Region::Union(const Region& other) {
    if (other.IsEmpty())
        return;
    if (IsEmpty()) {
        m_rects = other.m_rects;
        return;
    }
    Combine(other, [](bool a, bool b) { return a || b; });
}

// No shortcut for empty input is needed: no cell is then in both regions, and the result comes out
// empty.
void Region::Intersect(const Region& other) {
    Combine(other, [](bool a, bool b) { return a && b; });
}

void Region::Subtract(const Region& other) {
    if (other.IsEmpty() || IsEmpty())
        return;
    Combine(other, [](bool a, bool b) { return a && !b; });
}

void Region::Xor(const Region& other) {
    Combine(other, [](bool a, bool b) { return a != b; });
}

// Moving everything by the same amount keeps the order and the bands, so no rebuild is needed.
void Region::Offset(int dx, int dy) {
    for (RECT& r : m_rects)
        r = RectOffset(r, dx, dy);
}

bool Region::Contains(int x, int y) const {
    for (const RECT& r : m_rects)
        if (r.left <= x && x < r.right && r.top <= y && y < r.bottom)
            return true;
    return false;
}

// Sharing only an edge does not count: 0..10 and 10..20 have an empty intersection.
bool Region::Touches(const RECT& rc) const {
    for (const RECT& r : m_rects)
        if (!RectIsEmpty(RectIntersect(r, rc)))
            return true;
    return false;
}

// Comparing the lists in order is enough, because Combine joins touching runs and merges equal
// bands, so the same pixels give the same list however the region was built.
bool Region::operator==(const Region& other) const {
    if (m_rects.size() != other.m_rects.size())
        return false;
    for (size_t i = 0; i < m_rects.size(); ++i) {
        const RECT &a = m_rects[i], &b = other.m_rects[i];
        if (a.left != b.left || a.top != b.top || a.right != b.right || a.bottom != b.bottom)
            return false;
    }
    return true;
}

namespace {

// Call with the user lock held and use the pointer only while it is held; other threads reach the
// same Region through its handle.
Region* RegionOf(HRGN h) {
    return State().regions.Get(reinterpret_cast<uintptr_t>(h));
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

// Reversed corners are not swapped here, unlike in CreateRoundRectRgn: they give a handle to an
// empty region.
HRGN CreateRectRgn(int left, int top, int right, int bottom) {
    UserLock lock;
    auto* r = new Region(RECT{left, top, right, bottom});
    return reinterpret_cast<HRGN>(State().regions.Add(r));
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
    if (rect == nullptr) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

BOOL SetRectRgn(HRGN rgn, int left, int top, int right, int bottom) {
    UserLock lock;
    Region* r = RegionOf(rgn);
    if (r == nullptr)
        return FALSE;
    r->Set(RECT{left, top, right, bottom});
    return TRUE;
}

// The destination must already be a region; its contents are replaced and its handle stays the
// same. With RGN_COPY the second source is not looked up, so it may be null.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
    UserLock lock;
    Region *d = RegionOf(dest), *a = RegionOf(src1), *b = mode == RGN_COPY ? nullptr : RegionOf(src2);
    if (d == nullptr || a == nullptr || (mode != RGN_COPY && b == nullptr))
        return ERROR_REGION;
    // Working on a copy lets dest be the same region as either source, and leaves dest untouched
    // when the mode is unknown.
    Region result = *a;
    switch (mode) {
    case RGN_AND:
        result.Intersect(*b);
        break;
    case RGN_OR:
        result.Union(*b);
        break;
    case RGN_XOR:
        result.Xor(*b);
        break;
    case RGN_DIFF:
        result.Subtract(*b);
        break;
    case RGN_COPY:
        break;
    default:
        return ERROR_REGION;
    }
    *d = std::move(result);
    return d->Kind();
}

int OffsetRgn(HRGN rgn, int dx, int dy) {
    UserLock lock;
    Region* r = RegionOf(rgn);
    if (r == nullptr)
        return ERROR_REGION;
    r->Offset(dx, dy);
    return r->Kind();
}

// An empty region gives an all-zero box and NULLREGION, which differs from the ERROR_REGION
// returned for a bad handle or a null rect.
int GetRgnBox(HRGN rgn, RECT* rect) {
    UserLock lock;
    Region* r = RegionOf(rgn);
    if (r == nullptr || rect == nullptr)
        return ERROR_REGION;
    *rect = r->Box();
    return r->Kind();
}

BOOL PtInRegion(HRGN rgn, int x, int y) {
    UserLock lock;
    Region* r = RegionOf(rgn);
    return r != nullptr && r->Contains(x, y);
}

BOOL RectInRegion(HRGN rgn, const RECT* rect) {
    UserLock lock;
    Region* r = RegionOf(rgn);
    return r != nullptr && rect != nullptr && r->Touches(*rect);
}

BOOL EqualRgn(HRGN a, HRGN b) {
    UserLock lock;
    Region *ra = RegionOf(a), *rb = RegionOf(b);
    return ra != nullptr && rb != nullptr && *ra == *rb;
}

// The return value is the full count, whatever max is: with 5 rectangles and max 3, three are
// written and 5 is returned. Passing null for rects just asks for the count.
int NerGetRegionRects(HRGN rgn, RECT* rects, int max) {
    UserLock lock;
    Region* r = RegionOf(rgn);
    if (r == nullptr)
        return 0;
    int n = static_cast<int>(r->Rects().size());
    for (int i = 0; i < n && i < max && rects != nullptr; ++i)
        rects[i] = r->Rects()[i];
    return n;
}

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
    if (rect == nullptr)
        return FALSE;
    *rect = RECT{left, top, right, bottom};
    return TRUE;
}

BOOL SetRectEmpty(RECT* rect) {
    return SetRect(rect, 0, 0, 0, 0);
}

BOOL CopyRect(RECT* dst, const RECT* src) {
    if (dst == nullptr || src == nullptr)
        return FALSE;
    *dst = *src;
    return TRUE;
}

BOOL IsRectEmpty(const RECT* rect) {
    return rect == nullptr || RectIsEmpty(*rect);
}

// Edges are compared as they stand, so two empty rectangles at different places are not equal.
BOOL EqualRect(const RECT* a, const RECT* b) {
    return a != nullptr && b != nullptr && a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}

BOOL PtInRect(const RECT* rect, POINT pt) {
    return rect != nullptr && pt.x >= rect->left && pt.x < rect->right && pt.y >= rect->top &&
           pt.y < rect->bottom;
}

BOOL OffsetRect(RECT* rect, int dx, int dy) {
    if (rect == nullptr)
        return FALSE;
    *rect = RectOffset(*rect, dx, dy);
    return TRUE;
}

// Negative amounts shrink the rectangle from both sides. Shrinking 0..10 by 6 gives 6..4, which
// IsRectEmpty reports as empty.
BOOL InflateRect(RECT* rect, int dx, int dy) {
    if (rect == nullptr)
        return FALSE;
    rect->left -= dx;
    rect->right += dx;
    rect->top -= dy;
    rect->bottom += dy;
    return TRUE;
}

BOOL IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
    if (dst == nullptr || a == nullptr || b == nullptr)
        return FALSE;
    *dst = RectIntersect(*a, *b);
    return !RectIsEmpty(*dst);
}

BOOL UnionRect(RECT* dst, const RECT* a, const RECT* b) {
    if (dst == nullptr || a == nullptr || b == nullptr)
        return FALSE;
    *dst = RectUnion(*a, *b);
    return !RectIsEmpty(*dst);
}

BOOL SubtractRect(RECT* dst, const RECT* a, const RECT* b) {
    if (dst == nullptr || a == nullptr || b == nullptr)
        return FALSE;
    // The result is a rectangle only when b covers a whole side of a.
    RECT r = *a;
    RECT i = RectIntersect(*a, *b);
    if (!RectIsEmpty(i)) {
        // Taking 0..4 at full height from 0..10 leaves 4..10. A strip through the middle matches
        // neither side, so a stays whole. If b covers all of a, left moves to the right edge and
        // the result is empty.
        if (i.top == r.top && i.bottom == r.bottom) {
            if (i.left == r.left)
                r.left = i.right;
            else if (i.right == r.right)
                r.right = i.left;
        } else if (i.left == r.left && i.right == r.right) {
            if (i.top == r.top)
                r.top = i.bottom;
            else if (i.bottom == r.bottom)
                r.bottom = i.top;
        }
    }
    *dst = r;
    return !RectIsEmpty(r);
}
