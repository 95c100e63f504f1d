// The value store of the options dialogs: it ties one form field to one 32-bit integer member or
// one text member of an options record.
//
// Unlike the forms framework's plain variable store it remembers the member's value at the time
// the store was made, so a reset of the form brings that value back even after earlier stores,
// and every Store counts as a change (the dialogs rely on one such field to mark the whole form
// changed). It places no limits of its own: the form's limits (a numeric range) are the
// framework's. The store does not own its member: the record must outlive the form.
//
// Threads: the UI thread of the form; the reference count is atomic.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-ref.h"
#include "windows-gui/gui/NerFormViewModel.h"

namespace NER {

class CEditStorage : public CNerReferenceCountingT<CEditStorage, CNerFormViewModel::IStorage> {
public:
    // Made with count 0: the form takes the first reference.
    CEditStorage(const CStringW& sKey, int32_t* pTarget);
    CEditStorage(const CStringW& sKey, CStringW* pTarget);
    ~CEditStorage() override;

    // The member's current value: an integer for an integer store, a text for a text store.
    bool GetValue(CNerUIVariant& value, CStringW& sError) override;
    // The member's value when the store was made.
    void GetInitialValue(CNerUIVariant& value) override;
    bool Validate(const CNerUIVariant& value, CStringW& sError) override;
    // Writes the value, read as an integer or as text, and always sets the changed flag.
    bool Store(const CNerUIVariant& value, bool& bChanged, CStringW& sError) override;
    bool IsReadOnly() override { return false; }
    bool HasInitialValue() override { return true; }

    const CStringW& GetKey() const { return m_sKey; }

private:
    CStringW m_sKey;
    int32_t* m_pInt = nullptr;
    CStringW* m_pText = nullptr;
    CStringW m_sInitial;
    int32_t m_nInitial = 0;
};

} // namespace NER

using NER::CEditStorage;
