// korvelan living in the tray on an X server (tools/with-xvfb starts one for the suite), with
// trayer as the tray host, driven as a person drives it: the program binary started into the
// tray docks its icon; a right click on the icon opens the tray menu, whose Full Mode shows the
// main window; the close button with the option "Hide to System Tray" on hides the window again
// while the icon stays; "Analyze and Sync All" from the tray menu starts a job that copies a big
// file at 20 KB/s, and the icon animates while it runs; trayer ended and started again gets the
// icon back; while the job copies, the tray menu's Mini Mode shows the mini window at the work
// area's bottom right with the job's row; a second start of the program with "stop /all" hands
// its words to the running one, which stops the job, and the icon rests again, while the second
// start's call for the full window takes the mini window away; Exit from the tray menu ends the
// program. The same start rendered headless in this process gives the pictures the screen must
// show: the tray menu, the main window, the icon at rest and the mini window with the job's row.
// Without a tray host the close button minimises the window instead, the log says why, and a
// second start brings the window back.
//
// The program runs on the user's default profile (the folder korvelan under XDG_CONFIG_HOME); the
// second start names that folder, so its words begin with "/profile=...", which the running
// program passes over to find the command.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "korvelan/main-program/run-commands.h"
#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/main-window/mini-progress.h"
#include "krfilesys-gui/main-program/kr-reg-messages.h"
#include "platform-gui/headless/headless-backend.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "korvelan/tests/main-program/x11_korvelan_program.h"
#include "korvelan/tests/main-program/x11_korvelan_popup.h"
#include "korvelan/tests/main-program/x11_korvelan_tray_icon.h"
#include "korvelan/tests/main-program/x11_dialog_steps.h"

namespace NER {
namespace {

using korvelan_x11::ClientRect;
using korvelan_x11::FrameSurface;
using korvelan_x11::PopupShot;
using korvelan_x11::Quote;
using NER::gui::NerSurfaceId;
using NER::gui::test::CommandResult;
using NER::gui::test::RunCommand;

constexpr int kFullMode = 32801;
constexpr int kMiniMode = 32807;
constexpr int kExit = 57665;
constexpr int kBigFileBytes = 3000000;
constexpr const char* kShotVariable = "KR_X11_KORVELAN_TRAY_SHOT";

// The icon's picture is drawn 16 pixels square in the middle of its window, whose size the tray
// host chooses: that square of an RGB image of the given size.
std::string IconSquare(const std::string& rgb, int width, int height) {
    const int x0 = (width - 16) / 2, y0 = (height - 16) / 2;
    std::string out;
    if (x0 < 0 || y0 < 0 || rgb.size() < static_cast<size_t>(width) * height * 3)
        return out;
    for (int y = y0; y < y0 + 16; ++y)
        out.append(rgb, (static_cast<size_t>(y) * width + x0) * 3, 16 * 3);
    return out;
}

// What the screen must show, from the headless start.
struct TrayScene {
    PopupShot menu;    // the tray menu while the main window is hidden
    std::string frame; // the main window shown
    int frameWidth = 0;
    std::string iconSquare; // the icon at rest
    RECT workArea{};        // the primary monitor's work area
    RECT mini{};            // the mini window with the copying job's row, on the screen
    std::string miniPixels;
    int miniWidth = 0;
    ClientRect miniStatus; // in its row's state column (from the window's corner) what follows the
                           // state word: the copy's percentage, which moves
};

class X11KorvelanTrayE2E : public korvelan_x11::X11KorvelanFixture {
protected:
    X11KorvelanTrayE2E() : X11KorvelanFixture("x11-korvelan-tray-e2e") {}
    void TearDown() override {
        StopProgram();
        m_trayer.Stop();
        korvelan_x11::X11KorvelanFixture::TearDown();
    }

