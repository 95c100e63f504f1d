// kr-runner's start-up and command line. One process does one thing, chosen by the first
// command word after the leading "/trace" and profile options: the local runner on the user's
// desktop ("/lo-runner"), the job-server runner ("/cc-runner"), the post-install sequence
// ("/install=" + installer path), the stop and uninstall sequences ("/stop-remove-services",
// "/stop-services", "/stop-zov"), or the update waiter ("/wait-for-update"); "/?", "/help" or no
// word show the usage. Command words compare exactly (case counts), except the prefixes
// "/install=" and "/from-task=". An unknown word ends the process with -1 before the file
// systems start.
//
// The two runners keep one process per mode and profile folder (synclib/runner/runner-lock.h,
// the same locks as the command-line program's runners), make the main frame and run its loop
// until the frame closes: the timer step of kr-runner/runner/job-runners.h drives the jobs.
//
// The waiter reads the machine value "UpdateDone" once a second, at most 300 times, and starts
// the program it names from the installed programs' folder: "krgui" the main program with
// "/from-task=waiter", "cc-runner" and "lo-runner" this program in that mode.
//
// Threads: the start-up thread, which becomes the runner's UI thread.
#pragma once

#include "kr-runner/runner/runner-hooks.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-cmdargs.h"

namespace NER {

enum KrRunnerExit : int {
    KR_RUNNER_EXIT_OK = 0,
    KR_RUNNER_EXIT_BAD_COMMAND = -1,
    KR_RUNNER_EXIT_START = -2,
    KR_RUNNER_EXIT_SYSTEM = -3,
    KR_RUNNER_EXIT_UPDATE_VALUE = -5,
    KR_RUNNER_EXIT_RUNNING = -6,
    KR_RUNNER_EXIT_SHARED = -7,
    KR_RUNNER_EXIT_FRAME = -8,
    KR_RUNNER_EXIT_STOP = -19,
    KR_RUNNER_EXIT_INSTALL = -20,
};

// The trace file in the program's temporary folder.
constexpr const char16_t* kKrRunnerTraceFile = u"kr_runner_trace.log";
// The machine value the installer sets when it finished, and how many reads the waiter makes.
constexpr const char16_t* kKrUpdateDoneName = u"UpdateDone";
constexpr int kKrWaiterReads = 300;

// The program: the words after its path, and the hooks it uses.
int KrRunnerWinMain(const NerCmdLineArgs& args, const KrRunnerHooks& hooks);
// The start options from the cursor to the end: "/from-task=" (logged), "/mini-progress[=yes|no]",
// "/user-close[=yes|no]"; anything else is ignored.
void KrRunnerParseStartOptions(NerCmdLineArgs& args);
// The usage text.
CStringW KrRunnerUsageText();
// The waiter; its exit code.
int KrRunnerWaitForUpdate();
// The folder of the installed programs the waiter starts from.
CStringW KrRunnerInstalledProgramsFolder();

} // namespace NER

using enum NER::KrRunnerExit;
using NER::kKrRunnerTraceFile;
using NER::kKrUpdateDoneName;
using NER::kKrWaiterReads;
using NER::KrRunnerInstalledProgramsFolder;
using NER::KrRunnerParseStartOptions;
using NER::KrRunnerUsageText;
using NER::KrRunnerWaitForUpdate;
using NER::KrRunnerWinMain;
