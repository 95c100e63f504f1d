// The korvelan program started on the X server over a profile and driven as a person drives it
// (xdotool): clicks on rectangles of its frame window, keys, its new log lines awaited, closed
// with Alt+F4. Included last: it brings Xlib's macros with the X11 tests' support.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "korvelan/main-program/startup.h"
#include "korvelan/main-window/main-frame.h"
#include "korvelan/tests/main-program/connect_setup_services.h"
#include "korvelan/tests/sync-tree-view/krcli_twin.h"
#include "korvelan/tests/main-program/x11_korvelan_support.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform/pathcodec.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/tests/support/jobs_test_util.h"
#include "platform-x11/tests/support/x11_test_util.h"

#include <X11/Xutil.h>

namespace NER::korvelan_x11 {

// Ends a started program at once and reaps it; pid becomes -1. Nothing for no program.
inline void KillProgram(pid_t& pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// The main logs a started program wrote under its profile, those named in skip left out.
inline std::string ProgramLog(const std::string& profile, const std::set<std::string>& skip = {}) {
    std::string log;
    for (const auto& e : std::filesystem::recursive_directory_iterator(profile))
        if (e.path().filename().string().rfind("Korvelan", 0) == 0 && e.path().extension() == ".log" &&
            skip.count(e.path().string()) == 0)
            log += ReadAll(e.path());
    return log;
}

// The visible top windows of the X server whose names match the pattern, by id.
inline std::set<std::string> VisibleWindows(const std::string& pattern = ".*") {
    std::set<std::string> ids;
    const NER::gui::test::CommandResult found =
        NER::gui::test::RunCommand("xdotool search --onlyvisible --name '" + pattern + "'");
    // Only the ids: a window that went while xdotool looked at it gives an error line.
    std::istringstream lines(found.out);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty() && id.find_first_not_of("0123456789") == std::string::npos)
            ids.insert(id);
    return ids;
}

// The first visible window on the X server whose name matches the pattern and that was not
// among those before (a popup menu, a box over the window), waited for under the test's
// deadline; "" when none came.
inline std::string WaitWindow(const std::string& pattern, const std::set<std::string>& before = {}) {
    std::string found;
    NER::gui::test::WaitUntil(
        [&] {
            for (const std::string& id : VisibleWindows(pattern))
                if (before.count(id) == 0) {
                    found = id;
                    return true;
                }
            return false;
        },
        NER::gui::test::TestDeadline());
    return found;
}

// Waits until no visible window on the X server has the id; false when it stayed.
inline bool WaitWindowGone(const std::string& window) {
    return NER::gui::test::WaitUntil([&] { return VisibleWindows().count(window) == 0; },
                                     NER::gui::test::TestDeadline());
}

// The X window's picture as the screen shows it (RGB); empty when it could not be taken.
inline std::string PictureOf(const std::string& window) {
    return NER::gui::test::ScreenRgbOf(std::stoul(window));
}

// Waits (under the test's deadline) until the X window's picture has changed from before (when given: a
// click's answer may not have come yet) and then stands still (a paint, a listing's rows may still be on
// their way) over three looks in a row; false when it never did.
inline bool WaitSettled(const std::string& window, const std::string& before = std::string()) {
    std::string last;
    int same = 0;
    return NER::gui::test::WaitUntil(
        [&] {
            std::string now = PictureOf(window);
            const bool moved = before.empty() || now != before;
            same = moved && !now.empty() && now == last ? same + 1 : 0;
            last.swap(now);
            return same >= 2;
        },
        NER::gui::test::TestDeadline(), std::chrono::milliseconds(150));
}

// The rectangle's part of an RGB picture of that width; the whole picture for an empty rectangle.
inline std::string AreaOf(const std::string& rgb, int width, const ClientRect& r) {
    if (r.cx <= 0 || r.cy <= 0 || width <= 0)
        return rgb;
    std::string part;
    for (int y = r.y; y < r.y + r.cy; ++y) {
        const size_t at = (static_cast<size_t>(y) * width + r.x) * 3;
        if (y >= 0 && r.x >= 0 && r.x + r.cx <= width && at + static_cast<size_t>(r.cx) * 3 <= rgb.size())
            part.append(rgb, at, static_cast<size_t>(r.cx) * 3);
    }
    return part;
}

// Waits (under the test's deadline) until the X window's picture differs from before: the answer to a click
// came (a focus taken, a page shown), where a caret's blinking keeps it from standing still. With a rectangle
// (and the picture's width) only that part counts: a box clicked shows its caret, where another part of the
// window may blink on its own.
inline bool WaitChanged(const std::string& window, const std::string& before, const ClientRect& area = {},
                        int width = 0) {
    const std::string was = AreaOf(before, width, area);
    return NER::gui::test::WaitUntil(
        [&] {
            const std::string now = PictureOf(window);
            return !now.empty() && AreaOf(now, width, area) != was;
        },
        NER::gui::test::TestDeadline());
}

// A top window's name as the layer sets it (UTF-8), or its plain name; "" for none.
inline std::string TopWindowName(Display* d, ::Window w) {
    std::string name;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(d, "UTF8_STRING", False), &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }
    char* plain = nullptr;
    if (name.empty() && XFetchName(d, w, &plain) && plain != nullptr) {
        name = plain;
        XFree(plain);
    }
    return name;
}

