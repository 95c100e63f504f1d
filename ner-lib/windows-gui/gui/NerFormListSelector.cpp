#include "windows-gui/gui/NerFormListSelector.h"

#include "portable/collections/ner-signal.h"
#include "portable/ui/ner-ui-container.h"

namespace NER {

namespace {

const char* const kSelected = "NERUI_LISTSELECTOR_ITEM_SELECTED";
const char* const kHighlighted = "NERUI_LISTSELECTOR_ITEM_HILIGHTED";

constexpr uint32_t kVkUp = 0x26;
constexpr uint32_t kVkDown = 0x28;

} // namespace

// ---- items ---------------------------------------------------------------------------------

CNerUIListSelectorItem::CNerUIListSelectorItem(CNerUIListSelector* pOwner) : m_pOwner(pOwner) {
    AddClassQuiet("NERUI_LISTSELECTOR_ITEM");
    AddEventHandler(NerUIEvent::Mouse, new CNer1ArgEventHandlerT<CNerUIListSelectorItem, CNerUIEvent&>(
                                           this, &CNerUIListSelectorItem::OnMouse));
}

bool CNerUIListSelectorItem::OnMouse(CNerUIEvent& event) {
    if (m_pOwner == nullptr || event.m_nType != NerUIEvent::Mouse)
        return false;
    if (event.m_nMouseKind == NerUIEvent::MouseButton) {
        if (event.m_nButton != 1 || event.m_bDown == 0)
            return false;
        if (m_pOwner->Select(m_pOwner->IndexOf(this)))
            m_pOwner->RaiseEvent(NerUIEvent::Change, true);
        return true;
    }
    if (event.m_nMouseKind == NerUIEvent::MouseEnter || event.m_nMouseKind == NerUIEvent::MouseLeave) {
        const int nRow = m_pOwner->IndexOf(this);
        if (nRow < 0 || nRow == m_pOwner->GetCurrentIndex())
            return false;
        if (event.m_nMouseKind == NerUIEvent::MouseEnter)
            AddClass(kHighlighted);
        else
            RemoveClass(kHighlighted);
    }
    return false;
}

// ---- the list ------------------------------------------------------------------------------

CNerUIListSelector::CNerUIListSelector() {
    AddClassQuiet("NERUI_LISTSELECTOR");
    SetProperty(NerUIProp::Focusable, true);
    SetProperty(NerUIProp::WantArrows, true);
    AddEventHandler(NerUIEvent::Focus,
                    new CNerSimpleEventHandlerT<CNerUIListSelector>(this, &CNerUIListSelector::OnListFocus));
    AddEventHandler(NerUIEvent::Key, new CNer1ArgEventHandlerT<CNerUIListSelector, CNerUIEvent&>(
                                         this, &CNerUIListSelector::OnListKey));
}

CNerUIListSelector::~CNerUIListSelector() {
    m_pSelected = nullptr;
}

CNerUIListSelectorItem* CNerUIListSelector::GetItemAt(int nRow) const {
    if (nRow < 0 || nRow >= GetCount())
        return nullptr;
    return dynamic_cast<CNerUIListSelectorItem*>(GetRowElement(nRow, 0));
}

bool CNerUIListSelector::SelectItem(int nRow) {
    CNerUIListSelectorItem* pItem = GetItemAt(nRow);
    if (pItem == nullptr || pItem == m_pSelected)
        return false;
    if (m_pSelected != nullptr)
        m_pSelected->RemoveClass(kSelected);
    const char* const add[] = {kSelected};
    const char* const remove[] = {kHighlighted};
    pItem->ChangeClasses(add, 1, remove, 1);
    m_pSelected = pItem;
    return true;
}

bool CNerUIListSelector::Select(int nRow) {
    if (!SelectItem(nRow))
        return false;
    SetCurrentIndex(nRow);
    EnsureVisible(nRow);
    return true;
}

CNerUIListSelectorItem* CNerUIListSelector::AddItem() {
    auto* pItem = new CNerUIListSelectorItem(this);
    // Each item ends its table row: without it every item lands beside the last one.
    AppendRow().Add(pItem).EndRow();
    CloseLastRow();
    return pItem;
}

bool CNerUIListSelector::OnListFocus() {
    if (SelectItem(GetCurrentIndex()))
        RaiseEvent(NerUIEvent::Change, true);
    return false;
}

// Both arrows are answered as handled even where they cannot move, so the focus stays here.
bool CNerUIListSelector::OnListKey(CNerUIEvent& event) {
    if (event.m_bDown == 0 || (event.m_nVirtualKey != kVkDown && event.m_nVirtualKey != kVkUp))
        return false;
    const int nCurrent = GetCurrentIndex();
    const int nCount = GetCount();
    int nTarget = -1;
    if (event.m_nVirtualKey == kVkDown && nCurrent >= 0 && nCurrent < nCount - 1)
        nTarget = nCurrent + 1;
    else if (event.m_nVirtualKey == kVkUp && nCurrent >= 1 && nCurrent < nCount)
        nTarget = nCurrent - 1;
    if (nTarget >= 0 && Select(nTarget))
        RaiseEvent(NerUIEvent::Change, true);
    return true;
}

// ---- the field -----------------------------------------------------------------------------

CNerFormListSelector::CNerFormListSelector(const CStringA& sIdClass)
    : CNerFormField("NERFORM_LISTSELECTOR", sIdClass), m_pCaption(new CNerUIText()),
      m_pList(new CNerUIListSelector()) {
    // The items sit in the list's own window; the item rules must reach them there.
    NerFormRestyleContentWhenCreated(m_pList);
}

CNerUIElementBase* CNerFormListSelector::CreateElement() {
    CNerUITablePane* pWrapper = nullptr;
    return NerFormMakeFieldLayout(m_pCaption, m_pList, &pWrapper);
}

void CNerFormListSelector::GetValue(CNerUIVariant& value) {
    const int nRow = m_pList->GetCurrentIndex();
    value = nRow >= 0 ? CNerUIVariant(nRow) : CNerUIVariant();
}

void CNerFormListSelector::SetValue(const CNerUIVariant& value) {
    if (value.GetType() != CNerUIVariant::enInt)
        return;
    const int nRow = value.GetInt();
    if (nRow < 0 || nRow >= m_pList->GetCount())
        return;
    m_pList->Select(nRow);
    m_pList->EnsureVisible(nRow);
}

void CNerFormListSelector::SetItems(const CNerArray<CNerFormItem>& items) {
    for (size_t i = 0; i < items.GetCount(); ++i) {
        const CNerFormItem& record = items[i];
        CNerUIListSelectorItem* pItem = m_pList->AddItem();
        CNerUIElementBase* pImage = nullptr;
        if (record.m_pImage != nullptr) {
            auto* pPicture = new CNerUIPicture();
            pPicture->SetImage(record.CloneImage(), true);
            pPicture->AddClass("NERFORM_LISTSELECTOR_ITEM_IMAGE");
            pImage = pPicture;
        } else {
            pImage = new CNerUISpace();
            pImage->SetVisible(false);
        }
        auto* pText = new CNerUIText(record.m_sText);
        pText->AddClass("NERFORM_LISTSELECTOR_ITEM_TEXT");
        pItem->GetTableBuilder().Add(pImage).Add(pText).Done();
    }
}

void CNerFormListSelector::ApplyCaption(const CStringW& sText) {
    ShowCaptionText(m_pCaption, sText);
}

void CNerFormListSelector::EnableParts(bool bEnable) {
    EnablePart(m_pCaption, bEnable);
    EnablePart(m_pList, bEnable);
}

CNerFormListSelector* NerFormCreateListSelector(const CStringA& sIdClass) {
    return new CNerFormListSelector(sIdClass);
}

} // namespace NER
