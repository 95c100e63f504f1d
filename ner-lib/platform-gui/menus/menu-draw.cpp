// The classic look of menus: a popup is a raised frame around rows of items (a check column,
// the label, the accelerator text right-aligned after it, the sub-menu arrow), separators as
// etched lines; a bar is one row of labels. The highlighted item takes the highlight colours in
// a popup and a sunken edge on the bar; disabled and greyed items are drawn embossed, in the
// grey text colour when highlighted; the default item's label is bold. The marks (check,
// bullet, arrow) take their item's text colour over the row. Item bitmaps of 32 bits are
// blended by their alpha, others copied.
#include <algorithm>

#include "platform-gui/menus/menu-internal.h"

namespace NER::gui {

namespace {

constexpr int kPopupFrame = 3;  // the raised edge and a pixel of the menu's colour inside it
constexpr int kSeparator = 9;   // a separator row's height
constexpr int kAccelGap = 16;   // between a label and its accelerator text
constexpr int kBarPadding = 6;  // left and right of a bar item's label
constexpr int kTextPadding = 4; // between the check column and the label

// The menu font in bold, for a popup's default item.
HFONT MenuBoldFont() {
    static HFONT font = [] {
        NONCLIENTMETRICSW ncm{};
        ncm.cbSize = sizeof ncm;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
        ncm.lfMenuFont.lfWeight = FW_BOLD;
        return CreateFontIndirectW(&ncm.lfMenuFont);
    }();
    return font;
}

SIZE TextSize(HDC hdc, const std::u16string& text) {
    RECT r{0, 0, 0, 0};
    if (!text.empty())
        DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &r, DT_SINGLELINE | DT_CALCRECT);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

SIZE BitmapSize(HBITMAP bmp) {
    BITMAP b{};
    if (bmp == nullptr || GetObjectW(reinterpret_cast<HGDIOBJ>(bmp), sizeof b, &b) == 0)
        return SIZE{0, 0};
    return SIZE{b.bmWidth, std::abs(b.bmHeight)};
}

std::vector<MenuItem> ItemsOf(HMENU menu) {
    UserLock lock;
    Menu* m = MenuOfLocked(menu);
    return m != nullptr ? m->items : std::vector<MenuItem>();
}

// A DC for measuring with the menu font selected.
struct MeasureDc {
    MeasureDc() {
        dc = CreateCompatibleDC(nullptr);
        old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(MenuFont()));
    }
    ~MeasureDc() {
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    HDC dc;
    HGDIOBJ old;
};

void DrawBitmap(HDC hdc, HBITMAP bmp, int x, int y) {
    SIZE s = BitmapSize(bmp);
    if (s.cx == 0)
        return;
    BITMAP b{};
    GetObjectW(reinterpret_cast<HGDIOBJ>(bmp), sizeof b, &b);
    HDC mem = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(bmp));
    if (b.bmBitsPixel == 32) {
        BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        AlphaBlend(hdc, x, y, s.cx, s.cy, mem, 0, 0, s.cx, s.cy, bf);
    } else {
        BitBlt(hdc, x, y, s.cx, s.cy, mem, 0, 0, SRCCOPY);
    }
    SelectObject(mem, old);
    DeleteDC(mem);
}

// A menu mark (check, bullet, sub-menu arrow) in a colour over what the row shows:
// DrawFrameControl gives the mark black on white, so it is drawn into a buffer of its own and
// blended with its darkness as the alpha.
void DrawMark(HDC hdc, const RECT& r, UINT mark, COLORREF colour) {
    int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0)
        return;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(hdc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bmp == nullptr)
        return;
    HDC mem = CreateCompatibleDC(hdc);
    HGDIOBJ old = SelectObject(mem, reinterpret_cast<HGDIOBJ>(bmp));
    RECT local{0, 0, w, h};
    DrawFrameControl(mem, &local, DFC_MENU, mark);
    GdiFlush();
    auto* px = static_cast<uint32_t*>(bits);
    uint32_t red = GetRValue(colour), green = GetGValue(colour), blue = GetBValue(colour);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        uint32_t v = px[i];
        uint32_t a = 255 - (((v >> 16) & 0xFF) + ((v >> 8) & 0xFF) + (v & 0xFF)) / 3;
        px[i] = a << 24 | (red * a / 255) << 16 | (green * a / 255) << 8 | (blue * a / 255);
    }
    BLENDFUNCTION bf{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    AlphaBlend(hdc, r.left, r.top, w, h, mem, 0, 0, w, h, bf);
    SelectObject(mem, old);
    DeleteDC(mem);
    DeleteObject(reinterpret_cast<HGDIOBJ>(bmp));
}

