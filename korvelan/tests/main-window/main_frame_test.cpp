// The main frame headless: what its creation and its teardown do in which order (the host's
// events, the loop's hooks, the timer, the job list's listener), the start job chosen from the
// saved names, the placement saved and restored with the fallback for a place off every
// monitor, the pane sizes saved and restored, the frame's timer on the virtual clock, the first
// idle's hint and the closing of the window ending the loop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "korvelan/main-program/job-list-editing.h"
#include "korvelan/main-program/single-instance.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "krfilesys-gui/main-program/kr-balloon-tip.h"
#include "portable/tests/support/main_log_file.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "windows-gui/ui/NerUIAccessible.h"
#include "windows-gui/ui/NerUINative.h"

namespace korvelantest {
namespace {

using NER::CMainFrameV10;

void AddTo(CNerHandlerList& list, INerDelegate_Ret0T<INerReference, bool>* handler) {
    list.Add(CNerRefPtr<INerDelegate_Ret0T<INerReference, bool>>(handler));
}

// Writes the frame's facts each time a host event list or a window event fires; added after
// the frame's own handlers, so it sees what they did.
class CFrameTracer {
public:
    CFrameTracer(CMainFrameV10* frame, CKorvelanSettings* settings, WTL::CMessageLoop* loop)
        : m_frame(frame), m_settings(settings), m_loop(loop) {
        for (int list :
             {NerUIHostEvent::BeforeAttach, NerUIHostEvent::AfterAttach, NerUIHostEvent::BeforeDetach,
              NerUIHostEvent::AfterDetach, NerUIHostEvent::Destroying, NerUIHostEvent::FinalMessage})
            AddTo(frame->Events(list), new CNerSimpleEventHandlerT<CFrameTracer>(this, Method(list)));
        frame->WindowEvents().Add(CNerRefPtr<INerDelegate_Ret1T<INerReference, bool, int>>(
            new CNer1ArgEventHandlerT<CFrameTracer, int>(this, &CFrameTracer::OnWindowEvent)));
    }

    using M = bool (CFrameTracer::*)();
    static M Method(int list) {
        switch (list) {
        case NerUIHostEvent::BeforeAttach:
            return &CFrameTracer::BeforeAttach;
        case NerUIHostEvent::AfterAttach:
            return &CFrameTracer::AfterAttach;
        case NerUIHostEvent::BeforeDetach:
            return &CFrameTracer::BeforeDetach;
        case NerUIHostEvent::AfterDetach:
            return &CFrameTracer::AfterDetach;
        case NerUIHostEvent::Destroying:
            return &CFrameTracer::Destroying;
        default:
            return &CFrameTracer::Final;
        }
    }
    bool BeforeAttach() { return Add("before attach: menu bar " + MenuBar()); }
    bool AfterAttach() { return Add("after attach: menu bar " + MenuBar()); }
    bool BeforeDetach() { return Add("before detach: " + State()); }
    bool AfterDetach() { return Add("after detach"); }
    bool Destroying() { return Add("destroying: " + State()); }
    bool Final() { return Add("final message"); }
    bool OnWindowEvent(int code) {
        if (code == NerUIEvent::Created) {
            char16_t title[64] = {};
            ::GetWindowTextW(m_frame->m_hWnd, title, 64);
            return Add("created: title " + jobstest::Utf8(CStringW(title)) + ", " + State() + ", popups " +
                       std::to_string(m_frame->m_hMenuBar ? GetMenuItemCount(m_frame->m_hMenuBar) : -1) +
                       ", bar buttons " +
                       std::to_string(SendMessageW(m_frame->GetCommandBar().m_hWnd, TB_BUTTONCOUNT, 0, 0)));
        }
        if (code == NerUIEvent::Closing)
            return Add("closing: " + State());
        return Add("window event " + std::to_string(code));
    }

    std::string MenuBar() {
        HWND bar = m_frame->GetCommandBar().m_hWnd;
        if (bar == nullptr)
            return "none";
        return std::string(::GetDlgCtrlID(bar) == static_cast<int>(NER::kKrMenuBarControlId) ? "by id"
                                                                                             : "other id") +
               (::GetParent(bar) == m_frame->m_hWnd ? " child" : " not child");
    }
    // The loop's hooks, the timer, whether the job list still reaches the frame, the shutdown.
    std::string State() {
        NER::KrResetNotInThisBuildForTesting();
        m_settings->SetCurrentJobByIndex(0);
        const bool listening = NER::KrWasLoggedNotInThisBuild(u"CMainFrameV10::JobSetCurrentWithGroup");
        return "filters " + std::to_string(m_loop->m_aMsgFilter.size()) + ", idle " +
               std::to_string(m_loop->m_aIdleHandler.size()) + ", timer " +
               (m_frame->IsTimerRunning() ? "on" : "off") + ", " + (listening ? "listening" : "deaf") +
               (m_frame->m_bShutdownDone ? ", released" : "");
    }
    bool Add(const std::string& line) {
        m_lines.push_back(line);
        return false;
    }

