// The change-tree views: which views hold an item, the counts and folder statistics, the item
// images and the action dump.

#include <gtest/gtest.h>

#include <string>

#include "synclib/engine/conflicts.h"
#include "synclib/engine/views.h"
#include "synclib/tests/support/tree_test_util.h"

namespace {

using namespace synctest;

// The views that hold the item, as "0,1,4".
std::string ViewsOf(const KrSyncTreeNode* n) {
    // The views are tried in ascending number, so the text has one fixed form and can be compared
    // whole. A wrong extra view fails a case just as a missing one does, and an item that no view
    // holds gives an empty string.
    std::string s;
    for (int v = 0; v < kKrViewModes; ++v) {
        if (g_afnView[v](n)) {
            if (!s.empty())
                s += ",";
            s += std::to_string(v);
        }
    }
    return s;
}

// Gives each test its own job with an empty tree, and one helper that sets up file items. The
// views read the node's fields directly, so no scan or decision has to run first.
class Views : public ::testing::Test {
protected:
    // A side that is not asked for stays as Add left it, which the views take as absent. With both
    // sides on, the times are equal at 1000 but the sizes are 100 and 300, so sums per side can be
    // told apart.
    KrSyncTreeNode* Item(const char16_t* name, bool bLeft, bool bRight, BYTE action,
                         KrSyncTreeNode* parent = nullptr) {
        KrSyncTreeNode* n = t.Add(name, parent);
        if (bLeft)
            SetFile(n->m_data.m_cur[0], 1000, 100);
        if (bRight)
            SetFile(n->m_data.m_cur[1], 1000, 300);
        n->m_data.m_action = action;
        return n;
    }
    TreeJob t;
};

TEST_F(Views, WhichViewsHoldAnItem) {
    // The rows vary one property at a time against the plain copy in the first row. Status 4 takes
    // that copy out of 6, 9, 21, 22 and 23, while status 5 leaves it in all of them and adds 3.
    // The first character of the move path separates destination "<", source ">" and an item moved
    // with its folder "=", and the last of these is in neither 13 nor 21. In the resolved conflict
    // the user's action outranks the system's: the item leaves view 2 and enters 7 and 9.
    const struct {
        const char* what;
        bool left, right;
        BYTE action, user, status;
        const char16_t* move;
        bool excluded;
        const char* views;
    } cases[] = {
        {"copy to the right", true, false, COPY_FILE_LTOR, 0, 1, u"", false, "0,1,4,6,9,21,22,23,24"},
        {"overwrite on the left", true, true, COPY_FILE_RTOL, 0, 1, u"", false, "0,1,4,7,10,21,22,23,24"},
        {"delete on the right", false, true, COPY_FILE_LTOR, 0, 1, u"", false, "0,1,4,8,11,21,22,23,24"},
        {"delete on the left", true, false, COPY_FILE_RTOL, 0, 1, u"", false, "0,1,4,8,12,21,22,23,24"},
        {"conflict", true, true, CONFLICT, 0, 1, u"", false, "0,1,2,4,21,22,23,24"},
        {"analysis error", true, false, ERROR, 0, 2, u"", false, "0,1,3,4,21,22,23,24"},
        {"state update", true, true, UPD_STATE_MERGE_GENS, 0, 1, u"", false, "0,4,19,23,24"},
        {"time copy", true, true, COPY_TIME_ATTR_RTOL, 0, 1, u"", false, "0,1,4,16,22,23,24"},
        {"name case", true, true, COPY_NAME_CASE_LTOR, 0, 1, u"", false, "0,1,4,17,21,22,23,24"},
        {"excluded", true, true, NO_COPY, 0, 1, u"", true, "0,5,24"},
        {"absent everywhere", false, false, NO_COPY, 0, 1, u"", false, "24"},
        {"move destination", true, false, COPY_FILE_LTOR, 0, 1, u"<old", false, "0,1,4,13,21,22,23,24"},
        {"move source", false, true, COPY_FILE_LTOR, 0, 1, u">new", false, "0,1,4,13,21,22,23,24"},
        {"moved with its folder", true, false, COPY_FILE_RTOL, 0, 1, u"=a/b", false, "0,1,4,22,23,24"},
        {"conflict the user resolved", true, true, CONFLICT, COPY_FILE_LTOR, 1, u"", false,
         "0,1,4,7,9,21,22,23,24"},
        {"done copy", true, false, COPY_FILE_LTOR, 0, 4, u"", false, "0,1,4,24"},
        {"failed copy", true, false, COPY_FILE_LTOR, 0, 5, u"", false, "0,1,3,4,6,9,21,22,23,24"},
    };
    for (const auto& c : cases) {
        // Every case adds another "x" to the same tree. The earlier ones do no harm, because a
        // view is asked about one node and not about the tree.
        KrSyncTreeNode* n = Item(u"x", c.left, c.right, c.action);
        n->m_data.m_userAction = c.user;
        n->m_data.m_status = c.status;
        n->m_data.m_movePath.Set(c.move);
        if (c.excluded)
            n->m_data.m_marks |= KR_MARK_EXCLUDED;
        EXPECT_EQ(ViewsOf(n), c.views) << c.what;
    }
}

// View 20 needs equal sizes and times that differ by more than a tolerance. Item gives the right
// side 300 bytes, so the size is first set to the left side's 100. Against the left time of 1000,
// 1002 still counts as equal and 1003 does not. An exclusion takes the item out even though the
// times differ.
TEST_F(Views, SameLengthDifferentTime) {
    KrSyncTreeNode* n = Item(u"x", true, true, NO_COPY);
    n->m_data.m_cur[1].SetSize(100);
    n->m_data.m_cur[1].m_cmpTime = 1002;
    EXPECT_FALSE(g_afnView[20](n));
    n->m_data.m_cur[1].m_cmpTime = 1003;
    EXPECT_TRUE(g_afnView[20](n));
    n->m_data.m_marks |= KR_MARK_EXCLUDED;
    EXPECT_FALSE(g_afnView[20](n));
}

// The tree is a/b/c with a conflict, a/d with a copy to the right, and e with nothing to do. That
// makes five items below the root, and the conflict lies two folders deep so that its effect on
// the folders above it can be seen.
TEST_F(Views, CountsAndFolderStatistics) {
    KrSyncTreeNode* a = t.Add(u"a");
    SetFolder(a->m_data.m_cur[0]);
    SetFolder(a->m_data.m_cur[1]);
    KrSyncTreeNode* b = t.Add(u"b", a);
    SetFolder(b->m_data.m_cur[0]);
    SetFolder(b->m_data.m_cur[1]);
    KrSyncTreeNode* deep = Item(u"c", true, true, CONFLICT, b);
    KrSyncTreeNode* other = Item(u"d", true, false, COPY_FILE_LTOR, a);
    KrSyncTreeNode* top = Item(u"e", true, true, NO_COPY);
    KrRecomputeViewCounts(t.job, 2);
    // The count run for view 2 fills the totals of the other views as well: view 6 already has its
    // one item, the copy d.
    EXPECT_EQ(t.job.m_views[2].load(), 1u);
    EXPECT_EQ(t.job.m_views[0].load(), 5u) << "the root is not counted";
    EXPECT_EQ(t.job.m_views[24].load(), 5u);
    EXPECT_EQ(t.job.m_views[6].load(), 1u);
    // A folder is shown when something below it belongs to the view. The root, a and b hold no
    // conflict themselves but lead to c, while d and e lead to none.
    EXPECT_TRUE(IsItemShownInView(t.Root(), 2));
    EXPECT_TRUE(IsItemShownInView(a, 2));
    EXPECT_TRUE(IsItemShownInView(b, 2));
    EXPECT_TRUE(IsItemShownInView(deep, 2));
    EXPECT_FALSE(IsItemShownInView(other, 2));
    EXPECT_FALSE(IsItemShownInView(top, 2));

    // The folder statistics cover the items of the view passed here, so they now describe c and d.
    // The left size is 100 + 100 = 200 and the right size is 300 from c alone, as d is absent
    // there. Only d counts as left to right, since a conflict has no direction. The root has the
    // same count of 2, because e is not in this view.
    KrRecomputeViewCounts(t.job, 22); // changes to sync: the conflict and the copy
    // The record is packed: its fields are read into values before they are compared.
    const KrFolderStats s = *a->m_data.m_fstat;
    const uint32_t count = s.m_nCount, ltor = s.m_nLtoRCount, rtol = s.m_nRtoLCount;
    const uint64_t leftSize = s.m_nLeftSize, rightSize = s.m_nRightSize;
    const uint32_t rootCount = t.Root()->m_data.m_fstat->m_nCount;
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(leftSize, 200u);
    EXPECT_EQ(rightSize, 300u);
    EXPECT_EQ(ltor, 1u);
    EXPECT_EQ(rtol, 0u);
    EXPECT_EQ(rootCount, 2u);
}

// Each of the three calls breaks one precondition and must leave exactly one report, in call
// order. The catcher has to exist before the first call, or that report would not be recorded.
// View 25 is the first number past the last view, 24.
TEST_F(Views, CountingReportsBadInput) {
    AssertCatcher asserts;
    uint32_t counts[kKrViewModes] = {};
    CountViewItems(nullptr, counts, 0);
    CountViewItems(t.Root(), counts, 25);
    EXPECT_FALSE(IsItemShownInView(nullptr, 0));
    // This has to be an ASSERT, because the lines below index the reports and would read past the
    // end of a shorter list.
    ASSERT_EQ(asserts.Reports().size(), 3u);
    EXPECT_EQ(asserts.Reports()[0], u"FALSE");
    EXPECT_EQ(asserts.Reports()[1], u"nViewMode >=0 && nViewMode < (int)_countof(g_afnView)");
    EXPECT_EQ(asserts.Reports()[2], u"pNode");
}

TEST_F(Views, CommandTexts) {
    EXPECT_EQ(Utf8(KrViewCommandText(0)), "All");
    EXPECT_EQ(Utf8(KrViewCommandText(15)), "Copy Time L to R");
    EXPECT_EQ(Utf8(KrViewCommandText(24)), "All Live + Dead");
    // A number past the last view gives an empty text and no neighbouring command's text.
    EXPECT_TRUE(KrViewCommandText(25).IsEmpty());
}

// The three numbers are the left, middle and right image. The status can replace the image the
// action gives: a copy to the right is 3, 19, 26, the same copy at status 3 is 3, 24, 26, and at
// status 5 it is 3, 23, 32. Files in sync give -1 on both sides, whereas folders in sync keep 8
// and 34. An exclusion outranks the action, so that row gives -1, 25, -1 in spite of its copy.
TEST_F(Views, Images) {
    const struct {
        const char* what;
        bool left, right, folders;
        BYTE action, user, status;
        bool excluded;
        int l, m, r;
    } cases[] = {
        {"deleted on the left by the decision", true, false, false, COPY_FILE_RTOL, 0, 1, false, 4, 19, 29},
        {"deleted on the left by the user", true, false, false, CONFLICT, COPY_FILE_RTOL, 1, false, 5, 18,
         29},
        {"copied to the right", true, false, false, COPY_FILE_LTOR, 0, 1, false, 3, 19, 26},
        {"deleted on the right", false, true, false, COPY_FILE_LTOR, 0, 1, false, 3, 19, 30},
        {"in sync", true, true, false, NO_COPY, 0, 1, false, -1, 14, -1},
        {"folders in sync", true, true, true, NO_COPY, 0, 1, false, 8, 17, 34},
        {"excluded", true, true, false, COPY_FILE_LTOR, 0, 1, true, -1, 25, -1},
        {"name case", true, true, false, COPY_NAME_CASE_RTOL, 0, 1, false, 12, 19, 29},
        {"time copy", true, true, false, COPY_TIME_ATTR_LTOR, 0, 1, false, 3, 19, 37},
        {"failed", true, false, false, COPY_FILE_LTOR, 0, 5, false, 3, 23, 32},
        {"running", true, false, false, COPY_FILE_LTOR, 0, 3, false, 3, 24, 26},
        {"user keeps a conflict", true, true, false, CONFLICT, NO_COPY, 1, false, 3, 17, 29},
        {"folder created on the left", false, true, true, COPY_FILE_RTOL, 0, 1, false, 7, 19, 34},
    };
    for (const auto& c : cases) {
        KrSyncTreeNode* n = t.Add(u"x");
        // A side that is off is left untouched and so stays absent, which is how the rows for
        // deletions and creations are made.
        for (int side = 0; side < 2; ++side) {
            const bool on = side == 0 ? c.left : c.right;
            if (on && c.folders)
                SetFolder(n->m_data.m_cur[side]);
            else if (on)
                SetFile(n->m_data.m_cur[side], 1000, 1);
        }
        n->m_data.m_action = c.action;
        n->m_data.m_userAction = c.user;
        n->m_data.m_status = c.status;
        if (c.excluded)
            n->m_data.m_marks |= KR_MARK_EXCLUDED;
        // No row expects 0, so an image that ItemImages failed to set shows up as a mismatch.
        int l = 0, m = 0, r = 0;
        ASSERT_TRUE(ItemImages(n, l, m, r));
        EXPECT_EQ(l, c.l) << c.what;
        EXPECT_EQ(m, c.m) << c.what;
        EXPECT_EQ(r, c.r) << c.what;
    }
    // With a null node only the false result is checked; the three variables are not read
    // afterwards.
    int l, m, r;
    EXPECT_FALSE(ItemImages(nullptr, l, m, r));
}

// The nodes are added in the order in which the dump must list them, a folder before its content.
// Each one stands for a different line of the dump, or for no line at all.
TEST_F(Views, ActionDump) {
    KrSyncTreeNode* d = t.Add(u"d");
    SetFolder(d->m_data.m_cur[0]);
    d->m_data.m_action = COPY_FILE_LTOR;
    Item(u"f", true, false, COPY_FILE_LTOR, d);
    // The folder exists only on the right while the action runs left to right. Carrying over an
    // absent source means a deletion, so the expected line is a delete and not a create.
    KrSyncTreeNode* gone = t.Add(u"gone");
    SetFolder(gone->m_data.m_cur[1]);
    gone->m_data.m_action = COPY_FILE_LTOR;
    KrSyncTreeNode* link = t.Add(u"l");
    SetLink(link->m_data.m_cur[1], 1000);
    link->m_data.m_action = COPY_FILE_RTOL;
    KrSyncTreeNode* oldLink = t.Add(u"m");
    SetLink(oldLink->m_data.m_cur[1], 1000);
    oldLink->m_data.m_action = COPY_FILE_LTOR;
    Item(u"n", true, false, COPY_FILE_RTOL);
    KrSyncTreeNode* moved = Item(u"o", true, false, COPY_FILE_LTOR);
    // The move path turns what would be a file copy into a rename line, which prints the path with
    // its leading "<".
    moved->m_data.m_movePath.Set(u"<p");
    // A folder on the left meets a file on the right. The dump must report the clash of kinds even
    // though the action is an ordinary copy.
    KrSyncTreeNode* kinds = t.Add(u"q");
    SetFolder(kinds->m_data.m_cur[0]);
    SetFile(kinds->m_data.m_cur[1], 1, 1);
    kinds->m_data.m_action = COPY_FILE_LTOR;
    Item(u"r", true, true, UPD_STATE_MERGE_GENS);
    Item(u"s", true, true, CONFLICT);
    Item(u"t", true, true, ERROR);
    // Only the left side's spelling is changed. The expected line shows /U, so the dump prints
    // that spelling and not the node's own name u.
    Item(u"u", true, true, COPY_NAME_CASE_RTOL)->m_data.m_cur[0].SetText(&KrSideTexts::m_fsName, u"U");
    Item(u"v", true, true, COPY_TIME_ATTR_LTOR);
    // An item without an action gives no line, so w is missing from the expected text.
    Item(u"w", true, true, NO_COPY);
    // 99 is none of the actions the dump knows, and such a value must be reported and not skipped.
    Item(u"x", true, true, 99);
    KrSyncTreeNode* excluded = t.Add(u"y");
    SetFolder(excluded->m_data.m_cur[0]);
    excluded->m_data.m_action = COPY_FILE_LTOR;
    excluded->m_data.m_marks |= KR_MARK_EXCLUDED;
    // The child is not marked itself, yet it must not appear: the dump does not go below an
    // excluded folder.
    Item(u"z", true, false, COPY_FILE_LTOR, excluded);
    DumpSyncTreeActions(t.Root(), t.job, 0);
    EXPECT_EQ(t.Log(), "-> Create Folder: /d\n"
                       "-> Copy File: /d/f\n"
                       "x> Delete Folder: /gone\n"
                       "<- Copy Link: /l\n"
                       "x> Delete Link: /m\n"
                       "<x Delete File: /n\n"
                       "/o Rename: <p\n"
                       "?? File vs Folder: /q\n"
                       "<> SyncState: /r\n"
                       "?? CONFLICT: /s\n"
                       "?? ERROR: /t\n"
                       "<- NameCase: /U\n"
                       "-> CopyTime: /v\n"
                       "!! UNKNOWN: /x\n");
    // The error, conflict and unknown lines are logged at the same level as the ordinary ones.
    for (const auto& line : t.sink.Lines())
        EXPECT_EQ(line.level, 0);
}

// Every counted folder's statistics, in tree order, as one text.
std::string FolderStatsText(const KrSyncTreeNode* node) {
    std::string s;
    if (node->m_data.m_fstat != nullptr) {
        const KrFolderStats st = *node->m_data.m_fstat;
        // The order is count, left size, right to left, right size, left to right. Two items with
        // 200 bytes left, 300 right and one copy to the right read "2/200/0/300/1;".
        s += std::to_string(st.m_nCount) + "/" + std::to_string(st.m_nLeftSize) + "/" +
             std::to_string(st.m_nRtoLCount) + "/" + std::to_string(st.m_nRightSize) + "/" +
             std::to_string(st.m_nLtoRCount) + ";";
    }
    // The children are visited even when the node has no statistics, so a gap in the middle of the
    // tree does not hide the folders below it.
    for (const KrSyncTreeNode* c = node->m_pFirstChild; c != nullptr; c = c->m_pNext)
        s += FolderStatsText(c);
    return s;
}

// Compares two ways to the same numbers: a full count of the tree, and an update for a change of
// view that may work from records kept in the job. The kept records are valid only while the tree
// and its decisions stand still, so the tests also check when they are dropped.
class KeptViewStatistics : public Views {
protected:
    // The items differ in side, direction and depth, so that views select different sets: b exists
    // on the left only, e on the right only, f has nothing to do, and x is excluded.
    void SetUp() override {
        a = t.Add(u"a");
        SetFolder(a->m_data.m_cur[0]);
        SetFolder(a->m_data.m_cur[1]);
        KrSyncTreeNode* b = t.Add(u"b", a);
        SetFolder(b->m_data.m_cur[0]);
        conflict = Item(u"c", true, true, CONFLICT, b);
        Item(u"d", true, false, COPY_FILE_LTOR, b);
        Item(u"e", false, true, COPY_FILE_RTOL, a);
        Item(u"f", true, true, NO_COPY, a);
        Item(u"g", true, true, COPY_TIME_ATTR_LTOR);
        KrSyncTreeNode* x = Item(u"x", true, false, COPY_FILE_LTOR);
        x->m_data.m_marks |= KR_MARK_EXCLUDED;
    }
    // The folders' statistics and the job's counts after a count of the whole tree for the view
    // (Counted), or after the statistics for a change to the view (Updated).
    std::string Counted(int nView) { return After(KrRecomputeViewCounts, nView); }
    std::string Updated(int nView) { return After(KrUpdateViewStatistics, nView); }
    // The text joins the folder statistics, which depend on the view, with the totals of every
    // view. One comparison therefore covers all that a count writes.
    std::string After(void (*pfnCount)(CSyncJob&, int), int nView) {
        pfnCount(t.job, nView);
        std::string s = FolderStatsText(t.Root());
        for (int v = 0; v < kKrViewModes; ++v)
            s += std::to_string(t.job.m_views[v].load()) + ",";
        return s;
    }
    KrSyncTreeNode* a = nullptr;
    KrSyncTreeNode* conflict = nullptr;
};

TEST_F(KeptViewStatistics, AChangeOfViewGivesWhatACountOfTheTreeGives) {
    // Views with items and views without, in an order that leaves and comes back.
    const int views[] = {0, 2, 1, 5, 22, 3, 9, 10, 16, 24, 0, 2};
    // All full counts are made before the first update, because a full count drops the kept
    // records. Mixed into the loop below, it would make each update start afresh and the reuse
    // would go untested. Views 0 and 2 come twice and simply store their result again.
    std::string expected[kKrViewModes];
    for (int v : views)
        expected[v] = Counted(v);
    for (int v : views) {
        EXPECT_EQ(Updated(v), expected[v]) << "view " << v;
        EXPECT_EQ(t.job.m_viewStats.m_pRoot, t.Root()) << "the records stay kept after view " << v;
    }
}

// Three events must drop the records: a user action, a full count and a new tree. Before each of
// them an update builds the records again, since otherwise a null root would prove nothing.
TEST_F(KeptViewStatistics, ADecisionChangedSinceIsCountedAgain) {
    Updated(1);
    ASSERT_EQ(t.job.m_viewStats.m_pRoot, t.Root());
    // The user lets the left side win the conflict: the Conflicts view must be empty now.
    ApplyUserAction(conflict, t.job, nullptr, COPY_FILE_LTOR);
    EXPECT_EQ(t.job.m_viewStats.m_pRoot, nullptr) << "a user action drops the kept records";
    EXPECT_EQ(Updated(2), Counted(2));
    // The item's own action is still CONFLICT, but the user's choice takes it out of view 2, and
    // it was the only conflict in the tree.
    const uint32_t conflicts = t.job.m_views[2].load();
    EXPECT_EQ(conflicts, 0u);

    Updated(0);
    ASSERT_EQ(t.job.m_viewStats.m_pRoot, t.Root());
    KrRecomputeViewCounts(t.job, 0); // after the engine's propagation of decisions
    EXPECT_EQ(t.job.m_viewStats.m_pRoot, nullptr);
    Updated(0);
    t.job.ResetSyncTree();
    EXPECT_EQ(t.job.m_viewStats.m_pRoot, nullptr) << "a new tree drops the records of the old";
    EXPECT_TRUE(t.job.m_viewStats.m_folders.empty());
}

// A run context on the job marks a run in progress. The update must still give the right numbers,
// but it may leave no records behind, as a run can change the items at any time.
TEST_F(KeptViewStatistics, DuringARunNothingIsKept) {
    CSyncMainWorker ctx;
    t.job.m_pRunContext = &ctx;
    const std::string counted = Counted(1);
    EXPECT_EQ(Updated(1), counted);
    EXPECT_EQ(t.job.m_viewStats.m_pRoot, nullptr);
    EXPECT_TRUE(t.job.m_viewStats.m_folders.empty());
    // The context is local to this test while the job lives on in the fixture, so the pointer is
    // cleared before the context goes. The checks above are EXPECTs, so this line is reached even
    // when one of them fails.
    t.job.m_pRunContext = nullptr;
}

} // namespace
