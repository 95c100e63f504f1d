// The job options command over a real job of the process's job list (two local folders of the
// test's profile), a stand-in main frame with a real headless window, a stand-in dialog that
// edits the job as a user would and ends with the answer the case gives, the questions answered
// in turn as they come, this user's runner service on a fake service manager, and where a case
// says so a stand-in desktop runner (kr-runner) in the program folder. Each case is
// read back from what the command left: the sheet the dialog opened on, the questions asked,
// the job's view told, the job list file written (read again as a new start reads it), the
// special operation the job's worker ran, the refusal lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvelan/main-program/job-options-command.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/command_test.h"
#include "korvelan/tests/support/machine_policy.h"
#include "korvelan/tests/support/runner_stand_in.h"
#include "korvelan/tests/support/setup_stand_ins.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-main-frm-common.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "portable/formats/ner-secrets.h"
#include "portable/tests/support/main_log_file.h"
#include "synclib/jobs/job-list-file.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "synclib/runner/runner-lock.h"
#include "synclib/jobs/special-ops.h"
#include "synclib/startup/language.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows/system/NerSysInfo.h"

namespace NER::test {
// runner_service_fake.cpp: the fake service manager with this user's runner service, or the real
// manager again (bUseFake false).
void KrTestRunnerService(bool bUseFake, bool bExists, bool bRunning);
} // namespace NER::test

namespace {

using jobstest::Utf8;
using jobstest::W;
using NER::gui::test::Handlers;

using Edit = std::function<void(NER::CJobOptions&)>;

// What the stand-in dialog saw, and what it does.
struct DialogStandIn {
    // Counts the openings, so a refused command can be told from one that opened the dialog: the
    // table expects 0 where the sheet is -1 and 1 elsewhere.
    int calls = 0;
    // Keeps -1 until the dialog is opened, which no sheet number in the cases uses for an opened
    // one.
    int sheet = -1;
    // Compared with the main frame's window: the dialog has to be modal to the frame that received
    // the command.
    HWND owner = nullptr;
    std::string plainLeft; // the folder passwords in the clear, as the dialog shows them
    std::string plainRight;
    // Runs on the job's own options, and only when the answer is IDOK. Left empty, the dialog is
    // closed with OK on unchanged options.
    Edit edit;
    INT_PTR answer = IDOK;
};
// One global, because the dialog runner is installed as a plain function and has no fixture to
// reach. SetUp and NewJob both replace it with a fresh value, so a test has to set edit and answer
// after NewJob, or they are lost.
DialogStandIn g_dialog;

// Takes the place of the real dialog while a test runs. It first records what the command handed
// over, then edits the job in place, and its return value tells the command how the dialog ended.
INT_PTR StandInDialog(NER::CSyncJob& job, int nSheet, HWND hOwner) {
    ++g_dialog.calls;
    g_dialog.sheet = nSheet;
    g_dialog.owner = hOwner;
    // Read before the edit below, so these hold what the command had put into the clear fields and
    // not what the case types there.
    g_dialog.plainLeft = job.m_options.Side1.m_Eff_Opts.sPasswdPlain.GetString();
    g_dialog.plainRight = job.m_options.Side2.m_Eff_Opts.sPasswdPlain.GetString();
    // As the dialog does: Cancel stores nothing of what was typed.
    if (g_dialog.edit && g_dialog.answer == IDOK)
        g_dialog.edit(job.m_options);
    return g_dialog.answer;
}

// The Auto options as one line, to compare a whole set at once.
std::string AutoText(const NER::CJobOptions& o) {
    // The actions are printed as their numbers, for example timer=2 for KR_AUTO_SYNC. The expected
    // strings below are compared whole, so a new field or another order here means changing all of
    // them too.
    return "file=" + std::to_string(o.OnFileChangeAction) +
           " connect=" + std::to_string(o.OnFolderConnectAction) +
           " start=" + std::to_string(o.OnStartAction) + " timer=" + std::to_string(o.OnTimerAction) +
           " logout=" + std::to_string(o.OnLogoutAction) + " schedule=" + std::to_string(o.OnScheduleAction) +
           " unattended=" + std::to_string(o.AutoUnattended ? 1 : 0);
}
// The set with every Auto option off. It is also the default expectation of a table case, so a
// case that names no other checks that nothing automatic was saved.
const std::string kNoAuto = "file=0 connect=0 start=0 timer=0 logout=0 schedule=0 unattended=0";

// A question by the words that tell it apart.
std::string QuestionKind(const std::string& text) {
    // Matches a distinctive part of the text, so the rest of the wording may change freely. A text
    // that matches nothing comes back whole behind "other: ", and the failed comparison then shows
    // the question itself.
    if (text.find("keep _KRDATA_ folder in Korvelan profile folder?") != std::string::npos)
        return "keep";
    if (text.find("move _KRDATA_ folder back to the sync folder?") != std::string::npos)
        return "move";
    if (text.find("Korvelan Runner Service is needed to run jobs in Unattended mode.") != std::string::npos)
        return "runner";
    return "other: " + text;
}

// The fixture of all tests here. A test calls NewJob, sets the dialog's edit and the answers,
// calls Run, and then compares the job in memory, the questions, the frame's events and, through
// Reloaded, the saved file.
class JobOptionsCommand : public korvelantest::CommandTest<> {
protected:
    JobOptionsCommand() : CommandTest("kr-jobopts") {}

