// The "Button" class (behaviour in button.h).
#include "platform-gui/controls/button.h"

#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/controls/button-static-paint.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// Runs a button window from creation to destruction. CALLBACK_ButtonProc looks up the window's
// ButtonState, stored under the address of this key, and passes mouse input to MouseMessage and
// the BM_ messages to ButtonMessage. Those change the state and invalidate the window; the drawing
// happens later, when Paint reads the state and picks a painter by button type. Mouse, Space and
// BM_CLICK all end in Click, which updates the check state and then tells the parent. WM_NCCREATE
// has to come first, since a window without state gets only default handling.
const char kStateKey = 0;

// pushed is only the look. mouseDown and spaceDown record which input holds a press, and a release
// without its flag does not click. BM_SETSTATE can therefore show a button pushed without starting
// a press.
struct ButtonState {
    UINT check = BST_UNCHECKED;
    bool pushed = false;
    bool focused = false;
    bool mouseDown = false;
    bool spaceDown = false;
    // Null means DEFAULT_GUI_FONT when painting. Neither this handle nor image is deleted in this
    // code.
    HFONT font = nullptr;
    HANDLE image = nullptr;
    UINT imageType = IMAGE_BITMAP;
};

ButtonState* StateOf(HWND h) {
    return NerWindowState<ButtonState>(h, &kStateKey);
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

// The types are numbers, not flags, so they are compared with == after masking: BS_AUTOCHECKBOX is
// 3, which shares bits with BS_DEFPUSHBUTTON (1) and BS_CHECKBOX (2).
DWORD TypeOf(DWORD style) {
    return style & BS_TYPEMASK;
}

bool IsCheckable(DWORD type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_RADIOBUTTON || type == BS_3STATE ||
           type == BS_AUTO3STATE || type == BS_AUTORADIOBUTTON;
}

bool IsRadio(DWORD type) {
    return type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

bool IsThreeState(DWORD type) {
    return type == BS_3STATE || type == BS_AUTO3STATE;
}

bool IsPush(DWORD type) {
    return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_USERBUTTON || type == BS_PUSHBOX;
}

// SendMessageW returns only after the parent has handled the code, and the parent may query the
// button meanwhile, so the state has to be up to date before this call.
void Notify(HWND h, WORD code) {
    HWND parent = GetParent(h);
    if (parent != nullptr)
        SendMessageW(parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(GetDlgCtrlID(h)), code),
                     reinterpret_cast<LPARAM>(h));
}

void Redraw(HWND h) {
    InvalidateRect(h, nullptr, FALSE);
}

// Notifies nobody, so unchecking the other radios of a group through BM_SETCHECK cannot set off
// further clicks.
void SetCheck(HWND h, ButtonState& s, UINT check) {
    if (s.check != check) {
        s.check = check;
        Redraw(h);
    }
}

// The other automatic radio buttons of h's group, disabled and hidden ones too.
void UncheckGroupRadios(HWND h) {
    HWND parent = GetParent(h);
    if (parent == nullptr)
        return;
    // The handles are collected first so that the group can be searched backwards and then
    // forwards by index.
    std::vector<HWND> siblings;
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
        siblings.push_back(c);
    size_t at = 0;
    while (at < siblings.size() && siblings[at] != h)
        ++at;
    if (at == siblings.size())
        return;
    size_t first = at;
    // Stops at the nearest WS_GROUP sibling at or before h, or at the first child if there is
    // none.
    while (first > 0 && !(StyleOf(siblings[first]) & WS_GROUP))
        --first;
    for (size_t i = first; i < siblings.size(); ++i) {
        // The group's first member carries WS_GROUP itself, hence i > first. With A (WS_GROUP), B,
        // C, D (WS_GROUP) and h = C, at is 2 and first is 0; A and B are visited, C is skipped and
        // D ends the loop.
        if (i > first && (StyleOf(siblings[i]) & WS_GROUP))
            break;
        HWND c = siblings[i];
        if (c == h)
            continue;
        // "Button" fits with its terminator; a longer class name is cut to 15 characters and still
        // cannot compare equal.
        char16_t cls[16];
        if (GetClassNameW(c, cls, 16) > 0 && std::u16string(cls) == u"Button" &&
            TypeOf(StyleOf(c)) == BS_AUTORADIOBUTTON)
            SendMessageW(c, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

// The state changes before BN_CLICKED goes out, so a parent that sends BM_GETCHECK from its
// handler reads the new value. Types without automatic behaviour keep their check and leave it to
// the parent.
void Click(HWND h) {
    ButtonState* s = StateOf(h);
    if (s == nullptr)
        return;
    switch (TypeOf(StyleOf(h))) {
    case BS_AUTOCHECKBOX:
        SetCheck(h, *s, s->check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED);
        break;
    case BS_AUTO3STATE:
        // Cycles 0, 1, 2 and back to 0: unchecked, checked, indeterminate.
        SetCheck(h, *s, (s->check + 1) % 3);
        break;
    case BS_AUTORADIOBUTTON:
        SetCheck(h, *s, BST_CHECKED);
        UncheckGroupRadios(h);
        break;
    default:
        break;
    }
    Notify(h, BN_CLICKED);
}

void DrawContent(HWND h, HDC hdc, const ButtonState& s, RECT area, DWORD style, bool enabled, WORD ui,
                 RECT* placed) {
    // BS_CENTER is BS_LEFT and BS_RIGHT together, and BS_VCENTER is BS_TOP and BS_BOTTOM together,
    // so each also serves as the mask of its direction. Zero means the style names no alignment,
    // and the defaults below apply.
    DWORD hAlign = style & BS_CENTER, vAlign = style & BS_VCENTER;
    bool push = IsPush(TypeOf(style)) || (style & BS_PUSHLIKE);
    if (hAlign == 0)
        hAlign = push ? BS_CENTER : BS_LEFT;
    if (vAlign == 0)
        vAlign = BS_VCENTER;
    // An image style without an image set falls through to drawing the text.
    if ((style & (BS_ICON | BS_BITMAP)) && s.image != nullptr) {
        SIZE size{0, 0};
        bool icon = s.imageType == IMAGE_ICON;
        if (icon) {
            NerGetIconSize(reinterpret_cast<HICON>(s.image), &size);
        } else {
            BITMAP bm{};
            GetObjectW(reinterpret_cast<HGDIOBJ>(s.image), sizeof bm, &bm);
            size = SIZE{bm.bmWidth, bm.bmHeight};
        }
        RECT r = NerPlaceBox(area, size,
                             hAlign == BS_LEFT    ? 0
                             : hAlign == BS_RIGHT ? 2
                                                  : 1,
                             vAlign == BS_TOP      ? 0
                             : vAlign == BS_BOTTOM ? 2
                                                   : 1);
        if (icon)
            DrawStateW(hdc, nullptr, nullptr, reinterpret_cast<LPARAM>(s.image), 0, r.left, r.top, size.cx,
                       size.cy, DST_ICON | (enabled ? DSS_NORMAL : DSS_DISABLED));
        else
            DrawStateW(hdc, nullptr, nullptr, reinterpret_cast<LPARAM>(s.image), 0, r.left, r.top, size.cx,
                       size.cy, DST_BITMAP | (enabled ? DSS_NORMAL : DSS_DISABLED));
        *placed = r;
        return;
    }
    UINT format = (style & BS_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE;
    format |= hAlign == BS_LEFT ? DT_LEFT : hAlign == BS_RIGHT ? DT_RIGHT : DT_CENTER;
    // DrawTextW honours vertical alignment only for single lines; NerMeasureControlText centres
    // wrapped text instead.
    if (format & DT_SINGLELINE)
        format |= vAlign == BS_TOP ? DT_TOP : vAlign == BS_BOTTOM ? DT_BOTTOM : DT_VCENTER;
    NerDrawControlText(hdc, NerWindowText(h), area, format, (ui & UISF_HIDEACCEL) != 0, enabled, placed);
}

void PaintPush(HWND h, HDC hdc, const ButtonState& s, RECT rc, DWORD style, bool enabled, WORD ui) {
    DWORD type = TypeOf(style);
    // The brush is not needed because the frame control paints the face; the call is made for the
    // text colours the parent sets in the DC.
    NerControlBrush(h, hdc, WM_CTLCOLORBTN);
    RECT r = rc;
    if (type == BS_DEFPUSHBUTTON) {
        FrameRect(hdc, &r, GetSysColorBrush(COLOR_WINDOWFRAME));
        InflateRect(&r, -1, -1);
    }
    // A push-like check box or radio stays down while it is checked or indeterminate, even with
    // nothing pressing it.
    bool down = s.pushed || (IsCheckable(type) && s.check != BST_UNCHECKED);
    RECT face = r;
    DrawFrameControl(hdc, &face, DFC_BUTTON,
                     DFCS_BUTTONPUSH | (down ? DFCS_PUSHED : 0) | (enabled ? 0 : DFCS_INACTIVE));
    RECT area = r;
    // Keeps the content off the bevel, and a pushed button moves it by one pixel. A default button
    // of 100 by 30 has r = 1,1,99,29, so area is 4,4,96,26, or 5,5,97,27 when down.
    InflateRect(&area, -3, -3);
    if (down)
        OffsetRect(&area, 1, 1);
    SetBkMode(hdc, TRANSPARENT);
    RECT placed{};
    DrawContent(h, hdc, s, area, style, enabled, ui, &placed);
    if (s.focused && !(ui & UISF_HIDEFOCUS)) {
        // Taken from r and not from area, so the focus rectangle stays put while the content
        // shifts.
        RECT f = r;
        InflateRect(&f, -3, -3);
        DrawFocusRect(hdc, &f);
    }
}

void PaintGroupBox(HWND h, HDC hdc, const ButtonState& s, RECT rc, DWORD style, bool enabled, WORD ui) {
    HBRUSH brush = NerControlBrush(h, hdc, WM_CTLCOLORSTATIC);
    TEXTMETRICW tm{};
    GetTextMetricsW(hdc, &tm);
    RECT frame = rc;
    // Runs the top edge through the middle of the caption: with a text height of 16 and rc.top 0,
    // the edge is at 8 and the caption covers 0 to 16.
    frame.top += tm.tmHeight / 2;
    DrawEdge(hdc, &frame, EDGE_ETCHED, BF_RECT);
    std::u16string text = NerWindowText(h);
    if (text.empty())
        return;
    RECT area{rc.left + 8, rc.top, rc.right - 8, rc.top + tm.tmHeight};
    UINT format = DT_SINGLELINE | DT_TOP |
                  ((style & BS_CENTER) == BS_RIGHT    ? DT_RIGHT
                   : (style & BS_CENTER) == BS_CENTER ? DT_CENTER
                                                      : DT_LEFT);
    RECT placed{};
    // The caption is measured before it is drawn because the etched line under it must first be
    // painted over, with 2 pixels to spare on each side. Filling after drawing would wipe the
    // text.
    NerMeasureControlText(hdc, text, area, format, &placed);
    RECT ground = placed;
    InflateRect(&ground, 2, 0);
    FillRect(hdc, &ground, brush);
    SetBkMode(hdc, TRANSPARENT);
    NerDrawControlText(hdc, text, area, format, (ui & UISF_HIDEACCEL) != 0, enabled, &placed);
    (void)s;
}

void PaintCheck(HWND h, HDC hdc, const ButtonState& s, RECT rc, DWORD style, bool enabled, WORD ui) {
    DWORD type = TypeOf(style);
    HBRUSH brush = NerControlBrush(h, hdc, WM_CTLCOLORSTATIC);
    FillRect(hdc, &rc, brush);
    // The glyph and its gap to the text are designed at 96 DPI and grow with the window's.
    const UINT dpi = GetDpiForWindow(h);
    // At 192 DPI the glyph is 26 pixels wide and the gap 8.
    const int side = MulDivDpi(13, dpi, 96);
    const int gap = MulDivDpi(4, dpi, 96);
    bool right = (style & BS_LEFTTEXT) != 0;
    DWORD vAlign = style & BS_VCENTER;
    // Without a vertical style the glyph is centred: a height of 20 and a side of 13 put it (20 -
    // 13) / 2 = 3 pixels below the top.
    int top = vAlign == BS_TOP      ? rc.top
              : vAlign == BS_BOTTOM ? rc.bottom - side
                                    : rc.top + (rc.bottom - rc.top - side) / 2;
    // BS_LEFTTEXT puts the glyph at the right edge, and the text area then loses side + gap on
    // that side instead of the left.
    RECT box{right ? rc.right - side : rc.left, top, 0, 0};
    box.right = box.left + side;
    box.bottom = box.top + side;
    UINT state = IsRadio(type) ? DFCS_BUTTONRADIO : DFCS_BUTTONCHECK;
    if (s.check == BST_CHECKED)
        state |= DFCS_CHECKED;
    else if (s.check == BST_INDETERMINATE && IsThreeState(type))
        state |= DFCS_BUTTON3STATE | DFCS_CHECKED;
    if (s.pushed)
        state |= DFCS_PUSHED;
    if (!enabled)
        state |= DFCS_INACTIVE;
    DrawFrameControl(hdc, &box, DFC_BUTTON, state);
    RECT area = rc;
    if (right)
        area.right -= side + gap;
    else
        area.left += side + gap;
    SetBkMode(hdc, TRANSPARENT);
    RECT placed{};
    DrawContent(h, hdc, s, area, style, enabled, ui, &placed);
    // The focus rectangle surrounds the content alone, so a box without text shows none. It is
    // widened by one pixel and then clipped to the client area.
    if (s.focused && !(ui & UISF_HIDEFOCUS) && !IsRectEmpty(&placed)) {
        InflateRect(&placed, 1, 1);
        IntersectRect(&placed, &placed, &rc);
        DrawFocusRect(hdc, &placed);
    }
}

// Paint has already selected the font and restores the DC afterwards, so the parent's drawing
// settings do not leak. The structure lives on the stack and is valid only while the message is
// being handled.
void OwnerDraw(HWND h, HDC hdc, const ButtonState& s, RECT rc, bool enabled, WORD ui) {
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = static_cast<UINT>(GetDlgCtrlID(h));
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = (s.pushed ? ODS_SELECTED : 0) | (s.focused ? ODS_FOCUS : 0) |
                    (enabled ? 0 : ODS_DISABLED) | ((ui & UISF_HIDEACCEL) ? ODS_NOACCEL : 0) |
                    ((ui & UISF_HIDEFOCUS) ? ODS_NOFOCUSRECT : 0);
    dis.hwndItem = h;
    dis.hDC = hdc;
    dis.rcItem = rc;
    HWND parent = GetParent(h);
    if (parent != nullptr)
        SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
}

// Serves both WM_PAINT and WM_PRINTCLIENT. In the second case the DC belongs to the caller, so
// SaveDC and RestoreDC bracket the font, colour and background mode changes.
void Paint(HWND h, HDC hdc) {
    ButtonState* s = StateOf(h);
    if (s == nullptr)
        return;
    DWORD style = StyleOf(h);
    DWORD type = TypeOf(style);
    RECT rc;
    GetClientRect(h, &rc);
    bool enabled = IsWindowEnabled(h) != FALSE;
    auto ui = static_cast<WORD>(SendMessageW(h, WM_QUERYUISTATE, 0, 0));
    int saved = SaveDC(hdc);
    SelectObject(hdc,
                 s->font != nullptr ? reinterpret_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT));
    // Owner-drawn buttons and group boxes are tested first, so BS_PUSHLIKE has no effect on them.
    if (type == BS_OWNERDRAW)
        OwnerDraw(h, hdc, *s, rc, enabled, ui);
    else if (type == BS_GROUPBOX)
        PaintGroupBox(h, hdc, *s, rc, style, enabled, ui);
    else if (IsPush(type) || (style & BS_PUSHLIKE))
        PaintPush(h, hdc, *s, rc, style, enabled, ui);
    else
        PaintCheck(h, hdc, *s, rc, style, enabled, ui);
    RestoreDC(hdc, saved);
}

// The type comes from the current style at each query, so a BM_SETSTYLE that swaps BS_PUSHBUTTON
// and BS_DEFPUSHBUTTON changes the next answer.
LRESULT DlgCode(DWORD type) {
    switch (type) {
    case BS_DEFPUSHBUTTON:
        return DLGC_BUTTON | DLGC_DEFPUSHBUTTON;
    case BS_PUSHBUTTON:
    case BS_USERBUTTON:
    case BS_PUSHBOX:
        return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        return DLGC_BUTTON | DLGC_RADIOBUTTON;
    case BS_GROUPBOX:
        return DLGC_STATIC;
    case BS_OWNERDRAW:
        return DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
    default:
        return DLGC_BUTTON;
    }
}

void Press(HWND h, ButtonState& s) {
    SetFocus(h);
    SetCapture(h);
    s.mouseDown = true;
    s.pushed = true;
    Redraw(h);
}

void DropPress(HWND h, ButtonState& s) {
    if (!s.mouseDown && !s.spaceDown && !s.pushed)
        return;
    bool captured = s.mouseDown && GetCapture() == h;
    // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back to this window; with
    // mouseDown already false that message does not drop the press again. The capture test above
    // needs the old mouseDown and so comes earlier.
    s.mouseDown = s.spaceDown = s.pushed = false;
    if (captured)
        ReleaseCapture();
    Redraw(h);
}

LRESULT MouseMessage(HWND h, ButtonState& s, UINT msg, LPARAM lp) {
    DWORD style = StyleOf(h);
    DWORD type = TypeOf(style);
    // The coordinates are signed: with the capture held, the pointer can be left of or above the
    // client area, which gives negative values.
    POINT pt{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
    switch (msg) {
    case WM_LBUTTONDBLCLK:
        if (IsRadio(type) || type == BS_OWNERDRAW || (style & BS_NOTIFY)) {
            // No press starts here, so the button-up that follows finds mouseDown false and does
            // not click.
            Notify(h, BN_DOUBLECLICKED);
            return 0;
        }
        [[fallthrough]];
    case WM_LBUTTONDOWN:
        Press(h, s);
        return 0;
    case WM_MOUSEMOVE:
        if (s.mouseDown && GetCapture() == h) {
            RECT rc;
            GetClientRect(h, &rc);
            bool inside = PtInRect(&rc, pt) != FALSE;
            // Redraws only when the pointer crosses the edge, not on each move.
            if (inside != s.pushed) {
                s.pushed = inside;
                Redraw(h);
            }
        }
        return 0;
    case WM_LBUTTONUP: {
        if (!s.mouseDown)
            return 0;
        // Remembered before the flags are cleared. The press is fully undone and the capture
        // released before Click, so the parent's handler runs with the button already up.
        bool click = s.pushed;
        s.mouseDown = false;
        s.pushed = false;
        if (GetCapture() == h)
            ReleaseCapture();
        Redraw(h);
        if (click)
            Click(h);
        return 0;
    }
    default:
        return 0;
    }
}

LRESULT ButtonMessage(HWND h, ButtonState& s, UINT msg, WPARAM wp, LPARAM lp) {
    DWORD style = StyleOf(h);
    DWORD type = TypeOf(style);
    switch (msg) {
    case BM_GETCHECK:
        return IsCheckable(type) ? s.check : BST_UNCHECKED;
    case BM_SETCHECK:
        if (IsCheckable(type) || (style & BS_PUSHLIKE)) {
            // Leaves 0 to 3. On a two-state button 2 becomes 1, and 3, which is no check state,
            // ends as unchecked on either kind.
            UINT check = static_cast<UINT>(wp) & 3;
            if (check == BST_INDETERMINATE && !IsThreeState(type))
                check = BST_CHECKED;
            SetCheck(h, s, check > BST_INDETERMINATE ? BST_UNCHECKED : check);
        }
        return 0;
    case BM_GETSTATE:
        // The parts use separate bits: checked, pushed and focused give 1 | 4 | 8 = 13.
        return (IsCheckable(type) ? s.check : 0) | (s.pushed ? BST_PUSHED : 0) | (s.focused ? BST_FOCUS : 0);
    case BM_SETSTATE:
        if (s.pushed != (wp != 0)) {
            s.pushed = wp != 0;
            Redraw(h);
        }
        return 0;
    case BM_SETSTYLE:
        // Replaces only the low 16 bits, which hold the BS_ styles, and keeps the WS_ bits above:
        // 0x50010000 with wp 1 becomes 0x50010001.
        SetWindowLongW(h, GWL_STYLE,
                       static_cast<LONG>((style & 0xFFFF0000u) | (static_cast<DWORD>(wp) & 0xFFFF)));
        if (lp != 0)
            Redraw(h);
        return 0;
    case BM_CLICK:
        if (IsWindowEnabled(h)) {
            if (GetFocus() != h && !(GetWindowLongW(h, GWL_STYLE) & WS_DISABLED))
                SetFocus(h);
            Click(h);
        }
        return 0;
    case BM_SETIMAGE: {
        HANDLE old = s.image;
        s.image = reinterpret_cast<HANDLE>(lp);
        s.imageType = static_cast<UINT>(wp);
        Redraw(h);
        // The previous handle goes back to the sender and is not deleted here.
        return reinterpret_cast<LRESULT>(old);
    }
    case BM_GETIMAGE:
        // The image is returned only when asked for by the type it was set with.
        return static_cast<UINT>(wp) == s.imageType ? reinterpret_cast<LRESULT>(s.image) : 0;
    default:
        return 0;
    }
}

LRESULT CALLBACK_ButtonProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    // The state is created before the default handling, so messages that arrive later in creation
    // already find it.
    if (msg == WM_NCCREATE) {
        NerMakeWindowState<ButtonState>(h, &kStateKey);
        return DefWindowProcW(h, msg, wp, lp);
    }
    ButtonState* s = StateOf(h);
    if (s == nullptr)
        return DefWindowProcW(h, msg, wp, lp);
    switch (msg) {
    case WM_NCDESTROY:
        NerSetWindowState(h, &kStateKey, nullptr);
        return DefWindowProcW(h, msg, wp, lp);
    case WM_NCHITTEST:
        // Lets the mouse reach the controls that a group box surrounds.
        if (TypeOf(StyleOf(h)) == BS_GROUPBOX)
            return HTTRANSPARENT;
        return DefWindowProcW(h, msg, wp, lp);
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
        // Reports the erasing as done, so the background is not wiped before Paint draws, which
        // would flicker.
        return 1;
    case WM_GETDLGCODE:
        return DlgCode(TypeOf(StyleOf(h)));
    case WM_SETFOCUS:
        s->focused = true;
        Redraw(h);
        if (StyleOf(h) & BS_NOTIFY)
            Notify(h, BN_SETFOCUS);
        return 0;
    case WM_KILLFOCUS:
        s->focused = false;
        DropPress(h, *s);
        Redraw(h);
        if (StyleOf(h) & BS_NOTIFY)
            Notify(h, BN_KILLFOCUS);
        return 0;
    case WM_CAPTURECHANGED:
        // lp is the window that gains the capture; taking it again for this same window keeps the
        // press.
        if (s->mouseDown && reinterpret_cast<HWND>(lp) != h)
            DropPress(h, *s);
        return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_MOUSEMOVE:
        return MouseMessage(h, *s, msg, lp);
    case WM_KEYDOWN:
        // Bit 30 is set when the key was already down, so auto-repeat does not start a press
        // again. A press held by the mouse also blocks Space.
        if (wp == VK_SPACE && !(lp & (1 << 30)) && !s->mouseDown) {
            s->spaceDown = true;
            s->pushed = true;
            Redraw(h);
        }
        return 0;
    case WM_KEYUP:
        // Losing the focus clears spaceDown, so a Space released after the focus has returned does
        // not click.
        if (wp == VK_SPACE && s->spaceDown) {
            s->spaceDown = false;
            s->pushed = false;
            Redraw(h);
            Click(h);
        }
        return 0;
    case WM_ENABLE:
    case WM_UPDATEUISTATE:
        Redraw(h);
        return DefWindowProcW(h, msg, wp, lp);
    case WM_SETTEXT: {
        // The default handling stores the text that NerWindowText later reads when painting.
        LRESULT r = DefWindowProcW(h, msg, wp, lp);
        Redraw(h);
        return r;
    }
    case WM_SETFONT:
        s->font = reinterpret_cast<HFONT>(wp);
        if (lp != 0)
            Redraw(h);
        return 0;
    case WM_GETFONT:
        return reinterpret_cast<LRESULT>(s->font);
    case BM_GETCHECK:
    case BM_SETCHECK:
    case BM_GETSTATE:
    case BM_SETSTATE:
    case BM_SETSTYLE:
    case BM_CLICK:
    case BM_SETIMAGE:
    case BM_GETIMAGE:
        return ButtonMessage(h, *s, msg, wp, lp);
    case BM_SETDONTCLICK:
        return 0;
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

} // namespace

void RegisterButtonClassLocked() {
    // A repeated call leaves the existing registration alone.
    if (FindClassLocked(u"Button") != nullptr)
        return;
    // CS_DBLCLKS is what makes WM_LBUTTONDBLCLK arrive at all. CS_HREDRAW and CS_VREDRAW repaint
    // the whole button on resizing, as the content is placed relative to its edges.
    WNDCLASSEXW wc{sizeof wc,
                   CS_DBLCLKS | CS_PARENTDC | CS_HREDRAW | CS_VREDRAW,
                   CALLBACK_ButtonProc,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   u"Button",
                   nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
