// The program as a whole: a second start's hand-off block carried out by the running instance
// (refused blocks, another profile, the mini window, stops, job commands, the masked log), the
// three window modes over a real top-level window, and the Help pages opened through the
// program's opener. The mini window and the tray icon are the frame's, recorded here; the
// build's own stand-ins are tested where no mini window can be had.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "korvelan/main-program/command-handoff.h"
#include "korvelan/main-program/single-instance.h"
#include "korvelan/main-window/mini-progress.h"
#include "korvelan/tests/main-window/frame_test_support.h"
#include "korvelan/tests/support/assert_texts.h"
#include "korvelan/tests/support/box_answers.h"
#include "korvelan/tests/support/command_test.h"
#include "korvelan/tests/support/view_stand_in.h"
#include "krfilesys-gui/main-program/kr-not-built.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "krfilesys-gui/tests/support/recording_starter.h"
#include "platform-gui/api/win-tray.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/program-state.h"
#include "synclib/jobs/run-flags.h"
#include "synclib/startup/language.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"

namespace {

using jobstest::Utf8;
using jobstest::W;
using korvelantest::AssertTexts;
using korvelantest::CViewStandIn;

// The process takes this text as its own profile folder in SetUp, and blocks are built with the
// same text, so a match means equal strings. The byte counts expected in the refusal log lines
// rest on its length of 27 characters; another folder name changes them.
constexpr const char16_t* kThisProfile = u"/home/kim/.korvelan/Profile";

// The frame's side with a mini window and a tray icon that only record what is done to them.
// With m_bMiniBuilt clear the common part answers as a frame without a mini window; with
// m_bRealMini set the program's own mini window is made, shown and closed.
class CModesFrame : public korvelantest::CMainFrmStandIn {
public:
    // The three mini window methods ask in the same order: m_bRealMini first, then m_bMiniBuilt,
    // then the recording. With both flags at their defaults the answer is just the m_bMini flag,
    // and no window is made.
    bool MiniWindowExists() override {
        if (m_bRealMini)
            return m_real.Exists();
        return m_bMiniBuilt ? m_bMini : KrMainFrmCommon::MiniWindowExists();
    }
    bool ShowMiniWindow() override {
        if (m_bRealMini)
            return m_real.Show(*this, KrSettings());
        if (!m_bMiniBuilt)
            return KrMainFrmCommon::ShowMiniWindow();
        // The event marks the change from absent to present. Showing a mini window that is there
        // succeeds without an event, which is how the tests tell "kept" from "made again".
        if (!m_bMini)
            m_events.push_back("mini window shown");
        m_bMini = true;
        return true;
    }
    // The window is looked for under the same flag as in ShowMiniWindow, so m_bRealMini has to
    // keep its value between showing and closing.
    void CloseMiniWindow() override {
        if (m_bRealMini) {
            m_real.Close();
            return;
        }
        // Closing when there is none leaves no event, so an expected empty list also holds where
        // the mode command closes as a precaution.
        if (m_bMini)
            m_events.push_back("mini window closed");
        m_bMini = false;
    }
    // Unlike the mini window, the icon is recorded at each call, even if it is visible already; a
    // needless second call would show up in the events.
    void ShowTrayIcon() override {
        m_events.push_back("tray icon shown");
        m_bTrayVisible = true;
    }

    // The recorded mini window has no handle, so tests that look at a window need m_bRealMini set.
    HWND GetMiniWindowHandle() override { return m_bRealMini ? m_real.GetHandle() : nullptr; }

    bool m_bMiniBuilt = true;
    bool m_bMini = false;
    bool m_bRealMini = false;
    // Holds the program's mini window for the tests that set m_bRealMini; it stays untouched in
    // the others.
    CMiniWindowHolder m_real;
};

// The block a second start hands over, in the shape the case names.
enum class Shape {
    Whole,      // GUID, command line, profile folder
    NoProfile,  // GUID, command line (a sender that names no profile)
    Short,      // 15 bytes
    WrongGuid,  // one bit of the GUID changed
    NoZero,     // GUID and the command line without its zero
    OddLength,  // a whole block and one byte more
    ProfileCut, // the profile folder without its zero
};

// Starts from the block the program itself builds and damages a single thing, so that a refusal
// can be put down to that one damage. The layout counted on is 16 bytes of GUID, the command line
// with its zero, then the profile folder with its zero, the texts in 2-byte characters.
std::vector<BYTE> MakeBlock(Shape shape, const std::u16string& line, const std::u16string& profile) {
    std::vector<BYTE> block = KrBuildHandOffBlock(CStringW(line.c_str()), CStringW(profile.c_str()));
    // The first byte after the command line's zero. For "stop /all", 9 characters, that is 16 + 10
    // * 2 = 36; the profile folder of 27 characters adds 28 * 2 = 56, so the whole block has 92
    // bytes.
    const size_t lineEnd = 16 + (line.size() + 1) * 2;
    switch (shape) {
    case Shape::Whole:
        break;
    case Shape::NoProfile:
        block.resize(lineEnd);
        break;
    case Shape::Short:
        // One byte less than the GUID needs, so the length has to be checked before the GUID is
        // compared.
        block.resize(15);
        break;
    case Shape::WrongGuid:
        // The exclusive or changes the byte whatever its value is, and the length stays right, so
        // the GUID alone is the ground for the refusal.
        block[3] ^= 0x10;
        break;
    case Shape::NoZero:
        // Cuts off the 2-byte zero: 36 - 2 = 34 bytes for "stop /all", the number the expected log
        // line names. The length stays even, so this is not taken for the odd-length case.
        block.resize(lineEnd - 2);
        break;
    case Shape::OddLength:
        // 92 + 1 = 93 bytes for "stop /all". The texts before the extra byte are complete, so only
        // the check of the length can refuse the block.
        block.push_back('x');
        break;
    case Shape::ProfileCut:
        // 92 - 2 = 90 bytes for "stop /all". The command line is still whole here, and the test
        // expects that it is not carried out or logged all the same.
        block.resize(block.size() - 2);
        break;
    }
    return block;
}

// A job of the process's list from "<name>[:<mark>...]": "analysing", "analysepaused",
// "syncing", "syncpaused", "analysed" (a run state each), "noview" (no view window can be had).
struct JobSpec {
    std::string name;
    int32_t state = RUN_state_not_analyzed;
    bool view = true;
};
// The marks are searched for with their colon, so a job name that contains such a word does not
// set a state. "N:analysing:noview" gives the name N, the running analysis and no view; a plain
// "C" is a job that was not analysed and has a view.
JobSpec ParseJob(const std::string& spec) {
    JobSpec j;
    // Without a colon find returns npos, and substr then takes the whole text as the name.
    j.name = spec.substr(0, spec.find(':'));
    auto has = [&spec](const char* mark) { return spec.find(mark) != std::string::npos; };
    // The tests are independent of each other, so with two state marks the one tested last would
    // win. No mark is the beginning of another: ":analysed" does not match ":analysepaused".
    if (has(":analysing"))
        j.state = RUN_state_analyze_running;
    if (has(":analysepaused"))
        j.state = RUN_state_analyze_paused;
    if (has(":syncing"))
        j.state = RUN_state_sync_running;
    if (has(":syncpaused"))
        j.state = RUN_state_sync_paused;
    if (has(":analysed"))
        j.state = RUN_state_analyze_done;
    j.view = !has(":noview");
    return j;
}

class CommandHandOff : public korvelantest::CommandTest<CModesFrame> {
protected:
    CommandHandOff() : CommandTest("kr-handoff") {}

