// The window core written against the layer's Win32 surface, in the shape of ATL: CWindow
// around a window handle, message maps with chaining, alternate maps and reflection, and
// CWindowImpl, whose object is found through the window's object slot (the layer's
// NerGuiSetWindowObject) instead of a thunk.
//
// One object per window procedure: two objects whose classes share the same window procedure
// cannot subclass one window (the slot is keyed by the procedure).
//
// Threads: a window object is used on the thread that owns its window, like the window.
#pragma once

#include <string>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"

namespace ATL {

// The message map interface: true when the map handled the message, its answer in lResult.
class CMessageMap {
public:
    // Virtual so that an object deleted through a CMessageMap pointer runs its own destructor.
    virtual ~CMessageMap() = default;
    // The map id has no default here, while BEGIN_MSG_MAP gives it 0: a call through this
    // interface must pass the id, a call on the concrete class may leave it out. lResult counts
    // only after TRUE, since a handler that declined the message may already have written to it.
    virtual BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                                      DWORD dwMsgMapID) = 0;
};

// Supplies default window styles at compile time. A nonzero argument replaces the default entirely
// and is not combined with it: CControlWinTraits::GetWndStyle(0) gives all four of its styles, but
// GetWndStyle(WS_CHILD) gives WS_CHILD alone. As 0 means "use the default", a caller cannot ask
// for an empty style where the default is nonzero.
template <DWORD t_dwStyle = 0, DWORD t_dwExStyle = 0>
class CWinTraits {
public:
    static DWORD GetWndStyle(DWORD dwStyle) { return dwStyle == 0 ? t_dwStyle : dwStyle; }
    static DWORD GetWndExStyle(DWORD dwExStyle) { return dwExStyle == 0 ? t_dwExStyle : dwExStyle; }
};

using CControlWinTraits = CWinTraits<WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, 0>;
using CFrameWinTraits =
    CWinTraits<WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, WS_EX_APPWINDOW | WS_EX_WINDOWEDGE>;

// A plain value around a handle, without ownership. Copies name the same window, and the end of
// the object leaves the window alive. If the window is destroyed by other means, m_hWnd keeps the
// old value until something resets it.
class CWindow {
public:
    HWND m_hWnd = nullptr;

    CWindow(HWND hWnd = nullptr) : m_hWnd(hWnd) {}
    CWindow& operator=(HWND hWnd) {
        m_hWnd = hWnd;
        return *this;
    }
    // Lets the object go straight into Win32 calls. Used as a condition it tests only for a
    // non-null handle; IsWindow asks whether the window still exists.
    operator HWND() const { return m_hWnd; }

    // The former handle is simply overwritten, so take it with Detach first if it is still needed.
    void Attach(HWND hWndNew) { m_hWnd = hWndNew; }
    // Gives the handle back and leaves the object empty; the window itself lives on.
    HWND Detach() {
        HWND h = m_hWnd;
        m_hWnd = nullptr;
        return h;
    }

    HWND Create(LPCWSTR lpstrWndClass, HWND hWndParent, const RECT& rect, LPCWSTR szWindowName = nullptr,
                DWORD dwStyle = 0, DWORD dwExStyle = 0, HMENU hMenu = nullptr,
                LPVOID lpCreateParam = nullptr) {
        // The rectangle holds corners, while the call wants a position and a size: {10, 20, 210,
        // 120} becomes position 10, 20 and size 200 by 100. m_hWnd is set when CreateWindowExW
        // returns, so code run by WM_CREATE cannot yet find the new handle in this object. On
        // failure m_hWnd is null.
        m_hWnd = ::CreateWindowExW(dwExStyle, lpstrWndClass, szWindowName, dwStyle, rect.left, rect.top,
                                   rect.right - rect.left, rect.bottom - rect.top, hWndParent, hMenu, nullptr,
                                   lpCreateParam);
        return m_hWnd;
    }
    BOOL DestroyWindow() {
        // The handle stays in place during the call, so WM_DESTROY handlers can still use this
        // object, and it also stays when the call fails. It is cleared only once the window is
        // gone.
        if (!::DestroyWindow(m_hWnd))
            return FALSE;
        m_hWnd = nullptr;
        return TRUE;
    }

    BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
    BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
    BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
    // The result is the earlier state, nonzero when the window was disabled before; it does not
    // report success.
    BOOL EnableWindow(BOOL bEnable = TRUE) { return ::EnableWindow(m_hWnd, bEnable); }
    // Returns whether the window was visible before the call, not whether the call worked.
    BOOL ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }
    BOOL UpdateWindow() { return ::UpdateWindow(m_hWnd); }
    // Marks the whole client area; painting follows later with WM_PAINT. Use UpdateWindow or
    // RedrawWindow when it has to happen before going on.
    BOOL Invalidate(BOOL bErase = TRUE) { return ::InvalidateRect(m_hWnd, nullptr, bErase); }
    BOOL InvalidateRect(const RECT* lpRect, BOOL bErase = TRUE) {
        return ::InvalidateRect(m_hWnd, lpRect, bErase);
    }
    // With the default flags the window is repainted, background included, before the call
    // returns. A null rectangle together with a null region means the whole client area.
    BOOL RedrawWindow(const RECT* lpRect = nullptr, HRGN hRgn = nullptr,
                      UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
        return ::RedrawWindow(m_hWnd, lpRect, hRgn, flags);
    }
    BOOL MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE) {
        return ::MoveWindow(m_hWnd, x, y, nWidth, nHeight, bRepaint);
    }
    BOOL SetWindowPos(HWND hWndInsertAfter, int x, int y, int cx, int cy, UINT nFlags) {
        return ::SetWindowPos(m_hWnd, hWndInsertAfter, x, y, cx, cy, nFlags);
    }
    BOOL GetWindowRect(RECT* lpRect) const { return ::GetWindowRect(m_hWnd, lpRect); }
    BOOL GetClientRect(RECT* lpRect) const { return ::GetClientRect(m_hWnd, lpRect); }
    // Converts the point in place, so the caller's original coordinates are lost. ScreenToClient
    // below does the same.
    BOOL ClientToScreen(POINT* lpPoint) const { return ::ClientToScreen(m_hWnd, lpPoint); }
    BOOL ScreenToClient(POINT* lpPoint) const { return ::ScreenToClient(m_hWnd, lpPoint); }
    // For a top-level window with an owner this can return the owner, whereas GetTopLevelWindow
    // follows the chain of parents and does not go on to owners.
    HWND GetParent() const { return ::GetParent(m_hWnd); }
    HWND SetParent(HWND hWndNewParent) { return ::SetParent(m_hWnd, hWndNewParent); }
    HWND GetTopLevelWindow() const { return ::GetAncestor(m_hWnd, GA_ROOT); }
    HWND GetDlgItem(int nID) const { return ::GetDlgItem(m_hWnd, nID); }
    int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
    HWND SetFocus() { return ::SetFocus(m_hWnd); }
    HWND SetCapture() { return ::SetCapture(m_hWnd); }
    // Without a callback the ticks arrive as WM_TIMER with the id in wParam. Setting a timer again
    // with an id already running on this window replaces the earlier one.
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, TIMERPROC lpfnTimer = nullptr) {
        return ::SetTimer(m_hWnd, nIDEvent, nElapse, lpfnTimer);
    }
    BOOL KillTimer(UINT_PTR nIDEvent) { return ::KillTimer(m_hWnd, nIDEvent); }
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendMessageW(m_hWnd, message, wParam, lParam);
    }
    // Returns before the message is handled, so a pointer in wParam or lParam must outlive the
    // caller's frame; a local is fine with SendMessage but not here.
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::PostMessageW(m_hWnd, message, wParam, lParam);
    }
    BOOL SetWindowText(LPCWSTR lpszString) { return ::SetWindowTextW(m_hWnd, lpszString); }
    // The reported length can be larger than the real text, so the string is cut to the count that
    // was actually copied. For "Sync" the length is 4, the buffer 5 with the terminator, and the
    // final size 4. A window without text gives an empty string.
    std::u16string GetWindowText() const {
        int n = ::GetWindowTextLengthW(m_hWnd);
        std::u16string s(static_cast<size_t>(n) + 1, u'\0');
        n = ::GetWindowTextW(m_hWnd, s.data(), n + 1);
        s.resize(static_cast<size_t>(n));
        return s;
    }
    LONG_PTR GetWindowLongPtr(int nIndex) const { return ::GetWindowLongPtrW(m_hWnd, nIndex); }
    LONG_PTR SetWindowLongPtr(int nIndex, LONG_PTR dwNewLong) {
        return ::SetWindowLongPtrW(m_hWnd, nIndex, dwNewLong);
    }
    DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
    DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
    // Bits are removed first and then added, so a bit named in both arguments ends up set. FALSE
    // means the style was already as wanted and nothing was written.
    BOOL ModifyStyle(DWORD dwRemove, DWORD dwAdd, UINT nFlags = 0) {
        DWORD style = GetStyle();
        DWORD next = (style & ~dwRemove) | dwAdd;
        if (style == next)
            return FALSE;
        ::SetWindowLongW(m_hWnd, GWL_STYLE, static_cast<LONG>(next));
        // Windows caches frame data, so a changed border or caption shows only after SetWindowPos
        // with SWP_FRAMECHANGED, which the caller passes in nFlags. The fixed flags make the zero
        // position and size ignored, so the window stays where it is.
        if (nFlags != 0)
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                           SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | nFlags);
        return TRUE;
    }
    // Pair each call with ReleaseDC on the same window once drawing is done.
    HDC GetDC() { return ::GetDC(m_hWnd); }
    int ReleaseDC(HDC hDC) { return ::ReleaseDC(m_hWnd, hDC); }
    // For use while answering WM_PAINT: it clears the update region, without which WM_PAINT would
    // keep coming. EndPaint must follow with the same structure.
    HDC BeginPaint(PAINTSTRUCT* lpPaint) { return ::BeginPaint(m_hWnd, lpPaint); }
    void EndPaint(PAINTSTRUCT* lpPaint) { ::EndPaint(m_hWnd, lpPaint); }
    BOOL CenterWindow(HWND hWndCenter = nullptr);
};

