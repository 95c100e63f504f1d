// The options of one job: its name, its two sides, its direction, what it keeps of replaced and
// deleted files, how it copies, compares and filters, when it runs by itself and the scripts or
// mails around a run. Here are the record with every default, its sub-records (the filters and
// their name masks; the schedule is time-schedule.h), the defaults of each job type, and the
// stored forms: the Tix object "Job" of the job files (short form without defaults, full form
// with every key) and the compact Tic record of the default job list and of older job files.
//
// Members are named by their Tix keys. A value that does not fit its meaning (a Direction of 7)
// is stored as read; the users of the field decide.
//
// Threads: a plain value without locks. A job's options are not changed while its run is under
// way, except by the run's own adjustment to the file systems on the job's worker thread.
#pragma once

#include <cstdint>

#include "krfilesys/core/KrFolderCoords.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "platform/types.h"
#include "synclib/engine/time-schedule.h"

namespace NER {

class CNerStream;

// An ordered list of name patterns (the filters interpret them).
class CFileMask : public CNerList<CStringW> {
public:
    CFileMask() : CNerList<CStringW>(10) {}
    bool operator==(const CFileMask& o) const { return IsEqual(o); }

    // "<FileMask>", "Matches = (", one quoted pattern per line, ") ", "</FileMask>".
    bool GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr);
    bool PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const;
    // "[", the key L, "<", each pattern as a Tic text, ">", "]".
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);
    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;
};

struct CJobFilters {
    bool ExcludeHidden = false;
    bool ExcludeSystem = false;
    bool ExcludeEmptyFolders = false;
    CFileMask Included;
    CFileMask Excluded;

    bool operator==(const CJobFilters& o) const {
        return ExcludeHidden == o.ExcludeHidden && ExcludeSystem == o.ExcludeSystem &&
               ExcludeEmptyFolders == o.ExcludeEmptyFolders && Included == o.Included &&
               Excluded == o.Excluded;
    }

    bool GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr);
    // The three flags only when set (all of them with bWriteAll); both masks always.
    bool PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const;
    // "[", "H", "S", "m" the flags, "i" and "x" the masks, "]".
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);
    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;
};

// A narrow text that a copy of its record does not take: a copied record starts with it empty.
class KrUncopiedTextA : public CStringA {
public:
    KrUncopiedTextA() = default;
    KrUncopiedTextA(const KrUncopiedTextA&) : CStringA() {}
    KrUncopiedTextA& operator=(const KrUncopiedTextA&) {
        Empty();
        return *this;
    }
    KrUncopiedTextA& operator=(const CStringA& s) {
        CStringA::operator=(s);
        return *this;
    }
};

// Automatic-run action values of the On...Action fields.
enum KrAutoRunAction : int32_t { KR_AUTO_NONE = 0, KR_AUTO_ANALYZE = 1, KR_AUTO_SYNC = 2 };

class CJobOptions {
public:
    CJobOptions() = default;
    // Copies every field except GroupInfo, which the copy starts empty.
    CJobOptions(const CJobOptions&) = default;
    CJobOptions& operator=(const CJobOptions&) = default;

    // The defaults of a job type (0 two-way, 1 left to right, 2 right to left): Direction
    // becomes the type; PropagateDeletions, SavePreviousVersion, CopyLockedFiles and
    // EstimateRequiredSpace go on; a one-way type gets LimitChangesPercent 100 with LimitChanges,
    // ExcludeHidden and ExcludeSystem off and CopyCreateTime on; the two-way type gets
    // LimitChanges on with 50 %, ExcludeHidden and ExcludeSystem on and CopyCreateTime off.
    void SetJobType(int32_t type);

