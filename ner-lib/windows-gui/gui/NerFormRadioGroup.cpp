#include "windows-gui/gui/NerFormRadioGroup.h"

#include "portable/base/ner-base.h"

namespace NER {

CNerFormRadioGroup::CNerFormRadioGroup(const CStringA& sIdClass, const CNerArray<CNerFormItem>& items,
                                       bool bOneItemPerRow)
    : CNerFormField("NERFORM_RADIOGROUP", sIdClass), m_pCaption(new CNerUIText()),
      m_pItemsPane(new CNerUITablePane()), m_entries(static_cast<size_t>(items.GetCount())) {
    CNerUITableBuilder& rows = m_pItemsPane->GetTableBuilder();
    for (size_t i = 0; i < items.GetCount(); ++i) {
        const CNerFormItem& item = items[i];
        CEntry& entry = m_entries[i];
        entry.m_pOwner = this;
        entry.m_pExtension = new CNerUITablePane();
        entry.m_pExtension->AddClass("NERFORM_RADIOGROUP_ITEM_EXTENSION");

        CNerRefPtr<CNerUIRadioButton> button(new CNerUIRadioButton(item.m_sText));
        button->AddEventHandler(NerUIEvent::Click,
                                new CNerSimpleEventHandlerT<CEntry>(&entry, &CEntry::OnClick));
        button->AddEventHandler(NerUIEvent::Focus,
                                new CNerSimpleEventHandlerT<CEntry>(&entry, &CEntry::OnFocus));
        CNerRefPtr<CNerUITablePane> itemPane(new CNerUITablePane());
        itemPane->AddClass("NERFORM_RADIOGROUP_ITEM");
        itemPane->GetTableBuilder().Add(button).Add(entry.m_pExtension).Done();

        rows.Add(itemPane).FillWidth();
        button->AddClass("NERFORM_RADIOGROUP_ITEM_BUTTON");
        if (bOneItemPerRow)
            rows.EndRow();
        if (!item.m_sTooltip.IsEmpty())
            button->SetTooltipText(item.m_sTooltip);
        m_group.Add(button);
        entry.m_pButton = button;
    }
    rows.Done();
}

CNerFormRadioGroup::~CNerFormRadioGroup() = default;

CNerUIElementBase* CNerFormRadioGroup::CreateElement() {
    CNerUITablePane* pWrapper = nullptr;
    CNerUIElementBase* pElement = NerFormMakeFieldLayout(m_pCaption, m_pItemsPane, &pWrapper);
    m_pWrapperPane = pWrapper;
    if (m_pWrapperPane == nullptr)
        NerAssertReport("ner-forms", 1983, 0, u"group_pane", 0);
    return pElement;
}

void CNerFormRadioGroup::GetValue(CNerUIVariant& value) {
    value = CNerUIVariant();
    CNerUIRadioButtonBase* pCurrent = m_group.GetCurrent();
    if (pCurrent == nullptr)
        return;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].m_pButton.p == pCurrent) {
            value = CNerUIVariant(static_cast<int>(i));
            return;
        }
    }
}

void CNerFormRadioGroup::SetValue(const CNerUIVariant& value) {
    int32_t nPosition = value.GetInt();
    if (nPosition < 0 || nPosition >= GetItemCount())
        return;
    CNerUIRadioButton* pButton = m_entries[static_cast<size_t>(nPosition)].m_pButton;
    m_group.SetCurrent(pButton);
    m_pChosen = pButton;
}

CNerUIRadioButton* CNerFormRadioGroup::GetButton(int nIndex) const {
    return nIndex >= 0 && nIndex < GetItemCount() ? m_entries[static_cast<size_t>(nIndex)].m_pButton.p
                                                  : nullptr;
}

CNerUITablePane* CNerFormRadioGroup::GetExtensionPane(int nIndex) const {
    return nIndex >= 0 && nIndex < GetItemCount() ? m_entries[static_cast<size_t>(nIndex)].m_pExtension.p
                                                  : nullptr;
}

void CNerFormRadioGroup::ApplyCaption(const CStringW& sText) {
    ShowCaptionText(m_pCaption, sText);
}

void CNerFormRadioGroup::EnableParts(bool bEnable) {
    EnablePart(m_pCaption, bEnable);
    for (CEntry& entry : m_entries)
        EnablePart(entry.m_pButton, bEnable);
}

bool CNerFormRadioGroup::CEntry::OnClick() {
    return m_pOwner->OnItemClicked(*this);
}

bool CNerFormRadioGroup::CEntry::OnFocus() {
    // The arrow keys move the check and the focus together, without a click.
    m_pOwner->ReportChoice();
    return false;
}

bool CNerFormRadioGroup::OnItemClicked(CEntry& entry) {
    m_group.SetCurrent(entry.m_pButton);
    ReportChoice();
    return false;
}

void CNerFormRadioGroup::ReportChoice() {
    CNerUIRadioButtonBase* pCurrent = m_group.GetCurrent();
    if (pCurrent == nullptr || pCurrent == m_pChosen)
        return;
    m_pChosen = pCurrent;
    NotifyChanged();
}

CNerFormRadioGroup* NerFormCreateRadioGroup(const CStringA& sIdClass, const CNerArray<CNerFormItem>& items,
                                            bool bOneItemPerRow) {
    return new CNerFormRadioGroup(sIdClass, items, bOneItemPerRow);
}

} // namespace NER
