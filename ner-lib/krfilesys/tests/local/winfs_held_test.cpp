// The folders a local connection keeps open for its operations: what it renamed or removed
// itself is looked up again at once, what others changed within a second at most, and a name
// opened straight from a held folder follows the same link rules as one resolved from the root.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>

#include "krfilesys/local/LocalItem.h"
#include "krfilesys/tests/support/winfs_test_util.h"

using namespace NER;
using localtest::Tree;
using localtest::W;
using winfstest::Connected;
using winfstest::Err;
using winfstest::Ok;

namespace {

std::atomic<int64_t> g_heldNow{0};
int64_t HeldClock() {
    return g_heldNow.load();
}

class HeldClockScope {
public:
    HeldClockScope() {
        g_heldNow = 5000000;
        CKrHeldFolders::SetClockForTesting(&HeldClock);
    }
    ~HeldClockScope() { CKrHeldFolders::SetClockForTesting(nullptr); }
};

} // namespace

// Without forgetting, the next item of the path would go into the folder the connection itself
// had just moved away.
TEST(WinFileSysHeldFolders, AFolderThisConnectionRenamedOrRemovedIsLookedUpAgain) {
    HeldClockScope clock; // no folder ages during the case: only the change itself may count
    struct Case {
        const char* name;
        const char* used;  // the folder whose items are made first and last
        const char* moved; // where its old self lies afterwards ("" gone)
        std::function<bool(WinFileSys&, Err&)> change;
    };
    const Case cases[] = {
        {"moved away", "a", "b",
         [](WinFileSys& fs, Err& e) {
             return fs.MoveFolder(u"/a", u"/b", e.code, e.text) && fs.MakeFolder(u"/a", e.code, e.text);
         }},
        {"its parent moved away", "p/a", "q/a",
         [](WinFileSys& fs, Err& e) {
             return fs.MoveFolder(u"/p", u"/q", e.code, e.text) && fs.MakeFolder(u"/p", e.code, e.text) &&
                    fs.MakeFolder(u"/p/a", e.code, e.text);
         }},
        {"moved by a rename that may move folders", "a", "b",
         [](WinFileSys& fs, Err& e) {
             return fs.MoveFile(u"/a", u"/b", e.code, e.text) && fs.MakeFolder(u"/a", e.code, e.text);
         }},
        {"removed and made again", "a", "",
         [](WinFileSys& fs, Err& e) {
             return fs.DeleteFolder(u"/a/first", e.code, e.text) && fs.DeleteFolder(u"/a", e.code, e.text) &&
                    fs.MakeFolder(u"/a", e.code, e.text);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree t;
        t.Folder("p");
        t.Folder(c.used);
        Connected conn(t);
        const std::string used = std::string("/") + c.used;
        ASSERT_TRUE(Ok(conn.fs.MakeFolder(W(used + "/first"), conn.e.code, conn.e.text), conn.e));
        ASSERT_TRUE(Ok(c.change(conn.fs, conn.e), conn.e));
        ASSERT_TRUE(Ok(conn.fs.MakeFolder(W(used + "/second"), conn.e.code, conn.e.text), conn.e));
        EXPECT_TRUE(t.Exists(std::string(c.used) + "/second"));
        if (*c.moved != 0)
            EXPECT_FALSE(t.Exists(std::string(c.moved) + "/second"));
    }
}

TEST(WinFileSysHeldFolders, AFolderChangedByOthersIsHeldForASecondAtMost) {
    HeldClockScope clock;
    Tree t;
    t.Folder("a");
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.MakeFolder(u"/a/first", c.e.code, c.e.text), c.e));
    // Another writer of the tree moves the folder away and puts a new one under its name.
    ASSERT_EQ(::rename(t.Path("a").c_str(), t.Path("b").c_str()), 0);
    t.Folder("a");
    g_heldNow += CKrHeldFolders::kMaxAgeMs - 1;
    ASSERT_TRUE(Ok(c.fs.MakeFolder(u"/a/within", c.e.code, c.e.text), c.e));
    EXPECT_TRUE(t.Exists("b/within")) << "the folder held is the one the first call opened";
    g_heldNow += 1;
    ASSERT_TRUE(Ok(c.fs.MakeFolder(u"/a/after", c.e.code, c.e.text), c.e));
    EXPECT_TRUE(t.Exists("a/after")) << "held for a second, then the path is resolved again";
    EXPECT_FALSE(t.Exists("b/after"));
}

// A name opened from a held folder: a link to a file inside the root is read, one that leaves
// the root or stands in the state folder is not, just as when the path is resolved from the root.
TEST(WinFileSysHeldFolders, ALinkInANameOfAHeldFolderKeepsTheRootsRules) {
    Tree t;
    t.Folder("a");
    t.Folder("b");
    t.File("b/inside", "inside");
    t.File("a/plain", "plain");
    t.Folder("_krdata_", 0700);
    t.File("_krdata_/own", "own");
    t.Link("a/to-inside", "../b/inside");
    t.Link("a/to-outside", "/etc/passwd");
    t.Link("_krdata_/to-own", "own");
    Connected c(t);
    struct Case {
        const char* path;
        bool readable;
    };
    const Case cases[] = {
        {"/a/plain", true},      {"/a/to-inside", true},      {"/a/to-outside", false},
        {"/_krdata_/own", true}, {"/_krdata_/to-own", false},
    };
    // Twice: the first round opens each folder, the second finds it held.
    for (int round = 0; round < 2; ++round) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.path) + " round " + std::to_string(round));
            Err e;
            const bool opened = c.fs.OpenDownload(W(k.path), 0, e.code, e.text);
            EXPECT_EQ(opened, k.readable) << e.Text();
            if (opened) {
                char buf[32] = {};
                DWORD got = 0;
                EXPECT_TRUE(Ok(c.fs.DownloadBuf(buf, sizeof buf, got, e.code, e.text), e));
                EXPECT_GT(got, 0u);
                EXPECT_TRUE(Ok(c.fs.CloseDownload(true, e.code, e.text), e));
            } else {
                EXPECT_EQ(e.code, kNerErrKindAccess) << e.Text();
            }
        }
    }
}
