// The buffered readers and writers against a scripted peer that answers in odd pieces, stalls,
// closes in the middle, or goes away while the client writes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "portable/net/ner-socket.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_peer.h"

namespace {

using sockettest::S;
using testutil::A;

// Runs the socket class against a peer process driven by a small script, so that each test decides
// which bytes come, when they pause and how the connection ends. A test connects first, then calls
// the socket and checks the result, the error text and the error code, as well as what stays
// buffered or connected afterwards. The error and line fields are shared by successive calls
// within one test, and gtest builds a new fixture for each. Some tests make a socket of their own,
// where they need other time-outs, a second connection or none at all.
class SocketIo : public testing::Test {
protected:
    // The peer runs the script; the socket is connected to it with the time-out.
    void Connect(const std::string& script, int timeout = 10) {
        // A fatal assertion needs a function returning void, so failures are reported here and not
        // through a return value.
        std::string error;
        ASSERT_TRUE(m_peer.Start("tcp-script.py", {script}, &error)) << error;
        ASSERT_TRUE(sockettest::ConnectPlain(m_socket, m_peer.Port(), timeout));
    }
    // The address as the socket writes it into its error texts. It takes the port from the running
    // peer, so call it after Connect.
    std::string Where() const { return "127.0.0.1:" + std::to_string(m_peer.Port()); }

