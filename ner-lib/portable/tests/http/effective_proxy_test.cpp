// The program-wide effective proxy: where it starts, what applying and testing settings leaves,
// the one test that the first proxy-using connection runs, and the manual route through
// tinyproxy.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "portable/http/ner-http-drivers.h"
#include "portable/net/ner-address.h"
#include "portable/http/ner-http-effective-proxy.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/http_test_util.h"

namespace {

using httptest::S;
using testutil::A;

// 127.0.0.1 as one number: tinyproxy reaches it, while the client does not see a private
// address that it would reach without the proxy.
constexpr const char* kLoopbackAsNumber = "2130706433";

// The settings, the tested flag and the test address belong to the whole process, so each test
// would otherwise inherit what the one before it left. The fixture puts the state on known ground
// before a test and gives back the settings and the address after it.
class EffectiveProxy : public testing::Test {
protected:
    void SetUp() override {
        // Settings and address are read before the next two calls overwrite them; in the other
        // order TearDown would restore the fixture's own values.
        m_saved = NerGetEffectiveProxy();
        NerGetProxyTestAddress(m_savedHost, m_savedPath);
        NerSetProxyTestAddress("");
        Apply(NoProxy(), false);
    }
    void TearDown() override {
        // This restores the settings but not the tested flag, which Apply clears, so a later
        // proxy-using connection in this process runs the test again.
        Apply(m_saved, false);
        NerSetProxyTestAddress(m_savedHost, m_savedPath);
    }
    static NerProxySettings NoProxy() {
        NerProxySettings none;
        // A default-constructed NerProxySettings has the automatic flag on, so leaving it as it is
        // would not mean "no proxy".
        none.m_bUseProxy_Auto = false;
        return none;
    }
    static NerProxySettings Manual(const char* host, int port) {
        NerProxySettings manual = NoProxy();
        manual.m_bUseProxy_Manual = true;
        manual.m_sHost = host;
        manual.m_nPort = port;
        return manual;
    }
    // Applies with the tested flag cleared, testing when asked.
    bool Apply(const NerProxySettings& settings, bool test, ICopyProgress* pProgress = nullptr) {
        // Both error members are cleared first, so a message printed by a failing check comes from
        // this call and not from an earlier one.
        m_eErr = 0;
        m_sErr.Empty();
        return NerSetAndTestEffectiveProxy(settings, true, test, pProgress, m_eErr, m_sErr);
    }

