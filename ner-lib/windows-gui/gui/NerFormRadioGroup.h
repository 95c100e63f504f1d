// The radio group field of the option forms: one radio button per item, of which the user
// chooses one.
//
// Each item is a small pane holding its radio button and an empty extension pane, into which a
// dialog may put fields that belong to that choice; where the extension stands beside the button
// is the style rules' (NerFormAddRadioGroupRules, NerFormStyle.h). The field's value is the
// position of the chosen item (undefined before anything was chosen); the form's item value map
// turns positions into item values and back. A click on another item reports a change once;
// SetValue and a click on the chosen item report nothing. The arrow keys move the choice as a
// click does (the toolkit moves the check and the focus together).
//
// Threads: the UI thread of the form's window.
#pragma once

#include <vector>

#include "portable/collections/ner-array.h"
#include "portable/ui/ner-ui-groups.h"
#include "windows-gui/gui/NerFormField.h"

namespace NER {

class CNerFormRadioGroup : public CNerFormField {
public:
    CNerFormRadioGroup(const CStringA& sIdClass, const CNerArray<CNerFormItem>& items, bool bOneItemPerRow);
    ~CNerFormRadioGroup() override;

    CNerUIElementBase* CreateElement() override;
    // The chosen item's position; undefined while none is chosen.
    void GetValue(CNerUIVariant& value) override;
    // The value read as an integer chooses that item; a position outside the items is ignored.
    void SetValue(const CNerUIVariant& value) override;

    int GetItemCount() const { return static_cast<int>(m_entries.size()); }
    CNerUIRadioButton* GetButton(int nIndex) const;
    // The pane a dialog fills with the fields of the item's choice; null outside the items.
    CNerUITablePane* GetExtensionPane(int nIndex) const;
    CNerUITablePane* GetItemsPane() const { return m_pItemsPane; }
    // The pane that holds caption and items once the element is made (the builder gives it a
    // group-box title for a framed group); null before.
    CNerUITablePane* GetWrapperPane() const { return m_pWrapperPane; }
    CNerUIText* GetCaptionElement() const { return m_pCaption; }
    CNerUIRadioGroup& GetRadioGroup() { return m_group; }

protected:
    struct CEntry {
        CNerFormRadioGroup* m_pOwner = nullptr;
        CNerRefPtr<CNerUIRadioButton> m_pButton;
        CNerRefPtr<CNerUITablePane> m_pExtension;
        // The handlers' target: one entry, which never moves once the field is made.
        bool OnClick();
        bool OnFocus();
    };

    void ApplyCaption(const CStringW& sText) override;
    // The caption and every item's button; the extension panes hold fields of their own.
    void EnableParts(bool bEnable) override;
    bool OnItemClicked(CEntry& entry);
    // Tells the form when the group's current button is another than the one it last saw.
    void ReportChoice();

    CNerRefPtr<CNerUIText> m_pCaption;
    CNerRefPtr<CNerUITablePane> m_pWrapperPane;
    CNerRefPtr<CNerUITablePane> m_pItemsPane;
    // Made once with the items' number and never resized: the click handlers point into it.
    std::vector<CEntry> m_entries;
    CNerUIRadioGroup m_group;
    // The button the form last saw chosen: the toolkit moves its group's check before the click
    // reaches the field, so the change is told by comparing with this one.
    CNerUIRadioButtonBase* m_pChosen = nullptr;
};

CNerFormRadioGroup* NerFormCreateRadioGroup(const CStringA& sIdClass, const CNerArray<CNerFormItem>& items,
                                            bool bOneItemPerRow);

} // namespace NER

using NER::CNerFormRadioGroup;
using NER::NerFormCreateRadioGroup;
