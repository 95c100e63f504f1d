// The "ToolbarWindow32" class (behaviour in toolbar.h).
#include "platform-gui/common-controls/toolbar.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/common-controls/bars-common.h"
#include "platform-gui/controls/button-static-paint.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// Runs one toolbar window from a ToolbarState found through the address of kStateKey. The window
// procedure takes the window, mouse and timer messages, ButtonListMessage those about buttons,
// LookMessage those about the look, and DefWindowProcW the rest. Layout is what sets each button's
// rectangle, which painting, hit testing and tips then read, so a change that can move buttons has
// to run it. A mouse press goes through LeftDown, MouseMove and LeftUp to Click, which tells the
// notify window. Notifications run the owner's code in the middle of a method, which is why
// several methods check the window or an index again afterwards.
const char kStateKey = 0;
constexpr int kArrowWidth = 14;
// A button without an image (the value the interface calls I_IMAGENONE).
constexpr int kNoImage = -2;
constexpr int kSeparatorWidth = 8;
constexpr int kListGap = 4;
constexpr UINT_PTR kHoverTimer = 1;
constexpr UINT kHoverMs = 400;

// The image is an index into the image list, but for a separator a positive value is its width in
// pixels. The rectangle is Layout's result in client coordinates, empty for a hidden button. The
// tip is the last text AskTip found, kept so that a pointer to it stays good and the button's name
// can use it.
struct Button {
    int image = kNoImage;
    int command = 0;
    BYTE state = TBSTATE_ENABLED;
    BYTE style = BTNS_BUTTON;
    DWORD_PTR data = 0;
    std::u16string text;
    bool hasText = false;
    int width = 0; // TBIF_SIZE's width, 0 for the computed one
    RECT rect{};
    std::u16string tip;
};

// The pressed, hot and tipButton fields are indices into the list of buttons, -1 for none. The
// three image lists set by messages are the caller's; only ownImages is destroyed here. The
// bitmap, padding and minimum sizes are input to Layout, while the button size and the number of
// rows are its results.
struct ToolbarState {
    std::vector<Button> buttons;
    std::vector<std::u16string> strings;
    HIMAGELIST images = nullptr, hotImages = nullptr, disabledImages = nullptr;
    HIMAGELIST ownImages = nullptr; // made for TB_ADDBITMAP, destroyed with the toolbar
    SIZE bitmap{16, 15};
    SIZE padding{7, 6};
    SIZE minButton{0, 0};
    SIZE button{23, 21};
    int minWidth = 0, maxWidth = 0;
    int indent = 0;
    int rows = 1;
    DWORD exStyle = 0;
    HWND notify = nullptr;
    HFONT font = nullptr;
    int pressed = -1; // the button held by the mouse
    // Whether the held button is drawn down. It goes false when the pointer is dragged off the
    // button and true when it returns, while pressed keeps naming the button.
    bool pushedNow = false;
    int hot = -1;
    bool tracking = false;
    // Set when the press landed on no button, so that LeftUp reports a click on the ground only if
    // it began there.
    bool clickOnGround = false;
    int version = 6;
    HWND tooltip = nullptr;  // the tooltip control that shows the tips
    bool ownTooltip = false; // made by the toolbar, destroyed with it
    int tipButton = -1;      // the button whose tip shows
};

