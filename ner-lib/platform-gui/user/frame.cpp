// The classic frame's geometry (frame.h) and the margins AdjustWindowRectEx and WM_NCCALCSIZE
// take from it.
#include "platform-gui/user/frame.h"

#include <algorithm>

#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set. A plain nonzero test
// would give a caption to a window that has just a border.
bool HasCaption(DWORD style) {
    return (style & WS_CAPTION) == WS_CAPTION;
}

// The outer frame alone, without the client and static edges.
int FrameThickness(DWORD style, DWORD exStyle, UINT dpi) {
    // The tests run from the thickest frame to the thinnest because the bits overlap: a sizable
    // window with a caption carries WS_DLGFRAME and WS_BORDER too, and must stop here.
    if (style & WS_THICKFRAME)
        return MetricForDpi(SM_CXSIZEFRAME, dpi) + MetricForDpi(SM_CXPADDEDBORDER, dpi);
    // The padding belongs to fixed frames with a caption. A window with WS_DLGFRAME or the modal
    // frame style but no full WS_CAPTION gets the fixed frame alone.
    if ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME))
        return MetricForDpi(SM_CXFIXEDFRAME, dpi) +
               (HasCaption(style) ? MetricForDpi(SM_CXPADDEDBORDER, dpi) : 0);
    if (style & WS_BORDER)
        return MetricForDpi(SM_CXBORDER, dpi);
    return 0;
}

// The two edges add up: a window with both styles gets the sum of both widths on each side.
int EdgeWidth(DWORD exStyle, UINT dpi) {
    int e = 0;
    if (exStyle & WS_EX_CLIENTEDGE)
        e += MetricForDpi(SM_CXEDGE, dpi);
    if (exStyle & WS_EX_STATICEDGE)
        e += MetricForDpi(SM_CXBORDER, dpi);
    return e;
}

// NonClientMargins and NerFrameLayoutFor both take the height from here, which keeps the client
// top they work out the same.
int CaptionHeight(DWORD exStyle, UINT dpi) {
    return MetricForDpi((exStyle & WS_EX_TOOLWINDOW) ? SM_CYSMCAPTION : SM_CYCAPTION, dpi);
}

// Right and bottom are outside, so neighbouring rectangles never share a point and an empty or
// inverted one contains none. The hit test relies on this for absent parts.
bool In(const RECT& r, POINT p) {
    return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Lays the caption's buttons, icon and text out; the caption rectangle is set.
void LayCaption(NerFrameLayout& l, DWORD style, DWORD exStyle, UINT dpi) {
    bool tool = (exStyle & WS_EX_TOOLWINDOW) != 0;
    // On a child window the box bits are WS_TABSTOP and WS_GROUP.
    bool boxes = !tool && !(style & WS_CHILD) && (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX));
    int bw = MetricForDpi(tool ? SM_CXSMSIZE : SM_CXSIZE, dpi) - 2;
    int bh = MetricForDpi(tool ? SM_CYSMSIZE : SM_CYSIZE, dpi) - 4;
    int top = l.caption.top + 2;
    // From here x is the right limit of what is still free, and moves left with each button. With
    // the caption's right at 200 and buttons 16 wide, close takes 182 to 198, maximise 164 to 180,
    // minimise 148 to 164, and the text ends at 146.
    int x = l.caption.right - 2;
    if (style & WS_SYSMENU) {
        l.close = RECT{x - bw, top, x, top + bh};
        x = l.close.left - 2;
        // The help button takes the place of the box buttons, so it appears when the window has
        // neither box.
        if (boxes) {
            l.maximize = RECT{x - bw, top, x, top + bh};
            l.minimize = RECT{l.maximize.left - bw, top, l.maximize.left, top + bh};
            l.maximizeEnabled = (style & WS_MAXIMIZEBOX) != 0;
            l.minimizeEnabled = (style & WS_MINIMIZEBOX) != 0;
            x = l.minimize.left - 2;
        } else if ((exStyle & WS_EX_CONTEXTHELP) && !tool) {
            l.help = RECT{x - bw, top, x, top + bh};
            x = l.help.left - 2;
        }
    }
    int left = l.caption.left + 2;
    if ((style & WS_SYSMENU) && !tool && !(exStyle & WS_EX_DLGMODALFRAME)) {
        int s = MetricForDpi(SM_CXSMICON, dpi);
        // Centres the icon above the separator row: a caption of 23 and an icon of 16 leave (23 -
        // 1 - 16) / 2 = 3 rows above it. An icon taller than the caption starts at the caption's
        // top.
        int iconTop = l.caption.top + std::max(0, (l.caption.bottom - l.caption.top - 1 - s) / 2);
        l.icon = RECT{left, iconTop, left + s, iconTop + s};
        left = l.icon.right + 2;
    }
    // In a window too narrow for its buttons x can fall left of the icon; the text is then empty
    // instead of inverted.
    l.text = RECT{left, l.caption.top, std::max(left, x), l.caption.bottom - 1};
}

} // namespace

