// The job's progress sinks: grouping of repeated log lines, the transfer figures with speed,
// remaining time and the speed-limit pause, the item percentages of the job sink and of a worker
// sink, the stop questions a worker forwards, node and file-change notices, and the dummy sink.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "portable/base/ner-base.h"
#include "synclib/engine/sync-job.h"
#include "synclib/tests/support/sink_test_util.h"

namespace {

using synctest::RecordingSink;

std::vector<std::u16string> g_reports;
int RecordReport(const char*, int, int, const char16_t* expr, int) {
    g_reports.push_back(expr);
    return 1;
}

class Sinks : public ::testing::Test {
protected:
    void SetUp() override {
        g_reports.clear();
        NER::NerSetAssertHook(RecordReport);
        g_SyncLibOptions.m_bGroupSimilarLogLines = true;
        m_job.SetProgress(&m_sink);
    }
    void TearDown() override {
        NER::NerSetAssertHook(nullptr);
        g_SyncLibOptions = KrSyncLibOptions();
        for (CSyncWorkerThread* w : m_workers)
            delete w;
    }
    // A pool of workers whose sinks serve the job.
    void MakeWorkers(int n) {
        for (int i = 0; i < n; ++i) {
            auto* w = new CSyncWorkerThread();
            w->m_progress.m_pJob = &m_job;
            m_workers.push_back(w);
            m_job.m_workers.Add(w);
        }
        m_job.m_nWorkers = n;
        m_job.m_bParallel = true;
    }
    std::vector<int> Kinds() {
        std::vector<int> kinds;
        for (const auto& l : m_sink.Lines())
            kinds.push_back(l.kind);
        return kinds;
    }

    RecordingSink m_sink;
    CSyncJob m_job;
    std::vector<CSyncWorkerThread*> m_workers;
};

TEST_F(Sinks, RepeatedLinesAreFoldedWithASummary) {
    for (int i = 0; i < 7; ++i) {
        m_sink.m_nowMs += 250; // all within two seconds
        m_sink.AddLogLine(2, 5, u"same\n");
    }
    m_sink.AddLogLine(2, 6, u"other\n");
    EXPECT_EQ(Kinds(), (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 2, 0}));
    const auto lines = m_sink.Lines();
    EXPECT_EQ(lines[7].text, "... and 2 more similar log lines are skipped here (select Job -> Open "
                             "Left/Right Log Files to view the "
                             "entire log)\n");
    EXPECT_EQ(lines[7].level, 2);
    EXPECT_EQ(lines[8].text, "other\n");
}

TEST_F(Sinks, WhatEndsARunOfLines) {
    // A run of six ends with another level, after three seconds, and with an empty text; code -1
    // never groups.
    for (int i = 0; i < 6; ++i)
        m_sink.AddLogLine(3, 9, u"x\n");
    m_sink.AddLogLine(2, 9, u"new level\n");
    for (int i = 0; i < 6; ++i) {
        m_sink.m_nowMs += 1000; // the sixth comes 5 s after the run began
        m_sink.AddLogLine(2, 9, u"y\n");
    }
    for (int i = 0; i < 7; ++i)
        m_sink.AddLogLine(1, -1, u"ungrouped\n");
    m_sink.AddLogLine(1, 4, u"a\n");
    for (int i = 0; i < 5; ++i)
        m_sink.AddLogLine(1, 4, u"a\n");
    m_sink.AddLogLine(1, 4, CStringW());                         // only ends the run
    EXPECT_EQ(Kinds(), (std::vector<int>{0, 0, 0, 0, 0, 1, 2, 0, // the first run, its summary, the new level
                                         0, 0, 0, 0, 0, 0, // three seconds after its start a run begins again
                                         0, 0, 0, 0, 0, 0, 0,    // code -1
                                         0, 0, 0, 0, 0, 1, 2})); // the empty text ends the last run
    EXPECT_TRUE(m_sink.Lines().back().text.find("... and 1 more") == 0);
}

