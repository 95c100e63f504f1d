// Listening sockets: binding (a port the system chooses, a port another socket holds), accepting
// into a socket that knows its peer, the listening port and the server's receive time-out, the
// wait limit, and a stop from another thread.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "portable/net/ner-listen-socket.h"
#include "portable/net/ner-socket.h"
#include "portable/tests/support/socket_test_util.h"

namespace {

using sockettest::S;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Keeps the messages a socket sends, and can ask for a stop.
class Sink : public ICopyProgress {
public:
    void Message(int level, const CStringW& sText) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_messages.push_back(std::to_string(level) + " " + S(sText));
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_messages;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_messages;
};

int ListeningPort(NerListenSocket& listener) {
    sockaddr_in bound{};
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(listener.GetSockName(bound, eErr, sErr)) << S(sErr);
    return ntohs(bound.sin_port);
}

// An IPv6 listener serves ::1 alone, beside an IPv4 listener of the same port on 127.0.0.1.
TEST(ListenSocket, Ipv6LoopbackBesideIpv4OnTheSamePort) {
    sockettest::Listener v4;
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    address.sin6_port = htons(static_cast<uint16_t>(v4.Port()));
    NerListenSocket listener;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(
        listener.Listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, nullptr, eErr, sErr))
        << S(sErr);
    EXPECT_EQ(S(listener.GetAddressText()), "at [::1]:" + std::to_string(v4.Port()));
    NerSocket client;
    ASSERT_TRUE(client.Connect("::1", v4.Port(), false, false, 0, 5, 5, 5, nullptr, eErr, sErr)) << S(sErr);
    NerSocket accepted;
    ASSERT_TRUE(listener.Accept(accepted, 0, 7, 7, eErr, sErr)) << S(sErr);
    EXPECT_EQ(std::string(accepted.GetHost()), "[::1]");
    EXPECT_EQ(accepted.m_nPort, v4.Port());
}

TEST(ListenSocket, PortZeroBindsAChosenPortAndAcceptsWithPeerAndListeningPort) {
    NerListenSocket listener;
    const sockaddr_in address = Loopback(0);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(
        listener.Listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, nullptr, eErr, sErr))
        << S(sErr);
    const int port = ListeningPort(listener);
    ASSERT_GT(port, 0);
    NerSocket client;
    ASSERT_TRUE(sockettest::ConnectPlain(client, port));
    NerSocket accepted;
    ASSERT_TRUE(listener.Accept(accepted, 0, 7, 7, eErr, sErr)) << S(sErr);
    EXPECT_EQ(std::string(accepted.GetHost()), "127.0.0.1");
    EXPECT_EQ(accepted.m_nPort, port);
    EXPECT_TRUE(accepted.HasServerConnectionMark());
    EXPECT_TRUE(client.SendLine("ping", eErr, sErr)) << S(sErr);
    CStringA line;
    bool closed = false;
    ASSERT_TRUE(accepted.RecvLine(line, closed, eErr, sErr)) << S(sErr);
    EXPECT_EQ(std::string(line), "ping");
}

TEST(ListenSocket, APortInUseIsTriedAgainWithReuseAndBothFailuresAreReported) {
    sockettest::Listener holder;
    const sockaddr_in address = Loopback(static_cast<uint16_t>(holder.Port()));
    Sink sink;
    NerListenSocket listener;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(
        listener.Listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, &sink, eErr, sErr));
    const std::string text = S(sErr);
    EXPECT_EQ(text.find("[binding socket"), 0u) << text;
    EXPECT_NE(text.find("; 2nd try: [binding socket"), std::string::npos) << text;
    EXPECT_EQ(eErr, 4u);
    const std::vector<std::string> messages = sink.Messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "2 Port is used, turn on SO_REUSEADDR");
    EXPECT_TRUE(listener.IsClosed());
}

// A server that closed its connection first leaves it in TIME_WAIT on the listening port; a
// restart must still bind that port at once.
TEST(ListenSocket, APortWhoseServerClosedFirstBindsAgainAtOnce) {
    const sockaddr_in any = Loopback(0);
    DWORD eErr = 0;
    CStringW sErr;
    int port = 0;
    {
        NerListenSocket listener;
        ASSERT_TRUE(listener.Listen(reinterpret_cast<const sockaddr*>(&any), sizeof any, nullptr, eErr, sErr))
            << S(sErr);
        port = ListeningPort(listener);
        NerSocket client;
        ASSERT_TRUE(sockettest::ConnectPlain(client, port));
        NerSocket accepted;
        ASSERT_TRUE(listener.Accept(accepted, 0, 7, 7, eErr, sErr)) << S(sErr);
        // The server's end says goodbye first; the client answers once it read the end.
        std::thread server([&] { accepted.Close(false); });
        CStringA line;
        bool closed = false;
        DWORD eRead = 0;
        CStringW sRead;
        client.RecvLine(line, closed, eRead, sRead);
        client.Close(false);
        server.join();
        listener.Close();
    }
    const sockaddr_in again = Loopback(static_cast<uint16_t>(port));
    Sink sink;
    NerListenSocket listener;
    EXPECT_TRUE(listener.Listen(reinterpret_cast<const sockaddr*>(&again), sizeof again, &sink, eErr, sErr))
        << S(sErr);
    EXPECT_TRUE(sink.Messages().empty());
}

