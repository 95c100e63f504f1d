// The sync tree view selector, headless, over real jobs of two local folders (analysed for real
// where a state needs results): what the view area shows (toolbar, tree, hint, animation) for a
// table of run states, results, options and counts; the animations by the progress line and
// Str_NoAnimations; SetCurrentJob's round trips of the tip's check box and the search text; the
// view modes and the "Other" label; the tips; the filters pane's switch and change; the conflict
// choice over the whole tree; the window icon; the element dump against a fixture tree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "korvelan/options/filters-pane.h"
#include "korvelan/sync-tree-view/sync-tree-selector.h"
#include "korvelan/sync-tree-view/tip-pane.h"
#include "korvelan/sync-tree-view/status-pane.h"
#include "korvelan/sync-tree-view/tree-toolbar.h"
#include "korvelan/tests/support/sync_view_host.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "portable/base/ner-localize.h"
#include "synclib/engine/conflicts.h"
#include "synclib/engine/progress.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-texts.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/runner/runner-lock.h"
#include "windows-gui/gui/NerResMgr.h"
#include "windows-gui/tests/ui-dump/dump_golden_support.h"
#include "windows/system/SafeRegKey.h"

namespace NER::test {
// runner_service_fake.cpp: the fake service manager with this user's runner service, or the real
// manager again (bUseFake false).
void KrTestRunnerService(bool bUseFake, bool bExists, bool bRunning);
} // namespace NER::test

namespace korvelantest {

namespace {

using namespace NER;

// The tests compare UTF-8 std::string rather than CStringW, so a failed expectation prints both
// texts readably.
std::string U8(const CStringW& s) {
    return jobstest::Utf8(s);
}

// The main window's side the selector reaches: the search bar's text and what was asked.
class CSelectorHostStandIn : public ISyncTreeSelectorHost {
public:
    // The same field is read and written: a test plays the user by assigning m_sSearch, the
    // selector reads it here when it leaves a job, and SetSearchText puts the next job's text back
    // into it.
    CStringW GetSearchText() override { return m_sSearch; }
    void SetSearchText(const CStringW& sText) override { m_sSearch = sText; }
    // Counted rather than flagged, because the view mode test expects exactly one close for each
    // command it sends, an unknown command included.
    void CloseSearchBar() override { ++m_nCloses; }
    // Kept in order of arrival. The last entry tells whether the pane holds the focus now.
    void SetFiltersPaneFocused(bool bFocused) override { m_focus.push_back(bFocused); }
    void ShowSaveError(const CStringW& sErr) override { m_errors.push_back(U8(sErr)); }

    CStringW m_sSearch;
    int m_nCloses = 0;
    std::vector<bool> m_focus;
    std::vector<std::string> m_errors;
};

// Records the job list's news of changed jobs.
class CChangeListener : public IJobStorageListener {
public:
    void OnJobCreated(CSyncJobFromList*) override {}
    void OnJobStateChanged(CSyncJobFromList*) override {}
    void OnJobProgressChanged(CSyncJobFromList*, int32_t, const CStringW&) override {}
    // pJob is the job as it is now, before the job as it was. Just the number of excluded lines is
    // kept from before, as the reference need not outlive the call.
    void OnJobChanged(CSyncJobFromList* pJob, const CSyncJob& before) override {
        m_changed.push_back(pJob);
        m_nBeforeExcluded = static_cast<int>(before.m_options.Filters.Excluded.GetCount());
    }
    void OnJobRemoved(CSyncJobFromList*) override {}
    void OnJobRenamed(const CStringW&, const CStringW&) override {}
    void OnJobMoved(int32_t, int32_t) override {}

    std::vector<CSyncJobFromList*> m_changed;
    // -1 means no news has come, so that an expected count of 0 proves the listener was called.
    int m_nBeforeExcluded = -1;
};

// The order in a test is ShowSelector, then MakeJob and AddJobView, then SetCurrentJob. AddJobView
// and Hint go through m_sel, which is null until ShowSelector has run.
class SyncTreeSelector : public SyncViewTest {
protected:
    // The resources are set before a test can make a selector. The cached Str_NoAnimations is
    // dropped so that a value read by an earlier test in the same process does not decide this
    // one, and ShowFilters starts off because the toggle test writes it on and the dump test's
    // fixture hides the pane.
    void SetUp() override {
        SyncViewTest::SetUp();
        m_res = std::make_unique<NerResMgr>(jobstest::W(std::string(KR_SOURCE_ROOT) + "/korvelan/resources"),
                                            CStringW());
        KrSelectorSetResources(m_res.get());
        KrForgetNoAnimationsForTesting();
        KrSettings().m_ViewSwitches.ShowFilters = false;
    }
    // The selector goes first, while its icons and resources still exist. The resource manager is
    // taken out of the selector's code before m_res is freed, so no pointer to a freed object
    // stays behind, and the base class is torn down last.
    void TearDown() override {
        CloseSelector();
        KrSelectorFreeIcons();
        KrSelectorSetResources(nullptr);
        KrForgetNoAnimationsForTesting();
        m_res.reset();
        SyncViewTest::TearDown();
    }

    // The selector's window destroyed (its views' with it) and the selector let go.
    void CloseSelector() {
        // Calling this twice is allowed: the dump test closes its selector after each case and
        // TearDown closes once more. The second call finds m_window null and has nothing left to
        // destroy.
        if (m_window != nullptr) {
            if (::IsWindow(m_window->m_hWnd))
                ::DestroyWindow(m_window->m_hWnd);
            // The messages left by the destruction are handled while m_window still holds its
            // reference. Releasing first could free the window object before they arrive.
            Pump();
            m_window->Release();
            m_window = nullptr;
        }
        // Dropping these references ends the life of the raw view pointers AddJobView gave out, so
        // a test must not use them after CloseSelector.
        m_views.clear();
        m_sel = nullptr;
    }

    // The selector shown in a window of its own.
    CSyncTreeDlgSelector* ShowSelector(int cx = 1000, int cy = 500) {
        // A second selector in one test needs CloseSelector first. m_window is overwritten here,
        // and the reference taken on the previous window would never be given back.
        m_sel = new CSyncTreeDlgSelector;
        // Set before the window is created, so that whatever the selector asks of its host during
        // creation already finds one.
        m_sel->SetHost(&m_selHost);
        m_window = new CSyncViewHostWindow;
        // m_window is a plain pointer, so its reference is taken by hand and given back in
        // CloseSelector.
        m_window->AddRef();
        m_window->GetRootPane()->AddPage(m_sel.p);
        RECT r{0, 0, cx, cy};
        // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which does not
        // compile in a function returning a pointer. AddJobView has the same limit.
        EXPECT_NE(nullptr, m_window->Create(nullptr, &r, u"selector", WS_POPUP | WS_VISIBLE));
        Settle();
        return m_sel.p;
    }

    // The job's view made and handed to the selector, as the main window does.
    CSyncTreeDlgV10* AddJobView(CSyncJobFromList* pJob) {
        CNerRefPtr<CSyncTreeDlgV10> view = new CSyncTreeDlgV10(pJob);
        view->SetFrame(&m_frame);
        EXPECT_TRUE(m_sel->AddView(pJob, view.p));
        // The fixture's own reference keeps the view alive after RemoveView, so a test may still
        // pass the pointer to FindViewState and expect nullptr.
        m_views.push_back(view);
        Settle();
        return view.p;
    }

    std::string Hint() const { return U8(m_sel->GetHint()->GetText()); }

    // Writes the fields without a run and asks no one to redraw. The test has to follow with
    // SetCurrentJob, UpdateView or a progress call on the view before it looks at the selector.
    // The counts in m_views and the tree stay as they were.
    static void SetState(CSyncJobFromList* pJob, int32_t state, int32_t result) {
        pJob->m_run_state = state;
        pJob->m_nRunResult = result;
    }

