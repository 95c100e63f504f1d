// The response handling against the python3 stub of tools/test-peers: the Basic and Digest
// dialogues (qop auth and none, MD5-sess, nonce counts, stale nonces, wrong passwords), the
// statuses that ask for another attempt (426, 503 with Retry-After), redirects and what they must
// not carry to another origin, cookies by host, domain, path and TLS, the cookie files of sites,
// gzip bodies, and log lines that show no credential or cookie value.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-connection.h"
#include "portable/net/ner-net-settings.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using httptest::Body;
using httptest::S;
using testutil::A;

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The cookies of a Cookie value, sorted by name and joined by spaces.
std::string Sorted(const std::string& line) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < line.size()) {
        size_t end = line.find("; ", start);
        if (end == std::string::npos)
            end = line.size();
        parts.push_back(line.substr(start, end - start));
        start = end + 2;
    }
    std::sort(parts.begin(), parts.end());
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : " ") + part;
    return out;
}

// The header lines of a request head whose name is one of the credential-bearing ones.
std::string CredentialLines(const std::string& head) {
    std::string found;
    size_t start = 0;
    while (start < head.size()) {
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos)
            end = head.size();
        std::string line = head.substr(start, end - start);
        std::string lower = line;
        for (char& ch : lower)
            ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower.rfind("authorization:", 0) == 0 || lower.rfind("cookie:", 0) == 0 ||
            lower.rfind("proxy-authorization:", 0) == 0 || Has(lower, "passport"))
            found += line + "|";
        start = end + 2;
    }
    return found;
}

class HttpResponse : public testing::Test {
protected:
    void SetUp() override { NerSetResolverForTests(&httptest::LoopbackNames); }
    void TearDown() override {
        m_conn.Reset();
        NerSetResolverForTests(nullptr);
        NerHttpSetCookieFolder(CStringW());
    }

    void Start(httptest::HttpStub& stub, const std::vector<std::string>& args = {}) {
        std::string error;
        ASSERT_TRUE(stub.Start(args, &error)) << error;
    }
    void Connect(int port, const char* host = "127.0.0.1", bool https = false,
                 ICopyProgress* pProgress = nullptr, const char16_t* user = u"",
                 const char16_t* password = u"") {
        NerHttpConnParams params = httptest::Params(port, https);
        params.m_sHostA = host;
        params.m_sUserId = user;
        params.m_sPasswd = password;
        ASSERT_TRUE(m_conn.Connect(params, pProgress, m_eErr, m_sErr)) << S(m_sErr);
    }
    bool Run(NerHttpTxn& txn) {
        m_eErr = 0;
        m_sErr.Empty();
        return NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr);
    }
    bool Get(const std::string& target, std::string* body = nullptr) {
        NerHttpTxn txn = httptest::Request("GET", target);
        const bool ok = Run(txn);
        if (body != nullptr)
            *body = A(txn.m_sRespBodyA);
        return ok;
    }

    httptest::HttpStub m_stub;
    NerHttpConnection m_conn;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// One row: the credentials, the route, and what the dialogue ends with.
TEST_F(HttpResponse, BasicAndDigestDialogues) {
    Start(m_stub);
    struct Case {
        const char* name;
        const char16_t* password;
        std::string target;
        bool ok;
        DWORD kind;
        std::string result; // the body, or the error text
        int requests;
    } const cases[] = {
        {"Basic", u"pw", "/basic?user=u&pass=pw", true, 0, "basic ok", 2},
        {"Basic, wrong password", u"bad", "/basic?user=u&pass=pw", false, 2,
         "Incorrect Basic auth UserID or Password: Server says: Unauthorized (status code 401)", 2},
        {"Digest, qop auth", u"pw", "/digest?user=u&pass=pw&realm=r1", true, 0, "digest ok nc=1", 2},
        {"Digest, no qop", u"pw", "/digest?user=u&pass=pw&qop=none", true, 0, "digest ok nc=0", 2},
        {"Digest, MD5-sess", u"pw", "/digest?user=u&pass=pw&algorithm=MD5-sess", true, 0, "digest ok nc=1",
         2},
        {"Digest, wrong password", u"bad", "/digest?user=u&pass=pw", false, 2,
         "Incorrect Digest auth UserID or Password: Server says: Unauthorized (status code 401)", 2},
        {"Digest, two stale nonces", u"pw", "/digest?user=u&pass=pw&stale=2&k=a", true, 0, "digest ok nc=1",
         4},
    };
    for (const Case& c : cases) {
        const int before = m_stub.Count("REQUEST ");
        Connect(m_stub.Port(), "127.0.0.1", false, nullptr, u"u", c.password);
        std::string body;
        EXPECT_EQ(Get(c.target, &body), c.ok) << c.name << ": " << S(m_sErr);
        if (c.ok) {
            EXPECT_EQ(body, c.result) << c.name;
        } else {
            EXPECT_EQ(m_eErr, c.kind) << c.name;
            EXPECT_EQ(S(m_sErr), c.result) << c.name;
            EXPECT_EQ(m_conn.m_nAuthState, 0) << c.name;
        }
        EXPECT_EQ(m_stub.Count("REQUEST ") - before, c.requests) << c.name;
    }
}