// Centres the window on hWndCenter or, when that is null, on the primary monitor's work area,
// which leaves out the taskbar. This goes for child windows too, so pass the parent to centre a
// child within it. The size is not changed.
inline BOOL CWindow::CenterWindow(HWND hWndCenter) {
    RECT me, area;
    ::GetWindowRect(m_hWnd, &me);
    if (hWndCenter != nullptr)
        ::GetWindowRect(hWndCenter, &area);
    else
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    int w = me.right - me.left, h = me.bottom - me.top;
    // All values are screen coordinates here. A 400 by 300 window in an area from 0, 0 to 1920,
    // 1040 lands at 760, 370. A window larger than the area gets a negative offset and sticks out
    // equally on both sides: at 2000 wide, x is -40.
    int x = area.left + ((area.right - area.left) - w) / 2, y = area.top + ((area.bottom - area.top) - h) / 2;
    // SetWindowPos places a child relative to its parent's client area, so the screen position has
    // to be converted first. Left as it is, the child would be off by the parent's position on
    // screen.
    if ((::GetWindowLongW(m_hWnd, GWL_STYLE) & WS_CHILD) != 0) {
        POINT p{x, y};
        ::ScreenToClient(::GetParent(m_hWnd), &p);
        x = p.x;
        y = p.y;
    }
    return ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

} // namespace ATL

