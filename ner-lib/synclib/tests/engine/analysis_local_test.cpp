// Whole analyses over two local folders changed with coreutils after a first sync: what the
// decision, the move detection, the conflict rules and the safety rules plan, read from the
// action dump and the views, in a separate analysis (run mode 0) and in an analysis for a sync
// that follows unseen (run mode 2). Nothing is carried out.

#include <gtest/gtest.h>

#include "synclib/engine/views.h"
#include "synclib/tests/support/analysis_test_util.h"

namespace {

using synctest::LocalAnalysis;
using Lines = std::vector<std::string>;

// Checks what an analysis plans for small folder pairs: the actions, their reasons, the view
// counts and the log lines. A fixture builds trees that agree and calls Baseline, which records
// them as the last sync; the test then alters files or options, runs Analyze and reads the result.
// Options that need extra data in the saved state, such as checksums, call for another Baseline
// before the files change. The cases run under modes 0 and 2, and automatic conflict resolution
// and the change limit show their effect under 2 only.
constexpr long long kT = 1600000000; // the trees' times: 2020-09-13

class Analysis : public ::testing::TestWithParam<int> {
protected:
    // Two equal trees after their first sync: a.txt, b.txt, docs/d1.txt, docs/d2.txt.
    void SetUp() override {
        // a.txt and b.txt are both five bytes long; their different times are what keeps them
        // apart when moves are looked for by size and time.
        a.Both("a.txt", "alpha", kT);
        a.Both("b.txt", "bravo", kT + 10);
        a.Folders("docs");
        a.Both("docs/d1.txt", "one", kT + 20);
        a.Both("docs/d2.txt", "two two", kT + 30);
        // Must come last: whatever is written after the baseline counts as a change.
        a.Baseline();
    }
    bool Analyze() { return a.Analyze(GetParam()); }
    LocalAnalysis a;
};

// Each test appears twice, with names ending in RunMode0 and RunMode2, so a failure tells which
// mode broke.
INSTANTIATE_TEST_SUITE_P(RunModes, Analysis, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "RunMode" + std::to_string(info.param);
                         });

TEST_P(Analysis, UnchangedTreesPlanNothing) {
    ASSERT_TRUE(Analyze()) << synctest::Utf8(a.sErr);
    EXPECT_EQ(a.Dump(), Lines{});
    EXPECT_EQ(a.View(0), 6u) << "the five items and the state folder";
    EXPECT_EQ(a.View(5), 1u) << "the state folder is excluded";
    EXPECT_EQ(a.View(21), 0u);
    EXPECT_EQ(a.View(23), 0u);
    EXPECT_EQ(a.sink.Progress().back().second, "Analyzed, no changes detected");
}

TEST_P(Analysis, CopiesBothWays) {
    a.File("left/a.txt", "alpha changed", kT + 100);
    a.File("right/new.txt", "new", kT + 200);
    a.Sh({"mkdir", "left/newdir"});
    ASSERT_TRUE(Analyze());
    // The plan is listed by path and not by direction. "->" carries left to right, "<-" right to
    // left.
    EXPECT_EQ(a.Dump(),
              (Lines{"-> Copy File: /a.txt", "<- Copy File: /new.txt", "-> Create Folder: /newdir"}));
    EXPECT_EQ(a.Reason(u"a.txt"), "L:TimeSize<>");
    EXPECT_EQ(a.View(9), 2u) << "the copy and the new folder";
    EXPECT_EQ(a.View(10), 1u);
    EXPECT_EQ(a.View(6), 2u) << "created: new.txt and newdir";
    EXPECT_EQ(a.View(7), 1u) << "overwritten: a.txt";
    // The two actions to the right and the one to the left add up to three: a new folder counts
    // like a file.
    EXPECT_EQ(a.View(21), 3u);
    // The space estimate: a copy through a temporary file needs both files at its peak; both
    // folders lie on one disk, so both sides keep one count.
    EXPECT_EQ(a.job.m_sides[1].m_nSpaceNeeded, 1024);
    EXPECT_EQ(a.job.m_sides[1].m_nSpaceSecond, 1024) << "a.txt replaced in place of its size, new.txt added";
    EXPECT_EQ(a.job.m_sides[0].m_nSpaceNeeded, 1024);
    EXPECT_EQ(a.job.m_sides[0].m_nSpaceSecond, 1024);
}

TEST_P(Analysis, ItemsThatCannotBeSynchronisedAreErrors) {
    // The C++ text holds one backslash, which Linux allows in a file name. The analysis as a whole
    // still succeeds; only this item becomes an error, and it counts among the changes.
    a.File("left/back\\slash.txt", "x", kT + 100);
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"?? ERROR: /back\\slash.txt"}));
    EXPECT_EQ(a.View(3), 1u);
    EXPECT_EQ(a.View(21), 1u);
}

TEST_P(Analysis, DeletionsCopyTheAbsence) {
    a.Sh({"rm", "left/a.txt"});
    a.Sh({"rm", "-r", "right/docs"});
    ASSERT_TRUE(Analyze());
    // "x>" deletes on the right what vanished on the left, "<x" the reverse. A deleted folder
    // lists its files as well, so one deletion to the right and three to the left make the four
    // counted below.
    EXPECT_EQ(a.Dump(), (Lines{"x> Delete File: /a.txt", "<x Delete Folder: /docs",
                               "<x Delete File: /docs/d1.txt", "<x Delete File: /docs/d2.txt"}));
    EXPECT_EQ(a.View(8), 4u);
    EXPECT_EQ(a.View(11), 1u);
    EXPECT_EQ(a.View(12), 3u);
}

