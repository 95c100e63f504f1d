// Conflict resolution and user action changes: side wins, the automatic rules, the user's
// direction choices and reverts, and what follows for parents and children.

#include <gtest/gtest.h>

#include "synclib/engine/conflicts.h"
#include "synclib/engine/views.h"
#include "synclib/tests/support/tree_test_util.h"

namespace {

using namespace synctest;

// Every test builds a small item tree in its own TreeJob, gives the items an engine action by
// hand, calls one conflict or user action function and compares the stored or effective action.
// Index 0 of m_cur is the left side and index 1 the right. Two fields carry the result: m_action
// is the engine's decision, m_userAction the user's override, with USESYSTEM meaning that there is
// none. gtest makes a fresh fixture for each test, so options, marks and log text do not carry
// over.
class Conflicts : public ::testing::Test {
protected:
    // A time of 0 stands for "deleted on that side", so File(u"f", 1000, 0) exists only on the
    // left. Both sides get size 10, which makes time the sole difference; a test that needs
    // unequal sizes changes one afterwards. The action is left for the caller to set.
    KrSyncTreeNode* File(const char16_t* name, uint32_t tLeft, uint32_t tRight,
                         KrSyncTreeNode* parent = nullptr) {
        KrSyncTreeNode* n = t.Add(name, parent);
        if (tLeft != 0)
            SetFile(n->m_data.m_cur[0], tLeft, 10);
        else
            SetDeleted(n->m_data.m_cur[0]);
        if (tRight != 0)
            SetFile(n->m_data.m_cur[1], tRight, 10);
        else
            SetDeleted(n->m_data.m_cur[1]);
        return n;
    }
    // Takes presence flags instead of times, so a test that compares folder times has to call
    // SetFolder again with them.
    KrSyncTreeNode* Folder(const char16_t* name, bool bLeft, bool bRight, KrSyncTreeNode* parent = nullptr) {
        KrSyncTreeNode* n = t.Add(name, parent);
        if (bLeft)
            SetFolder(n->m_data.m_cur[0]);
        else
            SetDeleted(n->m_data.m_cur[0]);
        if (bRight)
            SetFolder(n->m_data.m_cur[1]);
        else
            SetDeleted(n->m_data.m_cur[1]);
        return n;
    }
    TreeJob t;
};

TEST_F(Conflicts, ActionNames) {
    EXPECT_EQ(Utf8(ActionName(USESYSTEM)), "USESYSTEM");
    EXPECT_EQ(Utf8(ActionName(UPD_STATE_MERGE_GENS)), "UPD_STATE_MERGE_GENS");
    EXPECT_EQ(Utf8(ActionName(COPY_NAME_CASE_RTOL)), "COPY_NAME_CASE_RTOL");
    EXPECT_EQ(Utf8(ActionName(COPY_TIME_ATTR_LTOR)), "COPY_TIME_ATTR_LTOR");
    // Installed just before the bad lookup, so the single report counted below belongs to code 99.
    AssertCatcher asserts;
    EXPECT_TRUE(ActionName(99).IsEmpty());
    // ASSERT rather than EXPECT: with no report the test must stop here, because the next line
    // indexes the first one.
    ASSERT_EQ(asserts.Reports().size(), 1u);
    EXPECT_EQ(asserts.Reports()[0], u"0");
}

// The request picks the direction, while the kind of copy comes from the action in force. A user's
// copy code goes before the engine's: CONFLICT with a user COPY_TIME_ATTR_RTOL and "left wins"
// gives COPY_TIME_ATTR_LTOR, not a file copy. A plain CONFLICT has no kind to keep, so it becomes
// a full file copy.
TEST_F(Conflicts, ActionFromSide) {
    KrSyncTreeNode* n = File(u"f", 1000, 2000);
    const struct {
        BYTE action, user, request, expected;
    } cases[] = {
        {CONFLICT, USESYSTEM, KR_REQUEST_NO_COPY, NO_COPY},
        {CONFLICT, USESYSTEM, KR_REQUEST_RIGHT_WINS, COPY_FILE_RTOL},
        {CONFLICT, USESYSTEM, KR_REQUEST_LEFT_WINS, COPY_FILE_LTOR},
        {COPY_TIME_ATTR_LTOR, USESYSTEM, KR_REQUEST_RIGHT_WINS, COPY_TIME_ATTR_RTOL},
        {COPY_NAME_CASE_RTOL, USESYSTEM, KR_REQUEST_LEFT_WINS, COPY_NAME_CASE_LTOR},
        {COPY_FILE_RTOL, USESYSTEM, KR_REQUEST_RIGHT_WINS, COPY_FILE_RTOL},
        {CONFLICT, COPY_TIME_ATTR_RTOL, KR_REQUEST_LEFT_WINS, COPY_TIME_ATTR_LTOR},
        {COPY_FILE_LTOR, NO_COPY, KR_REQUEST_RIGHT_WINS, COPY_FILE_RTOL}, // a user NO_COPY is no copy code
    };
    for (const auto& c : cases) {
        n->m_data.m_action = c.action;
        n->m_data.m_userAction = c.user;
        // The unary plus promotes BYTE to int, so a failure prints a number instead of a
        // character.
        EXPECT_EQ(+KrActionFromSide(n, c.request), +c.expected) << int(c.action) << "/" << int(c.user);
    }
}

// Column 3 asks for right to left, 4 for no copy and 5 for left to right. Without a node there is
// no current action to toggle, so the column alone decides.
TEST_F(Conflicts, DirectionCellClicks) {
    KrSyncTreeNode* same = File(u"same", 1000, 2000); // one size: a time copy fits
    KrSyncTreeNode* sized = File(u"sized", 1000, 2000);
    // Sizes are now 10 and 11. A time copy leaves the contents as they are, so it cannot bring
    // these two files in line, and the toggle has to stay on the full copy.
    sized->m_data.m_cur[1].SetSize(11);
    const struct {
        KrSyncTreeNode* node;
        BYTE action;
        int column;
        BYTE expected;
    } cases[] = {
        {same, COPY_FILE_LTOR, 4, NO_COPY},
        {nullptr, NO_COPY, 3, COPY_FILE_RTOL},
        {nullptr, NO_COPY, 5, COPY_FILE_LTOR},
        // The way the item goes already: a copy becomes a time copy where one fits, and back.
        {same, COPY_FILE_RTOL, 3, COPY_TIME_ATTR_RTOL},
        {sized, COPY_FILE_RTOL, 3, COPY_FILE_RTOL},
        {same, COPY_TIME_ATTR_RTOL, 3, COPY_FILE_RTOL},
        {same, COPY_NAME_CASE_RTOL, 3, COPY_NAME_CASE_RTOL},
        {same, COPY_FILE_LTOR, 5, COPY_TIME_ATTR_LTOR},
        {sized, COPY_FILE_LTOR, 5, COPY_FILE_LTOR},
        {same, COPY_TIME_ATTR_LTOR, 5, COPY_FILE_LTOR},
        {same, COPY_NAME_CASE_LTOR, 5, COPY_NAME_CASE_LTOR},
        // The other way: the engine's choice for the side asked.
        {same, CONFLICT, 3, COPY_FILE_RTOL},
        {same, COPY_FILE_LTOR, 3, COPY_FILE_RTOL},
        {same, COPY_TIME_ATTR_RTOL, 5, COPY_TIME_ATTR_LTOR},
        {same, NO_COPY, 5, COPY_FILE_LTOR},
    };
    for (const auto& c : cases) {
        // Rows share nodes, so both action fields are written for each row and none depends on the
        // one before. Rows with a null node have nothing to set.
        if (c.node != nullptr) {
            c.node->m_data.m_action = c.action;
            c.node->m_data.m_userAction = USESYSTEM;
        }
        EXPECT_EQ(+ActionForDirectionClick(c.node, c.column), +c.expected)
            << (c.node != nullptr ? Utf8(c.node->GetName()) : "none") << " " << int(c.action) << " column "
            << c.column;
    }
}

// Both folders already exist, so there is nothing to create and the win only carries over
// metadata. Names that differ in case take the name copy, otherwise the time copy is used.
TEST_F(Conflicts, SideWinsBetweenFoldersCopiesTimesOrNameCase) {
    KrSyncTreeNode* same = Folder(u"a", true, true);
    KrSyncTreeNode* cased = Folder(u"b", true, true);
    cased->m_data.m_cur[1].SetText(&KrSideTexts::m_fsName, u"B");
    KrApplySideWins(same, 0, false, t.job, CStringW());
    KrApplySideWins(cased, 0, false, t.job, CStringW(u"why"));
    EXPECT_EQ(+same->m_data.m_action, +COPY_TIME_ATTR_LTOR);
    EXPECT_EQ(+cased->m_data.m_action, +COPY_NAME_CASE_LTOR);
    EXPECT_TRUE(Requested(same, 0));
    EXPECT_NE(same->m_data.m_marks & KR_MARK_SIDE_WINS, 0);
    EXPECT_TRUE(t.Logged("why\n"));
}

// Rule 3 compares times: a (1000 against 2000) goes right to left, b (3000 against 2000) left to
// right. Equal times or a missing side give no winner, and the item stays a conflict. The outcome
// is written to m_action, since no user choice is involved.
TEST_F(Conflicts, AutoResolveByTheJobsRule) {
    t.job.m_nRunMode = 2;
    KrSyncTreeNode* a = File(u"a", 1000, 2000);
    KrSyncTreeNode* b = File(u"b", 3000, 2000);
    KrSyncTreeNode* same = File(u"c", 2000, 2000);
    KrSyncTreeNode* oneSided = File(u"d", 2000, 0);
    for (auto* n : {a, b, same, oneSided})
        n->m_data.m_action = CONFLICT;
    t.job.m_options.AutoResolveConflicts = 3;
    AutoResolve(t.Root(), t.job);
    EXPECT_EQ(+a->m_data.m_action, +COPY_FILE_RTOL) << "the newer right wins";
    EXPECT_TRUE(Requested(a, 1));
    EXPECT_EQ(+b->m_data.m_action, +COPY_FILE_LTOR);
    EXPECT_EQ(+same->m_data.m_action, +CONFLICT);
    EXPECT_TRUE(t.Logged("Cannot autoresolve the conflict because time is the same on both sides: /c\n"));
    EXPECT_EQ(+oneSided->m_data.m_action, +CONFLICT)
        << "not present on both sides: the time rule does not apply";
    EXPECT_TRUE(t.Logged("Autoresolve the conflict: R wins: /a\n"));

    // A second job keeps the fixed-side rule apart from the options and log above. Rule 1 lets the
    // left win without comparing times, so it also settles an item with only its left side filled
    // in.
    TreeJob u;
    KrSyncTreeNode* n = u.Add(u"f");
    SetFile(n->m_data.m_cur[0], 1, 1);
    n->m_data.m_action = CONFLICT;
    u.job.m_options.AutoResolveConflicts = 1;
    AutoResolve(u.Root(), u.job);
    EXPECT_EQ(+n->m_data.m_action, +COPY_FILE_LTOR);
    EXPECT_TRUE(u.Logged("Autoresolve the conflict: L wins: /f\n"));
}

// Rule 2 alone would let the right win and so delete f on the left. With RenameLosingFile the
// existing copy is kept and goes left to right instead. Its folder d was due for deletion on the
// left, which would take f with it, so d turns round too and is created on the right.
TEST_F(Conflicts, RenameLosingFileNeverDeletes) {
    t.job.m_options.AutoResolveConflicts = 2;
    t.job.m_options.RenameLosingFile = true;
    KrSyncTreeNode* d = Folder(u"d", true, false);
    d->m_data.m_action = COPY_FILE_RTOL; // deleted on the right: to be deleted on the left
    KrSyncTreeNode* f = File(u"f", 2000, 0, d);
    f->m_data.m_action = CONFLICT; // changed on the left, deleted on the right
    AutoResolve(t.Root(), t.job);
    EXPECT_EQ(+f->m_data.m_action, +COPY_FILE_LTOR) << "the existing copy wins over the deletion";
    EXPECT_EQ(+d->m_data.m_action, +COPY_FILE_LTOR) << "the parent's deletion is reversed";
    // The rule's own verdict is still logged as "R wins", although the final direction is left to
    // right.
    EXPECT_TRUE(t.Logged("Autoresolve the conflict: R wins: /d/f\n"));
    EXPECT_TRUE(t.Logged("Autoresolve the conflict: Reverse Parent delete: /d\n"));
    EXPECT_TRUE(t.Logged("Autoresolve the conflict: Existing vs delete: /d/f\n"));
}

// An override is stored only while it differs from the engine's action. Here the engine says left
// to right: asking for left stores nothing, asking for right stores COPY_FILE_RTOL, and asking for
// left again clears the field to USESYSTEM and is logged as a revert.
TEST_F(Conflicts, UserChangesAndReverts) {
    KrSyncTreeNode* n = File(u"f", 2000, 1000);
    n->m_data.m_action = COPY_FILE_LTOR;
    EXPECT_TRUE(ChangeAction(n, t.job, KR_REQUEST_LEFT_WINS));
    EXPECT_EQ(+n->m_data.m_userAction, +USESYSTEM);
    EXPECT_FALSE(t.Logged("===")) << "nothing to revert";
    EXPECT_TRUE(ChangeAction(n, t.job, KR_REQUEST_RIGHT_WINS));
    EXPECT_EQ(+n->m_data.m_userAction, +COPY_FILE_RTOL);
    EXPECT_TRUE(Requested(n, 1));
    // Only the side asked for last may be marked as requested.
    EXPECT_FALSE(Requested(n, 0));
    EXPECT_TRUE(t.Logged("=== User Changed Action from 'COPY_FILE_LTOR' to 'COPY_FILE_RTOL' on item /f\n"));
    EXPECT_TRUE(ChangeAction(n, t.job, KR_REQUEST_LEFT_WINS));
    EXPECT_EQ(+n->m_data.m_userAction, +USESYSTEM);
    EXPECT_TRUE(t.Logged("=== User Reverts Action from 'COPY_FILE_RTOL' to 'COPY_FILE_LTOR' on item /f\n"));
}

// The call reports success yet changes and logs nothing, so callers cannot read true as "the
// action was changed".
TEST_F(Conflicts, NoCopyItemsTakeNoUserAction) {
    KrSyncTreeNode* n = File(u"f", 1000, 1000);
    EXPECT_TRUE(ChangeAction(n, t.job, KR_REQUEST_RIGHT_WINS));
    EXPECT_EQ(+n->m_data.m_userAction, +USESYSTEM);
    EXPECT_EQ(+n->m_data.m_action, +NO_COPY);
    EXPECT_EQ(t.Log(), "");
}

// Copying from the side where the file is absent means deleting it on the other: right to left
// removes the left file. An excluded item must be included for that, so the mark is swapped and
// m_action itself is rewritten.
TEST_F(Conflicts, ChoosingADeletionIncludesAnExcludedItem) {
    KrSyncTreeNode* n = File(u"f", 1000, 0);
    n->m_data.m_marks |= KR_MARK_EXCLUDED;
    EXPECT_TRUE(ChangeAction(n, t.job, COPY_FILE_RTOL)); // delete it on the left
    EXPECT_EQ(+n->m_data.m_action, +COPY_FILE_RTOL);
    EXPECT_EQ(n->m_data.m_marks & KR_MARK_EXCLUDED, 0);
    EXPECT_NE(n->m_data.m_marks & KR_MARK_INCLUDED_FOR_DELETE, 0);
    EXPECT_EQ(Reason(n), "included again: ");
    // Choosing a real copy excludes it again.
    EXPECT_TRUE(ChangeAction(n, t.job, COPY_FILE_LTOR));
    // The requested copy is not stored: an excluded item is not copied, so the user action becomes
    // NO_COPY.
    EXPECT_NE(n->m_data.m_marks & KR_MARK_EXCLUDED, 0);
    EXPECT_EQ(+n->m_data.m_userAction, +NO_COPY);
    // Reasons are appended with "; " rather than replaced, so the first, with nothing after its
    // colon, is still there.
    EXPECT_EQ(Reason(n), "included again: ; excluded again");
}

// Three pairs: file against folder and size 10 against 11 are refused, with false returned; two
// files of size 10 with different times are accepted.
TEST_F(Conflicts, TimeCopyOnlyBetweenLikeItems) {
    KrSyncTreeNode* mixed = t.Add(u"m");
    SetFile(mixed->m_data.m_cur[0], 1000, 10);
    SetFolder(mixed->m_data.m_cur[1]);
    mixed->m_data.m_action = CONFLICT;
    EXPECT_FALSE(ChangeAction(mixed, t.job, COPY_TIME_ATTR_LTOR));
    EXPECT_EQ(+mixed->m_data.m_userAction, +USESYSTEM);
    KrSyncTreeNode* sizes = File(u"s", 1000, 2000);
    sizes->m_data.m_cur[1].SetSize(11);
    sizes->m_data.m_action = CONFLICT;
    EXPECT_FALSE(ChangeAction(sizes, t.job, COPY_TIME_ATTR_RTOL));
    KrSyncTreeNode* files = File(u"t", 1000, 2000);
    files->m_data.m_action = CONFLICT;
    EXPECT_TRUE(ChangeAction(files, t.job, COPY_TIME_ATTR_RTOL));
    EXPECT_EQ(+files->m_data.m_userAction, +COPY_TIME_ATTR_RTOL);
}

// NO_COPY is not stored as an override here. The earlier choice is dropped, the effective action
// falls back to the engine's, and the item counts as an unresolved conflict again.
TEST_F(Conflicts, NoCopyForAConflictClearsTheChoice) {
    KrSyncTreeNode* n = File(u"f", 1000, 2000);
    n->m_data.m_action = CONFLICT;
    n->m_data.m_userAction = COPY_FILE_LTOR;
    EXPECT_TRUE(ChangeAction(n, t.job, KR_REQUEST_NO_COPY));
    EXPECT_EQ(+n->m_data.m_userAction, +USESYSTEM);
    EXPECT_EQ(+KrChosenAction(n), +CONFLICT);
}

// The two cases differ in their return value: the failed item refuses with false, the finished one
// returns true. Neither gets a user action.
TEST_F(Conflicts, ErrorsAndDoneItemsDoNotChange) {
    KrSyncTreeNode* err = File(u"e", 1000, 2000);
    err->m_data.m_action = ERROR;
    err->m_data.m_status = KR_STATUS_ANALYSIS_ERROR;
    EXPECT_FALSE(ChangeAction(err, t.job, COPY_FILE_LTOR)) << "no folder on either side";
    EXPECT_EQ(+err->m_data.m_userAction, +USESYSTEM);
    KrSyncTreeNode* done = Folder(u"d", true, true);
    done->m_data.m_status = KR_STATUS_DONE;
    EXPECT_TRUE(ChangeAction(done, t.job, COPY_FILE_LTOR));
    EXPECT_EQ(+done->m_data.m_userAction, +USESYSTEM);
}

// Copying f to the right needs /a/b/c there. The choice climbs from f through c and b, which exist
// only on the left, and ends at a, which both sides have.
TEST_F(Conflicts, CopiesCreateTheirMissingAncestors) {
    KrSyncTreeNode* a = Folder(u"a", true, true);
    KrSyncTreeNode* b = Folder(u"b", true, false, a);
    KrSyncTreeNode* c = Folder(u"c", true, false, b);
    for (auto* n : {b, c})
        n->m_data.m_action = CONFLICT;
    KrSyncTreeNode* f = File(u"f", 1000, 0, c);
    f->m_data.m_action = CONFLICT;
    ApplyUserAction(f, t.job, nullptr, KR_REQUEST_LEFT_WINS);
    EXPECT_EQ(+KrChosenAction(f), +COPY_FILE_LTOR);
    EXPECT_EQ(+KrChosenAction(c), +COPY_FILE_LTOR);
    EXPECT_EQ(+KrChosenAction(b), +COPY_FILE_LTOR);
    EXPECT_EQ(+KrChosenAction(a), +NO_COPY) << "present on the right: nothing to create";
}

// Keeping f on the left rules out deleting its folder there. The folder falls back to NO_COPY and
// not to a copy, because f is not going to the right either.
TEST_F(Conflicts, KeptItemsKeepTheirAncestors) {
    KrSyncTreeNode* d = Folder(u"d", true, false);
    d->m_data.m_action = COPY_FILE_RTOL; // to be deleted on the left
    KrSyncTreeNode* f = File(u"f", 1000, 0, d);
    f->m_data.m_action = COPY_FILE_RTOL;
    ApplyUserAction(f, t.job, nullptr, KR_REQUEST_NO_COPY);
    EXPECT_EQ(+KrChosenAction(f), +NO_COPY);
    EXPECT_EQ(+KrChosenAction(d), +NO_COPY) << "the folder is no longer deleted";
}

TEST_F(Conflicts, ChoiceReachesTheDescendantsShownInTheView) {
    KrSyncTreeNode* d = Folder(u"d", true, true);
    d->m_data.m_action = CONFLICT;
    KrSyncTreeNode* x = File(u"x", 1000, 2000, d);
    x->m_data.m_action = CONFLICT;
    KrSyncTreeNode* y = File(u"y", 1000, 1000, d); // in sync: not in the conflict view
    t.job.m_nTreeParam = 2;                        // the conflicts view
    // Run after the actions are set and for the same view as m_nTreeParam, since the choice below
    // is passed on to the descendants in that view.
    KrRecomputeViewCounts(t.job, 2);
    ApplyUserAction(d, t.job, nullptr, KR_REQUEST_RIGHT_WINS);
    // Both sides have the folder, so "right wins" means a time copy for d but a full copy for x.
    EXPECT_EQ(+KrChosenAction(d), +COPY_TIME_ATTR_RTOL);
    EXPECT_EQ(+KrChosenAction(x), +COPY_FILE_RTOL);
    EXPECT_EQ(+KrChosenAction(y), +NO_COPY);
}

// Folder d is newer on the left (5000 against 1000), so left wins for its whole branch. Taken
// alone, x (1000 against 2000) would go the other way. Item e has equal times, so it is logged and
// stays a conflict.
TEST_F(Conflicts, ResolveAllNewerWins) {
    KrSyncTreeNode* d = Folder(u"d", true, true);
    d->m_data.m_action = CONFLICT;
    SetFolder(d->m_data.m_cur[0], 5000);
    SetFolder(d->m_data.m_cur[1], 1000);
    KrSyncTreeNode* x = File(u"x", 1000, 2000, d);
    x->m_data.m_action = CONFLICT;
    KrSyncTreeNode* e = File(u"e", 3000, 3000);
    e->m_data.m_action = CONFLICT;
    t.job.m_nTreeParam = 2;
    KrRecomputeViewCounts(t.job, 2);
    EXPECT_TRUE(ResolveConflictsByUser(t.Root(), t.job, nullptr, KR_RESOLVE_NEWER_WINS));
    EXPECT_EQ(+KrChosenAction(d), +COPY_TIME_ATTR_LTOR);
    EXPECT_EQ(+KrChosenAction(x), +COPY_FILE_LTOR) << "the folder's direction, not the child's own times";
    EXPECT_EQ(+KrChosenAction(e), +CONFLICT);
    EXPECT_TRUE(t.Logged("Cannot resolve conflict because time is the same on both sides: /e\n"));
}

TEST_F(Conflicts, ResolveAllOneSide) {
    KrSyncTreeNode* a = File(u"a", 1000, 2000);
    a->m_data.m_action = CONFLICT;
    KrSyncTreeNode* b = File(u"b", 1000, 2000);
    // Already decided against the side that is about to win, which shows that resolving all
    // touches conflicts and does not overturn other decisions.
    b->m_data.m_action = COPY_FILE_RTOL;
    KrRecomputeViewCounts(t.job, 1);
    EXPECT_TRUE(ResolveConflictsByUser(t.Root(), t.job, nullptr, KR_RESOLVE_LEFT_WINS));
    EXPECT_EQ(+KrChosenAction(a), +COPY_FILE_LTOR);
    EXPECT_EQ(+KrChosenAction(b), +COPY_FILE_RTOL) << "no conflict, no user choice: left as decided";
}

} // namespace
