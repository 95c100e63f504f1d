// The frame scene's pictures: small 16-pixel icons drawn from shapes (rounded boxes, polygons,
// rings), each pixel averaged over 4 x 4 samples so the edges come out smooth, and put side by
// side into one 32-bit strip with premultiplied alpha, the form an image list takes.
#include "demos/gui/frame-art.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace KrGuiDemo {

namespace {

constexpr int kSize = 16;
constexpr int kSamples = 4;

struct Pt {
    double x, y;
};

// A shape: whether a point lies inside it.
struct Shape {
    enum Kind { Box, Polygon, Ring } kind = Box;
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, radius = 0; // box; ring: centre x0,y0, radii x1..y1
    double from = 0, to = 0;                           // ring: the arc, in degrees (to > from)
    std::vector<Pt> points;                            // polygon
    uint32_t rgb = 0;

    bool Holds(double x, double y) const {
        switch (kind) {
        case Box: {
            if (x < x0 || x > x1 || y < y0 || y > y1)
                return false;
            double dx = std::max({x0 + radius - x, 0.0, x - (x1 - radius)});
            double dy = std::max({y0 + radius - y, 0.0, y - (y1 - radius)});
            return dx * dx + dy * dy <= radius * radius;
        }
        case Ring: {
            double d = std::hypot(x - x0, y - y0);
            if (d < x1 || d > y1)
                return false;
            double a = std::atan2(y0 - y, x - x0) * 180.0 / M_PI;
            for (double turn : {0.0, 360.0, -360.0})
                if (a + turn >= from && a + turn <= to)
                    return true;
            return false;
        }
        case Polygon: {
            bool in = false;
            for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
                const Pt &a = points[i], &b = points[j];
                if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x)
                    in = !in;
            }
            return in;
        }
        }
        return false;
    }
};

using Icon = std::vector<Shape>;

Shape Box(double x0, double y0, double x1, double y1, uint32_t rgb, double radius = 0) {
    Shape s;
    s.kind = Shape::Box;
    s.x0 = x0;
    s.y0 = y0;
    s.x1 = x1;
    s.y1 = y1;
    s.radius = radius;
    s.rgb = rgb;
    return s;
}
Shape Poly(std::vector<Pt> points, uint32_t rgb) {
    Shape s;
    s.kind = Shape::Polygon;
    s.points = std::move(points);
    s.rgb = rgb;
    return s;
}
Shape Arc(double cx, double cy, double inner, double outer, double from, double to, uint32_t rgb) {
    Shape s;
    s.kind = Shape::Ring;
    s.x0 = cx;
    s.y0 = cy;
    s.x1 = inner;
    s.y1 = outer;
    s.from = from;
    s.to = to;
    s.rgb = rgb;
    return s;
}
Shape Disc(double cx, double cy, double r, uint32_t rgb) {
    return Arc(cx, cy, 0, r, -180, 180, rgb);
}
// A polygon moved by dx, dy.
std::vector<Pt> Moved(std::vector<Pt> p, double dx, double dy) {
    for (Pt& q : p) {
        q.x += dx;
        q.y += dy;
    }
    return p;
}

// The shapes of the icons, each later shape over the earlier ones.
Icon Folder(bool open) {
    Icon i{Poly({{0.5, 2.5}, {6, 2.5}, {7.5, 4}, {15.5, 4}, {15.5, 14}, {0.5, 14}}, 0xA87B12),
           Poly({{1.5, 3.5}, {5.6, 3.5}, {7.1, 5}, {14.5, 5}, {14.5, 13}, {1.5, 13}}, 0xE8B630)};
    if (open) {
        i.push_back(Poly({{3, 6.5}, {16, 6.5}, {13.8, 14}, {0.5, 14}}, 0xA87B12));
        i.push_back(Poly({{3.7, 7.5}, {14.7, 7.5}, {13, 13}, {1.8, 13}}, 0xFFD970));
    } else {
        i.push_back(Box(1.5, 6.5, 14.5, 13, 0xFFCF4A));
        i.push_back(Box(1.5, 6.5, 14.5, 7.2, 0xFFE69A));
    }
    return i;
}

