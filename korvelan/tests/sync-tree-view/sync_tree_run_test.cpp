// The sync tree view's run control and its end-of-run handlers, over a real job of two local
// folders: the commands against the job's run state and options (the run states set, the
// information shown, the program and job log lines, the notifications), the three end handlers'
// cases, and whole runs through the view compared with the console program's on twin folders.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "korvelan/sync-tree-view/sync-tree-view.h"
#include "korvelan/tests/support/sync_view_host.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "korvelan/tests/sync-tree-view/krcli_twin.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "krfilesys/sftp/SftpFileSys.h"
#include "portable/tests/support/fileops_test_util.h"
#include "synclib/engine/job-guards.h"
#include "synclib/engine/views.h"
#include "synclib/jobs/special-ops.h"
#include "windows/system/SafeRegKey.h"
#include "ssh/tests/support/key_util.h"
#include "ssh/tests/support/sshd_fixture.h"

namespace korvelantest {
namespace {

using namespace NER;

std::string U8(const CStringW& s) {
    return jobstest::Utf8(s);
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The view with what it shows and writes recorded: the information bar ("tip <text>|<kind>|
// <directions>", the kind read back from the colour; "tip-" when hidden), the job log lines
// ("<level> <text>") and the tip pane's check boxes offered ("offer locks", "offer state").
class RecordingView : public CSyncTreeDlgV10 {
public:
    explicit RecordingView(CSyncJobFromList* pJob) : CSyncTreeDlgV10(pJob) {}

    void ShowTip(const CStringW& sText, bool bShown, bool bDirections, COLORREF clr) override {
        if (!bShown)
            m_shown.push_back("tip-");
        else
            m_shown.push_back("tip " + U8(sText) + "|" + KindOf(clr) + "|" + (bDirections ? "dirs" : "-"));
        CSyncTreeDlgV10::ShowTip(sText, bShown, bDirections, clr);
    }
    bool OverrideLocksCheck(bool bRead) override {
        if (!bRead)
            m_shown.push_back("offer locks");
        return bRead && m_bOverrideChecked;
    }
    bool DeleteBadStateCheck(bool bRead) override {
        if (!bRead)
            m_shown.push_back("offer state");
        return bRead && m_bBadStateChecked;
    }
    BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,
                              DWORD dwMsgMapID = 0) override {
        if (const char* name = RegisteredName(uMsg))
            m_messages.push_back(name);
        return CSyncTreeDlgV10::ProcessWindowMessage(hWnd, uMsg, wParam, lParam, lResult, dwMsgMapID);
    }
    void OnLogLine(int level, const CStringW& sText, int kind) override {
        if (NerGetCurrentThreadId() != m_dwUiThread)
            m_nWorkerNice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(NerGetCurrentThreadId()));
        m_jobLog.push_back(std::to_string(level) + " " + U8(sText));
        CSyncTreeDlgV10::OnLogLine(level, sText, kind);
    }

    // The shown lines that are information bars, in order.
    std::vector<std::string> Tips() const {
        std::vector<std::string> out;
        for (const auto& s : m_shown)
            if (s.rfind("tip ", 0) == 0)
                out.push_back(s);
        return out;
    }
    bool JobLogHas(const std::string& part) const {
        for (const auto& l : m_jobLog)
            if (Contains(l, part))
                return true;
        return false;
    }

    static std::string KindOf(COLORREF clr) {
        if (clr == RGB(255, 255, 192))
            return "2";
        if (clr == RGB(255, 222, 222))
            return "3";
        if (clr == GetSysColor(COLOR_BTNFACE))
            return "0";
        return "?";
    }

    // The registered messages of a run by short name; the repeated ones are not named.
    static const char* RegisteredName(UINT uMsg) {
        const KrRegisteredMessages& m = KrRegMsgs();
        const std::pair<UINT, const char*> names[] = {
            {m.m_uAnalyzeDone, "ANALYZE_DONE"},          {m.m_uSyncDone, "SYNC_DONE"},
            {m.m_uSpecOpsDone, "SPEC_OPS_DONE"},         {m.m_uSyncAfterAnalyze, "SyncAfterAnalyze"},
            {m.m_uAnalyzeAfterSync, "AnalyzeAfterSync"}, {m.m_uStartAutoAnalyze, "STARTAUTO_ANALYZE"},
            {m.m_uStartAutoSync, "STARTAUTO_SYNC"},
        };
        for (const auto& [value, name] : names)
            if (value != 0 && value == uMsg)
                return name;
        return nullptr;
    }

    const DWORD m_dwUiThread = NerGetCurrentThreadId();
    // The nice value of the worker thread, as it wrote a job log line; -100 before any.
    std::atomic<int> m_nWorkerNice{-100};
    std::vector<std::string> m_messages;
    std::vector<std::string> m_shown;
    std::vector<std::string> m_jobLog;
    bool m_bOverrideChecked = false;
    bool m_bBadStateChecked = false;
};

// The frame's stand-in, which also counts the end-of-run steps.
class EndStepFrame : public CFrameStandIn {
public:
    void OnJobRunFinished(CSyncJobFromList*) override { ++m_nEndSteps; }
    int m_nEndSteps = 0;
};

// Every run state the job list set, as "<state>/<result>".
class StateRecorder : public jobstest::RecordingListener {
public:
    void OnJobStateChanged(CSyncJobFromList* pJob) override {
        m_states.push_back(std::to_string(pJob->GetRunState()) + "/" + std::to_string(pJob->GetRunResult()));
    }
    std::vector<std::string> m_states;
};

// A worker that runs until the test lets it go: the job counts as running meanwhile.
unsigned HeldWorker(void* pArg) {
    auto* release = static_cast<std::atomic<bool>*>(pArg);
    while (!release->load())
        ::usleep(1000);
    return 0;
}

class SyncTreeRun : public SyncViewTest {
protected:
    void SetUp() override {
        SyncViewTest::SetUp();
        m_settings.AddListener(&m_states);
    }
    void TearDown() override {
        ReleaseWorker();
        if (m_pJob != nullptr)
            m_pJob->SetProgress(nullptr);
        m_settings.RemoveListener(&m_states);
        SyncViewTest::TearDown();
    }

    // The job's recording view, adopted by the stand-ins and shown in a host window as the
    // selector shows it, and the job's sink.
    void HostView() {
        m_rec = new RecordingView(m_pJob);
        ShowOwnView(m_rec, &m_endFrame);
        m_pJob->SetProgress(m_rec);
    }

