// The fixture of the window layer's tests: the layer set up over a headless backend on the
// test's thread, a message log, window classes registered for the test and taken away after
// it, and pumping until nothing waits.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/headless/message-log.h"

namespace NER::gui::test {

// A window procedure whose behaviour a test sets per message; what it does not handle goes to
// DefWindowProcW.
using Handler = std::function<bool(HWND, UINT, WPARAM, LPARAM, LRESULT&)>;

inline std::map<UINT, Handler>& Handlers() {
    static std::map<UINT, Handler> handlers;
    return handlers;
}

inline LRESULT CALLBACK_TestProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    auto it = Handlers().find(m);
    if (it != Handlers().end()) {
        LRESULT r = 0;
        if (it->second(h, m, wp, lp, r))
            return r;
    }
    return DefWindowProcW(h, m, wp, lp);
}

// Runs a modal loop (doModal) whose owner has the test's window procedure: each idle of the
// loop runs the next step with the dialog's window; with no step left the run is ended with 999,
// a code no case expects.
inline INT_PTR RunModalSteps(const std::function<INT_PTR()>& doModal,
                             std::vector<std::function<void(HWND)>> steps) {
    size_t next = 0;
    int idles = 0;
    Handlers()[WM_ENTERIDLE] = [&](HWND owner, UINT, WPARAM, LPARAM lp, LRESULT& r) {
        HWND h = reinterpret_cast<HWND>(lp);
        if (next < steps.size())
            steps[next++](h);
        else if (++idles > 50)
            EndDialog(h, 999);
        PostMessageW(owner, WM_NULL, 0, 0);
        r = 0;
        return true;
    };
    INT_PTR r = doModal();
    Handlers().erase(WM_ENTERIDLE);
    return r;
}

class GuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(NerGuiInitialize(&m_backend));
        Handlers().clear();
    }

    void TearDown() override {
        m_log.Stop();
        Pump();
        NerGuiShutdown();
        for (auto& c : m_classes)
            UnregisterClassW(c.c_str(), nullptr);
        Handlers().clear();
    }

    // One primary monitor of 1280 x 800 at the DPI, the work area the whole of it.
    void UseOneMonitorAt(UINT dpi) {
        NerMonitorDesc m;
        m.rect = RECT{0, 0, 1280, 800};
        m.work = m.rect;
        m.primary = true;
        m.dpi = dpi;
        m_backend.SetMonitors({m});
        Pump();
    }

    // Registers a class of the test (the same name twice gives the first registration).
    void RegisterClass(const std::u16string& name, UINT style = 0, WNDPROC proc = &CALLBACK_TestProc,
                       int wndExtra = 0) {
        WNDCLASSEXW wc{sizeof wc, style,   proc,    0,       wndExtra,     nullptr,
                       nullptr,   nullptr, nullptr, nullptr, name.c_str(), nullptr};
        if (RegisterClassExW(&wc) != 0)
            m_classes.push_back(name);
    }

    HWND MakeTop(const std::string& name, DWORD style = WS_OVERLAPPEDWINDOW, RECT r = {100, 100, 500, 400},
                 const std::u16string& cls = u"TestWindow") {
        RegisterClass(cls, CS_DBLCLKS);
        HWND h = CreateWindowExW(0, cls.c_str(), u"top", style, r.left, r.top, r.right - r.left,
                                 r.bottom - r.top, nullptr, nullptr, nullptr, nullptr);
        m_log.Name(h, name);
        return h;
    }

    HWND MakeChild(HWND parent, const std::string& name, int id, RECT r, DWORD style = WS_CHILD | WS_VISIBLE,
                   const std::u16string& cls = u"TestWindow") {
        RegisterClass(cls, CS_DBLCLKS);
        HWND h =
            CreateWindowExW(0, cls.c_str(), nullptr, style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                            parent, reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
        m_log.Name(h, name);
        return h;
    }

    // Dispatches until nothing waits (paint and due timers included); the count of messages.
    int Pump(int max = 10000) {
        MSG msg;
        int n = 0;
        while (n < max && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (msg.message == WM_QUIT)
                break;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            ++n;
        }
        return n;
    }

    std::vector<std::string> TakeLog() {
        auto lines = m_log.Lines();
        m_log.Clear();
        return lines;
    }

    CNerHeadlessBackend m_backend;
    CNerMessageLog m_log;
    std::vector<std::u16string> m_classes;
};

// The child id argument of the accessibility calls.
inline VARIANT Child(LONG id) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = id;
    return v;
}

inline std::string Join(const std::vector<std::string>& lines) {
    std::string s;
    for (auto& l : lines)
        s += l + "\n";
    return s;
}

} // namespace NER::gui::test
