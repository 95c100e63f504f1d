// The job and its run driver over file systems with chosen answers: new jobs, copies, the tree's
// reset, the run's phases in order, refusals, stop requests from another thread, the pre-analyse
// action, the wait for the user, and the sync that follows an analysis.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "portable/base/ner-base.h"
#include "synclib/engine/sync-job.h"
#include "synclib/tests/support/engine_test_util.h"

namespace {

using synctest::MemPrototypes;
using synctest::RecordingSink;
using synctest::RunScript;
using synctest::Utf8;

// Texts of the expressions whose assertions failed, in order. They are kept globally because the
// hook is a plain function without a context argument; each SetUp empties the list.
std::vector<std::u16string> g_reports;
int RecordReport(const char*, int, int, const char16_t* expr, int) {
    g_reports.push_back(expr);
    return 1;
}

class JobBasics : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        NER::NerSetAssertHook(RecordReport);
    }
    void TearDown() override { NER::NerSetAssertHook(nullptr); }
};

TEST_F(JobBasics, NewJobs) {
    CSyncJob job;
    CStringW sErr;
    // The type is checked before anything is written to the job, so a bad type leaves its options
    // as they were.
    EXPECT_FALSE(CSyncJob::InitNewJob(u"x", 3, u"meml://a", u"memr://b", &job, sErr));
    EXPECT_EQ(Utf8(sErr), "bad job type 3");
    EXPECT_EQ(job.m_options.Direction, 0);
    EXPECT_TRUE(job.m_options.LimitChanges);
    EXPECT_EQ(job.m_options.LimitChangesPercent, 100); // nothing changed
    EXPECT_FALSE(CSyncJob::InitNewJob(u"x", -1, u"", u"", &job, sErr));
    EXPECT_EQ(Utf8(sErr), "bad job type -1");

    // The name is checked after the defaults of the type are applied but before the URLs are
    // stored. A refused job is therefore partly changed: it has direction 1 and no side URL.
    EXPECT_FALSE(CSyncJob::InitNewJob(u"", 1, u"meml://a", u"memr://b", &job, sErr));
    EXPECT_EQ(Utf8(sErr), "cannot create job with empty name");
    EXPECT_EQ(job.m_options.Direction, 1); // the one-way defaults stay applied
    EXPECT_FALSE(job.m_options.LimitChanges);
    EXPECT_TRUE(job.m_options.Side1.m_Eff_Conn.m_sUrl.IsEmpty());

    // An empty URL is accepted, so a job can be created before its second side is known.
    ASSERT_TRUE(CSyncJob::InitNewJob(u"Photos", 0, u"meml://a", u"", &job, sErr));
    EXPECT_EQ(Utf8(job.m_options.Name), "Photos");
    EXPECT_EQ(Utf8(job.GetSideUrl(0)), "meml://a");
    EXPECT_TRUE(job.GetSideUrl(1).IsEmpty());
    EXPECT_EQ(job.m_options.LimitChangesPercent, 50);
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(JobBasics, SideUrlsAndNames) {
    CSyncJob job;
    // A side other than 0 or 1 gives an empty URL and one assertion report, so the caller gets a
    // value back as well.
    EXPECT_TRUE(job.GetSideUrl(2).IsEmpty());
    EXPECT_EQ(g_reports, (std::vector<std::u16string>{u"false"}));
    // An account URL without an effective URL is reported as an inconsistent side when the URL is
    // read.
    job.m_options.Side1.m_sAcctUrl = u"sftp://host/dir";
    job.GetSideUrl(0);
    EXPECT_EQ(g_reports.back(), u"!(fo.m_Eff_Conn.m_sUrl.IsEmpty() && !fo.m_sAcctUrl.IsEmpty())");
    job.SetName(CStringW());
    EXPECT_EQ(g_reports.back(), u"!sName.IsEmpty()");

    EXPECT_EQ(Utf8(job.GetStartedBy()), "Unknown");
    job.m_sStartedBy = u"user";
    job.m_bUnderRunner = true;
    EXPECT_EQ(Utf8(job.GetStartedBy()), "user, Under Runner");
}

// A trailing pair of brackets is removed when it holds digits or nothing, along with the spaces
// before it: "Photos  (12)" loses "(12)" and then both spaces. A letter inside, text after the
// bracket or an earlier closing bracket leaves the name whole. "(3)" becomes empty, so a caller
// can't rely on getting a name back.
TEST_F(JobBasics, StripCopyNumber) {
    struct Case {
        const char16_t* in;
        const char16_t* out;
    } cases[] = {
        {u"Photos (2)", u"Photos"},
        {u"Photos  (12)", u"Photos"},
        {u"Photos ()", u"Photos"},
        {u"Photos (2a)", u"Photos (2a)"},
        {u"Photos (2) x", u"Photos (2) x"},
        {u"Photos", u"Photos"},
        {u"a) (2)", u"a) (2)"},
        {u"(3)", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utf8(KrStripCopyNumber(c.in)), Utf8(c.out)) << Utf8(c.in);
}

TEST_F(JobBasics, TreeResetAndCopies) {
    CSyncJob job;
    // The result tells whether the old tree held items below its root, not whether the reset
    // worked. It is false both without a tree and with a bare root, and in each case a new root
    // exists afterwards.
    EXPECT_FALSE(job.ResetSyncTree()); // no tree before
    KrSyncTreeNode* root = job.GetTree();
    ASSERT_NE(root, nullptr);
    for (int side = 0; side < 2; ++side) {
        EXPECT_TRUE(root->m_data.m_cur[side].IsPresentFolder());
        // STATE_ROOT is compared as a whole mask, so the check holds even if the mark is made of
        // several bits.
        EXPECT_EQ(root->m_data.m_SideData[side].m_word & KrSideMarks::STATE_ROOT, KrSideMarks::STATE_ROOT);
    }
    EXPECT_FALSE(job.ResetSyncTree()); // an empty root
    // The child is linked by hand in both directions, which makes the tree non-empty without a
    // scan.
    auto* child = new KrSyncTreeNode();
    child->m_pParent = job.GetTree();
    job.GetTree()->m_pFirstChild = child;
    job.m_bHasChanges = true;
    EXPECT_TRUE(job.ResetSyncTree());
    EXPECT_FALSE(job.m_bHasChanges);
    EXPECT_TRUE(job.GetTree()->m_pFirstChild == nullptr);

    job.m_options.Name = u"source";
    job.m_nErrors = 4;
    job.m_bHoldAuto = true;
    // A copy takes the options but not the results: counters start at zero and there is no tree,
    // not even an empty root.
    CSyncJob copy(job);
    EXPECT_EQ(Utf8(copy.m_options.Name), "source");
    EXPECT_EQ(copy.m_nErrors, 0u);
    EXPECT_EQ(copy.GetTree(), nullptr);
    // The target starts with a tree and a conflict count of its own, so this shows that assignment
    // drops the old results as well as not bringing over the source's.
    CSyncJob assigned;
    assigned.ResetSyncTree();
    assigned.m_nConflicts = 3;
    assigned = job;
    EXPECT_EQ(Utf8(assigned.m_options.Name), "source");
    EXPECT_EQ(assigned.m_nConflicts, 0u);
    EXPECT_EQ(assigned.GetTree(), nullptr);
    EXPECT_FALSE(assigned.m_bHoldAuto);
}

TEST_F(JobBasics, IncrementalAnalysisIsTheJobListsOwn) {
    CSyncJob job;
    CSyncMainWorker ctx;
    DWORD e = 0;
    CStringW t;
    // The base job refuses an incremental analysis with error 6, while its full-scan callback
    // simply accepts.
    EXPECT_FALSE(job.IncrementalAnalyzeItems(0, ctx, CJobFilters(), nullptr, nullptr, e, t));
    EXPECT_EQ(e, 6u);
    EXPECT_EQ(Utf8(t), "IncrementalAnalyzeItems not implemented");
    EXPECT_TRUE(job.OnSideFullScan(0, e, t));
}

// A job over the two in-memory classes with its own sink and recording hooks.
class RunDriver : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        NER::NerSetAssertHook(RecordReport);
        m_prototypes =
            std::make_unique<MemPrototypes>(synctest::AllCapabilities(), synctest::AllCapabilities());
        // Both roots must exist in the stores, because a run fails to connect to a missing folder,
        // as ConnectionFailureEndsTheRun shows.
        fstest::MemFileSys::Store(u"left")->PutFolder(u"/data");
        fstest::MemFileSys::Store(u"right")->PutFolder(u"/data");
        m_hooks = synctest::RecordingHooks();
        // The hooks reach the script through this global pointer. It points at a member of the
        // fixture, so TearDown clears it before the fixture is destroyed.
        synctest::CurrentScript() = &m_script;
        m_job.m_pHooks = &m_hooks;
        m_job.SetProgress(&m_sink);
        m_job.m_options.Name = u"Test job";
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = u"meml://left/data";
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"memr://right/data";
        m_job.m_bAnalyze = true;
        m_job.m_sStartedBy = u"tester";
    }
    void TearDown() override {
        synctest::CurrentScript() = nullptr;
        NER::NerSetAssertHook(nullptr);
        // Single tests set these two globals; they are reset here so that a test that ends early
        // doesn't pass them on.
        g_pfnCanRunJob = nullptr;
        g_bUnattendedMode = false;
    }
    bool Run() {
        m_eErr = 0;
        m_sErr.Empty();
        return KrRunWorker_Regular(&m_job, CJobFilters(), m_eErr, m_sErr);
    }
    std::vector<int> Percents() {
        std::vector<int> p;
        for (const auto& x : m_sink.Progress())
            p.push_back(x.first);
        return p;
    }

    std::unique_ptr<MemPrototypes> m_prototypes;
    RunScript m_script;
    NER::KrSyncPassHooks m_hooks;
    RecordingSink m_sink;
    CSyncJob m_job;
    DWORD m_eErr = 0;
    CStringW m_sErr;
};

