// The "msctls_updown32" class (behaviour in updown.h).
#include "platform-gui/controls/updown.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/controls/button-static-paint.h"
#include "platform-gui/dialogs/window-state.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// Implements a spin control whose state hangs on its window from WM_NCCREATE to WM_NCDESTROY.
// Mouse presses, the repeat timer and arrow keys all end in Step, which reads the buddy's number,
// asks the parent through UDN_DELTAPOS, moves the position, writes it back to the buddy and sends
// the scroll message. The buddy is subclassed so that its arrow keys arrive here too, and both
// windows hold a pointer to the other that must be cleared when either goes. Calls to the parent
// may re-enter or destroy the control, so the order of state changes around them matters.
const char kStateKey = 0;
// The state lookups take the addresses of these two constants, so they must stay separate objects;
// their values are not used.
const char kBuddyKey = 0;
constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT kFirstRepeatMs = 500;
constexpr UINT kRepeatMs = 100;
// The scroll codes the parent gets; the scroll bars' own header is not this control's.
constexpr WORD kThumbPosition = 4;
constexpr WORD kEndScroll = 8;

enum class Arrow { None, Up, Down };

// Bounds may stand in either order, as the defaults do (lower 100, upper 0), so comparisons go
// through Low and High.
struct UpDownState {
    int lower = 100;
    int upper = 0;
    int pos = 0;
    int base = 10;
    HWND buddy = nullptr;
    // Pairs of seconds held and increment, in rising order of seconds, since Increment lets the
    // last matching entry win.
    std::vector<UDACCEL> accel{{0, 1}, {2, 5}, {5, 20}};
    // Stays set while the button is held, even with the pointer off the arrow; shown then drops to
    // None and repeats pause.
    Arrow pressed = Arrow::None; // held by the mouse
    Arrow shown = Arrow::None;   // drawn pushed
    DWORD pressedAt = 0;
    // Set by a key press the control took, so that a release with no press before it sends no end
    // of scroll.
    bool keyDown = false;
};

// What the control keeps in its buddy: the procedure it replaced.
struct BuddyHook {
    HWND updown = nullptr;
    WNDPROC previous = nullptr;
};

UpDownState* StateOf(HWND h) {
    return NerWindowState<UpDownState>(h, &kStateKey);
}

DWORD StyleOf(HWND h) {
    return static_cast<DWORD>(GetWindowLongW(h, GWL_STYLE));
}

void Redraw(HWND h) {
    InvalidateRect(h, nullptr, FALSE);
}

// Low and High give the bounds in numeric order, which std::clamp requires.
int Low(const UpDownState& s) {
    return std::min(s.lower, s.upper);
}
int High(const UpDownState& s) {
    return std::max(s.lower, s.upper);
}

std::u16string FormatPos(int pos, int base, bool thousands) {
    std::u16string out;
    if (base == 16) {
        // Hexadecimal shows the bit pattern without a sign, so -1 becomes 0xFFFFFFFF.
        auto v = static_cast<unsigned>(pos);
        const char16_t* digits = u"0123456789ABCDEF";
        do {
            out.insert(out.begin(), digits[v % 16]);
            v /= 16;
        } while (v != 0);
        return u"0x" + out;
    }
    // Widened before the sign is turned, because the lowest int has no positive counterpart in
    // int.
    long long v = pos < 0 ? -static_cast<long long>(pos) : pos;
    int n = 0;
    do {
        // Digits are added from the right, so a comma goes in before the fourth, seventh and so
        // on: 1234567 becomes 1,234,567, with no comma in front of 567 alone.
        if (thousands && n > 0 && n % 3 == 0)
            out.insert(out.begin(), u',');
        out.insert(out.begin(), static_cast<char16_t>(u'0' + v % 10));
        v /= 10;
        ++n;
    } while (v != 0);
    if (pos < 0)
        out.insert(out.begin(), u'-');
    return out;
}