    void SetUp() override {
        CommandTest::SetUp();
        // The call returns the runner installed before, which TearDown puts back so that later
        // tests get the usual dialog again.
        m_pOldRunner = KrSetJobOptionsDialogRunnerForTests(&StandInDialog);
        g_dialog = DialogStandIn();
        // Starts with the fake manager and no runner service in it; a test that needs the service
        // calls this again with its own state.
        NER::test::KrTestRunnerService(true, false, false);
        m_bOldPortable = NER::g_bPortableApp;
        NER::KrResetNotInThisBuildForTesting();
        // Questions are answered in turn; one more than the case expects fails it.
        Handlers()[WM_ENTERIDLE] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            // Windows sends WM_ENTERIDLE to the owner of a modal dialog once the dialog waits for
            // input. That is the moment a question is on the screen with its text set, so it can
            // be read and answered without a second thread.
            r = 0;
            // An open menu sends the same message with another wParam, and lParam is then no
            // dialog to be ended.
            if (wp != MSGF_DIALOGBOX)
                return true;
            HWND hBox = reinterpret_cast<HWND>(lp);
            m_questions.push_back(QuestionKind(korvelantest::BoxText(hBox)));
            // Used when the answers have run out. The box is still closed, so the surplus question
            // fails the test instead of leaving it waiting for ever.
            int nAnswer = IDCANCEL;
            if (m_nextAnswer < m_answers.size())
                nAnswer = m_answers[m_nextAnswer++];
            else
                ADD_FAILURE() << "a question beyond the case's answers: " << m_questions.back();
            // Ends the modal loop with the chosen button's id, which the command receives as the
            // user's answer.
            EndDialog(hBox, nAnswer);
            return true;
        };
    }
    // The handler goes first because it captures this fixture. The job goes before the base class
    // tears down what it set up, since a worker may still be using the job's folders.
    void TearDown() override {
        Handlers().erase(WM_ENTERIDLE);
        ClearJob();
        // Policies outlive the test that set them, so all three used here are switched off
        // whatever the last case left.
        for (const char16_t* policy : {u"NoJobEdit", u"NoJobOptions", u"NoOptionsFilters"})
            korvelantest::SetMachinePolicy(policy, false);
        NER::g_bPortableApp = m_bOldPortable;
        NER::test::KrTestRunnerService(false, false, false);
        KrSetJobOptionsDialogRunnerForTests(m_pOldRunner);
        CommandTest::TearDown();
    }

    // Empties the job list, the selection and the current job, waiting for workers on the way. It
    // serves both the start of a new case and TearDown.
    void ClearJob() {
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i) {
            CSyncJobFromList* pJob = KrSettings().GetJobAt(i);
            // Some cases set a running state by hand with no worker behind it. The state is put
            // back before the job is waited for and deleted, so no job goes away still marked as
            // running.
            pJob->m_run_state = RUN_state_not_analyzed;
            EXPECT_TRUE(pJob->WaitWorkerThread(60000));
        }
        // Comes after the wait for every worker: a worker still running would go on using a
        // deleted job.
        KrSettings().DeleteAllJobs();
        // The selection holds job names. Left in place, J would be in the list twice after the
        // next NewJob, and the command would refuse with too many selected.
        KrSettings().m_lstSelectedJobs.RemoveAll();
        KrSettings().SetCurrentJobAndGroup(CStringW(), CStringW());
    }
    // A new job J over two folders of its own (the right one none with bNoRight), selected.
    CSyncJobFromList* NewJob(bool bNoRight = false) {
        // Removes the job of the case before, as the loops below call this once per case within
        // one test.
        ClearJob();
        CSyncJobFromList* pJob = jobstest::AddJob(KrSettings(), u"J", 0, m_profile.Url("J/l"),
                                                  bNoRight ? CStringW() : m_profile.Url("J/r"));
        KrSettings().m_lstSelectedJobs.AddTail(u"J");
        // Dropped after the job was added, because tests compare the events as a complete list and
        // anything recorded during the set-up would count.
        m_frame.m_events.clear();
        m_questions.clear();
        m_answers.clear();
        m_nextAnswer = 0;
        // Also clears an edit and an answer set earlier, so one case's dialog behaviour does not
        // carry over to the next.
        g_dialog = DialogStandIn();
        return pJob;
    }
    // The command as the message map calls it; the log lines it wrote.
    std::string Run(WORD wId) {
        // The log keeps growing during a test. Remembering its text here lets the return value
        // hold just the lines of this run, so counts such as "exactly one save" are not upset by
        // earlier cases.
        const std::string before = m_log.Text();
        BOOL bHandled = TRUE;
        EXPECT_EQ(0, m_frame.JobOptions(0, wId, nullptr, bHandled));
        // Pumped before the log and the events are read, so that what the waiting messages cause
        // belongs to this run.
        Pump();
        return m_log.Text().substr(before.size());
    }
    // J as a new start of the program reads it from the job list file; null when not saved.
    CSyncJobFromList* Reloaded(CKorvelanSettings& fresh) {
        // An empty file name is the sign that nothing was saved. A test that relies on this has to
        // empty the name before the command, as the table test does.
        if (KrSettings().m_sJobListFile.IsEmpty())
            return nullptr;
        // Loads into settings of the caller's own, so the comparison is with the file and not with
        // the job still in memory. The returned job comes from fresh, which therefore has to
        // outlive it.
        fresh.m_sJobListFile = KrSettings().m_sJobListFile;
        DWORD eErr = 0;
        CStringW sErr;
        EXPECT_TRUE(NER::LoadJobsGroupsOptions(fresh, false, false, eErr, sErr)) << Utf8(sErr);
        return fresh.FindJobByName(u"J");
    }

    KrJobOptionsDialogRunner m_pOldRunner = nullptr;
    bool m_bOldPortable = false;
    std::vector<std::string> m_questions;
    std::vector<int> m_answers;
    // Index of the next answer to give, and so also the number of answers used; the table test
    // compares it with the number the case supplied.
    size_t m_nextAnswer = 0;
};

// ---- the table: command, policies, job, dialog, answers -> what the command did ----

