// The fixture of the tests that run the layer on an X server (tools/with-xvfb starts one for each
// suite): the layer over the X11 backend on the test's thread, a second connection that looks at
// the display as other programs do, bounded waits that serve the layer's messages, and the
// command-line tools (xdotool, xprop, import, trayer) run beside it; the screenshot comparisons;
// a step run at the idles of a modal dialog.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/headless/message-log.h"
#include "platform-gui/images/image-codecs.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-x11/x11/x11-backend.h"
#include "platform/thread.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace NER::gui::test {

// A command's output and status.
struct CommandResult {
    int status = -1;
    std::string out;
};

inline CommandResult RunCommand(const std::string& command) {
    CommandResult r;
    FILE* f = ::popen((command + " 2>&1").c_str(), "r");
    if (f == nullptr)
        return r;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        r.out.append(buf.data(), n);
    int st = ::pclose(f);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

inline std::string Hex(unsigned long window) {
    char s[32];
    std::snprintf(s, sizeof s, "0x%lx", window);
    return s;
}

// The steps of a gesture driven from outside: each command (xdotool's) runs once the command
// before it has ended and the state its step names holds. The steps are looked at on a thread
// timer, which the layer's modal loops (a move, a menu, a drag) serve with their other messages,
// so a step can wait for a state inside the loop that the step before began; the test serves
// messages meanwhile (X11Test::WaitFor) until Ended. A gesture still unfinished at its deadline
// lets go of the button and presses Escape, which ends a loop it began, and fails.
class StepsBeside {
public:
    struct Step {
        std::string what; // the state waited for, for the failure's words
        std::function<bool()> ready;
        std::string command;
        // Where the command depends on the state (a place that only then shows), made then.
        std::function<std::string()> makeCommand = nullptr;
    };
    explicit StepsBeside(std::vector<Step> steps, int limitMs = 30000)
        : m_steps(std::move(steps)),
          m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs)) {
        s_pThis = this;
        m_timer = SetTimer(nullptr, 0, 20, &Tick);
        Tick(nullptr, WM_TIMER, m_timer, 0);
    }
    ~StepsBeside() {
        KillTimer(nullptr, m_timer);
        s_pThis = nullptr;
        if (m_running.valid())
            m_running.wait();
    }
    StepsBeside(const StepsBeside&) = delete;
    StepsBeside& operator=(const StepsBeside&) = delete;

    // Every command ran and ended well.
    bool Done() const { return m_next == m_steps.size() && !m_running.valid() && m_failure.empty(); }
    // Ended: done, or a command failed.
    bool Ended() const { return Done() || !m_failure.empty(); }
    // What went wrong, or what is still waited for.
    std::string Failure() const {
        if (!m_failure.empty())
            return m_failure;
        if (m_running.valid())
            return "the command of \"" + m_steps[m_next - 1].what + "\" still runs";
        return m_next < m_steps.size() ? "still waiting for " + m_steps[m_next].what : "";
    }

private:
    static void Tick(HWND, UINT, UINT_PTR, DWORD) {
        StepsBeside* self = s_pThis;
        if (self == nullptr || !self->m_failure.empty())
            return;
        if (!self->Done() && std::chrono::steady_clock::now() > self->m_deadline) {
            self->m_failure = "out of time: " + self->Failure();
            if (self->m_running.valid())
                self->m_running.wait();
            self->m_running =
                std::async(std::launch::async, [] { return RunCommand("xdotool mouseup 1 key Escape"); });
            return;
        }
        if (self->m_running.valid()) {
            if (self->m_running.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return;
            CommandResult r = self->m_running.get();
            if (r.status != 0) {
                self->m_failure = "\"" + self->m_steps[self->m_next - 1].command + "\" failed: " + r.out;
                return;
            }
        }
        if (self->m_next < self->m_steps.size() && self->m_steps[self->m_next].ready()) {
            Step& step = self->m_steps[self->m_next++];
            if (step.makeCommand)
                step.command = step.makeCommand();
            const std::string command = step.command;
            self->m_running = std::async(std::launch::async, [command] { return RunCommand(command); });
        }
    }

    static inline StepsBeside* s_pThis = nullptr;
    std::vector<Step> m_steps;
    size_t m_next = 0;
    std::future<CommandResult> m_running;
    std::string m_failure;
    std::chrono::steady_clock::time_point m_deadline;
    UINT_PTR m_timer = 0;
};

