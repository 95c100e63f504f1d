// The progress sinks of a job. A running job reports everything through one CbJobProgress: bytes
// copied, the current item, the overall percentage, speed and remaining time, log lines, and the
// questions whether to stop, whether to pause and whether the file being uploaded changed. The
// window program, the runner and the command-line program derive their listeners from it and
// implement its job-level operations. Each sync worker (and the run's own context) has a
// CbWorkerProgress that keeps the worker's byte count and forwards every question and every
// log line to the job's sink. CbDummyJobProgress stands in while a job has no listener.
//
// The stop control itself (soft and hard stops, no-stop sections, the flagged change of the
// source file) is ICopyProgress's, shared by every sink.
//
// Threads: the job's thread, every sync worker and the file monitor call into the sinks; a stop
// may be requested from any thread. Every operation that reads or writes a sink's figures or
// texts, or reaches the job's sink, holds the job lock ("JobProgressLock", re-entrant), so the
// listener's operations are never entered by two engine threads at once: OnLogLine and
// OnJobProgress are called with the lock held, and their implementations must not wait there
// for a thread that needs it.
//
// The speed limit (the job's SpeedLimit, KB/s) holds from the first byte of a phase: the bytes
// the phase has moved so far, by every worker together, are weighed against the time since the
// phase's first report, and a transfer that is ahead waits until the two agree again. The wait
// is taken by the thread that reported the bytes, in OnProgress, after the job lock is released
// (so the other workers and a stop request are not held up), in steps of at most 500 ms, each
// followed by a look at the stop request.
#pragma once

#include <atomic>
#include <cstdint>

#include "portable/base/ner-string.h"
#include "portable/system/ner-copyprogress.h"
#include "platform/types.h"

namespace NER {

class CSyncJob;
class CSyncMainWorker;
class KrSyncTreeNode;

// The kinds OnLogLine receives.
enum KrLogLineKind : int {
    KR_LOGLINE_PLAIN = 0,   // an ordinary line
    KR_LOGLINE_FOLDED = 1,  // a repeat beyond the fifth of a run of similar lines: log files only
    KR_LOGLINE_SUMMARY = 2, // the summary of a folded run: the on-screen log only
};

// The settings and files a message of the engine may point its reader to. Each program names
// them as its user reaches them (CbJobProgress::NameOfSetting).
enum class KrSettingRef : int {
    LinksDrillDown,         // links are followed into what they point at
    CreateFolderIfNotFound, // a missing job folder is made
    LimitChanges,           // the change limit of a sync
    WholeJobLog,            // where every line of the job's log stands, also the folded ones
};

// The progress text of a wait for a server: before U+0001 what cannot be reached and why ("Cannot
// reach krtp://host:33333/docs: Connection refused"), after it when the next try comes and when the job gives up ("Retrying in 12 sec, gives up in 80 sec";
// without a time-out, "Retrying in 12 sec until the job is stopped").
CStringW KrRetryWaitText(const CStringW& sTarget, const CStringW& sWhy, int nRetryInSec, int nGiveUpInSec);
// Whether the part after U+0001 of a progress text is that of a wait for a server.
bool KrIsRetryWaitWhen(const CStringW& sWhen);

class CbJobProgress : public ICopyProgress {
public:
    CbJobProgress();
    ~CbJobProgress() override;

    // Stops the work when a stop is reported (and not deferred); with the byte-counting flag set
    // it keeps the current item's percentage and the transfer figures.
    bool OnProgress(LONGLONG nBytesDone, int nMayPause, DWORD& eErr, CStringW& sErr) override;
    // Flags a change of the watched source path (compared without regard to case).
    void NotifyFileChanged(const CStringW& sPath) override;
    // A log line of level 0 to 3 without grouping; higher levels are dropped.
    void Message(int level, const CStringW& sText) override;
    // The wait for a server is the job's progress text while it lasts (KrRetryWaitText): the
    // last transfer's speed and remaining time would say the job moves on.
    void OnRetryWait(const CStringW& sTarget, const CStringW& sWhy, int nRetryInSec,
                     int nGiveUpInSec) override;