TEST_F(RunDriver, AnalysisReportsItsPhasesInOrder) {
    // Each scan reports 50 percent of its own work. In the run's overall scale this becomes 24 for
    // the left side and 71 for the right, with the steps after the scans starting at 95.
    m_script.analyzeSide = [this](int side, DWORD&, CStringW&) {
        m_job.SetProgressPercent(50, side == 0 ? u"scanning left" : u"scanning right", false);
        return true;
    };
    ASSERT_TRUE(Run()) << Utf8(m_sErr);
    EXPECT_TRUE(m_sErr.IsEmpty());
    EXPECT_EQ(m_script.Steps(), (std::vector<std::string>{"scan left", "scan right", "decide", "upload ok"}));
    EXPECT_EQ(Percents(), (std::vector<int>{0, 0, 24, 71, 95, 96, 97, 98, 99, 99, 99, 100}));
    const auto p = m_sink.Progress();
    EXPECT_EQ(p[0].second, "** Connecting to folder meml://left/data");
    EXPECT_EQ(p[1].second, "** Connecting to folder memr://right/data");
    EXPECT_EQ(p[4].second, "Applying Exclude and Include Filters");
    EXPECT_EQ(p[5].second, "Excluding Empty Folders");
    EXPECT_EQ(p[6].second, "Comparing Left to Right");
    EXPECT_EQ(p[7].second, "PostProcessing");
    EXPECT_EQ(p[8].second, "Computing Statistics");
    EXPECT_EQ(p[9].second, "Computing space needed for previous versions");
    // The literal is split because a hex escape takes in all hex digits that follow: written in
    // one piece, the zeros would become part of the \x01 character.
    EXPECT_EQ(p[10].second, "\x01"
                            "00:00:00");
    EXPECT_EQ(p[11].second, "Analyzed, no changes detected");
    EXPECT_TRUE(m_job.m_bSidesConnected);
    EXPECT_TRUE(m_job.m_bRanOnce);
    EXPECT_TRUE(m_job.m_bPassStarted);
    EXPECT_EQ(m_sink.m_nLogsDone, 1);
    EXPECT_TRUE(m_sink.Logged("=== Analysis started by tester\n"));
    EXPECT_TRUE(m_sink.Logged("Connected to "));
    // The right side's scan starts 3 seconds after the left one's when both start together.
    EXPECT_EQ(m_job.m_sides[1].m_tScanStart, m_job.m_sides[0].m_tScanStart + 3);
    // Both sides' volume texts reach the listener.
    EXPECT_FALSE(m_sink.m_sideInfo.empty());
}

