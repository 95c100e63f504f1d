#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "krfilesys/local/StatFanOut.h"
#include "krfilesys/tests/support/winfs_test_util.h"
#include "platform/tests/users_test_util.h"

using namespace NER;
using localtest::AsNobody;
using localtest::S;
using localtest::ToolOut;
using localtest::Tree;
using localtest::W;
using winfstest::Connected;
using winfstest::Err;
using winfstest::Ok;

namespace {

// Keys the records by the bytes of their names for lookups in any order. A name listed twice would
// keep its later record and count once, so the map's size is the number of distinct names, not of
// records.
std::map<std::string, NerFileInfo> ByName(const CNerList<NerFileInfo>& list) {
    std::map<std::string, NerFileInfo> m;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        const NerFileInfo& i = list.GetNext(pos);
        m[S(i.m_sName)] = i;
    }
    return m;
}

// What stat says of an item, not following a link: size, mtime and octal mode.
std::string StatLine(const std::string& path) {
    // The last field is stat's own wording of the type. For a file of no bytes it reads "regular
    // empty file", so a file compared with the kind "regular file" must have content.
    return ToolOut({"stat", "-c", "%s %Y %a %F", path});
}

// Writes a record in the form of StatLine so that the two compare as text. The caller supplies the
// kind, since the record holds flags and not stat's wording: five bytes with mode 0640 give "5
// <mtime> 640 regular file".
std::string Line(const NerFileInfo& i, const char* kind) {
    char buf[128];
    // The mask keeps the twelve permission bits. Without it the high bit of the attribute word
    // would be printed too, and %a of stat has no such bit.
    std::snprintf(buf, sizeof buf, "%lld %u %o %s", static_cast<long long>(i.m_nSize), i.m_nModTime,
                  i.m_nAttrs & 07777, kind);
    return buf;
}

} // namespace

// Covers a file, a folder and three kinds of link in one listing: to a file, to a folder and to
// nothing.
TEST(WinFileSysList, ListsFilesFoldersAndLinksAsStatSeesThem) {
    Tree t;
    t.File("a.txt", "hello");
    t.Folder("dir", 0750);
    t.File("dir/inner", "x");
    t.Link("link-file", "a.txt");
    t.Link("link-dir", "dir");
    t.Link("dangling", "no-such");
    ::chmod(t.Path("a.txt").c_str(), 0640);
    Connected c(t);
    CNerList<NerFileInfo> list;
    ASSERT_TRUE(Ok(c.fs.ListDir(u"", list, c.e.code, c.e.text), c.e));
    auto m = ByName(list);
    // Five and not six: dir/inner lies one level down, and a listing does not descend.
    ASSERT_EQ(m.size(), 5u);
    EXPECT_TRUE(m["a.txt"].m_bFile && !m["a.txt"].m_bFolder && !m["a.txt"].m_bLink);
    EXPECT_EQ(Line(m["a.txt"], "regular file"), StatLine(t.Path("a.txt")));
    // The whole word is compared here, 0x800001A0, so a file type bit from st_mode left in it
    // would fail the case.
    EXPECT_EQ(m["a.txt"].m_nAttrs, 0x80000000u | 0640) << "the Unix form of the attribute word";
    EXPECT_TRUE(m["dir"].m_bFolder && !m["dir"].m_bLink);
    // A folder's size is given as 0, while stat would report the bytes of the directory itself.
    // That is why the folder is not compared through StatLine.
    EXPECT_EQ(m["dir"].m_nSize, 0);
    EXPECT_EQ(m["dir"].m_nAttrs & 07777, 0750u);
    // A link carries two flags at once: that it is a link, and the kind of what it points to. A
    // link whose target is missing counts as a file.
    EXPECT_TRUE(m["link-file"].m_bLink && m["link-file"].m_bFile);
    EXPECT_TRUE(m["link-dir"].m_bLink && m["link-dir"].m_bFolder);
    EXPECT_TRUE(m["dangling"].m_bLink && m["dangling"].m_bFile);
    // The listing agrees with ls on what there is.
    std::set<std::string> names;
    for (const auto& kv : m)
        names.insert(kv.first);
    std::set<std::string> ls;
    std::string out = ToolOut({"ls", "-A", "-1", t.Path()});
    // Splits the output at newlines and takes a last line without one as well. For "a\nb" the
    // start goes 0, 2, 4: "b" ends at the text's size 3, and 4 ends the loop. Empty pieces are
    // skipped, so an empty output gives an empty set.
    for (size_t at = 0; at <= out.size();) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos)
            nl = out.size();
        if (nl > at)
            ls.insert(out.substr(at, nl - at));
        at = nl + 1;
    }
    EXPECT_EQ(names, ls);
}

