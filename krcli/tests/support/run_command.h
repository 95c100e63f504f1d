// A command line run through the shell as the krcli tests run the program: its output (standard
// output and standard error together) read whole, and its exit code (-1 when it did not exit).
//
// Threads: one call at a time per test; the call waits for the command to end.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace krclitest {

struct Outcome {
    int code = -1;
    std::string output;
};

inline Outcome RunCommand(const std::string& command) {
    Outcome out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.output.append(buf, n);
    const int rc = ::pclose(p);
    out.code = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

} // namespace krclitest
