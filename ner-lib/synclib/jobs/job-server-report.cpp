// Reporting runs: the four reporting operations and the job's reporter thread.
#include "synclib/jobs/job-server-report.h"

#include <time.h>
#include <unistd.h>

#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/progress.h"
#include "synclib/engine/sync-job.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/job-server-client.h"
#include "synclib/jobs/program-state.h"

namespace NER {

namespace {

CStringW LocalTime(int64_t t, const char* format) {
    const time_t tt = static_cast<time_t>(t);
    struct tm local;
    char buf[64];
    if (localtime_r(&tt, &local) == nullptr || std::strftime(buf, sizeof buf, format, &local) == 0)
        return CStringW(u"(bad-time)");
    return NerUtf8ToWide(CStringA(buf));
}

const char16_t* LevelTag(int32_t level) {
    switch (level) {
    case 0:
        return u"[---]";
    case 1:
        return u"[ERR]";
    case 2:
        return u"[INF]";
    case 3:
        return u"[DET]";
    case 4:
        return u"[DBG]";
    default:
        return u"[???]";
    }
}

bool RunnerRequest(const char* pszPath, const CStringA& sBody, CStringA& sAnswer, DWORD& eErr,
                   CStringW& sErr) {
    NerHttpConnParams params = KrEnterpriseParams(g_EnterpriseRunner, pszPath, true);
    return KrEnterpriseDoTxn(params, sBody, sAnswer, eErr, sErr);
}

// The speeds, finished bytes and remaining time of the job's sink; zeros without one.
struct Speeds {
    int64_t avg = 0, cur = 0, done = 0, left = -1;
};

Speeds SpeedsOf(CSyncJobFromList* pJob) {
    Speeds s;
    if (CbJobProgress* sink = pJob->GetProgress()) {
        s.avg = sink->m_nAvgSpeed;
        s.cur = sink->m_nCurSpeed;
        s.done = sink->m_nFinishedBytes;
        s.left = sink->m_nRemainingSec;
    }
    return s;
}

} // namespace

CStringW KrFormatTimeStamp(int64_t t) {
    if (t == 0)
        return CStringW(u"(null-time)");
    return LocalTime(t, "%Y%m%d%H%M%S");
}

bool KrRunnerSubmitter::StartFor(CSyncJobFromList* pJob, DWORD& eErr, CStringW& sErr) {
    if (m_thread.HasValidHandle())
        return true;
    m_pJob = pJob;
    m_bStopRequest = false;
    CStringW t;
    if (!m_thread.Start(&KrRunnerSubmitter::ThreadProc, this, 0, t)) {
        eErr = 6;
        sErr = t;
        return false;
    }
    return true;
}

void KrRunnerSubmitter::Stop() {
    if (!m_thread.HasValidHandle())
        return;
    m_bStopRequest = true;
    while (!m_thread.Wait(200)) {
    }
    m_thread.CloseThreadHandle();
}

unsigned KrRunnerSubmitter::ThreadProc(void* pSelf) {
    return static_cast<KrRunnerSubmitter*>(pSelf)->Run();
}

bool KrRunnerSubmitter::SendStatus(bool bStopping) {
    CNerLockGuard hold(&m_lock);
    if (!bStopping && m_nCurState == m_nLastState && m_nCurPercent == m_nLastPercent)
        return true;
    const int64_t now = KrJobsNow();
    const Speeds s = SpeedsOf(m_pJob);
    CStringA body;
    body.Format("cached=1&jobrunnerid=%s&jobrunid=%s&jobstatus=%d&pct_complete=%d&elapsed=%lld&speedave=%lld&"
                "speedins=%lld&bytesproc=%lld&timeremsec=%lld&krver=%s",
                KrEnterpriseFormValue(g_EnterpriseRunner.UserId),
                KrEnterpriseFormValueA(m_pJob->m_sJobServerRunId), m_nCurState, m_nCurPercent,
                static_cast<long long>(now - m_pJob->m_tRunStart.load()), static_cast<long long>(s.avg),
                static_cast<long long>(s.cur), static_cast<long long>(s.done), static_cast<long long>(s.left),
                KrEnterpriseVersion());
    CStringA answer;
    DWORD eErr = 0;
    CStringW sErr;
    if (!RunnerRequest("/api/update-job-run", body, answer, eErr, sErr)) {
        NerMainLog().Printf(u"Submitter error %s for job %s\n", sErr, m_pJob->m_options.Name);
        return false;
    }
    NerMainLog().Printf(u"Submitter sent status %d %d for job %s\n", m_nCurState, m_nCurPercent,
                        m_pJob->m_options.Name);
    m_nLastState = m_nCurState;
    m_nLastPercent = m_nCurPercent;
    return true;
}

bool KrRunnerSubmitter::TakeBatch(CNerList<CStringW>& batch) {
    CNerLockGuard hold(&m_lock);
    int64_t units = 0;
    while (!m_lines.IsEmpty()) {
        const CStringW line = m_lines.RemoveHead();
        units += line.GetLength();
        batch.AddTail(line);
        if (units > kKrLogBatchUnits) {
            NerMainLog().Printf(u"Log Submitter: break off large chunk at %ld bytes\n",
                                static_cast<long>(units));
            break;
        }
    }
    return !batch.IsEmpty();
}

void KrRunnerSubmitter::SendBatch(const CNerList<CStringW>& batch) {
    const CStringW& name = m_pJob->m_options.Name;
    NerMainLog().Printf(u"Log Submitter sending %d lines for job %s\n",
                        static_cast<int32_t>(batch.GetCount()), name);
    CStringA body;
    body.Format("krver=%s&jobrunnerid=%s&jobrunid=%s&lines=", KrEnterpriseVersion(),
                KrEnterpriseFormValue(g_EnterpriseRunner.UserId),
                KrEnterpriseFormValueA(m_pJob->m_sJobServerRunId));
    for (POSITION pos = batch.GetHeadPosition(); pos != nullptr;)
        body += KrEnterpriseFormValue(batch.GetNext(pos) + u"\n");
    CStringA answer;
    DWORD eErr = 0;
    CStringW sErr;
    if (RunnerRequest("/api/update-lof", body, answer, eErr, sErr))
        NerMainLog().Printf(u"Log Submitter sent %d lines for job %s\n",
                            static_cast<int32_t>(batch.GetCount()), name);
    else if (eErr == 0)
        NerMainLog().Printf(u"Log Submitter DivOzur error %s for job %s\n", sErr, name);
    else
        NerMainLog().Printf(u"Log Submitter txn error %s for job %s\n", sErr, name);
}

unsigned KrRunnerSubmitter::Run() {
    NerMainLog().Printf(u"Job Submitter STARTED for job: %s\n", m_pJob->m_options.Name);
    bool bStopping = false;
    bool bFinalSent = false;
    for (;;) {
        // A status that did not go out is sent again at the next cycle. The final one goes once,
        // changed or not, and is given up when it fails, so that a job server that keeps
        // failing cannot hold the run's end.
        bool bSent = true;
        if (!bFinalSent) {
            bSent = SendStatus(bStopping);
            bFinalSent = bStopping;
        }
        CNerList<CStringW> batch;
        if (TakeBatch(batch))
            SendBatch(batch);
        if (bStopping) {
            CNerLockGuard hold(&m_lock);
            if (m_lines.IsEmpty()) {
                m_bStopRequest = false;
                NerMainLog().Printf(u"Log Submitter FINISHED for job: %s\n", m_pJob->m_options.Name);
                return 0;
            }
            continue;
        }
        bool bEmpty;
        {
            CNerLockGuard hold(&m_lock);
            bEmpty = m_lines.IsEmpty();
        }
        const int steps = bEmpty || !bSent ? 3 : 1;
        for (int i = 0; i < steps && !bStopping; ++i) {
            if (m_bStopRequest.load()) {
                bStopping = true;
            } else if (g_bShuttingDown.load()) {
                CNerLockGuard hold(&m_lock);
                m_lines.AddTail(CStringW(u"=== ShutDown called on Runner Computer ===\n"));
                NerMainLog().Printf(u"Log Submitter: Get out on g_bShuttingDown\n");
                bStopping = true;
            } else {
                ::sleep(1);
            }
        }
    }
}

bool KrEnterpriseNewJobRun(CSyncJobFromList* pJob, DWORD& eErr, CStringW& sErr) {
    CNerLockGuard hold(&pJob->GetJobLock());
    NerMainLog().Printf(u"KrEnterpriseNewJobRun: userid=%s jobid=%s jobname=%s\n", g_EnterpriseRunner.UserId,
                        NerUtf8ToWide(pJob->m_sJobServerId), pJob->m_options.Name);
    pJob->m_tRunStart = KrJobsNow();
    pJob->m_tRunEnd = 0;
    CStringA body;
    body.Format("jobrunnerid=%s&jobid=%s&when_started=%s&krver=%s",
                KrEnterpriseFormValue(g_EnterpriseRunner.UserId),
                KrEnterpriseFormValueA(pJob->m_sJobServerId),
                KrEnterpriseFormValue(KrFormatTimeStamp(pJob->m_tRunStart.load())), KrEnterpriseVersion());
    CStringA answer;
    if (!RunnerRequest("/api/new-job-run", body, answer, eErr, sErr))
        return false;
    const int eq = answer.FindChar('=');
    if (eq < 0 || answer.Left(eq) != "job_run_id") {
        eErr = 0;
        sErr = u"No job_run_id in " + NerUtf8ToWide(answer);
        return false;
    }
    CNerLockGuard report(&pJob->m_jobServerSubmitter.m_lock);
    pJob->m_sJobServerRunId = answer.Mid(eq + 1);
    NerMainLog().Printf(u"KrEnterpriseNewJobRun: got jobrunid=%s\n", NerUtf8ToWide(pJob->m_sJobServerRunId));
    return true;
}

bool KrEnterpriseUpdateJob(CSyncJobFromList* pJob, int32_t percent, DWORD& eErr, CStringW& sErr) {
    const int32_t gate = percent < 0 ? pJob->GetFinalState() : pJob->GetRunState();
    if (gate <= RUN_state_requested)
        return true;
    KrRunnerSubmitter& s = pJob->m_jobServerSubmitter;
    CNerLockGuard hold(&s.m_lock);
    s.m_nCurState = pJob->GetRunState();
    s.m_nCurPercent = percent;
    return s.StartFor(pJob, eErr, sErr);
}

bool KrEnterpriseLogReporter(CSyncJobFromList* pJob, int32_t level, const CStringW& sText, DWORD& eErr,
                             CStringW& sErr) {
    CStringW text = sText;
    text.Trim();
    if (text.IsEmpty())
        return true;
    KrRunnerSubmitter& s = pJob->m_jobServerSubmitter;
    // The thread is started under the lock too: lines and status updates come from several
    // threads, and only one of them may start it.
    CNerLockGuard hold(&s.m_lock);
    s.m_lines.AddTail(LocalTime(KrJobsNow(), "%Y-%m-%d %H:%M:%S") + u" " + LevelTag(level) + u" " + text);
    return s.StartFor(pJob, eErr, sErr);
}

bool KrEnterpriseFinishJob(CSyncJobFromList* pJob, DWORD& eErr, CStringW& sErr) {
    const int64_t elapsed = KrJobsNow() - pJob->m_tRunStart.load();
    NerMainLog().Printf(u"KrEnterpriseFinishJob: userid=%s jobid=%s jobname=%s jobrunid=%s\n",
                        g_EnterpriseRunner.UserId, NerUtf8ToWide(pJob->m_sJobServerId), pJob->m_options.Name,
                        NerUtf8ToWide(pJob->m_sJobServerRunId));
    pJob->m_jobServerSubmitter.Stop();
    const bool bOk = pJob->m_bRunSucceeded.load();
    if (bOk)
        pJob->m_sRunError.Empty();
    const Speeds s = SpeedsOf(pJob);
    CStringA body;
    body.Format("jobrunnerid=%s&jobrunid=%s&jobstatus=%d&rc_int=%d&termerr=%s&synced_ok=%d&synced_err=%d&"
                "synced_conf=%d&elapsed=%lld&speedave=%lld&speedins=%lld&bytesproc=%lld&krver=%s",
                KrEnterpriseFormValue(g_EnterpriseRunner.UserId),
                KrEnterpriseFormValueA(pJob->m_sJobServerRunId), pJob->GetRunState(), bOk ? 1 : 0,
                KrEnterpriseFormValue(pJob->m_sRunError), static_cast<int32_t>(pJob->m_nSyncedOK.load()),
                static_cast<int32_t>(pJob->m_nErrors.load()), static_cast<int32_t>(pJob->m_nConflicts.load()),
                static_cast<long long>(elapsed), static_cast<long long>(s.avg), static_cast<long long>(s.cur),
                static_cast<long long>(s.done), KrEnterpriseVersion());
    CStringA answer;
    return RunnerRequest("/api/finish-job-run", body, answer, eErr, sErr);
}

} // namespace NER
