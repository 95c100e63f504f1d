/*
 * Checks how the network file systems' base turns a connection record into connection parameters,
 * and how its retry state is started and cleared. TestInetFs supplies the prefixes, the default
 * port and the certificate property, while its transfer and listing operations do nothing and
 * succeed, so the tests send no request. Preambled puts a URL into the object's own record and
 * runs InitFromConnectInfo on it; the tests then read m_connParams, the record and the returned
 * root or error. Because the record stays in the object, credentials and switches have to be set
 * before Preambled and still hold in a later call on the same object.
 */
#include <gtest/gtest.h>

#include <string>

#include "krfilesys/core/KrInetFileSys.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/tests/support/secrets_test_util.h"
#include "portable/tests/support/sync_test_util.h"

using namespace NER;
using fstest::U8;

namespace {

// An internet file system of the test's choosing: its prefixes, default port and whether it
// honours the accept-bad-certificates setting.
class TestInetFs : public KrInetFileSys {
public:
    TestInetFs(const char16_t* plain, const char16_t* secure, uint16_t port, bool badCertsHonoured = false)
        : m_plain(plain), m_secure(secure), m_port(port), m_badCerts(badCertsHonoured) {}
    KrFileSys* NewInstance() override { return new TestInetFs(m_plain, m_secure, m_port, m_badCerts); }
    // Only id 114 can be answered with true, and only if the test asked for it; the other
    // properties are off.
    bool GetFSpropBool(int id) override { return id == 114 && m_badCerts; }
    CStringW GetFsString(int id) override {
        return id == 1 ? CStringW(m_plain) : id == 2 ? CStringW(m_secure) : CStringW(u"Test");
    }
    uint16_t GetDefaultPort() override { return m_port; }
    bool Connect(const KrConnectInfo&, ICopyProgress*, DWORD&, CStringW&) override { return true; }
    bool ListDir(const CStringW&, CNerList<NerFileInfo>&, DWORD&, CStringW&) override { return true; }
    bool GetInfo(const CStringW&, NerFileInfo&, DWORD&, CStringW&) override { return true; }
    bool DeleteFile(const CStringW&, DWORD&, CStringW&) override { return true; }
    bool OpenUpload(const CStringW&, ULONGLONG, DWORD&, CStringW&) override { return true; }
    bool UploadBuf(const void*, DWORD, DWORD&, CStringW&) override { return true; }
    bool CloseUpload(bool, DWORD&, CStringW&) override { return true; }
    bool OpenDownload(const CStringW&, ULONGLONG, DWORD&, CStringW&) override { return true; }
    bool DownloadBuf(void*, DWORD, DWORD& nGot, DWORD&, CStringW&) override {
        // Zero bytes with success reads as an empty body, and the caller's count is not left
        // unset.
        nGot = 0;
        return true;
    }
    bool CloseDownload(bool, DWORD&, CStringW&) override { return true; }

private:
    // The prefixes are kept as pointers and not copied, so they have to outlive this object and
    // those made by NewInstance. The tests pass string literals.
    const char16_t* m_plain;
    const char16_t* m_secure;
    uint16_t m_port;
    bool m_badCerts;
};

struct Preamble {
    bool ok;
    std::string root;
    std::string error;
};

// Replaces only the URL of the record; the user, password and switches set earlier stay. The root
// and the error text are both returned whatever the outcome, so a test has to look at ok first.
Preamble Preambled(KrInetFileSys& fs, const char16_t* url, const char* plain, int plainPort,
                   const char* secure, int securePort, bool keepSlash = false) {
    fs.m_Conn.m_sUrl = url;
    CStringW root, sErr;
    const bool ok =
        fs.InitFromConnectInfo(fs.m_Conn, plain, plainPort, secure, securePort, keepSlash, root, sErr);
    return {ok, U8(root), U8(sErr)};
}

class InetFileSys : public ::testing::Test {
protected:
    secretstest::TestInstallation m_install;
};

} // namespace

