// The server's datagram socket against a python3 peer on loopback: datagrams both ways with their
// traces, an empty and an oversized datagram, the receive time-out, a stop that ends a blocked
// receive, the reuse option of fixed ports, refused addresses and the loopback guard.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "kr-server/core/udp-socket.h"
#include "portable/system/ner-copyprogress.h"
#include "portable/tests/support/socket_test_util.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

using sockettest::S;
using testutil::A;

// The tree root's part the socket uses: the level-4 traces and the stop control.
class TraceSink : public ICopyProgress {
public:
    void Message(int level, const CStringW& sText) override {
        std::lock_guard<std::mutex> hold(m_lock);
        m_lines += std::to_string(level) + ":" + S(sText) + "\n";
    }
    std::string Lines() {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::string m_lines;
};

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

class UdpSocket : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_peer.Start("udp-peer.py", {}, &error)) << error;
        ASSERT_TRUE(m_socket.Create(&m_sink, m_eErr, m_sErr)) << S(m_sErr);
        ASSERT_TRUE(m_socket.Bind("127.0.0.1", 0, m_eErr, m_sErr)) << S(m_sErr);
        m_port = m_socket.GetLocalPort();
        ASSERT_NE(m_port, 0);
    }

    // The peer sends the bytes to our socket.
    void PeerSends(const std::string& bytes) {
        ASSERT_TRUE(m_peer.Write("send " + std::to_string(m_port) + " " + Hex(bytes) + "\n"));
        ASSERT_TRUE(m_peer.WaitForLine("DONE")) << m_peer.Output();
    }

    testpeer::TestPeer m_peer;
    TraceSink m_sink;
    NerUdpSocket m_socket;
    uint16_t m_port = 0;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(UdpSocket, ExchangesDatagramsWithAPeerAndTracesThemOnOneLine) {
    const CStringA request("M-SEARCH * HTTP/1.1\r\nST: x\r\n\r\n");
    ASSERT_TRUE(m_socket.Send("127.0.0.1", static_cast<uint16_t>(m_peer.Port()), request, m_eErr, m_sErr))
        << S(m_sErr);
    std::string got;
    ASSERT_TRUE(m_peer.WaitForLine("GOT ", &got)) << m_peer.Output();
    EXPECT_EQ(got, "GOT " + std::to_string(m_port) + " " + Hex(A(request)));

    // The answer holds CR LF and a control byte: the caller gets it unchanged, the trace has
    // neither.
    const std::string answer = std::string("HTTP/1.1 200 OK\r\nX: \x01y\r\n\r\n");
    ASSERT_TRUE(m_peer.Write("reply " + Hex(answer) + "\n"));
    CStringA data, sender;
    uint32_t senderPort = 0;
    ASSERT_TRUE(m_socket.Receive(10, 2048, data, sender, senderPort, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(data), answer);
    EXPECT_EQ(A(sender), "127.0.0.1");
    EXPECT_EQ(senderPort, static_cast<uint32_t>(m_peer.Port()));

    const std::string peer = "127.0.0.1:" + std::to_string(m_peer.Port());
    const std::string lines = m_sink.Lines();
    EXPECT_NE(lines.find("4:UDP -> " + peer + " [[M-SEARCH * HTTP/1.1|ST: x||]]\n"), std::string::npos)
        << lines;
    EXPECT_NE(lines.find("4:UDP <- " + peer + " [[HTTP/1.1 200 OK|X: &#1;y||]]\n"), std::string::npos)
        << lines;
}

TEST_F(UdpSocket, AnEmptyDatagramIsASuccessAndALargeOneIsCutToTheLargestSize) {
    CStringA data("left over"), sender;
    uint32_t senderPort = 0;
    PeerSends("");
    ASSERT_TRUE(m_socket.Receive(10, 100, data, sender, senderPort, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(data.IsEmpty());
    EXPECT_EQ(senderPort, static_cast<uint32_t>(m_peer.Port()));

    PeerSends(std::string(300, 'z'));
    ASSERT_TRUE(m_socket.Receive(10, 100, data, sender, senderPort, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(data), std::string(100, 'z'));
}

TEST_F(UdpSocket, ASilentSocketTimesOutWithKind12) {
    CStringA data, sender;
    uint32_t senderPort = 0;
    for (int timeout : {0, -3, 1}) {
        SCOPED_TRACE(timeout);
        m_eErr = 0;
        EXPECT_FALSE(m_socket.Receive(timeout, 100, data, sender, senderPort, m_eErr, m_sErr));
        EXPECT_EQ(m_eErr, 12u);
        EXPECT_EQ(S(m_sErr), "nothing received, timeout");
    }
}

TEST_F(UdpSocket, AStopEndsABlockedReceiveWithTheStopText) {
    std::atomic<bool> done{false};
    bool ok = true;
    DWORD eErr = 0;
    CStringW sErr;
    std::thread waiter([&] {
        CStringA data, sender;
        uint32_t senderPort = 0;
        ok = m_socket.Receive(60, 100, data, sender, senderPort, eErr, sErr);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(done.load());
    m_sink.RequestStop(false, "the test");
    waiter.join();
    // A wait that ran out would say "nothing received" with kind 12.
    EXPECT_FALSE(ok);
    EXPECT_EQ(eErr, 13u);
    EXPECT_EQ(S(sErr), "stopped by the test");
}

TEST(UdpSocketBind, AFixedPortIsReusableAndPortZeroLeavesTheOptionOff) {
    DWORD eErr = 0;
    CStringW sErr;
    NerUdpSocket chosen;
    ASSERT_TRUE(chosen.Create(nullptr, eErr, sErr)) << S(sErr);
    ASSERT_TRUE(chosen.Bind("127.0.0.1", 0, eErr, sErr)) << S(sErr);
    int reuse = -1;
    socklen_t length = sizeof reuse;
    ASSERT_EQ(::getsockopt(chosen.GetHandle(), SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
    EXPECT_EQ(reuse, 0);
    const uint16_t port = chosen.GetLocalPort();
    chosen.Close();

    // The port just left is bound again at once, and a second socket joins it.
    NerUdpSocket first, second;
    for (NerUdpSocket* socket : {&first, &second}) {
        ASSERT_TRUE(socket->Create(nullptr, eErr, sErr)) << S(sErr);
        ASSERT_TRUE(socket->Bind("127.0.0.1", port, eErr, sErr)) << S(sErr);
        reuse = -1;
        ASSERT_EQ(::getsockopt(socket->GetHandle(), SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
        EXPECT_EQ(reuse, 1);
        EXPECT_EQ(socket->GetLocalPort(), port);
    }
}

TEST(UdpSocketBind, RefusedAddressesAndBindFailuresHaveTheirTexts) {
    struct Case {
        const char* address;
        bool bind;
        DWORD kind;
        const char* text;
    };
    const Case cases[] = {
        {"255.255.255.255", false, 6, "Wrong IP addr: 255.255.255.255"},
        {"localhost", false, 6, "Wrong IP addr: localhost"},
        {"1.2.3", true, 6, "Wrong IP addr: 1.2.3"},
        {"127.0.0.1.5", true, 6, "Wrong IP addr: 127.0.0.1.5"},
        // Under the tests' loopback guard no datagram leaves the machine.
        {"192.0.2.1", false, 6, "Loopback guard (KR_LOOPBACK_ONLY=1): refusing the address 192.0.2.1:9"},
        // An address of no interface here.
        {"192.0.2.1", true, 4, "[binding UDP 192.0.2.1:9]: Address is not available on remote machine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.address) + (c.bind ? " bind" : " send"));
        NerUdpSocket socket;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(socket.Create(nullptr, eErr, sErr)) << S(sErr);
        const bool ok = c.bind ? socket.Bind(c.address, 9, eErr, sErr)
                               : socket.Send(c.address, 9, CStringA("x"), eErr, sErr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(eErr, c.kind);
        EXPECT_EQ(S(sErr), c.text);
        EXPECT_TRUE(socket.Close());
        EXPECT_TRUE(socket.Close());
        EXPECT_EQ(socket.GetHandle(), -1);
    }
}

} // namespace
