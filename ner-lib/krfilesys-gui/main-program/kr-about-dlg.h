// CKrAboutDlg: the About box of the window programs (the main program's Help -> About, the
// explorer's and the runner's About). Over a light picture: the product's 48-pixel icon, its
// name, the version, a link to the maker's web site, the maker's notice, a read-only box with
// the program's path, version, build and system, and "Click to copy", which puts that box's
// text on the clipboard (the CLIPBOARD selection under X11); below, on the caption gradient,
// Close, which ends the box with 0.
//
// The pictures come from the resource manager's "korvelan" group: the icon under the name the
// caller gives and the background "kr_dlg_bg_s.jpg". A missing background is reported through
// the assertion routine and the upper area takes the window colours instead.
//
// Use: construct on the heap with the four texts (an empty one takes its default: "Korvelan",
// "Korvelan.ico", the maker's web site, KrAboutVersionText) and reference it, as every toolkit
// dialog; the content is built then. DoModal over the owner, Release.
//
// Threads: the UI thread of the owner.
#pragma once

#include "portable/base/ner-string.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIDialog.h"
#include "windows-gui/ui/NerUIFonts.h"
#include "windows-gui/ui/NerUIPaint.h"
#include "windows-gui/ui/NerUIPicture.h"
#include "windows-gui/ui/NerUIText.h"

namespace NER {

// The box's own texts and values.
constexpr const char16_t* kKrAboutDefaultName = u"Korvelan";
constexpr const char16_t* kKrAboutDefaultIcon = u"Korvelan.ico";
constexpr const char16_t* kKrAboutResourceGroup = u"korvelan";
constexpr const char16_t* kKrAboutBackground = u"kr_dlg_bg_s.jpg";
constexpr const char16_t* kKrAboutNotice = u"\u00A9 Nerin Systems. All rights reserved.";
constexpr const char16_t* kKrAboutCopyText = u"Click to copy";
constexpr int kKrAboutTitleTextId = 314; // Title_About "About"
constexpr DWORD kKrAboutStyle = 0x82CC0080;
constexpr COLORREF kKrAboutLinkColour = 0xCC6600;

// The maker's web site: "https://", the web site host of the installation's settings
// (KrGetWebSiteHost) and "/".
CStringW KrAboutSiteUrl();
// The program's path; "Ver. ", the version, " x64, Built: ", the build's date and time;
// "Elevated process" when the process runs as root (g_bElevated); the system's name; each line
// ended by CR LF.
CStringW KrAboutVersionText();
// The first line of the box's version font: "Version 10.8.3.3 (x64)".
CStringW KrAboutVersionLine();

// The title font's weight for the user-interface code page: 600, or 0 (the face's normal
// weight) for the code pages whose scripts have no heavier weight (932, 936, 949, 950).
int KrAboutTitleWeight(UINT codePage);

// The resource manager the box takes its pictures from: the process's own unless a test gave
// another (null gives the process's back).
NerResMgr& KrAboutResources();
void KrSetAboutResourcesForTesting(NerResMgr* pResources);

class CKrAboutDlg : public CNerUIDialog {
public:
    CKrAboutDlg(const CStringW& sProductName, const CStringW& sIconName, const CStringW& sSiteUrl,
                const CStringW& sInfoText);
    ~CKrAboutDlg() override;

    // Builds the elements; the constructor calls it once, last.
    bool BuildContent();
    // The site link opens the address with the desktop's opener; what it answers is not
    // reported.
    bool OnClickSite();
    // Puts the info text, as it is, on the clipboard for the box's window.
    bool OnClickCopy();

    CStringW m_sProductName;
    CStringW m_sIconName;
    CStringW m_sSiteUrl;
    CStringW m_sInfoText;

    CNerUIColors m_barColors;
    CNerUIColors m_linkColors;
    CNerUIColors m_infoColors;
    CNerUIFontDesc m_titleFont;
    CNerUIFontDesc m_versionFont;
    CNerUIFontDesc m_textFont;
    CNerUIFontDesc m_linkFont;

    CNerUIText* m_pSiteLink = nullptr;
    CNerUIText* m_pCopyLink = nullptr;
    CNerUIEdit* m_pInfoBox = nullptr;
    CNerUIButton* m_pClose = nullptr;
};

} // namespace NER

using NER::CKrAboutDlg;
using NER::KrAboutResources;
using NER::KrAboutSiteUrl;
using NER::KrAboutTitleWeight;
using NER::KrAboutVersionLine;
using NER::KrAboutVersionText;
using NER::KrSetAboutResourcesForTesting;
