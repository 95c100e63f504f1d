// The transaction drivers against the python3 stub on 127.0.0.1: one request for a URL (the
// target, the server and the close afterwards), the URLs they refuse, local files only for a
// caller that asks for them, the fallback transport's refusal, the proxy test request; and the
// response helpers: the server's error report, header numbers, the Passport login pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/http/ner-http-auth.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using httptest::Body;
using httptest::S;
using testutil::A;

CStringW W(const std::string& text) {
    return NerUtf8ToWide(CStringA(text.c_str()));
}

class HttpDrivers : public testing::Test {
protected:
    void SetUp() override {
        NerSetResolverForTests(&httptest::LoopbackNames);
        std::string error;
        ASSERT_TRUE(m_stub.Start({}, &error)) << error;
    }
    void TearDown() override { NerSetResolverForTests(nullptr); }

    std::string Url(const std::string& rest) const {
        return "http://127.0.0.1:" + std::to_string(m_stub.Port()) + rest;
    }

    httptest::HttpStub m_stub;
    httptest::RecordingSink m_sink;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(HttpDrivers, TheTargetAndTheServerComeFromTheUrl) {
    struct Case {
        std::string rest;
        const char* target; // what the stub was asked for
        std::string body;
    } const cases[] = {
        {"", "/", ""},
        {"/bytes?n=3", "/bytes?n=3", "abc"},
        {"/bytes?n=4#part", "/bytes?n=4#part", "abcd"},
    };
    for (const Case& c : cases) {
        NerHttpConnParams params;
        params.m_sUrl = W(Url(c.rest));
        params.m_sHostA = "elsewhere.test";
        params.m_nPort = 1;
        params.m_bHttps = true;
        NerHttpConnection conn;
        NerHttpTxn txn = httptest::Request("GET", "/ignored");
        // The stub answers "/" with 404; the exchange is about the target, not the status.
        txn.m_bCheckStatus = false;
        ASSERT_TRUE(NerHttpDoTxn(txn, params, conn, nullptr, m_eErr, m_sErr)) << c.rest << ": " << S(m_sErr);
        m_stub.Drain();
        EXPECT_NE(m_stub.Output().find(std::string("REQUEST GET ") + c.target + "\n"), std::string::npos)
            << m_stub.Output();
        EXPECT_EQ(A(txn.m_sUriA), c.target);
        if (!c.body.empty())
            EXPECT_EQ(A(txn.m_sRespBodyA), c.body);
        EXPECT_EQ(A(params.m_sHostA), "127.0.0.1");
        EXPECT_EQ(params.m_nPort, m_stub.Port());
        EXPECT_FALSE(params.m_bHttps);
        EXPECT_FALSE(conn.m_sock.IsConnected()) << "the connection is closed after the transaction";
    }
}

TEST(HttpDriversTls, AnHttpsUrlIsFetchedOverTls) {
    NerSetResolverForTests(&httptest::LoopbackNames);
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("localhost", {.dns = {"localhost"}, .ips = {}, .commonName = ""});
    httptest::HttpStub stub;
    std::string error;
    ASSERT_TRUE(stub.Start({"--cert", leaf.chain, "--key", leaf.key}, &error)) << error;
    NerHttpConnParams params;
    params.m_sUrl = W("https://localhost:" + std::to_string(stub.Port()) + "/chunked?n=70000&piece=4096");
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerHttpDoTxnAndClose(txn, params, nullptr, eErr, sErr)) << S(sErr);
    EXPECT_TRUE(params.m_bHttps);
    EXPECT_EQ(A(params.m_sHostA), "localhost");
    EXPECT_EQ(A(txn.m_sRespBodyA), Body(70000));
    NerSetResolverForTests(nullptr);
}

