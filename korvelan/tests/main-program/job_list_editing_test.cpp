// The Job menu's commands that change the job list (New, Save as Template, Delete, Rename, Clone)
// over real jobs and groups of the process's job list in a private profile: the dialogs each
// opens are answered at the idles of their modal loops, the new-job flow is a recording stand-in,
// and the job list, the groups, the current job and group, the saves with their reasons, the
// frame's notices and the caption are compared after each command. Then the template file's
// content and its use for a new job, the template folder taken by a file, and the name prompt's
// element tree.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "korvelan/main-program/job-list-editing.h"
#include "korvelan/tests/support/command_test.h"
#include "korvelan/tests/support/machine_policy.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "platform-gui/api/win-commdlg.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/tests/support/main_log_file.h"
#include "portable/ui/ner-ui-table-builder.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
#include "windows-gui/ui/NerUIControls.h"
#include "windows-gui/ui/NerUIText.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using NER::gui::test::Handlers;

// Run looks its handler up by these ids and passes the id on as the handler's wID argument. No
// WM_COMMAND is sent, so a menu or accelerator plays no part in these tests.
constexpr WORD kNew = 32514;
constexpr WORD kTemplate = 32519;
constexpr WORD kDelete = 32505;
constexpr WORD kRename = 32518;
constexpr WORD kClone = 32503;

// The buffer starts zeroed, so a call that writes nothing yields an empty string. Text longer than
// 1023 units is cut, which is enough for the titles, names and folders compared here.
std::string WindowText(HWND h) {
    char16_t buf[1024] = {};
    GetWindowTextW(h, buf, 1024);
    return Utf8(CStringW(buf));
}

