// NTLM against real peers on 127.0.0.1: a server fixture (tools/test-peers/ntlm-server.py) that
// checks every message the client sends, and squid as a proxy that asks for NTLM or Basic.
#include <gtest/gtest.h>

#include <string>

#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/proxy_peers_util.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using httptest::Body;
using httptest::S;
using testutil::A;

// 127.0.0.1 as one number: the proxy resolves it to the loopback address, while the client's
// private-address rule (dotted 127.*) does not send it around the proxy.
constexpr const char* kLoopbackAsNumber = "2130706433";
// The NT response of "Password" to the challenge 0123456789abcdef.
constexpr const char* kExampleNt = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";

// A test calls Start, then Connect, then Get. The connection lives as long as the fixture, so a
// second Get meets the authentication state the first one left behind.
class NtlmServer : public testing::Test {
protected:
    void Start(const std::string& expectNt) {
        std::string error;
        ASSERT_TRUE(m_peer.Start("ntlm-server.py", {"--expect-nt", expectNt}, &error)) << error;
    }
    bool Connect(const char16_t* user, const char16_t* password) {
        NerHttpConnParams params = httptest::Params(m_peer.Port());
        params.m_sUserId = user;
        params.m_sPasswd = password;
        return m_conn.Connect(params, &m_sink, m_eErr, m_sErr);
    }
    // The body is handed out on failure too, so a test can look at the server's answer either way.
    bool Get(std::string* body = nullptr) {
        NerHttpTxn txn = httptest::Request("GET", "/");
        const bool ok = NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr);
        if (body != nullptr)
            *body = A(txn.m_sRespBodyA);
        return ok;
    }
    // The peer's output so far.
    std::string Said() {
        std::string line;
        // The lines themselves are dropped here. The loop runs until ReadLine has nothing more to
        // give within its limit, and Output then returns the text gathered so far, including what
        // earlier calls have read.
        while (m_peer.ReadLine(line, 200)) {
        }
        return m_peer.Output();
    }

    testpeer::TestPeer m_peer;
    httptest::RecordingSink m_sink;
    NerHttpConnection m_conn;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// Both requests use one connection, and state 5 means the login is complete. The log counts tell
// the two dialogues apart: the Domain line appears twice, once per dialogue, while "requested
// again" appears once, for the second request alone.
TEST_F(NtlmServer, TheDialogueAuthorisesAndStartsAgainWhenAskedAgain) {
    Start(kExampleNt);
    ASSERT_TRUE(Connect(u"User", u"Password")) << S(m_sErr);
    std::string body;
    ASSERT_TRUE(Get(&body)) << S(m_sErr) << "\n" << Said();
    EXPECT_EQ(body, "ntlm ok");
    EXPECT_EQ(m_conn.m_nAuthState, 5);
    // The fixture asks every request anew: the authorised state starts a new dialogue.
    ASSERT_TRUE(Get(&body)) << S(m_sErr) << "\n" << Said();
    EXPECT_EQ(body, "ntlm ok");
    const std::string said = Said();
    EXPECT_EQ(said.find("FAULT"), std::string::npos) << said;
    // The user was given without a domain, yet the message names DOMAIN. The LM field repeats the
    // NT response, and the workstation is empty.
    const std::string type3 =
        std::string("TYPE3 domain=DOMAIN user=User workstation= lm=") + kExampleNt + " nt=" + kExampleNt;
    EXPECT_NE(said.find(type3), std::string::npos) << said;
    EXPECT_EQ(m_sink.LinesWith("NTLM auth: Domain").size(), 2u) << m_sink.All();
    EXPECT_EQ(m_sink.LinesWith("NTLM auth requested again").size(), 1u) << m_sink.All();
}

// The part before the backslash is sent as the domain in capitals, so "Other" becomes OTHER, while
// the user name keeps its case. Error 2 stands for a login the server refused; the proxy's
// counterpart in the last test of this group is error 1.
TEST_F(NtlmServer, ARefusedAuthenticateMessageIsAWrongPassword) {
    Start(kExampleNt);
    ASSERT_TRUE(Connect(u"Other\\User", u"not the password")) << S(m_sErr);
    EXPECT_FALSE(Get());
    EXPECT_EQ(m_eErr, 2u);
    EXPECT_EQ(S(m_sErr).rfind("Incorrect NTLM Auth UserID or Password: ", 0), 0u) << S(m_sErr);
    EXPECT_NE(Said().find("TYPE3 domain=OTHER user=User "), std::string::npos) << Said();
}

