// The msdrive:// backend against the cloud harness's Microsoft drive fake over TLS: URL forms and
// drive kinds, paged listings, tokens and their refresh, the retry rules, item operations and
// transfers, with the harness's faults.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "krfilesys/onedrive/OneDriveDiscovery.h"
#include "krfilesys/onedrive/OneDriveV2FileSys.h"
#include "krfilesys/tests/support/onedrive_fake.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using fstest::U8;
using odtest::Backend;
using odtest::Bytes;
using odtest::Harness;

namespace {

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}
int Count(const std::vector<std::string>& requests, const std::string& part) {
    int n = 0;
    for (const std::string& r : requests)
        n += Has(r, part) ? 1 : 0;
    return n;
}
std::string Join(const std::vector<std::string>& v) {
    std::string out;
    for (const std::string& s : v)
        out += s + "; ";
    return out;
}

} // namespace

TEST(OneDriveUrl, BreakUrlTable) {
    const struct {
        const char16_t* url;
        bool ok;
        const char* prefix;
        const char* path;
    } cases[] = {
        {u"msdrive://host/v1.0/drive", true, "msdrive://host/v1.0/drive", ""},
        {u"msdrive://host/V1.0/Drive/Docs/a.txt", true, "msdrive://host/v1.0/drive", "/Docs/a.txt"},
        {u"msdrive://host/_API/V2.0/ME/x", true, "msdrive://host/_api/v2.0/me", "/x"},
        {u"msdrive://host/_api/v1.0/drive/x", true, "msdrive://host/_api/v1.0/drive", "/x"},
        {u"msdrive://host:4443/v1.0/drivex", true, "msdrive://host/v1.0/drive", "x"},
        {u"msdrive://host/drive/x", false, "", "unrecognized API endpoint in path: /drive/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(U8(CStringW(c.url)));
        OneDriveV2FileSys fs;
        CStringW prefix, path, err;
        const bool ok = fs.BreakURL(c.url, prefix, path, err);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(U8(prefix), c.prefix);
            EXPECT_EQ(U8(path), c.path);
        } else {
            EXPECT_EQ(U8(err), c.path);
        }
    }
}

TEST(OneDriveRequestTexts, QuoteAndTeamSitePaths) {
    DWORD e = 0;
    CStringW s;
    CStringA out;
    ASSERT_TRUE(OneDriveJsonQuote(u"a\"b\\c\u00e9", out, e, s));
    EXPECT_EQ(testutil::A(out), "\"a\\\"b\\\\c\xc3\xa9\"");
    ASSERT_TRUE(OneDriveEscapePath(u"/it's a.txt", out, e, s));
    EXPECT_EQ(testutil::A(out), "/it''s%20a.txt");
    for (const char16_t* bad : {u"100%", u"a#b"}) {
        EXPECT_FALSE(OneDriveEscapePath(bad, out, e, s));
        EXPECT_EQ(e, 6u);
        EXPECT_EQ(U8(s), "TeamSites file/folder names cannot contain any of the following characters: #%");
    }
}

// The drive kind comes from the drive's description; the API text picks the request prefix.
TEST(OneDriveBackend, ConnectLearnsTheDriveKindOfEachApiText) {
    Harness h;
    ASSERT_TRUE(h.Start());
    const struct {
        const char* api;
        int kind;
        const char* request;
        int checksumKind;
    } cases[] = {
        {"/_api/v2.0/me", kOdPersonal, "GET /_api/v2.0/me/drive", 2},
        {"/v1.0/drive", kOdBusiness, "GET /v1.0/drive", 4},
        {"/_api/v1.0/drive", kOdTeamSites, "GET /_api/v1.0/drive", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api);
        Backend b;
        ASSERT_TRUE(b.Connect(h.Record(h.Url(c.api)))) << b.Error();
        EXPECT_EQ(b.fs.m_nDriveKind, c.kind);
        EXPECT_EQ(b.fs.GetFSpropInt(52), c.checksumKind);
        EXPECT_EQ(b.fs.GetFSpropBool(35), c.kind == kOdPersonal);
        const std::vector<std::string> rs = h.Requests();
        EXPECT_EQ(Count(rs, c.request), 1) << Join(rs);
    }
    Backend bad;
    EXPECT_FALSE(bad.Connect(h.Record(h.Url("/drive/x"))));
    EXPECT_EQ(bad.eErr, 6u);
    EXPECT_EQ(U8(bad.sErr), "parsing URL: unrecognized API endpoint in path: /drive/x");
}

