// krexplorer on an X server (tools/with-xvfb starts one for the suite), as a user starts it: the
// window over a local folder, no password in the title a window manager reads, New Window
// handing its connection to the child without putting it on the child's command line, and the
// keys: a path typed into the address field and Enter, Delete on a file and its confirmation,
// Ctrl+O and the name of a new folder, a quick Ctrl+C and Ctrl+A.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "krexplorer/explorer/main-frame.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFolderCoords.h"
#include "platform-gui/headless/headless-backend.h"
#include "synclib/startup/filesys-init.h"
#include "windows-gui/gui/KrListViewEdit.h"
#include "krexplorer/tests/support/x11_explorer_program.h"
// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "platform-x11/tests/support/x11_test_util.h"

namespace {

using NER::gui::NerSurfaceId;
using NER::gui::test::CommandResult;
using NER::gui::test::RunCommand;

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The explorers running now that were started under root (their environment names its platform
// folder, which a child inherits), other than the ones in skip. Other suites start explorers of
// their own on this machine at the same time; only this test's count.
std::vector<pid_t> Explorers(const std::string& root, const std::vector<pid_t>& skip) {
    std::vector<pid_t> found;
    const std::string program = std::filesystem::canonical(KR_KREXPLORER_PROGRAM).string();
    std::string mark = "KR_PLATFORM_ROOT=" + root + "/platform";
    mark.push_back('\0');
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code ec2;
        const auto exe = std::filesystem::read_symlink(e.path() / "exe", ec2);
        if (ec2 || exe.string() != program)
            continue;
        const std::string environ = '\0' + ReadFile((e.path() / "environ").string());
        if (environ.find('\0' + mark) == std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (std::find(skip.begin(), skip.end(), pid) == skip.end())
            found.push_back(pid);
    }
    return found;
}

class X11Explorer : public NER::explorer_x11::X11ExplorerFixture {
protected:
    X11Explorer() : X11ExplorerFixture("x11-explorer", {"folder/sub"}) {}

    void SetUp() override {
        X11ExplorerFixture::SetUp();
        std::ofstream(m_root + "/folder/a.txt") << "a\n";
    }
    void TearDown() override {
        // Every explorer of this test, the children a failed check left running included: a
        // window left up would cover the next test's screen.
        for (pid_t pid : Explorers(m_root, {}))
            ::kill(pid, SIGKILL);
        X11ExplorerFixture::TearDown();
    }

    // The explorer over "folder", its listing shown, the window focused and the row of a.txt
    // chosen by a click.
    void OpenFolderWithTheFileChosen(pid_t& pid, std::string& w) {
        pid = Start({"/conn=" + m_root + "/folder"}, "");
        const std::vector<std::string> windows = Windows("^Korvelan Explorer", 1);
        ASSERT_EQ(windows.size(), 1u) << StateOf(pid);
        w = windows[0];
        ASSERT_NO_FATAL_FAILURE(ClickTheFileOnceExpanded(pid, w, m_root + "/folder", 1));
    }

    // Clicks a.txt's row once the view's count-th expansion reached the folder and the click
    // has been taken. A picture can stand still while listings of the way are still out: each
    // one that comes in scrolls and chooses its folder again, so a click made before the last
    // lands on another row or loses its choice.
    void ClickTheFileOnceExpanded(pid_t pid, const std::string& w, const std::string& folder, size_t count) {
        const std::string expanded = "CFileViewBase: expanded to ";
        ASSERT_TRUE(Logged(pid, expanded, count)) << StateOf(pid);
        std::string last;
        std::istringstream lines(LogOf(pid));
        for (std::string line; std::getline(lines, line);)
            if (const size_t at = line.find(expanded); at != std::string::npos)
                last = line.substr(at + expanded.size());
        while (!last.empty() && std::isspace(static_cast<unsigned char>(last.back())))
            last.pop_back();
        ASSERT_EQ(last, "file://" + folder) << "the view expanded elsewhere\n" << StateOf(pid);
        ASSERT_TRUE(WaitUntilStill(w)) << "the window shows its listing";
        ASSERT_TRUE(Focus(w));
        const std::string listed = Picture(w);
        ASSERT_EQ(RunCommand("xdotool mousemove --window " + w + " 450 175 click 1").status, 0);
        ASSERT_TRUE(Answers(w)) << "the program took the click\n" << StateOf(pid);
        ASSERT_TRUE(WaitUntilStill(w, listed)) << "the click chose the file's row";
    }

    // The screen's top left, kept as <KR_X11_EXPLORER_KEYS_SHOT>-<name>.png when that is set.
    void Shot(const std::string& name) {
        if (const char* shots = std::getenv("KR_X11_EXPLORER_KEYS_SHOT"))
            RunCommand("import -window root -crop 1000x800+0+0 " + std::string(shots) + "-" + name + ".png");
    }
};

TEST_F(X11Explorer, WindowOverALocalFolderIsNamedByItAndClosesWithZero) {
    const pid_t pid = Start({"/conn=" + m_root + "/folder"}, "");
    const std::vector<std::string> windows = Windows("^Korvelan Explorer", 1);
    ASSERT_EQ(windows.size(), 1u);
    CommandResult title = RunCommand("xprop -id " + windows[0] + " WM_NAME");
    EXPECT_NE(title.out.find("\"Korvelan Explorer - file://" + m_root + "/folder\""), std::string::npos)
        << title.out;
    // A box of the start would come before its listing stands still.
    ASSERT_TRUE(WaitUntilStill(windows[0])) << "the window shows its listing";
    EXPECT_TRUE(Windows("^Korvelan$", 0).empty()) << "no box over a start without items";
    ASSERT_EQ(
        RunCommand("xdotool windowactivate --sync " + windows[0] + " 2>/dev/null; xdotool key alt+F4").status,
        0);
    int status = -1;
    // Once reaped, the number is no longer the test's to end, also when a check below fails.
    if (NER::gui::test::WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                                  NER::gui::test::TestDeadline()))
        m_started.erase(std::remove(m_started.begin(), m_started.end(), pid), m_started.end());
    ASSERT_TRUE(WIFEXITED(status)) << "the program ended once its window closed";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(X11Explorer, PasswordOfTheConnectionNeverReachesTheTitleNorANewWindowsCommandLine) {
    KrConnOptsList record;
    // Port 1 of the loopback refuses at once: nothing leaves the machine.
    record.m_Conn.m_sUrl = u"sftp://bob:Secret-77@127.0.0.1:1/home";
    const std::string conn = KrConnOptsListToText(record).GetString();
    ASSERT_FALSE(conn.empty());
    const pid_t first = Start({}, conn);
    std::vector<std::string> windows = Windows("^Korvelan Explorer", 1);
    ASSERT_EQ(windows.size(), 1u);
    CommandResult title = RunCommand("xprop -id " + windows[0] + " WM_NAME");
    EXPECT_NE(title.out.find("127.0.0.1:1/home"), std::string::npos) << title.out;
    EXPECT_EQ(title.out.find("Secret-77"), std::string::npos) << title.out;

    // New Window (Ctrl+N) starts a second explorer on the same connection. The key is pressed
    // with the focus in the bookmark list: the file view's address field keeps its own keys.
    ASSERT_TRUE(WaitUntilStill(windows[0])) << "the window shows its listing";
    ASSERT_TRUE(Focus(windows[0]));
    const std::string shown = Picture(windows[0]);
    ASSERT_EQ(RunCommand("xdotool mousemove --window " + windows[0] + " 100 300 click 1").status, 0);
    ASSERT_TRUE(WaitUntilStill(windows[0], shown)) << "the bookmark list took the click";
    ASSERT_EQ(RunCommand("xdotool key ctrl+n").status, 0);
    std::vector<pid_t> children;
    NER::gui::test::WaitUntil([&] { return !(children = Explorers(m_root, {first})).empty(); },
                              NER::gui::test::TestDeadline(), std::chrono::milliseconds(100));
    ASSERT_EQ(children.size(), 1u);
    const std::string cmdline = ReadFile("/proc/" + std::to_string(children[0]) + "/cmdline");
    EXPECT_EQ(cmdline.find("/conn="), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find(conn.substr(0, 16)), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("Secret-77"), std::string::npos) << cmdline;
    windows = Windows("^Korvelan Explorer", 2);
    ASSERT_EQ(windows.size(), 2u);
    for (const std::string& w : windows) {
        CommandResult t = RunCommand("xprop -id " + w + " WM_NAME");
        EXPECT_NE(t.out.find("127.0.0.1:1/home"), std::string::npos) << t.out;
        EXPECT_EQ(t.out.find("Secret-77"), std::string::npos) << t.out;
    }
}

TEST_F(X11Explorer, ItemOfTheConnectionThatFailsIsToldAndTheWindowStillOpens) {
    KrConnOptsList record;
    record.m_Conn.m_sUrl = CStringW(CStringA(("file://" + m_root + "/folder").c_str()));
    record.m_lstItems.AddTail(CStringW(u"/no-such-file.txt"));
    const std::string conn = KrConnOptsListToText(record).GetString();
    Start({}, conn);
    // The failure comes in a box of its own, captioned with the product's name, while the
    // frame stays.
    EXPECT_EQ(Windows("^Korvelan$", 1).size(), 1u);
    EXPECT_GE(Windows("^Korvelan Explorer - file://", 1).size(), 1u);
}

TEST_F(X11Explorer, TypedPathAndEnterGoThereAndDeleteWithItsConfirmationRemovesTheFile) {
    std::filesystem::create_directories(m_root + "/start");
    const pid_t pid = Start({"/conn=" + m_root + "/start"}, "");
    const std::vector<std::string> windows = Windows("^Korvelan Explorer", 1);
    ASSERT_EQ(windows.size(), 1u) << StateOf(pid);
    const std::string& w = windows[0];
    ASSERT_TRUE(WaitUntilStill(w)) << "the window painted its start";
    ASSERT_TRUE(Focus(w));
    // The address field lies right of the file system's button, at the top of the file view.
    const std::string started = Picture(w);
    ASSERT_EQ(RunCommand("xdotool mousemove --window " + w + " 600 101 click 1 key ctrl+a type --delay 20 '" +
                         m_root + "/folder'")
                  .status,
              0);
    ASSERT_TRUE(WaitUntilStill(w, started)) << "the path shows in the field";
    // The view goes there and shows the folder as its first row, its entries under it: "sub",
    // then "a.txt", once the listing is in.
    const std::string typed = Picture(w);
    ASSERT_EQ(RunCommand("xdotool key Return").status, 0);
    ASSERT_TRUE(WaitUntilStill(w, typed)) << "the view went to the folder";
    Shot("went");
    ASSERT_NO_FATAL_FAILURE(ClickTheFileOnceExpanded(pid, w, m_root + "/folder", 2));
    ASSERT_EQ(RunCommand("xdotool key Delete").status, 0);
    const std::vector<std::string> boxes = Windows("^Korvelan$", 1);
    ASSERT_EQ(boxes.size(), 1u) << "Delete asks first";
    ASSERT_TRUE(WaitUntilStill(boxes[0]));
    Shot("asks");
    EXPECT_TRUE(std::filesystem::exists(m_root + "/folder/a.txt")) << "nothing goes before the answer";
    ASSERT_TRUE(Focus(boxes[0]));
    ASSERT_EQ(RunCommand("xdotool key Return").status, 0);
    NER::gui::test::WaitUntil([&] { return !std::filesystem::exists(m_root + "/folder/a.txt"); },
                              StepDeadline());
    EXPECT_FALSE(std::filesystem::exists(m_root + "/folder/a.txt")) << "Yes deletes the file\n"
                                                                    << StateOf(pid);
    EXPECT_TRUE(std::filesystem::exists(m_root + "/folder/sub")) << "and nothing else";
    WaitUntilStill(w);
    Shot("deleted");
}

TEST_F(X11Explorer, CtrlOAsksForANameAndMakesThatFolder) {
    // The file a.txt is chosen, so the new folder goes into the folder that holds it; the key
    // goes with the focus in the tree, where the frame's accelerator sees it.
    pid_t pid = 0;
    std::string w;
    ASSERT_NO_FATAL_FAILURE(OpenFolderWithTheFileChosen(pid, w));
    ASSERT_EQ(RunCommand("xdotool key ctrl+o").status, 0);
    const std::vector<std::string> asks = Windows("^New Folder$", 1);
    ASSERT_EQ(asks.size(), 1u) << "Ctrl+O asks for the name";
    ASSERT_TRUE(WaitUntilStill(asks[0]));
    ASSERT_TRUE(Focus(asks[0]));
    const std::string empty = Picture(asks[0]);
    ASSERT_EQ(RunCommand("xdotool type --delay 20 'made by keys'").status, 0);
    ASSERT_TRUE(WaitUntilStill(asks[0], empty)) << "the name shows in the field";
    Shot("named");
    EXPECT_FALSE(std::filesystem::exists(m_root + "/folder/made by keys")) << "nothing is made before OK";
    ASSERT_EQ(RunCommand("xdotool key Return").status, 0);
    NER::gui::test::WaitUntil([&] { return std::filesystem::is_directory(m_root + "/folder/made by keys"); },
                              StepDeadline());
    EXPECT_TRUE(std::filesystem::is_directory(m_root + "/folder/made by keys")) << StateOf(pid);
    EXPECT_FALSE(std::filesystem::exists(m_root + "/folder/sub/made by keys")) << "nor in the folder beside";
    WaitUntilStill(w);
    Shot("made");
}

// xdotool's "key ctrl+c" lets Ctrl go before the letter: the copy still happens and the clipboard
// names the chosen file. Ctrl+A chooses every row and leaves the tree taking clicks.
TEST_F(X11Explorer, QuickCtrlCCopiesTheChosenFileAndCtrlALeavesTheTreeTakingClicks) {
    pid_t pid = 0;
    std::string w;
    ASSERT_NO_FATAL_FAILURE(OpenFolderWithTheFileChosen(pid, w));
    ASSERT_EQ(RunCommand("xdotool key ctrl+c").status, 0);
    // Whatever the clipboard names first is what the view had chosen: another row fails at
    // once instead of holding the test to its end.
    std::string uris;
    NER::gui::test::WaitUntil(
        [&] {
            uris = RunCommand("timeout 10 xclip -o -selection clipboard -t text/uri-list 2>/dev/null").out;
            return !uris.empty();
        },
        StepDeadline(), std::chrono::milliseconds(100));
    EXPECT_NE(uris.find("/folder/a.txt"), std::string::npos)
        << "the clipboard holds: " << uris << StateOf(pid);
    const std::string chosen = Picture(w);
    ASSERT_EQ(RunCommand("xdotool key ctrl+a").status, 0);
    ASSERT_TRUE(WaitUntilStill(w, chosen)) << "Ctrl+A chose every row" << StateOf(pid);
    const std::string all = Picture(w);
    ASSERT_EQ(RunCommand("xdotool mousemove --window " + w + " 450 160 click 1").status, 0);
    EXPECT_TRUE(WaitUntilStill(w, all)) << "a click after Ctrl+A chose one row again" << StateOf(pid);
}

// The frame's surface: a new one of the frame's size.
NerSurfaceId FrameSurface(NER::gui::CNerHeadlessBackend& backend, const std::vector<NerSurfaceId>& before,
                          HWND frame) {
    RECT want{};
    GetWindowRect(frame, &want);
    for (NerSurfaceId id : backend.GetSurfaceIds()) {
        if (std::find(before.begin(), before.end(), id) != before.end())
            continue;
        NER::gui::CNerHeadlessBackend::Surface s;
        backend.GetSurface(id, s);
        if (s.rect.right - s.rect.left == want.right - want.left &&
            s.rect.bottom - s.rect.top == want.bottom - want.top)
            return id;
    }
    return 0;
}

TEST_F(X11Explorer, ScreenShowsTheHeadlessRenderingOfTheSameStart) {
    // The headless rendering first, in this process, on a monitor as the X server has it.
    std::vector<NER::gui::NerMonitorDesc> monitors(1);
    {
        Display* peer = XOpenDisplay(nullptr);
        ASSERT_NE(peer, nullptr);
        Screen* screen = DefaultScreenOfDisplay(peer);
        monitors[0].rect = RECT{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
        XCloseDisplay(peer);
        monitors[0].work = monitors[0].rect;
        monitors[0].primary = true;
        monitors[0].device = u"\\\\.\\DISPLAY1";
    }
    std::string headless;
    int width = 0;
    {
        // The file systems the program registers at its start, so the connection pane has its
        // row here as there.
        DWORD eErr = 0;
        CStringW sErr;
        ASSERT_TRUE(NER::KrFileSysInit(CStringW((m_root + "/profile").c_str()), false, true, eErr, sErr));
        NER::gui::CNerHeadlessBackend backend;
        backend.SetMonitors(monitors);
        ASSERT_TRUE(NER::gui::NerGuiInitialize(&backend));
        {
            WTL::CMessageLoop loop;
            KrGuiAppModule().AddMessageLoop(&loop);
            const auto before = backend.GetSurfaceIds();
            KrMainFrameHooks hooks = KrDefaultMainFrameHooks();
            hooks.mustShutDown = [] { return false; };
            CMainFrame frame(hooks);
            ASSERT_NE(frame.CreateMainWindow(), nullptr);
            ::ShowWindow(frame.m_hWnd, SW_SHOWNORMAL);
            for (int i = 0; i < 20; ++i) {
                MSG msg;
                while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
                    TranslateMessage(&msg);
                    DispatchMessageW(&msg);
                }
                loop.OnIdle(0);
            }
            const NerSurfaceId surface = FrameSurface(backend, before, frame.m_hWnd);
            EXPECT_NE(surface, 0u);
            if (surface != 0)
                headless = NER::gui::test::RgbOf(surface, width);
            frame.DestroyWindow();
            KrGuiAppModule().RemoveMessageLoop();
        }
        NER::gui::NerGuiShutdown();
        NER::KrFileSysDone();
    }
    ASSERT_FALSE(headless.empty());

    // The program on the X server, with a connection that names nothing, as the frame above.
    ASSERT_EQ(RunCommand("xdotool mousemove 1270 1015").status, 0);
    const pid_t pid = Start({"/conn="}, "");
    const std::vector<std::string> windows = Windows("^Korvelan Explorer", 1);
    ASSERT_EQ(windows.size(), 1u) << StateOf(pid);
    const unsigned long id = std::stoul(windows[0]);
    std::string difference = "not compared";
    // A loaded machine may take long to start and paint the program.
    NER::gui::test::WaitUntil(
        [&] {
            difference = NER::gui::test::Difference(headless, NER::gui::test::ScreenRgbOf(id), width);
            return difference.empty();
        },
        NER::gui::test::TestDeadline(), std::chrono::milliseconds(200));
    if (const char* keep = std::getenv("KR_X11_EXPLORER_SHOT")) {
        RunCommand("import -window " + windows[0] + " " + keep);
        // Beside it the headless rendering, as a plain RGB picture.
        std::ofstream ppm(std::string(keep) + ".headless.ppm", std::ios::binary);
        ppm << "P6\n"
            << width << " " << headless.size() / 3 / static_cast<size_t>(width) << "\n255\n"
            << headless;
    }
    EXPECT_EQ(difference, "") << "on the screen";
}

} // namespace
