// The system's proxy settings: the manual list from the user hive, the environment's proxy
// variables where the hive has none, and the auto-config path (a script served by a python stub
// or read from a file, its candidates tried, the cache per host); then the automatic branch of
// the effective proxy and both transports going through tinyproxy as the system's proxy, and a
// looping script stopped with a clear error. Every test has a hive and environment of its own.
#include <gtest/gtest.h>

#include <string>

#include "portable/http/ner-http-connection.h"
#include "portable/http/ner-http-drivers.h"
#include "portable/http/ner-http-effective-proxy.h"
#include "portable/http/ner-sys-proxy.h"
#include "portable/net/ner-pac.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/http_test_util.h"
#include "platform/errors.h"
#include "platform/registry.h"

namespace {

using httptest::S;
using testutil::A;

constexpr const char16_t* kKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// 127.0.0.1 as one number: not a private address to the client, so the proxy is used.
constexpr const char* kLoopbackAsNumber = "2130706433";

CStringW W(const std::string& text) {
    return NerUtf8ToWide(CStringA(text.c_str()));
}

class SystemProxy : public testing::Test {
protected:
    void SetUp() override {
        NerResetSystemProxyCache();
        m_savedLimit = NerPacGetTimeLimit();
    }
    void TearDown() override {
        NerResetSystemProxyCache();
        NerPacSetTimeLimit(m_savedLimit);
    }
    void SetText(const char16_t* name, const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * 2)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void SetEnable(DWORD value) {
        HKEY key = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, u"ProxyEnable", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    void ClearKey() { RegDeleteKeyW(HKEY_CURRENT_USER, kKey); }
    // "host:port", "none", or "ERR <kind> <text>".
    std::string Lookup(const std::string& host, const std::string& url, int defaultPort = 80) {
        CStringA proxyHost;
        int32_t proxyPort = -1;
        DWORD eErr = 0;
        CStringW sErr;
        if (!NerGetSystemProxy(host.c_str(), defaultPort, W(url), proxyHost, proxyPort, &m_sink, eErr, sErr))
            return "ERR " + std::to_string(eErr) + " " + S(sErr);
        if (proxyHost.IsEmpty())
            return proxyPort == 0 ? "none" : "none with port " + std::to_string(proxyPort);
        return A(proxyHost) + ":" + std::to_string(proxyPort);
    }
    // A PAC file whose answer is the given expression.
    std::string WritePac(const std::string& body) {
        const std::string path = m_folder.Path("proxy.pac");
        testutil::WriteAll(path, "function FindProxyForURL(url, host) { " + body + " }");
        return path;
    }

    testutil::TempFolder m_folder{"kr-sysproxy"};
    envtest::ScopedEnv m_root{"KR_PLATFORM_ROOT", m_folder.Path("root")};
    envtest::ScopedEnv m_env[8] = {
        {"http_proxy", nullptr}, {"HTTP_PROXY", nullptr}, {"https_proxy", nullptr}, {"HTTPS_PROXY", nullptr},
        {"all_proxy", nullptr},  {"ALL_PROXY", nullptr},  {"no_proxy", nullptr},    {"NO_PROXY", nullptr}};
    httptest::RecordingSink m_sink;
    uint32_t m_savedLimit = 0;
};

TEST_F(SystemProxy, TheManualListOfTheUserHive) {
    struct Case {
        std::u16string server;
        DWORD enable;
        std::string url;
        std::string expected;
    } const cases[] = {
        {u"http=p1:8080;https=p2:8443", 1, "https://h.test/", "p2:8443"},
        {u"http=p1:8080;https=p2:8443", 1, "http://h.test/", "p1:8080"},
        {u"http=p1:8080;https=p2:8443", 1, "ftp://h.test/", "none"},
        {u"HTTPS=p2:8443", 1, "https://h.test/", "p2:8443"},
        {u"p1:8080", 1, "ftp://h.test/", "p1:8080"},
        {u"p1:8080", 1, "not a url", "p1:8080"},
        {u"p1", 1, "http://h.test/", "ERR 6 cannot parse found proxy p1"},
        {u":8080", 1, "http://h.test/", "ERR 6 cannot parse found proxy :8080"},
        {u"p1:8080", 0, "http://h.test/", "none"},
        {u"", 1, "http://h.test/", "none"},
    };
    // The environment has no say while the hive holds the settings.
    envtest::ScopedEnv env("http_proxy", "http://env.test:1/");
    for (const Case& c : cases) {
        ClearKey();
        SetText(u"ProxyServer", c.server);
        SetEnable(c.enable);
        EXPECT_EQ(Lookup("h.test", c.url), c.expected)
            << A(NerWideToUtf8(CStringW(c.server.c_str()))) << " " << c.url;
    }
}

TEST_F(SystemProxy, TheEnvironmentWhereTheHiveHasNone) {
    ClearKey();
    EXPECT_EQ(Lookup("h.test", "http://h.test/"), "none");
    struct Case {
        const char* name;
        const char* value;
        std::string host;
        std::string url;
        std::string expected;
    } const cases[] = {
        {"http_proxy", "http://user:pw@127.0.0.1:3128/", "h.test", "http://h.test/", "127.0.0.1:3128"},
        {"HTTP_PROXY", "proxy.test:8080", "h.test", "http://h.test/x", "proxy.test:8080"},
        {"http_proxy", "proxy.test", "h.test", "http://h.test/", "proxy.test:1080"},
        {"HTTPS_PROXY", "http://secure.test:8443", "h.test", "https://h.test/", "secure.test:8443"},
        {"http_proxy", "http://plain.test:1", "h.test", "https://h.test/", "none"},
        {"all_proxy", "socks5://s.test:1080", "h.test", "https://h.test/", "socks5://s.test:1080"},
        {"ALL_PROXY", "http://any.test:3", "h.test", "ftp://h.test/", "any.test:3"},
        {"http_proxy", "ftp://odd.test:21", "h.test", "http://h.test/", "none"},
    };
    for (const Case& c : cases) {
        envtest::ScopedEnv env(c.name, c.value);
        EXPECT_EQ(Lookup(c.host, c.url), c.expected) << c.name << "=" << c.value << " for " << c.url;
    }
    envtest::ScopedEnv proxy("http_proxy", "proxy.test:8080");
    struct Bypass {
        const char* list;
        std::string host;
        bool bypassed;
    } const bypasses[] = {
        {".example.test", "a.example.test", true},  {"example.test", "example.test", true},
        {"example.test", "badexample.test", false}, {"*", "anything.test", true},
        {"a.test, b.test:8080", "b.test", true},    {"a.test", "c.test", false},
    };
    for (const Bypass& b : bypasses) {
        envtest::ScopedEnv list("NO_PROXY", b.list);
        EXPECT_EQ(Lookup(b.host, "http://" + b.host + "/"), b.bypassed ? "none" : "proxy.test:8080")
            << b.list << " " << b.host;
    }
}

TEST_F(SystemProxy, AnAutoConfigScriptAndItsCandidates) {
    httptest::Tinyproxy tiny;
    std::string error;
    ASSERT_TRUE(tiny.Start(m_folder.Path(), &error)) << error;
    const std::string dead = std::to_string(testutil::FreeLoopbackPort()), live = std::to_string(tiny.Port());
    const std::string pac = WritePac(
        "if (host == 'direct.test') return 'DIRECT'; if (host == 'socks.test') return 'SOCKS s:1; DIRECT'; "
        "return 'PROXY 127.0.0.1:" +
        dead + "; PROXY 127.0.0.1:" + live + "';");
    testpeer::TestPeer server;
    ASSERT_TRUE(server.Start("pac-server.py", {"--file", pac}, &error)) << error;
    SetText(u"AutoConfigURL",
            W("http:\\\\127.0.0.1:" + std::to_string(server.Port()) + "\\proxy.pac").GetString());

    EXPECT_EQ(Lookup("a.test", "http://a.test/"), "127.0.0.1:" + live)
        << "the candidate that does not answer is skipped";
    EXPECT_EQ(Lookup("direct.test", "http://direct.test/"), "none");
    EXPECT_EQ(Lookup("socks.test", "http://socks.test/"), "none") << "other kinds are passed over";
    // Once tinyproxy is gone, a host asked before answers from the cache, a new one finds no proxy.
    tiny.Stop();
    EXPECT_EQ(Lookup("a.test", "http://a.test/"), "127.0.0.1:" + live);
    EXPECT_EQ(Lookup("b.test", "http://b.test/"),
              "ERR 6 none of proxies respond: PROXY 127.0.0.1:" + dead + "; PROXY 127.0.0.1:" + live);
    std::string line;
    int gets = 0;
    while (server.ReadLine(line, 200))
        gets += line.rfind("GET /proxy.pac", 0) == 0 ? 1 : 0;
    EXPECT_EQ(gets, 1) << "downloaded once, with every \\ turned into /: " << server.Output();
}

TEST_F(SystemProxy, AutoConfigFailuresAndALoopingScript) {
    NerPacSetTimeLimit(300);
    const std::string dead = std::to_string(testutil::FreeLoopbackPort());
    struct Case {
        const char* script; // null: no file
        std::string expected;
    } const cases[] = {
        {nullptr, "ERR 17 auto-proxy read: reading file://: "},
        {"function FindProxyForURL(url, host) { return 'DIRECT' ",
         "ERR 6 auto-proxy parsing: cannot init: SyntaxError"},
        {"function FindProxyForURL(url, host) { return undefinedThing; }",
         "ERR 6 auto-proxy computing: cannot translate: ReferenceError"},
        {"function FindProxyForURL(url, host) { while (true) {} }",
         "ERR 6 auto-proxy computing: cannot translate: the script ran longer than 300 ms and was stopped"},
        {nullptr, ""},
    };
    for (const Case& c : cases) {
        NerResetSystemProxyCache();
        std::string script = c.script != nullptr ? c.script : "";
        std::string expected = c.expected;
        if (c.script == nullptr && expected.empty()) {
            script = "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" + dead + "'; }";
            expected = "ERR 6 none of proxies respond: PROXY 127.0.0.1:" + dead;
        }
        const std::string path = m_folder.Path("case.pac");
        std::remove(path.c_str());
        if (!script.empty())
            testutil::WriteAll(path, script);
        SetText(u"AutoConfigURL", W("file://" + path).GetString());
        const std::string result = Lookup("a.test", "http://a.test/");
        EXPECT_EQ(result.rfind(expected, 0), 0u) << result;
    }
}

// tinyproxy as the system's proxy: from the environment, found by the automatic branch of the
// effective proxy and used by the own sockets and the second transport; then as the live
// candidate of an auto-config script, for the second transport.
TEST_F(SystemProxy, TinyproxyAsTheSystemsProxyForBothTransports) {
    ClearKey();
    httptest::Tinyproxy tiny;
    httptest::HttpStub stub;
    std::string error;
    ASSERT_TRUE(tiny.Start(m_folder.Path(), &error)) << error;
    ASSERT_TRUE(stub.Start({}, &error)) << error;
    envtest::ScopedEnv env("http_proxy", "http://127.0.0.1:" + std::to_string(tiny.Port()));

    const NerProxySettings saved = NerGetEffectiveProxy();
    CStringA savedHost, savedPath;
    NerGetProxyTestAddress(savedHost, savedPath);
    // The test host has nothing on port 80 or 443: direct fails, the system's proxy is asked.
    NerSetProxyTestAddress(kLoopbackAsNumber, "/bytes?n=1");
    NerProxySettings automatic;
    automatic.m_bUseProxy_Auto = true;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerSetAndTestEffectiveProxy(automatic, true, true, &m_sink, eErr, sErr)) << S(sErr);
    const NerProxySettings effective = NerGetEffectiveProxy();
    EXPECT_EQ(A(effective.m_sHost), "127.0.0.1");
    EXPECT_EQ(effective.m_nPort, tiny.Port());
    EXPECT_EQ(m_sink.LinesWith("2 Use Auto Proxy m_bUseProxy_Auto=1").size(), 1u) << m_sink.All();