Icon Page() {
    return {Poly({{2.5, 0.5}, {10, 0.5}, {13.5, 4}, {13.5, 15.5}, {2.5, 15.5}}, 0x7A7F87),
            Poly({{3.5, 1.5}, {9.6, 1.5}, {12.5, 4.4}, {12.5, 14.5}, {3.5, 14.5}}, 0xFFFFFF),
            Poly({{9.5, 1}, {9.5, 4.5}, {13, 4.5}}, 0xC9CDD3)};
}

Icon Document() {
    Icon i = Page();
    for (double y : {6.0, 8.0, 10.0, 12.0})
        i.push_back(Box(5, y, y == 12.0 ? 9 : 11, y + 0.9, 0x5B8BD0));
    return i;
}

Icon Picture() {
    Icon i = Page();
    i.push_back(Box(4.5, 5.5, 11.5, 13, 0x8CC8F0));
    i.push_back(Disc(9.5, 7.6, 1.3, 0xFFC93C));
    i.push_back(Poly({{4.5, 13}, {4.5, 10.5}, {7, 8.5}, {9.5, 11}, {11.5, 9.8}, {11.5, 13}}, 0x3E9B4F));
    return i;
}

Icon Archive() {
    Icon i = Page();
    for (int k = 0; k < 5; ++k)
        i.push_back(Box(k % 2 == 0 ? 6.5 : 7.5, 1.5 + k * 2, k % 2 == 0 ? 8.5 : 9.5, 2.5 + k * 2, 0x6D4C9F));
    i.push_back(Box(6, 11.5, 10, 14, 0x6D4C9F, 0.8));
    i.push_back(Box(7, 12.3, 9, 13.2, 0xFFFFFF));
    return i;
}

Icon Sheet() {
    Icon i = Page();
    i.push_back(Box(4.5, 6, 11.5, 13, 0x2F8F4E));
    for (double y : {7.8, 9.6, 11.4})
        i.push_back(Box(5.2, y, 10.8, y + 0.5, 0xFFFFFF));
    i.push_back(Box(7.7, 6.7, 8.2, 12.3, 0xFFFFFF));
    return i;
}

Icon Drive() {
    return {Box(0.5, 4.5, 15.5, 12.5, 0x5E6671, 2), Box(1.5, 5.5, 14.5, 11.5, 0xD5DAE0, 1.3),
            Box(1.5, 9, 14.5, 11.5, 0xB4BBC4, 1.3), Disc(12, 10.2, 1.1, 0x2DBE4E),
            Box(3, 7, 9, 7.8, 0x8A929C)};
}

// A round green button with a white arrow pointing left (or right).
Icon Arrow(bool right) {
    std::vector<Pt> head{{3.5, 8}, {8, 3.5}, {8, 6.3}, {12.5, 6.3}, {12.5, 9.7}, {8, 9.7}, {8, 12.5}};
    if (right)
        for (Pt& p : head)
            p.x = 16 - p.x;
    return {Disc(8, 8, 7.6, 0x23753A), Disc(8, 8, 6.6, 0x43A85C), Poly(head, 0xFFFFFF)};
}

Icon Up() {
    Icon i = Folder(false);
    std::vector<Pt> arrow{{8, 0.5}, {13, 5.5}, {10, 5.5}, {10, 10}, {6, 10}, {6, 5.5}, {3, 5.5}};
    i.push_back(Poly(Moved(arrow, 0, 0), 0x23753A));
    i.push_back(Poly({{8, 1.9}, {11.3, 5}, {9.2, 5}, {9.2, 9.2}, {6.8, 9.2}, {6.8, 5}, {4.7, 5}}, 0x43A85C));
    return i;
}

