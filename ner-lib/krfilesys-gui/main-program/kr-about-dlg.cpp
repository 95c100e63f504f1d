/*
 * Builds the About box's contents and answers its clicks. The free functions make the texts and
 * choose the title weight and the picture source; the constructor stores the caller's texts, fills
 * the empty ones from those functions, sets the title and calls BuildContent. That makes the fonts
 * first, then nests the panes from the inside out (text column, icon beside it, Close below) and
 * attaches the finished tree to the root pane. Afterwards the click handlers work from the strings
 * the constructor stored, not from what the controls show.
 */
#include "krfilesys-gui/main-program/kr-about-dlg.h"

#include "krfilesys-gui/main-program/kr-program-starter.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "synclib/startup/language.h"
#include "synclib/startup/profile-options.h"
#include "windows-gui/gui/NerClipboard.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

constexpr int kInitialWidth = 600;
constexpr int kColumnRowGap = 8;
constexpr int kUpperPadding = 8;
constexpr int kIconSize = 48;
constexpr int kIconGap = 10;
constexpr int kInfoBoxHeight = 80;
constexpr int kButtonPadding = 8;
constexpr int kButtonMinWidth = 70;
constexpr int kButtonEnlargeWidth = 10;
constexpr int kButtonEnlargeHeight = 6;
constexpr int kTitleHeight = -20;
constexpr int kVersionHeight = -16;
constexpr int kTextHeight = -12;
constexpr int kTitleWeight = 600;

// Not owned: nothing here deletes it, so a test must keep its manager alive while it is set.
NerResMgr* g_pTestResources = nullptr;

CNerUIImage* LinkCursor() {
    // Made on the first call and shared by both links; this code never deletes it.
    static CNerUIImage* const s_pHand = new CNerUIImage(MAKEINTRESOURCEW(32649), true);
    return s_pHand;
}

void ApplyColours(CNerUIElementBase* e, const CNerUIColors& colours) {
    // kNerUIColorNone leaves the property untouched, which is how the links set a text colour and
    // keep the background behind them.
    if (colours.m_textColor != kNerUIColorNone)
        e->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(colours.m_textColor));
    if (colours.m_backColor != kNerUIColorNone)
        e->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(colours.m_backColor));
}

} // namespace

int KrAboutTitleWeight(UINT codePage) {
    // The caller takes 0 as "set no weight": code page 1252 gives 600, while 936 gives 0 and the
    // title keeps the weight of its derived font.
    const bool heavy = codePage != 932 && codePage != 936 && codePage != 949 && codePage != 950;
    return heavy ? kTitleWeight : 0;
}

CStringW KrAboutSiteUrl() {
    return u"https://" + KrGetWebSiteHost() + u"/";
}

CStringW KrAboutVersionLine() {
    return u"Version " + NerUtf8ToWide(kKrVersionText) + u" (x64)";
}

CStringW KrAboutVersionText() {
    CStringW text;
    NerGetModuleFilePath(text);
    // __DATE__ and __TIME__ are fixed when this source file is compiled, so a build that
    // recompiles only other files keeps the earlier time.
    text +=
        u"\r\nVer. " + NerUtf8ToWide(kKrVersionText) + u" x64, Built: " + CStringW(__DATE__ "  " __TIME__);
    if (g_bElevated)
        text += u"\r\nElevated process";
    text += u"\r\n" + g_sOsName + u"\r\n";
    // Two passes, because the system's name may bring line ends of either kind. Replacing LF
    // directly would turn an existing CR LF into CR CR LF; reduced to LF first, "a\r\nb" becomes
    // "a\nb" and then "a\r\nb" again.
    text.Replace(u"\r\n", u"\n");
    text.Replace(u"\n", u"\r\n");
    return text;
}

NerResMgr& KrAboutResources() {
    return g_pTestResources != nullptr ? *g_pTestResources : NerResMgr::Instance();
}

// Takes effect for boxes constructed afterwards: BuildContent fetches the manager once, during
// construction.
void KrSetAboutResourcesForTesting(NerResMgr* pResources) {
    g_pTestResources = pResources;
}

