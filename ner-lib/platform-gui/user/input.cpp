// Input: what the backend reports (and SendInput injects) becomes queue input of the window's
// thread, and at retrieval a message: mouse input goes to the capture or the window under its
// point as they are then, after the input before it, is hit-tested there (WM_NCHITTEST), activates
// an inactive top-level on a press (WM_MOUSEACTIVATE), sets the cursor (WM_SETCURSOR) and turns
// into client or non-client messages, double clicks included (500 ms, 4 pixels, CS_DBLCLKS).
// Keys go to the focus window of the foreground thread and update its key state when taken
// from the queue; TranslateMessage posts their characters. Also mouse tracking and carets.
#include <algorithm>
#include <cstdlib>

#include "platform-gui/api/win-dialogs.h"
#include "platform-gui/user/user-state.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER::gui {

namespace {

// GetDoubleClickTime reports the same time as its own literal, so the two must change together.
constexpr UINT kDoubleClickMs = 500;

// The table is read in both directions, and the first match wins. Several codes share a scan code,
// such as VK_SHIFT and VK_LSHIFT with 0x2A, so the entry that a scan code should map back to must
// come first.
struct ScanEntry {
    UINT vk;
    UINT scan;
};
// Set 1 scan codes of a US keyboard.
constexpr ScanEntry kScans[] = {
    {VK_ESCAPE, 0x01},   {'1', 0x02},         {'2', 0x03},          {'3', 0x04},
    {'4', 0x05},         {'5', 0x06},         {'6', 0x07},          {'7', 0x08},
    {'8', 0x09},         {'9', 0x0A},         {'0', 0x0B},          {VK_OEM_MINUS, 0x0C},
    {VK_OEM_PLUS, 0x0D}, {VK_BACK, 0x0E},     {VK_TAB, 0x0F},       {'Q', 0x10},
    {'W', 0x11},         {'E', 0x12},         {'R', 0x13},          {'T', 0x14},
    {'Y', 0x15},         {'U', 0x16},         {'I', 0x17},          {'O', 0x18},
    {'P', 0x19},         {VK_OEM_4, 0x1A},    {VK_OEM_6, 0x1B},     {VK_RETURN, 0x1C},
    {VK_CONTROL, 0x1D},  {'A', 0x1E},         {'S', 0x1F},          {'D', 0x20},
    {'F', 0x21},         {'G', 0x22},         {'H', 0x23},          {'J', 0x24},
    {'K', 0x25},         {'L', 0x26},         {VK_OEM_1, 0x27},     {VK_OEM_7, 0x28},
    {VK_OEM_3, 0x29},    {VK_SHIFT, 0x2A},    {VK_OEM_5, 0x2B},     {'Z', 0x2C},
    {'X', 0x2D},         {'C', 0x2E},         {'V', 0x2F},          {'B', 0x30},
    {'N', 0x31},         {'M', 0x32},         {VK_OEM_COMMA, 0x33}, {VK_OEM_PERIOD, 0x34},
    {VK_OEM_2, 0x35},    {VK_RSHIFT, 0x36},   {VK_MULTIPLY, 0x37},  {VK_MENU, 0x38},
    {VK_SPACE, 0x39},    {VK_CAPITAL, 0x3A},  {VK_F1, 0x3B},        {VK_F1 + 1, 0x3C},
    {VK_F1 + 2, 0x3D},   {VK_F4, 0x3E},       {VK_F1 + 4, 0x3F},    {VK_F1 + 5, 0x40},
    {VK_F1 + 6, 0x41},   {VK_F1 + 7, 0x42},   {VK_F1 + 8, 0x43},    {VK_F10, 0x44},
    {VK_NUMLOCK, 0x45},  {VK_SCROLL, 0x46},   {VK_HOME, 0x47},      {VK_UP, 0x48},
    {VK_PRIOR, 0x49},    {VK_SUBTRACT, 0x4A}, {VK_LEFT, 0x4B},      {VK_RIGHT, 0x4D},
    {VK_ADD, 0x4E},      {VK_END, 0x4F},      {VK_DOWN, 0x50},      {VK_NEXT, 0x51},
    {VK_INSERT, 0x52},   {VK_DELETE, 0x53},   {VK_F1 + 10, 0x57},   {VK_F12, 0x58},
    {VK_LSHIFT, 0x2A},   {VK_LCONTROL, 0x1D}, {VK_LMENU, 0x38},
};

// What a key types without and with Shift. Letters and the number pad's digits are not listed,
// since CharForKey computes them.
struct CharEntry {
    UINT vk;
    char16_t plain;
    char16_t shifted;
};
constexpr CharEntry kChars[] = {
    {'1', u'1', u'!'},          {'2', u'2', u'@'},           {'3', u'3', u'#'},
    {'4', u'4', u'$'},          {'5', u'5', u'%'},           {'6', u'6', u'^'},
    {'7', u'7', u'&'},          {'8', u'8', u'*'},           {'9', u'9', u'('},
    {'0', u'0', u')'},          {VK_OEM_MINUS, u'-', u'_'},  {VK_OEM_PLUS, u'=', u'+'},
    {VK_OEM_4, u'[', u'{'},     {VK_OEM_6, u']', u'}'},      {VK_OEM_1, u';', u':'},
    {VK_OEM_7, u'\'', u'"'},    {VK_OEM_3, u'`', u'~'},      {VK_OEM_5, u'\\', u'|'},
    {VK_OEM_COMMA, u',', u'<'}, {VK_OEM_PERIOD, u'.', u'>'}, {VK_OEM_2, u'/', u'?'},
    {VK_SPACE, u' ', u' '},     {VK_RETURN, u'\r', u'\r'},   {VK_BACK, 8, 8},
    {VK_TAB, u'\t', u'\t'},     {VK_ESCAPE, 27, 27},         {VK_MULTIPLY, u'*', u'*'},
    {VK_ADD, u'+', u'+'},       {VK_SUBTRACT, u'-', u'-'},   {VK_DIVIDE, u'/', u'/'},
    {VK_DECIMAL, u'.', u'.'},
};

// Decides which messages may activate a window and start or complete a double click. A double
// click is not in the list because it is made from a press later, in ConvertInput.
bool IsButtonDown(UINT m) {
    return m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN;
}
bool IsKeyMsg(UINT m) {
    return m >= WM_KEYFIRST && m <= WM_KEYLAST;
}

// The high bit of a key's byte means held down; the toggle bit plays no part here.
WPARAM MouseKeys(const BYTE* keys) {
    WPARAM k = 0;
    if (keys[VK_LBUTTON] & 0x80)
        k |= MK_LBUTTON;
    if (keys[VK_RBUTTON] & 0x80)
        k |= MK_RBUTTON;
    if (keys[VK_MBUTTON] & 0x80)
        k |= MK_MBUTTON;
    if (keys[VK_SHIFT] & 0x80)
        k |= MK_SHIFT;
    if (keys[VK_CONTROL] & 0x80)
        k |= MK_CONTROL;
    return k;
}

// A 0 means the message changes no button, as for a move or the wheel, and callers then leave the
// key state alone.
UINT ButtonVk(UINT m) {
    switch (m) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        return VK_LBUTTON;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
        return VK_RBUTTON;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        return VK_MBUTTON;
    default:
        return 0;
    }
}

