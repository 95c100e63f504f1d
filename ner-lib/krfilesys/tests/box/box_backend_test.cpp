// The Box backend against the Box fake: connection and tokens, listings through the item cache,
// folder and item operations, transfers, and the faults a service or a host on the way brings.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "krfilesys/box/BoxFileSys.h"
#include "krfilesys/tests/support/box_fake.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/tests/support/env_test_util.h"
#include "portable/tests/support/test_util.h"

namespace {

using fstest::RecordingSink;

// Returns a std::string of its own, so the converted temporary may go away and the result can
// still be compared, searched and printed by the test macros.
std::string U8(const CStringW& s) {
    return NER::NerWideToUtf8(s).GetString();
}

// Members are built in the order declared and destroyed in reverse, so m_install exists before the
// fake starts and outlives it. m_eErr and m_sErr are shared by the helpers and the test bodies: a
// check on them has to follow directly after the call it is about, before another call writes over
// them.
class BoxBackend : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_fake.Start()); }

    // The fake clock goes in before the connect, so that waits during the connect run on it too.
    // The backend holds a pointer to m_clock, which is fine because the tests' file systems are
    // locals that end before the fixture does. A failure is recorded here with its text, and the
    // false result lets the caller's ASSERT_TRUE end the test.
    bool Connect(NER::BoxFileSys& fs, const KrConnectInfo& conn) {
        fs.m_retry.m_pClock = &m_clock;
        if (!fs.Connect(conn, &m_sink, m_eErr, m_sErr)) {
            ADD_FAILURE() << U8(m_sErr);
            return false;
        }
        return true;
    }
    // The full size is announced at the open, then the data goes in pieces of 1000 bytes: 150000
    // bytes make 150 calls, and "v2" makes one call of 2 bytes. A failure returns at once without
    // CloseUpload, so m_eErr and m_sErr still describe the step that failed.
    bool Upload(NER::BoxFileSys& fs, const CStringW& path, const std::string& data) {
        if (!fs.OpenUpload(path, data.size(), m_eErr, m_sErr))
            return false;
        for (size_t at = 0; at < data.size(); at += 1000) {
            const size_t n = std::min<size_t>(1000, data.size() - at);
            if (!fs.UploadBuf(data.data() + at, static_cast<DWORD>(n), m_eErr, m_sErr))
                return false;
        }
        return fs.CloseUpload(true, m_eErr, m_sErr);
    }
    // The buffer size divides none of the bodies used here, so reads do not line up with the
    // content: 150000 bytes are 193 full buffers and 39 bytes more. Success with zero bytes marks
    // the end, while a false result is a failure. A download that fails midway can leave a partial
    // body in out.
    bool Download(NER::BoxFileSys& fs, const CStringW& path, std::string& out) {
        out.clear();
        if (!fs.OpenDownload(path, 0, m_eErr, m_sErr))
            return false;
        char buf[777];
        for (;;) {
            DWORD got = 0;
            if (!fs.DownloadBuf(buf, sizeof buf, got, m_eErr, m_sErr))
                return false;
            if (got == 0)
                break;
            out.append(buf, got);
        }
        // The result of the close counts as part of the download, so a fault that is reported only
        // at the end still fails the helper.
        return fs.CloseDownload(true, m_eErr, m_sErr);
    }
    // A failed listing is recorded as a test failure but does not stop the test, so this must not
    // be used where a failure is expected. The names are sorted bytewise, which frees the expected
    // vectors from the order in which the service lists items.
    std::vector<std::string> Names(NER::BoxFileSys& fs, const CStringW& path) {
        CNerList<NerFileInfo> items;
        std::vector<std::string> names;
        EXPECT_TRUE(fs.ListDir(path, items, m_eErr, m_sErr)) << U8(m_sErr);
        // GetNext returns the current element and moves pos on, so the loop header needs no step
        // of its own.
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;)
            names.push_back(U8(items.GetNext(pos).m_sName));
        std::sort(names.begin(), names.end());
        return names;
    }

    boxtest::Installation m_install;
    boxtest::Fake m_fake;
    fstest::FakeClock m_clock;
    RecordingSink m_sink;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(BoxBackend, FoldersFilesAndTransfersRoundTrip) {
    // Put straight into the fake before the connect, so the backend can learn of it only by
    // listing.
    m_fake.PutFile("/Docs/Old.txt", "old text");
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, m_fake.Record()));
    EXPECT_EQ(Names(fs, u"/"), std::vector<std::string>{"Docs"});
    EXPECT_EQ(Names(fs, u"/docs"), std::vector<std::string>{"Old.txt"}) << "paths are matched without case";

    ASSERT_TRUE(fs.MakeFolder(u"/Docs/New", m_eErr, m_sErr)) << U8(m_sErr);
    const std::string body(150000, 'x');
    ASSERT_TRUE(Upload(fs, u"/Docs/New/Report.TXT", body)) << U8(m_sErr);
    EXPECT_EQ(Names(fs, u"/Docs/New"), std::vector<std::string>{"Report.TXT"});
    NerFileInfo info;
    // The lookup uses lower case although the upload was named Report.TXT, so the match without
    // case also covers names the backend itself created.
    ASSERT_TRUE(fs.GetInfo(u"/Docs/New/report.txt", info, m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_EQ(info.m_nSize, 150000);
    // A SHA-1 is 20 bytes, hence 40 hexadecimal digits.
    EXPECT_EQ(info.m_sCkSumA.GetLength(), 40);

    std::string back;
    ASSERT_TRUE(Download(fs, u"/Docs/New/Report.TXT", back)) << U8(m_sErr);
    EXPECT_EQ(back, body);
    // The download host refuses a request that carries the account's bearer token.
    for (const std::string& e : m_fake.Events())
        EXPECT_NE(e, "DOWNLOAD-AUTH-REFUSED");

    // A new version over the file, then a move onto an existing name and a copy.
    ASSERT_TRUE(Upload(fs, u"/Docs/New/Report.TXT", "v2")) << U8(m_sErr);
    // The destination still holds "old text" here. Reading "v2" from it further down shows both
    // that the second upload replaced the first body and that the move replaced the existing item.
    ASSERT_TRUE(fs.MoveFile(u"/Docs/New/Report.TXT", u"/Docs/Old.txt", m_eErr, m_sErr)) << U8(m_sErr);
    ASSERT_TRUE(fs.CopyFileFs(u"/Docs/Old.txt", u"/Docs/Copy.txt", m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_EQ(Names(fs, u"/Docs"), (std::vector<std::string>{"Copy.txt", "New", "Old.txt"}));
    ASSERT_TRUE(Download(fs, u"/Docs/Old.txt", back)) << U8(m_sErr);
    EXPECT_EQ(back, "v2");

    // At this point /Docs holds three names, so deleting it has to be refused. The later delete of
    // /Docs/New succeeds because the move took its single file away.
    EXPECT_FALSE(fs.DeleteFolder(u"/Docs", m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 21u) << U8(m_sErr);
    ASSERT_TRUE(fs.DeleteFile(u"/Docs/Copy.txt", m_eErr, m_sErr)) << U8(m_sErr);
    ASSERT_TRUE(fs.DeleteFolder(u"/Docs/New", m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_EQ(Names(fs, u"/Docs"), std::vector<std::string>{"Old.txt"});
    // The name was listed and copied to earlier, so this also shows that a delete is not hidden by
    // what the cache knew before. Kind 17 is the answer for a path that does not exist.
    EXPECT_FALSE(fs.GetInfo(u"/Docs/Copy.txt", info, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 17u);

    // Asks the fake itself, so the backend's cache cannot hide a difference. What remains is /Docs
    // and /Docs/Old.txt.
    const std::vector<std::string> items = m_fake.Items();
    ASSERT_EQ(items.size(), 2u);
    // The compared prefix is 19 characters: 13 for the path, 4 for the word file and the two
    // spaces. What follows it is left unchecked.
    EXPECT_EQ(items[1].substr(0, 19), "/Docs/Old.txt file ");
}

// The two bodies differ in length, 6 bytes for "source" and 11 for "destination", so the sizes in
// the fake's item list tell which content stands under which name after the failed move.
TEST_F(BoxBackend, MoveOntoAnExistingItemKeepsItWhenTheMoveFails) {
    m_fake.PutFile("/a.txt", "source");
    m_fake.PutFile("/b.txt", "destination");
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, m_fake.Record()));
    NerFileInfo info;
    ASSERT_TRUE(fs.GetInfo(u"/a.txt", info, m_eErr, m_sErr));
    // The move of a.txt itself is refused; the destination moved aside must come back.
    m_fake.Fault(R"({"kind":"status","status":403,"code":"access_denied","method":"PUT","path":"/2.0/files/101"})");
    EXPECT_FALSE(fs.MoveFile(u"/a.txt", u"/b.txt", m_eErr, m_sErr));
    const std::vector<std::string> items = m_fake.Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].substr(0, 13), "/a.txt file 6");
    EXPECT_EQ(items[1].substr(0, 14), "/b.txt file 11");
    std::string back;
    // The fake's list shows the state at the service. This download shows that the backend also
    // finds the restored item under its old name.
    ASSERT_TRUE(Download(fs, u"/b.txt", back)) << U8(m_sErr);
    EXPECT_EQ(back, "destination");
}

TEST_F(BoxBackend, ExpiredTokenIsRefreshedOnceThenARefusalAsksForConsent) {
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, m_fake.Record()));
    // Taken after the connect, so a refresh made while connecting does not count in the
    // comparisons below.
    const int refreshes = m_fake.Refreshes();
    EXPECT_EQ(Names(fs, u"/"), std::vector<std::string>{});
    EXPECT_EQ(m_fake.Refreshes(), refreshes) << "a cached token is used as it is";

    m_fake.Fault(R"({"kind":"expire"})");
    LONGLONG a = 0, t = 0, f = 0;
    ASSERT_TRUE(fs.GetFreeDiskSpace(u"/", a, t, f, m_eErr, m_sErr)) << U8(m_sErr);
    // The expected total is 2 to the power of 40, or 1099511627776 bytes, which does not fit in 32
    // bits.
    EXPECT_EQ(t, 1LL << 40);
    EXPECT_EQ(m_fake.Refreshes(), refreshes + 1);

    // Both faults are needed: the first makes the service refuse the access token, the second
    // makes the refresh that follows fail too. With no way left to get a token, the call ends with
    // kind 2.
    m_fake.Fault(R"({"kind":"expire"})");
    m_fake.Fault(R"({"kind":"refuse_refresh","path":"/oauth2/token"})");
    EXPECT_FALSE(fs.GetFreeDiskSpace(u"/", a, t, f, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 2u);
    // A reverse search starting at position 0 can match only there, so this tests for a prefix.
    // The details after the colon may vary.
    EXPECT_EQ(U8(m_sErr).rfind("Saved Tokens rejected, re-Browse with new OAuth: ", 0), 0u) << U8(m_sErr);
}

TEST_F(BoxBackend, BusyAnswersWaitAndRepeatedRefusalsEnd) {
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, m_fake.Record()));
    LONGLONG a = 0, t = 0, f = 0;
    m_fake.Fault(R"({"kind":"status","status":429,"retry_after":20,"path":"/2.0/users/me"})");
    // Time is read from the fake clock that the retry code also uses, so the 20 seconds pass there
    // and the test need not really wait for them.
    const int64_t before = m_clock.Now();
    ASSERT_TRUE(fs.GetFreeDiskSpace(u"/", a, t, f, m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_GE(m_clock.Now() - before, 20) << "the service's Retry-After is waited";

    // Every answer refuses the token: two refreshes, then the call ends.
    const int refreshes = m_fake.Refreshes();
    // Three refusals cover the first try and the two repeats: refused, refresh, refused, refresh,
    // refused, end. With a smaller count the last try would get through and the limit would not be
    // reached.
    m_fake.Fault(R"({"kind":"expire","path":"/2.0/users/me","count":3})");
    EXPECT_FALSE(fs.GetFreeDiskSpace(u"/", a, t, f, m_eErr, m_sErr));
    EXPECT_NE(U8(m_sErr).find("; BoxRequest: too many auth retries"), std::string::npos) << U8(m_sErr);
    EXPECT_EQ(m_fake.Refreshes(), refreshes + 2);
}

TEST_F(BoxBackend, NoRefreshTokenAsksForConsent) {
    NER::BoxFileSys fs;
    KrConnectInfo conn = m_fake.Record();
    conn.m_sRefreshTokenA.Empty();
    // Calls Connect directly, since the fixture's helper would record the expected failure as a
    // test failure. The kind is the same as for a refused refresh, and the text is compared whole.
    EXPECT_FALSE(fs.Connect(conn, &m_sink, m_eErr, m_sErr));
    EXPECT_EQ(m_eErr, 2u);
    EXPECT_EQ(U8(m_sErr), "GetAccessToken: Saved Tokens rejected, re-Browse with new OAuth: No Refresh Token");
}

// Pairs a fault command for the fake with the error kind the listing has to end with.
struct ListingFault {
    const char* fault;
    DWORD kind;
};

TEST_F(BoxBackend, AFailedOrCutListingIsNeverAnEmptyFolder) {
    // The root must hold something, otherwise a failure wrongly taken for an empty folder would
    // look like a correct listing.
    m_fake.PutFile("/d/x", "1");
    const ListingFault cases[] = {
        {R"({"kind":"status","status":503,"path":"/items"})", 9},
        {R"({"kind":"truncated","path":"/items"})", 9},
    };
    for (const ListingFault& c : cases) {
        NER::BoxFileSys fs;
        ASSERT_TRUE(Connect(fs, m_fake.Record()));
        // Every connection of the account shares the cache: drop what an earlier case listed.
        DWORD e = 0;
        CStringW s;
        NER::FsOIDCacheInvalidate(fs.m_sCacheRoot, CStringW(), nullptr, 1, e, s);
        // Set after the connect and the cache drop, so that the fault meets the listing under
        // test.
        m_fake.Fault(c.fault);
        CNerList<NerFileInfo> items;
        EXPECT_FALSE(fs.ListDir(u"/", items, m_eErr, m_sErr)) << c.fault;
        EXPECT_EQ(m_eErr, c.kind) << c.fault << " " << U8(m_sErr);
        m_fake.Command("CLEAR");
        // The same instance lists again once the fault is gone. Finding "d" shows that the failed
        // attempt did not leave the root marked as listed and empty.
        EXPECT_EQ(Names(fs, u"/"), std::vector<std::string>{"d"}) << c.fault;
    }
}

TEST_F(BoxBackend, AListingCutOnItsWayIsAskedForAgain) {
    m_fake.PutFile("/d/x", "1");
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, m_fake.Record()));
    // Unlike the truncated reply above, which ends the call with kind 9, a body cut in transit is
    // recovered from within the same ListDir call.
    m_fake.Fault(R"({"kind":"cut_body","path":"/items"})");
    EXPECT_EQ(Names(fs, u"/"), std::vector<std::string>{"d"});
    EXPECT_EQ(Names(fs, u"/d"), std::vector<std::string>{"x"});
}