// The result holds four widths, not a rectangle. Scroll bars are not counted, and the menu flag is
// taken as given, without a look at WS_CHILD.
RECT NonClientMargins(DWORD style, DWORD exStyle, bool menu, UINT dpi) {
    int b = FrameThickness(style, exStyle, dpi) + EdgeWidth(exStyle, dpi);
    RECT m{b, b, b, b};
    if (HasCaption(style))
        m.top += CaptionHeight(exStyle, dpi);
    if (menu)
        m.top += MetricForDpi(SM_CYMENU, dpi);
    return m;
}

NerFrameLayout NerFrameLayoutFor(DWORD style, DWORD exStyle, bool menu, UINT dpi, int width, int height) {
    NerFrameLayout l;
    l.width = std::max(width, 0);
    l.height = std::max(height, 0);
    l.minimized = (style & WS_MINIMIZE) != 0;
    l.maximized = (style & WS_MAXIMIZE) != 0;
    l.border = FrameThickness(style, exStyle, dpi);
    l.sizable = (style & WS_THICKFRAME) && !l.minimized && !l.maximized;
    l.corner = MetricForDpi(SM_CYCAPTION, dpi) + l.border;
    // What is left of the window after each part is taken off: border, caption, menu bar, edges,
    // then scroll bars. The order of the steps is the order of the parts from the outside in, and
    // the remainder is the client area.
    RECT inner{l.border, l.border, l.width - l.border, l.height - l.border};
    if (HasCaption(style)) {
        l.caption = RECT{inner.left, inner.top, inner.right, inner.top + CaptionHeight(exStyle, dpi)};
        inner.top = l.caption.bottom;
        LayCaption(l, style, exStyle, dpi);
    }
    if (menu && !(style & WS_CHILD)) {
        l.menuBar = RECT{inner.left, inner.top, inner.right, inner.top + MetricForDpi(SM_CYMENU, dpi)};
        inner.top = l.menuBar.bottom;
    }
    // Taken before the edge width comes off, so it still encloses the edges, the scroll bars and
    // the client area.
    l.edges = inner;
    l.edge = EdgeWidth(exStyle, dpi);
    inner.left += l.edge;
    inner.top += l.edge;
    inner.right -= l.edge;
    inner.bottom -= l.edge;
    bool v = (style & WS_VSCROLL) != 0, h = (style & WS_HSCROLL) != 0;
    int sw = MetricForDpi(SM_CXVSCROLL, dpi), sh = MetricForDpi(SM_CYHSCROLL, dpi);
    if (v) {
        // With both bars each stops short of the corner. For an inner area of 100 x 80 and bars of
        // 17, the vertical bar is 83,0 to 100,63, the horizontal one 0,63 to 83,80, and the size
        // box 83,63 to 100,80.
        l.vscroll = RECT{inner.right - sw, inner.top, inner.right, inner.bottom - (h ? sh : 0)};
        inner.right -= sw;
    }
    if (h) {
        l.hscroll = RECT{inner.left, inner.bottom - sh, inner.right, inner.bottom};
        inner.bottom -= sh;
    }
    if (v && h)
        l.sizeBox = RECT{l.vscroll.left, l.hscroll.top, l.vscroll.right, l.hscroll.bottom};
    inner.right = std::max(inner.right, inner.left);
    inner.bottom = std::max(inner.bottom, inner.top);
    l.client = inner;
    return l;
}

