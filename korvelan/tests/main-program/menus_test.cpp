// The main program's menus over real jobs of the process's job list: each situation (the
// selection, run states, an analysed tree, changes to sync, user groups, policies, the window
// mode, the debug switch) against the dump of the menu built for it, read back through the
// window layer's menu calls; then the group-command map the Job menu leaves, and the side menu
// without a current job.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "korvelan/tests/support/menu_dump.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/tests/support/golden.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/tests/support/coll_test_util.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/startup/engine-steps.h"
#include "synclib/startup/language.h"
#include "synclib/startup/policies.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows/system/SafeRegKey.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using korvelantest::CMainFrmStandIn;
using korvelantest::DumpMenu;
using NER::gui::test::GuiTest;

// A user group and its members; a name beginning with "*" makes a system group (all jobs).
struct GroupDef {
    // A leading "*" is a mark of this test: Arrange strips it before InsertGroup, so "*All"
    // becomes a group named "All".
    std::string m_sName;
    // Plain names that nobody checks against the job list. The member "gone" relies on this to
    // make a group whose job does not exist.
    std::vector<std::string> m_members;
};

// One row of the table: Arrange puts the state fields into the process's settings, Build reads
// menu, and the test compares the dump with the remaining fields. The rows use designated
// initializers, which must follow the order of declaration, so moving a field here means
// reordering every row that names it out of turn.
struct Situation {
    const char* what = "";
    std::vector<std::string> jobs = {};     // "<name>[:<mark>...]": busy, paused, waiting, tree, nochanges
    std::vector<std::string> selected = {}; // the job list's selection
    std::string current = {};               // "<job>/<group>", either may be empty
    std::vector<GroupDef> groups = {};
    int nNumberedGroups = 0; // more empty user groups "N01", "N02", ...
    std::vector<const char16_t*> policies = {};
    int nWindowMode = 0;
    bool bShown = false;      // the main window is visible
    bool bSwitchesOn = false; // the filters and log panes are shown
    bool bSuspended = false;  // automatic runs suspended
    // Zero and absent are separate situations: -1 deletes the registry value, while 0 and above
    // are written as they are.
    int nDebugMenu = -1;      // EnableDebugMenu, -1: absent
    // job, job+exit, job@<group>, group, all, view, tools, help, tray, side-left, side-right
    const char* menu = "job";
    // With bExact and no lines the menu has to be empty. Without it the order of the lines is not
    // checked, and entries beyond those listed pass unnoticed.
    bool bExact = false;                  // the dump equals lines; else each of lines is in the dump
    std::vector<std::string> lines = {};  // "#" for a group entry's id
    // Compared with the dump line as it is and with its "#" form, indentation included: "0|" means
    // an entry of the menu itself, "  0|" one inside a popup.
    std::vector<std::string> absent = {}; // no line of the dump begins with one of these
    // Zero is a real expectation: no group entries in the popup and an empty group-command map.
    // Leave -1 for menus other than the Job menu, since the frame's map may still hold what an
    // earlier situation put there.
    int nGroupEntries = -1;               // the Groups popup's group entries; -1: not checked
};

// The dump line with a group entry's id (32560 to 32599) written as "#".
std::string WithoutGroupId(const std::string& line) {
    // The indentation is kept, so an entry inside a popup stays distinct from one of the menu
    // itself. Separators such as "  -" have no bar and come back unchanged.
    const size_t at = line.find_first_not_of(' ');
    const size_t bar = line.find('|');
    if (at == std::string::npos || bar == std::string::npos)
        return line;
    const std::string id = line.substr(at, bar - at);
    // For a popup's title such as ">Groups|" atoi gives 0, which is outside the range, so the
    // title is returned as it is.
    const int n = std::atoi(id.c_str());
    // "  32561|H|||checked" becomes "  #|H|||checked", while "  32609|(In Groups)|||" keeps its
    // number because it lies above 32599.
    return n >= 32560 && n <= 32599 ? line.substr(0, at) + "#" + line.substr(bar) : line;
}

// The whole menu for one idle, unanalysed job without groups. "-" is a separator, ">" opens a
// popup whose entries are indented by two spaces, and in the other lines the id comes first, then
// the text and the shortcut, with the state last: empty for an open entry, "off" for a greyed one.
// The doubled "&&" is how a menu text writes one visible ampersand.
const std::vector<std::string> kIdleJobMenu = {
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
    "  0|(No groups, Click New Group to create one)|||",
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
    "-",
    "57665|Exit|Alt+X||",
};

// Expected with an empty job list and nothing selected, so the upload and export entries are open
// even when there are no jobs.
const std::vector<std::string> kTools = {
    "32703|Program Options...|Alt+P|221|",
    "-",
    "32712|Korvelan Connect Setup...||236|",
    "32713|Runner Service Setup...||226|",
    "32001|Server Advanced Options...|||",
    "-",
    "32500|Upload Accounts to Control Center|||",
    "32501|Upload Jobs to Control Center|||",
    "32509|Export All Jobs...|||",
    "32511|Export Selected Jobs|||",
    "32512|Import Job List...|||",
};

