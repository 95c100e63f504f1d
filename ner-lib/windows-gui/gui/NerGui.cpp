/*
 * Draws framed and gradient boxes, derives a lighter button colour, builds menus with icons, and
 * measures columns and text for dialogs. Most helpers stand alone and release the GDI objects they
 * create before returning. The menu icons are the exception: appending an item with an icon
 * fetches its bitmap from a process-wide store, which fills itself on first request and then keeps
 * each bitmap. The header functions form a pair, one writing the width text that the other parses.
 * Dialog measuring goes through one metrics object that must be initialised before its conversions
 * mean anything, and the shared instance does this on first use.
 */
#include "windows-gui/gui/NerGui.h"

#include <algorithm>
#include <map>
#include <string>

#include "portable/base/ner-base.h"
#include "windows-gui/gui/NerResourceModule.h"

namespace NER {

// The inner fill is skipped when shrinking leaves nothing: a box 2 pixels wide shrinks to width 0
// and shows the frame colour alone. The answer is TRUE whatever the fills return.
BOOL NerFillFramedRect(HDC dc, const RECT& r, COLORREF frame, COLORREF inner) {
    HBRUSH outerBrush = CreateSolidBrush(frame);
    FillRect(dc, &r, outerBrush);
    DeleteObject(NerGdiObj(outerBrush));
    RECT in = r;
    InflateRect(&in, -1, -1);
    if (in.right > in.left && in.bottom > in.top) {
        HBRUSH innerBrush = CreateSolidBrush(inner);
        FillRect(dc, &in, innerBrush);
        DeleteObject(NerGdiObj(innerBrush));
    }
    return TRUE;
}

BOOL NerDrawRoundedGradientRect(HDC dc, const RECT& r, COLORREF framePen, COLORREF fill, COLORREF innerPen,
                                COLORREF top, COLORREF bottom) {
    HPEN outer = CreatePen(PS_SOLID, 1, framePen);
    HBRUSH brush = CreateSolidBrush(fill);
    HGDIOBJ oldPen = SelectObject(dc, NerGdiObj(outer));
    HGDIOBJ oldBrush = SelectObject(dc, NerGdiObj(brush));
    RoundRect(dc, r.left, r.top, r.right, r.bottom, 5, 5);
    RECT in = r;
    InflateRect(&in, -1, -1);
    HPEN innerP = CreatePen(PS_SOLID, 1, innerPen);
    // Replaces the outer pen while the fill brush stays selected, so the second box is filled too.
    // The pen and brush found in the DC must go back in before the deletes below, because GDI
    // objects must not be deleted while selected.
    SelectObject(dc, NerGdiObj(innerP));
    RoundRect(dc, in.left, in.top, in.right, in.bottom, 2, 2);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(NerGdiObj(outer));
    DeleteObject(NerGdiObj(innerP));
    DeleteObject(NerGdiObj(brush));
    InflateRect(&in, -1, -1);
    // Opaque vertices: the window's pixels keep their alpha, and a gradient of alpha 0 would
    // leave a hole in every snapshot and in whatever composes the window over another.
    TRIVERTEX v[2]{};
    v[0].Alpha = v[1].Alpha = 0xFF00;
    v[0].x = in.left;
    v[0].y = in.top;
    // Gradient channels are 16 bits wide, so the 8-bit colour moves to the high byte: 0x80 becomes
    // 0x8000.
    v[0].Red = static_cast<COLOR16>(GetRValue(top) << 8);
    v[0].Green = static_cast<COLOR16>(GetGValue(top) << 8);
    v[0].Blue = static_cast<COLOR16>(GetBValue(top) << 8);
    v[1].x = in.right;
    v[1].y = in.bottom;
    v[1].Red = static_cast<COLOR16>(GetRValue(bottom) << 8);
    v[1].Green = static_cast<COLOR16>(GetGValue(bottom) << 8);
    v[1].Blue = static_cast<COLOR16>(GetBValue(bottom) << 8);
    GRADIENT_RECT mesh{0, 1};
    return GradientFill(dc, v, 2, &mesh, 1, GRADIENT_FILL_RECT_V);
}

COLORREF NerLightenFaceColor(COLORREF face) {
    int c[3] = {GetRValue(face), GetGValue(face), GetBValue(face)};
    int m = std::max({c[0], c[1], c[2]});
    // The gain never pushes the brightest channel past 255: 220 gains 35, 240 gains 15. The others
    // gain in proportion, rounded: (200, 100, 50) becomes (235, 118, 59). Black has no proportion
    // to follow and would divide by zero, so each channel simply gets 35.
    int d = m > 220 ? 255 - m : 35;
    int out[3];
    for (int i = 0; i < 3; ++i)
        out[i] = m == 0 ? d : static_cast<int>(c[i] + static_cast<double>(d) * c[i] / m + 0.5);
    return RGB(out[0], out[1], out[2]);
}

COLORREF NerGetLightFaceColor() {
    return NerLightenFaceColor(GetSysColor(COLOR_BTNFACE));
}

namespace {

struct MenuIconStore {
    HIMAGELIST list = nullptr;
    std::map<int, HBITMAP> bitmaps;
};

MenuIconStore& IconStore() {
    // Handed to menus and kept to the end of the process.
    static auto* store = new MenuIconStore;
    return *store;
}

} // namespace

HBITMAP NerGetMenuIconBitmap(int iconId) {
    MenuIconStore& store = IconStore();
    // The lookup inserts a null entry for a new id. Every failure below leaves it null, so a later
    // call tries again instead of remembering the failure.
    HBITMAP& entry = store.bitmaps[iconId];
    if (entry != nullptr)
        return entry;
    LPCWSTR name = MAKEINTRESOURCEW(static_cast<WORD>(iconId));
    HICON icon = LoadIconW(NerGetResourceModule(), name);
    // Falls back from the resource module to the system's own icons. Both loads give shared icons,
    // which is why nothing here destroys them.
    if (icon == nullptr)
        icon = static_cast<HICON>(LoadImageW(nullptr, name, IMAGE_ICON, 16, 16, LR_SHARED));
    if (icon == nullptr)
        return nullptr;
    if (store.list == nullptr) {
        store.list = ImageList_Create(16, 15, ILC_COLOR32 | ILC_MASK, 1, 1);
        if (store.list == nullptr) {
            NerAssertReport(__FILE__, __LINE__, 0, u"false", 0);
            return nullptr;
        }
    }
    // Index -1 appends a copy of the icon; the returned position is what gets drawn below.
    int index = ImageList_ReplaceIcon(store.list, -1, icon);
    if (index == -1)
        return nullptr;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = 16;
    bi.bmiHeader.biHeight = 15;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp != nullptr) {
        HDC mem = CreateCompatibleDC(screen);
        HGDIOBJ old = SelectObject(mem, NerGdiObj(bmp));
        IMAGELISTDRAWPARAMS p{};
        p.cbSize = sizeof p;
        p.himl = store.list;
        p.i = index;
        p.hdcDst = mem;
        p.fStyle = ILD_TRANSPARENT;
        p.Frame = 255;
        ImageList_DrawIndirect(&p);
        // The bitmap has to leave the memory DC before it is handed out, as a bitmap can be
        // selected into only one DC at a time.
        SelectObject(mem, old);
        DeleteDC(mem);
    }
    ReleaseDC(nullptr, screen);
    entry = bmp;
    return bmp;
}

