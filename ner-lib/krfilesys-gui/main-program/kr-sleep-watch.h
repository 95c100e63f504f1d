// What the window programs do when the computer goes to sleep and wakes up, and the frame's wait
// for every job of the job list to stop (KrMainFrmCommon::WaitJobs, defined beside them).
//
// Sleep stops all file monitoring and all jobs and waits for them, with the program marked as
// shutting down while it does and as sleeping until the wake-up. A second announcement while
// the first still stops the jobs, or while the computer sleeps, is skipped. The wake-up clears
// the sleeping mark and notes the time: the job list's automatic runs wait a minute after it
// (synclib/jobs/auto-runs.h), and they also start the file monitoring again.
//
// Threads: the UI thread only (the frame's). The waits dispatch the thread's messages, so the
// jobs' progress messages and their views' answers are still handled meanwhile.
#pragma once

namespace NER {

class KrMainFrmCommon;

// The computer is about to sleep: returns when the jobs have stopped (or at once when skipped).
void SleepWatcher(KrMainFrmCommon& frame);
// The computer woke up.
void KrOnWakeup();

} // namespace NER

using NER::KrOnWakeup;
using NER::SleepWatcher;
