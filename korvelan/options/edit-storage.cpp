/*
 * Ties a form field to an integer or a text through a raw pointer. The constructor used decides
 * which of the two pointers is set, and the methods test them to pick the type. Reads and writes
 * go through to the member, while the initial value is a copy taken at construction, so a later
 * Store cannot alter it.
 */
#include "korvelan/options/edit-storage.h"

namespace NER {

CEditStorage::CEditStorage(const CStringW& sKey, int32_t* pTarget)
    : m_sKey(sKey), m_pInt(pTarget), m_nInitial(pTarget != nullptr ? *pTarget : 0) {}

CEditStorage::CEditStorage(const CStringW& sKey, CStringW* pTarget)
    : m_sKey(sKey), m_pText(pTarget), m_sInitial(pTarget != nullptr ? *pTarget : CStringW()) {}

CEditStorage::~CEditStorage() = default;

bool CEditStorage::GetValue(CNerUIVariant& value, CStringW&) {
    if (m_pInt != nullptr)
        value = CNerUIVariant(*m_pInt);
    else if (m_pText != nullptr)
        value = CNerUIVariant(*m_pText);
    else
        value = CNerUIVariant();
    return true;
}

void CEditStorage::GetInitialValue(CNerUIVariant& value) {
    if (m_pText != nullptr)
        value = CNerUIVariant(m_sInitial);
    else
        value = CNerUIVariant(m_nInitial);
}

bool CEditStorage::Validate(const CNerUIVariant&, CStringW&) {
    return true;
}

bool CEditStorage::Store(const CNerUIVariant& value, bool& bChanged, CStringW&) {
    if (m_pInt != nullptr)
        *m_pInt = value.GetInt();
    else if (m_pText != nullptr)
        *m_pText = value.ToString();
    bChanged = true;
    return true;
}

} // namespace NER