class X11Test : public ::testing::Test {
protected:
    // The looking connection stays for the whole run: a server whose last client goes resets
    // itself and refuses connections meanwhile.
    struct Peer {
        Display* display = XOpenDisplay(nullptr);
        ~Peer() {
            if (display != nullptr)
                XCloseDisplay(display);
        }
    };
    static Display* SharedPeer() {
        static Peer peer;
        return peer.display;
    }

    void SetUp() override {
        m_peer = SharedPeer();
        OpenLayer(true);
    }

    void TearDown() override { CloseLayer(); }

    // The layer on a fresh backend (presents through shared memory or not).
    void OpenLayer(bool sharedMemory) {
        CNerX11Backend::Options o;
        o.sharedMemory = sharedMemory;
        OpenLayer(o);
    }
    void OpenLayer(const CNerX11Backend::Options& o) {
        ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "the X suites run under tools/with-xvfb";
        std::string error;
        m_backend = CNerX11Backend::Open("", o, error);
        ASSERT_TRUE(m_backend != nullptr) << error;
        ASSERT_TRUE(NerGuiInitialize(m_backend.get()));
        Handlers().clear();
        RegisterClass(u"KrX11Test", CS_DBLCLKS);
        ASSERT_NE(nullptr, m_peer);
    }

    void CloseLayer() {
        if (!m_backend)
            return;
        m_log.Stop();
        Pump();
        NerGuiShutdown();
        for (auto& c : m_classes)
            UnregisterClassW(c.c_str(), nullptr);
        m_classes.clear();
        Handlers().clear();
        m_backend.reset();
    }

    void RegisterClass(const std::u16string& name, UINT style = 0) {
        WNDCLASSEXW wc{sizeof wc, style,   &CALLBACK_TestProc, 0,      0, nullptr, nullptr, nullptr,
                       nullptr,   nullptr, name.c_str(),       nullptr};
        if (RegisterClassExW(&wc) != 0)
            m_classes.push_back(name);
    }

    // A window and its surface (the newest one).
    HWND Make(DWORD style, RECT r, const char16_t* title = u"test", DWORD exStyle = 0, HWND owner = nullptr,
              const std::u16string& cls = u"KrX11Test") {
        HWND h = CreateWindowExW(exStyle, cls.c_str(), title, style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, owner, nullptr, nullptr, nullptr);
        auto ids = m_backend->GetSurfaceIds();
        m_surfaces[h] = ids.empty() ? 0 : ids.back();
        return h;
    }
    NerSurfaceId SurfaceOf(HWND h) { return m_surfaces[h]; }
    ::Window XOf(HWND h) { return m_backend->GetSurfaceWindow(SurfaceOf(h)); }

    void Pump() {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }

