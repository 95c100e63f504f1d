// The list selector: a vertical list of small item panes (an icon and a text) of which the user
// chooses one, and its form field.
//
// CNerUIListSelector is a list pane whose rows are CNerUIListSelectorItem panes. The chosen
// entry and the entry under the mouse show only through style classes
// ("NERUI_LISTSELECTOR_ITEM_SELECTED", "NERUI_LISTSELECTOR_ITEM_HILIGHTED"), so their look is
// the style rules'. A click on an item or the up and down arrow keys move the selection and
// raise a bubbling "OnChange" on the list when it moved; SelectItem, Select and the field's
// SetValue raise nothing.
//
// CNerFormListSelector is the form field: a caption beside the list, whose value is the chosen
// row's position (the builder's item value map turns it into the item's value).
//
// Threads: the UI thread of the form's window.
#pragma once

#include "portable/collections/ner-array.h"
#include "windows-gui/gui/NerFormField.h"
#include "windows-gui/ui/NerUIListPane.h"

namespace NER {

class CNerUIListSelector;

class CNerUIListSelectorItem : public CNerUITablePane {
public:
    explicit CNerUIListSelectorItem(CNerUIListSelector* pOwner);
    CNerUIListSelector* GetOwner() const { return m_pOwner; }

protected:
    bool OnMouse(CNerUIEvent& event);

    // Not counted: the list holds its items.
    CNerUIListSelector* m_pOwner;
};

class CNerUIListSelector : public CNerUIListPane {
public:
    CNerUIListSelector();
    ~CNerUIListSelector() override;

    // Moves the selected look to the row's item; true when anything changed.
    bool SelectItem(int nRow);
    // SelectItem, and when it changed something the row becomes current and is scrolled into
    // view.
    bool Select(int nRow);
    // A new empty item as the next row.
    CNerUIListSelectorItem* AddItem();
    // The item of a row, null when the row has none.
    CNerUIListSelectorItem* GetItemAt(int nRow) const;
    CNerUIListSelectorItem* GetSelectedItem() const { return m_pSelected; }

protected:
    bool OnListFocus();
    bool OnListKey(CNerUIEvent& event);

    CNerRefPtr<CNerUIListSelectorItem> m_pSelected;
};

class CNerFormListSelector : public CNerFormField {
public:
    explicit CNerFormListSelector(const CStringA& sIdClass);
    CNerUIElementBase* CreateElement() override;
    // The current row as an integer; undefined without one.
    void GetValue(CNerUIVariant& value) override;
    // Only an integer row inside the list has an effect; no change is reported.
    void SetValue(const CNerUIVariant& value) override;
    // One item per record: its image (or a hidden spacer) and its text.
    void SetItems(const CNerArray<CNerFormItem>& items);
    CNerUIText* GetCaptionElement() const { return m_pCaption; }
    CNerUIListSelector* GetList() const { return m_pList; }

protected:
    void ApplyCaption(const CStringW& sText) override;
    void EnableParts(bool bEnable) override;

    CNerRefPtr<CNerUIText> m_pCaption;
    CNerRefPtr<CNerUIListSelector> m_pList;
};

CNerFormListSelector* NerFormCreateListSelector(const CStringA& sIdClass);

} // namespace NER

using NER::CNerFormListSelector;
using NER::CNerUIListSelector;
using NER::CNerUIListSelectorItem;
using NER::NerFormCreateListSelector;
