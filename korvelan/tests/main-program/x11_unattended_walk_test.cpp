// korvelan and kr-runner on an X server (tools/with-xvfb starts one for the suite) with trayer as
// the tray host: a job with a timer that krcli made is set to run unattended from korvelan's job
// options (Alt+O, the Auto sheet, "Run without User Interface (Unattended)", Save) while the
// desktop's runner (kr-runner /lo-runner) runs for the profile; the runner then syncs it on its
// timer, its own icon docked in the tray, named by a tip of its own that names the job, and the
// tip shows beside the icon once the pointer rests on it. With the runner ended, korvelan started
// again over the unattended job brings the desktop's runner up itself, which runs the job on its
// timer. The same start rendered headless in this process gives the places to click.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/options/job-options-dlg.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/process_test_util.h"
#include "synclib/runner/runner-lock.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "windows-gui/gui/NerFormField.h"
#include "windows-gui/gui/NerFormListSelector.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_dialog_steps.h"

#ifndef KR_RUNNER_PROGRAM
#error "the test program is built with KR_RUNNER_PROGRAM (the kr-runner executable)"
#endif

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

constexpr char kJobOptionsTitle[] = "[Demo] Options";
constexpr int kAutoSheet = 2; // in the job options' sheet list

// Waits for done() under the test's deadline.
bool WaitUntil(const std::function<bool()>& done) {
    return NER::gui::test::WaitUntil(done, NER::gui::test::TestDeadline(), std::chrono::milliseconds(200));
}

// The tray icon's window, named by its tip: "" while none is docked.
std::string IconWindow() {
    std::istringstream tree(RunCommand("xwininfo -root -tree").out);
    for (std::string line; std::getline(tree, line);)
        if (line.find("\"(Korvelan Runner)") != std::string::npos) {
            std::istringstream words(line);
            std::string id;
            words >> id;
            return id;
        }
    return {};
}

// The name of the icon's window, its tip.
std::string IconName(const std::string& icon) {
    return RunCommand("xprop -id " + icon + " WM_NAME").out;
}

// A tip shown at the top of the root: a viewable window of no name or class, a line or a few
// high, as the tray's tips are; "" while none shows.
std::string ShownTip() {
    std::istringstream lines(RunCommand("xwininfo -root -children").out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(has no name): ()") == std::string::npos)
            continue;
        std::istringstream words(line);
        std::string id, rest;
        words >> id;
        int w = 0, h = 0;
        const size_t size = line.find(")  ");
        if (size == std::string::npos || std::sscanf(line.c_str() + size + 3, "%dx%d", &w, &h) != 2)
            continue;
        if (w < 20 || h < 10 || h > 300)
            continue;
        if (RunCommand("xwininfo -id " + id).out.find("Map State: IsViewable") != std::string::npos)
            return id;
    }
    return {};
}

class X11UnattendedWalk : public korvelan_x11::X11KorvelanFixture {
protected:
    X11UnattendedWalk() : X11KorvelanFixture("x11-unattended-walk") {}

    void TearDown() override {
        for (pid_t* p : {&m_runner, &m_trayer})
            korvelan_x11::KillProgram(*p);
        // Not a child of the test's: korvelan started it detached, and once it ended its number
        // can be another program's.
        testutil::SignalIfStill(m_startedRunner, "kr-runner", SIGKILL);
        X11KorvelanFixture::TearDown();
    }

    pid_t Spawn(const std::vector<std::string>& words, const std::string& out) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::unsetenv("KR_GUI_BACKEND");
            FILE* f = std::freopen(out.c_str(), "w", stdout);
            (void)f;
            ::dup2(::fileno(stdout), 2);
            std::vector<std::string> args = words;
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        return pid;
    }
    void Shot(const std::string& name) {
        if (const char* shots = std::getenv("KR_X11_UNATTENDED_WALK_SHOT"))
            RunCommand("import -window root " + std::string(shots) + "-" + name + ".png");
    }
    // The runner's logs under the profile.
    static std::string RunnerLog(const std::string& profile) {
        return RunCommand("cat '" + profile + "'/*Runner*.log 2>/dev/null").out;
    }

    // The places to click from the headless start: the job options' Auto sheet, its unattended
    // box and Save.
    std::map<std::string, ClientRect> Places(const std::string& profile);

    pid_t m_runner = -1;
    pid_t m_trayer = -1;
    int m_startedRunner = -1; // the runner korvelan started
};

