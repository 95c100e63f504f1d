// The direction, deletion and safety rules: one-way jobs, deletions not carried over, vertical
// conflicts and their propagation, the change limit and the disk-space estimate.

#include <gtest/gtest.h>

#include "krfilesys/tests/support/mem_filesys.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/safety-rules.h"
#include "synclib/tests/support/tree_test_util.h"

namespace {

using namespace synctest;

class SafetyRules : public ::testing::Test {
protected:
    KrSyncTreeNode* File(const char16_t* name, bool bLeft, bool bRight, BYTE action,
                         KrSyncTreeNode* parent = nullptr) {
        KrSyncTreeNode* n = t.Add(name, parent);
        if (bLeft)
            SetFile(n->m_data.m_cur[0], 1000, 10);
        else
            SetDeleted(n->m_data.m_cur[0]);
        if (bRight)
            SetFile(n->m_data.m_cur[1], 1000, 10);
        else
            SetDeleted(n->m_data.m_cur[1]);
        n->m_data.m_action = action;
        return n;
    }
    KrSyncTreeNode* Folder(const char16_t* name, bool bLeft, bool bRight, BYTE action,
                           KrSyncTreeNode* parent = nullptr) {
        KrSyncTreeNode* n = t.Add(name, parent);
        if (bLeft)
            SetFolder(n->m_data.m_cur[0]);
        else
            SetDeleted(n->m_data.m_cur[0]);
        if (bRight)
            SetFolder(n->m_data.m_cur[1]);
        else
            SetDeleted(n->m_data.m_cur[1]);
        n->m_data.m_action = action;
        return n;
    }
    TreeJob t;
};

TEST_F(SafetyRules, OneWayJobsMakeTheDestinationLikeTheSource) {
    KrSyncTreeNode* changedRight = File(u"a", true, true, COPY_FILE_RTOL);
    KrSyncTreeNode* nameCase = File(u"b", true, true, COPY_NAME_CASE_RTOL);
    KrSyncTreeNode* time = File(u"c", true, true, COPY_TIME_ATTR_RTOL);
    KrSyncTreeNode* conflict = File(u"d", true, true, CONFLICT);
    KrSyncTreeNode* along = File(u"e", true, false, COPY_FILE_LTOR);
    ApplyOneWayDirection(t.Root(), t.job, 1);
    EXPECT_EQ(+changedRight->m_data.m_action, +COPY_FILE_LTOR)
        << "the right file is overwritten with the left";
    EXPECT_TRUE(Requested(changedRight, 0));
    EXPECT_EQ(+nameCase->m_data.m_action, +COPY_NAME_CASE_LTOR);
    EXPECT_EQ(+time->m_data.m_action, +COPY_TIME_ATTR_LTOR);
    EXPECT_EQ(+conflict->m_data.m_action, +COPY_FILE_LTOR);
    EXPECT_EQ(conflict->m_data.m_marks & KR_MARK_SIDE_WINS, 0) << "the side-wins mark is cleared again";
    EXPECT_EQ(+along->m_data.m_action, +COPY_FILE_LTOR);

    TreeJob u;
    KrSyncTreeNode* n = u.Add(u"f");
    SetFile(n->m_data.m_cur[0], 1, 1);
    SetFile(n->m_data.m_cur[1], 1, 1);
    n->m_data.m_action = COPY_TIME_ATTR_LTOR;
    ApplyOneWayDirection(u.Root(), u.job, 2);
    EXPECT_EQ(+n->m_data.m_action, +COPY_TIME_ATTR_RTOL);
    EXPECT_TRUE(Requested(n, 1));
}

TEST_F(SafetyRules, OneWayDeletionsNotPropagated) {
    t.job.m_options.Direction = 1;
    t.job.m_options.PropagateDeletions = false;
    KrSyncTreeNode* file = File(u"a", false, true, COPY_FILE_LTOR);
    KrSyncTreeNode* folder = Folder(u"d", false, true, COPY_FILE_LTOR);
    KrSyncTreeNode* inside = File(u"x", false, true, COPY_FILE_LTOR, folder);
    KrSyncTreeNode* copy = File(u"z", true, false, COPY_FILE_LTOR);
    int count = 0;
    ExcludeUnpropagatedDeletions(t.Root(), t.job, count);
    EXPECT_EQ(count, 2) << "one per top item";
    EXPECT_EQ(+file->m_data.m_action, +NO_COPY);
    EXPECT_NE(file->m_data.m_marks & KR_MARK_EXCLUDED, 0);
    EXPECT_EQ(Reason(file), "excluded: do not propagate deletions");
    EXPECT_EQ(Reason(folder), "excluded: do not propagate deletions");
    EXPECT_EQ(Reason(inside), "excluded: child of excluded");
    EXPECT_EQ(+inside->m_data.m_action, +NO_COPY);
    EXPECT_EQ(+copy->m_data.m_action, +COPY_FILE_LTOR);
}

TEST_F(SafetyRules, FolderDeletedWhileAFileInItChanged) {
    KrSyncTreeNode* d = Folder(u"d", true, false, COPY_FILE_RTOL);  // deleted on the right
    KrSyncTreeNode* f = File(u"f", true, false, COPY_FILE_LTOR, d); // modified on the left
    FindVerticalConflicts(t.Root(), t.job);
    EXPECT_EQ(+d->m_data.m_action, +CONFLICT);
    EXPECT_EQ(+f->m_data.m_action, +CONFLICT);
    const std::string text =
        "Sync will delete Folder /d on Left because it is deleted on Right, File /d/f changed on "
        "Left (Vertical Conflict)";
    EXPECT_EQ(Reason(f), text);
    EXPECT_EQ(Reason(d), text);
    EXPECT_TRUE(t.Logged("/d/f: " + text + "\n"));
}

TEST_F(SafetyRules, FolderDeletedOnTheLeftWhileAFileChangedOnTheRight) {
    KrSyncTreeNode* d = Folder(u"d", false, true, COPY_FILE_LTOR);
    KrSyncTreeNode* f = File(u"f", false, true, COPY_FILE_RTOL, d);
    FindVerticalConflicts(t.Root(), t.job);
    EXPECT_EQ(+f->m_data.m_action, +CONFLICT);
    EXPECT_EQ(Reason(d),
              "Sync will delete Folder /d on Right because it is deleted on Left, File /d/f changed on "
              "Right (Vertical Conflict)");
}

TEST_F(SafetyRules, FolderCopiedOneWayWhileAChildGoesTheOther) {
    KrSyncTreeNode* d = Folder(u"d", true, true, COPY_FILE_LTOR);
    KrSyncTreeNode* a = File(u"a", true, true, COPY_FILE_RTOL, d);
    KrSyncTreeNode* b = File(u"b", true, true, COPY_TIME_ATTR_RTOL, d);
    FindVerticalConflicts(t.Root(), t.job);
    EXPECT_EQ(+d->m_data.m_action, +CONFLICT);
    EXPECT_EQ(+a->m_data.m_action, +CONFLICT);
    EXPECT_EQ(Reason(a),
              "Sync will Copy Folder /d from Left to Right, yet its child file /d/a will Copy from Right "
              "to Left (Vertical Conflict)");
    EXPECT_EQ(Reason(d),
              "Sync will Copy Folder /d from Left to Right, File /d/a is copied Right to Left (Vertical "
              "Conflict)");
    EXPECT_EQ(+b->m_data.m_action, +COPY_TIME_ATTR_RTOL) << "the folder is already a conflict";

    KrSyncTreeNode* e = Folder(u"e", true, true, COPY_FILE_RTOL);
    KrSyncTreeNode* c = File(u"c", true, true, COPY_TIME_ATTR_LTOR, e);
    FindVerticalConflicts(t.Root(), t.job);
    EXPECT_EQ(+c->m_data.m_action, +CONFLICT);
    EXPECT_EQ(Reason(e), Reason(c));
}

TEST_F(SafetyRules, ExcludedChildrenMakeNoVerticalConflict) {
    KrSyncTreeNode* d = Folder(u"d", true, false, COPY_FILE_RTOL);
    KrSyncTreeNode* f = File(u"f", true, false, COPY_FILE_LTOR, d);
    f->m_data.m_marks |= KR_MARK_EXCLUDED;
    FindVerticalConflicts(t.Root(), t.job);
    EXPECT_EQ(+d->m_data.m_action, +COPY_FILE_RTOL);
}

TEST_F(SafetyRules, ConflictsReachTheChildren) {
    KrSyncTreeNode* d = Folder(u"d", true, true, CONFLICT);
    KrSyncTreeNode* present = File(u"a", true, true, NO_COPY, d);
    KrSyncTreeNode* gone = t.Add(u"b", d);
    SetDeleted(gone->m_data.m_cur[0]);
    SetDeleted(gone->m_data.m_cur[1]);
    KrSyncTreeNode* sub = Folder(u"s", true, true, NO_COPY, d);
    KrSyncTreeNode* deep = File(u"x", true, false, COPY_FILE_LTOR, sub);
    KrSyncTreeNode* excluded = File(u"y", true, true, COPY_FILE_LTOR, d);
    excluded->m_data.m_marks |= KR_MARK_EXCLUDED;
    PropagateConflictDown(t.Root(), t.job);
    EXPECT_EQ(+present->m_data.m_action, +CONFLICT);
    EXPECT_EQ(Reason(present), "Parent folder conflict propagated down to children");
    EXPECT_EQ(+gone->m_data.m_action, +UPD_STATE_MERGE_GENS);
    EXPECT_EQ(Reason(gone), "Deleted, Vert Cond Resolve");
    EXPECT_EQ(+deep->m_data.m_action, +CONFLICT) << "all the way down";
    EXPECT_EQ(+excluded->m_data.m_action, +COPY_FILE_LTOR);
}

TEST_F(SafetyRules, ChangeLimit) {
    t.job.m_nRunMode = 2;
    t.job.m_options.LimitChanges = true;
    t.job.m_options.LimitChangesPercent = 30;
    auto views = [&](uint32_t present, uint32_t countable, uint32_t moves, uint32_t created,
                     uint32_t excluded) {
        for (auto& v : t.job.m_views)
            v = 0;
        t.job.m_views[0] = present;
        t.job.m_views[21] = countable;
        t.job.m_views[13] = moves;
        t.job.m_views[5] = excluded;
        t.job.m_views[6] = created;
    };
    CStringW refusal, reason;
    views(100, 40, 10, 5, 0);
    EXPECT_FALSE(KrCheckChangeLimit(t.job, refusal, reason));
    EXPECT_EQ(Utf8(refusal),
              "30% (30 / 100) files have changed (excluding renames), more than a threshold of 30%. "
              "So the job will not synchronize automatically.");
    views(100, 16, 10, 5, 0);
    refusal.Empty();
    EXPECT_TRUE(KrCheckChangeLimit(t.job, refusal, reason));
    EXPECT_EQ(Utf8(reason),
              "Fraction of files changed (excluding renames) is low enough to perform Auto Sync: 6% "
              "(6 / 100) < 30%");
    views(10, 9, 2, 0, 0); // 70 %, but only 7 changes besides moves
    EXPECT_FALSE(KrCheckChangeLimit(t.job, refusal, reason));
    views(10, 8, 2, 0, 0);
    EXPECT_TRUE(KrCheckChangeLimit(t.job, refusal, reason));
    EXPECT_EQ(Utf8(reason), "6 or less items changed, so allow automatic sync");
    views(100, 90, 0, 97, 0);
    EXPECT_TRUE(KrCheckChangeLimit(t.job, refusal, reason));
    EXPECT_EQ(Utf8(reason), "Most files are new (no overwrites or deletes), so allow automatic sync");

    views(100, 90, 0, 0, 0);
    reason.Empty();
    t.job.m_options.LimitChangesPercent = 100;
    EXPECT_TRUE(KrCheckChangeLimit(t.job, refusal, reason));
    EXPECT_TRUE(reason.IsEmpty()) << "100 % switches the limit off";
    t.job.m_options.LimitChangesPercent = 30;
    t.job.m_nRunMode = 0;
    EXPECT_TRUE(KrCheckChangeLimit(t.job, refusal, reason)) << "only analyse-for-sync runs are limited";
    t.job.m_nRunMode = 2;
    t.job.m_options.LimitChanges = false;
    EXPECT_TRUE(KrCheckChangeLimit(t.job, refusal, reason));
    t.job.m_options.LimitChanges = true;
    views(0, 0, 0, 0, 0);
    EXPECT_TRUE(KrCheckChangeLimit(t.job, refusal, reason)) << "no present item";
}

class SpaceEstimate : public SafetyRules {
protected:
    SpaceEstimate() : m_left(fstest::MemConfig()), m_right(fstest::MemConfig()) {}
    // A 1500-byte file copied left to right over a 3000-byte one.
    void Overwrite() {
        KrSyncTreeNode* n = t.Add(u"f");
        SetFile(n->m_data.m_cur[0], 1000, 1500);
        SetFile(n->m_data.m_cur[1], 900, 3000);
        n->m_data.m_action = COPY_FILE_LTOR;
    }
    void Estimate() {
        for (auto& s : t.job.m_sides) {
            s.m_nSpaceNeeded = 0;
            s.m_nSpaceSecond = 0;
        }
        KrFileSys* fs[2] = {&m_left, &m_right};
        AddRequiredSpace(t.Root(), t.job, fs);
    }
    fstest::MemFileSys m_left, m_right;
};

TEST_F(SpaceEstimate, OverwriteThroughATemporaryFile) {
    t.job.m_options.SavePreviousVersion = false;
    Overwrite();
    Estimate();
    EXPECT_EQ(t.job.m_sides[1].m_nSpaceNeeded, 2048) << "peak: 5120 - 3072 above the count before";
    EXPECT_EQ(t.job.m_sides[1].m_nSpaceSecond, -1024);
    EXPECT_EQ(t.job.m_sides[0].m_nSpaceNeeded, 0);
}

TEST_F(SpaceEstimate, KeptVersionsStillTakeSpace) {
    Overwrite(); // SavePreviousVersion is on by default
    Estimate();
    EXPECT_EQ(t.job.m_sides[1].m_nSpaceNeeded, 5120);
    EXPECT_EQ(t.job.m_sides[1].m_nSpaceSecond, 2048);
}

TEST_F(SpaceEstimate, InPlaceWritesAndSkippedItems) {
    t.job.m_options.SavePreviousVersion = false;
    m_right.Config().boolProps[110] = true;
    Overwrite();
    KrSyncTreeNode* moved = t.Add(u"m");
    SetFile(moved->m_data.m_cur[0], 1, 99999);
    moved->m_data.m_action = COPY_FILE_LTOR;
    moved->m_data.m_movePath.Set(u"<x");
    KrSyncTreeNode* excluded = t.Add(u"x");
    SetFile(excluded->m_data.m_cur[0], 1, 99999);
    excluded->m_data.m_action = COPY_FILE_LTOR;
    excluded->m_data.m_marks |= KR_MARK_EXCLUDED;
    KrSyncTreeNode* done = t.Add(u"y");
    SetFile(done->m_data.m_cur[0], 1, 99999);
    done->m_data.m_action = COPY_FILE_LTOR;
    done->m_data.m_status = KR_STATUS_DONE;
    Estimate();
    EXPECT_EQ(t.job.m_sides[1].m_nSpaceNeeded, 0) << "in place: the larger of old and new";
    EXPECT_EQ(t.job.m_sides[1].m_nSpaceSecond, -1024);
}

TEST_F(SpaceEstimate, DeletionsAndCreations) {
    t.job.m_options.SavePreviousVersion = false;
    KrSyncTreeNode* created = t.Add(u"a");
    SetFile(created->m_data.m_cur[1], 1, 100);
    created->m_data.m_action = COPY_FILE_RTOL;
    KrSyncTreeNode* deleted = t.Add(u"b");
    SetFile(deleted->m_data.m_cur[0], 1, 5000);
    SetDeleted(deleted->m_data.m_cur[1]);
    deleted->m_data.m_action = COPY_FILE_RTOL;
    Estimate();
    EXPECT_EQ(t.job.m_sides[0].m_nSpaceNeeded, 1024);
    EXPECT_EQ(t.job.m_sides[0].m_nSpaceSecond, 1024 - 5120);
}

TEST_F(SpaceEstimate, TwoSidesOnOneDiskShareTheirCounts) {
    t.job.m_options.SavePreviousVersion = false;
    m_left.Config().boolProps[30] = true;
    m_right.Config().boolProps[30] = true;
    Overwrite();
    t.job.m_sides[1].m_nDiskFree = 777;
    Estimate();
    EXPECT_EQ(t.job.m_sides[0].m_nSpaceNeeded, 2048);
    EXPECT_EQ(t.job.m_sides[0].m_nSpaceSecond, -1024);
    EXPECT_EQ(t.job.m_sides[0].m_nDiskFree, 777);
}

TEST_F(SpaceEstimate, KeepsReplacedFiles) {
    t.job.m_options.SavePreviousVersion = false;
    EXPECT_FALSE(KeepsReplacedFiles(t.job, false));
    EXPECT_TRUE(KeepsReplacedFiles(t.job, true));
    t.job.m_options.SavePastVersions = true;
    EXPECT_TRUE(KeepsReplacedFiles(t.job, false));
}

} // namespace