// Once answered, a Digest session counts its requests under the nonce without a new challenge.
TEST_F(HttpResponse, DigestNonceCountsGoUpOnOneConnection) {
    Start(m_stub);
    Connect(m_stub.Port(), "127.0.0.1", false, nullptr, u"u", u"pw");
    for (int i = 1; i <= 4; ++i) {
        std::string body;
        ASSERT_TRUE(Get("/digest?user=u&pass=pw", &body)) << i << ": " << S(m_sErr);
        EXPECT_EQ(body, "digest ok nc=" + std::to_string(i));
    }
    EXPECT_EQ(m_stub.Count("REQUEST "), 5) << "one challenge, then one request each";
    const std::vector<std::string> heads = m_stub.RawHeads();
    ASSERT_EQ(heads.size(), 5u);
    EXPECT_FALSE(Has(heads[0], "Authorization:"));
    EXPECT_TRUE(Has(heads[4], ",qop=auth,nc=00000004,")) << heads[4];
}

// Four stale answers in a row are answered again; the fifth ends the dialogue. A success between
// them starts the count again, so a long-lived connection is not worn out by nonces that expire.
TEST_F(HttpResponse, StaleNoncesAreCountedInARow) {
    Start(m_stub);
    Connect(m_stub.Port(), "127.0.0.1", false, nullptr, u"u", u"pw");
    std::string body;
    // The challenge and three stale answers, then the success: five attempts.
    ASSERT_TRUE(Get("/digest?user=u&pass=pw&stale=3&k=first", &body)) << S(m_sErr);
    EXPECT_EQ(body, "digest ok nc=1");
    ASSERT_TRUE(Get("/digest?user=u&pass=pw&stale=3&k=second", &body)) << S(m_sErr);
    EXPECT_EQ(body, "digest ok nc=1");

    // Without a success the fifth stale answer in a row fails: on a new connection the challenge
    // and four stale answers use up the attempts of one transaction, the next answer is the fifth.
    Connect(m_stub.Port(), "127.0.0.1", false, nullptr, u"u", u"pw");
    const int before = m_stub.Count("REQUEST ");
    EXPECT_FALSE(Get("/digest?user=u&pass=pw&stale=9&k=third"));
    EXPECT_EQ(m_eErr, 12u) << S(m_sErr);
    EXPECT_EQ(S(m_sErr), "[Digest auth stale nonce]: Server says: Unauthorized (status code 401); "
                         "NerHttpSendReceive: Too many attempts");
    EXPECT_FALSE(Get("/digest?user=u&pass=pw&stale=9&k=third"));
    EXPECT_EQ(m_eErr, 2u);
    EXPECT_EQ(S(m_sErr), "Digest authentication failed due to everlasting nonce expiration");
    EXPECT_EQ(m_stub.Count("REQUEST ") - before, 6);
}

TEST_F(HttpResponse, StatusesThatAskForAnotherAttempt) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("localhost", {.dns = {"localhost"}, .ips = {}, .commonName = ""});
    Start(m_stub, {"--cert", leaf.chain, "--key", leaf.key, "--detect-tls"});

    // 426 over plain text: the same server again over TLS.
    Connect(m_stub.Port(), "localhost");
    std::string body;
    ASSERT_TRUE(Get("/upgrade", &body)) << S(m_sErr);
    EXPECT_EQ(body, "tls ok");
    EXPECT_TRUE(m_conn.m_bCurHttps);
    EXPECT_TRUE(m_conn.m_sock.IsTls());

    // A 503 with Retry-After is asked again (after a short pause, whatever the header says).
    ASSERT_TRUE(Get("/once?key=busy&code=503&retry-after=120", &body)) << S(m_sErr);
    EXPECT_EQ(body, "done");
    // Without Retry-After it is the server's error.
    EXPECT_FALSE(Get("/once?key=down&code=503"));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_EQ(S(m_sErr), "Server says: Stub Status (status code 503)");
}