// Bit 0x80 is down and bit 0x01 the toggle. From 0x00 a press gives 0x81, its release 0x01, the
// next press 0x80 and its release 0x00. A repeat finds the key already down and leaves the toggle
// as it is, so holding Caps Lock does not flicker.
void SetKey(BYTE* keys, UINT vk, bool down) {
    if (down) {
        if (!(keys[vk] & 0x80))
            keys[vk] ^= 0x01; // the toggle bit flips on each press
        keys[vk] |= 0x80;
    } else {
        keys[vk] &= static_cast<BYTE>(~0x80);
    }
}

// The key without a side stays down while either side is held: releasing left Shift with right
// Shift still down keeps VK_SHIFT down. The sided key is stored first, and then the opposite side
// is consulted.
void SetKeyWithSides(BYTE* keys, UINT vk, bool down) {
    SetKey(keys, vk, down);
    if (vk == VK_LSHIFT || vk == VK_RSHIFT)
        SetKey(keys, VK_SHIFT, down || (keys[vk == VK_LSHIFT ? VK_RSHIFT : VK_LSHIFT] & 0x80));
    else if (vk == VK_LCONTROL || vk == VK_RCONTROL)
        SetKey(keys, VK_CONTROL, down || (keys[vk == VK_LCONTROL ? VK_RCONTROL : VK_LCONTROL] & 0x80));
    else if (vk == VK_LMENU || vk == VK_RMENU)
        SetKey(keys, VK_MENU, down || (keys[vk == VK_LMENU ? VK_RMENU : VK_LMENU] & 0x80));
}

// The queue that gets the keys: the foreground thread's.
std::shared_ptr<Queue> KeyQueueLocked(HWND& target) {
    UserState& st = State();
    std::shared_ptr<Queue> q = QueueOfThreadLocked(st.foregroundThread);
    target = nullptr;
    if (!q)
        return nullptr;
    // Without a focus window the active window gets the keys, and ConvertInput turns them into
    // system key messages. With neither, there is no queue to return and the key is dropped by the
    // callers.
    target = q->focus != nullptr ? q->focus : q->active;
    return target != nullptr ? q : nullptr;
}

// Mouse leave for the window the cursor left, when it is tracked.
void NoteCursorWindowLocked(HWND now) {
    UserState& st = State();
    HWND before = st.underCursor;
    // Stored before the early returns, so the next call compares with the right window even when
    // nothing is posted now.
    st.underCursor = now;
    if (before == now || before == nullptr)
        return;
    Window* bw = WindowOf(before);
    if (bw == nullptr)
        return;
    Queue& q = *bw->queue;
    // Tracking serves once: it is cleared, hover included, before the leave message is posted. A
    // window that wants another one must call TrackMouseEvent again.
    if (q.trackWindow == before && (q.trackFlags & TME_LEAVE)) {
        UINT leave = (q.trackFlags & TME_NONCLIENT) ? WM_NCMOUSELEAVE : WM_MOUSELEAVE;
        q.trackFlags = 0;
        q.trackWindow = nullptr;
        q.hoverDue = 0;
        PostToQueueLocked(q, before, leave, 0, 0);
    }
}

} // namespace

// Gives 0 for keys that are not in the table, such as VK_DIVIDE or the right-hand Ctrl and Alt.
UINT ScanForVk(UINT vk) {
    for (const ScanEntry& e : kScans)
        if (e.vk == vk)
            return e.scan;
    return 0;
}

