#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/net/ner-url.h"
#include "portable/tests/support/python_oracle.h"
#include "portable/tests/support/string_test_util.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using testutil::A;
using testutil::Bytes;
using testutil::U;

namespace {

std::u16string S(const char16_t* p) {
    return std::u16string(p);
}

struct ParseCase {
    std::u16string url;
    bool ok = false;
    int32_t scheme = 0;
    std::u16string schemeText = {}, user = {}, password = {}, host = {};
    uint16_t port = 0;
    std::u16string path = {}, extra = {};
};

std::u16string Repeat(char16_t c, size_t n) {
    return std::u16string(n, c);
}

} // namespace

TEST(Url, NewAndResetRecords) {
    CNerUrl url;
    EXPECT_EQ(url.GetScheme(), CNerUrl::kSchemeHttp);
    EXPECT_EQ(S(url.GetSchemeName()), u"http");
    EXPECT_EQ(url.GetPort(), 80);
    EXPECT_EQ(url.GetHostNameLength(), 0u);
    url.Reset();
    EXPECT_EQ(url.GetScheme(), CNerUrl::kSchemeUnknown);
    EXPECT_EQ(url.GetPort(), 0);
    EXPECT_EQ(url.GetSchemeNameLength(), 0u);
    EXPECT_EQ(S(url.GetSchemeName()), u"");
}

