// The tree view's geometry and painting: row layout, item rectangles, hit tests, custom draw,
// the lines, buttons, images and labels, and the drag image.
#include <algorithm>

#include "platform-gui/common-controls/tree-view-internal.h"

namespace NER::gui {

namespace {

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

// A null list gives a zero size, so callers can use the result without checking for images.
SIZE IconSize(HIMAGELIST list) {
    int cx = 0, cy = 0;
    if (list != nullptr)
        ImageList_GetIconSize(list, &cx, &cy);
    return SIZE{cx, cy};
}

// The index sits in bits 12 to 15, so a state of 0x2000 means image 2. Zero means no state image,
// and Layout then reserves no room for one.
UINT StateImageIndex(const TreeNode& t) {
    return (t.state & TVIS_STATEIMAGEMASK) >> 12;
}

// The indent column holding a node's button and its line ends, -1 for a root item without
// lines at root.
int ColumnOf(const TreeNode& t, DWORD style) {
    // A level 2 item is in column 2 with lines at root and in column 1 without.
    return t.level - ((style & TVS_LINESATROOT) ? 0 : 1);
}

// FillRect leaves out the right and bottom edges, which is why the one-pixel bars in Paint end one
// past their start.
void Fill(HDC hdc, const RECT& r, COLORREF c) {
    HBRUSH b = CreateSolidBrush(c);
    FillRect(hdc, &r, b);
    DeleteObject(reinterpret_cast<HGDIOBJ>(b));
}

} // namespace

// Measures the label in the item's font and remembers the result in textWidth. The kept width is
// returned as it stands, so a change of text, boldness or font needs it set back to -1.
int TreeView::LabelWidth(uint32_t n, HDC hdc) {
    TreeNode& t = nodes[n];
    // Callback text can differ at the next call, and a font set by custom draw holds for one row,
    // so neither uses the kept width.
    if (measureFont == nullptr && t.textWidth >= 0 && !t.textCallback)
        return t.textWidth;
    std::u16string s = TextOf(n);
    HDC dc = hdc != nullptr ? hdc : GetDC(hwnd);
    HFONT f = measureFont != nullptr ? measureFont : (t.state & TVIS_BOLD) ? BoldFont() : Font();
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(f));
    SIZE size{0, 0};
    if (!s.empty())
        GetTextExtentPoint32W(dc, s.c_str(), static_cast<int>(s.size()), &size);
    SelectObject(dc, old);
    if (hdc == nullptr)
        ReleaseDC(hwnd, dc);
    // A width in a custom-draw font is not kept; it would be wrong for later calls in the tree's
    // own font.
    if (measureFont == nullptr)
        t.textWidth = size.cx;
    return size.cx;
}

// Places the parts from left to right in content coordinates; callers subtract xOffset. With an
// indent of 19, lines at root and 16-pixel images, a level 1 item without a state image has its
// button column at 19, its icon at 38 and its label at 57.
TreeView::RowLayout TreeView::Layout(uint32_t n, HDC hdc) {
    DWORD style = StyleOf(hwnd);
    const TreeNode& t = nodes[n];
    RowLayout l;
    int column = ColumnOf(t, style);
    // Column -1, a top item without lines at root, gives no cells, so its icon or label starts at
    // 0.
    l.cells = column + 1;
    l.buttonX = column >= 0 ? column * indent : -1;
    int x = l.cells * indent;
    if (stateImages != nullptr && StateImageIndex(t) > 0) {
        l.stateX = x;
        x += IconSize(stateImages).cx;
    }
    if (images != nullptr) {
        l.imageX = x;
        x += IconSize(images).cx + 3;
    }
    l.labelX = x;
    // The 4 pixels are the 2 on either side of the text that Paint leaves when it draws.
    l.labelW = LabelWidth(n, hdc) + 4;
    return l;
}

