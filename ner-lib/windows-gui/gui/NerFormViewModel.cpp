/*
 * Keeps a form's fields, with their controls' values, converters and storages, and moves values
 * between control and storage. Loading and reverting go from storage through the converter to the
 * control and finish by running all rules; validating and storing go the other way through one
 * shared pass. A control's change comes in through a change context and runs the rules that depend
 * on that field. The variable storage and the converters at the end are ready-made parts for these
 * paths. Map order decides the order of loading and storing, while rules follow the order in which
 * ids were added.
 */
#include "windows-gui/gui/NerFormViewModel.h"

#include "portable/base/ner-base.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

const char* const kFormSource = "ner-forms";

uint32_t HashUnits(const CStringW& s) {
    // Each step computes hash * 33 + unit, wrapping at 32 bits. "ab" gives 97, then 97 * 33 + 98 =
    // 3299; an empty text gives 0.
    uint32_t nHash = 0;
    for (int i = 0; i < s.GetLength(); ++i)
        nHash = (nHash << 5) + nHash + static_cast<uint32_t>(s[i]);
    return nHash;
}

} // namespace

uint32_t CNerFormIdTraits::Hash(const CNerUIVariant& id) {
    switch (id.GetType()) {
    case CNerUIVariant::enString:
        return HashUnits(id.m_sValue);
    case CNerUIVariant::enInt:
    // Numbers are hashed through their decimal text, so the integer 12 and the text "12" both give
    // 49 * 33 + 50 = 1667. Ids of different kinds can therefore meet in one bucket, and the key
    // comparison decides whether they match. Kinds without a case share hash 0.
    case CNerUIVariant::enBool: {
        CStringW sNumber;
        sNumber.Format(u"%d", id.GetInt());
        return HashUnits(sNumber);
    }
    default:
        return 0;
    }
}

// ---- entries and change contexts -----------------------------------------------------------

CNerFormViewModel::FieldEntry& CNerFormViewModel::FieldEntry::operator=(const FieldEntry& other) {
    field = other.field;
    value = other.value;
    converter = other.converter;
    storage = other.storage;
    return *this;
}

CNerFormViewModel::FieldEntry::~FieldEntry() {
    // The parts are let go in a set order, storage first and the field last, independent of the
    // order in which the members are declared.
    storage = nullptr;
    converter = nullptr;
    value = nullptr;
    field = nullptr;
}

bool CNerFormViewModel::ChangeContext::OnChange() {
    // A context is usable once GetChangeContext has filled in its owner and id. The result is
    // false on both paths, so it does not tell whether rules ran.
    if (m_this == nullptr) {
        NerAssertReport(kFormSource, 1080, 0, u"m_this!=NULL", 0);
        return false;
    }
    m_this->OnFieldChanged(m_id);
    return false;
}

// ---- the view model ------------------------------------------------------------------------

CNerFormViewModel::CNerFormViewModel()
    : m_entries(17, 0.75f, 0.25f, 2.25f, 10), m_changeContexts(256, 0.75f, 0.25f, 2.25f, 10),
      m_rules(17, 0.75f, 0.25f, 2.25f, 10) {
    // Handlers hold pointers into this map, so its nodes must never be rehashed away.
    m_changeContexts.SuspendAutoRehash();
}

CNerFormViewModel::~CNerFormViewModel() {
    // Rules go first, then the contexts that handlers point to, then the entries and ids. A
    // pointer obtained from GetChangeContext is invalid from here on, so no handler may use it
    // after the view model is gone.
    m_rules.RemoveAll();
    m_changeContexts.RemoveAll();
    m_entries.RemoveAll();
    m_ids.RemoveAll();
}

void CNerFormViewModel::AddField(const CNerUIVariant& id, IStorage* pStorage, CNerFormField* pField,
                                 IFieldValue* pValue, IValueConverter* pConverter) {
    // The id list grows on every call, while SetAt replaces an existing entry. Adding an id again
    // thus keeps the latest parts but lists the id twice.
    m_ids.Add(id);
    FieldEntry entry;
    entry.field = pField;
    entry.value = pValue;
    entry.converter = pConverter;
    entry.storage = pStorage;
    m_entries.SetAt(id, entry);
}