    // A job with two files on the left and one on the right, analysed, shown in a recording view.
    RecordingView* MakeView(bool bAnalyzed = true) {
        m_pJob = MakeJob("Run", {{"a.txt", "alpha", 1700000000}, {"d/b.txt", "bravo", 1700000100}},
                         {{"c.txt", "charlie", 1700000200}});
        HostView();
        if (bAnalyzed) {
            Analyze();
            EXPECT_TRUE(m_pJob->m_bRunSucceeded.load()) << U8(m_pJob->m_sRunError);
            EXPECT_TRUE(HasItems());
        }
        m_rec->m_shown.clear();
        m_rec->m_jobLog.clear();
        m_states.m_states.clear();
        return m_rec;
    }

    void HoldWorker() {
        m_release = false;
        CStringW sErr;
        ASSERT_TRUE(m_pJob->m_workerThread.Start(&HeldWorker, &m_release, THREAD_PRIORITY_NORMAL, sErr))
            << U8(sErr);
    }
    void ReleaseWorker() {
        m_release = true;
        if (m_pJob != nullptr) {
            m_pJob->m_workerThread.Wait(INFINITE);
            m_pJob->m_workerThread.CloseThreadHandle();
        }
    }
    void SetState(int32_t state, int32_t result = 0) {
        m_pJob->m_run_state = state;
        m_pJob->m_nRunResult = result;
    }
    // The job analysed on the test's thread with the view as its sink.
    void Analyze() { AnalyzeNow(m_pJob); }
    bool HasItems() const {
        return m_pJob->GetTree() != nullptr && m_pJob->GetTree()->m_pFirstChild != nullptr;
    }

