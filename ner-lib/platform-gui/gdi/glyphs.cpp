// The window manager's classic drawing: 3-D edges, frame controls (buttons, check boxes, radio
// buttons, caption buttons, scroll arrows, menu marks), focus rectangles and DrawStateW with its
// disabled emboss. Everything is drawn through the public GDI calls in the system colours, so a
// paint list shows each stroke.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform-gui/api/win-gdi-text.h"
#include "platform-gui/api/win-images.h"
#include "platform-gui/api/win-user.h"
#include "platform-gui/gdi/recorder.h"

namespace {

// Draws edges, control frames, focus rectangles and stateful content out of system-colour fills
// and short pen lines. DrawFrameControl lays a button body with ButtonControl, which gets its
// bevel from DrawEdge, and then puts the mark on top with Glyph. DrawEdge itself paints up to two
// one-pixel rings, shrinking its rectangle after each. DrawStateW measures its content and either
// draws it directly or turns it into a monochrome mask through which brushes are painted. Pens,
// bitmaps and DCs made on the way are deselected and deleted before the call ends, and the
// caller's DC colours, origin and selected objects are put back.
void Fill(HDC hdc, int l, int t, int r, int b, int color) {
    if (r <= l || b <= t)
        return;
    RECT rc{l, t, r, b};
    FillRect(hdc, &rc, GetSysColorBrush(color));
}

// Both fields are system colour indices, not COLORREF values: tl for the top and left lines, br
// for the bottom and right.
struct EdgeColors {
    int tl;
    int br;
};

// One ring of an edge on the sides the flags name; the bottom and right lines take the corners.
void Ring(HDC hdc, const RECT& r, UINT flags, EdgeColors c) {
    // The top and left lines stop one pixel short where a right or bottom line will take the
    // corner. For a full ring on {0, 0, 10, 10}, the top covers x 0 to 8 and the right line covers
    // x 9 over its whole height. Without BF_RIGHT the top line runs to the full width.
    int right = (flags & BF_RIGHT) ? r.right - 1 : r.right;
    int bottom = (flags & BF_BOTTOM) ? r.bottom - 1 : r.bottom;
    if (flags & BF_TOP)
        Fill(hdc, r.left, r.top, right, r.top + 1, c.tl);
    if (flags & BF_LEFT)
        Fill(hdc, r.left, r.top, r.left + 1, bottom, c.tl);
    if (flags & BF_BOTTOM)
        Fill(hdc, r.left, r.bottom - 1, r.right, r.bottom, c.br);
    if (flags & BF_RIGHT)
        Fill(hdc, r.right - 1, r.top, r.right, r.bottom, c.br);
}

// Moves in just the sides that were drawn. A side left open stays where it was, so the next ring's
// lines still reach it.
void Shrink(RECT& r, UINT flags) {
    if (flags & BF_LEFT)
        ++r.left;
    if (flags & BF_TOP)
        ++r.top;
    if (flags & BF_RIGHT)
        --r.right;
    if (flags & BF_BOTTOM)
        --r.bottom;
}

// Mono wins over flat, and flat over raised or sunken. An outer edge without the raised bit counts
// as sunken. BF_SOFT trades shades with InnerColors: a raised edge normally has 3DLIGHT outside
// and 3DHILIGHT inside at the top left, and a soft one the reverse.
EdgeColors OuterColors(UINT edge, UINT flags) {
    if (flags & BF_MONO)
        return {COLOR_WINDOWFRAME, COLOR_WINDOWFRAME};
    if (flags & BF_FLAT)
        return {COLOR_3DSHADOW, COLOR_3DSHADOW};
    if (edge & BDR_RAISEDOUTER)
        return {(flags & BF_SOFT) ? COLOR_3DHILIGHT : COLOR_3DLIGHT, COLOR_3DDKSHADOW};
    return {(flags & BF_SOFT) ? COLOR_3DDKSHADOW : COLOR_3DSHADOW, COLOR_3DHILIGHT};
}

// The counterpart of OuterColors for the second ring, with the same order of tests. Change the
// BF_SOFT shades in both together, or the two rings may end up in the same colour.
EdgeColors InnerColors(UINT edge, UINT flags) {
    if (flags & BF_MONO)
        return {COLOR_WINDOW, COLOR_WINDOW};
    if (flags & BF_FLAT)
        return {COLOR_3DFACE, COLOR_3DFACE};
    if (edge & BDR_RAISEDINNER)
        return {(flags & BF_SOFT) ? COLOR_3DLIGHT : COLOR_3DHILIGHT, COLOR_3DSHADOW};
    return {(flags & BF_SOFT) ? COLOR_3DSHADOW : COLOR_3DDKSHADOW, COLOR_3DLIGHT};
}

void DiagonalEdge(HDC hdc, const RECT& r, UINT edge, UINT flags) {
    // A diagonal line from the bottom-left (BF_BOTTOMLEFT / BF_TOPRIGHT pairs) in the outer
    // ring's colours, as classic size grips use it.
    EdgeColors c = OuterColors(edge, flags);
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor((flags & (BF_BOTTOM | BF_RIGHT)) ? c.br : c.tl));
    HGDIOBJ old = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(pen));
    bool up = (flags & (BF_TOPRIGHT | BF_BOTTOMLEFT)) == (flags & BF_RECT);
    if (up) {
        MoveToEx(hdc, r.left, r.bottom - 1, nullptr);
        // LineTo leaves out its end point, so the target lies one step past the rectangle. From
        // (0, 9) in a 10 x 10 square the target is (10, -1), and the last pixel drawn is (9, 0).
        LineTo(hdc, r.right, r.top - 1);
    } else {
        MoveToEx(hdc, r.left, r.top, nullptr);
        LineTo(hdc, r.right, r.bottom);
    }
    SelectObject(hdc, old);
    DeleteObject(pen);
}

