// The adjustment of a job's options to the two connected file systems, driven by file systems
// with chosen answers: each option switched off with its line, the notes of the slow comparison
// modes, and the refusals.

#include <gtest/gtest.h>

#include "synclib/engine/sync-job.h"
#include "synclib/tests/support/engine_test_util.h"

namespace {

using synctest::MemPrototypes;
using synctest::RecordingSink;
using synctest::Utf8;

// Connects both sides of the job (their prototypes answer as given) and adjusts.
class Adjust : public ::testing::Test {
protected:
    // An ASSERT in a helper returns from the helper alone: if connecting fails, the failure is
    // recorded but the calling test still runs on. The job's options are not reset here, so what
    // an earlier adjustment switched off stays off.
    void Prepare(const std::map<int, bool>& left, const std::map<int, bool>& right,
                 const std::map<int, int>& ints = {}) {
        // Plain assignment would build the new prototypes while the old ones still exist;
        // resetting first makes the old destructor run before the new constructor.
        m_prototypes.reset();
        m_prototypes = std::make_unique<MemPrototypes>(left, right, ints);
        m_job.SetProgress(&m_sink);
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = u"meml://left";
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"memr://right";
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(m_job.ReconnectSides(m_ctx.m_fs, true, e, t)) << Utf8(t);
        // Drops whatever connecting recorded, so that the tests can compare Lines() with the
        // adjustment's own output.
        m_sink.ClearRecords();
    }
    // Clears the error code and text first, so that a test adjusting twice never reads the first
    // call's refusal as the second's.
    bool AdjustNow() {
        m_eErr = 0;
        m_sErr.Empty();
        return m_job.AdjustOptionsToFileSystems(m_ctx.GetFS(0), m_ctx.GetFS(1), m_eErr, m_sErr);
    }
    // Turns the sink's records into plain pairs of level and text, which EXPECT_EQ can compare as
    // a whole list: order, count, level and wording all have to match.
    std::vector<std::pair<int, std::string>> Lines() {
        std::vector<std::pair<int, std::string>> lines;
        for (const auto& l : m_sink.Lines())
            lines.emplace_back(l.level, l.text);
        return lines;
    }
    void TearDown() override {
        // The connections go before the prototypes they were made from; the loop in
        // EachCapabilityItsOptionAndLine keeps the same order.
        m_ctx.Reset();
        m_prototypes.reset();
    }

