// Cookies of a response and of a request: Set-Cookie lines parsed into cookies, the merge into
// a connection's jar, and which cookies the Cookie line of a request carries (host, Domain
// within the registrable domain, Path, Secure).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "portable/http/ner-http-cookies.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using testutil::A;

// name -> (value, path, domain, secure)
using CookieMap = std::map<std::string, std::tuple<std::string, std::string, std::string, bool>>;

CookieMap Collect(const NerHttpCookieJar& jar) {
    CookieMap out;
    POSITION pos = jar.m_cookies.GetStartPosition();
    while (pos != nullptr) {
        const auto* p = jar.m_cookies.GetNext(pos);
        EXPECT_EQ(A(p->m_value.m_sNameA), A(p->m_key));
        out[A(p->m_key)] = {A(p->m_value.m_sValueA), A(p->m_value.m_sPathA), A(p->m_value.m_sDomainA),
                            p->m_value.m_bSecure};
    }
    return out;
}

struct ParseCase {
    std::vector<const char*> lines;
    CookieMap want;
    const char* firstDomain;
};

TEST(HttpCookies, SetCookieLinesTable) {
    const std::vector<ParseCase> cases = {
        {{"sid=abc; Path=/; Domain=.Example.COM."},
         {{"sid", {"abc", "/", "example.com", false}}},
         "example.com"},
        // Secure is kept and does not end the line: the Path after it counts.
        {{"sid=abc; Secure; Path=/app; HttpOnly"}, {{"sid", {"abc", "/app", "", true}}}, ""},
        {{"tok=YWJjZA==; path=/"}, {{"tok", {"YWJjZA==", "/", "", false}}}, ""},
        {{"e=; Path=/x"}, {{"e", {"", "/x", "", false}}}, ""},
        {{"a=1", "b=2", "a=3"}, {{"a", {"3", "", "", false}}, {"b", {"2", "", "", false}}}, ""},
        {{"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=5; b=2"},
         {{"a", {"1", "", "", false}}, {"b", {"2", "", "", false}}},
         ""},
        // Attributes before any cookie, and malformed text, set nothing and fail nothing.
        {{"Path=/; Domain=x.org", "=v", "justaname", ""}, {}, "x.org"},
        {{"a=1; Domain=..; Domain=b.example.org; Domain=c.example.org"},
         {{"a", {"1", "", "c.example.org", false}}},
         "b.example.org"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.empty() ? "" : c.lines[0]);
        NerHttpCookieJar jar;
        for (const char* line : c.lines)
            jar.m_setCookieLines.AddTail(CStringA(line));
        CStringA first = "stale";
        jar.ParseSetCookies(first, "www.example.com");
        EXPECT_EQ(Collect(jar), c.want);
        EXPECT_EQ(A(first), c.firstDomain);
    }
}