enum class Runner { Missing, Stopped, Running };

// One row of the table. The defaults describe a plain run: the Options command, closed with OK on
// unchanged options, saved, with no question and no notice. A row names just what differs, and as
// designated initializers it has to keep the order of the fields here.
struct OptionsCase {
    const char* what;
    WORD id = kCmdJobOptions;
    std::vector<const char16_t*> policies = {};
    // Written straight into the job and not through the command, so it counts as the old state
    // that the dialog's changes are compared with.
    Edit before = {};              // the job's options before the command
    Edit edit = {};                // what the dialog changes
    INT_PTR dialogAnswer = IDOK;   // how the dialog ends
    // Their number has to match the questions exactly: one question too many fails in the idle
    // handler, one too few fails in the check on m_nextAnswer.
    std::vector<int> answers = {}; // to the questions, in turn
    Runner runner = Runner::Missing;
    bool desktopRunner = false; // a runner of the profile holds its lock (the desktop's, kr-runner)
    bool runnerProgram = false; // the program folder holds a kr-runner (a stand-in), none else
    bool portable = false;
    bool noRight = false;     // the job has no right folder
    // Sets just the run state; no analysis is really started.
    bool busy = false;        // an analysis of this process runs
    bool underRunner = false; // the job is handed to the runner
    bool twoSelected = false; // another job is selected too
    // Expected:
    int sheet = 0;            // -1: the dialog never opened
    // Empty means that none of the known refusal texts may appear in the log.
    const char* refusal = ""; // the one refusal line
    std::vector<std::string> questions = {};
    std::vector<std::string> notices = {}; // what the job's view was told, in order
    bool saved = true;
    // Compared just where saved is true. Without a save, the options in memory are compared with
    // their state before the command instead.
    std::string autoSaved = kNoAuto; // the Auto options read back from the file
    int32_t specialOp = SpOp_None;
    const char* logged = ""; // a further line of the log
    // Counts set-ups actually started: a declined question leaves it at 0.
    size_t setupStarts = 0;  // elevated runner set-ups started, each waited for
};

// Leaves AutoUnattended as it was. The last test depends on that when it applies this edit to a
// job that is already unattended and expects it to stay so.
Edit Timer() {
    return [](NER::CJobOptions& o) { o.OnTimerAction = KR_AUTO_SYNC; };
}
// Sets a timer run as well, because unattended mode without any Auto option is dropped again and
// the runner check would not be reached.
Edit Unattended() {
    return [](NER::CJobOptions& o) {
        o.OnTimerAction = KR_AUTO_SYNC;
        o.AutoUnattended = true;
    };
}

// What is left of Unattended() when the runner check fails: just the unattended flag goes, the
// timer run stays.
const std::string kTimerSync = "file=0 connect=0 start=0 timer=2 logout=0 schedule=0 unattended=0";
const std::string kTimerUnattended = "file=0 connect=0 start=0 timer=2 logout=0 schedule=0 unattended=1";
const char* const kChanged = "changed J: Job Options Changed";
// Sent ahead of kChanged where a job newly becomes unattended and stays so. The notices are
// compared in order, so the cases fix that sequence.
const char* const kUnattendedOn = "changed J: Unattended Option On";
const char* const kSpecialStart = "changed J: Start Special Operation";