// Expected both with EnableDebugMenu absent and with the value 0; the value 2 adds a separator and
// four entries after the last line.
const std::vector<std::string> kHelp = {
    "32307|Manual|F1|227|",      "32306|FAQ||227|",      "-", "32305|Create Support Ticket...|||",
    "1104|Check for Updates|||", "32301|About...||220|",
};

// The first list is taken by value and extended as a copy, so the shared constant lists stay
// unchanged for the other situations.
std::vector<std::string> Plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The tray menu's part that does not depend on the window mode, for one idle job with nothing to
// sync: Synchronize All and Stop All are greyed. In window mode 3 it is the entire menu.
const std::vector<std::string> kTrayRuns = {
    "32514|New|Alt+N|218|",
    "-",
    "908|Analyze All|F6|130|",
    "914|Synchronize All|F8|170|off",
    "910|Analyze and Sync All|F10|275|",
    "912|Stop All||168|off",
    "-",
    "32703|Program Options...|Alt+P|226|",
    "913|AutoRun OFF|F4||",
    "-",
    "32301|About...||220|",
    "57665|Exit|Alt+X||",
};
// Comes in front of kTrayRuns in window modes 0 and 1, with no separator between them. The states
// are those of a hidden window: Tray Icon is checked and Full Mode is the default entry. In a
// shown window the check moves to Full Mode.
const std::vector<std::string> kTrayModes = {"32801|Full Mode|||default", "32807|Mini Mode|||",
                                             "32810|Tray Icon|||checked"};

// Under HKEY_CURRENT_USER; Arrange writes and deletes EnableDebugMenu here.
constexpr char16_t kKey[] = u"Software\\Nerin Systems\\Korvelan";