    // The default profile with the job "Docs" over a folder with one big new file, copied at
    // 20 KB/s, and the program option that closes into the tray.
    void MakeProfile() {
        m_profile = m_root + "/config/korvelan";
        std::filesystem::create_directories(m_profile);
        for (const char* d : {"a", "b"})
            std::filesystem::create_directories(m_sides + "/" + d);
        {
            std::ofstream big(m_sides + "/a/big.bin", std::ios::binary);
            std::string block(4096, '\0');
            for (int i = 0; i < kBigFileBytes; i += static_cast<int>(block.size())) {
                for (size_t j = 0; j < block.size(); ++j)
                    block[j] = static_cast<char>((i * 7 + j * 13) ^ (i >> 12));
                big.write(block.data(), std::min<int>(static_cast<int>(block.size()), kBigFileBytes - i));
            }
        }
        const CommandResult made =
            Krcli(m_profile, "/tray-on-close=yes job-new Docs " + Quote("/f1=" + m_sides + "/a") + " " +
                                 Quote("/f2=" + m_sides + "/b") + " /speed-limit=20");
        ASSERT_NE(made.out.find("Docs"), std::string::npos) << made.out;
    }

    // The same start headless in this process: the main window as it shows, then in a tray
    // host the icon at rest and, the window hidden, the tray menu the icon's right click opens.
    TrayScene RenderHeadless() {
        TrayScene scene;
        RunHeadless(m_profile, [&](CMainFrameV10& frame, NER::gui::CNerHeadlessBackend& backend,
                                   const std::vector<NerSurfaceId>& before, const Serve& serve) {
            serve(1500, nullptr);
            ::RedrawWindow(frame.m_hWnd, nullptr, nullptr,
                           RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
            serve(500, nullptr);
            if (const NerSurfaceId surface = FrameSurface(backend, before, frame.m_hWnd))
                scene.frame = NER::gui::test::RgbOf(surface, scene.frameWidth);

            backend.SetSystemTray(true);
            EXPECT_TRUE(frame.CreateTrayIcon(true));
            serve(300, nullptr);
            const std::vector<NerSurfaceId> docked = backend.GetDockedTrayIcons();
            EXPECT_EQ(docked.size(), 1u);
            if (docked.size() == 1) {
                int width = 0;
                const std::string icon = NER::gui::test::RgbOf(docked[0], width);
                scene.iconSquare =
                    IconSquare(icon, width, width > 0 ? static_cast<int>(icon.size() / 3 / width) : 0);
            }

            scene.menu = korvelan_x11::HeadlessTrayMenu(frame, backend, serve, kFullMode);

            // Mini Mode from the tray menu while the job copies. No copy runs here: the job is
            // taken as synchronising for the picture, which the mini window's start reads.
            CMiniProgressDlg::ResetTaskbarEdgeForTesting();
            ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &scene.workArea, 0);
            CSyncJobFromList* pJob = KrSettings().FindJobByName(u"Docs");
            ASSERT_NE(pJob, nullptr);
            const int32_t idle = pJob->m_run_state.exchange(RUN_state_sync_running);
            ::SendMessageW(frame.m_hWnd, WM_COMMAND, MAKEWPARAM(kMiniMode, 0), 0);
            serve(1500, nullptr);
            const HWND hMini = frame.GetMiniWindowHandle();
            EXPECT_NE(hMini, nullptr) << "the mini window showed";
            if (hMini != nullptr) {
                ::GetWindowRect(hMini, &scene.mini);
                if (const NerSurfaceId surface = FrameSurface(backend, before, hMini))
                    scene.miniPixels = NER::gui::test::RgbOf(surface, scene.miniWidth);
                const HWND hList = ::GetDlgItem(hMini, kKrMiniListId);
                RECT list{};
                ::GetWindowRect(hList, &list);
                const int nameWidth = static_cast<int>(::SendMessageW(hList, LVM_GETCOLUMNWIDTH, 0, 0));
                // The state word stays while the copy runs; what follows it, the percentage,
                // moves. The word is measured in the list's font; the cell's own margin before
                // it only makes the blanked part start a little early.
                CStringW sState = pJob->GetRunStateText(RUN_state_sync_running);
                if (sState.GetLength() > 0 && sState[sState.GetLength() - 1] == u'%')
                    sState = sState.Left(sState.ReverseFind(u' '));
                SIZE word{};
                HDC dc = ::GetDC(hList);
                const HGDIOBJ old =
                    ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(hList, WM_GETFONT, 0, 0)));
                ::GetTextExtentPoint32W(dc, sState.GetString(), sState.GetLength(), &word);
                ::SelectObject(dc, old);
                ::ReleaseDC(hList, dc);
                EXPECT_GT(word.cx, 0) << "the state word measured";
                const int left = list.left - scene.mini.left + nameWidth + static_cast<int>(word.cx);
                scene.miniStatus = {left, list.top - scene.mini.top, list.right - scene.mini.left - left,
                                    list.bottom - list.top};
            }
            pJob->m_run_state = idle;
            frame.CloseMiniWindow();
            serve(300, nullptr);
        });
        return scene;
    }

