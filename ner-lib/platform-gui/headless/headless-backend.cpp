// The headless backend's surfaces, clock, monitors and injected input.
#include "platform-gui/headless/headless-backend.h"

#include <algorithm>

#include "platform-gui/backend/layer.h"

namespace NER::gui {

// Starts with a single primary monitor whose work area is 40 pixels shorter at the bottom, as if a
// taskbar stood there.
CNerHeadlessBackend::CNerHeadlessBackend(bool bRealClock) : m_bRealClock(bRealClock) {
    NerMonitorDesc d;
    d.rect = RECT{0, 0, 1280, 1024};
    d.work = RECT{0, 0, 1280, 984};
    d.dpi = 96;
    d.primary = true;
    d.device = u"\\\\.\\DISPLAY1";
    m_monitors.push_back(d);
}

// On the manual clock, time stands still between AdvanceClock calls. On the real one the advances
// are added to the elapsed time: 500 advanced and 2000 elapsed give 2500. The base is atomic, so
// no lock is taken here.
uint64_t CNerHeadlessBackend::NowMs() {
    const uint64_t base = m_now.load(std::memory_order_acquire);
    if (!m_bRealClock)
        return base;
    return base + static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - m_start)
                                            .count());
}

// The pointer is kept without ownership. Methods that inject events copy it under the lock and
// call it after unlocking, because m_lock is not recursive and the sink may call back into the
// backend.
void CNerHeadlessBackend::SetSink(INerGuiBackendSink* sink) {
    std::lock_guard<std::mutex> g(m_lock);
    m_sink = sink;
}

bool CNerHeadlessBackend::CreateSurface(NerSurfaceId id, const NerSurfaceDesc& desc) {
    std::lock_guard<std::mutex> g(m_lock);
    Surface s;
    s.desc = desc;
    s.rect = desc.rect;
    s.title = desc.title;
    m_surfaces[id] = s;
    // The front of m_stacking is the top, so a new surface starts above the others.
    m_stacking.insert(m_stacking.begin(), id);
    return true;
}

// An id that is not known passes through without effect. The id must leave the stacking and docked
// lists as well, or they would name a surface that is gone.
void CNerHeadlessBackend::DestroySurface(NerSurfaceId id) {
    std::lock_guard<std::mutex> g(m_lock);
    m_surfaces.erase(id);
    // As on a display: a grab ends with its surface.
    if (m_grab == id)
        m_grab = 0;
    m_stacking.erase(std::remove(m_stacking.begin(), m_stacking.end(), id), m_stacking.end());
    m_docked.erase(std::remove(m_docked.begin(), m_docked.end(), id), m_docked.end());
}

void CNerHeadlessBackend::SetSurfaceTitle(NerSurfaceId id, const std::u16string& title) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it != m_surfaces.end())
        it->second.title = title;
}

void CNerHeadlessBackend::ShowSurface(NerSurfaceId id, bool show, bool activate) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it != m_surfaces.end()) {
        it->second.visible = show;
        // Hiding clears the flag whatever activate says.
        it->second.activated = show && activate;
    }
}

void CNerHeadlessBackend::MinimizeSurface(NerSurfaceId id, bool minimized) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it != m_surfaces.end())
        it->second.minimized = minimized;
}

void CNerHeadlessBackend::MoveSurface(NerSurfaceId id, RECT rect) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it != m_surfaces.end())
        it->second.rect = rect;
}

// Places the surface directly above the given one, or on top when above is 0 or not in the list.
// With the order 3, 2, 1, raising 1 above 2 gives 3, 1, 2.
void CNerHeadlessBackend::RaiseSurface(NerSurfaceId id, NerSurfaceId above) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it == m_surfaces.end())
        return;
    ++it->second.raises;
    // Taken out before the target is searched, since erasing invalidates iterators and the id must
    // not appear twice. A surface raised above itself is then not found and goes to the top.
    m_stacking.erase(std::remove(m_stacking.begin(), m_stacking.end(), id), m_stacking.end());
    auto at = std::find(m_stacking.begin(), m_stacking.end(), above);
    m_stacking.insert(above == 0 || at == m_stacking.end() ? m_stacking.begin() : at, id);
}

// Stored as given. SetWindowRgn sends an empty list for a window without a region and one empty
// rectangle for a region that hides everything, so the two must stay distinct.
void CNerHeadlessBackend::SetSurfaceShape(NerSurfaceId id, const std::vector<RECT>& rects) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it != m_surfaces.end())
        it->second.shape = rects;
}

// Only the latest damage is kept, while the count covers all presents of the surface.
void CNerHeadlessBackend::PresentSurface(NerSurfaceId id, const std::vector<RECT>& damaged) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it != m_surfaces.end()) {
        it->second.lastDamage = damaged;
        ++it->second.presents;
    }
}

void CNerHeadlessBackend::SetSurfaceCursor(NerSurfaceId id, NerCursorShape shape) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it != m_surfaces.end()) {
        it->second.cursor = shape;
        // A named shape replaces any image, so the key and the animation delays are reset with it.
        it->second.cursorImage = 0;
        it->second.cursorStepMs.clear();
    }
}