// A mark in the colours of its item's text: embossed for a disabled item that is not
// highlighted.
void ItemMark(HDC hdc, const RECT& r, UINT mark, bool disabled, bool selected) {
    if (disabled && !selected) {
        DrawMark(hdc, RectOffset(r, 1, 1), mark, GetSysColor(COLOR_3DHILIGHT));
        DrawMark(hdc, r, mark, GetSysColor(COLOR_3DSHADOW));
    } else {
        DrawMark(hdc, r, mark,
                 GetSysColor(selected && disabled ? COLOR_GRAYTEXT
                             : selected           ? COLOR_HIGHLIGHTTEXT
                                                  : COLOR_MENUTEXT));
    }
}

// Text in a colour, or embossed for a disabled item that is not highlighted.
void ItemText(HDC hdc, const std::u16string& text, RECT r, UINT format, bool disabled, bool selected) {
    if (text.empty())
        return;
    if (disabled && !selected) {
        RECT shifted = RectOffset(r, 1, 1);
        SetTextColor(hdc, GetSysColor(COLOR_3DHILIGHT));
        DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &shifted, format);
        SetTextColor(hdc, GetSysColor(COLOR_3DSHADOW));
    } else {
        SetTextColor(hdc, GetSysColor(disabled   ? COLOR_GRAYTEXT
                                      : selected ? COLOR_HIGHLIGHTTEXT
                                                 : COLOR_MENUTEXT));
    }
    DrawTextW(hdc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

void PaintPopupItem(HDC hdc, const ItemView& v, bool selected) {
    const MenuItem& it = v.item;
    RECT r = v.rect;
    if (it.type & MFT_SEPARATOR) {
        RECT line{r.left + 1, r.top + (r.bottom - r.top) / 2 - 1, r.right - 1,
                  r.top + (r.bottom - r.top) / 2 + 1};
        DrawEdge(hdc, &line, EDGE_ETCHED, BF_TOP);
        return;
    }
    bool disabled = (it.state & MFS_GRAYED) != 0;
    FillRect(hdc, &r, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_MENU));
    int check = GetSystemMetrics(SM_CXMENUCHECK);
    SIZE bmp = BitmapSize(it.bitmap);
    int column = std::max(check, static_cast<int>(bmp.cx)) + 2;
    HBITMAP mark = (it.state & MFS_CHECKED) ? it.checked : it.unchecked;
    if (mark != nullptr) {
        SIZE ms = BitmapSize(mark);
        DrawBitmap(hdc, mark, r.left + 1, r.top + (r.bottom - r.top - ms.cy) / 2);
    } else if (it.state & MFS_CHECKED) {
        RECT c{r.left + 1, r.top + (r.bottom - r.top - check) / 2, r.left + 1 + check,
               r.top + (r.bottom - r.top - check) / 2 + check};
        ItemMark(hdc, c, (it.type & MFT_RADIOCHECK) ? DFCS_MENUBULLET : DFCS_MENUCHECK, disabled, selected);
    } else if (bmp.cx > 0) {
        DrawBitmap(hdc, it.bitmap, r.left + 1, r.top + (r.bottom - r.top - bmp.cy) / 2);
    }
    std::u16string label, accel;
    SplitItemText(it.text, label, accel);
    RECT text{r.left + 1 + column + kTextPadding, r.top, r.right - check, r.bottom};
    UINT fmt = DT_SINGLELINE | DT_VCENTER;
    HGDIOBJ plain =
        (it.state & MFS_DEFAULT) ? SelectObject(hdc, reinterpret_cast<HGDIOBJ>(MenuBoldFont())) : nullptr;
    ItemText(hdc, label, text, fmt | DT_LEFT, disabled, selected);
    if (plain != nullptr)
        SelectObject(hdc, plain);
    ItemText(hdc, accel, text, fmt | DT_RIGHT | DT_NOPREFIX, disabled, selected);
    if (it.sub != nullptr) {
        RECT a{r.right - check, r.top + (r.bottom - r.top - check) / 2, r.right,
               r.top + (r.bottom - r.top - check) / 2 + check};
        ItemMark(hdc, a, DFCS_MENUARROW, disabled, selected);
    }
}

