// The gteamdrive:// backend against the Drive fake: team drives as root folders, one cache per
// team drive, the team drive parameters on every request, the operations and transfers inside a
// team drive, and the refusals (other team drive, same source and destination).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/gdrive/GoogleTeamDriveFileSys.h"
#include "krfilesys/tests/support/gdrive_fake.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/winfs_test_util.h"
#include "portable/formats/ner-stream.h"

namespace {

using fstest::U8;
using gdtest::Env;
using Team = gdtest::BackendOf<NER::GoogleTeamDriveFileSys>;

// Keeps the account's record as the environment gives it and replaces its URL alone, so the same
// sign-in is used under the gteamdrive scheme at the fake's port.
KrConnectInfo TeamRecord(const Env& env, const std::string& path = "") {
    KrConnectInfo conn = env.Record();
    conn.m_sUrl = NerUtf8ToWide(CStringA(("gteamdrive://127.0.0.1:" + std::to_string(env.fake.Port()) + path).c_str()));
    return conn;
}

// Reduces requests to method and path, so that tests can compare them without the parameters. A
// target without a question mark is kept whole, because find then returns npos and substr takes
// everything.
std::vector<std::string> Paths(const std::vector<s3test::Request>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs)
        out.push_back(r.method + " " + r.target.substr(0, r.target.find('?')));
    return out;
}

