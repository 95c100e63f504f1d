// The folder scan over the local file system: name order and letter case, stale temporary files,
// the state folder and nested state roots, the depth limit, links by LinksOption, folders that
// cannot be read, owner, ACL and attribute digests, the names Windows refuses, names with "\",
// dot-files, and a side that comes back empty.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/tests/support/local_test_util.h"
#include "krfilesys/tests/support/winfs_test_util.h"
#include "platform/tests/platform_test_util.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/filters.h"
#include "synclib/engine/state-file.h"
#include "synclib/tests/support/local_job_util.h"

namespace {

using synctest::ChildNames;
using synctest::Excluded;
using synctest::LocalJob;
using synctest::Utf8;
using synctest::W;

void Touch(const std::string& path, time_t when) {
    struct timeval tv[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::lutimes(path.c_str(), tv), 0) << path;
}

TEST(Scan, EntriesInNameOrderAndTheirRecords) {
    LocalJob j;
    testutil::WriteAll(j.Left("a.txt"), "12345");
    testutil::WriteAll(j.Left("B.txt"), "1");
    std::filesystem::create_directories(j.Left("dir/sub"));
    testutil::WriteAll(j.Left("dir/sub/deep.bin"), "xyz");
    Touch(j.Left("a.txt"), 1600000000);
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    // Both local sides keep letter case: code-unit order, upper case first.
    EXPECT_EQ(ChildNames(j.job.GetTree()), (std::vector<std::string>{"B.txt", "a.txt", "dir"}));
    KrSyncTreeNode* a = j.Node(u"/a.txt");
    ASSERT_NE(a, nullptr);
    const KrSyncSideItem& r = a->m_data.m_cur[0];
    EXPECT_TRUE(r.IsFile());
    EXPECT_EQ(r.GetSize(), 5u);
    EXPECT_EQ(r.m_modTime, 1600000000u);
    EXPECT_EQ(r.m_cmpTime, 1600000000u);
    EXPECT_NE(r.m_attrs & 0x80000000u, 0u); // the Unix-mode form
    EXPECT_FALSE(a->m_data.m_cur[1].IsFilled());
    ASSERT_NE(j.Node(u"/dir/sub/deep.bin"), nullptr);
    EXPECT_TRUE((j.Node(u"/dir/sub")->m_data.m_marks & KR_MARK_LISTED) != 0);
    // The statistics line counts what took part.
    EXPECT_TRUE(j.sink.Logged("L: Files: 3 (excluded 0). Folders: 2 (excluded 1).")) << j.Log();
}

// A name that begins another sorts before it, whichever of the two the folder gave first.
TEST(Scan, ANameThatBeginsAnotherSortsBeforeIt) {
    LocalJob j;
    for (const char* name : {"abc", "a-", "b", "ab", "a", "abcd"})
        testutil::WriteAll(j.Left(name), name);
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    EXPECT_EQ(ChildNames(j.job.GetTree()), (std::vector<std::string>{"a", "a-", "ab", "abc", "abcd", "b"}));
}

TEST(Scan, LetterCasePairsOnTwoCaseSensitiveSides) {
    LocalJob j;
    testutil::WriteAll(j.Left("a.txt"), "1");
    testutil::WriteAll(j.Left("A.txt"), "22");
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    EXPECT_EQ(ChildNames(j.job.GetTree()), (std::vector<std::string>{"A.txt", "a.txt"}));
    EXPECT_EQ(j.Node(u"/A.txt")->m_data.m_status, KR_STATUS_NORMAL);
    EXPECT_EQ(j.Node(u"/a.txt")->m_data.m_status, KR_STATUS_NORMAL);
    EXPECT_EQ(j.Node(u"/A.txt")->m_data.m_cur[0].GetSize(), 2u);
}

// The other side folds letter case (a FAT volume does): the two names are one item, and an error.
TEST(Scan, LetterCasePairsAgainstASideThatFoldsCase) {
    LocalJob j;
    testutil::WriteAll(j.Left("a.txt"), "1");
    testutil::WriteAll(j.Left("A.txt"), "22");
    ASSERT_TRUE(j.Connect());
    NER::WinFileSysTestAccess::SetFat(*static_cast<NER::WinFileSys*>(j.Fs(1)), true);
    ASSERT_FALSE(j.Fs(1)->GetFSpropBool(28));
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    ASSERT_EQ(ChildNames(j.job.GetTree()).size(), 1u);
    KrSyncTreeNode* item = j.Node(u"/a.txt");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->m_data.m_status, KR_STATUS_ANALYSIS_ERROR);
    EXPECT_NE(Utf8(item->GetReason())
                  .find("Two items on Left side are named the same after normalization and "
                        "lower-casing: '/a.txt' vs '/A.txt'"),
              std::string::npos)
        << Utf8(item->GetReason());
}