// Each situation goes through Arrange, Build and DumpMenu. Jobs, groups, selection, policies and
// window mode are global to the process, so SetUp and TearDown have to bring them back to a known
// state, and the table test calls both itself between two situations.
class Menus : public GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ASSERT_TRUE(jobstest::UseLocalFileSystems());
        NER::KrRegisterBuiltInStrings();
        NER::KrInstallEngineSteps();
        CStringW sErr;
        // The policies are loaded first and reset right after, so that a situation starts from the
        // reset table and only the policies it names are set.
        NER::NerPolicyLoad(false, NER::kKrPoliciesKey, NER::KrPolicyTable(), sErr);
        ResetPolicies();
        // Taken before Arrange changes the global mode. In the table test's loop TearDown has
        // already restored the mode when SetUp runs again, so the same value is saved each time.
        m_nOldMode = g_nStartWindowMode.load();
    }
    // Undoes what Arrange and Job leave in the process-wide settings. The selection, the current
    // job and the groups refer to jobs by name and are emptied before the jobs are deleted, and
    // the base class is taken down last.
    void TearDown() override {
        ResetPolicies();
        g_nStartWindowMode = m_nOldMode;
        KrSettings().m_ViewSwitches = NER::KrViewSwitches{};
        KrSettings().m_lstSelectedJobs.RemoveAll();
        KrSettings().SetCurrentJobAndGroup(CStringW(), CStringW());
        NER::KrSettingsAccess::RemoveAllGroups(KrSettings());
        KrSettings().DeleteAllJobs();
        NER::KrFileSysDone();
        GuiTest::TearDown();
    }
    static void ResetPolicies() {
        // The table has no length: an entry whose m_nKind is 0 ends it, here and in SetPolicy.
        for (NER::NerPolicy* p = NER::KrPolicyTable(); p->m_nKind != 0; ++p)
            p->Reset();
    }
    static void SetPolicy(const char16_t* szName) {
        for (NER::NerPolicy* p = NER::KrPolicyTable(); p->m_nKind != 0; ++p)
            if (p->m_sName == szName) {
                // Flag and text are both set, whatever the kind of the policy.
                p->m_bFlag = true;
                p->m_sValue = u"yes";
                return;
            }
        // A misspelt policy name in the table fails the test; otherwise the situation would run
        // without its policy.
        ADD_FAILURE() << "no policy " << Utf8(CStringW(szName));
    }

    // A job of the list from its description; "tree" analyses it for real over a left side with
    // one file and an empty right side, which leaves a change to sync.
    void Job(const std::string& spec) {
        // Without a colon find gives npos and the whole description is the name, so "A" and
        // "A:tree:nochanges" both make job A.
        const std::string name = spec.substr(0, spec.find(':'));
        // Searches the whole description, the name included, so a job's name must not contain one
        // of the marks. The order of the marks in the text does not matter; the order of the steps
        // below does.
        auto has = [&spec](const char* mark) { return spec.find(mark) != std::string::npos; };
        const CStringW left = m_profile.Url(name + "/l");
        const CStringW right = m_profile.Url(name + "/r");
        CSyncJobFromList* job = jobstest::AddJob(KrSettings(), W(name), 0, left, right);
        ASSERT_NE(job, nullptr);
        if (has("tree")) {
            // The stream creates the file but no folders, so the job's left folder has to exist by
            // now.
            std::ofstream(m_profile.Path(name + "/l/a.txt")) << "left";
            // Analysis without a sync: the file is found on the left only and is not copied, which
            // keeps it as the one change that the View menu counts in "Changes (1)".
            job->m_bAnalyze = true;
            job->m_bSync = false;
            job->m_nJobRunMode = NER::KR_RUNMODE_REGULAR;
            job->m_sStartedBy = u"Test";
            job->RunNoGui();
            Pump();
            // Checked here so that a failed analysis is reported as such and does not show up as a
            // puzzling difference in a menu. The ASSERT macros return from the function they stand
            // in, which is why Job and Arrange return void.
            ASSERT_TRUE(job->GetTree() != nullptr && job->GetTree()->m_pFirstChild != nullptr) << name;
            ASSERT_TRUE(job->m_bHasChanges.load()) << name;
        }
        // Has to follow the analysis, which sets the flag. "A:tree:nochanges" thus has a tree to
        // clear but nothing to synchronize.
        if (has("nochanges"))
            job->m_bHasChanges = false;
        // Goes through the job's own request, as a timer's run would, so the menu meets a real
        // waiting run and not just a state written into the job.
        if (has("waiting"))
            job->RequestRun(NER::KR_RUNMODE_REGULAR, KR_REQUEST_ANALYZE, u"Periodic Timer", false, 0);
        // Only the state is written, no run stands behind it: the menus can be read without a
        // thread that might finish in between.
        if (has("busy"))
            job->m_run_state = RUN_state_analyze_running;
        // Comes after "busy", so a job given both marks would end up paused.
        if (has("paused"))
            job->m_run_state = RUN_state_analyze_paused;
    }

    void Arrange(const Situation& s) {
        for (const std::string& j : s.jobs)
            Job(j);
        CKorvelanSettings& settings = KrSettings();
        for (const GroupDef& g : s.groups) {
            const bool bSystem = g.m_sName[0] == '*';
            // The group starts without jobs; its type is left as InsertGroup made it unless the
            // name carried the star.
            NER::CJobGroup* pGroup = settings.InsertGroup(W(bSystem ? g.m_sName.substr(1) : g.m_sName));
            ASSERT_NE(pGroup, nullptr) << g.m_sName;
            if (bSystem)
                pGroup->Type = NER::KR_GROUP_ALL_JOBS;
            for (const std::string& m : g.m_members)
                pGroup->JobsInGroup.Add(W(m));
        }
        // With 41 groups the names run from "N01" to "N41", one more than the 40 ids from 32560 to
        // 32599.
        for (int i = 1; i <= s.nNumberedGroups; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "N%02d", i);
            ASSERT_NE(settings.InsertGroup(W(name)), nullptr);
        }
        // "B/" gives job B and no group, "/G" gives no job and group G. An empty text has no slash
        // and gives neither, so the call also clears what was current.
        const size_t slash = s.current.find('/');
        settings.SetCurrentJobAndGroup(W(s.current.substr(0, slash)), slash == std::string::npos
                                                                          ? CStringW()
                                                                          : W(s.current.substr(slash + 1)));
        // After the current job: making one current clears the selection.
        for (const std::string& name : s.selected)
            settings.m_lstSelectedJobs.AddTail(W(name));
        for (const char16_t* p : s.policies)
            SetPolicy(p);
        // The setting of the window mode only; whether the main window is really visible is
        // decided separately by bShown below.
        g_nStartWindowMode = s.nWindowMode;
        settings.m_ViewSwitches.ShowFilters = s.bSwitchesOn;
        settings.m_ViewSwitches.ShowLog = s.bSwitchesOn;
        // Written for each situation, false included, so a suspended one does not pass its state
        // on to the next.
        NER::g_bAutoSuspended = s.bSuspended;
        // The value is deleted when the situation has none, so a number written by an earlier one
        // cannot stay behind.
        if (s.nDebugMenu >= 0)
            NER::NerRegWriteDword(static_cast<DWORD>(s.nDebugMenu), HKEY_CURRENT_USER, kKey,
                                  u"EnableDebugMenu");
        else
            NER::NerRegDeleteValue(HKEY_CURRENT_USER, kKey, u"EnableDebugMenu");
        // The frame's handle is new for each situation; the table test destroys the window itself
        // at the end of the round.
        m_frame.m_hWnd = MakeTop("main", WS_OVERLAPPEDWINDOW | (s.bShown ? WS_VISIBLE : 0));
    }

    // The menu the situation names, built as its caller builds it; null for none.
    HMENU Build(const std::string& menu) {
        // BuildSideMenu creates its menu and hands it back through the reference, while the other
        // builders fill a popup created here. In both cases the caller destroys the result.
        if (menu == "side-left" || menu == "side-right") {
            HMENU hMenu = nullptr;
            m_frame.BuildSideMenu(menu == "side-left" ? 0 : 1, hMenu);
            return hMenu;
        }
        // The second argument of BuildJobMenu asks for the Exit entry and the third is the user
        // group the job was picked from. When no job but a group is current, BuildJobMenu gives
        // the Group menu, which has its Exit entry even if false is passed.
        HMENU hMenu = ::CreatePopupMenu();
        if (menu == "job")
            m_frame.BuildJobMenu(hMenu, false, nullptr);
        else if (menu == "job+exit")
            m_frame.BuildJobMenu(hMenu, true, nullptr);
        else if (menu.rfind("job@", 0) == 0)
            m_frame.BuildJobMenu(hMenu, false, KrSettings().FindGroup(W(menu.substr(4))));
        else if (menu == "group")
            m_frame.BuildGroupMenu(hMenu);
        else if (menu == "all")
            m_frame.BuildAllJobsMenu(hMenu);
        else if (menu == "view")
            m_frame.BuildViewMenu(hMenu);
        else if (menu == "tools")
            m_frame.BuildToolsMenu(hMenu);
        else if (menu == "help")
            m_frame.BuildHelpMenu(hMenu);
        else if (menu == "tray")
            m_frame.BuildTrayMenu(hMenu);
        else
            ADD_FAILURE() << "no menu " << menu;
        // An unknown name has been reported by now and the menu returned is empty. ADD_FAILURE is
        // used above because a function with a return value cannot hold an ASSERT.
        return hMenu;
    }

    // Every group entry of the Job menu's Groups popup is the group-command map's, under the
    // next id from 32560, and the map holds no other.
    void ExpectGroupMap(const std::vector<std::string>& dump, int nExpected, const char* what) {
        // Counts the entries seen so far and so gives the next expected id: the first must be
        // 32560, the second 32561, with no gaps.
        int nEntries = 0;
        for (const std::string& line : dump) {
            // Only indented lines whose id lies in the group range are entries of groups; "(In
            // Groups)", separators and the Advanced popup's lines are passed over.
            if (line.rfind("  ", 0) != 0 || WithoutGroupId(line) == line)
                continue;
            // Skips the two spaces; atoi stops at the bar.
            const WORD id = static_cast<WORD>(std::atoi(line.c_str() + 2));
            EXPECT_EQ(id, 32560 + nEntries) << what << ": " << line;
            // The text between the first and the second bar. In "  32561|H|||" the bars are at 7
            // and 9, so one character from position 8 is taken: "H".
            const std::string text =
                line.substr(line.find('|') + 1, line.find('|', line.find('|') + 1) - line.find('|') - 1);
            // Looked up with find and asserted before use, since the iterator is dereferenced
            // next.
            auto it = m_frame.m_groupCommands.find(id);
            ASSERT_NE(it, m_frame.m_groupCommands.end()) << what << ": " << line;
            EXPECT_EQ(Utf8(it->second), text) << what;
            ++nEntries;
        }
        // The ids above are distinct and each was found in the map, so equal counts mean that the
        // map holds nothing else, such as a group of an earlier menu.
        EXPECT_EQ(static_cast<size_t>(nEntries), m_frame.m_groupCommands.size()) << what;
        if (nExpected >= 0)
            EXPECT_EQ(nEntries, nExpected) << what;
    }

    testutil::MainLogFile m_log;
    jobstest::Profile m_profile{"kr-menus"};
    // Like the log and the profile, it lives as long as the fixture and not just for one
    // situation: its group-command map and the profile's folders outlast the TearDown and SetUp
    // calls of the loop.
    CMainFrmStandIn m_frame;
    int32_t m_nOldMode = 0;
};

