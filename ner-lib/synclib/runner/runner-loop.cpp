// The shared steps of the runners' cycles.
#include "synclib/runner/runner-loop.h"

#include <map>
#include <memory>

#include "krfilesys/core/AccountManager.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/auto-runs.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/job-maintenance.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/shared-run-state.h"
#include "synclib/runner/cl-progress.h"

namespace NER {

namespace {

// The sinks of the runner's jobs, one per job, alive while the job is in the list.
std::map<CSyncJobFromList*, std::unique_ptr<ClProgress>>& Sinks() {
    // Built on the first call, and it owns the sinks: erasing an entry destroys its sink, so the
    // job's progress pointer has to be taken off it first.
    static std::map<CSyncJobFromList*, std::unique_ptr<ClProgress>> sinks;
    return sinks;
}

// The size, times and attributes that tell a changed file; false when it cannot be read.
bool FileStamp(const CStringW& path, NerFileInfo& info) {
    // The error is dropped because a missing stamp is no failure here: KrRunnerReloadLists then
    // leaves the accounts alone, but reads the job list without comparing.
    DWORD eErr = 0;
    CStringW sErr;
    return !path.IsEmpty() && NerGetFileInfo(path, info, eErr, sErr);
}

bool SameStamp(const NerFileInfo& a, const NerFileInfo& b) {
    // Tests for equality, not for a later time, so a file put back from an older copy counts as
    // changed too.
    return a.m_nSize == b.m_nSize && a.m_nModTime == b.m_nModTime && a.m_nCreTime == b.m_nCreTime &&
           a.m_nAttrs == b.m_nAttrs && a.m_nValue1 == b.m_nValue1 && a.m_nValue2 == b.m_nValue2;
}

} // namespace

ClProgress* KrRunnerJobSink(CSyncJobFromList* pJob) {
    // The index operator adds an empty entry for a job not seen before, which is filled just
    // below. The pointer returned stays good while other jobs come and go, until this job's own
    // entry is erased.
    std::unique_ptr<ClProgress>& sink = Sinks()[pJob];
    if (!sink)
        sink = std::make_unique<ClProgress>(pJob);
    return sink.get();
}

bool KrTellJobToAutoStart(CSyncJobFromList* pJob) {
    // Read once, so the checks, the flags and the published state below all speak of the same
    // request even if another one is queued meanwhile.
    const int32_t kind = pJob->m_nRunRequest.load();
    if (kind == KR_REQUEST_NONE || pJob->IsWorkerRunning())
        return false;
    ClProgress* sink = KrRunnerJobSink(pJob);
    // The sink outlives the job's runs: a stop asked of the run before (a sleep, a changed
    // definition, the run-time limit) must not stop this one at its first check.
    sink->ResetStop();
    pJob->SetProgress(sink);
    // The request is used up before the thread starts, so one that arrives during the run stays
    // queued as a new one. The current run kind marks the run as not yet collected;
    // KrRunnerCollectFinishedJobs passes over jobs without it.
    pJob->m_nRunRequest = KR_REQUEST_NONE;
    pJob->m_nCurRunKind = kind;
    if (pJob->m_nJobRunMode.load() == KR_RUNMODE_NONE)
        pJob->m_nJobRunMode = KR_RUNMODE_REGULAR;
    // KR_REQUEST_ANALYZE gives analyze without sync, KR_REQUEST_CONTINUE_SYNC gives sync without
    // analyze, and another kind gives both.
    pJob->m_bAnalyze = kind != KR_REQUEST_CONTINUE_SYNC;
    pJob->m_bSync = kind != KR_REQUEST_ANALYZE;
    pJob->m_sStartedBy = pJob->m_sRunReason;
    if (pJob->m_pOwner != nullptr)
        pJob->m_pOwner->SetJobRunState(
            pJob, kind == KR_REQUEST_CONTINUE_SYNC ? RUN_state_sync_running : RUN_state_analyze_running,
            RUN_result_null);
    NerMainLog().Printf(u"KrTellJobToAutoStart: Job is starting: %s\n", pJob->m_options.Name);
    CStringW sErr;
    if (!pJob->StartWorkerThread(sErr)) {
        KrRunnerProgress().PutMessage(1, u"Cannot start thread: " + sErr + u"\n");
        // No worker exists, so the kind is cleared again, or the next collection would take this
        // for a finished run. The request is not put back: a new one has to be queued for another
        // try.
        pJob->m_nCurRunKind = KR_REQUEST_NONE;
        if (pJob->m_pOwner != nullptr)
            pJob->m_pOwner->SetJobRunState(pJob, RUN_state_not_analyzed, RUN_result_failed);
        return false;
    }
    return true;
}

void KrRunnerCollectFinishedJobs(CKorvelanSettings& settings) {
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        // A run kind that is set while no worker runs means a run that ended and was not collected
        // yet.
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob == nullptr || pJob->m_nCurRunKind.load() == KR_REQUEST_NONE || pJob->IsWorkerRunning())
            continue;
        // The final state and result are read only after the wait, when the worker can no longer
        // change them.
        pJob->WaitWorkerThread(INFINITE);
        settings.SetJobRunState(pJob, pJob->GetFinalState(), pJob->GetFinalResult());
        bool bNone = false;
        // Queued runs start by the same path as others, so they too get their sink, a reset stop
        // request and their run kind.
        CSyncJobFromList::StartRequestedJobs(
            settings, pJob, [](CSyncJobFromList* p) { return KrTellJobToAutoStart(p); }, bNone);
    }
}

