// MessageBoxW as a dialog of the layer: a template in the message font with the type's icon,
// the text measured to wrap at a readable width, and the type's buttons in a centred row, run
// modally over the owner.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform-gui/dialogs/dialog-internal.h"
#include "platform-gui/dialogs/dialog-template.h"

namespace NER::gui {

namespace {

struct BoxButton {
    int id;
    const char16_t* text;
};

std::vector<BoxButton> ButtonsOf(UINT type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}};
    case MB_ABORTRETRYIGNORE:
        return {{IDABORT, u"&Abort"}, {IDRETRY, u"&Retry"}, {IDIGNORE, u"&Ignore"}};
    case MB_YESNOCANCEL:
        return {{IDYES, u"&Yes"}, {IDNO, u"&No"}, {IDCANCEL, u"Cancel"}};
    case MB_YESNO:
        return {{IDYES, u"&Yes"}, {IDNO, u"&No"}};
    case MB_RETRYCANCEL:
        return {{IDRETRY, u"&Retry"}, {IDCANCEL, u"Cancel"}};
    case MB_CANCELTRYCONTINUE:
        return {{IDCANCEL, u"Cancel"}, {IDTRYAGAIN, u"&Try Again"}, {IDCONTINUE, u"&Continue"}};
    default:
        return {{IDOK, u"OK"}};
    }
}

LPCWSTR IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONHAND:
        return IDI_HAND;
    case MB_ICONQUESTION:
        return IDI_QUESTION;
    case MB_ICONEXCLAMATION:
        return IDI_EXCLAMATION;
    case MB_ICONASTERISK:
        return IDI_ASTERISK;
    default:
        return nullptr;
    }
}

constexpr int kIconId = 20;
constexpr int kTextId = 0xFFFF;
// Units: margins, gaps, a button, the widest a line of text grows before it wraps.
constexpr int kMargin = 7;
constexpr int kGap = 7;
constexpr int kButtonWidth = 50;
constexpr int kButtonHeight = 14;
constexpr int kButtonGap = 4;
constexpr int kMaxTextWidth = 278;

struct Box {
    UINT type;
    std::vector<BoxButton> buttons;
    int defaultId;
};

bool HasButton(const Box& box, int id) {
    return std::any_of(box.buttons.begin(), box.buttons.end(),
                       [id](const BoxButton& b) { return b.id == id; });
}

INT_PTR BoxProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_INITDIALOG: {
        auto* box = reinterpret_cast<Box*>(lp);
        SetWindowLongPtrW(h, DWLP_USER, lp);
        if (LPCWSTR icon = IconOf(box->type))
            SendDlgItemMessageW(h, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, icon)),
                                0);
        if (HWND def = GetDlgItem(h, box->defaultId))
            SetFocus(def);
        MessageBeep(box->type & MB_ICONMASK);
        return FALSE;
    }
    case WM_COMMAND: {
        auto* box = reinterpret_cast<Box*>(GetWindowLongPtrW(h, DWLP_USER));
        if (box == nullptr || HIWORD(wp) != BN_CLICKED)
            return FALSE;
        int id = LOWORD(wp);
        if (HasButton(*box, id))
            EndDialog(h, id);
        else if (id == IDCANCEL && box->buttons.size() == 1 && box->buttons[0].id == IDOK)
            EndDialog(h, IDOK); // Escape and the close box answer OK alone
        return TRUE;
    }
    default:
        return FALSE;
    }
}

