/*
 * Checks how CKrLocalRoot and CKrLocalItem look up paths, using real folders, files and links that
 * a Tree makes for each test. OpenIn opens the root, then the item against it, and folds both
 * results into one Outcome. A test then goes on with the item itself, through its parent
 * descriptor and leaf name or through OpenItem. The LocalRoot tests call the root directly,
 * because they change the tree between opening the root and using it.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "krfilesys/local/LocalItem.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "platform/errors.h"

using localtest::S;
using localtest::Tree;
using localtest::W;

namespace {

// A false ok can come from the root or from the item; both fill the same fields. The text is
// already a std::string, so it can be streamed into an assertion message.
struct Outcome {
    bool ok;
    DWORD win32;
    int err;
    std::string text;
};

// Opens the item of the path beneath the root folder anchor (none when empty), which root holds.
Outcome OpenIn(CKrLocalRoot& root, const std::string& anchor, const std::string& path, CKrLocalItem& item) {
    DWORD win32 = 0;
    int err = 0;
    CStringW sErr;
    // Tests reuse one root and item for several look-ups, so both are emptied first, the item
    // before the root it was opened against.
    item.Close();
    root.Clear();
    if (!anchor.empty() && !root.Open(W(anchor), win32, err, sErr))
        return {false, win32, err, S(sErr)};
    // An empty anchor passes null, not the cleared root: null is what asks for a look-up without
    // confinement.
    bool ok = item.Open(anchor.empty() ? nullptr : &root, W(path), win32, err, sErr);
    return {ok, win32, err, S(sErr)};
}

} // namespace

TEST(LocalItem, ResolvesBelowTheAnchorThroughDescriptors) {
    Tree t;
    t.Folder("root");
    t.Folder("root/a");
    t.File("root/a/f.txt", "abc");
    CKrLocalRoot root;
    CKrLocalItem item;
    Outcome o = OpenIn(root, t.Path("root"), t.Path("root/a/f.txt"), item);
    ASSERT_TRUE(o.ok) << o.text;
    EXPECT_TRUE(item.IsConfined());
    EXPECT_STREQ(item.Leaf(), "f.txt");
    struct stat st;
    // The parent descriptor and the leaf name must identify the file together, without its full
    // path. The size of 3 is that of "abc".
    ASSERT_EQ(::fstatat(item.ParentFd(), item.Leaf(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(::access(item.FdPath().GetString(), F_OK), 0);
    int fd = item.OpenItem(O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    // One byte more than is read, and zeroed, so the text compared below is terminated.
    char buf[4] = {};
    EXPECT_EQ(::read(fd, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    ::close(fd);

    // The root itself is its own descriptor and ".".
    Outcome self = OpenIn(root, t.Path("root"), t.Path("root"), item);
    ASSERT_TRUE(self.ok) << self.text;
    EXPECT_STREQ(item.Leaf(), ".");
    EXPECT_TRUE(item.IsRoot());
    // O_DIRECTORY makes the open fail on anything but a folder, so success shows that "." led to
    // the root folder.
    fd = item.OpenItem(O_RDONLY | O_DIRECTORY, 0);
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST(LocalItem, ALinkOutOfTheTreeIsRefused) {
    Tree outside("kr-outside");
    outside.File("secret", "x");
    Tree t;
    t.Folder("root");
    t.Folder("root/inside");
    t.File("root/inside/ok", "y");
    t.Link("root/out", outside.Path());          // absolute link out of the tree
    t.Link("root/up", "..");                     // relative link above the anchor
    t.Link("root/in", "inside");                 // link that stays inside
    t.Link("root/leaf", outside.Path("secret")); // last name leads out

    CKrLocalRoot root;
    CKrLocalItem item;
    // The file exists and could be reached through the link, so the refusal comes from the
    // confinement and not from a missing name.
    Outcome o = OpenIn(root, t.Path("root"), t.Path("root/out/secret"), item);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.win32, ERROR_ACCESS_DENIED);
    EXPECT_EQ(o.err, EXDEV);
    EXPECT_NE(o.text.find("path leaves the root folder through a link"), std::string::npos) << o.text;
    // "up" leads to the folder above the anchor and "root/inside/ok" comes back into it. The end
    // point lies inside, yet the look-up is refused because it leaves the anchor on the way.
    EXPECT_FALSE(OpenIn(root, t.Path("root"), t.Path("root/up/root/inside/ok"), item).ok);

    Outcome in = OpenIn(root, t.Path("root"), t.Path("root/in/ok"), item);
    ASSERT_TRUE(in.ok) << in.text;
    int fd = item.OpenItem(O_RDONLY, 0);
    EXPECT_GE(fd, 0) << "a link that stays inside is followed";
    ::close(fd);

    // Open succeeds here because it does not follow the last name. The link is met only when
    // OpenItem opens the item, so a caller must be ready for a refusal there too.
    Outcome leaf = OpenIn(root, t.Path("root"), t.Path("root/leaf"), item);
    ASSERT_TRUE(leaf.ok) << "the parent is inside";
    // Cleared so that the EXDEV seen below can only have been set by OpenItem.
    errno = 0;
    EXPECT_LT(item.OpenItem(O_RDONLY, 0), 0);
    EXPECT_EQ(errno, EXDEV) << "opening the item would follow its link out";

    // Without an anchor (the computer root) paths are looked up as written.
    Outcome free = OpenIn(root, "", t.Path("root/out/secret"), item);
    ASSERT_TRUE(free.ok) << free.text;
    fd = item.OpenItem(O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST(LocalItem, BadPathsAndMissingParents) {
    Tree t;
    t.File("file", "");
    CKrLocalRoot root;
    CKrLocalItem item;
    Outcome rel = OpenIn(root, "", "relative/x", item);
    EXPECT_FALSE(rel.ok);
    EXPECT_EQ(rel.win32, ERROR_INVALID_PARAMETER);
    EXPECT_NE(rel.text.find("not absolute file path: "), std::string::npos);

    DWORD win32 = 0;
    int err = 0;
    CStringW sErr;
    CStringW withZero = W(t.Path("a"));
    // The zero is added as a character of its own, so the string goes on behind it. Taken as a C
    // string it would end early and name "a" instead of being refused.
    withZero += u'\0';
    withZero += u"b";
    EXPECT_FALSE(item.Open(nullptr, withZero, win32, err, sErr));
    EXPECT_EQ(win32, ERROR_INVALID_PARAMETER);

    // It is the parent "no" that is missing, not just the last name.
    Outcome missing = OpenIn(root, t.Path(), t.Path("no/such"), item);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.win32, ERROR_PATH_NOT_FOUND);
    // A regular file in the place of a folder gives the same Windows code as a missing parent.
    Outcome throughFile = OpenIn(root, t.Path(), t.Path("file/x"), item);
    EXPECT_FALSE(throughFile.ok);
    EXPECT_EQ(throughFile.win32, ERROR_PATH_NOT_FOUND);

    // The file system's own root.
    Outcome top = OpenIn(root, "", "/", item);
    ASSERT_TRUE(top.ok);
    EXPECT_STREQ(item.Leaf(), ".");
}

// Renames anywhere on the system make the kernel answer a look-up through ".." with EAGAIN now
// and then; a job's tree with a link to a parent folder must not fail for that.
TEST(LocalItem, LookUpsThroughDotDotOutlastRenamesElsewhere) {
    Tree t;
    t.Folder("root");
    t.Folder("root/a");
    t.File("root/a/f.txt", "abc");
    t.Link("root/a/up", "..");
    t.Folder("other");
    t.File("other/p", "");
    std::atomic<bool> stop{false};
    // The renamed file lies outside "root", so nothing on the path looked up ever changes and each
    // failure counted is a false one.
    const std::string p = t.Path("other/p"), q = t.Path("other/q");
    std::thread renamer([&] {
        while (!stop.load()) {
            ::rename(p.c_str(), q.c_str());
            ::rename(q.c_str(), p.c_str());
        }
    });
    // Failures are counted and checked after the join. An ASSERT inside the loop would return
    // while the thread still runs, and destroying a joinable std::thread ends the program.
    int failures = 0;
    std::string firstFailure;
    for (int i = 0; i < 20000; ++i) {
        CKrLocalRoot root;
        CKrLocalItem item;
        // Each "up" leads from "a" back to "root", so one look-up takes two steps through ".."
        // before it reaches the file.
        Outcome o = OpenIn(root, t.Path("root"), t.Path("root/a/up/a/up/a/f.txt"), item);
        int fd = o.ok ? item.OpenItem(O_RDONLY, 0) : -1;
        if (fd < 0) {
            if (failures++ == 0)
                firstFailure = o.ok ? std::string(::strerror(errno)) : o.text;
        } else {
            ::close(fd);
        }
    }
    // Must come before the join, since the renamer loops until it sees the flag.
    stop = true;
    renamer.join();
    EXPECT_EQ(failures, 0) << firstFailure;
}

// The root is the folder opened, not what its path names later: a folder moved away and another
// put under its name (or a link) leave the items where they were, and StillNamed says it.
TEST(LocalRoot, IsTheFolderOpenedNotItsPath) {
    Tree t;
    t.Folder("root");
    t.File("root/f.txt", "first");
    t.Folder("elsewhere");
    t.File("elsewhere/f.txt", "elsewhere");
    t.Link("alias", "root");
    CKrLocalRoot root;
    DWORD win32 = 0;
    int err = 0;
    CStringW sErr;
    // The root is opened by the link's name, so the name and the folder behind it can be parted
    // later.
    ASSERT_TRUE(root.Open(W(t.Path("alias")), win32, err, sErr)) << S(sErr);
    EXPECT_EQ(S(root.KernelPath()), t.Path("root")) << "the path's own links are followed once";
    const CStringW identity = root.Identity();
    struct stat st;
    ASSERT_EQ(::stat(t.Path("root").c_str(), &st), 0);
    // The identity is the device and inode number joined by a colon, which stays the same whatever
    // happens to the name.
    EXPECT_EQ(S(identity), std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino));
    CStringW why;
    EXPECT_TRUE(root.StillNamed(why));

    ASSERT_EQ(::unlink(t.Path("alias").c_str()), 0);
    t.Link("alias", "elsewhere");
    CKrLocalItem item;
    // The path still starts with the name the root was opened by, but the rest is looked up from
    // the opened folder. The link now leads to "elsewhere", and the item is still root/f.txt.
    ASSERT_TRUE(item.Open(&root, W(t.Path("alias/f.txt")), win32, err, sErr)) << S(sErr);
    const int fd = item.OpenItem(O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char buf[16] = {};
    // Five bytes are "first"; the file in "elsewhere" would give nine.
    EXPECT_EQ(::read(fd, buf, sizeof buf - 1), 5);
    ::close(fd);
    EXPECT_STREQ(buf, "first");
    EXPECT_FALSE(root.StillNamed(why));
    EXPECT_NE(S(why).find(t.Path("alias") + " was replaced"), std::string::npos) << S(why);

    // With the link gone altogether the reason has another wording than for a replaced one.
    ASSERT_EQ(::unlink(t.Path("alias").c_str()), 0);
    EXPECT_FALSE(root.StillNamed(why));
    EXPECT_NE(S(why).find("names nothing now"), std::string::npos) << S(why);
    EXPECT_EQ(S(root.Identity()), S(identity));
}

// A root below another is reached from the outer one's descriptor without any link: a link
// there refuses it, however near its target lies.
TEST(LocalRoot, BelowAnotherNoLinkIsFollowed) {
    Tree t;
    t.Folder("home");
    t.Folder("home/docs");
    t.Folder("home/docs/sub");
    t.Link("home/near", "docs");
    t.Link("home/docs/far", "/");
    CKrLocalRoot outer;
    DWORD win32 = 0;
    int err = 0;
    CStringW sErr;
    ASSERT_TRUE(outer.Open(W(t.Path("home")), win32, err, sErr));
    struct Case {
        const char* path;
        bool opened;
    };
    // The outer root itself counts as below. "home/near" is refused although its target is inside.
    // "homer" shares its first letters with "home" but is not beneath it, so comparing the texts
    // without regard to the name's end would be wrong.
    for (const Case& c : {Case{"home/docs/sub", true}, Case{"home", true}, Case{"home/near", false},
                          Case{"home/near/sub", false}, Case{"home/docs/far", false}, Case{"homer", false}}) {
        CKrLocalRoot inner;
        // Keeps the text of an earlier case out of this one's message.
        sErr.Empty();
        EXPECT_EQ(inner.OpenBelow(outer, W(t.Path(c.path)), win32, err, sErr), c.opened) << c.path;
        if (!c.opened)
            EXPECT_EQ(win32, static_cast<DWORD>(ERROR_ACCESS_DENIED)) << c.path << ": " << S(sErr);
    }
}
