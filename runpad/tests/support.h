// What the runpad tests share: pumping the test thread's messages until a condition holds.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <string>
#include <thread>

#include "platform-gui/api/win32.h"

namespace KrRunpad::test {

// Dispatches messages (and so serves a reader's sends) until done() or ten seconds have passed;
// a message the filter takes is not dispatched, as in the program's loop.
inline bool PumpUntil(const std::function<bool()>& done, const std::function<bool(MSG*)>& filter = {}) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MSG msg;
        bool any = false;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            any = true;
            if (filter && filter(&msg))
                continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (!any)
            MsgWaitForMultipleObjectsEx(0, nullptr, 5, QS_ALLINPUT, 0);
    }
    return true;
}

// The processes of the group that still run: a member ended by a signal may stay a zombie for
// a while, until whoever adopted it collects it, and is left out.
inline int LiveMembers(pid_t group) {
    int live = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream f(entry.path() / "stat");
        std::string stat;
        if (!std::getline(f, stat))
            continue;
        // After the name's closing parenthesis: state, parent, group.
        size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        long parent = 0, pgrp = 0;
        rest >> state >> parent >> pgrp;
        if (pgrp == group && state != 'Z' && state != 'X')
            ++live;
    }
    return live;
}

inline std::u16string Text(HWND h) {
    auto length = static_cast<int>(SendMessageW(h, WM_GETTEXTLENGTH, 0, 0));
    std::u16string text(static_cast<size_t>(length) + 1, u'\0');
    int got = GetWindowTextW(h, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

inline std::string Narrow(const std::u16string& s) {
    std::string out;
    for (char16_t c : s)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

} // namespace KrRunpad::test
