// The proxy auto-config evaluator: the thirteen helpers with their quirks (one table, run through
// a script that evaluates each expression), the forms an answer takes, load failures, and the
// sandbox: a script that loops or eats memory is stopped with a clear error, and one that
// reaches for anything outside the helpers fails.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>
#include <ctime>
#include <string>

#include "portable/net/ner-address.h"
#include "portable/net/ner-pac.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/http_test_util.h"

namespace {

using httptest::S;
using testutil::A;

// Runs each expression given as the URL and answers "<type>:<value>".
constexpr const char* kEvalScript =
    "function FindProxyForURL(url, host) { var r = eval(url); return typeof r + ':' + r; }";

class Pac : public testing::Test {
protected:
    void SetUp() override {
        NerSetResolverForTests(httptest::LoopbackNames);
        m_savedLimit = NerPacGetTimeLimit();
    }
    void TearDown() override {
        NerPacRelease(m_site);
        NerPacSetTimeLimit(m_savedLimit);
        NerSetResolverForTests(nullptr);
    }
    // The answer, or "ERR " and the text.
    std::string Eval(const std::string& expression) {
        CStringA answer;
        if (!NerPacEvaluate(m_site, "h", expression.c_str(), answer, m_sErr))
            return "ERR " + S(m_sErr);
        return A(answer);
    }