// Gives 0 for a key that types nothing. It reads only the key state passed in, so the same rules
// serve a queue's state and the blank one of MapVirtualKeyW.
char16_t CharForKey(UINT vk, const BYTE* keys) {
    bool shift = (keys[VK_SHIFT] & 0x80) != 0;
    bool ctrl = (keys[VK_CONTROL] & 0x80) != 0;
    bool caps = (keys[VK_CAPITAL] & 0x01) != 0;
    if (vk >= 'A' && vk <= 'Z') {
        // Ctrl with a letter gives the control characters 1 to 26, so Ctrl+C is 3, whatever Shift
        // and Caps Lock say.
        if (ctrl)
            return static_cast<char16_t>(vk - 'A' + 1);
        // Shift and Caps Lock cancel each other out. Lower case lies 32 above the key code: 'A' is
        // 65 and 'a' is 97.
        bool upper = shift != caps;
        return static_cast<char16_t>(upper ? vk : vk + 32);
    }
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9)
        return static_cast<char16_t>(u'0' + (vk - VK_NUMPAD0));
    // Caps Lock has no say here: only Shift picks the second character.
    for (const CharEntry& e : kChars)
        if (e.vk == vk)
            return shift ? e.shifted : e.plain;
    return 0;
}

// The message goes into posts for the caller to deal with rather than into the queue. Hover fires
// once per request, while a leave request on the same window stays in force. A hoverDue of 0 means
// no hover is pending.
void CheckMouseTrackingLocked(Queue& q, std::vector<std::pair<HWND, UINT>>& posts) {
    if (q.hoverDue == 0 || q.trackWindow == nullptr || NowMs() < q.hoverDue)
        return;
    q.hoverDue = 0;
    q.trackFlags &= ~TME_HOVER;
    posts.emplace_back(q.trackWindow, (q.trackFlags & TME_NONCLIENT) ? WM_NCMOUSEHOVER : WM_MOUSEHOVER);
}