// The rows do not build on each other: the state is taken down and set up again after each one, so
// a row can be added or moved without touching the others.
TEST_F(Menus, EachMenuShowsWhatTheJobsAllowAtTheMoment) {
    // clang-format off
    const Situation cases[] = {
        {.what = "the menu bar's Job menu over one idle job", .jobs = {"A"}, .selected = {"A"},
         .menu = "job+exit", .bExact = true, .lines = kIdleJobMenu, .nGroupEntries = 0},
        {.what = "no job selected and no group current: empty", .jobs = {"A"}, .menu = "job+exit",
         .bExact = true},
        {.what = "the current job stands for an empty selection", .jobs = {"A", "B"}, .current = "B/",
         .lines = {"32517|Options...|Alt+O|221|", "32518|Rename...|F2||"}, .absent = {"57665|"},
         .nGroupEntries = 0},
        {.what = "a group current and no job: the Group menu", .jobs = {"A", "B:tree"}, .current = "/G",
         .groups = {{"G", {"A", "B", "gone"}}}, .bExact = true,
         .lines = {"901|Analyze|Alt+A, F5|130|", "907|Synchronize|Alt+S, F7|170|",
                   "911|Analyze and Sync|Alt+Y, F9|275|", "906|Clear|ESC|181|", "905|Pause|Alt+Z|165|off", "-",
                   "32505|Delete|Alt+D, DEL||", "32518|Rename...|F2||", "32511|Export Group|||", "-",
                   "57665|Exit|Alt+X||"}},
        {.what = "a busy member: the Group menu offers Stop and Pause, no runs", .jobs = {"A:busy", "B"},
         .current = "/G", .groups = {{"G", {"A", "B"}}}, .menu = "group",
         .lines = {"901|Analyze|Alt+A, F5|130|off", "907|Synchronize|Alt+S, F7|170|off", "906|Stop|Alt+T|168|",
                   "905|Pause|Alt+Z|165|"}},
        {.what = "a group without jobs and not a user group", .jobs = {"A"}, .current = "/Sys",
         .groups = {{"*Sys", {"gone"}}}, .menu = "group",
         .lines = {"901|Analyze|Alt+A, F5|130|off", "906|Clear|ESC|181|off", "905|Pause|Alt+Z|165|off",
                   "32505|Delete|Alt+D, DEL||off", "32518|Rename...|F2||off", "32511|Export Group|||off",
                   "57665|Exit|Alt+X||"}},
        {.what = "one analysing job", .jobs = {"A:busy"}, .selected = {"A"},
         .lines = {"901|Analyze|Alt+A, F5|130|off", "907|Synchronize|Alt+S, F7|170|off",
                   "911|Analyze and Sync|Alt+Y, F9|275|off", "906|Stop|Alt+T|168|", "905|Pause|Alt+Z|165|",
                   "32517|Options...|Alt+O|221|", "32515|Logs on Left Side|Alt+L||off",
                   "32516|Logs on Right Side|Alt+R||off", "32514|New|Alt+N|218|", "32505|Delete|Alt+D, DEL||off",
                   "32518|Rename...|F2||off", "32503|Clone...|Alt+C||", "  32522|Swap Job Sides|Alt+W||off",
                   "  903|Analyze: Compare CheckSums (slow)|Alt+M||off", "  32508|Delete State Files|||off"},
         .absent = {"906|Clear|"}, .nGroupEntries = 0},
        {.what = "one paused job: Resume", .jobs = {"A:paused"}, .selected = {"A"},
         .lines = {"906|Stop|Alt+T|168|", "905|Resume|Alt+Z|166|"}},
        {.what = "a run waiting for its turn counts as busy", .jobs = {"A:waiting"}, .selected = {"A"},
         .lines = {"901|Analyze|Alt+A, F5|130|off", "906|Stop|Alt+T|168|", "905|Pause|Alt+Z|165|"}},
        {.what = "an analysed job with a change can sync and clear", .jobs = {"A:tree"}, .selected = {"A"},
         .lines = {"907|Synchronize|Alt+S, F7|170|", "906|Clear|ESC|181|"}},
        {.what = "an analysed job with nothing to sync can clear only", .jobs = {"A:tree:nochanges"},
         .selected = {"A"}, .lines = {"907|Synchronize|Alt+S, F7|170|off", "906|Clear|ESC|181|"}},
        {.what = "two selected jobs: the single-job entries are greyed", .jobs = {"A", "B:tree"},
         .selected = {"A", "B"},
         .lines = {"907|Synchronize|Alt+S, F7|170|", "906|Clear|ESC|181|", "32517|Options...|Alt+O|221|off",
                   "32515|Logs on Left Side|Alt+L||off", "32505|Delete|Alt+D, DEL||", "32518|Rename...|F2||off",
                   "32503|Clone...|Alt+C||off", "  32522|Swap Job Sides|Alt+W||off",
                   "  32519|Save as Template...|||off", "  902|Analyze: Compare Bodies (very slow)|Alt+B||",
                   "  32513|List of Changes|Alt+I||off"},
         .nGroupEntries = 0},
        {.what = "two selected jobs, one of them busy", .jobs = {"A:busy", "B"}, .selected = {"A", "B"},
         .lines = {"901|Analyze|Alt+A, F5|130|off", "906|Stop|Alt+T|168|", "32505|Delete|Alt+D, DEL||off"}},
        {.what = "a selected name without a job is skipped", .jobs = {"A"}, .selected = {"gone", "A"},
         .groups = {{"G", {"A"}}}, .lines = {"32517|Options...|Alt+O|221|", "  #|G|||checked"},
         .nGroupEntries = 1},
        {.what = "mixed membership greys the group; all in checks it; none in leaves it open",
         .jobs = {"A", "B"}, .selected = {"A", "B"},
         .groups = {{"G", {"A"}}, {"H", {"A", "B"}}, {"K", {}}, {"*All", {"A", "B"}}},
         .lines = {"  32609|(In Groups)|||", "  #|G|||off", "  #|H|||checked", "  #|K|||"},
         .absent = {"  #|All", "  0|"}, .nGroupEntries = 3},
        {.what = "41 user groups: the first 40 get entries", .jobs = {"A"}, .selected = {"A"},
         .nNumberedGroups = 41, .lines = {"  32560|", "  32599|"}, .absent = {"  32600|", "  0|"},
         .nGroupEntries = 40},
        {.what = "the job tree's user group adds Remove from Group", .jobs = {"A"}, .selected = {"A"},
         .groups = {{"G", {"A"}}}, .menu = "job@G", .lines = {"32525|Remove from Group|||"},
         .absent = {"57665|"}, .nGroupEntries = 1},
        {.what = "NoJobEdit greys Remove from Group", .jobs = {"A"}, .selected = {"A"}, .groups = {{"G", {"A"}}},
         .policies = {u"NoJobEdit"}, .menu = "job@G",
         .lines = {"32525|Remove from Group|||off", "32517|Options...|Alt+O|221|"}, .nGroupEntries = 1},
        {.what = "a system group passed adds no Remove from Group", .jobs = {"A"}, .selected = {"A"},
         .groups = {{"*All", {"A"}}}, .menu = "job@All", .absent = {"32525|"}, .nGroupEntries = 0},
        {.what = "NoJobListEdit greys Delete, Rename and Clone but not New", .jobs = {"A"}, .selected = {"A"},
         .policies = {u"NoJobListEdit"},
         .lines = {"32514|New|Alt+N|218|", "32505|Delete|Alt+D, DEL||off", "32518|Rename...|F2||off",
                   "32503|Clone...|Alt+C||off"},
         .nGroupEntries = 0},
        {.what = "NoJobOptions greys Options", .jobs = {"A"}, .selected = {"A"}, .policies = {u"NoJobOptions"},
         .lines = {"32517|Options...|Alt+O|221|off", "32518|Rename...|F2||"}},
        {.what = "the All menu over a busy job and one that can sync", .jobs = {"A:tree", "B:busy"},
         .menu = "all", .bExact = true,
         .lines = {"-", "908|Analyze All|F6|130|", "914|Synchronize All|F8|170|",
                   "910|Analyze and Sync All|F10|275|", "912|Stop All||168|", "-", "913|AutoRun OFF|F4||"}},
        {.what = "the All menu with nothing to sync and automatic runs suspended", .jobs = {"A"},
         .bSuspended = true, .menu = "all",
         .lines = {"914|Synchronize All|F8|170|off", "912|Stop All||168|off", "913|AutoRun OFF|F4||checked"}},
        {.what = "the View menu of a hidden window without a selection", .jobs = {"A"}, .menu = "view",
         .bExact = true,
         .lines = {"32801|Full Mode|||", "32807|Mini Mode|||", "32810|Tray Icon|||checked", "-",
                   "32803|Filters|||", "32806|Log|||", "-", "0|(Tree Views appear here after Analyze)|||off"}},
        {.what = "the View menu of a shown window with its panes", .jobs = {"A"}, .bShown = true,
         .bSwitchesOn = true, .menu = "view",
         .lines = {"32801|Full Mode|||checked", "32810|Tray Icon|||", "32803|Filters|||checked",
                   "32806|Log|||checked"}},
        {.what = "NoOptionsFilters leaves Filters out of the View menu", .jobs = {"A"},
         .policies = {u"NoOptionsFilters"}, .menu = "view", .lines = {"32806|Log|||"}, .absent = {"32803|"}},
        {.what = "the View menu names the first selected job's views", .jobs = {"A:tree", "B"},
         .selected = {"A", "B"}, .menu = "view",
         .lines = {"1254|Changes (1)|Alt+G|130|", "1256|Copy Left to Right (1)||255|"},
         .absent = {"0|(Tree Views"}},
        {.what = "the View menu of an unanalysed first selected job has the placeholder only",
         .jobs = {"A:tree", "B"}, .selected = {"B", "A"}, .menu = "view",
         .lines = {"0|(Tree Views appear here after Analyze)|||off"}, .absent = {"1254|", "1256|"}},
        {.what = "the Tools menu", .menu = "tools", .bExact = true, .lines = kTools},
        {.what = "the Help menu", .menu = "help", .bExact = true, .lines = kHelp},
        {.what = "EnableDebugMenu 0 adds nothing", .nDebugMenu = 0, .menu = "help", .bExact = true,
         .lines = kHelp},
        {.what = "EnableDebugMenu adds the simulations", .nDebugMenu = 2, .menu = "help", .bExact = true,
         .lines = Plus(kHelp, {"-", "32304|Crash Sim|||", "32309|Shuwdown Sim|||", "32310|Sleep Sim|||",
                               "32308|Resume Sim|||"})},
        {.what = "the tray menu in window mode 0", .jobs = {"A"}, .menu = "tray", .bExact = true,
         .lines = Plus(kTrayModes, kTrayRuns)},
        {.what = "the tray menu in window mode 1", .jobs = {"A"}, .nWindowMode = 1, .menu = "tray",
         .bExact = true, .lines = Plus(kTrayModes, kTrayRuns)},
        {.what = "the tray menu in window mode 2 of a shown window", .jobs = {"A"}, .nWindowMode = 2,
         .bShown = true, .menu = "tray", .lines = {"32801|Full Mode|||checked default", "32810|Tray Icon|||"}},
        {.what = "the tray menu in window mode 3", .jobs = {"A"}, .nWindowMode = 3, .menu = "tray",
         .bExact = true, .lines = kTrayRuns},
        {.what = "the tray menu in window mode 4 over a busy job and one that can sync",
         .jobs = {"A:tree", "B:busy"}, .nWindowMode = 4, .menu = "tray",
         .lines = {"914|Synchronize All|F8|170|", "912|Stop All||168|"},
         .absent = {"32801|", "32807|", "32810|"}},
        {.what = "the left folder's side menu", .jobs = {"A"}, .current = "A/", .menu = "side-left",
         .bExact = true,
         .lines = {"1057|Change Folder||288|", "1313|Open Left Folder in Explorer||287|",
                   "1311|Left Folder Options||211|"}},
        {.what = "the right folder's side menu of a busy job", .jobs = {"A:busy"}, .current = "A/",
         .menu = "side-right", .bExact = true,
         .lines = {"1059|Change Folder||288|off", "1314|Open Right Folder in Explorer||287|off",
                   "1312|Right Folder Options||266|off"}},
    };
    // clang-format on
    for (const Situation& s : cases) {
        SCOPED_TRACE(s.what);
        Arrange(s);
        // Built after everything is arranged, since entries are greyed and checked by the state at
        // the moment of building.
        HMENU hMenu = Build(s.menu);
        ASSERT_NE(hMenu, nullptr);
        const std::vector<std::string> dump = DumpMenu(hMenu);
        std::string all;
        // The whole dump as one text, printed with a failure so that the menu can be read without
        // running the test again.
        for (const std::string& line : dump)
            all += line + "\n";
        if (s.bExact) {
            EXPECT_EQ(dump, s.lines) << all;
        } else {
            for (const std::string& want : s.lines) {
                // An expected line matches in full, in its "#" form, or as a prefix if it ends in
                // a bar and has fewer than four of them: "  32560|" accepts whatever follows.
                // "907|Synchronize|Alt+S, F7|170|" has all four and must match in full, otherwise
                // it would also accept the same line ending in "off". An expected line must not be
                // empty, as its last character is read.
                const bool bFound = std::any_of(dump.begin(), dump.end(), [&](const std::string& line) {
                    return line == want || WithoutGroupId(line) == want ||
                           (want.back() == '|' && std::count(want.begin(), want.end(), '|') < 4 &&
                            line.rfind(want, 0) == 0);
                });
                EXPECT_TRUE(bFound) << want << "\n" << all;
            }
        }
        // Also runs for exact situations. Testing both forms lets "  #|All" rule out a group under
        // whatever id it might get, and "  32600|" rule out one particular id.
        for (const std::string& prefix : s.absent)
            for (const std::string& line : dump)
                EXPECT_FALSE(line.rfind(prefix, 0) == 0 || WithoutGroupId(line).rfind(prefix, 0) == 0)
                    << prefix << "\n"
                    << all;
        if (s.nGroupEntries >= 0)
            ExpectGroupMap(dump, s.nGroupEntries, s.what);
        ::DestroyMenu(hMenu);
        ::DestroyWindow(m_frame.m_hWnd);
        // gtest runs these once around the whole test, so the loop repeats them itself. Ending
        // with SetUp leaves the fixture ready for the next row and, after the last one, for
        // gtest's own TearDown.
        TearDown();
        SetUp();
    }
}

