#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/fileops_test_util.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-fileops.h"
#include "platform/errors.h"
#include "platform/tests/platform_test_util.h"

using namespace fileopstest;
using NER::kNerAttrUnixMode;
using testutil::ReadAll;
using testutil::TempFolder;
using testutil::U;
using testutil::WriteAll;

namespace {

// True when no temporary name of a copy or move is left in the folder.
bool NoTempLeftovers(const std::string& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(folder, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().find(".krtmp-") != std::string::npos)
            return false;
    return true;
}

class StopAfter : public ICopyProgress {
public:
    explicit StopAfter(int calls) : m_left(calls) {}
    bool CheckStop(DWORD& eErr, CStringW& sErr) override {
        if (m_left-- > 0)
            return false;
        eErr = 13;
        sErr = u"stopped by test";
        return true;
    }

private:
    int m_left;
};

} // namespace

// --- copy ------------------------------------------------------------------------------------

TEST(FileOpsCopy, CopiesContentModeAndTimeAndReportsTheSize) {
    TempFolder tmp;
    const std::string content(3 * 1024 * 1024 + 17, 'x'); // several copy blocks
    WriteAll(tmp.Path("src"), content);
    ASSERT_EQ(::chmod(tmp.Path("src").c_str(), 0640), 0);
    SetModTime(tmp.Path("src"), 1500000000);
    ULONGLONG size = 99;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerCopyFile(tmp.W("src"), tmp.W("dst"), false, &size, eErr, sErr)) << Err(sErr);
    EXPECT_EQ(ReadAll(tmp.Path("dst")), content);
    EXPECT_EQ(size, content.size());
    EXPECT_EQ(ModeOf(tmp.Path("dst")), 0640u);
    EXPECT_EQ(ModTimeOf(tmp.Path("dst")), 1500000000);
    EXPECT_TRUE(NoTempLeftovers(tmp.Path()));
}

TEST(FileOpsCopy, ExistingTargetAndOverwrite) {
    TempFolder tmp;
    WriteAll(tmp.Path("src"), "new");
    WriteAll(tmp.Path("dst"), "old");
    ULONGLONG size = 5;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerCopyFile(tmp.W("src"), tmp.W("dst"), false, &size, eErr, sErr));
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(eErr, NerWin32ErrorKind(80));
    EXPECT_TRUE(Contains(Err(sErr), "File exists (error 80)")) << Err(sErr);
    EXPECT_EQ(ReadAll(tmp.Path("dst")), "old");

    ASSERT_TRUE(NerCopyFile(tmp.W("src"), tmp.W("dst"), true, &size, eErr, sErr)) << Err(sErr);
    EXPECT_EQ(ReadAll(tmp.Path("dst")), "new");
    EXPECT_EQ(size, 3u);
    EXPECT_TRUE(NoTempLeftovers(tmp.Path()));
}

TEST(FileOpsCopy, FailuresLeaveNoTargetBehind) {
    TempFolder tmp;
    WriteAll(tmp.Path("src"), std::string(3 * 1024 * 1024, 'y'));
    DWORD eErr = 0;
    CStringW sErr;
    // Missing source.
    EXPECT_FALSE(NerCopyFile(tmp.W("missing"), tmp.W("dst"), true, nullptr, eErr, sErr));
    EXPECT_EQ(eErr, 17u);
    EXPECT_TRUE(Contains(Err(sErr), "(error 2)")) << Err(sErr);
    // A stop asked for in the middle: no half-written target, no temporary name left.
    StopAfter stop(1);
    EXPECT_FALSE(NerCopyFile(tmp.W("src"), tmp.W("dst"), true, nullptr, eErr, sErr, &stop));
    EXPECT_EQ(eErr, 13u);
    EXPECT_EQ(Err(sErr), "stopped by test");
    EXPECT_FALSE(Exists(tmp.Path("dst")));
    EXPECT_TRUE(NoTempLeftovers(tmp.Path()));
    // A relative path never reaches the kernel.
    EXPECT_FALSE(NerCopyFile(CStringW(u"rel/src"), tmp.W("dst"), true, nullptr, eErr, sErr));
    EXPECT_TRUE(Contains(Err(sErr), "not absolute file path: ")) << Err(sErr);
}