// The first window of the class under the parent, at any depth.
HWND FindChildOfClass(HWND hParent, const char16_t* szClass) {
    // The walk is depth first: a child is tested before its own children, and those before its
    // next sibling. The result is therefore the first match in Z-order along each branch, not the
    // shallowest one.
    for (HWND c = GetWindow(hParent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        char16_t buf[64] = {};
        GetClassNameW(c, buf, 64);
        // Window class names are not case sensitive, so "EDIT" and "Edit" must both match.
        if (CStringW(buf).CompareNoCase(szClass) == 0)
            return c;
        if (HWND found = FindChildOfClass(c, szClass))
            return found;
    }
    return nullptr;
}

// One dialog a command opens and what the user does in it. A box is answered; the name prompt
// gets a name typed, or is left as shown, or cancelled; the file dialog gets a name typed or is
// cancelled. Each dialog met is recorded:
//   "box <icon>: <text>"              (icon error, warning, question or other)
//   "name <title>|<text shown>"
//   "file <folder>|<filters>|<name shown>"
struct Step {
    // The kind says what the test expects, while Play works out from the window itself what was
    // opened. When the two differ the step is still used up and the dialog is cancelled, so the
    // recorded list shows the mismatch instead of the test hanging.
    enum Kind { Box, Name, File } kind;
    // Read for a Box step alone. The values that the name and file helpers below put here are not
    // looked at by Play.
    int answer = IDOK;
    // The pointer is borrowed, not copied, so the text must outlive the played command; the string
    // literals of the tests do.
    const char16_t* text = nullptr; // typed; null leaves the prompt's text, or cancels a file dialog
    // This flag, not the null text, is what makes Play cancel a prompt. Keep and CancelName both
    // carry a null text, and the flag is what tells them apart.
    bool cancel = false;
};
Step Answer(int nAnswer) {
    return Step{Step::Box, nAnswer};
}
Step Type(const char16_t* text) {
    return Step{Step::Name, IDOK, text};
}
// Presses OK on the text as proposed. A clone of "Backup" beside "Backup (1)" thus ends up as
// "Backup (2)" without the test typing that name.
Step Keep() {
    return Step{Step::Name, IDOK, nullptr};
}
Step CancelName() {
    return Step{Step::Name, IDCANCEL, nullptr, true};
}
Step SaveAs(const char16_t* name) {
    return Step{Step::File, IDOK, name};
}
Step CancelFile() {
    return Step{Step::File, IDCANCEL, nullptr, true};
}

std::string IconOf(NER::CNerMsgBoxDlg* box) {
    // Icons are told apart by handle. That works because loading a stock icon with a null instance
    // gives a shared handle, the same one on each call. The null check below comes before the
    // comparisons, so a box without an icon cannot match a stock icon that failed to load.
    HICON icon = box->GetIconImage() != nullptr ? box->GetIconImage()->GetIcon() : nullptr;
    if (icon == nullptr)
        return "other";
    if (icon == LoadIconW(nullptr, IDI_HAND))
        return "error";
    if (icon == LoadIconW(nullptr, IDI_EXCLAMATION))
        return "warning";
    if (icon == LoadIconW(nullptr, IDI_QUESTION))
        return "question";
    return "other";
}

// Plays the steps at the idles of whichever modal loop the main window owns; a dialog met when no
// step is left is recorded as unexpected and cancelled.
class DialogPlayer {
public:
    // A modal dialog loop sends WM_ENTERIDLE to its owner when its message queue runs empty, and
    // that is the moment the dialog is up and waiting for the user. The handler captures this
    // object, so the player has to stay where it is until the destructor takes the handler out.
    // There is one slot per message, so two players cannot be active together.
    explicit DialogPlayer(std::vector<Step> steps) : m_steps(std::move(steps)) {
        Handlers()[WM_ENTERIDLE] = [this](HWND owner, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            r = 0;
            // Menus send the same message with another code; for a dialog box, lp is the dialog's
            // window handle.
            if (wp == MSGF_DIALOGBOX)
                Play(reinterpret_cast<HWND>(lp));
            // Without a message the loop would go on waiting for input that nobody gives. The
            // posted WM_NULL wakes it, so it notices a dialog that has been ended, or goes idle
            // again and gives Play another turn.
            PostMessageW(owner, WM_NULL, 0, 0);
            return true;
        };
    }
    // The handler holds a pointer to this player, so an idle arriving after it is gone would call
    // into a dead object.
    ~DialogPlayer() { Handlers().erase(WM_ENTERIDLE); }

    // One entry per dialog, in the order met. Run returns it, and the tests compare it whole, so a
    // missing, extra or reordered dialog is a failure.
    std::vector<std::string> m_met;

private:
    void Play(HWND d) {
        // The dialog is classified by elimination: a shown message box first, then a window that
        // has the file dialog's name field, and whatever remains is treated as a name prompt.
        NER::CNerMsgBoxDlg* box = NER::KrGetShownMsgBox();
        const bool bFile = GetDlgItem(d, NER_FILEDLG_NAME) != nullptr;
        // The extra dialog is recorded so that the comparison fails with its title, and closed so
        // that the modal loop, and with it the command under test, can return.
        if (m_next >= m_steps.size()) {
            m_met.push_back("unexpected " + WindowText(d));
            if (bFile)
                PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
            else
                EndDialog(d, IDCANCEL);
            return;
        }
        // The step is copied and counted before anything is done with it. The click on OK further
        // down is sent, not posted, so a dialog that went idle inside it would re-enter Play and
        // must find the next step.
        const Step step = m_steps[m_next++];
        if (box != nullptr) {
            m_met.push_back("box " + IconOf(box) + ": " + Utf8(CStringW(box->GetMessageElement()->GetText())));
            // A box met where another kind of step was planned gets IDCANCEL, so a question is not
            // accidentally answered with Yes.
            EndDialog(d, step.kind == Step::Box ? step.answer : IDCANCEL);
            return;
        }
        if (bFile) {
            std::string filters;
            // The filter names are joined with commas in the order of the list, giving for example
            // "Korvelan Templates (*.krt),All Files (*.*)".
            HWND types = GetDlgItem(d, NER_FILEDLG_TYPE);
            const int n = static_cast<int>(SendMessageW(types, CB_GETCOUNT, 0, 0));
            for (int i = 0; i < n; ++i) {
                // CB_GETLBTEXT is given no buffer size, so each filter name has to fit in 255
                // units and the terminator.
                char16_t buf[256] = {};
                SendMessageW(types, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(buf));
                filters += (i > 0 ? "," : "") + Utf8(CStringW(buf));
            }
            m_met.push_back("file " + WindowText(GetDlgItem(d, NER_FILEDLG_FOLDER)) + "|" + filters + "|" +
                            WindowText(GetDlgItem(d, NER_FILEDLG_NAME)));
            if (step.kind != Step::File || step.cancel) {
                PostMessageW(d, WM_COMMAND, IDCANCEL, 0);
                return;
            }
            SetDlgItemTextW(d, NER_FILEDLG_NAME, step.text);
            // The command is posted, so the dialog handles it from its own loop once this idle
            // message has returned, with the name already set.
            PostMessageW(d, WM_COMMAND, IDOK, 0);
            return;
        }
        // Any other dialog ends up here too. Without an edit box it is recorded as "no edit box"
        // and cancelled, so it shows in the comparison and does not block the test.
        HWND edit = FindChildOfClass(d, u"Edit");
        HWND ok = GetDlgItem(d, CItemRenameDlg::kIdOk);
        m_met.push_back("name " + WindowText(d) + "|" + (edit != nullptr ? WindowText(edit) : "no edit box"));
        if (step.kind != Step::Name || step.cancel || edit == nullptr || ok == nullptr) {
            EndDialog(d, IDCANCEL);
            return;
        }
        if (step.text != nullptr)
            SetWindowTextW(edit, step.text);
        // Clicking the real button runs the prompt's own handling of OK, which takes over the text
        // of the edit box. Ending the dialog with IDOK would skip that code and test less.
        SendMessageW(ok, BM_CLICK, 0, 0);
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
};

// The main window's side: a view for each job (a window of the test), the views the commands ask
// to make, the group panes removed and the jobs made current recorded in order.
class CEditFrame : public korvelantest::CMainFrmStandIn {
public:
    // A request to create a view is recorded, but no view is made: the answer is the one MakeList
    // registered, or null. No case expects "view made", so a command that asks for a view to be
    // created fails its comparison. The job pointer serves as a key and is not followed.
    INerUIElement* GetJobViewWindow(int, CSyncJobFromList* pJob, bool bCreate) override {
        if (bCreate)
            m_events.push_back("view made");
        auto it = m_views.find(pJob);
        return it != m_views.end() ? it->second.p : nullptr;
    }
    void RemoveGroupListPane(CJobGroup* pGroup) override {
        // The name is read from the group itself, so the command has to remove the pane while the
        // group object still exists.
        m_events.push_back("pane removed " + Utf8(pGroup->Name));
    }
    // Selecting is recorded and not carried out. That is why, after New with "A" current, the case
    // expects the event "select Fresh" while the current names are still "A|".
    void SelectNewJob(const CStringW& sName) override { m_events.push_back("select " + Utf8(sName)); }
};

// The new-job flow: counted; it makes the job it is told to (none for an empty name).
int g_flows = 0;
// The name of the job the flow adds; empty stands for a user who gives the flow up.
std::u16string g_flowMakes;
CStringW RecordingFlow(KrMainFrmCommon&) {
    ++g_flows;
    if (g_flowMakes.empty())
        return CStringW();
    // The job is in the list before its name is returned, as the caller may look it up by that
    // name at once.
    jobstest::AddJob(KrSettings(), CStringW(g_flowMakes.c_str()));
    return CStringW(g_flowMakes.c_str());
}

class JobListEditing : public korvelantest::CommandTest<CEditFrame> {
protected:
    JobListEditing() : CommandTest("kr-jobedit") {}

    void SetUp() override {
        CommandTest::SetUp();
        // The flow is a setting outside this fixture, so the previous one is kept and put back in
        // TearDown.
        m_oldFlow = NER::KrSetNewJobFlowForTests(&RecordingFlow);
        g_flows = 0;
        g_flowMakes.clear();
        // The views are plain test windows, so their closing is caught here. The event holds the
        // view's job, wp and lp, and whether the job was still in the list: "close A 0,1 before
        // its job went" means wp 0, lp 1 and a view closed while job A still existed. Closing
        // after the deletion would read "after" and fail the comparison.
        Handlers()[WM_CLOSE] = [this](HWND h, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            const auto it = m_viewJobs.find(h);
            // A window that is not one of the views keeps its normal handling of WM_CLOSE.
            if (it == m_viewJobs.end())
                return false;
            const bool bJobThere = KrSettings().FindJobByName(W(it->second)) != nullptr;
            m_frame.m_events.push_back("close " + it->second + " " + std::to_string(wp) + "," +
                                       std::to_string(lp) + (bJobThere ? " before" : " after") +
                                       " its job went");
            r = 0;
            return true;
        };
    }
    void TearDown() override {
        // The policy, the flow and the run states live outside this object. They are reset here so
        // that a test which stopped early at a failed assertion does not leave the next one with a
        // prohibited command or a running job.
        korvelantest::SetMachinePolicy(u"NoJobListEdit", false);
        NER::KrSetNewJobFlowForTests(m_oldFlow);
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
            KrSettings().SetJobRunState(KrSettings().GetJobAt(i), 0, 0);
        m_frame.m_views.clear();
        CommandTest::TearDown();
    }

    // The jobs in list order, each with a view; "All Jobs" holding them all, "Sync Jobs" (a
    // second built-in group), the user groups "Mine" with the members given and "Other" empty.
    void MakeList(const std::vector<const char*>& jobs, const std::vector<const char*>& mine) {
        for (const char* name : jobs) {
            // The two folders differ and carry the job's name: "Nightly" gets l-Nightly on the
            // left and r-Nightly on the right. The template test relies on both being set and on
            // telling them apart.
            CSyncJobFromList* pJob = jobstest::AddJob(KrSettings(), W(name), 0, m_profile.Url(std::string("l-") + name),
                                                      m_profile.Url(std::string("r-") + name));
            // The count of views so far gives each child window its own id: 100, 101, 102 and so
            // on.
            HWND hView = MakeChild(m_frame.m_hWnd, name, 100 + static_cast<int>(m_viewJobs.size()), RECT{0, 0, 10, 10});
            m_viewJobs[hView] = name;
            m_frame.m_views[pJob] = new korvelantest::CViewStandIn(hView);
        }
        // The built-in groups are added and then marked by their type, while the user groups go
        // through InsertGroup and keep the type it gives them. The rename and delete cases depend
        // on that difference. "Other" is there so that renaming "Mine" to a taken group name can
        // be tried.
        NER::CJobGroup* pAll = KrSettings().AddGroup(u"All Jobs");
        pAll->Type = NER::KR_GROUP_ALL_JOBS;
        for (const char* name : jobs)
            pAll->JobsInGroup.Add(W(name));
        KrSettings().AddGroup(u"Sync Jobs")->Type = NER::KR_GROUP_SYNC_JOBS;
        NER::CJobGroup* pMine = KrSettings().InsertGroup(u"Mine");
        for (const char* name : mine)
            pMine->JobsInGroup.Add(W(name));
        KrSettings().InsertGroup(u"Other");
    }

    std::vector<std::string> Groups() {
        std::vector<std::string> names;
        // The fixed names are probed in a fixed order, so the result says which of them exist and
        // nothing about their order in the list. "Ours" is the target of the rename case; a group
        // with a name not listed here would not be seen.
        for (const char* name : {"All Jobs", "Sync Jobs", "Mine", "Other", "Ours"})
            if (KrSettings().FindGroup(W(name)) != nullptr)
                names.push_back(name);
        return names;
    }

    std::string Current() {
        CStringW sJob, sGroup;
        KrSettings().GetCurrentNames(sJob, sGroup);
        // The form is "job|group" with an empty part for none: "C|All Jobs" for both, "|Mine" for
        // a group alone, "|" for neither.
        return Utf8(sJob) + "|" + Utf8(sGroup);
    }

    // Runs the command by its id with the steps played; the dialogs met.
    std::vector<std::string> Run(WORD wId, std::vector<Step> steps) {
        static const std::map<WORD, LRESULT (KrMainFrmCommon::*)(WORD, WORD, HWND, BOOL&)> kHandlers = {
            {kNew, &KrMainFrmCommon::OnJobNew},       {kTemplate, &KrMainFrmCommon::OnJobSaveAsTemplate},
            {kDelete, &KrMainFrmCommon::OnJobDelete}, {kRename, &KrMainFrmCommon::OnJobRename},
            {kClone, &KrMainFrmCommon::OnJobClone},
        };
        // The dialogs run their modal loops inside the handler call, so the player must exist
        // before it, and all the dialogs have been recorded when it returns. Steps that were not
        // reached are no error by themselves; they show as a shorter list.
        DialogPlayer player(std::move(steps));
        BOOL bHandled = TRUE;
        EXPECT_EQ(0, (m_frame.*kHandlers.at(wId))(0, wId, nullptr, bHandled));
        return player.m_met;
    }

    // The reasons of the saves in the log text, in order.
    static std::vector<std::string> Saves(const std::string& log) {
        std::vector<std::string> reasons;
        const std::string tag = "Job List saved: ";
        for (size_t at = log.find(tag); at != std::string::npos; at = log.find(tag, at + 1)) {
            const size_t start = at + tag.size();
            // The reason runs up to the end of the line. If the log ends without a newline, find
            // gives npos, and the count, still larger than the rest of the text, makes substr take
            // all that is left.
            reasons.push_back(log.substr(start, log.find('\n', start) - start));
        }
        return reasons;
    }

    std::map<HWND, std::string> m_viewJobs;
    NER::KrNewJobFlow m_oldFlow = nullptr;
};

TEST_F(JobListEditing, EachCommandKeepsItsPolicyBusyAndNameRulesAndSavesWithItsReason) {
    // The defaults describe a list that the command leaves alone, so a case names just its set-up
    // and what it expects to change. A field left out is still checked: a case that lists no saves
    // asserts that nothing was saved.
    struct Case {
        const char* what;
        std::vector<const char*> jobs = {"A", "B", "C", "D"};
        std::vector<const char*> mine = {"A", "B"};
        const char* currentJob = "";
        const char* currentGroup = "";
        // Left empty, the selection that comes with the current job stays in force.
        std::vector<const char*> selected = {};
        std::vector<const char*> busy = {};
        bool policy = false;
        const char16_t* flowMakes = u"";
        WORD id = 0;
        std::vector<Step> steps = {};
        // What follows.
        std::vector<std::string> met = {};
        std::vector<std::string> jobsAfter = {"A", "B", "C", "D"};
        std::vector<std::string> groupsAfter = {"All Jobs", "Sync Jobs", "Mine", "Other"};
        std::string current = "|";
        std::vector<std::string> saves = {};
        int flows = 0;
        std::vector<std::string> events = {};
        std::vector<std::string> logs = {}; // each once in the command's log
        // Null stands for a title made of the product name, " - " and the text typed in the first
        // step. A case with null must therefore begin with a Type step; for the rename to "daily"
        // the title ends in " - daily".
        const char* caption = "top";        // the main window's title afterwards
    };
    const std::string kProduct = Utf8(NER::KrGetProductName());
    const std::string kMineDeleteAsk = "box question: Do you really want to delete group 'Mine'?";
    // The clone cases pin down the numbering: a number already on the name is dropped and the
    // lowest free one is proposed. "Backup (2)" beside "Backup" gives "Backup (1)", because 1 is
    // free; with 1, 2 and 3 all taken it gives "Backup (4)". The clone is then expected directly
    // after its source, not at the end of the list.
    const Case cases[] = {
        // New.
        {.what = "New runs the flow and makes its job current",
         .currentJob = "A",
         .flowMakes = u"Fresh",
         .id = kNew,
         .jobsAfter = {"A", "B", "C", "D", "Fresh"},
         .current = "A|",
         .flows = 1,
         .events = {"select Fresh"},
         .logs = {"Command: Job -> New\n"}},
        {.what = "New given up: nothing made current",
         .currentJob = "A",
         .id = kNew,
         .current = "A|",
         .flows = 1,
         .logs = {"Command: Job -> New\n"}},
        {.what = "New under NoJobListEdit",
         .currentJob = "A",
         .policy = true,
         .flowMakes = u"Fresh",
         .id = kNew,
         .current = "A|",
         .logs = {"Command: Job -> New\n", "Job New prohibited by NoJobListEdit policy\n"}},
        // Delete of a group.
        {.what = "a current user group without a selected job: only the group goes",
         .currentGroup = "Mine",
         .id = kDelete,
         .steps = {Answer(IDYES)},
         .met = {kMineDeleteAsk},
         .groupsAfter = {"All Jobs", "Sync Jobs", "Other"},
         .current = "|All Jobs",
         .saves = {"Group Deleted"},
         .events = {"pane removed Mine"},
         .logs = {"Command: Delete Group\n", "Deleting Group 'Mine'.\n"}},
        {.what = "the group's question answered No",
         .currentGroup = "Mine",
         .id = kDelete,
         .steps = {Answer(IDNO)},
         .met = {kMineDeleteAsk},
         .current = "|Mine",
         .logs = {"Command: Delete Group\n"}},
        {.what = "a built-in group is never deleted",
         .currentGroup = "All Jobs",
         .id = kDelete,
         .current = "|All Jobs",
         .logs = {"Command: Delete Group\n"}},
        {.what = "Sync Jobs neither",
         .currentGroup = "Sync Jobs",
         .id = kDelete,
         .current = "|Sync Jobs",
         .logs = {"Command: Delete Group\n"}},
        // Delete of jobs.
        {.what = "three selected, one running: one warning, two gone, one save",
         .currentJob = "A",
         .selected = {"A", "B", "C"},
         .busy = {"B"},
         .id = kDelete,
         .steps = {Answer(IDYES), Answer(IDOK)},
         .met = {"box question: Do you really want to delete 3 selected jobs?",
                 "box warning: Job is Running, cannot delete it: B"},
         .jobsAfter = {"B", "D"},
         .current = "D|",
         .saves = {"Deleted Jobs"},
         .events = {"close A 0,1 before its job went", "close C 0,1 before its job went"},
         .logs = {"Command: Delete Selected Jobs\n", "Delete 3 jobs.\n", "Deleting Job 'A'.\n",
                  "Deleting Job 'C'.\n"}},
        {.what = "the current job when none is selected, answered No",
         .currentJob = "C",
         .currentGroup = "All Jobs",
         .id = kDelete,
         .steps = {Answer(IDNO)},
         .met = {"box question: Do you really want to delete job 'C'?"},
         .current = "C|All Jobs",
         .logs = {"Command: Delete Selected Jobs\n"}},
        {.what = "the last job deleted leads into the new-job flow",
         .jobs = {"A"},
         .mine = {},
         .currentJob = "A",
         .selected = {"A"},
         .flowMakes = u"Fresh",
         .id = kDelete,
         .steps = {Answer(IDYES)},
         .met = {"box question: Do you really want to delete job 'A'?"},
         .jobsAfter = {"Fresh"},
         .saves = {"Deleted Jobs"},
         .flows = 1,
         .events = {"close A 0,1 before its job went"}},
        {.what = "Delete under NoJobListEdit",
         .currentJob = "A",
         .selected = {"A"},
         .policy = true,
         .id = kDelete,
         .current = "A|",
         .logs = {"Job Delete prohibited by NoJobListEdit policy\n"}},
        // Rename of a job.
        {.what = "a change of letter case alone is a rename",
         .jobs = {"Daily", "B"},
         .currentJob = "Daily",
         .selected = {"Daily"},
         .id = kRename,
         .steps = {Type(u"daily")},
         .met = {"name Rename Job|Daily"},
         .jobsAfter = {"daily", "B"},
         .current = "daily|",
         .saves = {"Renamed Job"},
         .logs = {"Command: Job -> Rename\n", "Renaming Job 'Daily' to 'daily'.\n"},
         .caption = nullptr},
        {.what = "the same name: nothing saved",
         .jobs = {"Daily", "B"},
         .currentJob = "Daily",
         .selected = {"Daily"},
         .id = kRename,
         .steps = {Keep()},
         .met = {"name Rename Job|Daily"},
         .jobsAfter = {"Daily", "B"},
         .current = "Daily|"},
        {.what = "another job's name in other letter case is refused",
         .currentJob = "A",
         .id = kRename,
         .steps = {Type(u"b"), Answer(IDOK)},
         .met = {"name Rename Job|A", "box error: Job with such name already exists."},
         .current = "A|"},
        {.what = "a name the rules refuse",
         .currentJob = "A",
         .id = kRename,
         .steps = {Type(u"a/b"), Answer(IDOK)},
         .met = {"name Rename Job|A", "box error: Job name cannot contain the following symbols: / \\ ? < > : * | \""},
         .current = "A|"},
        {.what = "a running job is not renamed",
         .currentJob = "A",
         .busy = {"A"},
         .id = kRename,
         .steps = {Answer(IDOK)},
         .met = {"box error: Job is Running. Stop Job to rename it"},
         .current = "A|"},
        {.what = "two selected jobs: no single job",
         .currentJob = "A",
         .selected = {"A", "B"},
         .id = kRename,
         .current = "A|",
         .logs = {"Command: Job -> Rename\n", "Job Rename: No single job selected\n"}},
        {.what = "the prompt cancelled",
         .currentJob = "A",
         .id = kRename,
         .steps = {CancelName()},
         .met = {"name Rename Job|A"},
         .current = "A|"},
        {.what = "Rename under NoJobListEdit",
         .currentJob = "A",
         .policy = true,
         .id = kRename,
         .current = "A|",
         .logs = {"Job Rename prohibited by NoJobListEdit policy\n"}},
        // Rename of a group.
        {.what = "the current user group without a current job is renamed",
         .currentGroup = "Mine",
         .id = kRename,
         .steps = {Type(u"Ours")},
         .met = {"name Rename Group|Mine"},
         .groupsAfter = {"All Jobs", "Sync Jobs", "Other", "Ours"},
         .current = "|Ours",
         .saves = {"Renamed Group"},
         .logs = {"Command: Group Rename\n", "Renaming Group 'Mine' to 'Ours'.\n"},
         .caption = nullptr},
        {.what = "another user group's name changes nothing",
         .currentGroup = "Mine",
         .id = kRename,
         .steps = {Type(u"Other")},
         .met = {"name Rename Group|Mine"},
         .current = "|Mine",
         .logs = {"Renaming Group 'Mine' to 'Other'.\n"}},
        {.what = "a job's name for a group is refused",
         .currentGroup = "Mine",
         .id = kRename,
         .steps = {Type(u"C"), Answer(IDOK)},
         .met = {"name Rename Group|Mine", "box error: Job with such name already exists."},
         .current = "|Mine"},
        {.what = "a built-in group keeps its name",
         .currentGroup = "All Jobs",
         .id = kRename,
         .current = "|All Jobs",
         .logs = {"Command: Group Rename\n"}},
        // Clone.
        {.what = "the lowest free number after the base name",
         .jobs = {"Backup", "Backup (1)"},
         .mine = {},
         .currentJob = "Backup",
         .id = kClone,
         .steps = {Keep()},
         .met = {"name Clone Job|Backup (2)"},
         .jobsAfter = {"Backup", "Backup (2)", "Backup (1)"},
         .current = "Backup (2)|",
         .saves = {"Cloned Job to Backup (2)"},
         .logs = {"Command: Job -> Clone\n"}},
        {.what = "a clone of a numbered job starts again at 1",
         .jobs = {"Backup", "Backup (2)"},
         .mine = {},
         .currentJob = "Backup (2)",
         .id = kClone,
         .steps = {CancelName()},
         .met = {"name Clone Job|Backup (1)"},
         .jobsAfter = {"Backup", "Backup (2)"},
         .current = "Backup (2)|"},
        {.what = "numbers 1 and 3 taken: 4 is proposed for Backup (2)",
         .jobs = {"Backup (1)", "Backup (2)", "Backup (3)", "Backup"},
         .mine = {},
         .currentJob = "Backup (2)",
         .id = kClone,
         .steps = {CancelName()},
         .met = {"name Clone Job|Backup (4)"},
         .jobsAfter = {"Backup (1)", "Backup (2)", "Backup (3)", "Backup"},
         .current = "Backup (2)|"},
        {.what = "a name of another job in other letter case is refused",
         .currentJob = "A",
         .id = kClone,
         .steps = {Type(u"c"), Answer(IDOK)},
         .met = {"name Clone Job|A (1)", "box error: Job with such name already exists."},
         .current = "A|"},
        {.what = "a typed name of its own",
         .currentJob = "B",
         .id = kClone,
         .steps = {Type(u"  B copy  ")},
         .met = {"name Clone Job|B (1)"},
         .jobsAfter = {"A", "B", "B copy", "C", "D"},
         .current = "B copy|",
         .saves = {"Cloned Job to B copy"}},
        {.what = "no job selected",
         .id = kClone,
         .logs = {"Command: Job -> Clone\n", "Job Clone: No job selected\n"}},
        {.what = "Clone under NoJobListEdit",
         .currentJob = "A",
         .policy = true,
         .id = kClone,
         .current = "A|",
         .logs = {"Command: Job -> Clone\n", "Job Clone prohibited by NoJobListEdit policy\n"}},
        // Save as Template.
        {.what = "Save as Template under NoJobListEdit still asks for the file",
         .currentJob = "A",
         .policy = true,
         .id = kTemplate,
         .steps = {CancelFile()},
         .met = {"file " + Utf8(NER::KrTemplatesFolder()) + "|Korvelan Templates (*.krt),All Files (*.*)|A"},
         .current = "A|",
         .logs = {"Job 'A': Save as Template\n"}},
    };
    for (const Case& c : cases) {
        MakeList(c.jobs, c.mine);
        SCOPED_TRACE(c.what);
        // Making a job current selects it alone, as a click does; a selection given replaces it.
        KrSettings().SetCurrentJobAndGroup(W(c.currentJob), W(c.currentGroup));
        if (!c.selected.empty())
            KrSettings().m_lstSelectedJobs.RemoveAll();
        for (const char* name : c.selected)
            KrSettings().m_lstSelectedJobs.AddTail(W(name));
        // The state is set on the job object, so the jobs must already be in the list, which is
        // why this follows MakeList.
        for (const char* name : c.busy)
            KrSettings().SetJobRunState(KrSettings().FindJobByName(W(name)), NER::RUN_state_sync_running, 0);
        // The policy is written for each case, also when it is false, so one prohibited case does
        // not reach into the next.
        korvelantest::SetMachinePolicy(u"NoJobListEdit", c.policy);
        g_flows = 0;
        g_flowMakes = c.flowMakes;
        // Cleared after the set-up, so the events compared are those of the command alone.
        m_frame.m_events.clear();
        SetWindowTextW(m_frame.m_hWnd, u"top");
        // The log is one growing text shared by the cases. What is cut off by this length belongs
        // to earlier cases and to the set-up, so the counts below concern this command.
        const std::string logBefore = m_log.Text();

        EXPECT_EQ(c.met, Run(c.id, c.steps)) << c.what;

        const std::string logged = m_log.Text().substr(logBefore.size());
        // The names are compared in list order. With A, B and C selected and B running, A and C
        // go, which leaves B and D.
        EXPECT_EQ(c.jobsAfter, jobstest::JobNames(KrSettings())) << c.what;
        EXPECT_EQ(c.groupsAfter, Groups()) << c.what;
        // In the same case D is expected to become current, not B, which was selected but stayed.
        EXPECT_EQ(c.current, Current()) << c.what;
        // The whole list of reasons is compared, so deleting two jobs must save once and not once
        // per job.
        EXPECT_EQ(c.saves, Saves(logged)) << c.what << "\n" << logged;
        // Deleting the last job has to start the flow as well, but unlike New it is not expected
        // to select the job the flow made: that case lists no "select" event.
        EXPECT_EQ(c.flows, g_flows) << c.what;
        EXPECT_EQ(c.events, m_frame.m_events) << c.what;
        for (const std::string& line : c.logs)
            EXPECT_EQ(1u, testutil::CountOf(logged, line)) << c.what << ": " << line << "\n" << logged;
        const size_t refusals = testutil::CountOf(logged, "prohibited by NoJobListEdit policy");
        // A prohibited command must log its refusal once and an allowed one not at all. Save as
        // Template is the exception, as it does not change the job list and goes on under the
        // policy.
        EXPECT_EQ(c.policy && c.id != kTemplate ? 1u : 0u, refusals) << c.what;
        // A rename shows the new name in the title; everything else leaves the title alone.
        const std::string caption =
            c.caption != nullptr ? c.caption : kProduct + " - " + Utf8(CStringW(c.steps[0].text));
        EXPECT_EQ(caption, WindowText(m_frame.m_hWnd)) << c.what;

        // The jobs are put back to idle while they can still be walked. The views go next, because
        // the map is keyed by job pointers, and the jobs are deleted after that.
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
            KrSettings().SetJobRunState(KrSettings().GetJobAt(i), 0, 0);
        m_frame.m_views.clear();
        m_viewJobs.clear();
        KrSettings().DeleteAllJobs();
        KrSettings().m_lstSelectedJobs.RemoveAll();
        KrSettings().SetCurrentJobAndGroup(CStringW(), CStringW());
    }
}

// The options of the template file, read back as the job list reads a job.
bool ReadTemplate(const CStringW& sPath, NER::CJobOptions& options) {
    CNerStreamPtr stream;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerOpenReadStream(sPath, false, CStringA(), stream, eErr, sErr))
        return false;
    // The result is taken before the stream is closed, because Close reuses the same error
    // variables. The stream is closed whether or not the options could be read.
    const bool ok = options.GetTix(*stream, eErr, sErr);
    stream->Close(eErr, sErr);
    return ok;
}

TEST_F(JobListEditing, ATemplateKeepsTheLeftFolderAndLeavesTheRightEmpty) {
    MakeList({"Nightly", "B"}, {});
    CSyncJobFromList* pJob = KrSettings().FindJobByName(u"Nightly");
    // These four options are set so that they can be recognised again in the file and in the job
    // made from it.
    pJob->m_options.Direction = 1;
    pJob->m_options.PropagateDeletions = false;
    pJob->m_options.DetectMovesAndRenames = false;
    pJob->m_options.SaveDaysPastVersions = 12;
    // Both folders are copied before the command runs, so a change it made to the job itself would
    // show in the later comparison.
    const CStringW sLeft = pJob->m_options.Side1.m_Eff_Conn.m_sUrl;
    const CStringW sRight = pJob->m_options.Side2.m_Eff_Conn.m_sUrl;
    // An empty right folder in the template proves something only if the job had one to begin
    // with.
    ASSERT_FALSE(sLeft.IsEmpty());
    ASSERT_FALSE(sRight.IsEmpty());
    KrSettings().SetCurrentJobAndGroup(u"Nightly", CStringW());
    // The folder does not exist yet, so finding the template there later shows that the command
    // made the folder too.
    ASSERT_FALSE(std::filesystem::exists(m_profile.ProfilePath("Templates")));
    const std::string logBefore = m_log.Text();

    // The name is typed without an extension, and the file is looked for below as Weekly.krt.
    const std::vector<std::string> met = Run(kTemplate, {SaveAs(u"Weekly")});

    ASSERT_EQ(1u, met.size());
    EXPECT_EQ("file " + m_profile.ProfilePath("Templates") + "|Korvelan Templates (*.krt),All Files (*.*)|Nightly",
              met[0]);
    const CStringW sPath = W(m_profile.ProfilePath("Templates/Weekly.krt"));
    NER::CJobOptions read;
    ASSERT_TRUE(ReadTemplate(sPath, read));
    EXPECT_EQ(Utf8(sLeft), Utf8(read.Side1.m_Eff_Conn.m_sUrl));
    EXPECT_EQ("", Utf8(read.Side2.m_Eff_Conn.m_sUrl));
    EXPECT_EQ(1, read.Direction);
    EXPECT_FALSE(read.PropagateDeletions);
    EXPECT_FALSE(read.DetectMovesAndRenames);
    EXPECT_EQ(12, read.SaveDaysPastVersions);
    // The template keeps the name of the job it was saved from; the typed "Weekly" becomes the
    // file's name and does not enter the options.
    EXPECT_EQ("Nightly", Utf8(read.Name));
    // The job itself keeps both folders, and nothing is saved.
    EXPECT_EQ(Utf8(sRight), Utf8(pJob->m_options.Side2.m_Eff_Conn.m_sUrl));
    const std::string logged = m_log.Text().substr(logBefore.size());
    EXPECT_EQ(1u, testutil::CountOf(logged, "Save Template to " + Utf8(sPath) + "\n"));
    EXPECT_EQ(0u, testutil::CountOf(logged, "Job List saved:"));

    // A job made from the template takes its options and its left folder.
    CStringW sErr;
    // The template is given by its bare name, without folder or extension. Both folder arguments
    // are empty, so the left folder found afterwards can have come from the template alone.
    ASSERT_TRUE(KrSettings().CreateJob(u"From template", 2, u"Weekly", CStringW(), CStringW(), sErr))
        << Utf8(sErr);
    const CSyncJobFromList* pNew = KrSettings().FindJobByName(u"From template");
    ASSERT_NE(nullptr, pNew);
    EXPECT_EQ(Utf8(sLeft), Utf8(pNew->m_options.Side1.m_Eff_Conn.m_sUrl));
    EXPECT_EQ("", Utf8(pNew->m_options.Side2.m_Eff_Conn.m_sUrl));
    EXPECT_EQ(1, pNew->m_options.Direction);
    EXPECT_FALSE(pNew->m_options.PropagateDeletions);
}

TEST_F(JobListEditing, ATemplateFolderThatCannotBeMadeIsShownAndNothingIsAsked) {
    MakeList({"A"}, {});
    KrSettings().SetCurrentJobAndGroup(u"A", CStringW());
    // The temporary stream is closed at the end of this statement, so the file is in place before
    // the command tries to make the folder.
    std::ofstream(m_profile.ProfilePath("Templates")) << "a file in the folder's place";

    const std::vector<std::string> met = Run(kTemplate, {Answer(IDOK)});

    // One dialog means the command stopped at the error. A file dialog after it would be recorded
    // as unexpected and make the count 2.
    ASSERT_EQ(1u, met.size());
    // rfind with position 0 is a test for a prefix: the result is 0 when the text starts with it.
    // What follows the fixed part of the message is not compared, but printed on failure.
    EXPECT_EQ(0u, met[0].rfind("box error: Cannot create folder because its place is taken by a file", 0)) << met[0];
}

// The template is written whole when its file closes: when the file system takes no more bytes,
// the save fails there, the error is shown and neither the template nor a part of it is left.
TEST_F(JobListEditing, ATemplateThatCannotBeWrittenIsShownAndLeavesNoFile) {
    MakeList({"A"}, {});
    KrSettings().SetCurrentJobAndGroup(u"A", CStringW());
    const std::string folder = m_profile.ProfilePath("Templates");
    // The folder is made beforehand, so the failure comes from writing the template and not from
    // creating its place.
    ASSERT_TRUE(std::filesystem::create_directories(folder));
    // Written before the limit is lowered. It shows later that the failed save left an existing
    // template in place.
    std::ofstream(folder + "/Kept.krt") << "a template saved before";
    // No file of this process may grow past 64 bytes meanwhile; the signal that would end the
    // process at the limit is ignored, so the write fails instead.
    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    rlimit small = old;
    // The soft limit alone is lowered. The hard limit stays as it was, so the process may raise
    // the soft one again without special rights.
    small.rlim_cur = 64;
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));

    const std::vector<std::string> met = Run(kTemplate, {SaveAs(u"Fresh"), Answer(IDOK)});

    // The limit and the signal handling apply to the whole process, so both are put back before
    // the first check: a failed ASSERT leaves the test at once and would skip a later restore.
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    ASSERT_EQ(2u, met.size()) << (met.empty() ? std::string() : met.back());
    EXPECT_EQ(0u, met[1].rfind("box error: ", 0)) << met[1];
    // The folder is listed instead of asking for Fresh.krt, so a partly written file under some
    // other name is found as well.
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(std::vector<std::string>{"Kept.krt"}, left);
}

