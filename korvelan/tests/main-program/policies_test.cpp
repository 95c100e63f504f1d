// The administrator's policies against the main window's commands built so far: each of the 40
// set alone in a fixture machine hive, as the administrator sets it (a 32-bit number), and read
// as start-up reads it. A command a policy forbids writes its one refusal line, shows nothing
// and changes nothing, and its menu entries are greyed; every other command goes on as without
// the policy. The forced tray and mini window leave the window mode commands only logged. A
// yes/no policy stored as the text "1" changes nothing.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "korvelan/main-window/job-tree-view.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "korvelan/tests/support/machine_policy.h"
#include "korvelan/tests/support/menu_dump.h"
#include "platform/registry.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/startup/policies.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using korvelantest::FrameTest;

// The 40 policies of the main program, in the table's order.
const char16_t* const kPolicies[] = {
    u"ForceMiniMode",     u"ForceTray",         u"NoProgramOptions",     u"NoAutoUpdate",
    u"NoJobListEdit",     u"NoJobEdit",         u"NoJobExport",          u"NoJobImport",
    u"NoJobOptions",      u"NoOptionsGeneral",  u"NoOptionsFilters",     u"NoOptionsAuto",
    u"NoOptionsScript",   u"NoOptionsAdvanced", u"NoOptionsLeft",        u"NoOptionsRight",
    u"DisableLocalNet",   u"DisableCloudDrive", u"DisableAzure",         u"DisableAzureFile",
    u"DisableBackblaze",  u"DisableBox",        u"DisableDAV",           u"DisableDropbox",
    u"DisableEncrypted",  u"DisableFTP",        u"DisableGDrive",        u"DisableGDrive2",
    u"DisableGTeamDrive", u"DisableKrtp",       u"DisableMTP",           u"DisableOneDrive",
    u"DisableOneFile",    u"DisableS3",         u"DisableSFTP",          u"DisableWinCE",
    u"DisableSharepoint", u"AuthChecker",       u"SSLCustomRootCANames", u"SSLCertSubjectMatch",
};
// The three text policies among them take their value as it stands.
const std::set<std::u16string> kTextPolicies = {u"AuthChecker", u"SSLCustomRootCANames",
                                                u"SSLCertSubjectMatch"};

// A command of this build that a policy forbids: its id, the policy, and its refusal line.
struct Refusal {
    UINT id;
    const char16_t* policy;
    const char* line;
};
const Refusal kRefusals[] = {
    {32008, u"NoJobListEdit", "New Group prohibited by NoJobListEdit policy\n"},
    {32525, u"NoJobListEdit", "Job Remove From Group prohibited by NoJobListEdit policy\n"},
    {32560, u"NoJobListEdit", "Add/Remove Job to Group prohibited by NoJobListEdit policy\n"},
    // New, Delete, Rename, Clone.
    {32514, u"NoJobListEdit", "Job New prohibited by NoJobListEdit policy\n"},
    {32505, u"NoJobListEdit", "Job Delete prohibited by NoJobListEdit policy\n"},
    {32518, u"NoJobListEdit", "Job Rename prohibited by NoJobListEdit policy\n"},
    {32503, u"NoJobListEdit", "Job Clone prohibited by NoJobListEdit policy\n"},
    {32703, u"NoProgramOptions", "Program Options dialog prohibited by NoProgramOptions policy\n"},
    // Export All, Export Selected (and Export Group), Import.
    {32509, u"NoJobExport", "Job Export disabled by policy NoJobExport\n"},
    {32511, u"NoJobExport", "Job Export disabled by policy NoJobExport\n"},
    {32512, u"NoJobImport", "Job Import disabled by policy NoJobImport\n"},
    {32512, u"NoJobListEdit", "Job Import disabled by policy NoJobListEdit\n"},
    // The job options dialog on each of its sheets; NoJobEdit is asked first.
    {32517, u"NoJobEdit", "Job Options disabled by policy NoJobEdit\n"},
    {1009, u"NoJobEdit", "Job Options disabled by policy NoJobEdit\n"},
    {1010, u"NoJobEdit", "Job Options disabled by policy NoJobEdit\n"},
    {1311, u"NoJobEdit", "Job Options disabled by policy NoJobEdit\n"},
    {1312, u"NoJobEdit", "Job Options disabled by policy NoJobEdit\n"},
    {32517, u"NoJobOptions", "JobOptions disabled by policy NoJobOptions\n"},
    {1009, u"NoJobOptions", "JobOptions disabled by policy NoJobOptions\n"},
    {1010, u"NoJobOptions", "JobOptions disabled by policy NoJobOptions\n"},
    {1311, u"NoJobOptions", "JobOptions disabled by policy NoJobOptions\n"},
    {1312, u"NoJobOptions", "JobOptions disabled by policy NoJobOptions\n"},
    {1010, u"NoOptionsFilters", "JobFilters disabled by policy NoOptionsFilters\n"},
};

