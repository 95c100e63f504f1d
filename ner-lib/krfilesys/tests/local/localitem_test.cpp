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

struct Outcome {
    bool ok;
    DWORD win32;
    int err;
    std::string text;
};

Outcome OpenIn(const std::string& anchor, const std::string& path, CKrLocalItem& item) {
    DWORD win32 = 0;
    int err = 0;
    CStringW sErr;
    bool ok = item.Open(W(anchor), W(path), win32, err, sErr);
    return {ok, win32, err, S(sErr)};
}

} // namespace

TEST(LocalItem, ResolvesBelowTheAnchorThroughDescriptors) {
    Tree t;
    t.Folder("root");
    t.Folder("root/a");
    t.File("root/a/f.txt", "abc");
    CKrLocalItem item;
    Outcome o = OpenIn(t.Path("root"), t.Path("root/a/f.txt"), item);
    ASSERT_TRUE(o.ok) << o.text;
    EXPECT_TRUE(item.IsConfined());
    EXPECT_STREQ(item.Leaf(), "f.txt");
    struct stat st;
    ASSERT_EQ(::fstatat(item.ParentFd(), item.Leaf(), &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(st.st_size, 3);
    EXPECT_EQ(::access(item.FdPath().GetString(), F_OK), 0);
    int fd = item.OpenItem(O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    char buf[4] = {};
    EXPECT_EQ(::read(fd, buf, 3), 3);
    EXPECT_STREQ(buf, "abc");
    ::close(fd);

    // The anchor itself is named in its own parent.
    Outcome self = OpenIn(t.Path("root"), t.Path("root"), item);
    ASSERT_TRUE(self.ok) << self.text;
    EXPECT_STREQ(item.Leaf(), "root");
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

    CKrLocalItem item;
    Outcome o = OpenIn(t.Path("root"), t.Path("root/out/secret"), item);
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.win32, ERROR_ACCESS_DENIED);
    EXPECT_EQ(o.err, EXDEV);
    EXPECT_NE(o.text.find("path leaves the root folder through a link"), std::string::npos) << o.text;
    EXPECT_FALSE(OpenIn(t.Path("root"), t.Path("root/up/root/inside/ok"), item).ok);

    Outcome in = OpenIn(t.Path("root"), t.Path("root/in/ok"), item);
    ASSERT_TRUE(in.ok) << in.text;
    int fd = item.OpenItem(O_RDONLY, 0);
    EXPECT_GE(fd, 0) << "a link that stays inside is followed";
    ::close(fd);

    Outcome leaf = OpenIn(t.Path("root"), t.Path("root/leaf"), item);
    ASSERT_TRUE(leaf.ok) << "the parent is inside";
    errno = 0;
    EXPECT_LT(item.OpenItem(O_RDONLY, 0), 0);
    EXPECT_EQ(errno, EXDEV) << "opening the item would follow its link out";

    // Without an anchor (the computer root) paths are looked up as written.
    Outcome free = OpenIn("", t.Path("root/out/secret"), item);
    ASSERT_TRUE(free.ok) << free.text;
    fd = item.OpenItem(O_RDONLY, 0);
    EXPECT_GE(fd, 0);
    ::close(fd);
}

TEST(LocalItem, BadPathsAndMissingParents) {
    Tree t;
    t.File("file", "");
    CKrLocalItem item;
    Outcome rel = OpenIn("", "relative/x", item);
    EXPECT_FALSE(rel.ok);
    EXPECT_EQ(rel.win32, ERROR_INVALID_PARAMETER);
    EXPECT_NE(rel.text.find("not absolute file path: "), std::string::npos);

    DWORD win32 = 0;
    int err = 0;
    CStringW sErr;
    CStringW withZero = W(t.Path("a"));
    withZero += u'\0';
    withZero += u"b";
    EXPECT_FALSE(item.Open(CStringW(), withZero, win32, err, sErr));
    EXPECT_EQ(win32, ERROR_INVALID_PARAMETER);

    Outcome missing = OpenIn(t.Path(), t.Path("no/such"), item);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.win32, ERROR_PATH_NOT_FOUND);
    Outcome throughFile = OpenIn(t.Path(), t.Path("file/x"), item);
    EXPECT_FALSE(throughFile.ok);
    EXPECT_EQ(throughFile.win32, ERROR_PATH_NOT_FOUND);

    // The file system's own root.
    Outcome root = OpenIn("", "/", item);
    ASSERT_TRUE(root.ok);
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
    const std::string p = t.Path("other/p"), q = t.Path("other/q");
    std::thread renamer([&] {
        while (!stop.load()) {
            ::rename(p.c_str(), q.c_str());
            ::rename(q.c_str(), p.c_str());
        }
    });
    int failures = 0;
    std::string firstFailure;
    for (int i = 0; i < 20000; ++i) {
        CKrLocalItem item;
        Outcome o = OpenIn(t.Path("root"), t.Path("root/a/up/a/up/a/f.txt"), item);
        int fd = o.ok ? item.OpenItem(O_RDONLY, 0) : -1;
        if (fd < 0) {
            if (failures++ == 0)
                firstFailure = o.ok ? std::string(::strerror(errno)) : o.text;
        } else {
            ::close(fd);
        }
    }
    stop = true;
    renamer.join();
    EXPECT_EQ(failures, 0) << firstFailure;
}