TEST(Url, ParseTable) {
    const std::u16string longHost = u"http://" + Repeat(u'h', 257) + u"/";
    const std::u16string longPath = u"http://h/" + Repeat(u'p', 2048);
    const std::u16string fullPath = u"http://h/" + Repeat(u'p', 2047);
    const std::vector<ParseCase> cases = {
        {u"http://host", true, 2, u"http", u"", u"", u"host", 80, u"", u""},
        {u"HTTP://Host:8080/a/b?x=1#top", true, 2, u"HTTP", u"", u"", u"Host", 8080, u"/a/b", u"?x=1#top"},
        {u"https://bob:pa:ss@example.org/d", true, 3, u"https", u"bob", u"pa:ss", u"example.org", 443, u"/d",
         u""},
        {u"ftp://u@h", true, 0, u"ftp", u"u", u"", u"h", 21, u"", u""},
        {u"http://host?q", true, 2, u"http", u"", u"", u"host", 80, u"", u"?q"},
        {u"http://host#top", true, 2, u"http", u"", u"", u"host", 80, u"", u"#top"},
        {u"http://host:99999/", true, 2, u"http", u"", u"", u"host", 34463, u"/", u""},
        {u"http://host:/x", true, 2, u"http", u"", u"", u"host", 0, u"/x", u""},
        {u"http://host: 81/x", true, 2, u"http", u"", u"", u"host", 81, u"/x", u""},
        {u"http://host:8o/x", true, 2, u"http", u"", u"", u"host", 8, u"/x", u""},
        {u"http://host:-1/", false},
        {u"file:///C:/dir/a?b#c", true, 4, u"file", u"", u"", u"", 0, u"/C:/dir/a?b#c", u""},
        {u"file://server/share", true, 4, u"file", u"", u"", u"", 0, u"server/share", u""},
        {u"file:///home/u/x:1", true, 4, u"file", u"", u"", u"", 0, u"/home/u/x:1", u""},
        {u"mailto:joe@example.org", true, 6, u"mailto", u"joe", u"", u"example.org", 0, u"", u""},
        {u"mailto://host", false},
        {u"news://host:119/x", true, 5, u"news", u"", u"", u"host", 0, u"/x", u""},
        {u"ssh://host:22/x", true, -1, u"ssh", u"", u"", u"host", 22, u"/x", u""},
        {u"ssh://host/x", true, -1, u"ssh", u"", u"", u"host", 0, u"/x", u""},
        {u"socks://proxy", true, 7, u"socks", u"", u"", u"proxy", 1080, u"", u""},
        {u"http:/x", true, 2, u"http", u"", u"", u"", 80, u"/x", u""},
        {u"host/path", false},
        {u"host", false},
        {longHost, false},
        {longPath, false},
        {fullPath, true, 2, u"http", u"", u"", u"h", 80, u"/" + Repeat(u'p', 2047), u""},
        {u"http://a@b@c", false},
        {u"http://u:p@h:1:2/", true, 2, u"http", u"u", u"p", u"h", 1, u"/", u""},
        {u"http://u@h:p@x/", false},
        {u"http://" + Repeat(u'u', 2100) + u"@h", false},
        {u"x" + Repeat(u'y', 40) + u"://h", false},
        // The user and the password are kept decoded; a "%" that names no byte stays, and so do
        // "%00" and escapes whose bytes are no UTF-8. The host and the path keep their escapes.
        {u"ftp://ann%40ex:p%2Fw%3A1%2b@h%41/a%20b", true, 0, u"ftp", u"ann@ex", u"p/w:1+", u"h%41", 21,
         u"/a%20b", u""},
        {u"ftp://a%zz:100%@h", true, 0, u"ftp", u"a%zz", u"100%", u"h", 21, u"", u""},
        {u"ftp://a%00b:%7@h", true, 0, u"ftp", u"a%00b", u"%7", u"h", 21, u"", u""},
        {u"ftp://%C3%A9t%C3%A9:%FF%41@h", true, 0, u"ftp", u"\u00e9t\u00e9", u"%FF%41", u"h", 21, u"", u""},
        {u"ftp://%40only@h", true, 0, u"ftp", u"@only", u"", u"h", 21, u"", u""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.url.begin(), c.url.begin() + std::min<size_t>(c.url.size(), 60)));
        CNerUrl url;
        const bool ok = url.ResetAndParse(c.url.c_str());
        ASSERT_EQ(ok, c.ok);
        if (!ok) {
            // A failed parse leaves the record reset.
            EXPECT_EQ(url.GetScheme(), CNerUrl::kSchemeUnknown);
            EXPECT_EQ(url.GetPort(), 0);
            EXPECT_EQ(url.GetHostNameLength(), 0u);
            EXPECT_EQ(url.GetUserNameLength(), 0u);
            continue;
        }
        EXPECT_EQ(url.GetScheme(), c.scheme);
        EXPECT_EQ(S(url.GetSchemeName()), c.schemeText);
        EXPECT_EQ(S(url.GetUserName()), c.user);
        EXPECT_EQ(S(url.GetPassword()), c.password);
        EXPECT_EQ(S(url.GetHostName()), c.host);
        EXPECT_EQ(url.GetPort(), c.port);
        EXPECT_EQ(S(url.GetUrlPath()), c.path);
        EXPECT_EQ(S(url.GetExtraInfo()), c.extra);
        EXPECT_EQ(url.GetHostNameLength(), c.host.size());
        EXPECT_EQ(url.GetUrlPathLength(), c.path.size());
        EXPECT_EQ(U(url.GetPathAndExtra()), c.path + c.extra);
    }
}