// The name prompts as the commands show them: the layout of the browser's prompt with the
// commands' titles, prompts and texts; OK and the edit box answer their events, and the text
// shown is selected whole.
struct NoOp {
    bool Act() { return false; }
};
// The handlers of the fixture trees keep a pointer to this object, so it is global and outlives
// them all.
NoOp g_noOp;

// Builds the expected tree by hand, innermost parts first: the buttons in their own table, then
// the prompt, the edit box and that table as three rows. Properties, ids and handlers are set to
// match the real prompt, because the two dumps are compared as text and a difference in either
// tree that shows in its dump fails the test.
CNerUITablePane* PromptFixture(const CStringW& sPrompt, const CStringW& sText) {
    auto* ok = new CNerUIButton(u"OK");
    ok->OnClick(&g_noOp, &NoOp::Act);
    ok->SetID(CItemRenameDlg::kIdOk);
    ok->SetProperty(NerUIProp::MinWidth, 75);
    auto* cancel = new CNerUIButton(u"Cancel");
    cancel->SetID(CItemRenameDlg::kIdCancel);
    cancel->SetProperty(NerUIProp::MinWidth, 75);
    auto* buttons = new CNerUITablePane();
    buttons->SetProperty(NerUIProp::ColumnGap, 10);
    buttons->GetTableBuilder().AddFiller().Add(ok).Add(cancel).AddFiller().EndRow().Done();
    auto* edit = new CNerUIEdit(sText);
    edit->SetSel(0, -1, false);
    edit->AddEventHandler(NerUIEvent::Change, new CNerSimpleEventHandlerT<NoOp>(&g_noOp, &NoOp::Act));
    auto* content = new CNerUITablePane();
    NerUISetPadding4(content, 20);
    content->SetProperty(NerUIProp::RowGap, 10);
    // A prompt that names a long path breaks it anywhere within a short sentence's width.
    auto* prompt = new CNerUIText(sPrompt);
    prompt->SetProperty(NerUIProp::CharWrap, true);
    prompt->SetProperty(NerUIProp::PreferredWidth, 560);
    content->GetTableBuilder()
        .AddRow(prompt)
        .FillWidth()
        .AddRow(edit)
        .FillWidth()
        .AddRow(buttons)
        .FillWidth()
        .Done();
    return content;
}