    // The program binary with these words after its name.
    void StartProgram(const std::vector<std::string>& words) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_profile))
            m_oldLogs.insert(e.path().string());
        RunCommand("xdotool mousemove 1270 1015");
        m_pid = Spawn(words);
    }
    static pid_t Spawn(const std::vector<std::string>& words) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::unsetenv("KR_GUI_BACKEND");
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>("korvelan"));
            for (const std::string& w : words)
                argv.push_back(const_cast<char*>(w.c_str()));
            argv.push_back(nullptr);
            ::execv(KR_KORVELAN_PROGRAM, argv.data());
            ::_exit(127);
        }
        return pid;
    }
    // A second start of the program: its exit status, -1 when it did not end before the test's
    // deadline.
    static int SecondStart(const std::vector<std::string>& words) {
        const pid_t pid = Spawn(words);
        // Of a failed fork: a wait for -1 would take any child, a kill of -1 every process.
        if (pid < 0)
            return -1;
        int status = 0;
        if (NER::gui::test::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                      NER::gui::test::TestDeadline()))
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    // The program's exit status once it ended by itself before the test's deadline, else -1.
    int WaitProgramEnd() {
        int status = 0;
        if (m_pid <= 0 ||
            !NER::gui::test::WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; },
                                       NER::gui::test::TestDeadline()))
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void StopProgram() { korvelan_x11::KillProgram(m_pid); }
    // The started program's log.
    std::string Log() const { return korvelan_x11::ProgramLog(m_profile, m_oldLogs); }
    bool WaitLog(const std::string& line) const {
        return NER::gui::test::WaitUntil([&] { return Log().find(line) != std::string::npos; },
                                         NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    }
    // The job's own log, which the run writes beside the state of the left side.
    std::string JobLog() const {
        std::string log;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_profile))
            if (e.path().string().find("/_mirrors_/") != std::string::npos &&
                e.path().filename().string().find("-Docs.log") != std::string::npos)
                log += korvelan_x11::ReadAll(e.path());
        return log;
    }

    std::string NameOf(::Window w) { return korvelan_x11::NameOfWindow(m_peer, w); }
    void Collect(::Window w, std::vector<::Window>& out) { korvelan_x11::CollectWindows(m_peer, w, out); }
    bool Viewable(::Window w) { return korvelan_x11::WindowViewable(m_peer, w); }
    ::Window DockedIcon() { return korvelan_x11::DockedTrayIcon(m_peer); }
    ::Window WaitDockedIcon() { return korvelan_x11::WaitDockedTrayIcon(m_peer); }
    // The main window, mapped or not.
    ::Window MainWindow() {
        std::vector<::Window> all;
        Collect(DefaultRootWindow(m_peer), all);
        for (::Window w : all)
            if (NameOf(w).rfind("Korvelan - ", 0) == 0)
                return w;
        return 0;
    }
    bool WaitViewable(::Window w, bool bViewable) {
        return NER::gui::test::WaitUntil([&] { return Viewable(w) == bViewable; },
                                         NER::gui::test::TestDeadline());
    }
    // Waits until trayer holds the tray, which its panel takes once it is up; false when it never did.
    bool WaitTrayer() {
        return NER::gui::test::WaitUntil([this] { return NER::gui::test::TrayHostRuns(m_peer); },
                                         NER::gui::test::TestDeadline());
    }

    std::string IconSquareOnScreen(::Window icon) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(m_peer, icon, &a))
            return std::string();
        return IconSquare(NER::gui::test::ScreenRgbOf(icon), a.width, a.height);
    }
    // Two pictures of the icon that differ: it animates. False when every picture until the
    // test's deadline showed one; a loaded machine may hold the animation's timer back for seconds,
    // and the job copies at 20 KB/s for far longer. The two are kept as <name>-a and <name>-b.
    bool IconAnimates(::Window icon, const std::string& keepName) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(m_peer, icon, &a))
            return false;
        const std::string first = NER::gui::test::ScreenRgbOf(icon);
        const std::string firstSquare = IconSquare(first, a.width, a.height);
        std::string next;
        const bool moved = NER::gui::test::WaitUntil(
            [&] {
                next = NER::gui::test::ScreenRgbOf(icon);
                return IconSquare(next, a.width, a.height) != firstSquare;
            },
            NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
        if (moved) {
            KeepRgb(keepName + "-a", first, a.width);
            KeepRgb(keepName + "-b", next, a.width);
        }
        return moved;
    }
    // With the shot variable set, the window's picture is kept as <value>-<name>.png.
    static void Keep(const std::string& name, ::Window w) {
        if (const char* keep = std::getenv(kShotVariable))
            RunCommand("import -window " + NER::gui::test::Hex(w) + " " + keep + "-" + name + ".png");
    }
    // An RGB picture kept as <value>-<name>.png.
    static void KeepRgb(const std::string& name, const std::string& rgb, int width) {
        const char* keep = std::getenv(kShotVariable);
        if (keep == nullptr || width <= 0)
            return;
        const std::string base = std::string(keep) + "-" + name;
        std::ofstream(base + ".rgb", std::ios::binary) << rgb;
        RunCommand("convert -size " + std::to_string(width) + "x" + std::to_string(rgb.size() / 3 / width) +
                   " -depth 8 rgb:" + base + ".rgb " + base + ".png");
        std::remove((base + ".rgb").c_str());
    }

    ::Window OpenTrayMenu(::Window icon) { return korvelan_x11::OpenTrayMenu(m_peer, icon); }
    bool Choose(::Window popup, const RECT& item, const std::string& rest = "1270 1015") {
        return korvelan_x11::ChooseMenuItem(m_peer, popup, item, rest);
    }
    // The mini window on the screen (the visible top-level named as the product alone, the tray
    // icon's name going on with its tip), waited for to be there or gone; its id or "".
    std::string WaitMini(bool bThere) {
        std::string mini;
        NER::gui::test::WaitUntil(
            [&] {
                const CommandResult r = RunCommand("xdotool search --onlyvisible --name '^Korvelan$'");
                mini = r.status == 0 && !r.out.empty() ? r.out.substr(0, r.out.find('\n')) : std::string();
                return mini.empty() != bThere;
            },
            NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
        return mini;
    }

    // The close button's key, to the main window.
    void PressClose(::Window frame) {
        RunCommand("xdotool windowactivate --sync " + std::to_string(frame) +
                   " 2>/dev/null; xdotool key alt+F4");
    }

    std::string m_profile;
    std::set<std::string> m_oldLogs;
    pid_t m_pid = -1;
    NER::gui::test::Trayer m_trayer;
};