// Two seconds of tolerance are for sides that keep times to two seconds (FAT): between two sides
// that keep exact seconds, a file saved again within 2 seconds of the time the last sync recorded,
// with its size kept, is a change all the same.
TEST_P(Analysis, TimesWithinTwoSecondsAreEqualOnlyWhereASideKeepsCoarseTimes) {
    // The changes are +2, +3 and -1 seconds. Between exact sides all three count, and d1.txt is
    // copied to the left although its time went backwards: what matters is the difference from the
    // saved state, not which file is newer. With one coarse side, 2 and 1 are within the tolerance
    // and only the 3 of b.txt is a change.
    const struct {
        const char* what;
        int coarseSide; // -1: neither
        Lines dump;
    } cases[] = {
        {"two sides of exact seconds",
         -1,
         {"-> Copy File: /a.txt", "-> Copy File: /b.txt", "<- Copy File: /docs/d1.txt"}},
        {"a FAT-like left side", 0, {"-> Copy File: /b.txt"}},
        {"a FAT-like right side", 1, {"-> Copy File: /b.txt"}},
    };
    for (const auto& c : cases) {
        // Each case gets its own pair of folders, because the coarse flag has to be set before the
        // baseline is taken. The fixture's trees are not used here.
        LocalAnalysis b;
        b.Both("a.txt", "alpha", kT);
        b.Both("b.txt", "bravo", kT + 10);
        b.Folders("docs");
        b.Both("docs/d1.txt", "one", kT + 20);
        if (c.coarseSide >= 0)
            b.Opts(c.coarseSide).bFatLike = true;
        // One coarse side relaxes the comparison for both: in the last case the right side is
        // coarse, yet the +2 seconds on the left a.txt are forgiven.
        b.Baseline();
        b.Touch("left/a.txt", kT + 2);
        b.Touch("left/b.txt", kT + 10 + 3);
        b.Touch("right/docs/d1.txt", kT + 20 - 1);
        ASSERT_TRUE(b.Analyze(GetParam())) << c.what << ": " << synctest::Utf8(b.sErr);
        EXPECT_EQ(b.Dump(), c.dump) << c.what;
    }
}

TEST_P(Analysis, ModifiedOnBothSides) {
    a.File("left/a.txt", "left version", kT + 100);
    a.File("right/a.txt", "right version!", kT + 200);
    a.job.m_options.AutoResolveConflicts = 3; // the newer wins, where an automatic run may resolve
    ASSERT_TRUE(Analyze());
    // Only mode 2 applies the rule: the right file is 100 seconds newer and wins. Mode 0 leaves
    // the choice to the user, so the same trees end as a conflict.
    if (GetParam() == 2) {
        EXPECT_EQ(a.Dump(), (Lines{"<- Copy File: /a.txt"}));
        EXPECT_EQ(a.View(2), 0u);
        EXPECT_TRUE(a.Logged("Autoresolve the conflict: R wins: /a.txt"));
    } else {
        EXPECT_EQ(a.Dump(), (Lines{"?? CONFLICT: /a.txt"}));
        EXPECT_EQ(a.View(2), 1u);
        EXPECT_EQ(a.Reason(u"a.txt"), "L:TimeSize<>; R:TimeSize<>; Conflict: File Modified on Both Sides");
        EXPECT_FALSE(a.Logged("Autoresolve"));
    }
}

TEST_P(Analysis, NewFilesThatDiffer) {
    // Neither name is in the saved state, so the two sides are compared with each other. The times
    // are equal and the sizes are 4 and 6 bytes, which is enough to differ; the reason carries no
    // "L:" or "R:" part because no side changed against the state.
    a.File("left/n.txt", "mine", kT + 100);
    a.File("right/n.txt", "yours!", kT + 100);
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"?? CONFLICT: /n.txt"}));
    EXPECT_EQ(a.Reason(u"n.txt"), "Conflict: New files that differ");
}

TEST_P(Analysis, EqualNewFilesOnlyUpdateTheState) {
    // The file appears alike on both sides after the baseline. Nothing has to be copied, but the
    // state must learn of it.
    a.Both("same.txt", "same", kT + 100);
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"<> SyncState: /same.txt"}));
    EXPECT_EQ(a.View(19), 1u);
    EXPECT_EQ(a.View(21), 0u) << "a state update is no countable change";
}

TEST_P(Analysis, EqualContentsByChecksumCopyOnlyTheTime) {
    a.job.m_options.CompareMD5crc = true;
    a.Baseline(); // the state learns every file's checksum
    a.File("left/x.txt", "equal", kT + 100);
    // x.txt is new on both sides with times 400 seconds apart. Equal checksums spare the copy, and
    // only the left time is carried over.
    a.File("right/x.txt", "equal", kT + 500);
    a.Touch("left/a.txt", kT + 7200 + 17); // the time moved, the content stayed
    ASSERT_TRUE(Analyze());
    // For a.txt not even the time is copied: the checksum matches the recorded one, so the changed
    // time is merely noted in the state. This needs the second baseline, without which there would
    // be no recorded checksum to compare with.
    EXPECT_EQ(a.Dump(), (Lines{"<> SyncState: /a.txt", "-> CopyTime: /x.txt"}));
    EXPECT_EQ(a.Reason(u"x.txt"), "ModTime<> CheckSum==");
    EXPECT_EQ(a.Reason(u"a.txt"), "L:ModTime<>, CheckSum==; Same File, diff gens");
    EXPECT_EQ(a.View(15), 1u);
}