TEST(GTeamDrivePath, SplitsIntoTheTeamDriveAndThePathInsideIt) {
    // The order of this list matters: two drives are called "Sales", and a path can reach just the
    // first of them, 0AT1.
    CNerList<GoogleTeamDrive> drives;
    for (const auto& [id, name] : std::vector<std::pair<const char*, const char16_t*>>{
             {"0AT1", u"Sales"}, {"0AT2", u"Team B"}, {"0AT3", u"Sales"}}) {
        GoogleTeamDrive d;
        d.id = id;
        d.name = name;
        drives.AddTail(d);
    }
    struct Case {
        const char16_t* rel;
        const char* id;
        const char16_t* inner;
    };
    const Case cases[] = {
        {u"", "", u""},                      // the root of the file system
        {u"/", "", u""},                     // no name
        {u"/Sales", "0AT1", u""},            // the top folder; the first of two of that name
        {u"/Sales/", "0AT1", u""},           // a trailing slash names the same folder
        {u"/Sales/a/b.txt", "0AT1", u"/a/b.txt"},
        {u"/Team B/x", "0AT2", u"/x"},       // a name with a space
        {u"/sales/x", "", u"/x"},            // case counts
        {u"/Nowhere/x", "", u"/x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(CStringW(c.rel)));
        // An unknown name gives an empty id but still the inner path, "/x" for "/Nowhere/x".
        // Whether a drive was found is therefore told by teamDriveId, not by the path.
        const GoogleTeamDrivePath p = NER::GoogleTeamDriveSplitPath(c.rel, drives);
        EXPECT_EQ(std::string(p.teamDriveId.GetString()), c.id);
        EXPECT_EQ(U8(p.path), U8(CStringW(c.inner)));
    }
}

TEST(GTeamDrivePath, TheTeamDrivesReplyIsReadInOnePass) {
    // The drives and the next token are compared for replies that read well. For the others an
    // empty error means that the text is left open and the failure alone counts.
    struct Case {
        const char* json;
        bool ok;
        const char* drives; // "id=name;" of each read
        const char* next;
        const char* error;
    };
    // Unknown keys are passed over whatever they hold, as the nested "extra" shows. An incomplete
    // search fails the reply although a well-formed drive follows it. The last two replies break
    // off after a complete drive, which must not pass for a short but whole list.
    const Case cases[] = {
        {R"({"nextPageToken":"p2","teamDrives":[{"id":"0AT1","name":"A","kind":"drive#teamDrive"},{"id":"0AT2","name":"B \u00e9"}]})",
         true, "0AT1=A;0AT2=B \xc3\xa9;", "p2", ""},
        {R"({"teamDrives":[],"extra":{"deep":[1,2,{"x":null}]}})", true, "", "", ""},
        {R"({"incompleteSearch":true,"teamDrives":[{"id":"0AT1","name":"A"}]})", false, "", "", "incomplete search flag set"},
        {R"({"teamDrives":[{"id":"0AT1","name":"A"})", false, "", "", ""},
        {R"({"teamDrives":[{"id":"0AT1","name":"A"},)", false, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // Declared before the stream that is given its address, so that it outlives the stream.
        CStringA body(c.json);
        NER::CNerStreamPtr in;
        NER::NerOpenStringReadStream(&body, in);
        NER::GoogleTeamDriveList list;
        DWORD e = 0;
        CStringW s;
        const bool ok = NER::GoogleTeamDriveListReader(list, *in, e, s);
        EXPECT_EQ(ok, c.ok) << U8(s);
        if (!ok) {
            if (*c.error) {
                EXPECT_EQ(U8(s), c.error);
            }
            // The list of a failed read may be partly filled, so its contents are not looked at.
            continue;
        }
        std::string got;
        for (POSITION pos = list.teamDrives.GetHeadPosition(); pos != nullptr;) {
            const GoogleTeamDrive& d = list.teamDrives.GetNext(pos);
            got += std::string(d.id.GetString()) + "=" + U8(d.name) + ";";
        }
        EXPECT_EQ(got, c.drives);
        EXPECT_EQ(std::string(list.nextPageToken.GetString()), c.next);
    }
}

TEST(GTeamDriveBackend, TeamDrivesAreTheRootFoldersAndHostileNamesAreLeftOut) {
    Env env;
    // Two drives to a page, so that the four drives made below need a second page and the page
    // token is really followed.
    ASSERT_TRUE(env.Start({"--page-size", "2"}));
    // "Alpha" is made twice on purpose: names of team drives need not be unique, and the listing
    // must show both.
    for (const char* name : {"Alpha", "Beta", "Alpha", "Gamma"})
        ASSERT_FALSE(env.fake.Ask(std::string("DTEAM ") + name, "TEAM ").empty());
    env.fake.Fault(R"({"kind": "hostile", "path": "/drive/v3/teamdrives"})");
    Team b;
    ASSERT_TRUE(b.Connect(TeamRecord(env))) << U8(b.sErr);
    // The message is there before anything was listed, so connecting already reads the team drives
    // and meets the fault.
    EXPECT_TRUE(b.sink.HasMessage("Google team drive left out: \"../x\"")) << "a refused name is told at level 2";
    // Throws away the requests made while connecting; the count of pages below covers the listing
    // alone.
    env.fake.Take();
    EXPECT_EQ(b.List(u""), (std::vector<std::string>{"D Alpha", "D Alpha", "D Beta", "D Gamma"}));
    int pages = 0;
    for (const auto& r : env.fake.Take())
        pages += r.target.rfind("/drive/v3/teamdrives", 0) == 0 ? 1 : 0;
    EXPECT_EQ(pages, 2) << "four team drives in pages of two, read once by the listing";

    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(U8(info.m_sName), "Root");
    EXPECT_TRUE(info.m_bFolder);
    EXPECT_EQ(info.m_nVolFlags & 2u, 2u);
    ASSERT_TRUE(b.fs.GetInfo(u"/Beta", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(info.m_bFolder);

    struct Refusal {
        const char16_t* path;
        DWORD kind;
    };
    // The first path differs from "Beta" by case, the second names no drive, and in the third ".."
    // is taken as a drive name like any other and not resolved. All three end in the same error,
    // with or without a path behind the name.
    for (const Refusal& r : {Refusal{u"/beta/x", 17u}, Refusal{u"/Delta", 17u}, Refusal{u"/../x", 17u}}) {
        SCOPED_TRACE(U8(CStringW(r.path)));
        // Cleared for each row, so that the number compared below comes from this call and not
        // from the one before.
        b.eErr = 0;
        EXPECT_FALSE(b.fs.GetInfo(r.path, info, b.eErr, b.sErr));
        EXPECT_EQ(b.eErr, r.kind);
        EXPECT_EQ(U8(b.sErr), "Wrong or empty team drive");
    }
    LONGLONG a = 0, t = 0, f = 0;
    b.eErr = 0;
    EXPECT_FALSE(b.fs.GetFreeDiskSpace(u"/Beta", a, t, f, b.eErr, b.sErr));
    EXPECT_EQ(U8(b.sErr), "Not implemented");
    EXPECT_EQ(b.eErr, 6u);
}

TEST(GTeamDriveBackend, EachTeamDriveHasItsOwnCacheAndEveryRequestNamesTheTeamDrive) {
    Env env;
    ASSERT_TRUE(env.Start());
    // The replies are the ids of the new drives, needed further down for the names of the cache
    // files.
    const std::string one = env.fake.Ask("DTEAM One", "TEAM "), two = env.fake.Ask("DTEAM Two", "TEAM ");
    env.File("/@One/docs", "a.txt", "alpha");
    env.File("/@Two", "b.txt", "bravo!");
    env.File("/mine", "c.txt", "in the account's own drive");
    env.fake.Command("DNATIVE /@One/docs Plan application/vnd.google-apps.document");
    Team b;
    ASSERT_TRUE(b.Connect(TeamRecord(env))) << U8(b.sErr);
    env.fake.Take();
    // The stub's text contains the item's id, so its size depends on the length of that id. A
    // seven-character id, as long as those the fake gives out, yields the size the listing has to
    // show.
    const size_t stub = [] {
        NER::GoogleDriveItem item;
        item.id = "id00000";
        CStringA body;
        CStringW ext;
        NER::GoogleNativeDocExtension("application/vnd.google-apps.document", item, body, ext);
        return static_cast<size_t>(body.GetLength());
    }();
    EXPECT_EQ(b.List(u"/One/docs"), (std::vector<std::string>{"F Plan.gdoc " + std::to_string(stub), "F a.txt 5"}));
    EXPECT_EQ(b.List(u"/Two"), (std::vector<std::string>{"F b.txt 6"}));
    for (const auto& r : env.fake.Take()) {
        EXPECT_NE(r.target.find("supportsTeamDrives=true"), std::string::npos) << r.target;
        // The prefixes end in the question mark, so they match listings and the changes feed but
        // not requests for a single file by its id, which need no corpora parameter here.
        if (r.target.rfind("/drive/v3/files?", 0) == 0 || r.target.rfind("/drive/v3/changes?", 0) == 0) {
            EXPECT_NE(r.target.find("corpora=teamDrive"), std::string::npos) << r.target;
        }
    }
    // The file is named after the drive's id and the account's key, root0, so neither two drives
    // nor two accounts share one. It must be readable and writable by its owner alone.
    for (const std::string& id : {one, two}) {
        const std::string path = env.Profile().Path("GoogleTeamDriveCache/" + id + "-root0.gdcache");
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(env.CachePath())) << "the account's own cache is not built";

    // What others change reaches the cache through the team drive's changes feed alone.
    env.File("/@One/docs", "new.txt", "news");
    // A change in the account's own drive, made together with the one in the team drive: it must
    // neither show in the listing nor cause a request.
    env.File("/mine", "d.txt", "not in a team drive");
    EXPECT_EQ(b.List(u"/One/docs"),
              (std::vector<std::string>{"F Plan.gdoc " + std::to_string(stub), "F a.txt 5", "F new.txt 4"}));
    // One request in total: the folder comes out of the cache, brought up to date by a single read
    // of the feed, without listing the drive again.
    EXPECT_EQ(Paths(env.fake.Take()), (std::vector<std::string>{"GET /drive/v3/changes"}));

    // A stub comes out whole and in order through a buffer shorter than it.
    ASSERT_TRUE(b.fs.OpenDownload(u"/One/docs/Plan.gdoc", stub, b.eErr, b.sErr)) << U8(b.sErr);
    std::string got;
    // The end of the download is a successful call that returns 0 bytes, not an error. Since the
    // buffer takes 7 bytes and has no terminating null, each piece is appended by its count.
    for (;;) {
        char buf[7];
        DWORD n = 0;
        ASSERT_TRUE(b.fs.DownloadBuf(buf, sizeof buf, n, b.eErr, b.sErr)) << U8(b.sErr);
        if (n == 0)
            break;
        got.append(buf, n);
    }
    ASSERT_TRUE(b.fs.CloseDownload(true, b.eErr, b.sErr));
    // The expected text is built from the id the service really gave the document, so the whole
    // stub is compared and not just its length.
    NER::GoogleDriveItem item;
    item.id = env.fake.Ask("FINDID /@One/docs/Plan", "ID ").c_str();
    CStringA body;
    CStringW ext;
    NER::GoogleNativeDocExtension("application/vnd.google-apps.document", item, body, ext);
    EXPECT_EQ(got, std::string(body.GetString()));
}

TEST(GTeamDriveBackend, OperationsInsideATeamDriveReachTheServiceAndTheCacheAtOnce) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.fake.Ask("DTEAM Work", "TEAM ");
    env.fake.Ask("DTEAM Other", "TEAM ");
    env.File("/@Other", "o.txt", "other");
    Team b;
    ASSERT_TRUE(b.Connect(TeamRecord(env))) << U8(b.sErr);
    // Each step from here on works on what the one before left, with no wait in between. A cache
    // that did not take up its own changes at once would fail the next call with a missing path.
    ASSERT_TRUE(b.fs.MakeFolder(u"/Work/dir", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.Upload("/Work/dir/small.txt", "small body")) << U8(b.sErr);     // multipart
    ASSERT_TRUE(b.Upload("/Work/dir/small.txt", "replaced body!")) << U8(b.sErr); // media
    const std::string big = gdtest::Bytes(10485760, 3);
    ASSERT_TRUE(b.Upload("/Work/dir/big.bin", big)) << U8(b.sErr);                // resumable
    std::string back;
    ASSERT_TRUE(b.Download("/Work/dir/big.bin", big.size(), back)) << U8(b.sErr);
    // Compared as a plain bool, so a mismatch does not print ten megabytes twice.
    EXPECT_TRUE(back == big);
    ASSERT_TRUE(b.fs.CopyFileFs(u"/Work/dir/small.txt", u"/Work/copy.txt", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.MoveFile(u"/Work/copy.txt", u"/Work/dir/moved.txt", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.SetFileModTime(u"/Work/dir/moved.txt", 1600000000, 0, b.eErr, b.sErr)) << U8(b.sErr);
    // Both small files are 14 bytes long, the length of "replaced body!": the copy was made from
    // the second upload, not from the 10 bytes of the first.
    EXPECT_EQ(b.List(u"/Work/dir"),
              (std::vector<std::string>{"F big.bin 10485760", "F moved.txt 14", "F small.txt 14"}));
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/Work/dir/moved.txt", info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(info.m_nModTime, 1600000000u);
    ASSERT_TRUE(b.fs.DeleteFile(u"/Work/dir/big.bin", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(u"/Work/dir"), (std::vector<std::string>{"F moved.txt 14", "F small.txt 14"}));

    // The state of the service itself, as a check that does not go through the cache. Each line is
    // cut at its second space, which leaves the path and the size; folders have size -1, and "%40"
    // is the encoded "@".
    std::vector<std::string> objects = env.fake.Objects();
    for (std::string& o : objects)
        o = o.substr(0, o.find(' ', o.find(' ') + 1));
    EXPECT_EQ(objects, (std::vector<std::string>{"/%40Other/o.txt 5", "/%40Work/dir -1", "/%40Work/dir/moved.txt 14",
                                                 "/%40Work/dir/small.txt 14"}));

    // Refusals: nothing is sent for them.
    env.fake.Take();
    struct Refusal {
        bool move;
        const char16_t* from;
        const char16_t* to;
        DWORD kind;
        const char* text;
    };
    // Two kinds of error are told apart: 17 when a path names no known team drive, 6 when the
    // paths are understood but the operation is refused. The texts of copy and move differ, down
    // to the capital in "Cannot", and are compared exactly.
    const Refusal refusals[] = {
        {false, u"/Work/dir/small.txt", u"/Other/small.txt", 6, "Cannot copy file on different team drive"},
        {true, u"/Work/dir/small.txt", u"/Other/small.txt", 6, "cannot copy file on different team drive"},
        {false, u"/Nope/a", u"/Work/a", 17, "Wrong or empty team drive of source path"},
        {true, u"/Work/dir/small.txt", u"/Nope/a", 17, "Wrong or empty team drive of destination path"},
        {false, u"/Work/dir/small.txt", u"/Work/dir/small.txt", 6, "copy file: source and destination are the same"},
        {true, u"/Work/dir/small.txt", u"/Work/dir/small.txt", 6, "move file: source and destination are the same"},
        {false, u"/Work/dir/small.txt", u"/Work/dir", 6, "copy file: have folder at destination"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.text);
        b.eErr = 0;
        const bool ok = r.move ? b.fs.MoveFile(r.from, r.to, b.eErr, b.sErr) : b.fs.CopyFileFs(r.from, r.to, b.eErr, b.sErr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(b.eErr, r.kind);
        EXPECT_EQ(U8(b.sErr), r.text);
        // The loop also accepts that nothing was sent, as a refusal decided from the paths alone
        // needs no refresh.
        for (const std::string& p : Paths(env.fake.Take()))
            EXPECT_EQ(p, "GET /drive/v3/changes") << "only the refresh is sent";
    }
    // After all the refusals the source is still there, the failed moves included.
    EXPECT_EQ(b.List(u"/Work/dir"), (std::vector<std::string>{"F moved.txt 14", "F small.txt 14"}));
}

TEST(GTeamDriveBackend, ACopyOntoAFileThatFailsLeavesThatFileAndADamagedDownloadFails) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.fake.Ask("DTEAM Work", "TEAM ");
    env.File("/@Work", "src.txt", "source");
    env.File("/@Work", "dst.txt", "destination");
    Team b;
    ASSERT_TRUE(b.Connect(TeamRecord(env))) << U8(b.sErr);
    ASSERT_EQ(b.List(u"/Work"), (std::vector<std::string>{"F dst.txt 11", "F src.txt 6"}));
    // One fault for each operation: "copy" fails the request whose path contains "/copy", and
    // "PATCH" fails the move by its method. Either way the request is refused with status 400.
    for (const char* what : {"copy", "PATCH"}) {
        SCOPED_TRACE(what);
        env.fake.Fault(std::string(R"({"kind": "status", "status": 400, "code": "badRequest", )") +
                       (std::string(what) == "copy" ? R"("path": "/copy"})" : R"("method": "PATCH"})"));
        const bool ok = std::string(what) == "copy" ? b.fs.CopyFileFs(u"/Work/src.txt", u"/Work/dst.txt", b.eErr, b.sErr)
                                                   : b.fs.MoveFile(u"/Work/src.txt", u"/Work/dst.txt", b.eErr, b.sErr);
        EXPECT_FALSE(ok);
        // Both the entry and the content of the destination are checked: a version that removed
        // the destination before the replacement stood would lose it here.
        EXPECT_EQ(b.List(u"/Work"), (std::vector<std::string>{"F dst.txt 11", "F src.txt 6"}));
        std::string data;
        ASSERT_TRUE(b.Download("/Work/dst.txt", 11, data)) << U8(b.sErr);
        EXPECT_EQ(data, "destination");
    }
    // The replacement stands first; the old destination goes after it.
    ASSERT_TRUE(b.fs.CopyFileFs(u"/Work/src.txt", u"/Work/dst.txt", b.eErr, b.sErr)) << U8(b.sErr);
    // Drive allows several files of one name in a folder, so an old destination left behind would
    // show as a second "dst.txt" of 11 bytes.
    EXPECT_EQ(b.List(u"/Work"), (std::vector<std::string>{"F dst.txt 6", "F src.txt 6"}));
    std::string data;
    ASSERT_TRUE(b.Download("/Work/dst.txt", 6, data)) << U8(b.sErr);
    EXPECT_EQ(data, "source");

    // The reply carries a checksum that does not fit the body, so the transfer has to be reported
    // as failed even though the length asked for is the right one.
    env.fake.Fault(R"({"kind": "wrong_md5", "path": "alt=media"})");
    EXPECT_FALSE(b.Download("/Work/src.txt", 6, data));
    EXPECT_EQ(b.eErr, 4u) << U8(b.sErr);
}

TEST(GTeamDriveBackend, TheHarnessFaultsInsideATeamDrive) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.fake.Ask("DTEAM Work", "TEAM ");
    env.File("/@Work", "f.txt", "x");
    Team b;
    ASSERT_TRUE(b.Connect(TeamRecord(env))) << U8(b.sErr);
    // A server error while the cache is built starts the build over; a rate limit waits for
    // its Retry-After; an expired token is refreshed once. Each time the listing comes whole.
    struct Case {
        const char* name;
        std::string fault;
        std::string again; // the request sent twice
    };
    // The order counts. The first fault waits for a listing of files, which is sent while there is
    // no cache yet, so it has to come before any other look; the later ones hit the changes feed,
    // which a built cache reads.
    const std::vector<Case> cases = {
        {"503 during the build", R"({"kind": "status", "status": 503, "message": "Backend Error", "path": "/drive/v3/files?"})",
         "GET /drive/v3/files"},
        {"429 with Retry-After",
         R"({"kind": "status", "status": 429, "message": "Too Many Requests", "retry_after": 7, "path": "/changes?"})",
         "GET /drive/v3/changes"},
        {"lost connection", R"({"kind": "cut", "path": "/changes?"})", "GET /drive/v3/changes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.fake.Take();
        env.fake.Fault(c.fault);
        // The wait is measured on the backend's clock, the one its Retry-After has to move by at
        // least 7 seconds.
        const int64_t before = b.clock.Now();
        EXPECT_EQ(b.List(u"/Work"), (std::vector<std::string>{"F f.txt 1"}));
        const std::vector<std::string> sent = Paths(env.fake.Take());
        // At least two, the failed request and its repeat. A build that starts over may send more,
        // so the exact count is left open.
        EXPECT_GE(std::count(sent.begin(), sent.end(), c.again), 2) << env.fake.Story({});
        if (c.fault.find("retry_after") != std::string::npos) {
            EXPECT_GE(b.clock.Now() - before, 7);
        }
    }
    env.fake.Take();
    env.fake.Command("EXPIRE");
    EXPECT_EQ(b.List(u"/Work"), (std::vector<std::string>{"F f.txt 1"}));
    // The whole course of an expired token: the feed request is turned down, the token is
    // refreshed once, and the same request goes out again.
    EXPECT_EQ(Paths(env.fake.Take()), (std::vector<std::string>{"GET /drive/v3/changes", "POST /o/oauth2/token",
                                                                "GET /drive/v3/changes"}));

    // Hostile names in a page of the team drive are left out; an oversized reply fails.
    env.fake.Fault(R"({"kind": "hostile", "path": "/drive/v3/files?"})");
    // Both copies of the cache have to go, the store in memory and the files on disk. With either
    // left, the next look would not list the drive and the fault would never be met.
    NER::GoogleDriveDropCacheStores();
    std::filesystem::remove_all(env.Profile().Path("GoogleTeamDriveCache"));
    // "a/b" is kept as "a_b"; "", ".." and "../x" (shown as ".._x") cannot be listed as they stand.
    EXPECT_EQ(b.List(u"/Work"), (std::vector<std::string>{"F .._x 1", "F a_b 1", "F f.txt 1"}));
    EXPECT_TRUE(b.sink.HasMessage("left out")) << "a refused name is told";
    // Here the failure itself is the point: neither its number nor its text is compared.
    env.fake.Fault(R"({"kind": "oversize", "path": "/changes?"})");
    b.eErr = 0;
    NerFileInfo info;
    EXPECT_FALSE(b.fs.GetInfo(u"/Work/f.txt", info, b.eErr, b.sErr));

    // A resumable session whose block arrived but whose answer was lost goes on from the
    // session's state: the file arrives once, whole.
    const std::string big = gdtest::Bytes(10485760 + 5, 1);
    // The fault takes a PUT that the service has already stored. Sending that block again from the
    // start, or skipping past it, would change the length or the bytes, which the download below
    // would show.
    env.fake.Fault(R"({"kind": "cut_after", "method": "PUT"})");
    ASSERT_TRUE(b.Upload("/Work/big.bin", big)) << U8(b.sErr);
    std::string back;
    ASSERT_TRUE(b.Download("/Work/big.bin", big.size(), back)) << U8(b.sErr);
    EXPECT_TRUE(back == big);
}

TEST(GTeamDriveBackend, TheChangesOfATeamDriveReachItsMonitor) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.fake.Ask("DTEAM Work", "TEAM ");
    env.File("/@Work/watched", "a.txt", "a");
    Team b;
    ASSERT_TRUE(b.Connect(TeamRecord(env))) << U8(b.sErr);
    CNerList<NER::ChangedItem> changes;
    // Asking before monitoring has started is an error and not an empty list, and it is one again
    // after StopMonitoring.
    EXPECT_FALSE(b.fs.GetChangedItems(changes, b.eErr, b.sErr));
    EXPECT_EQ(U8(b.sErr), "not monitoring");
    // This look brings the cache up to date with "a.txt" before monitoring starts, so that file is
    // no change afterwards.
    ASSERT_TRUE(b.List(u"/Work/watched").size() == 1);
    ASSERT_TRUE(b.fs.StartMonitoring(u"/Work/watched", b.eErr, b.sErr)) << U8(b.sErr);
    env.File("/@Work/watched", "b.txt", "b");
    env.File("/@Work/elsewhere", "c.txt", "c");
    ASSERT_TRUE(b.fs.GetChangedItems(changes, b.eErr, b.sErr)) << U8(b.sErr);
    std::vector<std::string> paths;
    for (POSITION pos = changes.GetHeadPosition(); pos != nullptr;)
        paths.push_back(U8(changes.GetNext(pos).m_sPath));
    // The path is relative to the watched folder, "/b.txt" and not "/watched/b.txt". The file
    // added to the neighbouring folder came through the same feed but is not reported.
    EXPECT_EQ(paths, (std::vector<std::string>{"/b.txt"}));
    ASSERT_TRUE(b.fs.StopMonitoring(b.eErr, b.sErr));
    EXPECT_FALSE(b.fs.GetChangedItems(changes, b.eErr, b.sErr));
}

// What a copy from a local file costs on the service, the time set after it included: a new
// file below the resumable size is one upload request carrying the source's time, and the time
// the copy sets afterwards costs only the changes feed; an overwrite and a large file send what
// their forms need. Each time is read back from the service itself.
TEST(GTeamDriveBackend, ACopiedFileReachesTheServiceWithItsTimeInItsOneUploadRequest) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.fake.Ask("DTEAM Work", "TEAM ");
    Team b;
    ASSERT_TRUE(b.Connect(TeamRecord(env))) << U8(b.sErr);
    // The first listing builds the cache. Without it the requests of the build would be counted
    // among those of the first copy.
    ASSERT_EQ(b.List(u"/Work"), std::vector<std::string>{});
    localtest::Tree tree;
    winfstest::Connected local(tree);
    struct Case {
        const char* name;
        size_t size;
        DWORD time;
        std::vector<std::string> sent; // all but the changes feed, in order
    };
    // The rows build on each other: the second "new.txt" meets the file of the first row and so
    // becomes an overwrite, with its time in a request of its own. For the large file the two
    // entries are the opening of the session and its blocks; no separate request for the time
    // follows.
    const Case cases[] = {
        {"new.txt", 4096, 1600000000, {"POST /upload/drive/v3/files"}},
        {"empty.txt", 0, 1600000100, {"POST /upload/drive/v3/files"}},
        // An overwrite streams the body alone: the time follows it.
        {"new.txt", 5000, 1600000200, {"PATCH /upload/drive/v3/files/", "PATCH /drive/v3/files/"}},
        {"big.bin", 10485760, 1600000300, {"POST /upload/drive/v3/files", "PUT /upload/session/"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument varies with the size, 4096 % 7 = 1 and 5000 % 7 = 2, so the
        // overwrite differs from the first body in more than its length.
        tree.File(c.name, gdtest::Bytes(c.size, static_cast<int>(c.size % 7)));
        // The two values are the access and the modification time; both are set, so the source has
        // a known time before the copy reads it.
        const struct utimbuf when {c.time, c.time};
        ASSERT_EQ(::utime(tree.Path(c.name).c_str(), &when), 0);
        env.fake.Take();
        LONGLONG length = static_cast<LONGLONG>(c.size);
        const CStringW to = CStringW(u"/Work/") + NerUtf8ToWide(CStringA(c.name));
        ASSERT_TRUE(NER::KrCopyFileToFs(&local.fs, winfstest::Connected::Rel(c.name), &b.fs, to, length, b.eErr,
                                        b.sErr))
            << U8(b.sErr);
        std::vector<std::string> sent;
        for (const auto& r : env.fake.Take()) {
            std::string what = r.method + " " + r.target.substr(0, r.target.find('?'));
            // The feed is read as often as the copy needs it, and that number is not under test,
            // so these requests are dropped.
            if (what == "GET /drive/v3/changes")
                continue;
            // Ids and sessions vary: the road is what counts.
            for (const char* road : {"/upload/drive/v3/files/", "/drive/v3/files/", "/upload/session/"})
                if (what.find(road) != std::string::npos)
                    what = what.substr(0, what.find(road) + std::string(road).size());
            // Several blocks sent in a row to one session count as one entry. Any other request is
            // kept even when it repeats, so a second upload of the same file would show.
            if (sent.empty() || sent.back() != what || what.find("/upload/session/") == std::string::npos)
                sent.push_back(what);
        }
        EXPECT_EQ(sent, c.sent);
        // Asked of the service first, and only then through the backend: a time that had reached
        // nothing but the cache would pass the second check but not this one.
        EXPECT_EQ(env.fake.Ask(std::string("DTIME /@Work/") + c.name, "TIME "), std::to_string(c.time));
        NerFileInfo info;
        ASSERT_TRUE(b.fs.GetInfo(to, info, b.eErr, b.sErr)) << U8(b.sErr);
        EXPECT_EQ(info.m_nModTime, c.time);
        EXPECT_EQ(info.m_nSize, static_cast<LONGLONG>(c.size));
    }

    // An upload that no copy opened carries no time of an earlier file: the service gives its own.
    ASSERT_TRUE(b.Upload("/Work/plain.txt", "plain")) << U8(b.sErr);
    // The last copy set 1600000300; the fake's own time here shows that it was not carried over
    // into this upload.
    EXPECT_EQ(env.fake.Ask("DTIME /@Work/plain.txt", "TIME "), "1700000000");
}

// Setting a time reads the changes feed first, so what another client did to the file since
// decides whether a request is needed: a time it changed is set again, one it set to the wanted
// value already is left, and a look sees the other client's time.
TEST(GTeamDriveBackend, ATimeAnotherClientChangedIsSeenBeforeTheTimeIsSet) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.fake.Ask("DTEAM Work", "TEAM ");
    env.File("/@Work", "a.txt", "alpha");
    Team b;
    ASSERT_TRUE(b.Connect(TeamRecord(env))) << U8(b.sErr);
    ASSERT_EQ(b.List(u"/Work"), std::vector<std::string>{"F a.txt 5"});
    ASSERT_TRUE(b.fs.SetFileModTime(u"/Work/a.txt", 1600000000, 0, b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_EQ(env.fake.Ask("DTIME /@Work/a.txt", "TIME "), "1600000000");
    // A null "otherSets" means that nobody touched the file between two rows.
    struct Case {
        const char* what;
        const char* otherSets; // by another client, before the call
        DWORD wanted;
        bool patched;
    };
    // Each row starts from the time the row before left. Row two finds 1500000000 in place of
    // 1600000000 and has to send a PATCH, although the cache last saw the wanted value. Row three
    // finds 1650000000 already set and sends none, although the cache last saw another value.
    const Case cases[] = {
        {"the same time again", nullptr, 1600000000, false},
        {"another client moved it away", "1500000000", 1600000000, true},
        {"another client set the wanted time", "1650000000", 1650000000, false},
        {"a new time", nullptr, 1660000000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.otherSets != nullptr)
            env.fake.Ask(std::string("DTIME /@Work/a.txt ") + c.otherSets, "TIME ");
        env.fake.Take();
        ASSERT_TRUE(b.fs.SetFileModTime(u"/Work/a.txt", c.wanted, 0, b.eErr, b.sErr)) << U8(b.sErr);
        // The lists are compared in order, so the read of the feed must come before the PATCH, and
        // the PATCH must go to this file's id.
        std::vector<std::string> expected = {"GET /drive/v3/changes"};
        if (c.patched)
            expected.push_back("PATCH /drive/v3/files/" + env.fake.Ask("FINDID /@Work/a.txt", "ID "));
        EXPECT_EQ(Paths(env.fake.Take()), expected);
        EXPECT_EQ(env.fake.Ask("DTIME /@Work/a.txt", "TIME "), std::to_string(c.wanted));
    }
    // With a number the command sets the time on the service, as another client would; without
    // one, as above, it just reads it.
    env.fake.Ask("DTIME /@Work/a.txt 1400000000", "TIME ");
    NerFileInfo seen;
    ASSERT_TRUE(b.fs.GetInfo(u"/Work/a.txt", seen, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(seen.m_nModTime, 1400000000u);
}

// The cache file follows the changes others make: up to 100 changes read from the feed leave it
// as it was, the 101st has it written, and what is written is the store with all of them.
TEST(GTeamDriveBackend, TheCacheFileIsWrittenOnceMoreThanAHundredChangesCameIn) {
    Env env;
    ASSERT_TRUE(env.Start());
    const std::string team = env.fake.Ask("DTEAM Work", "TEAM ");
    env.fake.Command("DFILL 1 /@Work");
    Team b;
    ASSERT_TRUE(b.Connect(TeamRecord(env))) << U8(b.sErr);
    ASSERT_EQ(b.List(u"/Work"), std::vector<std::string>{"D fill"});
    const std::string path = env.Profile().Path("GoogleTeamDriveCache/" + team + "-root0.gdcache");
    // Counts the files from what is on disk: the bytes are loaded into a store of its own, so the
    // backend's store in memory has no part in the answer. A file that cannot be read, or that
    // lacks the folder, gives -1, distinct from the 0 of an empty folder.
    auto filesInTheFile = [&]() -> int {
        NER::GoogleDriveCacheStore store;
        CStringA bytes;
        DWORD e = 0;
        CStringW s;
        NER::GoogleDriveItem folder;
        CNerList<NerFileInfo> children;
        if (!NER::GoogleDriveReadCacheFile(NerUtf8ToWide(CStringA(path.c_str())), bytes, e, s) || !store.LoadFromBytes(bytes, e, s) ||
            !store.LookupPath(team.c_str(), u"/fill/f0000", folder, e, s) ||
            !store.ListChildren(folder, children, nullptr, e, s))
            return -1;
        return static_cast<int>(children.GetCount());
    };
    // Building the cache writes the file at once, with the single file there was.
    ASSERT_EQ(filesInTheFile(), 1);
    struct Step {
        int added;        // files another client adds before the next look
        int inTheFile;    // files the cache file holds after it
    };
    // Traced from one file: 100 more are not written, so the disk still has 1. One more makes 101
    // changes and all are written, 1 + 101 = 102. The count then starts again: 50 stay unwritten,
    // and with the next 51 it is 101 once more, so the disk gets 102 + 101 = 203.
    const Step steps[] = {{100, 1}, {1, 102}, {50, 102}, {51, 203}};
    int listed = 1;
    for (const Step& st : steps) {
        SCOPED_TRACE(st.added);
        env.fake.Command("DFILL " + std::to_string(st.added) + " /@Work");
        listed += st.added;
        // The listing has every added file at each step, 101, 102, 152 and 203: the file on disk
        // may lag behind, the store in memory may not.
        EXPECT_EQ(b.List(u"/Work/fill/f0000").size(), static_cast<size_t>(listed));
        EXPECT_EQ(filesInTheFile(), st.inTheFile);
    }
}

} // namespace
