// The "ComboBox" class and its "ComboLBox" list (behaviour in combobox.h).
#include "platform-gui/controls/combobox.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/controls/button-static-paint.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// Runs a drop-down control as a closed field, a popup list and, unless the style is drop-list, an
// edit child inside the field. One ComboState, kept on the field's window, holds the items, the
// selection and the open list's state; the list and the edit keep only the field's handle and look
// that state up for each message. Keys, presses and typing lead to Open, Close, MoveSelection and
// OnEditCommand, which change the state, invalidate what shows it and tell the parent by
// WM_COMMAND. The parent handles that synchronously and may destroy the control, so code that goes
// on afterwards looks the state up again. ListPlace has to run before the list's geometry is used,
// because it sets the row count and bars the other helpers read.
const char kComboKey = 0;
// The three keys all hold 0; only their addresses are used, to tell apart the kinds of state
// attached to a window.
const char kListKey = 0;
const char kEditKey = 0;
constexpr int kEditId = 1001;
constexpr int kDefaultMinVisible = 30;
constexpr int kEdge = 2; // the sunken edge round the control
constexpr int kHorizontalStep = 8;
constexpr int kWheelRows = 3;

struct Item {
    std::u16string text;
    LPARAM data = 0;
};

// Indices into items use -1 for none. Inserting, deleting or clearing items has to adjust sel, hot
// and top along with the vector, since the painting code indexes items with sel and top directly.
struct ComboState {
    std::vector<Item> items;
    int sel = -1;
    // Null for a drop-list, and null again once the edit has been destroyed, so each use checks
    // it. Its presence also decides whether the field's text comes from the edit or from the
    // selected item.
    HWND edit = nullptr;
    HWND list = nullptr;
    HFONT font = nullptr;
    int itemHeight = 13;  // a row of the list
    int fieldHeight = 15; // the field inside the edge
    // Despite the name this is the cap on the rows shown: ListPlace shows as many rows as there
    // are items, from 1 up to this number.
    int minVisible = kDefaultMinVisible;
    // A lower bound for the list's width. ListPlace takes the larger of this and the control's own
    // width, so 0 means as wide as the control.
    int droppedWidth = 0;
    int horizontalExtent = 0;
    // Only WS_HSCROLL is tested later on; the vertical bar depends just on whether there are more
    // items than rows.
    DWORD listBars = 0; // WS_VSCROLL and WS_HSCROLL as made: the list's, never the control's
    bool extendedUi = false;
    bool focused = false;
    bool settingText = false; // the control sets the edit's text: no CBN_EDIT* for it
    // The open list.
    bool dropped = false;
    // Separate from sel: moving the mouse changes only hot, and Close copies it to sel when the
    // user chooses. The keys move both together.
    int hot = -1;    // the highlighted row
    int top = 0;     // the first row shown
    int scrollX = 0; // pixels scrolled sideways
    int rows = 1;    // rows shown
    bool vbar = false;
    bool hbar = false;
    bool armed = false;       // the press that opened the list is still held
    bool dragEntered = false; // ... and the pointer has been over a row since
    bool listPressed = false; // a press on a row of the list is held
    bool thumbDrag = false;
    int thumbGrab = 0;        // the pointer's offset into the thumb
    // 0 means no grab is held. The id is kept here so that the release names the same surface as
    // the grab did.
    NerSurfaceId grabbed = 0; // the list's surface while it holds the display's pointer grab
};

struct ListState {
    HWND combo = nullptr;
};

// Ties the subclassed edit to its field. The previous procedure is the edit's own, and messages
// the hook does not use up have to reach it.
struct EditHook {
    HWND combo = nullptr;
    WNDPROC previous = nullptr;
};

// Gives null before WM_NCCREATE has made the state and after WM_NCDESTROY has cleared it, so a
// null result is how callers learn that the control is gone.
ComboState* StateOf(HWND h) {
    return NerWindowState<ComboState>(h, &kComboKey);
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

// The drop-down kind sits in the low two bits of the style, and CBS_DROPDOWNLIST has both set, so
// the bits must be compared as a value and not tested singly.
bool IsDropList(HWND h) {
    return (StyleOf(h) & 3) == CBS_DROPDOWNLIST;
}

// Folds only the ASCII letters a to z; 'a' (97) becomes 'A' (65). Accented and other letters
// compare by their exact code.
char16_t Fold(char16_t c) {
    return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
}

// Orders by code unit after folding to upper case, and a text that is a prefix of the other comes
// first: "ab" against "ABC" gives -1. Since folding goes upwards, '_' (95) sorts after every ASCII
// letter.
int CompareBlind(const std::u16string& a, const std::u16string& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        char16_t x = Fold(a[i]), y = Fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// An empty prefix matches any text, so callers for whom empty means no match must test for that
// first.
bool StartsBlind(const std::u16string& text, const std::u16string& prefix) {
    return prefix.size() <= text.size() && CompareBlind(text.substr(0, prefix.size()), prefix) == 0;
}

// The first item after `after` (-1: from the start) that matches, round the end; CB_ERR.
int Find(const ComboState& s, int after, const std::u16string& what, bool exact) {
    int n = static_cast<int>(s.items.size());
    if (n == 0)
        return static_cast<int>(CB_ERR);
    // An index out of range restarts the search from the top rather than failing.
    int start = after < -1 || after >= n ? -1 : after;
    // Goes through all n items once and comes to the starting item last. With 5 items and after =
    // 3 the order is 4, 0, 1, 2, 3, so a lone match is found again even when it is already the
    // current item.
    for (int k = 1; k <= n; ++k) {
        int i = (start + k) % n;
        const std::u16string& t = s.items[static_cast<size_t>(i)].text;
        if (exact ? CompareBlind(t, what) == 0 : StartsBlind(t, what))
            return i;
    }
    return static_cast<int>(CB_ERR);
}

// Sends the code synchronously and returns whether the control still exists afterwards, as the
// parent's handler may have destroyed it. On false the caller must not touch its ComboState again.
bool Notify(HWND h, WORD code) {
    HWND parent = GetParent(h);
    if (parent != nullptr)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(h)), code),
                     reinterpret_cast<LPARAM>(h));
    return StateOf(h) != nullptr;
}

HFONT FontOf(const ComboState& s) {
    return s.font != nullptr ? s.font : reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

int ScrollBarWidth() {
    return GetSystemMetrics(SM_CXVSCROLL);
}

// The field plus the edge and one pixel at top and bottom. A fieldHeight of 15 gives 15 + 4 + 2 =
// 21, and ItemRect takes the same 3 pixels off each end to get back to 15.
int ClosedHeight(const ComboState& s) {
    return s.fieldHeight + 2 * kEdge + 2;
}

// As wide as a vertical scroll bar and inside the edge. In a client area 100 wide with a 17-pixel
// bar it runs from 81 to 98. The max keeps the left side from passing the edge when the control is
// narrower than the button.
RECT ButtonRect(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    return RECT{std::max(rc.left + kEdge, rc.right - kEdge - ScrollBarWidth()), rc.top + kEdge,
                rc.right - kEdge, rc.bottom - kEdge};
}

// The field's item (the edit's place): inside the edge with a pixel round it.
RECT ItemRect(HWND h) {
    RECT rc;
    GetClientRect(h, &rc);
    RECT b = ButtonRect(h);
    return RECT{rc.left + kEdge + 1, rc.top + kEdge + 1, std::max(rc.left + kEdge + 1, b.left - 1),
                rc.bottom - kEdge - 1};
}

// Derives both heights from the font and so overwrites any set by CB_SETITEMHEIGHT. The old font
// is selected back before the DC is released, and the height is at least 1 because rows are
// stacked and hit-tested by it.
void MeasureFont(HWND h, ComboState& s) {
    HDC dc = GetDC(h);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(FontOf(s)));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    SelectObject(dc, old);
    ReleaseDC(h, dc);
    s.itemHeight = std::max<int>(1, tm.tmHeight);
    s.fieldHeight = s.itemHeight + 2;
}