TEST_P(Analysis, DeletedOnBothSidesOnlyUpdatesTheState) {
    // Both sides agree that the file is gone, so no deletion is planned; only the saved state
    // still lists it and has to be brought up to date.
    a.Sh({"rm", "left/a.txt", "right/a.txt"});
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"<> SyncState: /a.txt"}));
    EXPECT_EQ(a.Reason(u"a.txt"), "Same Deleted, Diff Gens");
}

TEST_P(Analysis, ChangedAttributesCopyOnlyTimesAndAttributes) {
    a.Opts(0).bCompareAttrs = true;
    a.Opts(1).bCompareAttrs = true;
    // Size, time and content stay as they were, so the plan carries the metadata alone and leaves
    // the file's bytes where they are. No second baseline is needed here, unlike for owners and
    // checksums.
    a.Sh({"chmod", "600", "left/a.txt"});
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"-> CopyTime: /a.txt"}));
    EXPECT_EQ(a.Reason(u"a.txt"), "L:Attrs<>; AttrGen");
}

TEST_P(Analysis, ChangedOwnerCopiesOnlyTheMetadata) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    a.Opts(1).bCompareOwner = true; // the left does not compare owners: the decision reads its owner
    a.Baseline();                   // the right's state learns its owners
    a.Sh({"chown", "65534", "right/b.txt"});
    ASSERT_TRUE(Analyze());
    // The change is on the right, so the metadata flows to the left, although that side does not
    // compare owners itself.
    EXPECT_EQ(a.Dump(), (Lines{"<- CopyTime: /b.txt"}));
    EXPECT_EQ(a.Reason(u"b.txt"), "R:Owner<>; OwnerGen");
}

TEST_P(Analysis, RenamesAndMoves) {
    a.Sh({"mv", "left/a.txt", "left/renamed.txt"});
    a.Sh({"mv", "right/b.txt", "right/docs/b.txt"});
    ASSERT_TRUE(Analyze());
    // One move shows as two entries: the old name with ">" and its new place, the new name with
    // "<" and its origin. Each view below therefore counts 2 for a single move, the left one in
    // view 13 and the right one in view 14.
    EXPECT_EQ(a.Dump(), (Lines{"/a.txt Rename: >renamed.txt", "/b.txt Rename: >docs/b.txt",
                               "/docs/b.txt Rename: <b.txt", "/renamed.txt Rename: <a.txt"}));
    EXPECT_EQ(a.Reason(u"renamed.txt"), "Rename from a.txt");
    EXPECT_EQ(a.Reason(u"a.txt"), "Rename to renamed.txt");
    EXPECT_EQ(a.View(13), 2u);
    EXPECT_EQ(a.View(14), 2u);
    EXPECT_EQ(a.View(8), 0u) << "no deletion where a move takes its place";
    EXPECT_EQ(a.View(6), 0u);
}

TEST_P(Analysis, LetterCaseRenameBecomesAMove) {
    // On two sides that tell letter case apart, A.txt and a.txt are separate names, so this is an
    // ordinary move with two entries. The FAT tests at the end show the other outcome.
    a.Sh({"mv", "left/a.txt", "left/A.txt"});
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"/A.txt Rename: <a.txt", "/a.txt Rename: >A.txt"}));
}

TEST_P(Analysis, WholeFolderMove) {
    a.Sh({"mv", "left/docs", "left/papers"});
    ASSERT_TRUE(Analyze());
    // The folder pair carries ">" and "<"; the files below it carry "=", since moving the folder
    // takes them along. Of the six entries only the two folder ones are counted.
    EXPECT_EQ(a.Dump(),
              (Lines{"/docs Rename: >papers", "/docs/d1.txt Rename: =papers/d1.txt",
                     "/docs/d2.txt Rename: =papers/d2.txt", "/papers Rename: <docs",
                     "/papers/d1.txt Rename: =docs/d1.txt", "/papers/d2.txt Rename: =docs/d2.txt"}));
    EXPECT_EQ(a.Reason(u"papers"), "Rename Folder from docs");
    EXPECT_EQ(a.Reason(u"papers/d1.txt"), "parent folder renamed");
    EXPECT_EQ(a.View(13), 2u) << "the folders; their files move with them";
    EXPECT_EQ(a.View(21), 2u);
}

TEST_P(Analysis, AmbiguousPairsStayCopiesAndDeletions) {
    // "cp -p" keeps the time, so both copies match the vanished a.txt in size and time. With two
    // candidates no move can be chosen, and the plan falls back to one deletion and two copies.
    a.Sh({"cp", "-p", "left/a.txt", "left/copy1.txt"});
    a.Sh({"cp", "-p", "left/a.txt", "left/copy2.txt"});
    a.Sh({"rm", "left/a.txt"});
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(),
              (Lines{"x> Delete File: /a.txt", "-> Copy File: /copy1.txt", "-> Copy File: /copy2.txt"}));
    EXPECT_EQ(a.View(13), 0u);
}

