// korvelan on an X server (tools/with-xvfb starts one for the suite), started on an empty private
// profile as a new user starts it: the new-job wizard comes before the main window; a name is
// typed, Synchronize chosen, OK; the main window then shows the new job, and the profile's job
// list file holds it with the two-way defaults. The same start rendered headless in this
// process, on a copy of the empty profile, gives the places to click and the pictures the screen
// must show at each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/main-window/new-job-wizard-dlg.h"
#include "platform-gui/headless/headless-backend.h"
#include "portable/formats/ner-stream-layers.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/settings-forms.h"
#include "synclib/tests/support/jobs_test_util.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_korvelan_program.h"

#undef KeyPress

namespace NER {
namespace {

using korvelan_x11::ClientRect;
using korvelan_x11::FrameSurface;
using korvelan_x11::ReadAll;
using NER::gui::NerSurfaceId;
using NER::gui::test::CommandResult;
using NER::gui::test::RunCommand;

constexpr char16_t kJobName[] = u"Photos";
constexpr char kWizardTitle[] = "New Korvelan Job";

std::string TextOf(HWND h) {
    char16_t buf[512] = {};
    ::GetWindowTextW(h, buf, 512);
    return jobstest::Utf8(CStringW(buf));
}

// The first window below the parent (depth first) of the class with the text (any when empty).
HWND FindChild(HWND hParent, const char16_t* szClass, const std::string& text) {
    for (HWND c = ::GetWindow(hParent, GW_CHILD); c != nullptr; c = ::GetWindow(c, GW_HWNDNEXT)) {
        char16_t cls[64] = {};
        ::GetClassNameW(c, cls, 64);
        if (std::u16string(cls) == szClass && (text.empty() || TextOf(c) == text))
            return c;
        if (HWND found = FindChild(c, szClass, text))
            return found;
    }
    return nullptr;
}

// A child's rectangle from its top-level window's top left corner, as xdotool --window counts.
ClientRect RectIn(HWND child, HWND top) {
    RECT r{}, t{};
    if (child == nullptr || !::GetWindowRect(child, &r) || !::GetWindowRect(top, &t))
        return {};
    return {r.left - t.left, r.top - t.top, r.right - r.left, r.bottom - r.top};
}

// What the run needs from the headless start.
struct WizardScene {
    bool bWizard = false;   // the wizard showed before the main window
    int nSteps = 0;         // the wizard's steps done before start-up went on
    ClientRect synchronize, ok;
    int wizardWidth = 0, frameWidth = 0;
    std::map<std::string, std::string> pixels; // "wizard", "named", "made"
    std::string title;                         // the main window's after OK
    std::string currentJob;
};

// The job list file as a fresh load has it.
struct SavedJob {
    bool bFound = false;
    int32_t direction = -1;
    bool bLimitChanges = false;
    int jobs = 0;
    std::string error;
};

SavedJob ReadSavedJob(const std::string& profile, const char16_t* szName) {
    SavedJob saved;
    CNerStreamPtr stream;
    DWORD eErr = 0;
    CStringW sErr;
    const CStringW path(::NerPathFromBytes(profile + "/jobs-groups-options.tic").c_str());
    if (!NerOpenReadStream(path, false, CStringA(), stream, eErr, sErr)) {
        saved.error = jobstest::Utf8(sErr);
        return saved;
    }
    CKorvelanSettings settings;
    if (!KrSettingsGetTic(settings, *stream, eErr, sErr))
        saved.error = jobstest::Utf8(sErr);
    stream->Close(eErr, sErr);
    saved.jobs = settings.GetJobCount();
    if (CSyncJobFromList* job = settings.FindJobByName(szName)) {
        saved.bFound = true;
        saved.direction = job->m_options.Direction;
        saved.bLimitChanges = job->m_options.LimitChanges;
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

    // The first visible window whose name matches the pattern, waited for; "" when none came.
    static std::string WaitWindow(const std::string& pattern) {
        for (int i = 0; i < 300; ++i) {
            CommandResult found = RunCommand("xdotool search --onlyvisible --name '" + pattern + "'");
            if (found.status == 0 && !found.out.empty())
                return found.out.substr(0, found.out.find('\n'));
            ::usleep(100000);
        }
        return "";
    }
    static std::string WindowName(const std::string& window) {
        CommandResult r = RunCommand("xdotool getwindowname " + window);
        return r.out.substr(0, r.out.find('\n'));
    }
    static void Click(const std::string& window, const ClientRect& r) {
        RunCommand("xdotool mousemove --window " + window + " " + std::to_string(r.CenterX()) + " " +
                   std::to_string(r.CenterY()) + " click 1");
        // The pointer away again, as in the headless run, which has none: no hover, no tooltip.
        RunCommand("xdotool mousemove 1270 1015");
    }
    bool WaitLog(const std::string& line) const {
        for (int i = 0; i < 600; ++i) {
            if (Log().find(line) != std::string::npos)
                return true;
            ::usleep(100000);
        }
        return false;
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
        for (int i = 0; i < 300 && !m_bEnded; ++i) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_bEnded = true;
            else
                ::usleep(100000);
        }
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

    WizardScene RenderHeadless(const std::string& profile);

    // Compares the window on the screen with the headless picture until they agree (a paint, or
    // the name box's caret, may still be on its way); the difference left, "" when none.
    std::string CompareScreen(const std::string& window, const WizardScene& scene, const std::string& point,
                              int width) {
        const auto it = scene.pixels.find(point);
        if (it == scene.pixels.end() || it->second.empty() || width <= 0)
            return "no headless picture of " + point;
        std::string difference = "not compared";
        for (int i = 0; i < 50 && !difference.empty(); ++i) {
            ::usleep(200000);
            difference = NER::gui::test::Difference(
                it->second, NER::gui::test::ScreenRgbOf(std::stoul(window)), width);
        }
        if (const char* keep = std::getenv("KR_X11_KORVELAN_WIZARD_SHOT")) {
            const std::string base = std::string(keep) + "-" + point;
            RunCommand("import -window " + window + " " + base + ".png");
            const std::string raw = base + ".rgb";
            std::ofstream(raw, std::ios::binary) << it->second;
            RunCommand("convert -size " + std::to_string(width) + "x" +
                       std::to_string(it->second.size() / 3 / width) + " -depth 8 rgb:" + raw + " " + base +
                       ".headless.png");
            std::remove(raw.c_str());
        }
        return difference;
    }
};

WizardScene X11KorvelanWizard::RenderHeadless(const std::string& profile) {
    WizardScene scene;
    std::vector<NER::gui::NerMonitorDesc> monitors(1);
    Screen* screen = DefaultScreenOfDisplay(m_peer);
    monitors[0].rect = RECT{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    monitors[0].work = monitors[0].rect;
    monitors[0].primary = true;
    monitors[0].device = u"\\\\.\\DISPLAY1";
    // The headless start saves what the program on the X server saves too (the window's place):
    // the registry goes back as it was, so that both start from the same.
    const std::string hives = m_root + "/platform/registry";
    std::filesystem::create_directories(hives);
    std::filesystem::copy(hives, m_root + "/registry-before", std::filesystem::copy_options::recursive);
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
            // The wizard's steps at its modal loop's idles, on the backend's clock (its deferred
            // layouts and paints wait on it): shown and painted; the name typed and Synchronize
            // clicked; OK clicked. Each picture after a full repaint.
            int nIdle = 0, nStep = 0;
            const auto picture = [&](HWND hDialog, const std::string& point) {
                ::RedrawWindow(hDialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
                const NerSurfaceId id = NER::gui::test::SurfaceOfTop(hDialog, backend.GetSurfaceIds());
                if (id != 0)
                    scene.pixels[point] = NER::gui::test::RgbOf(id, scene.wizardWidth);
            };
            NER::gui::test::ModalIdleStep wizard(
                [&](HWND hDialog) {
                    backend.AdvanceClock(20);
                    if (++nIdle % 40 != 0 || nStep > 2)
                        return false;
                    RECT window{};
                    ::GetWindowRect(hDialog, &window);
                    if (nStep == 0) {
                        scene.bWizard = TextOf(hDialog) == kWizardTitle;
                        scene.synchronize = RectIn(FindChild(hDialog, u"Button", "Synchronize"), hDialog);
                        scene.ok = RectIn(FindChild(hDialog, u"Button", "OK"), hDialog);
                        picture(hDialog, "wizard");
                        // The name box has the focus from the start.
                        for (char16_t c : std::u16string(kJobName))
                            backend.KeyPress(c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c, std::u16string(1, c));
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
                const auto serve = [&](int ms) {
                    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                    while (std::chrono::steady_clock::now() < end) {
                        backend.AdvanceClock(20);
                        Pump();
                        loop.OnIdle(0);
                        MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
                    }
                };
                serve(1500);
                ::RedrawWindow(frame.m_hWnd, nullptr, nullptr,
                               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
                serve(500);
                if (const NerSurfaceId id = FrameSurface(backend, before, frame.m_hWnd))
                    scene.pixels["made"] = NER::gui::test::RgbOf(id, scene.frameWidth);
                scene.title = TextOf(frame.m_hWnd);
                scene.currentJob = jobstest::Utf8(KrSettings().GetCurrentJobName());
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

TEST_F(X11KorvelanWizard, AnEmptyProfileStartsInTheWizardWhoseSynchronizeJobTheWindowShowsAndTheListKeeps) {
    const std::string profile = m_root + "/profile";
    std::filesystem::create_directories(profile);
    // The headless start makes and saves its job: it works on a copy of the empty profile.
    const std::string copy = m_root + "/headless-profile";
    std::filesystem::create_directories(copy);
    const WizardScene scene = RenderHeadless(copy);
    ASSERT_TRUE(scene.bWizard) << "the wizard came first on the empty job list";
    EXPECT_EQ(scene.nSteps, 2) << "shown, named, OK: the wizard ended before the main window showed";
    ASSERT_GT(scene.synchronize.cx, 0) << "the Synchronize choice";
    ASSERT_GT(scene.ok.cx, 0) << "the OK button";
    EXPECT_EQ(scene.title, "Korvelan - Photos");
    EXPECT_EQ(scene.currentJob, "Photos");
    for (const char* point : {"wizard", "named", "made"})
        ASSERT_EQ(scene.pixels.count(point), 1u) << point;
    EXPECT_NE(scene.pixels.at("wizard"), scene.pixels.at("named")) << "the typed name shows";
    {
        const SavedJob made = ReadSavedJob(copy, kJobName);
        EXPECT_EQ(made.error, "");
        EXPECT_TRUE(made.bFound);
    }

    ASSERT_FALSE(std::filesystem::exists(profile + "/jobs-groups-options.tic")) << "the profile is empty";
    ProgramOnX program(profile);
    const std::string wizard = ProgramOnX::WaitWindow(std::string("^") + kWizardTitle + "$");
    ASSERT_FALSE(wizard.empty()) << "the wizard showed";
    EXPECT_EQ(RunCommand("xdotool search --onlyvisible --name '^Korvelan'").out, "")
        << "no main window before the job is made";
    EXPECT_EQ(CompareScreen(wizard, scene, "wizard", scene.wizardWidth), "") << "the wizard on the screen";

    RunCommand("xdotool type --window " + wizard + " --delay 50 Photos");
    ProgramOnX::Click(wizard, scene.synchronize);
    EXPECT_EQ(CompareScreen(wizard, scene, "named", scene.wizardWidth), "") << "the typed name, Synchronize";
    ProgramOnX::Click(wizard, scene.ok);

    const std::string window = ProgramOnX::WaitWindow("^Korvelan - Photos$");
    ASSERT_FALSE(window.empty()) << "the main window showed the new job";
    EXPECT_TRUE(program.WaitLog("Created Job Photos")) << program.Log();
    EXPECT_EQ(CompareScreen(window, scene, "made", scene.frameWidth), "") << "the main window on the screen";

    const SavedJob saved = ReadSavedJob(profile, kJobName);
    EXPECT_EQ(saved.error, "");
    EXPECT_TRUE(saved.bFound) << "the job list file holds the job";
    EXPECT_EQ(saved.jobs, 1);
    EXPECT_EQ(saved.direction, 0) << "Synchronize is two-way";
    EXPECT_TRUE(saved.bLimitChanges) << "with the two-way job's change limit";
    EXPECT_EQ(program.Close(window), 0);
}

} // namespace
} // namespace NER
