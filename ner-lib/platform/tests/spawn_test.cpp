#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "platform/tests/platform_test_util.h"

namespace {

using platformtest::TempFolder;

void WriteScript(const std::string& path, const std::string& body, mode_t mode = 0755) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

TEST(Spawn, StartFailuresComeBackAsTheExecErrno) {
    TempFolder dir("kr-spawn");
    WriteScript(dir.Path("plain"), "exit 0\n", 0644);
    const struct {
        std::string program;
        int err;
    } cases[] = {
        {dir.Path("missing"), ENOENT},
        {dir.Path("plain"), EACCES},
        {"", EINVAL},
    };
    for (const auto& c : cases) {
        for (bool detached : {false, true}) {
            pid_t pid = 123;
            EXPECT_EQ(NerSpawnProgram({c.program}, NerChildStdio{}, detached, pid), c.err) << c.program;
            EXPECT_EQ(pid, -1);
        }
    }
    // No start left a child behind.
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(Spawn, ArgumentsStayWholeAndOutputGoesWhereAsked) {
    TempFolder dir("kr-spawn");
    const std::string program = dir.Path("prog");
    WriteScript(program, "for a in \"$@\"; do printf '[%s]' \"$a\"; done\nexit 7\n");
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    NerChildStdio stdio;
    stdio.stdoutFd = out[1];
    stdio.stderrFd = out[1];
    pid_t pid = -1;
    ASSERT_EQ(NerSpawnProgram({program, "a b", "$(touch x); y", ""}, stdio, false, pid), 0);
    ::close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(NerWaitForChild(pid, status), 0);
    EXPECT_EQ(NerChildExitCode(status), 7);
    EXPECT_EQ(text, "[a b][$(touch x); y][]");
    EXPECT_FALSE(::access(dir.Path("x").c_str(), F_OK) == 0);
}

TEST(Spawn, DetachedLeavesNoChildAndASignalGivesItsExitCode) {
    TempFolder dir("kr-spawn");
    const std::string marker = dir.Path("ran");
    WriteScript(dir.Path("detached"), "touch \"$1\"\n");
    WriteScript(dir.Path("killed"), "kill -9 $$\n");
    pid_t pid = 0;
    ASSERT_EQ(NerSpawnProgram({dir.Path("detached"), marker}, NerChildStdio{}, true, pid), 0);
    EXPECT_EQ(pid, -1);
    int status = 0;
    errno = 0;
    EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    ASSERT_EQ(NerSpawnProgram({dir.Path("killed")}, NerChildStdio{}, false, pid), 0);
    ASSERT_EQ(NerWaitForChild(pid, status), 0);
    EXPECT_EQ(NerChildExitCode(status), 128 + SIGKILL);
    EXPECT_EQ(NerWaitForChild(pid, status), ECHILD);
}

TEST(Spawn, FindProgramSkipsFoldersThatAreNotAbsolute) {
    TempFolder dir("kr-spawn");
    ::mkdir(dir.Path("bin").c_str(), 0755);
    WriteScript(dir.Path("bin/kr-spawn-probe"), "exit 0\n");
    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    std::string found;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    ::setenv("PATH", "bin", 1);
    EXPECT_FALSE(NerFindProgram("kr-spawn-probe", found));
    ::setenv("PATH", ("bin:" + dir.Path("bin")).c_str(), 1);
    EXPECT_TRUE(NerFindProgram("kr-spawn-probe", found));
    EXPECT_EQ(found, dir.Path("bin/kr-spawn-probe"));
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_TRUE(NerFindProgram(dir.Path("bin/kr-spawn-probe"), found));
    EXPECT_FALSE(NerFindProgram(dir.Path("bin"), found));
}

} // namespace
