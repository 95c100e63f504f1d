// Element groups and radio groups.
//
// CNerUIElementGroups maps a group number to elements, to show, hide, enable or disable a whole
// group at once. CNerUIRadioGroup holds radio buttons at consecutive positions; exactly the
// current one is checked; moving the check goes to the neighbour at position +1 or -1 and stops
// at the ends (no wrap). CNerUIRadioButtonBase is the element side of a radio button: its check
// state and its focus rules (Tab enters a group at its checked button only; an arrow moves check
// and focus together).
//
// Threads: the UI thread of the tree.
#pragma once

#include <vector>

#include "portable/ui/ner-ui-element.h"

namespace NER {

class CNerUIRadioGroup;

class CNerUIElementGroups {
public:
    void Add(int nGroup, INerUIElement* pElement);
    void SetVisible(int nGroup, bool bVisible);
    void SetEnabled(int nGroup, bool bEnabled);
    int GetCount(int nGroup) const;

private:
    struct CEntry {
        int m_nGroup;
        CNerRefPtr<INerUIElement> m_pElement;
    };
    std::vector<CEntry> m_entries;
};

class CNerUIRadioButtonBase : public CNerUIElementBase {
public:
    CNerUIRadioButtonBase() = default;

    bool IsChecked() const { return m_bChecked; }
    // Sets the check mark alone; CNerUIRadioGroup::SetCurrent keeps the group consistent.
    void SetChecked(bool bChecked);
    CNerUIRadioGroup* GetGroup() const { return m_pGroup; }

    CNerUIVariant GetDefaultProperty(int id) override;
    INerUIElement* NavigateFocus(int nKind) override;
    INerUIElement* FindNextFocus(INerUIElement* pFrom, bool bForward, bool bArrow) override;
    CNerUIVariant GetValue() override { return CNerUIVariant(m_bChecked); }
    void SetValue(const CNerUIVariant& value) override { SetChecked(value.GetBool()); }

private:
    friend class CNerUIRadioGroup;
    CNerUIRadioGroup* m_pGroup = nullptr;
    bool m_bChecked = false;
};

class CNerUIRadioGroup {
public:
    CNerUIRadioGroup() = default;
    ~CNerUIRadioGroup();
    CNerUIRadioGroup(const CNerUIRadioGroup&) = delete;
    CNerUIRadioGroup& operator=(const CNerUIRadioGroup&) = delete;

    // Appends a button at the next position; false for null or a button of another group.
    bool Add(CNerUIRadioButtonBase* pButton);
    // Unchecks the old current button and checks the new one (null: none).
    void SetCurrent(CNerUIRadioButtonBase* pButton);
    CNerUIRadioButtonBase* GetCurrent() const { return m_pCurrent; }
    int IndexOf(const CNerUIRadioButtonBase* pButton) const;
    int GetCount() const { return static_cast<int>(m_buttons.size()); }
    // Moves the check from the button to its neighbour (forward: position + 1); false at the
    // first or last button or for a button not in the group.
    bool Move(CNerUIRadioButtonBase* pButton, bool bForward);
    CNerUIRadioButtonBase* GetButton(int nIndex) const;

private:
    std::vector<CNerRefPtr<CNerUIRadioButtonBase>> m_buttons;
    CNerUIRadioButtonBase* m_pCurrent = nullptr;
};

} // namespace NER

using NER::CNerUIElementGroups;
using NER::CNerUIRadioButtonBase;
using NER::CNerUIRadioGroup;
