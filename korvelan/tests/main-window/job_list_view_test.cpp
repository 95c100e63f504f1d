// The job list view headless, in the main frame over a job list of real jobs (two local folders
// each): the column order kept in the registry, the rows against the job list's notifications
// in the all-jobs view and in a group's view, the program-wide selection under clicks, keys and
// state changes, the header's three sorting clicks, rows dragged and dropped, the cell tooltips,
// the context menu and the forwarded commands, the pane's element tree, and, over the process's
// job list, the context menu's group entries that put the selected jobs into a group and save.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "korvelan/main-window/job-list-view.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "korvelan/tests/support/menu_dump.h"
#include "krfilesys-gui/main-program/kr-app-icon-list.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "portable/system/ner-time.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/ui/ner-ui-event.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUINative.h"

namespace korvelantest {
namespace {

using NER::CMainFrameV10;
using NER::KrJobListViewCommon;

std::string S(const CStringW& s) {
    return jobstest::Utf8(s);
}

std::string S(const std::u16string& s) {
    return jobstest::Utf8(CStringW(s.c_str()));
}

// The recorder is handed over as a plain function pointer and cannot capture a fixture, so the
// lines it collects live in a function-local static. They outlast a test; SetUp empties them
// before the next one.
std::vector<std::string>& Reached() {
    static std::vector<std::string> reached;
    return reached;
}

// The frame's handlers a command reached, kept from running.
bool RecordAndStop(const char16_t* szHandler, UINT uMsg, WPARAM wParam, LPARAM) {
    // Only commands are written down, as the handler's name, a space and the id, for example "OnX
    // 901"; the menu test cuts the id off after the last space. Every other message is stopped too
    // but leaves no line.
    if (uMsg == WM_COMMAND)
        Reached().push_back(S(CStringW(szHandler)) + " " + std::to_string(LOWORD(wParam)));
    return true;
}

// A window that shows a fixture tree as the frame shows its panes.
class CFixtureHost : public NER::CNerUIWindowT<CFixtureHost> {};

// A test fills m_settings first, then starts the frame with StartWithList, and from there acts
// through the backend's mouse and keys or straight on m_settings. Rows, Selection, JobOrder,
// Current and Title turn what came of it into plain strings, so a failed comparison prints
// readable names.
class JobList : public FrameTest {
protected:
    JobList() = default;
    // Lets JobListMenus run the same fixture over settings that it passes in.
    explicit JobList(CKorvelanSettings& settings) : FrameTest(settings) {}

    // The base comes first, since the job list's path is built from m_profile. Saves then land in
    // jobs.tic of the test's own profile, and with alphabetical sorting off the rows start in the
    // order in which the jobs were added, which most expectations here count on.
    void SetUp() override {
        FrameTest::SetUp();
        m_settings.m_sJobListFile = jobstest::W(m_profile.Path("jobs.tic"));
        m_settings.m_ProgOptions.m_bSortJobNamesByAlpha = false;
        NER::g_bUnattendedRunner = true;
        Reached().clear();
    }
    void TearDown() override {
        // The hook is static and would outlive this test, stopping the messages of the next test's
        // frame, so it is taken out whether or not the test had set it.
        CMainFrameV10::SetMessageMapHookForTesting(nullptr);
        FrameTest::TearDown();
    }

    // The frame started with the job list shown in the left column.
    void StartWithList() {
        // The frame must exist before a view can be chosen, and Settle lets the list be made and
        // painted before a test asks it for rows or cell positions.
        Start();
        m_frame->ShowJobView(NER::KR_JOBVIEW_LIST);
        Settle();
    }
    KrJobListViewCommon& All() { return m_frame->GetAllJobsPane()->GetView(); }
    // The group's view, made and shown in the right column as a group made current shows it.
    KrJobListViewCommon* GroupView(const char16_t* szGroup) {
        // Gives null when the frame has no pane for the group. The tests therefore make the group
        // current and let the frame settle before they ask for its view.
        NER::CJobListPane* pane = m_frame->GetGroupListPane(m_settings.FindGroup(szGroup));
        return pane != nullptr ? &pane->GetView() : nullptr;
    }

    static std::vector<std::string> Rows(KrJobListViewCommon& view) {
        // Reads the name cells from the view itself and not from the job list, so a notification
        // the view missed shows up as a difference from JobOrder or from the expected rows.
        std::vector<std::string> out;
        for (int i = 0; i < view.GetItemCount(); ++i)
            out.push_back(S(view.CellText(i, NER::KR_JLC_NAME)));
        return out;
    }
    std::vector<std::string> Selection() const {
        // The selection is kept in the settings and not in a view, and its order counts: the names
        // come out from head to tail, and the tests compare that order as well.
        std::vector<std::string> out;
        for (POSITION pos = m_settings.m_lstSelectedJobs.GetHeadPosition(); pos != nullptr;)
            out.push_back(S(m_settings.m_lstSelectedJobs.GetNext(pos)));
        return out;
    }
    std::vector<std::string> JobOrder() {
        std::vector<std::string> out;
        for (int i = 0; i < m_settings.GetJobCount(); ++i)
            out.push_back(S(m_settings.GetJobAt(i)->m_options.Name));
        return out;
    }
    std::string Current() const { return S(m_settings.GetCurrentJobName()); }
    std::string Title() const {
        char16_t buf[256] = {};
        ::GetWindowTextW(m_frame->m_hWnd, buf, 256);
        return S(CStringW(buf));
    }