void KrRunnerStopAndWait(CSyncJobFromList* pJob, const CStringW& sWhy) {
    // The queued request goes first, so that no new run follows the one being stopped. The stop is
    // asked before the wait without limit, which would otherwise last until the run ends by
    // itself.
    pJob->SetRunRequest(KR_REQUEST_NONE);
    pJob->RequestStop(sWhy);
    pJob->WaitWorkerThread(INFINITE);
    // The monitors read the job's options: they end before the job is changed or removed.
    pJob->StopFileMonitoring(sWhy, true);
    // With no run kind left, KrRunnerCollectFinishedJobs does not treat the stopped run as one to
    // collect.
    pJob->m_nCurRunKind = KR_REQUEST_NONE;
}

void KrRunnerMergeJobList(CKorvelanSettings& running, CKorvelanSettings& fresh) {
    running.m_sJobListFile = fresh.m_sJobListFile;
    running.m_ProgOptions = fresh.m_ProgOptions;
    // Reads the options from the running settings, so it must come after they are taken over.
    KrSetSyncLibOptsFromGlobal(running);
    // Holds the jobs listed before the merge, each false until the fresh list names it. Those
    // still false at the end were deleted.
    std::map<CSyncJobFromList*, bool> seen;
    for (int32_t i = 0; i < running.GetJobCount(); ++i)
        seen[running.GetJobAt(i)] = false;
    for (int32_t i = 0; i < fresh.GetJobCount(); ++i) {
        CSyncJobFromList* pFresh = fresh.GetJobAt(i);
        // Jobs are matched by name alone. A job renamed in the file from A to B is therefore added
        // as a new job B, while A is stopped and removed below.
        CSyncJobFromList* pJob = running.FindJobByName(pFresh->m_options.Name);
        const bool bToRunner = pFresh->m_options.AutoUnattended;
        if (pJob == nullptr) {
            CStringW sErr;
            pJob = running.AddJob(*pFresh, &sErr);
            if (pJob == nullptr) {
                NerMainLog().Printf(u"Runner Cannot Add Job %s: %s\n", pFresh->m_options.Name, sErr);
                continue;
            }
            if (bToRunner)
                NerMainLog().Printf(u"New Job went to Runner: %s\n", pFresh->m_options.Name);
            pJob->m_bUnderRunner = bToRunner;
        } else {
            CStringA sDiffA;
            // False means that the options differ, and the text then says where. An unchanged job
            // skips this block and goes on running undisturbed.
            if (!KrFindOptionsDifference(pJob->m_options, pFresh->m_options, sDiffA)) {
                const CStringW sDiff = NerUtf8ToWide(sDiffA);
                NerMainLog().Printf(u"Runner Changing Existing Job: %s: %s\n", pJob->m_options.Name, sDiff);
                KrRunnerStopAndWait(pJob, u"Job Options changed by GUI: " + sDiff);
                // Read before the assignment below replaces the job, since the log lines compare
                // the old side with the new one.
                const bool bWasRunner = pJob->m_bUnderRunner.load();
                if (!bWasRunner && bToRunner)
                    NerMainLog().Printf(u"Job went from FullGUI to Runner: %s\n", pJob->m_options.Name);
                else if (bWasRunner && !bToRunner)
                    NerMainLog().Printf(u"Job went from Runner to FullGUI: %s\n", pJob->m_options.Name);
                // The new definition keeps the job's place in the shared table.
                const int32_t slot = pJob->m_nRunStateSlot.load();
                // The list index is kept as well: the fresh job's index belongs to the fresh list.
                // Both values are put back after the assignment, whatever it copies.
                const int32_t index = pJob->m_nListIndex;
                pJob->Cleanup();
                *pJob = *pFresh;
                pJob->m_nRunStateSlot = slot;
                pJob->m_nListIndex = index;
                pJob->m_bUnderRunner = bToRunner;
            }
        }
        seen[pJob] = true;
        // Unchanged jobs are published as well, not just new and changed ones.
        KrPublishRunState(pJob, false, false);
    }
    // Walks the collected pointers and not the running list, whose indexes shift as jobs are
    // removed.
    for (const auto& [pJob, bSeen] : seen) {
        if (bSeen)
            continue;
        NerMainLog().Printf(u"Runner is Deleting Job %s\n", pJob->m_options.Name);
        // The order matters. The worker and the monitors end before the job is cleaned up, the job
        // lets go of its sink before the sink is destroyed, and the last line uses the pointer
        // only as a key, because the job has left the list by then.
        KrRunnerStopAndWait(pJob, CStringW(u"Runner stops Deleted job"));
        pJob->Cleanup();
        KrRemoveFromSharedRunState(pJob);
        pJob->SetProgress(nullptr);
        running.RemoveJob(pJob);
        Sinks().erase(pJob);
    }
}

