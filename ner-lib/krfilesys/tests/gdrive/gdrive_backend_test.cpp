// The gdrive:// backend against the Drive fake of the cloud harness: the cache built, saved and
// refreshed, the operations, the four upload kinds and the resumed session, downloads checked
// against the item's MD5, the request retries and the token refresh.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/gdrive/GoogleTeamDriveFileSys.h"
#include "krfilesys/tests/support/gdrive_fake.h"
#include "portable/formats/ner-crypt.h"

namespace {

using gdtest::Backend;
using gdtest::Env;
using fstest::U8;
using Team = gdtest::BackendOf<NER::GoogleTeamDriveFileSys>;

// The size of a native document's stub (its ids are seven characters long in the fake).
size_t StubSize() {
    // Builds the stub with the backend's own function, so the expected sizes follow its text
    // instead of a fixed number. What counts in the id is its length, not its characters.
    NER::GoogleDriveItem item;
    item.id = "id00000";
    CStringA stub;
    CStringW ext;
    NER::GoogleNativeDocExtension("application/vnd.google-apps.document", item, stub, ext);
    return static_cast<size_t>(stub.GetLength());
}

// Reduces requests to method and path so that tests can compare them without the query. A target
// with no "?" is kept whole, because substr then runs to the end.
std::vector<std::string> Targets(const std::vector<s3test::Request>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs)
        out.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
    return out;
}

// Connects three times: with no cache, with the store already in memory, and with the saved file
// alone. The recorded requests show which source each connection worked from.
TEST(GDriveBackend, BuildsTheCacheOnceAndEveryRequestCarriesItsQuotaUser) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/docs", "a.txt", "alpha");
    env.File("/docs/sub", "b.txt", "bravo!");
    env.fake.Command("DNATIVE /docs Plan application/vnd.google-apps.document");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/docs"),
              (std::vector<std::string>{"D sub", "F Plan.gdoc " + std::to_string(StubSize()),
                                        "F a.txt 5"}));
    struct stat st {};
    ASSERT_EQ(::stat(env.CachePath().c_str(), &st), 0);
    // The cache and its backup hold the account's file names, so the two must be readable and
    // writable by their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((env.CachePath() + ".backup").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Takes the first value met as the reference and compares the later requests with it, so one
    // connection must keep a single quota user throughout.
    std::string quota;
    for (const auto& r : env.fake.Take()) {
        // Sign-in requests are passed over; the parameter is required on the others.
        if (r.target.rfind("/o/oauth2/", 0) == 0)
            continue;
        const size_t at = r.target.find("quotaUser=");
        ASSERT_NE(at, std::string::npos) << r.target;
        // "quotaUser=" is ten characters long and the value after it twenty. The size check after
        // the loop also fails if no request was seen at all.
        const std::string value = r.target.substr(at + 10, 20);
        if (quota.empty())
            quota = value;
        EXPECT_EQ(value, quota) << r.target;
    }
    EXPECT_EQ(quota.size(), 20u);

    // A second connection of the process works on the same store: only the changes feed.
    Backend again;
    // The record's path becomes the root of this connection, so /sub here is /docs/sub on the
    // drive.
    ASSERT_TRUE(again.Connect(env.Record("/docs"))) << U8(again.sErr);
    EXPECT_EQ(again.List(u"/sub"), (std::vector<std::string>{"F b.txt 6"}));
    EXPECT_EQ(Targets(env.fake.Take()), (std::vector<std::string>{"GET /drive/v3/changes"}));

    // A new process loads the file and refreshes it from its checkpoint.
    NER::GoogleDriveDropCacheStores();
    // Added after the last checkpoint was taken, so c.txt can reach the loaded cache only through
    // the changes feed.
    env.File("/docs", "c.txt", "charlie");
    Backend fresh;
    ASSERT_TRUE(fresh.Connect(env.Record("/docs"))) << U8(fresh.sErr);
    EXPECT_EQ(fresh.List(u""), (std::vector<std::string>{"D sub", "F Plan.gdoc " + std::to_string(StubSize()), "F a.txt 5", "F c.txt 7"}));
    for (const std::string& t : Targets(env.fake.Take()))
        EXPECT_NE(t, "GET /drive/v3/files") << "a loaded cache is not listed again";
}

