#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "krfilesys/amazoncd/AmazonCloudDriveFs.h"
#include "krfilesys/core/KrServiceDefaults.h"
#include "krfilesys/tests/amazoncd/acd_fake.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/base/ner-base.h"
#include "windows/system/SafeRegKey.h"

using namespace NER;
using fstest::U8;

namespace {

void Set(const char16_t* name, const std::string& value) {
    NerRegWriteString(NerUtf8ToWide(CStringA(value.c_str())), HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems\\Korvelan",
                      name);
}

// The service rows pointed at the fake: API, token endpoint, client and redirect.
void PointSettingsAt(acdtest::Fake& fake) {
    // The token and redirect addresses are built from the API address, so all three lead to the
    // same fake whatever port it got.
    Set(kKrAcdApiUrl, fake.Api());
    Set(kKrAcdTokenUrl, fake.Api() + "/auth/o2/token");
    Set(kKrAcdClientId, acdtest::kClientId);
    Set(kKrAcdClientSecret, acdtest::kClientSecret);
    Set(kKrAcdRedirectUri, fake.Api() + "/oauth2_redir");
}

// The hook has no argument for a context, so its count lives in a global.
int g_asserts = 0;
int CountAssert(const char*, int, int, const char16_t*, int) {
    ++g_asserts;
    return 0;
}

TEST(AcdBackend, ConnectsAndAnswersItsPropertiesAndQuota) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    acdtest::Fake fake;
    // Access tokens are kept by root id (the end of this test empties one), so the process id
    // keeps this run's id apart from that of another process.
    const std::string root = "backend-root-" + std::to_string(::getpid());
    ASSERT_TRUE(fake.Start(tls, {"--root", root, "--quota", "1000000"}));
    fake.Command("FILL /a.bin 1000");
    PointSettingsAt(fake);
    KrConnectInfo conn;
    conn.m_sUrl = NerUtf8ToWide(CStringA(("amazoncd://127.0.0.1:" + std::to_string(fake.Port()) + "/").c_str()));
    conn.m_sUserIdKeyA = root.c_str();
    // This id does not name the fake's root. It need not, because the user key above is set, and
    // the user id is looked at for the root only when the key is empty.
    conn.m_sUserID = u"ACD-test";
    conn.m_sRefreshTokenA = fake.Grant().c_str();
    conn.m_bUseProxy = false;
    KrFileSysPtr fs = new AmazonCloudDriveWithApiFs();
    DWORD e = 0;
    CStringW m;
    ASSERT_TRUE(fs->Connect(conn, nullptr, e, m)) << U8(m);
    LONGLONG caller = 0, total = 0, free = 0;
    ASSERT_TRUE(fs->GetFreeDiskSpace(u"/", caller, total, free, e, m)) << U8(m);
    // The quota is 1000000 bytes and the one file takes 1000, so 999000 are left, and the caller
    // may use all of them.
    EXPECT_EQ(total, 1000000);
    EXPECT_EQ(free, 999000);
    EXPECT_EQ(caller, 999000);
    EXPECT_EQ(U8(fs->GetFsString(1)), "amazoncd://");
    EXPECT_EQ(U8(fs->GetFsString(135)), "ACD-test");
    EXPECT_TRUE(fs->GetFSpropBool(51));
    EXPECT_FALSE(fs->GetFSpropBool(31)); // no copy at the service
    EXPECT_EQ(fs->GetFSpropInt(52), 1);
    // The missing copy also raises an assert. The hook is in place for this one call, so that the
    // count below is that of the copy alone.
    NerSetAssertHook(&CountAssert);
    EXPECT_FALSE(fs->CopyFileFs(u"/a.bin", u"/b.bin", e, m));
    NerSetAssertHook(nullptr);
    EXPECT_EQ(U8(m), "CopyFileFs() not implemented");
    EXPECT_EQ(g_asserts, 1);
    NerFileInfo fi;
    ASSERT_TRUE(fs->GetInfo(u"/a.bin", fi, e, m)) << U8(m);
    EXPECT_EQ(fi.m_nSize, 1000);
    EXPECT_EQ(fi.m_nCkType, 1);

    // A record without a refresh token cannot connect, and says why.
    conn.m_sRefreshTokenA.Empty();
    // An access token kept for this root id could still carry the connection without a refresh
    // token, so it is emptied as well.
    AcdSetAccessTokenForTesting(root.c_str(), "");
    KrFileSysPtr other = new AmazonCloudDriveWithApiFs();
    EXPECT_FALSE(other->Connect(conn, nullptr, e, m));
    EXPECT_EQ(e, 2u);
    EXPECT_EQ(U8(m), "GetAccessToken: Saved Tokens rejected, re-Browse with new OAuth: No Refresh Token");
}

