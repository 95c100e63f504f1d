// Records entering the tree: keys and their order by the job's name rules, names that arrive out
// of order, two names of one side on one node, a refresh that turns a file into a folder, saved
// records entered twice, a side's own spelling of a name, the count of a side's saved items, the
// walks over a subtree, and lookups by path.

#include <gtest/gtest.h>

#include "portable/base/ner-base.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/sync-job.h"
#include "synclib/engine/tree-insert.h"
#include "synclib/tests/support/local_job_util.h"
#include "synclib/tests/support/sink_test_util.h"

namespace {

using synctest::ChildNames;
using synctest::Utf8;

class TreeInsert : public ::testing::Test {
protected:
    void SetUp() override {
        m_job.ResetSyncTree();
        m_job.SetProgress(&m_sink);
    }
    void TearDown() override { m_job.SetProgress(nullptr); }
    KrSyncTreeNode* Put(KrSyncTreeNode* parent, const char16_t* name, const NER::KrNameRules& rules,
                        bool dupCheck = true, bool folder = false, int depth = 0, int side = 0) {
        KrSyncSideItem rec;
        if (folder)
            KrSideItemSetFolder(rec, 1, 0, false);
        else
            KrSideItemSetFile(rec, 1, 1, 0, 0, CStringA(), false);
        bool filled = false;
        return KrFindOrCreateItem(m_job, side, nullptr, rules, parent, name, depth, false, dupCheck, rec,
                                  filled);
    }
    CSyncJob m_job;
    synctest::RecordingSink m_sink;
};

TEST_F(TreeInsert, OrderAndKeysByTheRules) {
    NER::KrNameRules exact;
    exact.m_bExactCase = true;
    exact.m_bUnixNames = true;
    KrSyncTreeNode* root = m_job.GetTree();
    for (const char16_t* name : {u"b", u"B", u"a:b", u"A", u"c"})
        Put(root, name, exact);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"A", "B", "a:b", "b", "c"}));

    CSyncJob other;
    other.ResetSyncTree();
    NER::KrNameRules folding;
    KrSyncTreeNode* r2 = other.GetTree();
    for (const char16_t* name : {u"b", u"a:b", u"A", u"c"}) {
        KrSyncSideItem rec;
        KrSideItemSetFile(rec, 1, 1, 0, 0, CStringA(), false);
        bool filled = false;
        KrFindOrCreateItem(other, 0, nullptr, folding, r2, name, 0, false, true, rec, filled);
    }
    EXPECT_EQ(ChildNames(r2), (std::vector<std::string>{"A", "a_b", "b", "c"}));
    EXPECT_EQ(Utf8(KrSyncTreeFindChild(r2, u"a_b")->m_data.m_cur[0].Texts().m_fsName.Get()), "a:b");
}

TEST_F(TreeInsert, NamesOutOfOrderStillLandInOrder) {
    NER::KrNameRules exact;
    exact.m_bExactCase = true;
    KrSyncTreeNode* root = m_job.GetTree();
    // The cursor sits at "m" when "b" comes; the search starts over from the first child.
    for (const char16_t* name : {u"d", u"m", u"b", u"z", u"a", u"n"})
        Put(root, name, exact);
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{"a", "b", "d", "m", "n", "z"}));
    // A depth outside the cursor table searches without a cursor.
    KrSyncTreeNode* deep = Put(root, u"deep", exact, true, true, 0);
    Put(deep, u"y", exact, true, false, 150);
    Put(deep, u"x", exact, true, false, -1);
    EXPECT_EQ(ChildNames(deep), (std::vector<std::string>{"x", "y"}));
    EXPECT_LE(m_job.m_nCursorDepth, 100);
}

TEST_F(TreeInsert, TwoNamesOfOneSideOnOneNode) {
    NER::KrNameRules folding;
    KrSyncTreeNode* root = m_job.GetTree();
    Put(root, u"Readme.txt", folding);
    // No file system that keeps them apart: the node becomes an error.
    KrSyncTreeNode* n = Put(root, u"README.txt", folding);
    EXPECT_EQ(n->m_data.m_status, KR_STATUS_ANALYSIS_ERROR);
    EXPECT_EQ(Utf8(n->GetReason()),
              "Two items on Left side are named the same after normalization and lower-casing: "
              "'/README.txt' vs '/Readme.txt'");
    EXPECT_EQ(ChildNames(root).size(), 1u);
    // The same side name again is reported as such.
    KrSyncTreeNode* same = Put(root, u"Readme.txt", folding);
    EXPECT_NE(Utf8(same->GetReason()).find("two items with exactly the same name"), std::string::npos);
    EXPECT_TRUE(m_sink.Logged("two items with exactly the same name: /Readme.txt"));
}