TEST_F(HttpDrivers, UrlsThatAreNotServedFailBeforeAnyConnection) {
    testutil::TempFolder folder{"kr-drivers"};
    testutil::WriteAll(folder.Path("local.txt"), "secret local content");
    struct Case {
        std::string url;
        std::string error;
    } const cases[] = {
        {"ftp://127.0.0.1:" + std::to_string(m_stub.Port()) + "/x",
         "bad URL: ftp://127.0.0.1:" + std::to_string(m_stub.Port()) + "/x"},
        {"http://host:-1/", "cannot crack URL http://host:-1/"},
        // A file URL is a bad URL for every caller that did not ask for local files.
        {"file://" + folder.Path("local.txt"), "bad URL: file://" + folder.Path("local.txt")},
        {"FILE://" + folder.Path("local.txt"), "bad URL: FILE://" + folder.Path("local.txt")},
    };
    for (const Case& c : cases) {
        NerHttpConnParams params;
        params.m_sUrl = W(c.url);
        NerHttpTxn txn = httptest::Request("GET", "/");
        EXPECT_FALSE(NerHttpDoTxnAndClose(txn, params, nullptr, m_eErr, m_sErr)) << c.url;
        EXPECT_EQ(m_eErr, 6u) << c.url;
        EXPECT_EQ(S(m_sErr), c.error);
        EXPECT_TRUE(txn.m_sRespBodyA.IsEmpty()) << c.url;
    }
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 0) << "no connection was made";
}

TEST_F(HttpDrivers, ACallerThatAsksForFileUrlsGetsTheStartOfTheFile) {
    testutil::TempFolder folder{"kr-drivers"};
    const std::string big = Body(40000);
    testutil::WriteAll(folder.Path("big.bin"), big);
    testutil::WriteAll(folder.Path("small.pac"), "function FindProxyForURL(u, h) { return \"DIRECT\"; }");
    struct Case {
        std::string url;
        bool ok;
        std::string body;  // when ok
        std::string error; // the beginning of it otherwise
        DWORD kind;
    } const cases[] = {
        {"file://" + folder.Path("big.bin"), true, big.substr(0, 32768), "", 0},
        {"FILE://" + folder.Path("small.pac"), true, "function FindProxyForURL(u, h) { return \"DIRECT\"; }",
         "", 0},
        {"file://" + folder.Path("none.pac"), false, "", "reading file://: ", 17},
        {"file://relative/x.pac", false, "", "Bad File URL: file://relative/x.pac", 6},
    };
    for (const Case& c : cases) {
        NerHttpConnParams params;
        params.m_sUrl = W(c.url);
        NerHttpTxn txn;
        txn.m_respHeaders.Add("x-old", "1");
        CNerHttpCookie old;
        old.m_sNameA = "old";
        txn.m_respCookies.m_cookies.SetAt("old", old);
        m_eErr = 0;
        const bool ok = NerHttpDoTxnAndClose(txn, params, nullptr, m_eErr, m_sErr, true);
        ASSERT_EQ(ok, c.ok) << c.url << ": " << S(m_sErr);
        if (ok) {
            EXPECT_EQ(A(txn.m_sRespBodyA), c.body) << c.url;
            EXPECT_EQ(txn.m_nStatus, 0u);
        } else {
            EXPECT_EQ(S(m_sErr).rfind(c.error, 0), 0u) << S(m_sErr);
            EXPECT_EQ(m_eErr, c.kind) << S(m_sErr);
        }
        EXPECT_TRUE(txn.GetRespHeader("x-old").IsEmpty()) << "the response headers are emptied first";
        EXPECT_EQ(txn.m_respCookies.m_cookies.GetCount(), 0u) << "and so are the response cookies";
    }
}

