#include "portable/ui/ner-ui-style-rule.h"

namespace NER {

void CNerUIStyleRule::SetDynamic(int id, const CNerUIVariant& value) {
    if (!m_pDynamic)
        m_pDynamic.Attach(new CValueMap());
    m_pDynamic->SetAt(id, value);
}

void CNerUIStyleRule::Remove(int id) {
    m_static.RemoveKey(id);
    if (m_pDynamic)
        m_pDynamic->RemoveKey(id);
}

bool CNerUIStyleRule::Lookup(int id, CNerUIVariant& value) const {
    if (m_pDynamic && m_pDynamic->Lookup(id, value))
        return true;
    return m_static.Lookup(id, value);
}

void CNerUIStyleRule::RemoveAll() {
    m_static.RemoveAll();
    m_pDynamic.Free();
}

void CNerUIStyleRule::CopyFrom(const CNerUIStyleRule& other) {
    m_static.Copy(other.m_static);
    if (other.m_pDynamic) {
        if (!m_pDynamic)
            m_pDynamic.Attach(new CValueMap());
        m_pDynamic->Copy(*other.m_pDynamic);
    } else {
        m_pDynamic.Free();
    }
}

} // namespace NER
