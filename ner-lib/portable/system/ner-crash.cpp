#include "portable/system/ner-crash.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <cstring>
#include <exception>

#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-thread.h"

extern char** environ;

namespace NER {

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
constexpr int kMaxFrames = 128;
// Room for the handler and what it calls, with a sanitizer's larger frames too.
constexpr size_t kSignalStackSize = 256 * 1024;
// How far below the stack's end a fault still counts as its overflow (a large frame may jump
// over the guard pages).
constexpr uintptr_t kStackOverflowReach = 1024 * 1024;

// Written before the handlers are installed, read by them.
std::atomic<bool> g_installed{false};
std::atomic<bool> g_reporterProcess{false};
std::atomic<bool> g_reporterEnabled{false};
std::atomic<bool> g_reportStarted{false};
struct sigaction g_previous[kSignalCount];
int g_crashFd = -1;
char g_crashPath[PATH_MAX] = "";
char g_programPath[PATH_MAX] = "";

struct SignalStack {
    void* memory = nullptr;
    ~SignalStack() {
        if (memory == nullptr)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        std::free(memory);
    }
};

thread_local SignalStack t_signalStack;
// The lowest address of the thread's own stack, kept plain so the handler reads it without the
// run time's help.
thread_local uintptr_t t_stackLow = 0;

// A fault just below the stack's end: the stack ran over.
bool IsStackOverflow(int sig, const siginfo_t* info) {
    if (sig != SIGSEGV || info == nullptr || t_stackLow == 0)
        return false;
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    return address < t_stackLow + 4096 && address + kStackOverflowReach >= t_stackLow;
}

// --- async-signal-safe writing --------------------------------------------------------------

void Put(int fd, const char* text, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, text, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void Put(int fd, const char* text) {
    Put(fd, text, std::strlen(text));
}

void PutDecimal(int fd, long long value) {
    char buf[24];
    int at = sizeof buf;
    const bool negative = value < 0;
    unsigned long long v =
        negative ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        buf[--at] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    if (negative)
        buf[--at] = '-';
    Put(fd, buf + at, sizeof buf - at);
}

void PutHex(int fd, uintptr_t value) {
    char buf[2 + 2 * sizeof value];
    buf[0] = '0';
    buf[1] = 'x';
    for (size_t i = 0; i < 2 * sizeof value; ++i)
        buf[2 + i] = "0123456789abcdef"[(value >> (4 * (2 * sizeof value - 1 - i))) & 0xF];
    Put(fd, buf, sizeof buf);
}

const char* SignalName(int sig) {
    switch (sig) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "signal";
    }
}

void CopyFile(int fd, const char* path) {
    const int in = ::open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        Put(fd, "(cannot be read)\n");
        return;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        Put(fd, buf, static_cast<size_t>(n));
    }
    ::close(in);
}

// The first line (the signal or the run time's text), the process, the stack and the map.
void WriteCrashText(const char* message, int sig, const siginfo_t* info, void* const* frames, int count) {
    const int fd = g_crashFd;
    if (fd < 0)
        return;
    if (message != nullptr) {
        Put(fd, "Crash: ");
        Put(fd, message);
        Put(fd, "\n");
    } else {
        Put(fd, "Signal: ");
        PutDecimal(fd, sig);
        Put(fd, " (");
        Put(fd, SignalName(sig));
        Put(fd, ") code=");
        PutDecimal(fd, info != nullptr ? info->si_code : 0);
        Put(fd, " address=");
        PutHex(fd, reinterpret_cast<uintptr_t>(info != nullptr ? info->si_addr : nullptr));
        Put(fd, "\n");
    }
    Put(fd, "Process: ");
    PutDecimal(fd, ::getpid());
    Put(fd, " thread ");
    PutDecimal(fd, ::gettid());
    Put(fd, "\n--- Backtrace ---\n");
    if (count > 0)
        backtrace_symbols_fd(frames, count, fd);
    Put(fd, "--- Memory map ---\n");
    CopyFile(fd, "/proc/self/maps");
}

// The program again with the reporter option; the crashing thread waits for it.
void RunReporter() {
    // Without a crash text (none could be opened) the reporter still zips the logs and says why.
    if (!g_reporterEnabled.load() || g_programPath[0] == '\0')
        return;
    const pid_t pid = _Fork();
    if (pid == 0) {
        char* argv[] = {g_programPath, const_cast<char*>(kNerCrashReporterOption), g_crashPath, nullptr};
        ::execve(g_programPath, argv, environ);
        _exit(127);
    }
    if (pid < 0)
        return;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

int SignalIndex(int sig) {
    for (int i = 0; i < kSignalCount; ++i)
        if (kCrashSignals[i] == sig)
            return i;
    return -1;
}

// The signal's earlier course: the handler that stood before ours, or the system's default,
// put back so that the fault, met again when the handler returns, ends the process.
void PassOn(int sig, siginfo_t* info, void* context) {
    const int i = SignalIndex(sig);
    if (i < 0)
        return;
    const struct sigaction& prev = g_previous[i];
    if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
        prev.sa_sigaction(sig, info, context);
        return;
    }
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
        prev.sa_handler(sig);
        return;
    }
    ::sigaction(sig, &prev, nullptr);
    // A signal sent by a process, or an abort, is not met again by returning.
    if (info == nullptr || info->si_code <= 0 || sig == SIGABRT)
        ::raise(sig);
}

void* ProgramCounter(void* context) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
    if (uc == nullptr)
        return nullptr;
#if defined(__x86_64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void*>(uc->uc_mcontext.pc);
#else
    return nullptr;
#endif
}

