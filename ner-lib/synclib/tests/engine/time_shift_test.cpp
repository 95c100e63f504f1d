// The time-shift vote: candidates of whole-hour and rounding shifts, the thresholds that accept
// or drop a shift, and the cure on the sides whose times may shift.

#include <gtest/gtest.h>

#include "krfilesys/tests/support/mem_filesys.h"
#include "synclib/engine/time-shift.h"
#include "synclib/tests/support/tree_test_util.h"

namespace {

using namespace synctest;

// Up to two seconds either side of a whole hour still count, so 3598 and 3602 are one hour while
// 3597 and 3603 are none. A difference near zero is no shift at all.
TEST(TimeShift, WholeHourMatch) {
    const struct {
        int64_t diff;
        bool match;
        int hours;
    } cases[] = {
        {3600, true, 1},  {3601, true, 1},   {3602, true, 1},   {3603, false, 0},  {3598, true, 1},
        {3597, false, 0}, {-3600, true, -1}, {-3602, true, -1}, {-3603, false, 0}, {7200, true, 2},
        {2, false, 0},    {-2, false, 0},    {0, false, 0},     {1800, false, 0},  {86400, true, 24},
    };
    for (const auto& c : cases) {
        // 99 is a start value that no case expects, so hours left unset on a match would show.
        int h = 99;
        const uint32_t saved = 100000000;
        // The sum is formed in 64 bits and then narrowed. The saved time is large enough that the
        // negative differences do not wrap.
        EXPECT_EQ(IsWholeHourShift(static_cast<uint32_t>(saved + c.diff), saved, h), c.match) << c.diff;
        if (c.match) {
            EXPECT_EQ(h, c.hours) << c.diff;
        }
    }
}

// A key packs hours and type into one number, and both must come back unchanged. Negative hours
// get their own checks because C++ division cuts towards zero, which could lose an hour.
TEST(TimeShift, Keys) {
    EXPECT_EQ(KrTimeShiftKey(1, 0), 4);
    EXPECT_EQ(KrTimeShiftKey(0, 0), 0) << "type 0 with zero hours is no candidate";
    EXPECT_EQ(KrTimeShiftKeyHours(KrTimeShiftKey(-1, 2)), -1);
    EXPECT_EQ(KrTimeShiftKeyType(KrTimeShiftKey(-1, 2)), 2);
    EXPECT_EQ(KrTimeShiftKeyHours(KrTimeShiftKey(7999, 3)), 7999);
    EXPECT_EQ(KrTimeShiftKeyHours(KrTimeShiftKey(-7999, 1)), -7999);
}

// With capability 35 alone a side keeps times exactly. Any one of these makes it a side whose
// times may shift: a FAT-like folder option, capability 33 or 38, or the lack of 35. Without a
// file system the answer is no.
TEST(TimeShift, MayShiftTimes) {
    fstest::MemConfig exact;
    exact.boolProps[35] = true;
    fstest::MemFileSys plain(exact);
    EXPECT_FALSE(MayShiftTimes(&plain));
    KrFolderOptions fat;
    fat.bFatLike = true;
    EXPECT_TRUE(MayShiftTimes(&plain, &fat));
    // Each capability is added to the exact configuration by itself, so neither can hide behind
    // the other.
    for (int id : {33, 38}) {
        fstest::MemConfig c = exact;
        c.boolProps[id] = true;
        fstest::MemFileSys fs(c);
        EXPECT_TRUE(MayShiftTimes(&fs)) << id;
    }
    fstest::MemFileSys cannotSet{fstest::MemConfig()};
    EXPECT_TRUE(MayShiftTimes(&cannotSet));
    EXPECT_FALSE(MayShiftTimes(nullptr));
}

// A left side of files, each with a saved history, whose times moved as a test says.
class TimeShiftVote : public ::testing::Test {
protected:
    TimeShiftVote() : m_fs(Config(false)) {}
    // Static, so that the constructor can use it for m_fs and a test can build further file
    // systems from it.
    static fstest::MemConfig Config(bool bRounded) {
        fstest::MemConfig c;
        c.boolProps[35] = true;
        c.boolProps[38] = bRounded;
        return c;
    }
    // Changes the configuration of the existing object, so it has to come before Detect, which
    // passes that same object on.
    void UseFileSystem(const fstest::MemConfig& c) { m_fs.Config() = c; }
    // n files moved by shift seconds (same size), named prefix + number.
    std::vector<KrSyncTreeNode*> Files(int n, int64_t shift, const char* prefix = "f",
                                       uint32_t saved = 1700000000, KrSyncTreeNode* parent = nullptr) {
        std::vector<KrSyncTreeNode*> v;
        for (int i = 0; i < n; ++i) {
            // The number runs on across calls, so a second batch with the same prefix gets new
            // names instead of meeting the first batch's nodes.
            CStringW name(prefix);
            name.AppendFormat(u"%d", m_nNext++);
            KrSyncTreeNode* f = t.Add(name.GetString(), parent);
            SetGens(f, 0, {100});
            // Both records get size 10. Only the time differs, which a file needs to be a
            // candidate for a shift.
            SetFile(f->m_data.m_cur[0], static_cast<uint32_t>(saved + shift), 10);
            SetFile(f->m_data.m_saved[0], saved, 10);
            v.push_back(f);
        }
        return v;
    }
    int Detect() {
        // Starts at -1, so a count that was never written differs from a count of zero.
        int changed = -1;
        DetectTimeShifts(t.Root(), t.job, 0, &m_fs, changed);
        return changed;
    }
    TreeJob t;
    fstest::MemFileSys m_fs;
    int m_nNext = 0;
};

TEST_F(TimeShiftVote, AllFilesOneHourOnAPlainSide) {
    // A shift can be detected and logged without being cured: the files keep their requests and
    // count as changed.
    auto files = Files(100, 3600);
    EXPECT_EQ(Detect(), 100) << "no cure on a side that sets times exactly: every file changed";
    EXPECT_TRUE(t.Logged("L: Old-New Time Shift of 1 hours detected for 100% (100/100) of files. Decided: "
                         "No Change on this side\n"));
    for (auto* f : files) {
        EXPECT_TRUE(Requested(f, 0));
        EXPECT_EQ(Reason(f), "L:TimeSize<>");
    }
}

TEST_F(TimeShiftVote, AllFilesOneHourOnAFatLikeSide) {
    t.job.m_options.Side1.m_Eff_Opts.bFatLike = true;
    // The two extra seconds lie within the tolerance, so these still vote for one hour. 100 of 101
    // files is logged as 99%.
    auto files = Files(100, 3600 + 2);
    auto ordinary = Files(1, 50); // an ordinary change among them
    // The count is of files found changed before the cure, so the 100 cured ones are in it.
    EXPECT_EQ(Detect(), 101);
    EXPECT_TRUE(t.Logged("L: Old-New Time Shift of 1 hours detected for 99% (100/101) of files."));
    // A cured file is not copied, but its state is marked for update and its compare time is set
    // back to the saved one.
    for (auto* f : files) {
        EXPECT_FALSE(Requested(f, 0));
        EXPECT_TRUE(StateUpdate(f, 0));
        EXPECT_EQ(Reason(f), "L:TS-cured");
        EXPECT_EQ(f->m_data.m_cur[0].m_cmpTime, 1700000000u);
    }
    EXPECT_TRUE(Requested(ordinary[0], 0));
    EXPECT_EQ(Reason(ordinary[0]), "L:TimeSize<>");
}

// The cases fit this rule: ten files are enough at any share, and three to nine need at least 10%
// of the files. So 3 of 30 passes, 9 of 91 (9.89%) does not, and 2 of 10 is too few despite its
// 20%.
TEST_F(TimeShiftVote, ThresholdsOfWholeHourShifts) {
    const struct {
        int shifted, total;
        bool accepted;
    } cases[] = {{2, 100, false}, {5, 100, false}, {5, 40, true},   {3, 30, true},
                 {2, 10, false},  {9, 91, false},  {10, 1000, true}};
    for (const auto& c : cases) {
        // A tree and log of its own for each case; with a shared one, files and log lines of
        // earlier cases would count too.
        TreeJob job;
        fstest::MemFileSys fs(Config(false));
        for (int i = 0; i < c.total; ++i) {
            CStringW name;
            name.Format(u"f%d", i);
            KrSyncTreeNode* f = job.Add(name.GetString());
            const uint32_t saved = 1700000000;
            SetFile(f->m_data.m_cur[0], i < c.shifted ? saved + 3600 : saved, 10);
            SetFile(f->m_data.m_saved[0], saved, 10);
        }
        int changed = 0;
        DetectTimeShifts(job.Root(), job.job, 0, &fs, changed);
        EXPECT_EQ(job.Logged("Old-New Time Shift of 1 hours detected"), c.accepted)
            << c.shifted << "/" << c.total;
        // The drop line must appear exactly when the shift is not accepted, so each case is
        // checked from both sides.
        CStringW drop;
        drop.Format(u"New-Old Time Shift of 1 hours at %d files: drop because not enough files\n", c.shifted);
        EXPECT_EQ(job.Logged(Utf8(drop)), !c.accepted) << c.shifted << "/" << c.total;
    }
}

// 30 of 30 files would pass any threshold, and the FAT-like side would allow a cure, so the
// refusal comes from the 25 hours alone. The candidate line is still logged.
TEST_F(TimeShiftVote, ShiftsOfADayOrMoreAreNeverAccepted) {
    t.job.m_options.Side1.m_Eff_Opts.bFatLike = true;
    auto files = Files(30, 25 * 3600);
    Detect();
    EXPECT_FALSE(t.Logged("Time Shift of 25 hours detected"));
    EXPECT_FALSE(t.Logged("drop because not enough files")) << "dropped without a line";
    EXPECT_TRUE(t.Logged("Candidate New-Old WholeHour TS of 25 hr: /f0\n"));
    for (auto* f : files)
        EXPECT_TRUE(Requested(f, 0));
}

// Two seconds either way count as equal, three as a change. The 12 changed files are the one at 3
// seconds, the ten at 3601 and the one at 3603.
TEST_F(TimeShiftVote, TwoSecondEqualityAndItsEdge) {
    t.job.m_options.Side1.m_Eff_Opts.bFatLike = true;
    auto jitter = Files(1, 2);
    auto back = Files(1, -2);
    auto edge = Files(1, 3);
    auto oneHourPlus1 = Files(10, 3601);
    auto oneHourPlus3 = Files(1, 3603);
    EXPECT_EQ(Detect(), 12);
    EXPECT_FALSE(Requested(jitter[0], 0));
    EXPECT_EQ(jitter[0]->m_data.m_cur[0].m_cmpTime, 1700000000u) << "jitter keeps the saved time";
    EXPECT_FALSE(Requested(back[0], 0));
    EXPECT_TRUE(Requested(edge[0], 0));
    for (auto* f : oneHourPlus1)
        EXPECT_EQ(Reason(f), "L:TS-cured");
    EXPECT_TRUE(Requested(oneHourPlus3[0], 0)) << "3603 s is no one-hour candidate";
    EXPECT_EQ(oneHourPlus3[0]->GetShiftKey(0), 0);
}

// Twelve files off by exactly one hour would be accepted, but a new size means new content, so
// they must not vote and must stay changed.
TEST_F(TimeShiftVote, ChangedSizeGivesNoCandidate) {
    t.job.m_options.Side1.m_Eff_Opts.bFatLike = true;
    auto files = Files(12, 3600);
    for (auto* f : files)
        f->m_data.m_cur[0].SetSize(11);
    Detect();
    EXPECT_FALSE(t.Logged("Candidate"));
    for (auto* f : files)
        EXPECT_EQ(Reason(f), "L:TimeSize<>");
}

TEST_F(TimeShiftVote, RoundedListingsOfAnFtpSide) {
    UseFileSystem(Config(true));
    // Saved 10:15:00, listed 11:15:42: no whole hour, but an hour once rounded to the minute.
    const uint32_t saved = 1700000100; // a whole minute
    // The case depends on a saved time without seconds. 3642 is 42 seconds past the hour, beyond
    // the tolerance of two, and gives 3600 only after rounding down to the minute.
    ASSERT_EQ(saved % 60, 0u);
    auto files = Files(3, 3642, "r", saved);
    Detect();
    EXPECT_TRUE(t.Logged("Candidate New-Old OldMinRoundNewExact TS of 1 hr: /r0\n"));
    EXPECT_FALSE(t.Logged("WholeHour"));
    EXPECT_TRUE(t.Logged("L: Old-New Rounding Time Shift of 1 hours (type 1) detected for 100% (3/3) files. "
                         "Decided: No Change on this side\n"));
    for (auto* f : files)
        EXPECT_EQ(Reason(f), "L:TS-cured") << "a side that lists rounded times may shift";
}

// 3 of 203 is under 2% and would be dropped for a whole-hour shift. The unchanged files raise the
// total but cast no vote. Zero hours is a valid candidate here because the type is not 0, so the
// key is not 0 either.
TEST_F(TimeShiftVote, RoundingByZeroHoursNeedsOnlyThreeFiles) {
    UseFileSystem(Config(true));
    const uint32_t saved = 1700000100;
    auto rounded = Files(3, 42, "r", saved); // listed with seconds, saved on the minute
    Files(200, 0, "u", saved);               // unchanged
    Detect();
    EXPECT_TRUE(t.Logged("Rounding Time Shift of 0 hours (type 1) detected for 1% (3/203) files."));
    for (auto* f : rounded)
        EXPECT_EQ(Reason(f), "L:TS-cured");
}

// 42 seconds is neither equal within two seconds nor near a whole hour, so without rounding
// candidates these stay ordinary changes, even on a side that may shift.
TEST_F(TimeShiftVote, RoundingCandidatesAreDroppedWhereTheSideDoesNotRound) {
    const uint32_t saved = 1700000100;
    auto files = Files(5, 42, "r", saved);
    t.job.m_options.Side1.m_Eff_Opts.bFatLike = true; // may shift, but lists exact times
    Detect();
    EXPECT_FALSE(t.Logged("Candidate")) << "no rounding candidates without capability 38";
    for (auto* f : files)
        EXPECT_TRUE(Requested(f, 0));
}

TEST_F(TimeShiftVote, DayRounding) {
    UseFileSystem(Config(true));
    // A listing that gives only the day: new time at midnight, saved time during that day.
    const uint32_t day = 1700006400; // a multiple of 86400
    ASSERT_EQ(day % 86400, 0u);
    // The shift takes away just the 5 hours and 17 seconds that the saved time lies after
    // midnight, so the current time is the start of the day. The 17 seconds keep it from passing
    // as a shift of -5 whole hours.
    auto files = Files(3, -5 * 3600 - 17, "d", day + 5 * 3600 + 17);
    Detect();
    EXPECT_TRUE(t.Logged("Candidate New-Old NewDayRoundOldExact TS of 0 hr: /d0\n"));
    EXPECT_TRUE(t.Logged("(type 3) detected for 100% (3/3) files."));
}

// 8000 hours is the first value left out; 7999 still gives a candidate line, in step with the
// largest hours tried in a key.
TEST_F(TimeShiftVote, HugeShiftsAreIgnored) {
    t.job.m_options.Side1.m_Eff_Opts.bFatLike = true;
    Files(20, int64_t(8000) * 3600);
    Files(20, int64_t(7999) * 3600, "g");
    Detect();
    EXPECT_FALSE(t.Logged("TS of 8000 hr"));
    EXPECT_TRUE(t.Logged("TS of 7999 hr"));
}

// The mark works on the item itself and is not passed down. Folder and file "e" are left out,
// while the three unmarked files in the folder are examined and vote.
TEST_F(TimeShiftVote, ExcludedItemsNeitherCountNorVote) {
    t.job.m_options.Side1.m_Eff_Opts.bFatLike = true;
    KrSyncTreeNode* folder = t.Add(u"x");
    folder->m_data.m_marks |= KR_MARK_EXCLUDED;
    KrSyncTreeNode* excludedFile = t.Add(u"e");
    excludedFile->m_data.m_marks |= KR_MARK_EXCLUDED;
    SetFile(excludedFile->m_data.m_cur[0], 1700003600, 10);
    SetFile(excludedFile->m_data.m_saved[0], 1700000000, 10);
    auto inside = Files(3, 3600, "f", 1700000000, folder);
    KrTimeShiftVotes votes;
    int examined = 0;
    // Collects directly instead of through Detect, so that the votes and the number of examined
    // files can be read.
    CollectTimeShiftCandidates(t.Root(), t.job, 0, &m_fs, votes, examined);
    EXPECT_EQ(examined, 3) << "the children of an excluded folder are examined";
    EXPECT_EQ(votes[KrTimeShiftKey(1, 0)], 3);
    EXPECT_EQ(excludedFile->GetShiftKey(0), 0);
}

// A file without a saved record counts as changed, but there is no old time to form a shift from.
TEST_F(TimeShiftVote, NothingToVoteOn) {
    KrSyncTreeNode* n = t.Add(u"new");
    SetFile(n->m_data.m_cur[0], 1700000000, 1);
    EXPECT_EQ(Detect(), 1);
    EXPECT_FALSE(t.Logged("Time Shift"));
    EXPECT_FALSE(t.Logged("Candidate"));
}

// The count goes from -1 to 0, so it is written even though nothing is compared, and the 50
// seconds raise no request.
TEST_F(TimeShiftVote, ASideWithoutAFileSystemIsNotCompared) {
    auto files = Files(1, 50);
    int changed = -1;
    DetectTimeShifts(t.Root(), t.job, 0, nullptr, changed);
    EXPECT_EQ(changed, 0);
    EXPECT_FALSE(Requested(files[0], 0));
}

// Files and Detect work on side 0, so the records of side 1 are filled in by hand. Times 7200
// seconds back give -2 hours under the letter R.
TEST_F(TimeShiftVote, RightSideLetter) {
    for (int i = 0; i < 10; ++i) {
        CStringW name;
        name.Format(u"f%d", i);
        KrSyncTreeNode* f = t.Add(name.GetString());
        SetFile(f->m_data.m_cur[1], 1700000000 - 7200, 10);
        SetFile(f->m_data.m_saved[1], 1700000000, 10);
    }
    int changed = 0;
    DetectTimeShifts(t.Root(), t.job, 1, &m_fs, changed);
    EXPECT_TRUE(t.Logged("R: Old-New Time Shift of -2 hours detected for 100% (10/10) of files."));
}

} // namespace