// Builds the table row by row. A row's name is what a failure prints, so it should say what is
// special about the case.
std::vector<OptionsCase> OptionsCases() {
    std::vector<OptionsCase> c;
    // The sheet by command id, and the refusals.
    c.push_back({.what = "Options opens General and saves what it left", .id = kCmdJobOptions, .sheet = 0});
    c.push_back({.what = "Filters", .id = kCmdJobFilters, .sheet = 1});
    c.push_back({.what = "Auto", .id = kCmdJobAutoOptions, .sheet = 2});
    // Sheets are numbered by position. With the Filters sheet gone, Auto moves from 2 to 1, and a
    // fixed number would open the wrong sheet.
    c.push_back({.what = "Auto without the Filters sheet takes its place",
                 .id = kCmdJobAutoOptions,
                 .policies = {u"NoOptionsFilters"},
                 .sheet = 1});
    c.push_back({.what = "Left Folder Options", .id = kCmdLeftFolderOptions, .sheet = 5});
    c.push_back({.what = "Right Folder Options", .id = kCmdRightFolderOptions, .sheet = 6});
    // This policy hides one sheet, so it refuses the command for that sheet alone; the case above
    // shows Auto still opening under it.
    c.push_back({.what = "Filters refused by NoOptionsFilters",
                 .id = kCmdJobFilters,
                 .policies = {u"NoOptionsFilters"},
                 .sheet = -1,
                 .refusal = "JobFilters disabled by policy NoOptionsFilters\n",
                 .saved = false});
    // Both policies are set, yet one refusal line is allowed, so this fixes which of the two is
    // checked first.
    c.push_back({.what = "NoJobEdit before NoJobOptions",
                 .id = kCmdLeftFolderOptions,
                 .policies = {u"NoJobEdit", u"NoJobOptions"},
                 .sheet = -1,
                 .refusal = "Job Options disabled by policy NoJobEdit\n",
                 .saved = false});
    c.push_back({.what = "NoJobOptions",
                 .id = kCmdJobAutoOptions,
                 .policies = {u"NoJobOptions"},
                 .sheet = -1,
                 .refusal = "JobOptions disabled by policy NoJobOptions\n",
                 .saved = false});
    c.push_back({.what = "two jobs selected",
                 .twoSelected = true,
                 .sheet = -1,
                 .refusal = "Job Options: No job or Too many selected\n",
                 .saved = false});
    c.push_back({.what = "a job running here",
                 .busy = true,
                 .sheet = -1,
                 .refusal = "JobOptions: cannot be shown while running\n",
                 .saved = false});
    // Same running state as the case above, but the run belongs to the runner and not to this
    // process, so the dialog opens and the job is saved.
    c.push_back({.what = "a running job of the runner is edited here",
                 .before = Unattended(),
                 .runner = Runner::Running,
                 .busy = true,
                 .underRunner = true,
                 .sheet = 0,
                 .autoSaved = kTimerUnattended});
    // The edit would set a timer run. With Cancel it is not applied, nothing is saved, and the
    // Auto options must be the same as before.
    c.push_back({.what = "Cancel changes nothing",
                 .edit = Timer(),
                 .dialogAnswer = IDCANCEL,
                 .sheet = 0,
                 .saved = false});
    // What counts as a change of the job for its view.
    c.push_back({.what = "a new direction",
                 .edit = [](NER::CJobOptions& o) { o.Direction = 1; },
                 .notices = {kChanged}});
    c.push_back({.what = "a filter pattern",
                 .edit = [](NER::CJobOptions& o) { o.Filters.Excluded.AddTail(u"*.tmp"); },
                 .notices = {kChanged}});
    c.push_back({.what = "a right side's checksum comparison",
                 .edit = [](NER::CJobOptions& o) { o.Side2.m_Eff_Opts.bCompareCheckSums = true; },
                 .notices = {kChanged}});
    // Saved but without a notice: saving the job and telling its view are decided separately.
    c.push_back({.what = "a speed limit does not touch the analysis",
                 .edit = [](NER::CJobOptions& o) { o.SpeedLimit = 100; }});
    // The state folders' place.
    c.push_back({.what = "both sides' state folders into the profile, Yes twice",
                 .edit =
                     [](NER::CJobOptions& o) {
                         o.Side1.m_Eff_Opts.bNoKrData = true;
                         o.Side2.m_Eff_Opts.bNoKrData = true;
                     },
                 .answers = {IDYES, IDYES},
                 .questions = {"keep", "keep"},
                 .notices = {kChanged, kSpecialStart},
                 .specialOp = SpOp_DeleteStateFolders});
    // The answers are used in the order left, right. IDNO therefore belongs to the left side and
    // IDYES to the right, and the operation expected is the one for the right folder alone.
    c.push_back({.what = "both ticked, Yes for the right side only",
                 .edit =
                     [](NER::CJobOptions& o) {
                         o.Side1.m_Eff_Opts.bNoKrData = true;
                         o.Side2.m_Eff_Opts.bNoKrData = true;
                     },
                 .answers = {IDNO, IDYES},
                 .questions = {"keep", "keep"},
                 .notices = {kChanged, kSpecialStart},
                 .specialOp = SpOp_DeleteStateFolderRight});
    // The flag is set beforehand and cleared in the dialog, so the opposite question is asked,
    // "move" instead of "keep". The confirmed change leads to the same kind of special operation,
    // here for the left side.
    c.push_back({.what = "the left side's state folder back into the sync folder",
                 .before = [](NER::CJobOptions& o) { o.Side1.m_Eff_Opts.bNoKrData = true; },
                 .edit = [](NER::CJobOptions& o) { o.Side1.m_Eff_Opts.bNoKrData = false; },
                 .answers = {IDYES},
                 .questions = {"move"},
                 .notices = {kChanged, kSpecialStart},
                 .specialOp = SpOp_DeleteStateFolderLeft});
    // After No the flag is put back, so the options equal the old ones: no notice and no special
    // operation, though the job is still saved.
    c.push_back({.what = "a refused move is no change",
                 .edit = [](NER::CJobOptions& o) { o.Side1.m_Eff_Opts.bNoKrData = true; },
                 .answers = {IDNO},
                 .questions = {"keep"}});
    // A new retention.
    c.push_back({.what = "only the days of past versions",
                 .before = [](NER::CJobOptions& o) { o.CleanupPastVersions = true; },
                 .edit = [](NER::CJobOptions& o) { o.SaveDaysPastVersions = 10; },
                 .notices = {kSpecialStart},
                 .specialOp = SpOp_DeleteCleanupMarkers});
    // Two reasons for a special operation meet, but the job has one value for it, and the cleanup
    // markers are expected there. The view gets one start notice, not two; kChanged comes from the
    // move, as new days alone do not cause it.
    c.push_back({.what = "the days of past versions beside a confirmed move",
                 .before = [](NER::CJobOptions& o) { o.CleanupPastVersions = true; },
                 .edit =
                     [](NER::CJobOptions& o) {
                         o.SaveDaysPastVersions = 10;
                         o.Side1.m_Eff_Opts.bNoKrData = true;
                     },
                 .answers = {IDYES},
                 .questions = {"keep"},
                 .notices = {kChanged, kSpecialStart},
                 .specialOp = SpOp_DeleteCleanupMarkers});
    // The counterpart of the days: switching a clean-up off is a new retention as well. The edit
    // is a change because a new job starts with this option on.
    c.push_back({.what = "the clean-up of previous versions off",
                 .edit = [](NER::CJobOptions& o) { o.CleanupPreviousVersion = false; },
                 .notices = {kSpecialStart},
                 .specialOp = SpOp_DeleteCleanupMarkers});
    // CleanupPastVersions is left off here, unlike in the cases above, so the new number of days
    // starts no special operation.
    c.push_back({.what = "days of a clean-up that is off are no retention",
                 .edit = [](NER::CJobOptions& o) { o.SaveDaysPastVersions = 10; }});
    // The Auto options made consistent.
    c.push_back({.what = "a timer run is kept", .edit = Timer(), .autoSaved = kTimerSync});
    c.push_back({.what = "no right folder: every Auto option goes",
                 .edit =
                     [](NER::CJobOptions& o) {
                         o.OnTimerAction = KR_AUTO_SYNC;
                         o.OnFileChangeAction = KR_AUTO_ANALYZE;
                         o.OnStartAction = KR_AUTO_SYNC;
                         o.AutoUnattended = true;
                     },
                 .noRight = true,
                 .notices = {kChanged}});
    // No hour is set, so the action could not come due and is cleared before the save. The view is
    // told nothing.
    c.push_back({.what = "a schedule action without a schedule",
                 .edit = [](NER::CJobOptions& o) { o.OnScheduleAction = KR_AUTO_SYNC; }});
    // The same action as above with hour 3 in the schedule: now schedule=2 stays in the file.
    c.push_back({.what = "a schedule action with an hour",
                 .edit =
                     [](NER::CJobOptions& o) {
                         o.OnScheduleAction = KR_AUTO_SYNC;
                         DWORD e = 0;
                         CStringW s;
                         EXPECT_TRUE(o.Schedule.Hour.FromString(u"3", e, s));
                     },
                 .autoSaved = "file=0 connect=0 start=0 timer=0 logout=0 schedule=2 unattended=0"});
    // The flag goes without a question although no runner is there. The options are made
    // consistent before the runner check, which then has nothing to check.
    c.push_back({.what = "unattended without an Auto option",
                 .edit = [](NER::CJobOptions& o) { o.AutoUnattended = true; },
                 .notices = {kChanged}});
    // The runner check.
    c.push_back({.what = "unattended with the runner running",
                 .edit = Unattended(),
                 .runner = Runner::Running,
                 .notices = {kUnattendedOn, kChanged},
                 .autoSaved = kTimerUnattended});
    // The service is missing here, but the lock held on the profile is enough to show that a
    // runner is at work.
    c.push_back({.what = "unattended with the desktop's runner running and no service: kept, nothing asked",
                 .edit = Unattended(),
                 .desktopRunner = true,
                 .notices = {kUnattendedOn, kChanged},
                 .autoSaved = kTimerUnattended,
                 .logged = "Job 'J': runs unattended in Korvelan Runner (kr-runner)\n"});
    // Nothing holds the lock at first, yet a runner program lies in the program folder. It is
    // started before any question is considered, and the job stays unattended.
    c.push_back({.what = "no runner runs: the desktop's runner is started, nothing asked, kept",
                 .edit = Unattended(),
                 .runnerProgram = true,
                 .notices = {kUnattendedOn, kChanged},
                 .autoSaved = kTimerUnattended,
                 .logged = "Job 'J': runs unattended in Korvelan Runner (kr-runner)\n"});
    // Without a runner program the start fails, which gives the log line, and only then is the
    // user asked. The expected log text is just the beginning of the line.
    c.push_back({.what = "runner missing, no desktop's runner to start, set-up declined: asked once, off",
                 .edit = Unattended(),
                 .answers = {IDNO},
                 .questions = {"runner"},
                 .notices = {kChanged},
                 .autoSaved = kTimerSync,
                 .logged = "Job 'J': Cannot start "});
    // Yes starts the set-up, which fails. The question must not come a second time, and the job
    // falls back to the plain timer run.
    c.push_back({.what = "runner stopped, the set-up refused: asked once, unattended off",
                 .edit = Unattended(),
                 .answers = {IDYES},
                 .runner = Runner::Stopped,
                 .questions = {"runner"},
                 .notices = {kChanged},
                 .autoSaved = kTimerSync,
                 .logged = "Job 'J': Runner Setup start err: The user declined\n",
                 .setupStarts = 1});
    // The runner is missing as by default, yet there is no question and unattended stays on.
    c.push_back({.what = "a portable profile has no runner to check",
                 .edit = Unattended(),
                 .portable = true,
                 .notices = {kUnattendedOn, kChanged},
                 .autoSaved = kTimerUnattended});
    c.push_back({.what = "sync at log-off hands over to the end-task check, which has no setting to offer",
                 .edit = [](NER::CJobOptions& o) { o.OnLogoutAction = KR_AUTO_SYNC; },
                 .autoSaved = "file=0 connect=0 start=0 timer=0 logout=2 schedule=0 unattended=0",
                 .logged = "KrCheckAutoEndTasks: this system has no AutoEndTasks setting"});
    return c;
}