TEST_F(HttpResponse, ErrorKindsOfStatusesAndServerHeaders) {
    Start(m_stub);
    Connect(m_stub.Port(), "127.0.0.1", false, nullptr, u"u", u"pw");
    struct Case {
        const char* target;
        DWORD kind;
        const char* error;
    } const cases[] = {
        {"/status?code=404", 17, "Not Found by server"},
        {"/status?code=507", 10, "Server says: Stub Status (status code 507)"},
        {"/status?code=504", 9, "Server says: Stub Status (status code 504)"},
        {"/status?code=401&x-ner-auth-alt-otp=Code+from+your+app", 3, "Code from your app"},
        {"/status?code=401&otp-prompt=Code+by+mail&www-authenticate=Basic", 3, "Code by mail"},
        {"/status?code=403", 9, "Server says: Stub Status (status code 403)"},
        {"/status?code=401&www-authenticate=Negotiate", 2,
         "Auth method not supported: Negotiate, Error: Server says: Stub Status (status code 401)"},
        // The negotiate message is answered by a challenge without a message.
        {"/status?code=401&www-authenticate=NTLM", 2, "empty NTLM method"},
        {"/status?code=401&www-authenticate=Basic+realm", 9,
         "Server says: Stub Status (status code 401); auth: bad = after name"},
        {"/status?code=407", 9, "Server says: Stub Status (status code 407)"},
        {"/status?code=407&proxy-authenticate=NTLM", 1, "empty NTLM method"},
        {"/status?code=407&proxy-authenticate=Digest+realm=x", 1,
         "Proxy Auth method not supported: Digest realm=x"},
        {"/status?code=302", 9, "Cannot get redirect location"},
        // A Passport challenge on a redirect is answered, not followed; with no login service
        // set (the default) the answer is a refusal and /echo is never asked for.
        {"/status?code=302&location=/echo&www-authenticate=Passport1.4+lc=1033", 2,
         "Passport auth error: no Passport login service is configured"},
        {"/status?code=302&location=ftp://127.0.0.1/x", 9,
         "Refusing to follow a redirect to a scheme other than http and https: ftp://127.0.0.1/x"},
        {"/status?code=301&location=file:///etc/passwd", 9,
         "Refusing to follow a redirect to a scheme other than http and https: file:///etc/passwd"},
    };
    for (const Case& c : cases) {
        NerHttpTxn txn = httptest::Request("GET", c.target);
        EXPECT_FALSE(Run(txn)) << c.target;
        EXPECT_EQ(m_eErr, c.kind) << c.target << ": " << S(m_sErr);
        EXPECT_EQ(S(m_sErr), c.error) << c.target;
    }
}

// A redirect to another port, and from https to http: the other origin never sees the
// credentials, cookies or Passport line of the first, whichever redirect status it is.
TEST_F(HttpResponse, RedirectsCarryNoCredentialsToAnotherOrigin) {
    httptest::HttpStub other;
    Start(m_stub);
    Start(other);
    const std::string otherUrl = "http://127.0.0.1:" + std::to_string(other.Port()) + "/echo";
    struct Case {
        const char* name;
        int code;
        bool passport; // a Passport line instead of the Basic dialogue
    } const cases[] = {
        {"301", 301, false},
        {"302", 302, false},
        {"303", 303, false},
        {"307", 307, false},
        {"302 after Passport", 302, true},
    };
    for (const Case& c : cases) {
        const size_t seenBefore = m_stub.RawHeads().size();
        const size_t otherBefore = other.RawHeads().size();
        Connect(m_stub.Port(), "127.0.0.1", false, nullptr, u"u", u"pw");
        m_conn.m_bUseCookies = true;
        ASSERT_TRUE(Get("/cookies?c=sid%3Dcookie-secret")) << S(m_sErr);
        NerHttpTxn txn;
        if (c.passport) {
            m_conn.m_nAuthState = 6;
            m_conn.m_sPassportAuthA = "Authorization: Passport1.4 from-PP=ticket-secret-0123456789\r\n";
            txn =
                httptest::Request("GET", "/status?code=" + std::to_string(c.code) + "&location=" + otherUrl);
        } else {
            txn = httptest::Request("GET", "/basic?user=u&pass=pw&code=" + std::to_string(c.code) +
                                               "&redirect=" + otherUrl);
        }
        txn.m_sReqHeadersA = "Cookie: caller=caller-secret\r\nX-Kept: 1\r\n";
        ASSERT_TRUE(Run(txn)) << c.name << ": " << S(m_sErr);
        EXPECT_EQ(txn.m_nStatus, 200u) << c.name;
        EXPECT_TRUE(Has(A(txn.m_sRespBodyA), "GET /echo ")) << c.name << ": " << A(txn.m_sRespBodyA);
        EXPECT_EQ(m_conn.m_nAuthState, 0) << c.name;
        EXPECT_TRUE(m_conn.m_sPassportAuthA.IsEmpty()) << c.name;

        const std::vector<std::string> first = m_stub.RawHeads();
        ASSERT_GT(first.size(), seenBefore) << c.name;
        const std::string lastAtFirst = first.back();
        EXPECT_TRUE(Has(lastAtFirst, c.passport ? "Passport1.4" : "Authorization: Basic")) << c.name;
        EXPECT_TRUE(Has(lastAtFirst, "sid=cookie-secret")) << c.name << ": the first origin got its cookie";
        const std::vector<std::string> second = other.RawHeads();
        ASSERT_EQ(second.size(), otherBefore + 1) << c.name;
        EXPECT_EQ(CredentialLines(second.back()), "") << c.name << ": " << second.back();
        EXPECT_TRUE(Has(second.back(), "X-Kept: 1")) << c.name;
    }
}