    testpeer::TestPeer m_peer;
    NerSocket m_socket;
    DWORD m_eErr = 0;
    CStringW m_sErr;
    CStringA m_line;
    // Tells the end of the stream apart from an empty line: RecvLine succeeds in both cases, and
    // only this flag differs.
    bool m_closed = false;
};

TEST_F(SocketIo, LinesArrivingInOddPieces) {
    // The raw literals hand the backslash escapes to the script untouched. The first line is
    // spread over three sends, "ab", "c\r" and "\r\n", so the reader must join pieces and drop
    // both carriage returns to give "abc". The third send also carries a whole second line, an
    // empty one and the start of "tail".
    Connect(
        R"([["send","ab"],["sleep",50],["send","c\r"],["sleep",50],["send","\r\nsecond\n\nta"],["sleep",50],)"
        R"(["send","il"],["close"]])");
    // "tail" has no newline, so the end of the stream completes it and sets the flag at once. A
    // further read still succeeds, with an empty line and the flag set again.
    struct Step {
        const char* line;
        bool closed;
    } const steps[] = {{"abc", false}, {"second", false}, {"", false}, {"tail", true}, {"", true}};
    for (const Step& step : steps) {
        ASSERT_TRUE(m_socket.RecvLine(m_line, m_closed, m_eErr, m_sErr)) << S(m_sErr);
        EXPECT_EQ(A(m_line), step.line);
        EXPECT_EQ(m_closed, step.closed) << step.line;
    }
}

TEST_F(SocketIo, LineOfTheLongestLengthAndOneMore) {
    // The limit counts the characters before the newline: 32768 pass, 32769 do not.
    Connect(R"([["send-repeat","x",32768],["send","\n"],["send-repeat","y",32769],["send","\n"],["hold"]])");
    ASSERT_TRUE(m_socket.RecvLine(m_line, m_closed, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(m_line.GetLength(), 32768);
    EXPECT_FALSE(m_socket.RecvLine(m_line, m_closed, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "line too long");
    EXPECT_EQ(m_eErr, 9u);
    // Even after the failure the line holds no more than the limit.
    EXPECT_EQ(m_line.GetLength(), 32768);
}

TEST_F(SocketIo, ExactReadCutShortByTheEnd) {
    Connect(R"([["send","abcd"],["close"]])");
    // Ten bytes asked for and one for the closing zero. The fill with 'z' exposes a missing zero:
    // the string compare would then run on past "abcd".
    char buffer[11];
    std::memset(buffer, 'z', sizeof buffer);
    EXPECT_FALSE(m_socket.RecvExact(buffer, 10, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "Premature EOF. Received 4 bytes out of 10");
    EXPECT_EQ(m_eErr, 4u);
    // The zero follows the four bytes received, not the ten requested, so a short read still
    // leaves a proper string.
    EXPECT_STREQ(buffer, "abcd");
}

TEST_F(SocketIo, ExactReadEndsWithAZero) {
    Connect(R"([["send","0123456789"],["hold"]])");
    // The buffer must have room for one byte more than the count passed: six digits and the zero.
    char buffer[7];
    std::memset(buffer, 'z', sizeof buffer);
    ASSERT_TRUE(m_socket.RecvExact(buffer, 6, m_eErr, m_sErr));
    EXPECT_STREQ(buffer, "012345");
    // The read took in all ten digits and handed out six; the other four wait for the next reader.
    EXPECT_EQ(m_socket.GetRecvBufferedCount(), 4u);
}

TEST_F(SocketIo, BodyTakesTheBufferedBytesFirst) {
    Connect(R"([["send","HEAD\nabcde"],["sleep",100],["send","fgh"],["close"]])");
    ASSERT_TRUE(m_socket.RecvLine(m_line, m_closed, m_eErr, m_sErr));
    // The body's bytes may arrive with the line or after it.
    CStringA body;
    ASSERT_TRUE(m_socket.RecvBody(3, body, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(body), "abc");
    // Each call replaces the body: the result is "de", not "abcde".
    ASSERT_TRUE(m_socket.RecvBody(2, body, m_eErr, m_sErr));
    EXPECT_EQ(A(body), "de");
    // Ten bytes are wanted, but only "fgh" comes before the close.
    EXPECT_FALSE(m_socket.RecvBody(10, body, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "socket closed while receiving message body");
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_EQ(A(body), "fgh") << "the bytes received stay";
}

TEST_F(SocketIo, BufferedBytesServeABodyWithoutAnotherRead) {
    // One write of the peer arrives whole: the line's read buffers the five bytes behind it.
    Connect(R"([["send","HEAD\nabcde"],["hold"]])");
    ASSERT_TRUE(m_socket.RecvLine(m_line, m_closed, m_eErr, m_sErr));
    ASSERT_EQ(m_socket.GetRecvBufferedCount(), 5u);
    CStringA body;
    ASSERT_TRUE(m_socket.RecvBody(3, body, m_eErr, m_sErr));
    EXPECT_EQ(A(body), "abc");
    // Five buffered less three taken. The peer sends nothing more, so the body came from the
    // buffer alone.
    EXPECT_EQ(m_socket.GetRecvBufferedCount(), 2u);
}

TEST_F(SocketIo, BodyAndTextLimits) {
    Connect(R"([["hold"]])");
    CStringA body;
    // 256 MiB exactly is the first length refused; one byte less is accepted in the next test. The
    // peer stays silent, so the refusal rests on the length alone.
    EXPECT_FALSE(m_socket.RecvBody(268435456, body, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "chunk too long: 268435456");
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_TRUE(m_socket.IsConnected()) << "nothing was read";
}

// A length is the peer's word: a body announced at nearly 256 MiB, of which ten bytes come, costs
// no more memory than what came; a large body that does come arrives whole, byte for byte.
TEST_F(SocketIo, ABodyHoldsOnlyWhatArrived) {
    Connect(R"([["send","0123456789"],["close"]])");
    CStringA body;
    // One below the refused length, so the call passes the length check and really reads.
    EXPECT_FALSE(m_socket.RecvBody(268435455, body, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "socket closed while receiving message body");
    EXPECT_EQ(A(body), "0123456789");
    // A bound of 1 MiB leaves the buffer room to grow in steps, yet lies far below the announced
    // length.
    EXPECT_LT(body.GetAllocLength(), 1 << 20) << "room for the announced length was taken";

    testpeer::TestPeer peer;
    std::string error;
    ASSERT_TRUE(peer.Start("tcp-script.py", {R"([["send-repeat","b",300001],["hold"]])"}, &error)) << error;
    NerSocket socket;
    ASSERT_TRUE(sockettest::ConnectPlain(socket, peer.Port(), 10));
    // The body still holds the ten digits of the failed read. They are replaced, hence a length of
    // 300001 and not 300011.
    ASSERT_TRUE(socket.RecvBody(300001, body, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(body.GetLength(), 300001);
    EXPECT_EQ(A(body), std::string(300001, 'b'));
}

TEST_F(SocketIo, TillTheEndAppends) {
    Connect(R"([["send-repeat","q",100000],["close"]])");
    // Unlike RecvBody, this reader keeps what the string already holds: 7 characters of "before:"
    // and then the 100000 received. Here the peer's close is the normal end, not an error.
    CStringA text("before:");
    ASSERT_TRUE(m_socket.RecvTillTheEnd(text, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(text.GetLength(), 7 + 100000);
    EXPECT_EQ(A(text.Left(8)), "before:q");
}

TEST_F(SocketIo, ReadThatWaitsOutTheTimeout) {
    // The peer holds the connection open, so only the time-out can end the read; the short one
    // keeps the test quick.
    Connect(R"([["hold"]])", 1);
    uint8_t byte = 0;
    EXPECT_FALSE(m_socket.RecvByte(byte, m_closed, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "[receiving data " + Where() + "]: Time out");
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_FALSE(m_socket.IsConnected()) << "a failed read closes";
}

TEST_F(SocketIo, FirstDataTimeoutRulesAfterTheFirstBytes) {
    // The peer pauses 2 seconds after the first byte; the receive time-out is 1 second.
    for (uint32_t firstData : {6u, 0u}) {
        testpeer::TestPeer peer;
        std::string error;
        ASSERT_TRUE(peer.Start("tcp-script.py", {R"([["send","a"],["sleep",2000],["send","b\n"],["hold"]])"},
                               &error));
        NerSocket socket;
        // Six seconds outlast the pause of two, so "a" and "b\n" join to "ab". Zero leaves the
        // receive time-out of one second in force, and the read fails during the pause.
        socket.SetFirstDataRecvTimeout(firstData);
        DWORD eErr = 0;
        CStringW sErr;
        // Connects directly, as the receive time-out must be one second here while the other
        // time-outs are five.
        ASSERT_TRUE(socket.Connect("127.0.0.1", peer.Port(), false, false, 0, 5, 5, 1, nullptr, eErr, sErr));
        CStringA line;
        bool closed = false;
        const bool ok = socket.RecvLine(line, closed, eErr, sErr);
        if (firstData != 0) {
            EXPECT_TRUE(ok) << S(sErr);
            EXPECT_EQ(A(line), "ab");
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(S(sErr).find("Time out"), std::string::npos) << S(sErr);
        }
    }
}

TEST_F(SocketIo, PeerGoneWhileWritingFailsTheWriteNotTheProgram) {
    // The peer takes 1000 bytes and resets. On POSIX systems a write to such a connection can
    // raise SIGPIPE, which ends the process by default; here it has to come back as an ordinary
    // error.
    Connect(R"([["recv",1000],["reset"]])");
    std::vector<char> big(16 << 20, 'w');
    bool failed = false;
    // The first writes may still fit the kernel's buffers; the reset makes a later one fail.
    for (int i = 0; i < 8 && !failed; ++i)
        failed = !m_socket.SendData(big.data(), static_cast<uint32_t>(big.size()), m_eErr, m_sErr);
    ASSERT_TRUE(failed);
    const std::string text = S(m_sErr);
    // Searching backwards from position 0 tests for a prefix; the number after "send-len=" is left
    // open because it depends on how much went out.
    EXPECT_EQ(
        text.rfind("[sending data " + Where() + "]: Connection was reset by remote machine: send-len=", 0),
        0u)
        << text;
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_TRUE(m_socket.IsConnected()) << "a failed write leaves the socket to its owner";
}

TEST_F(SocketIo, BytesWaitInTheSendBufferUntilTheLineFlushesThem) {
    // Seven bytes are awaited: three single ones, "yz" and the line end that SendLine adds. The
    // peer reports them in hex.
    Connect(R"([["recv",7],["report"],["hold"]])");
    for (char c : std::string("xxx"))
        ASSERT_TRUE(m_socket.SendByte(static_cast<uint8_t>(c), m_eErr, m_sErr));
    // SendByte only stores. SendLine appends to the same buffer and then sends it all, which keeps
    // the bytes in order.
    EXPECT_FALSE(m_socket.IsSendBufferEmpty());
    ASSERT_TRUE(m_socket.SendLine("yz", m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(m_socket.IsSendBufferEmpty());
    std::string got;
    ASSERT_TRUE(m_peer.WaitForLine("GOT ", &got));
    EXPECT_EQ(got, "GOT 787878797a0d0a") << "xxxyz CR LF";
    EXPECT_EQ(m_socket.GetBytesSent(), 7u);
}

TEST_F(SocketIo, RefusedProgressEndsTheReadAndCloses) {
    Connect(R"([["send","one\n"],["sleep",100],["send","two and more\n"],["hold"]])");
    sockettest::RecordingSink sink;
    sink.m_bReportSocketBytes = true;
    // The first line brings the total to 4, below the limit. The second adds 13 and makes 17, so
    // the sink refuses.
    sink.m_nRefuseAfter = 8;
    m_socket.SetProgress(&sink);
    ASSERT_TRUE(m_socket.RecvLine(m_line, m_closed, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(sink.m_nSocketBytes, 4u);
    EXPECT_FALSE(m_socket.RecvLine(m_line, m_closed, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "receiving line: the sink has seen enough");
    EXPECT_EQ(m_eErr, 13u);
    EXPECT_FALSE(m_socket.IsConnected());
    // The refused bytes are counted too: the sink was told of them before it could say no.
    EXPECT_EQ(sink.m_nLastTotal, 17);
}

TEST_F(SocketIo, NonBlockingSendGrowsItsBufferWhileThePeerStalls) {
    // 8388608 bytes, the same number the peer's script waits for; change both together.
    const uint32_t size = 8u << 20;
    Connect(R"([["sleep",1000],["recv",8388608],["send","all in\n"],["hold"]])");
    ASSERT_TRUE(m_socket.SetBlocking(false, m_eErr, m_sErr));
    m_socket.m_bNonBlockingSend = true;
    std::vector<char> data(size, 'n');
    // In this mode success means sent or stored, not delivered: what the kernel does not take at
    // once stays in the socket's own buffer for NonBlockFlush.
    ASSERT_TRUE(m_socket.SendData(data.data(), size, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_FALSE(m_socket.IsSendBufferEmpty()) << "the peer reads nothing yet";
    bool done = false;
    // The bound on the rounds keeps a flush that never finishes from hanging the test.
    for (int rounds = 0; !done && rounds < 10000; ++rounds) {
        bool wantRead = false, wantWrite = false;
        ASSERT_TRUE(m_socket.NonBlockFlush(wantRead, wantWrite, done, m_eErr, m_sErr)) << S(m_sErr);
        if (!done) {
            EXPECT_FALSE(m_socket.IsSendBufferEmpty()) << "done only when empty";
            bool readable = false, writable = false;
            // Waits for room to write; without it the loop would use up its rounds while the peer
            // still sleeps.
            ASSERT_TRUE(m_socket.WaitReadWrite(false, true, readable, writable, -1, m_eErr, m_sErr));
        }
    }
    ASSERT_TRUE(done);
    EXPECT_TRUE(m_socket.IsSendBufferEmpty());
    EXPECT_EQ(m_socket.GetBytesSent(), size);
    // Back to blocking mode, so that RecvLine can wait for the answer. The peer gives it only
    // after all bytes have reached it, which shows that none were lost.
    ASSERT_TRUE(m_socket.SetBlocking(true, m_eErr, m_sErr));
    m_socket.m_bNonBlockingSend = false;
    ASSERT_TRUE(m_socket.RecvLine(m_line, m_closed, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(m_line), "all in");
}

TEST_F(SocketIo, PeekLeavesTheBytesForTheReaders) {
    Connect(R"([["send","GET / HTTP/1.1\n"],["hold"]])");
    char buffer[6];
    ASSERT_TRUE(m_socket.Peek(buffer, 5, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_STREQ(buffer, "GET /");
    ASSERT_TRUE(m_socket.RecvLine(m_line, m_closed, m_eErr, m_sErr));
    // The line is complete, with the five bytes already peeked at its front.
    EXPECT_EQ(A(m_line), "GET / HTTP/1.1");
}

TEST_F(SocketIo, PeekAtAClosedConnection) {
    Connect(R"([["close"]])");
    char buffer[5];
    // A close with nothing to look at is a failure here, whereas RecvLine reports it as success
    // with the flag set.
    EXPECT_FALSE(m_socket.Peek(buffer, 4, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "Connection closed");
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_FALSE(m_socket.IsConnected());
}

TEST_F(SocketIo, PeekRecvByteLooksWithoutWaiting) {
    Connect(R"([["sleep",300],["send","abc"],["hold"]])");
    uint8_t byte = 0;
    bool mayRead = true, wantRead = false, wantWrite = false;
    // Nothing has come yet: the look asks to be told when the socket can be read.
    ASSERT_TRUE(m_socket.PeekRecvByte(0, &byte, m_closed, mayRead, wantRead, wantWrite, m_eErr, m_sErr))
        << S(m_sErr);
    EXPECT_TRUE(wantRead);
    bool readable = false, writable = false;
    ASSERT_TRUE(m_socket.WaitReadWrite(true, false, readable, writable, -1, m_eErr, m_sErr));
    EXPECT_TRUE(readable);
    std::string seen;
    // The offset counts from the first unread byte and takes nothing away, so 0, 1 and 2 give "a",
    // "b" and "c".
    for (uint32_t at = 0; at < 3; ++at) {
        mayRead = true;
        ASSERT_TRUE(m_socket.PeekRecvByte(at, &byte, m_closed, mayRead, wantRead, wantWrite, m_eErr, m_sErr));
        ASSERT_FALSE(wantRead) << at;
        seen += static_cast<char>(byte);
    }
    EXPECT_EQ(seen, "abc");
    // Offset 3 is the first one past "abc". Without leave to read, the call can only answer that
    // it needs more data.
    mayRead = false;
    ASSERT_TRUE(m_socket.PeekRecvByte(3, &byte, m_closed, mayRead, wantRead, wantWrite, m_eErr, m_sErr));
    EXPECT_TRUE(wantRead) << "past the data without leave to read";
    char taken[4];
    ASSERT_TRUE(m_socket.RecvExact(taken, 3, m_eErr, m_sErr));
    EXPECT_STREQ(taken, "abc") << "peeked bytes are read afterwards";
}

TEST_F(SocketIo, MisusesOfTheNonBlockingCalls) {
    Connect(R"([["hold"]])");
    bool a = false, b = false, done = false;
    EXPECT_FALSE(m_socket.NonBlockFlush(a, b, done, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "NonBlockFlush does not supported in blocking mode");
    EXPECT_EQ(m_eErr, 6u);
    // With neither direction asked for, the wait is refused, although the connection itself is
    // good.
    EXPECT_FALSE(m_socket.WaitReadWrite(false, false, a, b, -1, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "Wrong select with want read and want write both false");
    EXPECT_EQ(m_eErr, 6u);
}

// The options of the multiplexing mode on a live connection: the send buffer shrinks to the
// system's least (Linux keeps a floor above 1 byte), no-delay goes on, and the blocking mode
// is the handle's own.
TEST_F(SocketIo, SendBufferNoDelayAndBlockingMode) {
    Connect(R"([["hold"]])");
    // Only the direction of the change is checked, as the system and not the caller settles the
    // final size.
    int before = 0, after = 0;
    ASSERT_TRUE(m_socket.GetSendBufferSize(before, m_eErr, m_sErr)) << S(m_sErr);
    ASSERT_TRUE(m_socket.SetSendBufferAndNoDelay(1, true, m_eErr, m_sErr)) << S(m_sErr);
    ASSERT_TRUE(m_socket.GetSendBufferSize(after, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_GT(after, 0);
    EXPECT_LT(after, before);
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    // Asks the kernel through the handle, so the check does not depend on what the class believes
    // it has set.
    ASSERT_EQ(::getsockopt(m_socket.GetHandle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    // Goes through the change both ways, off to on and back.
    for (const bool blocking : {false, true, false}) {
        ASSERT_TRUE(m_socket.SetBlocking(blocking, m_eErr, m_sErr)) << S(m_sErr);
        EXPECT_EQ((::fcntl(m_socket.GetHandle(), F_GETFL) & O_NONBLOCK) == 0, blocking);
    }
}

// Every step of the multiplexing mode names itself when the socket has no connection, and a
// wait on such a socket fails at once instead of waiting on nothing for ever.
TEST_F(SocketIo, MultiplexingStepsOnASocketWithoutConnection) {
    NerSocket socket;
    int size = 0;
    bool readable = false, writable = false;
    // The step's name serves twice: as the label of the case and as part of the error text
    // expected below.
    struct Case {
        const char* step;
        std::function<bool()> call;
    } const cases[] = {
        {"getting SO_SNDBUF option", [&] { return socket.GetSendBufferSize(size, m_eErr, m_sErr); }},
        {"setting SO_SNDBUF option", [&] { return socket.SetSendBufferAndNoDelay(1, true, m_eErr, m_sErr); }},
        {"setting blocking mode", [&] { return socket.SetBlocking(false, m_eErr, m_sErr); }},
        {"select on socket",
         [&] { return socket.WaitReadWrite(true, true, readable, writable, -1, m_eErr, m_sErr); }},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that an error left by the case before cannot pass for this
        // one's.
        m_eErr = 0;
        m_sErr.Empty();
        EXPECT_FALSE(c.call()) << c.step;
        // With no connection the host is empty and the port 0, which gives for example "[setting
        // blocking mode :0]: Bad socket descriptor".
        EXPECT_EQ(S(m_sErr), std::string("[") + c.step + " :0]: Bad socket descriptor");
        EXPECT_EQ(m_eErr, 6u) << c.step;
    }
    EXPECT_FALSE(readable || writable);
}

// The wait of the multiplexing mode: a second socket that becomes readable ends it with
// neither direction of the connection ready; a stop request ends it between its slices.
TEST_F(SocketIo, WaitEndsOnTheOtherSocketAndOnAStop) {
    Connect(R"([["hold"]])");
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Both start as true, so the checks below show that the wait clears them itself.
    bool readable = true, writable = true;
    // Writes from a second thread, since this one is blocked in the wait by then.
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(::write(pair[1], "x", 1), 1);
    });
    ASSERT_TRUE(m_socket.WaitReadWrite(true, false, readable, writable, pair[0], m_eErr, m_sErr))
        << S(m_sErr);
    writer.join();
    EXPECT_FALSE(readable);
    EXPECT_FALSE(writable);
    // With the other socket quiet again, the connection's own readiness ends the wait.
    char taken = 0;
    // The byte has to be taken out first; otherwise the other socket would still be readable and
    // could end the next wait as well.
    ASSERT_EQ(::read(pair[0], &taken, 1), 1);
    ASSERT_TRUE(m_socket.WaitReadWrite(true, true, readable, writable, pair[0], m_eErr, m_sErr));
    EXPECT_TRUE(writable);
    EXPECT_FALSE(readable) << "the peer sent nothing";
    ::close(pair[0]);
    ::close(pair[1]);

    sockettest::RecordingSink sink;
    m_socket.SetProgress(&sink);
    // The peer is silent and no other socket is given, so only the stop request can end this wait.
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sink.RequestStop(false, "test");
    });
    EXPECT_FALSE(m_socket.WaitReadWrite(true, false, readable, writable, -1, m_eErr, m_sErr));
    stopper.join();
    EXPECT_EQ(m_eErr, 13u) << S(m_sErr);
    EXPECT_EQ(S(m_sErr), "stopped by test");
    // The sink is a local and dies before the fixture's socket, so the socket must let go of it
    // here.
    m_socket.SetProgress(nullptr);
}

TEST_F(SocketIo, ReadOnAClosedSocket) {
    NerSocket socket;
    uint8_t byte = 0;
    // This socket never had a connection, yet it gives the same answer as a closed one, and no
    // peer is needed.
    EXPECT_FALSE(socket.RecvByte(byte, m_closed, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "socket has closed, please retry");
    EXPECT_EQ(m_eErr, 4u);
}

} // namespace
