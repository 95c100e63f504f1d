// The multiplexing mode of the own protocol's file system against the recording fake: the mode
// that MultiplexingOff switches on, a request that goes out while a reply comes in, the other
// socket and a stop ending the wait, a reply cut in its body, and the refusals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tests/support/krtp_fake.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

using krtptest::Fake;
using krtptest::Record;
using krtptest::Request;
using testutil::A;

namespace {

std::string N(const CStringW& s) {
    return A(NER::NerWideToUtf8(s));
}

// Rounds of MultiplexingOn until what was asked is done; false on a failure or after too many
// rounds.
bool RunUntil(KrspFileSys& fs, bool bSend, bool bReceive, bool& bSent, bool& bReceived, DWORD& e,
              CStringW& t) {
    for (int round = 0; round < 20000; ++round) {
        if (!fs.MultiplexingOn(bSend, bReceive, bSent, bReceived, nullptr, 0, e, t))
            return false;
        if (bSent || bReceived)
            return true;
    }
    ADD_FAILURE() << "no end after 20000 rounds";
    return false;
}

class KrtpMultiplex : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_fake.Start());
        ASSERT_TRUE(m_fs.Connect(Record(m_fake.Url()), nullptr, m_e, m_t)) << N(m_t);
        m_fake.Take(2);
    }
    void TearDown() override { m_fs.Disconnect(); }

    NerSocket& Sock() { return m_fs.m_connection.m_sock; }

    bool Until(bool bSend, bool bReceive, bool& bSent, bool& bReceived) {
        return RunUntil(m_fs, bSend, bReceive, bSent, bReceived, m_e, m_t);
    }

    Fake m_fake;
    KrspFileSys m_fs;
    DWORD m_e = 0;
    CStringW m_t;
};

} // namespace

// The names read inverted: Off is what switches the connection into the mode.
TEST_F(KrtpMultiplex, OffSwitchesTheModeOn) {
    bool sent = true, received = true;
    EXPECT_FALSE(m_fs.MultiplexingOn(true, true, sent, received, nullptr, 0, m_e, m_t));
    EXPECT_EQ(N(m_t), "cannot multiplexing: socket should be in non blocking mode");
    EXPECT_EQ(m_e, 6u);
    EXPECT_FALSE(sent || received);
    EXPECT_EQ(::fcntl(Sock().GetHandle(), F_GETFL) & O_NONBLOCK, 0);

    int before = 0, after = 0;
    ASSERT_TRUE(Sock().GetSendBufferSize(before, m_e, m_t));
    ASSERT_TRUE(m_fs.MultiplexingOff(m_e, m_t)) << N(m_t);
    EXPECT_TRUE(Sock().m_bNonBlockingSend);
    EXPECT_NE(::fcntl(Sock().GetHandle(), F_GETFL) & O_NONBLOCK, 0);
    ASSERT_TRUE(Sock().GetSendBufferSize(after, m_e, m_t));
    EXPECT_LT(after, before);

    // In the mode a plain verb still works: its request is flushed as far as it goes and its
    // reply is read once MultiplexingOn has seen it whole.
    NerFileInfo info;
    m_fake.Rule(R"({"verb": "GetInfo", "body": "[n:1:z|]", "trickle": 0.05})");
    ASSERT_TRUE(m_fs.GetInfoReq(u"/z", m_e, m_t)) << N(m_t);
    ASSERT_TRUE(Until(false, true, sent, received)) << N(m_t);
    EXPECT_TRUE(received);
    ASSERT_TRUE(m_fs.GetInfoResp(info, m_e, m_t)) << N(m_t);
    EXPECT_EQ(N(info.m_sName), "z");
}

// A large request still on its way while the reply of the one before it comes in, in pieces:
// the reply is whole first, the request leaves afterwards, and the server gets both intact;
// over plain TCP and over TLS, whose session may need the socket the other way round.
TEST(KrtpMultiplexRoutes, ARequestGoesOutWhileAReplyComesIn) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("krtp", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
    std::string data(1 << 20, 'd');
    for (size_t i = 0; i < data.size(); i += 4093)
        data[i] = static_cast<char>('a' + i % 23);
    for (const bool overTls : {false, true}) {
        SCOPED_TRACE(overTls ? "krtps" : "krtp");
        Fake fake;
        ASSERT_TRUE(overTls ? fake.Start({"--cert", leaf.chain, "--key", leaf.key}) : fake.Start());
        KrspFileSys fs;
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(fs.Connect(Record(fake.Url("/data", overTls ? "krtps" : "krtp")), nullptr, e, t)) << N(t);
        fake.Take(2);
        NerSocket& sock = fs.m_connection.m_sock;
        ASSERT_EQ(sock.IsTls(), overTls);
        auto until = [&](bool bSend, bool bReceive, bool& bSent, bool& bReceived) {
            return RunUntil(fs, bSend, bReceive, bSent, bReceived, e, t);
        };

        fake.Rule(R"({"verb": "GetInfo", "body": "[n:4:left|]", "delay": 0.4, "trickle": 0.1})");
        fake.Rule(R"({"verb": "WriteBufPosn"})");
        ASSERT_TRUE(fs.MultiplexingOff(e, t)) << N(t);
        ASSERT_TRUE(fs.GetInfoReq(u"/left", e, t)) << N(t);
        ASSERT_TRUE(fs.WriteBufPosnReq(5, 0, data.data(), static_cast<DWORD>(data.size()), e, t)) << N(t);
        EXPECT_FALSE(sock.IsSendBufferEmpty()) << "the server reads nothing while it waits";

        bool sent = false, received = false;
        ASSERT_TRUE(until(true, true, sent, received)) << N(t);
        EXPECT_TRUE(received);
        EXPECT_FALSE(sent);
        EXPECT_FALSE(sock.IsSendBufferEmpty()) << "the reply came while the request was still going";
        NerFileInfo info;
        ASSERT_TRUE(fs.GetInfoResp(info, e, t)) << N(t);
        EXPECT_EQ(N(info.m_sName), "left");

        ASSERT_TRUE(until(true, false, sent, received)) << N(t);
        EXPECT_TRUE(sent);
        EXPECT_TRUE(sock.IsSendBufferEmpty());
        ASSERT_TRUE(until(false, true, sent, received)) << N(t);
        EXPECT_TRUE(received);
        ASSERT_TRUE(fs.WriteBufPosnResp(e, t)) << N(t);

        const std::vector<Request> got = fake.Take(2);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].verb, "GetInfo");
        EXPECT_EQ(got[1].verb, "WriteBufPosn");
        EXPECT_EQ(got[1].Body().size(), data.size());
        EXPECT_TRUE(got[1].Body() == data) << "the body arrived changed";
        fs.Disconnect();
    }
}

