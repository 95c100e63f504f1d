// The common frame part in the shell, on the headless display and its virtual clock: the tray
// icon's busy animation frame by frame, the tip lines of running and finished jobs with their
// 30-second expiry, the taskbar button's progress states as a taskbar would be told them, the
// jump list's entries for many jobs and across a rename, the first-job hints step by step, and
// the tray-host check that keeps a window from being hidden where nothing could bring it back.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "krfilesys-gui/main-program/kr-balloon-tip.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "krfilesys-gui/tests/support/frame_stand_in.h"
#include "platform-gui/gdi/paint-recorder.h"
#include "platform-gui/gdi/recorder.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"

namespace NER::gui::test {
namespace {

std::string U8(const CStringW& s) {
    return std::string(NerWideToUtf8(s).GetString());
}

// Filled by the hook below, which is a plain function and has no fixture to write to. SetUp clears
// it.
std::vector<std::string>& Asserts() {
    static std::vector<std::string> texts;
    return texts;
}
int RecordAssert(const char*, int, int, const char16_t* expr, int) {
    Asserts().push_back(U8(CStringW(expr != nullptr ? expr : u"")));
    return 0;
}

// The frame side over a real top-level window; the hint anchors are the test's.
class TestFrame : public FrameStandIn {
public:
    explicit TestFrame(HWND hWnd) : FrameStandIn(hWnd) {}
    // The test's rectangles stand in for real buttons, and the counter lets a test see whether a
    // hint got as far as asking for them.
    void StoreHintAnchors() override {
        ++m_nAnchorRefreshes;
        for (int i = 0; i < kKrTipAnchorCount; ++i)
            g_aTipAnchors[i].m_rcScreen = m_anchors[i];
    }