    CMainFrameV10* m_frame;
    CKorvelanSettings* m_settings;
    WTL::CMessageLoop* m_loop;
    std::vector<std::string> m_lines;
};

TEST_F(FrameTest, CreationAndTeardownRunInOrder) {
    AddJob("A");
    AddJob("B");
    auto* frame = new CMainFrameV10(m_settings);
    m_frame.reset(frame);
    CFrameTracer tracer(frame, &m_settings, &m_loop);
    EXPECT_EQ(nullptr, frame->m_hWnd) << "the constructor makes no window";
    ASSERT_NE(nullptr, frame->CreateMainWindow());
    EXPECT_EQ(static_cast<LONG>(NER::kKrMainFrameStyle),
              ::GetWindowLongW(frame->m_hWnd, GWL_STYLE) & ~WS_VISIBLE);
    m_settings.AddListener(frame);
    const std::vector<std::string> created = {
        "before attach: menu bar by id child",
        "after attach: menu bar by id child",
        // Added before start-up makes the frame a listener: the job list does not reach it yet.
        // The frame's filter, and the all-jobs list's and its edit window's.
        "created: title Korvelan, filters 3, idle 1, timer on, deaf, popups 6, bar buttons 6",
    };
    EXPECT_EQ(created, tracer.m_lines);
    tracer.m_lines.clear();

    frame->SelectStartJob();
    frame->ShowAtStart();
    Pump();
    EXPECT_TRUE(::IsWindowVisible(frame->m_hWnd));
    EXPECT_TRUE(frame->DestroyWindow());
    // The all-jobs list's two filters go with the list's window, after the frame's.
    const std::vector<std::string> destroyed = {
        "closing: filters 2, idle 0, timer off, deaf, released",
        "destroying: filters 2, idle 0, timer off, deaf, released",
        "before detach: filters 2, idle 0, timer off, deaf, released",
        "after detach",
        "final message",
    };
    EXPECT_EQ(destroyed, tracer.m_lines);
    Stop();
    EXPECT_TRUE(m_sawQuit) << "the frame's end ends the message loop";
    EXPECT_EQ(std::vector<std::string>{}, AssertTexts());
}

TEST_F(FrameTest, TheCreatedWindowCarriesTheSkeletonOfSixMenus) {
    Start();
    HMENU bar = m_frame->m_hMenuBar;
    ASSERT_NE(nullptr, bar);
    ASSERT_EQ(6, GetMenuItemCount(bar));
    const char* titles[] = {"Job", "All", "View", "Action", "Tools", "Help"};
    std::vector<HMENU> popups;
    for (int i = 0; i < 6; ++i) {
        char16_t text[64] = {};
        GetMenuStringW(bar, static_cast<UINT>(i), text, 64, MF_BYPOSITION);
        EXPECT_EQ(titles[i], jobstest::Utf8(CStringW(text)));
        HMENU popup = GetSubMenu(bar, i);
        ASSERT_NE(nullptr, popup);
        EXPECT_EQ(0, GetMenuItemCount(popup));
        popups.push_back(popup);
    }
    std::sort(popups.begin(), popups.end());
    EXPECT_EQ(popups.end(), std::adjacent_find(popups.begin(), popups.end())) << "six distinct popups";
    EXPECT_EQ(6, SendMessageW(m_frame->GetCommandBar().m_hWnd, TB_BUTTONCOUNT, 0, 0));
    // Adopted while the frame was hidden, the bar still shows with the frame.
    EXPECT_TRUE(::IsWindowVisible(m_frame->GetCommandBar().m_hWnd));
    RECT barRect{};
    ::GetWindowRect(m_frame->GetCommandBar().m_hWnd, &barRect);
    EXPECT_GE(barRect.bottom - barRect.top, 25);
}

struct StartJobCase {
    const char* name;
    const char16_t* savedJob;
    const char16_t* savedGroup;
    bool showSystemGroups;
    const char* job;   // current job after the selection ("" none)
    const char* group; // current group after the selection ("" none)
};

class FrameStartJob : public FrameTest, public ::testing::WithParamInterface<StartJobCase> {};

TEST_P(FrameStartJob, TheSavedNamesChooseTheCurrentJobAndGroup) {
    const StartJobCase& c = GetParam();
    AddJob("A");
    AddJob("B", 1);
    NER::CJobGroup* user = m_settings.InsertGroup(u"Mine");
    ASSERT_NE(nullptr, user);
    m_settings.AddJobToGroup(user, m_settings.FindJobByName(u"B"));
    m_settings.m_ProgOptions.m_bShowSystemGroups = c.showSystemGroups;
    m_settings.SetStoredCurrentNames(c.savedJob, c.savedGroup);
    CMainFrameV10 frame(m_settings);
    frame.SelectStartJob();
    EXPECT_EQ(c.job, jobstest::Utf8(m_settings.GetCurrentJobName()));
    const NER::CJobGroup* group = m_settings.GetCurrentGroup();
    EXPECT_EQ(c.group, group != nullptr ? jobstest::Utf8(group->Name) : std::string());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameStartJob,
    ::testing::Values(StartJobCase{"SavedJob", u"B", u"", false, "B", ""},
                      StartJobCase{"NothingSaved", u"", u"", false, "A", ""},
                      StartJobCase{"SavedJobGone", u"Gone", u"", false, "A", ""},
                      StartJobCase{"SystemGroupHidden", u"B", u"Backup Jobs", false, "B", ""},
                      StartJobCase{"SystemGroupShown", u"B", u"Backup Jobs", true, "B", "Backup Jobs"},
                      StartJobCase{"AllJobsKept", u"A", u"All Jobs", false, "A", "All Jobs"},
                      StartJobCase{"GroupGone", u"B", u"Gone", false, "B", ""},
                      StartJobCase{"UserGroupAlone", u"", u"Mine", false, "", "Mine"}),
    [](const ::testing::TestParamInfo<StartJobCase>& info) { return std::string(info.param.name); });

// The new-job flow the frame starts, counted in place of the wizard.
int g_newJobFlows = 0;
CStringW CountNewJobFlow(NER::KrMainFrmCommon&) {
    ++g_newJobFlows;
    return CStringW();
}

TEST_F(FrameTest, AnEmptyJobListStartsNewJobAndSavesNothing) {
    g_newJobFlows = 0;
    const NER::KrNewJobFlow old = NER::KrSetNewJobFlowForTests(&CountNewJobFlow);
    Start();
    NER::KrSetNewJobFlowForTests(old);
    EXPECT_EQ(1, g_newJobFlows);
    EXPECT_EQ(nullptr, m_settings.GetCurrentJob());
    m_frame->SaveState();
    CNerWindowPlacement wp;
    EXPECT_FALSE(wp.Load(NER::kKrMainFrameKey, NER::kKrWinPosPrefix, HKEY_CURRENT_USER));
    DWORD value = 0;
    EXPECT_FALSE(ReadDword(u"FiltersWidth", value));
    CStringW name;
    EXPECT_FALSE(ReadString(u"CurrentJobName", name));
}

TEST_F(FrameTest, ThePlacementComesBackWhereItWasSaved) {
    AddJob("A");
    Start();
    // Wider than the least width the job's view and the columns take.
    ASSERT_TRUE(::SetWindowPos(m_frame->m_hWnd, nullptr, 20, 80, 1200, 720, SWP_NOZORDER));
    m_frame->SaveState();
    CNerWindowPlacement saved;
    ASSERT_TRUE(saved.Load(NER::kKrMainFrameKey, NER::kKrWinPosPrefix, HKEY_CURRENT_USER));
    EXPECT_EQ(44u, saved.length);
    EXPECT_EQ(static_cast<UINT>(SW_SHOWNORMAL), saved.showCmd);
    RECT before{};
    ::GetWindowRect(m_frame->m_hWnd, &before);
    EXPECT_TRUE(::EqualRect(&before, &saved.rcNormalPosition));
    Stop();

    Start();
    RECT after{};
    ::GetWindowRect(m_frame->m_hWnd, &after);
    EXPECT_EQ((std::vector<LONG>{20, 80, 1220, 800}),
              (std::vector<LONG>{after.left, after.top, after.right, after.bottom}));
    EXPECT_TRUE(::IsWindowVisible(m_frame->m_hWnd));
}

// A placement written as another run would have left it.
void SavePlacement(RECT normal, UINT showCmd) {
    CNerWindowPlacement wp;
    wp.rcNormalPosition = normal;
    wp.showCmd = showCmd;
    ASSERT_TRUE(wp.Save(NER::kKrMainFrameKey, NER::kKrWinPosPrefix, HKEY_CURRENT_USER));
}

struct ShowCase {
    const char* name;
    UINT savedShow;
    int requested;
    int shown; // the show command the frame then uses
};

class FrameShowCommand : public FrameTest, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(FrameShowCommand, ASavedShowReplacesOnlyANormalRequest) {
    const ShowCase& c = GetParam();
    AddJob("A");
    SavePlacement(RECT{100, 100, 900, 700}, c.savedShow);
    Start(c.requested);
    EXPECT_EQ(c.shown, m_frame->m_nCmdShow);
    EXPECT_EQ(c.shown == SW_SHOWMAXIMIZED, ::IsZoomed(m_frame->m_hWnd) != FALSE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameShowCommand,
    ::testing::Values(
        ShowCase{"MaximisedStartedNormally", SW_SHOWMAXIMIZED, SW_SHOWNORMAL, SW_SHOWMAXIMIZED},
        ShowCase{"MaximisedStartedByDefault", SW_SHOWMAXIMIZED, SW_SHOWDEFAULT, SW_SHOWMAXIMIZED},
        ShowCase{"MaximisedStartedMinimised", SW_SHOWMAXIMIZED, SW_SHOWMINNOACTIVE, SW_SHOWMINNOACTIVE},
        ShowCase{"NormalStaysNormal", SW_SHOWNORMAL, SW_SHOWNORMAL, SW_SHOWNORMAL},
        ShowCase{"NoShowSaved", 0, SW_SHOWNORMAL, SW_SHOWNORMAL}),
    [](const ::testing::TestParamInfo<ShowCase>& info) { return std::string(info.param.name); });

TEST_F(FrameTest, APlacementOffEveryMonitorGivesTheCentredDefault) {
    AddJob("A");
    // The headless monitor is 1280 x 1024 with a work area 984 high.
    for (RECT off : {RECT{3000, 3000, 3800, 3600}, RECT{0, 0, 0, 0}}) {
        SavePlacement(off, SW_SHOWNORMAL);
        Start();
        RECT r{};
        ::GetWindowRect(m_frame->m_hWnd, &r);
        // Centred at two thirds of the work area; the window then takes at least the width its
        // content needs, from the same left edge.
        const int width = static_cast<int>(0.66 * 1280);
        const int height = static_cast<int>(0.66 * 984);
        EXPECT_EQ((std::vector<LONG>{(1280 - width) / 2, (984 - height) / 2, height}),
                  (std::vector<LONG>{r.left, r.top, r.bottom - r.top}));
        EXPECT_GE(r.right - r.left, width);
        EXPECT_TRUE(::IsWindowVisible(m_frame->m_hWnd));
        Stop();
    }
}

struct PaneCase {
    const char* name;
    DWORD listWidth, treeWidth, logHeight, filtersWidth; // ~0u: not saved
    bool defaultList, defaultTree, defaultLog, defaultFilters;
};

class FramePaneSizes : public FrameTest, public ::testing::WithParamInterface<PaneCase> {};

TEST_P(FramePaneSizes, TheSavedSizesOrTheirDefaults) {
    const PaneCase& c = GetParam();
    AddJob("A");
    SavePlacement(RECT{0, 0, 1000, 800}, SW_SHOWNORMAL);
    const std::pair<const char16_t*, DWORD> values[] = {{u"JobListWidth", c.listWidth},
                                                        {u"JobTreeWidth", c.treeWidth},
                                                        {u"LogsWidth", c.logHeight},
                                                        {u"FiltersWidth", c.filtersWidth}};
    for (const auto& [name, value] : values)
        if (value != ~0u)
            WriteDword(name, value);
    m_settings.m_ViewSwitches.ShowLog = true;
    Start();
    RECT client{};
    ::GetClientRect(m_frame->m_hWnd, &client);
    const int cw = client.right;
    const int ch = client.bottom;
    EXPECT_EQ(c.defaultList ? cw / 3 : static_cast<int>(c.listWidth), m_frame->GetJobListWidth());
    EXPECT_EQ(c.defaultTree ? cw / 4 : static_cast<int>(c.treeWidth), m_frame->GetJobTreeWidth());
    EXPECT_EQ(c.defaultFilters ? cw / 5 : static_cast<int>(c.filtersWidth), m_frame->GetFiltersWidth());
    int logHeight = -1;
    ASSERT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LOG_AREA, logHeight));
    EXPECT_EQ(c.defaultLog ? std::max(ch / 3, 200) : static_cast<int>(c.logHeight), logHeight);
    // The tree view is shown (nothing saved says otherwise), so its width is the column's.
    int column = -1;
    ASSERT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LEFT_COLUMN, column));
    EXPECT_EQ(m_frame->GetJobTreeWidth(), column);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FramePaneSizes,
    ::testing::Values(PaneCase{"Saved", 300, 250, 240, 180, false, false, false, false},
                      PaneCase{"NothingSaved", ~0u, ~0u, ~0u, ~0u, true, true, true, true},
                      PaneCase{"ZeroMeansDefault", 0, 0, 0, 0, true, true, true, true},
                      PaneCase{"NarrowFiltersMeansDefault", 300, 250, 240, 39, false, false, false, true},
                      PaneCase{"FortyFiltersKept", 300, 250, 240, 40, false, false, false, false}),
    [](const ::testing::TestParamInfo<PaneCase>& info) { return std::string(info.param.name); });