// Builds the Job menu twice on the same frame. The first leaves 32560 for G and 32561 for H; if
// the second only added to the map, H would still be there and the map would hold two entries
// against one in the popup.
TEST_F(Menus, TheGroupMapKeepsTheLastJobMenusGroupsOnly) {
    Arrange({.jobs = {"A"}, .selected = {"A"}, .groups = {{"G", {"A"}}, {"H", {}}}});
    HMENU hMenu = Build("job");
    ExpectGroupMap(DumpMenu(hMenu), 2, "two groups");
    ::DestroyMenu(hMenu);
    // The map belongs to the frame and not to the menu, so destroying the first menu does not
    // empty it; the next build has to.
    ASSERT_TRUE(KrSettings().RemoveGroup(u"H"));
    hMenu = Build("job");
    ExpectGroupMap(DumpMenu(hMenu), 1, "one group left");
    // Stops the test if the map is empty, because its first element is read in the next line.
    ASSERT_EQ(m_frame.m_groupCommands.size(), 1u);
    EXPECT_EQ(Utf8(m_frame.m_groupCommands.begin()->second), "G");
    ::DestroyMenu(hMenu);
}

// The list holds a job, but none is current, and the side menu goes by the current one.
TEST_F(Menus, TheSideMenuWithoutACurrentJobIsReportedAndNotMade) {
    Job("A");
    m_frame.m_hWnd = MakeTop("main");
    // Must exist before the call below to catch its report.
    colltest::ReportCatcher reports;
    // A handle that is neither null nor a menu: the null found afterwards shows that BuildSideMenu
    // wrote the result, not that it left the variable alone.
    HMENU hMenu = reinterpret_cast<HMENU>(1);
    m_frame.BuildSideMenu(0, hMenu);
    EXPECT_EQ(hMenu, nullptr);
    // Asserted because the first report is read next; exactly one is expected.
    ASSERT_EQ(reports.Count(), 1u);
    EXPECT_EQ(reports.All()[0].file, "MainFrm-common");
    EXPECT_TRUE(reports.All()[0].expr == u"FALSE");
}

