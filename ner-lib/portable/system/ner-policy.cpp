#include "portable/system/ner-policy.h"

#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace NER {

namespace {

NerPolicy* g_pPolicies = nullptr;

// The policies key, open for reading, closed when the load ends on any road.
class PolicyKey {
public:
    ~PolicyKey() {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    LSTATUS Open(const char16_t* pszKeyPath) {
        return RegOpenKeyExW(HKEY_LOCAL_MACHINE, pszKeyPath, 0, KEY_READ, &m_hKey);
    }
    HKEY Get() const { return m_hKey; }

    // A value that is missing or of another type leaves the text or number as it was.
    void ReadString(const CStringW& sName, CStringW& sValue) const {
        std::vector<char16_t> buf(260);
        DWORD type = 0, size = static_cast<DWORD>(buf.size() * sizeof(char16_t));
        LSTATUS rc = RegQueryValueExW(m_hKey, sName.GetString(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(buf.data()), &size);
        if (rc == ERROR_MORE_DATA) {
            buf.assign(size / sizeof(char16_t) + 1, u'\0');
            rc = RegQueryValueExW(m_hKey, sName.GetString(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(buf.data()), &size);
        }
        if (rc != ERROR_SUCCESS)
            return;
        // The stored terminating zero is not part of the text.
        int chars = static_cast<int>(size / sizeof(char16_t)) - 1;
        sValue = CStringW(buf.data(), chars > 0 ? chars : 0);
    }
    bool ReadDword(const CStringW& sName, DWORD& value) const {
        DWORD type = 0, read = 0, size = sizeof read;
        LSTATUS rc = RegQueryValueExW(m_hKey, sName.GetString(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(&read), &size);
        if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof read)
            return false;
        value = read;
        return true;
    }

private:
    HKEY m_hKey = nullptr;
};

} // namespace

NerPolicy::NerPolicy(int32_t nKind, const char16_t* pszName, const char16_t* pszDescription,
                     const char16_t* pszDefault)
    : m_nKind(nKind), m_sName(pszName ? pszName : u""), m_sDescription(pszDescription ? pszDescription : u""),
      m_sValue(pszDefault ? pszDefault : u""), m_bFlag(m_sValue == u"yes"), m_sDefault(m_sValue) {}

void NerPolicy::Reset() {
    m_sValue = m_sDefault;
    m_bFlag = m_sValue == u"yes";
}

bool NerPolicyLoad(bool bRead, const char16_t* pszKeyPath, NerPolicy* pTable, CStringW& sErr) {
    g_pPolicies = pTable;
    if (!bRead)
        return true;
    // Every read starts from the defaults: a value the administrator has removed since the last
    // read, or a key that is gone or no longer the administrator's alone, must not keep its
    // old effect.
    for (NerPolicy* p = pTable; p && p->m_nKind != kNerPolicyEnd; ++p)
        p->Reset();
    PolicyKey key;
    if (LSTATUS rc = key.Open(pszKeyPath); rc != ERROR_SUCCESS) {
        sErr.Format(u"Cannot open registry key '%s' in 'HKEY_LOCAL_MACHINE': %s", pszKeyPath,
                    NerGetWin32ErrorText(static_cast<DWORD>(rc)));
        return false;
    }
    std::u16string why;
    if (!NerRegKeyIsAdminOnly(key.Get(), why)) {
        sErr.Format(
            u"Administrator policies in '%s' are ignored, since users other than the administrator can "
            u"change them: %s",
            CStringW(u"HKEY_LOCAL_MACHINE\\") + pszKeyPath, why.c_str());
        NerMainLog().Printf(u"NerPolicyLoad: %s\n", sErr);
        return false;
    }
    for (NerPolicy* p = pTable; p && p->m_nKind != kNerPolicyEnd; ++p) {
        switch (p->m_nKind) {
        case kNerPolicyText:
        case kNerPolicyText2:
            // A failed read keeps the text it had, which is the default.
            key.ReadString(p->m_sName, p->m_sValue);
            break;
        case kNerPolicyYesNo: {
            DWORD value = 0;
            if (key.ReadDword(p->m_sName, value)) {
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
