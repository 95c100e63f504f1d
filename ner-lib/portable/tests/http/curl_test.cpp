// The second transport against the HTTP stub and openssl s_server on 127.0.0.1: the same
// resources as over the own sockets (bodies by length, chunked, until the close, uploads with
// the request and streamed, HEAD, a body read piece by piece, TLS with the test CA), what a
// status means on this path, the fallback of the one-shot driver with both texts joined, the
// transport's error numbers, and a client certificate from the folder offered to a server that
// asks for one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "portable/http/ner-http-body.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-curl.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/system/ner-error.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "platform/procinfo.h"

namespace {

using httptest::Body;
using httptest::S;
using testutil::A;

CStringW W(const std::string& text) {
    return NerUtf8ToWide(CStringA(text.c_str()));
}

struct Result {
    bool ok = false;
    DWORD kind = 0;
    std::string error;
    uint32_t status = 0;
    std::string body;
};

class HttpSecondTransport : public testing::Test {
protected:
    void StartStub(const std::vector<std::string>& args = {}) {
        std::string error;
        ASSERT_TRUE(m_stub.Start(args, &error)) << error;
    }
    Result Run(bool secondTransport, NerHttpTxn txn, bool https = false) {
        NerHttpConnParams params = httptest::Params(m_stub.Port(), https);
        params.m_bUseWinInet = secondTransport;
        params.m_bUseProxy = false;
        NerHttpConnection conn;
        Result r;
        if (!conn.Connect(params, &m_sink, r.kind, m_sErr)) {
            r.error = S(m_sErr);
            return r;
        }
        r.ok = NerHttpRunTxn(txn, conn, r.kind, m_sErr);
        r.error = S(m_sErr);
        r.status = txn.m_nStatus;
        r.body = A(txn.m_sRespBodyA);
        return r;
    }