TEST_F(Sinks, GroupingSwitchedOff) {
    g_SyncLibOptions.m_bGroupSimilarLogLines = false;
    for (int i = 0; i < 7; ++i)
        m_sink.AddLogLine(2, 5, u"same\n");
    EXPECT_EQ(Kinds(), (std::vector<int>(7, 0)));
}

TEST_F(Sinks, MessagesOfTheFileSystems) {
    m_sink.Message(4, u"detail");
    m_sink.Message(2, u"warning");
    CbWorkerProgress worker;
    worker.Message(1, u"no job, dropped");
    worker.m_pJob = &m_job;
    worker.Message(1, u"from a worker");
    worker.Message(5, u"dropped");
    const auto lines = m_sink.Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "warning\n");
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[1].text, "from a worker\n");
}

// A worker's wait for its server becomes the job's progress text at the percent reached, in
// place of the last transfer's speed and remaining time.
TEST_F(Sinks, AWaitForTheServerIsTheJobsProgressTextWhileItLasts) {
    m_sink.SetProgressRange(10, 50);
    m_sink.m_nLastPercent = 13;
    CbWorkerProgress worker;
    worker.m_pJob = &m_job;
    worker.OnRetryWait(u"krtp://127.0.0.1:4711/docs", u"Connection refused", 12, 80);
    m_sink.OnRetryWait(CStringW(), u"timed out", 3, -1);
    const auto progress = m_sink.Progress();
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0],
              std::make_pair(13, std::string("Cannot reach krtp://127.0.0.1:4711/docs: Connection "
                                             "refused\x01Retrying in 12 sec, gives up in 80 sec")));
    EXPECT_EQ(progress[1].second,
              "Cannot reach the server: timed out\x01Retrying in 3 sec until the job is stopped");
}

TEST_F(Sinks, ItemPercentOfTheJobSinkAndOfAWorker) {
    KrSyncTreeNode node;
    node.SetPercent(0);
    m_sink.m_bCountBytes = true;
    m_sink.m_pCurNode = &node;
    m_sink.m_nCurFileSize = 200;
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(m_sink.OnProgress(50, 0, e, t));
    EXPECT_EQ(node.GetPercent(), -1); // no bytes were stored before this report
    ASSERT_TRUE(m_sink.OnProgress(100, 0, e, t));
    EXPECT_EQ(node.GetPercent(), 25);

    KrSyncTreeNode wnode;
    CbWorkerProgress worker;
    worker.m_pJob = &m_job;
    worker.m_bCountBytes = true;
    worker.m_pCurNode = &wnode;
    worker.m_nCurFileSize = 200;
    ASSERT_TRUE(worker.OnProgress(50, 0, e, t));
    EXPECT_EQ(wnode.GetPercent(), 25);
    ASSERT_TRUE(worker.OnProgress(100, 0, e, t));
    EXPECT_EQ(wnode.GetPercent(), 50);
    EXPECT_EQ(worker.m_nCurFileBytes, 100);
}

TEST_F(Sinks, ProgressStopsWhenTheListenerSaysStop) {
    m_sink.RequestStop(false, "user");
    DWORD e = 0;
    CStringW t;
    EXPECT_FALSE(m_sink.OnProgress(10, 1, e, t));
    EXPECT_EQ(e, 13u);
    EXPECT_EQ(synctest::Utf8(t), "stopped by user");
    // Deferred by an open section: the transfer goes on.
    m_sink.BeginNoStop();
    EXPECT_TRUE(m_sink.OnProgress(10, 1, e, t));
    m_sink.EndNoStop();
    EXPECT_FALSE(m_sink.OnProgress(10, 1, e, t));
}