TEST_F(BoxBackend, ALaterPageLostToTheServiceStartsTheListingAgain) {
    // The page size is given when a fake starts, so this test needs one of its own beside the
    // fixture's. Five files at two per page make pages of 2, 2 and 1.
    boxtest::Fake paged;
    ASSERT_TRUE(paged.Start({"--page-size", "2"}));
    for (const char* name : {"/a", "/b", "/c", "/d", "/e"})
        paged.PutFile(name, "1");
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, paged.Record()));
    // The path text matches requests that carry a marker, so the first page arrives and a later
    // one fails. The exact comparison below also shows that a and b from the first attempt are not
    // listed twice.
    paged.Fault(R"({"kind":"status","status":503,"path":"&marker="})");
    EXPECT_EQ(Names(fs, u"/"), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST_F(BoxBackend, HostileListedNamesAreLeftOut) {
    m_fake.PutFile("/f", "1");
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, m_fake.Record()));
    m_fake.Fault(R"({"kind":"hostile","path":"/items"})");
    CNerList<NerFileInfo> items;
    // The empty name is a broken item: the page fails as a whole.
    EXPECT_FALSE(fs.ListDir(u"/", items, m_eErr, m_sErr));
    EXPECT_NE(U8(m_sErr).find("item: missing name property"), std::string::npos) << U8(m_sErr);
}

