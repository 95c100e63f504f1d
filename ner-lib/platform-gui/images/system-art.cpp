// The system icons (IDI_*) and cursors (IDC_*), drawn by the layer at the size asked for: simple
// shapes in the classic colours, antialiased with Cairo.
#include <cairo.h>

#include <cmath>

#include "platform-gui/images/system-art.h"

namespace NER::gui {

namespace {

// Copies the pixels out, so the caller may destroy the surface afterwards. Cairo's ARGB32 is
// premultiplied 32-bit words with alpha on top, the same layout ReadPng produces, so the words go
// over unchanged.
NerImage FromSurface(cairo_surface_t* s) {
    // Cairo asks for a flush before the pixel memory is read directly; drawing could still be
    // pending otherwise.
    cairo_surface_flush(s);
    NerImage img;
    img.width = cairo_image_surface_get_width(s);
    img.height = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    img.argb.resize(static_cast<size_t>(img.width) * img.height);
    for (int y = 0; y < img.height; ++y) {
        // The stride is in bytes and may be larger than width * 4, so each row's start is computed
        // from it and not from the width.
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < img.width; ++x) {
            uint32_t p = row[x];
            img.argb[static_cast<size_t>(y) * img.width + x] = p;
            if ((p >> 24) != 255)
                img.hasAlpha = true;
        }
    }
    return img;
}

// Takes 0xRRGGBB and sets an opaque source: 0x0078D7 becomes 0, 120/255 and 215/255. The source
// stays in force until the next call.
void Rgb(cairo_t* cr, int rgb) {
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

// The radius leaves room for the ring, half of which falls outside the path: at s = 32 it is 16 -
// 1 - 0.5 = 14.5, and the 1 pixel ring reaches 15 of the 16 available. The fill preserves the path
// so that the same circle can be stroked.
void Disc(cairo_t* cr, double s, int fill, int ring) {
    cairo_arc(cr, s / 2, s / 2, s / 2 - s / 32 - 0.5, 0, 2 * M_PI);
    Rgb(cr, fill);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, std::max(1.0, s / 32));
    Rgb(cr, ring);
    cairo_stroke(cr);
}

// Draws one white sign over whatever is there, so it has to come after Disc. Positions are
// fractions of s, which lets the sign scale with the icon; a character without a branch draws
// nothing.
void Letter(cairo_t* cr, double s, char which) {
    Rgb(cr, 0xFFFFFF);
    double w = s / 8;
    if (which == 'i') {
        cairo_arc(cr, s / 2, s * 0.27, w * 0.75, 0, 2 * M_PI);
        cairo_fill(cr);
        cairo_rectangle(cr, s / 2 - w / 2, s * 0.40, w, s * 0.36);
        cairo_fill(cr);
    } else if (which == '!') {
        cairo_rectangle(cr, s / 2 - w / 2, s * 0.30, w, s * 0.34);
        cairo_fill(cr);
        cairo_arc(cr, s / 2, s * 0.76, w * 0.7, 0, 2 * M_PI);
        cairo_fill(cr);
    } else if (which == '?') {
        cairo_set_line_width(cr, w);
        // Angles grow clockwise here because y points down: the hook starts at the left, goes over
        // the top and ends 0.3 pi below the right side. The line that follows continues from there
        // to the centre as the stem.
        cairo_arc(cr, s / 2, s * 0.38, s * 0.14, M_PI, 2.3 * M_PI);
        cairo_line_to(cr, s / 2, s * 0.60);
        cairo_stroke(cr);
        cairo_arc(cr, s / 2, s * 0.75, w * 0.7, 0, 2 * M_PI);
        cairo_fill(cr);
    } else if (which == 'x') {
        cairo_set_line_width(cr, w);
        // The round cap stays set on the context, which does no harm as DrawSystemIcon makes a new
        // context for each icon.
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_move_to(cr, s * 0.33, s * 0.33);
        cairo_line_to(cr, s * 0.67, s * 0.67);
        cairo_move_to(cr, s * 0.67, s * 0.33);
        cairo_line_to(cr, s * 0.33, s * 0.67);
        cairo_stroke(cr);
    }
}

void AppWindow(cairo_t* cr, double s) {
    double m = s / 8, t = s / 16;
    cairo_rectangle(cr, m, m * 1.5, s - 2 * m, s - 3 * m);
    Rgb(cr, 0xFFFFFF);
    cairo_fill_preserve(cr);
    cairo_set_line_width(cr, std::max(1.0, t));
    Rgb(cr, 0x404040);
    cairo_stroke(cr);
    cairo_rectangle(cr, m, m * 1.5, s - 2 * m, s / 6);
    Rgb(cr, 0x0078D7);
    cairo_fill(cr);
}

void Shield(cairo_t* cr, double s) {
    cairo_move_to(cr, s / 2, s * 0.08);
    cairo_line_to(cr, s * 0.85, s * 0.2);
    // The right side runs down to the point at the bottom, and the next curve goes back up with
    // its x values mirrored about s / 2 (0.85 against 0.15, 0.7 against 0.3). Change both together
    // to keep the shape even.
    cairo_curve_to(cr, s * 0.85, s * 0.6, s * 0.7, s * 0.8, s / 2, s * 0.93);
    cairo_curve_to(cr, s * 0.3, s * 0.8, s * 0.15, s * 0.6, s * 0.15, s * 0.2);
    cairo_close_path(cr);
    Rgb(cr, 0xF0C000);
    cairo_fill_preserve(cr);
    Rgb(cr, 0x3060C0);
    cairo_set_line_width(cr, std::max(1.0, s / 24));
    cairo_stroke(cr);
}

void Logo(cairo_t* cr, double s) {
    const int colors[4] = {0xF25022, 0x7FBA00, 0x00A4EF, 0xFFB900};
    // Three gaps and two squares fill the side: at s = 32, g = 2 and q = 13, so the squares start
    // at 2 and 17 and the last one ends at 30. i % 2 picks the column and i / 2 the row.
    double g = s / 16, q = (s - 3 * g) / 2;
    for (int i = 0; i < 4; ++i) {
        cairo_rectangle(cr, g + (i % 2) * (q + g), g + (i / 2) * (q + g), q, q);
        Rgb(cr, colors[i]);
        cairo_fill(cr);
    }
}

} // namespace