TEST_F(InetFileSys, ACloudServiceWithOneScheme) {
    TestInetFs fs(u"", u"gdrive://", 443);
    // The plain scheme is empty with port 0, which leaves gdrive as the only scheme, and a secure
    // one. The root loses the final slash of the URL's path.
    Preamble p = Preambled(fs, u"gdrive://h/Folder/", "", 0, "gdrive", 443);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(fs.m_connParams.m_bHttps);
    EXPECT_TRUE(fs.m_Conn.m_bSsl);
    EXPECT_EQ(fs.m_connParams.m_nPort, 443);
    EXPECT_EQ(p.root, "/Folder");
    EXPECT_EQ(U8(fs.m_connParams.m_sUrl), "gdrive://h/Folder/") << "the appended path keeps its slash";
    EXPECT_EQ(std::string(fs.m_connParams.m_sHostA.GetString()), "h");
}

TEST_F(InetFileSys, TheOwnProtocolWithAPortAndTheSchemeSlash) {
    TestInetFs fs(u"krtp://", u"krtps://", 33333);
    // The port in the URL, 4000, wins over the 33333 passed for both schemes.
    Preamble p = Preambled(fs, u"krtp://h:4000/", "krtp", 33333, "krtps", 33333, true);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_FALSE(fs.m_connParams.m_bHttps);
    EXPECT_EQ(fs.m_connParams.m_nPort, 4000);
    EXPECT_EQ(U8(fs.m_connParams.m_sUrl), "krtp://h:4000/");
    EXPECT_EQ(U8(fs.GetServerUrl()), "krtp://h:4000");
    // The port is changed directly in the parameters, which shows that GetServerUrl builds its
    // text from them at each call. It also leaves out the final slash that m_sUrl keeps.
    fs.m_connParams.m_nPort = 33333;
    EXPECT_EQ(U8(fs.GetServerUrl()), "krtp://h") << "the default port is not written";
    fs.m_connParams.m_nPort = 0;
    EXPECT_EQ(U8(fs.GetServerUrl()), "krtp://h");
}

TEST_F(InetFileSys, SchemesInCapitalsAndCredentialsInTheUrl) {
    TestInetFs fs(u"http://", u"https://", 443);
    fs.m_Conn.m_sUserID = u"recorduser";
    ASSERT_TRUE(fs.m_Conn.SetPasswordPlain(u"recordpass"));
    // The record holds its own user and password here, so finding u and p afterwards proves that
    // the URL's credentials win. With no port in the URL, the 443 passed for https is taken.
    Preamble p = Preambled(fs, u"HTTPS://u:p@h/dav?x=1", "http", 80, "https", 443);
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(fs.m_connParams.m_bHttps);
    EXPECT_EQ(fs.m_connParams.m_nPort, 443);
    EXPECT_EQ(U8(fs.m_connParams.m_sUserId), "u");
    EXPECT_EQ(U8(fs.m_connParams.m_sPasswd), "p");
    EXPECT_EQ(p.root, "/dav?x=1") << "the query belongs to the root";
    const std::string server = U8(fs.m_connParams.m_sUrl);
    EXPECT_EQ(server, "https://h/dav?x=1");
    EXPECT_EQ(server.find("u:p"), std::string::npos) << "the server URL holds no credentials";
    // Without credentials in the URL the record's are used.
    Preamble q = Preambled(fs, u"http://h/", "http", 80, "https", 443);
    ASSERT_TRUE(q.ok) << q.error;
    // What counts as default is GetDefaultPort, 443 for this object, and not the 80 passed for the
    // plain scheme. So 80 is written here, while 443 was left out of the https URL above.
    EXPECT_EQ(U8(fs.m_connParams.m_sUrl), "http://h:80/") << "a port other than the default is written";
    EXPECT_EQ(U8(fs.m_connParams.m_sUserId), "recorduser");
    EXPECT_EQ(U8(fs.m_connParams.m_sPasswd), "recordpass");
    EXPECT_EQ(q.root, "");
}

