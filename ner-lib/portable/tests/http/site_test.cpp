// The site name of a URL (the registrable domain that names cookie files, the label the
// certificate search uses), the URL parts it reads, and the small text tests beneath it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/http/ner-http-site.h"
#include "portable/tests/support/test_util.h"

namespace {

using testutil::U;

struct SiteCase {
    const char16_t* url;
    bool withSuffix, withScheme, capitalise;
    const char16_t* site;
};

TEST(HttpSiteName, RegistrableDomainsAndLabelsTable) {
    const std::vector<SiteCase> cases = {
        {u"http://www.shop.example.co.uk", true, false, false, u"example.co.uk"},
        {u"http://www.example.com", true, false, false, u"example.com"},
        {u"http://mail.example.kiev.ua", true, false, false, u"kiev.ua"},
        {u"http://a.b.example.ca.us", true, false, false, u"example.ca.us"},
        {u"http://host.spb.ru", true, false, false, u"host.spb.ru"},
        {u"http://www.host.spb.ru", true, false, false, u"host.spb.ru"},
        {u"http://shop.firm.ltd.uk", true, false, false, u"firm.ltd.uk"},
        {u"http://a.b.example.on.ca", true, false, false, u"example.on.ca"},
        {u"http://localhost", true, false, false, u"localhost"},
        {u"http://127.0.0.1", true, false, false, u"localhost"},
        {u"http://192.168.1.5", true, false, false, u"192.168.1.5"},
        // An address in brackets keeps its colons: the port follows the "]".
        {u"http://[::1]:8080/x", true, false, false, u"[::1]"},
        {u"http://[::1]", true, false, false, u"[::1]"},
        {u"http://Www.Example.COM/Path", true, false, false, u"example.com"},
        {u"http://user:pw@www.example.com:8080/a?b#c", true, false, false, u"example.com"},
        {u"http://www.example", true, false, false, u"www.example"},
        {u"http://intranet", true, false, false, u"intranet"},
        {u"ftp://files.example.org", true, true, false, u"ftp://example.org"},
        {u"https://www.example.com", true, true, false, u"http://example.com"},
        {u"http://host:abc/", true, true, false, u"what://(unparseable)"},
        {u"http://host:abc/", false, false, false, u"(unparseable)"},
        {u"file:///tmp/x", true, true, false, u"file://(file)"},
        {u"/tmp/x", true, true, false, u"file://(file)"},
        {u"exe://C:\\Tools\\Prog.exe", true, true, false, u"exe://prog"},
        {u"www.example.com", false, false, false, u"example"},
        {u"www.example.com", false, false, true, u"Example"},
        {u"{Win32Dlg}", true, true, false, u"{Win32Dlg}"},
        {u"About:Blank", true, false, false, u""},
        {u"javascript:void(0)", true, false, false, u""},
        {u"http://", true, false, false, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(CStringA(CStringW(c.url)).GetString()));
        EXPECT_EQ(U(NerGetUrlSiteName(c.url, c.withSuffix, c.withScheme, c.capitalise, false)), c.site);
    }
}

TEST(HttpSiteName, ExeUrlKeepsItsCaseOnlyWhenAsked) {
    EXPECT_EQ(U(NerGetUrlSiteName(u"exe://\"C:\\Apps\\MyTool.exe/doc\" -x", false, false, false, true)),
              u"MyTool");
    EXPECT_EQ(U(NerGetUrlSiteName(u"exe://\"C:\\Apps\\MyTool.exe/doc\" -x", false, false, false, false)),
              u"mytool");
    CStringW name, program, subject, args;
    ASSERT_TRUE(
        NerParseExeUrl(u"EXE://  \"C:\\Apps\\Tool.exe/sub\"  -a b", &name, &program, &subject, &args));
    EXPECT_EQ(U(name), u"Tool");
    EXPECT_EQ(U(program), u"C:/Apps/Tool.exe");
    EXPECT_EQ(U(subject), u"sub");
    EXPECT_EQ(U(args), u"-a b");
    ASSERT_TRUE(NerParseExeUrl(u"exe://notepad.exe   file.txt", &name, &program, &subject, &args));
    EXPECT_EQ(U(program), u"notepad.exe");
    EXPECT_EQ(U(args), u"file.txt");
    ASSERT_TRUE(NerParseExeUrl(u"exe://run me", &name, &program, &subject, &args));
    EXPECT_EQ(U(program), u"run me") << "no extension: the whole text is the program";
    EXPECT_FALSE(NerParseExeUrl(u"exe://\"unclosed", nullptr, nullptr, nullptr, nullptr));
    EXPECT_FALSE(NerParseExeUrl(u"http://x", nullptr, nullptr, nullptr, nullptr));
}

TEST(HttpUrlParts, SplitsEveryPart) {
    NerUrlParts parts;
    ASSERT_TRUE(NerParseUrlParts(parts, u"HTTPS://us%65r:p@Host.example:443/a/b;p=1?q=2#frag"));
    EXPECT_EQ(parts.m_nSchemeCode, 2);
    EXPECT_EQ(parts.m_nSchemeClass, 1);
    EXPECT_EQ(U(parts.m_sScheme), u"HTTPS");
    EXPECT_EQ(U(parts.m_sUser), u"user") << "the text up to the first delimiter is decoded";
    EXPECT_EQ(U(parts.m_sPassword), u"p");
    EXPECT_EQ(U(parts.m_sHost), u"Host.example");
    EXPECT_EQ(parts.m_nPort, 443);
    EXPECT_EQ(U(parts.m_sPath), u"a/b");
    EXPECT_EQ(U(parts.m_sParams), u"p=1");
    EXPECT_EQ(U(parts.m_sQuery), u"q=2");
    EXPECT_EQ(U(parts.m_sFragment), u"frag");
    EXPECT_TRUE(parts.m_bDecoded && parts.m_bValid);

    ASSERT_TRUE(NerParseUrlParts(parts, u"http://h:80x?only"));
    EXPECT_EQ(parts.m_nPort, 80) << "a scan reads the leading number";
    EXPECT_EQ(U(parts.m_sQuery), u"only");
    EXPECT_TRUE(parts.m_sPath.IsEmpty());

    for (const char16_t* bad : {u"", u"ABOUT:blank", u"http:/x", u"http://h:/", u"http://h:x/"}) {
        SCOPED_TRACE(std::string(CStringA(CStringW(bad)).GetString()));
        EXPECT_FALSE(NerParseUrlParts(parts, bad));
        EXPECT_FALSE(parts.m_bValid);
    }
    bool ip = false;
    ASSERT_TRUE(NerParseUrlHost(u"mhtml:http://127.0.0.1:81/", parts, ip));
    EXPECT_TRUE(ip);
    EXPECT_EQ(U(parts.m_sHost), u"localhost");
}

TEST(HttpUrlParts, TextTests) {
    EXPECT_EQ(U(NerPercentDecode(u"a%41%4a%6x%%41%zz%")), u"aAJ\x06x%Azz");
    for (const char16_t* yes :
         {u"1", u"10.0.0.1", u"::1", u"[fe80::1]", u"::ffff:10.0.0.1", u"1:2:3:4:5:6:7:8"})
        EXPECT_TRUE(NerIsIpAddress(yes)) << CStringA(CStringW(yes)).GetString();
    for (const char16_t* no :
         {u"", u"1.2.3.4.5", u"a.b", u"[::1", u"1:2:3:4:5:6:7:8:9", u"::g", u"10.0.0.1::"})
        EXPECT_FALSE(NerIsIpAddress(no)) << CStringA(CStringW(no)).GetString();
    CStringW s = u"mhtml:x";
    EXPECT_TRUE(NerStripPrefix(s, u"mhtml:", s));
    EXPECT_EQ(U(s), u"x");
    EXPECT_FALSE(NerStripPrefix(s, u"MHTML:", s));
    EXPECT_EQ(U(s), u"x");
}

} // namespace
