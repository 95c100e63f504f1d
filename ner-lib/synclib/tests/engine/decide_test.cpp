// The item decision over small trees built directly: which action each combination of both
// sides' records, generations and requests gets, with its tag, and the content tests by checksum
// and by body.

#include <gtest/gtest.h>

#include "krfilesys/tests/support/copy_test_util.h"
#include "krfilesys/tests/support/mem_filesys.h"
#include "synclib/engine/compare.h"
#include "synclib/engine/decide.h"
#include "synclib/tests/support/tree_test_util.h"

namespace {

using namespace synctest;

// Tests fill the tree of t_ with items whose records, generations and requests are set by hand,
// then call Run, which hands the root, the job and both memory file systems to KrDecideItemAction.
// The outcome is read from the same nodes (action, reason, requests still set) and from the job's
// log. Synced and SyncedFolder give an item on which both sides agree, so what a test changes
// afterwards is what its expected action rests on. Nodes, job options and file system settings
// must be in place before Run. Index 0 is the left side and index 1 the right.
class Decide : public ::testing::Test {
protected:
    // The stores are reached through static calls and so are shared between tests. They are
    // emptied before the two sides connect, so that no file of an earlier test can be found by a
    // body comparison.
    Decide() : m_left(Config()), m_right(Config()) {
        fstest::MemFileSys::ResetStores();
        copytest::ConnectMem(m_left, u"left");
        copytest::ConnectMem(m_right, u"right");
    }
    ~Decide() override { fstest::MemFileSys::ResetStores(); }
    // Returned by value, so each side starts with its own copy and a test can change one side
    // alone. Later calls such as m_left.Config() go to the file system's own member, not to this
    // function. Property 35 says whether a side sets times, and several tests switch it off to
    // change which side wins.
    static fstest::MemConfig Config() {
        fstest::MemConfig c;
        c.boolProps[35] = true;
        c.boolProps[40] = true;
        c.boolProps[44] = true;
        return c;
    }
    // An item in sync at generation 100 on both sides: the same file now and as saved.
    KrSyncTreeNode* Synced(const char16_t* name, uint32_t t = 1000, uint64_t size = 10,
                           KrSyncTreeNode* parent = nullptr) {
        // No request is set here, and changing a record later does not set one either. A test that
        // wants a side's change to count calls SetRequest itself; one that leaves it out has files
        // that differ under equal generations.
        KrSyncTreeNode* n = t_.Add(name, parent);
        for (int side = 0; side < 2; ++side) {
            SetFile(n->m_data.m_cur[side], t, size);
            SetFile(n->m_data.m_saved[side], t, size);
            SetGens(n, side, {100});
        }
        return n;
    }
    KrSyncTreeNode* SyncedFolder(const char16_t* name, KrSyncTreeNode* parent = nullptr) {
        KrSyncTreeNode* n = t_.Add(name, parent);
        for (int side = 0; side < 2; ++side) {
            SetFolder(n->m_data.m_cur[side]);
            SetFolder(n->m_data.m_saved[side]);
            SetGens(n, side, {100});
        }
        return n;
    }
    void Run() {
        // The order must follow the side index used in the records: fs[0] is the left and fs[1]
        // the right.
        KrFileSys* fs[2] = {&m_left, &m_right};
        KrDecideItemAction(t_.Root(), t_.job, fs);
    }
    TreeJob t_;
    fstest::MemFileSys m_left, m_right;
};

TEST_F(Decide, OneSidedItems) {
    KrSyncTreeNode* newLeft = t_.Add(u"a");
    SetFile(newLeft->m_data.m_cur[0], 1000, 1);
    SetRequest(newLeft, 0);
    KrSyncTreeNode* newRight = t_.Add(u"b");
    SetFile(newRight->m_data.m_cur[1], 1000, 1);
    SetRequest(newRight, 1);
    // Known deleted on the left, never seen on the right.
    KrSyncTreeNode* goneLeft = t_.Add(u"c");
    // The saved record is deleted too, so this is an old deletion and not a new one, and no
    // request goes with it. With nothing on the right to remove, only the generations are merged.
    SetDeleted(goneLeft->m_data.m_cur[0]);
    SetDeleted(goneLeft->m_data.m_saved[0]);
    SetGens(goneLeft, 0, {100});
    KrSyncTreeNode* goneRight = t_.Add(u"d");
    SetDeleted(goneRight->m_data.m_cur[1]);
    SetDeleted(goneRight->m_data.m_saved[1]);
    SetGens(goneRight, 1, {100});
    KrSyncTreeNode* nothing = t_.Add(u"e");
    Run();
    // The unary plus promotes both operands to plain integers, so actions are compared, and
    // printed on failure, as numbers.
    EXPECT_EQ(+newLeft->m_data.m_action, +COPY_FILE_LTOR);
    EXPECT_EQ(+newRight->m_data.m_action, +COPY_FILE_RTOL);
    EXPECT_EQ(+goneLeft->m_data.m_action, +UPD_STATE_MERGE_GENS);
    EXPECT_EQ(Reason(goneLeft), "R not seen, L deleted");
    EXPECT_EQ(+goneRight->m_data.m_action, +UPD_STATE_MERGE_GENS);
    EXPECT_EQ(Reason(goneRight), "L not seen, R deleted");
    EXPECT_EQ(+nothing->m_data.m_action, +NO_COPY);
}

TEST_F(Decide, DeletionCopiesTheAbsence) {
    KrSyncTreeNode* n = Synced(u"f");
    // Only the current record is deleted while the saved one still holds the file: a fresh
    // deletion, which travels left to right like any other change.
    SetDeleted(n->m_data.m_cur[0]);
    SetRequest(n, 0);
    Run();
    EXPECT_EQ(+n->m_data.m_action, +COPY_FILE_LTOR) << "W = 1 and the right record is present";
}

TEST_F(Decide, ChangedOnOneSide) {
    KrSyncTreeNode* left = Synced(u"a");
    SetFile(left->m_data.m_cur[0], 2000, 12);
    SetRequest(left, 0);
    KrSyncTreeNode* right = Synced(u"b");
    SetFile(right->m_data.m_cur[1], 2000, 12);
    SetRequest(right, 1);
    Run();
    EXPECT_EQ(+left->m_data.m_action, +COPY_FILE_LTOR);
    EXPECT_EQ(+right->m_data.m_action, +COPY_FILE_RTOL);
}

TEST_F(Decide, ModifiedOnBothSides) {
    KrSyncTreeNode* n = Synced(u"f");
    SetFile(n->m_data.m_cur[0], 2000, 12);
    SetFile(n->m_data.m_cur[1], 3000, 13);
    SetRequest(n, 0);
    SetRequest(n, 1);
    Run();
    EXPECT_EQ(+n->m_data.m_action, +CONFLICT);
    EXPECT_EQ(Reason(n), "Conflict: File Modified on Both Sides");
    EXPECT_TRUE(t_.Logged("/f: Conflict: File Modified on Both Sides\n"));
}

TEST_F(Decide, OneWayConflictsCarryNoTag) {
    // The records and requests are those of ModifiedOnBothSides. With this direction the action is
    // still CONFLICT, but the item gets no reason and nothing is logged.
    t_.job.m_options.Direction = 1;
    KrSyncTreeNode* n = Synced(u"f");
    SetFile(n->m_data.m_cur[0], 2000, 12);
    SetFile(n->m_data.m_cur[1], 3000, 13);
    SetRequest(n, 0);
    SetRequest(n, 1);
    Run();
    EXPECT_EQ(+n->m_data.m_action, +CONFLICT);
    EXPECT_EQ(Reason(n), "");
    EXPECT_FALSE(t_.Logged("Conflict"));
}

TEST_F(Decide, NewOnBothSides) {
    // None of these three items has saved records or generations, so only the current records can
    // tell whether the two new files are the same.
    KrSyncTreeNode* differ = t_.Add(u"a");
    SetFile(differ->m_data.m_cur[0], 1000, 10);
    SetFile(differ->m_data.m_cur[1], 5000, 20);
    SetRequest(differ, 0);
    SetRequest(differ, 1);
    KrSyncTreeNode* same = t_.Add(u"b");
    SetFile(same->m_data.m_cur[0], 1000, 10);
    SetFile(same->m_data.m_cur[1], 1000, 10);
    SetRequest(same, 0);
    SetRequest(same, 1);
    // Two seconds apart: one time only where a side keeps coarse times.
    KrSyncTreeNode* near = t_.Add(u"c");
    SetFile(near->m_data.m_cur[0], 1000, 10);
    SetFile(near->m_data.m_cur[1], 1002, 10);
    SetRequest(near, 0);
    SetRequest(near, 1);
    Run();
    EXPECT_EQ(+differ->m_data.m_action, +CONFLICT);
    EXPECT_EQ(Reason(differ), "Conflict: New files that differ");
    EXPECT_EQ(+same->m_data.m_action, +UPD_STATE_MERGE_GENS);
    EXPECT_EQ(Reason(same), "Same File, diff gens");
    EXPECT_EQ(+near->m_data.m_action, +CONFLICT) << "between two sides of exact seconds";

    // A second job is needed because coarse times are a setting of a job's side. The pair is the
    // same as above, 1000 against 1002 at size 10, and now counts as one file.
    TreeJob coarse;
    coarse.job.m_sides[0].m_bCoarseTimes = true;
    KrSyncTreeNode* n = coarse.Add(u"c");
    SetFile(n->m_data.m_cur[0], 1000, 10);
    SetFile(n->m_data.m_cur[1], 1002, 10);
    SetRequest(n, 0);
    SetRequest(n, 1);
    KrFileSys* fs[2] = {&m_left, &m_right};
    KrDecideItemAction(coarse.Root(), coarse.job, fs);
    EXPECT_EQ(+n->m_data.m_action, +UPD_STATE_MERGE_GENS) << "against a side of two-second times";
}

TEST_F(Decide, EqualContentsByChecksumCopyOnlyTheTime) {
    KrSyncTreeNode* n = Synced(u"f");
    SetFile(n->m_data.m_cur[0], 2000, 10);
    SetRequest(n, 0);
    // All four checksums are equal, so neither side changed its content and the checksums name no
    // winner. The choice then falls to property 35, which is on for the left.
    n->m_data.m_cur[0].SetText(&KrSideTexts::m_checksum, "AA");
    n->m_data.m_cur[1].SetText(&KrSideTexts::m_checksum, "AA");
    n->m_data.m_saved[1].SetText(&KrSideTexts::m_checksum, "AA");
    n->m_data.m_saved[0].SetText(&KrSideTexts::m_checksum, "AA");
    Run();
    EXPECT_EQ(Reason(n), "ModTime<> CheckSum==");
    EXPECT_EQ(+n->m_data.m_action, +COPY_TIME_ATTR_LTOR) << "the left sets times (35): its times win";
    EXPECT_TRUE(t_.Logged("/f: Files differ per Mod Time but are the same per CheckSum\n"));
}

TEST_F(Decide, ChecksumWinnerIsTheSideThatKeptItsChecksum) {
    KrSyncTreeNode* n = Synced(u"f");
    // The left's content changed and came back equal to the right's, which stayed as saved.
    SetFile(n->m_data.m_cur[0], 2000, 10);
    SetRequest(n, 0);
    n->m_data.m_cur[0].SetText(&KrSideTexts::m_checksum, "BB");
    // The left went from AA to BB while the right was BB all along, so the right wins. Its time of
    // 1000 goes to the left, although the left has the later time, 2000, and the only request.
    n->m_data.m_saved[0].SetText(&KrSideTexts::m_checksum, "AA");
    n->m_data.m_cur[1].SetText(&KrSideTexts::m_checksum, "BB");
    n->m_data.m_saved[1].SetText(&KrSideTexts::m_checksum, "BB");
    Run();
    EXPECT_EQ(+n->m_data.m_action, +COPY_TIME_ATTR_RTOL);
    EXPECT_FALSE(Requested(n, 0)) << "the loser's request is cleared";
}

TEST_F(Decide, EqualSizeAndTimeButOtherChecksum) {
    KrSyncTreeNode* n = Synced(u"f");
    // Size, time and generations agree and no request is set, yet the checksums are still compared
    // and turn the item into a conflict.
    n->m_data.m_cur[0].SetText(&KrSideTexts::m_checksum, "AA");
    n->m_data.m_cur[1].SetText(&KrSideTexts::m_checksum, "BB");
    Run();
    EXPECT_EQ(+n->m_data.m_action, +CONFLICT);
    // rfind with position 0 can match only at the start, so this checks how the reason begins and
    // leaves the rest of it open.
    EXPECT_EQ(Reason(n).rfind("Size== ModTime== CheckSum<>", 0), 0u) << Reason(n);
    EXPECT_TRUE(t_.Logged("/f: Files are the same per Mod Time but differ per CheckSum\n"));
}

TEST_F(Decide, ChecksumsOfDifferentTypesAreNotCompared) {
    // The checksums differ just as in the test above, but the sides no longer have the same
    // checksum type. AA against BB then proves nothing, and equal size and time decide.
    m_right.Config().intProps[52] = 2;
    KrSyncTreeNode* n = Synced(u"f");
    n->m_data.m_cur[0].SetText(&KrSideTexts::m_checksum, "AA");
    n->m_data.m_cur[1].SetText(&KrSideTexts::m_checksum, "BB");
    Run();
    EXPECT_EQ(+n->m_data.m_action, +NO_COPY);
}

TEST_F(Decide, BodiesCompared) {
    t_.job.m_bCompareBodies = true;
    // The paths must match the node names below, and each body is 10 bytes long to agree with the
    // default size of Synced.
    fstest::MemFileSys::Store(u"left")->PutFile(u"/same", "0123456789");
    fstest::MemFileSys::Store(u"right")->PutFile(u"/same", "0123456789");
    fstest::MemFileSys::Store(u"left")->PutFile(u"/other", "0123456789");
    fstest::MemFileSys::Store(u"right")->PutFile(u"/other", "abcdefghij");
    KrSyncTreeNode* same = Synced(u"same");
    SetFile(same->m_data.m_cur[1], 3000, 10);
    SetRequest(same, 1);
    KrSyncTreeNode* other = Synced(u"other");
    m_left.Config().boolProps[35] = false; // only the right sets times: its times win
    Run();
    EXPECT_EQ(Reason(same), "ModTime<> Body==");
    EXPECT_EQ(+same->m_data.m_action, +COPY_TIME_ATTR_RTOL);
    EXPECT_FALSE(Requested(same, 0));
    // The winner's request is gone as well, not only the loser's: once the bodies are found equal,
    // just the time is left to copy.
    EXPECT_FALSE(Requested(same, 1));
    EXPECT_EQ(+other->m_data.m_action, +CONFLICT);
    EXPECT_EQ(Reason(other).rfind("Size== ModTime== Body<>", 0), 0u) << Reason(other);
    EXPECT_TRUE(t_.Logged("/other: Files are the same per Mod Time but differ per Body: differ at pos 0\n"));
}

TEST_F(Decide, BodyComparisonThatFailsDecidesAsWithout) {
    t_.job.m_bCompareBodies = true;
    KrSyncTreeNode* n = Synced(u"missing"); // in no store
    Run();
    // The failed comparison is logged but is neither an error nor a conflict. Size and time are
    // equal, so the item stays as it is.
    EXPECT_EQ(+n->m_data.m_action, +NO_COPY);
    EXPECT_TRUE(t_.Logged("Cannot compare File Bodies: "));
}

TEST_F(Decide, WholeHourApartWithTheSameGenerations) {
    m_left.Config().boolProps[35] = false; // the left may shift its times
    m_right.Config().boolProps[35] = false;
    const uint32_t t = 1700000000;
    KrSyncTreeNode* n = Synced(u"f", t);
    // The left is one hour later here, and in the next item the right is two hours earlier. In
    // both the left has the later time, hence the same direction twice.
    SetFile(n->m_data.m_cur[0], t + 3600, 10);
    KrSyncTreeNode* both = Synced(u"g", t);
    SetFile(both->m_data.m_cur[1], t - 7200, 10);
    Run();
    EXPECT_EQ(+n->m_data.m_action, +COPY_TIME_ATTR_LTOR);
    EXPECT_EQ(+both->m_data.m_action, +COPY_TIME_ATTR_LTOR) << "both may shift: the later time wins";
    EXPECT_TRUE(t_.Logged("Resolve mis-matched generations as time-shift(1) EA_COPY_TIME_ATTR_LTOR: /f\n"));
    EXPECT_TRUE(t_.Logged("Resolve mis-matched generations as time-shift(2) EA_COPY_TIME_ATTR_LTOR: /g\n"));
}

TEST_F(Decide, WholeHourTowardsTheSideThatMayShift) {
    m_left.Config().boolProps[35] = false;
    KrSyncTreeNode* n = Synced(u"f");
    // The left shows 4600 against 1000. Only the left may shift, so the right's time is believed
    // and goes back to the left, even though it is the earlier one.
    SetFile(n->m_data.m_cur[0], 1000 + 3600, 10);
    Run();
    EXPECT_EQ(+n->m_data.m_action, +COPY_TIME_ATTR_RTOL);
    EXPECT_TRUE(t_.Logged("Resolve mis-matched generations as time-shift[1] EA_COPY_TIME_ATTR_RTOL: /f\n"));
}

TEST_F(Decide, SameGenerationsDifferentFiles) {
    KrSyncTreeNode* n = Synced(u"f");
    // 50 seconds is no whole number of hours, so it cannot pass as a time shift. With equal
    // generations and no request, nothing tells which side is newer.
    SetFile(n->m_data.m_cur[1], 1000 + 50, 10);
    Run();
    EXPECT_EQ(+n->m_data.m_action, +CONFLICT);
    EXPECT_EQ(Reason(n), "Conflict: File differs on L and R but generations are the same");
}

TEST_F(Decide, Folders) {
    KrSyncTreeNode* synced = SyncedFolder(u"a");
    KrSyncTreeNode* firstHistory = SyncedFolder(u"b");
    // The right has the folder but no generations, against {100} on the left. The folders
    // themselves are equal, so only the history has to be merged.
    SetGens(firstHistory, 1, {});
    SetRequest(firstHistory, 1);
    KrSyncTreeNode* newBoth = t_.Add(u"c");
    SetFolder(newBoth->m_data.m_cur[0]);
    SetFolder(newBoth->m_data.m_cur[1]);
    SetRequest(newBoth, 0);
    SetRequest(newBoth, 1);
    Run();
    EXPECT_EQ(+synced->m_data.m_action, +NO_COPY);
    EXPECT_EQ(+firstHistory->m_data.m_action, +UPD_STATE_MERGE_GENS);
    EXPECT_EQ(Reason(firstHistory), "Same Folder, Diff Gens");
    EXPECT_EQ(+newBoth->m_data.m_action, +UPD_STATE_MERGE_GENS);
}

TEST_F(Decide, DeletedOnBothSides) {
    KrSyncTreeNode* pending = Synced(u"a");
    SetDeleted(pending->m_data.m_cur[0]);
    SetDeleted(pending->m_data.m_cur[1]);
    SetRequest(pending, 0);
    SetRequest(pending, 1);
    KrSyncTreeNode* settled = Synced(u"b");
    // The same two deletions as for the item above, but without requests: the generations already
    // agree and there is no state to update.
    SetDeleted(settled->m_data.m_cur[0]);
    SetDeleted(settled->m_data.m_cur[1]);
    Run();
    EXPECT_EQ(+pending->m_data.m_action, +UPD_STATE_MERGE_GENS);
    EXPECT_EQ(Reason(pending), "Same Deleted, Diff Gens");
    EXPECT_EQ(+settled->m_data.m_action, +NO_COPY);
}

TEST_F(Decide, AbsentOnBothSidesInDifferentWays) {
    // Deleted on the left; on the right known from the state only (its side was not compared)
    // with a later generation.
    KrSyncTreeNode* n = Synced(u"a");
    SetDeleted(n->m_data.m_cur[0]);
    n->m_data.m_cur[1].Clear();
    SetDeleted(n->m_data.m_saved[1]);
    SetGens(n, 1, {100, 200});
    Run();
    // Neither side has a request, so the merge comes from the generations alone: {100} against
    // {100, 200}.
    EXPECT_EQ(+n->m_data.m_action, +UPD_STATE_MERGE_GENS);
    EXPECT_EQ(Reason(n), "Same Del <, Diff Gens");
}

TEST_F(Decide, NoCopyWithARequestUpdatesTheState) {
    KrSyncTreeNode* n = Synced(u"f");
    SetRequest(n, 0);
    SetRequest(n, 1);
    n->m_data.m_SideData[1].SetBit(NER::KrSideMarks::REQUEST_NEW_GEN, false);
    // Equal records, a left request: W = 1, the metadata test finds nothing: the file is the
    // same, so the copy is only of the state.
    Run();
    EXPECT_EQ(+n->m_data.m_action, +UPD_STATE_MERGE_GENS);
    EXPECT_EQ(Reason(n), "Same File, diff gens");

    TreeJob t;
    KrSyncTreeNode* f = t.Add(u"f");
    SetFolder(f->m_data.m_cur[0]);
    SetFolder(f->m_data.m_cur[1]);
    SetGens(f, 0, {100});
    SetGens(f, 1, {100});
    f->m_data.m_SideData[0].SetBit(NER::KrSideMarks::STATE_UPDATE, false);
    KrFileSys* fs[2] = {&m_left, &m_right};
    KrDecideItemAction(t.Root(), t.job, fs);
    EXPECT_EQ(+f->m_data.m_action, +NO_COPY);
}

TEST_F(Decide, ErrorsStayErrors) {
    KrSyncTreeNode* n = Synced(u"f");
    n->m_data.m_status = KR_STATUS_ANALYSIS_ERROR;
    // The same change and request give COPY_FILE_LTOR in ChangedOnOneSide; the error status
    // overrides them.
    SetFile(n->m_data.m_cur[0], 2000, 12);
    SetRequest(n, 0);
    Run();
    EXPECT_EQ(+n->m_data.m_action, +ERROR);
}

TEST_F(Decide, AttributesDifferOnAFileThatChangedOnlyInTime) {
    t_.job.m_options.Side1.m_Eff_Opts.bCompareAttrs = true;
    KrSyncTreeNode* n = Synced(u"f");
    SetRequest(n, 0);
    // Only the permission bits differ, 0644 against 0600. Size and time are equal, so the
    // attributes are copied without the content, in the direction of the left's request.
    n->m_data.m_cur[0].m_attrs = 0x80000000u | 0644;
    n->m_data.m_cur[1].m_attrs = 0x80000000u | 0600;
    Run();
    EXPECT_EQ(+n->m_data.m_action, +COPY_TIME_ATTR_LTOR);
    EXPECT_EQ(Reason(n), "AttrGen");
}

TEST_F(Decide, MetadataReadWhereOnlyOneSideComparesIt) {
    t_.job.m_options.Side1.m_Eff_Opts.bCompareOwner = true;
    m_left.Config().boolProps[46] = true;
    m_right.Config().boolProps[46] = true;
    KrSyncTreeNode* n = Synced(u"f");
    SetRequest(n, 0);
    n->m_data.m_cur[0].SetText(&KrSideTexts::m_owner, u"u:1000");
    Run();
    // The right's owner was never read: the read fails in the memory store (no such file) and
    // leaves what it returned, an empty text.
    EXPECT_TRUE(t_.Logged("LR: Cannot get Owner: ")) << t_.Log();
    // An owner that could not be read counts as different from "u:1000", so the failed read leads
    // to a copy of the metadata and does not stop the decision.
    EXPECT_EQ(+n->m_data.m_action, +COPY_TIME_ATTR_LTOR);
    EXPECT_EQ(Reason(n), "OwnerGen");
}

TEST_F(Decide, NameCaseDifferenceIsNoSameness) {
    KrSyncTreeNode* n = Synced(u"f");
    // Size and time still match. Without this name the item would count as the same file and only
    // merge generations, as in NoCopyWithARequestUpdatesTheState.
    n->m_data.m_cur[0].SetText(&KrSideTexts::m_fsName, u"F");
    SetRequest(n, 0); // the left's comparison saw the name change
    Run();
    EXPECT_EQ(+n->m_data.m_action, +COPY_FILE_LTOR) << "made a name-case copy by the move detection";
}

TEST_F(Decide, ExcludedItemsAreNotDecidedButTheirChildrenAre) {
    KrSyncTreeNode* folder = SyncedFolder(u"d");
    // The mark is added with |= so that other marks on the folder survive. The request set next
    // would otherwise call for an action; the exclusion makes the decision pass over it.
    folder->m_data.m_marks |= KR_MARK_EXCLUDED;
    SetRequest(folder, 0);
    KrSyncTreeNode* child = Synced(u"f", 1000, 10, folder);
    SetFile(child->m_data.m_cur[0], 2000, 12);
    SetRequest(child, 0);
    Run();
    EXPECT_EQ(+folder->m_data.m_action, +NO_COPY);
    EXPECT_EQ(+child->m_data.m_action, +COPY_FILE_LTOR);
    EXPECT_EQ(+t_.Root()->m_data.m_action, +NO_COPY);
}

} // namespace