TEST_P(Analysis, FolderDeletedWhileAFileInItChanged) {
    a.Sh({"rm", "-r", "right/docs"});
    a.File("left/docs/d1.txt", "one, changed", kT + 300);
    ASSERT_TRUE(Analyze());
    // Carrying out the folder's deletion on the left would lose the edit of d1.txt. The folder
    // therefore becomes a conflict, and so does everything below it, the unchanged d2.txt
    // included.
    EXPECT_EQ(a.Dump(),
              (Lines{"?? CONFLICT: /docs", "?? CONFLICT: /docs/d1.txt", "?? CONFLICT: /docs/d2.txt"}));
    EXPECT_EQ(a.Reason(u"docs/d1.txt"),
              "Sync will delete Folder /docs on Left because it is deleted on Right, File "
              "/docs/d1.txt changed on Left (Vertical Conflict)");
    EXPECT_EQ(a.Reason(u"docs/d2.txt"), "Parent folder conflict propagated down to children")
        << "d2 was deleted on the right with its folder";
    EXPECT_EQ(a.View(2), 3u);
}

TEST_P(Analysis, OneWayJobMakesTheDestinationLikeTheSource) {
    // With direction 1 the left side is the source. The change on the right is no reason to copy
    // back: a.txt is overwritten with the unchanged left file, and the extra file is deleted.
    a.job.m_options.Direction = 1;
    a.File("right/a.txt", "changed on the destination", kT + 100);
    a.File("right/extra.txt", "only here", kT + 100);
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"-> Copy File: /a.txt", "x> Delete File: /extra.txt"}));
}

TEST_P(Analysis, OneWayDeletionsNotPropagated) {
    a.job.m_options.Direction = 1;
    a.job.m_options.PropagateDeletions = false;
    a.Sh({"rm", "left/a.txt"});
    a.Sh({"rm", "-r", "left/docs"});
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), Lines{});
    // The item deleted on the source is excluded instead of being deleted on the destination. The
    // children of docs follow their folder under a reason of their own.
    EXPECT_EQ(a.Reason(u"a.txt"), "excluded: do not propagate deletions");
    EXPECT_EQ(a.Reason(u"docs/d1.txt").find("excluded: child of excluded") != std::string::npos, true);
    // The line counts a.txt and docs, not the two files in docs. The view below counts all four,
    // and the state folder makes five.
    EXPECT_TRUE(a.Logged("Do Not Propagate Deletions: 1-way deletions reverted: 2\n"));
    EXPECT_EQ(a.View(5), 5u) << "the excluded items present on the right, and the state folder";
}

TEST_P(Analysis, TwoWayJobsAlwaysPropagateDeletions) {
    // The switch has meaning for one-way jobs only. Here the direction is left at its default, so
    // the deletion is still planned and a log line says that the switch was ignored.
    a.job.m_options.PropagateDeletions = false;
    a.Sh({"rm", "left/a.txt"});
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"x> Delete File: /a.txt"}));
    EXPECT_TRUE(a.Logged("Do Not Propagate Deletions in 2-way job is not allowed and therefore ignored"));
}

TEST_P(Analysis, ChangeLimitOfAutomaticRuns) {
    a.job.m_options.LimitChanges = true;
    a.job.m_options.LimitChangesPercent = 30;
    for (int i = 0; i < 8; ++i)
        a.Both("more" + std::to_string(i) + ".txt", "x" + std::to_string(i), kT + 40 + i);
    // The eight extra files must be part of the recorded state, or the edits below would count as
    // new files and not as overwrites.
    a.Baseline();
    for (int i = 0; i < 7; ++i)
        a.File("left/more" + std::to_string(i) + ".txt", "changed " + std::to_string(i), kT + 1000 + i);
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.View(0), 14u) << "13 items and the state folder";
    EXPECT_EQ(a.View(21), 7u);
    // Seven of 14 items is 50%, above the limit of 30%. The refusal concerns automatic runs, so
    // under mode 0 neither the log line nor the refused flag may appear, though the count of
    // changes is the same.
    const bool limited = GetParam() == 2;
    EXPECT_EQ(
        a.Logged(
            "50% (7 / 14) files have changed (excluding renames), more than a threshold of 30%. So the job "
            "will not synchronize automatically.\n"),
        limited);
    EXPECT_EQ(a.job.m_bAutoSyncRefused.load(), limited);
}

TEST_P(Analysis, ChangeLimitAllowsFewChanges) {
    a.job.m_options.LimitChanges = true;
    a.job.m_options.LimitChangesPercent = 10;
    // One change among six items is about 16% and so above the 10% limit, but six or fewer changed
    // items are let through whatever their share.
    a.File("left/a.txt", "changed", kT + 100);
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Logged("6 or less items changed, so allow automatic sync\n"), GetParam() == 2);
    EXPECT_FALSE(a.job.m_bAutoSyncRefused.load());
}

TEST_P(Analysis, ChangedContentOfTheSameSizeAndTimeIsFoundByChecksum) {
    a.job.m_options.CompareMD5crc = true;
    a.Baseline();                      // the state learns every file's checksum
    a.File("left/a.txt", "ALPHA", kT); // same size, same time, other bytes
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"-> Copy File: /a.txt"}));
    // Size and time match the state, so without checksums this edit would go unnoticed. The first
    // part of the reason compares the left file with the state, the second compares it with the
    // right file.
    EXPECT_EQ(a.Reason(u"a.txt"), "L:CheckSum<>; Size== ModTime== CheckSum<>");
    EXPECT_TRUE(a.Logged("File Size and ModTime did not change but CheckSum has changed: /a.txt\n"));
}

TEST_P(Analysis, NewFilesAlikeInSizeAndTimeButNotInChecksum) {
    a.job.m_options.CompareMD5crc = true;
    a.Baseline();
    // Both files are new, four bytes long and of one time. Size and time would call them equal;
    // only the checksum shows the conflict.
    a.File("left/n.txt", "mine", kT + 100);
    a.File("right/n.txt", "your", kT + 100);
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"?? CONFLICT: /n.txt"}));
    EXPECT_EQ(a.Reason(u"n.txt"), "Size== ModTime== CheckSum<>; Conflict: New files that differ");
    EXPECT_TRUE(a.Logged("/n.txt: Files are the same per Mod Time but differ per CheckSum\n"));
}

