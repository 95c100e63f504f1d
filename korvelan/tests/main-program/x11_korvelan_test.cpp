// korvelan on an X server (tools/with-xvfb starts one for the suite), as a user starts it: over a
// profile with two jobs that krcli made, the window shows with the title "Korvelan - " and the
// current job's name and the same
// pixels as the headless rendering of the same start; closing it ends the program with 0 and the
// log with its finished line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/tests/main-program/connect_setup_services.h"
#include "korvelan/tests/main-program/x11_korvelan_program.h"
#include "korvelan/tests/main-program/x11_korvelan_support.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform/pathcodec.h"
#include "synclib/jobs/korvelan-settings.h"
#include "windows-gui/gui/KrListViewEdit.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "platform-x11/tests/support/x11_test_util.h"

#undef KeyPress

namespace NER {
namespace {

using NER::gui::NerSurfaceId;
using NER::gui::test::RunCommand;

using korvelan_x11::FrameSurface;
using korvelan_x11::Quote;
using korvelan_x11::ReadAll;

class X11Korvelan : public NER::gui::test::X11Test {
protected:
    void SetUp() override {
        // The program draws on the X server; this process only renders headless and looks.
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the X suites run under tools/with-xvfb";
        m_peer = SharedPeer();
        ASSERT_NE(m_peer, nullptr);
        NER::gui::test::StartTestDeadline();
        std::string tmpl = ::testing::TempDir() + "x11-korvelan-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        ASSERT_NE(::mkdtemp(buf.data()), nullptr);
        m_root = buf.data();
        ::setenv("KR_PLATFORM_ROOT", (m_root + "/platform").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        // The program's session watch reaches no real logind: the system bus is a socket that
        // does not exist.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + m_root + "/no-system-bus").c_str(), 1);
        m_profile = m_root + "/profile";
        for (const char* d : {"platform", "config", "profile"})
            std::filesystem::create_directories(m_root + "/" + d);
        // The program runs as root: a start-up check that found no kr-server would show its
        // Connect set-up over the window under test.
        std::string why;
        ASSERT_TRUE(NER::korvelan_x11::WriteServerUnitFile(why)) << why;
        // The jobs' folders lie where other programs hardly change the free space the side
        // panes show, so both starts show the same.
        std::string sides = "/dev/shm/x11-korvelan-XXXXXX";
        ASSERT_NE(::mkdtemp(sides.data()), nullptr);
        m_sides = sides;
        for (const char* d : {"a1", "b1", "a2", "b2"})
            std::filesystem::create_directories(m_sides + "/" + d);
    }
    void TearDown() override {
        NER::gui::test::X11Test::TearDown();
        ::unsetenv("KR_PLATFORM_ROOT");
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
        if (!m_sides.empty())
            std::filesystem::remove_all(m_sides, ec);
    }

    std::string m_root;
    std::string m_profile;
    std::string m_sides;
};

TEST_F(X11Korvelan, TwoJobsShowTheHeadlessRenderingAndClosingEndsWithZero) {
    for (int i = 1; i <= 2; ++i) {
        const std::string job = "Job " + std::to_string(i);
        NER::gui::test::CommandResult made =
            RunCommand(std::string(KR_KRCLI_PROGRAM) + " " + Quote("/profile=" + m_profile) + " job-new " +
                       Quote(job) + " " + Quote("/f1=" + m_sides + "/a" + std::to_string(i)) + " " +
                       Quote("/f2=" + m_sides + "/b" + std::to_string(i)));
        ASSERT_NE(made.out.find(job), std::string::npos) << made.out;
    }
    NER::gui::test::CommandResult listed =
        RunCommand(std::string(KR_KRCLI_PROGRAM) + " " + Quote("/profile=" + m_profile) + " job-list");
    ASSERT_NE(listed.out.find("Job 2"), std::string::npos) << listed.out;

    // The headless rendering of the same start, in this process, on monitors as the X server
    // has them (the window's default size follows the work area).
    const std::vector<NER::gui::NerMonitorDesc> monitors = NER::korvelan_x11::ScreenMonitorsOf(m_peer);
    // Both starts begin from the same settings: what the headless one saves is put back.
    const std::string hives = m_root + "/platform/registry";
    std::filesystem::create_directories(hives);
    std::filesystem::copy(hives, m_root + "/registry-before", std::filesystem::copy_options::recursive);
    std::string headless;
    int width = 0;
    int jobs = 0;
    {
        NER::gui::CNerHeadlessBackend backend;
        backend.SetMonitors(monitors);
        KrStartupHooks hooks;
        hooks.initModule = [&] { return NER::gui::NerGuiInitialize(&backend); };
        hooks.termModule = [] { NER::gui::NerGuiShutdown(); };
        hooks.showBox = [](const CStringW& text, UINT, UINT) {
            std::string t;
            for (int i = 0; i < text.GetLength(); ++i)
                t += static_cast<char>(text[i] & 0x7F);
            ADD_FAILURE() << "a box: " << t;
            return IDOK;
        };
        hooks.forceElevated = 0;
        hooks.runMainWindow = [&](const KrMainWindowStart& start) {
            CMessageLoop loop;
            KrGuiAppModule().AddMessageLoop(&loop);
            jobs = KrSettings().GetJobCount();
            const auto before = backend.GetSurfaceIds();
            {
                CMainFrameV10 frame(KrSettings());
                frame.m_cmdLine = start.args;
                frame.m_nCmdShow = start.showCmd;
                if (frame.CreateMainWindow() == nullptr)
                    return false;
                KrSettings().AddListener(&frame);
                frame.SelectStartJob();
                frame.ShowAtStart();
                // Served as the program's loop serves it, idle handlers included, for a while.
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                while (std::chrono::steady_clock::now() < end) {
                    Pump();
                    loop.OnIdle(0);
                    MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
                }
                const NerSurfaceId surface = FrameSurface(backend, before, frame.m_hWnd);
                EXPECT_NE(surface, 0u);
                if (surface != 0)
                    headless = NER::gui::test::RgbOf(surface, width);
                KrSettings().RemoveListener(&frame);
                frame.DestroyWindow();
                Pump();
                frame.WaitForUpdateThread();
            }
            KrGuiAppModule().RemoveMessageLoop();
            return true;
        };
        NerCmdLineArgs args;
        args.m_args.Add(CStringW(u"/profile=") + CStringW(NerPathFromBytes(m_profile).c_str()));
        ASSERT_EQ(KrRunMainProgram(args, SW_SHOWNORMAL, hooks), 0);
    }
    EXPECT_EQ(jobs, 2);
    ASSERT_FALSE(headless.empty());
    std::filesystem::remove_all(hives);
    std::filesystem::rename(m_root + "/registry-before", hives);

    // The program itself on the X server; its log is the one that is new.
    std::set<std::string> oldLogs;
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_profile))
        oldLogs.insert(e.path().string());
    // The pointer away from where the window comes, as in the headless run, which has none.
    ASSERT_EQ(RunCommand("xdotool mousemove 1270 1015").status, 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::unsetenv("KR_GUI_BACKEND");
        const std::string profileArg = "/profile=" + m_profile;
        ::execl(KR_KORVELAN_PROGRAM, "korvelan", profileArg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    struct Reaper {
        pid_t pid;
        bool done = false;
        ~Reaper() {
            if (!done) {
                ::kill(pid, SIGKILL);
                int st;
                ::waitpid(pid, &st, 0);
            }
        }
    } reaper{pid};
    std::string window;
    NER::gui::test::WaitUntil(
        [&] {
            NER::gui::test::CommandResult found =
                RunCommand("xdotool search --onlyvisible --name '^Korvelan - Job [12]$'");
            if (found.status == 0 && !found.out.empty())
                window = found.out.substr(0, found.out.find('\n'));
            return !window.empty();
        },
        NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    ASSERT_FALSE(window.empty()) << "the window showed";
    const unsigned long id = std::stoul(window);
    NER::gui::test::CommandResult title = RunCommand("xprop -id " + window + " WM_NAME");
    EXPECT_NE(title.out.find("\"Korvelan - Job "), std::string::npos) << title.out;
    // Served by the program, it settles to the headless pixels.
    std::string difference;
    NER::gui::test::WaitUntil(
        [&] {
            difference = NER::gui::test::Difference(headless, NER::gui::test::ScreenRgbOf(id), width);
            return difference.empty();
        },
        NER::gui::test::TestDeadlineOr(std::chrono::seconds(20)), std::chrono::milliseconds(200));
    if (const char* keep = std::getenv("KR_X11_KORVELAN_SHOT")) {
        RunCommand("import -window " + window + " " + keep);
        const std::string raw = std::string(keep) + ".rgb";
        std::ofstream(raw, std::ios::binary) << headless;
        RunCommand("convert -size " + std::to_string(width) + "x" +
                   std::to_string(headless.size() / 3 / width) + " -depth 8 rgb:" + raw + " " + keep +
                   ".headless.png");
        std::remove(raw.c_str());
    }
    EXPECT_EQ(difference, "") << "on the screen";

    // Closed as a user closes it.
    ASSERT_EQ(
        RunCommand("xdotool windowactivate --sync " + window + " 2>/dev/null; xdotool key alt+F4").status, 0);
    int status = 0;
    const bool ended = NER::gui::test::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                                 NER::gui::test::TestDeadline());
    ASSERT_TRUE(ended) << "the program ended once its window closed";
    reaper.done = true;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::string log;
    for (const auto& e : std::filesystem::recursive_directory_iterator(m_profile))
        if (e.path().filename().string().rfind("Korvelan", 0) == 0 && e.path().extension() == ".log" &&
            oldLogs.count(e.path().string()) == 0)
            log += ReadAll(e.path());
    EXPECT_NE(log.find("----- Korvelan has finished -----"), std::string::npos) << log;
    // The analyse animations come from the resource folder beside the program.
    EXPECT_EQ(log.find("Animation "), std::string::npos) << log;
}

} // namespace
} // namespace NER