bool CNerFormViewModel::SetFieldConverter(const CNerUIVariant& id, IValueConverter* pConverter) {
    auto* pPair = m_entries.Lookup(id);
    if (pPair == nullptr)
        return false;
    // The new converter takes effect at the next read or write; the value now shown is not
    // converted again.
    pPair->m_value.converter = pConverter;
    return true;
}

const CNerFormViewModel::FieldEntry* CNerFormViewModel::FindEntry(const CNerUIVariant& id) const {
    const auto* pPair = m_entries.Lookup(id);
    // The pointer leads into the map, so use it at once and do not keep it across changes to the
    // entries.
    return pPair != nullptr ? &pPair->m_value : nullptr;
}

CNerFormField* CNerFormViewModel::GetField(const CNerUIVariant& id) const {
    const FieldEntry* pEntry = FindEntry(id);
    return pEntry != nullptr ? pEntry->field.p : nullptr;
}

bool CNerFormViewModel::GetFieldValue(const CNerUIVariant& id, CNerUIVariant& value) {
    const FieldEntry* pEntry = FindEntry(id);
    // On failure the caller's value is left unchanged. The storage is not consulted: what counts
    // is what the control holds now, including edits not yet stored.
    if (pEntry == nullptr || pEntry->value == nullptr)
        return false;
    CNerUIVariant shown;
    pEntry->value->GetValue(shown);
    if (pEntry->converter != nullptr)
        pEntry->converter->ToStorage(value, shown);
    else
        value = shown;
    return true;
}

CNerUIVariant CNerFormViewModel::GetFieldValue(const CNerUIVariant& id) {
    CNerUIVariant value;
    // An undefined result can mean a missing entry or an undefined field value; use the overload
    // with the bool result to tell them apart.
    if (!GetFieldValue(id, value))
        return CNerUIVariant();
    return value;
}

void CNerFormViewModel::SetFieldValue(const CNerUIVariant& id, const CNerUIVariant& value) {
    const FieldEntry* pEntry = FindEntry(id);
    if (pEntry == nullptr || pEntry->value == nullptr)
        return;
    // A field with read-only storage ignores the write without any signal, so a value-setting rule
    // cannot change it either.
    if (pEntry->storage != nullptr && pEntry->storage->IsReadOnly())
        return;
    if (pEntry->converter != nullptr) {
        CNerUIVariant shown;
        pEntry->converter->ToUI(shown, value);
        pEntry->value->SetValue(shown);
    } else {
        pEntry->value->SetValue(value);
    }
}

bool CNerFormViewModel::SetFieldEnabled(const CNerUIVariant& id, bool bEnable) {
    const FieldEntry* pEntry = FindEntry(id);
    if (pEntry == nullptr)
        return false;
    if (pEntry->field == nullptr)
        return true;
    // Enabling a read-only field is skipped and still answers true, which keeps an enabling rule
    // from opening it for input. Disabling goes through. False from this function can mean an
    // unknown id or the field's own answer.
    if (bEnable && pEntry->storage != nullptr && pEntry->storage->IsReadOnly())
        return true;
    return pEntry->field->SetEnabled(bEnable);
}

bool CNerFormViewModel::SetFieldVisible(const CNerUIVariant& id, bool bShow) {
    const FieldEntry* pEntry = FindEntry(id);
    if (pEntry == nullptr)
        return false;
    if (pEntry->field == nullptr)
        return true;
    return pEntry->field->SetVisible(bShow);
}

CNerFormViewModel::ChangeContext* CNerFormViewModel::GetChangeContext(const CNerUIVariant& id) {
    // Indexing creates the context on the first request and finds the same one later, so repeated
    // requests for an id give the same pointer.
    ChangeContext& context = m_changeContexts[id];
    context.m_this = this;
    context.m_id = id;
    return &context;
}

bool CNerFormViewModel::LoadValues(CStringW& sError) {
    POSITION pos = m_entries.GetStartPosition();
    while (pos != nullptr) {
        FieldEntry& entry = m_entries.GetNextValue(pos);
        if (entry.value == nullptr || entry.storage == nullptr)
            continue;
        CNerUIVariant stored;
        // The first storage that fails ends the load. Fields handled before it already show their
        // loaded values, and the rules have not run.
        if (!entry.storage->GetValue(stored, sError))
            return false;
        if (entry.converter != nullptr) {
            CNerUIVariant shown;
            entry.converter->ToUI(shown, stored);
            entry.value->SetValue(shown);
        } else {
            entry.value->SetValue(stored);
        }
    }
    // The rules wait until every field is filled, because a condition may read a field that comes
    // later in map order.
    ApplyAllRules();
    return true;
}