TEST_F(HttpResponse, FromHttpsToHttpOnlyWithoutCredentials) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("localhost", {.dns = {"localhost"}, .ips = {}, .commonName = ""});
    httptest::HttpStub plain;
    Start(m_stub, {"--cert", leaf.chain, "--key", leaf.key});
    Start(plain);
    const std::string plainUrl = "http://127.0.0.1:" + std::to_string(plain.Port()) + "/echo";

    Connect(m_stub.Port(), "localhost", true, nullptr, u"u", u"pw");
    EXPECT_FALSE(Get("/basic?user=u&pass=pw&redirect=" + plainUrl));
    EXPECT_EQ(m_eErr, 9u);
    EXPECT_EQ(S(m_sErr),
              "insecure redirect from https to http refused while credentials are set: " + plainUrl);
    // A token of the caller's own counts as credentials too.
    Connect(m_stub.Port(), "localhost", true);
    NerHttpTxn txn = httptest::Request("GET", "/status?code=302&location=" + plainUrl);
    txn.m_sReqHeadersA = "Authorization: Bearer token-secret\r\n";
    EXPECT_FALSE(Run(txn));
    EXPECT_EQ(m_eErr, 9u) << S(m_sErr);
    EXPECT_EQ(plain.Count("REQUEST "), 0) << "nothing reached the plain server";

    // Without credentials the redirect is followed.
    std::string body;
    ASSERT_TRUE(Get("/status?code=302&location=" + plainUrl, &body)) << S(m_sErr);
    EXPECT_TRUE(Has(body, "GET /echo ")) << body;
    EXPECT_FALSE(m_conn.m_bCurHttps);
}

// A redirect on the same server changes only the target and keeps the connection.
TEST_F(HttpResponse, ARedirectOnTheSameServerKeepsTheConnectionAndTheLogin) {
    Start(m_stub);
    httptest::RecordingSink sink;
    Connect(m_stub.Port(), "127.0.0.1", false, &sink, u"u", u"pw");
    std::string body;
    ASSERT_TRUE(Get("/basic?user=u&pass=pw&code=307&redirect=/basic%3Fuser%3Du%26pass%3Dpw%26x%3D1", &body))
        << S(m_sErr);
    EXPECT_EQ(body, "basic ok");
    EXPECT_EQ(m_conn.m_nAuthState, 1);
    EXPECT_EQ(m_stub.Count("ACCEPTED"), 1);
    EXPECT_EQ(m_stub.Count("REQUEST "), 3) << "the challenge, the redirect, the target";
    EXPECT_EQ(sink.LinesWith("Redirecting to http://127.0.0.1:").size(), 1u) << sink.All();
}

