// The HTTP client against real servers on 127.0.0.1 that the tests start with a configuration
// of their own: nginx-light (keep-alive, HEAD, bodies by length) and tinyproxy (absolute URIs for
// plain HTTP, a CONNECT tunnel for TLS), and the route that is not in this build.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "portable/http/ner-http-body.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/net/ner-address.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using httptest::Body;
using httptest::S;
using testutil::A;

// 127.0.0.1 written as one number: tinyproxy resolves it to the loopback address, while the
// client's rule that a dotted 127.* host is private, and reached without a proxy, does not see
// it as one.
constexpr const char* kLoopbackAsNumber = "2130706433";

// The local port serves as the mark of a connection: while it stays the same, the client has not
// connected again. A failure gives -1, which is no valid port.
int LocalPort(NerSocket& sock) {
    NerSocketAddress address;
    DWORD eErr = 0;
    CStringW sErr;
    if (!sock.GetLocalAddress(address, eErr, sErr))
        return -1;
    return address.GetPort();
}

// SetUp opens one connection and the tests send their requests over it, so they can tell whether
// the client kept it. The folder is filled before nginx starts with it as its root.
class HttpNginx : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(m_folder.Path("root"));
        testutil::WriteAll(m_folder.Path("root/small.txt"), Body(1024));
        testutil::WriteAll(m_folder.Path("root/big.bin"), Body(3 << 20));
        std::string error;
        ASSERT_TRUE(m_nginx.Start(m_folder.Path(), m_folder.Path("root"), {}, {}, &error)) << error;
        NerHttpConnParams params = httptest::Params(m_nginx.Port());
        ASSERT_TRUE(m_conn.Connect(params, nullptr, m_eErr, m_sErr)) << S(m_sErr);
    }
    bool Run(NerHttpTxn& txn) { return NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr); }

    testutil::TempFolder m_folder{"kr-nginx"};
    httptest::Nginx m_nginx;
    NerHttpConnection m_conn;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// A request can follow on the same connection only if the answer before it was read exactly to its
// end. Fifty rounds compare the local port with the one seen after the first request, so a silent
// reconnect is noticed even though the bodies would still be right.
TEST_F(HttpNginx, KeepAliveCarriesManyRequestsOnOneConnection) {
    int port = -1;
    for (int i = 0; i < 50; ++i) {
        NerHttpTxn txn = httptest::Request("GET", "/small.txt");
        ASSERT_TRUE(Run(txn)) << i << ": " << S(m_sErr);
        EXPECT_EQ(A(txn.m_sRespBodyA), Body(1024));
        EXPECT_EQ(A(txn.m_sServerA).rfind("nginx", 0), 0u);
        if (i == 0)
            port = LocalPort(m_conn.m_sock);
        EXPECT_EQ(LocalPort(m_conn.m_sock), port) << "request " << i << " came on another connection";
    }
}

// Four kinds of answer follow one another on one connection: headers alone, a body read whole, a
// body read in pieces, and an error. An answer not read to its end would disturb the request after
// it, so the order here is part of the test.
TEST_F(HttpNginx, HeadAndBodiesByLength) {
    const int port = LocalPort(m_conn.m_sock);
    NerHttpTxn head = httptest::Request("HEAD", "/big.bin");
    ASSERT_TRUE(Run(head)) << S(m_sErr);
    // The answer to HEAD names the length of the file but brings no body. The client must report
    // that length without waiting for the bytes.
    EXPECT_EQ(head.m_n64RecvBodyLen, 3 << 20);
    EXPECT_TRUE(head.m_sRespBodyA.IsEmpty());

    NerHttpTxn whole = httptest::Request("GET", "/big.bin");
    ASSERT_TRUE(Run(whole)) << S(m_sErr);
    EXPECT_TRUE(A(whole.m_sRespBodyA) == Body(3 << 20));

    NerHttpTxn streamed = httptest::Request("GET", "/big.bin");
    // In this mode NerHttpRunTxn leaves the body on the connection, and the caller fetches it with
    // NerHttpRecvBodyBuf.
    streamed.m_nRespBodyMode = 2;
    ASSERT_TRUE(Run(streamed)) << S(m_sErr);
    std::string all, buffer(65536, '\0');
    for (;;) {
        uint32_t count = 0;
        ASSERT_TRUE(
            NerHttpRecvBodyBuf(m_conn, nullptr, streamed, buffer.data(), 65536, count, m_eErr, m_sErr))
            << S(m_sErr);
        all.append(buffer, 0, count);
        // A count below the buffer size marks the end of the body. The file is exactly 48 buffers
        // of 65536 bytes long, so the loop takes 48 full pieces and ends with a 49th call that
        // gives 0.
        if (count < 65536)
            break;
    }
    EXPECT_TRUE(all == Body(3 << 20));
    // This closes the reading in pieces, before the next request uses the same connection.
    m_conn.EndBodyRecv(nullptr);

    // An error status makes the call fail with error 17, but the connection itself is still good,
    // as the port shows.
    NerHttpTxn missing = httptest::Request("GET", "/none.txt");
    EXPECT_FALSE(Run(missing));
    EXPECT_EQ(m_eErr, 17u);
    EXPECT_EQ(LocalPort(m_conn.m_sock), port) << "every answer kept the connection";
}