TEST(Url, SettersRefuseWhatDoesNotFit) {
    CNerUrl url;
    EXPECT_TRUE(url.SetHost(Repeat(u'h', 256).c_str()));
    EXPECT_FALSE(url.SetHost(Repeat(u'x', 257).c_str()));
    EXPECT_EQ(S(url.GetHostName()), Repeat(u'h', 256)); // unchanged
    EXPECT_FALSE(url.SetPass(u"secret"));               // no user yet
    EXPECT_TRUE(url.SetPass(u""));
    EXPECT_TRUE(url.SetUser(u"u"));
    EXPECT_TRUE(url.SetPass(u"secret"));
    EXPECT_FALSE(url.SetUser(Repeat(u'u', 129).c_str()));
    EXPECT_FALSE(url.SetExtra(Repeat(u'e', 2049).c_str()));

    EXPECT_FALSE(url.SetScheme(8));
    EXPECT_FALSE(url.SetScheme(-1));
    EXPECT_EQ(url.GetScheme(), CNerUrl::kSchemeHttp);
    EXPECT_TRUE(url.SetScheme(CNerUrl::kSchemeFtp));
    EXPECT_EQ(S(url.GetSchemeName()), u"ftp");
    EXPECT_EQ(url.GetPort(), 21);
    EXPECT_TRUE(url.SetSchemeByName(u"HTTPS"));
    EXPECT_EQ(url.GetScheme(), CNerUrl::kSchemeHttps);
    EXPECT_EQ(S(url.GetSchemeName()), u"HTTPS");
    EXPECT_EQ(url.GetPort(), 443);
    EXPECT_TRUE(url.SetSchemeByName(u"webdav"));
    EXPECT_EQ(url.GetScheme(), CNerUrl::kSchemeUnknown);
    EXPECT_EQ(url.GetPort(), 0);
    EXPECT_FALSE(url.SetSchemeByName(Repeat(u's', 33).c_str()));
}

TEST(UrlEscape, Examples) {
    EXPECT_EQ(A(NerUrlEscapeA("a b/c%d~")), "a%20b/c%25d~");
    EXPECT_EQ(A(NerUrlEscapeA("")), "");
    EXPECT_EQ(A(NerFormEncode("a b&c")), "a+b%26c");
    EXPECT_EQ(A(NerFormDecode("a+b%26c")), "a b&c");
    CStringA out("left over");
    EXPECT_TRUE(NerUrlEscapeFlags("x y?p q", out, 0x440));
    EXPECT_EQ(A(out), "x%20y?p q");
    EXPECT_TRUE(NerUrlEscapeFlags("a%41 b#c d", out, 0x20));
    EXPECT_EQ(A(out), "a%41%20b#c d");
    EXPECT_TRUE(NerUrlEscapeFlags("", out, 0x40));
    EXPECT_EQ(A(out), "");
    EXPECT_EQ(A(NerEscapeQuotesA("a\\'b")), "a\\\\\\'b");
    EXPECT_EQ(U(NerEscapeQuotesW(u"say \"hi\" it's")), u"say \\\"hi\\\" it\\'s");
    EXPECT_EQ(A(NerUrlEscape(u"\u00e9 x")), "%C3%A9%20x");
    EXPECT_EQ(A(NerUrlEscapeEx(false, u"\u00e9 x")), "%E9%20x");
}

