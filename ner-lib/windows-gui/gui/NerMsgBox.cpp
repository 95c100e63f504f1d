/*
 * Builds a message box as a dialog template in memory, runs it modally and can close it after a
 * timeout. The constructor turns the type flags into an icon, a button list and a default;
 * SetTexts measures the text and lays everything out in dialog units; DoModal turns those
 * rectangles into controls. OnInitDialog then places the box and fills in what the template lacks,
 * and the timer and command handlers end it with a button's id. SetTexts reads the icon, check box
 * state and timeout, so these must be settled before it, and it must run before DoModal.
 */
#include "windows-gui/gui/NerMsgBox.h"

#include <algorithm>
#include <mutex>

#include "platform-gui/dialogs/dialog-template.h"
#include "portable/base/ner-base.h"

namespace NER {

namespace {

constexpr int kButtonWidth = 40;
constexpr int kButtonHeight = 12;
// These sizes are dialog units, not pixels. The pitch is the button width of 40 and a gap of 4.
constexpr int kButtonPitch = 44;
constexpr int kMaxTextWidth = 400;
constexpr const char16_t* kCountdownFormat = u"Closing in %1 seconds";
constexpr const char16_t* kCheckBoxText = u"Do not ask me again";

// Filled once at the first box of the process and kept.
std::once_flag g_textsOnce;
// The index is the button's id, from IDOK as 1 to IDCONTINUE as 11; entry 0 stays empty because no
// button has that id.
CStringW g_buttonTexts[12];

void FillButtonTexts() {
    static const char16_t* const kTexts[] = {u"",       u"&OK",     u"&Cancel",    u"&Abort",
                                             u"&Retry", u"&Ignore", u"&Yes",       u"&No",
                                             u"&Close", u"&Help",   u"&Try Again", u"&Continue"};
    for (size_t i = 0; i < std::size(kTexts); ++i)
        g_buttonTexts[i] = kTexts[i];
}

// The system's message font, made at a given DPI, with the figures that convert its pixels to
// dialog units: 4 units across and 8 down per base size. It owns the font and deletes it at the
// end.
struct MessageFont {
    HFONT font = nullptr;
    SIZE base{8, 16}; // dialog base units in pixels
    WORD pointSize = 9;
    std::u16string face;

    // At another DPI: the font the dialog makes of the template's points there, whose units
    // turn the box's pixels at that DPI into dialog units.
    explicit MessageFont(UINT dpi = USER_DEFAULT_SCREEN_DPI) {
        NONCLIENTMETRICSW ncm{};
        ncm.cbSize = sizeof ncm;
        // At 96 DPI: the template names the font in points and its places in units of that
        // font, which the dialog makes at its own DPI; a font taken at the system's DPI would be
        // scaled twice.
        SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof ncm, &ncm, 0, USER_DEFAULT_SCREEN_DPI);
        // The height is negative because it is the character height in pixels. A value of -12
        // gives (864 + 48) / 96, which is 9 points.
        pointSize = static_cast<WORD>((-ncm.lfMessageFont.lfHeight * 72 + 48) / 96);
        face = ncm.lfMessageFont.lfFaceName;
        LOGFONTW lf = ncm.lfMessageFont;
        // Converts points to pixels, rounded to nearest: 9 points at 144 DPI give (1296 + 36) /
        // 72, a height of 18.
        if (dpi != USER_DEFAULT_SCREEN_DPI)
            lf.lfHeight = -static_cast<LONG>((pointSize * dpi + 36) / 72);
        font = CreateFontIndirectW(&lf);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
        static const char16_t kLetters[] = u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
        SIZE extent{};
        GetTextExtentPoint32W(dc, kLetters, 52, &extent);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        // The average width of the 52 letters, rounded to nearest: an extent of 364 pixels gives
        // 364 / 26 = 14, then 15 / 2 = 7.
        base = SIZE{(extent.cx / 26 + 1) / 2, tm.tmHeight};
        SelectObject(dc, old);
        DeleteDC(dc);
    }
    ~MessageFont() { DeleteObject(font); }

