// The update check: version comparisons, the choice among a table of version-file replies in
// verbose and quiet mode, the scrambled query, and the request itself against the update-site
// stub over HTTPS with the test CA, refused without a URL, over plain HTTP and to a server the
// test CA did not certify.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "portable/system/ner-textconv.h"
#include "windows/system/NerAutoUpdate.h"

namespace {

std::string S(const CStringW& s) {
    return std::string(NER::NerWideToUtf8(s).GetString());
}

TEST(Version4, NewerComparesThePartsAsBytesMajorFirst) {
    struct Case {
        const char* a;
        const char* b;
        bool newer;
    };
    const Case cases[] = {
        {"10.8.3.0", "10.8.2.0", true}, {"10.8.2.0", "10.8.3.0", false}, {"10.8.3.0", "10.8.3.0", false},
        {"11.0.0.0", "10.255.255.255", true}, {"1.2.3.5", "1.2.3.4", true}, {"0.0.0.0", "0.0.0.1", false},
        {"300.0.0.0", "45.0.0.0", false}, // 300 keeps its low 8 bits: 44
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NerVersion4IsNewer(NerParseVersion4(NER::NerUtf8ToWide(c.a)), NerParseVersion4(NER::NerUtf8ToWide(c.b))),
                  c.newer)
            << c.a << " > " << c.b;
    }
    const NerVersion4 v = NerParseVersion4(u"5.2.0.17 beta two");
    EXPECT_EQ(v.m_nMajor, 5);
    EXPECT_EQ(v.m_nBuild, 17);
    EXPECT_EQ(std::string(v.m_sText.GetString()), "beta two");
    EXPECT_TRUE(NerParseVersion4(u"5.2.0").IsZero()) << "fewer than four numbers leave the parts 0";
}

TEST(AutoUpdate, RepliesChooseTheFirstLineThatCoversTheInstalledVersion) {
    struct Case {
        const char* what;
        std::string body;
        bool verbose;
        bool ok;
        bool doUpdate;
        int offeredMinor;
        const char* url2;
    };
    const std::string url = " https://127.0.0.1/kr-12.pkg";
    const std::vector<Case> cases = {
        {"above A up to B applies, verbose", "ver12n KrServer 10-8-2 10-8-3 10-9-0 2026-01-05 0 0" + url, true, true, true, 9, ""},
        {"the same quietly without insistence", "ver12n KrServer 10-8-2 10-8-3 10-9-0 2026-01-05 0 0" + url, false, true,
         false, 9, ""},
        {"quietly with insistence", "ver12n KrServer 10-8-2 10-8-3 10-9-1 2026-01-05 0 2" + url + url, false, true, true,
         9, "https://127.0.0.1/kr-12.pkg"},
        {"A equal to the installed version does not apply", "ver12n KrServer 10-8-3 10-9-0 10-9-0 d 0 1" + url, true,
         true, false, 9, ""},
        {"another letter case of the product", "ver12n krserver 10-8-2 10-8-3 10-9-0 d 0 1" + url, true, true, false, 9,
         ""},
        {"the first applying line wins, blank lines and CR LF",
         "\r\n  other line\r\nver12n KrServer 10-8-2 10-8-3 10-20-0 d 0 1" + url + "\r\nver12n KrServer 1-0-0 20-0-0 10-30-0 d 0 1" + url,
         true, true, true, 20, ""},
        {"a capital first word counts for the parse but is never read", "VER12N KrServer 10-8-2 10-8-3 10-9-0 d 0 1" + url,
         true, true, false, 0, ""},
        {"only other lines", "<html>not found</html>\nversion 10", true, false, false, 0, ""},
        {"an empty body", "", true, false, false, 0, ""},
    };
    for (const Case& c : cases) {
        CNerAutoUpdate update;
        update.m_sProductNameA = "KrServer";
        update.m_sCheckVersionUrl = u"https://127.0.0.1/ver.txt";
        update.m_request.m_version[0] = 10;
        update.m_request.m_version[1] = 8;
        update.m_request.m_version[2] = 3;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(update.ParseReply(c.body.c_str(), c.verbose, {}, eErr, sErr), c.ok) << c.what;
        EXPECT_EQ(update.m_bDoUpdate, c.doUpdate) << c.what;
        EXPECT_EQ(update.m_offeredVersion[1], c.offeredMinor) << c.what;
        EXPECT_EQ(std::string(update.m_sSecondUrl.GetString()), c.url2) << c.what;
        if (!c.ok) {
            EXPECT_EQ(eErr, 9u) << c.what;
            EXPECT_EQ(S(sErr), "AutoUpdate URL file did not parse: https://127.0.0.1/ver.txt") << c.what;
        }
    }
}

