/*
 * Puts a job's definition into words, compares, swaps and resets definitions, and names the log
 * files of a run. The description grows by appending to one string: left side, direction, right
 * side, then the job's tokens, so the order of the calls is the order of the text. The functions
 * that take a CJobOptions work directly on the struct they are given and hold no lock. The log
 * members at the end share m_sJobLogName and the two side logs: MakeJobLogName gives both logs one
 * file name, PrepareSideLogFolder gives each side its folder, and CloseJobLogs takes the file
 * names away again.
 */
#include "synclib/jobs/job-describe.h"

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrUrl.h"
#include "portable/base/ner-base.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "platform/users.h"
#include "synclib/engine/compare.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/program-state.h"

namespace NER {

namespace {

constexpr const char* kSource = "syncjob";

// Every value but 0 selects Side2, without a range check. The result refers into the options, so
// it lives no longer than they do.
const KrFolderCoords& SideOf(const CJobOptions& o, int side) {
    return side == 0 ? o.Side1 : o.Side2;
}

// The folder and connection tokens of a side whose file system the run has connected.
void AppendConnectedSide(CStringW& s, const CSyncJob& job, int side, KrFileSys* pFS) {
    // The empty relative path asks for the target of the side's root.
    const CStringW target = pFS->MakeTargetPath(CStringW());
    // At this point s holds nothing but the side's local path, so this comparison must come before
    // any token is added. The target is shown only when it differs by more than letter case.
    if (target.CompareNoCase(s) != 0)
        s += u" (" + target + u")";
    // The folder tokens come from the job's own definition; the connection tokens further down
    // come from the connected file system.
    const KrFolderOptions& fo = SideOf(job.m_options, side).m_Eff_Opts;
    if (fo.bCompareAttrs)
        s += u" [CompareAttrs]";
    if (fo.bCompareOwner)
        s += u" [CompareOwner]";
    if (fo.bCompareACL)
        s += u" [CompareACL]";
    if (fo.bCompareExtAttrs)
        s += u" [CompareExtAttrs]";
    bool bDecided = false;
    // bDecided is not used here: [DirDest] stands both for an option that is off and for a file
    // system that writes straight to its destination.
    s += KrUsesTmpDest(job, side, pFS, bDecided) ? u" [TmpDest]" : u" [DirDest]";
    if (fo.bNoKrData)
        s += u" [NoKrData]";
    if (fo.bTrustStateFile)
        s += u" [NoListDir-TrustStateFile]";
    if (fo.bEncryptFiles)
        s += u" [EncryptBodies]";
    if (fo.bEncryptPaths)
        s += u" [EncryptPaths]";
    if (fo.bFatLike)
        s += u" [fat-like]";
    // Permissions are written in octal behind a literal 0, and only when they are not the default:
    // the value 420 gives "FilePerms=0644".
    if (fo.nFilePerms != kKrDefaultFilePerms)
        s.AppendFormat(u" FilePerms=0%o", static_cast<uint32_t>(fo.nFilePerms));
    if (fo.nFolderPerms != kKrDefaultFolderPerms)
        s.AppendFormat(u" FolderPerms=0%o", static_cast<uint32_t>(fo.nFolderPerms));
    if (fo.bPreferCompressed)
        s += u" [compress]";
    if (fo.bPreferUncompressed)
        s += u" [uncompress]";
    // From here on some tokens mark a switch that is off, such as [no-mlsd], [ansi] and
    // [no-proxy], so their absence means that the switch is on.
    const KrConnectInfo& ci = pFS->m_Conn;
    if (ci.m_bImplicitMode)
        s += u" [implicit]";
    if (ci.m_bActiveMode)
        s += u" [active]";
    if (ci.m_bUseMDTM)
        s += u" [mdtm]";
    if (!ci.m_bUseMLSD)
        s += u" [no-mlsd]";
    if (ci.m_bUseListLA)
        s += u" [LIST-la]";
    if (ci.m_bMoveLevelOnly)
        s += u" [MoveLevelOnly]";
    if (!ci.m_bDataConnSessionReuse)
        s += u" [NoDataConnSessionReuse]";
    // The flag alone is not enough: the file system must also answer true for this property,
    // otherwise the token would describe a setting it does not report. The [wininet] token follows
    // the same pattern.
    if (ci.m_bHostBasedAddr && pFS->GetFSpropBool(127))
        s += u" [host-based]";
    if (!ci.m_bUtf8)
        s += u" [ansi]";
    if (ci.m_bWinInet && pFS->GetFSpropBool(124))
        s += u" [wininet]";
    if (!ci.m_bUseProxy)
        s += u" [no-proxy]";
    // Only the fact that a key file is set goes into the text, never its path.
    if (!ci.m_sPvtKeyPath.IsEmpty())
        s += u" [priv-key]";
}

// A null run context or a side without a file system leaves just the path.
CStringW SideText(const CSyncJob& job, int side, const CSyncMainWorker* pRun) {
    CStringW s = KrUrlToLocalPath(job.GetSideUrl(side));
    KrFileSys* pFS = pRun != nullptr ? pRun->GetFS(side) : nullptr;
    if (pFS != nullptr)
        AppendConnectedSide(s, job, side, pFS);
    return s;
}

// A two-way job returns at once, so deletion and move settings are never shown for it. Otherwise
// the arrow carries the deletion rule: Direction 1 with PropagateDeletions gives "=PropDels=>",
// and any other non-zero value points left, as in "<=PropDels=".
CStringW DirectionText(const CJobOptions& o) {
    if (o.Direction == 0)
        return u"<->";
    CStringW s;
    // Both format strings take exactly one text argument, which lets them share the argument that
    // follows.
    s.Format(o.Direction == 1 ? u"=%s=>" : u"<=%s=", o.PropagateDeletions ? u"PropDels" : u"NoPropDels");
    if (o.DeleteSourceAfterCopy) {
        s += u" (move)";
        // Nested, because deleting empty folders is worth showing only for a move.
        if (o.DeleteEmptyFoldersMove)
            s += u"+(delete-empty-folders)";
    }
    return s;
}

// Each token starts with ", " and so continues the text already in s. Most tokens appear only when
// an option is on, but a few, such as NoCopyLocked and NoEstReq, report one that is off.
void AppendJobTokens(CStringW& s, const CSyncJob& job) {
    const CJobOptions& o = job.m_options;
    if (o.CreateFolderIfNotFound)
        s += u", CreateFolderIfNotFound";
    if (o.ConflictOnDiffItemsNoCommonHistory)
        s += u", ConflictOnDiffItemsNoCommonHistory";
    if (o.SavePreviousVersion)
        s += u", RecycleTo_RecycleBin";
    // The days depend on the cleanup switch alone, so they can appear without the RecycleTo token
    // before them. The history pair below works the same way.
    if (o.CleanupPreviousVersion)
        s.AppendFormat(u", SaveDays_RecycleBin=%dd", o.SaveDaysPreviousVersion);
    if (o.SavePastVersions)
        s += u", RecycleTo_History";
    if (o.CleanupPastVersions)
        s.AppendFormat(u", SaveDays_History=%dd", o.SaveDaysPastVersions);
    if (o.ReconnectSeconds != 0)
        s.AppendFormat(u", ReconnectSecs=%d", o.ReconnectSeconds);
    if (o.SyncParallelThreads)
        s.AppendFormat(u", SyncWorkerThreads=%d", o.WorkerThreads);
    if (o.SpeedLimit != 0)
        s.AppendFormat(u", XferSpeedLimit=%d", o.SpeedLimit);
    // A delay is written only inside its trigger's token; a delay left over from a trigger that is
    // off stays out of the text.
    if (o.OnFileChangeAction != 0) {
        s += u", OnFileChange";
        if (o.OnFileChangeDelay != 0)
            s.AppendFormat(u" Delay=%d", o.OnFileChangeDelay);
    }
    if (o.OnFolderConnectAction != 0)
        s += u", OnFolderConnect";
    if (o.OnStartAction != 0) {
        s += u", OnStart";
        if (o.AutoStartDelay != 0)
            s.AppendFormat(u" Delay=%d", o.AutoStartDelay);
    }
    // Hours and minutes are not padded: 2 hours and 0 minutes read "OnTimer=2:0".
    if (o.OnTimerAction != 0)
        s.AppendFormat(u", OnTimer=%d:%d", o.TimerIntervalHours, o.TimerIntervalMinutes);
    if (o.OnLogoutAction != 0)
        s += u", OnLogoff";
    if (o.OnScheduleAction != 0)
        s.AppendFormat(u", OnSchedule=%s", o.Schedule.ToText());
    if (o.LimitRunTime && o.MaxTimeToRun != 0)
        s.AppendFormat(u", MaxTimeToRun=%d", o.MaxTimeToRun);
    if (o.ShutdownAfterRun)
        s += u", ShutdownAfterRun";
    if (o.AutoUnattended)
        s += u", Unattended";
    // A limit of 100 percent or more is left out even when the switch is on, while 99 still
    // appears.
    if (o.LimitChanges && o.LimitChangesPercent <= 99)
        s.AppendFormat(u", ChangeLimit=%d", o.LimitChangesPercent);
    // There are three outcomes: waiting with a number of minutes shows that number, waiting with 0
    // minutes shows nothing, and not waiting shows NoWaitForLocks.
    if (o.WaitForLocks && o.WaitForLocksMinutes != 0)
        s.AppendFormat(u", WaitForLocksMin=%d", o.WaitForLocksMinutes);
    if (!o.WaitForLocks)
        s += u", NoWaitForLocks";
    // Conflict rules are described for two-way jobs only.
    if (o.Direction == 0 && o.AutoResolveConflicts != 0) {
        static const char16_t* const kRules[] = {u"LeftToRight", u"RightToLeft", u"NewerFileWins",
                                                 u"StopSync"};
        // Rules count from 1 and the table from 0: rule 3 reads kRules[2], "NewerFileWins". The
        // range test keeps a stored value such as 5 or -1 from indexing outside the table; it
        // reads "bad-value" instead.
        const int rule = o.AutoResolveConflicts;
        s += u", ResolveConflicts=";
        s += rule >= 1 && rule <= 4 ? kRules[rule - 1] : u"bad-value";
    }
    if (o.RenameLosingFile)
        s += u", RenamesLosingFile";
    if (o.AutoClearTree)
        s += u", AutoClear";
    if (!o.PreAnalyzeScriptOrEmail.IsEmpty())
        s.AppendFormat(u", PreAnalyzeAction=%s", o.PreAnalyzeScriptOrEmail);
    if (!o.PostAnalyzeScriptOrEmail.IsEmpty())
        s.AppendFormat(u", PostAnalyzeAction=%s", o.PostAnalyzeScriptOrEmail);
    if (!o.PostSyncScriptOrEmail.IsEmpty())
        s.AppendFormat(u", PostSyncAction=%s", o.PostSyncScriptOrEmail);
    if (o.CopyCreateTime)
        s += u", CopyCreateTime";
    if (o.CopyAttrs)
        s += u", CopyAttrs";
    if (o.CopyOwner)
        s += u", CopyOwner";
    if (o.CopyACL)
        s += u", CopyACL";
    if (o.CopyExtendedAttrs)
        s += u", CopyExtAttrs";
    if (!o.CopyLockedFiles)
        s += u", NoCopyLocked";
    if (o.UberUnlockedUpload)
        s += u", UberUnlocked";
    if (o.FastStop)
        s += u", FastStop";
    if (!o.DetectMovesAndRenames)
        s += u", NoDetectMovesAndRenames";
    if (!o.EstimateRequiredSpace)
        s += u", NoEstReq";
    if (o.CopyOriginalFsNames)
        s += u", Copy original FS names";
    if (o.CompareMD5crc)
        s += u", CompareAllUsingCheckSumsOpt";
    // This token is always written: 1 is copy, 2 is drill, and every other value reads as ignore.
    s += o.LinksOption == 1 ? u", LinksCopy" : o.LinksOption == 2 ? u", LinksDrill" : u", LinksIgnore";
    // These two are switches of the job itself and not of its options, which is why the checksum
    // tokens end differently, in Cmd here and in Opt above. CSyncJobFromList::QueueRequest clears
    // both with each new request.
    if (job.m_bCompareAllUsingCheckSumsCmd.load())
        s += u", CompareAllUsingCheckSumsCmd";
    if (job.m_bCompareBodies.load())
        s += u", CompareBodies";
}

// The text with every character that a file name cannot hold, or that the name rules refuse,
// replaced by "_".
CStringW SafeFileNamePart(const CStringW& sText) {
    // Replacement is one for one, so the length never changes; LogJobName relies on this when it
    // cuts first and cleans afterwards. A tab between "a" and "b" gives "a_b".
    CStringW safe = sText;
    for (int i = 0; i < safe.GetLength(); ++i) {
        if (KrIsForbiddenNameChar(safe[i]) || safe[i] < 0x20)
            safe.SetAt(i, u'_');
    }
    return safe;
}

// The host part of a job log's name: the kernel's host name, never the environment's, and
// never a character a file name cannot hold.
CStringW LogHostName() {
    std::string host;
    // A failed query and an empty name both end in the fixed text below, so this part of the log
    // name is never blank.
    CStringW name = NerGetComputerName(host) ? SafeFileNamePart(NerUtf8ToWide(host.c_str())) : CStringW();
    return name.IsEmpty() ? CStringW(u"-UnknownComputer-") : name;
}

// The job's name as a file name may hold it. Every name the job list let in passes the name
// rules and stays as it is (a control character aside); any other name is made safe, cut to
// the rules' length, and "." or ".." replaced whole.
CStringW LogJobName(const CStringW& sName) {
    // Only the answer counts here; the message is dropped.
    CStringW sErr;
    if (KrCheckJobNameText(sName, sErr))
        return SafeFileNamePart(sName);
    // A refused name of 150 characters keeps its first 100.
    CStringW safe = SafeFileNamePart(sName.Left(100));
    // The empty name is caught here too, so a refused name still leaves something between the
    // separators.
    if (safe.IsEmpty() || safe == u"." || safe == u"..")
        safe = u"_";
    return safe;
}

} // namespace

// A one-way job that does not propagate deletions reads "left =NoPropDels=> right, ...,
// LinksIgnore". SideText runs for both sides before any job token is added.
CStringW KrGetCompareOptionsText(const CSyncJob& job, const CSyncMainWorker* pRun) {
    CStringW s;
    s.Format(u"%s %s %s", SideText(job, 0, pRun), DirectionText(job.m_options), SideText(job, 1, pRun));
    AppendJobTokens(s, job);
    return s;
}

// The file system is asked before the option is read, because a file system that writes straight
// to its destination overrules the option.
bool KrUsesTmpDest(const CSyncJob& job, int side, KrFileSys* pFS, bool& bDecided) {
    // Declared outside the block because it owns the fresh instance that pFS points to until the
    // function returns.
    KrFileSysPtr made;
    if (pFS == nullptr) {
        made = KrCreateFileSysForUrl(job.GetSideUrl(side));
        pFS = made.Get();
        if (pFS == nullptr) {
            // With nothing to ask, the answer counts as decided although the option is not read.
            bDecided = true;
            return true;
        }
    }
    // A true answer ends the matter: the result is false whatever bUseTmpDestFile says.
    if (pFS->GetFSpropBool(110)) {
        bDecided = false;
        return false;
    }
    bDecided = true;
    return SideOf(job.m_options, side).m_Eff_Opts.bUseTmpDestFile;
}

// The fields are compared in a fixed order and the first difference ends the search, so later
// differences go unnamed. sName is appended to and never cleared; pass an empty string to get the
// name alone.
bool KrFindOptionsDifference(const CJobOptions& a, const CJobOptions& b, CStringA& sName) {
    // Returns its own argument, so calls can be chained with || and stop after the first
    // difference, before a second name is appended.
    auto differs = [&sName](bool bDiffers, const char* name) {
        if (bDiffers)
            sName += name;
        return bDiffers;
    };
// Needs only operator== from the field's type. It hides a return from the whole function.
#define KR_SAME(field, name)                                                                                 \
    if (differs(!(a.field == b.field), name))                                                                \
        return false;
    if (differs(a.Name.Compare(b.Name.GetString()) != 0, "name"))
        return false;
    if (differs(!KrFolderCoordsEquals(a.Side1, b.Side1), "CoordL") ||
        differs(!KrFolderCoordsEquals(a.Side2, b.Side2), "CoordR"))
        return false;
    // The reported names are not the member names: Direction 1 against 2 appends "eJobDirection"
    // and returns false. A field added to CJobOptions needs its own line here, or two jobs that
    // differ only in it count as equal and the job-server client keeps the local one.
    KR_SAME(Direction, "eJobDirection")
    KR_SAME(PropagateDeletions, "bPropagateDels")
    KR_SAME(CreateFolderIfNotFound, "bCreateFolderIfNotFound")
    KR_SAME(SavePreviousVersion, "bRecycleTo_RecycleBin")
    KR_SAME(CleanupPreviousVersion, "bCleanup_RecycleBin")
    KR_SAME(SaveDaysPreviousVersion, "nSaveDays_RecycleBin")
    KR_SAME(SavePastVersions, "bRecycleTo_History")
    KR_SAME(CleanupPastVersions, "bCleanup_History")
    KR_SAME(SaveDaysPastVersions, "nSaveDays_History")
    KR_SAME(ReconnectSeconds, "nReconnectSeconds")
    KR_SAME(SyncParallelThreads, "bRunParallelThreads")
    KR_SAME(WorkerThreads, "nWorkerThreads")
    KR_SAME(SpeedLimit, "nXferSpeedLimit")
    KR_SAME(CopyCreateTime, "bCopyCreateTime")
    KR_SAME(CopyAttrs, "bCopyAttrs")
    KR_SAME(CopyOwner, "bCopyOwner")
    KR_SAME(CopyACL, "bCopyACL")
    KR_SAME(CopyExtendedAttrs, "bCopyExtendedAttrs")
    KR_SAME(CompareMD5crc, "bCompareAllUsingCheckSums")
    KR_SAME(DeleteSourceAfterCopy, "bMoveMode_DeleteSourceAfterCopy")
    KR_SAME(DeleteEmptyFoldersMove, "bMoveMode_DeleteEmptyFolders")
    KR_SAME(CopyLockedFiles, "bCopyLockedFiles")
    KR_SAME(UberUnlockedUpload, "bUberUnlockedRead")
    KR_SAME(DetectMovesAndRenames, "bDetectMovesAndRenames")
    KR_SAME(EstimateRequiredSpace, "bEstimateReqSpace")
    KR_SAME(CopyOriginalFsNames, "bCopyOriginalFsNames")
    KR_SAME(LinksOption, "eLinksOpt")
    KR_SAME(OnFileChangeAction, "atOnFileChange")
    KR_SAME(OnFileChangeDelay, "nOnFileChangeDelay")
    KR_SAME(OnStartAction, "atOnStart")
    KR_SAME(AutoStartDelay, "nAutoStartDelay")
    KR_SAME(OnTimerAction, "atOnTimer")
    KR_SAME(TimerIntervalHours, "iEveryHour")
    KR_SAME(TimerIntervalMinutes, "iEveryMinute")
    KR_SAME(OnFolderConnectAction, "atOnFolderConnect")
    KR_SAME(OnScheduleAction, "atOnSchedule")
    KR_SAME(Schedule, "Schedule")
    KR_SAME(LimitRunTime, "LimitRunTime")
    KR_SAME(MaxTimeToRun, "MaxTimeToRun")
    KR_SAME(ShutdownAfterRun, "ShutdownAfterRun")
    KR_SAME(AutoUnattended, "bAutoUnattended")
    KR_SAME(AutoResolveConflicts, "eAutoResolveConflicts")
    KR_SAME(RenameLosingFile, "bRenamesLosingFile")
    if (differs(a.m_sLoserTag.Compare(b.m_sLoserTag.GetString()) != 0, "sLoserTag"))
        return false;
    KR_SAME(LimitChanges, "bLimitChanges")
    KR_SAME(LimitChangesPercent, "iLimitChanges")
    KR_SAME(WaitForLocks, "bWaitForLocks")
    KR_SAME(WaitForLocksMinutes, "nWaitForLocksMinutes")
    KR_SAME(AutoClearTree, "bAutoClear")
    if (differs(a.PreAnalyzeScriptOrEmail.Compare(b.PreAnalyzeScriptOrEmail.GetString()) != 0,
                "sPreAnalyzeProgram") ||
        differs(a.PostAnalyzeScriptOrEmail.Compare(b.PostAnalyzeScriptOrEmail.GetString()) != 0,
                "sPostAnalyzeEmailOrProgram") ||
        differs(a.PostSyncScriptOrEmail.Compare(b.PostSyncScriptOrEmail.GetString()) != 0,
                "sPostSyncEmailOrProgram"))
        return false;
    // The filters come last, so they are named only when everything before them is equal.
    KR_SAME(Filters, "Filter")
#undef KR_SAME
    return true;
}

// Sides, direction and rule must change together. After the swap a job that copied from left to
// right copies from right to left, and thus still from the same folder to the same folder.
void KrSwapSides(CJobOptions& o) {
    KrFolderCoords left = o.Side1;
    o.Side1 = o.Side2;
    o.Side2 = left;
    switch (o.Direction) {
    case 0:
        break;
    case 1:
        o.Direction = 2;
        break;
    case 2:
        o.Direction = 1;
        break;
    default:
        // An unknown direction is reported and kept; the sides have already changed places by
        // then.
        NerAssertReport(kSource, 2105, 0, u"0", 1);
        break;
    }
    // The else matters: with two separate tests, rule 1 would become 2 and then 1 again. Rules 3
    // and 4 name no side and stay.
    if (o.AutoResolveConflicts == 1)
        o.AutoResolveConflicts = 2;
    else if (o.AutoResolveConflicts == 2)
        o.AutoResolveConflicts = 1;
}

// The side is written only after the account store has accepted the account, so a failure leaves
// the options as they were.
bool KrSetSideCoords(CJobOptions& o, int side, const KrFolderCoords& coords, DWORD& eErr, CStringW& sErr) {
    if (side < 0 || side > 1) {
        // A wrong side number is reported as an assertion; eErr and sErr keep what the caller had
        // in them.
        NerAssertReport(kSource, 2130, 0, u"nSide <= 1", 1);
        return false;
    }
    // The store gets a copy that it can change, since coords is const, and the side then takes
    // that copy as the store left it.
    KrFolderCoords copy = coords;
    if (!KrAccounts().AddServerAccount(copy)) {
        eErr = 6;
        sErr = u"Cannot add the side's account to the account store";
        return false;
    }
    (side == 0 ? o.Side1 : o.Side2) = copy;
    return true;
}

bool KrResolveSideAccount(CJobOptions& o, int side, DWORD& eErr, CStringW& sErr) {
    if (side < 0 || side > 1) {
        NerAssertReport(kSource, 2145, 0, u"nSide <= 1", 1);
        return false;
    }
    // Works on the side inside the options, not on a copy.
    return (side == 0 ? o.Side1 : o.Side2).ResolveAccount(eErr, sErr);
}

void KrResetAutoRun(CJobOptions& o) {
    o.OnFolderConnectAction = 0;
    o.OnFileChangeAction = 0;
    o.OnStartAction = 0;
    o.OnLogoutAction = 0;
    o.OnScheduleAction = 0;
    o.OnTimerAction = 0;
    // With the timer action at 0 this interval is only a starting value, and KrHasAutoRun answers
    // false after the reset.
    o.TimerIntervalHours = 2;
    o.TimerIntervalMinutes = 0;
    o.AutoUnattended = false;
}

// Only the actions count; delays, the timer interval, the schedule and AutoUnattended do not make
// a job automatic.
bool KrHasAutoRun(const CJobOptions& o) {
    return o.OnFileChangeAction != 0 || o.OnFolderConnectAction != 0 || o.OnStartAction != 0 ||
           o.OnLogoutAction != 0 || o.OnScheduleAction != 0 || o.OnTimerAction != 0;
}

// 0x03 passes. 0x01 fails because none of the other bits is set, 0x06 because bit 0 is missing,
// and 0x09 because bit 3 does not count. pFlags must not be null.
bool KrSyncSideFlagsTest(const uint8_t* pFlags) {
    return (*pFlags & 0x01) != 0 && (*pFlags & (0x02 | 0x04 | 0x10)) != 0;
}

// ---- job log names ---------------------------------------------------------------------------

void CSyncJobFromList::MakeJobLogName(const CStringW& sKind, bool bUnderRunner, bool bKeepCurrentName) {
    // GetJobLogName reads the name under the same lock.
    CNerLockGuard hold(&GetJobLock());
    GetProgress()->ResetLogGrouping();
    const char16_t* suffix = bUnderRunner ? u"-Runner" : u"";
    // Even a caller that wants to keep the name gets a new one when there is none yet.
    if (!bKeepCurrentName || m_sJobLogName.IsEmpty()) {
        struct tm tm {};
        // These values stay when the time cannot be converted, and the name then begins
        // "0000-0000--1-1-1-".
        int year = 0, month = 0, day = 0, hour = -1, minute = -1, second = -1;
        if (NerTimeToTm(KrJobsNow(), &tm) != nullptr) {
            year = tm.tm_year + 1900;
            // tm_mon counts from 0, so January is written as 01.
            month = tm.tm_mon + 1;
            day = tm.tm_mday;
            hour = tm.tm_hour;
            minute = tm.tm_min;
            second = tm.tm_sec;
        }
        // sKind follows the job name without a separator, so it has to bring its own: host "pc"
        // under the runner with job "Docs" and kind "-x" ends in "pc-Runner-Docs-x.log".
        m_sJobLogName.Format(u"%04d-%02d%02d-%02d%02d%02d-%s%s-%s%s.log", year, month, day, hour, minute,
                             second, LogHostName(), suffix, LogJobName(m_options.Name),
                             SafeFileNamePart(sKind));
    }
    // Both logs are set even when the name was kept, because CloseJobLogs may have emptied them.
    // The same file name serves both sides, since each log has its own folder.
    m_sides[0].m_log.SetFileName(m_sJobLogName);
    m_sides[1].m_log.SetFileName(m_sJobLogName);
}

bool CSyncJobFromList::PrepareSideLogFolder(int side, DWORD& eErr, CStringW& sErr) {
    CStringW sFolder;
    bool ok = KrGetMirrorFolder(this, side, CStringW(), sFolder, eErr, sErr);
    if (ok) {
        // Stored before the folder is created, so it stays set if creation fails.
        m_sides[side].m_sMirrorFolder = sFolder;
        m_sides[side].m_log.SetFolder(sFolder);
        m_sides[side].m_log.SetPrefix(u"Korvelan", true, false);
        {
            // The lock covers the creation only and is released before the main log is written.
            CNerLockGuard hold(&GetJobLock());
            // Mode 0700 lets only the owner enter the folder and read the logs in it.
            ok = NerCreateFolderPath(sFolder, kNerAttrUnixMode | 0700, eErr, sErr);
        }
        if (ok) {
            NerMainLog().Printf(u"write Job Log [%d] to %s\n", side, sFolder);
            return true;
        }
        // The text from the failed call is kept behind the step that failed, and eErr passes
        // through unchanged.
        sErr = u"Cannot create mirror folder: " + sErr;
    } else {
        sErr = u"Cannot compute mirror folder: " + sErr;
    }
    NerMainLog().Printf(u"Cannot KrCreateFolderPath: [%d] to %s\n", side, sErr);
    return false;
}

// m_sJobLogName stays, so GetJobLogName still answers after a run and MakeJobLogName can take the
// name up again.
void CSyncJobFromList::CloseJobLogs() {
    m_sides[0].m_log.SetFileName(CStringW());
    m_sides[1].m_log.SetFileName(CStringW());
}

CStringW CSyncJobFromList::GetJobLogName() const {
    // The cast is needed because the lock is reached through a non-const member. The returned copy
    // is made before the guard lets go.
    CNerLockGuard hold(&const_cast<CSyncJobFromList*>(this)->GetJobLock());
    return m_sJobLogName;
}

} // namespace NER
