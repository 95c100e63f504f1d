// The file-system layer's start for a program: its folders, the server settings loaded on the
// way (a failure there does not stop it), the prototypes and their policies; the portable
// profile's device id file; the policy table.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "krfilesys/core/KrBookmarkFiles.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/krtp/KrIdentities.h"
#include "krfilesys/krtp/NerFileServer.h"
#include "portable/formats/ner-crypt.h"
#include "portable/formats/ner-stream.h"
#include "portable/http/ner-http-cookies.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/crypt_test_util.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/stream_test_util.h"
#include "portable/tests/support/test_util.h"
#include "platform/tests/platform_test_util.h"
#include "synclib/engine/sync-job.h"
#include "synclib/startup/device-id-store.h"
#include "synclib/startup/filesys-init.h"
#include "synclib/startup/policies.h"

using stream_test::Reader;
using stream_test::T;
using stream_test::Writer;
using testutil::A;

namespace {

// The prototypes the start registers: the local file system, the own protocol, the network
// shares, MTP devices, FTP, SFTP, WebDAV, Google Drive (v3, v2, team drives and Docs), S3, Azure
// blob storage, Azure Files, B2, Dropbox, OneDrive, SharePoint 2013, Box, Amazon Cloud Drive and
// the wrapping ones (one-file container, homes, quota homes, encrypting).
constexpr int kPrototypes = 24;

class FileSysInitTest : public ::testing::Test {
protected:
    void SetUp() override {
        KrFileSysTerm();
        g_sDeviceIdA.Empty();
        g_sComputerIdA.Empty();
        // The process's server model keeps the folder it was first given, and suites before this
        // one give it theirs: it takes this test's, as a program starting with its environment.
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(KrFileServer().ComputeServerFolders(CStringW(), eErr, sErr)) << T(sErr);
    }
    void TearDown() override {
        KrFileSysTerm();
        g_sDeviceIdA.Empty();
        g_sComputerIdA.Empty();
        g_bKrFileSysUnattended = false;
        g_bUnattendedMode = false;
    }

    platformtest::PlatformRoot m_root{"kr-init-root"};
    testutil::TempFolder m_profile{"kr-init-profile"};
    testutil::TempFolder m_server{"kr-init-server"};
    envtest::ScopedEnv m_env{"KR_SERVER_PROFILE", m_server.Path()};
};

// Every program builds all the prototypes, most of which hold a digest they may never use:
// building them leaves OpenSSL unstarted, so the configuration named after it still rules the
// first digest (here refusing it).
TEST_F(FileSysInitTest, DISABLED_ThePrototypesLeaveTheCipherLibraryUnstarted) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrFileSysInit(m_profile.W(), true, true, eErr, sErr)) << T(sErr);
    ASSERT_EQ(KrGetFileSysCount(), kPrototypes);
    ASSERT_TRUE(crypttest::NameLateConfiguration());
    EXPECT_EQ(std::string(NerMd5Hex("abc", 3).GetString()), "") << "OpenSSL had started before its configuration was named";
}

TEST(FileSysInit, ThePrototypesLeaveTheCipherLibraryUnstarted) {
    crypttest::RunInFreshProcess("FileSysInitTest.DISABLED_ThePrototypesLeaveTheCipherLibraryUnstarted");
}