    StateRecorder m_states;
    EndStepFrame m_endFrame;
    CSyncJobFromList* m_pJob = nullptr;
    RecordingView* m_rec = nullptr;
    std::atomic<bool> m_release{true};
};

// The balloon icons as the frame's stand-in writes them.
constexpr const char* kInfoIcon = "|1|15";
constexpr const char* kWarnIcon = "|2|15";
constexpr const char* kErrorIcon = "|3|15";
std::string Balloon(const std::string& text, const char* icon) {
    return "balloon Run|" + text + icon;
}

constexpr const char* kRunning = "Analyze or Sync is already running for this Job";
constexpr const char* kUnattendedText =
    "This Job is in Unattended mode. To run it here in Full GUI, uncheck Unattended mode option";
constexpr const char* kNotAnalyzed = "Job is not Analyzed or No Sync is needed because files are the same";

// ---- the commands that never reach a worker ------------------------------------------------------

struct CommandCase {
    const char* name;
    int command;                     // 901 ... 911, or 1 automatic Analyze, 2 automatic Sync
    bool running;                    // a worker holds the job
    int32_t state;                   // the run state before the command
    bool unattended;                 // the job's Unattended option
    bool hasChanges;                 // the analysed-with-changes flag
    int32_t origin;                  // the run origin before an automatic start
    int32_t onFileChange;            // the On File Change option
    std::vector<std::string> tips;   // the information bars shown
    std::string stateAfter;          // the state and result the job ends with
    std::vector<std::string> states; // the run states set through the list
    std::string mainLog;             // a program log line written ("" none looked for)
    std::string notInMainLog;        // a line that must not be written
    bool itemsAfter;                 // the analysis results are still there
    int endSteps;                    // the end-of-run steps run
    int result = -1;                 // what an automatic start answers (-1 no check)
};

void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class SyncTreeRunCommands : public SyncTreeRun, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(SyncTreeRunCommands, SetStateInformationAndLogs) {
    const CommandCase& c = GetParam();
    MakeView();
    ASSERT_TRUE(HasItems());
    SetState(c.state, c.state == RUN_state_analyze_done ? RUN_result_ok : RUN_result_null);
    m_pJob->m_options.AutoUnattended = c.unattended;
    m_pJob->m_bHasChanges = c.hasChanges;
    m_pJob->m_nJobRunMode = c.origin;
    m_pJob->m_options.OnFileChangeAction = c.onFileChange;
    if (c.running)
        HoldWorker();
    fileopstest::MainLogCatcher mainLog;
    LRESULT r = 0;
    switch (c.command) {
    case 1:
        m_pJob->m_sStartedBy = u"Timer";
        r = m_view->OnStartAutoAnalyze();
        break;
    case 2:
        r = m_view->OnStartAutoSync();
        break;
    case kCmdAnalyze:
    case kCmdAnalyzeCompareBodies:
    case kCmdAnalyzeCompareChecksums:
        r = m_view->OnAnalyzeCommand(c.command);
        break;
    case kCmdAnalyzeAndSync:
        r = m_view->OnAnalyzeAndSyncCommand();
        break;
    case kCmdSync:
        r = m_view->OnSyncCommand();
        break;
    case kCmdStopClear:
        r = m_view->OnStopCommand();
        break;
    case kCmdPauseResume:
        r = m_view->OnPauseCommand();
        break;
    }
    const std::string log = mainLog.Text();
    EXPECT_EQ(c.tips, m_rec->Tips());
    EXPECT_EQ(c.stateAfter,
              std::to_string(m_pJob->GetRunState()) + "/" + std::to_string(m_pJob->GetRunResult()));
    EXPECT_EQ(c.states, m_states.m_states);
    if (!c.mainLog.empty())
        EXPECT_TRUE(Contains(log, c.mainLog)) << log;
    if (!c.notInMainLog.empty())
        EXPECT_FALSE(Contains(log, c.notInMainLog)) << log;
    EXPECT_EQ(c.itemsAfter, HasItems());
    EXPECT_EQ(c.endSteps, m_endFrame.m_nEndSteps);
    if (c.result >= 0)
        EXPECT_EQ(c.result, r);
    EXPECT_FALSE(m_pJob->m_workerThread.HasValidHandle() && !c.running) << "no worker was started";
}

// clang-format off
const CommandCase kCommandCases[] = {
    {"AnalyzeWhileRunning", kCmdAnalyze, true, RUN_state_analyze_running, false, false, 1, 0, {std::string("tip ") + kRunning + "|3|-"}, "2/0", {}, "", "ANALYZE started", true, 0},
    {"AnalyzeAndSyncWhileRunning", kCmdAnalyzeAndSync, true, RUN_state_sync_running, false, true, 1, 0, {"tip Job is running already|2|-"}, "5/0", {}, "Job 'Run': Analyze And Sync", "Drop Analyzed State", true, 0},
    {"SyncWhileRunning", kCmdSync, true, RUN_state_analyze_running, false, true, 1, 0, {std::string("tip ") + kRunning + "|3|-"}, "2/0", {}, "", "SYNC started", true, 0},
    {"SyncWithoutChangesStaysSilent", kCmdSync, false, RUN_state_analyze_done, false, false, 1, 0, {}, "4/1", {}, "", "SYNC started", true, 0},
    {"SyncOfAnUnattendedJob", kCmdSync, false, RUN_state_analyze_done, true, true, 1, 0, {std::string("tip ") + kUnattendedText + "|3|-"}, "7/3", {"7/3"}, "+++++ Job 'Run': SYNC started by Test", "", true, 0},
    {"AnalyzeOfAnUnattendedJob", kCmdAnalyze, false, RUN_state_analyze_done, true, false, 1, 0, {std::string("tip ") + kUnattendedText + "|3|-"}, "4/1", {}, "+++++ Job 'Run': ANALYZE started by Test", "", false, 0},
    {"AnalyzeAndSyncOfAnUnattendedJob", kCmdAnalyzeAndSync, false, RUN_state_analyze_done, true, false, 1, 0, {std::string("tip ") + kUnattendedText + "|3|-"}, "4/1", {}, "tag=Start Analyze and Sync UserInitiated=0", "", false, 0},
    {"AutoAnalyzeOfAnUnattendedJob", 1, false, RUN_state_requested, true, false, 1, 0, {std::string("tip ") + kUnattendedText + "|3|-"}, "1/0", {}, "tag=Auto Analyze Timer UserInitiated=0", "", false, 1, 0},
    {"AutoSyncOfAnUnattendedJob", 2, false, RUN_state_requested, true, true, 1, 0, {std::string("tip ") + kUnattendedText + "|3|-"}, "7/3", {"7/3"}, "", "", true, 1, 0},
    {"AutoSyncWithoutChanges", 2, false, RUN_state_requested, false, false, 1, 0, {std::string("tip ") + kNotAnalyzed + "|3|-"}, "7/3", {"7/3"}, "", "", true, 1, 0},
    {"OnFileChangeTurnedOffBailsOut", 1, false, RUN_state_requested, false, false, 2, 0, {"tip On File Change has been turned off, so bail out.\n|0|-"}, "0/0", {"0/0"}, "On File Change has been turned off", "Drop Analyzed State", true, 1, 0},
    {"ClearWithResults", kCmdStopClear, false, RUN_state_analyze_done, false, true, 1, 0, {}, "0/0", {"0/0"}, "Job 'Run': Clear Command", "Stop Command", false, 0},
    {"PauseWhenIdleOnlyLogs", kCmdPauseResume, false, RUN_state_analyze_done, false, false, 1, 0, {}, "4/1", {}, "Job 'Run': Pause clicked when Analyze/Sync is running", "", true, 0},
    {"PauseInAStateThatCannotPause", kCmdPauseResume, true, RUN_state_analyze_done, false, false, 1, 0, {std::string("tip ") + kRunning + "|3|-"}, "4/1", {}, "", "", true, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, SyncTreeRunCommands, ::testing::ValuesIn(kCommandCases),
                         [](const ::testing::TestParamInfo<CommandCase>& info) {
                             return std::string(info.param.name);
                         });

// Pause and Resume only ask: the worker's report changes the state.
TEST_F(SyncTreeRun, PauseTogglesTheRequestByState) {
    MakeView();
    HoldWorker();
    const struct {
        int32_t state;
        bool before;
        bool after;
    } cases[] = {
        {RUN_state_analyze_running, false, true}, {RUN_state_analyze_paused, true, false},
        {RUN_state_sync_running, false, true},    {RUN_state_sync_paused, true, false},
        {RUN_state_spop_running, false, true},    {RUN_state_spop_paused, true, false},
    };
    for (const auto& c : cases) {
        SetState(c.state);
        m_pJob->m_bPauseRequested = c.before;
        m_view->OnPauseCommand();
        EXPECT_EQ(c.after, m_pJob->m_bPauseRequested.load()) << "state " << c.state;
        EXPECT_EQ(c.state, m_pJob->GetRunState()) << "the state waits for the worker's report";
    }
    EXPECT_TRUE(m_rec->Tips().empty());
}

// Stop while running asks the job to stop and clears the pause; Clear (Stop while idle) drops
// the results and, only when there were any, tells the job log.
TEST_F(SyncTreeRun, StopAsksTheRunningJobAndClearDropsResults) {
    MakeView();
    HoldWorker();
    SetState(RUN_state_analyze_paused);
    m_pJob->m_bPauseRequested = true;
    m_view->OnStopCommand();
    EXPECT_FALSE(m_pJob->m_bPauseRequested.load());
    EXPECT_EQ(1, m_pJob->m_nStopClicks.load());
    DWORD eErr = 0;
    CStringW sErr;
    EXPECT_TRUE(m_view->CheckStop(eErr, sErr)) << "the view's sink reports the stop";
    EXPECT_TRUE(HasItems()) << "a stop keeps the results";
    ReleaseWorker();

    SetState(RUN_state_analyze_done, RUN_result_ok);
    m_view->OnStopCommand();
    EXPECT_FALSE(HasItems());
    EXPECT_TRUE(m_rec->JobLogHas(
        "1 Analysis results (file/folder tree) of this job has been deleted by Clear Command"));
    m_rec->m_jobLog.clear();
    SetState(RUN_state_analyze_done, RUN_result_ok);
    m_view->OnStopCommand();
    EXPECT_EQ(RUN_state_not_analyzed, m_pJob->GetRunState());
    EXPECT_FALSE(m_rec->JobLogHas("has been deleted")) << "an empty tree had nothing to delete";
}

// Which drops tell the job log: user drops and AutoClear ones, when there were results.
TEST_F(SyncTreeRun, DropAnalyzedStateLogsOnlyUserAndAutoClearDrops) {
    const struct {
        const char* tag;
        bool user;
        bool logged;
    } cases[] = {
        {"AutoClear after Sync", false, true}, {"autoclear after Analyze", false, true},
        {"Auto Analyze Timer", false, false},  {"Start Analyze", false, false},
        {"Clear Command", true, true},
    };
    MakeView(false);
    for (const auto& c : cases) {
        Analyze();
        ASSERT_TRUE(HasItems());
        m_rec->m_jobLog.clear();
        m_view->DropAnalyzedState(jobstest::W(c.tag), c.user);
        EXPECT_FALSE(HasItems()) << c.tag;
        EXPECT_EQ(c.logged, m_rec->JobLogHas(std::string("deleted by ") + c.tag)) << c.tag;
    }
    // A user's drop while the job runs is refused.
    Analyze();
    HoldWorker();
    m_view->DropAnalyzedState(u"Clear Command", true);
    EXPECT_TRUE(HasItems());
}

// An automatic run's failure goes to the tray, never to a box: one line, in the job log too.
TEST_F(SyncTreeRun, ShowMessageOfAnAutomaticRunUsesTheTray) {
    MakeView();
    m_pJob->m_nCurRunKind = KR_REQUEST_ANALYZE;
    const struct {
        int32_t notify;
        int level;
        bool toJobLog;
        bool balloon;
    } cases[] = {
        {1, 1, true, true},
        {2, 0, false, true},
        {1, 2, true, false},
        {0, 1, true, false},
    };
    for (const auto& c : cases) {
        m_pJob->m_options.ShowBalloon = c.notify;
        m_endFrame.Take();
        m_rec->m_jobLog.clear();
        fileopstest::MainLogCatcher mainLog;
        EXPECT_EQ(0, m_view->ShowMessage(c.level, c.toJobLog, u"Cannot start thread: no\nmemory"));
        Pump();
        const std::string log = mainLog.Text();
        EXPECT_TRUE(Contains(log, "Job 'Run': ShowMessage: Cannot start thread: no memory")) << log;
        std::vector<std::string> balloons;
        for (const auto& f : m_endFrame.Calls())
            if (f.rfind("balloon ", 0) == 0)
                balloons.push_back(f);
        const std::vector<std::string> expected =
            c.balloon ? std::vector<std::string>{Balloon("Cannot start thread: no\nmemory", kErrorIcon)}
                      : std::vector<std::string>{};
        EXPECT_EQ(expected, balloons) << c.notify << " " << c.level;
        EXPECT_EQ(c.toJobLog,
                  m_rec->JobLogHas(std::to_string(c.level) + " Cannot start thread: no memory\n"));
        EXPECT_EQ("Cannot start thread: no\nmemory", U8(m_view->GetProgressText1()))
            << "shown as the progress text";
    }
}

TEST(SyncTreeRunHelpers, InformationColoursAndWorkerPriorities) {
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), KrShowInfoColour(0));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), KrShowInfoColour(1));
    EXPECT_EQ(static_cast<COLORREF>(0xC0FFFF), KrShowInfoColour(2));
    EXPECT_EQ(static_cast<COLORREF>(0xDEDEFF), KrShowInfoColour(3));
    const struct {
        int32_t kind;
        bool logoff;
        int priority;
    } cases[] = {
        {0, false, THREAD_PRIORITY_NORMAL},       {0, true, THREAD_PRIORITY_NORMAL},
        {1, false, THREAD_PRIORITY_BELOW_NORMAL}, {2, false, THREAD_PRIORITY_BELOW_NORMAL},
        {3, false, THREAD_PRIORITY_BELOW_NORMAL}, {1, true, THREAD_PRIORITY_ABOVE_NORMAL},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.priority, KrSyncTreeWorkerPriority(c.kind, c.logoff)) << c.kind << " " << c.logoff;
}

