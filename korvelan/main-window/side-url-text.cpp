// The URL text of the side panes: the folder cut into segments, middle ones left out when short.
#include "korvelan/main-window/side-panes.h"

#include "portable/net/ner-url.h"
#include "portable/system/ner-secret-text.h"
#include "portable/ui-dump/ner-ui-dump.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

namespace {

// The scheme's own port, which the shown text leaves out: the URL parser's table, 0 for a
// scheme it does not know.
int DefaultPortOf(int32_t nScheme) {
    // A negative scheme number is not looked up and gives 0, as an unknown scheme does.
    if (nScheme < 0)
        return 0;
    CNerUrl defaults;
    return defaults.SetScheme(nScheme) ? defaults.GetPort() : 0;
}

bool IsSeparator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Measures in the font currently selected into hdc, so the caller must select the element's font
// first, as DrawUrl() does. If the call fails, the width stays 0.
int TextWidth(HDC hdc, const CStringW& sText) {
    SIZE size{};
    ::GetTextExtentPoint32W(hdc, sText.GetString(), sText.GetLength(), &size);
    return size.cx;
}

} // namespace

CKr10UrlText::CKr10UrlText() : CNerUIElementNativeThemedBase(this, nullptr), m_sElision(u"/\u2026") {
    AddClassQuiet("__TEXT__");
    SetNativeInterface(this);
}

CKr10UrlText::~CKr10UrlText() {
    // Withdraws the pointer set in the constructor before the base destructors run, when this
    // class's overrides no longer exist.
    SetNativeInterface(nullptr);
}

CKr10UrlText* CKr10UrlText::SetCentered(bool b) {
    m_bCentered = b;
    return this;
}

CKr10UrlText* CKr10UrlText::SetVCentered(bool b) {
    m_bVCentered = b;
    return this;
}

CKr10UrlText* CKr10UrlText::SetHideScheme(bool b) {
    m_bHideScheme = b;
    return this;
}

// Keeps the text as given in m_sFullText and cuts a displayable form of it into segments.
// BuildShownText() later chooses among these for the width at hand, so a resize needs no new
// parsing.
void CKr10UrlText::SetUrl(const CStringW& sText) {
    m_sFullText = sText;
    m_sPrefix.Empty();
    m_segments.clear();
    CStringW work = sText;
    // A backslash anywhere marks a path such as D:\Data\In, and a text without a slash cannot be
    // split like a URL. "onefile:" is 8 characters, hence Left(8), and is matched in any letter
    // case. The result also picks the separator in the elision marker.
    const bool bUrl = sText.FindChar(u'\\') < 0 && sText.Left(8).CompareNoCase(u"onefile:") != 0 &&
                      sText.FindChar(u'/') >= 0;
    bool bParsed = false;
    if (bUrl) {
        CNerUrl url;
        bParsed = url.Parse(sText.GetString());
        if (bParsed) {
            // The parsed form has no user part, so a password never reaches the shown text.
            if (m_bHideScheme) {
                work.Empty();
            } else {
                m_sPrefix = url.GetSchemeName();
                work = u"/";
            }
            work += url.GetHostName();
            // The port is shown only when it tells the reader something. With a scheme whose own
            // port is 80, port 80 shows "host" and 8080 shows "host:8080". For an unknown scheme
            // the default is 0, so a port other than 0 is shown.
            if (url.GetPort() != 0 && url.GetPort() != DefaultPortOf(url.GetScheme()))
                work.AppendFormat(u":%d", static_cast<int>(url.GetPort()));
            work += url.GetPathAndExtra();
        }
        m_sElision = u"/\u2026";
    } else {
        m_sElision = u"\\\u2026";
    }
    // A text shown as given may still quote a URL with its password.
    if (!bParsed)
        work = NerMaskUrlPasswords(work);
    // A separator starts a new segment and stays at its front, so the segments joined together
    // give the text back unchanged. "C:\a\b" becomes "C:", "\a" and "\b"; "\\server\share" becomes
    // "\", "\server" and "\share", since the second backslash already ends the first segment.
    CStringW segment;
    for (int i = 0; i < work.GetLength(); ++i) {
        const char16_t c = work[i];
        if (IsSeparator(c) && !segment.IsEmpty()) {
            m_segments.push_back(segment);
            segment.Empty();
        }
        segment += c;
    }
    if (!segment.IsEmpty())
        m_segments.push_back(segment);

    Refresh(NerUIRefresh::Layout | NerUIRefresh::Sizes);
    Refresh(NerUIRefresh::Repaint | NerUIRefresh::Force);
    // Screen readers are told of the new name only once the element is initialized and some hook
    // listens for this event.
    if (IsInitialized() && IsWinEventHookInstalled(EVENT_OBJECT_NAMECHANGE))
        NerUINotifyAccessibleEvent(this, EVENT_OBJECT_NAMECHANGE);
}