bool CNerFormViewModel::RunPass(PassMode mode, bool& bChanged, CStringW& sError) {
    POSITION pos = m_entries.GetStartPosition();
    while (pos != nullptr) {
        FieldEntry& entry = m_entries.GetNextValue(pos);
        // Fields without a value or storage, and read-only ones, take no part in validating or
        // storing. An undefined control value is skipped as well, so it cannot overwrite what is
        // stored.
        if (entry.value == nullptr || entry.storage == nullptr || entry.storage->IsReadOnly())
            continue;
        CNerUIVariant shown;
        entry.value->GetValue(shown);
        if (shown.IsUndefined())
            continue;
        CNerUIVariant stored = shown;
        if (entry.converter != nullptr)
            entry.converter->ToStorage(stored, shown);
        // Both modes hand over the same converted value, so what was validated is what gets
        // stored, provided the control does not change in between. The first refusal ends the
        // pass.
        const bool bOk = mode == PassMode::Validate ? entry.storage->Validate(stored, sError)
                                                    : entry.storage->Store(stored, bChanged, sError);
        if (!bOk)
            return false;
    }
    return true;
}

bool CNerFormViewModel::ValidateValues(CStringW& sError) {
    bool bUnused = false;
    return RunPass(PassMode::Validate, bUnused, sError);
}

bool CNerFormViewModel::StoreValues(bool& bChanged, CStringW& sError) {
    return RunPass(PassMode::Store, bChanged, sError);
}

bool CNerFormViewModel::ApplyValues(bool& bChanged, CStringW& sError) {
    // All fields are validated before the first one is stored: if A is valid and B is not, A is
    // not written either. A failure during storing itself does not undo the fields stored before
    // it.
    if (!ValidateValues(sError))
        return false;
    return StoreValues(bChanged, sError);
}

void CNerFormViewModel::RevertValues() {
    POSITION pos = m_entries.GetStartPosition();
    while (pos != nullptr) {
        FieldEntry& entry = m_entries.GetNextValue(pos);
        // Fields whose storage has no initial value keep what they show. Reverting changes the
        // controls and writes nothing to storage, so the result still has to be applied.
        if (entry.value == nullptr || entry.storage == nullptr || entry.storage->IsReadOnly() ||
            !entry.storage->HasInitialValue())
            continue;
        CNerUIVariant initial;
        entry.storage->GetInitialValue(initial);
        if (entry.converter != nullptr) {
            CNerUIVariant shown;
            entry.converter->ToUI(shown, initial);
            entry.value->SetValue(shown);
        } else {
            entry.value->SetValue(initial);
        }
    }
    ApplyAllRules();
}

void CNerFormViewModel::OnFieldChanged(const CNerUIVariant& id) {
    ApplyRulesFor(id);
}

// ---- variable storage ----------------------------------------------------------------------

CNerFormVariableStorage::CNerFormVariableStorage(bool* p) : m_enKind(enBool), m_pVariable(p) {
    // The report does not stop construction; the null pointer is kept and checked again on each
    // access. The variable is not owned and must outlive the storage.
    if (p == nullptr)
        NerAssertReport(kFormSource, 1214, 0, u"p!=NULL", 0);
}

// The overload chosen fixes the kind, and the kind is what makes the cast from the untyped pointer
// valid in GetValue and Store.
CNerFormVariableStorage::CNerFormVariableStorage(int32_t* p) : m_enKind(enInt), m_pVariable(p) {
    if (p == nullptr)
        NerAssertReport(kFormSource, 1221, 0, u"p!=NULL", 0);
}

CNerFormVariableStorage::CNerFormVariableStorage(CStringW* p) : m_enKind(enWide), m_pVariable(p) {
    if (p == nullptr)
        NerAssertReport(kFormSource, 1228, 0, u"p!=NULL", 0);
}

