// Pieces of the browser's tests: a gate a task thread waits at, a journal of what tasks did (in
// the order it happened, from any thread), and waiting for a condition with a bound, pumping
// the test thread's window messages meanwhile.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/tests/support/pump_until.h"
#include "portable/base/ner-string.h"
#include "portable/system/ner-textconv.h"
#include "portable/tests/support/test_util.h"

namespace browsertest {

// Every wait of a test is bounded by this; a loaded machine is far quicker.
constexpr int kWaitSeconds = 60;

inline std::string S(const CStringW& s) {
    return testutil::A(NER::NerWideToUtf8(s));
}
inline CStringW W(const std::string& s) {
    return NER::NerUtf8ToWide(CStringA(s.c_str(), static_cast<int>(s.size())));
}

class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = true;
        m_cv.notify_all();
    }
    // False when the bound passed first.
    bool Wait() {
        std::unique_lock<std::mutex> g(m_lock);
        return m_cv.wait_for(g, std::chrono::seconds(kWaitSeconds), [this] { return m_open; });
    }
    void Reset() {
        std::lock_guard<std::mutex> g(m_lock);
        m_open = false;
    }
    bool IsOpen() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_open;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cv;
    bool m_open = false;
};

class Journal {
public:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> g(m_lock);
        m_lines.push_back(line);
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> g(m_lock);
        return m_lines;
    }
    bool Has(const std::string& line) {
        std::lock_guard<std::mutex> g(m_lock);
        for (auto& l : m_lines)
            if (l == line)
                return true;
        return false;
    }
    // The position of the first such line, -1 when there is none.
    int IndexOf(const std::string& line) {
        std::lock_guard<std::mutex> g(m_lock);
        for (size_t i = 0; i < m_lines.size(); ++i)
            if (m_lines[i] == line)
                return static_cast<int>(i);
        return -1;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

// Dispatches the thread's messages until the condition holds; false when the bound passed.
inline bool PumpUntil(const std::function<bool()>& done, int seconds = kWaitSeconds) {
    return NER::gui::test::PumpUntil(done, NER::gui::test::PumpWait(seconds));
}

// Waits without dispatching anything.
// The folder of one X suite's own beside the test program, for the trees its views show. A view
// lists every folder along the way down with its siblings, so a sibling that comes or goes while
// a suite sets its screen against its headless picture moves the rows and the scroll bar (the X
// suites of this program run side by side and each makes and removes a tree): each suite's trees
// go into a folder of its own, and the folders of all of them are made before any tree is.
inline std::string X11SuiteTreeFolder(const std::string& suite) {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::string base = program.parent_path().string() + "/x11-trees";
    for (const char* each : {"browse-dlg", "file-view"})
        std::filesystem::create_directories(base + "/" + each, ec);
    return base + "/" + suite;
}

// A tree's vertical scroll bar in its window's own pixels, none when the tree is hidden or has
// no bar. The tree lists the folders along the typed path with their siblings, from the root
// down: its thumb follows folders far off the view, which other programs make and remove between
// the headless run and the screen's, so the comparisons leave it out (the rows they show are
// compared).
inline std::vector<RECT> TreeScrollBar(HWND tv, HWND hWindow) {
    if (tv == nullptr || !::IsWindowVisible(tv))
        return {};
    RECT outer{}, client{}, window{};
    ::GetWindowRect(tv, &outer);
    ::GetClientRect(tv, &client);
    ::GetWindowRect(hWindow, &window);
    POINT right{client.right, 0};
    ::ClientToScreen(tv, &right);
    if (right.x >= outer.right)
        return {};
    return {RECT{right.x - window.left, outer.top - window.top, outer.right - window.left,
                 outer.bottom - window.top}};
}

inline bool WaitUntil(const std::function<bool()>& done, int seconds = kWaitSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace browsertest