TEST_P(Analysis, BodiesDecideWhereTheyAreCompared) {
    // No second baseline is needed here: bodies are compared between the two sides and not with
    // anything recorded.
    a.job.m_bCompareBodies = true;
    a.File("left/n.txt", "mine", kT + 100);
    a.File("right/n.txt", "your", kT + 100); // alike by size and time
    a.File("left/x.txt", "equal", kT + 100);
    a.File("right/x.txt", "equal", kT + 500); // alike by body
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"?? CONFLICT: /n.txt", "-> CopyTime: /x.txt"}))
        << "the left side can set times, so its time wins";
    EXPECT_EQ(a.Reason(u"n.txt"), "Size== ModTime== Body<>; Conflict: New files that differ");
    EXPECT_EQ(a.Reason(u"x.txt"), "ModTime<> Body==");
    EXPECT_EQ(a.View(2), 1u);
    EXPECT_EQ(a.View(15), 1u);
}

TEST_P(Analysis, FolderDeletedOnTheLeftWhileAFileInItChangedOnTheRight) {
    // The mirror of the case above, with the edit in the second file. It shows that the conflict
    // also reaches d1.txt, which is listed before the changed file.
    a.Sh({"rm", "-r", "left/docs"});
    a.File("right/docs/d2.txt", "two, changed", kT + 300);
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(),
              (Lines{"?? CONFLICT: /docs", "?? CONFLICT: /docs/d1.txt", "?? CONFLICT: /docs/d2.txt"}));
    EXPECT_EQ(a.Reason(u"docs"), "Sync will delete Folder /docs on Right because it is deleted on Left, File "
                                 "/docs/d2.txt changed on Right (Vertical Conflict)");
    EXPECT_EQ(a.Reason(u"docs/d1.txt"), "Parent folder conflict propagated down to children");
}

// A changed file against its deletion, inside a folder the other side deleted: the right side
// wins by the job's rule, yet with RenameLosingFile nothing that exists is deleted. Only an
// analysis for a sync that follows unseen resolves anything.
TEST_P(Analysis, AutomaticResolutionNeverDeletesWithRenameLosingFile) {
    a.job.m_options.AutoResolveConflicts = 2;
    a.job.m_options.RenameLosingFile = true;
    a.Sh({"rm", "-r", "right/docs"});
    a.File("left/docs/d1.txt", "one, changed", kT + 300);
    ASSERT_TRUE(Analyze());
    if (GetParam() == 2) {
        // The right side wins, and its version is the deletion. Since nothing existing may be
        // lost, the decision is turned round: the folder is made again on the right and both files
        // are copied, the unedited d2.txt too.
        EXPECT_EQ(a.Dump(), (Lines{"-> Create Folder: /docs", "-> Copy File: /docs/d1.txt",
                                   "-> Copy File: /docs/d2.txt"}));
        EXPECT_TRUE(a.Logged("Autoresolve the conflict: Reverse Parent delete: /docs\n"));
        EXPECT_TRUE(a.Logged("Autoresolve the conflict: Existing vs delete: /docs/d1.txt\n"));
        EXPECT_EQ(a.View(2), 0u);
    } else {
        EXPECT_EQ(a.Dump(),
                  (Lines{"?? CONFLICT: /docs", "?? CONFLICT: /docs/d1.txt", "?? CONFLICT: /docs/d2.txt"}));
        EXPECT_FALSE(a.Logged("Autoresolve"));
        EXPECT_EQ(a.View(2), 3u);
    }
}

TEST_P(Analysis, WithoutRenameLosingFileTheRuleMayDelete) {
    a.job.m_options.AutoResolveConflicts = 2;
    a.File("left/a.txt", "alpha changed", kT + 100);
    a.Sh({"rm", "right/a.txt"});
    ASSERT_TRUE(Analyze());
    // Here the winning deletion is carried through, and the plan removes the edited left file.
    // Under mode 0 the rule does not act and the conflict remains.
    EXPECT_EQ(a.Dump(), GetParam() == 2 ? Lines{"<x Delete File: /a.txt"} : Lines{"?? CONFLICT: /a.txt"});
}

TEST_P(Analysis, ConflictsStopTheSyncWhenTheJobSaysSo) {
    // Value 4 picks no winner. The conflict stays in the plan in both modes, and under mode 2 the
    // log also says why the job does not sync.
    a.job.m_options.AutoResolveConflicts = 4;
    a.File("left/a.txt", "left version", kT + 100);
    a.File("right/a.txt", "right version!", kT + 200);
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"?? CONFLICT: /a.txt"})) << "a stop resolves nothing";
    EXPECT_EQ(a.Logged("Job 'Decide': Do not Sync because of conflicts: auto-resolved to Stop\n"),
              GetParam() == 2);
}

TEST_P(Analysis, OneWayConflictGoesTheJobsWay) {
    a.job.m_options.Direction = 2;
    a.File("left/a.txt", "left version", kT + 100);
    a.File("right/a.txt", "right version!", kT + 200);
    ASSERT_TRUE(Analyze());
    // Direction 2 makes the right side the source, so it wins without any resolving rule, and in
    // both run modes.
    EXPECT_EQ(a.Dump(), (Lines{"<- Copy File: /a.txt"}));
    EXPECT_EQ(a.Reason(u"a.txt"), "L:TimeSize<>; R:TimeSize<>") << "a one-way conflict carries no tag";
    EXPECT_EQ(a.View(2), 0u);
}