    std::unique_ptr<MemPrototypes> m_prototypes;
    // Declared before m_job, which is given its address: members are destroyed in reverse order,
    // so the sink outlives the job.
    RecordingSink m_sink;
    CSyncJob m_job;
    CSyncMainWorker m_ctx;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

// SavePreviousVersion, CopyAttrs and LinksOption are not set here, so the expectations also rest
// on a new job having them on, with links at 1.
TEST_F(Adjust, NothingChangesBetweenCapableSides) {
    Prepare(synctest::AllCapabilities(), synctest::AllCapabilities());
    m_job.m_options.CopyOwner = m_job.m_options.CopyACL = m_job.m_options.CopyExtendedAttrs = true;
    m_job.m_options.CopyOriginalFsNames = true;
    ASSERT_TRUE(AdjustNow()) << Utf8(m_sErr);
    EXPECT_TRUE(Lines().empty());
    EXPECT_TRUE(m_job.m_options.SavePreviousVersion && m_job.m_options.CopyAttrs &&
                m_job.m_options.CopyOwner);
    EXPECT_TRUE(m_job.m_options.CopyACL && m_job.m_options.CopyExtendedAttrs &&
                m_job.m_options.CopyOriginalFsNames);
    EXPECT_EQ(m_job.m_options.LinksOption, 1);
}

TEST_F(Adjust, EachCapabilityItsOptionAndLine) {
    struct Case {
        int missing; // the capability the right side answers no to (or 55 yes)
        // A pointer to member lets one loop body set and check a different option for each row.
        bool CJobOptions::*option;
        int level;
        const char* line;
    } cases[] = {
        {40, &CJobOptions::CopyAttrs, 2,
         "Turning Off Copy Attributes, as one of file systems does not support it\n"},
        {46, &CJobOptions::CopyOwner, 0,
         "Turning Off Copy Owner, as one of file systems does not support it\n"},
        {43, &CJobOptions::CopyExtendedAttrs, 2,
         "Turning Off Copy/Compare Extended Attributes, as one of file systems does not support it\n"},
        {50, &CJobOptions::CopyOriginalFsNames, 2,
         "Turning Off Copy Original Filesystem Names option, as one of file systems does not support it\n"},
    };
    for (const auto& c : cases) {
        std::map<int, bool> right = synctest::AllCapabilities();
        right[c.missing] = false;
        Prepare(synctest::AllCapabilities(), right);
        m_job.m_options.*c.option = true;
        ASSERT_TRUE(AdjustNow()) << Utf8(m_sErr);
        EXPECT_FALSE(m_job.m_options.*c.option) << c.missing;
        // ASSERT rather than EXPECT, because the next line indexes the first element and an empty
        // list must end the test here.
        ASSERT_EQ(Lines().size(), 1u) << c.missing;
        EXPECT_EQ(Lines()[0], std::make_pair(c.level, std::string(c.line)));
        // The fixture's job and context serve every row, so the connections are released before
        // the next Prepare replaces the prototypes under them.
        m_ctx.Reset();
        m_sink.ClearRecords();
    }
}

TEST_F(Adjust, SideThatCannotMoveFiles) {
    std::map<int, bool> left = synctest::AllCapabilities();
    // Capability 55 works the other way round from those in the table above: a yes is what costs
    // the job its options. One side answering yes is enough, and three options fall, each with its
    // own line.
    left[55] = true;
    Prepare(left, synctest::AllCapabilities());
    m_job.m_options.SavePastVersions = true;
    ASSERT_TRUE(AdjustNow());
    EXPECT_FALSE(m_job.m_options.SavePreviousVersion);
    EXPECT_FALSE(m_job.m_options.SavePastVersions);
    EXPECT_FALSE(m_job.m_options.DetectMovesAndRenames);
    EXPECT_EQ(
        Lines(),
        (std::vector<std::pair<int, std::string>>{
            {2, "Turning Off Save Deleted/Replaced Files to Recycle Bin, as one of file systems does not "
                "support MoveFile\n"},
            {2, "Turning Off Save Deleted/Replaced Files, Multiple Versions, as one of file systems does "
                "not support MoveFile\n"},
            {2, "Turning Off Detect File/Folder Moves and Renames, as one of file systems does not "
                "support MoveFile\n"},
        }));
}

TEST_F(Adjust, AclKinds) {
    // No ACL on one side: both lines when the kinds differ too.
    std::map<int, bool> right = synctest::AllCapabilities();
    // The first expected line comes from 42 and the second from 44: AclOfAnotherKind denies 44
    // alone and gets just the second. Here the second still appears although the first has already
    // switched CopyACL off.
    right[42] = false;
    right[44] = false;
    Prepare(synctest::AllCapabilities(), right);
    m_job.m_options.CopyACL = true;
    ASSERT_TRUE(AdjustNow());
    EXPECT_FALSE(m_job.m_options.CopyACL);
    EXPECT_EQ(Lines(), (std::vector<std::pair<int, std::string>>{
                           {0, "Turning Off Copy ACL, as one of file systems does not support it\n"},
                           {0, "Turning Off Copy ACL, as file systems ACL is not compatible\n"},
                       }));
}

TEST_F(Adjust, AclOfAnotherKind) {
    std::map<int, bool> right = synctest::AllCapabilities();
    // The left still answers yes to 44, so the two sides disagree about the kind while both still
    // support ACLs.
    right[44] = false;
    Prepare(synctest::AllCapabilities(), right);
    m_job.m_options.CopyACL = true;
    ASSERT_TRUE(AdjustNow());
    EXPECT_FALSE(m_job.m_options.CopyACL);
    EXPECT_EQ(Lines(), (std::vector<std::pair<int, std::string>>{
                           {0, "Turning Off Copy ACL, as file systems ACL is not compatible\n"}}));
}

TEST_F(Adjust, Links) {
    std::map<int, bool> right = synctest::AllCapabilities();
    right[29] = false;
    Prepare(synctest::AllCapabilities(), right);
    ASSERT_TRUE(AdjustNow());
    EXPECT_EQ(m_job.m_options.LinksOption, 0);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].second, "Turning Off Copy Symbolic Links, as one of file systems does not support "
                                 "it. You may want to consider "
                                 "using Job -> Options -> Advanced -> Links -> Drill Down, if you need to "
                                 "copy folder to which the link "
                                 "points\n");
    // Drilling down is kept.
    m_job.m_options.LinksOption = 2;
    ASSERT_TRUE(AdjustNow());
    EXPECT_EQ(m_job.m_options.LinksOption, 2);
    // The sink was not cleared between the two calls, so a count still at 1 shows that the second
    // adjustment wrote nothing.
    EXPECT_EQ(Lines().size(), 1u);
}