// The same against a real FAT volume, where the system allows a loop mount.
TEST(Scan, LetterCasePairsAgainstAFatVolume) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "a loop mount needs root";
    LocalJob j;
    const std::string image = j.Root() + "/fat.img";
    const std::string mount = j.Root() + "/fat";
    std::filesystem::create_directories(mount);
    if (localtest::Tool({"truncate", "-s", "8M", image}).exitCode != 0 ||
        localtest::Tool({"mkfs.vfat", image}).exitCode != 0)
        GTEST_SKIP() << "mkfs.vfat is not available (tools/install-deps installs dosfstools)";
    if (localtest::Tool({"mount", "-o", "loop", image, mount}).exitCode != 0)
        GTEST_SKIP() << "this system refuses the loop mount of a FAT image";
    testutil::WriteAll(j.Left("a.txt"), "1");
    testutil::WriteAll(j.Left("A.txt"), "22");
    j.job.m_options.Side2.m_Eff_Conn.m_sUrl = W("file://" + mount);
    const bool connected = j.Connect();
    bool folds = false;
    if (connected) {
        folds = !j.Fs(1)->GetFSpropBool(28);
        EXPECT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    }
    const std::vector<std::string> names = ChildNames(j.job.GetTree());
    KrSyncTreeNode* item = j.Node(u"/a.txt");
    const BYTE status = item == nullptr ? 0 : item->m_data.m_status;
    j.ctx.CloseSides();
    localtest::Tool({"umount", mount});
    ASSERT_TRUE(connected);
    EXPECT_TRUE(folds);
    EXPECT_EQ(names.size(), 1u);
    EXPECT_EQ(status, KR_STATUS_ANALYSIS_ERROR);
}

TEST(Scan, StaleTemporaryFilesGoYoungOnesStay) {
    LocalJob j;
    testutil::WriteAll(j.Left("x._KRTMP"), "old");
    testutil::WriteAll(j.Left("y._krtmp"), "young");
    Touch(j.Left("x._KRTMP"), ::time(nullptr) - 2 * 86400);
    Touch(j.Left("y._krtmp"), ::time(nullptr) - 3600);
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    EXPECT_FALSE(std::filesystem::exists(j.Left("x._KRTMP")));
    EXPECT_EQ(j.Node(u"/x._KRTMP"), nullptr);
    EXPECT_NE(j.Node(u"/y._krtmp"), nullptr);
    EXPECT_TRUE(j.sink.Logged("Delete temp file: " + j.Left("x._KRTMP")));
}

// The entries of a folder are entered one path after the other, long ones and short ones in
// turn: each stale temporary file's own path is removed and logged, never one that holds a part
// of the entry before it, and the files between them stay.
TEST(Scan, EachEntryOfAFolderHasItsOwnPath) {
    LocalJob j;
    const std::string longA = "A-name-far-longer-than-the-temporary-after-it.txt";
    const std::string longC = "c-another-name-longer-than-those-around-it.txt";
    for (const std::string& kept : {longA, longC})
        testutil::WriteAll(j.Left(kept), "kept");
    for (const std::string& stale : {std::string("b._krtmp"), std::string("d._krtmp")}) {
        testutil::WriteAll(j.Left(stale), "old");
        Touch(j.Left(stale), ::time(nullptr) - 2 * 86400);
    }
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    EXPECT_EQ(ChildNames(j.job.GetTree()), (std::vector<std::string>{longA, longC}));
    for (const std::string& kept : {longA, longC})
        EXPECT_TRUE(std::filesystem::exists(j.Left(kept))) << kept;
    for (const char* stale : {"b._krtmp", "d._krtmp"}) {
        EXPECT_FALSE(std::filesystem::exists(j.Left(stale))) << stale;
        EXPECT_TRUE(j.sink.Logged("Delete temp file: " + j.Left(stale) + "\n")) << j.Log();
    }
}

// What a whole-file write left beside its target when a run was killed holds a partial copy: the
// scan never takes it for a file of the side, and removes it once it is a day old. Names that only
// look alike stay files of the side.
TEST(Scan, LeftoverWriterTemporariesAreNoFilesOfTheSide) {
    LocalJob j;
    struct Case {
        const char* name;
        time_t age;
        bool isTemporary;
    };
    const Case cases[] = {
        {".a.txt.tmp-0123456789abcdef", 2 * 86400, true}, {".b.dat.tmp-fedcba9876543210", 3600, true},
        {".c.tmp-0123456789ABCDEF", 2 * 86400, false},    // the writer's digits are lower case
        {"d.txt.tmp-0123456789abcdef", 2 * 86400, false}, // no leading dot
        {".e.tmp-0123456789abcde", 2 * 86400, false},     // 15 digits
        {".tmp-0123456789abcdef", 2 * 86400, false},      // no target name
        {".krtmp-a04e47087a841c82", 2 * 86400, true},     // a local upload's
        {".krtmp-a04e47087a841c8", 2 * 86400, false},     // 15 digits
        {"x.krtmp-a04e47087a841c82", 2 * 86400, false},   // not at the start
    };
    for (const Case& c : cases) {
        testutil::WriteAll(j.Left(c.name), "partial");
        Touch(j.Left(c.name), ::time(nullptr) - c.age);
    }
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    for (const Case& c : cases) {
        const CStringW path = u"/" + NER::NerUtf8ToWide(c.name);
        EXPECT_EQ(j.Node(path.GetString()) == nullptr, c.isTemporary) << c.name;
        const bool gone = c.isTemporary && c.age > 86400;
        EXPECT_EQ(std::filesystem::exists(j.Left(c.name)), !gone) << c.name;
    }
}