// What the screen shows, for a failure's text: every mapped top window (its name, class and
// place, whether it stands over the others without a window manager), which one has the keyboard,
// and the window manager's active window where one runs. A key sent to "the program" goes to the
// window with the keyboard, which may be a box or a balloon of its own.
inline std::string ScreenReport() {
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr)
        return "no connection to the X server\n";
    std::ostringstream out;
    ::Window focus = 0;
    int revert = 0;
    XGetInputFocus(d, &focus, &revert);
    out << "keyboard focus: " << NER::gui::test::Hex(focus) << "\n";
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), 0, 1,
                               False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            if (count == 1 && format == 32)
                out << "active window: " << NER::gui::test::Hex(*reinterpret_cast<unsigned long*>(data))
                    << "\n";
            XFree(data);
        }
    }
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) {
        // Bottom to top, as the server stacks them.
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(d, children[i], &a) || a.map_state != IsViewable)
                continue;
            XClassHint hint{};
            std::string cls;
            if (XGetClassHint(d, children[i], &hint)) {
                cls = hint.res_class != nullptr ? hint.res_class : "";
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
            out << NER::gui::test::Hex(children[i]) << " \"" << TopWindowName(d, children[i]) << "\" " << cls
                << " " << a.width << "x" << a.height << "+" << a.x << "+" << a.y
                << (a.override_redirect ? " override-redirect" : "") << (children[i] == focus ? " FOCUS" : "")
                << "\n";
        }
        if (children != nullptr)
            XFree(children);
    }
    XCloseDisplay(d);
    return out.str();
}

// Where each thread of the running process stands, for a failure's text.
inline std::string ThreadStacks(pid_t pid) {
    // Bounded: a debugger that cannot attach must not hold the failing test.
    return NER::gui::test::RunCommand("timeout 60 gdb -p " + std::to_string(pid) +
                                      " -batch -nx -ex 'set pagination off' -ex 'thread apply all bt' "
                                      "</dev/null")
        .out;
}

