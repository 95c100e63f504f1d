// The job tree view headless, as page 0 of a started main window: the build over system and user
// groups, the group icons and their registry values, the current node, the selection rule, the
// clicks and keys, drags onto every kind of node, the listener reactions, the one re-sort of a
// burst, the popup commands that go on to the main window, a drag ended by a lost capture, and,
// over the process's job list, the popups of a user group, a system group and a job and the
// group entries that put the marked jobs into a group and save the list.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "korvelan/main-window/job-tree-view.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/machine_policy.h"
#include "korvelan/tests/support/menu_dump.h"
#include "krfilesys-gui/main-program/kr-job-icons.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/job-list-file.h"
#include "windows-gui/tests/ui-dump/dump_golden_support.h"
#include "platform-gui/backend/surface-pixels.h"
#include "windows-gui/ui/NerUIControls.h"

namespace korvelantest {
namespace {

using NER::CJobTreeView;
using NER::CMainFrameV10;

std::vector<UINT>& ForwardedIds() {
    static std::vector<UINT> ids;
    return ids;
}

// The frame's map records the commands that reach it and runs none of them.
bool RecordCommand(const char16_t*, UINT uMsg, WPARAM wParam, LPARAM) {
    if (uMsg == WM_COMMAND)
        ForwardedIds().push_back(LOWORD(wParam));
    return true;
}

// The fixture's handler: the dump counts handlers, it never calls them.
class CNoHandler {
public:
    bool WithEvent(CNerUIEvent&) { return false; }
};

// A window showing one element as its page.
class CPageWindow : public NER::CNerUIWindowT<CPageWindow> {};

// Counts the popup menus that opened and ends each at once.
int g_menus = 0;
LRESULT EndEveryMenu(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_MENU) {
        ++g_menus;
        ::EndMenu();
        ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

class JobTreeView : public FrameTest {
protected:
    JobTreeView() = default;
    explicit JobTreeView(CKorvelanSettings& settings) : FrameTest(settings) {}

    void TearDown() override {
        CMainFrameV10::SetMessageMapHookForTesting(nullptr);
        FrameTest::TearDown();
    }

    CJobTreeView* View() { return dynamic_cast<CJobTreeView*>(m_frame->GetJobTreeElement()); }
    WTL::CTreeViewCtrl Tree() { return View()->GetTree().GetTreeCtrl(); }

    NER::CJobGroup* Group(const char* name, const std::vector<const char*>& members) {
        NER::CJobGroup* pGroup = m_settings.InsertGroup(jobstest::W(name));
        EXPECT_NE(nullptr, pGroup) << name;
        for (const char* job : members)
            EXPECT_TRUE(m_settings.AddJobToGroup(pGroup, m_settings.FindJobByName(jobstest::W(job)))) << job;
        return pGroup;
    }

    std::string Text(HTREEITEM h) { return jobstest::Utf8(View()->GetNodeText(h)); }

    // The tree as lines: a group, "+" after it when expanded, its jobs indented below it.
    std::vector<std::string> Outline() {
        std::vector<std::string> lines;
        for (HTREEITEM g = Tree().GetRootItem(); g != nullptr; g = Tree().GetNextSiblingItem(g)) {
            lines.push_back(Text(g) + (View()->IsNodeExpanded(g) ? " +" : ""));
            for (HTREEITEM j = Tree().GetChildItem(g); j != nullptr; j = Tree().GetNextSiblingItem(j))
                lines.push_back("  " + Text(j));
        }
        return lines;
    }

    HTREEITEM GroupNode(const char* group) { return View()->GetFirstNode(jobstest::W(group)); }
    // The job's node under the group.
    HTREEITEM JobNode(const char* group, const char* job) {
        std::vector<HTREEITEM> nodes;
        View()->GetNodesOfName(jobstest::W(job), nodes);
        for (HTREEITEM h : nodes)
            if (Tree().GetParentItem(h) == GroupNode(group))
                return h;
        return nullptr;
    }
    // "group/job" or "group".
    HTREEITEM Node(const std::string& path) {
        const size_t slash = path.find('/');
        return slash == std::string::npos
                   ? GroupNode(path.c_str())
                   : JobNode(path.substr(0, slash).c_str(), path.substr(slash + 1).c_str());
    }
    std::string PathOf(HTREEITEM h) {
        HTREEITEM parent = Tree().GetParentItem(h);
        return parent == nullptr ? Text(h) : Text(parent) + "/" + Text(h);
    }

    int Image(HTREEITEM h) {
        int image = -2, selected = -2;
        Tree().GetItemImage(h, image, selected);
        EXPECT_EQ(image, selected) << Text(h);
        return image;
    }

    LRESULT Notify(UINT code, HTREEITEM item, bool fromContainer = false) {
        NMTREEVIEWW nm{};
        nm.hdr.hwndFrom = fromContainer ? View()->GetTree().m_hWnd : View()->GetTree().m_ctrlTree.m_hWnd;
        nm.hdr.code = code;
        nm.itemNew.hItem = item;
        return ::SendMessageW(View()->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
    }
    LRESULT Key(UINT vk) {
        NMTVKEYDOWN nm{};
        nm.hdr.hwndFrom = View()->GetTree().m_ctrlTree.m_hWnd;
        nm.hdr.code = TVN_KEYDOWN;
        nm.wVKey = static_cast<WORD>(vk);
        return ::SendMessageW(View()->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
    }

    // A screen point in the middle of the node's label, or under the last row for none.
    POINT ScreenPointOf(HTREEITEM h) {
        RECT r{};
        if (h != nullptr) {
            Tree().GetItemRect(h, &r, TRUE);
        } else {
            RECT client{};
            ::GetClientRect(Tree().m_hWnd, &client);
            r = RECT{10, client.bottom - 4, 12, client.bottom - 2};
        }
        POINT pt{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
        ::ClientToScreen(Tree().m_hWnd, &pt);
        return pt;
    }
    void Click(HTREEITEM h, UINT modifier = 0) {
        const POINT pt = ScreenPointOf(h);
        // Apart from the click before: no double click.
        m_backend.AdvanceClock(1000);
        if (modifier != 0)
            m_backend.Key(modifier, true);
        m_backend.Click(pt.x, pt.y);
        if (modifier != 0)
            m_backend.Key(modifier, false);
        Pump();
    }
    std::set<std::string> Marked() {
        std::vector<HTREEITEM> items;
        View()->GetTree().GetSelectedItems(items);
        std::set<std::string> out;
        for (HTREEITEM h : items)
            out.insert(PathOf(h));
        return out;
    }
    std::vector<std::string> SelectedNames() {
        std::vector<std::string> out;
        for (POSITION pos = m_settings.m_lstSelectedJobs.GetHeadPosition(); pos != nullptr;)
            out.push_back(jobstest::Utf8(m_settings.m_lstSelectedJobs.GetNext(pos)));
        return out;
    }
    std::string Current() {
        CStringW job, group;
        m_settings.GetCurrentNames(job, group);
        return jobstest::Utf8(group) + "/" + jobstest::Utf8(job);
    }

    // A drag of the node begun as the tree reports it, the pointer moved over the target (none:
    // under the last row) and released there.
    LRESULT BeginDrag(HTREEITEM h) { return Notify(TVN_BEGINDRAGW, h); }
    // The release as the view gets it: the point where the button was let go, in its client area.
    void DropOn(HTREEITEM target) {
        POINT pt = ScreenPointOf(target);
        m_backend.MouseMove(pt.x, pt.y);
        Pump();
        ::ScreenToClient(View()->m_hWnd, &pt);
        ::SendMessageW(View()->m_hWnd, WM_LBUTTONUP, 0, MAKELPARAM(pt.x, pt.y));
        Pump();
    }

    static bool ReadGroupValue(const char* group, const char16_t* value, DWORD& out) {
        CStringW sErr;
        const CStringW key = CStringW(NER::kKrGroupInfoKey) + u"\\" + jobstest::W(group);
        return NER::NerRegReadDwordEx(out, HKEY_CURRENT_USER, key.GetString(), value, 0, sErr);
    }
    static void WriteGroupValue(const char* group, const char16_t* value, DWORD v) {
        CStringW sErr;
        const CStringW key = CStringW(NER::kKrGroupInfoKey) + u"\\" + jobstest::W(group);
        ASSERT_TRUE(NER::NerRegWriteDwordEx(v, HKEY_CURRENT_USER, key.GetString(), value, 0, sErr));
    }
};

TEST_F(JobTreeView, TheBuildShowsAllJobsTheUserGroupsAndTheSystemGroupsOnlyWhenAsked) {
    for (bool show : {false, true}) {
        AddJob("Alpha", 0);
        AddJob("Beta", 1);
        AddJob("Gamma", 0);
        Group("Work", {"Gamma", "Alpha"});
        Group("Home", {"Beta"});
        m_settings.m_ProgOptions.m_bShowSystemGroups = show;
        Start();
        std::vector<std::string> expected = {"All Jobs +", "  Alpha", "  Beta", "  Gamma"};
        if (show)
            expected.insert(expected.end(), {"Backup Jobs", "  Beta"});
        expected.insert(expected.end(), {"Home", "  Beta"});
        if (show)
            expected.insert(expected.end(), {"Sync Jobs", "  Alpha", "  Gamma"});
        expected.insert(expected.end(), {"Work", "  Alpha", "  Gamma"});
        EXPECT_EQ(expected, Outline()) << show;

        NER::CNerIconImageList& icons = View()->GetIcons();
        EXPECT_EQ(icons.GetIndexForKey(NER::kKrIconAllJobs), Image(GroupNode("All Jobs")));
        EXPECT_EQ(NER::kKrIconAllJobs, View()->GetGroupIcon(GroupNode("All Jobs")));
        if (show) {
            EXPECT_EQ(icons.GetIndexForKey(NER::kKrIconSyncJobs), Image(GroupNode("Sync Jobs")));
            EXPECT_EQ(icons.GetIndexForKey(NER::kKrIconBackupJobs), Image(GroupNode("Backup Jobs")));
        } else {
            EXPECT_EQ(nullptr, GroupNode("Sync Jobs"));
            EXPECT_EQ(nullptr, GroupNode("Backup Jobs"));
        }
        // Two user groups without stored icons: the first two, one each; the image is the number.
        const std::set<int> userIcons = {Image(GroupNode("Work")), Image(GroupNode("Home"))};
        EXPECT_EQ((std::set<int>{0, 1}), userIcons) << show;
        EXPECT_EQ(View()->GetGroupIcon(GroupNode("Work")), Image(GroupNode("Work")));
        for (int i = 0; i < NER::kKrUserGroupIconCount; ++i)
            EXPECT_EQ(i < 2 ? 1 : 0, View()->GetIconUse(i)) << i;
        // A job node shows its state icon wherever it is.
        const int jobImage =
            icons.GetIndexForKey(NER::KrGetJobStateIconId(m_settings.FindJobByName(u"Beta")));
        EXPECT_EQ(jobImage, Image(JobNode("Home", "Beta")));
        EXPECT_EQ(jobImage, Image(JobNode("All Jobs", "Beta")));
        // The build wrote no group information: only expansions by the user and changes do.
        DWORD value = 0;
        EXPECT_FALSE(ReadGroupValue("Work", u"IconIndex", value));
        // Notifications for a hidden system group change nothing and report nothing.
        if (!show) {
            AssertTexts().clear();
            NER::CJobGroup* pSync = m_settings.FindGroupByType(NER::KR_GROUP_SYNC_JOBS);
            m_settings.RemoveJobFromGroup(pSync, m_settings.FindJobByName(u"Alpha"));
            m_settings.AddJobToGroup(pSync, m_settings.FindJobByName(u"Alpha"));
            EXPECT_EQ(expected, Outline());
            EXPECT_TRUE(AssertTexts().empty());
        }
        Stop();
        m_settings.DeleteAllJobs();
        jobstest::AddSystemGroups(m_settings);
    }
}

TEST_F(JobTreeView, StoredGroupInformationIsReadBackAndBadIconNumbersTakeTheLeastUsedIcon) {
    struct Case {
        const char* what;
        bool stored;
        DWORD icon;
        int expected;
    } cases[] = {
        {"none stored", false, 0, 0},       {"a middle one", true, 7, 7}, {"the last one", true, 14, 14},
        {"one past the last", true, 15, 0}, {"far past", true, 1000, 0},  {"negative", true, 0xFFFFFFFFu, 0},
    };
    for (const Case& c : cases) {
        AddJob("Alpha");
        Group("Work", {"Alpha"});
        NER::CJobTreeView::DeleteGroupInfo(u"Work");
        if (c.stored)
            WriteGroupValue("Work", u"IconIndex", c.icon);
        Start();
        HTREEITEM work = GroupNode("Work");
        EXPECT_EQ(c.expected, View()->GetGroupIcon(work)) << c.what;
        EXPECT_EQ(c.expected, Image(work)) << c.what;
        EXPECT_EQ(1, View()->GetIconUse(c.expected)) << c.what;
        Stop();
        // Deleting every job removes every group too.
        m_settings.DeleteAllJobs();
        jobstest::AddSystemGroups(m_settings);
    }

    // The expanded flags: stored ones win over All Jobs' default.
    AddJob("Alpha");
    Group("Work", {"Alpha"});
    Group("Home", {"Alpha"});
    WriteGroupValue("All Jobs", u"IsExpanded", 0);
    WriteGroupValue("Work", u"IsExpanded", 1);
    NER::CJobTreeView::DeleteGroupInfo(u"Home");
    // Only made: a current job would open its group to show its node.
    Create();
    Settle();
    EXPECT_EQ((std::vector<std::string>{"All Jobs", "  Alpha", "Home", "  Alpha", "Work +", "  Alpha"}),
              Outline());

    // The user's expansion writes both values; a new group writes its own; a rename moves the
    // key; a removal deletes it.
    NMTREEVIEWW nm{};
    nm.hdr.hwndFrom = View()->GetTree().m_ctrlTree.m_hWnd;
    nm.hdr.code = TVN_ITEMEXPANDEDW;
    nm.itemNew.hItem = GroupNode("Home");
    nm.itemNew.state = TVIS_EXPANDED;
    ::SendMessageW(View()->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm));
    DWORD icon = 99, expanded = 99;
    ASSERT_TRUE(ReadGroupValue("Home", u"IconIndex", icon));
    ASSERT_TRUE(ReadGroupValue("Home", u"IsExpanded", expanded));
    EXPECT_EQ(static_cast<DWORD>(View()->GetGroupIcon(GroupNode("Home"))), icon);
    EXPECT_EQ(1u, expanded);

    Group("Later", {});
    ASSERT_TRUE(ReadGroupValue("Later", u"IconIndex", icon));
    ASSERT_TRUE(ReadGroupValue("Later", u"IsExpanded", expanded));
    EXPECT_EQ(2u, icon);
    EXPECT_EQ(0u, expanded);

    ASSERT_TRUE(m_settings.RenameGroup(u"Later", u"Renamed"));
    EXPECT_FALSE(ReadGroupValue("Later", u"IconIndex", icon));
    ASSERT_TRUE(ReadGroupValue("Renamed", u"IconIndex", icon));
    EXPECT_EQ(2u, icon);
    EXPECT_EQ(2, View()->GetGroupIcon(GroupNode("Renamed")));

    ASSERT_TRUE(m_settings.RemoveGroup(u"Renamed"));
    EXPECT_FALSE(ReadGroupValue("Renamed", u"IconIndex", icon));
    EXPECT_EQ(0, View()->GetIconUse(2));
    EXPECT_EQ(nullptr, GroupNode("Renamed"));
}

TEST_F(JobTreeView, TheSixteenthUserGroupSharesTheLowestOfTheLeastUsedIcons) {
    Start();
    for (int i = 1; i <= 16; ++i)
        Group(("G" + std::string(i < 10 ? "0" : "") + std::to_string(i)).c_str(), {});
    for (int i = 1; i <= 15; ++i) {
        const std::string name = "G" + std::string(i < 10 ? "0" : "") + std::to_string(i);
        EXPECT_EQ(i - 1, View()->GetGroupIcon(GroupNode(name.c_str()))) << name;
    }
    EXPECT_EQ(0, View()->GetGroupIcon(GroupNode("G16")));
    EXPECT_EQ(2, View()->GetIconUse(0));
    // A removed group frees its icon for the next one.
    ASSERT_TRUE(m_settings.RemoveGroup(u"G04"));
    EXPECT_EQ(0, View()->GetIconUse(3));
    Group("G17", {});
    EXPECT_EQ(3, View()->GetGroupIcon(GroupNode("G17")));
}

TEST_F(JobTreeView, TheSelectionNeverMixesGroupsWithJobsAndKeepsTheFirstOfSeveralGroups) {
    AddJob("Alpha");
    AddJob("Beta");
    Group("Work", {"Alpha", "Beta"});
    Group("Home", {"Beta"});
    Start();
    struct Case {
        const char* what;
        std::vector<std::string> marks;
        std::vector<std::string> names;
        std::set<std::string> after;
    } cases[] = {
        {"jobs of two groups", {"Work/Alpha", "Home/Beta"}, {"Beta", "Alpha"}, {"Work/Alpha", "Home/Beta"}},
        {"a group with a job: the group goes", {"Work", "Work/Alpha"}, {"Alpha"}, {"Work/Alpha"}},
        {"groups alone: the first stays", {"Work", "Home", "All Jobs"}, {}, {"All Jobs"}},
        {"one job twice: its name once",
         {"All Jobs/Alpha", "Work/Alpha"},
         {"Alpha"},
         {"All Jobs/Alpha", "Work/Alpha"}},
        {"nothing", {}, {}, {}},
    };
    for (const Case& c : cases) {
        Tree().Expand(GroupNode("Work"), TVE_EXPAND);
        Tree().Expand(GroupNode("Home"), TVE_EXPAND);
        m_settings.m_lstSelectedJobs.AddTail(u"stale");
        View()->GetTree().ClearMarks();
        for (const std::string& m : c.marks)
            View()->GetTree().MarkItem(Node(m), true, false);
        EXPECT_EQ(0, Notify(TVN_SELCHANGEDW, nullptr)) << c.what;
        EXPECT_EQ(c.names, SelectedNames()) << c.what;
        EXPECT_EQ(c.after, Marked()) << c.what;
    }

    // Space adds the caret's node and applies the rule: a marked group goes.
    View()->GetTree().ClearMarks();
    View()->GetTree().MarkItem(Node("Home"), true, false);
    Tree().SelectItem(Node("Work/Beta"));
    EXPECT_EQ(1, Key(VK_SPACE));
    EXPECT_EQ((std::set<std::string>{"Work/Beta"}), Marked());
    EXPECT_EQ((std::vector<std::string>{"Beta"}), SelectedNames());
    EXPECT_EQ(0, Key(VK_DOWN));
}

TEST_F(JobTreeView, ClicksAndEnterMakeANodeCurrentAndCtrlOrShiftClicksOnlySelect) {
    AddJob("Alpha");
    AddJob("Beta");
    Group("Work", {"Alpha", "Beta"});
    Group("Home", {"Beta"});
    Start();
    Tree().Expand(GroupNode("Work"), TVE_EXPAND);
    Tree().Expand(GroupNode("Home"), TVE_EXPAND);
    Settle();

    Click(Node("Work/Alpha"));
    EXPECT_EQ("Work/Alpha", Current());
    EXPECT_EQ(JobNode("Work", "Alpha"), View()->GetCurrentNode());
    EXPECT_EQ(1, View()->GetTree().GetItemCustomState(JobNode("Work", "Alpha")));

    // The plain click made Alpha current, which leaves it out of the marks; Ctrl-clicks only mark.
    Click(Node("Home/Beta"), VK_CONTROL);
    EXPECT_EQ("Work/Alpha", Current());
    EXPECT_EQ((std::set<std::string>{"Home/Beta"}), Marked());
    Click(Node("Work/Alpha"), VK_CONTROL);
    EXPECT_EQ("Work/Alpha", Current());
    EXPECT_EQ((std::set<std::string>{"Work/Alpha", "Home/Beta"}), Marked());
    EXPECT_EQ((std::vector<std::string>{"Beta", "Alpha"}), SelectedNames());
    // A group Ctrl-clicked into the jobs' marks is taken out again.
    Click(Node("Work"), VK_CONTROL);
    EXPECT_EQ((std::set<std::string>{"Work/Alpha", "Home/Beta"}), Marked());
    EXPECT_EQ("Work/Alpha", Current());

    Click(Node("Home"));
    EXPECT_EQ("Home/", Current());
    EXPECT_EQ(0, View()->GetTree().GetItemCustomState(JobNode("Work", "Alpha")));
    EXPECT_EQ(1, View()->GetTree().GetItemCustomState(GroupNode("Home")));

    Tree().SelectItem(Node("Home/Beta"));
    Notify(NM_RETURN, nullptr);
    EXPECT_EQ("Home/Beta", Current());
    EXPECT_EQ(JobNode("Home", "Beta"), View()->GetCurrentNode());
}

TEST_F(JobTreeView, TheCurrentJobIsMarkedUnderItsGroupOrElseUnderAllJobs) {
    AddJob("Alpha");
    AddJob("Beta");
    Group("Work", {"Alpha", "Beta"});
    Group("Home", {"Beta"});
    Start();
    struct Case {
        const char* job;
        const char* group;
        std::string node;
    } cases[] = {
        {"Beta", "Home", "Home/Beta"},
        {"Beta", "", "All Jobs/Beta"},
        {"", "Work", "Work"},
        {"Alpha", "Home", "All Jobs/Alpha"}, // not a member of Home: its last node
    };
    HTREEITEM before = nullptr;
    for (const Case& c : cases) {
        View()->GetTree().MarkItem(Node("Work/Alpha"), true, false);
        m_settings.SetCurrentJobAndGroup(jobstest::W(c.job), jobstest::W(c.group));
        HTREEITEM target = View()->GetCurrentNode();
        ASSERT_NE(nullptr, target) << c.node;
        if (std::string(c.job) == "Alpha")
            EXPECT_EQ(View()->GetFirstNode(u"Alpha") != target, true) << "the last node, not the first";
        else
            EXPECT_EQ(c.node, PathOf(target));
        EXPECT_EQ(target, Tree().GetSelectedItem()) << c.node;
        EXPECT_EQ(target, View()->GetTree().m_hClickedItem) << c.node;
        EXPECT_EQ(1, View()->GetTree().GetItemCustomState(target)) << c.node;
        if (before != nullptr && before != target)
            EXPECT_EQ(0, View()->GetTree().GetItemCustomState(before)) << c.node;
        EXPECT_TRUE(Marked().empty()) << "the user's marks go when another view makes a node current";
        before = target;
    }
}

// Making a group current through the tree leaves no selected row in that group's list, as the
// commands on selected jobs would otherwise reach jobs the tree no longer points at. Another
// group's list keeps its selection.
TEST_F(JobTreeView, MakingAGroupCurrentClearsTheSelectionInThatGroupsList) {
    AddJob("Alpha");
    AddJob("Beta");
    Group("Work", {"Alpha", "Beta"});
    Group("Home", {"Beta"});
    Start();
    auto listOf = [&](const char* group) {
        m_settings.SetCurrentJobAndGroup(CStringW(), jobstest::W(group));
        NER::CJobListPane* pane = m_frame->GetGroupListPane(m_settings.FindGroup(jobstest::W(group)));
        return pane != nullptr ? pane->GetView().m_hWnd : nullptr;
    };
    HWND home = listOf("Home");
    HWND work = listOf("Work");
    ASSERT_NE(nullptr, home);
    ASSERT_NE(nullptr, work);
    auto selectAll = [](HWND list) {
        LVITEMW item{};
        item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
        ::SendMessageW(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
        return static_cast<int>(::SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
    };
    ASSERT_EQ(2, selectAll(work));
    ASSERT_EQ(1, selectAll(home));

    m_settings.SetCurrentJobAndGroup(CStringW(), u"Work");

    EXPECT_EQ(GroupNode("Work"), View()->GetCurrentNode());
    EXPECT_EQ(0, ::SendMessageW(work, LVM_GETSELECTEDCOUNT, 0, 0));
    EXPECT_EQ(-1, ::SendMessageW(work, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
    EXPECT_EQ(1, ::SendMessageW(home, LVM_GETSELECTEDCOUNT, 0, 0)) << "only the current group's list";
}

TEST_F(JobTreeView, AJobDraggedOntoAUserGroupJoinsItAndEveryOtherDropChangesNothing) {
    testutil::MainLogFile log;
    AddJob("Alpha");
    AddJob("Gamma");
    Group("Work", {"Alpha", "Gamma"});
    Group("Home", {});
    Start();
    Tree().Expand(GroupNode("Work"), TVE_EXPAND);
    Settle();
    struct Case {
        const char* what;
        std::string target; // "" for the space under the last row
        bool joinsHome;
        size_t saves;
    } cases[] = {
        {"a user group it is not in", "Home", true, 1},
        {"a user group it is in: nothing added, still saved", "Work", false, 1},
        {"All Jobs", "All Jobs", false, 0},
        {"a job node", "Work/Gamma", false, 0},
        {"empty space", "", false, 0},
    };
    for (const Case& c : cases) {
        NER::CJobGroup* pHome = m_settings.FindGroup(u"Home");
        if (pHome->JobsInGroup.Contains(u"Alpha"))
            m_settings.RemoveJobFromGroup(pHome, m_settings.FindJobByName(u"Alpha"));
        const std::string logBefore = log.Text();
        const std::vector<std::string> outlineBefore = Outline();
        EXPECT_EQ(1, BeginDrag(JobNode("All Jobs", "Alpha"))) << c.what;
        EXPECT_TRUE(View()->IsDragging()) << c.what;
        EXPECT_EQ(View()->m_hWnd, ::GetCapture()) << c.what;
        DropOn(c.target.empty() ? nullptr : Node(c.target));
        EXPECT_FALSE(View()->IsDragging()) << c.what;
        EXPECT_NE(View()->m_hWnd, ::GetCapture()) << c.what;
        EXPECT_EQ(nullptr, Tree().GetDropHilightItem()) << c.what;
        EXPECT_EQ(c.joinsHome, m_settings.FindGroup(u"Home")->JobsInGroup.Contains(u"Alpha")) << c.what;
        EXPECT_EQ(c.joinsHome, JobNode("Home", "Alpha") != nullptr) << c.what;
        // Dragging adds: the job stays in its other groups.
        EXPECT_NE(nullptr, JobNode("Work", "Alpha")) << c.what;
        if (!c.joinsHome)
            EXPECT_EQ(outlineBefore, Outline()) << c.what;
        const std::string logged = log.Text().substr(logBefore.size());
        EXPECT_EQ(c.saves, testutil::CountOf(logged, "Job List saved: Added job Alpha to group ")) << c.what;
        EXPECT_EQ(c.saves, testutil::CountOf(logged, "Job List saved:")) << c.what;
    }
}

// A busy program reads the release after the pointer has moved on: the drop is where the button
// was let go, not where the pointer is by then.
TEST_F(JobTreeView, TheDropIsWhereTheButtonWasLetGoNotWhereThePointerIsWhenItIsRead) {
    testutil::MainLogFile log;
    AddJob("Alpha");
    Group("Home", {});
    Start();
    const POINT from = ScreenPointOf(JobNode("All Jobs", "Alpha"));
    const POINT to = ScreenPointOf(GroupNode("Home"));
    m_backend.AdvanceClock(1000);
    m_backend.MouseMove(from.x, from.y);
    m_backend.MouseButton(NER::gui::NerMouseButton::Left, true);
    Pump();
    m_backend.MouseMove(from.x, from.y + 8);
    Pump();
    ASSERT_TRUE(View()->IsDragging());
    m_backend.MouseMove(to.x, to.y);
    Pump();
    m_backend.MouseButton(NER::gui::NerMouseButton::Left, false);
    m_backend.MouseMove(1270, 1015);
    Pump();
    EXPECT_FALSE(View()->IsDragging());
    EXPECT_TRUE(m_settings.FindGroup(u"Home")->JobsInGroup.Contains(u"Alpha"));
    EXPECT_EQ(1u, testutil::CountOf(log.Text(), "Job List saved: Added job Alpha to group Home\n"));
}

// The drag as a person makes it: pressed on a job, moved onto a user group, let go there.
TEST_F(JobTreeView, AJobPressedMovedAndLetGoOverAUserGroupJoinsIt) {
    testutil::MainLogFile log;
    AddJob("Alpha");
    AddJob("Gamma");
    Group("Home", {"Gamma"});
    Start();
    const POINT from = ScreenPointOf(JobNode("All Jobs", "Alpha"));
    const POINT to = ScreenPointOf(GroupNode("Home"));
    m_backend.AdvanceClock(1000);
    m_backend.MouseMove(from.x, from.y);
    m_backend.MouseButton(NER::gui::NerMouseButton::Left, true);
    Pump();
    m_backend.MouseMove(from.x, from.y + 8);
    Pump();
    EXPECT_TRUE(View()->IsDragging());
    EXPECT_EQ(View()->m_hWnd, ::GetCapture());
    m_backend.MouseMove(to.x, to.y);
    Pump();
    EXPECT_EQ(GroupNode("Home"), Tree().GetDropHilightItem());
    m_backend.MouseButton(NER::gui::NerMouseButton::Left, false);
    Pump();
    EXPECT_FALSE(View()->IsDragging());
    EXPECT_EQ(nullptr, Tree().GetDropHilightItem());
    EXPECT_TRUE(m_settings.FindGroup(u"Home")->JobsInGroup.Contains(u"Alpha"));
    EXPECT_NE(nullptr, JobNode("Home", "Alpha"));
    EXPECT_EQ(1u, testutil::CountOf(log.Text(), "Job List saved: Added job Alpha to group Home\n"));
}

TEST_F(JobTreeView, APolicyABusyJobOrAGroupNodeStartsNoDrag) {
    testutil::MainLogFile log;
    AddJob("Alpha");
    AddJob("Busy");
    Group("Work", {"Alpha"});
    Start();
    m_settings.SetJobRunState(m_settings.FindJobByName(u"Busy"), NER::RUN_state_analyze_running, 0);
    struct Case {
        const char* what;
        std::string node;
        bool policy;
        size_t logged;
    } cases[] = {
        {"the policy", "All Jobs/Alpha", true, 1},
        {"a busy job", "All Jobs/Busy", false, 0},
        {"a group node", "Work", false, 0},
    };
    for (const Case& c : cases) {
        SetMachinePolicy(u"NoJobListEdit", c.policy);
        const std::string logBefore = log.Text();
        EXPECT_EQ(0, BeginDrag(Node(c.node))) << c.what;
        EXPECT_FALSE(View()->IsDragging()) << c.what;
        EXPECT_NE(View()->m_hWnd, ::GetCapture()) << c.what;
        const std::string logged = log.Text().substr(logBefore.size());
        EXPECT_EQ(c.logged, testutil::CountOf(logged, "Begin Job Drag prohibited by NoJobListEdit policy\n"))
            << c.what;
    }
    SetMachinePolicy(u"NoJobListEdit", false);
    m_settings.SetJobRunState(m_settings.FindJobByName(u"Busy"), NER::RUN_state_not_analyzed, 0);
}

TEST_F(JobTreeView, ALostCaptureEndsTheDragWithoutADrop) {
    testutil::MainLogFile log;
    AddJob("Alpha");
    Group("Home", {});
    Start();
    ASSERT_EQ(1, BeginDrag(JobNode("All Jobs", "Alpha")));
    ASSERT_TRUE(View()->IsDragging());
    // Another window takes the mouse before the button is let go over the view.
    ::SetCapture(m_frame->m_hWnd);
    Pump();
    EXPECT_FALSE(View()->IsDragging());
    ::ReleaseCapture();
    const std::string logBefore = log.Text();
    DropOn(GroupNode("Home"));
    EXPECT_FALSE(m_settings.FindGroup(u"Home")->JobsInGroup.Contains(u"Alpha"));
    EXPECT_EQ(nullptr, JobNode("Home", "Alpha"));
    EXPECT_EQ(0u, testutil::CountOf(log.Text().substr(logBefore.size()), "Job List saved:"));
}

TEST_F(JobTreeView, EveryPopupCommandTheTreeDoesNotTakeGoesOnToTheMainWindow) {
    testutil::MainLogFile log;
    AddJob("Alpha");
    Start();
    CMainFrameV10::SetMessageMapHookForTesting(&RecordCommand);
    // Pause, Options, Remove from Group, Export Group, Exit, an Advanced entry, and the six the
    // tree always passed on.
    for (UINT id :
         {905u, 32517u, 32525u, 32511u, 57665u, 902u, 32522u, 901u, 907u, 911u, 906u, 32505u, 32518u}) {
        ForwardedIds().clear();
        ::SendMessageW(View()->m_hWnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        EXPECT_EQ((std::vector<UINT>{id}), ForwardedIds()) << id;
    }
    // The group entries are the tree's own; a control's notice is not a command.
    ForwardedIds().clear();
    const std::string logBefore = log.Text();
    ::SendMessageW(View()->m_hWnd, WM_COMMAND, MAKEWPARAM(32560, 0), 0);
    ::SendMessageW(View()->m_hWnd, WM_COMMAND, MAKEWPARAM(905, 0x300),
                   reinterpret_cast<LPARAM>(View()->GetTree().m_hWnd));
    EXPECT_TRUE(ForwardedIds().empty());
    EXPECT_EQ(1u, testutil::CountOf(log.Text().substr(logBefore.size()), "Command: Add Job to Group\n"));
}

// The context menu makes the node under the pointer current without touching the marks, and
// opens the Group menu for a group, else the Job menu over the marked jobs.
TEST_F(JobTreeView, TheContextMenuMakesItsNodeCurrentKeepsTheMarksAndChoosesItsMenu) {
    AddJob("Alpha");
    AddJob("Beta");
    Group("Work", {"Alpha", "Beta"});
    Start();
    Tree().Expand(GroupNode("Work"), TVE_EXPAND);
    Settle();
    struct Case {
        const char* what;
        std::vector<std::string> marks;
        std::string at; // the node under the pointer; "" the keyboard's menu on the caret
        std::string current;
        std::vector<std::string> names; // the Job menu's jobs; none for the Group menu
    } cases[] = {
        {"a job of two marked", {"Work/Alpha", "Work/Beta"}, "Work/Beta", "Work/Beta", {"Alpha", "Beta"}},
        {"a group", {"Work"}, "Work", "Work/", {}},
        {"the keyboard's, on the caret", {"All Jobs/Beta"}, "", "All Jobs/Beta", {"Beta"}},
    };
    for (const Case& c : cases) {
        Tree().SelectItem(Node("All Jobs/Beta"));
        m_settings.SetCurrentJobAndGroup(u"Alpha", u"All Jobs");
        View()->GetTree().ClearMarks();
        for (const std::string& m : c.marks)
            View()->GetTree().MarkItem(Node(m), true, false);
        if (c.at.empty())
            Tree().SelectItem(Node("All Jobs/Beta"));
        g_menus = 0;
        HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &EndEveryMenu, nullptr, ::NerPlatformThreadId());
        ASSERT_NE(nullptr, hook);
        PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
        const POINT pt = c.at.empty() ? POINT{-1, -1} : ScreenPointOf(Node(c.at));
        ::SendMessageW(View()->m_hWnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(Tree().m_hWnd),
                       MAKELPARAM(static_cast<WORD>(pt.x), static_cast<WORD>(pt.y)));
        UnhookWindowsHookEx(hook);
        Pump();
        EXPECT_EQ(1, g_menus) << c.what;
        EXPECT_EQ(c.current, Current()) << c.what;
        std::set<std::string> marks(c.marks.begin(), c.marks.end());
        EXPECT_EQ(marks, Marked()) << c.what;
        EXPECT_EQ(c.names, SelectedNames()) << c.what;
    }
}

// The pixels of the frame's surface as it shows now.
std::vector<uint32_t> FramePixels(NER::gui::CNerHeadlessBackend& backend, HWND frame) {
    RECT want{};
    ::GetWindowRect(frame, &want);
    for (NER::gui::NerSurfaceId id : backend.GetSurfaceIds()) {
        NER::gui::NerSurfacePixels px;
        if (!NER::gui::NerGuiGetSurfacePixels(id, px) || px.width != want.right - want.left ||
            px.height != want.bottom - want.top)
            continue;
        NER::gui::NerSurfacePixelsLock hold;
        std::vector<uint32_t> out;
        for (int y = 0; y < px.height; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
            out.insert(out.end(), row, row + px.width);
        }
        return out;
    }
    return {};
}

// A job's new state shows on the screen in every group: its nodes take the state's icon and are
// painted again.
TEST_F(JobTreeView, AJobsNewStateShowsItsIconOnEveryNode) {
    AddJob("Alpha");
    AddJob("Beta");
    Group("Work", {"Beta"});
    Start();
    Tree().Expand(GroupNode("Work"), TVE_EXPAND);
    Settle();
    CSyncJobFromList* beta = m_settings.FindJobByName(u"Beta");
    const int idle = Image(JobNode("Work", "Beta"));
    const std::vector<uint32_t> before = FramePixels(m_backend, m_frame->m_hWnd);
    ASSERT_FALSE(before.empty());
    m_settings.SetJobRunState(beta, NER::RUN_state_analyze_running, 0);
    Settle();
    const int running = View()->GetIcons().GetIndexForKey(NER::KrGetJobStateIconId(beta));
    ASSERT_NE(idle, running);
    EXPECT_EQ(running, Image(JobNode("Work", "Beta")));
    EXPECT_EQ(running, Image(JobNode("All Jobs", "Beta")));
    EXPECT_TRUE(before != FramePixels(m_backend, m_frame->m_hWnd)) << "the new icon was not painted";
    m_settings.SetJobRunState(beta, NER::RUN_state_not_analyzed, 0);
    Settle();
    EXPECT_TRUE(before == FramePixels(m_backend, m_frame->m_hWnd)) << "the idle icon painted back";
}

TEST_F(JobTreeView, AJobInThreeGroupsIsRenamedAndRemovedInAllThree) {
    AddJob("Alpha");
    AddJob("Beta");
    Group("Work", {"Alpha", "Beta"});
    Group("Home", {"Alpha"});
    Start();
    std::vector<HTREEITEM> nodes;
    ASSERT_TRUE(View()->GetNodesOfName(u"Alpha", nodes));
    EXPECT_EQ(3u, nodes.size());

    CStringW sErr;
    ASSERT_TRUE(m_settings.RenameJob(m_settings.FindJobByName(u"Alpha"), u"Zeta", sErr));
    Settle();
    EXPECT_FALSE(View()->GetNodesOfName(u"Alpha", nodes));
    ASSERT_TRUE(View()->GetNodesOfName(u"Zeta", nodes));
    EXPECT_EQ(3u, nodes.size());
    EXPECT_EQ((std::vector<std::string>{"All Jobs +", "  Beta", "  Zeta", "Home", "  Zeta", "Work", "  Beta",
                                        "  Zeta"}),
              Outline());

    ASSERT_TRUE(
        m_settings.RemoveJobFromGroup(m_settings.FindGroup(u"Work"), m_settings.FindJobByName(u"Zeta")));
    ASSERT_TRUE(View()->GetNodesOfName(u"Zeta", nodes));
    EXPECT_EQ(2u, nodes.size());
    EXPECT_EQ(nullptr, JobNode("Work", "Zeta"));

    AssertTexts().clear();
    ASSERT_TRUE(m_settings.RemoveJob(m_settings.FindJobByName(u"Zeta")));
    EXPECT_FALSE(View()->GetNodesOfName(u"Zeta", nodes));
    EXPECT_EQ((std::vector<std::string>{"All Jobs +", "  Beta", "Home", "Work", "  Beta"}), Outline());
    EXPECT_TRUE(AssertTexts().empty());
}

TEST_F(JobTreeView, ABurstOfChangesPostsOneResort) {
    AddJob("Alpha");
    AddJob("Beta");
    Start();
    m_settings.m_ProgOptions.m_bSortJobNamesByAlpha = false;
    auto countResorts = [&] {
        int n = 0;
        MSG msg;
        while (::PeekMessageW(&msg, View()->m_hWnd, NER::kKrJobTreeResortMsg, NER::kKrJobTreeResortMsg,
                              PM_REMOVE)) {
            ++n;
            ::DispatchMessageW(&msg);
        }
        return n;
    };
    EXPECT_EQ(0, countResorts());
    Group("Zulu", {"Beta", "Alpha"});
    Group("Echo", {"Alpha"});
    m_settings.MoveJob(m_settings.FindJobByName(u"Beta"), m_settings.FindJobByName(u"Alpha"));
    EXPECT_TRUE(View()->IsResortPending());
    EXPECT_EQ(1, countResorts());
    EXPECT_FALSE(View()->IsResortPending());
    // Without the sort by name the jobs follow the job list; groups compare equal.
    EXPECT_EQ((std::vector<std::string>{"All Jobs +", "  Beta", "  Alpha", "Zulu", "  Beta", "  Alpha",
                                        "Echo", "  Alpha"}),
              Outline());
    m_settings.MoveJob(m_settings.FindJobByName(u"Beta"), nullptr);
    EXPECT_EQ(1, countResorts());
    EXPECT_EQ((std::vector<std::string>{"All Jobs +", "  Alpha", "  Beta", "Zulu", "  Alpha", "  Beta",
                                        "Echo", "  Alpha"}),
              Outline());
}

// The view's element tree against a fixture: a window-backed table pane whose only row hosts a
// tree-list control of the view's kind.
TEST_F(JobTreeView, TheViewsElementTreeEqualsAFixtureTreeHostingOneTreeList) {
    AddJob("Alpha");
    Start();
    // The fixture is placed where the view is: under a spacer of the view's top, as wide as it.
    const CNerUIRect placed = View()->GetRect();
    auto* fixture = new NER::CNerUITablePaneWnd();
    fixture->AddRef();
    CNoHandler none;
    fixture->OnEvent(new CNer1ArgEventHandlerT<CNoHandler, CNerUIEvent&>(&none, &CNoHandler::WithEvent));
    NER::CTreeListViewCtrl fixtureTree;
    // A page of a selector, as the view is one of the job view selector.
    auto* pages = new NER::CNerUISelectorPane();
    auto* root = new NER::CNerUITablePane();
    root->GetTableBuilder().AddRow(new NER::CNerUITablePane()).FillWidth().AddRow(pages).FillBoth().Done();
    root->SetRowSize(0, placed.top);
    pages->AddPage(fixture);
    auto* host = new CPageWindow();
    host->AddRef();
    host->GetRootPane()->AddPage(root);
    RECT r{0, 0, placed.right - placed.left, placed.bottom};
    ASSERT_NE(nullptr, host->Create(nullptr, &r, u"fixture", WS_POPUP | WS_VISIBLE));
    Settle();
    RECT zero{0, 0, 0, 0};
    ASSERT_NE(nullptr,
              fixtureTree.Create(fixture->m_hWnd, &zero, nullptr,
                                 WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0x4A54));
    fixture->GetTableBuilder().AddRow(new NER::CNerUINativeHost(fixtureTree.m_hWnd)).FillBoth().Done();
    Settle();
    const std::string expected =
        NER::gui::test::NumberDumpedWindowHandles(jobstest::Utf8(fixture->DumpHtml()));
    const std::string actual = NER::gui::test::NumberDumpedWindowHandles(jobstest::Utf8(View()->DumpHtml()));
    EXPECT_EQ(expected, actual);
    ::DestroyWindow(host->m_hWnd);
    Pump();
    host->Release();
    fixture->Release();
}

// ---- the context menus over the process's job list, which the menus read ------------------------

// The tree over the process's job list, so that its popups show what the menus build from it; the
// list is emptied before and after, in a private profile of its own.
class JobTreeMenus : public JobTreeView {
protected:
    JobTreeMenus() : JobTreeView(NER::KrSettings()) {}
    void SetUp() override {
        ResetProcessList();
        JobTreeView::SetUp();
        m_settings.m_sJobListFile = jobstest::W(m_profile.Path("jobs.tic"));
    }
    void TearDown() override {
        JobTreeView::TearDown();
        ResetProcessList();
    }

    // The node's own popup as a right click on it opens it: the node marked alone.
    std::vector<std::string> MenuOf(const std::string& node) {
        View()->GetTree().ClearMarks();
        View()->GetTree().MarkItem(Node(node), true, false);
        return ContextMenuOf(View()->m_hWnd, ScreenPointOf(Node(node)));
    }
};

const std::vector<std::string> kUserGroupMenu = {
    "901|Analyze|Alt+A, F5|130|",
    "907|Synchronize|Alt+S, F7|170|",
    "911|Analyze and Sync|Alt+Y, F9|275|",
    "906|Clear|ESC|181|off",
    "905|Pause|Alt+Z|165|off",
    "-",
    "32505|Delete|Alt+D, DEL||",
    "32518|Rename...|F2||",
    "32511|Export Group|||",
    "-",
    "57665|Exit|Alt+X||",
};

// The Job menu of one idle job without Exit; the Groups popup's group entries and Remove from
// Group follow from where the job was clicked.
std::vector<std::string> IdleJobMenu(const std::vector<std::string>& groupEntries, bool removeFromGroup) {
    std::vector<std::string> menu = {
        "-",
        "901|Analyze|Alt+A, F5|130|",
        "907|Synchronize|Alt+S, F7|170|off",
        "911|Analyze and Sync|Alt+Y, F9|275|",
        "906|Clear|ESC|181|off",
        "905|Pause|Alt+Z|165|off",
        "-",
        "32517|Options...|Alt+O|221|",
        "32515|Logs on Left Side|Alt+L||",
        "32516|Logs on Right Side|Alt+R||",
        "-",
        ">Groups|",
        "  32609|(In Groups)|||",
        "  -",
    };
    for (const std::string& entry : groupEntries)
        menu.push_back("  " + entry);
    if (removeFromGroup)
        menu.push_back("32525|Remove from Group|||");
    const std::vector<std::string> rest = {
        "-",
        "32514|New|Alt+N|218|",
        "32505|Delete|Alt+D, DEL||",
        "32518|Rename...|F2||",
        "32503|Clone...|Alt+C||",
        "-",
        ">Advanced|",
        "  32522|Swap Job Sides|Alt+W||",
        "  32519|Save as Template...|||",
        "  -",
        "  903|Analyze: Compare CheckSums (slow)|Alt+M||",
        "  902|Analyze: Compare Bodies (very slow)|Alt+B||",
        "  32513|List of Changes|Alt+I||",
        "  -",
        "  32508|Delete State Files|||",
        "  32507|Delete Recycled && History Folders|||",
        "  32506|Delete _krdata_ Folders|||",
        "  32502|Cleanup Recycled && History Folders|||",
    };
    menu.insert(menu.end(), rest.begin(), rest.end());
    return menu;
}

TEST_F(JobTreeMenus, AUserGroupASystemGroupAndAJobEachOpenTheirOwnMenu) {
    AddJob("Alpha");
    AddJob("Beta");
    Group("Work", {"Alpha", "Beta"});
    Group("Home", {});
    m_settings.m_ProgOptions.m_bShowSystemGroups = true;
    Start();
    Tree().Expand(GroupNode("Work"), TVE_EXPAND);
    Settle();
    std::vector<std::string> systemGroupMenu = kUserGroupMenu;
    for (std::string& line : systemGroupMenu)
        if (line.rfind("32505|", 0) == 0 || line.rfind("32518|", 0) == 0 || line.rfind("32511|", 0) == 0)
            line += "off";
    // Backup Jobs holds no job: nothing of it runs.
    const std::vector<std::string> emptySystemGroupMenu = {
        "901|Analyze|Alt+A, F5|130|off",
        "907|Synchronize|Alt+S, F7|170|off",
        "911|Analyze and Sync|Alt+Y, F9|275|off",
        "906|Clear|ESC|181|off",
        "905|Pause|Alt+Z|165|off",
        "-",
        "32505|Delete|Alt+D, DEL||off",
        "32518|Rename...|F2||off",
        "32511|Export Group|||off",
        "-",
        "57665|Exit|Alt+X||",
    };
    struct Case {
        const char* what;
        std::string node;
        std::vector<std::string> menu;
        std::string current;
    } cases[] = {
        {"a user group", "Work", kUserGroupMenu, "Work/"},
        {"a system group", "All Jobs", systemGroupMenu, "All Jobs/"},
        {"an empty system group", "Backup Jobs", emptySystemGroupMenu, "Backup Jobs/"},
        {"a job of a user group: its group checked, and Remove from Group", "Work/Alpha",
         IdleJobMenu({"#|Work|||checked", "#|Home|||"}, true), "Work/Alpha"},
        {"a job of All Jobs: no Remove from Group", "All Jobs/Beta",
         IdleJobMenu({"#|Work|||checked", "#|Home|||"}, false), "All Jobs/Beta"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> menu = MenuOf(c.node);
        EXPECT_EQ(WithGroupIdsAsHash(c.menu), WithGroupIdsAsHash(menu)) << c.what;
        EXPECT_EQ(c.current, Current()) << c.what;
    }
}

TEST_F(JobTreeMenus, AGroupEntryOfTheTreesMenuPutsTheMarkedJobsIntoTheGroupAndSaves) {
    testutil::MainLogFile log;
    AddJob("Alpha");
    AddJob("Beta");
    Group("Home", {});
    Group("Work", {"Alpha"});
    Start();
    struct Case {
        const char* what;
        std::vector<std::string> entries; // the Groups popup's entries as the menu opens
        bool inHome;                      // after the Home entry is chosen
    } cases[] = {
        // Alpha is in Work and Beta is not: that entry is greyed.
        {"chosen once: both join", {"  #|Home|||", "  #|Work|||off"}, true},
        {"chosen again: both leave", {"  #|Home|||checked", "  #|Work|||off"}, false},
    };
    for (const Case& c : cases) {
        View()->GetTree().ClearMarks();
        View()->GetTree().MarkItem(JobNode("All Jobs", "Alpha"), true, false);
        View()->GetTree().MarkItem(JobNode("All Jobs", "Beta"), true, false);
        const std::vector<std::string> menu =
            ContextMenuOf(View()->m_hWnd, ScreenPointOf(JobNode("All Jobs", "Beta")));
        const std::vector<std::string> seen = WithGroupIdsAsHash(menu);
        for (const std::string& entry : c.entries)
            EXPECT_NE(seen.end(), std::find(seen.begin(), seen.end(), entry)) << c.what << ": " << entry;
        const WORD homeEntry = GroupEntryId(menu, "Home");
        ASSERT_NE(0, homeEntry) << c.what;
        const std::string logBefore = log.Text();
        // What the menu sends for its chosen entry.
        ::SendMessageW(View()->m_hWnd, WM_COMMAND, MAKEWPARAM(homeEntry, 0), 0);
        Settle();
        for (const char* job : {"Alpha", "Beta"}) {
            EXPECT_EQ(c.inHome, m_settings.FindGroup(u"Home")->JobsInGroup.Contains(jobstest::W(job)))
                << c.what << " " << job;
            EXPECT_EQ(c.inHome, JobNode("Home", job) != nullptr) << c.what << " " << job;
        }
        const std::string logged = log.Text().substr(logBefore.size());
        EXPECT_EQ(1u, testutil::CountOf(logged, "Command: Add Job to Group\n")) << c.what;
        EXPECT_EQ(1u, testutil::CountOf(logged, "Job List saved: Added/Removed Jobs to Groups Home\n"))
            << c.what;
        EXPECT_EQ(1u, testutil::CountOf(logged, "Job List saved:")) << c.what;
        // The saved file holds the change: a second list loaded from it sees the same members.
        CKorvelanSettings loaded;
        loaded.m_sJobListFile = m_settings.m_sJobListFile;
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::LoadJobsGroupsOptions(loaded, false, false, eErr, sErr)) << jobstest::Utf8(sErr);
        ASSERT_NE(nullptr, loaded.FindGroup(u"Home")) << c.what;
        EXPECT_EQ(c.inHome, loaded.FindGroup(u"Home")->JobsInGroup.Contains(u"Beta")) << c.what;
        EXPECT_TRUE(loaded.FindGroup(u"Work")->JobsInGroup.Contains(u"Alpha")) << c.what;
        EXPECT_FALSE(loaded.FindGroup(u"Work")->JobsInGroup.Contains(u"Beta")) << c.what;
    }
}

} // namespace
} // namespace korvelantest