// The classic check mark, seven columns of three pixels, at (x, y), drawn width columns wide
// (7 for the mark as designed): a larger box at a higher DPI gets a mark in proportion.
void CheckMark(HDC hdc, int x, int y, int color, int width = 7) {
    // The row where each column's stroke begins in the seven-column design: down to the third
    // column, then up to the last.
    static const int kTop[7] = {2, 3, 4, 3, 2, 1, 0};
    const int thick = std::max(3, width * 3 / 7);
    for (int i = 0; i < width; ++i) {
        // The column is mapped back to the design and its row scaled up. With width 14, thick is
        // 6; column 5 maps to design column 2, whose row 4 becomes 8, so that column fills rows 8
        // to 13.
        const int top = kTop[i * 7 / width] * width / 7;
        Fill(hdc, x + i, y + top, x + i + 1, y + top + thick, color);
    }
}

// A disc of diameter d at (x, y) in rings: outer (split top-left / bottom-right), inner, the
// inside and, when checked, the dot. Runs of one colour in a row are one fill.
void RadioRings(HDC hdc, int x, int y, int d, UINT state, bool mask) {
    int face = (state & (DFCS_INACTIVE | DFCS_PUSHED)) ? COLOR_3DFACE : COLOR_WINDOW;
    int dot = (state & DFCS_INACTIVE) ? COLOR_3DSHADOW : COLOR_WINDOWTEXT;
    // Distances are measured in doubled coordinates, which keeps pixel centres whole for odd and
    // even d alike; the limits are therefore squared diameters, not radii. For d = 13 they are
    // 169, 121, 81 and 16. In the middle row, px 0 gives dx -12 and 144, the outer ring; px 1
    // gives 100, the inner ring; px 2 gives 64, the face.
    long long r2 = static_cast<long long>(d) * d;
    long long in2 = static_cast<long long>(d - 2) * (d - 2);
    long long face2 = static_cast<long long>(d - 4) * (d - 4);
    long long dot2 = static_cast<long long>(d / 3) * (d / 3);
    for (int py = 0; py < d; ++py) {
        int runStart = 0, runColor = -1;
        // The loop goes one column past the disc. There the colour is -1, which differs from an
        // open run's colour and so flushes it.
        for (int px = 0; px <= d; ++px) {
            int color = -1;
            if (px < d) {
                long long dx = 2 * px + 1 - d, dy = 2 * py + 1 - d;
                long long q = dx * dx + dy * dy;
                // The diagonal from bottom-left to top-right splits the rings into a lit and a
                // shaded half; pixels on it belong to the bottom-right.
                bool topLeft = px + py < d - 1;
                if (mask) {
                    // A mask is the full disc in one colour, without rings or dot.
                    color = q <= r2 ? COLOR_WINDOWTEXT : -1;
                } else if (q <= dot2 && (state & DFCS_CHECKED)) {
                    // The circles are tested from the smallest outwards, since a pixel inside the
                    // dot also passes the larger limits.
                    color = dot;
                } else if (q <= face2) {
                    color = face;
                } else if (q <= in2) {
                    color = topLeft ? COLOR_3DDKSHADOW : COLOR_3DLIGHT;
                } else if (q <= r2) {
                    color = topLeft ? COLOR_3DSHADOW : COLOR_3DHILIGHT;
                }
            }
            // A run ends where the colour changes. Runs of -1 lie outside the disc and are not
            // painted, so the background shows there.
            if (color != runColor) {
                if (runColor >= 0)
                    Fill(hdc, x + runStart, y + py, x + px, y + py + 1, runColor);
                runStart = px;
                runColor = color;
            }
        }
    }
}