TEST(FileOpsCopy, EmptyFileKeepsSizeZeroAndBadSizePointerIsReported) {
    TempFolder tmp;
    WriteAll(tmp.Path("src"), "");
    DWORD eErr = 0;
    CStringW sErr;
    ULONGLONG size = 7;
    ASSERT_TRUE(NerCopyFile(tmp.W("src"), tmp.W("a"), false, &size, eErr, sErr)) << Err(sErr);
    EXPECT_EQ(size, 0u);
    colltest::ReportCatcher reports;
    ASSERT_TRUE(
        NerCopyFile(tmp.W("src"), tmp.W("b"), false, reinterpret_cast<ULONGLONG*>(uintptr_t{8}), eErr, sErr))
        << Err(sErr);
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_TRUE(reports.All()[0].expr == u"FALSE");
}

// --- move ------------------------------------------------------------------------------------

TEST(FileOpsMove, RenamesAndReplacesInOneStep) {
    TempFolder tmp;
    WriteAll(tmp.Path("a"), "A");
    WriteAll(tmp.Path("b"), "B");
    ASSERT_EQ(::chmod(tmp.Path("b").c_str(), 0444), 0);
    DWORD eErr = 0;
    CStringW sErr;
    // Onto an existing read-only target.
    ASSERT_TRUE(NerMoveFile(tmp.W("a"), tmp.W("b"), eErr, sErr)) << Err(sErr);
    EXPECT_FALSE(Exists(tmp.Path("a")));
    EXPECT_EQ(ReadAll(tmp.Path("b")), "A");
    // A folder moves too.
    ASSERT_EQ(::mkdir(tmp.Path("d").c_str(), 0755), 0);
    WriteAll(tmp.Path("d/f"), "F");
    ASSERT_TRUE(NerMoveFile(tmp.W("d"), tmp.W("e"), eErr, sErr)) << Err(sErr);
    EXPECT_EQ(ReadAll(tmp.Path("e/f")), "F");
    // A missing source.
    EXPECT_FALSE(NerMoveFile(tmp.W("missing"), tmp.W("x"), eErr, sErr));
    EXPECT_EQ(eErr, 17u);
}

// A refused move must never cost the target: the old way deleted it first and tried again.
TEST(FileOpsMove, RefusedMoveKeepsTheTarget) {
    TempFolder tmp;
    WriteAll(tmp.Path("a"), "A");
    WriteAll(tmp.Path("b"), "B");
    for (int err : {EACCES, EEXIST}) {
        ScopedFileOpHook hook([err](NerFileOpCall call, const std::string&) {
            return call == NerFileOpCall::Rename ? err : 0;
        });
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(NerMoveFile(tmp.W("a"), tmp.W("b"), eErr, sErr));
        EXPECT_EQ(ReadAll(tmp.Path("b")), "B") << err;
        EXPECT_EQ(ReadAll(tmp.Path("a")), "A") << err;
    }
}

