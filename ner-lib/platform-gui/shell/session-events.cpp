// The power events as window messages (session-events.h).
#include "platform-gui/shell/session-events.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform-gui/api/win32.h"

namespace NER::gui {

namespace {

BOOL CollectTop(HWND h, LPARAM lp) {
    reinterpret_cast<std::vector<HWND>*>(lp)->push_back(h);
    return TRUE;
}

std::vector<HWND> TopLevels() {
    std::vector<HWND> tops;
    EnumWindows(&CollectTop, reinterpret_cast<LPARAM>(&tops));
    return tops;
}

std::atomic<unsigned> g_waitMs{kNerSessionWaitMs};

// Sends to each window in turn; the answers.
std::vector<DWORD_PTR> SendToAll(const std::vector<HWND>& tops, UINT msg, WPARAM wp, LPARAM lp,
                                 UINT flags = SMTO_ABORTIFHUNG) {
    std::vector<DWORD_PTR> answers;
    for (HWND h : tops) {
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutW(h, msg, wp, lp, flags, g_waitMs.load(), &r))
            r = TRUE; // a window that does not answer does not hold the session
        answers.push_back(r);
    }
    return answers;
}

std::mutex g_lock;
std::unique_ptr<CNerPowerEvents> g_watcher;

} // namespace

bool NerGuiDeliverPowerEvent(NerPowerEvent event) {
    std::vector<HWND> tops = TopLevels();
    switch (event) {
    case NerPowerEvent::GoingToSleep:
        // A window that stops its work before the sleep may take longer than the wait: as long as
        // its thread still reads its queue it is not hung, and the sleep waits for it (logind's
        // own limit still applies).
        SendToAll(tops, WM_POWERBROADCAST, PBT_APMSUSPEND, 0, SMTO_ABORTIFHUNG | SMTO_NOTIMEOUTIFNOTHUNG);
        return true;
    case NerPowerEvent::Resumed:
        SendToAll(tops, WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
        SendToAll(tops, WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
        return true;
    case NerPowerEvent::ShuttingDown: {
        std::vector<DWORD_PTR> answers = SendToAll(tops, WM_QUERYENDSESSION, 0, 0);
        bool agreed = true;
        for (DWORD_PTR a : answers)
            agreed = agreed && a != FALSE;
        SendToAll(tops, WM_ENDSESSION, TRUE, 0);
        return agreed;
    }
    }
    return true;
}

unsigned NerGuiSetSessionWaitForTesting(unsigned ms) {
    return g_waitMs.exchange(ms != 0 ? ms : kNerSessionWaitMs);
}

bool NerGuiStartSessionEvents(const NerPowerEventOptions& options, std::string& detail) {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_watcher)
        return true;
    auto watcher = std::make_unique<CNerPowerEvents>();
    if (!watcher->Start([](NerPowerEvent e) { NerGuiDeliverPowerEvent(e); }, options, detail))
        return false;
    g_watcher = std::move(watcher);
    return true;
}

void NerGuiStopSessionEvents() {
    std::unique_ptr<CNerPowerEvents> watcher;
    {
        std::lock_guard<std::mutex> g(g_lock);
        watcher = std::move(g_watcher);
    }
    if (watcher)
        watcher->Stop();
}

} // namespace NER::gui