// The first request refreshes the record's refresh token at the token endpoint; the tokens are
// kept in the shared cache file, sealed, and never reach the log.
TEST(OneDriveBackend, TokensAreRefreshedCachedAndKeptOutOfTheLog) {
    Harness h;
    ASSERT_TRUE(h.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(h.Record(h.Url("/_api/v2.0/me")))) << b.Error();
    std::vector<std::string> rs = h.Requests();
    ASSERT_GE(rs.size(), 2u) << Join(rs);
    EXPECT_EQ(rs[0], "POST /common/oauth2/token");
    const std::string cacheFile = h.Profile().Path("onedrive-fs-cache.tic");
    const std::string cached = testutil::ReadAll(cacheFile);
    EXPECT_FALSE(cached.empty());
    KrAccessRefreshToken& entry = KrTokenCacheEntry(OneDriveTokenCache(), odtest::kUser);
    const std::string access = testutil::A(entry.m_sAccessToken);
    const std::string refresh = testutil::A(entry.m_sRefreshToken);
    ASSERT_FALSE(access.empty());
    EXPECT_FALSE(Has(cached, access)) << "the cache file holds the access token in the clear";
    EXPECT_FALSE(Has(cached, refresh));

    // A second instance of the same account takes the cached token: no refresh.
    Backend again;
    ASSERT_TRUE(again.Connect(h.Record(h.Url("/_api/v2.0/me")))) << again.Error();
    EXPECT_EQ(Count(h.Requests(), "token"), 0);

    // An expired token: one 401, one refresh, the request again.
    h.Command("EXPIRE");
    EXPECT_EQ(b.List("/").size(), 0u);
    rs = h.Requests();
    EXPECT_EQ(Count(rs, "POST /common/oauth2/token"), 1) << Join(rs);
    EXPECT_EQ(Count(rs, "/drive/root/children"), 2) << Join(rs);
    EXPECT_TRUE(b.sink.HasMessage("3:Refresh AccessToken, after receving Error 401"));

    // An expired token whose refresh is refused: the saved sign-in is no longer accepted.
    h.Command("EXPIRE");
    h.Command("REVOKE");
    const std::vector<std::string> failed = b.List("/");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(Has(failed[0], "failed 2: Saved Tokens rejected, re-Browse with new OAuth: ")) << failed[0];

    const std::string log = testutil::ReadAll(testutil::TraceFile());
    for (const std::string& secret :
         {access, refresh, std::string(odtest::kClientSecret), std::string(odtest::kRefresh)})
        EXPECT_FALSE(Has(log, secret)) << "a secret reached the trace file";
}

TEST(OneDriveBackend, ListingsFollowTheirNextLinksAndLeaveOutNamesThatLeaveTheFolder) {
    Harness h;
    ASSERT_TRUE(h.Start({"--page-size", "2"}));
    for (const char* name : {"a", "b", "c", "d", "e"})
        h.Put("personal", std::string("/dir/") + name + ".txt", name);
    h.Command("MKDIR personal /dir/sub");
    Backend b;
    ASSERT_TRUE(b.Connect(h.Record(h.Url("/_api/v2.0/me")))) << b.Error();
    h.Requests();
    const std::vector<std::string> items = b.List("/dir");
    EXPECT_EQ(Join(items), "F a.txt 1; F b.txt 1; F c.txt 1; F d.txt 1; F e.txt 1; D sub; ");
    const std::vector<std::string> rs = h.Requests();
    ASSERT_EQ(rs.size(), 3u) << Join(rs);
    EXPECT_TRUE(Has(rs[0], "GET /_api/v2.0/me/drive/root:/dir:/children?select=id,name,")) << rs[0];
    EXPECT_TRUE(Has(rs[0], "&top=1000")) << rs[0];
    EXPECT_TRUE(Has(rs[2], "skiptoken=4")) << rs[2];

    h.Fault("{\"kind\": \"hostile\", \"path\": \"/children\"}");
    EXPECT_EQ(Join(b.List("/dir")), "F ok 7; ");
    EXPECT_TRUE(b.sink.HasMessage("2:List folder: left out: ")) << Join(b.sink.m_messages);
    EXPECT_TRUE(b.sink.HasMessage("../x"));

    // One 503 on the second page: that page again, every item once.
    h.Fault("{\"kind\": \"status\", \"status\": 503, \"path\": \"skiptoken=2\"}");
    EXPECT_EQ(b.List("/dir").size(), 6u);
    EXPECT_TRUE(b.sink.HasMessage("2:Restart folder scan after: "));
}

