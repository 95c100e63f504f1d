// Reporting a job's runs to the job server: a run starts (new-job-run, which gives the run its id
// on the server), its state and percent while they change (update-job-run), its log lines in
// batches (update-lof), and how it ended (finish-job-run). The job's own threads only queue
// lines and set two numbers; every request but the first and the last goes out on the job's
// reporter thread (KrRunnerSubmitter), so a run never waits for the network, and a job server
// that cannot be reached never stops a run.
//
// Threads: the reporting operations run on the job's worker thread or the thread that records
// the run's end; the reporter on its own thread. The reporter's lock guards its queue and its
// four numbers; it is held during a status request but not during a log request. Stop is called
// with neither the reporter's nor the job's lock held.
#pragma once

#include <atomic>
#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/collections/ner-list.h"
#include "portable/collections/ner-lock.h"
#include "portable/system/ner-thread.h"
#include "platform/types.h"

namespace NER {

class CSyncJobFromList;

class KrRunnerSubmitter {
public:
    KrRunnerSubmitter() = default;
    ~KrRunnerSubmitter() { Stop(); }
    KrRunnerSubmitter(const KrRunnerSubmitter&) = delete;
    KrRunnerSubmitter& operator=(const KrRunnerSubmitter&) = delete;

    // Starts the thread for the job unless it runs; code 6 and the thread layer's text when it
    // cannot be made. Called under m_lock.
    bool StartFor(CSyncJobFromList* pJob, DWORD& eErr, CStringW& sErr);
    // Asks the thread to send the last status and every queued line, waits for it without limit
    // and closes its handle. At once without a thread.
    void Stop();
    bool HasThread() const { return m_thread.HasValidHandle(); }

    // The reporter's lock: the queue and the four numbers.
    CNerCriticalSection m_lock;
    CNerList<CStringW> m_lines{10};
    int32_t m_nLastState = 0;
    int32_t m_nLastPercent = 0;
    int32_t m_nCurState = 0;
    int32_t m_nCurPercent = 0;

private:
    static unsigned ThreadProc(void* pSelf);
    unsigned Run();
    bool SendStatus(bool bStopping);
    // The next batch of lines; false when the queue was empty.
    bool TakeBatch(CNerList<CStringW>& batch);
    void SendBatch(const CNerList<CStringW>& batch);

    CSyncJobFromList* m_pJob = nullptr;
    std::atomic<bool> m_bStopRequest{false};
    NerThread m_thread;
};

// The largest batch of log lines, in UTF-16 code units; the line that passes it is still sent.
constexpr int64_t kKrLogBatchUnits = 0xFFFFFF;

bool KrEnterpriseNewJobRun(CSyncJobFromList* pJob, DWORD& eErr, CStringW& sErr);
// A run state of 1 or less (not analysed, queued) is never reported; a negative percent
// reports the last final state.
bool KrEnterpriseUpdateJob(CSyncJobFromList* pJob, int32_t percent, DWORD& eErr, CStringW& sErr);
bool KrEnterpriseLogReporter(CSyncJobFromList* pJob, int32_t level, const CStringW& sText, DWORD& eErr,
                             CStringW& sErr);
// Stops the reporter (the last status and lines go first), then sends how the run ended.
bool KrEnterpriseFinishJob(CSyncJobFromList* pJob, DWORD& eErr, CStringW& sErr);
// Seconds since 1970 as local "%Y%m%d%H%M%S"; "(null-time)" for 0.
CStringW KrFormatTimeStamp(int64_t t);

} // namespace NER

using NER::kKrLogBatchUnits;
using NER::KrEnterpriseFinishJob;
using NER::KrEnterpriseLogReporter;
using NER::KrEnterpriseNewJobRun;
using NER::KrEnterpriseUpdateJob;
using NER::KrFormatTimeStamp;
using NER::KrRunnerSubmitter;