TEST_F(RunDriver, SameAndNestedFoldersAreRefused) {
    struct Case {
        const char16_t* left;
        const char16_t* right;
        const char* error;
    } cases[] = {
        {u"meml://left/data", u"meml://left/data", "Left and right folders are the same."},
        {u"meml://left/data", u"meml://left/data/sub",
         "Folder 'meml://left/data' is a sub-folder of folder 'meml://left/data/sub' or vice versa. Cannot "
         "Analyze "
         "nested folders."},
        // The class folds letter case: the comparison does too.
        {u"meml://left/DATA/sub", u"meml://left/data",
         "Folder 'meml://left/DATA/sub' is a sub-folder of folder 'meml://left/data' or vice versa. Cannot "
         "Analyze "
         "nested folders."},
    };
    // The sub-folders are really there, so the refusals come from comparing the two locations and
    // not from a failed connection.
    fstest::MemFileSys::Store(u"left")->PutFolder(u"/data/sub");
    fstest::MemFileSys::Store(u"left")->PutFolder(u"/DATA");
    fstest::MemFileSys::Store(u"left")->PutFolder(u"/DATA/sub");
    for (const auto& c : cases) {
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = c.left;
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = c.right;
        // Set again for every case, because the failed run before it cleared the flag.
        m_job.m_bSync = true;
        EXPECT_FALSE(Run());
        EXPECT_EQ(m_eErr, 6u);
        EXPECT_EQ(Utf8(m_sErr), c.error);
        EXPECT_FALSE(m_job.m_bSync); // no sync follows a failed analysis
        EXPECT_TRUE(m_job.GetTree()->m_pFirstChild == nullptr);
    }
    // Folders next to each other are not nested.
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl = u"meml://left/data";
    // "/data" is a prefix of "/data2" as text, so the nesting check must compare whole path parts
    // and not just characters.
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"meml://left/data2";
    fstest::MemFileSys::Store(u"left")->PutFolder(u"/data2");
    EXPECT_TRUE(Run()) << Utf8(m_sErr);
}

