// Command-line job control: the words of a command line turned into work on the job list. A
// command line is program switches, one command word with its arguments, then job switches of
// the job the command selected:
//
//   [program switches] analyze|sync|stop (/all | <job>...)
//   [program switches] job|job-new|job-update|job-tmp <job> [job switches]
//   [program switches] job-delete <job> | job-list
//
// It requests analyse or sync runs, withdraws requests, creates, changes or deletes a job,
// prints the job list, or prepares the temporary job that is run once and never saved. The
// caller runs the requested jobs.
//
// Every switch spelling that the programs' usage texts name is accepted: the global filter
// switches without their "g-" ("/exclude=" for "/g-exclude="), "/no-listdir1" and "/no-listdir2"
// for "/no-list-dir1" and "/no-list-dir2", "/listla" for "/listla1", and "/override-locks" also
// before the command word,
// where it applies to every job the command runs. "/no-log-stamp" (or "=yes") turns the time
// stamps of the console lines off, as its name says; "=no" keeps them.
//
// The job switches are applied to a copy of the job's options, and the copy becomes the job's
// only after the refusals (a running, auto-running or queued job) have passed: a refused
// command leaves the job exactly as it was. A job that "job" or "job-new" creates joins the list
// (and the list is saved, once) only when every word was accepted, so a refused switch leaves no
// job behind. New jobs and the temporary job get only names that pass the job-name rules.
//
// A local folder given relative to the current folder ("/f1=photos", "/f2=../backup") is made
// absolute against it. Refusals and the echo of the names never quote a secret value
// (KrMaskSecretArg).
//
// Threads: the thread that owns the job list (the UI thread, the console program's main
// thread); listeners are told synchronously. No lock of its own.
#pragma once

#include <atomic>

#include "portable/base/ner-string.h"
#include "portable/system/ner-cmdargs.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"

namespace NER {

// The job list was loaded from its file; the console program clears it for "/no-load-tic" and
// NOLOADTIC. (Whether changes may be saved is g_bSaveTic, synclib/jobs/run-flags.h.)
extern std::atomic<bool> g_bLoadTic;
// A job command must not leave its job with one folder only, nor run it without both (false):
// the console program, whose job would otherwise only fail when it runs, refuses such a command
// and changes nothing. A job without any folder (a set of options kept as a template) stays
// allowed; the window program lets the user give the folders later.
extern std::atomic<bool> g_bCmdLineJobsNeedFolders;

// The one temporary job of the process: not in the list, never saved, keeping its options from
// one "job-tmp" to the next.
CSyncJobFromList& KrCmdLineTmpJob();

// Processes the command line from its cursor on the settings object. True when every word was
// accepted and every step succeeded; a command line without a command word is true with the
// text "-- there is no command" in sErr. False with the message of the first failure. sJobName
// is the job a job command selected, or the names "analyze", "sync" and "stop" took ("/all"
// among them), joined by blanks.
bool KrProcessCommandLine(CKorvelanSettings& settings, NerCmdLineArgs& cmdLine, bool& bTmpJob,
                          CStringW& sCommand, CStringW& sJobName, CStringW& sErr);

// Makes every job name of the list usable as a file name and unique.
bool KrRepairJobNames(CKorvelanSettings& settings);
// Changes the name until no job of the list bears it: "<name> (1)", "<name> (2)", ...
void KrMakeJobNameUnique(CKorvelanSettings& settings, CStringW& sName);

// A switch word in the spelling the parsers read: the usage's aliases turned into it.
CStringW KrProgramSwitchSpelling(const CStringW& sWord);
CStringW KrJobSwitchSpelling(const CStringW& sWord);

} // namespace NER

using NER::g_bCmdLineJobsNeedFolders;
using NER::g_bLoadTic;
using NER::KrCmdLineTmpJob;
using NER::KrJobSwitchSpelling;
using NER::KrMakeJobNameUnique;
using NER::KrProcessCommandLine;
using NER::KrProgramSwitchSpelling;
using NER::KrRepairJobNames;
