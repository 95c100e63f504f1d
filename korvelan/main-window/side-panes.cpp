// The side panes of the toolbar: one clickable pane per folder of the current job.
#include "korvelan/main-window/side-panes.h"

#include "krfilesys-gui/browser/fs-location-lists.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-secret-text.h"

namespace NER {

namespace {

UINT CodePage() {
    return static_cast<UINT>(CLocalizedString::GetCodePage());
}

// Serves as the tooltip of a new pane, and as name text, tooltip and part of the accessible name
// while the side has no folder.
CStringW BrowseHint() {
    return CLocalizedString::LookupByName(u"IDS_Help_Browse_Edit", u"Please click here to select folder");
}

// The selector finds its pages by text, so a file-system index becomes its decimal form: 3 gives
// "3", and -1, for no folder, gives "-1".
CStringW PageKey(int nIndex) {
    CStringW key;
    key.Format(u"%d", nIndex);
    return key;
}

void SetTooltip(CNerUIElementBase* pElement, const CStringW& sText) {
    pElement->SetTooltipText(CNerUITextID(sText));
}

} // namespace

// Prepares the fonts only. The elements do not exist until Create(), and the setters return
// without effect before then.
CJobSideToolbarButton::CJobSideToolbarButton() {
    m_fontName.InitDerived(CodePage(), 3, false);
    m_fontUrl.InitDerived(CodePage(), 3, false);
    m_fontStatus.InitDerived(CodePage(), 1, false);
}

// Builds the icon selector and the text column, joins them in a table and wraps that in the
// clickable pane. m_pPane is the one counted reference; the other element members are plain
// pointers into the tree below it.
void CJobSideToolbarButton::Create(int nSide) {
    m_pIconSelector = new CNerUISelectorPane;

    m_pNameText = new CNerUIStatic;
    m_pNameText->SetProperty(NerUIProp::Multiline, false);
    m_pNameText->SetProperty(NerUIProp::WordWrap, false);
    m_pNameText->SetProperty(NerUIProp::EndEllipsis, true);
    m_pNameText->SetProperty(NerUIProp::PathEllipsis, false);
    m_pNameText->SetProperty(NerUIProp::WordEllipsis, false);
    m_fontName.ApplyTo(m_pNameText);

    m_pUrlText = new CKr10UrlText;
    m_pUrlText->SetHideScheme(true);
    m_fontUrl.ApplyTo(m_pUrlText);

    m_pDiskBar = new CDiskSpaceBar;

    // A view's status names the folder in full; cut short, it cannot widen the toolbar past the
    // window.
    m_pStatusText = new CNerUIStatic;
    m_pStatusText->SetProperty(NerUIProp::Multiline, false);
    m_pStatusText->SetProperty(NerUIProp::WordWrap, false);
    m_pStatusText->SetProperty(NerUIProp::EndEllipsis, true);
    m_fontStatus.ApplyTo(m_pStatusText);

    // The left pane's texts run towards the direction control, as its icon does.
    if (nSide == 0) {
        m_pNameText->SetProperty(NerUIProp::AlignRight, true);
        m_pUrlText->SetProperty(NerUIProp::AlignRight, true);
        m_pStatusText->SetProperty(NerUIProp::AlignRight, true);
    }

    auto* column = new CNerUITablePane;
    column->GetTableBuilder()
        .AddRow(m_pNameText)
        .FillWidth()
        .AddRow(m_pUrlText)
        .FillWidth()
        .AddRow(m_pDiskBar)
        .FillWidth()
        .SetCellHeight(7)
        .SetCellPaddingTop(2)
        .AddRow(m_pStatusText)
        .FillWidth()
        .SetCellPaddingTop(2)
        .Done();

    m_pTable = new CNerUITablePane;
    m_pTable->SetProperty(NerUIProp::MinWidth, 80);
    CNerUITableBuilder& b = m_pTable->GetTableBuilder();
    b.SetProperty(NerUIProp::RowGap, 1);
    // The two sides mirror each other: the left pane puts the text column first and the right pane
    // the icon first, so both icons face the direction control between them. The gap of 10 is
    // always on the column's icon side.
    if (nSide == 0)
        b.Add(column)
            .FillWidth()
            .NoVerticalFill()
            .SetCellPaddingRight(10)
            .Add(m_pIconSelector)
            .NoVerticalFill();
    else
        b.Add(m_pIconSelector)
            .NoVerticalFill()
            .Add(column)
            .FillWidth()
            .NoVerticalFill()
            .SetCellPaddingLeft(10);
    b.Done();

    m_pPane = new CNerUITablePaneBase(m_pTable);
    // The ID is where the side number is stored. It has to be set before SideTitle() is called
    // below, because that reads it back through GetSide().
    m_pPane->SetID(nSide);
    SetTooltip(m_pPane, BrowseHint());
    m_pPane->SetProperty(NerUIProp::AccName, SideTitle());
    m_pPane->AddEventHandler(NerUIEvent::ContextMenu,
                             new CNer1ArgEventHandlerT<CJobSideToolbarButton, CNerUIEvent&>(
                                 this, &CJobSideToolbarButton::OnContextMenu));
}

CStringW CJobSideToolbarButton::SideTitle() const {
    if (GetSide() != 0)
        return CLocalizedString::LookupByName(u"IDS_Title_JobRightSide", u"Right Side");
    return CLocalizedString::LookupByName(u"IDS_Title_JobLeftSide", u"Left Side");
}

// Also called with -1, which makes the page for a side without a folder.
void CJobSideToolbarButton::AddFileSysIcon(int nIndex) {
    m_pIconSelector->AddPage(KrMakeFsKindIcon(nIndex, false, false), PageKey(nIndex));
}

// Updates icon, name, URL line, disk bar, tooltip and accessible name together, so that they
// describe the same folder. An empty folder turns the pane into a prompt to choose one.
void CJobSideToolbarButton::SetUrl(const CStringW& sFolder) {
    if (!m_pPane)
        return;
    // The folder may be a plain path, so it is made a URL before the lookup. A negative index
    // stands for no file system.
    const int index = sFolder.IsEmpty() ? -1 : KrFindFileSysIndexByUrl(KrPathToUrl(sFolder));
    // Icon pages are made on first use and then kept. The first folder with index 3 fails to
    // select "3", adds that page and selects it; later ones find it at once.
    if (!m_pIconSelector->SelectKey(PageKey(index))) {
        AddFileSysIcon(index);
        m_pIconSelector->SelectKey(PageKey(index));
    }
    const CStringW title = SideTitle();
    if (sFolder.IsEmpty()) {
        const CStringW hint = BrowseHint();
        m_pNameText->SetText(hint);
        SetTooltip(m_pPane, hint);
        // With no folder there is nothing to show in these two rows; the branch for a real folder
        // makes them visible again.
        m_pUrlText->SetVisible(false);
        m_pDiskBar->SetVisible(false);
        m_pPane->SetProperty(NerUIProp::AccName, title + u"\n" + hint);
        return;
    }
    m_pUrlText->SetVisible(true);
    m_pDiskBar->SetVisible(true);
    // Stays empty when the index is negative or has no prototype. The name line is then blank, but
    // the folder itself is still shown.
    CStringW name;
    if (index >= 0) {
        if (KrFileSys* proto = KrGetFileSysPrototype(static_cast<unsigned>(index)))
            name = proto->GetFsString(kKrPropDisplayName);
    }
    m_pNameText->SetText(name);
    // The folder may carry its password: none of the texts a user or a screen reader gets
    // shows it.
    const CStringW display = NerMaskUrlPasswords(KrUrlToLocalPath(sFolder));
    // SetStatusText() reads this text back with GetUrl() for its tooltips, so it must be the
    // masked form; passing sFolder would carry a password there.
    m_pUrlText->SetUrl(display);
    SetTooltip(m_pPane, display);
    m_pPane->SetProperty(NerUIProp::AccName, title + u"\n" + name + u"\n" + display);
}

// The tooltip repeats the status below the folder because the status line itself may be cut short
// with an ellipsis.
void CJobSideToolbarButton::SetStatusText(const CStringW& sText) {
    if (!m_pPane)
        return;
    if (sText.IsEmpty()) {
        m_pStatusText->SetVisible(false);
        // Drops the earlier status from the tooltip and leaves the folder alone.
        SetTooltip(m_pPane, m_pUrlText->GetUrl());
        return;
    }
    // A view's status may quote a folder's URL.
    const CStringW text = NerMaskUrlPasswords(sText);
    m_pStatusText->SetText(text);
    m_pStatusText->SetVisible(true);
    SetTooltip(m_pPane, m_pUrlText->GetUrl() + u"\n" + text);
}

// The bar takes -1 for figures that are not known, while the record uses kKrDiskUnknown. One
// unknown figure, total or free, blanks all three, since the used share needs both.
void CJobSideToolbarButton::SetDiskSpace(const KrSideDiskSpace& disk) {
    if (m_pDiskBar == nullptr)
        return;
    if (disk.m_nTotal == kKrDiskUnknown || disk.m_nFree == kKrDiskUnknown)
        m_pDiskBar->SetValues(-1, -1, -1);
    else
        m_pDiskBar->SetValues(disk.m_nTotal, disk.m_nFree, disk.m_nRequired);
}

// Clears hMenu first, so a frame that makes no menu leaves it null and the result is false. A menu
// that was made belongs to the caller, who must destroy it.
bool CJobSideToolbarButton::BuildSideMenu(HMENU& hMenu) {
    hMenu = nullptr;
    if (m_pFrame == nullptr)
        return false;
    m_pFrame->BuildSideMenu(GetSide(), hMenu);
    return hMenu != nullptr;
}

// TrackPopupMenu() returns only once the menu is closed, so the menu can be destroyed and the
// tooltip restored right after it. The chosen command goes to m_hWndMain as a message, not through
// the return value.
bool CJobSideToolbarButton::OnContextMenu(CNerUIEvent& ev) {
    if (!m_pPane)
        return false;
    // The pane's tooltip would cover the menu: it is taken away while the menu is up.
    const CNerUITextID saved = m_pPane->GetTooltipText();
    m_pPane->SetTooltipText(CNerUITextID());
    HMENU menu = nullptr;
    if (BuildSideMenu(menu) && menu != nullptr) {
        ::TrackPopupMenu(menu, TPM_HORPOSANIMATION, ev.m_ptX, ev.m_ptY, 0, m_hWndMain, nullptr);
        ::DestroyMenu(menu);
    }
    m_pPane->SetTooltipText(saved);
    return true;
}

} // namespace NER
