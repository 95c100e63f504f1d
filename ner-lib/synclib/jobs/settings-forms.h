// The stored forms of the settings object (synclib/jobs/korvelan-settings.h): the Tix object
// "KorvelanSettings" of the readable job lists (exports, imports, a ".tix" list named on the
// command line) and the Tic record of every other job list, among them the default one; the
// readers of the older job and group files; and the reader of a sequence of "Job" objects, the
// older job file and the second try of an import.
//
// Both forms carry the file version text, the program options, the jobs in list order and the
// user groups (the system groups are made again after each load and never stored). The Tix form
// also carries a store of server accounts and bookmarks, which the caller gives: for an export
// one filled from the program's accounts, for an import a fresh one that the import merges. The
// Tic form's accounts are read and dropped: the program's accounts live in their own file.
//
// Readers read into the object as it is; a key that names the jobs or the groups empties them
// first. A failed read leaves what was read up to the failure. A Tic job count above what the
// list holds (65535) fails the read before any job of it is stored.
//
// Threads: the settings object's own thread.
#pragma once

#include <functional>

#include "krfilesys/core/AccountManager.h"
#include "portable/base/ner-string.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

class CNerStream;

// What the stored forms and the loader do to the job array and the group map beyond the
// settings object's own operations. None of them raises a notification.
class KrSettingsAccess {
public:
    // The groups in the map's walk order; fn must not add or remove groups.
    static void ForEachGroup(CKorvelanSettings& settings, const std::function<void(CJobGroup&)>& fn);
    static int32_t CountGroups(CKorvelanSettings& settings);
    // Removes every group; no group is current afterwards.
    static void RemoveAllGroups(CKorvelanSettings& settings);
    // Deletes every job of the list; the groups stay.
    static void RemoveAllJobs(CKorvelanSettings& settings);
};

bool KrSettingsPutTix(CKorvelanSettings& settings, AccountManager& accounts, CNerStream& s, bool bWriteAll,
                      int level, DWORD& eErr, CStringW& sErr);
bool KrSettingsGetTix(CKorvelanSettings& settings, AccountManager& accounts, CNerStream& s, DWORD& eErr,
                      CStringW& sErr);
bool KrSettingsPutTic(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr);
bool KrSettingsGetTic(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr);
// The object of the older "jobs.tic": "[", "l" and a list of job records, "]".
bool KrSettingsGetLegacyJobsTic(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr);
// Consecutive "Job" objects; the pseudo-job "KR10GroupInfo" carries the groups (as a Base64
// "JobGroupList" object) and is not added. It must come after the jobs its groups name.
bool KrSettingsGetJobSequenceTix(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr);
// The object "JobGroupList" of the older "job_groups.tix" into the group map: the system groups
// of that file are dropped, and members that name no job of the list are left out.
bool KrSettingsGetJobGroupListTix(CKorvelanSettings& settings, CNerStream& s, DWORD& eErr, CStringW& sErr);

} // namespace NER

using NER::KrSettingsAccess;
using NER::KrSettingsGetJobGroupListTix;
using NER::KrSettingsGetJobSequenceTix;
using NER::KrSettingsGetLegacyJobsTic;
using NER::KrSettingsGetTic;
using NER::KrSettingsGetTix;
using NER::KrSettingsPutTic;
using NER::KrSettingsPutTix;