// The effective proxy belongs to the whole program and not to a connection, so it is saved before
// a test and put back in TearDown, which also runs when an ASSERT has ended the test early. Start
// is left to the tests because they differ in the schemes squid offers.
class NtlmProxy : public testing::Test {
protected:
    void SetUp() override { m_savedProxy = NerGetEffectiveProxy(); }
    void Start(bool bNtlm, bool bBasic) {
        std::string error;
        ASSERT_TRUE(m_squid.Start(m_folder.Path(), bNtlm, bBasic, &error)) << error;
        ASSERT_TRUE(m_stub.Start({}, &error)) << error;
    }
    void TearDown() override { NerSetEffectiveProxy(m_savedProxy); }
    // Call this after Start, since it needs squid's port, and before Connect, which is where the
    // settings take effect.
    void UseProxy(const char* user, const char* password) {
        NerProxySettings proxy;
        proxy.m_bUseProxy_Manual = true;
        proxy.m_sHost = "127.0.0.1";
        proxy.m_nPort = m_squid.Port();
        proxy.m_sUserId = user;
        proxy.m_sPasswd = password;
        NerSetEffectiveProxy(proxy);
    }
    // Each call connects anew, so proxy settings changed between two calls are used by the second.
    // The host is replaced by the number form so that the request goes to the proxy at all.
    bool Fetch(int n) {
        NerHttpConnParams params = httptest::Params(m_stub.Port());
        params.m_sHostA = kLoopbackAsNumber;
        if (!m_conn.Connect(params, &m_sink, m_eErr, m_sErr))
            return false;
        NerHttpTxn txn = httptest::Request("GET", "/bytes?n=" + std::to_string(n));
        if (!NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr))
            return false;
        EXPECT_EQ(A(txn.m_sRespBodyA), Body(static_cast<size_t>(n)));
        return true;
    }

    testutil::TempFolder m_folder{"kr-squid"};
    proxytest::Squid m_squid;
    httptest::HttpStub m_stub;
    httptest::RecordingSink m_sink;
    NerHttpConnection m_conn;
    NerProxySettings m_savedProxy;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// The authenticate message squid handed its helper, decoded.
std::string HelperType3(const std::string& cacheLog) {
    // The last "KK " is taken, so after several logins the latest message is returned. Without one
    // the result is empty, which is why callers check the size before they read fields.
    const size_t at = cacheLog.rfind("KK ");
    if (at == std::string::npos)
        return {};
    // The message ends at a line end or a quote. If neither follows, end is npos and substr takes
    // the rest of the log.
    const size_t end = cacheLog.find_first_of("\r\n'", at);
    return A(NerBase64Decode(CStringA(cacheLog.substr(at + 3, end - at - 3).c_str())));
}

// The bytes of the security buffer whose fields stand at the offset of a type 3 message.
std::string Field(const std::string& m, size_t at) {
    // The length is in the first two bytes and the offset starts at the fifth, low byte first: 18
    // 00 in hex gives 24. The casts keep bytes from 0x80 up from turning negative. The caller must
    // make sure that at + 5 lies inside the message; the check for 64 bytes covers the highest
    // field used, 36.
    const size_t length = uint8_t(m[at]) | uint8_t(m[at + 1]) << 8;
    const size_t offset = uint8_t(m[at + 4]) | uint8_t(m[at + 5]) << 8;
    // A buffer that would reach past the end gives an empty text, since substr throws when the
    // offset lies beyond the message.
    return offset + length <= m.size() ? m.substr(offset, length) : std::string();
}