TEST_P(Analysis, OneWayCopyOfAnOlderFileOverANewerOneIsPointedOut) {
    a.job.m_options.Direction = 1;
    // The right b.txt is 890 seconds newer than the left one, and the one-way job still replaces
    // it. The plan is not altered by that; the warning is added to the reason and logged.
    a.File("right/b.txt", "bravo, newer", kT + 900);
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.Dump(), (Lines{"-> Copy File: /b.txt"}));
    EXPECT_EQ(a.Reason(u"b.txt"), "R:TimeSize<>; older file replaces newer file");
    EXPECT_TRUE(a.Logged("/b.txt: R:TimeSize<>; older file replaces newer file\n"));
}

TEST_P(Analysis, FolderWithAChangedFileIsNotMovedAsAWhole) {
    a.Sh({"mv", "left/docs", "left/papers"});
    a.File("left/papers/d1.txt", "one, changed", kT + 300);
    ASSERT_TRUE(Analyze());
    // The edit in d1.txt breaks up the folder move: docs is deleted and papers created. d2.txt
    // still pairs up by itself and is moved, while d1.txt becomes a deletion and a copy.
    EXPECT_EQ(a.Dump(), (Lines{"x> Delete Folder: /docs", "x> Delete File: /docs/d1.txt",
                               "/docs/d2.txt Rename: >papers/d2.txt", "-> Create Folder: /papers",
                               "-> Copy File: /papers/d1.txt", "/papers/d2.txt Rename: <docs/d2.txt"}));
    EXPECT_EQ(a.Reason(u"papers/d2.txt"), "Rename from docs/d2.txt");
    EXPECT_EQ(a.View(13), 2u) << "the file that moved unchanged";
}

// The user's choices on an analysed conflict, as the change tree makes them.
TEST_P(Analysis, UserChoicesAndTheirReverts) {
    a.File("left/a.txt", "left version", kT + 100);
    a.File("right/a.txt", "right version!", kT + 200);
    ASSERT_TRUE(Analyze());
    KrSyncTreeNode* item = a.Node(u"a.txt");
    ASSERT_NE(item, nullptr);
    // The user's choice is stored beside the analysis's decision and does not replace it, which is
    // why it can be taken back later on.
    ApplyUserAction(item, a.job, nullptr, KR_REQUEST_RIGHT_WINS);
    EXPECT_EQ(KrChosenAction(item), COPY_FILE_RTOL);
    EXPECT_TRUE(a.Logged("=== User Changed Action from 'CONFLICT' to 'COPY_FILE_RTOL' on item /a.txt\n"));
    // The counts date from the analysis, so they have to be computed again before the views can
    // show the user's choice.
    KrRecomputeViewCounts(a.job, 1);
    EXPECT_EQ(a.View(2), 0u);
    EXPECT_EQ(a.View(1), 1u) << "the Changes view looks at the decision only";
    EXPECT_EQ(a.View(10), 1u);
    ApplyUserAction(item, a.job, nullptr, KR_REQUEST_NO_COPY);
    EXPECT_EQ(KrChosenAction(item), CONFLICT) << "no copy for a conflict only clears the choice";
    // Works over the whole tree. The choice was cleared just before, so the item is an open
    // conflict again and the rule can settle it: kT + 200 on the right beats kT + 100 on the left.
    EXPECT_TRUE(ResolveConflictsByUser(a.job.GetTree(), a.job, nullptr, KR_RESOLVE_NEWER_WINS));
    EXPECT_EQ(KrChosenAction(item), COPY_FILE_RTOL) << "the right file is the newer";
    // Asking for the action the analysis had decided on counts as a revert: it is logged as such,
    // and the item goes back to having no choice of its own.
    ApplyUserAction(item, a.job, nullptr, CONFLICT);
    EXPECT_TRUE(a.Logged("=== User Reverts Action from 'COPY_FILE_RTOL' to 'CONFLICT' on item /a.txt\n"));
    EXPECT_EQ(item->m_data.m_userAction, USESYSTEM);
}

// A conflict the user resolved before the sync is carried out by it: the run that follows
// leaves no conflict, and its end must not report the one the analysis counted.
TEST_P(Analysis, AConflictResolvedBeforeTheSyncIsNoConflictOfTheRun) {
    a.File("left/a.txt", "left version", kT + 100);
    a.File("right/a.txt", "right version!", kT + 200);
    ASSERT_TRUE(Analyze());
    ASSERT_EQ(a.job.m_nConflicts.load(), 1u);
    KrSyncTreeNode* item = a.Node(u"a.txt");
    ASSERT_NE(item, nullptr);
    ApplyUserAction(item, a.job, nullptr, KR_REQUEST_LEFT_WINS);
    // The same job object turns from analysing to syncing and still holds the analysis's count of
    // 1 when the run starts. The run has to bring that count to 0 itself.
    a.job.m_bAnalyze = false;
    a.job.m_bSync = true;
    a.job.m_nRunMode = 1;
    a.sink.m_bAllowSync = true;
    ASSERT_TRUE(KrRunWorker_Regular(&a.job, CJobFilters(), a.eErr, a.sErr)) << synctest::Utf8(a.sErr);
    EXPECT_EQ(a.job.m_nConflicts.load(), 0u);
}

