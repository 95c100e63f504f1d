// The layer's icons of files by kind (the system image lists' images), drawn at the size asked
// for in the colours of the classic shell: a page, a folder closed and open, a text page, a
// picture, an archive, a program window and a drive.
#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform-gui/shell/shell-internal.h"

namespace NER::gui {

namespace {

// Takes 0xRRGGBB and scales each byte to 0..1: 0x5080C0 gives 80, 128 and 192 over 255, about
// 0.31, 0.50 and 0.75.
void Rgb(cairo_t* cr, int rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// The fill keeps the path so that the stroke can outline the same shape; the stroke then clears
// it, and the next shape starts from an empty path.
void FillStroke(cairo_t* cr, int fill, int line, double width) {
    Rgb(cr, fill);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, width);
    Rgb(cr, line);
    cairo_stroke(cr);
}

// A page with its top right corner folded, what every file kind but folders and drives is.
void Page(cairo_t* cr, double s) {
    // At s = 32 this gives l 6.58, r 25.42, t 2.42, b 29.58 and a fold of 7.04. The half pixel
    // pulls the edges inwards to make room for the outline, which is 1 wide up to size 32 and
    // grows to 8 at 256.
    double l = s * 0.19 + 0.5, r = s * 0.81 - 0.5, t = s * 0.06 + 0.5, b = s * 0.94 - 0.5, f = s * 0.22;
    double w = std::max(1.0, s / 32);
    cairo_move_to(cr, l, t);
    cairo_line_to(cr, r - f, t);
    cairo_line_to(cr, r, t + f);
    cairo_line_to(cr, r, b);
    cairo_line_to(cr, l, b);
    cairo_close_path(cr);
    FillStroke(cr, 0xFFFFFF, 0x707070, w);
    // The path stays open on purpose: filling closes it along the diagonal, while the stroke draws
    // just the two inner sides. The diagonal already has its line from the page's outline.
    cairo_move_to(cr, r - f, t);
    cairo_line_to(cr, r - f, t + f);
    cairo_line_to(cr, r, t + f);
    FillStroke(cr, 0xE0E0E0, 0x707070, w);
}

void Folder(cairo_t* cr, double s, bool open) {
    double w = std::max(1.0, s / 32);
    double l = s * 0.06 + 0.5, r = s * 0.94 - 0.5, t = s * 0.19 + 0.5, b = s * 0.84 - 0.5;
    cairo_move_to(cr, l, t);
    cairo_line_to(cr, l + s * 0.31, t);
    cairo_line_to(cr, l + s * 0.38, t + s * 0.09);
    cairo_line_to(cr, r, t + s * 0.09);
    cairo_line_to(cr, r, b);
    cairo_line_to(cr, l, b);
    cairo_close_path(cr);
    FillStroke(cr, 0xE8B830, 0x9A7410, w);
    // The front is painted over the back with its tab. Open, its upper edge is shifted right and
    // its lower right corner pulled in, so it leans; closed, it is a rectangle whose height is
    // chosen to end at b, like the back.
    if (open) {
        cairo_move_to(cr, l + s * 0.16, t + s * 0.25);
        cairo_line_to(cr, r + s * 0.02, t + s * 0.25);
        cairo_line_to(cr, r - s * 0.12, b);
        cairo_line_to(cr, l, b);
        cairo_close_path(cr);
    } else {
        cairo_rectangle(cr, l, t + s * 0.22, r - l, b - t - s * 0.22);
    }
    FillStroke(cr, 0xFFD866, 0x9A7410, w);
}

void TextLines(cairo_t* cr, double s) {
    Rgb(cr, 0x5080C0);
    double h = std::max(1.0, s / 16);
    // Four lines at every size, as the fifth step (0.94) is past 0.84. At s = 32 y runs 12.16,
    // 16.64, 21.12, 25.6 and rounds to 12, 17, 21, 26; whole rows keep the bars sharp.
    for (double y = s * 0.38; y < s * 0.84; y += s * 0.14)
        cairo_rectangle(cr, s * 0.3, std::round(y), s * 0.4, h);
    cairo_fill(cr);
}

void Picture(cairo_t* cr, double s) {
    cairo_rectangle(cr, s * 0.28, s * 0.38, s * 0.44, s * 0.4);
    Rgb(cr, 0x78B4F0);
    cairo_fill(cr);
    // The hills stand on the lower edge of the sky, 0.38 + 0.4 = 0.78, so both must move together.
    cairo_move_to(cr, s * 0.28, s * 0.78);
    cairo_line_to(cr, s * 0.45, s * 0.52);
    cairo_line_to(cr, s * 0.58, s * 0.68);
    cairo_line_to(cr, s * 0.64, s * 0.6);
    cairo_line_to(cr, s * 0.72, s * 0.78);
    cairo_close_path(cr);
    Rgb(cr, 0x40A040);
    cairo_fill(cr);
}

void Zipper(cairo_t* cr, double s) {
    double h = std::max(1.0, s / 16);
    for (int i = 0; i < 6; ++i) {
        // Even teeth start at 0.44 and odd ones at 0.5, each 0.06 wide, so the two columns meet at
        // 0.5. The last row starts at 0.62, above the clasp at 0.72.
        cairo_rectangle(cr, s * (i % 2 == 0 ? 0.44 : 0.5), s * 0.12 + i * s * 0.1, s * 0.06, h);
    }
    Rgb(cr, 0x404040);
    cairo_fill(cr);
    cairo_rectangle(cr, s * 0.4, s * 0.72, s * 0.2, s * 0.14);
    FillStroke(cr, 0xC0A060, 0x404040, std::max(1.0, s / 32));
}

void ProgramWindow(cairo_t* cr, double s) {
    double m = s / 8;
    cairo_rectangle(cr, m + 0.5, m * 1.5 + 0.5, s - 2 * m - 1, s - 3 * m - 1);
    FillStroke(cr, 0xFFFFFF, 0x404040, std::max(1.0, s / 16));
    // Drawn after the body so that the title bar covers the upper part of its outline. At s = 32
    // the body is 23 x 19 from (4.5, 6.5) and the bar 24 wide from (4, 6).
    cairo_rectangle(cr, m, m * 1.5, s - 2 * m, s / 6);
    Rgb(cr, 0x0078D7);
    cairo_fill(cr);
}

void Drive(cairo_t* cr, double s) {
    cairo_rectangle(cr, s * 0.06 + 0.5, s * 0.34 + 0.5, s * 0.88 - 1, s * 0.34 - 1);
    FillStroke(cr, 0xD4D0C8, 0x505050, std::max(1.0, s / 32));
    cairo_rectangle(cr, s * 0.72, s * 0.5, s * 0.1, s * 0.08);
    Rgb(cr, 0x20C020);
    cairo_fill(cr);
}

} // namespace

// The size is clamped to 8..256, so the image can differ from what was asked for; its width and
// height tell the real size. An index without a case of its own gets the plain page.
NerImage DrawShellIcon(int index, int size) {
    size = std::clamp(size, 8, 256);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    double s = size;
    switch (index) {
    case NER_SHELLICON_FOLDER:
    case NER_SHELLICON_FOLDER_OPEN:
        Folder(cr, s, index == NER_SHELLICON_FOLDER_OPEN);
        break;
    case NER_SHELLICON_TEXT:
        Page(cr, s);
        TextLines(cr, s);
        break;
    case NER_SHELLICON_IMAGE:
        Page(cr, s);
        Picture(cr, s);
        break;
    case NER_SHELLICON_ARCHIVE:
        Page(cr, s);
        Zipper(cr, s);
        break;
    case NER_SHELLICON_PROGRAM:
        ProgramWindow(cr, s);
        break;
    case NER_SHELLICON_DRIVE:
        Drive(cr, s);
        break;
    default:
        Page(cr, s);
        break;
    }
    cairo_destroy(cr);
    // Cairo asks for a flush before the pixels are read directly, so that pending drawing has
    // reached the memory.
    cairo_surface_flush(surface);
    NerImage img;
    img.width = size;
    img.height = size;
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    img.argb.resize(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; ++y) {
        // The stride is in bytes and may exceed size * 4, so each row is found by it; the copy in
        // argb is packed without padding.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < size; ++x) {
            // Cairo's pixels are native 32-bit words with alpha in the top byte and the colours
            // premultiplied by it, and they are copied unchanged: half-covered white comes out as
            // 0x80808080.
            img.argb[static_cast<size_t>(y) * size + x] = row[x];
            if ((row[x] >> 24) != 255)
                img.hasAlpha = true;
        }
    }
    // The pixel data belongs to the surface, so this has to follow the copy.
    cairo_surface_destroy(surface);
    return img;
}

} // namespace NER::gui
