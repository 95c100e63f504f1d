// Runs one test of this very test program again in a child process with libfaketime preloaded, so
// that code which reads the real clock (no clock hook set) sees a chosen time. The library is
// preloaded directly: the faketime wrapper names a semaphore after its own process id and refuses
// to start when one a killed run left holds that name. The child gets the
// environment of the parent plus the variables given (a child test skips when they are missing,
// that is when it is run directly). The child's output is kept: a child that skipped, or a filter
// that matched no test, ends with exit code 0 too, so only a reported pass counts as one.
// Call from the test's own thread; the child is waited for before the call returns.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace synctest {

// The path of libfaketime, or empty when it is not installed.
inline std::string LibFaketime() {
    for (const char* p : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1",
                          "/usr/local/lib/faketime/libfaketime.so.1"}) {
        if (::access(p, R_OK) == 0)
            return p;
    }
    return std::string();
}

inline bool HaveFaketime() {
    return !LibFaketime().empty();
}

struct FaketimeRun {
    int exitCode = -1;  // -1: the child could not be started or did not exit normally
    std::string output; // what the child wrote to stdout and stderr

    // Exactly the one test ran and passed.
    bool Passed() const {
        return exitCode == 0 && output.find("[  PASSED  ] 1 test.") != std::string::npos &&
               output.find("[  SKIPPED ]") == std::string::npos;
    }
};

// Starts `<this program> --gtest_filter=<test>` with libfaketime preloaded and FAKETIME=<when> (the
// library's own format: "2024-03-04 08:45:10" holds the clock there, "@2024-03-04 08:45:10" starts
// it there), `env` added to (or replacing in) the environment, and waits for it.
inline FaketimeRun RunTestUnderFaketime(const std::string& when, const std::string& test,
                                        const std::vector<std::pair<std::string, std::string>>& env) {
    FaketimeRun run;
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return run;
    self[n] = 0;

    // Everything the child needs is built before the fork: the test program may run threads.
    std::vector<std::pair<std::string, std::string>> add = env;
    // The preloaded faketime library comes before the sanitizer runtime, and the child's leaks
    // are the parent's own.
    std::string asan = "verify_asan_link_order=0:detect_leaks=0";
    if (const char* old = std::getenv("ASAN_OPTIONS"))
        asan = std::string(old) + ":" + asan;
    add.emplace_back("ASAN_OPTIONS", asan);
    add.emplace_back("FAKETIME", when);
    add.emplace_back("LD_PRELOAD", LibFaketime());
    std::vector<std::string> envText;
    for (char** e = environ; *e != nullptr; ++e) {
        bool replaced = false;
        for (const auto& [name, value] : add)
            replaced =
                replaced || (std::strncmp(*e, name.c_str(), name.size()) == 0 && (*e)[name.size()] == '=');
        if (!replaced)
            envText.emplace_back(*e);
    }
    for (const auto& [name, value] : add)
        envText.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : envText)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=" + test;
    std::vector<char*> argv = {self, filter.data(), nullptr};

    int out[2];
    if (::pipe(out) != 0)
        return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(out[0]);
        ::close(out[1]);
        ::execve(self, argv.data(), envp.data());
        _exit(127);
    }
    ::close(out[1]);
    if (pid < 0) {
        ::close(out[0]);
        return run;
    }
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(out[0], buffer, sizeof buffer);
        if (got > 0)
            run.output.append(buffer, static_cast<size_t>(got));
        else if (got == 0 || errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR)
            return run;
    }
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace synctest