// The Job menu as a person sees it open: every entry's picture drawn beside its text, greyed
// entries greyed, the accelerators at the right. The popup's pixels are taken while the menu
// waits for input.
TEST_F(Menus, TheOpenJobMenuDrawsAsItsGoldenFile) {
    // The busy job brings greyed and open entries into one picture, and its membership in G adds a
    // checked entry to the Groups popup.
    Arrange({.jobs = {"A:busy"}, .selected = {"A"}, .groups = {{"G", {"A"}}}, .bShown = true});
    HMENU hMenu = Build("job+exit");
    // The surfaces that exist before the menu opens; a surface that is not among them later on is
    // taken for the popup's.
    std::vector<NER::gui::NerSurfaceId> before = m_backend.GetSurfaceIds();
    NER::gui::NerImage shot;
    // The menu's owner gets this message while the menu's own loop waits for input, the one point
    // where the test can act on the open menu. The handler refers to locals of the test, so it
    // must be removed before they go.
    NER::gui::test::Handlers()[WM_ENTERIDLE] = [&](HWND, UINT, WPARAM, LPARAM, LRESULT& r) {
        // The first new surface with readable pixels is kept; once the picture holds pixels, the
        // remaining surfaces are skipped.
        for (NER::gui::NerSurfaceId id : m_backend.GetSurfaceIds()) {
            if (std::find(before.begin(), before.end(), id) != before.end() || !shot.argb.empty())
                continue;
            NER::gui::NerSurfacePixels px;
            if (!NER::gui::NerGuiGetSurfacePixels(id, px))
                continue;
            // Held until the rows are copied, so the picture does not depend on the surface's
            // memory afterwards.
            NER::gui::NerSurfacePixelsLock hold;
            shot.width = px.width;
            shot.height = px.height;
            // Copied row by row because rows lie stride bytes apart, which may be more than the
            // width needs; padding would otherwise end up in the picture and shift it.
            for (int y = 0; y < px.height; ++y) {
                const auto* row =
                    reinterpret_cast<const uint32_t*>(px.data + static_cast<size_t>(y) * px.stride);
                shot.argb.insert(shot.argb.end(), row, row + px.width);
            }
        }
        ::EndMenu();
        // EndMenu above runs whether or not pixels were found. It lets TrackPopupMenuEx return, so
        // a missing surface ends in the assertion below and not in a menu that stays open.
        r = 0;
        return true;
    };
    ::TrackPopupMenuEx(hMenu, TPM_RETURNCMD, 20, 20, m_frame.m_hWnd, nullptr);
    // Removed as soon as the menu is closed, since the handler list is shared and would otherwise
    // keep references to locals of this test.
    NER::gui::test::Handlers().erase(WM_ENTERIDLE);
    ::DestroyMenu(hMenu);
    // An empty picture means that the idle message did not come or that no new surface gave its
    // pixels; comparing it with the golden file would hide that cause.
    ASSERT_FALSE(shot.argb.empty()) << "the menu waited for input";
    NER::gui::test::ExpectGoldenPng("korvelan/tests/main-program/data", "job-menu.png", shot);
}

} // namespace