bool KrRunnerReloadLists(CKorvelanSettings& settings, KrRunnerListStamps& stamps, const char16_t* sWho,
                         DWORD& eErr, CStringW& sErr) {
    const CStringW accounts = KrGetAccountsStorePath();
    NerFileInfo stamp;
    // The first readable stamp always leads to a load, as nothing was read before. An accounts
    // file that cannot be stamped is passed over without an error, and the job list is still
    // looked at.
    if (FileStamp(accounts, stamp) && (!stamps.bAccountsRead || !SameStamp(stamp, stamps.accounts))) {
        // Stored before the load, so a broken file is reported once. That call ends before the job
        // list; the next one finds the same stamp and goes on to it.
        stamps.accounts = stamp;
        stamps.bAccountsRead = true;
        NerMainLog().Printf(u"%s: reading updated Account list from %s\n", sWho, accounts);
        bool bChanged = false;
        DWORD e = 0;
        CStringW t;
        if (!KrAccounts().Load(accounts, bChanged, e, t)) {
            eErr = e;
            sErr = u"Cannot load Accounts from file " + accounts + u": " + t;
            return false;
        }
    }
    const CStringW listPath = settings.m_sJobListFile.IsEmpty() ? KrDefaultJobListPath() : settings.m_sJobListFile;
    // Without a stamp the load below is tried on every call, and the stored stamp stays as it was.
    if (FileStamp(listPath, stamp)) {
        if (stamps.bJobListRead && SameStamp(stamp, stamps.jobList))
            return true;
        stamps.jobList = stamp;
        stamps.bJobListRead = true;
        NerMainLog().Printf(u"%s: reading updated Jobs-Groups from %s\n", sWho, listPath);
    }
    // Read into separate settings, so a failed load cannot leave the running list half changed.
    // The list path is handed over first because the merge copies it back.
    CKorvelanSettings fresh;
    fresh.m_sJobListFile = settings.m_sJobListFile;
    DWORD e = 0;
    CStringW t;
    if (LoadJobsGroupsOptions(fresh, false, false, e, t))
        KrRunnerMergeJobList(settings, fresh);
    else
        NerMainLog().Printf(u"%s: Cannot Read Job list: %s\n", sWho, t);
    // True even when the job list could not be read: that is only logged, and the next change of
    // the file brings another try.
    return true;
}

void KrRunnerWaitJobs(CKorvelanSettings& settings) {
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob != nullptr)
            pJob->WaitWorkerThread(INFINITE);
    }
    // Collecting can start queued runs, and these are not waited for, so jobs may be running again
    // on return.
    KrRunnerCollectFinishedJobs(settings);
}

bool KrRunnerAnyJobBusy(CKorvelanSettings& settings) {
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        const CSyncJobFromList* pJob = settings.GetJobAt(i);
        if (pJob != nullptr && pJob->IsBusy())
            return true;
    }
    return false;
}

void KrRunnerForgetRemovedSinks(CKorvelanSettings& settings) {
    auto& sinks = Sinks();
    for (auto it = sinks.begin(); it != sinks.end();) {
        bool bListed = false;
        // The stored pointer is only compared, never followed, since its job may no longer exist.
        for (int32_t i = 0; i < settings.GetJobCount() && !bListed; ++i)
            bListed = settings.GetJobAt(i) == it->first;
        it = bListed ? std::next(it) : sinks.erase(it);
    }
}

int32_t KrRunnerCycleSeconds(const CKorvelanSettings& settings) {
    const int32_t quant = settings.m_ProgOptions.m_nAutoJobQuantSec;
    // 30 gives 30 and 2 gives 2, while 1, 0 and -5 all give 1, so a caller never gets a zero or
    // negative pause.
    return quant >= 2 ? quant : 1;
}

} // namespace NER