// The last lines of a text.
inline std::string LastLines(const std::string& text, int lines) {
    size_t at = text.size();
    for (int i = 0; i <= lines && at != std::string::npos && at > 0; ++i)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// Why a program did not end when it was closed: whether the key went elsewhere (a box, a balloon
// with the keyboard) or the program hangs on its way out, which the screen, the log's end and
// the threads tell apart.
inline std::string NotEndedReport(pid_t pid, const std::string& log) {
    return "the screen:\n" + ScreenReport() + "the log's end:\n" + LastLines(log, 30) + "\nits threads:\n" +
           ThreadStacks(pid);
}

// The line the main window writes when it takes a sync's end. The engine's "Synchronization
// completed in" comes from the run's thread before that: a close in between still finds the job
// running, waits for it on the window's own thread, where the end cannot come, and then asks
// whether to stop it, so a key meant to end the program only opens that question.
constexpr char kSyncTakenLine[] = "': SYNC done";

// One monitor of the X screen's size, the screen's whole as its work area: a headless start on
// it lays its windows out as the program does on the screen.
inline std::vector<NER::gui::NerMonitorDesc> ScreenMonitorsOf(Display* display) {
    std::vector<NER::gui::NerMonitorDesc> monitors(1);
    Screen* screen = DefaultScreenOfDisplay(display);
    monitors[0].rect = RECT{0, 0, WidthOfScreen(screen), HeightOfScreen(screen)};
    monitors[0].work = monitors[0].rect;
    monitors[0].primary = true;
    monitors[0].device = u"\\\\.\\DISPLAY1";
    return monitors;
}

// The program over the profile on the X server, ended by closing its window.
class KorvelanOnX {
public:
    // The window awaited first is its main window; on a profile with no job, the new-job wizard.
    explicit KorvelanOnX(const std::string& profile, const std::string& firstWindow = "^Korvelan")
        : m_profile(profile) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_profile))
            m_oldLogs.insert(e.path().string());
        NER::gui::test::RunCommand("xdotool mousemove 1270 1015");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::unsetenv("KR_GUI_BACKEND");
            const std::string profileArg = "/profile=" + m_profile;
            ::execl(KR_KORVELAN_PROGRAM, "korvelan", profileArg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        m_window = WaitWindow(firstWindow);
        // Its first layout and paint, before the first click: the picture stands still.
        if (!m_window.empty() && !WaitSettled(m_window))
            ADD_FAILURE() << "the first window's picture never stood still";
    }
    ~KorvelanOnX() {
        if (m_pid > 0 && !m_ended) {
            ::kill(m_pid, SIGKILL);
            int st = 0;
            ::waitpid(m_pid, &st, 0);
        }
    }
    const std::string& Window() const { return m_window; }
    pid_t Pid() const { return m_pid; }
    // The window the program is driven in from now on (the main window after the wizard),
    // awaited; "" when none came.
    const std::string& Await(const std::string& pattern) {
        m_window = WaitWindow(pattern);
        return m_window;
    }
    unsigned long Id() const { return std::stoul(m_window); }
    // Button 1 is the left, 3 the right.
    void Click(const ClientRect& r, int nButton = 1) {
        NER::gui::test::RunCommand("xdotool mousemove --window " + m_window + " " +
                                   std::to_string(r.CenterX()) + " " + std::to_string(r.CenterY()) +
                                   " click " + std::to_string(nButton));
        // The pointer away again, as in the headless run, which has none: no hover, no tooltip.
        NER::gui::test::RunCommand("xdotool mousemove 1270 1015");
    }
    // A key pressed as a person presses it: to the window that has the focus.
    void Key(const std::string& key) {
        NER::gui::test::RunCommand("xdotool key --window " + m_window + " " + key);
    }
    // The program's new log lines.
    std::string Log() const {
        std::string log;
        for (const auto& e : std::filesystem::recursive_directory_iterator(m_profile))
            if (e.path().filename().string().rfind("Korvelan", 0) == 0 && e.path().extension() == ".log" &&
                m_oldLogs.count(e.path().string()) == 0)
                log += ReadAll(e.path());
        return log;
    }
    // Waits (under the test's deadline) until the new log lines hold the line the given number
    // of times.
    bool WaitLog(const std::string& line, int times = 1) const {
        return NER::gui::test::WaitUntil(
            [&] {
                const std::string log = Log();
                int found = 0;
                for (size_t at = log.find(line); at != std::string::npos;
                     at = log.find(line, at + line.size()))
                    ++found;
                return found >= times;
            },
            NER::gui::test::TestDeadline());
    }
    // What Close() gives when the program had ended before it was asked to: no exit status
    // then, as the program ended without being closed.
    static constexpr int kEndedBeforeClose = -2;
    // Closed as a user closes it; the exit status, -1 when it did not end, or kEndedBeforeClose.
    // The close button's key by default; Alt+X is Exit, which ends the program also where the
    // close button sends the window into the tray.
    int Close(const char* key = "alt+F4") {
        int status = 0;
        if (m_ended || ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_ended = true;
            return kEndedBeforeClose;
        }
        NER::gui::test::RunCommand("xdotool windowactivate --sync " + m_window +
                                   " 2>/dev/null; xdotool key " + key);
        m_ended = NER::gui::test::WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; },
                                            NER::gui::test::TestDeadline());
        if (!m_ended)
            ADD_FAILURE() << "the program did not end on " << key << "; " << NotEndedReport(m_pid, Log());
        return m_ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    std::string m_profile;
    std::set<std::string> m_oldLogs;
    pid_t m_pid = -1;
    bool m_ended = false;
    std::string m_window;
};

