// The administrator policies of the programs: the one table of every policy they know, with its
// kind, name, description and default (off, or empty), read once at start-up from the policies
// key of the machine and looked up by name when a policy matters (NerPolicyFind of
// portable/system/ner-policy.h). Among them are the "Disable..." policies that leave a backend
// out of the list of file-system prototypes.
//
// Threads: KrLoadPolicies runs once during start-up, before other threads; the table is only read
// afterwards.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/system/ner-policy.h"

namespace NER {

// The machine key the policies live under (HKEY_LOCAL_MACHINE).
constexpr const char16_t* kKrPoliciesKey = u"Software\\Policies\\Nerin Systems\\Korvelan";

// The table, ended by an entry of kind 0.
NerPolicy* KrPolicyTable();
// Installs the table and reads its values; a missing or unsafe key leaves every default and is
// only logged. Then KrInitNetworkSettings.
void KrLoadPolicies();
// Hands the network library what it needs before any connection: the program's user-agent
// text, and from the policies the extra root sets to trust (SSLCustomRootCANames), the
// certificate subject template (SSLCertSubjectMatch; one beginning with "*" accepts every
// verified certificate and is warned about in the log) and the lowest TLS version
// (SSLMinimumProtocol, TLS1.2 unless set).
void KrInitNetworkSettings();
// The yes/no policy of that name is set (a name outside the table is off).
bool KrPolicyOn(const CStringW& sName);
// Reads the text value "ProfilePath" of the policies key on its own, before the table is loaded.
CStringW KrReadProfilePathPolicy();

} // namespace NER

using NER::kKrPoliciesKey;
using NER::KrInitNetworkSettings;
using NER::KrLoadPolicies;
using NER::KrPolicyOn;
using NER::KrPolicyTable;
using NER::KrReadProfilePathPolicy;
