// The response handling against real servers on 127.0.0.1, each started with a configuration the
// test writes into its own folder: apache2 with Digest (mod_auth_digest) and Basic logins,
// tinyproxy with BasicAuth for the proxy's 407, and nginx-light sending a gzip-encoded chunked body.
#include <gtest/gtest.h>

#include <openssl/sha.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "portable/formats/ner-crypt.h"
#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-proxy.h"
#include "portable/tests/support/http_test_util.h"
#include "portable/tests/support/tls_test_util.h"

namespace {

using httptest::Body;
using httptest::S;
using testutil::A;

// 127.0.0.1 as one number: tinyproxy reaches it, while the client's rule that a dotted 127.* host
// is private (and reached without the proxy) does not apply.
constexpr const char* kLoopbackAsNumber = "2130706433";

// The length goes along explicitly, so the digest covers the whole string and not just the part
// before a zero byte.
std::string Md5(const std::string& text) {
    return A(NerMd5Hex(text.data(), static_cast<int>(text.size())));
}

// apache2 in the foreground (one process) on a free port, its server root, configuration,
// password files and documents in the test's folder. Its worker runs as nobody, so the folder is
// made readable to others.
class Apache : public testpeer::TestProgram {
public:
    // Works in a fixed order: port, configuration, password files, documents, modes, process,
    // listener. The server reads its configuration at start and its worker depends on the modes,
    // so the folder has to be complete before TestProgram::Start runs. Both the start and the wait
    // for the listener get the caller's error string to explain a false result.
    bool Start(const std::string& folder, std::string* error) {
        // The port is chosen first because the Listen line below has to carry it.
        m_port = testutil::FreeLoopbackPort();
        const std::string modules = "/usr/lib/apache2/modules/";
        // MaxKeepAliveRequests 0 lifts apache2's limit on requests per connection, so a test that
        // sends many of them is not cut off by the server halfway. The error log stays in the
        // test's folder, where the listener check below reads it.
        std::string conf = "ServerRoot \"" + folder + "\"\nListen 127.0.0.1:" + std::to_string(m_port) +
                           "\nServerName localhost\nPidFile " + folder + "/httpd.pid\nErrorLog " + folder +
                           "/error.log\nDocumentRoot " + folder +
                           "/htdocs\nUser nobody\nGroup nogroup\n"
                           "KeepAlive On\nMaxKeepAliveRequests 0\n";
        // Each name is used twice: "auth_basic" becomes "LoadModule auth_basic_module
        // /usr/lib/apache2/modules/mod_auth_basic.so". The list follows from the directives below:
        // authn_file supplies the "file" provider and authz_user the "Require valid-user" rule.
        // One MPM has to be loaded too, as apache2 does not start without it.
        for (const char* module : {"mpm_prefork", "authz_core", "authn_core", "authn_file", "authz_user",
                                   "auth_digest", "auth_basic"})
            conf += std::string("LoadModule ") + module + "_module " + modules + "mod_" + module + ".so\n";
        // The realm has to be spelled exactly as in digest.pw. It is part of the stored hash, so
        // another AuthName here would make the right password fail. Its space also makes the
        // client read a quoted realm from the challenge.
        conf += "<Location /digest>\n AuthType Digest\n AuthName \"kr digest\"\n AuthDigestProvider file\n"
                " AuthUserFile " +
                folder + "/digest.pw\n Require valid-user\n</Location>\n";
        // The hash stored for Basic covers the password alone, so this realm appears in no
        // password file.
        conf += "<Location /basic>\n AuthType Basic\n AuthName \"kr basic\"\n AuthBasicProvider file\n"
                " AuthUserFile " +
                folder + "/basic.pw\n Require valid-user\n</Location>\n";
        testutil::WriteAll(folder + "/httpd.conf", conf);
        // htdigest's line: user, realm and the hex MD5 of "user:realm:password".
        testutil::WriteAll(folder + "/digest.pw",
                           "alice:kr digest:" + Md5("alice:kr digest:digest-pw") + "\n");
        // htpasswd's SHA-1 form.
        testutil::WriteAll(folder + "/basic.pw", "bob:{SHA}" + A(NerBase64Encode(Sha1("basic-pw"))) + "\n");
        // The directories must exist before the files are written. Their names match the two
        // Location paths, so /digest/file.txt is served from htdocs/digest/file.txt behind the
        // Digest login.
        std::filesystem::create_directories(folder + "/htdocs/digest");
        std::filesystem::create_directories(folder + "/htdocs/basic");
        // The two lengths differ, so a body that came from the wrong location fails the
        // comparison.
        testutil::WriteAll(folder + "/htdocs/digest/file.txt", Body(5000));
        testutil::WriteAll(folder + "/htdocs/basic/file.txt", Body(3000));
        // Runs after the writes, since it changes the modes of what exists at that moment.
        // Directories need the execute bit (0755) so the worker can pass through them; plain files
        // get 0644. The iterator does not visit the starting folder itself, hence the separate
        // chmod after the loop.
        for (auto it = std::filesystem::recursive_directory_iterator(folder);
             it != std::filesystem::recursive_directory_iterator(); ++it)
            ::chmod(it->path().c_str(), it->is_directory() ? 0755 : 0644);
        ::chmod(folder.c_str(), 0755);
        if (!TestProgram::Start({"apache2", "-X", "-f", folder + "/httpd.conf"}, error))
            return false;
        // A started process is not yet a listening one. Without this wait the first Connect of a
        // test could come before the server has opened its port.
        return httptest::WaitForListener(m_port, "apache2",
                                         Output() + testutil::ReadAll(folder + "/error.log"), error);
    }
    int Port() const { return m_port; }

private:
    // Returns the raw digest bytes and not hex text, because the {SHA} form in basic.pw is the
    // Base64 of the raw bytes.
    static CStringA Sha1(const char* text) {
        unsigned char digest[SHA_DIGEST_LENGTH];
        ::SHA1(reinterpret_cast<const unsigned char*>(text), std::strlen(text), digest);
        // The length is given because a digest may contain zero bytes, which would end a plain C
        // string early.
        return CStringA(reinterpret_cast<const char*>(digest), SHA_DIGEST_LENGTH);
    }
    int m_port = 0;
};

// googletest makes a new fixture object for each test, so each test gets its own folder, server
// and connection, and no login state carries over from one test to the next.
class HttpApache : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may take a listening
    // server for granted.
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_apache.Start(m_folder.Path(), &error)) << error;
    }
    // Opens m_conn with the given login, with no sink for log lines. It can be called again on the
    // same connection object, as the table test does to change users. A failed ASSERT leaves this
    // helper, not the calling test.
    void Connect(const char16_t* user, const char16_t* password) {
        NerHttpConnParams params = httptest::Params(m_apache.Port());
        params.m_sUserId = user;
        params.m_sPasswd = password;
        ASSERT_TRUE(m_conn.Connect(params, nullptr, m_eErr, m_sErr)) << S(m_sErr);
    }
    // Returns the outcome rather than asserting it, so a test can also expect a refusal. The error
    // fields are cleared first, so afterwards they describe this request and not an earlier one.
    bool Get(const char* target, std::string* body = nullptr) {
        NerHttpTxn txn = httptest::Request("GET", target);
        m_eErr = 0;
        m_sErr.Empty();
        const bool ok = NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr);
        // The body is handed over after a failed request as well.
        if (body != nullptr)
            *body = A(txn.m_sRespBodyA);
        return ok;
    }

    // Members are destroyed in reverse order: the connection goes first, then the server, and the
    // folder with the server's files last.
    testutil::TempFolder m_folder{"kr-apache"};
    Apache m_apache;
    NerHttpConnection m_conn;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(HttpApache, DigestAndBasicLogins) {
    struct Case {
        const char* name;
        const char16_t* user;
        const char16_t* password;
        const char* target;
        bool ok;
        std::string result; // the body, or the error text
        // The expected m_nAuthState after the request: 2 when a Digest login was accepted, 1 for
        // Basic, 0 once the login was refused.
        int authState;
    } const cases[] = {
        {"Digest", u"alice", u"digest-pw", "/digest/file.txt", true, Body(5000), 2},
        {"Digest, wrong password", u"alice", u"wrong", "/digest/file.txt", false,
         "Incorrect Digest auth UserID or Password: Server says: Unauthorized (status code 401)", 0},
        {"Basic", u"bob", u"basic-pw", "/basic/file.txt", true, Body(3000), 1},
        {"Basic, wrong password", u"bob", u"wrong", "/basic/file.txt", false,
         "Incorrect Basic auth UserID or Password: Server says: Unauthorized (status code 401)", 0},
    };
    for (const Case& c : cases) {
        // The cases share one connection object, so each starts by connecting again with its own
        // user.
        Connect(c.user, c.password);
        std::string body;
        EXPECT_EQ(Get(c.target, &body), c.ok) << c.name << ": " << S(m_sErr);
        if (c.ok)
            EXPECT_EQ(body, c.result) << c.name;
        else {
            // A refused server login gives kind 2; the proxy tests below expect kind 1 for a
            // proxy's refusal.
            EXPECT_EQ(m_eErr, 2u) << c.name;
            EXPECT_EQ(S(m_sErr), c.result) << c.name;
        }
        EXPECT_EQ(m_conn.m_nAuthState, c.authState) << c.name;
    }
}

