/*
 * Runs real child processes to pin down how a program is started, fed, read, waited for and found
 * on PATH. Most tests write a small shell script into a temporary folder, start it with pipe ends
 * placed in a NerChildStdio, and compare what comes back through the pipe and the wait status. The
 * order matters: the parent closes its copies of the child's pipe ends after the start, reads to
 * the end, then waits. Two tests also ask waitpid about any child at all, so a child left over
 * from an earlier test would fail them.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "platform/tests/platform_test_util.h"

namespace {

using platformtest::TempFolder;

// The stream is a temporary, so the file is closed again before chmod and before anything executes
// it; Linux refuses to execute a file that is still open for writing. The explicit chmod makes the
// mode exact whatever the umask. A failed ASSERT here returns from this helper only, not from the
// calling test.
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
            // Starts at a value that is neither -1 nor a likely result, so the check below proves
            // that a failed start writes -1 itself.
            pid_t pid = 123;
            EXPECT_EQ(NerSpawnProgram({c.program}, NerChildStdio{}, detached, pid), c.err) << c.program;
            EXPECT_EQ(pid, -1);
        }
    }
    // No start left a child behind.
    int status = 0;
    // waitpid gives 0 for a child still running and a pid for one that has ended; only a process
    // with no children at all gets -1 with ECHILD.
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
    // Both streams share one pipe, so a complaint from the shell would land in the compared text
    // too.
    stdio.stdoutFd = out[1];
    stdio.stderrFd = out[1];
    pid_t pid = -1;
    ASSERT_EQ(NerSpawnProgram({program, "a b", "$(touch x); y", ""}, stdio, false, pid), 0);
    ::close(out[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    // Reading ends only when the last write end is closed, hence the close in the parent
    // beforehand. Waiting for the child before reading could hang, since a child blocked on a full
    // pipe does not exit.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(NerWaitForChild(pid, status), 0);
    EXPECT_EQ(NerChildExitCode(status), 7);
    EXPECT_EQ(text, "[a b][$(touch x); y][]");
    EXPECT_FALSE(::access(dir.Path("x").c_str(), F_OK) == 0);
}

TEST(Spawn, InputComesFromTheCallersHandle) {
    int in[2], out[2];
    // Close-on-exec keeps the child from inheriting in[1]; holding its own write end, cat would
    // never see the end of its input.
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    NerChildStdio stdio;
    stdio.stdinFd = in[0];
    stdio.stdoutFd = out[1];
    pid_t pid = -1;
    ASSERT_EQ(NerSpawnProgram({"/bin/cat"}, stdio, false, pid), 0);
    ::close(in[0]);
    ::close(out[1]);
    ASSERT_EQ(::write(in[1], "fed through\n", 12), 12);
    // The end of the caller's pipe is the end of the child's input: the child ends.
    ::close(in[1]);
    std::string text;
    char buf[64];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(NerWaitForChild(pid, status), 0);
    EXPECT_EQ(NerChildExitCode(status), 0);
    EXPECT_EQ(text, "fed through\n");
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
    // The script's shell kills itself with signal 9, so the code is 128 + 9 = 137, the number a
    // shell reports for such a child.
    EXPECT_EQ(NerChildExitCode(status), 128 + SIGKILL);
    // The first wait already reaped the child, so a second one for the same pid has nothing to
    // collect.
    EXPECT_EQ(NerWaitForChild(pid, status), ECHILD);
}

TEST(Spawn, FindProgramSkipsFoldersThatAreNotAbsolute) {
    TempFolder dir("kr-spawn");
    ::mkdir(dir.Path("bin").c_str(), 0755);
    WriteScript(dir.Path("bin/kr-spawn-probe"), "exit 0\n");
    const char* old = std::getenv("PATH");
    // Copied before the first setenv, which may invalidate the pointer getenv returned.
    const std::string saved = old ? old : "";
    std::string found;
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    // From inside the folder the relative entry "bin" really does lead to the probe, so the
    // refusal below comes from the entry's form and not from a missing file.
    ASSERT_EQ(::chdir(dir.Path().c_str()), 0);
    ::setenv("PATH", "bin", 1);
    EXPECT_FALSE(NerFindProgram("kr-spawn-probe", found));
    ::setenv("PATH", ("bin:" + dir.Path("bin")).c_str(), 1);
    EXPECT_TRUE(NerFindProgram("kr-spawn-probe", found));
    EXPECT_EQ(found, dir.Path("bin/kr-spawn-probe"));
    ::setenv("PATH", saved.c_str(), 1);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_TRUE(NerFindProgram(dir.Path("bin/kr-spawn-probe"), found));
    // A folder has execute bits as well, so permission alone does not make a path a program.
    EXPECT_FALSE(NerFindProgram(dir.Path("bin"), found));
}

// A program started as another account gets a session of its own and no handle on the
// caller's terminal: with one it could type into the caller's shell or read what is typed there.
TEST(Spawn, AnotherAccountsProgramGetsItsOwnSessionAndNoTerminal) {
    PLATFORMTEST_REQUIRE_ROOT("starting a program as another account needs root");
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname(master) == nullptr)
        GTEST_SKIP() << "no pseudo-terminal to play the caller's terminal";
    const std::string terminal = ::ptsname(master);
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // The caller runs in a child of the test, with the terminal as its controlling terminal and
    // its standard input and error, as a root shell has them.
    const pid_t caller = platformtest::StartChild([&] {
        // A new session starts without a controlling terminal; on Linux the open that follows,
        // without O_NOCTTY, then makes the terminal the session's own. The return codes 10 to 13
        // tell which step failed.
        if (::setsid() < 0)
            return 10;
        int tty = ::open(terminal.c_str(), O_RDWR);
        if (tty < 0 || ::dup2(tty, 0) < 0 || ::dup2(tty, 2) < 0)
            return 11;
        NerChildIdentity nobody;
        nobody.uid = 65534;
        nobody.gid = 65534;
        NerChildStdio stdio;
        stdio.stdoutFd = out[1];
        pid_t pid = -1;
        // The shell reports its own descriptors 0 and 2, then exec replaces it with cat under the
        // same pid, so /proc/self/stat describes the very process that was started.
        if (NerSpawnProgramAs(
                {"/bin/sh", "-c", "readlink /proc/$$/fd/0; readlink /proc/$$/fd/2; exec cat /proc/self/stat"},
                nullptr, &nobody, stdio, false, pid) != 0)
            return 12;
        int status = 0;
        return NerWaitForChild(pid, status) == 0 && NerChildExitCode(status) == 0 ? 0 : 13;
    });
    ::close(out[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    ::close(master);
    ASSERT_EQ(platformtest::WaitChild(caller), 0) << text;

    std::istringstream lines(text);
    std::string input, error, stat;
    std::getline(lines, input);
    std::getline(lines, error);
    std::getline(lines, stat);
    EXPECT_EQ(input, "/dev/null");
    EXPECT_EQ(error, "/dev/null");
    // pid (name) state ppid group session terminal ...
    const size_t close = stat.rfind(')');
    // The name may itself hold spaces or parentheses, so the fields are counted from the last ')'.
    // In "42 (cat) R 40 42 42 0" the rest gives ppid 40, group 42, session 42, terminal 0.
    ASSERT_NE(close, std::string::npos) << text;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0, group = 0, session = -1, tty = -1;
    fields >> state >> ppid >> group >> session >> tty;
    // stol stops at the first space and so yields the pid; a session leader's session id equals
    // its pid.
    EXPECT_EQ(session, std::stol(stat)) << "the program leads a session of its own: " << stat;
    EXPECT_EQ(tty, 0) << "the program has no controlling terminal: " << stat;
}

} // namespace