// The listing's pages are asked for while the one before is still being put in the store: every
// page is asked for once and in order, a server error on a page asked for early starts the
// whole build over as it does on any page, and the cache ends whole.
TEST(GDriveBackend, TheCacheBuildReadsEveryPageOnceAndStartsOverAfterAServerError) {
    // The account's own drive and a team drive build their caches through the same loop.
    for (const bool team : {false, true}) {
        for (const bool fault : {false, true}) {
            SCOPED_TRACE(std::string(team ? "team drive, " : "own drive, ") +
                         (fault ? "a server error on the third page" : "no fault"));
            // A new environment for each of the four combinations, so that every one has to build
            // its cache from nothing.
            Env env;
            // The fake's page token is the position of the next item, so pages of three are asked
            // for with the tokens 3, 6 and 9.
            ASSERT_TRUE(env.Start({"--page-size", "3"}));
            if (team)
                env.fake.Ask("DTEAM Work", "TEAM ");
            const std::string folder = team ? "/@Work/d" : "/d";
            std::vector<std::string> expect;
            for (int i = 0; i < 10; ++i) {
                const std::string name = "f" + std::to_string(i);
                // Sizes run from 1 to 10, which makes a lost, doubled or swapped entry show in the
                // listing.
                env.File(folder, name, std::string(static_cast<size_t>(i + 1), 'x'));
                expect.push_back("F " + name + " " + std::to_string(i + 1));
            }
            // Drops the requests made while the files were set up; they would otherwise mix with
            // those of the build.
            env.fake.Take();
            if (fault)
                env.fake.Fault(
                    R"({"kind": "status", "status": 503, "message": "Backend Error", "path": "pageToken=6"})");
            Backend drive;
            Team teamDrive;
            if (team) {
                KrConnectInfo conn = env.Record();
                conn.m_sUrl = NerUtf8ToWide(
                    CStringA(("gteamdrive://127.0.0.1:" + std::to_string(env.fake.Port())).c_str()));
                ASSERT_TRUE(teamDrive.Connect(conn)) << U8(teamDrive.sErr);
                EXPECT_EQ(teamDrive.List(u"/Work/d"), expect);
            } else {
                ASSERT_TRUE(drive.Connect(env.Record())) << U8(drive.sErr);
                EXPECT_EQ(drive.List(u"/d"), expect);
            }
            // Eleven items (the folder and its files) in pages of three.
            std::vector<std::string> pages;
            for (const auto& r : env.fake.Take()) {
                // Counts listing requests alone; the changes feed and sign-in have other paths.
                if (r.target.rfind("/drive/v3/files?", 0) != 0)
                    continue;
                // A team drive's listing must name its drive and the own drive's must not, or the
                // build would read the wrong set of files.
                EXPECT_EQ(r.target.find("teamDriveId=") != std::string::npos, team) << r.target;
                const size_t at = r.target.find("pageToken=");
                // One character is enough while the tokens stay below 10. With more files or other
                // page sizes a token of 12 would be read as "1". The search is case-sensitive, so
                // the "nextPageToken" among the requested fields is not taken for a token.
                pages.push_back(at == std::string::npos ? "first" : r.target.substr(at + 10, 1));
            }
            const std::vector<std::string> whole = {"first", "3", "6", "9"};
            std::vector<std::string> want = whole;
            // With the fault, the three requests up to the failing page come first and then the
            // whole run again: first, 3, 6, first, 3, 6, 9. Token 9 is not asked for in the failed
            // run.
            if (fault)
                want.insert(want.begin(), {"first", "3", "6"});
            EXPECT_EQ(pages, want);
            EXPECT_EQ((team ? teamDrive.sink : drive.sink).HasMessage("start over after backend error"),
                      fault);
        }
    }
}

