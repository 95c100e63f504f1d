// The declarative side of an option form: the dialog's constructor describes its form through
// the builder, in reading order.
//
// Each Add operation makes one field (NerFormField.h and the kinds beside it), gives it its
// caption, tool tip and style classes (the kind's and the id's, ClassForId), puts its element
// into the current group and registers it with the form's view model together with its storage
// and converter; a variable given instead of a storage is bound through a
// CNerFormVariableStorage and must outlive the form. Groups nest: a field placed while no group
// is open opens a vertical root group, and the first group is never closed. Nothing is shown
// until BuildForm hands the root group's element to the dialog, after writing the default rules
// (NerFormStyle.h) and then the dialog's own rules into the window's style sheet.
//
// Selects, list selectors and radio groups show their items by position; the builder gives them
// an item value map, so that the storage sees the item's value.
//
// Threads: the UI thread that makes the dialog. The unique-id counter is process-wide without a
// lock: every caller is a UI thread.
#pragma once

#include <cstdint>

#include "portable/collections/ner-array.h"
#include "portable/collections/ner-list.h"
#include "portable/ui/ner-ui-style-sheet.h"
#include "windows-gui/gui/NerFormField.h"
#include "windows-gui/gui/NerFormListSelector.h"
#include "windows-gui/gui/NerFormNumericEdit.h"
#include "windows-gui/gui/NerFormRadioGroup.h"
#include "windows-gui/gui/NerFormViewModel.h"

namespace NER {

class CNerFormBuilder {
public:
    using IStorage = CNerFormViewModel::IStorage;
    using IValueConverter = CNerFormViewModel::IValueConverter;
    using IFieldValue = CNerFormViewModel::IFieldValue;
    using CItems = CNerArray<CNerFormItem>;

    explicit CNerFormBuilder(CNerForm* pForm);
    CNerFormBuilder(const CNerFormBuilder&) = delete;
    CNerFormBuilder& operator=(const CNerFormBuilder&) = delete;
    virtual ~CNerFormBuilder();

    // Called with the id at the start of every registration and AddElement.
    virtual void OnFieldAdded(const CNerUIVariant& id);

    // "NERFORM_UNIQUE_" and the next number of a process-wide counter (the first is 1).
    static CNerUIVariant NewUniqueId();
    // The style class of an id: a text id's own text (not for generated ones), NERFORM_CLASS_n
    // for an integer n, none otherwise.
    static CStringA ClassForId(const CNerUIVariant& id);

    // ---- fields ----
    // The button carries the command id as its control id.
    CNerFormButton* AddButton(int nCommandId, const CNerUITextID& caption, const CNerUITextID& tooltip);
    CNerFormCheckBox* AddCheckBox(const CNerUIVariant& id, bool* pVariable, const CNerUITextID& caption,
                                  const CNerUITextID& tooltip, IValueConverter* pConverter = nullptr);
    CNerFormCheckBox* AddCheckBox(const CNerUIVariant& id, int32_t* pVariable, const CNerUITextID& caption,
                                  const CNerUITextID& tooltip, IValueConverter* pConverter = nullptr);
    CNerFormCheckBox* AddCheckBox(const CNerUIVariant& id, IStorage* pStorage, const CNerUITextID& caption,
                                  const CNerUITextID& tooltip, IValueConverter* pConverter = nullptr);
    CNerFormEditBox* AddEditBox(const CNerUIVariant& id, CStringW* pVariable, const CNerUITextID& caption,
                                const CNerUITextID& tooltip, IValueConverter* pConverter = nullptr);
    // With a generated id.
    CNerFormEditBox* AddEditBox(CStringW* pVariable, const CNerUITextID& caption, const CNerUITextID& tooltip,
                                IValueConverter* pConverter = nullptr);
    // A UTF-8 variable.
    void AddEditBox(const CNerUIVariant& id, CStringA* pVariable, const CNerUITextID& caption,
                    const CNerUITextID& tooltip, IValueConverter* pConverter = nullptr);
    CNerFormEditBox* AddEditBox(const CNerUIVariant& id, IStorage* pStorage, const CNerUITextID& caption,
                                const CNerUITextID& tooltip, IValueConverter* pConverter = nullptr);
    CNerFormStatic* AddStatic(const CNerUITextID& text);
    CNerFormStatic* AddStatic(const CNerUIVariant& id, const CNerUITextID& text);
    CNerFormLink* AddLink(const CNerUITextID& caption, const CNerUITextID& tooltip, const CStringW& sTarget);
    CNerFormNumEditWithSpin* AddNumEditWithSpin(const CNerUIVariant& id, IStorage* pStorage,
                                                const CNerUITextID& caption, const CNerUITextID& tooltip,
                                                int32_t nMinimum, int32_t nMaximum);
    CNerFormSelect* AddSelect(const CNerUIVariant& id, int32_t* pVariable, const CNerUITextID& caption,
                              const CNerUITextID& tooltip, const CItems& items);
    CNerFormSelect* AddSelect(const CNerUIVariant& id, IStorage* pStorage, const CNerUITextID& caption,
                              const CNerUITextID& tooltip, const CItems& items);
    CNerFormListSelector* AddListSelector(const CNerUIVariant& id, CStringW* pVariable,
                                          const CNerUITextID& caption, const CNerUITextID& tooltip,
                                          const CItems& items);
    CNerFormListSelector* AddListSelector(const CNerUIVariant& id, IStorage* pStorage,
                                          const CNerUITextID& caption, const CNerUITextID& tooltip,
                                          const CItems& items);
    // Framed: the title is the frame's; otherwise it is the caption. One item per row.
    void AddRadioGroup(const CNerUIVariant& id, int32_t* pVariable, const CNerUITextID& title, bool bFramed,
                       const CNerUITextID& tooltip, const CItems& items);
    CNerFormRadioGroup* AddRadioGroup(const CNerUIVariant& id, IStorage* pStorage, const CNerUITextID& title,
                                      bool bFramed, const CNerUITextID& tooltip, const CItems& items);
    // Any element, laid out like a field; the view model does not learn the id.
    void AddElement(const CNerUIVariant& id, CNerUIElementBase* pElement);

