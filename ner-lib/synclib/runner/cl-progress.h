// ClProgress: the progress sink and job-list listener of the programs that run jobs without the
// main window, the command-line program and the runner program. One program-wide instance
// without a job carries every message of the program (and its stop state is the program-wide
// stop request); one instance per job is the job's sink for its runs. Messages go to the
// program's console hook (when their level is at most the log level; a "%H%M%S" time first
// unless "/no-log-stamp"), to the job's two log files (a job's instance, every level but 9) and
// to the program log; a program working for the job server reports them there too. Every
// progress step and state change publishes the job's run state for the other programs of the
// profile.
//
// The two programs differ only in their hooks (KrRunnerSinkHooks): the command-line program
// prints console lines and, with "/progress", progress lines; the runner program has no console
// and tells its progress popup of every job change and progress step. Without hooks nothing is
// printed and nobody is told.
//
// Threads: the engine's threads call the sink (under the job lock, as CbJobProgress says); the
// listener calls come on the thread that changes the job list (the main thread, or the signal
// thread when it stops the jobs). Console lines are written whole, one call each.
#pragma once

#include <atomic>
#include <cstdint>

#include "portable/base/ner-string.h"
#include "synclib/engine/progress.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/job-listener.h"

namespace NER {

// What a program adds to the sink. Called on the thread that reports: a job's worker thread,
// or the thread that changes the job list; each call is whole.
class KrRunnerSinkHooks {
public:
    virtual ~KrRunnerSinkHooks() = default;
    // A line for the console, stamped and ended already.
    virtual void ConsoleLine(const CStringW& sLine) {}
    // A progress step of a job: its percent and state text (the part before U+0001 names the
    // item, the rest tells time and speed).
    virtual void ProgressLine(CSyncJobFromList* pJob, int percent, const CStringW& sText) {}
    // The job started, finished or changed its state.
    virtual void JobChanged(CSyncJobFromList* pJob) {}
    // The program's user reaches the job's settings by its switches (the command-line program),
    // not by the window program's menus: messages name those and the job's log files.
    virtual bool NamesSwitches() const { return false; }
};

// The program's hooks (null: none); set once at start, before any job runs.
void KrSetRunnerSinkHooks(KrRunnerSinkHooks* pHooks);
KrRunnerSinkHooks* KrGetRunnerSinkHooks();

class ClProgress : public CbJobProgress, public IJobStorageListener {
public:
    explicit ClProgress(CSyncJobFromList* pJob = nullptr);
    ~ClProgress() override;

    // A message of the program or the job: level 0 always shown, 1 an error, 2 information; 9
    // never reaches the job logs. Flag 2: the program log and the console are left out.
    void PutMessage(int level, const CStringW& sText, int flags = 0);
    // The console's form of a line (its time stamp from the clock given).
    static CStringW ConsoleLine(const CStringW& sText, int64_t now);

    // ---- CbJobProgress ------------------------------------------------------------------------
    void Message(int level, const CStringW& sText) override;
    void OnLogLine(int level, const CStringW& sText, int kind) override;
    void OnJobProgress(int percent, const CStringW& sText) override;
    void OnJobStarted() override;
    void OnJobThreadFinished() override;
    bool cbSyncAfterAnalyze(bool bAnalyzed, DWORD& eErr, CStringW& sErr) override;
    bool AskListener(DWORD& eErr, CStringW& sErr) override;
    void WaitJobThread() override;
    // With hooks that name switches: the job switches, and the job's two log files; else the
    // window program's menus.
    CStringW NameOfSetting(KrSettingRef which) const override;

    // ---- IJobStorageListener ------------------------------------------------------------------
    void OnJobCreated(CSyncJobFromList* pJob) override;
    void OnJobStateChanged(CSyncJobFromList* pJob) override;
    void OnJobProgressChanged(CSyncJobFromList* pJob, int32_t percent, const CStringW& sText) override {}
    void OnJobChanged(CSyncJobFromList* pJob, const CSyncJob& before) override {}
    void OnJobRemoved(CSyncJobFromList* pJob) override;
    void OnJobRenamed(const CStringW& sNewName, const CStringW& sOldName) override {}
    void OnJobMoved(int32_t fromIndex, int32_t toIndex) override {}

    CSyncJobFromList* GetJob() const { return m_pListJob; }
    // Whether a job that joins the list is told ("Job ADDED: ..."); a program that tells its own
    // new jobs once they are complete turns it off meanwhile.
    void SetTellsCreatedJobs(bool bTell) { m_bTellCreated = bTell; }

private:
    // The text to the job's two logs and to the program log, as each wants it.
    void WriteLogFiles(const CStringW& sText, int64_t now, bool bJobLogs, bool bMainLog);

    CSyncJobFromList* m_pListJob;
    std::atomic<bool> m_bTellCreated{true};
};

// The program-wide instance.
ClProgress& KrRunnerProgress();

} // namespace NER

using NER::ClProgress;
using NER::KrGetRunnerSinkHooks;
using NER::KrRunnerProgress;
using NER::KrRunnerSinkHooks;
using NER::KrSetRunnerSinkHooks;