// The number in the buddy's text; false when it is none.
bool ParsePos(const std::u16string& text, int base, long long& value) {
    std::u16string t;
    // Commas and spaces are dropped wherever they stand, which lets the separators FormatPos
    // writes be read back.
    for (char16_t c : text)
        if (c != u',' && c != u' ')
            t += c;
    bool negative = false;
    size_t i = 0;
    if (i < t.size() && (t[i] == u'-' || t[i] == u'+')) {
        negative = t[i] == u'-';
        ++i;
    }
    if (base == 16 && i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X'))
        i += 2;
    // Catches empty text, a lone sign and a bare "0x".
    if (i >= t.size())
        return false;
    long long v = 0;
    for (; i < t.size(); ++i) {
        char16_t c = t[i];
        // 99 is above either base, so a character that is no digit fails the same test as a digit
        // too large for the base, such as "A" in base 10.
        int d = c >= u'0' && c <= u'9'   ? c - u'0'
                : c >= u'a' && c <= u'f' ? c - u'a' + 10
                : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                         : 99;
        if (d >= base)
            return false;
        v = v * base + d;
        // Tested after each digit, so v cannot overflow however long the text is.
        if (v > 0x7FFFFFFFLL)
            return false;
    }
    value = negative ? -v : v;
    return true;
}

void ShowInBuddy(HWND h, const UpDownState& s) {
    if (s.buddy == nullptr || !IsWindow(s.buddy) || !(StyleOf(h) & UDS_SETBUDDYINT))
        return;
    std::u16string text = FormatPos(s.pos, s.base, !(StyleOf(h) & UDS_NOTHOUSANDS));
    SetWindowTextW(s.buddy, text.c_str());
}

// Reads the buddy's number into the position; false when its text is no number in range.
bool ReadBuddy(HWND h, UpDownState& s) {
    // Without a buddy that shows the number, the stored position is the only one and counts as
    // valid.
    if (s.buddy == nullptr || !(StyleOf(h) & UDS_SETBUDDYINT))
        return true;
    long long v = 0;
    // On failure the position keeps its last value; callers decide whether to report that.
    if (!ParsePos(NerWindowText(s.buddy), s.base, v) || v < Low(s) || v > High(s))
        return false;
    s.pos = static_cast<int>(v);
    return true;
}

HWND Parent(HWND h) {
    return GetParent(h);
}

void Scroll(HWND h, WORD code, int pos) {
    HWND parent = Parent(h);
    if (parent == nullptr)
        return;
    UINT msg = (StyleOf(h) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
    // Only the low 16 bits of the position fit in the high word: 70000 arrives as 4464.
    // UDM_GETPOS32 answers the whole value.
    SendMessageW(parent, msg, MAKEWPARAM(code, static_cast<WORD>(pos)), reinterpret_cast<LPARAM>(h));
}

int Increment(const UpDownState& s) {
    if (s.accel.empty())
        return 1;
    // Key steps leave pressed at None, so they count as held for 0 seconds. The unsigned
    // subtraction stays right when the tick count wraps round.
    DWORD heldSec = s.pressed != Arrow::None ? (GetTickCount() - s.pressedAt) / 1000 : 0;
    int inc = static_cast<int>(s.accel.front().nInc);
    // With the default table a press held for 3 seconds steps by 5, and one held for 5 seconds or
    // more by 20.
    for (const UDACCEL& a : s.accel)
        if (a.nSec <= heldSec)
            inc = static_cast<int>(a.nInc);
    return inc;
}

// One step of the arrow: towards the upper bound for Up, the lower one for Down.
void Step(HWND h, Arrow arrow) {
    UpDownState* s = StateOf(h);
    if (s == nullptr)
        return;
    // Takes over a number typed into the buddy before stepping from it. The result is ignored:
    // with unreadable text the step starts from the last position.
    ReadBuddy(h, *s);
    int inc = Increment(*s);
    bool towardsUpper = arrow == Arrow::Up;
    // Up adds when upper is the larger bound and subtracts when it is the smaller. With the
    // default bounds, Up at 0 proposes -1, which is then held at 0, or becomes 100 with UDS_WRAP.
    int delta = (s->upper >= s->lower) == towardsUpper ? inc : -inc;
    HWND parent = Parent(h);
    if (parent != nullptr) {
        NMUPDOWN nm{};
        nm.hdr.hwndFrom = h;
        nm.hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(h));
        nm.hdr.code = UDN_DELTAPOS;
        nm.iPos = s->pos;
        nm.iDelta = delta;
        LRESULT refused = SendMessageW(parent, WM_NOTIFY, nm.hdr.idFrom, reinterpret_cast<LPARAM>(&nm));
        // The parent may have destroyed the control or changed its position while handling the
        // notification, so the state is looked up again before use.
        s = StateOf(h);
        if (s == nullptr || refused != 0)
            return;
    }
    // Computed in 64 bits so that a position near the limits of int cannot overflow before the
    // range test.
    long long next = static_cast<long long>(s->pos) + delta;
    if (next > High(*s))
        next = (StyleOf(h) & UDS_WRAP) ? Low(*s) : High(*s);
    else if (next < Low(*s))
        next = (StyleOf(h) & UDS_WRAP) ? High(*s) : Low(*s);
    s->pos = static_cast<int>(next);
    ShowInBuddy(h, *s);
    Scroll(h, kThumbPosition, s->pos);
}

// The halves meet at mid and cover the whole client area, an odd pixel going to the lower or right
// one: a height of 23 gives 11 and 12. Painting and hit testing share them, so a click always
// matches what is drawn.
void ArrowRects(HWND h, RECT& up, RECT& down) {
    RECT rc;
    GetClientRect(h, &rc);
    if (StyleOf(h) & UDS_HORZ) {
        int mid = (rc.left + rc.right) / 2;
        down = RECT{rc.left, rc.top, mid, rc.bottom};
        up = RECT{mid, rc.top, rc.right, rc.bottom};
    } else {
        int mid = (rc.top + rc.bottom) / 2;
        up = RECT{rc.left, rc.top, rc.right, mid};
        down = RECT{rc.left, mid, rc.right, rc.bottom};
    }
}

Arrow ArrowAt(HWND h, POINT pt) {
    RECT up, down;
    ArrowRects(h, up, down);
    if (PtInRect(&up, pt))
        return Arrow::Up;
    if (PtInRect(&down, pt))
        return Arrow::Down;
    return Arrow::None;
}

void Paint(HWND h, HDC hdc) {
    UpDownState* s = StateOf(h);
    if (s == nullptr)
        return;
    bool horizontal = (StyleOf(h) & UDS_HORZ) != 0;
    UINT inactive = IsWindowEnabled(h) ? 0 : DFCS_INACTIVE;
    RECT up, down;
    ArrowRects(h, up, down);
    DrawFrameControl(hdc, &up, DFC_SCROLL,
                     (horizontal ? DFCS_SCROLLRIGHT : DFCS_SCROLLUP) | inactive |
                         (s->shown == Arrow::Up ? DFCS_PUSHED : 0));
    DrawFrameControl(hdc, &down, DFC_SCROLL,
                     (horizontal ? DFCS_SCROLLLEFT : DFCS_SCROLLDOWN) | inactive |
                         (s->shown == Arrow::Down ? DFCS_PUSHED : 0));
}

Arrow KeyArrow(HWND h, WPARAM vk) {
    if (!(StyleOf(h) & UDS_ARROWKEYS))
        return Arrow::None;
    bool horizontal = (StyleOf(h) & UDS_HORZ) != 0;
    if (vk == (horizontal ? VK_RIGHT : VK_UP))
        return Arrow::Up;
    if (vk == (horizontal ? VK_LEFT : VK_DOWN))
        return Arrow::Down;
    return Arrow::None;
}

// The keys the control takes from its buddy: true when it took this one.
bool OnKey(HWND h, UINT msg, WPARAM vk) {
    // Runs for the control's own keys and for those caught in the buddy; h is the up-down control
    // in both cases.
    UpDownState* s = StateOf(h);
    Arrow a = KeyArrow(h, vk);
    if (s == nullptr || a == Arrow::None)
        return false;
    // Keyboard auto-repeat sends further WM_KEYDOWN messages, and each makes a step, so no timer
    // is needed here.
    if (msg == WM_KEYDOWN) {
        s->keyDown = true;
        s->shown = a;
        Redraw(h);
        Step(h, a);
    } else if (s->keyDown) {
        s->keyDown = false;
        s->shown = Arrow::None;
        Redraw(h);
        Scroll(h, kEndScroll, s->pos);
    }
    // The release is taken as well as the press, so the buddy does not see half of a key stroke.
    return true;
}

LRESULT CALLBACK_BuddyProc(HWND buddy, UINT msg, WPARAM wp, LPARAM lp) {
    auto* hook = NerWindowState<BuddyHook>(buddy, &kBuddyKey);
    if (hook == nullptr)
        return DefWindowProcW(buddy, msg, wp, lp);
    // Copied out of the hook first, because OnKey calls the parent, which may change the buddy,
    // and the destroy branch drops the hook before previous is called.
    HWND updown = hook->updown;
    WNDPROC previous = hook->previous;
    if ((msg == WM_KEYDOWN || msg == WM_KEYUP) && IsWindow(updown) && OnKey(updown, msg, wp))
        return 0;
    // The buddy is going first: its procedure is put back and the control's pointer to it cleared,
    // then the message still goes on to the previous procedure.
    if (msg == WM_NCDESTROY) {
        SetWindowLongPtrW(buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        if (UpDownState* s = StateOf(updown); s != nullptr && s->buddy == buddy)
            s->buddy = nullptr;
        NerSetWindowState(buddy, &kBuddyKey, nullptr);
    }
    return CallWindowProcW(previous, buddy, msg, wp, lp);
}

void Unhook(HWND buddy, HWND updown) {
    auto* hook = NerWindowState<BuddyHook>(buddy, &kBuddyKey);
    if (hook == nullptr || hook->updown != updown)
        return;
    // The procedure is put back only while this one is still on top; otherwise a subclass
    // installed later would be cut out.
    if (GetWindowLongPtrW(buddy, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&CALLBACK_BuddyProc))
        SetWindowLongPtrW(buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(hook->previous));
    NerSetWindowState(buddy, &kBuddyKey, nullptr);
}

void Hook(HWND buddy, HWND updown) {
    // A window carries one hook at most. A second would save CALLBACK_BuddyProc as its own
    // previous procedure and call itself without end.
    if (NerWindowState<BuddyHook>(buddy, &kBuddyKey) != nullptr)
        return;
    auto* hook = NerMakeWindowState<BuddyHook>(buddy, &kBuddyKey);
    hook->updown = updown;
    hook->previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CALLBACK_BuddyProc)));
}