TEST_P(Analysis, ChangeLimitAllowsWhereMostFilesAreNew) {
    a.job.m_options.LimitChanges = true;
    a.job.m_options.LimitChangesPercent = 30;
    a.Sh({"rm", "-r", "left/docs", "right/docs", "left/b.txt", "right/b.txt"});
    // Records the smaller trees; without it the removals above would still be open differences
    // from the state.
    a.Baseline();
    for (int i = 0; i < 10; ++i)
        a.File("left/new" + std::to_string(i) + ".txt", "new", kT + 100 + i);
    // Ten changes among 12 items is 83%, far over the 30% limit and more than six items, so
    // neither the share nor the small-count rule lets them through. They pass because nothing is
    // overwritten or deleted.
    ASSERT_TRUE(Analyze());
    EXPECT_EQ(a.View(0), 12u) << "a.txt, the state folder and ten new files";
    EXPECT_EQ(a.View(6), 10u);
    EXPECT_EQ(a.Logged("Most files are new (no overwrites or deletes), so allow automatic sync\n"),
              GetParam() == 2);
    EXPECT_FALSE(a.job.m_bAutoSyncRefused.load());
}

// Twelve more files, in sync, for the time-shift votes.
class TimeShiftAnalysis : public Analysis {
protected:
    void SetUp() override {
        // Written before the base SetUp runs, since that one ends with the baseline. Together with
        // its four files this gives the 16 files that the percentages below refer to.
        for (int i = 0; i < 12; ++i)
            a.Both("t" + std::to_string(i) + ".txt", "file " + std::to_string(i), kT + 1000 + i);
        Analysis::SetUp();
    }
    // Sets times counted from the original ones, so a second call replaces the first shift and
    // does not add to it. Contents and the right side stay untouched.
    void ShiftLeft(int n, long long by) {
        for (int i = 0; i < n; ++i)
            a.Touch("left/t" + std::to_string(i) + ".txt", kT + 1000 + i + by);
    }
};

// The derived fixture is a suite of its own for the test framework and needs its own
// instantiation; the one for Analysis does not cover it.
INSTANTIATE_TEST_SUITE_P(RunModes, TimeShiftAnalysis, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "RunMode" + std::to_string(info.param);
                         });

TEST_P(TimeShiftAnalysis, OneHourOnAFatLikeSideIsCured) {
    a.Opts(0).bFatLike = true;
    // Twelve of 16 files moved by the same hour, which is 75%. On a coarse side this is taken for
    // a clock change, so the files count as unchanged and only their recorded times are renewed.
    ShiftLeft(12, 3600);
    ASSERT_TRUE(Analyze());
    EXPECT_TRUE(
        a.Logged("L: Old-New Time Shift of 1 hours detected for 75% (12/16) of files. Decided: No Change on "
                 "this side\n"))
        << a.Log();
    EXPECT_EQ(a.View(9), 0u) << "no file is copied";
    EXPECT_EQ(a.View(19), 12u) << "their saved state is rewritten";
    EXPECT_EQ(a.Reason(u"t0.txt"), "L:TS-cured; Same File, diff gens");
}

TEST_P(TimeShiftAnalysis, OneHourOnAPlainSideIsAChange) {
    ShiftLeft(12, 3600);
    ASSERT_TRUE(Analyze());
    // The vote comes out the same as on a coarse side, but it is not acted upon: the side keeps
    // exact times, so all twelve files are copied.
    EXPECT_TRUE(a.Logged("L: Old-New Time Shift of 1 hours detected for 75% (12/16) of files."))
        << "the vote is logged whatever the side";
    EXPECT_EQ(a.View(9), 12u);
    EXPECT_EQ(a.Reason(u"t0.txt"), "L:TimeSize<>");
}

TEST_P(TimeShiftAnalysis, TooFewShiftedFilesAreChanges) {
    a.Opts(0).bFatLike = true;
    // One second over the hour still counts as an hour, as the log line shows. Two files are too
    // few for a shift, though, so both are copied as changed.
    ShiftLeft(2, 3601);
    ASSERT_TRUE(Analyze());
    EXPECT_TRUE(a.Logged("New-Old Time Shift of 1 hours at 2 files: drop because not enough files\n"));
    EXPECT_EQ(a.Dump(), (Lines{"-> Copy File: /t0.txt", "-> Copy File: /t1.txt"}));
}

TEST_P(TimeShiftAnalysis, JustOutsideTheHourIsNoShift) {
    a.Opts(0).bFatLike = true;
    // Three seconds over the hour is beyond the tolerance. The files cast no vote at all, and even
    // twelve of them are plain changes.
    ShiftLeft(12, 3603);
    ASSERT_TRUE(Analyze());
    EXPECT_FALSE(a.Logged("Old-New Time Shift"));
    EXPECT_EQ(a.View(9), 12u);
}

TEST_P(TimeShiftAnalysis, ShiftedOnBothSidesAlike) {
    // The clock of both sides moved: each side votes and cures its own files.
    a.Opts(0).bFatLike = true;
    a.Opts(1).bFatLike = true;
    for (int i = 0; i < 12; ++i) {
        a.Touch("left/t" + std::to_string(i) + ".txt", kT + 1000 + i - 3600);
        a.Touch("right/t" + std::to_string(i) + ".txt", kT + 1000 + i - 3600);
    }
    ASSERT_TRUE(Analyze());
    EXPECT_TRUE(a.Logged("L: Old-New Time Shift of -1 hours detected"));
    EXPECT_TRUE(a.Logged("R: Old-New Time Shift of -1 hours detected"));
    // Each side is cured against its own recorded times, so no change is left, although every
    // shifted file has a new time on both sides.
    EXPECT_EQ(a.View(21), 0u);
}

