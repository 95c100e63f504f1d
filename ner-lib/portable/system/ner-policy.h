// Administrator policies: the lock-down an administrator puts on the program (no job editing,
// hidden option pages, disabled file systems, extra root certificates). A program describes its
// policies in a static table of NerPolicy records with defaults, ended by a record of kind 0,
// installs it and reads the values once at start-up with NerPolicyLoad, and from then on asks
// for a policy by name with NerPolicyFind.
//
// The values come from the machine's registry, and only from a key that no one but the
// administrator can have written (platform NerRegKeyIsAdminOnly): a policy any user could set
// would let that user lift the lock-down, so such a key is ignored, every policy keeps its
// default, and the refusal is reported.
//
// Threads: NerPolicyLoad runs before other threads start (a program that reads the policies
// again does so while nothing else asks for them); otherwise the table is only read, from any
// thread.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"

namespace NER {

constexpr int32_t kNerPolicyEnd = 0;
constexpr int32_t kNerPolicyText = 1;
constexpr int32_t kNerPolicyText2 = 2; // read like kNerPolicyText
constexpr int32_t kNerPolicyYesNo = 3;

class NerPolicy {
public:
    // The flag starts true only for a default text of exactly "yes".
    NerPolicy(int32_t nKind, const char16_t* pszName, const char16_t* pszDescription,
              const char16_t* pszDefault);

    const CStringW& GetValue() const { return m_sValue; }
    bool GetBool() const { return m_bFlag; }
    // Back to the default the record was made with.
    void Reset();

    int32_t m_nKind;
    CStringW m_sName; // the registry value's name, compared exactly
    CStringW m_sDescription;
    CStringW m_sValue;
    bool m_bFlag;
    CStringW m_sDefault;
};

// Installs the table (also when nothing is read), then with bRead sets every record back to its
// default and reads the values from the key under HKEY_LOCAL_MACHINE. False, with every default
// kept and the reason in sErr, when the key cannot be opened (no policy was ever set) or is not
// the administrator's alone; single values that are missing or of the wrong type keep their
// defaults silently.
bool NerPolicyLoad(bool bRead, const char16_t* pszKeyPath, NerPolicy* pTable, CStringW& sErr);

// The installed table's record of that name (case-sensitive), or a shared empty record (kind 0,
// flag false) when there is no table or no such record. Callers do not change it.
const NerPolicy& NerPolicyFind(const CStringW& sName);

} // namespace NER

using NER::kNerPolicyEnd;
using NER::kNerPolicyText;
using NER::kNerPolicyText2;
using NER::kNerPolicyYesNo;
using NER::NerPolicy;
using NER::NerPolicyFind;
using NER::NerPolicyLoad;
