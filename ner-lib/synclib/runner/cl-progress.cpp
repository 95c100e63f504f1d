// The sink and listener of the programs that run jobs without the main window.
#include "synclib/runner/cl-progress.h"

#include <atomic>

#include <ctime>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/AccountStoreLock.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-time.h"
#include "synclib/jobs/job-describe.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/jobs/job-server-report.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/shared-run-state.h"

namespace NER {

namespace {

// The run state of the job for the other programs of the profile, under the lock that orders
// the table's writers; a lock another program holds for too long does not hold this one up.
// While no program holds a table (no runner runs) the lock is not taken: a run publishes at each
// of its steps.
void Publish(CSyncJobFromList* pJob) {
    if (pJob == nullptr || !KrSharedRunStateReachable())
        return;
    KrAccountStoreFileLock storage;
    DWORD eErr = 0;
    CStringW sErr;
    storage.Take(KrAccountsStorePathForProfile(g_sProfileFolder), eErr, sErr);
    KrPublishRunState(pJob, false, false);
}

CStringW Stamp(const char16_t* pattern, int64_t now) {
    CStringW text;
    NerFormatTime(now, text, pattern);
    return text;
}

// A message is a line, whether its writer ended it or not: the next line's stamp never runs
// into its end.
CStringW Ended(const CStringW& sText) {
    return sText.EndsWith(u"\n") ? sText : sText + u"\n";
}

std::atomic<KrRunnerSinkHooks*> g_pHooks{nullptr};

void ToConsole(const CStringW& sLine) {
    if (KrRunnerSinkHooks* hooks = g_pHooks.load())
        hooks->ConsoleLine(sLine);
}

void TellJobChanged(CSyncJobFromList* pJob) {
    if (KrRunnerSinkHooks* hooks = g_pHooks.load(); hooks != nullptr && pJob != nullptr)
        hooks->JobChanged(pJob);
}

} // namespace

void KrSetRunnerSinkHooks(KrRunnerSinkHooks* pHooks) {
    g_pHooks = pHooks;
}

KrRunnerSinkHooks* KrGetRunnerSinkHooks() {
    return g_pHooks.load();
}

ClProgress::ClProgress(CSyncJobFromList* pJob) : m_pListJob(pJob) {
    m_pJob = pJob;
}

ClProgress::~ClProgress() = default;

ClProgress& KrRunnerProgress() {
    static ClProgress progress;
    return progress;
}

CStringW ClProgress::ConsoleLine(const CStringW& sText, int64_t now) {
    if (sText == u"\n" || !g_bLogStamp.load())
        return Ended(sText);
    return Stamp(u"%H%M%S", now) + u" " + Ended(sText);
}

void ClProgress::WriteLogFiles(const CStringW& sText, int64_t now, bool bJobLogs, bool bMainLog) {
    if (g_nLogLevel.load() == kNerLogLevelOff)
        return;
    // One text for the three files, converted and masked once; the job logs' stamp once a second.
    const CStringA body = NerPrepareLogText(sText);
    if (bJobLogs) {
        thread_local int64_t stampSecond = -1;
        thread_local CStringA stamp;
        CStringA line;
        if (g_bLogStamp.load()) {
            if (now != stampSecond) {
                stampSecond = now;
                stamp = NerPrepareLogText(Stamp(u"%Y-%m-%d %H:%M:%S", now) + u": ");
            }
            line = stamp + body;
        } else {
            line = body;
        }
        m_pListJob->m_sides[0].m_log.WritePrepared(line, false);
        m_pListJob->m_sides[1].m_log.WritePrepared(line, false);
    }
    if (bMainLog)
        NerMainLog().WritePrepared(body, true);
}

void ClProgress::PutMessage(int level, const CStringW& sText, int flags) {
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    const bool shown = flags != 2 && level <= g_nLogLevel.load();
    if (shown)
        ToConsole(ConsoleLine(sText, now));
    WriteLogFiles(sText, now, shown && m_pListJob != nullptr && level != 9, flags != 2);
}

void ClProgress::Message(int level, const CStringW& sText) {
    PutMessage(level, sText);
}

void ClProgress::OnLogLine(int level, const CStringW& sText, int kind) {
    // A folded repeat goes to the files only, a fold's summary to the console only.
    const int64_t now = static_cast<int64_t>(::time(nullptr));
    if (kind != KR_LOGLINE_FOLDED && level <= g_nLogLevel.load())
        ToConsole(ConsoleLine(sText, now));
    if (kind != KR_LOGLINE_SUMMARY) {
        WriteLogFiles(sText, now, m_pListJob != nullptr && level != 9, true);
        if (m_pListJob != nullptr && level != 9 && g_bEnterpriseRunner.load()) {
            DWORD eErr = 0;
            CStringW sErr;
            if (!KrEnterpriseLogReporter(m_pListJob, level, sText, eErr, sErr))
                NerMainLog().Printf(u"KrEnterpriseLogReporter ERROR: %s\n", sErr);
        }
    }
}

void ClProgress::OnJobProgress(int percent, const CStringW& sText) {
    if (KrRunnerSinkHooks* hooks = g_pHooks.load(); hooks != nullptr)
        hooks->ProgressLine(m_pListJob, percent, sText);
    Publish(m_pListJob);
    DWORD eErr = 0;
    CStringW sErr;
    if (m_pListJob != nullptr && g_bEnterpriseRunner.load() &&
        !KrEnterpriseUpdateJob(m_pListJob, percent, eErr, sErr))
        NerMainLog().Printf(u"KrEnterpriseUpdateJob ERROR: %s\n", sErr);
}

void ClProgress::OnJobStarted() {
    if (m_pListJob == nullptr)
        return;
    PutMessage(2, u"Job STARTED: " + m_pListJob->m_options.Name + u"\n");
    DWORD eErr = 0;
    CStringW sErr;
    if (g_bEnterpriseRunner.load() && !KrEnterpriseNewJobRun(m_pListJob, eErr, sErr))
        NerMainLog().Printf(u"Cannot KrEnterpriseNewJobRun: %s\n", sErr);
    // A run after file changes builds on the tree it has; every other run analyses afresh.
    if (m_pListJob->m_nJobRunMode.load() != KR_RUNMODE_ON_FILE_CHANGE)
        m_pListJob->ResetSyncTree();
    TellJobChanged(m_pListJob);
}

void ClProgress::OnJobThreadFinished() {
    if (m_pListJob == nullptr)
        return;
    // An unattended runner keeps its jobs for days: a finished run's change tree, which nobody
    // here looks at again, would stay in memory for every job until its next run.
    if (m_pListJob->m_nJobRunMode.load() != KR_RUNMODE_ON_FILE_CHANGE) {
        PutMessage(2, u"Deleting Sync Tree\n");
        m_pListJob->ResetSyncTree();
    }
    // A failed run names its error: the end line is what an unattended run leaves to read.
    CStringW line = u"Job FINISHED: " + m_pListJob->m_options.Name;
    if (!m_pListJob->m_bRunSucceeded.load())
        line += u": ERROR=" + m_pListJob->m_sRunError;
    PutMessage(2, line + u"\n");
    DWORD eErr = 0;
    CStringW sErr;
    if (g_bEnterpriseRunner.load()) {
        if (KrEnterpriseFinishJob(m_pListJob, eErr, sErr))
            NerMainLog().Printf(u"Job Finished reporting: %s\n", m_pListJob->m_options.Name);
        else
            NerMainLog().Printf(u"Job Finished Report error: %s: %s\n", m_pListJob->m_options.Name, sErr);
    }
    TellJobChanged(m_pListJob);
}

bool ClProgress::cbSyncAfterAnalyze(bool, DWORD&, CStringW&) {
    return true;
}

bool ClProgress::AskListener(DWORD&, CStringW&) {
    return true;
}

void ClProgress::WaitJobThread() {
    if (m_pListJob != nullptr)
        m_pListJob->WaitWorkerThread(INFINITE);
}

CStringW ClProgress::NameOfSetting(KrSettingRef which) const {
    if (KrRunnerSinkHooks* hooks = g_pHooks.load(); hooks == nullptr || !hooks->NamesSwitches())
        return CbJobProgress::NameOfSetting(which);
    switch (which) {
    case KrSettingRef::LinksDrillDown:
        return u"the job switch /links=drill-down";
    case KrSettingRef::CreateFolderIfNotFound:
        return u"the job switch /create-if-not-found=yes";
    case KrSettingRef::LimitChanges:
        return u"The job switch /limit-changes=<percent> sets the limit (100 lifts it).";
    case KrSettingRef::WholeJobLog: {
        CStringW logs[2];
        if (m_pListJob != nullptr) {
            for (int side = 0; side < 2; ++side)
                m_pListJob->m_sides[side].m_log.GetFilePath(logs[side]);
        }
        if (logs[0].IsEmpty() && logs[1].IsEmpty())
            return u"the job's log files hold all of them";
        if (logs[0] == logs[1] || logs[1].IsEmpty())
            return u"the job's log " + logs[0] + u" holds all of them";
        if (logs[0].IsEmpty())
            return u"the job's log " + logs[1] + u" holds all of them";
        return u"the job's logs " + logs[0] + u" and " + logs[1] + u" hold all of them";
    }
    }
    return CStringW();
}

void ClProgress::OnJobCreated(CSyncJobFromList* pJob) {
    if (!m_bTellCreated.load())
        return;
    PutMessage(2, u"Job ADDED: " + pJob->m_options.Name + u": " + KrGetCompareOptionsText(*pJob, nullptr) +
                      u"\n");
}

void ClProgress::OnJobStateChanged(CSyncJobFromList* pJob) {
    Publish(pJob);
    TellJobChanged(pJob);
}

void ClProgress::OnJobRemoved(CSyncJobFromList* pJob) {
    PutMessage(2, u"Job REMOVED: " + pJob->m_options.Name + u"\n");
}

} // namespace NER