// Runs every row in one test. Whatever a row may change, that is policies, service, portable flag,
// job, dialog and file name, is set again at the top of the loop, so rows do not depend on their
// order.
TEST_F(JobOptionsCommand, EachCaseOpensItsSheetAndLeavesItsConsequences) {
    for (const OptionsCase& c : OptionsCases()) {
        SCOPED_TRACE(c.what);
        for (const char16_t* policy : {u"NoJobEdit", u"NoJobOptions", u"NoOptionsFilters"})
            korvelantest::SetMachinePolicy(policy, false);
        for (const char16_t* policy : c.policies)
            korvelantest::SetMachinePolicy(policy, true);
        // Turns the three states into the two flags: Missing gives false, false; Stopped gives
        // true, false; Running gives true, true.
        NER::test::KrTestRunnerService(true, c.runner != Runner::Missing, c.runner == Runner::Running);
        NER::g_bPortableApp = c.portable;
        CSyncJobFromList* pJob = NewJob(c.noRight);
        if (c.before)
            c.before(pJob->m_options);
        if (c.twoSelected) {
            jobstest::AddJob(KrSettings(), u"K", 0, m_profile.Url("K/l"), m_profile.Url("K/r"));
            KrSettings().m_lstSelectedJobs.AddTail(u"K");
        }
        pJob->m_bUnderRunner = c.underRunner;
        if (c.busy)
            pJob->m_run_state = RUN_state_analyze_running;
        // Taken after the row's own preparation, so a refused or cancelled command is measured
        // against that state and not against a new job's.
        const std::string autoBefore = AutoText(pJob->m_options);
        // Has to follow NewJob, which resets the dialog and the answers.
        g_dialog.edit = c.edit;
        g_dialog.answer = c.dialogAnswer;
        m_answers = c.answers;
        // The name is filled in again by a save, so an empty name afterwards means that this row
        // wrote no file, whatever the row before did.
        KrSettings().m_sJobListFile.Empty();
        // Lets an elevated set-up fail with this text instead of running one; the row with the
        // refused set-up finds the same text in the log.
        korvelantest::SetupStandIns standIns("The user declined");
        const std::string profile = Utf8(NER::g_sProfileFolder);
        // Optional, so that the program exists in the folder just for rows that ask for it. It
        // ends with the loop pass, before the next row looks for a runner.
        std::optional<korvelantest::RunnerStandIn> runnerProgram;
        if (c.runnerProgram)
            runnerProgram.emplace(std::filesystem::path(standIns.Program()).parent_path().string(), profile);
        // Held by the test itself in place of a running desktop runner. It has to be taken before
        // the command runs and kept until the command has returned.
        KrRunnerInstanceLock desktopRunner;
        if (c.desktopRunner) {
            DWORD e = 0;
            CStringW t;
            ASSERT_EQ(desktopRunner.Take(NER::g_sProfileFolder, false, e, t), KrRunnerInstanceLock::kTaken)
                << Utf8(t);
        }

        const std::string logged = Run(c.id);
        // Released at once, so that the next row does not find a runner at work.
        desktopRunner.Release();
        if (runnerProgram) {
            // The text holds one line per start, so comparing it whole checks the arguments and
            // the number of starts together.
            EXPECT_EQ(runnerProgram->Starts(), "/profile=" + profile + " /lo-runner\n")
                << "the desktop's runner started once over the profile";
            // The started program holds the profile's lock; unless it ends here, the next row
            // would see a running runner.
            EXPECT_TRUE(runnerProgram->EndAll()) << "the stand-in let go of the lock";
        }

        EXPECT_EQ(korvelantest::SetupStandIns::Starts().size(), c.setupStarts);
        // The set-up must have been asked to configure the runner, and the loop below checks that
        // the command waited for it to end. Both loops do nothing in rows without a set-up.
        for (const std::string& start : korvelantest::SetupStandIns::Starts())
            EXPECT_NE(start.find(" [/runner-config="), std::string::npos) << start;
        for (const std::string& start : korvelantest::SetupStandIns::Starts())
            EXPECT_EQ(start.find(" no wait"), std::string::npos) << start;

        EXPECT_EQ(c.sheet >= 0 ? 1 : 0, g_dialog.calls);
        if (c.sheet >= 0) {
            EXPECT_EQ(c.sheet, g_dialog.sheet);
            EXPECT_EQ(m_frame.m_hWnd, g_dialog.owner);
            EXPECT_EQ(1u, testutil::CountOf(logged, "Job 'J': Open Options dialog\n")) << logged;
            EXPECT_EQ(1u, testutil::CountOf(logged, "Job 'J': Close Options dialog.\n")) << logged;
        }
        if (*c.refusal != 0)
            EXPECT_EQ(1u, testutil::CountOf(logged, c.refusal)) << logged;
        // Adds up the different refusal texts, so a second refusal fails the row even if its
        // wording is not the expected one. With two policies set, two lines would give 2 instead
        // of 1.
        EXPECT_EQ(*c.refusal != 0 ? 1u : 0u, testutil::CountOf(logged, "disabled by policy") +
                                                 testutil::CountOf(logged, "Job Options: No job") +
                                                 testutil::CountOf(logged, "cannot be shown while running"))
            << logged;
        if (*c.logged != 0)
            EXPECT_EQ(1u, testutil::CountOf(logged, c.logged)) << logged;
        EXPECT_EQ(c.questions, m_questions);
        // Catches a question that was expected but not asked; the idle handler catches the
        // opposite.
        EXPECT_EQ(c.answers.size(), m_nextAnswer) << "every answer the case gives is asked for";
        EXPECT_EQ(c.notices, m_frame.m_events);

        EXPECT_EQ(c.saved ? 1u : 0u, testutil::CountOf(logged, "Job List saved: User saved Job: J\n"))
            << logged;
        // The check above counts saves with the expected reason, this one counts saves with any
        // reason. Together they allow exactly one save, and none in rows that must not save.
        EXPECT_EQ(c.saved ? 1u : 0u, testutil::CountOf(logged, "Job List saved:")) << logged;
        // Declared outside the block below because pSaved comes from it and must stay valid until
        // the comparisons are done.
        CKorvelanSettings fresh;
        CSyncJobFromList* pSaved = c.saved ? Reloaded(fresh) : nullptr;
        if (c.saved) {
            ASSERT_NE(nullptr, pSaved);
            EXPECT_EQ(c.autoSaved, AutoText(pSaved->m_options));
            // The file holds what the job holds.
            EXPECT_EQ(AutoText(pJob->m_options), AutoText(pSaved->m_options));
            EXPECT_EQ(pJob->m_options.Side1.m_Eff_Opts.bNoKrData,
                      pSaved->m_options.Side1.m_Eff_Opts.bNoKrData);
            EXPECT_EQ(pJob->m_options.Side2.m_Eff_Opts.bNoKrData,
                      pSaved->m_options.Side2.m_Eff_Opts.bNoKrData);
        } else {
            EXPECT_EQ(autoBefore, AutoText(pJob->m_options)) << "nothing changed in memory either";
        }

        // The worker may still be busy with the special operation. It has to end before its result
        // is read and before the next NewJob deletes the job.
        ASSERT_TRUE(pJob->WaitWorkerThread(60000));
        EXPECT_EQ(c.specialOp, pJob->m_eDoSpecialOps.load());
        EXPECT_EQ(c.specialOp != SpOp_None ? 1u : 0u,
                  testutil::CountOf(logged, "+++++ Job 'J': SpecialOps started by user\n"))
            << logged;
    }
}