// The refusal lines in a log, in both of their wordings.
size_t RefusalLines(const std::string& log) {
    return testutil::CountOf(log, "prohibited by") + testutil::CountOf(log, "disabled by policy");
}

// Whether the policy forbids the command (a command may have rows of several policies).
bool Forbids(const char16_t* policy, UINT id) {
    for (const Refusal& r : kRefusals)
        if (r.id == id && std::u16string(r.policy) == policy)
            return true;
    return false;
}

// Counts the modal loops a command entered (a dialog or a box) and ends each at once.
int g_modals = 0;
LRESULT EndEveryModal(int code, WPARAM wParam, LPARAM lParam) {
    if (code == MSGF_DIALOGBOX) {
        HWND active = ::GetActiveWindow();
        if (active != nullptr) {
            ++g_modals;
            ::EndDialog(active, IDCANCEL);
        }
        ::PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
}

class Policies : public FrameTest {
protected:
    void SetUp() override {
        FrameTest::SetUp();
        AddJob("A");
        AddJob("B");
        Start();
        m_frame->m_groupCommands[32560] = u"Mine";
        // Saved into this test's profile, not where an earlier test saved the list.
        KrSettings().m_sJobListFile.Empty();
        // The common part's commands work on the process's job list, the frame's on its own.
        jobstest::AddJob(KrSettings(), u"A", 0, m_profile.Url("common-l"), m_profile.Url("common-r"));
    }
    void TearDown() override {
        ClearPolicies();
        KrSettings().DeleteAllJobs();
        KrSettings().m_sJobListFile.Empty();
        KrSettings().RemoveGroup(u"Mine");
        KrSettings().SetCurrentJobAndGroup(CStringW(), CStringW());
        FrameTest::TearDown();
    }

    static void SetPolicy(const char16_t* name, DWORD type, const void* data, DWORD size) {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, NER::kKrPoliciesKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, nullptr));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(key);
        NER::KrLoadPolicies();
    }
    // Set as the administrator sets it: a yes/no policy as the number 1, a text one as text.
    static void SetOn(const char16_t* name) {
        if (kTextPolicies.count(name) != 0) {
            const std::u16string text = u"policy text";
            SetPolicy(name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
        } else {
            korvelantest::SetMachinePolicy(name, true);
        }
    }
    static void ClearPolicies() {
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, NER::kKrPoliciesKey);
        NER::KrLoadPolicies();
    }

    // Before each command: A current in the user group "Mine", which holds it.
    void ResetState() {
        for (CKorvelanSettings* pSettings : {&m_settings, &KrSettings()}) {
            NER::CJobGroup* pGroup = pSettings->FindGroup(u"Mine");
            if (pGroup == nullptr)
                pGroup = pSettings->InsertGroup(u"Mine");
            pGroup->JobsInGroup.RemoveAll();
            pGroup->JobsInGroup.Add(u"A");
        }
        KrSettings().SetCurrentJobAndGroup(u"A", u"Mine");
        KrSettings().m_lstSelectedJobs.RemoveAll();
        NER::CJobGroup* pExtra = m_settings.FindGroup(u"New Group");
        if (pExtra != nullptr)
            m_settings.RemoveGroup(u"New Group");
        m_settings.SetCurrentJobAndGroup(u"A", u"Mine");
        m_settings.m_lstSelectedJobs.RemoveAll();
        NER::KrResetNotInThisBuildForTesting();
    }
    // A is still in "Mine" in both job lists.
    bool AInMine() {
        for (CKorvelanSettings* pSettings : {&m_settings, &KrSettings()}) {
            const NER::CJobGroup* pGroup = pSettings->FindGroup(u"Mine");
            if (pGroup == nullptr || !pGroup->JobsInGroup.Contains(u"A"))
                return false;
        }
        return true;
    }

    // What the command did: its log lines, the modal loops it entered, whether A left "Mine".
    struct Outcome {
        std::string log;
        int modals = 0;
        bool aLeft = false;
    };
    Outcome Run(UINT id) {
        ResetState();
        const std::string before = m_log.Text();
        g_modals = 0;
        HHOOK hook = SetWindowsHookExW(WH_MSGFILTER, &EndEveryModal, nullptr, ::NerPlatformThreadId());
        EXPECT_NE(nullptr, hook);
        PostThreadMessageW(::NerPlatformThreadId(), WM_NULL, 0, 0);
        ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
        UnhookWindowsHookEx(hook);
        Pump();
        Outcome o;
        o.log = m_log.Text().substr(before.size());
        o.modals = g_modals;
        o.aLeft = !AInMine();
        return o;
    }

    // The entries the menu bar's popups show, rebuilt as they open: id, and whether greyed.
    std::map<int, bool> MenuEntries() {
        ResetState();
        std::map<int, bool> entries;
        for (int pos = 0; pos < NER::kKrMenuBarCount; ++pos) {
            HMENU sub = ::GetSubMenu(m_frame->m_hMenuBar, pos);
            ::SendMessageW(m_frame->m_hWnd, WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), pos);
            for (const std::string& dumped : korvelantest::DumpMenu(sub)) {
                const std::string line = dumped.substr(dumped.find_first_not_of(' '));
                if (line.empty() || line[0] == '>')
                    continue;
                const size_t bar = line.find('|');
                if (bar == std::string::npos || bar == 0)
                    continue;
                const std::string flags = line.substr(line.rfind('|') + 1);
                entries[std::stoi(line.substr(0, bar))] = flags.find("off") != std::string::npos;
            }
        }
        return entries;
    }
    std::set<int> GreyedEntries() {
        std::set<int> off;
        for (const auto& [id, greyed] : MenuEntries())
            if (greyed)
                off.insert(id);
        return off;
    }

    testutil::MainLogFile m_log;
};

