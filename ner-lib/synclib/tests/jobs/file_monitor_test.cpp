// The job file monitor: the change lists, the refusals of a start, the changes of a local
// folder collected with the program's own items dropped, the trigger on file change that they
// fire, a side that cannot be reached and then is, and the stop of both monitors at once.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-time.h"
#include "synclib/jobs/auto-runs.h"
#include "synclib/jobs/file-monitor.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/mount-watch.h"
#include "synclib/jobs/on-file-change.h"
#include "synclib/jobs/program-state.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace {

using jobstest::AddJob;
using jobstest::Utf8;
using jobstest::WaitFor;

KrFsChange Change(const char16_t* path, int32_t kind) {
    KrFsChange c;
    c.m_sPath = path;
    c.m_nKind = kind;
    return c;
}

// Empties the list, taking the first entry first, so the result shows the order as well as the
// contents. A count or flag check has to come before this call.
std::vector<std::string> Drain(KrFsChangeList& list) {
    std::vector<std::string> out;
    KrFsChange c;
    while (list.PopFirst(c))
        out.push_back(Utf8(KrFsChangeFormat(c)));
    return out;
}

// The stream is a temporary, so the file is written and closed when the statement ends. An
// existing file is truncated, and a missing parent folder goes unreported.
void Touch(const std::string& path) {
    std::ofstream(path) << "x";
}

TEST(KrFsChangeList, MovesInOrderAndFindsUnknownAndOverflow) {
    KrFsChangeList from, to;
    // An entry already in the target shows that a move appends: 1 + 3 gives the count of 4, and
    // /old still comes out first.
    to.Add(Change(u"/old", NER::kKrChangeRemoved));
    from.Add(Change(u"/a", NER::kKrChangeAdded));
    from.Add(Change(u"/b", NER::kKrChangeRenamedFrom));
    from.Add(Change(u"/c", NER::kKrChangeRenamedTo));
    bool unknown = false, overflow = false;
    EXPECT_FALSE(from.HasUnknownOrOverflow(unknown, overflow));
    EXPECT_EQ(from.MoveAllTo(to), 3u);
    EXPECT_FALSE(from.HasChanges());
    EXPECT_EQ(to.GetCount(), 4u);
    // An overflow entry has no path and raises its own flag alone, so a caller can tell it from
    // changes that are unknown.
    to.Add(Change(u"", NER::kKrChangeQueueOverflow));
    EXPECT_TRUE(to.HasUnknownOrOverflow(unknown, overflow));
    EXPECT_FALSE(unknown);
    EXPECT_TRUE(overflow);
    EXPECT_EQ(Drain(to),
              (std::vector<std::string>{"t=Deleted path=/old", "t=Created path=/a", "t=MovedFrom path=/b",
                                        "t=MovedTo path=/c", "t=Overflow path="}));
    from.Add(Change(u"", NER::kKrChangeLost));
    // The flags still hold the answer of the earlier call, where overflow was true. Clearing them
    // keeps the next check independent of whether the call resets its outputs.
    unknown = overflow = false;
    EXPECT_TRUE(from.HasUnknownOrOverflow(unknown, overflow));
    EXPECT_TRUE(unknown);
    EXPECT_FALSE(overflow);
}

TEST(KrFsChangeList, FormatsEveryKind) {
    // The position in this array is the numeric value of the kind, so the order matters: index 3
    // is MovedFrom, index 9 Overflow. A kind put in between would shift the texts after it.
    const char* texts[] = {"Created",
                           "Deleted",
                           "Modified",
                           "MovedFrom",
                           "MovedTo",
                           "DeepFolderChange",
                           "ChangeInFolder",
                           "Metadata",
                           "Unknown",
                           "Overflow",
                           "Error (connectivity)"};
    for (int32_t kind = 0; kind <= 10; ++kind)
        EXPECT_EQ(Utf8(KrFsChangeFormat(Change(u"/x", kind))), std::string("t=") + texts[kind] + " path=/x");
}

