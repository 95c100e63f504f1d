// The gdrive2:// backend against the Drive v2 fake: levels listed one at a time (with paging,
// the latest of two titles, trashed and refused names left out), the cache of an unchanged
// account kept, native documents as shortcuts and export twins, uploads of each kind with
// conversion, downloads checked against the MD5, the request retries and the token refresh, and
// the copy, move and delete rules.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "krfilesys/tests/support/gdrive2_fake.h"

namespace {

using fstest::U8;
using g2test::Backend;
using g2test::Env;
using g2test::Targets;
using g2test::W;

constexpr const char* kDoc = "application/vnd.google-apps.document";
constexpr const char* kSheet = "application/vnd.google-apps.spreadsheet";
constexpr const char* kForm = "application/vnd.google-apps.form";

size_t ShortcutSize(const std::string& id, BYTE kind) {
    return static_cast<size_t>(NER::GoogleShortcutText(id.c_str(), kind).GetLength());
}

int Count(const std::vector<std::string>& v, const std::string& s) {
    return static_cast<int>(std::count(v.begin(), v.end(), s));
}

TEST(GDrive2Backend, ListsALevelAtATimeAndKeepsTheCacheOfAnUnchangedAccount) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/docs", "a.txt", "alpha");
    env.File("/docs", "x%2Fy", "slash");
    env.File("/docs", "dup", "older", 1700000000);
    env.File("/docs", "dup", "newer!", 1700000500);
    env.File("/docs", "dup", "old", 1700000100);
    env.fake.Command("DTRASHED /docs gone.txt 00");
    env.File("/docs/sub", "b.txt", "bravo!");
    env.Native("/docs", "Plan", kDoc);
    env.Native("/docs", "Survey", kForm);
    env.fake.Take();
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record("/docs"))) << U8(b.sErr);
    // Eight items in pages of three: the listing follows the absolute next links.
    const std::vector<std::string> expected = {"D sub",
                                               "F Plan.URL " + std::to_string(ShortcutSize("v2id0011", 0x20)),
                                               "F Survey.URL " +
                                                   std::to_string(ShortcutSize("v2id0012", 0xa0)),
                                               "F a.txt 5",
                                               "F dup 6",
                                               "F x_y 5"};
    EXPECT_EQ(b.List(""), expected);
    std::vector<std::string> lists;
    for (const auto& r : env.fake.Take())
        if (r.target.rfind("/drive/v2/files?", 0) == 0)
            lists.push_back(r.target);
    // The root level, then /docs in three pages.
    ASSERT_EQ(lists.size(), 4u);
    EXPECT_NE(lists[3].find("&pageToken=6"), std::string::npos) << lists[3];
    EXPECT_EQ(b.List("/sub"), (std::vector<std::string>{"F b.txt 6"}));
    EXPECT_EQ(b.List(""), expected);

    // Another connection of the unchanged account lists nothing again.
    env.fake.Take();
    Backend again;
    ASSERT_TRUE(again.Connect(env.Record("/docs"))) << U8(again.sErr);
    EXPECT_EQ(again.List("/sub"), (std::vector<std::string>{"F b.txt 6"}));
    EXPECT_EQ(Targets(env.fake.Take()), (std::vector<std::string>{"GET /drive/v2/about"}));

    // A change anywhere in the account drops the cached levels at the next connection.
    env.File("/docs/sub", "c.txt", "charlie");
    Backend fresh;
    ASSERT_TRUE(fresh.Connect(env.Record("/docs"))) << U8(fresh.sErr);
    EXPECT_EQ(fresh.List("/sub"), (std::vector<std::string>{"F b.txt 6", "F c.txt 7"}));
}