// The result may differ in size from the request: 0 gives an 8 pixel icon and 1000 a 256 pixel
// one, so read the size from the image. A number without a case gets the application window.
NerImage DrawSystemIcon(int id, int size) {
    size = std::clamp(size, 8, 256);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    double s = size;
    switch (id) {
    case 32513: // IDI_HAND / IDI_ERROR
        Disc(cr, s, 0xE81123, 0xA00010);
        Letter(cr, s, 'x');
        break;
    case 32514: // IDI_QUESTION
        Disc(cr, s, 0x1A6FD0, 0x0A4A90);
        Letter(cr, s, '?');
        break;
    case 32515: { // IDI_EXCLAMATION / IDI_WARNING
        // The triangle has its own drawing, and its mark is made here because Letter paints in
        // white, which would hardly show on yellow.
        cairo_move_to(cr, s / 2, s * 0.06);
        cairo_line_to(cr, s * 0.96, s * 0.92);
        cairo_line_to(cr, s * 0.04, s * 0.92);
        cairo_close_path(cr);
        Rgb(cr, 0xFFCC00);
        cairo_fill_preserve(cr);
        Rgb(cr, 0x9A7400);
        cairo_set_line_width(cr, std::max(1.0, s / 32));
        cairo_stroke(cr);
        Rgb(cr, 0x000000);
        double w = s / 9;
        cairo_rectangle(cr, s / 2 - w / 2, s * 0.34, w, s * 0.30);
        cairo_fill(cr);
        cairo_arc(cr, s / 2, s * 0.77, w * 0.65, 0, 2 * M_PI);
        cairo_fill(cr);
        break;
    }
    case 32516: // IDI_ASTERISK / IDI_INFORMATION
        Disc(cr, s, 0x1A6FD0, 0x0A4A90);
        Letter(cr, s, 'i');
        break;
    case 32517: // IDI_WINLOGO
        Logo(cr, s);
        break;
    case 32518: // IDI_SHIELD
        Shield(cr, s);
        break;
    default: // IDI_APPLICATION
        AppWindow(cr, s);
        break;
    }
    // The context goes first, then the pixels are copied, then the surface is released. The
    // surface survives cairo_destroy because this function holds its own reference to it.
    cairo_destroy(cr);
    NerImage img = FromSurface(surface);
    cairo_surface_destroy(surface);
    return img;
}