// The rules of which cookie goes where, across hosts of one site, another site, two ports and
// TLS. The names under ".test" all reach the plain stub; "localhost" reaches the TLS one.
TEST_F(HttpResponse, CookiesGoOnlyWhereTheirHostDomainPathAndTlsAllow) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    const testca::Issued leaf = tls.Issue("localhost", {.dns = {"localhost"}, .ips = {}, .commonName = ""});
    httptest::HttpStub secure;
    Start(m_stub);
    Start(secure, {"--cert", leaf.chain, "--key", leaf.key});
    const std::string plainPort = std::to_string(m_stub.Port());

    // One connection moves between hosts by redirects, so its jar stays.
    Connect(m_stub.Port(), "a.site.test");
    m_conn.m_bUseCookies = true;
    ASSERT_TRUE(
        Get("/cookies?c=host%3D1&c=dom%3D2%3B+Domain%3D.Site.Test&c=deep%3D3%3B+Path%3D%2Fcookies%2Fsub"
            "&c=sec%3D4%3B+Secure&c=wide%3D5%3B+Domain%3Dtest&c=alien%3D6%3B+Domain%3Dother.test"))
        << S(m_sErr);
    struct Case {
        std::string url;
        std::string cookies; // the Cookie value the stub got back, its names in order
    } const cases[] = {
        {"http://a.site.test:" + plainPort + "/cookies", "dom=2 host=1"},
        {"http://a.site.test:" + plainPort + "/cookies/sub/x", "deep=3 dom=2 host=1"},
        {"http://a.site.test:" + plainPort + "/cookies/subway", "dom=2 host=1"},
        {"http://b.site.test:" + plainPort + "/cookies/sub/x", "dom=2"},
        {"http://other.test:" + plainPort + "/cookies", ""},
        {"http://127.0.0.1:" + plainPort + "/cookies", ""},
    };
    for (const Case& c : cases) {
        std::string body;
        ASSERT_TRUE(Get("/status?code=302&location=" + c.url, &body)) << c.url << ": " << S(m_sErr);
        EXPECT_EQ(Sorted(body), c.cookies) << c.url;
    }

    // Secure cookies of a domain go back over TLS only; the same host over plain text on another
    // port gets the others.
    Connect(secure.Port(), "localhost", true);
    m_conn.m_bUseCookies = true;
    ASSERT_TRUE(Get("/cookies?c=tsec%3D1%3B+Domain%3Dlocalhost%3B+Secure&c=tplain%3D2%3B+Domain%3Dlocalhost"))
        << S(m_sErr);
    std::string body;
    ASSERT_TRUE(Get("/cookies", &body)) << S(m_sErr);
    EXPECT_EQ(Sorted(body), "tplain=2 tsec=1");
    ASSERT_TRUE(Get("/status?code=302&location=http://localhost:" + plainPort + "/cookies", &body))
        << S(m_sErr);
    EXPECT_EQ(Sorted(body), "tplain=2");
    ASSERT_TRUE(Get("/status?code=302&location=http://127.0.0.1:" + plainPort + "/cookies", &body))
        << S(m_sErr);
    EXPECT_EQ(body, "");
}

// With cookie files on, a known cookie that changes writes its site's file (private, in the
// program's cookie folder), and a new connection to another host of the site reads it back.
TEST_F(HttpResponse, SiteCookieFilesAreWrittenAndReadBack) {
    testutil::TempFolder folder;
    ASSERT_EQ(::mkdir(folder.Path("cookies").c_str(), 0700), 0);
    NerHttpSetCookieFolder(folder.W("cookies"));
    Start(m_stub);
    const std::string file = folder.Path("cookies") + "/site.test.txt";
    auto connect = [&](const char* host) {
        Connect(m_stub.Port(), host);
        m_conn.m_bUseCookies = true;
        m_conn.m_bSaveCookies = true;
    };
    connect("a.site.test");
    ASSERT_TRUE(Get("/cookies?c=dom%3D1%3B+Domain%3Dsite.test&c=mine%3D1")) << S(m_sErr);
    struct stat st {};
    EXPECT_NE(::stat(file.c_str(), &st), 0) << "cookies new to the jar alone write no file";
    ASSERT_TRUE(Get("/cookies?c=mine%3D2")) << S(m_sErr);
    EXPECT_NE(::stat(file.c_str(), &st), 0) << "a change without a Domain attribute writes no file";
    ASSERT_TRUE(Get("/cookies?c=dom%3D2%3B+Domain%3Dsite.test&c=sec%3Ds%3B+Secure")) << S(m_sErr);
    ASSERT_EQ(::stat(file.c_str(), &st), 0) << "a known cookie changed, with a Domain";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const std::string bytes = testutil::ReadAll(file);
    ASSERT_GT(bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1fu) << "a gzip stream";

    // Another host of the site: its file is the jar; the other host's own cookie and the Secure
    // one stay behind.
    connect("b.site.test");
    std::string body;
    ASSERT_TRUE(Get("/cookies", &body)) << S(m_sErr);
    EXPECT_EQ(body, "dom=2");
    // The host that set them gets both of its cookies back from the file.
    connect("a.site.test");
    ASSERT_TRUE(Get("/cookies", &body)) << S(m_sErr);
    EXPECT_EQ(Sorted(body), "dom=2 mine=2");
    // A new connection to the same host starts from the file again.
    connect("a.site.test");
    ASSERT_TRUE(Get("/cookies", &body)) << S(m_sErr);
    EXPECT_EQ(Sorted(body), "dom=2 mine=2");
    // A site with no file yet sends no cookie.
    connect("other.test");
    ASSERT_TRUE(Get("/cookies", &body)) << S(m_sErr);
    EXPECT_EQ(body, "");
}