// One Digest challenge, then the session answers every request itself, its count going up.
TEST_F(HttpApache, ADigestSessionCarriesManyRequests) {
    Connect(u"alice", u"digest-pw");
    for (int i = 0; i < 10; ++i) {
        std::string body;
        ASSERT_TRUE(Get("/digest/file.txt", &body)) << i << ": " << S(m_sErr);
        EXPECT_EQ(body, Body(5000));
    }
    // The first request is challenged and repeated with count 1, and the other nine are answered
    // ahead of any challenge with 2 to 10. A challenge on each request would restart the count
    // every time and leave it at 1.
    EXPECT_EQ(m_conn.m_digest.m_nNonceCount, 10u);
    EXPECT_EQ(m_conn.m_nStaleNonceCount, 0);
}

// The effective proxy is set through free functions and so outlives a fixture object. Each test
// therefore installs its own with UseProxy before it calls Connect, and TearDown puts the earlier
// one back.
class HttpProxyLogin : public testing::Test {
protected:
    void SetUp() override {
        // Saved before anything can fail: googletest calls TearDown even after a failed SetUp, and
        // it would otherwise install empty settings.
        m_savedProxy = NerGetEffectiveProxy();
        std::string error;
        ASSERT_TRUE(m_proxy.Start(m_folder.Path(), &error, "BasicAuth kruser proxy-pw\n")) << error;
        ASSERT_TRUE(m_stub.Start({}, &error)) << error;
    }
    void TearDown() override {
        m_conn.Reset();
        NerSetEffectiveProxy(m_savedProxy);
    }
    // The effective proxy: tinyproxy, or another proxy on that port.
    void UseProxy(const char* user, const char* password, int port = 0) {
        // Port 0 stands for the fixture's tinyproxy; the tests that use a stub as the proxy pass
        // its port.
        NerProxySettings proxy;
        proxy.m_bUseProxy_Manual = true;
        proxy.m_sHost = "127.0.0.1";
        proxy.m_nPort = port != 0 ? port : m_proxy.Port();
        proxy.m_sUserId = user;
        proxy.m_sPasswd = password;
        NerSetEffectiveProxy(proxy);
    }