class FileMonitor : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
    }
    // This runs even when an ASSERT has ended the body early, so monitors left running are stopped
    // here. It has to happen before the file systems are shut down and before m_settings, to which
    // the jobs were added, is destroyed.
    void TearDown() override {
        KrStopAllMonitoring(m_settings, u"Test End", true);
        NER::KrFileSysDone();
    }
    // The sides are given relative to the profile folder and need not exist. The automatic-run
    // flag starts cleared, so a test that depends on it sets it itself.
    CSyncJobFromList* Job(const char* name, const std::string& left, const std::string& right) {
        CSyncJobFromList* p = AddJob(m_settings, jobstest::W(name), 0, Url(left), Url(right));
        p->m_bAutoRunRequested = false;
        return p;
    }
    // weakly_canonical resolves the part of the path that exists and accepts a missing rest, where
    // canonical would throw. The connect test needs this for its left folder, which is created
    // later.
    CStringW Url(const std::string& rel) const {
        return u"file://" + jobstest::W(std::filesystem::weakly_canonical(m_profile.Path(rel)).string());
    }
    // The two sides start on their own threads, so both flags are needed before a test changes
    // files and expects to see them reported.
    static bool Watching(CSyncJobFromList* p) {
        return p->m_FSmonitors[0].m_bMonitoringStarted.load() &&
               p->m_FSmonitors[1].m_bMonitoringStarted.load();
    }
    // Gives the request number and the reason, such as "2 On File Change Incremental", or an empty
    // text when no run is queued. One comparison thus covers state, request and reason.
    static std::string Queued(CSyncJobFromList* p) {
        if (p->GetRunState() != RUN_state_requested)
            return "";
        return std::to_string(p->m_nRunRequest.load()) + " " + Utf8(p->m_sRunReason);
    }

    // Declared before m_settings, so it is built first and destroyed last.
    jobstest::Profile m_profile{"kr-filemon"};
    CKorvelanSettings m_settings;
};

TEST_F(FileMonitor, StartIsRefusedWithoutTriggerOrProfileAndWhenRunning) {
    std::filesystem::create_directories(m_profile.Path("l"));
    std::filesystem::create_directories(m_profile.Path("r"));
    CSyncJobFromList* p = Job("Refused", "l", "r");
    DWORD eErr = 0;
    CStringW sErr;
    // With no trigger option set there is nothing to monitor for, and the start is refused with
    // error 6.
    EXPECT_FALSE(p->StartFileMonitoring(eErr, sErr));
    EXPECT_EQ(eErr, 6u);
    EXPECT_EQ(Utf8(sErr), "no monitoring");
    EXPECT_FALSE(p->IsFileMonitorRunning());

    p->m_options.OnFolderConnectAction = KR_REQUEST_ANALYZE;
    const CStringW profile = NER::g_sProfileFolder;
    NER::g_sProfileFolder.Empty();
    // EXPECT rather than ASSERT lets the body go on to the line that puts the global folder back,
    // which the successful start below depends on.
    EXPECT_FALSE(p->StartFileMonitoring(eErr, sErr));
    EXPECT_EQ(Utf8(sErr), "profile folder may not be empty");
    NER::g_sProfileFolder = profile;

    ASSERT_TRUE(p->StartFileMonitoring(eErr, sErr)) << Utf8(sErr);
    EXPECT_TRUE(p->IsFileMonitorRunning());
    // The second start is refused while the first is still in force.
    EXPECT_FALSE(p->StartFileMonitoring(eErr, sErr));
    EXPECT_EQ(Utf8(sErr), "already started");
    p->StopFileMonitoring(u"Test", true);
    EXPECT_FALSE(p->IsFileMonitorRunning());
}