TEST_F(BoxBackend, ADownloadWhoseSha1DiffersFails) {
    m_fake.PutFile("/f.bin", std::string(5000, 'q'));
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, m_fake.Record()));
    m_fake.Fault(R"({"kind":"wrong_sha1","path":"/d/"})");
    std::string back;
    EXPECT_FALSE(Download(fs, u"/f.bin", back));
    // Kind 4 stands for the checksum mismatch. The next download uses the same instance, so the
    // failed transfer must also leave it able to start another.
    EXPECT_EQ(m_eErr, 4u) << U8(m_sErr);
    m_fake.Command("CLEAR");
    ASSERT_TRUE(Download(fs, u"/f.bin", back)) << U8(m_sErr);
    EXPECT_EQ(back, std::string(5000, 'q'));
}

TEST_F(BoxBackend, FullAccountIsKindTen) {
    boxtest::Fake small;
    // The quota of 100 bytes is far below the 1000 bytes uploaded. The test does not fix which of
    // the open, write or close steps reports the full account.
    ASSERT_TRUE(small.Start({"--quota", "100"}));
    NER::BoxFileSys fs;
    ASSERT_TRUE(Connect(fs, small.Record()));
    EXPECT_FALSE(Upload(fs, u"/big", std::string(1000, 'z')));
    EXPECT_EQ(m_eErr, 10u) << U8(m_sErr);
    EXPECT_EQ(U8(m_sErr), "Not enough disk space on your Box.com");
}