// What each command does with no policy set: the baseline every policy is measured against.
TEST_F(Policies, WithoutPoliciesEveryCommandGoesOn) {
    ClearPolicies();
    const Outcome newGroup = Run(32008);
    EXPECT_EQ(1, newGroup.modals) << "the group's name is asked for";
    const Outcome remove = Run(32525);
    EXPECT_TRUE(remove.aLeft);
    EXPECT_EQ(1u, testutil::CountOf(remove.log, "Job List saved: Jobs Removed from Group\n"));
    const Outcome entry = Run(32560);
    EXPECT_TRUE(entry.aLeft);
    EXPECT_EQ(1u, testutil::CountOf(entry.log, "Job List saved: Added/Removed Jobs to Groups Mine\n"))
        << entry.log;
    // The program options dialog opens (and is closed unsaved here).
    const Outcome options = Run(32703);
    EXPECT_EQ(1, options.modals) << options.log;
    EXPECT_EQ(1u, testutil::CountOf(options.log, "Open Program Options (tables) dialog\n"));
    EXPECT_EQ(1u, testutil::CountOf(options.log, "Close Program Options dialog\n"));
    EXPECT_EQ(0u, testutil::CountOf(options.log, "Save changed:"));
    // Export and import ask for their file.
    const Outcome exportAll = Run(32509);
    const Outcome exportSelected = Run(32511);
    const Outcome import = Run(32512);
    for (const Outcome* o : {&exportAll, &exportSelected, &import})
        EXPECT_EQ(1, o->modals) << o->log;
    for (const Outcome* o : {&newGroup, &remove, &entry, &options, &exportAll, &exportSelected, &import})
        EXPECT_EQ(0u, RefusalLines(o->log)) << o->log;
    // The job options dialog opens on the current job from each of its commands (and is closed
    // unsaved here).
    for (UINT id : {32517u, 1009u, 1010u, 1311u, 1312u}) {
        const Outcome jobOptions = Run(id);
        EXPECT_EQ(1u, testutil::CountOf(jobOptions.log, "Job 'A': Open Options dialog\n"))
            << id << jobOptions.log;
        EXPECT_EQ(1u, testutil::CountOf(jobOptions.log, "Job 'A': Close Options dialog.\n")) << id;
        EXPECT_EQ(0u, RefusalLines(jobOptions.log)) << id << jobOptions.log;
        EXPECT_EQ(0u, testutil::CountOf(jobOptions.log, "Job List saved:")) << id;
    }
    // The job list edits: New reaches the new-job flow; Delete asks about the current job, Rename
    // and Clone ask for a name, Save as Template asks for its file.
    const Outcome newJob = Run(32514);
    EXPECT_EQ(1u, testutil::CountOf(newJob.log, "Command: Job -> New\n"));
    for (UINT id : {32505u, 32518u, 32503u, 32519u}) {
        const Outcome o = Run(id);
        EXPECT_EQ(1, o.modals) << id << "\n" << o.log;
        EXPECT_EQ(0u, RefusalLines(o.log)) << id;
        EXPECT_EQ(0u, testutil::CountOf(o.log, "Job List saved:")) << id;
    }
    EXPECT_EQ(0u, RefusalLines(newJob.log)) << newJob.log;
}