TEST_F(FileMonitor, ChangesAreCollectedFilteredAndQueueARunOnFileChange) {
    // The data folder exists before the watch begins, so creating it is not itself one of the
    // changes counted later.
    std::filesystem::create_directories(m_profile.Path("left/_KrData_"));
    std::filesystem::create_directories(m_profile.Path("right"));
    CSyncJobFromList* p = Job("Watched", "left", "right");
    p->m_options.OnFileChangeAction = KR_REQUEST_ANALYZE_SYNC;
    p->m_options.Filters.Excluded.AddTail(u"/*.skip");
    bool queued = false;
    // One pass over the jobs both starts the monitoring and queues the first run, a full analysis
    // because nothing has been analyzed yet.
    KrAutoRunJobs(m_settings, queued);
    EXPECT_EQ(Queued(p), "2 On File Change First Full Analyze Upon File Monitoring Start");
    ASSERT_TRUE(WaitFor([&] { return Watching(p); }));
    // The first run is taken: the job is idle and watching.
    p->m_nRunRequest = KR_REQUEST_NONE;
    p->m_run_state = RUN_state_sync_done;
    // Left set, this would ask for another full analysis, while the run expected below is an
    // incremental one.
    p->m_bFullAnalyzeNeeded = false;

    // The first four must be dropped: one lies in the data folder, one ends in ._krtmp, one has
    // both the _kr_test prefix and .tmp, and one matches the excluded filter. The last two are
    // near misses with only the prefix or only the ending, so they must be kept.
    Touch(m_profile.Path("left/_KrData_/state"));
    Touch(m_profile.Path("left/x._krtmp"));
    Touch(m_profile.Path("left/_kr_test42.tmp"));
    Touch(m_profile.Path("left/a.skip"));
    Touch(m_profile.Path("left/data.tmp"));
    Touch(m_profile.Path("left/_kr_test.txt"));
    // One new file can be reported as more than one change, so data.tmp alone may bring the count
    // to 2. The sleep that follows gives the remaining reports time to arrive.
    ASSERT_TRUE(WaitFor([&] { return p->m_lFileMonChangesAccumulated[0].GetCount() >= 2; }));
    NerSleepMs(1500);
    KrAutoRunJobs(m_settings, queued);
    EXPECT_EQ(Queued(p), "2 On File Change Incremental");
    EXPECT_EQ(p->m_nJobRunMode.load(), KR_RUNMODE_ON_FILE_CHANGE);
    // Queuing the run has moved the changes to the list to analyze, leaving the accumulated list
    // free for what comes next.
    EXPECT_FALSE(p->m_lFileMonChangesAccumulated[0].HasChanges());
    std::vector<std::string> paths;
    KrFsChange c;
    while (p->m_lFileMonChangesToAnalyze[0].PopFirst(c))
        paths.push_back(Utf8(c.m_sPath));
    // Without this check an empty list would pass the loop below. The loop tests membership, not
    // an exact list, because a path may occur several times.
    ASSERT_FALSE(paths.empty());
    for (const std::string& path : paths)
        EXPECT_TRUE(path == "/data.tmp" || path == "/_kr_test.txt") << path;

    // Stopping one side ends both monitors, and their detected changes go.
    Touch(m_profile.Path("right/b.txt"));
    WaitFor([&] { return p->m_lFileMonChangesAccumulated[1].HasChanges(); });
    p->StopFileMonitor(1, u"Test", true);
    // The stop was given for side 1 alone, so the end of the whole monitoring is waited for before
    // the lists of both sides are looked at.
    ASSERT_TRUE(WaitFor([&] { return p->m_dwFileMonitorThreadId.load() == 0; }));
    p->WaitFileMonitorsStopped();
    EXPECT_FALSE(p->IsFileMonitorRunning());
    EXPECT_FALSE(p->m_lFileMonChangesAccumulated[0].HasChanges());
    EXPECT_FALSE(p->m_lFileMonChangesAccumulated[1].HasChanges());
    EXPECT_TRUE(p->m_bStopFileMonitoring.load());
}