// Makes the message for one queued event; false means that the event yields none, because it was
// swallowed or its window is gone. With remove false it is a look ahead: no key state changes,
// nothing is sent to a window and nothing is activated. Messages are delivered while none of this
// function's own locks is held, since window procedures run then and may destroy windows or move
// the focus.
bool ConvertInput(Queue& q, InputEvent& e, MSG& out, bool remove) {
    UserState& st = State();
    out.time = e.time;
    out.pt = e.screen;
    out.hwnd = e.target;
    if (IsKeyMsg(e.msg)) {
        UINT msg = e.msg;
        LPARAM lp;
        {
            UserLock lock;
            // Read before the key state is updated below, as it becomes the previous-state bit
            // that tells a repeat from a first press.
            bool wasDown = (q.keys[e.vk] & 0x80) != 0;
            bool down = msg == WM_KEYDOWN || msg == WM_SYSKEYDOWN;
            bool alt =
                (q.keys[VK_MENU] & 0x80) != 0 || e.vk == VK_MENU || e.vk == VK_LMENU || e.vk == VK_RMENU;
            // The context bit: Alt is down while the key goes (the press of Alt itself counts).
            bool isAlt = e.vk == VK_MENU || e.vk == VK_LMENU || e.vk == VK_RMENU;
            // For Alt itself the state in the queue is still the one before this event, so the
            // direction of the key decides: set on its press, clear on its release.
            bool altHeld = isAlt ? down : (q.keys[VK_MENU] & 0x80) != 0;
            if (e.vk == VK_F10 || alt)
                msg = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
            // A key without a focus window went to the active window, and arrives there as a
            // system key even without Alt.
            if (q.focus == nullptr)
                msg = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
            // Repeat count 1 in the low word, the scan code from bit 16, extended at 24, Alt at
            // 29, previously down at 30 and release at 31. For 'A' with scan 0x1E the first press
            // gives 0x001E0001, a repeat 0x401E0001 and the release 0xC01E0001.
            lp = 1 | (static_cast<LPARAM>(e.scan & 0xFF) << 16) | (e.extended ? (1 << 24) : 0) |
                 (altHeld ? (1 << 29) : 0) | ((down ? wasDown : true) ? (1 << 30) : 0) |
                 (down ? 0 : (static_cast<LPARAM>(1) << 31));
            lp &= 0xFFFFFFFF;
            if (remove) {
                SetKeyWithSides(q.keys, e.vk, down);
                if (e.vk == VK_SHIFT || e.vk == VK_CONTROL || e.vk == VK_MENU) {
                    // A side-less key code stands for the left key.
                    UINT side = e.vk == VK_SHIFT ? VK_LSHIFT : e.vk == VK_CONTROL ? VK_LCONTROL : VK_LMENU;
                    SetKey(q.keys, side, down);
                }
                // Kept for TranslateMessage, which may run after later keys have changed the
                // state. It is done after the update above so that the character reflects this
                // key's own effect. A character sent along with the event goes before the table's.
                if (down) {
                    q.lastKeyVk = e.vk;
                    q.lastKeyLParam = lp;
                    q.lastKeyChar = e.ch != 0 ? e.ch : CharForKey(e.vk, q.keys);
                }
            }
        }
        out.message = msg;
        out.wParam = e.vk;
        out.lParam = lp;
        return true;
    }
    if (e.msg == WM_MOUSEWHEEL || e.msg == WM_MOUSEHWHEEL) {
        UserLock lock;
        out.message = e.msg;
        // The high word is the signed wheel distance, so -120 is stored as 0xFF88. Unlike other
        // client mouse messages, the wheel carries screen coordinates.
        out.wParam =
            MAKEWPARAM(static_cast<WORD>(MouseKeys(q.keys)), static_cast<WORD>(static_cast<SHORT>(e.wheel)));
        out.lParam = MAKEPOINTLPARAM(e.screen.x, e.screen.y);
        return true;
    }
    HWND target = e.target;
    POINT client = e.screen;
    // A look ahead and captured input become plain client messages, with no hit test, activation,
    // cursor message or double click. Under capture the point may lie outside the window, so its
    // client coordinates can be negative.
    if (!remove || e.captured) {
        UserLock lock;
        Window* w = WindowOf(target);
        if (w == nullptr)
            return false;
        POINT o = ClientOriginScreenLocked(w);
        client.x -= o.x;
        client.y -= o.y;
        // Done before wParam is built: a press then shows its own button as held, and a release no
        // longer does.
        if (remove) {
            UINT vk = ButtonVk(e.msg);
            if (vk != 0)
                SetKey(q.keys, vk, IsButtonDown(e.msg));
        }
        out.message = e.msg;
        out.wParam = MouseKeys(q.keys);
        out.lParam = MAKEPOINTLPARAM(client.x, client.y);
        return true;
    }
    // Hit test; a transparent answer passes the point on to the next window beneath it of this
    // thread: a sibling lower in the order (the controls inside a group box), else the parent.
    LRESULT hit = HTNOWHERE;
    std::vector<HWND> passed;
    for (;;) {
        hit = Deliver(target, WM_NCHITTEST, 0, MAKEPOINTLPARAM(e.screen.x, e.screen.y), 0);
        if (hit != HTTRANSPARENT)
            break;
        passed.push_back(target);
        UserLock lock;
        HWND next = WindowFromPointLocked(e.screen, true, &passed);
        Window* n = WindowOf(next);
        // The search does not cross into another thread's windows. The target stays the last
        // window that was asked, with HTNOWHERE as its hit code.
        if (n == nullptr || n->threadId != q.threadId) {
            hit = HTNOWHERE;
            break;
        }
        target = next;
    }
    HWND top;
    bool inactive, disabledTop;
    {
        UserLock lock;
        // Looked up afresh, as the procedures that answered the hit test may have destroyed the
        // window.
        Window* w = WindowOf(target);
        if (w == nullptr)
            return false;
        top = TopLevelOfLocked(target);
        Window* tw = WindowOf(top);
        // A window can be active in its own thread while another thread has the foreground; a
        // press must bring it forward in that case too.
        inactive = q.active != top || st.foregroundThread != q.threadId;
        disabledTop = tw != nullptr && (tw->style & WS_DISABLED);
    }
    UINT mouseMsg = e.msg;
    if (disabledTop) {
        // A disabled window (the owner of a modal dialog) only shows that it refuses.
        Deliver(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
                MAKELPARAM(static_cast<WORD>(HTERROR), static_cast<WORD>(mouseMsg)), 0);
        return false;
    }
    bool eat = false;
    if (IsButtonDown(mouseMsg) && inactive) {
        LRESULT ma = Deliver(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top),
                             MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(mouseMsg)), 0);
        // An answer of 0, from a procedure that does not handle the message, activates like
        // MA_ACTIVATE. MA_NOACTIVATE skips the activation and still lets the click through.
        if (ma == MA_ACTIVATE || ma == MA_ACTIVATEANDEAT || ma == 0)
            ActivateWindow(top, WA_CLICKACTIVE);
        eat = ma == MA_ACTIVATEANDEAT || ma == MA_NOACTIVATEANDEAT;
    }
    Deliver(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target),
            MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(mouseMsg)), 0);
    UserLock lock;
    Window* w = WindowOf(target);
    if (w == nullptr)
        return false;
    UINT vk = ButtonVk(mouseMsg);
    // Stands before the eat check, so that the button's state stays right even when the window
    // never sees the press.
    if (vk != 0)
        SetKey(q.keys, vk, IsButtonDown(mouseMsg));
    if (eat)
        return false;
    UINT msg = mouseMsg;
    if (IsButtonDown(mouseMsg)) {
        // CS_DBLCLKS matters in the client area only; presses on the frame, such as on a caption,
        // can always become double clicks.
        bool dblAllowed = hit != HTCLIENT || (w->cls->style & CS_DBLCLKS);
        // The metric is the full width of the area around the first click, so half of it counts to
        // each side: a metric of 4 allows 2 pixels either way.
        int halfX = MetricForDpi(SM_CXDOUBLECLK, 96) / 2, halfY = MetricForDpi(SM_CYDOUBLECLK, 96) / 2;
        bool isDouble = dblAllowed && q.lastClickMsg == mouseMsg && q.lastClickWindow == target &&
                        e.time - q.lastClickTime <= kDoubleClickMs &&
                        std::abs(e.screen.x - q.lastClickPoint.x) <= halfX &&
                        std::abs(e.screen.y - q.lastClickPoint.y) <= halfY;
        if (isDouble) {
            // The distance from press to double click is the same for the three buttons, so one
            // offset serves them all.
            msg = mouseMsg + (WM_LBUTTONDBLCLK - WM_LBUTTONDOWN);
            // Forgetting the click makes a third quick press a plain press again, which can begin
            // a new pair.
            q.lastClickMsg = 0;
        } else {
            q.lastClickMsg = mouseMsg;
            q.lastClickWindow = target;
            q.lastClickTime = e.time;
            q.lastClickPoint = e.screen;
        }
    }
    out.hwnd = target;
    if (hit == HTCLIENT) {
        POINT o = ClientOriginScreenLocked(w);
        out.message = msg;
        out.wParam = MouseKeys(q.keys);
        out.lParam = MAKEPOINTLPARAM(e.screen.x - o.x, e.screen.y - o.y);
    } else {
        // The non-client messages follow the same order as the client ones, so shifting the base
        // is enough: WM_LBUTTONDOWN, one above WM_MOUSEMOVE, becomes WM_NCLBUTTONDOWN. They carry
        // the hit code instead of the held buttons, and screen coordinates.
        out.message = msg - WM_MOUSEMOVE + WM_NCMOUSEMOVE;
        out.wParam = static_cast<WPARAM>(hit);
        out.lParam = MAKEPOINTLPARAM(e.screen.x, e.screen.y);
    }
    return true;
}