TEST_F(Sinks, WorkerInsideANoStopSection) {
    CbWorkerProgress worker;
    worker.m_pJob = &m_job;
    DWORD e = 0;
    CStringW t;
    worker.BeginNoStop();
    m_sink.RequestStop(false, "user");
    // A soft stop waits for the worker's section.
    EXPECT_TRUE(worker.IsStopDeferred());
    EXPECT_FALSE(worker.CheckStop(e, t));
    EXPECT_TRUE(worker.OnProgress(10, 0, e, t));
    // A hard stop does not: the job sink reports it at once.
    m_sink.RequestStop(true, "user");
    EXPECT_FALSE(worker.IsStopDeferred());
    EXPECT_FALSE(worker.OnProgress(10, 0, e, t));
    EXPECT_EQ(e, 13u); // the job sink has no section open: "stopped by"
    EXPECT_EQ(synctest::Utf8(t), "stopped by user");
    worker.EndNoStop();
    EXPECT_TRUE(worker.CheckStop(e, t));
    // Another thread's section does not defer the job sink's stop for this worker.
    m_sink.RequestStop(false, "user");
    CbWorkerProgress other;
    other.m_pJob = &m_job;
    other.BeginNoStop();
    EXPECT_TRUE(worker.CheckStop(e, t));
    EXPECT_EQ(synctest::Utf8(t), "stopped by user");
    // ResetStop clears the worker's own depth too.
    worker.BeginNoStop();
    worker.ResetStop();
    EXPECT_EQ(worker.GetNoStopDepth(), 0);
}

TEST_F(Sinks, WorkerWithoutAJob) {
    CbWorkerProgress worker;
    DWORD e = 0;
    CStringW t;
    EXPECT_TRUE(worker.OnProgress(5, 0, e, t));
    EXPECT_FALSE(worker.CheckStop(e, t));
    EXPECT_FALSE(worker.IsStopDeferred());
    EXPECT_FALSE(worker.CheckSourceChanged(e, t));
    EXPECT_EQ(g_reports, (std::vector<std::u16string>{u"false", u"false", u"false"}));
}

TEST_F(Sinks, SourceChangeOfTheWatchedFile) {
    CbWorkerProgress worker;
    worker.m_pJob = &m_job;
    DWORD e = 0;
    CStringW t;
    m_sink.SetSourcePath(u"/data/Report.txt");
    m_sink.NotifyFileChanged(u"/data/other.txt");
    EXPECT_FALSE(worker.CheckSourceChanged(e, t));
    m_sink.NotifyFileChanged(u"/DATA/report.TXT");
    EXPECT_TRUE(worker.CheckSourceChanged(e, t));
    EXPECT_EQ(e, 13u);
    EXPECT_EQ(synctest::Utf8(t), "file upload interrupted by source file change");
    EXPECT_FALSE(worker.CheckSourceChanged(e, t)); // reported once
}

TEST_F(Sinks, NodeChangeNotices) {
    KrSyncTreeNode file;
    file.m_data.m_cur[0].m_kind = KR_SIDE_PRESENT | KR_SIDE_FILE;
    m_sink.NotifyNodeChanged(&file, false); // nothing to do on a file: dropped
    m_sink.NotifyNodeChanged(&file, true);
    file.m_data.m_userAction = COPY_FILE_LTOR; // the user's choice counts
    m_sink.NotifyNodeChanged(&file, false);
    file.m_data.m_userAction = USESYSTEM;
    file.m_data.m_status = KR_STATUS_DONE; // the status does not
    m_sink.NotifyNodeChanged(&file, false);
    KrSyncTreeNode folder;
    folder.m_data.m_cur[1].MakePresentFolder(0, 0, false);
    m_sink.NotifyNodeChanged(&folder, false);
    m_sink.NotifyNodeChanged(nullptr, false);
    ASSERT_EQ(m_sink.m_changed.size(), 4u);
    EXPECT_TRUE(m_sink.m_changed[0].second);
    EXPECT_EQ(m_sink.m_changed[1].first, &file);
    EXPECT_EQ(m_sink.m_changed[2].first, &folder);
    EXPECT_EQ(m_sink.m_changed[3].first, nullptr);
}

TEST_F(Sinks, NothingIsReportedWithoutTotalBytes) {
    m_sink.UpdateProgress();
    EXPECT_TRUE(m_sink.Progress().empty());
}

