// The server's update download against the update-site stub over HTTPS with the test CA: files
// signed by the test with "openssl dgst -sha256 -sign". A good download is recorded for the main
// program; unsigned, badly signed, wrongly versioned and plain-HTTP ones are refused and leave
// nothing behind; nothing downloaded is ever run.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kr-server/core/auto-update.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"
#include "portable/tests/support/tls_test_util.h"
#include "windows/system/SafeRegKey.h"

namespace {

std::string S(const CStringW& s) {
    return std::string(NER::NerWideToUtf8(s).GetString());
}
CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str()));
}

// Gives back the raw status of std::system, which is 0 only when the command ran and exited with
// 0. The redirection goes on the end of the string, so pass one command at a time. The tool's own
// message is thrown away, and a failed assertion shows just the number.
int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

// Publish decides what the site offers, Download builds the matching request, and Left and
// Recorded show what the attempt left on disk and in the registry. SetUp makes the keys, the
// package and the stub's certificate before the stub starts, because the stub is given the site
// folder and certificate on its command line.
class UpdateDownload : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_tls.Ready()) << m_tls.Error();
        m_dir = m_tls.Folder().Path("update-test");
        m_site = m_dir + "/site";
        std::filesystem::create_directories(m_site);
        // Both pairs are well formed, but only good.pub is handed to the code under test. A
        // package signed by "other" therefore carries a real signature and can be refused only
        // because the key does not match.
        for (const char* who : {"good", "other"}) {
            const std::string key = m_dir + "/" + who + ".key";
            ASSERT_EQ(Shell("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out '" + key + "'"), 0);
            ASSERT_EQ(Shell("openssl pkey -in '" + key + "' -pubout -out '" + m_dir + "/" + who + ".pub'"), 0);
        }
        // A package that, were it ever run, would leave a marker.
        m_marker = m_dir + "/ran";
        testutil::WriteAll(m_site + "/korvelan.deb", "#!/bin/sh\ntouch '" + m_marker + "'\n");
        const testca::Issued leaf = m_tls.Issue("site", {.dns = {"localhost"}, .ips = {"127.0.0.1"}});
        std::string error;
        ASSERT_TRUE(m_peer.Start("update_site.py", {"--root", m_site, "--cert", leaf.chain, "--key", leaf.key}, &error))
            << error;
        // A value left from an earlier download would be read by Recorded() as this test's result.
        NerRegDeleteValue(HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems\\Korvelan", u"ServerAutoUpdateInstall");
    }
    void Sign(const std::string& file, const char* who = "good") {
        ASSERT_EQ(Shell("openssl dgst -sha256 -sign '" + m_dir + "/" + who + ".key' -out '" + m_site + "/" + file +
                      ".sig' '" + m_site + "/" + file + "'"),
                  0);
    }
    // Sets up the site for one attempt. The old side files go first, or an unsigned round would
    // still find the signature of the round before. The version file is signed with the good key
    // whatever packageSigner says, so a case varies one thing at a time. The package itself is not
    // rewritten: it is signed as it stands.
    void Publish(const std::string& version, bool signPackage, const char* packageSigner = "good") {
        for (const char* extra : {"korvelan.deb.sig", "korvelan.deb.version", "korvelan.deb.version.sig"})
            ::unlink((m_site + "/" + extra).c_str());
        testutil::WriteAll(m_site + "/korvelan.deb.version", version + "\n");
        Sign("korvelan.deb.version");
        if (signPackage)
            Sign("korvelan.deb", packageSigner);
    }
    KrUpdateDownload Download(const char* scheme = "https") {
        KrUpdateDownload d;
        d.m_sUrl = W(std::string(scheme) + "://127.0.0.1:" + std::to_string(m_peer.Port()) + "/korvelan.deb");
        // The offered version stays 10.9.0 here, while Publish sets what the downloaded version
        // file says: "10.9.0" agrees and "10.8.7" does not.
        d.m_siteVersion[0] = 10;
        d.m_siteVersion[1] = 9;
        d.m_siteVersion[2] = 0;
        d.m_sFolder = W(m_dir + "/var/update");
        d.m_sPublicKeyPath = W(m_dir + "/good.pub");
        return d;
    }
    // With the error_code overload a missing folder gives an empty iteration instead of an
    // exception, so a refusal that comes before the folder is made also counts as nothing left.
    std::vector<std::string> Left() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_dir + "/var/update", ec))
            names.push_back(e.path().filename().string());
        return names;
    }
    CStringW Recorded() const {
        CStringW value;
        NerRegReadString(value, HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems\\Korvelan", u"ServerAutoUpdateInstall");
        return value;
    }

    tlstest::TlsEnvironment m_tls;
    std::string m_dir, m_site, m_marker;
    testpeer::TestPeer m_peer;
};

