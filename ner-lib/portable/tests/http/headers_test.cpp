// Header maps, the masked log texts, header lines, the Set-Cookie token reader and the cookie
// jar's Tic form and files.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/formats/ner-stream-layers.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-cookies.h"
#include "portable/http/ner-http-headers.h"
#include "portable/tests/support/http_test_util.h"

namespace {

using httptest::S;
using testutil::A;

// Names that differ only in case count as one header. Three Add calls leave two entries: the
// second www-authenticate value goes behind the first with "; " between them, and the spelling of
// the first Add stays in m_sNameA. The map's own key is the lower-case name.
TEST(HttpHeaderMap, RepeatedHeadersAreJoinedUnderTheFirstName) {
    NerHttpHeaderMap map;
    map.Add("WWW-Authenticate", "Negotiate");
    map.Add("www-authenticate", "NTLM");
    map.Add("Content-Type", "text/plain");
    EXPECT_EQ(map.GetCount(), 2u);
    EXPECT_EQ(A(map.Get("www-authenticate")), "Negotiate; NTLM");
    const auto* pPair = map.Lookup("content-type");
    // This has to be an ASSERT, because the next line dereferences the pair.
    ASSERT_NE(pPair, nullptr);
    EXPECT_EQ(A(pPair->m_value.m_sNameA), "Content-Type");
    EXPECT_EQ(A(map.Lookup("www-authenticate")->m_value.m_sNameA), "WWW-Authenticate");
    // Get compares its argument as it stands and does not fold the case, so "Content-Type" finds
    // nothing and gives an empty text. Callers must pass the lower-case name.
    EXPECT_TRUE(map.Get("Content-Type").IsEmpty()) << "looked up by the lower-case name only";
}

TEST(HttpHeaderMap, LogTextLeavesOutAndMasks) {
    NerHttpHeaderMap map;
    map.Add("Date", "now");
    map.Add("Host", "h");
    map.Add("Pragma", "no-cache");
    map.Add("Cache-Control", "no-cache");
    map.Add("Authorization", "Basic dXNlcjpwYXNz");
    map.Add("Proxy-Authorization", "Basic cHJveHk6cHc=");
    map.Add("Cookie", "sid=cookie-secret");
    map.Add("Set-Cookie", "sid=set-secret");
    map.Add("password", "pw-secret");
    map.Add("sys-user-pwd", "sys-secret");
    map.Add("otp-value", "otp-secret");
    map.Add("ticket", "ticket-secret");
    // The value holds a tab and a byte 1. They come out as the two characters \t and as &#1;, so a
    // header value cannot put raw control characters into the log.
    map.Add("X-Plain", "a\tb\x01");
    CStringA text;
    map.AppendLogText(text);
    const std::string log = A(text);
    // The search is for bare substrings, so it also finds a secret that leaked under another name
    // or in part. The Base64 texts are given without their "=" padding for the same reason.
    for (const char* secret : {"dXNlcjpwYXNz", "cHJveHk6cHc", "cookie-secret", "set-secret", "pw-secret",
                               "sys-secret", "otp-secret", "ticket-secret", "now", "no-cache"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in " << log;
    for (const char* shown :
         {"auth=...|", "proxy-authorization=...|", "cookie=...|", "set-cookie=...|", "password=...|",
          "sys-user-pwd=...|", "otp-value=...|", "ticket=...|", "x-plain=a\\tb&#1;|"})
        EXPECT_NE(log.find(shown), std::string::npos) << shown << " not in " << log;
    // Host is looked for by its name, because its value "h" also occurs in other entries, such as
    // "auth=...".
    EXPECT_EQ(log.find("host="), std::string::npos);
}

// NerHttpHeaderLogText works on the raw header text of a request, not on a map. It writes "name:
// value|" where AppendLogText writes "name=value|", and shortens three names: auth, proxy-auth and
// www-auth. Both routes to the log need their own masking, so a header masked in one must be
// checked in the other.
TEST(HttpHeaderMap, RequestLogTextMasksEverySecretLine) {
    // For each row, shown must occur in the log text and hidden must not. The rows also vary the
    // form of the line: a name in capitals, a colon with no blank after it, and a last line
    // without a line end, whose value must still be masked.
    struct Case {
        const char* headers;
        const char* shown;
        const char* hidden;
    } const cases[] = {
        {"Authorization: Basic dXNlcjpwYXNz\r\n", "auth: ...|", "dXNlcjpwYXNz"},
        {"Proxy-Authorization: Basic cHJveHk=\r\n", "proxy-auth: ...|", "cHJveHk"},
        {"WWW-Authenticate: Digest nonce=abc\r\n", "www-auth: ...|", "nonce"},
        {"Ticket: t-secret\r\n", "ticket: ...|", "t-secret"},
        {"Cookie: sid=c-secret\r\n", "cookie: ...|", "c-secret"},
        {"Cookie:sid=tight-secret\r\n", "cookie: ...|", "tight-secret"},
        {"Set-Cookie: sid=s-secret\r\n", "set-cookie: ...|", "s-secret"},
        {"password: p-secret\r\n", "password: ...|", "p-secret"},
        {"SYS-USER-PWD: u-secret\r\n", "sys-user-pwd: ...|", "u-secret"},
        {"otp-value: 123456\r\n", "otp-value: ...|", "123456"},
        {"X-Last: 1\r\npassword: no-line-end", "password: ...", "no-line-end"},
    };
    for (const Case& c : cases) {
        CStringA text, body;
        // The 5 is the body length. It has no link to the header text and comes back through body
        // as the text "5".
        NerHttpHeaderLogText(c.headers, NerHttpHeaderMap(), 5, text, body);
        EXPECT_NE(A(text).find(c.shown), std::string::npos) << c.headers << " gave " << A(text);
        EXPECT_EQ(A(text).find(c.hidden), std::string::npos) << c.headers << " gave " << A(text);
        EXPECT_EQ(A(body), "5");
    }
    // The second source of the log text is a map of extra headers. It needs the same masking as
    // the header text, and an entry with an empty value is left out altogether.
    NerHttpHeaderMap extra;
    extra.Add("Authorization", "Bearer extra-secret");
    extra.Add("X-Empty", "");
    extra.Add("X-Kept", "Kept");
    CStringA text, body;
    // Authorization comes from both the header text and the map, so both values must be masked.
    // "one" and "two" are lower case already, so they would still be found if they leaked through
    // the lower-casing of the header text. The length -2 stands for a chunked body.
    NerHttpHeaderLogText("Authorization: Basic one\r\nProxy-Authorization: Basic two\r\nX-Case: MiXed\r\n",
                         extra, -2, text, body);
    const std::string log = A(text);
    EXPECT_EQ(log.find("extra-secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("one"), std::string::npos) << log;
    EXPECT_EQ(log.find("two"), std::string::npos) << log;
    EXPECT_NE(log.find("x-case: mixed|"), std::string::npos) << "the header text is lower-cased: " << log;
    EXPECT_NE(log.find("x-kept: Kept|"), std::string::npos) << "extra values keep their case: " << log;
    EXPECT_EQ(log.find("x-empty"), std::string::npos) << log;
    EXPECT_EQ(A(body), "[chunked]");
}

// A header line is written whole or not at all: with an empty name or an empty value the text
// stays as it was. For body lengths, -1 and -2 are marks and not numbers, while 0 is a real length
// and is written as a digit.
TEST(HttpHeaderMap, HeaderLinesAndBodyLengthTexts) {
    CStringA text;
    NerHttpAppendHeaderLine(text, "", "v");
    NerHttpAppendHeaderLine(text, "n", "");
    EXPECT_TRUE(text.IsEmpty());
    NerHttpAppendHeaderLine(text, "Name", "Value");
    EXPECT_EQ(A(text), "Name: Value\r\n");
    EXPECT_EQ(A(NerHttpBodyLengthText(-1)), "[unknown]");
    EXPECT_EQ(A(NerHttpBodyLengthText(-2)), "[chunked]");
    EXPECT_EQ(A(NerHttpBodyLengthText(0)), "0");
    // This is 2 to the power of 40, which does not fit in 32 bits, so a length narrowed on its way
    // to the text would show here.
    EXPECT_EQ(A(NerHttpBodyLengthText(1099511627776LL)), "1099511627776");
}

// With separators on, "=" and ";" both end a token and come back as tokens of their own. With
// separators off, "=" belongs to the value and ";" alone splits, which keeps "v=x==" in one piece.
// Blanks before a token are skipped, but those behind it stay: "a = b ; c" gives "a ", "=", "b ",
// ";", "c".
TEST(HttpCookieToken, SeparatorModeAndValueMode) {
    auto tokens = [](const char* text, bool separators) {
        std::vector<std::string> out;
        // pos and end carry the reader's place from call to call, so they are set once before the
        // loop and then left to the reader.
        int pos = 0;
        bool end = false;
        CStringA token;
        // The bound turns a reader that does not reach its end into a failed comparison instead of
        // a hang. The longest text here has five tokens.
        for (int guard = 0; guard < 20; ++guard) {
            // The end is reported by a further call after the last token, so end is tested before
            // the token is stored.
            NerHttpCookieToken(token, text, separators, pos, end);
            if (end)
                break;
            out.push_back(A(token));
        }
        return out;
    };
    EXPECT_EQ(tokens("a = b ; c", true), (std::vector<std::string>{"a ", "=", "b ", ";", "c"}));
    EXPECT_EQ(tokens("v=x==; p", false), (std::vector<std::string>{"v=x==", ";", "p"}));
    // A text of blanks alone ends on the first call, without an empty token.
    EXPECT_EQ(tokens(" \t ", true), std::vector<std::string>{});
    // A tab inside a name is kept; blanks are dropped at the front of a token and nowhere else.
    EXPECT_EQ(tokens("a\tb=c", true), (std::vector<std::string>{"a\tb", "=", "c"}));
}

// The helpers move a jar to and from its Tic text in memory, so the tests can compare or hand in
// exact bytes. The last error of either direction is left in m_eErr and m_sErr, and the folder
// serves the tests that go through a real file.
class CookieJar : public testing::Test {
protected:
    static CNerHttpCookie Cookie(const char* name, const char* value, const char* path, const char* domain) {
        CNerHttpCookie cookie;
        cookie.m_sNameA = name;
        cookie.m_sValueA = value;
        cookie.m_sPathA = path;
        cookie.m_sDomainA = domain;
        return cookie;
    }
    // Open takes false for writing here and true for reading in Read. The text is taken after
    // Close has succeeded.
    std::string Written(const NerHttpCookieJar& jar) {
        CStringA text;
        CNerStringStream s(&text);
        EXPECT_TRUE(s.Open(false, m_eErr, m_sErr)) << S(m_sErr);
        EXPECT_TRUE(jar.PutTic(s, m_eErr, m_sErr)) << S(m_sErr);
        EXPECT_TRUE(s.Close(m_eErr, m_sErr)) << S(m_sErr);
        return A(text);
    }
    // The result of GetTic is passed on and not expected to be true, because some tests hand in
    // text that must be refused.
    bool Read(const std::string& text, NerHttpCookieJar& jar) {
        CStringA input = testutil::Bytes(text);
        CNerStringStream s(&input);
        EXPECT_TRUE(s.Open(true, m_eErr, m_sErr));
        return jar.GetTic(s, m_eErr, m_sErr);
    }

    testutil::TempFolder m_folder{"kr-cookies"};
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// A field is written as tag, length, text and "|", so "x.example" with its nine characters becomes
// d:9:x.example|. The tags n, p, m and d carry name, path, value and domain in that order. An
// empty field is written with length 0 and not left out, as the second jar shows.
TEST_F(CookieJar, OneCookieIsWrittenAsItsTicRecord) {
    NerHttpCookieJar jar;
    jar.m_cookies.SetAt("a", Cookie("a", "1", "/", "x.example"));
    EXPECT_EQ(Written(jar), "[m(\n[n:1:a|p:1:/|m:1:1|d:9:x.example|])]");
    NerHttpCookieJar empty;
    empty.m_cookies.SetAt("e", Cookie("e", "", "", ""));
    EXPECT_EQ(Written(empty), "[m(\n[n:1:e|p:0:|m:0:|d:0:|])]");
}

TEST_F(CookieJar, ReadsMembersInAnyOrderAndSkipsUnknownOnes) {
    NerHttpCookieJar jar;
    jar.m_cookies.SetAt("old", Cookie("old", "x", "", ""));
    // The text holds two things the jar does not know: the member z before the cookies and the
    // field q inside the first one. Both are skipped. The first cookie also has its fields in
    // another order than PutTic writes, and the second lacks its value and domain.
    ASSERT_TRUE(Read("[z=5|m(\n[d:1:d|m:1:v|q:3:xyz|n:1:n|]\n[n:1:o|p:1:/|])]", jar)) << S(m_sErr);
    EXPECT_EQ(jar.m_cookies.GetCount(), 2u) << "the member replaces what the jar held";
    CNerHttpCookie n;
    ASSERT_TRUE(jar.m_cookies.Lookup("n", n));
    EXPECT_EQ(A(n.m_sValueA), "v");
    EXPECT_EQ(A(n.m_sDomainA), "d");
    EXPECT_TRUE(jar.m_cookies.Lookup("o") != nullptr);
}

// Reading stops at the second cookie of the same name and does not let it replace the first. The
// jar then holds what was read up to there, so a caller must go by the return value and not by the
// jar's content.
TEST_F(CookieJar, ACookieNamedTwiceIsRefused) {
    NerHttpCookieJar jar;
    EXPECT_FALSE(Read("[m(\n[n:1:a|m:1:1|]\n[n:1:a|m:1:2|])]", jar));
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_EQ(S(m_sErr), "key already in Key Map: CNerHttpCookie: a");
    EXPECT_EQ(jar.m_cookies.GetCount(), 1u) << "the cookies before the duplicate stay";
    // The text ends inside a cookie record. That must count as an error and not as the end of the
    // jar.
    EXPECT_FALSE(Read("[m([n:1:a|", jar)) << "a jar cut short";
}

// The jar goes out through a compressing stream and comes back through LoadFromFile, which is
// given the path alone and so has to find out for itself that the file is compressed.
TEST_F(CookieJar, AFileWrittenAsGzipLoadsBack) {
    NerHttpCookieJar jar;
    jar.m_cookies.SetAt("sid", Cookie("sid", "v=1", "/p", "example.test"));
    jar.m_cookies.SetAt("lang", Cookie("lang", "de", "", ""));
    const CStringW path = m_folder.W("example.test.txt");
    {
        // The inner block ends the stream's life before the file's bytes are read, and Close is
        // checked first, since a compressed file is complete only once its end has been written.
        CNerStreamPtr stream;
        ASSERT_TRUE(NerOpenWriteStream(path, true, CStringA(), stream, m_eErr, m_sErr)) << S(m_sErr);
        ASSERT_TRUE(jar.PutTic(*stream, m_eErr, m_sErr));
        ASSERT_TRUE(stream->Close(m_eErr, m_sErr)) << S(m_sErr);
    }
    const std::string raw = testutil::ReadAll(m_folder.Path("example.test.txt"));
    // The size is asserted so that raw[0] below exists.
    ASSERT_GE(raw.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(raw[0]), 0x1f) << "a gzip stream";
    NerHttpCookieJar loaded;
    ASSERT_TRUE(loaded.LoadFromFile(path, m_eErr, m_sErr)) << S(m_sErr);
    CNerHttpCookie sid;
    ASSERT_TRUE(loaded.m_cookies.Lookup("sid", sid));
    EXPECT_EQ(A(sid.m_sValueA), "v=1");
    EXPECT_EQ(A(sid.m_sPathA), "/p");
    EXPECT_EQ(A(sid.m_sDomainA), "example.test");
    EXPECT_EQ(loaded.m_cookies.GetCount(), 2u);
}

// A file that cannot be opened leaves the jar as it was, unlike a duplicate cookie, which is found
// after reading has begun.
TEST_F(CookieJar, AMissingFileFailsAndLeavesTheJar) {
    NerHttpCookieJar jar;
    jar.m_cookies.SetAt("keep", Cookie("keep", "1", "", ""));
    EXPECT_FALSE(jar.LoadFromFile(m_folder.W("none.txt"), m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 6u);
    // rfind with position 0 tests for a prefix. The system's reason follows the path, and its
    // wording is left open.
    EXPECT_EQ(S(m_sErr).rfind("Cannot open file: " + m_folder.Path("none.txt") + ": ", 0), 0u) << S(m_sErr);
    EXPECT_EQ(jar.m_cookies.GetCount(), 1u);
}

} // namespace