TEST_F(Sinks, ItemPartOfTheProgressText) {
    struct Case {
        int64_t speed; // bytes per second so far
        const char* text;
    } cases[] = {
        {2000000, "photo.jpg\x01"}, // the file takes less than a second
        {100 * 1024, "photo.jpg 40%\x01"},
    };
    for (const auto& c : cases) {
        m_sink.m_nTotalBytes = 100000000;
        m_sink.m_nCurFileSize = 1000000;
        m_sink.m_nCurFileBytes = 400000;
        m_sink.m_sCurLabel = u"photo.jpg";
        m_sink.m_tPhaseStart = m_sink.m_nowSeconds - 10;
        m_sink.m_nFinishedBytes = c.speed * 10 - 400000;
        m_sink.m_nLastPercent = -1;
        m_sink.UpdateProgress();
        ASSERT_FALSE(m_sink.Progress().empty());
        const std::string text = m_sink.Progress().back().second;
        EXPECT_EQ(text.substr(0, text.find('\x01') + 1), c.text);
    }
}

TEST_F(Sinks, SpeedAndRemainingTime) {
    // The first second of a phase: no speed yet.
    m_sink.m_nTotalBytes = 1000;
    m_sink.m_tPhaseStart = m_sink.m_nowSeconds;
    m_sink.UpdateProgress();
    ASSERT_EQ(m_sink.Progress().size(), 1u);
    EXPECT_EQ(m_sink.Progress()[0], std::make_pair(0, std::string("\x01"
                                                                  "Computing Speed: 0")));

    // 1000 bytes a second with 3,725,000 bytes to go: 01:02:05.
    m_sink.m_nTotalBytes = 3725000 + 10000;
    m_sink.m_tPhaseStart = m_sink.m_nowSeconds - 10;
    m_sink.m_nFinishedBytes = 10000;
    m_sink.m_nowMs += 1000;
    m_sink.UpdateProgress();
    ASSERT_EQ(m_sink.Progress().size(), 2u);
    EXPECT_EQ(m_sink.Progress()[1].second, "\x01Remaining 01:02:05, Speed 1000 bytes/s (9.76 KB/s)");
    EXPECT_EQ(m_sink.m_nRemainingSec, 3725);
    // Within the same second and at the same percent nothing more is reported.
    m_sink.UpdateProgress();
    EXPECT_EQ(m_sink.Progress().size(), 2u);
}

// A phase begun through the phase clock, then reports of its bytes a number of milliseconds after
// it began; the seconds clock moves on its own, as a wall clock does beside the tick count. The
// speed text each report shows, what follows "Remaining hh:mm:ss, " or the whole text before a
// speed is known; none where the report is held back (the same percent within a second).
struct SpeedReport {
    uint32_t msSinceStart;
    int64_t secondsSinceStart; // as the wall clock reads it then
    int64_t bytes;
    const char* speed;
};

void ExpectSpeedTexts(RecordingSink& sink, const std::vector<SpeedReport>& reports) {
    sink.m_nTotalBytes = int64_t(1) << 40;
    sink.m_nowSeconds += 10;
    const uint32_t startMs = sink.m_nowMs += 10000;
    const int64_t startSeconds = sink.m_nowSeconds;
    sink.StartPhaseClock(startSeconds);
    sink.m_nLastRefreshTick = 0;
    sink.m_nLastPercent = -1;
    for (const SpeedReport& r : reports) {
        SCOPED_TRACE(r.msSinceStart);
        sink.m_nowMs = startMs + r.msSinceStart;
        sink.m_nowSeconds = startSeconds + r.secondsSinceStart;
        sink.m_nFinishedBytes = r.bytes;
        const size_t before = sink.Progress().size();
        sink.UpdateProgress();
        if (r.speed == nullptr) {
            EXPECT_EQ(sink.Progress().size(), before);
            continue;
        }
        ASSERT_EQ(sink.Progress().size(), before + 1);
        std::string text = sink.Progress().back().second;
        if (const size_t at = text.find(", Speed "); at != std::string::npos)
            text = text.substr(at + 2);
        EXPECT_EQ(text, r.speed);
    }
}