TEST_F(FileMonitor, AnUnreachableSideRaisesDisconnectThenConnectAndQueuesTheConnectRun) {
    std::filesystem::create_directories(m_profile.Path("there"));
    CSyncJobFromList* p = Job("Connect", "missing", "there");
    p->m_options.OnFolderConnectAction = KR_REQUEST_ANALYZE;
    DWORD eErr = 0;
    CStringW sErr;
    // The start succeeds although the left folder does not exist; the unreachable side shows up
    // afterwards as a disconnect event.
    ASSERT_TRUE(p->StartFileMonitoring(eErr, sErr)) << Utf8(sErr);
    // Each monitor thread clears the retry request when it starts: both must be under way.
    ASSERT_TRUE(WaitFor([&] {
        return p->m_bFolderDisconnectEvent.load() && p->m_FSmonitors[1].m_bMonitoringStarted.load();
    }));
    EXPECT_FALSE(p->m_FSmonitors[0].m_bConnected.load());
    EXPECT_TRUE(p->m_FSmonitors[1].m_bConnected.load());
    EXPECT_FALSE(p->m_bFolderConnectEvent.load());
    // The folder appears; a retry request makes the waiting monitor try at once.
    std::filesystem::create_directories(m_profile.Path("missing"));
    p->m_bRetryConnectSoon = true;
    ASSERT_TRUE(WaitFor([&] { return p->m_bFolderConnectEvent.load(); }));
    EXPECT_TRUE(p->m_FSmonitors[0].m_bConnected.load());
    bool queued = false;
    // The pass turns the connect event into a queued run and clears the event, so one connection
    // does not queue a second run.
    KrAutoRunJobs(m_settings, queued);
    EXPECT_TRUE(queued);
    EXPECT_EQ(Queued(p), "1 On Folder Connect");
    EXPECT_FALSE(p->m_bFolderConnectEvent.load());
    KrStopAllMonitoring(m_settings, u"Test", true);
    EXPECT_FALSE(p->IsFileMonitorRunning());
}

TEST_F(FileMonitor, AMountChangeEndsTheConnectionOfTheSideItHolds) {
    std::filesystem::create_directories(m_profile.Path("ml"));
    std::filesystem::create_directories(m_profile.Path("mr"));
    CSyncJobFromList* p = Job("Mounted", "ml", "mr");
    p->m_options.OnFolderConnectAction = KR_REQUEST_ANALYZE;
    std::vector<NerMountEntry> before, after;
    NerParseMountInfo("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n", before);
    // The canonical path matches the one Url gives the job, even when the temporary folder is
    // reached through a symbolic link.
    const std::string left = std::filesystem::canonical(m_profile.Path("ml")).string();
    // The second entry, id 90 with parent 22, is the only difference between the tables, and its
    // mount point is the left folder itself.
    NerParseMountInfo("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n90 22 0:77 / " + left + " rw - tmpfs none rw\n",
                      after);
    ASSERT_EQ(after.size(), 2u);
    // Equal tables mean no change: the call returns false and asks for no retry.
    EXPECT_FALSE(KrApplyMountChanges(m_settings, before, before));
    EXPECT_FALSE(p->m_bRetryConnectSoon.load());
    EXPECT_TRUE(KrApplyMountChanges(m_settings, before, after));
    EXPECT_TRUE(p->m_bRetryConnectSoon.load());
    EXPECT_TRUE(p->m_FSmonitors[0].m_bDeviceDisconnected.load());
    EXPECT_FALSE(p->m_FSmonitors[1].m_bDeviceDisconnected.load());
}

