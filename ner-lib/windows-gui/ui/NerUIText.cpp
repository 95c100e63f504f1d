// Text measuring, the character-wrap breaker and the text element.
#include "windows-gui/ui/NerUIText.h"

#include "portable/base/ner-base.h"
#include "windows-gui/ui/NerUIFonts.h"

namespace NER {

namespace {

// Lends a screen DC with the font selected for the length of a scope. The destructor puts the old
// font back before releasing the DC; copying is forbidden because a copy would release it twice.
struct CScreenDC {
    CScreenDC(HFONT hFont) : hdc(::GetDC(nullptr)) {
        old = ::SelectObject(hdc, reinterpret_cast<HGDIOBJ>(hFont));
    }
    ~CScreenDC() {
        ::SelectObject(hdc, old);
        ::ReleaseDC(nullptr, hdc);
    }
    CScreenDC(const CScreenDC&) = delete;
    CScreenDC& operator=(const CScreenDC&) = delete;
    HDC hdc;
    HGDIOBJ old;
};

} // namespace

// Walks the text in segments cut at CR, LF and tab, and breaks a segment at whichever character no
// longer fits. Returns the height of the lines, or -1 when measuring fails. With DT_CALCRECT
// nothing is drawn and the rectangle is replaced by the area used.
int DrawTextWrapped(HDC hdc, const CStringW& sText, RECT& rectToFitIn, bool bBreakAtChars, UINT format) {
    if (!bBreakAtChars)
        NerAssertReport(__FILE__, __LINE__, 0, u"bBreakAtChars", 0);
    // The space supplies the height of lines without characters, and the tab width if measuring a
    // tab yields nothing.
    SIZE space{};
    if (!::GetTextExtentPoint32W(hdc, u" ", 1, &space))
        return -1;
    const bool calcOnly = (format & DT_CALCRECT) != 0;
    const bool center = (format & DT_CENTER) != 0;
    RECT used{rectToFitIn.left, rectToFitIn.top, rectToFitIn.left, rectToFitIn.top};
    int nX = rectToFitIn.left;
    int lineTop = rectToFitIn.top;
    int pos = 0;
    bool hardStart = true;
    int tabWidth = -1;
    const int length = sText.GetLength();
    const char16_t* text = sText.GetString();
    const int width = rectToFitIn.right - rectToFitIn.left;
    while (pos < length) {
        // A bottom of 0 or less means no limit. Otherwise a line that starts above the bottom is
        // still finished: with bottom 30 and lines of 16, lines start at 0 and 16, and the walk
        // stops at 32.
        if (rectToFitIn.bottom > 0 && lineTop >= rectToFitIn.bottom)
            break;
        int sep = sText.FindOneOf(u"\r\n\t", pos);
        const int segEnd = sep < 0 ? length : sep;
        const int segLen = segEnd - pos;
        bool lineEnds = false;
        bool tab = false;
        int next = segEnd;
        // The end of the text closes its line just as a CR does, so the last line's height is
        // counted.
        if (sep < 0) {
            lineEnds = true;
        } else if (text[sep] == u'\r') {
            lineEnds = true;
            next = sep + 1;
            if (next < length && text[next] == u'\n')
                ++next;
        } else if (text[sep] == u'\t') {
            tab = true;
            next = sep + 1;
        } else {
            // A lone line feed joins the lines around it.
            next = sep + 1;
        }
        int fit = 0;
        SIZE seg{0, space.cy};
        if (segLen > 0) {
            // The limit is the room left on the current line. fit receives how many characters go
            // into it, while seg measures the whole segment, so seg.cx is used further down just
            // where everything fitted.
            if (!::GetTextExtentExPointW(hdc, text + pos, segLen, rectToFitIn.right - nX, &fit, nullptr,
                                         &seg))
                return -1;
        }
        const int lineHeight = seg.cy;
        bool ended = false;
        if (fit < segLen) {
            // A character wider than the whole line goes on a line of its own, so the walk
            // always moves on.
            if (fit == 0 && nX == rectToFitIn.left)
                fit = 1;
            if (fit > 0 && !calcOnly) {
                RECT r{nX, lineTop, rectToFitIn.right, lineTop + lineHeight};
                ::DrawTextW(hdc, text + pos, fit, &r, DT_NOPREFIX | DT_SINGLELINE);
            }
            // The rest of the segment is taken up again on the next line. For example, 10
            // characters of 12 pixels in a width of 100 give fit 8, and the last 2 follow below.
            // Clearing hardStart keeps that remainder left-aligned even when centring is asked
            // for.
            next = pos + fit;
            nX = rectToFitIn.right;
            hardStart = false;
            ended = true;
        } else if (lineEnds) {
            if (!calcOnly && segLen > 0) {
                RECT r{nX, lineTop, rectToFitIn.right, lineTop + lineHeight};
                UINT f = DT_NOPREFIX | DT_SINGLELINE;
                // Centring applies when the whole line is this one segment: it began after a hard
                // break and nothing stands before it. Wrapped pieces and text after a tab have to
                // start at nX.
                if (hardStart && center && nX == rectToFitIn.left)
                    f |= DT_CENTER;
                ::DrawTextW(hdc, text + pos, segLen, &r, f);
            }
            nX = rectToFitIn.right;
            hardStart = true;
            ended = true;
        } else if (tab) {
            if (!calcOnly && segLen > 0) {
                RECT r{nX, lineTop, nX + seg.cx, lineTop + lineHeight};
                ::DrawTextW(hdc, text + pos, segLen, &r, DT_NOPREFIX | DT_SINGLELINE);
            }
            nX += seg.cx;
            // The tab is measured at the first one met and the width is kept for the rest of the
            // text.
            if (tabWidth < 0) {
                RECT t{0, 0, 0, 0};
                ::DrawTextW(hdc, u"\t", 1, &t, DT_CALCRECT | DT_NOCLIP | DT_SINGLELINE);
                tabWidth = t.right - t.left;
                if (tabWidth <= 0)
                    tabWidth = 8 * space.cx;
            }
            // Moves to the next multiple of the tab width, strictly beyond nX: with a width of 32,
            // 40 goes to 64, and 64 goes to 96.
            const int stop = tabWidth > 0 ? (nX / tabWidth + 1) * tabWidth : nX;
            // A tab that would pass the right edge ends the line instead, and the text after it
            // begins at the left of the next line.
            if (stop > rectToFitIn.right) {
                nX = rectToFitIn.right;
                ended = true;
            } else {
                nX = stop;
            }
            if (nX > used.right)
                used.right = nX;
            hardStart = false;
        } else {
            // The segment before a lone line feed stays on the line.
            nX += seg.cx;
            if (nX > used.right)
                used.right = nX;
        }
        if (ended) {
            // A finished line counts as filling the full width, so the measured rectangle reports
            // the width given, not that of the longest line.
            used.right = rectToFitIn.right;
            if (nX != rectToFitIn.right)
                NerAssertReport(__FILE__, __LINE__, 0, u"nX==rectToFitIn.right", 0);
            lineTop += lineHeight;
            nX = rectToFitIn.left;
        }
        if (nX > rectToFitIn.right)
            NerAssertReport(__FILE__, __LINE__, 0, u"nX <= rectToFitIn.right", 0);
        // When nothing fitted in the middle of a line, next equals pos and the same segment is
        // tried again from the left edge. There at least one character is taken, so the loop
        // cannot stall.
        pos = next;
        if (fit == 0 && segLen > 0 && width <= 1)
            break;
    }
    if (calcOnly) {
        // The used rectangle starts at the same top as the given one, so the height returned below
        // is right after the replacement too.
        used.bottom = lineTop;
        rectToFitIn = used;
    }
    return lineTop - rectToFitIn.top;
}

// A width of zero or less is measured as one pixel. The height in size limits character wrapping
// only; word wrapping ignores it and returns the full height. The character path can return -1,
// which callers have to handle.
int GetTextHeightForWidth(HFONT hFont, const CStringW& sText, SIZE size, bool bCharWrap) {
    const int width = size.cx <= 0 ? 1 : size.cx;
    CScreenDC dc(hFont);
    if (bCharWrap) {
        RECT rc{0, 0, width, size.cy};
        return DrawTextWrapped(dc.hdc, sText, rc, true, DT_CALCRECT | DT_NOPREFIX);
    }
    RECT rc{0, 0, width, 0};
    return ::DrawTextW(dc.hdc, sText.GetString(), sText.GetLength(), &rc, DT_CALCRECT | DT_WORDBREAK);
}

// The rectangle starts empty and no word breaking is asked for, so DrawTextW widens it to the
// longest line. The DC gets its previous font back.
SIZE CalcTextExtentDC(HDC hdc, HFONT hFont, const char16_t* pText, int nLength, bool bMultiLine) {
    HGDIOBJ old = ::SelectObject(hdc, reinterpret_cast<HGDIOBJ>(hFont));
    RECT rc{0, 0, 0, 0};
    ::DrawTextW(hdc, pText, nLength, &rc, DT_CALCRECT | (bMultiLine ? 0 : DT_SINGLELINE));
    ::SelectObject(hdc, old);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

SIZE CalcTextExtent(HFONT hFont, const CStringW& sText, bool bMultiLine) {
    HDC hdc = ::GetDC(nullptr);
    SIZE s = CalcTextExtentDC(hdc, hFont, sText.GetString(), sText.GetLength(), bMultiLine);
    ::ReleaseDC(nullptr, hdc);
    return s;
}

// ---- allowances ----

void AddFrameAllowance(DWORD style, SIZE& size) {
    if (style & (WS_HSCROLL | WS_VSCROLL)) {
        // cbSize has to be set before the call, or the system rejects the structure. A horizontal
        // bar costs height and a vertical one costs width.
        NONCLIENTMETRICSW m{};
        m.cbSize = sizeof m;
        ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0);
        if (style & WS_HSCROLL)
            size.cy += m.iScrollHeight;
        if (style & WS_VSCROLL)
            size.cx += m.iScrollWidth;
    }
    if (style & WS_BORDER) {
        size.cx += 2 * ::GetSystemMetrics(SM_CXBORDER);
        size.cy += 2 * ::GetSystemMetrics(SM_CYBORDER);
    }
}

void AddButtonPadding(DWORD style, bool bTextEmpty, CNerUIElementBase* pElement, SIZE& size) {
    AddFrameAllowance(style, size);
    SIZE pad{0, 0};
    // The low four bits of a button's style hold its kind. Kinds not listed get no padding beyond
    // the frame allowance.
    switch (style & 0xF) {
    case BS_PUSHBUTTON:
    case BS_DEFPUSHBUTTON:
        pad = SIZE{8, 6};
        break;
    case BS_CHECKBOX:
    case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON:
    case BS_AUTORADIOBUTTON:
        // Check boxes and radio buttons need room for their mark, and more when text follows it; a
        // push-like one is padded in width as a push button is.
        pad = SIZE{(style & BS_PUSHLIKE) ? 8 : (bTextEmpty ? 14 : 22), 6};
        break;
    default:
        break;
    }
    if (pElement != nullptr) {
        CNerUIVariant scale = pElement->GetProperty(NerUIProp::Scale);
        // The scale counts in 1/256, so 256 changes nothing. At 384, which is one and a half
        // times, a padding of 22 by 6 becomes 33 by 9. The frame allowance was added earlier and
        // is not scaled.
        if (scale.GetType() == CNerUIVariant::enInt && scale.GetInt() != 256) {
            pad.cx = (pad.cx * scale.GetInt()) >> 8;
            pad.cy = (pad.cy * scale.GetInt()) >> 8;
        }
    }
    size.cx += pad.cx;
    size.cy += pad.cy;
}

void AddFixedAllowance(DWORD style, SIZE& size) {
    AddFrameAllowance(style, size);
    size.cx += 4;
    size.cy += 4;
}

// Without a window there is no font to ask for, so a fixed 4 is added. With one, half the smaller
// font height less two edges is used: heights of 16 and 20 with an edge of 2 give 8 - 4 = 4.
void AddStaticAllowance(HWND hWnd, SIZE& size) {
    if (hWnd == nullptr) {
        size.cy += 4;
        return;
    }
    HDC hdc = ::GetDC(hWnd);
    TEXTMETRICW system{}, own{};
    // The font saved here is the one the DC came with, and it must be back before the release. A
    // control using the system font answers WM_GETFONT with null; selecting that changes nothing,
    // so both measurements are then of the system font.
    HGDIOBJ old = ::SelectObject(hdc, ::GetStockObject(SYSTEM_FONT));
    ::GetTextMetricsW(hdc, &system);
    ::SelectObject(hdc, reinterpret_cast<HGDIOBJ>(::SendMessageW(hWnd, WM_GETFONT, 0, 0)));
    ::GetTextMetricsW(hdc, &own);
    ::SelectObject(hdc, old);
    ::ReleaseDC(hWnd, hdc);
    const int h = own.tmHeight < system.tmHeight ? own.tmHeight : system.tmHeight;
    size.cy += h / 2 - 2 * ::GetSystemMetrics(SM_CYEDGE);
}

// ---- the text element ----

CNerUIText::CNerUIText(const CStringW& sText) : CNerUIElementNativeThemedBase(this, nullptr), m_sText(sText) {
    AddClassQuiet("__TEXT__");
    SetNativeInterface(this);
}

// Takes back the pointer to this object that the constructor registered, before the base classes
// are torn down.
CNerUIText::~CNerUIText() {
    SetNativeInterface(nullptr);
}

// Returns whether the text changed; an equal text costs no layout or repaint. The new text is
// stored before the refreshes and the name-change event, so whoever reacts to them reads the new
// value.
bool CNerUIText::SetText(const CStringW& sText) {
    if (sText == m_sText)
        return false;
    m_sText = sText;
    Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
    Refresh(NerUIRefresh::Repaint | NerUIRefresh::Force);
    NerUINotifyAccessibleEvent(this, EVENT_OBJECT_NAMECHANGE);
    return true;
}

// Multiline wins over the ellipsis properties, and among those end comes before word and word
// before path. Vertical centring is added in the single-line case alone, because DrawTextW honours
// DT_VCENTER only together with DT_SINGLELINE.
UINT CNerUIText::GetDrawFormat() {
    UINT f;
    if (GetBoolProperty(NerUIProp::Multiline))
        f = DT_EDITCONTROL | (GetBoolProperty(NerUIProp::WordWrap) ? DT_WORDBREAK : 0);
    else if (GetBoolProperty(NerUIProp::EndEllipsis))
        f = DT_EDITCONTROL | DT_END_ELLIPSIS;
    else if (GetBoolProperty(NerUIProp::WordEllipsis))
        f = DT_EDITCONTROL | DT_WORD_ELLIPSIS;
    else if (GetBoolProperty(NerUIProp::PathEllipsis))
        f = DT_EDITCONTROL | DT_PATH_ELLIPSIS;
    else
        f = DT_EDITCONTROL | DT_SINGLELINE | (m_bCenterV ? DT_VCENTER : 0);
    if (m_bCenterH)
        f |= DT_CENTER;
    if (!GetBoolProperty(NerUIProp::DrawPrefix))
        f |= DT_NOPREFIX;
    return f | DT_EXPANDTABS;
}

// CharWrap is enough by itself, while WordWrap counts only with Multiline, the same condition
// under which GetDrawFormat asks for word breaks.
bool CNerUIText::Wraps() {
    return GetBoolProperty(NerUIProp::CharWrap) ||
           (GetBoolProperty(NerUIProp::Multiline) && GetBoolProperty(NerUIProp::WordWrap));
}

// A text cut with an ellipsis shows more of itself, and its ellipsis elsewhere, at another width.
bool CNerUIText::ContentDependsOnWidth() {
    // Centred text is included because its starting point moves with the width even when no line
    // breaks differently.
    return Wraps() || m_bCenterH ||
           (!GetBoolProperty(NerUIProp::Multiline) &&
            (GetBoolProperty(NerUIProp::EndEllipsis) || GetBoolProperty(NerUIProp::WordEllipsis) ||
             GetBoolProperty(NerUIProp::PathEllipsis)));
}

CNerUISize CNerUIText::CalcContentMinSize() {
    // A wrapping text can shrink to about one wide character, so its minimum is a single "W".
    // Other text cannot be narrowed without being cut, and its minimum is its full extent.
    if (Wraps()) {
        SIZE one = CalcTextExtent(GetFont(), CStringW(u"W"), false);
        return CNerUISize(one.cx, one.cy);
    }
    SIZE s = CalcTextExtent(GetFont(), m_sText, GetBoolProperty(NerUIProp::Multiline));
    return CNerUISize(s.cx, s.cy);
}

bool CNerUIText::CalcContentPreferredSize(CNerUISize& size) {
    SIZE s = CalcTextExtent(GetFont(), m_sText, GetBoolProperty(NerUIProp::Multiline));
    size = CNerUISize(s.cx, s.cy);
    return true;
}

// A wrapping text takes the width it is given and the height its lines need there. The lines
// are broken at the width inside the padding, where they are drawn, and the padding is added
// back around them.
bool CNerUIText::GetCachedSize(CNerUISize& size) {
    if (!Wraps())
        return CNerUIElementBase::GetCachedSize(size);
    CNerUISize pref;
    CalcPreferredSize(pref);
    const CNerUISize border = ContentToBorderBox(CNerUISize());
    // The width never exceeds what the text wants. With 100 offered, 250 preferred and 10 of
    // padding, the lines are broken at 90. Three lines of 16 then give a height of 48 plus the
    // vertical padding.
    const int w = size.cx < pref.cx ? size.cx : pref.cx;
    const int inner = w - border.cx;
    // An unbounded height is passed on untouched, since subtracting the padding would turn it into
    // an ordinary number.
    SIZE avail{inner < 0 ? 0 : inner, NerUIIsUnbounded(size.cy) ? size.cy : size.cy - border.cy};
    int h = GetTextHeightForWidth(GetFont(), m_sText, avail, GetBoolProperty(NerUIProp::CharWrap));
    size = CNerUISize(w, (h < 0 ? 0 : h) + border.cy);
    return true;
}

void CNerUIText::DrawTextIn(CNerUIPaintContext& ctx) {
    HGDIOBJ oldFont = ::SelectObject(ctx.dc, reinterpret_cast<HGDIOBJ>(GetFont()));
    int oldMode = ::SetBkMode(ctx.dc, TRANSPARENT);
    // The grey look is used for a disabled element just when its DisabledLook property is not set.
    const bool grey = !IsEnabled() && GetProperty(NerUIProp::DisabledLook).IsUndefined();
    COLORREF oldColor = ::SetTextColor(ctx.dc, NerUIFixTextColor(ctx, grey));
    // A text that wraps breaks its lines inside its padding, where they were measured.
    RECT rc = GetPaintRect();
    if (Wraps()) {
        const CNerUIRect content = GetContentRect();
        rc = RECT{content.left, content.top, content.right, content.bottom};
    }
    // The character-wrap breaker looks only at the calculate and centre flags of this format;
    // DrawTextW obeys all of them.
    const UINT format = GetDrawFormat();
    if (GetBoolProperty(NerUIProp::CharWrap))
        DrawTextWrapped(ctx.dc, m_sText, rc, true, format);
    else
        ::DrawTextW(ctx.dc, m_sText.GetString(), m_sText.GetLength(), &rc, format);
    ::SetTextColor(ctx.dc, oldColor);
    ::SetBkMode(ctx.dc, oldMode);
    ::SelectObject(ctx.dc, oldFont);
}

// Returns true when the text was drawn in this pass. Returning false in the opaque pass leaves the
// text to the overlay pass, which draws it without a background.
bool CNerUIText::DrawContent(CNerUIPaintContext& ctx) {
    if (ctx.pass == CNerUIPaintContext::PassOpaque && !ctx.needsParent) {
        // Only an opaque text gets here with its background; a transparent one is told
        // apart by the caller before anything is drawn.
        if (!ctx.hasBackground || ctx.transparent)
            return false;
        ctx.FillBackground(GetHostWindow(), GetPaintRect());
        DrawTextIn(ctx);
        DrawFocus(ctx);
        // Excluding the element has to come last, after its background, text and focus mark,
        // because an excluded area takes no more drawing.
        ExcludeSelf(ctx.dc);
        return true;
    }
    if (ctx.pass == CNerUIPaintContext::PassOpaque)
        return false;
    if (ctx.pass == CNerUIPaintContext::PassOverlay) {
        DrawTextIn(ctx);
        return true;
    }
    return false;
}

} // namespace NER
