// korvelan on an X server (tools/with-xvfb starts one for the suite), over a profile with one job
// that krcli made, its options changed as a person changes them. The job's Options button opens
// its options; the Auto sheet is picked in the sheet list, "On Schedule" checked and Configure
// clicked; in the schedule dialog a minute and an hour are typed, Test shows the next runs in a
// box (one), OK; Save. The job list file then holds the schedule with its trigger on. Then Alt+P opens
// the program options; on the Connection sheet, where SMTP is on, its SSL switch is checked,
// which moves the port from 587 to 465; Save, and the file holds the switch and the port (the box
// that kr-server, never set up here, could not be told is closed with OK). The
// same run rendered headless in this process, on a copy of the profile, gives the places to
// click and the pictures the screen must show at each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/options/job-options-dlg.h"
#include "korvelan/options/program-options-dlg.h"
#include "krfilesys-gui/main-window/kr-msg-box.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/NerFormField.h"
#include "windows-gui/gui/NerFormListSelector.h"
#include "windows-gui/gui/NerMsgBoxDlg.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_dialog_steps.h"

#undef KeyPress

namespace NER {
namespace {

using korvelan_x11::ClickWindow;
using korvelan_x11::ClientRect;
using korvelan_x11::ElementIn;
using korvelan_x11::FindChild;
using korvelan_x11::KeptOptionsDialogs;
using korvelan_x11::KorvelanOnX;
using korvelan_x11::RectIn;
using korvelan_x11::TextOf;
using korvelan_x11::WaitWindow;
using NER::gui::test::RunCommand;

constexpr char kShotVariable[] = "KR_X11_KORVELAN_OPTIONS_SHOT";
constexpr char kJobOptionsTitle[] = "[Demo] Options";
constexpr char kScheduleTitle[] = "Schedule for Demo";
constexpr char kProgramOptionsTitle[] = "Program Options - Korvelan";
constexpr char kBoxTitle[] = "Korvelan";
constexpr char kServerBox[] = "Cannot ReStart kr-server: ";
constexpr int kAutoSheet = 2;       // in the job options' sheet list
constexpr int kConnectionSheet = 4; // in the program options'
constexpr char kMinute[] = "30";
constexpr char kHour[] = "2";

// The schedule dialog's five texts (minute, hour, day of the week, day of the month, month), in
// the order of its rows.
void Edits(HWND hParent, std::vector<HWND>& edits) {
    for (HWND c = ::GetWindow(hParent, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[32] = {};
        ::GetClassNameW(c, cls, 32);
        if (std::u16string(cls) == u"Edit")
            edits.push_back(c);
        Edits(c, edits);
    }
}

// Whether the options dialog's sheet list has that row chosen (the dialog's selected sheet is the
// stored one, which changes at Save).
bool SheetShown(CNerFormDialog& dlg, int nRow) {
    auto* sheets = dynamic_cast<CNerFormListSelector*>(dlg.GetField(CNerUIVariant(u"sheet selector")));
    return sheets != nullptr && sheets->GetList()->GetSelectedItem() != nullptr &&
           sheets->GetList()->GetSelectedItem() == sheets->GetList()->GetItemAt(nRow);
}

// What the run needs from the headless start: the pictures of the steps ("options", "auto",
// "auto-checked", "schedule", "schedule-typed", "runs", "schedule-tested", "auto-scheduled";
// "program", "connection", "connection-secure", "server-box") with their widths, and the places to click, each
// from its window's corner (the main window's "options"; the job options' "auto-sheet",
// "schedule-box", "configure", "save"; the schedule dialog's "minute", "hour", "test", "ok"; the
// boxes' "runs-ok" and "server-box-ok"; the program options' "connection-sheet", "smtp-secure",
// "program-save"), and the kr-server box's "countdown", left out of the comparison.
struct OptionsScene {
    std::map<std::string, std::string> pixels;
    std::map<std::string, int> widths;
    std::map<std::string, ClientRect> rects;
    std::string runs;              // the text of Test's box
    int runsBoxes = 0;             // how many such boxes showed
    std::string serverBox;         // the text of the box after the program options' Save
    std::string schedule[2];       // the job's minute and hour after Save
    int32_t scheduleAction = -1;   // its schedule trigger after Save
    std::string portBefore, portAfter; // the SMTP port field before and after the SSL switch
    bool bSecure = false;          // the program options' SSL switch after Save
    int32_t port = -1;             // and the port
};

// One dialog's steps: the one it is at, the idles it saw there, and since when.
struct Stage {
    int n = 0;
    int idles = 0;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void Next() {
        ++n;
        idles = 0;
        start = std::chrono::steady_clock::now();
    }
};

class X11KorvelanOptions : public korvelan_x11::X11KorvelanFixture {
protected:
    X11KorvelanOptions() : X11KorvelanFixture("x11-korvelan-options") {}

    OptionsScene RenderHeadless(const std::string& profile);

    std::string CompareScreen(const std::string& window, const OptionsScene& scene, const std::string& point,
                              const ClientRect& mask = {}) {
        const auto it = scene.pixels.find(point);
        const auto width = scene.widths.find(point);
        return korvelan_x11::CompareScreen(window, it == scene.pixels.end() ? std::string() : it->second,
                                           width == scene.widths.end() ? 0 : width->second, kShotVariable, point,
                                           mask);
    }
};

OptionsScene X11KorvelanOptions::RenderHeadless(const std::string& profile) {
    OptionsScene scene;
    const KeptOptionsDialogs kept;
    RunHeadless(profile, [&](CMainFrameV10& frame, NER::gui::CNerHeadlessBackend& backend,
                             const std::vector<NER::gui::NerSurfaceId>&, const Serve& serve) {
        const auto picture = [&](HWND hDialog, const std::string& point) {
            std::string rgb = korvelan_x11::HeadlessPicture(backend, hDialog, scene.widths[point]);
            if (!rgb.empty())
                scene.pixels[point] = std::move(rgb);
        };
        const auto click = [&](HWND hTop, const std::string& place) {
            korvelan_x11::HeadlessClick(backend, hTop, scene.rects[place]);
        };
        const auto type = [&](const std::string& text) {
            for (char c : text)
                backend.KeyPress(static_cast<UINT>(c), std::u16string(1, static_cast<char16_t>(c)));
        };
        std::map<std::string, Stage> stages;
        bool bScheduleDone = false;
        HWND hBox = nullptr;
        // Each dialog's steps at its loop's idles, a few idles after the step before, so that
        // its deferred layouts and paints (on the backend's clock) are done; each picture comes
        // after a full repaint.
        const auto jobOptionsStep = [&](HWND hDialog, CJobOptionsDlg2& dlg, Stage& stage) {
            if (stage.n == 0) {
                auto* sheets = dynamic_cast<CNerFormListSelector*>(dlg.GetField(CNerUIVariant(u"sheet selector")));
                if (sheets == nullptr || sheets->GetList()->GetItemAt(kAutoSheet) == nullptr) {
                    ADD_FAILURE() << "no Auto sheet in the list";
                    ::EndDialog(hDialog, IDCANCEL);
                    return;
                }
                picture(hDialog, "options");
                scene.rects["auto-sheet"] = ElementIn(sheets->GetList()->GetItemAt(kAutoSheet), hDialog);
                click(hDialog, "auto-sheet");
                stage.Next();
            } else if (stage.n == 1 && SheetShown(dlg, kAutoSheet)) {
                auto* box = dynamic_cast<CNerFormCheckBox*>(dlg.GetField(CNerUIVariant(u"auto-on-schedule")));
                auto* configure = dynamic_cast<CNerFormButton*>(dlg.GetField(CNerUIVariant(u"auto-on-schedule-btn")));
                if (box == nullptr || configure == nullptr) {
                    ADD_FAILURE() << "no schedule trigger on the Auto sheet";
                    ::EndDialog(hDialog, IDCANCEL);
                    return;
                }
                picture(hDialog, "auto");
                scene.rects["schedule-box"] = ElementIn(box->GetCheckBox(), hDialog);
                scene.rects["configure"] = ElementIn(configure->GetButton(), hDialog);
                click(hDialog, "schedule-box");
                stage.Next();
            } else if (stage.n == 2) {
                auto* box = dynamic_cast<CNerFormCheckBox*>(dlg.GetField(CNerUIVariant(u"auto-on-schedule")));
                EXPECT_TRUE(box->GetCheckBox()->IsChecked()) << "the click checked On Schedule";
                picture(hDialog, "auto-checked");
                // The schedule dialog's own loop runs inside this click.
                click(hDialog, "configure");
                stage.Next();
            } else if (stage.n == 3 && bScheduleDone) {
                picture(hDialog, "auto-scheduled");
                // The buttons' row follows the sheet's height.
                scene.rects["save"] = RectIn(FindChild(hDialog, u"Button", "Save"), hDialog);
                click(hDialog, "save");
                stage.Next();
            }
        };
        const auto scheduleStep = [&](HWND hDialog, Stage& stage) {
            if (stage.n == 0) {
                std::vector<HWND> edits;
                Edits(hDialog, edits);
                if (edits.size() != 5) {
                    ADD_FAILURE() << edits.size() << " texts in the schedule dialog";
                    ::EndDialog(hDialog, IDCANCEL);
                    return;
                }
                picture(hDialog, "schedule");
                scene.rects["minute"] = RectIn(edits[0], hDialog);
                scene.rects["hour"] = RectIn(edits[1], hDialog);
                scene.rects["test"] = RectIn(FindChild(hDialog, u"Button", "Test"), hDialog);
                scene.rects["ok"] = RectIn(FindChild(hDialog, u"Button", "OK"), hDialog);
                click(hDialog, "minute");
                stage.Next();
            } else if (stage.n == 1) {
                type(kMinute);
                click(hDialog, "hour");
                stage.Next();
            } else if (stage.n == 2) {
                type(kHour);
                stage.Next();
            } else if (stage.n == 3) {
                picture(hDialog, "schedule-typed");
                // The box with the next runs has its own loop inside this click.
                click(hDialog, "test");
                stage.Next();
            } else if (stage.n == 4 && !scene.runs.empty()) {
                picture(hDialog, "schedule-tested");
                click(hDialog, "ok");
                bScheduleDone = true;
                stage.Next();
            }
        };
        // The boxes: Test's with the next runs, and the one the program options' Save shows when
        // the local kr-server, never set up here, cannot take the proxy options (its settings
        // have the proxy port 0 where the program's have 3128).
        const auto boxStep = [&](HWND hDialog, Stage& stage) {
            if (stage.n != 0)
                return;
            CNerMsgBoxDlg* shown = KrGetShownMsgBox();
            const std::string text = shown != nullptr && shown->GetMessageElement() != nullptr
                                         ? jobstest::Utf8(CStringW(shown->GetMessageElement()->GetEditText()))
                                         : std::string();
            std::string point;
            if (text.rfind("Job will run at", 0) == 0) {
                point = "runs";
                scene.runs = text;
                ++scene.runsBoxes;
            } else if (text.rfind(kServerBox, 0) == 0) {
                point = "server-box";
                scene.serverBox = text;
                scene.rects["countdown"] = ElementIn(shown->GetCountdownLabel(), hDialog);
            } else {
                ADD_FAILURE() << "a box: " << text;
                ::EndDialog(hDialog, IDCANCEL);
                return;
            }
            picture(hDialog, point);
            scene.rects[point + "-ok"] = RectIn(FindChild(hDialog, u"Button", "&OK"), hDialog);
            click(hDialog, point + "-ok");
            stage.Next();
        };
        const auto programStep = [&](HWND hDialog, CProgOptionsDlgV10& dlg, Stage& stage) {
            const auto field = [&](const char16_t* id) { return dlg.GetField(CNerUIVariant(id)); };
            if (stage.n == 0) {
                auto* sheets = dynamic_cast<CNerFormListSelector*>(field(u"sheet selector"));
                if (sheets == nullptr || sheets->GetList()->GetItemAt(kConnectionSheet) == nullptr) {
                    ADD_FAILURE() << "no Connection sheet in the list";
                    ::EndDialog(hDialog, IDCANCEL);
                    return;
                }
                picture(hDialog, "program");
                scene.rects["connection-sheet"] = ElementIn(sheets->GetList()->GetItemAt(kConnectionSheet), hDialog);
                click(hDialog, "connection-sheet");
                stage.Next();
            } else if (stage.n == 1 && SheetShown(dlg, kConnectionSheet)) {
                // SMTP is on from the start, so its switches take clicks.
                auto* secure = dynamic_cast<CNerFormCheckBox*>(field(u"smtp-secure"));
                if (secure == nullptr) {
                    ADD_FAILURE() << "no SSL switch on the Connection sheet";
                    ::EndDialog(hDialog, IDCANCEL);
                    return;
                }
                picture(hDialog, "connection");
                scene.rects["smtp-secure"] = ElementIn(secure->GetCheckBox(), hDialog);
                scene.portBefore = jobstest::Utf8(dlg.GetFieldValue(CNerUIVariant(u"smtp-port")).ToString());
                click(hDialog, "smtp-secure");
                stage.Next();
            } else if (stage.n == 2) {
                scene.portAfter = jobstest::Utf8(dlg.GetFieldValue(CNerUIVariant(u"smtp-port")).ToString());
                picture(hDialog, "connection-secure");
                scene.rects["program-save"] = RectIn(FindChild(hDialog, u"Button", "Save"), hDialog);
                click(hDialog, "program-save");
                stage.Next();
            }
        };
        NER::gui::test::ModalIdleStep dialogs(
            [&](HWND hDialog) {
                backend.AdvanceClock(20);
                const std::string title = TextOf(hDialog);
                // A box has the product's name for its title: each box gets its steps afresh.
                if (title == kBoxTitle && hDialog != hBox) {
                    if (hBox != nullptr)
                        stages[title] = Stage();
                    hBox = hDialog;
                }
                Stage& stage = stages[title];
                if (++stage.idles < 40)
                    return false;
                CJobOptionsDlg2* pJobOptions = KeptOptionsDialogs::Job();
                CProgOptionsDlgV10* pProgram = KeptOptionsDialogs::Program();
                bool bKnown = true;
                if (title == kJobOptionsTitle && pJobOptions != nullptr)
                    jobOptionsStep(hDialog, *pJobOptions, stage);
                else if (title == kScheduleTitle)
                    scheduleStep(hDialog, stage);
                else if (title == kBoxTitle)
                    boxStep(hDialog, stage);
                else if (title == kProgramOptionsTitle && pProgram != nullptr)
                    programStep(hDialog, *pProgram, stage);
                else
                    bKnown = false;
                // A step that never came, or a dialog no step expects, is ended here, so that the
                // test fails rather than hangs.
                if (!bKnown || std::chrono::steady_clock::now() - stage.start > std::chrono::seconds(30)) {
                    CNerMsgBoxDlg* shown = KrGetShownMsgBox();
                    ADD_FAILURE() << "the dialog \"" << title << "\" at its step " << stage.n
                                  << (shown != nullptr && shown->GetMessageElement() != nullptr
                                          ? ": " + jobstest::Utf8(CStringW(shown->GetMessageElement()->GetEditText()))
                                          : std::string());
                    ::EndDialog(hDialog, IDCANCEL);
                }
                return false;
            },
            IDCANCEL);

        serve(1500, nullptr);
        CSyncJobFromList* job = KrSettings().GetCurrentJob();
        ASSERT_NE(job, nullptr) << "the job is shown";
        scene.rects["options"] = ElementIn(frame.GetBigButton(KR_BTN_OPTIONS).m_pPane, frame.m_hWnd);
        korvelan_x11::HeadlessClick(backend, frame.m_hWnd, scene.rects["options"]);
        EXPECT_TRUE(serve(120000, [&] { return stages[kJobOptionsTitle].n > 0 && KeptOptionsDialogs::Job() == nullptr; }))
            << "the job options closed";
        EXPECT_EQ(stages[kJobOptionsTitle].n, 4) << "after Save";
        scene.scheduleAction = job->m_options.OnScheduleAction;
        scene.schedule[0] = jobstest::Utf8(job->m_options.Schedule.Minute.ToString());
        scene.schedule[1] = jobstest::Utf8(job->m_options.Schedule.Hour.ToString());
        serve(1000, nullptr);

        // Alt+P on the X server; here the command it stands for (the keys' table has tests of
        // its own, and this loop does not translate shortcuts).
        ::PostMessageW(frame.m_hWnd, WM_COMMAND, MAKEWPARAM(kKrCmdProgOptions, 1), 0);
        EXPECT_TRUE(serve(120000, [&] {
            return stages[kProgramOptionsTitle].n > 0 && KeptOptionsDialogs::Program() == nullptr;
        })) << "the program options closed";
        EXPECT_EQ(stages[kProgramOptionsTitle].n, 3) << "after Save";
        scene.bSecure = KrSettings().m_ProgOptions.m_SmtpServer.SecureSSL;
        scene.port = KrSettings().m_ProgOptions.m_SmtpServer.Port;
        serve(1000, nullptr);
    });
    return scene;
}

TEST_F(X11KorvelanOptions, TheAutoSheetsScheduleAndTheConnectionSheetsSecureMailAreSaved) {
    const std::string profile = MakeDemoJob("main", {{0, "left.txt", "left\n", 1700000000},
                                                     {1, "right.txt", "right\n", 1700000000}});
    {
        CKorvelanSettings before;
        ASSERT_EQ(korvelan_x11::ReadProfileSettings(profile, before), "");
        CSyncJobFromList* job = before.FindJobByName(u"Demo");
        ASSERT_NE(job, nullptr);
        ASSERT_EQ(job->m_options.OnScheduleAction, 0) << "no schedule trigger yet";
        ASSERT_FALSE(before.m_ProgOptions.m_SmtpServer.SecureSSL);
        ASSERT_EQ(before.m_ProgOptions.m_SmtpServer.Port, 587);
    }
    // The headless run saves what it changes: it works on a copy of the profile.
    const std::string copy = m_root + "/headless-profile";
    std::filesystem::copy(profile, copy, std::filesystem::copy_options::recursive);
    const OptionsScene scene = RenderHeadless(copy);
    if (const char* keep = std::getenv(kShotVariable))
        for (const auto& [point, rgb] : scene.pixels)
            korvelan_x11::WritePng(rgb, scene.widths.at(point), std::string(keep) + "-" + point + ".first.png");
    for (const char* point : {"options", "auto", "auto-checked", "schedule", "schedule-typed", "runs",
                              "schedule-tested", "auto-scheduled", "program", "connection", "connection-secure",
                              "server-box"})
        ASSERT_EQ(scene.pixels.count(point), 1u) << point;
    EXPECT_NE(scene.pixels.at("auto"), scene.pixels.at("auto-checked")) << "the checked box shows";
    EXPECT_NE(scene.pixels.at("schedule"), scene.pixels.at("schedule-typed")) << "the typed values show";
    EXPECT_NE(scene.runs.find(" 02:30:00"), std::string::npos) << "Test lists runs at 2:30: " << scene.runs;
    EXPECT_EQ(scene.runsBoxes, 1) << "one click on Test, one box";
    EXPECT_EQ(scene.scheduleAction, 2) << "the schedule trigger on";
    EXPECT_EQ(scene.schedule[0], kMinute);
    EXPECT_EQ(scene.schedule[1], kHour);
    EXPECT_EQ(scene.serverBox.rfind(kServerBox, 0), 0u) << scene.serverBox;
    EXPECT_EQ(scene.portBefore, "587");
    EXPECT_EQ(scene.portAfter, "465") << "SSL moves the port from the submission port to 465";
    EXPECT_TRUE(scene.bSecure);
    EXPECT_EQ(scene.port, 465);

    KorvelanOnX program(profile);
    const std::string& window = program.Window();
    ASSERT_FALSE(window.empty()) << "the window showed";

    // The job's options: the Auto sheet, On Schedule, Configure.
    ClickWindow(window, scene.rects.at("options"));
    const std::string options = WaitWindow(std::string("^\\[Demo\\] Options$"));
    ASSERT_FALSE(options.empty()) << "the job options showed";
    EXPECT_EQ(CompareScreen(options, scene, "options"), "") << "the General sheet on the screen";
    ClickWindow(options, scene.rects.at("auto-sheet"));
    EXPECT_EQ(CompareScreen(options, scene, "auto"), "") << "the Auto sheet on the screen";
    ClickWindow(options, scene.rects.at("schedule-box"));
    EXPECT_EQ(CompareScreen(options, scene, "auto-checked"), "") << "On Schedule checked, Configure enabled";
    ClickWindow(options, scene.rects.at("configure"));

    // The schedule: a minute and an hour typed, Test, its box closed, OK.
    const std::string schedule = WaitWindow(std::string("^") + kScheduleTitle + "$");
    ASSERT_FALSE(schedule.empty()) << "the schedule dialog showed";
    EXPECT_EQ(CompareScreen(schedule, scene, "schedule"), "") << "the empty schedule on the screen";
    // The keys go straight to the dialog, and the clicks through the server's input queue, so
    // that one could overtake the other: each step waits for what the one before showed. The
    // minute box has the focus from the start (its caret is in the picture compared above).
    const int width = scene.widths.at("schedule");
    const ClientRect& minute = scene.rects.at("minute");
    const ClientRect& hour = scene.rects.at("hour");
    ClickWindow(schedule, minute);
    std::string before = korvelan_x11::PictureOf(schedule);
    RunCommand("xdotool type --window " + schedule + " --delay 50 " + kMinute);
    ASSERT_TRUE(korvelan_x11::WaitChanged(schedule, before, minute, width)) << "the minute shows";
    before = korvelan_x11::PictureOf(schedule);
    ClickWindow(schedule, hour);
    ASSERT_TRUE(korvelan_x11::WaitChanged(schedule, before, hour, width)) << "the hour box took the focus";
    RunCommand("xdotool type --window " + schedule + " --delay 50 " + kHour);
    EXPECT_EQ(CompareScreen(schedule, scene, "schedule-typed"), "") << "the typed minute and hour";
    ClickWindow(schedule, scene.rects.at("test"));
    const std::string box = WaitWindow(std::string("^") + kBoxTitle + "$");
    ASSERT_FALSE(box.empty()) << "Test's box showed";
    // Its runs are counted from the time of each run: both list the same days unless 2:30 came
    // between them.
    EXPECT_EQ(CompareScreen(box, scene, "runs"), "") << "the next runs on the screen";
    ClickWindow(box, scene.rects.at("runs-ok"));
    ASSERT_TRUE(korvelan_x11::WaitWindowGone(box)) << "OK closed the box";
    EXPECT_EQ(CompareScreen(schedule, scene, "schedule-tested"), "") << "the tested schedule";
    ClickWindow(schedule, scene.rects.at("ok"));
    ASSERT_TRUE(korvelan_x11::WaitWindowGone(schedule)) << "OK closed the schedule dialog\n" << program.Log();
    {
        // Each box's text is logged as it opens.
        const std::string log = program.Log();
        size_t boxes = 0;
        for (size_t at = log.find("KrMsgBox: Job will run at"); at != std::string::npos;
             at = log.find("KrMsgBox: Job will run at", at + 1))
            ++boxes;
        EXPECT_EQ(boxes, 1u) << "one click on Test, one box:\n" << log;
    }
    EXPECT_EQ(CompareScreen(options, scene, "auto-scheduled"), "") << "the Auto sheet after the schedule";
    ClickWindow(options, scene.rects.at("save"));
    ASSERT_TRUE(korvelan_x11::WaitWindowGone(options)) << "Save closed the job options";

    // The file is rewritten whole (a temporary renamed): each read is of a fresh load.
    std::unique_ptr<CKorvelanSettings> saved;
    CSyncJobFromList* job = nullptr;
    std::string error;
    NER::gui::test::WaitUntil(
        [&] {
            saved = std::make_unique<CKorvelanSettings>();
            error = korvelan_x11::ReadProfileSettings(profile, *saved);
            job = saved->FindJobByName(u"Demo");
            return job != nullptr && job->m_options.OnScheduleAction != 0;
        },
        NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    EXPECT_EQ(error, "");
    ASSERT_NE(job, nullptr) << "the job list file holds the job";
    EXPECT_EQ(job->m_options.OnScheduleAction, 2) << "the job list file holds the schedule trigger on";
    EXPECT_EQ(jobstest::Utf8(job->m_options.Schedule.Minute.ToString()), kMinute);
    EXPECT_EQ(jobstest::Utf8(job->m_options.Schedule.Hour.ToString()), kHour);
    EXPECT_EQ(jobstest::Utf8(job->m_options.Schedule.DayOfMonth.ToString()), "") << "any day";

    // The program options: the Connection sheet, SMTP on, its SSL switch, Save.
    RunCommand("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool key --window " + window + " alt+p");
    const std::string programOptions = WaitWindow(std::string("^") + kProgramOptionsTitle + "$");
    ASSERT_FALSE(programOptions.empty()) << "Alt+P opened the program options";
    EXPECT_EQ(CompareScreen(programOptions, scene, "program"), "") << "the General sheet on the screen";
    ClickWindow(programOptions, scene.rects.at("connection-sheet"));
    EXPECT_EQ(CompareScreen(programOptions, scene, "connection"), "") << "the Connection sheet on the screen";
    ClickWindow(programOptions, scene.rects.at("smtp-secure"));
    EXPECT_EQ(CompareScreen(programOptions, scene, "connection-secure"), "") << "SSL on, the port 465";
    ClickWindow(programOptions, scene.rects.at("program-save"));
    ASSERT_TRUE(korvelan_x11::WaitWindowGone(programOptions)) << "Save closed the program options";
    // The box that kr-server could not be told, after the options were saved. Its countdown
    // ("Closing in %1 seconds") is left out: it counts on each run's own clock.
    const std::string serverBox = WaitWindow(std::string("^") + kBoxTitle + "$");
    ASSERT_FALSE(serverBox.empty()) << "the kr-server box showed";
    EXPECT_EQ(CompareScreen(serverBox, scene, "server-box", scene.rects.at("countdown")), "")
        << "the kr-server box on the screen";
    ClickWindow(serverBox, scene.rects.at("server-box-ok"));
    ASSERT_TRUE(korvelan_x11::WaitWindowGone(serverBox)) << "OK closed the kr-server box";
    EXPECT_TRUE(program.WaitLog("Save changed: User saved Global Options")) << program.Log();
    CKorvelanSettings secure;
    EXPECT_EQ(korvelan_x11::ReadProfileSettings(profile, secure), "");
    EXPECT_TRUE(secure.m_ProgOptions.m_bUseSmtpToEmail) << "SMTP still on";
    EXPECT_TRUE(secure.m_ProgOptions.m_SmtpServer.SecureSSL) << "the file holds the SSL switch";
    EXPECT_FALSE(secure.m_ProgOptions.m_SmtpServer.StartTls);
    EXPECT_EQ(secure.m_ProgOptions.m_SmtpServer.Port, 465) << "and the port it moved to";
    // The job now runs on a schedule: the first close of a program with automated jobs keeps it
    // running in the tray, so the run ends with Exit.
    EXPECT_EQ(program.Close("alt+x"), 0);
}

} // namespace
} // namespace NER