// ---- the end handlers ------------------------------------------------------------------------------

struct EndCase {
    const char* name;
    int handler; // 0 Analyze done, 1 Sync done, 2 special operation done
    bool succeeded;
    DWORD error;
    int32_t finalState;
    int32_t finalResult;
    int32_t runKind;
    bool autoClear;
    int32_t onFileChange;
    int32_t notify;
    bool lockError;
    bool badState;
    uint32_t conflicts; // for a Sync: the run's counts
    uint32_t errors;
    uint32_t synced;
    std::vector<std::string> shown; // tips and offered check boxes, in order
    std::vector<std::string> frame; // balloons, in order
    std::string stateAfter;
    bool itemsAfter;
    int endSteps;
    int32_t runKindAfter;
    std::string jobLog; // a job log line that must be written ("" none looked for)
};

void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class SyncTreeRunEnd : public SyncTreeRun, public ::testing::WithParamInterface<EndCase> {};

TEST_P(SyncTreeRunEnd, ShowsNotifiesAndSetsTheFinalState) {
    const EndCase& c = GetParam();
    MakeView();
    m_pJob->m_bRunSucceeded = c.succeeded;
    m_pJob->m_eRunError = c.error;
    m_pJob->m_sRunError = c.succeeded ? CStringW() : CStringW(u"Cannot read the folder");
    m_pJob->SetRunOutcome(c.finalState, c.finalResult);
    m_pJob->m_nCurRunKind = c.runKind;
    m_pJob->m_options.AutoClearTree = c.autoClear;
    m_pJob->m_options.OnFileChangeAction = c.onFileChange;
    m_pJob->m_options.ShowBalloon = c.notify;
    m_pJob->m_bHasChanges = c.handler == 0 ? false : true;
    m_pJob->m_nConflicts = c.conflicts;
    m_pJob->m_nErrors = c.errors;
    m_pJob->m_nSyncedOK = c.synced;
    NER::KrGuardsOf(*m_pJob).m_bBlocked = c.lockError;
    NER::KrGuardsOf(*m_pJob).m_bCorruptState = c.badState;
    m_pJob->m_bPauseRequested = true;
    m_endFrame.Take();
    BOOL bHandled = TRUE;
    if (c.handler == 0)
        m_view->OnAnalyzeDone(0, 0, 0, bHandled);
    else if (c.handler == 1)
        m_view->OnSyncDone(0, 0, 0, bHandled);
    else
        m_view->OnSpecialOpDone(0, 0, 0, bHandled);
    std::vector<std::string> shown;
    for (const auto& s : m_rec->m_shown)
        if (s != "tip-")
            shown.push_back(s);
    EXPECT_EQ(c.shown, shown);
    std::vector<std::string> balloons;
    for (const auto& f : m_endFrame.Calls())
        if (f.rfind("balloon ", 0) == 0)
            balloons.push_back(f);
    EXPECT_EQ(c.frame, balloons);
    const std::vector<std::string>& calls = m_endFrame.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "getting started"),
              c.handler == 0 && c.succeeded ? 1 : 0)
        << "the main window's getting-started balloon follows every analysis that ended well, only those";
    EXPECT_EQ(c.stateAfter,
              std::to_string(m_pJob->GetRunState()) + "/" + std::to_string(m_pJob->GetRunResult()));
    EXPECT_EQ(c.itemsAfter, HasItems());
    EXPECT_EQ(c.endSteps, m_endFrame.m_nEndSteps);
    EXPECT_EQ(c.runKindAfter, m_pJob->m_nCurRunKind.load());
    EXPECT_FALSE(m_pJob->m_bPauseRequested.load());
    if (!c.jobLog.empty())
        EXPECT_TRUE(m_rec->JobLogHas(c.jobLog)) << c.jobLog;
}