TEST(UrlEscape, BufferLimitsAndCount) {
    // "a b" needs 5 bytes and a terminator.
    struct Case {
        uint32_t size;
        bool ok;
        std::string written;
    };
    const std::vector<Case> cases = {
        {6, true, "a%20b"}, {5, false, "a%20b"}, {4, false, "a"}, {2, false, "a"}, {0, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        char buffer[16];
        std::fill(std::begin(buffer), std::end(buffer), '#');
        uint32_t count = 0;
        EXPECT_EQ(NerUrlEscapeBuf("a b", buffer, count, c.size, 0x40), c.ok);
        EXPECT_EQ(count, 5u) << "the count is always the full length";
        EXPECT_EQ(std::string(buffer, c.written.size()), c.written);
        EXPECT_EQ(buffer[c.size], '#') << "nothing is written past the buffer";
        if (c.ok) {
            EXPECT_EQ(buffer[c.written.size()], 0);
        }
    }
}

TEST(UrlEscape, UnescapeUtf8AndConversions) {
    EXPECT_EQ(U(NerUrlUnescapeUtf8("caf%C3%A9%20x")), u"caf\u00e9 x");
    {
        // Bytes that are no UTF-8 are a peer's (a request target, a header): an empty result the
        // caller refuses, and no report of an internal fault.
        kr_string_test::ReportRecorder reports;
        for (const char* text : {"a%FFb", "%C3", "%ED%A0%80", "%C0%AF", "ok\xFF"})
            EXPECT_EQ(U(NerUrlUnescapeUtf8(text)), u"") << text;
        EXPECT_EQ(reports.Count(), 0u);
    }
    CStringW wide;
    CStringW sErr;
    EXPECT_TRUE(NerNarrowToWideEx(true, "caf\xc3\xa9", wide, sErr));
    EXPECT_EQ(U(wide), u"caf\u00e9");
    EXPECT_FALSE(NerNarrowToWideEx(true, "caf\xe9", wide, sErr));
    EXPECT_NE(A(NerWideToUtf8(sErr)).find("bad UTF-8 sequence at pos 3"), std::string::npos);
    EXPECT_TRUE(NerNarrowToWideEx(false, "caf\xe9 \x80", wide, sErr));
    EXPECT_EQ(U(wide), u"caf\u00e9 \u20ac");
    CStringA narrow;
    NerWideToNarrowEx(false, u"caf\u00e9", narrow);
    EXPECT_EQ(A(narrow), "caf\xe9");
    NerWideToNarrowEx(true, u"caf\u00e9", narrow);
    EXPECT_EQ(A(narrow), "caf\xc3\xa9");
}

// ---- python3's urllib.parse as the independent oracle ---------------------------------------

namespace {

// Splits each URL and prints scheme, user, password, host, port and path, and the rest of the
// URL after the path (the extra part), each hex-encoded; the port in decimal or "-".
const char kSplitScript[] = R"PY(
import sys
from urllib.parse import urlsplit
def h(s):
    return s.encode('utf-8').hex() if s else '-'
for line in open(sys.argv[1]):
    url = bytes.fromhex(line.strip()).decode('utf-8')
    p = urlsplit(url)
    host, port = p._hostinfo
    rest_at = len(p.scheme) + 3 + len(p.netloc) + len(p.path)
    print(h(p.scheme), h(p.username), h(p.password), h(host),
          p.port if p.port is not None else '-', h(p.path), h(url[rest_at:]))
)PY";

// Each input line is "kind hex"; the answer is the hex of the transformed bytes.
const char kEscapeScript[] = R"PY(
import sys
from urllib.parse import quote_from_bytes, unquote_to_bytes
safe = "!'()*/:"
for line in open(sys.argv[1]):
    kind, text = line.split()
    data = b'' if text == '-' else bytes.fromhex(text)
    if kind == 'escape':
        out = quote_from_bytes(data, safe=safe).encode()
    elif kind == 'form':
        out = quote_from_bytes(data, safe=safe + ' ').replace(' ', '+').encode()
    elif kind == 'unescape':
        out = unquote_to_bytes(data)
    elif kind == 'formdecode':
        out = unquote_to_bytes(data.replace(b'+', b' '))
    elif kind == 'utf8':
        out = unquote_to_bytes(data).decode('utf-8', errors='strict').encode('utf-8')
    print(out.hex() if out else '-')
)PY";

} // namespace