CKrAboutDlg::CKrAboutDlg(const CStringW& sProductName, const CStringW& sIconName, const CStringW& sSiteUrl,
                         const CStringW& sInfoText)
    : CNerUIDialog(u"", kKrAboutStyle, 0), m_sProductName(sProductName), m_sIconName(sIconName),
      m_sSiteUrl(sSiteUrl), m_sInfoText(sInfoText),
      m_barColors(GetSysColor(COLOR_CAPTIONTEXT), kNerUIColorNone),
      m_linkColors(kKrAboutLinkColour, kNerUIColorNone),
      m_infoColors(GetSysColor(COLOR_WINDOWTEXT), GetSysColor(COLOR_WINDOW)) {
    // The defaults have to be in place before SetTitle and BuildContent, which read these members.
    if (m_sProductName.IsEmpty())
        m_sProductName = kKrAboutDefaultName;
    if (m_sIconName.IsEmpty())
        m_sIconName = kKrAboutDefaultIcon;
    if (m_sSiteUrl.IsEmpty())
        m_sSiteUrl = KrAboutSiteUrl();
    if (m_sInfoText.IsEmpty())
        m_sInfoText = KrAboutVersionText();
    // The explorer and the runner show the box too: the title's text must be there for them.
    KrRegisterBuiltInStrings();
    // With the built-in text 314 "About" and the default name, the title reads "About Korvelan".
    SetTitle((CLocalizedString::LookupPlain(kKrAboutTitleTextId) + u" " + m_sProductName).GetString());
    BuildContent();
}

// The element pointers are raw members, and this destructor deletes none of them.
CKrAboutDlg::~CKrAboutDlg() = default;

