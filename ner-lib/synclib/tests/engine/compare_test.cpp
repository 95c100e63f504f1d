// The comparison of each item with its saved record, the order, commit and merge of generation
// lists, and the equality of records and of folder coordinates.

#include <gtest/gtest.h>

#include "krfilesys/tests/support/mem_filesys.h"
#include "synclib/engine/compare.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/tree-insert.h"
#include "synclib/tests/support/tree_test_util.h"

namespace {

using namespace synctest;

// ---- generation order ------------------------------------------------------------------------

struct OrderCase {
    // Passed to each EXPECT as the message, so that a failure inside the loop names its row.
    const char* what;
    std::initializer_list<uint32_t> left, right;
    // A pending request stands for a change that has no stamp yet. It counts as one more
    // generation after the end of that side's list, so {100} with a request is newer than {100}
    // without one.
    bool qL, qR;
    // In result, 1 means the left side is newer, -1 the right, 0 neither, and 2 that no order can
    // be given. The kind is 2 where both sides went on from a shared stamp, 1 where the histories
    // do not line up exactly (100 against 102, or no match at all), and 0 for the plain outcomes.
    int result, kind;
};

TEST(Generations, Order) {
    // Stamps up to 2 seconds apart count as the same generation: 100 and 102 match, 100 and 103 do
    // not. Without any match the distance decides. 20000000 against 100 lies outside the window,
    // so the later side wins, while 5000000 against 100 lies inside it and gives 2. The rows of
    // 5000000 and 20000000 therefore depend on the default value of m_nSaveMonths_OldGens.
    const OrderCase cases[] = {
        {"left went on", {100, 200}, {100}, false, false, 1, 0},
        {"right went on", {100}, {100, 300}, false, false, -1, 0},
        {"both went on after 100", {100, 200}, {100, 300}, false, false, 2, 2},
        {"left request after the shared one", {100}, {100}, true, false, 1, 0},
        {"right request after the shared one", {100}, {100}, false, true, -1, 0},
        {"both requests", {100}, {100}, true, true, 2, 2},
        {"near match only", {100}, {102}, false, false, 0, 1},
        {"three seconds is no match", {100}, {103}, false, false, 2, 1},
        {"equal lists", {100, 200}, {100, 200}, false, false, 0, 0},
        {"no shared generation within the window", {5000000}, {100}, false, false, 2, 1},
        {"left began long after right ended", {20000000}, {100}, false, false, 1, 0},
        {"right began long after left ended", {100}, {20000000}, false, false, -1, 0},
        {"created on both sides independently", {}, {}, true, true, 2, 1},
        {"an empty list on the other side counts 0 as its last", {}, {}, true, false, 2, 1},
        {"a new left history against an old right one", {}, {100}, true, false, 2, 1},
        {"both empty, no requests", {}, {}, false, false, 0, 0},
        {"diverged, then both used up", {100, 300}, {200, 300}, false, false, 0, 1},
    };
    TreeJob t;
    for (const auto& c : cases) {
        KrSyncTreeNode* n = t.Add(u"x");
        // Both lists and both requests are set for every row, with false passed explicitly, so
        // that no row rests on the state of another.
        SetGens(n, 0, c.left);
        SetGens(n, 1, c.right);
        SetRequest(n, 0, c.qL);
        SetRequest(n, 1, c.qR);
        // The value -1 is none of the expected kinds, so a comparison that left the kind unset
        // would fail the test.
        int kind = -1;
        EXPECT_EQ(KrCompareGenerations(n, kind), c.result) << c.what;
        EXPECT_EQ(kind, c.kind) << c.what;
    }
}

// The same pair of lists gives two answers depending on the option alone. A gap wider than the
// window means that one history had been trimmed before the other began, so the later one simply
// wins. A gap within it leaves the order open.
TEST(Generations, WindowFollowsTheMonthsKept) {
    TreeJob t;
    KrSyncTreeNode* n = t.Add(u"x");
    SetGens(n, 0, {5000000});
    SetGens(n, 1, {100});
    // The option is global to the process, so it must be put back for the tests that follow. The
    // checks in between are EXPECT and not ASSERT, because a failed ASSERT would return before the
    // restoring line.
    const int32_t saved = g_SyncLibOptions.m_nSaveMonths_OldGens;
    g_SyncLibOptions.m_nSaveMonths_OldGens = 3; // 3 x 15 days = 3888000 s < 4999900
    int kind = -1;
    EXPECT_EQ(KrCompareGenerations(n, kind), 1);
    // 12 x 15 days = 15552000 s, which is more than the gap of 4999900 s, so the missing match is
    // now a real doubt.
    g_SyncLibOptions.m_nSaveMonths_OldGens = 12;
    EXPECT_EQ(KrCompareGenerations(n, kind), 2);
    EXPECT_EQ(kind, 1);
    g_SyncLibOptions.m_nSaveMonths_OldGens = saved;
}

// The tree's job has its scan start at 5000, and that is the stamp a commit appends. A commit also
// clears the request, even when the list stays as it was, since a request left standing would
// count as a further change in the next comparison.
TEST(Generations, CommitAppendsTheScanStartOnce) {
    TreeJob t;
    KrSyncTreeNode* n = t.Add(u"x");
    SetGens(n, 0, {100});
    KrCommitRequestedGeneration(n, t.job, 0);
    EXPECT_EQ(Gens(n, 0), (std::vector<uint32_t>{100})) << "no request, nothing appended";
    SetRequest(n, 0);
    KrCommitRequestedGeneration(n, t.job, 0);
    EXPECT_EQ(Gens(n, 0), (std::vector<uint32_t>{100, 5000}));
    EXPECT_FALSE(Requested(n, 0));
    SetRequest(n, 0);
    KrCommitRequestedGeneration(n, t.job, 0);
    EXPECT_EQ(Gens(n, 0), (std::vector<uint32_t>{100, 5000})) << "the list already ends with it";
    EXPECT_FALSE(Requested(n, 0));
}

// A change is a stamp of its own after every stamp the item's history holds, more than 2 seconds
// after the last (the reader folds closer stamps into one): a history that another job's run on
// a shared folder, or the far side of a run (3 seconds ahead), left at or near this run's stamp
// gets the change 3 seconds after its last stamp. The scan start is 5000.
TEST(Generations, ACommitComesAfterEveryStampOfTheHistory) {
    // The step of 3 seconds is the smallest that the order comparison tells apart. With 4998 at
    // the end, 5000 is only 2 seconds later, so the stamp becomes 4998 + 3 = 5001. With 4997 at
    // the end, 5000 is already far enough away and is used as it is.
    const struct {
        const char* what;
        std::initializer_list<uint32_t> before;
        std::vector<uint32_t> after;
    } cases[] = {
        {"an empty history", {}, {5000}},
        {"an older history", {100, 4997}, {100, 4997, 5000}},
        {"a stamp 2 seconds before", {100, 4998}, {100, 4998, 5001}},
        {"the same stamp from another run", {100, 5000}, {100, 5000, 5003}},
        {"a far side's stamp ahead", {100, 5003}, {100, 5003, 5006}},
    };
    for (const auto& c : cases) {
        TreeJob t;
        KrSyncTreeNode* n = t.Add(u"x");
        SetGens(n, 0, c.before);
        SetRequest(n, 0);
        KrCommitRequestedGeneration(n, t.job, 0);
        EXPECT_EQ(Gens(n, 0), c.after) << c.what;
        // The list alone cannot tell the commit what to do here. {100, 5000} as another run's
        // history becomes {100, 5000, 5003}, yet the same list made by this run's own first commit
        // must stay. The node therefore has to remember that this run has already committed it.
        SetRequest(n, 0);
        KrCommitRequestedGeneration(n, t.job, 0);
        EXPECT_EQ(Gens(n, 0), c.after) << c.what << ": a second commit of the run adds nothing";
    }
}

// The side comparison's finding of a change starts a new commit of the item.
TEST(Generations, AChangeFoundAnewIsCommittedAgain) {
    // This is the counterpart of the repeated commit that adds nothing. The side comparison must
    // make the node forget its earlier commit; otherwise the second change would hide behind 5000,
    // and a side that already holds 5000 would compare as equal.
    TreeJob t;
    KrSyncTreeNode* n = t.Add(u"x");
    SetGens(n, 0, {100});
    SetRequest(n, 0);
    KrCommitRequestedGeneration(n, t.job, 0);
    ASSERT_EQ(Gens(n, 0), (std::vector<uint32_t>{100, 5000}));
    // The next analysis, in the same second, on a tree that was kept: the item changed again.
    KrSideItemSetFile(n->m_data.m_saved[0], 1000, 5, 0, 0, CStringA(), false);
    // Only the size differs, 6 against 5, so the change is found even though the time stayed at
    // 1000.
    KrSideItemSetFile(n->m_data.m_cur[0], 1000, 6, 0, 0, CStringA(), false);
    int changed = 0;
    // The comparison runs here without a file system object and with no votes for a time shift.
    KrCompareSideWithState(t.Root(), t.job, 0, nullptr, NER::KrTimeShiftVotes(), changed);
    ASSERT_TRUE(Requested(n, 0));
    KrCommitRequestedGeneration(n, t.job, 0);
    // 5000 is taken by the first commit, so the new change gets 5000 + 3.
    EXPECT_EQ(Gens(n, 0), (std::vector<uint32_t>{100, 5000, 5003}));
}

// The arguments after the node are the giving side and the receiving side. The shared 100 appears
// once in the result, and the list stays in ascending order although 200 has to go between the
// stamps already shared or received.
TEST(Generations, MergeMakesTheUnion) {
    TreeJob t;
    KrSyncTreeNode* n = t.Add(u"x");
    SetGens(n, 0, {100, 300});
    SetGens(n, 1, {100, 200});
    DWORD e = 0;
    CStringW s;
    ASSERT_TRUE(KrMergeLRgenerations(n, 0, 1, t.job, e, s));
    EXPECT_EQ(Gens(n, 1), (std::vector<uint32_t>{100, 200, 300}));
    EXPECT_EQ(Gens(n, 0), (std::vector<uint32_t>{100, 300})) << "only the receiving side changes";
}

TEST(Generations, MergeCommitsBothRequests) {
    TreeJob t;
    KrSyncTreeNode* n = t.Add(u"x");
    // Only the left side has a request. It must be committed before the lists are joined: the
    // right side then receives 5000 along with the copied file, and the two sides do not look
    // different afterwards.
    SetGens(n, 0, {100});
    SetGens(n, 1, {100});
    SetRequest(n, 0);
    n->m_data.m_action = COPY_FILE_LTOR;
    DWORD e = 0;
    CStringW s;
    ASSERT_TRUE(KrMergeLRgenerations(n, 0, 1, t.job, e, s));
    EXPECT_EQ(Gens(n, 1), (std::vector<uint32_t>{100, 5000}));
    EXPECT_FALSE(Requested(n, 0));
}

// A request on a receiving side without any history is dropped and not committed. Had it been
// committed, the right side would hold a stamp that the left lacks, and the fresh copy would look
// like a newer change.
TEST(Generations, MergeIntoAnEmptyHistoryCopiesTheList) {
    TreeJob t;
    KrSyncTreeNode* n = t.Add(u"x");
    SetGens(n, 0, {100, 200});
    SetRequest(n, 1); // created on the right only by the copy to come
    DWORD e = 0;
    CStringW s;
    ASSERT_TRUE(KrMergeLRgenerations(n, 0, 1, t.job, e, s));
    EXPECT_EQ(Gens(n, 1), (std::vector<uint32_t>{100, 200}));
    EXPECT_FALSE(Requested(n, 1));
    // The mirror case, from the right.
    KrSyncTreeNode* m = t.Add(u"y");
    SetGens(m, 1, {300});
    SetRequest(m, 0);
    ASSERT_TRUE(KrMergeLRgenerations(m, 1, 0, t.job, e, s));
    EXPECT_EQ(Gens(m, 0), (std::vector<uint32_t>{300}));
    EXPECT_FALSE(Requested(m, 0));
}

// Two open requests mean that both sides changed, and a copy from one to the other would then
// record a conflict as settled. The merge must fail before it touches a list, with the error code
// and text filled in.
TEST(Generations, MergeRefusesTwoPendingRequestsOfACopy) {
    // Takes in the assertion that the refusal raises, so that the test can go on and count it.
    AssertCatcher asserts;
    TreeJob t;
    KrSyncTreeNode* n = t.Add(u"x");
    SetGens(n, 0, {100});
    SetGens(n, 1, {100});
    SetRequest(n, 0);
    SetRequest(n, 1);
    n->m_data.m_action = COPY_FILE_LTOR;
    DWORD e = 0;
    CStringW s;
    EXPECT_FALSE(KrMergeLRgenerations(n, 0, 1, t.job, e, s));
    EXPECT_EQ(e, 6u);
    EXPECT_EQ(Utf8(s), "KrMergeLRgenerations: both sides still have new gens");
    EXPECT_EQ(Gens(n, 1), (std::vector<uint32_t>{100})) << "nothing merged";
    EXPECT_EQ(asserts.Reports().size(), 1u);
    // A state update commits both.
    n->m_data.m_action = UPD_STATE_MERGE_GENS;
    // With -1 as the giving side, the merge has no direction and takes in the changes of both
    // sides. They need stamps of their own, since equal ones would fold into a single change:
    // hence 5000 and 5003.
    ASSERT_TRUE(KrMergeLRgenerations(n, -1, 0, t.job, e, s));
    EXPECT_EQ(Gens(n, 0), (std::vector<uint32_t>{100, 5000, 5003}));
}

// ---- record equality -------------------------------------------------------------------------

TEST(Records, Equality) {
    KrSyncSideItem a, b;
    SetFile(a, 1000, 10);
    SetFile(b, 1002, 10);
    EXPECT_TRUE(KrSideRecordsEqual(a, b, false, 2)) << "2 seconds apart is equal where times are coarse";
    EXPECT_FALSE(KrSideRecordsEqual(a, b, false, 0)) << "and a change where they are exact";
    SetFile(b, 1003, 10);
    EXPECT_FALSE(KrSideRecordsEqual(a, b, false, 2)) << "3 seconds apart is not";
    SetFile(b, 1000, 10);
    EXPECT_TRUE(KrSideRecordsEqual(a, b, false, 0));
    // The time is within the tolerance, 998 against 1000, so the sizes 11 and 10 alone make the
    // difference.
    SetFile(b, 998, 11);
    EXPECT_FALSE(KrSideRecordsEqual(a, b, false, 2));
    EXPECT_TRUE(KrSideRecordsEqual(a, b, true, 2)) << "sizes ignored";
    SetFolder(a, 1);
    SetFolder(b, 90000);
    EXPECT_TRUE(KrSideRecordsEqual(a, b, false, 0)) << "folders compare by kind only";
    // The time is 1, the same as that of the folder in a, so it is the kind that tells the records
    // apart.
    SetFile(b, 1, 0);
    EXPECT_FALSE(KrSideRecordsEqual(a, b, false, 2));
    SetDeleted(a);
    SetDeleted(b);
    EXPECT_TRUE(KrSideRecordsEqual(a, b, false, 0));
    // A cleared record says that nothing is known of the item, whereas a deletion says that it was
    // once there. Treating them as equal would lose the deletion.
    b.Clear();
    EXPECT_FALSE(KrSideRecordsEqual(a, b, false, 2)) << "deleted is not the same as never seen";
    // Links compare by time with the same tolerance as files: 50 and 51 are equal at 2 and
    // different at 0.
    SetLink(a, 50);
    SetLink(b, 51);
    EXPECT_TRUE(KrSideRecordsEqual(a, b, false, 2));
    EXPECT_FALSE(KrSideRecordsEqual(a, b, false, 0));
}

// One coarse side is enough to give both the tolerance of 2 seconds, since a time copied to it may
// come back rounded.
TEST(Records, TheToleranceFollowsTheSidesTimes) {
    CSyncJob job;
    EXPECT_EQ(KrTimeTolerance(job), 0u) << "two sides of exact seconds";
    for (int side = 0; side < 2; ++side) {
        // A new job for each check keeps the two causes apart, so that neither can hide a failure
        // of the other.
        CSyncJob fatLike;
        (side == 0 ? fatLike.m_options.Side1 : fatLike.m_options.Side2).m_Eff_Opts.bFatLike = true;
        EXPECT_EQ(KrTimeTolerance(fatLike), 2u) << "the FatLike option of side " << side;
        CSyncJob coarse;
        coarse.m_sides[side].m_bCoarseTimes = true;
        EXPECT_EQ(KrTimeTolerance(coarse), 2u) << "a file system of coarse times on side " << side;
    }
}

// The side names of one node compared in place, as the decision passes ask it of every item,
// against the names made comparable one by one.
TEST(Records, SideNamesComparedInPlace) {
    // An empty spelling falls back to the node's name. In the second row, "A.txt" on the left is
    // thus compared with the "a.txt" of the node. In the third, "a:b" and "a?b" both turn into
    // "a_b" and are equal. With original names "?" stays, so the fourth row differs. The pair "ab"
    // and "abc" stands in both orders, to catch a comparison that stops at the end of the shorter
    // name.
    struct Case {
        const char16_t* node;   // the node's name
        const char16_t* fsLeft; // the left new record's own spelling ("" for none)
        const char16_t* fsRight;
        bool bOrig; // CopyOriginalFsNames
        bool equal;
    };
    const Case cases[] = {
        {u"a.txt", u"", u"", false, true},
        {u"a.txt", u"A.txt", u"", false, false}, // letter case is a difference
        {u"a_b", u"a:b", u"a?b", false, true},   // both sides cannot hold their character
        {u"a_b", u"a:b", u"a?b", true, false},   // with original names only ":" is replaced
        {u"a_b", u"a:b", u"", true, true},
        {u"x", u"a/b", u"a:b", true, true}, // "/" always counts as invalid
        {u"x", u"ab", u"abc", false, false},
        {u"x", u"abc", u"ab", false, false},
        {u"", u"", u"", false, true},
    };
    TreeJob t;
    for (const Case& c : cases) {
        KrSyncTreeNode* n = t.Add(c.node);
        n->m_data.m_cur[0].SetText(&KrSideTexts::m_fsName, c.fsLeft);
        n->m_data.m_cur[1].SetText(&KrSideTexts::m_fsName, c.fsRight);
        const std::string what = Utf8(CStringW(c.fsLeft)) + " / " + Utf8(CStringW(c.fsRight));
        EXPECT_EQ(KrSideNamesComparableEqual(n, 0, false, 1, false, c.bOrig), c.equal) << what;
        // The answer must not depend on which side is named first.
        EXPECT_EQ(KrSideNamesComparableEqual(n, 1, false, 0, false, c.bOrig), c.equal) << what;
        // The names built as separate strings serve as the reference: the comparison in place is a
        // shortcut and must agree with them in every row.
        EXPECT_EQ(KrComparableName(KrItemSideName(n, 0), c.bOrig) ==
                      KrComparableName(KrItemSideName(n, 1), c.bOrig),
                  c.equal)
            << what;
        // The saved record without a spelling of its own reads the node's name.
        EXPECT_EQ(KrSideNamesComparableEqual(n, 0, true, 0, false, c.bOrig),
                  KrComparableNamesEqual(c.node, KrItemSideNameText(n, 0), c.bOrig))
            << what;
    }
}

// Direct sides are identified by their connection and options, account sides by the account, key
// and name. Each step changes one thing against a pair that was equal, or is put back to equal,
// before it.
TEST(Records, FolderCoordsEquality) {
    KrFolderCoords a, b;
    a.m_Eff_Conn.m_sUrl = u"file:///srv/a";
    b.m_Eff_Conn.m_sUrl = u"file:///srv/a";
    EXPECT_TRUE(KrFolderCoordsEquals(a, b));
    b.m_Eff_Opts.bCompareAttrs = true;
    EXPECT_FALSE(KrFolderCoordsEquals(a, b)) << "direct sides compare their options";
    a.m_sAcctUrl = u"krtp://host/";
    b.m_sAcctUrl = u"krtp://host/";
    a.m_sAcctKeyA = "k1";
    b.m_sAcctKeyA = "k1";
    // bCompareAttrs still differs between a and b from the step above, which is what shows that
    // the options are left out here.
    EXPECT_TRUE(KrFolderCoordsEquals(a, b)) << "account sides leave the options out";
    b.m_sAcctKeyA = "k2";
    EXPECT_FALSE(KrFolderCoordsEquals(a, b));
    // Puts the key back, so that the next check fails by the name alone.
    b.m_sAcctKeyA = "k1";
    b.m_sBmkName = u"other";
    EXPECT_FALSE(KrFolderCoordsEquals(a, b));
}

// ---- the side comparison ---------------------------------------------------------------------

// One item of the left side, with a saved history, compared against its saved record.
class SideCompare : public ::testing::Test {
protected:
    SideCompare() : m_fs(Config()) {}
    static fstest::MemConfig Config() {
        fstest::MemConfig c;
        c.boolProps[35] = true; // sets times: no time-shift cure
        c.boolProps[40] = true;
        return c;
    }
    // Both sides start with the shared generation 100. Without a history, an existing item would
    // get a request even if nothing had changed, and that would hide what a test looks for.
    KrSyncTreeNode* Item(const char16_t* name = u"f") {
        KrSyncTreeNode* n = t.Add(name);
        SetGens(n, 0, {100});
        SetGens(n, 1, {100});
        return n;
    }
    // Returns the count of changed items, which is not the number of requests: state updates are
    // counted too, while folders with changed properties are not. The votes are empty, so no time
    // shift is cured through this helper.
    int Compare(int side = 0) {
        int changed = 0;
        KrTimeShiftVotes votes;
        KrCompareSideWithState(t.Root(), t.job, side, &m_fs, votes, changed);
        return changed;
    }
    TreeJob t;
    fstest::MemFileSys m_fs;
};

TEST_F(SideCompare, FileTimeJitterAndChange) {
    for (bool coarse : {true, false}) {
        // A job for each round, separate from the fixture's, because the tolerance is taken from
        // the job. The tree is compared on side 0 while the coarse flag is set on side 1.
        TreeJob job;
        job.job.m_sides[1].m_bCoarseTimes = coarse; // the other side's times count too
        auto item = [&](const char16_t* name, uint32_t now, uint64_t size) {
            KrSyncTreeNode* n = job.Add(name);
            SetGens(n, 0, {100});
            SetGens(n, 1, {100});
            SetFile(n->m_data.m_cur[0], now, size);
            SetFile(n->m_data.m_saved[0], 1000, 10);
            return n;
        };
        KrSyncTreeNode* jitter = item(u"a", 1002, 10);
        KrSyncTreeNode* moved = item(u"b", 1003, 10);
        KrSyncTreeNode* grown = item(u"c", 1000, 11);
        KrSyncTreeNode* same = item(u"d", 1000, 10);
        int changed = 0;
        KrTimeShiftVotes votes;
        KrCompareSideWithState(job.Root(), job.job, 0, &m_fs, votes, changed);
        // The file at 1003 and the one that grew count in both rounds; the one at 1002 is the
        // third where times are exact.
        EXPECT_EQ(changed, coarse ? 2 : 3);
        EXPECT_EQ(Requested(jitter, 0), !coarse) << "2 seconds are a change only between exact times";
        EXPECT_EQ(Reason(jitter), coarse ? "" : "L:TimeSize<>");
        EXPECT_TRUE(Requested(moved, 0));
        EXPECT_EQ(Reason(moved), "L:TimeSize<>");
        EXPECT_TRUE(Requested(grown, 0));
        EXPECT_FALSE(Requested(same, 0));
        EXPECT_FALSE(Requested(moved, 1)) << "the other side is untouched";
    }
}

TEST_F(SideCompare, RightSideTagsCarryR) {
    KrSyncTreeNode* n = Item();
    SetFile(n->m_data.m_cur[1], 2000, 10);
    SetFile(n->m_data.m_saved[1], 1000, 10);
    EXPECT_EQ(Compare(1), 1);
    EXPECT_EQ(Reason(n), "R:TimeSize<>");
    EXPECT_TRUE(Requested(n, 1));
}

TEST_F(SideCompare, ChecksumDecidesWhenTheTimeMoved) {
    // The time moved from 1000 to 2000 but the checksum is the same, so the contents are too. Only
    // the saved record needs renewing; a new generation would make the side look newer and cause a
    // needless copy.
    KrSyncTreeNode* same = Item(u"a");
    SetFile(same->m_data.m_cur[0], 2000, 10);
    SetFile(same->m_data.m_saved[0], 1000, 10);
    same->m_data.m_cur[0].SetText(&KrSideTexts::m_checksum, "AB");
    same->m_data.m_saved[0].SetText(&KrSideTexts::m_checksum, "AB");
    // The reverse case: time and size match, and only the checksum shows that the contents
    // changed.
    KrSyncTreeNode* changed = Item(u"b");
    SetFile(changed->m_data.m_cur[0], 1000, 10);
    SetFile(changed->m_data.m_saved[0], 1000, 10);
    changed->m_data.m_cur[0].SetText(&KrSideTexts::m_checksum, "AB");
    changed->m_data.m_saved[0].SetText(&KrSideTexts::m_checksum, "CD");
    // Both items count, one for a state update and the other for a request.
    EXPECT_EQ(Compare(), 2);
    EXPECT_FALSE(Requested(same, 0));
    EXPECT_TRUE(StateUpdate(same, 0));
    EXPECT_EQ(same->m_data.m_cur[0].m_cmpTime, 1000u) << "the comparison time takes the saved one";
    EXPECT_EQ(same->m_data.m_cur[0].m_modTime, 2000u);
    EXPECT_EQ(Reason(same), "L:ModTime<>, CheckSum==");
    EXPECT_TRUE(t.Logged("File ModTime changed but CheckSum remains the same, request CopyState: /a\n"));
    EXPECT_TRUE(Requested(changed, 0));
    EXPECT_EQ(Reason(changed), "L:CheckSum<>");
    EXPECT_TRUE(t.Logged("File Size and ModTime did not change but CheckSum has changed: /b\n"));
}

TEST_F(SideCompare, ChecksumLearnedOrKept) {
    // The saved record had no checksum, so there is nothing to compare with. The new one is only
    // recorded through a state update and makes no generation.
    KrSyncTreeNode* learned = Item(u"a");
    SetFile(learned->m_data.m_cur[0], 1000, 10);
    SetFile(learned->m_data.m_saved[0], 1000, 10);
    learned->m_data.m_cur[0].SetText(&KrSideTexts::m_checksum, "AB");
    // The scan brought no checksum, but time and size match the saved record. The saved checksum
    // and its type are therefore carried into the new record and not lost when the state is
    // written.
    KrSyncTreeNode* kept = Item(u"b");
    SetFile(kept->m_data.m_cur[0], 1000, 10);
    SetFile(kept->m_data.m_saved[0], 1000, 10);
    kept->m_data.m_saved[0].SetText(&KrSideTexts::m_checksum, "CD");
    kept->m_data.m_saved[0].m_checksumType = 1;
    EXPECT_EQ(Compare(), 1) << "only the learned checksum counts";
    EXPECT_TRUE(StateUpdate(learned, 0));
    EXPECT_EQ(Reason(learned), "L:CheckSum New");
    EXPECT_FALSE(Requested(learned, 0));
    EXPECT_EQ(std::string(kept->m_data.m_cur[0].Texts().m_checksum.Get()), "CD");
    EXPECT_EQ(kept->m_data.m_cur[0].m_checksumType, 1);
}

TEST_F(SideCompare, ChecksumOfAnotherTypeIsDropped) {
    // The type the side works with, as the expected log line shows. A saved checksum of type 1
    // could not be compared with one of type 2, so it is not carried over.
    m_fs.Config().intProps[52] = 2;
    KrSyncTreeNode* n = Item();
    SetFile(n->m_data.m_cur[0], 1000, 10);
    SetFile(n->m_data.m_saved[0], 1000, 10);
    n->m_data.m_saved[0].SetText(&KrSideTexts::m_checksum, "CD");
    n->m_data.m_saved[0].m_checksumType = 1;
    Compare();
    EXPECT_TRUE(n->m_data.m_cur[0].Texts().m_checksum.IsEmpty());
    EXPECT_TRUE(
        t.Logged("CheckSum from State dropped as wrong type: state_type=1 exp_type=2 side=0 path=/f\n"));
}

TEST_F(SideCompare, PresenceChanges) {
    // Added without Item(), because a file that was never seen before has no history either.
    KrSyncTreeNode* created = t.Add(u"a");
    SetFile(created->m_data.m_cur[0], 1000, 1);
    KrSyncTreeNode* deleted = Item(u"b");
    SetFile(deleted->m_data.m_saved[0], 1000, 1);
    deleted->m_data.m_saved[0].SetText(&KrSideTexts::m_checksum, "AB");
    // Absent now and recorded as deleted before: the deletion is old news. The new record repeats
    // it without asking for another generation.
    KrSyncTreeNode* goneBefore = Item(u"c");
    SetDeleted(goneBefore->m_data.m_saved[0]);
    // Neither record is filled, so the node exists on this side in name only. It must not turn
    // into a deletion of something that was never there.
    KrSyncTreeNode* neverSeen = t.Add(u"d");
    KrSyncTreeNode* kindChanged = Item(u"e");
    SetFolder(kindChanged->m_data.m_cur[0]);
    SetFile(kindChanged->m_data.m_saved[0], 1000, 1);
    // The created, the deleted and the item that turned from a file into a folder.
    EXPECT_EQ(Compare(), 3);
    EXPECT_TRUE(Requested(created, 0));
    EXPECT_TRUE(Requested(deleted, 0));
    EXPECT_TRUE(deleted->m_data.m_cur[0].IsDeletion()) << "the new record reads as deleted";
    EXPECT_TRUE(deleted->m_data.m_cur[0].Texts().m_checksum.IsEmpty());
    EXPECT_FALSE(Requested(goneBefore, 0));
    EXPECT_TRUE(goneBefore->m_data.m_cur[0].IsDeletion());
    EXPECT_FALSE(Requested(neverSeen, 0));
    EXPECT_FALSE(neverSeen->m_data.m_cur[0].IsFilled());
    EXPECT_TRUE(Requested(kindChanged, 0));
}

TEST_F(SideCompare, FirstGenerationForEveryExistingItem) {
    // The records are equal, but an empty list gives the order comparison nothing to work with.
    // The request gives the item its first stamp.
    KrSyncTreeNode* n = t.Add(u"f"); // no history at all
    SetFile(n->m_data.m_cur[0], 1000, 1);
    SetFile(n->m_data.m_saved[0], 1000, 1);
    EXPECT_EQ(Compare(), 0) << "unchanged, so not counted";
    EXPECT_TRUE(Requested(n, 0));
}

// A folder's time moves whenever something inside it is added or removed, so 9000 against 1000 is
// no change of the folder itself.
TEST_F(SideCompare, FoldersChangeByNameAndPropertiesOnly) {
    t.job.m_options.Side1.m_Eff_Opts.bCompareAttrs = true;
    KrSyncTreeNode* timeOnly = Item(u"a");
    SetFolder(timeOnly->m_data.m_cur[0], 9000);
    SetFolder(timeOnly->m_data.m_saved[0], 1000);
    KrSyncTreeNode* renamed = Item(u"b");
    SetFolder(renamed->m_data.m_cur[0]);
    SetFolder(renamed->m_data.m_saved[0]);
    // The saved record has no spelling and reads as the node's "b", so "B" is a change of letter
    // case.
    renamed->m_data.m_cur[0].SetText(&KrSideTexts::m_fsName, u"B");
    KrSyncTreeNode* attrs = Item(u"c");
    SetFolder(attrs->m_data.m_cur[0]);
    SetFolder(attrs->m_data.m_saved[0]);
    attrs->m_data.m_cur[0].m_attrs = 0x80000000u | 0755;
    // Two folders get a request below although the count is 0, so a caller cannot take 0 to mean
    // that nothing was requested.
    EXPECT_EQ(Compare(), 0) << "folders whose properties changed are not counted";
    EXPECT_FALSE(Requested(timeOnly, 0));
    EXPECT_TRUE(Requested(renamed, 0));
    EXPECT_EQ(Reason(renamed), "L:Case");
    EXPECT_TRUE(Requested(attrs, 0));
    EXPECT_EQ(Reason(attrs), "L:Attrs");
}

TEST_F(SideCompare, FileNameCaseAndProperties) {
    t.job.m_options.Side1.m_Eff_Opts.bCompareAttrs = true;
    t.job.m_options.Side1.m_Eff_Opts.bCompareOwner = true;
    m_fs.Config().boolProps[46] = true;
    KrSyncTreeNode* renamed = Item(u"a");
    SetFile(renamed->m_data.m_cur[0], 1000, 1);
    SetFile(renamed->m_data.m_saved[0], 1000, 1);
    renamed->m_data.m_saved[0].SetText(&KrSideTexts::m_fsName, u"A");
    KrSyncTreeNode* owner = Item(u"b");
    SetFile(owner->m_data.m_cur[0], 1000, 1);
    SetFile(owner->m_data.m_saved[0], 1000, 1);
    owner->m_data.m_cur[0].SetText(&KrSideTexts::m_owner, u"u:1000");
    owner->m_data.m_saved[0].SetText(&KrSideTexts::m_owner, u"u:0");
    owner->m_data.m_cur[0].m_attrs = 1;
    // Unlike folders, files with a changed name or property are counted, once per item: the second
    // has two reasons and still adds only one.
    EXPECT_EQ(Compare(), 2);
    EXPECT_EQ(Reason(renamed), "L:NameCase<>");
    EXPECT_EQ(Reason(owner), "L:Attrs<>; L:Owner<>");
}

// A property counts only if the option asks for it and the side can supply it. The attributes fail
// the first condition in both runs. The ACL fails the first in one run and the second in the
// other.
TEST_F(SideCompare, PropertiesNeedTheOptionAndTheCapability) {
    KrSyncTreeNode* n = Item();
    SetFile(n->m_data.m_cur[0], 1000, 1);
    SetFile(n->m_data.m_saved[0], 1000, 1);
    n->m_data.m_cur[0].m_attrs = 1;
    n->m_data.m_cur[0].SetText(&KrSideTexts::m_acl, u"acl");
    EXPECT_EQ(Compare(), 0) << "CompareAttrs and CompareACL are off";
    t.job.m_options.Side1.m_Eff_Opts.bCompareACL = true;
    EXPECT_EQ(Compare(), 0) << "the side cannot read ACLs (42)";
    EXPECT_FALSE(Requested(n, 0));
}

// Exclusion applies to the folder's own record and does not end the walk below it, so changes of
// the children are still found.
TEST_F(SideCompare, RootAndExcludedItemsAreSkippedButTheirChildrenCompared) {
    KrSyncTreeNode* folder = Item(u"d");
    folder->m_data.m_marks |= KR_MARK_EXCLUDED;
    SetFolder(folder->m_data.m_cur[0]);
    KrSyncTreeNode* child = t.Add(u"f", folder);
    SetGens(child, 0, {100});
    SetFile(child->m_data.m_cur[0], 2000, 1);
    SetFile(child->m_data.m_saved[0], 1000, 1);
    EXPECT_EQ(Compare(), 1);
    EXPECT_FALSE(Requested(folder, 0)) << "an excluded new folder asks nothing";
    EXPECT_TRUE(Requested(child, 0));
    EXPECT_FALSE(Requested(t.Root(), 0));
}

TEST_F(SideCompare, StopEndsTheWalk) {
    KrSyncTreeNode* n = Item();
    SetFile(n->m_data.m_cur[0], 2000, 1);
    SetFile(n->m_data.m_saved[0], 1000, 1);
    // The stop is requested before the walk begins, so not even the first item is compared and its
    // record stays as the scan left it.
    t.sink.RequestStop(false, "test");
    EXPECT_EQ(Compare(), 0);
    EXPECT_FALSE(Requested(n, 0));
    EXPECT_EQ(n->m_data.m_cur[0].m_modTime, 2000u);
}

TEST_F(SideCompare, TimeShiftCureOnASideThatMayShift) {
    m_fs.Config().boolProps[35] = false; // cannot set times
    KrSyncTreeNode* n = Item();
    SetFile(n->m_data.m_cur[0], 1000 + 3600, 1);
    SetFile(n->m_data.m_saved[0], 1000, 1);
    // The hours stand above the two low bits, which hold the type of the shift.
    const int16_t key = 1 << 2; // one hour, whole-hour type
    n->SetShiftKey(0, key);
    KrTimeShiftVotes votes;
    // The cast gives the key as an unsigned 16-bit index, so that a negative shift has an index of
    // its own too. Any count above 0 would not do as a general rule for this test; what it shows
    // is 12 against the 0 used below.
    votes[static_cast<uint16_t>(key)] = 12;
    int changed = 0;
    KrCompareSideWithState(t.Root(), t.job, 0, &m_fs, votes, changed);
    EXPECT_EQ(changed, 1) << "a cured item's saved record is rewritten";
    EXPECT_FALSE(Requested(n, 0));
    EXPECT_TRUE(StateUpdate(n, 0));
    EXPECT_EQ(Reason(n), "L:TS-cured");
    // The file's 4600 is the saved 1000 plus the accepted hour. The comparison time goes back to
    // 1000, so the file does not look newer than its copy on the other side.
    EXPECT_EQ(n->m_data.m_cur[0].m_cmpTime, 1000u);
    // A dropped shift (count 0) cures nothing.
    KrSyncTreeNode* m = Item(u"g");
    SetFile(m->m_data.m_cur[0], 1000 + 3600, 1);
    SetFile(m->m_data.m_saved[0], 1000, 1);
    m->SetShiftKey(0, key);
    votes[static_cast<uint16_t>(key)] = 0;
    // The walk starts at the new item, so the one cured above is not compared a second time.
    KrCompareSideWithState(m, t.job, 0, &m_fs, votes, changed);
    EXPECT_TRUE(Requested(m, 0));
    EXPECT_EQ(Reason(m), "L:TimeSize<>");
}

// The votes and the key are the same as for a cure. A side that sets times exactly has no cause
// for a shift of a whole hour, so the difference is taken as a real change.
TEST_F(SideCompare, NoCureWhereTheSideSetsTimesExactly) {
    KrSyncTreeNode* n = Item();
    SetFile(n->m_data.m_cur[0], 1000 + 3600, 1);
    SetFile(n->m_data.m_saved[0], 1000, 1);
    const int16_t key = 1 << 2;
    n->SetShiftKey(0, key);
    KrTimeShiftVotes votes;
    votes[static_cast<uint16_t>(key)] = 12;
    int changed = 0;
    KrCompareSideWithState(t.Root(), t.job, 0, &m_fs, votes, changed);
    EXPECT_TRUE(Requested(n, 0));
    EXPECT_EQ(n->GetShiftKey(0), 0) << "the whole-hour slot is cleared";
    // The side's FatLike option allows the cure all the same.
    KrSyncTreeNode* m = Item(u"g");
    SetFile(m->m_data.m_cur[0], 1000 + 3600, 1);
    SetFile(m->m_data.m_saved[0], 1000, 1);
    m->SetShiftKey(0, key);
    // The option also brings the 2 second tolerance, but 3600 s is far beyond it, so it is the
    // cure that matches the times.
    t.job.m_options.Side1.m_Eff_Opts.bFatLike = true;
    KrCompareSideWithState(m, t.job, 0, &m_fs, votes, changed);
    EXPECT_FALSE(Requested(m, 0));
    EXPECT_EQ(Reason(m), "L:TS-cured");
}

// A file whose size and time match its saved record, in a state taken at 1000.500: the saved
// time not earlier than that second makes it unsure, unless the side's finer time tells. The
// part of a second is given in milliseconds, -1 for none.
TEST_F(SideCompare, AFileOfTheSecondTheStateWasTakenIn) {
    // -1 becomes the marker for a time without a finer part, which is different from a part of 0
    // milliseconds.
    auto ns = [](int ms) { return ms < 0 ? kNerNoSubsecond : static_cast<uint32_t>(ms) * 1000000u; };
    // Touched means that the second is the same but its finer part moved, as from 100 to 900 ms.
    // Fine-unsure means that the parts agree but lie after the moment of the state, as 700 after
    // 500. Unsure means that no saved part exists and the time now does not lie before that moment
    // either.
    const BYTE touched = NER::KrSideMarks::RACY_TOUCHED, unsure = NER::KrSideMarks::RACY_UNSURE,
               fineUnsure = NER::KrSideMarks::RACY_FINE_UNSURE;
    const struct {
        const char* what;
        uint32_t time;
        int savedMs, nowMs;
        bool taken;         // the saved state names its moment
        uint32_t runSecond; // this run's moment, 0 for none
        bool checksums;     // the scan's checksum matches the saved one
        BYTE mark;
    } cases[] = {
        {"a second earlier", 999, 900, 900, true, 2000, false, 0},
        {"whole seconds", 1000, -1, -1, true, 2000, false, unsure},
        {"written before the moment, untouched", 1000, 100, 100, true, 2000, false, 0},
        {"touched later in the second", 1000, 100, 900, true, 2000, false, touched},
        {"touched earlier in the second", 1000, 300, 100, true, 2000, false, touched},
        {"written after the moment, untouched", 1000, 700, 700, true, 2000, false, fineUnsure},
        {"no saved part, written before the moment", 1000, -1, 100, true, 2000, false, 0},
        {"no saved part, written after the moment", 1000, -1, 700, true, 2000, false, unsure},
        {"a later second", 1001, -1, -1, true, 2000, false, unsure},
        {"a time still ahead of this run", 2500, -1, -1, true, 2000, false, 0},
        {"a state that names no moment", 1000, -1, -1, false, 2000, false, 0},
        {"the checksums compared", 1000, -1, -1, true, 2000, true, 0},
    };
    for (const auto& c : cases) {
        TreeJob job;
        // Without this the saved state names no moment, and no file can be judged against it.
        if (c.taken) {
            job.job.m_sides[0].m_savedTaken.m_nSeconds = 1000;
            job.job.m_sides[0].m_savedTaken.m_nNanoseconds = 500000000;
        }
        job.job.m_sides[0].m_stateTaken.m_nSeconds = c.runSecond;
        KrSyncTreeNode* n = job.Add(u"f");
        SetGens(n, 0, {100});
        SetFile(n->m_data.m_cur[0], c.time, 10);
        SetFile(n->m_data.m_saved[0], c.time, 10);
        n->m_data.m_cur[0].m_modNs = ns(c.nowMs);
        n->m_data.m_saved[0].m_modNs = ns(c.savedMs);
        // Matching checksums settle the question of the contents, so no mark is left even for a
        // file in the very second of the state.
        if (c.checksums) {
            for (KrSyncSideItem* r : {&n->m_data.m_cur[0], &n->m_data.m_saved[0]}) {
                r->m_checksumType = 1;
                r->EditTexts().m_checksum.Set("0123456789abcdef0123456789abcdef");
            }
        }
        int changed = 0;
        KrCompareSideWithState(job.Root(), job.job, 0, &m_fs, NER::KrTimeShiftVotes(), changed);
        // The mask picks out the marks of this check from the other bits of the side. A mark alone
        // neither requests a generation nor counts as a change.
        EXPECT_EQ(n->m_data.m_SideData[0].m_bits & NER::KrSideMarks::RACY, c.mark) << c.what;
        EXPECT_FALSE(Requested(n, 0)) << c.what << ": the decision looks at the contents";
        EXPECT_EQ(changed, 0) << c.what;
    }
}

} // namespace