// clang-format off
const EndCase kEndCases[] = {
    {"AnalyzedByHandKeepsResultsDespiteAutoClear", 0, true, 0, 4, 1, 0, true, 0, 0, false, false, 0, 0, 0, {}, {}, "4/1", true, 1, 0, ""},
    {"AutomaticAnalyzeWithNothingToDoIsCleared", 0, true, 0, 4, 1, 1, true, 0, 0, false, false, 0, 0, 0, {}, {}, "4/1", false, 1, 0, "deleted by AutoClear after Analyze"},
    {"AutoClearBlockedByOnFileChange", 0, true, 0, 4, 1, 1, true, 1, 0, false, false, 0, 0, 0, {}, {}, "4/1", true, 1, 0, ""},
    {"AnalyzeStoppedByUser", 0, false, 13, 4, 4, 1, false, 0, 2, false, false, 0, 0, 0, {"tip Analysis Stopped by User|2|-"}, {}, "4/4", true, 0, 0, ""},
    {"AnalyzeNeedsOneTimePassword", 0, false, 3, 4, 3, 0, false, 0, 0, false, false, 0, 0, 0, {"tip One Time Password (OTP) is required for this User. Click Browse button to enter OTP in the Browse "
     "dialog|2|-"}, {}, "4/3", true, 1, 0, ""},
    {"AnalyzeRefusedByALock", 0, false, 6, 4, 3, 0, false, 0, 0, true, false, 0, 0, 0, {"offer locks", "tip Cannot read the folder|2|-"}, {}, "4/3", true, 1, 0, ""},
    {"AnalyzeOnACorruptState", 0, false, 6, 4, 3, 0, false, 0, 0, false, true, 0, 0, 0, {"offer state", "tip Cannot read the folder|2|-"}, {}, "4/3", true, 1, 0, ""},
    {"AnalyzeFailedNotifiesOnProblems", 0, false, 6, 4, 3, 1, false, 0, 1, false, false, 0, 0, 0, {"tip Cannot read the folder|3|-"}, {Balloon("Cannot read the folder", kErrorIcon)}, "4/3", true, 1, 0, ""},
    {"SyncStoppedByUser", 1, false, 13, 7, 4, 3, true, 0, 2, false, false, 0, 0, 0, {"tip Synchronization stopped by user, click Sync again to continue|2|-"}, {}, "7/4", true, 0, 0, ""},
    {"SyncFailedWithErrorsShowsLightYellow", 1, false, 6, 7, 2, 0, false, 0, 0, true, false, 0, 0, 0, {"offer locks", "tip Cannot read the folder|2|-"}, {}, "7/2", true, 1, 0, ""},
    {"SyncFailedShowsLightRed", 1, false, 6, 7, 3, 0, false, 0, 2, false, true, 0, 0, 0, {"tip Cannot read the folder|3|-"}, {Balloon("Cannot read the folder", kErrorIcon)}, "7/3", true, 1, 0, ""},
    {"SyncThatCopiedNothingShowsNoBalloon", 1, true, 0, 7, 2, 0, false, 0, 2, false, false, 0, 2, 0, {"tip Synced OK: 0, Errors: 2|2|-"}, {}, "7/2", true, 1, 0, ""},
    {"SyncWithConflictsOnProblemsOnly", 1, true, 0, 7, 2, 0, false, 0, 1, false, false, 3, 0, 0, {"tip Synced OK: 0, Errors: 0, Conflicts: 3|2|-"}, {Balloon("Errors: 0, Conflicts: 3", kErrorIcon)}, "7/2", true, 1, 0, ""},
    {"SyncAlwaysNotified", 1, true, 0, 7, 1, 0, false, 0, 2, false, false, 0, 0, 5, {"tip Synced OK: 5, Errors: 0|0|-"}, {Balloon("Synced: 5, Errors: 0", kInfoIcon)}, "7/1", true, 1, 0, ""},
    {"AutomaticSyncIsCleared", 1, true, 0, 7, 1, 3, true, 0, 0, false, false, 0, 0, 1, {"tip Synced OK: 1, Errors: 0|0|-"}, {}, "7/1", false, 1, 0, "deleted by AutoClear after Sync"},
    {"SpecialOperationFailed", 2, false, 6, 10, 3, 0, false, 0, 2, false, false, 0, 0, 0, {"tip Cannot read the folder|3|-"}, {}, "10/3", true, 0, 0, ""},
    {"SpecialOperationDone", 2, true, 0, 10, 1, 0, false, 0, 2, false, false, 0, 0, 0, {}, {}, "10/1", true, 0, 0, ""},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, SyncTreeRunEnd, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return std::string(info.param.name);
                         });

// The summary's warnings read the statistics of the finished analysis.
TEST_F(SyncTreeRun, SummaryWarnsAboutAllExcludedAndUnrelatedFolders) {
    MakeView();
    const char* allExcluded = "All files are excluded";
    const char* unrelated = "Left and right folders have no common files";
    const struct {
        uint32_t all, excluded, create, eachChange;
        bool warnExcluded, warnUnrelated;
    } cases[] = {
        {12, 12, 0, 0, true, false}, {9, 9, 0, 0, false, false}, {12, 11, 0, 0, false, false},
        {8, 0, 8, 1, false, true},   {8, 0, 7, 1, false, false}, {8, 0, 8, 0, false, false},
    };
    for (const auto& c : cases) {
        for (auto& v : m_pJob->m_views)
            v = 0;
        m_pJob->m_views[0] = c.all;
        m_pJob->m_views[5] = c.excluded;
        m_pJob->m_views[6] = c.create;
        for (int v = 9; v <= 14; ++v)
            m_pJob->m_views[v] = c.eachChange;
        m_rec->m_shown.clear();
        m_view->ShowRunSummary(0, 0, 0);
        std::string tips;
        for (const auto& t : m_rec->Tips())
            tips += t + "\n";
        EXPECT_EQ(c.warnExcluded, Contains(tips, allExcluded)) << c.all << "/" << c.excluded << "\n" << tips;
        EXPECT_EQ(c.warnUnrelated, Contains(tips, unrelated)) << c.all << "/" << c.create << "\n" << tips;
        if (!tips.empty())
            EXPECT_TRUE(Contains(tips, "|2|")) << tips;
    }
}

