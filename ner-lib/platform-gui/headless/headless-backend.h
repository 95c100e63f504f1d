// The headless backend: the default of the tests and of the demo without a display. Surfaces
// live in memory, the clock moves only when the test moves it (AdvanceClock wakes every waiting
// queue), monitors are fixtures, and input is injected as a display would report it: mouse
// moves, presses, the wheel and keys in screen coordinates. A program run under
// KR_GUI_BACKEND=headless has nobody to move the clock: its backend follows the real clock
// (AdvanceClock still adds to it), so its timers fire as on a display.
//
// Threads: the injection calls and the fixtures run on the UI thread (the thread that
// initialised the layer), as a real backend's events would; the clock and the surface queries
// may be used from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform-gui/backend/backend.h"

namespace NER::gui {

class CNerHeadlessBackend : public INerGuiBackend {
public:
    struct Surface {
        NerSurfaceDesc desc;
        RECT rect{};
        bool visible = false;
        bool minimized = false; // shown as a display shows a minimised window
        bool activated = false;
        std::u16string title;
        std::vector<RECT> shape;
        NerCursorShape cursor = NerCursorShape::Arrow;
        uint64_t cursorImage = 0;           // the key of the drawn cursor shown, 0: the shape is
        std::vector<uint32_t> cursorStepMs; // an animated drawn cursor's steps, their times
        std::vector<RECT> lastDamage;
        int presents = 0;
        int raises = 0;
        int activations = 0;
        std::vector<NerIconImage> icon;
    };

    // One 1280 x 1024 monitor at 96 DPI, a 40-pixel task bar at its foot; the clock at 100000,
    // where it stays until AdvanceClock, or from where it follows the real clock.
    explicit CNerHeadlessBackend(bool bRealClock = false);

    const char* GetName() const override { return "headless"; }
    uint64_t NowMs() override;
    bool IsClockVirtual() const override { return !m_bRealClock; }
    int GetWaitFd() override { return -1; }
    void PumpEvents() override {}
    void SetSink(INerGuiBackendSink* sink) override;

    bool CreateSurface(NerSurfaceId id, const NerSurfaceDesc& desc) override;
    void DestroySurface(NerSurfaceId id) override;
    void SetSurfaceTitle(NerSurfaceId id, const std::u16string& title) override;
    void ShowSurface(NerSurfaceId id, bool show, bool activate) override;
    void MinimizeSurface(NerSurfaceId id, bool minimized) override;
    void MoveSurface(NerSurfaceId id, RECT rect) override;
    void RaiseSurface(NerSurfaceId id, NerSurfaceId above) override;
    void SetSurfaceShape(NerSurfaceId id, const std::vector<RECT>& rects) override;
    void PresentSurface(NerSurfaceId id, const std::vector<RECT>& damaged) override;
    void SetSurfaceCursor(NerSurfaceId id, NerCursorShape shape) override;
    void SetSurfaceCursorImage(NerSurfaceId id, const NerCursorImage& image) override;
    void GetMonitors(std::vector<NerMonitorDesc>& monitors) override;
    void ActivateSurface(NerSurfaceId id) override;
    void SetSurfaceIcon(NerSurfaceId id, const std::vector<NerIconImage>& images) override;
    void SetSurfaceOwner(NerSurfaceId id, NerSurfaceId owner) override;
    bool BeginSurfaceMoveResize(NerSurfaceId id, POINT screen, int edge, SIZE minTrack,
                                SIZE maxTrack) override;
    bool IsSurfaceMoveResizeActive(NerSurfaceId id) override;
    bool GrabPointer(NerSurfaceId id) override;
    void UngrabPointer(NerSurfaceId id) override;

    bool HasSystemTray() override;
    bool DockTrayIcon(NerSurfaceId id, RECT& placed) override;

    // The fake tray host (none at first): a change is reported as a tray manager's coming or
    // going. Docked icons sit right to left at the task bar's right end, 24 pixels square;
    // a tray that goes forgets them.
    void SetSystemTray(bool present);
    std::vector<NerSurfaceId> GetDockedTrayIcons() const;

    // The surface holding the pointer grab (0 for none) and how many grabs were taken.
    NerSurfaceId GetPointerGrab() const;
    int GetPointerGrabCount() const;

    // The bell: every ring's type, in order.
    void Bell(UINT type) override;
    std::vector<UINT> GetBells() const;

    // A window manager that takes the moves and sizes begun with the mouse (none by default):
    // what it was asked, and the end of the one going on (the test moves the surface itself
    // meanwhile with Configure, as the window manager would).
    struct MoveResizeRequest {
        NerSurfaceId id;
        POINT screen;
        int edge;
        SIZE minTrack;
        SIZE maxTrack;
    };
    void SetWindowManager(bool takesMoves);
    std::vector<MoveResizeRequest> GetMoveResizeRequests() const;
    void EndMoveResize();

    // The clock.
    void AdvanceClock(uint64_t ms);

    // Monitor fixtures; a change is reported to the layer as the display would.
    void SetMonitors(const std::vector<NerMonitorDesc>& monitors);
    void SetMonitorDpi(size_t index, UINT dpi);

    // Input, in screen coordinates.
    void MouseMove(int x, int y);
    void MouseButton(NerMouseButton button, bool down);
    void Click(int x, int y, NerMouseButton button = NerMouseButton::Left);
    void Wheel(int delta, bool horizontal = false);
    void Key(UINT vk, bool down, const std::u16string& text = {});
    void KeyPress(UINT vk, const std::u16string& text = {});
    void MouseLeave();

    // The window manager's side of a surface: focus given by the user, the close button, a
    // move or resize by the window manager, an expose, a minimised window restored from its
    // task list, a shown one minimised by it.
    void Focus(NerSurfaceId id);
    void Restore(NerSurfaceId id);
    void Minimize(NerSurfaceId id);
    void Close(NerSurfaceId id);
    void Configure(NerSurfaceId id, RECT rect);
    void Expose(NerSurfaceId id, RECT rect);

    bool GetSurface(NerSurfaceId id, Surface& out) const;
    std::vector<NerSurfaceId> GetSurfaceIds() const;
    // The stacking order, the top first.
    std::vector<NerSurfaceId> GetStacking() const;

private:
    mutable std::mutex m_lock;
    const bool m_bRealClock;
    // The virtual clock; on the real clock, what was added to it by AdvanceClock and the start.
    std::atomic<uint64_t> m_now{100000};
    const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    INerGuiBackendSink* m_sink = nullptr;
    std::map<NerSurfaceId, Surface> m_surfaces;
    std::vector<NerSurfaceId> m_stacking;
    std::vector<NerMonitorDesc> m_monitors;
    POINT m_cursor{0, 0};
    bool m_manager = false;
    bool m_managerActive = false;
    std::vector<MoveResizeRequest> m_moveResizes;
    NerSurfaceId m_grab = 0;
    bool m_tray = false;
    std::vector<NerSurfaceId> m_docked;
    int m_grabs = 0;
    std::vector<UINT> m_bells;
};

} // namespace NER::gui
