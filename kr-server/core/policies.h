// The administrator policies of the server: eight entries read from the machine's policies key
// (only when no one but the administrator can have written it). They are read before the
// file-system layer starts, so that the "Disable..." entries leave their file systems out of
// the list of prototypes, and again before every start pass of the main loop.
//
// Names that other code looks up and the table lacks ("DisableGDrive", "DisableLocalNet",
// "DisableMTP", "NoAutoUpdate" ...) find the empty entry: never set.
//
// Threads: read on the main thread while no server runs; looked up from any thread afterwards.
#pragma once

#include "portable/system/ner-policy.h"

namespace NER {

constexpr const char16_t* kKrServerPoliciesKey = u"Software\\Policies\\Nerin Systems\\Korvelan";

// The table, ended by an entry of kind 0.
NerPolicy* KrServerPolicyTable();
// Installs the table and reads its values; a missing key or one others could write keeps every
// default (the reason is logged).
void KrReadServerPolicies();

} // namespace NER

using NER::kKrServerPoliciesKey;
using NER::KrReadServerPolicies;
using NER::KrServerPolicyTable;