// --- what the backend reports, on the UI thread ---

void RouteMouse(UINT msg, POINT screen, int wheel) {
    // Runs when the input arrives. It updates the shared state at once (cursor, last input time,
    // asyncKeys), whereas a queue's own keys change only when ConvertInput takes the event out.
    // The target is provisional for moves and clicks.
    UserState& st = State();
    UserLock lock;
    SetCursorPointLocked(screen);
    st.lastInput = Now32();
    st.lastInputWasKey = false;
    InputEvent e;
    e.msg = msg;
    e.screen = screen;
    e.wheel = wheel;
    e.time = Now32();
    UINT vk = ButtonVk(msg);
    if (vk != 0)
        SetKey(st.asyncKeys, vk, IsButtonDown(msg));
    if (msg == WM_MOUSEWHEEL || msg == WM_MOUSEHWHEEL) {
        // The wheel turns the focus window's content, wherever the cursor is.
        HWND target;
        std::shared_ptr<Queue> q = KeyQueueLocked(target);
        if (!q)
            return;
        e.target = target;
        PostInputLocked(*q, e);
        return;
    }
    // The window the input would go to now picks the queue; which window gets it is decided
    // again when it is taken off the queue (RouteQueuedMouseLocked), after what came before it.
    Window* cap = WindowOf(st.mouseCapture);
    HWND target;
    if (cap != nullptr) {
        target = st.mouseCapture;
        e.captured = true;
    } else {
        target = WindowFromPointLocked(screen, true);
    }
    NoteCursorWindowLocked(target);
    Window* w = WindowOf(target);
    std::shared_ptr<Queue> q;
    if (w != nullptr) {
        e.target = target;
        q = w->queue;
    } else {
        // Beside every window, the input still waits behind the mouse input a queue has not
        // taken yet: a press there may set the capture it belongs to.
        q = st.mouseQueue.lock();
        if (!q || q->dead || !HasMouseInputLocked(*q))
            return;
    }
    // Remembered so that input beside every window can find the queue that earlier mouse input
    // went to.
    st.mouseQueue = q;
    // Small movements do not disturb a pending hover. With a metric of 4, moving 2 pixels from the
    // stored point keeps the timer, and moving 3 restarts it from the new point.
    if (w != nullptr && q->trackWindow == target && (q->trackFlags & TME_HOVER) && msg == WM_MOUSEMOVE) {
        UINT hw = static_cast<UINT>(MetricForDpi(SM_CXDOUBLECLK, 96));
        if (static_cast<UINT>(std::abs(screen.x - q->hoverPoint.x)) > hw / 2 ||
            static_cast<UINT>(std::abs(screen.y - q->hoverPoint.y)) > hw / 2) {
            q->hoverPoint = screen;
            q->hoverDue = NowMs() + q->hoverTime;
        }
    }
    // Moves coalesce: a move waiting for the same window is replaced.
    if (msg == WM_MOUSEMOVE && !q->input.empty() && q->input.back().msg == WM_MOUSEMOVE &&
        q->input.back().target == e.target) {
        // Only the newest entry is compared, so a move never slips past a press or a key that was
        // queued after an older move.
        q->input.back() = e;
        return;
    }
    PostInputLocked(*q, e);
}

// The wheel lies within the mouse range but follows the focus rather than the point, so it takes
// no part in the routing at retrieval.
bool IsRoutedMouseInput(UINT msg) {
    return msg >= WM_MOUSEFIRST && msg <= WM_MOUSELAST && msg != WM_MOUSEWHEEL && msg != WM_MOUSEHWHEEL;
}

// Keys and wheel input that are waiting do not count, as they cannot lead to a capture the way a
// waiting press can.
bool HasMouseInputLocked(const Queue& q) {
    for (const InputEvent& e : q.input)
        if (IsRoutedMouseInput(e.msg))
            return true;
    return false;
}

// As on the platform the layer follows: a move or a click goes to the capture, or else to the
// window under its point, as they are when it is taken, so a press taken before it (which may
// set or end the capture) decides where it goes, not the moment it arrived.
QueuedMouseRoute RouteQueuedMouseLocked(Queue& q, InputEvent& e, std::shared_ptr<Queue>& other) {
    // Updates e in place. The caller finds the right queue in other only when the answer is
    // Elsewhere; for Nowhere, e keeps its earlier target.
    UserState& st = State();
    HWND target;
    Window* cap = WindowOf(st.mouseCapture);
    e.captured = cap != nullptr;
    target = cap != nullptr ? st.mouseCapture : WindowFromPointLocked(e.screen, true);
    Window* w = WindowOf(target);
    if (w == nullptr)
        return QueuedMouseRoute::Nowhere;
    e.target = target;
    if (w->threadId == q.threadId)
        return QueuedMouseRoute::Here;
    other = w->queue;
    return QueuedMouseRoute::Elsewhere;
}