TEST_F(TreeInsert, ARefreshThatTurnsAFileIntoAFolder) {
    NER::KrNameRules rules;
    KrSyncTreeNode* root = m_job.GetTree();
    KrSyncTreeNode* d = Put(root, u"d", rules, false, true);
    KrSyncTreeNode* child = Put(d, u"c", rules, false, false, 1);
    child->m_data.m_status = KR_STATUS_ANALYSIS_ERROR;
    KrSyncTreeNode* again = Put(root, u"d", rules, false, false); // now a file
    EXPECT_EQ(again, d);
    EXPECT_TRUE(d->m_data.m_cur[0].IsFile());
    EXPECT_FALSE(child->m_data.m_cur[0].IsFilled());
    EXPECT_EQ(child->m_data.m_status, KR_STATUS_NORMAL);
    EXPECT_TRUE(m_sink.Logged("File <-> Folder Change (was 1, now 0), clean it up: /d"));
}

TEST_F(TreeInsert, SavedRecordsEnteredTwiceKeepTheFirst) {
    NER::KrNameRules rules;
    KrSyncTreeNode* root = m_job.GetTree();
    KrSyncSideItem a, b;
    KrSideItemSetFile(a, 1, 10, 0, 0, CStringA(), false);
    KrSideItemSetFile(b, 1, 20, 0, 0, CStringA(), false);
    bool filled = true;
    KrSyncTreeNode* n = KrFindOrCreateItem(m_job, 1, nullptr, rules, root, u"x", 0, true, false, a, filled);
    EXPECT_FALSE(filled);
    KrSyncTreeNode* m = KrFindOrCreateItem(m_job, 1, nullptr, rules, root, u"x", 0, true, false, b, filled);
    EXPECT_EQ(m, n);
    EXPECT_TRUE(filled);
    EXPECT_EQ(n->m_data.m_saved[1].GetSize(), 10u);
}

// A side that spells an item otherwise than the node's name (another case, a name made valid)
// keeps its own spelling in its record, and one that spells it alike keeps none: a new record of
// the other side, a saved record, a refresh of the side that made the node, under each of the
// rules that let two spellings meet on one node.
TEST_F(TreeInsert, ASidesOwnSpellingIsKeptOnlyWhereItDiffersFromTheNodesName) {
    NER::KrNameRules folding;
    NER::KrNameRules unixFolding;
    unixFolding.m_bUnixNames = true;
    NER::KrNameRules original;
    original.m_bCopyOriginalFsNames = true;
    enum Kind { kOtherSide, kOtherSideSaved, kRefresh };
    struct Case {
        const char* what;
        const NER::KrNameRules* rules;
        const char16_t* first; // side 0's name, which the node takes
        Kind kind;
        const char16_t* spelling;
        const char* kept; // the record's own spelling, "" for none
    };
    const Case cases[] = {
        {"the other side alike", &folding, u"Photo.JPG", kOtherSide, u"Photo.JPG", ""},
        {"the other side in another case", &folding, u"Photo.JPG", kOtherSide, u"photo.jpg", "photo.jpg"},
        {"a longer spelling made valid", &folding, u"a_b", kOtherSide, u"a:b", "a:b"},
        {"saved alike", &folding, u"Photo.JPG", kOtherSideSaved, u"Photo.JPG", ""},
        {"saved in another case", &folding, u"Photo.JPG", kOtherSideSaved, u"PHOTO.JPG", "PHOTO.JPG"},
        {"a refresh alike", &folding, u"Photo.JPG", kRefresh, u"Photo.JPG", ""},
        {"a refresh in another case", &folding, u"Photo.JPG", kRefresh, u"photo.JPG", "photo.JPG"},
        {"unix names in another case", &unixFolding, u"Photo.JPG", kOtherSide, u"photo.jpg", "photo.jpg"},
        {"unix names alike", &unixFolding, u"Photo.JPG", kOtherSide, u"Photo.JPG", ""},
        {"original names in another case", &original, u"Photo.JPG", kOtherSide, u"photo.jpg", "photo.jpg"},
        {"original names alike", &original, u"Photo.JPG", kOtherSide, u"Photo.JPG", ""},
    };
    for (const Case& c : cases) {
        CSyncJob job;
        job.ResetSyncTree();
        job.SetProgress(&m_sink);
        KrSyncTreeNode* root = job.GetTree();
        KrSyncSideItem rec;
        KrSideItemSetFile(rec, 1, 1, 0, 0, CStringA(), false);
        bool filled = false;
        KrSyncTreeNode* node =
            KrFindOrCreateItem(job, 0, nullptr, *c.rules, root, c.first, 0, false, false, rec, filled);
        ASSERT_NE(node, nullptr) << c.what;
        const int side = c.kind == kRefresh ? 0 : 1;
        const bool saved = c.kind == kOtherSideSaved;
        KrSyncTreeNode* again =
            KrFindOrCreateItem(job, side, nullptr, *c.rules, root, c.spelling, 0, saved, false, rec, filled);
        EXPECT_EQ(again, node) << c.what;
        const KrSyncSideItem& got = saved ? node->m_data.m_saved[side] : node->m_data.m_cur[side];
        EXPECT_EQ(Utf8(got.Texts().m_fsName.Get()), c.kept) << c.what;
        job.SetProgress(nullptr);
    }
}