    // A point of the cell in screen coordinates: its middle, or dy pixels below its top.
    static POINT CellPoint(KrJobListViewCommon& view, int row, int column, int dy = -1) {
        // The cell's rectangle is in the list's client coordinates, while the backend's mouse
        // works in screen coordinates, hence the conversion. With a row from 40 to 60, the default
        // dy gives y 50 and dy 2 gives y 42, a point in the row's upper part.
        RECT r = view.GetCellRect(row, column);
        POINT pt{(r.left + r.right) / 2, dy < 0 ? (r.top + r.bottom) / 2 : r.top + dy};
        ::ClientToScreen(view.m_hWnd, &pt);
        return pt;
    }
    // A click of its own: the clock moves on past the double-click time first.
    void ClickAt(POINT pt, NER::gui::NerMouseButton button = NER::gui::NerMouseButton::Left) {
        // The clock is moved on before the click and not after it. A second raw Click right after
        // ClickAt therefore still counts as a double click, which the selection test makes use of.
        m_backend.AdvanceClock(1000);
        m_backend.MouseMove(pt.x, pt.y);
        Pump();
        m_backend.Click(pt.x, pt.y, button);
        Pump();
    }
    void Keys(std::initializer_list<UINT> keys, bool shift = false) {
        // Shift is pressed once and held over all the keys, then released before the last Pump, so
        // that no later click or key of the test sees it still down.
        if (shift)
            m_backend.Key(VK_SHIFT, true);
        for (UINT vk : keys) {
            m_backend.KeyPress(vk);
            Pump();
        }
        if (shift)
            m_backend.Key(VK_SHIFT, false);
        Pump();
    }
    // The row dragged with the left button from the middle of one row to the point.
    void Drag(KrJobListViewCommon& view, int fromRow, POINT to) {
        // The button goes down in the middle of the row's name cell, and the messages are pumped
        // after every input, so the list sees the press, each move and the release as separate
        // events, as with a real mouse.
        POINT from = CellPoint(view, fromRow, NER::KR_JLC_NAME);
        m_backend.AdvanceClock(1000);
        m_backend.MouseMove(from.x, from.y);
        Pump();
        m_backend.MouseButton(NER::gui::NerMouseButton::Left, true);
        Pump();
        // The way is covered in four moves, so the list gets moves between the press and the drop.
        // Each position is worked out from the start and not from the last step: over 10 pixels
        // the offsets are 2, 5, 7 and 10, so rounding does not add up and the last move lands
        // exactly on the target.
        for (int step = 1; step <= 4; ++step) {
            m_backend.MouseMove(from.x + (to.x - from.x) * step / 4, from.y + (to.y - from.y) * step / 4);
            Pump();
        }
        m_backend.MouseButton(NER::gui::NerMouseButton::Left, false);
        Pump();
    }
    void ClickHeader(KrJobListViewCommon& view, int column) {
        // The header is a window of its own, and the item's rectangle is in its client
        // coordinates, so the point is converted with the header's handle and not with the list's.
        // Going through ClickAt keeps repeated clicks on one column from becoming double clicks.
        HWND header = view.GetHeader().m_hWnd;
        RECT r{};
        ::SendMessageW(header, HDM_GETITEMRECT, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(&r));
        POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ::ClientToScreen(header, &pt);
        ClickAt(pt);
    }
    static int HeaderFormat(KrJobListViewCommon& view, int column) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        view.GetHeader().GetItem(column, &item);
        // Everything but the two arrow bits is masked off, so 0 means that the column shows no
        // arrow, whatever its alignment or other format bits are.
        return item.fmt & (HDF_SORTUP | HDF_SORTDOWN);
    }
    // What the tooltip asks the list for with the mouse over the cell: the text, or "-" when it
    // is given none.
    std::string TipAt(KrJobListViewCommon& view, int row, int column) {
        // The request sent below names no row or column, so the mouse has to be over the cell
        // before it is sent. The structure starts zeroed: a text pointer that is still null
        // afterwards means that no text was given, which "-" keeps apart from an empty text.
        POINT pt = CellPoint(view, row, column);
        m_backend.MouseMove(pt.x, pt.y);
        Pump();
        NMTTDISPINFOW di{};
        di.hdr.hwndFrom = view.m_ctrlToolTip;
        di.hdr.code = TTN_GETDISPINFOW;
        ::SendMessageW(view.m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&di));
        return di.lpszText != nullptr ? S(std::u16string(di.lpszText)) : std::string("-");
    }
};

// ---- the column order ---------------------------------------------------------------------------

TEST_F(JobList, ColumnOrderTextsGoodAndBad) {
    // A good text holds each of the numbers 0 to 7 exactly once, parted by commas, with spaces
    // around a number and a plus sign allowed. The refused ones have seven or nine numbers, a
    // repeated 6, numbers outside the range, a letter, a comma at the end, a blank entry, a number
    // too large for 64 bits, or nothing at all.
    const struct {
        const char16_t* text;
        bool good;
        std::vector<int> order;
    } cases[] = {
        {u"0, 1, 2, 3, 4, 5, 6, 7", true, {0, 1, 2, 3, 4, 5, 6, 7}},
        {u"7, 6, 5, 4, 3, 2, 1, 0", true, {7, 6, 5, 4, 3, 2, 1, 0}},
        {u" 1 ,0,  2,3,4,5,6,7 ", true, {1, 0, 2, 3, 4, 5, 6, 7}},
        {u"+1, 0, 2, 3, 4, 5, 6, 7", true, {1, 0, 2, 3, 4, 5, 6, 7}},
        {u"0, 1, 2, 3, 4, 5, 6", false, {}},
        {u"0, 1, 2, 3, 4, 5, 6, 7, 0", false, {}},
        {u"0, 1, 2, 3, 4, 5, 6, 6", false, {}},
        {u"0, 1, 2, 3, 4, 5, 6, 8", false, {}},
        {u"0, 1, 2, 3, 4, 5, 6, -7", false, {}},
        {u"0, 1, 2, x, 4, 5, 6, 7", false, {}},
        {u"0, 1, 2, 3, 4, 5, 6, 7,", false, {}},
        {u"0, 1, 2, 3, , 4, 5, 6", false, {}},
        {u"0, 1, 2, 3, 4, 5, 6, 99999999999999999999", false, {}},
        {u"", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(S(CStringW(c.text)));
        // 9 is no column's index, so an entry that a refused text had already written before the
        // parser gave up would stand out against the untouched nines.
        int32_t order[NER::KR_JLC_COUNT] = {9, 9, 9, 9, 9, 9, 9, 9};
        ASSERT_EQ(c.good, KrJobListViewCommon::ParseColumnOrder(CStringW(c.text), order));
        if (c.good)
            EXPECT_EQ(c.order, std::vector<int>(order, order + NER::KR_JLC_COUNT));
        else
            EXPECT_EQ(std::vector<int>(8, 9), std::vector<int>(order, order + NER::KR_JLC_COUNT))
                << "a refused text leaves the order alone";
    }
    const int32_t reversed[NER::KR_JLC_COUNT] = {7, 6, 5, 4, 3, 2, 1, 0};
    EXPECT_EQ("7, 6, 5, 4, 3, 2, 1, 0", S(KrJobListViewCommon::FormatColumnOrder(reversed)));
}

TEST_F(JobList, TheStoredOrderTurnsTheAllJobsColumnsAroundButNoGroupViewsAndAResizeStoresIt) {
    AddJob("a");
    NER::CJobGroup* group = m_settings.InsertGroup(u"G");
    ASSERT_NE(nullptr, group);
    m_settings.AddJobToGroup(group, m_settings.FindJobByName(u"a"));
    CStringW sErr;
    // The order and the name width go into the registry before the frame starts, so that they are
    // there when the views are made.
    ASSERT_TRUE(NER::NerRegWriteStringEx(CStringW(u"7, 6, 5, 4, 3, 2, 1, 0"), HKEY_CURRENT_USER,
                                         NER::kKrMainFrameKey, NER::kKrJobListColumnOrderValue, 0, sErr));
    WriteDword(u"JobListColNameWidth", 140);
    StartWithList();
    // An empty job name together with a group's name makes the group itself current, which brings
    // up its view in the right column.
    m_settings.SetCurrentJobAndGroup(CStringW(), u"G");
    Settle();
    KrJobListViewCommon* mine = GroupView(u"G");
    ASSERT_NE(nullptr, mine);
    ASSERT_NE(nullptr, mine->m_hWnd);
    int order[NER::KR_JLC_COUNT] = {};
    ASSERT_TRUE(All().GetColumnOrderArray(NER::KR_JLC_COUNT, order));
    EXPECT_EQ((std::vector<int>{7, 6, 5, 4, 3, 2, 1, 0}), std::vector<int>(order, order + NER::KR_JLC_COUNT));
    ASSERT_TRUE(mine->GetColumnOrderArray(NER::KR_JLC_COUNT, order));
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}), std::vector<int>(order, order + NER::KR_JLC_COUNT));
    EXPECT_EQ(140, All().GetColumnWidth(NER::KR_JLC_NAME));
    EXPECT_EQ(100, All().GetColumnWidth(NER::KR_JLC_RPATH)) << "no stored width: the default";

    // The two icon columns keep their width; a group view's columns keep their order.
    NMHEADERW nm{};
    // The header's notifications are sent by hand to the list as the header's parent. By the
    // header control's convention a nonzero answer refuses the resize or the drag and 0 lets it go
    // on, so columns 0 and 5 must answer 1 and column 1 must answer 0.
    nm.hdr.hwndFrom = All().GetHeader().m_hWnd;
    nm.hdr.code = HDN_BEGINTRACKW;
    for (int column : {0, 5, 1}) {
        nm.iItem = column;
        EXPECT_EQ(column == 1 ? 0 : 1,
                  ::SendMessageW(All().m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm)))
            << "resizing column " << column;
    }
    nm.hdr.code = HDN_BEGINDRAG;
    nm.iItem = 2;
    EXPECT_EQ(0, ::SendMessageW(All().m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm)));
    // The same notification, now from the group view's header to the group view: it must be
    // refused there, while the all-jobs view has just allowed it.
    nm.hdr.hwndFrom = mine->GetHeader().m_hWnd;
    EXPECT_EQ(1, ::SendMessageW(mine->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm)));

    // The end of a resize in the group view stores that view's order and widths.
    mine->SetColumnWidth(NER::KR_JLC_AUTO, 77);
    NMHDR released{mine->GetHeader().m_hWnd, 0, NM_RELEASEDCAPTURE};
    ::SendMessageW(mine->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&released));
    // The registry held the reversed order until now, and the all-jobs view still shows it.
    // Finding 0 to 7 there proves that the values came from the view whose header let go of the
    // mouse.
    CStringW stored;
    ASSERT_TRUE(ReadString(NER::kKrJobListColumnOrderValue, stored));
    EXPECT_EQ("0, 1, 2, 3, 4, 5, 6, 7", S(stored));
    DWORD width = 0;
    ASSERT_TRUE(ReadDword(u"JobListColAutoWidth", width));
    EXPECT_EQ(77u, width);
    // The name width still reads 140, so storing from the group view did not put a default width
    // in place of the stored one.
    ASSERT_TRUE(ReadDword(u"JobListColNameWidth", width));
    EXPECT_EQ(140u, width);
}

