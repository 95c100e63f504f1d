// The SOCKS5 client: the request bytes, the reply readers against scripted proxies (a socket
// pair fed with the proxy's bytes), and dante's server on 127.0.0.1 by address, by name and
// with a rule that refuses the destination.
#include <gtest/gtest.h>

#include <string>

#include "portable/net/ner-socket.h"
#include "portable/net/ner-socks5.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/proxy_peers_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using httptest::S;
using testutil::A;

// Exercises the SOCKS5 client on three levels: building requests and wording replies as plain
// calls, the two protocol steps against a fixed reply, and both steps in sequence through a
// running proxy. The scripted tests compare the bytes the client wrote as well as its verdict on
// the answer, and Bytes() makes those strings from numbers, zeros and values above 127 included.
// Against the running proxy the order is fixed: connect to the proxy, agree on a method, ask for
// the destination, then speak HTTP on the same socket.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

TEST(Socks5, RequestBytes) {
    // 255 is the largest length the single length byte can hold, so one more character has to be
    // refused.
    const std::string name255(255, 'n');
    const struct {
        const char* what;
        std::string destination;
        uint16_t port;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"IPv4", "10.0.0.1", 443, true, Bytes({5, 1, 0, 1, 10, 0, 0, 1, 1, 187})},
        {"octet past 255", "10.0.0.256", 80, true, Bytes({5, 1, 0, 3, 10}) + "10.0.0.256" + Bytes({0, 80})},
        {"three octets", "1.2.3", 80, true, Bytes({5, 1, 0, 3, 5}) + "1.2.3" + Bytes({0, 80})},
        {"name", "example.test", 8080, true, Bytes({5, 1, 0, 3, 12}) + "example.test" + Bytes({0x1F, 0x90})},
        {"255 bytes", name255, 1, true, Bytes({5, 1, 0, 3, 255}) + name255 + Bytes({0, 1})},
        {"256 bytes", name255 + "n", 1, false, ""},
        {"empty", "", 1, false, ""},
        {"IPv6 literal", "fe80::1", 1, false, ""},
    };
    for (const auto& c : cases) {
        CStringA bytes;
        EXPECT_EQ(NerSocks5BuildRequest(5, 1, CStringA(c.destination.c_str()), c.port, bytes), c.ok)
            << c.what;
        // A refused destination leaves the output empty, which the rows with ok false expect as
        // "".
        EXPECT_EQ(A(bytes), c.bytes) << c.what;
    }
}

TEST(Socks5, ReplyTexts) {
    const char16_t* const texts[] = {u"no error",
                                     u"general SOCKS server failure",
                                     u"connection not allowed by ruleset",
                                     u"network unreachable",
                                     u"host unreachable",
                                     u"connection refused",
                                     u"TTL expired",
                                     u"command not supported",
                                     u"address type not supported",
                                     u"unknown error 9"};
    // Codes 0 to 8 have their own texts; 9 is the first that falls back to the number.
    for (int code = 0; code < 10; ++code)
        EXPECT_EQ(testutil::U(NerSocks5ReplyText(code)), texts[code]) << code;
    EXPECT_EQ(testutil::U(NerSocks5ReplyText(200)), u"unknown error 200");
}

TEST(Socks5, MethodNegotiation) {
    // The two bad-method rows differ: 255 is the proxy's answer that no offered method suits it,
    // while 3 is a method the client never offered. Both give kind 1; a wrong version or a reply
    // that ends early gives kind 4.
    const struct {
        std::string reply;
        bool ok;
        DWORD kind;
        const char* error;
    } cases[] = {
        {Bytes({5, 0}), true, 0, ""},
        {Bytes({4, 0}), false, 4, "bad SOCKS version number 4 (not a SOCKS5 proxy?)"},
        {Bytes({5, 255}), false, 1, "unsupported authentication method"},
        {Bytes({5, 3}), false, 1, "proxy server returns bad authentication method 3"},
        {"", false, 4, "unexpected EOF after version number"},
        {Bytes({5}), false, 4, "unexpected EOF in method reply"},
    };
    for (const auto& c : cases) {
        // After the scripted bytes the client sees the end of the stream, so a short reply shows
        // up as an EOF error that names the place reached.
        httptest::FedSocket fed(c.reply);
        CNerArray<uint8_t> methods;
        methods.Add(0);
        // 99 is in no reply, so the 0 expected below must have been written by the handshake.
        uint8_t chosen = 99;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(NerSocks5Handshake(fed.Socket(), methods, chosen, eErr, sErr), c.ok) << c.error;
        // Version 5, one method, method 0. The greeting is sent before the reply is judged, so it
        // is the same in the failing rows.
        EXPECT_EQ(fed.Written(), Bytes({5, 1, 0}));
        if (c.ok) {
            EXPECT_EQ(chosen, 0);
            continue;
        }
        EXPECT_EQ(eErr, c.kind) << c.error;
        EXPECT_EQ(S(sErr), c.error);
    }
}