    // The text's size in dialog units, rounded up; wrapped at maxWidth units when it is given.
    SIZE Measure(const CStringW& text, int maxWidth) const {
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(font));
        // The limit goes from units to pixels, since DrawTextW works in pixels. With DT_CALCRECT
        // nothing is drawn; the rectangle is only resized to the text. A maxWidth of 0 breaks
        // lines only where the text does.
        RECT r{0, 0, maxWidth > 0 ? maxWidth * base.cx / 4 : 0, 0};
        DrawTextW(dc, text.GetString(), text.GetLength(), &r,
                  DT_CALCRECT | DT_NOPREFIX | DT_EXPANDTABS | (maxWidth > 0 ? DT_WORDBREAK : 0));
        SelectObject(dc, old);
        DeleteDC(dc);
        // Rounding up keeps the last pixels from being clipped: with a base width of 7, 100 pixels
        // become (400 + 6) / 7 = 58 units.
        return SIZE{static_cast<LONG>((r.right * 4 + base.cx - 1) / base.cx),
                    static_cast<LONG>((r.bottom * 8 + base.cy - 1) / base.cy)};
    }
};

// An edit control breaks lines only at a carriage return and line feed pair. Lone line feeds get
// one, pairs already there stay: "a\nb\r\nc" becomes "a\r\nb\r\nc".
CStringW WithCrLf(const CStringW& text) {
    CStringW out;
    for (int i = 0; i < text.GetLength(); ++i) {
        if (text[i] == u'\n' && (i == 0 || text[i - 1] != u'\r'))
            out += u'\r';
        out += text[i];
    }
    return out;
}

} // namespace

CStringW CNerMsgBox::GetButtonText(int id) {
    // Filled here too, because this can be called before any box exists. Ids outside the table
    // give an empty text.
    std::call_once(g_textsOnce, &FillButtonTexts);
    return id >= 0 && id < static_cast<int>(std::size(g_buttonTexts)) ? g_buttonTexts[id] : CStringW();
}

CNerMsgBox::CNerMsgBox(UINT type) : m_type(type) {
    std::call_once(g_textsOnce, &FillButtonTexts);
    BuildButtons();
    switch (type & MB_ICONMASK) {
    case 0x10:
        m_icon = LoadIconW(nullptr, IDI_HAND);
        break;
    case 0x20:
        m_icon = LoadIconW(nullptr, IDI_QUESTION);
        break;
    case 0x30:
        m_icon = LoadIconW(nullptr, IDI_EXCLAMATION);
        break;
    case 0x40:
        m_icon = LoadIconW(nullptr, IDI_ASTERISK);
        break;
    case 0x80:
        // The user icon's id is not one construction is given.
        if (m_iconIdUser == -1)
            NerAssertReport(__FILE__, __LINE__, 0, u"idIcon != -1", 0);
        break;
    default:
        break;
    }
}

CNerMsgBox::~CNerMsgBox() {
    if (m_icon != nullptr)
        DestroyIcon(m_icon);
}

void CNerMsgBox::BuildButtons() {
    // The list is built once; a second call reports the mistake and leaves the list and the
    // default alone.
    if (!m_buttons.empty()) {
        NerAssertReport(__FILE__, __LINE__, 0, u"m_btns.GetSize() == 0", 0);
        return;
    }
    // Right to left, and the default as an entry of that list.
    switch (m_type & MB_TYPEMASK) {
    case MB_OK:
        m_buttons = {IDOK};
        break;
    case MB_OKCANCEL:
        m_buttons = {IDCANCEL, IDOK};
        m_defaultIndex = 1;
        break;
    case MB_ABORTRETRYIGNORE:
        m_buttons = {IDIGNORE, IDRETRY, IDABORT};
        m_defaultIndex = 1;
        break;
    case MB_YESNOCANCEL:
        // With three buttons, index 0 is Cancel at the right edge and index 2 is Yes at the left,
        // which is also the default here.
        m_buttons = {IDCANCEL, IDNO, IDYES};
        m_defaultIndex = 2;
        break;
    case MB_YESNO:
        m_buttons = {IDNO, IDYES};
        m_defaultIndex = 1;
        break;
    case MB_RETRYCANCEL:
        m_buttons = {IDCANCEL, IDRETRY};
        m_defaultIndex = 1;
        break;
    default:
        break; // no list for the values the programs never pass
    }
    // The flag's bits become an index: MB_DEFBUTTON2 (0x100) gives 1. Zero keeps the default
    // chosen above, and so does an index past the list, such as 2 in a box with two buttons.
    const int field = static_cast<int>((m_type & MB_DEFMASK) >> 8);
    if (field != 0 && field < static_cast<int>(m_buttons.size()))
        m_defaultIndex = field;
}