TEST(FileOpsMove, AcrossFileSystemsByCopyThenRename) {
    TempFolder tmp;
    WriteAll(tmp.Path("src"), "content");
    ASSERT_EQ(::chmod(tmp.Path("src").c_str(), 0600), 0);
    SetModTime(tmp.Path("src"), 1400000000);
    WriteAll(tmp.Path("dst"), "old");
    ASSERT_EQ(::symlink("src-target", tmp.Path("lnk").c_str()), 0);
    ASSERT_EQ(::mkdir(tmp.Path("dir").c_str(), 0755), 0);
    const std::string src = tmp.Path("src"), lnk = tmp.Path("lnk"), dir = tmp.Path("dir");
    ScopedFileOpHook hook([&](NerFileOpCall call, const std::string& path) {
        return call == NerFileOpCall::Rename && (path == src || path == lnk || path == dir) ? EXDEV : 0;
    });
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerMoveFile(tmp.W("src"), tmp.W("dst"), eErr, sErr)) << Err(sErr);
    EXPECT_FALSE(Exists(src));
    EXPECT_EQ(ReadAll(tmp.Path("dst")), "content");
    EXPECT_EQ(ModeOf(tmp.Path("dst")), 0600u);
    EXPECT_EQ(ModTimeOf(tmp.Path("dst")), 1400000000);
    // A link moves as a link.
    ASSERT_TRUE(NerMoveFile(tmp.W("lnk"), tmp.W("lnk2"), eErr, sErr)) << Err(sErr);
    char buf[64] = {};
    ASSERT_GT(::readlink(tmp.Path("lnk2").c_str(), buf, sizeof buf - 1), 0);
    EXPECT_STREQ(buf, "src-target");
    EXPECT_FALSE(Exists(lnk));
    // A folder cannot be moved across file systems; the target stays as it was.
    WriteAll(tmp.Path("keep"), "keep");
    EXPECT_FALSE(NerMoveFile(tmp.W("dir"), tmp.W("keep"), eErr, sErr));
    EXPECT_TRUE(Contains(Err(sErr), "(error 17)")) << Err(sErr);
    EXPECT_EQ(ReadAll(tmp.Path("keep")), "keep");
    EXPECT_TRUE(NoTempLeftovers(tmp.Path()));
}

TEST(FileOpsMove, RealSecondFileSystem) {
    TempFolder tmp;
    struct stat a, b;
    if (::stat("/dev/shm", &b) != 0 || ::stat(tmp.Path().c_str(), &a) != 0 || a.st_dev == b.st_dev)
        GTEST_SKIP() << "/dev/shm is not a second file system here";
    char tmpl[] = "/dev/shm/kr-move-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string shm = tmpl;
    WriteAll(shm + "/f", "over there");
    WriteAll(tmp.Path("f"), "old");
    DWORD eErr = 0;
    CStringW sErr;
    const bool moved = NerMoveFile(NER::NerPathFromNative((shm + "/f").c_str()), tmp.W("f"), eErr, sErr);
    EXPECT_TRUE(moved) << Err(sErr);
    EXPECT_EQ(ReadAll(tmp.Path("f")), "over there");
    EXPECT_FALSE(Exists(shm + "/f"));
    ::unlink((shm + "/f").c_str());
    ::rmdir(shm.c_str());
}

// --- delete ----------------------------------------------------------------------------------

TEST(FileOpsDelete, FilesLinksAndMissingOnes) {
    TempFolder tmp;
    WriteAll(tmp.Path("ro"), "x");
    ASSERT_EQ(::chmod(tmp.Path("ro").c_str(), 0444), 0);
    WriteAll(tmp.Path("target"), "t");
    ASSERT_EQ(::symlink(tmp.Path("target").c_str(), tmp.Path("link").c_str()), 0);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerDeleteFile(tmp.W("ro"), eErr, sErr)) << Err(sErr);
    EXPECT_FALSE(Exists(tmp.Path("ro")));
    EXPECT_TRUE(NerDeleteFile(tmp.W("link"), eErr, sErr)) << Err(sErr);
    EXPECT_FALSE(Exists(tmp.Path("link")));
    EXPECT_EQ(ReadAll(tmp.Path("target")), "t");
    EXPECT_FALSE(NerDeleteFile(tmp.W("missing"), eErr, sErr));
    EXPECT_EQ(eErr, 17u);
    EXPECT_TRUE(Contains(Err(sErr), "(error 2)")) << Err(sErr);
    NerDeleteFileQuiet(tmp.W("target"));
    EXPECT_FALSE(Exists(tmp.Path("target")));
}

