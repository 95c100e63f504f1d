// Window and control helpers.
#include "windows-gui/gui/NerWinUtil.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"

namespace NER {

namespace {

// Edit and rich-edit messages and the selection record of rich edits.
constexpr UINT kEmGetSel = 0x00B0;
constexpr UINT kEmSetSel = 0x00B1;
constexpr UINT kEmScrollCaret = 0x00B7;
constexpr UINT kEmExGetSel = 0x0434;
constexpr UINT kEmExSetSel = 0x0437;
constexpr UINT kDmSetDefId = 0x0401;
struct CharRange {
    LONG cpMin;
    LONG cpMax;
};

std::atomic<DWORD> g_retryDelay{1000};

bool EqualNoCase(const CStringW& a, const char16_t* b) {
    return a.CompareNoCase(b) == 0;
}

} // namespace

void NerSetPostRetryDelayForTest(DWORD ms) {
    g_retryDelay = ms;
}

CStringW NerGetWindowClassName(HWND hwnd) {
    char16_t buf[2048];
    int n = GetClassNameW(hwnd, buf, 2047);
    if (n <= 0)
        return CStringW();
    if (n > 2045)
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
    return CStringW(buf, n);
}

bool NerIsWindowClass(HWND hwnd, LPCWSTR className) {
    char16_t buf[2048];
    int n = GetClassNameW(hwnd, buf, 2047);
    if (n <= 0 || className == nullptr)
        return false;
    if (n > 2045)
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
    return CStringW(buf, n) == CStringW(className);
}

CStringW NerGetWindowText(HWND hwnd) {
    int n = GetWindowTextLengthW(hwnd);
    if (n <= 0)
        return CStringW();
    CStringW s;
    char16_t* p = s.GetBuffer(n + 1);
    int got = GetWindowTextW(hwnd, p, n + 1);
    s.ReleaseBuffer(got < 0 ? 0 : got);
    return s;
}

bool NerIsEditControl(HWND hwnd, bool* rich) {
    CStringW cls = NerGetWindowClassName(hwnd);
    if (EqualNoCase(cls, u"Edit")) {
        if (rich != nullptr)
            *rich = false;
        return true;
    }
    if (EqualNoCase(cls, u"RICHEDIT") || EqualNoCase(cls, u"RichEdit20W")) {
        if (rich != nullptr)
            *rich = true;
        return true;
    }
    return false;
}

void NerGetEditSel(HWND hwnd, int* start, int* end) {
    bool rich = false;
    if (!NerIsEditControl(hwnd, &rich))
        return;
    if (rich) {
        CharRange cr{0, 0};
        SendMessageW(hwnd, kEmExGetSel, 0, reinterpret_cast<LPARAM>(&cr));
        if (start != nullptr)
            *start = cr.cpMin;
        // Everything selected ends one past the text in a rich edit.
        int len = GetWindowTextLengthW(hwnd);
        if (end != nullptr)
            *end = len < cr.cpMax ? cr.cpMax - 1 : cr.cpMax;
        return;
    }
    DWORD s = 0, e = 0;
    SendMessageW(hwnd, kEmGetSel, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    if (start != nullptr)
        *start = static_cast<int>(s);
    if (end != nullptr)
        *end = static_cast<int>(e);
}

void NerSetEditSel(HWND hwnd, int start, int end, bool noScroll) {
    bool rich = false;
    if (!NerIsEditControl(hwnd, &rich))
        return;
    if (rich) {
        CharRange cr{start, end};
        SendMessageW(hwnd, kEmExSetSel, 0, reinterpret_cast<LPARAM>(&cr));
        return;
    }
    SendMessageW(hwnd, kEmSetSel, static_cast<WPARAM>(start), static_cast<LPARAM>(end));
    if (!noScroll)
        SendMessageW(hwnd, kEmScrollCaret, 0, 0);
}

HWND NerGetParentWindow(HWND hwnd) {
    return GetAncestor(hwnd, GA_PARENT);
}

HWND NerGetTopLevelWindow(HWND hwnd) {
    if (hwnd == nullptr)
        return nullptr;
    HWND desktop = GetDesktopWindow();
    HWND w = hwnd;
    while (GetWindowLongW(w, GWL_STYLE) & WS_CHILD) {
        HWND p = GetParent(w);
        if (p == nullptr || p == desktop)
            break;
        w = p;
    }
    return w;
}

bool NerIsSameOrChildWindow(HWND parent, HWND hwnd) {
    if (parent == nullptr || hwnd == nullptr)
        return false;
    return parent == hwnd || IsChild(parent, hwnd);
}

HWND NerRealChildWindowFromPoint(HWND hwnd, POINT pt) {
    return ChildWindowFromPoint(hwnd, pt);
}

bool NerFindScrollableWindowAt(int x, int y, HWND hwnd, HWND* out) {
    if (out != nullptr)
        *out = nullptr;
    RECT rc{};
    if (!GetClientRect(hwnd, &rc))
        return false;
    MapWindowPoints(hwnd, nullptr, reinterpret_cast<POINT*>(&rc), 2);
    POINT screen{x, y};
    if (!PtInRect(&rc, screen))
        return false;
    // Down to the deepest child under the point.
    HWND deepest = hwnd;
    for (int depth = 0; depth < 256; ++depth) {
        POINT pt = screen;
        ScreenToClient(deepest, &pt);
        HWND child = NerRealChildWindowFromPoint(deepest, pt);
        if (child == nullptr || child == deepest)
            break;
        deepest = child;
    }
    // Up to the first that scrolls, the starting window the last one tested.
    for (HWND w = deepest; w != nullptr; w = GetParent(w)) {
        if (GetWindowLongW(w, GWL_STYLE) & (WS_VSCROLL | WS_HSCROLL)) {
            if (out != nullptr)
                *out = w;
            return true;
        }
        if (w == hwnd)
            break;
    }
    return false;
}

bool NerSetWindowRtl(HWND hwnd, bool rtl) {
    LONG ex = GetWindowLongW(hwnd, GWL_EXSTYLE);
    LONG want = rtl ? (ex | static_cast<LONG>(WS_EX_LAYOUTRTL | WS_EX_RTLREADING))
                    : (ex & ~static_cast<LONG>(WS_EX_LAYOUTRTL | WS_EX_RTLREADING));
    if (want == ex)
        return false;
    SetWindowLongW(hwnd, GWL_EXSTYLE, want);
    return true;
}

bool NerApplyRtlLayout(HWND hwnd, bool rtl, bool children, bool grandchildren, bool evenIfUnchanged) {
    if (!IsWindow(hwnd))
        return false;
    bool changed = NerSetWindowRtl(hwnd, rtl);
    if (!changed && !evenIfUnchanged)
        return false;
    if (children) {
        for (HWND c = GetWindow(hwnd, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT))
            if (NerApplyRtlLayout(c, rtl, grandchildren, grandchildren, evenIfUnchanged))
                changed = true;
    }
    if (changed) {
        InvalidateRect(hwnd, nullptr, TRUE);
        return true;
    }
    return false;
}

void NerMakeKeyInput(INPUT& input, WORD vk, bool keyUp) {
    input = INPUT{};
    input.type = INPUT_KEYBOARD;
    input.ki.wVk = vk;
    bool extended = (vk >= 0x21 && vk <= 0x28) || vk == 0x2D || vk == 0x2E;
    if (extended) {
        input.ki.dwFlags = KEYEVENTF_EXTENDEDKEY;
    } else {
        input.ki.dwFlags = 0;
        input.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
    }
    if (keyUp)
        input.ki.dwFlags |= KEYEVENTF_KEYUP;
    input.ki.time = 0;
    input.ki.dwExtraInfo = 0;
}

UINT NerSendInput(UINT count, INPUT* inputs, int size) {
    return SendInput(count, inputs, size);
}

void NerSetDefaultButton(HWND dialog, int id) {
    SendMessageW(dialog, kDmSetDefId, static_cast<WPARAM>(id), 0);
}

bool NerMakeRectDiffRegion(const RECT& a, const RECT& b, HRGN* out) {
    if (out == nullptr)
        return false;
    *out = CreateRectRgnIndirect(&a);
    HRGN rb = CreateRectRgnIndirect(&b);
    bool ok = *out != nullptr && rb != nullptr && CombineRgn(*out, *out, rb, RGN_DIFF) != ERROR_REGION;
    if (rb != nullptr)
        DeleteObject(rb);
    return ok;
}

bool NerPostMessageRetry(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, DWORD* errorCode,
                         CStringW* errorText) {
    for (;;) {
        if (PostMessageW(hwnd, msg, wParam, lParam))
            return true;
        DWORD code = NerGetLastError();
        DWORD kind = 0;
        CStringW text = NerGetErrorTextAndCode(code, kind);
        if (errorCode != nullptr)
            *errorCode = kind;
        if (errorText != nullptr)
            *errorText = text;
        if (code != ERROR_NOT_ENOUGH_QUOTA)
            return false;
        // The queue is full: its thread drains it in time.
        std::this_thread::sleep_for(std::chrono::milliseconds(g_retryDelay.load()));
    }
}

void NerMoveRectInside(RECT& r, const RECT& bounds) {
    if (r.bottom > bounds.bottom)
        OffsetRect(&r, 0, bounds.bottom - r.bottom);
    if (r.right > bounds.right)
        OffsetRect(&r, bounds.right - r.right, 0);
    if (r.top < bounds.top)
        OffsetRect(&r, 0, bounds.top - r.top);
    if (r.left < bounds.left)
        OffsetRect(&r, bounds.left - r.left, 0);
}

bool NerGetWorkAreaForRect(const RECT& r, RECT* out) {
    HMONITOR m = MonitorFromRect(&r, MONITOR_DEFAULTTONEAREST);
    MONITORINFO mi{};
    mi.cbSize = 40;
    if (m == nullptr || !GetMonitorInfoW(m, &mi) || out == nullptr)
        return false;
    *out = mi.rcWork;
    return true;
}

} // namespace NER