void NerAppendMenuItem(HMENU menu, WORD id, LPCWSTR text, LPCWSTR accel, int iconId, bool enabled,
                       bool checked) {
    UINT flags = MF_STRING | (enabled ? 0 : MF_DISABLED) | (checked ? MF_CHECKED : 0);
    std::u16string item = text != nullptr ? text : u"";
    if (accel != nullptr && *accel != 0) {
        // The tab puts the shortcut text in the menu's separate accelerator column.
        item += u'\t';
        item += accel;
    }
    AppendMenuW(menu, flags, id, item.c_str());
    if (iconId == 0)
        return;
    // Runs after the append because the item is found by its command id (FALSE means not by
    // position). When no bitmap can be made the item simply stays without one.
    if (HBITMAP bmp = NerGetMenuIconBitmap(iconId)) {
        MENUITEMINFOW mii{};
        mii.cbSize = sizeof mii;
        mii.fMask = MIIM_BITMAP;
        mii.hbmpItem = bmp;
        SetMenuItemInfoW(menu, id, FALSE, &mii);
    }
}

void NerAppendSubMenu(HMENU menu, HMENU sub, LPCWSTR text) {
    // With MF_POPUP the id parameter carries the submenu handle. The parent then owns the submenu
    // and destroys it along with itself.
    AppendMenuW(menu, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), text);
}