    // ---- the job-level operations the listeners implement --------------------------------------
    // One job log line (level 0 to 3, 1 an error), ending with a line feed; kind KrLogLineKind.
    virtual void OnLogLine(int level, const CStringW& sText, int kind) = 0;
    // The overall percent 0 to 100 and a text whose part before U+0001 names the current item and
    // whose part after it tells time and speed.
    virtual void OnJobProgress(int percent, const CStringW& sText) = 0;
    virtual void OnJobStarted() {}
    virtual void OnJobThreadFinished() = 0;
    // True to go on; must be false when CheckStop reports a stop. With nMayPause set a listener
    // may hold the thread here while the user pauses the run. The base is !CheckStop.
    virtual bool CheckStopEx(int nMayPause, DWORD& eErr, CStringW& sErr);
    virtual void OnJobEvent(int first, int second) {}
    // Asked after a successful analysis when a sync follows; false cancels the sync.
    virtual bool cbSyncAfterAnalyze(bool bAnalyzed, DWORD& eErr, CStringW& sErr) = 0;
    virtual bool AskListener(DWORD& eErr, CStringW& sErr) = 0;
    virtual void OnStatusText(const CStringW& sText) {}
    virtual void WaitJobThread() = 0;
    // The volume text of side 0 or 1.
    virtual void OnSideInfo(int side, const CStringW& sText) {}
    // A node's row must be shown again; null means the whole tree.
    virtual void OnItemChanged(KrSyncTreeNode* node, bool bForced) {}
    virtual void OnRunLogsDone(CSyncMainWorker* pContext) {}
    // How the reader reaches a setting or the whole log: the window program's menu (the base;
    // empty where a message names none, and for the whole log, whose text names the menu); a
    // console program names its switch and its files.
    virtual CStringW NameOfSetting(KrSettingRef which) const;

    // ---- the sink's own operations ------------------------------------------------------------
    // Checks both ends (reported when outside 0..100 or not ascending), stores them and marks no
    // percentage reported.
    void SetProgressRange(int from, int to);
    // Recomputes bytes, percent, speed and remaining time and reports them at most once a second
    // unless the percent changed. It never waits: the speed limit is OnProgress's.
    void UpdateProgress();
    // UpdateProgress for a thread that is not the transfer's: a transfer that stalls reports
    // nothing (it waits in a read), and its speed falls only when someone looks. Only tries the
    // job lock, since the engine may hold it while it waits for that thread (a pause, a
    // question to the window); false when the lock was not free. The text of a wait for the
    // server stands while the wait tells its seconds.
    bool RefreshIdleProgress();
    // Holds the calling transfer to the job's speed limit: sleeps while the phase's bytes are
    // ahead of the time since its first report, in steps of at most 500 ms with a look at the
    // stop request after each. Called without the job lock. False when a stop ended the wait.
    bool HoldToSpeedLimit();
    // OnItemChanged, except for an unforced node that is no folder on either side and whose
    // action (the user's choice, else the decided one) is NO_COPY.
    void NotifyNodeChanged(KrSyncTreeNode* node, bool bForced);
    // A job log line with the code of its call site. When grouping is on, a line of the same
    // level and code (not -1) as the run before it, within 3 seconds of the run's first line,
    // joins the run; from its sixth line on the run's lines are passed as folded, and the line
    // that ends a run of six or more is preceded by the summary "... and %1 more similar log
    // lines ...". An empty text only ends the run.
    void AddLogLine(int level, int code, const CStringW& sText);
    // The grouping starts again (a new log file begins).
    void ResetLogGrouping();
    // The millisecond clock the sink reads (the phase percentages' throttle uses it too).
    uint32_t GetTickMs() { return NowMs(); }
    // The clock of the phase start times and the elapsed times (seconds since 1970).
    int64_t GetNowSeconds() { return NowSeconds(); }
    // Under the job lock: a phase begins now (tNow from GetNowSeconds). Its speed is measured
    // from this millisecond on, with no current speed until one was measured, and the speed
    // limit's clock starts again at its first report.
    void StartPhaseClock(int64_t tNow);