    // The order is that of the hint steps: left folder, right folder, analyse, synchronise. The
    // last two have odd sizes, 75 by 23, so the rounding of the centre is tested too.
    RECT m_anchors[kKrTipAnchorCount] = {
        {100, 200, 300, 260}, {400, 200, 600, 260}, {700, 100, 775, 123}, {800, 100, 875, 123}};
    int m_nAnchorRefreshes = 0;
};

// A taskbar that records what it is told, with the virtual clock's time.
struct TaskbarCall {
    uint64_t at;
    std::string what;
};
// Shared by the taskbar and the destination list, so calls to both stand in one sequence in the
// order they came.
std::vector<TaskbarCall>& TaskbarCalls() {
    static std::vector<TaskbarCall> calls;
    return calls;
}

// The reference count of a recording object, which answers for any interface.
template <class Interface>
class CRecordingObject : public Interface {
public:
    // Release deletes through this base class, so the destructor has to be virtual for the derived
    // object to be destroyed properly.
    virtual ~CRecordingObject() = default;
    HRESULT QueryInterface(REFIID, void** ppv) override {
        *ppv = this;
        // By the COM rules the pointer handed out carries a reference of its own, which the caller
        // releases.
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_nRefs); }
    ULONG Release() override {
        // The count is kept in a local because the member is gone once the object has deleted
        // itself.
        const int n = --m_nRefs;
        if (n == 0)
            delete this;
        return static_cast<ULONG>(n);
    }

private:
    // Starts at 1 for whoever creates the object. The factories below pass that reference on, so
    // they call no AddRef.
    int m_nRefs = 1;
};

class CRecordingTaskbar : public CRecordingObject<ITaskbarList3> {
public:
    HRESULT HrInit() override { return S_OK; }
    HRESULT SetProgressValue(HWND, ULONGLONG completed, ULONGLONG total) override {
        TaskbarCalls().push_back(
            {GetTickCount64(), "value " + std::to_string(completed) + "/" + std::to_string(total)});
        return S_OK;
    }
    HRESULT SetProgressState(HWND, TBPFLAG flags) override {
        // Indexed by the flag's value: 0, 1 and 2 are no progress, indeterminate and normal. The
        // check on the range keeps larger flags, such as error and paused, from reading past the
        // array.
        const char* names[] = {"none", "indeterminate", "normal"};
        TaskbarCalls().push_back(
            {GetTickCount64(), std::string("state ") + (flags <= 2 ? names[flags] : "other")});
        return S_OK;
    }
};

class CRecordingDestinations : public CRecordingObject<ICustomDestinationList> {
public:
    HRESULT SetAppID(LPCWSTR appId) override {
        TaskbarCalls().push_back({GetTickCount64(), "app id " + U8(CStringW(appId))});
        return S_OK;
    }
    HRESULT CommitList() override { return S_OK; }
};

// The cast to the interface comes before the pointer is stored as void*, since the caller will
// read it back as that interface.
HRESULT MakeTaskbar(IUnknown*, REFIID, void** ppv) {
    *ppv = static_cast<ITaskbarList3*>(new CRecordingTaskbar());
    return S_OK;
}
HRESULT MakeDestinations(IUnknown*, REFIID, void** ppv) {
    *ppv = static_cast<ICustomDestinationList*>(new CRecordingDestinations());
    return S_OK;
}

HICON MakeIcon() {
    // A 16 by 16 bitmap at 1 bit per pixel takes 2 bytes a row, 32 bytes in all, so this buffer is
    // more than large enough for both bitmaps.
    BYTE bits[32 * 4] = {};
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmMask = CreateBitmap(16, 16, 1, 1, bits);
    info.hbmColor = CreateBitmap(16, 16, 1, 1, bits);
    HICON icon = CreateIconIndirect(&info);
    // The icon gets copies of the bitmaps, so the originals are the caller's to delete.
    DeleteObject(info.hbmMask);
    DeleteObject(info.hbmColor);
    return icon;
}

class MainFrmShell : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        KrRegisterBuiltInStrings();
        Asserts().clear();
        TaskbarCalls().clear();
        NerSetAssertHook(&RecordAssert);
        KrRegMsgs();
        // The jobs live in process-wide settings. They are cleared here and again in TearDown so
        // that job counts and positions start from nothing.
        KrSettings().DeleteAllJobs();
        // The recording factories have to be in place before a test makes the taskbar list or the
        // jump list, or those calls would not reach the recorders.
        NerRegisterComClass(CLSID_TaskbarList, &MakeTaskbar);
        NerRegisterComClass(CLSID_DestinationList, &MakeDestinations);
        CNerTaskbar::SetSupportedForTesting(true);
        m_hWnd = MakeTop("main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, RECT{100, 100, 900, 700});
        m_frame = std::make_unique<TestFrame>(m_hWnd);
        for (HICON& hIcon : m_frame->m_aIcons)
            hIcon = MakeIcon();
    }
    void TearDown() override {
        // The frame goes first, while its window, the recording classes and the assert hook it
        // works with are still there.
        m_frame.reset();
        KrSettings().DeleteAllJobs();
        CNerTaskbar::SetSupportedForTesting(false);
        NerRegisterComClass(CLSID_TaskbarList, nullptr);
        NerRegisterComClass(CLSID_DestinationList, nullptr);
        NerSetAssertHook(nullptr);
        g_bKrMainFrameClosing.store(false);
        KrFileSysDone();
        GuiTest::TearDown();
    }

    CSyncJobFromList* AddJob(const std::string& name, int32_t direction = 0) {
        return jobstest::AddJob(KrSettings(), CStringW(NerUtf8ToWide(name.c_str())), direction);
    }
    // The tip the tray shows: the docked icon's title.
    std::string DockedTip() {
        // A count other than one comes back as text such as "<0 icons>", so a failed comparison
        // shows what was docked instead of a tip.
        std::vector<NerSurfaceId> docked = m_backend.GetDockedTrayIcons();
        if (docked.size() != 1)
            return "<" + std::to_string(docked.size()) + " icons>";
        CNerHeadlessBackend::Surface s;
        m_backend.GetSurface(docked[0], s);
        return std::string(NerWideToUtf8(CStringW(s.title.c_str())).GetString());
    }
    // Moving the clock makes timers due, and pumping then delivers their messages. Without the
    // pump a caller would still see the state from before.
    void Advance(uint64_t ms) {
        m_backend.AdvanceClock(ms);
        Pump();
    }
    // The jump list as "title|description|arguments|icon" lines.
    std::vector<std::string> JumpList() {
        std::vector<std::string> out;
        for (size_t i = 0; i < m_frame->m_taskbar.GetTaskCount(); ++i) {
            const NerJumpTask& t = m_frame->m_taskbar.GetTask(i);
            // An entry without texts, such as the separator, comes out as "|||0".
            out.push_back(U8(t.title) + "|" + U8(t.description) + "|" + U8(t.arguments) + "|" +
                          std::to_string(t.iconIndex));
        }
        return out;
    }

