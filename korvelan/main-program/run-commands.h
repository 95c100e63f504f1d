// The run commands of the main window: Analyze (and its two slow kinds), Synchronize, Analyze
// and Sync, Stop/Clear and Pause/Resume for the selected jobs, and the four commands over the
// whole job list (declared with the frame's common part, defined in run-commands.cpp).
//
// A command for exactly one job goes to that job's view as the same WM_COMMAND (the view's ids
// are the sync-tree view's kCmd* ids); for several jobs, or all of them, each eligible job gets
// a run request and the waiting runs are started (KrStartQueuedRuns). The commands show nothing
// of their own: the views report their refusals.
//
// Threads: the UI thread only.
#pragma once

namespace NER {

// The job list's commands and the selection of the current group's jobs (Ctrl+A).
constexpr int kCmdAnalyzeAll = 908;
constexpr int kCmdAnalyzeAndSyncAll = 910;
constexpr int kCmdStopAll = 912;
constexpr int kCmdSyncAll = 914;
constexpr int kCmdSelectGroupJobs = 32521;

} // namespace NER

using NER::kCmdAnalyzeAll;
using NER::kCmdAnalyzeAndSyncAll;
using NER::kCmdSelectGroupJobs;
using NER::kCmdStopAll;
using NER::kCmdSyncAll;