bool TreeView::ItemRect(uint32_t n, bool textOnly, RECT* r) {
    // Rows count from the first one shown, which a change may have left hidden.
    if (top == kNoNode || !nodes[top].alive || !Shown(top))
        Settle();
    // True means that no collapsed ancestor hides the item, not that it is scrolled into view. On
    // false, r is left unset.
    if (n == kNoNode || !Shown(n) || top == kNoNode)
        return false;
    int h = Height();
    // Rows above the top one get a negative y.
    int y = (RowOf(n) - RowOf(top)) * h;
    if (textOnly) {
        RowLayout l = Layout(n);
        *r = RECT{l.labelX - xOffset, y, l.labelX + l.labelW - xOffset, y + h};
    } else {
        RECT rc;
        GetClientRect(hwnd, &rc);
        *r = RECT{0, y, rc.right, y + h};
    }
    return true;
}

UINT TreeView::HitTest(POINT pt, uint32_t* node) {
    *node = kNoNode;
    RECT rc;
    GetClientRect(hwnd, &rc);
    UINT flags = 0;
    // A point past a corner gets two flags, such as left and above, and the node stays kNoNode.
    if (pt.x < 0)
        flags |= TVHT_TOLEFT;
    else if (pt.x >= rc.right)
        flags |= TVHT_TORIGHT;
    if (pt.y < 0)
        flags |= TVHT_ABOVE;
    else if (pt.y >= rc.bottom)
        flags |= TVHT_BELOW;
    if (flags != 0)
        return flags;
    // With rows of 18 pixels, y 40 is two rows below top. The lower bound of 1 keeps the division
    // defined.
    int skip = pt.y / std::max(1, Height());
    uint32_t n = top;
    for (int i = 0; i < skip && n != kNoNode; ++i)
        n = NextShown(n);
    if (n == kNoNode)
        return TVHT_NOWHERE;
    *node = n;
    DWORD style = StyleOf(hwnd);
    int x = pt.x + xOffset;
    RowLayout l = Layout(n);
    // Has to come before the indent test, as the button column lies inside the indent. HasChildren
    // comes last in the condition because it may have to ask the parent window.
    if (l.buttonX >= 0 && (style & TVS_HASBUTTONS) && x >= l.buttonX && x < l.buttonX + indent &&
        HasChildren(n))
        return TVHT_ONITEMBUTTON;
    if (x < l.cells * indent)
        return TVHT_ONITEMINDENT;
    if (l.stateX >= 0 && x >= l.stateX && x < l.stateX + IconSize(stateImages).cx)
        return TVHT_ONITEMSTATEICON;
    // The gap of 3 pixels after the icon counts as the icon, since the test runs up to the label.
    if (l.imageX >= 0 && x >= l.imageX && x < l.labelX)
        return TVHT_ONITEMICON;
    if (x >= l.labelX && x < l.labelX + l.labelW)
        return TVHT_ONITEMLABEL;
    return TVHT_ONITEMRIGHT;
}