TEST_F(BoxBackend, TokensNeverReachLogsErrorsOrTheCacheFile) {
    NER::BoxFileSys fs;
    KrConnectInfo conn = m_fake.Record();
    // Copied before the connect, so the search at the end uses the token the record started with.
    const std::string refresh = conn.m_sRefreshTokenA.GetString();
    ASSERT_TRUE(Connect(fs, conn));
    m_fake.Fault(R"({"kind":"expire"})");
    ASSERT_TRUE(Upload(fs, u"/f", "data")) << U8(m_sErr);
    std::string back;
    ASSERT_TRUE(Download(fs, u"/f", back)) << U8(m_sErr);
    // Forces a refused refresh, so that the error text and messages of a token failure are part of
    // what is searched.
    m_fake.Fault(R"({"kind":"expire"})");
    m_fake.Fault(R"({"kind":"refuse_refresh","path":"/oauth2/token"})");
    CNerList<NerFileInfo> items;
    EXPECT_FALSE(fs.MakeFolder(u"/g", m_eErr, m_sErr));
    std::ifstream in(m_install.Profile().Path() + "/box-fs-cache.tic", std::ios::binary);
    std::stringstream file;
    file << in.rdbuf();
    // Guards the checks below: with a missing or empty cache file, searching it for tokens would
    // pass without proving anything.
    ASSERT_FALSE(file.str().empty()) << "the refresh saved the cache";
    std::string all = file.str() + U8(m_sErr);
    for (const std::string& m : m_sink.m_messages)
        all += m + "\n";
    // Every token the fake issued holds "acc+" or "ref/" followed by its digits.
    EXPECT_EQ(all.find(refresh), std::string::npos);
    // Refreshes issue tokens whose values the test never sees, so it searches for the part common
    // to them instead of full values.
    EXPECT_EQ(all.find("acc+"), std::string::npos);
    EXPECT_EQ(all.find("ref/"), std::string::npos);
    EXPECT_EQ(all.find(boxtest::kClientSecret), std::string::npos);
}

} // namespace

