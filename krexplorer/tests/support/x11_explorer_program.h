// krexplorer started on the X server as a user starts it, for the X suites of the explorer: a
// private platform root, configuration folder and profile under the test's temporary folder, the
// program forked with its words and, when given, the connection in KR_CONN. The programs it
// started are ended and the folder goes at the end.
//
// A view shows its folder as the first row only when enough rows follow it: a tree cannot scroll
// past its end. What follows the test's folders would be the rest of the temporary folder and of
// the file system, as many rows as the machine happens to have, so the root gets rows of its own
// after its folders and the rows' places no longer depend on the machine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib's macros (None, Status) would stand in the way of the project's names.
#include "platform-x11/tests/support/x11_test_util.h"

namespace NER::explorer_x11 {

class X11ExplorerFixture : public ::testing::Test {
protected:
    // The folders made under the root beside the platform, configuration and profile ones.
    X11ExplorerFixture(const char* szName, std::initializer_list<const char*> folders)
        : m_szName(szName), m_folders(folders.begin(), folders.end()) {}

    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "the X suites run under tools/with-xvfb";
        ASSERT_NE(KeptConnection(), nullptr) << "the X server takes connections";
        NER::gui::test::StartTestDeadline();
        std::string tmpl = ::testing::TempDir() + m_szName + "-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        m_root = tmpl;
        for (const char* d : {"platform", "config", "profile"})
            std::filesystem::create_directories(m_root + "/" + d);
        for (const std::string& d : m_folders)
            std::filesystem::create_directories(m_root + "/" + d);
        PadAfterFolders(m_root);
    }
    // Files come after every folder of their level: rows that follow whatever folders the test
    // made in this one.
    static void PadAfterFolders(const std::string& folder) {
        for (int i = 0; i < kPaddingRows; ++i)
            std::ofstream(folder + "/zz-row-" + std::to_string(100 + i) + ".txt");
    }
    void TearDown() override {
        for (pid_t pid : m_started) {
            ::kill(pid, SIGKILL);
            int st = 0;
            ::waitpid(pid, &st, 0);
        }
        m_started.clear();
        std::error_code ec;
        std::filesystem::remove_all(m_root, ec);
    }

    // One connection of the test's own to the X server for the whole run: a server whose last
    // client goes (the explorer a test ended, the last xdotool) resets itself and refuses the
    // next program meanwhile, which then ends with "cannot open the X display".
    static Display* KeptConnection() {
        static Display* display = XOpenDisplay(nullptr);
        return display;
    }