void NerForceForegroundWindow(HWND hwnd) {
    if (!IsWindow(hwnd))
        return;
    // The layer activates through the display (the window manager's active-window request):
    // there is no rule on focus stealing to get round with input tricks.
    SetForegroundWindow(hwnd);
    SetFocus(hwnd);
}

bool NerPumpMessages() {
    MSG msg;
    // Looks without removing first, so that a WM_QUIT stays queued for the caller's own message
    // loop. Dispatching runs window procedures, so callers must expect their state to change
    // during this call.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE)) {
        if (msg.message == WM_QUIT)
            return false;
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            return true;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

int NerGetHeaderColumnWidths(HWND header, CStringW& out) {
    out.Empty();
    if (!IsWindow(header)) {
        NerAssertReport(__FILE__, __LINE__, 0, u"hdr.IsWindow()", 0);
        return 0;
    }
    int count = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        if (!out.IsEmpty())
            out += u",";
        RECT r{};
        if (SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r))) {
            // Clamping keeps each written width within 8 to 2048, the range the reading side
            // accepts: 3 is written as 8, 3000 as 100.
            int w = r.right - r.left;
            if (w < 8)
                w = 8;
            else if (w > 2048)
                w = 100;
            std::string n = std::to_string(w);
            out += std::u16string(n.begin(), n.end()).c_str();
        }
    }
    return count;
}

// Fields match columns by position. With "120,,5,300" column 0 becomes 120, columns 1 and 2 keep
// their width, and column 3 becomes 300. Surplus fields are ignored, and columns beyond the last
// field stay as they are.
void NerSetHeaderColumnWidths(LPCWSTR text, HWND header) {
    if (text == nullptr || *text == 0 || !IsWindow(header)) {
        NerAssertReport(__FILE__, __LINE__, 0, u"!str.IsEmpty() && hdr.IsWindow()", 0);
        return;
    }
    int count = static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0));
    const char16_t* p = text;
    for (int column = 0; column < count && *p != 0; ++column) {
        const char16_t* end = p;
        while (*end != 0 && *end != u',')
            ++end;
        if (end != p) {
            // A field reads as its leading sign and digits.
            const char16_t* q = p;
            bool negative = *q == u'-';
            if (*q == u'-' || *q == u'+')
                ++q;
            long long v = 0;
            // Stops once the value reaches 100000, so a long run of digits cannot overflow and
            // still fails the range test below.
            while (q < end && *q >= u'0' && *q <= u'9' && v < 100000)
                v = v * 10 + (*q++ - u'0');
            if (negative)
                v = -v;
            if (v >= 8 && v <= 2048) {
                HDITEMW item{};
                item.mask = HDI_WIDTH;
                item.cxy = static_cast<int>(v);
                SendMessageW(header, HDM_SETITEMW, static_cast<WPARAM>(column),
                             reinterpret_cast<LPARAM>(&item));
            }
        }
        if (*end == 0)
            break;
        p = end + 1;
    }
}