// A program without the window program's menus names the setting its own way: the line names
// what its sink gives.
TEST_F(Adjust, LinksOfAProgramThatNamesItsSwitches) {
    struct SwitchSink : RecordingSink {
        CStringW NameOfSetting(NER::KrSettingRef which) const override {
            return which == NER::KrSettingRef::LinksDrillDown ? CStringW(u"/links=drill-down") : CStringW();
        }
    } sink;
    std::map<int, bool> right = synctest::AllCapabilities();
    right[29] = false;
    Prepare(synctest::AllCapabilities(), right);
    // Has to follow Prepare, which points the job at m_sink. What connecting recorded went there,
    // so this sink holds the adjustment's line alone.
    m_job.SetProgress(&sink);
    ASSERT_TRUE(AdjustNow());
    ASSERT_EQ(sink.Lines().size(), 1u);
    EXPECT_EQ(sink.Lines()[0].text,
              "Turning Off Copy Symbolic Links, as one of file systems does not support "
              "it. You may want to consider using /links=drill-down, if you need to "
              "copy folder to which the link points\n");
    // The local sink ends with this test body while m_job lives on in the fixture, so the job must
    // not keep its address.
    m_job.SetProgress(&m_sink);
}

TEST_F(Adjust, NotesOfTheComparisonModes) {
    Prepare(synctest::AllCapabilities(), synctest::AllCapabilities(), {{52, 1}});
    // Set on one side only, which is enough for a note. The four switches set here give four lines
    // at level 0, in a fixed order.
    m_job.m_options.Side2.m_Eff_Opts.bCompareCheckSums = true;
    m_job.m_options.CompareMD5crc = true;
    m_job.m_bCompareBodies = true;
    m_job.m_options.RenameLosingFile = true;
    ASSERT_TRUE(AdjustNow());
    EXPECT_EQ(
        Lines(),
        (std::vector<std::pair<int, std::string>>{
            {0, "== Analyze Compares CheckSums of files that have the same size but different File Mod "
                "Time\n"},
            {0, "== Analyze Compares CheckSums of ALL files, so it will run SLOWLY, as all file bodies "
                "must be read to compute their CheckSum\n"},
            {0, "== Analyze runs in Compare Bodies mode, so it will run VERY SLOWLY, as all file bodies "
                "have to be read\n"},
            {0, "== Rename Conflict Losing File is On, expect some weirdness in auto-resolving "
                "Vertical Conflicts\n"},
        }));
}

TEST_F(Adjust, ChecksumsOfDifferentKinds) {
    // The checksum kind of the left class only: the two sides answer differently.
    std::map<int, bool> caps = synctest::AllCapabilities();
    Prepare(caps, caps);
    m_job.m_bCompareAllUsingCheckSumsCmd = true;
    auto* left = static_cast<fstest::MemFileSys*>(m_ctx.GetFS(0));
    // Prepare takes a single map of integers for both sides, so a difference between them is set
    // on the connected left instance. The adjustment sees it because it asks the file system when
    // it runs. The cast relies on Prepare having connected in-memory file systems.
    left->Config().intProps[52] = 2;
    ASSERT_TRUE(AdjustNow());
    EXPECT_EQ(Lines(),
              (std::vector<std::pair<int, std::string>>{
                  {2, "== Analyze Compares CheckSums of ALL files to its Stored CheckSum, but Left-Right "
                      "CheckSum Compare cannot be done, as CheckSums are of different types (SHA1 vs "
                      "MD5)\n"}}));
}

TEST_F(Adjust, StopAndStateFolderFailure) {
    Prepare(synctest::AllCapabilities(), synctest::AllCapabilities());
    // A stop requested beforehand makes the adjustment return false, with code 13 and a text
    // naming who asked.
    m_sink.RequestStop(false, "tester");
    EXPECT_FALSE(AdjustNow());
    EXPECT_EQ(m_eErr, 13u);
    EXPECT_EQ(Utf8(m_sErr), "stopped by tester");
    // Without this the second half would be refused by the stop and would never show the hook's
    // failure.
    m_sink.ResetStop();

    // A copy with one function replaced: the other hooks keep working and the global table stays
    // as it was for other tests.
    NER::KrSyncPassHooks hooks = g_KrSyncPassHooks;
    hooks.EnsureStateFolder = [](CSyncJob&, int side, KrFileSys*, bool&, DWORD& e, CStringW& t) {
        // The left side succeeds and the right one fails, so the refusal shows that the second
        // side is asked too and that its text reaches the caller unchanged.
        if (side == 0)
            return true;
        e = 6;
        t = u"Cannot have file named _krdata_ as it is used for Korvelan state folder";
        return false;
    };
    m_job.m_pHooks = &hooks;
    EXPECT_FALSE(AdjustNow());
    EXPECT_EQ(Utf8(m_sErr), "Cannot have file named _krdata_ as it is used for Korvelan state folder");
    // The replaced table is a local of this test, so the job is pointed back at the global one
    // before it goes out of scope.
    m_job.m_pHooks = &g_KrSyncPassHooks;
}

} // namespace
