#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "portable/tests/support/fileops_test_util.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

using namespace fileopstest;
using testutil::ReadAll;
using testutil::TempFolder;
using testutil::WriteAll;

namespace {

void MakeDir(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

} // namespace

// --- the tree delete -------------------------------------------------------------------------

TEST(FileOpsTreeDelete, DeletesEverythingAndLogsEachFile) {
    TempFolder tmp;
    MakeDir(tmp.Path("t"));
    MakeDir(tmp.Path("t/s"));
    MakeDir(tmp.Path("t/s/deeper"));
    WriteAll(tmp.Path("t/a"), "a");
    WriteAll(tmp.Path("t/s/b"), "b");
    WriteAll(tmp.Path("t/s/deeper/c"), "c");
    ASSERT_EQ(::chmod(tmp.Path("t/s/b").c_str(), 0444), 0);
    MainLogCatcher log;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(KrRecursiveDeleteFolder(tmp.W("t"), -1, false, eErr, sErr)) << Err(sErr);
    EXPECT_FALSE(Exists(tmp.Path("t")));
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "KrRecursiveDeleteFolder: deleted " + tmp.Path("t/a") + "\r\n")) << text;
    EXPECT_TRUE(Contains(text, "KrRecursiveDeleteFolder: deleted " + tmp.Path("t/s/deeper/c") + "\r\n"))
        << text;
}