    httptest::HttpStub m_stub;
    httptest::RecordingSink m_sink;
    CStringW m_sErr;
};

TEST_F(HttpSecondTransport, FetchesWhatTheOwnSocketsFetch) {
    StartStub();
    const std::string small = Body(1000), big = Body(300000);
    struct Case {
        const char* verb;
        const char* target;
        std::string body;
        std::string expected;
    } const cases[] = {
        {"GET", "/bytes?n=0", "", ""},
        {"GET", "/bytes?n=300000", "", big},
        {"GET", "/chunked?n=100000&piece=999", "", Body(100000)},
        {"GET", "/close?n=5000", "", Body(5000)},
        {"HEAD", "/bytes?n=10", "", ""},
        // in memory, with the request; then above the limit, streamed piece by piece
        {"PUT", "/echo", small, ""},
        {"POST", "/echo", big, ""},
        {"PUT", "/echo", "", ""},
    };
    for (const Case& c : cases) {
        Result results[2];
        for (int second = 0; second < 2; ++second) {
            NerHttpTxn txn = httptest::Request(c.verb, c.target);
            txn.m_sReqBodyA = CStringA(c.body.data(), static_cast<int>(c.body.size()));
            results[second] = Run(second == 1, txn);
            ASSERT_TRUE(results[second].ok)
                << c.verb << " " << c.target << " " << second << ": " << results[second].error;
        }
        EXPECT_EQ(results[1].status, results[0].status) << c.target;
        EXPECT_TRUE(results[1].body == results[0].body) << c.target << ": " << results[1].body.substr(0, 80);
        if (!c.expected.empty())
            EXPECT_TRUE(results[1].body == c.expected) << c.target;
        if (std::string(c.target) == "/echo")
            EXPECT_EQ(
                results[1].body.rfind(std::string(c.verb) + " /echo " + std::to_string(c.body.size()), 0), 0u)
                << results[1].body;
    }
}

TEST_F(HttpSecondTransport, TheCallersLinesAndHeaderMapBothGoOut) {
    StartStub();
    NerHttpTxn txn = httptest::Request("GET", "/bytes?n=1");
    txn.m_sReqHeadersA = "X-Line: one\r\n";
    txn.m_reqHeaders.Add("X-Map", "two");
    ASSERT_TRUE(Run(true, txn).ok);
    const std::vector<std::string> heads = m_stub.RawHeads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_NE(heads[0].find("\r\nX-Line: one\r\n"), std::string::npos) << heads[0];
    EXPECT_NE(heads[0].find("\r\nX-Map: two\r\n"), std::string::npos) << heads[0];
    EXPECT_EQ(heads[0].find("Expect:"), std::string::npos) << heads[0];
}

TEST_F(HttpSecondTransport, ABodyReadPieceByPieceAndAStreamedUpload) {
    StartStub();
    NerHttpConnParams params = httptest::Params(m_stub.Port());
    params.m_bUseWinInet = true;
    params.m_bUseProxy = false;
    NerHttpConnection conn;
    DWORD eErr = 0;
    ASSERT_TRUE(conn.Connect(params, nullptr, eErr, m_sErr)) << S(m_sErr);

    CNerInternetHandle hRequest;
    // Both modes leave the body of a success to the caller.
    for (uint32_t mode : {1u, 2u}) {
        NerHttpTxn down = httptest::Request("GET", "/bytes?n=3000000");
        down.m_nRespBodyMode = mode;
        ASSERT_TRUE(conn.SendRecv(hRequest, down, eErr, m_sErr)) << S(m_sErr);
        EXPECT_EQ(down.m_n64RecvBodyLen, 3000000);
        EXPECT_TRUE(down.m_sRespBodyA.IsEmpty());
        std::string all, buffer(65536, '\0');
        for (;;) {
            uint32_t count = 0;
            ASSERT_TRUE(NerHttpRecvBodyBuf(conn, &hRequest, down, buffer.data(), 65536, count, eErr, m_sErr))
                << S(m_sErr);
            all.append(buffer, 0, count);
            if (count < 65536)
                break;
        }
        EXPECT_TRUE(all == Body(3000000)) << mode << ": " << all.size();
        conn.EndBodyRecv(&hRequest);
    }

    // The caller streams the body itself and completes the transaction.
    const std::string piece = Body(100000);
    NerHttpTxn up = httptest::Request("PUT", "/echo");
    up.m_nBodyKind = 2;
    up.m_n64ReqBodyLen = 5 * 100000;
    ASSERT_TRUE(conn.SendRecv(hRequest, up, eErr, m_sErr)) << S(m_sErr);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(conn.SendBodyString(hRequest, up, CStringA(piece.c_str()), eErr, m_sErr)) << S(m_sErr);
    ASSERT_TRUE(conn.FinishTxn(hRequest, up, eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(up.m_sRespBodyA).rfind("PUT /echo 500000 ", 0), 0u) << A(up.m_sRespBodyA);
    EXPECT_EQ(up.m_n64UploadedLen, 500000);
    hRequest.Close();
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 1) << "both requests went over one kept-alive connection";
}

TEST_F(HttpSecondTransport, WhatAStatusMeans) {
    StartStub();
    const std::string port = std::to_string(m_stub.Port());
    struct Case {
        std::string target;
        bool ok;
        DWORD kind;
        std::string error; // the beginning of the text
        std::string body;
    } const cases[] = {
        {"/status?code=404", false, 17, "Not Found by server", ""},
        {"/status?code=507", false, 10, "Server says: Stub Status (code 507)", ""},
        {"/status?code=500", false, 9, "Server says:  (status code 500)", ""},
        // 301 and 302 are followed, 303 and 307 are not on this path
        {"/status?code=302&location=/bytes%3Fn%3D3", true, 0, "", "abc"},
        {"/status?code=301&location=http://127.0.0.1:" + port + "/bytes%3Fn%3D4", true, 0, "", "abcd"},
        {"/status?code=303&location=/bytes%3Fn%3D3", false, 9, "Server says:  (status code 303)", ""},
        {"/status?code=307&location=/bytes%3Fn%3D3", false, 9, "Server says:  (status code 307)", ""},
        {"/status?code=302", false, 9, "Cannot get redirect location: ", ""},
        {"/status?code=302&location=ftp://127.0.0.1/x", false, 9, "Refusing to follow a redirect", ""},
        // no challenge: 401 fails with the authentication kind, 403 as any other status
        {"/status?code=401", false, 2, "Server says: Stub Status (code 401)", ""},
        {"/status?code=403", false, 9, "Server says:  (status code 403)", ""},
        {"/status?code=401&otp-prompt=Code%3F", false, 3, "Code?", ""},
        // a body cut by the server is never taken as the answer
        {"/short?n=1000", false, 4, "Receiving body: ", ""},
    };
    for (const Case& c : cases) {
        const Result r = Run(true, httptest::Request("GET", c.target));
        EXPECT_EQ(r.ok, c.ok) << c.target << ": " << r.error;
        if (c.ok) {
            EXPECT_EQ(r.body, c.body) << c.target;
        } else {
            EXPECT_EQ(r.kind, c.kind) << c.target << ": " << r.error;
            EXPECT_EQ(r.error.rfind(c.error, 0), 0u) << c.target << ": " << r.error;
        }
    }
}

TEST_F(HttpSecondTransport, CredentialsAreHandedOverAfterTheFirstChallenge) {
    StartStub();
    for (const char* target :
         {"/basic?user=ann&pass=secret", "/digest?user=ann&pass=secret&realm=r&qop=auth"}) {
        NerHttpConnParams params = httptest::Params(m_stub.Port());
        params.m_bUseWinInet = true;
        params.m_bUseProxy = false;
        params.m_sUserId = u"ann";
        params.m_sPasswd = u"secret";
        NerHttpConnection conn;
        DWORD eErr = 0;
        ASSERT_TRUE(conn.Connect(params, &m_sink, eErr, m_sErr)) << S(m_sErr);
        NerHttpTxn txn = httptest::Request("GET", target);
        ASSERT_TRUE(NerHttpRunTxn(txn, conn, eErr, m_sErr)) << target << ": " << S(m_sErr);
        EXPECT_EQ(txn.m_nStatus, 200u);
        EXPECT_TRUE(conn.m_bServerCredsSupplied);

        // Wrong credentials: asked for once, then rejected with the first answer's text.
        params.m_sPasswd = u"wrong";
        ASSERT_TRUE(conn.Connect(params, &m_sink, eErr, m_sErr)) << S(m_sErr);
        NerHttpTxn bad = httptest::Request("GET", target);
        EXPECT_FALSE(NerHttpRunTxn(bad, conn, eErr, m_sErr));
        EXPECT_EQ(eErr, 2u) << S(m_sErr);
        EXPECT_EQ(S(m_sErr), "Credentials rejected: Server says: Unauthorized (code 401)") << target;
    }
    EXPECT_FALSE(m_sink.LinesWith("3 WinInet: Supplied server authentication").empty()) << m_sink.All();

    // A redirect within the server opens the handles again; the credentials handed over stay.
    NerHttpConnParams params = httptest::Params(m_stub.Port());
    params.m_bUseWinInet = true;
    params.m_bUseProxy = false;
    params.m_sUserId = u"ann";
    params.m_sPasswd = u"secret";
    NerHttpConnection conn;
    DWORD eErr = 0;
    ASSERT_TRUE(conn.Connect(params, &m_sink, eErr, m_sErr)) << S(m_sErr);
    NerHttpTxn txn = httptest::Request(
        "GET", "/basic?user=ann&pass=secret&code=302&redirect=%2Fbasic%3Fuser%3Dann%26pass%3Dsecret");
    ASSERT_TRUE(NerHttpRunTxn(txn, conn, eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(txn.m_nStatus, 200u);
    m_stub.Drain();
    EXPECT_NE(m_stub.Output().find("REQUEST GET /basic?user=ann&pass=secret\n"), std::string::npos)
        << "the redirect was followed: " << m_stub.Output();
}

// The stub plays the proxy: a request for an absolute URI without its Basic proxy credentials
// gets a 407, one with them is served.
TEST_F(HttpSecondTransport, AManualProxyAndItsCredentials) {
    StartStub({"--proxy-auth", "ann:secret"});
    const NerProxySettings saved = NerGetEffectiveProxy();
    struct Case {
        const char* user;
        const char* passwd;
        bool ok;
        const char* line; // level first
    } const cases[] = {
        {"ann", "secret", true, "3 WinInet: Supplied proxy authentication: userid=ann"},
        {"ann", "wrong", false, "3 WinInet: Supplied proxy authentication: userid=ann"},
        {"", "", false,
         "2 Empty UserId for proxy authentication requested by WinInet, not likely to succeed"},
    };
    for (const Case& c : cases) {
        NerProxySettings manual;
        manual.m_bUseProxy_Auto = false;
        manual.m_bUseProxy_Manual = true;
        manual.m_sHost = "127.0.0.1";
        manual.m_nPort = m_stub.Port();
        manual.m_sUserId = c.user;
        manual.m_sPasswd = c.passwd;
        NerSetEffectiveProxy(manual);
        httptest::RecordingSink sink;
        NerHttpConnParams params = httptest::Params(m_stub.Port());
        // 127.0.0.1 as one number: not private to the client, so the proxy is used
        params.m_sHostA = "2130706433";
        params.m_bUseWinInet = true;
        NerHttpConnection conn;
        DWORD eErr = 0;
        ASSERT_TRUE(conn.Connect(params, &sink, eErr, m_sErr)) << S(m_sErr);
        NerHttpTxn txn = httptest::Request("GET", "/bytes?n=3");
        EXPECT_EQ(NerHttpRunTxn(txn, conn, eErr, m_sErr), c.ok) << c.passwd << ": " << S(m_sErr);
        EXPECT_EQ(
            sink.LinesWith("3 WinInet: Using manual proxy 127.0.0.1:" + std::to_string(m_stub.Port())).size(),
            1u)
            << sink.All();
        EXPECT_EQ(sink.LinesWith(c.line).size(), 1u) << sink.All();
        if (c.ok) {
            EXPECT_EQ(A(txn.m_sRespBodyA), "abc");
        } else {
            EXPECT_EQ(eErr, 1u) << "as the own sockets report a refused proxy: " << S(m_sErr);
            EXPECT_EQ(S(m_sErr).rfind("Proxy auth rejected: Server says: ", 0), 0u) << S(m_sErr);
            EXPECT_EQ(txn.m_nStatus, 407u);
        }
    }
    // A caller that asks for no proxy, and a private address, go direct.
    for (const bool useProxy : {false, true}) {
        httptest::RecordingSink sink;
        NerHttpConnParams params = httptest::Params(m_stub.Port());
        params.m_sHostA = useProxy ? "127.0.0.1" : "2130706433";
        params.m_bUseWinInet = true;
        params.m_bUseProxy = useProxy;
        NerHttpConnection conn;
        DWORD eErr = 0;
        ASSERT_TRUE(conn.Connect(params, &sink, eErr, m_sErr)) << S(m_sErr);
        NerHttpTxn txn = httptest::Request("GET", "/bytes?n=2");
        EXPECT_TRUE(NerHttpRunTxn(txn, conn, eErr, m_sErr)) << useProxy << ": " << S(m_sErr);
        EXPECT_EQ(A(txn.m_sRespBodyA), "ab");
        EXPECT_TRUE(sink.LinesWith("Using manual proxy").empty()) << sink.All();
    }
    NerSetEffectiveProxy(saved);
}

TEST_F(HttpSecondTransport, TlsWithTheTestCaAndAnUntrustedServer) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    testca::Issued trusted, untrusted;
    std::string error;
    ASSERT_TRUE(tls.Ca().Issue("server", {.dns = {"localhost"}, .ips = {"127.0.0.1"}}, trusted, &error))
        << error;
    ASSERT_TRUE(tls.Ca().Issue("stranger", {.dns = {"localhost"}, .issuer = "untrusted"}, untrusted, &error))
        << error;
    StartStub({"--cert", trusted.chain, "--key", trusted.key});
    const Result good = Run(true, httptest::Request("GET", "/bytes?n=20000"), true);
    ASSERT_TRUE(good.ok) << good.error;
    EXPECT_TRUE(good.body == Body(20000));

    httptest::HttpStub stranger;
    ASSERT_TRUE(stranger.Start({"--cert", untrusted.chain, "--key", untrusted.key}, &error)) << error;
    NerHttpConnParams params = httptest::Params(stranger.Port(), true);
    params.m_bUseWinInet = true;
    params.m_bUseProxy = false;
    NerHttpConnection conn;
    DWORD eErr = 0;
    ASSERT_TRUE(conn.Connect(params, &m_sink, eErr, m_sErr));
    NerHttpTxn txn = httptest::Request("GET", "/bytes?n=1");
    EXPECT_FALSE(NerHttpRunTxn(txn, conn, eErr, m_sErr));
    EXPECT_EQ(eErr, 2u) << S(m_sErr);
    EXPECT_EQ(S(m_sErr).rfind(S(NerGetSysErrorText(kNerInetInvalidCa, u"wininet.dll")), 0), 0u) << S(m_sErr);
    EXPECT_EQ(stranger.Count("REQUEST "), 0) << "nothing was sent to a server that did not prove itself";
}

TEST_F(HttpSecondTransport, TransportErrorsAndTheirKinds) {
    const int port = testutil::FreeLoopbackPort();
    NerHttpConnParams params = httptest::Params(port);
    params.m_bUseWinInet = true;
    params.m_bUseProxy = false;
    NerHttpConnection conn;
    DWORD eErr = 0;
    ASSERT_TRUE(conn.Connect(params, nullptr, eErr, m_sErr));
    NerHttpTxn txn = httptest::Request("GET", "/");
    EXPECT_FALSE(NerHttpRunTxn(txn, conn, eErr, m_sErr));
    EXPECT_EQ(eErr, 4u) << "worth a reconnect: " << S(m_sErr);
    EXPECT_EQ(S(m_sErr).rfind("A connection with the server could not be established (error 12029)", 0), 0u)
        << S(m_sErr);

    // The loopback guard holds on this path too: the address is refused before a packet leaves.
    params.m_sHostA = "192.0.2.1";
    ASSERT_TRUE(conn.Connect(params, nullptr, eErr, m_sErr));
    NerHttpTxn away = httptest::Request("GET", "/");
    EXPECT_FALSE(NerHttpRunTxn(away, conn, eErr, m_sErr));
    EXPECT_EQ(eErr, 6u) << S(m_sErr);
    EXPECT_EQ(S(m_sErr).rfind("Loopback guard (KR_LOOPBACK_ONLY=1): refusing the address 192.0.2.1", 0), 0u)
        << S(m_sErr);

    struct Case {
        DWORD code;
        DWORD kind;
    } const cases[] = {{12029, 4}, {12007, 4}, {12002, 4}, {12031, 4}, {12015, 2},
                       {12044, 2}, {12038, 2}, {12045, 9}, {12032, 9}, {12003, 9}};
    for (const Case& c : cases) {
        NerHttpSetInetLastError(c.code, u"  550 the server's own words  ");
        DWORD kind = 0;
        CStringW text;
        EXPECT_FALSE(NerHttpSetWinInetError(kind, text));
        EXPECT_EQ(kind, c.kind) << c.code;
        if (c.code == 12003)
            EXPECT_EQ(S(text), "550 the server's own words") << "the response text, trimmed";
        else
            EXPECT_EQ(S(text), S(NerGetSysErrorText(c.code, u"wininet.dll"))) << c.code;
    }
    CNerInternetHandle none;
    CStringW value, sErr;
    DWORD number = 7;
    EXPECT_FALSE(HdrQueryString(none, kNerInetQueryRawHeadersCrlf, value, sErr));
    EXPECT_EQ(S(sErr), "HdrQueryString: no handle");
    EXPECT_FALSE(HdrQueryNumber(none, kNerInetQueryStatusCode, number, sErr));
    EXPECT_EQ(S(sErr), "handle not defined");
    EXPECT_EQ(number, 0u);
}

TEST_F(HttpSecondTransport, TryBothFallsBackAndJoinsTheTexts) {
    StartStub();
    // The own sockets refuse a body whose checksum header does not match; the second transport
    // does not look at it, so the fallback brings the body.
    NerHttpConnParams params;
    params.m_sUrl = W("http://127.0.0.1:" + std::to_string(m_stub.Port()) + "/md5?n=50&good=0");
    params.m_bUseProxy = false;
    NerHttpTxn txn = httptest::Request("GET", "/");
    DWORD eErr = 0;
    ASSERT_TRUE(DoNerHttpTxnAndCloseTryBoth(txn, params, &m_sink, eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(A(txn.m_sRespBodyA) == Body(50));
    EXPECT_TRUE(params.m_bUseWinInet);
    EXPECT_EQ(m_sink.LinesWith("2 DoNerHttpTxnAndCloseTryBoth: Native transaction failed: ").size(), 1u)
        << m_sink.All();

    NerHttpConnParams nobody;
    nobody.m_sUrl = W("http://127.0.0.1:" + std::to_string(testutil::FreeLoopbackPort()) + "/x");
    NerHttpTxn lost = httptest::Request("GET", "/");
    EXPECT_FALSE(DoNerHttpTxnAndCloseTryBoth(lost, nobody, &m_sink, eErr, m_sErr));
    EXPECT_EQ(eErr, 4u) << "the first attempt's kind";
    const std::string error = S(m_sErr);
    const size_t join = error.find("; WinInet: ");
    ASSERT_NE(join, std::string::npos) << error;
    EXPECT_GT(join, 0u) << "the own sockets' text comes first";
    EXPECT_EQ(error.substr(join + 11).rfind(
                  "A connection with the server could not be established (error 12029)", 0),
              0u)
        << error;
}

// A server that asks for a client certificate (openssl s_server -Verify 1) gets the one of the
// folder whose subject names the site.
class HttpClientCertificate : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        std::string error;
        ASSERT_TRUE(m_tls.Ca().Issue("server", {.dns = {"localhost"}}, m_server, &error)) << error;
        ASSERT_TRUE(m_tls.Ca().Issue("client", {.commonName = "localhost client"}, m_client, &error))
            << error;
        ASSERT_TRUE(m_tls.Ca().Issue("other", {.commonName = "somebody else"}, m_other, &error)) << error;
        std::filesystem::create_directories(m_certs);
        ::chmod(m_certs.c_str(), 0700);
        m_savedFolder = NerHttpGetClientCertFolder();
        NerHttpSetClientCertFolder(W(m_certs));
        ASSERT_TRUE(m_peer.Start({"-cert", m_server.chain, "-key", m_server.key, "-Verify", "1", "-CAfile",
                                  m_tls.Ca().TrustFile(), "-www", "-naccept", "4"},
                                 &error))
            << error;
    }
    void TearDown() override { NerHttpSetClientCertFolder(m_savedFolder); }
    void Put(const testca::Issued& issued, const std::string& name) {
        testutil::WriteAll(m_certs + "/" + name, testutil::ReadAll(issued.bundle));
        ::chmod((m_certs + "/" + name).c_str(), 0600);
    }
    Result Get() {
        NerHttpConnParams params = httptest::Params(m_peer.Port(), true);
        params.m_bUseWinInet = true;
        params.m_bUseProxy = false;
        NerHttpConnection conn;
        Result r;
        if (conn.Connect(params, &m_sink, r.kind, m_sErr)) {
            NerHttpTxn txn = httptest::Request("GET", "/");
            r.ok = NerHttpRunTxn(txn, conn, r.kind, m_sErr);
            r.body = A(txn.m_sRespBodyA);
        }
        r.error = S(m_sErr);
        return r;
    }

    tlstest::TlsEnvironment m_tls;
    testutil::TempFolder m_folder{"kr-client-certs"};
    std::string m_certs = m_folder.Path("client-certs");
    testca::Issued m_server, m_client, m_other;
    testpeer::OpenSslServer m_peer;
    httptest::RecordingSink m_sink;
    CStringW m_sErr;
    CStringW m_savedFolder;
};

TEST_F(HttpClientCertificate, TheMatchingCertificateIsOfferedWhenTheServerAsks) {
    Put(m_other, "a-other.pem");
    Put(m_client, "b-client.pem");
    const Result r = Get();
    ASSERT_TRUE(r.ok) << r.error << "\n" << m_sink.All();
    // s_server -www describes the session, the client's certificate among it.
    EXPECT_NE(r.body.find("localhost client"), std::string::npos) << r.body.substr(0, 2000);
    EXPECT_EQ(m_sink.LinesWith("3 Server requested Certificates, providing").size(), 1u) << m_sink.All();
}

TEST_F(HttpClientCertificate, NoMatchingCertificateOrAnOpenFolderFails) {
    Put(m_other, "other.pem");
    const Result none = Get();
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.kind, 2u) << none.error;
    EXPECT_EQ(m_sink.LinesWith("3 Server requested Certificates, providing").size(), 1u)
        << "offered once, not again for the repeat: " << m_sink.All();

    Put(m_client, "client.pem");
    ::chmod(m_certs.c_str(), 0755);
    const Result open = Get();
    EXPECT_FALSE(open.ok);
    EXPECT_EQ(open.kind, 7u) << open.error;
    EXPECT_NE(open.error.find("mode 0700"), std::string::npos) << open.error;
}

// Whether a file of that name (libcurl.so.4 ...) is mapped into this process.
std::string MappedState(const char* name) {
    std::vector<std::string> files;
    int err = 0;
    if (!NER::NerListMappedFiles("/proc/self/maps", files, err))
        return "unknown(errno " + std::to_string(err) + ")";
    for (const std::string& file : files)
        if (std::filesystem::path(file).filename().string().rfind(name, 0) == 0)
            return "mapped";
    return "none";
}

// libcurl and the libraries it needs come with the first connection of this transport, not with
// the program's start, and the own sockets never bring them. The death test's child runs this
// test alone, in a process of its own.
TEST_F(HttpSecondTransport, LibcurlIsOpenedByTheFirstConnectionOfThisTransportOnly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const std::string before = MappedState("libcurl.so");
            StartStub();
            const Result own = Run(false, httptest::Request("GET", "/bytes?n=1000"));
            const std::string afterOwn = MappedState("libcurl.so");
            const Result second = Run(true, httptest::Request("GET", "/bytes?n=1000"));
            std::fprintf(stderr, "before=%s own=%d/%s second=%d/%s (%s)\n", before.c_str(), own.ok ? 1 : 0,
                         afterOwn.c_str(), second.ok ? 1 : 0, MappedState("libcurl.so").c_str(),
                         second.error.c_str());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "before=none own=1/none second=1/mapped");
}

