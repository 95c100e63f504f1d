// The tip pane: its layout, its colours and the clicks it hands to the selector.
#include "korvelan/sync-tree-view/tip-pane.h"

#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "portable/base/ner-localize.h"
#include "windows-gui/ui/NerUIThemeParts.h"

namespace NER {

const KrTipChoiceDef g_aKrTipChoices[KR_TIP_CHOICE_COUNT] = {
    {528, u"Str_LeftSideWins", u"Left Side Wins", 255, 1},
    {529, u"Str_RightSideWins", u"Right Side Wins", 202, 2},
    {530, u"Str_NewerFileWins", u"Newer Files Win", 217, 0},
};

namespace {

constexpr int kGap = 6;

} // namespace

KrTipPaneV10::KrTipPaneV10(CSyncTreeDlgSelector* pOwner) : m_pOwner(pOwner) {
    m_linkFont.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
    m_linkFont.SetUnderline(true);

    m_pMessage = new CNerUIText();
    m_pMessage->SetProperty(NerUIProp::Multiline, true);
    m_pMessage->SetProperty(NerUIProp::WordWrap, true);
    m_pClose = new CNerUIPicture();
    m_pClose->SetPartKind(NerUIPartKind::SmallCloseButton);
    m_pClose->SetHotTracking(true);
    m_pClose->SetPressTracking(true);
    m_pClose->OnClick(this, &KrTipPaneV10::OnCloseClick);

    auto* top = new CNerUITablePane();
    top->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, kGap)
        .SetProperty(NerUIProp::ColumnGap, kGap)
        .Add(m_pMessage)
        .FillWidth()
        .NoVerticalFill()
        .Add(m_pClose)
        .NoFill()
        .Done();

    m_pChoiceRow = new CNerUITablePane();
    CNerUITableBuilder& row = m_pChoiceRow->GetTableBuilder();
    row.SetProperty(NerUIProp::RowGap, kGap).SetProperty(NerUIProp::ColumnGap, kGap);
    for (int i = 0; i < KR_TIP_CHOICE_COUNT; ++i)
        row.Add(MakeChoiceButton(i));
    row.Done();

    m_pCheckBox = new CNerUICheckBox();
    m_pCheckBox->SetVisible(false);

    auto* inner = new CNerUITablePane();
    inner->GetTableBuilder()
        .SetProperty(NerUIProp::RowGap, kGap)
        .AddRow(top)
        .FillWidth()
        .AddRow(m_pChoiceRow)
        .FillWidth()
        .AddRow(m_pCheckBox)
        .FillWidth()
        .Done();

    NerUISetPadding4(this, kGap);
    GetTableBuilder().AddRow(inner).FillWidth().Done();
    SetBackgroundColor(0);
    SetVisible(false);
}

KrTipPaneV10::~KrTipPaneV10() = default;

CNerUITablePaneBase* KrTipPaneV10::MakeChoiceButton(int nIndex) {
    const KrTipChoiceDef& def = g_aKrTipChoices[nIndex];
    auto* icon = new CKrMultiscaleIcon(def.m_nIconId, std::vector<int>{16, 32}, 16);
    auto* text =
        new CNerUIText(CLocalizedString::LookupByName(CStringW(def.m_szKey), CStringW(def.m_szEnglish)));
    text->SetProperty(NerUIProp::Multiline, false);
    text->SetProperty(NerUIProp::WordWrap, false);
    m_linkFont.ApplyTo(text);

    auto* inner = new CNerUITablePane();
    inner->GetTableBuilder()
        .SetProperty(NerUIProp::ColumnGap, 2)
        .Add(icon)
        .NoFill()
        .Add(text)
        .NoVerticalFill()
        .Done();
    auto* button = new CNerUITablePaneBase(inner);
    button->SetPartKind(NerUIPartKind::ToolbarButton);
    button->SetHotTracking(true);
    button->SetPressTracking(true);
    button->SetProperty(NerUIProp::Focusable, false);
    button->SetProperty(NerUIProp::AccRole, static_cast<int32_t>(ROLE_SYSTEM_PUSHBUTTON));
    using Handler = bool (KrTipPaneV10::*)();
    static constexpr Handler kClicks[KR_TIP_CHOICE_COUNT] = {
        &KrTipPaneV10::OnLeftSideWinsClick,
        &KrTipPaneV10::OnRightSideWinsClick,
        &KrTipPaneV10::OnNewerFilesWinClick,
    };
    button->OnClick(this, kClicks[nIndex]);
    m_apChoices[nIndex] = button;
    return button;
}

void KrTipPaneV10::SetShown(bool bShown) {
    m_bShown = bShown;
    SetVisible(bShown);
}

void KrTipPaneV10::SetMessage(const CStringW& sText) {
    m_pMessage->SetText(sText);
}

CStringW KrTipPaneV10::GetMessage() const {
    return m_pMessage->GetText();
}

void KrTipPaneV10::SetBackgroundColor(COLORREF clr) {
    m_clrText = RGB(0, 0, 0);
    m_clrBack = clr == 0 ? ::GetSysColor(COLOR_INFOBK) : clr;
    SetProperty(NerUIProp::ForegroundColor, static_cast<int>(m_clrText));
    SetProperty(NerUIProp::BackgroundColor, static_cast<int>(m_clrBack));
    Refresh(NerUIRefresh::Repaint | NerUIRefresh::Children);
}

void KrTipPaneV10::ShowChoices(bool bShow) {
    for (CNerUITablePaneBase* choice : m_apChoices)
        choice->SetVisible(bShow);
}

void KrTipPaneV10::ShowCheckBox(const CStringW& sText, bool bChecked) {
    m_pCheckBox->SetVisible(true);
    m_pCheckBox->SetText(sText);
    m_pCheckBox->SetCheck(bChecked);
}

void KrTipPaneV10::HideCheckBox() {
    m_pCheckBox->SetVisible(false);
}

bool KrTipPaneV10::IsCheckBoxChecked() const {
    return m_pCheckBox->IsVisible() && m_pCheckBox->IsChecked();
}

bool KrTipPaneV10::OnChoice(int nIndex) {
    if (m_pOwner != nullptr)
        m_pOwner->ResolveAllConflicts(g_aKrTipChoices[nIndex].m_nResolve);
    return true;
}

bool KrTipPaneV10::OnCloseClick() {
    if (m_pOwner != nullptr)
        m_pOwner->CloseTip();
    return true;
}

} // namespace NER