    void SetUp() override {
        CommandTest::SetUp();
        m_sOldProfile = NER::g_sProfileFolder;
        // The hand-off compares the block's profile folder with this process-wide value; the old
        // one is kept and put back in TearDown, since other tests of the process read it too.
        NER::g_sProfileFolder = kThisProfile;
        NER::g_nStartWindowMode = NER::KR_START_NORMAL;
        // The notes of parts not built belong to the process. They are cleared so that a check
        // that none was logged is not upset by an earlier test.
        NER::KrResetNotInThisBuildForTesting();
        // The list of assert texts is shared as well, so it is emptied before the hook starts to
        // fill it.
        AssertTexts().clear();
        NER::NerSetAssertHook(&korvelantest::RecordAssert);
        // Makes the frame's window the main window for message boxes; the tests check that it is
        // the owner of the boxes they catch.
        NER::KrSetMsgBoxMainWindow(m_frame.m_hWnd);
        // A modal box runs its own message loop inside the call under test, so the test can't
        // answer it from outside. When that loop falls idle it sends WM_ENTERIDLE to the owner,
        // and this handler notes the box and ends it; without it the call would not return.
        NER::gui::test::Handlers()[WM_ENTERIDLE] = [this](HWND, UINT, WPARAM wp, LPARAM lp, LRESULT& r) {
            r = 0;
            // A menu loop sends the same message with another code. It is answered too, but its
            // lParam is not a dialog, so nothing may be read from it or ended.
            if (wp != MSGF_DIALOGBOX)
                return true;
            HWND hBox = reinterpret_cast<HWND>(lp);
            // The remaining seconds are held by the box object and not by the window, hence the
            // second lookup; -1 stands for no such object, which differs from a countdown that has
            // reached 0.
            const NER::CNerMsgBoxDlg* pBox = NER::KrGetShownMsgBox();
            Box box;
            box.text = korvelantest::BoxText(hBox);
            box.owner = GetWindow(hBox, GW_OWNER);
            box.seconds = pBox != nullptr ? pBox->GetSecondsLeft() : -1;
            // Everything is copied out before EndDialog, after which the box goes away and its
            // text and owner can't be asked for.
            m_boxes.push_back(box);
            EndDialog(hBox, IDOK);
            return true;
        };
    }
    void TearDown() override {
        // Jobs that a test left running are set back first, so that the teardown of the base class
        // finds none in a running state.
        for (int32_t i = 0; i < KrSettings().GetJobCount(); ++i)
            KrSettings().GetJobAt(i)->m_run_state = RUN_state_not_analyzed;
        // The box's main window and the assert hook are taken back while the frame still exists;
        // the base class, whose SetUp ran first, is torn down last.
        NER::KrSetMsgBoxMainWindow(nullptr);
        NER::NerSetAssertHook(nullptr);
        NER::g_nStartWindowMode = NER::KR_START_NORMAL;
        NER::g_sProfileFolder = m_sOldProfile;
        CommandTest::TearDown();
    }

    // The job joins the process's list, which is where the hand-off finds it by name. The run
    // state is only a value set here: no worker runs, so a stop shows as a click count and the
    // state stays as it is.
    CSyncJobFromList* Job(const std::string& spec) {
        const JobSpec j = ParseJob(spec);
        CSyncJobFromList* job = jobstest::AddJob(KrSettings(), W(j.name), 0, m_profile.Url(j.name + "/l"),
                                                 m_profile.Url(j.name + "/r"));
        // Without an entry here the frame has no view to give for the job; the ":noview" case
        // needs that to reach the assert it expects.
        if (j.view)
            m_frame.m_views[job] = new CViewStandIn(MakeTop("view " + j.name));
        job->m_run_state = j.state;
        return job;
    }