// ---- rows -----------------------------------------------------------------------------------------

TEST_F(JobList, NotificationsKeepTheRowsOfTheAllJobsViewAndOfAGroupView) {
    for (const char* name : {"a", "b", "c"})
        AddJob(name);
    NER::CJobGroup* group = m_settings.InsertGroup(u"G");
    ASSERT_NE(nullptr, group);
    m_settings.AddJobToGroup(group, m_settings.FindJobByName(u"a"));
    m_settings.AddJobToGroup(group, m_settings.FindJobByName(u"c"));
    StartWithList();
    m_settings.SetCurrentJobAndGroup(CStringW(), u"G");
    Settle();
    KrJobListViewCommon* mine = GroupView(u"G");
    ASSERT_NE(nullptr, mine);
    ASSERT_NE(nullptr, mine->m_hWnd);
    // The handle is kept on its own, so that after the group's removal the window can be asked for
    // without going through the view.
    HWND groupWindow = mine->m_hWnd;
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Rows(All()));
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), Rows(*mine));

    CStringW sErr;
    // The steps build on one another and must stay in this order; the two lists are the rows
    // expected in the all-jobs view and in the group's view after the step. The group's rows
    // follow the job list and not the order of joining: once d is moved before a, the group shows
    // d, a, cee, although d joined last.
    const struct {
        const char* step;
        std::function<void()> run;
        std::vector<std::string> all;
        std::vector<std::string> group;
    } steps[] = {
        {"a new job", [&] { AddJob("d"); }, {"a", "b", "c", "d"}, {"a", "c"}},
        {"the new job joins the group",
         [&] { m_settings.AddJobToGroup(group, m_settings.FindJobByName(u"d")); },
         {"a", "b", "c", "d"},
         {"a", "c", "d"}},
        {"a job outside the group renamed",
         [&] { ASSERT_TRUE(m_settings.RenameJob(m_settings.FindJobByName(u"b"), u"bee", sErr)); },
         {"a", "bee", "c", "d"},
         {"a", "c", "d"}},
        {"a member renamed",
         [&] { ASSERT_TRUE(m_settings.RenameJob(m_settings.FindJobByName(u"c"), u"cee", sErr)); },
         {"a", "bee", "cee", "d"},
         {"a", "cee", "d"}},
        {"a job moved to the top",
         [&] { m_settings.MoveJob(m_settings.FindJobByName(u"d"), m_settings.FindJobByName(u"a")); },
         {"d", "a", "bee", "cee"},
         {"d", "a", "cee"}},
        {"a member taken out of the group",
         [&] { m_settings.RemoveJobFromGroup(group, m_settings.FindJobByName(u"a")); },
         {"d", "a", "bee", "cee"},
         {"d", "cee"}},
        {"a member removed",
         [&] { m_settings.RemoveJob(m_settings.FindJobByName(u"cee")); },
         {"d", "a", "bee"},
         {"d"}},
        {"a job outside the group removed",
         [&] { m_settings.RemoveJob(m_settings.FindJobByName(u"bee")); },
         {"d", "a"},
         {"d"}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        // An ASSERT that fails inside a step leaves only that step's lambda, so the comparisons
        // below still run and show what state the rows were left in.
        s.run();
        Pump();
        EXPECT_EQ(s.all, Rows(All()));
        EXPECT_EQ(s.group, Rows(*mine));
        // Every row has its status record, and the row's state icon and status text.
        for (KrJobListViewCommon* view : {&All(), mine})
            for (int row = 0; row < view->GetItemCount(); ++row) {
                CSyncJobFromList* job = view->JobFromRow(row);
                ASSERT_NE(nullptr, job) << row;
                ASSERT_NE(nullptr, view->FindStatus(job)) << S(job->m_options.Name);
                EXPECT_EQ("idle", S(view->CellText(row, NER::KR_JLC_STATUS)));
            }
    }
    // The streamed text is evaluated only when the expectation fails, so front() is not reached on
    // an empty list.
    EXPECT_TRUE(AssertTexts().empty()) << AssertTexts().front();
    // The group goes: its view's window with it.
    ASSERT_TRUE(m_settings.RemoveGroup(u"G"));
    Pump();
    EXPECT_FALSE(::IsWindow(groupWindow));
    EXPECT_EQ((std::vector<std::string>{"d", "a"}), Rows(All()));
}

