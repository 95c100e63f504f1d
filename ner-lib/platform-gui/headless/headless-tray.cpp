// The headless backend's fake tray host (headless-backend.h).
#include <algorithm>

#include "platform-gui/headless/headless-backend.h"

namespace NER::gui {

namespace {
// Plays the system tray for the tests: docking gives a tray-icon surface the next slot along the
// task bar, and turning the tray on or off empties the slots and tells the sink.
constexpr int kTraySide = 24;
}

bool CNerHeadlessBackend::HasSystemTray() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_tray;
}

bool CNerHeadlessBackend::DockTrayIcon(NerSurfaceId id, RECT& placed) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (!m_tray || it == m_surfaces.end() || it->second.desc.kind != NerSurfaceKind::TrayIcon)
        return false;
    if (std::find(m_docked.begin(), m_docked.end(), id) == m_docked.end())
        m_docked.push_back(id);
    // Along the task bar (the first monitor's area below its work area), from its right end.
    const NerMonitorDesc& m = m_monitors.front();
    // The docking order is the slot, so an icon docked again gets its old place back. On the
    // default monitor slot 0 spans x 1252 to 1276 and slot 1 spans 1228 to 1252, both from y 992.
    int i = static_cast<int>(std::find(m_docked.begin(), m_docked.end(), id) - m_docked.begin());
    int bar = m.rect.bottom - m.work.bottom;
    int top = m.work.bottom + std::max(0, (bar - kTraySide) / 2);
    placed =
        RECT{m.rect.right - 4 - kTraySide * (i + 1), top, m.rect.right - 4 - kTraySide * i, top + kTraySide};
    it->second.rect = placed;
    return true;
}

void CNerHeadlessBackend::SetSystemTray(bool present) {
    INerGuiBackendSink* sink;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_tray == present)
            return;
        m_tray = present;
        m_docked.clear();
        sink = m_sink;
    }
    // Reported with the lock released, since a sink that docks its icons in answer takes m_lock
    // again.
    if (sink != nullptr)
        sink->OnSystemTrayChanged(present);
}

std::vector<NerSurfaceId> CNerHeadlessBackend::GetDockedTrayIcons() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_docked;
}

} // namespace NER::gui