TEST(Socks5, ConnectReplies) {
    // A reply is version, code, a reserved byte, address type, bound address and port. It has to
    // be read to its last byte even though the bound address is not used here, because leftover
    // bytes would be taken for the first data of the tunnel. A name of length 0 is accepted too.
    // {5, 2} ends right after the code and still gives the ruleset text, so a failure code is
    // judged before the rest is read. The row with type 4 carries 16 address bytes and 2 port
    // bytes.
    const struct {
        std::string reply;
        bool ok;
        DWORD kind;
        const char* error;
        bool closed; // the socket is closed afterwards
    } cases[] = {
        {Bytes({5, 0, 0, 1, 127, 0, 0, 1, 0x1F, 0x90}), true, 0, "", false},
        {Bytes({5, 0, 0, 3, 4}) + "host" + Bytes({0, 80}), true, 0, "", false},
        {Bytes({5, 0, 0, 3, 0, 0, 80}), true, 0, "", false},
        {Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), false, 4, "connection refused", true},
        {Bytes({5, 2}), false, 4, "connection not allowed by ruleset", true},
        {Bytes({5, 0, 0, 4}) + std::string(18, '\0'), false, 6, "unrecognized address type 4", false},
        {Bytes({5, 0}), false, 4, "unexpected EOF after RSV", true},
        {Bytes({5, 0, 0, 1, 127}), false, 4, "unexpected EOF in BND.ADDR", true},
        {Bytes({5, 0, 0, 1, 127, 0, 0}), false, 4, "unexpected EOF after BND.ADDR", true},
        {Bytes({5, 0, 0, 3, 4, 'h'}), false, 4, "unexpected EOF after BND.ADDR length", true},
        {Bytes({5, 0, 0, 3, 4, 'h', 'o', 's'}), false, 4, "unexpected EOF after BND.ADDR", true},
        {Bytes({5, 0, 0, 1, 1, 2, 3, 4}), false, 4, "unexpected EOF in BND.PORT", true},
        {Bytes({4}), false, 4, "bad SOCKS version number 4 (not a SOCKS5 proxy?)", false},
    };
    for (const auto& c : cases) {
        httptest::FedSocket fed(c.reply);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(NerSocks5Connect(fed.Socket(), "10.0.0.1", 443, eErr, sErr), c.ok) << c.error;
        // The request does not depend on the reply, so all rows expect the same ten bytes.
        EXPECT_EQ(fed.Written(), Bytes({5, 1, 0, 1, 10, 0, 0, 1, 1, 187})) << c.error;
        if (c.ok)
            continue;
        EXPECT_EQ(eErr, c.kind) << c.error;
        EXPECT_EQ(S(sErr), c.error);
        // Rows with closed false claim nothing about the socket; they do not say that it stays
        // open.
        if (c.closed)
            EXPECT_FALSE(fed.Socket().IsConnected()) << c.error;
    }
}

TEST(Socks5, UnusableDestinationsSendNothing) {
    const struct {
        std::string destination;
        const char* error;
    } cases[] = {
        {"", "empty destination address"},
        {std::string(256, 'n'), "destination address too long"},
    };
    for (const auto& c : cases) {
        // The waiting reply would be a success, so the failure can come only from the check of the
        // destination.
        httptest::FedSocket fed(Bytes({5, 0, 0, 1, 1, 2, 3, 4, 0, 80}), false);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(NerSocks5Connect(fed.Socket(), CStringA(c.destination.c_str()), 80, eErr, sErr));
        EXPECT_EQ(eErr, 6u);
        EXPECT_EQ(S(sErr), c.error);
        // The check comes before the first write; the proxy never sees half a request.
        EXPECT_EQ(fed.Written(), "");
    }
}