    for (const bool second : {false, true}) {
        NerHttpConnParams params = httptest::Params(stub.Port());
        params.m_sHostA = kLoopbackAsNumber;
        params.m_bUseWinInet = second;
        NerHttpConnection conn;
        ASSERT_TRUE(conn.Connect(params, &m_sink, eErr, sErr)) << S(sErr);
        NerHttpTxn txn = httptest::Request("GET", second ? "/bytes?n=5" : "/bytes?n=4");
        ASSERT_TRUE(NerHttpRunTxn(txn, conn, eErr, sErr)) << second << ": " << S(sErr);
        EXPECT_EQ(A(txn.m_sRespBodyA), second ? "abcde" : "abcd");
    }
    std::string line;
    while (tiny.ReadLine(line, 200)) {
    }
    for (const char* target : {"/bytes?n=4", "/bytes?n=5"})
        EXPECT_NE(tiny.Output().find(":" + std::to_string(stub.Port()) + target + " HTTP/1.1"),
                  std::string::npos)
            << target << " went through the proxy: " << tiny.Output();
    EXPECT_EQ(stub.Count("REQUEST GET /bytes?n=4"), 1);
    EXPECT_EQ(stub.Count("REQUEST GET /bytes?n=5"), 1);

    // The same proxy as the live candidate of an auto-config script, for the second transport.
    const std::string dead = std::to_string(testutil::FreeLoopbackPort());
    const std::string pac = WritePac("return 'PROXY 127.0.0.1:" + dead +
                                     "; PROXY 127.0.0.1:" + std::to_string(tiny.Port()) + "; DIRECT';");
    SetText(u"AutoConfigURL", W("file://" + pac).GetString());
    NerHttpConnParams params = httptest::Params(stub.Port());
    params.m_sHostA = kLoopbackAsNumber;
    params.m_bUseWinInet = true;
    NerHttpConnection conn;
    ASSERT_TRUE(conn.Connect(params, &m_sink, eErr, sErr)) << S(sErr);
    NerHttpTxn txn = httptest::Request("GET", "/bytes?n=6");
    ASSERT_TRUE(NerHttpRunTxn(txn, conn, eErr, sErr)) << S(sErr);
    EXPECT_EQ(A(txn.m_sRespBodyA), "abcdef");
    while (tiny.ReadLine(line, 200)) {
    }
    EXPECT_NE(tiny.Output().find(":" + std::to_string(stub.Port()) + "/bytes?n=6 HTTP/1.1"),
              std::string::npos)
        << tiny.Output();

    NerSetEffectiveProxy(saved);
    NerSetProxyTestAddress(savedHost, savedPath);
}

} // namespace
