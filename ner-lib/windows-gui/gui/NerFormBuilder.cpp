/*
 * Turns a dialog's sequence of Add and Begin calls into a tree of groups and fields, and tells the
 * form which storage, value interface and converter belong to each id. The Add methods that make
 * fields end in RegisterField, which puts the element into the group at the tail of m_groups,
 * wires up change events and passes the parts to the form; AddElement stops after the placing.
 * Selects and list selectors are also kept by id, because SetItems looks them up there to fill
 * them and to give the form a new converter. A field must therefore be registered before its items
 * are set, and BuildForm comes last, since it copies out the style rules collected up to then.
 */
#include "windows-gui/gui/NerFormBuilder.h"

#include "portable/base/ner-base.h"
#include "portable/system/ner-textconv.h"
#include "windows-gui/gui/NerFormStyle.h"

namespace NER {

namespace {

const char16_t kUniquePrefix[] = u"NERFORM_UNIQUE_";

// Plain and unlocked: ids are made on UI threads only, and only while dialogs describe forms.
int32_t g_nUniqueCounter = 0;

// The array size includes the terminator, hence the -1, which leaves 15 characters. The test looks
// at the prefix alone, so a caller's own text id that starts this way counts as generated too and
// gets no style class.
bool IsGeneratedId(const CStringW& sText) {
    const int nPrefix = static_cast<int>(sizeof(kUniquePrefix) / sizeof(kUniquePrefix[0])) - 1;
    return sText.GetLength() >= nPrefix && sText.Left(nPrefix) == kUniquePrefix;
}

} // namespace

// The form is kept as a plain pointer and is not checked here. It must stay alive while the
// builder is used; a null form is reported at the first step that needs it.
CNerFormBuilder::CNerFormBuilder(CNerForm* pForm) : m_form(pForm) {}

CNerFormBuilder::~CNerFormBuilder() = default;

// Empty hook for derived builders. It runs before the element is placed and before the form learns
// the id, so an override can't rely on either. BeginGroup does not call it.
void CNerFormBuilder::OnFieldAdded(const CNerUIVariant&) {}

CNerUIVariant CNerFormBuilder::NewUniqueId() {
    ++g_nUniqueCounter;
    CStringW s;
    s.Format(u"%s%d", kUniquePrefix, g_nUniqueCounter);
    return CNerUIVariant(s);
}

// The result is empty for generated ids and for ids that are neither text nor integer; callers
// pass it on as it is, except AddElement, which then adds no class. The integer 1001 gives
// NERFORM_CLASS_1001.
CStringA CNerFormBuilder::ClassForId(const CNerUIVariant& id) {
    CStringA sClass;
    switch (id.GetType()) {
    case CNerUIVariant::enString:
        if (!IsGeneratedId(id.m_sValue))
            sClass = NerWideToUtf8(id.m_sValue);
        break;
    case CNerUIVariant::enInt:
        sClass.Format("NERFORM_CLASS_%d", id.m_nValue);
        break;
    default:
        break;
    }
    return sClass;
}

// ---- the steps of every Add ----

void CNerFormBuilder::RegisterField(const CNerUIVariant& id, IStorage* pStorage, CNerFormField* pField,
                                    IFieldValue* pValue, IValueConverter* pConverter,
                                    CNerUIElementBase* pElement, bool bChangeNotification) {
    // The hook comes first, so an override that places an element of its own puts it ahead of this
    // field in the same group.
    OnFieldAdded(id);
    PlaceElement(pElement);
    if (pStorage != nullptr && pStorage->IsReadOnly() && pElement != nullptr) {
        pElement->AddClass("NERFORM_FIELD_READONLY");
        // The class's Enabled reaches only the outer element; the field's own controls and
        // caption must not take input or look editable either.
        if (pField != nullptr)
            pField->SetEnabled(false);
    }
    // Buttons, statics and links pass false here; fields bound to a storage through
    // RegisterBoundField pass true.
    if (bChangeNotification) {
        if (m_form == nullptr) {
            NerAssertReport("ner-forms", 4052, 0, u"m_form", 0);
        } else if (pElement != nullptr) {
            // The context is requested before AddField below has seen this id, so the form must be
            // able to supply one for an id that is still unregistered. The handler calls OnChange
            // through this pointer, so the context has to live as long as the element can raise
            // the event.
            CNerFormViewModel::ChangeContext* pContext = m_form->GetChangeContext(id);
            pElement->AddEventHandler(NerUIEvent::Change,
                                      new CNerSimpleEventHandlerT<CNerFormViewModel::ChangeContext>(
                                          pContext, &CNerFormViewModel::ChangeContext::OnChange));
        }
    }
    // One part is enough to enter the id in the form, so a static with nothing but its field is
    // registered as well. With all four null the element is only placed.
    if (pStorage != nullptr || pField != nullptr || pValue != nullptr || pConverter != nullptr) {
        if (m_form == nullptr)
            NerAssertReport("ner-forms", 2946, 0, u"m_form", 0);
        else
            m_form->AddField(id, pStorage, pField, pValue, pConverter);
    }
}

// The implicit root is vertical, has no style class and is not registered with the form, unlike a
// group opened by BeginGroup. It stays in the list, so a group begun later nests inside it.
void CNerFormBuilder::PlaceElement(CNerUIElementBase* pElement) {
    if (m_groups.IsEmpty()) {
        m_pRootGroup = NerFormCreateGroup(CStringA(), true, false);
        // The list holds plain pointers; the reference that keeps the root alive is m_pRootGroup.
        m_groups.AddTail(m_pRootGroup.p);
    }
    m_groups.GetTail()->AddChild(pElement);
}

void CNerFormBuilder::Describe(CNerFormField* pField, const CNerUITextID& caption,
                               const CNerUITextID& tooltip) {
    pField->SetCaption(caption);
    pField->SetTooltip(tooltip);
}

// pField must not be null, because its value interface and its element are both taken from it
// here. The converter may be null.
void CNerFormBuilder::RegisterBoundField(const CNerUIVariant& id, IStorage* pStorage, CNerFormField* pField,
                                         IValueConverter* pConverter) {
    RegisterField(id, pStorage, pField, pField->GetValueInterface(), pConverter, pField->GetElement(), true);
}

// The pairs run from value to position: the values 10, 20 and 40 give (10, 0), (20, 1) and (40,
// 2). An empty array gives a map without pairs. The new map is returned without a holder, so the
// caller should put it into a CNerRefPtr at once.
CNerFormItemValueMap* CNerFormBuilder::MakeItemValueMap(const CNerArray<CNerUIVariant>& values) {
    auto* pMap = new CNerFormItemValueMap();
    for (size_t i = 0; i < values.GetCount(); ++i)
        pMap->AddPair(values[i], CNerUIVariant(static_cast<int>(i)));
    return pMap;
}

// Reduces the items to their values and leaves the numbering to the other overload, so both count
// positions from 0 in the same way.
CNerFormItemValueMap* CNerFormBuilder::MakeItemValueMap(const CItems& items) {
    CNerArray<CNerUIVariant> values;
    for (size_t i = 0; i < items.GetCount(); ++i)
        values.Add(items[i].m_value);
    return MakeItemValueMap(values);
}

// ---- fields ----

CNerFormButton* CNerFormBuilder::AddButton(int nCommandId, const CNerUITextID& caption,
                                           const CNerUITextID& tooltip) {
    // The command number serves twice: as the form's id for the field, which also yields its style
    // class, and as the control id of the button itself.
    CNerUIVariant id(nCommandId);
    CNerRefPtr<CNerFormButton> pField(NerFormCreateButton(ClassForId(id)));
    Describe(pField, caption, tooltip);
    pField->GetButton()->SetID(nCommandId);
    RegisterField(id, nullptr, pField, pField->GetValueInterface(), nullptr, pField->GetElement(), false);
    return pField;
}

CNerFormCheckBox* CNerFormBuilder::AddCheckBoxTo(const CNerUIVariant& id, IStorage* pStorage,
                                                 const CNerUITextID& caption, const CNerUITextID& tooltip,
                                                 IValueConverter* pConverter) {
    // The variable overloads pass a storage straight from new that has no holder yet. This
    // reference owns it for the length of the call, so it is still released if nothing else keeps
    // it.
    CNerRefPtr<IStorage> pHeld(pStorage);
    CNerRefPtr<CNerFormCheckBox> pField(NerFormCreateCheckBox(ClassForId(id)));
    Describe(pField, caption, tooltip);
    RegisterBoundField(id, pStorage, pField, pConverter);
    return pField;
}

// The pointer type of the second argument picks the overload and with it the kind of storage. A
// bare nullptr would fit all three AddCheckBox forms equally well and not compile.
CNerFormCheckBox* CNerFormBuilder::AddCheckBox(const CNerUIVariant& id, bool* pVariable,
                                               const CNerUITextID& caption, const CNerUITextID& tooltip,
                                               IValueConverter* pConverter) {
    return AddCheckBoxTo(id, new CNerFormVariableStorage(pVariable), caption, tooltip, pConverter);
}

CNerFormCheckBox* CNerFormBuilder::AddCheckBox(const CNerUIVariant& id, int32_t* pVariable,
                                               const CNerUITextID& caption, const CNerUITextID& tooltip,
                                               IValueConverter* pConverter) {
    return AddCheckBoxTo(id, new CNerFormVariableStorage(pVariable), caption, tooltip, pConverter);
}

CNerFormCheckBox* CNerFormBuilder::AddCheckBox(const CNerUIVariant& id, IStorage* pStorage,
                                               const CNerUITextID& caption, const CNerUITextID& tooltip,
                                               IValueConverter* pConverter) {
    return AddCheckBoxTo(id, pStorage, caption, tooltip, pConverter);
}

CNerFormEditBox* CNerFormBuilder::AddEditBoxTo(const CNerUIVariant& id, IStorage* pStorage,
                                               const CNerUITextID& caption, const CNerUITextID& tooltip,
                                               IValueConverter* pConverter) {
    CNerRefPtr<IStorage> pHeld(pStorage);
    CNerRefPtr<CNerFormEditBox> pField(NerFormCreateEditBox(ClassForId(id)));
    Describe(pField, caption, tooltip);
    RegisterBoundField(id, pStorage, pField, pConverter);
    return pField;
}

CNerFormEditBox* CNerFormBuilder::AddEditBox(const CNerUIVariant& id, CStringW* pVariable,
                                             const CNerUITextID& caption, const CNerUITextID& tooltip,
                                             IValueConverter* pConverter) {
    return AddEditBoxTo(id, new CNerFormVariableStorage(pVariable), caption, tooltip, pConverter);
}

// The generated id is not handed back and gives no style class, so the returned field is the
// caller's direct way to this edit box.
CNerFormEditBox* CNerFormBuilder::AddEditBox(CStringW* pVariable, const CNerUITextID& caption,
                                             const CNerUITextID& tooltip, IValueConverter* pConverter) {
    return AddEditBox(NewUniqueId(), pVariable, caption, tooltip, pConverter);
}

// Returns nothing, unlike the other AddEditBox forms; a caller that needs the field has to use the
// IStorage form.
void CNerFormBuilder::AddEditBox(const CNerUIVariant& id, CStringA* pVariable, const CNerUITextID& caption,
                                 const CNerUITextID& tooltip, IValueConverter* pConverter) {
    AddEditBoxTo(id, new CNerFormVariableStorage(pVariable), caption, tooltip, pConverter);
}

CNerFormEditBox* CNerFormBuilder::AddEditBox(const CNerUIVariant& id, IStorage* pStorage,
                                             const CNerUITextID& caption, const CNerUITextID& tooltip,
                                             IValueConverter* pConverter) {
    return AddEditBoxTo(id, pStorage, caption, tooltip, pConverter);
}

CNerFormStatic* CNerFormBuilder::AddStatic(const CNerUITextID& text) {
    return AddStatic(NewUniqueId(), text);
}

// There is no storage and no value interface, so the form gets the field alone, with nothing to
// load or save. The picture is hidden, which leaves the text.
CNerFormStatic* CNerFormBuilder::AddStatic(const CNerUIVariant& id, const CNerUITextID& text) {
    CNerRefPtr<CNerFormStatic> pField(NerFormCreateStatic(ClassForId(id)));
    pField->SetCaption(text);
    pField->GetElement();
    pField->GetPicture()->SetVisible(false);
    RegisterField(id, nullptr, pField, nullptr, nullptr, pField->GetElement(), false);
    return pField;
}

// The id is made here, so a link can't be styled through an id class. Like a static, it is
// registered without a value.
CNerFormLink* CNerFormBuilder::AddLink(const CNerUITextID& caption, const CNerUITextID& tooltip,
                                       const CStringW& sTarget) {
    CNerUIVariant id = NewUniqueId();
    CNerRefPtr<CNerFormLink> pField(NerFormCreateLink(ClassForId(id)));
    Describe(pField, caption, tooltip);
    pField->SetUrl(sTarget);
    pField->GetPicture()->SetVisible(false);
    RegisterField(id, nullptr, pField, nullptr, nullptr, pField->GetElement(), false);
    return pField;
}

// The limits go only into the creation of the control. No converter is registered, and neither the
// order of the limits nor the stored value is checked here.
CNerFormNumEditWithSpin* CNerFormBuilder::AddNumEditWithSpin(const CNerUIVariant& id, IStorage* pStorage,
                                                             const CNerUITextID& caption,
                                                             const CNerUITextID& tooltip, int32_t nMinimum,
                                                             int32_t nMaximum) {
    CNerRefPtr<IStorage> pHeld(pStorage);
    CNerRefPtr<CNerFormNumEditWithSpin> pField(
        NerFormCreateNumEditWithSpin(ClassForId(id), nMinimum, nMaximum));
    Describe(pField, caption, tooltip);
    RegisterBoundField(id, pStorage, pField, nullptr);
    return pField;
}

CNerFormSelect* CNerFormBuilder::AddSelect(const CNerUIVariant& id, int32_t* pVariable,
                                           const CNerUITextID& caption, const CNerUITextID& tooltip,
                                           const CItems& items) {
    return AddSelect(id, new CNerFormVariableStorage(pVariable), caption, tooltip, items);
}

CNerFormSelect* CNerFormBuilder::AddSelect(const CNerUIVariant& id, IStorage* pStorage,
                                           const CNerUITextID& caption, const CNerUITextID& tooltip,
                                           const CItems& items) {
    CNerRefPtr<IStorage> pHeld(pStorage);
    CNerRefPtr<CNerFormSelect> pField(NerFormCreateSelect(ClassForId(id)));
    Describe(pField, caption, tooltip);
    // SetItems finds the select through this entry, so it must be made before the call below. Use
    // an id for one select only: a second one would replace this pointer but go on adding to the
    // same list in m_selectValues.
    m_selects[id] = pField;
    // Registered first: the item value map goes onto the field's entry.
    RegisterBoundField(id, pStorage, pField, nullptr);
    SetItems(id, items);
    return pField;
}

CNerFormListSelector* CNerFormBuilder::AddListSelector(const CNerUIVariant& id, CStringW* pVariable,
                                                       const CNerUITextID& caption,
                                                       const CNerUITextID& tooltip, const CItems& items) {
    return AddListSelector(id, new CNerFormVariableStorage(pVariable), caption, tooltip, items);
}

CNerFormListSelector* CNerFormBuilder::AddListSelector(const CNerUIVariant& id, IStorage* pStorage,
                                                       const CNerUITextID& caption,
                                                       const CNerUITextID& tooltip, const CItems& items) {
    CNerRefPtr<IStorage> pHeld(pStorage);
    CNerRefPtr<CNerFormListSelector> pField(NerFormCreateListSelector(ClassForId(id)));
    Describe(pField, caption, tooltip);
    // SetItems looks in this map before it looks in m_selects, so an id present in both is treated
    // as a list selector.
    m_listSelectors[id] = pField;
    RegisterBoundField(id, pStorage, pField, nullptr);
    SetItems(id, items);
    return pField;
}

void CNerFormBuilder::AddRadioGroup(const CNerUIVariant& id, int32_t* pVariable, const CNerUITextID& title,
                                    bool bFramed, const CNerUITextID& tooltip, const CItems& items) {
    AddRadioGroup(id, new CNerFormVariableStorage(pVariable), title, bFramed, tooltip, items);
}

// The items are fixed when the group is made. The value map can therefore go in with the
// registration, where a select gets it afterwards from SetItems, and SetItems returns false for a
// radio group's id.
CNerFormRadioGroup* CNerFormBuilder::AddRadioGroup(const CNerUIVariant& id, IStorage* pStorage,
                                                   const CNerUITextID& title, bool bFramed,
                                                   const CNerUITextID& tooltip, const CItems& items) {
    CNerRefPtr<IStorage> pHeld(pStorage);
    CNerRefPtr<CNerFormRadioGroup> pField(NerFormCreateRadioGroup(ClassForId(id), items, true));
    pField->GetElement();
    if (bFramed) {
        CNerUITextID frameTitle = title;
        if (CNerUITablePane* pWrapper = pField->GetWrapperPane())
            pWrapper->SetGroupTitle(frameTitle.GetText());
        // The frame already shows the title, so the caption is emptied to keep it from appearing
        // twice.
        pField->SetCaption(CNerUITextID());
    } else {
        pField->SetCaption(title);
    }
    pField->SetTooltip(tooltip);
    m_radioGroups[id] = pField;
    CNerRefPtr<CNerFormItemValueMap> pMap(MakeItemValueMap(items));
    RegisterBoundField(id, pStorage, pField, pMap);
    return pField;
}

// The form is not involved, so this works without one, but the element gets no read-only handling
// and no change event. An override of OnFieldAdded still hears of the id.
void CNerFormBuilder::AddElement(const CNerUIVariant& id, CNerUIElementBase* pElement) {
    CNerRefPtr<CNerUIElementBase> pHeld(pElement);
    CStringA sClass = ClassForId(id);
    if (!sClass.IsEmpty())
        pElement->AddClass(sClass.GetString());
    OnFieldAdded(id);
    PlaceElement(pElement);
}

// ---- groups ----

void CNerFormBuilder::BeginGroup(const CNerUIVariant& id, bool bTitled, const CNerUITextID& title,
                                 bool bVertical, bool bScrollable) {
    CNerRefPtr<CNerFormGroup> pGroup(NerFormCreateGroup(ClassForId(id), bVertical, bScrollable));
    CNerUIElementBase* pElement = pGroup->GetElement();
    if (bTitled) {
        CNerUITextID groupTitle = title;
        // A scroll pane takes precedence: the inner pane gets the title only when the group has no
        // scroll pane.
        if (CNerUITablePaneWnd* pScroll = pGroup->GetScrollPane())
            pScroll->SetGroupTitle(groupTitle.GetText());
        else if (CNerUITablePane* pPane = pGroup->GetPane())
            pPane->SetGroupTitle(groupTitle.GetText());
        pGroup->AddClass("NERFORM_GROUP_BOX");
    }
    // Only the first group has no parent; any later one becomes a child of the group that is open
    // now. As the first group stays open, BeginHGroup, EndGroup, BeginVGroup puts the second group
    // inside the first.
    if (!m_groups.IsEmpty())
        m_groups.GetTail()->AddChild(pElement);
    if (m_form == nullptr)
        NerAssertReport("ner-forms", 3052, 0, u"m_form", 0);
    else
        m_form->AddField(id, nullptr, pGroup, nullptr, nullptr);
    // This test has to come before AddTail, which makes the list non-empty; after it, no group
    // would ever become the root.
    if (m_groups.IsEmpty())
        m_pRootGroup = pGroup;
    m_groups.AddTail(pGroup.p);
}

// The short forms differ only in the flags they pass to BeginGroup, in the order titled, vertical,
// scrollable. None of them asks for scrolling, so a scrollable group needs BeginGroup itself.
void CNerFormBuilder::BeginHGroup(const CNerUIVariant& id) {
    BeginGroup(id, false, CNerUITextID(), false, false);
}

void CNerFormBuilder::BeginHGroup() {
    BeginHGroup(NewUniqueId());
}

void CNerFormBuilder::BeginTitledHGroup(const CNerUITextID& title) {
    BeginGroup(NewUniqueId(), true, title, false, false);
}

void CNerFormBuilder::BeginVGroup(const CNerUIVariant& id) {
    BeginGroup(id, false, CNerUITextID(), true, false);
}

void CNerFormBuilder::BeginVGroup() {
    BeginVGroup(NewUniqueId());
}

void CNerFormBuilder::BeginTitledVGroup(const CNerUITextID& title) {
    BeginTitledVGroup(NewUniqueId(), title);
}

void CNerFormBuilder::BeginTitledVGroup(const CNerUIVariant& id, const CNerUITextID& title) {
    BeginGroup(id, true, title, true, false);
}

// Surplus calls do nothing and are not reported: after two Begins, three EndGroups take the depth
// from 2 to 1 and leave it there. PlaceElement and BuildForm thus keep their root.
void CNerFormBuilder::EndGroup() {
    if (m_groups.GetCount() > 1)
        m_groups.RemoveTailNoReturn();
}

// ---- items and style ----

bool CNerFormBuilder::SetItems(const CNerUIVariant& id, const CItems& items) {
    CNerRefPtr<CNerFormItemValueMap> pMap;
    if (CNerFormListSelector* pSelector = nullptr; m_listSelectors.Lookup(id, pSelector)) {
        // A list selector shows exactly the items given last.
        pSelector->GetList()->RemoveAllRows();
        pSelector->SetItems(items);
        pMap = MakeItemValueMap(items);
    } else if (CNerFormSelect* pSelect = nullptr; m_selects.Lookup(id, pSelect)) {
        // A select keeps the entries it has: the new ones follow them, and the map pairs every
        // entry with its own position, so that an entry chosen stores its own item's value.
        CNerArray<CNerUIVariant>& values = m_selectValues[id];
        for (size_t i = 0; i < items.GetCount(); ++i) {
            pSelect->GetComboBox()->AddItem(items[i].m_sText);
            values.Add(items[i].m_value);
        }
        pMap = MakeItemValueMap(values);
    }
    if (pMap == nullptr)
        return false;
    // The control has been filled by this point, so false here means that the form got no
    // converter, not that the items are missing.
    if (m_form == nullptr) {
        NerAssertReport("ner-forms", 3825, 0, u"m_form", 0);
        return false;
    }
    return m_form->SetFieldConverter(id, pMap);
}

// The rules go into the builder's own sheet and reach the window only when BuildForm copies it, so
// a call made after that has no effect on the window.
void CNerFormBuilder::SetCaptionPlacement(const CStringA& sKindClass, int nPlacement) {
    NerFormAddCaptionPlacementRules(m_styleSheet, sKindClass.GetString(), nPlacement);
}

// Groups that are still open don't matter, because the root's element is returned at any depth.
// m_bCaptionAfterInput is read only here, and only when the default rules are wanted.
CNerUIElementBase* CNerFormBuilder::BuildForm(CNerUIStyleSheet& sheet, bool bWithDefaults) {
    if (m_pRootGroup == nullptr)
        return nullptr;
    if (bWithDefaults)
        NerFormAddDefaultRules(sheet, m_bCaptionAfterInput);
    // Copied after the defaults, so that the dialog's own rules follow them in the sheet. Each
    // further call would write both sets again.
    sheet.CopyFrom(m_styleSheet);
    return m_pRootGroup->GetElement();
}

} // namespace NER