CNerFormVariableStorage::CNerFormVariableStorage(CStringA* p) : m_enKind(enUtf8), m_pVariable(p) {
    if (p == nullptr)
        NerAssertReport(kFormSource, 1235, 0, u"p!=NULL", 0);
}

// A storage made over no variable reads and stores nothing instead of touching a null pointer.
bool CNerFormVariableStorage::GetValue(CNerUIVariant& value, CStringW&) {
    // The error text is left as it was, so the caller gets false without an explanation. In
    // LoadValues this ends the whole load.
    if (m_pVariable == nullptr)
        return false;
    switch (m_enKind) {
    case enBool:
        value = CNerUIVariant(*static_cast<bool*>(m_pVariable));
        return true;
    case enInt:
        value = CNerUIVariant(static_cast<int>(*static_cast<int32_t*>(m_pVariable)));
        return true;
    case enWide:
        value = CNerUIVariant(*static_cast<CStringW*>(m_pVariable));
        return true;
    case enUtf8:
        value = CNerUIVariant(NerUtf8ToWide(*static_cast<CStringA*>(m_pVariable)));
        return true;
    }
    NerAssertReport(kFormSource, 1259, 0, u"FALSE", 0);
    return false;
}

namespace {

// The variable takes the value only when it differs, and only then is a change reported.
template <class T>
void StoreIfDifferent(void* pVariable, const T& value, bool& bChanged) {
    // T comes from the converted value and must be the variable's real type, since the pointer
    // carries no type. The change flag is set but not cleared here, so over a pass it tells
    // whether any field changed.
    T& variable = *static_cast<T*>(pVariable);
    if (variable != value) {
        variable = value;
        bChanged = true;
    }
}

} // namespace

bool CNerFormVariableStorage::Store(const CNerUIVariant& value, bool& bChanged, CStringW&) {
    if (m_pVariable == nullptr)
        return false;
    switch (m_enKind) {
    case enBool:
        StoreIfDifferent(m_pVariable, value.GetBool(), bChanged);
        return true;
    case enInt:
        StoreIfDifferent(m_pVariable, value.GetInt(), bChanged);
        return true;
    case enWide:
        StoreIfDifferent(m_pVariable, value.ToString(), bChanged);
        return true;
    case enUtf8:
        // The comparison is made in UTF-8, the variable's own encoding, so an unchanged text does
        // not count as a change.
        StoreIfDifferent(m_pVariable, NerWideToUtf8(value.ToString()), bChanged);
        return true;
    }
    NerAssertReport(kFormSource, 1307, 0, u"FALSE", 0);
    return false;
}

// ---- converters ----------------------------------------------------------------------------

void CNerFormTrimConverter::ToStorage(CNerUIVariant& out, const CNerUIVariant& fieldValue) {
    // Numbers, truth values and undefined values pass through unchanged; turning them into text
    // here would change their kind.
    if (fieldValue.GetType() != CNerUIVariant::enString) {
        out = fieldValue;
        return;
    }
    CStringW sText = fieldValue.m_sValue;
    sText.Trim();
    out = CNerUIVariant(sText);
}

void CNerFormItemValueMap::AddPair(const CNerUIVariant& itemValue, const CNerUIVariant& index) {
    // Two maps serve the two directions, and a repeated key replaces its old partner in one of
    // them. After the pairs (5, 0) and (5, 1), indices 0 and 1 both store 5, while 5 is shown as
    // index 1.
    m_valueToIndex.SetAt(itemValue, index);
    m_indexToValue.SetAt(index, itemValue);
}

void CNerFormItemValueMap::ToStorage(CNerUIVariant& out, const CNerUIVariant& fieldValue) {
    const auto* pPair = m_indexToValue.Lookup(fieldValue);
    // An index without a pair is passed on as it is, so a missing pair shows up as a raw index in
    // storage and not as an error.
    out = pPair != nullptr ? pPair->m_value : fieldValue;
}

void CNerFormItemValueMap::ToUI(CNerUIVariant& out, const CNerUIVariant& storageValue) {
    const auto* pPair = m_valueToIndex.Lookup(storageValue);
    out = pPair != nullptr ? pPair->m_value : storageValue;
}

} // namespace NER