// Draws the rows from top downward, asking the parent through NM_CUSTOMDRAW before and after the
// whole and the single rows. Its answer for the whole decides which later stages are sent. The
// device context gets its font back on both ways out.
void TreeView::Paint(HDC hdc, const RECT& clip) {
    DWORD style = StyleOf(hwnd);
    RECT rc;
    GetClientRect(hwnd, &rc);
    COLORREF bkColor = bk == CLR_NONE_VALUE ? GetSysColor(COLOR_WINDOW) : bk;
    COLORREF textColor = text == CLR_NONE_VALUE ? GetSysColor(COLOR_WINDOWTEXT) : text;
    COLORREF lineColor = line == CLR_DEFAULT ? GetSysColor(COLOR_GRAYTEXT) : line;
    HGDIOBJ oldFont = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(Font()));

    NMTVCUSTOMDRAW cd{};
    cd.nmcd.dwDrawStage = CDDS_PREPAINT;
    cd.nmcd.hdc = hdc;
    cd.nmcd.rc = rc;
    cd.nmcd.uItemState = focused ? CDIS_FOCUS : 0;
    cd.clrText = textColor;
    cd.clrTextBk = bkColor;
    LRESULT first = Notify(NM_CUSTOMDRAW, &cd.nmcd.hdr);
    // The parent has taken over the painting, so not even the background is filled.
    if (first & CDRF_SKIPDEFAULT) {
        SelectObject(hdc, oldFont);
        return;
    }
    RECT ground;
    IntersectRect(&ground, &rc, &clip);
    Fill(hdc, ground, bkColor);
    if (first & CDRF_NOTIFYPOSTERASE) {
        cd.nmcd.dwDrawStage = CDDS_POSTERASE;
        Notify(NM_CUSTOMDRAW, &cd.nmcd.hdr);
    }

    int h = Height();
    bool lines = (style & TVS_HASLINES) && !(style & TVS_FULLROWSELECT);
    // The caret's rectangle waits for the keyboard, as the other controls' focus does.
    const bool hideFocus = (SendMessageW(hwnd, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS) != 0;
    // A null pen also stands for "no lines" in the row loop and at the clean-up.
    HPEN pen = lines ? CreatePen(PS_ALTERNATE, 1, lineColor) : nullptr;
    SIZE imageSize = IconSize(images), stateSize = IconSize(stateImages);
    int y = 0;
    // Rows above the clip are skipped inside the loop, but still advance y. The walk ends at the
    // lower edge of the clip or the client area, whichever comes first.
    for (uint32_t n = top; n != kNoNode && y < clip.bottom && y < rc.bottom; n = NextShown(n), y += h) {
        if (y + h <= clip.top)
            continue;
        const TreeNode& t = nodes[n];
        RECT row{0, y, rc.right, y + h};
        bool selected = n == caret;
        bool dropped = (t.state & TVIS_DROPHILITED) != 0;
        bool isHot = n == hot && (style & TVS_TRACKSELECT);
        // Without focus the selection shows just with TVS_SHOWSELALWAYS, and then in the button
        // colours; a drop target is drawn strong regardless of focus.
        bool showSel = dropped || (selected && (focused || (style & TVS_SHOWSELALWAYS)));
        bool strong = dropped || (selected && focused);
        COLORREF fg = textColor, back = bkColor;
        if (showSel) {
            fg = GetSysColor(strong ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT);
            back = GetSysColor(strong ? COLOR_HIGHLIGHT : COLOR_BTNFACE);
        } else if (isHot) {
            fg = GetSysColor(COLOR_HOTLIGHT);
        }
        HFONT itemFont = (t.state & TVIS_BOLD) ? BoldFont() : Font();
        // The row's font goes in before the notification, so that the parent finds it in the
        // device context and can replace it there.
        SelectObject(hdc, reinterpret_cast<HGDIOBJ>(itemFont));
        LRESULT answer = CDRF_DODEFAULT;
        bool drawFocus = selected && focused;
        if (first & CDRF_NOTIFYITEMDRAW) {
            cd.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
            cd.nmcd.rc = row;
            cd.nmcd.dwItemSpec = reinterpret_cast<DWORD_PTR>(Handle(n));
            cd.nmcd.uItemState = (showSel ? CDIS_SELECTED : 0) | (selected && focused ? CDIS_FOCUS : 0) |
                                 (isHot ? CDIS_HOT : 0) | (IsWindowEnabled(hwnd) ? 0 : CDIS_DISABLED);
            cd.nmcd.lItemlParam = t.param;
            cd.iLevel = t.level;
            cd.clrText = fg;
            cd.clrTextBk = back;
            // Kept to tell whether the parent set a colour. One that it returns unchanged counts
            // as not set.
            COLORREF givenFg = fg, givenBack = back;
            answer = Notify(NM_CUSTOMDRAW, &cd.nmcd.hdr);
            // The parent can delete items while it handles the notification. A dead slot has no
            // next row to go on to, so the rows stop here and the clean-up below still runs.
            if (!nodes[n].alive)
                break;
            // The parent may take the selection or the focus off the item (it draws them
            // itself); the colours follow unless it set its own.
            bool nowSel = (cd.nmcd.uItemState & CDIS_SELECTED) != 0;
            if (nowSel != showSel) {
                showSel = nowSel;
                fg = showSel ? GetSysColor(strong ? COLOR_HIGHLIGHTTEXT : COLOR_BTNTEXT) : textColor;
                back = showSel ? GetSysColor(strong ? COLOR_HIGHLIGHT : COLOR_BTNFACE) : bkColor;
            }
            drawFocus = (cd.nmcd.uItemState & CDIS_FOCUS) != 0;
            if (cd.clrText != givenFg)
                fg = cd.clrText;
            if (cd.clrTextBk != givenBack)
                back = cd.clrTextBk;
            // CDRF_NEWFONT says that the parent selected another font, so the context is where to
            // read it.
            if (answer & CDRF_NEWFONT)
                itemFont = reinterpret_cast<HFONT>(GetCurrentObject(hdc, OBJ_FONT));
        }
        // Skipping the default drawing also leaves maxWidth as it was; the post-paint stage is
        // still sent when asked for.
        if (!(answer & CDRF_SKIPDEFAULT)) {
            SelectObject(hdc, reinterpret_cast<HGDIOBJ>(itemFont));
            // A font the parent chose measures this row only.
            measureFont = (answer & CDRF_NEWFONT) ? itemFont : nullptr;
            RowLayout l = Layout(n, hdc);
            // Cleared at once, so that later measuring uses the tree's fonts and the kept widths
            // again.
            measureFont = nullptr;
            int column = ColumnOf(t, style);
            int cy = y + h / 2;
            if ((style & TVS_FULLROWSELECT) && showSel)
                Fill(hdc, row, back);
            if (pen != nullptr && column >= 0) {
                HGDIOBJ oldPen = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(pen));
                // The middle of the column: with an indent of 19, column 1 has its line at 28
                // before scrolling.
                int cx = column * indent + indent / 2 - xOffset;
                // The very first item has nothing above it, so its line starts at the row's
                // middle. The last sibling's line ends there, which makes the corner.
                bool firstRoot = t.parent == kRootNode && t.prev == kNoNode;
                MoveToEx(hdc, cx, firstRoot ? cy : y, nullptr);
                LineTo(hdc, cx, t.next != kNoNode ? y + h : cy);
                MoveToEx(hdc, cx, cy, nullptr);
                LineTo(hdc, column * indent + indent - xOffset, cy);
                // The ancestors' lines pass by while they have later siblings.
                for (uint32_t a = t.parent; a != kRootNode; a = nodes[a].parent) {
                    int ac = ColumnOf(nodes[a], style);
                    if (ac < 0 || nodes[a].next == kNoNode)
                        continue;
                    int ax = ac * indent + indent / 2 - xOffset;
                    MoveToEx(hdc, ax, y, nullptr);
                    LineTo(hdc, ax, y + h);
                }
                SelectObject(hdc, oldPen);
            }
            if ((style & TVS_HASBUTTONS) && column >= 0 && HasChildren(n)) {
                int cx = column * indent + indent / 2 - xOffset;
                // Nine pixels square around the middle. It is filled after the lines so that they
                // do not run through the sign.
                RECT box{cx - 4, cy - 4, cx + 5, cy + 5};
                Fill(hdc, box, bkColor);
                HBRUSH frame = CreateSolidBrush(GetSysColor(COLOR_GRAYTEXT));
                FrameRect(hdc, &box, frame);
                DeleteObject(reinterpret_cast<HGDIOBJ>(frame));
                COLORREF glyph = GetSysColor(COLOR_WINDOWTEXT);
                Fill(hdc, RECT{cx - 2, cy, cx + 3, cy + 1}, glyph);
                // The upright bar turns the minus into a plus while the item is collapsed.
                if (!(t.state & TVIS_EXPANDED))
                    Fill(hdc, RECT{cx, cy - 2, cx + 1, cy + 3}, glyph);
            }
            if (l.stateX >= 0)
                ImageList_Draw(stateImages, static_cast<int>(StateImageIndex(t)), hdc, l.stateX - xOffset,
                               y + (h - stateSize.cy) / 2, ILD_NORMAL);
            if (l.imageX >= 0) {
                int image = ImageOf(n, selected);
                // The overlay bits sit at the same place in the item state as in the draw flags,
                // so they pass through without a shift.
                UINT ild =
                    ILD_TRANSPARENT | (t.state & TVIS_OVERLAYMASK) | ((t.state & TVIS_CUT) ? ILD_BLEND50 : 0);
                if (image >= 0)
                    ImageList_Draw(images, image, hdc, l.imageX - xOffset, y + (h - imageSize.cy) / 2, ild);
            }
            RECT label{l.labelX - xOffset, y, l.labelX + l.labelW - xOffset, y + h};
            // Also fills for an unselected row when the parent chose another back colour. With
            // full row select the selected row was filled above, before the lines and icons.
            if (!(style & TVS_FULLROWSELECT) && (showSel || back != bkColor))
                Fill(hdc, label, back);
            if (n != editNode) {
                std::u16string s = TextOf(n);
                SetBkMode(hdc, TRANSPARENT);
                SetTextColor(hdc, fg);
                // Reaches 6 pixels past the label, because DrawTextW cuts the text off at its
                // rectangle.
                RECT tr{label.left + 2, y, label.right - 2 + 8, y + h};
                DrawTextW(hdc, s.c_str(), static_cast<int>(s.size()), &tr,
                          DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
                if (isHot && !showSel)
                    Fill(hdc, RECT{label.left + 2, y + h - 2, label.right - 2, y + h - 1}, fg);
            }
            if (drawFocus && n != editNode && !hideFocus) {
                RECT f = (style & TVS_FULLROWSELECT) ? row : label;
                DrawFocusRect(hdc, &f);
            }
            // In content coordinates, without xOffset. Painting can widen this but not narrow it.
            maxWidth = std::max(maxWidth, l.labelX + l.labelW);
        }
        if (answer & CDRF_NOTIFYPOSTPAINT) {
            // The item and its data are still in cd from the stage before, so the stage and the
            // rectangle are what is set again.
            cd.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
            cd.nmcd.rc = row;
            Notify(NM_CUSTOMDRAW, &cd.nmcd.hdr);
        }
    }
    if (pen != nullptr)
        DeleteObject(reinterpret_cast<HGDIOBJ>(pen));
    SelectObject(hdc, oldFont);
    if (first & CDRF_NOTIFYPOSTPAINT) {
        // The fields still hold the last row's values, so they go back to those of the whole
        // control.
        cd.nmcd.dwDrawStage = CDDS_POSTPAINT;
        cd.nmcd.rc = rc;
        cd.nmcd.dwItemSpec = 0;
        cd.nmcd.uItemState = focused ? CDIS_FOCUS : 0;
        cd.nmcd.lItemlParam = 0;
        cd.iLevel = 0;
        Notify(NM_CUSTOMDRAW, &cd.nmcd.hdr);
    }
}

