// The clean-up of a side's state folder after a sync and on the user's request: kept files in
// `_history_` and `_saved_` older than the job's age limits (and the folders they leave empty),
// old logs and stale temporary files directly in `/_krdata_`, old logs in the side's mirror
// folder; and the user commands that delete all kept files of a side or one of its database
// files.
//
// A kept file is deleted when its database time is at or before its cut-off; a log or temporary
// file when its modification time is before its cut-off. A database record whose stored path
// does not name a place below its folder (an empty, "." or ".." component), or that names no
// regular file there reached without a link (a link on the way or at the end, a folder), is
// dropped with a log line without deleting anything: the databases of a side lie where others may
// have written.
//
// Threads: the after-sync clean-up runs on the job's worker thread once the sync workers have
// ended, the user commands on the job list's thread for them; each database clean-up holds that
// database's lock for its whole pass.
#pragma once

#include "krfilesys/core/KrFileSys.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"
#include "synclib/engine/kept-files-db.h"

namespace NER {

class CSyncJob;

// The whole after-sync clean-up of one connected side; failures are logged.
void KrCleanupAfterSync(CSyncJob& job, int side, KrFileSys* pFS);
// Deletes the expired kept files of the kind, then saves the database.
bool KrCleanupHistory(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr);
bool KrCleanupRecycled(CSyncJob& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr);
bool KrCleanupKept(CSyncJob& job, int side, KrFileSys* pFS, KrKeptKind kind, DWORD& eErr, CStringW& sErr);
// Removes the folder F (relative to the kind's folder) and then each parent in turn while no
// record of the map that is not removed lies below it (compared without regard to the case of
// ASCII letters). False only when a folder could not be removed because the side is unreachable.
bool KrRemoveEmptiedFolders(const CStringW& sFolder, const KrRecycledItemMap& map, KrKeptKind kind,
                            KrFileSys* pFS, CSyncJob& job, int side, DWORD& eErr, CStringW& sErr);
// Old ".log" files (older than the days), ".tmp" and "._krtmp" files (older than 2 days) and
// copy temporaries (32 hexadecimal digits and a suffix other than ".log", whatever their age: the
// sync is over) directly in "/_krdata_".
// An old destination that a copy moved aside is never among them: a run that ended before it came
// back or went away leaves there the only copy of that item's last content.
bool KrCleanupStateFolderLogs(CSyncJob& job, int side, KrFileSys* pFS, int days, DWORD& eErr, CStringW& sErr);
// The copy temporaries directly in "/_krdata_", whatever their age and suffix: the release of the
// locks of a run that took away a dead run's lock removes what that run left there.
void KrRemoveDeadRunTemporaries(CSyncJob& job, int side, KrFileSys* pFS);
// A name that a copy in progress gives its temporary file: 32 lower-case hexadecimal digits, then
// nothing or a suffix that begins with "."; or that name after a "." (the temporary the whole-file
// writer makes of it while it writes).
bool KrIsCopyTempName(const CStringW& sName);
// The name under which a copy's old destination waits while the new one takes its place: the
// temporary name of a copy to that destination (with its suffix) followed by ".old".
CStringW KrOldDestinationName(const CStringW& sCopyTempName);
bool KrIsOldDestinationName(const CStringW& sName);

// The user commands of the job list; each logs its failures.
void KrDeleteHistoryDB(CSyncJob& job, int side, KrFileSys* pFS);
void KrDeleteRecycledDB(CSyncJob& job, int side, KrFileSys* pFS);

} // namespace NER

using NER::KrCleanupAfterSync;
using NER::KrCleanupHistory;
using NER::KrCleanupKept;
using NER::KrCleanupRecycled;
using NER::KrCleanupStateFolderLogs;
using NER::KrDeleteHistoryDB;
using NER::KrDeleteRecycledDB;
using NER::KrIsCopyTempName;
using NER::KrIsOldDestinationName;
using NER::KrOldDestinationName;
using NER::KrRemoveDeadRunTemporaries;
using NER::KrRemoveEmptiedFolders;
