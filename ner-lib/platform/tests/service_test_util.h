// Pieces shared by the service tests of the platform and portable libraries: a private folder
// that KR_PLATFORM_ROOT points at for one test, a notify socket that a test listens on, and a
// child process for everything that must not touch the test process itself (signals, the
// host's table, which nothing empties).
#pragma once

#include <gtest/gtest.h>

#include "platform/tests/platform_test_util.h"

#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace svctest {

// A fresh folder, set as KR_PLATFORM_ROOT for as long as the object lives.
class PlatformRoot : public platformtest::PlatformRoot {
public:
    PlatformRoot() : platformtest::PlatformRoot("kr-svc") {}
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ::chmod(path.c_str(), mode);
}

// A datagram socket under an abstract name of its own, as the service manager's notify socket.
class NotifyListener {
public:
    NotifyListener() {
        std::random_device rd;
        m_address = "@kr-svc-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd());
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path + 1, m_address.data() + 1, m_address.size() - 1);
        socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + m_address.size());
        EXPECT_EQ(0, ::bind(m_fd, reinterpret_cast<sockaddr*>(&sa), length)) << std::strerror(errno);
    }
    ~NotifyListener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;

    const std::string& Address() const { return m_address; }

    // The next datagram; false when none came before the guard ran out (a hung child).
    bool Next(std::string& message, int guardMs = 30000) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, guardMs) != 1)
            return false;
        char buf[4096];
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n < 0)
            return false;
        message.assign(buf, static_cast<size_t>(n));
        return true;
    }

    // Reads datagrams until one holds the text; all of them are kept in seen.
    bool WaitFor(const std::string& text, std::vector<std::string>& seen) {
        std::string m;
        while (Next(m)) {
            seen.push_back(m);
            if (m.find(text) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
    std::string m_address;
};

using platformtest::StartChild;
using platformtest::WaitChild;

inline int RunInChild(const std::function<int()>& body) {
    return WaitChild(StartChild(body));
}

} // namespace svctest
