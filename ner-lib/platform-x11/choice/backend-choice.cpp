// The window programs' choice of backend (backend-choice.h).
#include "platform-x11/choice/backend-choice.h"

#include <cstdlib>

#include "platform-gui/atspi/atspi-bridge.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/shell/peer-windows.h"
#include "platform-x11/x11/x11-backend.h"

namespace NER::gui {

std::unique_ptr<INerGuiBackend> NerGuiOpenBackend(std::string& error) {
    const char* chosen = std::getenv("KR_GUI_BACKEND");
    std::string kind = chosen != nullptr ? chosen : "";
    // A window program is found by the user's other programs, and finds theirs.
    NerGuiListenForPeers(true);
    if (kind == "headless")
        return std::make_unique<CNerHeadlessBackend>(true);
    // On a display a screen reader finds its windows on the accessibility bus.
    NerGuiPublishAccessibility(true);
    if (!kind.empty() && kind != "x11") {
        error = "KR_GUI_BACKEND=\"" + kind + "\" names no backend (headless or x11)";
        return nullptr;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == 0) {
        error = "no display: DISPLAY is not set (KR_GUI_BACKEND=headless runs without one)";
        return nullptr;
    }
    CNerX11Backend::Options options;
    if (const char* dpis = std::getenv("KR_GUI_MONITOR_DPI");
        dpis != nullptr && !CNerX11Backend::ParseMonitorDpi(dpis, options.monitorDpi, error)) {
        error = "KR_GUI_MONITOR_DPI: " + error;
        return nullptr;
    }
    std::unique_ptr<INerGuiBackend> x11 = CNerX11Backend::Open("", options, error);
    return x11;
}

} // namespace NER::gui