TEST(GDrive2Backend, NativeDocumentsAreShortcutsOrExportTwins) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.Native("/n", "Plan", kDoc);     // v2id0003
    env.Native("/n", "Budget", kSheet); // v2id0004
    env.Native("/n", "Survey", kForm);  // v2id0005
    Backend plain;
    ASSERT_TRUE(plain.Connect(env.Record("/n"))) << U8(plain.sErr);
    std::string body;
    // The shortcut is served whole from memory, with no request.
    ASSERT_EQ(plain.List("").size(), 3u);
    env.fake.Take();
    ASSERT_TRUE(plain.Download("/Plan.URL", body, 1 << 16)) << U8(plain.sErr);
    EXPECT_EQ(body,
              "[InternetShortcut]\nURL=https://" + env.DocsHost() + "/document/d/v2id0003/edit?usp=drivesdk");
    EXPECT_TRUE(Targets(env.fake.Take()).empty());
    // A native document is never overwritten through its shortcut.
    EXPECT_FALSE(plain.Upload("/Plan.URL", "x"));
    EXPECT_EQ(U8(plain.sErr), "native documents cannot be overwritten");

    Backend twins;
    ASSERT_TRUE(twins.Connect(env.Record("/n", true))) << U8(twins.sErr);
    // The document's export size comes from a HEAD; the spreadsheet's GET has no length (0).
    const std::vector<std::string> listed = twins.List("");
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0], "F Budget.xlsx 0");
    EXPECT_EQ(listed[1].rfind("F Plan.docx ", 0), 0u);
    EXPECT_NE(listed[1], "F Plan.docx 0");
    EXPECT_EQ(listed[2], "F Survey.unsupported 0");
    ASSERT_TRUE(twins.Download("/Plan.docx", body)) << U8(twins.sErr);
    EXPECT_EQ(body.substr(0, 23), "v2id0003|Plan|docx|v2id");
    EXPECT_EQ(listed[1], "F Plan.docx " + std::to_string(body.size()));
    ASSERT_TRUE(twins.Download("/Budget.xlsx", body)) << U8(twins.sErr);
    EXPECT_EQ(body.substr(0, 21), "v2id0004|Budget|xlsx|");
    EXPECT_FALSE(twins.Download("/Survey.unsupported", body));
    EXPECT_EQ(U8(twins.sErr), "this kind of document can't be exported");
    // Deleting a twin deletes the document: both entries leave the listing.
    ASSERT_TRUE(twins.fs.DeleteFile(u"/Plan.docx", twins.eErr, twins.sErr)) << U8(twins.sErr);
    EXPECT_EQ(twins.List(""), (std::vector<std::string>{"F Budget.xlsx 0", "F Survey.unsupported 0"}));
    EXPECT_EQ(plain.List(""),
              (std::vector<std::string>{"F Budget.URL " + std::to_string(ShortcutSize("v2id0004", 0x40)),
                                        "F Survey.URL " + std::to_string(ShortcutSize("v2id0005", 0xa0))}));
}

// The connections to the Docs host the fake took so far.
int DocsConnections(Env& env) {
    const std::string story = env.fake.Story({});
    int n = 0;
    for (size_t at = story.find("CONNECTION docs"); at != std::string::npos;
         at = story.find("CONNECTION docs", at + 1))
        ++n;
    return n;
}

TEST(GDrive2Backend, TheTransferConnectionIsKeptTenSecondsForItsHost) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.Native("/x", "Plan", kDoc);
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record("/x", true))) << U8(b.sErr);
    b.fs.m_tFixedNow = 1800000000;
    std::string body;
    ASSERT_TRUE(b.Download("/Plan.docx", body)) << U8(b.sErr);
    env.fake.Take();
    const int first = DocsConnections(env);
    EXPECT_EQ(first, 1);
    b.fs.m_tFixedNow += 9;
    ASSERT_TRUE(b.Download("/Plan.docx", body)) << U8(b.sErr);
    env.fake.Take();
    EXPECT_EQ(DocsConnections(env), first) << "reused within 10 seconds";
    b.fs.m_tFixedNow += 10;
    ASSERT_TRUE(b.Download("/Plan.docx", body)) << U8(b.sErr);
    env.fake.Take();
    EXPECT_EQ(DocsConnections(env), first + 1) << "idle for 10 seconds: a new connection";
}

