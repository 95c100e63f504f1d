// Connecting a socket (by address, by name, over IPv6, through the resolver's list), its
// failures and texts, the retries, stops, the abort from another thread, the hand-over, and the
// closes: a graceful one over bytes nobody read, and one whose connection was stopped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "portable/net/ner-socket.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_peer.h"

namespace {

using sockettest::S;
using testutil::A;

// The resolver seam: the names below, each call counted with the family it asked for.
struct Seam {
    // Counted so that a test can tell how often a connect tried, or that it did not ask at all.
    int calls = 0;
    int family = -1;
    // The port given out for the names that lead to a peer. A test sets it once the peer's port is
    // known.
    int port = 0;
};
// Global because the resolver is installed as a plain function, which has no object to keep its
// state in. SetUp clears it for each test.
Seam g_seam;

// Makes a resolver entry from a numeric address. Any family other than AF_INET is taken as IPv6,
// and the port is put into network byte order.
NerResolvedAddress Address(int family, const char* text, int port) {
    NerResolvedAddress a;
    if (family == AF_INET) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET, text, &in.sin_addr);
        a.m_address.Set(reinterpret_cast<const sockaddr*>(&in), sizeof in);
    } else {
        sockaddr_in6 in6{};
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(static_cast<uint16_t>(port));
        ::inet_pton(AF_INET6, text, &in6.sin6_addr);
        a.m_address.Set(reinterpret_cast<const sockaddr*>(&in6), sizeof in6);
    }
    return a;
}

// Answers for a fixed set of names and fails for the rest as an unknown host does, so no test
// depends on real name lookup. It records the family asked for but does not filter by it.
int SeamResolver(const char* host, const char* port, int family, std::vector<NerResolvedAddress>& out, int&) {
    ++g_seam.calls;
    g_seam.family = family;
    if (std::strcmp(host, "peer.test") == 0) {
        // The first address refuses; the walk goes on to the second.
        out.push_back(Address(AF_INET, "127.0.0.1", sockettest::RefusedPort()));
        out.push_back(Address(AF_INET, "127.0.0.1", g_seam.port));
        return 0;
    }
    if (std::strcmp(host, "v6only.test") == 0) {
        out.push_back(Address(AF_INET6, "::1", g_seam.port));
        return 0;
    }
    // Uses the port it was asked for and not the one in g_seam, so a test that connects to "::1"
    // has nothing to set first.
    if (std::strcmp(host, "::1") == 0) {
        out.push_back(Address(AF_INET6, "::1", std::atoi(port)));
        return 0;
    }
    if (std::strcmp(host, "refused.test") == 0) {
        out.push_back(Address(AF_INET, "127.0.0.1", g_seam.port));
        return 0;
    }
    return EAI_NONAME;
}

// The TCP state of a connection's end as the kernel has it, or -1 when the handle is closed.
int TcpState(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    // The call fails once the descriptor is closed, and that failure is the -1 which callers count
    // as a state of its own.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0)
        return -1;
    return info.tcpi_state;
}

// Waits until the state is not the one given, or the deadline; the last state seen.
int TcpStateOtherThan(int fd, int state, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    int now = TcpState(fd);
    // Looks every 5 milliseconds. On a timeout the unchanged state is returned, so the caller has
    // to compare it and cannot take a return as proof of a change.
    while (now == state && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        now = TcpState(fd);
    }
    return now;
}

class SocketConnect : public testing::Test {
protected:
    // Clears the counters before installing the test resolver, so nothing is carried over from an
    // earlier test. TearDown must remove it again, because it is set for the whole process.
    void SetUp() override {
        g_seam = Seam();
        NerSetResolverForTests(&SeamResolver);
    }
    void TearDown() override { NerSetResolverForTests(nullptr); }

    // The script is a JSON list of steps such as send, hold or echo, and it goes after any
    // options.
    void StartPeer(const std::string& script, std::vector<std::string> more = {}) {
        more.push_back(script);
        std::string error;
        ASSERT_TRUE(m_peer.Start("tcp-script.py", more, &error)) << error;
    }