// The left column is never narrower than its big buttons: its width, a quarter of a window the
// screen holds to its size or one kept at 96 DPI, stood over theirs, and at 192 DPI "AutoRun ON"
// was cut to "AutoRu" at the column's edge. The AutoRun button holds its text's measured width
// and its margins inside the column at each DPI, with nothing kept and with a kept 96 DPI width,
// and so does its longer caption once the command key suspends the automatic runs.
TEST_F(FrameTest, TheLeftColumnHoldsItsButtonsTextsAtEveryDpi) {
    struct Case {
        UINT dpi;
        DWORD kept; // JobTreeWidth, 0 for none
    };
    const Case cases[] = {{96, 0}, {144, 0}, {192, 0}, {192, 180}};
    AddJob("A");
    ASSERT_FALSE(NER::g_bAutoSuspended.load());
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " DPI, kept " << c.kept);
        m_backend.SetMonitorDpi(0, c.dpi);
        WriteDword(u"JobTreeWidth", c.kept);
        Start();
        const NER::KrBigButton& autoRun = m_frame->GetBigButton(NER::KR_BTN_AUTORUN);
        ASSERT_TRUE(autoRun.m_pPane->IsVisible());
        for (const char* caption : {"AutoRun ON", "AutoRun OFF"}) {
            if (std::string(caption) == "AutoRun OFF") {
                BOOL handled = TRUE;
                m_frame->OnToggleAutoRun(0, 913, nullptr, handled);
                Settle();
            }
            SCOPED_TRACE(caption);
            ASSERT_EQ(caption, jobstest::Utf8(autoRun.m_pText->GetText()));
            const int text = autoRun.m_pText->CalcMinSize().cx;
            const int margins = 2 * 2 * static_cast<int>(c.dpi) / 96;
            EXPECT_GT(text, 0);
            EXPECT_GE(autoRun.m_pText->GetRect().Width(), text) << "the text is not cut";
            EXPECT_GE(autoRun.m_pPane->GetRect().Width(), text + margins);
            int column = 0;
            ASSERT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LEFT_COLUMN, column));
            EXPECT_LE(autoRun.m_pPane->GetRect().right, m_frame->GetColumnPane()->GetRect().left + column)
                << "the button inside its column";
        }
        NER::g_bAutoSuspended = false;
        Stop();
    }
    m_backend.SetMonitorDpi(0, 96);
}

