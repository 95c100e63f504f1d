// The classic frame's painting: borders, the caption with its icon, title and buttons, the menu
// bar's ground, the scroll bars, the client edge, at the places the frame layout gives.
#include "platform-gui/gdi/frame-paint.h"

#include <algorithm>
#include <string>

#include "platform-gui/api/win32.h"
#include "platform-gui/controls/scrollbar.h"
#include "platform-gui/menus/menu-internal.h"
#include "platform-gui/user/frame.h"
#include "platform-gui/user/user-state.h"

namespace NER::gui {

namespace {

// Paints a window's non-client area in layers. The window's fields are copied under the layer's
// lock, the lock is let go, and a layout is computed from the copies. Painting through the window
// DC then runs border, caption, menu bar, scroll bars and client edge, with the client area
// clipped out beforehand. Caption takes the lock again for the icon handles and the title, and
// draws after each release.
void Fill(HDC hdc, const RECT& r, int color) {
    // An empty or reversed rectangle draws nothing, so l.menuBar can be passed in without a test.
    if (r.right > r.left && r.bottom > r.top)
        FillRect(hdc, &r, GetSysColorBrush(color));
}

// Order matters: the gradient goes down first, and icon, buttons and title are drawn over it.
void Caption(HDC hdc, HWND hwnd, const NerFrameLayout& l, bool active, DWORD exStyle, UINT dpi) {
    RECT cap = l.caption;
    // The caption's ground: the caption colour running into its gradient colour, over all but
    // the separator line at its foot.
    COLORREF from = GetSysColor(active ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION);
    COLORREF to = GetSysColor(active ? COLOR_GRADIENTACTIVECAPTION : COLOR_GRADIENTINACTIVECAPTION);
    // TRIVERTEX channels are 16 bits wide, so an 8-bit value moves to the high byte: 0x80 becomes
    // 0x8000. The second corner stops at bottom - 1, leaving the last row for the separator.
    TRIVERTEX v[2] = {
        {cap.left, cap.top, static_cast<COLOR16>(GetRValue(from) << 8),
         static_cast<COLOR16>(GetGValue(from) << 8), static_cast<COLOR16>(GetBValue(from) << 8), 0xFF00},
        {cap.right, cap.bottom - 1, static_cast<COLOR16>(GetRValue(to) << 8),
         static_cast<COLOR16>(GetGValue(to) << 8), static_cast<COLOR16>(GetBValue(to) << 8), 0xFF00}};
    GRADIENT_RECT gr{0, 1};
    GradientFill(hdc, v, 2, &gr, 1, GRADIENT_FILL_RECT_H);
    Fill(hdc, RECT{cap.left, cap.bottom - 1, cap.right, cap.bottom}, COLOR_3DFACE);
    if (!IsRectEmpty(&l.icon)) {
        // Read from the window and its class directly: painting the frame sends no messages.
        // WM_SETICON's icons come before the class's, the small ones before the big.
        HICON icon = nullptr;
        {
            UserLock lock;
            if (Window* w = ValidWindow(hwnd)) {
                // The inner test keeps the first non-null handle, so the list's order is the
                // priority.
                for (HICON candidate : {w->iconSmall, w->iconBig, w->cls->iconSmall, w->cls->icon})
                    if (icon == nullptr)
                        icon = candidate;
            }
        }
        if (icon == nullptr)
            icon = LoadIconW(nullptr, IDI_APPLICATION);
        DrawIconEx(hdc, l.icon.left, l.icon.top, icon, l.icon.right - l.icon.left, l.icon.bottom - l.icon.top,
                   0, nullptr, DI_NORMAL);
    }
    // The button the frame's left button holds down is drawn pushed.
    LRESULT pressed = NerFramePressedButton(hwnd);
    // An empty rectangle means the frame lacks that button. A disabled button is not shown pushed,
    // even when its hit code equals pressed.
    auto button = [&](const RECT& r, UINT kind, bool enabled, LRESULT hit) {
        if (IsRectEmpty(&r))
            return;
        RECT b = r;
        DrawFrameControl(hdc, &b, DFC_CAPTION,
                         kind | (enabled ? 0 : DFCS_INACTIVE) |
                             (enabled && pressed == hit ? DFCS_PUSHED : 0));
    };
    button(l.close, DFCS_CAPTIONCLOSE, true, HTCLOSE);
    // A maximized window shows the restore mark here, but the hit code stays HTMAXBUTTON so that
    // the pressed test still matches.
    button(l.maximize, l.maximized ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMAX, l.maximizeEnabled, HTMAXBUTTON);
    button(l.minimize, l.minimized ? DFCS_CAPTIONRESTORE : DFCS_CAPTIONMIN, l.minimizeEnabled, HTMINBUTTON);
    button(l.help, DFCS_CAPTIONHELP, true, HTHELP);
    std::u16string title;
    {
        // The text is copied under the lock, so the drawing below does not depend on the window's
        // own string.
        UserLock lock;
        if (Window* w = ValidWindow(hwnd))
            title = w->text;
    }
    if (title.empty() || IsRectEmpty(&l.text))
        return;
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, dpi);
    LOGFONTW lf = (exStyle & WS_EX_TOOLWINDOW) ? ncm.lfSmCaptionFont : ncm.lfCaptionFont;
    // The caption is bold whatever weight the metrics give.
    lf.lfWeight = FW_BOLD;
    HFONT font = CreateFontIndirectW(&lf);
    HGDIOBJ old = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(font));
    int oldMode = SetBkMode(hdc, TRANSPARENT);
    COLORREF oldText = SetTextColor(hdc, GetSysColor(active ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    RECT tr = l.text;
    tr.left += 2;
    // DT_NOPREFIX shows an ampersand in the title as it is, and a title too long for its place
    // ends in an ellipsis.
    DrawTextW(hdc, title.c_str(), static_cast<int>(title.size()), &tr,
              DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    SetTextColor(hdc, oldText);
    SetBkMode(hdc, oldMode);
    // The font must be out of the DC before it is deleted.
    SelectObject(hdc, old);
    DeleteObject(font);
}

} // namespace

void NerPaintClassicFrame(HWND hwnd, bool active) {
    DWORD style = 0, exStyle = 0;
    bool menu = false;
    UINT dpi = 96;
    RECT wr{};
    {
        UserLock lock;
        Window* w = ValidWindow(hwnd);
        if (w == nullptr)
            return;
        style = w->style;
        exStyle = w->exStyle;
        // A child window's menu field does not count as a menu bar.
        menu = w->menu != nullptr && !(w->style & WS_CHILD);
        dpi = w->dpi;
        wr = w->window;
    }
    int width = wr.right - wr.left, height = wr.bottom - wr.top;
    NerFrameLayout l = NerFrameLayoutFor(style, exStyle, menu, dpi, width, height);
    HDC hdc = GetWindowDC(hwnd);
    if (hdc == nullptr)
        return;
    // The client area is left to the window.
    ExcludeClipRect(hdc, l.client.left, l.client.top, l.client.right, l.client.bottom);
    // A window DC has its origin at the window's top-left corner, so just the size is needed from
    // here on.
    RECT all{0, 0, width, height};
    bool thick = (style & WS_THICKFRAME) != 0;
    bool dialog = !thick && ((style & WS_DLGFRAME) || (exStyle & WS_EX_DLGMODALFRAME));
    if ((thick || dialog) && l.border >= 2) {
        RECT inside = all;
        DrawEdge(hdc, &inside, EDGE_RAISED, BF_RECT | BF_ADJUST);
        // DrawEdge has moved inside in by its two rings. With a border of 4, rest is 2 and four
        // strips 2 pixels wide fill the remainder.
        int rest = l.border - 2;
        if (rest > 0) {
            int color = thick ? (active ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER) : COLOR_3DFACE;
            Fill(hdc, RECT{inside.left, inside.top, inside.right, inside.top + rest}, color);
            Fill(hdc, RECT{inside.left, inside.bottom - rest, inside.right, inside.bottom}, color);
            // The side strips run between the top and bottom ones, so no corner is filled twice.
            Fill(hdc, RECT{inside.left, inside.top + rest, inside.left + rest, inside.bottom - rest}, color);
            Fill(hdc, RECT{inside.right - rest, inside.top + rest, inside.right, inside.bottom - rest},
                 color);
        }
    } else if (l.border > 0) {
        FrameRect(hdc, &all, GetSysColorBrush(COLOR_WINDOWFRAME));
    }
    if (!IsRectEmpty(&l.caption))
        Caption(hdc, hwnd, l, active, exStyle, dpi);
    // The menu bar is drawn by its own code; here its ground.
    Fill(hdc, l.menuBar, COLOR_MENU);
    // This comes after the ground, which would otherwise cover the items.
    NerPaintMenuBar(hwnd, hdc, l.menuBar);
    NerPaintFrameScrollBars(hwnd, hdc);
    if (l.edge > 0 && !IsRectEmpty(&l.edges)) {
        RECT e = l.edges;
        if (exStyle & WS_EX_CLIENTEDGE) {
            // BF_ADJUST moves e in by two pixels, so a static edge asked for as well lands just
            // inside this one.
            DrawEdge(hdc, &e, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
            if (exStyle & WS_EX_STATICEDGE)
                DrawEdge(hdc, &e, BDR_SUNKENOUTER, BF_RECT);
        } else {
            DrawEdge(hdc, &e, BDR_SUNKENOUTER, BF_RECT);
        }
    }
    ReleaseDC(hwnd, hdc);
}

} // namespace NER::gui