// The cache's form of the caller's paths below the URL's folder, and the one server entry.
TEST(AcdBackend, RelativePathsAndTheServerList) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    acdtest::Fake fake;
    const std::string root = "paths-root-" + std::to_string(::getpid());
    ASSERT_TRUE(fake.Start(tls, {"--root", root}));
    PointSettingsAt(fake);
    KrConnectInfo conn;
    conn.m_sUserIdKeyA = root.c_str();
    conn.m_sUserID = u"ACD-" + NerUtf8ToWide(CStringA(root.c_str()));
    conn.m_sRefreshTokenA = fake.Grant().c_str();
    conn.m_bUseProxy = false;
    const std::string base = "amazoncd://127.0.0.1:" + std::to_string(fake.Port());
    // Each row holds the URL's folder, the path handed in, the expected cache form and the
    // expected number of asserts. The form is in lower case ("Ä" too), has no slash at its end,
    // and is empty for the account's top. The folder goes in front whether or not it ends in a
    // slash: "/Base" with "/x/" gives "/base/x". A path without a leading slash gives a marker
    // text and one assert.
    const struct {
        const char* folder;
        const char16_t* path;
        const char* want;
        int asserts;
    } rows[] = {
        {"/", u"", "", 0},
        {"/", u"/", "", 0},
        {"/", u"/Docs/Sub/A.TXT", "/docs/sub/a.txt", 0},
        {"/", u"/Docs/", "/docs", 0},
        {"/Base/", u"", "/base", 0},
        {"/Base/", u"/", "/base", 0},
        {"/Base/", u"/Docs/Ä.txt", "/base/docs/ä.txt", 0},
        {"/Base", u"/x/", "/base/x", 0},
        {"/Base/", u"rel/a", "---relative-path-deprecated--", 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.folder) + " " + U8(CStringW(row.path)));
        conn.m_sUrl = NerUtf8ToWide(CStringA((base + row.folder).c_str()));
        AmazonCloudDriveWithApiFs fs;
        DWORD e = 0;
        CStringW m;
        ASSERT_TRUE(fs.Connect(conn, nullptr, e, m)) << U8(m);
        // The asserts column counts for one row, so the count starts again from zero.
        g_asserts = 0;
        NerSetAssertHook(&CountAssert);
        const CStringW got = fs.GetRelativePath(row.path);
        NerSetAssertHook(nullptr);
        EXPECT_EQ(U8(got), row.want);
        EXPECT_EQ(g_asserts, row.asserts);

        CNerList<KrConnectInfo> servers;
        // The list starts with an entry in it, to show that ListServers replaces what it is given:
        // the count below is 1 and not 2.
        servers.AddTail(KrConnectInfo());
        ASSERT_TRUE(fs.ListServers(conn, servers, nullptr, e, m));
        ASSERT_EQ(servers.GetCount(), 1u);
        EXPECT_TRUE(servers.GetHead().m_sUrl == conn.m_sUrl);
        EXPECT_TRUE(servers.GetHead().m_sRefreshTokenA == conn.m_sRefreshTokenA);
        EXPECT_TRUE(servers.GetHead().m_sUserID == conn.m_sUserID);
    }
}