TEST(OneDriveBackend, TheRetryRulesOfTheServiceReplies) {
    Harness h;
    ASSERT_TRUE(h.Start());
    h.Command("MKDIR personal /d");
    const struct {
        const char* fault;
        bool ok;
        DWORD kind;
        const char* text;
        int lookups; // GET requests of the item
    } cases[] = {
        {"{\"kind\":\"status\",\"status\":429,\"retry_after\":20}", true, 0, "", 2},
        {"{\"kind\":\"status\",\"status\":503}", true, 0, "", 2},
        {"{\"kind\":\"status\",\"status\":409,\"code\":\"EditConflict\"}", true, 0, "", 2},
        {"{\"kind\":\"status\",\"status\":409,\"code\":\"nameAlreadyExists\",\"message\":\"taken\"}", false,
         0, " (nameAlreadyExists) taken", 1},
        {"{\"kind\":\"status\",\"status\":500}", false, 0, "", 1},
        {"{\"kind\":\"status\",\"status\":502}", false, 0, "", 1},
        {"{\"kind\":\"status\",\"status\":507}", false, 10, "Not enough disk space on your OneDrive", 1},
        {"{\"kind\":\"oversize\"}", false, 9, "too large to be read", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        Backend b;
        ASSERT_TRUE(b.Connect(h.Record(h.Url("/_api/v2.0/me")))) << b.Error();
        h.Requests();
        std::string json = c.fault;
        json.insert(json.size() - 1, ",\"path\":\"/drive/root:/d\"");
        h.Fault(json);
        NerFileInfo info;
        const bool ok = b.fs.GetInfo(u"/d", info, b.eErr, b.sErr);
        EXPECT_EQ(ok, c.ok) << b.Error();
        if (!c.ok) {
            if (c.kind != 0)
                EXPECT_EQ(b.eErr, c.kind);
            EXPECT_TRUE(Has(U8(b.sErr), c.text)) << b.Error();
        } else {
            EXPECT_TRUE(info.m_bFolder);
        }
        EXPECT_EQ(Count(h.Requests(), "GET /_api/v2.0/me/drive/root:/d"), c.lookups);
        h.Command("CLEAR");
        if (Has(c.fault, "429")) {
            // Throttled: the wait is the service's twenty seconds, at least fifteen.
            const std::vector<int> waits = b.clock.TakeWaits();
            ASSERT_EQ(waits.size(), 1u);
            EXPECT_EQ(waits[0], 20);
            EXPECT_TRUE(b.sink.HasMessage("Rate Limit, Throttled by Microsoft: ")) << Join(b.sink.m_messages);
        }
    }
}

TEST(OneDriveBackend, ItemOperationsOnPersonalAndTeamSiteDrives) {
    Harness h;
    ASSERT_TRUE(h.Start());
    for (const char* api : {"/_api/v2.0/me", "/_api/v1.0/drive"}) {
        SCOPED_TRACE(api);
        Backend b;
        ASSERT_TRUE(b.Connect(h.Record(h.Url(api, "")))) << b.Error();
        ASSERT_TRUE(b.fs.MakeFolder(u"/top", b.eErr, b.sErr)) << b.Error();
        ASSERT_TRUE(b.fs.MakeFolder(u"/top/it's", b.eErr, b.sErr)) << b.Error();
        EXPECT_FALSE(b.fs.MakeFolder(u"/top/bad.", b.eErr, b.sErr));
        EXPECT_EQ(U8(b.sErr), "invalid item name: 'bad.', OneDrive item names cannot end with a dot");
        ASSERT_TRUE(b.Upload("/top/it's/f.bin", Bytes(1000), 300)) << b.Error();
        EXPECT_EQ(Join(b.List("/top/it's")), "F f.bin 1000; ");
        NerFileInfo info;
        ASSERT_TRUE(b.fs.GetInfo(u"/top/it's/f.bin", info, b.eErr, b.sErr)) << b.Error();
        EXPECT_EQ(info.m_nSize, 1000);
        EXPECT_FALSE(info.m_sCkSumA.IsEmpty());
        EXPECT_FALSE(b.fs.DeleteFolder(u"/top/it's", b.eErr, b.sErr));
        EXPECT_EQ(b.eErr, 21u);
        ASSERT_TRUE(b.fs.DeleteFile(u"/top/it's/f.bin", b.eErr, b.sErr)) << b.Error();
        ASSERT_TRUE(b.fs.DeleteFolder(u"/top/it's", b.eErr, b.sErr)) << b.Error();
        EXPECT_FALSE(b.fs.GetInfo(u"/top/it's", info, b.eErr, b.sErr));
        EXPECT_EQ(b.eErr, 17u) << b.Error();
        EXPECT_FALSE(b.fs.DeleteFolder(u"", b.eErr, b.sErr));
        EXPECT_EQ(U8(b.sErr), "cowardly refusing to delete root folder");
        LONGLONG free1 = 0, total = 0, free2 = 0;
        ASSERT_TRUE(b.fs.GetFreeDiskSpace(u"/", free1, total, free2, b.eErr, b.sErr)) << b.Error();
        EXPECT_EQ(total, 1LL << 40);
    }
    const std::vector<std::string> rs = h.Requests();
    EXPECT_GE(Count(rs, "/_api/v1.0/drive/files/getByPath('/top/it''s')/children"), 1) << Join(rs);
}

// Files below 16 MiB are one PUT; larger ones an upload session whose fragments are whole units
// of 320 KiB whatever the caller's piece size, the last excepted. Downloads come from the
// download address, which refuses a bearer token, and are held to the item's SHA-1.
TEST(OneDriveBackend, UploadsAndDownloadsWithTheirFaults) {
    Harness h;
    ASSERT_TRUE(h.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(h.Record(h.Url("/_api/v2.0/me")))) << b.Error();
    const std::string big = Bytes(16777216 + 1000, 3);
    ASSERT_TRUE(b.Upload("/big.bin", big, 1000000)) << b.Error();
    std::vector<std::string> rs = h.Requests();
    EXPECT_EQ(Count(rs, "upload.createSession"), 1) << Join(rs);
    EXPECT_EQ(Count(rs, "PUT /upload/"), 4) << Join(rs);
    std::string back;
    ASSERT_TRUE(b.Download("/big.bin", back)) << b.Error();
    EXPECT_TRUE(back == big);
    rs = h.Requests();
    // One request for the whole body, whatever the size of the reader's buffers.
    EXPECT_EQ(Count(rs, "/dl/"), 1) << Join(rs);
    for (size_t i = 0; i < rs.size(); ++i)
        if (Has(rs[i], "/dl/"))
            EXPECT_TRUE(Has(rs[i], "AVOverride=1")) << rs[i];

    const std::string small = Bytes(5000, 1);
    ASSERT_TRUE(b.Upload("/small.bin", small, 4096)) << b.Error();
    EXPECT_EQ(Count(h.Requests(), ":/small.bin:/content"), 1);

    // A download whose body is not its item's: refused, kind 4.
    h.Fault("{\"kind\":\"bad_sha1\",\"path\":\"/drive/root:/small.bin\"}");
    EXPECT_FALSE(b.Download("/small.bin", back));
    EXPECT_EQ(b.eErr, 4u);
    EXPECT_TRUE(Has(U8(b.sErr), "differs from the item's")) << b.Error();
    // A body cut short fails as a lost connection, and the next download works on a new one.
    h.Fault("{\"kind\":\"cut_body\",\"path\":\"/dl/\"}");
    EXPECT_FALSE(b.Download("/big.bin", back));
    EXPECT_EQ(b.eErr, 4u) << b.Error();
    ASSERT_TRUE(b.Download("/big.bin", back)) << b.Error();
    EXPECT_TRUE(back == big);

    // A fragment answered 202 without a next range cannot go on.
    h.Fault("{\"kind\":\"empty_ranges\",\"path\":\"/upload/\"}");
    EXPECT_FALSE(b.Upload("/big2.bin", big, 1000000));
    EXPECT_EQ(b.eErr, 4u);
    EXPECT_EQ(U8(b.sErr), "upload session: no next range");

    // A fragment whose connection is cut: the session is asked and the upload goes on.
    h.Fault("{\"kind\":\"cut\",\"method\":\"PUT\",\"path\":\"/upload/\"}");
    ASSERT_TRUE(b.Upload("/big3.bin", big, 1000000)) << b.Error();
    rs = h.Requests();
    EXPECT_GE(Count(rs, "GET /upload/"), 1) << Join(rs);
    bool found = false;
    for (const std::string& item : h.Items())
        found = found || Has(item, "ITEM personal /big3.bin 16778216 ");
    EXPECT_TRUE(found);
}

namespace {

// The "ITEM" lines of the fake whose path begins with the text.
std::vector<std::string> ItemsUnder(Harness& h, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& line : h.Items())
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

} // namespace

// A move or copy onto an existing file that the service then refuses keeps the file that was
// there; one that succeeds leaves no item renamed aside.
TEST(OneDriveBackend, MovesAndCopiesOntoAnExistingFileLoseNothingWhenTheyFail) {
    Harness h;
    ASSERT_TRUE(h.Start());
    for (const char* api : {"/_api/v2.0/me", "/_api/v1.0/drive"}) {
        SCOPED_TRACE(api);
        const std::string drive = Has(api, "v2.0") ? "personal" : "teamsite";
        h.Put(drive, "/m/src.txt", "source");
        h.Put(drive, "/m/dst.txt", "the old destination");
        Backend b;
        ASSERT_TRUE(b.Connect(h.Record(h.Url(api)))) << b.Error();
        const std::string srcPath = drive == "personal" ? "/drive/root:/m/src.txt" : "ByPath('/m/src.txt')";
        h.Fault("{\"kind\":\"status\",\"status\":400,\"method\":\"PATCH\",\"path\":\"" + srcPath + "\"}");
        EXPECT_FALSE(b.fs.MoveFile(u"/m/src.txt", u"/m/dst.txt", b.eErr, b.sErr));
        std::vector<std::string> items = ItemsUnder(h, "ITEM " + drive + " /m/");
        EXPECT_EQ(items.size(), 2u) << Join(items);
        EXPECT_TRUE(Has(Join(items), "/m/dst.txt 19 ")) << Join(items);

        ASSERT_TRUE(b.fs.MoveFile(u"/m/src.txt", u"/m/dst.txt", b.eErr, b.sErr)) << b.Error();
        items = ItemsUnder(h, "ITEM " + drive + " /m/");
        EXPECT_EQ(Join(items).find("_krtmp"), std::string::npos) << Join(items);
        ASSERT_EQ(items.size(), 1u) << Join(items);
        EXPECT_TRUE(Has(items[0], "/m/dst.txt 6 ")) << items[0];

        if (drive == "personal") {
            // The copy's monitor reports a failure: the destination keeps its name and content.
            h.Put(drive, "/m/other.txt", "other content");
            h.Fault("{\"kind\":\"copy_failed\",\"path\":\"/monitor/\"}");
            EXPECT_FALSE(b.fs.CopyFileFs(u"/m/other.txt", u"/m/dst.txt", b.eErr, b.sErr));
            EXPECT_EQ(b.eErr, 9u);
            EXPECT_EQ(U8(b.sErr), "copy failed");
            items = ItemsUnder(h, "ITEM " + drive + " /m/");
            EXPECT_TRUE(Has(Join(items), "/m/dst.txt 6 ")) << Join(items);
            EXPECT_EQ(Join(items).find("_krtmp"), std::string::npos) << Join(items);
            ASSERT_TRUE(b.fs.CopyFileFs(u"/m/other.txt", u"/m/dst.txt", b.eErr, b.sErr)) << b.Error();
            items = ItemsUnder(h, "ITEM " + drive + " /m/");
            EXPECT_TRUE(Has(Join(items), "/m/dst.txt 13 ")) << Join(items);
            EXPECT_EQ(items.size(), 2u) << Join(items);
        }
    }
}

// The service's copy that never ends is given up after the connection's total time-out.
TEST(OneDriveBackend, TheCopyMonitorIsAskedNoLongerThanTheTotalTimeOut) {
    Harness h;
    ASSERT_TRUE(h.Start({"--no-recorder"}));
    h.Put("personal", "/c/a.txt", "abc");
    Backend b;
    ASSERT_TRUE(b.Connect(h.Record(h.Url("/_api/v2.0/me")))) << b.Error();
    h.Fault("{\"kind\":\"copy_stuck\",\"path\":\"/monitor/\"}");
    EXPECT_FALSE(b.fs.CopyFileFs(u"/c/a.txt", u"/c/b.txt", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 14u) << b.Error();
    EXPECT_TRUE(Has(U8(b.sErr), "no reply after ")) << b.Error();
}

TEST(OneDriveBackend, RenamesAndTimes) {
    Harness h;
    ASSERT_TRUE(h.Start());
    h.Put("business", "/r/a.txt", "x");
    h.Put("personal", "/r/a.txt", "x");
    {
        Backend b;
        ASSERT_TRUE(b.Connect(h.Record(h.Url("/v1.0/drive")))) << b.Error();
        h.Requests();
        ASSERT_TRUE(b.fs.MoveFile(u"/r/a.txt", u"/r/A.txt", b.eErr, b.sErr)) << b.Error();
        std::vector<std::string> patches;
        for (const std::string& r : h.Requests())
            if (r.rfind("PATCH ", 0) == 0)
                patches.push_back(r);
        ASSERT_EQ(patches.size(), 2u) << Join(patches);
        EXPECT_TRUE(Has(patches[0], "/v1.0/drive/items/"));
        EXPECT_TRUE(Has(Join(ItemsUnder(h, "ITEM business /r/")), "/r/A.txt")) << Join(h.Items());
        EXPECT_FALSE(b.fs.SetFileModTime(u"/r/A.txt", 1500000000, 0, b.eErr, b.sErr));
        EXPECT_EQ(U8(b.sErr), "can't set file times on OneDrive for Business");
    }
    Backend b;
    ASSERT_TRUE(b.Connect(h.Record(h.Url("/_api/v2.0/me")))) << b.Error();
    ASSERT_TRUE(b.fs.SetFileModTime(u"/r/a.txt", 1500000000, 1400000000, b.eErr, b.sErr)) << b.Error();
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/r/a.txt", info, b.eErr, b.sErr)) << b.Error();
    EXPECT_EQ(info.m_nModTime, 1500000000u);
    EXPECT_EQ(info.m_nCreTime, 1400000000u);
    EXPECT_FALSE(b.fs.SetFileModTime(u"/r/a.txt", 0, 0, b.eErr, b.sErr));
    EXPECT_EQ(U8(b.sErr), "both timestamps are null");
}

// A team-site upload is staged under a temporary name beside its own; the file that had the name
// is renamed aside, not deleted, until the staged file has taken it.
TEST(OneDriveBackend, TeamSiteUploadsAreStagedAndKeepTheOldFileWhenTheCommitFails) {
    Harness h;
    ASSERT_TRUE(h.Start());
    h.Put("teamsite", "/t/it's.txt", "the old content");
    h.Command("MKDIR teamsite /t/dir");
    Backend b;
    ASSERT_TRUE(b.Connect(h.Record(h.Url("/_api/v1.0/drive")))) << b.Error();
    EXPECT_FALSE(b.Upload("/t/dir", "x", 1));
    EXPECT_EQ(U8(b.sErr), "refusing to overwrite non-file");

    // The rename that gives the staged file its name fails (the first PATCH renames aside).
    h.Fault("{\"kind\":\"status\",\"status\":400,\"method\":\"PATCH\",\"after\":1}");
    EXPECT_FALSE(b.Upload("/t/it's.txt", "new", 3));
    std::vector<std::string> items = ItemsUnder(h, "ITEM teamsite /t/");
    ASSERT_EQ(items.size(), 1u) << Join(items);
    EXPECT_TRUE(Has(items[0], "/t/it%27s.txt 15 ")) << items[0];

    ASSERT_TRUE(b.Upload("/t/it's.txt", "new", 3)) << b.Error();
    items = ItemsUnder(h, "ITEM teamsite /t/");
    ASSERT_EQ(items.size(), 1u) << Join(items);
    EXPECT_TRUE(Has(items[0], "/t/it%27s.txt 3 ")) << items[0];
    bool staged = false;
    for (const std::string& r : h.Requests())
        staged = staged || (Has(r, "PUT /_api/v1.0/drive/files/getByPath('/t/it''s.txt.") &&
                            Has(r, "._krtmp')/content"));
    EXPECT_TRUE(staged);
}

// A team-site file of 16 MiB or more goes through the site's web API: staged under a temporary
// name in the library's root folder in blocks (the first starts the upload, the others continue
// it at their offset), finished, and moved onto its path; the file that had the name steps
// aside and is gone only once the move worked. A connection cut under a block is resent at the
// same offset; an abandoned upload is cancelled and leaves the old file alone.
TEST(OneDriveBackend, LargeTeamSiteFilesGoThroughTheWebApi) {
    Harness h;
    ASSERT_TRUE(h.Start());
    h.Put("teamsite", "/t/big.bin", "the old content");
    Backend b;
    ASSERT_TRUE(b.Connect(h.Record(h.Url("/_api/v1.0/drive")))) << b.Error();
    const size_t size = 16777216 + 1000;
    const std::string data = Bytes(size, 3);
    h.Requests();
    // The second block's connection is cut before the service reads it.
    h.Fault("{\"kind\":\"cut\",\"path\":\"ContinueUpload\"}");
    ASSERT_TRUE(b.Upload("/t/big.bin", data, 1000000)) << b.Error();
    const std::vector<std::string> rs = h.Requests();
    std::vector<std::string> web;
    for (const std::string& r : rs)
        if (Has(r, "/_api/web/"))
            web.push_back(r);
    ASSERT_EQ(web.size(), 6u) << Join(rs);
    EXPECT_TRUE(Has(web[0], "POST /_api/web/getFolderByServerRelativeUrl(@folder)/files/addStub(@file)/StartUpload(guid%27"))
        << web[0];
    EXPECT_TRUE(Has(web[0], "?@folder=%27%2Fteamlib%2F%27&@file=%27")) << web[0];
    EXPECT_TRUE(Has(web[0], "._krtmp%27")) << web[0];
    // The cut block and its resend, then the rest at their offsets, then the end at the total.
    for (size_t i : {1u, 2u})
        EXPECT_TRUE(Has(web[i], "/ContinueUpload(uploadId=guid%27") && Has(web[i], ",fileOffset=%275242880%27)"))
            << web[i];
    EXPECT_TRUE(Has(web[3], ",fileOffset=%2710485760%27)")) << web[3];
    EXPECT_TRUE(Has(web[4], ",fileOffset=%2715728640%27)")) << web[4];
    EXPECT_TRUE(Has(web[5], "/FinishUpload(uploadId=guid%27") && Has(web[5], ",fileOffset=%2716778216%27)"))
        << web[5];
    // The upload id is a GUID with its dashes escaped, the same in every call.
    const size_t at = web[0].find("guid%27") + 7;
    const std::string guid = web[0].substr(at, web[0].find("%27", at) - at);
    EXPECT_EQ(guid.size(), 32u + 4 * 3) << guid;
    for (const std::string& w : web)
        EXPECT_TRUE(Has(w, guid)) << w;
    std::vector<std::string> items = ItemsUnder(h, "ITEM teamsite /");
    ASSERT_EQ(items.size(), 1u) << Join(items);
    EXPECT_TRUE(Has(items[0], "ITEM teamsite /t/big.bin 16778216 ")) << items[0];
    std::string back;
    ASSERT_TRUE(b.Download("/t/big.bin", back)) << b.Error();
    EXPECT_TRUE(back == data);

    // Abandoned after its first block: cancelled, the file as it was.
    ASSERT_TRUE(b.fs.OpenUpload(u"/t/big.bin", size, b.eErr, b.sErr)) << b.Error();
    ASSERT_TRUE(b.fs.UploadBuf(data.data(), 6000000, b.eErr, b.sErr)) << b.Error();
    EXPECT_TRUE(b.fs.CloseUpload(false, b.eErr, b.sErr));
    bool cancelled = false;
    for (const std::string& r : h.Requests())
        cancelled = cancelled || Has(r, "/CancelUpload(uploadId=guid%27");
    EXPECT_TRUE(cancelled);
    items = ItemsUnder(h, "ITEM teamsite /t/");
    ASSERT_EQ(items.size(), 1u) << Join(items);
    EXPECT_TRUE(Has(items[0], "ITEM teamsite /t/big.bin 16778216 ")) << items[0];

    // The move onto the path fails (the first PATCH put the old file aside): the old file gets
    // its name back.
    h.Fault("{\"kind\":\"status\",\"status\":400,\"method\":\"PATCH\",\"after\":1}");
    EXPECT_FALSE(b.Upload("/t/big.bin", Bytes(size, 5), 1 << 20));
    EXPECT_TRUE(Has(U8(b.sErr), "moving into destination path: ")) << b.Error();
    items = ItemsUnder(h, "ITEM teamsite /t/");
    ASSERT_EQ(items.size(), 1u) << Join(items);
    EXPECT_TRUE(Has(items[0], "ITEM teamsite /t/big.bin 16778216 ")) << items[0];
    ASSERT_TRUE(b.Download("/t/big.bin", back)) << b.Error();
    EXPECT_TRUE(back == data);

    // One byte less than 16 MiB is one request.
    h.Requests();
    ASSERT_TRUE(b.Upload("/t/edge.bin", Bytes(16777215, 1), 1 << 20)) << b.Error();
    for (const std::string& r : h.Requests())
        EXPECT_FALSE(Has(r, "/_api/web/")) << r;
}

TEST(OneDriveDiscovery, TheDrivesAndTheRootSiteBecomeChoices) {
    Harness h;
    ASSERT_TRUE(h.Start());
    h.Command("TOKEN disco-token unused-refresh");
    CNerList<OneDriveServiceInfo> services;
    DWORD e = 0;
    CStringW s;
    ASSERT_TRUE(OneDriveDiscoverDrives("disco-token", false, services, nullptr, e, s)) << U8(s);
    ASSERT_EQ(services.GetCount(), 2u);
    const std::string port = std::to_string(h.Port());
    const OneDriveServiceInfo& drive = services.GetHead();
    EXPECT_EQ(testutil::A(drive.endpointUri), "msdrive://127.0.0.1:" + port + "/_api/v2.0/me");
    EXPECT_EQ(drive.accountType, 2);
    EXPECT_EQ(testutil::A(drive.serviceName), "SharePoint/O365 Personal Drive");
    const OneDriveServiceInfo& site = services.GetTail();
    EXPECT_EQ(testutil::A(site.endpointUri), "msdrive://127.0.0.1:" + port + "/_api/v1.0/drive");
    EXPECT_EQ(testutil::A(site.capability), "RootSite");

    // A token the service refuses gives nothing usable: the personal default alone.
    CNerList<OneDriveServiceInfo> none;
    ASSERT_TRUE(OneDriveDiscoverDrives("refused", false, none, nullptr, e, s));
    ASSERT_EQ(none.GetCount(), 1u);
    EXPECT_EQ(testutil::A(none.GetHead().serviceName), "OneDrive Personal");
}

// What the service names goes on the page as text, and back in the link as one value each.
TEST(OneDriveDiscovery, TheServicePageEscapesWhatTheServiceNamed) {
    CNerList<OneDriveServiceInfo> services;
    OneDriveServiceInfo& s = services.GetAt(services.AddTail());
    s.capability = "MyFiles";
    s.apiVersion = "v2.0";
    s.serviceName = "<script>alert(1)</script>";
    s.endpointUri = "msdrive://h/_api/v2.0/me?x=1&krurl=evil' onclick='x";
    const std::string page = testutil::A(OneDriveServicePage(services));
    EXPECT_FALSE(Has(page, "<script>")) << page;
    EXPECT_TRUE(Has(page, "&lt;script&gt;alert(1)&lt;/script&gt; MyFiles v2.0")) << page;
    EXPECT_FALSE(Has(page, "' onclick")) << page;
    EXPECT_FALSE(Has(page, "&krurl=evil")) << page;
    EXPECT_TRUE(Has(
        page,
        "href='/choose_service?krurl=msdrive://h/_api/v2.0/me%3Fx%3D1%26krurl%3Devil&#39;+onclick%3D&#39;x"
        "&amp;endpoint=msdrive://h/_api/v2.0/me%3Fx%3D1%26krurl%3Devil&#39;+onclick%3D&#39;x'>"))
        << page;
}
