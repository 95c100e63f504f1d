// The "SysListView32" class (behaviour in listview.h): items, columns, selection, keys, mouse,
// scrolling and label editing; the painting is in listview-paint.
#include "platform-gui/common-controls/listview.h"

#include <algorithm>
#include <numeric>

#include "platform-gui/common-controls/control-notify.h"
#include "platform-gui/common-controls/listview-state.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui::listview {

namespace {
// The address of this constant, not its value, is the key under which a window's State is
// attached. The window procedure creates the State with the same key that StateOf looks up, so
// both must go on naming this one object.
const char kStateKey = 0;
constexpr int kIndentWidth = 16;
constexpr UINT kEditTimer = 0x4C45;
// A pause longer than this between two typed characters starts a new search word in TypeAhead; a
// character that comes exactly 1000 ms after the last one still joins the old word.
constexpr DWORD kTypeAheadMs = 1000;
constexpr int kSideStep = 8;
constexpr UINT kKeyF2 = 0x71;
// Posted to itself after items come or go: the bars follow once for a run of inserts.
constexpr UINT kUpdateBars = WM_USER + 0x2F0;

// Upper and lower case lie 32 apart in both ranges: 'A' (0x41) gives 'a' (0x61), and 0xC9 gives
// 0xE9. 0xD7 is left out because it is the multiplication sign in the middle of the Latin-1
// capitals. Characters outside the two ranges come back unchanged, so they match only themselves.
char16_t Fold(char16_t c) {
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return static_cast<char16_t>(c + 32);
    return c;
}

// Compares n characters without case (ASCII and Latin-1 letters); < 0, 0, > 0.
int CompareFolded(const char16_t* a, size_t na, const char16_t* b, size_t nb) {
    // The common length is compared first and the lengths decide only when that part is equal, so
    // "ab" sorts before "ABC" (2 characters against 3) while "b" sorts after "ABC". Neither text
    // needs a terminator, which lets FoldEqualPrefix pass just the front part of a longer text.
    size_t n = std::min(na, nb);
    for (size_t i = 0; i < n; ++i) {
        char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}
} // namespace

// Gives null for a window that has no State yet, which the window procedure uses to recognise the
// messages that come before WM_NCCREATE. The label edit's callback also tests for null, since the
// list may have gone by the time it runs.
State* StateOf(HWND h) {
    return NerWindowState<State>(h, &kStateKey);
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

HFONT FontOf(const State& s) {
    return NerControlFont(s.font);
}

// Measured from the header window itself, so the result is right only once Layout has placed it.
// Without a header, or with LVS_NOCOLUMNHEADER, the rows start at the top of the client area.
int HeaderHeight(HWND h, const State& s) {
    if (s.header == nullptr || (StyleOf(h) & LVS_NOCOLUMNHEADER))
        return 0;
    RECT r;
    GetWindowRect(s.header, &r);
    return r.bottom - r.top;
}

RECT RowsArea(HWND h, const State& s) {
    // While painting, the area set for the paint is used in place of a fresh measurement, so the
    // geometry functions below stay in step with one another for the whole paint. Otherwise the
    // top is held at or above the client's bottom, so a window lower than its header gives an
    // empty area and not an inverted one.
    if (s.painting)
        return s.paintArea;
    RECT c;
    GetClientRect(h, &c);
    c.top = std::min(c.bottom, c.top + HeaderHeight(h, s));
    return c;
}

int TotalWidth(const State& s) {
    int w = 0;
    for (const Column& c : s.columns)
        w += c.width;
    return w;
}

std::vector<int> ColumnOrder(const State& s) {
    // Each entry is an index into s.columns, listed from left to right as the header shows them
    // after any dragging. The header is asked for as many entries as there are columns, so its
    // items must match s.columns one for one. With no header, or when it answers 0, the order is
    // simply 0, 1, 2 and so on.
    std::vector<int> order(s.columns.size());
    if (s.header != nullptr && !order.empty() &&
        SendMessageW(s.header, HDM_GETORDERARRAY, order.size(), reinterpret_cast<LPARAM>(order.data())))
        return order;
    std::iota(order.begin(), order.end(), 0);
    return order;
}

int ColumnLeft(const State& s, int column) {
    if (s.painting && static_cast<size_t>(column) < s.paintLefts.size())
        return s.paintLefts[static_cast<size_t>(column)];
    // Adds up the widths in display order, starting left of the client by the sideways scroll.
    // With widths 100 and 50, order {1, 0} and xOff 10, column 1 starts at -10 and column 0 at 40.
    // A column that the order does not contain gets the right edge of the last one.
    int x = -s.xOff;
    for (int c : ColumnOrder(s)) {
        if (c == column)
            return x;
        x += s.columns[static_cast<size_t>(c)].width;
    }
    return x;
}

SIZE SmallIconSize(const State& s) {
    // Without an image list the size stays 0 by 0, and the layout arithmetic then gives icons no
    // room without a special case.
    int cx = 0, cy = 0;
    if (s.smallImages != nullptr)
        ImageList_GetIconSize(s.smallImages, &cx, &cy);
    return SIZE{cx, cy};
}

SIZE StateImageSize(const State& s) {
    int cx = 0, cy = 0;
    if (s.stateImages != nullptr)
        ImageList_GetIconSize(s.stateImages, &cx, &cy);
    return SIZE{cx, cy};
}

bool Grouped(const State& s) {
    // An owner-data list is never grouped, and group view with no groups inserted is laid out as a
    // plain list. In those cases a line number and an item index are the same thing, which the
    // three line functions below rely on.
    return s.groupView && !s.groups.empty() && !s.ownerData;
}

namespace {

void BuildLines(const State& s) {
    // Rebuilds the map between lines and items only when linesStale is set. Every change to the
    // items, their group ids, the groups or the view mode must therefore set that flag before a
    // line is asked for. The State arrives as const, so the cached members have to be mutable.
    if (!s.linesStale)
        return;
    s.linesStale = false;
    s.lines.clear();
    s.lineOfItem.assign(s.items.size(), -1);
    // The extra last bucket takes the items whose group id matches no group; they are laid out
    // after the groups and get no header. Within a bucket the items keep their index order.
    std::vector<std::vector<int>> members(s.groups.size() + 1);
    for (size_t i = 0; i < s.items.size(); ++i) {
        size_t g = 0;
        while (g < s.groups.size() && s.groups[g].id != s.items[i].groupId)
            ++g;
        members[g].push_back(static_cast<int>(i));
    }
    // A header line is stored as -1 - g so that it can never be mistaken for an item index. With
    // group ids 10 and 20 and items of groups 20, 10 and 7, lines becomes {-1, 1, -2, 0, 2} and
    // lineOfItem {3, 1, 4}. A group without items still gets its header line.
    for (size_t g = 0; g < members.size(); ++g) {
        if (g < s.groups.size())
            s.lines.push_back(-1 - static_cast<int>(g));
        for (int item : members[g]) {
            s.lineOfItem[static_cast<size_t>(item)] = static_cast<int>(s.lines.size());
            s.lines.push_back(item);
        }
    }
}

} // namespace

int LineCount(const State& s) {
    // Scrolling and paging count these lines, not items, so a group header takes up a row like an
    // item does.
    if (!Grouped(s))
        return ItemCount(s);
    BuildLines(s);
    return static_cast<int>(s.lines.size());
}

int LineOfItem(const State& s, int item) {
    if (!Grouped(s))
        return item;
    BuildLines(s);
    // An index outside the list comes back as it is, so callers that need a real line must check
    // the item first.
    return item >= 0 && static_cast<size_t>(item) < s.lineOfItem.size()
               ? s.lineOfItem[static_cast<size_t>(item)]
               : item;
}

int LineEntry(const State& s, int line) {
    // The reverse of LineOfItem: a result of 0 or more is an item, a negative one a group's
    // header. A line past the end is returned unchanged, so it has to be checked against LineCount
    // or with Valid.
    if (!Grouped(s))
        return line;
    BuildLines(s);
    return line >= 0 && static_cast<size_t>(line) < s.lines.size() ? s.lines[static_cast<size_t>(line)]
                                                                   : line;
}

RECT ItemRect(HWND h, const State& s, int item, int code) {
    RECT area = RowsArea(h, s);
    int top = area.top + (LineOfItem(s, item) - s.top) * s.rowHeight;
    RECT row{-s.xOff, top, -s.xOff + TotalWidth(s), top + s.rowHeight};
    // The test for no columns must come before the CellRect calls below, since those index column
    // 0.
    if (code == LVIR_BOUNDS || s.columns.empty())
        return row;
    if (code == LVIR_SELECTBOUNDS && (s.exStyle & LVS_EX_FULLROWSELECT))
        return row;
    RECT icon = CellRect(h, s, item, 0, LVIR_ICON);
    RECT label = CellRect(h, s, item, 0, LVIR_LABEL);
    if (code == LVIR_ICON)
        return icon;
    if (code == LVIR_LABEL)
        return label;
    // The select bounds without full-row select run from the icon to the end of the label, leaving
    // out the indent and the state image.
    RECT both{icon.left, row.top, label.right, row.bottom};
    return both;
}

RECT CellRect(HWND h, const State& s, int item, int column, int code) {
    RECT area = RowsArea(h, s);
    int top = area.top + (LineOfItem(s, item) - s.top) * s.rowHeight;
    int left = ColumnLeft(s, column);
    // The column must exist; callers check that, as nothing here does. The number is an index into
    // s.columns, not a sub-item number and not a position on screen.
    int width = s.columns[static_cast<size_t>(column)].width;
    RECT cell{left, top, left + width, top + s.rowHeight};
    if (column != 0 || code == LVIR_BOUNDS)
        return cell;
    // In column 0 the order is indent, state image, icon, label. With the cell at 0 to 100, indent
    // 2 and both images 16 wide, the icon runs from 48 to 64 and the label from 64 to 100. If the
    // column is only 50 wide, the icon is cut to 48 to 50 and the label is empty at 50.
    int x = left + ItemIndent(h, s, item) * kIndentWidth + StateImageSize(s).cx;
    int iconWidth = SmallIconSize(s).cx;
    RECT icon{std::min(x, cell.right), top, std::min(x + iconWidth, cell.right), cell.bottom};
    if (code == LVIR_ICON)
        return icon;
    RECT label{icon.right, top, std::max(icon.right, static_cast<int>(cell.right)), cell.bottom};
    return label;
}

std::u16string ItemText(HWND h, State& s, int item, int subItem) {
    // An owner-data list holds no texts, so the parent is asked on each call. The exception is the
    // label of the row being painted, which is already held in s.row and saves a second question.
    if (s.ownerData) {
        if (subItem == 0 && s.painting && s.row.item == item)
            return s.row.label;
        std::u16string text;
        AskVirtual(h, item, subItem, LVIF_TEXT, 0, &text);
        return text;
    }
    Item& it = s.items[static_cast<size_t>(item)];
    // Bit n of textCallbacks marks sub-item n as supplied by the parent. The mask has 64 bits, and
    // the test on subItem keeps the shift within that width.
    bool callback = subItem < 64 && (it.textCallbacks >> subItem & 1) != 0;
    if (!callback)
        return static_cast<size_t>(subItem) < it.texts.size() ? it.texts[static_cast<size_t>(subItem)]
                                                              : std::u16string();
    char16_t buffer[260] = {};
    NMLVDISPINFOW di{};
    di.item.mask = LVIF_TEXT;
    di.item.iItem = item;
    di.item.iSubItem = subItem;
    di.item.pszText = buffer;
    di.item.cchTextMax = 260;
    di.item.lParam = it.lParam;
    NerNotifyParent(h, LVN_GETDISPINFOW, &di.hdr);
    // The parent may have filled the buffer or pointed pszText at a string of its own, so the
    // pointer is read back and not assumed to be buffer. It is copied at once, before anything
    // else can change what it points to.
    if (di.item.pszText == nullptr || di.item.pszText == LPSTR_TEXTCALLBACKW)
        return {};
    std::u16string text(di.item.pszText);
    // With LVIF_DI_SETITEM the parent asks for the answer to be kept: the text is stored and the
    // callback bit cleared, so it is not asked again. The item is looked up afresh because the
    // handler may have inserted items, which can move the vector's storage and leave the earlier
    // reference dangling.
    if (di.item.mask & LVIF_DI_SETITEM) {
        Item& kept = s.items[static_cast<size_t>(item)];
        if (kept.texts.size() <= static_cast<size_t>(subItem))
            kept.texts.resize(static_cast<size_t>(subItem) + 1);
        kept.texts[static_cast<size_t>(subItem)] = text;
        kept.textCallbacks &= ~(uint64_t{1} << subItem);
    }
    return text;
}

int ItemImage(HWND h, State& s, int item) {
    if (s.ownerData) {
        if (s.painting && s.row.item == item)
            return s.row.image;
        return AskVirtual(h, item, 0, LVIF_IMAGE, 0, nullptr).item.iImage;
    }
    Item& it = s.items[static_cast<size_t>(item)];
    // I_IMAGECALLBACK marks an image that the parent supplies. It is asked each time until it sets
    // LVIF_DI_SETITEM, after which the answer replaces the mark in the item.
    if (it.image != I_IMAGECALLBACK)
        return it.image;
    NMLVDISPINFOW di{};
    di.item.mask = LVIF_IMAGE;
    di.item.iItem = item;
    di.item.lParam = it.lParam;
    NerNotifyParent(h, LVN_GETDISPINFOW, &di.hdr);
    if (di.item.mask & LVIF_DI_SETITEM)
        s.items[static_cast<size_t>(item)].image = di.item.iImage;
    return di.item.iImage;
}

namespace {

int Count(const State& s) {
    return ItemCount(s);
}

bool Valid(const State& s, int item) {
    return item >= 0 && item < Count(s);
}

int PerPage(HWND h, const State& s) {
    RECT a = RowsArea(h, s);
    // Counts whole rows only: an area 205 high with rows of 20 gives 10, and the 5 pixels left
    // over show part of an eleventh. Callers that must reach that partly shown row add 1, and
    // callers that divide or step by a page raise the result to at least 1.
    return s.rowHeight > 0 ? std::max(0, static_cast<int>(a.bottom - a.top) / s.rowHeight) : 0;
}

int TextHeight(HWND h, const State& s) {
    HDC dc = GetDC(h);
    // The font has to be selected before measuring, as a fresh DC carries the system default. The
    // old object goes back in before the DC is released.
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(FontOf(s)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return tm.tmHeight;
}

int TextWidth(HWND h, const State& s, const std::u16string& text) {
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(FontOf(s)));
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    return size.cx;
}

void ComputeRowHeight(HWND h, State& s) {
    // The taller of text and icon decides: text of 16 with icons of 16 gives max(20, 17) = 20, and
    // icons of 32 give 33. It must be run again whenever the font or an image list changes,
    // because each row position is computed from it.
    int height = std::max(TextHeight(h, s) + 4, static_cast<int>(SmallIconSize(s).cy) + 1);
    // An owner-drawn list lets the parent set the height. The computed value is sent as a
    // suggestion and stays in force when the parent leaves it alone or answers 0.
    if (StyleOf(h) & LVS_OWNERDRAWFIXED) {
        MEASUREITEMSTRUCT mis{};
        mis.CtlType = ODT_LISTVIEW;
        mis.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
        mis.itemHeight = static_cast<UINT>(height);
        SendMessageW(GetParent(h), WM_MEASUREITEM, mis.CtlID, reinterpret_cast<LPARAM>(&mis));
        if (mis.itemHeight > 0)
            height = static_cast<int>(mis.itemHeight);
    }
    // Never below 1, since the scrolling and hit-test arithmetic divides by it.
    s.rowHeight = std::max(1, height);
}

void Layout(HWND h, State& s) {
    if (s.header == nullptr)
        return;
    RECT c;
    GetClientRect(h, &c);
    // The hidden header is also shrunk to nothing; HeaderHeight tests the same style and reports
    // 0.
    if (StyleOf(h) & LVS_NOCOLUMNHEADER) {
        SetWindowPos(s.header, nullptr, 0, 0, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_HIDEWINDOW);
        return;
    }
    // The header's rectangle starts at -xOff, so the headings shift sideways with the cells.
    // HDM_LAYOUT only fills in the position and size; the SetWindowPos after it makes the move.
    RECT r{-s.xOff, 0, c.right, c.bottom};
    WINDOWPOS wp{};
    HDLAYOUT layout{&r, &wp};
    SendMessageW(s.header, HDM_LAYOUT, 0, reinterpret_cast<LPARAM>(&layout));
    SetWindowPos(s.header, nullptr, wp.x, wp.y, wp.cx, wp.cy, SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

int MaxTop(HWND h, const State& s) {
    // The highest first line that still fills the page: 100 lines at 10 a page give 90, and 5
    // lines give 0. A window lower than one row counts as a page of 1, so the last line can still
    // be reached.
    return std::max(0, LineCount(s) - std::max(1, PerPage(h, s)));
}

int MaxXOff(HWND h, const State& s) {
    RECT c;
    GetClientRect(h, &c);
    return std::max(0, TotalWidth(s) - static_cast<int>(c.right));
}

void EndEdit(HWND h, State& s, bool save) {
    (void)h;
    // Does nothing when no label is being edited. Otherwise the callback that EditLabel handed
    // over does the rest: it clears s.edit, tells the parent and stores the text if it is to be
    // kept.
    if (s.edit != nullptr)
        NerEndLabelEdit(s.edit, save);
}

// The bars follow the rows and columns; showing or hiding one resizes the client, which comes
// back here through WM_SIZE, so a nested call does nothing.
void UpdateScrollBars(HWND h, State& s) {
    if (s.updatingBars || (StyleOf(h) & LVS_NOSCROLL))
        return;
    s.updatingBars = true;
    RECT c;
    GetClientRect(h, &c);
    // The range is inclusive, so 100 lines are 0 to 99. With a page of 10 the thumb then stops at
    // 99 - 10 + 1 = 90, the same limit that MaxTop gives.
    SCROLLINFO v{sizeof v,
                 SIF_RANGE | SIF_PAGE | SIF_POS,
                 0,
                 std::max(0, LineCount(s) - 1),
                 static_cast<UINT>(std::max(1, PerPage(h, s))),
                 s.top,
                 0};
    SetScrollInfo(h, SB_VERT, &v, TRUE);
    SCROLLINFO x{sizeof x,
                 SIF_RANGE | SIF_PAGE | SIF_POS,
                 0,
                 std::max(0, TotalWidth(s) - 1),
                 static_cast<UINT>(std::max(1, static_cast<int>(c.right))),
                 s.xOff,
                 0};
    SetScrollInfo(h, SB_HORZ, &x, TRUE);
    s.updatingBars = false;
}

void DeferScrollBars(HWND h, State& s) {
    // The flag stays set until the posted message is handled, so a thousand inserts in a row leave
    // one message in the queue and cost one update.
    if (s.barsPosted)
        return;
    s.barsPosted = true;
    PostMessageW(h, kUpdateBars, 0, 0);
}

// Moves the rows to top and the columns to xOff; only what came into view is drawn again.
void ScrollTo(HWND h, State& s, int top, int xOff) {
    // Callers may pass any target, also one before the start or past the end; the clamp here makes
    // it valid. If the position does not change, nothing is drawn and an open label edit is left
    // alone.
    top = std::clamp(top, 0, MaxTop(h, s));
    xOff = std::clamp(xOff, 0, MaxXOff(h, s));
    if (top == s.top && xOff == s.xOff)
        return;
    // The edit window lies over its row at the old position, so the edit is ended, with its text
    // saved, before the rows move.
    EndEdit(h, s, true);
    // Moving the first line from 5 to 8 with rows of 20 gives dy = -60: the picture moves up by 60
    // pixels. When dy is as large as the area nothing on show can be reused, so the whole area is
    // drawn again. A sideways move shifts the header too and redraws everything.
    int dy = (s.top - top) * s.rowHeight;
    bool sideways = xOff != s.xOff;
    s.top = top;
    s.xOff = xOff;
    if (sideways) {
        Layout(h, s);
        InvalidateRect(h, nullptr, TRUE);
    } else {
        RECT area = RowsArea(h, s);
        if (std::abs(dy) >= area.bottom - area.top) {
            InvalidateRect(h, &area, TRUE);
        } else {
            ScrollWindowEx(h, 0, dy, &area, &area, nullptr, nullptr, SW_INVALIDATE);
        }
    }
    UpdateScrollBars(h, s);
}

void InvalidateItem(HWND h, State& s, int item) {
    // The line at s.top + PerPage counts as in view, because it may be partly shown at the bottom.
    if (!Valid(s, item) || LineOfItem(s, item) < s.top || LineOfItem(s, item) > s.top + PerPage(h, s))
        return; // out of view: nothing to draw again
    RECT r = ItemRect(h, s, item, LVIR_BOUNDS);
    RECT c;
    GetClientRect(h, &c);
    // Widened to the full client width, so whatever is drawn beside the columns is refreshed
    // together with the row.
    r.left = 0;
    r.right = c.right;
    InvalidateRect(h, &r, TRUE);
}

LRESULT NotifyList(HWND h, UINT code, int item, int subItem, UINT newState, UINT oldState, UINT changed,
                   POINT pt, LPARAM lParam) {
    NMLISTVIEW nm{};
    nm.iItem = item;
    nm.iSubItem = subItem;
    nm.uNewState = newState;
    nm.uOldState = oldState;
    nm.uChanged = changed;
    nm.ptAction = pt;
    nm.lParam = lParam;
    return NerNotifyParent(h, code, &nm.hdr);
}

// Sets state bits of one item: asked, applied, told. False when the parent refused.
bool ChangeState(HWND h, State& s, int item, UINT state, UINT mask, POINT pt = {0, 0}) {
    if (s.ownerData)
        mask &= LVIS_SELECTED | LVIS_FOCUSED; // the parent keeps the other states
    UINT old = ItemState(h, s, item, s.ownerData ? (LVIS_SELECTED | LVIS_FOCUSED) : ~0u);
    // Bits outside mask keep their old value: an item that is focused, given state and mask
    // LVIS_SELECTED, ends up with both. If nothing would change, the parent hears nothing and the
    // call counts as a success.
    UINT now = (old & ~mask) | (state & mask);
    if (now == old)
        return true;
    // One item holds the focus: it leaves the old one first.
    if ((now & LVIS_FOCUSED) && !(old & LVIS_FOCUSED) && Valid(s, s.focus) && s.focus != item)
        if (!ChangeState(h, s, s.focus, 0, LVIS_FOCUSED, pt))
            return false;
    // A nonzero answer to LVN_ITEMCHANGING is a refusal, so it has to be sent before anything is
    // stored. LVN_ITEMCHANGED follows once the new state and s.focus are in place, and the parent
    // can then read the result.
    if (NotifyList(h, LVN_ITEMCHANGING, item, 0, now, old, LVIF_STATE, pt, ItemParam(s, item)) != 0)
        return false;
    StoreItemState(s, item, now);
    if (now & LVIS_FOCUSED)
        s.focus = item;
    else if (s.focus == item)
        s.focus = -1;
    InvalidateItem(h, s, item);
    NotifyList(h, LVN_ITEMCHANGED, item, 0, now, old, LVIF_STATE, pt, ItemParam(s, item));
    return true;
}

// Owner data: the selection of every row but `except` cleared, told once for all rows (item -1)
// as a change of that size is no list of rows. False when the parent refused.
bool DeselectAllBut(HWND h, State& s, int except, POINT pt) {
    if (!s.selected.AnyBut(except))
        return true;
    if (NotifyList(h, LVN_ITEMCHANGING, -1, 0, 0, LVIS_SELECTED, LVIF_STATE, pt, 0) != 0)
        return false;
    // Whether the row was selected is noted before the set is cleared, so a row that was not
    // selected does not become so here.
    bool keep = Valid(s, except) && s.selected.Contains(except);
    s.selected.Clear();
    if (keep)
        s.selected.Set(except, except, true);
    RECT area = RowsArea(h, s);
    InvalidateRect(h, &area, TRUE);
    NotifyList(h, LVN_ITEMCHANGED, -1, 0, 0, LVIS_SELECTED, LVIF_STATE, pt, 0);
    return true;
}

// Owner data: rows first to last selected, told once with LVN_ODSTATECHANGED.
void SelectRows(HWND h, State& s, int first, int last) {
    long long before = s.selected.Count();
    s.selected.Set(first, last, true);
    // Equal counts before and after mean that every row of the range was already selected, and
    // then neither a notification nor a redraw is needed.
    if (s.selected.Count() == before)
        return;
    NMLVODSTATECHANGE nm{};
    nm.iFrom = first;
    nm.iTo = last;
    nm.uNewState = LVIS_SELECTED;
    nm.uOldState = 0;
    NerNotifyParent(h, LVN_ODSTATECHANGED, &nm.hdr);
    RECT area = RowsArea(h, s);
    InvalidateRect(h, &area, TRUE);
}

// item alone selected (and focused when focus).
void SelectOnly(HWND h, State& s, int item, POINT pt, bool focus = true) {
    // Here the other rows lose their selection in one step. In an ordinary list each item that
    // changes gets its own notifications, and the parent may refuse them one by one.
    if (s.ownerData) {
        DeselectAllBut(h, s, item, pt);
        if (Valid(s, item))
            ChangeState(h, s, item, LVIS_SELECTED | (focus ? LVIS_FOCUSED : 0),
                        LVIS_SELECTED | (focus ? LVIS_FOCUSED : 0), pt);
        return;
    }
    for (int j = 0; j < Count(s); ++j) {
        if (j == item)
            continue;
        // The focus is taken from the others only when item is valid and will receive it. With
        // item -1 the selection is emptied but the focused item keeps its focus.
        UINT clear = LVIS_SELECTED | ((focus && Valid(s, item)) ? LVIS_FOCUSED : 0);
        if (s.items[static_cast<size_t>(j)].state & clear)
            ChangeState(h, s, j, 0, clear, pt);
    }
    if (Valid(s, item))
        ChangeState(h, s, item, LVIS_SELECTED | (focus ? LVIS_FOCUSED : 0),
                    LVIS_SELECTED | (focus ? LVIS_FOCUSED : 0), pt);
}

// The range from the mark to item selected, the focus on item; add keeps the rest.
void SelectRange(HWND h, State& s, int item, POINT pt, bool add) {
    // Without a valid mark the range is the item alone; with the mark on 3 and item 6 it is 3 to
    // 6. The mark is not moved here, so further Shift moves keep turning about the same row.
    int anchor = Valid(s, s.mark) ? s.mark : item;
    int lo = std::min(anchor, item), hi = std::max(anchor, item);
    if (s.ownerData) {
        if (!add) {
            // The new selection is worked out on a copy, and the parent is asked only if rows
            // outside the range would really lose theirs. If it refuses, the old selection stays
            // and the range is still added to it below.
            RowRanges inside = s.selected;
            inside.Set(0, lo - 1, false);
            inside.Set(hi + 1, Count(s), false);
            if (inside.Count() != s.selected.Count()) {
                if (NotifyList(h, LVN_ITEMCHANGING, -1, 0, 0, LVIS_SELECTED, LVIF_STATE, pt, 0) == 0) {
                    s.selected = inside;
                    RECT area = RowsArea(h, s);
                    InvalidateRect(h, &area, TRUE);
                    NotifyList(h, LVN_ITEMCHANGED, -1, 0, 0, LVIS_SELECTED, LVIF_STATE, pt, 0);
                }
            }
        }
        ChangeState(h, s, item, LVIS_FOCUSED, LVIS_FOCUSED, pt);
        SelectRows(h, s, lo, hi);
        return;
    }
    if (!add)
        for (int j = 0; j < Count(s); ++j)
            if ((j < lo || j > hi) && (s.items[static_cast<size_t>(j)].state & LVIS_SELECTED))
                ChangeState(h, s, j, 0, LVIS_SELECTED, pt);
    ChangeState(h, s, item, LVIS_FOCUSED, LVIS_FOCUSED, pt);
    for (int j = lo; j <= hi; ++j)
        ChangeState(h, s, j, LVIS_SELECTED, LVIS_SELECTED, pt);
}

void EnsureVisible(HWND h, State& s, int item, bool partialOk) {
    if (!Valid(s, item))
        return;
    int per = std::max(1, PerPage(h, s));
    int top = s.top;
    int line = LineOfItem(s, item);
    // The first item of a group brings its header into view with it.
    int from = line > 0 && LineEntry(s, line - 1) < 0 ? line - 1 : line;
    if (from < top)
        top = from;
    else if (line >= top + per) {
        RECT a = RowsArea(h, s);
        // With partialOk, a row whose top edge lies inside the area counts as visible and causes
        // no scrolling.
        bool partlyShown = partialOk && (line - top) * s.rowHeight < a.bottom - a.top;
        if (!partlyShown)
            top = line - per + 1;
    }
    ScrollTo(h, s, top, s.xOff);
}

void HitTest(HWND h, State& s, LVHITTESTINFO& info, bool subItems) {
    RECT c;
    GetClientRect(h, &c);
    POINT pt = info.pt;
    info.flags = 0;
    info.iItem = -1;
    info.iSubItem = 0;
    // Outside the client area the flags tell the directions, and two can be set at once for a
    // point past a corner. The item stays -1 in that case.
    if (pt.y < 0)
        info.flags |= LVHT_ABOVE;
    if (pt.y >= c.bottom)
        info.flags |= LVHT_BELOW;
    if (pt.x < 0)
        info.flags |= LVHT_TOLEFT;
    if (pt.x >= c.right)
        info.flags |= LVHT_TORIGHT;
    if (info.flags != 0)
        return;
    info.flags = LVHT_NOWHERE;
    RECT area = RowsArea(h, s);
    if (pt.y < area.top || s.rowHeight <= 0 || s.columns.empty())
        return;
    int line = s.top + (pt.y - area.top) / s.rowHeight;
    if (line >= LineCount(s))
        return;
    int item = LineEntry(s, line);
    if (!Valid(s, item))
        return; // a group's header
    int column = -1;
    // Columns are tried in display order, each by its own left edge, so the answer is right after
    // columns have been dragged about. A column of width 0 can never be hit.
    for (int col : ColumnOrder(s)) {
        int left = ColumnLeft(s, col);
        if (pt.x >= left && pt.x < left + s.columns[static_cast<size_t>(col)].width) {
            column = col;
            break;
        }
    }
    if (column < 0)
        return;
    // Column 0 is split into the same zones that CellRect lays out, so a change to the order or
    // the widths there must be made here as well.
    if (column == 0) {
        RECT icon = CellRect(h, s, item, 0, LVIR_ICON);
        int stateLeft = icon.left - StateImageSize(s).cx;
        int indentLeft = ColumnLeft(s, 0);
        if (pt.x < stateLeft && pt.x >= indentLeft && stateLeft > indentLeft &&
            pt.x < indentLeft + ItemIndent(h, s, item) * kIndentWidth) {
            if (!(s.exStyle & LVS_EX_FULLROWSELECT))
                return; // the indent is no part of the item
            info.flags = LVHT_ONITEMLABEL;
        } else if (s.stateImages != nullptr && pt.x >= stateLeft && pt.x < icon.left) {
            info.flags = LVHT_ONITEMSTATEICON;
        } else if (pt.x >= icon.left && pt.x < icon.right) {
            info.flags = LVHT_ONITEMICON;
        } else {
            info.flags = LVHT_ONITEMLABEL;
        }
    } else if (subItems || (s.exStyle & LVS_EX_FULLROWSELECT)) {
        info.flags = LVHT_ONITEMLABEL;
    } else {
        return;
    }
    info.iItem = item;
    // Reports the sub-item the column shows, not the column's index; the two differ when a column
    // was inserted with a sub-item number of its own.
    info.iSubItem = subItems ? s.columns[static_cast<size_t>(column)].subItem : 0;
}

UINT KeyFlags() {
    UINT f = 0;
    if (GetKeyState(VK_CONTROL) < 0)
        f |= LVKF_CONTROL;
    if (GetKeyState(VK_SHIFT) < 0)
        f |= LVKF_SHIFT;
    if (GetKeyState(VK_MENU) < 0)
        f |= LVKF_ALT;
    return f;
}

LRESULT NotifyActivate(HWND h, State& s, UINT code, int item, int subItem, POINT pt, UINT keys) {
    NMITEMACTIVATE nm{};
    nm.iItem = item;
    nm.iSubItem = subItem;
    nm.ptAction = pt;
    nm.uKeyFlags = keys;
    if (Valid(s, item))
        nm.lParam = ItemParam(s, item);
    return NerNotifyParent(h, code, &nm.hdr);
}

HWND EditLabel(HWND h, State& s, int item) {
    // An edit already open is finished and saved first, and a pending edit timer is stopped so
    // that it cannot open a second one later.
    EndEdit(h, s, true);
    KillTimer(h, kEditTimer);
    if (!Valid(s, item) || s.columns.empty())
        return nullptr;
    if (GetFocus() != h)
        SetFocus(h);
    SelectOnly(h, s, item, POINT{0, 0});
    s.mark = item;
    EnsureVisible(h, s, item, false);
    // The text must outlive the notification and the start of the edit, as pszText points straight
    // into it. The const_cast is there only because the structure's field is not const.
    std::u16string text = ItemText(h, s, item, 0);
    NMLVDISPINFOW di{};
    di.item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
    di.item.iItem = item;
    di.item.pszText = const_cast<LPWSTR>(text.c_str());
    di.item.lParam = ItemParam(s, item);
    di.item.state = ItemState(h, s, item);
    // A nonzero answer from the parent forbids the edit. The item remains selected, focused and
    // marked.
    if (NerNotifyParent(h, LVN_BEGINLABELEDITW, &di.hdr) != 0)
        return nullptr;
    RECT r = CellRect(h, s, item, 0, LVIR_LABEL);
    // One pixel is added above and below the label to give the edit window a little more height
    // than the row.
    InflateRect(&r, 0, 1);
    s.editItem = item;
    s.edit = NerBeginLabelEdit(h, r, text, FontOf(s), [h, item](bool save, const std::u16string& result) {
        // The callback runs when the edit ends, perhaps long after this function has returned, so
        // it captures the window and the item index but no reference to the State, and looks that
        // up again.
        State* st = StateOf(h);
        if (st == nullptr)
            return;
        // The handle is cleared before the parent is told, so an EndEdit that its handler brings
        // about finds nothing to end.
        HWND edit = st->edit;
        st->edit = nullptr;
        st->editItem = -1;
        NMLVDISPINFOW end{};
        end.item.mask = LVIF_TEXT | LVIF_PARAM;
        end.item.iItem = item;
        // A null pszText tells the parent that the edit was cancelled.
        end.item.pszText = save ? const_cast<LPWSTR>(result.c_str()) : nullptr;
        end.item.cchTextMax = static_cast<int>(result.size()) + 1;
        if (Valid(*st, item))
            end.item.lParam = ItemParam(*st, item);
        // Noted before the parent is told, as its handler may move the focus. The list takes the
        // focus back only if the edit had it at this point; when the user has gone to another
        // window, the focus stays there.
        bool focusBack = GetFocus() == edit;
        LRESULT keep = NerNotifyParent(h, LVN_ENDLABELEDITW, &end.hdr);
        // The parent's handler may have destroyed the list, so the State is fetched once more. The
        // text is stored only if the edit was saved, the parent agreed and the item still exists.
        // Owner-data rows and callback texts are left to the parent, which holds them.
        st = StateOf(h);
        if (st != nullptr && save && keep && Valid(*st, item) && !st->ownerData) {
            Item& it = st->items[static_cast<size_t>(item)];
            if (!(it.textCallbacks & 1)) {
                if (it.texts.empty())
                    it.texts.resize(1);
                it.texts[0] = result;
            }
            InvalidateItem(h, *st, item);
        }
        if (focusBack)
            SetFocus(h);
    });
    if (s.edit == nullptr)
        s.editItem = -1;
    return s.edit;
}

// --- items -------------------------------------------------------------------------------------

void SetText(Item& it, int subItem, LPCWSTR text) {
    if (subItem < 0)
        return;
    // The texts grow as needed, and the sub-items passed over become empty strings. An item may
    // hold fewer texts than there are columns, which ItemText reads as empty.
    if (it.texts.size() <= static_cast<size_t>(subItem))
        it.texts.resize(static_cast<size_t>(subItem) + 1);
    bool callback = text == LPSTR_TEXTCALLBACKW;
    // A plain text clears the callback bit again, so the last call decides who supplies the text.
    // Bits exist for the first 64 sub-items.
    if (subItem < 64) {
        if (callback)
            it.textCallbacks |= uint64_t{1} << subItem;
        else
            it.textCallbacks &= ~(uint64_t{1} << subItem);
    }
    it.texts[static_cast<size_t>(subItem)] =
        (text != nullptr && !callback) ? std::u16string(text) : std::u16string();
}

int InsertItem(HWND h, State& s, const LVITEMW* lv) {
    if (lv == nullptr || lv->iSubItem != 0 || s.ownerData)
        return -1; // an owner-data list's rows come from its count
    int at = std::clamp(lv->iItem, 0, Count(s));
    Item it;
    if (lv->mask & LVIF_TEXT)
        SetText(it, 0, lv->pszText);
    if (lv->mask & LVIF_IMAGE)
        it.image = lv->iImage;
    if (lv->mask & LVIF_PARAM)
        it.lParam = lv->lParam;
    if (lv->mask & LVIF_INDENT)
        it.indent = lv->iIndent;
    // Selection and focus are held back from the stored state and set through ChangeState after
    // the insert. In that way the parent is asked about them and the former focus is given up
    // properly.
    UINT wanted = (lv->mask & LVIF_STATE) ? (lv->state & lv->stateMask) : 0;
    it.state = wanted & ~(LVIS_SELECTED | LVIS_FOCUSED);
    if (StyleOf(h) & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
        bool down = (StyleOf(h) & LVS_SORTDESCENDING) != 0;
        std::u16string key = it.texts.empty() ? std::u16string() : it.texts[0];
        at = 0;
        // The new item goes behind those with an equal text: adding "B" to "a", "b", "b" in
        // ascending order gives index 3. This takes the existing items to be in order already, and
        // it overrides the index that the caller asked for.
        while (at < Count(s)) {
            std::u16string other = ItemText(h, s, at, 0);
            int cmp = CompareFolded(other.data(), other.size(), key.data(), key.size());
            if (down ? cmp < 0 : cmp > 0)
                break;
            ++at;
        }
    }
    if (lv->mask & LVIF_GROUPID)
        it.groupId = lv->iGroupId;
    // The line map is marked stale straight after the insert, before anything below asks for a
    // line.
    s.items.insert(s.items.begin() + at, std::move(it));
    s.linesStale = true;
    // Stored indexes at or behind the new item move along, so they still name the same items. -1,
    // meaning none, is less than any position and stays.
    if (s.focus >= at)
        ++s.focus;
    if (s.mark >= at)
        ++s.mark;
    if (s.insertMark >= at)
        ++s.insertMark;
    NotifyList(h, LVN_INSERTITEM, at, 0, 0, 0, 0, POINT{0, 0}, s.items[static_cast<size_t>(at)].lParam);
    if (wanted & (LVIS_SELECTED | LVIS_FOCUSED))
        ChangeState(h, s, at, wanted, LVIS_SELECTED | LVIS_FOCUSED);
    // The rows from the new one down move; rows out of view cost nothing.
    RECT area = RowsArea(h, s);
    // In group view the new item may land on any line, and above the first shown row it shifts all
    // that is on show, so everything is redrawn. Otherwise drawing starts at the new row: index 7
    // with the top at 5 and rows of 20 begins 40 pixels down.
    if (Grouped(s) || at < s.top) {
        InvalidateRect(h, &area, TRUE);
    } else if (at <= s.top + PerPage(h, s)) {
        RECT below = area;
        below.top = area.top + (at - s.top) * s.rowHeight;
        InvalidateRect(h, &below, TRUE);
    }
    DeferScrollBars(h, s);
    return at;
}

bool SetItem(HWND h, State& s, const LVITEMW* lv) {
    if (lv == nullptr || !Valid(s, lv->iItem))
        return false;
    if (s.ownerData) {
        // Only the states are the list's; the rest is the parent's to change.
        if ((lv->mask & ~LVIF_STATE) != 0 || lv->iSubItem != 0)
            return false;
        return ChangeState(h, s, lv->iItem, lv->state, lv->stateMask);
    }
    Item& it = s.items[static_cast<size_t>(lv->iItem)];
    // A sub-item has only its text to set. A mask with other fields but no text is refused; next
    // to a text the other fields are ignored.
    if (lv->iSubItem < 0 || (lv->iSubItem > 0 && (lv->mask & ~LVIF_TEXT) != 0 && !(lv->mask & LVIF_TEXT)))
        return false;
    if (lv->mask & LVIF_TEXT)
        SetText(it, lv->iSubItem, lv->pszText);
    if (lv->iSubItem == 0) {
        if (lv->mask & LVIF_IMAGE)
            it.image = lv->iImage;
        if (lv->mask & LVIF_PARAM)
            it.lParam = lv->lParam;
        if (lv->mask & LVIF_INDENT)
            it.indent = lv->iIndent;
        // Another group moves the item to another line, so the line map, the picture and the bars
        // all follow. An unchanged id costs nothing.
        if ((lv->mask & LVIF_GROUPID) && it.groupId != lv->iGroupId) {
            it.groupId = lv->iGroupId;
            s.linesStale = true;
            InvalidateRect(h, nullptr, TRUE);
            DeferScrollBars(h, s);
        }
    }
    if ((lv->mask & LVIF_STATE) && lv->iSubItem == 0)
        if (!ChangeState(h, s, lv->iItem, lv->state, lv->stateMask))
            return false;
    InvalidateItem(h, s, lv->iItem);
    return true;
}

bool GetItem(HWND h, State& s, LVITEMW* lv) {
    if (lv == nullptr || !Valid(s, lv->iItem))
        return false;
    if (s.ownerData) {
        // The wanted fields are asked for in a single question to the parent. The states are read
        // separately below, through ItemState.
        UINT asked = lv->mask & (LVIF_TEXT | LVIF_IMAGE | LVIF_INDENT | LVIF_PARAM);
        if (asked != 0) {
            std::u16string text;
            NMLVDISPINFOW di = AskVirtual(h, lv->iItem, lv->iSubItem, asked, 0, &text);
            if ((asked & LVIF_TEXT) && lv->pszText != nullptr && lv->cchTextMax > 0) {
                // One place is kept for the terminator: "Folder" into a buffer of 5 becomes "Fold"
                // plus the zero.
                size_t n = std::min(text.size(), static_cast<size_t>(lv->cchTextMax - 1));
                std::copy_n(text.data(), n, lv->pszText);
                lv->pszText[n] = 0;
            }
            if (asked & LVIF_IMAGE)
                lv->iImage = di.item.iImage;
            if (asked & LVIF_INDENT)
                lv->iIndent = di.item.iIndent;
            if (asked & LVIF_PARAM)
                lv->lParam = di.item.lParam;
        }
        if (lv->mask & LVIF_STATE)
            lv->state = ItemState(h, s, lv->iItem, lv->stateMask);
        return true;
    }
    Item& it = s.items[static_cast<size_t>(lv->iItem)];
    if (lv->mask & LVIF_TEXT) {
        std::u16string text = ItemText(h, s, lv->iItem, lv->iSubItem);
        if (lv->pszText != nullptr && lv->cchTextMax > 0) {
            size_t n = std::min(text.size(), static_cast<size_t>(lv->cchTextMax - 1));
            std::copy_n(text.data(), n, lv->pszText);
            lv->pszText[n] = 0;
        }
    }
    if (lv->mask & LVIF_IMAGE)
        lv->iImage = it.image;
    if (lv->mask & LVIF_PARAM)
        lv->lParam = it.lParam;
    if (lv->mask & LVIF_INDENT)
        lv->iIndent = it.indent;
    if (lv->mask & LVIF_GROUPID)
        lv->iGroupId = it.groupId;
    if (lv->mask & LVIF_STATE)
        lv->state = it.state & lv->stateMask;
    return true;
}

void AfterRemoval(HWND h, State& s, int item) {
    // Indexes behind the removed item move up by one and the item's own index becomes -1: after
    // item 3 goes, 5 becomes 4 and 3 becomes -1.
    auto shift = [item](int& v) {
        if (v == item)
            v = -1;
        else if (v > item)
            --v;
    };
    shift(s.focus);
    shift(s.mark);
    shift(s.insertMark);
    // This needs the reduced count and, in an ordinary list, the stale mark on the lines. The
    // caller must therefore remove the item before calling here.
    s.top = std::clamp(s.top, 0, MaxTop(h, s));
}

bool DeleteItem(HWND h, State& s, int item) {
    if (!Valid(s, item))
        return false;
    if (s.editItem == item)
        EndEdit(h, s, false);
    // Told while the item still exists, so that the parent gets its lParam and can release what
    // belongs to it.
    NotifyList(h, LVN_DELETEITEM, item, 0, 0, 0, 0, POINT{0, 0}, ItemParam(s, item));
    if (s.ownerData) {
        s.selected.Remove(item);
        --s.virtualCount;
    } else {
        s.items.erase(s.items.begin() + item);
        s.linesStale = true;
    }
    AfterRemoval(h, s, item);
    InvalidateRect(h, nullptr, TRUE);
    DeferScrollBars(h, s);
    return true;
}

bool DeleteAll(HWND h, State& s) {
    EndEdit(h, s, false);
    // A nonzero answer means that the parent wants no further word, and the notification for each
    // single item is left out.
    bool quiet = NotifyList(h, LVN_DELETEALLITEMS, -1, 0, 0, 0, 0, POINT{0, 0}, 0) != 0;
    if (!quiet)
        for (int i = 0; i < Count(s); ++i)
            NotifyList(h, LVN_DELETEITEM, i, 0, 0, 0, 0, POINT{0, 0}, ItemParam(s, i));
    s.items.clear();
    s.linesStale = true;
    s.virtualCount = 0;
    s.selected.Clear();
    // With no rows left, any kept index would point past the end, so they are all reset together
    // with the scroll position.
    s.focus = s.mark = s.insertMark = -1;
    s.top = 0;
    InvalidateRect(h, nullptr, TRUE);
    DeferScrollBars(h, s);
    return true;
}

int NextItem(HWND h, const State& s, int start, UINT flags) {
    UINT want = 0;
    if (flags & LVNI_FOCUSED)
        want |= LVIS_FOCUSED;
    if (flags & LVNI_SELECTED)
        want |= LVIS_SELECTED;
    if (flags & LVNI_CUT)
        want |= LVIS_CUT;
    if (flags & LVNI_DROPHILITED)
        want |= LVIS_DROPHILITED;
    // All the wanted states must be present at once. With none wanted, the test holds for every
    // item, and the search simply gives the next index.
    auto matches = [&](int i) { return (ItemState(h, s, i, want) & want) == want; };
    if (flags & (LVNI_TOLEFT | LVNI_TORIGHT))
        return -1; // one column of items in report view
    // In this layout "above" means a lower index. The start itself is not tested: from 4 the
    // search goes to 3 or to 5, and -1 starts a forward search at item 0.
    bool above = (flags & LVNI_ABOVE) != 0;
    if (s.ownerData && !(want & ~(LVIS_SELECTED | LVIS_FOCUSED))) {
        // The list's own states: found without visiting the rows.
        if (want & LVIS_FOCUSED)
            return Valid(s, s.focus) && matches(s.focus) && (above ? s.focus < start : s.focus > start)
                       ? s.focus
                       : -1;
        if (want & LVIS_SELECTED)
            return above ? s.selected.Previous(start) : s.selected.Next(std::max(-1, start));
        int next = above ? start - 1 : std::max(-1, start) + 1;
        return Valid(s, next) ? next : -1;
    }
    if (flags & LVNI_ABOVE) {
        for (int i = start - 1; i >= 0; --i)
            if (matches(i))
                return i;
        return -1;
    }
    for (int i = std::max(-1, start) + 1; i < Count(s); ++i)
        if (matches(i))
            return i;
    return -1;
}

bool FoldEqualPrefix(const std::u16string& text, const std::u16string& prefix, bool whole) {
    // Only the first prefix.size() characters are compared: "Documents" matches "doc", but not
    // when whole is set, as 9 and 3 differ. An empty prefix matches any text unless whole is set.
    if (text.size() < prefix.size() || (whole && text.size() != prefix.size()))
        return false;
    return CompareFolded(text.data(), prefix.size(), prefix.data(), prefix.size()) == 0;
}

// Owner data: the parent searches its rows (LVN_ODFINDITEMW) and answers the row or -1.
int FindVirtual(HWND h, State& s, int start, const LVFINDINFOW& f) {
    // The parent's answer is checked against the row count, so a number outside the list counts as
    // not found.
    NMLVFINDITEMW nm{};
    nm.iStart = start;
    nm.lvfi = f;
    LRESULT found = NerNotifyParent(h, LVN_ODFINDITEMW, &nm.hdr);
    return Valid(s, static_cast<int>(found)) ? static_cast<int>(found) : -1;
}

int FindItem(HWND h, State& s, int start, const LVFINDINFOW* f) {
    if (f == nullptr || Count(s) == 0)
        return -1;
    if (s.ownerData) {
        // The search begins behind start. When that is past the last row it begins again at 0 with
        // LVFI_WRAP and otherwise gives up.
        int from = std::max(0, start + 1);
        if (from >= Count(s)) {
            if (!(f->flags & LVFI_WRAP))
                return -1;
            from = 0;
        }
        return FindVirtual(h, s, from, *f);
    }
    int from = start + 1;
    int n = Count(s);
    bool wrap = (f->flags & LVFI_WRAP) != 0;
    // With 5 items and start 2, the search visits 3 and 4; with LVFI_WRAP it visits 3, 4, 0, 1 and
    // 2, so the start item itself comes last.
    int span = wrap ? n : n - std::clamp(from, 0, n);
    for (int k = 0; k < span; ++k) {
        int i = (std::clamp(from, 0, n) + k) % n;
        // A search by lParam takes no notice of the text. For text, the substring flag is treated
        // like the partial one: both look for a prefix.
        if (f->flags & LVFI_PARAM) {
            if (s.items[static_cast<size_t>(i)].lParam == f->lParam)
                return i;
            continue;
        }
        if (f->psz == nullptr)
            return -1;
        bool partial = (f->flags & (LVFI_PARTIAL | LVFI_SUBSTRING)) != 0;
        if (FoldEqualPrefix(ItemText(h, s, i, 0), f->psz, !partial))
            return i;
    }
    return -1;
}

// Stable, and the items stay where they are until all comparisons are made, so that the
// indexes LVM_SORTITEMSEX hands out stay true through the sort.
void Sort(HWND h, State& s, PFNLVCOMPARE compare, LPARAM data, bool byIndex) {
    if (compare == nullptr || s.ownerData)
        return; // the parent orders an owner-data list's rows
    // An open edit remembers its item by index, which the sort would turn into another item, so it
    // is ended and saved first.
    EndEdit(h, s, true);
    std::vector<int> order(s.items.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        LPARAM la = byIndex ? a : s.items[static_cast<size_t>(a)].lParam;
        LPARAM lb = byIndex ? b : s.items[static_cast<size_t>(b)].lParam;
        return compare(la, lb, data) < 0;
    });
    std::vector<Item> sorted;
    sorted.reserve(s.items.size());
    // order tells which old item goes to each place, and newIndex is the reverse. Sorting C, A, B
    // gives order {1, 2, 0} and newIndex {2, 0, 1}, so a focus on C moves from 0 to 2.
    std::vector<int> newIndex(s.items.size());
    for (size_t i = 0; i < order.size(); ++i) {
        sorted.push_back(std::move(s.items[static_cast<size_t>(order[i])]));
        newIndex[static_cast<size_t>(order[i])] = static_cast<int>(i);
    }
    s.items = std::move(sorted);
    s.linesStale = true;
    // The focus, the mark and the insert mark go with their items. -1 and other values outside the
    // list are left as they are.
    auto moved = [&](int& v) {
        if (v >= 0 && v < static_cast<int>(newIndex.size()))
            v = newIndex[static_cast<size_t>(v)];
    };
    moved(s.focus);
    moved(s.mark);
    moved(s.insertMark);
    InvalidateRect(h, nullptr, TRUE);
}

// --- columns -----------------------------------------------------------------------------------

HDITEMW HeaderItemOf(const Column& c, UINT mask) {
    // The structure points into the column's own text, so it must be used before that Column is
    // changed or goes away. The mask decides which of the filled-in fields the header reads.
    HDITEMW d{};
    d.mask = mask;
    d.cxy = c.width;
    d.fmt = HDF_STRING | (c.fmt & LVCFMT_JUSTIFYMASK) | ((c.fmt & LVCFMT_IMAGE) ? HDF_IMAGE : 0);
    d.pszText = const_cast<LPWSTR>(c.text.c_str());
    d.iImage = c.image;
    return d;
}

int InsertColumn(HWND h, State& s, int at, const LVCOLUMNW* lc) {
    if (lc == nullptr)
        return -1;
    at = std::clamp(at, 0, static_cast<int>(s.columns.size()));
    Column c;
    if (lc->mask & LVCF_FMT)
        c.fmt = lc->fmt;
    if (lc->mask & LVCF_WIDTH)
        c.width = std::max(0, lc->cx);
    if ((lc->mask & LVCF_TEXT) && lc->pszText != nullptr)
        c.text = lc->pszText;
    // Without LVCF_SUBITEM the column shows the sub-item with its own index. The columns already
    // there keep their sub-item numbers even though their indexes shift.
    c.subItem = (lc->mask & LVCF_SUBITEM) ? lc->iSubItem : at;
    if (lc->mask & LVCF_IMAGE)
        c.image = lc->iImage;
    if (at == 0)
        c.fmt &= ~LVCFMT_JUSTIFYMASK; // column 0 is always left aligned
    // The list's columns and the header's items share one numbering, as later messages use the
    // same index for both. An insert or a delete must be made on both sides.
    s.columns.insert(s.columns.begin() + at, c);
    HDITEMW d =
        HeaderItemOf(c, HDI_WIDTH | HDI_TEXT | HDI_FORMAT | ((lc->mask & LVCF_IMAGE) ? HDI_IMAGE : 0));
    if (lc->mask & LVCF_ORDER) {
        d.mask |= HDI_ORDER;
        d.iOrder = lc->iOrder;
    }
    SendMessageW(s.header, HDM_INSERTITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&d));
    InvalidateRect(h, nullptr, TRUE);
    UpdateScrollBars(h, s);
    return at;
}

bool GetColumn(const State& s, int at, LVCOLUMNW* lc) {
    if (lc == nullptr || at < 0 || at >= static_cast<int>(s.columns.size()))
        return false;
    const Column& c = s.columns[static_cast<size_t>(at)];
    if (lc->mask & LVCF_FMT)
        lc->fmt = c.fmt;
    if (lc->mask & LVCF_WIDTH)
        lc->cx = c.width;
    if (lc->mask & LVCF_SUBITEM)
        lc->iSubItem = c.subItem;
    if (lc->mask & LVCF_IMAGE)
        lc->iImage = c.image;
    if (lc->mask & LVCF_ORDER) {
        std::vector<int> order = ColumnOrder(s);
        // The order is the column's place on screen: with the display order {2, 0, 1}, column 0
        // has order 1.
        lc->iOrder = static_cast<int>(std::find(order.begin(), order.end(), at) - order.begin());
    }
    if ((lc->mask & LVCF_TEXT) && lc->pszText != nullptr && lc->cchTextMax > 0) {
        size_t n = std::min(c.text.size(), static_cast<size_t>(lc->cchTextMax - 1));
        std::copy_n(c.text.data(), n, lc->pszText);
        lc->pszText[n] = 0;
    }
    return true;
}

bool SetColumnWidth(HWND h, State& s, int at, int width) {
    if (at < 0 || at >= static_cast<int>(s.columns.size()))
        return false;
    Column& c = s.columns[static_cast<size_t>(at)];
    if (width == LVSCW_AUTOSIZE || width == LVSCW_AUTOSIZE_USEHEADER) {
        int widest = 0;
        // An owner-data list measures the rows on show: asking a million rows is no answer.
        int from = s.ownerData ? s.top : 0;
        int to = s.ownerData ? std::min(Count(s), s.top + PerPage(h, s) + 1) : Count(s);
        for (int i = from; i < to; ++i)
            widest = std::max(widest, TextWidth(h, s, ItemText(h, s, i, c.subItem)));
        // Room for the margins, and in column 0 for the images as well: a widest text of 80 gives
        // 92 in an ordinary column, and 80 + 8 + 16 = 104 in column 0 with icons of 16 and no
        // state images.
        int extra = 12;
        if (at == 0)
            extra = 8 + SmallIconSize(s).cx + StateImageSize(s).cx;
        width = widest + extra;
        if (width == LVSCW_AUTOSIZE_USEHEADER || Count(s) == 0)
            width = std::max(width, TextWidth(h, s, c.text) + 12);
    }
    HDITEMW d{};
    d.mask = HDI_WIDTH;
    d.cxy = std::max(0, width);
    // Through the header, which tells the list (HDN_ITEMCHANGEDW) and the parent.
    return SendMessageW(s.header, HDM_SETITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&d)) != 0;
}

void SyncColumnFromHeader(HWND h, State& s, int at) {
    if (at < 0 || at >= static_cast<int>(s.columns.size()))
        return;
    HDITEMW d{};
    d.mask = HDI_WIDTH;
    // The width is read back from the header and not taken from the notification, so the list ends
    // up with what the header really holds.
    SendMessageW(s.header, HDM_GETITEMW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&d));
    s.columns[static_cast<size_t>(at)].width = d.cxy;
    // Narrower columns lower the largest sideways scroll, so the offset is brought back within the
    // new limit once the width is stored.
    s.xOff = std::clamp(s.xOff, 0, MaxXOff(h, s));
    InvalidateRect(h, nullptr, TRUE);
    UpdateScrollBars(h, s);
}

// The header's notifications go on to the parent first; the list acts on what it did not refuse.
LRESULT HeaderNotify(HWND h, State& s, NMHDR* hdr) {
    LRESULT answer = 0;
    if (HWND parent = GetParent(h); parent != nullptr)
        answer = SendMessageW(parent, WM_NOTIFY, hdr->idFrom, reinterpret_cast<LPARAM>(hdr));
    auto* nm = reinterpret_cast<NMHEADERW*>(hdr);
    switch (hdr->code) {
    case HDN_ITEMCHANGEDW:
        SyncColumnFromHeader(h, s, nm->iItem);
        break;
    case HDN_ITEMCLICKW:
        if (!(StyleOf(h) & LVS_NOSORTHEADER) && nm->iItem >= 0 &&
            nm->iItem < static_cast<int>(s.columns.size()))
            NotifyList(h, LVN_COLUMNCLICK, -1, nm->iItem, 0, 0, 0, POINT{0, 0}, 0);
        break;
    case HDN_DIVIDERDBLCLICKW:
        if (answer == 0)
            SetColumnWidth(h, s, nm->iItem, LVSCW_AUTOSIZE);
        break;
    // TRUE makes the header reject the new order, so columns can be dragged to another place only
    // with LVS_EX_HEADERDRAGDROP.
    case HDN_ENDDRAG:
        if (!(s.exStyle & LVS_EX_HEADERDRAGDROP))
            return TRUE;
        InvalidateRect(h, nullptr, TRUE);
        break;
    default:
        break;
    }
    return answer;
}

// --- mouse and keys ----------------------------------------------------------------------------

void ButtonDown(HWND h, State& s, POINT pt, bool right, bool twice) {
    // A press anywhere in the list saves an open edit. It also stops the edit timer, which keeps
    // the second press of a double click from ending in a label edit.
    EndEdit(h, s, true);
    KillTimer(h, kEditTimer);
    if (GetFocus() != h)
        SetFocus(h);
    LVHITTESTINFO hit{};
    hit.pt = pt;
    HitTest(h, s, hit, true);
    UINT keys = KeyFlags();
    // The second press of a double click only notifies; the first one has already set the
    // selection. It takes no capture and does not set mouseDown.
    if (twice) {
        NotifyActivate(h, s, right ? NM_RDBLCLK : NM_DBLCLK, hit.iItem, hit.iSubItem, pt, keys);
        if (!right && Valid(s, hit.iItem))
            NotifyActivate(h, s, LVN_ITEMACTIVATE, hit.iItem, hit.iSubItem, pt, keys);
        return;
    }
    bool single = (StyleOf(h) & LVS_SINGLESEL) != 0;
    // Ctrl and Shift have a meaning only for the left button in a list that allows several
    // selected items.
    bool ctrl = !single && !right && (keys & LVKF_CONTROL);
    bool shift = !single && !right && (keys & LVKF_SHIFT);
    int item = (hit.flags & LVHT_ONITEM) ? hit.iItem : -1;
    // This must be found out before the selection changes below. A second, separate click on an
    // item that is already focused and alone selected is what may start a label edit.
    bool wasOnlyFocus = Valid(s, item) && (ItemState(h, s, item, LVIS_SELECTED) != 0) && s.focus == item &&
                        NextItem(h, s, -1, LVNI_SELECTED) == item && NextItem(h, s, item, LVNI_SELECTED) < 0;
    s.deferSelect = false;
    s.editOnRelease = false;
    // The cases in order: a press on empty space clears the selection unless Ctrl or Shift is
    // held, Shift selects a range, and Ctrl turns the item over. A press on one of several
    // selected items leaves the others selected, so that a drag can take them along. What remains
    // selects the item alone. The mark moves in these item cases except with Shift.
    if (!Valid(s, item)) {
        if (!ctrl && !shift && s.ownerData)
            DeselectAllBut(h, s, -1, pt);
        else if (!ctrl && !shift)
            for (int j = 0; j < Count(s); ++j)
                if (s.items[static_cast<size_t>(j)].state & LVIS_SELECTED)
                    ChangeState(h, s, j, 0, LVIS_SELECTED, pt);
    } else if (shift) {
        SelectRange(h, s, item, pt, ctrl);
    } else if (ctrl) {
        UINT sel = ItemState(h, s, item, LVIS_SELECTED);
        ChangeState(h, s, item, LVIS_FOCUSED | (sel ? 0 : LVIS_SELECTED), LVIS_FOCUSED | LVIS_SELECTED, pt);
        s.mark = item;
    } else if (ItemState(h, s, item, LVIS_SELECTED) && !wasOnlyFocus) {
        ChangeState(h, s, item, LVIS_FOCUSED, LVIS_FOCUSED, pt);
        s.deferSelect = !right;
        s.mark = item;
    } else if (!right || !ItemState(h, s, item, LVIS_SELECTED)) {
        SelectOnly(h, s, item, pt);
        s.mark = item;
    }
    s.editOnRelease = !right && wasOnlyFocus && (hit.flags & LVHT_ONITEMLABEL) && hit.iSubItem == 0 &&
                      (StyleOf(h) & LVS_EDITLABELS);
    s.mouseDown = true;
    s.rightButton = right;
    s.dragged = false;
    s.pressAt = pt;
    s.pressItem = hit.iItem;
    s.pressKeys = keys;
    // With the capture held, moves and the release arrive here even when the mouse has left the
    // window.
    SetCapture(h);
}

void ButtonUp(HWND h, State& s, POINT pt) {
    if (!s.mouseDown)
        return;
    s.mouseDown = false;
    if (GetCapture() == h)
        ReleaseCapture();
    if (s.dragged)
        return;
    LVHITTESTINFO hit{};
    hit.pt = pt;
    HitTest(h, s, hit, true);
    if (s.deferSelect && Valid(s, s.pressItem))
        SelectOnly(h, s, s.pressItem, pt);
    s.deferSelect = false;
    // The edit waits for the double-click time, so that a following second press can still cancel
    // it. The release must be on the same item as the press.
    if (s.editOnRelease && hit.iItem == s.pressItem)
        SetTimer(h, kEditTimer, GetDoubleClickTime(), nullptr);
    s.editOnRelease = false;
    NotifyActivate(h, s, s.rightButton ? NM_RCLICK : NM_CLICK, hit.iItem, hit.iSubItem, pt, s.pressKeys);
}

void MouseMove(HWND h, State& s, POINT pt) {
    if (!s.mouseDown || s.dragged || !Valid(s, s.pressItem))
        return;
    int cx = GetSystemMetrics(SM_CXDRAG), cy = GetSystemMetrics(SM_CYDRAG);
    // The mouse has to move more than the system's drag distance in one direction; with a distance
    // of 4, a move of exactly 4 does not count yet.
    if (std::abs(pt.x - s.pressAt.x) <= cx && std::abs(pt.y - s.pressAt.y) <= cy)
        return;
    s.dragged = true;
    s.deferSelect = false;
    s.editOnRelease = false;
    // The press ends here, so the later release finds mouseDown false and no click is reported
    // after a drag.
    s.mouseDown = false;
    if (GetCapture() == h)
        ReleaseCapture();
    // The parent gets the point of the press and not the present one, so the drag starts from
    // where the item was taken hold of.
    NotifyList(h, s.rightButton ? LVN_BEGINRDRAG : LVN_BEGINDRAG, s.pressItem, 0, 0, 0, 0, s.pressAt,
               ItemParam(s, s.pressItem));
}

// The focus moves to target: alone selected, with Shift the range, with Ctrl the focus alone.
void MoveFocus(HWND h, State& s, int target) {
    // The list must not be empty, as the clamp needs an upper bound of at least 0; the callers in
    // KeyDown check the count first. A target of -1 becomes item 0.
    target = std::clamp(target, 0, Count(s) - 1);
    bool single = (StyleOf(h) & LVS_SINGLESEL) != 0;
    bool ctrl = !single && GetKeyState(VK_CONTROL) < 0;
    bool shift = !single && GetKeyState(VK_SHIFT) < 0;
    if (shift) {
        SelectRange(h, s, target, POINT{0, 0}, ctrl);
    } else if (ctrl) {
        // Moving the focus alone leaves the mark where it was, so a later Shift move still starts
        // from there.
        ChangeState(h, s, target, LVIS_FOCUSED, LVIS_FOCUSED);
    } else {
        SelectOnly(h, s, target, POINT{0, 0});
        s.mark = target;
    }
    EnsureVisible(h, s, target, false);
}

void TypeAhead(HWND h, State& s, char16_t c) {
    if (Count(s) == 0)
        return;
    DWORD now = GetMessageTime();
    // The subtraction is unsigned, so it stays right when the message clock wraps round to 0.
    bool fresh = s.typed.empty() || now - s.typedAt > kTypeAheadMs;
    s.typedAt = now;
    s.typed = fresh ? std::u16string(1, c) : s.typed + c;
    // The same letter typed again steps through the items: "bb" is searched as "b" from the item
    // after the focus. With "be" the search starts at the focused item itself, which keeps the
    // focus if it already matches.
    bool repeated = s.typed.size() > 1 &&
                    std::all_of(s.typed.begin(), s.typed.end(), [&](char16_t x) { return x == s.typed[0]; });
    std::u16string key = repeated ? std::u16string(1, c) : s.typed;
    int start = Valid(s, s.focus) ? s.focus : -1;
    int first = (s.typed.size() == 1 || repeated) ? start + 1 : std::max(0, start);
    int n = Count(s);
    if (s.ownerData) {
        LVFINDINFOW f{};
        f.flags = LVFI_STRING | LVFI_PARTIAL | LVFI_WRAP;
        f.psz = key.c_str();
        int i = FindVirtual(h, s, ((first % n) + n) % n, f);
        if (i >= 0) {
            SelectOnly(h, s, i, POINT{0, 0});
            s.mark = i;
            EnsureVisible(h, s, i, false);
        }
        return;
    }
    for (int k = 0; k < n; ++k) {
        // The index runs once round the list: with 10 items and the focus on 9, first is 10 and
        // the search begins at 0. Adding n keeps the sum from being negative.
        int i = ((first % n) + n + k) % n;
        if (FoldEqualPrefix(ItemText(h, s, i, 0), key, false)) {
            SelectOnly(h, s, i, POINT{0, 0});
            s.mark = i;
            EnsureVisible(h, s, i, false);
            return;
        }
    }
}

// The item on `line` of the layout, or on a group's header the nearest item stepping by `step`
// (then the other way); the line is clamped to the layout.
int ItemAtLine(const State& s, int line, int step) {
    int lines = LineCount(s);
    line = std::clamp(line, 0, std::max(0, lines - 1));
    for (int l = line; l >= 0 && l < lines; l += step)
        if (LineEntry(s, l) >= 0)
            return LineEntry(s, l);
    for (int l = line; l >= 0 && l < lines; l -= step)
        if (LineEntry(s, l) >= 0)
            return LineEntry(s, l);
    return -1;
}

void KeyDown(HWND h, State& s, WPARAM vk) {
    NMLVKEYDOWN kd{};
    kd.wVKey = static_cast<WORD>(vk);
    // The parent hears of the key before the list acts on it. The count and the focus are read
    // afterwards, so changes made by its handler are taken into account.
    NerNotifyParent(h, LVN_KEYDOWN, &kd.hdr);

    int n = Count(s);
    int focus = Valid(s, s.focus) ? s.focus : -1;
    int per = std::max(1, PerPage(h, s));
    switch (vk) {
    // The moves go by lines of the layout, so that group headers are passed over.
    case VK_UP:
        if (n > 0)
            MoveFocus(h, s, ItemAtLine(s, focus < 0 ? 0 : LineOfItem(s, focus) - 1, -1));
        break;
    case VK_DOWN:
        if (n > 0)
            MoveFocus(h, s, ItemAtLine(s, focus < 0 ? 0 : LineOfItem(s, focus) + 1, 1));
        break;
    case VK_HOME:
        if (n > 0)
            MoveFocus(h, s, ItemAtLine(s, 0, 1));
        break;
    case VK_END:
        if (n > 0)
            MoveFocus(h, s, ItemAtLine(s, LineCount(s) - 1, -1));
        break;
    case VK_NEXT:
        if (n > 0) {
            // The first press goes to the last whole row on show, the next ones a page less one
            // row further, so that one row stays as a link. With 10 rows a page and the top at 0,
            // a focus on 3 goes to 9 and then to 18.
            int bottom = s.top + per - 1;
            int line = focus < 0 ? -1 : LineOfItem(s, focus);
            MoveFocus(h, s, ItemAtLine(s, line < bottom ? bottom : line + per - 1, -1));
        }
        break;
    case VK_PRIOR:
        if (n > 0) {
            int line = focus < 0 ? -1 : LineOfItem(s, focus);
            MoveFocus(h, s, ItemAtLine(s, line > s.top ? s.top : line - per + 1, 1));
        }
        break;
    case VK_SPACE:
        if (Valid(s, focus)) {
            // Ctrl with the space bar turns the selection of the focused item over. Without Ctrl
            // the item is added to the selection, or in a single-selection list made the only one.
            if (GetKeyState(VK_CONTROL) < 0 && !(StyleOf(h) & LVS_SINGLESEL))
                ChangeState(h, s, focus, ItemState(h, s, focus, LVIS_SELECTED) ? 0 : LVIS_SELECTED,
                            LVIS_SELECTED);
            else if (StyleOf(h) & LVS_SINGLESEL)
                SelectOnly(h, s, focus, POINT{0, 0});
            else
                ChangeState(h, s, focus, LVIS_SELECTED, LVIS_SELECTED);
        }
        break;
    case VK_LEFT:
        ScrollTo(h, s, s.top, s.xOff - kSideStep);
        break;
    case VK_RIGHT:
        ScrollTo(h, s, s.top, s.xOff + kSideStep);
        break;
    case VK_RETURN:
        // Activation needs a focused item, while NM_RETURN below is sent in either case.
        if (Valid(s, focus))
            NotifyActivate(h, s, LVN_ITEMACTIVATE, focus, 0, POINT{0, 0}, KeyFlags());
        {
            NMHDR hdr{};
            NerNotifyParent(h, NM_RETURN, &hdr);
        }
        break;
    case kKeyF2:
        if (Valid(s, focus) && (StyleOf(h) & LVS_EDITLABELS))
            EditLabel(h, s, focus);
        break;
    default:
        break;
    }
}

void Scroll(HWND h, State& s, UINT msg, WPARAM wp) {
    int code = LOWORD(wp);
    int pos = static_cast<short>(HIWORD(wp));
    if (msg == WM_VSCROLL) {
        int per = std::max(1, PerPage(h, s));
        // The switch only works out a target, which may lie outside the list; ScrollTo brings it
        // into range. Codes that carry no movement, such as the end of scrolling, leave through
        // the default.
        int top = s.top;
        switch (code) {
        case SB_LINEUP:
            top -= 1;
            break;
        case SB_LINEDOWN:
            top += 1;
            break;
        case SB_PAGEUP:
            top -= per;
            break;
        case SB_PAGEDOWN:
            top += per;
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: {
            // The 16 bits of wParam cannot hold a long list's row: the bar's own track position can.
            SCROLLINFO si{sizeof si, SIF_TRACKPOS, 0, 0, 0, 0, 0};
            top = GetScrollInfo(h, SB_VERT, &si) ? si.nTrackPos : pos;
            break;
        }
        case SB_TOP:
            top = 0;
            break;
        case SB_BOTTOM:
            top = Count(s);
            break;
        default:
            return;
        }
        ScrollTo(h, s, top, s.xOff);
    } else {
        RECT c;
        GetClientRect(h, &c);
        int x = s.xOff;
        switch (code) {
        case SB_LINELEFT:
            x -= kSideStep;
            break;
        case SB_LINERIGHT:
            x += kSideStep;
            break;
        case SB_PAGELEFT:
            x -= c.right;
            break;
        case SB_PAGERIGHT:
            x += c.right;
            break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK:
            x = pos;
            break;
        case SB_LEFT:
            x = 0;
            break;
        case SB_RIGHT:
            x = TotalWidth(s);
            break;
        default:
            return;
        }
        ScrollTo(h, s, s.top, x);
    }
}

// Owner data: the row count; the focus, the mark and the selection past the end go.
BOOL SetVirtualCount(HWND h, State& s, int count, LPARAM flags) {
    int old = s.virtualCount;
    EndEdit(h, s, false);
    s.virtualCount = std::max(0, count);
    if (s.virtualCount < old)
        s.selected.Set(s.virtualCount, old, false);
    auto past = [&](int& v) {
        if (v >= s.virtualCount)
            v = -1;
    };
    past(s.focus);
    past(s.mark);
    past(s.insertMark);
    int top = std::clamp(s.top, 0, MaxTop(h, s));
    if (!(flags & LVSICF_NOSCROLL) || top != s.top)
        s.top = top;
    RECT area = RowsArea(h, s);
    if (flags & LVSICF_NOINVALIDATEALL) {
        // Only the rows from the first one that came or went are drawn again.
        int first = std::min(old, s.virtualCount);
        if (first <= s.top + PerPage(h, s)) {
            area.top = std::max<int>(area.top, area.top + (first - s.top) * s.rowHeight);
            InvalidateRect(h, &area, TRUE);
        }
    } else {
        InvalidateRect(h, &area, TRUE);
    }
    UpdateScrollBars(h, s);
    return TRUE;
}

// Owner data: LVM_SETITEMSTATE for every row, told once (item -1); focus is one row's only.
void SetAllVirtual(HWND h, State& s, UINT state, UINT mask) {
    if (!(mask & LVIS_SELECTED) || Count(s) == 0)
        return;
    bool on = (state & LVIS_SELECTED) != 0;
    // If the rows already have the wanted state, the parent is neither asked nor told. A refusal
    // leaves the selection untouched, as nothing is changed before the question.
    if (on && s.selected.Count() == Count(s))
        return;
    if (!on && s.selected.Empty())
        return;
    UINT now = on ? LVIS_SELECTED : 0, old = on ? 0 : LVIS_SELECTED;
    if (NotifyList(h, LVN_ITEMCHANGING, -1, 0, now, old, LVIF_STATE, POINT{0, 0}, 0) != 0)
        return;
    s.selected.Clear();
    if (on)
        s.selected.Set(0, Count(s) - 1, true);
    RECT area = RowsArea(h, s);
    InvalidateRect(h, &area, TRUE);
    NotifyList(h, LVN_ITEMCHANGED, -1, 0, now, old, LVIF_STATE, POINT{0, 0}, 0);
}

LRESULT ListMessage(HWND h, State& s, UINT msg, WPARAM wp, LPARAM lp);

LRESULT CALLBACK_ListViewProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    State* s = StateOf(h);
    if (s == nullptr) {
        // The State is made at WM_NCCREATE, which then runs on through the switch to the default
        // handling. Whether the list is owner-data is settled here once, so changing that style
        // bit later has no effect on it.
        if (msg != WM_NCCREATE)
            return DefWindowProcW(h, msg, wp, lp);
        s = NerMakeWindowState<State>(h, &kStateKey);
        s->ownerData = (StyleOf(h) & LVS_OWNERDATA) != 0;
        s->bkColor = GetSysColor(COLOR_WINDOW);
        s->textColor = GetSysColor(COLOR_WINDOWTEXT);
        s->insertMarkColor = RGB(0, 0, 0);
    }
    switch (msg) {
    case WM_CREATE: {
        DWORD hs = WS_CHILD | HDS_HORZ | HDS_FULLDRAG;
        if (!(StyleOf(h) & LVS_NOSORTHEADER))
            hs |= HDS_BUTTONS;
        if (!(StyleOf(h) & LVS_NOCOLUMNHEADER))
            hs |= WS_VISIBLE;
        // The header has to exist before Layout, which places it. Its width and height of 0 are
        // replaced there.
        s->header = CreateWindowExW(0, WC_HEADERW, nullptr, hs, 0, 0, 0, 0, h, nullptr, nullptr, nullptr);
        ComputeRowHeight(h, *s);
        Layout(h, *s);
        return 0;
    }
    case WM_SIZE:
        Layout(h, *s);
        // A larger window lowers the highest possible first line and sideways offset, so both are
        // brought back into range before the bars are set.
        s->top = std::clamp(s->top, 0, MaxTop(h, *s));
        s->xOff = std::clamp(s->xOff, 0, MaxXOff(h, *s));
        UpdateScrollBars(h, *s);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        if (hdc != nullptr) {
            Paint(h, hdc, ps.rcPaint);
            EndPaint(h, &ps);
        }
        return 0;
    }
    case WM_PRINTCLIENT: {
        RECT c;
        GetClientRect(h, &c);
        Paint(h, reinterpret_cast<HDC>(wp), c);
        return 0;
    }
    case WM_ERASEBKGND:
        // Nonzero says that the background is dealt with. Nothing is erased beforehand, so Paint
        // has to cover the whole of the area it is given.
        return 1;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wp);
        if (s->header != nullptr)
            SendMessageW(s->header, WM_SETFONT, wp, 0);
        ComputeRowHeight(h, *s);
        Layout(h, *s);
        if (lp != 0)
            InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETFOCUS: {
        s->focused = true;
        InvalidateRect(h, nullptr, TRUE);
        NMHDR hdr{};
        NerNotifyParent(h, NM_SETFOCUS, &hdr);
        return 0;
    }
    case WM_KILLFOCUS: {
        s->focused = false;
        InvalidateRect(h, nullptr, TRUE);
        NMHDR hdr{};
        NerNotifyParent(h, NM_KILLFOCUS, &hdr);
        return 0;
    }
    case WM_GETDLGCODE:
        // Within a dialog the arrow keys and characters then come to the list instead of moving
        // between controls.
        return DLGC_WANTARROWS | DLGC_WANTCHARS;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        // The coordinates are signed 16-bit values. With the capture held, a point left of or
        // above the window is negative and would turn into a large number without the cast to
        // short.
        ButtonDown(h, *s, POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))},
                   msg == WM_RBUTTONDOWN || msg == WM_RBUTTONDBLCLK,
                   msg == WM_LBUTTONDBLCLK || msg == WM_RBUTTONDBLCLK);
        return 0;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: {
        POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        ButtonUp(h, *s, pt);
        // The default handling of the right button's release is what sends WM_CONTEXTMENU, so it
        // has to run after the click is reported.
        if (msg == WM_RBUTTONUP)
            return DefWindowProcW(h, msg, wp, lp);
        return 0;
    }
    case WM_MOUSEMOVE:
        MouseMove(h, *s, POINT{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))});
        return 0;
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(lp) != h) {
            s->mouseDown = false;
            s->deferSelect = false;
        }
        return 0;
    case WM_TIMER:
        if (wp == kEditTimer) {
            // A timer goes on firing until it is stopped, so it is stopped before the edit begins.
            // The item edited is the one focused now.
            KillTimer(h, kEditTimer);
            if (Valid(*s, s->focus))
                EditLabel(h, *s, s->focus);
        }
        return 0;
    case WM_MOUSEWHEEL: {
        int notches = static_cast<short>(HIWORD(wp)) / WHEEL_DELTA;
        // Turning the wheel away from the user is positive and moves up: a value of 240 is 2
        // notches, so 6 rows.
        ScrollTo(h, *s, s->top - 3 * notches, s->xOff);
        return 0;
    }
    case WM_VSCROLL:
    case WM_HSCROLL:
        Scroll(h, *s, msg, wp);
        return 0;
    case WM_KEYDOWN:
        KeyDown(h, *s, wp);
        return 0;
    case WM_CHAR:
        // Control characters and Delete are no search text, and with Ctrl held the key is taken
        // for a command.
        if (wp >= 0x20 && wp != 0x7F && GetKeyState(VK_CONTROL) >= 0)
            TypeAhead(h, *s, static_cast<char16_t>(wp));
        return 0;
    case WM_NOTIFY: {
        auto* hdr = reinterpret_cast<NMHDR*>(lp);
        if (hdr != nullptr && hdr->hwndFrom == s->header)
            return HeaderNotify(h, *s, hdr);
        return 0;
    }
    case WM_GETOBJECT:
        return NerAnswerStdAccessible(h, wp, lp);
    case kUpdateBars:
        // Cleared before the update, so that a change made from here on can post a new message.
        s->barsPosted = false;
        UpdateScrollBars(h, *s);
        return 0;
    case WM_NCDESTROY:
        // The edit is dropped without saving while the State can still be reached.
        EndEdit(h, *s, false);
        return DefWindowProcW(h, msg, wp, lp);
    default:
        return ListMessage(h, *s, msg, wp, lp);
    }
}