// Draws push buttons over the whole rectangle, but radio buttons and check boxes in a square
// within it. The work is done on a copy; *rect changes just for a push button with
// DFCS_ADJUSTRECT.
BOOL ButtonControl(HDC hdc, RECT* rect, UINT state) {
    RECT r = *rect;
    UINT kind = state & 0x1F;
    if (kind & DFCS_BUTTONPUSH) {
        if (state & DFCS_FLAT) {
            FrameRect(hdc, &r, GetSysColorBrush((state & DFCS_PUSHED) ? COLOR_3DDKSHADOW : COLOR_3DSHADOW));
            RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
            FillRect(hdc, &in, GetSysColorBrush(COLOR_3DFACE));
        } else if (state & (DFCS_PUSHED | DFCS_CHECKED)) {
            // A button that is checked but not pushed gets the soft shades, which tells it apart
            // from one held down.
            DrawEdge(hdc, &r, EDGE_SUNKEN, BF_RECT | BF_MIDDLE | ((state & DFCS_PUSHED) ? 0 : BF_SOFT));
        } else {
            DrawEdge(hdc, &r, EDGE_RAISED, BF_RECT | BF_SOFT | BF_MIDDLE);
        }
        if (state & DFCS_ADJUSTRECT)
            InflateRect(rect, -2, -2);
        return TRUE;
    }
    int size = std::min(r.right - r.left, r.bottom - r.top);
    // An empty rectangle counts as success with nothing drawn.
    if (size <= 0)
        return TRUE;
    // The square sits at the left and is centred vertically: a rectangle 13 wide and 21 high gives
    // size 13, placed 4 rows down.
    int x = r.left, y = r.top + (r.bottom - r.top - size) / 2;
    if (kind == DFCS_BUTTONRADIO || kind == DFCS_BUTTONRADIOIMAGE || kind == DFCS_BUTTONRADIOMASK) {
        // The mask's ground has to be laid first, because RadioRings leaves the corners outside
        // the disc untouched.
        if (kind == DFCS_BUTTONRADIOMASK)
            Fill(hdc, x, y, x + size, y + size, COLOR_WINDOW);
        RadioRings(hdc, x, y, size, state, kind == DFCS_BUTTONRADIOMASK);
        return TRUE;
    }
    // A check box.
    RECT box{x, y, x + size, y + size};
    if (state & DFCS_FLAT)
        FrameRect(hdc, &box, GetSysColorBrush(COLOR_3DSHADOW));
    else
        DrawEdge(hdc, &box, EDGE_SUNKEN, BF_RECT);
    // Matches the frame just drawn: one pixel for the flat line, two for the rings of EDGE_SUNKEN.
    // A smaller inset would let the face cover the frame.
    int inset = (state & DFCS_FLAT) ? 1 : 2;
    int face = (state & (DFCS_INACTIVE | DFCS_PUSHED)) ? COLOR_3DFACE : COLOR_WINDOW;
    Fill(hdc, box.left + inset, box.top + inset, box.right - inset, box.bottom - inset, face);
    if (state & DFCS_CHECKED) {
        // A checked three-state box has a grey mark even while enabled.
        int mark = (state & DFCS_INACTIVE) || (kind == DFCS_BUTTON3STATE) ? COLOR_3DSHADOW : COLOR_WINDOWTEXT;
        // The mark keeps the proportion of 7 columns in a 13-pixel box: 13 gives 7, 26 gives 14,
        // and smaller boxes stay at 7.
        const int width = std::max(7, size * 7 / 13);
        CheckMark(hdc, x + (size - width) / 2, y + (size - width) / 2, mark, width);
    }
    return TRUE;
}