TEST(Scan, StateFoldersAreExcludedAndNestedStateIsMerged) {
    LocalJob j;
    std::filesystem::create_directories(j.Left("inner/_krdata_"));
    std::filesystem::create_directories(j.Left("other/_KrData_"));
    std::filesystem::create_directories(j.Left("inner/docs"));
    std::filesystem::create_directories(j.Left("System Volume Information/x"));
    std::filesystem::create_directories(j.Left("_DURIZUD"));
    testutil::WriteAll(j.Left("inner/docs/a.txt"), "a");
    std::filesystem::create_directories(j.Left("_krdata_file"));
    testutil::WriteAll(j.Left("_krdata_file/_krdata_"), "a file of that name");
    ASSERT_TRUE(j.Connect());
    // The nested job's state: it knew a file that is gone now.
    {
        NER::KrNameRules rules;
        CSyncJob nested;
        nested.ResetSyncTree();
        KrSyncSideItem file;
        file.m_kind = KR_SIDE_PRESENT | KR_SIDE_FILE;
        file.m_modTime = file.m_cmpTime = 5;
        bool filled = false;
        KrSyncTreeNode* docs = NER::KrFindOrCreateItem(nested, 0, nullptr, rules, nested.GetTree(), u"docs",
                                                       0, true, false, KrSyncSideItem(), filled);
        docs->m_data.m_saved[0].MakePresentFolder(1, 0, false);
        NER::KrFindOrCreateItem(nested, 0, nullptr, rules, docs, u"gone.txt", 1, true, false, file, filled);
        CNerStreamPtr out;
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(
            NerOpenWriteStream(W(j.Left("inner/_krdata_/_file_state_v4._kr")), true, CStringA(), out, e, t));
        ASSERT_TRUE(NER::KrWriteStateTree(*out, nested, 0, nested.GetTree(), 0, rules, e, t));
        ASSERT_TRUE(out->Close(e, t));
    }
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    KrSyncTreeNode* state = j.Node(u"/_krdata_");
    ASSERT_NE(state, nullptr);
    EXPECT_TRUE(Excluded(state));
    EXPECT_EQ(Utf8(state->GetReason()), "excluded: Korvelan data folder");
    EXPECT_EQ(Utf8(j.Node(u"/inner/_krdata_")->GetReason()), "excluded: Korvelan data folder");
    EXPECT_EQ(Utf8(j.Node(u"/other/_KrData_")->GetReason()), "excluded: Korvelan data folder");
    EXPECT_EQ(Utf8(j.Node(u"/_DURIZUD")->GetReason()), "excluded: Korvelan data folder");
    EXPECT_EQ(Utf8(j.Node(u"/System Volume Information")->GetReason()), "excluded: System folder");
    // Below an excluded folder nothing is listed.
    EXPECT_EQ(j.Node(u"/System Volume Information/x"), nullptr);
    EXPECT_FALSE((j.Node(u"/System Volume Information")->m_data.m_marks & KR_MARK_LISTED) != 0);
    KrSyncTreeNode* inner = j.Node(u"/inner");
    EXPECT_TRUE((inner->m_data.m_SideData[0].m_word & KrSideMarks::EMBEDDED_STATE) != 0);
    KrSyncTreeNode* gone = j.Node(u"/inner/docs/gone.txt");
    ASSERT_NE(gone, nullptr);
    EXPECT_TRUE(gone->m_data.m_saved[0].IsFile());
    EXPECT_FALSE(gone->m_data.m_cur[0].IsFilled());
    EXPECT_TRUE(j.Node(u"/inner/docs/a.txt")->m_data.m_cur[0].IsFile());
    KrSyncTreeNode* named = j.Node(u"/_krdata_file/_krdata_");
    EXPECT_EQ(named->m_data.m_status, KR_STATUS_ANALYSIS_ERROR);
    EXPECT_EQ(Utf8(named->GetReason()),
              "Files cannot have name _krdata_ as it is used for Korvelan state folder");
    EXPECT_TRUE(j.sink.Logged("L: Files: 1 (excluded 0). Folders: 4 (excluded 5).")) << j.Log();
}