size_t CountOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        ++n;
    return n;
}

std::map<std::string, ClientRect> X11UnattendedWalk::Places(const std::string& profile) {
    std::map<std::string, ClientRect> rects;
    const KeptOptionsDialogs kept;
    RunHeadless(profile, [&](CMainFrameV10& frame, NER::gui::CNerHeadlessBackend& backend,
                             const std::vector<NER::gui::NerSurfaceId>&, const Serve& serve) {
        int stage = 0;
        int idles = 0;
        NER::gui::test::ModalIdleStep dialogs(
            [&](HWND hDialog) {
                backend.AdvanceClock(20);
                CJobOptionsDlg2* dlg = KeptOptionsDialogs::Job();
                if (TextOf(hDialog) != kJobOptionsTitle || dlg == nullptr) {
                    ADD_FAILURE() << "a dialog no step expects: " << TextOf(hDialog);
                    ::EndDialog(hDialog, IDCANCEL);
                    return false;
                }
                if (++idles < 40)
                    return false;
                idles = 0;
                auto* sheets =
                    dynamic_cast<CNerFormListSelector*>(dlg->GetField(CNerUIVariant(u"sheet selector")));
                if (stage == 0 && sheets != nullptr && sheets->GetList()->GetItemAt(kAutoSheet) != nullptr) {
                    rects["auto-sheet"] = ElementIn(sheets->GetList()->GetItemAt(kAutoSheet), hDialog);
                    korvelan_x11::HeadlessClick(backend, hDialog, rects["auto-sheet"]);
                    stage = 1;
                } else if (stage == 1) {
                    auto* box = dynamic_cast<CNerFormCheckBox*>(dlg->GetField(CNerUIVariant(u"unattended")));
                    if (box != nullptr)
                        rects["unattended"] = ElementIn(box->GetCheckBox(), hDialog);
                    rects["save"] = RectIn(FindChild(hDialog, u"Button", "Save"), hDialog);
                    // Only the places: the program on the X server makes the change.
                    ::EndDialog(hDialog, IDCANCEL);
                    stage = 2;
                }
                return false;
            },
            IDCANCEL);
        serve(1500, nullptr);
        rects["options"] = ElementIn(frame.GetBigButton(KR_BTN_OPTIONS).m_pPane, frame.m_hWnd);
        korvelan_x11::HeadlessClick(backend, frame.m_hWnd, rects["options"]);
        EXPECT_TRUE(serve(120000, [&] { return stage == 2 && KeptOptionsDialogs::Job() == nullptr; }))
            << "the job options showed their Auto sheet";
        serve(500, nullptr);
    });
    return rects;
}