// The saved items of a side below a node, at every depth, without the state folders (in any
// case) and without the items only the other side or the scan has.
TEST_F(TreeInsert, SavedItemsOfASideAreCountedWithoutTheStateFolders) {
    NER::KrNameRules rules;
    KrSyncTreeNode* root = m_job.GetTree();
    KrSyncSideItem file, folder;
    KrSideItemSetFile(file, 1, 1, 0, 0, CStringA(), false);
    KrSideItemSetFolder(folder, 1, 0, false);
    bool filled = false;
    auto saved = [&](int side, KrSyncTreeNode* parent, const char16_t* name, const KrSyncSideItem& rec,
                     int depth) {
        return KrFindOrCreateItem(m_job, side, nullptr, rules, parent, name, depth, true, false, rec, filled);
    };
    KrSyncTreeNode* d = saved(0, root, u"d", folder, 0);
    saved(0, d, u"a.txt", file, 1);
    KrSyncTreeNode* deeper = saved(0, d, u"e", folder, 1);
    saved(0, deeper, u"b.txt", file, 2);
    saved(0, root, u"_krdata_", folder, 0);
    saved(0, d, u"_KrData_", folder, 1);
    saved(1, root, u"right-only.txt", file, 0);
    Put(root, u"scanned-only.txt", rules); // a record of the scan, not a saved one
    EXPECT_EQ(KrCountSavedPresent(root, 0), 4u); // d, a.txt, e, b.txt
    EXPECT_EQ(KrCountSavedPresent(root, 1), 1u);
    EXPECT_EQ(KrCountSavedPresent(d, 0), 3u);
}

// An item's path on a side names every level as that side spells it (its own name where it has
// one, else the item's), from its current or its saved record; the root's path is empty.
TEST_F(TreeInsert, SidePathsNameEveryLevelAsTheSideSpellsIt) {
    NER::KrNameRules rules;
    KrSyncTreeNode* root = m_job.GetTree();
    KrSyncTreeNode* a = Put(root, u"Alpha", rules, true, true);
    KrSyncTreeNode* b = Put(a, u"b", rules, true, true, 1);
    KrSyncTreeNode* f = Put(b, u"file.txt", rules, true, false, 2);
    a->m_data.m_cur[1].SetText(&NER::KrSideTexts::m_fsName, u"alpha:1");
    f->m_data.m_saved[0].SetText(&NER::KrSideTexts::m_fsName, u"FILE.TXT");
    struct Case {
        const KrSyncTreeNode* node;
        int side;
        bool saved;
        const char* path;
    } cases[] = {
        {f, 0, false, "/Alpha/b/file.txt"},
        {f, 1, false, "/alpha:1/b/file.txt"},
        {f, 0, true, "/Alpha/b/FILE.TXT"},
        {f, 1, true, "/Alpha/b/file.txt"},
        {a, 1, false, "/alpha:1"},
        {b, 0, false, "/Alpha/b"},
        {root, 0, false, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(KrItemSidePath(c.node, c.side, c.saved)), c.path) << c.path;
}

TEST_F(TreeInsert, WalksAndLookups) {
    NER::KrNameRules rules;
    KrSyncTreeNode* root = m_job.GetTree();
    KrSyncTreeNode* d = Put(root, u"Dir", rules, true, true);
    KrSyncTreeNode* f = Put(d, u"f:1", rules, true, false, 1);
    d->m_data.m_saved[1] = d->m_data.m_cur[0];
    uint32_t folders = 0;
    KrCountSavedFolders(root, folders);
    EXPECT_EQ(folders, 1u);
    CStringW err;
    EXPECT_EQ(KrLookupSidePath(root, u"/dir/f:1", rules, err), f);
    EXPECT_EQ(Utf8(KrItemSidePath(f, 0)), "/Dir/f:1");
    EXPECT_EQ(KrNodeLevel(f), 2);
    EXPECT_EQ(KrLookupItemByPath(root, u"/", rules, nullptr, err), nullptr);
    EXPECT_EQ(Utf8(err), "LookupByPath: empty name");
    KrMarkSubtreeUnreadable(d, 0, u"denied");
    EXPECT_EQ(f->m_data.m_status, KR_STATUS_ANALYSIS_ERROR);
    EXPECT_EQ(Utf8(f->GetReason()), "denied");
    EXPECT_FALSE(d->m_data.m_cur[0].IsFilled());
    KrClearSubtreeSide(d, 0, true);
    EXPECT_EQ(f->m_data.m_status, KR_STATUS_NORMAL);
    EXPECT_EQ(d->m_data.m_status, KR_STATUS_ANALYSIS_ERROR);
    KrClearSideRecords(root, 1, false);
    EXPECT_FALSE(d->m_data.m_saved[1].IsFilled());
}

} // namespace