// Two curved arrows chasing each other: the sync command.
Icon Sync() {
    return {Arc(8, 8, 4, 6.6, 20, 160, 0x1F5FAF), Arc(8, 8, 4, 6.6, 200, 340, 0x1F5FAF),
            Poly({{0.3, 8.4}, {7.3, 8.4}, {3.8, 12.4}}, 0x1F5FAF),
            Poly({{15.7, 7.6}, {8.7, 7.6}, {12.2, 3.6}}, 0x1F5FAF)};
}

Icon NewFolder() {
    Icon i = Folder(false);
    i.push_back(Disc(12, 4.5, 4, 0x23753A));
    i.push_back(Box(11.2, 2, 12.8, 7, 0xFFFFFF));
    i.push_back(Box(9.5, 3.7, 14.5, 5.3, 0xFFFFFF));
    return i;
}

Icon Delete() {
    std::vector<Pt> bar{{2, 4}, {4, 2}, {14, 12}, {12, 14}};
    std::vector<Pt> other{{12, 2}, {14, 4}, {4, 14}, {2, 12}};
    return {Poly(Moved(bar, 0, 0), 0xC62828), Poly(other, 0xC62828)};
}

Icon Properties() {
    Icon i = Page();
    i.push_back(Box(3.5, 1.5, 9.6, 4, 0x3A6FB8));
    for (double y : {6.5, 9.0, 11.5}) {
        i.push_back(Box(5, y, 6.4, y + 1.4, 0x3A6FB8));
        i.push_back(Box(7.5, y + 0.3, 11, y + 1.1, 0x7A7F87));
    }
    return i;
}

// An icon's premultiplied pixels at column offset in a strip width wide.
void Render(const Icon& icon, uint32_t* strip, int width, int offset) {
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            double a = 0, r = 0, g = 0, b = 0;
            for (int sy = 0; sy < kSamples; ++sy)
                for (int sx = 0; sx < kSamples; ++sx) {
                    double px = x + (sx + 0.5) / kSamples, py = y + (sy + 0.5) / kSamples;
                    const Shape* top = nullptr;
                    for (const Shape& s : icon)
                        if (s.Holds(px, py))
                            top = &s;
                    if (top == nullptr)
                        continue;
                    a += 1;
                    r += (top->rgb >> 16) & 0xFF;
                    g += (top->rgb >> 8) & 0xFF;
                    b += top->rgb & 0xFF;
                }
            constexpr double n = kSamples * kSamples;
            auto c = [](double v) { return static_cast<uint32_t>(std::lround(v / n)); };
            strip[y * width + offset + x] = c(a * 255) << 24 | c(r) << 16 | c(g) << 8 | c(b);
        }
}

HBITMAP Strip(const std::vector<Icon>& icons) {
    int width = kSize * static_cast<int>(icons.size());
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -kSize;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(nullptr, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp == nullptr)
        return nullptr;
    for (size_t k = 0; k < icons.size(); ++k)
        Render(icons[k], static_cast<uint32_t*>(bits), width, static_cast<int>(k) * kSize);
    return bmp;
}

HIMAGELIST ListOf(const std::vector<Icon>& icons) {
    HIMAGELIST list = ImageList_Create(kSize, kSize, ILC_COLOR32, static_cast<int>(icons.size()), 4);
    HBITMAP strip = Strip(icons);
    if (list != nullptr && strip != nullptr)
        ImageList_Add(list, strip, nullptr);
    if (strip != nullptr)
        DeleteObject(strip);
    return list;
}

} // namespace

HIMAGELIST MakeFileImages() {
    // In the order of FileImage.
    return ListOf({Drive(), Folder(false), Folder(true), Document(), Picture(), Archive(), Sheet()});
}

HIMAGELIST MakeToolImages() {
    // In the order of ToolImage.
    return ListOf({Arrow(false), Arrow(true), Up(), Sync(), NewFolder(), Delete(), Properties()});
}

} // namespace KrGuiDemo