// A refused delete is tried once more after the file was made writable.
TEST(FileOpsDelete, SecondTryAfterARefusal) {
    const struct {
        const char* name;
        int refusals;    // how many unlinks the system refuses
        bool fileExists; // a missing file cannot have its attributes set
        bool ok;
        const char* text; // start of the error text
    } cases[] = {
        {"refused once", 1, true, true, ""},
        {"refused twice", 2, true, false, "Cannot delete file (2nd try): "},
        {"attributes fail", 1, false, false, "Cannot delete file (set attrs): "},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        if (c.fileExists) {
            WriteAll(tmp.Path("f"), "x");
            ASSERT_EQ(::chmod(tmp.Path("f").c_str(), 0400), 0);
        }
        int left = c.refusals;
        ScopedFileOpHook hook([&left](NerFileOpCall call, const std::string&) {
            return call == NerFileOpCall::Unlink && left-- > 0 ? EACCES : 0;
        });
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(NerDeleteFile(tmp.W("f"), eErr, sErr), c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(Err(sErr).rfind(c.text, 0), 0u) << c.name << ": " << Err(sErr);
        }
        if (c.fileExists) {
            EXPECT_EQ(Exists(tmp.Path("f")), !c.ok) << c.name;
            if (!c.ok) { // the second try made it writable
                EXPECT_EQ(ModeOf(tmp.Path("f")), 0600u) << c.name;
            }
        }
    }
}

// --- folders ---------------------------------------------------------------------------------

TEST(FileOpsFolders, MakeAndRemove) {
    TempFolder tmp;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerMakeFolder(tmp.W("d"), kNerAttrUnixMode | 0700, eErr, sErr)) << Err(sErr);
    EXPECT_EQ(ModeOf(tmp.Path("d")), 0700u);
    EXPECT_FALSE(NerMakeFolder(tmp.W("d"), kNerAttrUnixMode | 0700, eErr, sErr));
    EXPECT_EQ(eErr, NerWin32ErrorKind(183));
    WriteAll(tmp.Path("d/f"), "x");
    EXPECT_FALSE(NerRemoveFolder(tmp.W("d"), eErr, sErr));
    EXPECT_TRUE(Contains(Err(sErr), "(error 145)")) << Err(sErr);
    ASSERT_EQ(::unlink(tmp.Path("d/f").c_str()), 0);
    EXPECT_TRUE(NerRemoveFolder(tmp.W("d"), eErr, sErr)) << Err(sErr);
    EXPECT_FALSE(Exists(tmp.Path("d")));
}