// Numbers overlap with those of DrawSystemIcon and mean something else here: 32513 is the text
// beam, not the error sign. hotspot is written for every id, and an unknown id gets the arrow.
NerImage DrawSystemCursor(int id, POINT& hotspot) {
    const int size = 32;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    cairo_set_line_width(cr, 1);
    // Fills the current path and edges it in the opposite colour, black around any fill but black,
    // so that the cursor shows on light and dark ground. The stroke consumes the path, so the next
    // shape starts afresh.
    auto outline = [&](int fill) {
        Rgb(cr, fill);
        cairo_fill_preserve(cr);
        Rgb(cr, fill == 0 ? 0xFFFFFF : 0x000000);
        cairo_stroke(cr);
    };
    // Only lays the path, with the tip at (x, y); nothing shows until outline is called.
    auto arrow = [&](double x, double y) {
        cairo_move_to(cr, x + 0.5, y + 0.5);
        cairo_line_to(cr, x + 0.5, y + 17.5);
        cairo_line_to(cr, x + 4.5, y + 13.5);
        cairo_line_to(cr, x + 7.5, y + 20.5);
        cairo_line_to(cr, x + 10.5, y + 19.5);
        cairo_line_to(cr, x + 7.5, y + 12.5);
        cairo_line_to(cr, x + 12.5, y + 12.5);
        cairo_close_path(cr);
    };
    // Points are transformed as they are added, so the path keeps its place and angle after
    // cairo_restore. It is 20 pixels long, centred at (16, 16), and is painted here without a
    // further call.
    auto doubleArrow = [&](double angle) {
        cairo_save(cr);
        cairo_translate(cr, 16, 16);
        cairo_rotate(cr, angle);
        cairo_move_to(cr, -10, 0);
        cairo_line_to(cr, -5, -5);
        cairo_line_to(cr, -5, -2);
        cairo_line_to(cr, 5, -2);
        cairo_line_to(cr, 5, -5);
        cairo_line_to(cr, 10, 0);
        cairo_line_to(cr, 5, 5);
        cairo_line_to(cr, 5, 2);
        cairo_line_to(cr, -5, 2);
        cairo_line_to(cr, -5, 5);
        cairo_close_path(cr);
        cairo_restore(cr);
        outline(0x000000);
    };
    // The centre suits the symmetrical shapes; cases that point with a tip set their own value.
    hotspot = POINT{16, 16};
    switch (id) {
    case 32513: // IDC_IBEAM
        cairo_move_to(cr, 12.5, 6.5);
        cairo_line_to(cr, 19.5, 6.5);
        cairo_move_to(cr, 16.5, 6.5);
        cairo_line_to(cr, 16.5, 25.5);
        cairo_move_to(cr, 12.5, 25.5);
        cairo_line_to(cr, 19.5, 25.5);
        // The same path is stroked twice, 3 wide in white and then 1 wide in black, which leaves a
        // white border of one pixel. The first stroke must preserve the path for the second.
        Rgb(cr, 0xFFFFFF);
        cairo_set_line_width(cr, 3);
        cairo_stroke_preserve(cr);
        Rgb(cr, 0x000000);
        cairo_set_line_width(cr, 1);
        cairo_stroke(cr);
        break;
    case 32514: // IDC_WAIT
    case 32650: // IDC_APPSTARTING
        // Both ids draw a ring. With the arrow present it moves to (22, 22) and shrinks to radius
        // 7, where its 3 wide line reaches 30.5 and still fits in 32.
        if (id == 32650) {
            arrow(0, 0);
            outline(0xFFFFFF);
            hotspot = POINT{0, 0};
        }
        cairo_arc(cr, id == 32650 ? 22 : 16, id == 32650 ? 22 : 16, id == 32650 ? 7 : 10, 0, 2 * M_PI);
        Rgb(cr, 0x0078D7);
        cairo_set_line_width(cr, 3);
        cairo_stroke(cr);
        break;
    case 32515: // IDC_CROSS
        cairo_move_to(cr, 16.5, 4);
        cairo_line_to(cr, 16.5, 29);
        cairo_move_to(cr, 4, 16.5);
        cairo_line_to(cr, 29, 16.5);
        Rgb(cr, 0x000000);
        cairo_stroke(cr);
        break;
    case 32516: // IDC_UPARROW
        cairo_move_to(cr, 16, 3);
        cairo_line_to(cr, 24, 12);
        cairo_line_to(cr, 19, 12);
        cairo_line_to(cr, 19, 28);
        cairo_line_to(cr, 13, 28);
        cairo_line_to(cr, 13, 12);
        cairo_line_to(cr, 8, 12);
        cairo_close_path(cr);
        outline(0xFFFFFF);
        // At the tip of the arrow, where the path starts.
        hotspot = POINT{16, 3};
        break;
    case 32642: // IDC_SIZENWSE
        // With y pointing down, a positive angle turns clockwise: the right-hand tip swings to the
        // lower right and the left-hand one to the upper left.
        doubleArrow(M_PI / 4);
        break;
    case 32643: // IDC_SIZENESW
        doubleArrow(-M_PI / 4);
        break;
    case 32644: // IDC_SIZEWE
        doubleArrow(0);
        break;
    case 32645: // IDC_SIZENS
        doubleArrow(M_PI / 2);
        break;
    case 32646: // IDC_SIZEALL
        // The second arrow is painted over the first, so its outline crosses the middle.
        doubleArrow(0);
        doubleArrow(M_PI / 2);
        break;
    case 32648: // IDC_NO
        cairo_arc(cr, 16, 16, 10, 0, 2 * M_PI);
        // The move starts a new subpath, so no line joins the circle to the bar. The bar's ends
        // lie 7 * 1.414 = 9.9 from the centre, on the circle of radius 10.
        cairo_move_to(cr, 9, 9);
        cairo_line_to(cr, 23, 23);
        Rgb(cr, 0xE81123);
        cairo_set_line_width(cr, 3);
        cairo_stroke(cr);
        break;
    case 32649: // IDC_HAND
        cairo_move_to(cr, 10.5, 3.5);
        cairo_curve_to(cr, 10.5, 1.5, 13.5, 1.5, 13.5, 3.5);
        cairo_line_to(cr, 13.5, 12.5);
        cairo_line_to(cr, 21.5, 13.5);
        cairo_curve_to(cr, 24.5, 14, 24.5, 16, 24.5, 18.5);
        cairo_line_to(cr, 22.5, 26.5);
        cairo_line_to(cr, 12.5, 26.5);
        cairo_line_to(cr, 6.5, 18.5);
        cairo_curve_to(cr, 5.5, 16.5, 7.5, 15, 9.5, 16.5);
        cairo_line_to(cr, 10.5, 17.5);
        cairo_close_path(cr);
        outline(0xFFFFFF);
        // Near the top of the raised finger, which spans x 10.5 to 13.5.
        hotspot = POINT{11, 2};
        break;
    case 32651: // IDC_HELP
        arrow(0, 0);
        outline(0xFFFFFF);
        Rgb(cr, 0x000000);
        cairo_set_line_width(cr, 2);
        cairo_arc(cr, 22, 10, 4, M_PI, 2.4 * M_PI);
        cairo_line_to(cr, 22, 17);
        cairo_stroke(cr);
        cairo_rectangle(cr, 21, 19, 2, 2);
        cairo_fill(cr);
        hotspot = POINT{0, 0};
        break;
    case kNerDragNoDropCursor:
        // A drop refused: the sign alone, as the pointer carries nothing placeable.
        cairo_arc(cr, 16, 16, 9, 0, 2 * M_PI);
        cairo_move_to(cr, 9.6, 9.6);
        cairo_line_to(cr, 22.4, 22.4);
        // White at 5 wide under black at 3 leaves one pixel of white on either side of the sign.
        Rgb(cr, 0xFFFFFF);
        cairo_set_line_width(cr, 5);
        cairo_stroke_preserve(cr);
        Rgb(cr, 0x000000);
        cairo_set_line_width(cr, 3);
        cairo_stroke(cr);
        break;
    case kNerDragMoveCursor:
    case kNerDragCopyCursor:
    case kNerDragLinkCursor:
        // The arrow carrying a sheet; a copy adds a plus, a link a bent arrow, in a box of their own.
        arrow(0, 0);
        outline(0xFFFFFF);
        // Drawn after the arrow, so the sheet lies on top where the two meet.
        cairo_rectangle(cr, 10.5, 17.5, 9, 11);
        outline(0xFFFFFF);
        cairo_move_to(cr, 12.5, 21.5);
        cairo_line_to(cr, 17.5, 21.5);
        cairo_move_to(cr, 12.5, 24.5);
        cairo_line_to(cr, 17.5, 24.5);
        Rgb(cr, 0x808080);
        cairo_stroke(cr);
        // The box ends at 30.5, inside the 32 pixel surface. It is outlined while the line width
        // is still 1; the width of 2 set afterwards is for the sign within it.
        if (id != kNerDragMoveCursor) {
            cairo_rectangle(cr, 20.5, 20.5, 10, 10);
            outline(0xFFFFFF);
            Rgb(cr, 0x000000);
            cairo_set_line_width(cr, 2);
            if (id == kNerDragCopyCursor) {
                cairo_move_to(cr, 25.5, 22.5);
                cairo_line_to(cr, 25.5, 28.5);
                cairo_move_to(cr, 22.5, 25.5);
                cairo_line_to(cr, 28.5, 25.5);
            } else {
                cairo_move_to(cr, 23, 29);
                cairo_curve_to(cr, 23, 25, 24, 24, 28, 24);
                cairo_move_to(cr, 26, 22);
                cairo_line_to(cr, 28.5, 24);
                cairo_line_to(cr, 26, 26);
            }
            cairo_stroke(cr);
        }
        hotspot = POINT{0, 0};
        break;
    default: // IDC_ARROW
        arrow(0, 0);
        outline(0xFFFFFF);
        hotspot = POINT{0, 0};
        break;
    }
    cairo_destroy(cr);
    NerImage img = FromSurface(surface);
    cairo_surface_destroy(surface);
    return img;
}

} // namespace NER::gui