void CNerMsgBox::SetTimeout(int seconds) {
    // Kept in milliseconds; zero or a negative number of seconds means no timeout. The time runs
    // from this call, not from when the box appears.
    m_timeout = static_cast<DWORD>(std::max(seconds, 0)) * 1000;
    m_startTick = GetTickCount();
}

CStringW CNerMsgBox::CountdownText(int seconds) const {
    CStringW text(kCountdownFormat);
    CStringW number;
    number.Format(u"%d", seconds);
    text.Replace(u"%1", number.GetString());
    return text;
}

void CNerMsgBox::SetTexts(const CStringW& caption, const CStringW& text) {
    const int count = static_cast<int>(m_buttons.size());
    if (count == 0)
        NerAssertReport(__FILE__, __LINE__, 0, u"nBtns != 0", 0);
    m_caption = caption;
    const MessageFont font;
    int iw = 0, ih = 0;
    if (m_icon != nullptr) {
        // The icon is 32 pixels square, so 32 * 4 = 128 and 32 * 8 = 256 before the division,
        // rounded up, plus a gap of 4 beside it. With a base of 7 by 15 that is 23 units across
        // and 18 down.
        iw = (128 + font.base.cx - 1) / font.base.cx + 4;
        ih = (256 + font.base.cy - 1) / font.base.cy;
    }
    // The box is made at the system's DPI from units measured at 96: the text wraps and is cut
    // where the box would leave the work area, so that its buttons stay in view.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int dpi = static_cast<int>(GetDpiForSystem());
    const int frameX = 2 * GetSystemMetrics(SM_CXFIXEDFRAME);
    const int frameY = GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYFIXEDFRAME);
    const MessageFont shown(static_cast<UINT>(dpi));
    // Work area pixels become dialog units through the font as shown at the system's DPI. The
    // lower bound of 1 avoids a division by zero if the font gave no size.
    const int workUnitsX = (work.right - work.left - frameX) * 4 / std::max<int>(shown.base.cx, 1);
    const int workUnitsY = (work.bottom - work.top - frameY) * 8 / std::max<int>(shown.base.cy, 1);
    const int extraRows = (m_checkState >= 0 ? 12 : 0) + (m_timeout > 0 ? 12 : 0);
    // The 28 is what the layout below adds to the text's width: 12 for the text box and 16 for the
    // box itself. The height's 28 is likewise 4 and 24. The floors of 40 and 8 keep the limits
    // positive on a tiny work area.
    const int maxTextWidth = std::max(40, std::min(kMaxTextWidth, workUnitsX - iw - 28));
    const int maxTextHeight = std::max(8, workUnitsY - 28 - extraRows);
    SIZE size = font.Measure(text, 0);
    // Measured without wrapping first, so a short text keeps its natural width and only a line too
    // long is wrapped.
    if (size.cx > maxTextWidth)
        size = font.Measure(text, maxTextWidth);
    m_textCut = size.cy > maxTextHeight;
    if (m_textCut) {
        // The cut text scrolls: room for the scroll bar beside it.
        size = font.Measure(text, maxTextWidth - 12);
        // The width is set to the full limit rather than the measured one, and the 12 units given
        // up for the scroll bar come back in w.
        size.cx = maxTextWidth - 12;
        size.cy = maxTextHeight;
    }
    int w = size.cx + 12;
    int h = size.cy + 4;
    const int textHeight = std::max(h, ih);
    // The last button needs no gap after it: three buttons take 3 * 44 - 4 = 128, so the box is at
    // least 144 wide.
    int width = std::max(count * kButtonPitch - 4, w + iw) + 16;
    // The 24 is the margin of 4 above the text, 4 between text and buttons, the button row of 12
    // and 4 below it.
    int height = textHeight + 24 + (m_checkState >= 0 ? 12 : 0);
    if (m_timeout > 0) {
        const SIZE line = font.Measure(CountdownText(static_cast<int>(m_timeout / 1000)), 0);
        width = std::max(width, static_cast<int>(line.cx) + 4 + 16);
        height += 12;
    }
    m_dialogRect = RECT{0, 0, width, height};
    m_contentRect = RECT{4, 4, width - 4, height - 4};
    m_iconRect = RECT{4, 4, 4 + iw, 4 + ih};
    m_text = WithCrLf(text);
    // The text box reaches at least to the content's right edge, so it fills the width when the
    // buttons or the countdown widened the box.
    m_textRect = RECT{iw + 4, 4, std::max(iw + 4 + w, static_cast<int>(m_contentRect.right)), 4 + textHeight};
    const RECT band{m_contentRect.left, m_textRect.bottom + 4, m_contentRect.right, m_textRect.bottom + 12};
    m_countdownRect = band;
    m_checkRect = band;
}

