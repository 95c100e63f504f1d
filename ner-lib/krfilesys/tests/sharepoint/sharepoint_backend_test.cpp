// The sharepoint:// backend against the SharePoint fake over TLS: sites, folders, files,
// transfers, the token cache, the service's busy and missing answers, and the consent.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/core/KrFileSysSession.h"
#include "krfilesys/tests/support/sp_fake.h"
#include "portable/tests/support/env_test_util.h"

namespace {

using sptest::Backend;
using sptest::Harness;
using sptest::U8;
using sptest::W;

bool Has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

class SharePointBackend : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_h.Start({"--site", "/sites/team=Team", "--site", "/sites/teamX=Team X", "--site",
                               "/portals/hub=Hub"}));
        m_conn = m_h.Record();
    }
    Harness m_h;
    KrConnectInfo m_conn;
};

TEST_F(SharePointBackend, SitesFoldersFilesAndTransfersRoundTrip) {
    Backend b;
    ASSERT_TRUE(b.Connect(m_conn)) << b.Error();
    EXPECT_EQ(b.List(""), (std::vector<std::string>{"D RootSite", "D sites", "D portals"}));
    EXPECT_EQ(b.List("/sites"), (std::vector<std::string>{"D team", "D teamX"}));
    EXPECT_EQ(b.List("/portals"), (std::vector<std::string>{"D hub"}));
    // The system folders of a site are not shown; a file of such a name is.
    m_h.Put("/sites/team/_private", "p");
    m_h.Mkdir("/sites/team/_vti_pvt");
    m_h.Mkdir("/sites/team/SitePages");
    EXPECT_EQ(b.List("/sites/team"), (std::vector<std::string>{"F _private 1", "D Shared Documents", "D SitePages"}));

    ASSERT_TRUE(b.fs.MakeFolder(u"/sites/team/Shared Documents/sub", b.eErr, b.sErr)) << b.Error();
    const std::string data = sptest::Bytes(300000, 3);
    ASSERT_TRUE(b.Upload("/sites/team/Shared Documents/sub/Bob's file.txt", data, 70000)) << b.Error();
    const std::vector<std::string> sent = m_h.Requests();
    EXPECT_TRUE(Has(sent, "POST /sites/team/_api/web/GetFolderByServerRelativeUrl('/sites/team/Shared%20Documents/sub')"
                          "/files/add(url='Bob%27%27s%20file.txt',overwrite=true)"));
    EXPECT_EQ(b.List("/sites/team/Shared Documents/sub"), (std::vector<std::string>{"F Bob's file.txt 300000"}));
    // Over an existing file: replaced.
    ASSERT_TRUE(b.Upload("/sites/team/Shared Documents/sub/Bob's file.txt", "new", 70000)) << b.Error();
    ASSERT_TRUE(b.Upload("/sites/team/Shared Documents/empty", "", 70000)) << b.Error();
    std::string got;
    ASSERT_TRUE(b.Download("/sites/team/Shared Documents/sub/Bob's file.txt", got)) << b.Error();
    EXPECT_EQ(got, "new");
    ASSERT_TRUE(b.Download("/sites/team/Shared Documents/empty", got)) << b.Error();
    EXPECT_EQ(got, "");

    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/sites/team/Shared Documents/sub/Bob's file.txt", info, b.eErr, b.sErr)) << b.Error();
    EXPECT_TRUE(info.m_bFile);
    EXPECT_EQ(info.m_nSize, 3);
    EXPECT_GT(info.m_nModTime, 1700000000u);
    ASSERT_TRUE(b.fs.GetInfo(u"/sites/team/Shared Documents/sub", info, b.eErr, b.sErr)) << b.Error();
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_FALSE(b.fs.GetInfo(u"/sites/team/Shared Documents/none", info, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 17u);
    EXPECT_EQ(U8(b.sErr), "item not found");

    // Moves go to the source's web with the file's id; onto an existing file it is replaced.
    m_h.Put("/sites/team/Shared Documents/other.txt", "old");
    ASSERT_TRUE(b.fs.MoveFile(u"/sites/team/Shared Documents/sub/Bob's file.txt", u"/sites/team/Shared Documents/other.txt",
                              b.eErr, b.sErr))
        << b.Error();
    EXPECT_TRUE(b.Download("/sites/team/Shared Documents/other.txt", got) && got == "new") << b.Error();
    EXPECT_FALSE(b.fs.MoveFile(u"/sites/team/Shared Documents/sub", u"/sites/team/Shared Documents/sub2", b.eErr, b.sErr));
    EXPECT_EQ(U8(b.sErr).rfind("move file, source lookup: ", 0), 0u) << b.Error();

    // Listing a file, or a folder that is not there.
    EXPECT_EQ(b.List("/sites/team/Shared Documents/other.txt"),
              (std::vector<std::string>{"failed 17: Folder not found (file exists)"}));
    const std::vector<std::string> missing = b.List("/sites/team/Shared Documents/none");
    EXPECT_EQ(missing.at(0).rfind("failed 17: listing folder: ", 0), 0u) << missing.at(0);

    // Folders: not removed while they hold something (kind 21), then recycled.
    ASSERT_TRUE(b.fs.MakeFolder(u"/sites/team/Shared Documents/sub/inner", b.eErr, b.sErr)) << b.Error();
    EXPECT_FALSE(b.fs.DeleteFolder(u"/sites/team/Shared Documents/sub", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 21u);
    EXPECT_EQ(U8(b.sErr), "folder not empty");
    ASSERT_TRUE(b.fs.DeleteFolder(u"/sites/team/Shared Documents/sub/inner", b.eErr, b.sErr)) << b.Error();
    ASSERT_TRUE(b.fs.DeleteFolder(u"/sites/team/Shared Documents/sub", b.eErr, b.sErr)) << b.Error();
    ASSERT_TRUE(b.fs.DeleteFile(u"/sites/team/Shared Documents/other.txt", b.eErr, b.sErr)) << b.Error();
    EXPECT_FALSE(b.fs.DeleteFile(u"/sites/team/Shared Documents/other.txt", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 17u);
    EXPECT_EQ(U8(b.sErr), "file to delete doesn't exist");
    EXPECT_EQ(m_h.Items("/sites/team/Shared Documents/"),
              (std::vector<std::string>{"/sites/team/Shared Documents/empty file"}));

    // The root site under "/RootSite" speaks to the server's own web.
    ASSERT_TRUE(b.Upload("/RootSite/Shared Documents/r.txt", "root", 70000)) << b.Error();
    EXPECT_TRUE(Has(m_h.Requests(), "POST /_api/web/GetFolderByServerRelativeUrl('/Shared%20Documents')"
                                    "/files/add(url='r.txt',overwrite=true)"));
    EXPECT_EQ(b.List("/RootSite/Shared Documents"), (std::vector<std::string>{"F r.txt 4"}));

    // One byte under the limit is sent; given up, nothing of it stays.
    ASSERT_TRUE(b.fs.OpenUpload(u"/sites/team/Shared Documents/huge", 1999999999ULL, b.eErr, b.sErr)) << b.Error();
    ASSERT_TRUE(b.fs.UploadBuf("abc", 3, b.eErr, b.sErr)) << b.Error();
    ASSERT_TRUE(b.fs.CloseUpload(false, b.eErr, b.sErr)) << b.Error();
    EXPECT_EQ(b.List("/sites/team/Shared Documents"), (std::vector<std::string>{"F empty 0"}));
}

TEST_F(SharePointBackend, NeighbourSitesKeepToTheirOwnWebs) {
    Backend b;
    ASSERT_TRUE(b.Connect(m_conn)) << b.Error();
    m_h.Put("/sites/teamX/Shared Documents/x.txt", "X");
    m_h.Put("/sites/team/Shared Documents/t.txt", "T");
    // The fake refuses a path sent to another web than its own, as a server does.
    EXPECT_EQ(b.List("/sites/teamX/Shared Documents"), (std::vector<std::string>{"F x.txt 1"}));
    EXPECT_EQ(b.List("/sites/team/Shared Documents"), (std::vector<std::string>{"F t.txt 1"}));
    std::string got;
    ASSERT_TRUE(b.Download("/sites/teamX/Shared Documents/x.txt", got)) << b.Error();
    EXPECT_EQ(got, "X");
    for (const std::string& r : m_h.Requests()) {
        if (r.find("teamX/Shared") != std::string::npos)
            EXPECT_EQ(r.find(" /sites/teamX/_api/web/"), r.find(' ')) << r;
    }
}

TEST_F(SharePointBackend, ARefusedTokenIsRefreshedAndARefusedRefreshAsksForConsent) {
    Backend b;
    ASSERT_TRUE(b.Connect(m_conn)) << b.Error();
    const int before = m_h.Refreshes();
    m_h.Fault(R"({"kind":"expire"})");
    EXPECT_EQ(b.List("/sites/team/Shared Documents"), std::vector<std::string>{}) << b.Error();
    EXPECT_EQ(m_h.Refreshes(), before + 1);
    EXPECT_TRUE(std::any_of(b.sink.m_messages.begin(), b.sink.m_messages.end(), [](const std::string& m) {
        return m.find("Refresh AccessToken, after receving Error 401") != std::string::npos;
    }));
    // A second instance of the account finds the new token in the cache: no refresh of its own.
    Backend other;
    ASSERT_TRUE(other.Connect(m_conn)) << other.Error();
    EXPECT_EQ(m_h.Refreshes(), before + 1);

    // A server that refuses every new token: a few refreshes, then the request gives up.
    const int now = m_h.Refreshes();
    m_h.Fault(R"({"kind":"status","status":401,"path":"$expand","count":100})");
    const std::vector<std::string> refusedList = b.List("/sites/team/Shared Documents");
    ASSERT_FALSE(refusedList.empty());
    const std::string refused = refusedList.at(0);
    EXPECT_NE(refused.find("; SPRequest: too many auth retries"), std::string::npos) << refused;
    EXPECT_EQ(m_h.Refreshes(), now + 3);
    m_h.Command("CLEAR");
    EXPECT_EQ(b.List("/sites/team/Shared Documents"), std::vector<std::string>{}) << "a new token again";

    m_h.Fault(R"({"kind":"expire"})");
    m_h.Fault(R"({"kind":"refuse_refresh","path":"/common/oauth2/token"})");
    EXPECT_EQ(b.List("/sites/team/Shared Documents").at(0).rfind(
                  "failed 2: Saved Tokens rejected, re-Browse with new OAuth: ", 0),
              0u);
}

TEST_F(SharePointBackend, InstancesOfOneAccountWaitForARunningRefresh) {
    Backend one, two;
    ASSERT_TRUE(one.Connect(m_conn)) << one.Error();
    ASSERT_TRUE(two.Connect(m_conn)) << two.Error();
    const int before = m_h.Refreshes();
    const int made = one.fs.m_nRefreshes + two.fs.m_nRefreshes;
    // The token was refused elsewhere; the refresh is slow, so the second instance asks while
    // the first one's refresh runs.
    {
        KrTokenCache& cache = NER::SharePointTokenCache();
        CNerLockGuard lock(&cache.m_cs);
        KrTokenCacheEntry(cache, CStringA(NER::NerWideToUtf8(m_conn.m_sUserID))).m_sAccessToken.Empty();
    }
    m_h.Fault(R"({"kind":"delay","seconds":1,"path":"/common/oauth2/token"})");
    std::vector<std::string> a, b;
    std::thread first([&] { a = one.List("/sites/team/Shared Documents"); });
    std::thread second([&] { b = two.List("/sites/team/Shared Documents"); });
    first.join();
    second.join();
    EXPECT_EQ(a, std::vector<std::string>{});
    EXPECT_EQ(b, std::vector<std::string>{});
    EXPECT_EQ(m_h.Refreshes(), before + 1) << "one refresh for the account, the other instance waited for it";
    EXPECT_EQ(one.fs.m_nRefreshes + two.fs.m_nRefreshes, made + 1);
}

TEST_F(SharePointBackend, NoRefreshTokenAsksForConsentWithoutTraffic) {
    Backend b;
    KrConnectInfo conn = m_conn;
    conn.m_sRefreshTokenA.Empty();
    m_h.Requests();
    EXPECT_FALSE(b.Connect(conn));
    EXPECT_EQ(b.eErr, 2u);
    EXPECT_EQ(U8(b.sErr), "query webs: Saved Tokens rejected, re-Browse with new OAuth: No Refresh Token");
    EXPECT_EQ(m_h.Requests(), std::vector<std::string>{});
}

TEST_F(SharePointBackend, BusyAnswersWaitAndRepeat) {
    Backend b;
    ASSERT_TRUE(b.Connect(m_conn)) << b.Error();
    b.clock.TakeWaits();
    struct Case {
        const char* fault;
        std::vector<int> waits;
    };
    const std::vector<Case> cases = {
        {R"({"kind":"save_conflict","path":"$expand"})", {8}},
        {R"({"kind":"status","status":429,"retry_after":20,"path":"$expand"})", {20}},
        {R"({"kind":"status","status":429,"path":"$expand","count":2})", {15, 30}},
        // The client sends once more at once after a lost connection; a second loss waits.
        {R"({"kind":"cut","path":"$expand"})", {}},
        {R"({"kind":"cut","path":"$expand","count":2})", {8}},
    };
    for (const Case& c : cases) {
        m_h.Fault(c.fault);
        EXPECT_EQ(b.List("/sites/team/Shared Documents"), std::vector<std::string>{}) << c.fault << " " << b.Error();
        EXPECT_EQ(b.clock.TakeWaits(), c.waits) << c.fault;
    }
    // Not the service being busy: no wait, the failure is the caller's.
    m_h.Fault(R"({"kind":"status","status":409,"code":"-1, x","message":"a conflict of another kind","path":"$expand"})");
    EXPECT_EQ(b.List("/sites/team/Shared Documents").at(0).rfind("failed 9: listing folder: ", 0), 0u);
    m_h.Fault(R"({"kind":"status","status":503,"path":"$expand"})");
    const std::string failed = b.List("/sites/team/Shared Documents").at(0);
    EXPECT_EQ(failed.rfind("failed 9: listing folder: ", 0), 0u) << failed << ": a 5xx is no missing folder";
    EXPECT_EQ(b.clock.TakeWaits(), std::vector<int>{});

    // The finishing request of a streamed upload is never sent again: one wait, then kind 4.
    m_h.Fault(R"({"kind":"status","status":429,"path":"files/add"})");
    EXPECT_FALSE(b.Upload("/sites/team/Shared Documents/u.txt", "abc"));
    EXPECT_EQ(b.eErr, 4u) << b.Error();
    EXPECT_EQ(b.clock.TakeWaits(), std::vector<int>{15});
    // An upload whose connection is lost before the reply: one wait, kind 4, nothing stored.
    m_h.Fault(R"({"kind":"cut","path":"files/add"})");
    EXPECT_FALSE(b.Upload("/sites/team/Shared Documents/cut.txt", "abc"));
    EXPECT_EQ(b.eErr, 4u) << b.Error();
    // A streamed request starts no retry period of its own: the wait is as long as the last.
    EXPECT_EQ(b.clock.TakeWaits(), std::vector<int>{30});
    EXPECT_EQ(m_h.Items("/sites/team/Shared Documents/cut"), std::vector<std::string>{});
    // A 401 there is kind 12 and the token is dropped, so the next request has a new one.
    const int before = m_h.Refreshes();
    m_h.Fault(R"({"kind":"expire","path":"files/add"})");
    EXPECT_FALSE(b.Upload("/sites/team/Shared Documents/u.txt", "abc"));
    EXPECT_EQ(b.eErr, 12u) << b.Error();
    ASSERT_TRUE(b.Upload("/sites/team/Shared Documents/u.txt", "abc")) << b.Error();
    EXPECT_EQ(m_h.Refreshes(), before + 1);
}

TEST_F(SharePointBackend, CutAndHostileRepliesAreNeverAShorterListing) {
    Backend b;
    ASSERT_TRUE(b.Connect(m_conn)) << b.Error();
    m_h.Put("/sites/team/Shared Documents/a.txt", "a");
    m_h.Fault(R"({"kind":"truncated","path":"$expand"})");
    EXPECT_EQ(b.List("/sites/team/Shared Documents"), (std::vector<std::string>{"failed 9: listing folder: truncated reply"}));
    m_h.Fault(R"({"kind":"hostile","path":"$expand"})");
    EXPECT_EQ(b.List("/sites/team/Shared Documents"), (std::vector<std::string>{"F a.txt 1", "F ok 1"}));
    // A body cut on its way is asked for again, never taken for the whole.
    m_h.Fault(R"({"kind":"cut_body","path":"$expand","count":2})");
    EXPECT_EQ(b.List("/sites/team/Shared Documents"), (std::vector<std::string>{"F a.txt 1"}));
    m_h.Fault(R"({"kind":"oversize","path":"$expand"})");
    const std::string big = b.List("/sites/team/Shared Documents").at(0);
    EXPECT_EQ(big.rfind("failed", 0), 0u) << big;
    EXPECT_EQ(b.List("/sites/team/Shared Documents"), (std::vector<std::string>{"F a.txt 1"}));
    // A download cut on its way is no whole file.
    m_h.Put("/sites/team/Shared Documents/big.bin", sptest::Bytes(200000));
    m_h.Fault(R"({"kind":"cut_body","path":"$value"})");
    std::string got;
    EXPECT_FALSE(b.Download("/sites/team/Shared Documents/big.bin", got) && got.size() == 200000);
    ASSERT_TRUE(b.Download("/sites/team/Shared Documents/big.bin", got)) << b.Error();
    EXPECT_EQ(got, sptest::Bytes(200000));
}

TEST_F(SharePointBackend, TokensNeverReachMessagesErrorsOrTheCacheFile) {
    Backend b;
    ASSERT_TRUE(b.Connect(m_conn)) << b.Error();
    m_h.Fault(R"({"kind":"expire"})");
    b.List("/sites/team/Shared Documents");
    m_h.Fault(R"({"kind":"status","status":500,"path":"$expand"})");
    b.List("/sites/team/Shared Documents");
    KrTokenCache& cache = NER::SharePointTokenCache();
    CStringA access;
    {
        CNerLockGuard lock(&cache.m_cs);
        access = KrTokenCacheEntry(cache, CStringA(NER::NerWideToUtf8(m_conn.m_sUserID))).m_sAccessToken;
    }
    ASSERT_FALSE(access.IsEmpty());
    const std::string file = testutil::ReadAll(m_h.Profile().Path() + "/sp2013-fs-cache.tic");
    ASSERT_FALSE(file.empty());
    struct stat st {};
    ASSERT_EQ(::stat((m_h.Profile().Path() + "/sp2013-fs-cache.tic").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    for (const std::string& secret : {std::string(access.GetString()), std::string(m_conn.m_sRefreshTokenA.GetString()),
                                     std::string(sptest::kClientSecret)}) {
        EXPECT_EQ(file.find(secret), std::string::npos) << "sealed in the file";
        for (const std::string& m : b.sink.m_messages)
            EXPECT_EQ(m.find(secret), std::string::npos) << m;
        EXPECT_EQ(U8(b.sErr).find(secret), std::string::npos);
    }
}

// The consent on the fixed callback port: the "browser" follows the consent page's redirects
// through the redirect page to the callback.
class SharePointConsentFixedPort : public SharePointBackend {
protected:
    void SetUp() override {
        SharePointBackend::SetUp();
        m_savedUnattended = NER::g_bKrFileSysUnattended.load();
        NER::g_bKrFileSysUnattended = false;
        const std::string script = m_folder.Path("browser.sh");
        testutil::WriteAll(script, "#!/bin/sh\nfor u; do last=\"$u\"; done\n"
                                   "/usr/bin/curl -s -L --max-redirs 3 --noproxy '*' --cacert '" +
                                       m_h.CaFile() + "' \"$last\" > \"" + m_folder.Path("page") + "\" 2>&1 &\n");
        ::chmod(script.c_str(), 0755);
        m_browser = std::make_unique<envtest::ScopedEnv>("BROWSER", script);
    }
    void TearDown() override { NER::g_bKrFileSysUnattended = m_savedUnattended; }

    testutil::TempFolder m_folder{"kr-sp-consent"};
    std::unique_ptr<envtest::ScopedEnv> m_browser;
    envtest::ScopedEnv m_display{"DISPLAY", ":99"};
    bool m_savedUnattended = false;
};

TEST_F(SharePointConsentFixedPort, ConsentFillsTheRecordAndTheTokenCache) {
    SharePointFileSys fs;
    KrConnectInfo conn;
    conn.m_sUrl = W(m_h.Url("/sites/team"));
    conn.m_bUseProxy = false;
    Backend b;
    ASSERT_TRUE(fs.GetCredentialsFromUser(conn, nullptr, &b.sink, b.eErr, b.sErr)) << b.Error();
    EXPECT_EQ(U8(conn.m_sUserID), "Ann Example (i:0#.f|membership|ann@example.test)");
    EXPECT_FALSE(conn.m_sRefreshTokenA.IsEmpty());
    const std::string file = testutil::ReadAll(m_h.Profile().Path() + "/sp2013-fs-cache.tic");
    EXPECT_NE(file.find("Ann Example"), std::string::npos);
    EXPECT_EQ(file.find(conn.m_sRefreshTokenA.GetString()), std::string::npos) << "tokens are sealed";
    // The record connects with the consent's access token: no refresh.
    const int refreshes = m_h.Refreshes();
    ASSERT_TRUE(b.Connect(conn)) << b.Error();
    EXPECT_EQ(b.List("/Shared Documents"), std::vector<std::string>{}) << "below the record's /sites/team";
    EXPECT_EQ(m_h.Refreshes(), refreshes);
    for (const std::string& m : b.sink.m_messages)
        EXPECT_EQ(m.find(conn.m_sRefreshTokenA.GetString()), std::string::npos) << m;
}

TEST_F(SharePointConsentFixedPort, EmptySettingOrServerRefusesBeforeAnyBrowser) {
    SharePointFileSys fs;
    Backend b;
    KrConnectInfo conn;
    conn.m_sUrl = u"sharepoint:///sites/team";
    EXPECT_FALSE(fs.GetCredentialsFromUser(conn, nullptr, &b.sink, b.eErr, b.sErr));
    EXPECT_EQ(U8(b.sErr), "Server is not specified for SP 2013");
    conn.m_sUrl = W(m_h.Url());
    s3test::LoopbackDefaults::Set(NER::kKrMsAadV1ClientSecret, u"");
    EXPECT_FALSE(fs.GetCredentialsFromUser(conn, nullptr, &b.sink, b.eErr, b.sErr));
    EXPECT_EQ(U8(b.sErr), "SharePoint consent needs the setting MsAadV1ClientSecret, which is empty");
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path("page")));
}

} // namespace

// The look at a file right after its whole download is answered from the download's reply (its
// length and Last-Modified) once the server's replies and listings agreed on a first file; a
// request that changes the server forgets what was recorded.
TEST_F(SharePointBackend, TheLookAfterAWholeDownloadIsAnsweredByItsReply) {
    Backend b;
    ASSERT_TRUE(b.Connect(m_conn)) << b.Error();
    const std::string folder = "/sites/team/Shared Documents/";
    for (const char* name : {"a", "b", "c"})
        m_h.Put(folder + name, std::string("body of ") + name);
    const auto probes = [this] {
        int n = 0;
        for (const std::string& r : m_h.Requests())
            n += r.find("GetFileByServerRelativeUrl(") != std::string::npos && r.find("/$value") == std::string::npos
                     ? 1
                     : 0;
        return n;
    };
    const auto look = [&b](const std::string& name, NerFileInfo& info) {
        info.Clear();
        return b.fs.GetInfo(W("/sites/team/Shared Documents/" + name), info, b.eErr, b.sErr);
    };
    std::string got;
    NerFileInfo listed, info;
    ASSERT_TRUE(look("b", listed)) << b.Error();
    m_h.Requests();
    struct Step {
        const char* what;
        const char* name;
        bool change; // a request that changes the server between the download and the look
        int probes;
    };
    for (const Step& s : {Step{"the first file: judged", "a", false, 1}, Step{"agreed: answered", "b", false, 0},
                          Step{"after a change: asked", "c", true, 1}}) {
        ASSERT_TRUE(b.Download(folder + s.name, got)) << s.what << ": " << b.Error();
        EXPECT_EQ(got, std::string("body of ") + s.name);
        if (s.change)
            ASSERT_TRUE(b.fs.MakeFolder(W(folder + "made"), b.eErr, b.sErr)) << b.Error();
        m_h.Requests();
        ASSERT_TRUE(look(s.name, info)) << s.what << ": " << b.Error();
        EXPECT_EQ(probes(), s.probes) << s.what;
        EXPECT_TRUE(info.m_bFile) << s.what;
        EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(got.size())) << s.what;
        // The fake's clock moves a second for each file it makes: a, b, c.
        EXPECT_EQ(info.m_nModTime, listed.m_nModTime + (s.name[0] - 'b')) << s.what;
    }
    // A record answers one look only.
    m_h.Requests();
    ASSERT_TRUE(look("b", info)) << b.Error();
    EXPECT_EQ(probes(), 1);
}