    // ---- groups ----
    void BeginGroup(const CNerUIVariant& id, bool bTitled, const CNerUITextID& title, bool bVertical,
                    bool bScrollable);
    void BeginHGroup(const CNerUIVariant& id);
    void BeginHGroup();
    void BeginTitledHGroup(const CNerUITextID& title);
    void BeginVGroup(const CNerUIVariant& id);
    void BeginVGroup();
    void BeginTitledVGroup(const CNerUITextID& title);
    void BeginTitledVGroup(const CNerUIVariant& id, const CNerUITextID& title);
    // Closes the current group; the first group stays open.
    void EndGroup();

    // ---- the steps of every Add, for dialogs that make fields of their own ----
    void RegisterField(const CNerUIVariant& id, IStorage* pStorage, CNerFormField* pField,
                       IFieldValue* pValue, IValueConverter* pConverter, CNerUIElementBase* pElement,
                       bool bChangeNotification);
    void PlaceElement(CNerUIElementBase* pElement);

    // Fills a select (appending) or a list selector (replacing) placed earlier and gives the id
    // an item value map; false for any other id.
    bool SetItems(const CNerUIVariant& id, const CItems& items);

    // ---- style ----
    // Caption placement rules for a class in the form's own sheet (NerFormCaption).
    void SetCaptionPlacement(const CStringA& sKindClass, int nPlacement);
    void SetCaptionPlacement(const char* pszKindClass) { SetCaptionPlacement(CStringA(pszKindClass), 0); }
    CNerUIStyleSheet& GetStyleSheet() { return m_styleSheet; }
    // The root group's element, after the default rules (with bWithDefaults) and the form's own
    // sheet were appended to the sheet; null, writing nothing, when nothing was ever placed.
    CNerUIElementBase* BuildForm(CNerUIStyleSheet& sheet, bool bWithDefaults);

    CNerFormGroup* GetRootGroup() const { return m_pRootGroup; }
    CNerFormGroup* GetCurrentGroup() const { return m_groups.IsEmpty() ? nullptr : m_groups.GetTail(); }
    size_t GetGroupDepth() const { return m_groups.GetCount(); }

    // Puts captions of selects and numeric edits after their input; set before BuildForm.
    bool m_bCaptionAfterInput = false;

protected:
    // Pairs each value (item) with its position.
    CNerFormItemValueMap* MakeItemValueMap(const CNerArray<CNerUIVariant>& values);
    CNerFormItemValueMap* MakeItemValueMap(const CItems& items);
    // Caption and tool tip of a newly made field.
    void Describe(CNerFormField* pField, const CNerUITextID& caption, const CNerUITextID& tooltip);
    CNerFormCheckBox* AddCheckBoxTo(const CNerUIVariant& id, IStorage* pStorage, const CNerUITextID& caption,
                                    const CNerUITextID& tooltip, IValueConverter* pConverter);
    CNerFormEditBox* AddEditBoxTo(const CNerUIVariant& id, IStorage* pStorage, const CNerUITextID& caption,
                                  const CNerUITextID& tooltip, IValueConverter* pConverter);
    // A field with a storage and change notification, placed and registered.
    void RegisterBoundField(const CNerUIVariant& id, IStorage* pStorage, CNerFormField* pField,
                            IValueConverter* pConverter);

    CNerFormIdMap<CNerFormListSelector*> m_listSelectors;
    CNerFormIdMap<CNerFormSelect*> m_selects;
    // The item values of each select, in the order of its entries.
    CNerFormIdMap<CNerArray<CNerUIVariant>> m_selectValues;
    CNerFormIdMap<CNerFormRadioGroup*> m_radioGroups;
    CNerForm* m_form;
    CNerRefPtr<CNerFormGroup> m_pRootGroup;
    CNerList<CNerFormGroup*> m_groups;
    CNerUIStyleSheet m_styleSheet;
};

} // namespace NER

using NER::CNerFormBuilder;