TEST_F(UpdateDownload, ASignedDownloadOfTheOfferedVersionIsRecordedAndNeverRun) {
    Publish("10.9.0", true);
    CStringW path, sErr;
    DWORD eErr = 0;
    ASSERT_TRUE(KrDownloadAndVerifyUpdate(Download(), nullptr, path, eErr, sErr)) << S(sErr);
    EXPECT_EQ(S(path), m_dir + "/var/update/korvelan.deb");
    EXPECT_EQ(S(Recorded()), S(path));
    struct stat st {};
    ASSERT_EQ(::stat((m_dir + "/var/update").c_str(), &st), 0);
    // The comparison is exact: group and others get no access at all, so no other ordinary user
    // can replace the file while it waits for the main program.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(S(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "the download is not executable";
    EXPECT_FALSE(std::filesystem::exists(m_marker)) << "the download was run";
}

TEST_F(UpdateDownload, WhatDoesNotVerifyIsRefusedAndDeleted) {
    struct Case {
        const char* what;
        std::string version;
        bool signPackage;
        const char* signer;
        bool force;
        const char* text;
    };
    // The unsigned case fails while fetching, since the site has no .sig file to give, hence a
    // different text from the two "other" cases. The forced one shows that m_bForce does not waive
    // the signature.
    const std::vector<Case> cases = {
        {"unsigned", "10.9.0", false, "good", false, "cannot download"},
        {"signed by another key", "10.9.0", true, "other", false, "bad signature"},
        {"signed by another key, forced", "10.9.0", true, "other", true, "bad signature"},
        {"another version", "10.8.7", true, "good", false, "Downloaded file has wrong version: 10.8.7"},
    };
    for (const Case& c : cases) {
        Publish(c.version, c.signPackage, c.signer);
        KrUpdateDownload d = Download();
        d.m_bForce = c.force;
        CStringW path, sErr;
        DWORD eErr = 0;
        EXPECT_FALSE(KrDownloadAndVerifyUpdate(d, nullptr, path, eErr, sErr)) << c.what;
        EXPECT_NE(S(sErr).find(c.text), std::string::npos) << c.what << ": " << S(sErr);
        EXPECT_TRUE(path.IsEmpty()) << c.what;
        EXPECT_TRUE(Left().empty()) << c.what << ": " << testing::PrintToString(Left());
        EXPECT_TRUE(Recorded().IsEmpty()) << c.what;
    }
    // A package tampered with after it was signed.
    Publish("10.9.0", true);
    // Only the package changes. Its .sig still comes from the right key but covers the earlier
    // bytes, so the digest no longer matches.
    testutil::WriteAll(m_site + "/korvelan.deb", "#!/bin/sh\ntouch '" + m_marker + "' # changed\n");
    CStringW path, sErr;
    DWORD eErr = 0;
    EXPECT_FALSE(KrDownloadAndVerifyUpdate(Download(), nullptr, path, eErr, sErr));
    EXPECT_NE(S(sErr).find("bad signature"), std::string::npos) << S(sErr);
    EXPECT_TRUE(Left().empty());
    // Forcing skips the version comparison only.
    Publish("10.8.7", true);
    // Publish has just signed the changed package as it now stands, so the signature holds again
    // and 10.8.7 against the offered 10.9.0 is the one mismatch left.
    KrUpdateDownload forced = Download();
    forced.m_bForce = true;
    EXPECT_TRUE(KrDownloadAndVerifyUpdate(forced, nullptr, path, eErr, sErr)) << S(sErr);
    EXPECT_FALSE(std::filesystem::exists(m_marker));
}