void CNerHeadlessBackend::SetSurfaceCursorImage(NerSurfaceId id, const NerCursorImage& image) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it != m_surfaces.end()) {
        it->second.cursorImage = image.key;
        // Cleared first so that delays of an earlier animation do not mix with the new ones; an
        // image without steps leaves the list empty.
        it->second.cursorStepMs.clear();
        for (const NerCursorImage& step : image.steps)
            it->second.cursorStepMs.push_back(step.delayMs);
    }
}

void CNerHeadlessBackend::GetMonitors(std::vector<NerMonitorDesc>& monitors) {
    std::lock_guard<std::mutex> g(m_lock);
    monitors = m_monitors;
}

// Only counts the request; the sink is not told, so a focus change has to be injected through
// Focus.
void CNerHeadlessBackend::ActivateSurface(NerSurfaceId id) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it != m_surfaces.end())
        ++it->second.activations;
}

void CNerHeadlessBackend::SetSurfaceOwner(NerSurfaceId id, NerSurfaceId owner) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it != m_surfaces.end())
        it->second.desc.owner = owner;
}

void CNerHeadlessBackend::SetSurfaceIcon(NerSurfaceId id, const std::vector<NerIconImage>& images) {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it != m_surfaces.end())
        it->second.icon = images;
}

// False means that no manager takes the drag, either because none is set or because the surface is
// unknown. A taken request is logged and stays active until EndMoveResize.
bool CNerHeadlessBackend::BeginSurfaceMoveResize(NerSurfaceId id, POINT screen, int edge, SIZE minTrack,
                                                 SIZE maxTrack) {
    std::lock_guard<std::mutex> g(m_lock);
    if (!m_manager || m_surfaces.count(id) == 0)
        return false;
    m_moveResizes.push_back(MoveResizeRequest{id, screen, edge, minTrack, maxTrack});
    m_managerActive = true;
    return true;
}

// One flag serves the whole backend, so the surface asked about makes no difference.
bool CNerHeadlessBackend::IsSurfaceMoveResizeActive(NerSurfaceId) {
    std::lock_guard<std::mutex> g(m_lock);
    return m_managerActive;
}

void CNerHeadlessBackend::SetWindowManager(bool takesMoves) {
    std::lock_guard<std::mutex> g(m_lock);
    m_manager = takesMoves;
}

std::vector<CNerHeadlessBackend::MoveResizeRequest> CNerHeadlessBackend::GetMoveResizeRequests() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_moveResizes;
}

// Ends the active state only; the logged requests remain readable.
void CNerHeadlessBackend::EndMoveResize() {
    std::lock_guard<std::mutex> g(m_lock);
    m_managerActive = false;
}

// The time moves before the queues wake, so a woken thread already reads the new time and can find
// its timers due.
void CNerHeadlessBackend::AdvanceClock(uint64_t ms) {
    m_now.fetch_add(ms, std::memory_order_acq_rel);
    NerGuiWakeAllQueues();
}

// The list is stored before the sink hears of it, and the lock is released by then, so the sink
// can call GetMonitors and get the new list.
void CNerHeadlessBackend::SetMonitors(const std::vector<NerMonitorDesc>& monitors) {
    INerGuiBackendSink* sink;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_monitors = monitors;
        sink = m_sink;
    }
    if (sink != nullptr)
        sink->OnMonitorsChanged();
}

void CNerHeadlessBackend::SetMonitorDpi(size_t index, UINT dpi) {
    std::vector<NerMonitorDesc> list;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // An index past the end changes nothing and notifies nobody.
        if (index >= m_monitors.size())
            return;
        m_monitors[index].dpi = dpi;
        list = m_monitors;
    }
    // SetMonitors takes the same lock, so this call has to stay outside the locked block. It
    // stores the copied list again and sends the notification.
    SetMonitors(list);
}

void CNerHeadlessBackend::MouseMove(int x, int y) {
    INerGuiBackendSink* sink;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Remembered because MouseButton and Wheel take no position and report this one.
        m_cursor = POINT{x, y};
        sink = m_sink;
    }
    if (sink != nullptr)
        sink->OnMouseMove(0, POINT{x, y});
}

void CNerHeadlessBackend::MouseButton(NerMouseButton button, bool down) {
    INerGuiBackendSink* sink;
    POINT p;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sink = m_sink;
        p = m_cursor;
    }
    if (sink != nullptr)
        sink->OnMouseButton(0, p, button, down);
}

// Moves only when the pointer is elsewhere, so a second click at the same place sends just a press
// and a release, with no move between the two clicks.
void CNerHeadlessBackend::Click(int x, int y, NerMouseButton button) {
    POINT p;
    {
        std::lock_guard<std::mutex> g(m_lock);
        p = m_cursor;
    }
    if (p.x != x || p.y != y)
        MouseMove(x, y);
    MouseButton(button, true);
    MouseButton(button, false);
}

void CNerHeadlessBackend::Wheel(int delta, bool horizontal) {
    INerGuiBackendSink* sink;
    POINT p;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sink = m_sink;
        p = m_cursor;
    }
    if (sink != nullptr)
        sink->OnMouseWheel(0, p, delta, horizontal);
}