    // Starts the explorer over the profile with the words and, when given, KR_CONN.
    pid_t Start(const std::vector<std::string>& words, const std::string& conn) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("KR_PLATFORM_ROOT", (m_root + "/platform").c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
            ::unsetenv("KR_GUI_BACKEND");
            if (conn.empty())
                ::unsetenv("KR_CONN");
            else
                ::setenv("KR_CONN", conn.c_str(), 1);
            std::vector<std::string> args{"krexplorer", "/profile=" + m_root + "/profile"};
            args.insert(args.end(), words.begin(), words.end());
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(KR_KREXPLORER_PROGRAM, argv.data());
            ::_exit(127);
        }
        // Not -1 of a failed fork: the end's kill of -1 would reach every process.
        if (pid > 0)
            m_started.push_back(pid);
        else
            ADD_FAILURE() << "cannot fork";
        return pid;
    }

    // What became of a started program, for a failure's report: running or how it ended, and
    // the end of its profile's logs.
    std::string StateOf(pid_t pid) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        std::string state = got == 0              ? "still running"
                            : got != pid          ? "not a child"
                            : WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status))
                                                  : "ended with " + std::to_string(WEXITSTATUS(status));
        if (got == pid)
            m_started.erase(std::remove(m_started.begin(), m_started.end(), pid), m_started.end());
        if (got == 0) {
            // Where it waits, and the windows it made, shown or not.
            const std::string proc = "/proc/" + std::to_string(pid);
            state += "; waiting in " +
                     NER::gui::test::RunCommand("for t in " + proc +
                                                "/task/*; do printf '%s ' $(cat $t/wchan); done")
                         .out +
                     "; its windows: " +
                     NER::gui::test::RunCommand("xdotool search --pid " + std::to_string(pid) +
                                                " 2>/dev/null | while read w; do xdotool getwindowname $w; "
                                                "xwininfo -id $w | grep 'Map State'; done")
                         .out;
        }
        return state + "; its logs end:\n" +
               NER::gui::test::RunCommand("tail -n 30 '" + m_root + "'/profile/*.log 2>&1").out;
    }

    // A step's own bound within the test's deadline: a step that cannot succeed (a window that
    // never comes, a drop that is not taken) fails within it and says why, instead of holding the
    // test to its end; a loaded machine takes seconds for what a quiet one takes in a blink.
    static constexpr std::chrono::minutes kStepLimit{2};
    static std::chrono::steady_clock::time_point StepDeadline() {
        return NER::gui::test::TestDeadlineOr(kStepLimit);
    }

    // What the started program wrote to its log so far (the profile's log of its process id).
    std::string LogOf(pid_t pid) const {
        std::string text;
        const std::string tail = "-" + std::to_string(pid) + ".log";
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(m_root + "/profile", ec)) {
            const std::string name = e.path().filename().string();
            if (name.size() > tail.size() &&
                name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
                std::ifstream f(e.path(), std::ios::binary);
                std::stringstream ss;
                ss << f.rdbuf();
                text += ss.str();
            }
        }
        return text;
    }
    // How many lines of the program's log hold the text.
    size_t LogCount(pid_t pid, const std::string& text) const {
        std::istringstream lines(LogOf(pid));
        size_t n = 0;
        for (std::string line; std::getline(lines, line);)
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    }
    // Waits (under the step's deadline) until count lines of the program's log hold the text.
    bool Logged(pid_t pid, const std::string& text, size_t count = 1) const {
        return NER::gui::test::WaitUntil([&] { return LogCount(pid, text) >= count; }, StepDeadline(),
                                         std::chrono::milliseconds(100));
    }
    // The last lines of the program's log.
    std::string LogTail(pid_t pid, size_t count) const {
        std::vector<std::string> all;
        std::istringstream lines(LogOf(pid));
        for (std::string line; std::getline(lines, line);)
            all.push_back(line);
        std::string tail;
        for (size_t i = all.size() > count ? all.size() - count : 0; i < all.size(); ++i)
            tail += all[i] + "\n";
        return tail;
    }

    // Whether the program of the window answers a ping sent now (under the step's deadline).
    // The program takes its X events in their order: once it answered, it has dealt with every
    // message it had got before, and what it sent meanwhile has reached the server.
    static bool Answers(const std::string& w) {
        Display* d = KeptConnection();
        const auto win = static_cast<::Window>(std::strtoul(w.c_str(), nullptr, 10));
        const ::Window root = DefaultRootWindow(d);
        const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
        const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
        static long stamp = 0;
        const long mine = ++stamp;
        // The answer goes to the root for whoever listens to its children's changes.
        XSelectInput(d, root, SubstructureNotifyMask);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = win;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(ping);
        e.xclient.data.l[1] = mine;
        e.xclient.data.l[2] = static_cast<long>(win);
        XSendEvent(d, win, False, NoEventMask, &e);
        XFlush(d);
        const bool answered = NER::gui::test::WaitUntil(
            [&] {
                while (XPending(d) > 0) {
                    XEvent got;
                    XNextEvent(d, &got);
                    if (got.type == ClientMessage && got.xclient.message_type == protocols &&
                        static_cast<Atom>(got.xclient.data.l[0]) == ping && got.xclient.data.l[1] == mine)
                        return true;
                }
                return false;
            },
            StepDeadline(), std::chrono::milliseconds(20));
        XSelectInput(d, root, NoEventMask);
        XSync(d, True);
        return answered;
    }

    // The window's picture now ("" when it cannot be read).
    static std::string Picture(const std::string& w) {
        return NER::gui::test::RunCommand("import -window " + w + " rgb:- 2>/dev/null | md5sum").out;
    }
    // The ids of the visible windows whose names match the pattern, waited for (under the test's
    // deadline) until there are count of them; fewer when they never came. A loaded machine may
    // take long to start a program built with the sanitizers.
    static std::vector<std::string> Windows(const std::string& pattern, size_t count) {
        std::vector<std::string> ids;
        NER::gui::test::WaitUntil(
            [&] {
                ids.clear();
                const NER::gui::test::CommandResult found =
                    NER::gui::test::RunCommand("xdotool search --onlyvisible --name '" + pattern + "'");
                std::istringstream lines(found.out);
                for (std::string line; std::getline(lines, line);)
                    if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
                        ids.push_back(line);
                return ids.size() >= count;
            },
            StepDeadline(), std::chrono::milliseconds(100));
        return ids;
    }
    // The first visible window whose name matches the pattern, waited for; "" when none came.
    static std::string Window(const std::string& pattern) {
        const std::vector<std::string> ids = Windows(pattern, 1);
        return ids.empty() ? std::string() : ids.front();
    }

    // Waits (under the test's deadline) until the window's picture differs from before (when
    // given) and then stays the same over three looks a quarter of a second apart: a listing that
    // is still coming in moves the rows under a click, and a key pressed before the window has
    // taken a click goes elsewhere.
    static bool WaitUntilStill(const std::string& w, const std::string& before = std::string()) {
        std::string last;
        int same = 0;
        return NER::gui::test::WaitUntil(
            [&] {
                const std::string now = Picture(w);
                const bool moved = before.empty() || (!now.empty() && now != before);
                same = moved && !now.empty() && now == last ? same + 1 : 0;
                last = now;
                return same >= 3;
            },
            StepDeadline(), std::chrono::milliseconds(250));
    }
    // Waits (under the test's deadline) until the window's picture differs from before: a click's
    // answer came where a caret's blinking keeps the picture from standing still.
    static bool WaitUntilChanged(const std::string& w, const std::string& before) {
        return NER::gui::test::WaitUntil(
            [&] {
                const std::string now = Picture(w);
                return !now.empty() && now != before;
            },
            StepDeadline());
    }
    // Gives the window the keyboard focus (without a window manager the keys go to the window
    // given it) and waits until the server says it has it.
    static bool Focus(const std::string& w) {
        return NER::gui::test::WaitUntil(
            [&] {
                NER::gui::test::RunCommand("xdotool windowfocus --sync " + w + " 2>/dev/null");
                const std::string focus = NER::gui::test::RunCommand("xdotool getwindowfocus").out;
                return std::strtoul(focus.c_str(), nullptr, 10) == std::strtoul(w.c_str(), nullptr, 10);
            },
            StepDeadline(), std::chrono::milliseconds(100));
    }

    // More rows than the tallest view shows.
    static constexpr int kPaddingRows = 80;

    const char* m_szName;
    std::vector<std::string> m_folders;
    std::string m_root;
    // Waited for at the end unless a test waited for one itself and took it out.
    std::vector<pid_t> m_started;
};

} // namespace NER::explorer_x11
