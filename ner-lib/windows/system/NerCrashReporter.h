// The crash reporter: the program itself, started again by the crash handler
// (portable/system/ner-crash.h) with the reporter option and the path of the crash text. It is
// an ordinary process, so it may do what the handler may not: it logs the crash, builds the
// diagnostic zip (the crash text as "minidump.txt", or "minidump.err" with the reason the text
// is missing), asks for consent, uploads, and offers the support page.
//
// Nothing leaves the computer without an explicit yes. The question goes to the controlling
// terminal ("/dev/tty") and names the zip and what it holds; a process without a terminal is
// not interactive: it uploads nothing, keeps the zip and logs its path. So does a program that
// sets no upload host. The graphical crash dialog comes with the window layer.
//
// Each program calls NerCrashReporterMain at the start of main, after it has configured its
// log, its crash-report settings and its diagnostic paths, and before it enters the crash guard
// with the install flag.
//
// Threads: the reporter runs on the main thread of its own process.
#pragma once

#include "portable/base/ner-string.h"

namespace NER {

// True when the arguments are the reporter option and a crash text path: the crash is then
// processed and exitCode is the reporter's exit code (0).
bool NerCrashReporterMain(int argc, char** argv, int& exitCode);

// The crash processing for the crash text at the path (empty: none could be written).
void KrExceptionHandler(const CStringW& sCrashTextPath);

// The message of a crash: for a signal the product's apology, otherwise the text the run time's
// handler wrote.
CStringW NerCrashMessage(const CStringA& sCrashText);
// The zip's name in the temporary folder for a time (UTC).
CStringW NerCrashZipPath(const CStringW& sTempFolder, int64_t now);
// The consent question for the zip.
CStringW NerCrashConsentQuestion(const CStringW& sZipPath, const CStringW& sHost);
// An answer that counts as yes: "y" or "yes" in any case, with blanks around.
bool NerIsConsentYes(const CStringA& sAnswer);

} // namespace NER

using NER::KrExceptionHandler;
using NER::NerCrashConsentQuestion;
using NER::NerCrashMessage;
using NER::NerCrashReporterMain;
using NER::NerCrashZipPath;
using NER::NerIsConsentYes;
