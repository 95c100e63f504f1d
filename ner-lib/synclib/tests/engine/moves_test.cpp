// Move and rename detection over small trees built directly: single renames by their key,
// ambiguous keys, whole-folder moves, name-case copies and cancelling.

#include <gtest/gtest.h>

#include "krfilesys/tests/support/mem_filesys.h"
#include "synclib/engine/moves.h"
#include "synclib/tests/support/tree_test_util.h"

namespace {

using namespace synctest;

// Returns the text that detection leaves on an item: "<" before the path it comes from, ">" before
// the path it goes to, "=" before its counterpart's path when its parent folder carries it along,
// and an empty string when it does not move. Paths run from the root without a leading slash, as
// in "<old/x".
std::string MovePath(const KrSyncTreeNode* n) {
    return Utf8(CStringW(n->m_data.m_movePath.Get()));
}

// Nothing is scanned here: a test builds the nodes, fills in what each side has now, sets the
// decided action itself and then calls Run(). No files are put into the two memory file systems;
// they are there for the properties that detection asks of them.
class Moves : public ::testing::Test {
protected:
    // Each side gets its own configuration value, so a test can take a property away from one side
    // only, as the test of a side that cannot move folders does with the right.
    Moves() : m_left(Config()), m_right(Config()) {}
    static fstest::MemConfig Config() {
        fstest::MemConfig c;
        c.boolProps[32] = true; // folders move as a whole
        return c;
    }
    // A file the left has and the right lacks: to be created on the right.
    KrSyncTreeNode* NewOnLeft(const char16_t* name, uint32_t t, uint64_t size,
                              KrSyncTreeNode* parent = nullptr) {
        KrSyncTreeNode* n = tj.Add(name, parent);
        // Only the left's record is filled in. The right's stays as the new node has it, which
        // stands for a name the right does not know.
        SetFile(n->m_data.m_cur[0], t, size);
        n->m_data.m_action = COPY_FILE_LTOR;
        return n;
    }
    // A file the left deleted: to be deleted on the right.
    KrSyncTreeNode* GoneOnLeft(const char16_t* name, uint32_t t, uint64_t size,
                               KrSyncTreeNode* parent = nullptr) {
        KrSyncTreeNode* n = tj.Add(name, parent);
        // The left is marked as deleted explicitly, while the right still holds the file. The
        // action is left to right here too: carrying over an absence means deleting, and the
        // right's time and size are what a new file on the left can be matched with.
        SetDeleted(n->m_data.m_cur[0]);
        SetFile(n->m_data.m_cur[1], t, size);
        n->m_data.m_action = COPY_FILE_LTOR;
        return n;
    }
    // Folders present on a side all get the time 777, so any created folder and any deleted one
    // have equal rename keys. Where a test expects two folders not to pair, the reason is
    // therefore something other than their time.
    KrSyncTreeNode* Folder(const char16_t* name, bool bLeft, bool bRight, BYTE action,
                           KrSyncTreeNode* parent = nullptr) {
        KrSyncTreeNode* n = tj.Add(name, parent);
        if (bLeft)
            SetFolder(n->m_data.m_cur[0], 777);
        else
            SetDeleted(n->m_data.m_cur[0]);
        if (bRight)
            SetFolder(n->m_data.m_cur[1], 777);
        else
            SetDeleted(n->m_data.m_cur[1]);
        n->m_data.m_action = action;
        return n;
    }
    void Run() {
        // The order must match the index of m_cur: 0 is the left side, 1 the right.
        KrFileSys* fs[2] = {&m_left, &m_right};
        DetectRenames(tj.Root(), tj.job, fs);
    }
    TreeJob tj;
    fstest::MemFileSys m_left, m_right;
};

// The key holds the time in its low 32 bits and the low half of the size above it. Folders and
// links have no size to compare, so each kind has a fixed upper half of its own, which keeps a
// folder from pairing with a link of the same time.
TEST_F(Moves, RenameKey) {
    KrSyncSideItem r;
    // This size is 21474836557 bytes, and only the 77 in its low half may reach the key.
    SetFile(r, 1234, (uint64_t(5) << 32) | 77);
    EXPECT_EQ(KrRenameKey(r), (uint64_t(77) << 32) | 1234) << "only the low 32 bits of the size";
    SetFolder(r, 99);
    EXPECT_EQ(KrRenameKey(r), (uint64_t(0xFFFFFFFF) << 32) | 99);
    SetLink(r, 98);
    EXPECT_EQ(KrRenameKey(r), (uint64_t(0xFFFFFFFE) << 32) | 98);
}

TEST_F(Moves, UniqueRenamePairs) {
    KrSyncTreeNode* now = NewOnLeft(u"new.txt", 1000, 10);
    KrSyncTreeNode* before = GoneOnLeft(u"old.txt", 1000, 10);
    // Same size as the pair but one second later, so its key is different and it stays an ordinary
    // new file.
    KrSyncTreeNode* plain = NewOnLeft(u"other", 1001, 10);
    Run();
    EXPECT_EQ(MovePath(now), "<old.txt");
    EXPECT_EQ(Reason(now), "Rename from old.txt");
    EXPECT_EQ(MovePath(before), ">new.txt");
    EXPECT_EQ(Reason(before), "Rename to new.txt");
    EXPECT_EQ(MovePath(plain), "");
}

// A file deleted and another made on the left with the same size in the same second (a log
// rotated, a download that replaced another) are no rename: the left keeps an item's own
// modification time through a rename, to the nanosecond where it has them, and moving the
// right's old file to the new name would give the right the deleted file's bytes, which the
// state then takes as synchronised.
TEST_F(Moves, AFileMadeInTheSecondADeletedOneOfItsSizeHadIsNoRename) {
    const struct {
        const char* what;
        uint32_t savedTime, savedNs, newTime, newNs;
        bool bMove;
    } cases[] = {
        {"the same time to the nanosecond", 1000, 250000000, 1000, 250000000, true},
        {"another part of the same second", 1000, 250000000, 1000, 750000000, false},
        {"the state recorded no part of a second", 1000, kNerNoSubsecond, 1000, 750000000, true},
        {"the side gives no part of a second", 1000, 250000000, 1000, kNerNoSubsecond, true},
        {"another second of the same comparison time", 1001, 0, 1000, 0, false},
    };
    // Every row gets its own tree. In a shared one the names and keys of earlier rows would still
    // be there, and equal keys on several items would stop the pairing for another reason than the
    // one tested.
    for (const auto& c : cases) {
        TreeJob local;
        KrSyncTreeNode* now = local.Add(u"new.txt");
        // SetFile gives both items the time 1000 and the size 10, so that comparison finds them
        // equal in every row. The two lines after it change only the side's own modification time,
        // which is what the rows are about.
        SetFile(now->m_data.m_cur[0], 1000, 10);
        now->m_data.m_cur[0].m_modTime = c.newTime;
        now->m_data.m_cur[0].m_modNs = c.newNs;
        now->m_data.m_action = COPY_FILE_LTOR;
        KrSyncTreeNode* before = local.Add(u"old.txt");
        SetDeleted(before->m_data.m_cur[0]);
        SetFile(before->m_data.m_cur[1], 1000, 10);
        // The left's current record is a deletion and has no time to offer, so the record saved at
        // the last sync tells what the deleted file had. In the second row 1000.25 s was saved and
        // the new file has 1000.75 s: no rename. In the third the saved part is unknown, only the
        // whole seconds are left to compare, 1000 and 1000, and the items pair.
        SetFile(before->m_data.m_saved[0], 1000, 10);
        before->m_data.m_saved[0].m_modTime = c.savedTime;
        before->m_data.m_saved[0].m_modNs = c.savedNs;
        before->m_data.m_action = COPY_FILE_LTOR;
        KrFileSys* fs[2] = {&m_left, &m_right};
        DetectRenames(local.Root(), local.job, fs);
        EXPECT_EQ(MovePath(now), c.bMove ? "<old.txt" : "") << c.what;
        EXPECT_EQ(MovePath(before), c.bMove ? ">new.txt" : "") << c.what;
    }
}

// The mirror image: the right has the new name, the left still has the old one, and both actions
// run right to left. The marks come out as before, because "<" and ">" tell old place from new
// place and not the direction of the sync.
TEST_F(Moves, RenamesOnTheLeftSide) {
    KrSyncTreeNode* now = tj.Add(u"b");
    SetFile(now->m_data.m_cur[1], 1000, 10);
    now->m_data.m_action = COPY_FILE_RTOL;
    KrSyncTreeNode* before = tj.Add(u"a");
    SetFile(before->m_data.m_cur[0], 1000, 10);
    SetDeleted(before->m_data.m_cur[1]);
    before->m_data.m_action = COPY_FILE_RTOL;
    Run();
    EXPECT_EQ(MovePath(now), "<a");
    EXPECT_EQ(MovePath(before), ">b");
}

TEST_F(Moves, LetterCaseRenameOnSidesThatKeepCase) {
    // a.txt became A.txt: two items, one deleted and one created, paired into a rename; the
    // lookups by exact name find each end.
    KrSyncTreeNode* upper = NewOnLeft(u"A.txt", 1000, 10);
    KrSyncTreeNode* lower = GoneOnLeft(u"a.txt", 1000, 10);
    Run();
    EXPECT_EQ(MovePath(upper), "<a.txt");
    EXPECT_EQ(MovePath(lower), ">A.txt");
    // The unary plus promotes the value to int, so that a failed comparison prints a number.
    EXPECT_EQ(+upper->m_data.m_action, +COPY_FILE_LTOR) << "a rename, not a name-case copy";
}

// All three items have the key (10 << 32) | 1000. Either new file could be the renamed one, so
// neither is chosen and none of the three gets a mark; they stay two copies and a deletion.
TEST_F(Moves, AmbiguousKeysAreNotPaired) {
    KrSyncTreeNode* one = NewOnLeft(u"one", 1000, 10);
    KrSyncTreeNode* two = NewOnLeft(u"two", 1000, 10);
    KrSyncTreeNode* gone = GoneOnLeft(u"gone", 1000, 10);
    Run();
    for (auto* n : {one, two, gone})
        EXPECT_EQ(MovePath(n), "");
}

TEST_F(Moves, SizesAbove4GiBPairByTheirLowBits) {
    // The sizes are 4294967301 and 8589934597 bytes. Both leave 5 in the low 32 bits, so both
    // items have the key (5 << 32) | 1000.
    KrSyncTreeNode* now = NewOnLeft(u"big", 1000, (uint64_t(1) << 32) + 5);
    KrSyncTreeNode* before = GoneOnLeft(u"old", 1000, (uint64_t(2) << 32) + 5);
    Run();
    EXPECT_EQ(MovePath(now), "<old");
    EXPECT_EQ(MovePath(before), ">big");
}

TEST_F(Moves, DetectionOff) {
    // The items below are the same pair that UniqueRenamePairs sees matched, so only this option
    // can keep the mark away.
    tj.job.m_options.DetectMovesAndRenames = false;
    KrSyncTreeNode* now = NewOnLeft(u"new.txt", 1000, 10);
    GoneOnLeft(u"old.txt", 1000, 10);
    Run();
    EXPECT_EQ(MovePath(now), "");
}

// With no children to compare, the folder key alone decides: both are (0xFFFFFFFF << 32) | 777.
TEST_F(Moves, EmptyFoldersPairByTime) {
    KrSyncTreeNode* now = Folder(u"n", true, false, COPY_FILE_LTOR);
    KrSyncTreeNode* before = Folder(u"o", false, true, COPY_FILE_LTOR);
    Run();
    EXPECT_EQ(MovePath(now), "<o");
    EXPECT_EQ(MovePath(before), ">n");
}

// Only the two folders get "<" and ">". Once every child has its partner under the same name in
// the other folder, the children get "=" instead of marks of their own, so that one move of the
// folder stands for all of them.
TEST_F(Moves, WholeFolderRenamed) {
    KrSyncTreeNode* now = Folder(u"new", true, false, COPY_FILE_LTOR);
    KrSyncTreeNode* nx = NewOnLeft(u"x", 1000, 10, now);
    KrSyncTreeNode* ny = NewOnLeft(u"y", 1001, 20, now);
    KrSyncTreeNode* before = Folder(u"old", false, true, COPY_FILE_LTOR);
    KrSyncTreeNode* ox = GoneOnLeft(u"x", 1000, 10, before);
    KrSyncTreeNode* oy = GoneOnLeft(u"y", 1001, 20, before);
    Run();
    EXPECT_EQ(MovePath(now), "<old");
    EXPECT_EQ(Reason(now), "Rename Folder from old");
    EXPECT_EQ(MovePath(before), ">new");
    EXPECT_EQ(Reason(before), "Rename Folder to new");
    EXPECT_EQ(MovePath(nx), "=old/x");
    EXPECT_EQ(MovePath(ny), "=old/y");
    EXPECT_EQ(MovePath(ox), "=new/x");
    EXPECT_EQ(MovePath(oy), "=new/y");
    EXPECT_EQ(Reason(oy), "parent folder renamed");
}

TEST_F(Moves, NoFolderMoveWhereTheSideCannotMoveFolders) {
    // The actions run left to right, so the right is the side that would have to move the folder.
    // The folders' keys still match, but without this property the pair is given up and the files
    // are paired singly.
    m_right.Config().boolProps[32] = false;
    KrSyncTreeNode* now = Folder(u"new", true, false, COPY_FILE_LTOR);
    KrSyncTreeNode* nx = NewOnLeft(u"x", 1000, 10, now);
    KrSyncTreeNode* before = Folder(u"old", false, true, COPY_FILE_LTOR);
    GoneOnLeft(u"x", 1000, 10, before);
    Run();
    EXPECT_EQ(MovePath(now), "");
    EXPECT_EQ(MovePath(nx), "<old/x") << "the files still move one by one";
}

TEST_F(Moves, AFolderWithAChangedFileIsNotMoved) {
    KrSyncTreeNode* now = Folder(u"new", true, false, COPY_FILE_LTOR);
    KrSyncTreeNode* nx = NewOnLeft(u"x", 1000, 10, now);
    NewOnLeft(u"y", 2000, 25, now); // changed while it moved: no partner
    KrSyncTreeNode* before = Folder(u"old", false, true, COPY_FILE_LTOR);
    KrSyncTreeNode* ox = GoneOnLeft(u"x", 1000, 10, before);
    // The two files named y have the keys (25 << 32) | 2000 and (20 << 32) | 1001. One child
    // without a partner is enough to give up the folder move, and x falls back to a move of its
    // own.
    GoneOnLeft(u"y", 1001, 20, before);
    Run();
    EXPECT_EQ(MovePath(now), "");
    EXPECT_EQ(MovePath(before), "");
    EXPECT_EQ(Reason(before), "");
    EXPECT_EQ(MovePath(nx), "<old/x");
    EXPECT_EQ(MovePath(ox), ">new/x");
}

TEST_F(Moves, FilesUnderAFileAreNeverPaired) {
    KrSyncTreeNode* odd = tj.Add(u"odd");
    SetFile(odd->m_data.m_cur[1], 5, 5); // a file on the right where the left has a folder
    SetFolder(odd->m_data.m_cur[0]);
    // The keys of x and y match, so nothing but the place of x prevents the pair: its parent is a
    // file on the right, where nothing can be moved into it.
    KrSyncTreeNode* now = NewOnLeft(u"x", 1000, 10, odd);
    KrSyncTreeNode* before = GoneOnLeft(u"y", 1000, 10);
    Run();
    EXPECT_EQ(MovePath(now), "");
    EXPECT_EQ(MovePath(before), "");
    EXPECT_FALSE(HasNoFileAncestor(now));
    EXPECT_TRUE(HasNoFileAncestor(before));
}

TEST_F(Moves, NameCaseCopies) {
    // Name-case copies do not depend on move detection; they are found with it switched off.
    tj.job.m_options.DetectMovesAndRenames = false;
    KrSyncTreeNode* n = tj.Add(u"file");
    SetFile(n->m_data.m_cur[0], 1000, 10);
    SetFile(n->m_data.m_cur[1], 1000, 10);
    // The left spells the name "File" while the right has the node's own "file". Time and size
    // agree, so only the spelling has to travel and the file copy becomes a name-case copy.
    n->m_data.m_cur[0].SetText(&KrSideTexts::m_fsName, u"File");
    n->m_data.m_action = COPY_FILE_LTOR;
    KrSyncTreeNode* user = tj.Add(u"other");
    SetFile(user->m_data.m_cur[0], 1000, 10);
    SetFile(user->m_data.m_cur[1], 1000, 10);
    user->m_data.m_cur[1].SetText(&KrSideTexts::m_fsName, u"OTHER");
    // Here the user's choice overrules a conflict. The rewrite has to land on the action in
    // effect, m_userAction, and leave the CONFLICT underneath as it was.
    user->m_data.m_action = CONFLICT;
    user->m_data.m_userAction = COPY_FILE_RTOL;
    KrSyncTreeNode* changed = tj.Add(u"third");
    SetFile(changed->m_data.m_cur[0], 1000, 10);
    // 11 bytes against 10: the contents have to be copied too, so the action stays a file copy.
    SetFile(changed->m_data.m_cur[1], 1000, 11);
    changed->m_data.m_cur[0].SetText(&KrSideTexts::m_fsName, u"Third");
    changed->m_data.m_action = COPY_FILE_LTOR;
    Run();
    EXPECT_EQ(+n->m_data.m_action, +COPY_NAME_CASE_LTOR);
    EXPECT_EQ(+user->m_data.m_userAction, +COPY_NAME_CASE_RTOL);
    EXPECT_EQ(+user->m_data.m_action, +CONFLICT);
    EXPECT_EQ(+changed->m_data.m_action, +COPY_FILE_LTOR) << "the contents differ too";
    // Sides whose sizes mean nothing compare without them.
    tj.job.m_sides[1].m_bNoSize = true;
    // The right's sizes are now ignored, which leaves only the equal times of 1000. The file copy
    // that the first pass kept becomes a name-case copy in this one.
    Run();
    EXPECT_EQ(+changed->m_data.m_action, +COPY_NAME_CASE_LTOR);
}

TEST_F(Moves, CancelMovesBelow) {
    KrSyncTreeNode* now = Folder(u"new", true, false, COPY_FILE_LTOR);
    KrSyncTreeNode* nx = NewOnLeft(u"x", 1000, 10, now);
    KrSyncTreeNode* before = Folder(u"old", false, true, COPY_FILE_LTOR);
    KrSyncTreeNode* ox = GoneOnLeft(u"x", 1000, 10, before);
    Run();
    ASSERT_EQ(MovePath(now), "<old");
    // The second argument goes in and out: it starts as the item itself and is raised until it
    // lies above every partner reached. The folders new and old share only the root, so that is
    // the result. Cancelling from one end clears marks and reasons at both, children included.
    KrSyncTreeNode* common = now;
    KrCancelMovesBelow(now, common);
    for (auto* n : {now, nx, before, ox}) {
        EXPECT_EQ(MovePath(n), "");
        EXPECT_EQ(Reason(n), "");
    }
    EXPECT_EQ(common, tj.Root()) << "the deepest item above both ends";

    // A partner that cannot be found empties the result.
    AssertCatcher asserts;
    KrSyncTreeNode* lost = NewOnLeft(u"lost", 5, 5);
    // The mark is set by hand to a path that is not in the tree. The item's own mark must still be
    // cleared, the result becomes null, and the catcher receives the assertion.
    lost->m_data.m_movePath.Set(u"<nowhere");
    common = lost;
    KrCancelMovesBelow(lost, common);
    EXPECT_EQ(common, nullptr);
    EXPECT_EQ(MovePath(lost), "");
    ASSERT_FALSE(asserts.Reports().empty());
    EXPECT_EQ(asserts.Reports()[0], u"pCommonParentNode");
}

// A changed decision reaches the partners of the moves inside the changed folder: the top
// affected node lies above both ends, and is the node itself when nothing below it moves.
TEST_F(Moves, TopAffectedNodeTakesMovePartnersIn) {
    KrSyncTreeNode* a = Folder(u"a", true, true, NO_COPY);
    KrSyncTreeNode* b = Folder(u"b", true, true, NO_COPY, a);
    // The pair lies in two sibling folders, a/b and a/c, with the key (77 << 32) | 4000. The
    // deepest folder above both ends is a, so asking about b or about the source must lead there.
    KrSyncTreeNode* moved = NewOnLeft(u"doc.txt", 4000, 77, b);
    KrSyncTreeNode* c = Folder(u"c", true, true, NO_COPY, a);
    KrSyncTreeNode* source = GoneOnLeft(u"doc-old.txt", 4000, 77, c);
    KrSyncTreeNode* still = NewOnLeft(u"still.txt", 9000, 5, c);
    Run();
    ASSERT_EQ(MovePath(moved), "<a/c/doc-old.txt");
    EXPECT_EQ(KrFindTopAffectedNode(b), a) << "the folder holding the destination reaches the source";
    EXPECT_EQ(KrFindTopAffectedNode(source), a);
    EXPECT_EQ(KrFindTopAffectedNode(still), still) << "an item that does not move is its own top";

    AssertCatcher asserts;
    // The folder b now contains a move whose partner cannot be found, so no top can be named and
    // the answer is null. A null node gives null too, and the two calls together leave two
    // reports.
    moved->m_data.m_movePath.Set(u"<nowhere/else");
    EXPECT_EQ(KrFindTopAffectedNode(b), nullptr);
    EXPECT_EQ(KrFindTopAffectedNode(nullptr), nullptr);
    EXPECT_EQ(asserts.Reports().size(), 2u);
}

} // namespace