// One proxy, one HTTP stub behind it and one client socket, kept for a whole test so that it can
// fetch several times through the same proxy. The error members hold the last failure for the test
// to look at when Fetch returns false.
class Socks5Dante : public testing::Test {
protected:
    // The rules are handed over when the proxy starts, so a test must know its ports before it
    // calls this. The stub needs no rule and can start second.
    void Start(const std::string& rules = {}) {
        std::string error;
        ASSERT_TRUE(m_dante.Start(m_folder.Path(), rules, &error)) << error;
        ASSERT_TRUE(m_stub.Start({}, &error)) << error;
    }
    // Through the proxy to the destination, then one GET of the stub's body over the tunnel.
    bool Fetch(const char* destination, int port, std::string* body) {
        // A former fetch leaves the socket at its end or closed after a refusal; the reset makes
        // it usable for the next connection.
        m_sock.Reset();
        if (!m_sock.Connect("127.0.0.1", m_dante.Port(), false, false, kNerTlsDefaultFlags, 5, 5, 5, nullptr,
                            m_eErr, m_sErr))
            return false;
        CNerArray<uint8_t> methods;
        methods.Add(0);
        uint8_t chosen = 99;
        if (!NerSocks5Handshake(m_sock, methods, chosen, m_eErr, m_sErr))
            return false;
        // Fetch returns bool, so the fatal ASSERT macros, which need a void function, cannot be
        // used in it. Failures return false, with the reason in the error members.
        EXPECT_EQ(chosen, 0);
        if (!NerSocks5Connect(m_sock, destination, static_cast<uint16_t>(port), m_eErr, m_sErr))
            return false;
        // The request must have left before the read below, or both ends would wait for each
        // other.
        if (!m_sock.SendString("GET /close?n=300 HTTP/1.1\r\nHost: x\r\n\r\n", m_eErr, m_sErr) ||
            !m_sock.Flush(m_eErr, m_sErr))
            return false;
        CStringA all;
        // This reads until the peer closes, so the request has to name a path after which the stub
        // ends the connection.
        if (!m_sock.RecvTillTheEnd(all, m_eErr, m_sErr))
            return false;
        *body = A(all);
        return true;
    }

    // Members are destroyed in reverse order: the socket first, then the stub and the proxy, and
    // last the folder the proxy was started with.
    testutil::TempFolder m_folder{"kr-dante"};
    proxytest::Dante m_dante;
    httptest::HttpStub m_stub;
    NerSocket m_sock;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(Socks5Dante, ConnectsByAddressAndByName) {
    Start();
    // The address goes to the proxy as four octets, while "localhost" goes as a name that the
    // proxy has to resolve itself.
    for (const char* destination : {"127.0.0.1", "localhost"}) {
        std::string body;
        ASSERT_TRUE(Fetch(destination, m_stub.Port(), &body)) << destination << ": " << S(m_sErr) << "\n"
                                                              << m_dante.Log();
        EXPECT_EQ(body.rfind("HTTP/1.1 200", 0), 0u) << body;
        EXPECT_NE(body.find(httptest::Body(300)), std::string::npos) << destination;
    }
    // One request for each of the two destinations reached the stub.
    EXPECT_EQ(m_stub.Count("REQUEST GET /close?n=300"), 2);
}

TEST_F(Socks5Dante, ARefusedDestinationGivesTheReplyText) {
    // Nothing is expected to listen on this port. Without the rule the answer would be a refused
    // connection, so the ruleset text below shows that the rule decided.
    const int refused = testutil::FreeLoopbackPort();
    Start("socks block { from: 0.0.0.0/0 to: 127.0.0.1/32 port = " + std::to_string(refused) +
          " log: error connect }\n");
    std::string body;
    EXPECT_FALSE(Fetch("127.0.0.1", refused, &body));
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_EQ(S(m_sErr), "connection not allowed by ruleset") << m_dante.Log();
    // A reply with a failure code closes the socket, as in the scripted rows; the next Fetch
    // starts with a reset and a new connection.
    EXPECT_FALSE(m_sock.IsConnected());
    // The rule is the port's alone: the stub is still reached through the same proxy.
    ASSERT_TRUE(Fetch("127.0.0.1", m_stub.Port(), &body)) << S(m_sErr);
}

} // namespace
