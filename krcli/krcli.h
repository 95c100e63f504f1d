// krcli, the command-line program: it analyses and synchronises jobs of the job list, creates,
// changes, deletes and lists jobs, with progress and messages on the console and an exit code
// for every outcome (KrcliExit). Its entry (KrcliWMain) runs the start-up in a fixed order,
// handles the program's own options and then the job commands (KrcliJobCommands).
//
// Password-like switches ("/password1=", "/proxy-passwd=", "/otp2=", "/encrypt-plain=", ...) are
// shown as "***" in every log line and echo; the value "-" reads the password from standard
// input (without echo on a terminal), one line for each such switch in the order given.
//
// SIGINT and SIGTERM are taken by one thread of their own (sigwait), which asks the running job
// to stop and withdraws every other run request; the program then ends with the stopped code.
//
// Threads: the entry and the job runs on the main thread; the signal thread; the engine's own.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/system/ner-cmdargs.h"

namespace NER {

// Exit codes.
enum KrcliExit : int {
    KRCLI_EXIT_NO_JOBS = -1, // analyze or sync found no job to run, job-tmp ran none, /check-ver done
    KRCLI_EXIT_SERVICE = -2,
    KRCLI_EXIT_OS_INFO = -3,
    KRCLI_EXIT_CHECK_VER = -6,
    KRCLI_EXIT_START = -9, // the profile and log options, /test-sync
    KRCLI_EXIT_INIT = -15, // the file systems, the job list
    KRCLI_EXIT_PARSE = -16,
    KRCLI_EXIT_SIGINT = -22,
    KRCLI_EXIT_SIGTERM = -23,
    KRCLI_EXIT_ENCRYPT = -24,
    KRCLI_EXIT_RUNNER_TERMINAL = -25, // a runner mode ended with a terminal error
    KRCLI_EXIT_RUNNER_OK = 1,         // a runner mode was stopped
    KRCLI_EXIT_OK = 0,
    // A job's outcome otherwise: 1-4 an analysis stopped, failed, with errors, with conflicts;
    // 11-14 the same for a sync; and a sync the change limit held back, which synchronised
    // nothing and waits for the user.
    KRCLI_EXIT_SYNC_HELD = 15,
};

// The worse of two outcomes of jobs run by one command, which the command ends with: failed
// before stopped, stopped before held by the change limit, held before errors, errors before
// conflicts, conflicts before done. -1 (no job run yet) gives way to every outcome.
int KrcliWorseOutcome(int a, int b);

constexpr const char* kKrcliVersion = "10.8.3.3";

// The program: the words after the program's path.
int KrcliWMain(const NerCmdLineArgs& args);
// The usage text "/help" prints.
const char* KrcliUsageText();
// Its first lines and how to see the rest, for a command line without a command.
CStringW KrcliUsageHead();

// After the start-up: the job list and the job commands; the exit code.
int KrcliJobCommands(NerCmdLineArgs& cmdLine);
// Reports a text (a line end is the caller's) at a level through the program-wide sink.
void KrcliReport(int level, const CStringW& sText);
// The program's echo of what it read (the command word, the profile, the job command): a line
// of the program log, and on the console only when the command line asked for the detail level
// ("/ll=3") and not for "/noprint".
void KrcliEcho(const CStringW& sText);

// The signal thread: started with SIGINT and SIGTERM (and its own stop signal) blocked in every
// thread; false when they cannot be blocked (-22) or the thread cannot start (-23).
int KrcliStartSignalThread();
void KrcliStopSignalThread();
// What a caught signal does: the stop line, the program-wide stop request, the shutting-down
// flag, and every job told to stop with its run request withdrawn.
void KrcliOnSignal(int signal);

} // namespace NER

using enum NER::KrcliExit;
using NER::kKrcliVersion;
using NER::KrcliEcho;
using NER::KrcliJobCommands;
using NER::KrcliOnSignal;
using NER::KrcliReport;
using NER::KrcliStartSignalThread;
using NER::KrcliStopSignalThread;
using NER::KrcliUsageHead;
using NER::KrcliUsageText;
using NER::KrcliWMain;
using NER::KrcliWorseOutcome;