TEST_F(Policies, EachPolicyRefusesItsCommandsWithOneLineAndGreysTheirEntries) {
    ClearPolicies();
    const std::set<int> baseGreyed = GreyedEntries();
    std::set<int> shown;
    for (const auto& entry : MenuEntries())
        shown.insert(entry.first);
    for (const char16_t* policy : kPolicies) {
        ClearPolicies();
        SetOn(policy);
        const std::string name = Utf8(CStringW(policy));
        if (kTextPolicies.count(policy) == 0)
            EXPECT_TRUE(NER::KrPolicyOn(policy)) << name;
        std::set<int> refused;
        for (const Refusal& r : kRefusals) {
            const Outcome o = Run(r.id);
            const bool forbids = std::u16string(r.policy) == policy;
            const bool refusedById = Forbids(policy, r.id);
            const std::string what = name + " " + std::to_string(r.id);
            EXPECT_EQ(forbids ? 1u : 0u, testutil::CountOf(o.log, r.line)) << what;
            EXPECT_EQ(refusedById ? 1u : 0u, RefusalLines(o.log)) << what << "\n" << o.log;
            if (!refusedById)
                continue;
            refused.insert(static_cast<int>(r.id));
            EXPECT_EQ(0, o.modals) << what << ": nothing shown";
            EXPECT_FALSE(o.aLeft) << what;
            EXPECT_EQ(0u, testutil::CountOf(o.log, "Job List saved:")) << what;
        }
        // The refused commands' entries the menus show are greyed; nothing else changes.
        const std::set<int> greyed = GreyedEntries();
        for (int id : refused)
            if (shown.count(id) != 0)
                EXPECT_EQ(1u, greyed.count(id)) << name << " " << id << " shown but not greyed";
        for (int id : baseGreyed)
            EXPECT_EQ(1u, greyed.count(id)) << name << " " << id << " greyed without policies";
    }
}

