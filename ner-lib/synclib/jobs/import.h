// Taking the jobs, groups and accounts of an exported job list (read into a settings object of
// its own, with its own account store) into the program's job list and account store. Nothing
// that exists is overwritten, except named folder bookmarks of the same name. Every imported job,
// group and named bookmark gets a row in the result table; server accounts and their folders
// are only logged.
//
// Names are checked before anything is stored: a job, group or bookmark whose name breaks the
// job-name rules (synclib/jobs/job-names.h) is refused in its row and never enters the list or
// the store.
//
// Threads: the thread that owns the target settings object; the account store takes its lock.
#pragma once

#include "krfilesys/core/AccountManager.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-map.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

// Row title ("JOB " + name, "GROUP " + name, "BMK " + name) to its status text.
using KrImportResults = CNerMap<CStringW, CStringW>;

// Merges the source's accounts (its store sourceAccounts), named bookmarks, jobs and groups into
// the target and the program's account store (KrAccounts); true once it ran to the end.
bool KrImportGroupsJobsAccounts(CKorvelanSettings& target, CKorvelanSettings& source,
                                AccountManager& sourceAccounts, KrImportResults& results, DWORD& eErr,
                                CStringW& sErr);

} // namespace NER

using NER::KrImportGroupsJobsAccounts;
using NER::KrImportResults;