// Draws just the mark, over whatever ground the caller has laid. The mark's size is half the
// shorter side, at least 3. The pen and brush of the given colour stay selected for the lines, the
// ellipse and the polygon below.
void Glyph(HDC hdc, const RECT& r, UINT type, UINT state, int color) {
    int w = r.right - r.left, h = r.bottom - r.top;
    int g = std::max(3, std::min(w, h) * 5 / 10);
    int cx = r.left + w / 2, cy = r.top + h / 2;
    // Moves the centre one pixel right and down, so marks placed from cx and cy follow the pushed
    // button.
    if (state & DFCS_PUSHED) {
        ++cx;
        ++cy;
    }
    // A system colour brush belongs to the system, so the cleanup at the end deletes the pen and
    // leaves the brush.
    HBRUSH brush = GetSysColorBrush(color);
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(color));
    HGDIOBJ oldPen = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(pen));
    HGDIOBJ oldBrush = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(brush));
    int x0 = cx - g / 2, y0 = cy - g / 2;
    if (type == DFC_CAPTION) {
        // The caption button is named by the low four bits; the bits above are looks (a push
        // bit set beside the close button still draws the close button).
        switch (state & 0x0F) {
        case DFCS_CAPTIONCLOSE:
            // Two passes one pixel apart make the strokes of the cross two pixels wide. Both
            // diagonals cover the same g rows, since LineTo leaves out its end point.
            for (int d = 0; d < 2; ++d) {
                MoveToEx(hdc, x0 + d, y0, nullptr);
                LineTo(hdc, x0 + g + d, y0 + g);
                MoveToEx(hdc, x0 + g - 1 + d, y0, nullptr);
                LineTo(hdc, x0 - 1 + d, y0 + g);
            }
            break;
        case DFCS_CAPTIONMIN:
            Fill(hdc, x0, y0 + g - 2, x0 + g, y0 + g, color);
            break;
        case DFCS_CAPTIONMAX: {
            RECT f{x0, y0, x0 + g, y0 + g};
            FrameRect(hdc, &f, brush);
            // A second row under the frame's top line, as the small window's title bar.
            Fill(hdc, x0, y0 + 1, x0 + g, y0 + 2, color);
            break;
        }
        case DFCS_CAPTIONRESTORE: {
            // Two overlapping squares. With g = 8, s is 6: the back one starts 2 pixels to the
            // right, the front one 2 pixels down.
            int s = g * 3 / 4;
            RECT back{x0 + g - s, y0, x0 + g, y0 + s};
            FrameRect(hdc, &back, brush);
            RECT front{x0, y0 + g - s, x0 + s, y0 + g};
            // Clears the front window's area first; otherwise the back window's lines would show
            // through it.
            Fill(hdc, front.left, front.top, front.right, front.bottom, COLOR_3DFACE);
            FrameRect(hdc, &front, brush);
            break;
        }
        default: { // help: a question mark from the message font
            RECT t{r.left, r.top, r.right, r.bottom};
            int old = SetBkMode(hdc, TRANSPARENT);
            COLORREF oldText = SetTextColor(hdc, GetSysColor(color));
            DrawTextW(hdc, u"?", 1, &t, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
            SetTextColor(hdc, oldText);
            SetBkMode(hdc, old);
            break;
        }
        }
    } else if (type == DFC_SCROLL || type == DFC_MENU) {
        UINT which = state & 0xFF;
        int half = std::max(2, g / 2);
        POINT p[3];
        if (type == DFC_MENU && which == DFCS_MENUCHECK) {
            // Offset by 3 to centre the seven columns. The default width is used, so this mark
            // does not grow with the rectangle.
            CheckMark(hdc, cx - 3, cy - 3, color);
        } else if (type == DFC_MENU && which == DFCS_MENUBULLET) {
            int b = std::max(2, g / 2);
            Ellipse(hdc, cx - b / 2, cy - b / 2, cx - b / 2 + b, cy - b / 2 + b);
        } else if (type == DFC_SCROLL && which == DFCS_SCROLLSIZEGRIP) {
            for (int k = 0; k < 3; ++k) {
                int o = 4 * k + 2;
                HPEN light = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_3DHILIGHT));
                SelectObject(hdc, reinterpret_cast<HGDIOBJ>(light));
                MoveToEx(hdc, r.right - o - 2, r.bottom, nullptr);
                LineTo(hdc, r.right, r.bottom - o - 2);
                // Puts the glyph's pen back, both for the dark lines and because light must not be
                // selected when it is deleted.
                SelectObject(hdc, reinterpret_cast<HGDIOBJ>(pen));
                DeleteObject(light);
                for (int d = 0; d < 2; ++d) {
                    MoveToEx(hdc, r.right - o + d, r.bottom, nullptr);
                    LineTo(hdc, r.right, r.bottom - o + d);
                }
            }
        } else {
            // A menu mark that is neither check nor bullet is drawn as the right-pointing arrow.
            // Scroll kinds matching none of the three tests fall through to the down arrow.
            bool right = (type == DFC_MENU) || which == DFCS_SCROLLRIGHT;
            bool left = type == DFC_SCROLL && which == DFCS_SCROLLLEFT;
            bool up = type == DFC_SCROLL && which == DFCS_SCROLLUP;
            if (up) {
                // With half = 4 and the centre at (10, 10), the points are (6, 12), (14, 12) and
                // (10, 7). The tip goes one pixel further than half / 2, so even the smallest
                // arrow keeps a point.
                p[0] = POINT{cx - half, cy + half / 2};
                p[1] = POINT{cx + half, cy + half / 2};
                p[2] = POINT{cx, cy - half / 2 - 1};
            } else if (left) {
                p[0] = POINT{cx + half / 2, cy - half};
                p[1] = POINT{cx + half / 2, cy + half};
                p[2] = POINT{cx - half / 2 - 1, cy};
            } else if (right) {
                p[0] = POINT{cx - half / 2, cy - half};
                p[1] = POINT{cx - half / 2, cy + half};
                p[2] = POINT{cx + half / 2 + 1, cy};
            } else { // down and the combo box arrow
                p[0] = POINT{cx - half, cy - half / 2};
                p[1] = POINT{cx + half, cy - half / 2};
                p[2] = POINT{cx, cy + half / 2 + 1};
            }
            Polygon(hdc, p, 3);
        }
    }
    SelectObject(hdc, oldBrush);
    SelectObject(hdc, oldPen);
    DeleteObject(pen);
}