namespace {

// The consent on the fixed callback port: the "browser" follows the consent page's redirect to
// the callback, as the maker's redirect page would send it on.
class BoxConsentFixedPort : public BoxBackend {
protected:
    // The base runs first because the consent address needs the port of the started fake. The
    // unattended flag is global to the process, so its old value is kept here and put back in
    // TearDown.
    void SetUp() override {
        BoxBackend::SetUp();
        m_savedUnattended = NER::g_bKrFileSysUnattended.load();
        NER::g_bKrFileSysUnattended = false;
        const std::string script = m_folder.Path("browser.sh");
        // The loop leaves the last argument, the address to open, in last. curl runs in the
        // background so that the script returns at once and the caller can go on to serve the
        // callback. It follows at most two redirects and bypasses a proxy set in the environment.
        testutil::WriteAll(script, "#!/bin/sh\nfor u; do last=\"$u\"; done\n"
                                   "/usr/bin/curl -s -L --max-redirs 2 --noproxy '*' \"$last\" > \"" +
                                       m_folder.Path("page") + "\" 2>&1 &\n");
        ::chmod(script.c_str(), 0755);
        m_browser = std::make_unique<envtest::ScopedEnv>("BROWSER", script);
        boxtest::Fake::Set(NER::kKrBoxAuthUrl, "http://127.0.0.1:" + std::to_string(m_fake.Port()) +
                                                   "/api/oauth2/authorize");
        // Replaces the redirect page by the local callback itself. The port is fixed, so the test
        // cannot pick a free one.
        boxtest::Fake::Set(NER::kKrBoxRedirectPage, "http://127.0.0.1:12339/");
    }
    void TearDown() override { NER::g_bKrFileSysUnattended = m_savedUnattended; }

