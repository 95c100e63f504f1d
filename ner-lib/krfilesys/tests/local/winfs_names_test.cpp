/*
 * Drives the move, delete, make-folder and link calls of WinFileSys on real files and then checks
 * both the disk and the reported error. The usual path is to build a Tree, open a Connected over
 * it and call with paths that start at the connected folder, so "/new" is the tree's "new".
 * Failing calls leave their code and text in the holder passed in, so each refusal is checked
 * before the next call. Cases that depend on file ownership or a mount need root, and the ordinary
 * user's view runs inside AsNobody.
 */
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "krfilesys/tests/support/winfs_test_util.h"

using namespace NER;
using localtest::AsNobody;
using localtest::S;
using localtest::Tool;
using localtest::ToolOut;
using localtest::Tree;
using localtest::W;
using winfstest::Connected;
using winfstest::Err;
using winfstest::Ok;

namespace {

// A tmpfs mounted in the tree for the time of a test: another file system than the tree's.
class RamMount {
public:
    // The folder comes first because mount needs an existing mount point. A refused mount is no
    // test failure here: m_ok stays false and the test can skip itself.
    RamMount(const Tree& t, const std::string& rel) : m_path(t.Path(rel)) {
        t.Folder(rel);
        m_ok = ::mount("kr-ram", m_path.c_str(), "tmpfs", 0, "size=4m") == 0;
    }
    // Unmounts only what was mounted. Declare a RamMount after its Tree and before the connection:
    // locals go in reverse order, so the connection ends first, then the mount, then the tree. An
    // unmount fails as busy while something in it is still open.
    ~RamMount() {
        if (m_ok)
            ::umount(m_path.c_str());
    }
    bool Ok() const { return m_ok; }

private:
    std::string m_path;
    bool m_ok = false;
};

} // namespace

TEST(WinFileSysNames, MoveFileReplacesTheTargetInOneStep) {
    Tree t;
    t.File("new", "new content");
    t.File("old", "old content");
    ::chmod(t.Path("old").c_str(), 0444); // read-only does not stop a rename
    // Despite its name this is the inode of "new" before the move. A rename carries it over to
    // "old"; a copy would leave "old" with a different one.
    const std::string oldInode = ToolOut({"stat", "-c", "%i", t.Path("new")});
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.MoveFile(u"/new", u"/old", c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("old"), "new content");
    EXPECT_FALSE(t.Exists("new"));
    EXPECT_EQ(ToolOut({"stat", "-c", "%i", t.Path("old")}), oldInode) << "renamed, not copied";
    // The source is missing but the target exists. Code that cleared the target ahead of the
    // rename would pass the checks above and lose the file here.
    EXPECT_FALSE(c.fs.MoveFile(u"/missing", u"/old", c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);
    EXPECT_EQ(t.Read("old"), "new content") << "a move that fails never costs the target";
    EXPECT_FALSE(c.fs.MoveFile(u"/old", u"/no-folder/x", c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);
    EXPECT_TRUE(t.Exists("old")) << "a failed move leaves the source";
}

// A rename cannot cross file systems, so the content has to be copied and the source removed. The
// checks cover what a rename would have kept by itself: owner, mode, time and extended attribute.
TEST(WinFileSysNames, MoveFileAcrossFileSystemsCopiesBesideTheTargetFirst) {
    LOCALTEST_REQUIRE_ROOT("a second file system in the tree needs a tmpfs mount");
    Tree t;
    RamMount ram(t, "ram");
    if (!ram.Ok())
        GTEST_SKIP() << "this system refuses to mount a tmpfs";
    t.File("src", "payload");
    // The owner is set before the mode because Linux clears the set-user-ID bit of an executable
    // when its owner changes, even for root. In the other order 4755 would become 755.
    ASSERT_EQ(::chown(t.Path("src").c_str(), 65534, 65534), 0);
    ::chmod(t.Path("src").c_str(), 04755); // a set-user-ID program of its owner
    ::setxattr(t.Path("src").c_str(), "user.tag", "v", 1, 0);
    // The first entry is the access time, the second the modification time. The %Y below prints
    // the second, hence 1200000000.
    struct timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, t.Path("src").c_str(), times, 0), 0);
    t.File("ram/dst", "old");
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.MoveFile(u"/src", u"/ram/dst", c.e.code, c.e.text), c.e));
    EXPECT_FALSE(t.Exists("src"));
    EXPECT_EQ(t.Read("ram/dst"), "payload");
    EXPECT_EQ(ToolOut({"stat", "-c", "%U:%G %a %Y", t.Path("ram/dst")}), "nobody:nogroup 4755 1200000000")
        << "owner, mode and time move along";
    EXPECT_EQ(ToolOut({"getfattr", "--absolute-names", "--only-values", "-n", "user.tag", t.Path("ram/dst")}),
              "v");
    // The -A option lists dot files too, so a leftover with a hidden name would show.
    EXPECT_EQ(localtest::ToolOut({"ls", "-A", t.Path("ram")}), "dst") << "no temporary file is left";

    // A folder does not move between file systems.
    t.Folder("dir");
    EXPECT_FALSE(c.fs.MoveFolder(u"/dir", u"/ram/dir", c.e.code, c.e.text));
    EXPECT_TRUE(t.Exists("dir"));
}