TEST(FileOpsFolders, CreateFolderPathCases) {
    const struct {
        const char* name;
        const char* path; // below the temporary folder; "!" marks a relative path
        bool ok;
        const char* text; // start of the error text, with "@" for the temporary folder
    } cases[] = {
        {"new levels", "a/b/c", true, ""},
        {"existing", "exists", true, ""},
        {"relative", "!rel/x", false, "Cannot create folder because Root folder does not exist: rel/x"},
        {"file is the path", "file", false,
         "Cannot create folder because its place is taken by a file with the same name: @/file: "},
        {"file on the way", "file/sub", false,
         "Cannot create folder because its place is taken by a file with the same name: @/file: "},
        {"link to a file", "flink/sub", false,
         "Cannot create folder because its place is taken by a file with the same name: @/flink: "},
        {"link to a folder on the way", "dlink/sub", true, ""},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        ASSERT_EQ(::mkdir(tmp.Path("exists").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(tmp.Path("real").c_str(), 0755), 0);
        WriteAll(tmp.Path("file"), "x");
        ASSERT_EQ(::symlink(tmp.Path("file").c_str(), tmp.Path("flink").c_str()), 0);
        ASSERT_EQ(::symlink(tmp.Path("real").c_str(), tmp.Path("dlink").c_str()), 0);
        const bool relative = c.path[0] == '!';
        const CStringW path = relative ? NER::NerPathFromNative(c.path + 1) : tmp.W(c.path);
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(NerCreateFolderPath(path, kNerAttrUnixMode | 0755, eErr, sErr), c.ok)
            << c.name << ": " << Err(sErr);
        if (c.ok) {
            struct stat st;
            EXPECT_TRUE(::stat(tmp.Path(c.path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << c.name;
        } else {
            std::string want = c.text;
            if (auto at = want.find('@'); at != std::string::npos)
                want.replace(at, 1, tmp.Path());
            EXPECT_EQ(Err(sErr).rfind(want, 0), 0u) << c.name << ": " << Err(sErr);
            EXPECT_TRUE(std::filesystem::is_regular_file(tmp.Path("file"))) << c.name;
        }
    }
}

// A Windows separator is reported and the path is made all the same.
TEST(FileOpsFolders, CreateFolderPathReportsABackslash) {
    TempFolder tmp;
    colltest::ReportCatcher reports;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(NerCreateFolderPath(tmp.W("x\\y"), kNerAttrUnixMode | 0755, eErr, sErr)) << Err(sErr);
    int own = 0; // the path conversions below report the separator on their own as well
    for (const auto& report : reports.All())
        own += report.expr == u"sFolderPath.Find('\\\\')<0" ? 1 : 0;
    EXPECT_EQ(own, 1);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.Path("x\\y")));
}

// Another caller making the same level between our check and our mkdir is no failure.
TEST(FileOpsFolders, CreateFolderPathRaceAndRealFailure) {
    TempFolder tmp;
    const std::string racy = tmp.Path("a/b");
    {
        ScopedFileOpHook hook([&](NerFileOpCall call, const std::string& path) {
            if (call == NerFileOpCall::MakeFolder && path == racy)
                ::mkdir(path.c_str(), 0755); // the other caller wins
            return 0;
        });
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(NerCreateFolderPath(tmp.W("a/b/c"), kNerAttrUnixMode | 0755, eErr, sErr)) << Err(sErr);
        EXPECT_TRUE(std::filesystem::is_directory(tmp.Path("a/b/c")));
    }
    {
        const std::string refused = tmp.Path("x/y");
        ScopedFileOpHook hook([&](NerFileOpCall call, const std::string& path) {
            return call == NerFileOpCall::MakeFolder && path == refused ? EACCES : 0;
        });
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_FALSE(NerCreateFolderPath(tmp.W("x/y/z"), kNerAttrUnixMode | 0755, eErr, sErr));
        EXPECT_EQ(Err(sErr).rfind("Can not create folder " + refused + ": ", 0), 0u) << Err(sErr);
        EXPECT_TRUE(Contains(Err(sErr), "(error 5)")) << Err(sErr);
        EXPECT_TRUE(std::filesystem::is_directory(tmp.Path("x"))); // made levels stay
    }
}

// --- what copies and moves carry, and in which order they reach the disk ----------------------

namespace {

// Records the steps of whole-file writes of one target that the seam sees, as letters (W write,
// S sync, R rename, F folder sync); also is asked for the errno of every call.
class StepRecorder {
public:
    using Fn = ScopedFileOpHook::Fn;
    explicit StepRecorder(std::string target, Fn also = nullptr)
        : m_target(std::move(target)), m_also(std::move(also)),
          m_hook([this](NerFileOpCall call, const std::string& path) {
              if (path == m_target)
                  m_steps += Letter(call);
              return m_also ? m_also(call, path) : 0;
          }) {}
    const std::string& Steps() const { return m_steps; }

private:
    static char Letter(NerFileOpCall call) {
        switch (call) {
        case NerFileOpCall::Write:
            return 'W';
        case NerFileOpCall::Sync:
            return 'S';
        case NerFileOpCall::Rename:
            return 'R';
        case NerFileOpCall::SyncFolder:
            return 'F';
        default:
            return '?';
        }
    }
    std::string m_target;
    std::string m_steps;
    Fn m_also;
    ScopedFileOpHook m_hook;
};

// Two file systems for a move: the rename of src fails as it would across them.
ScopedFileOpHook::Fn CrossDevice(const std::string& src) {
    return [src](NerFileOpCall call, const std::string& path) {
        return call == NerFileOpCall::Rename && path == src ? EXDEV : 0;
    };
}

} // namespace

// Copied by root, a user's set-user-ID program would be a root-owned set-user-ID program: a copy
// carries the permission bits only, and so does a move that has to copy.
TEST(FileOpsCopy, SetIdBitsNeverTravel) {
    const struct {
        mode_t source;
        mode_t copy;
    } cases[] = {{04755, 0755}, {02750, 0750}, {06711, 0711}, {01644, 0644}, {0640, 0640}};
    for (const auto& c : cases) {
        TempFolder tmp;
        WriteAll(tmp.Path("src"), "program");
        ASSERT_EQ(::chmod(tmp.Path("src").c_str(), c.source), 0);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerCopyFile(tmp.W("src"), tmp.W("copy"), false, nullptr, eErr, sErr)) << Err(sErr);
        EXPECT_EQ(ModeOf(tmp.Path("copy")), c.copy) << std::oct << c.source;

        ScopedFileOpHook hook(CrossDevice(tmp.Path("src")));
        ASSERT_TRUE(NerMoveFile(tmp.W("src"), tmp.W("moved"), eErr, sErr)) << Err(sErr);
        EXPECT_EQ(ModeOf(tmp.Path("moved")), c.copy) << std::oct << c.source;
        EXPECT_EQ(ReadAll(tmp.Path("moved")), "program");
    }
}

// The content is synced before the rename puts it under the name and the folder after it, or a
// crash could leave the name with an empty or a partial file, or lose the rename.
TEST(FileOpsCopy, ContentReachesTheDiskBeforeTheRenameAndTheFolderAfterIt) {
    TempFolder tmp;
    WriteAll(tmp.Path("src"), std::string(3 * 1024 * 1024 + 5, 'c')); // several blocks
    WriteAll(tmp.Path("old"), "old");
    for (bool overwrite : {false, true}) {
        const char* name = overwrite ? "old" : "new";
        StepRecorder steps(tmp.Path(name));
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerCopyFile(tmp.W("src"), tmp.W(name), overwrite, nullptr, eErr, sErr)) << Err(sErr);
        EXPECT_EQ(steps.Steps(), "WWWWSRF") << name;
    }
    StepRecorder steps(tmp.Path("moved"), CrossDevice(tmp.Path("src")));
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerMoveFile(tmp.W("src"), tmp.W("moved"), eErr, sErr)) << Err(sErr);
    EXPECT_EQ(steps.Steps(), "WWWWSRF");
    EXPECT_TRUE(NoTempLeftovers(tmp.Path()));
}