    // Reads one "Job" object over the values already held; a field the text does not name
    // keeps its value. The older keys (flat filter keys, FiltersIncluded, FiltersExcluded) are
    // read too, and the group-info slices are joined into GroupInfo at the closing tag.
    bool GetTix(CNerStream& s, DWORD& eErr, CStringW& sErr);
    // The "Job" object at the indentation level; without bWriteAll (the short form) a key is left
    // out when its value equals the one a new record holds (Direction and LinksOption only when
    // they are -1), so a short form read into a new record gives the same options. Schedule only
    // when it is not empty, also with bWriteAll.
    bool PutTix(CNerStream& s, bool bWriteAll, int level, DWORD& eErr, CStringW& sErr) const;
    // The compact Tic record, every field in its fixed order, nothing left out.
    bool PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const;
    // Reads the Tic record, also as older job files wrote it: the old inline connections, the
    // old change limit and the old flat filter flags are folded in at its end.
    bool GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr);

    CStringW Name;
    KrFolderCoords Side1;  // left
    KrFolderCoords Side2;  // right
    int32_t Direction = 0; // 0 two-way, 1 left to right, 2 right to left
    bool PropagateDeletions = true;
    bool CreateFolderIfNotFound = false;
    bool ConflictOnDiffItemsNoCommonHistory = false;
    bool SavePreviousVersion = true; // deleted and replaced files go to `_saved_`
    bool CleanupPreviousVersion = true;
    int32_t SaveDaysPreviousVersion = 30;
    bool SavePastVersions = false; // replaced and deleted files kept as versions in `_history_`
    bool CleanupPastVersions = false;
    int32_t SaveDaysPastVersions = 30;
    int32_t ReconnectSeconds = 120;
    bool SyncParallelThreads = false;
    int32_t WorkerThreads = 0;
    int32_t SpeedLimit = 0;   // kilobytes per second for uploads and downloads; 0 no limit
    int32_t MaxTimeToRun = 0; // minutes, with LimitRunTime
    bool ShutdownAfterRun = false;
    int32_t ShowBalloon = 1;
    bool CopyCreateTime = false;
    bool CopyAttrs = true;
    bool CopyOwner = false;
    bool CopyACL = false;
    bool CopyExtendedAttrs = false;
    bool CompareMD5crc = false;
    bool DeleteSourceAfterCopy = false;
    bool DeleteEmptyFoldersMove = false;
    bool CopyLockedFiles = true;
    bool UberUnlockedUpload = false;
    bool FastStop = false;
    bool DetectMovesAndRenames = true;
    bool EstimateRequiredSpace = true;
    bool CopyOriginalFsNames = false; // no Tix key: set by the command line and the Tic form
    int32_t LinksOption = 1;          // 0 ignore, 1 copy the link, 2 drill down into the target
    int32_t OnFileChangeAction = KR_AUTO_NONE;
    int32_t OnFileChangeDelay = 0; // seconds
    int32_t OnStartAction = KR_AUTO_NONE;
    int32_t AutoStartDelay = 0; // seconds
    int32_t OnTimerAction = KR_AUTO_NONE;
    int32_t TimerIntervalHours = 2;
    int32_t TimerIntervalMinutes = 0;
    int32_t OnFolderConnectAction = KR_AUTO_NONE;
    int32_t OnLogoutAction = KR_AUTO_NONE;
    int32_t OnScheduleAction = KR_AUTO_NONE;
    KrTimeSchedule Schedule;
    bool LimitRunTime = false;
    bool AutoUnattended = false;
    int32_t AutoResolveConflicts = 0; // 0 none, 1 left wins, 2 right wins, 3 newer wins, 4 stop
    bool RenameLosingFile = false;
    CStringW m_sLoserTag = u" (Conflicted copy from %COMPUTERNAME% on %YYYY%-%MM%-%DD%)"; // no Tix key
    bool LimitChanges = true; // a LimitChangesPercent of 100 or more switches the limit off
    int32_t LimitChangesPercent = 100;
    bool WaitForLocks = true;
    int32_t WaitForLocksMinutes = 0; // 0 stands for 20 minutes
    bool AutoClearTree = false;
    CStringW PreAnalyzeScriptOrEmail;
    CStringW PostAnalyzeScriptOrEmail;
    CStringW PostSyncScriptOrEmail;
    CJobFilters Filters;
    KrUncopiedTextA GroupInfo; // joined from GroupSlice0 to GroupSlice9; never written
};

} // namespace NER

using enum NER::KrAutoRunAction;
using NER::CFileMask;
using NER::CJobFilters;
using NER::CJobOptions;
using NER::KrUncopiedTextA;
