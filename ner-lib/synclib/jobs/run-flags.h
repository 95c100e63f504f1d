// The process-wide run flags that the program switches of the command line set (tracing, what
// the console shows, the clean-up at start, saving of the job list, how the main window starts
// and whether the program ends after its runs). The change list of an analysis is the engine's
// own flag (g_bListChanges, synclib/engine/sync-job.h).
//
// Threads: written on the thread that parses a command line, read by the programs and the job
// runs; atomic, since a window program parses forwarded command lines while jobs run.
#pragma once

#include <atomic>
#include <cstdint>

namespace NER {

// How the main window starts.
enum KrStartWindowMode : int32_t {
    KR_START_NORMAL = 0,
    KR_START_MINI_WINDOW = 1,
    KR_START_TRAY = 2,
    KR_START_MINI_WINDOW_FORCED = 3,
    KR_START_TRAY_FORCED = 4,
};

extern std::atomic<bool> g_bTrace;              // trace requested (false)
extern std::atomic<bool> g_bLogStamp;           // console progress lines begin with a time stamp (true)
extern std::atomic<bool> g_bShowProgress;       // progress messages while a job runs (false)
extern std::atomic<bool> g_bPrintCmdLine;       // the command line's words are printed (true)
extern std::atomic<bool> g_bCleanupAtStart;     // old logs and temporary files go at start (false)
extern std::atomic<bool> g_bSaveTic;            // changes of the job list may be saved (true)
extern std::atomic<int32_t> g_nStartWindowMode; // KrStartWindowMode (normal)
extern std::atomic<bool> g_bExitAfterRun;       // the main program ends after its command line's runs (false)
extern std::atomic<bool> g_bExitOnlyIfOk; // with g_bExitAfterRun: only when those runs succeeded (false)

} // namespace NER

using NER::g_bCleanupAtStart;
using NER::g_bExitAfterRun;
using NER::g_bExitOnlyIfOk;
using NER::g_bLogStamp;
using NER::g_bPrintCmdLine;
using NER::g_bSaveTic;
using NER::g_bShowProgress;
using NER::g_bTrace;
using NER::g_nStartWindowMode;
using enum NER::KrStartWindowMode;