// The sync's scan lists both sides on threads of their own while it builds the tree: a folder
// of the common size is described by the listing thread alone, and only a large one wakes the
// helpers, whose hand-off costs more CPU than a hundred statx calls.
TEST(WinFileSysList, OnlyALargeFolderWakesTheStatHelpers) {
    // With no helper threads the job count cannot rise, and the case of 2500 entries would fail
    // for that reason alone.
    if (KrStatFanOutThreads() == 0)
        GTEST_SKIP() << "one core: no helpers";
    struct Case {
        size_t entries;
        bool helpers;
    };
    // The middle case is the largest folder that must still be described without helpers, so it
    // follows the constant if the threshold is changed.
    const Case cases[] = {{100, false}, {kKrStatFanOutMin - 1, false}, {2500, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE("entries: " + std::to_string(k.entries));
        Tree t;
        for (size_t i = 0; i < k.entries; ++i)
            t.File("f" + std::to_string(i), "x");
        Connected c(t);
        CNerList<NerFileInfo> list;
        // The counter is not tied to a connection and may already stand above zero from earlier
        // listings, so only its rise across this one call is judged.
        const size_t before = KrStatFanOutJobs();
        ASSERT_TRUE(Ok(c.fs.ListDir(u"", list, c.e.code, c.e.text), c.e));
        EXPECT_EQ(list.GetCount(), k.entries);
        EXPECT_EQ(KrStatFanOutJobs() > before, k.helpers);
    }
}

// A large folder is described by several threads and read in more than one block: the listing
// keeps the folder's own order and says of each entry what lstat says, at every size around
// the point where the helpers join in.
TEST(WinFileSysList, LargeFoldersListInTheFoldersOrderAsStatSeesThem) {
    const size_t sizes[] = {kKrStatFanOutMin - 1, kKrStatFanOutMin, 301, 2500};
    for (size_t n : sizes) {
        SCOPED_TRACE("entries: " + std::to_string(n));
        Tree t;
        for (size_t i = 0; i < n; ++i) {
            const std::string name = "entry-" + std::to_string(i);
            // The remainder picks the kind: 1 a folder, 2 a link, the rest files. Links with i
            // ending in 2 point to entry-0, a file, and those ending in 7 to entry-1, a folder.
            // Files have i % 97 bytes, so entry-0 is empty and entry-100 has 3, and a size given
            // to the wrong entry shows up.
            if (i % 5 == 1)
                t.Folder(name);
            else if (i % 5 == 2)
                t.Link(name, i % 10 == 2 ? "entry-0" : "entry-1"); // a file, a folder
            else
                t.File(name, std::string(i % 97, 'z'));
        }
        Connected c(t);
        CNerList<NerFileInfo> list;
        ASSERT_TRUE(Ok(c.fs.ListDir(u"", list, c.e.code, c.e.text), c.e));
        std::vector<std::string> order;
        // The reference order is read straight from the directory, which is not changed between
        // the listing and this read. The two dot entries are left out because ListDir does not
        // give them.
        DIR* dir = ::opendir(t.Path().c_str());
        ASSERT_NE(dir, nullptr);
        while (const struct dirent* e = ::readdir(dir)) {
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                order.push_back(e->d_name);
        }
        ::closedir(dir);
        // Must stop the test on a mismatch: the loop below indexes order by the position in the
        // list.
        ASSERT_EQ(list.GetCount(), order.size());
        size_t k = 0;
        for (POSITION pos = list.GetHeadPosition(); pos; ++k) {
            const NerFileInfo& i = list.GetNext(pos);
            ASSERT_EQ(S(i.m_sName), order[k]) << "at " << k;
            struct stat st;
            ASSERT_EQ(::lstat(t.Path(order[k]).c_str(), &st), 0);
            EXPECT_EQ(i.m_bLink, S_ISLNK(st.st_mode)) << order[k];
            // lstat does not say what a link points to, so the name does: a name ending in 7, such
            // as entry-17, is a link to the folder entry-1, and entry-12 is a link to the file
            // entry-0.
            EXPECT_EQ(i.m_bFolder, S_ISDIR(st.st_mode) || (S_ISLNK(st.st_mode) && order[k].back() == '7'))
                << order[k];
            // Size and time are compared for regular files alone, since the size given for a
            // folder is not the one lstat reports.
            if (S_ISREG(st.st_mode)) {
                EXPECT_EQ(i.m_nSize, st.st_size) << order[k];
                EXPECT_EQ(i.m_nModTime, static_cast<DWORD>(st.st_mtime)) << order[k];
            }
        }
    }
}

// In parts: each block of entries the folder gives is one part, and the parts together are the
// listing in its order; a part refused ends the listing with the refusal's text.
TEST(WinFileSysList, InPartsAsTheFolderGivesItsBlocks) {
    const size_t sizes[] = {0, 7, 2500};
    for (size_t n : sizes) {
        SCOPED_TRACE("entries: " + std::to_string(n));
        Tree t;
        for (size_t i = 0; i < n; ++i) {
            if (i % 7 == 3)
                t.Folder("entry-" + std::to_string(i));
            else
                t.File("entry-" + std::to_string(i), "x");
        }
        Connected c(t);
        CNerList<NerFileInfo> whole;
        ASSERT_TRUE(Ok(c.fs.ListDir(u"", whole, c.e.code, c.e.text), c.e));
        std::vector<std::string> joined;
        size_t parts = 0;
        // Returning true asks for the next part. The code and text parameters matter only to a
        // callback that refuses, as the one further down does.
        auto onPart = [&](CNerList<NerFileInfo>& part, DWORD&, CStringW&) {
            EXPECT_FALSE(part.IsEmpty());
            ++parts;
            for (POSITION pos = part.GetHeadPosition(); pos;)
                joined.push_back(S(part.GetNext(pos).m_sName));
            return true;
        };
        ASSERT_TRUE(Ok(c.fs.ListDirInParts(u"", onPart, c.e.code, c.e.text), c.e));
        std::vector<std::string> order;
        for (POSITION pos = whole.GetHeadPosition(); pos;)
            order.push_back(S(whole.GetNext(pos).m_sName));
        // Comparing whole sequences catches an entry lost, repeated or moved where one block ends
        // and the next begins.
        EXPECT_EQ(joined, order);
        // 2,500 names of this length fill more than one of the listing's 32 KiB blocks.
        if (n == 2500)
            EXPECT_GT(parts, 1u);
        else
            EXPECT_EQ(parts, n == 0 ? 0u : 1u);
    }
    Tree t;
    for (int i = 0; i < 2500; ++i)
        t.File("entry-" + std::to_string(i), "x");
    Connected c(t);
    size_t parts = 0;
    // Refuses the first part with a code and a text of its own, which must reach the caller of
    // ListDirInParts unchanged, with no operation name put before the text.
    auto refuse = [&](CNerList<NerFileInfo>&, DWORD& eErr, CStringW& sErr) {
        ++parts;
        eErr = 5;
        sErr = u"the window is gone";
        return false;
    };
    EXPECT_FALSE(c.fs.ListDirInParts(u"", refuse, c.e.code, c.e.text));
    // The folder fills several blocks, as the loop above showed for 2500 entries, so a count of
    // one proves that nothing was handed over after the refusal.
    EXPECT_EQ(parts, 1u);
    EXPECT_EQ(c.e.code, 5u);
    EXPECT_EQ(c.e.Text(), "the window is gone");
}

// One file system listed by two threads at once: a listing in parts hands over its own folder's
// entries alone, and the other thread's listing keeps all of its own, also while the first one's
// part is still being taken.
TEST(WinFileSysList, InPartsOnOneThreadLeavesAnotherThreadsListingWhole) {
    Tree t;
    t.Folder("a");
    t.Folder("b");
    for (int i = 0; i < 2500; ++i) {
        t.File("a/entry-" + std::to_string(i), "x");
        t.File("b/entry-" + std::to_string(i), "x");
    }
    Connected c(t);
    std::mutex lock;
    std::condition_variable changed;
    // Both flags are read and written under the lock and force the overlap: the second listing
    // starts once the first is inside a part, and that part is held until the second is done.
    bool bInPart = false, bOtherDone = false;
    const std::thread::id partThread = std::this_thread::get_id();
    std::atomic<int> foreign{0};
    size_t fromA = 0;
    auto onPart = [&](CNerList<NerFileInfo>& part, DWORD&, CStringW&) {
        // An entry from the other thread is counted and let through at once. Waiting here would
        // make that thread wait for bOtherDone, which it sets itself only after its listing, until
        // the time limit ran out.
        if (std::this_thread::get_id() != partThread) {
            ++foreign;
            return true;
        }
        // Needs no lock, because only the thread that passed the check above gets here. The count
        // of foreign calls is atomic since another thread raises it.
        fromA += part.GetCount();
        std::unique_lock<std::mutex> guard(lock);
        bInPart = true;
        changed.notify_all();
        // The wait gives up the lock, so the other thread can set its flag. For later parts the
        // flag is already set and the wait returns at once. The limit of 20 seconds turns a
        // listing that blocks the other into a failed check or a slow run rather than an endless
        // wait here.
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return bOtherDone; });
        return true;
    };
    CNerList<NerFileInfo> fromB;
    // The second thread has its own error record, as both calls may write code and text at the
    // same time.
    winfstest::Err eB;
    bool bOkB = false;
    std::thread other([&] {
        {
            std::unique_lock<std::mutex> guard(lock);
            changed.wait_for(guard, std::chrono::seconds(20), [&] { return bInPart; });
        }
        // Runs without the lock, whose guard ended with the block above; the lock is taken again
        // only to report that the listing is done.
        bOkB = c.fs.ListDir(u"/b", fromB, eB.code, eB.text);
        std::lock_guard<std::mutex> guard(lock);
        bOtherDone = true;
        changed.notify_all();
    });
    const bool bOkA = c.fs.ListDirInParts(u"/a", onPart, c.e.code, c.e.text);
    // The join comes before the results are read: fromB, eB and bOkB belong to the other thread
    // until it ends.
    other.join();
    EXPECT_TRUE(Ok(bOkA, c.e));
    EXPECT_TRUE(Ok(bOkB, eB));
    EXPECT_EQ(foreign.load(), 0) << "the other thread's entries went to this thread's parts";
    EXPECT_EQ(fromA, 2500u);
    EXPECT_EQ(fromB.GetCount(), 2500u);
}