TEST_F(X11KorvelanTrayE2E, TheProgramLivesInTheTrayWhileItsJobRunsAndStops) {
    MakeProfile();
    const TrayScene scene = RenderHeadless();
    ASSERT_FALSE(scene.menu.pixels.empty()) << "the headless tray menu opened";
    ASSERT_FALSE(scene.frame.empty()) << "the headless main window";
    ASSERT_FALSE(scene.iconSquare.empty()) << "the headless icon";
    for (int id : {kFullMode, kCmdAnalyzeAndSyncAll, kExit})
        ASSERT_EQ(scene.menu.items.count(id), 1u) << id << " is in the tray menu";
    KeepRgb("icon.headless", scene.iconSquare, 16);
    KeepRgb("frame.headless", scene.frame, scene.frameWidth);

    m_trayer.Start();
    ASSERT_TRUE(WaitTrayer()) << "trayer took the tray";
    StartProgram({"/tray"});

    // The icon docks in trayer, showing the program's icon at rest; the main window stays
    // unmapped.
    ::Window icon = WaitDockedIcon();
    ASSERT_NE(icon, 0u) << Log();
    ::Window frame = 0;
    NER::gui::test::WaitUntil([&] { return (frame = MainWindow()) != 0; }, NER::gui::test::TestDeadline(),
                              std::chrono::milliseconds(100));
    ASSERT_NE(frame, 0u) << Log();
    // Without a saved placement the start shows the window at its default place for a moment
    // before the tray takes it.
    EXPECT_TRUE(WaitViewable(frame, false));
    std::string rest;
    NER::gui::test::WaitUntil([&] { return (rest = IconSquareOnScreen(icon)) == scene.iconSquare; },
                              NER::gui::test::TestDeadlineOr(std::chrono::seconds(20)),
                              std::chrono::milliseconds(100));
    EXPECT_EQ(rest, scene.iconSquare) << "the icon at rest as the headless tray shows it";
    Keep("icon-docked", icon);

    // A right click opens the tray menu as the headless run drew it; Full Mode shows the main
    // window, as the headless run drew it too.
    ::Window popup = OpenTrayMenu(icon);
    ASSERT_NE(popup, 0u) << "the tray menu opened";
    EXPECT_EQ(korvelan_x11::CompareOpenPopup(m_peer, scene.menu, "menu", kShotVariable, popup), "")
        << "the open tray menu on the screen";
    ASSERT_TRUE(Choose(popup, scene.menu.items.at(kFullMode)));
    ASSERT_TRUE(WaitViewable(frame, true)) << Log();
    std::string difference = "not compared";
    NER::gui::test::WaitUntil(
        [&] {
            difference =
                NER::gui::test::Difference(scene.frame, NER::gui::test::ScreenRgbOf(frame), scene.frameWidth);
            return difference.empty();
        },
        NER::gui::test::TestDeadlineOr(std::chrono::seconds(20)), std::chrono::milliseconds(200));
    EXPECT_EQ(difference, "") << "the main window on the screen";
    Keep("frame", frame);

    // The close button with the tray option on: the window is hidden, the icon stays.
    PressClose(frame);
    EXPECT_TRUE(WaitViewable(frame, false)) << Log();
    EXPECT_TRUE(WaitLog("Command: Mini Mode 32810")) << Log();
    EXPECT_EQ(DockedIcon(), icon);
    EXPECT_EQ(Log().find("no tray host runs"), std::string::npos) << Log();

    // The job runs from the tray menu; the icon animates while it copies.
    popup = OpenTrayMenu(icon);
    ASSERT_NE(popup, 0u) << "the tray menu opened again";
    ASSERT_TRUE(Choose(popup, scene.menu.items.at(kCmdAnalyzeAndSyncAll)));
    ASSERT_TRUE(WaitLog("[Docs] === Synchronization started by Analyze And Sync All")) << Log();
    EXPECT_TRUE(IconAnimates(icon, "icon-busy")) << "the icon animates while the job runs";

    // Mini Mode from the tray menu while the job copies (the pointer rests away from where the
    // mini window comes, as the headless run has none): the mini window stands next to the
    // taskbar, as wide and high as the headless one with its one row, right sides aligned; the
    // headless tray lies below the work area, trayer's band at the screen's top, so there it
    // stands below the band the icon docked in. The main window stays hidden. The row's state text carries
    // the copy's percentage, which moves: what follows the state word is blanked in both pictures; the
    // caption, the job's state icon, its name and the state word are compared.
    ASSERT_FALSE(scene.miniPixels.empty()) << "the headless mini window";
    EXPECT_EQ(scene.mini.right, scene.workArea.right);
    EXPECT_EQ(scene.mini.bottom, scene.workArea.bottom);
    popup = OpenTrayMenu(icon);
    ASSERT_NE(popup, 0u) << "the tray menu opened for Mini Mode";
    ASSERT_TRUE(Choose(popup, scene.menu.items.at(kMiniMode), "640 400"));
    const std::string mini = WaitMini(true);
    ASSERT_FALSE(mini.empty()) << Log();
    EXPECT_FALSE(Viewable(frame)) << "the main window stays hidden";
    XWindowAttributes iconAttributes{};
    ASSERT_TRUE(XGetWindowAttributes(m_peer, icon, &iconAttributes));
    int iconLeft = 0, iconTop = 0;
    ::Window child = 0;
    ASSERT_TRUE(
        XTranslateCoordinates(m_peer, icon, DefaultRootWindow(m_peer), 0, 0, &iconLeft, &iconTop, &child));
    const int bandBottom = iconTop + iconAttributes.height;
    ASSERT_LT(bandBottom, scene.workArea.bottom / 2) << "trayer's band at the top";
    const CommandResult geometry = RunCommand("xdotool getwindowgeometry --shell " + mini);
    for (const std::string& value :
         {"X=" + std::to_string(scene.mini.left), "Y=" + std::to_string(bandBottom),
          "WIDTH=" + std::to_string(scene.mini.right - scene.mini.left),
          "HEIGHT=" + std::to_string(scene.mini.bottom - scene.mini.top)})
        EXPECT_NE(geometry.out.find(value + "\n"), std::string::npos) << value << " in " << geometry.out;
    EXPECT_EQ(korvelan_x11::CompareScreen(mini, scene.miniPixels, scene.miniWidth, kShotVariable, "mini-busy",
                                          scene.miniStatus),
              "")
        << "the mini window with the copying job's row on the screen";
    if (const char* keep = std::getenv(kShotVariable))
        RunCommand("import -window root " + std::string(keep) + "-mini-busy-screen.png");

    // trayer ends, taking the icon with it; started again, it gets the icon back, still
    // animating.
    m_trayer.Stop();
    NER::gui::test::WaitUntil([&] { return DockedIcon() == 0; }, NER::gui::test::TestDeadline(),
                              std::chrono::milliseconds(100));
    EXPECT_EQ(DockedIcon(), 0u) << "no tray, no docked icon";
    m_trayer.Start();
    ASSERT_TRUE(WaitTrayer()) << "trayer took the tray";
    icon = WaitDockedIcon();
    ASSERT_NE(icon, 0u) << "the icon docks in the new trayer: " << Log();
    EXPECT_TRUE(IconAnimates(icon, "icon-after-restart")) << "the job still runs";

    // A second start with "stop /all" hands its words over: the running program stops the job,
    // whose log says so, and the icon rests again. The second start also asks for the full
    // window, as it does for every command but the tray's and the mini window's.
    EXPECT_EQ(SecondStart({"/profile=" + m_profile, "stop", "/all"}), 0);
    EXPECT_TRUE(WaitLog("===== Command Line Received: '/profile=" + m_profile + " stop /all'")) << Log();
    EXPECT_TRUE(WaitLog("+++ Stop All Jobs: stop /all")) << Log();
    EXPECT_TRUE(WaitLog("Job 'Docs': ShowInfo: Synchronization stopped by user")) << Log();
    EXPECT_NE(JobLog().find("stopped by stop /all"), std::string::npos) << JobLog();
    // The copy held the program's log meanwhile: the line of the icon added again is written by now.
    EXPECT_NE(Log().find("Tray icon: added again to the new tray host"), std::string::npos) << Log();
    // So are the lines of the mini window's start.
    EXPECT_NE(Log().find("Command: Mini Mode 32807"), std::string::npos) << Log();
    EXPECT_NE(Log().find("CMiniProgressDlg::OnInitDialog"), std::string::npos) << Log();
    // The copy goes to a temporary that is renamed once it is whole.
    EXPECT_FALSE(std::filesystem::exists(m_sides + "/b/big.bin")) << "the copy did not finish";
    rest.clear();
    NER::gui::test::WaitUntil([&] { return (rest = IconSquareOnScreen(icon)) == scene.iconSquare; },
                              NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    EXPECT_EQ(rest, scene.iconSquare) << "the icon rests once the job stopped";
    Keep("icon-stopped", icon);
    EXPECT_TRUE(WaitViewable(frame, true)) << "the second start woke the window";
    // That call is Full Mode, sent right after the hand-off, as the stop only asks the job's
    // worker to end: the mini window goes with it, so the stopped job's row and its expiry have
    // no window left to show in.
    const auto fullAfterStop = [this] {
        const std::string log = Log();
        const size_t stop = log.find("+++ Stop All Jobs: stop /all");
        return stop != std::string::npos && log.find("Command: Mini Mode 32801", stop) != std::string::npos;
    };
    EXPECT_TRUE(NER::gui::test::WaitUntil(fullAfterStop, NER::gui::test::TestDeadline(),
                                          std::chrono::milliseconds(100)))
        << Log();
    EXPECT_EQ(WaitMini(false), "") << "the full window took the mini window's place";
    Keep("frame-after-stop", frame);

    // Exit from the tray menu ends the program.
    popup = OpenTrayMenu(icon);
    ASSERT_NE(popup, 0u) << "the tray menu opened for Exit";
    ASSERT_TRUE(Choose(popup, scene.menu.items.at(kExit)));
    EXPECT_EQ(WaitProgramEnd(), 0) << Log();
}

TEST_F(X11KorvelanTrayE2E, WithoutATrayHostTheCloseButtonMinimisesTheWindowAndTheLogSaysWhy) {
    MakeProfile();
    ASSERT_FALSE(NER::gui::test::TrayHostRuns(m_peer));
    StartProgram({});
    ::Window frame = 0;
    NER::gui::test::WaitUntil([&] { return Viewable(frame = MainWindow()); }, NER::gui::test::TestDeadline(),
                              std::chrono::milliseconds(100));
    ASSERT_TRUE(Viewable(frame)) << Log();
    // Its first layout and paint before the close key: the picture stands still.
    ASSERT_TRUE(korvelan_x11::WaitSettled(std::to_string(frame)))
        << "the main window's picture never stood still";
    XWindowAttributes shown{};
    ASSERT_TRUE(XGetWindowAttributes(m_peer, frame, &shown));

    PressClose(frame);
    EXPECT_TRUE(
        WaitLog("Tray Icon: no tray host runs, so the main window is minimized instead of hidden into the "
                "tray"))
        << Log();
    // Without a window manager the minimised window goes out of sight at its own place (no
    // window lies mapped far off the screen), and the layer keeps it as minimised.
    EXPECT_TRUE(WaitViewable(frame, false)) << "the minimised window left the screen";
    XWindowAttributes minimised{};
    ASSERT_TRUE(XGetWindowAttributes(m_peer, frame, &minimised));
    EXPECT_EQ(minimised.x, shown.x);
    EXPECT_EQ(minimised.y, shown.y);
    if (const char* keep = std::getenv(kShotVariable))
        RunCommand("import -window root " + std::string(keep) + "-no-tray-minimised.png");

    // A second start without a command brings the window back where it was.
    EXPECT_EQ(SecondStart({}), 0);
    EXPECT_TRUE(WaitLog("Command: Mini Mode 32801")) << Log();
    XWindowAttributes back{};
    NER::gui::test::WaitUntil(
        [&] { return XGetWindowAttributes(m_peer, frame, &back) && back.x == shown.x && back.y == shown.y; },
        NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    EXPECT_EQ(back.x, shown.x);
    EXPECT_EQ(back.y, shown.y);
    EXPECT_TRUE(Viewable(frame));
    Keep("no-tray-restored", frame);
}

} // namespace
} // namespace NER