// Answers true even when the background is missing. It is not repeatable: another call would add a
// second page and point the members at the new elements.
bool CKrAboutDlg::BuildContent() {
    SetInitialSize(kInitialWidth, -1);

    NerResMgr& resources = KrAboutResources();
    const CStringW sBackground = resources.GetResourcePath(kKrAboutResourceGroup, kKrAboutBackground);
    // Both the path and a loadable image are required. The image is fetched here only as a test;
    // the pane is later given the path.
    const bool bBackground =
        !sBackground.IsEmpty() && resources.GetImage(kKrAboutResourceGroup, kKrAboutBackground) != nullptr;
    if (!bBackground)
        NerAssertReport("AboutDlg", __LINE__, 0, u"pBgImg", 0);

    const UINT codePage = static_cast<UINT>(CLocalizedString::GetCodePage());
    // The two arrays run in parallel and the loop's 4 is their length, so a further font needs a
    // change in all three. The link font shares the text font's height and differs by its
    // underline.
    CNerUIFontDesc* fonts[] = {&m_titleFont, &m_versionFont, &m_textFont, &m_linkFont};
    const int heights[] = {kTitleHeight, kVersionHeight, kTextHeight, kTextHeight};
    for (int i = 0; i < 4; ++i) {
        // Deriving comes first; height, weight and underline are then laid over the derived font.
        fonts[i]->InitDerived(codePage, 2, false);
        fonts[i]->SetHeight(heights[i]);
    }
    if (KrAboutTitleWeight(codePage) != 0)
        m_titleFont.SetWeight(KrAboutTitleWeight(codePage));
    m_linkFont.SetUnderline(true);

    // 3. The text column.
    auto* name = new CNerUIText(m_sProductName);
    m_titleFont.ApplyTo(name);
    auto* version = new CNerUIText(KrAboutVersionLine());
    m_versionFont.ApplyTo(version);
    m_pSiteLink = new CNerUIText(m_sSiteUrl);
    m_linkFont.ApplyTo(m_pSiteLink);
    ApplyColours(m_pSiteLink, m_linkColors);
    m_pSiteLink->SetCursor(LinkCursor());
    m_pSiteLink->OnClick(this, &CKrAboutDlg::OnClickSite);
    auto* notice = new CNerUIText(kKrAboutNotice);
    m_textFont.ApplyTo(notice);

    m_pInfoBox = new CNerUIEdit(m_sInfoText);
    m_textFont.ApplyTo(m_pInfoBox);
    ApplyColours(m_pInfoBox, m_infoColors);
    m_pInfoBox->SetProperty(NerUIProp::Multiline, true);
    m_pInfoBox->SetProperty(NerUIProp::WordWrap, true);
    // With word wrap on and the ellipsis off, a long program path is broken over lines instead of
    // being cut short.
    m_pInfoBox->SetProperty(NerUIProp::EndEllipsis, false);
    m_pInfoBox->SetProperty(NerUIProp::ReadOnly, true);
    m_pInfoBox->SetProperty(NerUIProp::Border, true);
    m_pInfoBox->SetProperty(NerUIProp::AutoVScrollBar, true);
    m_pInfoBox->SetProperty(NerUIProp::SelectAllOnFocus, false);
    // The properties, not SetSel: a selection set before the window is placed would be given
    // to the control as all of the text.
    m_pInfoBox->SetProperty(NerUIProp::TextSelectionStart, 0);
    m_pInfoBox->SetProperty(NerUIProp::TextSelectionEnd, 0);

    m_pCopyLink = new CNerUIText(kKrAboutCopyText);
    m_linkFont.ApplyTo(m_pCopyLink);
    ApplyColours(m_pCopyLink, m_linkColors);
    m_pCopyLink->SetCursor(LinkCursor());
    m_pCopyLink->OnClick(this, &CKrAboutDlg::OnClickCopy);

    auto* column = new CNerUITablePane();
    column->SetProperty(NerUIProp::RowGap, kColumnRowGap);
    // Each setting in the chain applies to the row added just before it, so a moved AddRow must
    // take its settings along. The fixed cell height keeps a long info text scrolling inside its
    // box.
    column->GetTableBuilder()
        .AddRow(name)
        .FillWidth()
        .AddRow(version)
        .FillWidth()
        .AddRow(m_pSiteLink)
        .FillWidth()
        .AddRow(notice)
        .FillWidth()
        .AddRow(m_pInfoBox)
        .FillWidth()
        .SetCellHeight(kInfoBoxHeight)
        .AddRow(m_pCopyLink)
        .FillWidth()
        .NoFill()
        .SetProperty(NerUIProp::CellHorizontalAlign, 1)
        .Done();

    // 4. The upper area: the icon beside the column, on the picture.
    auto* icon = new CNerUIPicture();
    icon->SetImage(resources.GetIconImage(kKrAboutResourceGroup, m_sIconName, kIconSize), false);
    // Minimum and preferred size are both set to 48, so the room kept for the icon does not hang
    // on the image's own size.
    for (int id :
         {NerUIProp::MinWidth, NerUIProp::PreferredWidth, NerUIProp::MinHeight, NerUIProp::PreferredHeight})
        icon->SetProperty(id, kIconSize);
    auto* upper = new CNerUITablePane();
    NerUISetPadding4(upper, kUpperPadding);
    if (bBackground) {
        upper->SetProperty(NerUIProp::BackgroundImageFile, sBackground);
    } else {
        // These two take system colour indexes, whereas the gradient and the info box get colour
        // values read by GetSysColor during construction.
        upper->SetProperty(NerUIProp::ForegroundSysColor, COLOR_WINDOWTEXT);
        upper->SetProperty(NerUIProp::BackgroundSysColor, COLOR_WINDOW);
    }
    upper->GetTableBuilder()
        .Add(icon)
        .NoFill()
        .SetProperty(NerUIProp::CellVerticalAlign, 1)
        .SetCellPaddingRight(kIconGap)
        .Add(column)
        .FillWidth()
        .Done();

    // 5. The dialog's pane: the upper area over Close, on the caption gradient.
    m_pClose = new CNerUIButton(CStringW(u"Close"));
    m_pClose->SetProperty(NerUIProp::Default, true);
    m_pClose->SetProperty(NerUIProp::DefaultFocus, true);
    m_pClose->SetProperty(NerUIProp::MinWidth, kButtonMinWidth);
    m_pClose->SetProperty(NerUIProp::EnlargeWidthBy, kButtonEnlargeWidth);
    m_pClose->SetProperty(NerUIProp::EnlargeHeightBy, kButtonEnlargeHeight);
    // The button's id is 0 and ClosesWindow false: a click ends the dialog with that id.
    m_pClose->SetProperty(NerUIProp::ClosesWindow, false);

    auto* content = new CNerUITablePane();
    content->SetProperty(NerUIProp::BackgroundGradient_Start,
                         static_cast<int>(GetSysColor(COLOR_INACTIVECAPTION)));
    content->SetProperty(NerUIProp::BackgroundGradient_End,
                         static_cast<int>(GetSysColor(COLOR_GRADIENTINACTIVECAPTION)));
    content->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(m_barColors.m_textColor));
    content->GetTableBuilder()
        .AddRow(upper)
        .FillWidth()
        .AddRow(m_pClose)
        .FillWidth()
        .NoFill()
        .SetCellPaddingAll(kButtonPadding)
        .Done();
    // Attached last, when the whole tree and its handlers are complete.
    GetRootPane()->AddPage(content);
    return true;
}

bool CKrAboutDlg::OnClickSite() {
    CStringW sErr;
    KrProgramStarter().Open(m_sSiteUrl, u"open", sErr);
    return true;
}

bool CKrAboutDlg::OnClickCopy() {
    // Copies the stored string, so a partial selection in the box makes no difference. The window
    // handle is asked for at the click, not kept from construction.
    PlCopyTextToClipboard(GetHostWindowHandle(), m_sInfoText, true, CP_ACP);
    return true;
}

} // namespace NER