TEST_P(TimeShiftAnalysis, ThreeFilesAreEnoughWhereTheyAreATenth) {
    // Sixteen files are examined: three that share an hour, less two seconds, are enough.
    a.Opts(0).bFatLike = true;
    // A difference of 3598 seconds still passes for an hour. Three of 16 is 18.75%, which the log
    // cuts to 18.
    for (int i = 0; i < 3; ++i)
        a.Touch("left/t" + std::to_string(i) + ".txt", kT + 1000 + i - 3598);
    ASSERT_TRUE(Analyze());
    EXPECT_TRUE(a.Logged("L: Old-New Time Shift of -1 hours detected for 18% (3/16) of files."));
    EXPECT_EQ(a.View(21), 0u);
    EXPECT_EQ(a.Reason(u"t2.txt"), "L:TS-cured; Same File, diff gens");
}

TEST_P(TimeShiftAnalysis, ShiftsOfADayOrMoreAreChangesWithoutALine) {
    a.Opts(0).bFatLike = true;
    // Twelve files would be plenty for a vote, but a shift of 25 hours is not considered: no line
    // is logged and each file is copied.
    ShiftLeft(12, 25 * 3600);
    ASSERT_TRUE(Analyze());
    EXPECT_FALSE(a.Logged("Time Shift of 25 hours"));
    EXPECT_EQ(a.View(9), 12u);
}

TEST_P(TimeShiftAnalysis, AShiftedFileWhoseSizeChangedIsAChange) {
    a.Opts(0).bFatLike = true;
    ShiftLeft(12, 3600);
    // Written after the shift, so t11.txt has the shifted time but a new size. It drops out of the
    // vote, leaving 11 of 16, which is logged as 68%, and it is the only file copied.
    a.File("left/t11.txt", "file 11 grew", kT + 1000 + 11 + 3600);
    ASSERT_TRUE(Analyze());
    EXPECT_TRUE(a.Logged("L: Old-New Time Shift of 1 hours detected for 68% (11/16) of files."));
    EXPECT_EQ(a.View(9), 1u);
    EXPECT_EQ(a.View(19), 11u) << "the cured files only get their state rewritten";
    EXPECT_EQ(a.Reason(u"t11.txt"), "L:TimeSize<>");
}

} // namespace

// A FAT image loop-mounted as the right side: times kept to two seconds, names that fold case.
class FatAnalysis : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so without root or a mounted
        // image these cases are reported as skipped and not as failed.
        if (::geteuid() != 0)
            GTEST_SKIP() << "the FAT cases need root to loop-mount an image";
        std::string why;
        if (!a.MountFat("fat", why))
            GTEST_SKIP() << "the FAT cases are not checked: " << why;
        // The right side has to point at the mounted image before the baseline, or the state would
        // describe the wrong folder.
        a.job.m_options.Side2.m_Eff_Conn.m_sUrl = localtest::W("file://" + a.Path("fat"));
        a.Sh({"mkdir", "-p", a.Path("fat/_krdata_")});
        for (int i = 0; i < 12; ++i) {
            const std::string name = "f" + std::to_string(i) + ".txt";
            // kT is even, so every file gets an odd second. FAT stores even seconds only, and the
            // copied file therefore ends up a second away from its left counterpart.
            a.File("left/" + name, "file " + std::to_string(i), kT + 1 + 2 * i); // odd seconds
            a.Sh({"cp", "-p", a.Path("left/" + name), a.Path("fat/" + name)});
        }
        a.Baseline();
    }
    LocalAnalysis a;
};

INSTANTIATE_TEST_SUITE_P(RunModes, FatAnalysis, ::testing::Values(0, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return "RunMode" + std::to_string(info.param);
                         });

TEST_P(FatAnalysis, RoundedTimesAreEqual) {
    ASSERT_TRUE(a.Analyze(GetParam()));
    // The rounding alone must not look like a change, neither between the two sides nor against
    // the recorded state.
    EXPECT_EQ(a.Dump(), Lines{});
}

TEST_P(FatAnalysis, AnHourShiftOnTheFatSideIsCured) {
    // Shifts the right files by an hour from their left times. These are odd seconds again, so
    // what FAT keeps is an hour give or take the rounding, and the vote has to allow for that.
    for (int i = 0; i < 12; ++i)
        a.Sh({"touch", "-d", "@" + std::to_string(kT + 1 + 2 * i + 3600),
              a.Path("fat/f" + std::to_string(i) + ".txt")});
    ASSERT_TRUE(a.Analyze(GetParam()));
    EXPECT_TRUE(a.Logged("R: Old-New Time Shift of 1 hours detected"));
    EXPECT_EQ(a.View(21), 0u);
    EXPECT_EQ(a.Reason(u"f0.txt"), "R:TS-cured; Same File, diff gens");
}

TEST_P(FatAnalysis, LetterCaseAgainstAFatSideIsANameCaseCopy) {
    a.Sh({"mv", a.Path("left/f0.txt"), a.Path("left/F0.txt")});
    ASSERT_TRUE(a.Analyze(GetParam()));
    // The FAT side treats F0.txt and f0.txt as one name, so there is one item whose spelling is to
    // be corrected, where two case-sensitive sides would give a move with two entries.
    EXPECT_EQ(a.Dump(), (Lines{"-> NameCase: /F0.txt"}));
    EXPECT_EQ(a.View(17), 1u);
}
