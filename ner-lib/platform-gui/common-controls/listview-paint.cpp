// The painting of "SysListView32" (behaviour in listview.h): only the rows that meet the update
// region, each cell one line of text, with custom draw or owner draw.
#include <algorithm>

#include "platform-gui/common-controls/control-notify.h"
#include "platform-gui/common-controls/listview-state.h"

namespace NER::gui::listview {

namespace {

// Draws the visible part of the list in one pass: Paint cuts the clip to the rows' area, keeps
// that geometry in State for the pass and walks the lines the clip meets. A line goes to
// DrawGroupHeader, to OwnerDraw, or to PaintRow, which runs the custom draw stages around
// DrawCell. A RowLook carries the colours from list to row to cell, so the parent can change them
// at either stage. The text colour last set in the DC travels along as `current`, and CLR_NONE
// there forces the next SetTextColor.
constexpr int kCellInset = 6;
constexpr int kIconGap = 2;

COLORREF Sys(int index) {
    return GetSysColor(index);
}

// Recolours the stock DC brush, so there is no brush to create or delete; the colour stays in the
// DC until the next call sets another.
void Fill(HDC hdc, const RECT& r, COLORREF color) {
    SetDCBrushColor(hdc, color);
    FillRect(hdc, &r, reinterpret_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
}

// The colours and flags one row or cell is drawn with. A textBk of CLR_NONE means no fill of its
// own, so the background Paint laid down shows through.
struct RowLook {
    bool selected = false;
    bool focus = false;
    COLORREF text = 0;
    COLORREF textBk = CLR_NONE;
};

// Draws the background, the images (column 0) and the text of one cell, in that order, as each
// lies over the one before. `column` is an index into s.columns; the text is looked up by that
// column's subItem, which may differ.
void DrawCell(HWND h, HDC hdc, State& s, int item, int column, const RowLook& look, bool fullRow,
              COLORREF* current) {
    const Column& col = s.columns[static_cast<size_t>(column)];
    RECT cell = CellRect(h, s, item, column, LVIR_BOUNDS);
    RECT label = CellRect(h, s, item, column, LVIR_LABEL);
    // Without full row select the highlight covers the label of column 0 and leaves the other
    // cells plain. A highlighted cell takes the system colours, so colours the parent gave in
    // custom draw do not show on it.
    bool highlight = look.selected && (fullRow || column == 0);
    COLORREF textColor = look.text;
    if (highlight) {
        COLORREF bk = s.focused ? Sys(COLOR_HIGHLIGHT) : Sys(COLOR_BTNFACE);
        textColor = s.focused ? Sys(COLOR_HIGHLIGHTTEXT) : Sys(COLOR_WINDOWTEXT);
        Fill(hdc, fullRow ? cell : label, bk);
    } else if (look.textBk != CLR_NONE) {
        // In column 0 the fill keeps to the label, so the images stand on the list's own
        // background.
        Fill(hdc, column == 0 ? label : cell, look.textBk);
    }
    if (column == 0) {
        SIZE st = StateImageSize(s);
        // The state image index sits in bits 12 to 15 and counts from 1, with 0 for no image: a
        // state of 0x2000 gives 2, which draws image 1 of the list.
        UINT stateIndex = ItemState(h, s, item, LVIS_STATEIMAGEMASK) >> 12;
        RECT icon = CellRect(h, s, item, 0, LVIR_ICON);
        if (s.stateImages != nullptr && stateIndex > 0)
            ImageList_Draw(s.stateImages, static_cast<int>(stateIndex - 1), hdc, icon.left - st.cx,
                           (cell.top + cell.bottom - st.cy) / 2, ILD_TRANSPARENT);
        if (s.smallImages != nullptr) {
            SIZE ic = SmallIconSize(s);
            int image = ItemImage(h, s, item);
            // A negative index means the item has no image, so nothing is drawn.
            if (image >= 0)
                ImageList_Draw(s.smallImages, image, hdc, icon.left, (cell.top + cell.bottom - ic.cy) / 2,
                               (look.selected && s.focused) ? ILD_BLEND50 : ILD_TRANSPARENT);
        }
    }
    // Kept texts are drawn where they lie; only the parent's come as a copy.
    std::u16string given;
    const std::u16string* text = &given;
    if (s.ownerData) {
        // PaintRow has already fetched sub-item 0 into s.row, so the parent is asked again just
        // for the other sub-items.
        if (col.subItem == 0)
            text = &s.row.label;
        else
            given = ItemText(h, s, item, col.subItem);
    } else {
        const Item& kept = s.items[static_cast<size_t>(item)];
        // One bit per sub-item: with textCallbacks 5 (bits 0 and 2), sub-item 2 gives 5 >> 2 & 1 =
        // 1 and the parent is asked. The test against 64 comes first because shifting a 64-bit
        // value by 64 or more is undefined. A sub-item past the end of the stored texts stays
        // empty.
        if (col.subItem < 64 && (kept.textCallbacks >> col.subItem & 1) != 0)
            given = ItemText(h, s, item, col.subItem);
        else if (static_cast<size_t>(col.subItem) < kept.texts.size())
            text = &kept.texts[static_cast<size_t>(col.subItem)];
    }
    if (text->empty())
        return;
    RECT tr = label;
    tr.left += column == 0 ? kIconGap : kCellInset;
    tr.right -= kCellInset;
    // The insets can use up a narrow cell: a label 12 pixels wide in column 1 loses 6 on both
    // sides and has no room for text.
    if (tr.right <= tr.left)
        return;
    // DT_NOPREFIX shows an ampersand in the text as it is instead of underlining the next letter.
    UINT fmt = DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX;
    // Column 0 is drawn left-aligned whatever its format says.
    int just = column == 0 ? LVCFMT_LEFT : (col.fmt & LVCFMT_JUSTIFYMASK);
    fmt |= just == LVCFMT_RIGHT ? DT_RIGHT : just == LVCFMT_CENTER ? DT_CENTER : DT_LEFT;
    if (textColor != *current) {
        SetTextColor(hdc, textColor);
        *current = textColor;
    }
    DrawTextW(hdc, text->c_str(), static_cast<int>(text->size()), &tr, fmt);
}

// Fills the item part of a custom draw structure with the list's own colours. The caller overrides
// the colours where a row has its own, and passes the drawing stage separately.
void FillCustom(NMLVCUSTOMDRAW& cd, DWORD_PTR item, UINT state, LPARAM lParam, RECT rc, int subItem,
                const State& s) {
    cd.nmcd.dwItemSpec = item;
    cd.nmcd.uItemState = state;
    cd.nmcd.lItemlParam = lParam;
    cd.nmcd.rc = rc;
    cd.iSubItem = subItem;
    cd.clrText = s.textColor;
    cd.clrTextBk = s.textBkColor;
}

// Hands the whole row to the parent as WM_DRAWITEM. Selection is reported even when the list has
// no focus, unlike in PaintRow; the focus state needs both the focused item and a focused list.
void OwnerDraw(HWND h, HDC hdc, State& s, int item) {
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_LISTVIEW;
    dis.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
    dis.itemID = static_cast<UINT>(item);
    dis.itemAction = ODA_DRAWENTIRE;
    UINT st = ItemState(h, s, item);
    if (st & LVIS_SELECTED)
        dis.itemState |= ODS_SELECTED;
    if ((st & LVIS_FOCUSED) && s.focused)
        dis.itemState |= ODS_FOCUS;
    if (!IsWindowEnabled(h))
        dis.itemState |= ODS_DISABLED;
    dis.hwndItem = h;
    dis.hDC = hdc;
    dis.rcItem = ItemRect(h, s, item, LVIR_BOUNDS);
    dis.itemData = static_cast<ULONG_PTR>(ItemParam(s, item));
    SendMessageW(GetParent(h), WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

// Draws one item: item stage, then the cells in header order with their own stages, then the focus
// rectangle and the item's post-paint stage. `listAnswer` is the parent's answer to CDDS_PREPAINT
// and decides whether the item stage is sent at all.
void PaintRow(HWND h, HDC hdc, State& s, int item, LRESULT listAnswer, HFONT font,
              const std::vector<int>& order, COLORREF* current) {
    if (s.ownerData)
        AskVirtualRow(h, s, item); // column 0's text, image, indent and state, once for the row
    UINT itemState = ItemState(h, s, item, LVIS_SELECTED | LVIS_FOCUSED);
    LPARAM itemParam = ItemParam(s, item);
    // Without LVS_SHOWSELALWAYS a list that loses the focus hides its selection. The parent then
    // sees no CDIS_SELECTED either, since cdState is built from the look.
    bool showSel = s.focused || (StyleOf(h) & LVS_SHOWSELALWAYS);
    RowLook look;
    look.selected = (itemState & LVIS_SELECTED) && showSel;
    look.focus = (itemState & LVIS_FOCUSED) && s.focused;
    look.text = s.textColor;
    look.textBk = s.textBkColor;
    RECT row = ItemRect(h, s, item, LVIR_BOUNDS);
    bool fullRow = (s.exStyle & LVS_EX_FULLROWSELECT) != 0;
    LRESULT rowAnswer = CDRF_DODEFAULT;
    UINT cdState = (look.selected ? CDIS_SELECTED : 0) | (look.focus ? CDIS_FOCUS : 0);
    if (listAnswer & CDRF_NOTIFYITEMDRAW) {
        NMLVCUSTOMDRAW cd{};
        FillCustom(cd, static_cast<DWORD_PTR>(item), cdState, itemParam, row, 0, s);
        // The parent may have left another font in the DC while drawing the previous row, so the
        // row starts from the list's font again.
        SelectObject(hdc, reinterpret_cast<HGDIOBJ>(font));
        rowAnswer = NerCustomDrawStage(h, &cd.nmcd, CDDS_ITEMPREPAINT, hdc);
        *current = CLR_NONE; // the parent may have set its own
        // The parent has drawn the row itself: cells, focus rectangle and post-paint stage are all
        // left out.
        if (rowAnswer & CDRF_SKIPDEFAULT)
            return;
        // The colours the parent wrote count only together with CDRF_NEWFONT; without it they are
        // dropped and the list's font is put back.
        if (rowAnswer & CDRF_NEWFONT) {
            look.text = cd.clrText;
            look.textBk = cd.clrTextBk;
        } else {
            SelectObject(hdc, reinterpret_cast<HGDIOBJ>(font));
        }
        // The parent can clear CDIS_SELECTED to have a selected row drawn in its own colours. This
        // is read whatever the answer was, while later stages still report the state held in
        // cdState.
        look.selected = (cd.nmcd.uItemState & CDIS_SELECTED) != 0;
    }
    // The font the item stage settled on, restored before the cells' stages so that a font chosen
    // for one cell does not run on into the next.
    HGDIOBJ rowFont = GetCurrentObject(hdc, OBJ_FONT);
    for (int column : order) {
        if (s.columns[static_cast<size_t>(column)].width <= 0)
            continue;
        // A cell outside the update region is neither drawn nor asked for.
        int left = ColumnLeft(s, column);
        // Both edges are half-open: with a clip from 100 to 200, a column at 40 that is 60 wide
        // ends at 100 and is skipped.
        if (left >= s.paintClip.right ||
            left + s.columns[static_cast<size_t>(column)].width <= s.paintClip.left)
            continue;
        LRESULT cellAnswer = CDRF_DODEFAULT;
        // A copy for each cell, so that colours given to one sub-item do not reach the next
        // column.
        RowLook cellLook = look;
        if (rowAnswer & CDRF_NOTIFYSUBITEMDRAW) {
            NMLVCUSTOMDRAW cd{};
            FillCustom(cd, static_cast<DWORD_PTR>(item), cdState, itemParam,
                       CellRect(h, s, item, column, LVIR_BOUNDS),
                       s.columns[static_cast<size_t>(column)].subItem, s);
            // FillCustom wrote the list's colours; the row's replace them, so the parent starts
            // from what it chose at the item stage.
            cd.clrText = look.text;
            cd.clrTextBk = look.textBk;
            SelectObject(hdc, rowFont);
            cellAnswer = NerCustomDrawStage(h, &cd.nmcd, CDDS_ITEMPREPAINT | CDDS_SUBITEM, hdc);
            *current = CLR_NONE; // the parent may have set its own
            // Skipping a cell also skips its post-paint stage.
            if (cellAnswer & CDRF_SKIPDEFAULT)
                continue;
            if (cellAnswer & CDRF_NEWFONT) {
                cellLook.text = cd.clrText;
                cellLook.textBk = cd.clrTextBk;
            } else {
                SelectObject(hdc, rowFont);
            }
        }
        DrawCell(h, hdc, s, item, column, cellLook, fullRow, current);
        if (cellAnswer & CDRF_NOTIFYPOSTPAINT) {
            NMLVCUSTOMDRAW cd{};
            FillCustom(cd, static_cast<DWORD_PTR>(item), cdState, itemParam,
                       CellRect(h, s, item, column, LVIR_BOUNDS),
                       s.columns[static_cast<size_t>(column)].subItem, s);
            NerCustomDrawStage(h, &cd.nmcd, CDDS_ITEMPOSTPAINT | CDDS_SUBITEM, hdc);
            *current = CLR_NONE; // the parent may have set its own
        }
    }
    // The system hides focus rectangles until the keyboard is used, and the window's UI state
    // tells whether it does so now.
    if (look.focus && !(SendMessageW(h, WM_QUERYUISTATE, 0, 0) & UISF_HIDEFOCUS)) {
        RECT f = fullRow ? row : CellRect(h, s, item, 0, LVIR_LABEL);
        // The rectangle must not run past column 0 into its neighbour.
        if (!fullRow)
            f.right = std::min(f.right, ColumnLeft(s, 0) + s.columns[0].width);
        DrawFocusRect(hdc, &f);
    }
    if (rowAnswer & CDRF_NOTIFYPOSTPAINT) {
        NMLVCUSTOMDRAW cd{};
        FillCustom(cd, static_cast<DWORD_PTR>(item), cdState, itemParam, row, 0, s);
        NerCustomDrawStage(h, &cd.nmcd, CDDS_ITEMPOSTPAINT, hdc);
        *current = CLR_NONE; // the parent may have set its own
    }
}

// A group's header line: its title in the highlight colour and a rule from the title to the
// right edge of the columns, as the owner of an owner-drawn list never draws it.
void DrawGroupHeader(HDC hdc, const State& s, int group, int line, COLORREF* current) {
    const RECT& area = s.paintArea;
    int top = area.top + (line - s.top) * s.rowHeight;
    RECT r{ColumnLeft(s, 0) + kCellInset, top, ColumnLeft(s, 0) + std::max(TotalWidth(s), 0),
           top + s.rowHeight};
    if (r.right <= r.left)
        return;
    const std::u16string& title = s.groups[static_cast<size_t>(group)].header;
    COLORREF color = Sys(COLOR_HIGHLIGHT);
    if (color != *current) {
        SetTextColor(hdc, color);
        *current = color;
    }
    RECT tr = r;
    if (!title.empty())
        DrawTextW(hdc, title.c_str(), static_cast<int>(title.size()), &tr,
                  DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    SIZE extent{0, 0};
    if (!title.empty())
        GetTextExtentPoint32W(hdc, title.c_str(), static_cast<int>(title.size()), &extent);
    // With r from 6 to 300 and a title 80 wide, the rule runs from 92 to 294, one pixel high at
    // mid-line. A title that fills the line pushes the left end past the right one, and no rule is
    // drawn.
    RECT rule{r.left + extent.cx + kCellInset, (r.top + r.bottom) / 2, r.right - kCellInset,
              (r.top + r.bottom) / 2 + 1};
    if (rule.right > rule.left)
        Fill(hdc, rule, color);
}

} // namespace

// Paints the part of the rows' area inside `clip`. The early returns come before any state is
// changed, so `painting` is set only for a pass that reaches the end, where it is cleared.
void Paint(HWND h, HDC hdc, const RECT& clip) {
    State* s = StateOf(h);
    if (s == nullptr)
        return;
    RECT area = RowsArea(h, *s);
    RECT paint;
    if (!IntersectRect(&paint, &area, &clip))
        return;
    s->paintArea = area;
    s->paintClip = paint;
    // The edges are gathered before `painting` is set, because from then on they count as read for
    // the whole pass.
    s->paintLefts.assign(s->columns.size(), 0);
    for (size_t c = 0; c < s->columns.size(); ++c)
        s->paintLefts[c] = ColumnLeft(*s, static_cast<int>(c));
    s->painting = true;
    HFONT font = FontOf(*s);
    HGDIOBJ oldFont = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(font));
    SetBkMode(hdc, TRANSPARENT);
    Fill(hdc, paint, s->bkColor);
    bool ownerDraw = (StyleOf(h) & LVS_OWNERDRAWFIXED) != 0;
    NMLVCUSTOMDRAW cd{};
    cd.nmcd.rc = area;
    // An owner-drawn list gets no custom draw stages; the default answer also rules out the
    // post-paint stage below.
    LRESULT answer = ownerDraw ? CDRF_DODEFAULT : NerCustomDrawStage(h, &cd.nmcd, CDDS_PREPAINT, hdc);
    // The row height is a divisor below, so a height of 0 must not get in.
    if (!(answer & CDRF_SKIPDEFAULT) && s->rowHeight > 0 && !s->columns.empty()) {
        // The rows the update region meets, and no others.
        int first = s->top + (paint.top - area.top) / s->rowHeight;
        int last = s->top + (paint.bottom - 1 - area.top) / s->rowHeight;
        last = std::min(last, LineCount(*s) - 1);
        // Tells the parent the rows about to be asked for, both ends included, so it can load them
        // together. An owner-data list is never grouped, so lines and rows are the same here.
        if (s->ownerData && first <= last) {
            NMLVCACHEHINT hint{};
            hint.iFrom = first;
            hint.iTo = last;
            NerNotifyParent(h, LVN_ODCACHEHINT, &hint.hdr);
        }
        std::vector<int> order = ColumnOrder(*s);
        COLORREF current = CLR_NONE; // the text colour in the DC, set only when it changes
        for (int line = first; line <= last; ++line) {
            int item = LineEntry(*s, line);
            // A negative entry is a header: -3 stands for group -1 - (-3) = 2.
            if (item < 0) {
                DrawGroupHeader(hdc, *s, -1 - item, line, &current);
                continue;
            }
            if (ownerDraw)
                OwnerDraw(h, hdc, *s, item);
            else
                PaintRow(h, hdc, *s, item, answer, font, order, &current);
        }
        // The grid comes after the rows, whose fills would otherwise cover it, and goes on below
        // the last row to the end of the clip.
        if (s->exStyle & LVS_EX_GRIDLINES) {
            SetDCBrushColor(hdc, Sys(COLOR_BTNFACE));
            HBRUSH line = reinterpret_cast<HBRUSH>(GetStockObject(DC_BRUSH));
            int right = std::min<int>(area.right, ColumnLeft(*s, 0) + TotalWidth(*s));
            // The bottom pixel line of the first row the clip meets: with the area at 20, the clip
            // at 57 and rows of 18, 20 + 36 + 17 = 73.
            int y0 = area.top + (paint.top - area.top) / s->rowHeight * s->rowHeight + s->rowHeight - 1;
            for (int y = y0; y < paint.bottom; y += s->rowHeight) {
                RECT r{std::max<int>(paint.left, area.left), y, std::min<int>(paint.right, right), y + 1};
                FillRect(hdc, &r, line);
            }
            for (int column : order) {
                int x = ColumnLeft(*s, column) + s->columns[static_cast<size_t>(column)].width - 1;
                if (x < paint.left || x >= paint.right)
                    continue;
                RECT r{x, paint.top, x + 1, paint.bottom};
                FillRect(hdc, &r, line);
            }
        }
        if (s->insertMark >= 0 && s->insertMark < ItemCount(*s)) {
            RECT row = ItemRect(h, *s, s->insertMark, LVIR_BOUNDS);
            // The mark is two pixels high and straddles the row's border: for a row from 56 to 74
            // it covers 55 to 57 before the item, or 73 to 75 after it.
            int y = s->insertAfter ? row.bottom - 1 : row.top - 1;
            RECT mark{row.left, y, row.right, y + 2};
            Fill(hdc, mark, s->insertMarkColor);
        }
    }
    if (answer & CDRF_NOTIFYPOSTPAINT) {
        NMLVCUSTOMDRAW post{};
        post.nmcd.rc = area;
        NerCustomDrawStage(h, &post.nmcd, CDDS_POSTPAINT, hdc);
    }
    SelectObject(hdc, oldFont);
    // The parent has run code during the stages, so the state is looked up anew. Dropping the row
    // keeps later queries from being answered with data of this pass.
    if (State* again = StateOf(h)) {
        again->painting = false;
        again->row = VirtualRow{};
    }
}

} // namespace NER::gui::listview