    // Serves the layer's messages until the condition holds or the limit passes.
    bool WaitFor(const std::function<bool()>& condition, int limitMs = 30000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            Pump();
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() > end)
                return false;
            MsgWaitForMultipleObjectsEx(0, nullptr, 20, QS_ALLINPUT, 0);
        }
    }

    // A command run on another thread while this one serves the layer; done when the future is.
    std::future<CommandResult> RunBeside(const std::string& command) {
        return std::async(std::launch::async, [command]() { return RunCommand(command); });
    }
    CommandResult RunServing(const std::string& command) {
        auto f = RunBeside(command);
        WaitFor([&]() { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 60000);
        return f.get();
    }

    // Runs a gesture's steps (StepsBeside) while serving the layer, under one deadline; "" once
    // all ran, else which step failed or was still waited for.
    std::string RunSteps(std::vector<StepsBeside::Step> steps, int limitMs = 30000);

    // Clicks at the screen point through the server (and what follows, as xdotool's commands),
    // serving the layer meanwhile. Two clicks on one place within the double-click time pair
    // into a double click, so a click waits until that time has passed since the one before:
    // the server stamped that one before its xdotool ended, which it did before the wait began.
    CommandResult ClickAt(POINT pt, const std::string& then = "") {
        PastDoubleClick();
        CommandResult r = RunServing("xdotool mousemove " + std::to_string(pt.x) + " " +
                                     std::to_string(pt.y) + " click 1" + (then.empty() ? "" : " " + then));
        m_lastClick = std::chrono::steady_clock::now();
        return r;
    }
    // Served until a press now cannot pair with the last click into a double click.
    void PastDoubleClick() {
        const auto apart = std::chrono::milliseconds(GetDoubleClickTime() + 50);
        WaitFor([&] { return std::chrono::steady_clock::now() >= m_lastClick + apart; });
    }
    // Served until the layer has taken every key and mouse event the server sent it so far.
    bool InputTaken() {
        return WaitFor([&] {
            m_backend->Sync();
            MSG msg;
            return !PeekMessageW(&msg, nullptr, WM_KEYFIRST, WM_KEYLAST, PM_NOREMOVE) &&
                   !PeekMessageW(&msg, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_NOREMOVE);
        });
    }
    // Served until the layer has presented nothing new, and the state looked at (a place, a
    // text) has not changed, for the given number of rounds.
    bool StandsStill(const std::function<std::string()>& look = nullptr, int quietRounds = 5) {
        SettleWatch watch;
        std::string seen;
        int same = 0;
        return WaitFor([&] {
            m_backend->Sync();
            const uint64_t now = m_backend->GetPresentCount();
            watch.quiet = now == watch.presents ? watch.quiet + 1 : 0;
            watch.presents = now;
            const std::string state = look ? look() : "";
            same = state == seen ? same + 1 : 0;
            seen = state;
            return watch.quiet >= quietRounds && same >= quietRounds;
        });
    }

    bool Viewable(::Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(m_peer, w, &a) && a.map_state == IsViewable;
    }
    // The presents seen by one wait for a window to settle.
    struct SettleWatch {
        uint64_t presents = ~uint64_t{0};
        int quiet = 0;
    };
    // One round of such a wait: true once the window shows with the keyboard focus and the
    // layer has presented nothing new for the given number of rounds.
    bool SettledRound(::Window window, SettleWatch& watch, int quietRounds = 5) {
        m_backend->Sync();
        ::Window focus = 0;
        int revert = 0;
        XGetInputFocus(m_peer, &focus, &revert);
        uint64_t now = m_backend->GetPresentCount();
        watch.quiet = now == watch.presents ? watch.quiet + 1 : 0;
        watch.presents = now;
        return Viewable(window) && focus == window && watch.quiet >= quietRounds;
    }
    // Served until the window shows with the keyboard focus and has stopped presenting.
    bool Settled(::Window window) {
        SettleWatch watch;
        return WaitFor([&] { return SettledRound(window, watch); });
    }
    // The window's place on the screen, as other programs see it.
    RECT Geometry(::Window w) {
        XWindowAttributes a{};
        int x = 0, y = 0;
        ::Window child = 0;
        if (!XGetWindowAttributes(m_peer, w, &a))
            return RECT{};
        XTranslateCoordinates(m_peer, w, DefaultRootWindow(m_peer), 0, 0, &x, &y, &child);
        return RECT{x, y, x + a.width, y + a.height};
    }

    std::unique_ptr<CNerX11Backend> m_backend;
    Display* m_peer = nullptr;
    CNerMessageLog m_log;
    std::vector<std::u16string> m_classes;
    std::map<HWND, NerSurfaceId> m_surfaces;
    std::chrono::steady_clock::time_point m_lastClick{};
};

inline std::string RectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// The screenshot comparisons: what import -window reads off the screen against the layer's
// buffer of the same surface, or against the headless backend's rendering of the same windows.

// The layer's buffer of a surface as RGB bytes, and its width.
inline std::string RgbOf(NerSurfaceId id, int& width) {
    NerSurfacePixels px;
    if (!NerGuiGetSurfacePixels(id, px))
        return "";
    NerSurfacePixelsLock hold;
    width = px.width;
    std::string out;
    for (int y = 0; y < px.height; ++y)
        for (int x = 0; x < px.width; ++x) {
            const uint8_t* p = px.data + static_cast<size_t>(y) * px.stride + x * 4;
            out += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
        }
    return out;
}

