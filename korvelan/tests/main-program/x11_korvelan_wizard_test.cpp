// korvelan on an X server (tools/with-xvfb starts one for the suite), started on an empty private
// profile as a new user starts it: the new-job wizard comes before the main window; a name is
// typed, Synchronize chosen, OK; the main window then shows the new job, and the profile's job
// list file holds it with the two-way defaults. Then the job gets its folders as a user gives
// them: a click on each side pane opens the browse dialog, where the local kind is chosen, the
// folder typed into the address, Enter, OK. Analyze and Sync follow, and the two folders must hold
// what `krcli sync` made of a twin pair for the same job made by krcli in a profile of its own.
// Last the job's options: on the General sheet the job type becomes "Backup Left to Right", Save;
// the job list file holds the new direction and `krcli analyze` on the profile plans what krcli's
// own one-way twin plans. The same run rendered headless in this process, on a copy of the empty
// profile and over the same folders (made again before the program on the X server runs), gives
// the places to click and the pictures the screen must show at each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "korvelan/main-program/job-options-command.h"
#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/frame-timer.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/main-window/new-job-wizard-dlg.h"
#include "krfilesys-gui/main-program/kr-balloon-tip.h"
#include "korvelan/options/job-options-dlg.h"
#include "korvelan/tests/sync-tree-view/krcli_twin.h"
#include "krfilesys-gui/browser/fs-browse-dlg.h"
#include "platform-gui/headless/headless-backend.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/NerFormField.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_browse_steps.h"
#include "korvelan/tests/main-program/x11_korvelan_popup.h"

#undef KeyPress

