// The system-folder guard: which local paths it refuses, ".." tricks, links into the system's
// folders (existing targets and targets yet to be made), whole-component comparison, and the
// file systems it does not judge.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

using namespace NER;
using fstest::MemConfig;
using fstest::MemFileSys;
using testutil::U;

namespace {

// A connected file system whose full URLs are prefix + root + path, as the local file system's.
class UrlOnlyFs : public MemFileSys {
public:
    UrlOnlyFs(const char16_t* prefix, const CStringW& root) {
        m_sRootUrlPrefix = prefix;
        m_sRootDir = root;
        m_bConnected = true;
    }
};

bool Allowed(const CStringW& path, const char16_t* prefix = u"file://", const CStringW& root = CStringW()) {
    UrlOnlyFs fs(prefix, root);
    DWORD eErr = 0;
    CStringW sErr;
    const bool ok = KrIsSystemDamagingPath(path, true, &fs, eErr, sErr);
    if (!ok) {
        EXPECT_EQ(eErr, 7u);
        EXPECT_EQ(U(sErr), U(CStringW(u"Skip operation that would damage system: ") + fs.MakeFullUrl(path)));
    }
    return ok;
}

std::string N(const CStringW& s) {
    return testutil::A(NerWideToUtf8(s));
}

} // namespace

