// The crash test program: configured from the environment like a program's start-up (log
// folder, diagnostic paths, crash-report settings, the test CA's roots), it either runs as the
// crash reporter or faults in the way its argument names:
//   guarded     a null write on a thread inside the crash guard
//   unguarded   a null write on a thread outside any crash guard
//   foreign     a null write on a guarded thread of foreign code (libforeign_crash)
//   foreign-overflow  the stack of such a thread running over
//   terminate   an exception nobody catches, on a guarded thread
//   invalid-parameter  the invalid-parameter handler called as the run time would call it
//   no-reporter as guarded, in a program that did not offer to be its own reporter
// It prints "CRASHTEXT <path>" before it faults.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "portable/net/ner-ssl.h"
#include "portable/system/ner-crash.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-thread.h"
#include "windows/system/NerCrashReporter.h"
#include "windows/system/NerCrashUpload.h"
#include "windows/system/NerDiagZip.h"
#include "windows/system/NerSysInfo.h"

extern "C" void ForeignCrashOnThread(void (*enter)());
extern "C" void ForeignOverflowOnThread(void (*enter)());

namespace {

CStringW Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? NerPathFromNative(value) : CStringW();
}

// The sanitizers would stop at the null store before the fault could happen.
__attribute__((no_sanitize("address", "undefined"))) void Fault() {
    int* volatile target = nullptr;
    *target = 1;
}

void EnterGuard() {
    // The guard is left with the thread: it faults inside.
    static thread_local NerThreadCrashGuardRecord record;
    NerThreadCrashGuardEnter(record, false);
}

void OnGuardedThread(void (*body)()) {
    std::thread thread([body] {
        NerThreadCrashGuardRecord guard;
        NerThreadCrashGuardEnter(guard, false);
        body();
        NerThreadCrashGuardLeave(guard);
    });
    thread.join();
}

} // namespace

int main(int argc, char** argv) {
    const CStringW logs = Env("KR_CRASH_TEST_LOGS");
    NerMainLog().SetFolder(logs);
    NerMainLog().SetPrefix(u"kr", false, false);
    NerAddDiagnosticPath(logs);
    NerAddDiagnosticPath(Env("KR_CRASH_TEST_DATA"));
    NerCrashReportSettings settings;
    settings.sProductName = u"Korvelan Crash Test";
    settings.sUploadHost = Env("KR_CRASH_TEST_HOST");
    settings.sSupportEmailA = "help@localhost";
    settings.sVersionA = "1.2.3.4";
    settings.sSupportPageA = NerWideToUtf8(Env("KR_CRASH_TEST_PAGE"));
    NerSetCrashReportSettings(settings);
    if (!Env("KR_CRASH_TEST_TRUST").IsEmpty())
        NerSslSetExtraRootSetNames(u"TEST");
    CStringW sErr;
    NerInitSystemInfo(sErr);

    const std::string mode = argc > 1 ? argv[1] : "";
    // "no-reporter": a program that never offered to be its own reporter.
    int exitCode = 0;
    if (mode != "no-reporter" && NerCrashReporterMain(argc, argv, exitCode))
        return exitCode;

    NerThreadCrashGuardRecord guard;
    NerThreadCrashGuardEnter(guard, true);
    NerMainLog().Printf(u"crash test started\n");
    std::printf("CRASHTEXT %s\n", NerCrashTextPath());
    std::fflush(stdout);
    if (mode == "guarded" || mode == "no-reporter")
        OnGuardedThread(Fault);
    else if (mode == "unguarded")
        std::thread(Fault).join();
    else if (mode == "foreign")
        ForeignCrashOnThread(EnterGuard);
    else if (mode == "foreign-overflow")
        ForeignOverflowOnThread(EnterGuard);
    else if (mode == "invalid-parameter")
        NerInvalidParameterHandler(u"count > 0", u"CopyItems", u"copy.cpp", 17, nullptr);
    else if (mode == "terminate")
        OnGuardedThread([] { throw std::runtime_error("nobody catches this"); });
    NerThreadCrashGuardLeave(guard);
    return 2;
}