// Starts from the first and last segments and adds middle ones from the right while they fit. With
// "C:", "\a", "\b" and "\c", and room for "\b" but not "\a", the result is "C:\…\b\c". The first
// and last segments are kept even when they alone exceed nWidth.
CStringW CKr10UrlText::BuildShownText(HDC hdc, int nWidth) {
    CStringW shown = m_sPrefix;
    if (!m_sPrefix.IsEmpty())
        shown += u":/";
    shown += m_segments.empty() ? CStringW(u"/") : m_segments.front();
    const int count = static_cast<int>(m_segments.size());
    if (count < 2)
        return shown;
    // Marks the end of the first segment. Inserting at this fixed place puts each further segment
    // left of those already added, so they end up in path order.
    const int insertAt = shown.GetLength();
    shown += m_segments.back();
    // The segments next to the last one are kept longest: they tell one folder from its
    // neighbours, while those after the first mostly repeat a common root.
    int i = count - 2;
    for (; i >= 1; --i) {
        // The marker's width is counted in each test, so there is still room for it if the next
        // segment fails. A text exactly nWidth wide counts as too long.
        if (TextWidth(hdc, shown + m_segments[i] + m_sElision) >= nWidth)
            break;
        shown.Insert(insertAt, m_segments[i].GetString());
    }
    // The loop stopped early, so at least one middle segment is missing. With two segments i
    // starts at 0 and no marker is added.
    if (i >= 1)
        shown.Insert(insertAt, m_sElision.GetString());
    return shown;
}

// Measures the text as given to SetUrl(), so a scheme that is hidden when drawn still counts.
CNerUISize CKr10UrlText::MeasureFullText() {
    const SIZE size = CalcTextExtent(GetFont(), m_sFullText, false);
    return CNerUISize(size.cx, size.cy);
}

int CKr10UrlText::WidthOfW() {
    return CalcTextExtent(GetFont(), CStringW(u"W"), false).cx;
}

CNerUIVariant CKr10UrlText::GetDefaultProperty(int id) {
    if (id == NerUIProp::AccRole)
        return CNerUIVariant(static_cast<int>(ROLE_SYSTEM_TEXT));
    return CNerUIElementBase::GetDefaultProperty(id);
}

// Without MinWidthChars the width may shrink to 0, because the shown text adapts to it. With a
// value of 10 and a "W" 11 pixels wide, the minimum is 110.
CNerUISize CKr10UrlText::CalcContentMinSize() {
    const int chars = GetPropertyAs(NerUIProp::MinWidthChars);
    return CNerUISize(chars > 0 ? chars * WidthOfW() : 0, MeasureFullText().cy);
}

// PrefWidthChars is an upper limit, not a fixed width. At 20 characters and 11 pixels for "W" the
// limit is 220: a text of 400 pixels is cut to 220, one of 150 keeps 150.
bool CKr10UrlText::CalcContentPreferredSize(CNerUISize& size) {
    size = MeasureFullText();
    const int chars = GetPropertyAs(NerUIProp::PrefWidthChars);
    if (chars > 0 && size.cx > chars * WidthOfW())
        size.cx = chars * WidthOfW();
    return true;
}