TEST(Scan, AHundredLevelsAreListedAndTheNextFolderIsAnError) {
    LocalJob j;
    std::string rel = "d";
    for (int i = 1; i < 101; ++i)
        rel += "/d";
    std::filesystem::create_directories(j.Left(rel)); // folders at depths 1 to 101
    testutil::WriteAll(j.Left(rel + "/file"), "x");
    testutil::WriteAll(j.Left("after.txt"), "x");
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    KrSyncTreeNode* n = j.Node(u"/d");
    ASSERT_NE(n, nullptr);
    int level = 1;
    while (n->m_pFirstChild != nullptr && n->m_pFirstChild->GetName() == u"d") {
        n = n->m_pFirstChild;
        ++level;
    }
    // The folder at depth 100 (level 100) is an item but is not listed: an error.
    EXPECT_EQ(level, 100);
    EXPECT_EQ(n->m_data.m_status, KR_STATUS_ANALYSIS_ERROR);
    EXPECT_NE(Utf8(n->GetReason()).find("Folders go more than 100 levels deep"), std::string::npos);
    // The analysis goes on, and the text says so rather than that it stops.
    EXPECT_NE(Utf8(n->GetReason()).find("This folder and the folders below it are not scanned."),
              std::string::npos)
        << Utf8(n->GetReason());
    EXPECT_FALSE(j.sink.Logged("Stopping Analyze")) << j.Log();
    EXPECT_EQ(n->m_pParent->m_data.m_status, KR_STATUS_NORMAL);
    EXPECT_TRUE(j.sink.Logged("Cannot read folder "));
    EXPECT_NE(j.Node(u"/after.txt"), nullptr);

    // What the scan entered, the state file keeps and reads back.
    j.CommitAsSaved();
    ASSERT_TRUE(j.Save(0)) << Utf8(j.sErr);
    j.NewTree();
    uint32_t read = 0;
    ASSERT_TRUE(NER::KrReadStateFile(j.job, 0, j.ctx.m_fs, CStringW(), read, j.eErr, j.sErr)) << Utf8(j.sErr);
    EXPECT_EQ(read, 1u);
}

TEST(Scan, LinksAsTheJobSays) {
    struct Case {
        int option;
        const char* reason; // the folder link's
        bool folderItem;    // the link's target is scanned as a folder
        uint32_t excluded;
    } cases[] = {
        {0, "Skip Link ", false, 1},
        {1, "Link to: dirlink:", false, 0},
        {2, "Folder Link: Drilled Down: ", true, 0},
    };
    for (const auto& c : cases) {
        LocalJob j;
        std::filesystem::create_directories(j.Left("target"));
        testutil::WriteAll(j.Left("target/in.txt"), "x");
        ASSERT_EQ(::symlink("target", j.Left("folderlink").c_str()), 0);
        j.job.m_options.LinksOption = c.option;
        ASSERT_TRUE(j.Connect());
        ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
        KrSyncTreeNode* link = j.Node(u"/folderlink");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(Utf8(link->GetReason()).rfind(c.reason, 0), 0u)
            << c.option << ": " << Utf8(link->GetReason());
        EXPECT_EQ(link->m_data.m_cur[0].IsFolder(), c.folderItem) << c.option;
        EXPECT_EQ(j.Node(u"/folderlink/in.txt") != nullptr, c.folderItem) << c.option;
        if (c.option == 1) {
            EXPECT_TRUE(link->m_data.m_cur[0].IsLink());
            EXPECT_EQ(link->m_data.m_cur[0].GetSize(), 0u);
        }
        if (c.option == 2)
            EXPECT_TRUE(link->m_data.m_cur[0].IsViaLink());
        EXPECT_EQ(Excluded(link), c.option == 0);
    }
}

TEST(Scan, AFolderLinkToItsOwnParentEndsInAnErrorItem) {
    LocalJob j;
    std::filesystem::create_directories(j.Left("loop"));
    ASSERT_EQ(::symlink("..", j.Left("loop/up").c_str()), 0);
    testutil::WriteAll(j.Left("z.txt"), "after the loop");
    j.job.m_options.LinksOption = 2;
    ASSERT_TRUE(j.Connect());
    // The link is followed again on every level until the depth limit, or until the system
    // refuses a path through so many links (or, with other renames under way on the computer, a
    // path through ".." at all): either way the loop ends in an error item, and the scan goes on.
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    EXPECT_NE(j.Node(u"/z.txt"), nullptr);
    KrSyncTreeNode* n = j.Node(u"/loop");
    ASSERT_NE(n, nullptr);
    int level = 1;
    for (;;) {
        KrSyncTreeNode* next = nullptr;
        for (KrSyncTreeNode* c = n->m_pFirstChild; c != nullptr; c = c->m_pNext)
            if (c->GetName() == u"up" || c->GetName() == u"loop")
                next = c;
        if (next == nullptr)
            break;
        n = next;
        ++level;
    }
    EXPECT_LE(level, 100);
    EXPECT_EQ(n->m_data.m_status, KR_STATUS_ANALYSIS_ERROR) << level << ": " << Utf8(n->GetReason());
    EXPECT_TRUE(j.sink.Logged("Cannot read folder ") || j.sink.Logged("Cannot get Link Target info: "));
}