// Without overwrite, a target that appears after the first look must not be replaced: the
// check and the final rename are one step.
TEST(FileOpsCopy, ATargetThatAppearsDuringTheCopyIsNotReplaced) {
    TempFolder tmp;
    WriteAll(tmp.Path("src"), "ours");
    const std::string target = tmp.Path("dst");
    ScopedFileOpHook hook([&](NerFileOpCall call, const std::string& path) {
        if (call == NerFileOpCall::Rename && path == target)
            WriteAll(target, "theirs"); // someone else's file, made just before our rename
        return 0;
    });
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerCopyFile(tmp.W("src"), tmp.W("dst"), false, nullptr, eErr, sErr));
    EXPECT_EQ(eErr, NerWin32ErrorKind(80));
    EXPECT_TRUE(Contains(Err(sErr), "(error 80)")) << Err(sErr);
    EXPECT_EQ(ReadAll(target), "theirs");
    EXPECT_TRUE(NoTempLeftovers(tmp.Path()));
}

// A move across file systems whose source cannot be removed at the end says so, and the
// source stays: nothing is lost, and the caller knows that two copies exist.
TEST(FileOpsMove, ASourceThatCannotBeRemovedAfterTheCopyIsReportedAndKept) {
    TempFolder tmp;
    WriteAll(tmp.Path("src"), "content");
    WriteAll(tmp.Path("dst"), "old");
    const std::string src = tmp.Path("src");
    ScopedFileOpHook hook([&](NerFileOpCall call, const std::string& path) {
        if (path != src)
            return 0;
        return call == NerFileOpCall::Rename ? EXDEV : call == NerFileOpCall::Unlink ? EACCES : 0;
    });
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerMoveFile(tmp.W("src"), tmp.W("dst"), eErr, sErr));
    EXPECT_EQ(eErr, NerWin32ErrorKind(5));
    EXPECT_EQ(Err(sErr).rfind("moved by copy, but cannot remove the source: ", 0), 0u) << Err(sErr);
    EXPECT_TRUE(Contains(Err(sErr), "(error 5)")) << Err(sErr);
    EXPECT_EQ(ReadAll(src), "content");
    EXPECT_EQ(ReadAll(tmp.Path("dst")), "content");
    EXPECT_TRUE(NoTempLeftovers(tmp.Path()));
}