TEST_F(FileSysInitTest, FoldersServerSettingsAndThePrototypes) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrFileSysInit(m_profile.W(), true, true, eErr, sErr)) << T(sErr);
    EXPECT_TRUE(std::filesystem::is_directory(m_profile.Path("cookies")));
    EXPECT_TRUE(std::filesystem::is_directory(m_profile.Path("Bookmarks")));
    EXPECT_EQ(A(NerWideToUtf8(g_sBookmarksFolder)), m_profile.Path("Bookmarks"));
    EXPECT_TRUE(std::filesystem::exists(m_server.Path("settings.tix")));
    EXPECT_TRUE(g_sDeviceIdA.StartsWith("S-"));
    EXPECT_TRUE(g_sDeviceDescrA.StartsWith("Korvelan on "));
    EXPECT_TRUE(g_bKrFileSysUnattended.load());
    EXPECT_TRUE(g_bUnattendedMode.load());
    EXPECT_EQ(KrGetFileSysCount(), kPrototypes);
    for (const char16_t* url : {u"azurefile://acct.file.core.windows.net/s", u"azurefiles://acct.file.core.windows.net/s"}) {
        KrFileSys* files = KrFindFileSysByUrl(CStringW(url));
        ASSERT_NE(files, nullptr) << T(CStringW(url));
        EXPECT_EQ(T(files->GetFsString(0)), "Azure Files API");
    }
    KrFileSys* drive = KrFindFileSysByUrl(CStringW(u"gdrive://www.googleapis.com/x"));
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(T(drive->GetFsString(0)), "Google Drive");
    KrFileSys* drive2 = KrFindFileSysByUrl(CStringW(u"gdrive2://www.googleapis.com/x"));
    ASSERT_NE(drive2, nullptr);
    EXPECT_EQ(T(drive2->GetFsString(0)), "Google Docs V2");
    for (const auto& [url, name] : {std::pair{u"gteamdrive://www.googleapis.com/Team/x", "Google Team Drive"},
                                    std::pair{u"gdocs3://www.googleapis.com/x", "Google Docs"}}) {
        KrFileSys* google = KrFindFileSysByUrl(CStringW(url));
        ASSERT_NE(google, nullptr) << T(CStringW(url));
        EXPECT_EQ(T(google->GetFsString(0)), name);
    }
    KrFileSys* sharepoint = KrFindFileSysByUrl(CStringW(u"sharepoint://127.0.0.1/sites/x"));
    ASSERT_NE(sharepoint, nullptr);
    EXPECT_EQ(T(sharepoint->GetFsString(0)), "SharePoint 2013");
    KrFileSys* dropbox = KrFindFileSysByUrl(CStringW(u"dropbox://api.dropboxapi.com/x"));
    ASSERT_NE(dropbox, nullptr);
    EXPECT_EQ(T(dropbox->GetFsString(0)), "Dropbox");
    for (const char16_t* url : {u"ftp://host/x", u"ftps://host/x"}) {
        KrFileSys* ftp = KrFindFileSysByUrl(CStringW(url));
        ASSERT_NE(ftp, nullptr) << T(CStringW(url));
        EXPECT_EQ(T(ftp->GetFsString(0)), "FTP");
    }
    for (const char16_t* url : {u"http://host/dav", u"https://host:8443/dav"}) {
        KrFileSys* dav = KrFindFileSysByUrl(CStringW(url));
        ASSERT_NE(dav, nullptr) << T(CStringW(url));
        EXPECT_EQ(T(dav->GetFsString(0)), "WebDAV");
    }
    for (const char16_t* url : {u"s3://host/bucket", u"s3s://host/bucket"}) {
        KrFileSys* s3 = KrFindFileSysByUrl(CStringW(url));
        ASSERT_NE(s3, nullptr) << T(CStringW(url));
        EXPECT_EQ(T(s3->GetFsString(0)), "Amazon S3");
    }
    KrFileSys* b2 = KrFindFileSysByUrl(CStringW(u"backblaze://api.backblazeb2.com/bucket01"));
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(T(b2->GetFsString(0)), "Backblaze B2");
    EXPECT_NE(KrFindFileSysByUrl(CStringW(u"file:///tmp")), nullptr);
    KrFileSys* onedrive = KrFindFileSysByUrl(CStringW(u"msdrive://host/_api/v2.0/me/x"));
    ASSERT_NE(onedrive, nullptr);
    EXPECT_EQ(T(onedrive->GetFsString(0)), "OneDrive Office365");
    KrFileSys* sftp = KrFindFileSysByUrl(CStringW(u"sftp://host/x"));
    ASSERT_NE(sftp, nullptr);
    EXPECT_EQ(T(sftp->GetFsString(0)), "SFTP");
    EXPECT_NE(KrFindFileSysByUrl(CStringW(u"smb://host/share")), nullptr);
    for (const char16_t* url : {u"onefile://|tmp|x.one", u"home://S0/a", u"qhome://S0/a", u"encr://"})
        EXPECT_NE(KrFindFileSysByUrl(CStringW(url)), nullptr) << T(CStringW(url));
    for (const char16_t* url : {u"krtp://host/x", u"krtps://host:4000/x"}) {
        KrFileSys* krtp = KrFindFileSysByUrl(CStringW(url));
        ASSERT_NE(krtp, nullptr) << T(CStringW(url));
        EXPECT_EQ(T(krtp->GetFsString(0)), "Korvelan Connect");
    }
    // A second start changes nothing and succeeds.
    ASSERT_TRUE(KrFileSysInit(m_profile.W(), false, true, eErr, sErr));
    EXPECT_EQ(KrGetFileSysCount(), kPrototypes);
    EXPECT_FALSE(g_bKrFileSysUnattended.load()) << "the flag is taken on every call";
    KrFileSysTerm();
    EXPECT_EQ(KrGetFileSysCount(), 0);
}