// Links inside the tree go themselves; what they point to outside the tree stays untouched.
TEST(FileOpsTreeDelete, NeverDescendsIntoALink) {
    TempFolder tmp;
    MakeDir(tmp.Path("outside"));
    WriteAll(tmp.Path("outside/precious"), "keep me");
    WriteAll(tmp.Path("outside-file"), "keep me too");
    MakeDir(tmp.Path("t"));
    MakeDir(tmp.Path("t/sub"));
    ASSERT_EQ(::symlink(tmp.Path("outside").c_str(), tmp.Path("t/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.Path("outside").c_str(), tmp.Path("t/sub/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink(tmp.Path("outside-file").c_str(), tmp.Path("t/filelink").c_str()), 0);
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(KrRecursiveDeleteFolder(tmp.W("t"), -1, true, eErr, sErr)) << Err(sErr);
    EXPECT_FALSE(Exists(tmp.Path("t")));
    EXPECT_EQ(ReadAll(tmp.Path("outside/precious")), "keep me");
    EXPECT_EQ(ReadAll(tmp.Path("outside-file")), "keep me too");

    // The folder named may itself be a link: the link goes, not the target's content.
    ASSERT_EQ(::symlink(tmp.Path("outside").c_str(), tmp.Path("top").c_str()), 0);
    EXPECT_TRUE(KrRecursiveDeleteFolder(tmp.W("top"), -1, true, eErr, sErr)) << Err(sErr);
    EXPECT_FALSE(Exists(tmp.Path("top")));
    EXPECT_EQ(ReadAll(tmp.Path("outside/precious")), "keep me");
}

// A subfolder swapped for a link after it was listed is not followed either.
TEST(FileOpsTreeDelete, SubfolderSwappedForALinkDuringTheWalk) {
    TempFolder tmp;
    MakeDir(tmp.Path("outside"));
    WriteAll(tmp.Path("outside/precious"), "keep me");
    MakeDir(tmp.Path("t"));
    MakeDir(tmp.Path("t/sub"));
    WriteAll(tmp.Path("t/file"), "x");
    const std::string trigger = tmp.Path("t/file");
    bool swapped = false;
    ScopedFileOpHook hook([&](NerFileOpCall call, const std::string& path) {
        if (call == NerFileOpCall::Unlink && path == trigger && !swapped) {
            swapped = ::rename(tmp.Path("t/sub").c_str(), tmp.Path("moved-away").c_str()) == 0 &&
                      ::symlink(tmp.Path("outside").c_str(), tmp.Path("t/sub").c_str()) == 0;
        }
        return 0;
    });
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(KrRecursiveDeleteFolder(tmp.W("t"), -1, false, eErr, sErr)) << Err(sErr);
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(Exists(tmp.Path("t")));
    EXPECT_EQ(ReadAll(tmp.Path("outside/precious")), "keep me");
}

TEST(FileOpsTreeDelete, DepthLimitsAndFailures) {
    const struct {
        const char* name;
        int depth;
        bool refuseFile; // the system refuses to delete t/s/b
        bool log;
        bool ok;
        bool fileAGone;
        const char* logPart; // expected in the log, or empty for "not there"
    } cases[] = {
        {"depth 0", 0, false, true, false, true,
         "KrRecursiveDeleteFolder: cannot delete folder: cannot delete file: "},
        {"depth 1 stops above deeper", 1, false, true, false, true,
         "KrRecursiveDeleteFolder: folder error: "},
        {"depth 2 is enough", 2, false, true, true, true, ""},
        {"undeletable file, logged", -1, true, true, false, true,
         "KrRecursiveDeleteFolder: cannot delete file: "},
        {"undeletable file, quiet", -1, true, false, false, true, ""},
    };
    for (const auto& c : cases) {
        TempFolder tmp;
        MakeDir(tmp.Path("t"));
        MakeDir(tmp.Path("t/s"));
        MakeDir(tmp.Path("t/s/deeper"));
        WriteAll(tmp.Path("t/a"), "a");
        WriteAll(tmp.Path("t/s/b"), "b");
        WriteAll(tmp.Path("t/s/deeper/c"), "c");
        const std::string refused = tmp.Path("t/s/b");
        ScopedFileOpHook hook([&](NerFileOpCall call, const std::string& path) {
            return c.refuseFile && call == NerFileOpCall::Unlink && path == refused ? EACCES : 0;
        });
        MainLogCatcher log;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_EQ(KrRecursiveDeleteFolder(tmp.W("t"), c.depth, c.log, eErr, sErr), c.ok) << c.name;
        EXPECT_EQ(!Exists(tmp.Path("t/a")), c.fileAGone) << c.name;
        EXPECT_EQ(Exists(tmp.Path("t")), !c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(Err(sErr).rfind("cannot delete file: ", 0), 0u) << c.name << ": " << Err(sErr);
        }
        const std::string text = log.Text();
        if (*c.logPart)
            EXPECT_TRUE(Contains(text, c.logPart)) << c.name << ": " << text;
        else
            EXPECT_FALSE(Contains(text, "KrRecursiveDeleteFolder: cannot")) << c.name << ": " << text;
        if (c.refuseFile) { // the walk went on past the refused file
            EXPECT_FALSE(Exists(tmp.Path("t/s/deeper"))) << c.name;
        }
    }
}

TEST(FileOpsTreeDelete, MissingFolderIsSuccessWithoutLog) {
    TempFolder tmp;
    MainLogCatcher log;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(KrRecursiveDeleteFolder(tmp.W("missing"), -1, true, eErr, sErr)) << Err(sErr);
    WriteAll(tmp.Path("file"), "x");
    EXPECT_TRUE(KrRecursiveDeleteFolder(tmp.W("file/sub"), -1, true, eErr, sErr)) << Err(sErr);
    EXPECT_EQ(ReadAll(tmp.Path("file")), "x");
    EXPECT_EQ(log.Text(), "");
}

// --- folder size ------------------------------------------------------------------------------

TEST(FileOpsDiskUsage, CountsClustersOfARealTree) {
    TempFolder tmp;
    MakeDir(tmp.Path("t"));
    MakeDir(tmp.Path("t/sub"));
    MakeDir(tmp.Path("outside"));
    WriteAll(tmp.Path("outside/big"), std::string(100000, 'b'));
    WriteAll(tmp.Path("t/one"), "1");
    WriteAll(tmp.Path("t/full"), std::string(4096, 'f'));
    WriteAll(tmp.Path("t/over"), std::string(4097, 'o'));
    WriteAll(tmp.Path("t/empty"), "");
    WriteAll(tmp.Path("t/sub/one"), "1");
    ASSERT_EQ(::symlink(tmp.Path("outside").c_str(), tmp.Path("t/link").c_str()), 0);
    const struct {
        ULONGLONG cluster, expected;
    } cases[] = {
        // one + full + over + empty + link + sub (+ its one)
        {4096, 4096 + 4096 + 8192 + 4096 + 4096 + 4096 + 4096},
        {512, 512 + 4096 + 4608 + 512 + 512 + 512 + 512},
        {0, 1 + 4096 + 4097 + 0 + 0 + 0 + 1},
    };
    for (const auto& c : cases) {
        ULONGLONG total = 10; // added to, not replaced
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NerGetFolderDiskUsage(tmp.W("t"), c.cluster, total, eErr, sErr)) << Err(sErr);
        EXPECT_EQ(total, 10 + c.expected) << c.cluster;
    }
    // With the file system's own cluster size.
    ULONGLONG cluster = 0;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerGetClusterSize(tmp.W(), cluster, eErr, sErr)) << Err(sErr);
    struct statvfs vfs;
    ASSERT_EQ(::statvfs(tmp.Path().c_str(), &vfs), 0);
    EXPECT_EQ(cluster, vfs.f_frsize);
    ULONGLONG total = 0;
    ASSERT_TRUE(NerGetFolderDiskUsage(tmp.W("t"), cluster, total, eErr, sErr)) << Err(sErr);
    EXPECT_EQ(total % cluster, 0u);
    EXPECT_GE(total, 7 * cluster);
    EXPECT_LT(total, 100000u + 7 * cluster); // the link's target is never counted
}