TEST(HttpCookies, MergeReportsOnlyChangedValues) {
    NerHttpCookieJar jar, resp;
    CStringA first;
    resp.m_setCookieLines.AddTail(CStringA("a=1"));
    resp.ParseSetCookies(first, "h");
    bool changed = true;
    jar.MergeFrom(resp, changed);
    EXPECT_FALSE(changed) << "a new cookie is no change";
    jar.MergeFrom(resp, changed);
    EXPECT_FALSE(changed) << "the same value again";
    resp.m_setCookieLines.AddTail(CStringA("a=2; Path=/p"));
    resp.ParseSetCookies(first, "h");
    jar.MergeFrom(resp, changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(Collect(jar), (CookieMap{{"a", {"2", "/p", "", false}}}));
}

struct SendCase {
    const char* host;
    const char* target;
    bool tls;
    const char* line; // the Cookie line expected, "" for none
};

// Cookies set by 127.0.0.1 and by www.example.com, then requests to several hosts and paths.
TEST(HttpCookies, CookieLineHonoursHostDomainPathAndSecure) {
    NerHttpCookieJar jar;
    {
        NerHttpCookieJar resp;
        CStringA first;
        resp.m_setCookieLines.AddTail(CStringA("loop=1"));
        resp.ParseSetCookies(first, "127.0.0.1");
        bool changed = false;
        jar.MergeFrom(resp, changed);
    }
    {
        NerHttpCookieJar resp;
        CStringA first;
        for (const char* line : {"host=2", "dom=3; Domain=example.com", "app=4; Path=/app", "sec=5; Secure",
                                 "wide=6; Domain=com", "other=7; Domain=other.org"})
            resp.m_setCookieLines.AddTail(CStringA(line));
        resp.ParseSetCookies(first, "www.example.com");
        bool changed = false;
        jar.MergeFrom(resp, changed);
    }
    const std::vector<SendCase> cases = {
        {"127.0.0.1", "/", false, "loop=1"},
        {"localhost", "/", false, ""},
        {"www.example.com", "/", false, "host=2; dom=3"},
        {"WWW.EXAMPLE.COM", "/", false, "host=2; dom=3"},
        {"www.example.com", "/app/x?q=1", true, "host=2; dom=3; app=4; sec=5"},
        {"www.example.com", "/apple", false, "host=2; dom=3"},
        {"www.example.com", "/app", false, "host=2; dom=3; app=4"},
        {"a.example.com", "/", true, "dom=3"},
        {"example.com", "/", false, "dom=3"},
        {"badexample.com", "/", false, ""},
        {"evil.com", "/", true, ""},
        {"other.org", "/", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + c.target);
        CStringA headers = "Host: x\r\n";
        jar.AppendCookieLine(headers, c.host, c.target, c.tls);
        // The map's order is its own: compare the set of pairs.
        std::string got = A(headers);
        ASSERT_EQ(got.rfind("Host: x\r\n", 0), 0u);
        got = got.substr(9);
        if (*c.line == 0) {
            EXPECT_EQ(got, "");
            continue;
        }
        ASSERT_EQ(got.rfind("Cookie: ", 0), 0u) << got;
        ASSERT_EQ(got.substr(got.size() - 2), "\r\n");
        auto split = [](std::string s) {
            std::vector<std::string> v;
            size_t p = 0;
            while (true) {
                size_t q = s.find("; ", p);
                v.push_back(s.substr(p, q == std::string::npos ? std::string::npos : q - p));
                if (q == std::string::npos)
                    break;
                p = q + 2;
            }
            std::sort(v.begin(), v.end());
            return v;
        };
        EXPECT_EQ(split(got.substr(8, got.size() - 10)), split(c.line));
    }
}

// A path with a NUL inside reads as its first part to a C text compare; the match then ran the
// index past the request's path, an internal check on a peer's header.
TEST(HttpCookies, APathWithANulInsideMatchesNothingLongerThanTheRequest) {
    colltest::ReportCatcher reports;
    NerHttpCookieJar resp;
    CStringA first;
    resp.m_setCookieLines.AddTail(testutil::Bytes(std::string("nul=1; Path=/p\0abcdefghij", 25)));
    resp.m_setCookieLines.AddTail(CStringA("ok=2; Path=/p"));
    resp.ParseSetCookies(first, "www.example.com");
    NerHttpCookieJar jar;
    bool changed = false;
    jar.MergeFrom(resp, changed);
    for (const char* target : {"/p", "/p/x", "/pa"}) {
        CStringA headers;
        jar.AppendCookieLine(headers, "www.example.com", target, true);
        EXPECT_EQ(A(headers), std::string(target) == "/pa" ? "" : "Cookie: ok=2\r\n") << target;
    }
    EXPECT_EQ(reports.Count(), 0u);
}

TEST(HttpCookies, EmptyValueIsSentWithItsEqualsSign) {
    NerHttpCookieJar jar;
    CStringA first;
    jar.m_setCookieLines.AddTail(CStringA("e=;"));
    jar.ParseSetCookies(first, "h");
    CStringA headers;
    jar.AppendCookieLine(headers, "h", "/", false);
    EXPECT_EQ(A(headers), "Cookie: e=\r\n");
    NerHttpCookieJar empty;
    CStringA none;
    empty.AppendCookieLine(none, "h", "/", true);
    EXPECT_TRUE(none.IsEmpty());
}

} // namespace

namespace {

TEST(HttpCookies, SiteFileIsPrivateAndReadsBack) {
    testutil::TempFolder folder;
    NerHttpCookieJar jar;
    CStringA first;
    jar.m_setCookieLines.AddTail(CStringA("sid=v=1; Path=/p; Domain=example.test"));
    jar.m_setCookieLines.AddTail(CStringA("lang=de"));
    jar.m_setCookieLines.AddTail(CStringA("tok=s; Secure"));
    jar.ParseSetCookies(first, "www.example.test");
    DWORD err = 0;
    CStringW sErr;
    const CStringW path = folder.W("example.test.txt");
    ::umask(0);
    const bool saved = jar.SaveToFile(path, err, sErr);
    ::umask(022);
    ASSERT_TRUE(saved) << A(NerWideToUtf8(sErr));
    struct stat st {};
    ASSERT_EQ(::stat(folder.Path("example.test.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "private whatever the umask";
    NerHttpCookieJar loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path, err, sErr));
    // The Secure cookie is not written (read back without its flag it would go out in the
    // clear), and the host-only one keeps its host as its domain.
    EXPECT_EQ(Collect(loaded), (CookieMap{{"sid", {"v=1", "/p", "example.test", false}},
                                          {"lang", {"de", "", "www.example.test", false}}}));
    // Read back for another host of the site, the host-only cookie stays with its own host.
    struct Case {
        const char* host;
        bool sid;
        bool lang;
    } const cases[] = {
        {"api.example.test", true, false},
        {"www.example.test", true, true},
        {"other.test", false, false},
    };
    for (const Case& c : cases) {
        loaded.SetOrigin(c.host, 80);
        CStringA headers;
        loaded.AppendCookieLine(headers, c.host, "/p/x", false, 80);
        const std::string line = A(headers);
        EXPECT_EQ(line.find("sid=v=1") != std::string::npos, c.sid) << c.host << ": " << line;
        EXPECT_EQ(line.find("lang=de") != std::string::npos, c.lang) << c.host << ": " << line;
    }

    // A folder that is not there: the save fails and says where.
    EXPECT_FALSE(jar.SaveToFile(folder.W("missing/x.txt"), err, sErr));
    EXPECT_EQ(err, 6u);
}

} // namespace