// The engine makes a missing job folder from the account's top and then sets it as the root:
// the backend's paths follow the root it is given.
TEST(AcdBackend, PathsFollowTheRootTheCallerSets) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    acdtest::Fake fake;
    const std::string root = "rootdir-root-" + std::to_string(::getpid());
    ASSERT_TRUE(fake.Start(tls, {"--root", root}));
    PointSettingsAt(fake);
    KrConnectInfo conn;
    // The folder in the URL does not exist yet. Connect succeeds all the same, and the first
    // GetInfo of the root reports it with code 17.
    conn.m_sUrl = NerUtf8ToWide(CStringA(("amazoncd://127.0.0.1:" + std::to_string(fake.Port()) + "/Made/Here").c_str()));
    conn.m_sUserIdKeyA = root.c_str();
    conn.m_sUserID = u"ACD-x";
    conn.m_sRefreshTokenA = fake.Grant().c_str();
    conn.m_bUseProxy = false;
    AmazonCloudDriveWithApiFs fs;
    DWORD e = 0;
    CStringW m;
    ASSERT_TRUE(fs.Connect(conn, nullptr, e, m)) << U8(m);
    NerFileInfo fi;
    EXPECT_FALSE(fs.GetInfo(u"", fi, e, m));
    EXPECT_EQ(e, 17u) << U8(m);
    // An empty root moves the paths back to the account's top. Without this step "/Made" would
    // still be taken as a path below /Made/Here.
    ASSERT_TRUE(fs.SetRootDir(u"", e, m)) << U8(m);
    EXPECT_EQ(U8(fs.GetRelativePath(u"/Made")), "/made");
    ASSERT_TRUE(fs.MakeFolder(u"/Made", e, m)) << U8(m);
    ASSERT_TRUE(fs.MakeFolder(u"/Made/Here", e, m)) << U8(m);
    ASSERT_TRUE(fs.SetRootDir(u"/Made/Here", e, m)) << U8(m);
    // The root is now /Made/Here, so "/Sub" has to land at /Made/Here/Sub, which the fake's own
    // list confirms below.
    ASSERT_TRUE(fs.MakeFolder(u"/Sub", e, m)) << U8(m);
    ASSERT_TRUE(fs.GetInfo(u"/Sub", fi, e, m)) << U8(m);
    std::vector<std::string> nodes;
    // The part before " FOLDER" is kept, as in "NODE /Made". A line without that mark stays whole,
    // because find gives npos, and would fail the comparison.
    for (const std::string& l : fake.Command("LIST"))
        nodes.push_back(l.substr(0, l.find(" FOLDER")));
    // Sorted, so that the order in which the fake lists its nodes does not matter.
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<std::string>{"NODE /Made", "NODE /Made/Here", "NODE /Made/Here/Sub"}));
}

// Connect takes only the API host, in any case, and the root folder id from the user key, or
// from a user id "ACD-<id>" when the key is empty.
TEST(AcdBackend, ConnectChecksTheHostAndTheUserId) {
    tlstest::TlsEnvironment tls;
    ASSERT_TRUE(tls.Ready()) << tls.Error();
    acdtest::Fake fake;
    const std::string root = "connect-root-" + std::to_string(::getpid());
    ASSERT_TRUE(fake.Start(tls, {"--root", root}));
    // This test sets the API address by host name and in mixed case, so that "localhost" and
    // "LOCALHOST" must match it while the numeric address, which the other tests use, is refused.
    Set(kKrAcdApiUrl, "https://LocalHost:" + std::to_string(fake.Port()));
    Set(kKrAcdTokenUrl, fake.Api() + "/auth/o2/token");
    Set(kKrAcdClientId, acdtest::kClientId);
    Set(kKrAcdClientSecret, acdtest::kClientSecret);
    Set(kKrAcdRedirectUri, fake.Api() + "/oauth2_redir");
    const std::string refresh = fake.Grant();
    const std::string port = std::to_string(fake.Port());
    // An empty error means that the row must connect. The "ACD-" prefix is taken in any case
    // ("acd-" passes), but another prefix, or nothing after it, is a bad user id.
    const struct {
        std::string host, key, user, error;
    } rows[] = {
        {"localhost", root, "ACD-x", ""},
        {"LOCALHOST", root, "ACD-x", ""},
        {"localhost", "", "acd-" + root, ""},
        {"127.0.0.1", root, "ACD-x", "Amazon Cloud Drive (API) hostname must be LocalHost"},
        {"localhost", "", "XYZ-" + root, "Bad UserID: XYZ-" + root},
        {"localhost", "", "ACD-", "Bad UserID: ACD-"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.host + " " + row.key + " " + row.user);
        KrConnectInfo conn;
        conn.m_sUrl = NerUtf8ToWide(CStringA(("amazoncd://" + row.host + ":" + port + "/").c_str()));
        conn.m_sUserIdKeyA = row.key.c_str();
        conn.m_sUserID = NerUtf8ToWide(CStringA(row.user.c_str()));
        conn.m_sRefreshTokenA = refresh.c_str();
        conn.m_bUseProxy = false;
        AmazonCloudDriveWithApiFs fs;
        DWORD e = 0;
        CStringW m;
        const bool ok = fs.Connect(conn, nullptr, e, m);
        EXPECT_EQ(ok, row.error.empty()) << U8(m);
        if (!row.error.empty()) {
            EXPECT_EQ(U8(m), row.error);
            EXPECT_EQ(e, 6u);
            // A refused record has no connection to list with.
            continue;
        }
        // Connecting is not enough: a listing of the top shows that the root id taken from the key
        // or the user id works at the fake.
        CNerList<NerFileInfo> items;
        EXPECT_TRUE(fs.ListDir(u"/", items, e, m)) << U8(m);
    }
}

} // namespace