// Folder "b" is empty, the one case in which a plain rename(2) would replace a folder silently.
// The refusal therefore has to come from MoveFolder itself.
TEST(WinFileSysNames, MoveFolderNeverReplaces) {
    Tree t;
    t.Folder("a");
    t.File("a/f", "1");
    t.Folder("b");
    Connected c(t);
    EXPECT_FALSE(c.fs.MoveFolder(u"/a", u"/b", c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 20u) << c.e.Text();
    EXPECT_TRUE(t.Exists("a/f"));
    ASSERT_TRUE(Ok(c.fs.MoveFolder(u"/a", u"/c", c.e.code, c.e.text), c.e));
    EXPECT_EQ(t.Read("c/f"), "1");
}

TEST(WinFileSysNames, DeleteFilesFoldersAndLinks) {
    Tree t;
    t.File("f");
    ::chmod(t.Path("f").c_str(), 0444);
    t.Folder("empty");
    t.Folder("full");
    t.File("full/x");
    t.Folder("target");
    t.File("target/keep", "k");
    t.Link("dirlink", "target");
    Connected c(t);
    ASSERT_TRUE(Ok(c.fs.DeleteFile(u"/f", c.e.code, c.e.text), c.e)) << "a read-only file goes";
    EXPECT_FALSE(t.Exists("f"));
    EXPECT_FALSE(c.fs.DeleteFile(u"/f", c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);
    // A search with rfind from position 0 can only match at the start, so this is a prefix test;
    // the rest of the text stays open.
    EXPECT_EQ(c.e.Text().rfind("Cannot delete file: ", 0), 0u) << c.e.Text();
    ASSERT_TRUE(Ok(c.fs.DeleteFolder(u"/empty", c.e.code, c.e.text), c.e));
    // DeleteFolder is not recursive: a caller has to empty the folder first.
    EXPECT_FALSE(c.fs.DeleteFolder(u"/full", c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 21u);
    EXPECT_EQ(c.e.Text().rfind("Cannot delete folder: ", 0), 0u) << c.e.Text();
    ASSERT_TRUE(Ok(c.fs.DeleteLink(u"/dirlink", c.e.code, c.e.text), c.e));
    EXPECT_FALSE(t.Exists("dirlink"));
    EXPECT_TRUE(t.Exists("target/keep")) << "the link goes, never what it names";
}

// The URL has no path, so the connection's root is that of the whole computer: "" means "/" and
// "/proc" is the real one.
TEST(WinFileSysNames, TheRootAndMountPointsAreNoFoldersToDeleteOrMake) {
    WinFileSys fs;
    KrConnectInfo conn;
    conn.m_sUrl = u"file://";
    Err e;
    ASSERT_TRUE(Ok(fs.Connect(conn, nullptr, e.code, e.text), e));
    EXPECT_FALSE(fs.DeleteFolder(u"", e.code, e.text));
    EXPECT_EQ(e.Text(), "Cannot delete Root Folder of Local Computer");
    EXPECT_FALSE(fs.MakeFolder(u"", e.code, e.text));
    EXPECT_EQ(e.Text(), "Cannot create Root Folder of Local Computer");
    EXPECT_EQ(e.code, 6u);
    EXPECT_FALSE(fs.DeleteFolder(u"/proc", e.code, e.text));
    EXPECT_EQ(e.code, 6u);
    EXPECT_EQ(e.Text(), "Cannot delete Disk or Share: /proc");
    // An existing folder is normally a success for MakeFolder, as the next test shows. A mount
    // point is refused although it exists.
    EXPECT_FALSE(fs.MakeFolder(u"/proc", e.code, e.text));
    EXPECT_EQ(e.Text(), "Cannot create Disk or Share: /proc");
}

TEST(WinFileSysNames, MakeFolder) {
    Tree t;
    t.File("file");
    Connected c(t);
    // The mode comes out as 0755 & ~027 = 0750. The umask belongs to the whole process, so the old
    // one is put back right after the call.
    const mode_t old = ::umask(027);
    ASSERT_TRUE(Ok(c.fs.MakeFolder(u"/new", c.e.code, c.e.text), c.e));
    ::umask(old);
    EXPECT_FALSE(c.fs.m_bCreatedAlready);
    EXPECT_EQ(ToolOut({"stat", "-c", "%a %F", t.Path("new")}), "750 directory")
        << "the options' 0755 under the umask";
    // An existing folder counts as success, and only m_bCreatedAlready tells it from a new one.
    // The flag describes the latest call.
    ASSERT_TRUE(Ok(c.fs.MakeFolder(u"/new", c.e.code, c.e.text), c.e));
    EXPECT_TRUE(c.fs.m_bCreatedAlready);
    EXPECT_FALSE(c.fs.MakeFolder(u"/file", c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 6u);
    EXPECT_EQ(c.e.Text(), "Cannot create folder, because a file took its name already: " + t.Path("file"));
    EXPECT_FALSE(c.fs.MakeFolder(u"/no/parent", c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);
}

TEST(WinFileSysNames, LinksReadAsReadlinkSeesThem) {
    Tree t;
    t.File("f", "x");
    t.Folder("d");
    Connected c(t);
    // Kept in a variable of its own because the case below stores only the pointer from
    // GetString(), which must stay valid through the loop.
    const CStringW absolute = W(t.Path("f"));
    // The target is what CreateLink is given, written is the raw text on disk, and readBack is
    // what GetLinkInfo returns. For "/ld", "dirlink:d" is stored as "d" and read as "dirlink:d":
    // the prefix is not on disk, so reading derives it from what the link names.
    struct Case {
        const char16_t* rel;
        const char16_t* target;
        std::string written;
        std::string readBack;
    } cases[] = {
        {u"/lf", u"f", "f", "f"},
        {u"/ld", u"dirlink:d", "d", "dirlink:d"},
        {u"/lj", u"junction:d", "d", "dirlink:d"}, // reading never gives "junction:"
        {u"/labs", absolute.GetString(), t.Path("f"), t.Path("f")},
        {u"/ldangling", u"no/such", "no/such", "no/such"},
    };
    for (const Case& k : cases) {
        ASSERT_TRUE(Ok(c.fs.CreateLink(k.rel, k.target, c.e.code, c.e.text), c.e)) << S(k.rel);
        const std::string path = t.Path(S(k.rel).substr(1));
        EXPECT_EQ(ToolOut({"readlink", path}), k.written) << S(k.rel);
        CStringW target;
        // Starts as the opposite of the expected value, so the check proves that the call wrote
        // it.
        bool unreadable = true;
        ASSERT_TRUE(Ok(c.fs.GetLinkInfo(k.rel, target, unreadable, c.e.code, c.e.text), c.e));
        EXPECT_EQ(S(target), k.readBack) << S(k.rel);
        EXPECT_FALSE(unreadable);
    }
    NerFileInfo info;
    ASSERT_TRUE(Ok(c.fs.GetLinkTargetInfo(u"/ld", info, c.e.code, c.e.text), c.e));
    EXPECT_TRUE(info.m_bFolder && !info.m_bLink);
    EXPECT_FALSE(c.fs.GetLinkTargetInfo(u"/ldangling", info, c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 17u);
    EXPECT_EQ(c.e.Text().rfind("Cannot open symlink as file: ", 0), 0u);
    // An item that is no link: its target is unknown, not the item missing.
    CStringW target;
    bool unreadable = false;
    ASSERT_TRUE(Ok(c.fs.GetLinkInfo(u"/f", target, unreadable, c.e.code, c.e.text), c.e));
    EXPECT_TRUE(unreadable);
    EXPECT_EQ(S(target).rfind("target-unknown: ", 0), 0u);
    // An existing link is not overwritten; the code is the one MoveFolder gives for a taken name.
    EXPECT_FALSE(c.fs.CreateLink(u"/lf", u"other", c.e.code, c.e.text));
    EXPECT_EQ(c.e.code, 20u);
}

TEST(WinFileSysNames, AsAnOrdinaryUserTheRefusalsAreAccessDenied) {
    LOCALTEST_REQUIRE_ROOT("the ordinary user's view needs a tree owned by another user");
    Tree t;
    t.File("f", "x");
    t.Folder("d");
    // Root would pass the permission checks, so the calls run in a child as nobody. Failed
    // expectations in a child do not reach the parent's test result, so each step returns its own
    // number: 3 means the move either went through or failed with another code than 7.
    const int code = AsNobody([&] {
        Connected c(t);
        if (c.fs.DeleteFile(u"/f", c.e.code, c.e.text) || c.e.code != 7)
            return 1;
        if (c.fs.MakeFolder(u"/n", c.e.code, c.e.text) || c.e.code != 7)
            return 2;
        if (c.fs.MoveFile(u"/f", u"/g", c.e.code, c.e.text) || c.e.code != 7)
            return 3;
        if (c.fs.DeleteFolder(u"/d", c.e.code, c.e.text) || c.e.code != 7)
            return 4;
        if (c.fs.CreateLink(u"/l", u"f", c.e.code, c.e.text) || c.e.code != 7)
            return 5;
        if (c.e.Text().find("; Elevat") != std::string::npos)
            return 6;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(t.Exists("f"));
}

TEST(WinFileSysNames, AMoveFromOutsideRefusedIsWrittenInstead) {
    LOCALTEST_REQUIRE_ROOT("the ordinary user's view needs a folder of another user");
    Tree outside("kr-outside");
    outside.File("readable", "payload");
    outside.File("closed", "secret");
    ::chmod(outside.Path("closed").c_str(), 0600);
    Tree t;
    t.Folder("in");
    // The target folder must belong to nobody, so that only the source side can refuse.
    ASSERT_EQ(::chown(t.Path("in").c_str(), localtest::kNobody, localtest::kNogroup), 0);
    const int code = AsNobody([&] {
        // MoveFileFromLocal may return true with the source still in place, so success does not
        // tell a caller that the source is gone.
        Connected c(t, "in");
        // The file cannot leave the other user's folder, but its content can be read.
        if (!c.fs.MoveFileFromLocal(W(outside.Path("readable")), u"/dst", c.e.code, c.e.text))
            return 1;
        if (t.Read("in/dst") != "payload")
            return 2;
        if (c.fs.MoveFileFromLocal(W(outside.Path("closed")), u"/dst2", c.e.code, c.e.text))
            return 3;
        // When both ways fail, the text holds the move's refusal followed by the upload's, so the
        // phrase is looked for anywhere in it.
        if (c.e.code != 7 || c.e.Text().find("; Cannot KrUploadFileFromFile either: ") == std::string::npos)
            return 4;
        return 0;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(outside.Exists("readable")) << "the other user's file stays where it could not be removed";
}
