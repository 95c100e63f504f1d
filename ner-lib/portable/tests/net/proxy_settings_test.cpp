// The proxy settings record: defaults, equality, copy and dump, and its Tix and Tic forms to the
// exact bytes, with the password sealed for the user and older plain passwords still read.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "portable/formats/ner-crypt.h"
#include "portable/net/ner-proxy-settings.h"
#include "portable/net/ner-smtp-server.h"
#include "portable/tests/support/fileops_test_util.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/stream_test_util.h"
#include "platform/tests/platform_test_util.h"

using namespace NER;
using namespace stream_test;
using testutil::U;

namespace {

class ProxySettingsTest : public ::testing::Test {
protected:
    secretstest::TestInstallation m_install;
};

using Fn = std::function<bool(CNerStream&, DWORD&, CStringW&)>;

std::string Write(const Fn& fn) {
    Writer w;
    EXPECT_TRUE(fn(*w.stream, w.err, w.errText)) << T(w.errText);
    return w.Text();
}

struct Result {
    bool ok;
    DWORD err;
    std::string text;
};

Result Read(const std::string& input, const Fn& fn) {
    Reader r(input);
    const bool ok = fn(*r.stream, r.err, r.errText);
    return {ok, r.err, T(r.errText)};
}

std::string TixOf(const NerProxySettings& p, bool all, int level) {
    return Write([&](CNerStream& s, DWORD& e, CStringW& t) { return p.PutTix(s, all, level, e, t); });
}
std::string TicOf(const NerProxySettings& p) {
    return Write([&](CNerStream& s, DWORD& e, CStringW& t) { return p.PutTic(s, e, t); });
}
Result FromTix(const std::string& text, NerProxySettings& p) {
    return Read(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return p.GetTix(s, e, t); });
}
Result FromTic(const std::string& text, NerProxySettings& p) {
    return Read(text, [&](CNerStream& s, DWORD& e, CStringW& t) { return p.GetTic(s, e, t); });
}

NerProxySettings Full() {
    NerProxySettings p;
    p.m_bUseProxy_Auto = false;
    p.m_bUseProxy_Manual = true;
    p.m_sHost = "proxy.example.org";
    p.m_nPort = 8080;
    p.m_sUserId = "me";
    p.m_sPasswd = "s3cret";
    return p;
}

// The value of the "Password" line of a Tix text.
std::string PasswordLine(const std::string& tix) {
    const size_t at = tix.find("Password = \"");
    if (at == std::string::npos)
        return std::string();
    const size_t start = at + 12;
    return tix.substr(start, tix.find('"', start) - start);
}

} // namespace

TEST_F(ProxySettingsTest, DefaultsEqualityAndCopy) {
    const NerProxySettings p;
    EXPECT_TRUE(p.m_bUseProxy_Auto);
    EXPECT_FALSE(p.m_bUseProxy_Manual);
    EXPECT_TRUE(p.m_sHost.IsEmpty());
    EXPECT_EQ(p.m_nPort, 0);
    EXPECT_TRUE(p.m_sUserId.IsEmpty());
    EXPECT_TRUE(p.m_sPasswd.IsEmpty());

    const NerProxySettings full = Full();
    NerProxySettings copy;
    copy = full;
    EXPECT_TRUE(copy == full);
    const NerProxySettings constructed(full);
    EXPECT_TRUE(constructed == full);

    // Each of the six members on its own makes two records different.
    const std::function<void(NerProxySettings&)> changes[] = {
        [](NerProxySettings& x) { x.m_bUseProxy_Auto = !x.m_bUseProxy_Auto; },
        [](NerProxySettings& x) { x.m_bUseProxy_Manual = !x.m_bUseProxy_Manual; },
        [](NerProxySettings& x) { x.m_sHost = "PROXY.example.org"; },
        [](NerProxySettings& x) { x.m_nPort = 3128; },
        [](NerProxySettings& x) { x.m_sUserId = "Me"; },
        [](NerProxySettings& x) { x.m_sPasswd = "S3cret"; },
    };
    for (const auto& change : changes) {
        NerProxySettings other = full;
        change(other);
        EXPECT_FALSE(other == full);
        EXPECT_TRUE(other != full);
    }
}