    testutil::TempFolder m_folder{"kr-proxy-login"};
    httptest::Tinyproxy m_proxy;
    httptest::HttpStub m_stub;
    httptest::RecordingSink m_sink;
    NerHttpConnection m_conn;
    NerProxySettings m_savedProxy;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(HttpProxyLogin, TheProxysBasicChallengeIsAnswered) {
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        bool ok;
        DWORD kind;
        const char* error;
    } const cases[] = {
        {"right", "kruser", "proxy-pw", true, 0, ""},
        // tinyproxy refuses wrong proxy credentials with a 401 and a server's challenge; the
        // connection has no server login to answer it with.
        {"wrong password", "kruser", "wrong", false, 2,
         "Server requests authentication 1, but you have not provided even UserID"},
        {"no user", "", "", false, 1,
         "Proxy requests authentication 1, but you have not provided even UserID"},
    };
    for (const Case& c : cases) {
        UseProxy(c.user, c.password);
        NerHttpConnParams params = httptest::Params(m_stub.Port());
        // With a dotted loopback address the client would go straight to the stub and never meet
        // the proxy's login. The assertion on m_bUseProxy after Connect checks that this did not
        // happen.
        params.m_sHostA = kLoopbackAsNumber;
        ASSERT_TRUE(m_conn.Connect(params, &m_sink, m_eErr, m_sErr)) << S(m_sErr);
        ASSERT_TRUE(m_conn.m_bUseProxy);
        // The stub's record grows over all cases, so each case compares the count with its own
        // starting value.
        const int before = m_stub.Count("REQUEST ");
        NerHttpTxn txn = httptest::Request("GET", "/bytes?n=2000");
        EXPECT_EQ(NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr), c.ok) << c.name << ": " << S(m_sErr);
        if (c.ok) {
            EXPECT_EQ(A(txn.m_sRespBodyA), Body(2000)) << c.name;
            EXPECT_EQ(m_conn.m_nProxyAuthState, 1) << c.name;
            // One request, not two: the first attempt was stopped by the proxy's challenge, and
            // just the repeat with credentials reached the server.
            EXPECT_EQ(m_stub.Count("REQUEST ") - before, 1) << c.name;
            // The proxy's credentials are its own: the server never sees them.
            EXPECT_EQ(m_stub.RawHeads().back().find("Proxy-Authorization"), std::string::npos) << c.name;
        } else {
            EXPECT_EQ(m_eErr, c.kind) << c.name;
            EXPECT_EQ(S(m_sErr), c.error) << c.name;
            // The refusal came from the proxy, so nothing was passed on to the server.
            EXPECT_EQ(m_stub.Count("REQUEST ") - before, 0) << c.name;
        }
    }
    // The sink has gathered the lines of all three cases. They may name the scheme and the proxy,
    // but the password must not appear among them.
    EXPECT_FALSE(m_sink.LinesWith("Basic authentication requested by Connect proxy 127.0.0.1").empty())
        << m_sink.All();
    EXPECT_EQ(m_sink.All().find("proxy-pw"), std::string::npos) << m_sink.All();
}