// The receive time-out of the server holds for every read, not only until the first byte.
TEST(ListenSocket, AnAcceptedSocketKeepsTheServersReceiveTimeoutAfterItsFirstByte) {
    NerListenSocket listener;
    const sockaddr_in address = Loopback(0);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(
        listener.Listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, nullptr, eErr, sErr))
        << S(sErr);
    NerSocket client;
    ASSERT_TRUE(sockettest::ConnectPlain(client, ListeningPort(listener)));
    NerSocket accepted;
    ASSERT_TRUE(listener.Accept(accepted, 0, 1, 1, eErr, sErr)) << S(sErr);
    ASSERT_TRUE(client.SendData("G", 1, eErr, sErr) && client.Flush(eErr, sErr)) << S(sErr);
    auto reading = std::async(std::launch::async, [&] {
        uint8_t byte = 0;
        bool closed = false;
        DWORD e = 0;
        CStringW s;
        const bool first = accepted.RecvByte(byte, closed, e, s);
        const bool second = accepted.RecvByte(byte, closed, e, s);
        return std::make_pair(first && byte == 'G' ? std::string("G") : std::string(), second ? "" : S(s));
    });
    // A read that waited past one second has failed; a generous bound keeps a slow machine green.
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        accepted.AbortBlockingCall();
        FAIL() << "the second read still waits";
    }
    const auto [first, failure] = reading.get();
    EXPECT_EQ(first, "G");
    EXPECT_NE(failure.find("Time out"), std::string::npos) << failure;
}

TEST(ListenSocket, StopAcceptFromAnotherThreadEndsABlockedAcceptAndOnlyThenCloses) {
    NerListenSocket listener;
    const sockaddr_in address = Loopback(0);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(
        listener.Listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, nullptr, eErr, sErr))
        << S(sErr);
    // The listening thread's own call while no accept runs: nothing happens and the socket still
    // takes connections.
    listener.StopAccept();
    EXPECT_FALSE(listener.IsClosed());
    const int port = ListeningPort(listener);
    // The accepted connection outlives the client's connect: closed at once, it could reset the
    // connection before the client has seen it made.
    NerSocket first;
    auto accepting = std::async(std::launch::async, [&] {
        DWORD e = 0;
        CStringW s;
        const bool ok = listener.Accept(first, 0, 5, 5, e, s);
        return std::make_tuple(ok, e, S(s));
    });
    NerSocket client;
    ASSERT_TRUE(sockettest::ConnectPlain(client, port));
    ASSERT_TRUE(std::get<0>(accepting.get()));
    accepting = std::async(std::launch::async, [&] {
        NerSocket target;
        DWORD e = 0;
        CStringW s;
        const bool ok = listener.Accept(target, 0, 5, 5, e, s);
        return std::make_tuple(ok, e, S(s));
    });
    // Repeated until the accept has ended; a call before the accept began already stops it.
    for (int i = 0;
         i < 3000 && accepting.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready; ++i)
        listener.StopAccept();
    ASSERT_EQ(accepting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [ok, kind, text] = accepting.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(kind, 6u);
    EXPECT_EQ(text, "not accepting on closed listen socket");
    EXPECT_TRUE(listener.IsClosed());
}

// A stop from another thread that comes before the accept thread reached its accept is not lost:
// the accept, when it comes, fails at once instead of waiting for a connection that may never come.
TEST(ListenSocket, AStopBeforeTheAcceptBeganIsNotLost) {
    NerListenSocket listener;
    const sockaddr_in address = Loopback(0);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(
        listener.Listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, nullptr, eErr, sErr))
        << S(sErr);
    std::thread([&] { listener.StopAccept(); }).join();
    auto accepting = std::async(std::launch::async, [&] {
        NerSocket target;
        DWORD e = 0;
        CStringW s;
        const bool ok = listener.Accept(target, 0, 5, 5, e, s);
        return std::make_tuple(ok, S(s));
    });
    ASSERT_EQ(accepting.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the stop was lost";
    const auto [ok, text] = accepting.get();
    EXPECT_FALSE(ok);
    EXPECT_EQ(text, "not accepting on closed listen socket");
    EXPECT_TRUE(listener.IsClosed());
}

class StopSink : public ICopyProgress {};

TEST(ListenSocket, AWaitLimitOrAStopEndsTheWait) {
    NerListenSocket listener;
    StopSink sink;
    const sockaddr_in address = Loopback(0);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(
        listener.Listen(reinterpret_cast<const sockaddr*>(&address), sizeof address, &sink, eErr, sErr))
        << S(sErr);
    NerSocket target;
    EXPECT_FALSE(listener.Accept(target, 1, 5, 5, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(S(sErr), "accept is waiting too long");
    sink.RequestStop(false, "the test");
    EXPECT_FALSE(listener.Accept(target, 0, 5, 5, eErr, sErr));
    EXPECT_EQ(eErr, 13u);
    EXPECT_EQ(S(sErr), "stopped by the test");
}

} // namespace
