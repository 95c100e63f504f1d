// Special operations and the queue of waiting runs in the main window program.
//
// A special operation is maintenance of a job's data (its state files, recycled and history
// files, `_krdata_` folders, items or compares the job's view asks for) that runs on the job's
// own worker thread in place of an Analyze or a Sync; KrMainFrmCommon::StartSpecialOps starts
// one, and the Job menu's four commands start one per selected job (declared with the frame's
// common part, defined in special-runs.cpp).
//
// Waiting runs: a command for several jobs queues a run on each (the job goes to run state 1)
// and then calls KrStartQueuedRuns; the end of every run reaches KrOnJobRunFinished from the
// job's view. Both walk the process's job list (KrStartPendingRuns) with KrStartWaitingRun as
// the starter, which hands the run to the job's view by a posted message; the view starts the
// worker. When nothing is left to start, "/exit" (g_bExitAfterRun) closes the main window with
// the finished job's result code as the program's exit code, and "/exit-ifok" (also
// g_bExitOnlyIfOk) only when that code is 0.
//
// Threads: the UI thread only, the one thread that starts runs. The operations themselves run
// on each job's worker thread.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"

namespace NER {

class CSyncJobFromList;

// The Job menu's command ids.
constexpr int kCmdJobCleanupRecycled = 32502;
constexpr int kCmdJobDeleteKrData = 32506;
constexpr int kCmdJobDeleteBackup = 32507;
constexpr int kCmdJobResetState = 32508;

// The message code of the job log line that a modal dialog blocks an automatic start with.
constexpr int kKrAutoRunBlockedCode = 3931;

// Why a job in Unattended mode does not run in this program (the runner runs it).
constexpr const char16_t* kKrUnattendedJobText =
    u"This Job is in Unattended mode. To run it here in Full GUI, uncheck Unattended mode option";

// Set when the queue of waiting runs ran dry; the log-off sequence clears it before it starts
// the log-off runs and waits for it.
extern bool g_bQueuedRunsDone;

// The runs a command line asked for of jobs in Unattended mode: this program never starts them
// (they are the runner's), so they are withdrawn; false with "Job '<name>': " and
// kKrUnattendedJobText for the first of them, true when there was none.
bool KrWithdrawUnattendedRuns(CStringW& sErr);
// Starts the waiting runs up to the limit of parallel runs; false when no run was waiting to be
// started, true when one started or the limit was already reached.
bool KrStartQueuedRuns();
// The end of an Analyze, a Sync or a special operation of the job, from its view.
void KrOnJobRunFinished(CSyncJobFromList* pJob);
// Hands the job's waiting run to its view (made when needed): the queued request becomes the
// run under way and the view gets its automatic-start message. False while a modal dialog
// disables the main window (logged into the job's log), without a view, while the job has a run
// under way or its worker runs.
bool KrStartWaitingRun(CSyncJobFromList* pJob);

} // namespace NER

using NER::g_bQueuedRunsDone;
using NER::kCmdJobCleanupRecycled;
using NER::kCmdJobDeleteBackup;
using NER::kCmdJobDeleteKrData;
using NER::kCmdJobResetState;
using NER::kKrAutoRunBlockedCode;
using NER::kKrUnattendedJobText;
using NER::KrOnJobRunFinished;
using NER::KrStartQueuedRuns;
using NER::KrStartWaitingRun;
using NER::KrWithdrawUnattendedRuns;