    // The fields below belong to the job lock: read and written only while it is held.
    CSyncJob* m_pJob = nullptr;
    int64_t m_nCurFileSize = 0; // of the item the job's thread copies itself
    int64_t m_nCurFileBytes = 0;
    int64_t m_tPhaseStart = 0; // seconds since 1970
    int32_t m_iFrom = 0;       // the phase range, in percent of the whole job
    int32_t m_iTo = 100;
    KrSyncTreeNode* m_pCurNode = nullptr;
    CStringW m_sCurLabel;      // names the current item
    int64_t m_nTotalBytes = 0; // of the running phase; 0: no byte-based progress
    int64_t m_nBytesAtLastRefresh = 0;
    int64_t m_nFinishedBytes = 0;
    int64_t m_nSpare1 = 0;
    int64_t m_nSpare2 = 0;
    int64_t m_nTransferBlock = 0; // set by the side status, 1 MiB to 256 MiB
    int32_t m_nLastPercent = -1;
    uint32_t m_nLastRefreshTick = 0; // milliseconds
    int64_t m_nAvgSpeed = 0;         // bytes per second
    int64_t m_nCurSpeed = 0;
    int64_t m_nRemainingSec = -1;
    CStringW m_sSpeedText;
    int32_t m_nLastLogCode = 0;
    int32_t m_nLastLogLevel = -1;
    int32_t m_nBurstStart = 0; // milliseconds
    int32_t m_nBurstCount = 0;
    // The speed limit's own clock: the millisecond tick of the phase's first report with bytes
    // to move, from which the allowed bytes grow; StartPhaseClock clears it for the next phase.
    bool m_bLimitStarted = false;
    uint32_t m_nLimitStartTick = 0;
    // The millisecond tick at which the phase of m_tPhaseOfTick began (StartPhaseClock); a phase
    // start set without it is timed in whole seconds.
    uint32_t m_nPhaseStartTick = 0;
    int64_t m_tPhaseOfTick = -1;
    // The current speed's last step (its bytes and the tick its measuring began), and the
    // tick at which the phase's bytes last grew (to m_nMovedBytes): a transfer that stands
    // still has its current speed fall from these.
    int64_t m_nStepBytes = 0;
    uint32_t m_nStepStartTick = 0;
    int64_t m_nMovedBytes = 0;
    uint32_t m_nMovedTick = 0;
    // A wait for the server was shown (OnRetryWait), last at this tick.
    bool m_bRetryWaitShown = false;
    uint32_t m_nRetryWaitTick = 0;

protected:
    // The clocks and the sleep the sink uses; tests replace them.
    virtual uint32_t NowMs();
    virtual int64_t NowSeconds();
    virtual void SleepMs(DWORD ms);

private:
    // Under the job lock: the bytes the phase has moved (the finished items and the running
    // ones, of every worker).
    int64_t PhaseBytesDone();
    // Under the job lock: how many milliseconds the phase's transfers are ahead of the limit now
    // (0 without a limit, outside a phase with bytes, or when they are not ahead).
    int64_t SpeedLimitAheadMs();
};

// The sink of one sync worker and of a run's context: its own byte count, everything else
// forwarded to the job's sink under the job lock.
class CbWorkerProgress : public ICopyProgress {
public:
    CbWorkerProgress() = default;

    bool OnProgress(LONGLONG nBytesDone, int nMayPause, DWORD& eErr, CStringW& sErr) override;
    // False while this sink has an open no-stop section, else the job sink's answer.
    bool CheckStop(DWORD& eErr, CStringW& sErr) override;
    bool CheckSourceChanged(DWORD& eErr, CStringW& sErr) override;
    // This sink has an open no-stop section and the job sink has a soft stop pending: the stop
    // waits for the section. A hard stop does not.
    bool IsStopDeferred() override;
    void Message(int level, const CStringW& sText) override;
    void OnRetryWait(const CStringW& sTarget, const CStringW& sWhy, int nRetryInSec,
                     int nGiveUpInSec) override;
    // The no-stop depth is mirrored here, because the worker's own depth decides its answers.
    int BeginNoStop() override;
    int EndNoStop() override;
    void ResetStop() override;
    int GetNoStopDepth() const { return m_nDepth.load(); }

    // Under the job lock, like the job sink's figures.
    CSyncJob* m_pJob = nullptr;
    KrSyncTreeNode* m_pCurNode = nullptr;
    int64_t m_nCurFileSize = 0;
    int64_t m_nCurFileBytes = 0;

private:
    std::atomic<int> m_nDepth{0};
};

// The program-wide sink of jobs without a listener: it accepts everything and never stops or
// blocks a run. Its job stays null. A stop asked of it is ignored, because every job without a
// listener shares it.
class CbDummyJobProgress : public CbJobProgress {
public:
    bool OnProgress(LONGLONG, int, DWORD&, CStringW&) override { return true; }
    bool CheckStopEx(int, DWORD&, CStringW&) override { return true; }
    bool cbSyncAfterAnalyze(bool, DWORD&, CStringW&) override { return true; }
    bool AskListener(DWORD&, CStringW&) override { return true; }
    void OnLogLine(int, const CStringW&, int) override {}
    void OnJobProgress(int, const CStringW&) override {}
    void OnJobThreadFinished() override {}
    void WaitJobThread() override {}
    void RequestStop(bool, const CStringA&) override {}
};

CbDummyJobProgress& KrDummyJobProgress();

// Opens a no-stop section on the sink (when there is one) for its lifetime.
class CNoStopGuard {
public:
    explicit CNoStopGuard(ICopyProgress* pSink) : m_pSink(pSink) {
        if (m_pSink != nullptr)
            m_pSink->BeginNoStop();
    }
    ~CNoStopGuard() {
        if (m_pSink != nullptr)
            m_pSink->EndNoStop();
    }
    CNoStopGuard(const CNoStopGuard&) = delete;
    CNoStopGuard& operator=(const CNoStopGuard&) = delete;

private:
    ICopyProgress* m_pSink;
};

} // namespace NER

using enum NER::KrLogLineKind;
using NER::CbDummyJobProgress;
using NER::CbJobProgress;
using NER::CbWorkerProgress;
using NER::CNoStopGuard;
using NER::KrDummyJobProgress;
using NER::KrIsRetryWaitWhen;
using NER::KrRetryWaitText;