// The left column follows the window to a monitor of another DPI as a start there lays it out:
// moved from 96 to 192 DPI while it ran, the column kept its 96 DPI width, narrower than its
// buttons had grown, and back at 96 it has to give the width up again. The column after each
// change is as wide as in a window of the same place opened at that DPI, with a width kept
// from an earlier run and without one.
TEST_F(FrameTest, TheLeftColumnFollowsADpiChangeAsAStartAtThatDpi) {
    AddJob("A");
    const RECT place{100, 50, 1160, 850};
    const auto keep = [&](DWORD kept) {
        CNerWindowPlacement wp;
        wp.rcNormalPosition = place;
        ASSERT_TRUE(wp.Save(NER::kKrMainFrameKey, NER::kKrWinPosPrefix, HKEY_CURRENT_USER));
        WriteDword(u"JobTreeWidth", kept);
    };
    const auto column = [&] {
        int width = -1;
        EXPECT_TRUE(m_frame->GetPaneSize(NER::KR_PANE_LEFT_COLUMN, width));
        return width;
    };
    for (const DWORD kept : {DWORD{0}, DWORD{180}}) {
        SCOPED_TRACE(testing::Message() << "kept " << kept);
        std::map<UINT, int> opened;
        std::map<UINT, RECT> openedRect;
        for (const UINT dpi : {96u, 192u}) {
            m_backend.SetMonitorDpi(0, dpi);
            keep(kept);
            Start();
            opened[dpi] = column();
            ::GetWindowRect(m_frame->m_hWnd, &openedRect[dpi]);
            Stop();
        }
        m_backend.SetMonitorDpi(0, 96);
        keep(kept);
        Start();
        for (const UINT dpi : {192u, 96u}) {
            SCOPED_TRACE(dpi);
            m_backend.SetMonitorDpi(0, dpi);
            Settle();
            ASSERT_EQ(dpi, ::GetDpiForWindow(m_frame->m_hWnd));
            // The window a start would have opened there.
            const RECT& r = openedRect[dpi];
            ::SetWindowPos(m_frame->m_hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            Settle();
            EXPECT_EQ(opened[dpi], column());
        }
        Stop();
    }
    m_backend.SetMonitorDpi(0, 96);
}

// The folders' names beside the side icons take the toolbar's free room at every DPI: at 192
// DPI they were cut to "Ple..." (and to "Please cli..." at 96) while the toolbar kept empty
// places for the hidden Stop and Pause, and the room between a name and its icon stayed 10
// pixels. Each side is as wide as it prefers, or as half the room the toolbar's shown elements
// leave, and its name lies 10 pixels at 96 DPI from its icon.
TEST_F(FrameTest, TheFolderNamesTakeTheToolbarsFreeRoomAtEveryDpi) {
    struct Case {
        UINT dpi;
        LONG width; // the window's, kept from an earlier run
    };
    const Case cases[] = {{96, 940}, {96, 1110}, {144, 1280}, {192, 1280}};
    // A job whose folders are not chosen yet: both sides ask for theirs.
    jobstest::AddJob(m_settings, u"Walk", 0, CStringW(), CStringW());
    m_settings.SetStoredCurrentNames(u"Walk", u"All Jobs");
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " DPI, " << c.width << " wide");
        m_backend.SetMonitorDpi(0, c.dpi);
        SavePlacement(RECT{0, 0, c.width, 700}, SW_SHOWNORMAL);
        Start();
        ASSERT_FALSE(m_frame->GetBigButton(NER::KR_BTN_STOP).m_pPane->IsVisible());
        ASSERT_FALSE(m_frame->GetBigButton(NER::KR_BTN_PAUSE).m_pPane->IsVisible());
        NER::CJobSideToolbarButton* sides[2] = {&m_frame->GetSide(0), &m_frame->GetSide(1)};
        auto* toolbar = NER::NerUIElementBaseOf(sides[0]->m_pPane->GetParentElement());
        ASSERT_NE(nullptr, toolbar);
        ASSERT_EQ(toolbar, sides[1]->m_pPane->GetParentElement());
        auto* row = dynamic_cast<NER::INerUIContainer*>(toolbar);
        ASSERT_NE(nullptr, row);
        int taken = 0;
        for (int i = 0; i < row->GetCount(); ++i) {
            NER::INerUIElement* e = row->GetItem(i);
            if (e != sides[0]->m_pPane && e != sides[1]->m_pPane && e->IsVisible())
                taken += e->GetRect().Width();
        }
        const int free = toolbar->GetContentRect().Width() - taken;
        const int gap = 10 * static_cast<int>(c.dpi) / 96;
        for (NER::CJobSideToolbarButton* side : sides) {
            SCOPED_TRACE(side->GetSide() == 0 ? "left" : "right");
            ASSERT_EQ("Please click here to select folder", jobstest::Utf8(side->m_pNameText->GetText()));
            NER::CNerUISize pref;
            ASSERT_TRUE(side->m_pPane->CalcPreferredSize(pref));
            EXPECT_GE(side->m_pPane->GetRect().Width(), std::min<int>(pref.cx, free / 2) - 1)
                << "its share of the " << free << " pixels the shown elements leave";
            const NER::CNerUIRect name = side->m_pNameText->GetParentElement()->GetRect();
            const NER::CNerUIRect icon = side->m_pIconSelector->GetRect();
            EXPECT_EQ(side->GetSide() == 0 ? icon.left - name.right : name.left - icon.right, gap)
                << "between the name and the icon";
        }
        Stop();
    }
    m_backend.SetMonitorDpi(0, 96);
}

