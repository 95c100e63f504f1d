// The direction drop-down: its content and its two choices.
#include "korvelan/main-window/direction-dropdown.h"

#include "korvelan/main-window/main-frame.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/ui/ner-ui-table-builder.h"

namespace NER {

namespace {

// The title's colour; the choices keep the default colours.
constexpr COLORREF kTitleColour = RGB(103, 157, 222);
// A height no description reaches, so that only the width limits the measure.
constexpr int32_t kTallestProposal = 1 << 20;

} // namespace

int32_t KrWrappedTextHeight(CNerUIText* pText, int nWidth) {
    CNerUISize size(nWidth, kTallestProposal);
    return pText->GetCachedSize(size) ? size.cy : 0;
}

CJobDirectionDropdown::CJobDirectionDropdown(CMainFrameV10* pFrame) : m_pFrame(pFrame) {
    const UINT codePage = static_cast<UINT>(CLocalizedString::GetCodePage());
    m_fontTitle.InitDerived(codePage, 4, false);
    m_fontTitle.SetFace(u"Segoe UI Light");
    m_fontChoice.InitDerived(codePage, 3, false);
}

CNerUITablePaneBase* CJobDirectionDropdown::MakeChoice(int nIcon, const char16_t* szTitleKey,
                                                       const char16_t* szDescKey) {
    auto* title = new CNerUIText(CLocalizedString::LookupByName(szTitleKey, CStringW()));
    m_fontChoice.ApplyTo(title);
    auto* desc = new CNerUIText(CLocalizedString::LookupByName(szDescKey, CStringW()));
    desc->SetMultiline();
    desc->SetWrapWords();
    // A table row takes the height its element asks for without a width, one line of a wrapped
    // text: the description asks for the lines it takes at its cell's width.
    desc->SetProperty(NerUIProp::MinHeight, KrWrappedTextHeight(desc, kKrDirectionTextWidth));
    auto* texts = new CNerUITablePane();
    texts->GetTableBuilder().AddRow(title).AddRow(desc).SetCellWidth(kKrDirectionTextWidth).Done();

    auto* row = new CNerUITablePane();
    row->GetTableBuilder()
        .Add(new CKrMultiscaleIcon(nIcon, {16, 24, 32}, 24))
        .SetCellPadding(12, 0, 12, 0)
        .NoFill()
        .Add(texts)
        .Done();
    auto* choice = new CNerUITablePaneBase(row);
    choice->SetProperty(NerUIProp::Focusable, false);
    return choice;
}

void CJobDirectionDropdown::CreateContent() {
    if (m_pContent != nullptr)
        return;
    auto* title =
        new CNerUIText(CLocalizedString::LookupByName(u"Tip_Select_Direction", u"Select job direction"));
    m_fontTitle.ApplyTo(title);
    title->SetProperty(NerUIProp::ForegroundColor, static_cast<int32_t>(kTitleColour));

    m_pBackup = MakeChoice(kKrDirectionBackupIcon, u"Str_JobType_Backup", u"Str_JobDesc_Backup");
    m_pSync = MakeChoice(kKrDirectionSyncIcon, u"Str_JobType_Sync", u"Str_JobDesc_Sync");
    m_pBackup->OnClick(this, &CJobDirectionDropdown::OnChooseBackup);
    m_pSync->OnClick(this, &CJobDirectionDropdown::OnChooseSync);

    m_pContent = new CNerUITablePane();
    m_pContent->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, 2)
        .AddRow(title)
        .SetCellPadding(0, 2, 0, 2)
        .NoFill()
        .AddRow(m_pBackup)
        .AddRow(m_pSync)
        .Done();
    GetRootPane()->AddPage(m_pContent);
    GetRootPane()->AddEventHandler(NerUIEvent::Blur, new CNerSimpleEventHandlerT<CJobDirectionDropdown>(
                                                         this, &CJobDirectionDropdown::OnDismiss));
}

bool CJobDirectionDropdown::Choose(int32_t nDirection) {
    if (m_pFrame == nullptr) {
        NerAssertReport("MainFrm-v10", __LINE__, 0, u"FALSE", 0);
        return true;
    }
    m_pFrame->ChangeJobDirection(nDirection);
    if (m_hWnd != nullptr)
        ::ShowWindow(m_hWnd, SW_HIDE);
    return true;
}

bool CJobDirectionDropdown::OnChooseBackup() {
    return Choose(1);
}

bool CJobDirectionDropdown::OnChooseSync() {
    return Choose(0);
}

bool CJobDirectionDropdown::OnDismiss() {
    if (m_hWnd != nullptr)
        ::ShowWindow(m_hWnd, SW_HIDE);
    return true;
}

} // namespace NER
