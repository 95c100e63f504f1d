// Two programs of the layer in a test: the test's own process and a second one, this test
// program started again on a helper of the chosen role (PeerChild.DISABLED_Run), both meeting
// in a private user scope (KR_PLATFORM_ROOT) of the test.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/shell/peer-windows.h"

namespace NER::gui::test {

constexpr const char* kPeerRoleVariable = "KR_PEER_TEST_ROLE";
constexpr const char* kPeerReadyVariable = "KR_PEER_TEST_READY";
constexpr int kPeerControlId = 13749;

// The second program. It writes one byte to the ready pipe once its window listens.
class PeerChild {
public:
    explicit PeerChild(const std::string& role) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            int w = ::dup(fds[1]);
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0)
                ::dup2(null, 1);
            ::setenv(kPeerRoleVariable, role.c_str(), 1);
            ::setenv(kPeerReadyVariable, std::to_string(w).c_str(), 1);
            char self[] = "/proc/self/exe";
            char filter[] = "--gtest_filter=PeerChild.DISABLED_Run";
            char also[] = "--gtest_also_run_disabled_tests";
            char* argv[] = {self, filter, also, nullptr};
            ::execv(self, argv);
            ::_exit(127);
        }
        ::close(fds[1]);
        m_ready = fds[0];
    }
    ~PeerChild() {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            int status;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_ready >= 0)
            ::close(m_ready);
    }
    PeerChild(const PeerChild&) = delete;
    PeerChild& operator=(const PeerChild&) = delete;

    bool WaitReady() {
        char c = 0;
        return m_ready >= 0 && ::read(m_ready, &c, 1) == 1;
    }
    pid_t Pid() const { return m_pid; }
    // The exit code once it ended (pumping the caller's queue meanwhile), -1 otherwise.
    int WaitPumping(int maxMs = 20000) {
        for (int waited = 0; waited < maxMs; ++waited) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_reaped = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            MSG m;
            while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE))
                DispatchMessageW(&m);
            ::usleep(1000);
        }
        return -1;
    }

private:
    pid_t m_pid = -1;
    int m_ready = -1;
    bool m_reaped = false;
};

// The private scope both programs use; the layer over a headless backend, listening.
class PeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "peer-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        m_root = buf.data();
        ::setenv("KR_PLATFORM_ROOT", m_root.c_str(), 1);
        ASSERT_TRUE(NerGuiInitialize(&m_backend));
        NerGuiListenForPeers(true);
    }
    void TearDown() override {
        NerGuiListenForPeers(false);
        NerGuiSetPeerCredentialSource(nullptr);
        NerGuiShutdown();
        ::unsetenv("KR_PLATFORM_ROOT");
        std::string cmd = "rm -rf '" + m_root + "'";
        (void)!std::system(cmd.c_str());
    }

    CNerHeadlessBackend m_backend;
    std::string m_root;
};

} // namespace NER::gui::test