    HWND m_hWnd = nullptr;
    std::unique_ptr<TestFrame> m_frame;
};

// ---- the tray icon and its tip ----

TEST_F(MainFrmShell, TheTrayIconAnimatesOverItsEightIconsWhileAJobIsBusy) {
    // The tray has to exist before the icon is created, since the next lines expect it docked at
    // once.
    m_backend.SetSystemTray(true);
    ASSERT_TRUE(m_frame->CreateTrayIcon(true));
    ASSERT_EQ(1u, m_backend.GetDockedTrayIcons().size());
    EXPECT_EQ("Korvelan ", DockedTip());
    HWND hIconWnd = FindWindowW(u"NerTrayIconWindow", nullptr);
    ASSERT_NE(nullptr, hIconWnd);

    // The icon the tray window paints, by the recorded paint list. An icon is named by its
    // handle's slot, and the slots freed by the tests before come back in any order: "icon1" is
    // also the start of "icon12", so a name counts only where no digit goes on after it.
    auto painted = [&]() {
        CNerPaintRecorder rec;
        rec.Start();
        // RDW_UPDATENOW paints before the call returns, so the recording is complete when it
        // stops.
        RedrawWindow(hIconWnd, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        rec.Stop();
        const std::string text = rec.Text();
        for (int i = 0; i < KrMainFrmCommon::kIconCount; ++i) {
            const std::string name = DescribeObject(m_frame->m_aIcons[i]);
            // A match that runs on into another digit is passed over and the search goes on one
            // character later. Looking for "icon1" in "icon12 icon1" rejects the first place and
            // accepts the second.
            for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
                const size_t end = at + name.size();
                if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end])))
                    return i;
            }
        }
        // No icon of the frame was painted. As -1 is no index, it can't pass for a frame of the
        // animation.
        return -1;
    };
    EXPECT_EQ(0, painted());

    CSyncJobFromList* pJob = AddJob("Docs");
    pJob->m_run_state = RUN_state_analyze_running;
    m_frame->ShowJobStateInShell(pJob);
    ASSERT_TRUE(m_frame->IsTrayAnimating());
    // Frame by frame, 250 ms each, round to the first icon again.
    std::vector<int> frames;
    // Nine steps over eight icons, starting from icon 0: the eighth step comes back to 0 and the
    // ninth shows 1 again.
    for (int i = 0; i < 9; ++i) {
        Advance(250);
        frames.push_back(painted());
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0, 1}), frames);
    // 100 ms is less than one frame, so the icon stays at 1, where the ninth step left it.
    Advance(100);
    EXPECT_EQ(1, painted()) << "no frame before its 250 ms";

    // A second busy job changes nothing; the end of the last one shows the normal icon.
    CSyncJobFromList* pOther = AddJob("Music");
    pOther->m_run_state = RUN_state_sync_running;
    m_frame->ShowJobStateInShell(pOther);
    // The count stays at 1 with two jobs running: the shell state raises it for the first busy job
    // and lowers it when the last one ends, not once per job.
    EXPECT_EQ(1, m_frame->m_nBusy);
    pJob->m_run_state = RUN_state_analyze_done;
    m_frame->ShowJobStateInShell(pJob);
    EXPECT_TRUE(m_frame->IsTrayAnimating());
    pOther->m_run_state = RUN_state_sync_done;
    m_frame->ShowJobStateInShell(pOther);
    EXPECT_FALSE(m_frame->IsTrayAnimating());
    EXPECT_EQ(0, m_frame->m_nBusy);
    EXPECT_EQ(0, painted());
    Advance(1000);
    EXPECT_EQ(0, painted()) << "the animation has stopped";
    EXPECT_TRUE(Asserts().empty());
}

TEST_F(MainFrmShell, SetBusyCountsAndReportsAnUnbalancedEnd) {
    // Ending a busy state that was never begun is reported, and the count still goes down to -1.
    // The animation must not start from that.
    m_frame->SetBusy(false);
    ASSERT_EQ(1u, Asserts().size());
    EXPECT_EQ("m_nBusy > 0", Asserts()[0]);
    EXPECT_EQ(-1, m_frame->m_nBusy);
    EXPECT_FALSE(m_frame->IsTrayAnimating());
}