    NerPacSite* m_site = nullptr;
    CStringW m_sErr;
    uint32_t m_savedLimit = 0;
};

std::string DayName(bool utc) {
    static const char* const names[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (utc)
        ::gmtime_r(&now, &parts);
    else
        ::localtime_r(&now, &parts);
    return names[parts.tm_wday];
}

std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

TEST_F(Pac, TheHelpersAndTheirQuirks) {
    ASSERT_TRUE(NerPacCreate(m_site, kEvalScript, m_sErr)) << S(m_sErr);
    char name[256] = {};
    ::gethostname(name, sizeof name);
    const std::string host = name;
    const bool hostResolves =
        host == "localhost" || (host.size() > 5 && host.substr(host.size() - 5) == ".test");
    const std::string today = DayName(false), todayUtc = DayName(true);
    const std::string threw = "(function(){try{return %s}catch(e){return 'threw ' + e.name}})()";
    auto guarded = [&](const std::string& call) {
        std::string text = threw;
        return text.replace(text.find("%s"), 2, call);
    };
    struct Case {
        std::string expression;
        std::string answer;
    } const cases[] = {
        {"isPlainHostName('www')", "boolean:true"},
        {"isPlainHostName('www.')", "boolean:false"},
        {"dnsDomainLevels('www.')", "number:1"},
        {"dnsDomainLevels('a.b.c')", "number:2"},
        // a substring test, case-sensitive
        {"dnsDomainIs('www.example.com', 'example')", "boolean:true"},
        {"dnsDomainIs('www.Example.com', 'example')", "boolean:false"},
        {"localHostOrDomainIs('www', 'other.org')", "boolean:true"},
        {"localHostOrDomainIs('www.a.org', 'WWW.A.ORG')", "boolean:true"},
        {"localHostOrDomainIs('www.a.org', 'www.b.org')", "boolean:false"},
        // numeric texts pass unchanged (an IPv6 one only up to 15 characters), names resolve to IPv4
        {"dnsResolve('10.1.2.3')", "string:10.1.2.3"},
        {"dnsResolve('::1')", "string:::1"},
        {"dnsResolve('2001:db8:0:0:0:0:0:1')", "boolean:false"},
        {"dnsResolve('proxy.test')", "string:127.0.0.1"},
        {"dnsResolve('nowhere.invalid')", "boolean:false"},
        {"isResolvable('proxy.test')", "boolean:true"},
        {"isResolvable('nowhere.invalid')", "boolean:false"},
        {"isInNet('10.1.2.3', '10.1.0.0', '255.255.0.0')", "boolean:true"},
        {"isInNet('10.1.2.3', '10.1.2.4', '255.255.255.255')", "boolean:false"},
        {"isInNet('proxy.test', '127.0.0.1', '255.255.255.255')", "boolean:true"},
        {"isInNet('nowhere.invalid', '0.0.0.0', '0.0.0.0')", "boolean:false"},
        {"isInNet('10.1.2.3', '10.1.2.3', 'no mask')", "boolean:true"},
        {"isInNet('10.1.2.3', 'no pattern', '0.0.0.0')", "boolean:false"},
        {"myIpAddress()", hostResolves ? "string:127.0.0.1" : "boolean:false"},
        {"shExpMatch('', '*')", "boolean:true"},
        {"shExpMatch('anything', '*')", "boolean:true"},
        {"shExpMatch('a', '?')", "boolean:true"},
        {"shExpMatch('ab', '?')", "boolean:false"},
        {"shExpMatch('www.example.com', '*.example.com')", "boolean:true"},
        {"shExpMatch('www.example.com', '*.EXAMPLE.com')", "boolean:false"},
        {"shExpMatch('abc', 'abc^')", "boolean:false"},
        {"shExpMatch('a.b', 'a^.b')", "boolean:true"},
        {"shExpMatch('a', 'a^.')", "boolean:true"},
        {"shExpMatch('ab', 'a^?b')", "boolean:true"},
        {"shExpMatch('axb', 'a^?b')", "boolean:true"},
        {"shExpMatch('a.b', 'a^?b')", "boolean:false"},
        {"shExpMatch('axb', 'a^*b')", "boolean:true"},
        {"shExpMatch('ab', 'a^*b')", "boolean:false"},
        {"shExpMatch(new Array(200).join('a') + 'z', '*z')", "boolean:true"},
        {"shExpMatch(new Array(2085).join('a'), '*')", "boolean:false"},
        {"weekdayRange('" + today + "')", "boolean:true"},
        {"weekdayRange('" + Lower(today) + "')", "boolean:false"},
        {"weekdayRange('" + todayUtc + "', 'GMT')", "boolean:true"},
        {"weekdayRange('SUN', 'SAT')", "boolean:true"},
        {"weekdayRange('" + today + "', '" + today + "')", "boolean:true"},
        {guarded("weekdayRange('sun', 'sat')"), "string:threw TypeError"},
        {"dateRange('JAN', 'DEC')", "undefined:undefined"},
        {"timeRange(0, 23)", "undefined:undefined"},
        {"dateRange(1) ? 'in' : 'out'", "string:out"},
        {"alert('from the script')", "boolean:true"},
        {guarded("isPlainHostName()"), "string:threw TypeError"},
        {guarded("shExpMatch('a')"), "string:threw TypeError"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Eval(c.expression), c.answer) << c.expression;
}

TEST_F(Pac, ShExpMatchAtTheLimits) {
    const std::string longest(2083, 'a');
    EXPECT_TRUE(NerShExpMatch(longest.c_str(), "*"));
    EXPECT_FALSE(NerShExpMatch((longest + "a").c_str(), "*"));
    const std::string pattern(2082, '?');
    EXPECT_TRUE(NerShExpMatch(std::string(2082, 'x').c_str(), pattern.c_str()));
    EXPECT_FALSE(NerShExpMatch(std::string(2083, 'x').c_str(), (pattern + "?").c_str()))
        << "a pattern of more than 2082 entries is invalid";
}

TEST_F(Pac, AnswersLoadsAndTheHolder) {
    struct Case {
        const char* body;
        const char* answer;
    } const cases[] = {
        {"return 'PROXY p:3128; DIRECT';", "PROXY p:3128; DIRECT"},
        {"return 42;", "42"},
        {"return;", ""},
        {"return null;", ""},
        {"return url + '|' + host;", "http://h.test/x|h.test"},
    };
    for (const Case& c : cases) {
        const std::string script = std::string("function FindProxyForURL(url, host) { ") + c.body + " }";
        ASSERT_TRUE(NerPacCreate(m_site, script.c_str(), m_sErr)) << S(m_sErr);
        CStringA answer;
        ASSERT_TRUE(NerPacEvaluate(m_site, "h.test", "http://h.test/x", answer, m_sErr)) << S(m_sErr);
        EXPECT_EQ(A(answer), c.answer) << c.body;
    }
    // The script's process holds the way back to the parent and the standard streams, nothing else.
    std::vector<std::string> fds;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(m_site->pid) + "/fd"))
        fds.push_back(entry.path().filename().string());
    std::sort(fds.begin(), fds.end());
    EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2", "3"}));

    const pid_t first = m_site->pid;
    ASSERT_TRUE(NerPacCreate(m_site, kEvalScript, m_sErr));
    EXPECT_NE(m_site->pid, first);
    EXPECT_NE(::kill(first, 0), 0) << "a second load on the holder ends the first site";

    struct Bad {
        const char* script;
        const char* error;
    } const bad[] = {
        {"function FindProxyForURL(url, host) { return 'DIRECT' ", "cannot init: SyntaxError"},
        {"var x = 1;", "cannot init: the script has no function FindProxyForURL"},
        {"throw new Error('at load');", "cannot init: Error: at load"},
    };
    for (const Bad& b : bad) {
        EXPECT_FALSE(NerPacCreate(m_site, b.script, m_sErr)) << b.script;
        EXPECT_EQ(S(m_sErr).rfind(b.error, 0), 0u) << S(m_sErr);
        CStringA answer;
        EXPECT_FALSE(NerPacEvaluate(m_site, "h", "u", answer, m_sErr));
        EXPECT_EQ(S(m_sErr), "not initialized");
    }
    NerPacRelease(m_site);
    EXPECT_EQ(m_site, nullptr);
    CStringA answer;
    EXPECT_FALSE(NerPacEvaluate(m_site, "h", "u", answer, m_sErr));
    EXPECT_EQ(S(m_sErr), "not initialized");
}

TEST_F(Pac, ALoopingOrGreedyScriptIsStopped) {
    NerPacSetTimeLimit(300);
    ASSERT_TRUE(NerPacCreate(m_site,
                             "function FindProxyForURL(url, host) { if (host == 'loop') while (true) {} "
                             "var a = []; while (host == 'eat') a.push(new ArrayBuffer(16777216)); "
                             "return 'DIRECT'; }",
                             m_sErr))
        << S(m_sErr);
    EXPECT_EQ(Eval("x"), "DIRECT");
    CStringA answer;
    EXPECT_FALSE(NerPacEvaluate(m_site, "eat", "u", answer, m_sErr));
    EXPECT_EQ(S(m_sErr).rfind("cannot translate: ", 0), 0u) << S(m_sErr);
    EXPECT_EQ(S(m_sErr), "cannot translate: Error: alloc failed")
        << "the engine's own out-of-memory error: " << S(m_sErr);
    EXPECT_EQ(Eval("x"), "DIRECT") << "an error thrown leaves the site usable";

    EXPECT_FALSE(NerPacEvaluate(m_site, "loop", "u", answer, m_sErr));
    EXPECT_EQ(S(m_sErr), "cannot translate: the script ran longer than 300 ms and was stopped");
    EXPECT_EQ(Eval("x"), "ERR not initialized") << "a killed site stays dead";

    EXPECT_FALSE(NerPacCreate(m_site, "while (true) {}", m_sErr));
    EXPECT_EQ(S(m_sErr), "cannot init: the script ran longer than 300 ms and was stopped");
}

TEST_F(Pac, AlertOnlyWritesALogLine) {
    testutil::TempFolder folder{"kr-pac-log"};
    const CStringW savedFolder = NerMainLog().GetFolder();
    NerMainLog().SetFolder(NerUtf8ToWide(folder.Path().c_str()));
    NerMainLog().SetFileName(u"main.log");
    ASSERT_TRUE(NerPacCreate(m_site,
                             "alert('at load'); function FindProxyForURL(url, host) { "
                             "return alert('asked for ' + host) ? 'DIRECT' : 'PROXY x:1'; }",
                             m_sErr))
        << S(m_sErr);
    CStringA answer;
    ASSERT_TRUE(NerPacEvaluate(m_site, "h.test", "http://h.test/", answer, m_sErr)) << S(m_sErr);
    EXPECT_EQ(A(answer), "DIRECT") << "alert answers true at once";
    NerMainLog().SetFileName(CStringW());
    NerMainLog().SetFolder(savedFolder);
    const std::string log = testutil::ReadAll(folder.Path("main.log"));
    EXPECT_NE(log.find("proxy auto-config script: alert: at load"), std::string::npos) << log;
    EXPECT_NE(log.find("proxy auto-config script: alert: asked for h.test"), std::string::npos) << log;
}

TEST_F(Pac, NothingOutsideTheHelpersIsReachable) {
    ASSERT_TRUE(
        NerPacCreate(m_site, "function FindProxyForURL(url, host) { return String(eval(url)); }", m_sErr));
    for (const char* reach : {"require('fs')", "new XMLHttpRequest()", "setTimeout(function () {}, 1)",
                              "Duktape.version", "print('x')", "process.exit(1)", "readFile('/etc/passwd')",
                              "load('/etc/passwd')", "fetch('http://127.0.0.1/')", "WScript.Echo(1)"}) {
        const std::string result = Eval(reach);
        EXPECT_EQ(result.rfind("ERR cannot translate: ReferenceError", 0), 0u) << reach << ": " << result;
    }
    EXPECT_EQ(Eval("1 + 1"), "2") << "the site still answers";
}

} // namespace