// --- message maps -----------------------------------------------------------------------
// Each handler sets the handled flag first; one that clears it lets the map go on and, at the
// end, the default procedure take the message.
#define BEGIN_MSG_MAP(theClass)                                                                              \
public:                                                                                                      \
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,          \
                              DWORD dwMsgMapID = 0) {                                                        \
        BOOL bHandled = TRUE;                                                                                \
        (void)hWnd;                                                                                          \
        (void)uMsg;                                                                                          \
        (void)wParam;                                                                                        \
        (void)lParam;                                                                                        \
        (void)lResult;                                                                                       \
        (void)bHandled;                                                                                      \
        switch (dwMsgMapID) {                                                                                \
        case 0:

// Starts another section of the same map, reached when the caller passes this id. The leading
// break ends the section above, so entries do not run on from one into the next. Ids are case
// labels: they must be constants, differ within a map, and not be 0, which BEGIN_MSG_MAP has
// taken.
#define ALT_MSG_MAP(msgMapID)                                                                                \
    break;                                                                                                   \
    case msgMapID:

// Entries are tested from top to bottom and several may name the same message: if the first
// handler declines, the next one is tried. The flag is set again before each call because an
// earlier entry may have cleared it.
#define MESSAGE_HANDLER(msg, func)                                                                           \
    if (uMsg == (msg)) {                                                                                     \
        bHandled = TRUE;                                                                                     \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                      \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

// Both ends belong to the range. A handler for one message inside it must stand above this entry,
// or the range takes the message first.
#define MESSAGE_RANGE_HANDLER(msgFirst, msgLast, func)                                                       \
    if (uMsg >= (msgFirst) && uMsg <= (msgLast)) {                                                           \
        bHandled = TRUE;                                                                                     \
        lResult = func(uMsg, wParam, lParam, bHandled);                                                      \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

// WM_COMMAND packs the id in the low word and the notification code in the high word: wParam
// 0x03000064 is id 100 with code 0x0300 (EN_CHANGE). The handler receives the code first, then the
// id. Menu commands arrive with code 0 and a null window.
#define COMMAND_HANDLER(id, code, func)                                                                      \
    if (uMsg == WM_COMMAND && (id) == LOWORD(wParam) && (code) == HIWORD(wParam)) {                          \
        bHandled = TRUE;                                                                                     \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);            \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

// Matches whatever the code is, so one entry serves a menu item, its accelerator and a toolbar
// button. For a control that sends several notifications the handler has to look at the code it is
// given.
#define COMMAND_ID_HANDLER(id, func)                                                                         \
    if (uMsg == WM_COMMAND && (id) == LOWORD(wParam)) {                                                      \
        bHandled = TRUE;                                                                                     \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);            \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

// Matches the code from any id. Code 0 is shared by menu commands and BN_CLICKED, so an entry for
// 0 takes both; place it below entries for particular ids.
#define COMMAND_CODE_HANDLER(code, func)                                                                     \
    if (uMsg == WM_COMMAND && (code) == HIWORD(wParam)) {                                                    \
        bHandled = TRUE;                                                                                     \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);            \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

// Both ends belong to the range; the handler tells the commands apart by its second argument.
#define COMMAND_RANGE_HANDLER(idFirst, idLast, func)                                                         \
    if (uMsg == WM_COMMAND && LOWORD(wParam) >= (idFirst) && LOWORD(wParam) <= (idLast)) {                   \
        bHandled = TRUE;                                                                                     \
        lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);            \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

// lParam is read as an NMHDR only after the message test has passed, since for other messages it
// need not be a pointer. The match uses idFrom from the structure, while the handler's first
// argument comes from wParam. A handler casts the NMHDR to the larger structure that belongs to
// the code.
#define NOTIFY_HANDLER(id, cd, func)                                                                         \
    if (uMsg == WM_NOTIFY && (id) == reinterpret_cast<NMHDR*>(lParam)->idFrom &&                             \
        (cd) == reinterpret_cast<NMHDR*>(lParam)->code) {                                                    \
        bHandled = TRUE;                                                                                     \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled);                \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

// Takes all codes from one control, so the handler must check code before casting the header to a
// larger structure.
#define NOTIFY_ID_HANDLER(id, func)                                                                          \
    if (uMsg == WM_NOTIFY && (id) == reinterpret_cast<NMHDR*>(lParam)->idFrom) {                             \
        bHandled = TRUE;                                                                                     \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled);                \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

// Takes one code from any control; hwndFrom or idFrom in the header tells the sender.
#define NOTIFY_CODE_HANDLER(cd, func)                                                                        \
    if (uMsg == WM_NOTIFY && (cd) == reinterpret_cast<NMHDR*>(lParam)->code) {                               \
        bHandled = TRUE;                                                                                     \
        lResult = func(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled);                \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

// Runs a base class's map on the same object. The name must be a base with a map of its own whose
// id defaults to 0, as no id is passed. When it returns FALSE the entries below go on:
// CUpdateUIBase clears the handled flag for WM_INITMENUPOPUP, so a class chaining to it can still
// handle that message itself. Position decides who sees a message first.
#define CHAIN_MSG_MAP(theChainClass)                                                                         \
    {                                                                                                        \
        if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))                        \
            return TRUE;                                                                                     \
    }

// Runs the map of a separate object held by this one, with this window's handle and message. The
// argument is used with a dot, so a pointer has to be dereferenced by the caller.
#define CHAIN_MSG_MAP_MEMBER(theChainMember)                                                                 \
    {                                                                                                        \
        if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult))                      \
            return TRUE;                                                                                     \
    }

// Enters the base's section msgMapID instead of section 0. If the base has no such section, its
// switch falls to the default and returns FALSE, so the message goes on here.
#define CHAIN_MSG_MAP_ALT(theChainClass, msgMapID)                                                           \
    {                                                                                                        \
        if (theChainClass::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID))              \
            return TRUE;                                                                                     \
    }

// As CHAIN_MSG_MAP_ALT, but on a member object. One shared map class can thus answer several
// owners differently, by section.
#define CHAIN_MSG_MAP_ALT_MEMBER(theChainMember, msgMapID)                                                   \
    {                                                                                                        \
        if ((theChainMember).ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, msgMapID))            \
            return TRUE;                                                                                     \
    }

// A parent hands its children's notifications back to them at OCM__BASE + the message.
#define REFLECT_NOTIFICATIONS()                                                                              \
    {                                                                                                        \
        bHandled = TRUE;                                                                                     \
        lResult = this->ReflectNotifications(uMsg, wParam, lParam, bHandled);                                \
        if (bHandled)                                                                                        \
            return TRUE;                                                                                     \
    }

// A child answers the reflected messages it does not handle as the unreflected default.
#define DEFAULT_REFLECTION_HANDLER()                                                                         \
    if (this->DefaultReflectionHandler(hWnd, uMsg, wParam, lParam, lResult))                                 \
        return TRUE;

// Closes the last section, the switch and the function begun by BEGIN_MSG_MAP, so the two must be
// used as a pair. An unknown map id and a message nobody handled both end in FALSE, which tells
// the caller to go on, for instance to the next entry of a chaining map. BEGIN_MSG_MAP opened a
// public section, so members declared after this stay public until another access label.
#define END_MSG_MAP()                                                                                        \
    break;                                                                                                   \
    default:                                                                                                 \
        break;                                                                                               \
        }                                                                                                    \
        return FALSE;                                                                                        \
        }