    testpeer::TestPeer m_peer;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(SocketConnect, ByNumericAddressWithoutAskingTheResolver) {
    StartPeer(R"([["send","hello\r\n"]])");
    NerSocket socket;
    ASSERT_TRUE(sockettest::ConnectPlain(socket, m_peer.Port()));
    // A numeric IPv4 address has to be used directly, without a lookup.
    EXPECT_EQ(g_seam.calls, 0);
    EXPECT_EQ(A(socket.GetAddressTextA()), "127.0.0.1");
    EXPECT_EQ(A(socket.GetPeerAddress()), "127.0.0.1");
    EXPECT_EQ(S(socket.GetPeerText()), "127.0.0.1:" + std::to_string(m_peer.Port()));
    EXPECT_EQ(A(socket.GetTlsDescription()), "plaintext");
    CStringA line;
    bool closed = false;
    ASSERT_TRUE(socket.RecvLine(line, closed, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(line), "hello");
    // Counts what came over the wire, so "hello" with its CR LF is 7 bytes though the line handed
    // out has 5.
    EXPECT_EQ(socket.GetBytesReceived(), 7u);
    NerSocketAddress local;
    ASSERT_TRUE(socket.GetLocalAddress(local, m_eErr, m_sErr));
    EXPECT_EQ(A(NerSocketAddressToText(local, false)), "127.0.0.1");
    EXPECT_NE(local.GetPort(), 0);
}

TEST_F(SocketConnect, ByNameInTheResolversOrder) {
    StartPeer(R"([["send","by name\n"]])");
    // Can be set only after StartPeer, when the peer's port is known.
    g_seam.port = m_peer.Port();
    NerSocket socket;
    ASSERT_TRUE(socket.Connect("peer.test", m_peer.Port(), false, false, 0, 5, 5, 5, nullptr, m_eErr, m_sErr))
        << S(m_sErr);
    EXPECT_EQ(g_seam.family, AF_UNSPEC) << "IPv6 allowed: any family";
    // The first address of the list refuses, so reaching the peer's port proves that Connect went
    // on to the second.
    EXPECT_EQ(socket.GetPeerSocketAddress().GetPort(), m_peer.Port());
    EXPECT_EQ(A(socket.GetHost()), "peer.test");
    CStringA line;
    bool closed = false;
    ASSERT_TRUE(socket.RecvLine(line, closed, m_eErr, m_sErr));
    EXPECT_EQ(A(line), "by name");
}

TEST_F(SocketConnect, OverIPv6) {
    StartPeer(R"([["send","six\n"]])", {"--ipv6"});
    NerSocket socket;
    ASSERT_TRUE(socket.Connect("::1", m_peer.Port(), false, false, 0, 5, 5, 5, nullptr, m_eErr, m_sErr))
        << S(m_sErr);
    // The brackets keep the colons of the address apart from a port that may follow.
    EXPECT_EQ(A(socket.GetAddressTextA()), "[::1]");
    CStringA line;
    bool closed = false;
    ASSERT_TRUE(socket.RecvLine(line, closed, m_eErr, m_sErr));
    EXPECT_EQ(A(line), "six");
}

TEST_F(SocketConnect, OnlyIPv6AddressesWhileIPv6IsNotAllowed) {
    g_seam.port = 9;
    NerSocket socket;
    // The test resolver returns an IPv6 address although IPv4 was asked for, so Connect itself has
    // to leave it out and report that nothing remains.
    socket.SetIPv6Allowed(false);
    EXPECT_FALSE(socket.Connect("v6only.test", 9, false, false, 0, 5, 5, 5, nullptr, m_eErr, m_sErr));
    EXPECT_EQ(g_seam.family, AF_INET) << "IPv6 not allowed: only IPv4 is asked for";
    EXPECT_EQ(S(m_sErr), "No IP v4 addresses when IP v6 is now allowed");
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_FALSE(socket.IsIPv6Allowed()) << "the owner's choice survives the reset of the failure";
}

TEST_F(SocketConnect, NameThatDoesNotResolve) {
    NerSocket socket;
    // The text carries both the name and the port, and the kind is the one used for network
    // failures.
    EXPECT_FALSE(socket.Connect("no.such.test", 99, false, false, 0, 5, 5, 5, nullptr, m_eErr, m_sErr));
    EXPECT_EQ(
        S(m_sErr),
        "Host not found: Server name is incorrect or No connection to Internet; name=no.such.test; port=99");
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_FALSE(socket.IsConnected());
}

TEST_F(SocketConnect, RefusedPortWithAndWithoutTimeout) {
    const int port = sockettest::RefusedPort();
    const std::string where = "127.0.0.1:" + std::to_string(port);
    NerSocket socket;
    // With a connect time-out the refusal is reported from "establishing connection"; with 0, in
    // the second call, it comes from "connecting". The two texts show that both ways of connecting
    // are covered.
    EXPECT_FALSE(socket.Connect("127.0.0.1", port, false, false, 0, 5, 5, 5, nullptr, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "[establishing connection " + where + "]: Connection refused");
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_FALSE(socket.Connect("127.0.0.1", port, false, false, 0, 0, 5, 5, nullptr, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "[connecting " + where + "]: Connection refused");
    EXPECT_EQ(m_eErr, 4u);
}

TEST_F(SocketConnect, NoAnswerWithinTheTimeout) {
    // A listener whose queue is full drops further connection requests unanswered.
    sockettest::Listener full(false, 0);
    // Takes the one place in the listener's queue, and nobody accepts it, so the next request gets
    // no answer.
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(static_cast<uint16_t>(full.Port()));
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&in), sizeof in), 0);
    NerSocket socket;
    // One second is the time allowed for connecting; the other two limits do not come into play,
    // as there is no connection to read from or write to.
    EXPECT_FALSE(socket.Connect("127.0.0.1", full.Port(), false, false, 0, 1, 5, 5, nullptr, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "Connection timeout");
    EXPECT_EQ(m_eErr, 4u);
    ::close(filler);
}

TEST_F(SocketConnect, StopRequestedThroughTheSink) {
    StartPeer(R"([["hold"]])");
    sockettest::RecordingSink sink;
    // The stop is there before Connect starts, and the peer is ready to accept, so only the stop
    // can make this fail. It has an error kind of its own, 13, where network failures have 4.
    sink.RequestStop(false, "the test");
    NerSocket socket;
    EXPECT_FALSE(socket.Connect("127.0.0.1", m_peer.Port(), false, false, 0, 5, 5, 5, &sink, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 13u);
    EXPECT_EQ(S(m_sErr), "stopped by the test");
}

TEST_F(SocketConnect, DeferredStopShortensEveryTimeout) {
    StartPeer(R"([["hold"]])");
    sockettest::RecordingSink sink;
    // Must come before the stop request: inside a no-stop section the request is put off, so
    // Connect still succeeds instead of failing as in the test above.
    sink.BeginNoStop();
    sink.RequestStop(false, "the test");
    ASSERT_TRUE(sink.IsStopDeferred());
    NerSocket socket;
    ASSERT_TRUE(
        socket.Connect("127.0.0.1", m_peer.Port(), false, false, 0, 60, 60, 60, &sink, m_eErr, m_sErr))
        << S(m_sErr);
    // Asks the kernel for the values in force. The 60 seconds passed to Connect must have been cut
    // to 10 in both directions, so a task that is to stop does not wait the full time.
    timeval tv{};
    socklen_t length = sizeof tv;
    ASSERT_EQ(::getsockopt(socket.GetHandle(), SOL_SOCKET, SO_RCVTIMEO, &tv, &length), 0);
    EXPECT_EQ(tv.tv_sec, 10);
    ASSERT_EQ(::getsockopt(socket.GetHandle(), SOL_SOCKET, SO_SNDTIMEO, &tv, &length), 0);
    EXPECT_EQ(tv.tv_sec, 10);
}

TEST_F(SocketConnect, RetriesRefusalsButNotStops) {
    g_seam.port = sockettest::RefusedPort();
    NerSocket socket;
    EXPECT_FALSE(socket.ConnectWithRetries("refused.test", g_seam.port, false, false, 0, 3, 1, 5, 5, nullptr,
                                           m_eErr, m_sErr));
    // One lookup for each attempt: the 3 passed in is the number of attempts, not of repeats after
    // the first.
    EXPECT_EQ(g_seam.calls, 3);
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_NE(S(m_sErr).find("Connection refused"), std::string::npos) << S(m_sErr);

    g_seam.calls = 0;
    sockettest::RecordingSink sink;
    sink.RequestStop(true, "the test");
    EXPECT_FALSE(socket.ConnectWithRetries("refused.test", g_seam.port, false, false, 0, 3, 1, 5, 5, &sink,
                                           m_eErr, m_sErr));
    // The stop ends the loop after the first attempt, and its own error kind is reported in place
    // of the refusal.
    EXPECT_EQ(g_seam.calls, 1);
    EXPECT_EQ(m_eErr, 13u);

    // A failure of another kind is not retried either.
    g_seam.calls = 0;
    EXPECT_FALSE(
        socket.ConnectWithRetries("no.such.test", 1, false, false, 0, 3, 1, 5, 5, nullptr, m_eErr, m_sErr));
    EXPECT_EQ(g_seam.calls, 3) << "a name that does not resolve is a network failure, retried";
}

// The read gets a limit of 90 seconds and the peer sends nothing, so only the abort can end it
// early.
TEST_F(SocketConnect, AbortFromAnotherThreadEndsABlockedReceiveAtOnce) {
    StartPeer(R"([["hold"]])");
    NerSocket socket;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(socket.Connect("127.0.0.1", m_peer.Port(), false, false, 0, 5, 90, 90, nullptr, eErr, sErr));
    // Shared by the two threads. It must be set before the join, or the aborting thread would loop
    // forever.
    std::atomic<bool> done{false};
    std::thread aborter([&] {
        // Nothing happens while no call blocks, so the abort is repeated until the read ends.
        while (!done.load()) {
            socket.AbortBlockingCall();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const auto started = std::chrono::steady_clock::now();
    CStringA line;
    bool closed = false;
    const bool ok = socket.RecvLine(line, closed, m_eErr, m_sErr);
    done.store(true);
    aborter.join();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_FALSE(ok);
    // The text is built from the outside in: the line read adds its own words before those of the
    // receive, which name the address and the reason.
    EXPECT_EQ(S(m_sErr), "receiving line: [receiving data 127.0.0.1:" + std::to_string(m_peer.Port()) +
                             "]: Interrupted");
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_FALSE(socket.IsConnected()) << "the owner closed it after the failed read";
    EXPECT_LT(waited, std::chrono::seconds(30)) << "the 90-second time-out did not end it";
}

// The same abort loop as in the test before, but with the guard set it must have no effect. The
// read then ends by its short limit, and the error says "Time out" where it said "Interrupted"
// there.
TEST_F(SocketConnect, TheAbortGuardKeepsAConnectionFromBeingTornDown) {
    StartPeer(R"([["hold"]])");
    NerSocket socket;
    ASSERT_TRUE(sockettest::ConnectPlain(socket, m_peer.Port(), 1));
    socket.SetAbortGuard(true);
    std::atomic<bool> done{false};
    std::thread aborter([&] {
        while (!done.load()) {
            socket.AbortBlockingCall();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    uint8_t byte = 0;
    bool closed = false;
    EXPECT_FALSE(socket.RecvByte(byte, closed, m_eErr, m_sErr));
    done.store(true);
    aborter.join();
    EXPECT_EQ(S(m_sErr), "[receiving data 127.0.0.1:" + std::to_string(m_peer.Port()) + "]: Time out")
        << "the read ran into its own time-out";
}

TEST_F(SocketConnect, AbortWithoutABlockedCallDoesNothing) {
    StartPeer(R"([["send","still here\n"],["hold"]])");
    NerSocket socket;
    ASSERT_TRUE(sockettest::ConnectPlain(socket, m_peer.Port()));
    // An abort is not remembered for later: with no call blocking, the connection stays open and
    // the next read works as usual.
    socket.AbortBlockingCall();
    ASSERT_TRUE(socket.IsConnected());
    CStringA line;
    bool closed = false;
    ASSERT_TRUE(socket.RecvLine(line, closed, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(line), "still here");
}

TEST_F(SocketConnect, MoveToHandsTheConnectionOver) {
    StartPeer(R"([["send","moved\n"]])");
    NerSocket source, target;
    ASSERT_TRUE(sockettest::ConnectPlain(source, m_peer.Port()));
    // The whole connection goes to the target, with its address text and port. The source is left
    // unconnected, with port 0 and IPv6 not allowed.
    source.MoveTo(target);
    EXPECT_FALSE(source.IsConnected());
    EXPECT_FALSE(source.IsIPv6Allowed());
    EXPECT_EQ(source.m_nPort, 0);
    ASSERT_TRUE(target.IsConnected());
    EXPECT_EQ(target.m_nPort, m_peer.Port());
    EXPECT_EQ(A(target.GetAddressTextA()), "127.0.0.1");
    CStringA line;
    bool closed = false;
    ASSERT_TRUE(target.RecvLine(line, closed, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(line), "moved");
}

TEST_F(SocketConnect, AcceptedConnectionIsNamedByThePeersAddress) {
    sockettest::Listener listener;
    NerSocket client;
    // The connect finishes before anybody accepts, because the kernel completes it from the
    // listening queue; that is why one thread is enough here.
    ASSERT_TRUE(sockettest::ConnectPlain(client, listener.Port()));
    NerSocket served;
    ASSERT_TRUE(listener.AcceptInto(served));
    EXPECT_EQ(A(served.GetHost()), "127.0.0.1");
    EXPECT_EQ(A(served.GetPeerAddress()), "127.0.0.1");
    EXPECT_EQ(served.m_nPort, 0) << "the listening side sets the port";
    served.SetServerConnectionMark(true);
    EXPECT_TRUE(served.HasServerConnectionMark());
    ASSERT_TRUE(client.SendLine("over", m_eErr, m_sErr));
    CStringA line;
    bool closed = false;
    ASSERT_TRUE(served.RecvLine(line, closed, m_eErr, m_sErr));
    EXPECT_EQ(A(line), "over");
    served.Shutdown(true);
    EXPECT_FALSE(served.IsConnected());
    // Reset clears the server mark, so an object used again does not carry it into its next
    // connection.
    served.Reset();
    EXPECT_FALSE(served.HasServerConnectionMark());
}

TEST_F(SocketConnect, GracefulCloseEndsWhenThePeerCloses) {
    // The echo peer closes its end when it sees this one close, which lets the wait in Close
    // finish early.
    StartPeer(R"([["echo"]])");
    NerSocket socket;
    ASSERT_TRUE(sockettest::ConnectPlain(socket, m_peer.Port()));
    const auto started = std::chrono::steady_clock::now();
    socket.Close(false);
    EXPECT_FALSE(socket.IsConnected());
    // The drain waits up to 9 seconds for a peer that neither sends nor closes; this one closes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_TRUE(m_peer.WaitForLine("CLOSED"));
}

TEST_F(SocketConnect, AGracefulCloseOverUnreadBytesLeavesALateReaderTheWholeAnswerAndAnOrderlyEnd) {
    sockettest::Listener listener;
    // The reader's small window keeps most of the answer in the closing side's send queue when
    // the close begins, where a reset throws it away.
    const int peer = sockettest::RawLoopbackClient(listener.Port(), 16384);
    ASSERT_GE(peer, 0);
    NerSocket served;
    // From here on the request is sent to the served end and left unread. Closing a TCP socket
    // with unread bytes makes the kernel send a reset, which would throw away what is still
    // queued, so Close has to deal with them first.
    ASSERT_TRUE(listener.AcceptInto(served));
    // A request body the server refuses without reading it.
    const std::string body(16384, 'b');
    ASSERT_EQ(static_cast<ssize_t>(body.size()), ::send(peer, body.data(), body.size(), 0));
    // The buffer is twice the answer's size, so the sends below can finish while the peer reads
    // nothing. The reader starts only later on this same thread, and a send that blocked would
    // wait for it in vain.
    ASSERT_TRUE(served.SetSendBufferAndNoDelay(256 * 1024, true, m_eErr, m_sErr)) << S(m_sErr);
    std::string answer(128 * 1024, '\0');
    // The first term alone repeats every 4096 bytes, since 11 times 4096 is a multiple of 256. The
    // second adds 1 for each block, so byte 0 is 0 and byte 4096 is 1, and a lost or swapped block
    // does not go unnoticed.
    for (size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<char>(i * 11 + i / 4096);
    ASSERT_TRUE(served.SendData(answer.data(), static_cast<uint32_t>(answer.size()), m_eErr, m_sErr))
        << S(m_sErr);
    ASSERT_TRUE(served.Flush(m_eErr, m_sErr)) << S(m_sErr);
    // Taken before the close begins, because Close gives the handle up while this thread still
    // wants to watch its state.
    const int handle = served.GetHandle();
    // Runs on its own thread, because a graceful close waits for the peer, and the peer is read by
    // this thread.
    std::thread closer([&] { served.Close(false); });
    // The reader begins once the close has: the served end is half-closed, or gone.
    EXPECT_NE(TCP_ESTABLISHED, TcpStateOtherThan(handle, TCP_ESTABLISHED, std::chrono::seconds(30)));
    std::string got;
    char buffer[4096];
    ssize_t n;
    // Ends with 0 at an orderly close and with -1 at a reset, and the last check tells the two
    // apart.
    while ((n = ::recv(peer, buffer, sizeof buffer, 0)) > 0)
        got.append(buffer, static_cast<size_t>(n));
    // Saved at once, before the calls below can change errno.
    const int error = n < 0 ? errno : 0;
    EXPECT_EQ(answer.size(), got.size());
    EXPECT_TRUE(got == answer) << "the answer came changed";
    EXPECT_EQ(0, n) << "the answer ended in " << std::strerror(error) << ", not in the peer's close";
    ::close(peer);
    closer.join();
    EXPECT_FALSE(served.IsConnected());
}

TEST_F(SocketConnect, AStoppedConnectionsCloseResetsItWithoutWaitingForThePeer) {
    // A peer that neither reads nor closes, as an idle desktop session; the stop comes before
    // the close, or while the close waits for the peer.
    for (const bool duringTheWait : {false, true}) {
        // Names the round in every failure message, as both rounds run through the same lines.
        SCOPED_TRACE(duringTheWait ? "a stop while the close waits" : "a stop before the close");
        sockettest::Listener listener;
        const int peer = sockettest::RawLoopbackClient(listener.Port());
        ASSERT_GE(peer, 0);
        NerSocket served;
        ASSERT_TRUE(listener.AcceptInto(served));
        // These three bytes are never read by the served end.
        ASSERT_EQ(3, ::send(peer, "abc", 3, 0));
        if (!duringTheWait)
            served.StopGracefulClose();
        // The close is put on another thread so that this one can stop it in the middle of its
        // wait.
        std::thread closer([&] { served.Close(false); });
        if (duringTheWait) {
            // The close has begun its wait once the peer reads the end of the stream.
            char b = 0;
            // Blocks until the served end has sent its end of stream, so the stop that follows
            // really falls into the wait and not before it.
            ASSERT_EQ(0, ::recv(peer, &b, 1, 0)) << std::strerror(errno);
            served.StopGracefulClose();
        }
        // A close that waited would end by itself after 9 seconds, and without a reset.
        const int state = TcpStateOtherThan(peer, duringTheWait ? TCP_CLOSE_WAIT : TCP_ESTABLISHED,
                                            std::chrono::seconds(6));
        EXPECT_EQ(TCP_CLOSE, state) << "the peer's connection was not reset";
        // Only this round can tell from the read: the peer has not seen an end of stream yet, so
        // its first receive after the three bytes it sent must report the reset.
        if (!duringTheWait) {
            char b = 0;
            const ssize_t n = ::recv(peer, &b, 1, 0);
            const int error = n < 0 ? errno : 0;
            EXPECT_EQ(-1, n) << "the peer read an end of the stream, not a reset";
            EXPECT_EQ(ECONNRESET, error) << std::strerror(error);
        }
        closer.join();
        EXPECT_FALSE(served.IsConnected());
        ::close(peer);
    }
}

TEST_F(SocketConnect, AResetSocketClosesGracefullyAgainAfterAStop) {
    sockettest::Listener listener;
    NerSocket served;
    // Set on a socket that has no connection yet, so the stop is still in the object when Reset is
    // called. If Reset did not clear it, the next connection would be closed by a reset.
    served.StopGracefulClose();
    served.Reset();
    const int peer = sockettest::RawLoopbackClient(listener.Port());
    ASSERT_GE(peer, 0);
    ASSERT_TRUE(listener.AcceptInto(served));
    // On its own thread, since the graceful close waits for the peer, which closes only after its
    // read below.
    std::thread closer([&] { served.Close(false); });
    char b = 0;
    EXPECT_EQ(0, ::recv(peer, &b, 1, 0)) << "an orderly end, not " << std::strerror(errno);
    ::close(peer);
    // Comes after the peer has closed; joined earlier, the closing thread would sit out its full
    // wait.
    closer.join();
}

} // namespace
