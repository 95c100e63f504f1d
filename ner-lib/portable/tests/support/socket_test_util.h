// Pieces of the socket tests: readable texts, a plain connection to a peer on 127.0.0.1, a
// listening socket of the test's own for the server side, and a progress sink that records what
// the socket tells it and can refuse to go on.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <dirent.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace sockettest {

inline std::string S(const CStringW& text) {
    return testutil::A(NER::NerWideToUtf8(text));
}

// A plain connection to 127.0.0.1:port with the given time-outs.
inline testing::AssertionResult ConnectPlain(NerSocket& socket, int port, int timeout = 5) {
    DWORD eErr = 0;
    CStringW sErr;
    if (socket.Connect("127.0.0.1", port, false, false, 0, timeout, timeout, timeout, nullptr, eErr, sErr))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "connect: " << S(sErr) << " (kind " << eErr << ")";
}

// A listening socket on 127.0.0.1 (or ::1) and a port the system chose.
class Listener {
public:
    explicit Listener(bool ipv6 = false, int backlog = 16) {
        m_fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage ss{};
        socklen_t length;
        if (ipv6) {
            auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
            in6->sin6_family = AF_INET6;
            in6->sin6_addr = in6addr_loopback;
            length = sizeof *in6;
        } else {
            auto* in = reinterpret_cast<sockaddr_in*>(&ss);
            in->sin_family = AF_INET;
            in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *in;
        }
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&ss), length), 0);
        EXPECT_EQ(::listen(m_fd, backlog), 0);
        EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&ss), &length), 0);
        m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
    ~Listener() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    int Port() const { return m_port; }
    int Handle() const { return m_fd; }

    // The next connection within timeoutMs into the socket (Attach), or false.
    bool AcceptInto(NerSocket& socket, int timeoutMs = 10000, int timeouts = 10) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            return false;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0)
            return false;
        socket.Attach(fd, reinterpret_cast<sockaddr*>(&peer), length, timeouts, timeouts);
        return true;
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A client of 127.0.0.1:port that is no NerSocket, so that the test decides each of its reads and
// its close; its reads give up after 30 s, and a receive buffer above 0 is set before it
// connects. -1 when the connection is refused.
// Whether a socket this process holds listens on the TCP port. A connection to a port is no
// proof that one's own listener is there: a port that was let go may be taken meanwhile by any
// program of the machine, or by one's next listener.
inline bool ThisProcessListensOn(int port) {
    std::set<std::string> mine;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            char target[64] = {};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            if (n > 9 && std::string(target, 8) == "socket:[")
                mine.insert(std::string(target + 8, static_cast<size_t>(n) - 9));
        }
        ::closedir(dir);
    }
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos)
                continue;
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port && mine.count(inode) != 0)
                return true;
        }
    }
    return false;
}

inline int RawLoopbackClient(int port, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    timeval wait{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    return fd;
}

// A port on 127.0.0.1 that nothing listens on: bound, then given back.
inline int RefusedPort() {
    Listener gone;
    const int port = gone.Port();
    return port;
}

// Records the socket's byte reports and messages; refuses to go on after refuseAfter bytes.
class RecordingSink : public ICopyProgress {
public:
    bool OnProgress(LONGLONG nBytesDone, int flags, DWORD& eErr, CStringW& sErr) override {
        m_nLastTotal = nBytesDone;
        ++m_nReports;
        if (m_nRefuseAfter >= 0 && nBytesDone > m_nRefuseAfter) {
            eErr = 13;
            sErr = u"the sink has seen enough";
            return false;
        }
        return true;
    }
    void Message(int level, const CStringW& sText) override {
        m_messages += std::to_string(level) + ":" + S(sText) + "\n";
    }

    LONGLONG m_nRefuseAfter = -1;
    LONGLONG m_nLastTotal = 0;
    int m_nReports = 0;
    std::string m_messages;
};

} // namespace sockettest
