// What the job list's file mode and registry mode share; internal to the job list.
#pragma once

#include "portable/base/ner-string.h"
#include "platform/types.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

class CKorvelanSettings;

// The program's key under HKEY_CURRENT_USER and the key of the jobs kept in the registry.
extern const char16_t* const kKrRegistryKey;
extern const char16_t* const kKrRegistryJobsKey;

// The path names a readable (Tix) list: it ends in ".tix", letter case as written.
bool KrIsTixListPath(const CStringW& path);
// Saves the program's accounts to their file (the profile's when no load set one); no path and no
// profile: nothing to save.
bool KrSaveJobListAccounts(bool bTimestampedBackup, DWORD& eErr, CStringW& sErr);

bool KrLoadJobListFromRegistry(CKorvelanSettings& settings, DWORD& eErr, CStringW& sErr);
bool KrSaveJobListToRegistry(CKorvelanSettings& settings, DWORD& eErr, CStringW& sErr);

} // namespace NER