LRESULT ListMessage(HWND h, State& s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case LVM_GETITEMCOUNT:
        return Count(s);
    case LVM_SETITEMCOUNT:
        // For owner data this sets the number of rows. For an ordinary list it only reserves
        // memory, and the items still have to be inserted.
        if (s.ownerData)
            return SetVirtualCount(h, s, static_cast<int>(std::min<WPARAM>(wp, 0x7FFFFFFF)), lp);
        s.items.reserve(static_cast<size_t>(wp));
        return TRUE;
    case LVM_SETCALLBACKMASK:
        // Selection and focus are taken out of the mask because the list keeps these two itself,
        // even when the parent supplies other states.
        s.callbackMask = static_cast<UINT>(wp) & ~(LVIS_SELECTED | LVIS_FOCUSED);
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    case LVM_GETCALLBACKMASK:
        return s.callbackMask;
    case LVM_INSERTITEMW:
        return InsertItem(h, s, reinterpret_cast<const LVITEMW*>(lp));
    case LVM_SETITEMW:
        return SetItem(h, s, reinterpret_cast<const LVITEMW*>(lp));
    case LVM_GETITEMW:
        return GetItem(h, s, reinterpret_cast<LVITEMW*>(lp));
    case LVM_SETITEMTEXTW: {
        auto* lv = reinterpret_cast<const LVITEMW*>(lp);
        if (lv == nullptr || !Valid(s, static_cast<int>(wp)) || s.ownerData)
            return FALSE;
        SetText(s.items[wp], lv->iSubItem, lv->pszText);
        InvalidateItem(h, s, static_cast<int>(wp));
        return TRUE;
    }
    case LVM_GETITEMTEXTW: {
        auto* lv = reinterpret_cast<LVITEMW*>(lp);
        if (lv == nullptr || !Valid(s, static_cast<int>(wp)))
            return 0;
        std::u16string text = ItemText(h, s, static_cast<int>(wp), lv->iSubItem);
        if (lv->pszText == nullptr || lv->cchTextMax <= 0)
            return 0;
        size_t n = std::min(text.size(), static_cast<size_t>(lv->cchTextMax - 1));
        std::copy_n(text.data(), n, lv->pszText);
        lv->pszText[n] = 0;
        return static_cast<LRESULT>(n);
    }
    case LVM_SETITEMSTATE: {
        auto* lv = reinterpret_cast<const LVITEMW*>(lp);
        if (lv == nullptr)
            return FALSE;
        int item = static_cast<int>(static_cast<intptr_t>(wp));
        if (item == -1 && s.ownerData) {
            SetAllVirtual(h, s, lv->state, lv->stateMask);
            return TRUE;
        }
        if (item == -1) {
            for (int i = 0; i < Count(s); ++i)
                ChangeState(h, s, i, lv->state, lv->stateMask & ~LVIS_FOCUSED);
            return TRUE;
        }
        if (!Valid(s, item))
            return FALSE;
        // With single selection, the others lose theirs before this item gets it.
        if ((StyleOf(h) & LVS_SINGLESEL) && (lv->stateMask & lv->state & LVIS_SELECTED) && s.ownerData)
            DeselectAllBut(h, s, item, POINT{0, 0});
        else if ((StyleOf(h) & LVS_SINGLESEL) && (lv->stateMask & lv->state & LVIS_SELECTED))
            for (int i = 0; i < Count(s); ++i)
                if (i != item && (s.items[static_cast<size_t>(i)].state & LVIS_SELECTED))
                    ChangeState(h, s, i, 0, LVIS_SELECTED);
        return ChangeState(h, s, item, lv->state, lv->stateMask);
    }
    case LVM_GETITEMSTATE:
        return Valid(s, static_cast<int>(wp))
                   ? static_cast<LRESULT>(ItemState(h, s, static_cast<int>(wp), static_cast<UINT>(lp)))
                   : 0;
    case LVM_DELETEITEM:
        return DeleteItem(h, s, static_cast<int>(wp));
    case LVM_DELETEALLITEMS:
        return DeleteAll(h, s);
    case LVM_GETNEXTITEM:
        return NextItem(h, s, static_cast<int>(static_cast<intptr_t>(wp)), static_cast<UINT>(LOWORD(lp)));
    case LVM_GETSELECTEDCOUNT: {
        if (s.ownerData)
            return static_cast<LRESULT>(s.selected.Count());
        LRESULT n = 0;
        for (const Item& it : s.items)
            n += (it.state & LVIS_SELECTED) ? 1 : 0;
        return n;
    }
    case LVM_GETSELECTIONMARK:
        return s.mark;
    case LVM_SETSELECTIONMARK: {
        int old = s.mark;
        s.mark = static_cast<int>(lp);
        return old;
    }
    case LVM_GETITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lp);
        if (r == nullptr || !Valid(s, static_cast<int>(wp)) || s.columns.empty())
            return FALSE;
        *r = ItemRect(h, s, static_cast<int>(wp), r->left);
        return TRUE;
    }
    case LVM_GETSUBITEMRECT: {
        auto* r = reinterpret_cast<RECT*>(lp);
        if (r == nullptr || !Valid(s, static_cast<int>(wp)))
            return FALSE;
        // On the way in, top holds the sub-item and left the wanted part, so both are saved before
        // the rectangle is filled.
        int subItem = r->top, code = r->left;
        if (subItem == 0) {
            *r = ItemRect(h, s, static_cast<int>(wp), code == LVIR_BOUNDS ? LVIR_BOUNDS : code);
            return TRUE;
        }
        for (size_t c = 0; c < s.columns.size(); ++c)
            if (s.columns[c].subItem == subItem) {
                *r = CellRect(h, s, static_cast<int>(wp), static_cast<int>(c), code);
                if (code == LVIR_ICON)
                    r->right = r->left;
                return TRUE;
            }
        return FALSE;
    }
    case LVM_HITTEST:
    case LVM_SUBITEMHITTEST: {
        auto* info = reinterpret_cast<LVHITTESTINFO*>(lp);
        if (info == nullptr)
            return -1;
        HitTest(h, s, *info, msg == LVM_SUBITEMHITTEST);
        return info->iItem;
    }
    case LVM_ENSUREVISIBLE:
        EnsureVisible(h, s, static_cast<int>(wp), lp != 0);
        return Valid(s, static_cast<int>(wp));
    case LVM_SCROLL: {
        int dy = static_cast<int>(lp);
        // Pixels become whole rows, rounded away from 0: with rows of 20, a dy of 25 gives 44 / 20
        // = 2, -25 gives -2, and 20 gives exactly 1. Any nonzero distance therefore moves at least
        // one row.
        int rows = s.rowHeight > 0 ? (dy >= 0 ? (dy + s.rowHeight - 1) / s.rowHeight
                                              : -((-dy + s.rowHeight - 1) / s.rowHeight))
                                   : 0;
        ScrollTo(h, s, s.top + rows, s.xOff + static_cast<int>(static_cast<intptr_t>(wp)));
        return TRUE;
    }
    case LVM_GETTOPINDEX:
        // In group view the top line may be a header, so the nearest item below it is given, or
        // one above if none follows.
        return Grouped(s) ? ItemAtLine(s, s.top, 1) : s.top;
    case LVM_GETCOUNTPERPAGE:
        return PerPage(h, s);
    case LVM_GETORIGIN: {
        auto* p = reinterpret_cast<POINT*>(lp);
        if (p != nullptr)
            *p = POINT{s.xOff, s.top * s.rowHeight};
        return TRUE;
    }
    case LVM_ISITEMVISIBLE:
        // The added 1 includes the row that may be partly shown at the bottom.
        return Valid(s, static_cast<int>(wp)) && LineOfItem(s, static_cast<int>(wp)) >= s.top &&
               LineOfItem(s, static_cast<int>(wp)) < s.top + PerPage(h, s) + 1;
    case LVM_ENABLEGROUPVIEW: {
        if (s.ownerData)
            return -1;
        bool on = wp != 0;
        // The answer is 0 when nothing changes, 1 after a switch and -1 for an owner-data list.
        // The switch gives the lines new numbers, so the list goes back to the top.
        if (on == s.groupView)
            return 0;
        s.groupView = on;
        s.linesStale = true;
        s.top = 0;
        InvalidateRect(h, nullptr, TRUE);
        DeferScrollBars(h, s);
        return 1;
    }
    case LVM_ISGROUPVIEWENABLED:
        return s.groupView;
    case LVM_INSERTGROUP: {
        auto* g = reinterpret_cast<const LVGROUP*>(lp);
        if (g == nullptr || !(g->mask & LVGF_GROUPID) || s.ownerData)
            return -1;
        for (const Group& had : s.groups)
            if (had.id == g->iGroupId)
                return -1; // ids name one group
        Group added;
        added.id = g->iGroupId;
        if ((g->mask & LVGF_HEADER) && g->pszHeader != nullptr)
            added.header = g->pszHeader;
        // A negative position puts the group at the end, and one past the end is cut back to it.
        int at = static_cast<int>(wp) < 0 ? static_cast<int>(s.groups.size())
                                          : std::min(static_cast<int>(wp), static_cast<int>(s.groups.size()));
        s.groups.insert(s.groups.begin() + at, std::move(added));
        s.linesStale = true;
        InvalidateRect(h, nullptr, TRUE);
        DeferScrollBars(h, s);
        return at;
    }
    case LVM_REMOVEALLGROUPS:
        s.groups.clear();
        s.linesStale = true;
        s.top = std::clamp(s.top, 0, MaxTop(h, s));
        InvalidateRect(h, nullptr, TRUE);
        DeferScrollBars(h, s);
        return TRUE;
    case LVM_REDRAWITEMS:
        for (int i = std::max(0, static_cast<int>(wp)); i <= std::min(static_cast<int>(lp), Count(s) - 1);
             ++i)
            InvalidateItem(h, s, i);
        return TRUE;
    case LVM_INSERTCOLUMNW:
        return InsertColumn(h, s, static_cast<int>(wp), reinterpret_cast<const LVCOLUMNW*>(lp));
    case LVM_DELETECOLUMN: {
        int at = static_cast<int>(wp);
        if (at < 0 || at >= static_cast<int>(s.columns.size()))
            return FALSE;
        s.columns.erase(s.columns.begin() + at);
        SendMessageW(s.header, HDM_DELETEITEM, wp, 0);
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETCOLUMNW:
        return GetColumn(s, static_cast<int>(wp), reinterpret_cast<LVCOLUMNW*>(lp));
    case LVM_SETCOLUMNW: {
        auto* lc = reinterpret_cast<const LVCOLUMNW*>(lp);
        int at = static_cast<int>(wp);
        if (lc == nullptr || at < 0 || at >= static_cast<int>(s.columns.size()))
            return FALSE;
        // Column 0 keeps its left alignment here as it does on insertion. A new width is sent to
        // the header only and reaches s.columns through the header's change notification.
        Column& c = s.columns[static_cast<size_t>(at)];
        if (lc->mask & LVCF_FMT)
            c.fmt = at == 0 ? (lc->fmt & ~LVCFMT_JUSTIFYMASK) : lc->fmt;
        if ((lc->mask & LVCF_TEXT) && lc->pszText != nullptr)
            c.text = lc->pszText;
        if (lc->mask & LVCF_SUBITEM)
            c.subItem = lc->iSubItem;
        if (lc->mask & LVCF_IMAGE)
            c.image = lc->iImage;
        HDITEMW d = HeaderItemOf(c, HDI_TEXT | HDI_FORMAT | ((lc->mask & LVCF_IMAGE) ? HDI_IMAGE : 0));
        if (lc->mask & LVCF_WIDTH) {
            d.mask |= HDI_WIDTH;
            d.cxy = std::max(0, lc->cx);
        }
        SendMessageW(s.header, HDM_SETITEMW, wp, reinterpret_cast<LPARAM>(&d));
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETCOLUMNWIDTH:
        // The cast to an unsigned type turns a negative index into a very large one, so one
        // comparison covers both ends.
        return static_cast<size_t>(wp) < s.columns.size() ? s.columns[wp].width : 0;
    case LVM_SETCOLUMNWIDTH:
        // The low word is read as signed so that the special widths get through: 0xFFFF becomes
        // -1, which is LVSCW_AUTOSIZE.
        return SetColumnWidth(h, s, static_cast<int>(wp), static_cast<int>(static_cast<short>(LOWORD(lp))));
    case LVM_GETHEADER:
        return reinterpret_cast<LRESULT>(s.header);
    case LVM_SETCOLUMNORDERARRAY: {
        LRESULT ok = SendMessageW(s.header, HDM_SETORDERARRAY, wp, lp);
        InvalidateRect(h, nullptr, TRUE);
        return ok;
    }
    case LVM_GETCOLUMNORDERARRAY:
        return SendMessageW(s.header, HDM_GETORDERARRAY, wp, lp);
    case LVM_GETEXTENDEDLISTVIEWSTYLE:
        return static_cast<LRESULT>(s.exStyle);
    case LVM_SETEXTENDEDLISTVIEWSTYLE: {
        DWORD old = s.exStyle;
        // A mask of 0 stands for all the styles. Otherwise bits outside the mask are kept: old
        // 0x30 with mask 0x10 and value 0 gives 0x20.
        DWORD mask = wp != 0 ? static_cast<DWORD>(wp) : 0xFFFFFFFFu;
        s.exStyle = (old & ~mask) | (static_cast<DWORD>(lp) & mask);
        // The header has a style of its own for dragging columns, which is kept in step with the
        // list's extended style.
        if (s.header != nullptr) {
            LONG hs = GetWindowLongW(s.header, GWL_STYLE);
            hs = (s.exStyle & LVS_EX_HEADERDRAGDROP) ? (hs | static_cast<LONG>(HDS_DRAGDROP))
                                                     : (hs & ~static_cast<LONG>(HDS_DRAGDROP));
            SetWindowLongW(s.header, GWL_STYLE, hs);
        }
        InvalidateRect(h, nullptr, TRUE);
        return static_cast<LRESULT>(old);
    }
    case LVM_SETIMAGELIST: {
        HIMAGELIST* slot = wp == LVSIL_SMALL   ? &s.smallImages
                           : wp == LVSIL_STATE ? &s.stateImages
                                               : &s.normalImages;
        // The former list is handed back to the caller and not destroyed here. The row height is
        // worked out again, as it depends on the small icons.
        HIMAGELIST old = *slot;
        *slot = reinterpret_cast<HIMAGELIST>(lp);
        ComputeRowHeight(h, s);
        InvalidateRect(h, nullptr, TRUE);
        return reinterpret_cast<LRESULT>(old);
    }
    case LVM_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(wp == LVSIL_SMALL   ? s.smallImages
                                         : wp == LVSIL_STATE ? s.stateImages
                                                             : s.normalImages);
    case LVM_SETBKCOLOR:
        s.bkColor =
            lp == static_cast<LPARAM>(CLR_NONE) ? GetSysColor(COLOR_WINDOW) : static_cast<COLORREF>(lp);
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    case LVM_GETBKCOLOR:
        return s.bkColor;
    case LVM_SETTEXTCOLOR:
        s.textColor = static_cast<COLORREF>(lp);
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    case LVM_GETTEXTCOLOR:
        return s.textColor;
    case LVM_SETTEXTBKCOLOR:
        s.textBkColor = static_cast<COLORREF>(lp);
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    case LVM_GETTEXTBKCOLOR:
        return s.textBkColor;
    case LVM_SORTITEMS:
    case LVM_SORTITEMSEX:
        // The comparison function comes in lp and its extra value in wp.
        Sort(h, s, reinterpret_cast<PFNLVCOMPARE>(lp), static_cast<LPARAM>(wp), msg == LVM_SORTITEMSEX);
        return TRUE;
    case LVM_FINDITEMW:
        return FindItem(h, s, static_cast<int>(static_cast<intptr_t>(wp)),
                        reinterpret_cast<const LVFINDINFOW*>(lp));
    case LVM_GETSTRINGWIDTHW:
        return lp != 0 ? TextWidth(h, s, reinterpret_cast<LPCWSTR>(lp)) : 0;
    case LVM_EDITLABELW:
        return reinterpret_cast<LRESULT>(EditLabel(h, s, static_cast<int>(static_cast<intptr_t>(wp))));
    case LVM_GETEDITCONTROL:
        return reinterpret_cast<LRESULT>(s.edit);
    case LVM_CANCELEDITLABEL:
        EndEdit(h, s, false);
        return 0;
    case LVM_SETINSERTMARK: {
        auto* m = reinterpret_cast<const LVINSERTMARK*>(lp);
        // cbSize must match exactly; otherwise the message fails and the mark stays as it was.
        if (m == nullptr || m->cbSize != sizeof(LVINSERTMARK))
            return FALSE;
        if (Valid(s, s.insertMark))
            InvalidateRect(h, nullptr, TRUE);
        s.insertMark = m->iItem;
        s.insertAfter = (m->dwFlags & LVIM_AFTER) != 0;
        InvalidateRect(h, nullptr, TRUE);
        return TRUE;
    }
    case LVM_GETINSERTMARK: {
        auto* m = reinterpret_cast<LVINSERTMARK*>(lp);
        if (m == nullptr || m->cbSize != sizeof(LVINSERTMARK))
            return FALSE;
        m->iItem = s.insertMark;
        m->dwFlags = s.insertAfter ? LVIM_AFTER : 0;
        return TRUE;
    }
    case LVM_GETINSERTMARKRECT: {
        auto* r = reinterpret_cast<RECT*>(lp);
        if (r == nullptr || !Valid(s, s.insertMark))
            return FALSE;
        RECT row = ItemRect(h, s, s.insertMark, LVIR_BOUNDS);
        // The mark is two pixels high and straddles the edge between two rows: for a row from 40
        // to 60 it covers 39 to 41 before the item and 59 to 61 after it.
        int y = s.insertAfter ? row.bottom - 1 : row.top - 1;
        *r = RECT{row.left, y, row.right, y + 2};
        return TRUE;
    }
    case LVM_INSERTMARKHITTEST: {
        auto* pt = reinterpret_cast<const POINT*>(wp);
        auto* m = reinterpret_cast<LVINSERTMARK*>(lp);
        if (pt == nullptr || m == nullptr || m->cbSize != sizeof(LVINSERTMARK))
            return FALSE;
        RECT area = RowsArea(h, s);
        m->iItem = -1;
        m->dwFlags = 0;
        if (Count(s) == 0 || s.rowHeight <= 0)
            return TRUE;
        int offset = pt->y - area.top;
        int item = s.top + (offset >= 0 ? offset / s.rowHeight : -1);
        if (item < 0) {
            m->iItem = 0;
        } else if (item >= Count(s)) {
            m->iItem = Count(s) - 1;
            m->dwFlags = LVIM_AFTER;
        } else {
            m->iItem = item;
            // The lower half of a row means "after": with rows of 20, an offset of 45 leaves 5,
            // which is before the item, and 55 leaves 15, which is after it.
            m->dwFlags = (offset % s.rowHeight) >= s.rowHeight / 2 ? LVIM_AFTER : 0;
        }
        return TRUE;
    }
    case LVM_SETINSERTMARKCOLOR: {
        COLORREF old = s.insertMarkColor;
        s.insertMarkColor = static_cast<COLORREF>(lp);
        InvalidateRect(h, nullptr, TRUE);
        return old;
    }
    case LVM_GETINSERTMARKCOLOR:
        return s.insertMarkColor;
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

} // namespace

} // namespace NER::gui::listview

namespace NER::gui {

void RegisterListViewClassLocked() {
    // A class that is already there is left alone, so a second call changes nothing.
    if (FindClassLocked(WC_LISTVIEWW) != nullptr)
        return;
    // CS_DBLCLKS is needed for the double-click messages; without it the second press would arrive
    // as an ordinary one and ButtonDown would never report a double click.
    WNDCLASSEXW wc{sizeof wc,
                   CS_DBLCLKS,
                   listview::CALLBACK_ListViewProc,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   WC_LISTVIEWW,
                   nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