// A headless snapshot as RGB bytes, to set against the two here.
inline std::string RgbOf(const NerImage& image) {
    std::string out;
    out.reserve(image.argb.size() * 3);
    for (uint32_t p : image.argb)
        out += {static_cast<char>(p >> 16), static_cast<char>(p >> 8), static_cast<char>(p)};
    return out;
}

// The first of now that before lacks: the surface a window or popup made in between.
inline NerSurfaceId FirstNewSurface(const std::vector<NerSurfaceId>& before,
                                    const std::vector<NerSurfaceId>& now) {
    for (NerSurfaceId id : now)
        if (std::find(before.begin(), before.end(), id) == before.end())
            return id;
    return 0;
}

// The X window that holds w (0 when it cannot be asked).
inline ::Window ParentOf(Display* display, ::Window w) {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display, w, &root, &parent, &children, &n))
        return 0;
    if (children != nullptr)
        XFree(children);
    return parent;
}

// A window's WM_NAME ("" when it has none or is gone).
inline std::string NameOf(Display* display, ::Window w) {
    char* name = nullptr;
    std::string out;
    if (XFetchName(display, w, &name) && name != nullptr) {
        out = name;
        XFree(name);
    }
    return out;
}

// The first top-level window whose WM_NAME begins with the prefix, another program's too (a
// window manager's frame looked into); 0 when there is none.
inline ::Window TopLevelNamed(Display* display, const std::string& prefix) {
    std::function<::Window(::Window, int)> look = [&](::Window parent, int depth) -> ::Window {
        ::Window root = 0, up = 0, *children = nullptr;
        unsigned n = 0;
        if (!XQueryTree(display, parent, &root, &up, &children, &n))
            return 0;
        ::Window found = 0;
        for (unsigned i = 0; i < n && found == 0; ++i)
            if (NameOf(display, children[i]).compare(0, prefix.size(), prefix) == 0)
                found = children[i];
        for (unsigned i = 0; i < n && found == 0 && depth > 0; ++i)
            found = look(children[i], depth - 1);
        if (children != nullptr)
            XFree(children);
        return found;
    };
    return look(DefaultRootWindow(display), 1);
}

// Looks at the condition until it holds or the deadline passes, for the tests that drive other
// programs and serve no layer of their own while they wait; whether it held. A condition that
// asks for a picture to stand still looks at a pace of its own.
inline bool WaitUntil(const std::function<bool()>& condition, std::chrono::steady_clock::time_point deadline,
                      std::chrono::milliseconds every = std::chrono::milliseconds(50)) {
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(every);
    }
}

// The one deadline of the running test, for the suites that drive whole programs: their waits
// count against it, so that a stuck step fails once, named by the wait that gave up, instead of
// every step after it waiting out a limit of its own. Their fixtures start it with each test; a
// wait before any start has a minute. The limit only keeps a broken program from hanging the
// suite, as a loaded machine makes a whole walk slow.
inline std::chrono::steady_clock::time_point& TestDeadlineSlot() {
    static std::chrono::steady_clock::time_point deadline;
    return deadline;
}
inline void StartTestDeadline(std::chrono::steady_clock::duration limit = std::chrono::minutes(10)) {
    TestDeadlineSlot() = std::chrono::steady_clock::now() + limit;
}
inline std::chrono::steady_clock::time_point TestDeadline() {
    const auto deadline = TestDeadlineSlot();
    return deadline == std::chrono::steady_clock::time_point{}
               ? std::chrono::steady_clock::now() + std::chrono::minutes(1)
               : deadline;
}
// The test's deadline, or the bound from now when that comes first: a comparison that is to
// agree soon once the picture has come, where a real difference should not hold the test up.
inline std::chrono::steady_clock::time_point TestDeadlineOr(std::chrono::steady_clock::duration bound) {
    return std::min(TestDeadline(), std::chrono::steady_clock::now() + bound);
}