TEST_F(MainFrmShell, TipLinesFollowTheJobsAndFinishedOnesExpireAfterThirtySeconds) {
    m_backend.SetSystemTray(true);
    ASSERT_TRUE(m_frame->CreateTrayIcon(true));
    CSyncJobFromList* pDocs = AddJob("Docs");
    CSyncJobFromList* pMusic = AddJob("Music");
    // The texts are taken from the job itself, so the test holds whatever wording the state has.
    const std::string sDocs = "Docs " + U8(pDocs->GetRunStateText(RUN_state_analyze_running));

    // An idle job gets no line.
    m_frame->ShowJobStateInShell(pMusic);
    EXPECT_EQ("Korvelan ", DockedTip());

    pDocs->m_run_state = RUN_state_analyze_running;
    m_frame->ShowJobStateInShell(pDocs);
    EXPECT_EQ("Korvelan \n" + sDocs, DockedTip());

    // Finished: the line shows the finished state and stays 30 seconds of the clock.
    pDocs->m_run_state = RUN_state_analyze_done;
    m_frame->ShowJobStateInShell(pDocs);
    const std::string sDone = "Docs " + U8(pDocs->GetRunStateText(RUN_state_analyze_done));
    EXPECT_EQ("Korvelan \n" + sDone, DockedTip());
    struct Step {
        uint64_t advance;
        const char* what;
        bool stays;
    } steps[] = {{10000, "10 s after", true}, {20000, "at 30 s", true}, {1, "past 30 s", false}};
    for (const Step& s : steps) {
        Advance(s.advance);
        // The expiry is asked for directly after each move of the clock. The times add up to
        // 10000, 30000 and 30001 ms after the finish: at exactly 30 seconds the line stays, one
        // millisecond later it goes.
        m_frame->ExpireTrayTipLines();
        EXPECT_EQ(s.stays ? "Korvelan \n" + sDone : std::string("Korvelan "), DockedTip()) << s.what;
    }

    // A job that runs again within its 30 seconds keeps its line past them.
    pMusic->m_run_state = RUN_state_sync_running;
    m_frame->ShowJobStateInShell(pMusic);
    pMusic->m_run_state = RUN_state_sync_done;
    m_frame->ShowJobStateInShell(pMusic);
    // Music finishes, runs again 20 s later and is checked 40 s after the finish. The old expiry
    // has passed by then, but the new run has taken it off the line.
    Advance(20000);
    pMusic->m_run_state = RUN_state_sync_running;
    m_frame->ShowJobStateInShell(pMusic);
    Advance(20000);
    m_frame->ExpireTrayTipLines();
    const std::string sMusic = "Music " + U8(pMusic->GetRunStateText(RUN_state_sync_running));
    EXPECT_EQ("Korvelan \n" + sMusic, DockedTip());

    // Progress renews the line of a busy job with its state text.
    pMusic->m_run_state = RUN_state_sync_paused;
    // The percentage does not show up in the tip; the call renews the line with the paused state's
    // text.
    m_frame->ShowJobProgressInShell(pMusic, 40);
    EXPECT_EQ("Korvelan \nMusic " + U8(pMusic->GetRunStateText(RUN_state_sync_paused)), DockedTip());
}

