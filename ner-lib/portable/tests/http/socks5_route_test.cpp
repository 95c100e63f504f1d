// The HTTP client through a SOCKS5 proxy (dante's server on 127.0.0.1): plain and TLS requests
// go through the tunnel to the destination the client names, and a proxy that is not there or
// refuses the destination gives the route's texts.
#include <gtest/gtest.h>

#include <string>

#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/proxy_peers_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using httptest::Body;
using httptest::S;
using testutil::A;

// 127.0.0.1 as one number: sent to the proxy as a name, which it resolves to the loopback
// address, while the client's private-address rule does not take it around the proxy.
constexpr const char* kLoopbackAsNumber = "2130706433";

class HttpSocks5 : public testing::Test {
protected:
    void SetUp() override { m_savedProxy = NerGetEffectiveProxy(); }
    void TearDown() override { NerSetEffectiveProxy(m_savedProxy); }
    void UseProxy(const char* host, int port) {
        NerProxySettings proxy;
        proxy.m_bUseProxy_Manual = true;
        proxy.m_sHost = host;
        proxy.m_nPort = port;
        NerSetEffectiveProxy(proxy);
    }
    bool Connect(int port, bool https) {
        NerHttpConnParams params = httptest::Params(port, https);
        params.m_sHostA = kLoopbackAsNumber;
        return m_conn.Connect(params, &m_sink, m_eErr, m_sErr);
    }

    testutil::TempFolder m_folder{"kr-socks"};
    proxytest::Dante m_dante;
    httptest::HttpStub m_stub;
    httptest::RecordingSink m_sink;
    NerHttpConnection m_conn;
    NerProxySettings m_savedProxy;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(HttpSocks5, PlainAndTlsRequestsGoThroughTheTunnel) {
    std::string error;
    ASSERT_TRUE(m_dante.Start(m_folder.Path(), {}, &error)) << error;
    UseProxy("SOCKS5://127.0.0.1", m_dante.Port());

    ASSERT_TRUE(m_stub.Start({}, &error)) << error;
    ASSERT_TRUE(Connect(m_stub.Port(), false)) << S(m_sErr);
    EXPECT_FALSE(m_conn.m_bCurProxyAbsoluteUri) << "a SOCKS5 tunnel takes plain request targets";
    for (int i = 0; i < 3; ++i) {
        NerHttpTxn txn = httptest::Request("GET", "/bytes?n=4000");
        ASSERT_TRUE(NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr)) << S(m_sErr);
        EXPECT_EQ(A(txn.m_sRespBodyA), Body(4000));
    }
    EXPECT_EQ(m_stub.Count("REQUEST GET /bytes?n=4000"), 3) << "plain targets, not absolute URIs";
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 1) << "one tunnel carried every request";

    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("number", {.dns = {kLoopbackAsNumber}});
    httptest::HttpStub secure;
    ASSERT_TRUE(secure.Start({"--cert", leaf.chain, "--key", leaf.key}, &error)) << error;
    ASSERT_TRUE(Connect(secure.Port(), true)) << S(m_sErr);
    EXPECT_TRUE(m_conn.m_sock.IsTls());
    NerHttpTxn txn = httptest::Request("GET", "/chunked?n=20000&piece=3000");
    ASSERT_TRUE(NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(txn.m_sRespBodyA), Body(20000));
    EXPECT_NE(m_dante.Log().find(std::to_string(secure.Port())), std::string::npos) << m_dante.Log();
}

TEST_F(HttpSocks5, FailuresOfTheRouteNameTheirStep) {
    std::string error;
    ASSERT_TRUE(m_stub.Start({}, &error)) << error;
    // Nothing listens on the proxy's port.
    UseProxy("socks5://127.0.0.1", testutil::FreeLoopbackPort());
    EXPECT_FALSE(Connect(m_stub.Port(), false));
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_EQ(S(m_sErr).rfind("cannot connect to SOCKS5 proxy: ", 0), 0u) << S(m_sErr);

    const int refused = testutil::FreeLoopbackPort();
    ASSERT_TRUE(m_dante.Start(m_folder.Path(),
                              "socks block { from: 0.0.0.0/0 to: 0.0.0.0/0 port = " +
                                  std::to_string(refused) + " log: error connect }\n",
                              &error))
        << error;
    UseProxy("socks5://127.0.0.1", m_dante.Port());
    EXPECT_FALSE(Connect(refused, false));
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_EQ(S(m_sErr), "SOCKS5 connect: connection not allowed by ruleset") << m_dante.Log();
}

} // namespace
