// The geometry records of the UI toolkit: a rectangle (left, top, right, bottom) and a size pair.
// Coordinates of every element of one tree share the host's client space: a child's rectangle is
// not relative to its parent's. Plain values: safe to copy between threads.
#pragma once

#include <cstdint>

namespace NER {

struct CNerUISize {
    int32_t cx = 0;
    int32_t cy = 0;

    CNerUISize() = default;
    CNerUISize(int32_t w, int32_t h) : cx(w), cy(h) {}
    bool operator==(const CNerUISize&) const = default;
};

// A proposed length with no limit: asked a size of this height (or width), an element answers
// the height (or width) its content needs along the other axis's length, rows that fill taking
// no more than their content either.
constexpr int32_t kNerUIUnbounded = 0x3FFFFFFF;
// Borders and paddings taken off an unbounded length leave it unbounded.
constexpr bool NerUIIsUnbounded(int32_t n) {
    return n >= kNerUIUnbounded / 2;
}

struct CNerUIRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    CNerUIRect() = default;
    CNerUIRect(int32_t l, int32_t t, int32_t r, int32_t b) : left(l), top(t), right(r), bottom(b) {}
    bool operator==(const CNerUIRect&) const = default;

    int32_t Width() const { return right - left; }
    int32_t Height() const { return bottom - top; }
    // Division truncates toward zero, as for every signed division of the toolkit.
    int32_t CenterX() const { return (left + right) / 2; }
    int32_t CenterY() const { return (top + bottom) / 2; }
    bool IsEmpty() const { return right <= left || bottom <= top; }
    bool Contains(int32_t x, int32_t y) const { return left <= x && x < right && top <= y && y < bottom; }
    void Offset(int32_t dx, int32_t dy) {
        left += dx;
        right += dx;
        top += dy;
        bottom += dy;
    }
};

} // namespace NER

using NER::CNerUIRect;
using NER::CNerUISize;