// Whether a tray manager owns the screen's tray selection: a program that docks an icon looks
// for that owner, and trayer's window is up before it takes the selection.
inline bool TrayHostRuns(Display* display) {
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name.c_str(), False)) != 0;
}

// A program the tests start beside the display (a tray or window manager), its output dropped
// and its signal mask cleared (the test's threads block signals such programs wait for); ended
// at the latest when the object goes.
class QuietChild {
public:
    QuietChild() = default;
    QuietChild(const QuietChild&) = delete;
    QuietChild& operator=(const QuietChild&) = delete;
    ~QuietChild() { Stop(); }
    // openbox can take a SIGTERM that comes as it goes to wait for the display and only see it
    // at the display's next event, which may never come: a program that has not ended within the
    // bound is killed.
    void Stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGCONT);
        ::kill(m_pid, SIGTERM);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
    }

    // Held (Hold answers once it has stopped) and let go again: what the display asks of the
    // program meanwhile waits for it, so a test can have its answers come after what the layer
    // does next.
    bool Hold() {
        int status = 0;
        if (m_pid <= 0 || ::kill(m_pid, SIGSTOP) != 0 || ::waitpid(m_pid, &status, WUNTRACED) != m_pid)
            return false;
        // A program that had ended is reaped by that wait: its number is free from then on, and
        // the stop must not signal whatever program takes it.
        if (!WIFSTOPPED(status))
            m_pid = -1;
        return m_pid > 0;
    }
    bool LetGo() { return m_pid > 0 && ::kill(m_pid, SIGCONT) == 0; }

protected:
    // argv ends with a null pointer.
    bool Spawn(const char* const* argv) {
        m_pid = ::fork();
        if (m_pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            if (null >= 0) {
                ::dup2(null, 1);
                ::dup2(null, 2);
            }
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execvp(argv[0], const_cast<char* const*>(argv));
            ::_exit(127);
        }
        return m_pid > 0;
    }

private:
    pid_t m_pid = -1;
};

// trayer as the display's tray manager, a strip at the screen's top right.
class Trayer : public QuietChild {
public:
    void Start() {
        const char* const argv[] = {"trayer",  "--edge",   "top", "--align",       "right", "--widthtype",
                                    "request", "--height", "24",  "--SetDockType", "false", nullptr};
        Spawn(argv);
    }
};

// openbox as the display's window manager; Start answers once it manages the screen (its check
// window names itself), false when it did not within the deadline. The windows it framed go back
// to the root when it ends.
class Openbox : public QuietChild {
public:
    bool Start(Display* display, std::chrono::steady_clock::time_point deadline) {
        const char* const argv[] = {"openbox", "--sm-disable", nullptr};
        if (!Spawn(argv) || !WaitUntil([&]() { return Manages(display); }, deadline))
            return false;
        // It names its check window before it takes the windows that map, and may miss one that
        // maps meanwhile: a window of the test's own is mapped again until it is framed.
        ::Window root = DefaultRootWindow(display);
        ::Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
        bool framed = false;
        while (!framed && std::chrono::steady_clock::now() < deadline) {
            XUnmapWindow(display, probe);
            XMapWindow(display, probe);
            XSync(display, False);
            framed =
                WaitUntil([&]() { return ParentOf(display, probe) != root; },
                          std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2)));
        }
        XDestroyWindow(display, probe);
        XSync(display, False);
        return framed;
    }

    // Answers once openbox has taken all that the server had for it when the call began (the
    // requests of every connection synced before it): openbox answers a window's ask for its
    // frame's extents, which comes after them, in its turn.
    bool CaughtUp(Display* display, std::chrono::steady_clock::time_point deadline) {
        return CaughtUp(display, [deadline](const std::function<bool()>& answered) {
            return WaitUntil(answered, deadline, std::chrono::milliseconds(5));
        });
    }
    // The same with a wait of the caller's (one that serves the layer while it waits), for any
    // window manager that answers that ask.
    static bool CaughtUp(Display* display, const std::function<bool(const std::function<bool()>&)>& wait) {
        ::Window root = DefaultRootWindow(display);
        ::Window probe = XCreateSimpleWindow(display, root, 0, 0, 10, 10, 0, 0, 0);
        Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = probe;
        e.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
        e.xclient.format = 32;
        XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        const bool answered = wait([&] {
            int count = 0;
            Atom* props = XListProperties(display, probe, &count);
            const bool found = props != nullptr && std::find(props, props + count, extents) != props + count;
            if (props != nullptr)
                XFree(props);
            return found;
        });
        XDestroyWindow(display, probe);
        XSync(display, False);
        return answered;
    }