LRESULT NerFrameHitTest(const NerFrameLayout& l, POINT pt) {
    if (!In(RECT{0, 0, l.width, l.height}, pt))
        return HTNOWHERE;
    // The client area is tested before the frame because DefaultHitTest may put in one that
    // reaches over the border or caption; there the client wins.
    if (In(l.client, pt))
        return HTCLIENT;
    int b = l.border;
    RECT inside{b, b, l.width - b, l.height - b};
    if (!In(inside, pt)) {
        if (!l.sizable)
            return HTBORDER;
        // A corner reaches along both edges that meet in it. With a border of 4, a corner of 27
        // and a width of 200, the point 20,2 is top left and 100,2 is plain top. Where corners
        // overlap in a small window, the earlier test wins.
        int corner = l.corner;
        bool left = pt.x < b, right = pt.x >= l.width - b;
        bool top = pt.y < b, bottom = pt.y >= l.height - b;
        bool nearLeft = pt.x < corner, nearRight = pt.x >= l.width - corner;
        bool nearTop = pt.y < corner, nearBottom = pt.y >= l.height - corner;
        if ((top && nearLeft) || (left && nearTop))
            return HTTOPLEFT;
        if ((top && nearRight) || (right && nearTop))
            return HTTOPRIGHT;
        if ((bottom && nearLeft) || (left && nearBottom))
            return HTBOTTOMLEFT;
        if ((bottom && nearRight) || (right && nearBottom))
            return HTBOTTOMRIGHT;
        if (left)
            return HTLEFT;
        if (right)
            return HTRIGHT;
        return top ? HTTOP : HTBOTTOM;
    }
    if (In(l.caption, pt)) {
        // Each button takes the caption's full height and the gap to its right neighbour.
        if (!RectIsEmpty(l.close) && pt.x >= l.close.left)
            return HTCLOSE;
        if (!RectIsEmpty(l.help) && pt.x >= l.help.left)
            return HTHELP;
        if (!RectIsEmpty(l.maximize) && pt.x >= l.maximize.left)
            return HTMAXBUTTON;
        if (!RectIsEmpty(l.minimize) && pt.x >= l.minimize.left)
            return HTMINBUTTON;
        if (!RectIsEmpty(l.icon) && pt.x < l.icon.right)
            return HTSYSMENU;
        return HTCAPTION;
    }
    if (In(l.menuBar, pt))
        return HTMENU;
    if (In(l.sizeBox, pt))
        return l.sizable ? HTGROWBOX : HTBORDER;
    if (In(l.vscroll, pt))
        return HTVSCROLL;
    if (In(l.hscroll, pt))
        return HTHSCROLL;
    return HTBORDER;
}

bool NerFrameButtonRect(const NerFrameLayout& l, LRESULT hit, RECT& out) {
    switch (hit) {
    case HTCLOSE:
        out = l.close;
        break;
    case HTMAXBUTTON:
        out = l.maximize;
        break;
    case HTMINBUTTON:
        out = l.minimize;
        break;
    case HTHELP:
        out = l.help;
        break;
    default:
        return false;
    }
    // A known code whose button is absent gives false too, with out set to the empty rectangle; an
    // unknown code leaves out untouched.
    return !RectIsEmpty(out);
}

LRESULT DefaultHitTest(HWND hwnd, POINT pt) {
    NerFrameLayout l;
    RECT wr;
    {
        // The lock covers the reading of the window. The hit test then works on the copied layout,
        // after pt is moved from screen to window coordinates.
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return HTNOWHERE;
        wr = ScreenWindowRectLocked(w);
        l = NerFrameLayoutFor(w->style, w->exStyle, w->menu != nullptr && !(w->style & WS_CHILD), w->dpi,
                              wr.right - wr.left, wr.bottom - wr.top);
        // The client area the window's WM_NCCALCSIZE chose, which may differ from the frame's.
        RECT cr = ScreenClientRectLocked(w);
        l.client = RectOffset(cr, -wr.left, -wr.top);
    }
    return NerFrameHitTest(l, POINT{pt.x - wr.left, pt.y - wr.top});
}

} // namespace NER::gui