    std::unique_ptr<NerResMgr> m_res;
    // Declared before m_sel, and therefore destroyed after it: the selector holds a pointer to
    // this host.
    CSelectorHostStandIn m_selHost;
    CNerRefPtr<CSyncTreeDlgSelector> m_sel;
    CSyncViewHostWindow* m_window = nullptr;
    std::vector<CNerRefPtr<CSyncTreeDlgV10>> m_views;
};

// Given to the left side alone, this file makes the analysis count a change. The list below it is
// given to both sides, which leaves the changes at 0 while the count of all entries is above 0.
const std::vector<SideFile> kOneNewFile = {{"a.txt", "1", 1600000000}};
const std::vector<SideFile> kSameFile = {{"same.txt", "s", 1600000000}};

// ---- the view area --------------------------------------------------------------------------------

TEST_F(SyncTreeSelector, TheViewAreaFollowsRunStateResultOptionsAndCounts) {
    ShowSelector();
    // Real results: a job whose analysis finds a change and one whose folders agree.
    CSyncJobFromList* changed = MakeJob("changed", kOneNewFile, {});
    // SetState can fake a state but not a count, so the choice between tree and "No changes" needs
    // jobs that were really analysed. With the same state and result, the job with changes shows
    // its tree and this one shows the hint.
    CSyncJobFromList* agreed = MakeJob("agreed", kSameFile, kSameFile);
    CSyncJobFromList* plain = MakeJob("plain", {}, {});
    for (CSyncJobFromList* j : {changed, agreed, plain})
        AddJobView(j);
    AnalyzeNow(changed);
    AnalyzeNow(agreed);
    ASSERT_EQ(changed->GetRunState(), RUN_state_analyze_done);
    // m_views is indexed by view mode, and mode 1 is Changes, the mode a job starts in when it
    // becomes current. This count therefore decides between tree and hint in the table below.
    ASSERT_GT(changed->m_views[1].load(), 0u);
    ASSERT_EQ(agreed->GetRunState(), RUN_state_analyze_done);
    ASSERT_EQ(agreed->m_views[1].load(), 0u);

    struct Case {
        const char* what;
        CSyncJobFromList* job;
        int32_t state, result;
        // Applied to the job before its state is set, and undone at the end of the row.
        std::function<void(CSyncJobFromList*)> options;
        bool toolbar;
        KrSelectorArea area;
        // nullptr skips the text check for rows that show a hint whose wording is not this test's
        // matter. The empty string stands in rows that expect no hint, where it is not compared.
        const char* hint; // checked when the hint shows
    };
    auto none = [](CSyncJobFromList*) {};
    // The automatic sync is described in three places: the AutoClearTree option, the action on a
    // file change and the kind of the current run. The last is no part of m_options, so the loop
    // resets it separately.
    auto autoClear = [](CSyncJobFromList* j) {
        j->m_options.AutoClearTree = true;
        j->m_options.OnFileChangeAction = KR_AUTO_SYNC;
        j->m_nCurRunKind = KR_REQUEST_ANALYZE_SYNC;
    };
    // The unattended row leaves its text open because the second line depends on which runner is
    // found; the next test checks it. The two last rows differ in options and run kind alone: both
    // are a finished sync with result ok, yet one keeps its tree and the other shows a hint.
    const Case cases[] = {
        {"not analysed", plain, RUN_state_not_analyzed, RUN_result_null, none, false, KR_AREA_HINT,
         "Click Analyze button to start"},
        {"waiting to run", plain, RUN_state_requested, RUN_result_null, none, false, KR_AREA_HINT,
         "Waiting to run"},
        {"analysing", plain, RUN_state_analyze_running, RUN_result_null, none, false, KR_AREA_NOTHING, ""},
        {"analysis paused", plain, RUN_state_analyze_paused, RUN_result_null, none, false, KR_AREA_NOTHING,
         ""},
        {"analysis failed", plain, RUN_state_analyze_done, RUN_result_failed, none, false, KR_AREA_HINT,
         "Click Analyze button to start"},
        {"unattended", plain, RUN_state_analyze_done, RUN_result_ok,
         [](CSyncJobFromList* j) { j->m_options.AutoUnattended = true; }, false, KR_AREA_HINT, nullptr},
        {"no left folder", plain, RUN_state_not_analyzed, RUN_result_null,
         [](CSyncJobFromList* j) { j->m_options.Side1.m_Eff_Conn.m_sUrl.Empty(); }, false, KR_AREA_HINT,
         "Please select paths"},
        {"analysed with changes", changed, RUN_state_analyze_done, RUN_result_ok, none, true, KR_AREA_TREE,
         ""},
        {"analysed with conflicts or errors", changed, RUN_state_analyze_done, RUN_result_conflicts_or_errors,
         none, true, KR_AREA_TREE, ""},
        {"analysed without changes", agreed, RUN_state_analyze_done, RUN_result_ok, none, true, KR_AREA_HINT,
         "No changes"},
        {"syncing", changed, RUN_state_sync_running, RUN_result_null, none, true, KR_AREA_TREE, ""},
        {"sync paused", changed, RUN_state_sync_paused, RUN_result_null, none, true, KR_AREA_TREE, ""},
        {"special operation", changed, RUN_state_spop_running, RUN_result_null, none, true, KR_AREA_TREE, ""},
        {"synced", changed, RUN_state_sync_done, RUN_result_ok, none, true, KR_AREA_TREE, ""},
        {"synced automatically with AutoClear", changed, RUN_state_sync_done, RUN_result_ok, autoClear, false,
         KR_AREA_HINT, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Rows share their jobs, so each one must leave its job as it found it. If AutoUnattended
        // stayed set, for example, the "no left folder" row after it would start from an
        // unattended job and not test the missing path by itself.
        const CJobOptions saved = c.job->m_options;
        const int32_t savedState = c.job->GetRunState();
        const int32_t savedResult = c.job->GetRunResult();
        c.options(c.job);
        SetState(c.job, c.state, c.result);
        // The first seven rows all use the same job, so from the second on it is already current.
        // The test relies on SetCurrentJob working out the view area again even then, and not
        // returning early.
        ASSERT_TRUE(m_sel->SetCurrentJob(c.job));
        Pump();
        EXPECT_EQ(m_sel->GetToolbar()->IsVisible(), c.toolbar);
        EXPECT_EQ(m_sel->GetShownArea(), c.area);
        if (c.area == KR_AREA_HINT && c.hint != nullptr)
            EXPECT_EQ(Hint(), c.hint);
        // The views pane belongs to the tree area alone; with a hint or nothing shown it must be
        // hidden, or two parts of the main column would compete for the space.
        EXPECT_EQ(m_sel->GetViewsPane()->IsVisible(), c.area == KR_AREA_TREE);
        c.job->m_options = saved;
        c.job->m_nCurRunKind = KR_REQUEST_NONE;
        SetState(c.job, savedState, savedResult);
    }
}

// The hint of an unattended job says which runner has it: the profile's runner lock holder (this
// test process stands in for the desktop's runner), else the runner service, else none.
TEST_F(SyncTreeSelector, TheUnattendedHintSaysWhichRunnerHasTheJob) {
    ShowSelector();
    CSyncJobFromList* job = MakeJob("away", {}, {});
    AddJobView(job);
    job->m_options.OnTimerAction = KR_AUTO_SYNC;
    job->m_options.AutoUnattended = true;
    const std::string head = "Job is running in Unattended mode\n";
    // The first line of the hint is the same in each row, the second names the runner. The service
    // is faked as existing and running together, or as neither.
    const struct {
        const char* what;
        bool lock, service;
        std::string hint;
    } cases[] = {
        {"no runner", false, false,
         head + "No runner runs it: start Korvelan Runner, or set up Korvelan Runner Service"},
        {"the desktop's runner", true, false, head + "Run by Korvelan Runner (kr-runner)"},
        {"the runner service", false, true, head + "Run by Korvelan Runner Service"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::NER::test::KrTestRunnerService(true, c.service, c.service);
        // A local of the loop body, so that it ends with its row. The service row comes right
        // after the row that takes the lock and expects the lock's holder to be gone.
        KrRunnerInstanceLock lock;
        DWORD e = 0;
        CStringW t;
        if (c.lock)
            ASSERT_EQ(lock.Take(::NER::g_sProfileFolder, false, e, t), KrRunnerInstanceLock::kTaken) << U8(t);
        SetState(job, RUN_state_not_analyzed, RUN_result_null);
        ASSERT_TRUE(m_sel->SetCurrentJob(job));
        // Job, state and options are the same in each row; what changed is the lock and the
        // service outside the job. The hint has to be worked out again from those, not reused.
        m_sel->UpdateView();
        Pump();
        EXPECT_EQ(m_sel->GetShownArea(), KR_AREA_HINT);
        EXPECT_EQ(Hint(), c.hint);
    }
    ::NER::test::KrTestRunnerService(false, false, false);
    job->m_options.AutoUnattended = false;
}

TEST_F(SyncTreeSelector, TheToolbarOfAShownTreeFollowsTheRunState) {
    ShowSelector();
    CSyncJobFromList* job = MakeJob("bar", kOneNewFile, {});
    CSyncTreeDlgV10* view = AddJobView(job);
    AnalyzeNow(job);
    struct Case {
        int32_t state;
        // Clear is off while a sync or a special operation runs and on once it is done. The scroll
        // box belongs to the running sync: a running special operation turns Clear off too, but
        // shows no scroll box.
        bool clearEnabled, scrollShown;
    };
    const Case cases[] = {
        {RUN_state_analyze_done, true, false},  {RUN_state_sync_running, false, true},
        {RUN_state_sync_done, true, false},     {RUN_state_spop_done, true, false},
        {RUN_state_spop_running, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        SetState(job, c.state, RUN_result_ok);
        // The view's own follow flag is set along with the row, so the running sync is tested with
        // the flag on and the other states with it off.
        view->m_bFollowCurrent = c.scrollShown;
        ASSERT_TRUE(m_sel->SetCurrentJob(job));
        CTreeToolbarPane* bar = m_sel->GetToolbar();
        ASSERT_TRUE(bar->IsVisible());
        EXPECT_EQ(bar->GetClearTreeButton()->IsEnabled(), c.clearEnabled);
        EXPECT_EQ(bar->GetScrollCheckBox()->IsVisible(), c.scrollShown);
    }
    // The last row leaves the job saying that a special operation runs, with no run behind it. It
    // gets a finished state back before the fixture is torn down.
    SetState(job, RUN_state_analyze_done, RUN_result_ok);
}

// ---- the animations --------------------------------------------------------------------------------

CStringW Plain(int id) {
    // Takes the line from the string table by its id, as the lines with an argument below do, so
    // the tests do not repeat the wording.
    return CLocalizedString::LookupPlain(id);
}

TEST_F(SyncTreeSelector, TheProgressLineOfARunningAnalysisPicksTheAnimation) {
    ShowSelector();
    CSyncJobFromList* job = MakeJob("anim", {}, {});
    CSyncTreeDlgV10* view = AddJobView(job);
    // The job becomes current while not analysed and is then switched to running, so the
    // UpdateView below is what tells the selector of the new state.
    ASSERT_TRUE(m_sel->SetCurrentJob(job));
    SetState(job, RUN_state_analyze_running, RUN_result_null);
    m_sel->UpdateView();
    // The picture comes from the resource folder set in SetUp. Checking for an error here, with
    // its text, separates a picture that did not load from a wrong choice of animation.
    EXPECT_FALSE(m_sel->GetConnectAnimation()->HasError())
        << U8(m_sel->GetConnectAnimation()->GetErrorText());

    struct Case {
        CStringW line;
        KrSelectorArea area;
    };
    // The rows depend on their order. The last three expect the compare animation because the
    // fourth row chose it and none of them names another; moved to the top they would have nothing
    // to keep.
    const Case cases[] = {
        {u"** " + CLocalizedString::LookupFormat1(Str_Status_ConnectingToFolder, u"file:///srv/a"),
         KR_AREA_CONNECT},
        {CLocalizedString::LookupFormat1(Str_Status_ReadStateFile, u"/srv/a/.kr/state"), KR_AREA_SCAN},
        {CLocalizedString::LookupFormat1(Str_Status_Scanning, u"/srv/a/docs"), KR_AREA_SCAN},
        {Plain(Str_Status_CompareLeftToRight), KR_AREA_COMPARE},
        // A line of no kind leaves the animation shown.
        {u"Something else", KR_AREA_COMPARE},
        {Plain(Str_Status_PostProcessing), KR_AREA_COMPARE},
        // The connect line without its asterisks is no connect line.
        {CLocalizedString::LookupFormat1(Str_Status_ConnectingToFolder, u"x"), KR_AREA_COMPARE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.line));
        // The line goes in before the percentage, so that the area is checked after both have
        // reached the selector. The line picks the animation and fills the right text, the
        // percentage fills the left one.
        view->SetProgressText1(c.line);
        view->SetProgressPercent(42);
        EXPECT_EQ(m_sel->GetShownArea(), c.area);
        EXPECT_TRUE(m_sel->GetStatusPane()->IsVisible());
        EXPECT_EQ(U8(m_sel->GetStatusPane()->GetMessage()->GetLeftText()), "Analyzing 42%");
        EXPECT_EQ(m_sel->GetStatusPane()->GetMessage()->GetRightText(), c.line);
    }
    // Only the one shown animation plays.
    int visible = 0;
    // GetShownArea gives one answer even if an earlier animation was left visible, so the three
    // elements are counted themselves.
    for (CNerUIVideo* v :
         {m_sel->GetConnectAnimation(), m_sel->GetScanAnimation(), m_sel->GetCompareAnimation()})
        visible += v->IsVisible() ? 1 : 0;
    EXPECT_EQ(visible, 1);

    // The run ends: the animations stop.
    SetState(job, RUN_state_analyze_done, RUN_result_failed);
    // A changed state is not noticed by itself. The failed result leads to a hint, not to a tree
    // or a frozen animation.
    m_sel->UpdateView();
    EXPECT_EQ(m_sel->GetShownArea(), KR_AREA_HINT);
}

TEST_F(SyncTreeSelector, NoAnimationsIsReadOnceAndKeepsTheAnalyzingLine) {
    // Written before the selector is made, since the value is read once and then cached. SetUp
    // dropped the cache, so this test's first read finds the 1.
    NerRegWriteDword(1, HKEY_CURRENT_USER, kSyncTreeRegKey, u"Str_NoAnimations");
    ShowSelector();
    CSyncJobFromList* job = MakeJob("quiet", {}, {});
    CSyncTreeDlgV10* view = AddJobView(job);
    ASSERT_TRUE(m_sel->SetCurrentJob(job));
    SetState(job, RUN_state_analyze_running, RUN_result_null);
    m_sel->UpdateView();
    view->SetProgressText1(Plain(Str_Status_CompareLeftToRight));
    view->SetProgressPercent(42);
    // The same line picks the compare animation in the test above; here the switch suppresses it,
    // while the status pane keeps its text.
    EXPECT_EQ(m_sel->GetShownArea(), KR_AREA_NOTHING);
    EXPECT_EQ(U8(m_sel->GetStatusPane()->GetMessage()->GetLeftText()), "Analyzing 42%");
    // The cache holds: a changed value is not read again, the options dialog's write is.
    NerRegWriteDword(0, HKEY_CURRENT_USER, kSyncTreeRegKey, u"Str_NoAnimations");
    // A new percentage makes the selector choose its area again. It still shows nothing although
    // the registry now holds 0, which proves the answer came from the cache.
    view->SetProgressPercent(43);
    EXPECT_EQ(m_sel->GetShownArea(), KR_AREA_NOTHING);
    // Changes the cached value too. The next percentage is enough to bring the animation, because
    // the view still holds the compare line set earlier.
    KrSetNoAnimations(false);
    view->SetProgressPercent(44);
    EXPECT_EQ(m_sel->GetShownArea(), KR_AREA_COMPARE);
}

TEST_F(SyncTreeSelector, APausedAnalysisShowsNoAnimationAndNoTree) {
    ShowSelector();
    CSyncJobFromList* job = MakeJob("paused", {}, {});
    CSyncTreeDlgV10* view = AddJobView(job);
    // Set before the job becomes current, so the selector meets the analysis already paused. The
    // compare line that follows would start an animation in a running analysis, but here it
    // reaches just the status text.
    SetState(job, RUN_state_analyze_paused, RUN_result_null);
    ASSERT_TRUE(m_sel->SetCurrentJob(job));
    view->SetProgressText1(Plain(Str_Status_CompareLeftToRight));
    view->SetProgressPercent(10);
    EXPECT_EQ(m_sel->GetShownArea(), KR_AREA_NOTHING);
    EXPECT_FALSE(m_sel->GetToolbar()->IsVisible());
    EXPECT_EQ(U8(m_sel->GetStatusPane()->GetMessage()->GetLeftText()), "Analyzing 10%");
}

TEST_F(SyncTreeSelector, StatusOfAViewThatIsNotCurrentChangesNothing) {
    ShowSelector();
    CSyncJobFromList* a = MakeJob("a", {}, {});
    CSyncJobFromList* b = MakeJob("b", {}, {});
    AddJobView(a);
    CSyncTreeDlgV10* vb = AddJobView(b);
    ASSERT_TRUE(m_sel->SetCurrentJob(a));
    // If b were current, this state with the line and percentage below would show the compare
    // animation and the status pane. The selector must drop it, as the hint on screen belongs to
    // a, which is not analysed.
    SetState(b, RUN_state_analyze_running, RUN_result_null);
    vb->SetProgressText1(Plain(Str_Status_CompareLeftToRight));
    vb->SetProgressPercent(50);
    EXPECT_EQ(m_sel->GetShownArea(), KR_AREA_HINT);
    EXPECT_FALSE(m_sel->GetStatusPane()->IsVisible());
}

// ---- switching jobs ----------------------------------------------------------------------------------

TEST_F(SyncTreeSelector, SwitchingJobsKeepsEachViewsCheckBoxAndSearchText) {
    ShowSelector();
    CSyncJobFromList* a = MakeJob("a", {}, {});
    CSyncJobFromList* b = MakeJob("b", {}, {});
    CSyncTreeDlgV10* va = AddJobView(a);
    CSyncTreeDlgV10* vb = AddJobView(b);
    ASSERT_TRUE(m_sel->SetCurrentJob(a));
    // Stands for the user typing while a is current. The selector is not told; it has to fetch the
    // text from the host when the job changes.
    m_selHost.m_sSearch = u"report";

    // A tip with a check box for b while a is current: shown, unchecked, when b comes.
    m_sel->SetTip(vb, u"Locked", true, false, 0);
    // b is not current, so the check box goes into b's saved state and the pane on screen stays as
    // it is.
    m_sel->SetTipCheckBox(vb, u"Override Locks");
    EXPECT_FALSE(m_sel->GetTipPane()->IsCheckBoxChecked());
    EXPECT_FALSE(m_sel->GetTipPane()->IsShown());
    ASSERT_TRUE(m_sel->SetCurrentJob(b));
    EXPECT_EQ(m_selHost.m_sSearch, CStringW()) << "b had no search text yet";
    // There is one tip pane for all views, filled again at each switch, so this pointer stays good
    // through the rest of the test.
    KrTipPaneV10* tip = m_sel->GetTipPane();
    EXPECT_TRUE(tip->IsShown());
    EXPECT_EQ(U8(tip->GetMessage()), "Locked");
    EXPECT_TRUE(tip->GetCheckBox()->IsVisible());
    EXPECT_FALSE(tip->IsCheckBoxChecked());
    EXPECT_FALSE(m_sel->GetTipCheckBox(vb));

    // Checked by the user, searched; then to a and back.
    tip->GetCheckBox()->SetCheck(true);
    // For the current view the answer follows the check box on screen, without a switch in between
    // to save it.
    EXPECT_TRUE(m_sel->GetTipCheckBox(vb));
    m_selHost.m_sSearch = u"budget";
    // Leaving b stores both its search text "budget" and the checked box, then a's "report" is put
    // back. The return to b below must restore exactly those two.
    ASSERT_TRUE(m_sel->SetCurrentJob(a));
    EXPECT_EQ(U8(m_selHost.m_sSearch), "report");
    EXPECT_FALSE(tip->IsShown()) << "a has no tip";
    EXPECT_TRUE(m_sel->GetTipCheckBox(vb)) << "the saved state answers for b";
    EXPECT_FALSE(m_sel->GetTipCheckBox(va));
    ASSERT_TRUE(m_sel->SetCurrentJob(b));
    EXPECT_EQ(U8(m_selHost.m_sSearch), "budget");
    EXPECT_TRUE(tip->IsCheckBoxChecked());
    EXPECT_EQ(m_sel->GetCurrentView(), vb);
    EXPECT_EQ(m_sel->GetCurrentJob(), b);
}

TEST_F(SyncTreeSelector, ClosingTheTipHidesItForTheCurrentJobOnly) {
    ShowSelector();
    CSyncJobFromList* a = MakeJob("a", {}, {});
    CSyncJobFromList* b = MakeJob("b", {}, {});
    CSyncTreeDlgV10* va = AddJobView(a);
    CSyncTreeDlgV10* vb = AddJobView(b);
    // After the text come whether the tip shows, whether it has the choice buttons, and its
    // background colour. The tips of a and b differ in all three of text, choices and colour, so a
    // mix-up would be seen.
    m_sel->SetTip(va, u"for a", true, true, RGB(1, 2, 3));
    m_sel->SetTip(vb, u"for b", true, false, 0);
    m_sel->SetTipCheckBox(vb, u"box");
    ASSERT_TRUE(m_sel->SetCurrentJob(b));
    m_sel->CloseTip();
    EXPECT_FALSE(m_sel->GetTipPane()->IsShown());
    EXPECT_FALSE(m_sel->GetTipPane()->GetCheckBox()->IsVisible());
    EXPECT_FALSE(m_sel->FindViewState(vb)->m_bHasCheckBox) << "a closed tip forgets its check box";
    ASSERT_TRUE(m_sel->SetCurrentJob(a));
    KrTipPaneV10* tip = m_sel->GetTipPane();
    EXPECT_TRUE(tip->IsShown());
    EXPECT_EQ(U8(tip->GetMessage()), "for a");
    EXPECT_EQ(tip->GetBackgroundColor(), RGB(1, 2, 3));
    EXPECT_TRUE(tip->GetChoiceButton(0)->IsVisible());
    // Going to a and back must not bring the closed tip again: closing changed b's saved state,
    // not just the pane.
    ASSERT_TRUE(m_sel->SetCurrentJob(b));
    EXPECT_FALSE(m_sel->GetTipPane()->IsShown());
}

TEST_F(SyncTreeSelector, ViewsAreFoundByJobAndRemovedWithTheirState) {
    ShowSelector();
    CSyncJobFromList* a = MakeJob("a", {}, {});
    CSyncJobFromList* b = MakeJob("b", {}, {});
    CSyncJobFromList* c = MakeJob("c", {}, {});
    CSyncTreeDlgV10* va = AddJobView(a);
    CSyncTreeDlgV10* vb = AddJobView(b);
    EXPECT_EQ(m_sel->FindView(a), va);
    EXPECT_EQ(m_sel->FindView(b), vb);
    EXPECT_EQ(m_sel->FindView(c), nullptr);
    // c has a job but was never given a view, so it cannot become current and the call says so by
    // returning false.
    EXPECT_FALSE(m_sel->SetCurrentJob(c));
    // The view keeps the selector as its interface pointer. The cast turns m_sel.p into that type,
    // so like is compared with like.
    EXPECT_EQ(va->GetSelector(), static_cast<ISyncTreeSelector*>(m_sel.p));
    ASSERT_TRUE(m_sel->SetCurrentJob(a));
    m_sel->SetTip(vb, u"b's", true, false, 0);
    // A view has a saved state as soon as a tip is set for it, even if it has not been current.
    ASSERT_NE(nullptr, m_sel->FindViewState(vb));
    // Removing another job's view still leaves no current view.
    m_sel->RemoveView(b);
    EXPECT_EQ(m_sel->FindView(b), nullptr);
    EXPECT_EQ(m_sel->FindViewState(vb), nullptr);
    // The current view was a's, not the removed one, and it is cleared all the same. After
    // RemoveView the caller has to choose a job again with SetCurrentJob; a's view itself is still
    // registered.
    EXPECT_EQ(m_sel->GetCurrentView(), nullptr);
    EXPECT_EQ(m_sel->GetCurrentJob(), nullptr);
    EXPECT_EQ(m_sel->FindView(a), va);
}

// ---- view modes ------------------------------------------------------------------------------------

TEST_F(SyncTreeSelector, EverySwitchOfJobsStartsInChanges) {
    ShowSelector();
    CSyncJobFromList* a = MakeJob("a", kOneNewFile, {});
    CSyncJobFromList* b = MakeJob("b", {}, {});
    CSyncTreeDlgV10* va = AddJobView(a);
    AddJobView(b);
    AnalyzeNow(a);
    ASSERT_TRUE(m_sel->SetCurrentJob(a));
    // The command sets the job's mode to 3, away from the 1 of Changes. Without this step the
    // check after the round trip would hold even if the switch reset nothing.
    m_sel->SetViewMode(va, 1266);
    EXPECT_EQ(a->nViewMode.load(), 3);
    ASSERT_TRUE(m_sel->SetCurrentJob(b));
    ASSERT_TRUE(m_sel->SetCurrentJob(a));
    EXPECT_EQ(a->nViewMode.load(), 1);
    EXPECT_TRUE(m_sel->GetToolbar()->GetViewButton(KR_TTB_CHANGES)->IsSelected());
}

TEST_F(SyncTreeSelector, ViewModesSetTheOtherLabelAndTheShownArea) {
    ShowSelector();
    CSyncJobFromList* job = MakeJob("modes", kSameFile, kSameFile);
    CSyncTreeDlgV10* view = AddJobView(job);
    AnalyzeNow(job);
    ASSERT_TRUE(m_sel->SetCurrentJob(job));
    // One equal file on both sides makes mode 1 empty and mode 0 not. That is what lets a mere
    // change of mode move the area between hint and tree.
    ASSERT_EQ(job->m_views[1].load(), 0u);
    ASSERT_GT(job->m_views[0].load(), 0u);
    // Making the job current may close the search bar as well, so the closes are counted from
    // here.
    const int closesBefore = m_selHost.m_nCloses;
    CTreeToolbarPane* bar = m_sel->GetToolbar();
    CTreeToolbarViewRadioBtn* other = bar->GetViewButton(KR_TTB_OTHER);
    struct Case {
        int cmd;
        int mode;
        std::string label;
        KrSelectorArea area;
    };
    // The count is taken from the analysed job, not written out, so the label is compared with the
    // same number the toolbar has to show.
    const std::string included = "Included (" + std::to_string(job->m_views[4].load()) + ")";
    const std::string toSync = "File To Sync (" + std::to_string(job->m_views[22].load()) + ")";
    // Modes 4 and 22 put their name and count on the Other button; the remaining modes here give
    // it back its plain label. For mode 4 the expected area follows the count, the tree if there
    // is anything to show and the hint at 0.
    const Case cases[] = {
        {1254, 1, "Other", KR_AREA_HINT},
        {1252, 0, "Other", KR_AREA_TREE},
        {1268, 4, included, job->m_views[4].load() > 0 ? KR_AREA_TREE : KR_AREA_HINT},
        {1266, 3, "Other", KR_AREA_HINT},
        {1279, 22, toSync, KR_AREA_HINT},
        // A command outside the table keeps the mode and writes its name and count.
        {999, 22, toSync, KR_AREA_HINT},
        {1264, 11, "Other", KR_AREA_HINT},
    };
    // The rows run in order on one view. The 999 row needs it, as it expects the mode 22 that the
    // row before it set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cmd);
        m_sel->SetViewMode(view, c.cmd);
        EXPECT_EQ(job->nViewMode.load(), c.mode);
        EXPECT_EQ(U8(other->GetText()), c.label);
        EXPECT_EQ(m_sel->GetShownArea(), c.area);
        if (c.area == KR_AREA_HINT)
            EXPECT_EQ(Hint(), "No changes");
    }
    // One close for each row, so a command that changes no mode closes the search bar too.
    EXPECT_EQ(m_selHost.m_nCloses - closesBefore, static_cast<int>(std::size(cases)));
    // "File To Sync" is its own button's mode: that button is the selected one.
    m_sel->SetViewMode(view, 1279);
    EXPECT_TRUE(bar->GetViewButton(KR_TTB_FILES_TO_SYNC)->IsSelected());
    EXPECT_FALSE(other->IsSelected());
    EXPECT_EQ(U8(other->GetText()), toSync);
}

TEST_F(SyncTreeSelector, AViewModeOfAnotherViewChangesNothing) {
    ShowSelector();
    CSyncJobFromList* a = MakeJob("a", {}, {});
    CSyncJobFromList* b = MakeJob("b", {}, {});
    AddJobView(a);
    CSyncTreeDlgV10* vb = AddJobView(b);
    ASSERT_TRUE(m_sel->SetCurrentJob(a));
    // This command stands for mode 0, which b has already, so by itself it could not show a
    // change. The 1266 after it stands for mode 3 and would.
    m_sel->SetViewMode(vb, 1252);
    EXPECT_EQ(b->nViewMode.load(), 0) << "untouched";
    m_sel->SetViewMode(vb, 1266);
    EXPECT_EQ(b->nViewMode.load(), 0);
}

// ---- filters ---------------------------------------------------------------------------------------

TEST_F(SyncTreeSelector, ToggleFiltersShowsThePaneAndWritesTheSwitch) {
    ShowSelector();
    EXPECT_FALSE(m_sel->GetFiltersPane()->IsVisible());
    EXPECT_FALSE(m_sel->GetSplitter()->IsVisible());
    // The pane and its splitter go together, in both directions. The switch is kept twice, in the
    // settings in memory and in the registry, and both are checked.
    m_sel->ToggleFilters();
    EXPECT_TRUE(m_sel->GetFiltersPane()->IsVisible());
    EXPECT_TRUE(m_sel->GetSplitter()->IsVisible());
    EXPECT_TRUE(KrSettings().m_ViewSwitches.ShowFilters);
    // Starts at neither 0 nor 1, so a read that leaves it untouched fails the check below.
    DWORD dw = 7;
    CStringW sErr;
    ASSERT_TRUE(NerRegReadDwordEx(dw, HKEY_CURRENT_USER, kSyncTreeRegKey, u"ShowFilters", 0, sErr));
    EXPECT_EQ(dw, 1u);
    // The pane's header close icon switches it off again.
    NerInvokeDelegates(m_sel->GetFiltersPane()->CloseEvents());
    EXPECT_FALSE(m_sel->GetFiltersPane()->IsVisible());
    ASSERT_TRUE(NerRegReadDwordEx(dw, HKEY_CURRENT_USER, kSyncTreeRegKey, u"ShowFilters", 0, sErr));
    EXPECT_EQ(dw, 0u);
}

TEST_F(SyncTreeSelector, ChangedFiltersAreSavedAnnouncedAndDropTheAnalysis) {
    ShowSelector();
    CSyncJobFromList* job = MakeJob("filtered", kOneNewFile, {});
    AddJobView(job);
    AnalyzeNow(job);
    ASSERT_TRUE(m_sel->SetCurrentJob(job));
    ASSERT_EQ(job->GetRunState(), RUN_state_analyze_done);
    // The listener lives on the stack and the job list keeps a pointer to it. It is removed before
    // the first ASSERT that follows, because a failing ASSERT returns at once and would leave that
    // pointer behind.
    CChangeListener listener;
    m_settings.AddListener(&listener);
    // Adding the line changes the list on the pane. The job learns of it through the change event
    // raised next, as it would after a user's edit.
    m_sel->GetFiltersPane()->GetExcludeList()->AddLine(u"name *.tmp");
    NerInvokeDelegates(m_sel->GetFiltersPane()->ChangeEvents());
    m_settings.RemoveListener(&listener);
    ASSERT_EQ(job->m_options.Filters.Excluded.GetCount(), 1u);
    EXPECT_EQ(U8(job->m_options.Filters.Excluded.GetHead()), "name *.tmp");
    // Exactly one entry: the change is announced once, and for this job.
    EXPECT_EQ(listener.m_changed, std::vector<CSyncJobFromList*>{job});
    EXPECT_EQ(listener.m_nBeforeExcluded, 0) << "the news carries the job as it was";
    EXPECT_EQ(job->GetRunState(), RUN_state_not_analyzed);
    // Dropping the analysis may free the tree or leave an empty root; either will do, as long as
    // no entry remains.
    EXPECT_EQ(job->GetTree() == nullptr || job->GetTree()->m_pFirstChild == nullptr, true);
    // gtest evaluates the streamed text when the check fails, so front() is called just when there
    // is an error to print.
    EXPECT_TRUE(m_selHost.m_errors.empty()) << m_selHost.m_errors.front();
}

// A line the filters do not read would be saved and never match: it is refused with the text
// the command line gives, and the job keeps its filters and its analysis.
TEST_F(SyncTreeSelector, AFilterLineTheFiltersDoNotReadIsRefused) {
    ShowSelector();
    CSyncJobFromList* job = MakeJob("bare", kOneNewFile, {});
    AddJobView(job);
    AnalyzeNow(job);
    ASSERT_TRUE(m_sel->SetCurrentJob(job));
    // The difference from the accepted "name *.tmp" is the missing keyword. The line itself may
    // stand on the pane; it is refused when the change event asks for it to be saved.
    m_sel->GetFiltersPane()->GetExcludeList()->AddLine(u"*.tmp");
    NerInvokeDelegates(m_sel->GetFiltersPane()->ChangeEvents());
    EXPECT_EQ(
        m_selHost.m_errors,
        std::vector<std::string>{"'*.tmp' is no filter rule the filters read; write it as \"name *.tmp\""});
    EXPECT_TRUE(job->m_options.Filters.Excluded.IsEmpty());
    EXPECT_EQ(job->GetRunState(), RUN_state_analyze_done) << "the analysis stays";
}

TEST_F(SyncTreeSelector, GlobalFiltersDropEveryViewsAnalysis) {
    ShowSelector();
    CSyncJobFromList* a = MakeJob("a", kOneNewFile, {});
    CSyncJobFromList* b = MakeJob("b", kOneNewFile, {});
    AddJobView(a);
    AddJobView(b);
    AnalyzeNow(a);
    AnalyzeNow(b);
    ASSERT_TRUE(m_sel->SetCurrentJob(a));
    // a is current and b is not. Global filters apply to both, so both analyses are dropped,
    // unlike a change on the filters pane, which concerns the current job.
    m_sel->NotifyGlobalFiltersChanged();
    EXPECT_EQ(a->GetRunState(), RUN_state_not_analyzed);
    EXPECT_EQ(b->GetRunState(), RUN_state_not_analyzed);
}

// ---- resolving all conflicts -----------------------------------------------------------------------

TEST_F(SyncTreeSelector, AChoiceForAllConflictsDecidesEveryConflictOfTheTree) {
    ShowSelector();
    // One file changed on both sides since the last sync: a conflict.
    CSyncJobFromList* job = MakeJob("both", {{"c.txt", "base", 1600000000}}, {{"c.txt", "base", 1600000000}});
    CSyncTreeDlgV10* view = AddJobView(job);
    // The first sync, as the console program runs it, records the common state: the view's
    // question before the sync would wait for this very thread.
    job->SetProgress(nullptr);
    // RunNoGui does its analysis and sync on this thread and returns when they are over. That is
    // why the view is taken off as the job's progress before it and put back after it.
    job->m_bAnalyze = true;
    job->m_bSync = true;
    job->m_nJobRunMode = KR_RUNMODE_REGULAR;
    job->m_sStartedBy = u"Test";
    job->RunNoGui();
    // The view has to hear the job again before the second analysis, which runs as the window's
    // own.
    job->SetProgress(view);
    Pump();
    // These are the two folders of the job "both", written over after the sync. Both files differ
    // from the recorded "base" and from each other in text and length (9 and 11 characters), so
    // neither side can pass for the unchanged one.
    MakeSide("both-l", {{"c.txt", "left side", 1700000000}});
    MakeSide("both-r", {{"c.txt", "right side!", 1700000100}});
    AnalyzeNow(job);
    ASSERT_EQ(job->GetRunState(), RUN_state_analyze_done);
    KrSyncTreeNode* node = nullptr;
    // Looks through the top level alone, which is enough since c.txt lies directly in the folders.
    for (KrSyncTreeNode* n = job->GetTree()->m_pFirstChild; n != nullptr; n = n->m_pNext)
        if (n->GetName() == CStringW(u"c.txt"))
            node = n;
    ASSERT_NE(nullptr, node);
    // A precondition: without a real conflict the choice below would have nothing to decide. The
    // action's name is printed on failure, being easier to read than its number.
    ASSERT_EQ(KrChosenAction(node), CONFLICT) << U8(ActionName(KrChosenAction(node)));
    ASSERT_TRUE(m_sel->SetCurrentJob(job));
    m_sel->ResolveAllConflicts(KR_RESOLVE_LEFT_WINS);
    Pump();
    // The node found before the choice is used again, so the test also expects the decision to be
    // written into the existing tree and not into a new one.
    EXPECT_EQ(U8(ActionName(KrChosenAction(node))), "COPY_FILE_LTOR");
}

// The toolbar made its record of the job's counts when the run began, all zero; the end of the
// analysis must show the new counts, not that record.
TEST_F(SyncTreeSelector, TheEndOfAnAnalysisShowsItsCountsOnTheToolbar) {
    ShowSelector();
    CSyncJobFromList* job = MakeJob("counted", {{"a.txt", "1", 1600000000}, {"b.txt", "22", 1600000000}}, {});
    CSyncTreeDlgV10* view = AddJobView(job);
    // Current before the analysis starts, so the toolbar has already seen the job with its counts
    // at zero. Made current afterwards, it would read the new counts in any case.
    ASSERT_TRUE(m_sel->SetCurrentJob(job));
    // Starts the analysis as the button does. It runs on a thread of its own, so this one must
    // keep handling messages until it ends.
    view->OnAnalyzeCommand(kCmdAnalyze);
    bool ended = false;
    // At most 6000 rounds of 10 ms, about a minute, so a run that hangs fails the ASSERT below and
    // does not block the tests.
    for (int i = 0; i < 6000 && !ended; ++i) {
        Pump();
        // Both are needed: a thread that is not running may not have begun, and the state can be
        // set while the thread is still finishing.
        ended = !view->IsJobThreadRunning() && job->GetRunState() == RUN_state_analyze_done;
        if (!ended)
            ::usleep(10000);
    }
    ASSERT_TRUE(ended);
    // The state may have changed after the loop's last Pump, so the messages of the run's end are
    // handled here before the toolbar is read.
    Pump();
    // Two files on the left and none on the right are two changes, both to be made on the right.
    // The same 2 is therefore expected on the Changes and the Right button.
    ASSERT_EQ(2u, job->m_views[1].load());
    CTreeToolbarPane* bar = m_sel->GetToolbar();
    ASSERT_TRUE(bar->IsVisible());
    EXPECT_EQ("Changes (2)", U8(bar->GetViewButton(KR_TTB_CHANGES)->GetText()));
    EXPECT_EQ("Right (2)", U8(bar->GetViewButton(KR_TTB_RIGHT)->GetText()));
}

// ---- the status during a run ----------------------------------------------------------------------

// The engine's progress texts reach the status as they come: each message's own, not the one
// before it (the first second of a wait for a server showed what the run said before the wait).
TEST_F(SyncTreeSelector, TheStatusShowsEachProgressMessagesOwnTexts) {
    ShowSelector();
    CSyncJobFromList* job = MakeJob("waits", kOneNewFile, {});
    CSyncTreeDlgV10* view = AddJobView(job);
    ASSERT_TRUE(m_sel->SetCurrentJob(job));
    SetState(job, RUN_state_sync_running, RUN_result_ok);
    // The \x01 separates the two lines of one message. A hex escape takes all hex digits that
    // follow it; the R ends it here, but a second line starting with a digit or with A to F would
    // be swallowed and need a split literal.
    view->OnJobProgress(13, u"Copying a.txt\x01Remaining 00:00:26, Speed 9.30 MB/s");
    Pump();
    CStatusPane* status = m_sel->GetStatusPane();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(U8(status->GetMessage()->GetLeftText()), "Synchronizing 13%");
    EXPECT_EQ(U8(status->GetMessage()->GetRightText()), "Remaining 00:00:26, Speed 9.30 MB/s");
    // The percentage stays 13 and just the text changes, so the test shows that new texts are
    // taken even when the number is the same. The waiting text replaces the "Synchronizing 13%" on
    // the left as well.
    view->OnJobProgress(13, KrRetryWaitText(u"127.0.0.1:9", u"Connection refused", 8, 292));
    Pump();
    EXPECT_EQ(U8(status->GetMessage()->GetLeftText()), "Cannot reach 127.0.0.1:9: Connection refused");
    EXPECT_EQ(U8(status->GetMessage()->GetRightText()), "Retrying in 8 sec, gives up in 292 sec");
    EXPECT_EQ(status->GetProgressBar()->GetPos(), 13) << "the bar stays where the run was";
    SetState(job, RUN_state_analyze_done, RUN_result_ok);
}

// An analysis connects its sides one after the other: while each side connects, the status names
// that side, as the engine's connect step words it, not the side connected before it (the right
// side on a server that keeps the analysis waiting was shown as the left's connection).
TEST_F(SyncTreeSelector, WhileASideConnectsTheStatusNamesThatSide) {
    ShowSelector();
    CSyncJobFromList* job = MakeJob("connects", kOneNewFile, {});
    CSyncTreeDlgV10* view = AddJobView(job);
    ASSERT_TRUE(m_sel->SetCurrentJob(job));
    // The same pointer is handed to ConnectSide below. If the view were not the job's progress,
    // the status would stay empty for a reason that has nothing to do with the wording. The cast
    // makes both sides the interface's type.
    ASSERT_EQ(static_cast<NER::CbJobProgress*>(view), job->GetProgress()) << "the view hears the run";
    SetState(job, RUN_state_analyze_running, RUN_result_null);
    CStatusPane* status = m_sel->GetStatusPane();
    ASSERT_NE(status, nullptr);
    // Each ConnectSide adds its side's connection, the left at 0 and the right at 1, which the
    // closing loop relies on.
    CNerArray<NER::KrFileSysPtr> fs;
    for (int side = 0; side < 2; ++side) {
        SCOPED_TRACE(side);
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(job->ConnectSide(side, false, job->GetProgress(), fs, eErr, sErr)) << U8(sErr);
        Pump();
        // Checked after each side and not once at the end: the second pass fails if the status
        // still names the left folder. The "** " in front is what marks the line as a connect line
        // for the animation.
        EXPECT_EQ(U8(status->GetMessage()->GetRightText()),
                  "** " + U8(CLocalizedString::LookupFormat1(Str_Status_ConnectingToFolder, job->GetSideUrl(side))));
        EXPECT_EQ(m_sel->GetShownArea(), KR_AREA_CONNECT);
    }
    // The test opened these connections itself, without a run that would end them, so it closes
    // them.
    for (int side = 0; side < 2; ++side)
        fs[side]->Close();
    SetState(job, RUN_state_analyze_done, RUN_result_ok);
}

// ---- the window ------------------------------------------------------------------------------------

TEST_F(SyncTreeSelector, TheWindowsSmallIconIsTheProgramsIcon) {
    ShowSelector();
    EXPECT_GE(m_sel->GetIconIndex(), 0);
    ASSERT_NE(nullptr, m_sel->GetSmallIcon());
    // Asks the window itself, as the system does for the caption and the task bar, so it is not
    // enough that the selector has loaded the icon: it must have set it too.
    EXPECT_EQ(reinterpret_cast<HICON>(::SendMessageW(m_sel->m_hWnd, WM_GETICON, ICON_SMALL, 0)),
              m_sel->GetSmallIcon());
}

// ---- the element dump ------------------------------------------------------------------------------

std::string Dump(INerUIElement* e) {
    // Window handles differ between two windows built alike. They are replaced by numbers, so that
    // the dumps of the selector and of the fixture can be compared as text.
    return NER::gui::test::NumberDumpedWindowHandles(U8(e->DumpHtml()));
}

// The selector's tree as a test builds it: a window-backed table of one row, the main column
// (tip pane, toolbar, status pane, views, hint, three animations), the splitter and the filters
// pane, with the tip's and the status pane's contents as the case gives them.
struct CSelectorFixture : CNerUITablePaneWnd {
    // Does nothing, like Quiet below. The handlers exist so that the fixture's elements have them
    // attached where the selector's have.
    bool Ignore(CNerUIEvent&) { return false; }

    explicit CSelectorFixture(CSyncTreeDlgSelector* pOwner, NerResMgr& res) {
        OnEvent(new CNer1ArgEventHandlerT<CSelectorFixture, CNerUIEvent&>(this, &CSelectorFixture::Ignore));
        m_font.InitDerived(static_cast<UINT>(CLocalizedString::GetCodePage()), 2, false);
        // The pictures start hidden and not playing. The test shows and starts the scan animation
        // in the running case.
        auto video = [&](const char16_t* name) {
            auto* v = new CNerUIVideo();
            v->SetFile(res.GetResourcePath(u"korvelan", name));
            v->SetVisible(false);
            return v;
        };
        CNerUIVideo* connect = video(u"connect_computer.png");
        CNerUIVideo* scan = video(u"scan_folder.png");
        CNerUIVideo* compare = video(u"merge_folder.png");
        m_pScan = scan;
        m_pFilters = new CKrFiltersPane(true, true);
        // The selector's filters pane tells the main window about its focus.
        m_pFilters->AddEventHandler(
            NerUIEvent::Focus, new CNerSimpleEventHandlerT<CSelectorFixture>(this, &CSelectorFixture::Quiet));
        m_pFilters->AddEventHandler(
            NerUIEvent::Blur, new CNerSimpleEventHandlerT<CSelectorFixture>(this, &CSelectorFixture::Quiet));
        m_pFilters->SetProperty(NerUIProp::BackgroundSysColor, COLOR_MENU);
        auto* splitter = new CNerUITablePane();
        splitter->SetProperty(NerUIProp::BackgroundColor, static_cast<int>(RGB(0xDC, 0xDC, 0xDC)));
        m_pHint = new CNerUIText(u"Empty text");
        m_pHint->SetProperty(NerUIProp::Multiline, true);
        m_pHint->SetProperty(NerUIProp::WordWrap, true);
        // m_hintFont is declared further down but has its initializer there, and members are
        // initialised before the constructor's body runs, so it is ready here.
        m_hintFont.ApplyTo(m_pHint);
        m_pHint->SetProperty(NerUIProp::ForegroundColor, static_cast<int>(RGB(0xAA, 0xAA, 0xAA)));
        m_pViews = new CNerUISelectorPane();
        m_pViews->SetProperty(NerUIProp::MinWidth, 600);
        m_pViews->SetVisible(false);
        m_pStatus = new CStatusPane();
        m_pToolbar = new CTreeToolbarPane(pOwner);
        m_pTip = new KrTipPaneV10(pOwner);
        // The braces need elements of one type to form a list, so each pointer is cast to the
        // common base.
        for (CNerUIElementBase* e :
             {static_cast<CNerUIElementBase*>(m_pStatus), static_cast<CNerUIElementBase*>(m_pToolbar),
              static_cast<CNerUIElementBase*>(m_pTip)})
            m_font.ApplyTo(e);
        m_pToolbar->SetVisible(false);
        m_pTip->SetVisible(false);
        m_pStatus->SetVisible(false);
        auto* main = new CNerUITablePane();
        // The order of the rows is part of what is compared: the dump follows the tree, so a row
        // moved here or in the selector makes the two differ.
        main->GetTableBuilder()
            .AddRow(m_pTip)
            .FillWidth()
            .AddRow(m_pToolbar)
            .FillWidth()
            .AddRow(m_pStatus)
            .FillWidth()
            .AddRow(m_pViews)
            .FillBoth()
            .AddRow(m_pHint)
            .FillBoth()
            .NoVerticalFill()
            .SetProperty(NerUIProp::CellVerticalAlign, 0)
            .AddRow(connect)
            .FillBoth()
            .NoFill()
            .AddRow(scan)
            .FillBoth()
            .NoFill()
            .AddRow(compare)
            .FillBoth()
            .NoFill()
            .Done();
        GetTableBuilder()
            .Add(main)
            .FillBoth()
            .Add(splitter)
            .SetCellWidth(4)
            .FillHeight()
            .SetProperty(NerUIProp::IsColumnSplitter, true)
            .SetProperty(NerUIProp::SplitterControlsNextColRow, true)
            .SetProperty(NerUIProp::SplitterControlsPrevColRow, false)
            .Add(m_pFilters)
            .FillBoth()
            .Done();
        // The splitter and the filters pane start hidden to match the selector, for which SetUp
        // turned ShowFilters off.
        splitter->SetVisible(false);
        m_pFilters->SetVisible(false);
    }
    bool Quiet() { return false; }

    CNerUIFontDesc m_font;
    CNerUIFontDesc m_hintFont{u"Segoe UI Light", 40};
    KrTipPaneV10* m_pTip = nullptr;
    CTreeToolbarPane* m_pToolbar = nullptr;
    CStatusPane* m_pStatus = nullptr;
    CNerUISelectorPane* m_pViews = nullptr;
    CNerUIText* m_pHint = nullptr;
    CKrFiltersPane* m_pFilters = nullptr;
    CNerUIVideo* m_pScan = nullptr;
};

TEST_F(SyncTreeSelector, TheElementDumpEqualsTheFixtureTree) {
    struct Case {
        const char* what;
        bool tip, choices, checkBox;
        int32_t state;
        // -1 stands for no progress: the status pane stays hidden, and the last check of the loop
        // expects the status text to be missing from the dump.
        int percent;
    };
    const Case cases[] = {
        {"no tip, not analysed", false, false, false, RUN_state_not_analyzed, -1},
        {"tip with choices, analysing", true, true, false, RUN_state_analyze_running, 42},
        {"tip with a check box, analysis paused", true, false, true, RUN_state_analyze_paused, 7},
    };
    // Gives each case folders and job names of its own, dump1 with dump1t, then dump2 with dump2t,
    // as the jobs of earlier cases are still in the list.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A selector of its own for each case, with one job; the fixture's views pane shows a
        // view of a twin job, as the selector's shows the job's.
        ShowSelector(900, 400);
        const std::string name = "dump" + std::to_string(++n);
        CSyncJobFromList* job = MakeJob(name, {}, {});
        CSyncJobFromList* twin = MakeJob(name + "t", {}, {});
        CSyncTreeDlgV10* view = AddJobView(job);
        SetState(job, c.state, RUN_result_null);
        SetState(twin, c.state, RUN_result_null);
        m_sel->SetTip(view, u"Advice & more", c.tip, c.choices, RGB(250, 240, 200));
        if (c.checkBox)
            m_sel->SetTipCheckBox(view, u"Override Locks");
        ASSERT_TRUE(m_sel->SetCurrentJob(job));
        view->SetProgressText1(u"Scanning a&b");
        view->SetProgressText2(u"Copying c");
        view->SetProgressPercent(c.percent);
        Settle();

        CNerRefPtr<CSyncTreeDlgV10> twinView = new CSyncTreeDlgV10(twin);
        twinView->SetFrame(&m_frame);
        // The fixture's panes are built and shown first, then given the case's state, as the
        // selector's are.
        CNerRefPtr<CSelectorFixture> fixture = new CSelectorFixture(m_sel.p, *m_res);
        fixture->m_pViews->AddPage(twinView->GetViewElement());
        auto* host = new CSyncViewHostWindow;
        host->AddRef();
        host->GetRootPane()->AddPage(fixture.p);
        // The same 900 by 400 as the selector's window, so that both trees are laid out in equal
        // space.
        RECT r{0, 0, 900, 400};
        ASSERT_NE(nullptr, host->Create(nullptr, &r, u"fixture", WS_POPUP | WS_VISIBLE));
        Settle();
        KrTipPaneV10* tip = fixture->m_pTip;
        tip->SetShown(c.tip);
        if (c.tip) {
            tip->SetMessage(u"Advice & more");
            tip->SetBackgroundColor(RGB(250, 240, 200));
            tip->ShowChoices(c.choices);
            tip->SetVisible(true);
        }
        if (c.checkBox)
            tip->ShowCheckBox(u"Override Locks", false);
        else
            tip->HideCheckBox();
        // The pane takes the state by pointer, as it would a job's. This one belongs to the loop
        // body and outlives the fixture's window, which is destroyed further down.
        std::atomic<int32_t> state{c.state};
        fixture->m_pStatus->Update(&state, c.percent, u"Scanning a&b", u"Copying c");
        fixture->m_pFilters->Load(job->m_options.Filters);
        // Text and visibility are copied from the selector, so this test compares how the hint is
        // placed and drawn. Which hint belongs to which state is checked by the tests above.
        fixture->m_pHint->SetText(m_sel->GetHint()->GetText());
        fixture->m_pHint->SetVisible(m_sel->GetHint()->IsVisible());
        // A running analysis scanning plays the scan animation.
        EXPECT_EQ(m_sel->GetShownArea() == KR_AREA_SCAN, c.state == RUN_state_analyze_running);
        if (c.state == RUN_state_analyze_running) {
            fixture->m_pScan->SetVisible(true);
            fixture->m_pScan->Start();
        }
        Settle();

        const std::string actual = Dump(m_sel.p);
        const std::string expected = Dump(fixture.p);
        EXPECT_EQ(expected, actual);
        // The status line's texts are in both: the dump shows what the panes were given.
        EXPECT_EQ(c.percent >= 0, actual.find("Scanning a&amp;b") != std::string::npos);
        ::DestroyWindow(host->m_hWnd);
        Pump();
        host->Release();
        // The next case begins with ShowSelector, which expects no selector to be open.
        CloseSelector();
    }
}

// While a filter line is edited, the main frame's shortcut keys leave the text box its own keys;
// once the focus leaves the pane they are the frame's again.
TEST_F(SyncTreeSelector, EditingAFilterLineSetsTheMainFramesTextEditingFlag) {
    // Made before the selector and alive to the end of the test, so the flag has a frame to go to
    // whenever the focus moves.
    CMainFrmStandIn frame;
    ShowSelector();
    m_sel->ToggleFilters();
    Settle();
    CNerUIStringListView* lines = m_sel->GetFiltersPane()->GetIncludeList()->GetView();
    CNerUIStringListView::StringListViewItem* row = lines->AddItem(u"*.tmp");
    Settle();
    // Opening the pane and adding a row must not set the flag; it belongs to editing alone.
    ASSERT_FALSE(frame.m_bFilterTextEditing);
    lines->BeginEdit(row);
    Settle();
    ASSERT_NE(lines->GetEditElement(), nullptr);
    EXPECT_TRUE(frame.m_bFilterTextEditing);
    // A second top-level window takes the focus away from the whole selector, not just from one of
    // its rows to another.
    HWND other = MakeTop("other", WS_OVERLAPPEDWINDOW | WS_VISIBLE);
    ::SetFocus(other);
    Settle();
    EXPECT_FALSE(frame.m_bFilterTextEditing);
    // back() on an empty vector is undefined, so the test stops here if no focus change was
    // reported.
    ASSERT_FALSE(m_selHost.m_focus.empty());
    EXPECT_FALSE(m_selHost.m_focus.back());
}

} // namespace
} // namespace korvelantest