TEST_F(ProxySettingsTest, DumpShowsNoPassword) {
    EXPECT_EQ(U(Full().Dump()),
              u"m_bUseProxy_Auto=0 m_bUseProxy_Manual=1 m_sHost=proxy.example.org m_nPort=8080 m_sUserId=me "
              u"m_sPasswd=...");
}

TEST_F(ProxySettingsTest, TixExactBytes) {
    EXPECT_EQ(TixOf(NerProxySettings(), false, 1), "<ProxyServer>\n</ProxyServer>\n");
    EXPECT_EQ(TixOf(NerProxySettings(), true, 1),
              "<ProxyServer>\n  UseWinInetProxy = Yes\n  UseProxyBelow = No\n  Host = \"\"\n  Port = 0\n"
              "  UserID = \"\"\n  Password = \"\"\n</ProxyServer>\n");
    const std::string tix = TixOf(Full(), false, 1);
    const std::string sealed = PasswordLine(tix);
    ASSERT_EQ(sealed.rfind("encrd:", 0), 0u) << tix;
    EXPECT_EQ(tix,
              "<ProxyServer>\n  UseWinInetProxy = No\n  UseProxyBelow = Yes\n  Host = \"proxy.example.org\"\n"
              "  Port = 8080\n  UserID = \"me\"\n  Password = \"" +
                  sealed + "\"\n</ProxyServer>\n");
    EXPECT_EQ(tix.find("s3cret"), std::string::npos);
    CStringA blob;
    ASSERT_TRUE(NerBase64Decode(testutil::Bytes(sealed.substr(6)), blob));
    EXPECT_EQ(static_cast<unsigned char>(blob[1]), 1u) << "sealed for the current user, not the machine";

    NerProxySettings back;
    ASSERT_TRUE(FromTix(tix, back).ok);
    EXPECT_TRUE(back == Full());
}

TEST_F(ProxySettingsTest, TixReadsOverHeldValuesPlainPasswordsAndUnknownKeys) {
    NerProxySettings p = Full();
    ASSERT_TRUE(FromTix("= <ProxyServer> Odd = <X> A = 1 </X> Port = 3128 Password = \"plain\" New = 5 "
                        "</ProxyServer>",
                        p)
                    .ok);
    EXPECT_EQ(p.m_nPort, 3128);
    EXPECT_EQ(testutil::A(p.m_sPasswd), "plain") << "an older file's clear password still loads";
    EXPECT_EQ(testutil::A(p.m_sHost), "proxy.example.org") << "absent keys keep their values";
    EXPECT_FALSE(p.m_bUseProxy_Auto);

    const Result quoted = FromTix("<ProxyServer> \"Host\" = \"x\" </ProxyServer>", p);
    EXPECT_FALSE(quoted.ok);
    EXPECT_EQ(quoted.err, 6u);
    EXPECT_EQ(quoted.text, "string where token expected");
    const Result prefix = FromTix("<Proxy> </Proxy>", p);
    EXPECT_FALSE(prefix.ok);
    EXPECT_EQ(prefix.text, "Bad object prefix '<Proxy>', '<ProxyServer>' expected");
    EXPECT_EQ(FromTix("<ProxyServer> Port = x </ProxyServer>", p).err, 6u);
    EXPECT_EQ(FromTix("<ProxyServer> Port = 1", p).err, 19u) << "the end of the input";
}