TEST_F(UpdateDownload, APlainHttpUrlIsRefusedBeforeAnyRequest) {
    Publish("10.9.0", true);
    CStringW path, sErr;
    DWORD eErr = 0;
    EXPECT_FALSE(KrDownloadAndVerifyUpdate(Download("http"), nullptr, path, eErr, sErr));
    // rfind with position 0 can match only at the start, so this checks the beginning of the
    // message.
    EXPECT_EQ(S(sErr).rfind("AutoUpdate: the download URL is not https: ", 0), 0u) << S(sErr);
    m_peer.CloseInput();
    std::string line;
    // Reads on until no further line comes; a search made earlier could miss a REQUEST line that
    // the stub had yet to print.
    while (m_peer.ReadLine(line, 10000)) {
    }
    EXPECT_EQ(m_peer.Output().find("REQUEST "), std::string::npos) << m_peer.Output();
    EXPECT_TRUE(Left().empty());
}

TEST_F(UpdateDownload, TheMaintainersPassChecksWhenDueAndRecordsAVerifiedDownload) {
    Publish("10.9.0", true);
    const std::string base = "https://127.0.0.1:" + std::to_string(m_peer.Port());
    testutil::WriteAll(m_site + "/ver.txt", "ver12n KrServer 10-0-0 10-8-3 10-9-0 2026-03-01 0 1 " + base + "/korvelan.deb\n");
    const char16_t* key = u"Software\\Nerin Systems\\Korvelan";
    // Both values must be gone before the first pass: a stored check time could make it not due,
    // and a stored URL would count as a configured site.
    NerRegDeleteValue(HKEY_LOCAL_MACHINE, key, u"LastUpdateCheck");
    NerRegDeleteValue(HKEY_LOCAL_MACHINE, key, u"CheckVersionUrl");
    NerRegWriteString(W(m_dir + "/good.pub"), HKEY_LOCAL_MACHINE, key, u"ServerUpdatePublicKey");
    // The time is an argument of the pass, so the interval can be tested without waiting.
    const int64_t t = 1'800'000'000;

    // No update site configured: no request at all.
    KrUpdatePassResult pass = KrServerUpdatePass(t, 60, nullptr);
    EXPECT_FALSE(pass.checked) << S(pass.message);

    NerRegWriteString(W(base + "/ver.txt"), HKEY_LOCAL_MACHINE, key, u"CheckVersionUrl");
    // Cleared again so that the step at t is due whatever the pass above stored.
    NerRegDeleteValue(HKEY_LOCAL_MACHINE, key, u"LastUpdateCheck");
    struct Step {
        int64_t at;
        bool checked;
    };
    // Due at once, then again only when the interval has passed.
    const Step steps[] = {{t, true}, {t + 59 * 60, false}, {t + 60 * 60 - 1, false}, {t + 60 * 60, true}};
    for (const Step& step : steps) {
        pass = KrServerUpdatePass(step.at, 60, nullptr);
        EXPECT_EQ(pass.checked, step.checked) << step.at - t << ": " << S(pass.message);
        if (step.checked)
            EXPECT_TRUE(pass.recorded) << S(pass.message);
    }
    // The pass picks its own folder under the test's root, not the one Download() names, so Left()
    // would not see this file.
    EXPECT_EQ(S(Recorded()), m_tls.Folder().Path("root") + "/var/lib/korvelan/update/korvelan.deb");
    EXPECT_TRUE(std::filesystem::exists(S(Recorded())));
    EXPECT_FALSE(std::filesystem::exists(m_marker));

    // A download signed by another key is refused at the next due check and nothing is recorded anew.
    Publish("10.9.0", true, "other");
    // Without this the record of the good download above would still be there and the last
    // expectation could not tell old from new.
    NerRegDeleteValue(HKEY_LOCAL_MACHINE, key, u"ServerAutoUpdateInstall");
    // The last check was at t + 3600, so t + 7200 is exactly one interval later and due.
    pass = KrServerUpdatePass(t + 2 * 3600, 60, nullptr);
    EXPECT_TRUE(pass.checked);
    EXPECT_FALSE(pass.recorded);
    EXPECT_NE(S(pass.message).find("bad signature"), std::string::npos) << S(pass.message);
    EXPECT_TRUE(Recorded().IsEmpty());
}

} // namespace