TEST(FileOpsDiskUsage, UnreadableFolderFails) {
    TempFolder tmp;
    ULONGLONG total = 0;
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_FALSE(NerGetFolderDiskUsage(tmp.W("missing"), 4096, total, eErr, sErr));
    EXPECT_EQ(eErr, 17u);
    EXPECT_EQ(Err(sErr).rfind("cannot read folder: ", 0), 0u) << Err(sErr);
}

// --- disk space --------------------------------------------------------------------------------

TEST(FileOpsDiskSpace, FreeSpaceOfARealDisk) {
    TempFolder tmp;
    ULONGLONG avail = 1, free = 1, total = 1;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerGetDiskFreeSpace(tmp.W(), avail, free, total, eErr, sErr)) << Err(sErr);
    EXPECT_GT(total, 0u);
    EXPECT_LE(free, total);
    EXPECT_LE(avail, free);
    EXPECT_FALSE(NerGetDiskFreeSpace(tmp.W("missing"), avail, free, total, eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_TRUE(Contains(Err(sErr), "(error 3)")) << Err(sErr);
    EXPECT_EQ(avail + free + total, 0u);
}

TEST(FileOpsDiskSpace, LowSpaceRule) {
    constexpr ULONGLONG MiB = 1048576, GiB = 1024 * MiB;
    const struct {
        ULONGLONG available, total;
        bool low;
    } cases[] = {
        {4 * GiB, 100 * GiB, true},  // 4 %
        {90 * MiB, 1 * GiB, true},   // below 100 MiB
        {6 * GiB, 200 * GiB, false}, // 3 %, but not below 5 GiB
        {5 * GiB, 100 * GiB, false}, // exactly 5 %
        {5 * GiB - 1, 100 * GiB, true},
        {100 * MiB, 1 * GiB, false}, // neither below 100 MiB nor below 5 %
        {0, 0, true},
        {~0ULL / 8, ~0ULL, false}, // no overflow in the share
    };
    for (const auto& c : cases)
        EXPECT_EQ(NerIsDiskSpaceLow(c.available, c.total), c.low) << c.available << " of " << c.total;
    EXPECT_EQ(Err(NerLowDiskSpaceMessage(u"/opt/kr", 52428800)),
              "System disk (/opt/kr) space is way too low: 50 Mbytes");
}

namespace {

// Pins a number locale that groups with "'" and puts the program-wide number state back.
class PinnedGrouping {
public:
    PinnedGrouping() : m_saved(NER::g_nDecimalDigits) {
        NER::NerNumberLocale loc;
        loc.m_sThousandsSep = u"'";
        loc.m_grouping = "\3";
        loc.m_sDecimalSep = u".";
        NER::NerSetNumberLocale(&loc);
        NER::KrGetDecimalDigitsLen();
    }
    ~PinnedGrouping() {
        NER::NerSetNumberLocale(nullptr);
        NER::g_nDecimalDigits = m_saved;
    }
    PinnedGrouping(const PinnedGrouping&) = delete;
    PinnedGrouping& operator=(const PinnedGrouping&) = delete;

private:
    int32_t m_saved;
};

// Digits in groups of three from the right, joined by "'".
bool IsGrouped(const std::string& number) {
    size_t group = 0;
    for (size_t i = number.size(); i-- > 0;) {
        if (number[i] == '\'') {
            if (group != 3 || i == 0)
                return false;
            group = 0;
        } else if (number[i] >= '0' && number[i] <= '9') {
            if (++group > 3)
                return false;
        } else {
            return false;
        }
    }
    return group > 0;
}

} // namespace

TEST(FileOpsDiskSpace, CheckOfTheProgramDiskLogs) {
    PinnedGrouping grouping;
    CStringW folder;
    NER::NerGetModuleFolder(folder);
    ULONGLONG avail = 0, free = 0, total = 0;
    DWORD eErr = 0;
    CStringW sErr;
    ASSERT_TRUE(NerGetDiskFreeSpace(folder, avail, free, total, eErr, sErr)) << Err(sErr);
    ASSERT_GE(total, 1000u);
    const std::string head = "Disk of " + Err(folder.Left(20)) + ": avail=";
    {
        MainLogCatcher log;
        bool low = !NerIsDiskSpaceLow(avail, total);
        CStringW message;
        NerCheckSystemDiskSpace(true, low, message);
        EXPECT_EQ(low, NerIsDiskSpaceLow(avail, total));
        EXPECT_EQ(low, !message.IsEmpty()) << Err(message);
        const std::string text = log.Text();
        const size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos) << text;
        std::istringstream counts(text.substr(at + head.size(), text.find('\r', at) - at - head.size()));
        std::string a, f, t;
        counts >> a >> f >> t;
        EXPECT_TRUE(IsGrouped(a)) << a;
        ASSERT_EQ(f.rfind("free=", 0), 0u) << f;
        EXPECT_TRUE(IsGrouped(f.substr(5))) << f;
        ASSERT_EQ(t.rfind("total=", 0), 0u) << t;
        EXPECT_TRUE(IsGrouped(t.substr(6))) << t;
        EXPECT_NE(t.find('\''), std::string::npos) << "the locale's separator: " << t;
        if (low) {
            EXPECT_TRUE(Contains(text, Err(message) + "\r\n")) << text;
        }
    }
    {
        MainLogCatcher log;
        bool low = false;
        CStringW message;
        NerCheckSystemDiskSpace(false, low, message);
        EXPECT_FALSE(Contains(log.Text(), "Disk of ")) << "only a failure is logged without the flag";
    }
}

// A disk that cannot be asked is logged whatever the flag, and never counts as low.
TEST(FileOpsDiskSpace, CheckLogsAFailedQuery) {
    TempFolder tmp;
    const CStringW missing = tmp.W("no-such-folder-below-the-temporary-one");
    MainLogCatcher log;
    bool low = true;
    CStringW message;
    NerCheckDiskSpaceOf(missing, false, low, message);
    EXPECT_FALSE(low);
    const std::string text = log.Text();
    EXPECT_TRUE(Contains(text, "Disk of " + Err(missing.Left(20)) + ": free space error=")) << text;
    EXPECT_TRUE(Contains(text, "(error 3)\r\n")) << text;
    EXPECT_FALSE(Contains(text, Err(missing))) << "the folder is cut to 20 characters: " << text;
}