void CrashSignalHandler(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    bool process = g_installed.load() && !g_reportStarted.load() && NerIsThreadCrashGuarded();
    void* frames[kMaxFrames];
    int count = 0;
    int start = 0;
    if (process) {
        count = backtrace(frames, kMaxFrames);
        // The frames of the handler itself come first; the faulting one is the interrupted
        // program counter. When it cannot be found the stack cannot be judged, and the crash
        // counts as the program's own.
        const void* pc = ProgramCounter(context);
        start = -1;
        for (int i = 0; i < count && start < 0; ++i)
            if (frames[i] == pc)
                start = i;
        if (start < 0)
            start = 0;
        else if (sig != SIGABRT && !IsStackOverflow(sig, info) &&
                 !NerStackHasOwnModule(frames + start, static_cast<size_t>(count - start)))
            process = false;
    }
    if (process && !g_reportStarted.exchange(true)) {
        WriteCrashText(nullptr, sig, info, frames + start, count - start);
        RunReporter();
    }
    PassOn(sig, info, context);
    errno = savedErrno;
}

void ReportRuntimeFailure(const char* message) {
    if (!g_installed.load() || g_reportStarted.exchange(true))
        return;
    void* frames[kMaxFrames];
    const int count = backtrace(frames, kMaxFrames);
    WriteCrashText(message, 0, nullptr, frames, count);
    RunReporter();
}

// A process that ends normally leaves no empty crash text behind.
void RemoveUnusedCrashText() {
    struct stat st {};
    if (g_crashFd >= 0 && !g_reportStarted.load() && ::fstat(g_crashFd, &st) == 0 && st.st_size == 0)
        ::unlink(g_crashPath);
}

bool OpenCrashText() {
    CStringW path;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerCreateTempFile(u"KRD", path, eErr, sErr))
        return false;
    const CStringA native = NerPathToNative(path);
    if (native.GetLength() >= static_cast<int>(sizeof g_crashPath))
        return false;
    const int fd = ::open(native.GetString(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::memcpy(g_crashPath, native.GetString(), static_cast<size_t>(native.GetLength()) + 1);
    g_crashFd = fd;
    return true;
}

} // namespace

bool NerIsOwnModuleFile(const char* path) {
    if (path == nullptr)
        return false;
    const char* slash = std::strrchr(path, '/');
    const char* base = slash != nullptr ? slash + 1 : path;
    const size_t length = std::strlen(base);
    if (length < 1 || length > 259)
        return false;
    for (const char* prefix : {"korvelan", "trelmo", "kr"})
        if (::strncasecmp(base, prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

bool NerStackHasOwnModule(void* const* frames, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Dl_info info{};
        if (frames[i] == nullptr || ::dladdr(frames[i], &info) == 0)
            continue;
        const char* file =
            info.dli_fname != nullptr && info.dli_fname[0] != '\0' ? info.dli_fname : g_programPath;
        if (NerIsOwnModuleFile(file))
            return true;
    }
    return false;
}

void NerInstallCrashHandlers() {
    if (g_reporterProcess.load() || g_installed.load())
        return;
    // Threads that enter the guard together install once: the first does it while the others
    // wait, then find it done.
    static std::mutex installing;
    static bool checked = false; // the program's file was judged (and found not to be ours)
    std::lock_guard<std::mutex> hold(installing);
    if (g_installed.load()) {
        NerEnsureCrashSignalStack();
        return;
    }
    if (checked)
        return;
    checked = true;
    const ssize_t n = ::readlink("/proc/self/exe", g_programPath, sizeof g_programPath - 1);
    g_programPath[n > 0 ? n : 0] = '\0';
    // Only the system's own programs understand the reporter option; another program that
    // links this library (a test program) keeps its own crash behaviour.
    if (!NerIsOwnModuleFile(g_programPath))
        return;
    std::set_terminate(NerTerminateHandler);
    // The first backtrace loads the unwinder; the handler must not be the one to do it.
    void* warm[2];
    backtrace(warm, 2);
    if (OpenCrashText())
        std::atexit(RemoveUnusedCrashText);
    struct sigaction action {};
    action.sa_sigaction = CrashSignalHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kCrashSignals[i], &action, &g_previous[i]);
    g_installed.store(true);
    NerEnsureCrashSignalStack();
}

bool NerCrashHandlersInstalled() {
    return g_installed.load();
}

void NerEnsureCrashSignalStack() {
    if (!g_installed.load() || t_signalStack.memory != nullptr)
        return;
    void* memory = std::malloc(kSignalStackSize);
    if (memory == nullptr)
        return;
    stack_t st{};
    st.ss_sp = memory;
    st.ss_size = kSignalStackSize;
    if (::sigaltstack(&st, nullptr) != 0) {
        std::free(memory);
        return;
    }
    t_signalStack.memory = memory;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &low, &size) == 0)
            t_stackLow = reinterpret_cast<uintptr_t>(low);
        pthread_attr_destroy(&attr);
    }
}

void NerEnableCrashReporter() {
    g_reporterEnabled.store(true);
}

void NerMarkCrashReporterProcess() {
    g_reporterProcess.store(true);
}

const char* NerCrashTextPath() {
    return g_crashPath;
}

void NerTerminateHandler() {
    ReportRuntimeFailure("Unhandled C++ exception, please report to product support");
    std::abort();
}

void NerInvalidParameterHandler(const char16_t* expression, const char16_t* function, const char16_t* file,
                                unsigned line, void* reserved) {
    (void)reserved;
    CStringA text;
    text.Format("Bad Parameter, please report to support: arg=%s func=%s src=%s line=%d",
                NerWideToUtf8(expression ? expression : u""), NerWideToUtf8(function ? function : u""),
                NerWideToUtf8(file ? file : u""), static_cast<int>(line));
    ReportRuntimeFailure(text.GetString());
}

} // namespace NER