// Takes names that are not valid UTF-8, or hold characters special on other systems, through a
// full round of list, open, read, rename and delete. The name from the listing is passed back each
// time, so the conversion must lose no byte in either direction.
TEST(WinFileSysList, OddNamesListOpenRenameAndDeleteUnderTheirOwnBytes) {
    Tree t;
    const std::string names[] = {
        std::string("bad-\xff\xfe-utf8"),  "co:lon", "st*r", "qu?est", "back\\slash", ".leading-dot",
        std::string("mixed \xc3\xa9 \x80")};
    for (const std::string& n : names)
        t.File(n, "content of " + n);
    Connected c(t);
    CNerList<NerFileInfo> list;
    ASSERT_TRUE(Ok(c.fs.ListDir(u"", list, c.e.code, c.e.text), c.e));
    auto m = ByName(list);
    ASSERT_EQ(m.size(), std::size(names));
    for (const std::string& n : names) {
        // The count is asked first because indexing the map with a missing name would add an empty
        // record and hide the loss.
        ASSERT_EQ(m.count(n), 1u) << n;
        const NerFileInfo& info = m[n];
        EXPECT_EQ(info.m_nAttrs & (kNerAttrHidden | kNerAttrSystem), 0u) << "dot-files are not hidden";
        // The listed name, as the system gave it, opens the same file.
        const CStringW rel = CStringW(u"/") + info.m_sName;
        // The number 7 is chosen by the caller and names the open file in the read and the close
        // that follow. Closing it in each round lets the next name use the same number.
        ASSERT_TRUE(Ok(c.fs.OpenFile(7, rel, kKrOpenRead | kKrOpenExisting, c.e.code, c.e.text), c.e)) << n;
        char buf[64] = {};
        DWORD got = 0;
        ASSERT_TRUE(Ok(c.fs.ReadBuf(7, buf, sizeof buf, got, c.e.code, c.e.text), c.e));
        // Built from the bytes actually read, and compared with a content that holds the name, so
        // opening a neighbour's file by mistake would be noticed. The longest content is well
        // below the 64 bytes of the buffer.
        EXPECT_EQ(std::string(buf, got), "content of " + n);
        ASSERT_TRUE(Ok(c.fs.CloseFile(7, c.e.code, c.e.text), c.e));
        const CStringW renamed = rel + u".renamed";
        ASSERT_TRUE(Ok(c.fs.MoveFile(rel, renamed, c.e.code, c.e.text), c.e)) << n;
        EXPECT_TRUE(t.Exists(n + ".renamed")) << n;
        ASSERT_TRUE(Ok(c.fs.DeleteFile(renamed, c.e.code, c.e.text), c.e)) << n;
        EXPECT_FALSE(t.Exists(n + ".renamed")) << n;
    }
}

