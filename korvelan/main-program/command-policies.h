// Which menu and key commands of the main window the administrator's policies forbid. A command
// a policy forbids only logs its refusal; the menus grey its entries through the predicate below,
// so that a menu never offers what the map will not do.
//
// Threads: any; the table is constant.
#pragma once

#include "platform/types.h"
#include "synclib/startup/policies.h"

namespace NER {

// The commands each policy forbids.
struct KrCommandPolicy {
    UINT m_nFirst;
    UINT m_nLast;
    const char16_t* m_szPolicy;
};
inline constexpr KrCommandPolicy kKrCommandPolicies[] = {
    // New, Delete, Rename, Clone, New Group, Remove from Group, the group entries, Import.
    {32514, 32514, u"NoJobListEdit"},
    {32505, 32505, u"NoJobListEdit"},
    {32518, 32518, u"NoJobListEdit"},
    {32503, 32503, u"NoJobListEdit"},
    {32008, 32008, u"NoJobListEdit"},
    {32525, 32525, u"NoJobListEdit"},
    {32560, 32599, u"NoJobListEdit"},
    {32512, 32512, u"NoJobListEdit"},
    {32512, 32512, u"NoJobImport"},
    // Export Selected Jobs, Export All Jobs.
    {32511, 32511, u"NoJobExport"},
    {32509, 32509, u"NoJobExport"},
    // The job options dialog on each of its sheets, Swap Job Sides, Change Folder.
    {32517, 32517, u"NoJobEdit"},
    {1009, 1010, u"NoJobEdit"},
    {1311, 1312, u"NoJobEdit"},
    {32522, 32522, u"NoJobEdit"},
    {1057, 1057, u"NoJobEdit"},
    {1059, 1059, u"NoJobEdit"},
    // The job options dialog again, and its Filters sheet alone.
    {32517, 32517, u"NoJobOptions"},
    {1009, 1010, u"NoJobOptions"},
    {1311, 1312, u"NoJobOptions"},
    {1010, 1010, u"NoOptionsFilters"},
    {32703, 32703, u"NoProgramOptions"},
};

// The first policy now set that forbids the command; null when none does. Looked up each time:
// the policies are the one place that holds them.
inline const char16_t* KrPolicyForbiddingCommand(UINT nCommandId) {
    for (const KrCommandPolicy& entry : kKrCommandPolicies) {
        if (nCommandId >= entry.m_nFirst && nCommandId <= entry.m_nLast && KrPolicyOn(entry.m_szPolicy))
            return entry.m_szPolicy;
    }
    return nullptr;
}

} // namespace NER

using NER::KrPolicyForbiddingCommand;