    NerProxySettings m_saved;
    CStringA m_savedHost, m_savedPath;
    httptest::RecordingSink m_sink;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// 0 when the program-wide proxy state is as a program starts with it.
int StartStateChild() {
    const NerProxySettings effective = NerGetEffectiveProxy();
    const bool none = !effective.m_bUseProxy_Auto && !effective.m_bUseProxy_Manual &&
                      effective.m_sHost.IsEmpty() && effective.m_nPort == 0;
    CStringA host, path;
    NerGetProxyTestAddress(host, path);
    const bool untested = !NerIsEffectiveProxyTested() && host.IsEmpty() && path == kNerProxyTestPath;
    // The conditional binds last: 0 needs all three parts to hold. The third part is about a new
    // settings object, whose automatic flag is on while the effective proxy's is off.
    return none && untested && NerProxySettings().m_bUseProxy_Auto ? 0 : 1;
}

// A fresh process: the child runs this test alone, so nothing before it changed the state.
TEST(EffectiveProxyStart, AFreshProgramUsesNoProxyWhileNewSettingsAskForTheSystems) {
    // The threadsafe style runs the test binary again for the child, so its globals are
    // initialised anew. The fast style only forks and would hand over whatever earlier tests had
    // set.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(StartStateChild()), testing::ExitedWithCode(0), "");
}

TEST_F(EffectiveProxy, WhatApplyingAndTestingLeaves) {
    // Both use flags are off here but a host and port are given. Applying alone keeps proxy.test
    // and 8080, while testing replaces them with an empty host and port 0.
    NerProxySettings noneWithHost = NoProxy();
    noneWithHost.m_sHost = "proxy.test";
    noneWithHost.m_nPort = 8080;
    NerProxySettings manual = Manual("proxy.test", 3128);
    manual.m_sUserId = "pxuser";
    manual.m_sPasswd = "px-secret-word";
    NerProxySettings automatic;
    automatic.m_sHost = "given.test";
    automatic.m_nPort = 81;
    struct Case {
        const char* name;
        NerProxySettings settings;
        bool ok;
        const char* host; // the effective proxy's after the test
        int port;
        const char* line; // the sink's line, level first
    } const cases[] = {
        {"none", noneWithHost, true, "", 0, "2 Use No Proxy"},
        {"manual", manual, true, "proxy.test", 3128,
         "2 Use Manual Proxy m_bUseProxy_Auto=0 m_bUseProxy_Manual=1 m_sHost=proxy.test m_nPort=3128 "
         "m_sUserId=pxuser m_sPasswd=..."},
        // without a test host nothing is asked, and the settings stand
        {"automatic", automatic, true, "given.test", 81,
         "2 Proxy test: no test host is set, so no test request is made"},
    };
    // Each case is applied twice, first without and then with the test. The first pass shows that
    // storing changes and logs nothing, so what differs after the second pass comes from the test.
    for (const Case& c : cases) {
        httptest::RecordingSink sink;
        ASSERT_TRUE(Apply(c.settings, false, &sink)) << c.name;
        EXPECT_TRUE(NerGetEffectiveProxy() == c.settings) << c.name << ": stored as given without a test";
        EXPECT_FALSE(NerIsEffectiveProxyTested()) << c.name;
        EXPECT_TRUE(sink.Lines().empty()) << sink.All();

        EXPECT_EQ(Apply(c.settings, true, &sink), c.ok) << c.name << ": " << S(m_sErr);
        EXPECT_TRUE(NerIsEffectiveProxyTested()) << c.name;
        const NerProxySettings effective = NerGetEffectiveProxy();
        EXPECT_EQ(A(effective.m_sHost), c.host) << c.name;
        EXPECT_EQ(effective.m_nPort, c.port) << c.name;
        EXPECT_EQ(effective.m_bUseProxy_Manual, c.settings.m_bUseProxy_Manual) << c.name;
        // The whole list is compared, not searched, so a second line or a repeated test fails too.
        // This works because the sink is new for each case and the first pass left it empty.
        EXPECT_EQ(sink.Lines(), std::vector<std::string>{c.line}) << c.name;
        EXPECT_EQ(sink.All().find("px-secret-word"), std::string::npos) << "the password is never shown";
    }
}

TEST_F(EffectiveProxy, WithoutATestHostNoTestRequestIsMadeAndThatIsSaid) {
    // A hive and an environment without proxy settings; the test host's name is the loopback.
    testutil::TempFolder root{"kr-effproxy-root"};
    envtest::ScopedEnv hive("KR_PLATFORM_ROOT", root.Path());
    envtest::ScopedEnv http("http_proxy", nullptr), upper("HTTP_PROXY", nullptr), all("all_proxy", nullptr),
        allUpper("ALL_PROXY", nullptr);
    NerSetResolverForTests(httptest::LoopbackNames);
    NerProxySettings automatic;
    ASSERT_TRUE(Apply(automatic, true, &m_sink)) << S(m_sErr);
    EXPECT_EQ(m_sink.LinesWith("2 Proxy test: no test host is set, so no test request is made").size(), 1u)
        << m_sink.All();

    httptest::RecordingSink withHost;
    // Only the host is given; the path must then be the default one, which the last check of this
    // test confirms.
    NerSetProxyTestAddress("mediator.test");
    ASSERT_TRUE(Apply(automatic, true, &withHost)) << S(m_sErr);
    NerSetResolverForTests(nullptr);
    EXPECT_EQ(withHost.LinesWith("4 Test Auto Proxy on mediator.test").size(), 1u) << withHost.All();
    EXPECT_TRUE(withHost.LinesWith("no test host").empty()) << withHost.All();
    CStringA host, path;
    NerGetProxyTestAddress(host, path);
    EXPECT_EQ(A(host), "mediator.test");
    EXPECT_EQ(A(path), kNerProxyTestPath);
}

TEST_F(EffectiveProxy, TheFirstProxyUsingConnectionTestsOnce) {
    httptest::HttpStub stub;
    std::string error;
    ASSERT_TRUE(stub.Start({}, &error)) << error;
    // With no test host set, testing a manual proxy only writes its "Use Manual Proxy" line, so
    // proxy.test need not exist and the number of such lines is the number of tests run.
    ASSERT_TRUE(Apply(Manual("proxy.test", 3128), false));
    // Each call opens one new connection and returns how many tests it set off. The caller passes
    // a fresh sink each time, since a reused one would count earlier connections' lines again.
    auto connect = [&](bool useProxy, httptest::RecordingSink& sink) {
        NerHttpConnParams params = httptest::Params(stub.Port());
        params.m_bUseProxy = useProxy;
        NerHttpConnection conn;
        // 127.0.0.1 is reached directly whatever the proxy; the test comes before that choice.
        EXPECT_TRUE(conn.Connect(params, &sink, m_eErr, m_sErr)) << S(m_sErr);
        return sink.LinesWith("Use Manual Proxy").size();
    };
    httptest::RecordingSink noProxy, first, second, afterApply;
    EXPECT_EQ(connect(false, noProxy), 0u) << "a connection that may not use a proxy tests nothing";
    EXPECT_FALSE(NerIsEffectiveProxyTested());
    EXPECT_EQ(connect(true, first), 1u) << first.All();
    EXPECT_TRUE(NerIsEffectiveProxyTested());
    EXPECT_EQ(connect(true, second), 0u) << "tested already: " << second.All();
    // Only the port differs, 3129 after 3128, but Apply clears the tested flag as well, and that
    // makes the next connection test again.
    ASSERT_TRUE(Apply(Manual("proxy.test", 3129), false));
    EXPECT_EQ(connect(true, afterApply), 1u) << "new settings are tested again: " << afterApply.All();
}

TEST_F(EffectiveProxy, ConnectionsStartingTogetherRunOneTest) {
    ASSERT_TRUE(Apply(Manual("proxy.test", 3128), false));
    std::vector<std::thread> threads;
    // Results start at -1, so a thread that never stored its answer differs from both success (1)
    // and failure (0).
    std::vector<int> results(8, -1);
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            // Errors go to locals because the fixture's m_eErr and m_sErr would be written by
            // eight threads at once. The index is captured by value for a like reason: the loop
            // changes it while threads run.
            DWORD eErr = 0;
            CStringW sErr;
            results[i] = NerTestEffectiveProxyOnce(&m_sink, eErr, sErr) ? 1 : 0;
        });
    for (std::thread& t : threads)
        t.join();
    // All eight callers must get success, including the seven that did not run the test
    // themselves; the single log line below shows that only one did.
    EXPECT_EQ(results, std::vector<int>(8, 1));
    EXPECT_EQ(m_sink.LinesWith("Use Manual Proxy").size(), 1u) << m_sink.All();
}