// The Analyze notification by the job's option.
TEST_F(SyncTreeRun, SummaryBalloonsByNotificationOption) {
    MakeView();
    const struct {
        int32_t notify;
        uint32_t changed, conflicts;
        std::vector<std::string> balloons;
    } cases[] = {
        {2, 4, 0, {Balloon("Files Changed: 4", kInfoIcon)}},
        {2, 4, 2, {Balloon("Conflicts: 2, Files Changed: 4", kWarnIcon)}},
        {2, 0, 0, {}},
        {1, 4, 0, {}},
        {1, 0, 3, {Balloon("Conflicts: 3", kWarnIcon)}},
        {0, 4, 3, {}},
    };
    for (const auto& c : cases) {
        m_pJob->m_options.ShowBalloon = c.notify;
        m_endFrame.Take();
        m_view->ShowRunSummary(c.changed, c.conflicts, 0);
        std::vector<std::string> balloons;
        for (const auto& f : m_endFrame.Calls())
            if (f.rfind("balloon ", 0) == 0)
                balloons.push_back(f);
        EXPECT_EQ(c.balloons, balloons) << c.notify << " " << c.changed << " " << c.conflicts;
    }
}

// ---- whole runs against the console program ----------------------------------------------------

// Both sides' files: left only, right only, a folder with files on one side, the same file on
// both.
const std::vector<TwinItem> kTwinItems = {
    {0, "only-left.txt", "left alone", 1700000000},   {0, "docs/", "", 0},
    {0, "docs/one.txt", "first", 1700000100},         {0, "docs/deep/two.txt", "second", 1700000200},
    {1, "only-right.txt", "right alone", 1700000300}, {1, "pics/a.jpg", "jpeg bytes", 1700000400},
    {0, "same.txt", "same text", 1700000500},         {1, "same.txt", "same text", 1700000500},
};
// The same with a file that differs on the two sides without a common history: a conflict.
std::vector<TwinItem> WithConflict() {
    std::vector<TwinItem> items = kTwinItems;
    items.push_back({0, "changed.txt", "older left", 1700000600});
    items.push_back({1, "changed.txt", "newer right, longer", 1700000900});
    return items;
}

class SyncTreeRunTwins : public SyncTreeRun {
protected:
    // The view's job over its own copy of the twin items.
    void MakeTwinView(const std::vector<TwinItem>& items = kTwinItems) {
        std::vector<SideFile> sides[2];
        for (const TwinItem& it : items)
            sides[it.side].push_back({it.path, it.contents, it.mtime});
        m_pJob = MakeJob("Twin", sides[0], sides[1]);
        HostView();
    }
    std::string ViewLeft() const { return m_profile.Path("sides/Twin-l"); }
    std::string ViewRight() const { return m_profile.Path("sides/Twin-r"); }

    // The view's messages dispatched until its worker has ended and its end handler ran.
    bool WaitForRunEnd() {
        for (int i = 0; i < 6000; ++i) {
            Pump();
            if (!m_view->IsJobThreadRunning())
                return true;
            ::usleep(10000);
        }
        return false;
    }
    KrPlannedActions ViewActions() const {
        KrPlannedActions actions;
        CollectPlannedActions(m_pJob->GetTree(), actions);
        return actions;
    }
    static bool HasState(const std::string& folder) {
        return std::filesystem::exists(folder + "/_krdata_/_file_state_v4._kr");
    }

    KrcliTwin Krcli() { return KrcliTwin(KR_KRCLI_PROGRAM, m_profile.Path("twin-krcli")); }
};

TEST_F(SyncTreeRunTwins, AnalyzePlansWhatTheConsoleProgramLists) {
    MakeTwinView(WithConflict());
    KrcliTwin krcli = Krcli();
    MakeTwinItems(krcli.Left(), krcli.Right(), WithConflict());
    const layertest::RunResult listed = krcli.RunJob("/analyze", true);
    ASSERT_EQ(4, listed.status) << "an analysis with a conflict\n" << listed.out;
    const KrPlannedActions expected = ParseChangeList(listed.out);
    ASSERT_FALSE(expected.empty()) << listed.out;

    m_view->OnAnalyzeCommand(kCmdAnalyze);
    EXPECT_EQ(RUN_state_analyze_running,
              m_states.m_states.empty() ? -1 : std::stoi(m_states.m_states.front()));
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ((std::vector<std::string>{"ANALYZE_DONE"}), m_rec->m_messages)
        << "a plain Analyze asks nothing";
    EXPECT_EQ("4/2", std::to_string(m_pJob->GetRunState()) + "/" + std::to_string(m_pJob->GetRunResult()));
    EXPECT_EQ(1, m_endFrame.m_nEndSteps);
    EXPECT_TRUE(m_pJob->m_bHasChanges.load());
    EXPECT_EQ(expected, ViewActions());
    EXPECT_EQ(1u, expected.count({"/changed.txt", "??"})) << listed.out;
    EXPECT_EQ(::getpriority(PRIO_PROCESS, 0), m_rec->m_nWorkerNice.load())
        << "a run by hand works at normal priority";
    // The conflict asks the user for a direction.
    ASSERT_FALSE(m_rec->Tips().empty());
    EXPECT_TRUE(Contains(m_rec->Tips().back(), "Conflicts have been detected")) << m_rec->Tips().back();
    EXPECT_TRUE(Contains(m_rec->Tips().back(), "|2|dirs"));
}

