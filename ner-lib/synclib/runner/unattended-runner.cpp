// Who runs a profile's unattended jobs, and the start of the desktop's runner.
#include "synclib/runner/unattended-runner.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/spawn.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-service.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-user.h"
#include "synclib/runner/runner-lock.h"
#include "synclib/setup/runner-services.h"

namespace NER {

namespace {

// The pause between two looks at the lock while a started runner comes up: a wait of 1000 ms makes
// about 20 looks.
constexpr auto kLockPoll = std::chrono::milliseconds(50);

// The program's arguments as the kernel keeps them; empty when the process is gone or hidden.
std::vector<std::string> CommandLineOf(int pid) {
    std::vector<std::string> args;
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The kernel ends each argument with a zero byte: "krcli\0/runner\0" gives two entries, and
    // the loop stops at the end without adding an empty third. A last piece without its zero byte
    // is still kept.
    for (size_t at = 0; at < all.size();) {
        const size_t end = all.find('\0', at);
        args.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return args;
}

bool ServiceRuns();

// The lock holder's kind by its command line. A holder whose command line cannot be read (another
// user's process under a hidden /proc, another pid namespace) is the runner service while the
// service manager says it runs, else the desktop's runner, the one a person starts.
KrRunnerKind KindOfHolder(int pid) {
    // A pid of 0 means that the lock is held but its holder is unnamed; it takes the same way as
    // an unreadable command line.
    const std::vector<std::string> args = pid > 0 ? CommandLineOf(pid) : std::vector<std::string>();
    if (args.empty())
        return ServiceRuns() ? KrRunnerKind::kService : KrRunnerKind::kDesktop;
    // Looked for before the program's name, so a krcli started with this switch counts as the
    // service and not as the command-line runner. The rfind from position 0 tests for a prefix.
    for (const std::string& a : args)
        if (a.rfind("/runner-service=", 0) == 0)
            return KrRunnerKind::kService;
    const std::string& program = args.front();
    // "/usr/bin/krcli" has its last slash at 8, so the name starts at 9: "krcli". A program
    // without a slash is taken whole.
    const std::string name =
        program.substr(program.find_last_of('/') == std::string::npos ? 0 : program.find_last_of('/') + 1);
    return name == "krcli" ? KrRunnerKind::kCommandLine : KrRunnerKind::kDesktop;
}

bool ServiceRuns() {
    bool bExists = false, bRunning = false;
    CStringW sErr;
    // A query that fails counts as not running. The service is looked up by the current user's
    // name, not by the profile folder.
    return NerServiceQueryState(KrRunnerServiceName(NerGetUserName()), bExists, bRunning, sErr) && bExists &&
           bRunning;
}

} // namespace

KrRunnerKind KrWhoRunsUnattendedJobs(const CStringW& sProfileFolder) {
    int pid = 0;
    // False asks for the local runner's lock; a job-server runner of the same profile is not seen
    // here. The lock decides first, and the service manager is asked only when nobody holds it, so
    // a running service counts even without the lock.
    if (KrRunnerLockHolder(sProfileFolder, false, pid))
        return KindOfHolder(pid);
    return ServiceRuns() ? KrRunnerKind::kService : KrRunnerKind::kNone;
}

CStringW KrRunnerKindName(KrRunnerKind kind) {
    switch (kind) {
    case KrRunnerKind::kService:
        return u"Korvelan Runner Service";
    case KrRunnerKind::kDesktop:
        return u"Korvelan Runner (kr-runner)";
    case KrRunnerKind::kCommandLine:
        return u"the command-line runner (krcli /runner)";
    case KrRunnerKind::kNone:
        break;
    }
    return CStringW();
}

CStringW KrDesktopRunnerProgram() {
    return KrSetupProgramFolder() + u"/kr-runner";
}

bool KrStartDesktopRunner(const CStringW& sProfileFolder, uint32_t nWaitMs, KrRunnerKind& kind, DWORD& eErr,
                          CStringW& sErr) {
    kind = KrWhoRunsUnattendedJobs(sProfileFolder);
    // A runner of whichever kind already does the work, so no second one is started and the caller
    // learns which it is.
    if (kind != KrRunnerKind::kNone)
        return true;
    const CStringW program = KrDesktopRunnerProgram();
    // Each argument is a string of its own, so a profile path with spaces needs no quoting.
    const std::vector<std::string> argv = {NerWideToUtf8(program).GetString(),
                                           NerWideToUtf8(u"/profile=" + sProfileFolder).GetString(),
                                           "/lo-runner"};
    NerChildStdio stdio;
    stdio.nullStdin = true;
    pid_t pid = -1;
    if (const int err = NerSpawnProgram(argv, stdio, true, pid); err != 0) {
        DWORD e = 0;
        return NerFail(eErr, sErr, kNerErrKindGeneral,
                       u"Cannot start " + program + u": " + NerGetErrorTextAndCode(NerErrnoToWin32(err), e));
    }
    // The steady clock keeps the wait its length when the system time is changed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(nWaitMs);
    for (;;) {
        int holder = 0;
        // Success is told by the lock and not by the new process's id. If another runner took the
        // lock first, that counts as well, and its kind is reported. The look comes before the
        // deadline check, so even a wait of 0 ms looks once.
        if (KrRunnerLockHolder(sProfileFolder, false, holder)) {
            kind = KindOfHolder(holder);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(kLockPoll);
    }
    CStringW text;
    text.Format(u"%s did not start within %u ms", program.GetString(), static_cast<unsigned>(nWaitMs));
    // The kind is still kNone here, and the started program is not ended: it may take the lock
    // later.
    return NerFail(eErr, sErr, kNerErrKindWaitTimeout, text);
}

} // namespace NER
