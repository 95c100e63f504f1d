// The remote desktop tunnel against the built kr-server: bookmarks that are not krtp refuse,
// bytes go through to an echo end point and back, a refusal of the server (no tunnel to its own
// ports) reaches the log with its reason, a stop resets the client's connection though neither
// end ever closes, a second request for a host leaves one listener, a missing client says what
// to install, a connection from another local user is closed, socat on both ends (a client and
// an echo end point outside the program) talks through it, and the desktop client reaches the
// login of an xrdp behind it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/server_process.h"
#include "krfilesys/tunnel/KrTunnel.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/socket_test_util.h"

namespace {

constexpr const char* kAdmin = "tunnel-admin";
constexpr const char* kPassword = "Tunnel-Krtp-93";
constexpr uid_t kNobody = 65534;

CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str()));
}

std::string N(const CStringW& s) {
    return NER::NerWideToUtf8(s).GetString();
}

// An end point on 127.0.0.1 that sends back what it receives, one connection at a time.
class EchoServer {
public:
    EchoServer() : m_listener(false, 8) {
        m_thread = std::thread([this] {
            for (;;) {
                const int c = ::accept(m_listener.Handle(), nullptr, nullptr);
                if (c < 0)
                    return;
                ++m_accepted;
                char buffer[65536];
                for (ssize_t n; (n = ::recv(c, buffer, sizeof buffer, 0)) > 0;)
                    if (::send(c, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n)
                        break;
                ::close(c);
            }
        });
    }
    ~EchoServer() {
        ::shutdown(m_listener.Handle(), SHUT_RDWR);
        m_thread.join();
    }
    int Port() const { return m_listener.Port(); }
    std::atomic<int> m_accepted{0};

private:
    sockettest::Listener m_listener;
    std::thread m_thread;
};

// An end point on 127.0.0.1 that takes connections and holds them, reading nothing and never
// closing, as an idle desktop session does; they end with it.
class HoldServer {
public:
    HoldServer() : m_listener(false, 8) {
        m_thread = std::thread([this] {
            for (int c; (c = ::accept(m_listener.Handle(), nullptr, nullptr)) >= 0;) {
                std::lock_guard<std::mutex> lock(m_lock);
                m_held.push_back(c);
            }
        });
    }
    ~HoldServer() {
        ::shutdown(m_listener.Handle(), SHUT_RDWR);
        m_thread.join();
        for (const int c : m_held)
            ::close(c);
    }
    int Port() const { return m_listener.Port(); }
    size_t Held() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_held.size();
    }

private:
    sockettest::Listener m_listener;
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<int> m_held;
};

// A port on 127.0.0.1 that nothing listens on just now.
int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    ::close(fd);
    return ntohs(a.sin_port);
}