TEST_F(SyncTreeRunTwins, AnalyzeAndSyncLeavesWhatTheConsoleProgramSyncs) {
    MakeTwinView();
    KrcliTwin krcli = Krcli();
    MakeTwinItems(krcli.Left(), krcli.Right(), kTwinItems);
    const layertest::RunResult synced = krcli.RunJob("/sync", false);
    ASSERT_EQ(0, synced.status) << synced.out;

    m_view->OnAnalyzeAndSyncCommand();
    ASSERT_TRUE(WaitForRunEnd());
    // The worker asks the view before it passes from Analyze to Sync, and the run ends as a Sync.
    ASSERT_FALSE(m_rec->m_messages.empty());
    EXPECT_EQ("SyncAfterAnalyze", m_rec->m_messages.front());
    EXPECT_EQ("SYNC_DONE", m_rec->m_messages.back());
    EXPECT_EQ(RUN_state_sync_done, m_pJob->GetRunState());
    EXPECT_EQ(RUN_result_ok, m_pJob->GetRunResult());
    EXPECT_EQ(KR_REQUEST_NONE, m_pJob->m_nCurRunKind.load()) << "the end-of-run step cleared the run kind";

    const auto left = FolderItems(ViewLeft());
    EXPECT_EQ(left, FolderItems(ViewRight()));
    EXPECT_EQ(FolderItems(krcli.Left()), left);
    EXPECT_EQ(FolderItems(krcli.Right()), left);
    for (const std::string& folder : {ViewLeft(), ViewRight(), krcli.Left(), krcli.Right()})
        EXPECT_TRUE(HasState(folder)) << folder;

    // Both sides' state agrees with the folders: a new analysis plans nothing, in either program.
    m_rec->m_messages.clear();
    m_view->OnAnalyzeCommand(kCmdAnalyze);
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_EQ(KrPlannedActions(), ViewActions());
    EXPECT_FALSE(m_pJob->m_bHasChanges.load());
    const layertest::RunResult again = krcli.RunJob("/analyze", true);
    ASSERT_EQ(0, again.status) << again.out;
    EXPECT_EQ(KrPlannedActions(), ParseChangeList(again.out)) << again.out;

    // With nothing to do, Sync stays silent.
    m_rec->m_shown.clear();
    m_view->OnSyncCommand();
    EXPECT_FALSE(m_view->IsJobThreadRunning());
    EXPECT_TRUE(m_rec->Tips().empty());
}

// An automatic Analyze the dispatcher posts: it runs, finds nothing to do, and AutoClear drops
// its results; with On File Change on, AutoClear is blocked and the results stay.
TEST_F(SyncTreeRunTwins, AutomaticAnalyzeWithNothingToDoIsClearedUnlessOnFileChange) {
    MakeTwinView();
    m_view->OnAnalyzeAndSyncCommand();
    ASSERT_TRUE(WaitForRunEnd());
    ASSERT_EQ(RUN_state_sync_done, m_pJob->GetRunState());
    m_pJob->m_options.AutoClearTree = true;
    for (const bool bOnFileChange : {false, true}) {
        m_pJob->m_options.OnFileChangeAction = bOnFileChange ? KR_AUTO_ANALYZE : KR_AUTO_NONE;
        m_pJob->m_nCurRunKind = KR_REQUEST_ANALYZE;
        m_pJob->m_nJobRunMode = KR_RUNMODE_REGULAR;
        m_pJob->m_sStartedBy = u"Timer";
        m_rec->m_messages.clear();
        m_rec->m_jobLog.clear();
        m_endFrame.m_nEndSteps = 0;
        fileopstest::MainLogCatcher mainLog;
        ASSERT_TRUE(::PostMessageW(m_view->GetViewWindow(), KrRegMsgs().m_uStartAutoAnalyze, 0, 0));
        Pump();
        ASSERT_TRUE(WaitForRunEnd());
        const std::string log = mainLog.Text();
        EXPECT_EQ((std::vector<std::string>{"STARTAUTO_ANALYZE", "ANALYZE_DONE"}), m_rec->m_messages);
        EXPECT_EQ(RUN_state_analyze_done, m_pJob->GetRunState());
        EXPECT_FALSE(m_pJob->m_bHasChanges.load());
        EXPECT_EQ(1, m_endFrame.m_nEndSteps);
        EXPECT_EQ(KR_REQUEST_NONE, m_pJob->m_nCurRunKind.load());
        EXPECT_TRUE(Contains(log, "tag=Auto Analyze Timer UserInitiated=0")) << log;
        EXPECT_EQ(bOnFileChange, HasItems()) << "On File Change " << bOnFileChange;
        EXPECT_EQ(!bOnFileChange, m_rec->JobLogHas("deleted by AutoClear after Analyze"));
        EXPECT_EQ(bOnFileChange, Contains(log, "Job 'Twin': AutoClear blocked by active On File Change"))
            << log;
    }
}

// A plain Sync after an Analyze by hand: the view starts it, follows it and ends it.
TEST_F(SyncTreeRunTwins, SyncAfterAnalyzeByHand) {
    MakeTwinView();
    m_view->OnAnalyzeCommand(kCmdAnalyze);
    ASSERT_TRUE(WaitForRunEnd());
    const KrPlannedActions planned = ViewActions();
    ASSERT_FALSE(planned.empty());
    m_rec->m_messages.clear();
    m_states.m_states.clear();
    m_view->OnSyncCommand();
    EXPECT_TRUE(m_view->m_bFollowCurrent.load()) << "a Sync follows the current item";
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_FALSE(m_view->m_bFollowCurrent.load());
    ASSERT_FALSE(m_states.m_states.empty());
    EXPECT_EQ("5/0", m_states.m_states.front());
    EXPECT_EQ("7/1", m_states.m_states.back());
    ASSERT_FALSE(m_rec->m_messages.empty());
    EXPECT_EQ("SYNC_DONE", m_rec->m_messages.back());
    EXPECT_EQ(FolderItems(ViewLeft()), FolderItems(ViewRight()));
}

// ---- a side on an SSH server met for the first time ----------------------------------------------

// The right side on a private sshd on 127.0.0.1 that no run has met yet, logged in to with a
// key as the test's own user.
class SyncTreeRunSftp : public SyncTreeRunTwins {
protected:
    void SetUp() override {
        SyncTreeRunTwins::SetUp();
        if (::access("/usr/sbin/sshd", X_OK) != 0)
            GTEST_SKIP() << "no sshd here (tools/install-deps installs openssh-server)";
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        NER::KrAddSftpFileSysMaker(makers);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, eErr, sErr)) << U8(sErr);
        for (const char* folder : {"store", "store-krcli"})
            ASSERT_EQ(0, ::mkdir(m_sshd.Path(folder).c_str(), 0755)) << folder;
        m_sshd.AuthorizeKey(keytest::Key("rsa", 2048));
        ASSERT_TRUE(m_sshd.Start()) << "sshd did not start";
        m_fingerprint = m_sshd.Key("rsa")->Fingerprint();
        ASSERT_EQ(0u, m_fingerprint.rfind("SHA256:", 0)) << m_fingerprint;
    }
    std::string Url(const char* folder) const {
        return "sftp://127.0.0.1:" + std::to_string(m_sshd.Port()) + m_sshd.Path(folder);
    }
    static std::string User() {
        const passwd* pw = ::getpwuid(::geteuid());
        return pw != nullptr ? pw->pw_name : "root";
    }
    static std::string KeyFile() { return keytest::Key("rsa", 2048).openssh; }

    sshtest::PrivateSshd m_sshd{"kr-korvelan-sshd"};
    std::string m_fingerprint;
};