TEST(Scan, AFolderThatCannotBeReadIsAnErrorSubtree) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the test drops to an ordinary user in a child, which needs root";
    LocalJob j;
    std::filesystem::create_directories(j.Left("open"));
    std::filesystem::create_directories(j.Left("closed/inner"));
    testutil::WriteAll(j.Left("open/a.txt"), "a");
    testutil::WriteAll(j.Left("closed/inner/b.txt"), "b");
    // The state knew the closed folder's file: it must not turn into a deletion.
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    j.CommitAsSaved();
    ASSERT_TRUE(j.Save(0)) << Utf8(j.sErr);
    j.ctx.CloseSides();
    j.NewTree();
    ::chmod(j.Left("closed").c_str(), 0);
    // The ordinary user's job, whose state folder is that user's own.
    ::lchown(j.Left("_krdata_").c_str(), localtest::kNobody, localtest::kNogroup);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(j.Left("_krdata_")))
        ::lchown(entry.path().c_str(), localtest::kNobody, localtest::kNogroup);
    const int rc = localtest::AsNobody([&] {
        if (!j.Connect() || !j.Analyze(0, CJobFilters(), false))
            return 1;
        KrSyncTreeNode* closed = j.Node(u"/closed");
        KrSyncTreeNode* inner = j.Node(u"/closed/inner");
        KrSyncTreeNode* b = j.Node(u"/closed/inner/b.txt");
        KrSyncTreeNode* a = j.Node(u"/open/a.txt");
        if (closed == nullptr || inner == nullptr || b == nullptr || a == nullptr)
            return 2;
        if (closed->m_data.m_status != KR_STATUS_ANALYSIS_ERROR ||
            inner->m_data.m_status != KR_STATUS_ANALYSIS_ERROR ||
            b->m_data.m_status != KR_STATUS_ANALYSIS_ERROR)
            return 3;
        if (Utf8(closed->GetReason()).find("Permission denied") == std::string::npos &&
            Utf8(closed->GetReason()).find("denied") == std::string::npos)
            return 4;
        if (!b->m_data.m_saved[0].IsFile() || b->m_data.m_cur[0].IsFilled())
            return 5;
        if (a->m_data.m_status != KR_STATUS_NORMAL || !a->m_data.m_cur[0].IsFile())
            return 6;
        return j.sink.Logged("Cannot read folder " + j.Left("closed")) ? 0 : 7;
    });
    ::chmod(j.Left("closed").c_str(), 0755);
    EXPECT_EQ(rc, 0);
    // Nothing on the disk changed.
    EXPECT_EQ(testutil::ReadAll(j.Left("closed/inner/b.txt")), "b");
}

