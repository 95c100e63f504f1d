// What the bars share (bars-common.h).
#include "platform-gui/common-controls/bars-common.h"

#include "platform-gui/common-controls/rebar.h"
#include "platform-gui/common-controls/status-bar.h"
#include "platform-gui/common-controls/toolbar.h"

namespace NER::gui {

// Gives the bars their class registration, their notifications, their place along the parent's
// edge, and their font and text measures. Nothing is kept between calls: placement reads the
// styles and rectangles from the windows themselves, and measuring borrows the window's DC and
// gives it back with its old font.
void RegisterBarClassesLocked() {
    RegisterToolbarClassLocked();
    RegisterRebarClassLocked();
    RegisterStatusBarClassLocked();
}

// Without a target or a parent it returns 0 and leaves hdr unfilled. The receiver may read hdr as
// the larger record it begins.
LRESULT NerBarNotify(HWND from, HWND target, NMHDR& hdr, UINT code) {
    if (target == nullptr)
        target = GetParent(from);
    if (target == nullptr)
        return 0;
    hdr.hwndFrom = from;
    hdr.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(from));
    hdr.code = code;
    return SendMessageW(target, WM_NOTIFY, hdr.idFrom, reinterpret_cast<LPARAM>(&hdr));
}

void NerPlaceBarInParent(HWND bar, int height, bool bottomByDefault) {
    DWORD style = static_cast<DWORD>(GetWindowLongW(bar, GWL_STYLE));
    if (style & CCS_NORESIZE)
        return;
    HWND parent = GetParent(bar);
    if (parent == nullptr)
        return;
    RECT client{};
    GetClientRect(parent, &client);
    RECT now{};
    GetWindowRect(bar, &now);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&now), 2);
    // CCS_BOTTOM holds the bits of CCS_TOP and CCS_NOMOVEY, so it is compared whole. In a client
    // 300 high, a bottom bar of height 22 gets y 278.
    int x = 0, y = 0, width = client.right;
    if (style & CCS_NOPARENTALIGN) {
        x = now.left;
        y = now.top;
        width = now.right - now.left;
    } else if ((style & CCS_BOTTOM) == CCS_BOTTOM || (bottomByDefault && (style & CCS_BOTTOM) == 0)) {
        y = client.bottom - height;
    } else if (style & CCS_NOMOVEY) {
        y = now.top;
    }
    // A bar already in place is left alone, so no needless move or size messages are sent.
    if (now.left == x && now.top == y && now.right - now.left == width && now.bottom - now.top == height)
        return;
    SetWindowPos(bar, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

HFONT NerBarFont(HFONT set) {
    return set != nullptr ? set : reinterpret_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

SIZE NerBarTextSize(HWND h, HFONT font, const std::u16string& text) {
    HDC hdc = GetDC(h);
    HGDIOBJ old = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(NerBarFont(font)));
    RECT r{0, 0, 0, 0};
    DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_CALCRECT);
    TEXTMETRICW tm{};
    GetTextMetricsW(hdc, &tm);
    SelectObject(hdc, old);
    ReleaseDC(h, hdc);
    // Empty text still gets the font's line height, with width 0.
    return SIZE{r.right - r.left, text.empty() ? tm.tmHeight : std::max<LONG>(r.bottom - r.top, tm.tmHeight)};
}

} // namespace NER::gui
