// The Drive item cache store: path look-ups, inserts and updates with their monitor records, the
// cache file read back by an independent reader, damaged and foreign files, a save killed midway.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/core/KrChangedItem.h"
#include "krfilesys/gdrive/GoogleDriveCache.h"
#include "krfilesys/tests/support/fs_test_util.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_peer.h"
#include "portable/tests/support/test_util.h"

namespace {

using namespace NER;
using fstest::U8;

// Builds one item, with the folder flag choosing the MIME type, size and checksum together: a
// folder gets size -1 and an empty checksum, a file gets size 3 and a fixed checksum. Both times
// are equal and the same in each item, so a row that wants a modified item changes modifiedTime
// alone.
GoogleDriveItem Item(const char* id, const char16_t* name, std::vector<CStringA> parents, bool folder = false) {
    GoogleDriveItem it;
    it.id = id;
    it.name = name;
    it.parents = std::move(parents);
    it.mimeType = folder ? "application/vnd.google-apps.folder" : "text/plain";
    it.modifiedTime = it.createdTime = "2020-01-02T03:04:05.000Z";
    it.size = folder ? -1 : 3;
    it.md5Checksum = folder ? "" : "900150983cd24fb0d6963f7d28e17f72";
    return it;
}

// Folds both outcomes into one string, the id found or "fail", the error code and its text, so
// that a table row needs a single expected value. The root id is fixed, so a store must hold an
// item "R" before a path can resolve.
std::string Lookup(const GoogleDriveCacheStore& store, const char16_t* path) {
    GoogleDriveItem out;
    DWORD e = 0;
    CStringW s;
    if (!store.LookupPath("R", path, out, e, s))
        return "fail " + std::to_string(e) + ": " + U8(s);
    return out.id.GetString();
}

// The insertion order matters: a1 goes in before a2 under the same folder with the same name, and
// the look-up of "/a" expects a1. The item named ".." must be accepted here, since the tests check
// that it is counted and saved but not reachable by path.
void Fill(GoogleDriveCacheStore& store) {
    DWORD e = 0;
    CStringW s;
    for (const GoogleDriveItem& it :
         {Item("R", u"", {}, true), Item("D", u"docs", {"R"}, true), Item("a1", u"a", {"R"}), Item("a2", u"a", {"R"}),
          Item("f", u"f.txt", {"D"}), Item("dot", u"..", {"R"})})
        ASSERT_TRUE(store.InsertItem(it, e, s)) << U8(s);
}

TEST(GDriveCache, PathsResolveByExactNameThroughFirstLinkedChildren) {
    GoogleDriveCacheStore store;
    Fill(store);
    // The empty path is the root itself, while "/" and a trailing slash leave an empty component
    // and fail with 6. Names that differ only in case do not match. The number in the text tells
    // two cases of 17 apart: 1 for a path without its leading slash, 2 for a name not found below
    // the root.
    const struct {
        const char16_t* path;
        const char* expect;
    } rows[] = {
        {u"", "R"},
        {u"/docs/f.txt", "f"},
        {u"/a", "a1"},
        {u"/A", "fail 17: item not found (2)"},
        {u"docs", "fail 17: item not found (1)"},
        {u"/", "fail 6: empty path component in path '/'"},
        {u"/docs/", "fail 6: empty path component in path '/docs/'"},
        {u"/..", "fail 17: item not found (2)"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Lookup(store, row.path), row.expect) << U8(row.path);

    // An update moves the item to the end of its folder's list; the other "a" is found first.
    DWORD e = 0;
    CStringW s;
    // The item passed equals the one Fill inserted, so the changed answer for "/a" comes from its
    // place in the list and not from its data.
    ASSERT_TRUE(store.UpdateItem("R", Item("a1", u"a", {"R"}), e, s));
    EXPECT_EQ(Lookup(store, u"/a"), "a2");
    // Inserting an id again replaces it and does not leave its earlier copy listed.
    ASSERT_TRUE(store.InsertItem(Item("f", u"f2.txt", {"D"}), e, s));
    CNerList<NerFileInfo> kids;
    GoogleDriveItem docs;
    // ListChildren takes the folder's item rather than its id, so the folder is fetched first.
    ASSERT_TRUE(store.GetItem("D", docs, e, s));
    ASSERT_TRUE(store.ListChildren(docs, kids, nullptr, e, s));
    // A count of one shows that the entry for f.txt went away when the same id was inserted as
    // f2.txt; a stale entry would make it two.
    ASSERT_EQ(kids.GetCount(), 1u);
    EXPECT_EQ(U8(kids.GetHead().m_sName), "f2.txt");
    // A refused name is never listed.
    GoogleDriveItem root;
    ASSERT_TRUE(store.GetItem("R", root, e, s));
    ASSERT_TRUE(store.ListChildren(root, kids, nullptr, e, s));
    for (POSITION pos = kids.GetHeadPosition(); pos != nullptr;)
        EXPECT_NE(U8(kids.GetNext(pos).m_sName), "..");
    // A removed folder's children stay by id but no longer by path.
    store.RemoveItem("R", Item("D", u"docs", {"R"}, true));
    // The item f still names D as its parent, but the path needs "docs" under the root, and that
    // step now fails.
    EXPECT_TRUE(store.GetItem("f", docs, e, s));
    EXPECT_EQ(Lookup(store, u"/docs/f2.txt"), "fail 17: item not found (2)");
}

// Each row puts the item's earlier state in a fresh store, adds one monitor, applies the update
// and compares the recorded changes as "kind path" strings. In these rows kind 3 marks a path that
// went away, 4 one that appeared and 2 a change in place.
TEST(GDriveCache, MonitorsRecordWhatAnUpdateChanged) {
    DWORD e = 0;
    CStringW s;
    const struct {
        const char* what;
        GoogleDriveItem before, after;
        // Order counts, with the lost path before the new one. In the first row the parents go
        // from P1, P2 to P2, P3: P1 gives "3 /p1/x", P3 gives "4 /p3/x", and P2, present on both
        // sides, gives nothing. An update that leaves no parents records nothing.
        std::vector<std::string> expect;
    } rows[] = {
        {"moved between folders", Item("x", u"x", {"P1", "P2"}), Item("x", u"x", {"P2", "P3"}), {"3 /p1/x", "4 /p3/x"}},
        {"renamed", Item("x", u"old", {"P1"}), Item("x", u"new", {"P1"}), {"3 /p1/old", "4 /p1/new"}},
        {"modified", Item("x", u"x", {"P1"}), [] {
             // Only the modified time differs from the earlier state, so the name and folder stay
             // and a single change of kind 2 is expected.
             GoogleDriveItem it = Item("x", u"x", {"P1"});
             it.modifiedTime = "2021-01-01T00:00:00.000Z";
             return it;
         }(),
         {"2 /p1/x"}},
        {"no parents", Item("x", u"x", {"P1"}), Item("x", u"y", {}), {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        GoogleDriveCacheStore store;
        // The three folders have names that differ from their ids in case, so the expected "/p1/x"
        // shows that recorded paths are built from names.
        for (const GoogleDriveItem& it : {Item("R", u"", {}, true), Item("P1", u"p1", {"R"}, true),
                                          Item("P2", u"p2", {"R"}, true), Item("P3", u"p3", {"R"}, true), row.before})
            ASSERT_TRUE(store.InsertItem(it, e, s));
        // The monitor joins after the inserts, so its list holds only what the update below
        // records.
        GoogleDriveMonitor m;
        m.id = 0;
        store.m_monitors.AddTail(m);
        ASSERT_TRUE(store.UpdateItem("R", row.after, e, s));
        std::vector<std::string> got;
        // The changes are read from the monitor held in the store's list, not from the local m
        // that was added to it.
        for (POSITION pos = store.m_monitors.GetHead().changes.GetHeadPosition(); pos != nullptr;) {
            const ChangedItem& c = store.m_monitors.GetHead().changes.GetNext(pos);
            got.push_back(std::to_string(c.m_nKind) + " " + U8(c.m_sPath));
        }
        EXPECT_EQ(got, row.expect);
    }
}

// Gives the saved form as plain bytes. The stream is closed before the bytes are copied out, and a
// failed close fails the test just as a failed save does.
std::string Save(const GoogleDriveCacheStore& store) {
    CStringA bytes;
    CNerStreamPtr out;
    NerOpenStringWriteStream(&bytes, out);
    DWORD e = 0;
    CStringW s;
    EXPECT_TRUE(store.SaveToStream(*out, e, s));
    EXPECT_TRUE(out->Close(e, s));
    return std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength()));
}

// The file read by the stream reader, or (fromBytes) by the in-place reader of the whole file.
std::string LoadText(const std::string& bytes, GoogleDriveCacheStore& store, bool fromBytes = false) {
    // The length is passed along, so a zero byte in damaged input would not cut the text short.
    // The read stream is given a pointer to this string, so the string is declared outside the
    // stream's scope and outlives it.
    CStringA text(bytes.data(), static_cast<int>(bytes.size()));
    DWORD e = 0;
    CStringW s;
    bool ok = false;
    if (fromBytes) {
        ok = store.LoadFromBytes(text, e, s);
    } else {
        CNerStreamPtr in;
        NerOpenStringReadStream(&text, in);
        ok = store.LoadFromDisk(*in, e, s);
    }
    if (!ok)
        return "fail " + std::to_string(e) + ": " + U8(s);
    // For the store made by Fill with checkpoint 7 and quota user qu1 this gives "ok 7 qu1 6", the
    // last number being the item count.
    return "ok " + std::string(store.GetCheckpoint().GetString()) + " " + store.GetQuotaUser().GetString() + " " +
           std::to_string(store.ItemCount());
}

// Each row goes through both readers and must give the same result from each. A bare "fail"
// accepts any error, while a longer expectation must match in full, code and text included.
TEST(GDriveCache, TheFileLoadsBackAndDamagedFormsDoNot) {
    GoogleDriveCacheStore store;
    Fill(store);
    store.SetCheckpoint("7");
    store.SetQuotaUser("qu1");
    const std::string saved = Save(store);
    // A text field is written as name, byte count and value, as in "q:3:qu1|". The rows show that
    // an unknown field "w" is passed over, that a newline may stand before a record, and that an
    // id alone makes an item, while a missing checkpoint or a record without an id fails the load.
    const struct {
        std::string bytes;
        const char* expect;
    } rows[] = {
        {saved, "ok 7 qu1 6"},
        {"[k:1:7|q:3:qu1|z<>]", "ok 7 qu1 0"},
        {"[k:1:7|q:3:qu1|w:5:later|z<\n[i:1:x|]>]", "ok 7 qu1 1"},
        {"", "fail"},
        {"[", "fail"},
        {"[q:3:qu1|z<>]", "fail 6: empty cache checkpoint ID"},
        {saved.substr(0, saved.size() / 2), "fail"},
        {"[k:1:7|z<[n:1:x|]>]", "fail 6: inserting item from disk: empty item ID on insert"},
    };
    for (const auto& row : rows)
        for (const bool fromBytes : {false, true}) {
            SCOPED_TRACE(row.bytes.substr(0, 40) + (fromBytes ? " (bytes)" : " (stream)"));
            GoogleDriveCacheStore back;
            const std::string got = LoadText(row.bytes, back, fromBytes);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            if (std::string(row.expect) == "fail")
                EXPECT_EQ(got.rfind("fail", 0), 0u) << got;
            else
                EXPECT_EQ(got, row.expect);
            // A failed load must leave nothing behind, even when the damage comes after records
            // that could be read.
            if (got.rfind("fail", 0) == 0)
                EXPECT_TRUE(back.IsEmpty());
        }
    // The item count alone would not show that folders were linked again, so a path two levels
    // deep is resolved in the loaded store.
    for (const bool fromBytes : {false, true}) {
        GoogleDriveCacheStore back;
        ASSERT_EQ(LoadText(saved, back, fromBytes), "ok 7 qu1 6");
        EXPECT_EQ(Lookup(back, u"/docs/f.txt"), "f");
    }
}

// Joins the fields with bars so that one comparison covers the whole item. Each parent is followed
// by a comma: "D,R," means two parents in that order, and nothing between the bars means none.
std::string Describe(const GoogleDriveCacheStore& store, const char* id) {
    GoogleDriveItem it;
    DWORD e = 0;
    CStringW s;
    if (!store.GetItem(id, it, e, s))
        return "missing";
    std::string parents;
    for (const CStringA& p : it.parents)
        parents += std::string(p.GetString()) + ",";
    return U8(it.name) + "|" + it.mimeType.GetString() + "|" + parents + "|" + it.md5Checksum.GetString() + "|" +
           it.createdTime.GetString() + "|" + it.modifiedTime.GetString() + "|" + std::to_string(it.size);
}

// Keeps the list's order, so a comparison checks order as well as content. Each name ends in a
// semicolon, which keeps a child called "fail" distinct from the failure result.
std::string Children(const GoogleDriveCacheStore& store, const char* id) {
    GoogleDriveItem folder;
    CNerList<NerFileInfo> kids;
    DWORD e = 0;
    CStringW s;
    if (!store.GetItem(id, folder, e, s) || !store.ListChildren(folder, kids, nullptr, e, s))
        return "fail";
    std::string names;
    for (POSITION pos = kids.GetHeadPosition(); pos != nullptr;)
        names += U8(kids.GetNext(pos).m_sName) + ";";
    return names;
}

// Bytes as the writer of the file has always put them: fields of each record in the writer's
// order, one record with its fields shuffled, a newline before a record, an item in two folders,
// a name beyond ASCII, a negative size, and an id that comes again later (the later copy holds).
TEST(GDriveCache, AFileOfTheWritersFormLoadsTheSameByBothReaders) {
    // Counts are in UTF-8 bytes, not characters: the name in f1 has seven characters but a count
    // of 9, because each accented letter takes two bytes. Sizes are written after an equals sign
    // without a count, and the parents stand as counted fields inside angle brackets.
    const std::string bytes =
        "[k:3:901|q:4:quX1|z<"
        "[i:1:R|n:0:|t:34:application/vnd.google-apps.folder|p<>c:0:|x:0:|y:0:|s=-1|]"
        "[i:1:D|n:4:docs|t:34:application/vnd.google-apps.folder|p<:1:R|>c:0:|x:24:2020-01-02T03:04:05.000Z|"
        "y:24:2020-01-02T03:04:06.000Z|s=-1|]\n"
        "[i:2:f1|n:9:\xc3\xa9t\xc3\xa9.txt|t:10:text/plain|p<:1:D|:1:R|>c:32:900150983cd24fb0d6963f7d28e17f72|"
        "x:24:2020-01-02T03:04:05.000Z|y:24:2021-05-06T07:08:09.000Z|s=3|]"
        "[s=1234567890123|y:24:2021-05-06T07:08:09.000Z|x:24:2020-01-02T03:04:05.000Z|c:0:|p<:1:D|>t:10:text/plain|"
        "n:5:b.bin|i:2:f2|]"
        "[i:2:f3|n:3:old|t:10:text/plain|p<:1:R|>c:0:|x:24:2020-01-02T03:04:05.000Z|y:24:2020-01-02T03:04:05.000Z|s=0|]"
        "[i:2:f3|n:3:new|t:10:text/plain|p<:1:D|>c:0:|x:24:2020-01-02T03:04:05.000Z|y:24:2020-01-02T03:04:05.000Z|s=7|]"
        ">]";
    for (const bool fromBytes : {false, true}) {
        SCOPED_TRACE(fromBytes ? "bytes" : "stream");
        GoogleDriveCacheStore store;
        // Six records give five items, because f3 comes twice.
        ASSERT_EQ(LoadText(bytes, store, fromBytes), "ok 901 quX1 5");
        EXPECT_EQ(Describe(store, "f1"), "\xc3\xa9t\xc3\xa9.txt|text/plain|D,R,|900150983cd24fb0d6963f7d28e17f72|"
                                         "2020-01-02T03:04:05.000Z|2021-05-06T07:08:09.000Z|3");
        // This record has its fields in reverse order, with the id last, so a reader cannot count
        // on knowing the id first. Its size does not fit in 32 bits.
        EXPECT_EQ(Describe(store, "f2"), "b.bin|text/plain|D,||2020-01-02T03:04:05.000Z|2021-05-06T07:08:09.000Z|"
                                         "1234567890123");
        EXPECT_EQ(Describe(store, "R"), "|application/vnd.google-apps.folder|||||-1");
        // f1 is listed under both of its folders. The name "old" is absent because the later copy
        // of f3 moved it from R to D, which must also undo the earlier link.
        EXPECT_EQ(Children(store, "R"), "docs;\xc3\xa9t\xc3\xa9.txt;");
        EXPECT_EQ(Children(store, "D"), "\xc3\xa9t\xc3\xa9.txt;b.bin;new;");
        EXPECT_EQ(Lookup(store, u"/docs/new"), "f3");
        EXPECT_EQ(Lookup(store, u"/old"), "fail 17: item not found (2)");
        // What the store saves loads back whole, and the file holds what the stream writer puts.
        GoogleDriveCacheStore again;
        EXPECT_EQ(LoadText(Save(store), again, true), "ok 901 quX1 5");
        EXPECT_EQ(Describe(again, "f1"), Describe(store, "f1"));
        testutil::TempFolder folder("kr-gdcache-form");
        DWORD e = 0;
        CStringW s;
        ASSERT_TRUE(store.SaveToFile(folder.W() + u"/c.gdcache", e, s)) << U8(s);
        // Saving to a file and saving to a stream must agree byte for byte.
        EXPECT_EQ(testutil::ReadAll(folder.Path("c.gdcache")), Save(store));
    }
    // Damage the in-place reader gives up on is reported as the stream reader reports it.
    const std::string damaged[] = {
        "[k:1:7|z<[i:1:x|n:2:\xc3(|]>]",          // a name that is not UTF-8
        "[k:1:7|z<[i:1:x|s=99999999999999999999|]>]", // a size beyond 64 bits
        "[k:1:7|z<[i:1:x|n:9:short|]>]",             // a count beyond the field
        "[k:1:7|z<[i:1:x|p<:1:R|]>]",                // a list never closed
    };
    // In the third row the count of 9 takes "short" and the four closing characters after it, so
    // the input ends before the field does.
    for (const std::string& row : damaged) {
        SCOPED_TRACE(row);
        // Each reader gets its own store, so neither result depends on what the other load left.
        GoogleDriveCacheStore a, b;
        const std::string viaStream = LoadText(row, a), viaBytes = LoadText(row, b, true);
        EXPECT_EQ(viaStream.rfind("fail ", 0), 0u) << viaStream;
        EXPECT_EQ(viaBytes, viaStream);
        EXPECT_TRUE(b.IsEmpty());
    }
}

// Error output is merged into the result, so a reader script that breaks shows its message in the
// failed comparison. If the command cannot be started the result is empty, which matches no
// expectation here.
std::string RunCommand(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>&1").c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

TEST(GDriveCache, TheFileIsPrivateReadsWithAnIndependentReaderAndSurvivesAKilledSave) {
    testutil::TempFolder folder("kr-gdcache");
    const CStringW path = folder.W() + u"/root.gdcache";
    GoogleDriveCacheStore store;
    Fill(store);
    store.SetCheckpoint("12");
    store.SetQuotaUser("ABCDEF0123456789ABCD");
    DWORD e = 0;
    CStringW s;
    ::umask(022);
    ASSERT_TRUE(store.SaveToFile(path, e, s)) << U8(s);
    struct stat st {};
    ASSERT_EQ(::stat(U8(path).c_str(), &st), 0);
    // With the umask of 022 set above, a file created with the usual 0666 would end up as 0644, so
    // 0600 shows that the save itself restricts the mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string text = RunCommand("/usr/bin/python3 " + testpeer::PeersFolder() + "/gdcache-read.py " + U8(path));
    // Items come out in byte order of their ids, capitals first, with names as hex bytes, so "a"
    // shows as 61. The item named ".." is in the file although look-ups and listings leave it out.
    EXPECT_EQ(text, "CHECKPOINT 12\nQUOTA ABCDEF0123456789ABCD\n"
                    "ITEM D R -1 - 646f6373\n"
                    "ITEM R  -1 - -\n"
                    "ITEM a1 R 3 900150983cd24fb0d6963f7d28e17f72 61\n"
                    "ITEM a2 R 3 900150983cd24fb0d6963f7d28e17f72 61\n"
                    "ITEM dot R 3 900150983cd24fb0d6963f7d28e17f72 2e2e\n"
                    "ITEM f D 3 900150983cd24fb0d6963f7d28e17f72 662e747874\n");

    // A file of another form, a link or a file that is not regular is not read.
    CStringA bytes;
    // The plain file is read first, so the refusal of the link to that same file is due to the
    // link and not to its content.
    EXPECT_TRUE(GoogleDriveReadCacheFile(path, bytes, e, s));
    const std::string link = folder.Path("link.gdcache");
    std::filesystem::create_symlink(U8(path), link);
    EXPECT_FALSE(GoogleDriveReadCacheFile(NerUtf8ToWide(CStringA(link.c_str())), bytes, e, s));
    EXPECT_EQ(e, 7u);
    EXPECT_FALSE(GoogleDriveReadCacheFile(folder.W(), bytes, e, s));

    // A save killed at any moment leaves a whole file under the name: the old or the new one.
    GoogleDriveCacheStore big;
    ASSERT_TRUE(big.InsertItem(Item("R", u"", {}, true), e, s));
    // The large number of items makes a save take long enough for the kill to be likely to land
    // inside one.
    for (int i = 0; i < 200000; ++i) {
        const std::string id = "i" + std::to_string(i);
        ASSERT_TRUE(big.InsertItem(Item(id.c_str(), u"name of a file", {"R"}), e, s));
    }
    // The small store saved earlier under this path has checkpoint 12, so the two whole files can
    // be told apart by their first line.
    big.SetCheckpoint("13");
    // The waits are 150, 220 and 290 milliseconds, so the kills fall at different moments of the
    // saving loop.
    for (int round = 0; round < 3; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child works on its own copy of the big store and saves without end. It must not
        // leave this loop, or it would run on through the rest of the test as a second process.
        if (child == 0) {
            DWORD ce = 0;
            CStringW cs;
            for (;;)
                big.SaveToFile(path, ce, cs);
        }
        ::usleep(static_cast<useconds_t>(150000 + round * 70000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // The child has been killed and waited for by now, so nothing writes to the path while it
        // is read.
        const std::string after = RunCommand("/usr/bin/python3 " + testpeer::PeersFolder() + "/gdcache-read.py " + U8(path));
        // The prefix fits both 12 and 13, as either file is a valid outcome. Only the first 200
        // characters are shown on failure, since the large store prints a line for each item.
        EXPECT_EQ(after.rfind("CHECKPOINT 1", 0), 0u) << after.substr(0, 200);
    }
}

} // namespace
