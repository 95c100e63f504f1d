// Where the job list lives between runs of the programs, and its load and save: the jobs, the
// user groups and the program options in the profile folder's "jobs-groups-options.tic" (or in a
// job list named on the command line, in the Tix form when its name ends in ".tix"), or, in
// registry mode, each job as a Tix value under the user's "Software\Nerin Systems\Korvelan\Jobs"
// key; and the server accounts and bookmarks in the profile's "accounts-bookmarks.tic" in every
// mode, so that the folder options kept there stay with the jobs whatever list is used.
//
// A save writes "<list>.tmp" (created 0600, synced), keeps the previous list as "<list>.bak" (a
// second name of it, so a list stands at every moment) or, after a conversion or a recovery, as
// a dated copy "<list>-YYYY-MMDD-HHMMSS.tic" that no later save replaces, and renames the ".tmp"
// file over the list; every one of these files holds secrets and is 0600. The older files
// ("options.tic", "jobs.tic", "job_groups.tix") are read when no list exists yet.
//
// A Tic list that cannot be read is renamed "<list>-bad.tic"; the load then takes the list's
// ".bak" when that reads ("loaded backup" in the log, and KrJobListLoadNotice), and the first save after that
// keeps its previous list as a dated copy, so the last good copy is never replaced. A list that is gone while
// its ".bak" stands is recovered the same way.
//
// Load and save hold the job-list lock for their whole run: a named mutex of the profile, its
// owner's alone, which every program that keeps a job list takes around them (and a caller may
// take around a load, a change and a save, to make them one step among programs). Its wait is
// bounded: a program that holds it for ever makes the others fail with "The job list is locked
// by another program", never hang.
//
// Threads: the settings object's own thread; the lock serialises the programs of the profile.
#pragma once

#include <cstdint>
#include <functional>

#include "portable/base/ner-string.h"
#include "portable/system/ner-mutex.h"
#include "platform/types.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

// The job-list lock while the object lives (taken again by the same thread at once).
class KrJobListLock {
public:
    KrJobListLock();
    ~KrJobListLock();
    KrJobListLock(const KrJobListLock&) = delete;
    KrJobListLock& operator=(const KrJobListLock&) = delete;

    // Waits at most the configured time; then fails (kind 8) with "The job list is locked by
    // another program".
    bool Take(DWORD& eErr, CStringW& sErr);

private:
    CNerMutex m_mutex;
    bool m_bHeld = false;
};

// The lock's name, made from the profile folder ("KrAccounts-" and its tag).
CStringW KrJobListLockName();
// The longest wait for the lock in milliseconds (60 seconds at start).
void KrSetJobListLockWait(uint32_t nMilliseconds);

// The profile's files.
CStringW KrDefaultJobListPath();
// Whether the last load found the list in the registry ("JobsLoadRegistry" = 1); the saves of
// the process follow it.
bool KrJobListInRegistry();

// What the last load did in place of reading the list as it stood: a damaged list renamed (its
// new name) or a missing one, and the backup, with its date, loaded instead; empty when the list
// was read. A program shows it to its user, who would otherwise work on an older list unaware.
CStringW KrJobListLoadNotice();

// The text the bad-file message ends with (whom to send the damaged file to).
void KrSetJobListSupportAddress(const CStringW& sAddress);

// Loads the job list, the groups, the program options and the accounts into the settings
// object. bLoadJobBookmarks makes the job bookmarks afterwards; bSaveConverted saves at once
// when older files were converted, the accounts were cleaned or a backup was recovered.
bool LoadJobsGroupsOptions(CKorvelanSettings& settings, bool bLoadJobBookmarks, bool bSaveConverted,
                           DWORD& eErr, CStringW& sErr);

// Saves the settings object to the path (empty: the list's own path) and the accounts to their
// file. sReason is only logged. bFixAccountKeys follows account links in the sides' keys and drops
// accounts that a link replaced; bTimestampedBackup keeps the previous list as a dated copy.
bool SaveJobsGroupsOptionsAccounts(CKorvelanSettings& settings, const CStringW& sPath,
                                   const CStringW& sReason, bool bFixAccountKeys, bool bTimestampedBackup,
                                   DWORD& eErr, CStringW& sErr);

// Changes the program options as the list holds them now and writes the list alone: under the
// job-list lock the list is read again from its file (or the registry) into an object of its own,
// change is applied to that object's options, and it is saved; the jobs and groups of settings,
// which another program may have changed since settings was loaded, and the account store are not
// written. settings gives the list's path (m_sJobListFile; empty: the profile's list).
bool KrSaveProgramOptionsOnDisk(const CKorvelanSettings& settings,
                                const std::function<void(ProgramOptions& options)>& change,
                                const CStringW& sReason, DWORD& eErr, CStringW& sErr);

// The system group of the kind (1 all jobs, 2 two-way jobs, 3 one-way jobs) with its members,
// made when it is missing; null for another kind or when it cannot be made.
CJobGroup* KrMakeSystemGroup(CKorvelanSettings& settings, int32_t kind);

} // namespace NER

using NER::KrDefaultJobListPath;
using NER::KrJobListInRegistry;
using NER::KrJobListLoadNotice;
using NER::KrJobListLock;
using NER::KrJobListLockName;
using NER::KrMakeSystemGroup;
using NER::KrSaveProgramOptionsOnDisk;
using NER::KrSetJobListLockWait;
using NER::KrSetJobListSupportAddress;
using NER::LoadJobsGroupsOptions;
using NER::SaveJobsGroupsOptionsAccounts;