TEST_F(HttpDrivers, TryBothReportsBothAttemptsWhenTheNativeOneFails) {
    NerHttpConnParams params;
    params.m_sUrl = W("http://127.0.0.1:" + std::to_string(testutil::FreeLoopbackPort()) + "/x");
    NerHttpTxn txn = httptest::Request("GET", "/");
    EXPECT_FALSE(DoNerHttpTxnAndCloseTryBoth(txn, params, &m_sink, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 4u) << "the native attempt's kind: " << S(m_sErr);
    const std::string error = S(m_sErr);
    const size_t join = error.find("; WinInet: ");
    ASSERT_NE(join, std::string::npos) << error;
    EXPECT_EQ(error.substr(join + 11).rfind(
                  "A connection with the server could not be established (error 12029)", 0),
              0u)
        << error;
    const std::string native = error.substr(0, join);
    EXPECT_FALSE(native.empty());
    EXPECT_TRUE(params.m_bUseWinInet) << "left set after a failed first attempt";
    EXPECT_EQ(m_sink.LinesWith("2 DoNerHttpTxnAndCloseTryBoth: Native transaction failed: " + native).size(),
              1u)
        << m_sink.All();
    EXPECT_EQ(
        m_sink.LinesWith("2 DoNerHttpTxnAndCloseTryBoth: WinInet transaction failed: A connection").size(),
        1u)
        << m_sink.All();

    NerHttpConnParams good;
    good.m_sUrl = W(Url("/bytes?n=5"));
    good.m_bUseWinInet = true;
    NerHttpTxn ok = httptest::Request("GET", "/");
    ASSERT_TRUE(DoNerHttpTxnAndCloseTryBoth(ok, good, &m_sink, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(ok.m_sRespBodyA), "abcde");
    EXPECT_FALSE(good.m_bUseWinInet);
    EXPECT_EQ(m_sink.LinesWith("2 DoNerHttpTxnAndCloseTryBoth: Native transaction OK").size(), 1u)
        << m_sink.All();
}

TEST_F(HttpDrivers, TheTestRequestLeavesItsConnectionOpen) {
    NerHttpConnParams params = httptest::Params(m_stub.Port());
    params.m_sUrl = W(Url("/bytes?n=7"));
    NerHttpConnection conn;
    ASSERT_TRUE(DoNerHttpTestTxn(params, conn, "/bytes?n=7", &m_sink, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(conn.m_sock.IsConnected());
    EXPECT_EQ(m_stub.Count("REQUEST GET /bytes?n=7"), 1);
    EXPECT_EQ(
        m_sink.LinesWith("4 DoNerHttpTestTxn: url=" + Url("/bytes?n=7") + " proxy=m_bUseProxy_Auto=").size(),
        1u)
        << m_sink.All();

    // The connection stays usable for the caller.
    NerHttpTxn next = httptest::Request("GET", "/bytes?n=2");
    ASSERT_TRUE(NerHttpRunTxn(next, conn, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(next.m_sRespBodyA), "ab");
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 1);

    NerHttpConnection failing;
    ASSERT_FALSE(DoNerHttpTestTxn(params, failing, "/status?code=500", &m_sink, m_eErr, m_sErr));
    EXPECT_EQ(m_sink.LinesWith("2 Cannot SendRecv to " + Url("/bytes?n=7") + ": ").size(), 1u)
        << m_sink.All();
    NerHttpConnParams closed = httptest::Params(testutil::FreeLoopbackPort());
    closed.m_sUrl = u"http://user:pw-in-url@127.0.0.1:1/";
    ASSERT_FALSE(DoNerHttpTestTxn(closed, failing, "/", &m_sink, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 4u);
    EXPECT_EQ(m_sink.LinesWith("2 Cannot Connect to http://user:***@127.0.0.1:1/: ").size(), 1u)
        << m_sink.All();
    EXPECT_EQ(m_sink.All().find("pw-in-url"), std::string::npos) << "the URL's password is never shown";
}

TEST_F(HttpDrivers, TheServersErrorReportBecomesTheKindAndText) {
    NerHttpConnParams params;
    params.m_sUrl = W(Url("/status?code=500&reason=Quota%20exceeded&x-ner-err=10"));
    NerHttpTxn txn = httptest::Request("GET", "/");
    ASSERT_FALSE(NerHttpDoTxnAndClose(txn, params, nullptr, m_eErr, m_sErr));
    NerHttpApplyServerError(txn, m_eErr, m_sErr);
    EXPECT_EQ(m_eErr, 10u);
    EXPECT_EQ(S(m_sErr), "server: Quota exceeded");
    EXPECT_EQ(A(txn.m_sStatusTextA), "Quota exceeded");
}

TEST(HttpServerError, KindsAndTextsOfTheReport) {
    struct Case {
        DWORD kindIn;
        const char* reason; // null: no header
        const char* code;   // null: no header
        DWORD kind;
        std::string text;
    } const cases[] = {
        {9, nullptr, "13", 9, "before"},
        {9, nullptr, "2", 2, "before"},
        {9, nullptr, "x1", 9, "before"},
        {2, nullptr, "4", 9, "before"},
        {2, nullptr, "6", 9, "before"},
        {2, nullptr, "1", 9, "before"},
        {9, nullptr, "17", 17, "before"},
        {9, "disk full", "10", 10, "server: disk full"},
        {9, "gr\xC3\xBC\xC3\x9F", nullptr, 9, "server: gr\xC3\xBC\xC3\x9F"},
        {9,
         "a\xFF"
         "b",
         nullptr, 9,
         "server: Bad UTF-8: a\xC3\xBF"
         "b"},
        // A one-time password prompt stays as it is, text and kind.
        {3, "ignored", "2", 3, "before"},
    };
    for (const Case& c : cases) {
        NerHttpTxn txn;
        if (c.reason != nullptr)
            txn.m_respHeaders.Add("Reason", c.reason);
        if (c.code != nullptr)
            txn.m_respHeaders.Add("X-Ner-Err", c.code);
        DWORD eErr = c.kindIn;
        CStringW sErr = u"before";
        NerHttpApplyServerError(txn, eErr, sErr);
        EXPECT_EQ(eErr, c.kind) << (c.code ? c.code : "-");
        EXPECT_EQ(S(sErr), c.text);
        EXPECT_EQ(A(txn.m_sStatusTextA), c.reason != nullptr && c.kindIn != 3 ? c.reason : "");
    }
}

TEST(HttpHeaderNumbers, ParsedMissingAndBad) {
    NerHttpTxn txn;
    txn.m_sVerbA = "GET";
    txn.m_respHeaders.Add("x-len", "-5");
    txn.m_respHeaders.Add("x-big", "18446744073709551615");
    txn.m_respHeaders.Add("x-count", "4294967295");
    txn.m_respHeaders.Add("x-bad", "12x");
    DWORD eErr = 0;
    CStringW sErr;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    uint32_t u32 = 7;
    ASSERT_TRUE(txn.GetRespHeaderInt64("x-len", i64, eErr, sErr)) << S(sErr);
    EXPECT_EQ(i64, -5);
    ASSERT_TRUE(txn.GetRespHeaderUInt64("x-big", u64, eErr, sErr)) << S(sErr);
    EXPECT_EQ(u64, 18446744073709551615ull);
    ASSERT_TRUE(txn.GetRespHeaderUInt32("x-count", true, u32, eErr, sErr)) << S(sErr);
    EXPECT_EQ(u32, 4294967295u);
    u32 = 7;
    ASSERT_TRUE(txn.GetRespHeaderUInt32("x-none", false, u32, eErr, sErr));
    EXPECT_EQ(u32, 0u) << "an optional header that is missing reads as 0";

    struct Bad {
        int which; // 0 Int64, 1 UInt64, 2 UInt32 required
        const char* name;
        DWORD kind;
        const char* error;
    } const bad[] = {
        {0, "x-none", 9, "field 'x-none' is missing in response"},
        {1, "x-none", 9, "field 'x-none' is missing in response"},
        {2, "x-none", 9, "field 'x-none' is missing in response"},
        {0, "x-bad", 6, "bad Int64(A) number in GET: x-bad: 12x"},
        {1, "x-len", 6, "bad UInt64(A) number in GET: x-len: -5"},
        {2, "x-big", 6, "bad UInt32(A) number in GET: x-big: 18446744073709551615"},
    };
    for (const Bad& b : bad) {
        eErr = 0;
        bool ok = true;
        if (b.which == 0)
            ok = txn.GetRespHeaderInt64(b.name, i64, eErr, sErr);
        else if (b.which == 1)
            ok = txn.GetRespHeaderUInt64(b.name, u64, eErr, sErr);
        else
            ok = txn.GetRespHeaderUInt32(b.name, true, u32, eErr, sErr);
        EXPECT_FALSE(ok) << b.error;
        EXPECT_EQ(eErr, b.kind) << b.error;
        EXPECT_EQ(S(sErr), b.error);
    }
}

// No peer of the outside login service exists here: the pieces of the login are checked one by
// one, and the login itself only in its default state, where it must not leave the machine.
TEST(HttpPassport, OffUntilANexusIsSet) {
    ASSERT_TRUE(NerHttpGetPassportNexus().IsEmpty()) << "no built-in login service";
    NerHttpAuthSchemes challenge;
    NerHttpTxn challenged = httptest::Request("GET", "/x");
    CStringA line = "untouched";
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(
        NerHttpPassportAuth(line, challenge, false, u"user", u"pw", challenged, "http://h/x", eErr, sErr));
    EXPECT_EQ(eErr, 2u);
    EXPECT_EQ(S(sErr), "Passport auth error: no Passport login service is configured");
    EXPECT_EQ(A(line), "untouched");
}

TEST(HttpPassport, LoginUrlFromPassportUrls) {
    struct Case {
        const char* header;
        const char* url; // null: refused
    } const cases[] = {
        {"DARealm=Passport.Net,DALogin=login.example.test/login2.srf,DAReg=x",
         "https://login.example.test/login2.srf"},
        {"DALogin=login.test/a", "https://login.test/a"},
        {"DARealm=x,DAReg=y", nullptr},
        {"DALogin", nullptr},
        {"DALogin=,DAReg=y", nullptr},
    };
    for (const Case& c : cases) {
        CStringA url;
        DWORD eErr = 0;
        CStringW sErr;
        const bool ok = NerHttpPassportLoginUrl(c.header, url, eErr, sErr);
        EXPECT_EQ(ok, c.url != nullptr) << c.header;
        if (ok)
            EXPECT_EQ(A(url), c.url);
        else
            EXPECT_EQ(eErr, 9u) << c.header;
    }
}

TEST(HttpPassport, SignInLineAndAuthorizationLine) {
    NerHttpAuthSchemes challenge;
    int32_t kind = 0;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(
        NerHttpParseAuthHeader("Passport1.4 lc=1033,id=3,tw=40,fs=1,ru=http%3a%2f%2fh%2f,ct=1700000000,"
                               "kpp=1,kv=9,ver=2.1,rn=x,tpf=abc,wp=MBI,rver=5",
                               challenge, kind, false, eErr, sErr))
        << S(sErr);
    EXPECT_EQ(A(NerHttpPassportSignInLine(challenge, u"a@b c", u"p/w,", "PROPFIND", "http://h/dav/")),
              "Authorization: Passport1.4 sign-in=a%40b%20c,pwd=p/w%2C,OrgVerb=PROPFIND,OrgUrl=http://h/dav/,"
              "ct=1700000000,rver=5,wp=MBI,id=3,ru=http%3a%2f%2fh%2f,lc=1033\r\n");

    struct Case {
        const char* info;
        const char* line; // null: refused
        const char* error;
    } const cases[] = {
        {"Passport1.4 da-status=success,from-PP='t=123456789'",
         "Authorization: Passport1.4 from-PP='t=123456789'\r\n", ""},
        // The tail from "from-PP" on must have 20 characters: 19 are refused.
        {"x,from-PP='t=1234567'", nullptr, "Passport auth bad: from-PP='t=1234567'"},
        {"x,from-PP='t=12345678'", "Authorization: Passport1.4 from-PP='t=12345678'\r\n", ""},
        {"da-status=failed", nullptr, "Bad from-PP: da-status=failed"},
    };
    for (const Case& c : cases) {
        CStringA line;
        const bool ok = NerHttpPassportAuthLine(c.info, line, eErr, sErr);
        EXPECT_EQ(ok, c.line != nullptr) << c.info;
        if (ok) {
            EXPECT_EQ(A(line), c.line);
        } else {
            EXPECT_EQ(eErr, 9u);
            EXPECT_EQ(S(sErr), c.error);
        }
    }
}

} // namespace