TEST_F(MainFrmShell, TheTaskbarShowsTheOneRunningJobsProgressOnTheClock) {
    // Makes the taskbar object through the registered factory, so the calls below end up in the
    // recorder.
    m_frame->m_taskbar.CreateTaskbarList();
    CSyncJobFromList* a = AddJob("A");
    CSyncJobFromList* b = AddJob("B");
    CSyncJobFromList* c = AddJob("C");
    // Expected times are counted from here, as the virtual clock need not start at 0 for this
    // test.
    const uint64_t t0 = GetTickCount64();
    // Moves the clock on by this many milliseconds, so the steps add up: the second call reaches
    // 2000, the fourth 4000. No messages are pumped, so the recorded calls come straight from the
    // frame's methods.
    auto at = [&](uint64_t ms) { m_backend.AdvanceClock(ms); };
    auto state = [&](CSyncJobFromList* p, int32_t s) {
        p->m_run_state = s;
        m_frame->ShowJobStateInShell(p);
    };
    state(a, RUN_state_analyze_running);
    m_frame->ShowJobProgressInShell(a, 10);
    at(1000);
    state(b, RUN_state_analyze_running);
    state(c, RUN_state_sync_running);
    // Three jobs are running, so one job's 20 percent would mislead: the taskbar is told
    // "indeterminate" and the 20 is recorded nowhere.
    m_frame->ShowJobProgressInShell(a, 20);
    at(1000);
    state(b, RUN_state_analyze_done);
    state(c, RUN_state_sync_done);
    // With the two others finished, A is the one running job again, so its value is shown: normal
    // state first, then 60/100.
    m_frame->ShowJobProgressInShell(a, 60);
    at(1000);
    // Nothing is recorded at 3000: a paused job neither clears nor changes the bar.
    state(a, RUN_state_analyze_paused);
    at(1000);
    // The -1, the finished state and the 100 of a job that no longer runs put up no bar. Together
    // they make the three "state none" entries at 4000.
    m_frame->ShowJobProgressInShell(a, -1);
    state(a, RUN_state_analyze_done);
    m_frame->ShowJobProgressInShell(a, 100);

    std::vector<std::string> got;
    for (const TaskbarCall& call : TaskbarCalls())
        got.push_back(std::to_string(call.at - t0) + " " + call.what);
    const std::vector<std::string> want = {
        "0 state none",
        "0 state normal",
        "0 value 10/100",
        "1000 state none",
        "1000 state none",
        "1000 state indeterminate",
        "2000 state none",
        "2000 state none",
        "2000 state normal",
        "2000 value 60/100",
        // The pause keeps the bar as it was.
        "4000 state none",
        "4000 state none",
        "4000 state none",
    };
    EXPECT_EQ(want, got);
}

// ---- the jump list ----

TEST_F(MainFrmShell, TheJumpListHoldsTheFirstTwelveOfTwentyJobsAndFollowsARename) {
    // The direction alternates between 0 and 1, so neighbouring entries are checked against
    // different direction icons.
    for (int i = 0; i < 20; ++i)
        AddJob("Job" + std::to_string(i), i % 2);
    m_frame->InitJumpList();
    const std::vector<std::string> list = JumpList();
    // Twelve jobs, one separator and three commands for all jobs make 16 entries.
    ASSERT_EQ(16u, list.size());
    for (int i = 0; i < 12; ++i) {
        const std::string name = "Job" + std::to_string(i);
        // A negative icon index is the shell's way to name an icon by resource id instead of by
        // position, hence the minus sign.
        const int icon = -KrGetJobDirectionIconId(KrSettings().GetJobAt(i));
        EXPECT_EQ(name + "|" + name + "|analyze \"" + name + "\"|" + std::to_string(icon),
                  list[static_cast<size_t>(i)]);
    }
    EXPECT_EQ("|||0", list[12]) << "the separator";
    EXPECT_EQ("Analyze All|Analyze All|analyze /all|-157", list[13]);
    EXPECT_EQ("Synchronize All|Synchronize All|sync /all|-170", list[14]);
    EXPECT_EQ("Stop All|Stop All|stop /all|-115", list[15]);
    ASSERT_FALSE(TaskbarCalls().empty());
    // The application id has to reach the destination list before anything else does, so it is the
    // first recorded call.
    EXPECT_EQ("app id Nerin.Korvelan", TaskbarCalls()[0].what);

    // A rename keeps the task with the new title and arguments; a job beyond the twelfth has
    // none to rename.
    CStringW sErr;
    // The settings are renamed first, then the jump list, which finds its task by the old name.
    ASSERT_TRUE(KrSettings().RenameJob(KrSettings().GetJobAt(3), CStringW(u"Photos 2024"), sErr)) << U8(sErr);
    m_frame->RenameJumpListTask(CStringW(u"Job3"), CStringW(u"Photos 2024"));
    m_frame->RenameJumpListTask(CStringW(u"Job15"), CStringW(u"Elsewhere"));
    std::vector<std::string> renamed = JumpList();
    EXPECT_EQ("Photos 2024|Photos 2024|analyze \"Photos 2024\"|" +
                  std::to_string(-KrGetJobDirectionIconId(KrSettings().GetJobAt(3))),
              renamed[3]);
    // Putting the old entry back lets one comparison of the whole lists show that the other
    // fifteen stayed as they were, the ignored "Job15" included.
    renamed[3] = list[3];
    EXPECT_EQ(list, renamed) << "nothing else changed";

    // A new direction changes the task's icon; removing jobs rebuilds the job entries.
    CSyncJobFromList* pFirst = KrSettings().GetJobAt(0);
    // Job0 was added with direction 0, so 1 is a real change and its icon must differ from the
    // first list's.
    pFirst->m_options.Direction = 1;
    m_frame->UpdateJumpListIcon(pFirst);
    EXPECT_EQ("Job0|Job0|analyze \"Job0\"|" + std::to_string(-KrGetJobDirectionIconId(pFirst)),
              JumpList()[0]);
    EXPECT_NE(list[0], JumpList()[0]);
    // Jobs are taken from the end until two are left, so Job0 and Job1 keep their places.
    while (KrSettings().GetJobCount() > 2)
        ASSERT_TRUE(KrSettings().DeleteJob(KrSettings().GetJobAt(KrSettings().GetJobCount() - 1), sErr));
    m_frame->RebuildJumpList();
    const std::vector<std::string> two = JumpList();
    // Two jobs, the separator and the three commands for all jobs make 6.
    ASSERT_EQ(6u, two.size());
    EXPECT_EQ("Job0", two[0].substr(0, 4));
    EXPECT_EQ("Job1", two[1].substr(0, 4));
    EXPECT_EQ("|||0", two[2]);
    EXPECT_EQ(list[15], two[5]);
}