TEST_F(RunDriver, CaseSensitiveSidesCompareExactly) {
    std::map<int, bool> props = synctest::AllCapabilities();
    props[28] = true; // case-sensitive names
    // The old prototypes are destroyed before the new ones are built. With a plain assignment the
    // new set would be constructed while the old one still existed.
    m_prototypes.reset();
    m_prototypes = std::make_unique<MemPrototypes>(props, props);
    fstest::MemFileSys::Store(u"left")->PutFolder(u"/data");
    fstest::MemFileSys::Store(u"left")->PutFolder(u"/DATA");
    fstest::MemFileSys::Store(u"left")->PutFolder(u"/DATA/sub");
    // The same pair of folders that is refused as nested when the class folds letter case. Here
    // "/DATA" and "/data" are two folders, so the run goes through.
    m_job.m_options.Side1.m_Eff_Conn.m_sUrl = u"meml://left/DATA/sub";
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"meml://left/data";
    EXPECT_TRUE(Run()) << Utf8(m_sErr);
}

TEST_F(RunDriver, SoftStopFromAnotherThreadEndsTheAnalysis) {
    std::atomic<bool> inScan{false};
    std::atomic<bool> requested{false};
    // The two flags fix the order: the left scan starts, the stop is requested, and only then may
    // the scan return. The driver's next check is thus certain to find the request, however the
    // threads are scheduled.
    m_script.analyzeSide = [&](int side, DWORD&, CStringW&) {
        if (side == 0) {
            inScan = true;
            while (!requested)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The scan itself reports success, so it is the driver's own check that ends the run, and
        // the error has no "Error analyzing" prefix.
        return true;
    };
    m_job.m_bSync = true;
    std::thread stopper([&] {
        while (!inScan)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_sink.RequestStop(false, "tester");
        requested = true;
    });
    const bool ok = Run();
    // The thread uses locals of this test by reference, and destroying a joinable std::thread ends
    // the program, so it is joined before the results are checked.
    stopper.join();
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_eErr, 13u);
    EXPECT_EQ(Utf8(m_sErr), "stopped by tester");
    // The check after the left side ended it: no right side, no sync, the tree reset, the log
    // still uploaded with the run's failure.
    EXPECT_EQ(m_script.Steps(), (std::vector<std::string>{"scan left", "upload failed run"}));
    EXPECT_FALSE(m_job.m_bSync);
    EXPECT_TRUE(m_job.GetTree()->m_pFirstChild == nullptr);
}

