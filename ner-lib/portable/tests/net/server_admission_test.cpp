// What an accept server lets a client that has not logged in hold, driven by raw clients on
// loopback addresses of their own (127.0.0.2 ...): the time of the first head runs from the
// accept, however the client trickles its set-up and its head; while every slot for such clients
// is taken, a newcomer from an address that holds fewer of them than another takes one of that
// address's; and the address a server listens on is an IPv4 or an IPv6 one, or the bind fails.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "portable/net/ner-socket-server.h"
#include "portable/tests/support/server_test_util.h"
#include "portable/tests/support/socket_test_util.h"

namespace {

using Clock = std::chrono::steady_clock;
using sockettest::S;

// A raw client from a source address of the loopback block.
class RawClient {
public:
    RawClient(const char* source, int port, int family = AF_INET) {
        m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (family == AF_INET6) {
            sockaddr_in6 to{};
            to.sin6_family = AF_INET6;
            to.sin6_addr = in6addr_loopback;
            to.sin6_port = htons(static_cast<uint16_t>(port));
            m_bConnected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
            return;
        }
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<uint16_t>(port));
        m_bConnected = ::bind(m_fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                       ::connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~RawClient() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool Connected() const { return m_bConnected; }
    bool Send(const std::string& bytes) {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // What the server said before it closed or the time ran out: "200" for an answer of that
    // status, "closed" for an end (or a reset) without one, "silent" when nothing came.
    std::string Outcome(int timeoutMs) {
        std::string got;
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return "silent";
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return "closed";
            got.append(buffer, static_cast<size_t>(n));
            if (got.size() >= 12)
                return got.substr(9, 3);
        }
    }

private:
    int m_fd = -1;
    bool m_bConnected = false;
};

class ServerAdmission : public testing::Test {
protected:
    void TearDown() override {
        if (m_started) {
            m_root.StopAll(u"the test");
            m_root.WaitAll();
        }
    }
    servertest::AcceptServer* Start(const char* bindAddress, int32_t headSeconds, int32_t maxConnections,
                                    int32_t perAddress, int32_t reserved) {
        auto* server = new servertest::AcceptServer("admitting");
        server->m_pUserContext = &m_options;
        server->m_sBindAddress = bindAddress;
        server->m_bDynamicPort = true;
        server->m_nHeadSeconds = headSeconds;
        server->m_nMaxConnections = maxConnections;
        server->m_nMaxPerAddress = perAddress;
        server->m_nReservedForLoggedIn = reserved;
        m_root.AddServer(server);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(m_root.BindAll(false, eErr, sErr)) << S(sErr);
        EXPECT_TRUE(m_root.StartAll(eErr, sErr)) << S(sErr);
        m_started = true;
        return server;
    }
    // Waits, under one deadline, for the server to hold the number of connections.
    static bool Holds(servertest::AcceptServer* server, int count) {
        const auto until = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < until) {
            if (server->GetConnectionCount() == count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    servertest::Options m_options;
    NerServerTreeRoot m_root;
    bool m_started = false;
};

// The first head's time runs from the accept: a client that trickles its bytes, each well within
// the time of the one before, is cut when the time has passed, and so is one that spends most of
// it before its first byte; one whose head comes whole within its time is answered.
TEST_F(ServerAdmission, TheFirstHeadHasItsTimeFromTheAccept) {
    constexpr int kHeadSeconds = 4;
    auto* server = Start("127.0.0.1", kHeadSeconds, 64, 0, 0);
    const int port = static_cast<int>(server->m_nPort);
    const std::string head = "GET /hello HTTP/1.1\r\nX-Pad: " + std::string(40, 'p') + "\r\n\r\n";
    struct Row {
        const char* name;
        int firstByteMs; // the wait before the first byte
        int betweenMs;   // the wait between the bytes that follow
        const char* expected;
    } const rows[] = {
        // The whole head would take 11 seconds, each byte 150 ms after the last.
        {"trickled", 0, 150, "closed"},
        // The first byte after 2.5 seconds, the head complete after 5.5: within the head's time
        // from the first byte, past it from the accept.
        {"slow set-up", 2500, 40, "closed"},
        {"whole within its time", 1500, 0, "200"},
    };
    std::vector<std::string> outcomes(std::size(rows));
    std::vector<std::thread> clients;
    for (size_t i = 0; i < std::size(rows); ++i)
        clients.emplace_back([&, i] {
            RawClient client("127.0.0.1", port);
            if (!client.Connected()) {
                outcomes[i] = "no connection";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rows[i].firstByteMs));
            if (rows[i].betweenMs == 0) {
                client.Send(head);
            } else {
                for (const char byte : head) {
                    if (!client.Send(std::string(1, byte)))
                        break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(rows[i].betweenMs));
                }
            }
            outcomes[i] = client.Outcome(15000);
        });
    for (std::thread& client : clients)
        client.join();
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(outcomes[i], rows[i].expected) << rows[i].name;
}

// Six slots for clients that have not logged in, three at most for one address. Each row: who
// holds the slots with connections that send nothing, and whether a newcomer is served.
TEST_F(ServerAdmission, WhileEverySlotIsTakenAnAddressWithFewerTakesOneOfTheAddressWithMost) {
    struct Row {
        const char* name;
        std::vector<const char*> holders;
        const char* newcomer;
        const char* expected;
        bool oneEnded; // a holder's connection was ended for the newcomer
    } const rows[] = {
        {"two addresses fill the slots",
         {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.3"},
         "127.0.0.4",
         "200",
         true},
        {"each address holds one",
         {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"},
         "127.0.0.8",
         "closed",
         false},
        {"the newcomer's address is at its bound",
         {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3", "127.0.0.3"},
         "127.0.0.2",
         "closed",
         false},
    };
    for (const Row& row : rows) {
        NerServerTreeRoot root;
        servertest::LogSink log;
        log.Attach(root);
        auto* server = new servertest::AcceptServer("admitting");
        server->m_pUserContext = &m_options;
        server->m_sBindAddress = "127.0.0.1";
        server->m_bDynamicPort = true;
        server->m_nMaxConnections = 8;
        server->m_nMaxPerAddress = 3;
        server->m_nReservedForLoggedIn = 2;
        root.AddServer(server);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(root.BindAll(false, eErr, sErr)) << S(sErr);
        ASSERT_TRUE(root.StartAll(eErr, sErr)) << S(sErr);
        const int port = static_cast<int>(server->m_nPort);
        std::vector<std::unique_ptr<RawClient>> holders;
        for (const char* source : row.holders) {
            holders.push_back(std::make_unique<RawClient>(source, port));
            ASSERT_TRUE(holders.back()->Connected()) << row.name << " " << source;
        }
        ASSERT_TRUE(Holds(server, static_cast<int>(row.holders.size()))) << row.name;
        RawClient newcomer(row.newcomer, port);
        ASSERT_TRUE(newcomer.Connected()) << row.name;
        newcomer.Send("GET /hello HTTP/1.1\r\n\r\n");
        EXPECT_EQ(newcomer.Outcome(15000), row.expected) << row.name << "\n" << log.All();
        // The oldest holder is the one ended; the others stay as they were.
        int ended = 0;
        for (auto& holder : holders)
            ended += holder->Outcome(row.oneEnded && ended == 0 ? 10000 : 100) == "closed" ? 1 : 0;
        EXPECT_EQ(ended, row.oneEnded ? 1 : 0) << row.name;
        if (row.oneEnded)
            EXPECT_EQ(log.Count("ended a connection from 127.0.0.2 that had not logged in, for one from "
                                "127.0.0.4",
                                2),
                      1u)
                << log.All();
        root.StopAll(u"the test");
        root.WaitAll();
    }
}

// A server given an IPv6 address listens there; one given a text that is no address does not
// start, and says why.
TEST_F(ServerAdmission, AnIPv6ListeningAddressIsBoundAndAnUnreadableOneRefused) {
    auto* server = Start("::1", 0, 64, 0, 0);
    RawClient client("::1", static_cast<int>(server->m_nPort), AF_INET6);
    ASSERT_TRUE(client.Connected());
    client.Send("GET /hello HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.Outcome(15000), "200");

    NerServerTreeRoot root;
    servertest::LogSink log;
    log.Attach(root);
    auto* bad = new servertest::AcceptServer("unreadable");
    bad->m_sBindAddress = "localhost";
    bad->m_bDynamicPort = true;
    root.AddServer(bad);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(root.BindAll(false, eErr, sErr));
    EXPECT_NE(S(sErr).find("the listening address 'localhost' is no IPv4 or IPv6 address"), std::string::npos)
        << S(sErr);
    EXPECT_EQ(log.Count("service listening to port"), 0u) << log.All();
    root.DropUnstarted();
}

} // namespace