// Queues plain WM_KEYDOWN and WM_KEYUP; whether they become system keys is settled in
// ConvertInput, from the state at that time. The async state changes even when no window takes the
// key.
void RouteKey(UINT vk, UINT scan, bool extended, bool down, char16_t ch) {
    UserState& st = State();
    UserLock lock;
    st.lastInput = Now32();
    st.lastInputWasKey = true;
    // Must be read before the next lines mark the key as down, or every press would look like a
    // repeat.
    const bool repeat = down && (st.asyncKeys[vk & 0xFF] & 0x80) != 0;
    SetKeyWithSides(st.asyncKeys, vk, down);
    HWND target;
    std::shared_ptr<Queue> q = KeyQueueLocked(target);
    HWND& pressTop = st.keyPressTop[vk & 0xFF];
    // Null when nobody takes keys. A key first pressed then stays silent while held, even if a
    // window comes to the foreground, because its repeats no longer match.
    const HWND top = q ? TopLevelOfLocked(target) : nullptr;
    if (down) {
        // A held key repeats into the window its press went to alone: the press that closed one
        // window (Enter on a dialog's OK, whose release the X server may never get) must not go
        // on acting on the window that comes next.
        if (repeat && pressTop != top)
            return;
        pressTop = top;
    } else {
        // A release is passed on whichever window its press went to, and frees the slot so that
        // the next press counts as new.
        pressTop = nullptr;
    }
    if (!q)
        return;
    InputEvent e;
    e.msg = down ? WM_KEYDOWN : WM_KEYUP;
    e.target = target;
    e.vk = vk;
    // The scan code that came with the key is preferred; the table fills in when it is 0.
    e.scan = scan != 0 ? scan : ScanForVk(vk);
    e.extended = extended;
    e.ch = ch;
    e.time = Now32();
    e.screen = st.cursor;
    PostInputLocked(*q, e);
}

// With no window under the cursor, the one it was over gets its leave message if it asked for one.
void RouteMouseLeft() {
    UserLock lock;
    NoteCursorWindowLocked(nullptr);
}

// The keyboard cues stay hidden until the keyboard is used: Tab and the arrow keys, whose codes
// run from VK_LEFT to VK_DOWN, reveal the focus rectangle, and Alt or F10 the underlined letters.
void ShowCuesForKey(const MSG& msg) {
    WORD which = 0;
    if (msg.message == WM_KEYDOWN &&
        (msg.wParam == VK_TAB || (msg.wParam >= VK_LEFT && msg.wParam <= VK_DOWN)))
        which = UISF_HIDEFOCUS;
    else if (msg.message == WM_SYSKEYDOWN && (msg.wParam == VK_MENU || msg.wParam == VK_F10))
        which = UISF_HIDEACCEL;
    if (which == 0 || msg.hwnd == nullptr)
        return;
    // Asked first: once shown the keys cost no message walk up and down the window tree.
    if (static_cast<WORD>(SendMessageW(msg.hwnd, WM_QUERYUISTATE, 0, 0)) & which)
        SendMessageW(msg.hwnd, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, which), 0);
}

} // namespace NER::gui

using namespace NER::gui;

// The character is posted rather than sent, so the window receives it after the key message being
// handled. Keys that type nothing post nothing and give FALSE.
BOOL TranslateMessage(const MSG* msg) {
    if (msg == nullptr || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN))
        return FALSE;
    auto q = CurrentQueue();
    UserLock lock;
    char16_t ch;
    // Key and lParam together identify the press ConvertInput recorded, and its stored character
    // includes what the backend supplied. Other messages, such as ones a program made itself, fall
    // back to the table and the present key state.
    if (q->lastKeyVk == msg->wParam && q->lastKeyLParam == msg->lParam)
        ch = q->lastKeyChar;
    else
        ch = CharForKey(static_cast<UINT>(msg->wParam), q->keys);
    if (ch == 0)
        return FALSE;
    UINT charMsg = msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR;
    PostToQueueLocked(*q, msg->hwnd, charMsg, ch, msg->lParam);
    return TRUE;
}

// Answers from the calling thread's queue, so it shows the keys as of the last input taken from
// it, not as they are at this moment. A held key makes the result negative; the low bit is the
// toggle.
SHORT GetKeyState(int vk) {
    auto q = CurrentQueue();
    UserLock lock;
    BYTE k = q->keys[vk & 0xFF];
    return static_cast<SHORT>(((k & 0x80) ? 0x8000 : 0) | (k & 0x01));
}