TEST_F(FrameTest, SavedStateHoldsTheCurrentJobAndTheSizes) {
    AddJob("A");
    AddJob("B");
    m_settings.m_ViewSwitches.ShowLog = true;
    m_settings.SetStoredCurrentNames(u"B", u"All Jobs");
    Start();
    m_frame->SetPaneSize(NER::KR_PANE_LOG_AREA, 260);
    Settle();
    m_frame->SaveState();
    CStringW job, group;
    EXPECT_TRUE(ReadString(u"CurrentJobName", job));
    EXPECT_EQ("B", jobstest::Utf8(job));
    EXPECT_TRUE(ReadString(u"CurrentGroupName", group));
    EXPECT_EQ("All Jobs", jobstest::Utf8(group));
    DWORD logs = 0, filters = 0;
    EXPECT_TRUE(ReadDword(u"LogsWidth", logs));
    EXPECT_EQ(260u, logs);
    EXPECT_TRUE(ReadDword(u"FiltersWidth", filters));
    EXPECT_EQ(static_cast<DWORD>(m_frame->GetFiltersWidth()), filters);

    // A hidden log keeps the height saved last.
    m_frame->ToggleLog();
    m_frame->SetPaneSize(NER::KR_PANE_LOG_AREA, 310);
    Settle();
    m_frame->SaveState();
    EXPECT_TRUE(ReadDword(u"LogsWidth", logs));
    EXPECT_EQ(260u, logs);
}

// View > Log shows the log below the job's view across the job area, and the view stays; both
// follow the window when it is made wider.
TEST_F(FrameTest, TheLogShownFromTheViewMenuSpansTheJobAreaBelowTheView) {
    AddJob("A");
    SavePlacement(RECT{0, 0, 1000, 700}, SW_SHOWNORMAL);
    Start();
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"A", CStringW()));
    Settle();
    ASSERT_FALSE(m_settings.m_ViewSwitches.ShowLog);
    m_frame->ToggleLog();
    Settle();
    for (int width : {1000, 1200}) {
        SCOPED_TRACE(width);
        ::SetWindowPos(m_frame->m_hWnd, nullptr, 0, 0, width, 700, SWP_NOZORDER | SWP_NOMOVE);
        Settle();
        INerUINativeInterface* log = NerUINativeOf(m_frame->GetCurrentJobLog());
        ASSERT_NE(nullptr, log);
        ASSERT_TRUE(::IsWindowVisible(log->GetOwnWindow()));
        RECT shown{};
        ::GetWindowRect(log->GetOwnWindow(), &shown);
        const RECT area = NerUIElementScreenRect(m_frame->GetJobArea());
        const RECT job = NerUIElementScreenRect(m_frame->GetSyncTreeSelector());
        ASSERT_GT(area.right - area.left, width / 2) << "the job area takes the right of the window";
        EXPECT_EQ(job.right - job.left, area.right - area.left) << "the job's view spans the job area";
        EXPECT_GT(job.bottom - job.top, 100) << "the job's view keeps its place";
        EXPECT_LE(job.bottom, shown.top) << "the log lies below the job's view";
        EXPECT_GE(shown.right - shown.left, (area.right - area.left) * 9 / 10)
            << "the log spans the job area";
    }
}

TEST_F(FrameTest, AHiddenOrMinimisedWindowIsSavedToComeBackNormal) {
    AddJob("A");
    for (int show : {SW_MINIMIZE, SW_HIDE}) {
        Start();
        ::ShowWindow(m_frame->m_hWnd, show);
        m_frame->SaveState();
        CNerWindowPlacement wp;
        ASSERT_TRUE(wp.Load(NER::kKrMainFrameKey, NER::kKrWinPosPrefix, HKEY_CURRENT_USER));
        EXPECT_EQ(static_cast<UINT>(SW_SHOWNORMAL), wp.showCmd) << show;
        Stop();
    }
}

struct TimerCase {
    const char* name;
    int32_t quantSec;
    uint64_t periodMs;
};

class FrameTimer : public FrameTest, public ::testing::WithParamInterface<TimerCase> {};

// A tick shows itself by the view it makes for a job that watches its folder, which nobody
// selected; the frame's views are made only so or by selecting the job.
TEST_P(FrameTimer, TicksEveryQuantumAndAtLeastEverySecond) {
    const TimerCase& c = GetParam();
    AddJob("A");
    m_settings.m_ProgOptions.m_nAutoJobQuantSec = c.quantSec;
    Start();
    CSyncJobFromList* pWatching = AddJob("W");
    pWatching->m_options.OnFolderConnectAction = NER::KR_AUTO_ANALYZE;
    ASSERT_EQ(nullptr, m_frame->GetSyncTreeView(pWatching));
    // Start-up's settling moved the clock less than 100 ms since the timer began.
    m_backend.AdvanceClock(c.periodMs - 100);
    Pump();
    EXPECT_EQ(nullptr, m_frame->GetSyncTreeView(pWatching));
    m_backend.AdvanceClock(100);
    Pump();
    EXPECT_NE(nullptr, m_frame->GetSyncTreeView(pWatching));
    EXPECT_TRUE(m_frame->IsTimerRunning()) << "armed again after the tick";
    // Killed with the frame's registrations.
    m_frame->ReleaseResources();
    EXPECT_FALSE(m_frame->IsTimerRunning());
    CSyncJobFromList* pLater = AddJob("Later");
    pLater->m_options.OnFolderConnectAction = NER::KR_AUTO_ANALYZE;
    m_backend.AdvanceClock(c.periodMs * 3);
    Pump();
    EXPECT_EQ(nullptr, m_frame->GetSyncTreeView(pLater));
    pWatching->m_options.OnFolderConnectAction = NER::KR_AUTO_NONE;
    pLater->m_options.OnFolderConnectAction = NER::KR_AUTO_NONE;
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameTimer,
                         ::testing::Values(TimerCase{"Quantum5", 5, 5000}, TimerCase{"Quantum1", 1, 1000},
                                           TimerCase{"ZeroIsOneSecond", 0, 1000},
                                           TimerCase{"NegativeIsOneSecond", -3, 1000}),
                         [](const ::testing::TestParamInfo<TimerCase>& info) {
                             return std::string(info.param.name);
                         });