TEST_F(InetFileSys, BadCertificatesOnlyWhereTheSettingIsHonoured) {
    // This object answers false for the certificate property, so the switch set in the record must
    // not reach the connection.
    TestInetFs strict(u"http://", u"https://", 80, false);
    strict.m_Conn.m_bBadCerts = true;
    ASSERT_TRUE(Preambled(strict, u"https://h/", "http", 80, "https", 443).ok);
    EXPECT_FALSE(strict.m_connParams.m_bIgnoreCertErrors);
    EXPECT_FALSE(strict.m_Conn.m_bBadCerts) << "the record loses the setting too";
    EXPECT_TRUE(strict.m_connParams.m_bUseCookies) << "the record's cookie switch, on by default, is taken";
    TestInetFs honours(u"ftp://", u"ftps://", 21, true);
    // With the property honoured, the record's switches are expected to pass through to the
    // parameters unchanged, whether on or off.
    honours.m_Conn.m_bBadCerts = true;
    honours.m_Conn.m_bWinInet = true;
    honours.m_Conn.m_bUseProxy = false;
    honours.m_Conn.m_RunOpts.m_bCookies = false;
    ASSERT_TRUE(Preambled(honours, u"ftps://h/", "ftp", 21, "ftps", 21).ok);
    EXPECT_TRUE(honours.m_connParams.m_bIgnoreCertErrors);
    EXPECT_TRUE(honours.m_connParams.m_bUseWinInet);
    EXPECT_FALSE(honours.m_connParams.m_bUseProxy);
    EXPECT_FALSE(honours.m_connParams.m_bUseCookies);
}

TEST_F(InetFileSys, PreambleFailures) {
    TestInetFs fs(u"http://", u"https://", 80);
    Preamble wrong = Preambled(fs, u"ftp://h/x", "http", 80, "https", 443);
    EXPECT_FALSE(wrong.ok);
    EXPECT_EQ(wrong.error, "URL must have http:// or https:// prefix");
    Preamble noHost = Preambled(fs, u"https:///x", "http", 80, "https", 443);
    EXPECT_FALSE(noHost.ok);
    EXPECT_EQ(noHost.error, "Host Name cannot be empty");
    // A host of 300 characters has the right prefix and is not empty, so it gets past both earlier
    // errors and fails in the parsing.
    const std::u16string longHost = u"https://" + std::u16string(300, u'h') + u"/";
    Preamble unparsable = Preambled(fs, longHost.c_str(), "http", 80, "https", 443);
    EXPECT_FALSE(unparsable.ok);
    // Searching backwards from position 0 can only match at the start, so this tests the beginning
    // of the message and leaves the rest open.
    EXPECT_EQ(unparsable.error.rfind("Cannot parse URL https://hhh", 0), 0u) << unparsable.error;
    // The bad password stays in the record, so this case comes last. The URL carries no
    // credentials, which makes the record's password the one to decrypt.
    fs.m_Conn.m_sPasswordEncryptedA = "not an encryption";
    Preamble undecryptable = Preambled(fs, u"https://h/", "http", 80, "https", 443);
    EXPECT_FALSE(undecryptable.ok);
    EXPECT_FALSE(undecryptable.error.empty()) << "the decryption's own text";
}