// Reads the state kept on arrival, so a key shows as down even while its message still waits in a
// queue. The low bit is never set here.
SHORT GetAsyncKeyState(int vk) {
    UserLock lock;
    return (State().asyncKeys[vk & 0xFF] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

// The caller's buffer must have room for 256 bytes, one for each key code.
BOOL GetKeyboardState(BYTE* state) {
    if (state == nullptr)
        return FALSE;
    auto q = CurrentQueue();
    UserLock lock;
    std::copy(q->keys, q->keys + 256, state);
    return TRUE;
}

UINT MapVirtualKeyW(UINT code, UINT mapType) {
    switch (mapType) {
    case MAPVK_VK_TO_VSC:
        return ScanForVk(code);
    case MAPVK_VSC_TO_VK:
        // The first match counts, so 0x2A gives VK_SHIFT and not VK_LSHIFT.
        for (const auto& e : kScans)
            if (e.scan == code)
                return e.vk;
        return 0;
    case MAPVK_VK_TO_CHAR: {
        // A blank key state asks for the character without modifiers. Letters come back in lower
        // case and are raised again: for 'A', 97 - 32 = 65.
        BYTE none[256]{};
        char16_t c = CharForKey(code, none);
        return (c >= u'a' && c <= u'z') ? static_cast<UINT>(c - 32) : c;
    }
    default:
        return 0;
    }
}

// Each entry goes through the same routing as the backend's input. The result counts the entries
// handled; those of other types are skipped and not counted.
UINT SendInput(UINT count, INPUT* inputs, int size) {
    if (inputs == nullptr || size != static_cast<int>(sizeof(INPUT))) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    UINT done = 0;
    for (UINT i = 0; i < count; ++i) {
        const INPUT& in = inputs[i];
        if (in.type == INPUT_KEYBOARD) {
            bool up = (in.ki.dwFlags & KEYEVENTF_KEYUP) != 0;
            // For a Unicode entry the scan field holds the character itself. It travels as the
            // event's own character with key code 0, so no table lookup is needed.
            if (in.ki.dwFlags & KEYEVENTF_UNICODE)
                RouteKey(0, in.ki.wScan, false, !up, static_cast<char16_t>(in.ki.wScan));
            else
                RouteKey(in.ki.wVk, in.ki.wScan, (in.ki.dwFlags & KEYEVENTF_EXTENDEDKEY) != 0, !up, 0);
        } else if (in.type == INPUT_MOUSE) {
            POINT p;
            {
                UserLock lock;
                p = State().cursor;
                if (in.mi.dwFlags & MOUSEEVENTF_MOVE) {
                    if (in.mi.dwFlags & MOUSEEVENTF_ABSOLUTE) {
                        RECT work{};
                        LoadMonitorsLocked();
                        work.right = MetricForDpi(SM_CXSCREEN, 96);
                        work.bottom = MetricForDpi(SM_CYSCREEN, 96);
                        // Absolute positions divide the screen into 65536 steps: 32768 on a width
                        // of 1920 gives 960. The product is formed in 64 bits, as it may not fit
                        // in 32.
                        p.x = static_cast<LONG>((static_cast<int64_t>(in.mi.dx) * work.right) / 65536);
                        p.y = static_cast<LONG>((static_cast<int64_t>(in.mi.dy) * work.bottom) / 65536);
                    } else {
                        p.x += in.mi.dx;
                        p.y += in.mi.dy;
                    }
                }
            }
            DWORD f = in.mi.dwFlags;
            // One entry may hold several actions. The move goes first and each press before its
            // release, so an entry with both left flags makes a complete click at the new point.
            if (f & MOUSEEVENTF_MOVE)
                RouteMouse(WM_MOUSEMOVE, p, 0);
            if (f & MOUSEEVENTF_LEFTDOWN)
                RouteMouse(WM_LBUTTONDOWN, p, 0);
            if (f & MOUSEEVENTF_LEFTUP)
                RouteMouse(WM_LBUTTONUP, p, 0);
            if (f & MOUSEEVENTF_RIGHTDOWN)
                RouteMouse(WM_RBUTTONDOWN, p, 0);
            if (f & MOUSEEVENTF_RIGHTUP)
                RouteMouse(WM_RBUTTONUP, p, 0);
            if (f & MOUSEEVENTF_MIDDLEDOWN)
                RouteMouse(WM_MBUTTONDOWN, p, 0);
            if (f & MOUSEEVENTF_MIDDLEUP)
                RouteMouse(WM_MBUTTONUP, p, 0);
            // The wheel distance is signed but arrives in an unsigned field; the cast brings back
            // negative turns.
            if (f & MOUSEEVENTF_WHEEL)
                RouteMouse(WM_MOUSEWHEEL, p, static_cast<int>(static_cast<LONG>(in.mi.mouseData)));
            if (f & MOUSEEVENTF_HWHEEL)
                RouteMouse(WM_MOUSEHWHEEL, p, static_cast<int>(static_cast<LONG>(in.mi.mouseData)));
        } else {
            continue;
        }
        ++done;
    }
    return done;
}

// The time is that of the latest mouse or key input on any thread, set as it arrived by RouteMouse
// and RouteKey.
BOOL GetLastInputInfo(LASTINPUTINFO* info) {
    if (info == nullptr || info->cbSize != sizeof(LASTINPUTINFO)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    UserLock lock;
    info->dwTime = State().lastInput;
    return TRUE;
}

UINT GetDoubleClickTime() {
    return 500;
}

// Each queue tracks one window at a time, and a new request replaces the one before it. The work
// is finished elsewhere: NoteCursorWindowLocked posts the leave message and
// CheckMouseTrackingLocked hands out the hover.
BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
    if (tme == nullptr || tme->cbSize != sizeof(TRACKMOUSEEVENT)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto q = CurrentQueue();
    UserLock lock;
    // Handled before the window check, because a query fills in the window instead of naming one.
    if (tme->dwFlags & TME_QUERY) {
        tme->dwFlags = q->trackWindow != nullptr ? q->trackFlags : 0;
        tme->hwndTrack = q->trackWindow;
        tme->dwHoverTime = q->hoverTime;
        return TRUE;
    }
    Window* w = ValidWindow(tme->hwndTrack);
    if (w == nullptr || w->threadId != q->threadId)
        return FALSE;
    if (tme->dwFlags & TME_CANCEL) {
        if (q->trackWindow == tme->hwndTrack) {
            // Removes only the kinds that are named: cancelling the hover leaves a leave request
            // standing, and the window is forgotten once neither is left. A cancel for a window
            // that is not tracked changes nothing and still succeeds.
            q->trackFlags &= ~(tme->dwFlags & (TME_HOVER | TME_LEAVE));
            if (!(q->trackFlags & (TME_HOVER | TME_LEAVE)))
                q->trackWindow = nullptr;
            if (!(q->trackFlags & TME_HOVER))
                q->hoverDue = 0;
        }
        return TRUE;
    }
    UserState& st = State();
    // Nothing is recorded in this case, so a hover asked for in the same call is not started
    // either.
    if (st.underCursor != tme->hwndTrack && (tme->dwFlags & TME_LEAVE)) {
        // The cursor is not over the window: the leave is due at once.
        PostToQueueLocked(*q, tme->hwndTrack,
                          (tme->dwFlags & TME_NONCLIENT) ? WM_NCMOUSELEAVE : WM_MOUSELEAVE, 0, 0);
        return TRUE;
    }
    q->trackWindow = tme->hwndTrack;
    q->trackFlags = tme->dwFlags & (TME_HOVER | TME_LEAVE | TME_NONCLIENT);
    if (tme->dwFlags & TME_HOVER) {
        // HOVER_DEFAULT stands for 400 ms. The timer counts from the cursor's present position,
        // and RouteMouse restarts it when the cursor moves too far.
        q->hoverTime = tme->dwHoverTime == HOVER_DEFAULT ? 400 : tme->dwHoverTime;
        q->hoverPoint = st.cursor;
        q->hoverDue = NowMs() + q->hoverTime;
        WakeLocked(*q);
    }
    return TRUE;
}

BOOL GetCursorPos(POINT* pt) {
    if (pt == nullptr)
        return FALSE;
    UserLock lock;
    *pt = State().cursor;
    return TRUE;
}

// Goes the way of real input: the window at the new point gets a WM_MOUSEMOVE, and the time of the
// last input is renewed.
BOOL SetCursorPos(int x, int y) {
    RouteMouse(WM_MOUSEMOVE, POINT{x, y}, 0);
    return TRUE;
}

BOOL GetGUIThreadInfo(DWORD threadId, GUITHREADINFO* info) {
    if (info == nullptr || info->cbSize != sizeof(GUITHREADINFO)) {
        NerSetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    UserLock lock;
    // Thread 0 asks about the foreground thread. The lookup fails when the thread has no queue.
    std::shared_ptr<Queue> q = QueueOfThreadLocked(threadId == 0 ? State().foregroundThread : threadId);
    if (!q) {
        NerSetLastError(ERROR_INVALID_THREAD_ID);
        return FALSE;
    }
    info->flags = q->menuFlags;
    info->hwndActive = q->active;
    info->hwndFocus = q->focus;
    info->hwndCapture = q->capture;
    info->hwndMenuOwner = q->menuOwner;
    info->hwndMoveSize = nullptr;
    info->hwndCaret = q->caret.hwnd;
    // Built from the position and size, so right and bottom lie just past the caret.
    info->rcCaret = RECT{q->caret.pos.x, q->caret.pos.y, q->caret.pos.x + q->caret.width,
                         q->caret.pos.y + q->caret.height};
    return TRUE;
}

// A queue has one caret, and a new one replaces it. The bitmap is ignored, and the caret starts
// hidden, so a ShowCaret must follow before it can be seen.
BOOL CreateCaret(HWND hwnd, HBITMAP, int width, int height) {
    auto q = CurrentQueue();
    UserLock lock;
    Window* w = ValidWindow(hwnd);
    if (w == nullptr || w->threadId != q->threadId)
        return FALSE;
    // A size of 0 or less takes the thickness of a thin border at the window's DPI.
    q->caret = Caret{hwnd, width > 0 ? width : MetricForDpi(SM_CXBORDER, w->dpi),
                     height > 0 ? height : MetricForDpi(SM_CYBORDER, w->dpi), POINT{0, 0}, 1};
    return TRUE;
}

BOOL DestroyCaret() {
    auto q = CurrentQueue();
    UserLock lock;
    if (q->caret.hwnd == nullptr)
        return FALSE;
    q->caret = Caret{};
    return TRUE;
}

// A null window means whichever window has this thread's caret; any other must be the caret's own.
BOOL ShowCaret(HWND hwnd) {
    auto q = CurrentQueue();
    UserLock lock;
    if (q->caret.hwnd == nullptr || (hwnd != nullptr && hwnd != q->caret.hwnd))
        return FALSE;
    // The count stops at 0, so extra calls are not saved up against a later HideCaret.
    if (q->caret.hideCount > 0)
        --q->caret.hideCount;
    return TRUE;
}

BOOL HideCaret(HWND hwnd) {
    auto q = CurrentQueue();
    UserLock lock;
    if (q->caret.hwnd == nullptr || (hwnd != nullptr && hwnd != q->caret.hwnd))
        return FALSE;
    // Hiding adds up: after two calls, two calls of ShowCaret are needed to bring the caret back.
    ++q->caret.hideCount;
    return TRUE;
}

BOOL SetCaretPos(int x, int y) {
    auto q = CurrentQueue();
    UserLock lock;
    if (q->caret.hwnd == nullptr)
        return FALSE;
    // Only the stored position changes; the hide count and the size stay as they are.
    q->caret.pos = POINT{x, y};
    return TRUE;
}

BOOL GetCaretPos(POINT* pt) {
    auto q = CurrentQueue();
    UserLock lock;
    if (pt == nullptr || q->caret.hwnd == nullptr)
        return FALSE;
    *pt = q->caret.pos;
    return TRUE;
}

// The blink time is kept per queue, so a change made by SetCaretBlinkTime holds for the calling
// thread only.
UINT GetCaretBlinkTime() {
    auto q = CurrentQueue();
    UserLock lock;
    return q->caretBlink;
}

BOOL SetCaretBlinkTime(UINT ms) {
    auto q = CurrentQueue();
    UserLock lock;
    q->caretBlink = ms;
    return TRUE;
}

BOOL MessageBeep(UINT type) {
    // Without a backend there is no sound, and the call still succeeds.
    if (INerGuiBackend* backend = NerGuiGetBackend())
        backend->Bell(type);
    return TRUE;
}