TEST(Scan, OwnerAclAndAttributeDigestsFollowTheFile) {
    LocalJob j;
    testutil::WriteAll(j.Left("f.txt"), "data");
    for (int side = 0; side < 2; ++side) {
        j.Opts(side).bCompareOwner = true;
        j.Opts(side).bCompareACL = true;
        j.Opts(side).bCompareExtAttrs = true;
    }
    auto scan = [&](KrSyncSideItem& out) {
        j.NewTree();
        ASSERT_TRUE(j.Connect());
        ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
        KrSyncTreeNode* f = j.Node(u"/f.txt");
        ASSERT_NE(f, nullptr);
        out = f->m_data.m_cur[0];
    };
    KrSyncSideItem first, second, third;
    scan(first);
    EXPECT_FALSE(first.Texts().m_acl.IsEmpty()); // owner and ACL in one text on the local file system
    EXPECT_TRUE(first.Texts().m_xattrHash.IsEmpty());
    if (localtest::Tool({"setfattr", "-n", "user.kr", "-v", "1", j.Left("f.txt")}).exitCode != 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    scan(second);
    EXPECT_EQ(std::string(second.Texts().m_xattrHash.Get()).size(), 32u);
    EXPECT_EQ(Utf8(first.Texts().m_acl.Get()), Utf8(second.Texts().m_acl.Get()));
    if (localtest::Tool({"setfacl", "-m", "u:65534:r", j.Left("f.txt")}).exitCode != 0)
        GTEST_SKIP() << "this file system keeps no ACLs";
    scan(third);
    EXPECT_NE(Utf8(second.Texts().m_acl.Get()), Utf8(third.Texts().m_acl.Get()));
    EXPECT_STREQ(second.Texts().m_xattrHash.Get(), third.Texts().m_xattrHash.Get());
    if (::geteuid() != 0)
        GTEST_SKIP() << "a change of owner needs root";
    ASSERT_EQ(::chown(j.Left("f.txt").c_str(), 65534, 65534), 0);
    KrSyncSideItem fourth;
    scan(fourth);
    EXPECT_NE(Utf8(third.Texts().m_acl.Get()), Utf8(fourth.Texts().m_acl.Get()))
        << Utf8(fourth.Texts().m_acl.Get());
    // Owner and ACL apart, as a store without the combined text gives them.
    j.Opts(0).bCompareACL = false;
    KrSyncSideItem fifth;
    scan(fifth);
    EXPECT_FALSE(fifth.Texts().m_owner.IsEmpty());
    EXPECT_TRUE(fifth.Texts().m_acl.IsEmpty());
}

TEST(Scan, NamesOfTheUnixFamilyAndNamesWithABackslash) {
    LocalJob j;
    testutil::WriteAll(j.Left("a:b"), "colon");
    testutil::WriteAll(j.Left("q?*|<>\"x"), "more");
    testutil::WriteAll(j.Left("back\\slash"), "bs");
    testutil::WriteAll(j.Left(".hidden"), "dot");
    std::filesystem::create_directories(j.Left(".config"));
    ASSERT_TRUE(j.Connect());
    CJobFilters filters;
    filters.ExcludeHidden = true;
    filters.ExcludeSystem = true;
    ASSERT_TRUE(j.Analyze(0, filters)) << Utf8(j.sErr);
    // Both sides of the Unix family: ":" and the others are ordinary characters of a name.
    KrSyncTreeNode* colon = j.Node(u"/a:b");
    ASSERT_NE(colon, nullptr);
    EXPECT_EQ(Utf8(colon->GetName()), "a:b");
    EXPECT_TRUE(colon->m_data.m_cur[0].Texts().m_fsName.IsEmpty());
    EXPECT_NE(j.Node(u"/q?*|<>\"x"), nullptr);
    EXPECT_FALSE(j.sink.Logged("illegal characters"));
    // A name with "\": not synchronised, and said why.
    KrSyncTreeNode* bs = j.Node(u"/back\\slash");
    ASSERT_NE(bs, nullptr);
    EXPECT_EQ(bs->m_data.m_status, KR_STATUS_ANALYSIS_ERROR);
    EXPECT_NE(Utf8(bs->GetReason()).find("backslash"), std::string::npos);
    EXPECT_EQ(testutil::ReadAll(j.Left("back\\slash")), "bs");
    // Dot-files are ordinary items even with the hidden and system switches on.
    EXPECT_FALSE(Excluded(j.Node(u"/.hidden")));
    EXPECT_FALSE(Excluded(j.Node(u"/.config")));
}

TEST(Scan, NamesWindowsRefusesAgainstASideOfAnotherFamily) {
    LocalJob j;
    testutil::WriteAll(j.Left("a:b"), "colon");
    ASSERT_TRUE(j.Connect());
    NER::KrNameRules rules = NER::KrGetNameRules(j.job, j.Fs(0), nullptr);
    ASSERT_FALSE(rules.m_bUnixNames);
    // The tree's key replaces the character; the side's own spelling stays in the record.
    bool filled = false;
    KrSyncSideItem rec;
    rec.m_kind = KR_SIDE_PRESENT | KR_SIDE_FILE;
    KrSyncTreeNode* n = NER::KrFindOrCreateItem(j.job, 0, j.Fs(0), rules, j.job.GetTree(), u"a:b", 0, false,
                                                true, rec, filled);
    EXPECT_EQ(Utf8(n->GetName()), "a_b");
    EXPECT_EQ(Utf8(n->m_data.m_cur[0].Texts().m_fsName.Get()), "a:b");
    EXPECT_TRUE(j.sink.Logged("Name 'a:b' in path '' contains illegal characters, using name 'a_b' instead"));
}

TEST(Scan, FiltersExcludeWhileScanning) {
    LocalJob j;
    std::filesystem::create_directories(j.Left("build/obj"));
    testutil::WriteAll(j.Left("build/obj/x.o"), "o");
    testutil::WriteAll(j.Left("notes.tmp"), "t");
    testutil::WriteAll(j.Left("keep.txt"), "k");
    ASSERT_TRUE(j.Connect());
    CJobFilters filters;
    filters.Excluded.AddTail(u"/build");
    filters.Excluded.AddTail(u"name *.tmp");
    ASSERT_TRUE(j.Analyze(0, filters)) << Utf8(j.sErr);
    EXPECT_TRUE(Excluded(j.Node(u"/build")));
    EXPECT_EQ(Utf8(j.Node(u"/build")->GetReason()), "excluded: match /build");
    EXPECT_EQ(j.Node(u"/build/obj"), nullptr); // not descended into
    EXPECT_TRUE(Excluded(j.Node(u"/notes.tmp")));
    EXPECT_FALSE(Excluded(j.Node(u"/keep.txt")));
    EXPECT_TRUE(j.sink.Logged("L: Files: 1 (excluded 1). Folders: 0 (excluded 2)."));
}

// A side whose state lists its files but whose folder is empty or gone stops the analysis.
TEST(Scan, AnEmptiedOrMissingNoKrDataSideStopsTheAnalysis) {
    for (bool missing : {false, true}) {
        LocalJob j;
        j.Opts(0).bNoKrData = true;
        for (int i = 0; i < 7; ++i)
            testutil::WriteAll(j.Left("f" + std::to_string(i)), "x");
        ASSERT_TRUE(j.Connect());
        ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
        j.CommitAsSaved();
        ASSERT_TRUE(j.Save(0)) << Utf8(j.sErr);
        EXPECT_FALSE(std::filesystem::exists(j.Left("_krdata_"))); // the state is in the mirror only
        j.ctx.CloseSides();
        std::filesystem::remove_all(j.Left());
        if (!missing)
            std::filesystem::create_directories(j.Left("_krdata_")); // nothing besides the state folder
        j.NewTree();
        if (missing) {
            // Connect what is left: the file system does not check that the folder is there.
            std::filesystem::create_directories(j.Left());
            ASSERT_TRUE(j.Connect());
            std::filesystem::remove_all(j.Left());
        } else {
            ASSERT_TRUE(j.Connect());
        }
        EXPECT_FALSE(j.Analyze(0));
        EXPECT_NE(Utf8(j.sErr).find("looks unmounted or emptied"), std::string::npos) << Utf8(j.sErr);
        EXPECT_NE(Utf8(j.sErr).find(j.Left()), std::string::npos) << Utf8(j.sErr);
        EXPECT_NE(Utf8(j.sErr).find("saved state lists 7 items"), std::string::npos) << Utf8(j.sErr);
    }
    // Six items may go: below the limit a side may be emptied by its user.
    LocalJob k;
    k.Opts(0).bNoKrData = true;
    for (int i = 0; i < 6; ++i)
        testutil::WriteAll(k.Left("f" + std::to_string(i)), "x");
    ASSERT_TRUE(k.Connect());
    ASSERT_TRUE(k.Analyze(0));
    k.CommitAsSaved();
    ASSERT_TRUE(k.Save(0));
    for (int i = 0; i < 6; ++i)
        std::filesystem::remove(k.Left("f" + std::to_string(i)));
    k.NewTree();
    EXPECT_TRUE(k.Analyze(0)) << Utf8(k.sErr);
}

TEST(Scan, AMissingNoKrDataRootIsNotCreatedWhileItsStateListsItsFiles) {
    // The state in the profile outlives an unmount: connecting the side must not make the
    // folder again (on the disk beneath the mount point), even when the job asks for it.
    NER::KrFileSysDone();
    NER::KrFsPrototypeMakers makers;
    NER::KrAddLocalFileSysMaker(makers);
    DWORD eFill = 0;
    CStringW sFill;
    ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, eFill, sFill)) << Utf8(sFill);
    for (int files : {7, 6}) {
        LocalJob j;
        j.Opts(0).bNoKrData = true;
        j.job.m_options.CreateFolderIfNotFound = true;
        for (int i = 0; i < files; ++i)
            testutil::WriteAll(j.Left("f" + std::to_string(i)), "x");
        ASSERT_TRUE(j.Connect());
        ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
        j.CommitAsSaved();
        ASSERT_TRUE(j.Save(0)) << Utf8(j.sErr);
        j.ctx.CloseSides();
        std::filesystem::remove_all(j.Left());

        CNerArray<KrFileSysPtr> fs;
        DWORD e = 0;
        CStringW t;
        const bool connected = j.job.ConnectSide(0, false, &j.sink, fs, e, t);
        if (files > 6) {
            EXPECT_FALSE(connected);
            EXPECT_NE(Utf8(t).find("looks unmounted or emptied"), std::string::npos) << Utf8(t);
            EXPECT_NE(Utf8(t).find("it is missing"), std::string::npos) << Utf8(t);
            EXPECT_NE(Utf8(t).find(j.Left()), std::string::npos) << Utf8(t);
            EXPECT_FALSE(std::filesystem::exists(j.Left()));
        } else {
            // Six items may go: the folder is made as the job asks.
            EXPECT_TRUE(connected) << Utf8(t);
            EXPECT_TRUE(std::filesystem::is_directory(j.Left()));
        }
        fs.RemoveAll();
    }
    NER::KrFileSysDone();
}