// ---- the first-job hints ----

TEST_F(MainFrmShell, TheHintsLeadThroughTheFirstJobStepByStep) {
    testutil::MainLogFile log;
    CSyncJobFromList* pJob = AddJob("First");
    // A folder hint is given for a side that has no folder yet, so both sides start empty. The
    // last step sets the left one and expects no hint.
    pJob->m_options.Side1.m_Eff_Conn.m_sUrl.Empty();
    pJob->m_options.Side2.m_Eff_Conn.m_sUrl.Empty();
    struct Step {
        const char* what;
        std::function<void()> arrange;
        int step;
        int shownAnchor; // -1: nothing shown
        // The hint counter expected after the step: the last hint shown, or -1 before the first.
        int hintAfter;
    };
    // The rows build on each other, as the counter carries over. Step 2 is refused at -1, shown
    // once the counter is at 1, and refused again at 2. A refused step leaves the counter alone.
    const Step steps[] = {
        {"step 2 before any hint", [] {}, 2, -1, -1},
        {"step 3 before step 2", [] {}, 3, -1, -1},
        {"the left folder", [] {}, 0, 0, 0},
        {"the right folder", [] {}, 1, 1, 1},
        {"analyse", [] {}, 2, 2, 2},
        {"analyse again", [] {}, 2, -1, 2},
        {"sync with nothing to sync", [pJob] { pJob->m_bHasChanges = false; }, 3, -1, 2},
        {"sync", [pJob] { pJob->m_bHasChanges = true; }, 3, 3, 3},
        {"back to the left folder, now set",
         [pJob] { pJob->m_options.Side1.m_Eff_Conn.m_sUrl = u"file:///tmp/l"; }, 0, -1, 3},
    };
    for (const Step& s : steps) {
        s.arrange();
        // Clears the balloon of the row before, so a visible one must come from this row's call.
        m_frame->HideBalloon();
        m_frame->ShowFirstJobHint(s.step);
        EXPECT_EQ(s.hintAfter, m_frame->m_nBalloonCounter) << s.what;
        CKrBalloonTip* pBalloon = m_frame->GetBalloon();
        // There is no balloon object before the first hint, so the null check has to come first.
        const bool bShown = pBalloon != nullptr && IsWindowVisible(pBalloon->m_hWnd);
        EXPECT_EQ(s.shownAnchor >= 0, bShown) << s.what;
        if (!bShown || s.shownAnchor < 0)
            continue;
        const int ids[] = {667, 668, 670, 671};
        const std::string text = U8(CLocalizedString::LookupPlain(ids[s.shownAnchor]));
        EXPECT_NE(std::string::npos, log.Text().find("ShowBalloon: text=" + text + " title=New Job\n"))
            << s.what;
        // The tail's tip is on the anchor's centre.
        RECT wr{};
        GetWindowRect(pBalloon->m_hWnd, &wr);
        const RECT& a = m_frame->m_anchors[s.shownAnchor];
        // The tail sits 15 pixels from the balloon's left edge. For the first anchor, 100 to 300,
        // the centre is 200 and the balloon starts at 185.
        EXPECT_EQ(a.left + (a.right - a.left) / 2, wr.left + 15) << s.what;
        // Half the height is taken off the bottom, so an odd height rounds down the screen: 100 to
        // 123 gives 123 - 11 = 112, not 111.
        EXPECT_EQ(a.bottom - (a.bottom - a.top) / 2, wr.top) << s.what;
    }
}