// The template of the box: its size and its items' places come from the text measured in the
// message font, turned into units of that font rounding up.
std::vector<uint8_t> BoxTemplate(const Box& box, const std::u16string& text, const std::u16string& caption) {
    NONCLIENTMETRICSW ncm{};
    ncm.cbSize = sizeof ncm;
    // At 96 DPI: the template names the font in points, which the dialog makes at its own DPI.
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, USER_DEFAULT_SCREEN_DPI);
    HFONT font = CreateFontIndirectW(&ncm.lfMessageFont);
    SIZE base = DialogBaseUnitsOfFont(font);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
    RECT measure{0, 0, (kMaxTextWidth * base.cx + 3) / 4, 0};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measure,
              DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(font);
    SIZE textUnits = PixelsToDialogUnits(SIZE{measure.right, measure.bottom}, base);
    // A text longer than the screen is cut where the box meets the work area's foot, so the
    // buttons stay in view: the height left for it after the caption, margins and buttons.
    // The box is made at the system's DPI, its units measured at 96.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const UINT dpi = GetDpiForSystem();
    const int frame = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFIXEDFRAME);
    SIZE workUnits =
        PixelsToDialogUnits(SIZE{0, static_cast<LONG>(static_cast<int64_t>(work.bottom - work.top - frame) *
                                                      USER_DEFAULT_SCREEN_DPI / dpi)},
                            base);
    textUnits.cy =
        std::min<LONG>(textUnits.cy, std::max<LONG>(8, workUnits.cy - 2 * kMargin - kGap - kButtonHeight));
    bool icon = IconOf(box.type) != nullptr;
    SIZE iconUnits = icon ? PixelsToDialogUnits(SIZE{32, 32}, base) : SIZE{0, 0};
    int textLeft = kMargin + (icon ? iconUnits.cx + kGap : 0);
    int contentHeight = std::max<int>(textUnits.cy, iconUnits.cy);
    auto count = static_cast<int>(box.buttons.size());
    int rowWidth = count * kButtonWidth + (count - 1) * kButtonGap;
    int width = std::max(textLeft + textUnits.cx, kMargin + rowWidth) + kMargin;
    int rowTop = kMargin + contentHeight + kGap;

    NerDialogTemplateInfo info;
    info.style =
        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN | DS_MODALFRAME | DS_CENTER | WS_VISIBLE;
    if (box.type & (MB_SYSTEMMODAL | MB_TOPMOST))
        info.exStyle = WS_EX_TOPMOST;
    info.cx = static_cast<short>(width);
    info.cy = static_cast<short>(rowTop + kButtonHeight + kMargin);
    info.title = caption;
    info.pointSize = static_cast<WORD>((-ncm.lfMessageFont.lfHeight * 72 + 48) / 96);
    info.face = ncm.lfMessageFont.lfFaceName;
    CNerDialogTemplate t(info);
    if (icon)
        t.Add(WS_VISIBLE | SS_ICON, kMargin, kMargin, static_cast<short>(iconUnits.cx),
              static_cast<short>(iconUnits.cy), kIconId, u"Static");
    int textTop = kMargin + (contentHeight - textUnits.cy) / 2;
    t.Add(WS_VISIBLE | SS_LEFT | SS_NOPREFIX, static_cast<short>(textLeft), static_cast<short>(textTop),
          static_cast<short>(textUnits.cx), static_cast<short>(textUnits.cy), kTextId, u"Static", text);
    int x = (width - rowWidth) / 2;
    for (size_t i = 0; i < box.buttons.size(); ++i) {
        const BoxButton& b = box.buttons[i];
        DWORD style = WS_VISIBLE | WS_TABSTOP | (b.id == box.defaultId ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        if (i == 0)
            style |= WS_GROUP;
        t.Add(style, static_cast<short>(x), static_cast<short>(rowTop), kButtonWidth, kButtonHeight,
              static_cast<DWORD>(b.id), u"Button", b.text);
        x += kButtonWidth + kButtonGap;
    }
    return NerWriteDialogTemplate(t.Info());
}

} // namespace

} // namespace NER::gui

using namespace NER::gui;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    Box box;
    box.type = type;
    box.buttons = ButtonsOf(type);
    size_t which = (type & MB_DEFMASK) >> 8;
    box.defaultId = box.buttons[which < box.buttons.size() ? which : 0].id;
    std::vector<uint8_t> bytes =
        BoxTemplate(box, text != nullptr ? text : u"", caption != nullptr ? caption : u"Error");
    std::vector<uint32_t> aligned((bytes.size() + 3) / 4, 0);
    std::memcpy(aligned.data(), bytes.data(), bytes.size());
    INT_PTR result = DialogBoxIndirectParamW(nullptr, reinterpret_cast<LPCDLGTEMPLATEW>(aligned.data()),
                                             owner, &BoxProc, reinterpret_cast<LPARAM>(&box));
    return result < 0 ? 0 : static_cast<int>(result);
}