// A refused move keeps that side's old place, and the other side's confirmed one is saved.
TEST_F(JobOptionsCommand, ARefusedMoveKeepsOnlyThatSidesPlace) {
    // The first answer belongs to the left side, the second to the right. Both sides start with
    // the flag off, so a refused side must read false again: {IDYES, IDNO} gives true, false.
    const struct {
        std::vector<int> answers;
        bool left, right;
    } cases[] = {{{IDYES, IDNO}, true, false}, {{IDNO, IDYES}, false, true}, {{IDNO, IDNO}, false, false}};
    for (const auto& c : cases) {
        CSyncJobFromList* pJob = NewJob();
        g_dialog.edit = [](NER::CJobOptions& o) {
            o.Side1.m_Eff_Opts.bNoKrData = true;
            o.Side2.m_Eff_Opts.bNoKrData = true;
        };
        m_answers = c.answers;
        Run(kCmdJobOptions);
        EXPECT_EQ(c.left, pJob->m_options.Side1.m_Eff_Opts.bNoKrData);
        EXPECT_EQ(c.right, pJob->m_options.Side2.m_Eff_Opts.bNoKrData);
        CKorvelanSettings fresh;
        // The file is checked as well as the memory, since a flag put back after the save would
        // look right in memory and be wrong at the next start.
        CSyncJobFromList* pSaved = Reloaded(fresh);
        ASSERT_NE(nullptr, pSaved);
        EXPECT_EQ(c.left, pSaved->m_options.Side1.m_Eff_Opts.bNoKrData);
        EXPECT_EQ(c.right, pSaved->m_options.Side2.m_Eff_Opts.bNoKrData);
        ASSERT_TRUE(pJob->WaitWorkerThread(60000));
    }
}