// The caller owns the bitmap and must delete it. Rows are WORDs because CreateBitmap takes rows
// padded to 16 bits, even for 8 pixels.
HBITMAP CheckerBitmap() {
    static const WORD kBits[8] = {0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555, 0xAAAA, 0x5555};
    return CreateBitmap(8, 8, 1, 1, kBits);
}

} // namespace

using namespace NER::gui;

BOOL DrawEdge(HDC hdc, RECT* rect, UINT edge, UINT flags) {
    GdiRecordCall rec("DrawEdge", hdc, [&](CNerGdiArgs& a) { a.Rect(rect).Hex(edge).Hex(flags); });
    if (rect == nullptr)
        return FALSE;
    RECT r = *rect;
    // A diagonal edge ends here, so BF_MIDDLE and BF_ADJUST have no effect with it.
    if (flags & BF_DIAGONAL) {
        DiagonalEdge(hdc, r, edge, flags);
        return TRUE;
    }
    UINT sides = flags & BF_RECT;
    // The outer ring comes first, and the shrink after it places the inner ring directly inside.
    // An edge with one of the two bits is one pixel wide.
    if (edge & BDR_OUTER) {
        Ring(hdc, r, sides, OuterColors(edge, flags));
        Shrink(r, sides);
    }
    if (edge & BDR_INNER) {
        Ring(hdc, r, sides, InnerColors(edge, flags));
        Shrink(r, sides);
    }
    // By now r is what the rings left over, so the fill does not touch them.
    if (flags & BF_MIDDLE)
        Fill(hdc, r.left, r.top, r.right, r.bottom,
             (flags & (BF_MONO | BF_FLAT)) ? COLOR_WINDOW : COLOR_3DFACE);
    // Hands the interior back to the caller: EDGE_RAISED with BF_RECT turns {0, 0, 100, 50} into
    // {2, 2, 98, 48}. The frame painting relies on this to place its border strips.
    if (flags & BF_ADJUST)
        *rect = r;
    return TRUE;
}