TEST_F(MainFrmShell, NoHintWithTwoJobsAndAClickHidesTheBalloon) {
    CSyncJobFromList* pJob = AddJob("First");
    pJob->m_options.Side1.m_Eff_Conn.m_sUrl.Empty();
    pJob->m_options.Side2.m_Eff_Conn.m_sUrl.Empty();
    AddJob("Second");
    m_frame->ShowFirstJobHint(0);
    EXPECT_EQ(nullptr, m_frame->GetBalloon());
    // With two jobs the hint is given up before the anchors are even asked for, and the counter
    // stays at -1.
    EXPECT_EQ(0, m_frame->m_nAnchorRefreshes);
    EXPECT_EQ(-1, m_frame->m_nBalloonCounter);

    CStringW sErr;
    ASSERT_TRUE(KrSettings().DeleteJob(KrSettings().GetJobAt(1), sErr));
    m_frame->ShowFirstJobHint(0);
    CKrBalloonTip* pBalloon = m_frame->GetBalloon();
    ASSERT_NE(nullptr, pBalloon);
    ASSERT_TRUE(IsWindowVisible(pBalloon->m_hWnd));
    // An owned window stays above its owner, so the balloon can't slip behind the main window.
    EXPECT_EQ(m_hWnd, GetWindow(pBalloon->m_hWnd, GW_OWNER));
    RECT wr{};
    GetWindowRect(pBalloon->m_hWnd, &wr);
    // 40 pixels in from the top left corner lands inside the balloon and clear of the tail's tip
    // at 15.
    m_backend.Click(wr.left + 40, wr.top + 40);
    Pump();
    EXPECT_FALSE(IsWindowVisible(pBalloon->m_hWnd)) << "a click hides it";
    // The next hint appears in the same balloon window, which the click hid but did not destroy,
    // so the pointer from before is still good.
    m_frame->ShowFirstJobHint(1);
    EXPECT_TRUE(IsWindowVisible(pBalloon->m_hWnd));
    m_frame->HideBalloon();
    EXPECT_FALSE(IsWindowVisible(pBalloon->m_hWnd));
}

// ---- where no tray host runs ----

TEST_F(MainFrmShell, WithoutATrayHostTheWindowIsMinimisedInsteadOfHidden) {
    struct Case {
        const char* what;
        bool tray;
        bool hidden;
    } cases[] = {{"no tray host", false, false}, {"a tray host", true, true}};
    for (const Case& c : cases) {
        // A log for each case: the second one must not find the line that the first one wrote.
        testutil::MainLogFile log;
        m_backend.SetSystemTray(c.tray);
        // The first case leaves the window minimised. Without the restore the second would start
        // from that state and its check for a window that is not iconic would mean little.
        ShowWindow(m_hWnd, SW_RESTORE);
        EXPECT_EQ(c.tray, KrMainFrmCommon::HasTrayHost()) << c.what;
        EXPECT_EQ(c.hidden, m_frame->HideToTray(u"Close to tray")) << c.what;
        EXPECT_EQ(c.hidden, !IsWindowVisible(m_hWnd)) << c.what;
        EXPECT_EQ(!c.hidden, IsIconic(m_hWnd) != FALSE) << c.what;
        // No tray icon was created in this test, so the one docked in the second case was put
        // there by HideToTray itself. A hidden window needs it to come back.
        EXPECT_EQ(c.tray ? 1u : 0u, m_backend.GetDockedTrayIcons().size()) << c.what;
        EXPECT_EQ(!c.hidden,
                  log.Text().find("Close to tray: no tray host runs, so the main window is minimized "
                                  "instead of hidden into the tray\n") != std::string::npos)
            << c.what;
    }
}

} // namespace
} // namespace NER::gui::test