// The HTTP client's cookie files go to the profile's private "cookies" folder once the layer has
// started, and nowhere before or after.
TEST_F(FileSysInitTest, TheHttpClientGetsItsCookieFolder) {
    EXPECT_TRUE(NerHttpGetCookieFolder().IsEmpty());
    // A folder an older start left readable by others is made private.
    ASSERT_EQ(::mkdir(m_profile.Path("cookies").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_profile.Path("cookies").c_str(), 0755), 0);
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrFileSysInit(m_profile.W(), true, false, eErr, sErr)) << T(sErr);
    EXPECT_EQ(A(NerWideToUtf8(NerHttpGetCookieFolder())), m_profile.Path("cookies"));
    struct stat st {};
    ASSERT_EQ(::stat(m_profile.Path("cookies").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    KrFileSysTerm();
    EXPECT_TRUE(NerHttpGetCookieFolder().IsEmpty());

    // Made new, it is private from the start.
    testutil::TempFolder fresh{"kr-init-fresh"};
    ASSERT_TRUE(KrFileSysInit(fresh.W(), true, false, eErr, sErr)) << T(sErr);
    ASSERT_EQ(::stat(fresh.Path("cookies").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(A(NerWideToUtf8(NerHttpGetCookieFolder())), fresh.Path("cookies"));
}

TEST_F(FileSysInitTest, ServerSettingsThatCannotBeLoadedDoNotStopTheStart) {
    testutil::WriteAll(m_profile.Path("blocker"), "x");
    envtest::ScopedEnv bad("KR_SERVER_PROFILE", m_profile.Path("blocker") + "/server");
    // The process's one model may have been loaded by an earlier test: point it at the bad
    // folder first, which fails and leaves it without file paths.
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(KrFileServer().ComputeServerFolders(CStringW(), eErr, sErr));
    EXPECT_TRUE(KrFileServer().GetSettingsPath().IsEmpty());
    ASSERT_TRUE(KrFileSysInit(m_profile.W(), true, true, eErr, sErr)) << T(sErr);
    EXPECT_EQ(KrGetFileSysCount(), kPrototypes);
    EXPECT_TRUE(g_sDeviceIdA.IsEmpty());
}

TEST_F(FileSysInitTest, ProfileThatCannotTakeItsFoldersFails) {
    testutil::WriteAll(m_profile.Path("file-profile"), "x");
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(KrFileSysInit(m_profile.W("file-profile"), true, true, eErr, sErr));
    EXPECT_TRUE(sErr.StartsWith(u"cookies dir: ")) << T(sErr);
    EXPECT_EQ(KrGetFileSysCount(), 0);
    EXPECT_TRUE(NerHttpGetCookieFolder().IsEmpty());
    // The failure leaves nothing built: a later start may try again.
    ASSERT_TRUE(KrFileSysInit(m_profile.W(), true, true, eErr, sErr)) << T(sErr);
}

TEST_F(FileSysInitTest, WithoutTheFullStartNoBookmarksAndNoServerSettings) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrFileSysInit(m_profile.W(), true, false, eErr, sErr));
    EXPECT_FALSE(std::filesystem::exists(m_profile.Path("Bookmarks")));
    EXPECT_FALSE(std::filesystem::exists(m_server.Path("settings.tix")));
}

// ---- the portable profile's device id ----------------------------------------------------------

TEST(DeviceIdStore, WriterAndReader) {
    Writer w;
    ASSERT_TRUE(KrWriteDeviceIdStore(CStringA("ZOV-S-PC-1"), *w.stream, true, 0, w.err, w.errText));
    EXPECT_EQ(w.Text(), "<DeviceIdStore>\nDeviceId = \"ZOV-S-PC-1\"\n</DeviceIdStore>\n");
    Writer empty;
    ASSERT_TRUE(KrWriteDeviceIdStore(CStringA(), *empty.stream, true, 0, empty.err, empty.errText));
    EXPECT_EQ(empty.Text(), "<DeviceIdStore>\nDeviceId = \"\"\n</DeviceIdStore>\n");
    Writer brief;
    ASSERT_TRUE(KrWriteDeviceIdStore(CStringA(), *brief.stream, false, 0, brief.err, brief.errText));
    EXPECT_EQ(brief.Text(), "<DeviceIdStore>\n</DeviceIdStore>\n");

    Reader r("<DeviceIdStore>\nOther = <X> A = 1 </X>\nDeviceId = \"ZOV-1\"\nMore = 2\n</DeviceIdStore>\n");
    CStringA id;
    ASSERT_TRUE(KrReadDeviceIdStore(id, *r.stream, r.err, r.errText)) << T(r.errText);
    EXPECT_EQ(A(id), "ZOV-1");
    Reader cut("<DeviceIdStore>\nDeviceId = \"ZOV-1\"\n");
    EXPECT_FALSE(KrReadDeviceIdStore(id, *cut.stream, cut.err, cut.errText));
    EXPECT_EQ(T(cut.errText), "Unexpected EOF");
    Reader quoted("<DeviceIdStore> \"DeviceId\" </DeviceIdStore>");
    EXPECT_FALSE(KrReadDeviceIdStore(id, *quoted.stream, quoted.err, quoted.errText));
    EXPECT_EQ(T(quoted.errText), "string where token expected");
}

class PortableDeviceId : public ::testing::Test {
protected:
    void SetUp() override { g_sDeviceIdA.Empty(); }
    void TearDown() override {
        g_sDeviceIdA.Empty();
        g_sComputerIdA.Empty();
    }
    std::string File() const { return m_profile.Path("deviceid.tix"); }
    testutil::TempFolder m_profile{"kr-portable"};
};

TEST_F(PortableDeviceId, MadeWhenMissingKeptWhenPresentRemadeWhenCut) {
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(KrLoadPortableDeviceId(m_profile.W(), eErr, sErr)) << T(sErr);
    EXPECT_TRUE(g_sDeviceIdA.StartsWith("ZOV-S-")) << A(g_sDeviceIdA);
    EXPECT_EQ(testutil::ReadAll(File()),
              "<DeviceIdStore>\nDeviceId = \"" + A(g_sDeviceIdA) + "\"\n</DeviceIdStore>\n");
    EXPECT_FALSE(g_sComputerIdA.IsEmpty());

    testutil::WriteAll(File(), "<DeviceIdStore>\nDeviceId = \"ZOV-KEPT\"\n</DeviceIdStore>\n");
    g_sDeviceIdA.Empty();
    ASSERT_TRUE(KrLoadPortableDeviceId(m_profile.W(), eErr, sErr));
    EXPECT_EQ(A(g_sDeviceIdA), "ZOV-KEPT");

    testutil::WriteAll(File(), "<DeviceIdStore>\nDeviceId = \"ZOV-");
    g_sDeviceIdA.Empty();
    ASSERT_TRUE(KrLoadPortableDeviceId(m_profile.W(), eErr, sErr));
    EXPECT_TRUE(g_sDeviceIdA.StartsWith("ZOV-S-"));
    EXPECT_NE(testutil::ReadAll(File()).find(A(g_sDeviceIdA)), std::string::npos);
}

// ---- the policy table ---------------------------------------------------------------------------

TEST(PolicyTable, OrderKindsAndLookups) {
    const NerPolicy* t = KrPolicyTable();
    int n = 0;
    while (t[n].m_nKind != kNerPolicyEnd)
        ++n;
    EXPECT_EQ(n, 47);
    EXPECT_EQ(testutil::U(t[0].m_sName), u"ForceMiniMode");
    EXPECT_EQ(testutil::U(t[29].m_sName), u"DisableKrtp");
    EXPECT_EQ(testutil::U(t[37].m_sName), u"AuthChecker");
    EXPECT_EQ(t[37].m_nKind, kNerPolicyText);
    EXPECT_EQ(testutil::U(t[40].m_sName), u"SSLMinimumProtocol");
    // The job server's, after them: AllowBadCerts the only yes/no one.
    const char16_t* jobServer[] = {
        u"EnterpriseRunnerConfig", u"JobServerUrl", u"AllowBadCerts", u"CompanyId", u"CompanyPin",
        u"AccountsEncryptPassword"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(testutil::U(t[41 + i].m_sName), jobServer[i]) << i;
        EXPECT_EQ(t[41 + i].m_nKind, i == 2 ? kNerPolicyYesNo : kNerPolicyText) << i;
    }
    for (int i = 0; i < 37; ++i)
        EXPECT_EQ(t[i].m_nKind, kNerPolicyYesNo) << i;
    platformtest::PlatformRoot root("kr-policy-root");
    KrLoadPolicies();
    EXPECT_FALSE(KrPolicyOn(CStringW(u"DisableKrtp")));
    EXPECT_FALSE(KrPolicyOn(CStringW(u"DisableGDocs"))) << "a name outside the table answers off";
    EXPECT_FALSE(KrPolicyOn(CStringW(u"NoSuchPolicy")));
}

} // namespace