TEST(Scan, ChecksumsAsTheOptionsAsk) {
    LocalJob j;
    testutil::WriteAll(j.Left("a.txt"), "abc");
    j.job.m_options.CompareMD5crc = true;
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    const KrSyncSideItem& r = j.Node(u"/a.txt")->m_data.m_cur[0];
    EXPECT_EQ(r.m_checksumType, 1);
    EXPECT_STREQ(r.Texts().m_checksum.Get(), "900150983CD24FB0D6963F7D28E17F72"); // MD5 of "abc"

    // Only the side's option: a checksum for a file whose size stayed and whose time moved.
    LocalJob k;
    testutil::WriteAll(k.Left("same.txt"), "abc");
    testutil::WriteAll(k.Left("grown.txt"), "abc");
    k.Opts(0).bCompareCheckSums = true;
    ASSERT_TRUE(k.Connect());
    ASSERT_TRUE(k.Analyze(0));
    k.CommitAsSaved();
    for (const char16_t* name : {u"/same.txt", u"/grown.txt"})
        k.Node(name)->m_data.m_saved[0].m_cmpTime -= 100;
    k.Node(u"/grown.txt")->m_data.m_saved[0].SetSize(1);
    k.ClearNew();
    ASSERT_TRUE(k.Analyze(0)) << Utf8(k.sErr);
    EXPECT_FALSE(k.Node(u"/same.txt")->m_data.m_cur[0].Texts().m_checksum.IsEmpty());
    EXPECT_TRUE(k.Node(u"/grown.txt")->m_data.m_cur[0].Texts().m_checksum.IsEmpty());
}