void Align(HWND h, HWND buddy) {
    DWORD style = StyleOf(h);
    if (!(style & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT)) || buddy == nullptr)
        return;
    HWND parent = GetParent(h);
    RECT b;
    GetWindowRect(buddy, &b);
    // SetWindowPos places child windows in the parent's client coordinates, so the screen
    // rectangle is converted, both corners at once.
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&b), 2);
    RECT own;
    GetWindowRect(h, &own);
    int width = own.right - own.left;
    // A control created without a width gets that of a vertical scroll bar.
    if (width <= 0)
        width = GetSystemMetrics(SM_CXVSCROLL);
    int height = b.bottom - b.top;
    // Right wins when both styles are set. A buddy from 10 to 110 with a control 16 wide shrinks
    // to 84, and the control goes to 94.
    if (style & UDS_ALIGNRIGHT) {
        SetWindowPos(buddy, nullptr, 0, 0, b.right - b.left - width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(h, nullptr, b.right - width, b.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    } else {
        SetWindowPos(buddy, nullptr, b.left + width, b.top, b.right - b.left - width, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        SetWindowPos(h, nullptr, b.left, b.top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

HWND SetBuddy(HWND h, UpDownState& s, HWND buddy) {
    HWND old = s.buddy;
    // The old buddy is released before the new one is hooked, so keys from a former buddy no
    // longer reach the control.
    if (old != nullptr && IsWindow(old))
        Unhook(old, h);
    s.buddy = buddy != nullptr && IsWindow(buddy) ? buddy : nullptr;
    if (s.buddy != nullptr) {
        Hook(s.buddy, h);
        Align(h, s.buddy);
        ShowInBuddy(h, s);
    }
    return old;
}

void EndPress(HWND h, UpDownState& s, bool released) {
    if (s.pressed == Arrow::None)
        return;
    // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED and so enters EndPress again;
    // the second call then returns at the test above.
    s.pressed = Arrow::None;
    s.shown = Arrow::None;
    KillTimer(h, kRepeatTimer);
    Redraw(h);
    if (GetCapture() == h)
        ReleaseCapture();
    // Only a real button release reports the end of scrolling; capture lost to another window ends
    // the press silently.
    if (released)
        Scroll(h, kEndScroll, s.pos);
}

LRESULT UpDownMessage(HWND h, UpDownState& s, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case UDM_SETRANGE:
        // The words are read as signed 16-bit numbers, so a bound of -5 survives the packing.
        s.upper = static_cast<SHORT>(LOWORD(lp));
        s.lower = static_cast<SHORT>(HIWORD(lp));
        s.pos = std::clamp(s.pos, Low(s), High(s));
        return 0;
    case UDM_GETRANGE:
        return MAKELRESULT(static_cast<WORD>(s.upper), static_cast<WORD>(s.lower));
    case UDM_SETRANGE32:
        s.lower = static_cast<int>(wp);
        s.upper = static_cast<int>(lp);
        s.pos = std::clamp(s.pos, Low(s), High(s));
        return 0;
    case UDM_GETRANGE32:
        if (wp != 0)
            *reinterpret_cast<int*>(wp) = s.lower;
        if (lp != 0)
            *reinterpret_cast<int*>(lp) = s.upper;
        return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
        int old = s.pos;
        int want = msg == UDM_SETPOS ? static_cast<SHORT>(LOWORD(lp)) : static_cast<int>(lp);
        s.pos = std::clamp(want, Low(s), High(s));
        ShowInBuddy(h, s);
        return msg == UDM_SETPOS ? static_cast<LRESULT>(static_cast<WORD>(old)) : old;
    }
    case UDM_GETPOS: {
        bool ok = ReadBuddy(h, s);
        return MAKELRESULT(static_cast<WORD>(s.pos), ok ? 0 : 1);
    }
    case UDM_GETPOS32: {
        bool ok = ReadBuddy(h, s);
        if (lp != 0)
            *reinterpret_cast<BOOL*>(lp) = ok ? FALSE : TRUE;
        return s.pos;
    }
    case UDM_SETBUDDY:
        return reinterpret_cast<LRESULT>(SetBuddy(h, s, reinterpret_cast<HWND>(wp)));
    case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(s.buddy);
    case UDM_SETACCEL: {
        const auto* table = reinterpret_cast<const UDACCEL*>(lp);
        // An empty table is refused and the old one stays.
        if (table == nullptr || wp == 0)
            return FALSE;
        s.accel.assign(table, table + wp);
        return TRUE;
    }
    case UDM_GETACCEL: {
        auto* out = reinterpret_cast<UDACCEL*>(lp);
        // Copies no more than the caller has room for but answers the full count, so a call with
        // wp 0 asks for the size needed.
        size_t n = std::min<size_t>(wp, s.accel.size());
        for (size_t i = 0; out != nullptr && i < n; ++i)
            out[i] = s.accel[i];
        return static_cast<LRESULT>(s.accel.size());
    }
    case UDM_SETBASE: {
        // Other bases are refused with 0, which cannot be mistaken for an old base.
        if (wp != 10 && wp != 16)
            return 0;
        int old = s.base;
        s.base = static_cast<int>(wp);
        ShowInBuddy(h, s);
        return old;
    }
    case UDM_GETBASE:
        return s.base;
    default:
        return 0;
    }
}

LRESULT CALLBACK_UpDownProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
        NerMakeWindowState<UpDownState>(h, &kStateKey);
        return DefWindowProcW(h, msg, wp, lp);
    }
    UpDownState* s = StateOf(h);
    if (s == nullptr)
        return DefWindowProcW(h, msg, wp, lp);
    // The control's own messages form one block of numbers and are split off here.
    if (msg >= UDM_SETRANGE && msg <= UDM_GETPOS32)
        return UpDownMessage(h, *s, msg, wp, lp);
    switch (msg) {
    case WM_CREATE:
        if (StyleOf(h) & UDS_AUTOBUDDY)
            SetBuddy(h, *s, GetWindow(h, GW_HWNDPREV));
        return 0;
    case WM_DESTROY:
        // Without this the buddy would keep a hook naming a destroyed window.
        if (s->buddy != nullptr && IsWindow(s->buddy))
            Unhook(s->buddy, h);
        s->buddy = nullptr;
        return 0;
    case WM_NCDESTROY:
        NerSetWindowState(h, &kStateKey, nullptr);
        return DefWindowProcW(h, msg, wp, lp);
    case WM_LBUTTONDOWN:
    // CS_DBLCLKS turns the second of two quick presses into this message; treating it as a press
    // lets fast clicking step each time.
    case WM_LBUTTONDBLCLK: {
        if (!IsWindowEnabled(h))
            return 0;
        Arrow a = ArrowAt(h, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        if (a == Arrow::None)
            return 0;
        SetCapture(h);
        s->pressed = s->shown = a;
        s->pressedAt = GetTickCount();
        Redraw(h);
        // Started before Step, so that if the parent's handler ends the press, EndPress finds the
        // timer and stops it.
        SetTimer(h, kRepeatTimer, kFirstRepeatMs, nullptr);
        Step(h, a);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (s->pressed != Arrow::None) {
            Arrow over = ArrowAt(h, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
            // Moving onto the other arrow does not switch to it; only the arrow first pressed can
            // show pushed.
            Arrow shown = over == s->pressed ? over : Arrow::None;
            if (shown != s->shown) {
                s->shown = shown;
                Redraw(h);
            }
        }
        return 0;
    case WM_LBUTTONUP:
        EndPress(h, *s, true);
        return 0;
    case WM_CAPTURECHANGED:
        if (reinterpret_cast<HWND>(lp) != h)
            EndPress(h, *s, false);
        return 0;
    case WM_TIMER:
        if (wp == kRepeatTimer && s->pressed != Arrow::None) {
            // Setting the same timer id again replaces the first long delay with the short repeat
            // interval.
            SetTimer(h, kRepeatTimer, kRepeatMs, nullptr);
            if (s->shown == s->pressed)
                Step(h, s->pressed);
        }
        return 0;
    case WM_KEYDOWN:
    case WM_KEYUP:
        if (!OnKey(h, msg, wp))
            return DefWindowProcW(h, msg, wp, lp);
        return 0;
    case WM_GETDLGCODE:
        // Asks the dialog manager to pass the arrow keys on instead of moving the focus with them.
        return (StyleOf(h) & UDS_ARROWKEYS) ? DLGC_WANTARROWS : 0;
    case WM_ENABLE:
        Redraw(h);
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
        // The two arrow rectangles fill the client area, so erasing first would only add flicker.
        return 1;
    case WM_GETOBJECT:
        return NerAnswerStdAccessible(h, wp, lp);
    default:
        return DefWindowProcW(h, msg, wp, lp);
    }
}

} // namespace

void RegisterUpDownClassLocked() {
    // Makes a repeated call harmless.
    if (FindClassLocked(u"msctls_updown32") != nullptr)
        return;
    WNDCLASSEXW wc{sizeof wc,
                   CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW | CS_GLOBALCLASS,
                   CALLBACK_UpDownProc,
                   0,
                   0,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   nullptr,
                   u"msctls_updown32",
                   nullptr};
    RegisterClassLocked(wc, true);
}

} // namespace NER::gui
