// The HTTP client over a Unix-domain socket of a server on this computer: the request goes to
// the socket whatever host the parameters name, in the origin form a server expects from a
// direct client (never the absolute form of a proxy request), and a socket nobody serves fails
// with the system's reason.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "portable/http/ner-http-connection.h"
#include "portable/tests/support/test_util.h"
#include "portable/system/ner-textconv.h"

namespace {

std::string S(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

// Answers one request on one connection and keeps its request line.
class OneShotLocalServer {
public:
    explicit OneShotLocalServer(const std::string& path) {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
        m_ok = ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(m_fd, 4) == 0;
        if (m_ok)
            m_thread = std::thread([this] { Serve(); });
    }
    ~OneShotLocalServer() {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_fd);
    }
    bool Ok() const { return m_ok; }
    std::string RequestLine() {
        if (m_thread.joinable())
            m_thread.join();
        return m_line;
    }

private:
    void Serve() {
        const int c = ::accept(m_fd, nullptr, nullptr);
        if (c < 0)
            return;
        std::string head;
        char ch;
        while (head.find("\r\n\r\n") == std::string::npos && ::read(c, &ch, 1) == 1)
            head += ch;
        m_line = head.substr(0, head.find("\r\n"));
        const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nlocal";
        (void)!::write(c, answer, sizeof answer - 1);
        ::close(c);
    }

    int m_fd = -1;
    bool m_ok = false;
    std::thread m_thread;
    std::string m_line;
};

NerHttpConnParams LocalParams(const std::string& path) {
    NerHttpConnParams params;
    // A host that no server of the test listens on: only the socket can answer.
    params.m_sHostA = "127.0.0.1";
    params.m_nPort = 1;
    params.m_sLocalSocketA = CStringA(path.c_str());
    params.m_nConnectTimeout = 5;
    return params;
}

} // namespace

TEST(HttpOverLocalSocket, TheRequestReachesTheSocketInOriginForm) {
    testutil::TempFolder folder("kr-http-local");
    const std::string path = folder.Path("server.sock");
    OneShotLocalServer server(path);
    ASSERT_TRUE(server.Ok());
    NerHttpConnection conn;
    NerHttpConnParams params = LocalParams(path);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(conn.Connect(params, nullptr, eErr, sErr)) << S(sErr);
    NerHttpTxn txn;
    txn.m_sVerbA = "POST";
    txn.m_sUriA = "/Connect";
    ASSERT_TRUE(NerHttpRunTxn(txn, conn, eErr, sErr)) << S(sErr);
    EXPECT_EQ(txn.m_nStatus, 200u);
    EXPECT_EQ(std::string(txn.m_sRespBodyA.GetString()), "local");
    EXPECT_EQ(server.RequestLine(), "POST /Connect HTTP/1.1");
}

TEST(HttpOverLocalSocket, ASocketNobodyServesFailsWithTheSystemsReason) {
    testutil::TempFolder folder("kr-http-local");
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {folder.Path("missing.sock"), "No such file"},
        {folder.Path(), "Connection refused"}, // a folder, not a socket
        {"/" + std::string(200, 'x'), "bad local socket path"},
    };
    for (const auto& c : cases) {
        NerHttpConnection conn;
        NerHttpConnParams params = LocalParams(c.path);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(conn.Connect(params, nullptr, eErr, sErr)) << c.path;
        EXPECT_NE(S(sErr).find(c.reason), std::string::npos) << c.path << ": " << S(sErr);
        EXPECT_FALSE(conn.m_sock.IsConnected());
    }
}