private:
    static ::Window CheckWindow(Display* display, ::Window w) {
        Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False), actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        ::Window found = 0;
        if (XGetWindowProperty(display, w, check, 0, 1, False, XA_WINDOW, &actual, &format, &count, &after,
                               &data) == Success &&
            data != nullptr && format == 32 && count == 1)
            found = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
        if (data != nullptr)
            XFree(data);
        return found;
    }
    // The root may still name the check window of a window manager gone: asking it fails then.
    static bool Manages(Display* display) {
        XSync(display, False);
        auto old = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        ::Window w = CheckWindow(display, DefaultRootWindow(display));
        bool manages = w != 0 && CheckWindow(display, w) == w;
        XSync(display, False);
        XSetErrorHandler(old);
        return manages;
    }
};

// A window manager of the test's own connection, served while the test waits, that shows every
// window it is asked to map as a normal window (as window managers do that know no icons): it
// gives it WM_STATE Normal first and maps it then, and takes WM_STATE away from a window that
// unmaps. It carries out the configure requests of windows as they ask, and focuses no window it
// maps: a window gets the keyboard from it only when it is told to activate one, as a task list
// would have it. Its end gives the screen back.
class PlainManager {
public:
    PlainManager() : m_display(XOpenDisplay(nullptr)) {}
    ~PlainManager() {
        if (m_display != nullptr)
            XCloseDisplay(m_display);
    }
    PlainManager(const PlainManager&) = delete;
    PlainManager& operator=(const PlainManager&) = delete;
    bool Start() {
        if (m_display == nullptr)
            return false;
        m_wmState = XInternAtom(m_display, "WM_STATE", False);
        XSelectInput(m_display, DefaultRootWindow(m_display),
                     SubstructureRedirectMask | SubstructureNotifyMask);
        XSync(m_display, False);
        return true;
    }
    void Serve() {
        while (XPending(m_display) > 0) {
            XEvent e;
            XNextEvent(m_display, &e);
            if (e.type == MapRequest) {
                long state[2] = {NormalState, 0};
                XChangeProperty(m_display, e.xmaprequest.window, m_wmState, m_wmState, 32, PropModeReplace,
                                reinterpret_cast<unsigned char*>(state), 2);
                XMapWindow(m_display, e.xmaprequest.window);
            } else if (e.type == ConfigureRequest) {
                XWindowChanges c{e.xconfigurerequest.x,
                                 e.xconfigurerequest.y,
                                 e.xconfigurerequest.width,
                                 e.xconfigurerequest.height,
                                 e.xconfigurerequest.border_width,
                                 e.xconfigurerequest.above,
                                 e.xconfigurerequest.detail};
                XConfigureWindow(m_display, e.xconfigurerequest.window,
                                 static_cast<unsigned>(e.xconfigurerequest.value_mask), &c);
            } else if (e.type == UnmapNotify) {
                XDeleteProperty(m_display, e.xunmap.window, m_wmState);
            }
        }
        XFlush(m_display);
    }
    // Serves all the server had for it when the call began (the requests of another connection
    // synced before it): the events its own round trip comes after.
    void CatchUp() {
        XSync(m_display, False);
        Serve();
    }
    // The keyboard for the window, as the window manager gives it when the user picks the
    // window in its task list.
    void Activate(::Window w) {
        XSetInputFocus(m_display, w, RevertToParent, CurrentTime);
        XFlush(m_display);
    }

private:
    Display* m_display;
    Atom m_wmState = 0;
};

