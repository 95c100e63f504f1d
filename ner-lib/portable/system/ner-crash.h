// The crash handlers: what runs when a guarded thread of the program faults (SIGSEGV, SIGBUS,
// SIGILL, SIGFPE, SIGABRT) or the run time gives up (std::terminate, which g++ also reaches
// after a pure virtual call).
//
// The handlers are installed once per process by the crash guard with its install flag; each
// guarded thread gets an alternate signal stack, so a stack overflow can still be reported. A
// fault is processed only on a thread inside a crash guard and, except for SIGABRT and a stack
// overflow (a SIGSEGV just below the end of the thread's stack), only when a frame of the
// faulting stack lies in one of the program's own modules (the base name of the
// module file begins with "korvelan", "trelmo" or "kr", in any case): a fault in foreign code
// on a stack of its own belongs to that code. At most one crash per process is processed.
//
// A signal handler may only do async-signal-safe work, so the handler writes the crash text
// (the signal, its code and address, the backtrace and /proc/self/maps) with write(2) into a
// file of the private temporary folder opened when the handlers were installed, then starts
// the program itself again with the reporter option and the file's path (_Fork and execve) and
// waits for it. The reporter, an ordinary process, builds the zip, asks for consent and uploads
// (windows/system/NerCrashReporter.h). Afterwards the signal takes its earlier course: the
// handler that stood before (a sanitizer's, say) or the system's default, which ends the
// process.
//
// Threads: installation happens on the start-up thread; the handlers run on the thread that
// failed and read process-wide values that are written before they are installed.
#pragma once

#include <cstddef>

namespace NER {

// The option with which the crash handler starts the program again, followed by the path of
// the crash text.
constexpr const char* kNerCrashReporterOption = "--kr-crash-report";

// Installs the handlers for the whole process (once; later calls and calls in the reporter
// process do nothing) and opens the crash text file. Called by NerThreadCrashGuardEnter. A
// program whose own file does not pass the base-name rule below is not one of the system's
// programs, which alone understand the reporter option: nothing is installed there.
void NerInstallCrashHandlers();
bool NerCrashHandlersInstalled();
// Gives the calling thread its alternate signal stack when the handlers are installed; the
// stack is freed when the thread ends.
void NerEnsureCrashSignalStack();
// Tells the handlers that the program understands the reporter option (NerCrashReporterMain
// calls it): a program that does not only gets its crash text written.
void NerEnableCrashReporter();
// Marks this process as the reporter: it installs no crash handlers of its own, so a crash of
// the reporter cannot start another one.
void NerMarkCrashReporterProcess();
// The path of the crash text file opened at installation (empty before).
const char* NerCrashTextPath();

// The base-name rule of the own-module test: the file name after the last "/", 1 to 259
// characters, beginning with "korvelan", "trelmo" or "kr" in any case.
bool NerIsOwnModuleFile(const char* path);
// The own-module test over the addresses of a stack, innermost first: true when one of them
// lies in a module whose file passes the rule (the program's own file standing for the main
// program when the loader names it by an empty text).
bool NerStackHasOwnModule(void* const* frames, size_t count);

// The run time's handlers. The terminate handler is installed; the invalid-parameter handler
// has no source on Linux and is installed nowhere.
[[noreturn]] void NerTerminateHandler();
void NerInvalidParameterHandler(const char16_t* expression, const char16_t* function, const char16_t* file,
                                unsigned line, void* reserved);

} // namespace NER

using NER::kNerCrashReporterOption;
using NER::NerCrashHandlersInstalled;
using NER::NerCrashTextPath;
using NER::NerEnableCrashReporter;
using NER::NerEnsureCrashSignalStack;
using NER::NerInstallCrashHandlers;
using NER::NerInvalidParameterHandler;
using NER::NerIsOwnModuleFile;
using NER::NerMarkCrashReporterProcess;
using NER::NerStackHasOwnModule;
using NER::NerTerminateHandler;