// TLS goes through a CONNECT tunnel, which the proxy opens only after its login.
TEST_F(HttpProxyLogin, TheTunnelOpensAfterTheProxysLogin) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    // The certificate carries the number as its DNS name because that is the host name the client
    // connects to.
    const testca::Issued leaf = tls.Issue("number", {.dns = {kLoopbackAsNumber}});
    httptest::HttpStub secure;
    std::string error;
    ASSERT_TRUE(secure.Start({"--cert", leaf.chain, "--key", leaf.key}, &error)) << error;
    UseProxy("kruser", "proxy-pw");
    NerHttpConnParams params = httptest::Params(secure.Port(), true);
    params.m_sHostA = kLoopbackAsNumber;
    // Connect has to do the whole approach itself: CONNECT, the proxy's login and the TLS
    // handshake inside the tunnel. That is why IsTls can be checked before any request is sent.
    ASSERT_TRUE(m_conn.Connect(params, &m_sink, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(m_conn.m_sock.IsTls());
    NerHttpTxn txn = httptest::Request("GET", "/bytes?n=3000");
    ASSERT_TRUE(NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(txn.m_sRespBodyA), Body(3000));
    EXPECT_EQ(m_conn.m_nProxyAuthState, 1);
    EXPECT_FALSE(m_sink.LinesWith("Basic authentication requested by HTTP proxy ").empty()) << m_sink.All();
}

// The stub as a proxy whose login is refused: the proxy's own Basic dialogue and its kinds.
TEST_F(HttpProxyLogin, AWrongProxyPasswordFailsWithTheProxysKind) {
    httptest::HttpStub proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start({"--proxy-auth", "kruser:proxy-pw"}, &error)) << error;
    struct Case {
        const char* password;
        bool ok;
        // Two requests in both cases: one without credentials that draws the challenge, and one
        // with them. After a second refusal the client gives up instead of sending the same
        // password again.
        int requests;
    } const cases[] = {{"proxy-pw", true, 2}, {"wrong", false, 2}};
    for (const Case& c : cases) {
        UseProxy("kruser", c.password, proxy.Port());
        // The test starts no server on port 4321. The stub answers in the proxy's role, so the
        // expected body comes from the stub itself.
        NerHttpConnParams params = httptest::Params(4321);
        params.m_sHostA = kLoopbackAsNumber;
        ASSERT_TRUE(m_conn.Connect(params, &m_sink, m_eErr, m_sErr)) << S(m_sErr);
        const int before = proxy.Count("REQUEST ");
        NerHttpTxn txn = httptest::Request("GET", "/bytes?n=10");
        EXPECT_EQ(NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr), c.ok) << c.password << ": " << S(m_sErr);
        if (c.ok) {
            EXPECT_EQ(A(txn.m_sRespBodyA), Body(10));
        } else {
            // Here the refusal is the proxy's own, so the kind is 1, unlike tinyproxy's 401 above,
            // which counts as a server login and gives 2.
            EXPECT_EQ(m_eErr, 1u);
            EXPECT_EQ(S(m_sErr), "Incorrect Proxy Basic Authentication Credentials");
            EXPECT_EQ(m_conn.m_nProxyAuthState, 0);
        }
        EXPECT_EQ(proxy.Count("REQUEST ") - before, c.requests) << c.password;
    }
}