std::string LaidOutDump(INerUIElement* element) {
    auto* e = static_cast<NER::CNerUIElementBase*>(element);
    // Both trees get the same rectangle before they are dumped, so sizes and positions in the dump
    // can differ only because the trees do.
    e->SetRect(CNerUIRect(0, 0, 300, 120), false);
    return Utf8(e->DumpHtml());
}

TEST_F(JobListEditing, TheNamePromptsDumpAsTheirFixtureTrees) {
    const struct {
        NER::KrNamePrompt kind;
        const char16_t* text;
        const char* title;
        const char16_t* prompt;
        // A rename keeps the name it started from, here "Daily" or "Mine". A clone has no previous
        // name of its own, so the text it proposes, "Daily (1)", is shown but the initial text
        // stays empty.
        const char* initial; // the previous name the prompt keeps
    } cases[] = {
        {NER::KrNamePrompt::RenameJob, u"Daily", "Rename Job", u"Enter Job Name", "Daily"},
        {NER::KrNamePrompt::RenameGroup, u"Mine", "Rename Group", u"Enter Group Name", "Mine"},
        {NER::KrNamePrompt::CloneJob, u"Daily (1)", "Clone Job", u"Enter Job Name", ""},
    };
    for (const auto& c : cases) {
        CNerRefPtr<CItemRenameDlg> dlg = NER::KrMakeNamePrompt(c.kind, c.text);
        INerUIContainer* pages = dlg->GetRootPane()->GetContainer();
        ASSERT_NE(nullptr, pages);
        ASSERT_EQ(1, pages->GetCount());
        // The expected pane is placed as a page in a dialog of its own, just as the real one is,
        // so both are laid out and dumped in the same kind of surroundings. The holder must live
        // until the comparison is done.
        CNerRefPtr<CNerUIDialog> holder(new CNerUIDialog(u"fixture"));
        CNerUITablePane* want = PromptFixture(c.prompt, c.text);
        holder->GetRootPane()->AddPage(want);
        EXPECT_EQ(LaidOutDump(want), LaidOutDump(pages->GetItem(0))) << c.title;
        EXPECT_EQ(c.title, Utf8(dlg->m_sTitle));
        EXPECT_EQ(Utf8(CStringW(c.text)), Utf8(dlg->m_sText));
        EXPECT_EQ(c.initial, Utf8(dlg->m_sInitialText)) << c.title;
    }
}