TEST(GDrive2Backend, UploadsOfEachKindConvertOfficeFilesAndDownloadChecked) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/u", "keep", "k");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record("/u"))) << U8(b.sErr);
    const std::string small = g2test::Bytes(1000, 1), big = g2test::Bytes(0xa00000, 2),
                      below = g2test::Bytes(0xa00000 - 1, 3);
    env.fake.Take();
    ASSERT_TRUE(b.Upload("/small.bin", small)) << U8(b.sErr);
    ASSERT_TRUE(b.Upload("/below.bin", below)) << U8(b.sErr);
    // A chunk lost with its connection is sent again; one whose answer was lost is taken as
    // arrived by the session's state.
    env.fake.Fault(R"({"kind":"cut","method":"PUT","path":"upload_id"})");
    env.fake.Fault(R"({"kind":"cut_after","method":"PUT","path":"upload_id","skip":1})");
    ASSERT_TRUE(b.Upload("/big.bin", big)) << U8(b.sErr);
    std::vector<std::string> uploads;
    for (const auto& r : env.fake.Take())
        if (r.target.rfind("/upload/drive/v2/files", 0) == 0)
            uploads.push_back(r.method + " " + r.target.substr(0, r.target.find('&')));
    EXPECT_EQ(Count(uploads, "POST /upload/drive/v2/files?uploadType=multipart"), 2);
    EXPECT_EQ(Count(uploads, "POST /upload/drive/v2/files?uploadType=resumable"), 1);
    EXPECT_EQ(b.List(""), (std::vector<std::string>{"F below.bin 10485759", "F big.bin 10485760", "F keep 1",
                                                    "F small.bin 1000"}));
    // An overwrite below the session size is one media upload of the item.
    ASSERT_TRUE(b.Upload("/small.bin", "changed")) << U8(b.sErr);
    std::string body;
    ASSERT_TRUE(b.Download("/small.bin", body)) << U8(b.sErr);
    EXPECT_EQ(body, "changed");
    ASSERT_TRUE(b.Download("/big.bin", body)) << U8(b.sErr);
    EXPECT_TRUE(body == big);
    // A chunk the session holds short of its last byte is sent again.
    env.fake.Fault(R"({"kind":"short_chunk","method":"PUT","path":"upload_id"})");
    const std::string again = g2test::Bytes(0xa00000 + 7, 5);
    ASSERT_TRUE(b.Upload("/again.bin", again)) << U8(b.sErr);
    EXPECT_TRUE(b.sink.HasMessage("2:incomplete chunk upload: 5242878 vs 5242879"))
        << ::testing::PrintToString(b.sink.m_messages);
    ASSERT_TRUE(b.Download("/again.bin", body)) << U8(b.sErr);
    EXPECT_TRUE(body == again);
    // Bytes that do not hash as the listed MD5 fail the download.
    env.fake.Fault(R"({"kind":"wrong_md5","path":"/download/"})");
    EXPECT_FALSE(b.Download("/big.bin", body));
    EXPECT_EQ(b.eErr, 4u) << U8(b.sErr);

    // With the native presentation an office file below 50 MiB becomes a native document.
    Backend native;
    ASSERT_TRUE(native.Connect(env.Record("/u", true))) << U8(native.sErr);
    ASSERT_TRUE(native.Upload("/Budget.xlsx", g2test::Bytes(1 << 20))) << U8(native.sErr);
    ASSERT_TRUE(native.Upload("/Notes.txt", "plain")) << U8(native.sErr);
    bool converted = false;
    for (const std::string& item : env.Items()) {
        if (item.rfind("/u/Budget ", 0) == 0)
            converted = item == "/u/Budget -1 - " + std::string(kSheet);
        EXPECT_EQ(item.find("Budget.xlsx"), std::string::npos) << item;
    }
    EXPECT_TRUE(converted);
    // Its export twin is overwritten as a new revision of the document, converted again.
    ASSERT_TRUE(native.Upload("/Budget.xlsx", g2test::Bytes(2000))) << U8(native.sErr);
    int budgets = 0;
    for (const std::string& item : env.Items())
        budgets += item.rfind("/u/Budget ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(budgets, 1);
    const std::vector<std::string> listed = native.List("");
    EXPECT_EQ(Count(listed, "F Budget.xlsx 0"), 1) << ::testing::PrintToString(listed);
    EXPECT_EQ(Count(listed, "F Notes.txt 5"), 1);
}