// socat sending back what it receives on a port of 127.0.0.1, one process per connection,
// ended with the test.
class SocatEcho {
public:
    SocatEcho() : m_port(FreeLoopbackPort()) {
        const std::string listen = "TCP-LISTEN:" + std::to_string(m_port) + ",bind=127.0.0.1,reuseaddr,fork";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp("socat", "socat", "-T", "30", listen.c_str(), "PIPE", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Listening once a connection is taken; the probe's own connection ends at once.
        for (int i = 0; i < 200 && !m_ready; ++i) {
            const int fd = sockettest::RawLoopbackClient(m_port);
            m_ready = fd >= 0;
            if (fd >= 0)
                ::close(fd);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~SocatEcho() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    int Port() const { return m_port; }
    bool m_ready = false;

private:
    int m_port;
    pid_t m_pid = -1;
};

// xrdp on a port of 127.0.0.1, in the foreground with the system's settings but for the port;
// ended with the test.
class Xrdp {
public:
    explicit Xrdp(const std::string& folder) : m_port(FreeLoopbackPort()) {
        std::ifstream in("/etc/xrdp/xrdp.ini");
        std::stringstream settings;
        bool replaced = false;
        for (std::string line; std::getline(in, line);) {
            if (!replaced && line.rfind("port=", 0) == 0) {
                line = "port=tcp://127.0.0.1:" + std::to_string(m_port);
                replaced = true;
            }
            settings << line << "\n";
        }
        if (!replaced)
            return;
        const std::string path = folder + "/xrdp.ini";
        testutil::WriteAll(path, settings.str());
        m_pid = ::fork();
        if (m_pid == 0) {
            // A group of its own: xrdp forks a process for each connection, which outlives the
            // parent's end by many seconds and held the test's output open that long.
            ::setpgid(0, 0);
            ::execlp("xrdp", "xrdp", "-n", "-c", path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(m_pid, m_pid);
        for (int i = 0; i < 250 && !m_ready; ++i) {
            const int fd = sockettest::RawLoopbackClient(m_port);
            m_ready = fd >= 0;
            if (fd >= 0)
                ::close(fd);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~Xrdp() {
        if (m_pid > 0) {
            ::kill(-m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    int Port() const { return m_port; }
    bool m_ready = false;

private:
    int m_port;
    pid_t m_pid = -1;
};

class Tunnel : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::WriteAll(m_server.Profile() + "/users.tix",
                           std::string("<AccountList>\nnAccounts = 1\n<Account> UserID = \"") + kAdmin +
                               "\" PasswordClear = \"" + kPassword +
                               "\" IsAdmin = Yes </Account>\n</AccountList>\n");
        ::chmod((m_server.Profile() + "/users.tix").c_str(), 0600);
        ASSERT_TRUE(m_server.Start()) << m_server.Output();
        NER::KrFsPrototypeMakers makers;
        makers.make[int(NER::KrFsKind::Krtp)] = [] { return new NER::KrspFileSys(); };
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, eErr, sErr)) << N(sErr);
        m_root.m_logCallback = [this](int level, const CStringA& text) {
            std::lock_guard<std::mutex> lock(m_logLock);
            m_log.push_back(std::to_string(level) + " " + text.GetString());
        };
    }
    void TearDown() override {
        m_root.StopAll(u"User Close");
        m_root.WaitAll();
        NER::KrFileSysDone();
    }
    NER::KrConnectInfo Bookmark(const char* scheme, const char* user) const {
        NER::KrConnectInfo conn;
        conn.m_sUrl = W(std::string(scheme) + "://" + user + ":" + kPassword +
                        "@127.0.0.1:" + std::to_string(m_server.FilePort()) + "/file:///tmp");
        return conn;
    }
    bool Open(const NER::KrConnectInfo& bookmark, int remotePort, int& port, std::string& error,
              std::vector<std::string> client = {"true"}) {
        DWORD eErr = 0;
        CStringW sErr;
        NER::KrRemoteDesktopClient program;
        program.m_program = std::move(client);
        const bool ok = NER::KrOpenRemoteDesktop(m_root, bookmark, remotePort, program, port, eErr, sErr);
        error = N(sErr);
        return ok;
    }
    size_t Servers() {
        size_t n = 0;
        m_root.ForEachServer([&](NER::NerAcceptServer*) { ++n; });
        return n;
    }
    // The log line that begins with the text, waited for a while.
    std::string LogLine(const std::string& start) {
        for (int i = 0; i < 600; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_logLock);
                for (const std::string& line : m_log)
                    if (line.find(start) != std::string::npos)
                        return line;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    krservertest::ServerProcess m_server;
    NER::NerServerTreeRoot m_root;
    std::mutex m_logLock;
    std::vector<std::string> m_log;
};

TEST_F(Tunnel, OnlyKrtpBookmarksBuildTunnels) {
    for (const char* url : {"file:///tmp", "sftp://bob@127.0.0.1:22/home", "/tmp/folder"}) {
        NER::KrConnectInfo bookmark;
        bookmark.m_sUrl = W(url);
        int port = -1;
        std::string error;
        EXPECT_FALSE(Open(bookmark, 9, port, error)) << url;
        EXPECT_EQ("Only KRTP server can build tunnels", error) << url;
        EXPECT_EQ(0, port) << url;
    }
    EXPECT_EQ(0u, Servers()) << "nothing was started";
}

TEST_F(Tunnel, BytesGoToTheEndPointAndBackOverPlainKrtpAlsoForAKrtpsBookmark) {
    EchoServer echo;
    int port = 0;
    std::string error;
    ASSERT_TRUE(Open(Bookmark("krtps", kAdmin), echo.Port(), port, error)) << error;
    ASSERT_GT(port, 0);
    const int fd = sockettest::RawLoopbackClient(port);
    ASSERT_GE(fd, 0);
    std::string sent(300000, '\0');
    for (size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7 + 3);
    std::thread writer(
        [&] { ASSERT_EQ(static_cast<ssize_t>(sent.size()), ::send(fd, sent.data(), sent.size(), 0)); });
    std::string back;
    char buffer[65536];
    while (back.size() < sent.size()) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        back.append(buffer, static_cast<size_t>(n));
    }
    writer.join();
    EXPECT_TRUE(back == sent) << back.size() << " of " << sent.size() << " bytes came back";
    ::close(fd);
    EXPECT_NE("", LogLine("0 Korvelan Tunnel closed OK"));
    EXPECT_EQ(1, echo.m_accepted.load());
}

TEST_F(Tunnel, StoppingTheRootEndsAnOpenTunnelWell) {
    EchoServer echo;
    int port = 0;
    std::string error;
    ASSERT_TRUE(Open(Bookmark("krtp", kAdmin), echo.Port(), port, error)) << error;
    const int fd = sockettest::RawLoopbackClient(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, ::send(fd, "abc", 3, 0));
    char back[3] = {};
    ASSERT_EQ(3, ::recv(fd, back, 3, MSG_WAITALL)) << "the tunnel stands";
    m_root.StopAll(u"User Close");
    m_root.WaitAll();
    EXPECT_EQ(0u, Servers());
    char b = 0;
    EXPECT_GE(0, ::recv(fd, &b, 1, 0)) << "the client's connection ends";
    ::close(fd);
    EXPECT_NE("", LogLine("0 Korvelan Tunnel closed OK"));
}

TEST_F(Tunnel, AStopResetsTheClientsConnectionThoughNeitherEndEverCloses) {
    HoldServer far;
    int port = 0;
    std::string error;
    ASSERT_TRUE(Open(Bookmark("krtp", kAdmin), far.Port(), port, error)) << error;
    const int fd = sockettest::RawLoopbackClient(port);
    ASSERT_GE(fd, 0);
    // Bytes the far end never reads lie in the tunnel's connections when it stops.
    ASSERT_EQ(3, ::send(fd, "abc", 3, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (far.Held() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(1u, far.Held()) << "the tunnel never reached its end point";
    m_root.StopAll(u"User Close");
    // A close that waited for the client would half-close first, and the client would read an
    // end of the stream once the wait for the far side was over too.
    char b = 0;
    const ssize_t n = ::recv(fd, &b, 1, 0);
    const int readError = n < 0 ? errno : 0;
    EXPECT_EQ(-1, n) << "the client read an end of the stream, not a reset";
    EXPECT_EQ(ECONNRESET, readError) << std::strerror(readError);
    m_root.WaitAll();
    EXPECT_EQ(0u, Servers());
    ::close(fd);
    EXPECT_NE("", LogLine("0 Korvelan Tunnel closed OK"));
}

TEST_F(Tunnel, ARefusalOfTheServerReachesTheLogWithItsReason) {
    // The server opens no tunnel to its own ports, not even for an administrator.
    int port = 0;
    std::string error;
    ASSERT_TRUE(Open(Bookmark("krtp", kAdmin), m_server.ManagePort(), port, error)) << error;
    const int fd = sockettest::RawLoopbackClient(port);
    ASSERT_GE(fd, 0);
    char b = 0;
    EXPECT_GE(0, ::recv(fd, &b, 1, 0)) << "the client's connection ends";
    ::close(fd);
    const std::string line = LogLine("Korvelan Tunnel closed with ERROR: ");
    EXPECT_NE(std::string::npos, line.find("0 Korvelan Tunnel closed with ERROR: Cannot Build Tunnel: "))
        << line;
    EXPECT_NE(std::string::npos, line.find("Tunnels to the server's own ports are not opened")) << line;
}

TEST_F(Tunnel, ASecondRequestForTheHostLeavesOneListenerOnANewPort) {
    int first = 0, second = 0;
    std::string error;
    ASSERT_TRUE(Open(Bookmark("krtp", kAdmin), 9, first, error)) << error;
    ASSERT_TRUE(Open(Bookmark("krtp", kAdmin), 9, second, error)) << error;
    EXPECT_EQ(1u, Servers());
    EXPECT_NE(first, second);
    EXPECT_TRUE(sockettest::ThisProcessListensOn(second));
    EXPECT_FALSE(sockettest::ThisProcessListensOn(first)) << "the first listener has stopped";
    // A third request stops the listening one, not a stopped one. The third may be given the
    // port the second let go.
    int third = 0;
    ASSERT_TRUE(Open(Bookmark("krtp", kAdmin), 9, third, error)) << error;
    EXPECT_EQ(1u, Servers());
    EXPECT_TRUE(sockettest::ThisProcessListensOn(third));
    if (third != second)
        EXPECT_FALSE(sockettest::ThisProcessListensOn(second)) << "the second listener has stopped";
}

TEST_F(Tunnel, WithoutTheClientProgramTheCommandSaysWhatToInstall) {
    int port = 0;
    std::string error;
    EXPECT_FALSE(Open(Bookmark("krtp", kAdmin), 9, port, error, {"kr-no-such-rdp-client"}));
    EXPECT_EQ("Cannot start Remote Desktop client: kr-no-such-rdp-client is not installed (the package "
              "freerdp2-x11 has it)",
              error);
    EXPECT_EQ(1u, Servers()) << "the listener stays";
}

TEST_F(Tunnel, AConnectionOfAnotherUserIsClosed) {
    ASSERT_EQ(0u, ::geteuid()) << "the test takes another uid, which needs root";
    EchoServer echo;
    int port = 0;
    std::string error;
    ASSERT_TRUE(Open(Bookmark("krtp", kAdmin), echo.Port(), port, error)) << error;
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(3);
        const int fd = sockettest::RawLoopbackClient(port);
        if (fd < 0)
            ::_exit(4);
        ::send(fd, "hello", 5, MSG_NOSIGNAL);
        char b = 0;
        // Closed without an answer: an end or a reset, never the echo.
        ::_exit(::recv(fd, &b, 1, 0) <= 0 ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
    const std::string line = LogLine("refused: it belongs to uid 65534");
    EXPECT_NE("", line);
    EXPECT_EQ(0, echo.m_accepted.load()) << "nothing reached the end point";
    // Our own user's connection still goes through.
    const int fd = sockettest::RawLoopbackClient(port);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, ::send(fd, "abc", 3, 0));
    char back[3] = {};
    EXPECT_EQ(3, ::recv(fd, back, 3, MSG_WAITALL));
    EXPECT_EQ(std::string("abc"), std::string(back, 3));
    ::close(fd);
}

TEST_F(Tunnel, SocatOnBothEndsTalksThroughTheTunnel) {
    ASSERT_EQ(0, ::system("command -v socat >/dev/null")) << "socat is missing (tools/install-deps)";
    SocatEcho echo;
    ASSERT_TRUE(echo.m_ready) << "the socat end point never listened";
    int port = 0;
    std::string error;
    ASSERT_TRUE(Open(Bookmark("krtp", kAdmin), echo.Port(), port, error)) << error;
    const std::string folder = m_server.Profile();
    const std::string sent = folder + "/sent.bin";
    const std::string back = folder + "/back.bin";
    // A megabyte of bytes of every value, sent by a socat client that half-closes after its last
    // byte and keeps reading until the end point's copy has come back.
    std::string bytes(1 << 20, '\0');
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    testutil::WriteAll(sent, bytes);
    const std::string client = "socat -T 30 -t 30 - TCP:127.0.0.1:" + std::to_string(port) + " <'" + sent +
                               "' >'" + back + "'";
    ASSERT_EQ(0, ::system(client.c_str()));
    EXPECT_TRUE(testutil::ReadAll(back) == bytes) << testutil::ReadAll(back).size() << " of " << bytes.size()
                                                  << " bytes came back";
    EXPECT_NE("", LogLine("0 Korvelan Tunnel closed OK"));
}

TEST_F(Tunnel, TheDesktopClientReachesTheLoginOfAnXrdpBehindTheTunnel) {
    ASSERT_EQ(0, ::system("command -v xrdp >/dev/null && command -v xfreerdp >/dev/null"))
        << "xrdp or xfreerdp is missing (tools/install-deps)";
    Xrdp xrdp(m_server.Profile());
    ASSERT_TRUE(xrdp.m_ready) << "xrdp never listened";
    int port = 0;
    std::string error;
    ASSERT_TRUE(Open(Bookmark("krtp", kAdmin), xrdp.Port(), port, error)) << error;
    // The client as the command starts it, but told to stop once the server's login is reached;
    // it needs a display of its own even so.
    const std::string output = m_server.Profile() + "/xfreerdp.txt";
    const std::string client = std::string(KR_SOURCE_ROOT) + "/tools/with-xvfb timeout 60 xfreerdp /auth-only /v:127.0.0.1:" +
                               std::to_string(port) + " /u:nobody /p:wrong /cert:ignore >'" + output + "' 2>&1";
    const int status = ::system(client.c_str());
    const std::string said = testutil::ReadAll(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    EXPECT_NE(said.find("Authentication only, exit status 0"), std::string::npos) << said;
}

} // namespace
