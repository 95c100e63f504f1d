// Pieces of the named-object tests: a private platform root for the test, and a child process
// of the test binary itself that runs one role against the same root.
#pragma once

#include <gtest/gtest.h>

#include "platform/tests/platform_test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace namedtest {

// The environment variable that tells a started copy of the test binary its role.
constexpr const char* kRoleVariable = "KR_NAMEDOBJ_TEST_ROLE";
// The descriptor on which the child tells the parent it has reached its waiting point.
constexpr const char* kReadyVariable = "KR_NAMEDOBJ_TEST_READY_FD";

// A temporary folder that KR_PLATFORM_ROOT points to for the test's life.
class PlatformRoot : public platformtest::PlatformRoot {
public:
    PlatformRoot() : platformtest::PlatformRoot("kr-named") {}
};

// A copy of the test binary running one hidden test with a role; it inherits the environment
// (the platform root among it). WaitReady blocks until the child writes its ready byte.
class Child {
public:
    Child(const char* hiddenTest, const std::string& role) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        std::string filter = std::string("--gtest_filter=") + hiddenTest;
        m_pid = ::fork();
        if (m_pid == 0) {
            // The write end must survive the exec; the child's test output is of no interest.
            int w = ::dup(fds[1]);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, 1);
            ::setenv(kRoleVariable, role.c_str(), 1);
            ::setenv(kReadyVariable, std::to_string(w).c_str(), 1);
            char self[] = "/proc/self/exe";
            char also[] = "--gtest_also_run_disabled_tests";
            std::vector<char> f(filter.begin(), filter.end());
            f.push_back('\0');
            char* argv[] = {self, f.data(), also, nullptr};
            ::execv(self, argv);
            ::_exit(127);
        }
        ::close(fds[1]);
        m_ready = fds[0];
    }
    ~Child() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_ready >= 0)
            ::close(m_ready);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool WaitReady() {
        char c = 0;
        return m_ready >= 0 && ::read(m_ready, &c, 1) == 1;
    }
    // Only while the child is this object's: -1 (no fork) would reach every process, and a
    // reaped child's number is free for any program.
    void Kill() {
        if (m_pid > 0 && !m_reaped)
            ::kill(m_pid, SIGKILL);
    }
    // The child's exit code, or -1 when it did not exit normally.
    int Wait() {
        int status = 0;
        if (m_pid <= 0 || ::waitpid(m_pid, &status, 0) != m_pid)
            return -1;
        m_reaped = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = -1;
    int m_ready = -1;
    bool m_reaped = false;
};

// In the child: its role, or null in an ordinary test run.
inline const char* Role() {
    return std::getenv(kRoleVariable);
}

inline void SignalReady() {
    const char* fd = std::getenv(kReadyVariable);
    if (fd != nullptr) {
        char c = 1;
        (void)!::write(std::atoi(fd), &c, 1);
    }
}

// Runs body as an ordinary user: directly when the test does not run as root, else in a forked
// child that becomes uid and gid 65534 first. The child's failed checks are printed by the
// child and fail the test here.
inline void AsOrdinaryUser(const std::function<void()>& body) {
    if (::geteuid() != 0) {
        body();
        return;
    }
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        body();
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the checks as uid 65534 failed";
}

} // namespace namedtest