TEST(Scan, AStopRequestEndsTheWholeScan) {
    LocalJob j;
    std::filesystem::create_directories(j.Left("a/b"));
    ASSERT_TRUE(j.Connect());
    j.sink.RequestStop(false, "the test");
    EXPECT_FALSE(j.Analyze(0));
    EXPECT_EQ(j.eErr, 13u);
    EXPECT_EQ(Utf8(j.sErr), "stopped by the test");
}

TEST(Scan, ATrustedSideIsNotListedWhenItsStampSaysNothingChanged) {
    LocalJob j;
    testutil::WriteAll(j.Left("known.txt"), "k");
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0));
    j.CommitAsSaved();
    ASSERT_TRUE(j.Save(0));
    testutil::WriteAll(j.Left("new.txt"), "n"); // made behind the job's back: a trusted side is not listed
    testutil::WriteAll(j.Left("_krdata_/_insync_v4.krl"), "By: TestJob.user@host at: 2024.01.01\n/x");
    j.Opts(0).bTrustStateFile = true;
    j.NewTree();
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    EXPECT_TRUE(j.sink.Logged(
        "L: NoListDir_TrustStateFile detected no changes on server, so skip Full Analyze: By: "));
    EXPECT_TRUE(j.sink.Logged("L: Do not scan this side due to NoListDir_TrustStateFile"));
    EXPECT_EQ(j.Node(u"/new.txt"), nullptr);
    KrSyncTreeNode* known = j.Node(u"/known.txt");
    ASSERT_NE(known, nullptr);
    EXPECT_TRUE(known->m_data.m_cur[0].IsFile());                    // taken from the saved state
    EXPECT_TRUE(j.job.GetTree()->m_data.m_cur[0].IsPresentFolder()); // the side's root stays

    // A stamp that does not begin with "By: " makes the side scan normally.
    testutil::WriteAll(j.Left("_krdata_/_insync_v4.krl"), "something else");
    j.NewTree();
    ASSERT_TRUE(j.Analyze(0)) << Utf8(j.sErr);
    EXPECT_NE(j.Node(u"/new.txt"), nullptr);
}

TEST(Scan, AnIncrementalAnalysisRereadsOnlyAChangedStateFile) {
    LocalJob j;
    testutil::WriteAll(j.Left("a.txt"), "a");
    ASSERT_TRUE(j.Connect());
    ASSERT_TRUE(j.Analyze(0));
    j.CommitAsSaved();
    ASSERT_TRUE(j.Save(0));
    j.NewTree();
    ASSERT_TRUE(j.Analyze(0)); // reads the saved state and records its status
    j.sink.ClearRecords();
    ASSERT_TRUE(j.AnalyzeChanges(0)) << Utf8(j.sErr);
    EXPECT_EQ(j.job.m_nIncremental, 1);
    EXPECT_FALSE(j.sink.Logged("State File has changed, so re-read it"));
    // Another job saved the side since this job read it.
    NerFileInfo older;
    older.m_bFile = true;
    older.m_nSize = 1;
    j.job.m_sides[0].StoreStateFileInfo(KrStateRootKey(CStringW()), older);
    ASSERT_TRUE(j.AnalyzeChanges(0)) << Utf8(j.sErr);
    EXPECT_TRUE(
        j.sink.Logged("L: State File has changed, so re-read it: " + j.Left("_krdata_/_file_state_v4._kr")));
    EXPECT_TRUE(j.Node(u"/a.txt")->m_data.m_saved[0].IsFile());
    EXPECT_EQ(j.job.m_nIncremental, 2);
}

} // namespace