// The item's icon and label on the window colour, as one image.
HIMAGELIST TreeView::CreateDragImage(uint32_t n) {
    if (n == kNoNode)
        return nullptr;
    SIZE imageSize = IconSize(images);
    int iconW = images != nullptr ? imageSize.cx + 3 : 0;
    // Icon, gap, text and margins: a 16-pixel icon and a 50-pixel text give 19 + 50 + 4 = 73.
    int w = iconW + LabelWidth(n, nullptr) + 4, h = Height();
    HDC screen = GetDC(hwnd);
    HDC mem = CreateCompatibleDC(screen);
    // Made from the window's context, as a new memory context holds a monochrome bitmap and would
    // pass that format on.
    HBITMAP bmp = CreateCompatibleBitmap(screen, w, h);
    ReleaseDC(hwnd, screen);
    HGDIOBJ oldBmp = SelectObject(mem, reinterpret_cast<HGDIOBJ>(bmp));
    Fill(mem, RECT{0, 0, w, h}, GetSysColor(COLOR_WINDOW));
    if (images != nullptr) {
        int image = ImageOf(n, false);
        if (image >= 0)
            ImageList_Draw(images, image, mem, 0, (h - imageSize.cy) / 2, ILD_TRANSPARENT);
    }
    HGDIOBJ oldFont =
        SelectObject(mem, reinterpret_cast<HGDIOBJ>((nodes[n].state & TVIS_BOLD) ? BoldFont() : Font()));
    SetBkMode(mem, TRANSPARENT);
    SetTextColor(mem, GetSysColor(COLOR_WINDOWTEXT));
    std::u16string s = TextOf(n);
    RECT tr{iconW + 2, 0, w, h};
    DrawTextW(mem, s.c_str(), static_cast<int>(s.size()), &tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(mem, oldFont);
    // The bitmap has to be out of the context before the image list reads it.
    SelectObject(mem, oldBmp);
    DeleteDC(mem);
    HIMAGELIST list = ImageList_Create(w, h, ILC_COLOR32, 1, 0);
    // The list copies the pixels, so the bitmap can be deleted right after. The list itself passes
    // to the caller, who has to destroy it.
    ImageList_Add(list, bmp, nullptr);
    DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
    return list;
}

} // namespace NER::gui