TEST_F(RunDriver, HardStopIsNotDeferredBySections) {
    std::atomic<bool> inSection{false};
    std::atomic<int> requests{0};
    std::atomic<bool> deferredSeen{false};
    m_script.analyzeSide = [&](int side, DWORD& e, CStringW& t) {
        if (side != 0)
            return true;
        // The guard lives until the lambda returns, so both stop requests arrive inside the
        // section.
        CNoStopGuard section(m_job.GetProgress());
        inSection = true;
        while (requests < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // The soft stop waits for the section.
        deferredSeen = !m_job.GetProgress()->CheckStop(e, t) && m_job.GetProgress()->IsStopDeferred();
        // This only lets the other thread go on; the guard is still held. The check at the end
        // therefore meets a hard stop inside the section and must report it.
        inSection = false;
        while (requests < 2)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Returning false with the texts from CheckStop makes this a failure of the scan, which is
        // why the final error names the folder before the stop.
        return !m_job.GetProgress()->CheckStop(e, t);
    };
    std::thread stopper([&] {
        while (!inSection)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_sink.RequestStop(false, "tester");
        ++requests;
        // The hard stop waits until the deferred state has been read. Sent earlier, it would make
        // the first CheckStop succeed and leave deferredSeen false.
        while (inSection)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_sink.RequestStop(true, "tester");
        ++requests;
    });
    const bool ok = Run();
    stopper.join();
    EXPECT_TRUE(deferredSeen);
    EXPECT_FALSE(ok);
    EXPECT_EQ(m_eErr, 13u);
    EXPECT_EQ(Utf8(m_sErr), "Error analyzing meml://left/data: hard-stopped by tester");
}

TEST_F(RunDriver, PauseIsAskedBetweenTheSteps) {
    int pausable = 0;
    m_sink.m_onPausableCheck = [&] { ++pausable; };
    ASSERT_TRUE(Run());
    // A lower bound and not an exact count, so a further step with its own check doesn't break the
    // test.
    EXPECT_GE(pausable, 9);
    // A listener that ends the pause with a stop ends the run.
    m_sink.m_onPausableCheck = [&] {
        if (++pausable > 12)
            m_sink.RequestStop(false, "pause ended");
    };
    // Starting at 10, the first two checks give 11 and 12 and pass. The third gives 13, which is
    // above 12, and requests the stop in the middle of the run.
    pausable = 10;
    EXPECT_FALSE(Run());
    EXPECT_EQ(Utf8(m_sErr), "stopped by pause ended");
}

TEST_F(RunDriver, PreAnalyzeScriptFailure) {
    m_job.m_options.PreAnalyzeScriptOrEmail = u"/usr/bin/false";
    // The exit code comes from the test's script and not from the program named above, since
    // /usr/bin/false would not return 3.
    m_script.preAnalyzeExitCode = 3;
    m_job.m_bSync = true;
    EXPECT_FALSE(Run());
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_EQ(Utf8(m_sErr), "Pre-Analyze script returned error code 3, so do not Analyze");
    // The action comes before the connections, so its failure leaves both sides unconnected and
    // unscanned. The log upload still runs and is told of the failure.
    EXPECT_EQ(m_script.Steps(), (std::vector<std::string>{"pre-analyze", "upload failed run"}));
    EXPECT_FALSE(m_job.m_bSidesConnected);
    EXPECT_FALSE(m_job.m_bSync);
    // Not while the program shuts down.
    g_bShuttingDown = true;
    m_script.steps.clear();
    EXPECT_TRUE(Run());
    // TearDown doesn't reset this flag. The run above is checked with EXPECT, which carries on
    // after a failure, so this line is reached either way.
    g_bShuttingDown = false;
    EXPECT_EQ(m_script.Steps().front(), "scan left");
}

TEST_F(RunDriver, AnalyzeForSyncWaitsForTheUser) {
    m_job.m_nRunMode = 2;
    m_job.m_bSync = true;
    // Conflicts make the run stop short of the sync even though there are changes to carry out. It
    // still returns success: the job waits, with no sync start time and the listener not yet
    // asked.
    m_script.conflicts = 2;
    m_script.changes = 3;
    ASSERT_TRUE(Run()) << Utf8(m_sErr);
    EXPECT_TRUE(m_job.m_bWaitingForResolution);
    EXPECT_TRUE(m_job.m_bHoldAuto);
    EXPECT_EQ(m_job.m_tSyncStart, 0);
    EXPECT_TRUE(
        m_sink.Logged("Conflicts (2) or Errors (0) in Analyze, waiting 30 sec for you to resolve them, "
                      "before proceeding with Sync\n"));
    EXPECT_EQ(m_sink.m_nSyncAfterAnalyze, 0);
    for (const auto& s : m_script.Steps())
        EXPECT_NE(s, "execute");

    // Unattended, the sync starts at once.
    g_bUnattendedMode = true;
    // Only the waiting mark is cleared. The second run syncs without the test setting m_bSync
    // again, and the m_bHoldAuto left by the first run doesn't prevent it.
    m_job.m_bWaitingForResolution = false;
    m_script.steps.clear();
    ASSERT_TRUE(Run()) << Utf8(m_sErr);
    EXPECT_FALSE(m_job.m_bWaitingForResolution);
    EXPECT_EQ(m_script.Steps().back(), "upload ok");
    EXPECT_NE(std::find(m_script.steps.begin(), m_script.steps.end(), "execute"), m_script.steps.end());
}

TEST_F(RunDriver, ConflictsAutoResolvedToStop) {
    m_job.m_options.AutoResolveConflicts = 4;
    m_job.m_bSync = true;
    m_script.conflicts = 1;
    // Giving up the sync is not a failure: the run returns true, clears the sync flag and ends its
    // progress at 100 with an empty text.
    ASSERT_TRUE(Run());
    EXPECT_FALSE(m_job.m_bSync);
    EXPECT_TRUE(m_sink.Logged("Job 'Test job': Do not Sync because of conflicts: auto-resolved to Stop\n"));
    EXPECT_EQ(m_sink.Progress().back(), std::make_pair(100, std::string()));
}

TEST_F(RunDriver, NothingToSync) {
    // The script reports no changes, so the sync is dropped before the listener is asked about it,
    // and the analysis counts as a success.
    m_job.m_bSync = true;
    ASSERT_TRUE(Run());
    EXPECT_FALSE(m_job.m_bSync);
    EXPECT_EQ(m_sink.Progress().back().second, "Analyzed, no changes detected");
    EXPECT_EQ(m_sink.m_nSyncAfterAnalyze, 0);
}

TEST_F(RunDriver, SyncFollowsTheAnalysis) {
    m_job.m_bSync = true;
    m_script.changes = 5;
    // Wraps the recording hook and gives the root a statistics record if it has none.
    // RecordingHooks() returns a fresh table, so the inner call reaches the recording function and
    // not this lambda again.
    m_hooks.RecomputeViews = [](CSyncJob& job, int32_t param) {
        synctest::RecordingHooks().RecomputeViews(job, param);
        if (job.GetTree() != nullptr && job.GetTree()->m_data.m_fstat == nullptr)
            job.GetTree()->m_data.m_fstat = new KrFolderStats();
    };
    ASSERT_TRUE(Run()) << Utf8(m_sErr);
    EXPECT_EQ(m_sink.m_nSyncAfterAnalyze, 1);
    // With a sync, the log is uploaded once, after the execution, and not a second time for the
    // analysis.
    EXPECT_EQ(m_script.Steps(),
              (std::vector<std::string>{"scan left", "scan right", "decide", "execute", "upload ok"}));
    const auto p = m_sink.Progress();
    EXPECT_EQ(p.back(), std::make_pair(100, std::string("Synchronization finished")));
    EXPECT_NE(std::find(p.begin(), p.end(), std::make_pair(0, std::string("Synchronization Started"))),
              p.end());
    EXPECT_TRUE(m_sink.Logged("=== Synchronization started by tester\n"));
    EXPECT_TRUE(g_reports.empty());

    // A listener that cancels the sync keeps the analysis.
    m_sink.m_bAllowSync = false;
    // The finished sync doesn't leave the flag ready for another one, so the test sets it before
    // each run that should sync.
    m_job.m_bSync = true;
    m_script.steps.clear();
    ASSERT_TRUE(Run());
    EXPECT_FALSE(m_job.m_bSync);
    EXPECT_EQ(m_script.Steps(), (std::vector<std::string>{"scan left", "scan right", "decide", "upload ok"}));

    // A failed execution fails the run.
    m_sink.m_bAllowSync = true;
    m_script.syncOk = false;
    m_job.m_bSync = true;
    EXPECT_FALSE(Run());
    EXPECT_EQ(Utf8(m_sErr), "execution failed");
}

TEST_F(RunDriver, RunPermissionCallback) {
    // Refuses both kinds of run and answers with different texts, so the error shows which value
    // of bWillChange the driver passed.
    g_pfnCanRunJob = [](CSyncJob*, bool bWillChange, CStringW& sErr) {
        sErr = bWillChange ? u"a sync is refused" : u"an analysis is refused";
        return false;
    };
    EXPECT_FALSE(Run());
    EXPECT_EQ(Utf8(m_sErr), "an analysis is refused");
    // A refused run also puts the job on hold for automatic runs.
    EXPECT_TRUE(m_job.m_bHoldAuto);
    m_job.m_nRunMode = 2;
    m_job.m_bSync = true;
    EXPECT_FALSE(Run());
    EXPECT_EQ(Utf8(m_sErr), "a sync is refused"); // analyse-for-sync asks as for a sync
}

TEST_F(RunDriver, ConnectionFailureEndsTheRun) {
    m_job.m_options.Side2.m_Eff_Conn.m_sUrl = u"memr://right/missing";
    EXPECT_FALSE(Run());
    EXPECT_EQ(m_eErr, 17u);
    EXPECT_EQ(Utf8(m_sErr), "root folder not found: /missing");
    EXPECT_FALSE(m_job.m_bSidesConnected);
    // Only the right folder is missing, yet the left one isn't scanned either: scanning starts
    // once both sides are connected. The log upload is still attempted.
    EXPECT_EQ(m_script.Steps(), (std::vector<std::string>{"upload failed run"}));
}

TEST_F(RunDriver, NeitherFlagDoesNothing) {
    // With the sync flag not set either, the run has nothing to do. That counts as a caller's
    // mistake: it fails with error 6 and reports an assertion.
    m_job.m_bAnalyze = false;
    EXPECT_FALSE(Run());
    EXPECT_EQ(m_eErr, 6u);
    EXPECT_EQ(Utf8(m_sErr), "not run");
    EXPECT_EQ(g_reports, (std::vector<std::u16string>{u"FALSE"}));
}

// A sink that notes, for each line, whether another thread could have taken the job lock then.
class LockWatchingSink : public RecordingSink {
public:
    void OnLogLine(int level, const CStringW& sText, int kind) override {
        bool taken = false;
        // The lock is tried from a second thread because a recursive lock would let its own holder
        // in again. It has to be TryLock: a blocking call would wait for the caller, which is
        // itself waiting in join().
        std::thread other([&] {
            taken = m_pLock->TryLock();
            if (taken)
                m_pLock->Unlock();
        });
        other.join();
        // Stored after the join, so the vector is touched by the logging thread alone.
        m_freeDuringLine.push_back(taken);
        RecordingSink::OnLogLine(level, sText, kind);
    }
    // Must be set before the first line arrives, since OnLogLine uses it without a check.
    CNerCriticalSection* m_pLock = nullptr;
    std::vector<bool> m_freeDuringLine;
};

TEST_F(JobBasics, WriteLogLineHandsTheLineToTheSinkUnderTheJobLock) {
    const bool grouping = NER::g_SyncLibOptions.m_bGroupSimilarLogLines;
    NER::g_SyncLibOptions.m_bGroupSimilarLogLines = true;
    CSyncJob job;
    LockWatchingSink sink;
    sink.m_pLock = &job.GetJobLock();
    ASSERT_TRUE(job.SetProgress(&sink));
    // Six lines of one level and code make a run whose sixth is folded: the code reached the
    // sink's grouping. A line of another code ends the run after its summary.
    for (int i = 0; i < 6; ++i)
        CSyncJob::WriteLogLine(&job, 3, 3931, u"Auto-Run blocked by modal dialog\n");
    CSyncJob::WriteLogLine(&job, 1, 17, u"second line\n");
    // Without a job the line goes nowhere. The total below proves it: six equal lines, one summary
    // and one line of the other code make eight.
    CSyncJob::WriteLogLine(nullptr, 1, 17, u"no job: nowhere\n");
    const std::vector<synctest::LoggedLine> lines = sink.Lines();
    ASSERT_EQ(lines.size(), 8u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(lines[i].level, 3) << i;
        EXPECT_EQ(lines[i].text, "Auto-Run blocked by modal dialog\n") << i;
        EXPECT_EQ(lines[i].kind, i < 5 ? NER::KR_LOGLINE_PLAIN : NER::KR_LOGLINE_FOLDED) << i;
    }
    EXPECT_EQ(lines[6].kind, NER::KR_LOGLINE_SUMMARY);
    EXPECT_EQ(lines[7].level, 1);
    EXPECT_EQ(lines[7].text, "second line\n");
    EXPECT_EQ(lines[7].kind, NER::KR_LOGLINE_PLAIN);
    // One entry per line received, the summary included, and in none of them could the other
    // thread take the lock.
    EXPECT_EQ(sink.m_freeDuringLine, std::vector<bool>(8, false)) << "the job lock is held";
    // Released afterwards: another thread takes it.
    bool taken = false;
    std::thread([&] {
        taken = job.GetJobLock().TryLock();
        if (taken)
            job.GetJobLock().Unlock();
    }).join();
    EXPECT_TRUE(taken);
    // The sink was declared after the job and is destroyed first, so the job must let go of it
    // here.
    job.SetProgress(nullptr);
    NER::g_SyncLibOptions.m_bGroupSimilarLogLines = grouping;
}

} // namespace