void PaintBarItem(HDC hdc, const ItemView& v, bool selected) {
    const MenuItem& it = v.item;
    RECT r = v.rect;
    FillRect(hdc, &r, GetSysColorBrush(COLOR_MENU));
    if (selected) {
        RECT e = r;
        DrawEdge(hdc, &e, BDR_SUNKENOUTER, BF_RECT);
    }
    if (it.bitmap != nullptr && it.text.empty()) {
        SIZE s = BitmapSize(it.bitmap);
        DrawBitmap(hdc, it.bitmap, r.left + (r.right - r.left - s.cx) / 2,
                   r.top + (r.bottom - r.top - s.cy) / 2);
        return;
    }
    std::u16string label, accel;
    SplitItemText(it.text, label, accel);
    RECT t = selected ? RectOffset(r, 1, 1) : r;
    ItemText(hdc, label, t, DT_SINGLELINE | DT_VCENTER | DT_CENTER, (it.state & MFS_GRAYED) != 0, false);
}

} // namespace

HFONT MenuFont() {
    static HFONT font = [] {
        NONCLIENTMETRICSW ncm{};
        ncm.cbSize = sizeof ncm;
        SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0);
        return CreateFontIndirectW(&ncm.lfMenuFont);
    }();
    return font;
}

std::vector<ItemView> LayPopup(HMENU menu, SIZE& size) {
    std::vector<ItemView> out;
    MeasureDc m;
    int check = GetSystemMetrics(SM_CXMENUCHECK);
    int rowMin = GetSystemMetrics(SM_CYMENUSIZE);
    int labelW = 0, accelW = 0, columnW = check;
    for (const MenuItem& it : ItemsOf(menu)) {
        ItemView v{it, {}};
        int h = kSeparator;
        if (!(it.type & MFT_SEPARATOR)) {
            std::u16string label, accel;
            SplitItemText(it.text, label, accel);
            HGDIOBJ plain = (it.state & MFS_DEFAULT)
                                ? SelectObject(m.dc, reinterpret_cast<HGDIOBJ>(MenuBoldFont()))
                                : nullptr;
            SIZE ls = TextSize(m.dc, label);
            if (plain != nullptr)
                SelectObject(m.dc, plain);
            SIZE as = TextSize(m.dc, accel), bs = BitmapSize(it.bitmap);
            labelW = std::max(labelW, static_cast<int>(ls.cx));
            accelW = std::max(accelW, static_cast<int>(as.cx));
            columnW = std::max(columnW, static_cast<int>(bs.cx));
            h = std::max({rowMin, static_cast<int>(ls.cy) + 4, static_cast<int>(bs.cy) + 2});
        }
        v.rect.bottom = h;
        out.push_back(v);
    }
    int width = 1 + columnW + 2 + kTextPadding + labelW + (accelW > 0 ? kAccelGap + accelW : 0) + check;
    int y = kPopupFrame;
    for (ItemView& v : out) {
        int h = v.rect.bottom;
        v.rect = RECT{kPopupFrame, y, kPopupFrame + width, y + h};
        y += h;
    }
    size = SIZE{width + 2 * kPopupFrame, y + kPopupFrame};
    return out;
}

std::vector<ItemView> LayBar(HMENU menu, const RECT& bar) {
    std::vector<ItemView> out;
    MeasureDc m;
    int x = bar.left;
    for (const MenuItem& it : ItemsOf(menu)) {
        std::u16string label, accel;
        SplitItemText(it.text, label, accel);
        int w = it.text.empty() && it.bitmap != nullptr ? BitmapSize(it.bitmap).cx + 2 * kBarPadding
                                                        : TextSize(m.dc, label).cx + 2 * kBarPadding;
        out.push_back(ItemView{it, RECT{x, bar.top, x + w, bar.bottom - 1}});
        x += w;
    }
    // A right-justified item takes the ones after it to the bar's right end.
    for (size_t i = 0; i < out.size(); ++i) {
        if (!(out[i].item.type & MFT_RIGHTJUSTIFY))
            continue;
        int shift = bar.right - x;
        for (size_t j = i; j < out.size() && shift > 0; ++j)
            out[j].rect = RectOffset(out[j].rect, shift, 0);
        break;
    }
    return out;
}

void PaintItems(HDC hdc, const std::vector<ItemView>& items, int selected, bool bar) {
    HGDIOBJ old = SelectObject(hdc, reinterpret_cast<HGDIOBJ>(MenuFont()));
    int mode = SetBkMode(hdc, TRANSPARENT);
    for (size_t i = 0; i < items.size(); ++i) {
        bool sel = static_cast<int>(i) == selected;
        if (bar)
            PaintBarItem(hdc, items[i], sel);
        else
            PaintPopupItem(hdc, items[i], sel);
    }
    SetBkMode(hdc, mode);
    SelectObject(hdc, old);
}

} // namespace NER::gui
