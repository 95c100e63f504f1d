#include "synclib/jobs/job-maintenance.h"

#include "krfilesys/core/KrSecrets.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-logclean.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/job-names.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char16_t* kProgramKey = u"Software\\Nerin Systems\\Korvelan";
// The clean-up runs at most once in this many seconds unless forced.
constexpr uint32_t kCleanUpPeriodSeconds = 23 * 3600;

// The job's registry key, for a name that passed the name rules; empty for any other name,
// which then reaches no key.
CStringW JobKey(const CStringW& sName) {
    CStringW sErr;
    if (!KrCheckJobNameText(sName, sErr))
        return CStringW();
    return CStringW(kProgramKey) + u"\\Jobs\\" + sName;
}

bool IsBusyOrStarted(const CSyncJobFromList* pJob) {
    return pJob->IsBusy() || pJob->m_nCurRunKind.load() != KR_REQUEST_NONE;
}

} // namespace

void KrSetSyncLibOptsFromGlobal(CKorvelanSettings& settings) {
    NerMainLog().Printf(u"KrSetSyncLibOptsFromGlobal: g_sProfileFolder=%s\n", g_sProfileFolder);
    const ProgramOptions& o = settings.m_ProgOptions;
    g_SyncLibOptions.m_bGroupSimilarLogLines = o.m_bGroupSimilarLogLines;
    g_SyncLibOptions.m_bUseSmtpToEmail = o.m_bUseSmtpToEmail;
    g_SyncLibOptions.m_SmtpServer = o.m_SmtpServer;
    g_SyncLibOptions.m_sProfileFolder = g_sProfileFolder;
    g_SyncLibOptions.m_nRetainLogsDays = o.m_nRetainLogsDays;
    g_SyncLibOptions.m_nSaveMonths_OldGens = o.m_nSaveMonths_OldGens;
    g_SyncLibOptions.m_bWarn_TimeOutOfRange = o.m_bWarn_TimeOutOfRange;
    g_SyncLibOptions.m_sCompareProgram = o.m_sCompareProgram;
    KrSetSavePasswordsLocalEncrd(o.m_bSavePasswordsLocalEncrd);
    g_pfnCanRunJob = &KrCheckCommonFolderJobs;
    // The job's one-line description in its log; written once, so a later call while runs read
    // the table changes nothing.
    static constexpr auto describe = [](const CSyncJob& job) {
        return KrGetCompareOptionsText(job, job.m_pRunContext);
    };
    CStringW (*const pfnDescribe)(const CSyncJob&) = describe;
    if (g_KrSyncPassHooks.CompareOptionsText != pfnDescribe)
        g_KrSyncPassHooks.CompareOptionsText = pfnDescribe;
}

bool KrCheckCommonFolderJobs(CSyncJob* pJob, bool bWillChangeFiles, CStringW& sErr) {
    auto* pListJob = dynamic_cast<CSyncJobFromList*>(pJob);
    if (pListJob == nullptr || pListJob->m_pOwner == nullptr)
        return true;
    CKorvelanSettings& settings = *pListJob->m_pOwner;
    CNerLockGuard hold(&settings.GetJobArrayLock());
    // The walk must not refresh the indexes: it may run beside the list's own thread.
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        const CSyncJobFromList* pOther = settings.GetJobAtNoRefresh(i);
        if (pOther == nullptr || pOther == pListJob || !pListJob->HasCommonFolder(pOther))
            continue;
        const int32_t state = pOther->GetRunState();
        const char16_t* refusal = nullptr;
        if (bWillChangeFiles) {
            if (pOther->IsBusy())
                refusal =
                    u"Job %s has common folder with this job and it is now running. Let it finish first";
        } else if (state == RUN_state_sync_running || state == RUN_state_sync_paused) {
            refusal = u"Job %s has common folder with this job and it is now syncing. Let it finish first";
        } else if ((state == RUN_state_analyze_running || state == RUN_state_analyze_paused) &&
                   pOther->m_nCurRunKind.load() == KR_REQUEST_ANALYZE_SYNC) {
            refusal =
                u"Job %s has common folder with this job and it is now analyzing for sync. Let it finish "
                u"first";
        }
        if (refusal != nullptr) {
            sErr.Format(refusal, pOther->m_options.Name);
            // Held back, not failed on its own: the automatic runs may try it again.
            pListJob->m_bHasRun = true;
            return false;
        }
    }
    return true;
}

bool CSyncJobFromList::HasCommonFolder(const CSyncJobFromList* pOther) const {
    if (pOther == nullptr)
        return false;
    CStringW sA, sB;
    if (pOther == this)
        return CSyncJob::FoldersOverlap(this, 0, this, 1, sA, sB);
    for (int mine = 0; mine < 2; ++mine) {
        for (int theirs = 0; theirs < 2; ++theirs) {
            if (CSyncJob::FoldersOverlap(this, mine, pOther, theirs, sA, sB))
                return true;
        }
    }
    return false;
}

