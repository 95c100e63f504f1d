// The two-socket pump between two loopback pairs: both directions, back-pressure when one end
// does not read, the end of one side passed on after its bytes, and the stop flags.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "portable/net/ner-select2.h"
#include "portable/net/ner-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

// Our two pump ends and the two peers: the client's and the destination's.
class Pump : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sockettest::ConnectPlain(m_clientPeer, m_listener.Port()));
        ASSERT_TRUE(m_listener.AcceptInto(m_client));
        ASSERT_TRUE(sockettest::ConnectPlain(m_serverPeer, m_listener.Port()));
        ASSERT_TRUE(m_listener.AcceptInto(m_server));
    }
    std::future<bool> Run() {
        return std::async(std::launch::async, [this] {
            return NER::Select2ReadWrite(m_client, m_server, &m_stopA, &m_stopB, &m_last, &m_sink, m_eErr,
                                         m_sErr);
        });
    }
    static void SendAll(NER::NerSocket& s, const std::string& data) {
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(s.SendData(data.data(), static_cast<uint32_t>(data.size()), eErr, sErr) &&
                    s.Flush(eErr, sErr));
    }
    // Everything until the peer's end (or n bytes).
    static std::string ReadAll(NER::NerSocket& s, size_t n) {
        std::string out;
        char buffer[65536];
        while (out.size() < n) {
            const ssize_t got = ::recv(s.GetHandle(), buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            out.append(buffer, static_cast<size_t>(got));
        }
        return out;
    }

    sockettest::Listener m_listener;
    NER::NerSocket m_client, m_server, m_clientPeer, m_serverPeer;
    std::atomic<bool> m_stopA{false}, m_stopB{false};
    std::atomic<int64_t> m_last{0};
    NER::ICopyProgress m_sink;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(Pump, BytesFlowBothWaysAndEachEndIsPassedOnAfterItsBytes) {
    auto pump = Run();
    // The destination sends much more than the buffers hold before the client reads anything.
    std::string big;
    for (int i = 0; i < 3 * 1024 * 1024; ++i)
        big.push_back(static_cast<char>('a' + i % 26));
    auto writer = std::async(std::launch::async, [&] {
        SendAll(m_serverPeer, big);
        ::shutdown(m_serverPeer.GetHandle(), SHUT_WR);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    SendAll(m_clientPeer, "question");
    EXPECT_EQ(ReadAll(m_serverPeer, 8), "question");
    const std::string got = ReadAll(m_clientPeer, big.size() + 1);
    writer.get();
    EXPECT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big) << "bytes out of order";
    // The destination has ended; the client still talks, then ends too.
    SendAll(m_clientPeer, "last words");
    ::shutdown(m_clientPeer.GetHandle(), SHUT_WR);
    EXPECT_EQ(ReadAll(m_serverPeer, 100), "last words");
    ASSERT_EQ(pump.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(pump.get()) << testutil::A(NER::NerWideToUtf8(m_sErr));
    EXPECT_GT(m_last.load(), 0);
}

// The client has ended its side and reads nothing for a while; the destination sends more than
// the client's side and the pump hold, then ends too. Its socket then has both directions
// ended with bytes still unread in it, and the tunnel must wait for the client, not end.
TEST_F(Pump, BothEndsDoneWhileBytesWaitForASlowClientStillDeliversThemAll) {
    const auto sized = [](NER::NerSocket& s, int option, int bytes) {
        ASSERT_EQ(::setsockopt(s.GetHandle(), SOL_SOCKET, option, &bytes, sizeof bytes), 0);
    };
    // Little room on the client's side, all the rest in the pump's destination socket.
    sized(m_client, SO_SNDBUF, 256 << 10);
    sized(m_clientPeer, SO_RCVBUF, 256 << 10);
    sized(m_server, SO_RCVBUF, 4 << 20);
    auto pump = Run();
    SendAll(m_clientPeer, "question");
    ::shutdown(m_clientPeer.GetHandle(), SHUT_WR);
    EXPECT_EQ(ReadAll(m_serverPeer, 100), "question");

    std::string answer;
    for (uint32_t i = 0; answer.size() < 6 * NER::kSelect2BufferSize; ++i)
        answer += "answer line " + std::to_string(i) + "\n";
    SendAll(m_serverPeer, answer);
    ::shutdown(m_serverPeer.GetHandle(), SHUT_WR);
    // The client is slow: the pump waits for it meanwhile.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_NE(pump.wait_for(std::chrono::milliseconds(0)), std::future_status::ready)
        << testutil::A(NER::NerWideToUtf8(m_sErr));
    const std::string got = ReadAll(m_clientPeer, answer.size() + 1);
    EXPECT_EQ(got.size(), answer.size());
    EXPECT_TRUE(got == answer) << "the bytes came changed";
    ASSERT_EQ(pump.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(pump.get()) << testutil::A(NER::NerWideToUtf8(m_sErr));
}

TEST_F(Pump, AStopFlagEndsTheTunnelWithinAboutASecond) {
    auto pump = Run();
    SendAll(m_clientPeer, "x");
    EXPECT_EQ(ReadAll(m_serverPeer, 1), "x");
    m_stopA = true;
    ASSERT_EQ(pump.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_TRUE(pump.get());
    EXPECT_EQ(testutil::A(NER::NerWideToUtf8(m_sErr)).rfind("Stop1: ", 0), 0u);
}

TEST_F(Pump, TheWorkersStopFlagEndsTheTunnelAsStop2) {
    auto pump = Run();
    m_stopB = true;
    ASSERT_EQ(pump.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    EXPECT_TRUE(pump.get());
    EXPECT_EQ(testutil::A(NER::NerWideToUtf8(m_sErr)).rfind("Stop2: ", 0), 0u);
}

TEST_F(Pump, TheServersStopEndsTheTunnelWithinAboutASecond) {
    auto pump = Run();
    m_sink.RequestStop(false, "test");
    ASSERT_EQ(pump.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    // Seen by the wait it is the wait's failure (kind 13); seen between waits, "Stop2: ".
    const bool ok = pump.get();
    const std::string text = testutil::A(NER::NerWideToUtf8(m_sErr));
    if (ok)
        EXPECT_EQ(text.rfind("Stop2: ", 0), 0u) << text;
    else
        EXPECT_EQ(m_eErr, 13u) << text;
}

TEST_F(Pump, AnAbortedSocketIsAnErrorNamingTheStep) {
    auto pump = Run();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The destination resets its connection.
    linger hard{1, 0};
    ::setsockopt(m_serverPeer.GetHandle(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(m_serverPeer.GetHandle());
    SendAll(m_clientPeer, "to a dead end");
    ASSERT_EQ(pump.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const bool ok = pump.get();
    const std::string text = testutil::A(NER::NerWideToUtf8(m_sErr));
    // A reset seen by the read is an error of that step; seen by the wait, of the wait.
    EXPECT_FALSE(ok) << text;
    EXPECT_TRUE(text.rfind("ServerPipe ", 0) == 0 || text.rfind("Select2ReadWrite: ", 0) == 0) << text;
}

} // namespace
