// The fixture of the tests that run the layer on an X server (tools/with-xvfb starts one for each
// suite): the layer over the X11 backend on the test's thread, a second connection that looks at
// the display as other programs do, bounded waits that serve the layer's messages, and the
// command-line tools (xdotool, xprop, import) run beside it.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/backend/surface-pixels.h"
#include "platform-gui/headless/message-log.h"
#include "platform-gui/tests/support/gui_test_util.h"
#include "platform-x11/x11/x11-backend.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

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
        ASSERT_NE(nullptr, std::getenv("DISPLAY")) << "the X suites run under tools/with-xvfb";
        std::string error;
        CNerX11Backend::Options o;
        o.sharedMemory = sharedMemory;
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

    bool Viewable(::Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(m_peer, w, &a) && a.map_state == IsViewable;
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
};

inline std::string RectText(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

} // namespace NER::gui::test