// A job made without a pinned key (as krcli makes one) stores the server's key at its first
// contact: the information bar shows that, with the key's fingerprint, below the run's summary,
// where only the job's log said so; the next run meets a known key and says nothing of it.
// krcli, over a store of keys of its own, prints the same line at its first contact.
TEST_F(SyncTreeRunSftp, TheFirstContactShowsTheHostKeyItStored) {
    m_pJob = MakeJob("Ssh", {{"a.txt", "alpha", 1700000000}}, {});
    KrConnectInfo& right = m_pJob->m_options.Side2.m_Eff_Conn;
    right.m_sUrl = jobstest::W(Url("store"));
    right.m_sUserID = jobstest::W(User());
    right.m_sPvtKeyPath = jobstest::W(KeyFile());
    HostView();
    const std::string stored =
        "You connected to this SFTP server for the first time, so Korvelan stores its Host Key " +
        m_fingerprint;

    m_view->OnAnalyzeAndSyncCommand();
    ASSERT_TRUE(WaitForRunEnd());
    ASSERT_TRUE(m_pJob->m_bRunSucceeded.load()) << U8(m_pJob->m_sRunError);
    EXPECT_TRUE(std::filesystem::exists(m_sshd.Path("store/a.txt"))) << "the run synced over SFTP";
    EXPECT_TRUE(m_rec->JobLogHas(stored)) << testing::PrintToString(m_rec->m_jobLog);
    ASSERT_FALSE(m_rec->Tips().empty());
    EXPECT_EQ("tip Synced OK: 1, Errors: 0\r\nR: " + stored + "|2|-", m_rec->Tips().back());

    // The key is known now.
    m_rec->m_shown.clear();
    m_rec->m_jobLog.clear();
    m_view->OnAnalyzeCommand(kCmdAnalyze);
    ASSERT_TRUE(WaitForRunEnd());
    EXPECT_TRUE(m_pJob->m_bRunSucceeded.load()) << U8(m_pJob->m_sRunError);
    EXPECT_FALSE(m_rec->JobLogHas("Host Key")) << testing::PrintToString(m_rec->m_jobLog);
    for (const std::string& tip : m_rec->Tips())
        EXPECT_FALSE(Contains(tip, "Host Key")) << tip;

    KrcliTwin krcli = Krcli();
    std::filesystem::create_directories(krcli.Left());
    using layertest::Quote;
    const layertest::RunResult run =
        krcli.Run("/group-log-lines=no job-tmp Ssh " + Quote("/f1=" + krcli.Left()) + " " +
                  Quote("/f2=" + Url("store-krcli")) + " " + Quote("/userid2=" + User()) + " " +
                  Quote("/pk2=" + KeyFile()) + " /analyze");
    EXPECT_EQ(0, run.status) << run.out;
    EXPECT_TRUE(Contains(run.out, stored)) << run.out;
}

// A special operation of the Job menu on a job that never ran meets the server first: its end
// shows the key it stored, as an analysis's does, also when the operation then fails; an
// operation on a key already known names none, not even the one an operation before stored.
TEST_F(SyncTreeRunSftp, AJobMenuOperationAtFirstContactShowsTheHostKeyItStored) {
    m_pJob = MakeJob("SshOps", {{"a.txt", "alpha", 1700000000}}, {});
    const KrConnectInfo local = m_pJob->m_options.Side1.m_Eff_Conn;
    KrConnectInfo sftp = local;
    sftp.m_sUrl = jobstest::W(Url("store"));
    sftp.m_sUserID = jobstest::W(User());
    sftp.m_sPvtKeyPath = jobstest::W(KeyFile());
    // A side of a kind this program has no file system for: refused at its connection.
    KrConnectInfo missing = local;
    missing.m_sUrl = u"ftp://127.0.0.1:1/x";
    HostView();
    const std::string stored =
        "You connected to this SFTP server for the first time, so Korvelan stores its Host Key " +
        m_fingerprint;
    // The program's own start of an operation, as the Job menu's commands call it.
    CMainFrmStandIn frame;
    const struct {
        const char* what;
        int32_t code;
        bool forget; // the stored keys forgotten before: the server is met first again
        const KrConnectInfo* left;
        const KrConnectInfo* right;
        bool ok;
        std::string tipEnd; // how the last bar ends; "" no bar names a key
    } cases[] = {
        {"first contact", SpOp_DeleteStateFiles, false, &local, &sftp, true, "R: " + stored + "|2|-"},
        {"the key known", SpOp_Cleanup, false, &local, &sftp, true, ""},
        // The left side connects, the right one cannot: the failure and then the key.
        {"first contact, then a failure", SpOp_DeleteStateFiles, true, &sftp, &missing, false,
         "\r\nL: " + stored + "|3|-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.forget)
            NerRegDeleteKeyTree(HKEY_CURRENT_USER, u"Software\\Nerin Systems\\Korvelan", u"SshHostKeys");
        m_pJob->m_options.Side1.m_Eff_Conn = *c.left;
        m_pJob->m_options.Side2.m_Eff_Conn = *c.right;
        // The bar of the operation before closed, as a decided conflict closes its bar.
        m_rec->ShowInfo(0, CStringW(), false);
        m_rec->m_shown.clear();
        ASSERT_TRUE(frame.StartSpecialOps(m_pJob, true, c.code));
        ASSERT_TRUE(WaitForRunEnd());
        ASSERT_EQ(c.ok, m_pJob->m_bRunSucceeded.load()) << U8(m_pJob->m_sRunError);
        EXPECT_EQ(RUN_state_spop_done, m_pJob->GetRunState());
        if (!c.tipEnd.empty()) {
            ASSERT_FALSE(m_rec->Tips().empty());
            const std::string last = m_rec->Tips().back();
            EXPECT_TRUE(last.size() > c.tipEnd.size() &&
                        last.substr(last.size() - c.tipEnd.size()) == c.tipEnd)
                << last;
            if (!c.ok)
                EXPECT_TRUE(Contains(last, U8(m_pJob->m_sRunError))) << last;
        } else {
            for (const std::string& tip : m_rec->Tips())
                EXPECT_FALSE(Contains(tip, "Host Key")) << tip;
        }
    }
}

} // namespace
} // namespace korvelantest