INT_PTR CNerMsgBox::DoModal(HWND parent) {
    // The template carries the same face and point size that SetTexts measured with; another font
    // would change the size of a dialog unit and the text would no longer fit its rectangle.
    const MessageFont font;
    gui::NerDialogTemplateInfo info;
    info.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    if (m_type & MB_SYSTEMMODAL)
        info.exStyle = WS_EX_TOPMOST;
    info.cx = static_cast<short>(m_dialogRect.right);
    info.cy = static_cast<short>(m_dialogRect.bottom);
    info.title = std::u16string(m_caption.GetString(), static_cast<size_t>(m_caption.GetLength()));
    info.pointSize = font.pointSize;
    info.face = font.face;
    gui::CNerDialogTemplate t(info);
    auto add = [&t](DWORD style, const RECT& r, int id, const char16_t* cls,
                    const CStringW& title = CStringW()) {
        t.Add(style, static_cast<short>(r.left), static_cast<short>(r.top),
              static_cast<short>(r.right - r.left), static_cast<short>(r.bottom - r.top),
              static_cast<DWORD>(id), cls,
              std::u16string(title.GetString(), static_cast<size_t>(title.GetLength())));
    };
    if (m_icon != nullptr)
        add(WS_VISIBLE | SS_ICON, m_iconRect, kIconId, u"Static");
    // The text control starts empty; OnInitDialog fills it. The scroll bar appears only when the
    // text was cut, matching the room kept for it.
    add(WS_VISIBLE | ES_MULTILINE | ES_READONLY | (m_textCut ? WS_VSCROLL : 0), m_textRect, kTextId, u"Edit");
    // Without WS_VISIBLE and with no size, the marker never shows; it only carries its text under
    // its id.
    if (!m_marker.IsEmpty())
        add(WS_GROUP, RECT{0, 0, 0, 0}, kMarkerId, u"Static", m_marker);
    if (m_timeout > 0)
        add(WS_VISIBLE | WS_GROUP, m_countdownRect, kCountdownId, u"Static",
            CountdownText(static_cast<int>(m_timeout / 1000)));
    if (m_checkState >= 0)
        add(WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX, m_checkRect, kCheckBoxId, u"Button", kCheckBoxText);
    // Added from the last stored entry to the first: the tab order runs left to right.
    const int top = m_dialogRect.bottom - 16;
    for (int i = static_cast<int>(m_buttons.size()) - 1; i >= 0; --i) {
        // Entry 0 sits at the right edge and each further one a pitch to the left. In a box 144
        // wide, entry 0 ends at 140 and entry 2 at 140 - 88 = 52.
        const int right = m_dialogRect.right - 4 - i * kButtonPitch;
        const DWORD style =
            WS_VISIBLE | WS_TABSTOP | (i == m_defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        add(style, RECT{right - kButtonWidth, top, right, top + kButtonHeight}, m_buttons[i], u"Button",
            GetButtonText(m_buttons[i]));
    }
    return DoModalIndirect(t.Get(), parent);
}

LRESULT CNerMsgBox::OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    HWND parent = ::GetParent(m_hWnd);
    RECT box{}, around{};
    ::GetWindowRect(m_hWnd, &box);
    // Without an owner, or when its rectangle cannot be read, the work area takes its place.
    if (parent == nullptr || !::GetWindowRect(parent, &around))
        ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &around, 0);
    const int w = box.right - box.left, h = box.bottom - box.top;
    int x = around.left + (around.right - around.left - w) / 2;
    int y = around.top + (around.bottom - around.top - h) / 2;
    // Centred over its owner, but inside the work area of the owner's monitor: a box over a
    // window near the screen's edge must not put its caption or its buttons off the screen.
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    if (::GetMonitorInfoW(::MonitorFromRect(&around, MONITOR_DEFAULTTONEAREST), &mi)) {
        // The left and top limits are applied last, so a box larger than the work area loses its
        // right or bottom part and not the start of its caption.
        x = std::max(static_cast<int>(mi.rcWork.left), std::min(x, static_cast<int>(mi.rcWork.right) - w));
        y = std::max(static_cast<int>(mi.rcWork.top), std::min(y, static_cast<int>(mi.rcWork.bottom) - h));
    }
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    if (m_windowIconModule != nullptr && m_windowIconId != 0) {
        const int sizes[2][2] = {{::GetSystemMetrics(SM_CXICON), ::GetSystemMetrics(SM_CYICON)},
                                 {::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON)}};
        for (int i = 0; i < 2; ++i) {
            // LR_SHARED leaves these icons to the system, so they must not be destroyed here. An
            // icon that fails to load is passed over.
            m_windowIcons[i] =
                reinterpret_cast<HICON>(::LoadImageW(m_windowIconModule, MAKEINTRESOURCEW(m_windowIconId),
                                                     IMAGE_ICON, sizes[i][0], sizes[i][1], LR_SHARED));
            if (m_windowIcons[i] != nullptr)
                ::SendMessageW(m_hWnd, WM_SETICON, i == 0 ? ICON_BIG : ICON_SMALL,
                               reinterpret_cast<LPARAM>(m_windowIcons[i]));
        }
    }
    ::SetDlgItemTextW(m_hWnd, kTextId, m_text.GetString());
    if (m_icon != nullptr)
        ::SendDlgItemMessageW(m_hWnd, kIconId, STM_SETICON, reinterpret_cast<WPARAM>(m_icon), 0);
    if (m_checkState == 1)
        ::CheckDlgButton(m_hWnd, kCheckBoxId, BST_CHECKED);
    // The first tick comes after a second; until then the countdown shows the text from the
    // template.
    if (m_timeout > 0)
        ::SetTimer(m_hWnd, kTimerId, 1000, nullptr);
    // An empty button list also ends up here. The index becomes 0, which is still no valid entry,
    // so the uses below and in OnTimer test for an empty list first.
    if (m_defaultIndex < 0 || m_defaultIndex >= static_cast<int>(m_buttons.size())) {
        NerAssertReport(__FILE__, __LINE__, 0, u"FALSE", 0);
        m_defaultIndex = 0;
    }
    if (!m_buttons.empty())
        ::SetFocus(::GetDlgItem(m_hWnd, m_buttons[m_defaultIndex]));
    // TRUE would let the dialog manager set the focus itself and undo the choice of the default
    // button.
    return FALSE; // the focus is set
}

