// The run of a job on file change (run mode 2) and the program-wide operations that stop all
// monitoring and all jobs and wait for the job threads.
//
// The changes the monitors collected decide between the first full analysis and a later one;
// this version always analyses the sides in full (the regular worker's analyse and sync), so
// the taken changes are dropped once they are covered.
#include "portable/system/ner-log.h"
#include "portable/system/ner-time.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/on-file-change.h"
#include "synclib/jobs/program-state.h"

namespace NER {

namespace {

enum : int {
    kLogFirstFull = 10501,
};

} // namespace

bool CSyncJobFromList::ChangeAnalyzeSyncWorker(const CJobFilters& global, DWORD& eErr, CStringW& sErr) {
    NerMainLog().Printf(u"Job '%s': ChangeAnalyzeSyncWorker thread started\n", m_options.Name);
    // Whatever a monitor holds back is fetched first, so that the run covers it.
    bool bStarted[2] = {false, false};
    for (int side = 0; side < 2; ++side) {
        bStarted[side] = m_FSmonitors[side].m_bMonitoringStarted.load();
        if (bStarted[side])
            m_FSmonitors[side].m_bCheckNow = true;
    }
    for (int side = 0; side < 2; ++side) {
        while (bStarted[side] && m_FSmonitors[side].m_bCheckNow.load() &&
               m_FSmonitors[side].m_bMonitoringStarted.load()) {
            if (g_bShuttingDown.load()) {
                eErr = 13;
                sErr = u"Stop by Shutdown";
                return false;
            }
            NerSleepMs(1000);
        }
    }
    if (!m_bFullAnalyzeNeeded.load())
        TakeDetectedChanges();
    bool bUnknown = false, bOverflow = false;
    m_lFileMonChangesToAnalyze[0].HasUnknownOrOverflow(bUnknown, bOverflow);
    m_lFileMonChangesToAnalyze[1].HasUnknownOrOverflow(bUnknown, bOverflow);
    if (bUnknown) {
        m_FSmonitors[0].m_bMonitoringNotAvailable = true;
        m_FSmonitors[1].m_bMonitoringNotAvailable = true;
        m_bFullAnalyzeNeeded = true;
        m_bMonitoringDegraded = true;
        StopFileMonitoring(CStringW(u"Unknown Change Detected"), true);
        if (m_pOwner != nullptr) {
            for (int32_t i = 0; i < m_pOwner->GetJobCount(); ++i) {
                CSyncJobFromList* pOther = m_pOwner->GetJobAt(i);
                if (pOther == nullptr || pOther == this ||
                    pOther->m_options.AutoUnattended == g_bUnattendedRunner.load() ||
                    pOther->m_options.OnFileChangeAction == 0 || !HasCommonFolder(pOther))
                    continue;
                pOther->StopFileMonitoring(u"Starting Job " + m_options.Name, true);
            }
        }
    } else if (bOverflow) {
        m_bFullAnalyzeNeeded = true;
    }
    if (m_bFullAnalyzeNeeded.load())
        AddLogLine(3, kLogFirstFull, CStringW(u"First Full Analyze for On File Change\n"));
    // The full analysis covers every change taken so far.
    m_lFileMonChangesToAnalyze[0].Clear();
    m_lFileMonChangesToAnalyze[1].Clear();
    m_nRunMode = m_bAnalyze.load() && m_bSync.load() ? 2 : 0;
    const bool ok = KrRunWorker_Regular(this, global, eErr, sErr);
    if (ok)
        m_bFullAnalyzeNeeded = false;
    else
        ResetSyncTree();
    return ok;
}

void KrStopAllMonitoring(CKorvelanSettings& settings, const CStringW& sReason, bool bWait) {
    NerMainLog().Printf(u"+++ Stop All Monitoring: %s\n", sReason);
    for (int32_t i = 0; i < settings.GetJobCount(); ++i)
        if (CSyncJobFromList* pJob = settings.GetJobAt(i))
            pJob->StopFileMonitoring(sReason, bWait);
    NerMainLog().Printf(u"--- Stop All Monitoring: %s\n", sReason);
}

void KrStopAllJobs(CKorvelanSettings& settings, const CStringW& sReason) {
    NerMainLog().Printf(u"+++ Stop All Jobs: %s\n", sReason);
    for (int32_t i = 0; i < settings.GetJobCount(); ++i) {
        if (CSyncJobFromList* pJob = settings.GetJobAt(i)) {
            pJob->SetRunRequest(0);
            pJob->RequestStop(sReason);
        }
    }
    NerMainLog().Printf(u"--- Stop All Jobs: %s\n", sReason);
}

void KrWaitAllJobsToStopNoGui(CKorvelanSettings& settings) {
    NerMainLog().Printf(u"+++KrWaitAllJobsToStopNoGui\n");
    for (int32_t i = 0; i < settings.GetJobCount(); ++i)
        if (CSyncJobFromList* pJob = settings.GetJobAt(i))
            pJob->WaitWorkerThread(INFINITE);
    NerMainLog().Printf(u"---KrWaitAllJobsToStopNoGui:\n");
}

} // namespace NER