// SetUp makes tinyproxy the proxy of the whole program, and TearDown restores the former setting.
// The stub is not started there, because one test needs it with a certificate and the others
// without.
class HttpProxy : public testing::Test {
protected:
    void SetUp() override {
        m_savedProxy = NerGetEffectiveProxy();
        std::string error;
        ASSERT_TRUE(m_proxy.Start(m_folder.Path(), &error)) << error;
        NerProxySettings proxy;
        proxy.m_bUseProxy_Manual = true;
        proxy.m_sHost = "127.0.0.1";
        proxy.m_nPort = m_proxy.Port();
        NerSetEffectiveProxy(proxy);
    }
    void TearDown() override {
        // The connection is dropped while its proxy setting is still in force.
        m_conn.Reset();
        NerSetEffectiveProxy(m_savedProxy);
    }
    bool Connect(const char* host, int port, bool https) {
        NerHttpConnParams params = httptest::Params(port, https);
        params.m_sHostA = host;
        return m_conn.Connect(params, &m_sink, m_eErr, m_sErr);
    }
    // Reads the proxy's log so far.
    std::string ProxyLog() {
        std::string line;
        // The loop waits until no new line arrives within the limit, because the proxy may write
        // its log a little after the client has its answer.
        while (m_proxy.ReadLine(line, 300)) {
        }
        return m_proxy.Output();
    }

    testutil::TempFolder m_folder{"kr-proxy"};
    httptest::Tinyproxy m_proxy;
    httptest::HttpStub m_stub;
    httptest::RecordingSink m_sink;
    NerHttpConnection m_conn;
    NerProxySettings m_savedProxy;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// For plain HTTP the client names the full URL in the request line, so the proxy knows where to
// send it. The stub behind the proxy sees just the path, /bytes?n=2000, so both ends are checked:
// the proxy's log for the long form and the stub's for the short one.
TEST_F(HttpProxy, PlainHttpGoesWithAbsoluteUris) {
    std::string error;
    ASSERT_TRUE(m_stub.Start({}, &error)) << error;
    ASSERT_TRUE(Connect(kLoopbackAsNumber, m_stub.Port(), false)) << S(m_sErr);
    EXPECT_TRUE(m_conn.m_bUseProxy);
    EXPECT_TRUE(m_conn.m_bCurProxyAbsoluteUri);
    NerHttpTxn txn = httptest::Request("GET", "/bytes?n=2000");
    ASSERT_TRUE(NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(txn.m_sRespBodyA), Body(2000));
    EXPECT_EQ(m_stub.Count("REQUEST GET /bytes?n=2000"), 1) << "the request reached the stub";
    const std::string target = std::string("GET http://") + kLoopbackAsNumber + ":" +
                               std::to_string(m_stub.Port()) + "/bytes?n=2000 HTTP/1.1";
    EXPECT_NE(ProxyLog().find(target), std::string::npos) << "the proxy got an absolute URI:\n"
                                                          << m_proxy.Output();
    EXPECT_EQ(m_sink.LinesWith("Using HTTP proxy 127.0.0.1:" + std::to_string(m_proxy.Port())).size(), 1u)
        << m_sink.All();
}

// With TLS the proxy sees one CONNECT line with host and port, and the requests pass through the
// tunnel encrypted. Three requests but one accepted connection show that the tunnel is kept
// between them.
TEST_F(HttpProxy, TlsGoesThroughAConnectTunnel) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("number", {.dns = {kLoopbackAsNumber}});
    std::string error;
    ASSERT_TRUE(m_stub.Start({"--cert", leaf.chain, "--key", leaf.key}, &error)) << error;
    ASSERT_TRUE(Connect(kLoopbackAsNumber, m_stub.Port(), true)) << S(m_sErr);
    EXPECT_TRUE(m_conn.m_sock.IsTls());
    for (int i = 0; i < 3; ++i) {
        // The stub is asked for 50000 bytes in pieces of 3000, which does not divide evenly, so
        // the last piece is shorter than the rest.
        NerHttpTxn txn = httptest::Request("GET", "/chunked?n=50000&piece=3000");
        ASSERT_TRUE(NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr)) << S(m_sErr);
        EXPECT_EQ(A(txn.m_sRespBodyA), Body(50000));
    }
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 1) << "one tunnel carried every request";
    const std::string connect =
        std::string("CONNECT ") + kLoopbackAsNumber + ":" + std::to_string(m_stub.Port());
    EXPECT_NE(ProxyLog().find(connect), std::string::npos) << m_proxy.Output();
    EXPECT_EQ(m_sink.LinesWith("Using CONNECT proxy 127.0.0.1:").size(), 1u) << m_sink.All();
    EXPECT_EQ(m_sink.LinesWith("CReq-> 127.0.0.1:" + std::to_string(m_proxy.Port()) + "[0] CONNECT ").size(),
              1u)
        << m_sink.All();
}