// An X window as the screen shows it (import -window), as RGB bytes; empty when import fails.
inline std::string ScreenRgbOf(unsigned long window) {
    std::string path = "/tmp/kr-x11-shot-" + std::to_string(getpid()) + ".rgb";
    CommandResult c = RunCommand("import -window " + Hex(window) + " -depth 8 rgb:" + path);
    std::string out;
    if (c.status == 0) {
        std::ifstream f(path, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    return out;
}

// How many pixels of two RGB images differ, where the first is and the rectangle that holds them
// all; empty when none does.
inline std::string Difference(const std::string& a, const std::string& b, int width) {
    if (a.size() != b.size())
        return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    size_t n = 0, first = 0;
    size_t left = SIZE_MAX, top = SIZE_MAX, right = 0, bottom = 0;
    const size_t w = width > 0 ? static_cast<size_t>(width) : 1;
    for (size_t i = 0; i < a.size(); i += 3) {
        if (a.compare(i, 3, b, i, 3) == 0)
            continue;
        const size_t p = i / 3;
        if (n++ == 0)
            first = p;
        left = std::min(left, p % w);
        right = std::max(right, p % w);
        top = std::min(top, p / w);
        bottom = std::max(bottom, p / w);
    }
    return n == 0 ? ""
                  : std::to_string(n) + " pixels differ, the first at " + std::to_string(first % w) + "," +
                        std::to_string(first / w) + ", all within " + std::to_string(left) + "," +
                        std::to_string(top) + " to " + std::to_string(right) + "," + std::to_string(bottom);
}

// The surface of a top-level window among the layer's: the one of its size (a dialog's combo box
// has a surface of its own for its list).
inline NerSurfaceId SurfaceOfTop(HWND top, const std::vector<NerSurfaceId>& ids) {
    RECT r{};
    GetWindowRect(top, &r);
    for (NerSurfaceId id : ids) {
        NerSurfacePixels px;
        if (NerGuiGetSurfacePixels(id, px) && px.width == r.right - r.left && px.height == r.bottom - r.top)
            return id;
    }
    return 0;
}

inline std::string X11Test::RunSteps(std::vector<StepsBeside::Step> steps, int limitMs) {
    StepsBeside run(std::move(steps), limitMs);
    WaitFor([&] { return run.Ended(); }, limitMs + 5000);
    return run.Failure();
}

// While it stands, runs the step at every idle of a modal loop on this thread (its owner hears
// WM_ENTERIDLE) until the step answers true; then posts the command that ends the dialog. A step
// that answers false is asked again at the next idle, which a null message brings about.
class ModalIdleStep {
public:
    ModalIdleStep(std::function<bool(HWND)> step, WPARAM endCommand)
        : m_step(std::move(step)), m_endCommand(endCommand) {
        s_pThis = this;
        m_hook = SetWindowsHookExW(WH_CALLWNDPROC, &Hook, nullptr, NerPlatformThreadId());
    }
    ~ModalIdleStep() {
        UnhookWindowsHookEx(m_hook);
        s_pThis = nullptr;
    }
    ModalIdleStep(const ModalIdleStep&) = delete;
    ModalIdleStep& operator=(const ModalIdleStep&) = delete;

private:
    static LRESULT Hook(int code, WPARAM wp, LPARAM lp) {
        auto* cwp = reinterpret_cast<CWPSTRUCT*>(lp);
        ModalIdleStep* self = s_pThis;
        if (code == HC_ACTION && cwp->message == WM_ENTERIDLE && self != nullptr && !self->m_bDone) {
            HWND dialog = reinterpret_cast<HWND>(cwp->lParam);
            if (self->m_step(dialog)) {
                self->m_bDone = true;
                PostMessageW(dialog, WM_COMMAND, self->m_endCommand, 0);
            } else {
                PostMessageW(dialog, WM_NULL, 0, 0);
            }
        }
        return CallNextHookEx(nullptr, code, wp, lp);
    }

    static inline ModalIdleStep* s_pThis = nullptr;
    std::function<bool(HWND)> m_step;
    WPARAM m_endCommand;
    HHOOK m_hook = nullptr;
    bool m_bDone = false;
};

} // namespace NER::gui::test