TEST_F(EffectiveProxy, AManualProxyCarriesTheTestRequest) {
    testutil::TempFolder folder{"kr-effproxy"};
    httptest::Tinyproxy proxy;
    httptest::HttpStub stub;
    std::string error;
    ASSERT_TRUE(proxy.Start(folder.Path(), &error)) << error;
    ASSERT_TRUE(stub.Start({}, &error)) << error;
    ASSERT_TRUE(Apply(Manual("127.0.0.1", proxy.Port()), true, &m_sink)) << S(m_sErr);

    const std::string url =
        std::string("http://") + kLoopbackAsNumber + ":" + std::to_string(stub.Port()) + "/bytes?n=3";
    NerHttpConnParams params = httptest::Params(stub.Port());
    params.m_sHostA = kLoopbackAsNumber;
    params.m_sUrl = CStringW(url.c_str());
    NerHttpConnection conn;
    ASSERT_TRUE(DoNerHttpTestTxn(params, conn, "/bytes?n=3", &m_sink, m_eErr, m_sErr)) << S(m_sErr);
    EXPECT_TRUE(conn.m_bUseProxy);
    // The stub sees only the path, while the proxy's output further down shows the absolute URL.
    // Together they prove that the request passed through the proxy and was not sent straight to
    // the stub.
    EXPECT_EQ(stub.Count("REQUEST GET /bytes?n=3"), 1);
    std::string line;
    // Reading goes on until no further line arrives within the wait, so that a request line the
    // proxy writes late is there before its output is searched.
    while (proxy.ReadLine(line, 300)) {
    }
    EXPECT_NE(proxy.Output().find("GET " + url + " HTTP/1.1"), std::string::npos) << proxy.Output();
    // The expected text stops after the host because the proxy's port differs between runs.
    EXPECT_EQ(m_sink
                  .LinesWith("4 DoNerHttpTestTxn: url=" + url +
                             " proxy=m_bUseProxy_Auto=0 m_bUseProxy_Manual=1 "
                             "m_sHost=127.0.0.1")
                  .size(),
              1u)
        << m_sink.All();
}

} // namespace