TEST_F(Sinks, TheSpeedIsTheBytesOverThePhasesMillisecondsAndTheCurrentSpeedOnlyOnceMeasured) {
    const struct {
        const char* what;
        std::vector<SpeedReport> reports;
    } cases[] = {
        // The first block, 0.2 s after a phase that began late in a second: the wall clock has
        // already turned over, and 512 KB were no second's worth.
        {"a first burst across a second's turn",
         {{200, 1, 524288,
           "\x01"
           "Computing Speed: 0"},
          {2000, 2, 524288, "Speed 256 KB/s"},
          {3000, 3, 786432, "Speed 256 KB/s (256 KB/s)"}}},
        // 1.5 s of the tick read as one second of the wall clock would make it 384 KB/s.
        {"a second and a half read as one",
         {{1500, 1, 393216, "Speed 256 KB/s"}, {2500, 2, 655360, "Speed 256 KB/s (256 KB/s)"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectSpeedTexts(m_sink, c.reports);
    }
}

// A transfer that stops moving (a server gone quiet, a peer that holds its data) while the
// reports go on: the current speed falls as the time without a byte grows, and five seconds after
// the last byte there is none; the average counts the whole time.
TEST_F(Sinks, TheCurrentSpeedFallsWhileNoByteMovesAndIsGoneAfterFiveSeconds) {
    const struct {
        const char* what;
        std::vector<SpeedReport> reports;
    } cases[] = {
        // 256 KB a second, then nothing from 2 s on: the last second's 256 KB over 2, 4 and 6 s
        // since it began.
        {"a copy that stops and goes on",
         {{1000, 1, 262144, "Speed 256 KB/s"},
          {2000, 2, 524288, "Speed 256 KB/s (256 KB/s)"},
          {3000, 3, 524288, "Speed 170 KB/s (128 KB/s)"},
          {5000, 5, 524288, "Speed 102 KB/s (64.0 KB/s)"},
          {6999, 7, 524288, "Speed 73.1 KB/s (42.6 KB/s)"},
          {7000, 7, 524288, nullptr},
          {8000, 8, 524288, "Speed 64.0 KB/s"},
          {9000, 9, 786432, "Speed 85.3 KB/s (256 KB/s)"}}},
        // The last bytes came between two reports (at 2.5 s, held back): the five seconds count
        // from them, not from the report that first saw them.
        {"the last bytes between two reports",
         {{1000, 1, 262144, "Speed 256 KB/s"},
          {2000, 2, 524288, "Speed 256 KB/s (256 KB/s)"},
          {2500, 2, 655360, nullptr},
          {4000, 4, 655360, "Speed 160 KB/s (64.0 KB/s)"},
          {6000, 6, 655360, "Speed 106 KB/s (32.0 KB/s)"},
          {7500, 7, 655360, "Speed 85.3 KB/s"}}},
        // Nobody looked between the last bytes and a report 5.5 s after them.
        {"no look between the last bytes and a late report",
         {{1000, 1, 262144, "Speed 256 KB/s"},
          {2000, 2, 524288, "Speed 256 KB/s (256 KB/s)"},
          {2500, 2, 655360, nullptr},
          {8000, 8, 655360, "Speed 80.0 KB/s"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectSpeedTexts(m_sink, c.reports);
    }
}

// The window's clock looks at a transfer that reports nothing: while an engine thread holds the
// job lock (a paused run holds it while it waits for the window) the look gives up at once and
// shows nothing; once the lock is free it shows the stalled transfer without its old current
// speed.
TEST_F(Sinks, ALookFromAnotherThreadNeverWaitsForTheJobLock) {
    ExpectSpeedTexts(m_sink,
                     {{1000, 1, 262144, "Speed 256 KB/s"}, {2000, 2, 524288, "Speed 256 KB/s (256 KB/s)"}});
    m_sink.m_nowMs += 6000;
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread engine([&] {
        CNerLockGuard hold(&m_job.GetJobLock());
        held = true;
        while (!release.load())
            std::this_thread::yield();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!held.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_TRUE(held.load());
    const size_t before = m_sink.Progress().size();
    EXPECT_FALSE(m_sink.RefreshIdleProgress());
    EXPECT_EQ(m_sink.Progress().size(), before);
    release = true;
    engine.join();
    EXPECT_TRUE(m_sink.RefreshIdleProgress());
    ASSERT_EQ(m_sink.Progress().size(), before + 1);
    const std::string text = m_sink.Progress().back().second;
    EXPECT_EQ(text.substr(text.find("Speed ")), "Speed 64.0 KB/s");
}

// A wait for the server tells its countdown once a second in place of the speed; a look of the
// window's clock between two of its seconds left the transfer's speed there instead, and the
// status went back and forth. Once the wait has said nothing for two seconds the look shows the
// transfer again.
TEST_F(Sinks, ALookLeavesAWaitForTheServerStandingWhileItCountsDown) {
    ExpectSpeedTexts(m_sink,
                     {{1000, 1, 262144, "Speed 256 KB/s"}, {2000, 2, 524288, "Speed 256 KB/s (256 KB/s)"}});
    const struct {
        uint32_t afterMs;
        bool wait;       // the wait tells a second
        bool speedShown; // the look that follows shows the transfer
    } steps[] = {{1000, true, false}, {1000, true, false}, {1999, false, false}, {1, false, true}};
    for (const auto& s : steps) {
        m_sink.m_nowMs += s.afterMs;
        if (s.wait)
            m_sink.OnRetryWait(u"krtp://127.0.0.1:4711/docs", u"Connection refused", 8, -1);
        SCOPED_TRACE(m_sink.m_nowMs.load());
        const size_t before = m_sink.Progress().size();
        EXPECT_TRUE(m_sink.RefreshIdleProgress());
        ASSERT_EQ(m_sink.Progress().size(), before + (s.speedShown ? 1 : 0));
        const std::string text = m_sink.Progress().back().second;
        EXPECT_EQ(text.find("Speed ") != std::string::npos, s.speedShown) << text;
    }
}

TEST_F(Sinks, WorkersBytesAreMerged) {
    MakeWorkers(2);
    m_workers[0]->m_progress.m_nCurFileBytes = 100;
    m_workers[1]->m_progress.m_nCurFileBytes = 300;
    m_sink.m_nFinishedBytes = 100;
    m_sink.m_nCurFileBytes = 999999; // the job thread copies nothing itself
    m_sink.m_nTotalBytes = 1000;
    m_sink.SetProgressRange(0, 50);
    m_sink.UpdateProgress();
    ASSERT_EQ(m_sink.Progress().size(), 1u);
    EXPECT_EQ(m_sink.Progress()[0].first, 25); // half of the range 0..50
    // A worker count beyond the pool is reported.
    m_job.m_nWorkers = 3;
    m_sink.m_nowMs += 2000;
    m_sink.UpdateProgress();
    EXPECT_EQ(g_reports, (std::vector<std::u16string>{u"nIndex < m_nSize"}));
}

// The job thread's reports of one phase against the limit: each report comes a number of
// milliseconds after the one before (the sleeps move the clock on as well) with the phase's bytes
// so far, and is followed by the sleeps the limit asks for.
TEST_F(Sinks, SpeedLimitHoldsFromThePhasesFirstByte) {
    struct Report {
        uint32_t afterMs;
        int64_t bytes;
        std::vector<DWORD> sleeps;
    };
    const std::vector<DWORD> longWait(200, 500);
    const struct {
        const char* what;
        int32_t limit; // KB/s
        std::vector<Report> reports;
    } cases[] = {
        // 200 KB at 100 KB/s take two seconds, the first second of the phase too.
        {"the first report is held", 100, {{0, 204800, {500, 500, 500, 500}}}},
        // After the wait the phase is on time: only what came since is weighed.
        {"a wait is counted once",
         100,
         {{0, 204800, {500, 500, 500, 500}}, {0, 204800, {}}, {1000, 409600, {500, 500}}}},
        {"a wait ends with its remainder", 100, {{0, 128000, {500, 500, 250}}}},
        // 100 KB at 1 KB/s: 100 s, not cut short.
        {"a long wait stays long", 1, {{0, 102400, longWait}}},
        {"a transfer behind the limit goes on", 100, {{0, 0, {}}, {1000, 10240, {}}, {1000, 204800, {}}}},
        {"without a limit nothing waits", 0, {{0, 1 << 30, {}}}},
    };
    m_sink.m_bCountBytes = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        m_job.m_options.SpeedLimit = c.limit;
        m_sink.m_nTotalBytes = int64_t(1) << 40;
        m_sink.StartPhaseClock(++m_sink.m_nowSeconds); // a phase of its own
        for (const Report& r : c.reports) {
            m_sink.m_nowMs += r.afterMs;
            m_sink.m_sleeps.clear();
            DWORD e = 0;
            CStringW t;
            ASSERT_TRUE(m_sink.OnProgress(r.bytes, 1, e, t));
            EXPECT_EQ(m_sink.m_sleeps, r.sleeps) << r.bytes;
        }
    }
}

// Each phase's start starts the limit's clock again at its first report: neither the idle time
// since the phase before nor the waits of that phase's bytes are an allowance for the new one's,
// also where the two begin in the same second with the same total, as two short runs of a job do.
TEST_F(Sinks, ANewPhaseStartsTheLimitsClockAgain) {
    const struct {
        const char* what;
        uint32_t idleMs;     // between the two phases
        int64_t idleSeconds; // the same on the seconds clock
    } cases[] = {
        {"an hour later", 3600 * 1000, 3600},
        {"in the same second", 0, 0},
        {"the same second, 300 ms later", 300, 0},
    };
    m_job.m_options.SpeedLimit = 100;
    m_sink.m_bCountBytes = true;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DWORD e = 0;
        CStringW t;
        for (int phase = 0; phase < 2; ++phase) {
            SCOPED_TRACE(phase);
            if (phase == 1) {
                m_sink.m_nowMs += c.idleMs;
                m_sink.m_nowSeconds += c.idleSeconds;
            } else {
                ++m_sink.m_nowSeconds;
            }
            {
                CNerLockGuard hold(&m_job.GetJobLock());
                m_sink.StartPhaseClock(m_sink.m_nowSeconds);
                m_sink.m_nTotalBytes = 1000000;
                m_sink.m_nFinishedBytes = 0;
                m_sink.m_nCurFileBytes = 0;
            }
            m_sink.m_sleeps.clear();
            // 100 KB at 100 KB/s: a second from the phase's first report on.
            ASSERT_TRUE(m_sink.OnProgress(102400, 1, e, t));
            EXPECT_EQ(m_sink.m_sleeps, (std::vector<DWORD>{500, 500}));
        }
    }
}

// Two workers share the phase's limit; each waits without the job lock, so the other worker and a
// stop request get it meanwhile, and a stop ends the wait after the step in which it came.
TEST_F(Sinks, WorkersShareTheLimitAndAStopEndsTheWait) {
    MakeWorkers(2);
    m_job.m_options.SpeedLimit = 100;
    m_sink.m_nTotalBytes = 1000000;
    m_sink.m_tPhaseStart = m_sink.m_nowSeconds;
    for (CSyncWorkerThread* w : m_workers)
        w->m_progress.m_bCountBytes = true;
    bool lockFree = true;
    m_sink.m_onSleep = [&] {
        std::thread other([&] {
            if (m_job.GetJobLock().TryLock())
                m_job.GetJobLock().Unlock();
            else
                lockFree = false;
        });
        other.join();
    };
    DWORD e = 0;
    CStringW t;
    ASSERT_TRUE(m_workers[0]->m_progress.OnProgress(102400, 0, e, t));
    EXPECT_EQ(m_sink.m_sleeps, (std::vector<DWORD>{500, 500}));
    // The second worker's bytes come on top of the first's: 200 KB are due at 2 s, 1 s from now.
    m_sink.m_sleeps.clear();
    ASSERT_TRUE(m_workers[1]->m_progress.OnProgress(102400, 0, e, t));
    EXPECT_EQ(m_sink.m_sleeps, (std::vector<DWORD>{500, 500}));
    EXPECT_TRUE(lockFree) << "the job lock was held through a wait";

    // 1 MB more would take ten seconds: the stop that comes in the second step ends the wait.
    m_sink.m_sleeps.clear();
    m_sink.m_onSleep = [&] {
        if (m_sink.m_sleeps.size() == 2)
            m_sink.RequestStop(false, "user");
    };
    EXPECT_FALSE(m_workers[0]->m_progress.OnProgress(102400 + 1048576, 0, e, t));
    EXPECT_EQ(m_sink.m_sleeps, (std::vector<DWORD>{500, 500}));
    EXPECT_EQ(e, 13u);
    EXPECT_EQ(synctest::Utf8(t), "stopped by user");
}

TEST_F(Sinks, ProgressRangeChecks) {
    m_sink.SetProgressRange(48, 95);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(m_sink.m_nLastPercent, -1);
    m_sink.SetProgressRange(50, 20);
    m_sink.SetProgressRange(-1, 101);
    EXPECT_EQ(g_reports, (std::vector<std::u16string>{u"iTo > iFrom", u"iFrom >= 0 && iFrom <= 100",
                                                      u"iTo >= 0 && iTo <= 100"}));
}

TEST_F(Sinks, PhasePercentages) {
    m_sink.SetProgressRange(48, 95);
    m_job.SetProgressPercent(50, u"left", false);
    m_job.SetProgressPercent(150, u"over", false);
    EXPECT_EQ(g_reports, (std::vector<std::u16string>{u"percent_in_job <= 100"}));
    // With throttling the same percent is passed on once a second.
    m_job.SetProgressPercent(150, u"again", true);
    m_sink.m_nowMs += 999;
    m_job.SetProgressPercent(100, u"again", true);
    m_sink.m_nowMs += 1;
    m_job.SetProgressPercent(100, u"later", true);
    const auto p = m_sink.Progress();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0], std::make_pair(71, std::string("left")));
    EXPECT_EQ(p[1], std::make_pair(95, std::string("over")));
    EXPECT_EQ(p[2], std::make_pair(95, std::string("later")));
}

TEST_F(Sinks, DummyNeverStopsOrBlocks) {
    CbDummyJobProgress& dummy = KrDummyJobProgress();
    CSyncJob job;
    EXPECT_EQ(job.GetProgress(), &dummy);
    dummy.RequestStop(true, "someone");
    DWORD e = 0;
    CStringW t;
    EXPECT_FALSE(dummy.CheckStop(e, t));
    EXPECT_TRUE(job.CheckStopOrPause(e, t));
    EXPECT_TRUE(dummy.OnProgress(1, 1, e, t));
    EXPECT_TRUE(dummy.cbSyncAfterAnalyze(true, e, t));
    EXPECT_TRUE(dummy.AskListener(e, t));
    dummy.OnLogLine(0, u"x", 0);
    dummy.WaitJobThread();
    EXPECT_EQ(dummy.m_pJob, nullptr);
    // Pointing a job at no sink gives the dummy back, and a real sink learns its job.
    RecordingSink mine;
    job.SetProgress(&mine);
    EXPECT_EQ(mine.m_pJob, &job);
    job.SetProgress(nullptr);
    EXPECT_EQ(job.GetProgress(), &dummy);
}

TEST_F(Sinks, StopRequestedFromAnotherThread) {
    // The request is made on one thread and seen by a worker's check on another.
    CbWorkerProgress worker;
    worker.m_pJob = &m_job;
    std::atomic<bool> requested{false};
    std::atomic<bool> seen{false};
    std::string text;
    std::thread checker([&] {
        while (!requested)
            std::this_thread::yield();
        DWORD e = 0;
        CStringW t;
        seen = worker.CheckStop(e, t);
        text = synctest::Utf8(t);
    });
    m_sink.RequestStop(false, "the window");
    requested = true;
    checker.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(text, "stopped by the window");
}

} // namespace