TEST_F(NtlmProxy, AuthenticatesWithNtlmWithoutAnLmResponse) {
    // squid offers both; NTLM is the client's choice.
    Start(true, true);
    UseProxy("KRDOM\\alice", "Password");
    ASSERT_TRUE(Fetch(3000)) << S(m_sErr) << "\n" << m_sink.All();
    EXPECT_EQ(m_conn.m_nProxyAuthState, 5);
    EXPECT_EQ(m_sink.LinesWith("Proxy NTLM auth negotiation started by ").size(), 1u) << m_sink.All();
    // The stub sees one request, so the rounds of the login stayed between the client and the
    // proxy.
    EXPECT_EQ(m_stub.Count("REQUEST GET /bytes?n=3000"), 1);

    const std::string m = HelperType3(m_squid.CacheLog());
    ASSERT_GE(m.size(), 64u) << m_squid.CacheLog();
    // The fields are LM response at 12, NT response at 20, domain at 28 and user at 36. An NT
    // response of this kind has 24 bytes.
    EXPECT_EQ(Field(m, 20).size(), 24u);
    EXPECT_EQ(Field(m, 12), Field(m, 20)) << "the LM field holds the NT response, no LM response";
    // The names are sent as UTF-16 with the low byte first, so five letters take ten bytes. The
    // length is given because the literal contains zero bytes and would otherwise end after "K".
    EXPECT_EQ(Field(m, 28), std::string("K\0R\0D\0O\0M\0", 10));
    EXPECT_EQ(Field(m, 36), std::string("a\0l\0i\0c\0e\0", 10));
}

// For a TLS server the login takes place on the CONNECT request, so it is finished when Connect
// returns, before the first request of the test. The message must have the same form as on plain
// HTTP.
TEST_F(NtlmProxy, TheTunnelOpensAfterAnNtlmLogin) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    // The certificate is issued for the number form, because that is the host name the client
    // connects to.
    const testca::Issued leaf = tls.Issue("number", {.dns = {kLoopbackAsNumber}});
    Start(true, false);
    httptest::HttpStub secure;
    std::string error;
    ASSERT_TRUE(secure.Start({"--cert", leaf.chain, "--key", leaf.key}, &error)) << error;
    UseProxy("KRDOM\\bob", "Password");
    NerHttpConnParams params = httptest::Params(secure.Port(), true);
    params.m_sHostA = kLoopbackAsNumber;
    ASSERT_TRUE(m_conn.Connect(params, &m_sink, m_eErr, m_sErr)) << S(m_sErr) << "\n" << m_sink.All();
    EXPECT_TRUE(m_conn.m_sock.IsTls());
    NerHttpTxn txn = httptest::Request("GET", "/bytes?n=700");
    ASSERT_TRUE(NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(txn.m_sRespBodyA), Body(700));
    EXPECT_EQ(m_sink.LinesWith("Proxy NTLM auth domain: ").size(), 1u) << m_sink.All();
    const std::string m = HelperType3(m_squid.CacheLog());
    ASSERT_GE(m.size(), 64u) << m_squid.CacheLog();
    EXPECT_EQ(Field(m, 20).size(), 24u);
    EXPECT_EQ(Field(m, 12), Field(m, 20)) << "no LM response";
    EXPECT_EQ(Field(m, 36), std::string("b\0o\0b\0", 6));
}

// State 1 is the completed Basic login, where NTLM ends in 5. The second Fetch shows that a login
// which worked before is not carried over once the settings hold another password.
TEST_F(NtlmProxy, AuthenticatesWithBasicAndRefusesAWrongPassword) {
    Start(false, true);
    UseProxy(proxytest::Squid::kBasicUser, proxytest::Squid::kBasicPassword);
    ASSERT_TRUE(Fetch(100)) << S(m_sErr);
    EXPECT_EQ(m_conn.m_nProxyAuthState, 1);
    EXPECT_TRUE(m_squid.AccessLogHas(" tester ")) << m_squid.AccessLog();

    UseProxy(proxytest::Squid::kBasicUser, "wrong");
    EXPECT_FALSE(Fetch(100));
    EXPECT_EQ(m_eErr, 1u) << S(m_sErr);
    EXPECT_EQ(S(m_sErr), "Incorrect Proxy Basic Authentication Credentials");
}

} // namespace