void CSyncJobFromList::StartRequestedJobs(CKorvelanSettings& settings, CSyncJobFromList* pFinished,
                                          const std::function<bool(CSyncJobFromList*)>& pfnStart,
                                          bool& bNoneStarted) {
    bNoneStarted = false;
    if (pFinished != nullptr && pFinished->m_nCurRunKind.load() != KR_REQUEST_NONE)
        pFinished->m_nCurRunKind = KR_REQUEST_NONE;
    const int32_t count = settings.GetJobCount();
    int32_t busy = 0;
    for (int32_t i = 0; i < count; ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob != pFinished && IsBusyOrStarted(pJob))
            ++busy;
    }
    auto limit = [&settings] {
        const int32_t n = settings.m_ProgOptions.m_nParallelAutoJobs;
        return n < 2 || g_bShuttingDown.load() ? 1 : n;
    };
    if (busy >= limit())
        return;
    // With a finished job the scan begins after it, so that the queued jobs take turns: the jobs
    // after it, then the whole list. The order is counted, not built, as the runner's step scans
    // the whole list every few seconds.
    const int32_t after = pFinished != nullptr ? settings.GetJobIndex(pFinished) : -1;
    const int32_t first = after >= 0 ? after + 1 : count;
    const int32_t tail = count - first;
    int32_t started = 0;
    for (int32_t k = 0; k < tail + count; ++k) {
        const int32_t index = k < tail ? first + k : k - tail;
        CSyncJobFromList* pJob = settings.GetJobAt(index);
        if (pJob == nullptr || pJob->GetRunState() != RUN_state_requested ||
            pJob->m_options.AutoUnattended != g_bUnattendedRunner.load() ||
            pJob->m_nCurRunKind.load() != KR_REQUEST_NONE)
            continue;
        bool bBlocked = false;
        for (int32_t j = 0; j < settings.GetJobCount() && !bBlocked; ++j) {
            CSyncJobFromList* pOther = settings.GetJobAt(j);
            bBlocked = pOther != pJob && IsBusyOrStarted(pOther) && pJob->HasCommonFolder(pOther);
        }
        if (bBlocked || !pfnStart(pJob))
            continue;
        ++busy;
        ++started;
        if (busy >= limit())
            return;
    }
    bNoneStarted = started == 0;
}

int32_t KrResetRunRequestsForAllJobs(CKorvelanSettings& settings) {
    NerMainLog().Printf(u"Reset run requests for all auto jobs\n");
    for (int32_t i = 0; i < settings.GetJobCount(); ++i)
        settings.GetJobAt(i)->SetRunRequest(KR_REQUEST_NONE);
    return settings.GetJobCount();
}

void CSyncJobFromList::LoadLastRunTime(bool bForce) {
    if (!bForce && m_tLastRunTime.load() != 0)
        return;
    const CStringW key = JobKey(m_options.Name);
    if (key.IsEmpty())
        return;
    DWORD value = 0;
    CStringW sErr;
    if (NerRegReadDwordEx(value, HKEY_CURRENT_USER, key.GetString(), u"LastRunTime32", 0, sErr))
        m_tLastRunTime = static_cast<int64_t>(value);
}

void CSyncJobFromList::SaveLastRunTime() {
    const int64_t now = KrJobsNow();
    m_tLastRunTime = now;
    const CStringW key = JobKey(m_options.Name);
    if (key.IsEmpty())
        return;
    NerRegWriteDword(static_cast<DWORD>(static_cast<uint64_t>(now) & 0xFFFFFFFFu), HKEY_CURRENT_USER,
                     key.GetString(), u"LastRunTime32");
}

void KrCleanUpOldLogsAndMirrors(bool bForce) {
    if (!bForce) {
        DWORD stored = 0;
        NerRegReadDword(stored, HKEY_CURRENT_USER, kProgramKey, u"CleanUpTime");
        const auto now32 = static_cast<uint32_t>(static_cast<uint64_t>(KrJobsNow()) & 0xFFFFFFFFu);
        // Unsigned: a stored time ahead of the clock (set back) gives a large difference.
        if (stored != 0 && static_cast<uint32_t>(now32 - stored) < kCleanUpPeriodSeconds)
            return;
        NerRegWriteDword(now32, HKEY_CURRENT_USER, kProgramKey, u"CleanUpTime");
    }
    const int days = g_SyncLibOptions.m_nRetainLogsDays;
    const CStringW& profile = g_SyncLibOptions.m_sProfileFolder;
    CNerList<CStringW> deleted;
    const CStringW logFolder = NerMainLog().GetFolder();
    if (!logFolder.IsEmpty()) {
        NerFileInfo info;
        KrCleanUpLogs(logFolder, days, 24, 0, info, deleted);
    }
    if (!profile.IsEmpty() && profile.Compare(logFolder.GetString()) != 0) {
        NerFileInfo info;
        KrCleanUpLogs(profile, days, 24, 0, info, deleted);
    }
    if (!profile.IsEmpty()) {
        for (const char16_t* sub : {u"/Mirrors", u"/_krdata_mirrors_"}) {
            DWORD eErr = 0;
            CStringW sErr;
            const CStringW path = profile + sub;
            if (!KrRecursiveDeleteFolder(path, -1, true, eErr, sErr))
                NerMainLog().Printf(u"Deleting Mirror %s: %s\n", path, sErr);
        }
        NerFileInfo info;
        KrCleanUpLogs(profile + u"/_mirrors_", days, 24, 0, info, deleted);
    }
    KrCleanUpTempFiles(profile, deleted);
    for (POSITION pos = deleted.GetHeadPosition(); pos != nullptr;)
        NerMainLog().Printf(u"Delete old global log %s\n", deleted.GetNext(pos));
}

} // namespace NER