TEST(UrlOracle, SplitAgreesWithPython) {
    // URLs where both define the same split: http, https, ftp and unknown schemes with an
    // authority, no IPv6 literal, at most one "@", no blanks.
    const std::vector<std::u16string> urls = {
        u"http://example.org",
        u"http://example.org/",
        u"HTTP://Example.ORG:8080/a/b?x=1&y=2#frag",
        u"https://user:secret@host.example:8443/p/q.html?z",
        u"https://user:se:cr:et@host/d",
        u"ftp://anonymous@ftp.example.org/pub/file.txt",
        u"ftp://u:p@h:2121",
        u"http://host?only-query",
        u"http://host#only-fragment",
        u"http://host/path#frag?notquery",
        u"http://host/a%20b/c?q=%41",
        u"http://h:0/",
        u"https://h:65535/x",
        u"webdav://dav.example:81/folder/",
        u"s3s://bucket.s3.amazonaws.com/key/name",
        u"krtp://pc1.bob.korvelan/home",
        u"http://caf\u00e9.example/\u00e9t\u00e9?\u00fc=1",
        u"http://user@host:81/",
        u"gopher://gopher.example/1/",
    };
    std::vector<std::string> lines;
    for (const std::u16string& u : urls)
        lines.push_back(oracle::Hex(A(NerWideToUtf8(CStringW(u.c_str())))));
    const std::vector<std::string> answers = oracle::Run(kSplitScript, lines);
    ASSERT_EQ(answers.size(), urls.size());
    auto text = [](const std::string& hex) { return oracle::Unhex(hex); };
    for (size_t i = 0; i < urls.size(); ++i) {
        SCOPED_TRACE(oracle::Unhex(lines[i]));
        const std::vector<std::string> f = oracle::Fields(answers[i]);
        ASSERT_EQ(f.size(), 7u) << answers[i];
        CNerUrl url;
        ASSERT_TRUE(url.ResetAndParse(urls[i].c_str()));
        auto mine = [](const char16_t* s) { return A(NerWideToUtf8(CStringW(s))); };
        CStringA scheme(NerWideToUtf8(CStringW(url.GetSchemeName())));
        scheme.MakeLower();
        EXPECT_EQ(A(scheme), text(f[0]));
        EXPECT_EQ(mine(url.GetUserName()), text(f[1]));
        EXPECT_EQ(mine(url.GetPassword()), text(f[2]));
        EXPECT_EQ(mine(url.GetHostName()), text(f[3]));
        if (f[4] != "-") {
            EXPECT_EQ(std::to_string(url.GetPort()), f[4]);
        }
        EXPECT_EQ(mine(url.GetUrlPath()), text(f[5]));
        EXPECT_EQ(mine(url.GetExtraInfo()), text(f[6]));
    }
}

TEST(UrlOracle, EscapingAgreesWithPython) {
    std::string allBytes;
    for (int b = 1; b < 256; ++b)
        allBytes += static_cast<char>(b);
    const std::vector<std::string> texts = {
        allBytes,
        "a b/c%d~",
        "name with spaces & symbols=+?#[]{}|\\^`\"<>",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        "/path/to/file.txt",
        "!'()*:-._~",
    };
    std::vector<std::string> lines;
    std::vector<std::string> mine;
    for (const std::string& t : texts) {
        lines.push_back("escape " + oracle::Hex(t));
        mine.push_back(A(NerUrlEscapeA(Bytes(t))));
        lines.push_back("form " + oracle::Hex(t));
        mine.push_back(A(NerFormEncode(Bytes(t))));
        // The escaped forms decode back; python decodes them on its own.
        const std::string escaped = A(NerUrlEscapeA(Bytes(t)));
        lines.push_back("unescape " + oracle::Hex(escaped));
        mine.push_back(A(NerUrlUnescapeA(Bytes(escaped))));
        const std::string form = A(NerFormEncode(Bytes(t)));
        lines.push_back("formdecode " + oracle::Hex(form));
        mine.push_back(A(NerFormDecode(Bytes(form))));
    }
    // Lower-case escapes and escapes of UTF-8 text.
    for (const std::string& t :
         {std::string("caf%c3%a9%20%e2%82%ac"), std::string("%41%42c%2fd"), std::string("plain")}) {
        lines.push_back("utf8 " + oracle::Hex(t));
        mine.push_back(A(NerWideToUtf8(NerUrlUnescapeUtf8(Bytes(t)))));
        lines.push_back("unescape " + oracle::Hex(t));
        mine.push_back(A(NerUrlUnescapeA(Bytes(t))));
    }
    const std::vector<std::string> answers = oracle::Run(kEscapeScript, lines);
    ASSERT_EQ(answers.size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(oracle::Hex(mine[i]), answers[i]) << lines[i];
}