// Captions and scroll arrows are a push button with a mark on it, while menu marks have no button
// body. An unknown type or a null rectangle gives FALSE.
BOOL DrawFrameControl(HDC hdc, RECT* rect, UINT type, UINT state) {
    GdiRecordCall rec("DrawFrameControl", hdc, [&](CNerGdiArgs& a) { a.Rect(rect).Int(type).Hex(state); });
    if (rect == nullptr)
        return FALSE;
    switch (type) {
    case DFC_BUTTON:
        return ButtonControl(hdc, rect, state);
    case DFC_CAPTION:
    case DFC_SCROLL: {
        RECT r = *rect;
        bool grip = type == DFC_SCROLL && (state & 0xFF) == DFCS_SCROLLSIZEGRIP;
        // The size grip has no button body, just a plain ground for its ridges.
        if (grip)
            Fill(hdc, r.left, r.top, r.right, r.bottom, COLOR_3DFACE);
        else
            ButtonControl(hdc, &r, DFCS_BUTTONPUSH | (state & (DFCS_PUSHED | DFCS_CHECKED | DFCS_FLAT)));
        int color = (state & DFCS_INACTIVE) ? COLOR_3DSHADOW : COLOR_BTNTEXT;
        // A disabled mark is embossed: a highlight copy one pixel right and down, then the
        // shadow-coloured mark over it. The reverse order would let the highlight cover the mark.
        if ((state & DFCS_INACTIVE) && !grip) {
            RECT shadow{r.left + 1, r.top + 1, r.right + 1, r.bottom + 1};
            Glyph(hdc, shadow, type, state & ~DFCS_PUSHED, COLOR_3DHILIGHT);
        }
        Glyph(hdc, r, type, state, color);
        // Done here because ButtonControl was given a copy and not the adjust flag.
        if (state & DFCS_ADJUSTRECT)
            InflateRect(rect, -2, -2);
        return TRUE;
    }
    case DFC_MENU: {
        // Menu marks are drawn black on white, to be used as a mask.
        FillRect(hdc, rect, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        Glyph(hdc, *rect, type, state, COLOR_WINDOWTEXT);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// The outline is inverted rather than painted, so a second call with the same rectangle and origin
// removes it. That holds just while no pixel is inverted twice within one call.
BOOL DrawFocusRect(HDC hdc, const RECT* rect) {
    GdiRecordCall rec("DrawFocusRect", hdc, [&](CNerGdiArgs& a) { a.Rect(rect); });
    if (rect == nullptr)
        return FALSE;
    RECT r = *rect;
    if (r.right <= r.left || r.bottom <= r.top)
        return TRUE;
    // Every other pixel of the outline inverted: a checker pattern through PATINVERT, in black
    // and white whatever the DC's colours.
    HBITMAP bits = CheckerBitmap();
    HBRUSH brush = CreatePatternBrush(bits);
    DeleteObject(bits);
    // A monochrome pattern takes the DC's text colour for 0 bits and its background colour for 1
    // bits. Under PATINVERT black leaves a pixel alone and white inverts it, so other colours
    // would tint the outline.
    COLORREF oldText = SetTextColor(hdc, 0x000000);
    COLORREF oldBk = SetBkColor(hdc, 0xFFFFFF);
    HGDIOBJ old = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(brush));
    int w = r.right - r.left, h = r.bottom - r.top;
    PatBlt(hdc, r.left, r.top, w, 1, PATINVERT);
    // With a height of 1 the bottom line is the top line, and drawing it again would undo the
    // first.
    if (h > 1)
        PatBlt(hdc, r.left, r.bottom - 1, w, 1, PATINVERT);
    if (h > 2) {
        // The sides leave out the rows already inverted: with h = 5 they cover the three rows
        // between.
        PatBlt(hdc, r.left, r.top + 1, 1, h - 2, PATINVERT);
        if (w > 1)
            PatBlt(hdc, r.right - 1, r.top + 1, 1, h - 2, PATINVERT);
    }
    SelectObject(hdc, old);
    SetTextColor(hdc, oldText);
    SetBkColor(hdc, oldBk);
    DeleteObject(brush);
    return TRUE;
}

namespace {

// Draws the content of DrawStateW at (0, 0) of a DC of cx x cy.
bool DrawStateContent(HDC hdc, DRAWSTATEPROC proc, LPARAM lData, WPARAM wData, int cx, int cy, UINT kind,
                      UINT flags) {
    switch (kind) {
    case DST_TEXT:
    case DST_PREFIXTEXT: {
        auto* text = reinterpret_cast<const char16_t*>(lData);
        // A length of 0 means the text is null-terminated, which DrawTextW expects as -1.
        int n = wData != 0 ? static_cast<int>(wData) : -1;
        RECT r{0, 0, cx, cy};
        UINT fmt = DT_SINGLELINE | DT_NOCLIP | (kind == DST_TEXT ? DT_NOPREFIX : 0);
        if (flags & DSS_HIDEPREFIX)
            fmt |= DT_HIDEPREFIX;
        if (flags & DSS_PREFIXONLY)
            fmt |= DT_PREFIXONLY;
        if (flags & DSS_RIGHT)
            fmt |= DT_RIGHT;
        DrawTextW(hdc, text, n, &r, fmt);
        return true;
    }
    case DST_ICON:
        return DrawIconEx(hdc, 0, 0, reinterpret_cast<HICON>(lData), cx, cy, 0, nullptr, DI_NORMAL) != FALSE;
    case DST_BITMAP: {
        HDC mem = CreateCompatibleDC(hdc);
        HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(lData));
        // A plain copy from the bitmap's top-left corner: a cx or cy other than the bitmap's size
        // does not scale it, unlike an icon.
        BOOL ok = BitBlt(hdc, 0, 0, cx, cy, mem, 0, 0, SRCCOPY);
        SelectObject(mem, old);
        DeleteDC(mem);
        return ok != FALSE;
    }
    default:
        // Other kinds go to the callback, which draws at (0, 0) of the DC it is handed; without a
        // callback the content fails.
        return proc != nullptr && proc(hdc, lData, wData, cx, cy) != FALSE;
    }
}

// A size is taken as given when both parts are positive. Otherwise text, icons and bitmaps are
// measured in both directions, so a cx of 50 with a cy of 0 is replaced as well. For callback
// content there is nothing to measure, and the values come back unchanged.
SIZE DrawStateSize(HDC hdc, LPARAM lData, WPARAM wData, int cx, int cy, UINT kind) {
    if (cx > 0 && cy > 0)
        return SIZE{cx, cy};
    SIZE s{cx, cy};
    if (kind == DST_TEXT || kind == DST_PREFIXTEXT) {
        auto* text = reinterpret_cast<const char16_t*>(lData);
        RECT r{0, 0, 0, 0};
        int n = wData != 0 ? static_cast<int>(wData) : -1;
        // DT_CALCRECT fills in r without drawing. Since r starts at (0, 0), its right and bottom
        // are the width and height.
        DrawTextW(hdc, text, n, &r, DT_SINGLELINE | DT_CALCRECT | (kind == DST_TEXT ? DT_NOPREFIX : 0));
        s = SIZE{r.right, r.bottom};
    } else if (kind == DST_ICON) {
        NerGetIconSize(reinterpret_cast<HICON>(lData), &s);
    } else if (kind == DST_BITMAP) {
        BITMAP bm{};
        GetObjectW(reinterpret_cast<HGDIOBJ>(lData), sizeof bm, &bm);
        s = SIZE{bm.bmWidth, bm.bmHeight};
    }
    return s;
}

} // namespace

// Plain content goes straight to the DC. For the other states its shape is made into a mask first,
// and brushes are painted through that. When several state bits are set, disabled wins over mono,
// and mono over union.
BOOL DrawStateW(HDC hdc, HBRUSH brush, DRAWSTATEPROC proc, LPARAM lData, WPARAM wData, int x, int y, int cx,
                int cy, UINT flags) {
    GdiRecordCall rec("DrawStateW", hdc, [&](CNerGdiArgs& a) {
        a.Int(x).Int(y).Int(cx).Int(cy).Hex(flags);
        if ((flags & 0xF) == DST_TEXT || (flags & 0xF) == DST_PREFIXTEXT)
            a.Text(reinterpret_cast<const char16_t*>(lData), wData != 0 ? static_cast<int>(wData) : -1);
    });
    UINT kind = flags & 0xF;
    SIZE size = DrawStateSize(hdc, lData, wData, cx, cy, kind);
    if (size.cx <= 0 || size.cy <= 0)
        return TRUE;
    UINT state = flags & (DSS_UNION | DSS_DISABLED | DSS_MONO);
    if (state == 0) {
        // Normal: the content straight onto the DC, at (x, y).
        POINT old{};
        // Moving the viewport origin lets the content code draw at (0, 0) and land at (x, y). The
        // old origin is restored even when the content fails.
        OffsetViewportOrgEx(hdc, x, y, &old);
        bool ok = DrawStateContent(hdc, proc, lData, wData, size.cx, size.cy, kind, flags);
        SetViewportOrgEx(hdc, old.x, old.y, nullptr);
        return ok ? TRUE : FALSE;
    }
    // The content's shape: drawn black on white into a scratch bitmap, then made a mask that is 0
    // where the content is.
    HDC mem = CreateCompatibleDC(hdc);
    // Made from hdc and not from mem: a new memory DC holds a 1 x 1 monochrome bitmap, so a bitmap
    // compatible with it would have no colour.
    HBITMAP scratch = CreateCompatibleBitmap(hdc, size.cx, size.cy);
    HGDIOBJ oldScratch = SelectObject(mem, reinterpret_cast<HGDIOBJ>(scratch));
    RECT all{0, 0, size.cx, size.cy};
    FillRect(mem, &all, reinterpret_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(mem, 0x000000);
    SetBkMode(mem, TRANSPARENT);
    // A new DC starts with its default font, but the text was measured with the caller's. The
    // shape has to use the same one to fit.
    if (HGDIOBJ font = GetCurrentObject(hdc, OBJ_FONT))
        SelectObject(mem, font);
    DrawStateContent(mem, proc, lData, wData, size.cx, size.cy, kind, flags);
    HDC maskDc = CreateCompatibleDC(hdc);
    HBITMAP mask = CreateBitmap(size.cx, size.cy, 1, 1, nullptr);
    HGDIOBJ oldMask = SelectObject(maskDc, reinterpret_cast<HGDIOBJ>(mask));
    // In a copy from colour to monochrome, pixels equal to the source DC's background colour
    // become 1 and the rest 0. With white set here, a pale grey icon pixel still counts as part of
    // the shape.
    SetBkColor(mem, 0xFFFFFF);
    BitBlt(maskDc, 0, 0, size.cx, size.cy, mem, 0, 0, SRCCOPY);
    // When the mask is copied to a colour DC, its 0 bits become the text colour and its 1 bits the
    // background colour. Black and white make them all-zero and all-one values, which the raster
    // operation needs.
    COLORREF oldText = SetTextColor(hdc, 0x000000);
    COLORREF oldBk = SetBkColor(hdc, 0xFFFFFF);
    // The operation computes ((D xor P) and S) xor P. Where S is 0 this leaves P, the brush; where
    // S is all ones the two xors cancel and D stays.
    auto paintShape = [&](int px, int py, HBRUSH with) {
        HGDIOBJ oldBrush = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(with));
        // Pattern where the mask is 0, the destination where it is 1.
        BitBlt(hdc, px, py, size.cx, size.cy, maskDc, 0, 0, 0x00B8074A);
        SelectObject(hdc, oldBrush);
    };
    if (state & DSS_DISABLED) {
        // The highlight goes one pixel right and down and must come first, so that the
        // shadow-coloured shape covers it where they overlap. The caller's brush is not used for
        // this state.
        paintShape(x + 1, y + 1, GetSysColorBrush(COLOR_3DHILIGHT));
        paintShape(x, y, GetSysColorBrush(COLOR_3DSHADOW));
    } else if (state & DSS_MONO) {
        paintShape(x, y, brush != nullptr ? brush : GetSysColorBrush(COLOR_WINDOWTEXT));
    } else {
        // Union: the content, then every other pixel of its shape in the highlight colour.
        SetTextColor(hdc, oldText);
        // The content is drawn in the caller's own colours, so the black and white set for the
        // mask are taken back first.
        SetBkColor(hdc, oldBk);
        POINT old{};
        OffsetViewportOrgEx(hdc, x, y, &old);
        DrawStateContent(hdc, proc, lData, wData, size.cx, size.cy, kind, flags);
        SetViewportOrgEx(hdc, old.x, old.y, nullptr);
        HBITMAP bits = CheckerBitmap();
        HBRUSH checker = CreatePatternBrush(bits);
        DeleteObject(bits);
        HDC dither = CreateCompatibleDC(hdc);
        HBITMAP ditherBm = CreateBitmap(size.cx, size.cy, 1, 1, nullptr);
        HGDIOBJ oldDither = SelectObject(dither, reinterpret_cast<HGDIOBJ>(ditherBm));
        HGDIOBJ oldChecker = SelectObject(dither, reinterpret_cast<HGDIOBJ>(checker));
        // mask OR checker: 0 only on the shape's dithered half.
        BitBlt(dither, 0, 0, size.cx, size.cy, maskDc, 0, 0, SRCCOPY);
        PatBlt(dither, 0, 0, size.cx, size.cy, 0x00FA0089); // PATPAINT-like: D | P
        SelectObject(dither, oldChecker);
        // Black and white again for the copy from the monochrome dither, for the same reason as
        // with the mask.
        SetTextColor(hdc, 0x000000);
        SetBkColor(hdc, 0xFFFFFF);
        HGDIOBJ oldBrush = SelectObject(
            hdc, reinterpret_cast<HGDIOBJ>(brush != nullptr ? brush : GetSysColorBrush(COLOR_HIGHLIGHT)));
        BitBlt(hdc, x, y, size.cx, size.cy, dither, 0, 0, 0x00B8074A);
        SelectObject(hdc, oldBrush);
        // The bitmap and the checker brush are both out of the dither DC before they are deleted.
        SelectObject(dither, oldDither);
        DeleteObject(ditherBm);
        DeleteDC(dither);
        DeleteObject(checker);
    }
    // The branches above leave black and white set, so the caller's colours are restored here for
    // all three.
    SetTextColor(hdc, oldText);
    SetBkColor(hdc, oldBk);
    SelectObject(maskDc, oldMask);
    DeleteObject(mask);
    DeleteDC(maskDc);
    SelectObject(mem, oldScratch);
    DeleteObject(scratch);
    DeleteDC(mem);
    return TRUE;
}
