// NerTimer's host over the layer's SetTimer and KillTimer.
#include "windows-gui/gui/NerGuiTimerHost.h"

#include <mutex>

#include "platform-gui/api/win32.h"

namespace NER {

namespace {

// Stateless, so the single static instance below can serve every window.
class CNerWindowTimerHost : public INerTimerHost {
public:
    bool SetTimer(NerWindowHandle window, UINT_PTR id, int32_t intervalMs) override {
        // A negative interval counts as 0, since the cast would turn -1 into about 49 days. The
        // null callback makes the timer arrive as WM_TIMER.
        return ::SetTimer(static_cast<HWND>(window), id, static_cast<UINT>(intervalMs < 0 ? 0 : intervalMs),
                          nullptr) != 0;
    }
    void KillTimer(NerWindowHandle window, UINT_PTR id) override {
        ::KillTimer(static_cast<HWND>(window), id);
    }
};

} // namespace

INerTimerHost* NerInstallWindowTimerHost() {
    // Static storage keeps the returned pointer valid after this call.
    static CNerWindowTimerHost host;
    static std::once_flag once;
    std::call_once(once, [] { NerSetTimerHost(&host); });
    return &host;
}

} // namespace NER