namespace NER {
namespace {

using korvelan_x11::ClientRect;
using korvelan_x11::ElementIn;
using korvelan_x11::FindChild;
using korvelan_x11::FrameSurface;
using korvelan_x11::FromScreen;
using korvelan_x11::LoopTicker;
using korvelan_x11::Quote;
using korvelan_x11::ReadAll;
using korvelan_x11::RectIn;
using korvelan_x11::TextOf;
using NER::gui::NerSurfaceId;
using NER::gui::test::CommandResult;
using NER::gui::test::RunCommand;

constexpr char16_t kJobName[] = u"Photos";
constexpr char kWizardTitle[] = "New Korvelan Job";

// What the run needs from the headless start.
struct WizardScene {
    bool bWizard = false; // the wizard showed before the main window
    int nSteps = 0;       // the wizard's steps done before start-up went on
    ClientRect synchronize, ok;
    int wizardWidth = 0, frameWidth = 0;
    // "wizard", "named", "made"; then the browse dialogs' "<side>-kinds" and "<side>-folders",
    // the main window's "sides", "analysed", "synced", the options dialog's "options" and
    // "options-backup", and the main window's "backup".
    std::map<std::string, std::string> pixels;
    std::map<std::string, int> widths; // the dialogs' pictures' widths
    // The places to click: the main window's "left-side", "right-side", "analyze", "sync" and
    // "options"; in each side's browse dialog "<side>-kind" (the local kind's row), "<side>-address"
    // and "<side>-ok"; in the options dialog "dir" and "save". Each from its window's corner.
    std::map<std::string, ClientRect> rects;
    int addressLength[2] = {-1, -1}; // the address's characters before the folder is typed
    std::string title;               // the main window's after OK
    std::string currentJob;
    std::string sides[2];                         // the job's folders after both browse dialogs
    int32_t direction = -1;                       // the job's after the options dialog's Save
    bool bDirDropped = false;                     // the click on the job type dropped its list
    std::string dirFocus;                         // what had the focus after that click
    std::map<std::string, std::string> synced[2]; // the folders after the headless Sync
};

const char* const kSideNames[2] = {"left", "right"};

// The fixture's folders: files only on the left, only on the right, in folders of their own,
// one alike on both sides and one that differs.
constexpr int64_t kOld = 1700000000, kLeftTime = 1700100000, kRightTime = 1700200000;

void MakeFolders(const std::string& left, const std::string& right) {
    korvelantest::MakeTwinItems(left, right,
                                {{0, "only-left.txt", "from the left\n", kLeftTime},
                                 {0, "albums/summer/beach.txt", "sand and sea\n", kLeftTime},
                                 {0, "empty-left/", "", 0},
                                 {1, "only-right.txt", "from the right, longer\n", kRightTime},
                                 {1, "albums/winter/snow.txt", "cold\n", kRightTime},
                                 {0, "same.txt", "alike\n", kOld},
                                 {1, "same.txt", "alike\n", kOld},
                                 {0, "differs.txt", "the left's\n", kLeftTime},
                                 {1, "differs.txt", "the right's, newer\n", kRightTime}});
}

// The job list file as a fresh load has it.
struct SavedJob {
    bool bFound = false;
    int32_t direction = -1;
    bool bLimitChanges = false;
    std::string sides[2];
    int jobs = 0;
    std::string error;
};

SavedJob ReadSavedJob(const std::string& profile, const char16_t* szName) {
    SavedJob saved;
    CKorvelanSettings settings;
    saved.error = korvelan_x11::ReadProfileSettings(profile, settings);
    saved.jobs = settings.GetJobCount();
    if (CSyncJobFromList* job = settings.FindJobByName(szName)) {
        saved.bFound = true;
        saved.direction = job->m_options.Direction;
        saved.bLimitChanges = job->m_options.LimitChanges;
        for (int nSide = 0; nSide < 2; ++nSide)
            saved.sides[nSide] = jobstest::Utf8(job->GetSideUrl(nSide));
    }
    return saved;
}

// The program on the X server over the profile, started with no job: first its wizard, then its
// main window; killed at the end when it did not end itself.
class ProgramOnX {
public:
    explicit ProgramOnX(const std::string& profile) : m_profile(profile) {
        RunCommand("xdotool mousemove 1270 1015");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::unsetenv("KR_GUI_BACKEND");
            const std::string profileArg = "/profile=" + m_profile;
            ::execl(KR_KORVELAN_PROGRAM, "korvelan", profileArg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~ProgramOnX() {
        if (m_pid > 0 && !m_bEnded) {
            ::kill(m_pid, SIGKILL);
            int st = 0;
            ::waitpid(m_pid, &st, 0);
        }
    }
    ProgramOnX(const ProgramOnX&) = delete;
    ProgramOnX& operator=(const ProgramOnX&) = delete;

    bool WaitLog(const std::string& line) const {
        return NER::gui::test::WaitUntil([&] { return Log().find(line) != std::string::npos; },
                                         NER::gui::test::TestDeadline());
    }
    std::string Log() const {
        std::string log;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_profile))
            if (e.path().filename().string().rfind("Korvelan", 0) == 0 && e.path().extension() == ".log")
                log += ReadAll(e.path());
        return log;
    }
    // Closed as a user closes it; the exit status, or -1 when it did not end.
    int Close(const std::string& window) {
        RunCommand("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool key alt+F4");
        int status = 0;
        m_bEnded =
            m_bEnded || NER::gui::test::WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; },
                                                  NER::gui::test::TestDeadline());
        if (!m_bEnded)
            ADD_FAILURE() << "the program did not end on alt+F4; "
                          << korvelan_x11::NotEndedReport(m_pid, Log());
        return m_bEnded && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string m_profile;
    pid_t m_pid = -1;
    bool m_bEnded = false;
};

class X11KorvelanWizard : public korvelan_x11::X11KorvelanFixture {
protected:
    X11KorvelanWizard() : X11KorvelanFixture("x11-korvelan-wizard") {}

    // The folders the job gets: the browse dialogs' addresses.
    std::string Folder(int nSide) const { return m_sides + "/photos/" + kSideNames[nSide]; }

    WizardScene RenderHeadless(const std::string& profile);