struct IdleCase {
    const char* name;
    int jobs;
    int32_t mode;
    bool hint;
};

// Over the process's job list, which the hints read.
class FrameFirstIdleHints : public FrameTest {
protected:
    FrameFirstIdleHints() : FrameTest(NER::KrSettings()) {}
    void TearDown() override {
        FrameTest::TearDown();
        ResetProcessList();
    }
    bool BalloonShown() {
        NER::CKrBalloonTip* pBalloon = m_frame->GetBalloon();
        return pBalloon != nullptr && ::IsWindowVisible(pBalloon->m_hWnd);
    }
};

class FrameFirstIdle : public FrameFirstIdleHints, public ::testing::WithParamInterface<IdleCase> {};

TEST_P(FrameFirstIdle, TheHintComesOnceAndOnlyWithOneJobInTheFullWindow) {
    const IdleCase& c = GetParam();
    for (int i = 0; i < c.jobs; ++i)
        AddJob("J" + std::to_string(i))->m_options.Side1.m_Eff_Conn.m_sUrl.Empty();
    NER::g_nStartWindowMode = c.mode;
    Start();
    m_frame->OnIdle();
    EXPECT_EQ(c.hint, BalloonShown());
    EXPECT_EQ(c.hint ? 0 : -1, m_frame->m_nBalloonCounter);
    m_frame->HideBalloon();
    m_frame->OnIdle();
    EXPECT_FALSE(BalloonShown()) << "once per run";
}

// The view's getting-started call after an analysis: the Sync button's hint, once the Analyze
// button's was shown and the analysis found something to synchronise.
TEST_F(FrameFirstIdleHints, TheHintAfterAnAnalysisPointsAtSyncWhenThereIsSomethingToSync) {
    CSyncJobFromList* job = AddJob("J0");
    Start();
    const struct {
        int step;
        bool changes;
        bool shown;
    } cases[] = {{2, true, true}, {2, false, false}, {1, true, false}, {3, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.step) + (c.changes ? " changes" : ""));
        m_frame->HideBalloon();
        m_frame->m_nBalloonCounter = c.step;
        job->m_bHasChanges = c.changes;
        m_frame->ShowGettingStartedBalloon();
        EXPECT_EQ(c.shown, BalloonShown());
        EXPECT_EQ(c.shown ? 3 : c.step, m_frame->m_nBalloonCounter);
    }
}

// The hint after an analysis comes with the state the analysis left, whose new sizes the window
// lays out on its deferred relayout: the balloon took the Sync button's place from the layout
// before, or from the new one when the relayout happened to have run, so its tail and foot stood
// a few pixels apart from one run to the next. It points at the button as the window lays it out.
TEST_F(FrameFirstIdleHints, TheHintAfterAnAnalysisPointsAtSyncAsTheWindowNowLaysItOut) {
    CSyncJobFromList* job = AddJob("J0");
    Start();
    INerUIElement* sync = m_frame->GetBigButton(NER::KR_BTN_SYNC).m_pPane;
    auto* syncBase = NerUIElementBaseOf(sync);
    ASSERT_NE(nullptr, syncBase);
    const CNerUIRect before = sync->GetRect();
    // A button that grows by 16 pixels, not laid out yet.
    syncBase->SetProperty(NerUIProp::MinHeight, before.Height() + 16);
    ASSERT_EQ(before.bottom, sync->GetRect().bottom) << "the relayout waits for its timer";
    m_frame->m_nBalloonCounter = 2;
    job->m_bHasChanges = true;
    m_frame->ShowGettingStartedBalloon();
    ASSERT_TRUE(BalloonShown());
    RECT shown{};
    ::GetWindowRect(m_frame->GetBalloon()->m_hWnd, &shown);
    Settle();
    const CNerUIRect laid = sync->GetRect();
    ASSERT_GT(laid.bottom, before.bottom) << "the button grew";
    POINT corner{laid.left, laid.top};
    ::ClientToScreen(m_frame->m_hWnd, &corner);
    // The tail's tip, 15 pixels into the top edge, at the button's centre (its half height
    // counted up from the bottom).
    EXPECT_EQ(corner.y + laid.Height() - laid.Height() / 2, shown.top);
    EXPECT_EQ(corner.x + laid.Width() / 2 - 15, shown.left);
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameFirstIdle,
                         ::testing::Values(IdleCase{"OneJob", 1, NER::KR_START_NORMAL, true},
                                           IdleCase{"TwoJobs", 2, NER::KR_START_NORMAL, false},
                                           IdleCase{"OneJobInTheTray", 1, NER::KR_START_TRAY, false}),
                         [](const ::testing::TestParamInfo<IdleCase>& info) {
                             return std::string(info.param.name);
                         });

struct ModeCase {
    const char* name;
    int32_t mode;
    bool showAtStart, fullWindow, miniWindow, tray;
    bool trayHost = false;
};