ToolbarState* StateOf(HWND h) {
    return NerWindowState<ToolbarState>(h, &kStateKey);
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

bool IsSep(const Button& b) {
    return (b.style & BTNS_SEP) != 0;
}

bool Shown(const Button& b) {
    return !(b.state & TBSTATE_HIDDEN);
}

// The text a button shows (empty when MIXEDBUTTONS keeps it for the tip).
const std::u16string& ShownText(const ToolbarState& s, const Button& b) {
    // The result is a reference, so the empty case needs a string that outlives the call. A
    // reference to a button's own text is good only until that button changes or moves.
    static const std::u16string none;
    if (!b.hasText || IsSep(b))
        return none;
    if ((s.exStyle & TBSTYLE_EX_MIXEDBUTTONS) && !(b.style & BTNS_SHOWTEXT))
        return none;
    return b.text;
}

bool HasArrow(const ToolbarState& s, const Button& b) {
    // A BTNS_DROPDOWN button has an arrow only when the extended style asks for arrows; without it
    // the button still drops down but gets no extra width.
    return (b.style & BTNS_WHOLEDROPDOWN) ||
           ((b.style & BTNS_DROPDOWN) && (s.exStyle & TBSTYLE_EX_DRAWDDARROWS));
}

HWND NotifyWindow(HWND h, const ToolbarState& s) {
    return s.notify != nullptr ? s.notify : GetParent(h);
}

int TopOf(HWND h) {
    // The divider takes the top 2 pixels, so the first row starts below it.
    return (StyleOf(h) & CCS_NODIVIDER) ? 0 : 2;
}

// Places every button; the rows it takes.
void Layout(HWND h, ToolbarState& s) {
    // The first pass measures the buttons to find the common width and height, the second places
    // them from left to right. The first counts hidden buttons too, so hiding one does not change
    // the width of the others.
    DWORD style = StyleOf(h);
    bool list = (style & TBSTYLE_LIST) != 0;
    bool anyText = false;
    int textH = 0, widest = 0;
    std::vector<SIZE> own(s.buttons.size());
    for (size_t i = 0; i < s.buttons.size(); ++i) {
        const Button& b = s.buttons[i];
        if (IsSep(b))
            continue;
        const std::u16string& t = ShownText(s, b);
        SIZE ts{0, 0};
        if (!t.empty()) {
            ts = NerBarTextSize(h, s.font, t);
            anyText = true;
            textH = std::max<int>(textH, ts.cy);
        }
        int w;
        // For 16 pixel images, padding 7 and a text 30 wide, a list button takes 7 + 16 + 4 + 30 =
        // 57 pixels, or 41 without an image. With the text below, the wider of image and text
        // counts: 30 + 7 = 37.
        if (list)
            w = s.padding.cx + (b.image == kNoImage && !t.empty() ? 0 : s.bitmap.cx) +
                (t.empty() ? 0 : kListGap + ts.cx);
        else
            w = std::max<int>(s.bitmap.cx, ts.cx) + s.padding.cx;
        own[i] = SIZE{w, ts.cy};
        widest = std::max(widest, w);
    }
    int height;
    // Text beside the image shares its height, text below adds to it. One button with a shown text
    // makes the whole bar higher. With the default sizes and no text the result is 15 + 6 = 21.
    if (list)
        height = std::max(s.bitmap.cy, textH) + s.padding.cy;
    else
        height = s.bitmap.cy + (anyText ? textH : 0) + s.padding.cy;
    // The limits apply in this order, so the maximum width wins over both minimums. A limit of 0
    // from TB_SETBUTTONWIDTH means none.
    height = std::max<int>(height, s.minButton.cy);
    widest = std::max<int>(widest, s.minButton.cx);
    if (s.minWidth > 0)
        widest = std::max(widest, s.minWidth);
    if (s.maxWidth > 0)
        widest = std::min(widest, s.maxWidth);
    s.button = SIZE{widest, height};
    RECT client{};
    GetClientRect(h, &client);
    int x = s.indent, y = TopOf(h), rows = 1;
    bool wrapable = (style & TBSTYLE_WRAPABLE) != 0;
    bool started = false;
    for (size_t i = 0; i < s.buttons.size(); ++i) {
        Button& b = s.buttons[i];
        if (!Shown(b)) {
            b.rect = RECT{};
            continue;
        }
        int w;
        if (IsSep(b))
            w = b.image > 0 ? b.image : kSeparatorWidth;
        else if (b.width > 0)
            w = b.width;
        else
            w = (list || (b.style & BTNS_AUTOSIZE)) ? std::max<int>(own[i].cx, s.minButton.cx) : widest;
        // The arrow's room comes on top of a computed width. A width set through TBIF_SIZE is
        // taken as the whole button, arrow included.
        if (!IsSep(b) && HasArrow(s, b) && b.width == 0)
            w += kArrowWidth;
        // The first button of a row stays there even when it is wider than the client, as moving
        // it down would only leave an empty row. In a client 100 wide, four buttons of 23 end at
        // 92 and the fifth, needing 115, starts the next row. A separator does not start a row
        // this way.
        if (wrapable && started && x + w > client.right && !IsSep(b)) {
            x = s.indent;
            y += height;
            ++rows;
        }
        b.rect = RECT{x, y, x + w, y + height};
        x += w;
        started = true;
        // The break comes after the button that carries the flag, with or without
        // TBSTYLE_WRAPABLE. Clearing started keeps the next button from being wrapped a second
        // time.
        if (b.state & TBSTATE_WRAP) {
            x = s.indent;
            y += height;
            ++rows;
            started = false;
        }
    }
    s.rows = rows;
}

int IdealHeight(HWND h, const ToolbarState& s) {
    // Reads the rows and height the last Layout left, so Layout must have run since the last
    // change. One row of 21 pixel buttons under a divider gives 23.
    return TopOf(h) + s.rows * s.button.cy;
}

void Changed(HWND h, ToolbarState& s) {
    // For changes that can move or resize buttons. A change of look alone needs just RedrawButton.
    Layout(h, s);
    InvalidateRect(h, nullptr, TRUE);
}

int IndexOf(const ToolbarState& s, int command) {
    // The first button with the command wins, so a later one sharing it cannot be reached by
    // command. Separators are compared as well.
    for (size_t i = 0; i < s.buttons.size(); ++i)
        if (s.buttons[i].command == command)
            return static_cast<int>(i);
    return -1;
}

int HitIndex(const ToolbarState& s, POINT pt) {
    // Separators are found like buttons, and callers that do not want them must test for them.
    // PtInRect leaves out the right and bottom edges, so a point between two neighbours belongs to
    // just one.
    for (size_t i = 0; i < s.buttons.size(); ++i)
        if (Shown(s.buttons[i]) && PtInRect(&s.buttons[i].rect, pt))
            return static_cast<int>(i);
    return -1;
}

bool OnArrow(const ToolbarState& s, const Button& b, POINT pt) {
    if (!(b.style & (BTNS_DROPDOWN | BTNS_WHOLEDROPDOWN)))
        return false;
    // When no separate arrow is drawn, the whole button drops down. Otherwise only its last 14
    // pixels do: for a right edge at 100, x from 86 on is the arrow and anything before it is a
    // normal press.
    if ((b.style & BTNS_WHOLEDROPDOWN) || !(s.exStyle & TBSTYLE_EX_DRAWDDARROWS))
        return true;
    return pt.x >= b.rect.right - kArrowWidth;
}

void RedrawButton(HWND h, const ToolbarState& s, int index) {
    // The range check lets callers pass -1 or an index that a notification has made stale.
    if (index >= 0 && index < static_cast<int>(s.buttons.size()))
        InvalidateRect(h, &s.buttons[static_cast<size_t>(index)].rect, TRUE);
}

void SetCheck(HWND h, ToolbarState& s, int index, bool check) {
    Button& b = s.buttons[static_cast<size_t>(index)];
    // BTNS_CHECKGROUP is made of two bits, BTNS_GROUP and BTNS_CHECK, so the comparison demands
    // both. Unchecking skips this block, which means a message can leave a group with nothing
    // checked.
    if (check && (b.style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP) {
        // The group is the run of BTNS_GROUP buttons around this one.
        auto inGroup = [&](size_t i) { return (s.buttons[i].style & BTNS_GROUP) && !IsSep(s.buttons[i]); };
        // A separator or a button without BTNS_GROUP ends the run. With A, B and C in a group,
        // then a separator, then D in a group, checking C clears A and B and leaves D alone.
        size_t first = static_cast<size_t>(index), last = static_cast<size_t>(index);
        while (first > 0 && inGroup(first - 1))
            --first;
        while (last + 1 < s.buttons.size() && inGroup(last + 1))
            ++last;
        for (size_t i = first; i <= last; ++i)
            if (static_cast<int>(i) != index && (s.buttons[i].state & TBSTATE_CHECKED)) {
                s.buttons[i].state &= static_cast<BYTE>(~TBSTATE_CHECKED);
                RedrawButton(h, s, static_cast<int>(i));
            }
    }
    BYTE before = b.state;
    if (check)
        b.state |= TBSTATE_CHECKED;
    else
        b.state &= static_cast<BYTE>(~TBSTATE_CHECKED);
    if (before != b.state)
        RedrawButton(h, s, index);
}

void SendClick(HWND h, ToolbarState& s, int index, POINT pt) {
    NMMOUSE nm{};
    // An index of -1 stands for a click on the ground, reported with item -1 and no data.
    nm.dwItemSpec = index >= 0 ? static_cast<DWORD_PTR>(s.buttons[static_cast<size_t>(index)].command)
                               : static_cast<DWORD_PTR>(-1);
    nm.dwItemData = index >= 0 ? s.buttons[static_cast<size_t>(index)].data : 0;
    nm.pt = pt;
    NerBarNotify(h, NotifyWindow(h, s), nm.hdr, NM_CLICK);
}

void Click(HWND h, int index, POINT pt) {
    ToolbarState* s = StateOf(h);
    if (s == nullptr || index < 0 || index >= static_cast<int>(s->buttons.size()))
        return;
    Button& b = s->buttons[static_cast<size_t>(index)];
    if (b.style & BTNS_CHECK) {
        bool group = (b.style & BTNS_CHECKGROUP) == BTNS_CHECKGROUP;
        // A click on a group button always leaves it checked, so a group is changed only by
        // picking another member. A plain check button toggles. This comes before the
        // notifications, so their handlers read the new state.
        SetCheck(h, *s, index, group ? true : !(b.state & TBSTATE_CHECKED));
    }
    // The command and the target are copied now because the NM_CLICK handler may change the
    // buttons, after which b could refer to freed memory.
    int command = b.command;
    HWND target = NotifyWindow(h, *s);
    SendClick(h, *s, index, pt);
    // The NM_CLICK handler may have destroyed the toolbar, and then no command is sent.
    if (target != nullptr && IsWindow(h))
        SendMessageW(target, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(command), BN_CLICKED),
                     reinterpret_cast<LPARAM>(h));
}

// The tip of a button: its hidden text under MIXEDBUTTONS, else what the notify window says.
std::u16string AskTip(HWND h, ToolbarState& s, int index) {
    Button& b = s.buttons[static_cast<size_t>(index)];
    // A button that has text but does not show it uses that text as its tip, without asking the
    // notify window.
    if (b.hasText && ShownText(s, b).empty()) {
        b.tip = b.text;
        return b.text;
    }
    NMTTDISPINFOW di{};
    di.lParam = static_cast<LPARAM>(b.data);
    // A toolbar's tool is a button: idFrom names its command, as the tooltip would.
    di.hdr.hwndFrom = s.tooltip != nullptr ? s.tooltip : h;
    di.hdr.idFrom = static_cast<UINT_PTR>(b.command);
    di.hdr.code = TTN_GETDISPINFOW;
    if (HWND target = NotifyWindow(h, s); target != nullptr)
        SendMessageW(target, WM_NOTIFY, di.hdr.idFrom, reinterpret_cast<LPARAM>(&di));
    // The window is tested first because the state goes with it: when the handler has destroyed
    // the toolbar, s can no longer be read. The index is tested because buttons may have been
    // deleted.
    if (!IsWindow(h) || index >= static_cast<int>(s.buttons.size()))
        return {};
    std::u16string tip;
    if (di.lpszText != nullptr && di.lpszText != reinterpret_cast<LPWSTR>(static_cast<intptr_t>(-1))) {
        // The answer can come in three forms: a string resource, when there is a module and the
        // value is below 0x10000; a pointer to text; or, when the pointer is null or -1, the
        // structure's own buffer.
        if (di.hinst != nullptr && reinterpret_cast<uintptr_t>(di.lpszText) < 0x10000) {
            char16_t buf[256]{};
            int n =
                LoadStringW(di.hinst, static_cast<UINT>(reinterpret_cast<uintptr_t>(di.lpszText)), buf, 256);
            tip.assign(buf, static_cast<size_t>(std::max(n, 0)));
        } else {
            tip = di.lpszText;
        }
    } else {
        tip = di.szText;
    }
    // The button is looked up by index again, since the reference taken at the start may not have
    // survived the notification.
    s.buttons[static_cast<size_t>(index)].tip = tip;
    return tip;
}

// The one tool of the toolbar's tooltip: tracked, its text asked of the toolbar each time.
TOOLINFOW TipTool(HWND h) {
    // The window and the id 0 together identify the tool, so adding, activating and hiding must
    // all use what this returns.
    TOOLINFOW ti{};
    ti.cbSize = sizeof ti;
    ti.uFlags = TTF_TRACK;
    ti.hwnd = h;
    ti.uId = 0;
    ti.lpszText = LPSTR_TEXTCALLBACKW;
    return ti;
}

void HideTip(HWND h, ToolbarState& s) {
    if (s.tipButton < 0 || s.tooltip == nullptr)
        return;
    // Cleared before the message, so a request for text that arrives while the tooltip hides finds
    // no button and gets nothing.
    s.tipButton = -1;
    TOOLINFOW ti = TipTool(h);
    SendMessageW(s.tooltip, TTM_TRACKACTIVATE, FALSE, reinterpret_cast<LPARAM>(&ti));
}

// The pointer has rested on the button: its tip, through the tooltip when there is one (which
// asks the toolbar for the text, and the toolbar its notify window), 2 pixels under the button
// at the pointer's x.
void ShowTip(HWND h, ToolbarState& s, int index) {
    // Without a tooltip window the notify window is still asked, and the text is kept in the
    // button.
    if (s.tooltip == nullptr || !IsWindow(s.tooltip)) {
        AskTip(h, s, index);
        return;
    }
    HideTip(h, s);
    // Must be set before the tooltip is activated: activation can make it ask for the text at
    // once, and AnswerTipText finds the button through this index.
    s.tipButton = index;
    POINT at{};
    GetCursorPos(&at);
    POINT below{0, s.buttons[static_cast<size_t>(index)].rect.bottom + 2};
    ClientToScreen(h, &below);
    TOOLINFOW ti = TipTool(h);
    // The position comes before the activation, so the tip does not first appear at its old place.
    SendMessageW(s.tooltip, TTM_TRACKPOSITION, 0, MAKELPARAM(at.x, below.y));
    SendMessageW(s.tooltip, TTM_TRACKACTIVATE, TRUE, reinterpret_cast<LPARAM>(&ti));
}

void MakeTooltip(HWND h, ToolbarState& s) {
    s.tooltip =
        CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, 0,
                        0, 0, 0, h, nullptr, nullptr, nullptr);
    // The tooltip counts as the toolbar's own only if it was made. When creation failed, ShowTip
    // takes its path without a tooltip.
    s.ownTooltip = s.tooltip != nullptr;
    if (s.tooltip != nullptr) {
        TOOLINFOW ti = TipTool(h);
        SendMessageW(s.tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
    }
}

// The tooltip asks for the text of the tip showing: the button's tip.
LRESULT AnswerTipText(HWND h, ToolbarState& s, NMTTDISPINFOW* di) {
    if (s.tipButton < 0 || s.tipButton >= static_cast<int>(s.buttons.size()))
        return 0;
    AskTip(h, s, s.tipButton);
    // AskTip may have run the notify window's code, so the window, the tip and the index are
    // checked once more before the button is read.
    if (!IsWindow(h) || s.tipButton < 0 || s.tipButton >= static_cast<int>(s.buttons.size()))
        return 0;
    // Kept in the button, so the pointer stays good while the tooltip reads it.
    di->lpszText = s.buttons[static_cast<size_t>(s.tipButton)].tip.data();
    return 0;
}

void SetHot(HWND h, ToolbarState& s, int index) {
    // Moving within one button changes nothing here, so the hover time runs from entering the
    // button and is not restarted by each move.
    if (s.hot == index)
        return;
    HideTip(h, s);
    RedrawButton(h, s, s.hot);
    s.hot = index;
    RedrawButton(h, s, s.hot);
    // The timer of the button just left must not fire for the new one, which starts its own 400
    // ms. Without TBSTYLE_TOOLTIPS no timer is started.
    KillTimer(h, kHoverTimer);
    if (index >= 0 && (StyleOf(h) & TBSTYLE_TOOLTIPS))
        SetTimer(h, kHoverTimer, kHoverMs, nullptr);
}

// ---- Painting ----

UINT ItemState(HWND h, const ToolbarState& s, int index) {
    const Button& b = s.buttons[static_cast<size_t>(index)];
    UINT st = 0;
    // A button looks pressed either because its state says so or because the mouse holds it with
    // the pointer over it. The bits go to custom draw handlers and to DrawButton alike, so both
    // see the same state.
    if ((b.state & TBSTATE_PRESSED) || (s.pressed == index && s.pushedNow))
        st |= CDIS_SELECTED;
    if (!(b.state & TBSTATE_ENABLED) || !IsWindowEnabled(h))
        st |= CDIS_DISABLED;
    if (b.state & TBSTATE_CHECKED)
        st |= CDIS_CHECKED;
    if (b.state & TBSTATE_INDETERMINATE)
        st |= CDIS_INDETERMINATE;
    if (b.state & TBSTATE_MARKED)
        st |= CDIS_MARKED;
    if (s.hot == index)
        st |= CDIS_HOT;
    return st;
}

void DrawArrow(HDC hdc, int cx, int cy, bool enabled) {
    // A five-pixel-wide triangle pointing down, its top row at cy - 1.
    HBRUSH brush = GetSysColorBrush(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT);
    // Each row is one pixel narrower on both sides. For a centre at x 10 the rows cover 8 to 12, 9
    // to 11 and 10 alone.
    for (int row = 0; row < 3; ++row) {
        RECT r{cx - 2 + row, cy - 1 + row, cx + 3 - row, cy + row};
        FillRect(hdc, &r, brush);
    }
}

void DrawImage(HWND h, HDC hdc, const ToolbarState& s, const Button& b, int x, int y, UINT state) {
    if (b.image < 0)
        return;
    bool disabled = (state & CDIS_DISABLED) != 0;
    // The disabled list goes before the hot one, and the normal list serves when the special one
    // is not set.
    HIMAGELIST list = s.images;
    if (disabled && s.disabledImages != nullptr)
        list = s.disabledImages;
    else if ((state & CDIS_HOT) && s.hotImages != nullptr)
        list = s.hotImages;
    // An index past the end of the chosen list draws nothing, which also covers a hot or disabled
    // list shorter than the normal one.
    if (list == nullptr || b.image >= ImageList_GetImageCount(list))
        return;
    // With no list for disabled buttons, the normal image is drawn greyed as an icon.
    // ImageList_GetIcon makes a new icon for each call, so it is destroyed here.
    if (disabled && list == s.images) {
        HICON icon = ImageList_GetIcon(list, b.image, ILD_NORMAL);
        if (icon != nullptr) {
            DrawStateW(hdc, nullptr, nullptr, reinterpret_cast<LPARAM>(icon), 0, x, y, s.bitmap.cx,
                       s.bitmap.cy, DST_ICON | DSS_DISABLED);
            DestroyIcon(icon);
        }
        return;
    }
    ImageList_Draw(list, b.image, hdc, x, y, ILD_TRANSPARENT);
    (void)h;
}

void DrawButton(HWND h, HDC hdc, const ToolbarState& s, int index, UINT state, LRESULT answer) {
    const Button& b = s.buttons[static_cast<size_t>(index)];
    DWORD style = StyleOf(h);
    RECT r = b.rect;
    if (IsSep(b)) {
        if (style & TBSTYLE_FLAT) {
            // The etched line is 2 pixels wide in the middle: for a separator from 40 to 48 it
            // runs from 43 to 45. Without TBSTYLE_FLAT a separator is just empty space.
            int mid = (r.left + r.right) / 2 - 1;
            RECT line{mid, r.top + 2, mid + 2, r.bottom - 2};
            DrawEdge(hdc, &line, EDGE_ETCHED, BF_LEFT);
        }
        return;
    }
    bool flat = (style & TBSTYLE_FLAT) != 0;
    bool down = (state & (CDIS_SELECTED | CDIS_CHECKED)) != 0;
    // True for a button split into a face and an arrow with an edge of its own. A
    // BTNS_WHOLEDROPDOWN button is one face with the arrow inside it.
    bool arrowPart =
        (b.style & BTNS_DROPDOWN) && (s.exStyle & TBSTYLE_EX_DRAWDDARROWS) && !(b.style & BTNS_WHOLEDROPDOWN);
    RECT face = r;
    if (arrowPart)
        face.right -= kArrowWidth;
    // The ground is the average of both colours for each channel, 240 and 255 giving 247. It is
    // drawn before the edge and one pixel inside it, under the image and text.
    if ((state & CDIS_CHECKED) && !(state & CDIS_HOT)) {
        // Checked and not hot: a ground between the face and the highlight.
        COLORREF a = GetSysColor(COLOR_BTNFACE), c = GetSysColor(COLOR_BTNHIGHLIGHT);
        HBRUSH light =
            CreateSolidBrush(RGB((GetRValue(a) + GetRValue(c)) / 2, (GetGValue(a) + GetGValue(c)) / 2,
                                 (GetBValue(a) + GetBValue(c)) / 2));
        RECT in = face;
        InflateRect(&in, -1, -1);
        FillRect(hdc, &in, light);
        DeleteObject(reinterpret_cast<HGDIOBJ>(light));
    }
    if (!(answer & TBCDRF_NOEDGES)) {
        auto edge = [&](RECT e) {
            if (down)
                DrawEdge(hdc, &e, flat ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
            else if (!flat)
                DrawEdge(hdc, &e, EDGE_RAISED, BF_RECT);
            else if ((state & CDIS_HOT) && !(state & CDIS_DISABLED))
                DrawEdge(hdc, &e, BDR_RAISEDINNER, BF_RECT);
        };
        edge(face);
        if (arrowPart) {
            RECT arrow{face.right, r.top, r.right, r.bottom};
            // The arrow sinks only while the mouse holds the button. Being checked sinks the face
            // but not the arrow.
            bool held = s.pressed == index && s.pushedNow;
            if (held)
                DrawEdge(hdc, &arrow, flat ? BDR_SUNKENOUTER : EDGE_SUNKEN, BF_RECT);
            else if (!flat || ((state & CDIS_HOT) && !(state & CDIS_DISABLED)))
                DrawEdge(hdc, &arrow, flat ? BDR_RAISEDINNER : EDGE_RAISED, BF_RECT);
        }
    }
    // Image and text move one pixel right and down with a sunken face, unless the notify window
    // answered TBCDRF_NOOFFSET.
    int shift = (down && !(answer & TBCDRF_NOOFFSET)) ? 1 : 0;
    bool enabled = !(state & CDIS_DISABLED);
    const std::u16string& text = ShownText(s, b);
    RECT content = face;
    // The image and text must keep clear of the arrow, which lies inside this kind of button's
    // face.
    if (b.style & BTNS_WHOLEDROPDOWN)
        content.right -= kArrowWidth;
    OffsetRect(&content, shift, shift);
    SetBkMode(hdc, TRANSPARENT);
    SetTextColor(hdc, GetSysColor(COLOR_BTNTEXT));
    UINT noPrefix = (b.style & BTNS_NOPREFIX) ? DT_NOPREFIX : 0;
    if (style & TBSTYLE_LIST) {
        int x = content.left + s.padding.cx / 2;
        // An image slot is kept when there is an image or nothing else to show. A button with text
        // alone starts its text where the image would be, in line with the width Layout gave it.
        if (b.image >= 0 || text.empty()) {
            DrawImage(h, hdc, s, b, x, content.top + (content.bottom - content.top - s.bitmap.cy) / 2, state);
            x += s.bitmap.cx + kListGap;
        }
        if (!text.empty()) {
            RECT tr{x, content.top, content.right, content.bottom};
            RECT placed{};
            NerDrawControlText(hdc, text, tr,
                               DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_END_ELLIPSIS | noPrefix, false,
                               enabled, &placed);
        }
    } else {
        // The image is centred across the face, and the text starts one image height below its
        // top, whether or not the button has an image.
        int x = content.left + (content.right - content.left - s.bitmap.cx) / 2;
        int y = content.top + s.padding.cy / 2;
        DrawImage(h, hdc, s, b, x, y, state);
        if (!text.empty()) {
            RECT tr{content.left, y + s.bitmap.cy, content.right, content.bottom};
            RECT placed{};
            NerDrawControlText(hdc, text, tr, DT_SINGLELINE | DT_TOP | DT_CENTER | DT_END_ELLIPSIS | noPrefix,
                               false, enabled, &placed);
        }
    }
    if (b.style & (BTNS_DROPDOWN | BTNS_WHOLEDROPDOWN)) {
        if (arrowPart || (b.style & BTNS_WHOLEDROPDOWN)) {
            int left = r.right - kArrowWidth;
            // The arrow of a BTNS_WHOLEDROPDOWN button moves with the pressed content. A split
            // arrow stays in place, as its edge is drawn apart from the face.
            DrawArrow(hdc, left + kArrowWidth / 2 + shift * (b.style & BTNS_WHOLEDROPDOWN ? 1 : 0),
                      (r.top + r.bottom) / 2 + shift * (b.style & BTNS_WHOLEDROPDOWN ? 1 : 0), enabled);
        }
    }
}

LRESULT CustomDraw(HWND h, const ToolbarState& s, NMTBCUSTOMDRAW& cd, DWORD stage, HDC hdc, RECT rc) {
    // Refills the fields common to all stages on each call and leaves the item fields alone, so
    // what Paint put in them stays for both item stages.
    cd.nmcd.dwDrawStage = stage;
    cd.nmcd.hdc = hdc;
    cd.nmcd.rc = rc;
    cd.clrText = GetSysColor(COLOR_BTNTEXT);
    cd.clrBtnFace = GetSysColor(COLOR_BTNFACE);
    cd.clrBtnHighlight = GetSysColor(COLOR_BTNHIGHLIGHT);
    cd.clrTextHighlight = GetSysColor(COLOR_HIGHLIGHTTEXT);
    cd.clrHighlightHotTrack = GetSysColor(COLOR_HIGHLIGHT);
    cd.nStringBkMode = TRANSPARENT;
    cd.nHLStringBkMode = OPAQUE;
    cd.iListGap = kListGap;
    return NerBarNotify(h, NotifyWindow(h, s), cd.nmcd.hdr, NM_CUSTOMDRAW);
}

void Paint(HWND h, HDC hdc) {
    ToolbarState* s = StateOf(h);
    if (s == nullptr)
        return;
    RECT client{};
    GetClientRect(h, &client);
    int saved = SaveDC(hdc);
    SelectObject(hdc, reinterpret_cast<HGDIOBJ>(NerBarFont(s->font)));
    DWORD style = StyleOf(h);
    NMTBCUSTOMDRAW cd{};
    // With TBSTYLE_CUSTOMERASE the notify window can paint the ground itself, answering
    // CDRF_SKIPDEFAULT to suppress the fill. The window is not erased elsewhere, since
    // WM_ERASEBKGND just returns 1.
    if (style & TBSTYLE_CUSTOMERASE) {
        LRESULT erase = CustomDraw(h, *s, cd, CDDS_PREERASE, hdc, client);
        if (!(erase & CDRF_SKIPDEFAULT))
            FillRect(hdc, &client, GetSysColorBrush(COLOR_BTNFACE));
        if (erase & CDRF_NOTIFYPOSTERASE)
            CustomDraw(h, *s, cd, CDDS_POSTERASE, hdc, client);
    } else {
        FillRect(hdc, &client, GetSysColorBrush(COLOR_BTNFACE));
    }
    if (!(style & CCS_NODIVIDER)) {
        RECT line{client.left, client.top, client.right, client.top + 2};
        DrawEdge(hdc, &line, EDGE_ETCHED, BF_TOP);
    }
    // This answer steers the rest: CDRF_SKIPDEFAULT leaves out the buttons, CDRF_NOTIFYITEMDRAW
    // asks about each one, and CDRF_NOTIFYPOSTPAINT adds a last call.
    LRESULT first = CustomDraw(h, *s, cd, CDDS_PREPAINT, hdc, client);
    if (!(first & CDRF_SKIPDEFAULT)) {
        // The buttons are drawn from a copy of their order: a notification may change them.
        size_t count = s->buttons.size();
        // Both bounds matter when a notification changes the list: buttons added meanwhile wait
        // for the next paint, and removed ones are not read.
        for (size_t i = 0; i < count && i < s->buttons.size(); ++i) {
            const Button& b = s->buttons[i];
            if (!Shown(b))
                continue;
            RECT clip{};
            if (!IntersectRect(&clip, &b.rect, &client))
                continue;
            UINT state = IsSep(b) ? 0 : ItemState(h, *s, static_cast<int>(i));
            LRESULT answer = CDRF_DODEFAULT;
            bool ask = (first & CDRF_NOTIFYITEMDRAW) && !IsSep(b);
            if (ask) {
                NMTBCUSTOMDRAW item{};
                item.nmcd.dwItemSpec = static_cast<DWORD_PTR>(b.command);
                item.nmcd.uItemState = state;
                item.nmcd.lItemlParam = static_cast<LPARAM>(b.data);
                item.rcText = b.rect;
                // A handler may select a font or set colours for one button. The inner save lets
                // them last through DrawButton and undoes them before the next button.
                int inner = SaveDC(hdc);
                answer = CustomDraw(h, *s, item, CDDS_ITEMPREPAINT, hdc, b.rect);
                // The handler may have removed buttons, so the index is tested again before this
                // one is drawn.
                if (!(answer & CDRF_SKIPDEFAULT) && i < s->buttons.size())
                    DrawButton(h, hdc, *s, static_cast<int>(i), state, answer);
                RestoreDC(hdc, inner);
                if ((answer & CDRF_NOTIFYPOSTPAINT) && i < s->buttons.size())
                    CustomDraw(h, *s, item, CDDS_ITEMPOSTPAINT, hdc, s->buttons[i].rect);
            } else {
                DrawButton(h, hdc, *s, static_cast<int>(i), state, answer);
            }
        }
    }
    if (first & CDRF_NOTIFYPOSTPAINT) {
        NMTBCUSTOMDRAW post{};
        CustomDraw(h, *s, post, CDDS_POSTPAINT, hdc, client);
    }
    RestoreDC(hdc, saved);
}

// ---- Messages ----

void AddButton(ToolbarState& s, size_t at, const TBBUTTON& tb) {
    Button b;
    b.image = tb.iBitmap;
    b.command = tb.idCommand;
    b.state = tb.fsState;
    b.style = tb.fsStyle;
    b.data = tb.dwData;
    // The string field is -1 for none, an index into the toolbar's strings when below 0x10000, and
    // otherwise a pointer to text ending in a null. Both kinds of text are copied into the button.
    // An index past the strings leaves the button without text.
    if (tb.iString != -1 && tb.iString != 0) {
        if (static_cast<uintptr_t>(tb.iString) < 0x10000) {
            auto i = static_cast<size_t>(tb.iString);
            if (i < s.strings.size()) {
                b.text = s.strings[i];
                b.hasText = true;
            }
        } else {
            b.text = reinterpret_cast<const char16_t*>(tb.iString);
            b.hasText = true;
        }
    } else if (tb.iString == 0 && !s.strings.empty() && !(tb.fsStyle & BTNS_SEP)) {
        b.text = s.strings[0];
        b.hasText = true;
    }
    // A position past the end is cut to the end, so inserting at 10 in a bar of 3 appends.
    s.buttons.insert(s.buttons.begin() + static_cast<std::ptrdiff_t>(std::min(at, s.buttons.size())), b);
}

LRESULT ButtonInfo(HWND h, ToolbarState& s, WPARAM wp, TBBUTTONINFOW* info, bool set) {
    if (info == nullptr || info->cbSize < sizeof(TBBUTTONINFOW))
        return set ? FALSE : -1;
    // The wParam is a position with TBIF_BYINDEX, otherwise a command. A failure gives -1 when
    // reading, where 0 is a valid index, and FALSE when setting.
    int index = (info->dwMask & TBIF_BYINDEX) ? static_cast<int>(wp) : IndexOf(s, static_cast<int>(wp));
    if (index < 0 || index >= static_cast<int>(s.buttons.size()))
        return set ? FALSE : -1;
    Button& b = s.buttons[static_cast<size_t>(index)];
    DWORD m = info->dwMask;
    if (!set) {
        if (m & TBIF_COMMAND)
            info->idCommand = b.command;
        if (m & TBIF_IMAGE)
            info->iImage = b.image;
        if (m & TBIF_STATE)
            info->fsState = b.state;
        if (m & TBIF_STYLE)
            info->fsStyle = b.style;
        if (m & TBIF_LPARAM)
            info->lParam = b.data;
        // Reading gives the width the button has on screen, while setting stores a wish. Setting 0
        // returns the button to its computed width.
        if (m & TBIF_SIZE)
            info->cx = static_cast<WORD>(b.rect.right - b.rect.left);
        if ((m & TBIF_TEXT) && info->pszText != nullptr && info->cchText > 0) {
            size_t n = std::min(b.text.size(), static_cast<size_t>(info->cchText - 1));
            std::copy_n(b.text.data(), n, info->pszText);
            info->pszText[n] = 0;
        }
        return index;
    }
    if (m & TBIF_COMMAND)
        b.command = info->idCommand;
    if (m & TBIF_IMAGE)
        b.image = info->iImage;
    if (m & TBIF_STATE)
        b.state = info->fsState;
    if (m & TBIF_STYLE)
        b.style = info->fsStyle;
    if (m & TBIF_LPARAM)
        b.data = info->lParam;
    if (m & TBIF_SIZE)
        b.width = info->cx;
    if (m & TBIF_TEXT) {
        // A null pointer takes the text away altogether. The kept tip goes too, as it may have
        // been made from the old text and would otherwise be given as the button's name.
        b.hasText = info->pszText != nullptr;
        b.text = info->pszText != nullptr ? std::u16string(info->pszText) : std::u16string();
        b.tip.clear();
    }
    Changed(h, s);
    return TRUE;
}

// TB_ENABLEBUTTON and the like: a state bit of the button of a command.
LRESULT SetStateBit(HWND h, ToolbarState& s, WPARAM command, BYTE bit, bool on) {
    int i = IndexOf(s, static_cast<int>(command));
    if (i < 0)
        return FALSE;
    Button& b = s.buttons[static_cast<size_t>(i)];
    // Checking has to go through SetCheck, which unchecks the rest of a group.
    if (bit == TBSTATE_CHECKED) {
        SetCheck(h, s, i, on);
        return TRUE;
    }
    BYTE before = b.state;
    b.state = on ? static_cast<BYTE>(b.state | bit) : static_cast<BYTE>(b.state & ~bit);
    if (before != b.state) {
        // Hiding or showing a button moves the ones after it, so it needs a new layout. The other
        // bits change only this button's look.
        if (bit == TBSTATE_HIDDEN)
            Changed(h, s);
        else
            RedrawButton(h, s, i);
        // Disabling a button that is being held drops the press, so its release makes no click.
        // The index is cleared before the capture is released, so the WM_CAPTURECHANGED that
        // follows finds nothing to undo.
        if (bit == TBSTATE_ENABLED && !on && s.pressed == i) {
            s.pressed = -1;
            if (GetCapture() == h)
                ReleaseCapture();
        }
    }
    return TRUE;
}

LRESULT StateBit(const ToolbarState& s, WPARAM command, BYTE bit) {
    int i = IndexOf(s, static_cast<int>(command));
    // An unknown command gives the same 0 as a bit that is off.
    if (i < 0)
        return 0;
    return (s.buttons[static_cast<size_t>(i)].state & bit) ? TRUE : FALSE;
}

void LeftDown(HWND h, ToolbarState& s, POINT pt) {
    HideTip(h, s);
    int i = HitIndex(s, pt);
    s.clickOnGround = false;
    if (i < 0) {
        s.clickOnGround = true;
        return;
    }
    Button& b = s.buttons[static_cast<size_t>(i)];
    // A press on a separator or a disabled button does nothing and does not count as a click on
    // the ground either.
    if (IsSep(b) || !(b.state & TBSTATE_ENABLED))
        return;
    if (OnArrow(s, b, pt)) {
        s.pressed = i;
        s.pushedNow = true;
        RedrawButton(h, s, i);
        // The pressed look has to be painted now: the notification below may run a menu and not
        // return until it closes.
        UpdateWindow(h);
        NMTOOLBARW nm{};
        nm.iItem = b.command;
        nm.tbButton.iBitmap = b.image;
        nm.tbButton.idCommand = b.command;
        nm.tbButton.fsState = b.state;
        nm.tbButton.fsStyle = b.style;
        nm.tbButton.dwData = b.data;
        nm.rcButton = b.rect;
        LRESULT answer = NerBarNotify(h, NotifyWindow(h, s), nm.hdr, TBN_DROPDOWN);
        // The handler may have destroyed the toolbar, and its state with it.
        if (!IsWindow(h))
            return;
        // Only TBDDRET_TREATPRESSED lets the press go on as a normal one that ends in a click. Any
        // other answer means the drop-down is finished, so the button comes up again and no
        // command follows.
        if (answer != TBDDRET_TREATPRESSED) {
            s.pressed = -1;
            s.pushedNow = false;
            RedrawButton(h, s, i);
            return;
        }
    }
    s.pressed = i;
    s.pushedNow = true;
    // The capture brings the release here even when the pointer has left the toolbar.
    SetCapture(h);
    RedrawButton(h, s, i);
}

void LeftUp(HWND h, ToolbarState& s, POINT pt) {
    if (s.pressed < 0) {
        // A click on the ground needs both press and release off the buttons. It is sent as
        // NM_CLICK with no WM_COMMAND.
        if (s.clickOnGround && HitIndex(s, pt) < 0)
            SendClick(h, s, -1, pt);
        s.clickOnGround = false;
        return;
    }
    int i = s.pressed;
    // Worked out before the fields are cleared: the release counts only on the button that was
    // pressed.
    bool click = s.pushedNow && HitIndex(s, pt) == i;
    s.pressed = -1;
    s.pushedNow = false;
    if (GetCapture() == h)
        ReleaseCapture();
    RedrawButton(h, s, i);
    // Comes last because the handlers it calls may destroy the toolbar.
    if (click)
        Click(h, i, pt);
}

void MouseMove(HWND h, ToolbarState& s, POINT pt) {
    int i = HitIndex(s, pt);
    if (s.pressed >= 0 && GetCapture() == h) {
        // Dragging off the held button raises it and coming back lowers it again, redrawing only
        // on a change.
        bool on = i == s.pressed;
        if (on != s.pushedNow) {
            s.pushedNow = on;
            RedrawButton(h, s, s.pressed);
        }
    }
    // A request for WM_MOUSELEAVE serves once, so it is made on the first move and again after the
    // pointer has left.
    if (!s.tracking) {
        TRACKMOUSEEVENT tme{sizeof tme, TME_LEAVE, h, 0};
        TrackMouseEvent(&tme);
        s.tracking = true;
    }
    // A separator is neither drawn hot nor given a tip, so it counts as no button.
    if (i >= 0 && IsSep(s.buttons[static_cast<size_t>(i)]))
        i = -1;
    SetHot(h, s, i);
}

LRESULT LookMessage(HWND h, ToolbarState* s, UINT msg, WPARAM wp, LPARAM lp);

// The messages about the buttons: adding, removing, their states and places.
LRESULT ButtonListMessage(HWND h, ToolbarState* s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case CCM_SETVERSION: {
        int old = s->version;
        s->version = static_cast<int>(wp);
        return old;
    }
    case CCM_GETVERSION:
        return s->version;
    case TB_BUTTONSTRUCTSIZE:
        return 0;
    case TB_ADDBUTTONSW: {
        const auto* tb = reinterpret_cast<const TBBUTTON*>(lp);
        if (tb == nullptr)
            return FALSE;
        // The buttons are all added before the one layout that follows.
        for (WPARAM i = 0; i < wp; ++i)
            AddButton(*s, s->buttons.size(), tb[i]);
        Changed(h, *s);
        return TRUE;
    }
    case TB_INSERTBUTTONW: {
        const auto* tb = reinterpret_cast<const TBBUTTON*>(lp);
        if (tb == nullptr)
            return FALSE;
        // A negative position appends.
        int at = static_cast<int>(wp);
        AddButton(*s, at < 0 ? s->buttons.size() : static_cast<size_t>(at), *tb);
        Changed(h, *s);
        return TRUE;
    }
    case TB_DELETEBUTTON: {
        if (wp >= s->buttons.size())
            return FALSE;
        int i = static_cast<int>(wp);
        // The held and hot indices must keep naming the same buttons after the erase. With button
        // 3 held, deleting button 1 makes it 2; deleting button 3 itself ends the press.
        if (s->pressed == i) {
            s->pressed = -1;
            if (GetCapture() == h)
                ReleaseCapture();
        } else if (s->pressed > i) {
            --s->pressed;
        }
        if (s->hot == i)
            s->hot = -1;
        else if (s->hot > i)
            --s->hot;
        s->buttons.erase(s->buttons.begin() + i);
        Changed(h, *s);
        return TRUE;
    }
    case TB_BUTTONCOUNT:
        return static_cast<LRESULT>(s->buttons.size());
    case TB_GETBUTTON: {
        auto* tb = reinterpret_cast<TBBUTTON*>(lp);
        if (tb == nullptr || wp >= s->buttons.size())
            return FALSE;
        const Button& b = s->buttons[wp];
        *tb = TBBUTTON{};
        tb->iBitmap = b.image;
        tb->idCommand = b.command;
        tb->fsState = b.state;
        tb->fsStyle = b.style;
        tb->dwData = b.data;
        // The pointer leads into the button's own text and is good only until that text changes or
        // the buttons move in the list.
        tb->iString = b.hasText ? reinterpret_cast<INT_PTR>(b.text.c_str()) : -1;
        return TRUE;
    }
    case TB_COMMANDTOINDEX:
        return IndexOf(*s, static_cast<int>(wp));
    case TB_ENABLEBUTTON:
        return SetStateBit(h, *s, wp, TBSTATE_ENABLED, LOWORD(lp) != 0);
    case TB_CHECKBUTTON:
        return SetStateBit(h, *s, wp, TBSTATE_CHECKED, LOWORD(lp) != 0);
    case TB_PRESSBUTTON:
        return SetStateBit(h, *s, wp, TBSTATE_PRESSED, LOWORD(lp) != 0);
    case TB_HIDEBUTTON:
        return SetStateBit(h, *s, wp, TBSTATE_HIDDEN, LOWORD(lp) != 0);
    case TB_INDETERMINATE:
        return SetStateBit(h, *s, wp, TBSTATE_INDETERMINATE, LOWORD(lp) != 0);
    case TB_ISBUTTONENABLED:
        return StateBit(*s, wp, TBSTATE_ENABLED);
    case TB_ISBUTTONCHECKED:
        return StateBit(*s, wp, TBSTATE_CHECKED);
    case TB_ISBUTTONPRESSED:
        return StateBit(*s, wp, TBSTATE_PRESSED);
    case TB_ISBUTTONHIDDEN:
        return StateBit(*s, wp, TBSTATE_HIDDEN);
    case TB_GETSTATE: {
        int i = IndexOf(*s, static_cast<int>(wp));
        return i < 0 ? -1 : s->buttons[static_cast<size_t>(i)].state;
    }
    case TB_SETSTATE: {
        int i = IndexOf(*s, static_cast<int>(wp));
        if (i < 0)
            return FALSE;
        // The exclusive or finds whether the hidden bit differs between old and new state, which
        // decides between a new layout and a plain redraw. The whole state is replaced here,
        // without SetCheck's group handling.
        bool hidden = ((s->buttons[static_cast<size_t>(i)].state ^ LOWORD(lp)) & TBSTATE_HIDDEN) != 0;
        s->buttons[static_cast<size_t>(i)].state = static_cast<BYTE>(LOWORD(lp));
        if (hidden)
            Changed(h, *s);
        else
            RedrawButton(h, *s, i);
        return TRUE;
    }
    case TB_GETITEMRECT:
    case TB_GETRECT: {
        auto* r = reinterpret_cast<RECT*>(lp);
        // TB_GETRECT names the button by command, TB_GETITEMRECT by position. A hidden button has
        // no rectangle and gives FALSE.
        int i = msg == TB_GETRECT ? IndexOf(*s, static_cast<int>(wp)) : static_cast<int>(wp);
        if (r == nullptr || i < 0 || i >= static_cast<int>(s->buttons.size()) ||
            !Shown(s->buttons[static_cast<size_t>(i)]))
            return FALSE;
        *r = s->buttons[static_cast<size_t>(i)].rect;
        return TRUE;
    }
    case TB_HITTEST: {
        const auto* p = reinterpret_cast<const POINT*>(lp);
        if (p == nullptr)
            return -1;
        int i = HitIndex(*s, *p);
        if (i < 0)
            return -1;
        // Separators are told apart by a negative result: the one at position 2 gives -3.
        return IsSep(s->buttons[static_cast<size_t>(i)]) ? -1 - i : i;
    }
    default:
        return LookMessage(h, s, msg, wp, lp);
    }
}

// TB_ADDBITMAP: the bitmap's images, cut at the bitmap size, go into the toolbar's own list,
// which is its image list unless another was set. The classic grey (192, 192, 192) of toolbar
// bitmaps is their mask colour, so the button face shows through. The index of the first
// image added, -1 when nothing could be added.
LRESULT AddBitmap(HWND h, ToolbarState& s, const TBADDBITMAP* tb) {
    if (tb == nullptr || tb->hInst == HINST_COMMCTRL)
        return -1;
    // Without a module the id is itself a bitmap handle and remains the caller's. Otherwise the
    // bitmap is loaded from the module's resources and deleted below, once its images have been
    // copied into the list.
    HBITMAP bmp = tb->hInst == nullptr ? reinterpret_cast<HBITMAP>(tb->nID)
                                       : LoadBitmapW(tb->hInst, MAKEINTRESOURCEW(static_cast<WORD>(tb->nID)));
    if (bmp == nullptr)
        return -1;
    // The list is made at the first bitmap with the image size set at that time, so
    // TB_SETBITMAPSIZE has to come before it.
    if (s.ownImages == nullptr) {
        s.ownImages = ImageList_Create(s.bitmap.cx, s.bitmap.cy, ILC_COLOR32 | ILC_MASK, 4, 4);
        if (s.images == nullptr)
            s.images = s.ownImages;
    }
    // The count before adding is the index of the first new image. With 3 images in the list, a
    // strip 64 wide cut at 16 adds images 3 to 6 and the result is 3.
    int first = ImageList_GetImageCount(s.ownImages);
    int added = ImageList_AddMasked(s.ownImages, bmp, RGB(192, 192, 192));
    if (tb->hInst != nullptr)
        DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
    Changed(h, s);
    return added < 0 ? -1 : first;
}

// The messages about the look: image lists, sizes, styles, tips, the notify window.
LRESULT LookMessage(HWND h, ToolbarState* s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case TB_ADDBITMAP:
        return AddBitmap(h, *s, reinterpret_cast<const TBADDBITMAP*>(lp));
    case TB_SETIMAGELIST:
    case TB_SETHOTIMAGELIST:
    case TB_SETDISABLEDIMAGELIST: {
        HIMAGELIST& slot = msg == TB_SETIMAGELIST      ? s->images
                           : msg == TB_SETHOTIMAGELIST ? s->hotImages
                                                       : s->disabledImages;
        HIMAGELIST old = slot;
        slot = reinterpret_cast<HIMAGELIST>(lp);
        // Only the normal list sets the image size; the hot and disabled ones are drawn at that
        // size's place. Taking the list away keeps the last size. The old list is returned and not
        // destroyed.
        if (msg == TB_SETIMAGELIST && slot != nullptr) {
            int cx = 0, cy = 0;
            if (ImageList_GetIconSize(slot, &cx, &cy))
                s->bitmap = SIZE{cx, cy};
        }
        Changed(h, *s);
        return reinterpret_cast<LRESULT>(old);
    }
    case TB_GETIMAGELIST:
        return reinterpret_cast<LRESULT>(s->images);
    case TB_GETHOTIMAGELIST:
        return reinterpret_cast<LRESULT>(s->hotImages);
    case TB_GETDISABLEDIMAGELIST:
        return reinterpret_cast<LRESULT>(s->disabledImages);
    case TB_SETEXTENDEDSTYLE: {
        DWORD old = s->exStyle;
        // A mask of 0 means every bit is replaced. With style 1, mask 8 and value 8 the result is
        // 9, as bits outside the mask stay.
        DWORD mask = wp != 0 ? static_cast<DWORD>(wp) : 0xFFFFFFFFu;
        s->exStyle = (old & ~mask) | (static_cast<DWORD>(lp) & mask);
        Changed(h, *s);
        return static_cast<LRESULT>(old);
    }
    case TB_GETEXTENDEDSTYLE:
        return static_cast<LRESULT>(s->exStyle);
    case TB_SETBITMAPSIZE:
        s->bitmap = SIZE{LOWORD(lp), HIWORD(lp)};
        Changed(h, *s);
        return TRUE;
    case TB_SETBUTTONSIZE:
        s->minButton = SIZE{LOWORD(lp), HIWORD(lp)};
        Changed(h, *s);
        return TRUE;
    case TB_GETBUTTONSIZE:
        return MAKELONG(static_cast<WORD>(s->button.cx), static_cast<WORD>(s->button.cy));
    case TB_SETBUTTONWIDTH:
        s->minWidth = LOWORD(lp);
        s->maxWidth = HIWORD(lp);
        Changed(h, *s);
        return TRUE;
    case TB_SETPADDING: {
        LRESULT old = MAKELONG(static_cast<WORD>(s->padding.cx), static_cast<WORD>(s->padding.cy));
        s->padding = SIZE{LOWORD(lp), HIWORD(lp)};
        Changed(h, *s);
        return old;
    }
    case TB_GETPADDING:
        return MAKELONG(static_cast<WORD>(s->padding.cx), static_cast<WORD>(s->padding.cy));
    case TB_SETINDENT:
        s->indent = static_cast<int>(wp);
        Changed(h, *s);
        return TRUE;
    case TB_SETSTYLE:
        SetWindowLongW(h, GWL_STYLE, static_cast<LONG>(lp));
        Changed(h, *s);
        return 0;
    case TB_GETSTYLE:
        return static_cast<LRESULT>(StyleOf(h));
    case TB_GETBUTTONINFOW:
        return ButtonInfo(h, *s, wp, reinterpret_cast<TBBUTTONINFOW*>(lp), false);
    case TB_SETBUTTONINFOW:
        return ButtonInfo(h, *s, wp, reinterpret_cast<TBBUTTONINFOW*>(lp), true);
    case TB_GETBUTTONTEXTW: {
        int i = IndexOf(*s, static_cast<int>(wp));
        if (i < 0)
            return -1;
        const std::u16string& t = s->buttons[static_cast<size_t>(i)].text;
        // The buffer must hold the text and its null. A null pointer asks for the length alone.
        if (auto* out = reinterpret_cast<char16_t*>(lp); out != nullptr) {
            std::copy(t.begin(), t.end(), out);
            out[t.size()] = 0;
        }
        return static_cast<LRESULT>(t.size());
    }
    case TB_ADDSTRINGW: {
        int first = static_cast<int>(s->strings.size());
        if (wp != 0) {
            // A string resource: its parts separated by its first character.
            char16_t buf[512]{};
            int n = LoadStringW(reinterpret_cast<HINSTANCE>(wp), static_cast<UINT>(LOWORD(lp)), buf, 512);
            if (n <= 0)
                return -1;
            std::u16string all(buf, static_cast<size_t>(n));
            char16_t sep = all[0];
            size_t at = 1;
            // "/New/Open/" gives "New" and "Open", the separator at the end adding nothing.
            // "/A//B" gives "A", an empty string and "B", so the strings after the gap keep their
            // index.
            while (at <= all.size()) {
                size_t end = all.find(sep, at);
                if (end == std::u16string::npos)
                    end = all.size();
                if (end > at || end < all.size())
                    s->strings.push_back(all.substr(at, end - at));
                at = end + 1;
            }
            return first;
        }
        const auto* p = reinterpret_cast<const char16_t*>(lp);
        if (p == nullptr)
            return -1;
        // Here the strings follow one another, each ending in a null, and an empty one ends the
        // list. Without that second null the loop would read past the end.
        while (*p != 0) {
            std::u16string one(p);
            s->strings.push_back(one);
            p += one.size() + 1;
        }
        return first;
    }
    case TB_GETMAXSIZE: {
        auto* size = reinterpret_cast<SIZE*>(lp);
        if (size == nullptr)
            return FALSE;
        int right = 0, bottom = 0;
        // The size is measured from the client's origin, so it includes the indent and the
        // divider.
        for (const Button& b : s->buttons)
            if (Shown(b)) {
                right = std::max<int>(right, b.rect.right);
                bottom = std::max<int>(bottom, b.rect.bottom);
            }
        *size = SIZE{right, bottom};
        return TRUE;
    }
    case TB_GETROWS:
        return s->rows;
    case TB_GETHOTITEM:
        return s->hot;
    case TB_SETHOTITEM: {
        int old = s->hot;
        int i = static_cast<int>(wp);
        SetHot(h, *s, i >= 0 && i < static_cast<int>(s->buttons.size()) ? i : -1);
        return old;
    }
    case TB_AUTOSIZE:
        // The height needs the number of rows, so a layout comes first. Placing the bar can change
        // its width and with it where rows wrap, so a second one follows.
        Layout(h, *s);
        NerPlaceBarInParent(h, IdealHeight(h, *s));
        Layout(h, *s);
        InvalidateRect(h, nullptr, TRUE);
        return 0;
    case TB_SETPARENT: {
        HWND old = NotifyWindow(h, *s);
        s->notify = reinterpret_cast<HWND>(wp);
        return reinterpret_cast<LRESULT>(old);
    }
    case TB_GETTOOLTIPS:
        return reinterpret_cast<LRESULT>(s->tooltip);
    case TB_SETTOOLTIPS: {
        HideTip(h, *s);
        // The toolbar's own tooltip is destroyed when another or none replaces it. Whatever is set
        // here belongs to the caller, which is why ownTooltip is cleared. The tip is hidden first,
        // while the old tooltip still exists.
        if (s->ownTooltip && s->tooltip != nullptr && s->tooltip != reinterpret_cast<HWND>(wp))
            DestroyWindow(s->tooltip);
        s->tooltip = reinterpret_cast<HWND>(wp);
        s->ownTooltip = false;
        if (s->tooltip != nullptr) {
            TOOLINFOW ti = TipTool(h);
            SendMessageW(s->tooltip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&ti));
        }
        return 0;
    }
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

LRESULT CALLBACK_ToolbarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        NerMakeWindowState<ToolbarState>(h, &kStateKey);
        return DefWindowProcW(h, msg, wp, lp);
    }
    ToolbarState* s = StateOf(h);
    if (s == nullptr)
        return DefWindowProcW(h, msg, wp, lp);
    POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    switch (msg) {
    case WM_NCDESTROY:
        // The list made for TB_ADDBITMAP has to go before the state, which holds the only handle
        // to it. Lists set by the caller are left alone.
        if (s->ownImages != nullptr)
            ImageList_Destroy(s->ownImages);
        NerSetWindowState(h, &kStateKey, nullptr);
        return DefWindowProcW(h, msg, wp, lp);
    case WM_CREATE:
        // The tooltip is made only if the style is there at creation; a later TB_SETSTYLE adds
        // none.
        if (StyleOf(h) & TBSTYLE_TOOLTIPS)
            MakeTooltip(h, *s);
        Layout(h, *s);
        return 0;
    case WM_DESTROY:
        // The tooltip is owned by the toolbar's window and may already be gone, hence the IsWindow
        // test. Clearing the handle makes HideTip do nothing in the messages still to come.
        if (s->ownTooltip && s->tooltip != nullptr && IsWindow(s->tooltip))
            DestroyWindow(s->tooltip);
        s->tooltip = nullptr;
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC hdc = BeginPaint(h, &ps);
        if (hdc != nullptr) {
            Paint(h, hdc);
            EndPaint(h, &ps);
        }
        return 0;
    }
    case WM_PRINTCLIENT:
        Paint(h, reinterpret_cast<HDC>(wp));
        return 0;
    case WM_ERASEBKGND:
        return 1;
    case WM_SIZE:
        // The layout for the new width comes first, as the height passed on depends on its rows.
        Layout(h, *s);
        NerPlaceBarInParent(h, IdealHeight(h, *s));
        InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wp);
        Layout(h, *s);
        if (lp != 0)
            InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case WM_ENABLE:
        InvalidateRect(h, nullptr, TRUE);
        return 0;
    case WM_GETOBJECT:
        return NerAnswerStdAccessible(h, wp, lp);
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second press of a quick pair arrives as a double click.
    // Treating it as a press keeps fast clicking from losing every other click.
    case WM_LBUTTONDBLCLK:
        LeftDown(h, *s, pt);
        return 0;
    case WM_LBUTTONUP:
        LeftUp(h, *s, pt);
        return 0;
    case WM_MOUSEMOVE:
        MouseMove(h, *s, pt);
        return 0;
    case WM_MOUSELEAVE:
        s->tracking = false;
        // While a button is held it stays hot, even with the pointer outside the toolbar.
        if (s->pressed < 0)
            SetHot(h, *s, -1);
        return 0;
    case WM_CAPTURECHANGED:
        // Another window has taken the mouse, so the release will not come here and the press is
        // dropped without a click.
        if (s->pressed >= 0 && reinterpret_cast<HWND>(lp) != h) {
            int i = s->pressed;
            s->pressed = -1;
            s->pushedNow = false;
            RedrawButton(h, *s, i);
        }
        return 0;
    case WM_TIMER:
        if (wp == kHoverTimer) {
            // Window timers repeat, so this one is stopped to show the tip once per hover.
            KillTimer(h, kHoverTimer);
            if (s->hot >= 0 && s->hot < static_cast<int>(s->buttons.size()))
                ShowTip(h, *s, s->hot);
            return 0;
        }
        return DefWindowProcW(h, msg, wp, lp);
    case WM_NOTIFY:
        // Only the request for text from the toolbar's own current tooltip is answered here. Other
        // notifications fall through and are passed on, and the target's answer goes back to the
        // sender.
        if (auto* hdr = reinterpret_cast<NMHDR*>(lp); hdr != nullptr && s->tooltip != nullptr &&
                                                      hdr->hwndFrom == s->tooltip &&
                                                      hdr->code == TTN_GETDISPINFOW)
            return AnswerTipText(h, *s, reinterpret_cast<NMTTDISPINFOW*>(lp));
        [[fallthrough]];
    case WM_COMMAND: {
        // What the toolbar's own children and its tooltip say goes to the toolbar's notify window.
        HWND target = NotifyWindow(h, *s);
        return target != nullptr ? SendMessageW(target, msg, wp, lp) : 0;
    }
    default:
        return ButtonListMessage(h, s, msg, wp, lp);
    }
}
} // namespace