void CNerDlgFontMetrics::Init() {
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = 500;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, ncm.cbSize, &ncm, 0);
    logFont = ncm.lfMessageFont;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    int dpi = GetDeviceCaps(dc, LOGPIXELSY);
    // The font height may be negative, hence the absolute value: -12 at 96 dpi gives 9 points.
    pointSize = dpi > 0 ? std::abs(logFont.lfHeight) * 72 / dpi : 0;
    HFONT font = CreateFontIndirectW(&logFont);
    HGDIOBJ old = SelectObject(dc, NerGdiObj(font));
    TEXTMETRICW tm{};
    GetTextMetricsW(dc, &tm);
    baseY = tm.tmHeight;
    static const char16_t kAlphabet[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    SIZE size{};
    GetTextExtentPoint32W(dc, kAlphabet, 52, &size);
    // The average letter width, rounded: 52 letters hold 26 pairs, so an extent of 338 gives 13
    // per pair and (13 + 1) / 2 = 7.
    baseX = (size.cx / 26 + 1) / 2;
    SelectObject(dc, old);
    DeleteObject(NerGdiObj(font));
    DeleteDC(dc);
}

SIZE CNerDlgFontMetrics::MeasureText(LPCWSTR text, int widthLimit) const {
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    HFONT font = CreateFontIndirectW(&logFont);
    HGDIOBJ old = SelectObject(dc, NerGdiObj(font));
    RECT r{0, 0, widthLimit >= 0 ? widthLimit : 0, 0};
    // DT_CALCRECT only grows the rectangle and draws nothing. A negative limit leaves out word
    // breaking, so lines end only at the text's own breaks; DT_NOPREFIX measures an ampersand as
    // an ordinary character.
    UINT flags = DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (widthLimit >= 0 ? DT_WORDBREAK : 0);
    DrawTextW(dc, text, -1, &r, flags);
    SelectObject(dc, old);
    DeleteObject(NerGdiObj(font));
    DeleteDC(dc);
    return SIZE{r.right, r.bottom};
}

int CNerDlgFontMetrics::DluToPixelsX(int dlu) const {
    // Four horizontal units make one base width, rounded up: 50 units at base 7 give 353 / 4 = 88
    // pixels. The arithmetic is unsigned, so dlu must not be negative.
    return static_cast<int>((static_cast<unsigned>(dlu) * static_cast<unsigned>(baseX) + 3u) / 4u);
}

SIZE CNerDlgFontMetrics::PixelsToDlu(SIZE px) const {
    // The floor of 1 prevents a division by zero while the metrics are still unset. Rounding up
    // keeps measured text from being cut: 16 pixels high at base 15 give 142 / 15 = 9 units, eight
    // to a base height.
    unsigned bx = static_cast<unsigned>(std::max(1, baseX)), by = static_cast<unsigned>(std::max(1, baseY));
    return SIZE{static_cast<LONG>((static_cast<unsigned>(px.cx) * 4u + bx - 1u) / bx),
                static_cast<LONG>((static_cast<unsigned>(px.cy) * 8u + by - 1u) / by)};
}

SIZE CNerDlgFontMetrics::MeasureTextDlu(LPCWSTR text, int widthLimitDlu) const {
    // A negative limit bypasses the unsigned conversion and reaches MeasureText as -1, meaning no
    // limit.
    return PixelsToDlu(MeasureText(text, widthLimitDlu >= 0 ? DluToPixelsX(widthLimitDlu) : -1));
}

const CNerDlgFontMetrics& NerDlgFontMetrics() {
    // Initialised once, on the first call; a later change of the system's message font is not
    // picked up.
    static CNerDlgFontMetrics metrics = [] {
        CNerDlgFontMetrics m;
        m.Init();
        return m;
    }();
    return metrics;
}

} // namespace NER