TEST(GDrive2Backend, RetriesRateLimitsAndServerTroubleAndRefreshesAnExpiredToken) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/r", "f", "1");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record("/r"))) << U8(b.sErr);
    env.fake.Fault(
        R"({"kind":"status","status":429,"code":"rateLimitExceeded","message":"Rate Limit Exceeded","retry_after":20})");
    env.fake.Fault(R"({"kind":"status","status":503,"code":"backendError","message":"Backend Error"})");
    env.fake.Fault(
        R"({"kind":"status","status":403,"code":"userRateLimitExceeded","message":"User Rate Limit Exceeded"})");
    env.fake.Fault(R"({"kind":"cut","path":"/drive/v2/files?"})");
    env.fake.Command("EXPIRE");
    EXPECT_EQ(b.List(""), (std::vector<std::string>{"F f 1"}));
    EXPECT_TRUE(b.sink.HasMessage("Recovered the connection")) << ::testing::PrintToString(b.sink.m_messages);
    EXPECT_GE(b.clock.Now(), 20) << "the service's Retry-After is the least wait";

    // A 5xx other than 503 is the call's failure, and a reply too large to hold fails cleanly.
    env.fake.Fault(R"({"kind":"status","status":500,"message":"Internal"})");
    EXPECT_FALSE(b.fs.MakeFolder(u"/new", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 9u) << U8(b.sErr);
    EXPECT_NE(U8(b.sErr).find(", Internal"), std::string::npos) << U8(b.sErr);
    env.fake.Fault(R"({"kind":"oversize","path":"/drive/v2/files?"})");
    EXPECT_EQ(b.List("/new2")[0].rfind("failed", 0), 0u);
    Backend c;
    env.fake.Fault(R"({"kind":"oversize","path":"/drive/v2/about"})");
    EXPECT_FALSE(c.Connect(env.Record("/r")));
    EXPECT_NE(U8(c.sErr).find("too large"), std::string::npos) << U8(c.sErr);

    // A 401 on a request whose reply body the caller reads is kind 12 at once, without a repeat.
    std::string body;
    env.fake.Fault(R"({"kind":"status","status":401,"message":"Invalid Credentials","path":"/download/"})");
    EXPECT_FALSE(b.Download("/f", body));
    EXPECT_EQ(b.eErr, 12u) << U8(b.sErr);
    ASSERT_TRUE(b.Download("/f", body)) << U8(b.sErr);
    EXPECT_EQ(body, "1");
    // A service that keeps answering 503 is given up once the retry time is used up.
    env.fake.Fault(R"({"kind":"status","status":503,"message":"Backend Error","count":1000})");
    EXPECT_FALSE(b.fs.MakeFolder(u"/late", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 14u) << U8(b.sErr);
    EXPECT_TRUE(b.fs.m_bConnectionLost.load());
    env.fake.Command("CLEAR");

    // A refused refresh token asks for a new consent, kind 2.
    NER::GoogleDrive2ForgetAccessTokens();
    env.fake.Command("REVOKE");
    Backend d;
    EXPECT_FALSE(d.Connect(env.Record("/r")));
    EXPECT_EQ(d.eErr, 2u);
    EXPECT_EQ(U8(d.sErr).rfind("GetAccessToken: Saved Tokens rejected, re-Browse with new OAuth: ", 0), 0u)
        << U8(d.sErr);
}

TEST(GDrive2Backend, HostileNamesAreLeftOutWithAWarning) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/h/in", "ok", "1");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record("/h"))) << U8(b.sErr);
    ASSERT_EQ(b.List(""), (std::vector<std::string>{"D in"}));
    env.fake.Fault(R"({"kind":"hostile","path":"/drive/v2/files?"})");
    // "../x" becomes ".._x", an ordinary name; "." and ".." never become paths.
    EXPECT_EQ(b.List("/in"), (std::vector<std::string>{"F .._x 1", "F ok 1"}));
    NerFileInfo info;
    EXPECT_FALSE(b.fs.GetInfo(u"/in/..", info, b.eErr, b.sErr));
    int warnings = 0;
    for (const std::string& m : b.sink.m_messages)
        warnings += m.rfind("2:Google Drive item left out: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(warnings, 2) << ::testing::PrintToString(b.sink.m_messages);
}

TEST(GDrive2Backend, CopyAndMoveOntoAFileReplaceItOnlyOnceTheNewOneStands) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/c", "src", "source", 1700000300);
    env.File("/c", "dst", "old destination");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record("/c"))) << U8(b.sErr);
    ASSERT_EQ(b.List("").size(), 2u);
    // Onto itself: refused before any request.
    env.fake.Take();
    for (const bool move : {false, true}) {
        const bool ok = move ? b.fs.MoveFile(u"/src", u"/src", b.eErr, b.sErr)
                             : b.fs.CopyFileFs(u"/src", u"/src", b.eErr, b.sErr);
        EXPECT_FALSE(ok);
        EXPECT_EQ(b.eErr, 6u);
        EXPECT_NE(U8(b.sErr).find("source and destination are the same"), std::string::npos);
    }
    EXPECT_TRUE(Targets(env.fake.Take()).empty());
    // A failed copy leaves the old destination where it was.
    env.fake.Fault(R"({"kind":"status","status":400,"message":"Bad copy","path":"/copy"})");
    EXPECT_FALSE(b.fs.CopyFileFs(u"/src", u"/dst", b.eErr, b.sErr));
    std::string body;
    ASSERT_TRUE(b.Download("/dst", body)) << U8(b.sErr);
    EXPECT_EQ(body, "old destination");
    // A copy that stands replaces it: one item of the name, the source's content and time.
    ASSERT_TRUE(b.fs.CopyFileFs(u"/src", u"/dst", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.Download("/dst", body)) << U8(b.sErr);
    EXPECT_EQ(body, "source");
    std::vector<std::string> items = env.Items();
    EXPECT_EQ(items.size(), 3u) << ::testing::PrintToString(items);
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/dst", info, b.eErr, b.sErr));
    EXPECT_EQ(info.m_nModTime, 1700000300u);
    // A move onto a file: the same, and the source goes.
    env.File("/c", "other", "other");
    Backend m;
    ASSERT_TRUE(m.Connect(env.Record("/c"))) << U8(m.sErr);
    ASSERT_TRUE(m.fs.MoveFile(u"/other", u"/dst", m.eErr, m.sErr)) << U8(m.sErr);
    EXPECT_EQ(m.List(""), (std::vector<std::string>{"F dst 5", "F src 6"}));
    items = env.Items();
    EXPECT_EQ(items.size(), 3u) << ::testing::PrintToString(items);
}

