// Serving the thread's messages until a condition holds, under one deadline: the wait of the
// tests and of the benchmarks that drive windows (no test framework in it, so a benchmark
// program includes it too).
//
// Threads: the thread whose messages are served.
#pragma once

#include <chrono>
#include <functional>

#include "platform-gui/api/win32.h"

namespace NER::gui::test {

struct PumpWait {
    explicit PumpWait(int nSeconds) : seconds(nSeconds) {}
    int seconds;
    // done() asked after every message, so that a state one message reached is seen before the
    // messages queued behind it are handled.
    bool eachMessage = false;
    // The longest wait for a message between two looks.
    int pollMs = 50;
    // Run after each wait (a benchmark moves the headless backend's virtual clock with the real
    // one there).
    std::function<void()> between;
};

// Dispatches the thread's messages until done() holds; false when the bound passed first.
inline bool PumpUntil(const std::function<bool()>& done, const PumpWait& how) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(how.seconds);
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
            if (how.eachMessage && done())
                return true;
        }
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(how.pollMs), QS_ALLINPUT, 0);
        if (how.between)
            how.between();
    }
}

} // namespace NER::gui::test