TEST_F(JobList, ACellPerColumnAndFindJobRowIgnoresLetterCase) {
    CSyncJobFromList* job = AddJob("Alpha", 1);
    // Set before the frame starts, so the row already holds the time when it is first filled.
    job->m_tLastRunTime = 1700000000;
    AddJob("beta", 2);
    StartWithList();
    KrJobListViewCommon& v = All();
    ASSERT_EQ(0, v.FindJobRow(u"Alpha"));
    // Names are matched whole: "BETA" finds beta in row 1, while its beginning "bet" finds
    // nothing. A name that is not there gives -1, and so does an empty one.
    const struct {
        const char16_t* name;
        int row;
    } finds[] = {{u"Alpha", 0}, {u"alpha", 0}, {u"BETA", 1}, {u"bet", -1}, {u"gamma", -1}, {u"", -1}};
    for (const auto& f : finds)
        EXPECT_EQ(f.row, v.FindJobRow(f.name)) << S(CStringW(f.name));
    // The expected time goes through the program's own formatter, so the comparison does not
    // depend on the time zone or the date format of the machine.
    CStringW sTime;
    NER::NerFormatDateTime(sTime, 1700000000);
    const std::vector<std::string> cells = {
        "Alpha", "Alpha", "idle", "", S(job->GetSideUrl(0)), "1", S(job->GetSideUrl(1)), S(sTime)};
    for (int c = 0; c < NER::KR_JLC_COUNT; ++c)
        EXPECT_EQ(cells[c], S(v.CellText(0, c))) << "column " << c;
    // The state icon is the image of the row's item and not a cell text, so it is asked for with
    // the image mask. Row 1 is beta, added with 2, and it shows the one-way icon.
    LVITEMW item{};
    item.mask = LVIF_IMAGE;
    item.iItem = 1;
    v.GetItem(&item);
    EXPECT_EQ(NER::KR_ICON_IDLE_ONE_WAY, item.iImage);
    // While a run goes the Last Run cell holds the job's status, and the state icon follows.
    m_settings.SetJobRunState(job, NER::RUN_state_analyze_running, NER::RUN_result_null);
    // The run state was set through the settings, with no call to the view. The changed cell and
    // icon below therefore come from the notification that the settings send.
    ASSERT_TRUE(job->IsBusy());
    EXPECT_EQ(S(job->GetRunStateText(NER::RUN_state_analyze_running)), S(v.CellText(0, NER::KR_JLC_TIME)));
    item.iItem = 0;
    v.GetItem(&item);
    EXPECT_EQ(NER::KR_ICON_ANALYZING, item.iImage);
    m_settings.SetJobRunState(job, NER::RUN_state_analyze_done, NER::RUN_result_ok);
    EXPECT_EQ(S(sTime), S(v.CellText(0, NER::KR_JLC_TIME))) << "the run over: the last run's time again";
    // The header texts of the table.
    const std::vector<std::string> titles = {" ",         "Job Name", "Status",     "Auto",
                                             "Left path", " ",        "Right path", "Last Run"};
    for (int c = 0; c < NER::KR_JLC_COUNT; ++c) {
        char16_t buffer[64] = {};
        HDITEMW h{};
        h.mask = HDI_TEXT;
        h.pszText = buffer;
        h.cchTextMax = 64;
        v.GetHeader().GetItem(c, &h);
        EXPECT_EQ(titles[c], S(std::u16string(buffer))) << c;
    }
}

TEST_F(JobList, TheAutoTextNamesEachTrigger) {
    CSyncJobFromList* job = AddJob("a");
    StartWithList();
    // A reference into the job itself, so every assignment through it changes the listed job in
    // place.
    NER::CJobOptions& o = job->GetOptions();
    // The triggers are parted by commas, and a delay follows its trigger as "+30" only when one is
    // set. The timer shows hours and minutes without padding, so 2 hours 5 minutes read "2:5". The
    // "UnAtt: " prefix needs at least one trigger to stand before, which is why unattended alone
    // gives an empty text.
    const struct {
        const char* what;
        std::function<void(NER::CJobOptions&)> set;
        const char* text;
    } cases[] = {
        {"nothing", [](NER::CJobOptions&) {}, ""},
        {"unattended alone", [](NER::CJobOptions& x) { x.AutoUnattended = true; }, ""},
        {"change with its delay, timer, unattended",
         [](NER::CJobOptions& x) {
             x.OnFileChangeAction = 1;
             x.OnFileChangeDelay = 30;
             x.OnTimerAction = 2;
             x.TimerIntervalHours = 2;
             x.TimerIntervalMinutes = 5;
             x.AutoUnattended = true;
         },
         "UnAtt: Change +30, Timer 2:5"},
        {"connect and start without delay",
         [](NER::CJobOptions& x) {
             x.OnFolderConnectAction = 3;
             x.OnStartAction = 1;
         },
         "Connect, Start"},
        {"start with a delay, logoff, the three scripts",
         [](NER::CJobOptions& x) {
             x.OnStartAction = 2;
             x.AutoStartDelay = 15;
             x.OnLogoutAction = 1;
             x.PreAnalyzeScriptOrEmail = u"pre.sh";
             x.PostAnalyzeScriptOrEmail = u"post.sh";
             x.PostSyncScriptOrEmail = u"me@example.org";
         },
         "Start +15, Logoff, PreAnalyze, PostAnalyze, PostSync"},
    };
    for (const auto& c : cases) {
        // Each case starts from default options, so no trigger of the last case is left over. The
        // assignment wipes the name too, which is put back because the options carry the job's
        // name.
        o = NER::CJobOptions();
        o.Name = u"a";
        c.set(o);
        EXPECT_EQ(c.text, S(All().FormatAutoText(job))) << c.what;
    }
    // A change of the options reaches the row.
    NER::CSyncJob before(*job);
    // The options are reset first and copied into before only then, so before holds a job without
    // triggers. ApplyJobChanges gets that old state next to the job with the logoff action already
    // set, and the row's Auto cell has to follow.
    o = NER::CJobOptions();
    o.Name = u"a";
    before = *job;
    o.OnLogoutAction = 1;
    m_settings.ApplyJobChanges(job, before);
    EXPECT_EQ("Logoff", S(All().CellText(0, NER::KR_JLC_AUTO)));
}

// ---- the selection and the current job ---------------------------------------------------------------