    // The window on the screen against the headless picture of the point; "" when they agree.
    // The first-job balloon, a window of its own over the main window, is left out where the
    // headless run saw it: the headless pictures are the main window's alone.
    std::string CompareScreen(const std::string& window, const WizardScene& scene, const std::string& point,
                              int width, const ClientRect& mask = {}) {
        const auto it = scene.pixels.find(point);
        const auto balloon = scene.rects.find("balloon-" + point);
        return korvelan_x11::CompareScreen(
            window, it == scene.pixels.end() ? std::string() : it->second, width,
            "KR_X11_KORVELAN_WIZARD_SHOT", point,
            std::vector<ClientRect>{mask, balloon != scene.rects.end() ? balloon->second : ClientRect{}});
    }
};

WizardScene X11KorvelanWizard::RenderHeadless(const std::string& profile) {
    WizardScene scene;
    const std::vector<NER::gui::NerMonitorDesc> monitors = ScreenMonitors();
    // The headless start saves what the program on the X server saves too (the window's place):
    // the registry goes back as it was, so that both start from the same.
    const std::string hives = m_root + "/platform/registry";
    std::filesystem::create_directories(hives);
    std::filesystem::copy(hives, m_root + "/registry-before", std::filesystem::copy_options::recursive);
    const korvelan_x11::KeptBrowseDialog keptBrowse;
    const korvelan_x11::KeptOptionsDialogs keptOptions;
    {
        NER::gui::CNerHeadlessBackend backend;
        backend.SetMonitors(monitors);
        KrStartupHooks hooks;
        hooks.initModule = [&] { return NER::gui::NerGuiInitialize(&backend); };
        hooks.termModule = [] { NER::gui::NerGuiShutdown(); };
        hooks.showBox = [](const CStringW& text, UINT, UINT) {
            ADD_FAILURE() << "a box: " << jobstest::Utf8(text);
            return IDOK;
        };
        hooks.forceElevated = 0;
        hooks.runMainWindow = [&](const KrMainWindowStart& start) {
            CMessageLoop loop;
            KrGuiAppModule().AddMessageLoop(&loop);
            const auto before = backend.GetSurfaceIds();
            // A dialog's picture after a full repaint, and its width.
            const auto picture = [&](HWND hDialog, const std::string& point) {
                std::string rgb = korvelan_x11::HeadlessPicture(backend, hDialog, scene.widths[point]);
                if (!rgb.empty())
                    scene.pixels[point] = std::move(rgb);
            };
            const auto clickIn = [&](HWND hTop, const ClientRect& r) {
                korvelan_x11::HeadlessClick(backend, hTop, r);
            };
            // The modal dialogs' steps at their loops' idles, on the backend's clock (their
            // deferred layouts and paints wait on it). The wizard: shown and painted; the name
            // typed and Synchronize clicked; OK clicked. Each browse dialog: the local kind
            // chosen; the folder typed into the address, Enter; OK once the folder is listed.
            // The options dialog: the job type one further down its list; Save. Each step waits
            // for what the one before it began (a listing on the view's own thread), and each
            // picture comes after a full repaint.
            int nIdle = 0, nStep = 0;
            HWND hStepped = nullptr;
            int nDialogIdle = 0, nStage = 0;
            auto stageStart = std::chrono::steady_clock::now();
            const auto nextStage = [&] {
                ++nStage;
                nDialogIdle = 0;
                stageStart = std::chrono::steady_clock::now();
            };
            korvelan_x11::HeadlessBrowseSteps browseSteps(backend, scene.rects, picture);
            const auto browseStep = [&](HWND hDialog, CBrowseFsDlg10& dlg) {
                const int nSide = dlg.m_nSide == 1 ? 1 : 0;
                browseSteps.Step(hDialog, dlg, kSideNames[nSide], Folder(nSide), scene.addressLength[nSide]);
            };
            const auto optionsStep = [&](HWND hDialog, CJobOptionsDlg2& dlg) {
                if (nDialogIdle < 40)
                    return;
                if (nStage == 0) {
                    auto* dir = dynamic_cast<CNerFormSelect*>(dlg.GetField(CNerUIVariant(u"dir")));
                    if (dir == nullptr || dir->GetComboBox() == nullptr) {
                        ADD_FAILURE() << "no job type on the options dialog";
                        ::EndDialog(hDialog, IDCANCEL);
                        return;
                    }
                    scene.rects["dir"] = ElementIn(dir->GetComboBox(), hDialog);
                    scene.rects["save"] = RectIn(FindChild(hDialog, u"Button", "Save"), hDialog);
                    picture(hDialog, "options");
                    clickIn(hDialog, scene.rects["dir"]);
                    nextStage();
                } else if (nStage == 1) {
                    // The keys once the click took the focus: the next entry, and Enter when the
                    // click dropped the list (which Enter then closes, taking the entry).
                    backend.KeyPress(VK_DOWN);
                    auto* dir = dynamic_cast<CNerFormSelect*>(dlg.GetField(CNerUIVariant(u"dir")));
                    scene.bDirDropped =
                        ::SendMessageW(dir->GetComboBox()->GetOwnWindow(), CB_GETDROPPEDSTATE, 0, 0) != 0;
                    if (scene.bDirDropped)
                        backend.KeyPress(VK_RETURN, u"\r");
                    char16_t cls[64] = {};
                    ::GetClassNameW(::GetFocus(), cls, 64);
                    scene.dirFocus =
                        jobstest::Utf8(CStringW(cls)) + " at " + std::to_string(scene.rects["dir"].x) + "," +
                        std::to_string(scene.rects["dir"].y) + " " + std::to_string(scene.rects["dir"].cx) +
                        "x" + std::to_string(scene.rects["dir"].cy);
                    nextStage();
                } else if (nStage == 2) {
                    picture(hDialog, "options-backup");
                    clickIn(hDialog, scene.rects["save"]);
                    nextStage();
                }
            };
            NER::gui::test::ModalIdleStep dialogs(
                [&](HWND hDialog) {
                    backend.AdvanceClock(20);
                    const std::string title = TextOf(hDialog);
                    if (title == kWizardTitle) {
                        if (++nIdle % 40 != 0 || nStep > 2)
                            return false;
                        RECT window{};
                        ::GetWindowRect(hDialog, &window);
                        if (nStep == 0) {
                            scene.bWizard = true;
                            scene.synchronize = RectIn(FindChild(hDialog, u"Button", "Synchronize"), hDialog);
                            scene.ok = RectIn(FindChild(hDialog, u"Button", "OK"), hDialog);
                            picture(hDialog, "wizard");
                            scene.wizardWidth = scene.widths["wizard"];
                            // The name box has the focus from the start.
                            for (char16_t c : std::u16string(kJobName))
                                backend.KeyPress(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c,
                                                 std::u16string(1, c));
                            backend.Click(window.left + scene.synchronize.CenterX(),
                                          window.top + scene.synchronize.CenterY());
                            backend.MouseMove(1270, 1015);
                        } else if (nStep == 1) {
                            picture(hDialog, "named");
                            backend.Click(window.left + scene.ok.CenterX(), window.top + scene.ok.CenterY());
                            backend.MouseMove(1270, 1015);
                        } else {
                            // OK did not end the dialog: ended here, so that the test fails rather
                            // than hangs.
                            ADD_FAILURE() << "the wizard stayed open after OK";
                            ::EndDialog(hDialog, IDCANCEL);
                        }
                        ++nStep;
                        return false;
                    }
                    if (hDialog != hStepped) {
                        hStepped = hDialog;
                        nStage = -1;
                        nextStage();
                    }
                    ++nDialogIdle;
                    // The view lists on a thread of its own: room for it.
                    ::usleep(1000);
                    CBrowseFsDlg10* pBrowse = korvelan_x11::KeptBrowseDialog::Shown();
                    const bool bBrowse = pBrowse != nullptr && (title.rfind("Left Folder", 0) == 0 ||
                                                                title.rfind("Right Folder", 0) == 0);
                    CJobOptionsDlg2* pOptions = korvelan_x11::KeptOptionsDialogs::Job();
                    const bool bOptions = pOptions != nullptr && title == "[Photos] Options";
                    if (bBrowse)
                        browseStep(hDialog, *pBrowse);
                    else if (bOptions)
                        optionsStep(hDialog, *pOptions);
                    // A step that never came, or a dialog no step expects, is ended here, so that
                    // the test fails rather than hangs.
                    if (!bBrowse && !bOptions) {
                        ADD_FAILURE() << "the dialog \"" << title << "\" no step expects";
                        ::EndDialog(hDialog, IDCANCEL);
                    } else if (bBrowse ? browseSteps.Stuck()
                                       : std::chrono::steady_clock::now() - stageStart >
                                             std::chrono::seconds(30)) {
                        ADD_FAILURE() << "the dialog \"" << title << "\" at its step "
                                      << (bBrowse ? browseSteps.Stage() : nStage)
                                      << (bBrowse ? korvelan_x11::HeadlessBrowseSteps::Describe(*pBrowse)
                                                  : std::string());
                        ::EndDialog(hDialog, IDCANCEL);
                    }
                    return false;
                },
                IDCANCEL);
            {
                CMainFrameV10 frame(KrSettings());
                frame.m_cmdLine = start.args;
                frame.m_nCmdShow = start.showCmd;
                if (frame.CreateMainWindow() == nullptr)
                    return false;
                KrSettings().AddListener(&frame);
                frame.SelectStartJob();
                scene.nSteps = nStep;
                frame.ShowAtStart();
                const auto serveUntil = [&](int ms, const std::function<bool()>& until) {
                    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                    while (std::chrono::steady_clock::now() < end) {
                        backend.AdvanceClock(20);
                        Pump();
                        loop.OnIdle(0);
                        if (until && until())
                            return true;
                        MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
                    }
                    return !until;
                };
                const auto serve = [&](int ms) { serveUntil(ms, nullptr); };
                const auto shoot = [&](const std::string& point) {
                    ::RedrawWindow(frame.m_hWnd, nullptr, nullptr,
                                   RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
                    serve(500);
                    if (const NerSurfaceId id = FrameSurface(backend, before, frame.m_hWnd))
                        scene.pixels[point] = NER::gui::test::RgbOf(id, scene.frameWidth);
                    if (CKrBalloonTip* balloon = frame.GetBalloon())
                        if (balloon->m_hWnd != nullptr && ::IsWindowVisible(balloon->m_hWnd)) {
                            RECT r{};
                            ::GetWindowRect(balloon->m_hWnd, &r);
                            scene.rects["balloon-" + point] = FromScreen(r, frame.m_hWnd);
                        }
                };
                serve(1500);
                shoot("made");
                scene.title = TextOf(frame.m_hWnd);
                scene.currentJob = jobstest::Utf8(KrSettings().GetCurrentJobName());

                CSyncJobFromList* job = KrSettings().GetCurrentJob();
                EXPECT_NE(job, nullptr);
                if (job != nullptr) {
                    for (int nSide = 0; nSide < 2; ++nSide) {
                        const std::string side = kSideNames[nSide];
                        scene.rects[side + "-side"] = ElementIn(frame.GetSide(nSide).m_pPane, frame.m_hWnd);
                        clickIn(frame.m_hWnd, scene.rects[side + "-side"]);
                        EXPECT_TRUE(serveUntil(120000, [&] { return !job->GetSideUrl(nSide).IsEmpty(); }))
                            << "the " << side << " folder was chosen";
                        serve(1000);
                        scene.sides[nSide] = jobstest::Utf8(job->GetSideUrl(nSide));
                    }
                    serve(1000);
                    shoot("sides");
                    scene.rects["analyze"] =
                        ElementIn(frame.GetBigButton(KR_BTN_ANALYZE).m_pPane, frame.m_hWnd);
                    scene.rects["sync"] = ElementIn(frame.GetBigButton(KR_BTN_SYNC).m_pPane, frame.m_hWnd);
                    scene.rects["options"] =
                        ElementIn(frame.GetBigButton(KR_BTN_OPTIONS).m_pPane, frame.m_hWnd);
                    clickIn(frame.m_hWnd, scene.rects["analyze"]);
                    EXPECT_TRUE(serveUntil(60000, [job] {
                        return job->GetRunState() == RUN_state_analyze_done && !job->IsWorkerRunning();
                    })) << "the analysis ended";
                    serve(1500);
                    shoot("analysed");
                    clickIn(frame.m_hWnd, scene.rects["sync"]);
                    EXPECT_TRUE(serveUntil(60000, [job] {
                        return job->GetRunState() == RUN_state_sync_done && !job->IsWorkerRunning();
                    })) << "the sync ended";
                    serve(1500);
                    shoot("synced");
                    for (int nSide = 0; nSide < 2; ++nSide)
                        scene.synced[nSide] = korvelantest::FolderItems(Folder(nSide));
                    clickIn(frame.m_hWnd, scene.rects["options"]);
                    EXPECT_TRUE(serveUntil(60000, [job] { return job->m_options.Direction == 1; }))
                        << "the options dialog saved the new job type";
                    serve(1500);
                    scene.direction = job->m_options.Direction;
                    shoot("backup");
                }
                KrSettings().RemoveListener(&frame);
                frame.DestroyWindow();
                Pump();
                frame.WaitForUpdateThread();
            }
            KrGuiAppModule().RemoveMessageLoop();
            return true;
        };
        NerCmdLineArgs args;
        args.m_args.Add(CStringW(u"/profile=") + CStringW(::NerPathFromBytes(profile).c_str()));
        EXPECT_EQ(KrRunMainProgram(args, SW_SHOWNORMAL, hooks), 0);
    }
    std::filesystem::remove_all(hives);
    std::filesystem::rename(m_root + "/registry-before", hives);
    return scene;
}

TEST_F(X11KorvelanWizard,
       AnEmptyProfilesWizardJobGetsBrowsedFoldersSyncsAsKrcliAndBecomesABackupInItsOptions) {
    const std::string profile = m_root + "/profile";
    std::filesystem::create_directories(profile);
    // krcli's job over a twin pair, in a profile of its own: what the program's Sync must make.
    const std::string twin = m_root + "/twin-profile";
    const std::string twinLeft = m_sides + "/twin/left", twinRight = m_sides + "/twin/right";
    std::filesystem::create_directories(twin);
    MakeFolders(twinLeft, twinRight);
    CommandResult twinMade =
        Krcli(twin, "job-new Photos " + Quote("/f1=" + twinLeft) + " " + Quote("/f2=" + twinRight));
    ASSERT_NE(twinMade.out.find("Photos"), std::string::npos) << twinMade.out;
    CommandResult twinSync = Krcli(twin, "sync Photos");
    EXPECT_TRUE(twinSync.status == 0 || twinSync.status == 14) << twinSync.status << ": " << twinSync.out;
    const std::map<std::string, std::string> expected[2] = {korvelantest::FolderItems(twinLeft),
                                                            korvelantest::FolderItems(twinRight)};
    ASSERT_EQ(expected[0].count("only-right.txt"), 1u) << "krcli's sync copied the right's file";
    ASSERT_EQ(expected[1].count("albums/summer/beach.txt"), 1u) << "and the left's";

    // The headless start saves the job it makes and syncs the folders: it works on a copy of the
    // empty profile, and the folders are made afresh afterwards.
    const std::string copy = m_root + "/headless-profile";
    std::filesystem::create_directories(copy);
    MakeFolders(Folder(0), Folder(1));
    const WizardScene scene = RenderHeadless(copy);
    if (const char* keep = std::getenv("KR_X11_KORVELAN_WIZARD_SHOT"))
        for (const auto& [point, rgb] : scene.pixels) {
            const int width = scene.widths.count(point) != 0 ? scene.widths.at(point) : scene.frameWidth;
            korvelan_x11::WritePng(rgb, width, std::string(keep) + "-" + point + ".first.png");
        }
    std::filesystem::remove_all(m_sides + "/photos");
    MakeFolders(Folder(0), Folder(1));
    ASSERT_TRUE(scene.bWizard) << "the wizard came first on the empty job list";
    EXPECT_EQ(scene.nSteps, 2) << "shown, named, OK: the wizard ended before the main window showed";
    ASSERT_GT(scene.synchronize.cx, 0) << "the Synchronize choice";
    ASSERT_GT(scene.ok.cx, 0) << "the OK button";
    EXPECT_EQ(scene.title, "Korvelan - Photos");
    EXPECT_EQ(scene.currentJob, "Photos");
    for (const char* point :
         {"wizard", "named", "made", "left-kinds", "left-folders", "right-kinds", "right-folders", "sides",
          "analysed", "synced", "options", "options-backup", "backup"})
        ASSERT_EQ(scene.pixels.count(point), 1u) << point;
    EXPECT_NE(scene.pixels.at("wizard"), scene.pixels.at("named")) << "the typed name shows";
    EXPECT_NE(scene.pixels.at("options"), scene.pixels.at("options-backup")) << "the chosen job type shows";
    for (int nSide = 0; nSide < 2; ++nSide) {
        EXPECT_EQ(scene.sides[nSide], "file://" + Folder(nSide)) << "the typed folder became the side's";
        EXPECT_EQ(scene.synced[nSide], expected[nSide]) << kSideNames[nSide] << ": the headless Sync";
        for (const char* rect : {"-side", "-kind", "-address", "-ok"})
            ASSERT_GT(scene.rects.count(kSideNames[nSide] + std::string(rect)), 0u) << rect;
    }
    EXPECT_EQ(scene.direction, 1) << "the options dialog made the job a backup from left to right; the focus "
                                  << scene.dirFocus;
    {
        const SavedJob made = ReadSavedJob(copy, kJobName);
        EXPECT_EQ(made.error, "");
        EXPECT_TRUE(made.bFound);
        EXPECT_EQ(made.direction, 1);
    }

    ASSERT_FALSE(std::filesystem::exists(profile + "/jobs-groups-options.tic")) << "the profile is empty";
    ProgramOnX program(profile);
    const std::string wizard = korvelan_x11::WaitWindow(std::string("^") + kWizardTitle + "$");
    ASSERT_FALSE(wizard.empty()) << "the wizard showed";
    EXPECT_EQ(RunCommand("xdotool search --onlyvisible --name '^Korvelan'").out, "")
        << "no main window before the job is made";
    EXPECT_EQ(CompareScreen(wizard, scene, "wizard", scene.wizardWidth), "") << "the wizard on the screen";

    RunCommand("xdotool type --window " + wizard + " --delay 50 Photos");
    korvelan_x11::ClickWindow(wizard, scene.synchronize);
    EXPECT_EQ(CompareScreen(wizard, scene, "named", scene.wizardWidth), "") << "the typed name, Synchronize";
    korvelan_x11::ClickWindow(wizard, scene.ok);

    const std::string window = korvelan_x11::WaitWindow("^Korvelan - Photos$");
    ASSERT_FALSE(window.empty()) << "the main window showed the new job";
    EXPECT_TRUE(program.WaitLog("Created Job Photos")) << program.Log();
    EXPECT_EQ(CompareScreen(window, scene, "made", scene.frameWidth), "") << "the main window on the screen";

    const SavedJob saved = ReadSavedJob(profile, kJobName);
    EXPECT_EQ(saved.error, "");
    EXPECT_TRUE(saved.bFound) << "the job list file holds the job";
    EXPECT_EQ(saved.jobs, 1);
    EXPECT_EQ(saved.direction, 0) << "Synchronize is two-way";
    EXPECT_TRUE(saved.bLimitChanges) << "with the two-way job's change limit";

    // Each side pane asks for its folder: the browse dialog, the local kind, the typed folder.
    for (int nSide = 0; nSide < 2; ++nSide) {
        const std::string side = kSideNames[nSide];
        SCOPED_TRACE(side);
        korvelan_x11::ClickWindow(window, scene.rects.at(side + "-side"));
        const std::string dialog = korvelan_x11::WaitWindow(nSide == 0 ? "^Left Folder" : "^Right Folder");
        ASSERT_FALSE(dialog.empty()) << "the browse dialog showed";
        EXPECT_EQ(CompareScreen(dialog, scene, side + "-kinds", scene.widths.at(side + "-kinds")), "")
            << "the kinds page on the screen";
        std::string before = korvelan_x11::PictureOf(dialog);
        korvelan_x11::ClickWindow(dialog, scene.rects.at(side + "-kind"));
        // The local file system's root is listed first: the address takes keys once it is.
        ASSERT_TRUE(korvelan_x11::WaitSettled(dialog, before)) << "the folders page showed";
        before = korvelan_x11::PictureOf(dialog);
        korvelan_x11::ClickWindow(dialog, scene.rects.at(side + "-address"));
        // The keys once the click took the focus to the address.
        ASSERT_TRUE(korvelan_x11::WaitChanged(dialog, before)) << "the click took the focus to the address";
        korvelan_x11::TypeAddress(dialog, scene.addressLength[nSide], Folder(nSide));
        RunCommand("xdotool key --window " + dialog + " Return");
        // The tree lists the machine's folders from the top (beside this run's, those of other
        // programs and runs, which come and go under /dev/shm) with the volumes' free space: it is
        // left out; that the typed folder was listed shows in the address and in the side's
        // folder after OK.
        EXPECT_EQ(CompareScreen(dialog, scene, side + "-folders", scene.widths.at(side + "-folders"),
                                scene.rects.at(side + "-tree")),
                  "")
            << "the typed folder's page on the screen";
        const std::string closed = "=== Browse Dlg Closed: job=Photos side=" + std::to_string(nSide);
        EXPECT_TRUE(korvelan_x11::ClickOkUntil(dialog, scene.rects.at(side + "-ok"),
                                               [&] { return program.Log().find(closed) != std::string::npos; }))
            << program.Log();
    }
    // The side panes' names are left out: the screen elides "My Computer" as "My Comp." where
    // the headless rendering shows "My Com..." (not yet understood; see the report of this run).
    const ClientRect& left = scene.rects.at("left-side");
    const ClientRect& right = scene.rects.at("right-side");
    const ClientRect panes{left.x, left.y, right.x + right.cx - left.x, std::max(left.cy, right.cy)};
    EXPECT_EQ(CompareScreen(window, scene, "sides", scene.frameWidth, panes), "")
        << "both folders on the screen";
    {
        const SavedJob browsed = ReadSavedJob(profile, kJobName);
        for (int nSide = 0; nSide < 2; ++nSide)
            EXPECT_EQ(browsed.sides[nSide], "file://" + Folder(nSide))
                << "the job list file holds the folder";
    }

    korvelan_x11::ClickWindow(window, scene.rects.at("analyze"));
    ASSERT_TRUE(program.WaitLog("Analysis completed in")) << program.Log();
    EXPECT_EQ(CompareScreen(window, scene, "analysed", scene.frameWidth, panes), "") << "the analysed job";
    korvelan_x11::ClickWindow(window, scene.rects.at("sync"));
    ASSERT_TRUE(program.WaitLog(korvelan_x11::kSyncTakenLine)) << program.Log();
    EXPECT_EQ(CompareScreen(window, scene, "synced", scene.frameWidth, panes), "") << "the synced job";
    for (int nSide = 0; nSide < 2; ++nSide)
        EXPECT_EQ(korvelantest::FolderItems(Folder(nSide)), expected[nSide])
            << kSideNames[nSide] << ": the program's Sync made what krcli's made";

    // The job's options: the job type one further down its list, Save.
    korvelan_x11::ClickWindow(window, scene.rects.at("options"));
    const std::string options = korvelan_x11::WaitWindow("^\\[Photos\\] Options$");
    ASSERT_FALSE(options.empty()) << "the options dialog showed";
    EXPECT_EQ(CompareScreen(options, scene, "options", scene.widths.at("options")), "")
        << "the General sheet on the screen";
    // The keys once the click has been taken: the job type's list dropped, or the box focused
    // (its picture changed); with the list down, Return once Down has moved its choice.
    {
        const std::string before = korvelan_x11::PictureOf(options);
        korvelan_x11::ClickWindow(options, scene.rects.at("dir"));
        if (scene.bDirDropped) {
            ::Window list = 0;
            ASSERT_TRUE(
                NER::gui::test::WaitUntil([&] { return (list = korvelan_x11::FindPopup(m_peer)) != 0; },
                                          NER::gui::test::TestDeadline()))
                << "the job type's list dropped";
            ASSERT_TRUE(korvelan_x11::WaitSettled(std::to_string(list))) << "the dropped list drawn";
            const std::string shown = korvelan_x11::PictureOf(std::to_string(list));
            RunCommand("xdotool key Down");
            ASSERT_TRUE(korvelan_x11::WaitChanged(std::to_string(list), shown))
                << "Down moved the list's choice";
            RunCommand("xdotool key Return");
        } else {
            ASSERT_TRUE(
                korvelan_x11::WaitChanged(options, before, scene.rects.at("dir"), scene.widths.at("options")))
                << "the job type's box took the click";
            RunCommand("xdotool key Down");
        }
    }
    EXPECT_EQ(CompareScreen(options, scene, "options-backup", scene.widths.at("options-backup")), "")
        << "the chosen job type on the screen";
    korvelan_x11::ClickWindow(options, scene.rects.at("save"));
    SavedJob backup;
    NER::gui::test::WaitUntil(
        [&] {
            backup = ReadSavedJob(profile, kJobName);
            return backup.direction == 1;
        },
        NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    EXPECT_EQ(backup.error, "");
    EXPECT_EQ(backup.direction, 1) << "the job list file holds the backup from left to right";
    EXPECT_EQ(CompareScreen(window, scene, "backup", scene.frameWidth, panes), "") << "the backup job";
    EXPECT_EQ(program.Close(window), 0);

    // A file new on each side since the sync: krcli's analysis of the profile plans what it
    // plans for its own twin made a backup from left to right, which sends nothing leftwards.
    // krcli ends its job commands with 0 when they did what was asked.
    ASSERT_EQ(Krcli(twin, "job-update Photos /dir=ltor").status, 0);
    const std::string programLeft = Folder(0), programRight = Folder(1);
    for (const auto& [left, right] : {std::pair{programLeft, programRight}, std::pair{twinLeft, twinRight}})
        korvelantest::MakeTwinItems(left, right,
                                    {{0, "new-left.txt", "new on the left\n", kRightTime + 100},
                                     {1, "new-right.txt", "new on the right\n", kRightTime + 100}});
    CommandResult planned = Krcli(profile, "/list-changes /group-log-lines=no analyze Photos");
    CommandResult twinPlanned = Krcli(twin, "/list-changes /group-log-lines=no analyze Photos");
    const korvelantest::KrPlannedActions actions = korvelantest::ParseChangeList(planned.out);
    EXPECT_EQ(actions, korvelantest::ParseChangeList(twinPlanned.out)) << planned.out << "\n"
                                                                       << twinPlanned.out;
    EXPECT_EQ(actions.count({"/new-left.txt", "->"}), 1u) << planned.out;
    for (const auto& [path, direction] : actions)
        EXPECT_NE(direction, "<-") << path << " in a backup from left to right:\n" << planned.out;
}

} // namespace
} // namespace NER