class FrameStartMode : public FrameTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(FrameStartMode, TheWindowModeDecidesHowTheProgramStarts) {
    const ModeCase& c = GetParam();
    AddJob("A");
    m_settings.m_ProgOptions.m_bShowSystemTrayIcon = false;
    NER::g_nStartWindowMode = c.mode;
    m_backend.SetSystemTray(c.trayHost);
    testutil::MainLogFile log;
    Start();
    EXPECT_EQ(c.showAtStart, m_frame->GetShowAtStart());
    EXPECT_EQ(c.fullWindow, m_frame->GetFullWindow());
    EXPECT_EQ(c.miniWindow, m_frame->GetShowMiniWindow());
    EXPECT_EQ(c.tray, m_frame->GetTrayVisible());
    // A start into the tray where no tray host runs could never be undone: the window is
    // minimised instead.
    const bool bMinimised = c.tray && !c.trayHost;
    EXPECT_EQ(c.showAtStart || bMinimised, ::IsWindowVisible(m_frame->m_hWnd) != FALSE);
    EXPECT_EQ(bMinimised, ::IsIconic(m_frame->m_hWnd) != FALSE);
    EXPECT_EQ(c.tray && c.trayHost ? 1u : 0u, m_backend.GetDockedTrayIcons().size());
    if (bMinimised)
        EXPECT_NE(log.Text().find("Start in the tray: no tray host runs, so the main window is minimized"),
                  std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameStartMode,
    ::testing::Values(
        ModeCase{"Normal", NER::KR_START_NORMAL, true, true, false, false},
        ModeCase{"MiniWindow", NER::KR_START_MINI_WINDOW, false, true, true, false},
        ModeCase{"Tray", NER::KR_START_TRAY, false, true, false, true},
        ModeCase{"ForcedMiniWindow", NER::KR_START_MINI_WINDOW_FORCED, false, false, true, false},
        ModeCase{"ForcedTray", NER::KR_START_TRAY_FORCED, false, false, false, true},
        ModeCase{"TrayWithATrayHost", NER::KR_START_TRAY, false, true, false, true, true},
        ModeCase{"ForcedTrayWithATrayHost", NER::KR_START_TRAY_FORCED, false, false, false, true, true}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

TEST_F(FrameTest, ClosingTheWindowEndsTheLoopAndTheNotificationsReachItNoMore) {
    AddJob("A");
    Start();
    HWND h = m_frame->m_hWnd;
    PostMessageW(h, WM_CLOSE, 0, 0);
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        m_sawQuit = m_sawQuit || msg.message == WM_QUIT;
        DispatchMessageW(&msg);
    }
    EXPECT_FALSE(::IsWindow(h));
    EXPECT_TRUE(m_frame->m_bShutdownDone);
    NER::KrResetNotInThisBuildForTesting();
    AddJob("B");
    m_settings.SetCurrentJobByIndex(1);
    EXPECT_FALSE(NER::KrWasLoggedNotInThisBuild(u"CMainFrameV10::JobSetCurrentWithGroup"));
    Stop();
    EXPECT_TRUE(m_sawQuit);
}

TEST_F(FrameTest, TheWindowAccessorsGiveTheFrame) {
    Create();
    NER::KrMainFrmCommon* common = m_frame.get();
    EXPECT_EQ(m_frame->m_hWnd, common->GetWindowHandle());
    ASSERT_NE(nullptr, common->GetWindow());
    EXPECT_EQ(m_frame->m_hWnd, common->GetWindow()->m_hWnd);
}

TEST_F(FrameTest, TheWindowCarriesTheProgramIconAndTheTrayFrames) {
    Create();
    EXPECT_NE(0, SendMessageW(m_frame->m_hWnd, WM_GETICON, ICON_BIG, 0));
    for (int i = 0; i < NER::KrMainFrmCommon::kIconCount; ++i)
        EXPECT_NE(nullptr, m_frame->m_aIcons[i]) << "icon array entry " << i;
}

TEST_F(FrameTest, WithoutAMessageLoopTheFrameReportsItAndRunsWithoutHooks) {
    AddJob("A");
    NER::KrGuiAppModule().RemoveMessageLoop();
    Start();
    // The all-jobs list says so too, once, and works on without its filter.
    EXPECT_EQ((std::vector<std::string>{"ListViewCtrl: pLoop != NULL", "pLoop != NULL"}), AssertTexts());
    EXPECT_TRUE(m_loop.m_aIdleHandler.empty());
    EXPECT_TRUE(::IsWindowVisible(m_frame->m_hWnd));
    Stop();
    // Nor is there a loop to take the hooks off at the end.
    EXPECT_EQ((std::vector<std::string>{"ListViewCtrl: pLoop != NULL", "pLoop != NULL", "pLoop != NULL"}),
              AssertTexts());
    ASSERT_TRUE(NER::KrGuiAppModule().AddMessageLoop(&m_loop));
}

TEST_F(FrameTest, TheHintAnchorsAreTheSidesAndTheRunButtonsOnTheScreen) {
    AddJob("A");
    Start();
    m_frame->StoreHintAnchors();
    INerUIElement* elements[4] = {m_frame->GetSide(0).m_pPane, m_frame->GetSide(1).m_pPane,
                                  m_frame->GetBigButton(NER::KR_BTN_ANALYZE).m_pPane,
                                  m_frame->GetBigButton(NER::KR_BTN_SYNC).m_pPane};
    POINT origin{0, 0};
    ::ClientToScreen(m_frame->m_hWnd, &origin);
    for (int i = 0; i < 4; ++i) {
        const CNerUIRect r = elements[i]->GetRect();
        const RECT& anchor = NER::g_aTipAnchors[i].m_rcScreen;
        EXPECT_EQ(
            (std::vector<LONG>{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y}),
            (std::vector<LONG>{anchor.left, anchor.top, anchor.right, anchor.bottom}))
            << "anchor " << i;
        EXPECT_GT(anchor.right - anchor.left, 0) << "anchor " << i;
    }
}

// A main window is no dialog: Return and Escape where the focus is, and the OK and Cancel the
// window's dialog keys make of a Return or an Escape that no pane wants, leave it open.
TEST_F(FrameTest, ReturnAndEscapeNoPaneWantsLeaveTheWindowOpen) {
    AddJob("A");
    Start();
    HWND h = m_frame->m_hWnd;
    NER::INerUINativeInterface* tree = NER::NerUINativeOf(m_frame->GetJobTreeElement());
    ASSERT_NE(nullptr, tree);
    const struct {
        const char* where;
        HWND focus;
        NER::INerUIElement* element;
    } places[] = {{"the frame", h, nullptr},
                  {"the job tree", tree->GetOwnWindow(), nullptr},
                  {"the job tree as the frame's focused element", h, m_frame->GetJobTreeElement()},
                  {"the New Group button", h, m_frame->GetBigButton(NER::KR_BTN_NEW_GROUP).m_pPane}};
    for (const auto& place : places) {
        for (UINT vk : {VK_RETURN, VK_ESCAPE}) {
            SCOPED_TRACE(std::string(place.where) + (vk == VK_RETURN ? ", Return" : ", Escape"));
            ASSERT_NE(nullptr, place.focus);
            ::SetFocus(place.focus);
            if (place.element != nullptr)
                ::SendMessageW(h, NER::NerUIHostMsg::FocusElement, 1,
                               reinterpret_cast<LPARAM>(place.element));
            Pump();
            m_backend.KeyPress(vk);
            Pump();
            ASSERT_TRUE(::IsWindow(h));
            EXPECT_TRUE(::IsWindowVisible(h));
        }
    }
    // Nor do the commands the dialog keys make, as they reach the window.
    for (WORD id : {static_cast<WORD>(IDOK), static_cast<WORD>(IDCANCEL)}) {
        SCOPED_TRACE(id);
        ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
        Pump();
        ASSERT_TRUE(::IsWindow(h));
    }
    // The close box still ends it.
    ::SendMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_FALSE(::IsWindow(h));
}

} // namespace
} // namespace korvelantest