TEST_F(JobList, TheSelectionFollowsClicksKeysAndStateChanges) {
    for (const char* name : {"a", "b", "c", "d"})
        AddJob(name);
    StartWithList();
    KrJobListViewCommon& v = All();
    ::SetFocus(v.m_hWnd);
    Pump();
    ClickAt(CellPoint(v, 1, NER::KR_JLC_NAME));
    EXPECT_EQ("b", Current());
    EXPECT_EQ((std::vector<std::string>{"b"}), Selection());
    EXPECT_FALSE(m_frame->m_bSuppressNextSelection) << "a click in the all-jobs view";
    EXPECT_EQ("Korvelan - b", Title()) << "the clicked job names the window";
    // The title must follow every click and not just the first one. The third click goes back to
    // b, so the key steps below start with row 1 focused, selected and current.
    ClickAt(CellPoint(v, 3, NER::KR_JLC_NAME));
    EXPECT_EQ("Korvelan - d", Title());
    ClickAt(CellPoint(v, 1, NER::KR_JLC_NAME));
    ASSERT_EQ("b", Current());

    // Each step goes on from the state the last one left, with the focus starting on row 1. The
    // current job is checked after every step and stays b throughout: moving or extending with the
    // keys changes the focus or the selection but never makes another job current.
    const struct {
        const char* what;
        std::initializer_list<UINT> keys;
        bool shift;
        std::vector<std::string> selection;
        int focused;
    } steps[] = {
        {"Shift+Down adds the row below", {VK_DOWN}, true, {"b", "c"}, 2},
        {"Shift+Down again", {VK_DOWN}, true, {"b", "c", "d"}, 3},
        {"Shift+Down on the last row does nothing", {VK_DOWN}, true, {"b", "c", "d"}, 3},
        {"Shift+Up takes the row it leaves out", {VK_UP}, true, {"b", "c"}, 2},
        {"Up without Shift moves the focus alone", {VK_UP, VK_UP}, false, {"b", "c"}, 0},
        {"Up on row 0 does nothing", {VK_UP}, false, {"b", "c"}, 0},
        {"Space does nothing", {VK_SPACE}, false, {"b", "c"}, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        Keys(s.keys, s.shift);
        EXPECT_EQ(s.selection, Selection());
        EXPECT_EQ(s.focused, v.GetNextItem(-1, LVNI_FOCUSED));
        EXPECT_EQ("b", Current());
    }
    // A row selected above every other selected row goes to the front, one below to the end,
    // one deselected out.
    v.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    // The list is compared in order, since the job has to be put in at the place that fits its
    // row: a, selected after b and c, still comes out first.
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Selection());
    v.SetItemState(3, LVIS_SELECTED, LVIS_SELECTED);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c", "d"}), Selection());
    EXPECT_EQ("d", S(v.GetLastSelectedJobName()));
    // The state argument is 0 and the mask names the selected bit, so just that bit is cleared;
    // the focus on row 0 stays where the keys left it, and Enter below relies on it.
    v.SetItemState(1, 0, LVIS_SELECTED);
    EXPECT_EQ((std::vector<std::string>{"a", "c", "d"}), Selection());

    // Enter makes the focused row's job current; the current row is focused and selected alone.
    Keys({VK_RETURN});
    ASSERT_TRUE(::IsWindow(m_frame->m_hWnd)) << "Return is the list's, not the window's";
    EXPECT_EQ("a", Current());
    EXPECT_EQ((std::vector<std::string>{"a"}), Selection());
    EXPECT_EQ(0, v.GetCurrentRow());
    EXPECT_EQ(1u, v.GetSelectedCount());
    // Enter with no focused row makes no job current.
    v.SetItemState(0, 0, LVIS_FOCUSED);
    // Clearing the focused bit leaves the selection alone, so a is still selected here. Enter goes
    // by the focus and not by the selection, hence the empty current job.
    ASSERT_EQ(-1, v.GetNextItem(-1, LVNI_FOCUSED));
    Keys({VK_RETURN});
    EXPECT_EQ("", Current());
    // The Enter before left no job current. One is set again so that the click with Ctrl has a
    // current job that it must leave alone.
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"a", CStringW()));
    Pump();
    // A click with Ctrl held makes nothing current.
    m_backend.Key(VK_CONTROL, true);
    ClickAt(CellPoint(v, 2, NER::KR_JLC_NAME));
    m_backend.Key(VK_CONTROL, false);
    Pump();
    EXPECT_EQ("a", Current());
    // A double click makes its job current.
    POINT pt = CellPoint(v, 3, NER::KR_JLC_NAME);
    // ClickAt moves the clock on before its own click, and the raw click that follows does not, so
    // the two fall within the double-click time.
    ClickAt(pt);
    m_backend.Click(pt.x, pt.y);
    Pump();
    EXPECT_EQ("d", Current());
}

// The first click on the list, while another window of the frame has the focus, makes its job
// current and the window's title names it.
TEST_F(JobList, AClickOnTheUnfocusedListNamesTheClickedJobInTheTitle) {
    for (const char* name : {"Job 1", "Job 2"})
        AddJob(name);
    StartWithList();
    ASSERT_EQ("Job 1", Current());
    ASSERT_EQ("Korvelan - Job 1", Title());
    KrJobListViewCommon& v = All();
    ::SetFocus(m_frame->m_hWnd);
    Pump();
    ASSERT_NE(v.m_hWnd, ::GetFocus());
    ClickAt(CellPoint(v, 1, NER::KR_JLC_ICON));
    Settle();
    EXPECT_EQ("Job 2", Current());
    EXPECT_EQ("Korvelan - Job 2", Title());
}

TEST_F(JobList, AGroupViewsClickKeepsTheGroupAndAJobOutsideItLeavesNoRowSelected) {
    for (const char* name : {"a", "b", "c"})
        AddJob(name);
    NER::CJobGroup* group = m_settings.InsertGroup(u"G");
    m_settings.AddJobToGroup(group, m_settings.FindJobByName(u"a"));
    m_settings.AddJobToGroup(group, m_settings.FindJobByName(u"c"));
    StartWithList();
    m_settings.SetCurrentJobAndGroup(CStringW(), u"G");
    Settle();
    KrJobListViewCommon* mine = GroupView(u"G");
    ASSERT_NE(nullptr, mine);
    ASSERT_TRUE(::IsWindowVisible(mine->m_hWnd));
    // The same job stands in different rows of the two views: c is row 1 in the group, which holds
    // a and c, and row 2 among all the jobs. The checks below would fail if a row number were
    // carried from one view to the other.
    ClickAt(CellPoint(*mine, 1, NER::KR_JLC_NAME));
    EXPECT_EQ("c", Current());
    EXPECT_EQ("G",
              S(m_settings.GetCurrentGroup() != nullptr ? m_settings.GetCurrentGroup()->Name : CStringW()));
    EXPECT_EQ(1, mine->GetCurrentRow());
    EXPECT_EQ(2, All().GetCurrentRow()) << "the all-jobs view shows the current job too";
    // b is not in the group, so the group's view has no row for it and must drop its old selection
    // instead of keeping c selected, while the all-jobs view moves on to row 1.
    m_settings.SetCurrentJobAndGroup(u"b", CStringW());
    Pump();
    EXPECT_EQ(-1, mine->GetCurrentRow());
    EXPECT_EQ(0u, mine->GetSelectedCount());
    EXPECT_EQ(1, All().GetCurrentRow());
}

TEST_F(JobList, TheFirstIdleAfterThePaintingSelectsTheCurrentJobOnce) {
    for (const char* name : {"a", "b"})
        AddJob(name);
    StartWithList();
    KrJobListViewCommon& v = All();
    ASSERT_TRUE(v.IsPainted());
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"b", CStringW()));
    // The rows lose their states the way a list made after the current job would show them.
    v.SetItemState(1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    // Taking the flag back lets the next idle call act as the first one after painting. That call
    // sets the flag, so when the states are cleared a second time below, another idle call must
    // leave the row as it is.
    v.m_bInitialCurrentApplied = false;
    m_frame->OnIdle();
    EXPECT_TRUE(v.m_bInitialCurrentApplied);
    EXPECT_EQ(1, v.GetCurrentRow());
    EXPECT_EQ(LVIS_SELECTED | LVIS_FOCUSED, v.GetItemState(1, LVIS_SELECTED | LVIS_FOCUSED));
    v.SetItemState(1, 0, LVIS_SELECTED | LVIS_FOCUSED);
    m_frame->OnIdle();
    EXPECT_EQ(0u, v.GetItemState(1, LVIS_SELECTED | LVIS_FOCUSED)) << "once only";
}

// ---- sorting -----------------------------------------------------------------------------------------