// The installation's secrets (the folder pass phrase) in the test's profile while it lives.
class SecretsInProfile {
public:
    // The old folder is remembered before the new one is set, so the destructor can put it back
    // even when a test leaves early through an ASSERT.
    SecretsInProfile() : m_sOld(NER::NerGetSecretsFolder()) {
        NER::NerSetSecretsFolder(NER::g_sProfileFolder);
    }
    ~SecretsInProfile() { NER::NerSetSecretsFolder(m_sOld); }
    // Not copyable: a copy would restore the old folder when it ends, while the original is still
    // in use.
    SecretsInProfile(const SecretsInProfile&) = delete;
    SecretsInProfile& operator=(const SecretsInProfile&) = delete;

private:
    CStringW m_sOld;
};

// The dialog edits the folder passwords in the clear; the job keeps only their stored forms.
TEST_F(JobOptionsCommand, FolderPasswordsAreClearOnlyWhileTheDialogRuns) {
    const struct {
        const char* what;
        INT_PTR answer;
        const char* typed; // the new left password the dialog enters, null for none
        const char* kept;  // the left password the job holds afterwards
    } cases[] = {
        {"saved with a new password", IDOK, "new secret", "new secret"},
        {"saved as it was", IDOK, nullptr, "left secret"},
        {"cancelled", IDCANCEL, "new secret", "left secret"},
    };
    // Has to come before any password is stored: storing and reading back must both happen with
    // the same secrets.
    const SecretsInProfile secrets;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSyncJobFromList* pJob = NewJob();
        DWORD e = 0;
        CStringW sErr;
        for (NER::KrFolderCoords* side : {&pJob->m_options.Side1, &pJob->m_options.Side2})
            side->m_Eff_Opts.bEncryptFiles = true;
        // The two sides get different passwords, so a mix-up of left and right shows in the checks
        // below.
        ASSERT_TRUE(pJob->m_options.Side1.m_Eff_Opts.SetPassword("left secret", e, sErr)) << Utf8(sErr);
        ASSERT_TRUE(pJob->m_options.Side2.m_Eff_Opts.SetPassword("right secret", e, sErr)) << Utf8(sErr);
        // Kept to show that Cancel leaves the stored form exactly as it was and does not even
        // encrypt the same password anew.
        const CStringA storedRight = pJob->m_options.Side2.m_Eff_Opts.sPasswdEncrd;
        // A copy of the pointer for the lambda to capture; it points to a string literal and so
        // stays valid.
        const char* typed = c.typed;
        g_dialog.edit = [typed](NER::CJobOptions& o) {
            if (typed != nullptr)
                o.Side1.m_Eff_Opts.sPasswdPlain = typed;
        };
        g_dialog.answer = c.answer;
        Run(kCmdLeftFolderOptions);

        EXPECT_EQ("left secret", g_dialog.plainLeft);
        EXPECT_EQ("right secret", g_dialog.plainRight);
        // Checked after OK and after Cancel alike: the clear text must be gone from the job
        // whichever way the dialog ended.
        for (NER::KrFolderCoords* side : {&pJob->m_options.Side1, &pJob->m_options.Side2})
            EXPECT_TRUE(side->m_Eff_Opts.sPasswdPlain.IsEmpty()) << side->m_Eff_Opts.sPasswdPlain.GetString();
        CStringA plain;
        ASSERT_TRUE(pJob->m_options.Side1.m_Eff_Opts.GetPassword(plain, e, sErr)) << Utf8(sErr);
        EXPECT_EQ(c.kept, std::string(plain.GetString()));
        // Emptied before the buffer is used again, so the previous password cannot pass for the
        // next one.
        plain.Empty();
        ASSERT_TRUE(pJob->m_options.Side2.m_Eff_Opts.GetPassword(plain, e, sErr)) << Utf8(sErr);
        EXPECT_EQ("right secret", std::string(plain.GetString()));
        // Just OK writes the file. The new password has to be readable from the file too, not just
        // from the job in memory.
        if (c.answer == IDOK) {
            CKorvelanSettings fresh;
            CSyncJobFromList* pSaved = Reloaded(fresh);
            ASSERT_NE(nullptr, pSaved);
            plain.Empty();
            ASSERT_TRUE(pSaved->m_options.Side1.m_Eff_Opts.GetPassword(plain, e, sErr)) << Utf8(sErr);
            EXPECT_EQ(c.kept, std::string(plain.GetString()));
        } else {
            EXPECT_EQ(storedRight, pJob->m_options.Side2.m_Eff_Opts.sPasswdEncrd);
        }
    }
}

