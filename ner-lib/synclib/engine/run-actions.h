// The actions of a job before an analysis and after an analysis or a sync (a program to run or a
// mail to send, each with the prefixes "nowait: ", "errors: " and "noattach: " and the run's
// macros), and the end of every run: the job logs closed and uploaded into each side's
// `/_krdata_`, the post-run action, both sides flushed and closed.
//
// A program action is split into its program and its arguments first, by the rules a Windows
// program's run-time splits a command line (spaces separate, double quotes group); each macro is
// then substituted inside the one argument that holds it, and the program is started with that
// argument vector, never through a shell: a job name or a path holding quotes, ";", "$(...)" or
// blanks reaches the program as the one argument it stands in, and runs nothing. A mail's
// subject holds no line break.
//
// Threads: everything runs on the job's worker thread; a program started without waiting runs on
// by itself.
#pragma once

#include "portable/base/ner-string.h"
#include "portable/collections/ner-array.h"
#include "platform/types.h"

namespace NER {

class CSyncJob;
class CSyncMainWorker;
class ICopyProgress;

// What the macros of a run stand for at the moment they are expanded.
struct KrRunMacroValues {
    CStringW m_sResult;  // empty when the run succeeded
    CStringW m_sLogPath; // the local job log
    int64_t m_tStart = 0;
    int64_t m_tFinish = 0;
};

// The values filled from the job and its run (times of the run, the log path given).
KrRunMacroValues KrRunMacroValuesOf(const CSyncJob& job, const CStringW& sResult, const CStringW& sLogPath);
// Replaces every macro of the text in one pass (a value put in is never searched again); with
// bQuoteTexts the text values are put in double quotes, the numbers never.
CStringW KrExpandRunMacros(const CSyncJob& job, const CSyncMainWorker* pCtx, const KrRunMacroValues& values,
                           const CStringW& sText, bool bQuoteTexts);

// The program and its arguments of a program action (after its prefixes), macros not yet
// expanded. A program that opens a double quote and never closes it fails with code 6 and
// "Unclosed quote: " followed by it.
bool KrSplitProgramAction(const CStringW& sAction, CNerArray<CStringW>& argv, DWORD& eErr, CStringW& sErr);

// Carries out an action text. nExitCode: -1 until a program ran, 0 after a mail or a program not
// waited for, else the program's exit code (a non-zero one is still a success of the call).
bool KrSendEmailOrRunProgram(CSyncJob& job, CSyncMainWorker* pCtx, const CStringW& sAction, bool bBefore,
                             bool bSucceeded, const CStringW& sResult, const CStringW& sLocalLogPath,
                             ICopyProgress* pSink, int& nExitCode, DWORD& eErr, CStringW& sErr);

// The pre-analysis action of the options.
bool KrRunPreAnalyzeAction(CSyncJob& job, CSyncMainWorker& ctx, int& nExitCode, DWORD& eErr, CStringW& sErr);
// The end of a run (see the header's first paragraph).
bool KrUploadJobLog(CSyncJob& job, CSyncMainWorker& ctx, bool bSync, bool bSucceeded, const CStringW& sResult,
                    DWORD& eErr, CStringW& sErr);

// Closes both job logs' files and the program log's file, keeping them enabled.
void KrCloseSideLogs(CSyncJob& job);
// The left job log's current file as a local path, empty when it has none.
CStringW KrLeftLogPath(CSyncJob& job);

} // namespace NER

using NER::KrCloseSideLogs;
using NER::KrExpandRunMacros;
using NER::KrLeftLogPath;
using NER::KrRunMacroValues;
using NER::KrRunMacroValuesOf;
using NER::KrRunPreAnalyzeAction;
using NER::KrSendEmailOrRunProgram;
using NER::KrSplitProgramAction;
using NER::KrUploadJobLog;