TEST_F(JobList, ThreeClicksOnAHeaderSortUpDownAndBackToTheJobListOrder) {
    // The names are added in an order that is neither ascending nor descending, so b, c, a can be
    // told from both sorted orders when the third click brings it back.
    for (const char* name : {"b", "c", "a"})
        AddJob(name);
    StartWithList();
    KrJobListViewCommon& v = All();
    EXPECT_EQ((std::vector<std::string>{"b", "c", "a"}), Rows(v)) << "the job list's order";
    for (int c = 0; c < NER::KR_JLC_COUNT; ++c)
        EXPECT_EQ(0, HeaderFormat(v, c)) << "no arrow at first: column " << c;
    // The clicks form one sequence. Three on the name column go up, down and back to the job
    // list's order; a click on another column starts with up there. The last click starts with up
    // again, so the name column does not pick up where it left off. Reordering by drag is on only
    // while no column is sorted.
    const struct {
        int column;
        std::vector<std::string> rows;
        int arrow;
        bool drag;
    } clicks[] = {
        {NER::KR_JLC_NAME, {"a", "b", "c"}, HDF_SORTUP, false},
        {NER::KR_JLC_NAME, {"c", "b", "a"}, HDF_SORTDOWN, false},
        {NER::KR_JLC_NAME, {"b", "c", "a"}, 0, true},
        {NER::KR_JLC_LPATH, {"a", "b", "c"}, HDF_SORTUP, false},
        {NER::KR_JLC_NAME, {"a", "b", "c"}, HDF_SORTUP, false},
    };
    for (size_t i = 0; i < std::size(clicks); ++i) {
        SCOPED_TRACE("click " + std::to_string(i + 1));
        ClickHeader(v, clicks[i].column);
        EXPECT_EQ(clicks[i].rows, Rows(v));
        // Checks all the columns and not just the clicked one, so an arrow left behind on the
        // column sorted before would be noticed.
        for (int c = 0; c < NER::KR_JLC_COUNT; ++c)
            EXPECT_EQ(c == clicks[i].column ? clicks[i].arrow : 0, HeaderFormat(v, c)) << "column " << c;
        EXPECT_EQ(clicks[i].drag, v.m_bDragReorder);
    }
    // With an arrow shown a move leaves the rows; a rename sorts them again.
    m_settings.MoveJob(m_settings.FindJobByName(u"a"), nullptr);
    EXPECT_EQ((std::vector<std::string>{"a", "b", "c"}), Rows(v));
    CStringW sErr;
    ASSERT_TRUE(m_settings.RenameJob(m_settings.FindJobByName(u"a"), u"z", sErr));
    EXPECT_EQ((std::vector<std::string>{"b", "c", "z"}), Rows(v));
}

// Column 0 sorts by the state icon's index in the shared application icon list, where icons
// stand in the order they were first asked for: here the two-way icon before the one-way one
// when this process asked for neither before.
TEST_F(JobList, TheIconColumnSortsByTheApplicationIconListsIndex) {
    // The two-way icon is asked for first, which gives it the lower index if neither was in the
    // list yet. The list is shared by the process and another test may have asked before, so the
    // expected order is worked out from the actual indexes instead of being fixed.
    const int32_t twoWay = NER::CAppIconList::IdleTwoWay();
    const int32_t oneWay = NER::CAppIconList::IdleOneWay();
    ASSERT_NE(-1, twoWay);
    ASSERT_NE(-1, oneWay);
    // The second argument decides the icon: 1 gives a one-way job and 0 a two-way one.
    AddJob("one", 1);
    AddJob("two", 0);
    StartWithList();
    KrJobListViewCommon& v = All();
    const std::vector<std::string> byIndex =
        twoWay < oneWay ? std::vector<std::string>{"two", "one"} : std::vector<std::string>{"one", "two"};
    ClickHeader(v, NER::KR_JLC_ICON);
    EXPECT_EQ(byIndex, Rows(v));
    ClickHeader(v, NER::KR_JLC_ICON);
    EXPECT_EQ((std::vector<std::string>{byIndex[1], byIndex[0]}), Rows(v));
}

TEST_F(JobList, SortingNamesByAlphabetShowsTheArrowAtCreation) {
    // SetUp has turned this off, so it is turned on here, before the jobs are added and the list
    // is made. The capital C has to come after b, which shows that the sorting ignores letter
    // case; by plain character codes it would stand first.
    m_settings.m_ProgOptions.m_bSortJobNamesByAlpha = true;
    for (const char* name : {"b", "C", "a"})
        AddJob(name);
    StartWithList();
    EXPECT_EQ((std::vector<std::string>{"a", "b", "C"}), Rows(All()));
    EXPECT_EQ(HDF_SORTUP, HeaderFormat(All(), NER::KR_JLC_NAME));
}

// ---- dragging rows --------------------------------------------------------------------------------