TEST(AutoUpdate, TheQueryIsScrambledIntoTwoCapitalsPerCharacter) {
    CStringW query;
    for (int i = 0; i < 120; ++i)
        query += static_cast<char16_t>(u'a' + i % 26);
    const CStringA scrambled = NerAutoUpdateScramble(query);
    EXPECT_EQ(scrambled.GetLength(), 240);
    for (int i = 0; i < scrambled.GetLength(); ++i)
        EXPECT_TRUE(scrambled[i] >= 'A' && scrambled[i] <= 'Z') << i;
    // Different characters give different pairs; only the low byte of a character counts.
    EXPECT_FALSE(NerAutoUpdateScramble(u"a") == NerAutoUpdateScramble(u"b"));
    EXPECT_TRUE(NerAutoUpdateScramble(u"\u0161") == NerAutoUpdateScramble(u"a"));
}

class AutoUpdateSite : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        m_root = m_tls.Folder().Path("site");
        std::filesystem::create_directories(m_root);
        testutil::WriteAll(m_root + "/ver.txt", "ver12n KrServer 1-0-0 9-9-9 10-0-0 2026-02-01 0 1 https://127.0.0.1/kr.pkg\n");
        m_update.m_sProductNameA = "KrServer";
        m_update.m_request.m_version[0] = 5;
        m_update.m_request.m_sId = u"installation-1";
    }
    bool StartSite(const std::vector<std::string>& tls) {
        std::vector<std::string> args = {"--root", m_root};
        args.insert(args.end(), tls.begin(), tls.end());
        std::string error;
        const bool ok = m_site.Start("update_site.py", args, &error);
        EXPECT_TRUE(ok) << error;
        return ok;
    }
    std::string Url(const char* scheme) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(m_site.Port()) + "/ver.txt";
    }
    // Ends the site and reads all it wrote: the requests it logged are all in its output then.
    void Drain() {
        m_site.CloseInput();
        std::string line;
        while (m_site.ReadLine(line, 10000)) {
        }
        m_site.Stop();
    }
    int Requests() {
        Drain();
        const std::string out = m_site.Output();
        int n = 0;
        for (size_t at = out.find("REQUEST "); at != std::string::npos; at = out.find("REQUEST ", at + 1))
            ++n;
        return n;
    }

    tlstest::TlsEnvironment m_tls;
    std::string m_root;
    testpeer::TestPeer m_site;
    CNerAutoUpdate m_update;
};

TEST_F(AutoUpdateSite, AVerifiedHttpsSiteAnswersWithTheScrambledFacts) {
    const testca::Issued leaf = m_tls.Issue("site", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
    ASSERT_TRUE(StartSite({"--cert", leaf.chain, "--key", leaf.key}));
    m_update.m_sCheckVersionUrl = NER::NerUtf8ToWide(Url("https").c_str());
    DWORD eErr = 0;
    CStringW sErr;
    std::vector<std::string> said;
    ASSERT_TRUE(m_update.GetVersionFromSite(false, [&](int, const CStringW& t) { said.push_back(S(t)); }, eErr, sErr))
        << S(sErr);
    EXPECT_TRUE(m_update.m_bDoUpdate);
    EXPECT_EQ(m_update.m_offeredVersion[0], 10);
    EXPECT_EQ(std::string(m_update.m_sDownloadUrl.GetString()), "https://127.0.0.1/kr.pkg");
    const std::string expected =
        "REQUEST /ver.txt?aaa=" + std::string(NerAutoUpdateScramble(m_update.BuildQuery()).GetString());
    EXPECT_EQ(Requests(), 1) << m_site.Output();
    EXPECT_NE(m_site.Output().find(expected), std::string::npos) << m_site.Output();
    EXPECT_EQ(m_site.Output().find("installation-1"), std::string::npos) << "the facts went out in the clear";
    ASSERT_EQ(said.size(), 2u);
    EXPECT_EQ(said[1], "GetVersionFromSite: bDiffVersion=1 bVerbose=0 nInsistLevel=1 bDoUpdate=1");
}

TEST_F(AutoUpdateSite, NoRequestWithoutAUrlOverPlainHttpOrToAnUncertifiedSite) {
    ASSERT_TRUE(StartSite({}));
    struct Case {
        std::string url;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"", "GetVersion: no update URL is configured"},
        {Url("http"), "GetVersion: the update URL is not https: "},
    };
    for (const Case& c : cases) {
        m_update.m_sCheckVersionUrl = NER::NerUtf8ToWide(c.url.c_str());
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(m_update.GetVersionFromSite(true, {}, eErr, sErr)) << c.url;
        EXPECT_EQ(S(sErr).substr(0, std::string(c.text).size()), c.text) << c.url;
    }
    EXPECT_EQ(Requests(), 0) << m_site.Output();

    // A certificate of another CA: the handshake fails before any request is sent.
    const testca::Issued stranger = m_tls.Issue("stranger", {.dns = {"localhost"}, .ips = {"127.0.0.1"}, .issuer = "untrusted"});
    ASSERT_TRUE(StartSite({"--cert", stranger.chain, "--key", stranger.key}));
    m_update.m_sCheckVersionUrl = NER::NerUtf8ToWide(Url("https").c_str());
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(m_update.GetVersionFromSite(true, {}, eErr, sErr));
    EXPECT_EQ(S(sErr).rfind("GetVersion failed: ", 0), 0u) << S(sErr);
    EXPECT_EQ(Requests(), 0) << m_site.Output();
}

} // namespace