TEST_F(HttpResponse, GzipBodies) {
    Start(m_stub);
    Connect(m_stub.Port());
    std::string body;
    ASSERT_TRUE(Get("/gzip?kind=ok&n=300000", &body)) << S(m_sErr);
    EXPECT_EQ(body, Body(300000));
    struct Case {
        const char* target;
        DWORD kind;
        const char* error;
    } const cases[] = {
        {"/gzip?kind=truncated&n=300000", 9, "Cannot unzip response body: gzip inflate failed"},
        {"/gzip?kind=bomb", 6, "Cannot unzip response body: too large"},
    };
    for (const Case& c : cases) {
        NerHttpTxn txn = httptest::Request("GET", c.target);
        EXPECT_FALSE(Run(txn)) << c.target;
        EXPECT_EQ(m_eErr, c.kind) << c.target;
        EXPECT_EQ(S(m_sErr), c.error) << c.target;
        EXPECT_LT(txn.m_sRespBodyA.GetLength(), 2 << 20) << "the gzip text, not what it inflates to";
    }
}

// After Basic, Digest and cookie exchanges the log holds no password, credential or cookie value.
TEST_F(HttpResponse, LogLinesHoldNoCredentialOrCookieValue) {
    Start(m_stub);
    httptest::RecordingSink sink;
    Connect(m_stub.Port(), "127.0.0.1", false, &sink, u"log-user", u"log-password");
    m_conn.m_bUseCookies = true;
    // The stub learns the password in hex, so that the request targets do not show it.
    const std::string hex = A(NerHexEncode("log-password", 12));
    ASSERT_TRUE(Get("/basic?user=log-user&passhex=" + hex)) << S(m_sErr);
    ASSERT_TRUE(Get("/digest?user=log-user&passhex=" + hex + "&realm=log")) << S(m_sErr);
    ASSERT_TRUE(Get("/secrets")) << S(m_sErr);
    std::string body;
    ASSERT_TRUE(Get("/cookies", &body)) << S(m_sErr);
    ASSERT_EQ(body, "session=stub-cookie-value") << "the cookie did go out";

    const std::vector<std::string> heads = m_stub.RawHeads();
    std::string digestResponse;
    for (const std::string& head : heads) {
        const size_t at = head.find(",response=\"");
        if (at != std::string::npos)
            digestResponse = head.substr(at + 11, 32);
    }
    ASSERT_EQ(digestResponse.size(), 32u);
    const std::string log = sink.All();
    ASSERT_GE(sink.LinesWith("CReq-> ").size(), 6u) << log;
    for (const std::string& secret :
         {std::string("log-password"), A(NerBase64Encode(CStringA("log-user:log-password"))), digestResponse,
          std::string("stub-cookie-value")})
        EXPECT_FALSE(Has(log, secret)) << secret << " in the log:\n" << log;
    EXPECT_FALSE(sink.LinesWith("Basic authentication requested by server 127.0.0.1").empty()) << log;
    EXPECT_FALSE(sink.LinesWith("Digest authentication requested by server 127.0.0.1").empty()) << log;
    // A server that gives no name of its own leaves no empty place in the line.
    for (const std::string& line : sink.LinesWith("authentication requested by server")) {
        const std::string text = line.substr(0, line.find_last_not_of("\r\n") + 1);
        EXPECT_NE(text.back(), ' ') << text;
        EXPECT_NE(text.back(), ':') << text;
        EXPECT_EQ(text.find("()"), std::string::npos) << text;
    }
}

} // namespace