// Brings the window to the closed height whatever height it was created with. The test avoids a
// needless round of position and size messages when nothing would change.
void FitHeight(HWND h, const ComboState& s) {
    RECT r;
    GetWindowRect(h, &r);
    if (r.bottom - r.top != ClosedHeight(s))
        SetWindowPos(h, nullptr, 0, 0, r.right - r.left, ClosedHeight(s),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PlaceEdit(HWND h, const ComboState& s) {
    if (s.edit == nullptr)
        return;
    RECT r = ItemRect(h);
    SetWindowPos(s.edit, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

// Puts text in the edit as the control, not the user.
void SetEditText(ComboState& s, const std::u16string& text) {
    if (s.edit == nullptr)
        return;
    // SetWindowTextW makes the edit send its change notifications before it returns. The flag
    // makes OnEditCommand drop them, which would otherwise search for the text again and report
    // typing to the parent.
    s.settingText = true;
    SetWindowTextW(s.edit, text.c_str());
    s.settingText = false;
    SendMessageW(s.edit, EM_SETSEL, 0, -1);
}

// Sets the selection without telling the parent, so messages from the program and actions by the
// user can share it; callers acting for the user send CBN_SELCHANGE themselves. An index out of
// range clears both the selection and the edit.
void Select(HWND h, ComboState& s, int index) {
    s.sel = index >= 0 && index < static_cast<int>(s.items.size()) ? index : -1;
    SetEditText(s, s.sel >= 0 ? s.items[static_cast<size_t>(s.sel)].text : std::u16string());
    InvalidateRect(h, nullptr, FALSE);
}

// --- the list's geometry ---

RECT ListInner(const ComboState& s) {
    RECT rc{};
    if (s.list != nullptr)
        GetClientRect(s.list, &rc);
    // Takes off the one-pixel frame that PaintList draws. ListPlace adds the matching 2 pixels to
    // the height.
    InflateRect(&rc, -1, -1);
    return rc;
}

// What is left for items once the bars have taken their strips. The bars are laid out from this
// rectangle, so painting and hit testing agree as long as both start here.
RECT RowsRect(const ComboState& s) {
    RECT r = ListInner(s);
    if (s.vbar)
        r.right -= ScrollBarWidth();
    if (s.hbar)
        r.bottom -= GetSystemMetrics(SM_CYHSCROLL);
    return r;
}

// Ends at the bottom of the rows and not of the list, which leaves the corner square free when
// both bars show.
RECT VBarRect(const ComboState& s) {
    RECT in = ListInner(s);
    RECT rows = RowsRect(s);
    return RECT{rows.right, in.top, in.right, rows.bottom};
}

RECT HBarRect(const ComboState& s) {
    RECT rows = RowsRect(s);
    return RECT{rows.left, rows.bottom, rows.right, ListInner(s).bottom};
}

// The last first row that still fills the list: 50 items in 30 rows give 20. It is 0 when
// everything fits.
int MaxTop(const ComboState& s) {
    return std::max(0, static_cast<int>(s.items.size()) - s.rows);
}

// How far the rows can move sideways: an extent of 260 in rows 200 wide gives 60.
int MaxScrollX(const ComboState& s) {
    RECT rows = RowsRect(s);
    return std::max(0, s.horizontalExtent - static_cast<int>(rows.right - rows.left));
}

// The thumb of a bar along [from, to) (the arrows excluded) for pos of max, a page of page.
void Thumb(int from, int to, int pos, int max, int page, int total, int& start, int& length) {
    int track = std::max(0, to - from);
    // The thumb's share of the track is page / total, but at least 8 pixels so that it can be
    // grabbed, and never more than the track itself.
    length = total > 0 ? std::max(8, track * page / std::max(1, total)) : track;
    length = std::min(length, track);
    // The position is spread over the room the thumb leaves free. From 17 to 117 with pos 5, max
    // 20, page 10 and total 30, the length is 100 * 10 / 30 = 33 and the start is 17 + 67 * 5 / 20
    // = 33.
    start = from + (max > 0 ? (track - length) * pos / max : 0);
}

void VThumb(const ComboState& s, int& start, int& length) {
    RECT b = VBarRect(s);
    // The arrows are squares as deep as the bar is wide. PressBar, DragThumb and PaintBar use the
    // same measure, so it has to change in all of them together.
    int arrow = b.right - b.left;
    Thumb(b.top + arrow, b.bottom - arrow, s.top, MaxTop(s), s.rows, static_cast<int>(s.items.size()), start,
          length);
}

void HThumb(const ComboState& s, int& start, int& length) {
    RECT b = HBarRect(s);
    int arrow = b.bottom - b.top;
    RECT rows = RowsRect(s);
    Thumb(b.left + arrow, b.right - arrow, s.scrollX, MaxScrollX(s), rows.right - rows.left,
          std::max<int>(s.horizontalExtent, rows.right - rows.left), start, length);
}

// Keeps top within 0 to MaxTop, so callers may pass positions beyond either end, and repaints only
// on a real change.
void SetTop(ComboState& s, int top) {
    top = std::clamp(top, 0, MaxTop(s));
    if (top != s.top) {
        s.top = top;
        if (s.list != nullptr)
            InvalidateRect(s.list, nullptr, FALSE);
    }
}

// Scrolls by the least amount that brings the row into view. With top 0 and 30 rows, row 35 makes
// top 6, which puts it on the last line. A row of -1 changes nothing.
void ShowRow(ComboState& s, int row) {
    if (row < 0)
        return;
    if (row < s.top)
        SetTop(s, row);
    else if (row >= s.top + s.rows)
        SetTop(s, row - s.rows + 1);
}

// Gives -1 for points on the bars or the frame, outside the list, or in the blank space below the
// last item. With top 4 and rows 13 high, a point 30 pixels down is row 4 + 30 / 13 = 6.
int RowAt(const ComboState& s, POINT pt) {
    RECT rows = RowsRect(s);
    if (!PtInRect(&rows, pt))
        return -1;
    int row = s.top + (pt.y - rows.top) / std::max(1, s.itemHeight);
    return row < static_cast<int>(s.items.size()) ? row : -1;
}

// Where the list shows (screen), and its rows and bars then.
RECT ListPlace(HWND h, ComboState& s) {
    RECT combo;
    GetWindowRect(h, &combo);
    int count = static_cast<int>(s.items.size());
    // An empty list still gets one blank row. 50 items under a cap of 30 give 30 rows and a
    // vertical bar, and with rows 13 high a height of 30 * 13 + 2 = 392.
    s.rows = std::clamp(count, 1, std::max(1, s.minVisible));
    s.vbar = count > s.rows;
    int width = std::max<int>(combo.right - combo.left, s.droppedWidth);
    int rowsWidth = width - 2 - (s.vbar ? ScrollBarWidth() : 0);
    // Settled after vbar, since the vertical bar narrows the rows and can by itself make the
    // extent too wide for them.
    s.hbar = (s.listBars & WS_HSCROLL) && s.horizontalExtent > rowsWidth;
    int height = s.rows * s.itemHeight + 2 + (s.hbar ? GetSystemMetrics(SM_CYHSCROLL) : 0);
    RECT r{combo.left, combo.bottom, combo.left + width, combo.bottom + height};
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    // The list goes above the control only if it would pass the bottom of the work area and fits
    // entirely above; if it fits on neither side it stays below.
    if (GetMonitorInfoW(MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST), &mi) && r.bottom > mi.rcWork.bottom &&
        combo.top - height >= mi.rcWork.top)
        OffsetRect(&r, 0, combo.top - height - r.top);
    return r;
}

// --- opening and closing ---

// While the list shows it holds the display's pointer grab, so that a press outside the
// program reaches it and closes it; the grab goes whenever the list closes.
void GrabPointer(ComboState& s) {
    NerSurfaceId id = 0;
    {
        // The lock covers only reading the surface id from the window. It is let go at the end of
        // this block, before the call into the backend, which gets the id by value.
        UserLock lock;
        Window* w = ValidWindow(s.list);
        id = w != nullptr ? w->surface : 0;
    }
    if (id == 0)
        return;
    s.grabbed = id;
    BackendCall([id](INerGuiBackend& b) { b.GrabPointer(id); });
}

void UngrabPointer(ComboState& s) {
    if (s.grabbed == 0)
        return;
    // The id is cleared before the call, so a second release, such as WM_DESTROY after Close, does
    // nothing.
    NerSurfaceId id = s.grabbed;
    s.grabbed = 0;
    BackendCall([id](INerGuiBackend& b) { b.UngrabPointer(id); });
}

void Open(HWND h) {
    ComboState* s = StateOf(h);
    if (s == nullptr || s->dropped || s->list == nullptr)
        return;
    // Sent before anything is measured, so a parent that fills the list in its CBN_DROPDOWN
    // handler gets a list sized for the new items.
    if (!Notify(h, CBN_DROPDOWN))
        return;
    s = StateOf(h);
    RECT r = ListPlace(h, *s);
    s->dropped = true;
    s->hot = s->sel;
    s->scrollX = 0;
    // A top kept from the last opening may be too large for the items and rows as they are now, so
    // it is clamped after ListPlace has set the rows.
    s->top = std::clamp(s->top, 0, MaxTop(*s));
    // SWP_NOACTIVATE leaves activation and focus where they are. If showing the list took the
    // focus, FocusOut would close it at once.
    SetWindowPos(s->list, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    ShowRow(*s, s->hot);
    InvalidateRect(s->list, nullptr, FALSE);
    InvalidateRect(h, nullptr, FALSE);
    // With the capture, moves, releases and presses outside the list also come to ListProc, which
    // is how a press elsewhere closes it.
    SetCapture(s->list);
    GrabPointer(*s);
}

void Close(HWND h, bool choose) {
    ComboState* s = StateOf(h);
    if (s == nullptr || !s->dropped)
        return;
    // Cleared first because hiding the list and releasing the capture send messages back here;
    // WM_CAPTURECHANGED would otherwise call Close again and report a cancel.
    s->dropped = false;
    s->armed = s->dragEntered = s->listPressed = s->thumbDrag = false;
    int before = s->sel;
    // With no row highlighted the selection stays as it was, even when the user accepted.
    if (choose && s->hot >= 0 && s->hot != s->sel)
        Select(h, *s, s->hot);
    UngrabPointer(*s);
    ShowWindow(s->list, SW_HIDE);
    if (GetCapture() == s->list)
        ReleaseCapture();
    InvalidateRect(h, nullptr, FALSE);
    // Settled before the notifications, whose handlers may alter the selection themselves. Keys
    // that moved the selection while the list was open have already sent CBN_SELCHANGE, so sel
    // equals before here and it is not sent twice.
    bool changed = StateOf(h) != nullptr && StateOf(h)->sel != before;
    // The parent hears how the list ended, then CBN_CLOSEUP, then CBN_SELCHANGE if there was a
    // change. Each step goes on only if the control outlived the one before.
    if (!Notify(h, choose ? CBN_SELENDOK : CBN_SELENDCANCEL) || !Notify(h, CBN_CLOSEUP))
        return;
    if (changed)
        Notify(h, CBN_SELCHANGE);
}

// A new selection by the user's keys: selected, shown, CBN_SELCHANGE.
void MoveSelection(HWND h, ComboState& s, int to) {
    int n = static_cast<int>(s.items.size());
    if (n == 0)
        return;
    to = std::clamp(to, 0, n - 1);
    // Pressing Down on the last item clamps to the same index and sends nothing. In an open list
    // the highlight must match too: with sel 2 and the mouse on 3, Up goes to 2 and still has to
    // move the highlight back.
    if (to == s.sel && (!s.dropped || to == s.hot))
        return;
    Select(h, s, to);
    if (s.dropped) {
        s.hot = to;
        ShowRow(s, to);
        InvalidateRect(s.list, nullptr, FALSE);
    }
    Notify(h, CBN_SELCHANGE);
}

// The keys of the control and of its edit; true when the control took the key.
bool OnKey(HWND h, UINT msg, WPARAM vk, bool fromEdit) {
    ComboState* s = StateOf(h);
    if (s == nullptr)
        return false;
    // With Alt held the arrows arrive as WM_SYSKEYDOWN and toggle the list; other Alt keys are
    // left to the caller, so menu shortcuts still work.
    bool alt = msg == WM_SYSKEYDOWN;
    if (alt) {
        if (vk != VK_DOWN && vk != VK_UP)
            return false;
        if (s->dropped)
            Close(h, true);
        else
            Open(h);
        return true;
    }
    if (vk == VK_F4) {
        if (s->extendedUi)
            return false;
        if (s->dropped)
            Close(h, true);
        else
            Open(h);
        return true;
    }
    // In an open list the keys go on from the highlighted row, which the mouse may have moved away
    // from the selection.
    int from = s->dropped ? (s->hot >= 0 ? s->hot : s->sel) : s->sel;
    int page = std::max(1, s->rows - 1);
    // While closed, rows may be out of date from an earlier opening, so the page comes from the
    // item count and the cap. 50 items under a cap of 30 move by 29, keeping one row in common,
    // and the step is never below 1.
    if (!s->dropped)
        page = std::max(1, std::clamp(static_cast<int>(s->items.size()), 1, s->minVisible) - 1);
    switch (vk) {
    case VK_RETURN:
        // Enter and Escape are taken only while the list is open; otherwise they go on to their
        // usual handling.
        if (!s->dropped)
            return false;
        Close(h, true);
        return true;
    case VK_ESCAPE:
        if (!s->dropped)
            return false;
        Close(h, false);
        return true;
    case VK_DOWN:
        if (!s->dropped && s->extendedUi) {
            Open(h);
            return true;
        }
        // With nothing selected from is -1, so Down lands on item 0. MoveSelection clamps the far
        // end.
        MoveSelection(h, *s, from + 1);
        return true;
    case VK_UP:
        MoveSelection(h, *s, from < 0 ? 0 : from - 1);
        return true;
    case VK_RIGHT:
    case VK_LEFT:
        // In an edit, Left, Right, Home and End belong to the caret, so they are refused here and
        // the hook passes them on.
        if (fromEdit)
            return false;
        MoveSelection(h, *s, vk == VK_RIGHT ? from + 1 : (from < 0 ? 0 : from - 1));
        return true;
    case VK_NEXT:
        MoveSelection(h, *s, from + page);
        return true;
    case VK_PRIOR:
        MoveSelection(h, *s, from < 0 ? 0 : from - page);
        return true;
    case VK_HOME:
    case VK_END:
        if (fromEdit)
            return false;
        MoveSelection(h, *s, vk == VK_HOME ? 0 : static_cast<int>(s->items.size()) - 1);
        return true;
    default:
        return false;
    }
}

// Reached from the field or from the edit's hook. The focused flag makes one CBN_SETFOCUS out of
// the two windows' focus messages.
void FocusIn(HWND h) {
    ComboState* s = StateOf(h);
    if (s == nullptr || s->focused)
        return;
    s->focused = true;
    InvalidateRect(h, nullptr, FALSE);
    Notify(h, CBN_SETFOCUS);
}

void FocusOut(HWND h, HWND to) {
    ComboState* s = StateOf(h);
    // Focus passing between the field and its own edit is not a loss: the list stays open and the
    // parent hears nothing.
    if (s == nullptr || !s->focused || to == h || (to != nullptr && to == s->edit))
        return;
    if (s->dropped)
        Close(h, false);
    // Close has notified the parent, so the earlier pointer may no longer be good.
    s = StateOf(h);
    if (s == nullptr)
        return;
    s->focused = false;
    InvalidateRect(h, nullptr, FALSE);
    Notify(h, CBN_KILLFOCUS);
}

// What the user typed in the edit: the selection follows the text, the parent hears of it.
void OnEditCommand(HWND h, ComboState& s, WORD code) {
    if (s.settingText)
        return;
    // CBN_EDITUPDATE goes out before the selection has been matched to the new text; that happens
    // with the EN_CHANGE that follows.
    if (code == EN_UPDATE) {
        Notify(h, CBN_EDITUPDATE);
        return;
    }
    if (code != EN_CHANGE)
        return;
    std::u16string text = NerWindowText(s.edit);
    int exact = Find(s, -1, text, true);
    // Only a whole match selects, while a prefix is enough to highlight. With the items "Red" and
    // "Green", typing "gr" leaves sel at -1 and sets hot to 1.
    s.sel = exact >= 0 ? exact : -1;
    if (s.dropped) {
        // Empty text is tested first because it would count as a prefix of item 0.
        int prefix = text.empty() ? -1 : Find(s, -1, text, false);
        s.hot = prefix >= 0 ? prefix : -1;
        ShowRow(s, s.hot);
        InvalidateRect(s.list, nullptr, FALSE);
    }
    Notify(h, CBN_EDITCHANGE);
}

// --- painting ---

void PaintCombo(HWND h, HDC hdc) {
    ComboState* s = StateOf(h);
    if (s == nullptr)
        return;
    bool enabled = IsWindowEnabled(h) != FALSE;
    RECT rc;
    GetClientRect(h, &rc);
    int saved = SaveDC(hdc);
    SelectObject(hdc, reinterpret_cast<HGDIOBJ>(FontOf(*s)));
    // The brush is asked for before any text colour is set here, so that colours the parent puts
    // in the DC are overridden only for the highlighted and disabled cases below.
    HBRUSH ground = NerControlBrush(h, hdc, enabled ? WM_CTLCOLOREDIT : WM_CTLCOLORSTATIC);
    RECT field = rc;
    InflateRect(&field, -kEdge, -kEdge);
    FillRect(hdc, &field, ground);
    RECT edge = rc;
    DrawEdge(hdc, &edge, EDGE_SUNKEN, BF_RECT);
    if (IsDropList(h)) {
        RECT item = ItemRect(h);
        // The field is highlighted only while closed; once the list is open its own row carries
        // the highlight.
        bool show = s->focused && !s->dropped;
        if (show) {
            FillRect(hdc, &item, GetSysColorBrush(COLOR_HIGHLIGHT));
            SetTextColor(hdc, GetSysColor(COLOR_HIGHLIGHTTEXT));
        } else if (!enabled) {
            SetTextColor(hdc, GetSysColor(COLOR_GRAYTEXT));
        }
        SetBkMode(hdc, TRANSPARENT);
        if (s->sel >= 0) {
            // Window width - item width is all a combo adds to its text when it is sized to
            // its items, so a text as wide as the item must show whole: it keeps a pixel off
            // the focus frame and takes the pixel between the item and the button.
            RECT text = item;
            text.left += 1;
            text.right += 1;
            std::u16string t = s->items[static_cast<size_t>(s->sel)].text;
            DrawTextW(hdc, t.c_str(), static_cast<int>(t.size()), &text,
                      DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        }
        if (show)
            DrawFocusRect(hdc, &item);
    }
    RECT button = ButtonRect(h);
    DrawFrameControl(hdc, &button, DFC_SCROLL,
                     DFCS_SCROLLCOMBOBOX | (s->dropped ? DFCS_PUSHED : 0) | (enabled ? 0 : DFCS_INACTIVE));
    RestoreDC(hdc, saved);
}

void PaintBar(HDC hdc, RECT bar, bool vertical, int thumbStart, int thumbLength) {
    int arrow = vertical ? bar.right - bar.left : bar.bottom - bar.top;
    RECT first = bar, second = bar;
    // Each arrow is a square at one end of the bar, and the track is what lies between. The thumb
    // position handed in is already in the list's client coordinates.
    if (vertical) {
        first.bottom = first.top + arrow;
        second.top = second.bottom - arrow;
    } else {
        first.right = first.left + arrow;
        second.left = second.right - arrow;
    }
    RECT track = vertical ? RECT{bar.left, first.bottom, bar.right, second.top}
                          : RECT{first.right, bar.top, second.left, bar.bottom};
    FillRect(hdc, &track, GetSysColorBrush(COLOR_SCROLLBAR));
    DrawFrameControl(hdc, &first, DFC_SCROLL, vertical ? DFCS_SCROLLUP : DFCS_SCROLLLEFT);
    DrawFrameControl(hdc, &second, DFC_SCROLL, vertical ? DFCS_SCROLLDOWN : DFCS_SCROLLRIGHT);
    RECT thumb = vertical ? RECT{bar.left, thumbStart, bar.right, thumbStart + thumbLength}
                          : RECT{thumbStart, bar.top, thumbStart + thumbLength, bar.bottom};
    if (thumbLength > 0) {
        FillRect(hdc, &thumb, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(hdc, &thumb, EDGE_RAISED, BF_RECT);
    }
}

void PaintList(HWND list, HDC hdc) {
    auto* ls = NerWindowState<ListState>(list, &kListKey);
    ComboState* s = ls != nullptr ? StateOf(ls->combo) : nullptr;
    if (s == nullptr)
        return;
    RECT rc;
    GetClientRect(list, &rc);
    int saved = SaveDC(hdc);
    SelectObject(hdc, reinterpret_cast<HGDIOBJ>(FontOf(*s)));
    FrameRect(hdc, &rc, GetSysColorBrush(COLOR_WINDOWFRAME));
    RECT rows = RowsRect(*s);
    FillRect(hdc, &rows, GetSysColorBrush(COLOR_WINDOW));
    // Keeps scrolled text and a partly visible last row off the frame and the bars.
    IntersectClipRect(hdc, rows.left, rows.top, rows.right, rows.bottom);
    SetBkMode(hdc, TRANSPARENT);
    // One row more than fits is drawn, and the clip cuts it, so a strip left under the last whole
    // row is not blank while items remain.
    for (int i = s->top; i < static_cast<int>(s->items.size()) && i < s->top + s->rows + 1; ++i) {
        RECT row{rows.left, rows.top + (i - s->top) * s->itemHeight, rows.right,
                 rows.top + (i - s->top + 1) * s->itemHeight};
        bool hot = i == s->hot;
        if (hot)
            FillRect(hdc, &row, GetSysColorBrush(COLOR_HIGHLIGHT));
        SetTextColor(hdc, GetSysColor(hot ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
        RECT text = row;
        // Scrolling sideways moves the text's start left: with scrollX 8 it begins 6 pixels before
        // the row. The right side is then widened to the full extent so that the text is not cut
        // at the row's width.
        text.left += 2 - s->scrollX;
        text.right = std::max<int>(text.right, text.left + s->horizontalExtent);
        const std::u16string& t = s->items[static_cast<size_t>(i)].text;
        DrawTextW(hdc, t.c_str(), static_cast<int>(t.size()), &text,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    }
    // The clip must be gone before the bars are drawn, as they lie outside the rows.
    RestoreDC(hdc, saved);
    if (s->vbar) {
        int start = 0, length = 0;
        VThumb(*s, start, length);
        PaintBar(hdc, VBarRect(*s), true, start, length);
    }
    if (s->hbar) {
        int start = 0, length = 0;
        HThumb(*s, start, length);
        PaintBar(hdc, HBarRect(*s), false, start, length);
        if (s->vbar) {
            // The square where the two bars meet belongs to neither, so it is filled on its own.
            RECT corner{HBarRect(*s).right, HBarRect(*s).top, VBarRect(*s).right, HBarRect(*s).bottom};
            FillRect(hdc, &corner, GetSysColorBrush(COLOR_BTNFACE));
        }
    }
}

// --- the list's mouse ---

void SetScrollX(ComboState& s, int x) {
    x = std::clamp(x, 0, MaxScrollX(s));
    if (x != s.scrollX) {
        s.scrollX = x;
        InvalidateRect(s.list, nullptr, FALSE);
    }
}

// A press on one of the bars: true when it was on one.
bool PressBar(ComboState& s, POINT pt) {
    if (s.vbar) {
        RECT b = VBarRect(s);
        if (PtInRect(&b, pt)) {
            int arrow = b.right - b.left, start = 0, length = 0;
            VThumb(s, start, length);
            // An arrow moves one row and the track beside the thumb one page of rows. SetTop
            // clamps, so a press at either end does no harm.
            if (pt.y < b.top + arrow)
                SetTop(s, s.top - 1);
            else if (pt.y >= b.bottom - arrow)
                SetTop(s, s.top + 1);
            else if (pt.y < start)
                SetTop(s, s.top - s.rows);
            else if (pt.y >= start + length)
                SetTop(s, s.top + s.rows);
            else {
                s.thumbDrag = true;
                // Remembering where the thumb was gripped keeps it from jumping to put its top
                // under the pointer on the first move.
                s.thumbGrab = pt.y - start;
            }
            return true;
        }
    }
    if (s.hbar) {
        RECT b = HBarRect(s);
        if (PtInRect(&b, pt)) {
            int arrow = b.bottom - b.top, start = 0, length = 0;
            HThumb(s, start, length);
            RECT rows = RowsRect(s);
            if (pt.x < b.left + arrow)
                SetScrollX(s, s.scrollX - kHorizontalStep);
            else if (pt.x >= b.right - arrow)
                SetScrollX(s, s.scrollX + kHorizontalStep);
            else if (pt.x < start)
                SetScrollX(s, s.scrollX - (rows.right - rows.left));
            else if (pt.x >= start + length)
                SetScrollX(s, s.scrollX + (rows.right - rows.left));
            // A press on the horizontal thumb itself moves nothing, but it still counts as on the
            // bar so that it is not taken for a row.
            return true;
        }
    }
    return false;
}

// The inverse of Thumb: it turns the pointer's place back into a first row.
void DragThumb(ComboState& s, POINT pt) {
    RECT b = VBarRect(s);
    int arrow = b.right - b.left, start = 0, length = 0;
    VThumb(s, start, length);
    int track = (b.bottom - arrow) - (b.top + arrow) - length;
    if (track <= 0)
        return;
    int at = pt.y - s.thumbGrab - (b.top + arrow);
    // Half the track is added to round to the nearest row. With 67 pixels free and MaxTop 20, a
    // thumb 30 pixels along gives (600 + 33) / 67 = 9. Positions past the ends are clamped by
    // SetTop.
    SetTop(s, (at * MaxTop(s) + track / 2) / track);
}

LRESULT ListMouse(HWND list, HWND combo, ComboState& s, UINT msg, LPARAM lp) {
    POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    RECT rc;
    GetClientRect(list, &rc);
    switch (msg) {
    case WM_MOUSEMOVE: {
        if (s.thumbDrag) {
            DragThumb(s, pt);
            return 0;
        }
        int row = RowAt(s, pt);
        // Off the rows the last highlight stays, so leaving the list with the mouse does not lose
        // it.
        if (row >= 0) {
            if (s.armed)
                s.dragEntered = true;
            if (row != s.hot) {
                s.hot = row;
                InvalidateRect(list, nullptr, FALSE);
            }
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        // A new press ends the gesture that opened the list, so the coming release has to be
        // judged by this press alone.
        s.armed = s.dragEntered = false;
        if (!PtInRect(&rc, pt)) {
            // A press anywhere else closes the list, and is spent doing it.
            Close(combo, false);
            return 0;
        }
        if (PressBar(s, pt))
            return 0;
        if (int row = RowAt(s, pt); row >= 0) {
            s.hot = row;
            s.listPressed = true;
            InvalidateRect(list, nullptr, FALSE);
        }
        return 0;
    case WM_LBUTTONUP: {
        if (s.thumbDrag) {
            s.thumbDrag = false;
            return 0;
        }
        int row = RowAt(s, pt);
        // A release chooses only after a press on a row, or after the opening press was dragged
        // over one. A plain click on the button therefore leaves the list open when its button
        // comes up.
        bool choose = row >= 0 && (s.listPressed || s.dragEntered);
        s.armed = s.dragEntered = s.listPressed = false;
        if (choose) {
            s.hot = row;
            Close(combo, true);
        }
        return 0;
    }
    default:
        return 0;
    }
}

void Wheel(ComboState& s, WPARAM wp) {
    // A full notch of 120 away from the user moves up 3 rows. Multiplying first lets part of a
    // notch count: 40 gives 3 * 40 / 120 = 1 row, while 30 gives 0.
    SetTop(s, s.top - kWheelRows * GET_WHEEL_DELTA_WPARAM(wp) / WHEEL_DELTA);
}

// Works on the field's ComboState, found through the handle stored at creation. Mouse messages do
// nothing when that state is gone or the list is closed.
LRESULT CALLBACK_ListProc(HWND list, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* ls = NerMakeWindowState<ListState>(list, &kListKey);
        const auto* cs = reinterpret_cast<const CREATESTRUCTW*>(lp);
        // The field's handle arrives as the last argument of CreateWindowExW in Create.
        ls->combo = cs != nullptr ? reinterpret_cast<HWND>(cs->lpCreateParams) : nullptr;
        return DefWindowProcW(list, msg, wp, lp);
    }
    auto* ls = NerWindowState<ListState>(list, &kListKey);
    ComboState* s = ls != nullptr ? StateOf(ls->combo) : nullptr;
    switch (msg) {
    case WM_NCDESTROY:
        NerSetWindowState(list, &kListKey, nullptr);
        return DefWindowProcW(list, msg, wp, lp);
    case WM_MOUSEACTIVATE:
        // A click in the list must not activate it: the field or edit would lose the focus, and
        // FocusOut would close the list.
        return MA_NOACTIVATE;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
        if (s == nullptr || !s->dropped)
            return 0;
        return ListMouse(list, ls->combo, *s, msg, lp);
    case WM_MOUSEWHEEL:
        if (s != nullptr && s->dropped)
            Wheel(*s, wp);
        return 0;
    case WM_CAPTURECHANGED:
        // Somebody else took the mouse (a menu, a message box): the list gives up.
        if (s != nullptr && s->dropped && reinterpret_cast<HWND>(lp) != list)
            Close(ls->combo, false);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(list, &ps);
        if (hdc != nullptr) {
            PaintList(list, hdc);
            EndPaint(list, &ps);
        }
        return 0;
    }
    case WM_PRINTCLIENT:
        PaintList(list, reinterpret_cast<HDC>(wp));
        return 0;
    case WM_ERASEBKGND:
        // Claims the erase because PaintList fills the frame, rows and bars itself; erasing first
        // would only flicker.
        return 1;
    default:
        return DefWindowProcW(list, msg, wp, lp);
    }
}

// --- the edit inside a drop-down ---

LRESULT CALLBACK_EditHookProc(HWND edit, UINT msg, WPARAM wp, LPARAM lp) {
    auto* hook = NerWindowState<EditHook>(edit, &kEditKey);
    if (hook == nullptr)
        return DefWindowProcW(edit, msg, wp, lp);
    // Both are copied so that they still serve after WM_NCDESTROY has cleared the hook's state.
    HWND combo = hook->combo;
    WNDPROC previous = hook->previous;
    ComboState* s = StateOf(combo);
    switch (msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (s != nullptr && OnKey(combo, msg, wp, true))
            return 0;
        break;
    case WM_CHAR:
        // Enter and Escape are the list's or the dialog's, never text.
        if (wp == u'\r' || wp == 27)
            return 0;
        break;
    case WM_GETDLGCODE: {
        LRESULT code = CallWindowProcW(previous, edit, msg, wp, lp);
        // While the list is open, Enter and Escape must come to the edit and close the list,
        // rather than be used by the dialog for its default and cancel buttons.
        if (s != nullptr && s->dropped)
            code |= DLGC_WANTALLKEYS;
        return code;
    }
    case WM_MOUSEWHEEL:
        if (s != nullptr && s->dropped) {
            Wheel(*s, wp);
            return 0;
        }
        break;
    case WM_SETFOCUS: {
        // The edit handles the focus first, so that selecting all the text afterwards is not
        // undone by it.
        LRESULT r = CallWindowProcW(previous, edit, msg, wp, lp);
        SendMessageW(edit, EM_SETSEL, 0, -1);
        FocusIn(combo);
        return r;
    }
    case WM_KILLFOCUS: {
        LRESULT r = CallWindowProcW(previous, edit, msg, wp, lp);
        FocusOut(combo, reinterpret_cast<HWND>(wp));
        return r;
    }
    case WM_NCDESTROY:
        // The edit's own procedure goes back in and the hook is forgotten before the last message
        // is passed on. Clearing s->edit keeps later messages to the field from using a dead
        // handle.
        SetWindowLongPtrW(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        NerSetWindowState(edit, &kEditKey, nullptr);
        if (s != nullptr && s->edit == edit)
            s->edit = nullptr;
        return CallWindowProcW(previous, edit, msg, wp, lp);
    default:
        break;
    }
    return CallWindowProcW(previous, edit, msg, wp, lp);
}

// --- the control ---

void Create(HWND h, ComboState& s, const CREATESTRUCTW* cs) {
    MeasureFont(h, s);
    DWORD style = StyleOf(h);
    if (!IsDropList(h)) {
        RECT r = ItemRect(h);
        s.edit = CreateWindowExW(
            0, u"Edit", nullptr,
            WS_CHILD | WS_VISIBLE | ((style & CBS_AUTOHSCROLL) ? ES_AUTOHSCROLL : 0) |
                ((style & CBS_UPPERCASE) ? ES_UPPERCASE : 0) | ((style & CBS_LOWERCASE) ? ES_LOWERCASE : 0),
            r.left, r.top, r.right - r.left, r.bottom - r.top, h,
            reinterpret_cast<HMENU>(static_cast<intptr_t>(kEditId)), cs->hInstance, nullptr);
        if (s.edit != nullptr) {
            // The hook's state is filled right beside the change of procedure, because without
            // state CALLBACK_EditHookProc falls back to DefWindowProcW and the edit's own
            // behaviour is lost.
            auto* hook = NerMakeWindowState<EditHook>(s.edit, &kEditKey);
            hook->combo = h;
            hook->previous = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(s.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CALLBACK_EditHookProc)));
            // The window's name is the edit's first text; a value that is only a resource number
            // is no pointer and must not be read as a string.
            if (cs->lpszName != nullptr && !IS_INTRESOURCE(cs->lpszName))
                SetEditText(s, cs->lpszName);
        }
    }
    // A popup and not a child, so it can reach beyond the parent window. The size of 10 by 10 is a
    // placeholder until Open places it.
    s.list = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST | WS_EX_NOACTIVATE, u"ComboLBox", nullptr,
                             WS_POPUP | WS_CLIPSIBLINGS, 0, 0, 10, 10, h, nullptr, cs->hInstance, h);
    FitHeight(h, s);
    PlaceEdit(h, s);
}

// Shared by adding and inserting. Returns the index the item ended up at, or CB_ERR for an index
// outside the list other than -1, which appends.
LRESULT InsertItem(HWND h, ComboState& s, int at, const char16_t* text, bool sorted) {
    Item item;
    item.text = text != nullptr ? std::u16string(text) : std::u16string();
    int n = static_cast<int>(s.items.size());
    if (sorted) {
        at = 0;
        // Moves past equal texts as well, so duplicates keep the order they were added in.
        while (at < n && CompareBlind(s.items[static_cast<size_t>(at)].text, item.text) <= 0)
            ++at;
    } else if (at < 0 || at > n) {
        if (at != -1)
            return CB_ERR;
        at = n;
    }
    s.items.insert(s.items.begin() + at, std::move(item));
    // An item put at or before the selection pushes it down by one, so sel still names the same
    // item. -1 is below every index and stays.
    if (s.sel >= at)
        ++s.sel;
    if (s.dropped) {
        InvalidateRect(s.list, nullptr, FALSE);
        if (s.hot >= at)
            ++s.hot;
    }
    InvalidateRect(h, nullptr, FALSE);
    return at;
}

// cch counts the terminator, so "Hello" with cch 4 stores "Hel" and returns 3. A null buffer or a
// count of 0 stores nothing.
LRESULT CopyText(const std::u16string& t, WPARAM cch, LPARAM lp) {
    auto* buffer = reinterpret_cast<char16_t*>(lp);
    if (buffer == nullptr || cch == 0)
        return 0;
    size_t n = std::min<size_t>(t.size(), cch - 1);
    std::copy_n(t.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<LRESULT>(n);
}

std::u16string FieldText(const ComboState& s) {
    if (s.edit != nullptr)
        return NerWindowText(s.edit);
    return s.sel >= 0 ? s.items[static_cast<size_t>(s.sel)].text : std::u16string();
}

LRESULT ComboMessage(HWND h, ComboState& s, UINT msg, WPARAM wp, LPARAM lp) {
    int n = static_cast<int>(s.items.size());
    // The index is tested as an int, so a WPARAM of -1 comes out negative and is refused.
    auto valid = [&](WPARAM i) { return static_cast<int>(i) >= 0 && static_cast<int>(i) < n; };
    switch (msg) {
    case CB_ADDSTRING:
        return InsertItem(h, s, -1, reinterpret_cast<const char16_t*>(lp), (StyleOf(h) & CBS_SORT) != 0);
    case CB_INSERTSTRING:
        return InsertItem(h, s, static_cast<int>(wp), reinterpret_cast<const char16_t*>(lp), false);
    case CB_DELETESTRING: {
        if (!valid(wp))
            return CB_ERR;
        int at = static_cast<int>(wp);
        s.items.erase(s.items.begin() + at);
        // Deleting the selected item leaves nothing selected; deleting one above it moves the
        // index down. The edit's text is not touched.
        if (s.sel == at)
            s.sel = -1;
        else if (s.sel > at)
            --s.sel;
        if (s.hot == at)
            s.hot = -1;
        else if (s.hot > at)
            --s.hot;
        // Fewer items can lower MaxTop, so the same top is set again just to have it clamped.
        SetTop(s, s.top);
        InvalidateRect(h, nullptr, FALSE);
        return static_cast<LRESULT>(s.items.size());
    }
    case CB_RESETCONTENT:
        s.items.clear();
        s.sel = s.hot = -1;
        s.top = s.scrollX = 0;
        SetEditText(s, std::u16string());
        if (s.list != nullptr)
            InvalidateRect(s.list, nullptr, FALSE);
        InvalidateRect(h, nullptr, FALSE);
        return CB_OKAY;
    case CB_GETCOUNT:
        return n;
    case CB_GETCURSEL:
        return s.sel;
    case CB_SETCURSEL:
        // Any index that is not valid, -1 included, clears the selection and returns CB_ERR. The
        // parent gets no CBN_SELCHANGE for a change made by the program.
        Select(h, s, valid(wp) ? static_cast<int>(wp) : -1);
        if (s.dropped) {
            s.hot = s.sel;
            ShowRow(s, s.sel);
            InvalidateRect(s.list, nullptr, FALSE);
        }
        return valid(wp) ? static_cast<LRESULT>(wp) : CB_ERR;
    case CB_GETLBTEXT:
        if (!valid(wp))
            return CB_ERR;
        // Copies the whole text with its terminator whatever the buffer's size, so the caller
        // needs room for CB_GETLBTEXTLEN plus one.
        return CopyText(s.items[wp].text, s.items[wp].text.size() + 1, lp);
    case CB_GETLBTEXTLEN:
        return valid(wp) ? static_cast<LRESULT>(s.items[wp].text.size()) : CB_ERR;
    case CB_GETITEMDATA:
        return valid(wp) ? s.items[wp].data : CB_ERR;
    case CB_SETITEMDATA:
        if (!valid(wp))
            return CB_ERR;
        s.items[wp].data = lp;
        return TRUE;
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING: {
        std::u16string what =
            lp != 0 ? std::u16string(reinterpret_cast<const char16_t*>(lp)) : std::u16string();
        // wp is the item to search after, so passing the last result finds the next match and -1
        // starts at the top. Only CB_FINDSTRINGEXACT wants the whole text.
        int found = Find(s, static_cast<int>(wp), what, msg == CB_FINDSTRINGEXACT);
        if (msg == CB_SELECTSTRING && found >= 0)
            Select(h, s, found);
        return found;
    }
    case CB_SHOWDROPDOWN:
        if (wp != 0)
            Open(h);
        else
            Close(h, false);
        return TRUE;
    case CB_GETDROPPEDSTATE:
        return s.dropped ? TRUE : FALSE;
    case CB_GETDROPPEDCONTROLRECT:
        if (lp == 0)
            return CB_ERR;
        if (s.dropped) {
            GetWindowRect(s.list, reinterpret_cast<RECT*>(lp));
        } else {
            // ListPlace writes rows and bars into the state it is given, so a copy is used and the
            // question leaves the control unchanged.
            ComboState probe = s;
            *reinterpret_cast<RECT*>(lp) = ListPlace(h, probe);
        }
        return TRUE;
    case CB_SETITEMHEIGHT:
        if (lp <= 0 || lp > 255)
            return CB_ERR;
        // -1 stands for the closed field, whose change also resizes the control and its edit;
        // other values set the one height shared by all rows of the list.
        if (static_cast<int>(wp) == -1) {
            s.fieldHeight = static_cast<int>(lp);
            FitHeight(h, s);
            PlaceEdit(h, s);
        } else {
            s.itemHeight = static_cast<int>(lp);
        }
        InvalidateRect(h, nullptr, FALSE);
        return CB_OKAY;
    case CB_GETITEMHEIGHT:
        return static_cast<int>(wp) == -1 ? s.fieldHeight : s.itemHeight;
    case CB_SETEXTENDEDUI:
        s.extendedUi = wp != 0;
        return CB_OKAY;
    case CB_GETEXTENDEDUI:
        return s.extendedUi ? TRUE : FALSE;
    case CB_SETMINVISIBLE:
        if (static_cast<int>(wp) <= 0)
            return FALSE;
        s.minVisible = static_cast<int>(wp);
        return TRUE;
    case CB_GETMINVISIBLE:
        return s.minVisible;
    case CB_SETDROPPEDWIDTH: {
        s.droppedWidth = static_cast<int>(wp);
        RECT r;
        GetWindowRect(h, &r);
        // Reports the width that will really be used: 80 asked for on a control 120 wide gives
        // 120.
        return std::max<int>(s.droppedWidth, r.right - r.left);
    }
    case CB_GETDROPPEDWIDTH: {
        RECT r;
        GetWindowRect(h, &r);
        return std::max<int>(s.droppedWidth, r.right - r.left);
    }
    case CB_SETHORIZONTALEXTENT:
        s.horizontalExtent = static_cast<int>(wp);
        return 0;
    case CB_GETHORIZONTALEXTENT:
        return s.horizontalExtent;
    case CB_GETTOPINDEX:
        return s.top;
    case CB_SETTOPINDEX:
        if (!valid(wp))
            return CB_ERR;
        // MaxTop goes by the rows of the last layout; Open clamps again when it has the current
        // ones.
        s.top = std::min(static_cast<int>(wp), MaxTop(s));
        if (s.list != nullptr)
            InvalidateRect(s.list, nullptr, FALSE);
        return CB_OKAY;
    case CB_GETEDITSEL:
        if (s.edit == nullptr)
            return CB_ERR;
        return SendMessageW(s.edit, EM_GETSEL, wp, lp);
    case CB_SETEDITSEL:
        if (s.edit == nullptr)
            return CB_ERR;
        // Both halves are widened as signed numbers so that 0xFFFF arrives as -1. An lp of
        // 0xFFFF0000 is then start 0 and end -1, which selects everything.
        SendMessageW(s.edit, EM_SETSEL, static_cast<WPARAM>(static_cast<SHORT>(LOWORD(lp))),
                     static_cast<SHORT>(HIWORD(lp)));
        return TRUE;
    case CB_LIMITTEXT:
        if (s.edit == nullptr)
            return CB_ERR;
        SendMessageW(s.edit, EM_LIMITTEXT, wp, 0);
        return TRUE;
    case CB_GETCOMBOBOXINFO: {
        auto* info = reinterpret_cast<COMBOBOXINFO*>(lp);
        if (info == nullptr || info->cbSize != sizeof(COMBOBOXINFO))
            return FALSE;
        info->rcItem = ItemRect(h);
        info->rcButton = ButtonRect(h);
        info->stateButton = s.dropped ? STATE_SYSTEM_PRESSED : 0;
        info->hwndCombo = h;
        // With no edit the control stands in as its own item window.
        info->hwndItem = s.edit != nullptr ? s.edit : h;
        info->hwndList = s.list;
        return TRUE;
    }
    default:
        return CB_ERR;
    }
}

// The combo messages form one run of numbers except for the two about the visible rows, which lie
// outside it. Those within the run that ComboMessage has no case for return CB_ERR.
bool IsComboMessage(UINT msg) {
    return (msg >= CB_GETEDITSEL && msg <= CB_GETCOMBOBOXINFO) || msg == CB_SETMINVISIBLE ||
           msg == CB_GETMINVISIBLE;
}

LRESULT OnPress(HWND h, ComboState& s, LPARAM lp) {
    POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    if (!s.focused || GetFocus() != (s.edit != nullptr ? s.edit : h))
        SetFocus(s.edit != nullptr ? s.edit : h);
    // Moving the focus runs the parent's handlers, which may have destroyed the control or opened
    // the list.
    ComboState* now = StateOf(h);
    if (now == nullptr || now->dropped)
        return 0;
    RECT button = ButtonRect(h);
    // A drop-list opens from anywhere on it. With an edit only the button does, the rest being the
    // edge around the edit.
    if (IsDropList(h) || PtInRect(&button, pt)) {
        Open(h);
        if ((now = StateOf(h)) != nullptr && now->dropped)
            now->armed = true;
    }
    return 0;
}

LRESULT CALLBACK_ComboProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        auto* made = NerMakeWindowState<ComboState>(h, &kComboKey);
        // The scroll bar styles are taken off before the frame is measured, so no bar takes room
        // beside the field.
        DWORD style = StyleOf(h);
        made->listBars = style & (WS_VSCROLL | WS_HSCROLL);
        if (made->listBars != 0)
            SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(style & ~made->listBars));
        return DefWindowProcW(h, msg, wp, lp);
    }
    ComboState* s = StateOf(h);
    // Messages that come before the state is made or after it is cleared get the default handling.
    if (s == nullptr)
        return DefWindowProcW(h, msg, wp, lp);
    if (IsComboMessage(msg))
        return ComboMessage(h, *s, msg, wp, lp);
    switch (msg) {
    case WM_CREATE:
        Create(h, *s, reinterpret_cast<const CREATESTRUCTW*>(lp));
        return 0;
    case WM_DESTROY:
        UngrabPointer(*s);
        if (s->list != nullptr) {
            HWND list = s->list;
            // The handle and the dropped flag are cleared before the list is destroyed, so
            // messages sent during its destruction find it closed and do not notify the parent.
            s->list = nullptr;
            s->dropped = false;
            DestroyWindow(list);
        }
        return 0;
    case WM_NCDESTROY:
        NerSetWindowState(h, &kComboKey, nullptr);
        return DefWindowProcW(h, msg, wp, lp);
    case WM_WINDOWPOSCHANGING: {
        auto* pos = reinterpret_cast<WINDOWPOS*>(lp);
        if (pos != nullptr && !(pos->flags & SWP_NOSIZE))
            pos->cy = ClosedHeight(*s);
        return 0;
    }
    case WM_SIZE:
        PlaceEdit(h, *s);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        if (hdc != nullptr) {
            PaintCombo(h, hdc);
            EndPaint(h, &ps);
        }
        return 0;
    }
    case WM_PRINTCLIENT:
        PaintCombo(h, reinterpret_cast<HDC>(wp));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wp);
        // A new font changes both heights, so the control is fitted and the edit placed again
        // after it is measured.
        MeasureFont(h, *s);
        if (s->edit != nullptr)
            SendMessageW(s->edit, WM_SETFONT, wp, lp);
        FitHeight(h, *s);
        PlaceEdit(h, *s);
        if (lp != 0)
            InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_SETTEXT: {
        std::u16string text =
            lp != 0 ? std::u16string(reinterpret_cast<const char16_t*>(lp)) : std::u16string();
        int exact = Find(*s, -1, text, true);
        if (s->edit == nullptr) {
            // A drop-list can only show one of its items, so text that matches none is refused and
            // the selection stays.
            if (exact < 0)
                return CB_ERR;
            Select(h, *s, exact);
            return TRUE;
        }
        // CB_ERR is -1, so a failed search is also the value for no selection, while the edit
        // takes the text either way.
        s->sel = exact;
        SetEditText(*s, text);
        return TRUE;
    }
    case WM_GETTEXT:
        return CopyText(FieldText(*s), wp, lp);
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(FieldText(*s).size());
    case WM_SETFOCUS:
        if (s->edit != nullptr)
            SetFocus(s->edit);
        else
            FocusIn(h);
        return 0;
    case WM_KILLFOCUS:
        FocusOut(h, reinterpret_cast<HWND>(wp));
        return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        if (OnKey(h, msg, wp, false))
            return 0;
        return DefWindowProcW(h, msg, wp, lp);
    case WM_CHAR:
        if (s->edit == nullptr && wp >= 0x20) {
            // Each character is a search of its own, starting after the current row. Typing the
            // same letter again steps through the items that begin with it and goes round at the
            // end.
            int found = Find(*s, s->dropped && s->hot >= 0 ? s->hot : s->sel,
                             std::u16string(1, static_cast<char16_t>(wp)), false);
            if (found >= 0)
                MoveSelection(h, *s, found);
        }
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS | DLGC_WANTCHARS | (s->dropped ? DLGC_WANTALLKEYS : 0);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        return OnPress(h, *s, lp);
    case WM_MOUSEWHEEL:
        if (s->dropped) {
            Wheel(*s, wp);
            return 0;
        }
        return DefWindowProcW(h, msg, wp, lp);
    case WM_COMMAND:
        // Only the edit's own commands are looked at, recognised by its handle and not by its id.
        if (s->edit != nullptr && reinterpret_cast<HWND>(lp) == s->edit)
            OnEditCommand(h, *s, HIWORD(wp));
        return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORLISTBOX: {
        // The edit's colours are the parent's to give, as the control's own are.
        HWND parent = GetParent(h);
        LRESULT r = parent != nullptr ? SendMessageW(parent, msg, wp, lp) : 0;
        return r != 0 ? r : DefWindowProcW(h, msg, wp, lp);
    }
    case WM_ENABLE:
        if (s->edit != nullptr)
            EnableWindow(s->edit, wp != 0);
        InvalidateRect(h, nullptr, FALSE);
        return 0;
    case WM_GETOBJECT:
        return NerAnswerStdAccessible(h, wp, lp);
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

} // namespace

// Each class is looked up first, so a repeated call registers nothing twice. CS_DBLCLKS turns the
// second of two quick presses into WM_LBUTTONDBLCLK, which is why both window procedures treat
// that message like a press.
void RegisterComboBoxClassesLocked() {
    if (FindClassLocked(u"ComboBox") == nullptr) {
        WNDCLASSEXW wc{sizeof wc,
                       CS_DBLCLKS | CS_PARENTDC | CS_GLOBALCLASS,
                       CALLBACK_ComboProc,
                       0,
                       0,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       u"ComboBox",
                       nullptr};
        RegisterClassLocked(wc, true);
    }
    if (FindClassLocked(u"ComboLBox") == nullptr) {
        WNDCLASSEXW wc{sizeof wc,
                       CS_DBLCLKS | CS_SAVEBITS | CS_GLOBALCLASS,
                       CALLBACK_ListProc,
                       0,
                       0,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       nullptr,
                       u"ComboLBox",
                       nullptr};
        RegisterClassLocked(wc, true);
    }
}

} // namespace NER::gui

// Checks the structure's size and the window's class before sending, so CB_GETCOMBOBOXINFO only
// goes to a window of this class. The 16-character buffer is enough: a longer name is cut to 15
// characters and cannot equal "ComboBox".
BOOL GetComboBoxInfo(HWND combo, COMBOBOXINFO* info) {
    if (info == nullptr || info->cbSize != sizeof(COMBOBOXINFO) || !IsWindow(combo))
        return FALSE;
    char16_t cls[16] = {};
    GetClassNameW(combo, cls, 16);
    if (std::u16string(cls) != u"ComboBox")
        return FALSE;
    return SendMessageW(combo, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(info)) != 0 ? TRUE : FALSE;
}