namespace korvelantest {
namespace {

// The frame puts its tray icon into a running tray, forwards the job list's state changes to
// the tip, and its timer's first step takes a finished job's line away once its 30 seconds
// have passed.
TEST_F(FrameTest, TheTimerExpiresTheTipLineOfAFinishedJob) {
    m_backend.SetSystemTray(true);
    CSyncJobFromList* pJob = AddJob("Docs");
    m_settings.m_ProgOptions.m_nAutoJobQuantSec = 1;
    Start();
    std::vector<NER::gui::NerSurfaceId> docked = m_backend.GetDockedTrayIcons();
    ASSERT_EQ(1u, docked.size());
    auto tip = [&]() {
        NER::gui::CNerHeadlessBackend::Surface s;
        m_backend.GetSurface(docked[0], s);
        return jobstest::Utf8(CStringW(s.title.c_str()));
    };
    EXPECT_EQ("Korvelan ", tip());
    pJob->m_run_state = RUN_state_sync_running;
    m_frame->OnJobStateChanged(pJob);
    pJob->m_run_state = RUN_state_sync_done;
    m_frame->OnJobStateChanged(pJob);
    const std::string sLine = "Korvelan \nDocs " + jobstest::Utf8(pJob->GetRunStateText(RUN_state_sync_done));
    EXPECT_EQ(sLine, tip());
    for (int i = 0; i < 29; ++i) {
        m_backend.AdvanceClock(1000);
        Pump();
    }
    EXPECT_EQ(sLine, tip()) << "kept for 30 seconds";
    for (int i = 0; i < 3; ++i) {
        m_backend.AdvanceClock(1000);
        Pump();
    }
    EXPECT_EQ("Korvelan ", tip()) << "gone at the first tick after them";
}

// A second start finds the running program by its window's class, named by the instance GUID's
// text: the frame's window must carry that name, or no hand-off ever reaches it.
TEST_F(FrameTest, TheWindowsClassIsTheInstanceClassASecondStartLooksFor) {
    AddJob("A");
    Start();
    char16_t cls[80] = {};
    ::GetClassNameW(m_frame->m_hWnd, cls, 80);
    EXPECT_EQ(jobstest::Utf8(NER::KrMainWindowClassName(false)), jobstest::Utf8(CStringW(cls)));
    EXPECT_EQ(m_frame->m_hWnd, NER::KrFindRunningInstanceWindow(false));
}

// A tray host that ends takes the icon with it; when a host starts again the frame hears
// "TaskbarCreated" and gives the icon to it once more: shown or hidden as it was, with its tip.
struct TrayRestartCase {
    const char* name;
    int32_t mode; // the start's window mode
    bool visible; // the icon shows
};

class FrameTrayRestart : public FrameTest, public ::testing::WithParamInterface<TrayRestartCase> {};

TEST_P(FrameTrayRestart, ARestartedTrayHostGetsTheIconAgain) {
    const TrayRestartCase& c = GetParam();
    AddJob("A");
    m_settings.m_ProgOptions.m_bShowSystemTrayIcon = false;
    NER::g_nStartWindowMode = c.mode;
    m_backend.SetSystemTray(true);
    testutil::MainLogFile log;
    Start();
    auto docked = [&](bool& bVisible, std::string& sTip) {
        const std::vector<NER::gui::NerSurfaceId> ids = m_backend.GetDockedTrayIcons();
        NER::gui::CNerHeadlessBackend::Surface s;
        if (ids.size() != 1 || !m_backend.GetSurface(ids[0], s))
            return ids.size();
        bVisible = s.visible;
        sTip = jobstest::Utf8(CStringW(s.title.c_str()));
        return ids.size();
    };
    bool bVisible = !c.visible;
    std::string sTip;
    ASSERT_EQ(1u, docked(bVisible, sTip));
    EXPECT_EQ(c.visible, bVisible);
    m_backend.SetSystemTray(false);
    Pump();
    EXPECT_EQ(0u, docked(bVisible, sTip));
    m_backend.SetSystemTray(true);
    Pump();
    bVisible = !c.visible;
    sTip.clear();
    ASSERT_EQ(1u, docked(bVisible, sTip)) << log.Text();
    EXPECT_EQ(c.visible, bVisible);
    EXPECT_EQ("Korvelan ", sTip);
    EXPECT_NE(std::string::npos, log.Text().find("Tray icon: added again to the new tray host"));
}

// A program started before the desktop's panel (a log-in's autostart racing the panel's) had no
// host to give its icon to; the first host that starts gets it.
TEST_P(FrameTrayRestart, AHostThatStartsLaterGetsTheIcon) {
    const TrayRestartCase& c = GetParam();
    AddJob("A");
    m_settings.m_ProgOptions.m_bShowSystemTrayIcon = false;
    NER::g_nStartWindowMode = c.mode;
    m_backend.SetSystemTray(false);
    testutil::MainLogFile log;
    Start();
    EXPECT_TRUE(m_backend.GetDockedTrayIcons().empty());
    m_backend.SetSystemTray(true);
    Pump();
    const std::vector<NER::gui::NerSurfaceId> ids = m_backend.GetDockedTrayIcons();
    ASSERT_EQ(1u, ids.size()) << log.Text();
    NER::gui::CNerHeadlessBackend::Surface s;
    ASSERT_TRUE(m_backend.GetSurface(ids[0], s));
    EXPECT_EQ(c.visible, s.visible);
    EXPECT_EQ("Korvelan ", jobstest::Utf8(CStringW(s.title.c_str())));
    EXPECT_NE(std::string::npos, log.Text().find("Tray icon: made for the new tray host"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FrameTrayRestart,
                         ::testing::Values(TrayRestartCase{"InTheTray", NER::KR_START_TRAY, true},
                                           TrayRestartCase{"HiddenIcon", NER::KR_START_NORMAL, false}),
                         [](const ::testing::TestParamInfo<TrayRestartCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
} // namespace korvelantest