bool CKr10UrlText::CreateNativeWindow(HWND hWndHost) {
    // The shown text depends on the width, so a narrower or wider element is drawn anew.
    m_bHRedraw = true;
    // The height affects where the text sits only when it is centred vertically. The flag is read
    // here, so SetVCentered() has to come before the window is created.
    m_bVRedraw = m_bVCentered;
    return CNerUIElementNativeThemedBase::CreateNativeWindow(hWndHost);
}

void CKr10UrlText::DrawUrl(CNerUIPaintContext& ctx) {
    const CNerUIRect area = GetContentRect();
    RECT rc{area.left, area.top, area.right, area.bottom};
    // The font must be selected before BuildShownText(), which measures through this DC. The old
    // font, mode and colour are put back at the end because the DC is shared with other drawing.
    HGDIOBJ oldFont = ::SelectObject(ctx.dc, reinterpret_cast<HGDIOBJ>(GetFont()));
    const int oldMode = ::SetBkMode(ctx.dc, TRANSPARENT);
    // A disabled element is drawn grey unless its DisabledLook property is set.
    const bool grey = !IsEnabled() && GetProperty(NerUIProp::DisabledLook).IsUndefined();
    const COLORREF oldColour = ::SetTextColor(ctx.dc, NerUIFixTextColor(ctx, grey));
    const CStringW shown = BuildShownText(ctx.dc, rc.right - rc.left);
    // A folder name may hold "&": it is a character of the name, never a mnemonic.
    UINT format = DT_EDITCONTROL | DT_NOPREFIX;
    if (m_bVCentered)
        format |= DT_VCENTER;
    else if (GetBoolProperty(NerUIProp::AlignRight))
        format |= DT_RIGHT;
    if (m_bCentered)
        format |= DT_CENTER;
    ::DrawTextW(ctx.dc, shown.GetString(), shown.GetLength(), &rc, format);
    ::SetTextColor(ctx.dc, oldColour);
    ::SetBkMode(ctx.dc, oldMode);
    ::SelectObject(ctx.dc, oldFont);
}

// The opaque pass takes the element only if it has a solid background of its own: it fills that,
// then draws text and focus. Otherwise it returns false, and the overlay pass draws the text alone
// over what is already there.
bool CKr10UrlText::DrawContent(CNerUIPaintContext& ctx) {
    if (ctx.pass == CNerUIPaintContext::PassOpaque && !ctx.needsParent) {
        if (!ctx.hasBackground || ctx.transparent)
            return false;
        ctx.FillBackground(GetHostWindow(), GetPaintRect());
        DrawUrl(ctx);
        DrawFocus(ctx);
        ExcludeSelf(ctx.dc);
        return true;
    }
    if (ctx.pass == CNerUIPaintContext::PassOverlay) {
        DrawUrl(ctx);
        return true;
    }
    return false;
}

// Gives the whole text, not the shortened one, so a screen reader also gets the segments left out
// on screen. m_sFullText is kept as given, so the masking has to happen here.
CStringW CKr10UrlText::GetAccessibleText() {
    return NerMaskUrlPasswords(m_sFullText);
}

// The dump masks the URL as well, since it writes out m_sFullText. The closing tag at the end ends
// the table opened by NerUIHtmlLevelStart().
CStringW CKr10UrlText::DumpHtmlLevels(const CStringW& sBaseLevel) {
    CStringW s = NerUIHtmlLevelStart(u"LightCyan", u"CKr10UrlText", DumpHtmlThemed(sBaseLevel));
    s += NerUIHtmlRow(u"Url", NerMaskUrlPasswords(m_sFullText));
    if (m_bHideScheme)
        s += NerUIHtmlFlagRow(u"HideScheme");
    if (m_bCentered)
        s += NerUIHtmlFlagRow(u"Centered");
    if (m_bVCentered)
        s += NerUIHtmlFlagRow(u"VCentered");
    return s + u"</table>";
}

} // namespace NER