TEST_F(ProxySettingsTest, PasswordOfAnotherComputerIsDroppedAndLogged) {
    const std::string tix = TixOf(Full(), false, 0);
    const std::string tic = TicOf(Full());
    fileopstest::MainLogCatcher log;
    {
        platformtest::PlatformRoot elsewhere("kr-other-computer");
        NerProxySettings p;
        ASSERT_TRUE(FromTix(tix, p).ok);
        EXPECT_TRUE(p.m_sPasswd.IsEmpty());
        EXPECT_EQ(testutil::A(p.m_sUserId), "me") << "the rest of the record is read";
        NerProxySettings q;
        ASSERT_TRUE(FromTic(tic, q).ok);
        EXPECT_TRUE(q.m_sPasswd.IsEmpty());
        EXPECT_EQ(q.m_nPort, 8080);
    }
    const std::string text = log.Text();
    size_t count = 0;
    for (size_t at = text.find("Cannot decrypt Local-Saved Password"); at != std::string::npos;
         at = text.find("Cannot decrypt Local-Saved Password", at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << text;
}

TEST_F(ProxySettingsTest, TicExactBytesAndRoundTrip) {
    EXPECT_EQ(TicOf(NerProxySettings()), "[a=0|b:0:|c=0|d:0:|e:0:|f=1|]");
    const std::string tic = TicOf(Full());
    const size_t at = tic.find("e:");
    const size_t colon = tic.find(':', at + 2);
    const std::string sealed = tic.substr(colon + 1, std::stoul(tic.substr(at + 2, colon - at - 2)));
    ASSERT_EQ(sealed.rfind("encrd:", 0), 0u);
    EXPECT_EQ(tic, "[a=1|b:17:proxy.example.org|c=8080|d:2:me|e:" + std::to_string(sealed.size()) + ":" +
                       sealed + "|f=0|]");
    NerProxySettings back;
    ASSERT_TRUE(FromTic(tic, back).ok);
    EXPECT_TRUE(back == Full());

    NerProxySettings p;
    ASSERT_TRUE(FromTic("[f=0|e:3:abc|z:2:xy|c=1|]", p).ok);
    EXPECT_FALSE(p.m_bUseProxy_Auto);
    EXPECT_EQ(testutil::A(p.m_sPasswd), "abc");
    EXPECT_EQ(p.m_nPort, 1);
    EXPECT_FALSE(FromTic("a=1|]", p).ok);
    EXPECT_FALSE(FromTic("[c=x|]", p).ok);
}

TEST_F(ProxySettingsTest, SmtpEqualityAndDump) {
    CNerSmtpServer a;
    a.Host = u"mail.example.org";
    a.Port = 465;
    a.SecureSSL = true;
    a.UserID = u"me";
    a.Password = u"pw";
    a.SenderEmail = u"Me <me@example.org>";
    a.ReturnPath = u"bounce@example.org";
    CNerSmtpServer b;
    b = a;
    EXPECT_TRUE(a.Equals(b));
    EXPECT_EQ(U(b.SenderEmail), U(a.SenderEmail)) << "assignment copies every member";
    b.SenderEmail = u"other@example.org";
    b.ReturnPath.Empty();
    EXPECT_TRUE(a.Equals(b)) << "sender and return path play no part";
    const std::function<void(CNerSmtpServer&)> changes[] = {
        [](CNerSmtpServer& x) { x.Host = u"MAIL.example.org"; },
        [](CNerSmtpServer& x) { x.Port = 25; },
        [](CNerSmtpServer& x) { x.SecureSSL = false; },
        [](CNerSmtpServer& x) { x.StartTls = true; },
        [](CNerSmtpServer& x) { x.UserID = u"Me"; },
        [](CNerSmtpServer& x) { x.Password = u"pW"; },
    };
    for (const auto& change : changes) {
        CNerSmtpServer c = a;
        change(c);
        EXPECT_FALSE(a.Equals(c));
    }
    EXPECT_EQ(U(a.Dump()), u"m_sHost=mail.example.org m_nPort=465 m_bSSL=1 m_bStartTls=0 m_sUserID=me "
                           u"m_sSenderStr=Me <me@example.org> m_sReturnPath=bounce@example.org");
}