// The X suites' fixture over the program: a private platform root and configuration folder under
// the test's temporary folder, and the job's sides under /dev/shm, where other programs hardly
// change the free space the side panes show, so that the headless start and the program's show
// the same. Both go at the end.
class X11KorvelanFixture : public NER::gui::test::X11Test {
protected:
    explicit X11KorvelanFixture(const char* szName) : m_szName(szName) {}
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the X suites run under tools/with-xvfb";
        m_peer = SharedPeer();
        ASSERT_NE(m_peer, nullptr);
        NER::gui::test::StartTestDeadline();
        std::string tmpl = ::testing::TempDir() + m_szName + "-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_root = tmpl;
        ::setenv("KR_PLATFORM_ROOT", (m_root + "/platform").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        // The program's session watch reaches no real logind: the system bus is a socket that
        // does not exist.
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + m_root + "/no-system-bus").c_str(), 1);
        for (const char* d : {"platform", "config"})
            std::filesystem::create_directories(m_root + "/" + d);
        // The program runs as root: a start-up check that found no kr-server would show its
        // Connect set-up over the window under test.
        std::string why;
        ASSERT_TRUE(WriteServerUnitFile(why)) << why;
        std::string sides = std::string("/dev/shm/") + m_szName + "-XXXXXX";
        ASSERT_NE(::mkdtemp(sides.data()), nullptr);
        m_sides = sides;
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

    NER::gui::test::CommandResult Krcli(const std::string& profile, const std::string& words) {
        return NER::gui::test::RunCommand(std::string(KR_KRCLI_PROGRAM) + " " + Quote("/profile=" + profile) +
                                          " " + words);
    }

    // A profile of its own, <name>-profile, with the job "Demo" that krcli made over <name>/left
    // and <name>/right on the sides, which hold the items. Returns the profile's folder.
    std::string MakeDemoJob(const std::string& name, const std::vector<korvelantest::TwinItem>& items) {
        const std::string profile = m_root + "/" + name + "-profile";
        const std::string left = m_sides + "/" + name + "/left", right = m_sides + "/" + name + "/right";
        std::filesystem::create_directories(profile);
        korvelantest::MakeTwinItems(left, right, items);
        NER::gui::test::CommandResult made =
            Krcli(profile, "job-new Demo " + Quote("/f1=" + left) + " " + Quote("/f2=" + right));
        EXPECT_NE(made.out.find("Demo"), std::string::npos) << made.out;
        return profile;
    }

    // One monitor of the X screen's size: a headless start on it lays its windows out as the
    // program does on the screen.
    std::vector<NER::gui::NerMonitorDesc> ScreenMonitors() const {
        return ScreenMonitorsOf(m_peer);
    }

    // How a headless start serves its window: the backend's clock, the queue and the loop's idle
    // handlers for ms, or until the condition holds; false when a condition never held.
    using Serve = std::function<bool(int, const std::function<bool()>&)>;
    using HeadlessStep = std::function<void(CMainFrameV10&, NER::gui::CNerHeadlessBackend&,
                                            const std::vector<NER::gui::NerSurfaceId>&, const Serve&)>;

    // The program's start over the profile, headless in this process on one monitor of the X
    // screen's size, with no box expected: the step gets the shown frame, the backend, the
    // surfaces that stood before the frame's and the server. The settings it saves are put back
    // afterwards, so the program on the X server starts from the same ones.
    void RunHeadless(const std::string& profile, const HeadlessStep& step) {
        const std::vector<NER::gui::NerMonitorDesc> monitors = ScreenMonitors();
        const std::string hives = m_root + "/platform/registry";
        std::filesystem::create_directories(hives);
        std::error_code ec;
        std::filesystem::remove_all(m_root + "/registry-before", ec);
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
                {
                    CMainFrameV10 frame(KrSettings());
                    frame.m_cmdLine = start.args;
                    frame.m_nCmdShow = start.showCmd;
                    if (frame.CreateMainWindow() == nullptr)
                        return false;
                    KrSettings().AddListener(&frame);
                    frame.SelectStartJob();
                    frame.ShowAtStart();
                    const Serve serve = [&](int ms, const std::function<bool()>& until) {
                        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
                        while (std::chrono::steady_clock::now() < end) {
                            // The deferred layouts and paints wait on the backend's own clock.
                            backend.AdvanceClock(20);
                            Pump();
                            loop.OnIdle(0);
                            if (until && until())
                                return true;
                            MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
                        }
                        return !until;
                    };
                    step(frame, backend, before, serve);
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
    }

    const char* m_szName;
    std::string m_root;
    std::string m_sides;
};

} // namespace NER::korvelan_x11