// A tmpfs mounted on a side's folder: the polled mount table ends the side's connection, the
// monitor connects again and the job's on-folder-connect run is queued.
TEST_F(FileMonitor, ATmpfsMountedOnASideStartsTheJob) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a tmpfs needs root";
    std::filesystem::create_directories(m_profile.Path("tl"));
    std::filesystem::create_directories(m_profile.Path("tr"));
    const std::string left = std::filesystem::canonical(m_profile.Path("tl")).string();
    CSyncJobFromList* p = Job("Tmpfs", "tl", "tr");
    p->m_options.OnFolderConnectAction = KR_REQUEST_ANALYZE;
    bool queued = false;
    KrAutoRunJobs(m_settings, queued);
    ASSERT_TRUE(WaitFor([&] { return Watching(p); }));
    KrAutoRunJobs(m_settings, queued);
    if (::mount("none", left.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "this system refuses to mount a tmpfs here (errno " << errno << ")";
    // The pass is repeated inside the wait because the run is queued by a pass, not by the monitor
    // threads. The result is kept instead of asserted, so the stop and the unmount below also
    // happen on failure.
    const bool bConnected = WaitFor([&] {
        KrAutoRunJobs(m_settings, queued);
        return Queued(p) == "1 On Folder Connect";
    });
    KrStopAllMonitoring(m_settings, u"Test", true);
    ::umount2(left.c_str(), MNT_DETACH);
    EXPECT_TRUE(bConnected) << Queued(p);
}

TEST_F(FileMonitor, StopAllJobsWithdrawsTheQueuedRunOfAnIdleJob) {
    CSyncJobFromList* p = Job("Queued", "l", "r");
    // The folders were never created and no monitor runs: the request alone puts the job into the
    // requested state.
    p->RequestRun(KR_RUNMODE_REGULAR, KR_REQUEST_ANALYZE, u"Test", false, 0);
    ASSERT_EQ(p->GetRunState(), RUN_state_requested);
    KrStopAllJobs(m_settings, u"Forced Stop");
    EXPECT_EQ(p->GetRunState(), RUN_state_not_analyzed);
    EXPECT_EQ(p->m_nRunRequest.load(), KR_REQUEST_NONE);
    KrWaitAllJobsToStopNoGui(m_settings);
}

// At file scope because the clock hook takes a plain function pointer, which cannot carry captured
// state.
int64_t g_retryNow = 0;
int64_t RetryNow() {
    return g_retryNow;
}

// A watched job whose last run failed is tried again two minutes after that run, on the job
// list's clock, and only when the run was held back (a job sharing a folder ran, or it waited
// for the user); a run that failed by itself is left for the next change.
TEST_F(FileMonitor, OnlyAHeldBackRunIsRetried) {
    std::filesystem::create_directories(m_profile.Path("l"));
    std::filesystem::create_directories(m_profile.Path("r"));
    CSyncJobFromList* p = Job("Retried", "l", "r");
    p->m_options.OnFileChangeAction = KR_REQUEST_ANALYZE_SYNC;
    p->m_options.OnFileChangeDelay = 10; // the retried run stays queued under its own reason
    bool queued = false;
    KrAutoRunJobs(m_settings, queued);
    ASSERT_TRUE(WaitFor([&] { return Watching(p); }));
    g_retryNow = 1800000000;
    NER::KrSetJobsClockForTesting(&RetryNow);
    // The rows sit on both sides of the two-minute limit: for 120 the last run is put at
    // 1799999880, and one second less must queue nothing. The last row is far past the limit, so
    // only the missing hold-back can keep it from being queued.
    const struct {
        bool heldBack;
        int64_t secondsSinceRun;
        const char* queued;
    } cases[] = {
        {true, 119, ""},
        {true, 120, "2 Retry of Error in On File Change"},
        {false, 3600, ""}, // the run was asked for automatically, but nothing held it back
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.heldBack) + " " + std::to_string(c.secondsSinceRun));
        // The row at 120 leaves the job requested, so each row sets the whole state again. The
        // full-analysis flag is cleared and the change times are zeroed so that the retry is the
        // only ground for a run.
        p->m_nRunRequest = KR_REQUEST_NONE;
        p->m_run_state = RUN_state_sync_done;
        p->m_nRunResult = RUN_result_failed;
        p->m_bFullAnalyzeNeeded = false;
        p->m_bAutoRunRequested = true;
        // This field is what carries the held-back column; m_bAutoRunRequested stays true in every
        // row.
        p->m_bHasRun = c.heldBack;
        p->m_tLastRunTime = g_retryNow - c.secondsSinceRun;
        p->m_tChangeDelayStart = 0;
        p->m_tFirstChange = 0;
        KrAutoRunJobs(m_settings, queued);
        EXPECT_EQ(Queued(p), c.queued);
    }
}

} // namespace