    // Calls the handler directly, without a message queue, so the result is there on return. The
    // structure merely points into the block, which the caller keeps alive during the call; the
    // const_cast is needed because its pointer field is not const.
    LRESULT Send(const std::vector<BYTE>& block) {
        COPYDATASTRUCT cds{0, static_cast<DWORD>(block.size()), const_cast<BYTE*>(block.data())};
        // Starts as TRUE, as a message map passes it, so the check below fails if the handler
        // clears it to leave the message to others.
        BOOL bHandled = TRUE;
        const LRESULT r = m_frame.OnCopyData(WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), bHandled);
        EXPECT_TRUE(bHandled) << "the hand-off is answered here";
        return r;
    }

    // What a message box showed at the moment it fell idle, copied because the window is gone by
    // the time the test looks.
    struct Box {
        std::string text;
        HWND owner = nullptr;
        int seconds = 0;
    };
    std::vector<Box> m_boxes;
    CStringW m_sOldProfile;
};

// The profile folder a case's block names.
std::u16string ProfileOf(const char* which) {
    // Made a string so that == compares the characters and not the two pointers.
    const std::string w = which;
    if (w == "this")
        return kThisProfile;
    // Differs from this process's folder in the first letter of the last name alone, and so has to
    // count as another profile.
    if (w == "case")
        return u"/home/kim/.korvelan/profile";
    return u"/home/lee/.korvelan/Profile";
}