TEST(GDrive2Backend, OnlyAnItemTheServiceNoLongerHasCountsAsDeleted) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/d", "keep", "k");
    env.File("/d", "gone", "g");
    env.fake.Command("DSHARED /d theirs 61");
    env.File("/d/full", "f", "f");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record("/d"))) << U8(b.sErr);
    ASSERT_EQ(b.List("").size(), 4u);
    ASSERT_EQ(b.List("/full").size(), 1u);
    // A server error: the delete fails and the item stays listed.
    env.fake.Fault(R"({"kind":"status","status":500,"message":"Internal","method":"DELETE"})");
    EXPECT_FALSE(b.fs.DeleteFile(u"/keep", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 9u) << U8(b.sErr);
    EXPECT_EQ(b.List(""), (std::vector<std::string>{"D full", "F gone 1", "F keep 1", "F theirs 1"}));
    // Not found: someone deleted it already; it leaves the listing.
    env.fake.Fault(R"({"kind":"status","status":404,"message":"File not found","method":"DELETE"})");
    ASSERT_TRUE(b.fs.DeleteFile(u"/gone", b.eErr, b.sErr)) << U8(b.sErr);
    // Someone else's file: the user's permission goes instead.
    env.fake.Take();
    ASSERT_TRUE(b.fs.DeleteFile(u"/theirs", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(Count(Targets(env.fake.Take()), "DELETE /drive/v2/files/v2id0005/permissions/perm-me"), 1);
    // A folder that holds an item is not deleted.
    EXPECT_FALSE(b.fs.DeleteFolder(u"/full", b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 21u);
    EXPECT_EQ(b.List(""), (std::vector<std::string>{"D full", "F keep 1"}));
    ASSERT_TRUE(b.fs.DeleteFile(u"/full/f", b.eErr, b.sErr)) << U8(b.sErr);
    ASSERT_TRUE(b.fs.DeleteFolder(u"/full", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(b.List(""), (std::vector<std::string>{"F keep 1"}));
    EXPECT_EQ(env.Items().size(), 3u) << "/d, /d/keep, and /d/gone that only the fault called gone";
}

TEST(GDrive2Backend, FoldersTimesAndFreeSpace) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.File("/t", "f", "12345");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record("/t"))) << U8(b.sErr);
    ASSERT_TRUE(b.fs.MakeFolder(u"/sub", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_FALSE(b.fs.m_bCreatedAlready);
    ASSERT_TRUE(b.fs.MakeFolder(u"/sub", b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_TRUE(b.fs.m_bCreatedAlready);
    EXPECT_FALSE(b.fs.MakeFolder(u"/f", b.eErr, b.sErr));
    EXPECT_FALSE(b.fs.MakeFolder(u"/none/x", b.eErr, b.sErr));
    EXPECT_EQ(U8(b.sErr), "create folder: parent folder doesn't exist");
    ASSERT_TRUE(b.fs.SetFileModTime(u"/f", 1600000000, 0, b.eErr, b.sErr)) << U8(b.sErr);
    NerFileInfo info;
    ASSERT_TRUE(b.fs.GetInfo(u"/f", info, b.eErr, b.sErr));
    EXPECT_EQ(info.m_nModTime, 1600000000u);
    EXPECT_EQ(std::string(info.m_sCkSumA.GetString()), "827CCB0EEA8A706C4C34A16891F84E7B");
    Backend again;
    env.File("/t", "g", "x");
    ASSERT_TRUE(again.Connect(env.Record("/t"))) << U8(again.sErr);
    ASSERT_TRUE(again.fs.GetInfo(u"/f", info, again.eErr, again.sErr));
    EXPECT_EQ(info.m_nModTime, 1600000000u) << "the service keeps the time";
    LONGLONG freeToCaller = 0, total = 0, free = 0;
    ASSERT_TRUE(b.fs.GetFreeDiskSpace(u"/", freeToCaller, total, free, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(total, 15LL << 30);
    EXPECT_EQ(free, total - 6);
}

TEST(GDrive2Backend, ADeepPathIsResolvedInBoundedRounds) {
    Env env;
    ASSERT_TRUE(env.Start());
    std::string deep;
    for (int i = 1; i <= 45; ++i)
        deep += "/l" + std::to_string(i);
    env.File(deep, "f", "deep");
    Backend b;
    ASSERT_TRUE(b.Connect(env.Record())) << U8(b.sErr);
    // 46 levels to fill: the first look-up stops after 41, which stay cached for the next.
    NerFileInfo info;
    EXPECT_FALSE(b.fs.GetInfo(W(deep + "/f"), info, b.eErr, b.sErr));
    EXPECT_EQ(b.eErr, 6u);
    EXPECT_EQ(U8(b.sErr), "cache depth exceeded");
    env.fake.Take();
    ASSERT_TRUE(b.fs.GetInfo(W(deep + "/f"), info, b.eErr, b.sErr)) << U8(b.sErr);
    EXPECT_EQ(info.m_nSize, 4);
    EXPECT_EQ(Targets(env.fake.Take()).size(), 5u);
}

TEST(GDrive2Backend, InstancesOfOneAccountRefreshTheTokenOnce) {
    Env env;
    ASSERT_TRUE(env.Start());
    env.fake.Take();
    Backend one, two;
    bool ok1 = false, ok2 = false;
    const KrConnectInfo record = env.Record();
    std::thread a([&] { ok1 = one.fs.Connect(record, &one.sink, one.eErr, one.sErr); });
    std::thread c([&] { ok2 = two.fs.Connect(record, &two.sink, two.eErr, two.sErr); });
    a.join();
    c.join();
    EXPECT_TRUE(ok1) << U8(one.sErr);
    EXPECT_TRUE(ok2) << U8(two.sErr);
    EXPECT_EQ(Count(Targets(env.fake.Take()), "POST /o/oauth2/token"), 1);
}

} // namespace
