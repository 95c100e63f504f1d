// The value side of an option form: which field shows which stored value.
//
// For every field the builder places, CNerFormViewModel keeps a binding entry: the field, its
// value interface, an optional converter (the field shows a value in another form than the
// storage keeps it: an item position against the item's value, a trimmed text) and an optional
// storage. Through the entries it loads the fields when the dialog opens, validates and then
// stores them when the user confirms (nothing is stored when one value is refused), reverts
// them to the storages' initial values, and reads, writes, enables and shows single fields by
// id. A field's "OnChange" reaches OnFieldChanged through its change context and runs the field
// rules that read that field (NerFormRules.h).
//
// Ids are CNerUIVariant integers or texts, matched by the toolkit's comparison (texts code unit
// by code unit). A field bound to a read-only storage is loaded but never validated, stored,
// reverted, set by a rule or enabled. An undefined field value is neither validated nor stored.
//
// CNerForm is the form the dialogs describe: the view model with the operations that declare
// field rules.
//
// Threads: the UI thread of the form's dialog; nothing here locks. Reference counts are atomic.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "portable/collections/ner-map.h"
#include "portable/collections/ner-ref.h"
#include "portable/ui/ner-ui-value.h"
#include "windows-gui/gui/NerFormField.h"
#include "windows-gui/gui/NerFormRules.h"

namespace NER {

// Ids as map keys. Equal ids (by the toolkit's comparison) must land in one bin: a text hashes
// its code units, an integer and a truth value the decimal text of their number, so 5 and "5"
// meet.
struct CNerFormIdTraits : CNerElementArgTraits<CNerUIVariant> {
    static uint32_t Hash(const CNerUIVariant& id);
    static bool CompareElements(const CNerUIVariant& a, const CNerUIVariant& b) { return a.Compare(b) == 0; }
    static bool IsEqual(const CNerUIVariant& a, const CNerUIVariant& b) { return a.Compare(b) == 0; }
    static int CompareElementsOrdered(const CNerUIVariant& a, const CNerUIVariant& b) { return a.Compare(b); }
};

template <class V>
using CNerFormIdMap = CNerMap<CNerUIVariant, V, CNerFormIdTraits>;

class CNerFormViewModel {
public:
    using IFieldValue = INerFormFieldValue;

    // Where a field's value lives.
    class IStorage : public INerReference {
    public:
        // The value now stored; false with an error text when it cannot be read.
        virtual bool GetValue(CNerUIVariant& value, CStringW& sError) = 0;
        // The value held when the storage was made; undefined when it keeps none.
        virtual void GetInitialValue(CNerUIVariant& value) = 0;
        virtual bool Validate(const CNerUIVariant& value, CStringW& sError) = 0;
        // Sets bChanged when the stored value became different, never clears it.
        virtual bool Store(const CNerUIVariant& value, bool& bChanged, CStringW& sError) = 0;
        virtual bool IsReadOnly() = 0;
        virtual bool HasInitialValue() = 0;

    protected:
        ~IStorage() = default;
    };

    // Between the field's form of a value and the storage's.
    class IValueConverter : public INerReference {
    public:
        virtual void ToStorage(CNerUIVariant& out, const CNerUIVariant& fieldValue) = 0;
        virtual void ToUI(CNerUIVariant& out, const CNerUIVariant& storageValue) = 0;
        virtual ~IValueConverter() = default;
    };

    // The binding of one field; each pointer may be null.
    struct FieldEntry {
        FieldEntry() = default;
        FieldEntry(const FieldEntry& other) = default;
        FieldEntry& operator=(const FieldEntry& other);
        // Releases storage, converter, value and field, in that order.
        ~FieldEntry();

        CNerRefPtr<CNerFormField> field;
        CNerRefPtr<IFieldValue> value;
        CNerRefPtr<IValueConverter> converter;
        CNerRefPtr<IStorage> storage;
    };

    // What a field's change handler is bound to; contexts never move once made.
    struct ChangeContext {
        // Tells the view model of the change; never consumes the event.
        bool OnChange();

        CNerFormViewModel* m_this = nullptr;
        CNerUIVariant m_id;
    };

    CNerFormViewModel();
    CNerFormViewModel(const CNerFormViewModel&) = delete;
    CNerFormViewModel& operator=(const CNerFormViewModel&) = delete;
    virtual ~CNerFormViewModel();

    // Fills every bound field from its storage, then runs all rules; stops at the first storage
    // that cannot be read (no rule runs then).
    virtual bool LoadValues(CStringW& sError);
    // Validates every field, and only when all are valid stores them.
    virtual bool ApplyValues(bool& bChanged, CStringW& sError);
    virtual bool ValidateValues(CStringW& sError);
    virtual bool StoreValues(bool& bChanged, CStringW& sError);
    // Puts back the initial value of every storage that has one, then runs all rules.
    virtual void RevertValues();
    // Runs the rules that read the changed field.
    virtual void OnFieldChanged(const CNerUIVariant& id);

    // Appends the id to the id list and sets its entry (a second registration replaces it).
    void AddField(const CNerUIVariant& id, IStorage* pStorage, CNerFormField* pField, IFieldValue* pValue,
                  IValueConverter* pConverter);
    bool SetFieldConverter(const CNerUIVariant& id, IValueConverter* pConverter);
    // The field's value in the storage's form; false without entry or value interface.
    bool GetFieldValue(const CNerUIVariant& id, CNerUIVariant& value);
    // Undefined without entry.
    CNerUIVariant GetFieldValue(const CNerUIVariant& id);
    // A value in the storage's form; ignored without entry or value, or for a read-only storage.
    void SetFieldValue(const CNerUIVariant& id, const CNerUIVariant& value);
    // False without entry; a read-only field stays disabled (and the call answers true).
    bool SetFieldEnabled(const CNerUIVariant& id, bool bEnable);
    bool SetFieldVisible(const CNerUIVariant& id, bool bShow);
    ChangeContext* GetChangeContext(const CNerUIVariant& id);