std::u16string NerToolbarButtonName(HWND toolbar, int index) {
    ToolbarState* s = StateOf(toolbar);
    if (s == nullptr || index < 0 || index >= static_cast<int>(s->buttons.size()))
        return {};
    const Button& b = s->buttons[static_cast<size_t>(index)];
    // The button's text comes first, shown or not, then the tip found earlier. Only when both are
    // empty is the notify window asked, which runs its code.
    if (b.hasText && !b.text.empty())
        return b.text;
    if (!b.tip.empty())
        return b.tip;
    return AskTip(toolbar, *s, index);
}

void NerToolbarPressButton(HWND toolbar, int index) {
    ToolbarState* s = StateOf(toolbar);
    if (s == nullptr || index < 0 || index >= static_cast<int>(s->buttons.size()))
        return;
    const Button& b = s->buttons[static_cast<size_t>(index)];
    if (IsSep(b) || !(b.state & TBSTATE_ENABLED))
        return;
    POINT centre{(b.rect.left + b.rect.right) / 2, (b.rect.top + b.rect.bottom) / 2};
    if (b.style & (BTNS_DROPDOWN | BTNS_WHOLEDROPDOWN)) {
        // A point 2 pixels inside the right edge lies on the arrow for each kind of drop-down, so
        // LeftDown sends TBN_DROPDOWN as a real press would.
        POINT arrow{b.rect.right - 2, centre.y};
        LeftDown(toolbar, *s, arrow);
        // The press is still open only when the handler answered TBDDRET_TREATPRESSED. The release
        // at the same point then completes it as a click.
        if (IsWindow(toolbar) && s->pressed >= 0)
            LeftUp(toolbar, *s, arrow);
        return;
    }
    Click(toolbar, index, centre);
}

void RegisterToolbarClassLocked() {
    // Does nothing when the class is already registered. The redraw styles repaint the whole bar
    // on a resize, when wrapped buttons can move to other rows.
    if (FindClassLocked(TOOLBARCLASSNAMEW) != nullptr)
        return;
    WNDCLASSEXW wc{sizeof wc,
                   CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW,
                   CALLBACK_ToolbarProc,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   TOOLBARCLASSNAMEW,
                   nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