// Root copying from a folder another user controls: a link that user put at the source's name
// would hand him a copy of any file of the system. It is followed only when asked for.
TEST(FileOpsCopy, RootFollowsASourceLinkOnlyWhenAsked) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the test plays the other user in a child that drops from root to uid 65534";
    TempFolder tmp;
    ASSERT_EQ(::chmod(tmp.Path().c_str(), 0755), 0);
    WriteAll(tmp.Path("secret"), "root's own");
    ASSERT_EQ(::chmod(tmp.Path("secret").c_str(), 0600), 0);
    const std::string drop = tmp.Path("drop");
    ASSERT_EQ(::mkdir(drop.c_str(), 0755), 0);
    ASSERT_EQ(::chown(drop.c_str(), 65534, 65534), 0);
    const int planted = platformtest::RunInChild([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 10;
        return ::symlink(tmp.Path("secret").c_str(), (drop + "/report").c_str()) == 0 ? 0 : 11;
    });
    ASSERT_EQ(planted, 0);
    const CStringW source = NER::NerPathFromNative((drop + "/report").c_str());
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerCopyFile(source, tmp.W("copy"), false, nullptr, eErr, sErr));
    EXPECT_EQ(Err(sErr).rfind("the source is a symbolic link, which is not followed: ", 0), 0u) << Err(sErr);
    EXPECT_FALSE(Exists(tmp.Path("copy")));

    ASSERT_TRUE(NerCopyFile(source, tmp.W("copy"), false, nullptr, eErr, sErr, nullptr, true)) << Err(sErr);
    EXPECT_EQ(ReadAll(tmp.Path("copy")), "root's own");
}

// --- names with a zero unit ----------------------------------------------------------------------

// The kernel reads a path up to its first zero byte: "keep\0.tmp" would delete "keep".
TEST(FileOpsZeroUnit, APathWithAZeroCharacterIsRefusedAndTouchesNothing) {
    TempFolder tmp;
    WriteAll(tmp.Path("keep"), "kept");
    ASSERT_EQ(::mkdir(tmp.Path("data").c_str(), 0755), 0);
    WriteAll(tmp.Path("data/file"), "kept too");
    auto withZero = [&](const char* before, const char16_t* after) {
        CStringW path = tmp.W(before);
        path += u'\0';
        path += after;
        return path;
    };
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerDeleteFile(withZero("keep", u".tmp"), eErr, sErr));
    EXPECT_EQ(eErr, NerWin32ErrorKind(123));
    EXPECT_TRUE(Contains(Err(sErr), "(error 123)")) << Err(sErr);
    EXPECT_EQ(NerGetLastError(), 123u);
    EXPECT_FALSE(KrRecursiveDeleteFolder(withZero("data", u"-old"), -1, false, eErr, sErr));
    EXPECT_TRUE(Contains(Err(sErr), "(error 123)")) << Err(sErr);
    EXPECT_FALSE(NerCopyFile(tmp.W("keep"), withZero("keep", u"2"), true, nullptr, eErr, sErr));
    EXPECT_FALSE(NerMoveFile(withZero("keep", u"x"), tmp.W("moved"), eErr, sErr));
    EXPECT_TRUE(Contains(Err(sErr), "(error 123)")) << Err(sErr);
    EXPECT_EQ(ReadAll(tmp.Path("keep")), "kept");
    EXPECT_EQ(ReadAll(tmp.Path("data/file")), "kept too");

    // A caller with no error path gets a kernel form that every call refuses.
    const CStringA refused = NER::NerPathToNative(withZero("keep", u".tmp"));
    EXPECT_NE(::unlink(refused.GetString()), 0);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(ReadAll(tmp.Path("keep")), "kept");
}