// The proxy is set as in the tests above, and the stub is the same machine; the dotted form of the
// host alone makes the client go around the proxy. The proxy's log and the client's must both be
// free of any trace of it.
TEST_F(HttpProxy, APrivateAddressIsReachedDirectly) {
    std::string error;
    ASSERT_TRUE(m_stub.Start({}, &error)) << error;
    ASSERT_TRUE(Connect("127.0.0.1", m_stub.Port(), false)) << S(m_sErr);
    EXPECT_FALSE(m_conn.m_bUseProxy);
    NerHttpTxn txn = httptest::Request("GET", "/bytes?n=5");
    ASSERT_TRUE(NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(ProxyLog().find("GET http://"), std::string::npos) << m_proxy.Output();
    EXPECT_TRUE(m_sink.LinesWith("proxy").empty()) << m_sink.All();
}

// Connect fills in m_sUrl of the parameters it is given, and does so even when it then fails. With
// an empty host and port 0 that leaves nothing between the slashes and the colon.
TEST_F(HttpProxy, AConnectionWithoutAHostFails) {
    NerHttpConnParams empty;
    EXPECT_FALSE(m_conn.Connect(empty, nullptr, m_eErr, m_sErr));
    EXPECT_EQ(S(m_sErr), "cannot connect to host with empty name");
    EXPECT_EQ(A(CStringA(empty.m_sUrl)), "http://:0") << "the URL is made from host and port";
}

// A proxy (a scripted peer) that answers the CONNECT request in three ways.
TEST(HttpProxyAnswers, ARefusedOrClosedTunnelFails) {
    const NerProxySettings saved = NerGetEffectiveProxy();
    // The backslashes are doubled because the answer is pasted into a JSON script for the peer,
    // and it is the peer that turns \r\n into real line ends. The first answer accepts the tunnel
    // but announces that the connection will close, so it is useless. A 503 is reported as a
    // connection error with the same number, 4, while a 403 is reported as a server status, 9.
    struct Case {
        const char* answer;
        DWORD kind;
        const char* error; // %d: the proxy's port
    } const cases[] = {
        {"HTTP/1.1 200 Connection established\\r\\nConnection: close\\r\\n\\r\\n", 4,
         "Proxy 127.0.0.1:%d closed connection after CONNECT"},
        {"HTTP/1.1 503 Busy\\r\\nContent-Length: 0\\r\\n\\r\\n", 4, "Proxy reported Connection error: Busy"},
        {"HTTP/1.1 403 Forbidden\\r\\nContent-Length: 0\\r\\n\\r\\n", 9,
         "Connecting via Proxy: Server says: Forbidden (status code 403)"},
    };
    for (const Case& c : cases) {
        testpeer::TestPeer proxy;
        std::string error;
        // The peer reads a line, sends the answer and then keeps the connection open, so the
        // client must decide from the answer alone and not from a closed socket.
        ASSERT_TRUE(proxy.Start("tcp-script.py",
                                {std::string(R"([["recv-line"],["send",")") + c.answer + R"("],["hold"]])"},
                                &error))
            << error;
        NerProxySettings settings;
        settings.m_sHost = "127.0.0.1";
        settings.m_nPort = proxy.Port();
        NerSetEffectiveProxy(settings);
        // HTTPS forces the CONNECT request. Nothing has to listen on port 443, since no tunnel
        // comes about.
        NerHttpConnParams params = httptest::Params(443, true);
        params.m_sHostA = kLoopbackAsNumber;
        NerHttpConnection conn;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(conn.Connect(params, nullptr, eErr, sErr));
        char expected[200];
        // Only the first text contains %d. For the others the extra argument is ignored, which
        // snprintf allows.
        std::snprintf(expected, sizeof expected, c.error, proxy.Port());
        EXPECT_EQ(S(sErr), expected);
        EXPECT_EQ(eErr, c.kind) << expected;
    }
    // There is no fixture here to put the program's proxy back, so the test does it itself.
    NerSetEffectiveProxy(saved);
}

// NerHttpConnectUrl splits the URL in two: host, port and scheme go into the parameters, and path
// with query becomes the target of the transaction. A URL without a path gives "/". The
// connection's m_sBaseUrlA keeps the URL as it was given.
TEST(HttpConnectUrl, TheTargetAndTheServerComeFromTheUrl) {
    httptest::HttpStub stub;
    std::string error;
    ASSERT_TRUE(stub.Start({}, &error)) << error;
    struct Case {
        std::string url;
        const char* target;
    } const cases[] = {
        {"http://127.0.0.1:" + std::to_string(stub.Port()), "/"},
        {"http://127.0.0.1:" + std::to_string(stub.Port()) + "/bytes?n=3", "/bytes?n=3"},
    };
    for (const Case& c : cases) {
        NerHttpConnParams params;
        params.m_sUrl = CStringW(c.url.c_str());
        NerHttpConnection conn;
        NerHttpTxn txn;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerHttpConnectUrl(params, conn, txn, nullptr, eErr, sErr)) << S(sErr);
        EXPECT_EQ(A(txn.m_sUriA), c.target);
        EXPECT_EQ(A(params.m_sHostA), "127.0.0.1");
        EXPECT_EQ(params.m_nPort, stub.Port());
        EXPECT_FALSE(params.m_bHttps);
        EXPECT_EQ(A(conn.m_sBaseUrlA), c.url);
    }
    NerHttpConnParams bad;
    // A port of -1 cannot be parsed, so the call fails with error 6 before there is a host to
    // connect to, and the message quotes the whole URL.
    bad.m_sUrl = u"http://host:-1/";
    NerHttpConnection conn;
    NerHttpTxn txn;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerHttpConnectUrl(bad, conn, txn, nullptr, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(S(sErr), "cannot crack URL http://host:-1/");
}

// Neither the direct route nor the proxy's opens a connection to an address off the machine
// while the loopback guard is on: the client goes through the socket's guard on both.
TEST(HttpLoopbackGuard, NoRouteLeavesTheMachine) {
    // The variable is set for the length of this test and has to be in place before the first
    // Connect.
    envtest::ScopedEnv guard("KR_LOOPBACK_ONLY", "1");
    const NerProxySettings saved = NerGetEffectiveProxy();
    // In the first row the server itself is off the machine. In the second the server is the
    // loopback address and just the proxy is outside, so the guard must judge the address the
    // socket really connects to and not the host in the URL.
    struct Case {
        const char* name;
        const char* host;  // the server
        const char* proxy; // the program's proxy; empty: none
    } const cases[] = {
        {"direct", "192.0.2.1", ""},
        {"through a proxy off the machine", kLoopbackAsNumber, "192.0.2.1"},
    };
    for (const Case& c : cases) {
        NerProxySettings proxy;
        proxy.m_sHost = c.proxy;
        // The proxy and the server both use port 80, so one expected message fits both rows.
        proxy.m_nPort = 80;
        NerSetEffectiveProxy(proxy);
        NerHttpConnParams params = httptest::Params(80);
        params.m_sHostA = c.host;
        NerHttpConnection conn;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(conn.Connect(params, nullptr, eErr, sErr)) << c.name;
        EXPECT_EQ(eErr, 6u) << c.name;
        EXPECT_NE(S(sErr).find("Loopback guard (KR_LOOPBACK_ONLY=1): refusing the address 192.0.2.1:80"),
                  std::string::npos)
            << c.name << ": " << S(sErr);
        EXPECT_FALSE(conn.m_sock.IsConnected()) << c.name;
    }
    NerSetEffectiveProxy(saved);
}

} // namespace
