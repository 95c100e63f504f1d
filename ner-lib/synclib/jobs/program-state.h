// The program-wide facts the job list reads: the profile folder, the flags that the programs'
// power, session and runner handling set (automatic runs suspended, sleeping, this program is
// a runner's local runner, this program reports to a job server, this is the main window
// program), and the clock of the job list. The shutting-down flag is the engine's
// g_bShuttingDown, which the job list sets as well.
//
// Threads: g_sProfileFolder is set at start-up before any other thread runs and only read
// afterwards. The flags are atomic: the UI thread and the power watcher write them, worker
// threads read them. The clock seam is set by tests before threads run.
#pragma once

#include <atomic>
#include <cstdint>

#include "portable/base/ner-string.h"

namespace NER {

// The user's profile folder, "/" separated, without a trailing "/"; empty until start-up sets
// it. The job list, the account store and the run-state object names derive from it.
extern CStringW g_sProfileFolder;

// The user suspended automatic runs (window program command).
extern std::atomic<bool> g_bAutoSuspended;
// The computer goes to sleep or sleeps (the power events); cleared on resume.
extern std::atomic<bool> g_bSleeping;
// This program is the local runner of a runner program or of the console runner.
extern std::atomic<bool> g_bUnattendedRunner;
// This program reports its runs to a job server.
extern std::atomic<bool> g_bJobServerRunner;
// This is the main window program: it sorts the job list by name and keeps the system groups.
extern std::atomic<bool> g_bMainWindowProgram;

// Seconds since 1970 as the job list reads them (run times, log names, the clean-up stamp).
int64_t KrJobsNow();
// Tests fix the clock; null restores the system clock.
using KrJobsClockFn = int64_t (*)();
void KrSetJobsClockForTesting(KrJobsClockFn clock);

} // namespace NER

using NER::g_bAutoSuspended;
using NER::g_bJobServerRunner;
using NER::g_bMainWindowProgram;
using NER::g_bSleeping;
using NER::g_bUnattendedRunner;
using NER::g_sProfileFolder;
using NER::KrJobsClockFn;
using NER::KrJobsNow;
using NER::KrSetJobsClockForTesting;