LRESULT CNerMsgBox::OnTimer(UINT, WPARAM wParam, LPARAM, BOOL& handled) {
    // Ticks of other timers are marked unhandled so that they can go on to other handlers.
    if (wParam != kTimerId) {
        handled = FALSE;
        return 0;
    }
    // Unsigned arithmetic keeps this right when the tick count wraps: a start of 0xFFFFFF00 and a
    // count of 0x100 now give 512 ms.
    const DWORD elapsed = GetTickCount() - m_startTick;
    if (elapsed > m_timeout) {
        ::KillTimer(m_hWnd, kTimerId);
        // Running out of time gives the same result as pressing the default button, or IDOK when
        // there are no buttons.
        EndDialog(m_buttons.empty() ? IDOK : m_buttons[m_defaultIndex]);
        return 0;
    }
    ::SetDlgItemTextW(m_hWnd, kCountdownId,
                      CountdownText(static_cast<int>((m_timeout - elapsed) / 1000) + 1).GetString());
    return 0;
}

LRESULT CNerMsgBox::OnCommand(WORD, WORD id, HWND, BOOL&) {
    // The state is read before the dialog ends, while the control still exists. Without a check
    // box m_checkState keeps its value, so a negative one still means that none was asked for.
    if (::GetDlgItem(m_hWnd, kCheckBoxId) != nullptr)
        m_checkState = ::IsDlgButtonChecked(m_hWnd, kCheckBoxId) == BST_CHECKED ? 1 : 0;
    EndDialog(id);
    return 0;
}

} // namespace NER