// A 503 or 504 that comes through a proxy is the proxy's report about the way to the server.
TEST_F(HttpProxyLogin, TheProxysGatewayErrorsAreNetworkFailures) {
    httptest::HttpStub proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start({"--proxy-auth", "kruser:proxy-pw"}, &error)) << error;
    UseProxy("kruser", "proxy-pw", proxy.Port());
    struct Case {
        const char* target;
        const char* error;
    } const cases[] = {
        {"/status?code=503&retry-after=1", "Proxy reported Connection error: Stub Status"},
        {"/status?code=504", "Proxy reported timeout: Stub Status"},
    };
    for (const Case& c : cases) {
        NerHttpConnParams params = httptest::Params(4321);
        params.m_sHostA = kLoopbackAsNumber;
        ASSERT_TRUE(m_conn.Connect(params, nullptr, m_eErr, m_sErr)) << S(m_sErr);
        NerHttpTxn txn = httptest::Request("GET", c.target);
        EXPECT_FALSE(NerHttpRunTxn(txn, m_conn, m_eErr, m_sErr)) << c.target;
        // Both statuses give kind 4 and differ in the text alone: 503 reads as a connection error,
        // 504 as a timeout, each followed by the reason phrase from the status line. The
        // retry-after in the first target does not change that.
        EXPECT_EQ(m_eErr, 4u) << c.target;
        EXPECT_EQ(S(m_sErr), c.error) << c.target;
    }
}

// nginx compresses a text file on the fly, so its body comes chunked and gzip-encoded.
TEST(HttpNginxGzip, AChunkedGzipBodyIsDecodedByteExact) {
    testutil::TempFolder folder{"kr-nginx-gzip"};
    std::filesystem::create_directories(folder.Path("root"));
    std::string text;
    // Builds a little over 4 MiB (4u << 20 is 4194304 bytes). The numbered lines make each one
    // different, so a lost, doubled or swapped block changes the text.
    for (int i = 0; text.size() < (4u << 20); ++i)
        text += "line " + std::to_string(i) + " of a file that compresses well\n";
    testutil::WriteAll(folder.Path("root/big.txt"), text);
    httptest::Nginx nginx;
    std::string error;
    ASSERT_TRUE(nginx.Start(folder.Path(), folder.Path("root"), {}, {}, &error,
                            "gzip on; gzip_types text/plain; gzip_min_length 0; gzip_http_version 1.0;"))
        << error;
    NerHttpConnection conn;
    NerHttpConnParams params = httptest::Params(nginx.Port());
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(conn.Connect(params, nullptr, eErr, sErr)) << S(sErr);
    // The framing first, with the body left on the connection: chunked.
    NerHttpTxn framing = httptest::Request("GET", "/big.txt");
    framing.m_sReqHeadersA = "Accept-Encoding: gzip\r\n";
    // Mode 1 returns once the headers are read, which lets the test look at the framing alone.
    framing.m_nRespBodyMode = 1;
    ASSERT_TRUE(NerHttpRunTxn(framing, conn, eErr, sErr)) << S(sErr);
    // -2 marks a chunked body, whose length is not known in advance.
    EXPECT_EQ(framing.m_n64RecvBodyLen, -2);
    EXPECT_EQ(A(framing.GetRespHeader("content-encoding")), "gzip");
    // The unread body has to be taken off the connection first; otherwise the next request would
    // read its leftover chunks as a response.
    ASSERT_TRUE(conn.SkipBody(framing, eErr, sErr)) << S(sErr);

    NerHttpTxn txn = httptest::Request("GET", "/big.txt");
    txn.m_sReqHeadersA = "Accept-Encoding: gzip\r\n";
    ASSERT_TRUE(NerHttpRunTxn(txn, conn, eErr, sErr)) << S(sErr);
    // The received length counts bytes as they came over the wire, here below a quarter of the
    // text (about 1 MiB), while the body checked next has the full size. Together they show that
    // the client did the decoding.
    EXPECT_LT(txn.m_n64RecvBodyLen, static_cast<int64_t>(text.size()) / 4) << "it came compressed";
    ASSERT_EQ(static_cast<size_t>(txn.m_sRespBodyA.GetLength()), text.size());
    // A plain comparison inside EXPECT_TRUE keeps a mismatch from printing two texts of 4 MiB
    // each, as EXPECT_EQ would.
    EXPECT_TRUE(A(txn.m_sRespBodyA) == text) << "byte-exact";
}

} // namespace