TEST_F(InetFileSys, RetryOptionAndDisconnect) {
    TestInetFs fs(u"http://", u"https://", 80);
    EXPECT_FALSE(fs.m_bReconnect);
    EXPECT_EQ(fs.m_retry.m_nTimeoutSec, 90);
    fs.SetOptionInt(kKrOptRetryConnection, 1);
    EXPECT_TRUE(fs.m_bReconnect);
    // The value 0 would switch reconnecting off if the id were not checked.
    fs.SetOptionInt(140, 0);
    EXPECT_TRUE(fs.m_bReconnect) << "another id is ignored";
    // The option can be set as a number or as a bool, and both reach the same switch.
    fs.SetOptionBool(kKrOptRetryConnection, false);
    EXPECT_FALSE(fs.m_bReconnect);
    fs.SetOptionInt(kKrOptRetryConnection, 1);
    // Each field gets a value other than its initial one, so the checks after Disconnect show a
    // real reset, such as the time-out going from 15 back to 90.
    fs.m_retry.m_nTimeoutSec = 15;
    fs.m_nPartNumber = 3;
    fs.m_bUploadInParts = true;
    fs.m_sTransferPath = u"/x";
    fs.m_connParams.m_sHostA = "h";
    fs.Disconnect();
    EXPECT_FALSE(fs.m_bReconnect);
    EXPECT_EQ(fs.m_retry.m_nTimeoutSec, 90);
    EXPECT_EQ(fs.m_nPartNumber, 0);
    EXPECT_FALSE(fs.m_bUploadInParts);
    EXPECT_TRUE(fs.m_sTransferPath.IsEmpty());
    EXPECT_TRUE(fs.m_connParams.m_sHostA.IsEmpty());
}

TEST_F(InetFileSys, BeginOperationStartsARetryPeriod) {
    TestInetFs fs(u"http://", u"https://", 80);
    fstest::FakeClock clock;
    fstest::RecordingSink sink;
    // The clock has to be replaced before BeginOperation, which takes the start time from it; with
    // the real clock the comparison below would not hold.
    fs.m_retry.m_pClock = &clock;
    fs.m_Conn.m_RunOpts.m_nRetryTimeoutSec = 77;
    fs.SetProgress(&sink);
    fs.BeginOperation();
    // The time-out comes from the record's run options and replaces the 90 seconds the object
    // starts with.
    EXPECT_EQ(fs.m_retry.m_nTimeoutSec, 77);
    EXPECT_EQ(fs.m_retry.m_nWaitSec, 8);
    EXPECT_EQ(fs.m_retry.m_tStart, clock.Now());
    EXPECT_EQ(fs.m_retry.m_pProgress, &sink);
}

namespace {

// A store that lists an MD5 checksum with every file.
class ChecksummingInetFs : public TestInetFs {
public:
    ChecksummingInetFs() : TestInetFs(u"http://", u"https://", 80) {}
    // This replaces the parent's answer altogether, so only the listed-checksums property is on.
    bool GetFSpropBool(int id) override { return id == kKrPropListedChecksums; }
    int GetFSpropInt(int id) override { return id == kKrPropChecksumKind ? 1 : 0; }
};

} // namespace

TEST_F(InetFileSys, VerifyCheckSumIsTheLayersLengthCheck) {
    ChecksummingInetFs fs;
    NerFileInfo good, bad, link;
    good.SetIsFile();
    // An MD5 value is 16 bytes, so its hexadecimal text has 32 characters. The bad entry below has
    // only 5.
    good.m_sCkSumA = "0123456789abcdef0123456789abcdef";
    bad.SetIsFile();
    bad.m_sCkSumA = "short";
    link.SetIsFile();
    link.m_bLink = true;
    // The recorder is in place before the first check, so a report made for the good file would be
    // seen as well.
    synctest::ReportRecorder reports;
    fs.VerifyCheckSum(good);
    EXPECT_TRUE(reports.Take().empty());
    EXPECT_EQ(good.m_nCkType, 1);
    fs.VerifyCheckSum(bad);
    EXPECT_EQ(reports.Take().size(), 1u) << "a checksum of the wrong length is reported";
    // The wrong length is reported, but the entry still gets the store's checksum kind.
    EXPECT_EQ(bad.m_nCkType, 1);
    fs.VerifyCheckSum(link);
    // The store's kind is 1 for its files, so 0 shows that the link was left out, not that the
    // property was missing.
    EXPECT_EQ(link.m_nCkType, 0) << "a link carries no checksum";
}