// A stored password this installation cannot decrypt (made under another pass phrase, or
// damaged) shows as empty; saving the dialog without typing a new one must not erase it.
TEST_F(JobOptionsCommand, APasswordThatCannotBeDecryptedSurvivesASave) {
    const SecretsInProfile secrets;
    CSyncJobFromList* pJob = NewJob();
    pJob->m_options.Side1.m_Eff_Opts.bEncryptFiles = true;
    // Put directly into the stored field, past SetPassword, so that decrypting it fails.
    pJob->m_options.Side1.m_Eff_Opts.sPasswdEncrd = "not a stored password";
    CStringA probe;
    DWORD e = 0;
    CStringW sErr;
    // Guards the test itself: if this text could be decrypted, the checks below would prove
    // nothing about a failed decryption.
    ASSERT_FALSE(pJob->m_options.Side1.m_Eff_Opts.GetPassword(probe, e, sErr))
        << "the fixture must not decrypt";
    // Changes something other than the password, so the reloaded direction proves that a save took
    // place while the stored password stayed as it was.
    g_dialog.edit = [](NER::CJobOptions& o) { o.Direction = 1; };
    const std::string logged = Run(kCmdJobOptions);
    // The dialog saw an empty field, the same as for a job without a password. The command must
    // therefore not take the empty field for a wish to remove the password.
    EXPECT_EQ("", g_dialog.plainLeft);
    EXPECT_EQ(1u, testutil::CountOf(logged, "Job 'J': cannot decrypt the left folder's password: "))
        << logged;
    EXPECT_EQ(CStringA("not a stored password"), pJob->m_options.Side1.m_Eff_Opts.sPasswdEncrd);
    CKorvelanSettings fresh;
    CSyncJobFromList* pSaved = Reloaded(fresh);
    ASSERT_NE(nullptr, pSaved);
    EXPECT_EQ(1, pSaved->m_options.Direction);
    EXPECT_EQ(CStringA("not a stored password"), pSaved->m_options.Side1.m_Eff_Opts.sPasswdEncrd);
}

// The job's run-time marks after a save: handed back from the runner, the at-start run held back
// (an edited job never runs as if the program had just started), the schedule's timer closed so
// that the next tick arms it from the new options.
TEST_F(JobOptionsCommand, ASaveSetsTheJobsRunTimeMarks) {
    // The last two fields are the marks expected after the save. The first two rows differ just in
    // busy: an idle job is handed back and loses its analysis, a running one keeps both its owner
    // and its state.
    const struct {
        const char* what;
        Edit before;
        bool underRunner;
        bool busy;
        Edit edit;
        bool underRunnerAfter;
        int32_t stateAfter;
    } cases[] = {
        {"unattended switched off hands the job back", Unattended(), true, false,
         [](NER::CJobOptions& o) { o.AutoUnattended = false; }, false, RUN_state_not_analyzed},
        {"a job still running in the runner stays the runner's", Unattended(), true, true,
         [](NER::CJobOptions& o) { o.AutoUnattended = false; }, true, RUN_state_analyze_running},
        {"an at-start run", Edit(), false, false,
         [](NER::CJobOptions& o) { o.OnStartAction = KR_AUTO_ANALYZE; }, false, RUN_state_analyze_done},
        {"unattended kept in the runner", Unattended(), true, false, Timer(), true, RUN_state_analyze_done},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The service runs in each case, so the runner check passes without a question; no answers
        // are supplied here.
        NER::test::KrTestRunnerService(true, true, true);
        CSyncJobFromList* pJob = NewJob();
        if (c.before)
            c.before(pJob->m_options);
        pJob->m_bUnderRunner = c.underRunner;
        // Set to false first, so that finding it true afterwards shows that the save set it.
        pJob->m_bAutoRunRequested = false;
        pJob->m_run_state = c.busy ? RUN_state_analyze_running : RUN_state_analyze_done;
        bool bWakes = false;
        // The timer is really opened and the wake-up time is not zero, otherwise the two last
        // checks would hold even if the save did nothing.
        ASSERT_TRUE(pJob->m_wakeTimer.Create(bWakes));
        pJob->m_tWakeUpTime = 1000;
        g_dialog.edit = c.edit;
        Run(kCmdJobOptions);
        EXPECT_EQ(1, g_dialog.calls);
        EXPECT_EQ(c.underRunnerAfter, pJob->m_bUnderRunner.load());
        EXPECT_TRUE(pJob->m_bAutoRunRequested.load());
        // A case that changes neither the direction nor the folders keeps its finished analysis;
        // the one handed back from the runner starts over as not analyzed.
        EXPECT_EQ(c.stateAfter, pJob->GetRunState());
        EXPECT_FALSE(pJob->m_wakeTimer.IsOpen());
        EXPECT_EQ(0, pJob->m_tWakeUpTime);
    }
}

} // namespace