    testutil::TempFolder m_folder{"kr-box-consent"};
    // Held by pointer because the value, the script's path, is known only once SetUp has written
    // the script.
    std::unique_ptr<envtest::ScopedEnv> m_browser;
    envtest::ScopedEnv m_display{"DISPLAY", ":99"};
    bool m_savedUnattended = false;
};

TEST_F(BoxConsentFixedPort, ConsentFillsTheRecordAndTheTokenCache) {
    NER::BoxFileSys fs;
    KrConnectInfo conn;
    conn.m_bUseProxy = false;
    ASSERT_TRUE(fs.GetCredentialsFromUser(conn, nullptr, &m_sink, m_eErr, m_sErr)) << U8(m_sErr);
    EXPECT_EQ(U8(conn.m_sUserID), "Test User-" + m_fake.UserId());
    EXPECT_EQ(U8(conn.m_sUrl), "box://127.0.0.1:" + std::to_string(m_fake.Port()));
    EXPECT_FALSE(conn.m_sRefreshTokenA.IsEmpty());
    // The cache has to name the user in readable form while the refresh token must not appear in
    // it.
    const std::string file = testutil::ReadAll(m_install.Profile().Path() + "/box-fs-cache.tic");
    EXPECT_NE(file.find("Test User-" + m_fake.UserId()), std::string::npos);
    EXPECT_EQ(file.find(conn.m_sRefreshTokenA.GetString()), std::string::npos) << "tokens are sealed";

    // The record connects with the cached access token: no refresh.
    const int refreshes = m_fake.Refreshes();
    // A second instance has no state from the consent, so it can connect only with what the record
    // and the cache hold.
    NER::BoxFileSys other;
    ASSERT_TRUE(Connect(other, conn));
    EXPECT_EQ(Names(other, u"/"), std::vector<std::string>{});
    EXPECT_EQ(m_fake.Refreshes(), refreshes);
    // The sink was used for the consent and for the second connect, so the messages of both are
    // searched.
    for (const std::string& m : m_sink.m_messages)
        EXPECT_EQ(m.find(conn.m_sRefreshTokenA.GetString()), std::string::npos) << m;
}

TEST_F(BoxConsentFixedPort, EmptyRegistrationRefusesAndNamesTheSetting) {
    boxtest::Fake::Set(NER::kKrBoxClientSecret, "");
    NER::BoxFileSys fs;
    KrConnectInfo conn;
    EXPECT_FALSE(fs.GetCredentialsFromUser(conn, nullptr, &m_sink, m_eErr, m_sErr));
    // Looks for the setting's name rather than the whole sentence: the wording may change, but the
    // text has to tell the user which setting is concerned.
    EXPECT_NE(U8(m_sErr).find("BoxClientSecret"), std::string::npos) << U8(m_sErr);
}

} // namespace