TEST_F(JobList, ADroppedRowMovesItsJobAndTheListIsSaved) {
    // Row 0, job a, is dragged in every case. A drop in the upper part of a row puts the job
    // before that row, so a dropped on c gives b, a, c, d; below the last row it goes to the end.
    // A drop on a selected row, its own or another one, moves nothing.
    const struct {
        const char* what;
        int target; // the row dropped on, in its upper part; -1 below the last row
        bool selectTarget;
        std::vector<std::string> order;
    } cases[] = {
        {"onto the selected row itself", 0, false, {"a", "b", "c", "d"}},
        {"onto another selected row", 2, true, {"a", "b", "c", "d"}},
        {"onto a row", 2, false, {"b", "a", "c", "d"}},
        {"below the last row", -1, false, {"b", "c", "d", "a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const char* name : {"a", "b", "c", "d"})
            AddJob(name);
        StartWithList();
        KrJobListViewCommon& v = All();
        ClickAt(CellPoint(v, 0, NER::KR_JLC_NAME));
        ASSERT_EQ("a", S(v.GetLastSelectedJobName()));
        if (c.selectTarget)
            v.SetItemState(c.target, LVIS_SELECTED, LVIS_SELECTED);
        // Removed after the frame has started and the row has been clicked, so a file found at the
        // end can only have been written by the drag. Removing a file that is not there is no
        // error.
        std::filesystem::remove(m_profile.Path("jobs.tic"));
        POINT to =
            c.target >= 0 ? CellPoint(v, c.target, NER::KR_JLC_NAME, 2) : CellPoint(v, 3, NER::KR_JLC_NAME);
        // Starts from the middle of the last row and goes one and a half row heights down. With
        // rows of 20 pixels that is 30 pixels from the middle, or 20 below the row's lower edge,
        // clear of every row.
        if (c.target < 0)
            to.y += 3 * (v.GetCellRect(3, 1).bottom - v.GetCellRect(3, 1).top) / 2;
        Drag(v, 0, to);
        EXPECT_FALSE(v.m_bDragging);
        EXPECT_EQ(c.order, JobOrder());
        EXPECT_EQ(c.order, Rows(v)) << "the rows follow the job list";
        // Read off the expected order: a starts at the front, so it has moved exactly when another
        // job stands there.
        const bool moved = c.order.front() != "a";
        EXPECT_EQ(moved, std::filesystem::exists(m_profile.Path("jobs.tic"))) << "saved after a move only";
        // The cases share one fixture, so the frame is stopped first and the jobs are deleted
        // after it. The system groups are then put back, so that the next pass starts from the
        // same settings as the first.
        Stop();
        m_settings.DeleteAllJobs();
        jobstest::AddSystemGroups(m_settings);
    }
}

// ---- tooltips --------------------------------------------------------------------------------------

TEST_F(JobList, TooltipsOnlyForCellsThatDoNotFit) {
    CSyncJobFromList* job = AddJob("a");
    // Four different numbers, so that each line of the tooltip below can be told apart: 1 reads
    // Analyze, 2 Analyze And Sync and 3 Sync, while 7 is no known action and leaves nothing after
    // its colon.
    job->GetOptions().OnStartAction = 1;
    job->GetOptions().OnFileChangeAction = 2;
    job->GetOptions().OnTimerAction = 3;
    job->GetOptions().OnLogoutAction = 7;
    StartWithList();
    KrJobListViewCommon& v = All();
    // Both columns are made too narrow for their texts, since a tooltip is given only for a cell
    // that is cut off. The name column keeps its width and serves as the opposite case.
    v.SetColumnWidth(NER::KR_JLC_AUTO, 30);
    v.SetColumnWidth(NER::KR_JLC_LPATH, 60);
    v.UpdateAutoCell(job, 0);
    EXPECT_EQ("-", TipAt(v, 0, NER::KR_JLC_NAME)) << "the name fits";
    EXPECT_EQ(S(job->GetSideUrl(0)), TipAt(v, 0, NER::KR_JLC_LPATH));
    EXPECT_EQ("On Korvelan start, delay sec: Analyze\nOn File Change: Analyze And Sync\nOn Logoff: \n"
              "Periodically (On Timer), every: Sync",
              TipAt(v, 0, NER::KR_JLC_AUTO))
        << "a trigger of an unknown action has no action's name";
    v.SetColumnWidth(NER::KR_JLC_LPATH, 2000);
    EXPECT_EQ("-", TipAt(v, 0, NER::KR_JLC_LPATH)) << "widened, the path fits";
}

// ---- the context menu and the commands ------------------------------------------------------------

TEST_F(JobList, TheContextMenuMakesTheJobUnderTheMouseCurrentOnlyWithOneJobSelected) {
    for (const char* name : {"a", "b", "c"})
        AddJob(name);
    StartWithList();
    KrJobListViewCommon& v = All();
    ClickAt(CellPoint(v, 0, NER::KR_JLC_NAME));
    ASSERT_EQ((std::vector<std::string>{"a"}), Selection());
    // The menu is dismissed by the Escape that waits for it.
    POINT pt = CellPoint(v, 2, NER::KR_JLC_NAME);
    m_backend.MouseMove(pt.x, pt.y);
    // The key is queued before the menu is asked for, because the menu runs its own message loop
    // and the send below returns only once it has closed.
    m_backend.KeyPress(VK_ESCAPE);
    ::SendMessageW(v.m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(v.m_hWnd), MAKELPARAM(pt.x, pt.y));
    Pump();
    EXPECT_EQ("c", Current());
    EXPECT_EQ(nullptr, m_frame->GetSyncTreeView(m_settings.FindJobByName(u"c")))
        << "the right column stays as it was: no view made for the job";
    EXPECT_NE(nullptr, m_frame->GetSyncTreeView(m_settings.FindJobByName(u"a")));

    // c became the only selected job with the first menu, so adding row 0 makes two. The menu is
    // then opened over b, which is in neither place, and must not become current.
    v.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    ASSERT_EQ(2u, m_settings.m_lstSelectedJobs.GetCount());
    pt = CellPoint(v, 1, NER::KR_JLC_NAME);
    m_backend.KeyPress(VK_ESCAPE);
    ::SendMessageW(v.m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(v.m_hWnd), MAKELPARAM(pt.x, pt.y));
    Pump();
    EXPECT_EQ("c", Current()) << "two jobs selected: the current job stays";

    // From the keyboard (no point) the menu opens at the focused row and makes nothing current.
    ASSERT_TRUE(m_settings.SetCurrentJobAndGroup(u"a", CStringW()));
    Pump();
    // The focus is put on c while a is the current job, so the test would notice if the menu made
    // the focused row's job current. A position of -1 is how Windows marks a context menu asked
    // for with the keyboard.
    v.SetItemState(2, LVIS_FOCUSED, LVIS_FOCUSED);
    m_backend.KeyPress(VK_ESCAPE);
    ::SendMessageW(v.m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(v.m_hWnd), static_cast<LPARAM>(-1));
    Pump();
    EXPECT_EQ("a", Current());
    EXPECT_TRUE(::IsWindow(m_frame->m_hWnd));
}

TEST_F(JobList, TheJobMenusCommandsGoToTheMainWindow) {
    AddJob("a");
    StartWithList();
    // Set only after the frame has started, since the hook stops every message it is shown and the
    // start needs its handlers to run.
    CMainFrameV10::SetMessageMapHookForTesting(&RecordAndStop);
    KrJobListViewCommon& v = All();
    const std::vector<int> ids = {901, 906, 32505, 32522, 1009, 32412};
    for (int id : ids)
        ::SendMessageW(v.m_hWnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
    // The main window's map took each: its own handler, or the current job's view it chains to.
    std::vector<int> reached;
    // Only the id behind the last space is compared, so it does not matter which handler took the
    // command. The ids must come in the order sent, each exactly once.
    for (const std::string& line : Reached())
        reached.push_back(std::stoi(line.substr(line.rfind(' ') + 1)));
    EXPECT_EQ(ids, reached);
    Reached().clear();
    // An id the view does not forward stays with it.
    ::SendMessageW(v.m_hWnd, WM_COMMAND, MAKEWPARAM(32000, 0), 0);
    EXPECT_TRUE(Reached().empty());
}

// ---- the pane ---------------------------------------------------------------------------------------

TEST_F(JobList, ThePanesElementsAreTheListInOneFilledCell) {
    AddJob("a");
    StartWithList();
    NER::CJobListPane* pane = m_frame->GetAllJobsPane();
    ASSERT_NE(nullptr, pane);
    // The pane is an element and not a window: the list is a direct child of the frame. The tab
    // stop and scroll bar bits are left out of the comparison, as scroll bars come and go with the
    // rows and the size.
    HWND list = All().m_hWnd;
    ASSERT_TRUE(::IsWindow(list));
    EXPECT_EQ(::GetParent(list), m_frame->m_hWnd);
    EXPECT_EQ(static_cast<LONG>(WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | LVS_REPORT |
                                LVS_SHOWSELALWAYS | LVS_SHAREIMAGELISTS | LVS_OWNERDRAWFIXED),
              ::GetWindowLongW(list, GWL_STYLE) & ~static_cast<LONG>(WS_TABSTOP | WS_HSCROLL | WS_VSCROLL));
    // The mask has one bit more than the expected value, 0x1, so that bit has to be off while the
    // others have to be on.
    EXPECT_EQ(0x14030u, All().GetExtendedListViewStyle() & 0x14031u);

    // The fixture, in a window of its own: a pane with an event handler, whose one cell, filled
    // both ways, hosts an owner-drawn report list.
    class CFixture : public NER::CNerUITablePane {
    public:
        bool OnAny(NER::CNerUIEvent&) { return false; }
    };
    // The fixture is built by hand through the same table builder, and the dumps of the two
    // element trees are compared as text. Its structure is thus the expected value: an element
    // more or less in the real pane shows up as a difference.
    CNerRefPtr<CFixture> expected(new CFixture());
    expected->OnEvent(
        new NER::CNer1ArgEventHandlerT<CFixture, NER::CNerUIEvent&>(expected.p, &CFixture::OnAny));
    // The host is reference counted. The reference taken here keeps it alive over the destruction
    // of its window and is given back by Release at the end.
    auto* host = new CFixtureHost();
    host->AddRef();
    RECT r{0, 0, 400, 300};
    ASSERT_NE(nullptr, host->Create(nullptr, &r, u"fixture", WS_POPUP));
    HWND other =
        ::CreateWindowExW(0, WC_LISTVIEWW, nullptr, WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDRAWFIXED,
                          0, 0, 10, 10, host->m_hWnd, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, other);
    expected->GetTableBuilder().AddRow(new NER::CNerUINativeHost(other)).FillBoth().Done();
    host->GetRootPane()->AddPage(expected.p);
    ::ShowWindow(host->m_hWnd, SW_SHOWNA);
    Settle();
    // Placement and handles aside, and each element's properties in one order.
    const std::regex place("<tr><td>(X|Y|Width|Height|HWND|Style)='-?[0-9a-f]+'</td></tr>");
    // The expression above drops whole table rows whose value is a plain hexadecimal number. This
    // one finds the style texts that remain, lists of properties parted by "; ".
    const std::regex props("Style='([^']*)'");
    // Sorts the properties within each style text and copies everything between the matches
    // unchanged. "Style='b; a'" becomes "Style='a; b'", so two elements with the same properties
    // set in a different order compare equal.
    auto strip = [&](const CStringW& dump) {
        std::string text = std::regex_replace(S(dump), place, "");
        std::string out;
        std::sregex_iterator it(text.begin(), text.end(), props), end;
        size_t last = 0;
        for (; it != end; ++it) {
            std::vector<std::string> parts;
            std::string list = (*it)[1].str();
            // Running while at is no larger than the length lets an empty list give one empty
            // part, so its text comes back unchanged. After the last part at is set one past the
            // length, which ends the loop.
            for (size_t at = 0; at <= list.size();) {
                size_t next = list.find("; ", at);
                parts.push_back(list.substr(at, next == std::string::npos ? std::string::npos : next - at));
                at = next == std::string::npos ? list.size() + 1 : next + 2;
            }
            std::sort(parts.begin(), parts.end());
            out += text.substr(last, static_cast<size_t>(it->position()) - last) + "Style='";
            for (size_t i = 0; i < parts.size(); ++i)
                out += (i ? "; " : "") + parts[i];
            out += "'";
            last = static_cast<size_t>(it->position() + it->length());
        }
        // What follows the last match is added here; without any match last is still 0 and the
        // whole text is returned.
        return out + text.substr(last);
    };
    EXPECT_EQ(strip(expected->DumpHtml()), strip(pane->DumpHtml()));
    // Destroying the host's window takes its child list with it, so the fixture's list needs no
    // call of its own. Release then gives back the reference taken above.
    host->DestroyWindow();
    host->Release();
    // The cell holds the list's own window.
    INerUIElement* cell = pane->GetContainer()->GetItem(0);
    // The dumps were compared without window handles, so they cannot tell which window the cell
    // holds. That is checked here against the view's own handle.
    ASSERT_NE(nullptr, cell);
    ASSERT_NE(nullptr, NER::NerUIControlOf(cell));
    EXPECT_EQ(list, NER::NerUIControlOf(cell)->GetOwnWindow());
}

// ---- the group entries over the process's job list, which the menus read -----------------------

// The list over the process's job list, so that its context menu shows what the menus build from
// it; the list is emptied before and after, in a private profile of its own.
class JobListMenus : public JobList {
protected:
    // m_settings now is the job list that the whole process shares, so anything a test leaves in
    // it would be seen by other tests that use it.
    JobListMenus() : JobList(NER::KrSettings()) {}
    void SetUp() override {
        // Emptied before the base sets up, because emptying it afterwards could take away what
        // SetUp has just stored in the settings.
        ResetProcessList();
        JobList::SetUp();
    }
    void TearDown() override {
        // The frame goes first, so the shared list is emptied when no view is showing it any more.
        JobList::TearDown();
        ResetProcessList();
    }
};

TEST_F(JobListMenus, AGroupEntryOfTheListsMenuPutsTheSelectedJobsIntoTheGroupAndSaves) {
    testutil::MainLogFile log;
    for (const char* name : {"a", "b", "c"})
        AddJob(name);
    m_settings.InsertGroup(u"Home");
    ASSERT_TRUE(m_settings.AddJobToGroup(m_settings.InsertGroup(u"Work"), m_settings.FindJobByName(u"a")));
    StartWithList();
    KrJobListViewCommon& v = All();
    // The two passes run on the same jobs, and the second needs what the first one saved. Home
    // holds neither selected job at first, so choosing it adds both; then it holds both, is shown
    // checked, and choosing it takes both out.
    struct Case {
        const char* what;
        std::vector<std::string> entries; // the Groups popup's entries as the menu opens
        bool inHome;                      // a and b, after the Home entry is chosen
    } cases[] = {
        // a is in Work and b is not: that entry is greyed.
        {"chosen once: both join", {"  #|Home|||", "  #|Work|||off"}, true},
        {"chosen again: both leave", {"  #|Home|||checked", "  #|Work|||off"}, false},
    };
    for (const Case& c : cases) {
        // The plain click narrows the selection to a alone, whatever the last pass left selected,
        // and b is then added without a click that would make it current.
        ClickAt(CellPoint(v, 0, NER::KR_JLC_NAME));
        v.SetItemState(1, LVIS_SELECTED, LVIS_SELECTED);
        ASSERT_EQ((std::vector<std::string>{"a", "b"}), Selection()) << c.what;
        const std::vector<std::string> menu = ContextMenuOf(v.m_hWnd, CellPoint(v, 1, NER::KR_JLC_NAME));
        // The entries are compared with their ids replaced by a hash sign, while the id of the
        // Home entry is read from the untouched menu, because the command below needs the real
        // one. An id of 0 would mean that the entry was not found.
        const std::vector<std::string> seen = WithGroupIdsAsHash(menu);
        for (const std::string& entry : c.entries)
            EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), entry)) << c.what << ": " << entry;
        const WORD homeEntry = GroupEntryId(menu, "Home");
        ASSERT_NE(0, homeEntry) << c.what;
        EXPECT_EQ(menu.end(), std::find(menu.begin(), menu.end(), "32525|Remove from Group|||"))
            << "the list passes no group";
        // The log keeps growing over both passes, so its text up to here is remembered and cut off
        // afterwards; the counts then cover this pass alone.
        const std::string logBefore = log.Text();
        // What the menu sends for its chosen entry.
        ::SendMessageW(v.m_hWnd, WM_COMMAND, MAKEWPARAM(homeEntry, 0), 0);
        Settle();
        const NER::CJobGroup* home = m_settings.FindGroup(u"Home");
        EXPECT_EQ(c.inHome, home->JobsInGroup.Contains(u"a")) << c.what;
        EXPECT_EQ(c.inHome, home->JobsInGroup.Contains(u"b")) << c.what;
        EXPECT_FALSE(home->JobsInGroup.Contains(u"c")) << c.what;
        const std::string logged = log.Text().substr(logBefore.size());
        EXPECT_EQ(1u, testutil::CountOf(logged, "Command: Add Job to Group\n")) << c.what;
        EXPECT_EQ(1u, testutil::CountOf(logged, "Job List saved: Added/Removed Jobs to Groups Home\n"))
            << c.what;
        // Counts the saves without their reason: together with the line above it proves that the
        // list was saved exactly once, even though two jobs changed.
        EXPECT_EQ(1u, testutil::CountOf(logged, "Job List saved:")) << c.what;
        // The saved file holds the change.
        CKorvelanSettings loaded;
        // Loaded into fresh settings from the same path, so the checks below see what was written
        // to the file and not what m_settings holds in memory.
        loaded.m_sJobListFile = m_settings.m_sJobListFile;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::LoadJobsGroupsOptions(loaded, false, false, eErr, sErr)) << S(sErr);
        ASSERT_NE(nullptr, loaded.FindGroup(u"Home")) << c.what;
        EXPECT_EQ(c.inHome, loaded.FindGroup(u"Home")->JobsInGroup.Contains(u"b")) << c.what;
        // Work was greyed and not chosen, so b must not have got into it in either pass.
        EXPECT_FALSE(loaded.FindGroup(u"Work")->JobsInGroup.Contains(u"b")) << c.what;
    }
}

} // namespace
} // namespace korvelantest