// The wait ends when the caller's other socket has something to read, with neither the request
// nor the reply done; the reply is still taken afterwards.
TEST_F(KrtpMultiplex, TheOtherSocketEndsTheWait) {
    m_fake.Rule(R"({"verb": "GetInfo", "body": "[n:1:o|]", "delay": 1})");
    ASSERT_TRUE(m_fs.MultiplexingOff(m_e, m_t)) << N(m_t);
    ASSERT_TRUE(m_fs.GetInfoReq(u"/o", m_e, m_t)) << N(m_t);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    NerSocket other;
    sockaddr_storage peer{};
    peer.ss_family = AF_UNIX;
    other.Attach(pair[0], reinterpret_cast<sockaddr*>(&peer), sizeof(sa_family_t), 5, 5);
    std::thread writer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        EXPECT_EQ(::write(pair[1], "x", 1), 1);
    });
    bool sent = true, received = true;
    const bool ok = m_fs.MultiplexingOn(false, true, sent, received, &other, 0, m_e, m_t);
    writer.join();
    ASSERT_TRUE(ok) << N(m_t);
    EXPECT_FALSE(sent);
    EXPECT_FALSE(received);
    ::close(pair[1]);

    ASSERT_TRUE(Until(false, true, sent, received)) << N(m_t);
    NerFileInfo info;
    ASSERT_TRUE(m_fs.GetInfoResp(info, m_e, m_t)) << N(m_t);
    EXPECT_EQ(N(info.m_sName), "o");
}

// A stop request ends a wait for a reply that does not come.
TEST_F(KrtpMultiplex, AStopEndsTheWait) {
    m_fake.Rule(R"({"verb": "GetInfo", "delay": 30})");
    ASSERT_TRUE(m_fs.MultiplexingOff(m_e, m_t)) << N(m_t);
    ASSERT_TRUE(m_fs.GetInfoReq(u"/slow", m_e, m_t)) << N(m_t);
    krtptest::QuietSink sink;
    m_fs.SetProgress(&sink);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        sink.RequestStop(false, "test");
    });
    bool sent = true, received = true;
    EXPECT_FALSE(m_fs.MultiplexingOn(false, true, sent, received, nullptr, 0, m_e, m_t));
    stopper.join();
    EXPECT_EQ(m_e, 13u);
    EXPECT_EQ(N(m_t), "Cannot select: stopped by test");
    EXPECT_FALSE(sent || received);
    m_fs.SetProgress(nullptr);
}

// The failures of a round: a reply whose body the server cuts, and an instance whose socket has
// no connection.
TEST_F(KrtpMultiplex, Failures) {
    m_fake.Rule(R"({"verb": "GetInfo", "body": "[n:8:complete|]", "action": "cut-mid"})");
    ASSERT_TRUE(m_fs.MultiplexingOff(m_e, m_t)) << N(m_t);
    ASSERT_TRUE(m_fs.GetInfoReq(u"/cut", m_e, m_t)) << N(m_t);
    bool sent = false, received = false;
    EXPECT_FALSE(Until(false, true, sent, received));
    EXPECT_EQ(N(m_t), "Cannot select: socket closed while receiving message body");
    EXPECT_EQ(m_e, 4u);

    KrspFileSys idle;
    EXPECT_FALSE(idle.MultiplexingOff(m_e, m_t));
    EXPECT_EQ(N(m_t).rfind("[setting SO_SNDBUF option", 0), 0u) << N(m_t);
    EXPECT_FALSE(idle.MultiplexingOn(false, true, sent, received, nullptr, 0, m_e, m_t));
    EXPECT_EQ(N(m_t).rfind("[getting SO_SNDBUF option", 0), 0u) << N(m_t);
}