TEST(SystemFolderGuard, SystemFoldersAndWholeComponents) {
    struct Case {
        const char16_t* path;
        bool allowed;
    };
    const Case cases[] = {
        {u"/", false},
        {u"", false},
        {u"/etc", false},
        {u"/etc/", false},
        {u"/etc/passwd", false},
        {u"/usr", false},
        {u"/usr/local/bin/tool", false},
        {u"/bin/sh", false},
        {u"/boot/vmlinuz", false},
        {u"/dev/sda", false},
        {u"/lib/x", false},
        {u"/lib32/x", false},
        {u"/lib64/x", false},
        {u"/libx32/x", false},
        {u"/proc/1/mem", false},
        {u"/run/korvelan", false},
        {u"/sbin/init", false},
        {u"/sys/kernel", false},
        {u"/var/lib", false},
        {u"/var/lib/dpkg/status", false},
        // Names that only begin like a system folder are other folders.
        {u"/usrx", true},
        {u"/usrx/a", true},
        {u"/etcetera/x", true},
        {u"/binaries", true},
        {u"/var/library", true},
        {u"/var", true},
        {u"/var/log/syslog", true},
        {u"/home", true},
        {u"/home/u/documents/a.txt", true},
        {u"/tmp/x", true},
        // Doubled separators and "." change nothing, for the kernel nor here.
        {u"//etc/passwd", false},
        {u"/home//u", true},
        {u"/./etc/x", false},
        {u"/home/./u", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Allowed(c.path), c.allowed) << N(c.path);
}

TEST(SystemFolderGuard, DotDotIsRefused) {
    for (const char16_t* path : {u"/home/../etc/passwd", u"/home/u/../../etc", u"/tmp/../tmp/x",
                                 u"/home/u/..", u"/..", u"/home/u/a/../b"})
        EXPECT_FALSE(Allowed(path)) << N(path);
    // Also when the ".." comes from the root folder of the file system.
    EXPECT_FALSE(Allowed(u"/passwd", u"file://", u"/home/../etc"));
}

TEST(SystemFolderGuard, RootAndPrefixOfTheFileSystemCount) {
    EXPECT_FALSE(Allowed(u"/passwd", u"file://", u"/etc"));
    EXPECT_TRUE(Allowed(u"/passwd", u"file://", u"/home/u"));
    // The scheme is read without regard to case.
    EXPECT_FALSE(Allowed(u"/etc/x", u"FILE://"));
    // A path bound to a computer names that computer's folders.
    EXPECT_FALSE(Allowed(u"/etc/x", u"file://=PC1"));
    EXPECT_TRUE(Allowed(u"/home/x", u"file://=PC1"));
    // A portable volume is no system folder.
    EXPECT_TRUE(Allowed(u"/=Stick/etc/x", u"file://"));
    // Items of other file systems are not this computer's folders.
    EXPECT_TRUE(Allowed(u"/etc/passwd", u"mem://s"));
    EXPECT_TRUE(Allowed(u"/etc/passwd", u"smb://srv/share"));
}

TEST(SystemFolderGuard, LinksAreJudgedByWhatTheyReach) {
    testutil::TempFolder tmp("kr-guard");
    const std::string t = tmp.Path();
    ASSERT_EQ(::symlink("/etc", (t + "/to-etc").c_str()), 0);
    ASSERT_EQ(::symlink("/usr/bin", (t + "/to-usr-bin").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/kr-guard-test-not-there", (t + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere-kr/etc-too", (t + "/dangling-elsewhere").c_str()), 0);
    ASSERT_EQ(::symlink("to-etc", (t + "/relative").c_str()), 0);
    ASSERT_EQ(::symlink("dangling", (t + "/chain").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (t + "/loop").c_str()), 0);
    ASSERT_EQ(::symlink(t.c_str(), (t + "/self").c_str()), 0);
    ASSERT_EQ(::mkdir((t + "/real").c_str(), 0700), 0);
    struct Case {
        std::string path;
        bool allowed;
    };
    const Case cases[] = {
        {"/to-etc", false},
        {"/to-etc/passwd", false},
        {"/to-etc/new/file", false},
        {"/to-usr-bin/ls", false},
        // A link to something not made yet leads there once an operation makes it.
        {"/dangling", false},
        {"/dangling-elsewhere", true},
        {"/relative/passwd", false},
        {"/chain", false},
        // A loop cannot be judged, so it is refused.
        {"/loop", false},
        {"/self/real/x", true},
        {"/real", true},
        {"/real/new", true},
        {"/missing/deeper/file", true},
    };
    for (const Case& c : cases) {
        const CStringW path = NerPathFromNative((t + c.path).c_str());
        EXPECT_EQ(Allowed(path), c.allowed) << t + c.path;
    }
    // The same with a connection's folder memo, asked twice so that the second finds the folders
    // it proved the first time.
    {
        KrKernelFolderMemo folders;
        for (int round = 0; round < 2; ++round)
            for (const Case& c : cases) {
                const CStringW path = NerPathFromNative((t + c.path).c_str());
                EXPECT_EQ(Allowed(path), c.allowed)
                    << "with the folder memo, round " << round << ": " << t + c.path;
            }
    }
    // The same through the root folder of a file system.
    EXPECT_FALSE(Allowed(u"/passwd", u"file://", NerPathFromNative((t + "/to-etc").c_str())));
}

// A folder proved once and then swapped for a link to a system folder, or for another folder,
// is judged by what it is now: the memo holds a folder only while the path finds that folder.
TEST(SystemFolderGuard, AFolderSwappedAfterItWasProvedIsJudgedAnew) {
    testutil::TempFolder tmp("kr-guard-swap");
    const std::string t = tmp.Path();
    ASSERT_EQ(::mkdir((t + "/d").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((t + "/elsewhere").c_str(), 0700), 0);
    const CStringW file = NerPathFromNative((t + "/d/new.txt").c_str());
    const CStringW nested = NerPathFromNative((t + "/d/sub").c_str());
    KrKernelFolderMemo folders;
    EXPECT_TRUE(Allowed(file));
    EXPECT_TRUE(Allowed(nested));
    ASSERT_EQ(::rename((t + "/d").c_str(), (t + "/was-d").c_str()), 0);
    ASSERT_EQ(::symlink("/etc", (t + "/d").c_str()), 0);
    EXPECT_FALSE(Allowed(file));
    EXPECT_FALSE(Allowed(nested));
    // A link to a harmless folder in its place is followed to that folder.
    ASSERT_EQ(::unlink((t + "/d").c_str()), 0);
    ASSERT_EQ(::symlink((t + "/elsewhere").c_str(), (t + "/d").c_str()), 0);
    EXPECT_TRUE(Allowed(file));
}

TEST(SystemFolderGuard, CheckFlagAndMissingFileSystem) {
    DWORD eErr = 99;
    CStringW sErr = u"untouched";
    EXPECT_TRUE(KrIsSystemDamagingPath(u"/etc/passwd", false, nullptr, eErr, sErr));
    UrlOnlyFs fs(u"file://", CStringW());
    EXPECT_TRUE(KrIsSystemDamagingPath(u"/etc/passwd", false, &fs, eErr, sErr));
    EXPECT_EQ(eErr, 99u);
    EXPECT_FALSE(KrIsSystemDamagingPath(u"/home/x", true, nullptr, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(U(sErr), u"untouched");
    // A file system that is not connected has no local path to judge.
    MemFileSys disconnected(MemConfig{});
    EXPECT_TRUE(KrIsSystemDamagingPath(u"/etc/passwd", true, &disconnected, eErr, sErr));
}

TEST(KernelPath, ThePathTheKernelReachesOrNothing) {
    testutil::TempFolder tmp("kr-kpath");
    char buf[PATH_MAX];
    ASSERT_NE(::realpath(tmp.Path().c_str(), buf), nullptr);
    const std::string t = buf;
    ASSERT_EQ(::mkdir((t + "/real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("real", (t + "/rel").c_str()), 0);
    ASSERT_EQ(::symlink("/etc/kr-kpath-not-there", (t + "/dangling").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (t + "/loop").c_str()), 0);
    struct Case {
        std::string path;
        std::string expected; // empty: cannot be told
    };
    const Case cases[] = {
        {t + "/real", t + "/real"},
        {t + "/rel/new/file", t + "/real/new/file"},
        {t + "/real/../rel", t + "/real"},
        // A create through a dangling link makes its target.
        {t + "/dangling", "/etc/kr-kpath-not-there"},
        {t + "/missing/../x", ""},
        {t + "/missing/./x", ""},
        {t + "/loop", ""},
        {"relative/path", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KrResolveKernelPath(c.path), c.expected) << c.path;
}