// A system without a usable libcurl (here an empty file in its place) runs everything else; a
// connection of this transport fails and names the library and the loader's reason.
TEST_F(HttpSecondTransport, WithoutLibcurlOnlyThisTransportFailsAndSaysWhy) {
    testutil::TempFolder libs("kr-nocurl");
    testutil::WriteAll(libs.Path("libcurl.so.4"), "");
    const char* saved = std::getenv("LD_LIBRARY_PATH");
    const std::string savedPath = saved != nullptr ? saved : "";
    ::setenv("LD_LIBRARY_PATH", libs.Path().c_str(), 1);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            StartStub();
            const Result own = Run(false, httptest::Request("GET", "/bytes?n=1000"));
            const Result second = Run(true, httptest::Request("GET", "/bytes?n=1000"));
            std::fprintf(stderr, "own=%d second=%d kind=%u: %s\n", own.ok ? 1 : 0, second.ok ? 1 : 0,
                         static_cast<unsigned>(second.kind), second.error.c_str());
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "own=1 second=0 kind=6: the second HTTP transport cannot start: libcurl.so.4 cannot be "
        "loaded: .*libcurl.so.4: file too short");
    if (saved != nullptr)
        ::setenv("LD_LIBRARY_PATH", savedPath.c_str(), 1);
    else
        ::unsetenv("LD_LIBRARY_PATH");
}

} // namespace
