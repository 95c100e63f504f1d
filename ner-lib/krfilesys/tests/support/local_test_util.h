// Pieces of the local file-system tests: a tree of the test's own on a real file system, the
// system's tools run with an argument vector and their output caught (stat, getfacl, getfattr,
// readlink, ls), and a body run in a forked child as an ordinary user.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "platform/spawn.h"
#include "platform/tests/platform_test_util.h"

namespace localtest {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

// A temporary folder that every user may enter, as a synced folder of a shared machine is.
class Tree : public testutil::TempFolder {
public:
    explicit Tree(const char* tag = "kr-local") : TempFolder(tag) { ::chmod(Path().c_str(), 0755); }

    void File(const std::string& rel, const std::string& bytes = "") const {
        std::ofstream out(Path(rel), std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    void Folder(const std::string& rel, mode_t mode = 0755) const {
        ASSERT_EQ(::mkdir(Path(rel).c_str(), mode), 0) << rel;
        ::chmod(Path(rel).c_str(), mode);
    }
    void Link(const std::string& rel, const std::string& target) const {
        ASSERT_EQ(::symlink(target.c_str(), Path(rel).c_str()), 0) << rel;
    }
    bool Exists(const std::string& rel) const {
        struct stat st;
        return ::lstat(Path(rel).c_str(), &st) == 0;
    }
    std::string Read(const std::string& rel) const { return testutil::ReadAll(Path(rel)); }
};

inline int CountEntries(const std::string& folder) {
    int n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

struct ToolResult {
    int exitCode = -1;
    std::string out;
};

// Runs a program by argument vector and returns its exit code and standard output.
inline ToolResult Tool(const std::vector<std::string>& argv) {
    ToolResult r;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return r;
    std::vector<std::string> args = argv;
    std::string path;
    if (!NerFindProgram(args[0], path)) {
        ::close(fds[0]);
        ::close(fds[1]);
        return r;
    }
    args[0] = path;
    NerChildStdio stdio;
    stdio.nullStdin = true;
    stdio.stdoutFd = fds[1];
    pid_t pid = -1;
    int rc = NerSpawnProgram(args, stdio, false, pid);
    ::close(fds[1]);
    if (rc == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
            r.out.append(buf, static_cast<size_t>(n));
        int status = 0;
        if (NerWaitForChild(pid, status) == 0)
            r.exitCode = NerChildExitCode(status);
    }
    ::close(fds[0]);
    return r;
}

inline std::string ToolOut(const std::vector<std::string>& argv) {
    ToolResult r = Tool(argv);
    EXPECT_EQ(r.exitCode, 0) << argv[0] << " failed";
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

// Runs body in a forked child that has dropped to nobody; the body's result is the exit code
// (0 for success), so a failed expectation in the child shows as a non-zero code.
inline int AsNobody(const std::function<int()>& body) {
    return platformtest::RunInChild([&] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNogroup) != 0 || ::setuid(kNobody) != 0)
            return 100;
        return body();
    });
}

inline CStringW W(const std::string& s) {
    return NER::NerPathFromNative(s.c_str(), static_cast<int>(s.size()));
}
inline std::string S(const CStringW& s) {
    return std::string(NER::NerPathToNative(s).GetString(), NER::NerPathToNative(s).GetLength());
}

} // namespace localtest

#define LOCALTEST_REQUIRE_ROOT(why) PLATFORMTEST_REQUIRE_ROOT(why)