TEST_F(X11UnattendedWalk, AJobSetUnattendedInItsOptionsIsRunByTheTrayRunnerOnItsTimer) {
    for (const char* tool : {"trayer", "xwininfo", "xprop", "import"})
        if (RunCommand(std::string("command -v ") + tool).status != 0)
            GTEST_SKIP() << tool << " is missing";
    const std::string profile = m_root + "/walk-profile";
    const std::string left = m_sides + "/left", right = m_sides + "/right";
    std::filesystem::create_directories(profile);
    std::filesystem::create_directories(left);
    std::filesystem::create_directories(right);
    std::ofstream(left + "/from-the-left.txt") << "left\n";
    // A timer of a minute, from a first run that krcli makes: neither korvelan nor the runner
    // finds it due before the walk hands it to the runner, which then runs it on its timer.
    const NER::gui::test::CommandResult made =
        Krcli(profile, "job-new Demo " + korvelan_x11::Quote("/f1=" + left) + " " +
                           korvelan_x11::Quote("/f2=" + right) + " /on-timer=sync /timer-period=1");
    ASSERT_NE(made.out.find("Demo"), std::string::npos) << made.out;
    const NER::gui::test::CommandResult first = Krcli(profile, "sync Demo");
    ASSERT_TRUE(std::filesystem::exists(right + "/from-the-left.txt")) << "krcli's first run\n" << first.out;
    std::ofstream(left + "/for-the-runner.txt") << "runner\n";

    const std::map<std::string, ClientRect> places = Places(profile);
    for (const char* place : {"auto-sheet", "unattended", "save"})
        ASSERT_EQ(places.count(place), 1u) << place;

    // The tray at the top: the pointer the program's helpers park at the screen's foot never
    // passes over the icon before the walk rests on it.
    m_trayer = Spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                      "24", "--SetDockType", "false"},
                     m_root + "/trayer.out");
    ASSERT_TRUE(WaitUntil([] { return RunCommand("xdotool search --class trayer").status == 0; }))
        << "trayer runs";
    m_runner = Spawn({KR_RUNNER_PROGRAM, "/profile=" + profile, "/lo-runner", "/mini-progress=no"},
                     m_root + "/runner.out");
    std::string icon;
    ASSERT_TRUE(WaitUntil([&] {
        icon = IconWindow();
        return !icon.empty();
    })) << "the runner's icon docks\n"
        << RunnerLog(profile);
    Shot("runner-docked");

    KorvelanOnX program(profile);
    const std::string& window = program.Window();
    ASSERT_FALSE(window.empty()) << "korvelan's window showed";
    // Its first layout and paint done, as a person waits for a window before clicking in it.
    ASSERT_TRUE(korvelan_x11::WaitSettled(window));
    // Alt+O, the job's Options.
    RunCommand("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool key --window " + window +
               " alt+o");
    const std::string options = WaitWindow(std::string("^\\[Demo\\] Options$"));
    if (options.empty())
        Shot("no-options");
    ASSERT_FALSE(options.empty()) << "the job options showed\n" << program.Log();
    ASSERT_TRUE(korvelan_x11::WaitSettled(options));
    std::string shown = korvelan_x11::PictureOf(options);
    ClickWindow(options, places.at("auto-sheet"));
    ASSERT_TRUE(korvelan_x11::WaitSettled(options, shown)) << "the Auto sheet showed";
    shown = korvelan_x11::PictureOf(options);
    ClickWindow(options, places.at("unattended"));
    ASSERT_TRUE(korvelan_x11::WaitSettled(options, shown)) << "the box took the click";
    Shot("unattended-checked");
    ClickWindow(options, places.at("save"));
    ASSERT_TRUE(korvelan_x11::WaitWindowGone(options)) << "Save closed the job options\n" << program.Log();
    ASSERT_TRUE(program.WaitLog("runs unattended in")) << "korvelan found the runner\n" << program.Log();

    // The runner syncs it on its timer.
    ASSERT_TRUE(WaitUntil([&] {
        const std::string log = RunnerLog(profile);
        return log.find("-- Demo: Scheduled to run by Periodic Timer") != std::string::npos &&
               log.find("Job FINISHED: Demo") != std::string::npos;
    })) << "the runner ran the job on its timer\n"
        << RunnerLog(profile) << "\n"
        << program.Log();
    EXPECT_TRUE(std::filesystem::exists(right + "/for-the-runner.txt")) << "the run synced the job";
    EXPECT_EQ(program.Log().find("Job FINISHED: Demo"), std::string::npos) << "korvelan never ran it itself";

    // The icon's own tip names the job and follows it to the end of its run.
    ASSERT_TRUE(WaitUntil([&] { return IconName(IconWindow()).find("Demo In Sync") != std::string::npos; }))
        << IconName(IconWindow());
    // The pointer away from the tray hides a tip; resting on the icon shows it.
    RunCommand("xdotool mousemove 10 10");
    ASSERT_TRUE(WaitUntil([] { return ShownTip().empty(); })) << "no tip away from the icon";
    // The icon's place on the screen (it lies inside trayer's panel).
    const auto value = [](const std::string& info, const std::string& key) {
        const size_t at = info.find(key);
        return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + key.size());
    };
    const std::string iconGeo = RunCommand("xwininfo -id " + IconWindow()).out;
    const int iconY = value(iconGeo, "Absolute upper-left Y:");
    // The pointer comes onto the icon and rests there, moved a pixel now and then as a hand
    // moves, until the tip shows.
    const int iconX = value(iconGeo, "Absolute upper-left X:");
    std::string tip;
    for (int nudge = 0; tip.empty() && std::chrono::steady_clock::now() < NER::gui::test::TestDeadline();
         ++nudge) {
        RunCommand("xdotool mousemove " + std::to_string(iconX + 6 + nudge % 3) + " " +
                   std::to_string(iconY + 8));
        NER::gui::test::WaitUntil(
            [&] {
                tip = ShownTip();
                return !tip.empty();
            },
            NER::gui::test::TestDeadlineOr(std::chrono::seconds(3)), std::chrono::milliseconds(200));
    }
    Shot("runner-tip");
    EXPECT_FALSE(tip.empty()) << "the tip showed under the resting pointer\n"
                              << RunCommand("xwininfo -id " + IconWindow()).out;
    if (!tip.empty()) {
        // Below the icon of a tray at the top, inside the screen.
        const std::string geo = RunCommand("xwininfo -id " + tip).out;
        EXPECT_GE(value(geo, "Absolute upper-left Y:"), iconY + value(iconGeo, "Height:")) << geo << iconGeo;
    }

    RunCommand("xdotool mousemove 10 10");
    EXPECT_EQ(program.Close("alt+x"), 0);

    // No runner runs now; the job stays unattended.
    korvelan_x11::KillProgram(m_runner);
    const CStringW profileW = NerUtf8ToWide(profile.c_str());
    int holder = 0;
    ASSERT_TRUE(WaitUntil([&] { return !KrRunnerLockHolder(profileW, false, holder); }))
        << "the runner let go of the profile";
    ASSERT_TRUE(WaitUntil([] { return IconWindow().empty(); })) << "its icon went";
    const size_t finished = CountOf(RunnerLog(profile), "Job FINISHED: Demo");
    std::ofstream(left + "/for-the-started-runner.txt") << "started\n";

    // korvelan started again: its start brings the desktop's runner up, which runs the job.
    KorvelanOnX again(profile);
    ASSERT_FALSE(again.Window().empty()) << "korvelan's window showed again\n" << again.Log();
    ASSERT_TRUE(WaitUntil([&] { return KrRunnerLockHolder(profileW, false, holder); }))
        << "a runner holds the profile\n"
        << again.Log();
    m_startedRunner = holder;
    ASSERT_TRUE(WaitUntil([] { return !IconWindow().empty(); })) << "the started runner's icon docks\n"
                                                                 << RunnerLog(profile);
    EXPECT_TRUE(again.WaitLog("Runner check: unattended jobs run in Korvelan Runner (kr-runner)"))
        << again.Log();
    Shot("started-runner-docked");
    ASSERT_TRUE(WaitUntil([&] {
        return std::filesystem::exists(right + "/for-the-started-runner.txt") &&
               CountOf(RunnerLog(profile), "Job FINISHED: Demo") > finished;
    })) << "the started runner ran the job on its timer\n"
        << RunnerLog(profile) << "\n"
        << again.Log();
    EXPECT_EQ(again.Log().find("Job FINISHED: Demo"), std::string::npos) << "korvelan never ran it itself";
    EXPECT_EQ(again.Close("alt+x"), 0);
}

} // namespace
} // namespace NER
