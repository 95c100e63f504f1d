#include "portable/system/ner-openattr.h"

#include "portable/system/ner-file.h"

namespace NER {

CNerOpenSecurityAttributes::CNerOpenSecurityAttributes() {
    m_pAttributes = static_cast<SECURITY_ATTRIBUTES*>(NerLocalAlloc(sizeof(SECURITY_ATTRIBUTES)));
    if (m_pAttributes == nullptr)
        return;
    auto* rule = static_cast<NerNamedObjectRule*>(NerLocalAlloc(sizeof(NerNamedObjectRule)));
    if (rule == nullptr)
        return;
    // Use by everyone, nothing more: the file is never executable, and removing or changing it
    // is left to its owner by the sticky scope folder; the memory behind it keeps its size.
    rule->nFileMode = kNerNamedObjectFileMode;
    m_pAttributes->nLength = sizeof(SECURITY_ATTRIBUTES);
    m_pAttributes->lpSecurityDescriptor = rule;
    m_pAttributes->bInheritHandle = TRUE;
}

CNerOpenSecurityAttributes::~CNerOpenSecurityAttributes() {
    if (m_pAttributes == nullptr)
        return;
    m_pAttributes->nLength = 0;
    if (m_pAttributes->lpSecurityDescriptor != nullptr)
        NerLocalFree(m_pAttributes->lpSecurityDescriptor);
    NerLocalFree(m_pAttributes);
    m_pAttributes = nullptr;
}

} // namespace NER