TEST_F(JobListEditing, ClearingASelectionClearsEveryItemsSelectedAndFocusedState) {
    // The style leaves out LVS_SINGLESEL, so several rows can be selected at once.
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, u"", WS_CHILD | LVS_REPORT, 0, 0, 200, 200, m_frame.m_hWnd,
                                nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, list);
    LVCOLUMNW col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH;
    col.cx = 100;
    col.pszText = const_cast<LPWSTR>(u"Name");
    SendMessageW(list, LVM_INSERTCOLUMNW, 0, reinterpret_cast<LPARAM>(&col));
    for (int i = 0; i < 3; ++i) {
        LVITEMW item{};
        item.mask = LVIF_TEXT | LVIF_STATE;
        item.iItem = i;
        item.pszText = const_cast<LPWSTR>(u"job");
        // All three rows are selected and carry LVIS_CUT, and the last one has the focus as well,
        // since a list view has a single focused item. LVIS_CUT is the state that clearing the
        // selection must not touch.
        item.state = item.stateMask = LVIS_SELECTED | (i == 2 ? LVIS_FOCUSED : 0) | LVIS_CUT;
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    }
    // Checks the starting point; without three selected rows the zero expected after the call
    // would prove nothing.
    ASSERT_EQ(3, SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));

    NER::KrJobListClearSelection(list);

    EXPECT_EQ(0, SendMessageW(list, LVM_GETSELECTEDCOUNT, 0, 0));
    for (int i = 0; i < 3; ++i) {
        // The mask asks for all three states, so a result equal to LVIS_CUT shows at once that the
        // selected and focused bits are gone and the third one has stayed.
        const LRESULT state = SendMessageW(list, LVM_GETITEMSTATE, i, LVIS_SELECTED | LVIS_FOCUSED | LVIS_CUT);
        EXPECT_EQ(LVIS_CUT, state) << i << ": the other states stay";
    }
    DestroyWindow(list);
}

} // namespace
