#include "ner-policy.h"

#include <string>

#include "SafeRegKey.h"
#include "ner-base.h"
#include "ner-log.h"
#include "platform/registry.h"

namespace NER {

namespace {

NerPolicy* g_pPolicies = nullptr;

} // namespace

NerPolicy::NerPolicy(int32_t nKind, const char16_t* pszName, const char16_t* pszDescription,
                     const char16_t* pszDefault)
    : m_nKind(nKind), m_sName(pszName ? pszName : u""), m_sDescription(pszDescription ? pszDescription : u""),
      m_sValue(pszDefault ? pszDefault : u""), m_bFlag(m_sValue == u"yes") {}

bool NerPolicyLoad(bool bRead, const char16_t* pszKeyPath, NerPolicy* pTable, CStringW& sErr) {
    g_pPolicies = pTable;
    if (!bRead)
        return true;
    CSafeRegKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, pszKeyPath, sErr, kNerRegReadAccess))
        return false;
    std::u16string why;
    if (!NerRegKeyIsAdminOnly(key.GetHandle(), why)) {
        sErr.Format(
            u"Administrator policies in '%s' are ignored, since users other than the administrator can "
            u"change them: %s",
            key.GetPath(), why.c_str());
        NerMainLog().Printf(u"NerPolicyLoad: %s\n", sErr);
        return false;
    }
    for (NerPolicy* p = pTable; p && p->m_nKind != kNerPolicyEnd; ++p) {
        CStringW sIgnored;
        switch (p->m_nKind) {
        case kNerPolicyText:
        case kNerPolicyText2:
            // A failed read keeps the text it had, which is the default.
            key.GetString(p->m_sValue, p->m_sName.GetString(), sIgnored);
            break;
        case kNerPolicyYesNo: {
            DWORD value = 0;
            if (key.GetDword(value, p->m_sName.GetString(), sIgnored)) {
                p->m_bFlag = value != 0;
                p->m_sValue = p->m_bFlag ? u"yes" : u"no";
            }
            break;
        }
        default:
            NerAssertReport("ner-policy", 75, 0, u"FALSE", 1);
            break;
        }
    }
    return true;
}

const NerPolicy& NerPolicyFind(const CStringW& sName) {
    // Made on first use; the start-up's own lookups make it before other threads exist.
    static const NerPolicy s_empty(kNerPolicyEnd, u"", u"", u"");
    for (const NerPolicy* p = g_pPolicies; p && p->m_nKind != kNerPolicyEnd; ++p)
        if (p->m_sName == sName)
            return *p;
    return s_empty;
}

} // namespace NER
