// Who runs a profile's unattended jobs (the jobs with AutoUnattended), asked of the system each
// time, so that the main program may say which runner has them and hand them over when none
// does. A runner is the local runner that holds the profile's runner lock (synclib/runner/
// runner-lock.h), named by its program's command line: the runner service (krcli with
// "/runner-service="), the desktop's runner (kr-runner "/lo-runner", the tray runner) or the
// command-line program's runner (krcli "/runner"). While nobody holds the lock, the user's runner
// service counts when the service manager says it runs or starts (it takes the lock as it comes
// up). Nothing here shows anything.
//
// The desktop's runner is started (KrStartDesktopRunner) beside the running program, detached,
// from an argument vector: "/profile=" and the profile folder, then "/lo-runner"; the start waits
// a bounded time until it holds the profile's lock.
//
// Threads: no shared state; every call may come from any thread. A look at the lock holds it
// shared for a moment (a runner starting then waits for the look to end).
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "portable/base/ner-string.h"

namespace NER {

enum class KrRunnerKind {
    kNone,        // no runner runs the profile's unattended jobs
    kService,     // the user's runner service
    kDesktop,     // the desktop's runner, kr-runner /lo-runner with its tray icon
    kCommandLine, // krcli /runner in a terminal
};

// The runner of the profile's unattended jobs now.
KrRunnerKind KrWhoRunsUnattendedJobs(const CStringW& sProfileFolder);

// How the windows name a runner: "Korvelan Runner Service", "Korvelan Runner (kr-runner)",
// "the command-line runner (krcli /runner)"; empty for none.
CStringW KrRunnerKindName(KrRunnerKind kind);

// The desktop runner's program: "kr-runner" in the folder of the installed programs.
CStringW KrDesktopRunnerProgram();

// When no runner runs the profile's unattended jobs, starts the desktop's runner over the
// profile and waits up to nWaitMs for it to take the profile's lock. True with the runner that
// runs them then; false with the reason ("Cannot start ..." with the program and the system's
// text, or "... did not start within ..." when the runner took no lock in time).
bool KrStartDesktopRunner(const CStringW& sProfileFolder, uint32_t nWaitMs, KrRunnerKind& kind, DWORD& eErr,
                          CStringW& sErr);

} // namespace NER

using NER::KrDesktopRunnerProgram;
using NER::KrRunnerKind;
using NER::KrRunnerKindName;
using NER::KrStartDesktopRunner;
using NER::KrWhoRunsUnattendedJobs;