// A cache just built is on disk with its backup before the changes since the build began are
// read: a feed that fails then loses no build, and one that brings changes leaves the backup
// with the build and its older checkpoint, from which the feed brings the same changes again.
TEST(GDriveBackend, ABuiltCacheIsSavedWithItsBackupWhateverTheFeedAfterItBrings) {
    // Describes what the fake does around the changes feed, whether the connection then succeeds,
    // and whether file and backup end up equal.
    struct Case {
        const char* name;
        std::string fault;
        bool connects;
        bool backupIsTheFile; // else the file holds the changes the backup does not
    };
    const std::vector<Case> cases = {
        {"nothing changes", "", true, true},
        {"a file arrives after the listing",
         R"({"kind": "then", "path": "/drive/v3/files?", "folder": "/d", "name": "late", "hex": "6c617465"})",
         true, false},
        {"the feed refuses",
         R"({"kind": "status", "status": 400, "message": "Bad Request", "path": "/drive/v3/changes?"})",
         false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        ASSERT_TRUE(env.Start());
        env.File("/d", "one", "1");
        std::vector<std::string> want = {"F one 1"};
        if (!c.fault.empty())
            env.fake.Fault(c.fault);
        // The "then" fault adds a file once the listing has been answered, so only the feed can
        // deliver it. Its eight hex digits are four bytes, hence "F late 4", which sorts before
        // "one".
        if (c.fault.find("then") != std::string::npos)
            want.insert(want.begin(), "F late 4");
        {
            Backend b;
            EXPECT_EQ(b.Connect(env.Record()), c.connects) << U8(b.sErr);
            if (!c.connects)
                EXPECT_NE(U8(b.sErr).find("changes"), std::string::npos) << U8(b.sErr);
        }
        // Read after the connection's block has ended and before any new one, so these are the
        // files as this connection left them.
        const std::string file = testutil::ReadAll(env.CachePath());
        const std::string backup = testutil::ReadAll(env.CachePath() + ".backup");
        // Two empty files would compare as equal below, so both must have content first.
        ASSERT_FALSE(file.empty());
        ASSERT_FALSE(backup.empty());
        EXPECT_EQ(file == backup, c.backupIsTheFile);
        // A new process loads the file (or, without it, the backup) and is current through the
        // feed alone.
        for (const bool fromBackup : {false, true}) {
            // The file is tried first, as the second round deletes it. Both rounds expect the same
            // listing, although in the second case the backup was saved without the late file: its
            // older checkpoint makes the feed report that file again.
            SCOPED_TRACE(fromBackup ? "from the backup" : "from the file");
            // Without this the new connection would use the store in memory and neither file would
            // be read.
            NER::GoogleDriveDropCacheStores();
            if (fromBackup)
                std::filesystem::remove(env.CachePath());
            env.fake.Take();
            Backend fresh;
            ASSERT_TRUE(fresh.Connect(env.Record())) << U8(fresh.sErr);
            EXPECT_EQ(fresh.List(u"/d"), want);
            for (const std::string& t : Targets(env.fake.Take()))
                EXPECT_NE(t, "GET /drive/v3/files") << "a saved build is not listed again";
        }
    }
}

// Damages the primary file in several ways while the backup stays good, then spoils both. As long
// as the backup loads, no listing request may be sent and the primary must come back with its
// former content.
TEST(GDriveBackend, ADamagedCacheFileIsReplacedFromItsBackupAndALinkIsNeverRead) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/d", "one", "1");
    {
        Backend b;
        ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    }
    const std::string saved = testutil::ReadAll(env.CachePath());
    struct Case {
        const char* name;
        std::function<void()> damage;
        bool fromBackup;
    };
    const std::vector<Case> cases = {
        {"truncated primary", [&] { testutil::WriteAll(env.CachePath(), saved.substr(0, saved.size() / 2)); },
         true},
        {"primary without checkpoint", [&] { testutil::WriteAll(env.CachePath(), "[k:0:|q:0:|z<>]"); }, true},
        {"primary a link to a file of the right form",
         [&] {
             // The link leads to an exact copy of the good cache, so its content gives no ground
             // for refusing it: the file must be turned down for being a link.
             const std::string other = env.Profile().Path("elsewhere");
             testutil::WriteAll(other, saved);
             std::filesystem::remove(env.CachePath());
             std::filesystem::create_symlink(other, env.CachePath());
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed first, because writing through a link left in this place would change the file
        // it points to and leave the link standing.
        std::filesystem::remove(env.CachePath());
        testutil::WriteAll(env.CachePath(), saved);
        ::chmod(env.CachePath().c_str(), 0600);
        c.damage();
        // Comes after the damage, so that the next connection has to open the damaged file.
        NER::GoogleDriveDropCacheStores();
        env.fake.Take();
        Backend b;
        ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
        EXPECT_EQ(b.List(u"/d"), (std::vector<std::string>{"F one 1"}));
        for (const std::string& t : Targets(env.fake.Take()))
            EXPECT_NE(t, "GET /drive/v3/files") << "the backup is used, not the service";
        // The restored primary must be a regular file in place of the link, not the backup's
        // content written through it.
        EXPECT_FALSE(std::filesystem::is_symlink(env.CachePath()));
        EXPECT_EQ(testutil::ReadAll(env.CachePath()), saved);
    }
    // Neither file loads: the cache is built again from the service.
    testutil::WriteAll(env.CachePath(), "[");
    // With the backup empty as well there is nothing left to load, and connecting must still
    // succeed by reading the drive afresh.
    testutil::WriteAll(env.CachePath() + ".backup", "");
    NER::GoogleDriveDropCacheStores();
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/d"), (std::vector<std::string>{"F one 1"}));
}

// Checks which request carries the content for new and existing files on both sides of the size
// limit, then reads each upload back and compares its listed size and checksum.
TEST(GDriveBackend, UploadsOfEachKindDownloadAndRoundTrip) {
    Env env;
    ASSERT_TRUE(env.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    ASSERT_TRUE(b.fs.MakeFolder(u"/up", b.eErr, b.sErr)) << U8(b.sErr);
    struct Case {
        const char* name;
        size_t size;
        const char* request; // the request that carries the content
    };
    // The limit itself already uses a session: exactly this size goes by PUT, while one byte less
    // still goes by a single PATCH.
    const size_t big = static_cast<size_t>(NER::kGDriveResumableSize);
    const std::vector<Case> cases = {
        {"small new", 1000, "POST /upload/drive/v3/files"},
        {"small overwrite", 2000, "PATCH /upload/drive/v3/files/"},
        {"large new", big, "PUT /upload/session/"},
        {"large overwrite", big + 7, "PUT /upload/session/"},
        {"one below the resumable size", big - 1, "PATCH /upload/drive/v3/files/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string data = gdtest::Bytes(c.size, static_cast<int>(c.size % 7));
        // A "new" case takes the first five letters of its name, giving small.bin and large.bin.
        // The others write to small.bin, so the cases depend on their order: "small new" has to
        // run first, and "large overwrite" replaces a file of 2000 bytes.
        const std::string path = std::string("/up/") + (std::string(c.name).find("new") != std::string::npos
                                                            ? std::string(c.name).substr(0, 5) + ".bin"
                                                            : std::string("small.bin"));
        env.fake.Take();
        ASSERT_TRUE(b.Upload(path, data)) << U8(b.sErr);
        bool carried = false;
        for (const std::string& t : Targets(env.fake.Take()))
            carried = carried || t.rfind(c.request, 0) == 0;
        EXPECT_TRUE(carried) << env.fake.Story(env.fake.Take());
        std::string back;
        ASSERT_TRUE(b.Download(path, data.size(), back)) << U8(b.sErr);
        // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of content.
        EXPECT_TRUE(back == data);
        NerFileInfo info;
        ASSERT_TRUE(b.fs.GetInfo(NER::NerUtf8ToWide(CStringA(path.c_str())), info, b.eErr, b.sErr));
        EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(data.size()));
        CStringA md5 = NerMd5Hex(data.data(), static_cast<int>(data.size()));
        // The backend reports the checksum in capitals, so the computed one is brought to the same
        // form before the comparison.
        md5.MakeUpper();
        EXPECT_EQ(std::string(info.m_sCkSumA.GetString()), std::string(md5.GetString()));
    }
}

TEST(GDriveBackend, AResumableUploadCutMidwayGoesOnFromTheSessionsState) {
    Env env;
    ASSERT_TRUE(env.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    // Three full blocks of 0x500000 (5242880) bytes and a rest of 11, 15728651 bytes in all, so
    // the upload takes four content requests when nothing goes wrong.
    const std::string data = gdtest::Bytes(3 * 0x500000 + 11, 3);
    // The second block arrives and is kept, but its answer is lost with the connection.
    env.fake.Fault(R"({"kind": "cut_after", "method": "PUT", "path": "/upload/session/", "count": 1, "skip": 1})");
    ASSERT_TRUE(b.Upload("/big.bin", data)) << U8(b.sErr);
    std::vector<std::string> puts;
    for (const auto& r : env.fake.Take())
        if (r.method == "PUT")
            puts.push_back(r.Header("Content-Range"));
    EXPECT_EQ(puts, (std::vector<std::string>{"bytes 0-5242879/15728651", "bytes 5242880-10485759/15728651",
                                              "bytes */15728651", "bytes 10485760-15728639/15728651",
                                              "bytes 15728640-15728650/15728651"}));
    std::string back;
    ASSERT_TRUE(b.Download("/big.bin", data.size(), back)) << U8(b.sErr);
    EXPECT_TRUE(back == data);
}

// A small body is hashed as it arrives, a large one on the hashing thread: a wrong last byte
// fails either way, and the body itself comes back whole.
TEST(GDriveBackend, ADownloadThatDoesNotMatchItsChecksumFails) {
    Env env;
    ASSERT_TRUE(env.Start());
    // Three MiB and 17 bytes, so that the size is no round number and the last piece is a short
    // one. The pattern is computed, so each run uses the same content.
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>((i * 7919) >> 5);
    env.File("/", "f.txt", "the content");
    env.File("/", "large.bin", large);
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    for (const std::string& body : {std::string("the content"), large}) {
        const std::string path = body.size() < 100 ? "/f.txt" : "/large.bin";
        SCOPED_TRACE(path);
        // Set again for each body, since it spoils one answer: the download after the failed one
        // must succeed on the same connection.
        env.fake.Fault(R"({"kind": "wrong_md5", "method": "GET", "path": "alt=media"})");
        std::string back;
        EXPECT_FALSE(b.Download(path, body.size(), back));
        EXPECT_EQ(b.eErr, 4u);
        // The message names the checksum field, which tells this failure apart from a transfer
        // that broke off.
        EXPECT_NE(U8(b.sErr).find("md5Checksum"), std::string::npos) << U8(b.sErr);
        ASSERT_TRUE(b.Download(path, body.size(), back)) << U8(b.sErr);
        EXPECT_EQ(back, body);
    }
}

// Goes through the failures that are worth repeating, then those that are not, and last the
// expired token. In each case the recorded requests, the clock or the error kind show what the
// backend did.
TEST(GDriveBackend, RetriesRateLimitsServerErrorsAndRefreshesAnExpiredTokenOnce) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/", "f.txt", "x");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    struct Case {
        const char* name;
        std::string fault;
        std::string path; // the request that fails once and is sent again
    };
    const std::vector<Case> cases = {
        {"403 user rate limit",
         R"({"kind": "status", "status": 403, "code": "userRateLimitExceeded", "message": "User Rate Limit Exceeded", "path": "/changes?"})",
         "GET /drive/v3/changes"},
        {"403 rate limit",
         R"({"kind": "status", "status": 403, "code": "rateLimitExceeded", "message": "Rate Limit Exceeded", "path": "/about"})",
         "GET /drive/v3/about"},
        {"429", R"({"kind": "status", "status": 429, "code": "rateLimitExceeded", "message": "Too Many Requests", "path": "/about"})",
         "GET /drive/v3/about"},
        {"503", R"({"kind": "status", "status": 503, "message": "Backend Error", "path": "/about"})", "GET /drive/v3/about"},
        {"lost connection", R"({"kind": "cut", "path": "/about"})", "GET /drive/v3/about"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.fake.Take();
        env.fake.Fault(c.fault);
        LONGLONG a = 0, t = 0, f = 0;
        NerFileInfo info;
        // Two calls, because the faults lie on different requests: the free space is read from
        // /about, while the changes feed is read for GetInfo.
        EXPECT_TRUE(b.fs.GetFreeDiskSpace(u"/", a, t, f, b.eErr, b.sErr)) << U8(b.sErr);
        EXPECT_TRUE(b.fs.GetInfo(u"/f.txt", info, b.eErr, b.sErr)) << U8(b.sErr);
        const std::vector<std::string> sent = Targets(env.fake.Take());
        // Two means one failure and one repeat. A higher count would show needless retries, and a
        // count of one a call that succeeded without the request.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), c.path), 2) << env.fake.Story({});
    }
    // 429's Retry-After sets the wait.
    env.fake.Fault(R"({"kind": "status", "status": 429, "message": "Too Many Requests", "retry_after": 9, "path": "/about"})");
    // The wait is measured on the backend's test clock. It must advance by at least the nine
    // seconds asked for; a longer wait is accepted.
    const int64_t before = b.clock.Now();
    LONGLONG a = 0, t = 0, f = 0;
    ASSERT_TRUE(b.fs.GetFreeDiskSpace(u"/", a, t, f, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_GE(b.clock.Now() - before, 9);

    // A daily limit and a refused permission fail at once.
    env.fake.Fault(R"({"kind": "status", "status": 403, "code": "dailyLimitExceeded", "message": "Daily Limit Exceeded", "path": "/about"})");
    // The status is 403 as with the rate limits above, so the code in the reply decides: a daily
    // limit will not pass within a few retries.
    EXPECT_FALSE(b.fs.GetFreeDiskSpace(u"/", a, t, f, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 6u);

    // An expired access token is refreshed once, without a wait.
    env.fake.Take();
    env.fake.Command("EXPIRE");
    ASSERT_TRUE(b.fs.GetFreeDiskSpace(u"/", a, t, f, b.eErr, b.sErr)) << U8(b.sErr);
    // The exact sequence: the request refused for its token, one refresh, and the same request
    // again. A second refresh would add entries to the list.
    EXPECT_EQ(Targets(env.fake.Take()), (std::vector<std::string>{"GET /drive/v3/about", "POST /o/oauth2/token",
                                                                  "GET /drive/v3/about"}));
    // Once the grant is revoked the saved sign-in is rejected.
    env.fake.Command("EXPIRE");
    // The access token is expired as well, so that the backend has to use the grant and finds it
    // revoked.
    env.fake.Command("REVOKE");
    EXPECT_FALSE(b.fs.GetFreeDiskSpace(u"/", a, t, f, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 2u);
    EXPECT_EQ(U8(b.sErr).rfind("Saved Tokens rejected, re-Browse with new OAuth: ", 0), 0u) << U8(b.sErr);
    // The error text reaches the user and possibly a log, so it must quote neither the refresh
    // token nor the access token.
    EXPECT_EQ(U8(b.sErr).find("1//rt"), std::string::npos);
    EXPECT_EQ(U8(b.sErr).find("ya29"), std::string::npos);
}

TEST(GDriveBackend, RefusedNamesAreLeftOutAndAnOversizedReplyFails) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/", "ok.txt", "ok");
    // Set before connecting, so the refused names arrive with the listing that builds the cache.
    // The connection must still succeed: a bad name costs its own entry, not the whole drive.
    env.fake.Fault(R"({"kind": "hostile", "method": "GET", "path": "/drive/v3/files?fields=nextPageToken"})");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    // "a/b" is kept as "a_b"; "", ".." and "../x" (shown as ".._x") cannot be listed as they stand.
    EXPECT_EQ(b.List(u""), (std::vector<std::string>{"F .._x 1", "F a_b 1", "F ok.txt 2"}));
    EXPECT_TRUE(b.sink.HasMessage("left out")) << "each refused name is told";
    NerFileInfo info;
    // The name ".." must not be found either; a lookup that knew it would let a path climb out of
    // its folder.
    EXPECT_FALSE(b.fs.GetInfo(u"/..", info, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 17u);

    // A reply larger than the backend accepts has to end in an error of its own kind instead of
    // being read without limit.
    env.fake.Fault(R"({"kind": "oversize", "path": "/about"})");
    LONGLONG a = 0, t = 0, f = 0;
    EXPECT_FALSE(b.fs.GetFreeDiskSpace(u"/", a, t, f, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 9u) << U8(b.sErr);
}

// Refuses the copy and then the move, and checks that the destination keeps its old content. After
// that both run without a fault, followed by a move that also changes the folder and the name.
TEST(GDriveBackend, CopyAndMoveOntoAFileReplaceItOnlyOnceTheNewOneStands) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/", "src.txt", "new content");
    env.File("/", "dst.txt", "old");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        // The two operations use different requests: a copy goes to a path with /copy, a move is a
        // PATCH on the item. Each fault is aimed at its own.
        env.fake.Fault(move ? R"({"kind": "status", "status": 400, "message": "Bad Request", "method": "PATCH"})"
                            : R"({"kind": "status", "status": 400, "message": "Bad Request", "path": "/copy"})");
        EXPECT_FALSE(move ? b.fs.MoveFile(u"/src.txt", u"/dst.txt", b.eErr, b.sErr)
                          : b.fs.CopyFileFs(u"/src.txt", u"/dst.txt", b.eErr, b.sErr));
        std::string back;
        ASSERT_TRUE(b.Download("/dst.txt", 3, back)) << U8(b.sErr);
        EXPECT_EQ(back, "old") << "a failed request leaves the destination";
    }
    ASSERT_TRUE(b.fs.CopyFileFs(u"/src.txt", u"/dst.txt", b.eErr, b.sErr)) << U8(b.sErr);
    // One dst.txt of 11 bytes, the length of "new content". Drive allows two files of one name in
    // a folder, so a replaced file that was not removed would show up as a second entry.
    EXPECT_EQ(b.List(u""), (std::vector<std::string>{"F dst.txt 11", "F src.txt 11"}));
    ASSERT_TRUE(b.fs.MoveFile(u"/src.txt", u"/dst.txt", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u""), (std::vector<std::string>{"F dst.txt 11"}));
    ASSERT_TRUE(b.fs.MakeFolder(u"/f", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.MoveFile(u"/dst.txt", u"/f/renamed.txt", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/f"), (std::vector<std::string>{"F renamed.txt 11"}));
    std::vector<std::string> fakeSide = env.fake.Objects();
    // The service is counted as well as the cache: the folder and the renamed file remain, and no
    // replaced dst.txt is left behind.
    EXPECT_EQ(fakeSide.size(), 2u);
}

// A native document has no bytes of its own to download, so the backend offers a small text that
// refers to it. The test covers that text and the refusal to write over it.
TEST(GDriveBackend, NativeDocumentsShowAsStubsAndAreNeverOverwritten) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.fake.Command("DNATIVE / Budget application/vnd.google-apps.spreadsheet");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    const std::vector<std::string> listed = b.List(u"");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].rfind("F Budget.gsheet ", 0), 0u);
    env.fake.Take();
    std::string stub;
    ASSERT_TRUE(b.Download("/Budget.gsheet", 0, stub)) << U8(b.sErr);
    EXPECT_NE(stub.find("\"resource_id\": \"document:"), std::string::npos) << stub;
    // The stub is made locally from the item's data, so reading it must send no content request.
    for (const std::string& t : Targets(env.fake.Take()))
        EXPECT_EQ(t.find("alt=media"), std::string::npos);
    EXPECT_FALSE(b.Upload("/Budget.gsheet", "x"));
    EXPECT_EQ(U8(b.sErr), "will not overwrite Google Drive native document");
}

TEST(GDriveBackend, FreeSpaceFollowsTheQuota) {
    Env env;
    ASSERT_TRUE(env.Start());
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    struct Case {
        long long limit, usage, total, free;
    };
    // With a limit of 1000 and 400 used, 600 are free. A limit of -1 stands for none, so the total
    // is the largest 64-bit value and the usage is still taken off. With 400 used of 100 the free
    // space is 0, not -300.
    for (const Case& c : {Case{1000, 400, 1000, 600}, Case{-1, 400, INT64_MAX, INT64_MAX - 400}, Case{100, 400, 100, 0}}) {
        env.fake.Command("DQUOTA " + std::to_string(c.limit) + " " + std::to_string(c.usage));
        LONGLONG a = 0, t = 0, f = 0;
        ASSERT_TRUE(b.fs.GetFreeDiskSpace(u"/", a, t, f, b.eErr, b.sErr)) << U8(b.sErr);
        EXPECT_EQ(t, c.total);
        EXPECT_EQ(f, c.free);
        EXPECT_EQ(a, c.free);
    }
}

// Monitoring reports what the changes feed brings after it was started, for the chosen folder.
TEST(GDriveBackend, ChangesMadeElsewhereReachTheMonitor) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/w", "keep.txt", "k");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    ASSERT_TRUE(b.fs.StartMonitoring(u"/w", b.eErr, b.sErr));
    // Added after StartMonitoring; keep.txt was there before and must not be reported.
    env.File("/w", "new.txt", "n");
    CNerList<ChangedItem> changes;
    ASSERT_TRUE(b.fs.GetChangedItems(changes, b.eErr, b.sErr)) << U8(b.sErr);
    std::vector<std::string> got;
    for (POSITION pos = changes.GetHeadPosition(); pos != nullptr;) {
        const ChangedItem& c = changes.GetNext(pos);
        got.push_back(std::to_string(c.m_nKind) + " " + U8(c.m_sPath));
    }
    // The path is relative to the monitored folder: /new.txt, not /w/new.txt. Comparing the whole
    // list also shows that the one change is reported once.
    EXPECT_EQ(got, (std::vector<std::string>{"0 /new.txt"}));
    ASSERT_TRUE(b.fs.StopMonitoring(b.eErr, b.sErr));
    // After the stop a query is an error, not an empty list, so a caller cannot mistake an ended
    // watch for a quiet folder.
    EXPECT_FALSE(b.fs.GetChangedItems(changes, b.eErr, b.sErr));
    EXPECT_EQ(U8(b.sErr), "not monitoring");
}

} // namespace