namespace {

// What a listing hands over one entry at a time, each record copied as it came.
struct CopyingSink : KrFileSys::ListSink {
    std::vector<NerFileInfo> entries;
    // The copy is essential: the record passed in is reused for the next entry, so a kept
    // reference would show later data.
    void Add(const NerFileInfo& entry) override { entries.push_back(entry); }
};

// A file system made on the local one that lists its own way, as the SMB file system and the
// test doubles do: one entry more than the folder holds.
class AddingFileSys : public WinFileSys {
public:
    bool ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) override {
        if (!WinFileSys::ListDir(sPath, items, eErr, sErr))
            return false;
        // AddTail appends an empty record and gives its position, through which the name is set.
        // The extra entry therefore comes last, which the test relies on when it looks at the back
        // of the list.
        items.GetAt(items.AddTail()).m_sName = u"added-by-the-override";
        return true;
    }
};

} // namespace

// The listing one entry at a time hands over the entries of ListDir, in its order and with
// every field alike, although one record carries them all: a short name after a long one, odd
// bytes, links and a folder of several blocks of entries; it fails as ListDir fails.
TEST(WinFileSysList, OneEntryAtATimeGivesWhatListDirGives) {
    Tree t;
    // A long name beside a one-letter name shows whether something of one entry stays behind in
    // the reused record when the other is filled in.
    t.File(std::string(200, 'L'), "long");
    t.File("s", "short");
    t.File(std::string("bad-\xff\xfe-utf8"), "odd");
    t.File(std::string("mixed \xc3\xa9"), "odd");
    t.Folder("dir", 0750);
    t.Link("link-dir", "dir");
    t.Link("dangling", "no-such");
    t.File("file");
    // The run of x grows from 0 to 39 and starts again, so names become shorter as well as longer:
    // 39 has 39 of them and 40 has none.
    for (int i = 0; i < 3000; ++i)
        t.File("dir/entry-" + std::string(static_cast<size_t>(i % 40), 'x') + std::to_string(i));
    Connected c(t);
    for (const char16_t* folder : {u"", u"/dir"}) {
        CNerList<NerFileInfo> list;
        ASSERT_TRUE(Ok(c.fs.ListDir(folder, list, c.e.code, c.e.text), c.e));
        CopyingSink sink;
        ASSERT_TRUE(Ok(c.fs.ListDirTo(folder, sink, c.e.code, c.e.text), c.e));
        // Ends the test on a difference in number, since the loop below indexes the sink's entries
        // by the list's position.
        ASSERT_EQ(sink.entries.size(), list.GetCount()) << S(CStringW(folder));
        size_t i = 0;
        for (POSITION pos = list.GetHeadPosition(); pos != nullptr; ++i) {
            const NerFileInfo& listed = list.GetNext(pos);
            EXPECT_TRUE(sink.entries[i] == listed) << S(listed.m_sName) << " against " << S(sink.entries[i].m_sName);
        }
    }
    // One sink serves both failing calls, and its emptiness at the end shows that neither handed
    // over an entry before it failed.
    CopyingSink none;
    EXPECT_FALSE(c.fs.ListDirTo(u"/missing", none, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u) << c.e.Text();
    EXPECT_FALSE(c.fs.ListDirTo(u"/file", none, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 6u) << "not a folder: " << c.e.Text();
    EXPECT_TRUE(none.entries.empty());

    // A file system that overrides ListDir alone is listed by it here too.
    AddingFileSys adding;
    KrConnectInfo conn;
    conn.m_sUrl = CStringW(u"file://") + W(t.Path());
    ASSERT_TRUE(Ok(adding.Connect(conn, &c.sink, c.e.code, c.e.text), c.e));
    CopyingSink added;
    // The extra entry can only arrive if ListDirTo goes through the overridden ListDir. Reading
    // the folder directly would be quicker but would leave it out.
    ASSERT_TRUE(Ok(adding.ListDirTo(u"", added, c.e.code, c.e.text), c.e));
    ASSERT_FALSE(added.entries.empty());
    EXPECT_EQ(S(added.entries.back().m_sName), "added-by-the-override");
    // Eight items were made at the top of the tree, and the override adds one.
    EXPECT_EQ(added.entries.size(), 9u);
}

// An empty folder is a success with no entries, not an error. The refusals separate a missing path
// from one that exists but cannot be listed.
TEST(WinFileSysList, LimitEmptyFolderAndErrors) {
    Tree t;
    t.Folder("empty");
    t.Folder("three");
    t.File("three/a");
    t.File("three/b");
    t.File("three/c");
    t.File("file");
    Connected c(t);
    CNerList<NerFileInfo> list;
    ASSERT_TRUE(Ok(c.fs.ListDir(u"/empty", list, c.e.code, c.e.text), c.e));
    EXPECT_EQ(list.GetCount(), 0u);
    CNerList<NerFileInfoEx> ex;
    CNerList<CStringW> none;
    // The limit is the third argument: 1 here, with three files in the folder. The test of the
    // extras below passes 0 and gets every entry.
    ASSERT_TRUE(Ok(c.fs.ListDirEx(u"/three", 0, 1, none, ex, c.e.code, c.e.text), c.e));
    EXPECT_EQ(ex.GetCount(), 1u) << "the limit ends the listing";
    EXPECT_FALSE(c.fs.ListDir(u"/missing", list, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u) << c.e.Text();
    EXPECT_FALSE(c.fs.ListDir(u"/file", list, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 6u) << "not a folder: " << c.e.Text();
    // The first ".." leads back to the root and the second above it, which is refused with the
    // code of a path that is no folder, not with that of a missing one.
    EXPECT_FALSE(c.fs.ListDir(u"/three/../..", list, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 6u);
}

TEST(WinFileSysList, AFolderNobodyMayReadIsAccessDenied) {
    LOCALTEST_REQUIRE_ROOT("the ordinary user's view needs a folder owned by another user");
    Tree t;
    t.Folder("closed", 0700);
    t.File("closed/x");
    // The connection is made inside the call, so it belongs to the ordinary user from the start.
    // The returned number tells which check failed: 1 the folder was listed, 2 a wrong code, 3 the
    // system's text is missing, 4 an elevation hint was added; 0 means that all held.
    const int code = AsNobody([&] {
        Connected c(t);
        CNerList<NerFileInfo> list;
        if (c.fs.ListDir(u"/closed", list, c.e.code, c.e.text))
            return 1;
        if (c.e.code != 7)
            return 2;
        if (c.e.Text().find("Permission denied") == std::string::npos)
            return 3;
        // Without the local server the refusal stands as it is.
        return c.e.Text().find("; Elevat") == std::string::npos ? 0 : 4;
    });
    EXPECT_EQ(code, 0);
}

// The link is tried as the folder to list and as a step within a longer path, for opening and for
// deleting. After the refused delete the file outside must still be there.
TEST(WinFileSysList, ALinkOutOfTheRootIsNotFollowed) {
    Tree outside("kr-outside");
    outside.File("secret", "s");
    Tree t;
    t.Link("out", outside.Path());
    Connected c(t);
    CNerList<NerFileInfo> list;
    EXPECT_FALSE(c.fs.ListDir(u"/out", list, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 7u);
    EXPECT_NE(c.e.Text().find("path leaves the root folder through a link"), std::string::npos) << c.e.Text();
    EXPECT_FALSE(c.fs.OpenFile(1, u"/out/secret", kKrOpenRead, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 7u);
    EXPECT_FALSE(c.fs.DeleteFile(u"/out/secret", c.e.code, c.e.text));
    EXPECT_TRUE(outside.Exists("secret"));
    // The link itself is an item of the tree like any other.
    NerFileInfo info;
    ASSERT_TRUE(Ok(c.fs.GetInfo(u"/out", info, c.e.code, c.e.text), c.e));
    // Asking about the link is allowed although following it is not, and the folder flag still
    // tells the kind of its target outside the root.
    EXPECT_TRUE(info.m_bLink && info.m_bFolder);
}

TEST(WinFileSysList, ListDirExExtrasAndDotEntries) {
    Tree t;
    t.Folder("top");
    t.File("top/f", "1");
    t.Folder("top/bundle");
    t.Folder("top/bundle/Contents");
    t.Link("top/l", "f");
    Connected c(t);
    CNerList<CStringW> extra;
    // This name is in the folder too, so it comes twice: once among the listed entries and once as
    // an extra. The other name does not exist and must be dropped without failing the call.
    extra.AddTail(CStringW(u"f"));
    extra.AddTail(CStringW(u"no-such"));
    CNerList<NerFileInfoEx> items;
    ASSERT_TRUE(Ok(
        c.fs.ListDirEx(u"/top", 0x01 | 0x02 | 0x08 | 0x10 | 0x20, 0, extra, items, c.e.code, c.e.text), c.e));
    std::vector<std::string> order;
    std::map<std::string, NerFileInfoEx> m;
    for (POSITION pos = items.GetHeadPosition(); pos;) {
        const NerFileInfoEx& i = items.GetNext(pos);
        order.push_back(S(i.m_sName));
        // The later record replaces the earlier one under the same name, so the checks on "f"
        // below look at the record made for the extra name.
        m[S(i.m_sName)] = i;
    }
    // Two dot entries, three items of the folder and one extra name make six.
    ASSERT_GE(order.size(), 6u);
    EXPECT_EQ(order[0], ".");
    EXPECT_EQ(order[1], "..");
    EXPECT_EQ(order.back(), "f") << "the extra names come after the listed ones";
    EXPECT_EQ(m.count("no-such"), 0u);
    // What sets this folder apart from an ordinary one is the Contents folder inside it.
    EXPECT_EQ(m["bundle"].m_bBundle, 1);
    EXPECT_EQ(m["f"].m_bBundle, 0);
    EXPECT_EQ(S(m["l"].m_sLinkTarget), "f");
    EXPECT_EQ(S(m["f"].m_sOwner), ToolOut({"stat", "-c", "%U:%G", t.Path("top/f")}));
    // ToolOut gives the text without its final newline, while the record keeps one, so it is put
    // back for the comparison.
    EXPECT_EQ(S(m["f"].m_sACL), ToolOut({"getfacl", "-c", "-E", t.Path("top/f")}) + "\n");
    for (const auto& kv : m)
        EXPECT_EQ(kv.second.m_nErr, 0u) << kv.first;
    // "." of a folder right under the root, and ".." the same record.
    CNerList<NerFileInfoEx> dots;
    ASSERT_TRUE(Ok(c.fs.ListDirEx(u"/top", 0x01, 0, CNerList<CStringW>(), dots, c.e.code, c.e.text), c.e));
    EXPECT_EQ(S(dots.GetHead().m_sName), ".");
}

// Two files of different size, mode and time trade places under one name while a descriptor to the
// first stays open. The values then tell which of the two GetInfo read.
TEST(WinFileSysList, GetInfoOfAHeldFileReadsItsDescriptorAndNotWhatNowHasItsName) {
    Tree t;
    t.File("f", "abcdef");
    t.File("g", "xy");
    ASSERT_EQ(::chmod(t.Path("f").c_str(), 0640), 0);
    ASSERT_EQ(::chmod(t.Path("g").c_str(), 0755), 0);
    const struct timespec times[2] = {{1600000000, 123456789}, {1600000001, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.Path("f").c_str(), times, 0), 0);
    Connected c(t);
    Connected other(t);
    NerFileInfo byName;
    // Taken before the rename, as the full record that the held file must still give afterwards.
    ASSERT_TRUE(Ok(c.fs.GetInfo(u"/f", byName, c.e.code, c.e.text), c.e));
    // The descriptor stays with the file it opened, whatever the name later stands for.
    const int fd = ::open(t.Path("f").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Another user of the folder puts another file under the name.
    ASSERT_EQ(::rename(t.Path("g").c_str(), t.Path("f").c_str()), 0);
    NerFileInfo info;
    {
        // While this object lives, GetInfo of this path on this file system reads the descriptor.
        // Its block ends before the descriptor is closed, so it does not refer to a closed one.
        WinFileSys::CHeldFile held(&c.fs, u"/f", fd);
        ASSERT_TRUE(Ok(c.fs.GetInfo(u"/f", info, c.e.code, c.e.text), c.e));
        EXPECT_TRUE(info == byName) << info.m_nSize << " " << std::oct << info.m_nAttrs;
        EXPECT_EQ(info.m_nSize, 6);
        EXPECT_EQ(info.m_nModTime, 1600000001u);
        EXPECT_EQ(info.m_nModTimeNs, 987654321u);
        EXPECT_EQ(info.m_nAttrs & 07777, 0640u);
        // Only that path, on that file system, is the held file.
        ASSERT_TRUE(Ok(other.fs.GetInfo(u"/f", info, other.e.code, other.e.text), other.e));
        // The second connection looks the name up and finds the two bytes of the file moved there.
        EXPECT_EQ(info.m_nSize, 2);
    }
    ::close(fd);
    ASSERT_TRUE(Ok(c.fs.GetInfo(u"/f", info, c.e.code, c.e.text), c.e));
    EXPECT_EQ(info.m_nSize, 2);
    EXPECT_EQ(info.m_nAttrs & 07777, 0755u);
}

// The computer root accepts an empty path and "/" alike, while items of a plain tree carry no
// volume flags.
TEST(WinFileSysList, GetInfoOfRootsFilesAndMissingItems) {
    Tree t;
    t.File("f", "abc");
    {
        WinFileSys fs;
        KrConnectInfo conn;
        conn.m_sUrl = u"file://";
        Err e;
        ASSERT_TRUE(Ok(fs.Connect(conn, nullptr, e.code, e.text), e));
        NerFileInfo info;
        ASSERT_TRUE(Ok(fs.GetInfo(u"", info, e.code, e.text), e));
        EXPECT_TRUE(info.m_bFolder);
        EXPECT_EQ(info.m_nVolFlags, 3u);
        EXPECT_EQ(S(info.m_sDisplay), "Computer");
        EXPECT_TRUE(info.m_sName.IsEmpty());
        ASSERT_TRUE(Ok(fs.GetInfo(u"/", info, e.code, e.text), e));
        ASSERT_TRUE(Ok(fs.GetInfo(u"/proc", info, e.code, e.text), e));
        EXPECT_EQ(info.m_nVolFlags, 4u) << "a mount point is a volume root";
        ASSERT_TRUE(Ok(fs.GetInfo(u"/proc/self", info, e.code, e.text), e));
        EXPECT_EQ(info.m_nVolFlags, 0u);
    }
    Connected c(t);
    NerFileInfo info;
    ASSERT_TRUE(Ok(c.fs.GetInfo(u"/f", info, c.e.code, c.e.text), c.e));
    EXPECT_EQ(info.m_nSize, 3);
    EXPECT_EQ(std::to_string(info.m_nModTime), ToolOut({"stat", "-c", "%Y", t.Path("f")}));
    EXPECT_EQ(info.m_nVolFlags, 0u);
    EXPECT_FALSE(c.fs.GetInfo(u"/missing", info, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);
    // Tests for a prefix: the text must begin with the name of the operation.
    EXPECT_EQ(c.e.Text().rfind("GetInfo: ", 0), 0u) << c.e.Text();
    EXPECT_FALSE(c.fs.GetInfo(u"/missing/deeper", info, c.e.code, c.e.text));
    // A missing folder on the way gives the same code as a missing last name.
    EXPECT_EQ(c.e.code, 17u);
    NerFileInfoEx ex;
    t.Folder("d");
    // The call succeeds although the code reads 17 afterwards, so the returned value decides and
    // the code has a meaning only after a failure.
    ASSERT_TRUE(Ok(c.fs.GetInfoEx(u"/d", ex, c.e.code, c.e.text), c.e));
    EXPECT_EQ(ex.m_bBundle, 0);
    EXPECT_EQ(c.e.code, 17u) << "the missing Contents leaves its code";
}

TEST(WinFileSysList, FreeSpaceAndIdentifiers) {
    Tree t;
    t.File("f", "x");
    t.Folder("d");
    Connected c(t);
    LONGLONG avail = 0, total = 0, free = 0;
    ASSERT_TRUE(Ok(c.fs.GetFreeDiskSpace(u"", avail, total, free, c.e.code, c.e.text), c.e));
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(t.Path().c_str(), &vfs), 0);
    // statvfs counts blocks in units of f_frsize, not f_bsize. Only the total is compared exactly,
    // since free space can change between the two calls.
    EXPECT_EQ(total, static_cast<LONGLONG>(vfs.f_blocks * vfs.f_frsize));
    EXPECT_GT(avail, 0);
    // The space available to ordinary users may be smaller than the free space, because a file
    // system can keep blocks in reserve.
    EXPECT_LE(avail, free);
    ULONGLONG id = 0;
    ASSERT_TRUE(Ok(c.fs.GetFileIdentifier(u"/f", id, c.e.code, c.e.text), c.e));
    // The identifier is the inode number, for folders as for files.
    EXPECT_EQ(std::to_string(id), ToolOut({"stat", "-c", "%i", t.Path("f")}));
    ASSERT_TRUE(Ok(c.fs.GetFileIdentifier(u"/d", id, c.e.code, c.e.text), c.e));
    EXPECT_EQ(std::to_string(id), ToolOut({"stat", "-c", "%i", t.Path("d")}));
    EXPECT_FALSE(c.fs.GetFileIdentifier(u"/none", id, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);

    WinFileSys computer;
    KrConnectInfo conn;
    conn.m_sUrl = u"file://";
    ASSERT_TRUE(Ok(computer.Connect(conn, nullptr, c.e.code, c.e.text), c.e));
    // The computer root lies on no single volume, so the empty path that worked for the tree above
    // has no answer here.
    EXPECT_FALSE(computer.GetFreeDiskSpace(u"", avail, total, free, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 6u);
    EXPECT_EQ(c.e.Text(), "not found (empty path)");
}

TEST(WinFileSysList, TheComputerRootListsUsersAndVolumes) {
    usertest::Folder folder;
    ::mkdir(folder.Path("alice").c_str(), 0755);
    ::mkdir(folder.Path("bob").c_str(), 0755);
    // Each account tests one condition: daemon has a folder but a low uid, gone has a high uid but
    // no folder, and alice and bob have both. The "@" stands for the temporary folder, where the
    // two homes were made.
    usertest::AccountFiles accounts(folder,
                                    "root:x:0:0::/root:/bin/sh\n"
                                    "daemon:x:1:1::@:/bin/sh\n"
                                    "alice:x:1000:1000::@/alice:/bin/sh\n"
                                    "gone:x:1001:1001::@/gone:/bin/sh\n"
                                    "bob:x:1002:1002::@/bob:/bin/sh\n",
                                    "users:x:100:\n");
    WinFileSys fs;
    KrConnectInfo conn;
    conn.m_sUrl = u"file://";
    Err e;
    ASSERT_TRUE(Ok(fs.Connect(conn, nullptr, e.code, e.text), e));
    fs.m_bOwnProfileOnly = false;
    CNerList<NerFileInfo> list;
    ASSERT_TRUE(Ok(fs.ListDir(u"", list, e.code, e.text), e));
    std::vector<std::string> users;
    bool rootVolume = false;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        const NerFileInfo& i = list.GetNext(pos);
        // The first character tells the two kinds apart: users are listed with "~" before the
        // name, volumes under their mount path.
        if (i.m_sName.StartsWith(u"~")) {
            users.push_back(S(i.m_sName) + "|" + S(i.m_sDisplay) + "|" + S(i.m_sComment));
            EXPECT_TRUE(i.m_bFolder);
            EXPECT_EQ(i.m_nVolFlags, 0u);
        } else if (i.m_sName == u"/") {
            rootVolume = true;
            // The mask leaves room for other flags on the root volume; only the bit of a volume
            // root is required.
            EXPECT_EQ(i.m_nVolFlags & 4u, 4u);
            EXPECT_NE(S(i.m_sComment).find(", Free "), std::string::npos) << S(i.m_sComment);
        }
    }
    EXPECT_EQ(users, (std::vector<std::string>{"~alice|alice|User alice", "~bob|bob|User bob"}))
        << "accounts from uid 1000 on that have a home folder";
    EXPECT_TRUE(rootVolume);
    // Keeping to its own profile, only the current user.
    fs.m_bOwnProfileOnly = true;
    // Drops the records of the first listing, so that only users from this one are counted.
    list.RemoveAll();
    ASSERT_TRUE(Ok(fs.ListDir(u"", list, e.code, e.text), e));
    int own = 0;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        const NerFileInfo& i = list.GetNext(pos);
        if (i.m_sName.StartsWith(u"~")) {
            ++own;
            EXPECT_EQ(S(i.m_sComment).rfind("User at /", 0), 0u) << S(i.m_sComment);
        }
    }
    // None is accepted as well, since the account running the test need not have an entry in the
    // list.
    EXPECT_LE(own, 1);
}

// A volume opened from the computer root, by the path of a child (the parent's, "/", the
// name), is the folder it is mounted on; "/" among them too, whose path "//" must not fold
// back into the computer.
TEST(WinFileSysList, AVolumeOpenedFromTheComputerIsItsFolder) {
    usertest::Folder folder;
    ::mkdir(folder.Path("inside").c_str(), 0755);
    WinFileSys fs;
    KrConnectInfo conn;
    conn.m_sUrl = u"file://";
    Err e;
    ASSERT_TRUE(Ok(fs.Connect(conn, nullptr, e.code, e.text), e));
    CNerList<NerFileInfo> list;
    ASSERT_TRUE(Ok(fs.ListDir(u"", list, e.code, e.text), e));
    std::vector<std::string> volumes;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        const std::string name = S(list.GetNext(pos).m_sName);
        if (name[0] == '/')
            volumes.push_back(name);
    }
    ASSERT_NE(std::find(volumes.begin(), volumes.end(), "/"), volumes.end());
    // A failed listing comes back as a single entry holding the error text, so the comparison
    // fails with the reason in its output instead of an empty list.
    auto names = [&](const std::string& path) {
        CNerList<NerFileInfo> items;
        std::vector<std::string> out;
        if (!Ok(fs.ListDir(W(path), items, e.code, e.text), e))
            return std::vector<std::string>{"cannot list " + path + ": " + e.Text()};
        for (POSITION pos = items.GetHeadPosition(); pos;)
            out.push_back(S(items.GetNext(pos).m_sName));
        std::sort(out.begin(), out.end());
        return out;
    };
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator("/"))
        top.push_back(entry.path().filename().string());
    // Both sides are sorted because neither source promises an order.
    std::sort(top.begin(), top.end());
    EXPECT_EQ(names("//"), top);
    // Below the "/" volume, and below the volume the folder lies on.
    EXPECT_EQ(names("//" + folder.Path().substr(1)), (std::vector<std::string>{"inside"}));
    // Finds the deepest volume that holds the folder. With volumes "/" and "/tmp" and the folder
    // /tmp/x, "/tmp/" is a prefix of the path, so the path opened is "//tmp/x". The added slash
    // keeps a volume /tm from matching. If only "/" fits, the check above has already covered it.
    std::string volume = "/";
    for (const std::string& v : volumes)
        if (v.size() > volume.size() && folder.Path().rfind(v + "/", 0) == 0)
            volume = v;
    if (volume != "/")
        EXPECT_EQ(names("/" + volume + folder.Path().substr(volume.size())),
                  (std::vector<std::string>{"inside"}));
}