// Each case sets the mode, the flag and the jobs, sends one block and compares all the traces it
// can leave: log lines, stop clicks, run requests, boxes, the mini window and asserts. A refused
// block must leave none but its log line, which is why most refusals carry "stop /all" against a
// running job.
TEST_F(CommandHandOff, EachBlockIsCarriedOutOrRefusedAsItsShapeAndTextSay) {
    const struct Case {
        const char* what;
        Shape shape;
        const char16_t* line;
        const char* profile; // "this", "case" (differs only in case), "other"
        // As the cases name them: 0 the full window, 1 the mini window, 2 the tray, 3 the mini
        // window forced, 4 the tray forced. The hand-off must leave the value as it was.
        int32_t mode;        // the window mode before
        // With the flag set in the tray, a carried out "sync B" brings the mini window up, while a
        // blank line or a failing command does not. These cases show where the handling stops
        // before it gets to the window.
        bool miniFlag;       // the show-mini-window flag before
        std::vector<std::string> jobs;
        std::vector<std::string> logged;  // main log lines, each once
        std::vector<std::string> stopped; // jobs asked to stop, in list order
        // Separates a command that was handed on from one that was only logged: "/min analyze A"
        // logs its line but must leave A out of this list.
        std::vector<std::string> queued;  // jobs with a run request afterwards
        bool box;                         // the other-profile box
        bool mini;                        // the mini window shown
        // The texts of failed asserts in order. An empty list is checked too, so an assert in a
        // case that expects none fails the test.
        std::vector<std::string> asserts;
    } cases[] = {
        {"a block shorter than the GUID is ignored",
         Shape::Short,
         u"stop /all",
         "this",
         0,
         false,
         {"A:analysing"},
         {"OnCopyData: Not enough data\n"},
         {},
         {},
         false,
         false,
         {}},
        {"another GUID is ignored",
         Shape::WrongGuid,
         u"stop /all",
         "this",
         0,
         false,
         {"A:analysing"},
         {"OnCopyData: Incorrect GUID\n"},
         {},
         {},
         false,
         false,
         {}},
        {"a command line without its zero is refused whole",
         Shape::NoZero,
         u"stop /all",
         "this",
         0,
         false,
         {"A:analysing"},
         {"OnCopyData: No end of text within 34 bytes, ignored\n"},
         {},
         {},
         false,
         false,
         {}},
        {"a block of an odd length is refused whole",
         Shape::OddLength,
         u"stop /all",
         "this",
         0,
         false,
         {"A:analysing"},
         {"OnCopyData: Odd data length 93, ignored\n"},
         {},
         {},
         false,
         false,
         {}},
        {"a profile folder without its zero is refused whole",
         Shape::ProfileCut,
         u"stop /all",
         "this",
         0,
         false,
         {"A:analysing"},
         {"OnCopyData: No end of text within 90 bytes, ignored\n"},
         {},
         {},
         false,
         false,
         {}},
        {"another profile's stop /all is shown and not carried out",
         Shape::Whole,
         u"stop /all",
         "other",
         0,
         false,
         {"A:analysing"},
         {"===== Command Line Received: 'stop /all'\n",
          "===== Profile Path Received: '/home/lee/.korvelan/Profile'\n",
          "KrMsgBoxTimeout: Command from another Korvelan Instance ignored.\n"},
         {},
         {},
         true,
         false,
         {}},
        {"a profile differing only in case is another profile",
         Shape::Whole,
         u"analyze A",
         "case",
         0,
         false,
         {"A"},
         {"===== Profile Path Received: '/home/kim/.korvelan/profile'\n",
          "KrMsgBoxTimeout: Command from another Korvelan Instance ignored.\n"},
         {},
         {},
         true,
         false,
         {}},
        {"only blanks do nothing after the log lines",
         Shape::Whole,
         u"   \t  ",
         "this",
         2,
         true,
         {"A:analysing"},
         {"===== Command Line Received: ''\n",
          "===== Profile Path Received: '/home/kim/.korvelan/Profile'\n"},
         {},
         {},
         false,
         false,
         {}},
        {"/miniwin in the full window changes nothing",
         Shape::Whole,
         u"/miniwin analyze A",
         "this",
         0,
         false,
         {"A"},
         {"===== Command Line Received: '/miniwin analyze A'\n"},
         {},
         {},
         false,
         false,
         {}},
        {"/miniwin in the mini window mode shows the mini window",
         Shape::Whole,
         u"/miniwin",
         "this",
         1,
         false,
         {"A"},
         {},
         {},
         {},
         false,
         true,
         {}},
        {"/miniwin in the tray shows the mini window",
         Shape::Whole,
         u"/miniwin",
         "this",
         2,
         false,
         {"A"},
         {},
         {},
         {},
         false,
         true,
         {}},
        {"/miniwin with the mini window forced changes nothing more",
         Shape::Whole,
         u"/miniwin",
         "this",
         3,
         false,
         {"A"},
         {},
         {},
         {},
         false,
         false,
         {}},
        {"/miniwin with the tray forced shows no mini window",
         Shape::Whole,
         u"/miniwin",
         "this",
         4,
         false,
         {"A"},
         {},
         {},
         {},
         false,
         false,
         {}},
        {"/min does nothing more, not even the job command after it",
         Shape::Whole,
         u"/min analyze A",
         "this",
         0,
         false,
         {"A"},
         {},
         {},
         {},
         false,
         false,
         {}},
        {"/tray does nothing more",
         Shape::Whole,
         u"/tray analyze A",
         "this",
         2,
         false,
         {"A"},
         {},
         {},
         {},
         false,
         false,
         {}},
        {"stop /all stops every running job",
         Shape::Whole,
         u"stop /all",
         "this",
         0,
         false,
         {"A:analysing", "B:syncpaused", "C", "D:syncing"},
         {"+++ Stop All Jobs: stop /all\n", "--- Stop All Jobs: stop /all\n"},
         {"A", "B", "D"},
         {},
         false,
         false,
         {}},
        {"the second start's own profile options before its command are passed over",
         Shape::Whole,
         u"/PROFILE=/home/kim/.korvelan/Profile /ll=3 /lf=/tmp/logs stop /all",
         "this",
         0,
         false,
         {"A:analysing", "B"},
         {"+++ Stop All Jobs: stop /all\n"},
         {"A"},
         {},
         false,
         false,
         {}},
        {"a block without a profile folder is carried out",
         Shape::NoProfile,
         u"stop /all",
         "this",
         0,
         false,
         {"A:analysing"},
         {"+++ Stop All Jobs: stop /all\n"},
         {"A"},
         {},
         false,
         false,
         {}},
        {"stop with names stops the named jobs that run or pause, whatever the case of the name",
         Shape::Whole,
         u"stop a C D Nobody E",
         "this",
         0,
         false,
         {"A:analysing", "B:syncing", "C:analysed", "D:analysepaused", "E:syncpaused"},
         {},
         {"A", "D", "E"},
         {},
         false,
         false,
         {}},
        {"a running job without a view is reported and the other names still stop",
         Shape::Whole,
         u"stop N A",
         "this",
         0,
         false,
         {"N:analysing:noview", "A:syncing"},
         {},
         {"A"},
         {},
         false,
         false,
         {"FALSE"}},
        {"stop alone stops nothing",
         Shape::Whole,
         u"stop",
         "this",
         0,
         false,
         {"A:analysing"},
         {},
         {},
         {},
         false,
         false,
         {}},
        {"a job command goes to the job commands",
         Shape::Whole,
         u"analyze A",
         "this",
         0,
         false,
         {"A", "B"},
         {"===== Command Line Received: 'analyze A'\n"},
         {},
         {"A"},
         false,
         false,
         {}},
        {"after a job command a wanted mini window is shown again",
         Shape::Whole,
         u"sync B",
         "this",
         2,
         true,
         {"A", "B"},
         {},
         {},
         {"B"},
         false,
         true,
         {}},
        {"a failing job command is logged and stops there",
         Shape::Whole,
         u"frobnicate A",
         "this",
         2,
         true,
         {"A"},
         {"===OnCopyData command line error: Unknown Command: frobnicate\n"},
         {},
         {},
         false,
         false,
         {}},
        {"the received line is logged with its secrets masked",
         Shape::Whole,
         u"job A /otp=s3cret",
         "this",
         0,
         false,
         {"A"},
         {"===== Command Line Received: 'job A /otp=***'\n"},
         {},
         {},
         false,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Keeps the jobs in the order of the case, so the collected names can be compared with the
        // expected lists directly. The pointers are used up to DeleteAllJobs at the end of the
        // round.
        std::vector<CSyncJobFromList*> jobs;
        for (const std::string& spec : c.jobs)
            jobs.push_back(Job(spec));
        NER::g_nStartWindowMode = c.mode;
        m_frame.m_bShowMiniWindow = c.miniFlag;
        // Set directly and not through CloseMiniWindow, which would record an event for a window
        // left by the case before.
        m_frame.m_bMini = false;
        m_frame.m_events.clear();
        m_boxes.clear();
        AssertTexts().clear();
        // The log grows over all cases; remembering its text here lets the checks below count just
        // what this block has written.
        const std::string before = m_log.Text();

        // The answer is 0 for refused blocks as well, so the sender can't tell from it whether its
        // command was carried out.
        EXPECT_EQ(0, Send(MakeBlock(c.shape, c.line, ProfileOf(c.profile))));
        Pump();

        const std::string log = m_log.Text().substr(before.size());
        for (const std::string& line : c.logged)
            EXPECT_EQ(1u, testutil::CountOf(log, line)) << line << "\n" << log;
        // A refused block must not get as far as logging its command line. A block without a
        // profile is read, but has no folder to log, so the second line is expected for the whole
        // shape alone.
        const bool read = c.shape == Shape::Whole || c.shape == Shape::NoProfile;
        EXPECT_EQ(read ? 1u : 0u, testutil::CountOf(log, "===== Command Line Received: ")) << log;
        EXPECT_EQ(c.shape == Shape::Whole ? 1u : 0u, testutil::CountOf(log, "===== Profile Path Received: "));
        // Checked in all cases, though just one sends the secret: its masked line could be right
        // while another log line still gave the plain text.
        EXPECT_EQ(std::string::npos, log.find("s3cret")) << log;
        std::vector<std::string> stopped, queued;
        for (CSyncJobFromList* job : jobs) {
            // The click count tells that a stop was asked for, whatever the run state is now.
            // "C:analysed" in the case of named stops has to stay at 0, since it neither runs nor
            // pauses.
            if (job->m_nStopClicks.load() != 0)
                stopped.push_back(Utf8(job->m_options.Name));
            if (job->m_nRunRequest.load() != KR_REQUEST_NONE)
                queued.push_back(Utf8(job->m_options.Name));
        }
        EXPECT_EQ(c.stopped, stopped);
        EXPECT_EQ(c.queued, queued);
        // Stops the test on a mismatch, because the lines below read the first box by index.
        ASSERT_EQ(c.box ? 1u : 0u, m_boxes.size());
        if (c.box) {
            EXPECT_EQ(1u,
                      testutil::CountOf(m_boxes[0].text, "Command from another Korvelan Instance ignored."))
                << m_boxes[0].text;
            EXPECT_EQ(m_frame.m_hWnd, m_boxes[0].owner);
            // The box closes itself after a time; it is caught at its first idle moment, with the
            // full 30 seconds left.
            EXPECT_EQ(30, m_boxes[0].seconds);
        }
        EXPECT_EQ(c.mini, m_frame.m_bMini);
        EXPECT_EQ(c.mini ? std::vector<std::string>{"mini window shown"} : std::vector<std::string>{},
                  m_frame.m_events);
        EXPECT_EQ(c.asserts, AssertTexts());
        EXPECT_EQ(c.mode, NER::g_nStartWindowMode.load()) << "the hand-off changes no window mode";

        // The running states are taken off before the list is emptied, so that no job is deleted
        // as a running one.
        for (CSyncJobFromList* job : jobs)
            job->m_run_state = RUN_state_not_analyzed;
        KrSettings().DeleteAllJobs();
        // The views are keyed by job pointer. A job of the next case may get the address of a
        // deleted one, and a ":noview" job would then find an old view.
        m_frame.m_views.clear();
    }
}

// The flag a "/miniwin" sets stays: a later hand-off shows the mini window again once it was
// closed.
TEST_F(CommandHandOff, TheMiniWindowFlagOfAHandOffStays) {
    Job("A");
    NER::g_nStartWindowMode = NER::KR_START_TRAY;
    Send(MakeBlock(Shape::Whole, u"/miniwin", kThisProfile));
    EXPECT_TRUE(m_frame.m_bShowMiniWindow);
    EXPECT_TRUE(m_frame.m_bMini);
    // Closing the window does not clear the flag, and that is what the next block relies on.
    m_frame.CloseMiniWindow();
    // "/min" asks for no mini window itself, so the one that appears can only come from the flag
    // set by the first block.
    Send(MakeBlock(Shape::Whole, u"/min", kThisProfile));
    EXPECT_TRUE(m_frame.m_bMini);
    EXPECT_EQ((std::vector<std::string>{"mini window shown", "mini window closed", "mini window shown"}),
              m_frame.m_events);
}

// "/miniwin" in the tray makes the program's mini window: shown without being activated, owned
// by the main window, listing the placeholder row while no job runs; a second hand-off keeps
// that window. The main window stays hidden.
TEST_F(CommandHandOff, TheHandOffShowsTheProgramsMiniWindow) {
    Job("A");
    m_frame.m_bRealMini = true;
    NER::g_nStartWindowMode = NER::KR_START_TRAY;
    // Hidden beforehand, so that the later check shows whether the hand-off brought the main
    // window up.
    ShowWindow(m_frame.m_hWnd, SW_HIDE);
    // Taken after the main window was hidden, since hiding can itself change the active window.
    HWND hActive = GetActiveWindow();
    Send(MakeBlock(Shape::Whole, u"/miniwin", kThisProfile));
    Pump();
    EXPECT_TRUE(m_frame.m_bShowMiniWindow);
    const HWND hMini = m_frame.GetMiniWindowHandle();
    ASSERT_NE(nullptr, hMini);
    EXPECT_TRUE(IsWindowVisible(hMini));
    EXPECT_EQ(hActive, GetActiveWindow()) << "shown without activation";
    EXPECT_EQ(m_frame.m_hWnd, GetWindow(hMini, GW_OWNER));
    EXPECT_FALSE(IsWindowVisible(m_frame.m_hWnd));
    ASSERT_NE(nullptr, m_frame.m_real.Get());
    CMiniListCtrl& list = m_frame.m_real.Get()->GetList();
    ASSERT_EQ(1, list.GetItemCount());
    EXPECT_EQ(u"<No active jobs>", list.GetCellText(0, 0));
    EXPECT_FALSE(NER::KrWasLoggedNotInThisBuild(u"CMiniProgressDlg"));

    // The flag is still set, so this block asks for the mini window again. An equal handle shows
    // that the window was not closed and made anew.
    Send(MakeBlock(Shape::Whole, u"/min", kThisProfile));
    Pump();
    EXPECT_EQ(hMini, m_frame.GetMiniWindowHandle()) << "the window there is kept";
    m_frame.CloseMiniWindow();
    EXPECT_FALSE(IsWindow(hMini));
}

// A frame without a mini window of its own says so and shows none.
TEST_F(CommandHandOff, AFrameWithoutAMiniWindowOnlyLogsIt) {
    Job("A");
    m_frame.m_bMiniBuilt = false;
    NER::g_nStartWindowMode = NER::KR_START_TRAY;
    const std::string before = m_log.Text();
    Send(MakeBlock(Shape::Whole, u"/miniwin", kThisProfile));
    // The wish is kept even though no window could be shown: the flag is set before the attempt
    // and a failure does not take it back.
    EXPECT_TRUE(m_frame.m_bShowMiniWindow);
    EXPECT_EQ(1u, testutil::CountOf(m_log.Text().substr(before.size()),
                                    "CMiniProgressDlg: this frame has no mini window\n"));
    // The line counted above is an ordinary log line of the frame and must not be noted as a part
    // missing from the build.
    EXPECT_FALSE(NER::KrWasLoggedNotInThisBuild(u"CMiniProgressDlg"));
    EXPECT_TRUE(m_frame.m_events.empty());
}

// The mode commands over the program's mini window: Mini Mode puts it in the main window's
// place, Full Mode and Tray Icon take it away again.
TEST_F(CommandHandOff, TheModeCommandsShowAndCloseTheProgramsMiniWindow) {
    Job("A");
    m_frame.m_bRealMini = true;
    // The tray icon has to count as visible. Otherwise Tray Icon merely shows the icon and keeps
    // the mode, and the last check of this test would fail.
    m_frame.m_bTrayVisible = true;
    m_backend.SetSystemTray(true);
    ShowWindow(m_frame.m_hWnd, SW_SHOW);
    BOOL bHandled = TRUE;
    m_frame.OnMiniMode(0, kKrCmdMiniMode, nullptr, bHandled);
    Pump();
    HWND hMini = m_frame.GetMiniWindowHandle();
    ASSERT_NE(nullptr, hMini);
    EXPECT_TRUE(IsWindowVisible(hMini));
    EXPECT_FALSE(IsWindowVisible(m_frame.m_hWnd));
    EXPECT_EQ(NER::KR_START_MINI_WINDOW, NER::g_nStartWindowMode.load());

    // One handler serves the three commands and goes by the command id it is given.
    m_frame.OnMiniMode(0, kKrCmdFullMode, nullptr, bHandled);
    Pump();
    // The old handle is tested, not asked for again, so this proves that the window was destroyed
    // and not just hidden.
    EXPECT_FALSE(IsWindow(hMini));
    EXPECT_TRUE(IsWindowVisible(m_frame.m_hWnd));

    m_frame.OnMiniMode(0, kKrCmdMiniMode, nullptr, bHandled);
    Pump();
    // Full Mode destroyed the first mini window, so the handle is fetched again for the second
    // one.
    hMini = m_frame.GetMiniWindowHandle();
    ASSERT_NE(nullptr, hMini);
    m_frame.OnMiniMode(0, kKrCmdTrayMode, nullptr, bHandled);
    Pump();
    EXPECT_FALSE(IsWindow(hMini));
    EXPECT_EQ(NER::KR_START_TRAY, NER::g_nStartWindowMode.load());
    m_backend.SetSystemTray(false);
}

// ---- the window modes ----

class WindowModes : public CommandHandOff {};

// Each case puts the main window, the mini window, the tray and the mode into a known state, runs
// one command and compares the state after it. A command that may not act still logs its line, so
// the log alone does not tell that the mode was changed.
TEST_F(WindowModes, EachModeCommandShowsAndHidesAsTheFlagsAndTheTraySay) {
    const struct Case {
        const char* what;
        WORD id;
        int32_t mode;     // before
        // Clear in the cases where the tray or the mini window is forced. Full Mode and Mini Mode
        // then change nothing, but Tray Icon still works from the forced mini window and goes from
        // mode 3 to 2.
        bool fullWindow;  // the full-window flag
        bool trayVisible; // the tray icon's flag before
        bool systemTray;  // a tray host runs
        bool mainShown;   // the main window before: shown (else minimised and hidden)
        bool miniBefore;  // the mini window exists before
        // When false, showing the mini window fails in the common part. The main window must then
        // stay visible and the mode 0, or the user would be left with no window at all.
        bool miniBuilt;   // false: the build's stand-in, no mini window can be had
        // after:
        bool mainVisible, mainIconic, mini;
        int32_t modeAfter;
        std::vector<std::string> events;
        const char* logged; // a further log line, or null
    } cases[] = {
        {"Full Mode from the tray shows and restores the main window",
         kKrCmdFullMode,
         2,
         true,
         true,
         true,
         false,
         false,
         true,
         true,
         false,
         false,
         0,
         {},
         nullptr},
        {"Full Mode from the mini window closes it",
         kKrCmdFullMode,
         1,
         true,
         true,
         true,
         false,
         true,
         true,
         true,
         false,
         false,
         0,
         {"mini window closed"},
         nullptr},
        {"Full Mode with the tray forced only logs",
         kKrCmdFullMode,
         4,
         false,
         true,
         true,
         false,
         false,
         true,
         false,
         true,
         false,
         4,
         {},
         nullptr},
        {"Full Mode with the mini window forced only logs",
         kKrCmdFullMode,
         3,
         false,
         false,
         true,
         false,
         true,
         true,
         false,
         true,
         true,
         3,
         {},
         nullptr},
        {"Mini Mode from the full window hides it behind the mini window",
         kKrCmdMiniMode,
         0,
         true,
         true,
         true,
         true,
         false,
         true,
         false,
         false,
         true,
         1,
         {"mini window shown"},
         nullptr},
        {"Mini Mode keeps a mini window that is there",
         kKrCmdMiniMode,
         2,
         true,
         true,
         true,
         false,
         true,
         true,
         false,
         true,
         true,
         1,
         {},
         nullptr},
        {"Mini Mode with the tray forced only logs",
         kKrCmdMiniMode,
         4,
         false,
         true,
         true,
         false,
         false,
         true,
         false,
         true,
         false,
         4,
         {},
         nullptr},
        {"Mini Mode without a mini window keeps the main window",
         kKrCmdMiniMode,
         0,
         true,
         true,
         true,
         true,
         false,
         false,
         true,
         false,
         false,
         0,
         {},
         "Mini Mode: no mini window can be shown, the main window stays\n"},
        {"Tray Icon hides the main window and closes the mini window",
         kKrCmdTrayMode,
         1,
         true,
         true,
         true,
         true,
         true,
         true,
         false,
         true,
         false,
         2,
         {"mini window closed"},
         nullptr},
        {"Tray Icon with the icon hidden shows the icon and keeps the mode",
         kKrCmdTrayMode,
         0,
         true,
         false,
         true,
         true,
         false,
         true,
         false,
         true,
         false,
         0,
         {"tray icon shown"},
         nullptr},
        {"Tray Icon also from a forced mini window",
         kKrCmdTrayMode,
         3,
         false,
         true,
         true,
         false,
         true,
         true,
         false,
         true,
         false,
         2,
         {"mini window closed"},
         nullptr},
        {"Tray Icon without a tray host minimises and does not hide",
         kKrCmdTrayMode,
         0,
         true,
         true,
         false,
         true,
         false,
         true,
         true,
         true,
         false,
         2,
         {},
         "Tray Icon: no tray host runs, so the main window is minimized instead of hidden into the tray\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NER::g_nStartWindowMode = c.mode;
        m_frame.m_bFullWindow = c.fullWindow;
        m_frame.m_bTrayVisible = c.trayVisible;
        m_frame.m_bMini = c.miniBefore;
        m_frame.m_bMiniBuilt = c.miniBuilt;
        m_frame.m_events.clear();
        m_backend.SetSystemTray(c.systemTray);
        // If the setting did not reach the platform layer, the checks on hiding and minimising
        // would mean nothing, so the test stops here.
        ASSERT_EQ(c.systemTray, NER::gui::NerGuiHasSystemTray());
        if (c.mainShown) {
            // The case before may have left the window minimised and hidden; restoring undoes the
            // first, and SW_SHOW makes sure of the second.
            ShowWindow(m_frame.m_hWnd, SW_RESTORE);
            ShowWindow(m_frame.m_hWnd, SW_SHOW);
        } else {
            // Minimised first and hidden last: the window ends up invisible yet still iconic, as
            // Tray Icon leaves it. That is why the cases that only log expect mainIconic true with
            // mainVisible false.
            ShowWindow(m_frame.m_hWnd, SW_MINIMIZE);
            ShowWindow(m_frame.m_hWnd, SW_HIDE);
        }
        // Lets the messages of the set-up run out before the log position is taken, so that they
        // do not count as the command's doing.
        Pump();
        const std::string before = m_log.Text();

        BOOL bHandled = TRUE;
        EXPECT_EQ(0, m_frame.OnMiniMode(0, c.id, nullptr, bHandled));
        Pump();

        const std::string log = m_log.Text().substr(before.size());
        EXPECT_EQ(1u, testutil::CountOf(log, "Command: Mini Mode " + std::to_string(c.id) + "\n")) << log;
        if (c.logged != nullptr)
            EXPECT_EQ(1u, testutil::CountOf(log, c.logged)) << log;
        EXPECT_EQ(c.mainVisible, IsWindowVisible(m_frame.m_hWnd) != FALSE);
        EXPECT_EQ(c.mainIconic, IsIconic(m_frame.m_hWnd) != FALSE);
        EXPECT_EQ(c.mini, m_frame.m_bMini);
        EXPECT_EQ(c.modeAfter, NER::g_nStartWindowMode.load());
        EXPECT_EQ(c.events, m_frame.m_events);
        // None of the commands takes the icon away, so afterwards it is visible if it was before
        // or if the command was Tray Icon, which shows a hidden one.
        EXPECT_EQ(c.trayVisible || c.id == kKrCmdTrayMode, m_frame.m_bTrayVisible);
    }
    m_backend.SetSystemTray(false);
}

// ---- the Help pages ----

class HelpPages : public CommandHandOff {};

TEST_F(HelpPages, ManualAndFaqOpenTheLocalisedPagesAndAFailureIsShown) {
    // Records the pages to be opened in place of starting a browser. It is not handed to the frame
    // anywhere, so it has to live through the whole test.
    krguitest::CRecordingStarter starter;
    const std::string site = "https://" + Utf8(NER::KrGetWebSiteHost()) + "/";
    const struct {
        WORD id;
        // Member pointers let one loop run both handlers with the same checks.
        LRESULT (KrMainFrmCommon::*handler)(WORD, WORD, HWND, BOOL&);
        const char* line;
        const char* page;
    } cases[] = {
        {kKrCmdHelpManual, &KrMainFrmCommon::OnHelpManual, "Command: Help -> Manual\n", "manual.html"},
        {kKrCmdHelpFaq, &KrMainFrmCommon::OnHelpFaq, "Command: Help -> FAQ\n", "faq.html"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        for (bool fail : {false, true}) {
            starter.m_calls.clear();
            // An empty text lets the opening succeed; any other text is the error that must appear
            // in the box.
            starter.m_sFailure = fail ? "no browser" : "";
            m_boxes.clear();
            const std::string before = m_log.Text();
            BOOL bHandled = TRUE;
            // The failure box is modal and is ended by the fixture's idle handler within this
            // call, so the box is recorded by the time the handler returns. The answer is 0 with
            // and without the failure.
            EXPECT_EQ(0, (m_frame.*c.handler)(0, c.id, nullptr, bHandled));
            const std::string log = m_log.Text().substr(before.size());
            EXPECT_EQ(1u, testutil::CountOf(log, c.line));
            // The attempt is recorded even if it fails, and there must be exactly one, so a
            // failure is reported and not tried again.
            EXPECT_EQ(std::vector<std::string>{"open " + site + c.page + " open"}, starter.m_calls);
            ASSERT_EQ(fail ? 1u : 0u, m_boxes.size());
            if (fail) {
                EXPECT_EQ(1u, testutil::CountOf(m_boxes[0].text, "Cannot show web page: no browser"))
                    << m_boxes[0].text;
                EXPECT_EQ(m_frame.m_hWnd, m_boxes[0].owner) << "the main window, for want of its parent";
            }
        }
    }
}

// ---- through the main window ----

// The frame's own window takes the hand-off as a second start sends it, and its Tray Icon stays on
// the screen where no tray host runs.
class HandOffFrame : public korvelantest::FrameTest {
protected:
    // The frame works on the process's own settings, because "stop /all" goes through the
    // process's job list; with a list of its own the jobs added here would not be reached.
    HandOffFrame() : FrameTest(NER::KrSettings()) {}
    void SetUp() override {
        // Emptied before the frame is built and again after it is torn down, so the frame does not
        // see jobs of another test and the list is not cleared under a living frame.
        ResetProcessList();
        FrameTest::SetUp();
        m_sOldProfile = NER::g_sProfileFolder;
        NER::g_sProfileFolder = kThisProfile;
    }
    void TearDown() override {
        for (int32_t i = 0; i < m_settings.GetJobCount(); ++i)
            m_settings.GetJobAt(i)->m_run_state = RUN_state_not_analyzed;
        FrameTest::TearDown();
        ResetProcessList();
        NER::g_sProfileFolder = m_sOldProfile;
    }
    testutil::MainLogFile m_log;
    CStringW m_sOldProfile;
};

TEST_F(HandOffFrame, ASecondStartsStopAllReachesTheJobsThroughTheMainWindow) {
    CSyncJobFromList* pA = AddJob("A");
    CSyncJobFromList* pB = AddJob("B");
    Start();
    // Set after the start and on A alone: the hand-off has to stop A and pass over the idle B in
    // the same list.
    pA->m_run_state = RUN_state_sync_running;
    const std::vector<BYTE> block = KrBuildHandOffBlock(CStringW(u"stop /all"), CStringW(kThisProfile));
    COPYDATASTRUCT cds{0, static_cast<DWORD>(block.size()), const_cast<BYTE*>(block.data())};
    // SendMessage returns when the window has dealt with the block, so the block may be a local
    // and the checks need no pumping. Unlike Send of the other fixture, this goes through the
    // window's message map.
    EXPECT_EQ(0, ::SendMessageW(m_frame->m_hWnd, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds)));
    EXPECT_EQ(1, pA->m_nStopClicks.load());
    EXPECT_EQ(0, pB->m_nStopClicks.load());
    EXPECT_EQ(1u, testutil::CountOf(m_log.Text(), "+++ Stop All Jobs: stop /all\n"));
    // Shows that the message map led to the handler that does the work and not to a note of a part
    // missing from the build.
    EXPECT_FALSE(NER::KrWasLoggedNotInThisBuild(u"KrMainFrmCommon::OnCopyData"));
}

TEST_F(HandOffFrame, TrayIconWithoutATrayHostLeavesTheWindowMinimisedOnTheScreen) {
    AddJob("A");
    Start();
    // The test rests on there being no tray host; with one, the window would be hidden and the
    // checks below would fail for another reason.
    ASSERT_FALSE(NER::gui::NerGuiHasSystemTray());
    ASSERT_TRUE(::IsWindowVisible(m_frame->m_hWnd));
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(kKrCmdTrayMode, 0), 0);
    // Visible and iconic together mean minimised on the screen. Hidden without a tray host, the
    // window would leave the user nothing to click on to get it back.
    EXPECT_TRUE(::IsWindowVisible(m_frame->m_hWnd));
    EXPECT_TRUE(::IsIconic(m_frame->m_hWnd));
    EXPECT_EQ(1u,
              testutil::CountOf(m_log.Text(),
                                "Tray Icon: no tray host runs, so the main window is minimized instead of hidden into the tray\n"));
    // A second start without options brings it back with Full Mode.
    ::SendMessageW(m_frame->m_hWnd, WM_COMMAND, MAKEWPARAM(kKrCmdFullMode, 0), 0);
    EXPECT_TRUE(::IsWindowVisible(m_frame->m_hWnd));
    EXPECT_FALSE(::IsIconic(m_frame->m_hWnd));
    // Tray Icon had set the tray mode although the window was just minimised, so Full Mode has to
    // put the mode back as well as the window.
    EXPECT_EQ(NER::KR_START_NORMAL, NER::g_nStartWindowMode.load());
}

} // namespace