    // The rules, kept under the id of the field they act on.
    void ApplyAllRules();
    void ApplyRulesFor(const CNerUIVariant& changedId);

    const CNerArray<CNerUIVariant>& GetFieldIds() const { return m_ids; }
    // The entry of the id, null when it has none.
    const FieldEntry* FindEntry(const CNerUIVariant& id) const;
    CNerFormField* GetField(const CNerUIVariant& id) const;

protected:
    enum class PassMode { Validate, Store };
    bool RunPass(PassMode mode, bool& bChanged, CStringW& sError);

    CNerArray<CNerUIVariant> m_ids;
    CNerFormIdMap<FieldEntry> m_entries;
    CNerFormIdMap<ChangeContext> m_changeContexts;
    CNerFormIdMap<CNerArray<CNerFormRule>> m_rules;
};

// A variable of the caller as storage: a truth value, a 32-bit integer, a wide text or a UTF-8
// narrow text. The variable must outlive the form; it changes only through Store, and only
// when the new value differs.
class CNerFormVariableStorage
    : public CNerReferenceCountingT<CNerFormVariableStorage, CNerFormViewModel::IStorage> {
public:
    enum EKind : int32_t { enBool = 0, enInt = 1, enWide = 2, enUtf8 = 3 };

    explicit CNerFormVariableStorage(bool* p);
    explicit CNerFormVariableStorage(int32_t* p);
    explicit CNerFormVariableStorage(CStringW* p);
    explicit CNerFormVariableStorage(CStringA* p);

    bool GetValue(CNerUIVariant& value, CStringW& sError) override;
    void GetInitialValue(CNerUIVariant& value) override { value = CNerUIVariant(); }
    bool Validate(const CNerUIVariant&, CStringW&) override { return true; }
    bool Store(const CNerUIVariant& value, bool& bChanged, CStringW& sError) override;
    bool IsReadOnly() override { return false; }
    bool HasInitialValue() override { return false; }

    EKind GetKind() const { return m_enKind; }

protected:
    EKind m_enKind;
    void* m_pVariable;
};

// Trims white space off both ends of a text on the way to the storage.
class CNerFormTrimConverter
    : public CNerReferenceCountingT<CNerFormTrimConverter, CNerFormViewModel::IValueConverter> {
public:
    void ToStorage(CNerUIVariant& out, const CNerUIVariant& fieldValue) override;
    void ToUI(CNerUIVariant& out, const CNerUIVariant& storageValue) override { out = storageValue; }
};

// An item's position in the field against the item's value in the storage; a value in no pair
// passes unchanged both ways.
class CNerFormItemValueMap
    : public CNerReferenceCountingT<CNerFormItemValueMap, CNerFormViewModel::IValueConverter> {
public:
    void AddPair(const CNerUIVariant& itemValue, const CNerUIVariant& index);
    void ToStorage(CNerUIVariant& out, const CNerUIVariant& fieldValue) override;
    void ToUI(CNerUIVariant& out, const CNerUIVariant& storageValue) override;

protected:
    CNerFormIdMap<CNerUIVariant> m_valueToIndex;
    CNerFormIdMap<CNerUIVariant> m_indexToValue;
};

class CNerForm : public CNerFormViewModel {
public:
    CNerForm() = default;

    // The target is disabled while every field of the list is false, enabled otherwise.
    void DisableWhenAllFalse(const CNerUIVariant& targetId, const CNerArray<CNerUIVariant>& ids);
    void DisableWhenEquals(const CNerUIVariant& targetId, const CNerUIVariant& id,
                           const CNerUIVariant& value);
    void EnableWhenEquals(const CNerUIVariant& targetId, const CNerUIVariant& id, const CNerUIVariant& value);
    void ShowWhenEquals(const CNerUIVariant& targetId, const CNerUIVariant& id, const CNerUIVariant& value);
    // These set the target's value and have no opposite.
    void SetValueWhenEquals(const CNerUIVariant& targetId, const CNerUIVariant& newValue,
                            const CNerUIVariant& id, const CNerUIVariant& value);
    void SetValueWhenFalse(const CNerUIVariant& targetId, const CNerUIVariant& newValue,
                           const CNerUIVariant& id);
    void SetValueWhenTrue(const CNerUIVariant& targetId, const CNerUIVariant& newValue,
                          const CNerUIVariant& id);

    // Appends the rule to the target's rules, and its opposite when the action has one.
    void AddRule(const CNerUIVariant& targetId, CNerFormCondition* pCondition, CNerFormAction* pAction);
    // New conditions with count 0. An empty list is reported and gives null.
    CNerFormCondition* MakeEqualsCondition(const CNerUIVariant& id, const CNerUIVariant& value);
    CNerFormCondition* MakeAllEqualCondition(const CNerArray<CNerUIVariant>& ids, const CNerUIVariant& value);
    CNerFormCondition* MakeNotCondition(CNerFormCondition* pCondition);
};

} // namespace NER

using NER::CNerForm;
using NER::CNerFormIdMap;
using NER::CNerFormIdTraits;
using NER::CNerFormItemValueMap;
using NER::CNerFormTrimConverter;
using NER::CNerFormVariableStorage;
using NER::CNerFormViewModel;