// The two policies that force the tray or the mini window keep the full window out of reach: a
// frame made under one of them (the frame decides when it is made) takes Full Mode and Mini Mode
// as their log lines only, while Tray Icon still takes the window into the tray. Under every
// other policy Full Mode brings the window back and Mini Mode hides it behind the mini window.
TEST_F(Policies, ForceTrayAndForceMiniModeLeaveFullAndMiniModeOnlyLogged) {
    m_backend.SetSystemTray(true);
    for (const char16_t* policy : kPolicies) {
        ClearPolicies();
        SetOn(policy);
        const std::string name = Utf8(CStringW(policy));
        const bool forces =
            std::u16string(policy) == u"ForceTray" || std::u16string(policy) == u"ForceMiniMode";
        Stop();
        NER::g_nStartWindowMode = NER::KR_START_NORMAL;
        Start();
        EXPECT_EQ(!forces, m_frame->GetFullWindow()) << name;
        const HWND h = m_frame->m_hWnd;
        const std::string before = m_log.Text();
        auto mode = [h](WORD id) {
            ::SendMessageW(h, WM_COMMAND, MAKEWPARAM(id, 0), 0);
            return NER::g_nStartWindowMode.load();
        };
        EXPECT_EQ(NER::KR_START_TRAY, mode(32810)) << name;
        EXPECT_FALSE(::IsWindowVisible(h)) << name;
        EXPECT_EQ(forces ? NER::KR_START_TRAY : NER::KR_START_NORMAL, mode(32801)) << name;
        EXPECT_EQ(!forces, ::IsWindowVisible(h) != FALSE) << name;
        // Mini Mode puts the mini window in the main window's place unless a policy forces a mode.
        EXPECT_EQ(forces ? NER::KR_START_TRAY : NER::KR_START_MINI_WINDOW, mode(32807)) << name;
        EXPECT_FALSE(::IsWindowVisible(h)) << name;
        EXPECT_EQ(!forces, m_frame->MiniWindowExists()) << name;
        m_frame->CloseMiniWindow();
        const std::string log = m_log.Text().substr(before.size());
        for (const char* line :
             {"Command: Mini Mode 32810\n", "Command: Mini Mode 32801\n", "Command: Mini Mode 32807\n"})
            EXPECT_EQ(1u, testutil::CountOf(log, line)) << name << " " << line;
        EXPECT_EQ(0u,
                  testutil::CountOf(log, "Mini Mode: no mini window can be shown, the main window stays\n"))
            << name;
        EXPECT_EQ(0u, RefusalLines(log)) << name;
    }
    m_backend.SetSystemTray(false);
}

// Only a 32-bit number sets a yes/no policy: the text "1" leaves every command as it was.
TEST_F(Policies, AYesNoPolicyStoredAsTextChangesNothing) {
    ClearPolicies();
    const std::set<int> baseGreyed = GreyedEntries();
    for (const char16_t* policy : {u"NoJobListEdit", u"NoProgramOptions"}) {
        const std::u16string one = u"1";
        SetPolicy(policy, REG_SZ, one.c_str(), static_cast<DWORD>((one.size() + 1) * 2));
        EXPECT_FALSE(NER::KrPolicyOn(policy));
        for (const Refusal& r : kRefusals) {
            const Outcome o = Run(r.id);
            EXPECT_EQ(0u, RefusalLines(o.log)) << r.id;
        }
        EXPECT_TRUE(Run(32525).aLeft);
        EXPECT_EQ(baseGreyed, GreyedEntries());
        ClearPolicies();
    }
}

// The job tree's drag onto a group is a job list edit: NoJobListEdit alone refuses its start, with
// its one line; under every other policy the drag begins.
class TreeDragPolicies : public Policies {};

TEST_F(TreeDragPolicies, OnlyNoJobListEditRefusesTheStartOfATreeDrag) {
    auto* view = dynamic_cast<NER::CJobTreeView*>(m_frame->GetJobTreeElement());
    ASSERT_NE(nullptr, view);
    std::vector<HTREEITEM> nodes;
    ASSERT_TRUE(view->GetNodesOfName(u"A", nodes));
    for (const char16_t* policy : kPolicies) {
        ClearPolicies();
        SetOn(policy);
        const std::string name = Utf8(CStringW(policy));
        const bool forbids = std::u16string(policy) == u"NoJobListEdit";
        const std::string before = m_log.Text();
        NMTREEVIEWW nm{};
        nm.hdr.hwndFrom = view->GetTree().m_ctrlTree.m_hWnd;
        nm.hdr.code = TVN_BEGINDRAGW;
        nm.itemNew.hItem = nodes.front();
        EXPECT_EQ(forbids ? 0 : 1, ::SendMessageW(view->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&nm)))
            << name;
        EXPECT_EQ(!forbids, view->IsDragging()) << name;
        const std::string logged = m_log.Text().substr(before.size());
        EXPECT_EQ(forbids ? 1u : 0u,
                  testutil::CountOf(logged, "Begin Job Drag prohibited by NoJobListEdit policy\n"))
            << name;
        EXPECT_EQ(forbids ? 1u : 0u, testutil::CountOf(logged, "prohibited by")) << name;
        // Let go outside any node: the drag ends and changes nothing.
        ::SendMessageW(view->m_hWnd, WM_LBUTTONUP, 0, 0);
        EXPECT_FALSE(view->IsDragging()) << name;
    }
}

} // namespace