void CNerHeadlessBackend::Key(UINT vk, bool down, const std::u16string& text) {
    INerGuiBackendSink* sink;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sink = m_sink;
    }
    if (sink != nullptr)
        sink->OnKey(vk, 0, false, down, text);
}

// The text goes with the press only; the release falls back on Key's default.
void CNerHeadlessBackend::KeyPress(UINT vk, const std::u16string& text) {
    Key(vk, true, text);
    Key(vk, false);
}

// The remembered position stays, so a later button or wheel event still reports the last point.
void CNerHeadlessBackend::MouseLeave() {
    INerGuiBackendSink* sink;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sink = m_sink;
    }
    if (sink != nullptr)
        sink->OnMouseLeftSurfaces();
}

void CNerHeadlessBackend::Focus(NerSurfaceId id) {
    INerGuiBackendSink* sink;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sink = m_sink;
    }
    if (sink != nullptr)
        sink->OnFocus(id, true);
}

// Only passes the request on. The surface stays in the records until DestroySurface is called.
void CNerHeadlessBackend::Close(NerSurfaceId id) {
    INerGuiBackendSink* sink;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sink = m_sink;
    }
    if (sink != nullptr)
        sink->OnClose(id);
}

void CNerHeadlessBackend::Restore(NerSurfaceId id) {
    INerGuiBackendSink* sink;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sink = m_sink;
    }
    if (sink != nullptr)
        sink->OnRestored(id);
}

void CNerHeadlessBackend::Minimize(NerSurfaceId id) {
    INerGuiBackendSink* sink;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sink = m_sink;
        auto it = m_surfaces.find(id);
        // Recorded before the sink is told, so a handler that looks the surface up finds it
        // minimized. The sink is called even for an unknown id.
        if (it != m_surfaces.end())
            it->second.minimized = true;
    }
    if (sink != nullptr)
        sink->OnMinimized(id);
}

// Acts as a move or resize from outside the program: the record changes first, then the sink
// receives the same rectangle. MoveSurface, the program's own way, does not notify the sink.
void CNerHeadlessBackend::Configure(NerSurfaceId id, RECT rect) {
    INerGuiBackendSink* sink;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sink = m_sink;
        auto it = m_surfaces.find(id);
        if (it != m_surfaces.end())
            it->second.rect = rect;
    }
    if (sink != nullptr)
        sink->OnConfigure(id, rect);
}

void CNerHeadlessBackend::Expose(NerSurfaceId id, RECT rect) {
    INerGuiBackendSink* sink;
    {
        std::lock_guard<std::mutex> g(m_lock);
        sink = m_sink;
    }
    if (sink != nullptr)
        sink->OnExpose(id, rect);
}

// Hands out a copy, which stays valid after the surface is destroyed but does not follow later
// changes. On false, out is left as it was.
bool CNerHeadlessBackend::GetSurface(NerSurfaceId id, Surface& out) const {
    std::lock_guard<std::mutex> g(m_lock);
    auto it = m_surfaces.find(id);
    if (it == m_surfaces.end())
        return false;
    out = it->second;
    return true;
}

// The ids come in the container's order; GetStacking gives them from top to bottom.
std::vector<NerSurfaceId> CNerHeadlessBackend::GetSurfaceIds() const {
    std::lock_guard<std::mutex> g(m_lock);
    std::vector<NerSurfaceId> ids;
    for (auto& [id, s] : m_surfaces)
        ids.push_back(id);
    return ids;
}

std::vector<NerSurfaceId> CNerHeadlessBackend::GetStacking() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_stacking;
}

// A new grab replaces the one held by another surface. Each success counts, including a repeat for
// the same surface, while refusals do not.
bool CNerHeadlessBackend::GrabPointer(NerSurfaceId id) {
    std::lock_guard<std::mutex> g(m_lock);
    // A display grabs for a surface it shows only.
    auto it = m_surfaces.find(id);
    if (it == m_surfaces.end() || !it->second.visible)
        return false;
    m_grab = id;
    ++m_grabs;
    return true;
}

void CNerHeadlessBackend::UngrabPointer(NerSurfaceId id) {
    std::lock_guard<std::mutex> g(m_lock);
    // Only the holder can release. If surface 2 has taken the grab over from 1, a late release for
    // 1 leaves it in place.
    if (m_grab == id)
        m_grab = 0;
}

NerSurfaceId CNerHeadlessBackend::GetPointerGrab() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_grab;
}

// A running total that releases do not lower, so it tells how often the pointer was grabbed, not
// whether it is now.
int CNerHeadlessBackend::GetPointerGrabCount() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_grabs;
}

// Makes no sound; the types are logged in the order they were rung, repeats included.
void CNerHeadlessBackend::Bell(UINT type) {
    std::lock_guard<std::mutex> g(m_lock);
    m_bells.push_back(type);
}

std::vector<UINT> CNerHeadlessBackend::GetBells() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_bells;
}

} // namespace NER::gui
